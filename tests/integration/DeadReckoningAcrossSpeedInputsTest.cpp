// The dead-reckoned range to a man overboard from the running daemon while its boat speed
// changes over between two inputs and each falls silent in turn: a LAN NMEA 0183 input (VHW,
// port) and a speed board's pulses on the board link (starboard), changing over by the heel
// (PASHR's roll) as the boat tacks. The boat makes 5 kn north through the water on both
// (the board counts 25 pulses a second at 5 pulses per second per knot) in a current of 1.0 kn
// setting 090. The range from the MOB's trigger is the boat's run through the water since
// (the person drifts with the current): every range read must be that run, through
// change-overs, through a moment's hold of the boat speed after its 5-s age, and through a
// silence of the speed board, never standing still or losing the run. Past the step gap the
// range is unknown, never wrong; every current (`$IIVDR`) sent is the true one.
#include "integration/CurlClient.h"
#include "integration/CurrentVoyage.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/UdpSocket.h"
#include "support/LanPeer.h"
#include "support/MulticastProbe.h"
#include "support/SpeedBoardPulses.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
constexpr unsigned short cInputPort = 10262;
constexpr unsigned short cOutputPort = 10263;
constexpr double cWaterSpeed = 5.0 * CurrentVoyage::cMetresPerKnotSecond;  // m/s
constexpr int cPulsesPerTick = 5;  // every 200 ms: 25 pulses a second, 5 kn at 5 per knot
using Clock = std::chrono::steady_clock;

using CurrentVoyage::FieldNumber;
using CurrentVoyage::Since;
using CurrentVoyage::WholeSecond;

class DeadReckoningAcrossSpeedInputsTest : public DaemonFixture
{
protected:
    void StartDaemon()
    {
        std::vector<std::array<std::string, 3>> rows = {
            {"Distribution", "OutputFrequency", "1"},
            {"NMEA", "NmeaRxFilter0", "HDT,VHW,RMC,ASHR"},
            {"NMEA", "NmeaTxFilter0", "VDR"},
            {"LogCal", "CurrentCalcTime", "6"},
            {"Settings", "SpeedInputs", "2"},
            {"SpeedSource0", "Source", "NMEA0183"},
            {"SpeedSource0", "Instance", "20"},
            {"SpeedSource1", "Source", "Speed Board"},
            {"SpeedSource1", "Instance", "0"},
            {"SpeedSource1", "PulseFreq", "5.0"},
            {"Speed", "Switching", "true"},
            {"Speed", "ChangeOverMode", "Heel"},
            {"Heel", "Enabled", "false"},
            {"Heel", "Source", "NMEA0183"},
            {"Heel", "Instance", "20"},
            {"Speed", "Port", "SpeedSource0"},
            {"Speed", "Starboard", "SpeedSource1"},
        };
        ASSERT_TRUE(StartUnderWay(rows, cInputPort, cOutputPort, m_output));
        m_start = Clock::now();
    }

    // Sails on for the given time: every 200 ms the heading, the heel of the tack set, the boat speed (VHW) while m_vhw and the speed board's reading while m_board (its
    // counter runs on while silent), a fix every second. Once a second while the MOB is
    // raised, the dead-reckoned range is read and checked against the run since its trigger;
    // every current sent is kept.
    void Sail(double seconds)
    {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        auto nextCheck = Clock::now() + std::chrono::seconds(1);
        while (Clock::now() < end)
        {
            if (Clock::now() >= m_nextInput)
            {
                std::string input = LanPeer::Sentence("IIHDT,0.0,T");
                input += LanPeer::Sentence(m_portTack ? "PASHR,120000.000,000.00,T,-10.00,0.00,0.00,0.10,0.10,0.10,1,0"
                                                      : "PASHR,120000.000,000.00,T,10.00,0.00,0.00,0.10,0.10,0.10,1,0");
                if (m_vhw)
                    input += LanPeer::Sentence("IIVHW,0.0,T,,M,5.0,N,9.3,K");
                if (m_inputs++ % 5 == 0)
                    input += CurrentVoyage::FixAfter(Since(m_start));
                LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cInputPort, LanPeer::Bytes(input));
                m_counter = (m_counter + cPulsesPerTick) % 65536;
                if (m_board)
                {
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count() %
                                    86400000;
                    MulticastProbe::SendToGroup(2030, SpeedBoardPulses(m_sequence++, static_cast<uint32_t>(ms), m_counter));
                }
                m_nextInput += std::chrono::milliseconds(200);
            }
            if (m_mobRaised && Clock::now() >= nextCheck)
            {
                CheckRange();
                nextCheck += std::chrono::seconds(1);
            }
            CurrentVoyage::ReadCurrents(m_output, m_text, [this](double set, double drift) {
                SCOPED_TRACE(std::to_string(Since(m_start)) + " s into the voyage, " + m_phase);
                EXPECT_NEAR(drift, 1.0, 0.35);
                EXPECT_LT(std::fabs(std::remainder(set - 90.0, 360.0)), 30.0) << set;
                ++m_currents;
            });
        }
    }

    // Tacks onto the given side and sails on until the boat speed has changed over to its
    // input (0 the LAN input, 1 the speed board), or for 10 s at the most; whether it has.
    bool Tack(bool port)
    {
        m_portTack = port;
        const std::string wanted = port ? "0x1206=0" : "0x1206=1";
        for (int second = 0; second < 10; ++second)
        {
            if (CurlClient::Body("fieldid=0x1206&senderid=dummy").rfind(wanted, 0) == 0)
                return true;
            Sail(1.0);
        }
        return false;
    }

    // The range read must be the run through the water since the trigger (the whole second
    // it was raised in), as of when it was worked out: the daemon works it out about once a
    // second, so it may be up to 1.5 s old.
    // Unknown is allowed only where m_unknownAllowed says so, and known must it be where
    // m_knownRequired says so.
    void CheckRange()
    {
        const double before = Since(m_mobAt);
        const std::string reply = CurlClient::Body("fieldid=0x1114&senderid=dummy");
        const double after = Since(m_mobEarliest);
        const double range = FieldNumber(reply);
        SCOPED_TRACE(std::to_string(before) + " s after the MOB, " + m_phase + ": " + reply);
        if (std::isnan(range))
        {
            EXPECT_FALSE(m_knownRequired) << "the range is unknown";
            ++m_unknownRanges;
            return;
        }
        ++m_knownRanges;
        EXPECT_GE(range, cWaterSpeed * (before - 1.5) - 1.0);
        EXPECT_LE(range, cWaterSpeed * after + 1.0);
    }

    UdpSocket m_output;
    Clock::time_point m_start;
    Clock::time_point m_mobAt;        // the latest the trigger can be
    Clock::time_point m_mobEarliest;  // the earliest
    Clock::time_point m_nextInput = Clock::now();
    unsigned m_inputs = 0;
    uint8_t m_sequence = 0;
    uint32_t m_counter = 60000;  // wraps on the way
    bool m_portTack = true;  // the LAN input (VHW) is the boat speed, else the speed board
    bool m_vhw = true;
    bool m_board = true;
    bool m_mobRaised = false;
    bool m_knownRequired = true;
    std::string m_phase = "every input going";
    int m_currents = 0, m_knownRanges = 0, m_unknownRanges = 0;
    std::string m_text;
};
} // namespace

TEST_F(DeadReckoningAcrossSpeedInputsTest, TheRangeRunsOnThroughHoldsChangeOversAndASilentBoard)
{
    StartDaemon();
    // Every input going until the daemon holds a fix and a current.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && (m_currents == 0 ||
                                       std::isnan(FieldNumber(CurlClient::Body("fieldid=0x0100&senderid=dummy")))))
        Sail(1.0);
    ASSERT_GT(m_currents, 0) << "no current with every input going";
    // The MOB's trigger is the whole second of the clock it is raised in.
    const Clock::time_point asked = WholeSecond();
    ASSERT_EQ(CurlClient::Body("mob=start"), "Ok");
    m_mobAt = WholeSecond();
    m_mobEarliest = asked;
    m_mobRaised = true;
    Sail(3.0);

    // On port (the LAN input), its boat speed silent for 9 s: unknown from its 5-s age on, a
    // hold shorter than the step gap: the range runs on.
    m_phase = "the boat speed held";
    m_vhw = false;
    Sail(9.0);
    m_vhw = true;
    Sail(3.0);

    // Its boat speed silent for 12 s, and then the boat tacks: the boat speed changes over to
    // the speed board in the outage, whose run the new input's first step runs.
    m_phase = "a change-over in an outage of the boat speed";
    m_vhw = false;
    m_knownRequired = false;
    Sail(12.0);
    ASSERT_TRUE(Tack(false)) << "no change-over to the speed board";
    m_vhw = true;
    Sail(1.0);
    m_knownRequired = true;
    Sail(3.0);

    // On starboard (the speed board), the board silent for 12 s while its counter runs on:
    // the range runs on for the step gap, is unknown after it, and is caught up by the
    // counter's advance when the board is back.
    m_phase = "the speed board silent";
    m_board = false;
    Sail(4.5);
    m_knownRequired = false;
    Sail(7.5);
    m_board = true;
    Sail(1.0);
    m_knownRequired = true;
    m_phase = "the speed board back";
    Sail(3.0);

    // The board silent for 12 s again, and then the boat tacks back onto the LAN input.
    m_phase = "a change-over in a silence of the speed board";
    m_board = false;
    m_knownRequired = false;
    Sail(12.0);
    ASSERT_TRUE(Tack(true)) << "no change-over to the LAN input";
    m_board = true;
    Sail(1.0);
    m_knownRequired = true;
    Sail(3.0);
    StopCleanly();

    EXPECT_GT(m_knownRanges, 20);
    EXPECT_GT(m_unknownRanges, 0) << "the range stayed known through the board's silence";
}
