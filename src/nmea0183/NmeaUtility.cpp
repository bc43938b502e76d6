#include "nmea0183/NmeaUtility.h"

std::map<int32_t, eFieldId> NmeaUtility::m_NMEAeFieldIDMap;

int NmeaUtility::eFieldIdtoNMEA(eFieldId field, char* code)
{
    for (const auto& entry : m_NMEAeFieldIDMap)
    {
        if (entry.second == field)
        {
            code[0] = static_cast<char>((entry.first >> 16) & 0xFF);
            code[1] = static_cast<char>((entry.first >> 8) & 0xFF);
            code[2] = static_cast<char>(entry.first & 0xFF);
            code[3] = '\0';
            return 1;
        }
    }
    return 0;
}
