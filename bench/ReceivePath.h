#pragma once
// The daemon's receive path in one process, for the benchmarks and the profile run: the
// bus, the data store, the NMEA 2000 receiver, the board-link protocol handler, and a
// count of the items carrying a checked value. Frames come in as the main interface
// board's link 'C' datagrams, one CAN frame each.
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"
#include "link/MulticastSenderInterface.h"
#include "link/OZProtocolHandler.h"
#include "link/ProtocolMessage.h"
#include "logging/N2kLoggerImplementation.h"
#include "n2k/N2KHandler.h"
#include "store/DataStoreImplementation.h"
#include "support/BoardCanFrame.h"
#include "FrameNode.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

using Bytes = std::vector<unsigned char>;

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

// The datagrams of a message's frames, in the order they are sent.
inline std::vector<Bytes> DatagramsOf(const N2KMsg& msg)
{
    std::vector<Bytes> datagrams;
    for (const Frame& frame : FramesOf(msg))
        datagrams.push_back(BoardCanFrame(frame.id, frame.len, frame.data));
    return datagrams;
}

struct ReceivePath
{
    static constexpr size_t cMaxBurst = 32;

    explicit ReceivePath(eFieldId checkField)
        : store(config, nullptr, &bus), monitor(bus),
          receiver(nullptr, config, nullptr, nullptr, &bus, monitor, std::make_unique<NoSender>()),
          published(&bus, checkField), handler(&bus, nullptr), buffers(cMaxBurst, Bytes(65535))
    {
        bus.StartThread();
    }

    // Hands the next count datagrams of traffic (from next on, round and round) on in one
    // batch, as the reader does, and waits until the bus is idle.
    void Burst(const std::vector<Bytes>& traffic, size_t& next, size_t count)
    {
        count = std::min(count, cMaxBurst);
        for (size_t i = 0; i < count; ++i)
        {
            const Bytes& datagram = traffic[next++ % traffic.size()];
            std::copy(datagram.begin(), datagram.end(), buffers[i].begin());
            batch[i] = ProtocolMessage{buffers[i].data(), datagram.size()};
        }
        handler.ProcessMessages(batch, count);
        bus.WaitUntilIdle();
    }

    MessageQueueImplementation<DataItem> bus;
    ConfigManagerImplementation config;
    DataStoreImplementation store;
    N2kLoggerImplementation monitor;
    N2KHandler receiver;
    ValueCount published;
    OZProtocolHandler handler;
    std::vector<Bytes> buffers; // as the reader receives them
    ProtocolMessage batch[cMaxBurst];
};
