#pragma once

#include "core/MessageQueue.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ConfigManager;
class DataItem;
class FastnetLogger;
class MulticastSenderInterface;
class OZProtocolCompiler;
class RequestHandler;

// The man-overboard command of a Fastnet MOB frame.
enum eMobCmd : unsigned char
{
    eMobTrigger = 1,
    eMobCancel = 3,
};

// Builds the Fastnet frames this processor sends and hands each to the main interface
// board (sender 14, instance 0) as the raw payload of one board-link message (link 'F',
// from 15/0, type 'D'). Plain frames go to multicast port 2040; command-0x01 frames are
// also published on the bus (sender 15, link 'F') and every frame goes to the Fastnet
// monitor. Alarm frames go only to port 2050 and are repeated every 100 ms until the
// board acknowledges them or 1000 ms have passed.
//
// All Fastnet output stops while the bus is powered down (the process-wide output gate).
//
// Locks: the data lock guards the response and build buffers, the control lock the
// control and alarm buffers; the board-link message is built under a lock of its own
// that is always taken last and never held while another is taken. The field-by-field
// builder (BuildFastnetHeader, AddDataToHeader..., SendMessage) is used by one thread.
class FastNetCompiler
{
public:
    static constexpr unsigned short cPlainPort = 2040;
    static constexpr unsigned short cAckPort = 2050;
    static constexpr std::chrono::milliseconds cResendInterval{100};
    static constexpr std::chrono::milliseconds cResendTimeout{1000};
    static constexpr int cBufferSize = 64;
    static constexpr int cMaxEnableTriplets = 9;
    static constexpr unsigned char cMainNode = 5;
    // The most hours the time format's hour byte carries.
    static constexpr int cMaxTimeHours = 255;
    static constexpr unsigned char cAllNodes = 255;
    static constexpr unsigned char cAlarmNode = 254;
    // The output gate follows displays' power-downs and wake-ups, and pilot alarms and
    // resets from the bus send alarm frames: their lines are rate-limited.
    static constexpr int cOutputStoppedLogId = 0xB610;
    static constexpr int cOutputStartedLogId = 0xB611;
    static constexpr int cAlarmSentLogId = 0xB612;

    // Opens the multicast sender for port 2040; a socket failure passes out as its
    // std::system_error. The request handler is not used by the frame sender.
    FastNetCompiler(ConfigManager& config, FastnetLogger& logger, MessageQueue<DataItem>* messageQueue,
                    RequestHandler* requestHandler);
    // Sends plain frames through the given sender. With an acknowledged sender, frames
    // sent with acknowledgement are handed to it once instead of being resent on port 2050.
    FastNetCompiler(std::unique_ptr<MulticastSenderInterface> sender, FastnetLogger& logger,
                    MessageQueue<DataItem>* messageQueue,
                    std::unique_ptr<MulticastSenderInterface> acknowledgedSender = nullptr);
    ~FastNetCompiler();
    FastNetCompiler(const FastNetCompiler&) = delete;
    FastNetCompiler& operator=(const FastNetCompiler&) = delete;

    // The plain send of a frame of 5 to 52 bytes whose size byte is at most 47; the
    // frame's bytes are zeroed afterwards (also when the output gate is closed).
    void SendToNetwork(unsigned char* frame, int length, bool acknowledge);
    // The acknowledged send of the same frames (port 2050 only).
    void SendToNetworkAck(unsigned char* frame, int length, bool acknowledge);
    // Relays a frame of 6 to 52 bytes as from the given source node.
    void SendToNetwork(unsigned char source, unsigned char* frame, int length);

    // The output gate: a power-down (false) closes it, a wake-up (true) more than 3 s
    // after the power-down opens it again.
    static void EnableFastnetOutput(bool enable, unsigned char node);
    // The same at the given time (seconds since the epoch).
    static void EnableFastnetOutputAt(bool enable, unsigned char node, int64_t nowSeconds);

    // A channel-data frame field by field.
    void BuildFastnetHeader(unsigned char source, unsigned char command);
    // A field that would not fit the 52-byte frame is refused (logged) and not written.
    void AddDataToHeader(unsigned short channel, int value, unsigned char format);
    void SendMessage(bool acknowledge);

    void SendFastnetDataFormat(unsigned char channel, int value, unsigned char format, unsigned char source,
                               int extraCount = 0, const unsigned char* extra = nullptr);
    void SendFastnetResponse(unsigned char destination, unsigned char channel, unsigned char command,
                             unsigned char selector, int value, unsigned char format, unsigned char source,
                             int extraCount = 0, const unsigned char* extra = nullptr);
    void SendFastnetRequest(unsigned char destination, unsigned char command, unsigned char selector);
    void SendFastnetAnnounce(unsigned char node);
    void SendFastnetAck(unsigned char destination, unsigned char value);
    void SendLighting(unsigned char level);
    // The texts' lengths must add up to 2 x decimals + 15; other lengths are refused.
    void SendLatLong(unsigned char node, const char* latitude, const char* longitude, int decimals);
    // Hours, minutes and seconds in the time format (0x05). The hours go whole into their
    // byte: a time of day comes already within its day, a duration of a day or more stays
    // one. A duration the hour byte cannot carry (beyond 255:59:59), or a negative one, is
    // not sent as another: the channel gets its off frame (once it was sent) instead.
    void SendTime(int seconds, unsigned char channel);
    // The UT and local times of day, each taken into its day (a negative count too).
    void SendUTCLocalTime(int utSeconds, int localSeconds, int unused);

    void SendChannelEnable(unsigned char node, unsigned char channel);
    // Frames of at most 9 channels, the last ones first, each followed by a 10 ms pause
    // taken without any lock.
    void SendChannelEnableList(unsigned char node, const std::vector<unsigned short>& channels);
    // One frame of such a list: up to 9 channels from start, followed by the pause.
    void SendChannelEnableFrame(unsigned char node, const std::vector<unsigned short>& channels, size_t start);
    void SendFastnetMenuItem(unsigned char node, const std::string& name, unsigned short menuId, unsigned char entry);
    void SendFastnetSubsetMenuItem(unsigned char node, unsigned short menuId, unsigned char entry,
                                   unsigned char channel, const std::string& name);
    void SendFastnetChannelLabel(unsigned short channel, unsigned char node, const char* label);
    // Only for a channel this instance has sent a value on since its last off frame.
    void SendOffMessage(unsigned char channel, unsigned char node);
    void SendCalChange(unsigned char destination, unsigned char source, unsigned char channel, unsigned char command,
                       unsigned char format, int value);
    void SendMob(eMobCmd command);
    // Raise (active) or cancel an alarm channel; acknowledged. A newer frame for the same
    // channel ends the resending of the one before.
    void SendAlarm(unsigned char channel, bool active, unsigned char source);

    // Writes count characters of text from offset (blank-filled, '_' as a blank); returns
    // offset + count.
    static unsigned char CopyFastnetString(unsigned char* frame, unsigned char offset, const char* text,
                                           unsigned char count);

    // The pause after each channel-enable frame; tests may replace it.
    void SetEnablePause(std::function<void()> pause) { m_enablePause = std::move(pause); }
    // The same pause, for frames that are to be spaced like the enable frames (labels).
    void Pause() { m_enablePause(); }

    static std::atomic<bool> m_sendFastnetData;
    static std::atomic<bool> m_sendFastnetMenus;
    static std::atomic<int64_t> m_shutdownTime;

private:
    // Checks the frame and builds its board-link message into m_linkMessage; false
    // (logged or silently for a closed gate, the frame zeroed) when it is not to go out.
    // The caller holds m_linkMutex.
    bool BuildLinkMessage(unsigned char* frame, int length, bool acknowledge);
    // Finishes a plain send once the message is sent: bus item, monitor, zeroed frame.
    void AfterSend(unsigned char* frame, int length, bool published);
    // The acknowledged send; returns the flag that ends its resending (null when nothing
    // went out).
    std::shared_ptr<std::atomic<bool>> SendAcknowledged(unsigned char* frame, int length, bool acknowledge);
    unsigned char NextSequence() { return m_sequence.fetch_add(1); }
    void MarkSent(unsigned short channel);
    // Writes destination, source, size and command and the header checksum.
    static void WriteHeader(unsigned char* frame, unsigned char destination, unsigned char source, unsigned char size,
                            unsigned char command);
    // Writes the value over the format's length from offset; returns the new offset.
    static int WriteValue(unsigned char* frame, int offset, int value, unsigned char format);
    // A short frame of the response buffer, sent under the data lock.
    void SendDataFrame(unsigned char destination, unsigned char source, unsigned char command,
                       std::initializer_list<unsigned char> data, bool acknowledge);
    // A frame of the response buffer with the lead bytes, the value and the extra bytes.
    void SendValueFrame(unsigned char destination, unsigned char source, unsigned char command,
                        std::initializer_list<unsigned char> lead, int value, unsigned char format, int extraCount,
                        const unsigned char* extra);
    // Header, sequence, 0x00, the menu sub-command and the menu id.
    void WriteMenuStart(unsigned char* frame, unsigned char node, unsigned char size, unsigned char subCommand,
                        unsigned short menuId);
    void SendEnableChunk(unsigned char node, const unsigned short* channels, size_t count, size_t listSize);

    FastnetLogger& m_logger;
    MessageQueue<DataItem>* m_messageQueue;
    std::unique_ptr<MulticastSenderInterface> m_sender;
    std::unique_ptr<MulticastSenderInterface> m_acknowledgedSender;
    std::unique_ptr<OZProtocolCompiler> m_linkCompiler;

    std::mutex m_dataMutex;
    std::mutex m_controlMutex;
    std::mutex m_linkMutex;
    std::array<unsigned char, cBufferSize> m_responseBuffer{};
    std::array<unsigned char, cBufferSize> m_controlBuffer{};
    std::array<unsigned char, cBufferSize> m_buildBuffer{};
    std::array<unsigned char, cBufferSize> m_alarmBuffer{};
    std::vector<unsigned char> m_linkMessage;
    int m_writePosition = 0;
    std::atomic<unsigned char> m_sequence{0};
    std::array<std::atomic<bool>, 256> m_sentChannels{};
    // Under the control lock: the resend in flight of each alarm channel.
    std::map<unsigned char, std::shared_ptr<std::atomic<bool>>> m_alarmResends;
    std::function<void()> m_enablePause;
};
