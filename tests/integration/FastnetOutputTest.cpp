#include "integration/DaemonFixture.h"
#include "support/FakeInterfaceBoard.h"
#include "support/LanPeer.h"

#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using Message = FakeInterfaceBoard::Message;

class FastnetOutputTest : public DaemonFixture
{
};

bool IsAnnounce(const Message& message)
{
    return message.frame.size() == 7 && message.frame[3] == 0x0A;
}
} // namespace

TEST_F(FastnetOutputTest, TheBoardHearsTheProcessorsThreeNodesAnnouncedAtStart)
{
    FakeInterfaceBoard board;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(LanPeer::WaitFor([&] { return board.Heard(2040, IsAnnounce).size() >= 3; }))
        << "announces heard: " << board.Heard(2040, IsAnnounce).size();
    const std::vector<Message> announces = board.Heard(2040, IsAnnounce);
    ASSERT_EQ(announces.size(), 3U);
    for (const Message& message : announces)
    {
        EXPECT_TRUE(message.wellFormed);
        EXPECT_EQ(message.header.sender, 15);
        EXPECT_EQ(message.header.recipient, 14);
    }
    EXPECT_EQ(announces[0].frame, (Bytes{0xFF, 0x01, 0x02, 0x0A, 0xF4, 0x00, 0x00}));
    EXPECT_EQ(announces[1].frame, (Bytes{0xFF, 0x05, 0x02, 0x0A, 0xF0, 0x00, 0x00}));
    EXPECT_EQ(announces[2].frame, (Bytes{0xFF, 0x09, 0x02, 0x0A, 0xEC, 0x00, 0x00}));
    ASSERT_TRUE(WaitForLogLine("Loading Fastnet Output Configuration", DaemonFixture::cStartUpTimeoutMs));
    StopCleanly();
}
