// The Expedition output through a real UDP output and TCP server, read by a fake
// Expedition peer (Python) that checks framing and checksum on its own.
#include "config/ConfigManagerImplementation.h"
#include "distribution/ExpeditionSender.h"
#include "logging/ExpeditionLogger.h"
#include "support/EventLogWatch.h"
#include "support/LanPeer.h"
#include "system/NetworkUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr unsigned short cUdpPort = 10140;
constexpr unsigned short cTcpPort = 10141;

class SilentExpeditionLogger : public ExpeditionLogger
{
public:
    void StoreMessage(const std::vector<unsigned char>&, bool) override {}
};

// The fake peer as a child process; its report lines are read as they come.
class ExpeditionPeer
{
public:
    explicit ExpeditionPeer(int count)
    {
        const std::string command = std::string("/usr/bin/python3 ") + OZP_SOURCE_DIR +
                                    "/tests/integration/expedition_peer.py --udp " + std::to_string(cUdpPort) +
                                    " --tcp " + std::to_string(cTcpPort) + " --count " + std::to_string(count) +
                                    " --timeout 20";
        m_pipe = ::popen(command.c_str(), "r");
    }
    ~ExpeditionPeer()
    {
        if (m_pipe)
            ::pclose(m_pipe);
    }
    ExpeditionPeer(const ExpeditionPeer&) = delete;
    ExpeditionPeer& operator=(const ExpeditionPeer&) = delete;

    // The next report line; empty at the end.
    std::string Line()
    {
        char buffer[1024];
        if (!m_pipe || std::fgets(buffer, sizeof(buffer), m_pipe) == nullptr)
            return std::string();
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return line;
    }
    // The rest of the report and the peer's exit status.
    int Finish(std::vector<std::string>& lines)
    {
        for (std::string line = Line(); !line.empty(); line = Line())
            lines.push_back(line);
        const int status = ::pclose(m_pipe);
        m_pipe = nullptr;
        return status;
    }

private:
    FILE* m_pipe = nullptr;
};

bool ServerHasClient()
{
    const auto connections = NetworkUtils::GetTCPConnections();
    const auto server = connections.find("Expedition:" + std::to_string(cTcpPort));
    return server != connections.end() && !server->second.empty();
}

TEST(ExpeditionSenderLanTest, FakePeerReceivesCheckedPacketsOnUdpAndTcp)
{
    ConfigManagerImplementation config;
    LanPeer::ConfigureLanOutputs(config, "Expedition", cUdpPort, cTcpPort);
    SilentExpeditionLogger logger;
    ExpeditionSender sink(nullptr, config, nullptr, logger);
    sink.LoadConfig(true);

    // Two packets on each transport: the MOB packet and one boat data packet.
    ExpeditionPeer peer(4);
    ASSERT_EQ(peer.Line(), "connected");
    ASSERT_EQ(peer.Line(), "ready");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ServerHasClient() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(ServerHasClient());

    EventLogWatch watch;
    sink.SendMob(true);
    SpeedHeadingDataInfo speed;
    speed.boatSpeed = 5.0;
    sink.SendSpeedHeadingData(speed);
    sink.SendBuffer();

    std::vector<std::string> lines;
    EXPECT_EQ(peer.Finish(lines), 0);
    int mob = 0;
    int boat = 0;
    for (const std::string& line : lines)
    {
        EXPECT_EQ(line.rfind("ok ", 0), 0u) << line;
        mob += line == "ok #M,MOB*02" ? 1 : 0;
        boat += line == "ok #0,1,5.00*39" ? 1 : 0;
    }
    EXPECT_EQ(mob, 2);
    EXPECT_EQ(boat, 2);
    EXPECT_TRUE(watch.Contains("Sent MOB to Expedition."));
}
} // namespace
