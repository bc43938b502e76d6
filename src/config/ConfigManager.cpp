/*
 * Reads numeric settings against a permitted range and reports the texts that cannot be used.
 * GetCheckedDouble builds on the virtual GetStringValue, so one check serves whichever store
 * implements the class.
 */
#include "config/ConfigManager.h"

#include "core/EventLogger.h"
#include "core/StringUtils.h"

#include <functional>

namespace
{
// A value is quoted in the error line up to this many characters.
constexpr size_t cQuotedValueLength = 40;
} // namespace

bool ConfigManager::ReadFiniteNumber(const std::string& text, double& number)
{
    return text == trim(text) && read_whole_double(text, number);
}

double ConfigManager::GetCheckedDouble(const std::string& section, const std::string& key, double fallback,
                                       double minimum, double maximum)
{
    const std::string text = trim(GetStringValue(section, key));
    if (text.empty())
        return fallback;
    double number = 0.0;
    // Both ends of the range are accepted: for 0 to 10, "10" is returned and "10.5" gives the
    // fallback.
    if (ReadFiniteNumber(text, number) && number >= minimum && number <= maximum)
        return number;
    const std::string what =
        EventLogger::FormatLogString("is not a number from %g to %g: using %g", minimum, maximum, fallback);
    ReportBadSetting(section, key, text, what);
    return fallback;
}

void ConfigManager::ReportBadSetting(const std::string& section, const std::string& key, const std::string& text,
                                     const std::string& what)
{
    std::string lowered = section + "/" + key;
    string_tolower(lowered);
    // Both names were lowered first, so every spelling of a setting shares one id. The mask keeps
    // ids from 0x20000 to 0x2FFFF; two settings whose hashes agree in those 16 bits share one
    // limit.
    const int id = cCheckedSettingLogIdBase + static_cast<int>(std::hash<std::string>()(lowered) & 0xFFFF);
    const std::string quoted = EscapeForLog(text, cQuotedValueLength);
    EventLogger::ErrorRateLimit(id, "Setting %s / %s: \"%s\" %s", section.c_str(), key.c_str(), quoted.c_str(),
                                what.c_str());
}
