#pragma once

#include "distribution/BaseData.h"

#include <cstdint>

// One loadcell reading handed to the Expedition output: the reading is the value,
// the marker is '#' when the record holds a reading, and the station is the instance
// the reading was published under.
class LoadcellData : public BaseData
{
public:
    static constexpr char cReadingMarker = '#';

    char m_marker = 0;
    uint8_t m_station = 0;
};
