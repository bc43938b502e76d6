#include "integration/DaemonFixture.h"
#include "integration/SqliteTool.h"
#include "support/MulticastProbe.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char* const cDatabaseDefaults = "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n";

int64_t Little(const Bytes& bytes, size_t at, size_t size)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
    return static_cast<int64_t>(value);
}

int64_t NowMilliseconds()
{
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The processor's time stamps among the datagrams of port 2040: data messages of sender 15.
bool IsTimeStamp(const Bytes& datagram)
{
    return datagram.size() >= 16 && datagram[0] == 'A' && datagram[7] == 15 && datagram[11] == 'D';
}

class MaintenanceLoopTest : public DaemonFixture
{
protected:
    std::string Database() const { return m_home + "/OZProcessor.db"; }

    // Stops the daemon with SIGINT; expects exit status 0 within the limit and the
    // shut-down line before the exit line.
    void ExpectPromptCleanStop(milliseconds limit)
    {
        const auto sent = Clock::now();
        Signal(SIGINT);
        int status = -1;
        ASSERT_TRUE(WaitForExit(static_cast<int>(limit.count()), status))
            << "no exit within " << limit.count() << " ms";
        EXPECT_LT(Clock::now() - sent, limit);
        EXPECT_EQ(status, 0);
        const auto lines = EventLogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(Body(lines.back()), " Exit O+Z Processor!");
        bool shutDown = false;
        for (const auto& line : lines)
            shutDown = shutDown || Body(line) == " Shutting down O+Z OZPX";
        EXPECT_TRUE(shutDown);
    }
};
} // namespace

TEST_F(MaintenanceLoopTest, TimeStampReachesTheBoardsEveryFourSeconds)
{
    MulticastProbe boards(2040);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));

    std::vector<Bytes> stamps;
    std::vector<Clock::time_point> arrivals;
    std::vector<int64_t> arrivalTimes;
    // Eight seconds of ticks, with room for a loaded machine (the gaps are checked below).
    const auto end = Clock::now() + milliseconds(20000);
    Bytes datagram;
    while (stamps.size() < 3 && Clock::now() < end)
    {
        if (boards.Receive(datagram, milliseconds(500)) && IsTimeStamp(datagram))
        {
            stamps.push_back(datagram);
            arrivals.push_back(Clock::now());
            arrivalTimes.push_back(NowMilliseconds());
        }
    }
    ASSERT_EQ(stamps.size(), 3U) << "time stamps are sent on the first tick and then every fourth";
    for (size_t i = 1; i < arrivals.size(); ++i)
    {
        const auto gap = std::chrono::duration_cast<milliseconds>(arrivals[i] - arrivals[i - 1]).count();
        EXPECT_GE(gap, 3000) << "gap " << i;
        EXPECT_LE(gap, 7000) << "gap " << i;
    }

    for (size_t n = 0; n < stamps.size(); ++n)
    {
        const Bytes& stamp = stamps[n];
        ASSERT_EQ(stamp.size(), 16U + 2 * 11);
        // Header: link 'A', version 1, sender 15 instance 0 to everyone, data message, no
        // bit field, two fields, 22 payload bytes.
        EXPECT_EQ(stamp[0], 'A');
        EXPECT_EQ(stamp[1], 1);
        EXPECT_EQ(stamp[7], 15);
        EXPECT_EQ(stamp[8], 0);
        EXPECT_EQ(stamp[9], 0xFF);
        EXPECT_EQ(stamp[10], 0xFF);
        EXPECT_EQ(stamp[11], 'D');
        EXPECT_EQ(stamp[12], 0);
        EXPECT_EQ(stamp[13], 2);
        EXPECT_EQ(Little(stamp, 14, 2), 22);
        // Field 0xFE02 (8 bytes, no decimals): UT in ms since 1970; field 0xFE03: ms since
        // UT midnight.
        EXPECT_EQ(Bytes(stamp.begin() + 16, stamp.begin() + 19), (Bytes{0x02, 0xFE, 0x80}));
        EXPECT_EQ(Bytes(stamp.begin() + 27, stamp.begin() + 30), (Bytes{0x03, 0xFE, 0x80}));
        const int64_t utMs = Little(stamp, 19, 8);
        EXPECT_NEAR(static_cast<double>(utMs), static_cast<double>(arrivalTimes[n]), 1000.0);
        EXPECT_EQ(Little(stamp, 30, 8), utMs % 86400000);
    }
    ExpectPromptCleanStop(milliseconds(6000));
}

TEST_F(MaintenanceLoopTest, StopWritesTheQueuedUpdatesFirst)
{
    SeedFile("OZProc/conf/OZ_Config.cfg", cDatabaseDefaults);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    ExpectPromptCleanStop(milliseconds(6000));
    // The loop queued the new software version at its start; the stop wrote it.
    EXPECT_EQ(SqliteTool::Query(Database(), "SELECT value FROM tblConfig WHERE section='Settings' AND key='Version';"),
              "V2_14_4");
}

struct UnwritableDatabase
{
    const char* name;
    const char* defaults;
    const char* sql; // run with the sqlite3 tool before the start
};

void PrintTo(const UnwritableDatabase& database, std::ostream* out)
{
    *out << database.name;
}

class UnwritableDatabaseTest : public MaintenanceLoopTest, public ::testing::WithParamInterface<UnwritableDatabase>
{
};

TEST_P(UnwritableDatabaseTest, StopIsStillPrompt)
{
    SeedFile("OZProc/conf/OZ_Config.cfg", GetParam().defaults);
    if (GetParam().sql != nullptr)
    {
        ASSERT_TRUE(SqliteTool::Run(Database(), GetParam().sql));
    }
    MulticastProbe boards(2040);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", DaemonFixture::cStartUpTimeoutMs));
    // The loop is at work against the database: its first tick, which tries the queue,
    // has sent the time stamp to the boards.
    bool ticked = false;
    Bytes datagram;
    for (const auto end = Clock::now() + milliseconds(10000); !ticked && Clock::now() < end;)
        ticked = boards.Receive(datagram, milliseconds(500)) && IsTimeStamp(datagram);
    ASSERT_TRUE(ticked) << "no time stamp from the first tick";
    ExpectPromptCleanStop(milliseconds(6000));
}

INSTANTIATE_TEST_SUITE_P(
    Databases, UnwritableDatabaseTest,
    ::testing::Values(
        UnwritableDatabase{
            "RefusesEveryWrite", cDatabaseDefaults,
            "CREATE TABLE tblConfig (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, section TEXT NOT NULL,"
            " key TEXT NOT NULL, value TEXT NOT NULL);"
            "CREATE TRIGGER refuseInsert BEFORE INSERT ON tblConfig BEGIN SELECT RAISE(ABORT, 'read-only'); END;"
            "CREATE TRIGGER refuseUpdate BEFORE UPDATE ON tblConfig BEGIN SELECT RAISE(ABORT, 'read-only'); END;"
            "CREATE TRIGGER refuseDelete BEFORE DELETE ON tblConfig BEGIN SELECT RAISE(ABORT, 'read-only'); END;"}),
    [](const ::testing::TestParamInfo<UnwritableDatabase>& info) { return std::string(info.param.name); });
