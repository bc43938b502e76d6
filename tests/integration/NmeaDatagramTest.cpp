// NMEA 0183 sentences sent as UDP datagrams without a line end: the end of each datagram
// ends its sentence, so a true heading sent that way to the LAN "UDP Input" comes out of the
// LAN "UDP Output" as HDT. Numbers out of their range on that input go nowhere.
#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/UdpSocket.h"
#include "support/LanPeer.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr unsigned short cInputPort = 10196;
constexpr unsigned short cOutputPort = 10197;

class NmeaDatagramTest : public DaemonFixture
{
protected:
    void StartDaemon(const std::string& kinds = "HDT", const std::vector<std::array<std::string, 3>>& more = {})
    {
        // The HTTP interface answers field queries.
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n");
        std::vector<std::array<std::string, 3>> rows = {
            {"Distribution", "NetworkConnections", "in,out"},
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
            {"NMEA", "NmeaRxFilter0", kinds},
            {"NMEA", "NmeaTxFilter0", kinds},
            {"Heading", "Default", "HeadingSource0"},
            {"HeadingSource0", "Source", "NMEA0183"},
            {"HeadingSource0", "Instance", "20"}};
        rows.insert(rows.end(), more.begin(), more.end());
        ASSERT_TRUE(SqliteTool::CreateConfigTable(m_home + "/OZProcessor.db", rows));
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

namespace
{
// "$" + body + "*hh" with the body's checksum, no line end.
std::string Sentence(const std::string& body)
{
    unsigned checksum = 0;
    for (const char c : body)
        checksum ^= static_cast<unsigned char>(c);
    char text[8];
    std::snprintf(text, sizeof(text), "*%02X", checksum);
    return "$" + body + text;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}
} // namespace

// A wind speed of 1e39 and depths of -5 and 1e30 on the LAN input are refused: while they are
// all that input sends of wind and depth, the output sends no MWV and no DPT, and no shallow
// water alarm is raised; good values sent after them come out, a DPT with a third field too.
TEST_F(NmeaDatagramTest, NumbersOutOfTheirRangeAreNeitherSentOnNorAlarmed)
{
    StartDaemon("HDT,MWV,DPT", {{"Wind", "Default", "WindSource0"},
                                {"WindSource0", "Source", "NMEA0183"},
                                {"WindSource0", "Instance", "20"},
                                {"Depth", "Default", "depthsource0"},
                                {"DepthSource0", "Source", "NMEA0183"},
                                {"DepthSource0", "Instance", "20"},
                                {"Alarms", "Shallow Water", "3.0,true,true"}});
    const auto send = [](const std::vector<std::string>& bodies) {
        for (const std::string& body : bodies)
            LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cInputPort, LanPeer::Bytes(Sentence(body) + "\r\n"));
    };
    // The bad values with a heading, until the output has sent the heading five times: the
    // wind and depth sentences go out as often, so a stored bad value would have gone out too.
    std::string output;
    EXPECT_TRUE(RepeatUntil(
        [&] { send({"WIMWV,30.0,R,1e39,N,A", "SDDPT,-5.0,0.0", "SDDPT,1e30,0.0", "SDDPT,nan,0.0", "IIHDT,45.0,T"}); },
        [&] {
            Drain(output);
            return Count(output, "HDT,45.0,T*") >= 5;
        },
        std::chrono::seconds(60)))
        << output;
    EXPECT_EQ(output.find("MWV"), std::string::npos) << output;
    EXPECT_EQ(output.find("DPT"), std::string::npos) << output;
    EXPECT_TRUE(WaitForLogLine("NMEA wind speed out of range", 5000));
    EXPECT_TRUE(WaitForLogLine("NMEA depth out of range", 5000));

    // The same sentences with good values come out.
    output.clear();
    EXPECT_TRUE(RepeatUntil([&] { send({"WIMWV,30.0,R,12.0,N,A", "SDDPT,5.0,0.0", "IIHDT,45.0,T"}); },
                            [&] {
                                Drain(output);
                                return output.find("MWV,") != std::string::npos &&
                                       output.find("$IIDPT,5.00,") != std::string::npos;
                            },
                            std::chrono::seconds(60)))
        << output;
    for (const std::string& line : EventLogLines())
        EXPECT_EQ(line.find("Alarm Active Shallow Water"), std::string::npos) << line;

    // The three-field DPT of NMEA 0183 3.0 and later (maximum range empty or given) gives its
    // depth, to the field query and to the output alike.
    for (const auto& [sentence, sent, shown] :
         {std::array<std::string, 3>{"$SDDPT,4.2,0.0,*7D", "$IIDPT,4.20,0.00,*", "0x0401=04.2m"},
          std::array<std::string, 3>{"$SDDPT,4.7,0.0,100.0*57", "$IIDPT,4.70,0.00,*", "0x0401=04.7m"}})
    {
        output.clear();
        std::string query;
        EXPECT_TRUE(RepeatUntil(
            [&] {
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cInputPort, LanPeer::Bytes(sentence + "\r\n"));
            },
            [&] {
                Drain(output);
                query = CurlClient::Body("fieldid=0x0401&senderid=dummy");
                return output.find(sent) != std::string::npos && query.rfind(shown, 0) == 0;
            },
            std::chrono::seconds(60)))
            << sentence << "\n" << query << "\n" << output;
    }
    StopCleanly();
}
