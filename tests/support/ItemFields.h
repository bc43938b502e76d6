#pragma once

#include "core/DataItem.h"

#include <string>
#include <vector>

// What a list of bus items carries for one field, in order: the values, the texts, or
// whether any item has it.
inline std::vector<double> ValuesOf(const std::vector<DataItem>& items, eFieldId field)
{
    std::vector<double> values;
    for (const DataItem& item : items)
        for (const auto& element : item.m_elements)
            if (element->m_fieldId == field)
                values.push_back(element->m_value);
    return values;
}

inline std::vector<std::string> TextsOf(const std::vector<DataItem>& items, eFieldId field)
{
    std::vector<std::string> texts;
    for (const DataItem& item : items)
        for (const auto& element : item.m_elements)
            if (element->m_fieldId == field)
                texts.push_back(element->m_text);
    return texts;
}

inline bool HasField(const std::vector<DataItem>& items, eFieldId field)
{
    return !ValuesOf(items, field).empty();
}
