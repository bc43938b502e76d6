// Expedition text as the UDP inputs and TCP servers hand it on (link 'E', sender 18,
// instance 20): first the bytes as received, which the checksum mostly refuses, then the
// same bytes made into one boat-data packet that passes it ("#0," the bytes without '#'
// and '*', the tail), so that the channel and value parsing is reached.
// Checks: the monitor records the text cut into packets and nothing else (its packets
// joined are the text); text without a packet whose checksum matches publishes nothing;
// boat data writes only the link's channel fields and the waypoint fields.
#include "FuzzBus.h"
#include "FuzzTargets.h"

#include "distribution/ExpeditionHandler.h"
#include "logging/ExpeditionLogger.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
class PacketMonitor : public ExpeditionLogger
{
public:
    void StoreMessage(const std::vector<unsigned char>& message, bool sent) override
    {
        FuzzCheck(!sent, "a received packet was recorded as sent");
        text.insert(text.end(), message.begin(), message.end());
    }
    std::vector<unsigned char> text; // of the current input only
};

// Checks every field the input publishes, on the bus thread.
class FieldCheck : public IDataItemObserver
{
public:
    explicit FieldCheck(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) { bus->Subscribe(eSenderExpedition, this); }
    ~FieldCheck() override { LeaveBus(); }
    void Update(const DataItem& item) override
    {
        for (const auto& element : item.m_elements)
        {
            const int field = static_cast<int>(element->m_fieldId);
            const bool channel = field >= ExpeditionHandler::cChannelFieldBase + ExpeditionHandler::cFirstChannel &&
                                 field <= ExpeditionHandler::cChannelFieldBase + ExpeditionHandler::cLastChannel;
            const bool waypoint = element->m_fieldId == eFieldTimeToWaypoint || element->m_fieldId == eFieldGNSSXTE ||
                                  element->m_fieldId == eFieldGNSSVMC || element->m_fieldId == eFieldDistToWaypointGC ||
                                  element->m_fieldId == eFieldBearingToWptMGC ||
                                  element->m_fieldId == eFieldBearingToWptTGC ||
                                  element->m_fieldId == eFieldWaypointLatitude ||
                                  element->m_fieldId == eFieldWaypointLongitude;
            FuzzCheck(channel || waypoint, "Expedition boat data wrote a field outside its channels");
        }
    }
};

struct ExpeditionReceiver
{
    FuzzBus bus;
    PacketMonitor monitor;
    FieldCheck check{bus.Bus()};
    ExpeditionHandler handler{monitor, nullptr, bus.Bus()};
};

// Whether the packet (from its '#' to the next '#' or the end) has a tail ('*', two
// hexadecimal digits, CR LF) whose checksum is the exclusive or of its bytes before its
// first '*'.
bool ChecksumMatches(const unsigned char* packet, size_t size)
{
    if (size == 0 || packet[0] != '#')
        return false;
    unsigned sum = 0;
    size_t at = 0;
    while (at < size && packet[at] != '*')
        sum ^= packet[at++];
    for (; at + 4 < size; ++at)
    {
        if (packet[at] != '*' || packet[at + 3] != '\r' || packet[at + 4] != '\n')
            continue;
        const int high = FuzzHexDigit(packet[at + 1]);
        const int low = FuzzHexDigit(packet[at + 2]);
        return high >= 0 && low >= 0 && static_cast<unsigned>(high * 16 + low) == sum;
    }
    return false;
}

bool AnyPacketMatches(const unsigned char* data, size_t size)
{
    size_t start = 0;
    for (size_t i = 1; i <= size; ++i)
    {
        if (i < size && data[i] != '#')
            continue;
        if (ChecksumMatches(data + start, i - start))
            return true;
        start = i;
    }
    return false;
}

void Receive(ExpeditionReceiver& receiver, const unsigned char* text, size_t size)
{
    receiver.monitor.text.clear();
    const long before = receiver.bus.Delivered();
    DataItem raw(eSenderExpedition, eInstanceNet, nullptr, 'E');
    if (size > 0 && !raw.SetMessageData(text, static_cast<int>(size)))
        return;
    receiver.handler.Update(raw);
    FuzzCheck(receiver.monitor.text == std::vector<unsigned char>(text, text + size),
              "the recorded packets are not the text as received");
    if (!AnyPacketMatches(text, size))
        FuzzCheck(receiver.bus.Delivered() == before, "text without a good packet published values");
}
} // namespace

int FuzzExpeditionPackets(const uint8_t* data, size_t size)
{
    static ExpeditionReceiver* receiver = new ExpeditionReceiver; // lives as long as the fuzzing process
    Receive(*receiver, data, size);

    std::string packet = "#0,";
    for (size_t i = 0; i < size; ++i)
        if (data[i] != '#' && data[i] != '*')
            packet += static_cast<char>(data[i]);
    unsigned sum = 0;
    for (unsigned char c : packet)
        sum ^= c;
    char tail[8];
    std::snprintf(tail, sizeof(tail), "*%02X\r\n", sum);
    packet += tail;
    const auto* bytes = reinterpret_cast<const unsigned char*>(packet.data());
    FuzzCheck(ChecksumMatches(bytes, packet.size()), "the made packet fails its own checksum");
    Receive(*receiver, bytes, packet.size());
    receiver->bus.Delivered();
    return 0;
}
