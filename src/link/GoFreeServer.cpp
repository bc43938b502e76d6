/*
 * Prepares a multicast socket and a fixed JSON text in the constructor, then sends that text
 * whenever the owner's wait loop calls and the interval allows it. Set-up failures throw, while a
 * failed send is only logged and the next announcement tries again.
 */
#include "link/GoFreeServer.h"

#include "core/EventLogger.h"
#include "core/TimeUtility.h"

#include <arpa/inet.h>
#include <cstdio>

GoFreeServer::GoFreeServer(const std::string& adaptorAddress, uint16_t port)
{
    m_socket.Require(m_socket.Open(), "socket()");
    m_socket.Require(m_socket.SetReuseAddress(), "setsockopt(SO_REUSEADDR)");
    // Keeps the announcements from being looped back to listeners on this host.
    m_socket.Require(m_socket.SetMulticastLoop(false), "setsockopt(IP_MULTICAST_LOOP)");
    m_socket.Require(m_socket.SetMulticastInterface(inet_addr(adaptorAddress.c_str())),
                     "setsockopt(IP_MULTICAST_IF)");
    CreateJsonMessage(adaptorAddress.c_str(), port);
    EventLogger::LogEvent("Started GoFree Service for %s:%d", adaptorAddress.c_str(), static_cast<int>(port));
}

void GoFreeServer::CreateJsonMessage(const char* address, uint16_t port)
{
    const int length = std::snprintf(m_message, sizeof(m_message),
                                     "{ \"Name\" : \"OZProcessor\",\"IP\":\"%s\",\"Model\":\"OZP1\", \"Services\" : "
                                     "[{\"Service\": \"nmea-0183\",\"Version\":4.0,\"Port\":%d}]}",
                                     address, static_cast<int>(port));
    // A text that did not fit is cut to the buffer, less its terminator.
    m_messageLength = length < 0 ? 0 : (length < cMessageSize ? length : cMessageSize - 1);
}

void GoFreeServer::BroadcastServiceMessage(int readyHandles)
{
    const auto now = static_cast<uint64_t>(TimeUtility::CurrentTimestampMilliseconds());
    // The last time starts at 0, so the first call announces at once. The subtraction is unsigned:
    // if the clock steps back, the difference becomes huge and the text is sent rather than held
    // up.
    if (readyHandles > 0 && now - m_lastSent < static_cast<uint64_t>(cMinimumInterval))
        return;
    // Set before sending, so a failed send also waits for the next turn.
    m_lastSent = now;
    Send(std::vector<unsigned char>(m_message, m_message + m_messageLength));
}

void GoFreeServer::Send(const std::vector<unsigned char>& data)
{
    if (!m_socket.IsOpen())
        return;
    if (!m_socket.SendTo(data.data(), data.size(), UdpSocket::MakeAddress(cGoFreeMulticastGroup, cGoFreePort)))
        EventLogger::ErrorRateLimit(cSendFailedLogId, "GoFree::Send() failed");
}
