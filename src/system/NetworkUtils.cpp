#include "system/NetworkUtils.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/StringUtils.h"
#include "core/EventLogger.h"
#include "core/TimeUtility.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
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

int NetworkUtils::GetInterfaceIndex(uint32_t address)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    int result = 0;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        if (!IsIPv4(entry) || entry->ifa_name == nullptr ||
            reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr != address)
            continue;
        result = static_cast<int>(if_nametoindex(entry->ifa_name));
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

bool NetworkUtils::isAdaptorAddressValid(const std::string& address)
{
    in_addr wanted{};
    if (inet_pton(AF_INET, address.c_str(), &wanted) != 1)
        return false;
    std::lock_guard<std::mutex> lock(m_lock);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next)
        found = IsIPv4(entry) && reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == wanted.s_addr;
    freeifaddrs(list);
    return found;
}

std::string NetworkUtils::GetAdaptorBroadcastAddress(const std::string& address)
{
    in_addr wanted{};
    if (inet_pton(AF_INET, address.c_str(), &wanted) != 1)
        return std::string();
    std::lock_guard<std::mutex> lock(m_lock);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::string();
    std::string result;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        if (!IsIPv4(entry) || reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr != wanted.s_addr)
            continue;
        if (!(entry->ifa_flags & IFF_BROADCAST))
            break;
        // The adaptor's own broadcast address; when none was set (the list then repeats the
        // adaptor's address there, or has nothing), the one its netmask gives.
        uint32_t broadcast = 0;
        if (entry->ifa_broadaddr != nullptr && entry->ifa_broadaddr->sa_family == AF_INET)
            broadcast = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr)->sin_addr.s_addr;
        if ((broadcast == 0 || broadcast == wanted.s_addr) && entry->ifa_netmask != nullptr)
            broadcast = wanted.s_addr | ~reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
        if (broadcast != 0 && broadcast != wanted.s_addr)
        {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = broadcast;
            result = DottedAddress(reinterpret_cast<const sockaddr*>(&address));
        }
        break;
    }
    freeifaddrs(list);
    return result;
}

bool NetworkUtils::GetNetworkConfigDetails(ConfigManager& config, DatabaseAccess* /*database*/,
                                           std::list<NetworkConfigDetails>& details, const std::string& format,
                                           NetworkConnectionType type)
{
    if (type < eUDPOutput || type > eTCPServer)
        return !details.empty();
    const std::string names = config.GetStringValue(Section::cDistribution, Key::cNetworkConnections);
    // Names are ','-separated, or ';'-separated when the text holds no ','.
    const std::vector<std::string> list = string_split(names, names.find(',') != std::string::npos ? ',' : ';');
    const std::string wantedType = cNetworkConnectionTypeStr[type];
    for (const std::string& name : list)
    {
        const std::string section = Key::cNetworkConnection + ":" + name;
        if (!config.GetBoolValue(section, Key::cEnabled))
            continue;
        if (!string_compare(config.GetStringValue(section, Key::cConnectionType), wantedType))
            continue;
        const std::string connectionFormat = config.GetStringValue(section, Key::cFormat);
        if (!format.empty() && !string_compare(format, connectionFormat))
            continue;
        NetworkConfigDetails record;
        record.adaptorAddress = config.GetStringValue(section, Key::cAdaptorAddress);
        if (type == eUDPOutput || type == eUDPInput)
        {
            record.udpAddress = config.GetStringValue(section, Key::cUDPAddress);
            record.broadcast = config.GetBoolValue(section, Key::cUDPBroadcast);
        }
        record.port = static_cast<uint16_t>(config.GetIntValue(section, Key::cPort) & 0xFFFF);
        record.format = connectionFormat;
        details.push_back(record);
    }
    return !details.empty();
}

std::map<std::string, std::map<int, NetworkUtils::TCPConnection>> NetworkUtils::m_tcpConnections;
std::mutex NetworkUtils::m_tcpConnectionLock;

std::string NetworkUtils::TCPServerKey(const std::string& serverName, unsigned short port)
{
    return serverName + ":" + std::to_string(port);
}

void NetworkUtils::AddTCPConnection(int socket, const std::string& serverName, const std::string& remoteAddress,
                                    unsigned short port)
{
    std::lock_guard<std::mutex> lock(m_tcpConnectionLock);
    TCPConnection& connection = m_tcpConnections[TCPServerKey(serverName, port)][socket];
    connection.remoteAddress = remoteAddress;
    connection.connectTime = TimeUtility::CurrentTimestampSeconds();
}

void NetworkUtils::RemoveTCPConnection(int socket, const std::string& serverName, unsigned short port)
{
    std::lock_guard<std::mutex> lock(m_tcpConnectionLock);
    auto server = m_tcpConnections.find(TCPServerKey(serverName, port));
    if (server == m_tcpConnections.end())
        return;
    server->second.erase(socket);
    if (server->second.empty())
        m_tcpConnections.erase(server);
}

std::map<std::string, std::map<int, NetworkUtils::TCPConnection>> NetworkUtils::GetTCPConnections()
{
    std::lock_guard<std::mutex> lock(m_tcpConnectionLock);
    return m_tcpConnections;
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

std::mutex NetworkUtils::m_lock;
std::string NetworkUtils::m_lastAdaptorList;

NetworkUtils::NetworkUtils(OZProtocolHandler* protocolHandler, DatabaseAccess* database)
    : m_protocolHandler(protocolHandler), m_database(database)
{
}

NetworkUtils::~NetworkUtils()
{
    StopNetworking();
}

void NetworkUtils::StartNetworking(ConfigManager& /*config*/, DatabaseAccess* /*database*/)
{
    // The UDP inputs and TCP servers are created here as they are built.
    StopNetworking();
}

void NetworkUtils::StopNetworking()
{
}

void NetworkUtils::RestartNetworking()
{
}

void NetworkUtils::SetNetworkInterfaces(ConfigManager& /*config*/)
{
    // The interfaces file of the operating system is written here once it is built.
}

void NetworkUtils::GetAdaptorList(std::list<AdaptorDetails>& adaptors)
{
    std::lock_guard<std::mutex> lock(m_lock);
    adaptors.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
    {
        EventLogger::Error("getifaddrs() call failure");
        return;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        if (!IsIPv4(entry))
            continue;
        AdaptorDetails adaptor;
        adaptor.address = DottedAddress(entry->ifa_addr);
        adaptor.interfaceName = entry->ifa_name != nullptr ? entry->ifa_name : "";
        const uint32_t address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        uint32_t netmask = 0;
        if (entry->ifa_netmask != nullptr)
        {
            adaptor.netmask = DottedAddress(entry->ifa_netmask);
            netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
        }
        sockaddr_in broadcast{};
        broadcast.sin_family = AF_INET;
        broadcast.sin_addr.s_addr = address | ~netmask;
        adaptor.broadcastAddress = DottedAddress(reinterpret_cast<const sockaddr*>(&broadcast));
        adaptors.push_back(adaptor);
    }
    freeifaddrs(list);
}

std::string NetworkUtils::GetAdaptorAddress(const std::string& namePart)
{
    std::list<AdaptorDetails> adaptors;
    GetAdaptorList(adaptors);
    for (const AdaptorDetails& adaptor : adaptors)
        if (adaptor.interfaceName.find(namePart) != std::string::npos)
            return adaptor.address;
    return std::string();
}

std::list<std::string> NetworkUtils::GetInterfaceAddresses()
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::list<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
    {
        if (!IsIPv4(entry) || entry->ifa_name == nullptr || string_compare(entry->ifa_name, "lo"))
            continue;
        // Numeric only: a reverse name lookup runs on the maintenance thread and, with a
        // name server configured but out of reach, would hold it for the resolver's
        // time-out, or fail and leave the address out.
        char host[NI_MAXHOST] = {0};
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof(host), nullptr, 0, NI_NUMERICHOST) == 0)
            addresses.emplace_back(host);
    }
    freeifaddrs(list);
    return addresses;
}

void NetworkUtils::UpdateNetworkInterfacesInDatabase(ConfigManager& config, DatabaseAccess* database, bool force)
{
    std::string text;
    for (const std::string& address : GetInterfaceAddresses())
    {
        if (!text.empty())
            text += ";";
        text += address;
    }
    if (text == m_lastAdaptorList && !force)
        return;
    m_lastAdaptorList = text;
    if (database == nullptr)
        return;
    database->QueueDatabaseUpdate(Section::cDistribution, Key::cIPAddresses, text);
    const std::string dhcpAddress = GetAdaptorAddress(config.GetStringValue(Section::cWebSocket, Key::cDHCPAdaptor));
    if (!dhcpAddress.empty())
        database->QueueDatabaseUpdate(Section::cSettings, Key::cDHCPAddress, dhcpAddress);
}
