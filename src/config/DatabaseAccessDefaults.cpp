// Start-up defaults: values written into the configuration table at every start,
// before the migrations of older layouts. A default for a setting the table may hold
// is written only where the row still holds what the start read (WriteDefault): a row
// written meanwhile (by the web front end) stays as it is.
#include "config/DatabaseAccessImplementation.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"

#include <string>

namespace
{
const std::string cDefaultNmeaChannels = "1;2;3";
const std::string cDefaultGateway = "192.168.1.1";

// Fastnet output channels: number and label pairs; blank runs separate the groups as
// the web front end lays them out.
const std::string cFastnetBlankRun(48, ' ');
const std::string cFastnetOutputChannelList =
    "56,Linear 1,57,Linear 2,58,Linear 3,59,Linear 4," + cFastnetBlankRun +
    "11,Rudder,52,Heel Angle,155,Trim Angle,156,Mast Rotation," + cFastnetBlankRun +
    "29,Air Temp,31,Sea Temp," + cFastnetBlankRun +
    "239,Remote 0,240,Remote 1,241,Remote 2,242,Remote 3," + cFastnetBlankRun +
    "243,Remote 4,244,Remote 5,245,Remote 6,246,Remote 7," + cFastnetBlankRun +
    "247,Remote 8,248,Remote 9";

struct TemperatureFileRow
{
    const char* boardName;
    const char* file;
};

// Tested in order; the first board name found in the product name wins.
const TemperatureFileRow cTemperatureFiles[] = {
    {"DE3815TYBE", "/sys/class/hwmon/hwmon0/temp2_input"},
    {"NUC5CPYB", "/sys/class/hwmon/hwmon1/temp2_input"},
    {"NP-FP5V/R-SA1", "/sys/class/hwmon/hwmon1/temp1_input"},
    {"BP-FP5-SA1", "/sys/class/hwmon/hwmon1/temp1_input"},
    {"BP-FP6-SN", "/sys/class/hwmon/hwmon1/temp1_input"},
};
} // namespace

void DatabaseAccessImplementation::UpdateDefaultValues(const StartUpFacts& facts)
{
    if (m_config.GetStringValue(Section::cNMEA, Key::cChannels).empty())
        WriteDefault(Section::cNMEA, Key::cChannels, cDefaultNmeaChannels);

    if (!facts.sentenceTypes.empty())
        UpdateSectionAndKey(Section::cNMEA, Key::cSentenceTypes, facts.sentenceTypes);
    if (!facts.proprietarySentenceTypes.empty())
        UpdateSectionAndKey(Section::cNMEA, Key::cProprietarySentenceTypes, facts.proprietarySentenceTypes);

    UpdateSectionAndKey(Section::cFastnetOutput, Key::cFastnetOutputChs, cFastnetOutputChannelList);

    if (m_config.GetStringValue(Section::cSettings, Key::cGateway).empty())
        WriteDefault(Section::cSettings, Key::cGateway, cDefaultGateway);

    for (const TemperatureFileRow& row : cTemperatureFiles)
    {
        if (facts.baseboardName.find(row.boardName) != std::string::npos)
        {
            UpdateSectionAndKey(Section::cSettings, Key::cTemperatureFile, row.file);
            break;
        }
    }

    ApplyDatabasePatches();
}
