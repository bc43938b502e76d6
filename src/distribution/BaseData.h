#pragma once

#include <cstdint>

// A value the distribution hands to an output: which field it shows, how, its current
// value and a short name.
class BaseData
{
public:
    static constexpr int cNameLength = 10;

    virtual ~BaseData();

    uint32_t m_fieldId = 0;       // eFieldId of the value shown
    uint32_t m_displayFormat = 0; // display-format kind
    double m_value = 0;           // NaN or not finite when there is none
    char m_name[cNameLength + 1] = {};
};
