#include "calc/BoatSpeed.h"
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "store/DataStoreImplementation.h"
#include "core/MessageQueueImplementation.h"
#include "support/EventLogWatch.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

namespace
{
class BoatSpeedTest : public ::testing::Test
{
protected:
    void SetUp() override { m_bus.StartThread(); }

    std::unique_ptr<BoatSpeed> Build() { return std::make_unique<BoatSpeed>(m_config, m_database, m_store, &m_bus); }

    MessageQueueImplementation<DataItem> m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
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
    m_config.InsertValue("Speed", "Default", "speedsource1");
    m_config.InsertValue("SpeedSource0", "Source", "NMEA0183");
    m_config.InsertValue("SpeedSource0", "Instance", "4");
    m_config.InsertValue("SpeedSource1", "Source", "Speed Depth Board");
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
    m_bus.WaitUntilIdle();
    EXPECT_FALSE(boatSpeed->IsUsingSOG());

    m_bus.PublishData(DataItem(0x9700, eConfigSpeedLog, nullptr));
    m_bus.WaitUntilIdle();
    EXPECT_TRUE(boatSpeed->IsUsingSOG());
    EXPECT_FALSE(boatSpeed->IsPulseSource());
    EXPECT_EQ(boatSpeed->GetCurrentPulseFreq(), 4.5);
}
} // namespace
