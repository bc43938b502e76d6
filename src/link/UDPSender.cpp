/*
 * Sends text as single datagrams and retries a socket that did not open. The constructor makes the
 * first attempt; SendData makes further ones while m_open is false, then sends to m_address, which
 * OpenSocket filled in. One mutex covers the socket, the address and the retry state, so a send
 * never meets a half-opened socket.
 */
#include "link/UDPSender.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/EventLogger.h"
#include "core/TimeUtility.h"
#include "link/TrafficLogSink.h"
#include "system/NetworkUtils.h"

#include <arpa/inet.h>

std::atomic<int> UDPSender::m_sentMessages{0};

UDPSender::UDPSender(ConfigManager& config, uint16_t port, const std::string& udpAddress,
                     const std::string& adaptorAddress, bool broadcast)
    : m_logTransmitted(config.GetBoolValue(Section::cLogging, Key::cLogTransmitData)), m_port(port),
      m_udpAddress(udpAddress), m_adaptorAddress(adaptorAddress), m_broadcast(broadcast)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = OpenSocket();
}

UDPSender::~UDPSender()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_socket.Shutdown();
    m_socket.Close();
}

bool UDPSender::InitSocket()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return OpenSocket();
}

bool UDPSender::IsOpen()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_open;
}

sockaddr_in UDPSender::Destination()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_address;
}

void UDPSender::FailedToOpen()
{
    m_socket.Close();
    EventLogger::LogEvent("UDPSender() Failed to open socket on %s", m_adaptorAddress.c_str());
}

// Runs with m_lock held by the caller and must not take it again, as std::mutex is not recursive;
// the same goes for FailedToOpen.
bool UDPSender::OpenSocket()
{
    ++m_attempts;
    // Noted before the outcome is known, so a failed attempt also starts the retry wait.
    m_lastAttempt = TimeUtility::CurrentTimestampSeconds();
    m_socket.Close();
    if (m_port == 0 || m_adaptorAddress.empty())
    {
        FailedToOpen();
        return false;
    }
    if (!NetworkUtils::isAdaptorAddressValid(m_adaptorAddress))
    {
        EventLogger::LogEvent("*Error* UDPSender() adaptor address is not valid");
        return false;
    }
    if (!m_socket.Open())
    {
        // Logged before FailedToOpen, whose close could overwrite errno.
        EventLogger::SystemError(errno, "UDPSender Init() socket open error");
        FailedToOpen();
        return false;
    }
    // m_address serves twice: first as the local end, where port 0 lets the kernel choose the
    // source port, then, with address and port replaced below, as the destination.
    m_address = UdpSocket::MakeAddress(m_adaptorAddress.c_str(), 0);
    if (!m_socket.Bind(m_address))
    {
        EventLogger::SystemError(errno, "UDPSender() Unable to bind to address %s", m_adaptorAddress.c_str());
        FailedToOpen();
        return false;
    }
    if (m_broadcast)
    {
        const std::string broadcast = NetworkUtils::GetAdaptorBroadcastAddress(m_adaptorAddress);
        if (!broadcast.empty())
        {
            if (!m_socket.SetBroadcast(true))
            {
                EventLogger::SystemError(errno, "Error setting UDPSender() in broadcast mode");
                FailedToOpen();
                return false;
            }
            inet_pton(AF_INET, broadcast.c_str(), &m_address.sin_addr);
        }
    }
    else
    {
        // Text that is not a dotted address leaves the adaptor's own address in place.
        in_addr destination{};
        if (inet_pton(AF_INET, m_udpAddress.c_str(), &destination) == 1)
            m_address.sin_addr = destination;
    }
    m_address.sin_port = htons(m_port);
    EventLogger::LogEvent("UDPSender() Opened Sender on %s:%d", m_adaptorAddress.c_str(), static_cast<int>(m_port));
    m_attempts = 0;
    return true;
}

bool UDPSender::SendData(const char* data, size_t length)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_open)
    {
        // With the last attempt at second 100, a call at 110 does not retry and one at 111 does.
        // Construction was attempt one, so at most five retries follow; the first call after the
        // sixth failure logs the error, and moving the count to 7 keeps later calls quiet.
        if (TimeUtility::CurrentTimestampSeconds() - m_lastAttempt > cRetrySeconds && m_attempts < cMaxAttempts)
        {
            m_open = OpenSocket();
            EventLogger::LogEvent("Restarting UDP Sender");
        }
        else if (m_attempts == cMaxAttempts)
        {
            EventLogger::Error("UDPSender() Failed to open socket on %s:%d. Maximum connection attempts reached",
                               m_adaptorAddress.c_str(), static_cast<int>(m_port));
            m_attempts = cMaxAttempts + 1;
        }
        if (!m_open)
            return false;
    }
    if (!m_socket.IsOpen() || data == nullptr)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    // Does not wait, so a full send buffer does not keep other callers at the lock.
    const bool sent = m_socket.SendTo(bytes, length, m_address);
    if (!sent)
        EventLogger::ErrorRateLimit(cSendFailedLogId, "UDPSender::SendData() failed");
    // Count and log take in a datagram the socket refused as well.
    ++m_sentMessages;
    if (m_logTransmitted)
        TrafficLogSink::Log(bytes, static_cast<unsigned long>(length));
    return sent;
}
