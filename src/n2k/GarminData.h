#pragma once

#include "distribution/BaseData.h"

#include <cstdint>
#include <string>

// One Garmin user-data item: a data field shown in a numbered slot of Garmin equipment
// under a name, in a Garmin display format.
class GarminData : public BaseData
{
public:
    // Stores the name, cut at 10 characters.
    void SetName(const std::string& name);
    std::string GetName() const { return m_name; }

    uint8_t m_format = 0;        // Garmin format code; 0 shows no value
    bool m_nameChanged = false;  // the name goes out with the next message
    uint8_t m_sender = 15;       // sender of the value's source (15: calculated)
    uint8_t m_instance = 0;      // instance of the value's source
    std::string m_label;         // a user channel's label, kept by the distribution; not sent
};
