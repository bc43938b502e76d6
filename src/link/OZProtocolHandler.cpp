/*
 * Takes received datagrams apart and passes on what they carry. Dispatch lets ProcessHeader check
 * and filter each message, then chooses by message type: data becomes DataItems for the message
 * queue, requests, services and pings go to the request handler, and acknowledgements set flags
 * that senders registered. A single message is published at once, while a batch collects its items
 * in m_items and publishes them together at the end. Within a batch, CAN frame lists that follow
 * each other are joined into one item. The table of awaited acknowledgements is static, shared by
 * all handlers and guarded by its own mutex.
 */
#include "link/OZProtocolHandler.h"

#include "core/DataItem.h"
#include "model/FieldLookup.h"
#include "displays/RequestHandler.h"
#include "link/COZLinkHandler.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace
{
constexpr size_t cHeaderSize = sizeof(OZ_Protocol_Header);
constexpr int cLengthRefusedLogId = 600;
constexpr int cChecksumLogId = 601;
constexpr int cBlobRefusedLogId = 603;
constexpr int cShortLogId = 604;
constexpr int cConfigRequestLogId = 607;
constexpr int cDCellRefusedLogId = 616;

void LogRefused(int id, const std::string& text)
{
    EventLogger::ErrorRateLimit(id, text.c_str());
}
} // namespace

// Keyed by sequence number, recipient and recipient instance. An entry stays until its flag is set
// and Maintenance runs, or until the same key is registered again.
std::map<OZProtocolHandler::AckKey, std::shared_ptr<std::atomic<bool>>> OZProtocolHandler::awaitingACK;
std::mutex OZProtocolHandler::m_awaitingAckMutex;

OZProtocolHandler::OZProtocolHandler(MessageQueue<DataItem>* messageQueue, RequestHandler* requestHandler)
    : m_messageQueue(messageQueue), m_requestHandler(requestHandler)
{
}

OZProtocolHandler::~OZProtocolHandler() = default;

void OZProtocolHandler::ProcessMessage(ProtocolMessage& message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Dispatch(message);
}

// When a message raises an exception, the rest of the batch is skipped, the items filled before it
// are still published, and the exception is raised again at the end. The publish lock is taken
// before the handler's lock; any new code that needs both must keep that order.
void OZProtocolHandler::ProcessMessages(ProtocolMessage* messages, size_t count)
{
    // The bus may deliver the batch on this thread: it is published after the handler's
    // lock is released, from items no other call touches meanwhile.
    std::lock_guard<std::mutex> publishing(m_publishMutex);
    std::exception_ptr failure;
    size_t filled = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_batching = true;
        try
        {
            for (size_t i = 0; i < count; ++i)
                Dispatch(messages[i]);
        }
        catch (...)
        {
            // Held back rather than passed on at once, so that the batch state below is always
            // reset and the finished items are not lost.
            failure = std::current_exception();
        }
        m_batching = false;
        filled = m_used;
        m_used = 0;
        // The swap gives the handler the item storage of the batch before, to be filled again,
        // while this batch is published from m_publishing. Only the first filled items belong to
        // this batch; those behind them are left from earlier use.
        m_items.swap(m_publishing);
    }
    if (filled > 0 && m_messageQueue != nullptr)
        m_messageQueue->PublishBatch(m_publishing.data(), filled);
    if (failure)
        std::rethrow_exception(failure);
}

// Gives the slot at m_used without claiming it: only Publish in a batch moves m_used on. A message
// refused halfway therefore leaves no gap, as the next one renews the same slot. Growing m_items
// may move the items, so a reference to an earlier item must not be used after this call.
DataItem& OZProtocolHandler::NextItem()
{
    if (m_used == m_items.size())
        m_items.emplace_back();
    DataItem& item = m_items[m_used];
    item.Renew(eSenderNone, eInstanceAll, nullptr, 0, ReceiveTime());
    return item;
}

int64_t OZProtocolHandler::ReceiveTime()
{
    // The datagrams of a batch were received at once: the clock is read for the first
    // item of the batch and its time serves the items after it (an item waits in the
    // batch only when one before it has been filled).
    if (!m_batching || m_used == 0)
        m_receiveTime = TimeUtility::CurrentTimestampMilliseconds();
    return m_receiveTime;
}

void OZProtocolHandler::Dispatch(ProtocolMessage& message)
{
    OZ_Protocol_Header header;
    if (!ProcessHeader(message, header))
        return;
    switch (header.messageType)
    {
    case eMessageAck:
        HandleAck(message, header);
        break;
    case eMessageData:
        HandleDataMessage(message, header);
        break;
    case eMessagePing:
        HandlePingRequest(message, header);
        break;
    case eMessageRequest:
        HandleRequestMessage(message, header);
        break;
    case eMessageService:
        HandleServiceMessage(message, header);
        break;
    case eMessageStatus:
        // The board is added only when the payload was not refused. HandleDataMessage also returns
        // true for an empty list or a link id it ignores, so such a status message still makes its
        // sender known.
        if (HandleDataMessage(message, header) && m_requestHandler != nullptr)
            m_requestHandler->AddInterfaceBoard(static_cast<eSenderId>(header.sender),
                                                static_cast<eSenderInstance>(header.senderInstance));
        break;
    case eMessageRawData:
        HandleRawDataMessage(message, header);
        break;
    default:
        break;
    }
}

// Fills header and returns true only for a message the handlers may read. The recipient and sender
// are checked before the checksum, so messages meant for others are dropped without a log line.
// For a message with a trailer the caller's m_length is shortened by two, so a message must pass
// through here only once.
bool OZProtocolHandler::ProcessHeader(ProtocolMessage& message, OZ_Protocol_Header& header)
{
    if (message.m_buffer == nullptr)
        return false;
    if (message.m_length < cHeaderSize)
    {
        LogRefused(cShortLogId,
                   EventLogger::FormatLogString("OZProtocol message refused: %u bytes, shorter than a header",
                                                static_cast<unsigned>(message.m_length)));
        return false;
    }
    // Copied out instead of read in place, because the receive buffer need not be aligned for the
    // header type.
    std::memcpy(&header, message.m_buffer, cHeaderSize);
    if (header.recipient != eSenderOZProcessor && header.recipient != OZ_Protocol_Header::cBroadcast)
        return false;
    if (header.recipientInstance != eInstanceInternal && header.recipientInstance != OZ_Protocol_Header::cBroadcast)
        return false;
    // This processor's own messages, looped back by the multicast group it sends to: what
    // it sent is no input. Stored again, a value it made would stay fresh for ever and go
    // on being sent after its source fell silent.
    if (header.sender == eSenderOZProcessor && header.senderInstance == eInstanceInternal)
        return false;
    if (header.protocolVersion >= OZ_Protocol_Header::cTrailerVersion)
    {
        // The length is tested first: it ensures that a whole header remains once the two trailer
        // bytes are taken off, so the subtraction below cannot wrap around.
        if (message.m_length < cHeaderSize + 2 || !ValidateChecksum(message))
        {
            LogRefused(cChecksumLogId, "OZProtocol Checksum Failure");
            return false;
        }
        message.m_length -= 2;
    }
    const uint64_t received = message.m_length - cHeaderSize;
    // Only a shortage is refused. With a header length of 10, 8 received bytes are too few, while
    // 12 are accepted and the last 2 ignored, since the handlers go by the header's length.
    if (header.GetLength() > received)
    {
        LogRefused(cLengthRefusedLogId,
                   EventLogger::FormatLogString("OZProtocol message refused: length %u but %u payload bytes received",
                                                static_cast<unsigned>(header.GetLength()),
                                                static_cast<unsigned>(received)));
        return false;
    }
    return true;
}

// The trailer is the last two bytes and covers everything before them, header included: for 40
// bytes, the first 38 are summed and bytes 38 and 39 compared.
bool OZProtocolHandler::ValidateChecksum(const ProtocolMessage& message)
{
    if (message.m_buffer == nullptr || message.m_length < 2)
        return false;
    const size_t covered = static_cast<size_t>(message.m_length - 2);
    const OZ_Protocol_Trailer trailer = OZ_Protocol_Trailer::Compute(message.m_buffer, covered);
    return message.m_buffer[covered] == trailer.a && message.m_buffer[covered + 1] == trailer.b;
}

// Returns false only when the field list is malformed or the blob does not fit an item. Whatever
// is merely ignored, such as an empty list or an unknown link id, returns true, which Dispatch
// relies on for status messages.
bool OZProtocolHandler::HandleDataMessage(ProtocolMessage& message, const OZ_Protocol_Header& header)
{
    unsigned char* payload = message.m_buffer + cHeaderSize;
    const int length = header.GetLength();
    // Joining is tried before NextItem, as a joined list needs no slot of its own: its values go
    // into the last item of the batch, which is already counted. The result Empty means nothing
    // was joined, and the message goes on to be parsed into an item of its own.
    if (header.linkId == 'C')
        if (DataItem* previous = FramesToJoin(header))
        {
            const COZLinkHandler::eFieldList joined = JoinFrames(*previous, header, length, payload);
            if (joined != COZLinkHandler::eFieldList::Empty)
                return joined == COZLinkHandler::eFieldList::Parsed;
        }
    DataItem& item = NextItem();
    switch (header.linkId)
    {
    case 'A':
    case 'C':
    {
        item.SetHeaderData(header);
        const COZLinkHandler::eFieldList result =
            COZLinkHandler::ParseFieldList(header.fieldCount, length, payload, item);
        if (result == COZLinkHandler::eFieldList::Malformed)
            return false;
        if (result == COZLinkHandler::eFieldList::Empty)
            return true;
        if (header.linkId == 'C')
        {
            item.m_sender = eSenderCanBus;
            // Worked out before Publish, which may move the item away. Lists of link id 'A' leave
            // this value alone; FramesToJoin also checks the sender and link id of the item, so it
            // does not apply the value to them.
            m_wholeFrames = WholeFrames(item, 0);
        }
        Publish(item);
        return true;
    }
    // The payload of these link ids is stored as it came, without parsing; the field count in the
    // header plays no part.
    case '3':
    case 'E':
    case 'F':
    case 'M':
        item.SetHeaderData(header);
        if (!StoreBlob(item, message, header))
            return false;
        Publish(item);
        return true;
    case 'D':
    {
        item.SetHeaderData(header);
        // Readings go out under this fixed sender and instance, whichever device the header names.
        item.m_sender = eSenderDCell;
        item.m_instance = eInstanceInternal;
        const std::string text(reinterpret_cast<const char*>(payload), static_cast<size_t>(length));
        // The reading is the whole payload as one decimal number; anything else (no digits,
        // text after them, hexadecimal, nan, a value beyond a float) is no reading.
        float value = 0.0F;
        if (!read_whole_float(text, value))
        {
            LogRefused(cDCellRefusedLogId, "OZProtocol DCell reading \"" + EscapeForLog(text) +
                                               "\" refused: not a decimal number");
            // A refused reading still counts as a handled message, so the result is true although
            // nothing is published.
            return true;
        }
        item.AddFloatDataElement(eFieldDCellRawValue, value, true);
        Publish(item);
        return true;
    }
    case ' ':
        return true;
    default:
        if (EventLogger::DebugLineDue(cUnknownLinkLogId))
            EventLogger::Debug("Unknown Link Id %d", static_cast<int>(static_cast<signed char>(header.linkId)));
        return true;
    }
}

bool OZProtocolHandler::StoreBlob(DataItem& item, const ProtocolMessage& message, const OZ_Protocol_Header& header)
{
    if (item.SetMessageData(message.m_buffer + cHeaderSize, header.GetLength()))
        return true;
    LogRefused(cBlobRefusedLogId,
               EventLogger::FormatLogString("OZProtocol blob of %u bytes refused: a bus item holds at most %d",
                                            static_cast<unsigned>(header.GetLength()), DataItem::cMaxMessageLength));
    return false;
}

// The item is filled by hand and filed under link id 'A', whatever link id the header has. Only
// the sender and instance are taken from the header.
void OZProtocolHandler::HandleRawDataMessage(ProtocolMessage& message, const OZ_Protocol_Header& header)
{
    DataItem& item = NextItem();
    item.m_linkId = DataItem::ConvertLinkIdtoEnum('A');
    item.m_sender = static_cast<eSenderId>(header.sender);
    item.m_instance = static_cast<eSenderInstance>(header.senderInstance);
    if (StoreBlob(item, message, header))
        Publish(item);
}

void OZProtocolHandler::HandleRequestMessage(ProtocolMessage& /*message*/, const OZ_Protocol_Header& header)
{
    const eSenderId sender = static_cast<eSenderId>(header.sender);
    // Any device can send requests: the line is rate-limited.
    EventLogger::LogEventRateLimit(cConfigRequestLogId, "Handling Config Request from %s:%d:%d",
                                   FieldLookup::GetStringForSenderId(sender).c_str(),
                                   static_cast<int>(header.senderInstance), static_cast<int>(header.bitField));
    if (m_requestHandler != nullptr)
        m_requestHandler->HandleRequest(sender, static_cast<eSenderInstance>(header.senderInstance),
                                        static_cast<eBitField>(header.bitField), true);
}

// The payload is handed over unparsed, as a pointer into the receive buffer with the length from
// the header.
void OZProtocolHandler::HandleServiceMessage(ProtocolMessage& message, const OZ_Protocol_Header& header)
{
    if (m_requestHandler != nullptr)
        m_requestHandler->HandleService(static_cast<eSenderId>(header.sender),
                                        static_cast<eSenderInstance>(header.senderInstance),
                                        message.m_buffer + cHeaderSize, header.GetLength(),
                                        static_cast<eBitField>(header.bitField));
}

void OZProtocolHandler::HandlePingRequest(ProtocolMessage& message, const OZ_Protocol_Header& header)
{
    // The fields are parsed into a local item, so a ping neither takes a slot in the batch nor
    // reaches the queue.
    DataItem scratch;
    if (!COZLinkHandler::ProcessFieldData(header.fieldCount, header.GetLength(), message.m_buffer + cHeaderSize,
                                          scratch) ||
        scratch.m_elements.empty())
        return;
    // Only the first field counts, and of it the lowest byte: a raw value of 300 is passed on as
    // 44.
    if (m_requestHandler != nullptr)
        m_requestHandler->HandlePingRequest(static_cast<eSenderId>(header.sender),
                                            static_cast<eSenderInstance>(header.senderInstance),
                                            static_cast<unsigned char>(scratch.m_elements.front()->m_raw & 0xFF));
}

// An acknowledgement carries the sequence number of the message it answers. It is looked up three
// times: for the exact device, for any instance of that sender, and for any device. A flag
// registered under (7, 0xFF, 0xFF) is thus set by whoever acknowledges 7. Every match is set, not
// just the first, and the entries stay until Maintenance removes them.
void OZProtocolHandler::HandleAck(ProtocolMessage& /*message*/, const OZ_Protocol_Header& header)
{
    // Another device's acknowledgement, or one of another message, releases nothing.
    const unsigned char everyone = 0xFF;
    const AckKey candidates[] = {AckKey(header.sequence, header.sender, header.senderInstance),
                                 AckKey(header.sequence, header.sender, everyone),
                                 AckKey(header.sequence, everyone, everyone)};
    std::lock_guard<std::mutex> lock(m_awaitingAckMutex);
    for (const AckKey& key : candidates)
    {
        auto it = awaitingACK.find(key);
        if (it != awaitingACK.end())
            it->second->store(true);
    }
}

// Call this before the first send: an acknowledgement that finds no entry is not remembered.
// Sequence numbers repeat after 256 messages, and registering a key again replaces the old flag,
// which no acknowledgement can then reach through that key.
void OZProtocolHandler::RegisterAck(unsigned char sequence, unsigned char recipient, unsigned char recipientInstance,
                                    std::shared_ptr<std::atomic<bool>> flag)
{
    // The table holds no null flags, so HandleAck and Maintenance can use each entry without a
    // check.
    if (!flag)
        return;
    std::lock_guard<std::mutex> lock(m_awaitingAckMutex);
    awaitingACK[AckKey(sequence, recipient, recipientInstance)] = std::move(flag);
}

// A flag is set by an acknowledgement or by a resend loop that has ended, so this also clears
// messages nobody answered. An entry whose flag is never set stays in the table.
void OZProtocolHandler::Maintenance()
{
    std::lock_guard<std::mutex> lock(m_awaitingAckMutex);
    for (auto it = awaitingACK.begin(); it != awaitingACK.end();)
    {
        if (it->second->load())
            it = awaitingACK.erase(it);
        else
            ++it;
    }
}

size_t OZProtocolHandler::GetAwaitingAckCount()
{
    std::lock_guard<std::mutex> lock(m_awaitingAckMutex);
    return awaitingACK.size();
}

// Only the last item of the batch is considered, so any other item published in between ends the
// joining and the order of delivery is kept. The instance must match, as one item carries only
// one.
DataItem* OZProtocolHandler::FramesToJoin(const OZ_Protocol_Header& header)
{
    // CAN frames received together travel in one item, in their order, as the NMEA 2000
    // receiver takes them: one delivery for the lot instead of one for each frame.
    if (!m_batching || m_used == 0)
        return nullptr;
    DataItem& previous = m_items[m_used - 1];
    if (!m_wholeFrames || previous.m_sender != eSenderCanBus ||
        previous.m_linkId != DataItem::ConvertLinkIdtoEnum('C') ||
        previous.m_instance != static_cast<eSenderInstance>(header.senderInstance) ||
        previous.m_elements.size() + static_cast<size_t>(header.fieldCount) > cMaxJoinedFrameValues)
        return nullptr;
    return &previous;
}

// start marks where the new values begin, so they can be judged alone and taken back. With 8
// values already held, a list of 3 brings the item to 11; 3 is no multiple of 4, so it is cut back
// to 8 and Empty sends the list to an item of its own.
COZLinkHandler::eFieldList OZProtocolHandler::JoinFrames(DataItem& previous, const OZ_Protocol_Header& header,
                                                        int length, const unsigned char* payload)
{
    // A damaged frame list adds nothing to the frames before it. Nor does one that is not
    // whole frames: the receiver puts a frame together from the parts that come in a row,
    // so a part without the rest would complete (and spoil) the next frame.
    const size_t start = previous.m_elements.size();
    const COZLinkHandler::eFieldList result =
        COZLinkHandler::ParseFieldList(header.fieldCount, length, payload, previous);
    // Values that stay are whole frames, so m_wholeFrames remains true for the item and the next
    // list may join as well.
    if (result != COZLinkHandler::eFieldList::Parsed || WholeFrames(previous, start))
        return result;
    previous.m_elements.Truncate(start);
    return COZLinkHandler::eFieldList::Empty;
}

// Looks at the values from start on in groups of four. The parts may come in any order within a
// group, but a repeated part means another is missing, so the bits do not add up to cParts. An
// empty range is not whole frames.
bool OZProtocolHandler::WholeFrames(const DataItem& item, size_t start)
{
    const size_t count = item.m_elements.size() - start;
    if (count == 0 || count % 4 != 0)
        return false;
    // One bit a part (identifier 0x6001 to data 0x6011); a frame has each of the four.
    constexpr uint32_t cParts = (1U << (eFieldCanFrameId - eFieldCanFrameId)) |
                                (1U << (eFieldCanFrameLength - eFieldCanFrameId)) |
                                (1U << (eFieldCanFrameData0 - eFieldCanFrameId)) |
                                (1U << (eFieldCanFrameData4 - eFieldCanFrameId));
    for (size_t frame = start; frame < item.m_elements.size(); frame += 4)
    {
        uint32_t parts = 0;
        for (size_t i = frame; i < frame + 4; ++i)
        {
            const eFieldId field = item.m_elements[i]->m_fieldId;
            // Must come before the shift: the distance of an unrelated field id could be negative
            // or beyond 31 bits, for which the shift is undefined. The data part 0x6011 lies 16
            // above 0x6001 and sets bit 16.
            if (!IsCanFramePart(field))
                return false;
            parts |= 1U << (field - eFieldCanFrameId);
        }
        if (parts != cParts)
            return false;
    }
    return true;
}

// In a batch, counting the slot is what makes the item part of it; ProcessMessages publishes it
// later, or drops it when there is no queue. Outside a batch the item is moved from, which is
// harmless to its slot because NextItem renews it before the next use.
void OZProtocolHandler::Publish(DataItem& item)
{
    // item is m_items[m_used] (NextItem): in a batch it stays there until the end.
    if (m_batching)
        ++m_used;
    else if (m_messageQueue != nullptr)
        m_messageQueue->PublishData(std::move(item));
}
