// NMEA 0183 sentences sent as UDP datagrams without a line end: the end of each datagram
// ends its sentence, so a true heading sent that way to the LAN "UDP Input" comes out of the
// LAN "UDP Output" as HDT.
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/UdpSocket.h"
#include "support/LanPeer.h"

#include <chrono>
#include <string>
#include <vector>

namespace
{
constexpr unsigned short cInputPort = 10196;
constexpr unsigned short cOutputPort = 10197;

class NmeaDatagramTest : public DaemonFixture
{
protected:
    void StartDaemon()
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n");
        ASSERT_TRUE(SqliteTool::CreateConfigTable(
            m_home + "/OZProcessor.db",
            {{"Distribution", "NetworkConnections", "in,out"},
             {"NetworkConnection:in", "Enabled", "1"},
             {"NetworkConnection:in", "ConnectionType", "UDP Input"},
             {"NetworkConnection:in", "Format", "NMEA0183"},
             {"NetworkConnection:in", "AdaptorAddress", "127.0.0.1"},
             {"NetworkConnection:in", "Port", std::to_string(cInputPort)},
             {"NetworkConnection:out", "Enabled", "1"},
             {"NetworkConnection:out", "ConnectionType", "UDP Output"},
             {"NetworkConnection:out", "Format", "NMEA0183"},
             {"NetworkConnection:out", "AdaptorAddress", "127.0.0.1"},
             {"NetworkConnection:out", "UDPAddress", "127.0.0.1"},
             {"NetworkConnection:out", "Port", std::to_string(cOutputPort)},
             {"NMEA", "NmeaRxFilter0", "HDT"},
             {"NMEA", "NmeaTxFilter0", "HDT"},
             {"Heading", "Default", "HeadingSource0"},
             {"HeadingSource0", "Source", "NMEA0183"},
             {"HeadingSource0", "Instance", "20"}}));
        ASSERT_TRUE(m_output.Open());
        ASSERT_TRUE(m_output.Bind("127.0.0.1", cOutputPort));
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
        ASSERT_TRUE(WaitForLogLine("UDPReader() Opened Reader on 127.0.0.1:" + std::to_string(cInputPort), 20000));
    }

    // Appends what the output sent until it has been quiet for 100 ms.
    void Drain(std::string& text)
    {
        unsigned char buffer[2048];
        sockaddr_in from{};
        while (m_output.WaitReadable(100) == 1)
        {
            const long n = m_output.ReceiveFrom(buffer, sizeof(buffer), from);
            if (n <= 0)
                break;
            text.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        }
    }

    UdpSocket m_output;
};
} // namespace

TEST_F(NmeaDatagramTest, SentencesWithoutLineEndsInDatagramsReachTheOutput)
{
    StartDaemon();
    std::string output;
    // Eight datagrams of one sentence each, from 127.0.0.2 (the reader drops datagrams
    // from its own adaptor address), as long as it takes the heading to come out.
    EXPECT_TRUE(RepeatUntil(
        [] {
            for (int i = 0; i < 8; ++i)
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cInputPort, LanPeer::Bytes("$IIHDT,45.0,T*13"));
        },
        [&] {
            Drain(output);
            return output.find("HDT,45.0,T*") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << output;
    StopCleanly();
}
