#pragma once

#include <list>
#include <memory>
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
};
