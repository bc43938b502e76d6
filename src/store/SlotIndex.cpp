/*
 * Hash table with linear probing, whose entries point to values held in fixed chunks. Growing and
 * erasing shift entries only, so value pointers survive while entry references do not. Add and
 * Move both finish in Place, which needs a free place to stop at.
 */
#include "store/SlotIndex.h"

SlotIndex::Entry& SlotIndex::Add(eFieldId field, unsigned short pair)
{
    // Counts the new value too: 64 entries take 32 values, and the 33rd doubles the table first.
    if (2 * (m_count + 1) > 4 * m_lines.size())
        Grow();
    if (m_count % cChunkValues == 0)
        m_chunks.emplace_back(new StoredValue[cChunkValues]);
    StoredValue* value = &m_chunks.back()[m_count % cChunkValues];
    ++m_count;
    return Place(Entry{Key(field, pair), false, false, value});
}

void SlotIndex::Grow()
{
    std::vector<Line> old;
    old.swap(m_lines);
    const size_t size = old.empty() ? 64 : 8 * old.size(); // entries
    m_lines.assign(size / 4, Line{});
    m_mask = size - 1;
    // Ends at 26 for 64 entries, leaving Home the hash's top six bits.
    m_shift = 32;
    for (size_t bits = size; bits > 1; bits >>= 1)
        --m_shift;
    for (const Line& line : old)
        for (const Entry& entry : line.entries)
            if (entry.key != cEmpty)
                Place(entry);
}

SlotIndex::Entry& SlotIndex::Place(const Entry& entry)
{
    size_t at = Home(entry.key);
    while (At(at).key != cEmpty)
        at = (at + 1) & m_mask;
    At(at) = entry;
    return At(at);
}

SlotIndex::Entry& SlotIndex::Move(eFieldId fromField, unsigned short fromPair, eFieldId field, unsigned short pair)
{
    const uint32_t from = Key(fromField, fromPair);
    size_t at = Home(from);
    while (At(at).key != from)
        at = (at + 1) & m_mask;
    // Read before Erase overwrites this place.
    StoredValue* value = At(at).value;
    Erase(at);
    return Place(Entry{Key(field, pair), false, false, value});
}

void SlotIndex::Erase(size_t at)
{
    size_t hole = at;
    for (size_t next = (hole + 1) & m_mask; At(next).key != cEmpty; next = (next + 1) & m_mask)
    {
        // The entry may fill the hole when its home is not after the hole (in the
        // run's circular order).
        const size_t home = Home(At(next).key);
        // With hole 5 and next 6, an entry whose home is 5 moves (1 >= 1); home 6 stays (0 < 1).
        if (((next - home) & m_mask) >= ((next - hole) & m_mask))
        {
            At(hole) = At(next);
            hole = next;
        }
    }
    At(hole) = Entry{cEmpty, false, false, nullptr};
}
