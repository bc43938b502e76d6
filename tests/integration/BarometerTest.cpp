#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "link/OZProtocolCompiler.h"
#include "support/MulticastProbe.h"

#include <array>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

constexpr int cFullChart = 20160;

class BarometerTest : public DaemonFixture
{
protected:
    std::string Database() const { return m_home + "/OZProcessor.db"; }

    // The configuration table with the rows given, before the start.
    void SeedConfiguration(const std::vector<std::array<std::string, 3>>& rows)
    {
        SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n");
        ASSERT_TRUE(SqliteTool::CreateConfigTable(Database(), rows));
    }

    std::string Chart() const
    {
        return SqliteTool::Query(Database(),
                                 "SELECT value FROM tblConfig WHERE section='ChartData' AND key='0x1720' "
                                 "ORDER BY id DESC LIMIT 1;");
    }

    static std::vector<std::string> Points(const std::string& chart)
    {
        std::vector<std::string> points;
        size_t start = 0;
        while (start <= chart.size() && !chart.empty())
        {
            size_t end = chart.find(',', start);
            if (end == std::string::npos)
                end = chart.size();
            points.push_back(chart.substr(start, end - start));
            start = end + 1;
        }
        return points;
    }

    // The main interface board's raw barometer reading, in bar with four decimals.
    static Bytes RawBarometer(long tenThousandthsOfBar)
    {
        OZProtocolCompiler compiler;
        compiler.BuildHeader('A', eSenderMainInterfaceBoard, eInstanceInternal, eMessageData, eBitFieldNone);
        compiler.AddField(eFieldRawBarometerBar, tenThousandthsOfBar, 4);
        Bytes message;
        compiler.GetBuffer(message);
        return message;
    }
};
} // namespace

// The board's 1.0132 bar becomes the barometer value 1013.2 mbar (0x1720) in the data
// store, from which the chart takes its point at the end of the first minute.
TEST_F(BarometerTest, TheMainInterfaceBoardsReadingIsChartedInMillibar)
{
    SeedConfiguration({});
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    const Bytes message = RawBarometer(10132);
    std::string chart;
    // The first point is written a minute after the start; the wait ends with it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while ((chart = Chart()).empty() && std::chrono::steady_clock::now() < deadline)
    {
        MulticastProbe::SendToGroup(2030, message);
        std::this_thread::sleep_for(milliseconds(500));
    }
    ASSERT_FALSE(chart.empty());
    EXPECT_EQ(Points(chart).front(), "1013.20");
    StopCleanly();
}

// Two days off on a full chart: the two days are an empty stretch at its end, the oldest
// points made room, so the hour and three hours before now hold no old value to compare.
TEST_F(BarometerTest, TwoDaysOffAppendAGapToAFullChart)
{
    std::string stored;
    for (int i = 0; i < cFullChart; ++i)
        stored += i ? ",1000.00" : "1000.00";
    const long twoDaysAgo = static_cast<long>(std::time(nullptr)) - 2 * 86400;
    SeedConfiguration({{"ChartData", "0x1720", stored}, {"ChartData", "LastUpdate:0x1720", std::to_string(twoDaysAgo)}});
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    // The calculation engine built the environment, rudder and time sources.
    EXPECT_TRUE(WaitForLogLine("Loading Configuration for Environment data", 1000));
    EXPECT_TRUE(WaitForLogLine("Loading Configuration for Rudder", 1000));
    EXPECT_TRUE(WaitForLogLine("Loading configuration for System Time", 1000));
    StopCleanly();

    const std::vector<std::string> points = Points(Chart());
    ASSERT_EQ(points.size(), static_cast<size_t>(cFullChart));
    // Two days of minutes, and those the run itself had without a reading (a start under
    // sanitizers beside a parallel run may pass a minute mark).
    size_t gap = 0;
    while (gap < points.size() && points[points.size() - 1 - gap] == "NAN")
        ++gap;
    EXPECT_GE(gap, 2U * 24 * 60);
    EXPECT_LE(gap, 2U * 24 * 60 + 3);
    for (size_t i = 0; i + gap < points.size(); ++i)
        ASSERT_EQ(points[i], "1000.00") << i;
}
