#pragma once

#include <string>

// Settings that are secrets: they live in the defaults file and the running store
// only. The web front end reads the configuration table, and backups leave the
// device, so a secret is never written to either.
class SecretSettings
{
public:
    // [Settings] "SudoPassword": the password handed to sudo for the system commands.
    static constexpr const char* cSudoPasswordKey = "SudoPassword";

    // Whether the section and key (compared case-blind) name a secret.
    static bool IsSecret(const std::string& section, const std::string& key);
};
