// The user channel registry with 300 channels: the format lookup that formats raw Fastnet
// channel values, and the label hand-over of the distribution thread (a copy of the
// registry walked by a sink, then the count-down), alone and while another thread loads
// the registry again and again as the Fastnet notice makes it.
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "displays/UserChannels.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace
{
constexpr unsigned short cChannels = 300;

// Every channel 1 to 300 registered: the built-in entries and a labelled depth output
// for each of the others.
struct Registry
{
    Registry()
    {
        for (unsigned short channel = 1; channel <= cChannels; ++channel)
            config.InsertValue(Section::cFastnetOutput, "depth " + std::to_string(channel),
                               std::to_string(channel) + ",CH " + std::to_string(channel) + ",true");
        channels = std::make_unique<UserChannels>(config, nullptr, nullptr);
    }

    void Reload() { channels->Update(DataItem(static_cast<unsigned short>(eSenderConfig << 8), eConfigFastnet, nullptr)); }

    ConfigManagerImplementation config;
    std::unique_ptr<UserChannels> channels;
};

void BM_GetChannelFormat(benchmark::State& state)
{
    Registry registry;
    unsigned short channel = 1;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(UserChannels::GetChannelFormat(channel, 1));
        channel = static_cast<unsigned short>(channel % cChannels + 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetChannelFormat);

// Arg 1: a second thread reloads the registry all the time.
void BM_HandOverWalk(benchmark::State& state)
{
    Registry registry;
    std::atomic<bool> stop{false};
    std::atomic<long> reloads{0};
    std::thread reloader;
    if (state.range(0) != 0)
        reloader = std::thread(
            [&]
            {
                while (!stop)
                {
                    registry.Reload();
                    ++reloads;
                }
            });
    for (auto _ : state)
    {
        UserChannels::ResetLabelSendCount();
        size_t labels = 0;
        UserChannels::HandOverChannels(
            [&](const UserChannels::ChannelMap& map)
            {
                for (const auto& entry : map)
                    if (entry.second.enabled && !entry.second.label.empty() && entry.second.labelSendCount > 0)
                        ++labels;
            });
        benchmark::DoNotOptimize(labels);
    }
    stop = true;
    if (reloader.joinable())
        reloader.join();
    state.SetItemsProcessed(state.iterations());
    state.counters["reloads"] = static_cast<double>(reloads.load());
}
BENCHMARK(BM_HandOverWalk)->Arg(0)->Arg(1)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
