/*
 * Clears the whole buffer first, so a shorter name leaves no old tail.
 */
#include "n2k/GarminData.h"

#include <cstring>

void GarminData::SetName(const std::string& name)
{
    std::memset(m_name, 0, sizeof(m_name));
    name.copy(m_name, cNameLength);
}
