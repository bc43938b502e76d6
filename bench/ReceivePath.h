#pragma once
// The daemon's receive path in one process, for the benchmarks and the profile run: the
// bus, the data store, the NMEA 2000 and NMEA 0183 receivers, the board-link protocol
// handler, and a count of the items carrying a checked value. Frames come in as the main
// interface board's link 'C' datagrams, one CAN frame each; NMEA 0183 text as its link '3'
// datagrams, the text of one serial port (cNmeaPort, whose receive filter lists the kinds
// of cNmeaKinds).
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"
#include "link/MulticastSenderInterface.h"
#include "link/OZProtocolCompiler.h"
#include "link/OZProtocolHandler.h"
#include "link/ProtocolMessage.h"
#include "logging/N2kLoggerImplementation.h"
#include "logging/NmeaLoggerImplementation.h"
#include "n2k/N2KHandler.h"
#include "nmea0183/NmeaHandler.h"
#include "store/DataStoreImplementation.h"
#include "support/BoardCanFrame.h"
#include "FrameNode.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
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

// The serial port of the main interface board the NMEA 0183 text comes in on, and the
// sentence kinds its receive filter lists.
constexpr int cNmeaPort = 2;
constexpr const char* cNmeaKinds = "HDG,MWV,GGA,RMC,VTG,XDR";
constexpr unsigned short cNmeaPair = static_cast<unsigned short>((eSenderMainInterfaceBoard << 8) | cNmeaPort);

// One cycle of a serial port's sentences: HDG, MWV, GGA, RMC, VTG and XDR.
constexpr int cNmeaCycleLength = 6;
constexpr const char* cNmeaCycle[cNmeaCycleLength] = {
    "$IIHDG,101.5,,,2.0,W*37\r\n",
    "$WIMWV,045.0,R,12.5,N,A*14\r\n",
    "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n",
    "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n",
    "$GPVTG,084.4,T,087.5,M,022.4,N,041.5,K*48\r\n",
    "$IIXDR,C,19.5,C,AIRTEMP,P,1.013,B,BARO*2A\r\n",
};

// The main interface board's link '3' datagram carrying text of its serial port cNmeaPort.
inline Bytes NmeaDatagram(const std::string& text)
{
    OZProtocolCompiler compiler;
    compiler.BuildHeader('3', eSenderMainInterfaceBoard, static_cast<eSenderInstance>(cNmeaPort), eMessageData,
                         eBitFieldNone);
    compiler.AddRawData(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    Bytes datagram;
    compiler.GetBuffer(datagram);
    return datagram;
}

struct ReceivePath
{
    static constexpr size_t cMaxBurst = 32;

    explicit ReceivePath(eFieldId checkField)
        : store(config, nullptr, &bus), monitor(bus),
          receiver(nullptr, config, nullptr, nullptr, &bus, monitor, std::make_unique<NoSender>()),
          nmeaMonitor(bus), nmea(WithNmeaFilter(config), store, nullptr, &bus, nmeaMonitor, nullptr),
          published(&bus, checkField), handler(&bus, nullptr), buffers(cMaxBurst, Bytes(65535))
    {
        bus.StartThread();
    }

    static ConfigManager& WithNmeaFilter(ConfigManagerImplementation& configuration)
    {
        configuration.InsertValue(Section::cNMEA, Key::cNMEARxFilter + std::to_string(cNmeaPort), cNmeaKinds);
        return configuration;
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
    NmeaLoggerImplementation nmeaMonitor;
    NmeaHandler nmea;
    ValueCount published;
    OZProtocolHandler handler;
    std::vector<Bytes> buffers; // as the reader receives them
    ProtocolMessage batch[cMaxBurst];
};
