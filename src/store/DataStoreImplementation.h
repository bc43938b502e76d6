#pragma once

#include "store/DataStore.h"
#include "core/IDataItemObserver.h"
#include "store/SlotIndex.h"
#include "store/StoredDataItem.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class ConfigManager;
class DatabaseAccess;

// The data store: observes the bus for the senders whose values are kept, stores the
// latest element of each field from each sender pair, and records when each board and
// display was last heard. Retrievals may run on any thread; they and the bus callback
// serialise on one mutex.
class DataStoreImplementation : private IDataItemObserver, public DataStore
{
public:
    DataStoreImplementation(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue);
    ~DataStoreImplementation() override;

    bool RetrieveDataElement(eFieldId field, unsigned short senderPair, std::shared_ptr<DataElement>& element,
                             int maxAgeMs) override;
    bool RetrieveFloatData(eFieldId field, unsigned short senderPair, double& value, int maxAgeMs) override;
    bool RetrieveAngleData(eFieldId field, unsigned short senderPair, Angle& angle, int maxAgeMs) override;
    bool RetrieveFloatData(eFieldId field, unsigned short senderPair1, unsigned short senderPair2, double& value,
                           int maxAgeMs) override;
    bool RetrieveAngleData(eFieldId field, unsigned short senderPair1, unsigned short senderPair2, Angle& angle,
                           int maxAgeMs) override;
    bool RetrieveIntData(eFieldId field, unsigned short senderPair1, unsigned short senderPair2, int& value,
                         int maxAgeMs) override;
    bool RetrieveIntData(eFieldId field, unsigned short senderPair, int& value, int maxAgeMs) override;
    bool RetrieveCharData(eFieldId field, unsigned short senderPair, char& value, int maxAgeMs) override;
    bool RetrieveMetaData(eFieldId field, unsigned short senderPair1, unsigned short senderPair2, std::string& text,
                          int maxAgeMs) override;
    bool RetrieveMetaData(eFieldId field, unsigned short senderPair, std::string& text, int maxAgeMs) override;

    // Bounds on what outside input can make the store hold: values of identifiers the
    // field model does not know are dropped; a new sender pair beyond these limits takes
    // the place of a value not written for cSilentValueMs or stamped ahead of the clock
    // (in its own field first, the one silent longest), and is dropped only while none is
    // that silent (values of pairs already held are still updated). Each kind of drop
    // writes a rate-limited error line. The parts of a CAN frame (link 'C') are no
    // values: they are passed over without a line.
    static constexpr size_t cMaxPairsPerField = 64;
    static constexpr size_t cMaxStoredValues = 20000;
    static constexpr int64_t cSilentValueMs = 60000;
    static constexpr int cUnknownFieldErrorId = 0x10001;
    static constexpr int cStoreFullErrorId = 0x10002;
    // Values held now (every field, every pair).
    size_t StoredValueCount() const;

    // Reload hints from the web interface wait here for the maintenance loop, oldest
    // first, so that two reloads asked for within one pass are both carried out. A hint
    // is a reload name (IsReloadName) or the name of a configuration section; each waits
    // at most once (case-blind). Reload names always find a place (there are few of
    // them); section names take at most cMaxPendingSectionHints places, so a flood of
    // them never pushes a reload out.
    static constexpr size_t cMaxPendingSectionHints = 16;
    static constexpr int cReloadRefusedLogId = 0xB100;
    static constexpr int cReloadDroppedLogId = 0xB101;
    enum class ReloadHintResult
    {
        eQueued,   // waits for the maintenance loop
        eWaiting,  // the same hint waits already
        eUnknown,  // empty, or neither a reload name nor a configuration section: refused
        eTooMany,  // a section name while cMaxPendingSectionHints of them wait: dropped
    };
    // Queues a hint; a refused or dropped one gets a rate-limited line.
    ReloadHintResult SetReloadHint(const std::string& hint);
    // The names a reload answers to (Key::cDBReload..., case-blind).
    static bool IsReloadName(const std::string& hint);
    // Hands the oldest waiting hint over (true) and removes it; false, with hint
    // untouched, when none waits.
    bool NeedReload(std::string& hint);

    // Copies of the board map (sender pair to last heard, ms since the epoch) and of the
    // field map (sharing the elements with the store: the ones RetrieveDataElement hands
    // out, until a new value replaces them; a value written before the clock was set back is
    // copied, stamped as long ago as it was written).
    void GetUpdateMap(std::map<unsigned short, long>& boards);
    void GetDataMap(std::map<eFieldId, StoredDataItem>& fields);

    // Stores one element as a value of this processor (pair 0x0F00).
    void StoreData(std::shared_ptr<DataElement> element);
    // Stores a copy of the element as a value of this processor (pair 0x0F00).
    void StoreData(const DataElement& element);
    // Whether a retrieval asking for values at most maxAgeMs old (0 or less: any age) takes
    // the element stored from the pair: the test every retrieval applies (not an unknown
    // value, not from an NMEA 2000 address before its latest claim, and, where it ages, not
    // too old nor stamped ahead of the clock). For readers of GetDataMap's copies.
    static bool Retrievable(const DataElement& element, unsigned short pair, int maxAgeMs);
    // Empties the text of the stored NMEA 0183 pass-through values.
    void ClearNMEAData();

    // Finds the serial number of the display with that sender and instance; the device
    // register above the store knows them, and the application hands the lookup in
    // before the maintenance loop starts. Without one no display is recorded.
    using SerialNumberLookup = std::function<bool(eSenderId, eSenderInstance, std::string& serialNumber)>;
    void SetSerialNumberLookup(SerialNumberLookup lookup);

    // Maintenance-thread records of what the store has heard (configuration and the
    // database queue): UpdateDisplays refreshes the last-seen time of each display
    // heard, at most once a minute; UpdateBoards records the boards that just reported
    // a version and marks their firmware as loaded; UpdateDatabase runs both and
    // rewrites the NMEA 0183 channel list when the set of boards changed (or when
    // forced). UpdateDatabase logs and swallows exceptions; the other two pass them on.
    void UpdateDisplays();
    void UpdateBoards();
    void UpdateDatabase(bool force);

private:
    class AgeTest;
    // The values of one field in ascending pair order, the order in which lookups
    // prefer sources.
    using FieldValues = std::map<unsigned short, StoredValue*>;

    void Update(const DataItem& item) override;
    // Stores an item; the caller holds m_mutex.
    void StoreData(const DataItem& item);
    // The value that a float or angle retrieval accepts; the caller holds m_mutex.
    const DataElement* FindValue(eFieldId field, unsigned short senderPair, int maxAgeMs) const;
    // The element of exactly that pair when it is fresh enough; the caller holds m_mutex.
    const DataElement* FindExact(eFieldId field, unsigned short senderPair, int maxAgeMs) const;
    const FieldValues* FindField(eFieldId field) const;
    // The entry of the field's value from the pair, made when the bounds allow it; null
    // (with an error line) when the value is to be dropped. The caller holds m_mutex.
    SlotIndex::Entry* Slot(eFieldId field, unsigned short pair);
    // The entry of a value not written for cSilentValueMs, handed over to the field and
    // pair; null when there is none to take. With a full field only the field's own
    // values are looked at, otherwise any. The caller holds m_mutex.
    SlotIndex::Entry* TakeSilentValue(eFieldId field, unsigned short pair, bool fieldFull);
    // Drops a value of a field the model does not know, with a rate-limited error line.
    void DropUnknownField(eFieldId field, unsigned short pair);
    // Writes a new value over a stored one; the caller holds m_mutex.
    // Writes the value in place at steadyNow (TimeUtility::CoarseSteadyMilliseconds).
    void Put(SlotIndex::Entry& entry, const DataElement& value, int64_t steadyNow);
    // The element that readers share for a stored value, made on the first ask after
    // each new value; the caller holds m_mutex.
    std::shared_ptr<DataElement> Share(eFieldId field, unsigned short pair);
    // Forgets the element readers share for a value (they keep theirs); before the
    // stored value changes. The caller holds m_mutex.
    void Unshare(SlotIndex::Entry& entry);
    // The time stamps of a field's values by pair; the caller holds m_mutex.
    std::map<unsigned short, int64_t> Timestamps(eFieldId field) const;
    void QueueUpdate(const std::string& section, const std::string& key, const std::string& value);

    // The values live in m_slots and are written in place under m_mutex; a value, once
    // made, is never erased.
    std::map<eFieldId, FieldValues> m_fieldMap;
    SlotIndex m_slots;
    // Readers are handed copies that are never written: one per value, made when first
    // asked for and forgotten when a new value arrives (the entry's mark says which).
    std::unordered_map<const StoredValue*, std::shared_ptr<DataElement>> m_shares;
    // Silent values found by the last look over the whole store (silent longest last),
    // taken by new pairs while the store is full; the store is looked over at most once
    // a second (a full store with nothing silent must not cost a look per value).
    std::vector<std::pair<eFieldId, unsigned short>> m_silentValues;
    int64_t m_nextSilentLook = 0;
    // The rate-limit period in which a drop of an unknown field's value claimed its line.
    std::atomic<uint32_t> m_unknownFieldPeriod{UINT32_MAX};
    std::map<unsigned short, long> m_boardMap;
    ConfigManager* m_config;
    DatabaseAccess* m_database;
    struct PendingReload
    {
        std::string hint;
        bool section; // a section name, not a reload name
    };
    std::deque<PendingReload> m_reloadHints;
    std::map<unsigned short, long> m_displayMap;
    SerialNumberLookup m_serialNumbers;
    int32_t m_reportedBoardCount = 0;
    mutable std::mutex m_mutex;
};
