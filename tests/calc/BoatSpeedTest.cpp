/*
 * Runs BoatSpeed against a real configuration, store and message bus, with a recording database in
 * place of a stored one. Each test writes configuration rows first and then builds the object,
 * because construction reads them. Later changes reach it in two ways: a reload notice published
 * on the bus, or a direct CanListener notice that a device has an address. The second fixture
 * reuses the first and adds inputs bound to NMEA 2000 devices by unique id.
 */
#include "calc/BoatSpeed.h"
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "store/DataStoreImplementation.h"
#include "core/MessageQueueImplementation.h"
#include "support/EventLogWatch.h"
#include "support/KnownDevices.h"
#include "support/RecordingDatabase.h"
#include "n2k/CanListener.h"

#include <gtest/gtest.h>

namespace
{
class BoatSpeedTest : public ::testing::Test
{
protected:
    // The bus needs its thread running before a test publishes, or the reload notices would not be
    // delivered.
    void SetUp() override { m_bus.StartThread(); }

    std::unique_ptr<BoatSpeed> Build() { return std::make_unique<BoatSpeed>(m_config, m_database, m_store, &m_bus); }

    MessageQueueImplementation<DataItem> m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    // Declared after the configuration and database because it is constructed from both; members
    // are built in declaration order and destroyed in reverse.
    DataStoreImplementation m_store{m_config, &m_database, nullptr};
};

TEST_F(BoatSpeedTest, NoInputConfiguredGivesOneInputThatIsNoPaddleWheel)
{
    auto boatSpeed = Build();
    EXPECT_EQ(boatSpeed->GetSenderId(), eSenderNone);
    EXPECT_EQ(boatSpeed->GetSenderInstance(), eInstanceAll);
    EXPECT_FALSE(boatSpeed->IsPulseSource());
    EXPECT_EQ(boatSpeed->GetCurrentPulseFreq(), 0.0);
    EXPECT_TRUE(boatSpeed->IsSenderIdEnabled(eSenderNone));  // input 0 is always in use
}

TEST_F(BoatSpeedTest, TheDefaultInputIsCurrent)
{
    m_config.InsertValue("Settings", "SpeedInputs", "3");
    // Spelled in lower case although the section is SpeedSource1; the input is still found.
    m_config.InsertValue("Speed", "Default", "speedsource1");
    m_config.InsertValue("SpeedSource0", "Source", "NMEA0183");
    m_config.InsertValue("SpeedSource0", "Instance", "4");
    m_config.InsertValue("SpeedSource1", "Source", "Speed Depth Board");
    // 258 is 0x102, so keeping the low byte gives instance 2.
    m_config.InsertValue("SpeedSource1", "Instance", "258");
    m_config.InsertValue("SpeedSource1", "PulseFreq", "150");
    m_config.InsertValue("SpeedSource2", "Source", "Speed Source");  // not in use
    EventLogWatch log;
    auto boatSpeed = Build();

    EXPECT_EQ(boatSpeed->GetSenderId(), eSenderSpeedDepthBoard);
    EXPECT_EQ(boatSpeed->GetSenderInstance(), static_cast<eSenderInstance>(2));  // the low byte
    EXPECT_TRUE(boatSpeed->IsPulseSource());
    EXPECT_EQ(boatSpeed->GetCurrentPulseFreq(), 5.0);  // out of range
    EXPECT_TRUE(log.Contains("Log Cal: Pulse Frequency outside range150.00 setting to 5.00"));
    // Input 0 counts as enabled although input 1 is the default, while input 2 does not, even
    // though SpeedInputs covers it.
    EXPECT_TRUE(boatSpeed->IsSenderIdEnabled(eSenderNMEA0183));
    EXPECT_FALSE(boatSpeed->IsSenderIdEnabled(eSenderSource));
    EXPECT_FALSE(boatSpeed->IsSenderIdEnabled(eSenderSpeedBoard));
}

TEST_F(BoatSpeedTest, GnssSpeedMeansNoPaddleWheelAndAReloadNoticeRereads)
{
    m_config.InsertValue("SpeedSource0", "Source", "Speed Board");
    m_config.InsertValue("SpeedSource0", "PulseFreq", "4.5");
    auto boatSpeed = Build();
    EXPECT_TRUE(boatSpeed->IsPulseSource());
    EXPECT_EQ(boatSpeed->GetCurrentPulseFreq(), 4.5);

    m_config.InsertValue("SpeedInput", "UseGPS", "true");
    m_bus.PublishData(DataItem(0x9700, eConfigWindData, nullptr));  // not its reload id
    // Notices are handled on the bus thread. Without this wait the check below could pass merely
    // because the notice had not been handled yet.
    m_bus.WaitUntilIdle();
    EXPECT_FALSE(boatSpeed->IsUsingSOG());

    m_bus.PublishData(DataItem(0x9700, eConfigSpeedLog, nullptr));
    m_bus.WaitUntilIdle();
    EXPECT_TRUE(boatSpeed->IsUsingSOG());
    EXPECT_FALSE(boatSpeed->IsPulseSource());
    // The calibration survives the switch to GNSS speed; only the paddle wheel status changes.
    EXPECT_EQ(boatSpeed->GetCurrentPulseFreq(), 4.5);
}

// A settings reload rereads the logs from the configuration, which holds what was last
// loaded or written. The running logs are newer: a log just set (its row still queued) and
// the distance run since the last write must survive the reload; a log that someone else
// wrote into the table is taken.
TEST_F(BoatSpeedTest, ASettingsReloadTakesOnlyLogsWrittenBySomeoneElse)
{
    m_config.InsertValue("Settings", "TripLog", "1000.000000");
    m_config.InsertValue("Settings", "StoredLog", "5000.000000");
    auto boatSpeed = Build();
    const auto reload = [&] {
        m_bus.PublishData(DataItem(0x9700, eConfigSettings, nullptr));
        m_bus.WaitUntilIdle();
    };
    // Adds the distance to both logs and returns them, so a call with 0.0 reads the logs without
    // changing them.
    const auto logsAfter = [&](double metres) {
        double trip = 0.0;
        double stored = 0.0;
        boatSpeed->UpdateTripLogs(metres, trip, stored);
        return std::make_pair(trip, stored);
    };

    EXPECT_EQ(logsAfter(20.0), std::make_pair(1020.0, 5020.0));
    reload();  // nothing written yet: the distance run stays
    EXPECT_EQ(logsAfter(0.0), std::make_pair(1020.0, 5020.0));

    boatSpeed->SetStoredLog(8000.0);  // queued, the configuration still holds 5000
    reload();
    EXPECT_EQ(logsAfter(0.0), std::make_pair(1020.0, 8000.0));
    m_config.InsertValue("Settings", "StoredLog", "8000.000000");  // the queued row read back
    // The running log moves 5 past the row just read back, so the next reload must keep 8005 and
    // not fall back to 8000.
    EXPECT_EQ(logsAfter(5.0), std::make_pair(1025.0, 8005.0));
    reload();
    EXPECT_EQ(logsAfter(0.0), std::make_pair(1025.0, 8005.0));

    // The rows still hold 1000 and 8000 here. Neither is new to the object, so the reload must not
    // bring them back over the zeros.
    boatSpeed->ResetTripLogs();
    reload();
    EXPECT_EQ(logsAfter(0.0), std::make_pair(0.0, 0.0));

    // Rows written by someone else since: each log is taken from its own row.
    m_config.InsertValue("Settings", "TripLog", "300.5");
    // Only the trip row has changed, so the trip log becomes 300.5 while the stored log stays 0
    // despite its old row of 8000.
    reload();
    EXPECT_EQ(logsAfter(0.0), std::make_pair(300.5, 0.0));
    m_config.InsertValue("Settings", "StoredLog", "7000");
    reload();
    EXPECT_EQ(logsAfter(0.0), std::make_pair(300.5, 7000.0));
}
} // namespace

namespace
{
class BoatSpeedBindingTest : public BoatSpeedTest
{
protected:
    // Needs at least two inputs, since the default is input 1 and the loop gives the CanBus source
    // only to inputs below the count. Only input 1 gets a unique id.
    void Configure(int inputs)
    {
        m_config.InsertValue("Settings", "SpeedInputs", std::to_string(inputs));
        m_config.InsertValue("Speed", "Default", "SpeedSource1");
        m_config.InsertValue("SpeedSource0", "Source", "Speed Board");
        for (int n = 1; n < inputs; ++n)
            m_config.InsertValue("SpeedSource" + std::to_string(n), "Source", "CanBus");
        m_config.InsertValue("SpeedSource1", "uniqueid", "1234567");
    }
    // Packs the sender into the high byte and the instance into the low byte, so one comparison
    // checks both: address 35 on the CAN bus reads 0x0D23.
    unsigned short CurrentPair(BoatSpeed& boatSpeed)
    {
        return static_cast<unsigned short>((boatSpeed.GetSenderId() << 8) | boatSpeed.GetSenderInstance());
    }
};

TEST_F(BoatSpeedBindingTest, AnNmea2000InputFollowsItsDevice)
{
    KnownDevices devices;
    devices.Place(35, 1234567UL);
    Configure(2);
    auto boatSpeed = Build();
    EXPECT_EQ(CurrentPair(*boatSpeed), 0x0D23);

    CanListener::Notify(eSourceAny, 1234567UL, 40);
    EXPECT_EQ(CurrentPair(*boatSpeed), 0x0D28);
    // Each ignored notice carries its own address, so acting on one by mistake would show as 0x29
    // or 0x2A in the low byte.
    CanListener::Notify(eSourceDepth, 1234567UL, 41);  // not a speed notice
    CanListener::Notify(eSourceSpeed, 0UL, 42);
    EXPECT_EQ(CurrentPair(*boatSpeed), 0x0D28);
    CanListener::Notify(eSourceSpeed, 1234567UL, 43);
    EXPECT_EQ(CurrentPair(*boatSpeed), 0x0D2B);
}

TEST_F(BoatSpeedBindingTest, AnUnknownDeviceStaysUnboundAndIsBoundOnTheCanReload)
{
    Configure(2);
    auto boatSpeed = Build();  // no registry yet
    EXPECT_EQ(CurrentPair(*boatSpeed), 0x0DFF);

    KnownDevices devices;
    // A failed lookup must not be taken for address 0, which is a valid address; the unbound input
    // keeps 0xFF.
    devices.Place(0, 99UL);  // another device at address 0
    m_bus.PublishData(DataItem(0x9700, eConfigCanBus, nullptr));
    m_bus.WaitUntilIdle();
    EXPECT_EQ(CurrentPair(*boatSpeed), 0x0DFF);  // never the device at address 0

    devices.Place(12, 1234567UL);
    m_bus.PublishData(DataItem(0x9700, eConfigCanBus, nullptr));
    m_bus.WaitUntilIdle();
    EXPECT_EQ(CurrentPair(*boatSpeed), 0x0D0C);
}

TEST_F(BoatSpeedBindingTest, APartialIdIsAdoptedByEveryMatchingInput)
{
    Configure(3);
    // Replaces the full id set by Configure. The upper 32 bits are all ones and the lower 32,
    // 0x00ABCDEF, equal those of the device announced below, which is enough to match.
    m_config.InsertValue("SpeedSource1", "uniqueid", "18446744069425843695");  // 0xFFFFFFFF00ABCDEF
    m_config.InsertValue("SpeedSource2", "uniqueid", "18446744069425843695");
    auto boatSpeed = Build();
    EXPECT_EQ(CurrentPair(*boatSpeed), 0x0DFF);
    CanListener::Notify(eSourceAny, 0x1F2E3D4C00ABCDEFUL, 12);
    EXPECT_EQ(CurrentPair(*boatSpeed), 0x0D0C);
    // The full id is written back in decimal for both inputs, not just the current one, replacing
    // the partial one.
    EXPECT_EQ(m_database.Value("SpeedSource1", "uniqueid"), "2246800660742524399");
    EXPECT_EQ(m_database.Value("SpeedSource2", "uniqueid"), "2246800660742524399");
}

TEST_F(BoatSpeedBindingTest, AGoneBoatSpeedIsToldNothing)
{
    Configure(2);
    // Destroys the object at once, so its destructor has to take it off the listener list. There
    // is no expectation to check; the test passes when the notice below returns normally.
    Build().reset();
    CanListener::Notify(eSourceAny, 1234567UL, 40);  // would reach freed memory if still listed
}
} // namespace
