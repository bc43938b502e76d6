#pragma once

#include "n2k/N2KSources.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class ConfigManager;
class DatabaseAccess;
class DataItem;
class N2KMsg;
class NMEA2000;
template <typename T>
class MessageQueue;

// One device heard on the NMEA 2000 bus: its product information and its NAME.
struct tProductInformation
{
    uint16_t N2kVersion = 0;
    uint16_t ProductCode = 0;
    std::string ModelID;
    std::string SwCode;
    std::string ModelVersion;
    std::string ModelSerialCode;
    uint8_t CertificationLevel = 0;
    uint8_t LoadEquivalency = 0;
    // The address the record belongs to.
    uint8_t SourceAddress = 0;
    // The device's 64-bit NAME; 0 until its address claim has arrived.
    uint64_t UniqueId = 0;
    uint32_t RequestState = 0;
    uint64_t LastRequestTime = 0;
    uint16_t ManufacturerCode = 0;
    uint8_t DeviceInstance = 0;
    uint8_t DeviceFunction = 0;
    uint8_t DeviceClass = 0;
    uint8_t SystemInstance = 0;
};

// Registry of the devices heard on the NMEA 2000 bus, keyed by source address, and the
// lookups between address, unique id (NAME) and model that any thread may call. While
// no registry exists every lookup gives its not-found result.
//
// A lookup by unique id tells "no such device" apart from a device at address 0:
// components that bind a configured device to its address must never take the data of
// whatever device happens to sit at address 0 for the one they were configured with.
class ProductInfo
{
public:
    // RequestState values.
    static constexpr uint32_t cProductInfoAwaited = 0;
    static constexpr uint32_t cProductRx = 2;
    static constexpr uint32_t cFinished = 3;
    // A silent address is asked again at most this often.
    static constexpr int64_t cRequestIntervalSeconds = 11;

    // Rate-limit ids of the debug lines that other nodes' messages cause.
    static constexpr int cDeviceHeardLogId = 0xB420;
    static constexpr int cRequestFinishedLogId = 0xB421;
    static constexpr int cProductRxLogId = 0xB422;
    static constexpr int cDeviceAddedLogId = 0xB423;
    static constexpr int cDeviceReplacedLogId = 0xB424;

    // The registry of the node, which requests missing data through it; loads the
    // devices of earlier runs from the configuration. Becomes the instance.
    ProductInfo(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue,
                NMEA2000* node);
    virtual ~ProductInfo();

    // For every complete received message: true when the address was known already.
    // Asks a new or incomplete address for its address claim or product information,
    // at most once every 11 s.
    bool CheckProductInfo(unsigned char address);
    // Records the NAME of the device at the address: our own device's once its claim is
    // settled (the node calls it from its sends, under any caller's lock: it tells no
    // observer). The same NAME at another address is a device that moved: that record goes.
    void SetUniqueId(unsigned char address, unsigned long name);
    // A received address claim: its source and its 8-byte NAME, recorded as above, and the
    // device announced to the observers as product information does (product information
    // that came before the NAME is stored then), whichever of the two comes first and
    // whether product information ever comes. A NAME that had the address before and has
    // no other is announced first as having none (CanListener::cNoAddress).
    void SetUniqueId(const N2KMsg& msg);
    // A received product information: stored, and once the NAME is known written to
    // the configuration (when what is stored changed) and announced to the observers.
    // The configuration holds one "CanDevices:<NAME>" section per address: the section
    // of the NAME that was at the address before goes.
    void HandleProductInfo(const N2KMsg& msg);
    // A copy of the table when it changed since the last copy.
    bool GetProductInfo(std::map<unsigned char, tProductInformation>& out);
    // The rows of the web page's device table by address (outside texts HTML-escaped).
    static std::map<unsigned char, std::string> GetProductInfoHTML();

    // What the receive side knows of an address: when it was last heard (ms of the day,
    // 0: not since the start), the source types it serves and its PGNs (true when
    // processed).
    struct DeviceActivity
    {
        uint32_t lastUpdate = 0;
        std::vector<eSourceType> types;
        std::map<uint32_t, bool> pgns;
    };
    // One device-table row; the separators turn red once the device has been silent
    // for more than 60 s.
    static std::string DeviceTableRow(const tProductInformation& record, const DeviceActivity& activity,
                                      uint32_t now, const std::map<uint32_t, std::string>& pgnNames);

    ProductInfo(const ProductInfo&) = delete;
    ProductInfo& operator=(const ProductInfo&) = delete;

    // The address of the first device, in address order, with that unique id; 0 when
    // none (or no registry), which a device at address 0 gives as well.
    static unsigned char GetAddressFromUniqueId(unsigned long uniqueId);
    // As above, and the device's serial code must also match (case-blind).
    static unsigned char GetAddressFromUniqueId(unsigned long uniqueId, const std::string& serialCode);
    // As above; true when a device matched, its address in address (0 when none matched).
    static bool GetAddressFromUniqueId(unsigned long uniqueId, const std::string& serialCode,
                                       unsigned char& address);
    // True, with the address of the first device carrying the unique id, when one does.
    // False, with address untouched, when the id is 0, no device carries it or there is
    // no registry.
    static bool GetAddressFromUniqueId(unsigned long uniqueId, unsigned char& address);
    // The address of the first device carrying the unique id; -1 when the id is 0, no
    // device carries it or there is no registry.
    static int GetSenderInstanceOfDevice(unsigned long uniqueId);
    // The first device, in address order, whose unique id has these low 32 bits: true, with
    // its id and address, when one does; false, with both untouched, when none does or there
    // is no registry.
    static bool GetDeviceFromLowBits(uint32_t lowBits, unsigned long& uniqueId, unsigned char& address);
    // The unique id of the device at the address; true when the address has a record
    // whose id is known (not 0). False, with uniqueId unchanged, when it has no record.
    static bool GetUniqueIdFromAddress(unsigned char address, unsigned long& uniqueId);
    // The model of the device at the address; true when the address has a record whose
    // model is known (not empty). False, with name unchanged, when it has no record.
    static bool GetDeviceNameFromAddress(unsigned char address, std::string& name);

protected:
    // The one registry of the process: it becomes the instance the lookups read.
    ProductInfo();

    // The table seam: places (or replaces) the record of an address, and removes one.
    // Both take the lock. The registry fills the table from the bus; tests place devices.
    void SetDeviceRecord(unsigned char address, const tProductInformation& record);
    void RemoveDeviceRecord(unsigned char address);

    // The device table, ordered by address; guarded by m_productInfoLock.
    std::map<unsigned char, tProductInformation> m_productInfo;

    static ProductInfo* m_sInstance;
    static std::mutex m_productInfoLock;

private:
    void LoadProductInfo();
    // Configured sources that name the device by its model now name its unique id (in the
    // table only where the row still holds the model: never over a source set since).
    void MigrateSources(const std::string& model, const std::string& idText);
    // Queues the value where the row still holds expected, its text as configured.
    void QueueUpdate(const std::string& section, const std::string& key, const std::string& value,
                     const std::string& expected);

    // What the configuration holds for the device at an address: the NAME of its
    // "CanDevices:<NAME>" section (0: none) and the texts written there, and whether
    // the "CanDevices" list names it in this run. Guarded by m_productInfoLock.
    struct StoredDevice
    {
        uint64_t uniqueId = 0;
        std::string swCode;
        std::string serialCode;
        std::string model;
        bool listed = false;
    };
    std::array<StoredDevice, 256> m_stored;
    // Writes the record's rows unless they are stored already; removes the section of
    // the NAME the address had before. The caller holds the lock.
    void StoreDevice(unsigned char address, const tProductInformation& record);
    // The device rows, queued as what a peer announces (DatabaseAccess::QueuePeerUpdate):
    // however many devices come and go, they leave room in the queue for the settings.
    void QueueDeviceUpdate(const std::string& section, const std::string& key, const std::string& value);
    void QueueSectionDelete(const std::string& section);
    // The NAME of the device at the address; announced (a peer's claim) or not (our own).
    void TakeName(unsigned char address, unsigned long name, bool announce);
    // A device that moved leaves every other address it had; the caller holds the lock.
    void LeaveOtherAddresses(uint64_t name, unsigned char address);
    // Sets the NAME and what it tells of the device; the caller holds the lock.
    static void SetName(tProductInformation& record, unsigned long name);
    void QueueKeyDelete(const std::string& section, const std::string& key);

    ConfigManager* m_config = nullptr;
    DatabaseAccess* m_database = nullptr;
    MessageQueue<DataItem>* m_messageQueue = nullptr;
    NMEA2000* m_node = nullptr;
    bool m_changed = false;
    // Display names of the PGNs, guarded by m_productInfoLock.
    std::map<uint32_t, std::string> m_pgnNames;

    // The address of the first record matching the id (and the serial code when one is
    // given); false when none does. The caller holds the lock and has checked the instance.
    bool FindUniqueId(unsigned long uniqueId, const std::string* serialCode, unsigned char& address) const;
    // The record of the address in the registry's table; null when none or no registry.
    // The caller holds the lock.
    static const tProductInformation* RecordAt(unsigned char address);
};
