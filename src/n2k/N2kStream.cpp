/*
 * Writes text and integers to standard output for message dumps; the number forms build their
 * digits as a string and pass it to print(text), which does the output.
 */
#include "n2k/N2kStream.h"

#include <cstdio>
#include <string>

void N2kStream::print(const char* text)
{
    if (text != nullptr)
        std::fputs(text, stdout);
}

void N2kStream::print(int value, uint8_t base)
{
    static const char cDigits[] = "0123456789abcdef";
    if (base < 2 || base > 16)
        base = 10;
    // Work on the magnitude as unsigned so the most negative int has one too.
    unsigned int magnitude = value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    std::string digits;
    // The body runs once even for 0, giving "0"; 26 in base 16 gives "a", then "1a".
    do
    {
        digits.insert(digits.begin(), cDigits[magnitude % base]);
        magnitude /= base;
    } while (magnitude != 0);
    if (value < 0)
        digits.insert(digits.begin(), '-');
    print(digits.c_str());
}

void N2kStream::println(const char* text)
{
    print(text);
    print("\r\n");
}

void N2kStream::println(int value, uint8_t base)
{
    print(value, base);
    print("\r\n");
}
