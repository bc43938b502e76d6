// Fastnet frames as the main interface board relays them from the bus (link 'F'): the
// input is a run of frames, each one byte (its length in the low 6 bits, up to 63: more
// than a frame holds; bit 6 set: a frame the processor sent itself) and that many bytes. The input map takes boat speed, heading, rudder and
// position from any node, so the value handlers are reached as well as the raw channels.
// Checks: the monitor records each frame of the board as it came (and none of the
// processor's own); a frame publishes a raw channel
// value only for a field that lies wholly inside the frame and its size byte.
#include "DiscardingDatabase.h"
#include "DiscardingSender.h"
#include "FuzzBus.h"
#include "FuzzTargets.h"

#include "config/ConfigManagerImplementation.h"
#include "config/ConfigNames.h"
#include "fastnet/FastNetCompiler.h"
#include "fastnet/FastNetParser.h"
#include "fastnet/FastNetUtils.h"
#include "logging/FastnetLogger.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace
{
class FrameMonitor : public FastnetLogger
{
public:
    void StoreSentence(const std::vector<unsigned char>& frame, bool transmitted) override
    {
        if (!transmitted)
            received.push_back(frame);
    }
    std::vector<std::vector<unsigned char>> received; // of the current frame only
};

// Counts the raw channel values (sender Fastnet, link 'A', one user data field each).
class RawChannels : public IDataItemObserver
{
public:
    explicit RawChannels(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) { bus->Subscribe(eSenderFastnet, this); }
    ~RawChannels() override { LeaveBus(); }
    void Update(const DataItem& item) override
    {
        if (item.m_elements.size() == 1 && item.m_elements.front()->m_fieldId >= eFieldUserDataFirst &&
            item.m_elements.front()->m_fieldId <= static_cast<eFieldId>(eFieldUserDataFirst + 255))
            ++count;
    }
    std::atomic<long> count{0};
};

struct FastnetReceiver
{
    FastnetReceiver()
    {
        config.ClearConfigMap();
        config.InsertValue(Section::cFastnetInput, Key::cBoatSpeed, "0,65,true");
        config.InsertValue(Section::cFastnetInput, Key::cHeading, "0,73,true");
        config.InsertValue(Section::cFastnetInput, Key::cRudder, "0,66,true");
        config.InsertValue(Section::cFastnetInput, Key::cGPS, "0,256,true");
        auto compiler = std::make_unique<FastNetCompiler>(std::make_unique<DiscardingSender>(), monitor, bus.Bus(),
                                                          std::make_unique<DiscardingSender>());
        parser = std::make_unique<FastNetParser>(nullptr, config, &database, monitor, nullptr, bus.Bus(), nullptr,
                                                 std::move(compiler));
    }
    FuzzBus bus;
    RawChannels raw{bus.Bus()};
    ConfigManagerImplementation config;
    DiscardingDatabase database;
    FrameMonitor monitor;
    std::unique_ptr<FastNetParser> parser;
};

// The most raw channel values a frame can give: whole fields (channel, format and a value
// of 2 or 4 bytes) inside both the received bytes and the size byte.
long MostChannels(const unsigned char* frame, size_t length)
{
    if (length < 6 || frame[3] != 0x01)
        return 0;
    const size_t end = std::min(length, static_cast<size_t>(FastNetUtils::cHeaderSize) + frame[2]);
    return end > static_cast<size_t>(FastNetUtils::cHeaderSize) ? static_cast<long>((end - FastNetUtils::cHeaderSize) / 4)
                                                                  : 0;
}
} // namespace

int FuzzFastnetFrames(const uint8_t* data, size_t size)
{
    static FastnetReceiver* receiver = new FastnetReceiver; // lives as long as the fuzzing process
    size_t at = 0;
    while (at < size)
    {
        const size_t length = std::min(static_cast<size_t>(data[at] & 0x3F), size - at - 1);
        const bool own = (data[at] & 0x40) != 0;
        const unsigned char* frame = data + at + 1;
        at += 1 + length;

        receiver->monitor.received.clear();
        receiver->bus.Delivered();
        const long before = receiver->raw.count;
        DataItem item(own ? eSenderOZProcessor : eSenderMainInterfaceBoard, static_cast<eSenderInstance>(0), nullptr, 'F');
        if (length > 0 && !item.SetMessageData(frame, static_cast<int>(length)))
            continue;
        receiver->parser->Update(item);
        if (length > 0)
        {
            FuzzCheck(receiver->monitor.received.size() == (own ? 0u : 1u) &&
                          (own ||
                           receiver->monitor.received[0] == std::vector<unsigned char>(frame, frame + length)),
                      "the monitor did not record the frame as received");
        }
        receiver->bus.Delivered();
        FuzzCheck(receiver->raw.count - before <= MostChannels(frame, length),
                  "a frame gave more raw channel values than it holds whole fields");
    }
    return 0;
}
