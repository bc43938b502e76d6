/*
 * Drives the alarm processor through a real data store and bus, with a clock that the tests move
 * by hand. A test writes "Alarms" settings, loads them, publishes sensor values and runs a
 * maintenance tick, then looks at row states, published items, history and the general alarm
 * flags. Asking for the Fastnet channels is part of the state machine, since each report moves an
 * alarm on. The order of value, tick and report therefore decides what a test sees. The anchor
 * tests also need a GNSS source, and a position before the settings are loaded if the anchor is to
 * be dropped at the boat.
 */
#include "sensors/Alarm.h"

#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "navigation/GPSData.h"
#include "navigation/GPSWaypointDataInfo.h"
#include "store/DataStoreImplementation.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/ItemFields.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
// 2024-03-10 12:00:00 UTC.
constexpr int64_t cNoon = 1710072000000;
// Atomic because the clock can be read from other threads while a test moves it.
std::atomic<int64_t> g_now{cNoon};
int64_t FakeClock()
{
    return g_now.load();
}

// Row numbers for GetRow, which follow the order of the alarm list checked in the first test. Row
// 2, Low True Wind Speed, has no constant and is used as a plain number.
constexpr int cShallow = 0;
constexpr int cDeep = 1;
constexpr int cHighWind = 3;
constexpr int cPressure = 4;
constexpr int cAnchor = 5;
constexpr int cFastnet = 6;
// Must agree with the "Instance" setting in BuildGps, which ties the positions from BoatAt to the
// default source.
constexpr eSenderInstance cGpsInstance = static_cast<eSenderInstance>(3);

using Channels = std::map<uint8_t, eAlarmCode>;

class AlarmTest : public ::testing::Test
{
protected:
    // The general and system alarm flags are static and outlive each Alarm object, so a relay left
    // on by one test would otherwise show up in the next.
    void SetUp() override
    {
        g_now = cNoon;
        TimeUtility::SetClockForTesting(&FakeClock);
        GPSData::ResetDefaultsForTesting();
        Alarm::m_systemAlarm = false;
        Alarm::m_generalActive = false;
        Alarm::m_generalChanged = false;
        Alarm::m_generalTimeOut = 0;
    }

    // The alarm and the GPS object go first, while the fake clock is still installed and the store
    // and bus they were given still exist.
    void TearDown() override
    {
        m_alarm.reset();
        m_gps.reset();
        GPSData::ResetDefaultsForTesting();
        TimeUtility::SetClockForTesting(nullptr);
    }

    Alarm& Build()
    {
        // If an alarm object already exists, the new one is constructed before the assignment
        // destroys the old one. Tests that need the old one gone first reset m_alarm themselves.
        m_alarm = std::make_unique<Alarm>(m_config, &m_database, m_store, m_bus.Bus());
        return *m_alarm;
    }

    // Builds the alarm object with these "Alarms" settings and loads them at once.
    Alarm& Configure(const std::map<std::string, std::string>& settings)
    {
        // A setting reads threshold, enabled, general alarm, latching. For example
        // "25,true,false,true" raises above 25, leaves the general alarm alone and latches. The
        // fourth part may be left out, but with only two parts the alarm stays disabled.
        for (const auto& setting : settings)
            m_config.InsertValue("Alarms", setting.first, setting.second);
        // The constructor puts off its first load, so the settings are loaded here explicitly to
        // give the test a configured table without waiting.
        Build().LoadConfig();
        m_bus.Wait();
        return *m_alarm;
    }

    // A value from another device, now.
    void Value(eFieldId field, double value)
    {
        // Instance 1 keeps these values apart from the GNSS source, which is instance 3.
        DataItem item(eSenderNMEA0183, static_cast<eSenderInstance>(1), nullptr, 'A');
        item.AddFloatDataElement(field, value, true);
        m_bus.Bus()->PublishData(std::move(item));
        m_bus.Wait();
    }

    // One maintenance tick; its items have reached the store when it returns.
    void Tick()
    {
        m_alarm->ProcessAlarms();
        m_bus.Wait();
    }

    eAlarmCode State(int row) const { return m_alarm->GetRow(row).state; }

    // Not a plain read: each call hands out the current states and then advances them, so two
    // calls in a row can give different answers. The optional flag tells whether a reset is to be
    // passed on to Fastnet.
    Channels Report(bool* reset = nullptr)
    {
        Channels channels;
        bool flag = false;
        m_alarm->GetFastnetAlarmChannels(channels, flag);
        if (reset != nullptr)
            *reset = flag;
        return channels;
    }

    // The values this processor published for the field since the mark.
    std::vector<double> Published(eFieldId field)
    {
        // Wait returns everything captured so far, and m_mark skips what came before the action
        // under test. Filtering on the processor as sender drops the values the test itself
        // published. The mark does not move, so several fields can be read for one action.
        std::vector<DataItem> items = m_bus.Wait();
        std::vector<DataItem> ours;
        for (size_t i = m_mark; i < items.size(); ++i)
            if (items[i].m_sender == eSenderOZProcessor)
                ours.push_back(items[i]);
        return ValuesOf(ours, field);
    }
    void Mark() { m_mark = m_bus.Wait().size(); }

    // GNSS source 0 (NMEA 0183 instance 3) as the default; call before the position.
    void BuildGps()
    {
        // Makes source 0 the default and binds it to NMEA 0183 instance 3, the sender that BoatAt
        // uses.
        m_config.InsertValue("GPS", "Default", "gpssource0");
        m_config.InsertValue("GPSSource0", "Source", "NMEA0183");
        m_config.InsertValue("GPSSource0", "Instance", "3");
        m_gps = std::make_unique<GPSData>(m_config, &m_database, m_store, m_bus.Bus());
    }
    // The anchor's latitude and longitude (NaN: none).
    std::pair<double, double> Anchor() const
    {
        double latitude = 0.0;
        double longitude = 0.0;
        m_alarm->GetAnchorPosition(latitude, longitude);
        return {latitude, longitude};
    }
    void BoatAt(double latitude, double longitude)
    {
        // The wait lets the position reach the store before an anchor is dropped or a distance is
        // worked out from it.
        GPSData::StoreGPSPosition(latitude, longitude, eSenderNMEA0183, cGpsInstance, 100);
        m_bus.Wait();
    }

    // Declaration order matters. The store's initialiser uses the configuration, database and bus,
    // so they come before it, and the GPS and alarm objects come after everything they are handed,
    // so that they are destroyed first.
    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    DataStoreImplementation m_store{m_config, &m_database, m_bus.Bus()};
    std::unique_ptr<GPSData> m_gps;
    std::unique_ptr<Alarm> m_alarm;
    size_t m_mark = 0;
};

TEST_F(AlarmTest, TheAlarmListNamesEveryRowWithItsUnitAndField)
{
    // Three items per row: name, unit and the number of the field the row watches. Both depth rows
    // watch one field, as do both wind rows, so a single value can concern two alarms.
    EXPECT_EQ(Build().GetDatabaseConfigData(),
              "Shallow Water,metres,0x1401,Deep Water,metres,0x1401,Low True Wind Speed,knots,0x1320,"
              "High True Wind Speed,knots,0x1320,1Hr Pressure Change,mb,0x1721,Anchor Alarm,metres,0x1122,"
              "Fastnet Alarm,none,0x14ff");
}

TEST_F(AlarmTest, ShallowWaterIsRaisedReportedTwiceAndClearedOnce)
{
    Configure({{"Shallow Water", "3.0,true,false,false"}});
    Mark();
    Value(eFieldDepthWithDatumM, 2.9);
    Tick();
    EXPECT_EQ(State(cShallow), eAlarmRaised);
    EXPECT_EQ(Published(eFieldAlarmCode0), std::vector<double>{1.0});
    // The recorded values alone show neither the sender nor the ageing flag, so both are checked
    // on the bus items themselves.
    for (const DataItem& item : m_bus.Wait())
        for (const auto& element : item.m_elements)
            if (element->m_fieldId == eFieldAlarmCode0)
            {
                EXPECT_EQ(item.GetSenderPair(), 0x0F00);
                EXPECT_FALSE(element->m_ages);
            }
    ASSERT_EQ(m_alarm->GetHistory().size(), 1u);
    EXPECT_EQ(m_alarm->GetHistory()[0].text, "Shallow Water alarm at 2.90 metres");
    EXPECT_EQ(m_alarm->GetHistory()[0].time, cNoon / 1000);

    // Equal to the threshold: neither raised again nor cleared.
    Value(eFieldDepthWithDatumM, 3.0);
    Tick();
    // A report returns the state held before it advances. The first call gives raised, the second
    // gives reported once, and the third gives nothing because the alarm is by then active.
    EXPECT_EQ(Report(), (Channels{{0xC1, eAlarmRaised}}));
    EXPECT_EQ(Report(), (Channels{{0xC1, eAlarmReportedOnce}}));
    EXPECT_EQ(Report(), Channels{});
    EXPECT_EQ(State(cShallow), eAlarmActive);
    EXPECT_EQ(m_alarm->GetHistory().size(), 1u);

    Mark();
    Value(eFieldDepthWithDatumM, 3.1);
    Tick();
    // The alarm was active, so 3.1 above the threshold of 3.0 clears it. The clearing is reported
    // a single time and the row then returns to idle, ready to be raised again.
    EXPECT_EQ(State(cShallow), eAlarmCleared);
    EXPECT_EQ(Published(eFieldAlarmCode0), std::vector<double>{0.0});
    EXPECT_EQ(Report(), (Channels{{0xC1, eAlarmCleared}}));
    EXPECT_EQ(Report(), Channels{});
    EXPECT_EQ(State(cShallow), eAlarmIdle);
}

TEST_F(AlarmTest, OnlyAFreshStrictlyBeyondValueRaises)
{
    struct Case
    {
        const char* what;
        int row;
        eFieldId field;
        double value;
        int64_t ageMs;
        bool raised;
    };
    // A depth near -999.9 means no depth: -980.5 is 19.4 away and is ignored, although it is far
    // below 3.0. The pressure row compares the size of the change, so -2.5 and 2.5 both exceed 2.
    // An age of 5000 ms still counts as fresh and 5001 ms does not.
    const Case cases[] = {
        {"below shallow threshold", cShallow, eFieldDepthWithDatumM, 2.9, 0, true},
        {"at the threshold", cShallow, eFieldDepthWithDatumM, 3.0, 0, false},
        {"no-depth marker", cShallow, eFieldDepthWithDatumM, -999.9, 0, false},
        {"within 20 of the marker", cShallow, eFieldDepthWithDatumM, -980.5, 0, false},
        {"NaN depth", cShallow, eFieldDepthWithDatumM, std::nan(""), 0, false},
        {"5000 ms old", cShallow, eFieldDepthWithDatumM, 2.9, 5000, true},
        {"5001 ms old", cShallow, eFieldDepthWithDatumM, 2.9, 5001, false},
        {"deep water above", cDeep, eFieldDepthWithDatumM, 40.5, 0, true},
        {"wind above", cHighWind, eFieldTrueWindSpeedKts, 25.1, 0, true},
        {"pressure falling", cPressure, eFieldBaro1hrChangeMbar, -2.5, 0, true},
        {"pressure rising", cPressure, eFieldBaro1hrChangeMbar, 2.5, 0, true},
        {"pressure small", cPressure, eFieldBaro1hrChangeMbar, -1.5, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        g_now = cNoon;
        m_config.DeleteSection("Alarms");
        Configure({{"Shallow Water", "3.0,true,false"},
                   {"Deep Water", "40,true,false"},
                   {"High True Wind Speed", "25,true,false"},
                   {"1Hr Pressure Change", "2,true,false"}});
        // The value is published at noon and the clock is then moved on, so at the tick it is
        // exactly ageMs old.
        Value(c.field, c.value);
        g_now = cNoon + c.ageMs;
        Tick();
        // Only the row under test is checked, as the store is shared by all cases and may still
        // hold values that concern other rows.
        EXPECT_EQ(State(c.row), c.raised ? eAlarmRaised : eAlarmIdle);
        m_alarm.reset();
    }
}

TEST_F(AlarmTest, AThresholdThatIsNoFiniteNumberLeavesTheAlarmDisabled)
{
    EventLogWatch log;
    // "1e999" is too large for a double, so it is refused like "inf" and "nan" although it is
    // written as an ordinary number.
    Configure({{"Shallow Water", "nan,true,false"}, {"High True Wind Speed", "inf,true,true"},
               {"Deep Water", "1e999,true,false"}, {"Low True Wind Speed", "2,true"}});
    for (int row : {cShallow, cDeep, cHighWind, 2})
        EXPECT_FALSE(m_alarm->GetRow(row).enabled) << row;
    EXPECT_TRUE(log.Contains("\"Shallow Water\""));
    EXPECT_TRUE(log.Contains("\"High True Wind Speed\""));
    EXPECT_TRUE(log.Contains("\"Deep Water\""));
    // Two parts only: disabled without a state change or a line.
    EXPECT_FALSE(log.Contains("Low True Wind Speed"));
    EXPECT_EQ(State(2), eAlarmIdle);
    // 0.5 and 99.0 would be plausible alarm values for shallow water and high wind, so a row that
    // was wrongly left enabled would have a chance to react.
    Value(eFieldDepthWithDatumM, 0.5);
    Value(eFieldTrueWindSpeedKts, 99.0);
    Tick();
    EXPECT_EQ(State(cShallow), eAlarmCleared);
    EXPECT_EQ(State(cHighWind), eAlarmCleared);
    EXPECT_FALSE(Alarm::m_generalActive.load());
}

// A threshold that is only partly a number, or none, is not read as 0 (which would sound a
// high wind general alarm at once and never a shallow water one): the alarm stays disabled.
TEST_F(AlarmTest, AThresholdThatIsNotWhollyANumberLeavesTheAlarmDisabled)
{
    for (const std::string threshold : {"abc", "3.0x", "3;0", "2 m", "", " "})
    {
        SCOPED_TRACE("threshold \"" + threshold + "\"");
        // The same messages are expected for every threshold. Without this the rate limit could
        // hold back the later ones and the count below would fall short.
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        m_config.DeleteSection("Alarms");
        Configure({{"Shallow Water", threshold + ",true,false"},
                   {"High True Wind Speed", threshold + ",true,true,false"}});
        EXPECT_FALSE(m_alarm->GetRow(cShallow).enabled);
        EXPECT_FALSE(m_alarm->GetRow(cHighWind).enabled);
        // One line for each of the two rows configured above.
        EXPECT_EQ(log.Count("is not a finite number; the alarm stays disabled"), 2);
        // Read as 0, the wind threshold would be exceeded by 5.0 knots and set off the general
        // alarm, while a depth of 0.5 could never be below it. The rows must do neither.
        Value(eFieldDepthWithDatumM, 0.5);
        Value(eFieldTrueWindSpeedKts, 5.0);
        Tick();
        EXPECT_EQ(State(cShallow), eAlarmCleared);
        EXPECT_EQ(State(cHighWind), eAlarmCleared);
        EXPECT_FALSE(Alarm::m_generalActive.load());
        m_alarm.reset();
    }
}

TEST_F(AlarmTest, WithoutReportsARaisedAlarmStaysUntilAcknowledged)
{
    Configure({{"Shallow Water", "3.0,true,false"}});
    Value(eFieldDepthWithDatumM, 2.0);
    Tick();
    // 5.0 is well clear of the threshold, but no report has been made since the alarm was raised,
    // so it may not clear yet. This keeps a short alarm from vanishing before anyone has been
    // told.
    Value(eFieldDepthWithDatumM, 5.0);
    Tick();
    EXPECT_EQ(State(cShallow), eAlarmRaised);

    Mark();
    // With true the Fastnet row is acknowledged as well, although it was never raised, and its
    // system alarm field is published as 0.
    m_alarm->ResetAlarmCodes(true);
    EXPECT_EQ(State(cShallow), eAlarmAcknowledged);
    EXPECT_EQ(State(cFastnet), eAlarmAcknowledged);
    EXPECT_EQ(Published(eFieldAlarmCode0), std::vector<double>{0.0});
    EXPECT_EQ(Published(eFieldFastnetSystemAlarm), std::vector<double>{0.0});
    bool reset = false;
    // An acknowledged alarm is no longer listed as a channel. The reset flag takes its place and
    // is handed out once, so the second report finds it false.
    EXPECT_EQ(Report(&reset), Channels{});
    EXPECT_TRUE(reset);
    Report(&reset);
    EXPECT_FALSE(reset);

    // Acknowledging does not clear by itself. The tick does that, because the stored depth of 5.0
    // no longer meets the condition.
    Tick();
    EXPECT_EQ(State(cShallow), eAlarmCleared);
}

TEST_F(AlarmTest, ALatchingAlarmIsReportedOnceAndStaysLatched)
{
    Configure({{"High True Wind Speed", "25,true,false,true"}});
    Value(eFieldTrueWindSpeedKts, 30.0);
    Tick();
    // A latching alarm has its own raised state and needs one report, not two, to leave it.
    EXPECT_EQ(State(cHighWind), eAlarmRaisedLatching);
    EXPECT_EQ(Report(), (Channels{{0x55, eAlarmRaisedLatching}}));
    EXPECT_EQ(Report(), Channels{});
    Value(eFieldTrueWindSpeedKts, 10.0);
    Tick();
    // 10 knots is below the threshold, yet the alarm holds. Only the acknowledgement followed by a
    // tick releases it.
    EXPECT_EQ(State(cHighWind), eAlarmLatched);
    m_alarm->ResetAlarmCodes(false);
    Tick();
    EXPECT_EQ(State(cHighWind), eAlarmCleared);
}

TEST_F(AlarmTest, ClearingOneGeneralAlarmKeepsTheRelayForAnotherAndItsState)
{
    Configure({{"Shallow Water", "3.0,true,true"}, {"High True Wind Speed", "25,true,true"}});
    Value(eFieldDepthWithDatumM, 2.0);
    Value(eFieldTrueWindSpeedKts, 30.0);
    Tick();
    EXPECT_TRUE(Alarm::m_generalActive.load());
    // The exchange consumes the change flag, so a later true can only come from a new change of
    // the relay.
    EXPECT_TRUE(Alarm::m_generalChanged.exchange(false));
    EXPECT_EQ(Alarm::m_generalTimeOut.load(), Alarm::cNoTimeOut);
    // Two reports take both alarms from raised to active, the state from which a value back within
    // limits clears them.
    Report();
    Report();
    ASSERT_EQ(State(cShallow), eAlarmActive);
    ASSERT_EQ(State(cHighWind), eAlarmActive);

    Value(eFieldDepthWithDatumM, 4.0);
    Tick();
    EXPECT_EQ(State(cShallow), eAlarmCleared);
    EXPECT_EQ(State(cHighWind), eAlarmActive);
    EXPECT_TRUE(Alarm::m_generalActive.load());
    // The wind alarm still holds the relay, so clearing the depth alarm is no change. The flag is
    // set only when the last general alarm goes, at 20 knots below.
    EXPECT_FALSE(Alarm::m_generalChanged.load());

    Value(eFieldTrueWindSpeedKts, 20.0);
    Tick();
    EXPECT_EQ(State(cHighWind), eAlarmCleared);
    EXPECT_FALSE(Alarm::m_generalActive.load());
    EXPECT_TRUE(Alarm::m_generalChanged.load());
}

TEST_F(AlarmTest, SharedChannelsReportTheLaterRowAndTheWebSwitchesTheFirst)
{
    Configure({});
    // Shallow and deep water share channel 0xC1, and a state arriving for that channel is put on
    // the first row that has it.
    m_alarm->SetFastnetAlarmState(0xC1, eAlarmRaised);
    EXPECT_EQ(State(cShallow), eAlarmRaised);
    Mark();
    // Names match regardless of case. Switching the deep water row publishes on that row's own
    // code field, AlarmCode1, but leaves the row's state idle, since the channel belongs to the
    // first row.
    m_alarm->SetFastnetAlarmChannel("deep water", true);
    EXPECT_EQ(State(cShallow), eAlarmRaised);
    EXPECT_EQ(State(cDeep), eAlarmIdle);
    EXPECT_EQ(Published(eFieldAlarmCode1), std::vector<double>{1.0});
    EXPECT_TRUE(Published(eFieldAlarmCode0).empty());

    // Neither the Fastnet row nor an unknown name can be switched this way, and both calls leave
    // the Fastnet row idle.
    m_alarm->SetFastnetAlarmChannel("Fastnet Alarm", true);
    m_alarm->SetFastnetAlarmChannel("No Such Alarm", true);
    EXPECT_EQ(State(cFastnet), eAlarmIdle);

    // Both rows of 0xC1 reportable: the later one's state wins.
    Configure({{"Deep Water", "40,true,false,true"}});
    // This raises the shallow row, and 50 above the threshold of 40 then raises the deep one. The
    // map has one entry per channel, so the later row overwrites the earlier, but the report
    // advances both.
    m_alarm->SetFastnetAlarmState(0xC1, eAlarmRaised);
    Value(eFieldDepthWithDatumM, 50.0);
    Tick();
    EXPECT_EQ(Report(), (Channels{{0xC1, eAlarmRaisedLatching}}));
    EXPECT_EQ(State(cShallow), eAlarmReportedOnce);
    EXPECT_EQ(State(cDeep), eAlarmLatched);

    m_alarm->SetFastnetAlarmChannel("Shallow Water", false);
    EXPECT_EQ(State(cShallow), eAlarmCleared);
    int index = -1;
    EXPECT_EQ(m_alarm->GetChannelFromName("HIGH TRUE WIND SPEED", index), 0x55);
    EXPECT_EQ(index, cHighWind);
    // An unknown name returns 0 and leaves the index as the caller set it, which is why it is put
    // back to -1 first.
    index = -1;
    EXPECT_EQ(m_alarm->GetChannelFromName("Nothing", index), 0);
    EXPECT_EQ(index, -1);
}

TEST_F(AlarmTest, AnAutopilotAlarmIsRecordedOnceWithItsErrorText)
{
    Configure({{"Fastnet Alarm", "0,true,true"}});
    // The error code alone records nothing. The system alarm flag has to be set as well, and the
    // tick uses the code only for the text.
    Value(eFieldFastnetSystemAlarm, 104.0);
    Tick();
    EXPECT_TRUE(m_alarm->GetHistory().empty());

    Alarm::m_systemAlarm = true;
    Tick();
    // The first tick takes the flag down, so the second adds no further entry.
    Tick();
    ASSERT_EQ(m_alarm->GetHistory().size(), 1u);
    EXPECT_EQ(m_alarm->GetHistory()[0].text, "Fastnet Alarm: Low Boat Speed - Error Code 104");
    EXPECT_FALSE(Alarm::m_systemAlarm.load());
    // The general alarm sounds because the row's third setting is true, even though the row itself
    // stays idle.
    EXPECT_TRUE(Alarm::m_generalActive.load());
    EXPECT_EQ(State(cFastnet), eAlarmIdle);

    // A code the table does not hold is recorded as an unknown one. (A value that is no
    // number is an unknown value in the store, no code at all: the Fastnet input gives an
    // undecodable state as -1.)
    Value(eFieldFastnetSystemAlarm, -1.0);
    Alarm::m_systemAlarm = true;
    Tick();
    EXPECT_EQ(m_alarm->GetHistory()[0].text, "Fastnet Alarm: Unknown Pilot Error Code - Error Code -1");
}

TEST_F(AlarmTest, TheHistoryKeepsTwelveNewestFirstWithTimesPast2038)
{
    // 2040-01-01 00:00:00 UTC.
    const int64_t later = 2208988800000;
    g_now = later;
    Configure({{"High True Wind Speed", "25,true,false"}});
    // Thirteen rounds with speeds from 30 to 42 overfill the history by one. The entry for 30
    // drops out, leaving 42 at the front and 31 at the back.
    for (int i = 0; i < 13; ++i)
    {
        g_now = later + i * 1000;
        Value(eFieldTrueWindSpeedKts, 30.0 + i);
        Tick();
        // Acknowledge, fall below the threshold, tick and report: this brings the row back to
        // idle, so that the next round raises it afresh and adds an entry.
        m_alarm->ResetAlarmCodes(false);
        Value(eFieldTrueWindSpeedKts, 20.0);
        Tick();
        Report();
    }
    const std::vector<Alarm::HistoryEntry> history = m_alarm->GetHistory();
    ASSERT_EQ(history.size(), 12u);
    EXPECT_EQ(history.front().text, "High True Wind Speed alarm at 42.00 knots");
    EXPECT_EQ(history.front().time, later / 1000 + 12);
    EXPECT_EQ(history.back().text, "High True Wind Speed alarm at 31.00 knots");

    const std::string stored = m_database.Value("Alarms", "AlarmHistory");
    // Twelve entries with a time and a text each make 24 parts.
    EXPECT_EQ(string_split(stored, ';').size(), 24u);
    // rfind with position 0 tests for a prefix. The newest time is 2208988800 plus 12 seconds.
    EXPECT_EQ(stored.rfind("2208988812;High True Wind Speed alarm at 42.00 knots;", 0), 0u);

    // The stored list loads back whole.
    m_alarm.reset();
    m_config.InsertValue("Alarms", "AlarmHistory", stored);
    // Build is enough here: the history is read by the constructor, not by the delayed load of the
    // settings.
    Build();
    const std::vector<Alarm::HistoryEntry> loaded = m_alarm->GetHistory();
    ASSERT_EQ(loaded.size(), 12u);
    for (size_t i = 0; i < loaded.size(); ++i)
    {
        EXPECT_EQ(loaded[i].time, history[i].time);
        EXPECT_EQ(loaded[i].text, history[i].text);
    }
}

TEST_F(AlarmTest, ADamagedStoredHistoryIsLoggedAndWhatLoadedStays)
{
    struct Case
    {
        const char* stored;
        size_t loaded;
        const char* line;
    };
    // Items go in pairs of time and text. A bad time stops the load but keeps the pairs before it,
    // so one entry remains. An odd number of items, as in "12;abc;13", is refused as a whole, and
    // nothing loads. The twenty-digit time does not fit 64 bits.
    const Case cases[] = {
        {"12;abc;x;def", 1, "Exception Thrown loading Alarm History"},
        {"12;abc;99999999999999999999;def", 1, "Exception Thrown loading Alarm History"},
        // A time is the whole item in decimal: never its leading digits or another base.
        {"12;abc;13x;def", 1, "Exception Thrown loading Alarm History :time \"13x\" is not a whole decimal number"},
        {"12;abc;0x13;def", 1, "Exception Thrown loading Alarm History"},
        {"12;abc;13.5;def", 1, "Exception Thrown loading Alarm History"},
        {"12;abc;+13;def", 1, "Exception Thrown loading Alarm History"},
        {"12;abc;13", 0, "Alarm History damaged"},
        {"12;abc;13;def", 2, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        // The log leaves out a line that repeats the one before it: each case starts anew.
        EventLogger::LogEvent("Alarm history case %s", c.stored);
        EventLogWatch log;
        m_config.InsertValue("Alarms", "AlarmHistory", c.stored);
        Build();
        EXPECT_EQ(m_alarm->GetHistory().size(), c.loaded);
        if (c.loaded > 0)
        {
            EXPECT_EQ(m_alarm->GetHistory()[0].text, "abc");
        }
        if (c.line != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.line));
        }
        m_alarm.reset();
    }
}

TEST_F(AlarmTest, TheAnchorWatchMeasuresToTheAnchorAndRaisesBeyondItsRadius)
{
    BuildGps();
    BoatAt(50.0, -1.0);
    // The boat already has a position, so enabling the alarm drops the anchor there and writes it
    // to both the database and the configuration.
    Configure({{"Anchor Alarm", "90,true,false"}});
    auto [latitude, longitude] = Anchor();
    EXPECT_DOUBLE_EQ(latitude, 50.0);
    EXPECT_DOUBLE_EQ(longitude, -1.0);
    EXPECT_EQ(m_database.Value("Alarms", "AlarmAnchorPos"), "50.000000;-1.000000");
    EXPECT_EQ(m_config.GetStringValue("Alarms", "AlarmAnchorPos"), "50.000000;-1.000000");

    GPSWaypointDataInfo record;
    // No waypoint record is given while the anchor alarm is not raised.
    EXPECT_FALSE(m_alarm->GetGPSWaypointData(record));

    Mark();
    // 0.0009 degrees of latitude is about 100 m, which lies outside the radius of 90. The boat is
    // north of the anchor, so the bearing back to it is 180. The general waypoint fields carry the
    // same numbers as the anchor watch fields.
    BoatAt(50.0009, -1.0);
    Tick();
    ASSERT_EQ(Published(eFieldAnchorWatchDistance).size(), 1u);
    EXPECT_NEAR(Published(eFieldAnchorWatchDistance)[0], 100.106, 0.01);
    EXPECT_NEAR(Published(eFieldDistToWptNm)[0], 100.106, 0.01);
    EXPECT_NEAR(Published(eFieldAnchorWatchBearing)[0], 180.0, 1e-6);
    EXPECT_NEAR(Published(eFieldBearingToWptTRL)[0], 180.0, 1e-6);
    // The first tick may see no distance yet; the next one raises.
    Tick();
    EXPECT_EQ(State(cAnchor), eAlarmRaised);
    EXPECT_EQ(m_alarm->GetHistory()[0].text, "Anchor Alarm alarm at 100.11 metres");

    // Values that cannot be right are put in first, to show that the great circle distance is
    // overwritten and the rhumb line distance is set to unknown, not left at 5.
    record.m_distanceGC = -1.0;
    record.m_distanceRL = 5.0;
    ASSERT_TRUE(m_alarm->GetGPSWaypointData(record));
    EXPECT_NEAR(record.m_distanceGC, 100.106, 0.01);
    EXPECT_NEAR(record.m_bearingGCTrue.Degrees(), 180.0, 1e-6);
    EXPECT_TRUE(std::isnan(record.m_distanceRL));

    // Once the alarm is acknowledged the anchor is no longer offered as a waypoint.
    m_alarm->ResetAlarmCodes(false);
    EXPECT_FALSE(m_alarm->GetGPSWaypointData(record));
}

// The distance and bearing to the anchor are as old as the fix they came from: they read not
// available once the fix is 5 s old, as the boat's position does, not 5 s after the last tick
// that found the fix still current.
TEST_F(AlarmTest, TheAnchorDistanceAgesWithItsFix)
{
    // The steady clock runs with the test's clock: the fix ages by both.
    TimeUtility::SetSteadyClockForTesting(&FakeClock);
    BuildGps();
    BoatAt(50.0, -1.0);
    Configure({{"Anchor Alarm", "900,true,false"}});
    BoatAt(50.0009, -1.0);
    // The fix is never renewed while a tick runs every 500 ms. If a tick stamped the distance with
    // its own time, it would still be known at 5500 ms. At exactly 5000 ms both distance and
    // position still count.
    for (int64_t ms = 0; ms <= 8000; ms += 500)
    {
        g_now = cNoon + ms;
        Tick();
        double distance = NAN, bearing = NAN, latitude = NAN;
        const bool distanceKnown = m_store.RetrieveFloatData(eFieldAnchorWatchDistance, 0, distance, 5000);
        const bool bearingKnown = m_store.RetrieveFloatData(eFieldAnchorWatchBearing, 0, bearing, 5000);
        const bool positionKnown = m_store.RetrieveFloatData(eFieldGNSSLatitude, 0, latitude, 5000);
        EXPECT_EQ(distanceKnown, ms <= 5000) << ms;
        EXPECT_EQ(bearingKnown, ms <= 5000) << ms;
        EXPECT_EQ(distanceKnown, positionKnown) << ms;
    }
    // TearDown restores only the other clock, so the steady one is put back here.
    TimeUtility::SetSteadyClockForTesting(nullptr);
}

// The waypoint record of a raised anchor alarm carries the distance and bearing while their
// fix is current, and unknown (NaN) once it is 5 s old: never a distance of 0, whatever the
// record held before. The alarm stays raised.
TEST_F(AlarmTest, TheAnchorRecordsDistanceIsUnknownOnceItsFixIsOld)
{
    TimeUtility::SetSteadyClockForTesting(&FakeClock);
    BuildGps();
    BoatAt(50.0, -1.0);
    Configure({{"Anchor Alarm", "90,true,false,true"}});
    BoatAt(50.0009, -1.0);  // 100 m north of the anchor
    // Two ticks, since the first publishes the distance and may not see it in the store yet.
    Tick();
    Tick();
    // Relies on the order of the enum, in which an alarm in force ranks at eAlarmActive or above.
    ASSERT_GE(State(cAnchor), eAlarmActive);
    const struct
    {
        int64_t fixAgeMs;
        bool known;
    } cases[] = {{0, true}, {4900, true}, {5000, true}, {5500, false}, {6000, false}, {30000, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fixAgeMs);
        g_now = cNoon + c.fixAgeMs;
        Tick();
        // Starting from both 0 and 42 shows that the record is really written, whatever it held,
        // and does not just keep a fitting value.
        for (const double before : {0.0, 42.0})
        {
            GPSWaypointDataInfo record;
            record.m_distanceGC = before;
            ASSERT_TRUE(m_alarm->GetGPSWaypointData(record));
            if (c.known)
            {
                EXPECT_NEAR(record.m_distanceGC, 100.106, 0.01);
                EXPECT_NEAR(record.m_bearingGCTrue.Degrees(), 180.0, 1e-6);
            }
            else
            {
                EXPECT_TRUE(std::isnan(record.m_distanceGC)) << record.m_distanceGC;
                EXPECT_TRUE(std::isnan(record.m_bearingGCTrue.Degrees()));
            }
            EXPECT_TRUE(std::isnan(record.m_distanceRL));
            EXPECT_TRUE(std::isnan(record.m_xte));
        }
    }
    EXPECT_GE(State(cAnchor), eAlarmActive);
    TimeUtility::SetSteadyClockForTesting(nullptr);
}

TEST_F(AlarmTest, APositionAtZeroZeroIsNoAnchor)
{
    BuildGps();
    // Close to zero on both axes but not equal to it, so the rule covers a small area around that
    // point.
    BoatAt(0.005, 0.005);
    Mark();
    Configure({{"Anchor Alarm", "90,true,false"}});
    auto [latitude, longitude] = Anchor();
    EXPECT_TRUE(std::isnan(latitude));
    // No anchor is saved. The latitude is published as 0 and then as NaN, so the last word on the
    // bus is that there is none.
    EXPECT_EQ(m_database.Count("Alarms", "AlarmAnchorPos"), 0);
    const std::vector<double> published = Published(eFieldAnchorWatchLatitude);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0], 0.0);
    EXPECT_TRUE(std::isnan(published[1]));
    Tick();
    EXPECT_TRUE(Published(eFieldAnchorWatchDistance).empty());
    // Having no anchor leaves the alarm idle here, unlike a missing GNSS position, which raises
    // it.
    EXPECT_EQ(State(cAnchor), eAlarmIdle);
}

TEST_F(AlarmTest, DroppingTheAnchorWithoutAPositionRaisesTheAnchorAlarm)
{
    EventLogWatch log;
    BuildGps();
    Configure({{"Anchor Alarm", "90,true,false"}});
    EXPECT_TRUE(log.Contains("Could not set Anchor Alarm position. No GNSS position found."));
    // Raised by the load itself, without a tick, so a watch that cannot start is noticed at once.
    EXPECT_EQ(State(cAnchor), eAlarmRaised);
    // The two spaces come from the number format, which pads to four characters: "2.90" fills them
    // and "nan" gets a leading blank.
    EXPECT_EQ(m_alarm->GetHistory()[0].text, "Anchor Alarm alarm at  nan metres");
}

TEST_F(AlarmTest, ARestartKeepsTheStoredAnchorAndASwitchOnDropsAfresh)
{
    BuildGps();
    // The boat is deliberately away from the stored anchor, so the checks can tell which of the
    // two positions was used.
    BoatAt(50.01, -1.01);
    m_config.InsertValue("Alarms", "AlarmAnchorPos", "50.000000;-1.000000");
    Configure({{"Anchor Alarm", "90,true,false"}});
    auto [latitude, longitude] = Anchor();
    EXPECT_DOUBLE_EQ(latitude, 50.0);
    EXPECT_DOUBLE_EQ(longitude, -1.0);
    // A stored anchor is taken over without being written back.
    EXPECT_EQ(m_database.Count("Alarms", "AlarmAnchorPos"), 0);

    // A stored position written later moves the anchor on the reload.
    m_config.InsertValue("Alarms", "AlarmAnchorPos", "50.5;-1.5");
    // This notice makes the alarm object reload its settings, with no direct call to LoadConfig.
    m_bus.Bus()->PublishData(DataItem(0x9700, eConfigAlarms, nullptr));
    m_bus.Wait();
    std::tie(latitude, longitude) = Anchor();
    EXPECT_DOUBLE_EQ(latitude, 50.5);

    // Switched off and on again: dropped at the boat.
    m_config.InsertValue("Alarms", "Anchor Alarm", "90,false,false");
    m_alarm->LoadConfig();
    m_config.InsertValue("Alarms", "Anchor Alarm", "90,true,false");
    m_alarm->LoadConfig();
    std::tie(latitude, longitude) = Anchor();
    EXPECT_DOUBLE_EQ(latitude, 50.01);
    EXPECT_DOUBLE_EQ(longitude, -1.01);

    // The anchor-watch notice drops it again where the boat is now.
    BoatAt(50.02, -1.02);
    // Unlike the notice for the alarm settings, this one ignores the stored position, and the
    // alarm need not be switched off first.
    m_bus.Bus()->PublishData(DataItem(0x9700, eConfigAnchorWatch, nullptr));
    m_bus.Wait();
    std::tie(latitude, longitude) = Anchor();
    EXPECT_DOUBLE_EQ(latitude, 50.02);
}

TEST_F(AlarmTest, WithNothingStoredTheFirstLoadDropsTheAnchorAtTheBoat)
{
    BuildGps();
    BoatAt(50.01, -1.01);
    // Text that is no position counts as nothing stored, so the anchor is dropped at the boat and
    // saved with six decimals.
    m_config.InsertValue("Alarms", "AlarmAnchorPos", "garbage");
    Configure({{"Anchor Alarm", "90,true,false"}});
    auto [latitude, longitude] = Anchor();
    EXPECT_DOUBLE_EQ(latitude, 50.01);
    EXPECT_EQ(m_database.Value("Alarms", "AlarmAnchorPos"), "50.010000;-1.010000");
}

TEST_F(AlarmTest, TheFirstLoadComesLaterAndTheDestructorDoesNotWaitForIt)
{
    m_config.InsertValue("Alarms", "Shallow Water", "3.0,true,false");
    // The real steady clock is used, as the fake one stands still and could not show a wait.
    const auto start = std::chrono::steady_clock::now();
    Build();
    EXPECT_FALSE(m_alarm->GetRow(cShallow).enabled);
    EXPECT_TRUE(Alarm::GetInstance().Is(m_alarm.get()));
    m_alarm.reset();
    // Destroying the object before its first load is due must cancel that load. If the destructor
    // waited for it, the elapsed time would reach the delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(Alarm::cFirstLoadDelayMs));
    EXPECT_TRUE(Alarm::GetInstance().Is(nullptr));
    // With no alarm object, Use reports false and does not run the function, so callers need no
    // check of their own.
    EXPECT_FALSE(Alarm::GetInstance().Use([](Alarm&) {}));

    Build();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls until the delayed load has enabled the row. The 30 seconds only bound a failure;
    // normally the loop ends much sooner.
    while (!m_alarm->GetRow(cShallow).enabled && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(m_alarm->GetRow(cShallow).enabled);
}

TEST_F(AlarmTest, CallsFromManyThreadsAtOnceKeepTheTableWhole)
{
    BuildGps();
    BoatAt(50.0, -1.0);
    Configure({{"Shallow Water", "3.0,true,true"}, {"Anchor Alarm", "10,true,true"}});
    constexpr int cRounds = 500;
    std::vector<std::thread> threads;
    // Ticks, reports with waypoint records, and switching with acknowledgement each run on a
    // thread of their own, while the main thread reloads the settings and publishes depths.
    // Together they touch the rows, the history and the anchor from all sides.
    threads.emplace_back([&] {
        for (int i = 0; i < cRounds; ++i)
            m_alarm->ProcessAlarms();
    });
    threads.emplace_back([&] {
        for (int i = 0; i < cRounds; ++i)
        {
            Channels channels;
            bool reset = false;
            m_alarm->GetFastnetAlarmChannels(channels, reset);
            GPSWaypointDataInfo record;
            m_alarm->GetGPSWaypointData(record);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < cRounds; ++i)
        {
            // Goes through GetInstance, the route for callers that do not own the alarm object.
            Alarm::GetInstance().Use([](Alarm& alarm) { alarm.SetFastnetAlarmChannel("Shallow Water", true); });
            Alarm::GetInstance().Use([](Alarm& alarm) { alarm.ResetAlarmCodes(true); });
        }
    });
    for (int i = 0; i < cRounds / 5; ++i)
    {
        m_alarm->LoadConfig();
        DataItem item(eSenderNMEA0183, static_cast<eSenderInstance>(1), nullptr, 'A');
        // Alternates between 4.0 and 2.0, on either side of the 3.0 threshold, so the depth alarm
        // keeps being raised and released.
        item.AddFloatDataElement(eFieldDepthWithDatumM, i % 2 ? 2.0 : 4.0, true);
        m_bus.Bus()->PublishData(std::move(item));
    }
    // The threads use m_alarm and the bus by reference, so they have to finish before the checks
    // and before TearDown destroys the alarm.
    for (std::thread& thread : threads)
        thread.join();
    m_bus.Wait();
    // The interleaving differs from run to run, so no exact state can be expected. What must hold
    // is that each state is within the enum's range and the history within its length.
    for (int row = 0; row < Alarm::cAlarmCount; ++row)
        EXPECT_LE(State(row), eAlarmLatched);
    EXPECT_LE(m_alarm->GetHistory().size(), Alarm::cHistoryLength);
}
} // namespace
