/*
 * Compares the fields of two successive rounds, held in two vectors, so that a field is reported
 * once, in the round where it drops out.
 */
#include "calc/FieldsGiven.h"

#include "core/DataItem.h"

#include <algorithm>

void FieldsGiven::Give(eFieldId field)
{
    if (std::find(m_now.begin(), m_now.end(), field) == m_now.end())
        m_now.push_back(field);
}

void FieldsGiven::Give(const DataItem& item)
{
    for (const auto& element : item.m_elements)
        if (!element->IsUnknown())
            Give(element->m_fieldId);
}

void FieldsGiven::EndRound(const std::function<void(eFieldId)>& missing)
{
    for (eFieldId field : m_last)
        if (std::find(m_now.begin(), m_now.end(), field) == m_now.end())
            missing(field);
    // After the swap m_now holds the older round, whose fields would count as given again if they
    // were not cleared.
    m_last.swap(m_now);
    m_now.clear();
}

void FieldsGiven::KeepRound()
{
    m_now.clear();
}

void FieldsGiven::EndRound(DataItem& item)
{
    Give(item);
    EndRound([&item](eFieldId field) { item.AddUnknownDataElement(field); });
}
