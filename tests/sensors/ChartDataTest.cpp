#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "store/DataStoreImplementation.h"
#include "core/TimeUtility.h"
#include "sensors/ChartData.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
// 2024-03-10 12:00:00 UTC.
constexpr int64_t cNoon = 1710072000000;
constexpr int64_t cNoonSeconds = cNoon / 1000;
std::atomic<int64_t> g_now{cNoon};
int64_t FakeClock()
{
    return g_now.load();
}

// A chart text of count points of the same value, as stored in the database.
std::string StoredChart(int count, const char* value)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string(i ? "," : "") + value;
    return text;
}

class ChartDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_now = cNoon;
        TimeUtility::SetClockForTesting(&FakeClock);
        m_store = std::make_unique<DataStoreImplementation>(m_config, nullptr, m_bus.Bus());
    }

    void TearDown() override
    {
        m_chart.reset();
        m_store.reset();
        TimeUtility::SetClockForTesting(nullptr);
    }

    // A chart stored in the configuration, last written secondsAgo.
    void Store(const std::string& points, int64_t secondsAgo)
    {
        m_config.InsertValue("ChartData", "0x1720", points);
        m_config.InsertValue("ChartData", "LastUpdate:0x1720", std::to_string(g_now.load() / 1000 - secondsAgo));
    }

    // The chart's points, parsed back ("nan" as NaN).
    std::vector<double> Points()
    {
        std::vector<double> points;
        const std::string text = Chart();
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find(',', start);
            if (end == std::string::npos)
                end = text.size();
            points.push_back(std::stod(text.substr(start, end - start)));
            start = end + 1;
        }
        return points;
    }

    void Build() { m_chart = std::make_unique<ChartData>(m_config, &m_database, *m_store, m_bus.Bus()); }

    // A barometer reading from the environment, now.
    void Barometer(double mbar)
    {
        DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
        item.AddFloatDataElement(eFieldBarometerMbar, mbar, true);
        m_bus.Bus()->PublishData(std::move(item));
        m_bus.Wait();
    }

    bool Queued(const std::string& key)
    {
        for (const auto& update : m_database.Updates())
            if (update.section == "ChartData" && update.key == key)
                return true;
        return false;
    }

    std::string Chart()
    {
        std::string text;
        m_chart->GetChartData(eFieldBarometerMbar, text);
        return text;
    }

    // The barometer-change items this processor published.
    std::vector<DataItem> Changes()
    {
        std::vector<DataItem> changes;
        for (const DataItem& item : m_bus.Wait())
            for (const auto& element : item.m_elements)
                if (element->m_fieldId == eFieldBaro1hrChangeMbar || element->m_fieldId == eFieldBaro3hrChangeMbar)
                {
                    changes.push_back(item);
                    break;
                }
        return changes;
    }

    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    std::unique_ptr<DataStoreImplementation> m_store;
    std::unique_ptr<ChartData> m_chart;
};
} // namespace

TEST_F(ChartDataTest, AMinuteOfSamplesMakesOnePointTheirMean)
{
    Build();

    EXPECT_EQ(m_database.Value("ChartData", "ChartItems"), "Barometer (mbar),0x1720");
    // Without any reading yet, the chart stays empty and nothing is stored.
    for (int tick = 1; tick <= 60; ++tick)
        m_chart->UpdateData();
    m_database.Clear();
    m_chart->WriteChartData();
    EXPECT_EQ(Chart(), "");
    EXPECT_FALSE(Queued("0x1720"));
    for (int tick = 1; tick <= 60; ++tick)
    {
        Barometer(1000.0 + tick);
        m_chart->UpdateData();
        EXPECT_EQ(Chart(), tick < 60 ? "" : "1030.50") << "tick " << tick;
    }

    // The next minute's last tick finds no fresh value: an empty point for that minute.
    for (int tick = 61; tick <= 119; ++tick)
    {
        Barometer(1000.0);
        m_chart->UpdateData();
    }
    g_now = cNoon + 6000;
    m_chart->UpdateData();
    EXPECT_EQ(Chart(), "1030.50,nan");

    m_database.Clear();
    m_chart->WriteChartData();
    EXPECT_EQ(m_database.Value("ChartData", "0x1720"), "1030.50,NAN");
    EXPECT_EQ(m_database.Value("ChartData", "LastUpdate:0x1720"), std::to_string(cNoonSeconds + 6));
}

TEST_F(ChartDataTest, StoredChartIsLoadedWithItsGap)
{
    struct Case
    {
        const char* stored;
        long secondsAgo;
        const char* chart;
        bool damaged;
    };
    const Case cases[] = {
        // Implausible values take the value before them (1013.25 before the first).
        {"850.0,1000.5,1100,NAN,1200", 0, "1013.25,1000.50,1000.50,nan,nan", false},
        // Ten minutes off: ten empty minutes follow.
        {"1001,1002", 600, "1001.00,1002.00,nan,nan,nan,nan,nan,nan,nan,nan,nan,nan", false},
        // Fourteen days and a second: too old to load.
        {"1001,1002", 14 * 86400 + 1, "", false},
        // A damaged chart keeps what was read before the damage: a point is one whole
        // decimal number ("0x3F8" is no 1016 hPa, "1002abc" no 1002).
        {"1001,bad,1003", 0, "1001.00", true},
        {"1001,0x3F8,1003", 0, "1001.00", true},
        {"1001,1002abc,1003", 0, "1001.00", true},
        {"1001, 1002 ,nan", 0, "1001.00,1002.00,nan", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        m_chart.reset();
        m_database.Clear();
        EventLogWatch log;
        Store(c.stored, c.secondsAgo);
        Build();
        EXPECT_EQ(Chart(), c.chart);
        // Only a chart too old to load is written at once, as erased.
        const bool tooOld = c.secondsAgo > 14 * 86400;
        EXPECT_EQ(Queued("0x1720"), tooOld);
        if (tooOld)
        {
            EXPECT_EQ(m_database.Value("ChartData", "0x1720"), "");
        }
        EXPECT_EQ(log.Contains("Exception thrown loading chart data 0x1720: the point"), c.damaged) << log.NewText();
    }
}

// A chart's key is its field id, 0x hexadecimal or decimal, the whole key: C's octal
// ("013440" would be 0x1720) or text after the id loads no chart, with the line.
TEST_F(ChartDataTest, AChartKeyIsTheWholeFieldId)
{
    const struct
    {
        const char* key;
        const char* chart;
    } cases[] = {
        {"0x1720", "1001.00,1002.00"},
        {"5920", "1001.00,1002.00"},
        {"013440", ""},
        {"0x1720junk", ""},
        {"5920x", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        m_chart.reset();
        m_config.DeleteSection("ChartData");
        m_config.InsertValue("ChartData", c.key, "1001,1002");
        m_config.InsertValue("ChartData", std::string("LastUpdate:") + c.key, std::to_string(g_now.load() / 1000));
        EventLogWatch log;
        Build();
        EXPECT_EQ(Chart(), c.chart);
        EXPECT_EQ(log.Contains(std::string("Exception thrown loading chart data the key ") + c.key + " is no field id"),
                  *c.chart == '\0')
            << log.NewText();
    }
}

TEST_F(ChartDataTest, BarometerChangesAndTrend)
{
    struct Case
    {
        double change;
        const char* trend;
    };
    const Case cases[] = {{0.05, "Steady"},
                          {-0.8, "Falling Slowly"},
                          {2.0, "Rising "},
                          {-4.0, "Falling Quickly"},
                          {6.5, "Rising Rapidly"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.trend);
        m_chart.reset();
        // Four hours at 1000 mbar, then one reading.
        Store(StoredChart(240, "1000.00"), 0);
        Build();
        Barometer(1000.0 + c.change);
        m_chart->UpdateData();
        const size_t before = Changes().size();
        m_chart->WriteChartData();
        const std::vector<DataItem> changes = Changes();
        ASSERT_EQ(changes.size(), before + 1);
        const DataItem& item = changes.back();
        EXPECT_EQ(item.GetSenderPair(), 0x0F00);
        ASSERT_EQ(item.m_elements.size(), 3U);
        EXPECT_EQ(item.m_elements[0]->m_fieldId, eFieldBaro1hrChangeMbar);
        EXPECT_NEAR(item.m_elements[0]->m_value, c.change, 1e-9);
        EXPECT_EQ(item.m_elements[1]->m_fieldId, eFieldBaro3hrChangeMbar);
        EXPECT_NEAR(item.m_elements[1]->m_value, c.change, 1e-9);
        EXPECT_EQ(item.m_elements[2]->m_fieldId, eFieldBarChange);
        EXPECT_EQ(item.m_elements[2]->m_text, c.trend);
        EXPECT_FALSE(item.m_elements[2]->m_ages);
    }
}

TEST_F(ChartDataTest, ChangesNeedEnoughFinitePoints)
{
    struct Case
    {
        std::string stored;
        size_t elements; // 0: nothing published
    };
    const Case cases[] = {
        {StoredChart(60, "1000.00"), 0},
        {StoredChart(61, "1000.00"), 1},
        {StoredChart(181, "1000.00"), 3},
        // No finite point from the one-hour reference on: only the three-hour change and trend.
        {StoredChart(121, "1000.00") + "," + StoredChart(60, "NAN"), 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.elements);
        m_chart.reset();
        Store(c.stored, 0);
        Build();
        Barometer(1001.0);
        m_chart->UpdateData();
        const size_t before = Changes().size();
        m_chart->WriteChartData();
        const std::vector<DataItem> changes = Changes();
        ASSERT_EQ(changes.size(), before + (c.elements > 0 ? 1 : 0));
        if (c.elements > 0)
        {
            EXPECT_EQ(changes.back().m_elements.size(), c.elements);
        }
    }
}

TEST_F(ChartDataTest, AnOutageOnAFullChartIsAGapAndNoChangeSpansIt)
{
    constexpr size_t cFull = 20160;
    struct Case
    {
        int64_t secondsAgo;
        size_t gap;
    };
    // Ten minutes, two days (a time past 2038 as well: the time is 64-bit).
    const Case cases[] = {{600, 10}, {2 * 86400, 2880}};
    for (int64_t now : {cNoon, int64_t{2240000000000}})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(now) + " " + std::to_string(c.secondsAgo));
            m_chart.reset();
            g_now = now;
            Store(StoredChart(static_cast<int>(cFull), "1000.00"), c.secondsAgo);
            Build();
            const std::vector<double> points = Points();
            ASSERT_EQ(points.size(), cFull);
            for (size_t i = 0; i < cFull; ++i)
                ASSERT_EQ(std::isnan(points[i]), i >= cFull - c.gap) << i;

            // A reading now: the changes are taken against the points an hour and three
            // hours back, which after two days off are empty: nothing is published.
            Barometer(1010.0);
            m_chart->UpdateData();
            const size_t before = Changes().size();
            m_chart->WriteChartData();
            const std::vector<DataItem> changes = Changes();
            if (c.gap >= 180)
            {
                EXPECT_EQ(changes.size(), before);
            }
            else
            {
                ASSERT_EQ(changes.size(), before + 1);
                ASSERT_EQ(changes.back().m_elements.size(), 3U);
                EXPECT_EQ(changes.back().m_elements[0]->m_value, 10.0);
            }
        }
}

TEST_F(ChartDataTest, AFullChartStaysAtFourteenDaysOfPoints)
{
    Store(StoredChart(20160, "1000.00"), 0);
    Build();
    for (int tick = 1; tick <= 120; ++tick)
    {
        if (tick <= 60)
            Barometer(1005.0);
        else
            g_now = cNoon + 6000;  // the reading is now too old
        m_chart->UpdateData();
    }
    const std::vector<double> points = Points();
    ASSERT_EQ(points.size(), 20160U);
    EXPECT_EQ(points[20158], 1005.0);
    EXPECT_TRUE(std::isnan(points[20159]));
    EXPECT_EQ(points[0], 1000.0);
}

// The series is appended to a reply that already holds text: an empty chart leaves it
// as it was, and only the series' own trailing comma goes.
TEST_F(ChartDataTest, SeriesIsAppendedAfterTheReplyText)
{
    Build();
    std::string reply = "<HTML><BODY>";
    EXPECT_EQ(m_chart->GetChartData(eFieldBarometerMbar, reply), 12);
    EXPECT_EQ(reply, "<HTML><BODY>");

    Store(StoredChart(2, "1013.25"), 0);
    Build();
    reply = "<HTML><BODY>";
    m_chart->GetChartData(eFieldBarometerMbar, reply);
    EXPECT_EQ(reply, "<HTML><BODY>1013.25,1013.25");
}
