/*
 * Builds FastNet frames in memory, wraps each in an 'F' link message and hands it to a sender. A
 * frame is a five-byte header (destination, source, data size, command, checksum) followed by its
 * data. Channel values, positions and requests are built under m_dataMutex; enables, menus,
 * labels, off messages and alarms under m_controlMutex. Both groups end in SendToNetwork or
 * SendAcknowledged, which take m_linkMutex inside the first lock, so that order must be kept.
 * After sending, the frame is logged and its buffer zeroed, so the next frame has to be written
 * anew. For frames of several fields the order is BuildFastnetHeader, AddDataToHeader per field,
 * then SendMessage.
 */
#include "fastnet/FastNetCompiler.h"

#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/SenderIds.h"
#include "core/TimeUtility.h"
#include "fastnet/FastNetUtils.h"
#include "link/MulticastSender.h"
#include "link/OZProtocolCompiler.h"
#include "link/ResendThreads.h"
#include "logging/FastnetLogger.h"

#include <algorithm>
#include <cstring>
#include <thread>

// These three are static, so stopping the output or the menus affects every compiler in the
// process, not just the one that was called.
std::atomic<bool> FastNetCompiler::m_sendFastnetData{true};
std::atomic<bool> FastNetCompiler::m_sendFastnetMenus{true};
std::atomic<int64_t> FastNetCompiler::m_shutdownTime{0};

namespace
{
constexpr int cFrameLengthLogId = 0x9200;
constexpr int cHeaderSizeLogId = 0x9201;
constexpr int cFieldRefusedLogId = 0x9202;
constexpr int cPositionRefusedLogId = 0x9203;
// Command bytes, written to frame[3]. SendToNetwork also tests for cChannelData there to decide
// whether a frame is published on the message queue.
constexpr unsigned char cChannelData = 0x01;
constexpr unsigned char cChannelLabel = 0x02;
constexpr unsigned char cPosition = 0x03;
constexpr unsigned char cManOverboard = 0x04;
constexpr unsigned char cAnnounce = 0x0A;
constexpr unsigned char cLighting = 0xC9;
constexpr unsigned char cAlarmCancel = 0xE7;
constexpr unsigned char cAlarmRaise = 0xE8;
constexpr unsigned char cMenuAndEnable = 0xFC;
constexpr unsigned char cAcknowledge = 0xFD;
// From here on the values go into the data part of a frame: the format of a time field, the two
// menu sub-commands, the fixed width of names and the two clock channels.
constexpr unsigned char cTimeFormat = 0x05;
constexpr unsigned char cMenuPage = 0xC3;
constexpr unsigned char cMenuEntry = 0xC1;
constexpr unsigned char cNameLength = 10;
constexpr unsigned char cUtcChannel = 0xDD;
constexpr unsigned char cLocalChannel = 0xDC;

// Source 0 stands for the main node. Only the value frames pass through here; the other frames
// carry the source they are given.
unsigned char SourceOrMain(unsigned char source)
{
    return source == 0 ? FastNetCompiler::cMainNode : source;
}

void LogFrameLength(int length)
{
    EventLogger::ErrorRateLimit(cFrameLengthLogId, "Max Fastnet Message Size Exceeded %d", length);
}
} // namespace

FastNetCompiler::FastNetCompiler(ConfigManager& config, FastnetLogger& logger, MessageQueue<DataItem>* messageQueue,
                                 RequestHandler*)
    : FastNetCompiler(std::make_unique<MulticastSender>(config, cPlainPort), logger, messageQueue)
{
}

// The message queue may be null, in which case nothing is published. The acknowledged sender may
// be null too, and SendAcknowledged then uses ResendThreads. The 10 ms pause is held as a callable
// and taken after each frame of a channel enable list.
FastNetCompiler::FastNetCompiler(std::unique_ptr<MulticastSenderInterface> sender, FastnetLogger& logger,
                                 MessageQueue<DataItem>* messageQueue,
                                 std::unique_ptr<MulticastSenderInterface> acknowledgedSender)
    : m_logger(logger), m_messageQueue(messageQueue), m_sender(std::move(sender)),
      m_acknowledgedSender(std::move(acknowledgedSender)), m_linkCompiler(std::make_unique<OZProtocolCompiler>()),
      m_enablePause([] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); })
{
    // No channel counts as sent at the start, so SendOffMessage stays silent for a channel until
    // it has carried data.
    for (auto& flag : m_sentChannels)
        flag.store(false);
}

FastNetCompiler::~FastNetCompiler() = default;

// The size is the number of data bytes, without the header. The checksum is computed last because
// the bytes before it must be in place; code that changes one of them later has to compute it
// again.
void FastNetCompiler::WriteHeader(unsigned char* frame, unsigned char destination, unsigned char source,
                                  unsigned char size, unsigned char command)
{
    frame[0] = destination;
    frame[1] = source;
    frame[2] = size;
    frame[3] = command;
    frame[4] = FastNetUtils::HeaderChecksum(frame);
}

// Writes the value high byte first in as many bytes as the format has, and returns the offset
// after it. 0x1234 in a two-byte format gives 12 34, and -2 gives FF FE; higher bytes that do not
// fit are dropped without notice. The shift is defined for formats of up to four bytes.
int FastNetCompiler::WriteValue(unsigned char* frame, int offset, int value, unsigned char format)
{
    const int length = FastNetUtils::FormatLength(format);
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int i = length - 1; i >= 0; --i)
        frame[offset++] = static_cast<unsigned char>(bits >> (8 * i));
    return offset;
}

// Remembers that a channel has carried data, which SendOffMessage needs before it will turn the
// channel off. Numbers beyond the array are ignored.
void FastNetCompiler::MarkSent(unsigned short channel)
{
    if (channel < m_sentChannels.size())
        m_sentChannels[channel].store(true);
}

// Fills exactly count bytes: longer text is cut, shorter text is padded with spaces, and null
// gives only spaces. No terminator is written. Underscores become spaces, so "Oil_P" with a count
// of 10 is sent as "Oil P" and five spaces. The result is the offset after the text, which callers
// use as the frame length.
unsigned char FastNetCompiler::CopyFastnetString(unsigned char* frame, unsigned char offset, const char* text,
                                                 unsigned char count)
{
    const size_t length = text == nullptr ? 0 : std::strlen(text);
    for (unsigned char i = 0; i < count; ++i)
    {
        char c = i < length ? text[i] : ' ';
        if (c == '_')
            c = ' ';
        frame[offset + i] = static_cast<unsigned char>(c);
    }
    return static_cast<unsigned char>(offset + count);
}

// Wraps a frame into m_linkMessage and tells whether it may be sent. The caller must hold
// m_linkMutex until the message has been handed over, because the link compiler and m_linkMessage
// are shared by all frames.
bool FastNetCompiler::BuildLinkMessage(unsigned char* frame, int length, bool acknowledge)
{
    if (length < FastNetUtils::cHeaderSize || length > FastNetUtils::cMaxFrameLength)
    {
        LogFrameLength(length);
        return false;
    }
    // The size byte is checked apart from the length, since the two can differ: SendValueFrame
    // leaves its extra bytes out of the size.
    if (frame[2] > FastNetUtils::cMaxDataSize)
    {
        EventLogger::ErrorRateLimit(cHeaderSizeLogId, "Fastnet Message Header Size Exceeded %d", frame[2]);
        return false;
    }
    // With the output off the frame is dropped here, before logging and publishing, but its buffer
    // is still cleared as it would be after sending.
    if (!m_sendFastnetData.load())
    {
        std::memset(frame, 0, static_cast<size_t>(length));
        return false;
    }
    // The acknowledge flag only sets a bit in the link header. Resending is a separate matter,
    // handled by SendAcknowledged.
    m_linkCompiler->BuildHeader('F', eSenderOZProcessor, eInstanceInternal, eMessageData,
                                static_cast<eBitField>(acknowledge ? 1 : 0));
    m_linkCompiler->SetRecipient(eSenderMainInterfaceBoard, eInstanceInternal);
    m_linkCompiler->AddRawData(frame, static_cast<unsigned long>(length));
    m_linkCompiler->GetBuffer(m_linkMessage);
    return true;
}

// Publishes and logs a frame that has gone out, then clears it. The frame lies in a buffer of the
// caller, so the caller's data or control mutex must still be held here.
void FastNetCompiler::AfterSend(unsigned char* frame, int length, bool published)
{
    // Copied before the buffer is cleared at the end, so the logger gets the bytes as sent.
    const std::vector<unsigned char> bytes(frame, frame + length);
    if (published && m_messageQueue != nullptr)
    {
        DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'F');
        item.SetMessageData(frame, length);
        m_messageQueue->PublishData(std::move(item));
    }
    m_logger.StoreSentence(bytes, true);
    std::memset(frame, 0, static_cast<size_t>(length));
}

void FastNetCompiler::SendToNetwork(unsigned char* frame, int length, bool acknowledge)
{
    {
        // The lock covers building and sending together, or another thread could replace
        // m_linkMessage in between. It is released before AfterSend, so publishing and logging do
        // not hold up other senders.
        std::lock_guard<std::mutex> lock(m_linkMutex);
        if (!BuildLinkMessage(frame, length, acknowledge))
            return;
        m_sender->Send(m_linkMessage);
    }
    AfterSend(frame, length, frame[3] == cChannelData);
}

// Sends a frame that can be resent and returns the flag that ends the resending when set to true.
// The result is null when the frame was refused or the output is off.
std::shared_ptr<std::atomic<bool>> FastNetCompiler::SendAcknowledged(unsigned char* frame, int length,
                                                                     bool acknowledge)
{
    std::shared_ptr<std::atomic<bool>> stop;
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        if (!BuildLinkMessage(frame, length, acknowledge))
            return nullptr;
        // A given acknowledged sender gets the message once; the flag is then a fresh one that
        // nothing here watches, so callers can treat both cases alike.
        if (m_acknowledgedSender)
        {
            m_acknowledgedSender->Send(m_linkMessage);
            stop = std::make_shared<std::atomic<bool>>(false);
        }
        else
            stop = ResendThreads::SendUntilAck(cAckPort, m_linkMessage, eSenderMainInterfaceBoard, eInstanceInternal,
                                               cResendInterval, cResendTimeout, "Fastnet frame");
    }
    // Frames sent this way are logged but not published on the message queue.
    AfterSend(frame, length, false);
    return stop;
}

// Drops the stop flag, so the caller has no means to end the resending early.
void FastNetCompiler::SendToNetworkAck(unsigned char* frame, int length, bool acknowledge)
{
    SendAcknowledged(frame, length, acknowledge);
}

// Sends a frame the caller has already built, under another source node. The length is checked
// before the header is touched, and at least one data byte is required. The caller's buffer is
// changed, and it is zeroed once the frame has been sent.
void FastNetCompiler::SendToNetwork(unsigned char source, unsigned char* frame, int length)
{
    if (length < FastNetUtils::cHeaderSize + 1 || length > FastNetUtils::cMaxFrameLength)
    {
        LogFrameLength(length);
        return;
    }
    frame[1] = source;
    // The source is one of the header bytes, so the old checksum no longer fits.
    frame[4] = FastNetUtils::HeaderChecksum(frame);
    SendToNetwork(frame, length, false);
}

void FastNetCompiler::EnableFastnetOutput(bool enable, unsigned char node)
{
    EnableFastnetOutputAt(enable, node, TimeUtility::CurrentTimestampSeconds());
}

// Switches the output with a dead time after a stop: it restarts only when more than 3 seconds
// have passed. After a stop at second 100, an enable at 103 is ignored and one at 104 takes
// effect. A second stop while already stopped changes nothing, so it does not prolong the wait.
void FastNetCompiler::EnableFastnetOutputAt(bool enable, unsigned char node, int64_t nowSeconds)
{
    const bool on = m_sendFastnetData.load();
    if (on && !enable)
    {
        EventLogger::LogEventRateLimit(cOutputStoppedLogId, "Stopping Fastnet Output (Node %d (0x%02X) sent power down)",
                                       node, node);
        // Stored before the flag is cleared, so a thread that sees the output off also finds the
        // time that belongs to this stop.
        m_shutdownTime.store(nowSeconds);
        m_sendFastnetData.store(false);
    }
    else if (!on && enable && nowSeconds > m_shutdownTime.load() + 3)
    {
        EventLogger::LogEventRateLimit(cOutputStartedLogId, "Starting Fastnet Output (Node %d (0x%02X) woke up OZP)",
                                       node, node);
        m_sendFastnetData.store(true);
    }
}

// Starts a new frame to all nodes and discards one not yet sent. Size and checksum are
// provisional: AddDataToHeader updates the size and SendMessage the checksum. The mutex covers
// each call but not the whole sequence, so one thread at a time must carry it through.
void FastNetCompiler::BuildFastnetHeader(unsigned char source, unsigned char command)
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_buildBuffer.fill(0);
    WriteHeader(m_buildBuffer.data(), cAllNodes, source, 0, command);
    m_writePosition = FastNetUtils::cHeaderSize;
}

// Appends one field: channel, format, then the value. Only the low byte of the channel goes into
// the frame.
void FastNetCompiler::AddDataToHeader(unsigned short channel, int value, unsigned char format)
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    const int length = FastNetUtils::FormatLength(format);
    // Refuses a field when no frame has been started or when its two lead bytes and value would
    // pass the maximum length. The fields already added stay, and the frame can still be sent.
    if (m_writePosition < FastNetUtils::cHeaderSize || m_writePosition + 2 + length > FastNetUtils::cMaxFrameLength)
    {
        EventLogger::ErrorRateLimit(cFieldRefusedLogId, "Fastnet field for channel %d does not fit the frame",
                                    static_cast<int>(channel));
        return;
    }
    MarkSent(channel);
    unsigned char* frame = m_buildBuffer.data();
    frame[m_writePosition] = static_cast<unsigned char>(channel & 0xFF);
    frame[m_writePosition + 1] = format;
    m_writePosition = WriteValue(frame, m_writePosition + 2, value, format);
    // Recomputed after each field, so the header fits the data at any point: two fields with
    // two-byte values end at position 13, which gives a size of 8.
    frame[2] = static_cast<unsigned char>(m_writePosition - FastNetUtils::cHeaderSize);
}

// Sends the frame under construction; one without data is refused. The write position is not reset
// while the buffer is zeroed, so the next frame must begin with BuildFastnetHeader.
void FastNetCompiler::SendMessage(bool acknowledge)
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    if (m_writePosition < FastNetUtils::cHeaderSize + 1 || m_writePosition > FastNetUtils::cMaxFrameLength)
    {
        LogFrameLength(m_writePosition);
        return;
    }
    m_buildBuffer[4] = FastNetUtils::HeaderChecksum(m_buildBuffer.data());
    SendToNetwork(m_buildBuffer.data(), m_writePosition, acknowledge);
}

// Common path for frames made of a few lead bytes, a value and optional extra bytes. The size byte
// counts the lead and the value but not the extras: two lead bytes, a two-byte value and three
// extras give a size of 4 and a length of 12. A null pointer or a count of 0 or less means no
// extras.
void FastNetCompiler::SendValueFrame(unsigned char destination, unsigned char source, unsigned char command,
                                     std::initializer_list<unsigned char> lead, int value, unsigned char format,
                                     int extraCount, const unsigned char* extra)
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    const int extras = extra != nullptr && extraCount > 0 ? extraCount : 0;
    const int size = static_cast<int>(lead.size()) + FastNetUtils::FormatLength(format);
    const int length = FastNetUtils::cHeaderSize + size + extras;
    // Checked before anything is written, since the extras come from the caller and could run past
    // the buffer.
    if (length > cBufferSize)
    {
        LogFrameLength(length);
        return;
    }
    unsigned char* frame = m_responseBuffer.data();
    WriteHeader(frame, destination, SourceOrMain(source), static_cast<unsigned char>(size), command);
    std::copy(lead.begin(), lead.end(), frame + FastNetUtils::cHeaderSize);
    const int offset = WriteValue(frame, FastNetUtils::cHeaderSize + static_cast<int>(lead.size()), value, format);
    if (extras > 0)
        std::memcpy(frame + offset, extra, static_cast<size_t>(extras));
    SendToNetwork(frame, length, false);
}

void FastNetCompiler::SendFastnetDataFormat(unsigned char channel, int value, unsigned char format,
                                            unsigned char source, int extraCount, const unsigned char* extra)
{
    MarkSent(channel);
    SendValueFrame(cAllNodes, source, cChannelData, {channel, format}, value, format, extraCount, extra);
}

// Unlike SendFastnetDataFormat, this puts a selector between channel and format and does not mark
// the channel as sent, so a response alone does not make SendOffMessage act.
void FastNetCompiler::SendFastnetResponse(unsigned char destination, unsigned char channel, unsigned char command,
                                          unsigned char selector, int value, unsigned char format,
                                          unsigned char source, int extraCount, const unsigned char* extra)
{
    SendValueFrame(destination, source, command, {channel, selector, format}, value, format, extraCount, extra);
}

// Common path for short frames of fixed bytes. The length is not checked before copying; the
// callers here pass one or two bytes.
void FastNetCompiler::SendDataFrame(unsigned char destination, unsigned char source, unsigned char command,
                                    std::initializer_list<unsigned char> data, bool acknowledge)
{
    std::lock_guard<std::mutex> lock(m_dataMutex);
    unsigned char* frame = m_responseBuffer.data();
    WriteHeader(frame, destination, source, static_cast<unsigned char>(data.size()), command);
    std::copy(data.begin(), data.end(), frame + FastNetUtils::cHeaderSize);
    SendToNetwork(frame, FastNetUtils::cHeaderSize + static_cast<int>(data.size()), acknowledge);
}

void FastNetCompiler::SendFastnetRequest(unsigned char destination, unsigned char command, unsigned char selector)
{
    // A request does not advance the sequence.
    SendDataFrame(destination, cMainNode, command, {m_sequence.load(), selector}, false);
}

void FastNetCompiler::SendFastnetAnnounce(unsigned char node)
{
    SendDataFrame(cAllNodes, node, cAnnounce, {0, 0}, true);
}

void FastNetCompiler::SendFastnetAck(unsigned char destination, unsigned char value)
{
    SendDataFrame(destination, cMainNode, cAcknowledge, {value}, false);
}

void FastNetCompiler::SendLighting(unsigned char level)
{
    SendDataFrame(cAllNodes, cMainNode, cLighting, {level}, false);
}

void FastNetCompiler::SendLatLong(unsigned char node, const char* latitude, const char* longitude, int decimals)
{
    const size_t latitudeLength = latitude == nullptr ? 0 : std::strlen(latitude);
    const size_t longitudeLength = longitude == nullptr ? 0 : std::strlen(longitude);
    // Counts the letters G and P plus both texts: 3 decimals give a size of 23, so latitude and
    // longitude must have 21 characters together. Only their sum is compared, not how it is split.
    const int size = 2 * decimals + 17;
    // The frame's length is taken from the decimals: texts of other lengths would send
    // bytes from beyond them, or be cut.
    if (decimals < 0 || size > FastNetUtils::cMaxDataSize ||
        latitudeLength + longitudeLength != static_cast<size_t>(size - 2))
    {
        EventLogger::ErrorRateLimit(cPositionRefusedLogId, "Fastnet position refused: %d and %d characters for %d decimals",
                                    static_cast<int>(latitudeLength), static_cast<int>(longitudeLength), decimals);
        return;
    }
    std::lock_guard<std::mutex> lock(m_dataMutex);
    unsigned char* frame = m_responseBuffer.data();
    WriteHeader(frame, cAllNodes, node, static_cast<unsigned char>(size), cPosition);
    frame[5] = 'G';
    frame[6] = 'P';
    std::memcpy(frame + 7, latitude, latitudeLength);
    std::memcpy(frame + 7 + latitudeLength, longitude, longitudeLength);
    SendToNetwork(frame, size + FastNetUtils::cHeaderSize, false);
}

// Sends a time as hours, minutes and seconds in one byte each: 3725 seconds become 1, 2, 5. A
// negative time, or one with more hours than cMaxTimeHours, turns the channel off instead.
void FastNetCompiler::SendTime(int seconds, unsigned char channel)
{
    if (seconds < 0 || seconds / 3600 > cMaxTimeHours)
    {
        // Called before m_dataMutex is taken, because SendOffMessage locks m_controlMutex; this
        // way the two are not held together.
        SendOffMessage(channel, cMainNode);
        return;
    }
    std::lock_guard<std::mutex> lock(m_dataMutex);
    unsigned char* frame = m_responseBuffer.data();
    WriteHeader(frame, cAllNodes, cMainNode, 6, cChannelData);
    frame[5] = channel;
    frame[6] = cTimeFormat;
    frame[7] = 0x01;
    frame[8] = static_cast<unsigned char>(seconds / 3600);
    frame[9] = static_cast<unsigned char>((seconds / 60) % 60);
    frame[10] = static_cast<unsigned char>(seconds % 60);
    MarkSent(channel);
    SendToNetwork(frame, 11, false);
}

// The second modulo brings negative counts into the day: -1 becomes 86399, and 90000 becomes 3600.
// The zone offset is not used, so the local time must already include it.
void FastNetCompiler::SendUTCLocalTime(int utSeconds, int localSeconds, int)
{
    // Times of day: within their day, whatever count of seconds they come as.
    auto ofDay = [](int seconds) { return (seconds % 86400 + 86400) % 86400; };
    SendTime(ofDay(utSeconds), cUtcChannel);
    SendTime(ofDay(localSeconds), cLocalChannel);
}

// Carries a single triplet of channel and two zeros, so the size is 1 + 3 = 4 with the sequence
// number.
void FastNetCompiler::SendChannelEnable(unsigned char node, unsigned char channel)
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    unsigned char* frame = m_controlBuffer.data();
    WriteHeader(frame, cAllNodes, node, 4, cMenuAndEnable);
    frame[5] = NextSequence();
    frame[6] = channel;
    frame[7] = 0;
    frame[8] = 0;
    SendToNetwork(frame, 9, true);
}

// Writes a sequence number and one triplet per channel. The size byte comes from listSize and the
// length from count, so they agree only if count is the smaller of listSize and
// cMaxEnableTriplets, as SendChannelEnableFrame ensures. With 3 channels the size is 10 and the
// length 15.
void FastNetCompiler::SendEnableChunk(unsigned char node, const unsigned short* channels, size_t count,
                                      size_t listSize)
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    unsigned char* frame = m_controlBuffer.data();
    const size_t size = std::min<size_t>(3 * listSize + 1, 3 * cMaxEnableTriplets + 1);
    WriteHeader(frame, cAllNodes, node, static_cast<unsigned char>(size), cMenuAndEnable);
    frame[5] = NextSequence();
    int offset = 6;
    for (size_t i = 0; i < count; ++i)
    {
        frame[offset++] = static_cast<unsigned char>(channels[i] & 0xFF);
        frame[offset++] = 0;
        frame[offset++] = 0;
    }
    SendToNetwork(frame, offset, true);
}

// With 9 channels to a frame, 20 channels start at 19 / 9 * 9 = 18, so the frames begin at 18, 9
// and 0. Subtracting 1 first keeps a list of exactly 9 in one frame. An empty list still sends one
// frame, holding just the sequence number.
void FastNetCompiler::SendChannelEnableList(unsigned char node, const std::vector<unsigned short>& channels)
{
    // The frames of the later channels go out first.
    size_t start = channels.empty() ? 0 : (channels.size() - 1) / cMaxEnableTriplets * cMaxEnableTriplets;
    while (true)
    {
        SendChannelEnableFrame(node, channels, start);
        // Tested before the subtraction, because start is unsigned and would wrap around below 0.
        if (start == 0)
            break;
        start -= cMaxEnableTriplets;
    }
}

void FastNetCompiler::SendChannelEnableFrame(unsigned char node, const std::vector<unsigned short>& channels,
                                            size_t start)
{
    // The frame's size byte counts the channels from its first one to the end of the list
    // (at most 9 of them).
    if (start > channels.size() || (start == channels.size() && start != 0))
        return;
    const size_t count = std::min<size_t>(channels.size() - start, cMaxEnableTriplets);
    SendEnableChunk(node, channels.data() + start, count, channels.size() - start);
    // The pause is taken with no lock held, so other frames are not held up by it.
    m_enablePause();
}

// Writes the first ten bytes of a menu frame, so callers continue at frame[10]. The size passed in
// must count the five data bytes written here as well as the caller's own. The menu id goes high
// byte first: 0x0123 becomes 01 23.
void FastNetCompiler::WriteMenuStart(unsigned char* frame, unsigned char node, unsigned char size,
                                     unsigned char subCommand, unsigned short menuId)
{
    WriteHeader(frame, cAllNodes, node, size, cMenuAndEnable);
    frame[5] = NextSequence();
    frame[6] = 0x00;
    frame[7] = subCommand;
    frame[8] = static_cast<unsigned char>(menuId >> 8);
    frame[9] = static_cast<unsigned char>(menuId & 0xFF);
}

// The size of 16 is five bytes from WriteMenuStart, the entry byte and ten name characters. While
// menus are off it returns before taking a sequence number.
void FastNetCompiler::SendFastnetMenuItem(unsigned char node, const std::string& name, unsigned short menuId,
                                          unsigned char entry)
{
    if (!m_sendFastnetMenus.load())
        return;
    std::lock_guard<std::mutex> lock(m_controlMutex);
    unsigned char* frame = m_controlBuffer.data();
    WriteMenuStart(frame, node, 16, cMenuPage, menuId);
    frame[10] = entry;
    const int length = CopyFastnetString(frame, 11, name.c_str(), cNameLength);
    SendToNetwork(frame, length, true);
}

// The size of 20 is five bytes from WriteMenuStart, five bytes around channel and entry, and ten
// name characters. The channel comes before the entry here, so the arguments are not in wire
// order.
void FastNetCompiler::SendFastnetSubsetMenuItem(unsigned char node, unsigned short menuId, unsigned char entry,
                                                unsigned char channel, const std::string& name)
{
    if (!m_sendFastnetMenus.load())
        return;
    std::lock_guard<std::mutex> lock(m_controlMutex);
    unsigned char* frame = m_controlBuffer.data();
    WriteMenuStart(frame, node, 20, cMenuEntry, menuId);
    frame[10] = 0x00;
    frame[11] = channel;
    frame[12] = entry;
    frame[13] = 0x00;
    frame[14] = 0x00;
    const int length = CopyFastnetString(frame, 15, name.c_str(), cNameLength);
    SendToNetwork(frame, length, true);
}

// The header names the main node as source; the node passed in travels as a data byte. An empty
// label is not sent, since it would go out as ten spaces.
void FastNetCompiler::SendFastnetChannelLabel(unsigned short channel, unsigned char node, const char* label)
{
    if (!m_sendFastnetMenus.load() || label == nullptr || label[0] == '\0')
        return;
    std::lock_guard<std::mutex> lock(m_controlMutex);
    unsigned char* frame = m_controlBuffer.data();
    WriteHeader(frame, cAllNodes, cMainNode, 12, cChannelLabel);
    frame[5] = static_cast<unsigned char>(channel & 0xFF);
    frame[6] = node;
    const int length = CopyFastnetString(frame, 7, label, cNameLength);
    SendToNetwork(frame, length, true);
}

// Sends OFF once for a channel that has carried data; further calls do nothing until it is marked
// as sent again. Test and clearing lie under one lock, so two callers cannot both send. MarkSent
// runs without this mutex, which is why the flags are atomic.
void FastNetCompiler::SendOffMessage(unsigned char channel, unsigned char node)
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    if (!m_sentChannels[channel].load())
        return;
    unsigned char* frame = m_controlBuffer.data();
    WriteHeader(frame, cAlarmNode, node, 6, cChannelData);
    frame[5] = channel;
    frame[6] = FastNetUtils::cCharactersFormat;
    frame[7] = 0x00; // blank, 0, F, F: the display shows OFF
    frame[8] = 0xBE;
    frame[9] = 0xE8;
    frame[10] = 0xE8;
    SendToNetwork(frame, 11, true);
    m_sentChannels[channel].store(false);
}

// Only the low 16 bits of the value are sent, high byte first: 0x1234 becomes 12 34 and -2 becomes
// FF FE.
void FastNetCompiler::SendCalChange(unsigned char destination, unsigned char source, unsigned char channel,
                                    unsigned char command, unsigned char format, int value)
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    unsigned char* frame = m_controlBuffer.data();
    WriteHeader(frame, destination, source, 5, command);
    frame[5] = NextSequence();
    frame[6] = channel;
    frame[7] = format;
    frame[8] = static_cast<unsigned char>((value >> 8) & 0xFF);
    frame[9] = static_cast<unsigned char>(value & 0xFF);
    frame[10] = 0x00;
    SendToNetwork(frame, 11, true);
}

void FastNetCompiler::SendMob(eMobCmd command)
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    unsigned char* frame = m_controlBuffer.data();
    WriteHeader(frame, cAllNodes, cMainNode, 2, cManOverboard);
    frame[5] = NextSequence();
    frame[6] = command;
    SendToNetwork(frame, 7, true);
}

// Raise and cancel differ only in the command byte. The frame has its own buffer, but
// m_controlMutex is still needed because it also guards m_alarmResends.
void FastNetCompiler::SendAlarm(unsigned char channel, bool active, unsigned char source)
{
    EventLogger::LogEventRateLimit(cAlarmSentLogId, "FastnetCompiler::SendAlarm() %s Sent to Fastnet Ch:%d",
                                   active ? "Active" : "Cancel", static_cast<int>(channel));
    std::lock_guard<std::mutex> lock(m_controlMutex);
    unsigned char* frame = m_alarmBuffer.data();
    WriteHeader(frame, cAlarmNode, source, 2, active ? cAlarmRaise : cAlarmCancel);
    frame[5] = NextSequence();
    frame[6] = channel;
    // One resend per alarm channel: the newer state ends the older one's resending.
    std::shared_ptr<std::atomic<bool>>& current = m_alarmResends[channel];
    // The old resend is stopped before the new frame goes out; otherwise a raise could be repeated
    // after its cancel. The entry is null when no alarm was sent on this channel or the last one
    // was refused.
    if (current)
        current->store(true);
    // Keeps the new stop flag for the next call. If the output is off this stores null, and the
    // older resend stays stopped.
    current = SendAcknowledged(frame, 7, true);
}
