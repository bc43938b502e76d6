#pragma once

#include "core/DataElement.h"
#include "core/FieldIds.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The data store's index from field and sender pair to the place that holds the value:
// one hash probe where the store's maps take two tree lookups. It holds pointers into
// the maps, whose entries stay where they are for as long as the store lives.
class SlotIndex
{
public:
    using Slot = std::shared_ptr<DataElement>;

    // The slot of the value, or null when none was added.
    Slot* Find(eFieldId field, unsigned short pair) const
    {
        if (m_entries.empty())
            return nullptr;
        const uint32_t key = Key(field, pair);
        for (size_t at = Home(key);; at = (at + 1) & m_mask)
        {
            const Entry& entry = m_entries[at];
            if (entry.key == key)
                return entry.slot;
            if (entry.key == cEmpty)
                return nullptr;
        }
    }
    // Adds a slot not yet in the index. field is above 0 and below 0x10000.
    void Add(eFieldId field, unsigned short pair, Slot* slot);

private:
    struct Entry
    {
        uint32_t key;
        Slot* slot;
    };
    static constexpr uint32_t cEmpty = 0; // no key: field ids start at 1

    static uint32_t Key(eFieldId field, unsigned short pair)
    {
        return (static_cast<uint32_t>(field) << 16) | pair;
    }
    size_t Home(uint32_t key) const { return (key * 0x9E3779B1u) >> m_shift; }
    void Grow();
    // Puts the entry into the first free place from its home on.
    void Place(const Entry& entry);

    std::vector<Entry> m_entries; // a power of two in size, at most half full
    size_t m_mask = 0;
    unsigned m_shift = 32;
    size_t m_count = 0;
};
