// Man overboard's NMEA 0183 sentences from the running daemon, read by pynmea2: a MOB raised
// over HTTP while GNSS gives a fix with its course and speed over ground carries them; once
// GNSS falls silent (the range now reckoned through the water from the heading and boat
// speed still coming in), `$IIMOB` and `$PMXS` carry the course and speed as empty fields,
// never as 0.0. With every input silent there is no range at all: `$IIBWR` and `$IIRMB`
// stop, never a range of 0, and `$IIMOB` and `$PMXS` go on with the MOB's position.
#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "link/UdpSocket.h"
#include "support/LanPeer.h"
#include "support/RunCommand.h"
#include "support/TempTextFiles.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr unsigned short cInputPort = 10190;
constexpr unsigned short cOutputPort = 10191;

// A fix (RMC) at 50 30' N, 1 15' W, making 5.0 kn on 90.0 degrees, time and date now.
std::string FixWithTrack()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char body[96];
    std::snprintf(body, sizeof(body), "GPRMC,%02d%02d%02d.00,A,5030.000,N,00115.000,W,5.0,90.0,%02d%02d%02d,,",
                  utc.tm_hour, utc.tm_min, utc.tm_sec, utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
    return LanPeer::Sentence(body);
}

// pynmea2's reading of the MOB sentences: "MOB <cog> <sog>" and "MXS <cog> <sog>", each
// field in quotes as read ('' when empty); "BAD" for a sentence it refuses.
const char* cPynmea = R"PY(
import sys, pynmea2
class MOB(pynmea2.TalkerSentence):
    fields = (('Emitter', 'emitter'), ('Status', 'status'), ('Activation time', 'activation_time'),
              ('Position source', 'position_source'), ('Activation date', 'activation_date'),
              ('Position time', 'position_time'), ('Latitude', 'lat'), ('N/S', 'lat_dir'),
              ('Longitude', 'lon'), ('E/W', 'lon_dir'), ('COG', 'cog'), ('SOG', 'sog'), ('MMSI', 'mmsi'),
              ('Battery', 'battery'))
for line in open(sys.argv[1], errors='replace'):
    line = line.strip()
    if not line:
        continue
    try:
        m = pynmea2.parse(line, check=True)
    except Exception:
        print('BAD %s' % line)
        continue
    if isinstance(m, (pynmea2.types.talker.BWR, pynmea2.types.talker.RMB)):
        print('%s %s' % (m.sentence_type, line))
    elif isinstance(m, MOB):
        print('MOB %r %r %s %s' % (m.cog, m.sog, m.lat, m.lon))
    elif isinstance(m, pynmea2.ProprietarySentence) and m.data[1] == 'MOB':
        # $PMXS,MOB,MOBnnnn,time,lat,N,lon,W,0.0,time in water,cog,sog,
        print('MXS %r %r %s %s' % (m.data[10], m.data[11], m.data[4], m.data[6]))
)PY";

class ManOverboardOutputTest : public DaemonFixture
{
protected:
    void StartDaemon()
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n");
        SeedFile("www/logs/DataLogs/.keep", "");
        std::vector<std::array<std::string, 3>> rows = {
            {"Distribution", "OutputFrequency", "1"},
            {"NMEA", "NmeaRxFilter0", "HDT,VHW,RMC"},
            {"NMEA", "NmeaTxFilter0", "MOB,MXS,BWR,RMB"},
            {"Heading", "Default", "HeadingSource0"},
            {"HeadingSource0", "Source", "NMEA0183"},
            {"HeadingSource0", "Instance", "20"},
            {"SpeedSource0", "Source", "NMEA0183"},
            {"SpeedSource0", "Instance", "20"},
            {"GPS", "Default", "GPSSource0"},
            {"GPSSource0", "Source", "NMEA0183"},
            {"GPSSource0", "Instance", "20"},
        };
        ASSERT_TRUE(StartWithLanNmea(rows, cInputPort, cOutputPort, m_output));
    }

    // The output's text until done holds for the pynmea2 reading of it (or the time is up),
    // the heading and boat speed sent every 200 ms meanwhile while withWater, and the fix too
    // while withFix.
    std::string Gather(bool withFix, std::chrono::seconds timeout, const std::function<bool(const std::string&)>& done,
                       bool withWater = true)
    {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + timeout;
        auto nextInput = std::chrono::steady_clock::now();
        auto nextCheck = nextInput + std::chrono::seconds(1);
        unsigned char buffer[2048];
        sockaddr_in from{};
        while (std::chrono::steady_clock::now() < end)
        {
            if (std::chrono::steady_clock::now() >= nextInput)
            {
                std::string input;
                if (withWater)
                    input = LanPeer::Sentence("IIHDT,90.0,T") + LanPeer::Sentence("IIVHW,90.0,T,,M,5.0,N,9.3,K");
                if (withFix)
                    input += FixWithTrack();
                if (!input.empty())
                    LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cInputPort, LanPeer::Bytes(input));
                nextInput += std::chrono::milliseconds(200);
            }
            if (m_output.WaitReadable(20) == 1)
            {
                const long n = m_output.ReceiveFrom(buffer, sizeof(buffer), from);
                if (n > 0)
                    text.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
            }
            if (std::chrono::steady_clock::now() >= nextCheck)
            {
                if (done(Read(text)))
                    break;
                nextCheck += std::chrono::seconds(1);
            }
        }
        return Read(text);
    }

    // pynmea2's reading of an output text.
    std::string Read(const std::string& text)
    {
        const std::string file = m_files.Save(text);
        const std::string script = m_files.Save(cPynmea);
        return RunCommand("/usr/bin/python3 " + script + " " + file);
    }

    // The lines of a reading that begin with the tag.
    static std::vector<std::string> Tagged(const std::string& reading, const std::string& tag)
    {
        std::vector<std::string> lines;
        std::istringstream in(reading);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(tag + " ", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    UdpSocket m_output;
    TempTextFiles m_files{"/tmp/ozp-mob-"};
};
} // namespace

TEST_F(ManOverboardOutputTest, TheCourseAndSpeedOverGroundGoOutEmptyWhileGnssIsSilent)
{
    StartDaemon();
    // The fix, heading and boat speed sent until the daemon holds the fix, then the MOB raised.
    Gather(true, std::chrono::seconds(20), [](const std::string&) {
        const std::string latitude = CurlClient::Body("fieldid=0x0100&senderid=dummy");
        return latitude.rfind("0x0100=", 0) == 0 && latitude.find("n/a") == std::string::npos;
    });
    ASSERT_EQ(CurlClient::Body("mob=start"), "Ok");

    // With the fix: its course and speed.
    const std::string known = Gather(true, std::chrono::seconds(20), [](const std::string& reading) {
        return reading.find("MOB '90.0' '5.0'") != std::string::npos &&
               reading.find("MXS '90.0' '5.0'") != std::string::npos;
    });
    EXPECT_NE(known.find("MOB '90.0' '5.0' 5030.0000 00115.0000"), std::string::npos) << known;
    EXPECT_NE(known.find("MXS '90.0' '5.0' 5030.0000 00115.0000"), std::string::npos) << known;

    // GNSS silent: the fix is out of date after 5 s, which the first sentences with an empty
    // course and speed show. Every sentence after that carries them empty; the range goes on
    // by dead reckoning, so the sentences go on.
    const std::string stale = Gather(false, std::chrono::seconds(30), [](const std::string& reading) {
        return reading.find("MOB '' ''") != std::string::npos && reading.find("MXS '' ''") != std::string::npos;
    });
    ASSERT_NE(stale.find("MOB '' ''"), std::string::npos) << stale;
    ASSERT_NE(stale.find("MXS '' ''"), std::string::npos) << stale;
    const std::string silent = Gather(false, std::chrono::seconds(20), [](const std::string& reading) {
        return Tagged(reading, "MOB").size() >= 3 && Tagged(reading, "MXS").size() >= 3;
    });
    EXPECT_EQ(silent.find("BAD"), std::string::npos) << silent;
    ASSERT_GE(Tagged(silent, "MOB").size(), 3U) << silent;
    ASSERT_GE(Tagged(silent, "MXS").size(), 3U) << silent;
    for (const char* tag : {"MOB", "MXS"})
        for (const std::string& line : Tagged(silent, tag))
            EXPECT_EQ(line, std::string(tag) + " '' '' 5030.0000 00115.0000");
    EXPECT_GE(Tagged(silent, "BWR").size(), 3U) << silent;  // the dead-reckoned range

    // Every input silent: once the dead-reckoned range reads not available, no pass has a
    // range. A pass begun before may still be read: from the first $IIMOB on, none.
    Gather(false, std::chrono::seconds(20), [](const std::string&) {
        return CurlClient::Body("fieldid=0x1114&senderid=dummy").find("n/a") != std::string::npos;
    }, false);
    ASSERT_NE(CurlClient::Body("fieldid=0x1114&senderid=dummy").find("n/a"), std::string::npos);
    const std::string none = Gather(false, std::chrono::seconds(20), [](const std::string& reading) {
        return Tagged(reading, "MOB").size() >= 4 && Tagged(reading, "MXS").size() >= 4;
    }, false);
    EXPECT_EQ(none.find("BAD"), std::string::npos) << none;
    const std::string afterFirst = none.substr(std::min(none.size(), none.find("MOB ")));
    ASSERT_GE(Tagged(afterFirst, "MOB").size(), 3U) << none;
    ASSERT_GE(Tagged(afterFirst, "MXS").size(), 3U) << none;
    EXPECT_TRUE(Tagged(afterFirst, "BWR").empty()) << none;
    EXPECT_TRUE(Tagged(afterFirst, "RMB").empty()) << none;
    for (const char* tag : {"MOB", "MXS"})
        for (const std::string& line : Tagged(afterFirst, tag))
            EXPECT_EQ(line, std::string(tag) + " '' '' 5030.0000 00115.0000");
    StopCleanly();
}
