/*
 * Turns UDP datagrams on one local port into text deliveries for the protocol handler. InitSocket
 * counts the attempts and calls Attempt, which opens and binds the socket; StartThread then
 * launches ReaderThread, which waits, receives, filters and delivers until m_running is cleared.
 * m_socketLock covers opening, shutdown and closing, while waiting and receiving go without it.
 * The thread closes the socket on its way out and then clears m_open, after which InitSocket may
 * open it again.
 */
#include "link/UDPReader.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/EventLogger.h"
#include "link/LanTextInput.h"
#include "link/OZProtocolHandler.h"
#include "link/TrafficLogSink.h"
#include "system/NetworkUtils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <exception>
#include <memory>
#include <vector>

namespace
{
const char* const cThreadName = "OZP/UDPRx  ";
// The thread waits for a datagram without a time limit: a stop shuts the socket down.
constexpr int cWaitWithoutLimit = -1;
} // namespace

std::atomic<int> UDPReader::m_receivedMsgs{0};

UDPReader::UDPReader(OZProtocolHandler* handler, ConfigManager& config, const std::string& format, uint16_t port,
                     const std::string& adaptorAddress, const std::string& udpAddress, bool broadcast)
    : m_handler(handler), m_config(config),
      m_logReceived(config.GetBoolValue(Section::cLogging, Key::cLogReceivedData)), m_format(format), m_port(port),
      m_adaptorAddress(adaptorAddress), m_udpAddress(udpAddress), m_broadcast(broadcast)
{
}

UDPReader::~UDPReader()
{
    // The thread must be gone before the members it uses are; the close after it serves a reader
    // that opened but never ran.
    StopThread();
    CloseSocket();
}

void UDPReader::StopThread()
{
    // Cleared before the shutdown, so that the woken thread finds the flag down and leaves its
    // loop.
    m_running = false;
    {
        // Wakes the thread's wait.
        std::lock_guard<std::mutex> lock(m_socketLock);
        m_socket.Shutdown();
    }
    // Joined outside the lock, because the leaving thread takes the same lock in CloseSocket.
    JoinThread();
}

bool UDPReader::InitSocket()
{
    if (m_open.load())
        return true;
    if (m_attempts > cMaxAttempts)
        return false;
    // After six failed attempts the seventh call logs the error once and moves the count to 7, so
    // later calls fail silently above.
    if (m_attempts == cMaxAttempts)
    {
        EventLogger::Error("UDPReader() Failed to open socket on %s:%d. Maximum connection attempts reached",
                           m_adaptorAddress.c_str(), static_cast<int>(m_port));
        m_attempts = cMaxAttempts + 1;
        return false;
    }
    ++m_attempts;
    if (!Attempt())
        return false;
    // A reader that failed at first and opens now never had its thread started by the
    // owner; a reader opening for the first time gets it here a moment early.
    return StartThread();
}

bool UDPReader::Attempt()
{
    EventLogger::LogEvent("(Re)starting UDP Reader");
    // Only a reader without a thread comes here; a thread that was stopped is joined.
    JoinThread();
    // Taken only after the join: the old thread needs this lock to close its socket.
    std::lock_guard<std::mutex> lock(m_socketLock);
    if (!m_socket.Open())
    {
        EventLogger::SystemError(errno, "Error opening UDP Reader socket");
        return false;
    }
    if (!NetworkUtils::isAdaptorAddressValid(m_adaptorAddress))
    {
        EventLogger::LogEvent("*Error* UDPReader() adaptor address is not valid");
        m_socket.Close();
        return false;
    }
    bool ok = true;
    if (!m_socket.SetReuseAddress())
    {
        EventLogger::SystemError(errno, "Error setting UDP Reader socket options");
        ok = false;
    }
    m_address = UdpSocket::MakeAddress(m_adaptorAddress.c_str(), m_port);
    if (ok && m_broadcast)
    {
        // A configured broadcast address wins over the one derived from the adaptor; with neither,
        // the adaptor's own address is bound. Only sin_addr is replaced, so the port set above
        // remains.
        std::string broadcast = m_config.GetStringValue(Section::cExpedition, Key::cBroadcastAddr);
        if (broadcast.empty())
            broadcast = NetworkUtils::GetAdaptorBroadcastAddress(m_adaptorAddress);
        if (!broadcast.empty())
        {
            if (!m_socket.SetBroadcast(true))
            {
                EventLogger::SystemError(errno, "Error setting UDP Reader in broadcast mode");
                ok = false;
            }
            else if (inet_pton(AF_INET, broadcast.c_str(), &m_address.sin_addr) != 1)
            {
                EventLogger::LogEvent("*Error* UDPReader() broadcast address %s is not valid", broadcast.c_str());
                ok = false;
            }
        }
    }
    if (ok)
    {
        if (m_socket.Bind(m_address))
        {
            EventLogger::LogEvent("UDPReader() Opened Reader on %s:%d", m_adaptorAddress.c_str(),
                                  static_cast<int>(m_port));
            // A success gives the next outage six attempts again. Both flags go up before
            // StartThread, which refuses to run without them.
            m_attempts = 0;
            m_open = true;
            m_running = true;
            return true;
        }
        EventLogger::SystemError(errno, "UDPReader() bind error");
    }
    m_socket.Close();
    EventLogger::LogEvent("UDPReader() Failed to open socket on %s", m_adaptorAddress.c_str());
    m_open = false;
    m_running = false;
    return false;
}

bool UDPReader::StartThread()
{
    // A second call, such as the owner's after InitSocket already started the thread, only reports
    // whether it runs.
    if (m_thread.joinable())
        return m_running.load();
    if (!m_open.load() || !m_running.load())
        return false;
    try
    {
        m_thread = std::thread([this] { ReaderThread(); });
    }
    catch (const std::exception&)
    {
        EventLogger::Error("Unable to start UDP Reader Thread");
        return false;
    }
    return true;
}

void UDPReader::ReaderThread()
{
    EventLogger::Debug("#%s Thread Started", cThreadName);
    SetThreadName(cThreadName);
    // One header for the thread's life: every message carries its time stamp and sequence.
    auto input = std::make_unique<LanTextInput>(m_format);
    std::vector<unsigned char> buffer(cReceiveBufferSize);
    // Network byte order, like the sender's address it is compared with; 0 turns the filter off.
    const in_addr_t ownAddress = m_adaptorAddress.empty() ? 0 : inet_addr(m_adaptorAddress.c_str());
    while (m_running.load())
    {
        const int ready = m_socket.WaitReadable(cWaitWithoutLimit);
        if (ready < 0)
        {
            if (errno != EINTR)
                EventLogger::ErrorRateLimit(cWaitFailedLogId, "UDP Reader Select failure");
            continue;
        }
        if (ready == 0 || !m_running.load())
            continue;
        sockaddr_in sender{};
        // A datagram longer than the buffer is cut: of 1600 bytes the first 1500 arrive and the
        // rest is lost.
        const long received = m_socket.ReceiveFrom(buffer.data(), buffer.size(), sender);
        if (received < 0)
        {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                EventLogger::ErrorRateLimit(cReceiveFailedLogId, "UDPReader thread():recvfrom returned socket error");
            continue;
        }
        if (received == 0)
            continue;
        // UDPSender binds to the adaptor address, so its broadcasts can come back here; dropping
        // them keeps own output from being read as input.
        if (ownAddress != 0 && sender.sin_addr.s_addr == ownAddress)
            continue;
        // An exception leaving a thread's function would end the whole process.
        try
        {
            input->Deliver(buffer.data(), static_cast<size_t>(received), m_handler);
        }
        catch (const std::exception& e)
        {
            EventLogger::ErrorRateLimit(cDeliveryFailedLogId, "Exception caught in UDP Reader thread %s", e.what());
        }
        // Reached after a failed delivery too, so such a datagram is counted and logged.
        ++m_receivedMsgs;
        if (m_logReceived)
            TrafficLogSink::Log(buffer.data(), static_cast<unsigned long>(received));
    }
    CloseSocket();
    m_open = false;
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}

void UDPReader::CloseSocket()
{
    std::lock_guard<std::mutex> lock(m_socketLock);
    m_socket.Shutdown();
    m_socket.Close();
}
