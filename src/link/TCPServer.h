#pragma once

#include "core/IThread.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class GoFreeServer;
class LanTextInput;
class OZProtocolHandler;

// A TCP text server: offers NMEA 0183 or Expedition text on one port of one adaptor to
// up to 16 clients, with one thread "OZP/TCPServ". Send hands every block of output to
// all clients; whatever a client sends is wrapped block by block as a board-link data
// message and handed to the protocol handler, like UDP text input. Clients are kept in
// the connection registry of NetworkUtils while they are connected, and the server
// announces itself for GoFree discovery.
//
// Text from a client is handed on in whole lines: a line a client sends in several
// writes arrives once, whatever other clients write in between. A line longer than
// cMaxLineLength (NMEA 0183) is dropped.
//
// Lock order: the client mutex, then the registry's lock.
class TCPServer : public IThread
{
public:
    // The lines a client can cause.
    static constexpr int cClientFailedLogId = 0xB230;
    static constexpr int cReceiveFailedLogId = 0xB231;

    static constexpr size_t cMaxClients = 16;
    // The longest unfinished NMEA 0183 line kept for a client.
    static constexpr size_t cMaxLineLength = 92;
    static constexpr size_t cReceiveBufferSize = 1024;
    static constexpr int cBacklog = 24;

    // Sets up the listening socket on the adaptor address and the GoFree announcement; a
    // failed step throws std::system_error naming the call ("bind()").
    TCPServer(OZProtocolHandler* handler, const std::string& adaptorAddress, uint16_t port,
              const std::string& format);
    ~TCPServer() override;

    bool StartThread() override;
    // Sends the bytes to every live client without waiting; true when at least one took
    // them all. A client that fails, or takes only part, is dropped: a half sentence
    // would corrupt the next one on its stream.
    bool Send(const char* data, size_t length);
    void TCPServerThread();

    size_t ClientCount();

private:
    struct Client
    {
        std::string address;       // dotted remote address
        bool alive = true;
        std::string partLine;      // the unfinished last line of what the client sent
        bool overlong = false;     // the unfinished line was too long: dropped up to its end
    };

    // The whole lines of what a client sent, its earlier unfinished line first; keeps the
    // new unfinished line with the client (or drops it when longer than a line may be).
    std::string TakeWholeLines(int socket, const unsigned char* data, size_t length);

    void SweepDeadClients();
    void AcceptConnections();
    void ReceiveFromClient(int socket, LanTextInput& input, unsigned char* buffer);
    void MarkDead(int socket);
    void CloseAllClients();

    OZProtocolHandler* m_handler;
    std::unique_ptr<GoFreeServer> m_goFree;
    int m_listenSocket = -1;
    std::string m_adaptorAddress;
    std::string m_format;
    uint16_t m_port;
    std::map<int, Client> m_clients;
    std::mutex m_clientsMutex;
};
