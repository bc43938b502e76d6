#include "store/SlotIndex.h"

SlotIndex::Entry& SlotIndex::Add(eFieldId field, unsigned short pair)
{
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
