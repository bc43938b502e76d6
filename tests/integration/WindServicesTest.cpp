#include "integration/DaemonFixture.h"

#include <csignal>

namespace
{
class WindServicesTest : public DaemonFixture
{
};
} // namespace

// The calculation side builds the wind component from the configuration: a masthead unit
// with an impossible pulse rate gets the standard one, and the process still stops cleanly.
TEST_F(WindServicesTest, TheDaemonLoadsTheWindInputs)
{
    SeedFile("OZProc/conf/OZ_Config.cfg", "[Settings]\nWindInputs=9\n"
                                          "[WindSource0]\nSource=Wind Board\nInstance=1\nPulseFreq=0.3\n"
                                          "[Wind Calibration]\nTime=0.5\n");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    EXPECT_TRUE(WaitForLogLine("Loading Configuration for Wind Module", 1000));
    EXPECT_TRUE(WaitForLogLine("WindInputs 9 is more than the 4 wind inputs there are: using 4", 1000));
    EXPECT_TRUE(WaitForLogLine("  Wind Calc Time set to 0.50(secs)", 1000));
    EXPECT_TRUE(WaitForLogLine("  Wind Cal: Pulse Frequency outside range 0.30 setting to 1.04", 1000));
    Signal(SIGINT);
    int status = -1;
    ASSERT_TRUE(WaitForExit(10000, status));
    EXPECT_EQ(status, 0);
}
