// Fastnet: frames built and sent per second through a capturing sender, the cost of
// the display text of a raw value, and one pass of the output sink.
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "displays/UserChannels.h"
#include "fastnet/FastNetCompiler.h"
#include "fastnet/FastNetData.h"
#include "fastnet/FastNetUtils.h"
#include "support/CapturingSender.h"
#include "support/NoMonitor.h"
#include "support/SinkPass.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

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
// One distribution pass of the output sink: every operation once, user channels
// included (eight enabled and labelled channels), through a capturing sender with the
// 10 ms pauses of enable and label frames left out.
void BM_SinkPass(benchmark::State& state)
{
    NoMonitor monitor;
    ConfigManagerImplementation config;
    config.InsertValue(Section::cFastnetOutput, Key::cFNCompassType, "Magnetic");
    config.InsertValue(Section::cFastnetOutput, "DepthSourcePrimary", "Primary,x,true");
    SinkPass pass;
    for (unsigned short channel : {11, 52, 73, 233, 234, 256})
        UserChannels::SetChannelEnabled(channel);
    for (unsigned short channel = 100; channel < 108; ++channel)
    {
        UserChannels::SetChannelEnabled(channel);
        UserChannels::SetChannelLabel(channel, 5, "USER" + std::to_string(channel));
        pass.userChannels[channel] = UserChannels::GetChannelInfo(channel);
        pass.userValues[channel] = channel / 7.0;
    }
    auto compiler = MakeCompiler(monitor);
    compiler->SetEnablePause([] {});
    FastNetData sink(config, nullptr, nullptr, nullptr, nullptr, std::move(compiler), nullptr);
    sink.LoadConfig(true);

    int64_t second = 1800000000;
    for (auto _ : state)
    {
        ++second;
        pass.speed.boatSpeed = 6.5 + (second & 1) * 0.01;
        pass.SendTo(sink, second);
        sink.SendProcessorData("192.168.1.5");
    }
    state.SetItemsProcessed(state.iterations());
}
// About 45 frames a pass are kept by the capturing sender: a fixed number of passes.
BENCHMARK(BM_SinkPass)->Iterations(5000);
} // namespace

BENCHMARK_MAIN();
