#pragma once

#include "core/SenderIds.h"
#include "system/AdaptorDetails.h"
#include "system/DeviceDetails.h"
#include "system/NetworkConfigDetails.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ConfigManager;
class DatabaseAccess;
class OZProtocolHandler;
class UDPReader;

// Network configuration of the processor: the adaptor queries, the operating system's
// interfaces file written from the IP settings, the device register, the publication of
// the local addresses and the LAN UDP inputs the application object starts and stops
// (the TCP servers and UDP outputs belong to the output sinks that send through them).
class NetworkUtils
{
public:
    NetworkUtils(OZProtocolHandler* protocolHandler, DatabaseAccess* database);
    ~NetworkUtils();

    NetworkUtils(const NetworkUtils&) = delete;
    NetworkUtils& operator=(const NetworkUtils&) = delete;

    // (Re)creates one reader per enabled "UDP Input" connection and starts the thread of
    // each that opened; a reader that could not open stays, to be retried. True when the
    // last reader that opened started its thread; false when none opened.
    bool StartNetworking(ConfigManager& config, DatabaseAccess* database);
    // Stops and destroys every UDP input.
    void StopNetworking();
    // Retries the UDP inputs whose socket is closed; one that opens starts its own thread.
    void RestartNetworking();
    // The UDP inputs now configured (tests and the status pages).
    size_t UDPInputCount() const { return m_readers.size(); }

    // Converts the older single-input, single-output settings of [Distribution] into
    // NetworkConnection:1 and NetworkConnection:2, switches the old ones off in the
    // database and returns the new connection list, which may be empty.
    static std::string TryConvertOldFormat(ConfigManager& config, DatabaseAccess* database);
    // Queues the offered connection kinds, [Distribution] "ConnectionType".
    static void UpdateDatabase(DatabaseAccess* database);
    // Applies the IP settings of the LAN adaptor "eth0" ([Settings] "UseDHCP",
    // "IPAddress", "Netmask", "Gateway") by installing a new interfaces file, which
    // reboots the computer: DHCP when it was not the setting last installed; static
    // when DHCP was, or when address and netmask are both set and one of them differs
    // from the one last installed. The settings are remembered only once a file was
    // installed, so a refused or failed one is tried again on the next reload. The
    // reboot ends the process without its stop: nothing is installed unless the
    // configuration database takes a write now (DatabaseAccess::TakesWritesNow, which
    // writes what is queued), so that no setting is lost with it. Maintenance thread only.
    static void SetNetworkInterfaces(ConfigManager& config, DatabaseAccess* database);
    // Forgets the settings last installed, as at a new start (tests).
    static void ForgetInstalledSettings();

    // Writes the interfaces file (the internal board network on the baseboard's adaptor,
    // and "eth0" with DHCP and a fixed alias address, or static) into a private folder
    // of the home folder and installs it (SystemUtility::CopyInterfaceFile, which then
    // reboots). A static address, netmask or non-empty gateway that is no dotted IPv4
    // address, or a netmask that is not contiguous, is refused with an error line before
    // anything is written; so is a baseboard that is not known. True when installed.
    static bool WriteInterfaceFile(bool isStatic, const std::string& address, const std::string& netmask,
                                   const std::string& gateway);
    // Where WriteInterfaceFile writes the file: "interfaces" in a folder of the home
    // folder that only this user can reach.
    static std::string InterfaceFileFolder();
    static constexpr const char* cInterfaceFileName = "interfaces";
    // Rate-limited: a web "IPAddress" reload writes the file.
    static constexpr int cInterfaceFileErrorLogId = 0xB360;
    static constexpr int cInterfaceFileEventLogId = 0xB361;
    static constexpr int cInterfaceFileWriteLogId = 0xB362;
    static constexpr int cDhcpInterfaceFileLogId = 0xB363;
    static constexpr int cInterfaceFileUnstoredLogId = 0xB364;

    // The prefix length of a dotted netmask; 24 for a text that is not an IPv4 address,
    // -1 for a mask that is not contiguous (255.0.255.0).
    static int ConvertMasktoBits(const std::string& netmask);

    // Queues [Distribution] "IPAddresses" (the local addresses but loopback, ';'-joined) and
    // [Settings] "DHCPAddress" (the address of the adaptor named by [WebSocket]
    // "DHCPAdaptor", when it has one) when the list changed since the last call, or always
    // with force. The maintenance thread alone calls it.
    static void UpdateNetworkInterfacesInDatabase(ConfigManager& config, DatabaseAccess* database, bool force);
    // Every local IPv4 adaptor address, loopback included, in the system's order; empty,
    // with an error line, when the adaptors cannot be listed.
    static void GetAdaptorList(std::list<AdaptorDetails>& adaptors);
    // The address of the first adaptor whose name contains namePart; empty when none.
    static std::string GetAdaptorAddress(const std::string& namePart);
    // The dotted form of every IPv4 address but loopback's, in the system's order.
    static std::list<std::string> GetInterfaceAddresses();

    // The address of the first adaptor on the internal board network (172.16.x.x);
    // empty when none.
    static std::string GetSensorAdaptorAddress();
    // The name of the adaptor towards the boards, from the baseboard's product name
    // (SystemUtility::BaseboardName): "enp1s0" unless the board is known to use another.
    static std::string GetInternalInterfaceName();

    // The IPv4 address (network byte order) of the running, multicast-capable,
    // non-loopback adaptor of the internal board network (172.16.x.x); 0 when none.
    static uint32_t GetInternalInterface();
    // The index of the adaptor that holds the IPv4 address (network byte order); 0 when none.
    static int GetInterfaceIndex(uint32_t address);

    // The dotted IPv4 address of the LAN adaptor (an interface whose name contains
    // "eth0"); empty when none.
    static std::string GetExternalIPAddress();

    // True when a local IPv4 adaptor has this dotted address now.
    static bool isAdaptorAddressValid(const std::string& address);
    // The broadcast address (dotted) of the local adaptor that has this address: its
    // address with every host bit of its netmask set; empty when no adaptor has it.
    static std::string GetAdaptorBroadcastAddress(const std::string& address);

    // The LAN connections: appends one record per enabled connection of that type whose
    // format equals format (case-blind; an empty format takes every format), in the order
    // of [Distribution] "NetworkConnections". True when the list is not empty afterwards.
    static bool GetNetworkConfigDetails(ConfigManager& config, DatabaseAccess* database,
                                        std::list<NetworkConfigDetails>& details, const std::string& format,
                                        NetworkConnectionType type);

    // The connection registry of the TCP text servers, shown on the status page: per
    // server (its name, a colon and its port) the connected clients by socket handle.
    struct TCPConnection
    {
        std::string remoteAddress; // dotted address, a colon and the remote port
        int64_t connectTime = 0;   // seconds since the epoch
    };
    static void AddTCPConnection(int socket, const std::string& serverName, const std::string& remoteAddress,
                                 unsigned short port);
    // Removes the client with that socket from that server's entry; a server without
    // clients leaves the registry.
    static void RemoveTCPConnection(int socket, const std::string& serverName, unsigned short port);
    static std::map<std::string, std::map<int, TCPConnection>> GetTCPConnections();

    // The device register: sender pair to address and serial number of the maker's
    // displays and amplifier boards. Safe to use from any thread.
    static constexpr size_t cMaxSerialNumberLength = 32;
    static constexpr size_t cMaxRegisteredDevices = 256;
    // The one rule for a serial number that names a device (and stands as a
    // configuration key): 1 to 32 letters, digits, '-', '_' or '.'.
    static bool IsValidSerialNumber(const std::string& serial);
    // A dotted IPv4 address (inet_pton's rule).
    static bool IsValidIPv4Address(const std::string& address);
    // Enters or replaces the device of the pair. A serial number against the rule, an
    // address that is no dotted IPv4 address, or a new device past the register's
    // limit is refused with a log line; false then.
    static bool AddDisplayDevice(eSenderId sender, eSenderInstance instance, DeviceDetails& details);
    // The sender and instance of the registered device with that serial number (compared
    // case-blind); false when none has it. The configuration is not consulted.
    static bool GetDeviceFromSerialNumber(const std::string& serialNumber, eSenderId& sender,
                                          eSenderInstance& instance);
    // The IP address of a board or display: fixed 172.16.sender.instance addresses for the
    // interface boards, the register's (or section "Display"'s) for displays and
    // amplifier boards. False, and address not to be used, for any other sender.
    static bool GetBoardIPAddress(ConfigManager& config, std::string& address, eSenderId sender,
                                  eSenderInstance instance);
    // The serial number of the device with that sender and instance; a device not yet in
    // the register is looked up in section "Display" and entered. False, and serialNumber
    // untouched, when neither knows it.
    static bool GetDeviceSerialNumber(ConfigManager& config, std::string& serialNumber, eSenderId sender,
                                      eSenderInstance instance);
    // Finds the section "Display" entry of a sender pair: the key is the serial number (it
    // names the model), the value starts with the IP address, whose last part is the instance.
    // A row that does not fit (bad serial number or address) is passed over.
    static bool LoadDisplayFromDatabase(ConfigManager& config, unsigned short senderPair, DeviceDetails& details);

private:
    // Enters a device with the lock held; false when refused.
    static bool AddDevice(unsigned short pair, const DeviceDetails& details);
    // The register's entry of the pair, loaded from section "Display" and entered when
    // the register does not have it yet.
    static bool FindDevice(ConfigManager& config, unsigned short pair, DeviceDetails& details);
    static std::string TCPServerKey(const std::string& serverName, unsigned short port);

    static std::map<std::string, std::map<int, TCPConnection>> m_tcpConnections;
    static std::mutex m_tcpConnectionLock;
    static std::map<unsigned short, DeviceDetails> m_deviceRegister;
    static std::mutex m_mapLock;

    OZProtocolHandler* m_protocolHandler;
    DatabaseAccess* m_database;
    // The UDP inputs; touched by the constructing thread, the maintenance thread and the
    // destructor, which never run at once.
    std::vector<std::unique_ptr<UDPReader>> m_readers;
    // Serialises the adaptor enumerations.
    static std::mutex m_lock;
    // The address list last queued; maintenance thread only.
    static std::string m_lastAdaptorList;
    // The IP settings of the interfaces file last installed; maintenance thread only.
    static bool m_useDHCP;
    static std::string m_staticIpAddress;
    static std::string m_staticNetmask;
};
