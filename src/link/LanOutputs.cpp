/*
 * Builds the UDP senders and TCP servers for one text format from the network configuration, and
 * swaps a sink's running set for a new one. Create appends to the lists it is given; Replace
 * empties the sink's lists first, builds into local lists and installs the result, holding the
 * sink's mutex just for the two swaps.
 */
#include "link/LanOutputs.h"

#include "core/EventLogger.h"
#include "link/TCPServer.h"
#include "link/UDPSender.h"
#include "system/NetworkUtils.h"

#include <exception>
#include <stdexcept>

void LanOutputs::Create(ConfigManager& config, DatabaseAccess* database, OZProtocolHandler* protocolHandler,
                        const std::string& format, std::list<std::unique_ptr<UDPSender>>& udpOutputs,
                        std::list<std::unique_ptr<TCPServer>>& tcpServers)
{
    std::list<NetworkConfigDetails> connections;
    NetworkUtils::GetNetworkConfigDetails(config, database, connections, format, eUDPOutput);
    for (const NetworkConfigDetails& connection : connections)
        udpOutputs.push_back(std::make_unique<UDPSender>(config, connection.port, connection.udpAddress,
                                                         connection.adaptorAddress, connection.broadcast));

    connections.clear();
    NetworkUtils::GetNetworkConfigDetails(config, database, connections, format, eTCPServer);
    for (const NetworkConfigDetails& connection : connections)
    {
        // Caught per server, so one address or port that cannot be opened does not keep the
        // remaining servers from starting.
        try
        {
            auto server = std::make_unique<TCPServer>(protocolHandler, connection.adaptorAddress, connection.port, format);
            // Turned into an exception so that a failed thread start shares the log line below and
            // the server is destroyed instead of listed.
            if (!server->StartThread())
                throw std::runtime_error("thread not started");
            tcpServers.push_back(std::move(server));
        }
        catch (const std::exception& e)
        {
            EventLogger::LogEvent("Error: Failed to start TCP Server on %s %s", connection.adaptorAddress.c_str(),
                                  e.what());
        }
    }
}

void LanOutputs::Replace(ConfigManager& config, DatabaseAccess* database, OZProtocolHandler* protocolHandler,
                         const std::string& format, std::mutex& mutex,
                         std::list<std::unique_ptr<UDPSender>>& udpOutputs,
                         std::list<std::unique_ptr<TCPServer>>& tcpServers, bool& udpEnabled, bool& tcpEnabled)
{
    std::list<std::unique_ptr<UDPSender>> newUdpOutputs;
    std::list<std::unique_ptr<TCPServer>> newTcpServers;
    {
        std::lock_guard<std::mutex> lock(mutex);
        udpEnabled = false;
        tcpEnabled = false;
        newUdpOutputs.swap(udpOutputs);
        newTcpServers.swap(tcpServers);
    }
    // Done without the mutex, so the sink can carry on, with both outputs off, while threads are
    // joined.
    newUdpOutputs.clear();
    newTcpServers.clear();

    Create(config, database, protocolHandler, format, newUdpOutputs, newTcpServers);

    std::lock_guard<std::mutex> lock(mutex);
    udpOutputs.swap(newUdpOutputs);
    tcpServers.swap(newTcpServers);
    // The flags follow what was really created: if no server started, tcpEnabled stays false.
    udpEnabled = !udpOutputs.empty();
    tcpEnabled = !tcpServers.empty();
}
