#pragma once

#include <string>

// Fastnet value formatting. So far only the text a Fastnet display shows for a
// raw channel value in a given format byte.
class FastNetUtils
{
public:
    static std::string FormatStringFromInt(unsigned int raw, unsigned char format);

    // The autopilot's text for one of its error codes (100-115).
    static std::string GetPilotErrorCode(int code);

private:
    // The format families; decimals above 3 give an empty text.
    static std::string FormatSignedInt(unsigned int raw, unsigned char decimals, unsigned char width);
    static std::string FormatTwoByteSegment(unsigned int raw, unsigned char decimals, unsigned char width);
    static std::string FormatTwoByteSingleSegment(unsigned int raw, unsigned char decimals, unsigned char width);
    static std::string FormatFourByteSegment(unsigned int raw, unsigned char decimals, unsigned char width);
};
