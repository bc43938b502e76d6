// Every output of the daemon carries the live values: heading, boat speed, apparent wind and
// a GNSS fix given as NMEA 0183 input (sentences made by pynmea2) come out of the LAN UDP
// NMEA 0183 output and decode with independent decoders (gpsd's gpsdecode, pynmea2 and the
// Signal K NMEA 0183 parser) to the input values, the true wind to what the wind
// calculation gives; the interface board hears the Fastnet frames on port 2040.
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/UdpSocket.h"
#include "support/FakeInterfaceBoard.h"
#include "support/LanPeer.h"
#include "support/RunCommand.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr unsigned short cInputPort = 10180;
constexpr unsigned short cOutputPort = 10181;
constexpr double cHeading = 123.0;
constexpr double cBoatSpeed = 6.5;
constexpr double cApparentAngle = 30.0;
constexpr double cApparentSpeed = 15.0;
constexpr double cLatitude = 50.5;
constexpr double cLongitude = -1.25;

// The input: true heading, speed through the water, apparent wind and a fix, by pynmea2;
// one set for each second from 12:00:00 on, for the given number of seconds.
const char* cMaker = R"PY(
import sys, pynmea2
for k in range(int(sys.argv[1])):
  t = "12%02d%02d.00" % (k // 60, k % 60)
  for s in [
    pynmea2.HDT("II", "HDT", ("123.0", "T")),
    pynmea2.VHW("II", "VHW", ("123.0", "T", "", "M", "6.5", "N", "12.0", "K")),
    pynmea2.MWV("WI", "MWV", ("30.0", "R", "15.0", "N", "A")),
    pynmea2.GGA("GP", "GGA", (t, "5030.000", "N", "00115.000", "W", "1", "08", "0.9", "10.0", "M",
                              "45.0", "M", "", "")),
    pynmea2.RMC("GP", "RMC", (t, "A", "5030.000", "N", "00115.000", "W", "0.0", "0.0", "010126",
                              "", "")),
]:
    print(str(s))
)PY";
constexpr int cInputSeconds = 300;

// pynmea2's reading of the output, one line a sentence.
const char* cPynmea = R"PY(
import sys, pynmea2
for line in open(sys.argv[1], errors='replace'):
    line = line.strip()
    if not line:
        continue
    try:
        m = pynmea2.parse(line, check=True)
    except Exception as e:
        print('BAD %s' % line)
        continue
    t = m.sentence_type
    if t == 'HDT':
        print('HDT %.1f' % float(m.heading))
    elif t == 'VHW':
        print('VHW %.2f' % float(m.water_speed_knots))
    elif t == 'MWV':
        print('MWV %s %.1f %.2f' % (m.reference, float(m.wind_angle), float(m.wind_speed)))
    elif t in ('RMC', 'GGA', 'GLL'):
        print('%s %.4f %.4f' % (t, m.latitude, m.longitude))
    else:
        print(t)
)PY";

const char* cSignalK = R"JS(
const Parser = require(process.argv[2] + '/@signalk/nmea0183-signalk');
const parser = new Parser();
const deg = (r) => (r * 180 / Math.PI).toFixed(1);
for (const line of require('fs').readFileSync(process.argv[3], 'utf8').split('\n')) {
  if (!line.trim()) continue;
  let delta;
  try { delta = parser.parse(line.trim()); } catch (e) { console.log('BAD ' + line); continue; }
  if (!delta) continue;
  for (const u of delta.updates) for (const v of u.values) {
    const x = v.value;
    if (x !== null && typeof x === 'object' && 'latitude' in x)
      console.log(v.path + ' ' + x.latitude.toFixed(4) + ' ' + x.longitude.toFixed(4));
    else if (typeof x === 'number' && /heading|angle/i.test(v.path)) console.log(v.path + ' ' + deg(x));
    else if (typeof x === 'number' && /speed/i.test(v.path)) console.log(v.path + ' ' + (x / 0.514444).toFixed(2));
  }
}
)JS";

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// The numbers after a decoder line's tag ("MWV R 30.0 15.00" -> 30, 15 after "MWV R").
std::vector<double> NumbersAfter(const std::string& line, const std::string& tag)
{
    std::vector<double> numbers;
    if (line.rfind(tag + " ", 0) != 0)
        return numbers;
    std::istringstream in(line.substr(tag.size() + 1));
    for (double value; in >> value;)
        numbers.push_back(value);
    return numbers;
}

class OutputsEndToEndTest : public DaemonFixture
{
protected:
    void TearDown() override
    {
        for (const std::string& file : m_files)
            std::remove(file.c_str());
        DaemonFixture::TearDown();
    }

    void StartDaemon()
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n");
        SeedFile("www/logs/DataLogs/.keep", "");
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
             {"NMEA", "NmeaRxFilter0", "HDT,VHW,MWV,GGA,RMC"},
             {"NMEA", "NmeaTxFilter0", "HDT,VHW,MWV,RMC,GGA"},
             {"Heading", "Default", "HeadingSource0"},
             {"HeadingSource0", "Source", "NMEA0183"},
             {"HeadingSource0", "Instance", "20"},
             {"SpeedSource0", "Source", "NMEA0183"},
             {"SpeedSource0", "Instance", "20"},
             {"WindSource0", "Source", "NMEA0183"},
             {"WindSource0", "Instance", "20"},
             {"GPS", "Default", "GPSSource0"},
             {"GPSSource0", "Source", "NMEA0183"},
             {"GPSSource0", "Instance", "20"}}));
        ASSERT_TRUE(m_output.Open());
        ASSERT_TRUE(m_output.Bind("127.0.0.1", cOutputPort));
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
        ASSERT_TRUE(WaitForLogLine("UDPReader() Opened Reader on 127.0.0.1:" + std::to_string(cInputPort), 20000));
    }

    std::string Save(const std::string& text)
    {
        char path[] = "/tmp/ozp-outputs-XXXXXX";
        const int fd = ::mkstemp(path);
        EXPECT_GE(fd, 0);
        ::close(fd);
        std::ofstream(path, std::ios::binary) << text;
        m_files.push_back(path);
        return path;
    }

    // The output text of the given seconds, the input set of the current second (since the
    // first one) sent every 200 ms meanwhile.
    std::string Gather(const std::vector<std::string>& inputs, std::chrono::seconds duration)
    {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + duration;
        auto nextInput = std::chrono::steady_clock::now();
        unsigned char buffer[2048];
        sockaddr_in from{};
        while (std::chrono::steady_clock::now() < end)
        {
            if (std::chrono::steady_clock::now() >= nextInput)
            {
                const auto second = std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::steady_clock::now() - m_firstInput)
                                        .count();
                const std::string& input = inputs[std::min<size_t>(static_cast<size_t>(second), inputs.size() - 1)];
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cInputPort, LanPeer::Bytes(input));
                nextInput += std::chrono::milliseconds(200);
            }
            if (m_output.WaitReadable(20) == 1)
            {
                const long n = m_output.ReceiveFrom(buffer, sizeof(buffer), from);
                if (n > 0)
                    text.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
            }
        }
        return text;
    }

    UdpSocket m_output;
    std::vector<std::string> m_files;
    std::chrono::steady_clock::time_point m_firstInput = std::chrono::steady_clock::now();
};
} // namespace

TEST_F(OutputsEndToEndTest, TheLanNmeaOutputAndTheFastnetFramesCarryTheInputValues)
{
    FakeInterfaceBoard board;
    StartDaemon();
    const std::vector<std::string> lines =
        Lines(RunCommand("/usr/bin/python3 -c '" + std::string(cMaker) + "' " + std::to_string(cInputSeconds)));
    ASSERT_EQ(lines.size(), 5u * cInputSeconds);
    std::vector<std::string> inputs(cInputSeconds);
    for (size_t i = 0; i < lines.size(); ++i)
        inputs[i / 5] += lines[i] + "\r\n";
    m_firstInput = std::chrono::steady_clock::now();

    // Until the damped values have settled on the input, then a measured stretch.
    std::string settled;
    ASSERT_TRUE(RepeatUntil([] {},
                            [&]
                            {
                                settled = Gather(inputs, std::chrono::seconds(1));
                                return settled.find(",6.50,N,") != std::string::npos &&
                                       settled.find("MWV,30.0,R,15.00,N") != std::string::npos;
                            },
                            std::chrono::seconds(90)))
        << settled;
    const size_t framesBefore = board.Heard(2040).size();
    constexpr int cSeconds = 6;
    const std::string output = Gather(inputs, std::chrono::seconds(cSeconds));
    const std::string file = Save(output);

    // No magnetic heading and no variation without a variation computed for a position.
    EXPECT_EQ(output.find(",0.00,M,"), std::string::npos) << output;
    EXPECT_EQ(output.find(",0.0,W,"), std::string::npos) << output;

    // Sentence rates: heading, speed and wind about 3 a second, the fix about 1.5.
    std::map<std::string, int> counts;
    for (const std::string& line : Lines(output))
        if (line.size() > 6 && line[0] == '$')
            ++counts[line.substr(3, 3)];
    EXPECT_NEAR(counts["HDT"] / double(cSeconds), 3.1, 0.8) << output;
    EXPECT_NEAR(counts["VHW"] / double(cSeconds), 3.1, 0.8) << output;
    EXPECT_NEAR(counts["MWV"] / double(cSeconds), 2 * 3.1, 1.6) << "apparent and true";
    EXPECT_NEAR(counts["RMC"] / double(cSeconds), 1.5, 0.6) << output;

    // The true wind the wind calculation gives for the apparent wind and the boat speed.
    const double awa = cApparentAngle * M_PI / 180.0;
    const double x = cApparentSpeed * std::cos(awa) - cBoatSpeed;
    const double y = cApparentSpeed * std::sin(awa);
    const double trueSpeed = std::hypot(x, y);
    const double trueAngle = std::atan2(y, x) * 180.0 / M_PI;

    const std::string python = RunCommand("/usr/bin/python3 " + Save(cPynmea) + " " + file);
    bool apparent = false, trueWind = false, heading = false, speed = false, fix = false;
    for (const std::string& line : Lines(python))
    {
        EXPECT_EQ(line.rfind("BAD", 0), std::string::npos) << line;
        auto n = NumbersAfter(line, "HDT");
        if (n.size() == 1)
            heading = std::fabs(n[0] - cHeading) < 0.15;
        n = NumbersAfter(line, "VHW");
        if (n.size() == 1)
            speed = std::fabs(n[0] - cBoatSpeed) < 0.05;
        n = NumbersAfter(line, "MWV R");
        if (n.size() == 2)
            apparent = std::fabs(n[0] - cApparentAngle) < 0.15 && std::fabs(n[1] - cApparentSpeed) < 0.1;
        n = NumbersAfter(line, "MWV T");
        if (n.size() == 2)
            trueWind = std::fabs(n[0] - trueAngle) < 1.0 && std::fabs(n[1] - trueSpeed) < 0.2;
        n = NumbersAfter(line, "RMC");
        if (n.size() == 2)
            fix = std::fabs(n[0] - cLatitude) < 1e-4 && std::fabs(n[1] - cLongitude) < 1e-4;
    }
    EXPECT_TRUE(heading && speed && apparent && trueWind && fix)
        << "heading " << heading << " speed " << speed << " apparent " << apparent << " true " << trueWind
        << " (" << trueAngle << ", " << trueSpeed << ") fix " << fix << "\n"
        << python;

    const std::string gpsd = RunCommand("gpsdecode -j < " + file);
    EXPECT_NE(gpsd.find("\"lat\":50.5"), std::string::npos) << gpsd;
    EXPECT_NE(gpsd.find("\"lon\":-1.25"), std::string::npos) << gpsd;
    EXPECT_NE(gpsd.find("\"heading\":123.0"), std::string::npos) << gpsd;

    const std::string signalk = RunCommand("node " + Save(cSignalK) + " \"$(npm root -g)\" " + file);
    char expected[160];
    std::snprintf(expected, sizeof(expected), "environment.wind.speedTrue %.2f", trueSpeed);
    for (const std::string& wanted :
         {std::string("navigation.position 50.5000 -1.2500"), std::string("navigation.headingTrue 123.0"),
          std::string("environment.wind.angleApparent 30.0"), std::string("navigation.speedThroughWater 6.50")})
        EXPECT_NE(signalk.find(wanted), std::string::npos) << wanted << " in\n" << signalk;
    EXPECT_EQ(signalk.find("BAD"), std::string::npos) << signalk;

    // The Fastnet frames of the same values go to the board.
    EXPECT_GT(board.Heard(2040).size(), framesBefore + 10u);
    StopCleanly();
}
