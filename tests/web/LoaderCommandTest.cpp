#include "config/ConfigManagerImplementation.h"
#include "link/IReplySender.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "logging/FastnetLoggerImplementation.h"
#include "logging/N2kLoggerImplementation.h"
#include "logging/NmeaLoggerImplementation.h"
#include "store/DataStoreImplementation.h"
#include "system/FirmwareUpdateManager.h"
#include "web/WebRequestHandler.h"

#include "support/BusCapture.h"
#include "support/ConfigTestHome.h"
#include "support/ItemFields.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
class CountingReplySender : public IReplySender
{
public:
    void SendReply(eSenderId sender, eSenderInstance instance, const std::string& text, eBitField,
                   eMessageType) override
    {
        sent.push_back(std::to_string(sender) + ":" + std::to_string(instance) + " " + text);
    }
    std::vector<std::string> sent;
};

// "loader" against a real manager; no update here reaches the network (there is no image).
class LoaderCommandTest : public ::testing::Test
{
protected:
    std::string Body(const std::string& query)
    {
        std::string reply;
        m_handler->HandleDataRequests(query, reply);
        return reply;
    }
    void WaitUntilForgotten()
    {
        for (int i = 0; i < 1000 && m_manager.RunningCount() != 0; ++i)
        {
            m_manager.Maintenance();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(m_manager.RunningCount(), 0U);
    }

    ConfigTestHome m_home;
    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    DataStoreImplementation m_store{m_config, nullptr, nullptr};
    NmeaLoggerImplementation m_nmeaLog{*m_bus.Bus()};
    N2kLoggerImplementation m_n2kLog{*m_bus.Bus()};
    FastnetLoggerImplementation m_fastnetLog{*m_bus.Bus()};
    ExpeditionLoggerImplementation m_expeditionLog{*m_bus.Bus()};
    CountingReplySender m_replies;
    FirmwareUpdateManager m_manager{m_config, m_bus.Bus(), &m_replies};
    std::unique_ptr<WebRequestHandler> m_handler = std::make_unique<WebRequestHandler>(
        nullptr, nullptr, nullptr, nullptr, m_config, nullptr, m_store, m_expeditionLog, m_fastnetLog, &m_manager,
        nullptr, nullptr, m_bus.Bus(), m_n2kLog, m_nmeaLog, nullptr, nullptr);
};

// Refused addresses answer "Bad Request" and start nothing.
TEST_F(LoaderCommandTest, BadAddressesStartNothing)
{
    const char* const queries[] = {
        "loader=speed&mode=start&senderinstance=1&ipaddress=8.8.8.8&sequence=7",     // off the board network
        "loader=speed&mode=start&senderinstance=1&ipaddress=172.16.1.2&sequence=7",  // not the board's address
        "loader=speed&mode=start&senderinstance=1&ipaddress=172.16.1&sequence=7",    // not dotted IPv4
    };
    for (const char* query : queries)
        EXPECT_EQ(Body(query), "Bad Request") << query;
    EXPECT_EQ(m_manager.RunningCount(), 0U);
    EXPECT_TRUE(m_bus.Wait().empty());
}

// The instance and the sequence are whole decimal numbers of one board's range (0 to 254):
// anything else throws (the server answers 400) and nothing is started or stopped, so an
// image never goes to another board ("08" once went to board 0, "010" and "264" to board
// 8, "2abc" to board 2).
TEST_F(LoaderCommandTest, NumbersThatAreNotWholeDecimalNumbersOfTheRangeAreRefused)
{
    const char* const numbers[] = {"08", "010", "264", "2abc", "0x09", "-1", "255", "8.0", "+8", "", " ", "x",
                                   "99999999999"};
    for (const char* number : numbers)
    {
        for (const std::string mode : {"start", "stop"})
        {
            const std::string instance = "loader=speed&mode=" + mode + "&senderinstance=" + number + "&sequence=7";
            const std::string sequence = "loader=speed&mode=" + mode + "&senderinstance=8&sequence=" + number;
            std::string reply;
            if (*number != '\0')
            {
                EXPECT_THROW(m_handler->HandleDataRequests(instance, reply), std::invalid_argument) << instance;
            }
            EXPECT_THROW(m_handler->HandleDataRequests(sequence, reply), std::invalid_argument) << sequence;
            EXPECT_EQ(reply, "") << number;
        }
    }
    EXPECT_THROW(Body("loader=speed&mode=start&senderinstance=8"), std::invalid_argument);  // no sequence
    EXPECT_EQ(m_manager.RunningCount(), 0U);
    EXPECT_TRUE(m_bus.Wait().empty());

    EXPECT_EQ(Body("loader=speed&mode=start&senderinstance=8&sequence=20"), "Ok");
    EXPECT_EQ(m_manager.RunningCount(), 1U);
    WaitUntilForgotten();
    const std::vector<DataItem> items = m_bus.Wait();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().m_instance, 20);
}

TEST_F(LoaderCommandTest, AStartRunsTheUpdateWithTheSequenceAsProgressInstance)
{
    // "restart" contains "start".
    EXPECT_EQ(Body("loader=speed&mode=restart&senderinstance=1&ipaddress=172.16.1.1&sequence=7"), "Ok");
    EXPECT_EQ(m_manager.RunningCount(), 1U);
    WaitUntilForgotten();
    const std::vector<DataItem> items = m_bus.Wait();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().m_sender, eSenderLoader);
    EXPECT_EQ(items.front().m_instance, 7);
    EXPECT_EQ(ValuesOf(items, eFieldFirmwareUpdateProgress), (std::vector<double>{-1, 101}));

    // Without an address the board's own is taken.
    EXPECT_EQ(Body("loader=speed&mode=start&senderinstance=1&sequence=8"), "Ok");
    EXPECT_EQ(m_manager.RunningCount(), 1U);
    WaitUntilForgotten();
    // A stop of nothing is answered all the same; a mode that is neither is no command.
    EXPECT_EQ(Body("loader=speed&mode=stop&senderinstance=1&sequence=8"), "Ok");
    EXPECT_EQ(Body("loader=speed&mode=pause&senderinstance=1&sequence=8"), "Unknown command");
    EXPECT_EQ(Body("loader=speed&senderinstance=1&sequence=8"), "Unknown command");
    EXPECT_EQ(m_manager.RunningCount(), 0U);
}

TEST_F(LoaderCommandTest, AVXRStartSendsTheUpdateCommand)
{
    EXPECT_EQ(Body("loader=vxr&mode=start&senderinstance=3&sequence=1"), "Ok");
    EXPECT_EQ(m_replies.sent, (std::vector<std::string>{"22:3 {UA~VXR.zip}"}));
}
} // namespace
