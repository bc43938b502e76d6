#include "store/SlotIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// Every value added is found again through all the growth, under its own field and pair
// only, and stays where it was made; keys never added, including those that swap field
// and pair, are not found.
TEST(SlotIndexTest, FindsEveryValueAddedAndNothingElse)
{
    SlotIndex index;
    EXPECT_EQ(index.Find(static_cast<eFieldId>(1), 0), nullptr);
    std::vector<StoredValue*> slots(5000);
    auto field = [](size_t i) { return static_cast<eFieldId>(1 + (i * 37) % 0xFFFF); };
    auto pair = [](size_t i) { return static_cast<unsigned short>((i % 7) * 0x0101 + (i % 3 == 0 ? 0xFF00 : 0)); };
    auto found = [&](size_t i) {
        SlotIndex::Entry* entry = index.Find(field(i), pair(i));
        return entry != nullptr ? entry->value : nullptr;
    };
    for (size_t i = 0; i < slots.size(); ++i)
    {
        slots[i] = index.Add(field(i), pair(i)).value;
        ASSERT_NE(slots[i], nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(slots[i]) % 64, 0u) << i;
        slots[i]->element.m_raw = static_cast<int64_t>(i);
        ASSERT_EQ(found(i), slots[i]) << i;
    }
    for (size_t i = 0; i < slots.size(); ++i)
    {
        ASSERT_EQ(found(i), slots[i]) << i;
        EXPECT_EQ(slots[i]->element.m_raw, static_cast<int64_t>(i)) << i;
        EXPECT_EQ(index.Find(field(i), static_cast<unsigned short>(pair(i) ^ 0x0800)), nullptr) << i;
        EXPECT_EQ(index.Find(static_cast<eFieldId>(pair(i)), static_cast<unsigned short>(field(i))), nullptr) << i;
    }
    EXPECT_EQ(index.Find(static_cast<eFieldId>(0xFFFF), 0xFFFF), nullptr);
    EXPECT_EQ(index.Size(), slots.size());
}

// A value handed to a new key is found under it, and no longer under the old one; the
// entries around each emptied place are all
// still found, through moves in any order and growth afterwards.
TEST(SlotIndexTest, AValueMovedToANewKeyIsFoundOnlyThere)
{
    SlotIndex index;
    std::vector<std::pair<eFieldId, unsigned short>> keys;
    std::vector<StoredValue*> values;
    for (unsigned i = 0; i < 3000; ++i)
    {
        keys.emplace_back(static_cast<eFieldId>(1 + i / 40), static_cast<unsigned short>(0x0D00 | (i % 40)));
        values.push_back(index.Add(keys.back().first, keys.back().second).value);
    }
    auto check = [&] {
        for (size_t i = 0; i < keys.size(); ++i)
        {
            SlotIndex::Entry* entry = index.Find(keys[i].first, keys[i].second);
            ASSERT_NE(entry, nullptr) << i;
            ASSERT_EQ(entry->value, values[i]) << i;
        }
    };
    for (size_t i = 0; i < keys.size(); i += 3)
    {
        const auto from = keys[(i * 7919) % keys.size()];
        const size_t at = (i * 7919) % keys.size();
        const auto to = std::make_pair(static_cast<eFieldId>(0x2000 + i % 50), static_cast<unsigned short>(i));
        SlotIndex::Entry& moved = index.Move(from.first, from.second, to.first, to.second);
        EXPECT_EQ(moved.value, values[at]);
        EXPECT_FALSE(moved.shared);
        EXPECT_FALSE(moved.text);
        EXPECT_EQ(index.Find(from.first, from.second), nullptr) << i;
        keys[at] = to;
    }
    check();
    EXPECT_EQ(index.Size(), 3000u);
    for (unsigned i = 0; i < 3000; ++i)
    {
        keys.emplace_back(static_cast<eFieldId>(0x5000 + i), static_cast<unsigned short>(i));
        values.push_back(index.Add(keys.back().first, keys.back().second).value);
    }
    check();
}
