// A speed board that restarts (a power glitch: its counter back to 0) while a man-overboard
// is raised, through the whole process. The boat makes 5 kn north through the water (the
// board counts 25 pulses a second at 5 pulses per second per knot) in a current of 1.0 kn
// setting 090, with a 6-s current window; the heading and fixes come over the LAN. The board
// goes dark for 0.2 s (the pulses of that moment are lost), boots for a second while it counts
// again from 0, and speaks again with the pulses since. A restart taken for a wrap of the
// counter adds the rest of its range: kilometres of run to the MOB's range and a current far
// off that empties the history. Here every range read is the run through the water since the
// trigger (less the pulses the dark board never counted), every current sent (`$IIVDR`) is the
// true one and the currents go on after each restart; the restart is logged, the history
// never erased. Restarts from the middle of the counter's range (where more than half of it
// is no fall of half the range), from near its top and from a low count; and a restart after a
// long silence (10 s dark: an outage of the boat speed, the range unknown meanwhile), from near
// the top of the range, where a wheel at the 100-knot cap could have turned the counter on
// through its wrap to where it speaks again: judged at the boat's own speed, it adds only the
// pulses since 0 to the range and the trip log, also where the fixes give no speed over
// ground to judge it by (the history takes the boat speed's verdict). And
// readings that reach the daemon together (the board's readings held back by a stall on the
// way, those between lost) count every pulse the wheel turned between them. Readings that lie
// (a counter read 0 or 30,000 too high once, a bit of it that flips and stays, one reading
// overtaken on its way, a restart near the top of the counter whose board clock restarts with
// it) add no run the boat did not make and give no spike of the boat speed. A board in waves
// that reads more slowly from some moment on keeps its current.
#include "integration/CurlClient.h"
#include "integration/CurrentVoyage.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/UdpSocket.h"
#include "support/LanPeer.h"
#include "support/MulticastProbe.h"
#include "support/SpeedBoardPulses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
constexpr unsigned short cInputPort = 10280;
constexpr unsigned short cOutputPort = 10281;
constexpr double cWaterSpeed = 5.0 * CurrentVoyage::cMetresPerKnotSecond;  // m/s
constexpr double cMetresPerPulse = 0.51445 / 5.0;
constexpr int cPulsesPerTick = 5;  // every 200 ms
using Clock = std::chrono::steady_clock;

using CurrentVoyage::FieldNumber;
using CurrentVoyage::Since;
using CurrentVoyage::WholeSecond;

class SpeedBoardRestartTest : public DaemonFixture
{
protected:
    void StartDaemon()
    {
        std::vector<std::array<std::string, 3>> rows = {
            {"Distribution", "OutputFrequency", "1"},
            {"NMEA", "NmeaRxFilter0", "HDT,RMC"},
            {"NMEA", "NmeaTxFilter0", "VDR"},
            {"LogCal", "CurrentCalcTime", "6"},
            {"SpeedSource0", "Source", "Speed Board"},
            {"SpeedSource0", "Instance", "0"},
            {"SpeedSource0", "PulseFreq", "5.0"},
        };
        ASSERT_TRUE(StartUnderWay(rows, cInputPort, cOutputPort, m_output));
        m_start = Clock::now();
    }

    // Sails on for the given time: every 200 ms the heading, the wheel's pulses and, unless the
    // board is dark or booting, its reading; a fix every second. Once a second while the MOB is
    // raised, the range is read and checked; every current sent is checked and counted.
    void Sail(double seconds)
    {
        const auto end =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        auto nextCheck = Clock::now() + std::chrono::seconds(1);
        while (Clock::now() < end)
        {
            if (Clock::now() >= m_nextInput)
            {
                // In waves the fix is where the wheel's run through the water put the boat.
                if (m_waves)
                    Board();
                std::string input = LanPeer::Sentence("IIHDT,0.0,T");
                if (m_inputs++ % 5 == 0)
                    input += m_waves ? CurrentVoyage::FixAt(m_waterMetres,
                                                            CurrentVoyage::cMetresPerKnotSecond * Since(m_start),
                                                            !m_noGroundSpeed)
                                     : CurrentVoyage::FixAfter(Since(m_start), !m_noGroundSpeed);
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cInputPort, LanPeer::Bytes(input));
                if (!m_waves)
                    Board();
                m_nextInput += std::chrono::milliseconds(200);
            }
            if (m_mobRaised && Clock::now() >= nextCheck)
            {
                CheckRange();
                if (m_checkSpeed)
                    CheckBoatSpeed();
                nextCheck += std::chrono::seconds(1);
            }
            CurrentVoyage::ReadCurrents(m_output, m_text, [this](double set, double drift) {
                SCOPED_TRACE(std::to_string(Since(m_start)) + " s into the voyage");
                EXPECT_NEAR(drift, 1.0, 0.35);
                EXPECT_LT(std::fabs(std::remainder(set - 90.0, 360.0)), 30.0) << set;
                ++m_currents;
                m_currentTimes.push_back(Since(m_start));
            });
        }
    }

    // The wheel's pulses of one tick go to the board's counter, or are lost while it is dark;
    // the board sends its reading unless it is dark or booting.
    void Board()
    {
        const double sinceRestart = m_restarted ? Since(m_restartAt) : 1e9;
        if (sinceRestart < m_darkSeconds)
        {
            m_lostMetres += cPulsesPerTick * cMetresPerPulse;
            return;
        }
        int pulses = cPulsesPerTick;
        if (m_waves)
        {
            // 5 kn through the water and up to 0.8 kn either way with the waves of a 6-s swell:
            // the runs of two readings 2 s apart differ by up to 1.1 kn.
            const double knots = 5.0 + 0.8 * std::sin(2.0 * M_PI * Since(m_start) / 6.0);
            const double before = m_wheelPulses;
            m_wheelPulses += knots * 5.0 * 0.2;
            pulses = static_cast<int>(std::floor(m_wheelPulses) - std::floor(before));
            m_waterMetres = m_wheelPulses * cMetresPerPulse;
        }
        m_counter = (m_counter + static_cast<uint32_t>(pulses)) % 65536;
        m_countedMetres += pulses * cMetresPerPulse;
        if (sinceRestart < m_darkSeconds + cBootSeconds)
            return;
        // The board reads every m_readEvery-th tick.
        if (m_ticks++ % m_readEvery != 0)
            return;
        // The board's clock at the tick (a loaded machine may send it late): the time of day,
        // or the time since it booted where it restarts with the board.
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_nextInput).count();
        const auto ms = m_clockFromBoot && m_restarted
                            ? std::chrono::duration_cast<std::chrono::milliseconds>(m_nextInput - m_restartAt).count()
                            : (std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count() -
                               late) %
                                  86400000;
        // A bit of the counter that flipped, and a counter read wrong once.
        uint32_t sent = (m_counter + m_counterFlip) % 65536;
        if (m_wrongOnce != 0)
        {
            sent = (sent + m_wrongOnce) % 65536;
            m_wrongOnce = 0;
            m_lostToLies += 2 * cPulsesPerTick * cMetresPerPulse;
        }
        const std::vector<unsigned char> reading = SpeedBoardPulses(m_sequence++, static_cast<uint32_t>(ms), sent);
        // One reading overtaken on its way: it reaches the daemon after the next two.
        if (m_overtakeNext)
        {
            m_overtaken = reading;
            m_overtakeNext = false;
            m_overtakenAfter = 2;
            return;
        }
        if (m_overtakenAfter > 0 && --m_overtakenAfter == 0)
        {
            MulticastProbe::SendToGroup(2030, reading);
            MulticastProbe::SendToGroup(2030, m_overtaken);
            return;
        }
        // A stall on the way: the reading at its start is held back, the ones in it lost, and
        // the held one reaches the daemon together with the first after it.
        if (m_stallEvery > 0.0)
        {
            const double into = std::fmod(Since(m_start), m_stallEvery);
            if (into < m_stallSeconds)
            {
                if (m_held.empty())
                    m_held = reading;
                return;
            }
            if (!m_held.empty())
            {
                MulticastProbe::SendToGroup(2030, m_held);
                m_held.clear();
                ++m_stalls;
            }
        }
        MulticastProbe::SendToGroup(2030, reading);
    }

    // The board restarts now: dark, then booting, counting from 0 as it boots.
    void RestartNow()
    {
        m_restartsFrom.push_back(m_counter);
        m_restarted = true;
        m_restartAt = Clock::now();
        m_counter = 0;
        m_sequence = 0;
    }

    // The board restarts now. Sails on until it has spoken again and for `after` seconds more.
    void Restart(double after)
    {
        RestartNow();
        const int currentsBefore = m_currents;
        Sail(m_darkSeconds + cBootSeconds + after);
        // The current is back once its window lies after the restart's reading (no measured
        // water track); a loaded machine may take a few seconds more.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (m_currents == currentsBefore && Clock::now() < deadline)
            Sail(1.0);
        EXPECT_GT(m_currents, currentsBefore) << "no current after the restart from " << m_restartsFrom.back();
    }

    // The range must be the run through the water since the trigger (the whole second it was
    // raised in), as of when it was worked out (up to 1.5 s before it is read), less the run
    // the dark board lost. It is unknown only in an outage of the boat speed: from 5 s after
    // the board's last reading until it is back.
    void CheckRange()
    {
        const double before = Since(m_mobAt);
        const std::string reply = CurlClient::Body("fieldid=0x1114&senderid=dummy");
        const double after = Since(m_mobEarliest);
        const double range = FieldNumber(reply);
        SCOPED_TRACE(std::to_string(before) + " s after the MOB: " + reply);
        const double sinceRestart = m_restarted ? Since(m_restartAt) : 1e9;
        if (std::isnan(range) && sinceRestart > 4.0 && sinceRestart < m_darkSeconds + cBootSeconds + 3.0)
            return;
        ASSERT_FALSE(std::isnan(range)) << "the range is unknown";
        ++m_ranges;
        EXPECT_GE(range, cWaterSpeed * (before - 1.5) - m_lostMetres - m_lostToLies - 1.0);
        EXPECT_LE(range, cWaterSpeed * after + 1.0);
    }

    // Starts the board's counter at counter and the daemon, sails until the daemon holds a fix
    // and a current, raises the MOB and sails on for 3 s.
    void StartAndRaiseMob(uint32_t counter)
    {
        m_counter = counter;
        StartDaemon();
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline &&
               (m_currents == 0 || std::isnan(FieldNumber(CurlClient::Body("fieldid=0x0100&senderid=dummy")))))
            Sail(1.0);
        ASSERT_GT(m_currents, 0) << "no current from the board's pulses";
        const Clock::time_point asked = WholeSecond();
        ASSERT_EQ(CurlClient::Body("mob=start"), "Ok");
        m_mobAt = WholeSecond();
        m_mobEarliest = asked;
        m_mobRaised = true;
        Sail(3.0);
    }

    // Sails until the daemon holds a fix and a current, raises the MOB, and restarts the board
    // from where its counter stands, and again from a low count.
    void Voyage(uint32_t counter)
    {
        StartAndRaiseMob(counter);
        if (HasFatalFailure())
            return;
        Restart(10.0);  // from where the counter stands
        Restart(10.0);  // from the few hundred it counted since
        StopCleanly();

        EXPECT_GT(m_ranges, 20);
        std::vector<std::string> restarts;
        for (const std::string& line : EventLogLines())
        {
            const std::string body = Body(line);
            EXPECT_EQ(body.find("Data Array erase"), std::string::npos) << body;
            if (body.find("Log pulse counter went from") != std::string::npos &&
                body.find("counted as a restart") != std::string::npos)
                restarts.push_back(body);
        }
        // Each restart has its line, the second within a minute of the first as well.
        ASSERT_EQ(restarts.size(), m_restartsFrom.size()) << "a restart is not logged";
        for (size_t i = 0; i < restarts.size(); ++i)
            EXPECT_NE(restarts[i].find("went from " + std::to_string(m_restartsFrom[i]) + " to "), std::string::npos)
                << restarts[i];
    }

    // The boat speed is the wheel's (5 kn) or unknown (the second after a restart), never a
    // spike, nor low.
    void CheckBoatSpeed()
    {
        const std::string reply = CurlClient::Body("fieldid=0x1200&senderid=dummy");
        const double knots = FieldNumber(reply);
        SCOPED_TRACE(std::to_string(Since(m_start)) + " s into the voyage: " + reply);
        if (std::isnan(knots))
            return;
        EXPECT_GE(knots, 4.0);
        EXPECT_LE(knots, 6.0);
    }

    // The water trip log and the stored log (metres).
    static double TripLog() { return FieldNumber(CurlClient::Body("fieldid=0x1210&senderid=dummy")); }
    static double StoredLog() { return FieldNumber(CurlClient::Body("fieldid=0x1211&senderid=dummy")); }

    // Sails until the daemon holds a fix and a current, raises the MOB, sails the leg and stops
    // the daemon. The trip log grows by the run the board counted in the leg (up to the couple
    // of seconds' run a reading and a pass of the calculations lag behind).
    template <typename Leg>
    void TripLogCountsTheLeg(uint32_t counter, Leg leg)
    {
        StartAndRaiseMob(counter);
        if (HasFatalFailure())
            return;
        const double tripBefore = TripLog();
        const double countedBefore = m_countedMetres;
        ASSERT_FALSE(std::isnan(tripBefore));
        leg();
        const double tripAfter = TripLog();
        const double countedAfter = m_countedMetres;
        StopCleanly();
        EXPECT_NEAR(tripAfter - tripBefore, countedAfter - countedBefore, 6.0)
            << "the trip log from " << tripBefore << " to " << tripAfter;
    }

    // Restarts the board from where its counter stands after a silence of darkSeconds.
    void LongSilenceVoyage(uint32_t counter, double darkSeconds)
    {
        TripLogCountsTheLeg(counter, [&] {
            m_darkSeconds = darkSeconds;
            Restart(12.0);
        });
        if (HasFatalFailure())
            return;
        EXPECT_GT(m_ranges, 15);
        bool logged = false;
        for (const std::string& line : EventLogLines())
        {
            const std::string body = Body(line);
            EXPECT_EQ(body.find("Data Array erase"), std::string::npos) << body;
            logged = logged || (body.find("Log pulse counter went from " + std::to_string(m_restartsFrom.front()) +
                                          " to ") != std::string::npos &&
                                body.find("counted as a restart") != std::string::npos);
        }
        EXPECT_TRUE(logged) << "the restart from " << m_restartsFrom.front() << " is not logged";
    }

    // Sails with the board's readings stalled on their way for stallSeconds in every
    // stallEvery: their whole run is counted, every current sent is true and they go on.
    void StalledVoyage(uint32_t counter, double stallEvery, double stallSeconds)
    {
        int currentsBefore = 0;
        TripLogCountsTheLeg(counter, [&] {
            currentsBefore = m_currents;
            m_stallEvery = stallEvery;
            m_stallSeconds = stallSeconds;
            Sail(4.0 * stallEvery);
            m_stallEvery = 0.0;
            Sail(2.0);
        });
        if (HasFatalFailure())
            return;
        EXPECT_GE(m_stalls, 3);
        EXPECT_GT(m_currents, currentsBefore);
        for (const std::string& line : EventLogLines())
            EXPECT_EQ(Body(line).find("pulse counter went from"), std::string::npos) << Body(line);
    }

    static constexpr double cBootSeconds = 1.0;

    UdpSocket m_output;
    Clock::time_point m_start;
    Clock::time_point m_mobAt;        // the latest the trigger can be
    Clock::time_point m_mobEarliest;  // the earliest
    Clock::time_point m_nextInput = Clock::now();
    Clock::time_point m_restartAt;
    bool m_restarted = false;
    std::vector<uint32_t> m_restartsFrom;
    double m_darkSeconds = 0.2;
    double m_lostMetres = 0.0;
    double m_countedMetres = 0.0;  // the run the board's counter took
    unsigned m_inputs = 0;
    uint8_t m_sequence = 0;
    uint32_t m_counter = 0;
    // The fixes carry no speed over ground.
    bool m_noGroundSpeed = false;
    // The board's readings stall on their way for m_stallSeconds in every m_stallEvery
    // seconds of the voyage (0: never); the reading held back meanwhile.
    double m_stallEvery = 0.0;
    double m_stallSeconds = 0.0;
    std::vector<unsigned char> m_held;
    int m_stalls = 0;
    // The board's clock restarts with it (the time since its boot); its counter's bit that
    // flipped (added to every reading from then on); an error of the next reading's counter
    // alone (0: none); the next reading overtaken on its way, and when it comes.
    bool m_clockFromBoot = false;
    uint32_t m_counterFlip = 0;
    uint32_t m_wrongOnce = 0;
    bool m_overtakeNext = false;
    std::vector<unsigned char> m_overtaken;
    int m_overtakenAfter = 0;
    // The run of the readings a lie makes the daemon count nothing of (its own and the next).
    double m_lostToLies = 0.0;
    bool m_checkSpeed = false;
    // The wheel turns with the waves (the fixes follow its run), and the board reads every
    // m_readEvery-th tick of 200 ms.
    bool m_waves = false;
    double m_wheelPulses = 0.0;
    double m_waterMetres = 0.0;
    unsigned m_readEvery = 1;
    unsigned m_ticks = 0;
    std::vector<double> m_currentTimes;  // seconds into the voyage
    bool m_mobRaised = false;
    int m_currents = 0, m_ranges = 0;
    std::string m_text;
};
} // namespace

// From about 40,800: more than half of the counter's range from 0 either way, the restart
// a fall of the counter could not tell from a wrap.
TEST_F(SpeedBoardRestartTest, ARestartFromTheMiddleOfTheCounterKeepsTheRangeAndTheCurrentTrue)
{
    Voyage(40300);
}

// From near the top of the counter's range: a fall of a few thousand.
TEST_F(SpeedBoardRestartTest, ARestartNearTheTopOfTheCounterKeepsTheRangeAndTheCurrentTrue)
{
    Voyage(59500);
}

// From about 60,000 after 10 s dark: at the 100-knot cap the wheel could have turned the
// counter on through its wrap to where it speaks again (6,000 pulses and more), which added
// 570 m to the range and the trip log.
TEST_F(SpeedBoardRestartTest, ARestartAfterALongSilenceAddsNoRunTheBoatDidNotMake)
{
    LongSilenceVoyage(59500, 10.0);
}

// From about 62,300 after 10 s dark, no speed over ground to judge the restart by, only the
// wheel's own speed before. A judgement at the 100-knot cap took it for a wrap (3,000 pulses
// and more): the MOB's range 335 m long for good.
TEST_F(SpeedBoardRestartTest, ARestartAfterALongSilenceWithNoGroundSpeedAddsNoRunTheBoatDidNotMake)
{
    m_noGroundSpeed = true;
    LongSilenceVoyage(62300, 10.0);
}

// The board's readings stall on their way for 4.4 s in every 10 s (110 pulses between the two
// that then arrive together): each stall's run is counted, never taken for a restart or for
// nothing.
TEST_F(SpeedBoardRestartTest, ReadingsThatArriveTogetherCountTheWholeRun)
{
    StalledVoyage(30000, 10.0, 4.4);
}

// Readings that lie, each followed by a few seconds of sailing with the MOB raised: one reading
// overtaken on its way by the next two (its counter behind: the daemon counted it as a
// restart, or the next reading's pulses twice), a counter read 30,000 too high once and one
// read 0 once (kilometres each), a restart from near the top of the counter whose board clock
// restarts with it (its readings' time counts from its boot: a restart, not a wrap adding
// 55 m) and a bit of the counter that flips and stays (1,024 more from then on). The range, the trip and
// stored logs are the run the board counted, less the couple of readings' run each lie costs;
// the boat speed is never a spike, every current sent is true, the history is never erased;
// the restart and each counter no wheel turned to are logged.
TEST_F(SpeedBoardRestartTest, ReadingsThatLieAddNoRunTheBoatDidNotMake)
{
    m_clockFromBoot = true;
    StartAndRaiseMob(63200);
    if (HasFatalFailure())
        return;
    m_checkSpeed = true;
    const double tripBefore = TripLog();
    const double storedBefore = StoredLog();
    const double countedBefore = m_countedMetres;
    ASSERT_FALSE(std::isnan(tripBefore));
    ASSERT_FALSE(std::isnan(storedBefore));
    m_overtakeNext = true;
    Sail(5.0);
    m_wrongOnce = 30000;
    Sail(5.0);
    m_wrongOnce = 65536 - (m_counter + cPulsesPerTick) % 65536;  // read 0
    Sail(6.0);
    // The restart from 64,950 to 65,300: a wrap judged over 10 s more than the arrival.
    ASSERT_LT(m_counter, 65300u) << "the daemon took too long to give a current";
    while (m_counter < 64950)
        Sail(0.2);
    Restart(4.0);
    m_counterFlip = 1024;
    Sail(6.0);
    const double trip = TripLog() - tripBefore;
    const double stored = StoredLog() - storedBefore;
    const double counted = m_countedMetres - countedBefore;
    StopCleanly();
    EXPECT_LE(trip, counted + 6.0) << "the trip log";
    EXPECT_GE(trip, counted - m_lostToLies - 6.0 - cMetresPerPulse * cPulsesPerTick) << "the trip log";
    EXPECT_LE(stored, counted + 6.0) << "the stored log";
    EXPECT_GE(stored, counted - m_lostToLies - 6.0 - cMetresPerPulse * cPulsesPerTick) << "the stored log";
    EXPECT_GT(m_ranges, 20);
    bool restartLogged = false;
    int refused = 0;
    for (const std::string& line : EventLogLines())
    {
        const std::string body = Body(line);
        EXPECT_EQ(body.find("Data Array erase"), std::string::npos) << body;
        restartLogged = restartLogged || (body.find("Log pulse counter went from " +
                                                    std::to_string(m_restartsFrom.front()) + " to ") !=
                                              std::string::npos &&
                                          body.find("counted as a restart") != std::string::npos);
        if (body.find("Log pulse counter ") != std::string::npos &&
            body.find(": nothing counted") != std::string::npos)
            ++refused;
    }
    EXPECT_TRUE(restartLogged) << "the restart from " << m_restartsFrom.front() << " is not logged";
    EXPECT_EQ(refused, 2) << "a counter read 30,000 too high once, and a bit that flipped";
}

// A board whose clock counts from its boot (as this test's board does) restarts twice within
// seconds, the second restart 3 s and then 9 s after the first: the first readings of its
// second boot are older by its clock than the newest of the first, which took them all for
// readings overtaken on their way until its clock passed the old one (the logs and the MOB's
// range 6-25 m short for good, the second restart unlogged). Each restart is a restart with its
// line; the range, the trip and stored logs are the run the board counted; every current sent
// is true; the history is never erased.
TEST_F(SpeedBoardRestartTest, ASecondRestartWithinSecondsIsARestart)
{
    m_clockFromBoot = true;
    StartAndRaiseMob(40300);
    if (HasFatalFailure())
        return;
    const double tripBefore = TripLog();
    const double storedBefore = StoredLog();
    const double countedBefore = m_countedMetres;
    ASSERT_FALSE(std::isnan(tripBefore));
    ASSERT_FALSE(std::isnan(storedBefore));
    for (const double apart : {3.0, 9.0})
    {
        RestartNow();
        Sail(apart);
        Restart(6.0);
    }
    const double trip = TripLog() - tripBefore;
    const double stored = StoredLog() - storedBefore;
    const double counted = m_countedMetres - countedBefore;
    StopCleanly();
    EXPECT_NEAR(trip, counted, 6.0) << "the trip log";
    EXPECT_NEAR(stored, counted, 6.0) << "the stored log";
    EXPECT_GT(m_ranges, 15);
    std::vector<std::string> restarts;
    for (const std::string& line : EventLogLines())
    {
        const std::string body = Body(line);
        EXPECT_EQ(body.find("Data Array erase"), std::string::npos) << body;
        if (body.find("Log pulse counter went from") != std::string::npos &&
            body.find("counted as a restart") != std::string::npos)
            restarts.push_back(body);
    }
    ASSERT_EQ(restarts.size(), m_restartsFrom.size()) << "a restart is not logged";
    for (size_t i = 0; i < restarts.size(); ++i)
        EXPECT_NE(restarts[i].find("went from " + std::to_string(m_restartsFrom[i]) + " to "), std::string::npos)
            << restarts[i];
}

// A board reading once a second, its wheel surging 0.8 kn either way in waves, that reads every
// 2 s from some moment on (a slower rate, or every other datagram lost). Its usual interval
// follows it within a few readings: the current is sent at every pass from a window after
// those on (no current at all for good, "Missing Water Speed Data", while every reading was
// taken as a moment's silence), every one near the true one.
TEST_F(SpeedBoardRestartTest, ABoardThatReadsMoreSlowlyInWavesKeepsItsCurrent)
{
    m_waves = true;
    m_readEvery = 5;
    StartDaemon();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && m_currentTimes.size() < 4)
        Sail(1.0);
    ASSERT_GE(m_currentTimes.size(), 4U) << "no current from the board's readings once a second";
    // The daemon's own pass interval (about a second; longer on a loaded machine).
    std::vector<double> intervals;
    for (size_t i = m_currentTimes.size() - 3; i < m_currentTimes.size(); ++i)
        intervals.push_back(m_currentTimes[i] - m_currentTimes[i - 1]);
    std::sort(intervals.begin(), intervals.end());
    const double pass = intervals[1];
    m_readEvery = 10;
    // Three readings at the new rate and the window after them.
    Sail(3 * 2.0 + 6.0 + 2.0);
    const double from = Since(m_start);
    constexpr double cSailSeconds = 40.0;
    Sail(cSailSeconds);
    StopCleanly();
    std::string times;
    double last = from;
    size_t sent = 0;
    for (double at : m_currentTimes)
    {
        if (at <= from)
            continue;
        times += " " + std::to_string(at - from);
        ++sent;
        EXPECT_LT(at - last, 1.6 * pass + 0.5) << "a pass without a current at " << at - from << " s";
        last = at;
    }
    SCOPED_TRACE("a pass every " + std::to_string(pass) + " s; currents at" + times);
    EXPECT_GT(last, from + cSailSeconds - 1.6 * pass - 0.5);
    EXPECT_GE(static_cast<double>(sent), 0.99 * cSailSeconds / (1.6 * pass + 0.5));
}
