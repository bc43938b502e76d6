#include "store/SlotIndex.h"

#include <gtest/gtest.h>

#include <vector>

// Every slot added is found again through all the growth, under its own field and pair
// only; keys never added, including those that swap field and pair, are not found.
TEST(SlotIndexTest, FindsEverySlotAddedAndNothingElse)
{
    SlotIndex index;
    EXPECT_EQ(index.Find(static_cast<eFieldId>(1), 0), nullptr);
    std::vector<SlotIndex::Slot> slots(5000);
    auto field = [](size_t i) { return static_cast<eFieldId>(1 + (i * 37) % 0xFFFF); };
    auto pair = [](size_t i) { return static_cast<unsigned short>((i % 7) * 0x0101 + (i % 3 == 0 ? 0xFF00 : 0)); };
    for (size_t i = 0; i < slots.size(); ++i)
    {
        index.Add(field(i), pair(i), &slots[i]);
        ASSERT_EQ(index.Find(field(i), pair(i)), &slots[i]) << i;
    }
    for (size_t i = 0; i < slots.size(); ++i)
    {
        ASSERT_EQ(index.Find(field(i), pair(i)), &slots[i]) << i;
        EXPECT_EQ(index.Find(field(i), static_cast<unsigned short>(pair(i) ^ 0x0800)), nullptr) << i;
        EXPECT_EQ(index.Find(static_cast<eFieldId>(pair(i)), static_cast<unsigned short>(field(i))), nullptr) << i;
    }
    EXPECT_EQ(index.Find(static_cast<eFieldId>(0xFFFF), 0xFFFF), nullptr);
}
