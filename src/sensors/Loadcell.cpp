/*
 * Turns raw counts arriving on the message queue into loads, using calibration tables built from
 * the configuration, and publishes each result under the sender and instance it came from.
 * LoadConfig fills the tables at construction and again on a configuration notice; Update then
 * looks up the record for each raw reading. For two other kinds of sender Update only notes which
 * stations or channels were heard, and the two UpdateDatabase methods later turn those notes into
 * configuration entries. The static tables are shared under m_configLock, while the channel notes
 * belong to the object and have their own mutex.
 */
#include "sensors/Loadcell.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/MessageQueue.h"
#include "core/StringUtils.h"
#include "link/KVRHandler.h"
#include "model/BAndGLoadcellStation.h"
#include "model/FieldLookup.h"

#include <cmath>
#include <exception>
#include <utility>
#include <vector>

namespace
{
// The gain agrees with the other fields: 12500 / (1250000 - 0) = 0.01. It is written out, not
// derived, so a change to load, raw or zero needs a new gain as well.
const LoadcellConfiguration m_defaultConfig{12500.0F, 1250000, 0.0F, 0.01F, 3};
constexpr int cDefaultSetting = 3;
const std::string cKvr2NamesKey = "kvr2 names";
const std::string cFastnetStationPrefix = "cyclops loadcells:";
const std::string cFastnetStationSuffix = ",,true, 0";
constexpr int cKvr3ChannelCount = 10;

// A calibration with its gain: a raw count equal to the zero gets gain 0.
LoadcellConfiguration Calibration(float load, int raw, float zero, int setting)
{
    // For example, load 5000 at raw 600000 with zero 100000 has a span of 500000 counts and a gain
    // of 0.01.
    const float span = static_cast<float>(raw) - zero;
    return LoadcellConfiguration{load, raw, zero, span != 0.0F ? load / span : 0.0F, setting};
}

// Whether the calibration gives a load at all: a raw count equal to the zero does not.
bool GivesLoad(const LoadcellConfiguration& record)
{
    // The span is tested again because a gain of 0 alone is ambiguous: a calibration load of 0
    // also gives it. The finite test turns away a NaN or infinite gain, which would otherwise
    // spread into every load.
    return static_cast<float>(record.raw) - record.zero != 0.0F && std::isfinite(record.gain);
}
} // namespace

std::map<unsigned short, LoadcellConfiguration> Loadcell::m_loadcellConfig;
std::map<eSenderInstance, DCellConfiguration> Loadcell::m_dcellConfig;
std::set<int> Loadcell::m_n2kLoadcells;
std::mutex Loadcell::m_configLock;

Loadcell::Loadcell(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_config(config), m_database(database)
{
    // The tables are filled before subscribing, so that the first reading delivered already finds
    // its calibration.
    LoadConfig();
    if (m_messageQueue != nullptr)
    {
        m_messageQueue->Subscribe(eSenderKVR2Board, this);
        m_messageQueue->Subscribe(eSenderDCell, this);
        m_messageQueue->Subscribe(eSenderLoadcell, this);
        m_messageQueue->Subscribe(eSenderKVR3, this);
        m_messageQueue->Subscribe(eSenderConfig, this);
    }
}

Loadcell::~Loadcell()
{
    // Done while the members still exist: Update uses m_kvr3Channels and its mutex.
    LeaveBus();
}

void Loadcell::LoadConfig()
{
    EventLogger::LogEvent("Loading Configuration for Loadcells");
    // Everything is built in local tables first, so the lock is not held while the configuration
    // is read and text is parsed.
    std::map<unsigned short, LoadcellConfiguration> loadcells;
    std::map<eSenderInstance, DCellConfiguration> dcells;
    std::vector<std::pair<eSenderId, eSenderInstance>> boards;
    try
    {
        for (const std::string& key : m_config.GetKeys(Section::cLoadcell))
        {
            // This key shares the section but has no "sender:instance" form; without the skip it
            // would be logged as an unexpected entry.
            if (string_compare(key, cKvr2NamesKey))
                continue;
            const std::vector<std::string> parts = string_split(key, ':');
            if (parts.size() < 2)
            {
                EventLogger::Error("Unexpected loadcell configuration \"%s\"", key.c_str());
                continue;
            }
            const eSenderId sender = Sender::GetSenderIdFromString(parts[0]);
            // A third-generation board's entry is the list of its channels, not a calibration.
            if (sender == eSenderKVR3)
                continue;
            int instance = 0;
            if (!read_setting_int(parts[1], instance))
            {
                EventLogger::Error("Loadcell %s: the instance is not a number: skipped", key.c_str());
                continue;
            }
            std::vector<std::string> values;
            m_config.GetStringList(Section::cLoadcell, key, values, ',');
            if (values.size() < 3)
                continue;
            float load = 0.0F;
            int raw = 0;
            float zero = 0.0F;
            // The value's order is load, raw count, zero, as in "5000,600000,100000". All three
            // must parse before a record is made, so a bad entry leaves no half-filled
            // calibration.
            if (!read_whole_float(values[2], zero) || !read_int(values[1], 10, raw) || !read_whole_float(values[0], load))
            {
                const std::string value = m_config.GetStringValue(Section::cLoadcell, key);
                EventLogger::Error("Loadcell %s: \"%s\" is not load, raw count and zero: skipped", key.c_str(),
                                   value.c_str());
                continue;
            }
            const eSenderInstance instanceByte = static_cast<eSenderInstance>(instance & 0xFF);
            // The same key that GetSenderPair gives for a reading: sender 0x12 with instance 3
            // would be 0x1203. Only the low byte of the instance counts, so keys that agree in it
            // share one record and the last one read wins.
            const unsigned short pair = static_cast<unsigned short>((sender << 8) | instanceByte);
            const LoadcellConfiguration& record = loadcells[pair] =
                Calibration(load, raw, zero, cDefaultSetting);
            if (!GivesLoad(record))
                EventLogger::Error("Loadcell %s: the raw count equals the zero: no load is given", key.c_str());
            // A board whose record gives no load is listed too, so it is still told its
            // configuration.
            boards.emplace_back(sender, instanceByte);
        }

        for (const std::string& key : m_config.GetKeys(Section::cDCell))
        {
            std::vector<std::string> values;
            m_config.GetStringList(Section::cDCell, key, values, ',');
            if (values.size() < 3)
                continue;
            DCellConfiguration record;
            int instance = 0;
            // Here the whole key is the instance number, without a sender name in front.
            if (!read_whole_float(values[0], record.offset) || !read_whole_float(values[1], record.span) ||
                !read_whole_float(values[2], record.scale) || !read_int(key, 10, instance))
            {
                const std::string value = m_config.GetStringValue(Section::cDCell, key);
                EventLogger::Error("DCell %s: \"%s\" is not offset, span and scale: skipped", key.c_str(),
                                   value.c_str());
                continue;
            }
            if (record.span == 0.0F)
                EventLogger::Error("DCell %s: the span is 0: no load is given", key.c_str());
            dcells[static_cast<eSenderInstance>(instance & 0xFF)] = record;
        }
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("Exception caught loading Loadcell Data %s", e.what());
    }
    {
        // Both tables change under one lock, so a reader sees each either wholly old or wholly
        // new. The swap also drops records set only through the Set methods and absent from the
        // configuration.
        std::lock_guard<std::mutex> lock(m_configLock);
        m_loadcellConfig.swap(loadcells);
        m_dcellConfig.swap(dcells);
    }
    // The amplifier-board dialogue reads the table back: told with the lock released.
    for (const auto& board : boards)
        KVRHandler::SendLoadcellConfiguration(board.first, board.second);
}

void Loadcell::Update(const DataItem& item)
{
    if (item.m_sender == eSenderConfig)
    {
        if (item.m_configId == eConfigLoadcell || item.m_configId == eConfigReloadAll)
            LoadConfig();
        return;
    }

    // Carries only calculated fields, which the loops below do not read, so such an item coming
    // back would produce nothing further.
    DataItem loads(item.m_sender, item.m_instance, this, 'A');
    switch (item.m_sender)
    {
    case eSenderKVR2Board:
    {
        LoadcellConfiguration record;
        {
            // The record is copied out so that the arithmetic and the publishing run without the
            // lock. Without a usable record the break leaves the switch with no elements, and
            // nothing is published.
            std::lock_guard<std::mutex> lock(m_configLock);
            const auto it = m_loadcellConfig.find(item.GetSenderPair());
            if (it == m_loadcellConfig.end() || !GivesLoad(it->second))
                break;
            record = it->second;
        }
        // gain x zero is the load the formula would give at the zero count. With gain 0.01 and
        // zero 100000 it is 1000, so a reading of 350000 gives 3500 - 1000 = 2500.
        const float offset = record.gain * record.zero;
        for (const auto& element : item.m_elements)
            if (element->m_fieldId == eFieldRawLoadcellValue)
                loads.AddFloatDataElement(eFieldCalcLoadcellValue,
                                          record.gain * element->m_value - static_cast<double>(offset), true);
        break;
    }
    case eSenderDCell:
    {
        DCellConfiguration record;
        {
            std::lock_guard<std::mutex> lock(m_configLock);
            const auto it = m_dcellConfig.find(item.m_instance);
            if (it == m_dcellConfig.end() || it->second.span == 0.0F)
                break;
            record = it->second;
        }
        // With offset 100, span 2000 and scale 5000, a raw value of 1100 gives 1000 / 2000 x 5000
        // = 2500. The span cannot be 0 here, as that was turned away above.
        for (const auto& element : item.m_elements)
            if (element->m_fieldId == eFieldDCellRawValue)
                loads.AddFloatDataElement(eFieldDCellLoad,
                                          (element->m_value - static_cast<double>(record.offset)) /
                                              static_cast<double>(record.span) * static_cast<double>(record.scale),
                                          true);
        break;
    }
    case eSenderLoadcell:
    {
        std::lock_guard<std::mutex> lock(m_configLock);
        // Only the station number is noted; a set keeps a station once however often it reports.
        m_n2kLoadcells.insert(item.m_instance);
        break;
    }
    case eSenderKVR3:
    {
        const auto now = std::chrono::steady_clock::now();
        for (const auto& element : item.m_elements)
        {
            // Relies on the ten channel fields having consecutive ids from eFieldLoadcellCh0.
            // Other fields of the board fall outside 0 to 9 and are passed over.
            const int channel = static_cast<int>(element->m_fieldId) - static_cast<int>(eFieldLoadcellCh0);
            if (channel < 0 || channel >= cKvr3ChannelCount)
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_kvr3Channels[item.m_instance][channel] = now;
        }
        break;
    }
    default:
        break;
    }
    if (!loads.m_elements.empty() && m_messageQueue != nullptr)
        m_messageQueue->PublishData(std::move(loads));
}

void Loadcell::UpdateDatabaseWithN2KLoadcellsInfo()
{
    std::set<int> stations;
    {
        std::lock_guard<std::mutex> lock(m_configLock);
        // Taking the set also empties it, so a station silent until the next call drops out of the
        // list.
        stations.swap(m_n2kLoadcells);
    }
    std::string text;
    // The set is sorted, so the same stations always give the same text whatever order they were
    // heard in: 12 and 3 become "3:12:".
    for (const int station : stations)
        text += std::to_string(station) + ":";
    // An unchanged list ends the call here, so the default Fastnet entries below are considered
    // only when the list changes.
    if (text == m_config.GetStringValue(Section::cN2kLoadcells, Key::cN2KStations))
        return;
    if (m_database != nullptr)
        m_database->QueueDatabaseUpdate(Section::cN2kLoadcells, Key::cN2KStations, text);
    // The loaded configuration is updated as well as the database, so the next comparison sees the
    // new list even without a database.
    m_config.InsertValue(Section::cN2kLoadcells, Key::cN2KStations, text);

    // The stations that already have a Fastnet entry, so that a channel chosen for one is not
    // overwritten by its default.
    std::set<std::string> configured;
    for (const std::string& key : m_config.GetKeys(Section::cFastnetOutput))
        if (key.size() > cFastnetStationPrefix.size() &&
            string_compare(key.substr(0, cFastnetStationPrefix.size()), cFastnetStationPrefix))
            configured.insert(key.substr(cFastnetStationPrefix.size()));
    for (const int station : stations)
    {
        const auto channel =
            BandG::BAndGLoadcellStationsDefaultChannels.find(static_cast<BandG::BAndGLoadcellStation>(station));
        if (channel == BandG::BAndGLoadcellStationsDefaultChannels.end() ||
            configured.count(std::to_string(station)) != 0)
            continue;
        // If station 3 had default channel 90, the key would be "cyclops loadcells:3" and the
        // value "90,,true, 0".
        const std::string key = cFastnetStationPrefix + std::to_string(station);
        const std::string value = std::to_string(channel->second) + cFastnetStationSuffix;
        if (m_database != nullptr)
            m_database->QueueDatabaseUpdate(Section::cFastnetOutput, key, value);
        m_config.InsertValue(Section::cFastnetOutput, key, value);
        // Published after the insert, so that an observer reading the configuration on this notice
        // finds the new entry.
        if (m_messageQueue != nullptr)
            m_messageQueue->PublishData(
                DataItem(static_cast<unsigned short>(eSenderConfig << 8), eConfigFastnet, nullptr));
    }
}

// Writes one entry per board heard, such as channels "0,2,5" under the sender's name, ':' and the
// instance. A board not heard since the last call has no list here, so its stored entry stays as
// it is, unlike the station list above. LoadConfig passes over these entries, which share the
// section with the calibrations.
void Loadcell::UpdateDatabaseWithKVR3Channels()
{
    // The lists are gathered under the mutex and compared and stored after it is released, so
    // Update is not held up by configuration or database work.
    std::vector<std::pair<std::string, std::string>> lists;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string name = FieldLookup::GetStringForSenderId(eSenderKVR3);
        for (const auto& board : m_kvr3Channels)
        {
            std::string channels;
            for (const auto& channel : board.second)
                channels += (channels.empty() ? "" : ",") + std::to_string(channel.first);
            lists.emplace_back(name + ":" + std::to_string(static_cast<int>(board.first)), channels);
        }
        m_kvr3Channels.clear();
    }
    for (const auto& list : lists)
    {
        if (list.second == m_config.GetStringValue(Section::cLoadcell, list.first))
            continue;
        if (m_database != nullptr)
            m_database->QueueDatabaseUpdate(Section::cLoadcell, list.first, list.second);
        m_config.InsertValue(Section::cLoadcell, list.first, list.second);
    }
}

// Returns a copy, so a later change to the table does not reach the caller, and the result does
// not show whether it is the default.
LoadcellConfiguration Loadcell::GetLoadcellConfiguration(unsigned short senderPair)
{
    std::lock_guard<std::mutex> lock(m_configLock);
    auto it = m_loadcellConfig.find(senderPair);
    return it != m_loadcellConfig.end() ? it->second : m_defaultConfig;
}

// Changes only the table in memory: nothing is written to the configuration or sent to the board
// here, so the next LoadConfig replaces the value with the configured one.
void Loadcell::SetLoadcellConfiguration(unsigned short senderPair, float load, int raw, float zero, int setting)
{
    std::lock_guard<std::mutex> lock(m_configLock);
    m_loadcellConfig[senderPair] = Calibration(load, raw, zero, setting);
}

// Also in memory only. A span of 0 is accepted, and Update then gives no load for the instance.
void Loadcell::SetDCellConfiguration(eSenderInstance instance, float offset, float span, float scale)
{
    std::lock_guard<std::mutex> lock(m_configLock);
    m_dcellConfig[instance] = DCellConfiguration{offset, span, scale};
}

std::set<int> Loadcell::GetN2kLoadcells()
{
    std::lock_guard<std::mutex> lock(m_configLock);
    return m_n2kLoadcells;
}

void Loadcell::ClearForTesting()
{
    std::lock_guard<std::mutex> lock(m_configLock);
    m_loadcellConfig.clear();
    m_dcellConfig.clear();
    m_n2kLoadcells.clear();
}
