#include "distribution/ExpeditionDistribution.h"

#include "OutputSources.h"
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "distribution/ExpeditionChannelInfo.h"
#include "distribution/ExpeditionSender.h"
#include "distribution/ExpeditionUtility.h"
#include "logging/ExpeditionLogger.h"
#include "support/FakeDataStore.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
class NoLogger : public ExpeditionLogger
{
public:
    void StoreMessage(const std::vector<unsigned char>&, bool) override {}
};

// The sink with its transports replaced by a list of the packets it would send; it
// builds no outputs, but counts the rebuilds.
class CapturingSink : public ExpeditionSender
{
public:
    using ExpeditionSender::ExpeditionSender;

    void LoadConfig(bool) override { ++rebuilds; }

    std::vector<std::string> Packets()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return packets;
    }
    // Waits (at most 10 s) until count packets were sent.
    bool WaitForPackets(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return sent.wait_for(lock, std::chrono::seconds(10), [&] { return packets.size() >= count; });
    }

    int rebuilds = 0;

protected:
    bool Transmit(const char* packet, size_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        packets.emplace_back(packet, length);
        sent.notify_all();
        return true;
    }

private:
    std::mutex mutex;
    std::condition_variable sent;
    std::vector<std::string> packets;
};

class FixedChannels : public ExpeditionChannelInfo
{
public:
    std::string GetChannelLabel(ExChannel) override { return std::string(); }
    unsigned char GetChannelFormat(ExChannel) override { return 0x61; }
    std::vector<ExpeditionUserConfiguration> GetExportChannels() override { return rows; }
    bool IsAlternatingEnabled() override { return false; }
    std::vector<ExpeditionUserConfiguration> rows;
};

class ExpeditionDistributionTest : public ::testing::Test
{
protected:
    void Connect(const char* type)
    {
        config.InsertValue(Section::cDistribution, "NetworkConnections", "exp");
        config.InsertValue("NetworkConnection:exp", "Enabled", "1");
        config.InsertValue("NetworkConnection:exp", "ConnectionType", type);
        config.InsertValue("NetworkConnection:exp", "Format", "Expedition");
        config.InsertValue("NetworkConnection:exp", "AdaptorAddress", "127.0.0.1");
        config.InsertValue("NetworkConnection:exp", "UDPAddress", "127.0.0.1");
        config.InsertValue("NetworkConnection:exp", "Port", "10160");
    }

    std::unique_ptr<ExpeditionDistribution> Make()
    {
        return std::make_unique<ExpeditionDistribution>(config, &database, store, sink, &channels, nullptr, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                        nullptr, nullptr, nullptr);
    }

    ConfigManagerImplementation config;
    RecordingDatabase database;
    FakeDataStore store;
    NoLogger logger;
    CapturingSink sink{nullptr, config, &database, logger};
    FixedChannels channels;
};
} // namespace

TEST_F(ExpeditionDistributionTest, SlotLengthByOutputFrequency)
{
    const int expected[] = {7, 71, 35, 23, 17, 14, 11, 10, 8, 7, 7, 7};
    for (int f = 0; f <= 11; ++f)
        EXPECT_EQ(ExpeditionDistribution::SlotLengthMs(f), expected[f]) << f;
    EXPECT_EQ(ExpeditionDistribution::SlotLengthMs(-1), 7);
}

TEST_F(ExpeditionDistributionTest, RunsOnlyWhileAnExpeditionConnectionExists)
{
    config.InsertValue(Section::cDistribution, Key::cOutputFrequency, "10");
    store.Set(eFieldBoatSpeedKts_1200, 0x0F00, 5.0);
    auto scheduler = Make();
    EXPECT_FALSE(scheduler->IsRunning());
    EXPECT_EQ(sink.rebuilds, 1);

    for (const char* type : {"UDP Output", "TCP Server"})
    {
        Connect(type);
        scheduler->LoadConfig();
        EXPECT_TRUE(scheduler->IsRunning()) << type;
        const size_t before = sink.Packets().size();
        ASSERT_TRUE(sink.WaitForPackets(before + 2)) << type;
        EXPECT_EQ(sink.Packets().back(), "#0,1,5.00*39\r\n");
    }
    EXPECT_EQ(sink.rebuilds, 3);

    // Removing the last connection and reloading stops the thread; nothing more is sent.
    config.SetValue("NetworkConnection:exp", "Enabled", "0");
    scheduler->LoadConfig();
    EXPECT_FALSE(scheduler->IsRunning());
    const size_t stopped = sink.Packets().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(sink.Packets().size(), stopped);
}

TEST_F(ExpeditionDistributionTest, DampedPairFirstWhereTheSettingAsksAndCalculatedOnlyElsewhere)
{
    store.Set(eFieldBoatSpeedKts_1200, 0x1000, 6.0);
    store.Set(eFieldBoatSpeedKts_1200, 0x0F00, 5.0);
    // True wind speed and direction are taken from the calculated pair only.
    store.Set(eFieldTrueWindSpeedKts, 0x1000, 20.0);
    store.Set(eFieldTrueWindDirDegT, 0x1000, 90.0);
    store.Set(eFieldVMGKts, 0x1000, 4.0);
    store.Set(eFieldSignedLeeway, 0x0F00, 2.0);

    for (const bool damped : {false, true})
    {
        config.SetValue(Section::cDistribution, Key::cDampNetworkData, damped ? "true" : "false");
        auto scheduler = Make();
        ASSERT_FALSE(scheduler->IsRunning());
        EXPECT_EQ(scheduler->PrimaryPair(), damped ? 0x1000 : 0x0F00);
        scheduler->RunSlot(0);
        scheduler->RunSlot(2);
        scheduler->RunSlot(13);
        ASSERT_FALSE(sink.Packets().empty());
        const std::string packet = sink.Packets().back();
        EXPECT_TRUE(ExpeditionUtility::CheckCrC(std::vector<uint8_t>(packet.begin(), packet.end()))) << packet;
        EXPECT_NE(packet.find(damped ? ",1,6.00" : ",1,5.00"), std::string::npos) << packet;
        EXPECT_EQ(packet.find(",5,"), std::string::npos) << packet;
        EXPECT_EQ(packet.find(",6,"), std::string::npos) << packet;
        // VMG only from the damped pair when asked; leeway then falls back to the calculated one.
        EXPECT_EQ(packet.find(",31,4.00,10,2.00") != std::string::npos, damped) << packet;
    }
}

TEST_F(ExpeditionDistributionTest, UserChannelsReadDampedInstanceFirstThenTheRowsPair)
{
    channels.rows = {{eFieldBoatSpeedKts_1200, 0x0F00, 177, true},
                     {eFieldHeelAngleDeg, 0x0702, 178, true},
                     {eFieldTrimAngle, 0x0F00, 179, true}};
    store.Set(eFieldBoatSpeedKts_1200, 0x1000, 6.5);
    store.Set(eFieldBoatSpeedKts_1200, 0x0F00, 5.0);
    store.Set(eFieldHeelAngleDeg, 0x0702, 12.0);
    auto scheduler = Make();
    scheduler->RunSlot(13);
    ASSERT_EQ(sink.Packets().size(), 1u);
    const std::string packet = sink.Packets()[0];
    EXPECT_EQ(packet.substr(0, packet.find('*')), "#0,177,6.500,178,12.000") << packet;
}

// The slots that read the calculation objects, each with real ones: what each slot puts
// in the packet that slot 13 sends.
class ExpeditionSlotsTest : public ExpeditionDistributionTest
{
protected:
    std::unique_ptr<ExpeditionDistribution> MakeWithSources()
    {
        return std::make_unique<ExpeditionDistribution>(
            config, &database, store, sink, &channels, sources.gps.get(), sources.depth.get(),
            sources.manOverboard.get(), nullptr, sources.startTimer.get(), sources.tides.get(), nullptr, nullptr,
            nullptr, sources.rudder.get(), nullptr);
    }
    // The items of the packet that the slot and slot 13 make; empty when none is sent.
    std::string Items(ExpeditionDistribution& scheduler, int slot)
    {
        const size_t before = sink.Packets().size();
        scheduler.RunSlot(slot);
        scheduler.RunSlot(13);
        if (sink.Packets().size() == before)
            return std::string();
        const std::string packet = sink.Packets().back();
        EXPECT_TRUE(ExpeditionUtility::CheckCrC(std::vector<uint8_t>(packet.begin(), packet.end()))) << packet;
        return packet.substr(0, packet.find('*'));
    }

    BusCapture bus;
    OutputSources sources{config, store, bus, sink};
};

TEST_F(ExpeditionSlotsTest, EachSlotSendsWhatItsSourceGives)
{
    auto scheduler = MakeWithSources();
    struct Case
    {
        const char* what;
        std::function<void()> given;
        int slot;
        const char* items;
    };
    const std::vector<Case> cases = {
        // The anchor watch first: its record has no track, so no cross-track error (never 0),
        // and its distance goes out only with a bearing.
        {"anchor watch", [&] { sources.Waypoints(150.0, 55.0, -120.0), sources.AnchorWatch(true); }, 4, ""},
        // Then the GNSS source (the navigation source is not asked here).
        {"GNSS waypoint", [&] { sources.AnchorWatch(false); }, 4, "#0,91,-0.06"},
        {"default depth source", [&] { sources.Depths(8.0, 12.5); }, 5, "#0,17,12.50"},
        {"trip log without a stored log", [&] { store.Set(eFieldWaterTripLogNm, 0x0F00, 12.34); }, 7, ""},
        {"trip log", [&] { store.Set(eFieldWaterStoredLogNm, 0x0F00, 1234.5); }, 7, "#0,140,12.34"},
        {"no man overboard, the timer running", [&] { sources.startTimer->Start(); }, 8, ""},
        // A mile south of the boat: range in miles, bearing true.
        {"man overboard", [&] { sources.ManOverboardBehind(); }, 8, "#0,290,1.00,289,180.0"},
        {"no current computed", [] {}, 10, ""},
        // Set 090 true goes out magnetic (variation 2 W), drift in knots.
        {"current", [&] { sources.CurrentEastward(), sources.tides->CalculateTideData(); }, 10, "#0,11,92.00,12,1.9"},
        {"rudder, heel and trim",
         [&] {
             store.Set(eFieldRudderAngleDeg, OutputSources::cRudderPair, -4.26);
             store.Set(eFieldHeelAngleDeg, 0x0F00, 12.5);
             store.Set(eFieldTrimAngle, 0x0F00, 1.2);
         },
         11, "#0,20,-4.30,18,12.50,19,1.20"},
        // Forestay (station 0) and backstay (1) have channels, the code zero tack (74) none.
        {"loadcells", [&] { sources.Loadcells({{0, 2.5}, {1, 3.25}, {74, 9.0}}); }, 13, "#0,22,2.5000,171,3.2500"},
    };
    for (const Case& c : cases)
    {
        c.given();
        EXPECT_EQ(Items(*scheduler, c.slot), c.items) << c.what;
    }
}

// Heading, rate of turn and boat speed each go out only while known: an unknown one is
// left out, never sent as 0.
TEST_F(ExpeditionSlotsTest, SpeedAndHeadingLeaveOutWhatIsUnknown)
{
    auto scheduler = MakeWithSources();
    struct Case
    {
        const char* what;
        std::function<void()> given;
        const char* items;
    };
    const std::vector<Case> cases = {
        {"nothing known", [] {}, ""},
        // 090 true goes out magnetic (variation 2 W).
        {"heading alone", [&] { store.Set(eFieldHeadingDegT_1500, 0x0F00, 90.0); }, "#0,13,92.00"},
        {"heading and boat speed", [&] { store.Set(eFieldBoatSpeedKts_1200, 0x0F00, 5.0); }, "#0,13,92.00,1,5.00"},
        {"boat speed alone", [&] { store.Remove(eFieldHeadingDegT_1500, 0x0F00); }, "#0,1,5.00"},
        {"rate of turn alone",
         [&] { store.Remove(eFieldBoatSpeedKts_1200, 0x0F00), store.Set(eFieldYawGyroRate, 0x0F00, 1.5); },
         "#0,32,1.50"},
    };
    for (const Case& c : cases)
    {
        c.given();
        EXPECT_EQ(Items(*scheduler, 2), c.items) << c.what;
    }
}
