// NMEA 2000 frames and fast packets as the main interface board forwards them: the
// input is a run of frames, each 4 bytes of CAN identifier (big-endian, 29 bits used),
// one byte whose low nibble is the length (8 at most) and that many data bytes. Each
// frame is one link 'C' bus item of the four frame fields, handed to the handler that
// assembles fast packets and decodes every known PGN.
#include "DiscardingDatabase.h"
#include "DiscardingSender.h"
#include "FuzzBus.h"
#include "FuzzTargets.h"

#include "config/ConfigManagerImplementation.h"
#include "logging/N2kLogger.h"
#include "n2k/BAndGCompassCalibration.h"
#include "n2k/N2KHandler.h"

#include <memory>

namespace
{
class NullLogger : public N2kLogger
{
public:
    void StoreSentence(const N2KMsg&) override {}
};

struct N2kReceiver
{
    N2kReceiver()
    {
        config.ClearConfigMap();
        config.InsertValue("Settings", "SerialNumber", "12345678901");
        handler = std::make_unique<N2KHandler>(&swing, config, &database, nullptr, bus.Bus(), logger,
                                               std::make_unique<DiscardingSender>());
    }
    FuzzBus bus;
    ConfigManagerImplementation config;
    DiscardingDatabase database;
    NullLogger logger;
    BAndGCompassCalibration swing{bus.Bus()};
    std::unique_ptr<N2KHandler> handler;
};

long Word(const uint8_t* bytes)
{
    return static_cast<long>(static_cast<int32_t>((uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                                                  (uint32_t(bytes[2]) << 8) | bytes[3]));
}
} // namespace

int FuzzN2kFrames(const uint8_t* data, size_t size)
{
    static N2kReceiver* receiver = new N2kReceiver; // lives as long as the fuzzing process
    size_t at = 0;
    while (at + 5 <= size)
    {
        const uint32_t id = ((uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) |
                             (uint32_t(data[at + 2]) << 8) | data[at + 3]) & 0x1FFFFFFF;
        const size_t length = data[at + 4] & 0x0F;
        at += 5;
        uint8_t frame[8] = {};
        for (size_t i = 0; i < length && i < 8 && at + i < size; ++i)
            frame[i] = data[at + i];
        at += length < 8 ? length : 8;
        // The length field is as the peer sent it, up to 15: the handler must refuse
        // what no CAN frame can carry.
        DataItem item(eSenderCanBus, static_cast<eSenderInstance>(0), nullptr, 'C');
        item.AddIntegerDataElement(static_cast<eFieldId>(0x6001), static_cast<long>(id), true);
        item.AddIntegerDataElement(static_cast<eFieldId>(0x6002), static_cast<long>(length), true);
        item.AddIntegerDataElement(static_cast<eFieldId>(0x6010), Word(frame), true);
        item.AddIntegerDataElement(static_cast<eFieldId>(0x6011), Word(frame + 4), true);
        receiver->handler->Update(item);
    }
    receiver->bus.Delivered();
    return 0;
}
