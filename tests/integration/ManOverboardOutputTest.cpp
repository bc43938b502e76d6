// Man overboard's NMEA 0183 sentences from the running daemon, read by pynmea2: a MOB raised
// over HTTP while GNSS gives a fix with its course and speed over ground carries them; once
// GNSS falls silent (the range now reckoned through the water from the heading and boat
// speed still coming in), `$IIMOB` and `$PMXS` carry the course and speed as empty fields,
// never as 0.0. With every input silent there is no range at all: `$IIBWR` and `$IIRMB`
// stop, never a range of 0, and `$IIMOB` and `$PMXS` go on with the MOB's position.
// A MOB raised while GNSS is silent, or with a fix a few seconds old, is where the boat was at
// its trigger, from the fixes before or after it and the run through the water, and is kept
// over a restart; one raised before the first fix of the run sends its dead-reckoned range and
// bearing from the trigger on, before it has a position.
#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/UdpSocket.h"
#include "support/LanPeer.h"
#include "support/RunCommand.h"
#include "support/TempTextFiles.h"

#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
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

constexpr double cStartLatitude = 50.5;
constexpr double cStartLongitude = -1.25;
// The boat's 5.0 kn through the water and over the ground, in m/s.
constexpr double cMetresPerSecond = 5.0 * 0.51445;

// The system clock now, in seconds since the epoch.
double Now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A fix (RMC) run metres due east of 50 30' N, 1 15' W, making 5.0 kn on 90.0 degrees, time
// and date now.
std::string FixWithTrack(double run = 0.0)
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    double latitude = 0, longitude = 0;
    GeographicLib::Geodesic::WGS84().Direct(cStartLatitude, cStartLongitude, 90.0, run, latitude, longitude);
    const double west = -longitude;
    const int degrees = static_cast<int>(west);
    char body[96];
    std::snprintf(body, sizeof(body), "GPRMC,%02d%02d%02d.00,A,%02d%07.4f,N,%03d%07.4f,W,5.0,90.0,%02d%02d%02d,,",
                  utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(latitude),
                  (latitude - static_cast<int>(latitude)) * 60.0, degrees, (west - degrees) * 60.0, utc.tm_mday,
                  utc.tm_mon + 1, utc.tm_year % 100);
    return LanPeer::Sentence(body);
}

// Metres east of the start of an NMEA 0183 position (ddmm.mmmm N, dddmm.mmmm W).
double RunEast(const std::string& latitude, const std::string& longitude)
{
    const double lat = std::stod(latitude.substr(0, 2)) + std::stod(latitude.substr(2)) / 60.0;
    const double lon = -(std::stod(longitude.substr(0, 3)) + std::stod(longitude.substr(3)) / 60.0);
    double distance = 0;
    GeographicLib::Geodesic::WGS84().Inverse(cStartLatitude, cStartLongitude, lat, lon, distance);
    return lon < cStartLongitude ? -distance : distance;
}

// pynmea2's reading of the MOB sentences: "MOB <cog> <sog>" and "MXS <cog> <sog>", each
// field in quotes as read ('' when empty); "BAD" for a sentence it refuses.
const char* cPynmea = R"PY(
import sys, calendar, time, pynmea2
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
        if isinstance(m, pynmea2.types.talker.BWR):
            print('BWRAT %s %s' % (m.lat_next, m.lon_next))
    elif isinstance(m, MOB):
        print('MOB %r %r %s %s' % (m.cog, m.sog, m.lat, m.lon))
        # The trigger's second (UT, seconds since the epoch) and where the MOB is.
        if m.activation_time and m.activation_date:
            at = calendar.timegm(time.strptime(m.activation_date + m.activation_time[:6], '%d%m%y%H%M%S'))
            print('MOBAT %s %d %s %s' % (m.emitter, at, m.lat, m.lon))
    elif isinstance(m, pynmea2.ProprietarySentence) and m.data[1] == 'MOB':
        # $PMXS,MOB,MOBnnnn,time,lat,N,lon,W,0.0,time in water,cog,sog,
        print('MXS %r %r %s %s' % (m.data[10], m.data[11], m.data[4], m.data[6]))
)PY";

class ManOverboardOutputTest : public DaemonFixture
{
protected:
    void StartDaemon(unsigned short inputPort = cInputPort, unsigned short outputPort = cOutputPort)
    {
        m_inputPort = inputPort;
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
        ASSERT_TRUE(StartWithLanNmea(rows, inputPort, outputPort, m_output));
    }

    // The output's text until done holds for the pynmea2 reading of it (or the time is up),
    // the heading and boat speed sent every 200 ms meanwhile while withWater, and the fix too
    // while withFix (moving east at the boat's speed from m_sailedFrom once that is set).
    std::string Gather(bool withFix, std::chrono::milliseconds timeout,
                       const std::function<bool(const std::string&)>& done, bool withWater = true)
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
                {
                    m_lastFixAt = Now();
                    input += FixWithTrack(m_sailedFrom > 0 ? Sailed(m_lastFixAt) : 0.0);
                }
                if (!input.empty())
                    LanPeer::SendFrom("127.0.0.2", "127.0.0.1", m_inputPort, LanPeer::Bytes(input));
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

    // Metres the boat has sailed east by the time t (system clock, seconds).
    double Sailed(double t) const { return cMetresPerSecond * (t - m_sailedFrom); }

    // Whether every field the query lists reads a value.
    static bool Known(const std::string& fields)
    {
        const std::string body = CurlClient::Body("fieldid=" + fields + "&senderid=dummy");
        return body.rfind("0x", 0) == 0 && body.find("n/a") == std::string::npos;
    }

    // The MOB sentences of the MOB with the emitter's id in a reading: each "MOBAT" line's
    // trigger second and position, and each `$IIBWR`'s position.
    struct Placed
    {
        std::vector<double> triggers;
        std::vector<double> runs;     // metres east of the start, `$IIMOB`
        std::vector<double> bwrRuns;  // and `$IIBWR`
    };
    static Placed PlacedOf(const std::string& reading, const std::string& emitter)
    {
        Placed placed;
        for (const std::string& line : Tagged(reading, "MOBAT"))
        {
            std::istringstream in(line.substr(6));
            std::string id, latitude, longitude;
            double at = 0;
            if (in >> id >> at >> latitude >> longitude && id == emitter)
            {
                placed.triggers.push_back(at);
                placed.runs.push_back(RunEast(latitude, longitude));
            }
        }
        for (const std::string& line : Tagged(reading, "BWRAT"))
        {
            std::istringstream in(line.substr(6));
            std::string latitude, longitude;
            if (in >> latitude >> longitude)
                placed.bwrRuns.push_back(RunEast(latitude, longitude));
        }
        return placed;
    }

    // Each `$IIBWR` of a reading: its time of day (seconds), the MOB's position fields as sent
    // (empty while it has none), its bearing true and its range in metres.
    struct Bwr
    {
        double timeOfDay = 0;
        std::string latitude;
        std::string longitude;
        double bearing = NAN;
        double range = NAN;
    };
    static std::vector<Bwr> BwrOf(const std::string& reading)
    {
        std::vector<Bwr> sentences;
        for (const std::string& line : Tagged(reading, "BWR"))
        {
            // $IIBWR,hhmmss.00,lat,N,lon,W,bearing,T,bearing,M,range,N,MOB,A*hh
            std::vector<std::string> fields;
            std::istringstream in(line.substr(4));
            for (std::string field; std::getline(in, field, ',');)
                fields.push_back(field);
            if (fields.size() < 13 || fields[1].size() < 6)
                continue;
            Bwr bwr;
            bwr.timeOfDay = std::stod(fields[1].substr(0, 2)) * 3600 + std::stod(fields[1].substr(2, 2)) * 60 +
                            std::stod(fields[1].substr(4));
            bwr.latitude = fields[2];
            bwr.longitude = fields[4];
            bwr.bearing = std::stod(fields[6]);
            bwr.range = std::stod(fields[10]) * 1852.0;
            sentences.push_back(bwr);
        }
        return sentences;
    }

    // Restarts the daemon on the same home; returns once its input is open again. Without
    // the stored position: the new run starts with none (as a fresh home does).
    void Restart(bool forgetPosition = false)
    {
        StopCleanly();
        if (forgetPosition)
        {
            ASSERT_TRUE(SqliteTool::Run(m_home + "/OZProcessor.db",
                                        ".timeout 5000\nDELETE FROM tblConfig WHERE section='Last Known Position';"));
        }
        const size_t before = EventLogLines().size();
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs, before));
        ASSERT_TRUE(WaitForLogLine("UDPReader() Opened Reader on 127.0.0.1:" + std::to_string(m_inputPort), 20000,
                                   before));
    }

    UdpSocket m_output;
    TempTextFiles m_files{"/tmp/ozp-mob-"};
    unsigned short m_inputPort = cInputPort;
    double m_sailedFrom = 0;
    double m_lastFixAt = 0;  // when the last fix was sent (system clock, seconds)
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
    const double fixAt = m_lastFixAt;  // nothing is sent while the request is answered
    ASSERT_EQ(CurlClient::Body("mob=start"), "Ok");

    // With the fix: its course and speed.
    const std::string known = Gather(true, std::chrono::seconds(20), [](const std::string& reading) {
        return reading.find("MOB '90.0' '5.0'") != std::string::npos &&
               reading.find("MXS '90.0' '5.0'") != std::string::npos;
    });
    // The fixes all at the start: the MOB there, moved by the boat's run through the water (5.0
    // kn east) from the last fix sent to the trigger's second, up to a second back from the
    // trigger: within a few 200-ms steps (and a fix the daemon took late on a loaded machine).
    const std::vector<std::string> withFix = Tagged(known, "MOB");
    ASSERT_FALSE(withFix.empty()) << known;
    const std::string at = withFix.front().substr(withFix.front().rfind(' ', withFix.front().rfind(' ') - 1));
    std::istringstream atFields(at);
    std::string atLatitude, atLongitude;
    ASSERT_TRUE(atFields >> atLatitude >> atLongitude) << at;
    const Placed placed = PlacedOf(known, "MOB001");
    ASSERT_FALSE(placed.triggers.empty()) << known;
    EXPECT_NEAR(RunEast(atLatitude, atLongitude), cMetresPerSecond * (placed.triggers.front() - fixAt), 2.0) << known;
    EXPECT_NE(known.find("MOB '90.0' '5.0'" + at), std::string::npos) << known;
    EXPECT_NE(known.find("MXS '90.0' '5.0'" + at), std::string::npos) << known;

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
            EXPECT_EQ(line, std::string(tag) + " '' ''" + at);
    EXPECT_GE(Tagged(silent, "BWR").size(), 3U) << silent;  // the dead-reckoned range

    // Every input silent: once the dead-reckoned range reads not available, no pass has a
    // range. A pass begun before may still be read: from the first $IIMOB on, none. On a
    // loaded machine the output read may still hold passes made seconds before the range read
    // n/a, in the order sent: what follows the last `$IIBWR` stamped in the second it was read
    // or before is what counts.
    Gather(false, std::chrono::seconds(20), [](const std::string&) {
        return CurlClient::Body("fieldid=0x1114&senderid=dummy").find("n/a") != std::string::npos;
    }, false);
    ASSERT_NE(CurlClient::Body("fieldid=0x1114&senderid=dummy").find("n/a"), std::string::npos);
    const double unknownSince = std::fmod(std::floor(Now()), 86400.0);
    const std::string none = Gather(false, std::chrono::seconds(20), [](const std::string& reading) {
        return Tagged(reading, "MOB").size() >= 4 && Tagged(reading, "MXS").size() >= 4;
    }, false);
    EXPECT_EQ(none.find("BAD"), std::string::npos) << none;
    size_t passesAfter = 0;
    const std::string bwr = "BWR $IIBWR,";
    for (size_t at = none.find(bwr); at != std::string::npos; at = none.find(bwr, at + 1))
    {
        const std::string hhmmss = none.substr(at + bwr.size(), 6);
        const double stamped = std::stod(hhmmss.substr(0, 2)) * 3600 + std::stod(hhmmss.substr(2, 2)) * 60 +
                               std::stod(hhmmss.substr(4, 2));
        if (std::fmod(unknownSince - stamped + 86400.0, 86400.0) < 43200.0)
            passesAfter = at + 1;
    }
    const std::string later = none.substr(passesAfter);
    const std::string afterFirst = later.substr(std::min(later.size(), later.find("MOB ")));
    ASSERT_GE(Tagged(afterFirst, "MOB").size(), 3U) << none;
    ASSERT_GE(Tagged(afterFirst, "MXS").size(), 3U) << none;
    EXPECT_TRUE(Tagged(afterFirst, "BWR").empty()) << none;
    EXPECT_TRUE(Tagged(afterFirst, "RMB").empty()) << none;
    for (const char* tag : {"MOB", "MXS"})
        for (const std::string& line : Tagged(afterFirst, tag))
            EXPECT_EQ(line, std::string(tag) + " '' ''" + at);
    StopCleanly();
}

// The boat sails east at 5.0 kn by GNSS and through the water. GNSS falls silent and the MOB is
// raised once the fix is out of date (5 s): `$IIMOB`, `$PMXS` and `$IIBWR` go out with the
// boat's position at the trigger's second (the last fix reckoned on to it through the water),
// also once fixes are back, and the MOB is still there, where it was, after a restart. After the
// restart, a MOB raised before any fix of the new run sends its dead-reckoned range and
// bearing from the trigger on (`$IIBWR` without a position) and the rest of it from the first
// fix on, at the boat's position at its trigger (the fix reckoned back to it), never at the
// position the configuration held at the start.
TEST_F(ManOverboardOutputTest, AMOBRaisedWithoutACurrentFixIsWhereTheBoatWasAtItsTrigger)
{
    constexpr double cTolerance = 4.0;  // metres: a few 200-ms steps either way
    StartDaemon(10192, 10193);
    m_sailedFrom = Now();
    Gather(true, std::chrono::seconds(30), [](const std::string&) { return Known("0x0100,0x1201,0x1500"); });
    ASSERT_TRUE(Known("0x0100,0x1201,0x1500"));

    // GNSS silent, the water track going on, until the fix is out of date; then the MOB.
    Gather(false, std::chrono::seconds(20), [](const std::string&) { return !Known("0x0100"); });
    ASSERT_FALSE(Known("0x0100"));
    ASSERT_EQ(CurlClient::Body("mob=start"), "Ok");
    const std::string raised = Gather(false, std::chrono::seconds(20), [](const std::string& reading) {
        return !PlacedOf(reading, "MOB001").runs.empty() && !PlacedOf(reading, "MOB001").bwrRuns.empty();
    });
    const std::string back = Gather(true, std::chrono::seconds(20), [](const std::string& reading) {
        return PlacedOf(reading, "MOB001").runs.size() >= 3 && PlacedOf(reading, "MOB001").bwrRuns.size() >= 3;
    });
    for (const std::string* reading : {&raised, &back})
    {
        const Placed placed = PlacedOf(*reading, "MOB001");
        ASSERT_FALSE(placed.runs.empty()) << *reading;
        ASSERT_FALSE(placed.bwrRuns.empty()) << *reading;
        const double atTrigger = Sailed(placed.triggers.front());
        for (double run : placed.runs)
            EXPECT_NEAR(run, atTrigger, cTolerance) << *reading;
        for (double run : placed.bwrRuns)
            EXPECT_NEAR(run, atTrigger, cTolerance) << *reading;
    }
    const Placed first = PlacedOf(back, "MOB001");
    const double firstRun = first.runs.front();
    const double firstTrigger = first.triggers.front();

    // After a restart, before any fix: the stored MOB, where it was. The position stored at
    // the stop is forgotten, so that the run's steps before its first fix are made without
    // one near the boat.
    Restart(true);
    const std::string restored = Gather(false, std::chrono::seconds(30), [](const std::string& reading) {
        return !PlacedOf(reading, "MOB001").runs.empty();
    });
    const Placed kept = PlacedOf(restored, "MOB001");
    ASSERT_FALSE(kept.runs.empty()) << restored;
    EXPECT_EQ(kept.triggers.front(), firstTrigger);
    EXPECT_NEAR(kept.runs.front(), firstRun, 0.5) << restored;

    // A MOB raised before any fix of this run: while GNSS stays silent (15 s here, so that the
    // fix itself would be 38 m off, and the run's east-west part counted at the equator 14 m)
    // its position waits, but its dead-reckoned range and bearing go out from the trigger on
    // (`$IIBWR` with empty position fields): the run through the water since the trigger's
    // second. Then it is where the boat was at its trigger.
    // The water track going again before the second MOB (the boat speed and heading worked
    // out, and a few log steps made): its dead reckoning runs from the steps before its trigger.
    Gather(false, std::chrono::seconds(30), [](const std::string&) { return Known("0x1201,0x1500"); });
    ASSERT_TRUE(Known("0x1201,0x1500"));
    Gather(false, std::chrono::seconds(2), [](const std::string&) { return false; });
    ASSERT_EQ(CurlClient::Body("mob=stop"), "Ok");
    const double beforeRaise = Now();
    ASSERT_EQ(CurlClient::Body("mob=start"), "Ok");
    const double raisedAt = Now();
    const std::string waiting = Gather(false, std::chrono::seconds(20), [&](const std::string&) {
        return Now() - raisedAt >= 15.0;
    });
    EXPECT_TRUE(PlacedOf(waiting, "MOB002").runs.empty()) << waiting;
    const std::vector<Bwr> reckoned = BwrOf(waiting);
    EXPECT_GE(reckoned.size(), 2U) << waiting;
    const double secondsOfDay = 86400.0;
    for (const Bwr& bwr : reckoned)
    {
        SCOPED_TRACE(std::to_string(bwr.timeOfDay));
        EXPECT_EQ(bwr.latitude, "");
        EXPECT_EQ(bwr.longitude, "");
        EXPECT_NEAR(bwr.bearing, 270.0, 5.0);
        // Sent within the second its time names, the trigger's second between the two readings
        // of the clock around the request; a few 200-ms steps either way.
        const double since = std::fmod(bwr.timeOfDay - std::fmod(std::floor(raisedAt), secondsOfDay) +
                                           secondsOfDay, secondsOfDay);
        const double span = std::floor(raisedAt) - std::floor(beforeRaise);
        EXPECT_GE(bwr.range, cMetresPerSecond * since - cTolerance);
        EXPECT_LE(bwr.range, cMetresPerSecond * (since + 1.0 + span) + cTolerance);
    }
    const std::string fixed = Gather(true, std::chrono::seconds(20), [](const std::string& reading) {
        return PlacedOf(reading, "MOB002").runs.size() >= 3 && PlacedOf(reading, "MOB002").bwrRuns.size() >= 3;
    });
    const Placed second = PlacedOf(fixed, "MOB002");
    ASSERT_GE(second.runs.size(), 3U) << fixed;
    ASSERT_GE(second.bwrRuns.size(), 3U) << fixed;
    const double atTrigger = Sailed(second.triggers.front());
    for (double run : second.runs)
        EXPECT_NEAR(run, atTrigger, cTolerance) << fixed;
    for (double run : second.bwrRuns)
        EXPECT_NEAR(run, atTrigger, cTolerance) << fixed;
    StopCleanly();
}

// The boat sails east at 5.0 kn by GNSS and through the water; GNSS falls silent and the MOB is
// raised 4 s after the last fix, while that fix is still the current one: `$IIMOB`, `$PMXS`
// and `$IIBWR` go out with the boat's position at the trigger's second (the fix reckoned on
// to it through the water), not at the fix, 8 to 12 m behind it.
TEST_F(ManOverboardOutputTest, AMOBRaisedWithAFixUnder5SOldIsWhereTheBoatWasAtItsTrigger)
{
    constexpr double cTolerance = 4.0;  // metres: a few 200-ms steps either way
    StartDaemon(10198, 10199);
    m_sailedFrom = Now();
    Gather(true, std::chrono::seconds(30), [](const std::string&) { return Known("0x0100,0x1201,0x1500"); });
    ASSERT_TRUE(Known("0x0100,0x1201,0x1500"));

    // GNSS silent, the water track going on, for 4 s; then the MOB asked for, the fix still
    // current (under 5 s old). On a loaded machine the request can take a second or more to be
    // answered: the trigger is then later, and what is checked (the boat's position at the
    // trigger's second) is the same either way.
    const auto untilRaise = std::chrono::milliseconds(static_cast<long>((4.0 - (Now() - m_lastFixAt)) * 1000.0));
    Gather(false, untilRaise, [](const std::string&) { return false; });
    const double fixAge = Now() - m_lastFixAt;
    ASSERT_LT(fixAge, 4.8) << "the fix was no longer current when the MOB was asked for";
    ASSERT_EQ(CurlClient::Body("mob=start"), "Ok");
    const std::string raised = Gather(false, std::chrono::seconds(20), [](const std::string& reading) {
        return PlacedOf(reading, "MOB001").runs.size() >= 3 && PlacedOf(reading, "MOB001").bwrRuns.size() >= 3;
    });
    const Placed placed = PlacedOf(raised, "MOB001");
    ASSERT_GE(placed.runs.size(), 3U) << raised;
    ASSERT_GE(placed.bwrRuns.size(), 3U) << raised;
    const double atTrigger = Sailed(placed.triggers.front());
    SCOPED_TRACE("the fix " + std::to_string(fixAge) + " s old when the MOB was asked for, " +
                 std::to_string(Sailed(m_lastFixAt)) + " m east");
    for (double run : placed.runs)
        EXPECT_NEAR(run, atTrigger, cTolerance) << raised;
    for (double run : placed.bwrRuns)
        EXPECT_NEAR(run, atTrigger, cTolerance) << raised;
    StopCleanly();
}
