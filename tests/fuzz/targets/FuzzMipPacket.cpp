// Packets of the inertial sensor (MIP) as they arrive on its link: first the bytes as
// received, which the checksum mostly refuses (a refused packet publishes nothing), then
// the same bytes made into a packet that passes the checksum (first byte the descriptor
// set, the rest the fields), so that every field decoder is reached.
#include "FuzzBus.h"
#include "FuzzTargets.h"

#include "link/MIPHandler.h"

#include <vector>

namespace
{
struct MipReceiver
{
    FuzzBus bus;
    MIPHandler handler{bus.Bus()};
};

void Receive(MipReceiver& receiver, const unsigned char* packet, size_t size)
{
    DataItem item(eSenderNMEA0183, static_cast<eSenderInstance>(3), nullptr, 'M');
    if (!item.SetMessageData(packet, static_cast<int>(size)))
        return;
    receiver.handler.Update(item);
}
} // namespace

int FuzzMipPacket(const uint8_t* data, size_t size)
{
    static MipReceiver* receiver = new MipReceiver; // lives as long as the fuzzing process
    const long before = receiver->bus.Delivered();
    Receive(*receiver, data, size);
    if (!MIPHandler::ValidateMessage(data, static_cast<int>(size)))
        FuzzCheck(receiver->bus.Delivered() == before, "a refused MIP packet published values");

    if (size == 0)
        return 0;
    std::vector<unsigned char> packet = {0x75, 0x65, data[0], 0};
    const size_t payload = size - 1 < 255 ? size - 1 : 255;
    packet.insert(packet.end(), data + 1, data + 1 + payload);
    packet[3] = static_cast<unsigned char>(payload);
    uint8_t sum1 = 0;
    uint8_t sum2 = 0;
    for (unsigned char byte : packet)
    {
        sum1 = static_cast<uint8_t>(sum1 + byte);
        sum2 = static_cast<uint8_t>(sum2 + sum1);
    }
    packet.push_back(sum1);
    packet.push_back(sum2);
    FuzzCheck(MIPHandler::ValidateMessage(packet.data(), static_cast<int>(packet.size())),
              "a packet with a good checksum was refused");
    Receive(*receiver, packet.data(), packet.size());
    receiver->bus.Delivered();
    return 0;
}
