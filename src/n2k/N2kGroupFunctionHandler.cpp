/*
 * Answers NMEA 2000 group functions, the messages of PGN 126208 with which another device requests
 * or commands something about a PGN. Handle checks that the PGN is served, parses the fixed fields
 * for the function code and calls the matching virtual method, so a derived handler replaces just
 * the answers it knows. The static helpers hold the byte layout for both directions: the parsers
 * read at fixed offsets, and the acknowledge builders append a header and then packed error codes.
 * Replies go out through the node pointer, which the two derived handlers use without a null
 * check, so they need a real node. A true result means the message was dealt with, even when
 * nothing was sent.
 */
#include "n2k/N2kGroupFunctionHandler.h"

#include "n2k/NMEA2000.h"

#include <vector>

namespace
{
constexpr uint32_t cGroupFunctionPGN = 126208;
constexpr uint8_t cBroadcast = 255;
} // namespace

uint32_t tN2kGroupFunctionHandler::GetPGNForGroupFunction(const N2KMsg& msg)
{
    // Byte 0 holds the function code, so the PGN starts at byte 1. The base handlers echo this PGN
    // in their acknowledge.
    int index = 1;
    return msg.Get3ByteUInt(index, 0xFFFFFFFF);
}

bool tN2kGroupFunctionHandler::Parse(const N2KMsg& msg, uint8_t& functionCode, uint32_t& pgn)
{
    if (msg.PGN != cGroupFunctionPGN)
        return false;
    // The reads share one index that moves past the bytes taken, so their order is the wire order:
    // one byte of code, then three of PGN.
    int index = 0;
    functionCode = msg.GetByte(index);
    pgn = msg.Get3ByteUInt(index, 0xFFFFFFFF);
    return true;
}

bool tN2kGroupFunctionHandler::ParseRequestParams(const N2KMsg& msg, uint32_t& transmissionInterval,
                                                  uint16_t& transmissionIntervalOffset,
                                                  uint8_t& numberOfParameterPairs)
{
    if (msg.PGN != cGroupFunctionPGN)
        return false;
    // The function code and the PGN fill bytes 0 to 3. The interval then takes bytes 4 to 7, the
    // offset bytes 8 and 9, and the pair count byte 10.
    int index = 4;
    transmissionInterval = msg.Get4ByteUInt(index, 0xFFFFFFFF);
    transmissionIntervalOffset = msg.Get2ByteUInt(index, 0xFFFF);
    numberOfParameterPairs = msg.GetByte(index);
    return true;
}

bool tN2kGroupFunctionHandler::ParseCommandParams(const N2KMsg& msg, uint8_t& prioritySetting,
                                                  uint8_t& numberOfParameterPairs)
{
    if (msg.PGN != cGroupFunctionPGN)
        return false;
    // A command is shorter than a request here: the priority setting is byte 4 and the pair count
    // byte 5.
    int index = 4;
    prioritySetting = msg.GetByte(index);
    numberOfParameterPairs = msg.GetByte(index);
    return true;
}

bool tN2kGroupFunctionHandler::ParseAcknowledgeParams(
    const N2KMsg& msg, tN2kGroupFunctionPGNErrorCode& pgnErrorCode,
    tN2kGroupFunctionTransmissionOrPriorityErrorCode& transmissionOrPriorityErrorCode,
    uint8_t& numberOfParameterPairs)
{
    if (msg.PGN != cGroupFunctionPGN)
        return false;
    int index = 4;
    // One byte carries both codes, the PGN error in the low nibble and the interval or priority
    // error in the high one. 0x14 splits into 4 (PGN not supported) and 1 (interval or priority
    // not supported).
    const uint8_t errors = msg.GetByte(index);
    pgnErrorCode = static_cast<tN2kGroupFunctionPGNErrorCode>(errors & 0x0F);
    transmissionOrPriorityErrorCode = static_cast<tN2kGroupFunctionTransmissionOrPriorityErrorCode>(errors >> 4);
    numberOfParameterPairs = 0;
    return true;
}

bool tN2kGroupFunctionHandler::StartParseRequestPairParameters(const N2KMsg& msg, int& index)
{
    if (msg.PGN != cGroupFunctionPGN)
        return false;
    // The first pair follows the pair count at byte 10. This offset must change together with the
    // fields read in ParseRequestParams.
    index = 11;
    return true;
}

bool tN2kGroupFunctionHandler::StartParseCommandPairParameters(const N2KMsg& msg, int& index)
{
    if (msg.PGN != cGroupFunctionPGN)
        return false;
    // The first pair follows the pair count at byte 5, as read in ParseCommandParams.
    index = 6;
    return true;
}

void tN2kGroupFunctionHandler::SetStartAcknowledge(
    N2KMsg& msg, uint8_t destination, uint32_t pgn, tN2kGroupFunctionPGNErrorCode pgnErrorCode,
    tN2kGroupFunctionTransmissionOrPriorityErrorCode transmissionOrPriorityErrorCode, uint8_t numberOfParameterPairs)
{
    msg.SetPGN(cGroupFunctionPGN);
    msg.Priority = 7;
    msg.Destination = destination;
    msg.AddByte(N2kgfc_Acknowledge);
    msg.Add3ByteInt(static_cast<int32_t>(pgn));
    // The reverse of the split in ParseAcknowledgeParams: PGN error 4 with interval error 1
    // becomes 0x14.
    msg.AddByte(static_cast<uint8_t>((pgnErrorCode & 0x0F) | ((transmissionOrPriorityErrorCode & 0x0F) << 4)));
    msg.AddByte(numberOfParameterPairs);
}

// Must be called with index rising from 0 straight after SetStartAcknowledge, because an odd index
// changes the last byte of the message. The codes 0, 3, 2 give first 0xF0, then 0x30, and then a
// second byte 0xF2.
void tN2kGroupFunctionHandler::AddAcknowledgeParameter(N2KMsg& msg, uint8_t index,
                                                       tN2kGroupFunctionParameterErrorCode code)
{
    if (index % 2 == 0)
    {
        // The unused high nibble is set to F, which stays in place when the number of parameters
        // is odd.
        msg.AddByte(static_cast<uint8_t>((code & 0x0F) | 0xF0));
        return;
    }
    // With no byte in the message there is no low nibble to join, so the code is dropped.
    if (msg.DataLen < 1)
        return;
    uint8_t& last = msg.Data[msg.DataLen - 1];
    last = static_cast<uint8_t>((last & 0x0F) | ((code & 0x0F) << 4));
}

void tN2kGroupFunctionHandler::SendAcknowledge(
    NMEA2000* node, uint8_t destination, int iDev, uint32_t pgn, tN2kGroupFunctionPGNErrorCode pgnErrorCode,
    tN2kGroupFunctionTransmissionOrPriorityErrorCode transmissionOrPriorityErrorCode, uint8_t numberOfParameterPairs,
    tN2kGroupFunctionParameterErrorCode parameterErrorCode)
{
    if (node == nullptr)
        return;
    N2KMsg msg;
    SetStartAcknowledge(msg, destination, pgn, pgnErrorCode, transmissionOrPriorityErrorCode,
                        numberOfParameterPairs);
    // Five pairs take three bytes, the last one with F in its high nibble. Even 255 pairs need 128
    // bytes after the 6 header bytes.
    for (uint8_t i = 0; i < numberOfParameterPairs; ++i)
        AddAcknowledgeParameter(msg, i, parameterErrorCode);
    node->SendMsg(msg, iDev);
}

bool tN2kGroupFunctionHandler::Handle(const N2KMsg& msg, uint8_t functionCode, uint32_t pgn, int iDev)
{
    // A handler created with PGN 0 passes this test for whatever PGN the message names, which lets
    // it serve as a catch-all. False tells the caller that this handler did not take the message.
    if (m_pgn != pgn && m_pgn != 0)
        return false;
    switch (functionCode)
    {
    case N2kgfc_Request:
    {
        uint32_t interval = 0;
        uint16_t offset = 0;
        uint8_t pairs = 0;
        if (!ParseRequestParams(msg, interval, offset, pairs))
            return false;
        // A virtual call, so a derived class gets the fields already parsed and need not look at
        // the function code.
        return HandleRequest(msg, interval, offset, pairs, iDev);
    }
    case N2kgfc_Command:
    {
        uint8_t priority = 0;
        uint8_t pairs = 0;
        if (!ParseCommandParams(msg, priority, pairs))
            return false;
        return HandleCommand(msg, priority, pairs, iDev);
    }
    case N2kgfc_Acknowledge:
    {
        tN2kGroupFunctionPGNErrorCode pgnError = N2kgfPGNec_Acknowledge;
        tN2kGroupFunctionTransmissionOrPriorityErrorCode intervalError = N2kgfTPec_Acknowledge;
        uint8_t pairs = 0;
        if (!ParseAcknowledgeParams(msg, pgnError, intervalError, pairs))
            return false;
        return HandleAcknowledge(msg, pgnError, intervalError, pairs, iDev);
    }
    default:
        // Read and write fields are not dispatched.
        return false;
    }
}

bool tN2kGroupFunctionHandler::HandleRequest(const N2KMsg& msg, uint32_t, uint16_t, uint8_t numberOfParameterPairs,
                                             int iDev)
{
    // The refusal goes to the sender alone and repeats its pair count, with the same error code
    // for each pair, so the sender can line up the codes with what it asked.
    SendAcknowledge(m_node, msg.Source, iDev, GetPGNForGroupFunction(msg), N2kgfPGNec_PGNNotSupported,
                    N2kgfTPec_TransmitIntervalOrPriorityNotSupported, numberOfParameterPairs,
                    N2kgfpec_RequestOrCommandNotSupported);
    return true;
}

bool tN2kGroupFunctionHandler::HandleCommand(const N2KMsg& msg, uint8_t, uint8_t numberOfParameterPairs, int iDev)
{
    // A command is refused in the same way as a request. The PGN is read from the message, not
    // taken from m_pgn, since that is 0 in a catch-all handler.
    SendAcknowledge(m_node, msg.Source, iDev, GetPGNForGroupFunction(msg), N2kgfPGNec_PGNNotSupported,
                    N2kgfTPec_TransmitIntervalOrPriorityNotSupported, numberOfParameterPairs,
                    N2kgfpec_RequestOrCommandNotSupported);
    return true;
}

bool tN2kGroupFunctionHandler::HandleAcknowledge(const N2KMsg&, tN2kGroupFunctionPGNErrorCode,
                                                 tN2kGroupFunctionTransmissionOrPriorityErrorCode, uint8_t, int)
{
    // Taken without a reply, so an acknowledge is not answered by another acknowledge.
    return true;
}

bool tN2kGroupFunctionHandler::HandleReadFields(const N2KMsg& msg, uint16_t, uint8_t, uint8_t, uint8_t,
                                                uint8_t numberOfParameterPairs, int iDev)
{
    // Handle does not lead here, so this refusal is sent when a caller invokes the method
    // directly. It uses the read or write codes (6) where the request refusal uses 4 and 5.
    SendAcknowledge(m_node, msg.Source, iDev, GetPGNForGroupFunction(msg), N2kgfPGNec_ReadOrWriteNotSupported,
                    N2kgfTPec_TransmitIntervalOrPriorityNotSupported, numberOfParameterPairs,
                    N2kgfpec_ReadOrWriteNotSupported);
    return true;
}

bool tN2kGroupFunctionHandler::HandleReadFieldsReply(const N2KMsg&, int)
{
    return true;
}

bool tN2kGroupFunctionHandler::HandleWriteFields(const N2KMsg& msg, uint16_t, uint8_t, uint8_t, uint8_t,
                                                 uint8_t numberOfParameterPairs, int iDev)
{
    SendAcknowledge(m_node, msg.Source, iDev, GetPGNForGroupFunction(msg), N2kgfPGNec_ReadOrWriteNotSupported,
                    N2kgfTPec_TransmitIntervalOrPriorityNotSupported, numberOfParameterPairs,
                    N2kgfpec_ReadOrWriteNotSupported);
    return true;
}

bool tN2kGroupFunctionHandler::HandleWriteFieldsReply(const N2KMsg&, int)
{
    return true;
}

// Treats the pairs as a filter on the NAME of device iDev. Without pairs the address claim is sent
// at once. With pairs the fields are compared in turn, and a match leads to the claim. A mismatch
// is reported to the sender if it addressed this node, but passed over in silence if the request
// was a broadcast, so that the bus is not filled with refusals.
bool tN2kGroupFunctionHandlerForPGN60928::HandleRequest(const N2KMsg& msg, uint32_t transmissionInterval, uint16_t,
                                                        uint8_t numberOfParameterPairs, int iDev)
{
    if (numberOfParameterPairs == 0)
    {
        m_node->SendIsoAddressClaim(cBroadcast, iDev);
        return true;
    }
    const uint64_t name = m_node->GetDeviceName(iDev);
    const bool toAll = msg.Destination == cBroadcast;
    std::vector<tN2kGroupFunctionParameterErrorCode> errors;
    tN2kGroupFunctionParameterErrorCode previous = N2kgfpec_ReadOrWriteNotSupported;
    bool failed = false;
    bool lastMatched = false;
    int index = 0;
    StartParseRequestPairParameters(msg, index);
    for (uint8_t i = 0; i < numberOfParameterPairs; ++i)
    {
        // After a mismatch the remaining pairs are not read. They still get a code, because the
        // acknowledge announces numberOfParameterPairs codes. If the second of three pairs fails,
        // the codes are 0, 3, 2.
        if (failed)
        {
            errors.push_back(N2kgfpec_TemporarilyUnableToComply);
            continue;
        }
        const uint8_t field = msg.GetByte(index);
        bool match = true;
        tN2kGroupFunctionParameterErrorCode code = N2kgfpec_Acknowledge;
        switch (field)
        {
        case 1:
            // The unique number is not compared: the pair counts as a match.
            code = previous;
            break;
        case 2:
            // The shifts and masks in these cases follow the NAME layout: manufacturer code in
            // bits 21-31, device instance in 32-39 (lower 3 bits, then upper 5), function in
            // 40-47, class in 49-55, system instance in 56-59 and industry group in 60-62.
            match = (msg.Get2ByteUInt(index, 0xFFFF) & 0x7FF) == ((name >> 21) & 0x7FF);
            break;
        case 3:
            match = (msg.GetByte(index) & 0x07) == ((name >> 32) & 0x07);
            break;
        case 4:
            match = (msg.GetByte(index) & 0x1F) == ((name >> 35) & 0x1F);
            break;
        case 5:
            match = msg.GetByte(index) == ((name >> 40) & 0xFF);
            break;
        case 7:
            match = (msg.GetByte(index) & 0x7F) == ((name >> 49) & 0x7F);
            break;
        case 8:
            match = (msg.GetByte(index) & 0x0F) == ((name >> 56) & 0x0F);
            break;
        case 9:
            match = (msg.GetByte(index) & 0x07) == ((name >> 60) & 0x07);
            break;
        case 6:
        case 10:
            // The value is read and dropped, which moves the index to the next pair. The pair
            // counts as a match.
            msg.GetByte(index);
            break;
        default:
            code = N2kgfpec_InvalidRequestOrCommandParameterField;
            break;
        }
        if (code == N2kgfpec_InvalidRequestOrCommandParameterField && toAll)
            return true;
        if (!match)
        {
            // Another device may be the one meant, so a broadcast that does not fit this NAME gets
            // no answer.
            if (toAll)
                return true;
            code = N2kgfpec_RequestOrCommandParameterOutOfRange;
            failed = true;
        }
        lastMatched = match && code != N2kgfpec_InvalidRequestOrCommandParameterField;
        errors.push_back(code);
        previous = code;
    }
    if (!failed && lastMatched)
    {
        m_node->SendIsoAddressClaim(cBroadcast, iDev);
        return true;
    }
    N2KMsg ack;
    // The value 0xFFFFFFFF leaves the interval alone. Another interval is marked as not supported.
    SetStartAcknowledge(ack, msg.Source, 60928, N2kgfPGNec_Acknowledge,
                        transmissionInterval != 0xFFFFFFFF ? N2kgfTPec_TransmitIntervalOrPriorityNotSupported
                                                           : N2kgfTPec_Acknowledge,
                        numberOfParameterPairs);
    for (uint8_t i = 0; i < errors.size(); ++i)
        AddAcknowledgeParameter(ack, i, errors[i]);
    m_node->SendMsg(ack, iDev);
    return true;
}

bool tN2kGroupFunctionHandlerForPGN60928::HandleCommand(const N2KMsg& msg, uint8_t prioritySetting,
                                                        uint8_t numberOfParameterPairs, int iDev)
{
    // 0xFF stands for a field that was not commanded. The masks below limit real values to 7, 31
    // and 15, so they cannot be mistaken for it.
    uint8_t lower = 0xFF;
    uint8_t upper = 0xFF;
    uint8_t system = 0xFF;
    bool unsupported = false;
    std::vector<tN2kGroupFunctionParameterErrorCode> errors;
    int index = 0;
    StartParseCommandPairParameters(msg, index);
    for (uint8_t i = 0; i < numberOfParameterPairs; ++i)
    {
        const uint8_t field = msg.GetByte(index);
        switch (field)
        {
        case 3:
            lower = static_cast<uint8_t>(msg.GetByte(index) & 0x07);
            errors.push_back(N2kgfpec_Acknowledge);
            break;
        case 4:
            upper = static_cast<uint8_t>(msg.GetByte(index) & 0x1F);
            errors.push_back(N2kgfpec_Acknowledge);
            break;
        case 8:
            system = static_cast<uint8_t>(msg.GetByte(index) & 0x0F);
            errors.push_back(N2kgfpec_Acknowledge);
            break;
        default:
            unsupported = true;
            errors.push_back(N2kgfpec_InvalidRequestOrCommandParameterField);
            break;
        }
    }
    N2KMsg ack;
    // Priority setting 8 means leave unchanged, and another value is marked as not supported. When
    // the fields are all known the acknowledge announces no parameters, otherwise it lists a code
    // for each pair.
    SetStartAcknowledge(ack, cBroadcast, 60928, N2kgfPGNec_Acknowledge,
                        prioritySetting != 8 ? N2kgfTPec_TransmitIntervalOrPriorityNotSupported
                                             : N2kgfTPec_Acknowledge,
                        unsupported ? numberOfParameterPairs : 0);
    if (unsupported)
        for (uint8_t i = 0; i < errors.size(); ++i)
            AddAcknowledgeParameter(ack, i, errors[i]);
    // The acknowledge is sent before the new instances are set.
    m_node->SendMsg(ack, iDev);
    m_node->SetDeviceInformationInstances(lower, upper, system, iDev);
    return true;
}

bool tN2kGroupFunctionHandlerForPGN126993::HandleRequest(const N2KMsg& msg, uint32_t transmissionInterval, uint16_t,
                                                         uint8_t numberOfParameterPairs, int iDev)
{
    if (numberOfParameterPairs == 0)
    {
        // A request without pairs is taken as a new heartbeat interval. The value is handed on as
        // received, and the acknowledge reports success without looking at a result.
        m_node->SetHeartbeatInterval(transmissionInterval, false, iDev);
        SendAcknowledge(m_node, msg.Source, iDev, 126993, N2kgfPGNec_Acknowledge, N2kgfTPec_Acknowledge, 0,
                        N2kgfpec_Acknowledge);
        return true;
    }
    // Pairs would select by field, which this handler does not do, so the interval is left as it
    // was and each pair is refused.
    SendAcknowledge(m_node, msg.Source, iDev, 126993, N2kgfPGNec_Acknowledge,
                    N2kgfTPec_TransmitIntervalOrPriorityNotSupported, numberOfParameterPairs,
                    N2kgfpec_RequestOrCommandNotSupported);
    return true;
}
