#include "sensors/ManOverboard.h"

#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/FieldIds.h"
#include "core/SenderIds.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "distribution/ExpeditionSender.h"
#include "distribution/MOBWaypointDataInfo.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "navigation/GPSData.h"
#include "navigation/MagneticVariation.h"
#include "sensors/Alarm.h"
#include "store/DataArray.h"
#include "store/DataStoreImplementation.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/ItemFields.h"
#include "support/RecordingDatabase.h"

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// 2024-03-10 12:00:00 UTC.
constexpr int64_t cNoon = 1710072000000;
std::atomic<int64_t> g_now{cNoon};
int64_t FakeClock()
{
    return g_now.load();
}
// The steps the system clock was set by: the steady clock runs as the system clock does
// apart from them. g_steadyLag: the milliseconds that pass between a reading of the system
// clock and the reading of the steady clock after it.
std::atomic<int64_t> g_clockSet{0};
std::atomic<int64_t> g_steadyLag{0};
int64_t FakeSteadyClock()
{
    return g_now.load() - g_clockSet.load() + g_steadyLag.load();
}
constexpr eSenderInstance cGpsInstance = static_cast<eSenderInstance>(3);

using Calls = std::vector<std::string>;

// The service with its sinks replaced by a list of what it handed them.
class RecordingManOverboard : public ManOverboard
{
public:
    using ManOverboard::ManOverboard;
    Calls TakeCalls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Calls calls;
        calls.swap(m_calls);
        return calls;
    }

protected:
    void SendToExpedition(bool on) override { Record(std::string("Expedition ") + (on ? "on" : "off")); }
    void SendToNmea2000(bool on) override { Record(std::string("NMEA2000 ") + (on ? "on" : "off")); }
    void SendToFastnet(bool on) override { Record(std::string("Fastnet ") + (on ? "on" : "off")); }

private:
    void Record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    std::mutex m_mutex;
    Calls m_calls;
};

class ManOverboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_now = cNoon;
        g_clockSet = 0;
        g_steadyLag = 0;
        TimeUtility::SetClockForTesting(&FakeClock);
        TimeUtility::SetSteadyClockForTesting(&FakeSteadyClock);
        GPSData::ResetDefaultsForTesting();
        MagneticVariation::ResetForTesting();
        Alarm::m_mobActive = false;
        Alarm::m_mobChanged = false;
        Alarm::m_mobTimeOut = 0;
        m_config.InsertValue("GPS", "Default", "gpssource0");
        m_config.InsertValue("GPSSource0", "Source", "NMEA0183");
        m_config.InsertValue("GPSSource0", "Instance", "3");
        m_gps = std::make_unique<GPSData>(m_config, &m_database, m_store, m_bus.Bus());
        m_history = std::make_unique<DataArray>(nullptr, m_config, m_store, m_bus.Bus());
    }
    void TearDown() override
    {
        m_mob.reset();
        m_history.reset();
        m_gps.reset();
        GPSData::ResetDefaultsForTesting();
        MagneticVariation::ResetForTesting();
        TimeUtility::SetClockForTesting(nullptr);
        TimeUtility::SetSteadyClockForTesting(nullptr);
    }

    RecordingManOverboard& Build()
    {
        m_mob.reset();
        m_mob = std::make_unique<RecordingManOverboard>(m_config, m_history.get(), &m_database, m_expedition,
                                                        m_bus.Bus(), nullptr);
        return *m_mob;
    }
    // The MOB's rows queued since the first `from` updates (the fix queues rows of its own).
    std::vector<RecordingDatabase::Update> MOBRows(size_t from)
    {
        const std::vector<RecordingDatabase::Update> updates = m_database.Updates();
        std::vector<RecordingDatabase::Update> rows;
        for (size_t i = from; i < updates.size(); ++i)
            if (updates[i].section == "MOB" || updates[i].section == "MOB History")
                rows.push_back(updates[i]);
        return rows;
    }
    void BoatAt(double latitude, double longitude)
    {
        GPSData::StoreGPSPosition(latitude, longitude, eSenderNMEA0183, cGpsInstance, 100);
        m_bus.Wait();
    }
    // The GNSS track: course over ground true and magnetic, speed over ground in knots.
    void Track(double courseTrue, double speed)
    {
        GPSData::StoreGPSData(Angle(courseTrue), Angle(courseTrue + 2.0), speed, eSenderNMEA0183, cGpsInstance);
        m_bus.Wait();
    }
    void Course(double degrees)
    {
        DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
        item.AddAngleDataElement(eFieldCourseDegT, Angle(degrees), true);
        m_bus.Bus()->PublishData(std::move(item));
        m_bus.Wait();
    }
    // At noon at 50 N 1 W, heading east, after two 10 m steps through the water, the second
    // one now.
    void TriggerAfterTwoSteps()
    {
        Course(90.0);
        m_history->AddPulseDataRecord(static_cast<long>(cNoon - 1000), 10.0);
        m_history->AddPulseDataRecord(static_cast<long>(cNoon), 10.0);
        BoatAt(50.0, -1.0);
        Build().TriggerMOB(eMOBSourceWebServer);
    }
    // Noon and 400 ms, the clock never set, the boat at 50 N 1 W, no MOB stored: the service
    // built afresh, its lines not held back by earlier ones.
    void StartWithNoMOBStored()
    {
        EventLogger::ClearRateLimited();
        g_now = cNoon + 400;
        g_clockSet = 0;
        m_config.InsertValue("MOB", "Enabled", "false");
        BoatAt(50.0, -1.0);
        Build();
    }
    void Notice(eConfigId id)
    {
        m_bus.Bus()->PublishData(DataItem(static_cast<unsigned short>(eSenderConfig << 8), id, nullptr));
        m_bus.Wait();
    }
    // The items this service published since the mark.
    std::vector<DataItem> Published()
    {
        std::vector<DataItem> items = m_bus.Wait();
        return std::vector<DataItem>(items.begin() + static_cast<long>(m_mark), items.end());
    }
    void Mark() { m_mark = m_bus.Wait().size(); }

    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    DataStoreImplementation m_store{m_config, &m_database, m_bus.Bus()};
    ExpeditionLoggerImplementation m_expeditionLogger{*m_bus.Bus()};
    ExpeditionSender m_expedition{nullptr, m_config, &m_database, m_expeditionLogger};
    std::unique_ptr<GPSData> m_gps;
    std::unique_ptr<DataArray> m_history;
    std::unique_ptr<RecordingManOverboard> m_mob;
    size_t m_mark = 0;
};

TEST_F(ManOverboardTest, ATriggerWithAFixIsRecordedPersistedAndToldToTheOthers)
{
    m_config.InsertValue("MOB", "Closure", "on");
    m_config.InsertValue("MOB", "Timer", "30");
    m_config.InsertValue("MOB", "LastMOBId", "6");
    BoatAt(50.0, -1.0);
    Build();
    EventLogWatch log;
    m_mob->TriggerMOB(eMOBSourceWebServer);

    EXPECT_TRUE(m_mob->IsActive());
    EXPECT_FALSE(m_mob->IsRestored());
    EXPECT_EQ(m_mob->GetMOBId(), 7u);
    EXPECT_TRUE(Alarm::m_mobActive);
    EXPECT_TRUE(Alarm::m_mobChanged);
    EXPECT_EQ(Alarm::m_mobTimeOut, 30);
    EXPECT_EQ(log.Count("MOB Triggered by Webserver"), 1);
    EXPECT_EQ(m_mob->TakeCalls(), (Calls{"Expedition on", "NMEA2000 on"}));  // not Fastnet
    EXPECT_EQ(m_database.Value("MOB", "Latitude"), "50.000000");
    EXPECT_EQ(m_database.Value("MOB", "Longitude"), "-1.000000");
    EXPECT_EQ(m_database.Value("MOB", "Time"), std::to_string(cNoon / 1000));
    EXPECT_EQ(m_database.Value("MOB", "Enabled"), "true");
    EXPECT_EQ(m_database.Value("MOB", "LastMOBId"), "7");
    EXPECT_EQ(m_database.Value("MOB History", "MOBSource"), "Webserver");
    EXPECT_EQ(m_database.Value("MOB History", "Timestamp"), "1710072000.000000");
    ASSERT_EQ(m_mob->GetHistory().size(), 1u);
    EXPECT_EQ(m_mob->GetHistory()[0].latitude, "50.000000");

    // A second trigger changes nothing and tells no one.
    const size_t updates = m_database.Updates().size();
    g_now += 5000;
    BoatAt(50.1, -1.1);
    m_mob->TriggerMOB(eMOBSourceCANbus);
    EXPECT_EQ(m_mob->GetMOBId(), 7u);
    EXPECT_TRUE(m_mob->TakeCalls().empty());
    EXPECT_EQ(m_database.Updates().size(), updates);
    EXPECT_EQ(m_mob->GetHistory().size(), 1u);
}

TEST_F(ManOverboardTest, ATriggerIsNotSentBackWhereItCameFrom)
{
    BoatAt(50.0, -1.0);
    const struct
    {
        eMOBSource source;
        Calls calls;
    } cases[] = {
        {eMOBSourceExpedition, {"NMEA2000 on"}},
        {eMOBSourceCANbus, {"Expedition on"}},
        {eMOBSourceDisplay, {"Expedition on", "NMEA2000 on"}},
        {eMOBSourceNMEA0183, {"Expedition on", "NMEA2000 on"}},
    };
    Build();
    for (const auto& c : cases)
    {
        m_mob->TriggerMOB(c.source);
        EXPECT_EQ(m_mob->TakeCalls(), c.calls) << MOBSourceStr(c.source);
        m_mob->CancelMOB();
        m_mob->TakeCalls();
    }
}

TEST_F(ManOverboardTest, CancelEndsTheMOBAndTellsEveryInterfaceEvenWhenNoneIsActive)
{
    Build().CancelMOB();
    EXPECT_EQ(m_mob->TakeCalls(), (Calls{"Expedition off", "Fastnet off", "NMEA2000 off"}));
    EXPECT_EQ(m_database.Value("MOB", "Enabled"), "false");

    BoatAt(50.0, -1.0);
    m_mob->TriggerMOB(eMOBSourceWebServer);
    m_mob->ResetMOB();  // the closure only
    EXPECT_FALSE(Alarm::m_mobActive);
    EXPECT_TRUE(m_mob->IsActive());
    m_mob->TakeCalls();
    Alarm::m_mobActive = true;
    m_mob->CancelMOB();
    EXPECT_FALSE(m_mob->IsActive());
    EXPECT_FALSE(Alarm::m_mobActive);
    EXPECT_EQ(m_database.Value("MOB", "Enabled"), "false");
    EXPECT_EQ(m_mob->TakeCalls(), (Calls{"Expedition off", "Fastnet off", "NMEA2000 off"}));
    // The event stays in the history and the next trigger starts a new one.
    m_mob->TriggerMOB(eMOBSourceWebServer);
    EXPECT_EQ(m_mob->GetMOBId(), 2u);
    EXPECT_EQ(m_mob->GetHistory().size(), 2u);
}

TEST_F(ManOverboardTest, GnssRangeAndBearingFromTheBoatToTheMOB)
{
    m_config.InsertValue("MOB", "Position", "gps");
    BoatAt(50.0, -1.0);
    Build().TriggerMOB(eMOBSourceWebServer);
    g_now += 90000;
    BoatAt(50.01, -1.01);
    Mark();
    MOBWaypointDataInfo record;
    ASSERT_TRUE(m_mob->GetMOBPosition(record));
    EXPECT_EQ(record.positionKind, 2);
    EXPECT_NEAR(record.range, 1323.30, 0.005);
    EXPECT_NEAR(record.bearingTrue.Degrees(), 147.19, 0.005);
    EXPECT_EQ(record.timeInWater, 90);
    EXPECT_EQ(record.triggerTime, cNoon / 1000);
    EXPECT_EQ(record.mobId, 1);
    EXPECT_EQ(record.mobLatitude, 50.0);
    EXPECT_EQ(record.mobLongitude, -1.0);

    const std::vector<DataItem> items = Published();
    ASSERT_EQ(ValuesOf(items, eFieldGNSSRangeToMOBMFromShip).size(), 1u);
    EXPECT_NEAR(ValuesOf(items, eFieldGNSSRangeToMOBMFromShip)[0], 1323.30, 0.005);
    EXPECT_NEAR(ValuesOf(items, eFieldGNSSBearingToMOBFromShipT)[0], 147.19, 0.005);
    EXPECT_EQ(ValuesOf(items, eFieldMOBTimeInWaterS), std::vector<double>{90.0});
    EXPECT_EQ(ValuesOf(items, eFieldMOBStartLatitude), std::vector<double>{50.0});
    // Too little history for dead reckoning: no DR fields at all.
    EXPECT_FALSE(HasField(items, eFieldDRRangeToMOBMFromShip));
    EXPECT_FALSE(HasField(items, eFieldDRBearingToMOBFromShipT));
}

TEST_F(ManOverboardTest, AFailedDeadReckoningLeavesTheGnssRangeEvenWhenDeadReckoningIsPreferred)
{
    BoatAt(50.0, -1.0);  // "Position" not "GPS": dead reckoning preferred
    Build().TriggerMOB(eMOBSourceWebServer);
    BoatAt(50.01, -1.01);
    Mark();
    MOBWaypointDataInfo record;
    ASSERT_TRUE(m_mob->GetMOBPosition(record));
    EXPECT_EQ(record.positionKind, 2);
    EXPECT_NEAR(record.range, 1323.30, 0.005);
    EXPECT_NEAR(record.bearingTrue.Degrees(), 147.19, 0.005);
    EXPECT_FALSE(HasField(Published(), eFieldDRRangeToMOBMFromShip));
}

TEST_F(ManOverboardTest, DeadReckoningThroughTheWaterIsPreferredUnlessGnssIsConfigured)
{
    // Two steps before the trigger, then 50 m due east through the water.
    TriggerAfterTwoSteps();
    for (int i = 1; i <= 5; ++i)
    {
        g_now = cNoon + 1000 * i;
        m_history->AddPulseDataRecord(static_cast<long>(g_now.load()), 10.0);
    }
    BoatAt(50.01, -1.01);
    Mark();
    MOBWaypointDataInfo record;
    ASSERT_TRUE(m_mob->GetMOBPosition(record));
    EXPECT_EQ(record.positionKind, 1);
    // Laid off from the newest fix, 0.01 degree north of where the steps were turned into
    // degrees: a centimetre short.
    EXPECT_NEAR(record.range, 50.0, 0.02);
    EXPECT_NEAR(record.bearingTrue.Degrees(), 270.0, 0.01);  // back west to the person
    const std::vector<DataItem> items = Published();
    EXPECT_TRUE(HasField(items, eFieldDRRangeToMOBMFromShip));
    EXPECT_TRUE(HasField(items, eFieldGNSSRangeToMOBMFromShip));

    m_config.InsertValue("MOB", "Position", "GPS");
    Notice(eConfigMOB);
    ASSERT_TRUE(m_mob->GetMOBPosition(record));
    EXPECT_EQ(record.positionKind, 2);
    EXPECT_NEAR(record.range, 1323.30, 0.005);
}

// The clock set after the trigger: the dead reckoning still runs from the trigger, as the
// steady clock places it on the clock as set now (as the position history is placed).
TEST_F(ManOverboardTest, DeadReckoningRunsFromTheTriggerAcrossAStepOfTheClock)
{
    struct Case
    {
        const char* what;
        int64_t stepMs;
    };
    const Case cases[] = {{"none", 0}, {"10 min back", -600000}, {"10 min forward", 600000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        g_now = cNoon;
        g_clockSet = 0;
        m_history->EmptyRecordData();
        TriggerAfterTwoSteps();
        // 50 m due east through the water, the clock set after the second 10 m.
        for (int i = 1; i <= 5; ++i)
        {
            g_now += 1000;
            if (i == 3)
            {
                g_now += c.stepMs;
                g_clockSet += c.stepMs;
                Course(90.0);
            }
            m_history->AddPulseDataRecord(static_cast<long>(g_now.load()), 10.0);
        }
        BoatAt(50.01, -1.01);
        MOBWaypointDataInfo record;
        ASSERT_TRUE(m_mob->GetMOBPosition(record));
        EXPECT_EQ(record.positionKind, 1);
        EXPECT_NEAR(record.range, 50.0, 0.02);  // laid off from the fix 0.01 degree north
        EXPECT_NEAR(record.bearingTrue.Degrees(), 270.0, 0.01);
        m_mob->CancelMOB();
    }
}

// The boat sails east at 5 m/s through the water, its speed integrated every 200 ms, a fix
// and the course every second; then the boat speed or the course falls silent for 20 s (its
// value unknown from its 5-s age on) while GNSS goes on. The dead-reckoned range is unknown
// within a second or so of the course's age, and once the boat speed has been unknown for the
// step gap (until then it stands at the last log step): the GNSS range goes out, and the DR
// range reads not available (published unknown); when the input is back, the dead reckoning
// goes on, the outage's run included.
TEST_F(ManOverboardTest, TheDeadReckonedRangeIsUnknownWhileItsSpeedOrCourseIs)
{
    struct Case
    {
        const char* what;
        bool speed, course;  // silenced
    };
    const Case cases[] = {{"the boat speed", true, false}, {"the course", false, true}, {"both", true, true}};
    constexpr double cMetresPerSecond = 5.0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_mob.reset();
        m_history = std::make_unique<DataArray>(nullptr, m_config, m_store, m_bus.Bus());
        m_history->StopThread();
        g_now = cNoon;
        const auto speed = [this](bool known) {
            DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
            if (known)
                item.AddFloatDataElement(eFieldBoatSpeedMS_1201, cMetresPerSecond, true);
            else
                item.AddUnknownDataElement(eFieldBoatSpeedMS_1201);
            m_bus.Bus()->PublishData(std::move(item));
            m_bus.Wait();
        };
        speed(true);
        Course(90.0);
        for (int i = 0; i < 6; ++i)
            m_history->AddPulseDataRecord(static_cast<long>(cNoon - 1000), 0.0);
        m_history->IntegrateBoatSpeed(g_now.load(), TimeUtility::SteadyMilliseconds());
        BoatAt(50.0, -1.0);
        Build().TriggerMOB(eMOBSourceWebServer);
        const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
        for (int64_t ms = 200; ms <= 45000; ms += 200)
        {
            g_now = cNoon + ms;
            if (c.speed && (ms == 15000 || ms == 30000))
                speed(ms == 30000);
            const bool second = ms % 1000 == 0;
            if (second && !(c.course && ms > 10000 && ms < 30000))
                Course(90.0);
            m_history->IntegrateBoatSpeed(g_now.load(), TimeUtility::SteadyMilliseconds());
            if (!second)
                continue;
            const double run = cMetresPerSecond * static_cast<double>(ms) / 1000.0;
            double latitude = 0, longitude = 0;
            wgs84.Direct(50.0, -1.0, 90.0, run, latitude, longitude);
            BoatAt(latitude, longitude);
            Mark();
            MOBWaypointDataInfo record;
            ASSERT_TRUE(m_mob->GetMOBPosition(record));
            const int64_t unknownFrom = c.course ? 16500 : 16500 + DataArray::cStepGapMs;
            if (ms >= 15000 && ms < unknownFrom && record.positionKind == 1)
            {
                // The boat speed held: the dead reckoning stands at the last log step.
                EXPECT_LE(record.range, run + 1.5) << ms;
                EXPECT_GE(record.range, run - 1.5 - cMetresPerSecond * static_cast<double>(ms - 15000) / 1000.0)
                    << ms;
            }
            else
            {
                EXPECT_NEAR(record.range, run, 1.5) << ms;
            }
            const std::vector<DataItem> items = Published();
            double drRange = NAN;
            const bool drKnown = m_store.RetrieveFloatData(eFieldDRRangeToMOBMFromShip, 0, drRange, 5000);
            if (ms >= unknownFrom && ms < 30000)
            {
                EXPECT_EQ(record.positionKind, 2) << ms;
                EXPECT_FALSE(drKnown) << drRange << " m at " << ms;
            }
            else if (ms < 15000 || ms >= 31000)
            {
                EXPECT_EQ(record.positionKind, 1) << ms;
                EXPECT_TRUE(drKnown) << ms;
                EXPECT_NEAR(drRange, run, 1.5) << ms;
            }
        }
    }
}

// The GNSS range and bearings to the MOB are as old as the fix they came from: they read not
// available once the fix is 5 s old, as the boat's position does, not 5 s after the last
// reading that found the fix still current. The record handed to the outputs then has no
// range (unknown, never 0; no dead reckoning either) but the MOB's position and time.
TEST_F(ManOverboardTest, TheGnssRangeAgesWithItsFix)
{
    m_config.InsertValue("MOB", "Position", "GPS");
    BoatAt(50.0, -1.0);
    Build().TriggerMOB(eMOBSourceWebServer);
    g_now += 1000;
    BoatAt(50.001, -1.0);
    for (int64_t ms = 500; ms <= 9000; ms += 500)
    {
        g_now = cNoon + 1000 + ms;
        MOBWaypointDataInfo record;
        EXPECT_EQ(m_mob->GetMOBPosition(record), ms <= 5000) << ms;
        EXPECT_EQ(std::isnan(record.range), ms > 5000) << ms << " " << record.range;
        EXPECT_EQ(record.positionKind, ms <= 5000 ? 2 : 0) << ms;
        EXPECT_EQ(record.mobLatitude, 50.0) << ms;
        EXPECT_EQ(record.timeInWater, (1000 + ms) / 1000) << ms;
        m_bus.Wait();
        double range = NAN, bearing = NAN, latitude = NAN;
        const bool rangeKnown = m_store.RetrieveFloatData(eFieldGNSSRangeToMOBMFromShip, 0, range, 5000);
        const bool bearingKnown = m_store.RetrieveFloatData(eFieldGNSSBearingToMOBFromShipT, 0, bearing, 5000);
        const bool positionKnown = m_store.RetrieveFloatData(eFieldGNSSLatitude, 0, latitude, 5000);
        EXPECT_EQ(rangeKnown, ms <= 5000) << ms;
        EXPECT_EQ(bearingKnown, ms <= 5000) << ms;
        EXPECT_EQ(rangeKnown, positionKnown) << ms;
        if (rangeKnown)
        {
            EXPECT_NEAR(range, 111.2, 0.1);
        }
    }
}

// The clock set while a MOB is active (from GNSS time, by hand): the time in the water goes
// on by the time that passed, and the trigger time every output shows is placed on the clock
// as set now, so that the two agree. A MOB restored at a restart was raised in another run,
// which only the clock can measure: it counts by the clock as set from its stored time, and
// shows that time, so that it is right as soon as the clock is.
TEST_F(ManOverboardTest, TheTimeInTheWaterCountsTheTimeThatPassedAcrossAStepOfTheClock)
{
    constexpr int64_t cNoonSeconds = cNoon / 1000;
    struct Case
    {
        const char* what;
        const char* stored;  // the stored trigger time of a restore; nullptr: a trigger
        int64_t stepMs;
        int64_t timeInWater;  // 70.4 s after the trigger or the restore at 12:00:00.4
        int64_t triggerTime;
    };
    const Case cases[] = {
        {"none", nullptr, 0, 70, cNoonSeconds},
        {"10 min back", nullptr, -600000, 70, cNoonSeconds - 600},
        {"1 h forward", nullptr, 3600000, 70, cNoonSeconds + 3600},
        {"0.6 s back", nullptr, -600, 70, cNoonSeconds - 1},
        {"restored, none", "1710071940", 0, 130, cNoonSeconds - 60},
        {"restored, 10 min back", "1710071940", -600000, -470, cNoonSeconds - 60},
        {"restored, 1 h forward", "1710071940", 3600000, 3730, cNoonSeconds - 60},
        // A processor without a real-time clock started after a power loss with its clock
        // 1 h slow, then set right from GNSS time: 2 min 10 s in the water from then on.
        {"restored with the clock 1 h slow, then set right", "1710075540", 3600000, 130, cNoonSeconds + 3540},
        // The clock at the restart 10 min behind the clock of the trigger: not yet in the
        // water by the clock, as before.
        {"restored ahead of the clock", "1710072600", 0, -530, cNoonSeconds + 600},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        g_now = cNoon + 400;
        g_clockSet = 0;
        m_config.InsertValue("MOB", "Enabled", c.stored != nullptr ? "true" : "false");
        m_config.InsertValue("MOB", "Latitude", "50.000000");
        m_config.InsertValue("MOB", "Longitude", "-1.000000");
        m_config.InsertValue("MOB", "Time", c.stored != nullptr ? c.stored : "");
        BoatAt(50.0, -1.0);
        Build();
        if (c.stored == nullptr)
            m_mob->TriggerMOB(eMOBSourceWebServer);
        ASSERT_TRUE(m_mob->IsActive());
        EXPECT_EQ(m_mob->IsRestored(), c.stored != nullptr);
        const size_t updates = m_database.Updates().size();
        g_now += 30000;
        MOBWaypointDataInfo record;
        m_mob->GetMOBPosition(record);  // read before the step too
        g_now += c.stepMs;
        g_clockSet += c.stepMs;
        g_now += 40000;
        BoatAt(50.01, -1.01);
        Mark();
        ASSERT_TRUE(m_mob->GetMOBPosition(record));
        EXPECT_EQ(record.timeInWater, c.timeInWater);
        EXPECT_EQ(record.triggerTime, c.triggerTime);
        EXPECT_EQ(record.triggerTime + record.timeInWater, TimeUtility::CurrentTimestampSeconds());
        EXPECT_EQ(ValuesOf(Published(), eFieldMOBTimeInWaterS),
                  std::vector<double>{static_cast<double>(c.timeInWater)});
        // A restored MOB's stored time stays as stored (a MOB raised in this run has its
        // stored time moved with the clock: see the test below).
        if (c.stored != nullptr)
        {
            EXPECT_EQ(m_database.Updates().size(), updates);
        }
        m_mob->CancelMOB();
    }
}

// The clock set while a MOB raised in this run is on (a clock 1 h slow set right from GNSS
// time, by the web's date, by hand): the stored trigger time is stored again where the clock
// as set places the trigger, at the next reading or at the stop, whichever comes first, so
// that the MOB restored at the next start counts its time in the water from the true trigger.
// A setting by less than the rounding to the second leaves it.
TEST_F(ManOverboardTest, TheStoredTriggerMovesWithASettingOfTheClockSoThatARestartCountsFromIt)
{
    constexpr int64_t cNoonSeconds = cNoon / 1000;
    struct Case
    {
        const char* what;
        int64_t stepMs;
        bool readBeforeStop;  // an output pass between the setting and the stop
        int64_t stored;
        int64_t timeInWater;  // after the restart, 60.4 s after the trigger at 12:00:00.4
    };
    const Case cases[] = {
        {"none", 0, true, cNoonSeconds, 60},
        {"1 h forward, read", 3600000, true, cNoonSeconds + 3600, 60},
        {"1 h forward, stopped before any reading", 3600000, false, cNoonSeconds + 3600, 60},
        {"1 h back, stopped before any reading", -3600000, false, cNoonSeconds - 3600, 60},
        {"10 min back, read", -600000, true, cNoonSeconds - 600, 60},
        {"1.4 s forward", 1400, true, cNoonSeconds + 1, 60},
        {"0.6 s back: within the rounding", -600, true, cNoonSeconds, 59},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StartWithNoMOBStored();
        EventLogWatch log;
        m_mob->TriggerMOB(eMOBSourceWebServer);
        const size_t updates = m_database.Updates().size();
        g_now += 30000 + c.stepMs;
        g_clockSet += c.stepMs;
        g_now += 10000;
        MOBWaypointDataInfo record;
        if (c.readBeforeStop)
            for (int i = 0; i < 3; ++i)
            {
                g_now += 100;
                m_mob->GetMOBPosition(record);
            }
        m_mob.reset();  // the stop: what it queued is written next
        EXPECT_EQ(m_database.Value("MOB", "Time"), std::to_string(c.stored));
        // Stored again once, only the time; the position and the MOB as on stay as stored.
        const bool moved = c.stored != cNoonSeconds;
        EXPECT_EQ(m_database.Updates().size(), updates + (moved ? 1 : 0));
        EXPECT_EQ(log.Count("MOB trigger time stored again for the clock as set"), moved ? 1 : 0);

        // The next start restores it from what was stored.
        for (const char* key : {"Enabled", "Latitude", "Longitude", "Time"})
            m_config.InsertValue("MOB", key, m_database.Value("MOB", key));
        g_now = cNoon + 400 + c.stepMs + 60000;
        Build();
        ASSERT_TRUE(m_mob->IsRestored());
        BoatAt(50.01, -1.01);
        ASSERT_TRUE(m_mob->GetMOBPosition(record));
        EXPECT_EQ(record.triggerTime, c.stored);
        EXPECT_EQ(record.timeInWater, c.timeInWater);
        // A restored MOB's stored time stays as stored, whatever the clock does since.
        const size_t restoredUpdates = m_database.Updates().size();
        g_now += 3600000;
        g_clockSet += 3600000;
        m_mob->GetMOBPosition(record);
        m_mob.reset();
        EXPECT_EQ(m_database.Updates().size(), restoredUpdates);
    }

    // A MOB without a position (no fix heard yet; the stored last known position is not
    // taken) is not stored, and is not stored on a setting either.
    g_now = cNoon + 400;
    GPSData::ResetDefaultsForTesting();
    m_config.InsertValue("Last Known Position", "Latitude", "50.000000");
    m_config.InsertValue("Last Known Position", "Longitude", "-1.000000");
    Build().TriggerMOB(eMOBSourceWebServer);
    const size_t updates = m_database.Updates().size();
    g_now += 3600000;
    g_clockSet += 3600000;
    m_mob.reset();
    EXPECT_EQ(m_database.Updates().size(), updates);
}

// The stored trigger time is only ever stored again as a time a restart reads (whole seconds
// of the years 2000 to 2099): a clock set by hand outside them (GNSS time and the web's date
// never set it there) leaves the stored time as it was, with a line, so that the restart
// restores the trigger known, and its time in the water is right once the clock is set right.
// A trigger of a clock never set (1970) is stored as the clock read it, unknown at a restart,
// until the clock is set.
TEST_F(ManOverboardTest, TheStoredTriggerIsOnlyStoredAgainAsATimeARestartReads)
{
    constexpr int64_t cNoonSeconds = cNoon / 1000;
    constexpr int64_t c2000 = 946684800;  // 2000-01-01 00:00:00
    constexpr int64_t c2100 = 4102444800; // 2100-01-01 00:00:00
    constexpr int64_t c1985 = 473385600;  // 1985-01-01 00:00:00
    constexpr int64_t cFresh = 100400;    // 1970-01-01 00:01:40.4, a board's clock never set
    // The setting of the clock that places a trigger raised at noon at the given second.
    const auto placing = [](int64_t seconds) { return (seconds - cNoonSeconds) * 1000; };
    struct Case
    {
        const char* what;
        int64_t triggerMs;
        std::vector<int64_t> settings; // each followed by an output pass when read
        bool read;
        int64_t stored;
        bool known; // at the restart
        bool refused;
    };
    const Case cases[] = {
        {"by hand to 1999-12-31 23:59:59", cNoon + 400, {placing(c2000 - 1)}, true, cNoonSeconds, true, true},
        {"the same, stopped before any reading", cNoon + 400, {placing(c2000 - 1)}, false, cNoonSeconds, true, true},
        {"to 2000-01-01 00:00:00", cNoon + 400, {placing(c2000)}, true, c2000, true, false},
        {"to 2099-12-31 23:59:59", cNoon + 400, {placing(c2100 - 1)}, true, c2100 - 1, true, false},
        {"to 2100-01-01 00:00:00", cNoon + 400, {placing(c2100)}, false, cNoonSeconds, true, true},
        {"to 1985, then set right", cNoon + 400, {placing(c1985), -placing(c1985)}, true, cNoonSeconds, true, true},
        {"to 1985, then 1 h ahead", cNoon + 400, {placing(c1985), 3600000 - placing(c1985)}, true,
         cNoonSeconds + 3600, true, true},
        {"raised on a clock never set, set from GNSS", cFresh, {(cNoonSeconds - cFresh / 1000) * 1000}, true,
         cNoonSeconds, true, false},
        {"raised on a clock never set, not set", cFresh, {}, true, cFresh / 1000, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EventLogger::ClearRateLimited();
        g_now = c.triggerMs;
        g_clockSet = 0;
        m_config.InsertValue("MOB", "Enabled", "false");
        BoatAt(50.0, -1.0);
        Build();
        m_mob->TriggerMOB(eMOBSourceWebServer);
        MOBWaypointDataInfo record;
        // The event log is a file a day of the clock as set: each watch begins on the day
        // it reads.
        bool refused = false;
        for (int64_t setting : c.settings)
        {
            g_now += 10000 + setting;
            g_clockSet += setting;
            EventLogWatch log;
            if (c.read)
                m_mob->GetMOBPosition(record);
            refused = refused || log.Contains("MOB trigger time not stored again");
        }
        EventLogWatch log;
        m_mob.reset();
        refused = refused || log.Contains("MOB trigger time not stored again");
        EXPECT_EQ(m_database.Value("MOB", "Time"), std::to_string(c.stored));
        EXPECT_EQ(refused, c.refused);

        // The next start, the clock right.
        for (const char* key : {"Enabled", "Latitude", "Longitude", "Time"})
            m_config.InsertValue("MOB", key, m_database.Value("MOB", key));
        g_now = cNoon + 400 + 60000;
        Build();
        ASSERT_TRUE(m_mob->IsRestored());
        BoatAt(50.01, -1.01);
        ASSERT_TRUE(m_mob->GetMOBPosition(record));
        EXPECT_EQ(record.triggerKnown, c.known);
        if (c.known)
        {
            EXPECT_EQ(record.triggerTime, c.stored);
        }
        if (c.stored == cNoonSeconds)
        {
            EXPECT_EQ(record.timeInWater, 60);
        }
        m_mob->CancelMOB();
        m_mob.reset();
    }
}

// A restore of the configuration: from before it writes the rows queued for the rebuild, what
// the MOB would store (the trigger time moved with a setting of the clock, a cancel, another
// trigger) is held; once the restore has rebuilt the table, nothing of it is queued over the
// restored rows, not even at the stop after a setting of the clock just before it. A restore
// that failed leaves the table as it was: what was held is queued, once a row, as it stands.
TEST_F(ManOverboardTest, NothingOfTheMOBIsStoredOverATableARestoreRebuilt)
{
    constexpr int64_t cNoonSeconds = cNoon / 1000;
    for (const bool rebuilt : {true, false})
    {
        SCOPED_TRACE(rebuilt ? "the table rebuilt" : "the restore failed");
        StartWithNoMOBStored();
        m_mob->TriggerMOB(eMOBSourceWebServer);
        const size_t before = m_database.Updates().size();

        m_mob->HoldStores();
        // The clock set 1 h forward during the restore, a reading, a cancel and a new trigger.
        g_now += 10000 + 3600000;
        g_clockSet += 3600000;
        MOBWaypointDataInfo record;
        m_mob->GetMOBPosition(record);
        m_mob->CancelMOB();
        BoatAt(50.0, -1.0);
        m_mob->TriggerMOB(eMOBSourceDisplay);
        EXPECT_EQ(MOBRows(before).size(), 0u) << "held";
        m_mob->EndHold(rebuilt);
        // The clock set again within a second before the stop, no reading between.
        g_now += 500 + 3600000;
        g_clockSet += 3600000;
        m_mob.reset();

        const std::vector<RecordingDatabase::Update> after = MOBRows(before);
        if (rebuilt)
        {
            EXPECT_TRUE(after.empty()) << after.front().section << " " << after.front().key;
            continue;
        }
        // The second MOB as stored, its time moved by the second setting at the stop.
        EXPECT_EQ(m_database.Value("MOB", "Enabled"), "true");
        EXPECT_EQ(m_database.Value("MOB", "Time"), std::to_string(cNoonSeconds + 3610 + 3600));
        EXPECT_EQ(m_database.Value("MOB", "LastMOBId"), "2");
        EXPECT_EQ(m_database.Value("MOB History", "MOBSource"), "Display,Webserver");
        size_t times = 0;
        for (const auto& update : after)
            times += update.section == "MOB" && update.key == "Time" ? 1 : 0;
        EXPECT_EQ(times, 2u) << "the held row once, then the stop's";
        EXPECT_EQ(after.size(), 10u);
        m_config.InsertValue("MOB", "Enabled", "false");
    }
}

// A stored MOB whose trigger time is no time the clock is ever set to (no whole number, empty,
// before 2000 or after 2099): restored with its trigger unknown, with a line. The outputs get
// no trigger time and no time in the water; the position and the GNSS range go out as ever.
TEST_F(ManOverboardTest, AStoredTriggerThatIsNoTimeIsRestoredUnknownWithItsPositionSent)
{
    struct Case
    {
        const char* stored;
        bool known;
    };
    const Case cases[] = {
        {"abc", false},
        {"", false},
        {"0", false},
        {"-5", false},
        {"1710071940.5", false},
        {"946684799", false},           // 1999-12-31 23:59:59
        {"4102444800", false},          // 2100-01-01
        {"99999999999999999", false},
        {"946684800", true},            // 2000-01-01
        {" 1710071940 ", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        EventLogger::ClearRateLimited();
        g_now = cNoon;
        g_clockSet = 0;
        m_config.InsertValue("MOB", "Enabled", "true");
        m_config.InsertValue("MOB", "Latitude", "50.000000");
        m_config.InsertValue("MOB", "Longitude", "-1.000000");
        m_config.InsertValue("MOB", "Time", c.stored);
        EventLogWatch log;
        Build();
        EXPECT_TRUE(m_mob->IsActive());
        EXPECT_TRUE(m_mob->IsRestored());
        EXPECT_EQ(log.Count("the MOB's trigger time is unknown"), c.known ? 0 : 1);
        g_now += 30000;
        BoatAt(50.01, -1.01);
        Mark();
        MOBWaypointDataInfo record;
        record.timeInWater = 77;
        record.triggerTime = 77;
        ASSERT_TRUE(m_mob->GetMOBPosition(record));
        EXPECT_EQ(record.triggerKnown, c.known);
        EXPECT_EQ(record.positionKind, 2);
        EXPECT_NEAR(record.range, 1323.30, 0.005);
        EXPECT_EQ(record.mobLatitude, 50.0);
        const std::vector<DataItem> items = Published();
        EXPECT_EQ(HasField(items, eFieldMOBTimeInWaterS), c.known);
        EXPECT_TRUE(HasField(items, eFieldGNSSRangeToMOBMFromShip));
        if (c.known)
        {
            EXPECT_EQ(record.triggerTime, std::stoll(c.stored));
            EXPECT_EQ(record.timeInWater, cNoon / 1000 + 30 - std::stoll(c.stored));
        }
        // Ended and raised again: the new trigger is known.
        m_mob->CancelMOB();
        m_mob->TriggerMOB(eMOBSourceWebServer);
        m_mob->GetMOBPosition(record);
        EXPECT_TRUE(record.triggerKnown);
        EXPECT_EQ(record.triggerTime, cNoon / 1000 + 30);
        m_mob->CancelMOB();
    }
}

// The trigger time sent is one reading of where the clock places the trigger: it holds still
// second after second while the time in the water counts, whatever part of a second the
// clock was set by and although the steady clock is read a moment after the system clock.
TEST_F(ManOverboardTest, TheTriggerTimeSentHoldsStillWhileTheTimeInTheWaterCounts)
{
    constexpr int64_t cNoonSeconds = cNoon / 1000;
    struct Case
    {
        const char* what;
        int64_t stepMs;
        int64_t triggerTime;
    };
    const Case cases[] = {
        {"none", 0, cNoonSeconds},
        {"0.6 s back", -600, cNoonSeconds - 1},
        {"0.3 s back", -300, cNoonSeconds},
        {"1.4 s forward", 1400, cNoonSeconds + 1},
        {"10 min back", -600000, cNoonSeconds - 600},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        g_now = cNoon + 400;
        g_clockSet = 0;
        g_steadyLag = 0;
        BoatAt(50.0, -1.0);
        Build().TriggerMOB(eMOBSourceWebServer);
        g_now += 30000 + c.stepMs;
        g_clockSet += c.stepMs;
        int64_t lastTimeInWater = 30;
        // Readings 37 ms apart over 5 s, the steady clock read now with the system clock,
        // now a millisecond after it.
        for (int i = 0; i < 135; ++i)
        {
            SCOPED_TRACE(i);
            g_now += 37;
            g_steadyLag = i % 2;
            MOBWaypointDataInfo record;
            m_mob->GetMOBPosition(record);
            EXPECT_EQ(record.triggerTime, c.triggerTime);
            EXPECT_GE(record.timeInWater, lastTimeInWater);
            EXPECT_LE(record.timeInWater, lastTimeInWater + 1);
            lastTimeInWater = record.timeInWater;
        }
        EXPECT_EQ(lastTimeInWater, 35);
        g_steadyLag = 0;
        m_mob->CancelMOB();
    }
}

// The boat's course and speed over ground go with the MOB's position and time as the
// current fix has them, and as unknown (NaN) whenever it has none: never as 0.
TEST_F(ManOverboardTest, TheBoatsCourseAndSpeedOverGroundAreUnknownWithoutACurrentTrack)
{
    struct Case
    {
        const char* what;
        bool fixAtTrigger;  // else placed from the first fix after it
        bool fixNow;
        bool trackNow;
        double cog;  // NaN: unknown
        double sog;
    };
    const Case cases[] = {
        {"a fix with its track", true, true, true, 225.0, 5.5},
        {"a fix without a track", true, true, false, NAN, NAN},
        {"GNSS silent since the trigger", true, false, false, NAN, NAN},
        {"no fix at the trigger, a fix with its track since", false, true, true, 225.0, 5.5},
        {"no fix at the trigger, GNSS silent", false, false, false, NAN, NAN},
    };
    m_config.InsertValue("Last Known Position", "Latitude", "50.000000");
    m_config.InsertValue("Last Known Position", "Longitude", "-1.000000");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GPSData::ResetDefaultsForTesting();
        g_now += 60000;  // the fixes and tracks before are out of date
        if (c.fixAtTrigger)
            BoatAt(50.0, -1.0);
        Build().TriggerMOB(eMOBSourceWebServer);
        g_now += 2000;
        if (c.fixNow)
            BoatAt(50.01, -1.01);
        if (c.trackNow)
            Track(225.0, 5.5);
        g_now += c.fixNow ? 1000 : 6000;
        MOBWaypointDataInfo record;
        record.boatCog = Angle(10.0);  // whatever the record held before
        record.boatSog = 3.0;
        m_mob->GetMOBPosition(record);
        if (std::isnan(c.cog))
        {
            EXPECT_TRUE(std::isnan(record.boatCog.Degrees())) << record.boatCog.Degrees();
            EXPECT_TRUE(std::isnan(record.boatSog)) << record.boatSog;
        }
        else
        {
            EXPECT_DOUBLE_EQ(record.boatCog.Degrees(), c.cog);
            EXPECT_DOUBLE_EQ(record.boatSog, c.sog);
        }
        // A record made afresh, as the output threads make it, starts unknown too.
        const MOBWaypointDataInfo fresh;
        EXPECT_TRUE(std::isnan(fresh.boatCog.Degrees()));
        EXPECT_TRUE(std::isnan(fresh.boatSog));
        m_mob->CancelMOB();
    }
}

TEST_F(ManOverboardTest, WithoutAnyPositionTheMOBIsUnknownNotAtZeroNorthZeroEast)
{
    Build();
    EventLogWatch log;
    m_mob->TriggerMOB(eMOBSourceDisplay);
    EXPECT_TRUE(m_mob->IsActive());
    EXPECT_EQ(log.Count("MOB Triggered by Display"), 1);
    ASSERT_EQ(m_mob->GetHistory().size(), 1u);
    EXPECT_EQ(m_mob->GetHistory()[0].latitude, "Unknown");
    EXPECT_EQ(m_database.Value("MOB History", "Longitude"), "Unknown");
    EXPECT_EQ(m_database.Value("MOB", "Enabled"), "");  // not persisted

    // No fix comes: still nothing to point at.
    g_now += 2000;
    Mark();
    MOBWaypointDataInfo record;
    record.range = 77.0;
    EXPECT_FALSE(m_mob->GetMOBPosition(record));
    EXPECT_TRUE(std::isnan(record.mobLatitude));
    EXPECT_TRUE(std::isnan(record.mobLongitude));
    EXPECT_EQ(record.range, 77.0);
    EXPECT_EQ(record.positionKind, 0);
    const std::vector<DataItem> items = Published();
    EXPECT_FALSE(HasField(items, eFieldMOBStartLatitude));
    EXPECT_FALSE(HasField(items, eFieldGNSSRangeToMOBMFromShip));
}

// Without a current fix the last known position is the newest fix heard in this run, not the
// one the configuration held at the start (written by an earlier run), and a MOB placed there
// is stored as any MOB with a position.
TEST_F(ManOverboardTest, TheLastKnownPositionIsTheNewestFixOfThisRunNotTheStoredOne)
{
    m_config.InsertValue("Last Known Position", "Latitude", "49.000000");
    m_config.InsertValue("Last Known Position", "Longitude", "-2.000000");
    BoatAt(50.0, -1.0);
    g_now += 30000;
    BoatAt(50.01, -1.01);  // the newest, a minute before the trigger
    g_now += 60000;
    Build();
    EventLogWatch log;
    m_mob->TriggerMOB(eMOBSourceWebServer);
    EXPECT_EQ(log.Count("MOB Triggered but no Satellite Position, using Last Known Position"), 1);
    // No history to reckon the minute with: the fix itself, and the log says so.
    EXPECT_EQ(log.Count("MOB position is the last fix, 60 s before the trigger, not dead-reckoned to it"), 1);
    EXPECT_EQ(m_mob->GetHistory()[0].latitude, "50.010000");
    EXPECT_EQ(m_database.Value("MOB", "Latitude"), "50.010000");
    EXPECT_EQ(m_database.Value("MOB", "Longitude"), "-1.010000");
    EXPECT_EQ(m_database.Value("MOB", "Enabled"), "true");
    BoatAt(50.0, -1.0);
    MOBWaypointDataInfo record;
    ASSERT_TRUE(m_mob->GetMOBPosition(record));
    EXPECT_EQ(record.mobLatitude, 50.01);
    EXPECT_EQ(record.mobLongitude, -1.01);
    EXPECT_EQ(record.positionKind, 2);
    EXPECT_NEAR(record.range, 1323.30, 0.5);
}

// The boat sails east from 50 N 1 W at 5 m/s, over the ground by GNSS and, with a water track,
// through the water (its boat speed integrated every 200 ms, its course heard every second).
// A MOB is where the boat was at the trigger's second: the newest fix of the run moved on to it
// by the run through the water between them, whatever the fix's age (a fix of that second as
// it is); with no fix yet, the first fix after it moved back to it; without a water track the
// fix itself, and the event log says so. The dead-reckoned range and bearing (the run through
// the water since the trigger) go out from the trigger on, also before the MOB has a position;
// until it has one nothing else of it is sent or stored; from then on its position, ranges and
// stored rows are those of any MOB, whatever fixes come after. The start-up configuration's
// last known position (49 N 2 W) is never taken.
TEST_F(ManOverboardTest, AMOBRaisedWithoutACurrentFixIsWhereTheBoatWasAtTheTrigger)
{
    struct Case
    {
        const char* what;
        int64_t fixEvery;    // ms between fixes
        int64_t fixesUntil;  // the last fix of the first run of fixes; -1: none
        int64_t fixesFrom;   // the first fix of the second
        int64_t trigger;     // ms from the start
        bool water;
        double mobRun;       // metres east of the start the MOB is placed
        int64_t placedAt;    // ms from the start the MOB has its position from
        const char* line;    // the event-log line that tells how; none: no such line
        bool historyHearsFixes = true;  // false: the history has not taken the fix when asked
        // Every input silent from this ms until the other (the boat speed and the course unknown,
        // no fix): the MOB stands at the last fix until the run to its trigger is known.
        int64_t silentFrom = -1;
        int64_t silentUntil = -1;
        const char* laterLine = nullptr;  // the line that tells of the MOB moved on then
    };
    const char* const cLastKnown = "MOB Triggered but no Satellite Position, using Last Known Position: "
                                   "the newest fix of this run, ";
    const std::string lastKnown5 = std::string(cLastKnown) + "5 s before the trigger";
    const std::string lastKnown30 = std::string(cLastKnown) + "30 s before the trigger";
    const Case cases[] = {
        {"a fix of the trigger's moment", 1000, -1, 0, 15000, true, 75.0, 15000, nullptr},
        {"a fix 0.5 s old, of the trigger's second", 1000, -1, 0, 15500, true, 75.0, 15500, nullptr},
        {"a fix 0.5 s old, of the second before", 1000, -1, 700, 15200, true, 75.0, 15200, nullptr},
        // A fix of the trigger's second is where the boat was at it, not moved to the second's
        // start, whether it came before the trigger or after it.
        {"a fix 0.2 s old, of the trigger's second, as it is", 1000, -1, 300, 15500, true, 76.5, 15500, nullptr},
        {"no fix yet, the first 0.2 s after, of the trigger's second, as it is", 1000, -1, 10300, 10100, true, 51.5,
         10300, "MOB position from the first fix, 0 s after the trigger, dead-reckoned back to it"},
        {"a fix 4.5 s old", 1000, 10000, 20000, 14500, true, 70.0, 14500, nullptr},
        {"a fix 5.5 s old", 1000, 10000, 16000, 15500, true, 75.0, 15500, lastKnown5.c_str()},
        {"a fix every 5 s, just turned 5 s old", 5000, 10000, 15300, 15050, true, 75.0, 15050,
         lastKnown5.c_str()},
        {"a fix 30 s old", 1000, 10000, 43000, 40000, true, 200.0, 40000, lastKnown30.c_str()},
        {"no fix yet, the first 1.6 s after", 1000, -1, 12000, 10400, true, 50.0, 12000,
         "MOB position from the first fix, 2 s after the trigger, dead-reckoned back to it"},
        {"a fix 2 s old, no water track", 1000, 13000, 16000, 15000, false, 65.0, 15000,
         "MOB position is the last fix, 2 s before the trigger, not dead-reckoned to it"},
        {"a fix 5.5 s old, no water track", 1000, 10000, 16000, 15500, false, 50.0, 15500,
         "MOB position is the last fix, 5 s before the trigger, not dead-reckoned to it"},
        {"no fix yet, no water track", 1000, -1, 12000, 10400, false, 60.0, 12000,
         "MOB position from the first fix, 2 s after the trigger, not dead-reckoned back to it"},
        // The run before the first fix counts at the boat's latitude, not at the position the
        // configuration held at the start (a degree of latitude south), also while the history
        // has not taken that fix yet.
        {"no fix yet, the first 30 s after", 1000, -1, 40000, 10400, true, 50.0, 40000,
         "MOB position from the first fix, 30 s after the trigger, dead-reckoned back to it"},
        {"no fix yet, the first 30 s after, not yet in the history", 1000, -1, 40000, 10400, true, 50.0, 40000,
         "MOB position from the first fix, 30 s after the trigger, dead-reckoned back to it", false},
        // The run of a silence of every input is known once they are back (its catch-up step):
        // the MOB at the last fix meanwhile is moved on to its trigger then.
        {"a fix 17 s old in a silence of every input, back 3 s after the trigger", 1000, 10000, 30000, 27000, true,
         135.0, 30000, "MOB position is the last fix, 17 s before the trigger, not dead-reckoned to it", true, 10000,
         30000, "MOB position dead-reckoned to the trigger from the fix 17 s before it"},
        {"no fix yet in a silence of every input, the first fix before it is back", 1000, -1, 25000, 16000, true, 80.0,
         30000, "MOB position from the first fix, 9 s after the trigger, not dead-reckoned back to it", true, 10000,
         30000, "MOB position dead-reckoned to the trigger from the fix 9 s after it"},
    };
    constexpr double cMetresPerSecond = 5.0;
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    const auto east = [&](double run, double& latitude, double& longitude) {
        wgs84.Direct(50.0, -1.0, 90.0, run, latitude, longitude);
    };
    m_config.InsertValue("Last Known Position", "Latitude", "49.000000");
    m_config.InsertValue("Last Known Position", "Longitude", "-2.000000");
    int64_t base = cNoon;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case a minute after the last: its course and fixes long out of date.
        base += 60000;
        g_now = base;
        m_mob.reset();
        GPSData::ResetDefaultsForTesting();
        EventLogger::ClearRateLimited();
        m_history = std::make_unique<DataArray>(nullptr, m_config, m_store,
                                                c.historyHearsFixes ? m_bus.Bus() : nullptr);
        m_history->StopThread();
        DataItem speed(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
        if (c.water)
            speed.AddFloatDataElement(eFieldBoatSpeedMS_1201, cMetresPerSecond, true);
        else
            speed.AddUnknownDataElement(eFieldBoatSpeedMS_1201);
        m_bus.Bus()->PublishData(std::move(speed));
        m_bus.Wait();
        Build();
        EventLogWatch log;
        double mobLatitude = 0, mobLongitude = 0;
        east(c.mobRun, mobLatitude, mobLongitude);
        // The dead reckoning runs from the trigger's second.
        const double triggerRun = cMetresPerSecond * static_cast<double>(c.trigger / 1000);
        for (int64_t ms = 0; ms <= std::max(c.trigger, c.fixesFrom) + 10000; ms += 50)
        {
            g_now = base + ms;
            const bool silent = ms >= c.silentFrom && ms < c.silentUntil;
            // The run goes on for the step gap, the course as long.
            const bool dark = silent && ms >= c.silentFrom + 5000;
            if (ms == c.silentFrom || ms == c.silentUntil)
            {
                DataItem speed(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
                if (silent)
                    speed.AddUnknownDataElement(eFieldBoatSpeedMS_1201);
                else
                    speed.AddFloatDataElement(eFieldBoatSpeedMS_1201, cMetresPerSecond, true);
                m_bus.Bus()->PublishData(std::move(speed));
                m_bus.Wait();
            }
            if (c.water && !silent && ms % 1000 == 0)
                Course(90.0);
            if (c.water && ms % 200 == 0)
                m_history->IntegrateBoatSpeed(g_now.load(), TimeUtility::SteadyMilliseconds());
            const double run = cMetresPerSecond * static_cast<double>(ms) / 1000.0;
            if ((ms <= c.fixesUntil && ms % c.fixEvery == 0) ||
                (ms >= c.fixesFrom && (ms - c.fixesFrom) % c.fixEvery == 0))
            {
                double latitude = 0, longitude = 0;
                east(run, latitude, longitude);
                BoatAt(latitude, longitude);
            }
            if (ms == c.trigger)
                m_mob->TriggerMOB(eMOBSourceWebServer);
            if (ms < c.trigger || (ms % 1000 != 0 && ms != c.trigger))
                continue;
            Mark();
            MOBWaypointDataInfo record;
            const bool ranged = m_mob->GetMOBPosition(record);
            const std::vector<DataItem> items = Published();
            if (ms < c.placedAt && c.silentFrom >= 0 && (c.fixesUntil >= 0 || ms >= c.fixesFrom))
            {
                // At the fix until the run to the trigger is known.
                double fixLatitude = 0, fixLongitude = 0;
                east(cMetresPerSecond * static_cast<double>(c.fixesUntil >= 0 ? c.fixesUntil : c.fixesFrom) / 1000.0,
                     fixLatitude, fixLongitude);
                double offBy = NAN;
                wgs84.Inverse(fixLatitude, fixLongitude, record.mobLatitude, record.mobLongitude, offBy);
                EXPECT_LT(offBy, 0.5) << ms;
                // No range in the dark without a fix.
                EXPECT_EQ(ranged, !dark || ms >= c.fixesFrom) << ms;
                continue;
            }
            if (ms < c.placedAt)
            {
                EXPECT_TRUE(std::isnan(record.mobLatitude)) << ms;
                EXPECT_TRUE(std::isnan(record.mobLongitude)) << ms;
                EXPECT_FALSE(HasField(items, eFieldMOBStartLatitude)) << ms;
                EXPECT_FALSE(HasField(items, eFieldGNSSRangeToMOBMFromShip)) << ms;
                EXPECT_NE(m_database.Value("MOB", "Enabled"), "true") << ms;
                EXPECT_EQ(m_mob->GetHistory()[0].latitude, "Unknown") << ms;
                // The run through the water since the trigger needs no position: with a water
                // track, its range and bearing back to the trigger's place go out meanwhile.
                EXPECT_EQ(ranged, c.water && !dark) << ms;
                EXPECT_EQ(HasField(items, eFieldDRRangeToMOBMFromShip), c.water && !dark) << ms;
                if (c.water && !dark)
                {
                    EXPECT_EQ(record.positionKind, 1) << ms;
                    EXPECT_NEAR(record.range, run - triggerRun, 0.1) << ms;
                    EXPECT_NEAR(record.bearingTrue.Degrees(), 270.0, 0.1) << ms;
                    EXPECT_EQ(ValuesOf(items, eFieldDRRangeToMOBMFromShip).size(), 1u) << ms;
                }
                continue;
            }
            double offBy = NAN;
            wgs84.Inverse(mobLatitude, mobLongitude, record.mobLatitude, record.mobLongitude, offBy);
            EXPECT_LT(offBy, 0.5) << ms << ": " << record.mobLatitude << " " << record.mobLongitude;
            EXPECT_EQ(ValuesOf(items, eFieldMOBStartLatitude).size(), 1u) << ms;
            // Stored with its position, so that a restart restores it; its history entry has it.
            EXPECT_EQ(m_database.Value("MOB", "Enabled"), "true") << ms;
            double stored = NAN;
            EXPECT_TRUE(read_whole_double(m_database.Value("MOB", "Latitude"), stored)) << ms;
            EXPECT_NEAR(stored, record.mobLatitude, 1e-6) << ms;
            EXPECT_EQ(m_mob->GetHistory()[0].latitude, m_database.Value("MOB", "Latitude")) << ms;
            // A range while the boat has a current fix or a water track, from where it is now
            // (the dead-reckoned one also from a history that never takes a fix, its steps in
            // degrees at 49 N for good).
            if (c.water || ms >= c.fixesFrom)
            {
                EXPECT_TRUE(ranged) << ms;
                EXPECT_NEAR(record.range, std::fabs(run - c.mobRun), 2.0) << ms;
            }
        }
        if (c.laterLine != nullptr)
        {
            EXPECT_EQ(log.Count(c.laterLine), 1);
        }
        if (c.line != nullptr)
            EXPECT_EQ(log.Count(c.line), 1);
        else
        {
            EXPECT_EQ(log.Count("MOB Triggered but no Satellite Position"), 0);
            EXPECT_EQ(log.Count("not dead-reckoned"), 0);
        }
        m_mob->CancelMOB();
    }
}

TEST_F(ManOverboardTest, AStoredMOBIsRestoredAtStartUpOnly)
{
    // Beyond 2038: the trigger time needs 64 bits.
    const int64_t late = 4102444799;  // 2099-12-31 23:59:59, the last second the clock is set to
    m_config.InsertValue("MOB", "Enabled", "true");
    m_config.InsertValue("MOB", "Latitude", "50.000000");
    m_config.InsertValue("MOB", "Longitude", "-1.000000");
    m_config.InsertValue("MOB", "Time", std::to_string(late));
    m_config.InsertValue("MOB", "Position", "Log");
    g_now = (late + 60) * 1000;
    Build();
    EXPECT_TRUE(m_mob->IsActive());
    EXPECT_TRUE(m_mob->IsRestored());
    EXPECT_FALSE(Alarm::m_mobActive);  // the closure stays off
    BoatAt(50.01, -1.01);
    MOBWaypointDataInfo record;
    ASSERT_TRUE(m_mob->GetMOBPosition(record));
    EXPECT_EQ(record.positionKind, 2);  // never dead reckoning for a restored MOB
    EXPECT_EQ(record.triggerTime, late);
    EXPECT_EQ(record.timeInWater, 60);

    // Cancelled, then a reload with the stored key not yet rewritten: stays cancelled.
    m_mob->CancelMOB();
    Notice(eConfigReloadAll);
    EXPECT_FALSE(m_mob->IsActive());

    // Triggered afresh, then a reload: still the running MOB, not a restored one.
    m_mob->TriggerMOB(eMOBSourceWebServer);
    Notice(eConfigMOB);
    EXPECT_TRUE(m_mob->IsActive());
    EXPECT_FALSE(m_mob->IsRestored());
    EXPECT_EQ(m_database.Value("MOB", "Time"), std::to_string(late + 60));
}

TEST_F(ManOverboardTest, TheHistoryKeepsTheLastFiveAndIsReadBackInOrder)
{
    BoatAt(50.0, -1.0);
    Build();
    for (int i = 0; i < 6; ++i)
    {
        g_now += 1000;
        m_mob->TriggerMOB(i % 2 == 0 ? eMOBSourceWebServer : eMOBSourceCANbus);
        m_mob->CancelMOB();
    }
    ASSERT_EQ(m_mob->GetHistory().size(), 5u);
    EXPECT_EQ(m_mob->GetHistory()[0].time, "1710072006.000000");
    EXPECT_EQ(m_database.Value("MOB History", "Timestamp"),
              "1710072006.000000,1710072005.000000,1710072004.000000,1710072003.000000,1710072002.000000");
    EXPECT_EQ(m_database.Value("MOB History", "MOBSource"), "CANbus,Webserver,CANbus,Webserver,CANbus");
    EXPECT_EQ(m_database.Value("MOB", "LastMOBId"), "6");

    // What was stored comes back in the same order; a stored list longer than five is cut.
    for (const char* key : {"Timestamp", "Latitude", "Longitude", "MOBSource"})
        m_config.InsertValue("MOB History", key, m_database.Value("MOB History", key) + ",1,2");
    m_config.InsertValue("MOB", "LastMOBId", "6");
    Build();
    const std::vector<MOBHistory> history = m_mob->GetHistory();
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(history[0].time, "1710072006.000000");
    EXPECT_EQ(history[4].time, "1710072002.000000");
    EXPECT_EQ(history[0].source, "CANbus");
    EXPECT_EQ(m_mob->GetMOBId(), 6u);
}

TEST_F(ManOverboardTest, BearingsAreBroughtIntoOneTurn)
{
    const struct
    {
        double in;
        double out;
    } cases[] = {{360.0, 0.0}, {-10.0, 350.0}, {370.0, 10.0}, {147.19, 147.19}, {0.0, 0.0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ManOverboard::BearingInRange(c.in).Degrees(), c.out) << c.in;
    EXPECT_TRUE(std::isnan(ManOverboard::BearingInRange(NAN).Degrees()));
}

// The two output threads ask for the position while the receivers trigger and cancel.
TEST_F(ManOverboardTest, TriggersCancelsAndPositionRequestsShareTheState)
{
    BoatAt(50.0, -1.0);
    Build();
    std::atomic<bool> done{false};
    auto reader = [&]
    {
        MOBWaypointDataInfo record;
        while (!done)
            if (m_mob->IsActive())
                m_mob->GetMOBPosition(record);
    };
    std::thread distribution(reader);
    std::thread expedition(reader);
    for (int i = 0; i < 300; ++i)
    {
        m_mob->TriggerMOB(eMOBSourceWebServer);
        m_mob->LoadConfig();
        m_mob->CancelMOB();
    }
    done = true;
    distribution.join();
    expedition.join();
    EXPECT_EQ(m_mob->GetMOBId(), 300u);
    EXPECT_EQ(m_mob->GetHistory().size(), 5u);
}
} // namespace
