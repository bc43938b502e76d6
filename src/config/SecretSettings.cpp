#include "config/SecretSettings.h"

#include "config/ConfigNames.h"
#include "core/StringUtils.h"

const char* const SecretSettings::cSudoPasswordKey = "SudoPassword";

bool SecretSettings::IsSecret(const std::string& section, const std::string& key)
{
    return string_compare(section, Section::cSettings) && string_compare(key, cSudoPasswordKey);
}
