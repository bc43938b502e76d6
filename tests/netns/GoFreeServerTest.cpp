/*
 * Listens on the GoFree multicast group and checks the text that announces a TCP service, when it
 * is sent and how a failed set-up is reported. One test lets a running TCPServer announce itself;
 * the others use GoFreeServer directly, where BroadcastServiceMessage decides from its argument
 * and the time since the last announcement. A listener has to join the group before anything is
 * sent, or it misses the datagram.
 */
#include "core/TimeUtility.h"
#include "link/GoFreeServer.h"
#include "link/OZProtocolHandler.h"
#include "link/TCPServer.h"
#include "link/UdpSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <system_error>
#include <vector>

namespace
{
// A listener of the GoFree discovery group, as a chart plotter on the LAN.
class Listener
{
public:
    Listener()
    {
        EXPECT_TRUE(m_socket.Open());
        // Has to precede Bind, where the option takes effect; it lets other sockets on this
        // machine share the port.
        EXPECT_TRUE(m_socket.SetReuseAddress());
        EXPECT_TRUE(m_socket.Bind(GoFreeServer::cGoFreeMulticastGroup, GoFreeServer::cGoFreePort));
        EXPECT_TRUE(m_socket.JoinGroup(GoFreeServer::cGoFreeMulticastGroup, 0));
    }
    // The next announcement, or an empty text when none comes within 5 s.
    std::string Next()
    {
        if (m_socket.WaitReadable(5000) != 1)
            return std::string();
        unsigned char buffer[1024];
        const long n = m_socket.Receive(buffer, sizeof(buffer));
        return n > 0 ? std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n)) : std::string();
    }

private:
    UdpSocket m_socket;
};

// The clock hook takes a plain function, which cannot capture a variable, so the time lives at
// file level.
std::atomic<int64_t> s_now{0};
int64_t TestClock()
{
    return s_now.load();
}
} // namespace

TEST(GoFreeServerTest, ARunningTcpServerAnnouncesItselfWithTheJsonText)
{
    Listener listener;
    OZProtocolHandler handler(nullptr, nullptr);
    TCPServer server(&handler, "127.0.0.1", 10113, "Expedition");
    ASSERT_TRUE(server.StartThread());
    // Address and port come from the server's arguments; the name "Expedition" does not appear in
    // the text.
    EXPECT_EQ(listener.Next(), "{ \"Name\" : \"OZProcessor\",\"IP\":\"127.0.0.1\",\"Model\":\"OZP1\", \"Services\" : "
                               "[{\"Service\": \"nmea-0183\",\"Version\":4.0,\"Port\":10113}]}");
}

TEST(GoFreeServerTest, BusyServersAnnounceAtMostEvery950MillisecondsIdleOnesAfterEveryWait)
{
    s_now = 1000000;
    TimeUtility::SetClockForTesting(TestClock);
    Listener listener;
    GoFreeServer goFree("127.0.0.1", 10114);
    goFree.BroadcastServiceMessage(0); // time-out: announces
    // The clock now reads 1000949, one short of the interval; the next step reaches 1000950 and
    // lets busy traffic announce again.
    s_now += 949;
    goFree.BroadcastServiceMessage(2); // traffic, too soon
    s_now += 1;
    goFree.BroadcastServiceMessage(1); // traffic, 950 ms on: announces
    s_now += 10;
    goFree.BroadcastServiceMessage(0); // time-out: announces however recent the last
    // Sent after the announcements, the marker ends the loop below without a time-out, and a
    // surplus announcement would be counted before it.
    goFree.Send({'e', 'n', 'd'});
    // Put back before the loop, whose ASSERT_FALSE may leave the test early with the test clock
    // still set.
    TimeUtility::SetClockForTesting(nullptr);

    int announcements = 0;
    for (std::string text = listener.Next(); text != "end"; text = listener.Next())
    {
        ASSERT_FALSE(text.empty()) << "the end marker never came";
        EXPECT_EQ(text, goFree.GetMessage());
        ++announcements;
    }
    EXPECT_EQ(announcements, 3);
}

TEST(GoFreeServerTest, AnOverlongTextIsCutTo255BytesAndSentWithoutATerminator)
{
    Listener listener;
    GoFreeServer goFree("127.0.0.1", 10115);
    // Serves as text only, since the constructor has already set the adaptor from 127.0.0.1. Its
    // 300 characters alone push the JSON past 255 bytes.
    const std::string address(300, '9');
    goFree.CreateJsonMessage(address.c_str(), 10115);
    ASSERT_EQ(goFree.GetMessage().size(), 255U);
    goFree.BroadcastServiceMessage(0);
    const std::string text = listener.Next();
    EXPECT_EQ(text.size(), 255U);
    EXPECT_EQ(text, goFree.GetMessage());
    EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST(GoFreeServerTest, AnAdaptorAddressNobodyHasFailsTheSetUp)
{
    try
    {
        GoFreeServer goFree("10.9.8.7", 10116);
        FAIL() << "set up on an adaptor nobody has";
    }
    catch (const std::system_error& e)
    {
        // The message names the failing call, so an error from another set-up step does not pass.
        EXPECT_NE(std::string(e.what()).find("setsockopt(IP_MULTICAST_IF)"), std::string::npos) << e.what();
    }
}
