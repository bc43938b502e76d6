#pragma once

#include "store/IDataRecord.h"

// A dead-reckoning step through the water: the change of latitude and longitude, in
// degrees, of running the record's distance along its heading.
class PulseRecord : public IDataRecord
{
public:
    PulseRecord(int64_t time, uint32_t pulseTotal, double distance, double heading, double northStep,
                double eastStep)
        : IDataRecord(time, pulseTotal, distance, heading, ePulseRecord), m_northStep(northStep), m_eastStep(eastStep)
    {
    }

    double m_northStep;
    double m_eastStep;
};
