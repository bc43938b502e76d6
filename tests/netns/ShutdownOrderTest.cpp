/*
 * Builds the calculation engine and the handler set as the application does, runs them, and calls
 * the application's own shut-down function to see in which order they stop. A probe takes the
 * place of the Expedition handler: when the set closes it, it asks the engine whether the
 * distribution thread is still running and keeps the answer. The test reads that answer
 * afterwards, together with the state of both engine threads.
 */
#include "app/OZProcessor.h"
#include "calc/CalcEngine.h"
#include "calc/CalcThread.h"
#include "config/ConfigManagerImplementation.h"
#include "distribution/DistributionThread.h"
#include "distribution/ExpeditionHandler.h"
#include "distribution/ExpeditionSender.h"
#include "link/DataHandlers.h"
#include "logging/ExpeditionLoggerImplementation.h"
#include "logging/FastnetLoggerImplementation.h"
#include "logging/N2kLoggerImplementation.h"
#include "logging/NmeaLoggerImplementation.h"
#include "n2k/N2KHandler.h"
#include "n2k/N2KSender.h"
#include "support/BusCapture.h"
#include "support/FakeDataStore.h"
#include "support/RecordingDatabase.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
// The Expedition handler of the set, telling whether the distribution thread still ran when
// the set closed its handlers.
class ClosingProbe : public ExpeditionHandler
{
public:
    ClosingProbe(ExpeditionLogger& logger, const CalcEngine*& engine)
        : ExpeditionHandler(logger, nullptr, nullptr), m_engine(engine)
    {
    }
    void Update(const DataItem&) override {}
    void Close() override
    {
        // The calls are counted so that the test can tell one close from none or several.
        ++m_closes;
        const DistributionThread* distribution = m_engine ? m_engine->GetDistributionThread() : nullptr;
        m_distributionRanAtClose = distribution != nullptr && distribution->IsRunning();
    }

    std::atomic<int> m_closes{0};
    // Starts as true, so a probe that was never closed fails the check instead of passing it.
    std::atomic<bool> m_distributionRanAtClose{true};

private:
    // A reference to the test's pointer, not a copy of it: the probe must exist before the handler
    // set, and so before the engine, and sees the engine only once the test fills the pointer in.
    // That pointer has to outlive the probe.
    const CalcEngine*& m_engine;
};

// The application's shut-down stops the distribution thread (with the NMEA 2000 sink it
// drives) before the handler set closes the NMEA 2000 node.
TEST(ShutdownOrderTest, TheDistributionThreadStopsBeforeTheHandlersClose)
{
    BusCapture bus;
    ConfigManagerImplementation config;
    RecordingDatabase database;
    FakeDataStore store;
    FastnetLoggerImplementation fastnetLogger(*bus.Bus());
    N2kLoggerImplementation n2kLogger(*bus.Bus());
    NmeaLoggerImplementation nmeaLogger(*bus.Bus());
    ExpeditionLoggerImplementation expeditionLogger(*bus.Bus());
    ExpeditionSender expeditionSender(nullptr, config, &database, expeditionLogger);
    N2KSender n2kSender(nullptr, config, bus.Bus(), n2kLogger);

    const CalcEngine* engineSeen = nullptr;
    ClosingProbe probe(expeditionLogger, engineSeen);
    DataHandlers handlers(nullptr, nullptr, config, &database, store, &probe, fastnetLogger, nullptr, bus.Bus(),
                          n2kLogger, nmeaLogger, nullptr, nullptr);
    handlers.StartHandlers(nullptr);
    // The order only matters if there is an NMEA 2000 node to close, so the test stops here when
    // the set made none.
    ASSERT_NE(handlers.GetN2KHandler(), nullptr);

    CalcEngine engine(nullptr, nullptr, config, nullptr, &database, store, expeditionSender, fastnetLogger, nullptr,
                      nullptr, bus.Bus(), &n2kSender, &nmeaLogger, nullptr, nullptr);
    // Must be set before the shut-down. With a null pointer the probe would record false, and the
    // test would pass without having looked at any thread.
    engineSeen = &engine;
    ASSERT_NE(engine.GetDistributionThread(), nullptr);
    engine.StartCalcEngine();
    ASSERT_TRUE(engine.GetDistributionThread()->IsRunning());
    EXPECT_EQ(engine.GetDistributionThread()->SinkCount(), 4u);

    // The shut-down stops the threads but leaves both objects alive, so their state can still be
    // asked below.
    OZProcessor::StopCalculationAndHandlers(&engine, &handlers);
    EXPECT_EQ(probe.m_closes.load(), 1);
    EXPECT_FALSE(probe.m_distributionRanAtClose.load());
    EXPECT_FALSE(engine.GetDistributionThread()->IsRunning());
    EXPECT_FALSE(engine.GetCalcThread()->IsRunning());
}
} // namespace
