#pragma once

#include "core/SenderIds.h"

#include <cstddef>
#include <string>

class DisplayTable;

// The registration of the maker's networked displays: a display announces itself with
// {RE~serial,address} (further comma fields ignored); the display is entered in the
// device register and its row written to section "Display" (address, instance, the time
// in ms and the sender, keyed by the serial number).
// The serial number must pass the register's rule and the address must be a dotted IPv4
// address; anything else is refused with a rate-limited line and changes nothing. The row
// is written by the display table, which bounds the section and may refuse it too.
class DisplayRegistration
{
public:
    enum class Result
    {
        Ignored,   // not the shape of a registration
        Refused,   // the shape, but the serial number or address did not check out, or no room
        Registered // in the register and in "Display"
    };

    explicit DisplayRegistration(DisplayTable& table);

    // body: the registration text without its braces, as "RE~serial,address[,...]".
    // keyLowerCase: the "Display" key is the serial number lower-cased rather than as
    // received. serial receives the serial number lower-cased when registered.
    Result Register(eSenderId sender, eSenderInstance instance, const std::string& body, bool keyLowerCase,
                    std::string& serial);

    // The text of a display message: at most maxLength bytes of the payload (never more
    // than its length), up to the first zero byte.
    static std::string TakeText(const unsigned char* data, int length, size_t maxLength);
    // The text without its first and last character (the braces); empty when shorter
    // than three characters.
    static std::string Unbrace(const std::string& text);

private:
    DisplayTable& m_table;
};
