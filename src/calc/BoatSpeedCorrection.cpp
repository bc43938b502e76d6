#include "calc/BoatSpeedCorrection.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <stdexcept>
#include <vector>

namespace
{
// The entries either side of the value in an ordered map: the last at or below it (else
// the first) and the first above it (else the last). The map is not empty.
template <typename Map>
std::pair<typename Map::const_iterator, typename Map::const_iterator> Bracket(const Map& map, double value)
{
    auto upper = map.begin();
    while (upper != map.end() && upper->first <= value)
        ++upper;
    auto lower = upper == map.begin() ? map.begin() : std::prev(upper);
    if (upper == map.end())
        upper = std::prev(map.end());
    return {lower, upper};
}

double Interpolate(double x, double x0, double y0, double x1, double y1)
{
    return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
}
// A whole decimal number of 32 bits that is the whole text (blanks around it aside); throws
// std::invalid_argument naming what it is otherwise ("10kt", "5.5", "0x10").
int32_t WholeInteger(const std::string& text, const char* what)
{
    long long number = 0;
    if (!read_whole_number(text, INT32_MIN, INT32_MAX, number))
        throw std::invalid_argument(std::string(what) + " \"" + EscapeForLog(text) + "\" is not a whole number");
    return static_cast<int32_t>(number);
}
} // namespace

BoatSpeedCorrection::BoatSpeedCorrection(ConfigManager& config) : m_config(config) {}

void BoatSpeedCorrection::LoadConfig(int source)
{
    m_lastSpeed = 0.0;
    m_lastHeel = 0.0;
    m_lastFactor = 1.0;
    EventLogger::LogEvent("Loading Heel Angle / Speed corrections table for Speed Source:%d", source + 1);
    m_table.clear();
    if (!LoadCorrections(Section::cHeelSpeedCorrtn + ":" + std::to_string(source), m_table) &&
        !LoadCorrections(Section::cHeelSpeedCorrtn, m_table))
        EventLogger::LogEvent("No Heel / Speed Correction table for Speed Source:%d", source + 1);
}

bool BoatSpeedCorrection::LoadCorrections(const std::string& section, Table& table)
{
    bool stored = false;
    try
    {
        for (const std::string& key : m_config.GetKeys(section))
        {
            const std::vector<std::string> fields = string_split(key, '.');
            if (fields.size() != 2)
                continue;
            const int32_t speed = WholeInteger(fields[1], "speed");
            const std::vector<std::string> items = string_split(m_config.GetStringValue(section, key), ',');
            Row row;
            // A last heel angle without its correction ends the row before it.
            for (size_t i = 0; i + 1 < items.size() && !items[i].empty(); i += 2)
            {
                const int32_t heel = WholeInteger(items[i], "heel angle");
                // A decimal number, the whole item: "nan" or "inf" would make the boat speed
                // unusable, "0x10" is no correction of 16 % and "2.5%" none of 2.5 %.
                float correction = 0.0f;
                if (!read_whole_float(items[i + 1], correction))
                    throw std::invalid_argument("correction \"" + EscapeForLog(items[i + 1]) +
                                                "\" is not a decimal number");
                row[heel] = HeelAngleCorrection{heel, static_cast<double>(correction)};
            }
            table[speed] = std::move(row);
            stored = true;
        }
    }
    catch (const std::exception& error)
    {
        EventLogger::Error("Exception caught processing Heel Corrections for %s %s", section.c_str(), error.what());
        return false;
    }
    return stored;
}

double BoatSpeedCorrection::GetHeelCorrection(double heel, const Row& row) const
{
    if (row.empty())
        return 0.0;
    const auto points = Bracket(row, heel);
    const HeelAngleCorrection& lower = points.first->second;
    const HeelAngleCorrection& upper = points.second->second;
    if (lower.heelAngle == upper.heelAngle)
        return lower.correction;
    return Interpolate(heel, lower.heelAngle, lower.correction, upper.heelAngle, upper.correction);
}

double BoatSpeedCorrection::GetHeelSpeedCorrection(double heel, double speed, const Table& table)
{
    m_lastSpeed = speed;
    m_lastHeel = heel;
    if (table.empty())
        return 1.0;
    const auto rows = Bracket(table, speed);
    const double lower = GetHeelCorrection(heel, rows.first->second);
    const double upper = GetHeelCorrection(heel, rows.second->second);
    const double correction = rows.first->first != rows.second->first
                                  ? Interpolate(speed, rows.first->first, lower, rows.second->first, upper)
                                  : lower;
    m_lastFactor = 1.0 + correction / 100.0;
    return m_lastFactor;
}

double BoatSpeedCorrection::CorrectBoatSpeed(double speed, const Angle& heel)
{
    const double degrees = heel.Degrees();
    if (!std::isfinite(degrees))
        return GetHeelSpeedCorrection(0.0, speed, m_table);
    if (std::fabs(speed - m_lastSpeed) < 0.1 && std::fabs(degrees - m_lastHeel) < 0.2)
        return m_lastFactor;
    return GetHeelSpeedCorrection(degrees, speed, m_table);
}
