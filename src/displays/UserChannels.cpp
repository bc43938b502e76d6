/*
 * Keeps the registry of Fastnet user channels: for each channel number its owning node, label,
 * format bytes, enabled flag and the label sends still due. A load fills a private map from the
 * built-in rows, then the five keyed outputs, then the other entries of the output section, and
 * swaps it in under the lock. Configuration items from the bus cause further loads. Between loads,
 * received frames, labels and imports change the live map through the same small helpers, which
 * take no lock themselves. Analogue and load cell entries also record which field of which sender
 * feeds their channel.
 */
#include "displays/UserChannels.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/MessageQueue.h"
#include "core/StringUtils.h"
#include "fastnet/FastNetUtils.h"
#include "model/ChannelNames.h"

#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

// One map serves all objects of the class, so it outlives the object that loaded it; a new
// object's load replaces its contents.
UserChannels::ChannelMap UserChannels::m_channelInfo;
// This mutex is not recursive: code that holds it must use the helpers below, not the public
// methods, which lock it again.
std::mutex UserChannels::m_channelMutex;

namespace
{
constexpr int cUnmirroredLabelLogId = 1240;
constexpr int cDisplayChannelKeptLogId = 1241;

constexpr uint8_t cDepthNode = 1;
constexpr uint8_t cLoadcellNode = 112;
// Stands in for the node of a keyed output whose node field is empty or 0, as node 0 means that a
// channel has no owner.
constexpr uint8_t cKeyedOutputNode = 5;
constexpr unsigned char cNoDecimalsFormat = 0x31;
// Bounds the input number of a "kvr3" entry to 0 to 9.
constexpr int cLoadcellInputs = 10;

// The collaborators through which a stored label reaches [MFDChannelNames]: those of
// the object the application built. Guarded by UserChannels::m_channelMutex.
ConfigManager* s_mirrorConfig = nullptr;
// Both pointers are set and cleared together. SetChannelLabel uses them because it works on the
// shared map and not on one object's members.
DatabaseAccess* s_mirrorDatabase = nullptr;

// The default label of every channel 1 to 256, for the registry page.
const std::map<uint16_t, std::string>& DefaultChannelLabels()
{
    // These names are only a fallback for display and are not stored in the registry. Channel 65
    // has an empty label after a load, so GetChannelLabel returns an empty text for it while the
    // page shows "BOAT SPEED".
    static const std::map<uint16_t, std::string> labels = {
        {1, ""},
        {2, ""},
        {3, "LOADCELL 1"},
        {4, "LOADCELL 2"},
        {5, "LOADCELL 3"},
        {6, "LOADCELL 4"},
        {7, "LOADCELL 5"},
        {8, "LOADCELL 6"},
        {9, "LOADCELL 7"},
        {10, "LOADCELL 8"},
        {11, "RUDDER ANGLE"},
        {12, ""},
        {13, ""},
        {14, ""},
        {15, ""},
        {16, "LINEAR 5"},
        {17, "LINEAR 6"},
        {18, "LINEAR 7"},
        {19, "LINEAR 8"},
        {20, "LINEAR 9"},
        {21, "LINEAR 10"},
        {22, "LINEAR 11"},
        {23, "LINEAR 12"},
        {24, "LINEAR 13"},
        {25, "LINEAR 14"},
        {26, "LINEAR 15"},
        {27, "LINEAR 16"},
        {28, "AIR TEMPERATURE DEGREES F"},
        {29, "AIR TEMPERATURE DEGREES C"},
        {30, "SEA TEMP DEGREES F"},
        {31, "SEA TEMP DEGREES C"},
        {32, ""},
        {33, ""},
        {34, ""},
        {35, ""},
        {36, ""},
        {37, ""},
        {38, ""},
        {39, "HEAD LIFT TREND"},
        {40, ""},
        {41, "OFF COURSE PILOT"},
        {42, "BACKSTAY TENSION"},
        {43, "PORT RUNNER"},
        {44, "STBD RUNNER"},
        {45, "PORT V1"},
        {46, ""},
        {47, ""},
        {48, ""},
        {49, ""},
        {50, "TACKING PERFORMANCE"},
        {51, "REACHING PERFORMANCE"},
        {52, "HEEL ANGLE"},
        {53, "OPTIMUM WIND ANGLE"},
        {54, "DEPTH SOUNDER RECEIVER GAIN"},
        {55, "DEPTH SOUNDER NOISE"},
        {56, "LINEAR 1"},
        {57, "LINEAR 2"},
        {58, "LINEAR 3"},
        {59, "LINEAR 4"},
        {60, "ROLL RATE"},
        {61, "STBD V1"},
        {62, "MAINSHEET"},
        {63, "INNER STAY"},
        {64, "FORESTAY"},
        {65, "BOAT SPEED"},
        {66, "BOAT SPEED RAW"},
        {67, ""},
        {68, "YAW RATE"},
        {69, ""},
        {70, ""},
        {71, ""},
        {72, "VARIATION"},
        {73, "HEADING"},
        {74, "HEADING RAW"},
        {75, ""},
        {76, ""},
        {77, "AWS KNOTS"},
        {78, "AWS RAW"},
        {79, "AWS M/S"},
        {80, ""},
        {81, "AWA"},
        {82, "AWA RAW"},
        {83, "TARGET TWA"},
        {84, ""},
        {85, "TWS KNOTS"},
        {86, "TWS M/S"},
        {87, ""},
        {88, ""},
        {89, "TWA"},
        {90, "MAWA"},
        {91, ""},
        {92, ""},
        {93, ""},
        {94, ""},
        {95, ""},
        {96, ""},
        {97, ""},
        {98, ""},
        {99, ""},
        {100, "TRIP AVERAGE BOAT SPEED 1"},
        {101, ""},
        {102, "KEEL ANGLE"},
        {103, "CANARD ANGLE"},
        {104, "TRIM TAB ANGLE"},
        {105, "COURSE"},
        {106, ""},
        {107, ""},
        {108, ""},
        {109, "TWD"},
        {110, "TWD RAW"},
        {111, "NEXT LEG AWA"},
        {112, "NEXT LEG TARGET WIND SPEED"},
        {113, "NEXT LEG AWS"},
        {114, ""},
        {115, ""},
        {116, ""},
        {117, "TIMER"},
        {118, ""},
        {119, ""},
        {120, ""},
        {121, ""},
        {122, ""},
        {123, "TARGET VMG"},
        {124, "POLAR PERFORMANCE"},
        {125, "TARGET BOAT SPEED"},
        {126, "POLAR SPEED"},
        {127, "VMG TO WIND"},
        {128, ""},
        {129, "DR DISTANCE"},
        {130, "LEEWAY"},
        {131, "TIDAL DRIFT"},
        {132, "TIDAL SET"},
        {133, ""},
        {134, "BARO PRESSURE TREND"},
        {135, "BARO PRESSURE"},
        {136, ""},
        {137, ""},
        {138, ""},
        {139, ""},
        {140, ""},
        {141, "BATTERY VOLTS"},
        {142, ""},
        {143, ""},
        {144, ""},
        {145, ""},
        {146, ""},
        {147, ""},
        {148, ""},
        {149, ""},
        {150, ""},
        {151, ""},
        {152, "DISTANCE TO START LINE"},
        {153, ""},
        {154, "HEADING ON NEXT TACK"},
        {155, "FORE AFT TRIM"},
        {156, "MAST ANGLE"},
        {157, "WIND ANGLE TO MAST"},
        {158, "PITCH RATE"},
        {159, ""},
        {160, ""},
        {161, ""},
        {162, ""},
        {163, "DAGGERBOARD POSITION"},
        {164, "BOOM POSITION"},
        {165, ""},
        {166, ""},
        {167, ""},
        {168, ""},
        {169, ""},
        {170, ""},
        {171, ""},
        {172, ""},
        {173, ""},
        {174, ""},
        {175, ""},
        {176, ""},
        {177, ""},
        {178, ""},
        {179, ""},
        {180, ""},
        {181, ""},
        {182, ""},
        {183, "BATTERY CURRENT"},
        {184, ""},
        {185, ""},
        {186, ""},
        {187, ""},
        {188, ""},
        {189, ""},
        {190, ""},
        {191, ""},
        {192, ""},
        {193, "DEPTH METRES"},
        {194, "DEPTH FEET"},
        {195, "DEPTH FATHOMS"},
        {196, ""},
        {197, ""},
        {198, ""},
        {199, "AFT DEPTH"},
        {200, ""},
        {201, ""},
        {202, ""},
        {203, ""},
        {204, ""},
        {205, "STORED LOG"},
        {206, ""},
        {207, "TRIP LOG DISTANCE 1"},
        {208, "TRIP LOG DISTANCE 2"},
        {209, ""},
        {210, ""},
        {211, "DR BEARING"},
        {212, "MOB TIME"},
        {213, "MOB DR BEARING"},
        {214, "MOB DR RANGE"},
        {215, ""},
        {216, ""},
        {217, ""},
        {218, ""},
        {219, ""},
        {220, "LOCAL TIME"},
        {221, "UTC TIME"},
        {222, ""},
        {223, ""},
        {224, "BWW TRUE"},
        {225, "BWW MAG"},
        {226, "LAYLINE DISTANCE"},
        {227, "BTW RL TRUE"},
        {228, "BTW RL MAG"},
        {229, "BTW GC TRUE"},
        {230, "BTW GC MAG"},
        {231, "DISTANCE TO WAYPOINT RL"},
        {232, "DISTANCE TO WAYPOINT GC"},
        {233, "COG TRUE"},
        {234, "COG MAG"},
        {235, "SOG"},
        {236, "VMG TO WAYPOINT"},
        {237, "TIME TO WAYPOINT"},
        {238, "XTE"},
        {239, "REMOTE 0"},
        {240, "REMOTE 1"},
        {241, "REMOTE 2"},
        {242, "REMOTE 3"},
        {243, "REMOTE 4"},
        {244, "REMOTE 5"},
        {245, "REMOTE 6"},
        {246, "REMOTE 7"},
        {247, "REMOTE 8"},
        {248, "REMOTE 9"},
        {249, ""},
        {250, "NEXT WAYPOINT DISTANCE"},
        {251, ""},
        {252, "TIME TO LAYLINE"},
        {253, ""},
        {254, "IP ADDRESS"},
        {255, ""},
        {256, "BOAT POSITION"},
    };
    return labels;
}

// The entries every load starts from: each with one format, that of its own node.
struct BuiltInRow
{
    // The channels that share the row; each gets an entry of its own, so a later change to one
    // leaves the others alone.
    std::vector<uint16_t> channels;
    uint8_t node;
    // Stored under the row's node only. If a setting moves the channel to another node, this
    // format does not follow it.
    uint8_t format;
    const char* label;
    // Label sends still due after a load. With 0, a built-in label waits until ResetLabelSendCount
    // or a change of label raises the count.
    int32_t labelSendCount;
    bool enabled;
};

const std::vector<BuiltInRow>& BuiltInRows()
{
    // Each channel stands in one row only; a second row would replace the first one's entry. The
    // rows marked false hold node and format ready for outputs that are off until the section
    // switches them on: 11, 52, 73 and 234 by their keys, 155 and 233 as copies of 52 and 234.
    static const std::vector<BuiltInRow> rows = {
        {{28, 29, 130, 141}, 5, 0x51, "", 3, true},
        {{30, 31}, 1, 0x51, "", 3, true},
        {{54, 55, 65}, 1, 0x31, "", 3, true},
        {{56, 57, 58, 59, 77, 79, 85, 86, 134, 135, 156, 235}, 5, 0x61, "", 3, true},
        {{81, 89}, 5, 0x13, "", 3, true},
        {{105, 109}, 5, 0x08, "", 3, true},
        {{117}, 5, 0x05, "", 3, true},
        {{127}, 5, 0x57, "", 3, true},
        {{193, 194, 195, 207}, 1, 0x61, "", 3, true},
        {{205}, 1, 0x04, "", 3, true},
        {{239, 240, 241, 242, 243, 244, 245, 246, 247, 248}, 9, 0x61, "", 3, true},
        {{11, 52, 155}, 5, 0x61, "", 3, false},
        {{73}, 5, 0x08, "", 3, false},
        {{233, 234}, 5, 0x64, "", 3, false},
        {{60}, 5, 0x61, "ROLL RATE", 0, true},
        {{72}, 5, 0x61, "MAG.VAR %", 0, true},
        {{87}, 5, 0x61, "MEAS W/SKT", 0, true},
        {{90}, 5, 0x13, "MEAS W/A %", 0, true},
        {{158}, 5, 0x61, "PTCH RATE", 0, true},
        {{198}, 1, 0x61, "AFT DPTH M", 0, true},
        {{199}, 1, 0x61, "AFT DPTHFT", 0, true},
        {{200}, 1, 0x61, "AFT DPTHFM", 0, true},
        {{212}, 5, 0x05, "MOB TIME", 0, true},
        {{213}, 5, 0x08, "MOB BRG", 0, true},
        {{214}, 5, 0x31, "MOB RANGE", 0, true},
        {{220}, 5, 0x05, "LOC TIME", 0, true},
        {{221}, 5, 0x05, "UTC TIME", 0, true},
        {{253}, 1, 0x31, "DPTH REL", 0, true},
        {{254}, 5, 0x31, "IP ADDR", 0, true},
    };
    return rows;
}

void EnterBuiltIns(UserChannels::ChannelMap& channels)
{
    // Must run before any setting is applied, because it assigns whole entries and would wipe a
    // configured node, label or format.
    for (const BuiltInRow& row : BuiltInRows())
    {
        for (uint16_t channel : row.channels)
        {
            ChannelInfo info;
            info.node = row.node;
            info.label = row.label;
            info.formats[row.node] = row.format;
            info.labelSendCount = row.labelSendCount;
            info.enabled = row.enabled;
            channels[channel] = info;
        }
    }
}

// The operations of the registry on a map: the live one under the lock, or one being
// built by a load.
bool EnableIn(UserChannels::ChannelMap& channels, uint16_t channel)
{
    if (channel == 0)
        return false;
    // The index operator makes the entry if the channel is new, so no earlier setup is needed. The
    // result tells whether the channel was enabled before this call.
    ChannelInfo& info = channels[channel];
    const bool was = info.enabled;
    info.enabled = true;
    return was;
}

void SetNodeIn(UserChannels::ChannelMap& channels, uint16_t channel, uint8_t node, bool force)
{
    if (channel == 0)
        return;
    auto entry = channels.find(channel);
    // Example: with node 5 as owner, an unforced claim by node 9 changes nothing, while one by
    // node 1 takes the channel over. Settings pass force, so a configured node wins over a lower
    // one.
    if (!force && entry != channels.end() && entry->second.node != 0 && entry->second.node <= node)
        return; // the lowest node keeps the channel
    channels[channel].node = node;
}

void SetFormatIn(UserChannels::ChannelMap& channels, uint16_t channel, uint8_t node, uint8_t format)
{
    if (channel == 0)
        return;
    // Formats are kept per node, so storing one for a node that does not own the channel leaves
    // the owner's format as it was.
    channels[channel].formats[node] = format;
}

// True when the label was stored (the channel has no owner or is the node's).
bool SetLabelIn(UserChannels::ChannelMap& channels, uint16_t channel, uint8_t node, const std::string& label)
{
    if (channel == 0)
        return false;
    auto entry = channels.find(channel);
    if (entry != channels.end() && entry->second.node != 0 && entry->second.node != node)
        return false; // only the owning node labels a channel
    // Adding to a std::map leaves its iterators valid, so the entry iterator still equals end()
    // afterwards and the next test can tell a new channel from an old one.
    ChannelInfo& info = entry != channels.end() ? entry->second : channels[channel];
    // A new or changed label gets the full number of sends. Storing the same label again leaves
    // the count alone, so repeated settings do not restart the sending.
    if (entry == channels.end() || info.label != label)
        info.labelSendCount = UserChannels::cLabelSends;
    info.label = label;
    return true;
}

// Writes the label into the channel's [MFDChannelNames] entry ("0x00,short,long") when
// the entry exists and its value changes. A label with a comma or a line end would
// break the entry's fields and is left out.
void MirrorLabel(ConfigManager* config, DatabaseAccess* database, uint16_t channel, const std::string& label)
{
    if (config == nullptr)
        return;
    // Only an existing entry is changed; a channel without one is not added to the display channel
    // list.
    const std::string key = std::to_string(channel);
    if (!config->HasKey(Section::cMFDChannelNames, key))
        return;
    if (label.find_first_of(",\r\n") != std::string::npos)
    {
        EventLogger::ErrorRateLimit(cUnmirroredLabelLogId,
                                    "User channel %u label holds a comma or line end - not written to %s",
                                    static_cast<unsigned>(channel), Section::cMFDChannelNames.c_str());
        return;
    }
    // The label serves as both the short and the long name. Label "KEEL" for channel 102 gives
    // "0x00,KEEL,KEEL".
    const std::string value = "0x00," + label + "," + label;
    const std::string stored = config->GetStringValue(Section::cMFDChannelNames, key);
    if (stored == value)
        return;
    // The display channels of the same number that show a field of their own (the
    // shipped list has 1 to 35) are no user channel names: they keep their field.
    const eFieldId shown = ChannelNames::ParseFieldId(stored.substr(0, stored.find(',')));
    // Only the first field of the stored text decides: an entry starting with field 0 may be
    // overwritten, one with another field keeps its text and the refusal is logged.
    if (shown != static_cast<eFieldId>(0))
    {
        EventLogger::LogEventRateLimit(cDisplayChannelKeptLogId,
                                       "User channel %u label not written to %s: display channel %u shows field 0x%04X",
                                       static_cast<unsigned>(channel), Section::cMFDChannelNames.c_str(),
                                       static_cast<unsigned>(channel), static_cast<unsigned>(shown));
        return;
    }
    // The configuration in memory changes first, then the same value is queued for the database if
    // there is one. The equality test above keeps an unchanged label from causing a database write
    // on each load.
    config->InsertValue(Section::cMFDChannelNames, key, value);
    if (database != nullptr)
        database->QueueDatabaseUpdate(Section::cMFDChannelNames, key, value);
}

// The largest channel, node, instance and decimals a setting names.
constexpr long long cMaxChannel = 0xFFFF;
// Keeps the later casts to uint8_t exact: without the limit a setting of 256 would turn into node
// or instance 0.
constexpr long long cMaxByte = 0xFF;

// The format byte of the decimal places in field 3; 0x31 when there is no field 3.
unsigned char FormatOf(const std::vector<std::string>& fields)
{
    if (fields.size() < 4)
        return cNoDecimalsFormat;
    // A number that ParseSettingNumber refuses throws from here. The callers set the format after
    // enabling the channel and setting node and label, so those stay in place when it does.
    return FastNetUtils::GetFastnetFormat(
        static_cast<unsigned char>(UserChannels::ParseSettingNumber(fields[3], cMaxByte)));
}

// The fields of an entry value when it has at least three and its switch is on.
bool SwitchedOn(const std::vector<std::string>& fields)
{
    // The size test also lets callers read fields 0 to 2 without further checks. The search is
    // case-sensitive and finds "true" anywhere in the field.
    return fields.size() >= 3 && fields[2].find("true") != std::string::npos;
}

// Looks up without adding an entry. The pointer stays good while other channels are added, which
// the copying in ApplyOutputSection relies on.
const ChannelInfo* Find(const UserChannels::ChannelMap& channels, uint16_t channel)
{
    auto entry = channels.find(channel);
    return entry == channels.end() ? nullptr : &entry->second;
}
} // namespace

UserChannels::UserChannels(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_config(config), m_database(database)
{
    {
        // The block ends the lock before LoadConfig, which takes the same mutex; holding it across
        // that call would deadlock.
        std::lock_guard<std::mutex> lock(m_channelMutex);
        s_mirrorConfig = &m_config;
        s_mirrorDatabase = m_database;
    }
    LoadConfig();
    // Subscribing comes after the first load, so the registry is already filled when the first
    // configuration item arrives.
    if (m_messageQueue != nullptr)
        m_messageQueue->Subscribe(eSenderConfig, this);
}

UserChannels::~UserChannels()
{
    // Leaves the bus before taking the lock, because an Update in progress needs the same mutex to
    // finish its load.
    LeaveBus();
    std::lock_guard<std::mutex> lock(m_channelMutex);
    // Clears the pointers only if they are still this object's. When another object with a
    // different configuration has been built since, labels go on being mirrored to that one.
    if (s_mirrorConfig == &m_config)
    {
        s_mirrorConfig = nullptr;
        s_mirrorDatabase = nullptr;
    }
}

void UserChannels::Update(const DataItem& item)
{
    if (item.m_sender != eSenderConfig)
        return;
    if (item.m_configId != eConfigFastnet && item.m_configId != eConfigReloadAll)
        return;
    try
    {
        // A load that throws while building leaves the live map as it was, since the new entries
        // are still in a local map at that point.
        LoadConfig();
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Exception caught loading user channels %s", e.what());
    }
}

void UserChannels::LoadConfig()
{
    EventLogger::LogEvent("Loading User Channels");
    // The settings are read into this local object without the lock, so readers see either the old
    // registry or the complete new one. It is declared before the lock and so is destroyed after
    // the unlock, which frees the replaced map outside the critical section.
    Build build;
    EnterBuiltIns(build.channels);
    ApplyOutputSection(build);

    std::lock_guard<std::mutex> lock(m_channelMutex);
    // The channels of the Expedition import (a source from outside [FastnetOutput]) keep
    // their entries, enabled flag, label and formats, until the import sets them again;
    // a channel the section now configures is the section's.
    for (const auto& source : m_channelSources)
    {
        // This loop must come before the swap and before the source bookkeeping below, as it reads
        // the live map and the set of output channels as the previous load left them.
        const uint16_t channel = source.first;
        const auto imported = m_channelInfo.find(channel);
        if (m_outputSourceChannels.count(channel) == 0 && build.sources.count(channel) == 0 &&
            imported != m_channelInfo.end())
            build.channels[channel] = imported->second;
    }
    // Whatever was learned at run time for other channels, such as nodes claimed by frames or
    // labels set through SetChannelLabel, ends here. Label counts start afresh as well, so a
    // reload makes configured labels due for sending again.
    m_channelInfo.swap(build.channels);
    // Sources of output entries no longer configured go; those of the Expedition import stay.
    for (uint16_t channel : m_outputSourceChannels)
        m_channelSources.erase(channel);
    // The set is rebuilt with the sources of this load, so that the next one can tell which
    // sources belong to the section and may be removed.
    m_outputSourceChannels.clear();
    for (const auto& source : build.sources)
    {
        // A source from the section replaces an imported one for the same channel, and from then
        // on the channel counts as the section's until SetChannelSource is called for it.
        m_channelSources[source.first] = source.second;
        m_outputSourceChannels.insert(source.first);
    }
}

void UserChannels::ApplyOutputSection(Build& build)
{
    struct KeyedOutput
    {
        const std::string& key;
        uint16_t channel;
    };
    for (const KeyedOutput& output : {KeyedOutput{Key::cGPS, 256}, KeyedOutput{Key::cHeading, 73},
                                      KeyedOutput{Key::cRudder, 11}, KeyedOutput{Key::cCOG, 234},
                                      KeyedOutput{Key::cHeelTrim, 52}})
    {
        // These outputs have fixed channel numbers, so the first field of their value is the node
        // and not the channel as in the entries handled below.
        MakeOutputConfig(build, output.channel, m_config.GetStringValue(Section::cFastnetOutput, output.key));
        // Course over ground goes out as true and magnetic, heel with trim.
        if (output.channel == 234 || output.channel == 52)
        {
            const ChannelInfo* from = Find(build.channels, output.channel);
            // The whole entry is copied: node, label, formats, count and switch. 234 with 233 and
            // 52 with 155 start from the same built-in row, so with the output switched off the
            // copy changes nothing.
            if (from != nullptr)
                build.channels[output.channel == 234 ? 233 : 155] = *from;
        }
    }

    // The first matching test decides the kind of entry. The order matters: "cyclops loadcells:"
    // also contains "loadcell" and must be tested before it, or the entry would get the DCell
    // field. When two entries name the same channel, the later one sets its node and source.
    for (const auto& entry : m_config.GetSection(Section::cFastnetOutput))
    {
        const std::string& key = entry.first;
        const std::string& value = entry.second;
        const size_t parts = string_split(key, ':').size();
        // The key's words choose the sending board, while its parts between colons name the
        // instance and input.
        if (key.find("analog") != std::string::npos)
            MakeAnalogueOutputConfig(build, key, value, eSenderAnalogueBoard);
        else if (key.find("interface") != std::string::npos)
            MakeAnalogueOutputConfig(build, key, value, eSenderMainInterfaceBoard);
        else if (key.find("epth") != std::string::npos)
            MakeDepthOutputConfig(build, key, value);
        else if (key.find("kvr2 board") != std::string::npos)
        {
            // A key with fewer than three parts names no input and stands for the calculated load
            // value; with three it names one analogue input of the board.
            if (parts < 3)
                MakeLoadcellOutputConfig(build, key, value, eFieldCalcLoadcellValue);
            else
                MakeAnalogueOutputConfig(build, key, value, eSenderKVR2Board);
        }
        else if (key.find("kvr3") != std::string::npos)
        {
            if (parts < 3)
                continue;
            int input = -1;
            try
            {
                // The third part of the key is the input. A "4" there selects the field four after
                // eFieldLoadcellCh0, while "12" exceeds the limit of 9, throws and ends as -1.
                input = ParseSettingNumber(string_split(key, ':')[2], cLoadcellInputs - 1);
            }
            catch (const std::exception&)
            {
                input = -1;
            }
            // Only the amplifier's own inputs: a wild number would feed the output from an
            // unrelated field.
            if (input < 0 || input >= cLoadcellInputs)
            {
                EventLogger::Error("Invalid configuration for %s", key.c_str());
                continue;
            }
            MakeLoadcellOutputConfig(build, key, value, static_cast<eFieldId>(eFieldLoadcellCh0 + input));
        }
        else if (key.find("cyclops loadcells:") != std::string::npos)
            MakeLoadcellOutputConfig(build, key, value, eFieldLoadcellCh1);
        else if (key.find("dcell") != std::string::npos || key.find("loadcell") != std::string::npos)
            MakeLoadcellOutputConfig(build, key, value, eFieldDCellLoad);
    }
}

void UserChannels::LabelChannel(Build& build, uint16_t channel, uint8_t node, const std::string& label)
{
    // Callers force the node first, so the label is accepted under that owner. Only the private
    // map changes here, yet the mirror writes to the configuration and database at once, before
    // the load is swapped in.
    if (SetLabelIn(build.channels, channel, node, label))
        MirrorLabel(&m_config, m_database, channel, label);
}

void UserChannels::MakeOutputConfig(Build& build, uint16_t channel, const std::string& value)
{
    if (channel == 0)
        return;
    const std::vector<std::string> fields = string_split(value, ',');
    if (!SwitchedOn(fields))
        return;
    try
    {
        // Later steps may throw on a bad number. The error is logged and what was set before it
        // stays, so the channel remains enabled with the node it had from its built-in row.
        EnableIn(build.channels, channel);
        uint8_t node = cKeyedOutputNode;
        if (!fields[0].empty())
            node = static_cast<uint8_t>(ParseSettingNumber(fields[0], cMaxByte));
        if (node == 0)
            node = cKeyedOutputNode;
        SetNodeIn(build.channels, channel, node, true);
        // The label goes in under the node that now owns the channel.
        if (!fields[1].empty())
            LabelChannel(build, channel, node, fields[1]);
        SetFormatIn(build.channels, channel, node, FormatOf(fields));
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Exception thrown processing fastnet output config %s", e.what());
    }
}

void UserChannels::MakeDepthOutputConfig(Build& build, const std::string& key, const std::string& value)
{
    const std::vector<std::string> fields = string_split(value, ',');
    if (!SwitchedOn(fields))
        return;
    try
    {
        const std::string kind = string_tolower(fields[0]);
        std::vector<uint16_t> channels;
        // By the default labels 193 to 195 are the same depth in metres, feet and fathoms. The
        // keyword enables the three together, and any other text must be a channel number.
        if (kind.find("primary") != std::string::npos)
            channels = {193, 194, 195};
        else if (kind.find("aft") != std::string::npos)
            channels = {198, 199, 200};
        else
        {
            const uint16_t channel = static_cast<uint16_t>(ParseSettingNumber(fields[0], cMaxChannel));
            if (channel == 0)
                return;
            channels = {channel};
        }
        for (uint16_t channel : channels)
        {
            EnableIn(build.channels, channel);
            // No format is set here. The six channels of the two keywords have 0x61 under this
            // node from the built-in rows.
            SetNodeIn(build.channels, channel, cDepthNode, true);
        }
        // Only the first channel takes the configured label: "primary,KEEL,true" labels 193 and
        // leaves 194 and 195 as they were.
        if (!fields[1].empty())
            LabelChannel(build, channels.front(), cDepthNode, fields[1]);
    }
    catch (const std::exception&)
    {
        EventLogger::Error("Invalid user channel configuration for %s", key.c_str());
    }
}

void UserChannels::MakeAnalogueOutputConfig(Build& build, const std::string& key, const std::string& value,
                                            eSenderId sender)
{
    const std::vector<std::string> fields = string_split(value, ',');
    // Too few fields are reported as an error, whereas an entry that is merely switched off is
    // passed over in silence.
    if (fields.size() < 3)
    {
        EventLogger::Error("Invalid user channel configuration for %s", key.c_str());
        return;
    }
    if (!SwitchedOn(fields))
        return;
    uint16_t channel = 0;
    try
    {
        channel = static_cast<uint16_t>(ParseSettingNumber(fields[0], cMaxChannel));
        if (channel == 0)
            return;
        // The value has no node field, so the channel number decides: 20 goes to node 13, 240 to
        // node 9 and 100 to node 5.
        const uint8_t node = GetDefaultNodeForChannel(channel);
        EnableIn(build.channels, channel);
        SetNodeIn(build.channels, channel, node, true);
        if (!fields[1].empty())
            LabelChannel(build, channel, node, fields[1]);
        SetFormatIn(build.channels, channel, node, FormatOf(fields));
    }
    catch (const std::exception&)
    {
        EventLogger::Error("Could not parse user channel from output configuration for %s", key.c_str());
        return;
    }

    const std::vector<std::string> parts = string_split(key, ':');
    // The channel is already enabled at this point. A key without exactly three parts only leaves
    // it without a source.
    if (parts.size() != 3)
    {
        EventLogger::Error("Unexpected user output configuration %s", key.c_str());
        return;
    }
    uint8_t instance = 0;
    try
    {
        instance = static_cast<uint8_t>(ParseSettingNumber(parts[1], cMaxByte));
    }
    catch (const std::exception&)
    {
        // An unreadable instance is not fatal: it stays 0 and the source is still recorded.
        EventLogger::Debug("Invalid instance found for analogue output to channel %u", static_cast<unsigned>(channel));
    }
    int input = -1;
    try
    {
        if (!parts[2].empty())
            input = ParseSettingNumber(parts[2].substr(parts[2].size() - 1), 9);
    }
    catch (const std::exception&)
    {
        input = -1;
    }
    if (input < 0)
    {
        EventLogger::Error("Could not parse analogue channel from output configuration for %s", key.c_str());
        return;
    }
    // The field is 0x1800 plus the input, so input 3 reads field 0x1803. The pair holds the sender
    // in its high byte and the instance in the low one: sender 0x14 with instance 2 gives 0x1402.
    build.sources[channel] = ChannelSource(static_cast<eFieldId>(0x1800 + input),
                                           static_cast<uint16_t>((static_cast<unsigned>(sender) << 8) | instance));
}

void UserChannels::MakeLoadcellOutputConfig(Build& build, const std::string& key, const std::string& value,
                                            eFieldId field)
{
    const std::vector<std::string> fields = string_split(value, ',');
    if (!SwitchedOn(fields))
        return;
    try
    {
        const uint16_t channel = static_cast<uint16_t>(ParseSettingNumber(fields[0], cMaxChannel));
        if (channel == 0)
            return;
        EnableIn(build.channels, channel);
        SetNodeIn(build.channels, channel, cLoadcellNode, true);
        if (!fields[1].empty())
            LabelChannel(build, channel, cLoadcellNode, fields[1]);
        SetFormatIn(build.channels, channel, cLoadcellNode, FormatOf(fields));

        const std::vector<std::string> parts = string_split(key, ':');
        // Without an instance in the key the channel stays enabled and labelled but gets no
        // source. An instance that cannot be read ends the same way through the handler below.
        if (parts.size() < 2)
            return;
        const int instance = ParseSettingNumber(parts[1], cMaxByte);
        // The key's first part names the sending device, so one method serves the different load
        // cell kinds; the caller supplies only the field.
        const eSenderId sender = Sender::GetSenderIdFromString(parts[0]);
        build.sources[channel] =
            ChannelSource(field, static_cast<uint16_t>((static_cast<unsigned>(sender) << 8) | static_cast<unsigned>(instance)));
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Exception thrown processing fastnet output config %s", e.what());
    }
}

bool UserChannels::GetChannelEnabled(unsigned short channel)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    // The getters search instead of indexing, so asking for an unknown channel adds no entry to
    // the registry.
    auto entry = m_channelInfo.find(channel);
    return entry != m_channelInfo.end() && entry->second.enabled;
}

bool UserChannels::SetChannelEnabled(unsigned short channel)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    return EnableIn(m_channelInfo, channel);
}

std::string UserChannels::GetChannelLabel(unsigned short channel)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    auto entry = m_channelInfo.find(channel);
    return entry == m_channelInfo.end() ? std::string() : entry->second.label;
}

void UserChannels::SetChannelLabel(unsigned short channel, unsigned char node, const std::string& label)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    // The lock covers the mirroring too, so the destructor cannot clear the two pointers halfway
    // through. Nothing called from MirrorLabel may therefore come back into a locking method of
    // this class.
    if (SetLabelIn(m_channelInfo, channel, node, label))
        MirrorLabel(s_mirrorConfig, s_mirrorDatabase, channel, label);
}

unsigned char UserChannels::GetDefaultNodeForChannel(unsigned short channel)
{
    // These are the channels labelled LINEAR 5 to LINEAR 16 by default; the next range holds
    // REMOTE 0 to REMOTE 9.
    if (channel >= 16 && channel <= 27)
        return 13;
    if (channel >= 239 && channel <= 248)
        return 9;
    return 5;
}

unsigned char UserChannels::GetChannelNode(unsigned short channel)
{
    {
        std::lock_guard<std::mutex> lock(m_channelMutex);
        auto entry = m_channelInfo.find(channel);
        // Node 0 in an entry means no owner yet, as for a channel that has only been enabled, so
        // the default by number applies just as for an unknown channel.
        if (entry != m_channelInfo.end() && entry->second.node != 0)
            return entry->second.node;
    }
    return GetDefaultNodeForChannel(channel);
}

void UserChannels::SetChannelNode(unsigned short channel, unsigned char node, bool force)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    SetNodeIn(m_channelInfo, channel, node, force);
}

unsigned char UserChannels::GetChannelFormat(unsigned short channel)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    auto entry = m_channelInfo.find(channel);
    if (entry == m_channelInfo.end() || entry->second.node == 0)
        return cDefaultFormat;
    // Only the owner's format counts. Channel 81 has 0x13 under node 5; once node 1 owns it
    // without having set a format, the default is returned.
    auto format = entry->second.formats.find(entry->second.node);
    return format == entry->second.formats.end() ? cDefaultFormat : format->second;
}

unsigned char UserChannels::GetChannelFormat(unsigned short channel, unsigned char node)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    auto entry = m_channelInfo.find(channel);
    if (entry == m_channelInfo.end())
        return cDefaultFormat;
    auto format = entry->second.formats.find(node);
    if (format == entry->second.formats.end())
        return cDefaultFormat;
    return format->second;
}

void UserChannels::SetChannelFormat(unsigned short channel, unsigned char node, unsigned char format)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    SetFormatIn(m_channelInfo, channel, node, format);
}

void UserChannels::NoteFrame(unsigned short channel, unsigned char node, unsigned char format, bool claims)
{
    if (channel == 0)
        return;
    std::lock_guard<std::mutex> lock(m_channelMutex);
    ChannelInfo& info = m_channelInfo[channel];
    // Kept apart from the configured formats, so a received frame can be decoded by what its node
    // really sent without changing what this processor sends. This is recorded for each frame,
    // claiming or not.
    info.frameFormats[node] = format;
    // A frame from the node this processor sends the channel as is its own, relayed back.
    if (!claims || (info.enabled && info.node == node))
        return;
    // Example: a claiming frame of node 1 on channel 81, enabled under node 5, moves the channel
    // to node 1. One from node 9 leaves node 5 as owner, but its format is still stored under node
    // 9.
    SetNodeIn(m_channelInfo, channel, node, false);
    SetFormatIn(m_channelInfo, channel, node, format);
}

unsigned char UserChannels::GetFrameFormat(unsigned short channel, unsigned char node)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    auto entry = m_channelInfo.find(channel);
    if (entry == m_channelInfo.end())
        return cDefaultFormat;
    // The order is the preference: the format last seen in a frame of this node, then the one set
    // for it, then the default.
    for (const auto* formats : {&entry->second.frameFormats, &entry->second.formats})
    {
        auto format = formats->find(node);
        if (format != formats->end())
            return format->second;
    }
    return cDefaultFormat;
}

ChannelInfo UserChannels::GetChannelInfo(unsigned short channel)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    auto entry = m_channelInfo.find(channel);
    // Returns a copy, so the caller can read it without the lock; an unknown channel gives a
    // default-built entry.
    return entry == m_channelInfo.end() ? ChannelInfo() : entry->second;
}

void UserChannels::ResetLabelSendCount()
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    for (auto& entry : m_channelInfo)
        if (entry.second.labelSendCount == 0)
            entry.second.labelSendCount = cLabelSends;
}

void UserChannels::HandOverChannels(const std::function<void(const ChannelMap&)>& handOver)
{
    ChannelMap snapshot;
    {
        std::lock_guard<std::mutex> lock(m_channelMutex);
        snapshot = m_channelInfo;
    }
    // Runs without the lock on a copy, so a slow receiver does not hold up other threads and may
    // call back into this class.
    handOver(snapshot);
    std::lock_guard<std::mutex> lock(m_channelMutex);
    for (const auto& sent : snapshot)
    {
        // A label with nothing due is passed over, which keeps the count from going below 0.
        if (sent.second.labelSendCount <= 0)
            continue;
        auto entry = m_channelInfo.find(sent.first);
        // A send is counted only if label and count are still those handed over. If a label
        // changes from "A" to "B" during the call, "B" keeps its full number of sends, since the
        // receiver saw only "A".
        if (entry != m_channelInfo.end() && entry->second.labelSendCount == sent.second.labelSendCount &&
            entry->second.label == sent.second.label)
            --entry->second.labelSendCount;
    }
}

int UserChannels::ParseSettingNumber(const std::string& text, long long maximum)
{
    long long number = 0;
    // Refused text throws instead of giving 0, because 0 is a meaningful input or instance. The
    // callers in this class catch the exception and log it or fall back to a substitute value.
    if (!read_whole_number(text, 0, maximum, number))
        throw std::invalid_argument("\"" + EscapeForLog(text) + "\" is not a whole number from 0 to " +
                                    std::to_string(maximum));
    // The limits used here go up to 0xFFFF, so the value fits an int.
    return static_cast<int>(number);
}

std::string UserChannels::GetDefaultLabel(unsigned short channel)
{
    const auto& labels = DefaultChannelLabels();
    auto entry = labels.find(channel);
    // The result is empty both for a channel outside the list and for one listed without a name.
    return entry == labels.end() ? std::string() : entry->second;
}

std::string UserChannels::GetUserChannelHTMLString()
{
    ChannelMap channels;
    {
        std::lock_guard<std::mutex> lock(m_channelMutex);
        // The page is built from a copy, so the lock is not held while the 256 rows are put
        // together.
        channels = m_channelInfo;
    }
    const std::string heading = "<th style=\"background-color:#bcbfc4;\">";
    std::string page = "<HTML><BODY><font size=\"10\" face=\"Courier New\"><table width=\"100%\">";
    for (const char* title : {"Channel", "Name", "Sent By OZPX"})
        page += "\n        " + heading + title + "</th> ";
    page += "\n    ";
    const std::string enabledStyle = "style=\"background-color:rgba(171,245,144,0.4);\">";
    // Settings accept channel numbers up to 65535, but the page lists only 1 to 256, the range of
    // the default labels.
    for (uint16_t channel = 1; channel <= 256; ++channel)
    {
        const ChannelInfo* info = Find(channels, channel);
        // Labels come from settings and other callers, so they are escaped; a "<" in one would
        // otherwise be read as markup.
        const std::string name = html_escape(info != nullptr && !info->label.empty() ? info->label
                                                                                      : GetDefaultLabel(channel));
        const std::string number = std::to_string(channel);
        page += "<tr>";
        if (info != nullptr && info->enabled)
        {
            page += "<td " + enabledStyle + number + "</td>";
            page += "<td align=\"center\" " + enabledStyle + name + "</td>";
            page += "<td align=\"center\" " + enabledStyle + "True</td>";
        }
        else
        {
            page += "<td>" + number + "</td>";
            page += "<td align=\"center\">" + name + "</td>";
            page += "<td align=\"center\">False</td>";
        }
        page += "</tr>";
    }
    page += "</table></font></BODY></HTML>";
    return page;
}

std::map<uint16_t, UserChannels::ChannelSource> UserChannels::GetChannelSources() const
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    // Returns a copy made under the lock, so a caller can go through it while a reload changes the
    // sources.
    return m_channelSources;
}

void UserChannels::SetChannelSource(uint16_t channel, eFieldId field, uint16_t senderPair)
{
    std::lock_guard<std::mutex> lock(m_channelMutex);
    m_channelSources[channel] = ChannelSource(field, senderPair);
    // Taking the channel out of the section's set marks its source as imported, so LoadConfig
    // keeps both source and entry on a reload unless the section then supplies a source for the
    // same channel.
    m_outputSourceChannels.erase(channel);
}
