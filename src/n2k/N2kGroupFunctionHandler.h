#pragma once

#include "n2k/N2KMsg.h"

#include <cstdint>
#include <memory>

class NMEA2000;

// Byte 0 of PGN 126208.
enum tN2kGroupFunctionCode : uint8_t
{
    N2kgfc_Request = 0,
    N2kgfc_Command = 1,
    N2kgfc_Acknowledge = 2,
    N2kgfc_ReadFields = 3,
    N2kgfc_ReadFieldsReply = 4,
    N2kgfc_WriteFields = 5,
    N2kgfc_WriteFieldsReply = 6,
};

enum tN2kGroupFunctionPGNErrorCode : uint8_t
{
    N2kgfPGNec_Acknowledge = 0,
    N2kgfPGNec_PGNNotSupported = 4,
    N2kgfPGNec_ReadOrWriteNotSupported = 6,
};

enum tN2kGroupFunctionTransmissionOrPriorityErrorCode : uint8_t
{
    N2kgfTPec_Acknowledge = 0,
    N2kgfTPec_TransmitIntervalOrPriorityNotSupported = 1,
};

enum tN2kGroupFunctionParameterErrorCode : uint8_t
{
    N2kgfpec_Acknowledge = 0,
    N2kgfpec_InvalidRequestOrCommandParameterField = 1,
    N2kgfpec_TemporarilyUnableToComply = 2,
    N2kgfpec_RequestOrCommandParameterOutOfRange = 3,
    N2kgfpec_RequestOrCommandNotSupported = 5,
    N2kgfpec_ReadOrWriteNotSupported = 6,
};

// One link of the node's chain of group-function (PGN 126208) handlers: the handler of
// one PGN, or of every PGN when its PGN is 0. The base answers that requests and
// commands are not supported. A handler owns the rest of the chain behind it.
class tN2kGroupFunctionHandler
{
public:
    tN2kGroupFunctionHandler(NMEA2000* node, uint32_t pgn) : m_node(node), m_pgn(pgn) {}
    virtual ~tN2kGroupFunctionHandler() = default;

    uint32_t GetPGN() const { return m_pgn; }

    // Dispatches request, command and acknowledge; false for the read and write
    // functions and for a PGN this handler does not serve.
    virtual bool Handle(const N2KMsg& msg, uint8_t functionCode, uint32_t pgn, int iDev);

    virtual bool HandleRequest(const N2KMsg& msg, uint32_t transmissionInterval, uint16_t transmissionIntervalOffset,
                               uint8_t numberOfParameterPairs, int iDev);
    virtual bool HandleCommand(const N2KMsg& msg, uint8_t prioritySetting, uint8_t numberOfParameterPairs, int iDev);
    virtual bool HandleAcknowledge(const N2KMsg& msg, tN2kGroupFunctionPGNErrorCode pgnErrorCode,
                                   tN2kGroupFunctionTransmissionOrPriorityErrorCode transmissionOrPriorityErrorCode,
                                   uint8_t numberOfParameterPairs, int iDev);
    virtual bool HandleReadFields(const N2KMsg& msg, uint16_t manufacturerCode, uint8_t industryGroup,
                                  uint8_t uniqueId, uint8_t numberOfSelectionPairs, uint8_t numberOfParameterPairs,
                                  int iDev);
    virtual bool HandleReadFieldsReply(const N2KMsg& msg, int iDev);
    virtual bool HandleWriteFields(const N2KMsg& msg, uint16_t manufacturerCode, uint8_t industryGroup,
                                   uint8_t uniqueId, uint8_t numberOfSelectionPairs, uint8_t numberOfParameterPairs,
                                   int iDev);
    virtual bool HandleWriteFieldsReply(const N2KMsg& msg, int iDev);

    // The PGN in bytes 1-3, or 0xFFFFFFFF for a short message.
    static uint32_t GetPGNForGroupFunction(const N2KMsg& msg);
    // Each is false unless the message is a PGN 126208.
    static bool Parse(const N2KMsg& msg, uint8_t& functionCode, uint32_t& pgn);
    static bool ParseRequestParams(const N2KMsg& msg, uint32_t& transmissionInterval,
                                   uint16_t& transmissionIntervalOffset, uint8_t& numberOfParameterPairs);
    static bool ParseCommandParams(const N2KMsg& msg, uint8_t& prioritySetting, uint8_t& numberOfParameterPairs);
    static bool ParseAcknowledgeParams(const N2KMsg& msg, tN2kGroupFunctionPGNErrorCode& pgnErrorCode,
                                       tN2kGroupFunctionTransmissionOrPriorityErrorCode& transmissionOrPriorityErrorCode,
                                       uint8_t& numberOfParameterPairs);
    static bool StartParseRequestPairParameters(const N2KMsg& msg, int& index);
    static bool StartParseCommandPairParameters(const N2KMsg& msg, int& index);

    // Starts an acknowledge (priority 7) for the PGN with the two error codes and the
    // number of parameters to follow.
    static void SetStartAcknowledge(N2KMsg& msg, uint8_t destination, uint32_t pgn,
                                    tN2kGroupFunctionPGNErrorCode pgnErrorCode,
                                    tN2kGroupFunctionTransmissionOrPriorityErrorCode transmissionOrPriorityErrorCode,
                                    uint8_t numberOfParameterPairs);
    // The error code of parameter number index (from 0): two to a byte, low nibble first.
    static void AddAcknowledgeParameter(N2KMsg& msg, uint8_t index, tN2kGroupFunctionParameterErrorCode code);
    // Sends a complete acknowledge with the same error code for every parameter.
    static void SendAcknowledge(NMEA2000* node, uint8_t destination, int iDev, uint32_t pgn,
                                tN2kGroupFunctionPGNErrorCode pgnErrorCode,
                                tN2kGroupFunctionTransmissionOrPriorityErrorCode transmissionOrPriorityErrorCode,
                                uint8_t numberOfParameterPairs, tN2kGroupFunctionParameterErrorCode parameterErrorCode);

    std::unique_ptr<tN2kGroupFunctionHandler> pNext;

protected:
    NMEA2000* m_node;
    uint32_t m_pgn;
};

// Queries and sets the node's NAME instance fields (PGN 60928).
class tN2kGroupFunctionHandlerForPGN60928 : public tN2kGroupFunctionHandler
{
public:
    explicit tN2kGroupFunctionHandlerForPGN60928(NMEA2000* node) : tN2kGroupFunctionHandler(node, 60928) {}

    bool HandleRequest(const N2KMsg& msg, uint32_t transmissionInterval, uint16_t transmissionIntervalOffset,
                       uint8_t numberOfParameterPairs, int iDev) override;
    bool HandleCommand(const N2KMsg& msg, uint8_t prioritySetting, uint8_t numberOfParameterPairs,
                       int iDev) override;
};

// Sets the heartbeat interval (PGN 126993). The node does not register it.
class tN2kGroupFunctionHandlerForPGN126993 : public tN2kGroupFunctionHandler
{
public:
    explicit tN2kGroupFunctionHandlerForPGN126993(NMEA2000* node) : tN2kGroupFunctionHandler(node, 126993) {}

    bool HandleRequest(const N2KMsg& msg, uint32_t transmissionInterval, uint16_t transmissionIntervalOffset,
                       uint8_t numberOfParameterPairs, int iDev) override;
};
