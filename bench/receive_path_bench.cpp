// The whole receive path in one process: board-link 'C' datagrams (one CAN frame each) as
// the reader receives them, the protocol handler, the bus, a CAN-frame observer that
// assembles the NMEA 2000 messages, decodes them and publishes their values, the bus
// again and the data store. Counted is the CPU time of every thread of the process
// (CLOCK_PROCESS_CPUTIME_ID), per NMEA 2000 message, until the last value is stored.
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"
#include "link/OZProtocolCompiler.h"
#include "link/OZProtocolHandler.h"
#include "link/ProtocolMessage.h"
#include "n2k/N2kMessages.h"
#include "n2k/NMEA2000.h"
#include "store/DataStoreImplementation.h"
#include "FrameNode.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

constexpr eFieldId cCanId = static_cast<eFieldId>(0x0C01);
constexpr eFieldId cCanLength = static_cast<eFieldId>(0x0C02);
constexpr eFieldId cCanData = static_cast<eFieldId>(0x0C03);

// Stands in for the NMEA 2000 receive dispatcher: frames from the bus into the node,
// complete wind and position messages decoded into values on the bus.
class CanDispatch : public IDataItemObserver
{
public:
    explicit CanDispatch(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) { bus->Subscribe(eSenderCanBus, this); }
    ~CanDispatch() override { LeaveBus(); }

    void Update(const DataItem& item) override
    {
        if (item.m_originator == this || item.m_linkId == eLinkN)
            return;
        uint32_t id = 0;
        uint8_t len = 0;
        uint64_t data = 0;
        for (const auto& element : item.m_elements)
        {
            if (element->m_fieldId == cCanId)
                id = static_cast<uint32_t>(element->m_raw);
            else if (element->m_fieldId == cCanLength)
                len = static_cast<uint8_t>(element->m_raw);
            else if (element->m_fieldId == cCanData)
                data = static_cast<uint64_t>(element->m_raw);
        }
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<uint8_t>(data >> (8 * i));
        const uint8_t index = m_node.SetN2kCANBufMsg(id, std::min<uint8_t>(len, 8), bytes);
        if (index >= m_node.GetMaxN2kCANMsgs())
            return;
        Decode(m_node.CANMsgSlot(index).N2kMsg);
        m_node.CANMsgSlot(index).Release();
    }

    std::atomic<long> messages{0};

private:
    void Decode(const N2KMsg& msg)
    {
        // One item reused for every message, as a receive dispatcher keeps it.
        DataItem& out = m_out;
        out.ResetDataItem();
        out.m_linkId = DataItem::ConvertLinkIdtoEnum('N');
        out.m_sender = eSenderCanBus;
        out.m_instance = static_cast<eSenderInstance>(msg.Source);
        out.m_originator = this;
        if (msg.PGN == 130306)
        {
            uint8_t sid = 0;
            double speed = 0.0;
            double angle = 0.0;
            tN2kWindReference reference;
            if (!ParseN2kPGN130306(msg, sid, speed, angle, reference))
                return;
            out.AddFloatDataElement(eFieldAppWindSpeedMS, speed, true);
            out.AddFloatDataElement(eFieldAppWindAngle, angle * 57.29577951308232, true);
        }
        else if (msg.PGN == 129029)
        {
            uint8_t sid = 0, integrity = 0, satellites = 0, stations = 0;
            uint16_t days = 0, station = 0;
            double seconds = 0, latitude = 0, longitude = 0, altitude = 0, hdop = 0, pdop = 0, separation = 0,
                   age = 0;
            tN2kGNSStype type, stationType;
            tN2kGNSSmethod method;
            if (!ParseN2kPGN129029(msg, sid, days, seconds, latitude, longitude, altitude, type, method, integrity,
                                   satellites, hdop, pdop, separation, stations, stationType, station, age))
                return;
            out.AddFloatDataElement(eFieldGNSSLatitude, latitude, true);
            out.AddFloatDataElement(eFieldGNSSLongitude, longitude, true);
        }
        else
            return;
        messages.fetch_add(1, std::memory_order_relaxed);
        m_messageQueue->PublishData(std::move(out));
    }

    FrameNode m_node;
    DataItem m_out;
};

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Feeds 2,000 datagrams per iteration, eight per receive batch as the reader hands them
// on, and waits until the store holds the last value.
void WholePath(benchmark::State& state, const std::vector<Frame>& frames, eFieldId checkField)
{
    MessageQueueImplementation<DataItem> bus;
    ConfigManagerImplementation config;
    DataStoreImplementation store(config, nullptr, &bus);
    CanDispatch dispatch(&bus);
    bus.StartThread();
    OZProtocolHandler handler(&bus, nullptr);

    std::vector<Bytes> datagrams;
    for (const Frame& frame : frames)
        datagrams.push_back(LinkDatagram(frame));
    const long cMessages = 2000 / static_cast<long>(frames.size());
    constexpr size_t cBatch = 8;
    std::vector<Bytes> buffers(cBatch, Bytes(65535)); // as the reader receives them
    ProtocolMessage batch[cBatch];
    const double cpuStart = ProcessCpuSeconds();
    long messages = 0;
    for (auto _ : state)
    {
        size_t used = 0;
        for (long n = 0; n < cMessages; ++n)
        {
            for (const Bytes& datagram : datagrams)
            {
                Bytes& buffer = buffers[used];
                std::copy(datagram.begin(), datagram.end(), buffer.begin());
                batch[used++] = ProtocolMessage{buffer.data(), datagram.size()};
                if (used == cBatch)
                {
                    handler.ProcessMessages(batch, used);
                    used = 0;
                }
            }
        }
        handler.ProcessMessages(batch, used);
        bus.WaitUntilIdle();
        messages += cMessages;
    }
    const double cpu = ProcessCpuSeconds() - cpuStart;
    double value = 0.0;
    if (!store.RetrieveFloatData(checkField, 0, value, 60000))
        state.SkipWithError("the value did not reach the data store");
    if (dispatch.messages.load() != messages)
        state.SkipWithError("messages were lost on the way");
    state.SetItemsProcessed(messages);
    state.counters["cpu_us_per_msg"] = cpu * 1e6 / static_cast<double>(messages);
    state.counters["frames_per_msg"] = static_cast<double>(frames.size());
    state.counters["dropped"] = static_cast<double>(bus.DroppedCount());
}

void BM_WholePathSingleFrame(benchmark::State& state)
{
    N2KMsg msg(21);
    SetN2kPGN130306(msg, 0, 5.0, 0.7854, N2kWind_Apparent);
    WholePath(state, FramesOf(msg), eFieldAppWindSpeedMS);
}
BENCHMARK(BM_WholePathSingleFrame)->UseRealTime()->MinTime(2.0);

void BM_WholePathFastPacket(benchmark::State& state)
{
    N2KMsg msg(21);
    SetN2kPGN129029(msg, 1, 19000, 3600.25, 50.123456, -1.654321, 12.5, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, 9, 0.9, 1.6,
                    47.2, 0, N2kGNSSt_GPS, 0, 0);
    WholePath(state, FramesOf(msg), eFieldGNSSLatitude);
}
BENCHMARK(BM_WholePathFastPacket)->UseRealTime()->MinTime(2.0);
} // namespace

BENCHMARK_MAIN();
