#pragma once

#include <cstdint>

// Minimal text sink for dumping NMEA 2000 messages; writes to standard output.
class N2kStream
{
public:
    // Nothing for a null pointer.
    void print(const char* text);
    // The digits of the value in the given base (2 to 16, lower-case digits);
    // a negative value is preceded by '-'.
    void print(int value, uint8_t base = 10);
    // The same, then "\r\n".
    void println(const char* text);
    void println(int value, uint8_t base = 10);
};
