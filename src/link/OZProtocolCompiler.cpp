/*
 * Assembles a message in a fixed buffer while its header is kept apart in m_header. BuildHeader
 * starts a message and moves the write position past the space for the header; the add methods
 * then check for room, append their bytes and update the field count and length in m_header. Only
 * GetBuffer copies the header to the front, since those two values are not final earlier. The
 * sequence counter is the one thing builders share, so it is atomic.
 */
#include "link/OZProtocolCompiler.h"

#include "core/TimeUtility.h"
#include "core/EventLogger.h"

#include <cstring>

static_assert(sizeof(long) == 8, "the long form of AddField sends 8 value bytes");

std::atomic<uint8_t> OZProtocolCompiler::m_SequenceNumber{0};

OZProtocolCompiler::OZProtocolCompiler()
{
    // The position is still 0 here, so HasRoom refuses fields until a header has been started.
    m_header.protocolVersion = OZ_Protocol_Header::cBaseVersion;
}

void OZProtocolCompiler::BuildHeader(char linkId, eSenderId sender, eSenderInstance instance, eMessageType type,
                                     eBitField bitField)
{
    m_header = OZ_Protocol_Header{};
    m_header.linkId = static_cast<uint8_t>(linkId);
    m_header.protocolVersion = OZ_Protocol_Header::cBaseVersion;
    m_header.SetTimestamp(static_cast<uint32_t>(TimeUtility::CurrentTimestampSinceMidnightMilliseconds()));
    // fetch_add returns the old value, so one is added to get this message's own number. The cast
    // wraps it as the counter does: 255 is followed by 0.
    m_header.sequence = static_cast<uint8_t>(m_SequenceNumber.fetch_add(1) + 1);
    m_header.sender = sender;
    m_header.senderInstance = instance;
    // Each new header goes to everyone, so SetRecipient has to be called after BuildHeader, and
    // again for each message.
    m_header.recipient = OZ_Protocol_Header::cBroadcast;
    m_header.recipientInstance = OZ_Protocol_Header::cBroadcast;
    m_header.messageType = type;
    m_header.bitField = bitField;
    m_header.fieldCount = 0;
    m_header.SetLength(0);
    m_position = cHeaderSize;
}

void OZProtocolCompiler::SetRecipient(eSenderId recipient, eSenderInstance instance)
{
    m_header.recipient = recipient;
    m_header.recipientInstance = instance;
}

// Size goes in the upper four bits, the sign in bit 3 and the decimals in the lowest three: size
// 2, negative, 1 decimal gives 0x20 + 8 + 1 = 0x29. Decimals above 7 would run into the sign bit.
unsigned char OZProtocolCompiler::CreateFieldType(unsigned char size, bool negative, unsigned char decimals)
{
    return static_cast<unsigned char>((size << 4) + (negative ? 8 : 0)) | decimals;
}

// The comparison is strict, so the position stays below cBufferSize and the subtraction cannot
// wrap around. Callers must ask before Append, which checks nothing itself.
bool OZProtocolCompiler::HasRoom(unsigned long bytes) const
{
    // Nothing goes in before a header has been started, and nothing past the buffer.
    return m_position >= cHeaderSize && m_header.fieldCount < OZ_Protocol_Header::cMaxFieldCount &&
           bytes < cBufferSize - m_position;
}

void OZProtocolCompiler::Append(const unsigned char* data, unsigned long count)
{
    // An empty text or blob may come with a null pointer, which memcpy must not be given.
    if (count > 0)
        std::memcpy(&m_buffer[m_position], data, count);
    m_position += count;
}

void OZProtocolCompiler::GrowLength(unsigned long bytes)
{
    m_header.SetLength(static_cast<uint16_t>(m_header.GetLength() + bytes));
    ++m_header.fieldCount;
}

// Writes the id and the value with the lowest byte first. A short of -25 with 1 decimal becomes
// the two id bytes, the type byte 0x29, then E7 FF, and the length grows by 5.
bool OZProtocolCompiler::AddValueField(eFieldId field, uint64_t bits, unsigned char size, bool negative,
                                       unsigned char decimals)
{
    const unsigned long fieldBytes = 3UL + size;
    if (!HasRoom(fieldBytes))
        return false;
    // Room for the largest field: two id bytes, the type byte and eight value bytes.
    unsigned char bytes[11];
    const uint32_t id = static_cast<uint32_t>(field);
    bytes[0] = static_cast<unsigned char>(id & 0xFF);
    bytes[1] = static_cast<unsigned char>((id >> 8) & 0xFF);
    bytes[2] = CreateFieldType(size, negative, decimals);
    for (unsigned i = 0; i < size; ++i)
        bytes[3 + i] = static_cast<unsigned char>(bits >> (8 * i));
    Append(bytes, fieldBytes);
    GrowLength(fieldBytes);
    return true;
}

bool OZProtocolCompiler::AddField(eFieldId field, char value, unsigned char decimals)
{
    return AddValueField(field, static_cast<uint64_t>(static_cast<int64_t>(value)), 1, value < 0, decimals);
}

bool OZProtocolCompiler::AddField(eFieldId field, short value, unsigned char decimals)
{
    return AddValueField(field, static_cast<uint64_t>(static_cast<int64_t>(value)), 2, value < 0, decimals);
}

bool OZProtocolCompiler::AddField(eFieldId field, int value, unsigned char decimals)
{
    return AddValueField(field, static_cast<uint64_t>(static_cast<int64_t>(value)), 4, value < 0, decimals);
}

bool OZProtocolCompiler::AddField(eFieldId field, long value, unsigned char decimals)
{
    return AddValueField(field, static_cast<uint64_t>(value), 8, value < 0, decimals);
}

bool OZProtocolCompiler::AddField(eFieldId field, unsigned char typeByte)
{
    if (!HasRoom(3))
        return false;
    const uint32_t id = static_cast<uint32_t>(field);
    const unsigned char bytes[3] = {static_cast<unsigned char>(id & 0xFF),
                                    static_cast<unsigned char>((id >> 8) & 0xFF), typeByte};
    Append(bytes, 3);
    GrowLength(3);
    return true;
}

bool OZProtocolCompiler::AddTextField(const char* text, unsigned char length)
{
    if (!HasRoom(2UL + length) || (length > 0 && text == nullptr))
        return false;
    // Lowest byte first, so a text of 5 characters starts with 05 FF and adds 7 bytes to the
    // payload.
    const unsigned char word[2] = {length, 0xFF};
    Append(word, 2);
    Append(reinterpret_cast<const unsigned char*>(text), length);
    GrowLength(2UL + length);
    return true;
}

bool OZProtocolCompiler::AddRawData(const unsigned char* data, unsigned long count)
{
    // Tested ahead of HasRoom so that only a blob that is too long is logged; a missing header or
    // a full field count is refused silently below.
    if (m_position + count >= cBufferSize)
    {
        EventLogger::ErrorRateLimit(cRawDataTooLongLogId, "Received Data larger than Raw Buffer");
        return false;
    }
    if (!HasRoom(count) || (count > 0 && data == nullptr))
        return false;
    ++m_header.fieldCount;
    // The length is set, not added to: the blob is the whole payload. This also replaces the
    // length of the previous blob after ResetMessageBuffer.
    m_header.SetLength(static_cast<uint16_t>(count));
    Append(data, count);
    return true;
}

bool OZProtocolCompiler::AddStringData(const std::string& text)
{
    if (!HasRoom(text.size()))
        return false;
    ++m_header.fieldCount;
    m_header.SetLength(static_cast<uint16_t>(text.size()));
    Append(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return true;
}

unsigned long OZProtocolCompiler::GetBuffer(unsigned char* buffer)
{
    // Without a header the position is 0, nothing is copied and 0 is returned. The position is not
    // changed, so the message can be fetched again.
    if (m_position >= cHeaderSize)
        std::memcpy(m_buffer.data(), &m_header, cHeaderSize);
    if (m_position > 0)
        std::memcpy(buffer, m_buffer.data(), m_position);
    return m_position;
}

unsigned long OZProtocolCompiler::GetBuffer(std::vector<unsigned char>& message)
{
    if (m_position >= cHeaderSize)
        std::memcpy(m_buffer.data(), &m_header, cHeaderSize);
    message.assign(m_buffer.begin(), m_buffer.begin() + static_cast<long>(m_position));
    return m_position;
}

void OZProtocolCompiler::ResetMessageBuffer()
{
    // The header's length keeps its old value here until AddRawData or AddStringData sets it. The
    // sequence number and timestamp also stay, so a series of blobs shares them.
    m_position = cHeaderSize;
    m_header.fieldCount = 0;
}
