/*
 * Matches a section and key against the one pair treated as secret; both must agree.
 */
#include "config/SecretSettings.h"

#include "config/ConfigNames.h"
#include "core/StringUtils.h"

bool SecretSettings::IsSecret(const std::string& section, const std::string& key)
{
    return string_compare(section, Section::cSettings) && string_compare(key, cSudoPasswordKey);
}
