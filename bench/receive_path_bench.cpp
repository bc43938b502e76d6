// The whole receive path of the daemon in one process: the main interface board's link
// 'C' datagrams (one CAN frame each) as the reader receives them, the protocol handler,
// the bus, the NMEA 2000 receive dispatcher (N2KHandler with its node: frame intake,
// message assembly, decoding, values published), the bus again and the data store.
// Counted is the CPU time of every thread of the process (CLOCK_PROCESS_CPUTIME_ID), per
// NMEA 2000 message, until the last value is stored. The same for NMEA 0183: the board's
// link '3' datagrams carrying its serial port's text, the NMEA 0183 receiver (lines cut,
// address and checksum tested, the monitor's table, the receive filter, parsing, source
// priorities, values published), per sentence.
#include "n2k/N2kMessages.h"
#include "ReceivePath.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr uint8_t cSourceAddress = 21;
constexpr unsigned short cSourcePair = static_cast<unsigned short>((eSenderCanBus << 8) | cSourceAddress);

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Hands the datagrams on rounds times over, eight per receive batch as the reader hands
// them on, and waits until the bus is idle.
void Feed(ReceivePath& path, const std::vector<Bytes>& datagrams, long rounds)
{
    constexpr size_t cBatch = 8;
    size_t used = 0;
    for (long n = 0; n < rounds; ++n)
    {
        for (const Bytes& datagram : datagrams)
        {
            Bytes& buffer = path.buffers[used];
            std::copy(datagram.begin(), datagram.end(), buffer.begin());
            path.batch[used++] = ProtocolMessage{buffer.data(), datagram.size()};
            if (used == cBatch)
            {
                path.handler.ProcessMessages(path.batch, used);
                used = 0;
            }
        }
    }
    path.handler.ProcessMessages(path.batch, used);
    path.bus.WaitUntilIdle();
}

// Feeds 2,000 datagrams per iteration, eight per receive batch as the reader hands them
// on, and waits until the bus is idle. The store must then hold the message's value from
// the device, and every message must have been published.
void WholePath(benchmark::State& state, N2KMsg msg, eFieldId checkField, double expected)
{
    ReceivePath path(checkField);
    MessageQueueImplementation<DataItem>& bus = path.bus;

    msg.Source = cSourceAddress;
    const std::vector<Bytes> datagrams = DatagramsOf(msg);
    const long cMessages = 2000 / static_cast<long>(datagrams.size());
    const double cpuStart = ProcessCpuSeconds();
    long messages = 0;
    for (auto _ : state)
    {
        Feed(path, datagrams, cMessages);
        messages += cMessages;
    }
    const double cpu = ProcessCpuSeconds() - cpuStart;
    double value = 0.0;
    if (!path.store.RetrieveFloatData(checkField, cSourcePair, value, 60000) || std::fabs(value - expected) > 1e-6)
        state.SkipWithError("the value did not reach the data store");
    else if (path.published.items.load() != messages)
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

// The benchmark's argument is the number of sentences of cNmeaCycle per datagram (1: one
// link '3' message per sentence, the dearest case; 6: the port's text of one cycle in one
// message).

void BM_WholePathNmea0183(benchmark::State& state)
{
    ReceivePath path(eFieldRawMAWSKts);
    MessageQueueImplementation<DataItem>& bus = path.bus;

    const int perDatagram = static_cast<int>(state.range(0));
    std::vector<Bytes> datagrams;
    for (int first = 0; first < cNmeaCycleLength; first += perDatagram)
    {
        std::string text;
        for (int i = first; i < first + perDatagram && i < cNmeaCycleLength; ++i)
            text += cNmeaCycle[i];
        datagrams.push_back(NmeaDatagram(text));
    }
    constexpr long cCycles = 400; // 2,400 sentences per iteration
    const double cpuStart = ProcessCpuSeconds();
    long sentences = 0;
    long cycles = 0;
    for (auto _ : state)
    {
        Feed(path, datagrams, cCycles);
        sentences += cCycles * cNmeaCycleLength;
        cycles += cCycles;
    }
    const double cpu = ProcessCpuSeconds() - cpuStart;
    double speed = 0.0;
    double temperature = 0.0;
    if (!path.store.RetrieveFloatData(eFieldRawMAWSKts, cNmeaPair, speed, 60000) || std::fabs(speed - 12.5) > 1e-6 ||
        !path.store.RetrieveFloatData(eFieldAirTempDegC_0700, cNmeaPair, temperature, 60000) ||
        std::fabs(temperature - 19.5) > 1e-6)
        state.SkipWithError("the values did not reach the data store");
    else if (path.published.items.load() != cycles)
        state.SkipWithError("sentences were lost on the way");
    state.SetItemsProcessed(sentences);
    state.counters["cpu_us_per_sentence"] = cpu * 1e6 / static_cast<double>(sentences);
    state.counters["dropped"] = static_cast<double>(bus.DroppedCount());
}
BENCHMARK(BM_WholePathNmea0183)->Arg(1)->Arg(6)->UseRealTime()->MinTime(2.0);

// The daemon's regime: the interface board's frames arrive in bursts (here 20 frames, wind
// and position messages in turn, every 10 ms), and between two bursts the processor runs
// other threads and processes that push the path's code and data out of the caches. Each
// iteration first sweeps a buffer larger than the caches (not timed), then hands one burst
// on in batches as the reader would, on this thread (the bus delivers on the publisher's
// thread when idle). Timed is the burst alone, per frame.
void BM_WholePathColdBursts(benchmark::State& state)
{
    ReceivePath path(eFieldGNSSLatitude);

    N2KMsg wind;
    SetN2kPGN130306(wind, 0, 5.0, 0.7854, N2kWind_Apparent);
    N2KMsg position;
    SetN2kPGN129029(position, 1, 19000, 3600.25, 50.123456, -1.654321, 12.5, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, 9, 0.9,
                    1.6, 47.2, 0, N2kGNSSt_GPS, 0, 0);
    wind.Source = cSourceAddress;
    position.Source = cSourceAddress + 1;
    std::vector<Bytes> traffic = DatagramsOf(wind);
    for (Bytes& datagram : DatagramsOf(position))
        traffic.push_back(std::move(datagram));
    constexpr size_t cBurst = 20;
    std::vector<unsigned char> sweep(64u << 20);
    size_t next = 0;
    long frames = 0;
    double seconds = 0.0;
    std::vector<double> bursts;
    bursts.reserve(state.max_iterations);
    for (auto _ : state)
    {
        for (size_t i = 0; i < sweep.size(); i += 64)
            sweep[i] = static_cast<unsigned char>(sweep[i] + 1);
        benchmark::ClobberMemory();
        const auto start = std::chrono::steady_clock::now();
        path.Burst(traffic, next, cBurst);
        const double burst = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(burst);
        seconds += burst;
        bursts.push_back(burst);
        frames += static_cast<long>(cBurst);
    }
    if (path.published.items.load() == 0)
        state.SkipWithError("no position reached the bus");
    state.SetItemsProcessed(frames);
    state.counters["us_per_frame"] = seconds * 1e6 / static_cast<double>(frames);
    // The median burst: the mean moves with whatever else the machine did in a few bursts.
    if (!bursts.empty())
    {
        std::nth_element(bursts.begin(), bursts.begin() + static_cast<long>(bursts.size() / 2), bursts.end());
        state.counters["median_us_per_frame"] = bursts[bursts.size() / 2] * 1e6 / static_cast<double>(cBurst);
    }
}
BENCHMARK(BM_WholePathColdBursts)->UseManualTime()->Iterations(300);
} // namespace

BENCHMARK_MAIN();
