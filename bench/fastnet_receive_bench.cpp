// Fastnet receiver: channel-data frames of 1 to 8 fields per second, from the bus item
// the board link makes of a frame to the raw and configured items the receiver publishes.
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "fastnet/FastNetCompiler.h"
#include "fastnet/FastNetParser.h"
#include "support/CapturingSender.h"
#include "support/NoMonitor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
// Hands each bus item to the receiver at once (link 'F') and counts what it publishes.
class ReceiverBus : public MessageQueue<DataItem>
{
public:
    void PublishData(DataItem&& item) override
    {
        if (item.m_linkId == eLinkFastnet && m_receiver != nullptr)
            m_receiver->Update(item);
        else
            ++published;
    }
    void Subscribe(eSenderId, IDataItemObserver*) override {}
    void Subscribe(eFieldId, IDataItemObserver*) override {}
    void Subscribe(eLinkId link, IDataItemObserver* observer) override
    {
        if (link == eLinkFastnet)
            m_receiver = observer;
    }
    void Unsubscribe(IDataItemObserver* observer) override
    {
        if (observer == m_receiver)
            m_receiver = nullptr;
    }

    int64_t published = 0;

private:
    IDataItemObserver* m_receiver = nullptr;
};

void BM_ChannelDataFrame(benchmark::State& state)
{
    const int fields = static_cast<int>(state.range(0));
    ConfigManagerImplementation config;
    config.InsertValue(Section::cFastnetInput, Key::cBoatSpeed, "2,65,true");
    NoMonitor monitor;
    ReceiverBus bus;
    FastNetCompiler::m_sendFastnetData = true;
    FastNetParser parser(nullptr, config, nullptr, monitor, nullptr, &bus, nullptr,
                         std::make_unique<FastNetCompiler>(std::make_unique<CapturingSender>(), monitor, nullptr,
                                                           std::make_unique<CapturingSender>()));
    // Node 2: boat speed (65, configured) then channels 66... with 2-byte values.
    std::vector<unsigned char> frame{0xFF, 0x02, static_cast<unsigned char>(4 * fields), 0x01, 0x00};
    for (int i = 0; i < fields; ++i)
    {
        const unsigned char field[] = {static_cast<unsigned char>(65 + i), 0x61, 0x00, 0x41};
        frame.insert(frame.end(), field, field + 4);
    }
    DataItem item(eSenderMainInterfaceBoard, static_cast<eSenderInstance>(0), nullptr, 'F');
    item.SetMessageData(frame.data(), static_cast<int>(frame.size()));
    for (auto _ : state)
    {
        DataItem copy = item;
        bus.PublishData(std::move(copy));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["items/frame"] =
        benchmark::Counter(static_cast<double>(bus.published) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ChannelDataFrame)->DenseRange(1, 8);
} // namespace

BENCHMARK_MAIN();
