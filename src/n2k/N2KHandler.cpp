#include "n2k/N2KHandler.h"

#include "core/StringUtils.h"

void N2KHandler::CheckCanSources()
{
}

eSourceType N2KHandler::GetSourceTypeFromString(const std::string& name)
{
    for (const N2KSources::SourceTypeName& entry : N2KSources::SourceTypeStr)
        if (entry.type != eSourceNone && string_compare(name, entry.name))
            return entry.type;
    return eSourceNone;
}

uint32_t N2KHandler::UniqueNumberFromSerialNumber(const std::string& serialNumber)
{
    if (serialNumber.size() <= 10)
        return 1234;
    auto c = [&](size_t i) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(serialNumber[i]))); };
    return (c(5) << 28) | ((c(6) - '0') << 24) | (c(7) << 16) | (c(8) << 8) | ((c(9) - '0') << 4) | (c(10) - '0');
}
