// The wind through a board's restart (a power glitch: dark for 0.2 s, a second's boot, its
// counter from 0 again), through the whole process. The boat makes 5 kn on 000 by a speed
// board's paddle wheel (25 pulses a second at 5 pulses per second per knot); the heading and
// fixes come over the LAN, as does the apparent wind, or it comes from the wind board's vane
// and cups. After a reading counted as a restart the board's speed is unknown for a second of
// readings; that moment must leave the wind as it was: every apparent and true wind sent
// (`$IIMWV` R and T, the processor's fields 0x1300 and 0x1320) goes on, never unknown, at the
// 30-s mean of its window. A speed board that restarts in a gust from 12 to 32 kn sent the gust
// itself (the means begun afresh) for seconds, where the 30-s mean stayed below 17 kn; a wind
// board that restarted in a steady wind left every wind output blank for more than a second.
#include "integration/CurlClient.h"
#include "integration/CurrentVoyage.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/UdpSocket.h"
#include "support/BoardReading.h"
#include "support/LanPeer.h"
#include "support/MulticastProbe.h"
#include "support/SpeedBoardPulses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr unsigned short cInputPort = 10290;
constexpr unsigned short cOutputPort = 10291;
constexpr double cBootSeconds = 1.0;
constexpr double cDarkSeconds = 0.2;
using Clock = std::chrono::steady_clock;

using CurrentVoyage::FieldNumber;
using CurrentVoyage::Since;

// A board that counts pulses: its counter, and whether it is dark or booting after a
// restart. It sends a reading at every tick it is up.
struct PulseBoard
{
    uint32_t counter = 1000;
    uint8_t sequence = 0;
    bool restarted = false;
    Clock::time_point restartAt;

    // The board restarts now: dark, then booting, counting from 0 as it boots.
    void Restart()
    {
        restarted = true;
        restartAt = Clock::now();
        counter = 0;
        sequence = 0;
    }
    // Counts the pulses of a tick; true when the board is up to send its reading.
    bool Tick(uint32_t pulses)
    {
        const double since = restarted ? Since(restartAt) : 1e9;
        if (since < cDarkSeconds)
            return false;
        counter = (counter + pulses) % 65536;
        return since >= cDarkSeconds + cBootSeconds;
    }
};

// Milliseconds since midnight by the system clock: where the boards' clocks start.
uint32_t BoardTime()
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return static_cast<uint32_t>(ms % 86400000);
}

class WindThroughABoardRestartTest : public DaemonFixture
{
protected:
    // The apparent wind from the LAN (MWV), or from the wind board with its cups at 1 pulse a
    // second per knot.
    void StartDaemon(bool windBoard)
    {
        m_windBoard = windBoard;
        std::vector<std::array<std::string, 3>> rows = {
            {"NMEA", "NmeaRxFilter0", "HDT,RMC,MWV"},
            {"NMEA", "NmeaTxFilter0", "MWV"},
            {"SpeedSource0", "Source", "Speed Board"},
            {"SpeedSource0", "Instance", "0"},
            {"SpeedSource0", "PulseFreq", "5.0"},
        };
        if (windBoard)
        {
            rows.push_back({"Wind", "Default", "WindSource0"});
            rows.push_back({"WindSource0", "Source", "Wind Board"});
            rows.push_back({"WindSource0", "Instance", "0"});
            rows.push_back({"WindSource0", "PulseFreq", "1.0"});
        }
        else
        {
            SqliteTool::AddLanNmeaSource(rows, "Wind");
        }
        ASSERT_TRUE(StartUnderWay(rows, cInputPort, cOutputPort, m_output));
        m_start = Clock::now();
    }

    // Sails on for the given time: every 200 ms the heading, the apparent wind (40 degrees
    // on the starboard bow at m_windKnots over the LAN, or the wind board's reading: 45
    // degrees, 3 pulses of its cups) and the speed board's reading, a fix every second. While
    // watching, every wind sentence sent is kept.
    void Sail(double seconds)
    {
        const auto end =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (Clock::now() < end)
        {
            if (Clock::now() >= m_nextInput)
            {
                std::string input = LanPeer::Sentence("IIHDT,0.0,T");
                if (!m_windBoard)
                {
                    char mwv[64];
                    std::snprintf(mwv, sizeof(mwv), "WIMWV,40.0,R,%.1f,N,A", m_windKnots);
                    input += LanPeer::Sentence(mwv);
                }
                if (m_inputs % 5 == 0)
                    input += CurrentVoyage::FixAfter(Since(m_start));
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cInputPort, LanPeer::Bytes(input));
                // The boards' newest pulse is the tick's, on their own clocks: a tick sent
                // late (the test held up) brings no burst of pulses.
                const uint32_t time = (m_boardClock + 200 * m_inputs) % 86400000;
                if (m_wheel.Tick(5))
                    MulticastProbe::SendToGroup(2030, SpeedBoardPulses(m_wheel.sequence++, time, m_wheel.counter));
                // Phase counts of 45 degrees (a supply count of 0 is no supply check).
                if (m_windBoard && m_cups.Tick(3))
                    MulticastProbe::SendToGroup(2030, BoardReading(5, m_cups.sequence++, time,
                                                                   {{0x0300, time},
                                                                    {0x0301, m_cups.counter},
                                                                    {0x0330, 1146},
                                                                    {0x0331, 1371},
                                                                    {0x0332, 1983},
                                                                    {0x0333, 0}}));
                m_nextInput += std::chrono::milliseconds(200);
                ++m_inputs;
            }
            ReadWind();
        }
    }

    // Keeps each `$IIMWV` the output sent while watching: "$IIMWV,<angle>,<R|T>,<speed>,N,A".
    void ReadWind()
    {
        unsigned char buffer[2048];
        sockaddr_in from{};
        if (m_output.WaitReadable(10) != 1)
            return;
        const long n = m_output.ReceiveFrom(buffer, sizeof(buffer) - 1, from);
        if (n <= 0)
            return;
        m_text.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        for (size_t line; (line = m_text.find('\n')) != std::string::npos; m_text.erase(0, line + 1))
        {
            if (m_text.rfind("$IIMWV,", 0) != 0)
                continue;
            char reference = '?';
            double angle = NAN, speed = NAN;
            if (std::sscanf(m_text.c_str(), "$IIMWV,%lf,%c,%lf,N", &angle, &reference, &speed) != 3)
                speed = NAN;
            if (m_watching)
                m_sent.push_back({reference, speed, m_text.substr(0, line)});
        }
    }

    // Keeps what the wind sentences sent and, on a thread of its own (so that the inputs keep
    // their pace however long an answer takes on a loaded machine), the processor's apparent
    // (0x1300) and true (0x1320) wind speed as the field query gives them (NaN for "n/a"),
    // asked for every 250 ms until StopWatching.
    void StartWatching()
    {
        m_watching = true;
        m_asking = true;
        m_asker = std::thread([this] {
            while (m_asking)
            {
                const auto next = Clock::now() + std::chrono::milliseconds(250);
                m_apparent.push_back(
                    FieldNumber(CurlClient::Body("fieldid=0x1300&senderid=processor&senderinstance=0")));
                m_true.push_back(FieldNumber(CurlClient::Body("fieldid=0x1320&senderid=processor&senderinstance=0")));
                if (m_windBoard)
                    m_cupsWind.push_back(
                        FieldNumber(CurlClient::Body("fieldid=0x1350&senderid=Wind%20Board&senderinstance=0")));
                std::this_thread::sleep_until(next);
            }
        });
    }
    void StopWatching()
    {
        m_watching = false;
        m_asking = false;
        if (m_asker.joinable())
            m_asker.join();
    }
    void TearDown() override
    {
        StopWatching();
        DaemonFixture::TearDown();
    }

    // Watches the wind for the given time.
    void Watch(double seconds)
    {
        StartWatching();
        Sail(seconds);
        StopWatching();
    }

    // Each wind speed sent and asked for while watching lies within [low, high]: none
    // unknown, and every sentence has its speed.
    void ExpectWindWithin(char reference, double low, double high)
    {
        SCOPED_TRACE(std::string("reference ") + reference);
        int sent = 0;
        for (const Sent& wind : m_sent)
        {
            if (wind.reference != reference)
                continue;
            ++sent;
            EXPECT_FALSE(std::isnan(wind.speed)) << wind.line;
            EXPECT_GE(wind.speed, low) << wind.line;
            EXPECT_LE(wind.speed, high) << wind.line;
        }
        EXPECT_GE(sent, 5);
        const std::vector<double>& asked = reference == 'R' ? m_apparent : m_true;
        EXPECT_GE(asked.size(), 8u);
        int unknown = 0;
        for (double speed : asked)
        {
            if (std::isnan(speed))
            {
                ++unknown;
                continue;
            }
            EXPECT_GE(speed, low);
            EXPECT_LE(speed, high);
        }
        EXPECT_EQ(unknown, 0) << "of " << asked.size() << " asked for";
    }

    // The number of event-log lines that hold the text.
    int LogLines(const std::string& text) const
    {
        int count = 0;
        for (const std::string& line : EventLogLines())
            count += Body(line).find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    // The median speed of the `$IIMWV` of that reference the output sends over the next 5 s.
    double SteadyWind(char reference)
    {
        m_sent.clear();
        Watch(5.0);
        std::vector<double> speeds;
        for (const Sent& wind : m_sent)
            if (wind.reference == reference && !std::isnan(wind.speed))
                speeds.push_back(wind.speed);
        m_sent.clear();
        m_apparent.clear();
        m_true.clear();
        m_cupsWind.clear();
        if (speeds.empty())
            return NAN;
        std::sort(speeds.begin(), speeds.end());
        return speeds[speeds.size() / 2];
    }

    struct Sent
    {
        char reference;
        double speed;
        std::string line;
    };

    UdpSocket m_output;
    bool m_windBoard = false;
    Clock::time_point m_start;
    Clock::time_point m_nextInput = Clock::now();
    unsigned m_inputs = 0;
    const uint32_t m_boardClock = BoardTime();
    PulseBoard m_wheel;
    PulseBoard m_cups;
    double m_windKnots = 12.0;
    bool m_watching = false;
    std::string m_text;
    std::vector<Sent> m_sent;
    // Written by the asking thread alone, read once it has ended.
    std::atomic<bool> m_asking{false};
    std::thread m_asker;
    std::vector<double> m_apparent;
    std::vector<double> m_true;
    // The wind board's corrected apparent wind speed (0x1350), with the wind board.
    std::vector<double> m_cupsWind;
};
} // namespace

// 12 kn of apparent wind for 35 s (the 30-s means hold nothing else), then a gust of 32 kn
// for 6 s as the speed board restarts. The 30-s mean of the true wind (8.8 kn, 28.3 in the
// gust) rises to below 13 kn over the gust, the apparent wind worked back from it to below
// 17 kn: nothing sent or asked for in the 12 s from the restart reaches 20 kn (true wind: 18),
// nor is unknown. The build before sent 28-32 kn and blanked the wind for 1.4-2.1 s.
TEST_F(WindThroughABoardRestartTest, ASpeedBoardRestartInAGustKeepsTheWindAtItsMeans)
{
    StartDaemon(false);
    if (HasFatalFailure())
        return;
    Sail(35.0);
    const double apparent = SteadyWind('R');
    ASSERT_NEAR(apparent, 12.0, 0.3) << "the apparent wind before the gust";
    m_windKnots = 32.0;
    m_wheel.Restart();
    StartWatching();
    Sail(6.0);
    m_windKnots = 12.0;
    Sail(6.0);
    StopWatching();
    ExpectWindWithin('R', 11.5, 20.0);
    ExpectWindWithin('T', 8.0, 18.0);
    StopCleanly();
    EXPECT_EQ(LogLines("Log pulse counter went from"), 1);
}

// A steady wind from the wind board (45 degrees, its cups at 15 pulses a second at 1 pulse per
// knot) as the board restarts: every apparent and true wind sent or asked for in the 10 s from
// the restart is the steady one, none unknown. The build before blanked them for 1.4 s.
TEST_F(WindThroughABoardRestartTest, AWindBoardRestartInASteadyWindSendsTheWindThroughout)
{
    StartDaemon(true);
    if (HasFatalFailure())
        return;
    Sail(10.0);
    const double apparent = SteadyWind('R');
    const double trueWind = SteadyWind('T');
    ASSERT_FALSE(std::isnan(apparent)) << "no apparent wind from the wind board";
    ASSERT_FALSE(std::isnan(trueWind)) << "no true wind";
    m_cups.Restart();
    Watch(10.0);
    ExpectWindWithin('R', apparent - 1.5, apparent + 1.5);
    ExpectWindWithin('T', trueWind - 1.5, trueWind + 1.5);
    StopCleanly();
    EXPECT_EQ(LogLines("Wind pulse counter went from"), 1);
}

// The wind board restarts twice, 3 s apart, each time dark for 1.2 s (0.2 s off, a second's
// boot) in a steady wind: through each unknown second the wind made from the cups (the board's
// corrected apparent wind, 0x1350) is the speed they last measured, never the estimate as it
// fades in the first half-second of darkness, which the calculation's own wind items under the
// board's sender worked out (10.3 kn for 17.5 in the build before), and after it the cups' rate
// as their readings give it; the apparent and true wind sent (their 30-s means) go on at their
// steady values, none unknown, and each restart has its line.
TEST_F(WindThroughABoardRestartTest, AWindBoardRestartedTwiceGoesOnWithTheCupsMeasuredSpeed)
{
    StartDaemon(true);
    if (HasFatalFailure())
        return;
    Sail(10.0);
    const double apparent = SteadyWind('R');
    const double trueWind = SteadyWind('T');
    ASSERT_FALSE(std::isnan(apparent)) << "no apparent wind from the wind board";
    ASSERT_FALSE(std::isnan(trueWind)) << "no true wind";
    StartWatching();
    Sail(2.0);
    StopWatching();
    ASSERT_FALSE(m_cupsWind.empty());
    std::vector<double> cups = m_cupsWind;
    std::sort(cups.begin(), cups.end());
    const double measured = cups[cups.size() / 2];
    ASSERT_FALSE(std::isnan(measured)) << "no corrected apparent wind from the wind board";
    m_sent.clear();
    m_apparent.clear();
    m_true.clear();
    m_cupsWind.clear();
    m_cups.Restart();
    Watch(3.0);
    m_cups.Restart();
    Watch(7.0);
    // The 30-s means do not fall by a dip (0.5 kn in the build before).
    ExpectWindWithin('R', apparent - 0.3, apparent + 0.3);
    ExpectWindWithin('T', trueWind - 0.3, trueWind + 0.3);
    EXPECT_GE(m_cupsWind.size(), 8u);
    int unknown = 0;
    for (double speed : m_cupsWind)
    {
        if (std::isnan(speed))
        {
            ++unknown;
            continue;
        }
        // The first estimates after the unknown second span the restart's reading too: down
        // to 15 kn for the 17.5 the window of steady readings gives.
        EXPECT_GE(speed, measured - 3.0);
        EXPECT_LE(speed, measured + 1.0);
    }
    EXPECT_EQ(unknown, 0) << "of " << m_cupsWind.size() << " asked for";
    StopCleanly();
    EXPECT_EQ(LogLines("Wind pulse counter went from"), 2);
}
