// Backup files, from their bytes: read as a restore reads them, sorted by the restore's
// section and key filters, then printed as a backup prints the configuration and read
// again. What the printer writes must read back unchanged: every section but the chart
// data, without secrets and without what the printer reports as left out. The restore's
// check of a whole file takes any bytes; it passes what the printer writes, with its
// header and mark and without them (as backups were written before the mark).
#include "FuzzTargets.h"

#include "config/Archive.h"
#include "config/ConfigManagerImplementation.h"
#include "config/SecretSettings.h"
#include "core/StringUtils.h"

#include <string>

namespace
{
// One store for the process: a new one would read the configuration file of $HOME first.
// It is left empty, so that an input frees all it took (else every input would cost the
// fuzzer a leak scan).
ConfigManagerImplementation::ConfigMap Read(const std::string& text)
{
    static ConfigManagerImplementation* config = new ConfigManagerImplementation;
    Archive::LoadBackup(text, *config);
    ConfigManagerImplementation::ConfigMap read = config->GetConfigMap();
    config->ClearConfigMap();
    return read;
}
} // namespace

int FuzzBackupFile(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string reason;
    Archive::CheckBackup(text, reason);
    const ConfigManagerImplementation::ConfigMap read = Read(text);
    ConfigManagerImplementation::ConfigMap expected;
    for (const auto& section : read)
    {
        Archive::SectionValid(section.first);
        if (string_compare(section.first, "chartdata"))
            continue;
        for (const auto& key : section.second)
        {
            Archive::KeyValid(key.first);
            if (!SecretSettings::IsSecret(section.first, key.first))
                expected[section.first][key.first] = key.second;
        }
    }

    int skipped = 0;
    const std::string printed = Archive::FormatBackup(read, skipped);
    const ConfigManagerImplementation::ConfigMap again = Read(printed);
    if (skipped == 0)
        FuzzCheck(again == expected, "a backup does not read back as the configuration it was printed from");
    if (!printed.empty())
    {
        FuzzCheck(Archive::CheckBackup(printed, reason), "a printed backup without its mark is refused");
        const std::string marked = Archive::MarkBackup(printed);
        FuzzCheck(Archive::CheckBackup(marked, reason), "a printed backup with its mark is refused");
        FuzzCheck(Read(marked) == again, "the header and mark lines change what a backup reads as");
    }
    int skippedAgain = 0;
    FuzzCheck(Read(Archive::FormatBackup(again, skippedAgain)) == again && skippedAgain == 0,
              "a backup read back does not print and read the same again");
    return 0;
}
