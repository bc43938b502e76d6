#pragma once

#include "navigation/LimitedVector.h"
#include "navigation/MastMotionResult.h"

#include <list>
#include <memory>
#include <mutex>
#include <string>

class DataStore;

// Removes the velocity of the masthead, as the boat rolls and pitches, from the apparent
// wind that a masthead unit measures, and keeps a bounded history of samples (at most one
// per 100 ms of item time) for the mast-motion charts. The history is shared with the wind
// component, which keeps it across configuration loads.
class MastMotion
{
public:
    using History = LimitedVector<MastMotionResult>;
    static constexpr uint64_t cHistoryLength = 1200;

    MastMotion(DataStore& dataStore, double mastHeight, std::shared_ptr<History> history);
    ~MastMotion();

    MastMotion(const MastMotion&) = delete;
    MastMotion& operator=(const MastMotion&) = delete;

    // From the measured apparent angle (degrees) and speed (m/s), the roll and pitch
    // rates (degrees per second) and the sample time (milliseconds): the corrected angle
    // (degrees, -180..180), the corrected speed (m/s), the angle correction (degrees,
    // -180..180) and the speed correction (m/s). Records a sample when the speed is known,
    // the time is positive and more than 100 ms after the last recorded one. Always true.
    bool CalculateMastMotionVectors(double angle, double speed, double rollRate, double pitchRate, long time,
                                    double& correctedAngle, double& correctedSpeed, double& angleCorrection,
                                    double& speedCorrection);

    // Appends the column of the chart key, oldest sample first, then the angular mean of
    // all elements of values; returns the number of elements, or -1 for an unknown key.
    int GetChartData(const std::string& key, std::list<double>& values);

private:
    DataStore& m_dataStore;
    std::shared_ptr<History> m_history;
    double m_mastHeight;
    long m_lastTime = 0;
    std::mutex m_mutex;
};

// The chart column of a key (case-blind): 1 MeasuredAWS to 8 PitchAngle, 0 for any other.
int GetEnumType(const std::string& key);
