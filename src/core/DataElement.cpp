#include "core/DataElement.h"

#include "core/TimeUtility.h"

bool DataElement::HasAged(int maxAgeMs) const
{
    if (!m_ages)
        return false;
    return TimeUtility::CurrentTimestampMilliseconds() - m_timestamp > static_cast<int64_t>(maxAgeMs);
}

double RemoveNegZero(double value, double threshold)
{
    if (value > threshold || value < -threshold)
        return value;
    return 0.0;
}
