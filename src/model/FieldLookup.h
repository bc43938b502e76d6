#pragma once

#include "model/FieldIdMetaData.h"
#include "core/FieldIds.h"
#include "core/SenderIds.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

// The process-wide names of fields and senders: the field table, names for the identifier
// ranges (dynamic fields, NMEA 0183 pass-through sentences, user data channels), the sender-name
// table, instance texts and reload ids.
//
// Callers use the static operations; those that need the lookup object build it on first use.
// Every operation may run on any thread: the object and its maps are guarded by one
// reader/writer lock, lookups only read (a name that is not there is not added), and only a new
// dynamic name or building/destroying the object writes.
class ConfigManager;
class DatabaseAccess;

class FieldLookup
{
public:
    // Rate-limited error id of "dynamic field range used up".
    static constexpr int cDynamicRangeFullErrorId = 0x3100;

    // The sentence code of an NMEA 0183 pass-through field comes from the NMEA 0183 codec, which
    // the application hands in: the function writes the three letters and a terminator into
    // code (at least 4 bytes) and returns 1, or returns 0 when no sentence has that field.
    // Without one every pass-through field reads "Not Found".
    using SentenceCodeFunction = int (*)(eFieldId field, char* code);
    static void SetSentenceCodeFunction(SentenceCodeFunction function);

    static FieldLookup* GetInstance();
    // Destroys the object at shut-down; a later call builds a fresh one (dynamic names forgotten).
    static void DestroyInstance();

    // Name of a field: the table name below 0x3000 ("Not Found" without a row), the registered
    // name of a dynamic field ("Not Found" while it has none), the sentence code of an NMEA 0183
    // pass-through field ("Not Found" without one), "User Data <n>" for 0x7000 + n, and the
    // empty text for every other identifier.
    static std::string GetStringForField(eFieldId field);
    // Format code of a fixed field; 0 without a row and for every identifier above 0x2FFF.
    static int GetFormatForField(eFieldId field);
    // The dynamic field of a name given at run time (case-blind); a new name gets the next free
    // identifier from eFieldDynamicFirst. Once eFieldDynamicLast is given out a new name gets
    // eFieldNotConfigured and a rate-limited error: callers drop such values.
    static eFieldId GetFieldIdForString(const std::string& name);
    // Field id to name for every row that is offered in the export channel list (a copy).
    static std::map<eFieldId, std::string> GetListedFieldNames();
    // Queues the export channel list ("OZPExport" / "channels"): "0x0000,Not Configured" and
    // then, sorted by name, the id ("0x%04x") and label of every listed field; channels of
    // boards not named in "Boards" are left out, and named board channels get " - " and
    // their name. Nothing is queued when the list cannot be built.
    static void UpdateFieldIdStringsinDatabase(ConfigManager& config, DatabaseAccess* database);

    // Name of a sender; "Not Found" for an id without a name.
    static std::string GetStringForSenderId(eSenderId sender);
    // Display text of a sender pair (sender in the high byte, instance in the low byte).
    static std::string GetInstanceStringForSenderPair(uint16_t senderPair);
    // Parses "<sender name>:<instance>:<channel>" ("Analogue Board:2:Ch5"): stores the sender
    // pair and, when the channel part ends in a digit, that digit as the channel. False, with
    // both outputs unchanged, for any other form, an unknown sender or a bad instance.
    static bool ConvertAnalogueBoardToSenderPair(const std::string& channelName, uint16_t& senderPair,
                                                 int& channel);
    // True for an identifier the field model knows: one of its classes (fixed fields up to
    // 0x2FFF, dynamic fields, NMEA 0183 pass-through sentences, user data channels), a row
    // of the field table, or one of the identifiers without a row that the system itself
    // sends (status times, counters, versions, compass swing, board-link control fields).
    // Values of any other identifier come from nowhere the system knows: stores drop them.
    static bool IsKnownField(eFieldId field);
    // Reload id of a reload hint (case-blind); eConfigNone for a hint without a row.
    static eConfigId GetConfigIdFromString(const std::string& hint);
    // The reload names of the part that keeps a source's section ("HeadingSource0", any
    // letter case, the source's number in decimal) in memory, to load it again when the
    // section is reloaded by its name: Heading and CompassCorrection for HeadingSource<n>,
    // SpeedLog, WindData, Depth and GPS for SpeedSource<n>, WindSource<n>, DepthSource<n>
    // and GPSSource<n>. None for any other section.
    static std::vector<std::string> GetReloadsOfSection(const std::string& section);

    // The same operations on a given object.
    std::string getStringForField(eFieldId field) const;
    int getFormatForField(eFieldId field) const;
    std::string getStringForSenderId(eSenderId sender) const;
    // The sender whose table name equals the text (case-blind); eSenderNone when none does.
    eSenderId getSenderidForString(const std::string& name) const;

    FieldLookup(const FieldLookup&) = delete;
    FieldLookup& operator=(const FieldLookup&) = delete;

private:
    FieldLookup();
    ~FieldLookup() = default;

    static std::shared_mutex& Lock();
    // Runs the operation on the object under a shared lock, building the object first when
    // there is none.
    template <typename Operation>
    static auto WithInstance(Operation operation);

    std::string NameOfField(eFieldId field) const;
    int FormatOfField(eFieldId field) const;
    std::string NameOfSender(eSenderId sender) const;
    eSenderId SenderOfName(const std::string& name) const;
    bool FindDynamicField(const std::string& name, eFieldId& field) const;

    static FieldLookup* m_pInstance;
    static std::atomic<SentenceCodeFunction> s_sentenceCode;

    std::map<eFieldId, FieldIdMetaData> m_fieldMap;
    std::map<eFieldId, std::string> m_listedNames;
    std::map<eSenderId, std::string> m_senderMap;
    std::map<eFieldId, std::string> m_dynamicNames;
    int32_t m_nextDynamicId = eFieldDynamicFirst;
};
