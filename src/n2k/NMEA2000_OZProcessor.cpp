/*
 * Carries CAN frames between the NMEA 2000 base class and the board link. CANSendFrame checks an
 * outgoing frame, packs it into a link message under m_builderMutex and hands it to the sender
 * after the lock is released. Incoming frames wait in m_frames between CANPushFrame and
 * CANGetFrame, which take no lock of their own, so their callers must keep them from overlapping.
 * The last constructed node is the one GetInstance can return, and m_instanceMutex guards that
 * pointer.
 */
#include "n2k/NMEA2000_OZProcessor.h"

#include "core/EventLogger.h"
#include "link/MulticastSender.h"
#include "link/OZProtocolCompiler.h"

#include <cstring>
#include <exception>

NMEA2000_OZProcessor* NMEA2000_OZProcessor::m_sInstance = nullptr;
std::mutex NMEA2000_OZProcessor::m_instanceMutex;

namespace
{
std::unique_ptr<MulticastSenderInterface> OpenSender(ConfigManager& config)
{
    // A failure to open the socket is logged and ends as a null sender, so the node can still be
    // constructed; CANSendFrame tests for that null.
    try
    {
        return std::make_unique<MulticastSender>(config, NMEA2000_OZProcessor::cPort);
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("NMEA 2000 sender on port 2060 not available: %s", e.what());
        return nullptr;
    }
}
} // namespace

NMEA2000_OZProcessor::NMEA2000_OZProcessor(ConfigManager& config, DatabaseAccess* database,
                                           MessageQueue<DataItem>* messageQueue, N2kLogger& logger)
    : NMEA2000_OZProcessor(config, database, messageQueue, logger, OpenSender(config))
{
}

NMEA2000_OZProcessor::NMEA2000_OZProcessor(ConfigManager& config, DatabaseAccess* database,
                                           MessageQueue<DataItem>* messageQueue, N2kLogger& logger,
                                           std::unique_ptr<MulticastSenderInterface> sender)
    : NMEA2000(config, database, messageQueue, logger), m_sender(std::move(sender)),
      m_builder(std::make_unique<OZProtocolCompiler>())
{
    std::lock_guard<std::mutex> lock(m_instanceMutex);
    m_sInstance = this;
}

NMEA2000_OZProcessor::~NMEA2000_OZProcessor()
{
    Closing = true;
    std::lock_guard<std::mutex> lock(m_instanceMutex);
    // A node constructed later may have taken the place already; its registration must survive the
    // end of this one.
    if (m_sInstance == this)
        m_sInstance = nullptr;
}

NMEA2000_OZProcessor* NMEA2000_OZProcessor::GetInstance()
{
    std::lock_guard<std::mutex> lock(m_instanceMutex);
    return m_sInstance != nullptr && m_sInstance->IsOpen() ? m_sInstance : nullptr;
}

void NMEA2000_OZProcessor::BuildFrameMessage(OZProtocolCompiler& builder, eSenderId sender, eSenderId recipient,
                                             uint32_t id, uint8_t len, const uint8_t* buf,
                                             std::vector<unsigned char>& message)
{
    uint64_t packed = 0;
    // The first byte lands in the top eight bits. Two bytes 0x12 0x34 give 0x1234000000000000, so
    // the first data word is 0x12340000 and the second is 0.
    for (int i = 0; i < len && i < 8; ++i)
        packed |= static_cast<uint64_t>(buf[i]) << (56 - 8 * i);
    builder.BuildHeader('C', sender, eInstanceInternal, eMessageData, eBitFieldNone);
    builder.SetRecipient(recipient, eInstanceInternal);
    builder.AddField(eFieldCanFrameId, static_cast<int>(id), 0);
    builder.AddField(eFieldCanFrameLength, static_cast<int>(len), 0);
    builder.AddField(eFieldCanFrameData0, static_cast<int>(static_cast<uint32_t>(packed >> 32)), 0);
    builder.AddField(eFieldCanFrameData4, static_cast<int>(static_cast<uint32_t>(packed & 0xFFFFFFFF)), 0);
    builder.GetBuffer(message);
}

bool NMEA2000_OZProcessor::CANSendFrame(uint32_t id, uint8_t len, const uint8_t* buf, bool)
{
    if (len > 8 || (len > 0 && buf == nullptr))
        return false;
    std::vector<unsigned char> message;
    {
        // The builder keeps the message in progress between its calls, so the whole sequence from
        // BuildHeader to GetBuffer must run under one lock.
        std::lock_guard<std::mutex> lock(m_builderMutex);
        BuildFrameMessage(*m_builder, eSenderOZProcessor, eSenderMainInterfaceBoard, id, len, buf, message);
    }
    if (m_sender != nullptr)
        m_sender->Send(message);
    // False is kept for malformed frames; with no sender the frame is dropped and the call still
    // reports true.
    return true;
}

bool NMEA2000_OZProcessor::CANGetFrame(uint32_t& id, uint8_t& len, uint8_t* buf)
{
    if (Closing || m_nextFrame >= m_frames.size())
        return false;
    const CanBusMsg& frame = m_frames[m_nextFrame];
    id = frame.id;
    len = frame.length;
    // Most frames are full: a copy of fixed size is a single move.
    if (frame.length == 8)
        std::memcpy(buf, frame.data, 8);
    else
        std::memcpy(buf, frame.data, frame.length);
    // Taken to the end (ParseMessages takes them all): the storage is used again.
    if (++m_nextFrame == m_frames.size())
    {
        m_frames.clear();
        m_nextFrame = 0;
    }
    return true;
}

void NMEA2000_OZProcessor::CANPushFrame(uint32_t id, uint8_t len, const uint8_t* buf)
{
    if (Closing || len > 8 || (len > 0 && buf == nullptr))
        return;
    CanBusMsg frame;
    frame.id = id;
    frame.length = len;
    if (len == 8)
        std::memcpy(frame.data, buf, 8);
    else if (len > 0)
        std::memcpy(frame.data, buf, len);
    m_frames.push_back(frame);
}
