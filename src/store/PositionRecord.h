#pragma once

#include "store/IDataRecord.h"

// A GNSS fix of the calculated position, in degrees.
class PositionRecord : public IDataRecord
{
public:
    PositionRecord(int64_t time, uint32_t pulseTotal, double heading, double latitude, double longitude)
        : IDataRecord(time, pulseTotal, 0.0, heading, ePositionRecord), m_latitude(latitude), m_longitude(longitude)
    {
    }

    double m_latitude;
    double m_longitude;
};
