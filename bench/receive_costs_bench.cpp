// The per-datagram and per-value work of the board-link receive path, each step alone on
// one thread (no bus thread, no wake-ups):
//   - the board-link handler turning a receive batch of eight CAN-frame datagrams into
//     bus items (header checks, clock, values);
//   - a reused bus item taking the four values of one CAN frame;
//   - the data store taking the items of the path: the CAN frames' four values and the
//     decoded two-value messages, with all their pairs and fields already held;
//   - the whole path with every item delivered on the receiving thread (as a bus that
//     hands a batch on at once when idle would): board-link handler, NMEA 2000 receive
//     handler and data store, per NMEA 2000 message.
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueue.h"
#include "link/OZProtocolHandler.h"
#include "link/ProtocolMessage.h"
#include "logging/N2kLogger.h"
#include "n2k/N2KHandler.h"
#include "n2k/N2kMessages.h"
#include "store/DataStoreImplementation.h"
#include "support/BoardCanFrame.h"
#include "support/CanFrameCapture.h"
#include "support/CapturingSender.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// A bus that hands items to the one sender observer at once, on the publishing thread.
class DirectBus : public MessageQueue<DataItem>
{
public:
    void PublishData(DataItem&& item) override
    {
        if (m_observer != nullptr)
            m_observer->Update(item);
    }
    void Subscribe(eSenderId, IDataItemObserver* observer) override { m_observer = observer; }
    void Subscribe(eFieldId, IDataItemObserver*) override {}
    void Subscribe(eLinkId, IDataItemObserver*) override {}
    void Unsubscribe(IDataItemObserver* observer) override
    {
        if (observer == m_observer)
            m_observer = nullptr;
    }
    void Deliver(const DataItem& item) { m_observer->Update(item); }

private:
    IDataItemObserver* m_observer = nullptr;
};

void BM_LinkCanFrameBatch(benchmark::State& state)
{
    constexpr size_t cBatch = 8;
    OZProtocolHandler handler(nullptr, nullptr);
    const Bytes datagram = BoardCanFrame(0x09FD0215, {1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<Bytes> buffers(cBatch, Bytes(2048));
    ProtocolMessage batch[cBatch];
    for (auto _ : state)
    {
        for (size_t i = 0; i < cBatch; ++i)
        {
            std::copy(datagram.begin(), datagram.end(), buffers[i].begin()); // as the reader receives them
            batch[i] = ProtocolMessage{buffers[i].data(), datagram.size()};
        }
        handler.ProcessMessages(batch, cBatch);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cBatch));
}
BENCHMARK(BM_LinkCanFrameBatch);

void BM_ItemTakesCanFrameValues(benchmark::State& state)
{
    DataItem item;
    for (auto _ : state)
    {
        item.m_elements.clear();
        item.AddIntegerDataElement(static_cast<eFieldId>(0x6001), 0, false, 0x09FD0215, true);
        item.AddIntegerDataElement(static_cast<eFieldId>(0x6002), 0, false, 8, true);
        item.AddIntegerDataElement(static_cast<eFieldId>(0x6010), 0, false, 0x01020304, true);
        item.AddIntegerDataElement(static_cast<eFieldId>(0x6011), 2, false, 0x05060708, true);
        benchmark::DoNotOptimize(item.m_elements.back()->m_value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ItemTakesCanFrameValues);

// Items of the sender pair, each of the given fields with integer values.
DataItem Item(eSenderId sender, uint8_t instance, const std::vector<int>& fields)
{
    DataItem item(sender, static_cast<eSenderInstance>(instance), nullptr, 'C');
    for (int field : fields)
        item.AddIntegerDataElement(static_cast<eFieldId>(field), 2, false, field * 3, true);
    return item;
}

void StoreItems(benchmark::State& state, const std::vector<DataItem>& items)
{
    DirectBus bus;
    ConfigManagerImplementation config;
    DataStoreImplementation store(config, nullptr, &bus);
    for (const DataItem& item : items)
        bus.Deliver(item);
    int64_t values = 0;
    for (auto _ : state)
        for (const DataItem& item : items)
        {
            bus.Deliver(item);
            values += static_cast<int64_t>(item.m_elements.size());
        }
    state.SetItemsProcessed(values);
    state.counters["stored"] = static_cast<double>(store.StoredValueCount());
    state.counters["values_per_item"] =
        static_cast<double>(values) / static_cast<double>(state.iterations() * items.size());
}

// The CAN frames of one message: four values each, one pair.
void BM_StoreCanFrameItems(benchmark::State& state)
{
    StoreItems(state, std::vector<DataItem>(8, Item(eSenderCanBus, 0, {0x6001, 0x6002, 0x6010, 0x6011})));
}
BENCHMARK(BM_StoreCanFrameItems);

// Decoded messages of 20 devices, two values each, alongside 200 other fields held.
void BM_StoreDecodedItems(benchmark::State& state)
{
    std::vector<DataItem> items;
    std::vector<int> others;
    for (int field = 0x1000; field < 0x1000 + 200; ++field)
        others.push_back(field);
    items.push_back(Item(eSenderSpeedBoard, 0, others));
    for (uint8_t source = 0; source < 20; ++source)
        items.push_back(Item(eSenderCanBus, source, {eFieldGNSSLatitude, eFieldGNSSLongitude}));
    StoreItems(state, items);
}
BENCHMARK(BM_StoreDecodedItems);

// A board's item: values and the board's last-heard time.
void BM_StoreBoardItem(benchmark::State& state)
{
    StoreItems(state, {Item(eSenderSpeedBoard, 0, {0x0200, 0x0201, 0x0202, 0x0203, 0x0204, 0x0205, 0x0206, 0x0207})});
}
BENCHMARK(BM_StoreBoardItem);
// Delivers every item at once, on the publishing thread, to the observers of its sender
// other than its originator.
class SameThreadBus : public MessageQueue<DataItem>
{
public:
    void PublishData(DataItem&& item) override
    {
        for (IDataItemObserver* observer : m_observers[item.m_sender])
            if (observer != item.m_originator)
                observer->Update(item);
    }
    void Subscribe(eSenderId sender, IDataItemObserver* observer) override { m_observers[sender].push_back(observer); }
    void Subscribe(eFieldId, IDataItemObserver*) override {}
    void Subscribe(eLinkId, IDataItemObserver*) override {}
    void Unsubscribe(IDataItemObserver* observer) override
    {
        for (auto& observers : m_observers)
            observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
    }

private:
    std::vector<IDataItemObserver*> m_observers[256];
};

class NoTrafficLog : public N2kLogger
{
public:
    void StoreSentence(const N2KMsg&) override {}
};

// 40 devices send the message in turn; the reader hands eight datagrams on at a time.
void PathOnOneThread(benchmark::State& state, N2KMsg msg, eFieldId checkField)
{
    SameThreadBus bus;
    ConfigManagerImplementation config;
    NoTrafficLog log;
    N2KHandler n2k(nullptr, config, nullptr, nullptr, &bus, log, std::make_unique<CapturingSender>());
    DataStoreImplementation store(config, nullptr, &bus);
    OZProtocolHandler link(&bus, nullptr);
    constexpr int cDevices = 40;
    std::vector<Bytes> datagrams;
    size_t framesPerMessage = 0;
    for (int device = 0; device < cDevices; ++device)
    {
        msg.Source = static_cast<uint8_t>(10 + device);
        CanFrameCapture peer;
        peer.SendMsgFrames(msg);
        framesPerMessage = peer.Frames().size();
        for (const auto& frame : peer.Frames())
            datagrams.push_back(BoardCanFrame(frame.id, frame.data));
    }
    constexpr size_t cBatch = 8;
    std::vector<Bytes> buffers(cBatch, Bytes(2048));
    ProtocolMessage batch[cBatch];
    for (auto _ : state)
    {
        size_t used = 0;
        for (const Bytes& datagram : datagrams)
        {
            std::copy(datagram.begin(), datagram.end(), buffers[used].begin());
            batch[used] = ProtocolMessage{buffers[used].data(), datagram.size()};
            if (++used == cBatch)
            {
                link.ProcessMessages(batch, used);
                used = 0;
            }
        }
        link.ProcessMessages(batch, used);
    }
    double value = 0.0;
    if (!store.RetrieveFloatData(checkField, static_cast<unsigned short>((eSenderCanBus << 8) | (10 + cDevices - 1)),
                                 value, 60000))
        state.SkipWithError("the value did not reach the data store");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * cDevices);
    state.counters["frames_per_msg"] = static_cast<double>(framesPerMessage);
}

void BM_PathOnOneThreadSingleFrame(benchmark::State& state)
{
    N2KMsg msg;
    SetN2kPGN130306(msg, 1, 6.5, 0.75, N2kWind_Apparent);
    PathOnOneThread(state, msg, eFieldMAWSMS);
}
BENCHMARK(BM_PathOnOneThreadSingleFrame);

void BM_PathOnOneThreadFastPacket(benchmark::State& state)
{
    N2KMsg msg;
    SetN2kPGN129029(msg, 1, 19675, 43200.0, 50.5, -1.25, 12.0, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, 9, 0.9, 1.4, 47.0, 0,
                    N2kGNSSt_GPS, 0, N2kDoubleNA);
    PathOnOneThread(state, msg, eFieldGNSSLatitude);
}
BENCHMARK(BM_PathOnOneThreadFastPacket);
} // namespace

BENCHMARK_MAIN();
