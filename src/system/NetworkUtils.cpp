#include "system/NetworkUtils.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/StringUtils.h"
#include "core/EventLogger.h"
#include "core/TimeUtility.h"
#include "link/UDPReader.h"
#include "system/SystemUtility.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <string>

namespace
{
const char* const cStemIPAddress = "172.16";
const char* const cExternalInterface = "eth0";
constexpr int cRegisterFullErrorId = 0x30001;
constexpr int cDeviceRefusedErrorId = 0x30002;
constexpr int cSettingsRefusedErrorId = 0x30003;

// The IP settings of "eth0" in DHCP mode: a fixed alias address beside the leased one.
const char* const cDefaultIpAddress = "192.168.1.219";
const char* const cDefaultNetMask = "255.255.255.0";
// The folder of the home folder the interfaces file is written into.
const char* const cInterfaceFileFolder = "netconfig";

// The adaptor towards the boards by the baseboard's product name, first match first.
// Only the boards that carry a file know their adaptor for certain; the rest only name it.
struct BaseboardAdaptor
{
    const char* product;
    const char* adaptor;
    bool interfaceFile;
};
const BaseboardAdaptor cBaseboardAdaptors[] = {
    {"BP-FP5-SA1", "enp1s0", true}, {"NP-FP5V/R-SA1", "enp1s0", true}, {"BP-FP6-SN", "enp1s0", true},
    {"VirtualBox", "enp0s8", false}, {"DE3815TYBE", "enp3s0", true},   {"NUC5CPYB", "enp2s0", true},
};
const char* const cDefaultInternalAdaptor = "enp1s0";

const BaseboardAdaptor* FindBaseboard(const std::string& product)
{
    for (const BaseboardAdaptor& board : cBaseboardAdaptors)
        if (product.find(board.product) != std::string::npos)
            return &board;
    return nullptr;
}

// The interfaces file: loopback, the internal board network on its adaptor (the
// processor is 172.16.15.1, the board-link multicast group routed through it), then
// "eth0" by the IP settings.
std::string InterfaceFileText(const std::string& adaptor, bool isStatic, const std::string& address,
                              const std::string& netmask, const std::string& gateway)
{
    std::string text = "#Interface file written by OZProcessor (Do Not Edit)\n"
                       "source /etc/network/interfaces.d\n"
                       "\n"
                       "# The loopback network interface\n"
                       "auto lo\n"
                       "iface lo inet loopback\n"
                       "\n"
                       "#The Primary network interface\n";
    text += "auto " + adaptor + "\n";
    text += "iface " + adaptor + " inet static\n";
    text += "\taddress 172.16.15.1\n"
            "\tnetmask 255.255.0.0\n"
            "\tpost-up ip route add 225.0.0.0/16 via 172.16.15.1\n"
            "\n"
            "allow-hotplug eth0\n";
    if (!isStatic)
    {
        text += "iface eth0 inet dhcp\n"
                "\n"
                "auto eth0:1\n"
                "iface eth0:1 inet static\n";
        text += std::string("\taddress ") + cDefaultIpAddress + "\n";
        text += std::string("\tnetmask ") + cDefaultNetMask + "\n";
        return text;
    }
    text += "auto eth0\n"
            "iface eth0 inet static\n";
    text += "\taddress " + address + "\n";
    text += "\tnetmask " + netmask + "\n";
    if (!gateway.empty())
        text += "\tgateway " + gateway + "\n";
    return text;
}

// The private folder for the file: made when missing; one that is there must be a real
// folder of this user (no link to elsewhere), and is made private.
bool MakePrivateFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat status{};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    return (status.st_mode & 07777) == 0700 || ::chmod(folder.c_str(), 0700) == 0;
}

// Writes the text as a new file: an old one is removed first, and nothing that stands at
// the path (a link) is followed.
bool WriteNewFile(const std::string& path, const std::string& text)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return false;
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0)
        return false;
    size_t written = 0;
    while (written < text.size())
    {
        const ssize_t n = ::write(file, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    const bool closed = ::close(file) == 0;
    if (written == text.size() && closed)
        return true;
    const int saved = errno;
    ::unlink(path.c_str());
    errno = saved;
    return false;
}

// Queues the value of a conversion of the older layout (only where the table's row
// still holds what was read: never over a row written since) and puts it into the
// running configuration.
void WriteSetting(ConfigManager& config, DatabaseAccess* database, const std::string& section,
                  const std::string& key, const std::string& value)
{
    if (database != nullptr)
        database->QueueDefaultUpdate(section, key, value);
    config.InsertValue(section, key, value);
}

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

// The first local adaptor that matches; all texts empty when none does.
template <typename Match>
AdaptorDetails FirstAdaptor(Match match)
{
    std::list<AdaptorDetails> adaptors;
    NetworkUtils::GetAdaptorList(adaptors);
    for (const AdaptorDetails& adaptor : adaptors)
        if (match(adaptor))
            return adaptor;
    return AdaptorDetails();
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
    // Every adaptor has one, computed from its netmask (loopback's is 127.255.255.255, a
    // single address's is the address itself), whatever the system was told.
    return FirstAdaptor([&](const AdaptorDetails& adaptor) { return string_compare(adaptor.address, address); })
        .broadcastAddress;
}

bool NetworkUtils::GetNetworkConfigDetails(ConfigManager& config, DatabaseAccess* database,
                                           std::list<NetworkConfigDetails>& details, const std::string& format,
                                           NetworkConnectionType type)
{
    if (type < eUDPOutput || type > eTCPServer)
        return !details.empty();
    std::string names = config.GetStringValue(Section::cDistribution, Key::cNetworkConnections);
    // A configuration of the older layout (single connections) is converted first.
    if (names.empty())
        names = TryConvertOldFormat(config, database);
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
        int port = 0;
        const std::string portText = config.GetStringValue(section, Key::cPort);
        if (!read_setting_int(portText, port) || port < 1 || port > 0xFFFF)
        {
            ConfigManager::ReportBadSetting(section, Key::cPort, portText,
                                            "is not a whole number from 1 to 65535: the connection is not opened");
            continue;
        }
        NetworkConfigDetails record;
        record.adaptorAddress = config.GetStringValue(section, Key::cAdaptorAddress);
        if (type == eUDPOutput || type == eUDPInput)
        {
            record.udpAddress = config.GetStringValue(section, Key::cUDPAddress);
            record.broadcast = config.GetBoolValue(section, Key::cUDPBroadcast);
        }
        record.port = static_cast<uint16_t>(port);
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

bool NetworkUtils::IsValidSerialNumber(const std::string& serial)
{
    if (serial.empty() || serial.size() > cMaxSerialNumberLength)
        return false;
    for (unsigned char c : serial)
        if (!std::isalnum(c) && c != '-' && c != '_' && c != '.')
            return false;
    return true;
}

bool NetworkUtils::IsValidIPv4Address(const std::string& address)
{
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

bool NetworkUtils::AddDevice(unsigned short pair, const DeviceDetails& details)
{
    if (!IsValidSerialNumber(details.serialNumber) || !IsValidIPv4Address(details.ipAddress))
    {
        EventLogger::ErrorRateLimit(cDeviceRefusedErrorId,
                                    "Device register: device 0x%04X refused, serial number or IP address not valid",
                                    static_cast<unsigned>(pair));
        return false;
    }
    auto entry = m_deviceRegister.find(pair);
    if (entry == m_deviceRegister.end() && m_deviceRegister.size() >= cMaxRegisteredDevices)
    {
        EventLogger::ErrorRateLimit(cRegisterFullErrorId, "Device register full (%d devices): device 0x%04X dropped",
                                    static_cast<int>(cMaxRegisteredDevices), static_cast<unsigned>(pair));
        return false;
    }
    m_deviceRegister[pair] = details;
    return true;
}

bool NetworkUtils::AddDisplayDevice(eSenderId sender, eSenderInstance instance, DeviceDetails& details)
{
    std::lock_guard<std::mutex> lock(m_mapLock);
    return AddDevice(static_cast<unsigned short>(((sender & 0xFF) << 8) | (instance & 0xFF)), details);
}

bool NetworkUtils::GetDeviceFromSerialNumber(const std::string& serialNumber, eSenderId& sender,
                                             eSenderInstance& instance)
{
    const std::string wanted = string_tolower(serialNumber);
    std::lock_guard<std::mutex> lock(m_mapLock);
    for (const auto& entry : m_deviceRegister)
    {
        if (string_tolower(entry.second.serialNumber) != wanted)
            continue;
        sender = static_cast<eSenderId>(entry.first >> 8);
        instance = static_cast<eSenderInstance>(entry.first & 0xFF);
        return true;
    }
    return false;
}

bool NetworkUtils::GetBoardIPAddress(ConfigManager& config, std::string& address, eSenderId sender,
                                     eSenderInstance instance)
{
    address = std::string(cStemIPAddress) + ".";
    switch (static_cast<int>(sender))
    {
    case eSenderSpeedBoard:
    case eSenderSpeedDepthBoard:
    case eSenderWindBoard:
    case eSenderAnalogueBoard:
    case eSenderMainInterfaceBoard:
    case eSenderNMEAInterface:
        address += std::to_string(static_cast<int>(sender)) + "." +
                   std::to_string(instance == 0 ? 10 : static_cast<int>(instance));
        return true;
    case eSenderKVR3:
        address += std::to_string(static_cast<int>(sender)) + "." + std::to_string(static_cast<int>(instance));
        return true;
    case eSenderOZP2ANA:
    case eSenderOZP2_8461:
    case eSenderOZP2MFD:
    case eSenderKVR2Board:
    case eSenderVXR:
    case eSenderOZDisplay:
        break;
    default:
        return false;
    }
    DeviceDetails details;
    if (!FindDevice(config, static_cast<unsigned short>((sender << 8) | instance), details))
        return false;
    address = details.ipAddress;
    return true;
}

bool NetworkUtils::FindDevice(ConfigManager& config, unsigned short pair, DeviceDetails& details)
{
    std::lock_guard<std::mutex> lock(m_mapLock);
    auto entry = m_deviceRegister.find(pair);
    if (entry == m_deviceRegister.end())
    {
        DeviceDetails loaded;
        if (!LoadDisplayFromDatabase(config, pair, loaded) || !AddDevice(pair, loaded))
            return false;
        entry = m_deviceRegister.find(pair);
    }
    details = entry->second;
    return true;
}

bool NetworkUtils::GetDeviceSerialNumber(ConfigManager& config, std::string& serialNumber, eSenderId sender,
                                         eSenderInstance instance)
{
    DeviceDetails details;
    if (!FindDevice(config, static_cast<unsigned short>((sender << 8) | instance), details))
        return false;
    serialNumber = details.serialNumber;
    return true;
}

bool NetworkUtils::LoadDisplayFromDatabase(ConfigManager& config, unsigned short senderPair, DeviceDetails& details)
{
    for (const auto& display : config.GetSection(Section::cDisplay))
    {
        // A row the front end or an old version left malformed is passed over: the next
        // one may be the device asked for.
        const std::vector<std::string> fields = string_split(display.second, ',');
        if (fields.size() < 2 || !IsValidSerialNumber(display.first) || !IsValidIPv4Address(fields[0]))
            continue;
        const std::vector<std::string> address = string_split(fields[0], '.');
        if (address.size() != 4)
            continue;
        const eSenderId sender = Sender::GetSenderIdFromString(display.first);
        // A dotted IPv4 address's last part is a number of 0 to 255.
        const int instance = std::stoi(address[3]);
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
    UpdateDatabase(database);
}

NetworkUtils::~NetworkUtils()
{
    StopNetworking();
}

void NetworkUtils::UpdateDatabase(DatabaseAccess* database)
{
    if (database == nullptr)
        return;
    std::string types;
    for (const char* name : cNetworkConnectionTypeStr)
        types += (types.empty() ? "" : ",") + std::string(name);
    database->QueueDatabaseUpdate(Section::cDistribution, Key::cConnectionType, types);
}

std::string NetworkUtils::TryConvertOldFormat(ConfigManager& config, DatabaseAccess* database)
{
    // The old keys of [Distribution] behind each new connection.
    struct OldConnection
    {
        const char* name;
        NetworkConnectionType type;
        const std::string& enable;
        const std::string& udpAddress;
        const std::string& broadcast;
        const std::string& port;
        const std::string& format;
        const std::string& adaptor;
        bool outputFrequency;
    };
    const OldConnection oldConnections[] = {
        {"1", eUDPInput, Key::cReceiveUDPEnable, Key::cReceiveUDPSender, Key::cRxBroadcastEnable, Key::cReceiveUDPPort,
         Key::cReceiveFormat, Key::cReceiveUDPIface, false},
        {"2", eUDPOutput, Key::cSendNMEAUDP, Key::cSendUDPAddr, Key::cSendBcastEnable, Key::cSendUDPPort,
         Key::cSendFormat, Key::cSendUDPIface, true},
    };
    const std::string& distribution = Section::cDistribution;
    std::string connections;
    for (const OldConnection& old : oldConnections)
    {
        if (!config.GetBoolValue(distribution, old.enable))
            continue;
        // The old switch is turned off in the table only; this run keeps it.
        if (database != nullptr)
            database->QueueDefaultUpdate(distribution, old.enable, "0");
        connections += (connections.empty() ? "" : ",") + std::string(old.name);
        const std::string section = Key::cNetworkConnection + ":" + old.name;
        WriteSetting(config, database, section, Key::cConnectionType, cNetworkConnectionTypeStr[old.type]);
        WriteSetting(config, database, section, Key::cUDPAddress, config.GetStringValue(distribution, old.udpAddress));
        WriteSetting(config, database, section, Key::cUDPBroadcast,
                     config.GetBoolValue(distribution, old.broadcast) ? "1" : "0");
        WriteSetting(config, database, section, Key::cPort,
                     std::to_string(config.GetIntValue(distribution, old.port)));
        WriteSetting(config, database, section, Key::cFormat, config.GetStringValue(distribution, old.format));
        WriteSetting(config, database, section, Key::cEnabled, "1");
        WriteSetting(config, database, section, Key::cAdaptorAddress, config.GetStringValue(distribution, old.adaptor));
        if (old.outputFrequency)
            WriteSetting(config, database, section, Key::cOutputFrequency,
                         std::to_string(config.GetIntValue(distribution, Key::cOutputFrequency)));
    }
    WriteSetting(config, database, distribution, Key::cNetworkConnections, connections);
    return connections;
}

bool NetworkUtils::StartNetworking(ConfigManager& config, DatabaseAccess* database)
{
    StopNetworking();
    bool started = false;
    std::list<NetworkConfigDetails> inputs;
    GetNetworkConfigDetails(config, database, inputs, "", eUDPInput);
    for (const NetworkConfigDetails& input : inputs)
    {
        auto reader = std::make_unique<UDPReader>(m_protocolHandler, config, input.format, input.port,
                                                  input.adaptorAddress, input.udpAddress, input.broadcast);
        if (reader->InitSocket())
            started = reader->StartThread();
        m_readers.push_back(std::move(reader));
    }
    return started;
}

void NetworkUtils::StopNetworking()
{
    // A reader's destructor stops its thread, if it has one, and closes its socket,
    // also that of a reader that opened on a retry.
    for (auto& reader : m_readers)
    {
        reader->StopThread();
        reader.reset();
    }
    m_readers.clear();
}

void NetworkUtils::RestartNetworking()
{
    for (auto& reader : m_readers)
        if (!reader->IsOpen())
            reader->InitSocket();
}

bool NetworkUtils::m_useDHCP = false;
std::string NetworkUtils::m_staticIpAddress;
std::string NetworkUtils::m_staticNetmask;

void NetworkUtils::ForgetInstalledSettings()
{
    m_useDHCP = false;
    m_staticIpAddress.clear();
    m_staticNetmask.clear();
}

void NetworkUtils::SetNetworkInterfaces(ConfigManager& config, DatabaseAccess* database)
{
    const bool useDHCP = config.GetBoolValue(Section::cSettings, Key::cUseDHCP);
    const std::string netmask = config.GetStringValue(Section::cSettings, Key::cNetMask);
    const std::string address = config.GetStringValue(Section::cSettings, Key::cIPAddress);
    const std::string gateway = config.GetStringValue(Section::cSettings, Key::cGateway);

    bool write = false;
    if (useDHCP)
        write = !m_useDHCP;
    else if (m_useDHCP)
        write = true;
    else
        write = !netmask.empty() && !address.empty() && (netmask != m_staticNetmask || address != m_staticIpAddress);
    if (!write)
        return;
    // Installing ends in a reboot. Settings that were refused or not installed are not
    // remembered, so that the next reload tries them again.
    const DatabaseAccess::WriteCheck check =
        database == nullptr ? DatabaseAccess::WriteCheck::Takes : database->TakesWritesNow();
    if (check != DatabaseAccess::WriteCheck::Takes)
    {
        const std::string why = check == DatabaseAccess::WriteCheck::Busy ? DatabaseAccess::cBusyReason
                                : check == DatabaseAccess::WriteCheck::NoSpace
                                    ? "the configuration database takes no writes (the disk is full)"
                                    : "the configuration database takes no writes";
        EventLogger::ErrorRateLimit(cInterfaceFileUnstoredLogId,
                                    "New interfaces file not installed: %s, and the reboot would lose the settings "
                                    "not yet stored",
                                    why.c_str());
        return;
    }
    if (!WriteInterfaceFile(!useDHCP, address, netmask, gateway))
        return;
    m_useDHCP = useDHCP;
    m_staticIpAddress = address;
    m_staticNetmask = netmask;
}

int NetworkUtils::ConvertMasktoBits(const std::string& netmask)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, netmask.c_str(), &parsed) != 1)
        return 24;
    const uint32_t mask = ntohl(parsed.s_addr);
    int bits = 0;
    bool inOnes = false;
    for (int bit = 0; bit < 32; ++bit)
    {
        const bool one = (mask >> bit) & 1U;
        if (one)
        {
            inOnes = true;
            ++bits;
        }
        else if (inOnes)
            return -1;
    }
    return bits;
}

std::string NetworkUtils::InterfaceFileFolder()
{
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/" + cInterfaceFileFolder;
}

bool NetworkUtils::WriteInterfaceFile(bool isStatic, const std::string& address, const std::string& netmask,
                                      const std::string& gateway)
{
    // The values become lines of a file the system runs at start: only plain addresses go in.
    if (isStatic && (!IsValidIPv4Address(address) || !IsValidIPv4Address(netmask) || ConvertMasktoBits(netmask) < 0 ||
                     (!gateway.empty() && !IsValidIPv4Address(gateway))))
    {
        errno = 0;
        EventLogger::ErrorRateLimit(cSettingsRefusedErrorId,
                                    "IP settings refused: address, netmask or gateway is not a valid IPv4 address "
                                    "or netmask. Did not write interfaces file.");
        return false;
    }
    const BaseboardAdaptor* board = FindBaseboard(SystemUtility::BaseboardName());
    if (board == nullptr || !board->interfaceFile)
    {
        errno = 0;
        EventLogger::ErrorRateLimit(cInterfaceFileErrorLogId,
                                    "Unexpected baseboard name. Did not write interfaces file.");
        return false;
    }
    const std::string folder = InterfaceFileFolder();
    const std::string path = folder + "/" + cInterfaceFileName;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/' || !MakePrivateFolder(folder) ||
        !WriteNewFile(path, InterfaceFileText(board->adaptor, isStatic, address, netmask, gateway)))
    {
        EventLogger::ErrorRateLimit(cInterfaceFileWriteLogId, "Failed to write new 'interfaces' file");
        return false;
    }
    if (isStatic)
        EventLogger::LogEventRateLimit(cInterfaceFileEventLogId, "Written new static interfaces file with address %s",
                                       address.c_str());
    else
        EventLogger::LogEventRateLimit(cDhcpInterfaceFileLogId, "Written new dhcp interfaces file");
    return SystemUtility::CopyInterfaceFile(path.c_str());
}

std::string NetworkUtils::GetInternalInterfaceName()
{
    const BaseboardAdaptor* board = FindBaseboard(SystemUtility::BaseboardName());
    return board != nullptr ? board->adaptor : cDefaultInternalAdaptor;
}

std::string NetworkUtils::GetSensorAdaptorAddress()
{
    return FirstAdaptor(
               [](const AdaptorDetails& adaptor) { return adaptor.address.find(cStemIPAddress) != std::string::npos; })
        .address;
}

void NetworkUtils::GetAdaptorList(std::list<AdaptorDetails>& adaptors)
{
    std::lock_guard<std::mutex> lock(m_lock);
    adaptors.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
    {
        EventLogger::SystemError(errno, "getifaddrs() call failure");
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
    return FirstAdaptor(
               [&](const AdaptorDetails& adaptor) { return adaptor.interfaceName.find(namePart) != std::string::npos; })
        .address;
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
