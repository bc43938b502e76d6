#include "nmea0183/NmeaSourcePriority.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>

namespace
{
using namespace std::chrono_literals;

class NmeaSourcePriorityTest : public ::testing::Test
{
protected:
    const NmeaSourcePriority::Clock::time_point m_start{std::chrono::hours(1)};
    NmeaSourcePriority::Clock::time_point m_now = m_start;
    NmeaSourcePriority m_priority{[this] { return m_now; }};

    void At(std::chrono::milliseconds offset) { m_now = m_start + offset; }
};

TEST_F(NmeaSourcePriorityTest, RicherPositionKeepsThePoorerOutForFiveSeconds)
{
    At(0ms);
    EXPECT_TRUE(m_priority.CheckPositionPriority(1, eNmeaGLL));
    At(4900ms);
    EXPECT_FALSE(m_priority.CheckPositionPriority(1, eNmeaGGA));
    At(5000ms); // exactly five seconds still holds
    EXPECT_FALSE(m_priority.CheckPositionPriority(1, eNmeaGGA));
    At(5100ms);
    EXPECT_TRUE(m_priority.CheckPositionPriority(1, eNmeaGGA));
    // GGA is now the record; GLL ranks higher and is taken at once.
    At(5200ms);
    EXPECT_TRUE(m_priority.CheckPositionPriority(1, eNmeaGLL));
    At(5300ms);
    EXPECT_FALSE(m_priority.CheckPositionPriority(1, eNmeaRMC));
}

TEST_F(NmeaSourcePriorityTest, RefusalsDoNotExtendTheHold)
{
    // HDG once, then HDM every second: the first HDM taken is the one about 5 s after HDG.
    At(0ms);
    EXPECT_TRUE(m_priority.CheckHeadingPriority(1, eNmeaHDG));
    int firstAccepted = -1;
    for (int second = 1; second <= 8 && firstAccepted < 0; ++second)
    {
        At(std::chrono::milliseconds(second * 1000 + 10));
        if (m_priority.CheckHeadingPriority(1, eNmeaHDM))
            firstAccepted = second;
    }
    EXPECT_EQ(firstAccepted, 5);
}

TEST_F(NmeaSourcePriorityTest, PortsAndQuantitiesAreApart)
{
    At(0ms);
    EXPECT_TRUE(m_priority.CheckPositionPriority(2, eNmeaGLL));
    EXPECT_TRUE(m_priority.CheckPositionPriority(1, eNmeaGGA)); // port 2's GLL is not port 1's
    EXPECT_TRUE(m_priority.CheckHeadingPriority(1, eNmeaHDT));
    EXPECT_TRUE(m_priority.CheckHeadingPriority(2, eNmeaHDM));
    EXPECT_TRUE(m_priority.CheckDepthPriority(1, eNmeaDPT));
    EXPECT_FALSE(m_priority.CheckDepthPriority(1, eNmeaDBT));
    EXPECT_TRUE(m_priority.CheckDepthPriority(2, eNmeaDBT));

    // One VHW: its heading can be refused while its speed is taken.
    EXPECT_TRUE(m_priority.CheckHeadingPriority(3, eNmeaHDT));
    EXPECT_FALSE(m_priority.CheckHeadingPriority(3, eNmeaVHW));
    EXPECT_TRUE(m_priority.CheckSpeedPriority(3, eNmeaVHW));
    EXPECT_TRUE(m_priority.CheckSpeedPriority(3, eNmeaVBW));
    EXPECT_FALSE(m_priority.CheckSpeedPriority(3, eNmeaVHW));

    // One RMC: refused for position under GGA, taken for track.
    EXPECT_TRUE(m_priority.CheckPositionPriority(4, eNmeaGGA));
    EXPECT_FALSE(m_priority.CheckPositionPriority(4, eNmeaRMC));
    EXPECT_TRUE(m_priority.CheckTrackPriority(4, eNmeaRMC));
    EXPECT_TRUE(m_priority.CheckTrackPriority(4, eNmeaVTG));
    EXPECT_FALSE(m_priority.CheckTrackPriority(4, eNmeaRMC));
}

TEST_F(NmeaSourcePriorityTest, HeadingRanks)
{
    // From the richest down, each kind keeps every one below it out.
    const eSentenceType ranked[] = {eNmeaDYN, eNmeaASHR, eNmeaHDG, eNmeaHDT, eNmeaHDM, eNmeaVHW};
    int port = 10;
    for (size_t higher = 0; higher < std::size(ranked); ++higher)
    {
        for (size_t lower = higher + 1; lower < std::size(ranked); ++lower)
        {
            ++port;
            EXPECT_TRUE(m_priority.CheckHeadingPriority(port, ranked[higher]));
            EXPECT_FALSE(m_priority.CheckHeadingPriority(port, ranked[lower])) << higher << " " << lower;
            EXPECT_TRUE(m_priority.CheckHeadingPriority(port, ranked[higher]));
        }
    }
    // A kind outside the table ranks lowest.
    EXPECT_TRUE(m_priority.CheckHeadingPriority(99, eNmeaVHW));
    EXPECT_FALSE(m_priority.CheckHeadingPriority(99, eNmeaMWV));
}
} // namespace
