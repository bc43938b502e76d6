// Boat-data packets of 10 items through the Expedition input: one raw LAN item of link 'E'
// handed to the handler as the bus would, checked, parsed and published on a running bus
// (whose thread delivers the items to nobody).
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "distribution/ExpeditionHandler.h"
#include "distribution/ExpeditionUtility.h"
#include "logging/ExpeditionLogger.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
class SilentLogger : public ExpeditionLogger
{
public:
    void StoreMessage(const std::vector<unsigned char>&, bool) override {}
};

std::string Packet(const std::string& body)
{
    char tail[8];
    std::snprintf(tail, sizeof(tail), "*%02X\r\n",
                  static_cast<unsigned>(ExpeditionUtility::CalcCrc(std::vector<uint8_t>(body.begin(), body.end()))));
    return body + tail;
}

void BM_ExpeditionBoatData10Items(benchmark::State& state)
{
    MessageQueueImplementation<DataItem> bus;
    bus.StartThread();
    SilentLogger logger;
    ExpeditionHandler handler(logger, nullptr, &bus);
    // Ten channels as the software sends them, mark time and range among them.
    const std::string text =
        Packet("#0,88,0.0123,105,1.25,106,212.5,91,0.02,92,6.4,204,0.0021,48,50.7512,49,-1.3021,140,12.34,1,7.25");
    DataItem raw(eSenderExpedition, eInstanceNet, nullptr, 'E');
    raw.SetMessageData(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    for (auto _ : state)
        handler.Update(raw);
    bus.WaitUntilIdle();
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK(BM_ExpeditionBoatData10Items);
BENCHMARK_MAIN();
