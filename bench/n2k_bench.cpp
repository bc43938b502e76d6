// NMEA 2000: frames taken into complete messages per second (a single-frame PGN and a
// 223-byte fast packet of 32 frames), and messages encoded into their bytes and frames.
#include "n2k/N2kMessages.h"
#include "n2k/N2KUtils.h"
#include "n2k/NMEA2000.h"
#include "FrameNode.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Feeds the same frames to one node on every pass. An index below GetMaxN2kCANMsgs() is taken as
// the slot of a finished message; any other index means this frame completed none.
void Assemble(benchmark::State& state, const std::vector<Frame>& frames)
{
    FrameNode node;
    int64_t messages = 0;
    for (auto _ : state)
    {
        for (const Frame& frame : frames)
        {
            uint8_t index = node.SetN2kCANBufMsg(frame.id, frame.len, frame.data);
            if (index < node.GetMaxN2kCANMsgs())
            {
                benchmark::DoNotOptimize(node.CANMsgSlot(index).N2kMsg.Data[0]);
                // The slot is given back only after its data has been read, so that later passes
                // can use it again.
                node.CANMsgSlot(index).Release();
                ++messages;
            }
        }
    }
    // Items are frames, not messages: a pass over the 32-frame packet adds 32 items but at most
    // one to the messages/s counter.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames.size()));
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}

void BM_DecodeSingleFrame(benchmark::State& state)
{
    N2KMsg msg(21);
    SetN2kPGN130306(msg, 0, 5.0, 0.7854, N2kWind_Apparent);
    // The message is split into frames once, before the timed loop, so only the reassembly is
    // measured.
    Assemble(state, FramesOf(msg));
}
BENCHMARK(BM_DecodeSingleFrame);

void BM_DecodeFastPacket223(benchmark::State& state)
{
    N2KMsg msg(21);
    msg.SetPGN(126996);
    // Fills the payload with 0 to 222. A fast packet holds 6 data bytes in its first frame and 7
    // in each later one, so 223 = 6 + 31 * 7 gives 32 full frames.
    for (int i = 0; i < N2KMsg::MaxDataLen; ++i)
        msg.AddByte(static_cast<uint8_t>(i));
    Assemble(state, FramesOf(msg));
}
BENCHMARK(BM_DecodeFastPacket223);

// A message encoded into its bytes: what every output sink does per value.
void BM_EncodeWind(benchmark::State& state)
{
    N2KMsg msg(15);
    double speed = 5.0;
    for (auto _ : state)
    {
        SetN2kPGN130306(msg, 0, speed, 0.7854, N2kWind_Apparent);
        benchmark::DoNotOptimize(msg.Data);
        speed += 0.01;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeWind);

void BM_EncodeGnssPosition(benchmark::State& state)
{
    N2KMsg msg(15);
    for (auto _ : state)
    {
        SetN2kPGN129029(msg, 1, 19000, 3600.25, 50.123456, -1.654321, 12.5, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, 9, 0.9,
                        1.6, 47.2, 0, N2kGNSSt_GPS, 0, 0);
        benchmark::DoNotOptimize(msg.Data);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeGnssPosition);

// Encoded and split into the frames handed to the driver.
void BM_EncodeAndFrameGnssPosition(benchmark::State& state)
{
    N2KMsg msg(15);
    FrameNode node;
    // Room for the 7 frames of this 43-byte message (6 + 6 * 7 = 48 bytes at most), so that the
    // timed loop need not grow the list; clear() keeps the capacity.
    node.frames.reserve(8);
    for (auto _ : state)
    {
        node.frames.clear();
        // Same values as in BM_EncodeGnssPosition, so the difference between the two results is
        // the cost of the framing.
        SetN2kPGN129029(msg, 1, 19000, 3600.25, 50.123456, -1.654321, 12.5, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, 9, 0.9,
                        1.6, 47.2, 0, N2kGNSSt_GPS, 0, 0);
        node.SendMsgFrames(msg);
        benchmark::DoNotOptimize(node.frames.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeAndFrameGnssPosition);
} // namespace

BENCHMARK_MAIN();
