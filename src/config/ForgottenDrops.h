#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The writes whose drop the record of dropped writes (ConfigStopReport) no longer holds, in
// a fixed space however many there are (none until the first): a filter that never lets a
// key go, so that a key it does not hold was never forgotten, whatever else is queued or
// dropped; and, for a key it may hold that was queued again since, the value it was queued
// with last (a hash of the text), or that a later write overtook it. That value is what
// the table holds once the write landed: where the table holds it, the write is stored. A
// key queued again whose place another key took since is taken as one that may not be
// stored, never as one stored (and as one still lost).
class ForgottenDrops
{
public:
    // The filter's bits (1 MiB) and the keys queued again or overtaken it keeps (768 KiB).
    static constexpr size_t cFilterBits = size_t{1} << 23;
    static constexpr size_t cQueuedAgainKept = size_t{1} << 15;

    // The drop of the write (its ConfigWrite::QueueKey) was forgotten.
    void Forgot(const std::string& key);
    // The write was queued (or dropped and recorded again) with this value.
    void Queued(const std::string& key, const std::string& value);
    // A later write overtook the write (a delete of its row, a write over its delete): the
    // table holds no value of it.
    void Overtaken(const std::string& key);
    // No drop was forgotten yet.
    bool Empty() const { return m_filter.empty(); }
    // The drop of the write may have been forgotten: false only when it never was.
    bool MayHold(const std::string& key) const;
    // The write may have been forgotten and was queued since: the hash of the value it was
    // queued with last (TextHash).
    bool QueuedSince(const std::string& key, uint64_t& value) const;
    static uint64_t TextHash(const std::string& text);

private:
    struct QueuedAgain
    {
        uint64_t key = 0; // 0: none
        uint64_t value = 0;
        bool overtaken = false; // no value: a later write overtook it
    };
    // Notes that the key was queued again or overtaken (another key's note may give way).
    void Settle(const std::string& key, const QueuedAgain& entry);
    // The places a key's entry may take in m_queuedAgain: one of a few beside each other.
    static constexpr size_t cWays = 4;
    size_t FirstPlace(uint64_t key) const { return static_cast<size_t>(key >> 17) % (cQueuedAgainKept / cWays) * cWays; }
    // The place of the key's entry; cQueuedAgainKept when it has none.
    size_t Find(uint64_t key) const;

    std::vector<uint64_t> m_filter;
    std::vector<QueuedAgain> m_queuedAgain;
};
