// Fastnet: frames built and sent per second through a capturing sender, and the cost of
// the display text of a raw value.
#include "fastnet/FastNetCompiler.h"
#include "fastnet/FastNetUtils.h"
#include "logging/FastnetLogger.h"
#include "support/CapturingSender.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
class NoMonitor : public FastnetLogger
{
public:
    void StoreSentence(const std::vector<unsigned char>&, bool) override {}
};

// The capturing sender keeps every message: a fixed number of frames keeps it small.
constexpr int cFrames = 300000;

std::unique_ptr<FastNetCompiler> MakeCompiler(NoMonitor& monitor)
{
    FastNetCompiler::m_sendFastnetData = true;
    return std::make_unique<FastNetCompiler>(std::make_unique<CapturingSender>(), monitor, nullptr,
                                             std::make_unique<CapturingSender>());
}

// One value as a single frame (boat speed).
void BM_SingleValueFrame(benchmark::State& state)
{
    NoMonitor monitor;
    auto compiler = MakeCompiler(monitor);
    int value = 0;
    for (auto _ : state)
        compiler->SendFastnetDataFormat(65, ++value & 0x3FF, 0x61, 5);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SingleValueFrame)->Iterations(cFrames);

// A frame of four fields built field by field, as the output sink builds its wind frame.
void BM_FourFieldFrame(benchmark::State& state)
{
    NoMonitor monitor;
    auto compiler = MakeCompiler(monitor);
    int value = 0;
    for (auto _ : state)
    {
        ++value;
        compiler->BuildFastnetHeader(5, 1);
        compiler->AddDataToHeader(77, value & 0x3FF, 0x61);
        compiler->AddDataToHeader(81, value & 0xFF, 0x13);
        compiler->AddDataToHeader(85, value & 0x3FF, 0x61);
        compiler->AddDataToHeader(89, value & 0xFF, 0x13);
        compiler->SendMessage(false);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FourFieldFrame)->Iterations(cFrames);

// A menu sub-item frame with its name (control lock, sequence).
void BM_MenuItemFrame(benchmark::State& state)
{
    NoMonitor monitor;
    auto compiler = MakeCompiler(monitor);
    for (auto _ : state)
        compiler->SendFastnetSubsetMenuItem(5, 433, 1, 212, "MOB TIME");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MenuItemFrame)->Iterations(cFrames);

// The display text of a raw value, per format family.
void BM_FormatStringFromInt(benchmark::State& state)
{
    const unsigned char format = static_cast<unsigned char>(state.range(0));
    unsigned int raw = 0x00A00000;
    for (auto _ : state)
    {
        std::string text = FastNetUtils::FormatStringFromInt(++raw & 0x00FFFFFF, format);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatStringFromInt)->Arg(0x61)->Arg(0x31)->Arg(0x08)->Arg(0x05)->Arg(0x06)->Arg(0x13)->Arg(0x47)->Arg(0x42);
} // namespace

BENCHMARK_MAIN();
