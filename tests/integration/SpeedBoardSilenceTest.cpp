// A speed board that falls silent, through the whole process: the boat speed comes from the
// pulses of a speed board on the board link (a wheel turning at 6 knots, 30 pulses a second
// at 5 pulses per knot), the heading and fixes over the LAN, the VHW out over the LAN. The
// board falls silent for 8 s while its counter runs on (its datagrams lost): from its 5-s age
// on the boat speed reads "n/a" (not 0.00); when it speaks again, its first reading carrying
// every pulse of the silence, the boat speed and every VHW sent are the wheel's, never a
// spike. One daemon for all of it.
#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/UdpSocket.h"
#include "support/LanPeer.h"
#include "support/MulticastProbe.h"
#include "support/SpeedBoardPulses.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr unsigned short cInputPort = 10270;
constexpr unsigned short cOutputPort = 10271;
constexpr double cKnots = 6.0;
// Above the wheel's speed by more than this is a spike (a burst of the silence's pulses gave
// 35 knots and more); the estimate of steady readings is a little above the wheel's speed.
constexpr double cTolerance = 0.3;
constexpr int64_t cPulsesPerSecond = 30;
constexpr auto cSilence = std::chrono::seconds(8);
constexpr auto cPhaseTimeout = std::chrono::seconds(60);

class SpeedBoardSilenceTest : public DaemonFixture
{
protected:
    void StartDaemon()
    {
        std::vector<std::array<std::string, 3>> rows = {
            {"NMEA", "NmeaRxFilter0", "HDT,RMC"},
            {"NMEA", "NmeaTxFilter0", "HDT,VHW"},
            {"SpeedSource0", "Source", "Speed Board"},
            {"SpeedSource0", "Instance", "0"},
            {"SpeedSource0", "PulseFreq", "5.0"},
        };
        ASSERT_TRUE(StartUnderWay(rows, cInputPort, cOutputPort, m_output));
        m_start = Clock::now();
    }

    // Runs the peers until line (given every line of the output) or done (checked between
    // datagrams) answers true, or the deadline: the heading and a fix every 200 ms and, unless
    // the board is silent, a board reading every 100 ms. The wheel turns all along: a reading
    // carries the counter and the time of its newest pulse as they are now.
    bool Sail(bool boardSpeaks, Clock::time_point deadline, const std::function<bool(const std::string&)>& line,
              const std::function<bool()>& done = {})
    {
        unsigned char buffer[2048];
        sockaddr_in from{};
        while (Clock::now() < deadline)
        {
            const auto now = Clock::now();
            if (now >= m_nextLan)
            {
                const std::string input = LanPeer::Sentence("IIHDT,10.0,T") + LanPeer::FixNow();
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cInputPort, LanPeer::Bytes(input));
                m_nextLan = now + std::chrono::milliseconds(200);
            }
            if (now >= m_nextReading)
            {
                const int64_t elapsedMs =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start).count();
                const int64_t pulses = elapsedMs * cPulsesPerSecond / 1000;
                const auto pulseTime = static_cast<uint32_t>(36000000 + pulses * 1000 / cPulsesPerSecond);
                if (boardSpeaks)
                    MulticastProbe::SendToGroup(
                        2030, SpeedBoardPulses(m_sequence++, pulseTime, static_cast<uint32_t>(1000 + pulses)));
                m_nextReading = now + std::chrono::milliseconds(100);
            }
            if (m_output.WaitReadable(20) == 1)
            {
                const long n = m_output.ReceiveFrom(buffer, sizeof(buffer) - 1, from);
                if (n > 0)
                    m_text.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
                for (size_t end; (end = m_text.find('\n')) != std::string::npos; m_text.erase(0, end + 1))
                {
                    std::string text = m_text.substr(0, end);
                    if (!text.empty() && text.back() == '\r')
                        text.pop_back();
                    if (line(text))
                    {
                        m_text.erase(0, end + 1);
                        return true;
                    }
                }
            }
            if (done && done())
                return true;
        }
        return false;
    }

    // The boat speed of a VHW ("$IIVHW,<true>,T,<magnetic>,M,<knots>,N,<km/h>,K"): NaN
    // when the line is none or its speed is empty.
    static double VhwKnots(const std::string& line)
    {
        if (line.rfind("$IIVHW,", 0) != 0)
            return std::nan("");
        size_t field = 0;
        for (int commas = 0; commas < 5 && field != std::string::npos; ++commas)
            field = line.find(',', field + 1);
        if (field == std::string::npos || line.size() <= field + 1 || line[field + 1] == ',')
            return std::nan("");
        return std::strtod(line.c_str() + field + 1, nullptr);
    }

    // The processor's boat speed as the field query gives it: the text after '='.
    static std::string BoatSpeed()
    {
        const std::string reply = CurlClient::Body("fieldid=0x1200&senderid=processor&senderinstance=0");
        const size_t equals = reply.find('=');
        if (equals == std::string::npos)
            return reply;
        return reply.substr(equals + 1, reply.find_first_of("<\r\n", equals) - equals - 1);
    }

    // Asks for the boat speed every 250 ms on a thread of its own (the board keeps its pace
    // meanwhile) and hands each answer to take with the time it was asked, from start on.
    // Call it between datagrams.
    void Ask(Clock::time_point start, const std::function<void(const std::string&, Clock::duration)>& take)
    {
        if (m_query.valid())
        {
            if (m_query.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return;
            take(m_query.get(), m_askedAt - start);
        }
        if (Clock::now() - m_askedAt < std::chrono::milliseconds(250))
            return;
        m_askedAt = Clock::now();
        m_query = std::async(std::launch::async, &SpeedBoardSilenceTest::BoatSpeed);
    }

    UdpSocket m_output;
    Clock::time_point m_start;
    Clock::time_point m_nextLan = Clock::now();
    Clock::time_point m_nextReading = Clock::now();
    uint8_t m_sequence = 0;
    std::string m_text;
    std::future<std::string> m_query;
    Clock::time_point m_askedAt{};
};
} // namespace

TEST_F(SpeedBoardSilenceTest, ASilentBoardHasNoSpeedAndComesBackWithoutASpike)
{
    StartDaemon();
    // Everything going until the VHW sent carries the wheel's speed.
    ASSERT_TRUE(Sail(true, Clock::now() + cPhaseTimeout,
                     [](const std::string& line) { return std::fabs(VhwKnots(line) - cKnots) < 0.1; }))
        << "no VHW of " << cKnots << " kn with every input going";

    // The board silent: its speed is the wheel's until its 5-s age, unknown from then on,
    // never 0.00.
    const auto silent = Clock::now();
    std::vector<std::string> readings;
    std::vector<std::string> wrong;
    Sail(false, silent + cSilence,
         [&](const std::string& line)
         {
             if (VhwKnots(line) > cKnots + cTolerance)
                 wrong.push_back(line);
             return false;
         },
         [&]
         {
             Ask(silent,
                 [&](const std::string& reading, Clock::duration asked)
                 {
                     // Well within the board's 5-s age the speed is the wheel's; n/a after it.
                     const std::string when =
                         " " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(asked).count()) +
                         " ms into the silence";
                     if (reading == "n/a" ? asked < std::chrono::milliseconds(4500)
                                          : std::fabs(std::strtod(reading.c_str(), nullptr) - cKnots) > cTolerance)
                         wrong.push_back("0x1200=" + reading + when);
                     readings.push_back(reading);
                 });
             return false;
         });
    ASSERT_FALSE(readings.empty());
    EXPECT_EQ(readings.back(), "n/a") << "the boat speed of a board silent for 8 s";

    // The board back: the boat speed and every VHW are the wheel's from its first reading on,
    // until ten VHW after the window has passed the silence.
    const auto back = Clock::now();
    int after = 0;
    bool known = false;
    ASSERT_TRUE(Sail(true, back + cPhaseTimeout,
                     [&](const std::string& line)
                     {
                         const double knots = VhwKnots(line);
                         if (std::isnan(knots))
                             return false;
                         if (knots > cKnots + cTolerance)
                             wrong.push_back(line);
                         if (Clock::now() - back > std::chrono::seconds(6))
                             ++after;
                         return after >= 10;
                     },
                     [&]
                     {
                         Ask(back,
                             [&](const std::string& reading, Clock::duration asked)
                             {
                                 if (reading == "n/a")
                                     return;
                                 known = true;
                                 if (std::strtod(reading.c_str(), nullptr) > cKnots + cTolerance)
                                     wrong.push_back(
                                         "0x1200=" + reading + " " +
                                         std::to_string(
                                             std::chrono::duration_cast<std::chrono::milliseconds>(asked).count()) +
                                         " ms after the return");
                             });
                         return false;
                     }))
        << "VHW after the board's return: " << after;
    EXPECT_TRUE(known) << "the boat speed is back";
    if (m_query.valid())
        m_query.wait();
    StopCleanly();
    std::string all;
    for (const std::string& w : wrong)
        all += w + "; ";
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong: " << all;
}
