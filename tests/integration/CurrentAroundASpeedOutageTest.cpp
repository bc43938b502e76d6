// The current from the running daemon around an outage of its only boat-speed input: fed the
// heading, the boat speed (VHW) and fixes (RMC) over UDP for a boat making 5 kn north through
// the water in a current of 1.0 kn setting 090, with a 6-s window, then the boat speed
// silenced for 15 s while the heading and GNSS go on. The window's water track does not cover
// its time from 5 s after the speed's 5-s age on (a shorter hold is no outage) until the
// window's oldest fix lies after the outage's catch-up step: no `$IIVDR` is sent then; every
// one sent is within 0.35 kn and 30 degrees of the true current, and the current is back
// within the window and 15 s of the speed's return. A boat speed sent a little less often than its age,
// so that it reads unknown for a moment before each, is no outage: the current goes on. A
// tack, a stop or a start while the boat speed reads unknown for a moment, or while the daemon
// is stopped for a moment (SIGSTOP), its boat speed from the VHW or a speed board, is never
// sent as current.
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
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace
{
constexpr unsigned short cInputPort = 10192;
constexpr unsigned short cOutputPort = 10193;
constexpr int cWindowSeconds = 6;
using Clock = std::chrono::steady_clock;

struct Current
{
    double seconds;  // since the boat speed fell silent (negative before)
    double set;
    double drift;
    double utcSecond;  // of the day, when it was read
};

// The second of the day (UTC) now, as the event log stamps its lines.
double UtcSecondOfDay()
{
    const double epoch =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return std::fmod(epoch, 86400.0);
}

class CurrentAroundASpeedOutageTest : public DaemonFixture
{
protected:
    // With leeway: the wind (MWV) and the heel (XDR) come too, and the leeway's coefficient
    // gives cLeewayDegrees at 5 kn and 20 degrees of heel.
    // With a speed board: the boat speed from its pulses on the board link (5 pulses a second
    // per knot, a reading every 200 ms) instead of the VHW.
    void StartDaemon(bool withLeeway = false, bool speedBoard = false)
    {
        m_withLeeway = withLeeway;
        m_speedBoard = speedBoard;
        std::vector<std::array<std::string, 3>> rows = {
            {"Distribution", "OutputFrequency", "1"},
            {"NMEA", "NmeaRxFilter0", withLeeway ? "HDT,VHW,RMC,MWV,XDR" : "HDT,VHW,RMC"},
            {"NMEA", "NmeaTxFilter0", "VDR"},
            {"LogCal", "CurrentCalcTime", std::to_string(cWindowSeconds)},
            {"SpeedSource0", "Source", speedBoard ? "Speed Board" : "NMEA0183"},
            {"SpeedSource0", "Instance", speedBoard ? "0" : "20"},
        };
        if (speedBoard)
            rows.push_back({"SpeedSource0", "PulseFreq", "5.0"});
        if (withLeeway)
        {
            rows.push_back({"WindSource0", "Source", "NMEA0183"});
            rows.push_back({"WindSource0", "Instance", "20"});
            rows.push_back({"Heel", "Source", "NMEA0183"});
            rows.push_back({"Heel", "Instance", "20"});
            rows.push_back({"Constants", "Leeway", std::to_string(cLeewayDegrees * 25.0 / 20.0)});
        }
        ASSERT_TRUE(StartUnderWay(rows, cInputPort, cOutputPort, m_output, false));
        m_start = Clock::now();
    }

    static double Since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

    // Starts the daemon and sails with every input going until it has sent count currents.
    void StartUntilCurrents(size_t count)
    {
        StartDaemon();
        Sail(1, 60.0, [&] { return m_currents.size() >= count; });
        ASSERT_GE(m_currents.size(), count) << "no current with every input going";
    }

    // Sends the heading every 200 ms, the boat speed with every speedEvery-th (none for 0) and
    // a fix every second, and keeps every `$IIVDR` read, until done holds or the time is up.
    // The boat sails at m_knots through the water on m_heading (5 kn on 000 unless a test
    // changes them), in the voyage's current.
    void Sail(unsigned speedEvery, double timeoutSeconds, const std::function<bool()>& done)
    {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(timeoutSeconds));
        while (Clock::now() < end && !done())
        {
            if (Clock::now() >= m_nextInput)
            {
                const double seconds = Since(m_start);
                const double water = m_knots * CurrentVoyage::cMetresPerKnotSecond * (seconds - m_sailed);
                // Through the water along the heading plus the leeway the boat makes.
                const double course = m_heading + (m_withLeeway ? cLeewayDegrees : 0.0);
                m_north += water * std::cos(course * M_PI / 180.0);
                m_east += water * std::sin(course * M_PI / 180.0);
                m_sailed = seconds;
                char heading[48], speed[80];
                std::snprintf(heading, sizeof(heading), "IIHDT,%.1f,T", m_heading);
                std::snprintf(speed, sizeof(speed), "IIVHW,%.1f,T,,M,%.1f,N,%.1f,K", m_heading, m_knots,
                              m_knots * 1.852);
                std::string input = LanPeer::Sentence(heading);
                if (speedEvery != 0 && m_inputs % speedEvery == 0)
                    input += LanPeer::Sentence(speed);
                // The wind 45 degrees off the port bow, 20 degrees of heel: leeway to starboard.
                if (m_withLeeway)
                    input += LanPeer::Sentence("IIMWV,315.0,R,15.0,N,A") +
                             LanPeer::Sentence("IIXDR,A,20.0,D,ROLL,A,0.0,D,PTCH");
                if (m_inputs++ % 5 == 0)
                    input += CurrentVoyage::FixAt(m_north, m_east + CurrentVoyage::cMetresPerKnotSecond * seconds);
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cInputPort, LanPeer::Bytes(input));
                if (m_speedBoard)
                {
                    // The board's counter runs on, stamped with its clock (ms of the day).
                    m_pulses += m_knots * 5.0 * 0.2;
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count() %
                                    86400000;
                    MulticastProbe::SendToGroup(
                        2030, SpeedBoardPulses(m_sequence++, static_cast<uint32_t>(ms),
                                               static_cast<uint32_t>(std::llround(m_pulses)) % 65536));
                }
                m_nextInput += std::chrono::milliseconds(200);
            }
            CurrentVoyage::ReadCurrents(m_output, m_text, [this](double set, double drift) {
                m_currents.push_back(Current{Since(m_silent), set, drift, UtcSecondOfDay()});
            });
        }
    }

    // Each current kept: its time, rate and set.
    std::string Listed() const
    {
        std::string times;
        for (const Current& current : m_currents)
            times += " " + std::to_string(current.seconds) + " (" + std::to_string(current.drift) + " kn " +
                     std::to_string(current.set) + ")";
        return times;
    }

    // The seconds of the day (UTC) of the event log's lines of a stall of the daemon seen (a
    // loaded machine stalls it as a SIGSTOP does): no current is given for a window and about
    // 2 s after one.
    std::vector<double> StallSeconds() const
    {
        std::vector<double> seconds;
        for (const std::string& line : EventLogLines())
        {
            int hours = 0, minutes = 0, secs = 0;
            if (line.find("The daemon stalled for") != std::string::npos &&
                std::sscanf(line.c_str(), "[%d:%d:%d]", &hours, &minutes, &secs) == 3)
                seconds.push_back(hours * 3600.0 + minutes * 60.0 + secs);
        }
        return seconds;
    }

    // Whether a stall of the daemon was seen from a second before the given time of day to a
    // second after the later one: the currents may be withheld between them.
    static bool StallBetween(const std::vector<double>& stalls, double from, double to)
    {
        for (double stall : stalls)
        {
            // Whole seconds in the log; a day's end in between is taken across.
            const double since = std::fmod(stall - (from - 1.0) + 86400.0, 86400.0);
            if (since <= std::fmod(to - from + 86400.0, 86400.0) + 2.0)
                return true;
        }
        return false;
    }

    size_t CurrentsAfter(double seconds) const
    {
        size_t count = 0;
        for (const Current& current : m_currents)
            count += current.seconds > seconds ? 1 : 0;
        return count;
    }

    static constexpr double cLeewayDegrees = 16.7;
    UdpSocket m_output;
    bool m_withLeeway = false;
    bool m_speedBoard = false;
    double m_pulses = 60000.0;  // the board's counter, which wraps on the way
    uint8_t m_sequence = 0;
    double m_heading = 0.0;
    double m_knots = 5.0;
    double m_north = 0.0, m_east = 0.0;  // metres through the water since the start
    double m_sailed = 0.0;               // the seconds since the start they run to
    Clock::time_point m_start;
    Clock::time_point m_silent = Clock::now() + std::chrono::hours(1);
    Clock::time_point m_nextInput = Clock::now();
    unsigned m_inputs = 0;
    std::string m_text;
    std::vector<Current> m_currents;
};
} // namespace

TEST_F(CurrentAroundASpeedOutageTest, NoCurrentIsSentWhileTheWaterTrackDoesNotCoverTheWindow)
{
    constexpr double cOutageSeconds = 15.0;
    StartDaemon();
    // Three currents sent with all the inputs going, then the boat speed silenced.
    Sail(1, 60.0, [&] { return m_currents.size() >= 3; });
    ASSERT_GE(m_currents.size(), 3U) << "no current with every input going";
    m_silent = Clock::now();
    for (Current& current : m_currents)
        current.seconds = -1.0;
    Sail(0, cOutageSeconds, [] { return false; });
    // The speed back: sail on until a current has come 3 s after the window lies after the
    // outage (its catch-up step), or 15 s more.
    const double back = Since(m_silent);
    const double windowAfter = back + cWindowSeconds;
    Sail(1, cWindowSeconds + 15.0, [&] { return CurrentsAfter(windowAfter + 3.0) > 0; });
    StopCleanly();

    for (const Current& current : m_currents)
    {
        SCOPED_TRACE(std::to_string(current.seconds) + " s after the speed fell silent");
        EXPECT_NEAR(current.drift, 1.0, 0.35);
        EXPECT_LT(std::fabs(std::remainder(current.set - 90.0, 360.0)), 30.0) << current.set;
        // None from 5 s after the speed's 5-s age (and the daemon's pass after it) until the
        // window's oldest fix lies after the speed's return: the window's length after it, less
        // the fix interval (a second) by which that fix may follow the window's start.
        EXPECT_FALSE(current.seconds > 14.0 && current.seconds < windowAfter - 1.5);
    }
    EXPECT_GT(CurrentsAfter(windowAfter), 0U) << "no current within the window and 15 s of the speed's return";
}

TEST_F(CurrentAroundASpeedOutageTest, ABoatSpeedUnknownForAMomentIsNoOutage)
{
    constexpr double cSailSeconds = 24.0;
    StartDaemon();
    // The daemon's own pass interval (about a second; longer on a loaded machine): the
    // median of three with every input going.
    Sail(1, 60.0, [&] { return m_currents.size() >= 4; });
    ASSERT_GE(m_currents.size(), 4U) << "no current with every input going";
    std::vector<double> intervals;
    for (size_t i = 1; i < 4; ++i)
        intervals.push_back(m_currents[i].seconds - m_currents[i - 1].seconds);
    std::sort(intervals.begin(), intervals.end());
    const double pass = intervals[1];
    // The boat speed every 5.2 s, a little older than it may be: it reads unknown for a moment
    // before each.
    m_silent = Clock::now();
    const double silentSecond = UtcSecondOfDay();
    m_currents.clear();
    Sail(26, cSailSeconds, [] { return false; });
    const double endSecond = UtcSecondOfDay();
    StopCleanly();

    // The current is sent on every pass, within the tolerance: no gap of two passes, but where
    // the loaded machine stalled the daemon (the event log says so), which withholds it for
    // a window and about 2 s.
    const std::vector<double> stalls = StallSeconds();
    std::string times;
    for (const Current& current : m_currents)
        times += " " + std::to_string(current.seconds);
    SCOPED_TRACE("a pass every " + std::to_string(pass) + " s; currents at" + times + "; " +
                 std::to_string(stalls.size()) + " stalls of the daemon logged");
    double last = 0.0, lastSecond = silentSecond, withheld = 0.0;
    for (const Current& current : m_currents)
    {
        SCOPED_TRACE(std::to_string(current.seconds) + " s after the boat speed came every 5.2 s");
        EXPECT_NEAR(current.drift, 1.0, 0.35);
        EXPECT_LT(std::fabs(std::remainder(current.set - 90.0, 360.0)), 30.0) << current.set;
        if (current.seconds - last >= 1.6 * pass + 0.5)
        {
            EXPECT_TRUE(StallBetween(stalls, lastSecond, current.utcSecond)) << "a pass without a current";
            withheld += current.seconds - last;
        }
        last = current.seconds;
        lastSecond = current.utcSecond;
    }
    if (last <= cSailSeconds - 1.6 * pass - 0.5)
    {
        EXPECT_TRUE(StallBetween(stalls, lastSecond, endSecond)) << "no current at the end";
        withheld += cSailSeconds - last;
    }
    EXPECT_GE(static_cast<double>(m_currents.size()), (cSailSeconds - withheld) / pass / 2.0);
}

// The boat tacks, stops and sets off again while its boat speed reads unknown for a moment:
// each time the VHW is silent for 9 s (5 s of its age, then about 4 s unknown) and the boat
// changes just after the speed goes unknown; the VHW then comes back at the speed the boat
// makes. The run since the newest log step is not measured in such a hold: the window ends
// at the newest fix the log steps reach, from before the hold, and every current sent in the
// hold is the true one (taking the run at the speed and along the course from before the
// hold sent 0.8 kn and more of current for a stop). The log steps after a hold run it along
// the course and at the speed that came back, a little off where the boat changed before the
// speed read unknown: the currents then are only near the true one.
TEST_F(CurrentAroundASpeedOutageTest, ATurnOrAStopWhileTheBoatSpeedIsUnknownIsNoCurrent)
{
    StartUntilCurrents(2);
    if (HasFatalFailure())
        return;
    struct Change
    {
        const char* what;
        double heading, knots;
    };
    const Change changes[] = {{"a stop", 0.0, 0.0}, {"off again on the other tack", 90.0, 5.0}, {"a tack", 0.0, 5.0}};
    size_t inHold = 0;
    for (const Change& change : changes)
    {
        SCOPED_TRACE(change.what);
        m_silent = Clock::now();
        m_currents.clear();
        Sail(0, 5.3, [] { return false; });
        m_heading = change.heading;
        m_knots = change.knots;
        Sail(0, 3.7, [] { return false; });
        Sail(1, 8.0, [] { return false; });
        SCOPED_TRACE("currents at" + Listed());
        for (const Current& current : m_currents)
        {
            // In the hold: from a pass after the speed read unknown until it is back.
            const bool hold = current.seconds >= 6.0 && current.seconds <= 9.0;
            inHold += hold ? 1 : 0;
            EXPECT_NEAR(current.drift, 1.0, hold ? 0.15 : 0.35) << current.seconds << " s";
            EXPECT_LT(std::fabs(std::remainder(current.set - 90.0, 360.0)), hold ? 8.0 : 30.0)
                << current.set << " at " << current.seconds << " s";
        }
    }
    StopCleanly();
    EXPECT_GE(inHold, 3U) << "too few currents in the holds";
}

// The boat tacks 0.6 s before its boat speed comes back from a moment's hold (the VHW silent
// for 7.4 s: 5 s of its age, then about 2 s unknown, well inside the step gap on a loaded
// machine too), at an unchanged 5 kn. The log step that ends the hold runs it along the courses
// the boat steered in it, tick by tick, but a turn in a hold is no measured water track (a real
// boat's speed and leeway change in it where no log measured them): no current is sent while
// the window holds that step, every current sent is near the true one (the whole hold laid
// along the new course sent 0.9 kn setting 082 and more for a true 1.0 kn setting 090, and up
// to 2.8 kn on this window), and the current is back once the window lies after it.
TEST_F(CurrentAroundASpeedOutageTest, ATackJustBeforeTheBoatSpeedComesBackIsNoCurrent)
{
    StartDaemon();
    Sail(1, 60.0, [&] { return m_currents.size() >= 2; });
    ASSERT_GE(m_currents.size(), 2U) << "no current with every input going";
    const double courses[] = {90.0, 0.0};
    for (double course : courses)
    {
        SCOPED_TRACE("a tack onto " + std::to_string(course));
        m_silent = Clock::now();
        m_currents.clear();
        Sail(0, 6.8, [] { return false; });
        m_heading = course;
        Sail(0, 0.6, [] { return false; });
        const double back = Since(m_silent);
        // Until a current has come 2 s after the window lies after the hold, or 15 s more.
        Sail(1, cWindowSeconds + 15.0, [&] { return CurrentsAfter(back + cWindowSeconds + 2.0) > 0; });
        SCOPED_TRACE("currents at" + Listed());
        for (const Current& current : m_currents)
        {
            EXPECT_NEAR(current.drift, 1.0, 0.35) << current.seconds << " s";
            EXPECT_LT(std::fabs(std::remainder(current.set - 90.0, 360.0)), 30.0)
                << current.set << " at " << current.seconds << " s";
        }
        // None while the window holds the step that ended the hold (from a pass after the
        // speed is back until the window's oldest fix, a second at most after its start, lies
        // after it); back once the window lies after it.
        EXPECT_EQ(CurrentsAfter(back + 1.5) - CurrentsAfter(back + cWindowSeconds - 1.5), 0U);
        EXPECT_GT(CurrentsAfter(back + cWindowSeconds + 2.0), 0U);
    }
    StopCleanly();
}

// The boat makes 16.7 degrees of leeway (heading 343.3, through the water on 000 at 5 kn) and
// its boat speed comes back from a moment's hold, the VHW silent for 7 s (5 s of its age, then
// about 2 s unknown), three times. In the hold the calculations work out no course (it needs
// the boat speed); the log steps run along the heading plus the leeway last worked out, the
// course through the water: every current sent is near the true one (laid along the bare
// heading, the hold sent 0.3-0.6 kn setting 343-356 for a true 1.0 kn setting 090 on a 10-s
// window), and the current goes on after each hold, the boat steady in it.
TEST_F(CurrentAroundASpeedOutageTest, TheHoldsRunAlongTheCourseThroughTheWater)
{
    StartDaemon(true);
    m_heading = 360.0 - cLeewayDegrees;
    Sail(1, 60.0, [&] { return m_currents.size() >= 3; });
    ASSERT_GE(m_currents.size(), 3U) << "no current with every input going";
    for (int hold = 0; hold < 3; ++hold)
    {
        SCOPED_TRACE("hold " + std::to_string(hold));
        m_silent = Clock::now();
        m_currents.clear();
        Sail(0, 7.0, [] { return false; });
        const double back = Since(m_silent);
        Sail(1, cWindowSeconds + 3.0, [] { return false; });
        SCOPED_TRACE("currents at" + Listed());
        for (const Current& current : m_currents)
        {
            EXPECT_NEAR(current.drift, 1.0, 0.2) << current.seconds << " s";
            EXPECT_LT(std::fabs(std::remainder(current.set - 90.0, 360.0)), 12.0)
                << current.set << " at " << current.seconds << " s";
        }
        // Sent while the window holds the step that ended the hold: the boat held its speed
        // and course, so the hold's run is water track.
        EXPECT_GE(CurrentsAfter(back + 1.5) - CurrentsAfter(back + cWindowSeconds - 1.0), 2U);
    }
    StopCleanly();
}

// The daemon stopped (SIGSTOP) for 1-6 s, as a loaded machine stalls it, the boat steady or
// tacking, stopping or setting off in the stall's middle; the boat speed (VHW), the heading and
// the fixes sent meanwhile reach it together when it goes on (SIGCONT), each stamped when it
// came. The history's first log step after the stall comes before the calculations ran again,
// with the course and speed from before it, and the held-up fixes lie up to the stall's length
// behind their stamps: a steady boat's current was sent 1.7 kn setting 062 for 1.0 setting
// 090 after a 2-s stall, a tack's and a stop's further off. Here every current sent is near the
// true one, and the current is back once the window lies after the stall.
TEST_F(CurrentAroundASpeedOutageTest, ATurnOrAStopInAStallOfTheDaemonIsNoCurrent)
{
    StartUntilCurrents(3);
    if (HasFatalFailure())
        return;
    struct Stall
    {
        const char* what;
        double seconds;
        double heading, knots;  // from the stall's middle on
    };
    const Stall stalls[] = {{"steady, 2 s", 2.0, 0.0, 5.0},     {"a tack, 2.5 s", 2.5, 90.0, 5.0},
                            {"a tack back, 1.2 s", 1.2, 0.0, 5.0}, {"a stop, 3 s", 3.0, 0.0, 0.0},
                            {"off again, 4 s", 4.0, 0.0, 5.0},     {"a gybe, 4 s", 4.0, 180.0, 5.0},
                            {"steady, 1 s", 1.0, 180.0, 5.0},      {"steady, 4.9 s", 4.9, 180.0, 5.0},
                            {"steady past the step gap, 6 s", 6.0, 180.0, 5.0}};
    for (const Stall& stall : stalls)
    {
        SCOPED_TRACE(stall.what);
        m_silent = Clock::now();
        m_currents.clear();
        Signal(SIGSTOP);
        Sail(1, stall.seconds / 2.0, [] { return false; });
        m_heading = stall.heading;
        m_knots = stall.knots;
        Sail(1, stall.seconds / 2.0, [] { return false; });
        Signal(SIGCONT);
        // Until a current has come 2 s after the window lies after the stall, or 15 s more.
        const double back = Since(m_silent);
        Sail(1, cWindowSeconds + 15.0, [&] { return CurrentsAfter(back + cWindowSeconds + 2.0) > 0; });
        SCOPED_TRACE("currents at" + Listed());
        for (const Current& current : m_currents)
        {
            EXPECT_NEAR(current.drift, 1.0, 0.35) << current.seconds << " s";
            EXPECT_LT(std::fabs(std::remainder(current.set - 90.0, 360.0)), 30.0)
                << current.set << " at " << current.seconds << " s";
        }
        EXPECT_GT(CurrentsAfter(back + cWindowSeconds + 2.0), 0U) << "no current after the stall";
    }
    StopCleanly();
    // Each stall of 2 s or more has its line (a shorter one may pass as late ticks where the
    // loaded machine has the history's ticks come slowly).
    const auto logged = std::count_if(std::begin(stalls), std::end(stalls),
                                      [](const Stall& stall) { return stall.seconds >= 2.0; });
    EXPECT_GE(static_cast<long>(StallSeconds().size()), static_cast<long>(logged)) << "a stall without its line";
}

// The same with the boat speed from a speed board reading 5 times a second: its readings sent in
// the stall reach the daemon together with the fixes, and the history's tick, a reading or a
// fix may come first after it; a stall past the step gap (5 s) too. Every current sent is near
// the true one (4.8-5.9 kn off after a 4.9-s stall, and further off in a tack, when the
// history's tick came first), the current is back once the window lies after the stall, and
// the event log tells of each stall.
TEST_F(CurrentAroundASpeedOutageTest, ASpeedBoardsStallOfTheDaemonIsNoCurrent)
{
    StartDaemon(false, true);
    Sail(1, 60.0, [&] { return m_currents.size() >= 3; });
    ASSERT_GE(m_currents.size(), 3U) << "no current with every input going";
    struct Stall
    {
        const char* what;
        double seconds;
        double heading;  // from the stall's middle on
    };
    const Stall stalls[] = {{"steady, 4.9 s", 4.9, 0.0}, {"steady, 4.5 s", 4.5, 0.0}, {"a tack, 3 s", 3.0, 90.0},
                            {"a tack back, 1.2 s", 1.2, 0.0}, {"steady past the step gap, 6 s", 6.0, 0.0}};
    for (const Stall& stall : stalls)
    {
        SCOPED_TRACE(stall.what);
        m_silent = Clock::now();
        m_currents.clear();
        Signal(SIGSTOP);
        Sail(1, stall.seconds / 2.0, [] { return false; });
        m_heading = stall.heading;
        Sail(1, stall.seconds / 2.0, [] { return false; });
        Signal(SIGCONT);
        const double back = Since(m_silent);
        Sail(1, cWindowSeconds + 15.0, [&] { return CurrentsAfter(back + cWindowSeconds + 2.0) > 0; });
        SCOPED_TRACE("currents at" + Listed());
        for (const Current& current : m_currents)
        {
            EXPECT_NEAR(current.drift, 1.0, 0.35) << current.seconds << " s";
            EXPECT_LT(std::fabs(std::remainder(current.set - 90.0, 360.0)), 30.0)
                << current.set << " at " << current.seconds << " s";
        }
        EXPECT_GT(CurrentsAfter(back + cWindowSeconds + 2.0), 0U) << "no current after the stall";
    }
    StopCleanly();
    // Each stall of 2 s or more has its line (a shorter one may pass as late ticks where the
    // loaded machine has the history's ticks come slowly).
    const auto logged = std::count_if(std::begin(stalls), std::end(stalls),
                                      [](const Stall& stall) { return stall.seconds >= 2.0; });
    EXPECT_GE(static_cast<long>(StallSeconds().size()), static_cast<long>(logged)) << "a stall without its line";
}
