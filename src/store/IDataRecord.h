#pragma once

#include <cstdint>

// One record of the position and pulse history.
class IDataRecord
{
public:
    enum Kind : int32_t
    {
        ePositionRecord = 1,
        ePulseRecord = 2,
    };

    IDataRecord(int64_t time, uint32_t pulseTotal, double distance, double heading, Kind kind)
        : m_time(time), m_pulseTotal(pulseTotal), m_kind(kind), m_distance(distance), m_heading(heading)
    {
    }

    // The history holds three hours of records by value, at up to some twenty a second on a
    // fully equipped boat: no table of virtual functions and no padding between the fields.
    int64_t m_time;          // ms since the epoch, system clock
    uint32_t m_pulseTotal;   // running total of log pulses when the record was made
    Kind m_kind;
    double m_distance;       // metres run in this step; 0 for a fix
    double m_heading;        // course in degrees true; NaN when there was none

protected:
    // Records are kept as their own kind, never deleted through this base.
    ~IDataRecord() = default;
};
