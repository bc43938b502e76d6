#pragma once

#include <string>

// The Fastnet frame's pieces (header checksum, format bytes and their value lengths),
// numbers turned into a raw value and format byte for sending, and the text a Fastnet
// display shows for a raw channel value in a given format byte. All static and
// callable from any thread.
class FastNetUtils
{
public:
    static constexpr int cHeaderSize = 5;
    static constexpr int cMaxFrameLength = 52;
    static constexpr int cMaxDataSize = 47;
    // The format of segment characters rather than a number: a channel's off frame, dashes.
    static constexpr unsigned char cCharactersFormat = 0x06;
    // The bit of a value in the time format (0x05) set while the time is ahead (still to
    // go); clear, the time is past.
    static constexpr int cTimeAhead = 0x01000000;

    // (0 - the four header bytes) modulo 256: the five header bytes then sum to 0.
    static unsigned char HeaderChecksum(const unsigned char* frame);
    // (0 - the count bytes from offset) modulo 256; 0 for count 0.
    static unsigned char CalculateChecksum(const unsigned char* bytes, int offset, unsigned char count);
    // True when the count bytes from offset sum to 0 modulo 256; false for count 0.
    static bool ValidateChecksum(const unsigned char* bytes, int offset, unsigned char count);
    // Decimal places of a format byte (its top two bits).
    static unsigned char GetFastnetDpFromFormat(unsigned char format);
    // Bytes of the value a format carries in a frame: 2, 4, or 0 for a format without one.
    static unsigned char FormatLength(unsigned char format);
    // A frame as text: " %c" for a capital letter, " %02X" otherwise, " --" after the header.
    static std::string ConvertDebug(const unsigned char* bytes, int count);

    // Format byte for a number with 1 (0x61) or 2 (0x91) decimals; 0x31 otherwise.
    static unsigned char GetFastnetFormat(unsigned char decimals);
    // One decimal in both: the wide 0x41 from 100 on, 0x61 below.
    static unsigned char GetDepthFormat(double depth);
    // Scales a distance to hundredths below 10 (0x91), tenths below 100 (0x61), and leaves
    // it as it is from 100 on and for NaN (0x31).
    static unsigned char FormatDistance(double& distance);
    // Drops one decimal (rounding) when raw / 10^decimals is at least limit.
    static void CheckFastnetValue(int& raw, unsigned char& decimals, double limit);
    // A value with 0, 1 or 2 decimals as a raw signed 16-bit value and its format (0x31,
    // 0x61, 0x91); false, with nothing changed, for other decimals.
    static bool FormatValue(double value, int decimals, int& raw, unsigned char& format);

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
