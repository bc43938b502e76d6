/*
 * Checks PingRequest with a runner that stands in for the ping program: which addresses lead to a
 * command, how its output is read and what is logged on failure. The runner is installed in
 * SystemUtility for the whole process, so the fixture puts it in before each test and takes it out
 * afterwards. Each test sets the output and status first, then pings.
 */
#include "config/ConfigManagerImplementation.h"
#include "system/CommandRunner.h"
#include "system/PingRequest.h"
#include "system/SystemUtility.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace
{
// Answers every command with the output and status set, and records it.
class PingRunner : public CommandRunner
{
public:
    // The command is recorded and the output handed over before the exception or the status, so a
    // failure while reading still leaves a recorded command and partial output. The member is
    // named through "this" because the parameter has the same name.
    int Run(const std::vector<std::string>& arguments, const std::string&, std::string* output) override
    {
        commands.push_back(arguments);
        if (output != nullptr)
            *output = this->output;
        if (throwWhileReading)
            throw std::bad_alloc();
        // A negative status means that the command could not be started, and errno then gives the
        // reason as it would after a real attempt.
        if (status < 0)
            errno = ENOENT;
        return status;
    }
    std::vector<std::vector<std::string>> commands;
    std::string output;
    int status = 0;
    bool throwWhileReading = false;
};

// The first line of ping's output. It is passed over when looking for an answer, so test outputs
// need it in front of their replies.
const std::string cBanner = "PING 10.0.0.1 (10.0.0.1) 0(28) bytes of data.\n";

class PingRequestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SystemUtility::SetCommandRunner(m_runner);
        // The switch of the privileged commands has no say over ping.
        ConfigManagerImplementation settings;
        settings.InsertValue("Settings", SystemUtility::cRunSystemCommandsKey, "false");
        SystemUtility::LoadConfig(settings);
    }
    // The runner outlives the fixture inside SystemUtility unless it is taken out here, and later
    // tests would then talk to it.
    void TearDown() override { SystemUtility::SetCommandRunner(nullptr); }

    std::shared_ptr<PingRunner> m_runner = std::make_shared<PingRunner>();
};
} // namespace

TEST_F(PingRequestTest, OnlyAddressesAndHostNamesArePinged)
{
    // 249 + 4 = 253 characters are still accepted; the case with one more is refused.
    const std::string longest = std::string(249, 'a') + ".net"; // 253 characters
    const struct
    {
        std::string address;
        bool runs;
    } cases[] = {
        {"127.0.0.1", true},
        {"::1", true},
        {"fe80::1:2", true},
        {"chartplotter-2.local", true},
        {longest, true},
        {longest + "x", false},
        {"", false},
        {"127.0.0.1;id", false},
        {"127.0.0.1 -f", false},
        {"-f", false},
        {"$(id)", false},
        {"host\nname", false},
        {"a_b", false},
        {"fe80::1%eth0", false},
    };
    for (const auto& c : cases)
    {
        // The runner serves all cases, so the commands of the case before have to go before
        // counting.
        m_runner->commands.clear();
        PingRequest ping;
        ping.Ping(c.address);
        // Fatal because the first command is read next; a refused address must not even reach the
        // runner.
        ASSERT_EQ(m_runner->commands.size(), c.runs ? 1U : 0U) << c.address;
        if (c.runs)
        {
            // As the daemon's own user, the address after the end of the options.
            EXPECT_EQ(m_runner->commands[0],
                      (std::vector<std::string>{"ping", "-s", "0", "-c", "4", "-w", "6", "--", c.address}));
        }
    }
}

TEST_F(PingRequestTest, AnAnswerIsALineAfterTheBannerWithItsSequenceAndTtl)
{
    // A reply holds both a sequence and a ttl; the unreachable notice below has the sequence only
    // and is no answer.
    const std::string reply = "8 bytes from 10.0.0.1: icmp_seq=1 ttl=64\n";
    const std::string silence = "From 10.0.0.2 icmp_seq=1 Destination Host Unreachable\n";
    const struct
    {
        const char* name;
        std::string output;
        bool answered;
    } cases[] = {
        {"second line", cBanner + reply, true},
        {"fifth line", cBanner + silence + silence + silence + reply, true},
        {"sixth line", cBanner + silence + silence + silence + silence + reply, false},
        {"banner only", std::string("icmp_seq= ttl=\n"), false},
        {"no ttl", cBanner + silence, false},
        {"ttl past 126 characters", cBanner + "icmp_seq=1" + std::string(120, ' ') + "ttl=64\n", false},
        {"nothing", std::string(), false},
    };
    for (const auto& c : cases)
    {
        m_runner->output = c.output;
        PingRequest ping;
        EXPECT_EQ(ping.Ping("10.0.0.1"), c.answered) << c.name;
    }
}

TEST_F(PingRequestTest, FailuresAreFalseWithTheirLines)
{
    EventLogWatch log;
    m_runner->status = -1;
    PingRequest ping;
    EXPECT_FALSE(ping.Ping("10.0.0.1"));
    EXPECT_TRUE(log.Contains("Error: Failed to Open Ping Request"));

    m_runner->status = 0;
    // The banner is delivered before the exception, so the failure happens with output already in
    // hand.
    m_runner->output = cBanner;
    m_runner->throwWhileReading = true;
    EXPECT_FALSE(ping.Ping("10.0.0.1"));
    EXPECT_TRUE(log.Contains("Error: Failed to Ping"));

    EXPECT_FALSE(ping.Ping("10.0.0.1;reboot"));
    EXPECT_TRUE(log.Contains("Error: Ping refused"));
}
