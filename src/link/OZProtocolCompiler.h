#pragma once

#include "core/FieldIds.h"
#include "core/SenderIds.h"
#include "link/OZ_Protocol_Header.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Builds one board-link message at a time: a header, then either a list of typed
// and text fields or one blob. A builder belongs to one thread at a time.
//
//   BuildHeader, [SetRecipient], AddField/AddTextField... or one AddRawData/AddStringData, GetBuffer
class OZProtocolCompiler
{
public:
    static constexpr int cRawDataTooLongLogId = 0xB221;

    static constexpr unsigned long cBufferSize = 65535;
    static constexpr unsigned long cHeaderSize = sizeof(OZ_Protocol_Header);

    OZProtocolCompiler();

    void BuildHeader(char linkId, eSenderId sender, eSenderInstance instance, eMessageType type,
                     eBitField bitField);
    void SetRecipient(eSenderId recipient, eSenderInstance instance);

    static unsigned char CreateFieldType(unsigned char size, bool negative, unsigned char decimals);

    // One value field: id, type byte (size, sign, decimals) and the value's bytes.
    // False, with nothing changed, when the message already holds 32 fields or is full.
    bool AddField(eFieldId field, char value, unsigned char decimals);
    bool AddField(eFieldId field, short value, unsigned char decimals);
    bool AddField(eFieldId field, int value, unsigned char decimals);
    bool AddField(eFieldId field, long value, unsigned char decimals);
    // A field of only its id and the given type byte, no value bytes.
    bool AddField(eFieldId field, unsigned char typeByte);
    // A text field: the word 0xFF00 + length, then the text without terminator.
    bool AddTextField(const char* text, unsigned char length);

    // Make the payload one blob. AddRawData logs "Received Data larger than Raw Buffer"
    // when the blob does not fit; AddStringData refuses silently.
    bool AddRawData(const unsigned char* data, unsigned long count);
    bool AddStringData(const std::string& text);

    // Copies the finished message (header and payload) into buffer, which must hold
    // cBufferSize bytes, and returns its length.
    unsigned long GetBuffer(unsigned char* buffer);
    // The same into a vector sized to the message.
    unsigned long GetBuffer(std::vector<unsigned char>& message);

    // Starts a new payload under the same header, for a series of blobs.
    void ResetMessageBuffer();

    const OZ_Protocol_Header& GetHeader() const { return m_header; }

    // The process-wide sequence counter shared by every builder; tests may set it.
    static std::atomic<uint8_t> m_SequenceNumber;

private:
    bool AddValueField(eFieldId field, uint64_t bits, unsigned char size, bool negative,
                       unsigned char decimals);
    bool HasRoom(unsigned long bytes) const;
    void Append(const unsigned char* data, unsigned long count);
    void GrowLength(unsigned long bytes);

    OZ_Protocol_Header m_header{};
    std::array<unsigned char, cBufferSize> m_buffer{};
    unsigned long m_position = 0;
};
