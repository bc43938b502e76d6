// A true heading on the LAN NMEA 0183 input goes out to Expedition as a magnetic heading
// (channel 13) only once a GNSS fix has given a variation: before that there is none, not
// the true heading under the magnetic name. The other way the same: a magnetic heading
// (HDG) goes out as a true one (HDT) only with a variation, the sentence's own or the
// one of a fix. The home holds the shipped magnetic models.
#include "core/Angle.h"
#include "core/TimeUtility.h"
#include "distribution/ExpeditionUtility.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/UdpSocket.h"
#include "nmea0183/NmeaUtility.h"
#include "support/LanPeer.h"

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/MagneticModel.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr unsigned short cInputPort = 10190;
// The NMEA 0183 and the Expedition outputs both send to this port: '$' lines are the one,
// '#' packets the other.
constexpr unsigned short cOutputPort = 10191;
constexpr double cHeading = 45.0;
constexpr double cLatitude = 50.5;
constexpr double cLongitude = -1.25;
const std::string cShippedModels = std::string(OZP_SOURCE_DIR) + "/dist/home/www/logs/MagModel";

// The declination at the test position now, by the shipped model the daemon uses.
double Declination()
{
    const double year = TimeUtility::CurrentDecimalYearMonth();
    const GeographicLib::MagneticModel model(year >= 2025.0 ? "wmm2025" : "wmm2020", cShippedModels,
                                             GeographicLib::Geocentric::WGS84());
    double bx = 0, by = 0, bz = 0, h = 0, f = 0, declination = 0, inclination = 0;
    model(year, cLatitude, cLongitude, 0.0, bx, by, bz);
    GeographicLib::MagneticModel::FieldComponents(bx, by, bz, h, f, declination, inclination);
    return declination;
}

class MagneticHeadingOutputTest : public DaemonFixture
{
protected:
    // The LAN input takes the sentences of rxFilter, the LAN output sends those of txFilter;
    // heading and fix come from the LAN input, and the wind too when wind is set.
    void StartDaemon(const std::string& rxFilter = "HDT,RMC", const std::string& txFilter = "HDT", bool wind = false)
    {
        ASSERT_TRUE(m_output.Open());
        ASSERT_TRUE(m_output.Bind("127.0.0.1", cOutputPort));
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n");
        SeedFile("www/logs/DataLogs/.keep", "");
        SeedMagneticModels();
        std::vector<std::array<std::string, 3>> rows = {
            {"Distribution", "NetworkConnections", "in,out,exp"},
            {"NMEA", "NmeaRxFilter0", rxFilter},
            {"NMEA", "NmeaTxFilter0", txFilter},
        };
        SqliteTool::AddLanNmeaSource(rows, "Heading");
        SqliteTool::AddLanNmeaSource(rows, "GPS");
        if (wind)
            SqliteTool::AddLanNmeaSource(rows, "Wind");
        SqliteTool::AddLoopbackConnection(rows, "in", "UDP Input", "NMEA0183", cInputPort);
        SqliteTool::AddLoopbackConnection(rows, "out", "UDP Output", "NMEA0183", cOutputPort);
        SqliteTool::AddLoopbackConnection(rows, "exp", "UDP Output", "Expedition", cOutputPort);
        ASSERT_TRUE(SqliteTool::CreateConfigTable(m_home + "/OZProcessor.db", rows));
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
        ASSERT_TRUE(WaitForLogLine("UDPReader() Opened Reader on 127.0.0.1:" + std::to_string(cInputPort), 20000));
    }

    // Sends the input every 100 ms and reads the outputs until done(datagram) holds for a
    // datagram or the deadline passes.
    bool ReadUntil(const std::string& input, const std::function<bool(const std::string&)>& done,
                   std::chrono::seconds deadline)
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        auto nextInput = std::chrono::steady_clock::now();
        unsigned char buffer[2048];
        sockaddr_in from{};
        while (std::chrono::steady_clock::now() < end)
        {
            if (std::chrono::steady_clock::now() >= nextInput)
            {
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cInputPort, LanPeer::Bytes(input));
                nextInput += std::chrono::milliseconds(100);
            }
            if (m_output.WaitReadable(20) != 1)
                continue;
            const long n = m_output.ReceiveFrom(buffer, sizeof(buffer), from);
            if (n > 0 && done(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n))))
                return true;
        }
        return false;
    }

    // The heading of the first HDT sentence of the datagram; false when it holds none.
    static bool TrueHeading(const std::string& datagram, double& value)
    {
        const size_t at = datagram.find("HDT,");
        if (at == std::string::npos)
            return false;
        value = std::strtod(datagram.c_str() + at + 4, nullptr);
        return true;
    }

    // An Expedition packet with a good checksum.
    static bool IsExpedition(const std::string& datagram)
    {
        return datagram.rfind("#0,", 0) == 0 &&
               ExpeditionUtility::CheckCrC(std::vector<uint8_t>(datagram.begin(), datagram.end()));
    }

    // The value of an Expedition channel in the packet; false when it is not there.
    static bool Channel(const std::string& packet, int channel, double& value)
    {
        // "#0," then channel and value pairs up to the '*'.
        std::istringstream items(packet.substr(3, packet.find('*') - 3));
        std::string key;
        std::string text;
        while (std::getline(items, key, ',') && std::getline(items, text, ','))
        {
            if (key == std::to_string(channel))
            {
                value = std::strtod(text.c_str(), nullptr);
                return true;
            }
        }
        return false;
    }

    UdpSocket m_output;
};
} // namespace

TEST_F(MagneticHeadingOutputTest, NoMagneticHeadingToExpeditionUntilAFixGivesTheVariation)
{
    StartDaemon();
    const std::string heading = LanPeer::Sentence("IIHDT,45.0,T");

    // The heading has reached the outputs once the NMEA 0183 output sends it back; the
    // Expedition packets made after that carry no magnetic heading.
    bool headingOut = false;
    int packets = 0;
    int withHeading = 0;
    std::string last;
    ASSERT_TRUE(ReadUntil(heading,
                          [&](const std::string& datagram)
                          {
                              if (datagram.find("HDT,45.0,T") != std::string::npos)
                                  headingOut = true;
                              else if (headingOut && IsExpedition(datagram))
                              {
                                  double value = 0;
                                  // The first may have been made before the heading came.
                                  if (++packets > 1 && Channel(datagram, 13, value))
                                      ++withHeading;
                                  last = datagram;
                              }
                              return packets >= 20;
                          },
                          std::chrono::seconds(60)))
        << "heading out: " << headingOut << ", packets: " << packets;
    EXPECT_EQ(withHeading, 0) << last;

    // A fix: the variation of the position, and the magnetic heading made with it.
    const double expected = cHeading - Declination();
    double value = 0;
    ASSERT_TRUE(ReadUntil(heading + LanPeer::FixNow(),
                          [&](const std::string& datagram)
                          {
                              last = datagram;
                              return IsExpedition(datagram) && Channel(datagram, 13, value);
                          },
                          std::chrono::seconds(60)))
        << last;
    EXPECT_NEAR(value, expected, 0.015) << last;
    EXPECT_GT(std::fabs(expected - cHeading), 0.05) << "the test position needs a variation to tell the two apart";
}

TEST_F(MagneticHeadingOutputTest, NoTrueHeadingFromAMagneticOneUntilAVariationIsKnown)
{
    StartDaemon("HDG,MWV,RMC", "HDT,MWV", true);
    // The magnetic heading travels with the wind in one datagram: the wind going out shows
    // the datagram was taken.
    const std::string wind = LanPeer::Sentence("WIMWV,30.0,R,15.0,N,A");
    const std::string magnetic = LanPeer::Sentence("HCHDG,100.0,,,,") + wind;

    // A fresh home: no fix, no stored position, no variation. Over many output cycles of
    // the wind no true heading goes out.
    int windOut = 0;
    int headingsOut = 0;
    std::string last;
    ASSERT_TRUE(ReadUntil(magnetic,
                          [&](const std::string& datagram)
                          {
                              double value = 0;
                              if (TrueHeading(datagram, value))
                              {
                                  ++headingsOut;
                                  last = datagram;
                              }
                              if (datagram.find("MWV,") != std::string::npos)
                                  ++windOut;
                              return windOut >= 30;
                          },
                          std::chrono::seconds(60)))
        << "wind out: " << windOut;
    EXPECT_EQ(headingsOut, 0) << last;

    // The sentence's own variation (3 degrees east) makes the true heading.
    double value = 0;
    ASSERT_TRUE(ReadUntil(LanPeer::Sentence("HCHDG,100.0,,,3.0,E") + wind,
                          [&](const std::string& datagram)
                          {
                              last = datagram;
                              return TrueHeading(datagram, value);
                          },
                          std::chrono::seconds(60)))
        << last;
    EXPECT_NEAR(value, 103.0, 0.051) << last;

    // Without its own variation, once a fix has given the variation of the position, the
    // true heading is made with that (the damped heading goes there from 103).
    const double expected = Angle(100.0 + Declination()).Degrees();
    EXPECT_GT(std::fabs(expected - 103.0), 0.5) << "the two variations must differ";
    EXPECT_TRUE(ReadUntil(magnetic + LanPeer::FixNow(),
                          [&](const std::string& datagram)
                          {
                              last = datagram;
                              return TrueHeading(datagram, value) && std::fabs(value - expected) < 0.051;
                          },
                          std::chrono::seconds(60)))
        << "expected " << expected << ", last " << last;
}
