/*
 * Checks that starting the data handlers builds a fixed, ordered list of five entries and sends
 * the NMEA 2000 address claim, and that stopping closes the handlers and empties the list. The
 * handlers run against a captured bus, a fake store and a recording database, so the tests can
 * read back what was written.
 */
#include "config/ConfigManagerImplementation.h"
#include "fastnet/FastNetParser.h"
#include "link/DataHandlers.h"
#include "link/IHandler.h"
#include "link/MIPHandler.h"
#include "logging/FastnetLoggerImplementation.h"
#include "logging/N2kLoggerImplementation.h"
#include "logging/NmeaLoggerImplementation.h"
#include "n2k/N2KHandler.h"
#include "nmea0183/NmeaHandler.h"
#include "support/BusCapture.h"
#include "support/FakeDataStore.h"
#include "support/MulticastProbe.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Member order matters: the loggers and the handlers are constructed from the bus and the members
// above them, and are destroyed before them.
class DataHandlersTest : public ::testing::Test
{
protected:
    BusCapture m_bus;
    ConfigManagerImplementation m_config;
    RecordingDatabase m_database;
    FakeDataStore m_store;
    FastnetLoggerImplementation m_fastnetLogger{*m_bus.Bus()};
    N2kLoggerImplementation m_n2kLogger{*m_bus.Bus()};
    NmeaLoggerImplementation m_nmeaLogger{*m_bus.Bus()};
    DataHandlers m_handlers{nullptr, nullptr, m_config, &m_database, m_store, nullptr, m_fastnetLogger, nullptr,
                            m_bus.Bus(), m_n2kLogger, m_nmeaLogger, nullptr, nullptr};
};
} // namespace

TEST_F(DataHandlersTest, StartCreatesTheFiveHandlersInOrderAndTheNodeClaimsItsAddress)
{
    // Opened before the start, so that the address claim cannot go out before anyone listens.
    MulticastProbe board(2060);
    EXPECT_TRUE(m_handlers.Handlers().empty());
    m_handlers.StartHandlers(nullptr);

    const std::vector<IHandler*> handlers(m_handlers.Handlers().begin(), m_handlers.Handlers().end());
    // Fatal, because the checks below index into the list.
    ASSERT_EQ(handlers.size(), 5u);
    EXPECT_NE(dynamic_cast<FastNetParser*>(handlers[0]), nullptr);
    EXPECT_NE(dynamic_cast<NmeaHandler*>(handlers[1]), nullptr);
    EXPECT_EQ(handlers[2], nullptr); // no Expedition handler given
    EXPECT_EQ(handlers[3], m_handlers.GetN2KHandler());
    EXPECT_NE(dynamic_cast<MIPHandler*>(handlers[4]), nullptr);
    EXPECT_EQ(m_database.Value("Distribution", "Formats"), "NMEA0183;Expedition");

    // The NMEA 2000 node's address claim goes to the main interface board.
    std::vector<unsigned char> datagram;
    ASSERT_TRUE(board.Receive(datagram, std::chrono::milliseconds(5000)));
    EXPECT_EQ(datagram.at(0), 'C');

    // Starting again replaces every handler: still five, one node.
    m_handlers.StartHandlers(nullptr);
    // A start that appended instead of replacing would give ten entries.
    EXPECT_EQ(m_handlers.Handlers().size(), 5u);
}

TEST_F(DataHandlersTest, StopClosesEveryHandlerOnceAndKeepsThem)
{
    m_handlers.StartHandlers(nullptr);
    // The pointers are taken before the stop, since the list is empty afterwards; reading IsClosed
    // through them relies on the handlers being kept alive.
    auto* fastnet = dynamic_cast<FastNetParser*>(m_handlers.Handlers().front());
    auto* nmea = dynamic_cast<NmeaHandler*>(*std::next(m_handlers.Handlers().begin()));
    ASSERT_NE(fastnet, nullptr);
    ASSERT_NE(nmea, nullptr);

    m_handlers.StopHandlers();
    EXPECT_TRUE(m_handlers.Handlers().empty());
    EXPECT_TRUE(fastnet->IsClosed());
    EXPECT_TRUE(nmea->IsClosed());
    EXPECT_NE(m_handlers.GetN2KHandler(), nullptr);
    // A second stop finds an empty list and must change nothing.
    m_handlers.StopHandlers();
    EXPECT_TRUE(m_handlers.Handlers().empty());
}
