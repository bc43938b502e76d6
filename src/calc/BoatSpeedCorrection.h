#pragma once

#include "core/Angle.h"

#include <cstdint>
#include <map>
#include <string>

class ConfigManager;

// One point of a heel correction row: percent of boat speed at a heel angle.
struct HeelAngleCorrection
{
    int32_t heelAngle;
    double correction;
};

// The heel correction table of one speed source: for rows of whole knots, corrections in
// percent at whole degrees of (signed) heel, entered by the user in the section
// "HeelSpeedCorrection:<source>" (or the general "HeelSpeedCorrection"). It turns the
// source's speed and the heel into a factor for the speed, interpolated linearly within
// and between rows and clamped at the ends. No lock: the owner serialises its calls.
class BoatSpeedCorrection
{
public:
    using Row = std::map<int32_t, HeelAngleCorrection>;
    using Table = std::map<int32_t, Row>;

    explicit BoatSpeedCorrection(ConfigManager& config);

    // (Re)loads the table of the speed source (numbered from 0).
    void LoadConfig(int source);
    // Reads one section into the table; true when it stored at least one row. A number
    // that cannot be read ends the section (rows stored before it stay) with false.
    bool LoadCorrections(const std::string& section, Table& table);

    // The correction in percent for the heel within one row; 0.0 for an empty row.
    double GetHeelCorrection(double heel, const Row& row) const;
    // The factor for the heel and speed over the whole table; 1.0 for an empty table.
    double GetHeelSpeedCorrection(double heel, double speed, const Table& table);
    // The factor to multiply the source's speed by; the last factor while the speed moved
    // by less than 0.1 knots and the heel by less than 0.2 degrees. An unset heel counts
    // as upright.
    double CorrectBoatSpeed(double speed, const Angle& heel);

    const Table& GetTable() const { return m_table; }

private:
    ConfigManager& m_config;
    Table m_table;
    double m_lastSpeed = 0.0;
    double m_lastHeel = 0.0;
    double m_lastFactor = 1.0;
};
