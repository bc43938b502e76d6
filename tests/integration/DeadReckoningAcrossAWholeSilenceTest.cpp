// Man overboard from the running daemon when every input falls silent at once for 20 s: a
// speed board (the boat speed, 6 kn, its counter running on), the heading and GNSS over the
// LAN. A MOB raised late in the silence stands at the last fix, 17 s and more before its
// trigger, while the run between the two is unknown; once the inputs are back, the board's
// counter's advance over the silence is that run, along the heading known again, and the MOB
// is moved on to where the boat was at the trigger: the range from its position to the boat's
// fix (0x1118) is the run since the trigger, as the dead-reckoned range (0x1114) is, never the
// run of the whole silence more.
#include "integration/CurlClient.h"
#include "integration/CurrentVoyage.h"
#include "integration/DaemonFixture.h"
#include "link/UdpSocket.h"
#include "support/LanPeer.h"
#include "support/MulticastProbe.h"
#include "support/SpeedBoardPulses.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr unsigned short cInputPort = 10272;
constexpr unsigned short cOutputPort = 10273;
constexpr double cWaterSpeed = 6.0 * CurrentVoyage::cMetresPerKnotSecond;  // m/s, north, no current
constexpr int cPulsesPerReading = 3;  // every 100 ms: 30 pulses a second, 6 kn at 5 per knot
using Clock = std::chrono::steady_clock;

using CurrentVoyage::FieldNumber;
using CurrentVoyage::Since;
using CurrentVoyage::WholeSecond;

class DeadReckoningAcrossAWholeSilenceTest : public DaemonFixture
{
protected:
    void StartDaemon()
    {
        std::vector<std::array<std::string, 3>> rows = {
            {"Distribution", "OutputFrequency", "1"},
            {"NMEA", "NmeaRxFilter0", "HDT,RMC"},
            {"SpeedSource0", "Source", "Speed Board"},
            {"SpeedSource0", "Instance", "0"},
            {"SpeedSource0", "PulseFreq", "5.0"},
        };
        ASSERT_TRUE(StartUnderWay(rows, cInputPort, cOutputPort, m_output));
        m_start = Clock::now();
    }

    // Sails on for the given time: while m_going, every 100 ms the board's reading, every
    // 200 ms the heading and every second a fix where the boat is; the wheel turns on while
    // they are silent.
    void Sail(double seconds)
    {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (Clock::now() < end)
        {
            if (Clock::now() >= m_nextInput)
            {
                m_counter = (m_counter + cPulsesPerReading) % 65536;
                if (m_going)
                {
                    if (m_inputs % 2 == 0)
                    {
                        std::string input = LanPeer::Sentence("IIHDT,0.0,T");
                        if (m_inputs % 10 == 0)
                            input += CurrentVoyage::FixAt(cWaterSpeed * Since(m_start), 0.0);
                        LanPeer::SendFrom("127.0.0.2", "127.0.0.1", cInputPort, LanPeer::Bytes(input));
                    }
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count() %
                                    86400000;
                    MulticastProbe::SendToGroup(2030, SpeedBoardPulses(m_sequence++, static_cast<uint32_t>(ms), m_counter));
                }
                ++m_inputs;
                m_nextInput += std::chrono::milliseconds(100);
            }
            std::string text;
            CurrentVoyage::ReadCurrents(m_output, text, [](double, double) {});
        }
    }

    UdpSocket m_output;
    Clock::time_point m_start;
    Clock::time_point m_nextInput = Clock::now();
    unsigned m_inputs = 0;
    uint8_t m_sequence = 0;
    uint32_t m_counter = 60000;
    bool m_going = true;
};
} // namespace

TEST_F(DeadReckoningAcrossAWholeSilenceTest, AMOBRaisedInTheSilenceIsMovedOnToItsTriggerByTheBoardsRun)
{
    StartDaemon();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && std::isnan(FieldNumber(CurlClient::Body("fieldid=0x0100&senderid=dummy"))))
        Sail(1.0);
    Sail(6.0);

    // Every input silent; the MOB raised 17 s into the silence, 3 s before they are back.
    m_going = false;
    Sail(17.0);
    const Clock::time_point asked = WholeSecond();
    ASSERT_EQ(CurlClient::Body("mob=start"), "Ok");
    const Clock::time_point trigger = WholeSecond();
    Sail(3.0);
    m_going = true;

    // Back: the range from the MOB's position to the boat's newest fix (at most a second old)
    // and the dead-reckoned range are the run since the trigger, read once a second.
    Sail(3.0);
    for (int check = 0; check < 4; ++check)
    {
        const double before = Since(trigger);
        const std::string gnss = CurlClient::Body("fieldid=0x1118&senderid=dummy");
        const std::string dr = CurlClient::Body("fieldid=0x1114&senderid=dummy");
        const double after = Since(asked);
        SCOPED_TRACE(std::to_string(before) + " s after the trigger: " + gnss + ", " + dr);
        EXPECT_GE(FieldNumber(gnss), cWaterSpeed * (before - 1.5) - 3.0);
        EXPECT_LE(FieldNumber(gnss), cWaterSpeed * after + 3.0);
        EXPECT_GE(FieldNumber(dr), cWaterSpeed * (before - 1.5) - 1.0);
        EXPECT_LE(FieldNumber(dr), cWaterSpeed * after + 1.0);
        Sail(1.0);
    }
    EXPECT_TRUE(WaitForLogLine("MOB position dead-reckoned to the trigger from the fix 1", 1000));
    StopCleanly();
}
