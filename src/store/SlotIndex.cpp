#include "store/SlotIndex.h"

void SlotIndex::Add(eFieldId field, unsigned short pair, Slot* slot)
{
    if (2 * (m_count + 1) > m_entries.size())
        Grow();
    Place(Entry{Key(field, pair), slot});
    ++m_count;
}

void SlotIndex::Grow()
{
    std::vector<Entry> old;
    old.swap(m_entries);
    const size_t size = old.empty() ? 64 : 2 * old.size();
    m_entries.assign(size, Entry{cEmpty, nullptr});
    m_mask = size - 1;
    m_shift = 32;
    for (size_t bits = size; bits > 1; bits >>= 1)
        --m_shift;
    for (const Entry& entry : old)
        if (entry.key != cEmpty)
            Place(entry);
}

void SlotIndex::Place(const Entry& entry)
{
    size_t at = Home(entry.key);
    while (m_entries[at].key != cEmpty)
        at = (at + 1) & m_mask;
    m_entries[at] = entry;
}
