#include "n2k/CanSourceBinding.h"
#include "config/ConfigManagerImplementation.h"
#include "support/KnownDevices.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
class CanSourceBindingTest : public ::testing::Test
{
protected:
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    uint64_t m_uniqueId = 0;
    eSenderInstance m_instance = eInstanceInternal;
};

TEST_F(CanSourceBindingTest, AKnownDeviceBindsToItsAddress)
{
    KnownDevices devices;
    devices.Place(35, 1234567UL);
    m_config.InsertValue("SpeedSource1", "uniqueid", "1234567");
    CanSourceBinding::Load(m_config, "SpeedSource1", m_uniqueId, m_instance);
    EXPECT_EQ(m_uniqueId, 1234567U);
    EXPECT_EQ(CanSourceBinding::SenderPair(m_instance), 0x0D23);
}

TEST_F(CanSourceBindingTest, AnUnknownOrMissingDeviceStaysUnbound)
{
    struct Case
    {
        const char* uniqueId;  // nullptr: no key
        bool registry;
    };
    const Case cases[] = {
        {"1234567", false},  // the registry does not exist yet (start-up)
        {"1234567", true},   // the registry knows no such device: not address 0
        {"0", true},
        {"not a number", true},
        {nullptr, true},
        {"18446744069425843695", true},  // a partial id (0xFFFFFFFF00ABCDEF) matches no device
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.uniqueId ? c.uniqueId : "(none)");
        ConfigManagerImplementation config;
        if (c.uniqueId != nullptr)
            config.InsertValue("Heel", "uniqueid", c.uniqueId);
        std::unique_ptr<KnownDevices> devices;
        if (c.registry)
        {
            devices = std::make_unique<KnownDevices>();
            devices->Place(0, 99UL);   // some other device holds address 0
            devices->Place(12, 0xABCDEFUL);
        }
        m_instance = eInstanceInternal;
        CanSourceBinding::Load(config, "Heel", m_uniqueId, m_instance);
        EXPECT_EQ(m_instance, CanSourceBinding::cUnbound);
        uint64_t heelId = 1;
        EXPECT_EQ(CanSourceBinding::LoadPair(config, "Heel", heelId), 0x0DFF);
        EXPECT_EQ(heelId, m_uniqueId);
    }
}

TEST_F(CanSourceBindingTest, ADeviceAtAddressZeroIsBoundThere)
{
    KnownDevices devices;
    devices.Place(0, 1234567UL);
    m_config.InsertValue("Heel", "uniqueid", "1234567");
    uint64_t uniqueId = 0;
    EXPECT_EQ(CanSourceBinding::LoadPair(m_config, "Heel", uniqueId), 0x0D00);
}

TEST_F(CanSourceBindingTest, NoticesOfOtherTypesOrOfIdZeroAreNotAccepted)
{
    EXPECT_TRUE(CanSourceBinding::Accepts(eSourceAny, 1234567UL, eSourceSpeed));
    EXPECT_TRUE(CanSourceBinding::Accepts(eSourceSpeed, 1234567UL, eSourceSpeed));
    EXPECT_FALSE(CanSourceBinding::Accepts(eSourceDepth, 1234567UL, eSourceSpeed));
    EXPECT_FALSE(CanSourceBinding::Accepts(eSourceAny, 0UL, eSourceSpeed));
}

TEST_F(CanSourceBindingTest, ABoundSourceFollowsItsDevice)
{
    m_uniqueId = 1234567;
    m_instance = static_cast<eSenderInstance>(35);
    EXPECT_TRUE(CanSourceBinding::Follow(&m_database, "SpeedSource0", eSenderCanBus, m_uniqueId, m_instance,
                                         1234567UL, 40));
    EXPECT_EQ(CanSourceBinding::SenderPair(m_instance), 0x0D28);
    // Another device, or a source that is not an NMEA 2000 source: nothing changes.
    EXPECT_FALSE(CanSourceBinding::Follow(&m_database, "SpeedSource0", eSenderCanBus, m_uniqueId, m_instance,
                                          7654321UL, 41));
    EXPECT_FALSE(CanSourceBinding::Follow(&m_database, "SpeedSource0", eSenderNMEA0183, m_uniqueId, m_instance,
                                          1234567UL, 41));
    EXPECT_FALSE(CanSourceBinding::Follow(&m_database, "SpeedSource0", eSenderCanBus, m_uniqueId, m_instance,
                                          0UL, 41));
    EXPECT_EQ(m_instance, 40);
    EXPECT_TRUE(m_database.Updates().empty());
}

TEST_F(CanSourceBindingTest, APartialIdIsAdoptedOnceAndWrittenBack)
{
    m_uniqueId = 0xFFFFFFFF00ABCDEFULL;
    m_instance = CanSourceBinding::cUnbound;
    // The partial rule does not look at the sender.
    EXPECT_TRUE(CanSourceBinding::Follow(&m_database, "DepthSource2", eSenderNone, m_uniqueId, m_instance,
                                         0x1F2E3D4C00ABCDEFUL, 12));
    EXPECT_EQ(m_uniqueId, 0x1F2E3D4C00ABCDEFULL);
    EXPECT_EQ(m_instance, 12);
    ASSERT_EQ(m_database.Updates().size(), 1U);
    EXPECT_EQ(m_database.Value("DepthSource2", "uniqueid"), "2246800660742524399");

    // No longer partial: a device with the same low bits is another device.
    EXPECT_FALSE(CanSourceBinding::Follow(&m_database, "DepthSource2", eSenderCanBus, m_uniqueId, m_instance,
                                          0x0000000000ABCDEFUL, 14));
    EXPECT_EQ(m_instance, 12);
    EXPECT_EQ(m_database.Updates().size(), 1U);
}
} // namespace
