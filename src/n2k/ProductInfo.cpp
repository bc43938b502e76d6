/*
 * Keeps a registry of the devices on the CAN bus by source address and mirrors it to the settings.
 * A device is complete once both its NAME and its product information are known; TakeName and
 * HandleProductInfo accept them in either order, and the one that completes the pair calls
 * StoreDevice. CheckProductInfo asks for whatever is still outstanding. The records and the
 * instance pointer used by the static lookups are guarded by m_productInfoLock. Requests to the
 * node, notices to observers and calls to N2KHandler are collected under that lock and made only
 * after its release, because the other side's lock has to come first.
 */
#include "n2k/ProductInfo.h"

#include "config/BackwardCompatibilityUtils.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/MessageQueue.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "n2k/CanListener.h"
#include "n2k/N2KHandler.h"
#include "n2k/N2KMsg.h"
#include "n2k/NMEA2000.h"
#include "store/CanAddressClaims.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

ProductInfo* ProductInfo::m_sInstance = nullptr;
std::mutex ProductInfo::m_productInfoLock;

namespace
{
// The rest of a section name is the device's NAME in decimal, as in "CanDevices:1234".
const std::string cDevicePrefix = "CanDevices:";
constexpr size_t cMaxTextLength = 32;

// A text another device sent, as it may be stored: printable characters only (others
// become blanks), no quotes, at most 32 characters, trimmed.
std::string CleanDeviceText(const std::string& text)
{
    // The cut to 32 comes before the trim, so blanks at either end use up part of the 32 and the
    // result can be shorter.
    std::string clean;
    for (char c : text.substr(0, cMaxTextLength))
    {
        const unsigned char u = static_cast<unsigned char>(c);
        clean += (u < 0x20 || u >= 0x7F || c == '"' || c == '\'') ? ' ' : c;
    }
    return trim(clean);
}

// Reads a 32-byte text field of a product information message.
std::string DeviceText(const N2KMsg& msg, int& index)
{
    // One byte more than the field and zeroed, so a text that fills all 32 bytes is still
    // terminated.
    char buffer[cMaxTextLength + 1] = {};
    msg.GetStr(buffer, static_cast<int>(cMaxTextLength), index);
    return CleanDeviceText(buffer);
}

// Names of the PGNs in the device table.
struct PGNName
{
    uint32_t pgn;
    // Room for 19 characters and the terminator; "Speed Through Water" fills it exactly.
    char name[20];
};
// The entry with PGN 0 ends the table: the constructor's loop stops there, so new names go before
// it.
const PGNName cPGNMap[] = {
    {65293, "Proprietary Data"},   {65305, "Proprietary PGN"},     {65323, "Proprietary PGN"},
    {126992, "System Time"},       {126993, "Heartbeat"},          {126996, "Product Information"},
    {127245, "Rudder"},            {127250, "Heading"},            {127251, "Rate Of Turn"},
    {127257, "Attitude"},          {127258, "Magnetic Variation"}, {127505, "Fluid Level"},
    {128259, "Speed Through Water"}, {128267, "Depth"},            {128275, "Distance Log"},
    {129025, "Position Update"},   {129026, "COG & SOG"},          {129029, "GNSS Position Data"},
    {129283, "Cross Track Error"}, {129284, "Navigation Data"},    {129285, "Route Waypoint Info"},
    {129539, "GNSS DOPS"},         {129540, "GNSS Sats In View"},  {130306, "Wind Data"},
    {130310, "Environment"},       {130311, "Environment"},        {130577, "Direction Data"},
    {130840, "Proprietary PGN"},   {130845, "Proprietary PGN"},    {130846, "Proprietary PGN"},
    {130850, "Proprietary PGN"},   {130851, "Proprietary PGN"},    {130856, "Proprietary PGN"},
    {130860, "Proprietary PGN"},   {0, ""},
};

using Notice = std::pair<unsigned long, unsigned char>;

// Each notice is a NAME and the address it now has. Call this without m_productInfoLock held.
void NotifyAll(const std::vector<Notice>& notices)
{
    for (const Notice& notice : notices)
        CanListener::Notify(eSourceAny, notice.first, notice.second);
}
} // namespace

ProductInfo::ProductInfo(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue,
                         NMEA2000* node)
    : m_config(&config), m_database(database), m_messageQueue(messageQueue), m_node(node)
{
    {
        // The block ends before LoadProductInfo, which locks the same mutex; std::mutex can't be
        // locked twice by one thread.
        std::lock_guard<std::mutex> lock(m_productInfoLock);
        for (const PGNName* entry = cPGNMap; entry->pgn != 0; ++entry)
            m_pgnNames[entry->pgn] = entry->name;
        m_sInstance = this;
    }
    // The claims another registry noted are no claims on this one's bus.
    CanAddressClaims::Clear();
    LoadProductInfo();
}

// For source settings, which are changed only on the basis of a value read before; that value goes
// along as expected. The device tables use the three peer functions below. Without a database all
// four do nothing, and only the configuration in memory changes.
void ProductInfo::QueueUpdate(const std::string& section, const std::string& key, const std::string& value,
                              const std::string& expected)
{
    if (m_database != nullptr)
        m_database->QueueUpdateIfUnchanged(section, key, value, expected);
}

void ProductInfo::QueueDeviceUpdate(const std::string& section, const std::string& key, const std::string& value)
{
    if (m_database != nullptr)
        m_database->QueuePeerUpdate(section, key, value);
}

void ProductInfo::QueueSectionDelete(const std::string& section)
{
    if (m_database != nullptr)
        m_database->QueuePeerSectionDelete(section);
}

void ProductInfo::QueueKeyDelete(const std::string& section, const std::string& key)
{
    if (m_database != nullptr)
        m_database->QueuePeerKeyDelete(section, key);
}

// Fills m_productInfo, the live registry, and m_stored, the picture of what the settings hold for
// each address. A section with no address, an address outside 0 to 253 or a NAME of 0 is passed
// over and left as it is. The stored software version goes only into m_stored, so the live record
// has none until the device sends its product information. The listed flag isn't set here either;
// StoreDevice does that.
void ProductInfo::LoadProductInfo()
{
    std::map<std::string, std::map<std::string, std::string>> sections;
    if (m_config == nullptr || !m_config->GetSectionPrefix(cDevicePrefix, sections))
        return;
    std::vector<Notice> notices;
    {
        std::lock_guard<std::mutex> lock(m_productInfoLock);
        for (const auto& section : sections)
        {
            // Keys are matched with string_compare entry by entry, not by the map's own find, so
            // that function decides which spellings count as equal.
            const auto value = [&](const std::string& key, std::string& out) {
                for (const auto& entry : section.second)
                    if (string_compare(entry.first, key))
                    {
                        out = entry.second;
                        return true;
                    }
                return false;
            };
            std::string addressText;
            if (!value(Key::cCanAddress, addressText))
                continue;
            // A name without a leading number after the prefix gives 0 here and is skipped below.
            const unsigned long uniqueId = std::strtoul(section.first.substr(cDevicePrefix.size()).c_str(), nullptr, 10);
            // The address as written back: the whole value in decimal, 0 to 253.
            long long address = 0;
            if (uniqueId == 0 || !read_whole_number(addressText, 0, 253, address))
                continue;
            StoredDevice& stored = m_stored[static_cast<size_t>(address)];
            // The first section in the map's text order keeps the address, so "CanDevices:10" wins
            // over "CanDevices:9" when both name address 35. The loop runs over a local copy,
            // which makes it possible to delete from the configuration meanwhile.
            if (stored.uniqueId != 0)
            {
                // One section per address (a table filled before that rule gets trimmed).
                const std::string name = cDevicePrefix + section.first.substr(cDevicePrefix.size());
                QueueSectionDelete(name);
                m_config->DeleteSection(name);
                continue;
            }
            tProductInformation record;
            record.SourceAddress = static_cast<uint8_t>(address);
            record.UniqueId = uniqueId;
            std::string text;
            if (value(Key::cCanModel, text))
                record.ModelID = CleanDeviceText(text);
            if (value(Key::cCanSN, text))
                record.ModelSerialCode = CleanDeviceText(text);
            stored.uniqueId = uniqueId;
            stored.model = record.ModelID;
            stored.serialCode = record.ModelSerialCode;
            if (value(Key::cCanSWVer, text))
                stored.swCode = CleanDeviceText(text);
            m_productInfo[static_cast<unsigned char>(address)] = record;
            notices.emplace_back(uniqueId, static_cast<unsigned char>(address));
        }
    }
    NotifyAll(notices);
}

// Returns false only for the first message from an address without a record. That call creates the
// record and asks for the address claim, which also starts the interval: if the record dates from
// second 100, nothing more is asked before second 100 + cRequestIntervalSeconds. After that the
// state decides: product information while it is awaited, the claim again once product information
// is there but the NAME is not.
bool ProductInfo::CheckProductInfo(unsigned char address)
{
    // The decision is taken under the lock and carried out after it, so it has to outlive the
    // locked block.
    enum class Ask
    {
        Nothing,
        ProductInfo,
        AddressClaim
    } ask = Ask::Nothing;
    bool known = true;
    {
        std::lock_guard<std::mutex> lock(m_productInfoLock);
        auto found = m_productInfo.find(address);
        if (found == m_productInfo.end())
        {
            tProductInformation record;
            record.LastRequestTime = static_cast<uint64_t>(TimeUtility::CoarseTimestampSeconds());
            m_productInfo[address] = record;
            known = false;
            ask = Ask::AddressClaim;
        }
        else
        {
            // Called for every message: the clock is read only for a device still asked.
            tProductInformation& record = found->second;
            // A finished device leaves here without a look at the clock, as does any known device
            // when there is no node to send through.
            if (record.RequestState == cFinished || m_node == nullptr)
                return true;
            const int64_t now = TimeUtility::CoarseTimestampSeconds();
            if (now - static_cast<int64_t>(record.LastRequestTime) < cRequestIntervalSeconds)
                return true;
            if (record.RequestState == cProductInfoAwaited)
                ask = Ask::ProductInfo;
            else if (record.RequestState == cProductRx)
                ask = Ask::AddressClaim;
            // Set before the request is sent, so further messages from the same device in the
            // meantime find the interval already running.
            record.LastRequestTime = static_cast<uint64_t>(now);
        }
    }
    // Requests go out after the lock is released: the node's send lock comes first.
    if (m_node != nullptr && ask == Ask::ProductInfo)
        m_node->SendProductInfoRequest(address);
    else if (m_node != nullptr && ask == Ask::AddressClaim)
        m_node->SendISOAddressClaimRequest(address);
    return known;
}

// Binds the NAME without announcing it: nothing is stored and no observer is notified, though a
// NAME that had the address before is still reported to N2KHandler as replaced.
void ProductInfo::SetUniqueId(unsigned char address, unsigned long name)
{
    TakeName(address, name, false);
}

// Binds a NAME to an address; 0 means the NAME is unknown. Suppose address 35 belongs to A and B
// claims it with announce set. The claim time is noted, the record takes B's NAME, and any other
// address held by B is dropped. If A is found nowhere else, it is announced with cNoAddress; then
// B is announced at 35. Once the lock is released, N2KHandler learns that B replaced A at 35, and
// only then do the notices go out.
void ProductInfo::TakeName(unsigned char address, unsigned long name, bool announce)
{
    unsigned long departed = 0;
    std::vector<Notice> notices;
    {
        std::lock_guard<std::mutex> lock(m_productInfoLock);
        // Creates the record if the address hasn't been heard before. The reference stays valid
        // through LeaveOtherAddresses, since erasing from a std::map leaves its other elements in
        // place and this address is spared.
        tProductInformation& record = m_productInfo[address];
        if (record.UniqueId != 0 && name != 0 && record.UniqueId != name)
            departed = static_cast<unsigned long>(record.UniqueId);
        // What came from the address before this NAME held it is not this device's: noted
        // before any source is bound to it here.
        if (name != 0 && record.UniqueId != name)
            CanAddressClaims::NoteClaim(address, TimeUtility::CurrentTimestampMilliseconds());
        // Product information that came before the claim waited for the NAME to be stored.
        const bool productInfoWaiting = record.RequestState == cProductRx;
        record.SourceAddress = address;
        SetName(record, name);
        m_changed = true;
        if (name != 0)
            LeaveOtherAddresses(name, address);
        if (name != 0 && announce)
        {
            // The NAME that had the address has none now: the sources that follow it take
            // nothing from here (nor from anywhere) until it claims an address again.
            unsigned char elsewhere = 0;
            // Searched after the record was overwritten, so a match can only be another address to
            // which the departed device has moved.
            if (departed != 0 && !FindUniqueId(departed, nullptr, elsewhere))
                notices.emplace_back(departed, CanListener::cNoAddress);
            if (productInfoWaiting)
                StoreDevice(address, record);
            // The NAME is what binds a configured source: the claim announces the device
            // whether its product information came before, comes later or never comes.
            notices.emplace_back(name, address);
        }
    }
    // The source lists are told once the registry lock is released: their lock comes first.
    if (departed != 0)
        N2KHandler::DeviceReplaced(address, departed, name);
    NotifyAll(notices);
}

// Keeps a NAME at one address at most by erasing the whole record of any other address that has
// it. The caller holds the lock and passes a NAME other than 0; with 0, the records of all devices
// still waiting for their NAME would go.
void ProductInfo::LeaveOtherAddresses(uint64_t name, unsigned char address)
{
    for (auto it = m_productInfo.begin(); it != m_productInfo.end();)
    {
        if (it->first != address && it->second.UniqueId == name)
            it = m_productInfo.erase(it);
        else
            ++it;
    }
}

// Splits the NAME into its bit fields. 0xC078820022E00001 gives manufacturer code 279 (bits 21 to
// 31), device instance 0 (32 to 39), function 130 (40 to 47), class 60 (49 to 55) and system
// instance 0 (56 to 59). Bit 48 and the bits from 60 up are kept only in UniqueId. The shifts need
// an unsigned long of 64 bits.
void ProductInfo::SetName(tProductInformation& record, unsigned long name)
{
    record.UniqueId = name;
    record.ManufacturerCode = static_cast<uint16_t>((name >> 21) & 0x7FF);
    record.DeviceInstance = static_cast<uint8_t>((name >> 32) & 0xFF);
    record.DeviceFunction = static_cast<uint8_t>((name >> 40) & 0xFF);
    record.DeviceClass = static_cast<uint8_t>((name >> 49) & 0x7F);
    record.SystemInstance = static_cast<uint8_t>((name >> 56) & 0x0F);
    // Product information was already there, so the NAME completes the record and CheckProductInfo
    // stops asking.
    if (record.RequestState == cProductRx)
        record.RequestState = cFinished;
}

void ProductInfo::SetUniqueId(const N2KMsg& msg)
{
    // The NAME takes eight bytes; a shorter claim is ignored.
    if (msg.DataLen <= 7)
        return;
    int index = 0;
    TakeName(msg.Source, static_cast<unsigned long>(msg.GetUInt64(index, 0)), true);
}

// Builds a fresh record from the message and puts it in place of the old one. The fields have to
// be read in the order they are sent, because index carries the position from one read to the
// next: two 2-byte numbers, then four 32-byte texts, 132 bytes in all.
void ProductInfo::HandleProductInfo(const N2KMsg& msg)
{
    const unsigned char address = msg.Source;
    tProductInformation fresh;
    int index = 0;
    fresh.N2kVersion = static_cast<uint16_t>(msg.Get2ByteInt(index, 0x7FFF));
    fresh.ProductCode = static_cast<uint16_t>(msg.Get2ByteInt(index, 0x7FFF));
    fresh.ModelID = DeviceText(msg, index);
    fresh.SwCode = DeviceText(msg, index);
    fresh.ModelVersion = DeviceText(msg, index);
    fresh.ModelSerialCode = DeviceText(msg, index);
    fresh.SourceAddress = address;
    if (EventLogger::DebugLineDue(cDeviceHeardLogId))
        EventLogger::Debug("Rx Can device %s", fresh.ModelID.c_str());

    std::vector<Notice> notices;
    {
        std::lock_guard<std::mutex> lock(m_productInfoLock);
        tProductInformation& current = m_productInfo[address];
        // The message doesn't contain the NAME, so the NAME and the fields split from it are
        // carried over; otherwise replacing the record would lose them.
        if (current.UniqueId != 0)
        {
            fresh.UniqueId = current.UniqueId;
            fresh.ManufacturerCode = current.ManufacturerCode;
            fresh.DeviceInstance = current.DeviceInstance;
            fresh.DeviceFunction = current.DeviceFunction;
            fresh.DeviceClass = current.DeviceClass;
            fresh.SystemInstance = current.SystemInstance;
            fresh.RequestState = cFinished;
            if (EventLogger::DebugLineDue(cRequestFinishedLogId))
                EventLogger::Debug("Setting Request to Finished for %d", static_cast<int>(address));
        }
        else
        {
            fresh.RequestState = cProductRx;
            if (EventLogger::DebugLineDue(cProductRxLogId))
                EventLogger::Debug("Setting Request to Product_Rx for %d", static_cast<int>(address));
        }
        if (fresh.UniqueId != 0)
            LeaveOtherAddresses(fresh.UniqueId, address);
        m_productInfo[address] = fresh;
        m_changed = true;
        // Without a NAME there is no section to store under. The record waits as cProductRx, and
        // TakeName stores it when the claim arrives.
        if (fresh.UniqueId == 0)
            return;

        StoreDevice(address, fresh);
        notices.emplace_back(static_cast<unsigned long>(fresh.UniqueId), address);
        if (EventLogger::DebugLineDue(cDeviceAddedLogId))
            EventLogger::Debug("CanBus: Adding product info for %s address %d", fresh.ModelID.c_str(),
                               static_cast<int>(address));
    }
    // Observers hear of the device once the registry lock is released.
    NotifyAll(notices);
}

// Brings the settings in line with a complete record. The caller holds the lock, and the record's
// NAME is not 0. m_stored tells what was written last, so a device that repeats the same product
// information causes no new writes.
void ProductInfo::StoreDevice(unsigned char address, const tProductInformation& record)
{
    StoredDevice& stored = m_stored[address];
    const std::string idText = std::to_string(record.UniqueId);
    if (stored.uniqueId == record.UniqueId && stored.listed && stored.swCode == record.SwCode &&
        stored.serialCode == record.ModelSerialCode && stored.model == record.ModelID)
    {
        // Sources are still looked at, since a setting may have been given this model name after
        // the device was stored.
        MigrateSources(record.ModelID, idText);
        return;
    }
    // Settles what the move means for other addresses before anything is deleted. If device 1234
    // goes from address 20 to 35, slot 20 is emptied and its section is later rewritten with 35.
    for (size_t other = 0; other < m_stored.size(); ++other)
    {
        if (other == address)
            continue;
        // A device that moved here has its section rewritten with this address.
        if (m_stored[other].uniqueId == record.UniqueId)
            m_stored[other] = StoredDevice();
        // The NAME that was here has moved on: its section stays.
        if (stored.uniqueId != 0 && m_stored[other].uniqueId == stored.uniqueId)
            stored.uniqueId = 0;
    }
    // The device stored here was replaced and is known at no other address: its list entry and its
    // section go, so that the next load doesn't find two sections for one address.
    if (stored.uniqueId != 0 && stored.uniqueId != record.UniqueId)
    {
        const std::string departed = std::to_string(stored.uniqueId);
        QueueKeyDelete(Section::cCanDevices, departed);
        QueueSectionDelete(cDevicePrefix + departed);
        if (m_config != nullptr)
            m_config->DeleteSection(cDevicePrefix + departed);
        if (EventLogger::DebugLineDue(cDeviceReplacedLogId))
            EventLogger::Debug("CanBus: device %s at address %d replaced", departed.c_str(),
                               static_cast<int>(address));
    }
    stored.uniqueId = record.UniqueId;
    stored.swCode = record.SwCode;
    stored.serialCode = record.ModelSerialCode;
    stored.model = record.ModelID;
    stored.listed = true;

    // The device list holds the time of this write as the value for the NAME.
    QueueDeviceUpdate(Section::cCanDevices, idText, TimeUtility::GetTimeDateString());
    MigrateSources(record.ModelID, idText);
    const std::string section = cDevicePrefix + idText;
    QueueDeviceUpdate(section, Key::cCanSWVer, record.SwCode);
    QueueDeviceUpdate(section, Key::cCanAddress, std::to_string(address));
    QueueDeviceUpdate(section, Key::cCanSN, record.ModelSerialCode);
    QueueDeviceUpdate(section, Key::cCanModel, record.ModelID);
}

// Rewrites source settings that name a device by its model so that they name it by its NAME. With
// model "Model A" and NAME 1234, a receive key set to "Model A" becomes "1234", and an Environment
// entry "canbus:Model A" becomes "canbus:1234". A rewritten value no longer matches the model, so
// a repeated call normally finds nothing to do.
void ProductInfo::MigrateSources(const std::string& model, const std::string& idText)
{
    if (m_config == nullptr || model.empty())
        return;
    for (const std::string& key : m_config->GetKeys(Section::cCanBusReceive))
    {
        if (N2KHandler::GetSourceTypeFromString(key) == eSourceNone ||
            !string_compare(m_config->GetStringValue(Section::cCanBusReceive, key), model))
            continue;
        // Queued before InsertValue: the expected value is read from the configuration and would
        // otherwise already be the new one.
        QueueUpdate(Section::cCanBusReceive, key, idText, m_config->GetStringValue(Section::cCanBusReceive, key));
        m_config->InsertValue(Section::cCanBusReceive, key, idText);
        // Goes through the sections of every receive key, not only those of the key just changed.
        for (const auto& entry : BackwardCompatibilityUtils::canbusReceiveKeyToSourceSectionName)
            for (const std::string& section : entry.second)
            {
                if (!m_config->HasSection(section))
                    continue;
                // This section has no single source and id: each key holds both in one text, split
                // at the first colon. Entries without a colon or with another source type stay as
                // they are.
                if (string_compare(section, "Environment"))
                {
                    for (const std::string& envKey : m_config->GetKeys(section))
                    {
                        const std::string text = m_config->GetStringValue(section, envKey);
                        const size_t colon = text.find(':');
                        if (colon == std::string::npos || !string_compare(text.substr(0, colon), "canbus") ||
                            !string_compare(text.substr(colon + 1), model))
                            continue;
                        const std::string value = "canbus:" + idText;
                        QueueUpdate(section, envKey, value, text);
                        m_config->InsertValue(section, envKey, value);
                    }
                    continue;
                }
                if (string_compare(m_config->GetStringValue(section, "source"), "canbus") &&
                    string_compare(m_config->GetStringValue(section, Key::cCanUniqueId), model))
                {
                    QueueUpdate(section, Key::cCanUniqueId, idText,
                                m_config->GetStringValue(section, Key::cCanUniqueId));
                    m_config->InsertValue(section, Key::cCanUniqueId, idText);
                }
            }
        // Sent once for each receive key that was rewritten, after its sections have been updated
        // too.
        if (m_messageQueue != nullptr)
            m_messageQueue->PublishData(DataItem(0x9763, eConfigCanBus, nullptr));
    }
}

// Hands out a copy only if TakeName or HandleProductInfo changed something since the last
// successful call. That call clears the flag, so this serves a single reader; a second one would
// miss changes. On false, out is left untouched.
bool ProductInfo::GetProductInfo(std::map<unsigned char, tProductInformation>& out)
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    if (!m_changed)
        return false;
    out = m_productInfo;
    m_changed = false;
    return true;
}

// Copies the records and PGN names under the lock and builds the rows from the copies. Devices
// whose model isn't known yet get no row.
std::map<unsigned char, std::string> ProductInfo::GetProductInfoHTML()
{
    std::vector<tProductInformation> records;
    std::map<uint32_t, std::string> pgnNames;
    {
        std::lock_guard<std::mutex> lock(m_productInfoLock);
        if (m_sInstance == nullptr)
            return {};
        for (const auto& entry : m_sInstance->m_productInfo)
            if (!entry.second.ModelID.empty())
                records.push_back(entry.second);
        pgnNames = m_sInstance->m_pgnNames;
    }
    const uint32_t now = static_cast<uint32_t>(TimeUtility::CurrentTimestampSinceMidnightMilliseconds());
    // The receive side is asked without the registry lock held: its lock comes first.
    std::map<unsigned char, std::string> rows;
    for (const tProductInformation& record : records)
    {
        DeviceActivity activity;
        activity.lastUpdate = N2KHandler::GetLastUpdateTime(record.SourceAddress);
        const std::set<eSourceType> types = N2KHandler::GetSourceTypes(record.SourceAddress);
        activity.types.assign(types.begin(), types.end());
        activity.pgns = N2KHandler::GetPGNSourceList(record.SourceAddress);
        rows[record.SourceAddress] = DeviceTableRow(record, activity, now, pgnNames);
    }
    return rows;
}

// Builds the inside of one table row: the first cell isn't opened and the last isn't closed, which
// is left to whoever puts the row into the table. It works only on its arguments, without registry
// or lock.
std::string ProductInfo::DeviceTableRow(const tProductInformation& record, const DeviceActivity& activity,
                                        uint32_t now, const std::map<uint32_t, std::string>& pgnNames)
{
    const int64_t day = TimeUtility::cMillisecondsPerDay;
    // Both times count from midnight, so the difference is brought back into one day. With now at
    // 1000 and the last update at 86399000, just before midnight, it is -86398000; adding a day of
    // 86400000 gives 2000 ms of silence.
    const int64_t silence = ((static_cast<int64_t>(now) - activity.lastUpdate) % day + day) % day;
    // More than 60 seconds of silence colours the cells after the first red. A last update of 0
    // means there is none, and then nothing is coloured.
    const std::string separator =
        activity.lastUpdate != 0 && silence > 60000 ? "</td><td bgcolor=\"red\">" : "</td><td>";
    const auto orNa = [](const std::string& text) { return text.empty() ? std::string("n/a") : html_escape(text); };

    std::string row = html_escape(record.ModelID) + separator;
    std::vector<eSourceType> types = activity.types;
    std::sort(types.begin(), types.end());
    // Types above eSourceNone are left out, which bounds the index into the name table.
    for (eSourceType type : types)
        if (type <= eSourceNone)
            row += std::string(N2KSources::SourceTypeStr[type].name) + "<BR>";
    row += separator;
    for (const auto& pgn : activity.pgns)
    {
        auto name = pgnNames.find(pgn.first);
        row += pgn.second ? "" : "<i>";
        row += "PGN" + std::to_string(pgn.first) + " (" +
               (name != pgnNames.end() ? name->second : std::string("Unknown PGN")) + ")";
        row += pgn.second ? "" : "*</i>";
        row += "<BR>";
    }
    row += separator + (record.UniqueId != 0 ? std::to_string(record.UniqueId) : std::string("n/a"));
    row += separator + orNa(record.ModelSerialCode);
    row += separator + orNa(record.SwCode);
    row += separator + (record.SourceAddress != 0 ? std::to_string(record.SourceAddress) : std::string("n/a"));
    row += separator + (activity.lastUpdate != 0 ? TimeUtility::GetTimeString_ms(static_cast<long>(activity.lastUpdate))
                                                 : std::string("n/a"));
    return row;
}

// Starts an empty registry: no stored devices are loaded and no PGN names are filled in. It still
// becomes the instance the static lookups use.
ProductInfo::ProductInfo()
{
    {
        std::lock_guard<std::mutex> lock(m_productInfoLock);
        m_sInstance = this;
    }
    CanAddressClaims::Clear();
}

ProductInfo::~ProductInfo()
{
    // The static lookups hold this lock for as long as they use the instance, so none is still
    // inside it when the members are destroyed.
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    if (m_sInstance == this)
        m_sInstance = nullptr;
}

// Puts a record in place directly: nothing is stored, nobody is notified, and GetProductInfo
// doesn't count it as a change.
void ProductInfo::SetDeviceRecord(unsigned char address, const tProductInformation& record)
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    m_productInfo[address] = record;
}

void ProductInfo::RemoveDeviceRecord(unsigned char address)
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    m_productInfo.erase(address);
}

// The caller holds the lock. Records are searched by ascending address and the first match wins; a
// null serialCode accepts any serial code. Without a match, address keeps its value.
bool ProductInfo::FindUniqueId(unsigned long uniqueId, const std::string* serialCode, unsigned char& address) const
{
    // 0 is "NAME not yet known", never a device's id.
    if (uniqueId == 0)
        return false;
    for (const auto& entry : m_productInfo)
    {
        if (entry.second.UniqueId != uniqueId)
            continue;
        if (serialCode != nullptr && !string_compare(entry.second.ModelSerialCode, *serialCode))
            continue;
        address = entry.first;
        return true;
    }
    return false;
}

// Returns 0 when the NAME isn't found, which is also what a device at address 0 gives; the
// overloads that return bool tell the two apart.
unsigned char ProductInfo::GetAddressFromUniqueId(unsigned long uniqueId)
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    unsigned char address = 0;
    if (m_sInstance != nullptr)
        m_sInstance->FindUniqueId(uniqueId, nullptr, address);
    return address;
}

unsigned char ProductInfo::GetAddressFromUniqueId(unsigned long uniqueId, const std::string& serialCode)
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    unsigned char address = 0;
    if (m_sInstance != nullptr)
        m_sInstance->FindUniqueId(uniqueId, &serialCode, address);
    return address;
}

bool ProductInfo::GetAddressFromUniqueId(unsigned long uniqueId, const std::string& serialCode, unsigned char& address)
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    // Cleared first, so a failed search leaves 0 here, whereas the overload without a serial code
    // leaves the caller's value alone.
    address = 0;
    return m_sInstance != nullptr && m_sInstance->FindUniqueId(uniqueId, &serialCode, address);
}

bool ProductInfo::GetAddressFromUniqueId(unsigned long uniqueId, unsigned char& address)
{
    if (uniqueId == 0)
        return false;
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    unsigned char found = 0;
    if (m_sInstance == nullptr || !m_sInstance->FindUniqueId(uniqueId, nullptr, found))
        return false;
    address = found;
    return true;
}

// The address as an int, so that -1 for "not found" can't be confused with any address from 0 to
// 255.
int ProductInfo::GetSenderInstanceOfDevice(unsigned long uniqueId)
{
    if (uniqueId == 0)
        return -1;
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    unsigned char address = 0;
    if (m_sInstance == nullptr || !m_sInstance->FindUniqueId(uniqueId, nullptr, address))
        return -1;
    return address;
}

// Finds a device by the lower 32 bits of its NAME, where the identity number and manufacturer code
// are: 0x22E00001 finds 0xC078820022E00001. If two devices share these bits, the one at the lower
// address is returned.
bool ProductInfo::GetDeviceFromLowBits(uint32_t lowBits, unsigned long& uniqueId, unsigned char& address)
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    if (m_sInstance == nullptr)
        return false;
    for (const auto& entry : m_sInstance->m_productInfo)
    {
        // 0 is "NAME not yet known", never a device's id.
        if (entry.second.UniqueId == 0 || static_cast<uint32_t>(entry.second.UniqueId) != lowBits)
            continue;
        uniqueId = static_cast<unsigned long>(entry.second.UniqueId);
        address = entry.first;
        return true;
    }
    return false;
}

// The pointer leads into the registry itself. The caller must hold the lock and copy what it needs
// before releasing it, since a later message can overwrite or erase the record.
const tProductInformation* ProductInfo::RecordAt(unsigned char address)
{
    if (m_sInstance == nullptr)
        return nullptr;
    auto record = m_sInstance->m_productInfo.find(address);
    return record == m_sInstance->m_productInfo.end() ? nullptr : &record->second;
}

// False both for an unknown address and for a device whose NAME is still awaited; in the second
// case uniqueId is set to 0.
bool ProductInfo::GetUniqueIdFromAddress(unsigned char address, unsigned long& uniqueId)
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    const tProductInformation* record = RecordAt(address);
    if (record == nullptr)
        return false;
    uniqueId = record->UniqueId;
    return uniqueId != 0;
}

bool ProductInfo::GetDeviceNameFromAddress(unsigned char address, std::string& name)
{
    std::lock_guard<std::mutex> lock(m_productInfoLock);
    const tProductInformation* record = RecordAt(address);
    if (record == nullptr)
        return false;
    name = record->ModelID;
    // An empty model means the product information hasn't supplied a name yet, and this counts as
    // not found.
    return !name.empty();
}
