#pragma once

#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueue.h"
#include "link/IHandler.h"
#include "n2k/N2KSources.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class BAndGCompassCalibration;
class ConfigManager;
class DatabaseAccess;
class ManOverboard;
class MulticastSenderInterface;
class N2KMsg;
class N2kLogger;
class NMEA2000_OZProcessor;

// The receive side of the NMEA 2000 interface. It builds and opens the node (address 15,
// mode 4), feeds it the CAN frames the main interface board forwards on link 'C', and
// dispatches every complete message by PGN to its handler, which publishes the values as
// sender 13 with the device's source address as instance (sender pair 0x0D00 | address)
// or hands them to their component (position, course, depth, compass swing, lighting).
// A field its sender marks unknown (the codec reads every marker so) is neither published
// nor applied; every value is checked against the range of its quantity (NmeaRange, as
// an NMEA 2000 value) and one outside is dropped with the range's rate-limited line.
//
// It also tracks, per source type, the devices (by unique id) supplying it, writes each
// list to the configuration section "CanSource" when it changes and drops devices silent
// for more than a minute; per address it keeps the source types, the PGNs seen (with
// whether a handler used them) and the time last heard, for the device table.
//
// Frames are taken and dispatched in bus deliveries (on the bus thread, or on the board-link
// reader's thread when it delivers its own batch); the source check runs on the
// maintenance thread and the lookups on the web request thread. One mutex guards the
// tracking tables; it is taken before the device registry's lock, never after.
class N2KHandler : private IDataItemObserver, public IHandler
{
public:
    // Most PGNs kept per address for the device table; a device sending more distinct
    // PGNs has the further ones left out of the table.
    static constexpr size_t cMaxPGNsPerAddress = 128;
    // An address silent for longer than this is dropped from the source lists.
    static constexpr uint32_t cSilenceMs = 60000;

    // Rate-limit ids of the event-log lines that what the bus carries can cause.
    // 0xB400 was the line of positions off the earth, now the range table's.
    static constexpr int cCanErrorLogId = 0xB401;
    static constexpr int cReceiveExceptionLogId = 0xB402;
    static constexpr int cNewPgnLogId = 0xB403;
    static constexpr int cIgnoredGnssLogId = 0xB404;
    static constexpr int cMobClearedLogId = 0xB405;
    static constexpr int cTimeOfDayLogId = 0xB406;

    N2KHandler(BAndGCompassCalibration* compassCalibration, ConfigManager& config, DatabaseAccess* database,
               ManOverboard* manOverboard, MessageQueue<DataItem>* messageQueue, N2kLogger& logger);
    // With a sender of the caller's choosing for the node's frames (tests, benchmarks).
    N2KHandler(BAndGCompassCalibration* compassCalibration, ConfigManager& config, DatabaseAccess* database,
               ManOverboard* manOverboard, MessageQueue<DataItem>* messageQueue, N2kLogger& logger,
               std::unique_ptr<MulticastSenderInterface> sender);
    ~N2KHandler() override;
    N2KHandler(const N2KHandler&) = delete;
    N2KHandler& operator=(const N2KHandler&) = delete;

    // Link 'C' frames (sender 13) and the main interface board's CAN error counter.
    void Update(const DataItem& item) override;
    // Stops taking frames and closes the node; the source check does nothing from then on.
    void Close() override;

    NMEA2000_OZProcessor* GetNode() const { return m_node.get(); }

    // The node's message handler: dispatches one complete message by its PGN.
    static void HandleNMEA2000Msg(const N2KMsg& msg);

    // Source tracking: a handler accepted a message of this type.
    static void UpdateSourceType(eSourceType type, const N2KMsg& msg);
    // Drops the devices silent for more than a minute (maintenance loop, once a second).
    static void CheckCanSources();
    // Another device (NAME) took the address: in the source lists it replaces the one
    // that was there. Called by the device registry without its lock held.
    static void DeviceReplaced(unsigned char address, unsigned long departed, unsigned long uniqueId);
    // The time (ms since midnight) the address was last accepted; 0 when never.
    static uint32_t GetLastUpdateTime(unsigned char address);
    // Every PGN heard from the address with whether a handler used it.
    static std::map<uint32_t, bool> GetPGNSourceList(unsigned char address);
    // Every source type accepted from the address.
    static std::set<eSourceType> GetSourceTypes(unsigned char address);
    // The name of a source type; "Unknown" without a handler or for a type without a name.
    static std::string GetSourceString(eSourceType type);
    // The source type of a name (case-blind), eSourceNone when it names none.
    static eSourceType GetSourceTypeFromString(const std::string& name);
    // The unique number of this processor's NAME from its serial number: 1234 for 10
    // characters or fewer, else made of characters 5 to 10.
    static uint32_t UniqueNumberFromSerialNumber(const std::string& serialNumber);

    // The message handlers, one per PGN of the dispatch table.
    static void ISOAddressClaim(const N2KMsg& msg, DataItem& item);
    static void ProprietaryLighting(const N2KMsg& msg, DataItem& item);
    static void PGN65293(const N2KMsg& msg, DataItem& item);
    static void SystemTime(const N2KMsg& msg, DataItem& item);
    static void Rudder(const N2KMsg& msg, DataItem& item);
    static void Heading(const N2KMsg& msg, DataItem& item);
    static void RateOfTurn(const N2KMsg& msg, DataItem& item);
    static void HeelTrim(const N2KMsg& msg, DataItem& item);
    static void FluidLevel(const N2KMsg& msg, DataItem& item);
    static void SpeedThroughWater(const N2KMsg& msg, DataItem& item);
    static void WaterDepth(const N2KMsg& msg, DataItem& item);
    static void Position(const N2KMsg& msg, DataItem& item);
    static void GPSData(const N2KMsg& msg, DataItem& item);
    static void GNSSPosition(const N2KMsg& msg, DataItem& item);
    static void CrossTrackError(const N2KMsg& msg, DataItem& item);
    static void NavigationData(const N2KMsg& msg, DataItem& item);
    static void WindData(const N2KMsg& msg, DataItem& item);
    static void WaterTemp130310(const N2KMsg& msg, DataItem& item);
    static void WaterTemp130311(const N2KMsg& msg, DataItem& item);
    static void Temperature(const N2KMsg& msg, DataItem& item);
    static void ActualPressure(const N2KMsg& msg, DataItem& item);
    static void PGN130845(const N2KMsg& msg, DataItem& item);
    static void PGN130850(const N2KMsg& msg, DataItem& item);
    static void PGN130851(const N2KMsg& msg, DataItem& item);

    // The update counter published with field 0x2801 after every list change.
    static std::atomic<uint32_t> configUpdateId;

private:
    struct HandlerRow
    {
        uint64_t pgn;
        void (*handler)(const N2KMsg&, DataItem&);
    };
    static const HandlerRow NMEA2000Handlers[];
    // The same rows placed by PGN (open addressing), so that a message finds its row in
    // one cache line; FindHandler gives null for a PGN without a handler.
    static const std::array<HandlerRow, 64> s_dispatch;
    static const HandlerRow* FindHandler(uint32_t pgn);

    void Dispatch(const N2KMsg& msg);
    void _updateSourceType(eSourceType type, const N2KMsg& msg);
    // Rewrites the type's "CanSource" entry and publishes the counter; m_mutex held.
    void UpdateCanSources(eSourceType type);
    void _checkCanSources();
    void _deviceReplaced(unsigned char address, unsigned long departed, unsigned long uniqueId);
    void PushFrames(const DataItem& item);
    // A copy of the address's entry of a tracking table; empty without a handler or entry.
    template <typename Table>
    static typename Table::mapped_type ReadEntry(Table N2KHandler::*table, unsigned char address);

    // The handler of the process. Dispatch reaches it in a bus delivery, inside its own
    // delivery; the lookups of other threads hold m_instanceMutex while they use it.
    static std::atomic<N2KHandler*> m_sInstance;
    static std::mutex m_instanceMutex;

    BAndGCompassCalibration* m_compassCalibration;
    ConfigManager& m_config;
    DatabaseAccess* m_database;
    ManOverboard* m_manOverboard;
    std::unique_ptr<NMEA2000_OZProcessor> m_node;
    std::atomic<bool> m_closed{false};
    // Used in deliveries only (never two at once): when the frames being parsed
    // arrived (0 before any), and the item that each message's values fill.
    int64_t m_frameTime = 0;
    DataItem m_decoded;

    // Whether (address, PGN) is one of the pairs already marked as handled in
    // m_addressPGNs: a few entries picked by the pair, so most messages skip the tables.
    // m_mutex held.
    bool PgnMarked(uint8_t address, uint32_t pgn) const;
    void NotePgnMarked(uint8_t address, uint32_t pgn);

    std::mutex m_mutex;
    // (type << 8) | address of every pair in a list, with the unique id entered for it,
    // and the same keys as bits (read for every message).
    std::map<uint16_t, uint64_t> m_sourceKeys;
    std::bitset<65536> m_sourceKeyListed;
    std::map<eSourceType, std::list<uint64_t>> m_sourceUniqueIds;
    std::map<uint8_t, std::set<eSourceType>> m_addressSourceTypes;
    // The keys already entered in m_addressSourceTypes (which never forgets one).
    std::bitset<65536> m_sourceTypeNoted;
    std::map<uint8_t, std::map<uint32_t, bool>> m_addressPGNs;
    // Pairs known to be marked in m_addressPGNs: ((PGN << 8) | address) + 1, 0 when empty.
    std::array<uint32_t, 256> m_markedPgns{};
    // The time of the day (ms) of each address's last handled message; 0 before any.
    std::array<uint32_t, 256> m_lastUpdateTime{};
};
