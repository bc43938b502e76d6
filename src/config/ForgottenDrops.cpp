#include "config/ForgottenDrops.h"

namespace
{
// The filter's places of one key.
constexpr size_t cFilterHashes = 4;

uint64_t Mix(uint64_t bits)
{
    bits ^= bits >> 30;
    bits *= 0xbf58476d1ce4e5b9ULL;
    bits ^= bits >> 27;
    bits *= 0x94d049bb133111ebULL;
    return bits ^ (bits >> 31);
}

// A key's hash, never 0 (an empty place).
uint64_t KeyHash(const std::string& key)
{
    return ForgottenDrops::TextHash(key) | 1;
}

// The filter's bit of the key's hash for each of its places.
size_t FilterBit(uint64_t hash, size_t place)
{
    return static_cast<size_t>((hash + place * (Mix(hash) | 1)) % ForgottenDrops::cFilterBits);
}
} // namespace

uint64_t ForgottenDrops::TextHash(const std::string& text)
{
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return Mix(hash ^ text.size());
}

void ForgottenDrops::Forgot(const std::string& key)
{
    if (m_filter.empty())
    {
        m_filter.assign(cFilterBits / 64, 0);
        m_queuedAgain.assign(cQueuedAgainKept, QueuedAgain());
    }
    const uint64_t hash = KeyHash(key);
    for (size_t i = 0; i < cFilterHashes; ++i)
        m_filter[FilterBit(hash, i) / 64] |= uint64_t{1} << (FilterBit(hash, i) % 64);
    // Dropped since it was queued again: the value it was queued with is no longer its.
    const size_t place = Find(hash);
    if (place != cQueuedAgainKept)
        m_queuedAgain[place] = QueuedAgain();
}

void ForgottenDrops::Queued(const std::string& key, const std::string& value)
{
    Settle(key, {KeyHash(key), TextHash(value), false});
}

void ForgottenDrops::Overtaken(const std::string& key)
{
    Settle(key, {KeyHash(key), 0, true});
}

void ForgottenDrops::Settle(const std::string& key, const QueuedAgain& entry)
{
    if (!MayHold(key))
        return;
    size_t place = Find(entry.key);
    for (size_t way = 0; place == cQueuedAgainKept && way < cWays; ++way)
        place = m_queuedAgain[FirstPlace(entry.key) + way].key == 0 ? FirstPlace(entry.key) + way : place;
    // Every place taken: one of them gives way (that key is then taken as perhaps not stored).
    if (place == cQueuedAgainKept)
        place = FirstPlace(entry.key) + entry.key % cWays;
    m_queuedAgain[place] = entry;
}

bool ForgottenDrops::MayHold(const std::string& key) const
{
    if (m_filter.empty())
        return false;
    const uint64_t hash = KeyHash(key);
    for (size_t i = 0; i < cFilterHashes; ++i)
        if ((m_filter[FilterBit(hash, i) / 64] & (uint64_t{1} << (FilterBit(hash, i) % 64))) == 0)
            return false;
    return true;
}

bool ForgottenDrops::QueuedSince(const std::string& key, uint64_t& value) const
{
    if (!MayHold(key))
        return false;
    const size_t place = Find(KeyHash(key));
    if (place == cQueuedAgainKept || m_queuedAgain[place].overtaken)
        return false;
    value = m_queuedAgain[place].value;
    return true;
}

size_t ForgottenDrops::Find(uint64_t key) const
{
    for (size_t way = 0; !m_queuedAgain.empty() && way < cWays; ++way)
        if (m_queuedAgain[FirstPlace(key) + way].key == key)
            return FirstPlace(key) + way;
    return cQueuedAgainKept;
}
