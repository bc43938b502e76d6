#include "nmea0183/NmeaParse.h"

std::string NmeaParse::GetSentenceTypes(bool proprietary)
{
    std::string types;
    for (size_t row = 1; row + 1 < cSentenceHeaderRows; ++row)
    {
        const SentenceHeader& entry = sentenceHeader[row];
        if (entry.description[0] == '\0' || entry.proprietary != proprietary)
            continue;
        types += entry.header;
        types += ',';
        types += entry.description;
        types += ',';
    }
    if (!types.empty())
        types.pop_back();
    return types;
}
