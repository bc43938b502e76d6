#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

// Typed access to the configuration: every setting is text addressed by a section and
// a key name (see config/ConfigNames.h). Names compare case-blind. A missing setting
// reads as false, 0, 0.0 or an empty text. A number is read strictly: a text that is not
// wholly one number (blanks around it aside) reads as 0, as a missing one does, with a
// rate-limited error line naming the setting. Safe to call from any thread.
class ConfigManager
{
public:
    virtual ~ConfigManager() = default;

    // Removes the key from the section; the section stays, even when empty. True when a
    // key was removed.
    virtual bool DeleteKey(std::string section, std::string key) = 0;
    // Removes the section with all its keys. Always true.
    virtual bool DeleteSection(std::string section) = 0;

    // True when the value contains "true" in any case, or is "on", "enable", "enabled" or "1".
    virtual bool GetBoolValue(std::string section, std::string key) = 0;
    // A finite decimal number ("nan", "inf", "1,5" and "12 knots" read as 0).
    virtual double GetDoubleValue(std::string section, std::string key) = 0;
    // Decimal (a leading zero is no octal: "08" is 8) or 0x hexadecimal, fitting 32 bits
    // ("12 knots" reads as 0).
    virtual int GetIntValue(std::string section, std::string key) = 0;
    // The key names of the section, lower case, ascending.
    virtual std::list<std::string> GetKeys(std::string section) = 0;
    // A copy of the section's keys and values; empty when the section does not exist.
    virtual std::map<std::string, std::string> GetSection(std::string section) const = 0;
    // Adds to out every section whose name starts with the prefix (an entry already in
    // out is kept); true when at least one section matched.
    virtual bool GetSectionPrefix(std::string prefix,
                                  std::map<std::string, std::map<std::string, std::string>>& out) = 0;
    // Splits the value at every separator (items untrimmed, empty items kept). False,
    // and out untouched, when the value is empty or missing.
    virtual bool GetStringList(std::string section, std::string key, std::vector<std::string>& out,
                               char separator) = 0;
    virtual std::string GetStringValue(std::string section, std::string key) = 0;
    // Decimal digits only, fitting 64 bits.
    virtual uint64_t GetValue_uint64(std::string section, std::string key) = 0;
    virtual bool HasKey(std::string section, std::string key) = 0;
    // True also for a section without keys.
    virtual bool HasSection(std::string section) = 0;

    // Stores the value, creating the section when needed. False, and nothing stored,
    // when a name is empty.
    virtual bool InsertValue(std::string section, std::string key, const std::string& value) = 0;
    // Like InsertValue, but refuses (false, with a log line) when the section does not exist.
    virtual bool SetValue(std::string section, std::string key, const std::string& value) = 0;

    // The one way to read a number that feeds a published value (an offset, a datum, a
    // coefficient, a calibration, a threshold, a window): the value when the whole text
    // (blanks around it aside) is a finite decimal number from minimum to maximum.
    // Anything else ("nan", "inf", "1,5", "12 knots", a number out of range) gives the
    // fallback, with a rate-limited error line naming the setting. A missing or empty
    // setting gives the fallback without a line.
    double GetCheckedDouble(const std::string& section, const std::string& key, double fallback, double minimum,
                            double maximum);
    // Whether the whole text is a finite decimal number (no blanks), and that number.
    static bool ReadFiniteNumber(const std::string& text, double& number);
    // The error line of a setting whose text cannot be used: 'Setting <section> / <key>:
    // "<text>" <what>', at most one a minute per setting (the ids below).
    static void ReportBadSetting(const std::string& section, const std::string& key, const std::string& text,
                                 const std::string& what);
    // The error lines of GetCheckedDouble are rate-limited per setting under ids from here
    // up to cCheckedSettingLogIdBase + 0xFFFF.
    static constexpr int cCheckedSettingLogIdBase = 0x20000;
};
