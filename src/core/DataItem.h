#pragma once

#include "core/DataElement.h"
#include "core/DataElementList.h"
#include "core/FieldIds.h"
#include "core/LinkId.h"
#include "core/RawMessageBuffer.h"
#include "core/SenderIds.h"

#include <cstdint>
#include <string>
#include <vector>

class Angle;
class IDataItemObserver;

// The message of the in-process bus: values of one origin (sender pair, link),
// a creation time and, for board-link messages, the raw body. The values are held by
// value; the raw body's storage exists only in items that carry one.
class DataItem
{
public:
    static constexpr int cMessageBufferSize = static_cast<int>(RawMessageBuffer::Size);
    static constexpr int cMaxMessageLength = cMessageBufferSize - 1;

    DataItem();
    DataItem(eSenderId sender, eSenderInstance instance, IDataItemObserver* originator, unsigned char linkByte);
    DataItem(unsigned short senderPair, eConfigId configId, IDataItemObserver* originator);

    void ResetDataItem();
    // Makes the item as the constructor with these arguments would, but stamped with the
    // given time (no clock reading) and keeping its value storage for the values to come.
    void Renew(eSenderId sender, eSenderInstance instance, IDataItemObserver* originator, unsigned char linkByte,
               int64_t timestamp);
    // Takes the origin from a board-link message header (link letter, sequence, sender,
    // instance, announced body length). The header type is the link's; the base layer
    // only reads those members. The time stays: the receiver stamps the item with the
    // moment the message arrived.
    template <typename Header>
    void SetHeaderData(const Header& header)
    {
        SetOrigin(header.linkId, header.sequence, header.sender, header.senderInstance, header.GetLength());
    }
    bool SetMessageData(const unsigned char* data, int length);
    int GetMessageData(unsigned char** data) const;
    static eLinkId ConvertLinkIdtoEnum(unsigned char linkByte);

    void AddIntegerDataElement(eFieldId field, unsigned char typeByte, long raw, bool ages);
    void AddIntegerDataElement(eFieldId field, unsigned char decimalPlaces, bool flag, long raw, bool ages);
    void AddIntegerDataElement(eFieldId field, long raw, bool ages);
    void AddFloatDataElement(eFieldId field, double value, bool ages);
    void AddAngleDataElement(eFieldId field, const Angle& angle, bool ages);
    void AddCharDataElement(eFieldId field, char value, bool ages);
    void AddMetaDataElement(eFieldId field, std::string text, bool ages);
    // The field as unknown (DataElement::IsUnknown): it takes the place of the last value
    // of the field from this sender in the data store, and no reader takes it.
    void AddUnknownDataElement(eFieldId field);

    unsigned short GetSenderPair() const
    {
        return static_cast<unsigned short>((static_cast<unsigned>(m_sender) << 8) | m_instance);
    }

    eLinkId m_linkId = eLinkNone;
    eSenderId m_sender = eSenderNone;
    eSenderInstance m_instance = eInstanceAll;
    eConfigId m_configId = eConfigNone;
    uint8_t m_sequence = 0;
    int64_t m_timestamp = 0;
    DataElementList m_elements;
    RawMessageBuffer m_message;
    int32_t m_messageLength = 0;
    IDataItemObserver* m_originator = nullptr;

private:
    void SetOrigin(unsigned char linkByte, uint8_t sequence, uint8_t sender, uint8_t instance, int announcedLength);
    DataElement& NewElement(eFieldId field, bool ages);
};
