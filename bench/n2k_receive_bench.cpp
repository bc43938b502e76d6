// NMEA 2000 receive: link 'C' datagrams from the main interface board to published values.
// Each datagram carries one CAN frame; it is validated and parsed by the board-link
// handler, the frame is fed to the node, the complete message dispatched by PGN and its
// values built into a bus item. The bus hands every item straight on, so the figures are
// the work of the receive path on one thread (no queueing between threads).
//   - wind (130306): one frame per message;
//   - GNSS position (129029): a 43-byte fast packet of 7 frames per message.
// Goal: at most 0.5 us per NMEA 2000 message.
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueue.h"
#include "link/MulticastSenderInterface.h"
#include "link/OZProtocolHandler.h"
#include "link/ProtocolMessage.h"
#include "logging/N2kLogger.h"
#include "n2k/N2KHandler.h"
#include "n2k/N2kMessages.h"
#include "support/BoardCanFrame.h"
#include "support/CanFrameCapture.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// Delivers the board's link 'C' items to the receive handler at once and counts the
// items of values the handler publishes.
class DirectBus : public MessageQueue<DataItem>
{
public:
    void PublishData(DataItem&& item) override
    {
        if (m_receiver != nullptr && item.m_originator == m_receiver)
        {
            ++published;
            values += static_cast<int64_t>(item.m_elements.size());
        }
        else if (m_receiver != nullptr && item.m_sender == eSenderCanBus)
            m_receiver->Update(item);
    }
    void Subscribe(eSenderId sender, IDataItemObserver* observer) override
    {
        if (sender == eSenderCanBus)
            m_receiver = observer;
    }
    void Subscribe(eFieldId, IDataItemObserver*) override {}
    void Subscribe(eLinkId, IDataItemObserver*) override {}
    void Unsubscribe(IDataItemObserver* observer) override
    {
        if (observer == m_receiver)
            m_receiver = nullptr;
    }

    int64_t published = 0;
    int64_t values = 0;

private:
    IDataItemObserver* m_receiver = nullptr;
};

class NoSender : public MulticastSenderInterface
{
public:
    void Send(const std::vector<unsigned char>&) override {}
};

class NoLogger : public N2kLogger
{
public:
    void StoreSentence(const N2KMsg&) override {}
};

std::vector<Bytes> Datagrams(N2KMsg msg, uint8_t source)
{
    msg.Source = source;
    CanFrameCapture peer;
    peer.SendMsgFrames(msg);
    std::vector<Bytes> datagrams;
    for (const auto& frame : peer.Frames())
        datagrams.push_back(BoardCanFrame(frame.id, frame.data));
    return datagrams;
}

void Receive(benchmark::State& state, const N2KMsg& msg)
{
    DirectBus bus;
    ConfigManagerImplementation config;
    NoLogger logger;
    N2KHandler handler(nullptr, config, nullptr, nullptr, &bus, logger, std::make_unique<NoSender>());
    OZProtocolHandler link(&bus, nullptr);
    const std::vector<Bytes> datagrams = Datagrams(msg, 42);
    Bytes buffer;
    int64_t frames = 0;
    for (auto _ : state)
    {
        for (const Bytes& datagram : datagrams)
        {
            buffer = datagram;
            ProtocolMessage message;
            message.m_buffer = buffer.data();
            message.m_length = buffer.size();
            link.ProcessMessage(message);
            ++frames;
        }
    }
    if (bus.published != static_cast<int64_t>(state.iterations()))
        state.SkipWithError("not every message was published");
    state.SetItemsProcessed(bus.published);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["values/message"] =
        bus.published > 0 ? static_cast<double>(bus.values) / static_cast<double>(bus.published) : 0.0;
}

// The same from the bus items the board-link handler makes of the datagrams: the work
// of the NMEA 2000 side alone (frame intake, assembly, dispatch, values).
void ReceiveItems(benchmark::State& state, const N2KMsg& msg)
{
    DirectBus bus;
    ConfigManagerImplementation config;
    NoLogger logger;
    N2KHandler handler(nullptr, config, nullptr, nullptr, &bus, logger, std::make_unique<NoSender>());
    // The board-link handler's items, kept instead of delivered.
    class Keep : public MessageQueue<DataItem>
    {
    public:
        void PublishData(DataItem&& item) override { items.push_back(std::move(item)); }
        void Subscribe(eSenderId, IDataItemObserver*) override {}
        void Subscribe(eFieldId, IDataItemObserver*) override {}
        void Subscribe(eLinkId, IDataItemObserver*) override {}
        void Unsubscribe(IDataItemObserver*) override {}
        std::vector<DataItem> items;
    } keep;
    OZProtocolHandler link(&keep, nullptr);
    for (Bytes datagram : Datagrams(msg, 42))
    {
        ProtocolMessage message;
        message.m_buffer = datagram.data();
        message.m_length = datagram.size();
        link.ProcessMessage(message);
    }
    for (auto _ : state)
        for (const DataItem& item : keep.items)
            bus.PublishData(DataItem(item));
    if (bus.published != static_cast<int64_t>(state.iterations()))
        state.SkipWithError("not every message was published");
    state.SetItemsProcessed(bus.published);
}

N2KMsg Wind()
{
    N2KMsg msg;
    SetN2kPGN130306(msg, 1, 6.5, 0.75, N2kWind_Apparent);
    return msg;
}

N2KMsg GnssPosition()
{
    N2KMsg msg;
    SetN2kPGN129029(msg, 1, 19675, 43200.0, 50.5, -1.25, 12.0, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, 9, 0.9, 1.4, 47.0, 0,
                    N2kGNSSt_GPS, 0, N2kDoubleNA);
    return msg;
}

void BM_Wind130306(benchmark::State& state)
{
    Receive(state, Wind());
}
BENCHMARK(BM_Wind130306);

void BM_GnssPosition129029(benchmark::State& state)
{
    Receive(state, GnssPosition());
}
BENCHMARK(BM_GnssPosition129029);

void BM_Wind130306_FromLinkItems(benchmark::State& state)
{
    ReceiveItems(state, Wind());
}
BENCHMARK(BM_Wind130306_FromLinkItems);

void BM_GnssPosition129029_FromLinkItems(benchmark::State& state)
{
    ReceiveItems(state, GnssPosition());
}
BENCHMARK(BM_GnssPosition129029_FromLinkItems);
} // namespace

BENCHMARK_MAIN();
