#pragma once

#include <cstdint>

// Who produced the values of a bus item.
enum eSenderId : uint8_t
{
    eSenderNone = 0,
};

// Which one of a sender (board instance, source number).
enum eSenderInstance : uint8_t
{
    eInstanceAny = 'c',
    eInstanceAll = 255,
};

// Reload id carried by a configuration notice.
enum eConfigId : uint8_t
{
    eConfigNone = 0,
};
