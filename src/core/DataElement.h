#pragma once

#include "core/FieldIds.h"

#include <cstdint>
#include <string>

// One value of a bus item. Created only by the item's add operations and shared,
// read-only, by the item, the data store and every observer that keeps it.
class DataElement
{
public:
    DataElement() = default;
    virtual ~DataElement() = default;

    // True when the element can age and is older than maxAgeMs.
    bool HasAged(int maxAgeMs) const;

    // The value as a person reads it on the web pages, chosen by the field id.
    std::string ToString() const;
    // As ToString(), but user data channels (0x7000-0x7FFF) are shown in the Fastnet
    // format that the node in the low byte of the argument uses for the channel.
    std::string ToString(unsigned short node) const;

    eFieldId m_fieldId = eFieldNotConfigured;
    double m_value = 0.0;
    int64_t m_raw = 0;
    bool m_integer = false;
    uint8_t m_decimalPlaces = 0;
    uint8_t m_flag = 0;
    int64_t m_timestamp = 0;
    bool m_ages = false;
    std::string m_text;
};

// The value itself when outside [-threshold, threshold], +0.0 inside it.
double RemoveNegZero(double value, double threshold);
