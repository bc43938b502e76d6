/*
 * Runs DepthData against an in-memory configuration, a fake data store and a captured bus, and
 * checks what it publishes, lists and sends. Settings go in first, then Build() reads them; a
 * later change counts only once a configuration notice has been published. Depths enter through
 * the static StoreDepthData or as bus items, and the results are read back per sender pair, whose
 * high byte is the sender and low byte the instance. The list queries and the heel change-over
 * read from the fake store instead. The last test feeds network frames through a simulated node,
 * to see which device address a source ends up bound to.
 */
#include "calc/DepthData.h"
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "displays/RequestHandler.h"
#include "n2k/CanListener.h"
#include "support/BusCapture.h"
#include "support/CapturingSender.h"
#include "support/EventLogWatch.h"
#include "support/FakeDataStore.h"
#include "support/CountingN2kMonitor.h"
#include "support/KnownDevices.h"
#include "support/N2kDeviceFrames.h"
#include "support/N2kTestBus.h"
#include "support/N2kTestNode.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Fields = std::multimap<int, double>;

// A power message as the speed-depth board receives it: recipient instance and text.
struct PowerMessage
{
    int instance;
    std::string text;
    bool operator==(const PowerMessage& other) const { return instance == other.instance && text == other.text; }
};

// Lets gtest print readable messages when two lists of power messages differ.
std::ostream& operator<<(std::ostream& out, const PowerMessage& message)
{
    return out << message.instance << " " << message.text;
}

class DepthDataTest : public ::testing::Test
{
protected:
    // The request handler owns the sender through the unique_ptr; the raw pointer is kept only to
    // read back what was sent. It is valid as long as m_requests lives, and m_sender has to stay
    // declared before m_requests because it is used to initialise it.
    DepthDataTest() : m_sender(new CapturingSender), m_requests(std::unique_ptr<MulticastSenderInterface>(m_sender)) {}

    // Reads the settings as they stand now, so a test fills m_config before calling this. The
    // static DepthData functions answer from the built object until it is destroyed.
    std::unique_ptr<DepthData> Build()
    {
        return std::make_unique<DepthData>(m_config, &m_database, m_store, m_capture.Bus(), &m_requests);
    }

    // Publishes a configuration notice and waits for the bus, so the caller can query the result
    // of the reload on its next line.
    void Reload(eConfigId id)
    {
        m_capture.Bus()->PublishData(DataItem(0x9700, id, nullptr));
        m_capture.Wait();
    }

    // Only writes the section "DepthSource<index>"; a DepthData that already exists sees it after
    // a Reload. Keys not named here, such as "uniqueid", keep their earlier values.
    void Source(int index, const std::string& source, const std::string& instance, const std::string& datum)
    {
        const std::string section = "DepthSource" + std::to_string(index);
        m_config.InsertValue(section, "Source", source);
        m_config.InsertValue(section, "Instance", instance);
        m_config.InsertValue(section, "Datum", datum);
    }

    // The "Depth" section's change-over settings.
    void ChangeOver(const std::string& count, const std::string& switching, const std::string& mode,
                    const std::string& port, const std::string& starboard, const std::string& hysteresis = "")
    {
        m_config.InsertValue("Depth", "SourceCount", count);
        m_config.InsertValue("Depth", "Switching", switching);
        m_config.InsertValue("Depth", "ChangeOverMode", mode);
        // Written even when empty, so a value from an earlier call does not linger. An empty text
        // leads to the 5 degree threshold.
        m_config.InsertValue("Depth", "Hysteresis", hysteresis);
        m_config.InsertValue("Depth", "Port", port);
        m_config.InsertValue("Depth", "Starboard", starboard);
    }

    // The items published since the last call, by sender pair, as field -> value.
    std::map<int, Fields> NewItems()
    {
        // The capture returns everything since the start of the test; m_seen is the index of the
        // first item not yet handed out.
        std::vector<DataItem> all = m_capture.Wait();
        std::map<int, Fields> items;
        for (size_t i = m_seen; i < all.size(); ++i)
        {
            if (all[i].m_sender == eSenderConfig)
                continue;
            // Items of one pair are merged, and the multimap keeps repeated fields. A board's own
            // item and the one DepthData adds for it therefore appear together, and a field
            // published twice counts twice.
            Fields& fields = items[all[i].GetSenderPair()];
            for (const auto& element : all[i].m_elements)
            {
                EXPECT_TRUE(element->m_ages);
                fields.emplace(element->m_fieldId, element->m_value);
            }
        }
        m_seen = all.size();
        return items;
    }

    // Returns all messages since the start of the test, not just the new ones, so the expected
    // lists cover every change-over so far. The checks pin the header: byte 9 the recipient, byte
    // 10 its instance, byte 11 the type and byte 12 zero, with the text from byte 16 to the end.
    std::vector<PowerMessage> PowerMessages()
    {
        std::vector<PowerMessage> messages;
        for (const auto& message : m_sender->Sent())
        {
            EXPECT_EQ(message.at(9), eSenderSpeedDepthBoard);
            EXPECT_EQ(message.at(11), 'S');
            EXPECT_EQ(message.at(12), 0);
            messages.push_back({message.at(10), std::string(message.begin() + 16, message.end())});
        }
        return messages;
    }

    // Changes the stored value only; a change-over shows after the next SourceAfter().
    void SetHeel(double heel) { m_store.Set(eFieldHeelAngleDeg, 0x0F00, heel); }

    // The list is thrown away. GetDepthData runs first so that the source number read afterwards
    // reflects the heel set before.
    int SourceAfter(DepthData& depth)
    {
        std::list<DepthDataInfo> list;
        depth.GetDepthData(list);
        return depth.GetDefaultSourceNumber();
    }

    // These members outlive the DepthData a test builds on them, because locals of the test body
    // are destroyed before the fixture.
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    FakeDataStore m_store;
    BusCapture m_capture;
    CapturingSender* m_sender; // owned by the request handler
    RequestHandler m_requests;
    size_t m_seen = 0;
};

// Both multimaps are sorted by field, so the expected values may be written in any order; only
// values of the same field must be in publishing order. The size check returns early on a
// mismatch, which keeps the loop from running past the end of the shorter map.
void ExpectFields(const Fields& actual, const Fields& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    auto a = actual.begin();
    for (auto e = expected.begin(); e != expected.end(); ++e, ++a)
    {
        EXPECT_EQ(a->first, e->first);
        EXPECT_NEAR(a->second, e->second, 1e-6) << std::hex << e->first;
    }
}

TEST_F(DepthDataTest, ADepthIsPublishedWithItsDatumInMetresFeetAndFathoms)
{
    m_config.InsertValue("Depth", "Default", "DepthSource1");
    Source(0, "Speed Depth Board", "1", "0.3");
    Source(1, "NMEA0183", "3", "-0.5");
    auto depth = Build();
    // Marks whatever was published while building as seen, so the next call returns only the
    // results of the depth.
    NewItems();

    DepthData::StoreDepthData(12.0, 0.25, eSenderNMEA0183, eInstanceExternal3);
    std::map<int, Fields> items = NewItems();
    ASSERT_EQ(items.size(), 2U);
    // Source 1 adds its datum: 12.0 - 0.5 = 11.5, published both as 0x1401 and under the source's
    // own field, 0x2401 + 1. The 0.25 passed in goes out as 0x0404 and takes no part in the sum.
    // Feet are metres times 3.28084 (12.0 gives 39.37008) and fathoms metres times 0.546807 (12.0
    // gives 6.561684).
    ExpectFields(items[0x0C03], {{0x2402, 11.5},
                                 {0x0404, 0.25},
                                 {0x0401, 12.0},
                                 {0x1401, 11.5},
                                 {0x0402, 39.37008},
                                 {0x1402, 37.72966},
                                 {0x0403, 6.561684},
                                 {0x1403, 6.2882805}});
    // DepthSource1 is the default, so its depth with datum is repeated under the pair of the
    // current source.
    ExpectFields(items[0x0F00], {{0x1401, 11.5}});

    // The no-depth marker: no feet or fathoms.
    DepthData::StoreDepthData(-999.9, 0.0, eSenderNMEA0183, eInstanceExternal3);
    // The datum is still added to the marker: -999.9 - 0.5 = -1000.4.
    items = NewItems();
    ExpectFields(items[0x0C03], {{0x2402, -1000.4}, {0x0404, 0.0}, {0x0401, -999.9}, {0x1401, -1000.4}});
    ExpectFields(items[0x0F00], {{0x1401, -1000.4}});

    // A board's own depth: the raw depth is not published again, the datum goes with it.
    DataItem board(eSenderSpeedDepthBoard, eInstanceExternal1, nullptr, 'A');
    board.AddFloatDataElement(eFieldDepthMetres, 4.0, true);
    m_capture.Bus()->PublishData(std::move(board));
    items = NewItems();
    ASSERT_EQ(items.size(), 1U);  // the board's item and ours; not the current source
    // Source 0 adds 0.3: 4.0 + 0.3 = 4.3 metres, or 14.107612 feet and 2.3512701 fathoms. Here
    // 0x0404 carries the configured datum, and 0x0401 appears once, from the board.
    ExpectFields(items[0x0201], {{0x0401, 4.0},  // the board's own item
                                 {0x2401, 4.3},
                                 {0x0404, 0.3},
                                 {0x1401, 4.3},
                                 {0x0402, 13.12336},
                                 {0x1402, 14.107612},
                                 {0x0403, 2.187228},
                                 {0x1403, 2.3512701}});

    // A depth of a pair that no source has is not published.
    DepthData::StoreDepthData(5.0, 0.0, eSenderNMEA0183, eInstanceExternal4);
    EXPECT_TRUE(NewItems().empty());
    // GetDatum takes the instance by reference, so it needs a variable. For an unknown pair it
    // returns 0 and leaves the variable as it was.
    eSenderInstance instance = eInstanceExternal4;
    EXPECT_EQ(DepthData::GetDatum(eSenderNMEA0183, instance), 0.0);
    EXPECT_EQ(instance, eInstanceExternal4);
}

TEST_F(DepthDataTest, TwoSourcesOfOnePairEachAddTheirOwnDatum)
{
    // Sources 0 and 2 both resolve to pair 0x0C01, so one stored depth concerns both.
    Source(0, "NMEA0183", "1", "1.0");
    Source(2, "NMEA0183", "1", "2.0");
    auto depth = Build();
    NewItems();
    DepthData::StoreDepthData(10.0, 0.0, eSenderNMEA0183, eInstanceExternal1);
    std::map<int, Fields> items = NewItems();
    const Fields& fields = items[0x0C01];
    // Each source has its own field: 10.0 + 1.0 = 11.0 in 0x2401 for source 0 and 10.0 + 2.0 =
    // 12.0 in 0x2403 for source 2.
    EXPECT_EQ(fields.find(0x2401)->second, 11.0);
    EXPECT_EQ(fields.find(0x2403)->second, 12.0);
    // The other fields come twice, both with the first source's datum.
    EXPECT_EQ(fields.count(0x1401), 2U);
    for (auto it = fields.lower_bound(0x1401); it != fields.upper_bound(0x1401); ++it)
        EXPECT_EQ(it->second, 11.0);
    // Without a "Default" setting source 0 is the current one. Its depth appears once here,
    // although the pair matches two sources.
    ExpectFields(items[0x0F00], {{0x1401, 11.0}});
}

TEST_F(DepthDataTest, TheListCarriesEachSourcesOwnDatum)
{
    m_config.InsertValue("Depth", "Default", "DepthSource2");
    Source(0, "NMEA0183", "1", "0.5");
    Source(1, "Fastnet", "0", "-0.4");
    // For a Fastnet source the node gives the low byte of the pair, not "Instance": node 5 becomes
    // 0x0B05.
    m_config.InsertValue("DepthSource1", "FastnetNode", "5");
    Source(2, "Speed Depth Board", "2", "1.5");
    Source(3, "NMEA0183", "7", "9.0"); // no recent depth
    auto depth = Build();

    std::list<DepthDataInfo> list;
    // With nothing in the store no source has a depth; the call reports false.
    EXPECT_FALSE(depth->GetDepthData(list));

    // Source 0 gets every value but the noise, source 1 the no-depth marker with leftovers, source
    // 2 a bare depth, and source 3 (pair 0x0C07) nothing, which keeps it out of the list.
    m_store.Set(eFieldDepthMetres, 0x0C01, 8.0);
    m_store.Set(eFieldDepthWithDatumM, 0x0C01, 8.5);
    m_store.Set(eFieldDepthWithDatumFt, 0x0C01, 27.9);
    m_store.Set(eFieldDepthWithDatumFtm, 0x0C01, 4.6);
    m_store.Set(eFieldDepthSignal0_255, 0x0C01, 200.0);
    m_store.Set(eFieldDepthReliability0_8, 0x0C01, 7.0);
    m_store.Set(eFieldDepthMetres, 0x0B05, -999.9);
    m_store.Set(eFieldDepthWithDatumM, 0x0B05, -1000.3);
    m_store.Set(eFieldDepthSignal0_255, 0x0B05, 10.0);
    m_store.Set(eFieldDepthMetres, 0x0202, 3.0);
    ASSERT_TRUE(depth->GetDepthData(list));
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(depth->GetDefaultSourceNumber(), 2);

    auto entry = list.begin();
    EXPECT_EQ(entry->sourceIndex, 0U);
    EXPECT_EQ(entry->depth, 8.0);
    EXPECT_EQ(entry->depthDatumMetres, 8.5);
    EXPECT_EQ(entry->depthDatumFeet, 27.9);
    EXPECT_EQ(entry->depthDatumFathoms, 4.6);
    EXPECT_EQ(entry->datum, 0.5);
    EXPECT_EQ(entry->signal, 200.0);
    // A field missing from the store becomes NaN, not 0, so it can be told from a real zero.
    EXPECT_TRUE(std::isnan(entry->noise));
    EXPECT_EQ(entry->reliability, 7.0);
    EXPECT_TRUE(entry->valid);
    EXPECT_FALSE(entry->defaultSource);

    ++entry; // the no-depth marker: the depth alone
    EXPECT_EQ(entry->sourceIndex, 1U);
    EXPECT_EQ(entry->depth, -999.9);
    // The stored -1000.3 and signal of 10 are not passed on, and the configured datum of -0.4 is
    // reported as 0. The entry still counts as valid.
    EXPECT_TRUE(std::isnan(entry->depthDatumMetres));
    EXPECT_EQ(entry->depthDatumFeet, 0.0);
    EXPECT_EQ(entry->depthDatumFathoms, 0.0);
    EXPECT_EQ(entry->datum, 0.0);
    EXPECT_EQ(entry->signal, 0.0);
    EXPECT_EQ(entry->noise, 0.0);
    EXPECT_EQ(entry->reliability, 0.0);
    EXPECT_TRUE(entry->valid);

    ++entry;
    EXPECT_EQ(entry->sourceIndex, 2U);
    // The datum comes from the configuration, so it is known even though the store holds no depth
    // with datum for this source.
    EXPECT_EQ(entry->datum, 1.5);
    EXPECT_TRUE(std::isnan(entry->depthDatumMetres));
    EXPECT_TRUE(std::isnan(entry->signal));

    // Entries already in the list stay; the new ones are appended.
    ASSERT_TRUE(depth->GetDepthData(list));
    EXPECT_EQ(list.size(), 6U);
}

TEST_F(DepthDataTest, NoDepthMarkerBand)
{
    // The band reaches about 20 to either side of -999.9, so a marker that has been slightly
    // altered is still recognised; NaN counts as no depth too.
    for (double value : {-999.9, -1019.85, -979.95, std::nan("")})
        EXPECT_TRUE(DepthData::IsNoDepth(value)) << value;
    // Values just outside the band are ordinary depths, and so is 0.
    for (double value : {-1020.0, -979.8, 0.0, 12.0})
        EXPECT_FALSE(DepthData::IsNoDepth(value)) << value;
}

TEST_F(DepthDataTest, HeelChangeOverSwitchesSoundersAndTheirPower)
{
    ChangeOver("2", "true", "heel", "DepthSource0", "DepthSource1");
    m_config.InsertValue("Depth", "Default", "DepthSource1");
    Source(0, "Speed Depth Board", "1", "0");
    Source(1, "Speed Depth Board", "2", "0");
    EventLogWatch log;
    auto depth = Build();
    EXPECT_TRUE(log.Contains("Depth change over mode set to heel"));
    // With the change-over active the port source is in use after loading, even though "Default"
    // names source 1.
    EXPECT_EQ(depth->GetDefaultSourceNumber(), 0);  // the port source

    struct Step
    {
        double heel;
        int source;
    };
    // With no hysteresis set the limit is 5 degrees, and it has to be exceeded. 6.0 selects
    // starboard; 4.0 and even -5.0 keep it; -5.1 selects port; 0.0 and 5.0 keep that; 5.01 selects
    // starboard again. Between the limits the last choice stands, so rolling around upright does
    // not toggle the sounders.
    const Step steps[] = {{6.0, 1}, {4.0, 1}, {-5.0, 1}, {-5.1, 0}, {0.0, 0}, {5.0, 0}, {5.01, 1}};
    for (const Step& step : steps)
    {
        SetHeel(step.heel);
        EXPECT_EQ(SourceAfter(*depth), step.source) << step.heel;
    }
    // The steps contain three changes. Each sends 0 to the board being left and then 1 to the one
    // taken over; steps that keep the source send nothing, and neither does loading.
    const std::vector<PowerMessage> expected = {
        {1, "<DE=0>"}, {2, "<DE=1>"}, {2, "<DE=0>"}, {1, "<DE=1>"}, {1, "<DE=0>"}, {2, "<DE=1>"}};
    EXPECT_EQ(PowerMessages(), expected);
    EXPECT_EQ(DepthData::GetDefaultSource(), 0x0202);
}

TEST_F(DepthDataTest, ChangeOverToAnNmeaSounderSendsOnlyTheBoardsMessage)
{
    // The sides are swapped compared with the test above: port is the board, starboard the NMEA
    // sounder. "on" and "Heel" are accepted just like "true" and "heel".
    ChangeOver("2", "on", "Heel", "DepthSource1", "DepthSource0");
    Source(0, "NMEA0183", "4", "0");
    Source(1, "Speed Depth Board", "3", "0");
    auto depth = Build();
    EXPECT_EQ(depth->GetDefaultSourceNumber(), 1);
    SetHeel(20.0);
    EXPECT_EQ(SourceAfter(*depth), 0);
    SetHeel(-20.0);
    EXPECT_EQ(SourceAfter(*depth), 1);
    // Leaving board 3 sends it a 0 and returning to it a 1; the NMEA sounder is sent nothing in
    // either direction.
    const std::vector<PowerMessage> expected = {{3, "<DE=0>"}, {3, "<DE=1>"}};
    EXPECT_EQ(PowerMessages(), expected);
}

TEST_F(DepthDataTest, ChangeOverSettings)
{
    struct Case
    {
        const char* name;
        const char* count;
        const char* switching;
        const char* mode;
        const char* hysteresis;
        const char* port;
        const char* starboard;
        double threshold; // 0: the change-over is off
        const char* logLine;
    };
    // The change-over needs at least two sources, switching turned on, the mode "Heel" and two
    // sides that name a source. A hysteresis above 50 is held at 50, and a text that is no number
    // is logged and replaced by 5.
    const Case cases[] = {
        {"no hysteresis", "2", "true", "Heel", "", "DepthSource0", "DepthSource1", 5.0, nullptr},
        {"capped", "2", "true", "Heel", "80", "DepthSource0", "DepthSource1", 50.0, nullptr},
        {"own", "2", "true", "Heel", "7.5", "DepthSource0", "DepthSource1", 7.5, nullptr},
        {"blanks", "2", "true", "Heel", " 6.5 ", "DepthSource0", "DepthSource1", 6.5, nullptr},
        // The number must be the whole text: "6.5 deg" is no 6.5, "0x10" no 16.
        {"text after", "2", "true", "Heel", "6.5 deg", "DepthSource0", "DepthSource1", 5.0,
         "Error: Depth change over hysteresis '6.5 deg' is not a number, using 5.0 degrees"},
        {"hexadecimal", "2", "true", "Heel", "0x10", "DepthSource0", "DepthSource1", 5.0,
         "Error: Depth change over hysteresis '0x10' is not a number, using 5.0 degrees"},
        {"not a number", "2", "true", "Heel", "abc", "DepthSource0", "DepthSource1", 5.0,
         "Error: Depth change over hysteresis 'abc' is not a number, using 5.0 degrees"},
        {"one source", "1", "true", "Heel", "", "DepthSource0", "DepthSource1", 0.0, nullptr},
        {"not switching", "2", "false", "Heel", "", "DepthSource0", "DepthSource1", 0.0, nullptr},
        {"other mode", "2", "true", "Wind", "", "DepthSource0", "DepthSource1", 0.0,
         "Depth change over mode disabled"},
        {"no mode", "2", "true", "", "", "DepthSource0", "DepthSource1", 0.0, "Depth change over mode disabled"},
        {"source 9", "3", "true", "Heel", "", "DepthSource0", "DepthSource9", 0.0,
         "Error: Depth change over sources 'DepthSource0' and 'DepthSource9' name no depth source"},
        {"letter", "3", "true", "Heel", "", "DepthSourceX", "DepthSource1", 0.0,
         "Error: Depth change over sources 'DepthSourceX' and 'DepthSource1' name no depth source"},
    };
    Source(0, "Speed Depth Board", "1", "0");
    Source(1, "Speed Depth Board", "2", "0");
    Source(2, "Speed Depth Board", "3", "0");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChangeOver(c.count, c.switching, c.mode, c.port, c.starboard, c.hysteresis);
        // Starts watching before Build(), because the line is logged while the settings are read.
        EventLogWatch log;
        auto depth = Build();
        if (c.logLine != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.logLine)) << log.NewText();
        }
        // Source 0 in every case: as the port source when the change-over is on, and as the
        // fallback when it is off, since "Default" is not set.
        EXPECT_EQ(depth->GetDefaultSourceNumber(), 0);
        std::list<DepthDataInfo> list;
        if (c.threshold == 0.0)
        {
            // 60 degrees lies above the 50 degree cap, so it would switch if the change-over were
            // on with any threshold.
            SetHeel(60.0);
            EXPECT_EQ(SourceAfter(*depth), 0);
            continue;
        }
        // The threshold itself does not switch, the next hundredth does: for "7.5", 7.5 keeps
        // source 0 and 7.51 selects source 1.
        SetHeel(c.threshold);
        EXPECT_EQ(SourceAfter(*depth), 0);
        SetHeel(c.threshold + 0.01);
        EXPECT_EQ(SourceAfter(*depth), 1);
    }
}

TEST_F(DepthDataTest, PortTextBelowDigitsNamesSourceZero)
{
    // '/' is the character just before '0' in ASCII. It is taken as source 0, whereas the letter X
    // in the cases above is refused. Source 2 is accepted although the count is 2.
    ChangeOver("2", "true", "Heel", "DepthSource/", "DepthSource2");
    m_config.InsertValue("Depth", "Default", "DepthSource2");
    Source(0, "NMEA0183", "1", "0");
    Source(2, "NMEA0183", "2", "0");
    auto depth = Build();
    // Not 2, which "Default" names: the port text was accepted and the change-over is active.
    EXPECT_EQ(depth->GetDefaultSourceNumber(), 0);
    SetHeel(10.0);
    EXPECT_EQ(SourceAfter(*depth), 2);
}

TEST_F(DepthDataTest, SourcesReloadsAndStaticQueries)
{
    // Before any DepthData exists the static queries give neutral answers instead of failing.
    EXPECT_EQ(DepthData::GetDefaultSource(), 0);
    EXPECT_FALSE(DepthData::FindDepthBoard(eInstanceExternal1));

    // The section name in "Default" is matched without regard to case.
    m_config.InsertValue("Depth", "Default", "depthsource3");
    // Only the low byte of the instance ends up in the pair: 257 is 0x101, so the source becomes
    // 0x0201. A datum of "inf" is refused and logged, and 0 is used.
    Source(0, "Speed Depth Board", "257", "inf");
    Source(1, "Mystery", "1", "5");
    Source(3, "NMEA0183", "4", "-1.25");
    m_config.InsertValue("DepthSource3", "BaudRate", "4800");
    EventLogger::ClearRateLimited();  // the line of a bad setting is rate-limited
    EventLogWatch log;
    auto depth = Build();
    EXPECT_TRUE(log.Contains("Loading Configuration for Depth Module"));
    EXPECT_TRUE(log.Contains("Error: Setting DepthSource0 / Datum: \"inf\" is not a number from -100 to 100: using 0"));
    eSenderInstance board = eInstanceExternal1;
    EXPECT_EQ(DepthData::GetDatum(eSenderSpeedDepthBoard, board), 0.0);
    EXPECT_EQ(depth->GetDefaultSourceNumber(), 3);
    EXPECT_EQ(depth->GetDatum(), -1.25);
    EXPECT_EQ(DepthData::GetDefaultSource(), 0x0C04);
    EXPECT_EQ(DepthData::GetSourceSenderPair(0), 0x0201);
    EXPECT_EQ(DepthData::GetSourceSenderPair(1), 0x00FF);  // no known kind: sender 0 only
    // Indexes outside the configured sources, below 0 or past the last one, give 0.
    EXPECT_EQ(DepthData::GetSourceSenderPair(-1), 0);
    EXPECT_EQ(DepthData::GetSourceSenderPair(4), 0);
    EXPECT_TRUE(DepthData::FindDepthBoard(eInstanceExternal1));
    // Instance 4 is in use, but by an NMEA0183 source, so it is no depth board.
    EXPECT_FALSE(DepthData::FindDepthBoard(eInstanceExternal4));

    // A source without a known kind cannot become the default and is not listed.
    m_config.InsertValue("Depth", "Default", "DepthSource1");
    // A depth is stored under exactly this pair, so the empty list below shows that the source is
    // left out for its kind and not for want of data.
    m_store.Set(eFieldDepthMetres, 0x00FF, 3.0);
    Reload(eConfigDepth);
    EXPECT_EQ(depth->GetDefaultSourceNumber(), 0);
    std::list<DepthDataInfo> list;
    EXPECT_FALSE(depth->GetDepthData(list));

    // "Settings" reloads only when the source count changed.
    m_config.InsertValue("Depth", "Default", "DepthSource3");
    // The new default stays unread here, because the source count is the same as at the last load.
    Reload(eConfigSettings);
    EXPECT_EQ(depth->GetDefaultSourceNumber(), 0);
    m_config.InsertValue("Depth", "SourceCount", "3");
    Reload(eConfigSettings);
    EXPECT_EQ(depth->GetDefaultSourceNumber(), 3);

    // Other notices change nothing; "reload all" reads everything again.
    m_config.InsertValue("Depth", "Default", "DepthSource0");
    Reload(eConfigHeading);
    EXPECT_EQ(depth->GetDefaultSourceNumber(), 3);
    Reload(eConfigReloadAll);
    EXPECT_EQ(depth->GetDefaultSourceNumber(), 0);

    // Destroying the object returns the static queries to their neutral answers.
    depth.reset();
    EXPECT_EQ(DepthData::GetDefaultSource(), 0);
    eSenderInstance instance = eInstanceExternal1;
    EXPECT_EQ(DepthData::GetDatum(eSenderSpeedDepthBoard, instance), 0.0);
}

TEST_F(DepthDataTest, NmeaTwoThousandSoundersFollowTheirDevices)
{
    m_config.InsertValue("Depth", "Default", "DepthSource2");
    m_config.InsertValue("DepthSource2", "Source", "NMEA2000");
    m_config.InsertValue("DepthSource2", "uniqueid", "1234567");
    m_config.InsertValue("DepthSource2", "Datum", "0.5");
    auto depth = Build();
    // 0xFF in the low byte means the sounder has no address yet.
    EXPECT_EQ(DepthData::GetDefaultSource(), 0x0DFF);

    KnownDevices devices;
    // Another device sits at address 0. A failed lookup mistaken for address 0 would bind the
    // sounder to it.
    devices.Place(0, 99UL);
    Reload(eConfigCanBus);
    EXPECT_EQ(DepthData::GetDefaultSource(), 0x0DFF);  // unknown device: never address 0

    // The id matches, but a heading notice does not bind a depth source; the depth notice below
    // does, at address 40 = 0x28.
    CanListener::Notify(eSourceHeading, 1234567UL, 40);
    EXPECT_EQ(DepthData::GetDefaultSource(), 0x0DFF);
    CanListener::Notify(eSourceDepth, 1234567UL, 40);
    EXPECT_EQ(DepthData::GetDefaultSource(), 0x0D28);

    // The configuration notice makes the source look its device up again among the known ones, now
    // at 35 = 0x23.
    devices.Place(35, 1234567UL);
    Reload(eConfigCanBus);
    EXPECT_EQ(DepthData::GetDefaultSource(), 0x0D23);
    NewItems();
    DepthData::StoreDepthData(6.0, 0.0, eSenderCanBus, static_cast<eSenderInstance>(35));
    // The datum applies to the bound address as well: 6.0 + 0.5 = 6.5, published for the current
    // source.
    EXPECT_EQ(NewItems()[0x0F00].find(0x1401)->second, 6.5);
}

TEST_F(DepthDataTest, ASourceThatIsNoLongerNmea2000FollowsNoDevice)
{
    m_config.InsertValue("DepthSource0", "Source", "NMEA2000");
    m_config.InsertValue("DepthSource0", "uniqueid", "18446744069414584820");  // partial: 0xFFFFFFFF000001F4
    auto depth = Build();
    // "uniqueid" stays in the section; only the kind of source changes. The old id must therefore
    // not be followed any more.
    Source(0, "NMEA0183", "2", "0");
    Reload(eConfigDepth);
    EXPECT_EQ(DepthData::GetDefaultSource(), 0x0C02);
    // The low 32 bits, 0x1F4, equal those of the partial id, so this device would match if the
    // source were still NMEA2000. Nothing may be rebound or written to the database.
    CanListener::Notify(eSourceAny, 0x12345678000001F4UL, 12);
    EXPECT_EQ(DepthData::GetDefaultSource(), 0x0C02);
    EXPECT_TRUE(m_database.Updates().empty());
}

TEST_F(DepthDataTest, QueriesReadUnderTheLockWhileReloadsReplaceTheSources)
{
    ChangeOver("2", "true", "Heel", "DepthSource0", "DepthSource1");
    Source(0, "NMEA0183", "1", "1.0");
    Source(1, "NMEA0183", "2", "1.0");
    m_store.Set(eFieldDepthMetres, 0x0C01, 5.0);
    m_store.Set(eFieldDepthMetres, 0x0C02, 5.0);
    // Beyond the 5 degree limit from the start, so reloads put the port source in use while the
    // reader's queries move it to starboard. Both pairs are therefore correct answers in the loop.
    SetHeel(10.0);
    auto depth = Build();

    std::atomic<bool> stop{false};
    // The reader only counts; the result is checked on the test's own thread after the join.
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!stop.load())
        {
            std::list<DepthDataInfo> list;
            depth->GetDepthData(list);
            for (const DepthDataInfo& entry : list)
                if (entry.datum != 1.0)
                    ++wrong;
            const int pair = DepthData::GetDefaultSource();
            if (pair != 0x0C01 && pair != 0x0C02)
                ++wrong;
            eSenderInstance instance = eInstanceExternal1;
            // Both sources have a datum of 1.0. Any other value, such as the 0 of an unknown pair,
            // would mean the sources were seen halfway through a replacement.
            if (DepthData::GetDatum(eSenderNMEA0183, instance) != 1.0)
                ++wrong;
        }
    });
    for (int i = 0; i < 200; ++i)
        m_capture.Bus()->PublishData(DataItem(0x9700, eConfigDepth, nullptr));
    // Waits for all the reloads before stopping the reader, so that it runs for as long as they
    // do. The join then comes before the count is read and before the DepthData goes away.
    m_capture.Wait();
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
}
} // namespace

// A sounder configured by its NAME is bound to the device's address whichever of its
// address claim and product information comes first, whether product information comes
// at all, and whether the configuration is loaded before or after the device was heard;
// it follows the device to a new address and a new "uniqueid" to its device.
TEST_F(DepthDataTest, ASounderIsBoundWhateverTheOrderOfClaimInformationAndLoad)
{
    const uint64_t name = 0x9E3C0000000186A3ULL;
    // Differs from the first NAME only in its last digits, so a careless comparison would pick the
    // wrong device.
    const uint64_t other = 0x9E3C0000000186A4ULL;
    enum Step
    {
        Claim,
        Info,
        InfoWithGap,  // 150 ms between two of its frames
        Load,         // the depth sources are loaded (built)
        Move,         // the device claims address 116
        OtherId,      // "uniqueid" names the device at address 117, reloaded
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        int pair;
    };
    // The low byte of the pair is the address: 115 = 0x73, 116 = 0x74, 117 = 0x75, and 0xFF for
    // none. Product information alone does not bind the source, because the match is by NAME,
    // which only the address claim supplies.
    const Case cases[] = {
        {"claim, info, load", {Claim, Info, Load}, 0x0D73},
        {"load, claim, info", {Load, Claim, Info}, 0x0D73},
        {"load, info, claim", {Load, Info, Claim}, 0x0D73},
        {"load, claim only", {Load, Claim}, 0x0D73},
        {"claim only, load", {Claim, Load}, 0x0D73},
        {"info, load, claim", {Info, Load, Claim}, 0x0D73},
        {"load, info with a gap, claim", {Load, InfoWithGap, Claim}, 0x0D73},
        {"load, claim, info, move", {Load, Claim, Info, Move}, 0x0D74},
        {"claim, load, move", {Claim, Load, Move}, 0x0D74},
        {"load, claim, another id", {Load, Claim, OtherId}, 0x0D75},
        {"load, info only", {Load, Info}, 0x0DFF},
    };
    N2kTestBus::Clock clock;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigManagerImplementation config;
        RecordingDatabase database;
        CountingN2kMonitor monitor;
        N2kTestNode node(config, &database, monitor);
        ASSERT_TRUE(N2kTestBus::ConfigureAsSystemNode(node, "12345678901"));
        N2kTestBus::Clock::Advance(300);
        node.IsAddressClaimStarted(0);
        // Present in every case before its steps begin, so OtherId can find this device on reload
        // without a new claim.
        N2kDeviceFrames::Deliver(node, N2kDeviceFrames::Claim(117, other));

        m_config.InsertValue("Depth", "Default", "DepthSource0");
        m_config.InsertValue("DepthSource0", "Source", "NMEA2000");
        // Written again for each case, because OtherId leaves the other device's id in the shared
        // configuration.
        m_config.InsertValue("DepthSource0", "uniqueid", std::to_string(name));
        // Empty until the Load step. Declared after the node, so it is destroyed before it.
        std::unique_ptr<DepthData> depth;
        for (Step step : c.steps)
            switch (step)
            {
            case Claim:
                N2kDeviceFrames::Deliver(node, N2kDeviceFrames::Claim(115, name));
                break;
            case Info:
                N2kDeviceFrames::Deliver(node, N2kDeviceFrames::ProductInformation(115));
                break;
            case InfoWithGap:
                N2kDeviceFrames::Deliver(node, N2kDeviceFrames::ProductInformation(115), 3, 150);
                break;
            case Load:
                depth = Build();
                break;
            case Move:
                N2kDeviceFrames::Deliver(node, N2kDeviceFrames::Claim(116, name));
                break;
            case OtherId:
                m_config.InsertValue("DepthSource0", "uniqueid", std::to_string(other));
                Reload(eConfigDepth);
                break;
            }
        // Each case must contain a Load step; without one there would be nothing to ask for the
        // pair.
        ASSERT_NE(depth, nullptr);
        EXPECT_EQ(DepthData::GetSourceSenderPair(0), c.pair);
    }
}
