#include "system/NetworkUtils.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/StringUtils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdexcept>
#include <vector>
#include <string>

namespace
{
const char* const cStemIPAddress = "172.16";
const char* const cExternalInterface = "eth0";

std::string DottedAddress(const sockaddr* address)
{
    char text[INET_ADDRSTRLEN] = {0};
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr)
        return std::string();
    return text;
}

bool IsIPv4(const ifaddrs* entry)
{
    return entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET;
}
} // namespace

uint32_t NetworkUtils::GetInternalInterface()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    uint32_t result = 0;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        if (!IsIPv4(entry))
            continue;
        const unsigned flags = entry->ifa_flags;
        if (!(flags & IFF_RUNNING) || !(flags & IFF_MULTICAST) || (flags & IFF_LOOPBACK))
            continue;
        if (DottedAddress(entry->ifa_addr).find(cStemIPAddress) == std::string::npos)
            continue;
        result = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        break;
    }
    freeifaddrs(list);
    return result;
}

std::string NetworkUtils::GetExternalIPAddress()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::string();
    std::string result;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        if (!IsIPv4(entry) || entry->ifa_name == nullptr)
            continue;
        if (std::string(entry->ifa_name).find(cExternalInterface) == std::string::npos)
            continue;
        result = DottedAddress(entry->ifa_addr);
        break;
    }
    freeifaddrs(list);
    return result;
}

std::map<unsigned short, DeviceDetails> NetworkUtils::m_deviceRegister;
std::mutex NetworkUtils::m_mapLock;

void NetworkUtils::AddDisplayDevice(eSenderId sender, eSenderInstance instance, DeviceDetails& details)
{
    std::lock_guard<std::mutex> lock(m_mapLock);
    m_deviceRegister[static_cast<unsigned short>((sender << 8) | instance)] = details;
}

bool NetworkUtils::GetDeviceSerialNumber(ConfigManager& config, std::string& serialNumber, eSenderId sender,
                                         eSenderInstance instance)
{
    const auto pair = static_cast<unsigned short>((sender << 8) | instance);
    std::lock_guard<std::mutex> lock(m_mapLock);
    auto entry = m_deviceRegister.find(pair);
    if (entry == m_deviceRegister.end())
    {
        DeviceDetails details;
        if (!LoadDisplayFromDatabase(config, pair, details))
            return false;
        entry = m_deviceRegister.emplace(pair, details).first;
    }
    serialNumber = entry->second.serialNumber;
    return true;
}

bool NetworkUtils::LoadDisplayFromDatabase(ConfigManager& config, unsigned short senderPair, DeviceDetails& details)
{
    for (const auto& display : config.GetSection(Section::cDisplay))
    {
        const std::vector<std::string> fields = string_split(display.second, ',');
        if (fields.size() < 2)
            continue;
        const std::vector<std::string> address = string_split(fields[0], '.');
        if (address.size() != 4)
            continue;
        const eSenderId sender = Sender::GetSenderIdFromString(display.first);
        int instance = 0;
        try
        {
            instance = std::stoi(address[3]);
        }
        catch (const std::exception&)
        {
            return false;
        }
        if (static_cast<unsigned short>((sender << 8) | (instance & 0xFF)) == senderPair)
        {
            details.ipAddress = fields[0];
            details.serialNumber = display.first;
            return true;
        }
    }
    return false;
}
