#pragma once

#include "core/DataElement.h"
#include "core/FieldIds.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One value of the data store, written in place, and the steady clock's time it was
// written (TimeUtility::CoarseSteadyMilliseconds): its age is never less than the time since,
// whatever the system clock did meanwhile.
struct alignas(64) StoredValue
{
    DataElement element;
    int64_t writtenSteadyMs = 0;
};

// The data store's values and its index from field and sender pair to each of them: one
// hash probe where the store's maps take two tree lookups. A value, once added, stays
// where it is for as long as the index lives (the store's maps point to it).
class SlotIndex
{
public:
    struct Entry
    {
        uint32_t key;
        // The store's marks that it has handed out a copy of the value to readers, and
        // that the value has a text: a new value without text is written without a look
        // at the old one.
        bool shared;
        bool text;
        StoredValue* value;
    };

    // The entry of the value, or null when none was added. An entry stays valid until
    // the next Add.
    Entry* Find(eFieldId field, unsigned short pair)
    {
        if (m_lines.empty())
            return nullptr;
        const uint32_t key = Key(field, pair);
        for (size_t at = Home(key);; at = (at + 1) & m_mask)
        {
            Entry& entry = At(at);
            if (entry.key == key)
                return &entry;
            if (entry.key == cEmpty)
                return nullptr;
        }
    }
    // Adds a value not yet in the index and returns its entry. field is above 0 and
    // below 0x10000.
    Entry& Add(eFieldId field, unsigned short pair);
    // Hands the value held under one key (which must be in the index) to a key not yet
    // in it, and returns the new entry with its marks cleared; the value itself is
    // unchanged. Entries found before are no longer valid.
    Entry& Move(eFieldId fromField, unsigned short fromPair, eFieldId field, unsigned short pair);
    // Values added.
    size_t Size() const { return m_count; }

private:
    static constexpr uint32_t cEmpty = 0; // no key: field ids start at 1
    // Values are made this many at a time (8 KiB: a value with its steady time takes two
    // cache lines).
    static constexpr size_t cChunkValues = 64;

    // Entries sit four to a cache line.
    struct alignas(64) Line
    {
        Entry entries[4];
    };

    static uint32_t Key(eFieldId field, unsigned short pair)
    {
        return (static_cast<uint32_t>(field) << 16) | pair;
    }
    // The fields of one group of four neighbouring ids from one pair share a line: an
    // item's values mostly have neighbouring ids, so they touch a line or two of the
    // index rather than one each.
    size_t Home(uint32_t key) const
    {
        const uint32_t group = key & 0xFFFCFFFFu;
        return (((group * 0x9E3779B1u) >> m_shift) & ~size_t{3}) | ((key >> 16) & 3);
    }
    Entry& At(size_t at) { return m_lines[at >> 2].entries[at & 3]; }
    void Grow();
    // Puts the entry into the first free place from its home on.
    Entry& Place(const Entry& entry);
    // Empties a place, moving later entries of its run back so that each stays
    // reachable from its home.
    void Erase(size_t at);

    std::vector<Line> m_lines; // a power of two of entries, at most half full
    size_t m_mask = 0;
    unsigned m_shift = 32;
    size_t m_count = 0;
    std::vector<std::unique_ptr<StoredValue[]>> m_chunks;
};
