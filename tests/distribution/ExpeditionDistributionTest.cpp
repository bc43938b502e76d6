#include "distribution/ExpeditionDistribution.h"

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
