#pragma once

#include "core/SenderIds.h"
#include "system/AdaptorDetails.h"
#include "system/DeviceDetails.h"
#include "system/NetworkConfigDetails.h"

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>

class ConfigManager;
class DatabaseAccess;
class OZProtocolHandler;

// Network configuration of the processor: the adaptor queries, the device register, the
// publication of the local addresses and the LAN connections the application object
// starts and stops. The LAN connections and the interfaces file are not here yet.
class NetworkUtils
{
public:
    NetworkUtils(OZProtocolHandler* protocolHandler, DatabaseAccess* database);
    ~NetworkUtils();

    NetworkUtils(const NetworkUtils&) = delete;
    NetworkUtils& operator=(const NetworkUtils&) = delete;

    // (Re)creates the configured UDP inputs and TCP servers and starts them.
    void StartNetworking(ConfigManager& config, DatabaseAccess* database);
    // Stops and destroys every UDP input and TCP server.
    void StopNetworking();
    // Reopens the UDP inputs whose socket is closed.
    void RestartNetworking();
    // Applies the configured address settings of the LAN adaptor.
    static void SetNetworkInterfaces(ConfigManager& config);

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
    // The broadcast address (dotted) of the local adaptor that has this address; empty
    // when no adaptor has it or that adaptor has no broadcast address (loopback).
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
    static void AddDisplayDevice(eSenderId sender, eSenderInstance instance, DeviceDetails& details);
    // The serial number of the device with that sender and instance; a device not yet in
    // the register is looked up in section "Display" and entered. False, and serialNumber
    // untouched, when neither knows it.
    static bool GetDeviceSerialNumber(ConfigManager& config, std::string& serialNumber, eSenderId sender,
                                      eSenderInstance instance);
    // Finds the section "Display" entry of a sender pair: the key is the serial number (it
    // names the model), the value starts with the IP address, whose last part is the instance.
    static bool LoadDisplayFromDatabase(ConfigManager& config, unsigned short senderPair, DeviceDetails& details);

private:
    static std::string TCPServerKey(const std::string& serverName, unsigned short port);

    static std::map<std::string, std::map<int, TCPConnection>> m_tcpConnections;
    static std::mutex m_tcpConnectionLock;
    static std::map<unsigned short, DeviceDetails> m_deviceRegister;
    static std::mutex m_mapLock;

    OZProtocolHandler* m_protocolHandler;
    DatabaseAccess* m_database;
    // Serialises the adaptor enumerations.
    static std::mutex m_lock;
    // The address list last queued; maintenance thread only.
    static std::string m_lastAdaptorList;
};
