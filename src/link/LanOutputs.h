#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>

class ConfigManager;
class DatabaseAccess;
class OZProtocolHandler;
class TCPServer;
class UDPSender;

// The LAN outputs of one text format: a UDP sender per configured UDP output and a
// running TCP server per configured TCP server. A server that cannot start is reported
// ("Error: Failed to start TCP Server on ...") and left out.
class LanOutputs
{
public:
    LanOutputs() = delete;

    static void Create(ConfigManager& config, DatabaseAccess* database, OZProtocolHandler* protocolHandler,
                       const std::string& format, std::list<std::unique_ptr<UDPSender>>& udpOutputs,
                       std::list<std::unique_ptr<TCPServer>>& tcpServers);

    // A sink's outputs replaced by the configured ones: the old outputs leave the sink's
    // lists under its mutex (both flags cleared) and are closed outside it, each old TCP
    // server stopped, its thread joined and its clients closed before the new servers bind
    // their ports; the new outputs and their flags go in under the mutex again.
    static void Replace(ConfigManager& config, DatabaseAccess* database, OZProtocolHandler* protocolHandler,
                        const std::string& format, std::mutex& mutex,
                        std::list<std::unique_ptr<UDPSender>>& udpOutputs,
                        std::list<std::unique_ptr<TCPServer>>& tcpServers, bool& udpEnabled, bool& tcpEnabled);
};
