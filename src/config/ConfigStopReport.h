#pragma once

#include "config/ConfigWrite.h"
#include "config/ForgottenDrops.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// What the close says is not written: the writes still queued, the sections whose
// replacement (written apart from the queue) failed, and the writes the full queue did
// not take, each named by section and key so that the operator can set them again. Not
// locked itself: the write queue's lock guards it.
class ConfigStopReport
{
public:
    // The writes the full queue did not take that the line names: the newest; those before
    // them are counted.
    static constexpr size_t cMostNamed = 10000;
    // The writes the full queue did not take that are kept in mind, each answered as not
    // stored until it is queued again or a delete overtakes it; past them the earliest are
    // forgotten (counted, and their keys kept in ForgottenDrops).
    static constexpr size_t cMostKept = 2 * cMostNamed;
    // The sections whose forgotten drops are counted apart (so that a section's delete
    // takes its own off the count); those of further sections are counted together.
    static constexpr size_t cMostForgottenSections = 1024;
    // The rows set since a section's delete was dropped that its line names.
    static constexpr size_t cMostNamedSetSince = 16;

    // A write the full queue did not take; a peer's is counted only (the peer announces it
    // again).
    void NoteDropped(const ConfigWrite& write);
    void NotePeerDropped() { ++m_peerRowsDropped; }
    // The write was queued (or written at once): its own drop is forgotten, and a write
    // overtakes the dropped delete of its row and leaves its row out of a dropped delete of
    // its section.
    void NoteQueued(const ConfigWrite& write);
    // A later write overtook the write: a delete of its row, a write over its delete.
    void Forget(const ConfigWrite& write);
    void ForgetSection(const std::string& section);
    // Whether the write (key: its ConfigWrite::QueueKey) is lost: dropped; perhaps (its drop
    // may have been forgotten, and it was not queued since); or lost unless the table holds
    // the value it was queued with since its drop may have been forgotten (value: its
    // ForgottenDrops::TextHash).
    enum class Loss
    {
        None,
        Dropped,
        MayBeDropped,
        UnlessHeld
    };
    Loss Lost(const std::string& key, uint64_t& value) const;
    // Whether the section's replacement landed; keys: the rows the table does not hold as
    // they were given (none when it loses nothing).
    void NoteSection(const std::string& section, std::vector<std::string> keys);
    // The line at the close (empty when all is written), with the writes still queued in
    // order, and how many writes of peers are still queued (counted only).
    std::string Line(const std::vector<const ConfigWrite*>& queued, size_t peerRowsQueued = 0) const;

private:
    struct DroppedRow
    {
        std::string section;
        std::string item;
        size_t order = 0;
        // A section's delete: the rows written since, which it no longer deletes.
        std::vector<std::string> setSince;
        bool moreSetSince = false;
    };
    // A write queued or dropped: the deletes of its row it overtakes.
    void Overtake(const ConfigWrite& write);
    // The write (key: its ConfigWrite::QueueKey) is lost no longer: out of the record; or,
    // where its drop may be one of the forgotten, noted as one that may have settled one of
    // them (the caller notes in m_forgottenWrites how it was settled).
    void Settle(const std::string& key, const std::string& section);
    // Each drop forgotten is counted with its section's.
    void CountForgotten(const std::string& section);
    // How many of the forgotten drops are lost at least.
    size_t LeastForgotten() const;
    // Takes the write out of the record; false when the record does not hold it.
    bool Erase(const std::string& key);
    // How the line names a dropped write.
    static std::string ItemOf(const DroppedRow& row);

    std::unordered_map<std::string, DroppedRow> m_dropped;
    // The keys of m_dropped by the order they were dropped in, the newest named.
    std::map<size_t, std::string> m_droppedOrder;
    // The keys of m_dropped by section (lower case), so that a section's delete costs what
    // it forgets.
    std::unordered_map<std::string, std::unordered_set<std::string>> m_bySection;
    size_t m_droppedCount = 0;
    // The drops forgotten past cMostKept, and their keys. Only a sure sign takes one off the
    // count: its section deleted or replaced. A write queued again, overtaken or dropped
    // again may be one of them or a key the trace merely seems to hold: its drop stays
    // counted (the count may then hold a row set since, or one named again; never more
    // than were dropped), and the line says "up to", and how many are lost at least.
    size_t m_forgotten = 0;
    ForgottenDrops m_forgottenWrites;
    struct ForgottenCount
    {
        size_t forgotten = 0;
        // The writes since that may each have settled one of them.
        size_t settled = 0;
    };
    // By section (lower case), cMostForgottenSections at most; the others' together.
    std::unordered_map<std::string, ForgottenCount> m_forgottenBySection;
    ForgottenCount m_forgottenElsewhere;
    size_t m_peerRowsDropped = 0;
    struct UnwrittenSection
    {
        std::string name;
        std::vector<std::string> keys;
    };
    std::unordered_map<std::string, UnwrittenSection> m_unwrittenSections;
};
