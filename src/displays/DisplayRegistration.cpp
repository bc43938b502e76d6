/*
 * Turns a display's announcement text into a row of the display table and an entry in the device
 * register. TakeText cuts the payload, Unbrace strips the result, and Register takes the body and
 * checks its shape, serial number and address before the first write. The table is written before
 * the register because it may have no room for the device.
 */
#include "displays/DisplayRegistration.h"

#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "displays/DisplayTable.h"
#include "model/FieldLookup.h"
#include "system/DeviceDetails.h"
#include "system/NetworkUtils.h"

#include <cstring>
#include <vector>

namespace
{
constexpr int cRefusedLogId = 0x5510;
} // namespace

DisplayRegistration::DisplayRegistration(DisplayTable& table) : m_table(table) {}

std::string DisplayRegistration::TakeText(const unsigned char* data, int length, size_t maxLength)
{
    // Tested before the cast below: a length of -1 would become a huge size_t, leaving maxLength
    // as the only bound on the read.
    if (data == nullptr || length <= 0)
        return std::string();
    const size_t size = std::min(static_cast<size_t>(length), maxLength);
    const void* zero = std::memchr(data, 0, size);
    const size_t end = zero ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - data) : size;
    return std::string(reinterpret_cast<const char*>(data), end);
}

std::string DisplayRegistration::Unbrace(const std::string& text)
{
    if (text.size() < 3)
        return std::string();
    return text.substr(1, text.size() - 2);
}

DisplayRegistration::Result DisplayRegistration::Register(eSenderId sender, eSenderInstance instance,
                                                          const std::string& body, bool keyLowerCase,
                                                          std::string& serial)
{
    const std::vector<std::string> parts = string_split(body, '~');
    // "RE~a,b" gives two parts; a second '~' makes three, and the text is ignored without a log
    // line. The part before the '~' is not looked at here.
    if (parts.size() != 2 || parts[1].empty())
        return Result::Ignored;
    const std::vector<std::string> fields = string_split(parts[1], ',');
    if (fields.size() < 2)
        return Result::Ignored;
    const std::string& received = fields[0];
    const std::string& address = fields[1];
    if (!NetworkUtils::IsValidSerialNumber(received) || !NetworkUtils::IsValidIPv4Address(address))
    {
        EventLogger::ErrorRateLimit(cRefusedLogId,
                                    "%s %d registration refused: serial number or IP address not valid",
                                    FieldLookup::GetStringForSenderId(sender).c_str(), static_cast<int>(instance));
        return Result::Refused;
    }
    // keyLowerCase decides the table's key only; the register and the serial handed back take
    // lower case either way.
    const std::string key = keyLowerCase ? string_tolower(received) : received;
    if (!m_table.Record(sender, instance, key, address, true))
        return Result::Refused;

    DeviceDetails details;
    details.ipAddress = address;
    details.serialNumber = string_tolower(received);
    if (!NetworkUtils::AddDisplayDevice(sender, instance, details))
        return Result::Refused; // the register logged why
    serial = details.serialNumber;
    return Result::Registered;
}
