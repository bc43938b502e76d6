/*
 * Takes the masthead's own velocity out of a measured apparent wind and serves the recorded
 * samples as chart columns. CalculateMastMotionVectors adds the motion as x and y components, then
 * completes a due sample with the stored heel and trim and appends it to the history. GetChartData
 * later copies one column of that history and puts its mean at the end. The history pointer may be
 * null, and then nothing is kept; m_mutex guards the append and the chart read.
 */
#include "navigation/MastMotion.h"

#include "navigation/AngleRange.h"

#include "config/ConfigNames.h"
#include "core/Angle.h"
#include "core/StringUtils.h"
#include "store/DataStore.h"

#include <cmath>

namespace
{
constexpr unsigned short cProcessorPair = 0x0F00;
constexpr double cKnotsPerMetrePerSecond = 1.943784;
constexpr long cSampleSpacingMs = 100;

// Gives 0 both when the store has no value and when the value is NaN or infinite, so neither
// reaches the sums of the chart.
double StoredOrZero(DataStore& store, eFieldId field)
{
    double value = 0.0;
    if (!store.RetrieveFloatData(field, cProcessorPair, value, 0) || !std::isfinite(value))
        return 0.0;
    return value;
}
} // namespace

int GetEnumType(const std::string& key)
{
    // The order here fixes the column numbers that the switch in GetChartData uses, so the table,
    // the loop bound and the switch change together.
    const std::string* const keys[] = {&Key::cMMMeasuredAWS, &Key::cMMMeasuredAWA, &Key::cMMCorrectedAWS,
                                       &Key::cMMCorrectedAWA, &Key::cMMHeelRate,    &Key::cMMPitchRate,
                                       &Key::cMMHeelAngle,    &Key::cMMPitchAngle};
    for (int i = 0; i < 8; ++i)
        if (string_compare(key, *keys[i]))
            return i + 1;
    return 0;
}

MastMotion::MastMotion(DataStore& dataStore, double mastHeight, std::shared_ptr<History> history)
    : m_dataStore(dataStore), m_history(std::move(history)), m_mastHeight(mastHeight)
{
}

MastMotion::~MastMotion() = default;

bool MastMotion::CalculateMastMotionVectors(double angle, double speed, double rollRate, double pitchRate, long time,
                                            double& correctedAngle, double& correctedSpeed,
                                            double& angleCorrection, double& speedCorrection)
{
    // Zero wind skips the vector sum: the roll and pitch rates have no effect and the angle passes
    // through.
    if (speed == 0.0)
    {
        correctedAngle = angle;
        correctedSpeed = 0.0;
        angleCorrection = 0.0;
        speedCorrection = 0.0;
    }
    else
    {
        // Boat frame: x forward, y to starboard; the masthead moves forward with the pitch
        // rate and to starboard with the roll rate.
        const double a = angle * Angle::cRadiansPerDegree;
        // With angle 0, 10 m/s, a 20 m mast and 5 degrees per second of pitch, the added term is
        // 20 * 5 * 0.01745 = 1.745, so x is 11.745.
        const double x = speed * std::cos(a) + m_mastHeight * pitchRate * Angle::cRadiansPerDegree;
        const double y = speed * std::sin(a) - m_mastHeight * rollRate * Angle::cRadiansPerDegree;
        correctedSpeed = std::sqrt(x * x + y * y);
        if (x == 0.0)
            correctedAngle = y > 0.0 ? 90.0 : -90.0;
        else
            correctedAngle = AngleRange::Signed180(std::atan2(y, x) * Angle::cDegreesPerRadian);
        speedCorrection = correctedSpeed - speed;
        // The plain difference can cross the seam: -179 minus 179 is -358, which wraps to 2.
        angleCorrection = AngleRange::Signed180(correctedAngle - angle);
    }

    // A wind speed that is unknown (the input gave an angle alone) is no point of the charts.
    if (std::isfinite(speed) && time > 0 && (m_lastTime == 0 || time > m_lastTime + cSampleSpacingMs))
    {
        MastMotionResult sample;
        sample.measuredSpeed = speed;
        sample.correctedSpeed = correctedSpeed;
        sample.measuredAngle = angle;
        sample.correctedAngle = correctedAngle;
        sample.rollRate = rollRate;
        sample.pitchRate = pitchRate;
        sample.heelAngle = StoredOrZero(m_dataStore, eFieldHeelAngleDeg);
        sample.pitchAngle = StoredOrZero(m_dataStore, eFieldTrimAngle);
        // Taken after the store has been read, so the lock covers only the append.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_history)
            m_history->push_back(sample);
        m_lastTime = time;
    }
    return true;
}

int MastMotion::GetChartData(const std::string& key, std::list<double>& values)
{
    // An unknown key returns before values is touched, so no mean is appended either.
    const int column = GetEnumType(key);
    if (column == 0)
        return -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_history)
            for (const MastMotionResult& sample : *m_history)
            {
                switch (column)
                {
                case 1: values.push_back(sample.measuredSpeed * cKnotsPerMetrePerSecond); break;
                case 2: values.push_back(sample.measuredAngle); break;
                case 3: values.push_back(sample.correctedSpeed * cKnotsPerMetrePerSecond); break;
                case 4: values.push_back(sample.correctedAngle); break;
                case 5: values.push_back(sample.rollRate); break;
                case 6: values.push_back(sample.pitchRate); break;
                case 7: values.push_back(sample.heelAngle); break;
                default: values.push_back(sample.pitchAngle); break;
                }
            }
    }

    // The mean taken as angles: each element unwrapped next to the one before it.
    double mean = 0.0;
    if (!values.empty())
    {
        double unwrapped = values.front();
        double sum = unwrapped;
        for (auto it = std::next(values.begin()); it != values.end(); ++it)
        {
            // Elements 350 and 10: the step wraps to +20 and gives 370, the sum 720 over 2 is 360,
            // and the mean comes out as 0 instead of 180.
            unwrapped += AngleRange::Signed180(*it - unwrapped);
            sum += unwrapped;
        }
        mean = AngleRange::Signed180(AngleRange::Unsigned360(sum / static_cast<double>(values.size())));
    }
    values.push_back(mean);
    // The count includes the mean, so a column without samples gives 1 for an empty list.
    return static_cast<int>(values.size());
}
