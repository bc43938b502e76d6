/*
 * Checks which hardware capabilities are stored for a board type, by passing in a recording
 * database and reading back the updates it received.
 */
#include "support/RecordingDatabase.h"
#include "system/HardwareUtils.h"

#include <gtest/gtest.h>

#include <string>

TEST(HardwareUtils, CapabilitiesFollowTheBoardType)
{
    struct Case
    {
        int boardType;
        const char* capabilities; // fastnet test, extended analogue, gyro
    };
    // The rows sit on either side of each threshold: extended analogue starts at 38, gyro at 39
    // and the fastnet test at 51.
    const Case cases[] = {
        {-1, "false,false,false"}, {37, "false,false,false"}, {38, "false,true,false"}, {39, "false,true,true"},
        {50, "false,true,true"},   {51, "true,true,true"},
    };
    for (const Case& c : cases)
    {
        RecordingDatabase database;
        HardwareUtils::UpdateHardwareSupport(&database, c.boardType);
        const auto updates = database.Updates();
        // Stops here on a wrong count, since the lines below index three updates in a fixed order.
        ASSERT_EQ(updates.size(), 3U);
        EXPECT_EQ(updates[0].key, "SupportsFastnetTest");
        EXPECT_EQ(updates[1].key, "SupportsExtendedAnalogue");
        EXPECT_EQ(updates[2].key, "SupportsGyroData");
        std::string capabilities;
        for (const auto& update : updates)
        {
            EXPECT_EQ(update.section, "Hardware");
            capabilities += (capabilities.empty() ? "" : ",") + update.value;
        }
        EXPECT_EQ(capabilities, c.capabilities) << "board type " << c.boardType;
    }
}
