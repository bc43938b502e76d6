// The whole receive path of the daemon in one process: the main interface board's link
// 'C' datagrams (one CAN frame each) as the reader receives them, the protocol handler,
// the bus, the NMEA 2000 receive dispatcher (N2KHandler with its node: frame intake,
// message assembly, decoding, values published), the bus again and the data store.
// Counted is the CPU time of every thread of the process (CLOCK_PROCESS_CPUTIME_ID), per
// NMEA 2000 message, until the last value is stored.
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"
#include "link/MulticastSenderInterface.h"
#include "link/OZProtocolHandler.h"
#include "link/ProtocolMessage.h"
#include "logging/N2kLoggerImplementation.h"
#include "n2k/N2KHandler.h"
#include "n2k/N2kMessages.h"
#include "store/DataStoreImplementation.h"
#include "support/BoardCanFrame.h"
#include "FrameNode.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

constexpr uint8_t cSourceAddress = 21;
constexpr unsigned short cSourcePair = static_cast<unsigned short>((eSenderCanBus << 8) | cSourceAddress);

// The node's own frames (address claim, requests to the new device) go nowhere.
class NoSender : public MulticastSenderInterface
{
public:
    void Send(const std::vector<unsigned char>&) override {}
};

// Counts the items the dispatcher publishes with the checked value: one per message.
class ValueCount : public IDataItemObserver
{
public:
    ValueCount(MessageQueue<DataItem>* bus, eFieldId field) : IDataItemObserver(bus) { bus->Subscribe(field, this); }
    ~ValueCount() override { LeaveBus(); }
    void Update(const DataItem&) override { items.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<long> items{0};
};

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Feeds 2,000 datagrams per iteration, eight per receive batch as the reader hands them
// on, and waits until the bus is idle. The store must then hold the message's value from
// the device, and every message must have been published.
void WholePath(benchmark::State& state, N2KMsg msg, eFieldId checkField, double expected)
{
    MessageQueueImplementation<DataItem> bus;
    ConfigManagerImplementation config;
    DataStoreImplementation store(config, nullptr, &bus);
    N2kLoggerImplementation monitor(bus);
    N2KHandler receiver(nullptr, config, nullptr, nullptr, &bus, monitor, std::make_unique<NoSender>());
    ValueCount published(&bus, checkField);
    bus.StartThread();
    OZProtocolHandler handler(&bus, nullptr);

    msg.Source = cSourceAddress;
    std::vector<Bytes> datagrams;
    for (const Frame& frame : FramesOf(msg))
        datagrams.push_back(BoardCanFrame(frame.id, frame.len, frame.data));
    const long cMessages = 2000 / static_cast<long>(datagrams.size());
    constexpr size_t cBatch = 8;
    std::vector<Bytes> buffers(cBatch, Bytes(65535)); // as the reader receives them
    ProtocolMessage batch[cBatch];
    const double cpuStart = ProcessCpuSeconds();
    long messages = 0;
    for (auto _ : state)
    {
        size_t used = 0;
        for (long n = 0; n < cMessages; ++n)
        {
            for (const Bytes& datagram : datagrams)
            {
                Bytes& buffer = buffers[used];
                std::copy(datagram.begin(), datagram.end(), buffer.begin());
                batch[used++] = ProtocolMessage{buffer.data(), datagram.size()};
                if (used == cBatch)
                {
                    handler.ProcessMessages(batch, used);
                    used = 0;
                }
            }
        }
        handler.ProcessMessages(batch, used);
        bus.WaitUntilIdle();
        messages += cMessages;
    }
    const double cpu = ProcessCpuSeconds() - cpuStart;
    double value = 0.0;
    if (!store.RetrieveFloatData(checkField, cSourcePair, value, 60000) || std::fabs(value - expected) > 1e-6)
        state.SkipWithError("the value did not reach the data store");
    else if (published.items.load() != messages)
        state.SkipWithError("messages were lost on the way");
    state.SetItemsProcessed(messages);
    state.counters["cpu_us_per_msg"] = cpu * 1e6 / static_cast<double>(messages);
    state.counters["frames_per_msg"] = static_cast<double>(datagrams.size());
    state.counters["dropped"] = static_cast<double>(bus.DroppedCount());
}

void BM_WholePathSingleFrame(benchmark::State& state)
{
    N2KMsg msg;
    SetN2kPGN130306(msg, 0, 5.0, 0.7854, N2kWind_Apparent);
    WholePath(state, msg, eFieldMAWSMS, 5.0);
}
BENCHMARK(BM_WholePathSingleFrame)->UseRealTime()->MinTime(2.0);

void BM_WholePathFastPacket(benchmark::State& state)
{
    N2KMsg msg;
    SetN2kPGN129029(msg, 1, 19000, 3600.25, 50.123456, -1.654321, 12.5, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, 9, 0.9, 1.6,
                    47.2, 0, N2kGNSSt_GPS, 0, 0);
    WholePath(state, msg, eFieldGNSSLatitude, 50.123456);
}
BENCHMARK(BM_WholePathFastPacket)->UseRealTime()->MinTime(2.0);
} // namespace

BENCHMARK_MAIN();
