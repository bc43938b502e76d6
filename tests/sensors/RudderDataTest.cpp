#include "config/ConfigManagerImplementation.h"
#include "core/Angle.h"
#include "core/DataItem.h"
#include "n2k/CanListener.h"
#include "sensors/RudderData.h"
#include "store/DataStoreImplementation.h"
#include "support/BusCapture.h"
#include "support/KnownDevices.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace
{
constexpr unsigned long cRudderDevice = 0x1F2E3D4C00ABCDEFUL;

class RudderDataTest : public ::testing::Test
{
protected:
    void SetUp() override { m_store = std::make_unique<DataStoreImplementation>(m_config, nullptr, m_bus.Bus()); }

    void TearDown() override
    {
        m_rudder.reset();
        m_store.reset();
    }

    void Build() { m_rudder = std::make_unique<RudderData>(m_config, &m_database, *m_store, m_bus.Bus()); }

    void Configure(const std::string& source, const std::string& instance = "", const std::string& uniqueId = "")
    {
        m_config.InsertValue("Rudder", "Source", source);
        m_config.InsertValue("Rudder", "Instance", instance);
        m_config.InsertValue("Rudder", "uniqueid", uniqueId);
    }

    void Reload(eConfigId id)
    {
        m_bus.Bus()->PublishData(DataItem(static_cast<unsigned short>(eSenderConfig << 8), id, nullptr));
        m_bus.Wait();
    }

    void Publish(unsigned short pair, eFieldId field, double degrees)
    {
        DataItem item(static_cast<eSenderId>(pair >> 8), static_cast<eSenderInstance>(pair & 0xFF), nullptr, 'A');
        item.AddAngleDataElement(field, Angle(degrees), true);
        m_bus.Bus()->PublishData(std::move(item));
        m_bus.Wait();
    }

    // The angle, or NaN when GetRudderAngle says false; untouched stays 123.
    double Rudder(bool& found)
    {
        Angle angle(123.0);
        found = m_rudder->GetRudderAngle(angle);
        return angle.Degrees();
    }

    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    std::unique_ptr<DataStoreImplementation> m_store;
    std::unique_ptr<RudderData> m_rudder;
};
} // namespace

TEST_F(RudderDataTest, TheAngleComesFromTheConfiguredSource)
{
    bool found = true;
    // No source: false, the angle untouched.
    Build();
    Publish(0x0F00, eFieldRudderAngleDeg, 3.0);
    EXPECT_EQ(Rudder(found), 123.0);
    EXPECT_FALSE(found);

    // NMEA 0183 port 2: its rudder angle, else its port rudder angle.
    Configure("NMEA0183", "2");
    Reload(eConfigRudder);
    Publish(0x0C01, eFieldRudderAngleDeg, 5.0);
    Publish(0x0C02, eFieldPortRudderAngleDeg, 6.0);
    EXPECT_EQ(Rudder(found), 6.0);
    EXPECT_TRUE(found);
    Publish(0x0C02, eFieldRudderAngleDeg, 7.0);
    EXPECT_EQ(Rudder(found), 7.0);

    // Another board: this processor's own value.
    Configure("Analogue Board");
    Reload(eConfigReloadAll);
    EXPECT_EQ(Rudder(found), 3.0);
    EXPECT_TRUE(found);

    // A cleared source keeps the one in use; another reload id changes nothing.
    Configure("");
    Reload(eConfigRudder);
    EXPECT_EQ(Rudder(found), 3.0);
    Configure("NMEA0183", "2");
    Reload(eConfigCanBus);
    EXPECT_EQ(Rudder(found), 3.0);
}

TEST_F(RudderDataTest, AnNmeaTwoThousandSourceFollowsItsDevice)
{
    KnownDevices devices;
    devices.Place(0, 99UL);
    Configure("CanBus", "", std::to_string(cRudderDevice));
    Build();
    Publish(0x0D00, eFieldRudderAngleDeg, 1.0);
    Publish(0x0D63, eFieldRudderAngleDeg, 2.0);
    Publish(0x0D20, eFieldPortRudderAngleDeg, 4.0);
    bool found = true;
    // Not known yet: unbound, neither address 0 nor the device at 99.
    EXPECT_TRUE(std::isnan(Rudder(found)));
    EXPECT_FALSE(found);

    // The device is reported (the rudder listens for notices) at 0x20: its port angle
    // is not looked at for an NMEA 2000 source.
    CanListener::Notify(eSourceRudder, cRudderDevice, 0x20);
    EXPECT_TRUE(std::isnan(Rudder(found)));
    EXPECT_FALSE(found);
    Publish(0x0D20, eFieldRudderAngleDeg, 8.0);
    EXPECT_EQ(Rudder(found), 8.0);

    // Notices of another kind or of id 0 change nothing.
    CanListener::Notify(eSourceWind, cRudderDevice, 0x63);
    CanListener::Notify(eSourceAny, 0UL, 0x63);
    EXPECT_EQ(Rudder(found), 8.0);

    // A device at address 99 is one device among others.
    CanListener::Notify(eSourceAny, cRudderDevice, 0x63);
    EXPECT_EQ(Rudder(found), 2.0);
    EXPECT_TRUE(m_database.Updates().empty());
}

TEST_F(RudderDataTest, APartialIdIsAdoptedOnlyByAnNmeaTwoThousandSource)
{
    const std::string partial = std::to_string(0xFFFFFFFF00ABCDEFULL);
    Configure("NMEA0183", "1", partial);
    Build();
    CanListener::Notify(eSourceAny, cRudderDevice, 0x21);
    EXPECT_TRUE(m_database.Updates().empty());

    Configure("CanBus", "", partial);
    Reload(eConfigRudder);
    CanListener::Notify(eSourceAny, cRudderDevice, 0x21);
    EXPECT_EQ(m_database.Value("Rudder", "uniqueid"), std::to_string(cRudderDevice));
    Publish(0x0D21, eFieldRudderAngleDeg, 2.5);
    bool found = false;
    EXPECT_EQ(Rudder(found), 2.5);
}
