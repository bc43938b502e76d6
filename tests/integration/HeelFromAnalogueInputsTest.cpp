// The heel and trim of the analogue inputs' channels in the whole process ([Heel]
// Enabled=false and no Source): an analogue board reads them once a second, and the
// calculation runs five passes between its readings. The heel and trim the processor sends
// (the XDR of the NMEA 0183 LAN output, the field query of the processor's heel) stay the
// reading plus "Heel Calibration" / "Trim Calibration" at every pass, and leave once the
// board has been silent for the 5-s age limit.
#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/OZProtocolCompiler.h"
#include "link/UdpSocket.h"
#include "support/MulticastProbe.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned short cInputPort = 10250;
constexpr unsigned short cOutputPort = 10251;
// The age limit, and what may pass before a value that reached it has left the outputs (a
// calculation and a distribution pass, the XDR's turn among the sensor sends) on a loaded
// sanitizer build.
constexpr auto cAgeLimit = milliseconds(5000);
constexpr auto cCycleAllowance = milliseconds(2500);

// The number after "<id>=" in a field query's answer; NaN for "n/a" or none.
double Field(const std::string& reply, const std::string& id)
{
    const size_t at = reply.find(id + "=");
    if (at == std::string::npos)
        return NAN;
    const char* begin = reply.c_str() + at + id.size() + 1;
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    return end == begin ? NAN : value;
}

// The value of the named transducer of an XDR line ("A,<value>,D,<name>"); NaN when absent.
double Transducer(const std::string& line, const std::string& name)
{
    const size_t at = line.find(",D," + name);
    if (at == std::string::npos)
        return NAN;
    const size_t start = line.rfind(',', at - 1);
    return std::strtod(line.c_str() + start + 1, nullptr);
}

class HeelFromAnalogueInputsTest : public DaemonFixture
{
protected:
    std::string Database() const { return m_home + "/OZProcessor.db"; }

    // Channel 1 heel, channel 2 trim, on 12 V: the value is the count less 100.
    void StartDaemon(const std::string& heelCalibration, const std::string& trimCalibration)
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                              "[WebSocket]\nEnabled=true\nPort=8080\n");
        std::vector<std::array<std::string, 3>> rows = {
            {"NMEA", "NmeaTxFilter0", "XDR"},
            {"Boards", "Analogue Board:1", ""},
            {"Heel", "Enabled", "false"},
            {"Heel", "Heel Calibration", heelCalibration},
            {"Heel", "Trim Calibration", trimCalibration},
        };
        for (const char* channel : {"Analogue Board:1:Ch1", "Analogue Board:1:Ch2"})
        {
            const bool heel = channel[sizeof("Analogue Board:1:Ch") - 1] == '1';
            for (const auto& key : std::vector<std::array<std::string, 2>>{
                     {"Enabled", "true"}, {"Function", heel ? "3" : "4"}, {"ReferenceVoltage", "12V"},
                     {"MinimumVoltage", "0"}, {"MinimumValue", "-100"}, {"MaximumVoltage", "10"},
                     {"MaximumValue", "3280"}})
                rows.push_back({channel, key[0], key[1]});
        }
        ASSERT_TRUE(StartWithLanNmea(rows, cInputPort, cOutputPort, m_output));
    }

    // The main interface board's versions and one reading of the analogue board.
    static void Reading(int heelCount, int trimCount)
    {
        for (const bool versions : {true, false})
        {
            OZProtocolCompiler compiler;
            if (versions)
            {
                compiler.BuildHeader('A', eSenderMainInterfaceBoard, eInstanceInternal, eMessageData, eBitFieldNone);
                compiler.AddField(eFieldHardwareVersion, 3L, 0);
                compiler.AddField(eFieldInterfaceVersion, 1L, 0);
            }
            else
            {
                compiler.BuildHeader('A', eSenderAnalogueBoard, eInstanceExternal1, eMessageData, eBitFieldNone);
                compiler.AddField(eFieldRawAnaVal1_2_5v, static_cast<long>(heelCount), 0);
                compiler.AddField(static_cast<eFieldId>(eFieldRawAnaVal1_2_5v + 1), static_cast<long>(trimCount), 0);
            }
            std::vector<unsigned char> message;
            compiler.GetBuffer(message);
            MulticastProbe::SendToGroup(2030, message);
        }
    }

    // Reads the output for up to 20 ms and hands each XDR line that carries a roll (the
    // time it came and its roll and pitch) to found.
    void ReadOutput(const std::function<void(Clock::time_point, double, double)>& found)
    {
        pollfd fd = {m_output.Descriptor(), POLLIN, 0};
        if (::poll(&fd, 1, 20) <= 0)
            return;
        unsigned char buffer[4096];
        sockaddr_in from{};
        const long n = m_output.ReceiveFrom(buffer, sizeof(buffer), from);
        if (n <= 0)
            return;
        m_text.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
        for (size_t end; (end = m_text.find("\r\n")) != std::string::npos; m_text.erase(0, end + 2))
        {
            const std::string line = m_text.substr(0, end);
            if (line.rfind("$IIXDR,", 0) == 0 && line.find(",D,ROLL") != std::string::npos)
                found(Clock::now(), Transducer(line, "ROLL"), Transducer(line, "PTCH"));
        }
    }

    UdpSocket m_output;
    std::string m_text;
};
} // namespace

TEST_F(HeelFromAnalogueInputsTest, TheHeelSentIsTheReadingWithTheCalibrationAndLeavesWithTheBoard)
{
    struct Case
    {
        const char* heelCalibration;
        const char* trimCalibration;
        int heelCount, trimCount;  // the readings: the count less 100
        double heel, trim;         // as sent
    };
    // The first from the start, the second after a change of the calibration and a reload.
    const Case cases[] = {
        {"2", "-1.5", 107, 97, 9.0, -4.5},
        {"0", "0", 95, 104, -5.0, 4.0},
    };
    StartDaemon(cases[0].heelCalibration, cases[0].trimCalibration);
    bool first = true;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("calibrations ") + c.heelCalibration + " and " + c.trimCalibration);
        if (!first)
        {
            const size_t lines = EventLogLines().size();
            ASSERT_TRUE(SqliteTool::Run(Database(), std::string("UPDATE tblConfig SET value='") + c.heelCalibration +
                                                        "' WHERE section='Heel' AND key='Heel Calibration';"
                                                        "UPDATE tblConfig SET value='" +
                                                        c.trimCalibration +
                                                        "' WHERE section='Heel' AND key='Trim Calibration';"));
            EXPECT_EQ(CurlClient::Body("databaseupdated=Heel"), "Ok");
            ASSERT_TRUE(WaitForLogLine("Loading configuration for Heel / Trim calculation Module", 20000, lines));
        }
        first = false;

        // The board reads once a second for 8 s: every heel and trim sent, in the XDR and in
        // the field query, is the reading with the calibration.
        int rolls = 0, queries = 0;
        const auto start = Clock::now();
        auto nextReading = start;
        auto nextQuery = start;
        auto lastReading = start;
        while (Clock::now() < start + std::chrono::seconds(8))
        {
            if (Clock::now() >= nextReading)
            {
                Reading(c.heelCount, c.trimCount);
                lastReading = Clock::now();
                nextReading += milliseconds(1000);
            }
            ReadOutput([&](Clock::time_point, double roll, double pitch) {
                ++rolls;
                EXPECT_DOUBLE_EQ(roll, c.heel) << "XDR roll";
                EXPECT_DOUBLE_EQ(pitch, c.trim) << "XDR pitch";
            });
            if (Clock::now() >= nextQuery)
            {
                nextQuery = Clock::now() + milliseconds(400);
                // Unknown until the first reading has gone through, then known at every query.
                const std::string sent = CurlClient::Body("fieldid=0x0710,0x0722&senderid=processor&senderinstance=0");
                if (queries == 0 && std::isnan(Field(sent, "0x0710")))
                    continue;
                EXPECT_DOUBLE_EQ(Field(sent, "0x0710"), c.heel) << sent;
                EXPECT_DOUBLE_EQ(Field(sent, "0x0722"), c.trim) << sent;
                // The readings themselves, as the README names them.
                const std::string read = CurlClient::Body("fieldid=0x0710,0x0722&senderid=processor&senderinstance=1");
                EXPECT_DOUBLE_EQ(Field(read, "0x0710"), c.heelCount - 100.0) << read;
                EXPECT_DOUBLE_EQ(Field(read, "0x0722"), c.trimCount - 100.0) << read;
                ++queries;
            }
        }
        EXPECT_GE(rolls, 3) << "the XDR with the roll is sent while the board reads";
        EXPECT_GE(queries, 5);

        // The board stops: the heel leaves the output once its last reading is older than the
        // age limit (past it and its allowance, no roll for 4 s: three XDR turns), and the
        // field query reads "n/a".
        auto lastRoll = lastReading;
        const auto deadline = lastReading + 2 * (cAgeLimit + cCycleAllowance);
        while (Clock::now() < deadline && (Clock::now() < lastReading + cAgeLimit + cCycleAllowance ||
                                           Clock::now() - lastRoll < milliseconds(4000)))
            ReadOutput([&](Clock::time_point at, double, double) { lastRoll = at; });
        EXPECT_LE(std::chrono::duration_cast<milliseconds>(lastRoll - lastReading).count(),
                  milliseconds(cAgeLimit + cCycleAllowance).count())
            << "the heel was still sent after the board fell silent";
        const std::string sent = CurlClient::Body("fieldid=0x0710,0x0722&senderid=processor&senderinstance=0");
        EXPECT_TRUE(std::isnan(Field(sent, "0x0710"))) << sent;
        EXPECT_TRUE(std::isnan(Field(sent, "0x0722"))) << sent;
    }
    StopCleanly();
}
