#pragma once

#include "config/ConfigWrite.h"

#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// What the close says is not written: the writes still queued, the sections whose
// replacement (written apart from the queue) failed, and the writes the full queue did
// not take, each named by section and key so that the operator can set them again. Not
// locked itself: the write queue's lock guards it.
class ConfigStopReport
{
public:
    // The writes the full queue did not take that the line names: the newest; those before
    // them are counted. Every one is kept (answered as not stored) until it is queued again
    // or a delete overtakes it.
    static constexpr size_t cMostNamed = 10000;

    // A write the full queue did not take (key: its key in the queue); a peer's is counted
    // only (the peer announces it again).
    void NoteDropped(const std::string& key, const ConfigWrite& write);
    void NotePeerDropped() { ++m_peerRowsDropped; }
    // The write was queued since, or a delete overtook it.
    void Forget(const std::string& key);
    void ForgetSection(const std::string& section);
    bool Dropped(const std::string& key) const { return m_dropped.count(key) != 0; }
    // Whether the section's replacement landed; keys: the rows the table does not hold as
    // they were given (none when it loses nothing).
    void NoteSection(const std::string& section, std::vector<std::string> keys);
    // The line at the close (empty when all is written), with the writes still queued in
    // order.
    std::string Line(const std::vector<const ConfigWrite*>& queued) const;

private:
    struct DroppedRow
    {
        std::string section;
        std::string item;
        size_t order = 0;
    };
    std::unordered_map<std::string, DroppedRow> m_dropped;
    // The keys of m_dropped by the order they were dropped in, the newest named.
    std::map<size_t, std::string> m_droppedOrder;
    size_t m_droppedCount = 0;
    size_t m_peerRowsDropped = 0;
    struct UnwrittenSection
    {
        std::string name;
        std::vector<std::string> keys;
    };
    std::unordered_map<std::string, UnwrittenSection> m_unwrittenSections;
};
