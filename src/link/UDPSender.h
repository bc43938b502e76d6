#pragma once

#include "link/UdpSocket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <string>

class ConfigManager;

// A LAN UDP text output (NMEA 0183 or Expedition): sends each sentence or packet as one
// datagram from one local adaptor, to a configured address or to the adaptor's broadcast
// address. The first open attempt is made at construction; a sender that did not open
// retries from SendData, at most every 11 s and six attempts in all. With
// Logging/TransmitData on, every datagram sent also goes to the traffic log.
//
// Safe to call from several threads: the output sinks and the man-overboard path share
// one sender.
class UDPSender
{
public:
    static constexpr int cSendFailedLogId = 0xB249;

    static constexpr uint8_t cMaxAttempts = 6;
    static constexpr int64_t cRetrySeconds = 10; // a retry needs more than this since the last

    UDPSender(ConfigManager& config, uint16_t port, const std::string& udpAddress, const std::string& adaptorAddress,
              bool broadcast);
    ~UDPSender();

    UDPSender(const UDPSender&) = delete;
    UDPSender& operator=(const UDPSender&) = delete;

    // One open attempt; true when the sender is ready.
    bool InitSocket();
    // Sends one datagram; true when the socket took it.
    bool SendData(const char* data, size_t length);

    bool IsOpen();
    // Where the datagrams go.
    sockaddr_in Destination();

    // Datagrams handed to the socket by every UDP output, sent or not; the processor
    // statistics read and reset it.
    static std::atomic<int> m_sentMessages;

private:
    bool OpenSocket();
    void FailedToOpen();

    std::mutex m_lock; // guards everything below
    sockaddr_in m_address{};
    UdpSocket m_socket;
    bool m_logTransmitted;
    uint16_t m_port;
    std::string m_udpAddress;
    std::string m_adaptorAddress;
    bool m_broadcast;
    bool m_open = false;
    int64_t m_lastAttempt = 0; // seconds since the epoch
    uint8_t m_attempts = 0;
};
