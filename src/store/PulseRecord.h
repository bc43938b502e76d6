#pragma once

#include "store/IDataRecord.h"

// A dead-reckoning step through the water: the change of latitude and longitude, in
// degrees, of running the record's distance along its heading, over the time its run took
// (from m_time - m_spanMs to m_time).
class PulseRecord : public IDataRecord
{
public:
    PulseRecord(int64_t time, uint32_t pulseTotal, double distance, double heading, double northStep,
                double eastStep, int64_t spanMs)
        : IDataRecord(time, pulseTotal, distance, heading, ePulseRecord),
          m_northStep(northStep),
          m_eastStep(eastStep),
          m_spanMs(spanMs)
    {
    }

    double m_northStep;
    double m_eastStep;
    int64_t m_spanMs;  // 0: a run of no length of time (the first step of an input)
};
