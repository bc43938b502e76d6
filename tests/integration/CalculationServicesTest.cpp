#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "support/MulticastProbe.h"
#include "support/SpeedBoardPulses.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

const char* const cDatabaseDefaults = "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n";

// The damping windows a fresh configuration gets, in the service's own key form.
const char* const cDampingDefaults =
    "0x0103;0x0f00=5|0x0104;0x0f00=5|0x0105;0x0f00=5|0x0710;0x0f00=5|0x0711;0x0f00=5|0x0721;0x0f00=5|"
    "0x0722;0x0f00=5|0x1200;0x0f00=5|0x1300;0x0f00=5|0x1302;0x0f00=5|0x1315;0x0f00=5|0x1322;0x0f00=1|"
    "0x1500;0x0f00=5|0x1501;0x0f00=5|0x1520;0x0f00=5|0x1521;0x0f00=5";

class CalculationServicesTest : public DaemonFixture
{
protected:
    std::string Database() const { return m_home + "/OZProcessor.db"; }

    std::string DampingRows() const
    {
        return SqliteTool::Query(Database(), "SELECT group_concat(key || '=' || value, '|') FROM "
                                             "(SELECT key, value FROM tblConfig WHERE section='Damping' ORDER BY key);");
    }

    // Polls the configuration table (the maintenance loop writes it every second) until
    // the query gives the expected text, for up to 30 s; returns the last answer.
    std::string WaitForTable(const std::function<std::string()>& query, const std::string& expected) const
    {
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((answer = query()) != expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(200));
        return answer;
    }
};
} // namespace

// A fresh home gets the damping defaults; the main interface board's interface version
// is learnt from its data message and persisted.
TEST_F(CalculationServicesTest, AFreshHomeGetsTheDampingDefaultsAndLearnsTheInterfaceVersion)
{
    SeedFile("OZProc/conf/OZ_Config.cfg", cDatabaseDefaults);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    EXPECT_EQ(WaitForTable([this] { return DampingRows(); }, cDampingDefaults), cDampingDefaults);
    EXPECT_TRUE(WaitForLogLine("Loading Configuration for Damping Module", 1000));

    // Link 'A', version 1, sender 14 (main interface board) instance 0, to everyone,
    // type 'D', one field: 0x5123 (4 bytes) = 2.
    const Bytes board = {'A', 1, 0x10, 0x27, 0, 0, 3, 14, 0, 0xFF, 0xFF, 'D', 0, 1, 7, 0,
                         0x23, 0x51, 0x40, 0x02, 0x00, 0x00, 0x00};
    MulticastProbe::SendToGroup(2030, board);
    EXPECT_TRUE(WaitForLogLine("Found Interface Version 2", 10000));
    const auto version = [this] {
        return SqliteTool::Query(Database(),
                                 "SELECT value FROM tblConfig WHERE section='Hardware' AND key='OZPVersion';");
    };
    EXPECT_EQ(WaitForTable(version, "2"), "2");
    StopCleanly();
}

// An older damping key that names only the field is rewritten for this processor's pair.
TEST_F(CalculationServicesTest, AnOlderFieldOnlyDampingKeyIsRewritten)
{
    SeedFile("OZProc/conf/OZ_Config.cfg", cDatabaseDefaults);
    ASSERT_TRUE(SqliteTool::Run(Database(),
                                "CREATE TABLE tblConfig (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, "
                                "section TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL); "
                                "INSERT INTO tblConfig (section, key, value) VALUES ('Damping', '0x1200', '3');"));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    std::string expected = cDampingDefaults;
    expected.replace(expected.find("0x1200;0x0f00=5"), 15, "0x1200;0x0f00=3");
    EXPECT_EQ(WaitForTable([this] { return DampingRows(); }, expected), expected);
    EXPECT_TRUE(WaitForLogLine("  Damping applied to Boat Speed (kts) for 3.00 (secs)", 1000));
    StopCleanly();
}

// A paddle wheel turning at 50 pulses a second (10 knots at 5 pulses per knot) advances the
// trip log that the engine persists every ten seconds by pulses x metres per pulse; the
// daemon then stops cleanly with the calculation thread running.
TEST_F(CalculationServicesTest, PaddleWheelPulsesAdvanceThePersistedTripLog)
{
    SeedFile("OZProc/conf/OZ_Config.cfg", std::string(cDatabaseDefaults) +
                                              "[SpeedSource0]\nSource=Speed Board\nInstance=0\nPulseFreq=5.0\n"
                                              "[Settings]\nTripLog=100.0\n");
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    const auto tripLog = [this] {
        return SqliteTool::Query(Database(), "SELECT value FROM tblConfig WHERE section='Settings' AND key='TripLog';");
    };
    // The configured log is persisted as it stands before the boat moves.
    ASSERT_EQ(WaitForTable(tripLog, "100.000000"), "100.000000");

    constexpr int cReadings = 30;
    constexpr uint32_t cPulsesPerReading = 5;  // every 100 ms
    uint32_t pulseTime = 36000000;
    uint32_t counter = 65500;  // wraps on the way
    for (int i = 0; i < cReadings; ++i)
    {
        MulticastProbe::SendToGroup(2030, SpeedBoardPulses(static_cast<uint8_t>(i), pulseTime, counter));
        pulseTime += 100;
        counter += cPulsesPerReading;
        std::this_thread::sleep_for(milliseconds(100));  // the board's pace
    }
    // The first reading of a wheel counts one pulse, every later one its counter step.
    const double pulses = 1.0 + (cReadings - 1) * cPulsesPerReading;
    const double metresPerPulse = 0.51445 / 5.0;
    char expected[32];
    std::snprintf(expected, sizeof(expected), "%f", 100.0 + pulses * metresPerPulse);
    EXPECT_EQ(WaitForTable(tripLog, expected), expected);
    StopCleanly();
}
