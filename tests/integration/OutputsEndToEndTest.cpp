// Every output of the daemon carries the live values, in one run. Heading, boat speed and
// apparent wind come as LAN NMEA 0183 input (sentences made by pynmea2), the GNSS fix and
// the barometer as board input (the main interface board's inertial and GNSS sensor, MIP
// packets on link 'M', and its own barometer), an Expedition value as Expedition input.
// They come out:
//   - of the LAN UDP NMEA 0183 output, decoded by gpsd's gpsdecode, pynmea2 and the Signal K
//     NMEA 0183 parser to the input values, the true wind to what the wind calculation gives;
//   - as Fastnet frames on port 2040, read by the fake interface board as a display would;
//   - as NMEA 0183 sentences for the board's serial port 1 on port 2060, read by pynmea2;
//   - as NMEA 2000 frames for the board's CAN port on port 2060, decoded by canboat's
//     analyzer (the pressure in whole hectopascals);
//   - as Expedition packets to the fake Expedition peer, about one a second, with the same
//     values;
//   - the Expedition value, imported as remote channel 0, on user channel 239 of node 9 and
//     as field 0x0900 in the data store.
#include "core/SenderIds.h"
#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/OZProtocolCompiler.h"
#include "link/UdpSocket.h"
#include "support/TempTextFiles.h"
#include "support/CanboatDecoder.h"
#include "support/FakeInterfaceBoard.h"
#include "support/LanPeer.h"
#include "support/MipPacket.h"
#include "support/MulticastProbe.h"
#include "support/N2kTestBus.h"
#include "support/RunCommand.h"

#include <rapidjson/document.h>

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
constexpr unsigned short cExpeditionInputPort = 10182;
constexpr unsigned short cExpeditionOutputPort = 10183;
constexpr int cBoardSerialPort = 1; // the main interface board's serial port with an output filter
constexpr double cHeading = 123.0;
constexpr double cBoatSpeed = 6.5;
constexpr double cApparentAngle = 30.0;
constexpr double cApparentSpeed = 15.0;
constexpr double cLatitude = 50.5;
constexpr double cLongitude = -1.25;
constexpr double cGroundSpeedMs = 3.0; // the board's GNSS speed over ground, metres a second
constexpr double cGroundCourse = 90.0;
constexpr double cKnot = 0.514444; // metres a second

// The LAN input: true heading, speed through the water and apparent wind, by pynmea2; one
// sentence a line.
const char* cMaker = R"PY(
import pynmea2
for s in [
    pynmea2.HDT("II", "HDT", ("123.0", "T")),
    pynmea2.VHW("II", "VHW", ("123.0", "T", "", "M", "6.5", "N", "12.0", "K")),
    pynmea2.MWV("WI", "MWV", ("30.0", "R", "15.0", "N", "A")),
]:
    print(str(s))
)PY";

// The Expedition input: channel 91 ("Xte") = 0.1, as Expedition sends it.
std::string ExpeditionPacket()
{
    const std::string body = "#0,91,0.1";
    unsigned checksum = 0;
    for (char c : body)
        checksum ^= static_cast<unsigned char>(c);
    char text[32];
    std::snprintf(text, sizeof(text), "%s*%02X\r\n", body.c_str(), checksum);
    return text;
}

// The board input: a MIP packet of the GNSS set (0x81) from the main interface board with
// a valid position (LLH, 0x03) and a valid ground speed and course (NED velocity, 0x05),
// and the board's barometer reading, 1.0132 bar (1013.2 mbar) with four decimals.
std::vector<std::vector<unsigned char>> BoardMessages()
{
    using MipPacket::Data;
    const auto speed = static_cast<float>(cGroundSpeedMs);
    // LLH: latitude, longitude, the two heights, the two accuracies, valid flags.
    const Data position = Data().F64(cLatitude).F64(cLongitude).F64(20.0).F64(5.0).F32(1.0F).F32(2.0F).U16(1);
    // NED velocity: north, east, down, speed, ground speed, course, the two accuracies, and
    // the flags of a valid ground speed and course.
    const Data velocity = Data()
                              .F32(0.0F)
                              .F32(speed)
                              .F32(0.0F)
                              .F32(speed)
                              .F32(speed)
                              .F32(static_cast<float>(cGroundCourse))
                              .F32(0.1F)
                              .F32(1.0F)
                              .U16(0x000C);
    const std::vector<unsigned char> packet =
        MipPacket::Packet(0x81, {MipPacket::Field(0x03, position), MipPacket::Field(0x05, velocity)});
    std::vector<std::vector<unsigned char>> messages(2);
    OZProtocolCompiler compiler;
    compiler.BuildHeader('M', eSenderMainInterfaceBoard, eInstanceInternal, eMessageData, eBitFieldNone);
    compiler.AddRawData(packet.data(), packet.size());
    compiler.GetBuffer(messages[0]);
    compiler.BuildHeader('A', eSenderMainInterfaceBoard, eInstanceInternal, eMessageData, eBitFieldNone);
    compiler.AddField(eFieldRawBarometerBar, 10132, 4);
    compiler.GetBuffer(messages[1]);
    return messages;
}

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

// The angle and speed of the last true wind (MWV, reference T) in an output text; false when
// it holds none.
bool LastTrueWind(const std::string& text, double& angle, double& speed)
{
    bool found = false;
    for (const std::string& line : Lines(text))
    {
        const size_t at = line.find("MWV,");
        double a = NAN;
        double s = NAN;
        if (at != std::string::npos && std::sscanf(line.c_str() + at + 4, "%lf,T,%lf,N", &a, &s) == 2)
        {
            angle = a;
            speed = s;
            found = true;
        }
    }
    return found;
}

// A Fastnet value as a display shows it, from the format's decimals and the channel's code.
enum class Code
{
    Decimals,  // the value over 10 to the format's decimals
    Trend,     // the same, the trend mark (0xF800 up, 0xB800 down) set aside
    Angle,     // whole degrees in the low byte, negative with bit 15
    Direction, // 0xCC00 + whole degrees
};

double Shown(const FakeInterfaceBoard::ChannelValue& v, Code code)
{
    const double scale = std::pow(10.0, v.format >> 6);
    switch (code)
    {
    case Code::Decimals:
        return v.value / scale;
    case Code::Trend:
        return (v.value & 0x7FF) / scale;
    case Code::Angle:
        return (v.value & 0x8000) != 0 ? -(v.value & 0xFF) : (v.value & 0xFF);
    case Code::Direction:
        return v.value & 0x1FF;
    }
    return NAN;
}

class OutputsEndToEndTest : public DaemonFixture
{
protected:
    void StartDaemon()
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n");
        SeedFile("www/logs/DataLogs/.keep", "");
        std::vector<std::array<std::string, 3>> rows = {
            {"Distribution", "NetworkConnections", "in,out,expin,expout"},
            {"Distribution", "OutputFrequency", "1"},
            {"NMEA", "NmeaRxFilter0", "HDT,VHW,MWV"},
            {"NMEA", "NmeaTxFilter0", "HDT,VHW,MWV,RMC,GGA"},
            {"NMEA", "NmeaTxFilter" + std::to_string(cBoardSerialPort), "HDT,VHW,MWV,RMC"},
            {"NMEA" + std::to_string(cBoardSerialPort), "BaudRate", "38400"},
            {"Heading", "Default", "HeadingSource0"},
            {"HeadingSource0", "Source", "NMEA0183"},
            {"HeadingSource0", "Instance", "20"},
            {"SpeedSource0", "Source", "NMEA0183"},
            {"SpeedSource0", "Instance", "20"},
            {"WindSource0", "Source", "NMEA0183"},
            {"WindSource0", "Instance", "20"},
            {"GPS", "Default", "GPSSource0"},
            {"GPSSource0", "Source", "Main Interface Board"},
            {"FastnetOutput", "CompassType", "True"},
            {"FastnetOutput", "Heading", "5,,true"},
            {"FastnetOutput", "GPS", "5,,true"},
            {"Expedition", "remote0", "91"},
        };
        for (const char* kind : {"Speed", "Heading", "Wind", "Position", "Environment"})
            rows.push_back({"CanBusTransmit", kind, "true"});
        const struct
        {
            const char* name;
            const char* type;
            const char* format;
            unsigned short port;
        } connections[] = {{"in", "UDP Input", "NMEA0183", cInputPort},
                           {"out", "UDP Output", "NMEA0183", cOutputPort},
                           {"expin", "UDP Input", "Expedition", cExpeditionInputPort},
                           {"expout", "UDP Output", "Expedition", cExpeditionOutputPort}};
        for (const auto& c : connections)
            SqliteTool::AddLoopbackConnection(rows, c.name, c.type, c.format, c.port);
        ASSERT_TRUE(SqliteTool::CreateConfigTable(m_home + "/OZProcessor.db", rows));
        ASSERT_TRUE(m_output.Open());
        ASSERT_TRUE(m_output.Bind("127.0.0.1", cOutputPort));
        ASSERT_TRUE(Start());
        ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs));
        ASSERT_TRUE(WaitForLogLine("UDPReader() Opened Reader on 127.0.0.1:" + std::to_string(cInputPort), 20000));
        ASSERT_TRUE(
            WaitForLogLine("UDPReader() Opened Reader on 127.0.0.1:" + std::to_string(cExpeditionInputPort), 20000));
    }

    std::string Save(const std::string& text)
    {
        const std::string path = m_files.Save(text);
        EXPECT_FALSE(path.empty());
        return path;
    }

    // The LAN output text of the given time, every input sent every 200 ms meanwhile.
    std::string Gather(std::chrono::milliseconds duration)
    {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + duration;
        unsigned char buffer[2048];
        sockaddr_in from{};
        while (std::chrono::steady_clock::now() < end)
        {
            if (std::chrono::steady_clock::now() >= m_nextInput)
            {
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cInputPort, LanPeer::Bytes(m_lanInput));
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cExpeditionInputPort, LanPeer::Bytes(ExpeditionPacket()));
                for (const std::vector<unsigned char>& message : m_boardInput)
                    MulticastProbe::SendToGroup(2030, message);
                m_nextInput += std::chrono::milliseconds(200);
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

    // What the data store holds for a field of a sender and instance, by the web
    // interface's field query; NaN when it holds none.
    static double Stored(const std::string& field, const std::string& sender, int instance)
    {
        const std::string body = CurlClient::Body("fieldid=" + field + "&senderid=" + sender +
                                                  "&senderinstance=" + std::to_string(instance));
        const size_t equals = body.find('=');
        return equals == std::string::npos || body.compare(equals + 1, 3, "n/a") == 0
                   ? std::nan("")
                   : std::strtod(body.c_str() + equals + 1, nullptr);
    }

    UdpSocket m_output;
    TempTextFiles m_files{"/tmp/ozp-outputs-"};
    std::string m_lanInput;
    const std::vector<std::vector<unsigned char>> m_boardInput = BoardMessages();
    std::chrono::steady_clock::time_point m_nextInput = std::chrono::steady_clock::now();
};
} // namespace

TEST_F(OutputsEndToEndTest, EveryOutputCarriesTheInputValues)
{
    FakeInterfaceBoard board;
    StartDaemon();
    for (const std::string& line : Lines(RunCommand("/usr/bin/python3 -c '" + std::string(cMaker) + "'")))
        m_lanInput += line + "\r\n";
    ASSERT_EQ(Lines(m_lanInput).size(), 3u);

    // The true wind the wind calculation gives for the apparent wind and the boat speed.
    const double awa = cApparentAngle * M_PI / 180.0;
    const double x = cApparentSpeed * std::cos(awa) - cBoatSpeed;
    const double y = cApparentSpeed * std::sin(awa);
    const double trueSpeed = std::hypot(x, y);
    const double trueAngle = std::atan2(y, x) * 180.0 / M_PI;

    // Until the damped values have settled on the input, the true wind made from them too (to
    // the hundredth of a knot the output gives), then a measured stretch.
    std::string settled;
    ASSERT_TRUE(RepeatUntil([] {},
                            [&]
                            {
                                settled = Gather(std::chrono::seconds(1));
                                double angle = NAN;
                                double speed = NAN;
                                return settled.find("HDT,123.0,T") != std::string::npos &&
                                       settled.find(",6.50,N,") != std::string::npos &&
                                       settled.find("MWV,30.0,R,15.00,N") != std::string::npos &&
                                       LastTrueWind(settled, angle, speed) && std::fabs(angle - trueAngle) < 1.0 &&
                                       std::fabs(speed - std::round(trueSpeed * 100) / 100) < 0.001 &&
                                       settled.find("RMC,") != std::string::npos;
                            },
                            std::chrono::seconds(90)))
        << settled;

    // The fake Expedition peer takes four packets meanwhile.
    const std::string peerCommand = std::string("/usr/bin/python3 ") + OZP_SOURCE_DIR +
                                    "/tests/integration/expedition_peer.py --udp " +
                                    std::to_string(cExpeditionOutputPort) + " --count 4 --timeout 30 --span";
    FILE* peer = ::popen(peerCommand.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    const size_t heardBefore = board.Messages().size();
    constexpr int cSeconds = 6;
    const std::string output = Gather(std::chrono::seconds(cSeconds));
    const std::vector<FakeInterfaceBoard::Message> heard = board.Messages();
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

    // pynmea2's reading of a text: which of the values it found.
    const std::string pynmea = Save(cPynmea);
    const auto readByPynmea = [&](const std::string& path, bool withTrueWind)
    {
        const std::string python = RunCommand("/usr/bin/python3 " + pynmea + " " + path);
        bool apparent = false, trueWind = !withTrueWind, heading = false, speed = false, fix = false;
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
            if (n.size() == 2 && withTrueWind)
                trueWind = std::fabs(n[0] - trueAngle) < 1.0 && std::fabs(n[1] - trueSpeed) < 0.2;
            n = NumbersAfter(line, "RMC");
            if (n.size() == 2)
                fix = std::fabs(n[0] - cLatitude) < 1e-4 && std::fabs(n[1] - cLongitude) < 1e-4;
        }
        EXPECT_TRUE(heading && speed && apparent && trueWind && fix)
            << path << ": heading " << heading << " speed " << speed << " apparent " << apparent << " true "
            << trueWind << " (" << trueAngle << ", " << trueSpeed << ") fix " << fix << "\n"
            << python;
    };
    readByPynmea(file, true);

    const std::string gpsd = RunCommand("gpsdecode -j < " + file);
    EXPECT_NE(gpsd.find("\"lat\":50.5"), std::string::npos) << gpsd;
    EXPECT_NE(gpsd.find("\"lon\":-1.25"), std::string::npos) << gpsd;
    EXPECT_NE(gpsd.find("\"heading\":123.0"), std::string::npos) << gpsd;

    const std::string signalk = RunCommand("node " + Save(cSignalK) + " \"$(npm root -g)\" " + file);
    char expected[160];
    std::snprintf(expected, sizeof(expected), "environment.wind.speedTrue %.2f", trueSpeed);
    for (const std::string& wanted :
         {std::string("navigation.position 50.5000 -1.2500"), std::string("navigation.headingTrue 123.0"),
          std::string("environment.wind.angleApparent 30.0"), std::string("navigation.speedThroughWater 6.50"),
          std::string(expected)})
        EXPECT_NE(signalk.find(wanted), std::string::npos) << wanted << " in\n" << signalk;
    EXPECT_EQ(signalk.find("BAD"), std::string::npos) << signalk;

    // The Fastnet frames of the stretch as a display reads them: the last value of each
    // channel from its node, and the position frame. (Port 2040 also carries the
    // processor's time stamps, link 'A'.)
    std::map<std::pair<int, int>, FakeInterfaceBoard::ChannelValue> shown;
    double latitude = NAN, longitude = NAN;
    for (size_t i = heardBefore; i < heard.size(); ++i)
    {
        if (heard[i].port != 2040 || heard[i].header.linkId != 'F')
            continue;
        EXPECT_TRUE(heard[i].wellFormed) << i;
        for (const FakeInterfaceBoard::ChannelValue& v : FakeInterfaceBoard::ChannelValues(heard[i].frame))
            shown[{v.node, v.channel}] = v;
        FakeInterfaceBoard::Position(heard[i].frame, latitude, longitude);
    }
    const struct
    {
        int node;
        int channel;
        Code code;
        double value;
        double tolerance;
        const char* name;
    } fastnet[] = {
        {5, 73, Code::Direction, cHeading, 0, "heading (true)"},
        {5, 105, Code::Direction, cHeading, 0, "course"},
        {1, 65, Code::Trend, cBoatSpeed, 0.005, "boat speed"},
        {5, 77, Code::Decimals, cApparentSpeed, 0.05, "apparent wind speed"},
        {5, 81, Code::Angle, cApparentAngle, 0, "apparent wind angle"},
        {5, 85, Code::Decimals, std::round(trueSpeed * 10) / 10, 0.11, "true wind speed"},
        {5, 89, Code::Angle, std::round(trueAngle), 1, "true wind angle"},
        {5, 235, Code::Decimals, std::round(cGroundSpeedMs / cKnot * 10) / 10, 0.11, "speed over ground"},
        {5, 135, Code::Decimals, 1013.2, 0.05, "barometer"},
        {9, 239, Code::Decimals, 0.1, 1e-9, "user channel 239 (remote channel 0)"},
    };
    for (const auto& f : fastnet)
    {
        const auto found = shown.find({f.node, f.channel});
        if (found == shown.end())
        {
            ADD_FAILURE() << "no Fastnet channel " << f.channel << " from node " << f.node << " (" << f.name << ")";
            continue;
        }
        EXPECT_NEAR(Shown(found->second, f.code), f.value, f.tolerance)
            << f.name << ": format 0x" << std::hex << int(found->second.format) << " value 0x" << found->second.value;
    }
    EXPECT_NEAR(latitude, cLatitude, 1e-5) << "the Fastnet position";
    EXPECT_NEAR(longitude, cLongitude, 1e-5) << "the Fastnet position";

    // The board's serial port 1 gets whole sentences of its filter, read by pynmea2.
    std::string portText;
    std::vector<std::string> canLines;
    for (size_t i = heardBefore; i < heard.size(); ++i)
    {
        const FakeInterfaceBoard::Message& m = heard[i];
        if (m.port != 2060 || m.header.sender != eSenderOZProcessor)
            continue;
        EXPECT_TRUE(m.wellFormed) << i;
        EXPECT_EQ(m.header.recipient, eSenderMainInterfaceBoard) << i;
        if (m.header.linkId == '3' && m.header.bitField == cBoardSerialPort)
            portText.append(m.frame.begin(), m.frame.end());
        else if (m.header.linkId == 'C')
        {
            std::vector<unsigned char> datagram(reinterpret_cast<const unsigned char*>(&m.header),
                                                reinterpret_cast<const unsigned char*>(&m.header) + sizeof(m.header));
            datagram.insert(datagram.end(), m.frame.begin(), m.frame.end());
            const N2kTestBus::Frame frame = N2kTestBus::FrameOf(datagram);
            canLines.push_back(CanboatDecoder::CandumpLine(frame.id, frame.data));
        }
    }
    std::map<std::string, int> portCounts;
    for (const std::string& line : Lines(portText))
        ++portCounts[line.size() > 6 ? line.substr(3, 3) : line];
    // At 38400 baud the port takes every sentence of its filter, as many as the LAN output
    // (the stretch's ends may cut one differently).
    for (const char* type : {"HDT", "VHW", "MWV", "RMC"})
        EXPECT_NEAR(portCounts[type], counts[type], 2) << type << "\n" << portText;
    EXPECT_EQ(portCounts.size(), 4u) << portText;
    readByPynmea(Save(portText), false);

    // The NMEA 2000 messages of the stretch, decoded by canboat's analyzer.
    std::map<uint32_t, rapidjson::Document> decoded;
    for (const std::string& line : CanboatDecoder::Decode(canLines))
    {
        rapidjson::Document doc;
        doc.Parse(line.c_str());
        if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("pgn") || !doc.HasMember("fields") ||
            !doc.HasMember("src") || doc["src"].GetInt() != 15)
            continue;
        const auto pgn = static_cast<uint32_t>(doc["pgn"].GetInt());
        // The apparent wind (reference 2) of the wind messages.
        if (pgn == 130306 && (!doc["fields"].HasMember("Reference") || !doc["fields"]["Reference"].IsNumber() ||
                              doc["fields"]["Reference"].GetInt() != 2))
            continue;
        decoded[pgn].Swap(doc);
    }
    const auto rad = [](double degrees) { return degrees * M_PI / 180.0; };
    using CanboatDecoder::Num;
    const std::vector<std::pair<uint32_t, std::vector<CanboatDecoder::Expect>>> n2k = {
        {127250, {Num("Heading", rad(cHeading), 1e-3), Num("Reference", 0)}},
        {128259, {Num("Speed Water Referenced", cBoatSpeed * cKnot, 0.006)}},
        {130306, {Num("Wind Speed", cApparentSpeed * cKnot, 0.006), Num("Wind Angle", rad(cApparentAngle), 1e-3)}},
        {129025, {Num("Latitude", cLatitude, 1e-6), Num("Longitude", cLongitude, 1e-6)}},
        {129026, {Num("COG", rad(cGroundCourse), 1e-3), Num("SOG", cGroundSpeedMs, 0.006)}},
        // Whole hectopascals: 1013.2 mbar travels as 1013 hPa.
        {130311, {Num("Atmospheric Pressure", 101300, 0.5)}},
    };
    for (const auto& [pgn, expects] : n2k)
    {
        SCOPED_TRACE("PGN " + std::to_string(pgn));
        if (decoded.count(pgn) == 0)
        {
            std::string pgns;
            for (const auto& entry : decoded)
                pgns += std::to_string(entry.first) + " ";
            ADD_FAILURE() << "not decoded among " << canLines.size() << " frames: " << pgns;
            continue;
        }
        CanboatDecoder::CheckFields(decoded[pgn]["fields"], expects);
    }

    // The Expedition peer: four good packets, about one a second.
    std::string peerOutput;
    char line[1024] = {};
    while (std::fgets(line, sizeof(line), peer) != nullptr)
        peerOutput += line;
    EXPECT_EQ(::pclose(peer), 0) << peerOutput;
    double span = NAN;
    int good = 0;
    std::map<int, double> channels; // Expedition channel -> value, of the last good packet
    for (const std::string& text : Lines(peerOutput))
    {
        if (text.rfind("ok #0,", 0) == 0)
        {
            ++good;
            std::istringstream fields(text.substr(6, text.find('*') - 6));
            for (std::string channel, value; std::getline(fields, channel, ',') && std::getline(fields, value, ',');)
                channels[std::atoi(channel.c_str())] = std::strtod(value.c_str(), nullptr);
        }
        EXPECT_NE(text.rfind("bad ", 0), 0u) << text;
        if (text.rfind("span ", 0) == 0)
            span = std::strtod(text.c_str() + 5, nullptr);
    }
    EXPECT_EQ(good, 4) << peerOutput;
    const struct
    {
        int channel;
        double value;
        double tolerance;
    } expedition[] = {{1, cBoatSpeed, 0.005},      {2, cApparentAngle, 0.05}, {3, cApparentSpeed, 0.005},
                      {4, trueAngle, 1.0},         {5, trueSpeed, 0.2},       {48, cLatitude, 1e-6},
                      {49, cLongitude, 1e-6},      {51, cGroundSpeedMs / cKnot, 0.01}, {16, 1013.2, 0.05}};
    // Heading and course go to Expedition magnetic only: none without a variation.
    EXPECT_EQ(channels.count(13), 0u) << peerOutput;
    EXPECT_EQ(channels.count(50), 0u) << peerOutput;
    for (const auto& e : expedition)
    {
        const auto found = channels.find(e.channel);
        if (found == channels.end())
            ADD_FAILURE() << "no Expedition channel " << e.channel << " in\n" << peerOutput;
        else
            EXPECT_NEAR(found->second, e.value, e.tolerance) << "Expedition channel " << e.channel;
    }
    // Three cycles of the distribution thread's slots, plus the time the tasks take.
    EXPECT_GE(span, 2.5) << "packets came faster than one a second\n" << peerOutput;
    EXPECT_LE(span, 5.0) << "packets came slower than one a second\n" << peerOutput;

    // The Expedition value of remote channel 0 on the bus as 0x0900.
    double remote = NAN;
    EXPECT_TRUE(RepeatUntil([&] { Gather(std::chrono::milliseconds(300)); },
                            [&]
                            {
                                remote = Stored("0x0900", "expedition", 20);
                                return std::fabs(remote - 0.1) < 1e-6;
                            },
                            std::chrono::seconds(20)))
        << remote;
    StopCleanly();
}
