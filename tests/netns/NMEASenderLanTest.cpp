// The NMEA 0183 output through a real UDP output and TCP server, read back by independent
// decoders: gpsd's gpsdecode, Python's pynmea2 and the Signal K NMEA 0183 parser. And a real
// receiver's sentence read by gpsd and by the NMEA 0183 receiver alike.
#include "config/ConfigManagerImplementation.h"
#include "core/EventLogger.h"
#include "logging/NmeaLogger.h"
#include "navigation/MagneticVariation.h"
#include "nmea0183/NMEASender.h"
#include "nmea0183/NmeaParse.h"
#include "nmea0183/NmeaUtility.h"
#include "support/TempTextFiles.h"
#include "support/CapturingSender.h"
#include "support/EventLogWatch.h"
#include "support/OutputRecords.h"
#include "support/LanPeer.h"
#include "system/NetworkUtils.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace LanPeer;

namespace
{
// The port is also written out in the connection key "NMEA0183:10121" that the tests wait for, so
// both have to change together.
constexpr unsigned short cUdpPort = 10120;
constexpr unsigned short cTcpPort = 10121;
constexpr int64_t cFixSeconds = 1773578096; // 2026-03-15T12:34:56Z

// The sender needs a logger by reference; this one keeps nothing, so the tests leave no sentence
// log.
class SilentNmeaLogger : public NmeaLogger
{
public:
    void StoreSentence(std::string, unsigned short, const std::string&) override {}
};

// A TCP client: connects at construction, gathers what the server sends.
class TcpReader
{
public:
    TcpReader()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in server = UdpSocket::MakeAddress("127.0.0.1", cTcpPort);
        // A failed connect is only remembered, as a constructor cannot return it. Tests assert
        // Connected() before they use the reader.
        m_connected = ::connect(m_socket, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0;
    }
    ~TcpReader() { ::close(m_socket); }
    // A copy would close the same descriptor a second time.
    TcpReader(const TcpReader&) = delete;
    TcpReader& operator=(const TcpReader&) = delete;

    bool Connected() const { return m_connected; }
    // Waits up to 10 s for more bytes; false when the server closed the connection or
    // nothing came.
    bool Gather()
    {
        // poll also reports a connection the other side has closed as ready; recv then returns 0,
        // which is how the close shows here.
        pollfd entry{m_socket, POLLIN, 0};
        if (::poll(&entry, 1, 10000) != 1)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(m_socket, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return false;
        // TCP keeps no message borders, so one read may hold half a sentence or several. The text
        // only grows, and callers gather until it is long enough.
        text.append(buffer, static_cast<size_t>(n));
        return true;
    }
    // Waits for the server's close; true when it came within 10 s.
    bool Closed()
    {
        // Gather returns false both for a close and for silence. Reading until then also empties
        // what the server sent before it closed.
        while (Gather())
        {
        }
        pollfd entry{m_socket, POLLIN, 0};
        char byte;
        // This tells the two apart without waiting again: after a close the socket stays readable
        // and recv gives 0, while a quiet but open connection has nothing to poll.
        return ::poll(&entry, 1, 0) == 1 && ::recv(m_socket, &byte, 1, MSG_DONTWAIT) == 0;
    }

    std::string text;

private:
    int m_socket = -1;
    bool m_connected = false;
};

class NMEASenderLanTest : public ::testing::Test
{
protected:
    NMEASenderLanTest()
    {
        // With a fixed variation of 2 degrees west the true heading 123.4 gives 123.4 + 2.0 =
        // 125.4 magnetic, whatever the date and place. The value is shared by the whole process,
        // so the destructor resets it for later tests.
        MagneticVariation::SetForTesting(-2.0);
        ConfigureLanOutputs(config, "NMEA0183", cUdpPort, cTcpPort);
        config.InsertValue("NMEA", "NmeaTxFilter0", "RMC,HDT,HDG,VWR,RMB,ZDA");
        // The listener is bound before the sender exists, so no datagram is lost. These are
        // EXPECTs because gtest's ASSERT cannot be used in a constructor.
        EXPECT_TRUE(listener.Open());
        EXPECT_TRUE(listener.Bind("127.0.0.1", cUdpPort));
        sink = std::make_unique<NMEASender>(nullptr, config, nullptr, nullptr, logger,
                                            std::make_unique<CapturingSender>());
        // The outputs are opened from the configuration here, so all the values above have to be
        // in place first.
        sink->LoadConfig(true);
    }
    ~NMEASenderLanTest() override { MagneticVariation::ResetForTesting(); }

    // Every datagram that arrives within 2 s of the last one, up to count.
    std::string ReceiveUdp(size_t count)
    {
        std::string text;
        unsigned char buffer[512];
        sockaddr_in from{};
        // Each datagram gets up to 10 s, and a timeout ends the loop with what has come. The count
        // should be exact: one too many costs a full wait, one too few leaves a datagram in the
        // socket for the next call.
        for (size_t i = 0; i < count && listener.WaitReadable(10000) == 1; ++i)
        {
            const long n = listener.ReceiveFrom(buffer, sizeof(buffer), from);
            if (n > 0)
                text.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        }
        return text;
    }

    // The sentence set: a fix at 12:34:55, :56 and :57 (gpsd reports a fix when the next
    // one starts), the heading, the wind, a MOB waypoint and the time.
    size_t SendSet()
    {
        for (int32_t second = -1; second <= 1; ++second)
            sink->SendLatLong(OutputRecords::PositionFix(second));
        const SpeedHeadingDataInfo heading = OutputRecords::Heading();
        sink->SendSpeedHeadingData(heading);
        WindDataInfo wind;
        // A negative angle is wind from port; it has to come out as 35.0 L in the VWR sentence and
        // as -35 in Signal K.
        wind.apparentWindAngle = Angle(-35.0);
        wind.apparentWindSpeed = 15.3;
        sink->SendWindData(wind);
        sink->SendMOBWaypointData(OutputRecords::ManOverboardOneMile());
        // Four calls count as one ZDA in the total below, so not every call puts a sentence out.
        for (int i = 0; i < 4; ++i)
            sink->SendUTCLocalTime(cFixSeconds, cFixSeconds, 0);
        // Eight datagrams, one for each sentence. ReceiveUdp waits for this number, so it has to
        // follow any change to the set or to the transmit filter.
        return 3 + 2 + 1 + 1 + 1; // RMC x3, HDG, HDT, VWR, RMB, ZDA
    }

    std::string Save(const std::string& text)
    {
        const std::string path = m_files.Save(text);
        EXPECT_FALSE(path.empty());
        return path;
    }

    ConfigManagerImplementation config;
    SilentNmeaLogger logger;
    UdpSocket listener;
    // Declared after the config and the logger it holds by reference, so it is destroyed before
    // them.
    std::unique_ptr<NMEASender> sink;
    TempTextFiles m_files{"/tmp/nmea-lan-"};
};

// Prints one line for each sentence, from the fields as pynmea2 parsed them. A line it rejects,
// for example over a wrong checksum, raises and ends the script, so the lines expected after it
// are absent from the output.
const char* cPynmea = R"PY(
import sys, pynmea2
for line in open(sys.argv[1]):
    m = pynmea2.parse(line.strip())
    t = m.sentence_type
    if t == 'RMC':
        print('RMC %.6f %.6f %s %s %s %s' % (m.latitude, m.longitude, m.true_course, m.mag_variation,
              m.mag_var_dir, m.datetime.isoformat()))
    elif t == 'HDT':
        print('HDT %s' % m.heading)
    elif t == 'HDG':
        print('HDG %s %s %s' % (m.heading, m.variation, m.var_dir))
    elif t == 'VWR':
        print('VWR %s %s %s' % (m.deg_r, m.l_r, m.wind_speed_kn))
    elif t == 'RMB':
        print('RMB %s %s %s %s %s %s %s' % (m.dest_lat, m.dest_lat_dir, m.dest_lon, m.dest_lon_dir,
              m.dest_true_bearing, m.dest_range, m.arrival_alarm))
    elif t == 'ZDA':
        # The zone-minutes field is empty: pynmea2 makes no zoned datetime of it, so its fields.
        print('ZDA %04d-%02d-%02dT%s %s' % (m.year, m.month, m.day, m.timestamp.isoformat(), m.local_zone))
)PY";

// The first argument is the directory of the global node modules, the second the sentence file.
// Signal K angles are in radians and are printed in degrees; other numbers, such as speeds, are
// left out. A sentence the parser makes nothing of prints NONE, which the test looks for.
const char* cSignalK = R"JS(
const Parser = require(process.argv[2] + '/@signalk/nmea0183-signalk');
const parser = new Parser();
const deg = (r) => (r * 180 / Math.PI).toFixed(4);
for (const line of require('fs').readFileSync(process.argv[3], 'utf8').split('\n')) {
  if (!line.trim()) continue;
  const delta = parser.parse(line.trim());
  if (!delta) { console.log('NONE ' + line.slice(0, 6)); continue; }
  for (const u of delta.updates) for (const v of u.values) {
    const x = v.value;
    if (typeof x === 'object') console.log(v.path + ' ' + x.latitude.toFixed(6) + ' ' + x.longitude.toFixed(6));
    else if (typeof x === 'string') console.log(v.path + ' ' + x);
    else if (/heading|course|Variation|angle|bearing/.test(v.path)) console.log(v.path + ' ' + deg(x));
  }
}
)JS";
} // namespace

TEST_F(NMEASenderLanTest, TheSentencesDecodeWithIndependentDecodersOverUdpAndTcp)
{
    TcpReader client;
    ASSERT_TRUE(client.Connected());
    ASSERT_EQ(sink->TcpServerCount(), 1U);
    ASSERT_EQ(sink->UdpOutputCount(), 1U);
    // The server takes the client on its own thread: send once it is there.
    ASSERT_TRUE(WaitFor([&] { return NetworkUtils::GetTCPConnections().count("NMEA0183:10121") == 1; }));
    // Sent once; both outputs are read back from this one set, so their texts can be compared byte
    // for byte.
    const size_t count = SendSet();
    const std::string udp = ReceiveUdp(count);
    // Ends when the client has as many bytes as came by UDP, or when nothing more comes; the
    // comparison below then shows what is missing.
    while (client.text.size() < udp.size() && client.Gather())
    {
    }
    EXPECT_EQ(client.text, udp) << "the TCP clients get the same bytes as the UDP output";
    // The waypoint in degrees and minutes: 51 + 30.5 / 60 = 51.508333 north and 7.25 / 60 =
    // 0.120833 west, the position the decoders report below.
    EXPECT_NE(udp.find("$IIRMB,A,0.00,R,,MOB,5130.5000,N,00007.2500,W,1.0,225.0,,A,V*"), std::string::npos);
    const std::string file = Save(udp);

    const std::string gpsd = RunCommand("gpsdecode -j < " + file);
    // The middle one of the three fixes: the last has no successor to make gpsd report it.
    const size_t fix = gpsd.find("\"time\":\"2026-03-15T12:34:56.000Z\"");
    ASSERT_NE(fix, std::string::npos) << gpsd;
    // Cut to the end of this report, so that a value from another fix cannot satisfy the checks.
    const std::string tpv = gpsd.substr(fix, gpsd.find('\n', fix) - fix);
    for (const char* expected : {"\"lat\":51.50833", "\"lon\":-0.12083", "\"track\":225.0000,", "\"magvar\":-2.0,"})
        EXPECT_NE(tpv.find(expected), std::string::npos) << expected << " in " << tpv;
    EXPECT_NE(gpsd.find("{\"class\":\"ATT\",\"device\":\"stdin\",\"heading\":123.400}"), std::string::npos) << gpsd;

    const std::string script = Save(cPynmea);
    const std::string python = RunCommand("/usr/bin/python3 " + script + " " + file);
    for (const char* expected : {"RMC 51.508333 -0.120833 225.0 2.0 W 2026-03-15T12:34:56", "HDT 123.4",
                                 "HDG 125.4 2.0 W", "VWR 35.0 L 15.3",
                                 "RMB 5130.5000 N 00007.2500 W 225.0 1.0 A", "ZDA 2026-03-15T12:34:56 0"})
        EXPECT_NE(python.find(expected), std::string::npos) << expected << " in\n" << python;

    const std::string js = Save(cSignalK);
    // The shell that runs the command fills in the global module directory from npm.
    const std::string signalk = RunCommand("node " + js + " \"$(npm root -g)\" " + file);
    for (const char* expected :
         {"navigation.position 51.508333 -0.120833", "navigation.courseOverGroundTrue 225.0000",
          "navigation.magneticVariation -2.0000", "navigation.datetime 2026-03-15T12:34:56.000Z",
          "navigation.headingTrue 123.4000", "environment.wind.angleApparent -35.0000",
          "navigation.courseRhumbline.nextPoint.position 51.508333 -0.120833"})
        EXPECT_NE(signalk.find(expected), std::string::npos) << expected << " in\n" << signalk;
    EXPECT_EQ(signalk.find("NONE"), std::string::npos) << signalk;
}

TEST_F(NMEASenderLanTest, AFullReloadClosesTheOldServerBeforeItsSuccessorTakesThePort)
{
    TcpReader first;
    ASSERT_TRUE(first.Connected());
    // Without this wait the reload could come before the server has taken the client, and the test
    // would not show a served client being closed.
    ASSERT_TRUE(WaitFor([&] { return NetworkUtils::GetTCPConnections().count("NMEA0183:10121") == 1; }));
    sink->LoadConfig(true);
    // The old server has to let go of its client and the port first, as the new one binds the same
    // port within the same LoadConfig call.
    EXPECT_TRUE(first.Closed()) << "the old server's client is closed";
    ASSERT_EQ(sink->TcpServerCount(), 1U) << "the new server bound the same port";
    ASSERT_EQ(sink->UdpOutputCount(), 1U);

    TcpReader second;
    ASSERT_TRUE(second.Connected());
    ASSERT_TRUE(WaitFor([&] { return NetworkUtils::GetTCPConnections().count("NMEA0183:10121") == 1; }));
    sink->SendSpeedHeadingData(OutputRecords::Heading());
    const std::string expected = "$IIHDG,125.4,,,2.0,W*30\r\n$IIHDT,123.4,T*26\r\n";
    while (second.text.size() < expected.size() && second.Gather())
    {
    }
    EXPECT_EQ(second.text, expected);
    // UDP and TCP must carry the same two sentences after the reload, HDG first. One of each also
    // shows that no output of the old configuration still sends.
    EXPECT_EQ(ReceiveUdp(2), expected);
}

TEST_F(NMEASenderLanTest, ATcpServerThatCannotStartIsLoggedAndTheOtherOutputsWork)
{
    // Watching starts before the reload, so the count below covers the messages of that reload.
    EventLogWatch log;
    // A second server on the port the first one holds.
    config.InsertValue("Distribution", "NetworkConnections", "udp,tcp,again");
    config.InsertValue("NetworkConnection:again", "Enabled", "1");
    config.InsertValue("NetworkConnection:again", "ConnectionType", "TCP Server");
    config.InsertValue("NetworkConnection:again", "Format", "NMEA0183");
    config.InsertValue("NetworkConnection:again", "AdaptorAddress", "127.0.0.1");
    config.InsertValue("NetworkConnection:again", "Port", std::to_string(cTcpPort));
    sink->LoadConfig(true);
    EXPECT_EQ(log.Count("Error: Failed to start TCP Server on 127.0.0.1 "), 1);
    // Only the server that started is kept; the failed one leaves no entry behind.
    ASSERT_EQ(sink->TcpServerCount(), 1U);

    TcpReader client;
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(WaitFor([&] { return NetworkUtils::GetTCPConnections().count("NMEA0183:10121") == 1; }));
    sink->SendSpeedHeadingData(OutputRecords::Heading());
    EXPECT_EQ(ReceiveUdp(2), "$IIHDG,125.4,,,2.0,W*30\r\n$IIHDT,123.4,T*26\r\n");
    while (client.text.size() < 2 && client.Gather())
    {
    }
    // A search from the end limited to position 0 finds the text only at the very start, so this
    // checks the prefix.
    EXPECT_EQ(client.text.rfind("$IIHDG", 0), 0U);
}

// A real receiver's RMC just after the GPS week rollover of April 2019 (from gpsd's regression
// logs), with a date of "2208-1": gpsd reads its position, speed and course and drops the date;
// the receiver here keeps the same fix, and the date is unknown with its line.
TEST(GpsdReceiveAgreementTest, ARolloverRmcKeepsItsFixAndDropsItsDateAsGpsdDoes)
{
    const std::string sentence = "$GPRMC,000231.099,A,4829.0005,N,00022.0015,E,0.15,212.28,2208-1,,,A*73";
    TempTextFiles files{"/tmp/nmea-rmc-"};
    const std::string file = files.Save(sentence + "\r\n");
    ASSERT_FALSE(file.empty());
    // gpsd's data line for the sentence (degrees to two decimals, speed in metres a second).
    const std::string gpsd = RunCommand("gpsdecode -D 6 < " + file + " 2>&1");
    EXPECT_NE(gpsd.find("merge_ddmmyy(2208-1), malformed date"), std::string::npos) << gpsd;
    const size_t data = gpsd.find("RMC: ddmmyy=2208-1 hhmmss=000231.099 ");
    ASSERT_NE(data, std::string::npos) << gpsd;
    const std::string line = gpsd.substr(data, gpsd.find('\n', data) - data);

    // The message about the date is rate limited, so one logged earlier in the same process could
    // suppress it and fail the last check.
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    NmeaRMC rmc{};
    ASSERT_TRUE(NmeaParse::ParseRMC(sentence.c_str(), static_cast<int>(sentence.size()), &rmc));
    char ours[128];
    // Written in the form of gpsd's line so that it can be searched for as it stands: 48 + 29.0005
    // / 60 gives 48.48, 22.0015 / 60 gives 0.37, and 0.15 knots are 0.15 * 1852 / 3600 = 0.08 m/s.
    std::snprintf(ours, sizeof(ours), "lat=%.2f lon=%.2f speed=%.2f track=%.2f",
                  NmeaUtility::ConvertNMEAPosToDecimal(rmc.latitude, rmc.ns),
                  NmeaUtility::ConvertNMEAPosToDecimal(rmc.longitude, rmc.ew), rmc.sog * 1852.0 / 3600.0,
                  rmc.courseTrue);
    EXPECT_NE(line.find(ours), std::string::npos) << ours << " in " << line;
    // The bad date must not make the fix invalid: the parser still succeeds and keeps the status,
    // and only the date is lost.
    EXPECT_EQ(rmc.status, 'A');
    EXPECT_TRUE(log.Contains("NMEA date field not a calendar date (ddmmyy), date unknown: 2208-1")) << log.NewText();
}
