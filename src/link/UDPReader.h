#pragma once

#include "core/IThread.h"
#include "link/UdpSocket.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <string>

class ConfigManager;
class OZProtocolHandler;

// A LAN UDP text input: receives NMEA 0183 sentences or Expedition packets sent to one
// port of one local adaptor and hands every datagram, wrapped as a board-link data
// message, to the protocol handler, with one thread "OZP/UDPRx  ". Datagrams sent from
// the adaptor's own address are dropped. With Logging/ReceivedData on, every delivered
// datagram also goes to the traffic log.
//
// The owner constructs it, calls InitSocket and, when that succeeded, StartThread; it
// calls InitSocket again now and then while the reader is not open. A reader that opens
// on such a later attempt starts its thread itself.
class UDPReader : public IThread
{
public:
    // The lines that repeat with the traffic.
    static constexpr int cWaitFailedLogId = 0xB238;
    static constexpr int cReceiveFailedLogId = 0xB239;
    static constexpr int cDeliveryFailedLogId = 0xB23A;

    static constexpr uint8_t cMaxAttempts = 6;
    static constexpr size_t cReceiveBufferSize = 1500;

    UDPReader(OZProtocolHandler* handler, ConfigManager& config, const std::string& format, uint16_t port,
              const std::string& adaptorAddress, const std::string& udpAddress, bool broadcast);
    ~UDPReader() override;

    // One open attempt, at most six between two successful ones; false once the limit is
    // reached. True at once, without a new attempt, while the reader is open.
    bool InitSocket();
    // Starts the reading thread of an open reader; true when it runs.
    bool StartThread() override;
    // Clears the running flag and shuts the socket down, which ends the thread's wait
    // (the thread sleeps until a datagram comes, with no time limit), then joins it.
    void StopThread() override;
    void ReaderThread();

    bool IsOpen() const { return m_open.load(); }
    // The address the socket is bound to (the adaptor's, or its broadcast address).
    sockaddr_in BoundAddress() const { return m_address; }

    // Datagrams handed to the protocol handler by every UDP input; the processor
    // statistics read and reset it.
    static std::atomic<int> m_receivedMsgs;

private:
    bool Attempt();
    void CloseSocket();

    OZProtocolHandler* m_handler;
    ConfigManager& m_config;
    // Guards the socket between the reading thread, which closes it on its way out, and
    // the destructor, which wakes the thread through it.
    std::mutex m_socketLock;
    UdpSocket m_socket;
    sockaddr_in m_address{};
    bool m_logReceived;
    std::string m_format;
    uint16_t m_port;
    std::string m_adaptorAddress;
    std::string m_udpAddress; // kept for the owner; reception does not use it
    bool m_broadcast;
    std::atomic<bool> m_open{false};
    uint8_t m_attempts = 0;
};
