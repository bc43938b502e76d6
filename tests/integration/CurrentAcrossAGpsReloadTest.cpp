// The current from the running daemon across a "GPS" reload under way: fed the heading, the
// boat speed (VHW) and fixes (RMC, every 3 s) over UDP for a boat making 5 kn north through
// the water in a current of 1.0 kn setting 090, with a 10-s window. Once the daemon has stored the boat's
// last known position (every 10 s), `?databaseupdated=GPS` has it publish that position,
// some seconds old by then, with the variation there. It is no fix: every `$IIVDR` sent from
// the reload until the window has passed it is the true current, as before it.
#include "integration/CurlClient.h"
#include "integration/CurrentVoyage.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/UdpSocket.h"
#include "support/LanPeer.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr unsigned short cInputPort = 10194;
constexpr unsigned short cOutputPort = 10195;
constexpr int cWindowSeconds = 10;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

class CurrentAcrossAGpsReloadTest : public DaemonFixture
{
protected:
    void StartDaemon()
    {
        std::vector<std::array<std::string, 3>> rows = {
            {"Distribution", "OutputFrequency", "1"},
            {"NMEA", "NmeaRxFilter0", "HDT,VHW,RMC"},
            {"NMEA", "NmeaTxFilter0", "VDR"},
            {"LogCal", "CurrentCalcTime", std::to_string(cWindowSeconds)},
            {"SpeedSource0", "Source", "NMEA0183"},
            {"SpeedSource0", "Instance", "20"},
        };
        ASSERT_TRUE(StartUnderWay(rows, cInputPort, cOutputPort, m_output));
        m_start = Clock::now();
    }

    // Sends the heading and boat speed every 200 ms and a fix every 3 s, and keeps every
    // `$IIVDR` read (with its time since the reload), until done (asked once a second) holds,
    // with untilFix until a fix has just been sent, or the time is up.
    void Sail(double timeoutSeconds, const std::function<bool()>& done, bool untilFix = false)
    {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(timeoutSeconds));
        auto nextCheck = Clock::now();
        while (Clock::now() < end)
        {
            if (Clock::now() >= nextCheck)
            {
                if (done())
                    return;
                nextCheck += std::chrono::seconds(1);
            }
            if (Clock::now() >= m_nextInput)
            {
                std::string input = LanPeer::Sentence("IIHDT,0.0,T") + LanPeer::Sentence("IIVHW,0.0,T,,M,5.0,N,9.3,K");
                const bool fix = m_inputs++ % 15 == 0;
                if (fix)
                    input += CurrentVoyage::FixAfter(Since(m_start));
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cInputPort, LanPeer::Bytes(input));
                m_nextInput += std::chrono::milliseconds(200);
                if (fix && untilFix)
                    return;
            }
            CurrentVoyage::ReadCurrents(m_output, m_text, [this](double set, double drift) {
                m_currents.push_back({Since(m_reload), set, drift});
            });
        }
    }

    // How old the last known position the daemon stored is, in seconds; negative while it
    // stored none.
    double StoredPositionAge() const
    {
        const std::string stamp = SqliteTool::Query(
            m_home + "/OZProcessor.db",
            "SELECT value FROM tblConfig WHERE section='Last Known Position' AND key='UpdateTimeStamp';");
        if (stamp.empty())
            return -1.0;
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        return now - std::stod(stamp) / 1000.0;
    }

    struct Current
    {
        double seconds;  // since the reload (negative before)
        double set;
        double drift;
    };
    UdpSocket m_output;
    Clock::time_point m_start;
    Clock::time_point m_reload = Clock::now() + std::chrono::hours(1);
    Clock::time_point m_nextInput = Clock::now();
    unsigned m_inputs = 0;
    std::string m_text;
    std::vector<Current> m_currents;
};
} // namespace

TEST_F(CurrentAcrossAGpsReloadTest, AGpsReloadUnderWaySendsNoWrongCurrent)
{
    StartDaemon();
    // Currents with every input going, and a stored position 3 to 6 s old (the further the
    // boat has gone since, the further off a fix of it would be).
    Sail(90.0, [&] {
        const double age = StoredPositionAge();
        return m_currents.size() >= 3 && age >= 3.0 && age <= 6.0;
    });
    ASSERT_GE(m_currents.size(), 3U) << "no current with every input going";
    // Right after a fix: the stored position, if the history took it for a fix of now, would be
    // its newest fix for the 2 s or so until the next one, over more than one of the daemon's
    // passes.
    Sail(10.0, [] { return false; }, true);
    const double age = StoredPositionAge();
    ASSERT_GE(age, 0.0) << "no stored position";
    const size_t logBefore = EventLogLines().size();
    ASSERT_EQ(CurlClient::Body("databaseupdated=GPS"), "Ok");
    m_reload = Clock::now();
    for (Current& current : m_currents)
        current.seconds = -1.0;
    // The reload runs (the GNSS sources load their settings again), then the window passes it.
    bool reloaded = false;
    Sail(20.0, [&] {
        const std::vector<std::string> lines = EventLogLines();
        for (size_t i = logBefore; i < lines.size() && !reloaded; ++i)
            reloaded = lines[i].find("Loading configuration for Satellite Position Module") != std::string::npos;
        return reloaded;
    });
    ASSERT_TRUE(reloaded) << "the GPS reload did not run";
    const double reloadedAt = Since(m_reload);
    Sail(cWindowSeconds + 5.0, [] { return false; });
    StopCleanly();

    size_t after = 0;
    for (const Current& current : m_currents)
    {
        SCOPED_TRACE(std::to_string(current.seconds) + " s after the reload, the stored position " +
                     std::to_string(age) + " s old at it");
        EXPECT_NEAR(current.drift, 1.0, 0.35);
        EXPECT_LT(std::fabs(std::remainder(current.set - 90.0, 360.0)), 30.0) << current.set;
        after += current.seconds > reloadedAt ? 1 : 0;
    }
    // The current goes on across the reload: no pass is without one for long.
    EXPECT_GE(after, 5U) << "too few currents after the reload";
}
