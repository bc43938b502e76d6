#include "n2k/CanSourceBinding.h"
#include "config/ConfigManagerImplementation.h"
#include "core/EventLogger.h"
#include "n2k/CanListener.h"
#include "n2k/ICanObserver.h"
#include "support/EventLogWatch.h"
#include "support/FollowingSource.h"
#include "support/KnownDevices.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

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
        {"18446744069425843694", true},  // a partial id (0xFFFFFFFF00ABCDEE): no device has its low bits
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
// A source left unbound by its load is looked at once a second. After the grace checks:
// a device the registry knows by then (its report crossed the load) is reported again and
// binds the source; a device never seen gets one line; a section that no longer names
// the device is forgotten. A report that binds a waiting source says so.
TEST_F(CanSourceBindingTest, ASourceLeftUnboundIsBoundAfterAllOrNamedOnce)
{
    struct Case
    {
        const char* name;
        bool deviceKnownLater;  // placed in the registry without a report
        bool reportLater;       // reported to the observers
        bool sourceChanged;     // the section names another source
        bool bound;
        int notFoundLines;
    };
    const Case cases[] = {
        {"never seen", false, false, false, false, 1},
        {"known after the load, report lost", true, false, false, true, 0},
        {"reported after the load", true, true, false, true, 0},
        {"the section names another source now", false, false, true, false, 0},
    };
    // The waits are the process's: every run takes sections and ids of its own.
    static unsigned long run = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const unsigned long id = 5550000UL + ++run;
        const std::string section = "UnboundCheck" + std::to_string(run);
        ConfigManagerImplementation config;
        config.InsertValue(section, "Source", "CanBus");
        config.InsertValue(section, "uniqueid", std::to_string(id));
        KnownDevices devices;
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        FollowingSource source(config, section);
        EXPECT_EQ(source.Instance(), CanSourceBinding::cUnbound);
        if (c.deviceKnownLater)
            devices.Place(77, id);
        if (c.reportLater)
            CanListener::Notify(eSourceAny, id, 77);
        if (c.sourceChanged)
            config.InsertValue(section, "Source", "NMEA0183");
        for (int check = 1; check < CanSourceBinding::cUnboundGraceChecks; ++check)
            CanSourceBinding::ReportUnbound(config);
        EXPECT_EQ(source.Instance(), c.reportLater ? 77 : CanSourceBinding::cUnbound) << "before the grace ends";
        for (int check = 0; check < 5; ++check)
            CanSourceBinding::ReportUnbound(config);
        EXPECT_EQ(source.Instance(), c.bound ? 77 : CanSourceBinding::cUnbound);
        EXPECT_EQ(log.Count("NMEA 2000 source " + section + ": device " + std::to_string(id) + " has not claimed an address"),
                  c.notFoundLines);
        EXPECT_EQ(log.Count("NMEA 2000 source " + section + ": device " + std::to_string(id) + " found at address 77"),
                  c.bound ? 1 : 0);
    }
}

// A new id for the section starts a new wait; loading the same id again does not.
TEST_F(CanSourceBindingTest, ANewIdStartsTheWaitAgain)
{
    const std::string section = "UnboundReload";
    ConfigManagerImplementation config;
    config.InsertValue(section, "Source", "CanBus");
    config.InsertValue(section, "uniqueid", "5551001");
    KnownDevices devices;
    EventLogger::ClearRateLimited();
    EventLogWatch log;
    CanSourceBinding::Load(config, section, m_uniqueId, m_instance);
    for (int check = 1; check < CanSourceBinding::cUnboundGraceChecks; ++check)
        CanSourceBinding::ReportUnbound(config);
    CanSourceBinding::Load(config, section, m_uniqueId, m_instance);  // a reload: the wait goes on
    CanSourceBinding::ReportUnbound(config);
    EXPECT_EQ(log.Count("device 5551001 has not claimed an address"), 1);

    config.InsertValue(section, "uniqueid", "5551002");
    CanSourceBinding::Load(config, section, m_uniqueId, m_instance);
    for (int check = 1; check < CanSourceBinding::cUnboundGraceChecks; ++check)
        CanSourceBinding::ReportUnbound(config);
    EXPECT_EQ(log.Count("device 5551002 has not claimed an address"), 0);
    CanSourceBinding::ReportUnbound(config);
    EXPECT_EQ(log.Count("device 5551002 has not claimed an address"), 1);

    // Bound at its load: nothing to wait for.
    devices.Place(12, 5551003UL);
    config.InsertValue(section, "uniqueid", "5551003");
    CanSourceBinding::Load(config, section, m_uniqueId, m_instance);
    EXPECT_EQ(m_instance, 12);
    for (int check = 0; check < 2 * CanSourceBinding::cUnboundGraceChecks; ++check)
        CanSourceBinding::ReportUnbound(config);
    EXPECT_EQ(log.Count("has not claimed an address"), 2);
}

// A source configured by the low 32 bits of its device's id (the high 32 bits all ones) is
// bound wherever the device is known: at its load, at the check after a report that
// crossed the load, or by a later report; the full id is taken and written back. A device
// with other low bits, or one never seen, leaves it unbound.
TEST_F(CanSourceBindingTest, APartialIdIsBoundAtItsLoadAtTheCheckOrByAReport)
{
    enum class When
    {
        BeforeTheLoad,      // the registry knows the device when the source is loaded
        CrossingTheLoad,    // known after the load, its report lost
        ReportedLater,      // known and reported after the grace
        OtherLowBits,       // a device whose low bits differ is known before the load
    };
    struct Case
    {
        const char* name;
        When when;
        int boundBeforeTheGraceEnds;  // address, or -1: unbound
        int boundAtTheEnd;
        int notClaimedLines;
        int foundLines;
    };
    const Case cases[] = {
        {"known before the load", When::BeforeTheLoad, 33, 33, 0, 0},
        {"report crossing the load", When::CrossingTheLoad, -1, 33, 0, 1},
        {"reported after the check named it", When::ReportedLater, -1, 33, 1, 1},
        {"a device with other low bits", When::OtherLowBits, -1, -1, 1, 0},
    };
    static unsigned long run = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ++run;
        const uint64_t low = 0x00A10000ULL + run;
        const uint64_t partial = 0xFFFFFFFF00000000ULL | low;
        const unsigned long full = static_cast<unsigned long>(0x1F2E3D4C00000000ULL | low);
        const std::string section = "PartialSource" + std::to_string(run);
        ConfigManagerImplementation config;
        config.InsertValue(section, "Source", "CanBus");
        config.InsertValue(section, "uniqueid", std::to_string(partial));
        RecordingDatabase database;
        KnownDevices devices;
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        if (c.when == When::BeforeTheLoad)
            devices.Place(33, full);
        if (c.when == When::OtherLowBits)
            devices.Place(33, full + 1);
        FollowingSource source(config, section, &database);
        if (c.when == When::CrossingTheLoad)
            devices.Place(33, full);
        for (int check = 1; check < CanSourceBinding::cUnboundGraceChecks; ++check)
            CanSourceBinding::ReportUnbound(config, &database);
        const auto address = [](eSenderInstance instance) {
            return instance == CanSourceBinding::cUnbound ? -1 : static_cast<int>(instance);
        };
        EXPECT_EQ(address(source.Instance()), c.boundBeforeTheGraceEnds) << "before the grace ends";
        for (int check = 0; check < 5; ++check)
            CanSourceBinding::ReportUnbound(config, &database);
        if (c.when == When::ReportedLater)
        {
            devices.Place(33, full);
            CanListener::Notify(eSourceAny, full, 33);
        }
        EXPECT_EQ(address(source.Instance()), c.boundAtTheEnd);
        const bool bound = c.boundAtTheEnd >= 0;
        EXPECT_EQ(source.UniqueId(), bound ? full : partial);
        EXPECT_EQ(database.Value(section, "uniqueid"), bound ? std::to_string(full) : std::string());
        EXPECT_EQ(log.Count("NMEA 2000 source " + section + ": device " + std::to_string(partial) +
                            " has not claimed an address"),
                  c.notClaimedLines);
        EXPECT_EQ(log.Count("NMEA 2000 source " + section + ": device " + std::to_string(full) + " found at address 33"),
                  c.foundLines);
    }
}

// The full id a load takes for a partial one is written once, however often the source is
// loaded (the navigation source is loaded at every read), and not when the section names
// another id by the time of the check.
TEST_F(CanSourceBindingTest, TheFullIdALoadTakesIsWrittenOnceUnlessTheSectionChanged)
{
    CanSourceBinding::ReportUnbound(m_config);  // what other loads adopted is not this test's
    KnownDevices devices;
    devices.Place(21, 0x1F2E3D4C00ABCDE0UL);
    for (bool changed : {false, true})
    {
        SCOPED_TRACE(changed ? "changed" : "unchanged");
        const std::string section = changed ? "DepthSource2" : "DepthSource1";
        ConfigManagerImplementation config;
        config.InsertValue(section, "uniqueid", std::to_string(0xFFFFFFFF00ABCDE0ULL));
        RecordingDatabase database;
        for (int load = 0; load < 3; ++load)
        {
            CanSourceBinding::Load(config, section, m_uniqueId, m_instance);
            EXPECT_EQ(m_instance, 21);
            EXPECT_EQ(m_uniqueId, 0x1F2E3D4C00ABCDE0ULL);
            if (changed)
                config.InsertValue(section, "uniqueid", "1234567");
            CanSourceBinding::ReportUnbound(config, &database);
            CanSourceBinding::ReportUnbound(config, &database);
            if (changed)
                config.InsertValue(section, "uniqueid", std::to_string(0xFFFFFFFF00ABCDE0ULL));
        }
        EXPECT_EQ(database.Updates().size(), changed ? 0U : 1U);
        EXPECT_EQ(database.Value(section, "uniqueid"), changed ? "" : "2246800660742524384");
    }
}

// A partial id written in decimal or in hexadecimal (as NAMEs are shown) binds its device,
// at the load or by a later report; the full id it takes is queued to be written only while
// the row still holds the partial id's text exactly as the load read it, never over an id
// written since.
TEST_F(CanSourceBindingTest, TheAdoptedFullIdIsWrittenOnlyOverThePartialIdsOwnText)
{
    CanSourceBinding::ReportUnbound(m_config);  // what other loads adopted is not this test's
    struct Case
    {
        const char* name;
        const char* text;
        bool knownAtTheLoad;
    };
    const Case cases[] = {
        {"decimal, known at the load", "18446744073009231367", true},
        {"hexadecimal, known at the load", "0xFFFFFFFFD641F608", true},
        {"hexadecimal, reported later", "0xffffffffd641f609", false},
        {"decimal with blanks, reported later", " 18446744073009231370 ", false},
    };
    static unsigned long run = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string section = "HexSource" + std::to_string(++run);
        const unsigned long full = 0x1F2E3D4CD641F606UL + run;
        ConfigManagerImplementation config;
        config.InsertValue(section, "Source", "CanBus");
        config.InsertValue(section, "uniqueid", c.text);
        RecordingDatabase database;
        KnownDevices devices;
        if (c.knownAtTheLoad)
            devices.Place(44, full);
        FollowingSource source(config, section, &database);
        if (!c.knownAtTheLoad)
        {
            devices.Place(44, full);
            CanListener::Notify(eSourceAny, full, 44);
        }
        CanSourceBinding::ReportUnbound(config, &database);
        EXPECT_EQ(source.Instance(), 44);
        EXPECT_EQ(source.UniqueId(), full);
        EXPECT_EQ(database.Value(section, "uniqueid"), std::to_string(full));
        std::string expected;
        ASSERT_TRUE(database.Expected(section, "uniqueid", expected));
        EXPECT_EQ(expected, c.text);
    }
}

// A report of no address (another NAME claimed its device's) unbinds a matching source,
// bound by its full id or by a partial one, with one line when it was bound; a source of
// another device or sender keeps its instance. The device's next report binds it again,
// and says so.
TEST_F(CanSourceBindingTest, ADeviceThatLostItsAddressUnbindsItsSources)
{
    struct Case
    {
        const char* name;
        eSenderId sender;
        uint64_t uniqueId;
        int instance;
        bool unbound;
        int lostLines;
    };
    const unsigned long device = 0x1F2E3D4C00ABCDEFUL;
    const Case cases[] = {
        {"bound by its full id", eSenderCanBus, device, 20, true, 1},
        {"bound by a partial id", eSenderCanBus, 0xFFFFFFFF00ABCDEFULL, 20, true, 1},
        {"unbound already", eSenderCanBus, device, CanSourceBinding::cUnbound, true, 0},
        {"another device", eSenderCanBus, 7654321UL, 20, false, 0},
        {"another sender", eSenderNMEA0183, device, 20, false, 0},
    };
    static unsigned long run = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string section = "LostSource" + std::to_string(++run);
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        RecordingDatabase database;
        uint64_t uniqueId = c.uniqueId;
        auto instance = static_cast<eSenderInstance>(c.instance);
        EXPECT_EQ(CanSourceBinding::Follow(&database, section, c.sender, uniqueId, instance, device,
                                           CanListener::cNoAddress),
                  c.unbound);
        EXPECT_EQ(instance, c.unbound ? CanSourceBinding::cUnbound : c.instance);
        EXPECT_EQ(uniqueId, c.uniqueId) << "no id is taken from a departure";
        EXPECT_TRUE(database.Updates().empty());
        EXPECT_EQ(log.Count("NMEA 2000 source " + section + ": another device claimed address 20 of device " +
                            std::to_string(device)),
                  c.lostLines);
        // Waiting again, yet never named as not claimed: its line is written.
        ConfigManagerImplementation config;
        config.InsertValue(section, "Source", "CanBus");
        config.InsertValue(section, "uniqueid", std::to_string(c.uniqueId));
        for (int check = 0; check < 2 * CanSourceBinding::cUnboundGraceChecks; ++check)
            CanSourceBinding::ReportUnbound(config);
        EXPECT_EQ(log.Count("NMEA 2000 source " + section + ": device"), 0);
        if (!c.unbound)
            continue;
        EXPECT_TRUE(CanSourceBinding::Follow(&database, section, c.sender, uniqueId, instance, device, 41));
        EXPECT_EQ(instance, 41);
        EXPECT_EQ(log.Count("NMEA 2000 source " + section + ": device " + std::to_string(device) + " found at address 41"),
                  c.lostLines);
    }
}
} // namespace
