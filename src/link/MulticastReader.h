#pragma once

#include "core/IThread.h"
#include "link/ProtocolMessage.h"
#include "link/UdpSocket.h"

#include <array>
#include <atomic>

class ConfigManager;
class OZProtocolHandler;

// Receives the board-link multicast group on ports 2031, 2041 and 2030 with one thread,
// "OZP/Reader ", and hands every datagram to the protocol handler. With
// Logging/ReceivedData on, every datagram also goes to the traffic log.
class MulticastReader : public IThread
{
public:
    static constexpr unsigned short cPorts[3] = {2031, 2041, 2030}; // in reading order

    // Opens the three sockets; the reader runs only when all three opened.
    MulticastReader(OZProtocolHandler* handler, ConfigManager& config);
    ~MulticastReader() override;

    // Starts the thread; false when it could not be started or the sockets did not open.
    bool StartThread() override;

    // Opens, binds and joins one socket; every failing step is logged and the rest are
    // still tried. True when every step succeeded.
    bool InitSocket(const char* group, unsigned short port, UdpSocket& socket);

    void ReaderThread();
    // One received datagram (the receive call's result in length).
    void HandleDataRead(ProtocolMessage& message, unsigned char* data, long length);

    // Datagrams handed to the protocol handler; the statistics read and reset it.
    static std::atomic<int> m_receivedMsgs;

private:
    OZProtocolHandler* m_handler;
    std::array<UdpSocket, 3> m_sockets; // same order as cPorts
    bool m_logReceived;
};
