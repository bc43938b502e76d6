// Board link: datagrams checked, parsed and published per second on the receive path,
// and the cost and size of the messages built on the send path.
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"
#include "link/OZProtocolCompiler.h"
#include "link/OZProtocolHandler.h"
#include "link/ProtocolMessage.h"
#include "support/BoardCanFrame.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

struct Counter : IDataItemObserver
{
    explicit Counter(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) {}
    ~Counter() override { LeaveBus(); }
    void Update(const DataItem&) override { count.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<long> count{0};
};

// A speed board's log-pulse message: eight 4-byte fields.
Bytes SpeedBoardDatagram()
{
    OZProtocolCompiler builder;
    builder.BuildHeader('A', eSenderSpeedBoard, eInstanceInternal, eMessageData, eBitFieldNone);
    for (int i = 0; i < 8; ++i)
        builder.AddField(static_cast<eFieldId>(0x0200 + i), 1000 + i, 2);
    Bytes bytes;
    builder.GetBuffer(bytes);
    return bytes;
}

// An NMEA 0183 sentence from a board's serial port: a link '3' blob.
Bytes SentenceDatagram()
{
    OZProtocolCompiler builder;
    builder.BuildHeader('3', eSenderNMEA0183, eInstanceExternal1, eMessageData, eBitFieldNone);
    builder.AddStringData("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n");
    Bytes bytes;
    builder.GetBuffer(bytes);
    return bytes;
}

// Receive path: the handler's checks, the parse and the publish, with the bus thread
// delivering every item to one observer of the sender.
void ReceivePath(benchmark::State& state, const Bytes& datagram, eSenderId itemSender)
{
    MessageQueueImplementation<DataItem> bus;
    bus.StartThread();
    Counter observer(&bus);
    bus.Subscribe(itemSender, &observer);
    OZProtocolHandler handler(&bus, nullptr);
    Bytes buffer(65535);
    const int cBatch = 1000;
    long datagrams = 0;
    for (auto _ : state)
    {
        for (int n = 0; n < cBatch; ++n)
        {
            std::copy(datagram.begin(), datagram.end(), buffer.begin()); // as the reader receives it
            ProtocolMessage message{buffer.data(), datagram.size()};
            handler.ProcessMessage(message);
        }
        bus.WaitUntilIdle();
        datagrams += cBatch;
    }
    state.SetItemsProcessed(datagrams);
    state.counters["bytes_per_datagram"] = static_cast<double>(datagram.size());
    state.counters["delivered"] = static_cast<double>(observer.count.load());
}

void BM_ReceiveCanFrame(benchmark::State& state)
{
    ReceivePath(state, BoardCanFrame(0x09F80103, {1, 2, 3, 4, 5, 6, 7, 8}), eSenderCanBus);
}
BENCHMARK(BM_ReceiveCanFrame)->UseRealTime();

void BM_ReceiveSpeedBoardFields(benchmark::State& state)
{
    ReceivePath(state, SpeedBoardDatagram(), eSenderSpeedBoard);
}
BENCHMARK(BM_ReceiveSpeedBoardFields)->UseRealTime();

void BM_ReceiveNmeaSentence(benchmark::State& state)
{
    ReceivePath(state, SentenceDatagram(), eSenderNMEA0183);
}
BENCHMARK(BM_ReceiveNmeaSentence)->UseRealTime();

// Refused datagrams cost no bus work: a length word beyond the datagram.
void BM_ReceiveRefused(benchmark::State& state)
{
    Bytes datagram = SpeedBoardDatagram();
    datagram[14] = 0xFF;
    OZProtocolHandler handler(nullptr, nullptr);
    for (auto _ : state)
    {
        ProtocolMessage message{datagram.data(), datagram.size()};
        handler.ProcessMessage(message);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveRefused);

// Send path: a status message of the processor with n 4-byte fields of 2 decimals.
void BM_BuildFieldList(benchmark::State& state)
{
    OZProtocolCompiler builder;
    Bytes message;
    const int fields = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        builder.BuildHeader('A', eSenderOZProcessor, eInstanceInternal, eMessageData, eBitFieldNone);
        for (int i = 0; i < fields; ++i)
            builder.AddField(static_cast<eFieldId>(0x1200 + i), 1234 + i, 2);
        builder.GetBuffer(message);
        benchmark::DoNotOptimize(message.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_message"] = static_cast<double>(message.size());
}
BENCHMARK(BM_BuildFieldList)->Arg(1)->Arg(8)->Arg(32);

// Send path: a blob (an NMEA 0183 sentence to a board's serial port).
void BM_BuildSentenceBlob(benchmark::State& state)
{
    OZProtocolCompiler builder;
    Bytes message;
    const std::string sentence = "$IIVHW,,T,,M,6.52,N,12.07,K*55\r\n";
    for (auto _ : state)
    {
        builder.BuildHeader('3', eSenderOZProcessor, eInstanceInternal, eMessageData, eBitFieldNone);
        builder.AddStringData(sentence);
        builder.GetBuffer(message);
        benchmark::DoNotOptimize(message.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_message"] = static_cast<double>(message.size());
}
BENCHMARK(BM_BuildSentenceBlob);
} // namespace

BENCHMARK_MAIN();
