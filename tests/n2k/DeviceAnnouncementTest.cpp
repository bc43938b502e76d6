#include "config/ConfigManagerImplementation.h"
#include "core/EventLogger.h"
#include "n2k/CanListener.h"
#include "n2k/ICanObserver.h"
#include "n2k/ProductInfo.h"
#include "support/CountingN2kMonitor.h"
#include "support/EventLogWatch.h"
#include "support/FollowingSource.h"
#include "support/N2kDeviceFrames.h"
#include "support/N2kTestBus.h"
#include "support/N2kTestNode.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A device is announced to the observers of CanListener as soon as the registry knows its
// NAME, whatever the order in which its address claim and product information arrive,
// whether product information ever comes, and wherever the device moves.
namespace
{
const uint64_t cName = 100115ULL | (229ULL << 21) | (140ULL << 40) | (60ULL << 49) | (4ULL << 60) | (1ULL << 63);

// The device reports the observers are given, in order.
class Reports : public ICanObserver
{
public:
    Reports() { CanListener::Subscribe(this); }
    ~Reports() override { CanListener::Unsubscribe(this); }
    void CanDeviceUpdated(eSourceType, unsigned long uniqueId, unsigned char address) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.emplace_back(uniqueId, address);
    }
    std::vector<std::pair<unsigned long, unsigned char>> All()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<unsigned long, unsigned char>> m_reports;
};

enum class Step
{
    Claim115,
    Claim116,
    Claim0,
    Info115,
    InfoWithGap115,  // 150 ms between its second and third frame
};

// The node (with its registry) as the system sets it up, past its own claim.
struct Node
{
    Node() : node(config, &database, monitor)
    {
        EXPECT_TRUE(N2kTestBus::ConfigureAsSystemNode(node, "12345678901"));
        N2kTestBus::Clock::Advance(300);
        node.IsAddressClaimStarted(0);
    }

    void Take(Step step)
    {
        switch (step)
        {
        case Step::Claim115:
            N2kDeviceFrames::Deliver(node, N2kDeviceFrames::Claim(115, cName));
            break;
        case Step::Claim116:
            N2kDeviceFrames::Deliver(node, N2kDeviceFrames::Claim(116, cName));
            break;
        case Step::Claim0:
            N2kDeviceFrames::Deliver(node, N2kDeviceFrames::Claim(0, cName));
            break;
        case Step::Info115:
            N2kDeviceFrames::Deliver(node, N2kDeviceFrames::ProductInformation(115));
            break;
        case Step::InfoWithGap115:
            N2kDeviceFrames::Deliver(node, N2kDeviceFrames::ProductInformation(115), 2, 150);
            break;
        }
    }

    ConfigManagerImplementation config;
    RecordingDatabase database;
    CountingN2kMonitor monitor;
    N2kTestNode node;
};
} // namespace

TEST(DeviceAnnouncementTest, TheNameAnnouncesTheDeviceInEveryOrder)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        int address;      // where the last report and the lookup put the device; -1: nowhere
        bool model;       // the product information was taken in
        bool stored;      // the device's rows were queued for the configuration
    };
    const Case cases[] = {
        {"claim then info", {Step::Claim115, Step::Info115}, 115, true, true},
        {"info then claim", {Step::Info115, Step::Claim115}, 115, true, true},
        {"claim only", {Step::Claim115}, 115, false, false},
        {"info only: no NAME yet", {Step::Info115}, -1, true, false},
        {"claim then info with a gap", {Step::Claim115, Step::InfoWithGap115}, 115, true, true},
        {"info with a gap then claim", {Step::InfoWithGap115, Step::Claim115}, 115, true, true},
        {"the device moves", {Step::Claim115, Step::Info115, Step::Claim116}, 116, false, true},
        {"the device moves from address 0", {Step::Claim0, Step::Claim116}, 116, false, false},
    };
    N2kTestBus::Clock clock;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Node bus;
        Reports reports;
        for (Step step : c.steps)
            bus.Take(step);

        unsigned char address = 0;
        const bool known = ProductInfo::GetAddressFromUniqueId(static_cast<unsigned long>(cName), address);
        const auto all = reports.All();
        if (c.address < 0)
        {
            EXPECT_FALSE(known);
            EXPECT_TRUE(all.empty());
        }
        else
        {
            ASSERT_TRUE(known);
            EXPECT_EQ(address, c.address);
            ASSERT_FALSE(all.empty()) << "the device was never reported";
            EXPECT_EQ(all.back(), std::make_pair(static_cast<unsigned long>(cName), address));
            for (const auto& report : all)
                EXPECT_EQ(report.first, static_cast<unsigned long>(cName));
        }
        std::string model;
        EXPECT_EQ(ProductInfo::GetDeviceNameFromAddress(115, model), c.model);
        EXPECT_EQ(bus.database.Value("CanDevices:" + std::to_string(cName), "Address") == "115", c.stored);
        if (c.address == 116)
        {
            unsigned long left = 0;
            EXPECT_FALSE(ProductInfo::GetUniqueIdFromAddress(115, left) && left == cName);
            EXPECT_FALSE(ProductInfo::GetUniqueIdFromAddress(0, left) && left == cName);
        }
    }
}

// Our own claim, settled in the course of a send (under whatever lock the sender holds),
// is recorded but announced to no observer.
TEST(DeviceAnnouncementTest, OurOwnClaimIsRecordedWithoutAReport)
{
    N2kTestBus::Clock clock;
    ConfigManagerImplementation config;
    RecordingDatabase database;
    CountingN2kMonitor monitor;
    N2kTestNode node(config, &database, monitor);
    Reports reports;
    ASSERT_TRUE(N2kTestBus::ConfigureAsSystemNode(node, "12345678901"));
    N2kTestBus::Clock::Advance(300);
    node.IsAddressClaimStarted(0);
    unsigned long ours = 0;
    ASSERT_TRUE(ProductInfo::GetUniqueIdFromAddress(15, ours));
    EXPECT_EQ(ours, node.GetDeviceName());
    EXPECT_TRUE(reports.All().empty());
}

// Another NAME that claims the address a source is bound to takes the source's device off
// it: the registry reports that device as having no address, and the source takes nothing
// from any address until the device's own NAME is heard again, wherever that is.
TEST(DeviceAnnouncementTest, AnAddressAnotherNameClaimsIsNoLongerTheDevicesOwn)
{
    const uint64_t other = cName + 1;  // another NAME: the next device instance of its kind
    struct Claim
    {
        bool ours;  // the configured device's NAME, else the other one
        unsigned char address;
    };
    struct Case
    {
        const char* name;
        std::vector<Claim> claims;  // after the configured device's claim at 20
        int address;                // where the source ends bound; -1: unbound
        bool left;                  // the registry reported the device as having no address
        int foundLines;             // besides the first binding
    };
    const Case cases[] = {
        {"another NAME claims the bound address", {{false, 20}}, -1, true, 0},
        {"then the own NAME is heard at another address", {{false, 20}, {true, 21}}, 21, true, 1},
        {"then the own NAME takes the address back", {{false, 20}, {true, 20}}, 20, true, 1},
        {"the device moves, another NAME claims its old address", {{true, 21}, {false, 20}}, 21, false, 0},
        {"the device moves, another NAME claims its new address", {{true, 21}, {false, 21}}, -1, true, 0},
        {"another NAME claims another address", {{false, 30}}, 20, false, 0},
        {"the device claims its address again", {{true, 20}}, 20, false, 0},
    };
    N2kTestBus::Clock clock;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Node bus;
        Reports reports;
        ConfigManagerImplementation config;
        config.InsertValue("HeadingSource0", "Source", "CanBus");
        config.InsertValue("HeadingSource0", "uniqueid", std::to_string(cName));
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        FollowingSource source(config, "HeadingSource0");
        N2kDeviceFrames::Deliver(bus.node, N2kDeviceFrames::Claim(20, cName));
        ASSERT_EQ(source.Instance(), 20);
        for (const Claim& claim : c.claims)
            N2kDeviceFrames::Deliver(bus.node, N2kDeviceFrames::Claim(claim.address, claim.ours ? cName : other));

        EXPECT_EQ(source.Instance(), c.address < 0 ? CanSourceBinding::cUnbound : c.address);
        unsigned char address = 0;
        EXPECT_EQ(ProductInfo::GetAddressFromUniqueId(static_cast<unsigned long>(cName), address), c.address >= 0);
        const auto all = reports.All();
        const auto left = std::find(all.begin(), all.end(),
                                    std::make_pair(static_cast<unsigned long>(cName), CanListener::cNoAddress));
        EXPECT_EQ(left != all.end(), c.left);
        if (left != all.end())
        {
            // Told before the NAME that took the address is.
            const auto taker = std::find_if(all.begin(), all.end(), [&](const std::pair<unsigned long, unsigned char>& r) {
                return r.first == static_cast<unsigned long>(other);
            });
            EXPECT_LT(left - all.begin(), taker - all.begin());
        }
        EXPECT_EQ(log.Count("NMEA 2000 source HeadingSource0: another device claimed address"), c.left ? 1 : 0);
        EXPECT_EQ(log.Count("NMEA 2000 source HeadingSource0: device " + std::to_string(cName) + " found at address"),
                  1 + c.foundLines);
    }
}
