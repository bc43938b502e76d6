/*
 * Builds and reuses the messages of the in-process bus. An item gets its origin and time first,
 * then values through the add operations, which all pass through NewElement and take over the
 * item's time at that moment. A raw body is kept beside the values, and m_messageLength decides
 * whether GetMessageData reports one. Items can be reused through ResetDataItem, which keeps the
 * origin, or Renew, which replaces it.
 */
#include "core/DataItem.h"

#include "core/Angle.h"
#include "core/TimeUtility.h"

#include <cmath>
#include <limits>

namespace
{
// Link ids for the link bytes 0x33 ('3') to 0x4E ('N').
constexpr eLinkId cLinkTable[28] = {
    eLinkNmea0183, // '3'
    eLinkNone, eLinkNone, eLinkNone, eLinkNone, eLinkNone, eLinkNone, // '4'..'9'
    eLinkNone, eLinkNone, eLinkNone, eLinkNone, eLinkNone, eLinkNone, eLinkNone, // ':'..'@'
    eLinkA,          // 'A'
    eLinkNone, eLinkNone, // 'B' 'C'
    eLinkD,          // 'D'
    eLinkExpedition, // 'E'
    eLinkFastnet,    // 'F'
    eLinkNone, eLinkNone, eLinkNone, eLinkNone, eLinkNone, eLinkNone, // 'G'..'L'
    eLinkInertial,   // 'M'
    eLinkN,          // 'N'
};
} // namespace

DataItem::DataItem() : m_timestamp(TimeUtility::CurrentTimestampMilliseconds()) {}

DataItem::DataItem(eSenderId sender, eSenderInstance instance, IDataItemObserver* originator,
                   unsigned char linkByte)
    : m_linkId(ConvertLinkIdtoEnum(linkByte)), m_sender(sender), m_instance(instance),
      m_timestamp(TimeUtility::CurrentTimestampMilliseconds()), m_originator(originator)
{
}

// The high byte is the sender and the low byte the instance, the reverse of GetSenderPair: 0x1203
// gives sender 0x12 and instance 0x03.
DataItem::DataItem(unsigned short senderPair, eConfigId configId, IDataItemObserver* originator)
    : m_linkId(eLinkA), m_sender(static_cast<eSenderId>(senderPair >> 8)),
      m_instance(static_cast<eSenderInstance>(senderPair & 0xFF)), m_configId(configId),
      m_timestamp(TimeUtility::CurrentTimestampMilliseconds()), m_originator(originator)
{
}

eLinkId DataItem::ConvertLinkIdtoEnum(unsigned char linkByte)
{
    // The cast back to unsigned char wraps bytes below 0x33 to large indexes, so the single upper
    // bound rejects both sides: 0x32 becomes 255 and gives eLinkNone, while 'F' (0x46) becomes 19
    // and gives eLinkFastnet.
    unsigned char index = static_cast<unsigned char>(linkByte - 0x33);
    return index <= 27 ? cLinkTable[index] : eLinkNone;
}

// Sender, instance, link, config id and originator stay. The body's storage is not released, but
// length 0 makes GetMessageData report none.
void DataItem::ResetDataItem()
{
    m_sequence = 0;
    m_timestamp = TimeUtility::CurrentTimestampMilliseconds();
    m_elements.clear();
    m_messageLength = 0;
}

void DataItem::Renew(eSenderId sender, eSenderInstance instance, IDataItemObserver* originator,
                     unsigned char linkByte, int64_t timestamp)
{
    m_linkId = ConvertLinkIdtoEnum(linkByte);
    m_sender = sender;
    m_instance = instance;
    m_configId = eConfigNone;
    m_sequence = 0;
    m_timestamp = timestamp;
    m_elements.clear();
    m_message = RawMessageBuffer(); // a body is never carried over
    m_messageLength = 0;
    m_originator = originator;
}

// Overwrites the message length, so it has to run before SetMessageData, not after it.
void DataItem::SetOrigin(unsigned char linkByte, uint8_t sequence, uint8_t sender, uint8_t instance,
                         int announced)
{
    m_linkId = ConvertLinkIdtoEnum(linkByte);
    m_sequence = sequence;
    m_sender = static_cast<eSenderId>(sender);
    m_instance = static_cast<eSenderInstance>(instance);
    // The announced body length, bounded by what the item can hold; the body itself
    // is stored by SetMessageData, which sets the length to what it really holds.
    m_messageLength = announced <= cMaxMessageLength ? announced : 0;
}

bool DataItem::SetMessageData(const unsigned char* data, int length)
{
    // Checked before the cast to size_t, where a negative length would turn into a huge one. A
    // refused body leaves the previous one and its length in place.
    if (length > cMaxMessageLength || length < 0)
        return false;
    m_message.Store(data, static_cast<size_t>(length));
    m_messageLength = length;
    return true;
}

// Hands out a pointer into the item's own buffer, not a copy. When it returns 0 the caller's
// pointer is not set.
int DataItem::GetMessageData(unsigned char** data) const
{
    if (m_messageLength < 1)
        return 0;
    *data = const_cast<unsigned char*>(m_message.data());
    return m_messageLength;
}

// The reference points into the list's vector, so finish with it before adding another element,
// which may move the storage. A new element starts as a number of value 0.0; callers set the kind
// when it differs.
DataElement& DataItem::NewElement(eFieldId field, bool ages)
{
    DataElement& element = m_elements.Append();
    element.m_fieldId = field;
    element.m_timestamp = m_timestamp;
    element.m_ages = ages;
    return element;
}

namespace
{
// The powers of ten that a value type's three bits of decimal places give; each is
// exact, as the product of the repeated multiplication that makes the larger ones.
constexpr double cPowersOfTen[8] = {1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6, 1e7};

double Scale(long raw, unsigned decimals)
{
    if (decimals == 0)
        return static_cast<double>(raw); // no division: most values are whole
    double power = 1.0;
    // The table covers the three-bit counts; the loop serves larger ones, which the overload
    // taking a separate decimalPlaces can pass.
    if (decimals < 8)
        power = cPowersOfTen[decimals];
    else
        for (unsigned i = 0; i < decimals; ++i)
            power *= 10.0;
    return static_cast<double>(raw) / power;
}
} // namespace

// The low three bits of the type byte are the decimal places and bit 0x10 is the flag. Type 0x12
// with raw 1234 gives two places, flag 1 and the value 12.34, while m_raw keeps 1234.
void DataItem::AddIntegerDataElement(eFieldId field, unsigned char typeByte, long raw, bool ages)
{
    DataElement& e = NewElement(field, ages);
    e.m_decimalPlaces = typeByte & 7;
    e.m_value = Scale(raw, e.m_decimalPlaces);
    e.m_raw = raw;
    e.m_kind = ElementKind::eInteger;
    e.m_flag = (typeByte & 0x10) ? 1 : 0;
}

void DataItem::AddIntegerDataElement(eFieldId field, unsigned char decimalPlaces, bool flag, long raw, bool ages)
{
    DataElement& e = NewElement(field, ages);
    e.m_decimalPlaces = decimalPlaces;
    e.m_value = Scale(raw, decimalPlaces);
    e.m_raw = raw;
    e.m_kind = ElementKind::eInteger;
    e.m_flag = flag ? 1 : 0;
}

void DataItem::AddIntegerDataElement(eFieldId field, long raw, bool ages)
{
    DataElement& e = NewElement(field, ages);
    e.m_value = static_cast<double>(raw);
    e.m_raw = raw;
    e.m_kind = ElementKind::eInteger;
}

// A NaN passed here is stored as it is, and the element then counts as unknown.
void DataItem::AddFloatDataElement(eFieldId field, double value, bool ages)
{
    NewElement(field, ages).m_value = value;
}

void DataItem::AddAngleDataElement(eFieldId field, const Angle& angle, bool ages)
{
    double degrees = angle.Degrees();
    // Degrees() does not fall back to the sine and cosine, so an angle holding only those is
    // stored as 0.0 unless GetAngle has filled in its degrees. The stored 0.0 does not count as
    // unknown.
    NewElement(field, ages).m_value = std::isfinite(degrees) ? degrees : 0.0;
}

void DataItem::AddCharDataElement(eFieldId field, char value, bool ages)
{
    DataElement& e = NewElement(field, ages);
    // Whether plain char is signed depends on the platform; the cast makes byte 0xFF give -1 on
    // each.
    long v = static_cast<signed char>(value);
    e.m_value = static_cast<double>(v);
    e.m_raw = v;
    e.m_kind = ElementKind::eInteger;
}

// The numeric value stays 0.0, so IsUnknown is false for a text.
void DataItem::AddMetaDataElement(eFieldId field, std::string text, bool ages)
{
    DataElement& e = NewElement(field, ages);
    e.m_kind = ElementKind::eText;
    e.m_text = std::move(text);
}

void DataItem::AddUnknownDataElement(eFieldId field)
{
    // The kind stays eNumber, and NaN alone marks the value as unknown.
    NewElement(field, true).m_value = std::numeric_limits<double>::quiet_NaN();
}
