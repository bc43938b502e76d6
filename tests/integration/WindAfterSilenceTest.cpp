// Wind after a source has been silent, through the whole process: the LAN NMEA 0183 input
// takes heading and wind, the UDP output sends them back. After a silence longer than the
// store's age limit of 5 s, sentences that bring an angle but no readable speed give out
// no apparent or true wind speed (none is made from the speed heard before the silence),
// and the damped true wind starts afresh: every apparent wind sent after the silence is
// the new one, never an average with the wind from before. One daemon for all of it.
#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/UdpSocket.h"
#include "nmea0183/NmeaUtility.h"
#include "support/LanPeer.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr unsigned short cInputPort = 10260;
constexpr unsigned short cOutputPort = 10261;
// Longer than the store's age limit of 5 s, shorter than the 30-s true-wind damping.
constexpr auto cSilence = std::chrono::seconds(7);
constexpr auto cPhaseTimeout = std::chrono::seconds(60);

// The sentence of a body, as the daemon's own sentence writer makes it.
std::string Sentence(const std::string& body)
{
    char sentence[128];
    NmeaUtility::nmea_printf(sentence, static_cast<int>(sizeof(sentence)), "$%s", body.c_str());
    return sentence;
}

// An MWV sentence the output sent: angle, reference and speed.
struct Wind
{
    double angle;
    char reference;
    double speed;
};

// "$IIMWV,<angle>,<R|T>,<speed>,N,A*hh".
bool ReadWind(const std::string& line, Wind& wind)
{
    if (line.rfind("$IIMWV,", 0) != 0)
        return false;
    std::istringstream fields(line.substr(7));
    std::string angle, reference, speed;
    if (!std::getline(fields, angle, ',') || !std::getline(fields, reference, ',') ||
        !std::getline(fields, speed, ','))
        return false;
    wind.angle = angle.empty() ? std::nan("") : std::strtod(angle.c_str(), nullptr);
    wind.reference = reference.empty() ? '?' : reference[0];
    wind.speed = speed.empty() ? std::nan("") : std::strtod(speed.c_str(), nullptr);
    return true;
}

class WindAfterSilenceTest : public DaemonFixture
{
protected:
    void StartDaemon()
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n");
        std::vector<std::array<std::string, 3>> rows = {
            {"NMEA", "NmeaRxFilter0", "HDT,MWV"},
            {"NMEA", "NmeaTxFilter0", "HDT,MWV"},
        };
        SqliteTool::AddLanNmeaSource(rows, "Heading");
        SqliteTool::AddLanNmeaSource(rows, "Wind");
        ASSERT_TRUE(StartWithLanNmea(rows, cInputPort, cOutputPort, m_output));
    }

    // Sends the input (nothing when empty) every period and hands each line of the output
    // to line until it answers true, or until done() holds when it is checked between
    // datagrams; false at the deadline.
    bool Exchange(const std::string& input, std::chrono::milliseconds period, Clock::time_point deadline,
                  const std::function<bool(const std::string&)>& line, const std::function<bool()>& done = {})
    {
        auto nextInput = Clock::now();
        unsigned char buffer[2048];
        sockaddr_in from{};
        while (Clock::now() < deadline)
        {
            if (!input.empty() && Clock::now() >= nextInput)
            {
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cInputPort, LanPeer::Bytes(input));
                m_lastInput = Clock::now();
                nextInput += period;
            }
            if (m_output.WaitReadable(20) == 1)
            {
                const long n = m_output.ReceiveFrom(buffer, sizeof(buffer), from);
                const size_t length = n > 0 ? static_cast<size_t>(n) : 0;
                std::istringstream lines(std::string(reinterpret_cast<char*>(buffer), length));
                std::string text;
                while (std::getline(lines, text))
                {
                    if (!text.empty() && text.back() == '\r')
                        text.pop_back();
                    if (!text.empty() && line(text))
                        return true;
                }
            }
            if (done && done())
                return true;
        }
        return false;
    }

    // What the field query gives for one field (id as "0x0303") of the LAN input (NMEA 0183
    // instance 20), or of the processor when lan is false: the text after '=', "n/a" when
    // the store has no value of it.
    static std::string Reading(const std::string& field, bool lan)
    {
        const std::string sender = lan ? "NMEA0183&senderinstance=20" : "processor&senderinstance=0";
        const std::string reply = CurlClient::Body("fieldid=" + field + "&senderid=" + sender);
        const size_t equals = reply.find('=');
        if (equals == std::string::npos)
            return reply;
        return reply.substr(equals + 1, reply.find_first_of("<\r\n", equals) - equals - 1);
    }

    UdpSocket m_output;
    Clock::time_point m_lastInput{};
};
} // namespace

TEST_F(WindAfterSilenceTest, NoWindSpeedOrDampedWindFromBeforeASilence)
{
    StartDaemon();
    const auto period = std::chrono::milliseconds(200);

    // Heading 10 and wind 30 degrees on the starboard bow at 5 knots for 8 s: the damped
    // true wind holds 8 s of it.
    const std::string before = Sentence("IIHDT,10.0,T") + Sentence("WIMWV,30.0,R,5.0,N,A");
    bool windOut = false;
    const auto start = Clock::now();
    EXPECT_FALSE(Exchange(before, period, start + std::chrono::seconds(8),
                          [&](const std::string& line)
                          {
                              windOut = windOut || line.rfind("$IIMWV,30.0,R,5.00,N,A", 0) == 0;
                              return false;
                          }));
    ASSERT_TRUE(windOut) << "the wind reaches the output while it is sent";

    // Nothing for 7 s: every value is older than the age limit. From now on every wind the
    // output sends must be the one after the silence.
    std::vector<std::string> wrong;
    Exchange("", period, m_lastInput + cSilence, [](const std::string&) { return false; });

    // Sentences with an angle and no speed the daemon can read, after the silence: no wind
    // sentence at all (it would need the speed), the angle taken alone. Each form is
    // watched until the store holds its angle and then for three more output passes (an
    // HDT goes out once a pass).
    struct AngleOnly
    {
        const char* body;
        double angle;
    };
    const AngleOnly forms[] = {
        {"WIMWV,45.0,R,,N,A", 45.0},        // no speed
        {"WIMWV,50.0,R,1e39,N,A", 50.0},    // a speed beyond any number it takes
        {"WIMWV,55.0,R,15.0,X,A", 55.0},    // a unit it cannot read
    };
    for (const AngleOnly& form : forms)
    {
        SCOPED_TRACE(form.body);
        bool taken = false;
        int passes = 0;
        ASSERT_TRUE(Exchange(Sentence("IIHDT,200.0,T") + Sentence(form.body), std::chrono::milliseconds(250),
                             Clock::now() + cPhaseTimeout,
                             [&](const std::string& line)
                             {
                                 if (line.rfind("$IIMWV,", 0) == 0)
                                     wrong.push_back(line);
                                 if (taken && line.rfind("$IIHDT,200.0,T", 0) == 0)
                                     ++passes;
                                 return passes >= 3;
                             },
                             [&]
                             {
                                 if (!taken)
                                     taken = std::fabs(std::strtod(Reading("0x0303", true).c_str(), nullptr) -
                                                       form.angle) < 1e-3;
                                 return false;
                             }))
            << "taken: " << taken << ", passes: " << passes;
        // No raw speed, and no corrected, apparent or true wind speed made from the old one.
        EXPECT_EQ(Reading("0x0306", true), "n/a");
        EXPECT_EQ(Reading("0x1350", true), "n/a");
        EXPECT_EQ(Reading("0x1300", false), "n/a");
        EXPECT_EQ(Reading("0x1320", false), "n/a");
    }
    EXPECT_TRUE(wrong.empty()) << "wind sent from the speed heard before the silence: " << wrong.front();
    wrong.clear();

    // Heading 200 and wind 120 degrees at 25 knots: the first wind sentences and every
    // one after them carry it (no boat speed: the true wind is the apparent one).
    const std::string after = Sentence("IIHDT,200.0,T") + Sentence("WIMWV,120.0,R,25.0,N,A");
    int relative = 0;
    int trueWind = 0;
    ASSERT_TRUE(Exchange(after, period, Clock::now() + cPhaseTimeout,
                         [&](const std::string& line)
                         {
                             Wind wind{};
                             if (!ReadWind(line, wind))
                                 return false;
                             if (std::fabs(wind.angle - 120.0) > 0.5 || std::fabs(wind.speed - 25.0) > 0.05)
                                 wrong.push_back(line);
                             relative += wind.reference == 'R' ? 1 : 0;
                             trueWind += wind.reference == 'T' ? 1 : 0;
                             return relative >= 10 && trueWind >= 10;
                         }))
        << "R: " << relative << ", T: " << trueWind;
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wind sentences with the wind from before, first "
                               << wrong.front();
    StopCleanly();
}
