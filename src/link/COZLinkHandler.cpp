/*
 * Walks a packed list of fields with one offset, checking each field against the payload length
 * before reading it. A field starts with a little-endian word: below the text marker it is a field
 * id followed by a type byte and a value, otherwise its low byte is the length of a text. Any
 * overrun goes through Refuse, which undoes the elements added so far, so the caller gets the
 * whole list or nothing of it.
 */
#include "link/COZLinkHandler.h"

#include "core/DataItem.h"
#include "link/OZ_Protocol_Header.h"
#include "core/EventLogger.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace
{
constexpr int cFieldListRefusedLogId = 602;
constexpr int cMaxTextLength = 63;
// Text fields reach the bus under the field id of the text-field marker.
const eFieldId cTextFieldId = eFieldSoftwareVersion;
static_assert(eFieldSoftwareVersion == OZ_Protocol_Header::cTextFieldMarker, "text elements carry 0xFF00");

// A value of size bytes, little-endian, sign-extended when negative is set.
long ReadValue(const unsigned char* bytes, int size, bool negative)
{
    uint64_t bits = 0;
    for (int i = 0; i < size; ++i)
        bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    // Eight bytes already fill the result, and the shift by 8 * size below would be undefined for
    // 64 bits.
    if (size == 8)
        return static_cast<long>(bits);
    // Copies the sign bit upwards: the two bytes FE FF give 0xFFFE, which becomes -2 when negative
    // is set and stays 65534 when not.
    if (negative && (bits & (uint64_t{1} << (8 * size - 1))))
        bits |= ~uint64_t{0} << (8 * size);
    return static_cast<long>(bits);
}

// The values the list added (those after the first start) are taken out again.
COZLinkHandler::eFieldList Refuse(DataItem& item, size_t start, int fieldIndex, int count, int length)
{
    item.m_elements.Truncate(start);
    std::string text = EventLogger::FormatLogString(
        "OZProtocol field list refused: field %d of %d runs past the %d payload bytes", fieldIndex, count, length);
    EventLogger::ErrorRateLimit(cFieldListRefusedLogId, text.c_str());
    return COZLinkHandler::eFieldList::Malformed;
}
} // namespace

COZLinkHandler::eFieldList COZLinkHandler::ParseFieldList(int count, int length, const unsigned char* payload,
                                                        DataItem& item)
{
    if (count < 1 || length < 1 || payload == nullptr)
        return eFieldList::Empty;
    // One allocation at most for the values (none for an item whose storage is reused);
    // a field takes at least two bytes.
    const size_t start = item.m_elements.size();
    // The announced count is capped by what the payload could hold, so a large count with a short
    // payload does not reserve much memory.
    item.m_elements.reserve(start + static_cast<size_t>(std::min(count, length / 2 + 1)));
    int p = 0;
    for (int field = 1;; ++field)
    {
        if (p + 2 > length)
            return Refuse(item, start, field, count, length);
        const int word = payload[p] | (payload[p + 1] << 8);
        if (word < OZ_Protocol_Header::cTextFieldMarker)
        {
            if (p + 3 > length)
                return Refuse(item, start, field, count, length);
            const unsigned char type = payload[p + 2];
            // The high half of the type byte is the value's size and bit 0x08 marks it signed:
            // 0x28 means two bytes, signed.
            const int size = type >> 4;
            if (p + 3 + size > length)
                return Refuse(item, start, field, count, length);
            // A size such as 3 yields the value 0, but its bytes are still skipped, so the next
            // field is read from the right place.
            long value = 0;
            if (size == 1 || size == 2 || size == 4 || size == 8)
                value = ReadValue(&payload[p + 3], size, (type & 0x08) != 0);
            item.AddIntegerDataElement(static_cast<eFieldId>(word), type, value, true);
            p += 3 + size;
        }
        else
        {
            // The word 0xFF05 announces five text bytes. A text over the limit adds no element,
            // yet the offset moves past it.
            const int n = word & 0xFF;
            if (p + 2 + n > length)
                return Refuse(item, start, field, count, length);
            if (n <= cMaxTextLength)
                item.AddMetaDataElement(cTextFieldId,
                                        std::string(reinterpret_cast<const char*>(&payload[p + 2]), n), false);
            p += 2 + n;
        }
        // A payload that ends exactly after a field is accepted even if fewer fields than count
        // were read; bytes left over after the last counted field are ignored.
        if (field >= count || p >= length)
            return eFieldList::Parsed;
    }
}

bool COZLinkHandler::ProcessFieldData(int count, int length, unsigned char* payload, DataItem& item)
{
    return ParseFieldList(count, length, payload, item) == eFieldList::Parsed;
}
