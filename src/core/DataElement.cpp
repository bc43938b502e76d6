/*
 * Turns a bus value into a whole number or display text. The text comes from a function installed
 * at run time and shared by all elements; a plain format serves until one is set.
 */
#include "core/DataElement.h"

#include "core/StringUtils.h"

std::atomic<DataElement::ValueTextFunction> DataElement::s_valueText{nullptr};

void DataElement::SetValueTextFunction(ValueTextFunction function)
{
    s_valueText = function;
}

bool DataElement::WholeValue(int64_t& value) const
{
    if (m_kind == ElementKind::eInteger)
    {
        value = m_raw;
        return true;
    }
    // The size limit is tested before the cast to int64_t, so 2.0 passes and 2.5 does not.
    if (m_kind != ElementKind::eNumber || !std::isfinite(m_value) || std::trunc(m_value) != m_value ||
        std::fabs(m_value) > static_cast<double>(cLargestExactWholeNumber))
        return false;
    value = static_cast<int64_t>(m_value);
    return true;
}

std::string DataElement::ToString() const
{
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // replaces it.
    if (ValueTextFunction text = s_valueText.load())
        return text(*this, -1);
    return format_text32("%6.4f %s", m_value, m_text.c_str());
}

std::string DataElement::ToString(unsigned short node) const
{
    if (ValueTextFunction text = s_valueText.load())
        return text(*this, node);
    return ToString();
}

double RemoveNegZero(double value, double threshold)
{
    // NaN fails both comparisons, so it also comes out as 0.0.
    if (value > threshold || value < -threshold)
        return value;
    return 0.0;
}
