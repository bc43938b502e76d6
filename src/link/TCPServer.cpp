/*
 * Accepts text clients on one TCP port, delivers their complete lines to the board-link handler
 * and sends outgoing data to the connected clients. A single thread polls the listening socket and
 * the clients, and while it runs it alone closes client sockets. Send and the thread share the
 * client map under m_clientsMutex: a failed client is first marked dead, and the next
 * SweepDeadClients removes it. The constructor opens the sockets, StartThread begins the service,
 * and the destructor stops the thread before it closes the listening socket.
 */
#include "link/TCPServer.h"

#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "link/GoFreeServer.h"
#include "link/LanTextInput.h"
#include "link/OZProtocolHandler.h"
#include "system/NetworkUtils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <exception>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace
{
const char* const cThreadName = "OZP/TCPServ";
// Bounds one poll, so the loop gets round to its stop flag and the service broadcast about once a
// second even without traffic.
constexpr int cWaitMilliseconds = 1000;
// Clients come and go as they like: their lines are rate-limited.
constexpr int cAcceptLogId = 608;
constexpr int cRemovedLogId = 609;
constexpr int cRefusedLogId = 610;
constexpr int cSendFailedLogId = 613;
constexpr int cOverlongLineLogId = 614;
constexpr int cSendShortLogId = 615;

// Closes the socket and throws with errno and the failed call's name.
[[noreturn]] void Fail(int& socket, const char* call)
{
    // Saved first, because close may overwrite errno.
    const int error = errno;
    if (socket >= 0)
    {
        ::close(socket);
        socket = -1;
    }
    throw std::system_error(error, std::generic_category(), call);
}

// Failures of accept that concern one pending connection or a network that comes and
// goes, not the listening socket: try again at the next wait.
bool IsTransientAcceptError(int error)
{
    switch (error)
    {
    // Also the normal end of AcceptConnections: the non-blocking listening socket reports it once
    // no connection is pending.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ, since equal case labels would not compile.
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}
} // namespace

TCPServer::TCPServer(OZProtocolHandler* handler, const std::string& adaptorAddress, uint16_t port,
                     const std::string& format)
    : m_handler(handler), m_adaptorAddress(adaptorAddress), m_format(format), m_port(port)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // The address must be numeric, so no name lookup can delay the start. An empty address becomes
    // a null host, which together with AI_PASSIVE binds to every local interface.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const char* host = adaptorAddress.empty() ? nullptr : adaptorAddress.c_str();
    if (::getaddrinfo(host, service.c_str(), &hints, &list) != 0 || list == nullptr)
        throw std::system_error(EINVAL, std::generic_category(), "getaddrinfo()");
    // Frees the address list on every way out, including the exceptions raised by Fail.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> release(list, ::freeaddrinfo);

    m_listenSocket = ::socket(list->ai_family, list->ai_socktype | SOCK_CLOEXEC, list->ai_protocol);
    if (m_listenSocket < 0)
        Fail(m_listenSocket, "socket()");
    // Lets a restarted server bind the port while connections of the previous run are still in
    // TIME_WAIT.
    int on = 1;
    if (::setsockopt(m_listenSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        Fail(m_listenSocket, "setsockopt(SO_REUSEADDR)");
    // AcceptConnections calls accept until it fails; on a blocking socket its last call would hang
    // the server thread.
    if (::ioctl(m_listenSocket, FIONBIO, &on) != 0)
        Fail(m_listenSocket, "ioctl(FIONBIO)");
    if (::bind(m_listenSocket, list->ai_addr, list->ai_addrlen) != 0)
        Fail(m_listenSocket, "bind()");
    if (::listen(m_listenSocket, cBacklog) != 0)
        Fail(m_listenSocket, "listen()");
    // The destructor does not run when a constructor throws, so the listening socket is closed
    // here by hand.
    try
    {
        m_goFree = std::make_unique<GoFreeServer>(adaptorAddress, port);
    }
    catch (const std::exception&)
    {
        ::close(m_listenSocket);
        m_listenSocket = -1;
        throw;
    }
    EventLogger::LogEvent("TCPServer accepting connections on port %u", static_cast<unsigned>(port));
}

TCPServer::~TCPServer()
{
    // The flag is cleared before the shutdown, so the woken thread finds it cleared and leaves its
    // loop.
    m_running = false;
    // Wakes the thread's wait at once; the handle stays open until the thread is gone.
    if (m_listenSocket >= 0)
        ::shutdown(m_listenSocket, SHUT_RDWR);
    JoinThread();
    CloseAllClients();
    m_goFree.reset();
    if (m_listenSocket >= 0)
        ::close(m_listenSocket);
    m_listenSocket = -1;
}

bool TCPServer::StartThread()
{
    // A thread that ended on its own (a failed wait or accept) is joined before the next.
    if (!m_running.load())
        JoinThread();
    return StartThreadWith([this] { TCPServerThread(); }, "Failed to Start TCP Server Thread");
}

size_t TCPServer::ClientCount()
{
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    return m_clients.size();
}

// Returns true when at least one client took the whole block.
bool TCPServer::Send(const char* data, size_t length)
{
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    if (m_clients.empty() || data == nullptr)
        return false;
    bool delivered = false;
    for (auto& [socket, client] : m_clients)
    {
        if (!client.alive)
            continue;
        // MSG_DONTWAIT keeps a slow client from stalling the others while the mutex is held, and
        // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE.
        const ssize_t sent = ::send(socket, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(length))
        {
            delivered = true;
            continue;
        }
        // A full send buffer counts as a failure too. After a short send, say 600 of 1000 bytes,
        // the rest is not retried, and going on with the next block would leave a torn line in the
        // stream, so the client is dropped.
        if (sent < 0)
        {
            const int error = errno;
            EventLogger::LogEventRateLimit(cSendFailedLogId, "TCPServer: send() returned %s (%d)",
                                           std::generic_category().message(error).c_str(), error);
        }
        else
        {
            EventLogger::LogEventRateLimit(cSendShortLogId, "TCPServer: send() took %ld of %lu bytes, dropping %s",
                                           static_cast<long>(sent), static_cast<unsigned long>(length),
                                           client.address.c_str());
        }
        // The server thread wakes on the shut-down socket and retires the client.
        client.alive = false;
        ::shutdown(socket, SHUT_RDWR);
    }
    return delivered;
}

void TCPServer::TCPServerThread()
{
    EventLogger::Debug("#%s Thread Started", cThreadName);
    SetThreadName(cThreadName);
    auto input = std::make_unique<LanTextInput>(m_format);
    std::vector<unsigned char> buffer(cReceiveBufferSize);
    std::vector<pollfd> handles;
    handles.reserve(cMaxClients + 1);
    while (m_running.load())
    {
        // Sweeping before the handle list is built means the sockets in the list stay open for the
        // whole pass, so no handle number can change its owner meanwhile.
        SweepDeadClients();
        handles.clear();
        handles.push_back(pollfd{m_listenSocket, POLLIN, 0});
        {
            // The handles are copied so that the mutex is free during poll; otherwise Send could
            // wait up to a second for it.
            std::lock_guard<std::mutex> lock(m_clientsMutex);
            for (const auto& entry : m_clients)
                handles.push_back(pollfd{entry.first, POLLIN, 0});
        }
        const int ready = ::poll(handles.data(), handles.size(), cWaitMilliseconds);
        if (ready < 0)
        {
            // A signal interrupted the wait; the round is simply started again.
            if (errno == EINTR)
                continue;
            EventLogger::SystemError(errno, "TCPServer select() error");
            m_running = false;
            break;
        }
        if (!m_running.load())
            break;
        // Runs after timeouts as well, with ready at 0, so it does not depend on client traffic.
        m_goFree->BroadcastServiceMessage(ready);
        if (ready == 0)
            continue;
        for (const pollfd& handle : handles)
        {
            // Hang-ups and errors are reported in revents without being asked for, so broken
            // connections also reach recv, which tells what happened.
            if (handle.revents == 0)
                continue;
            // Clients accepted here are not in this round's list; they are polled from the next
            // round on.
            if (handle.fd == m_listenSocket)
                AcceptConnections();
            else
                ReceiveFromClient(handle.fd, *input, buffer.data());
        }
    }
    CloseAllClients();
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}

void TCPServer::AcceptConnections()
{
    while (true)
    {
        sockaddr_in peer{};
        socklen_t peerLength = sizeof(peer);
        // On Linux the accepted socket does not inherit the non-blocking mode, which is why recv
        // and send pass MSG_DONTWAIT themselves.
        const int client = ::accept4(m_listenSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (client < 0)
        {
            if (IsTransientAcceptError(errno))
                return;
            EventLogger::SystemError(errno, "TCPServer accept() error");
            // Ends the thread's loop; a later StartThread joins the ended thread and can start the
            // service again.
            m_running = false;
            return;
        }
        char address[INET_ADDRSTRLEN] = {0};
        ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address));
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        // A surplus connection is accepted and closed at once. Left pending, it would make every
        // poll return immediately.
        if (m_clients.size() >= cMaxClients)
        {
            EventLogger::LogEventRateLimit(cRefusedLogId, "TCPServer: connection from %s refused, %u clients connected",
                                           address, static_cast<unsigned>(cMaxClients));
            ::close(client);
            continue;
        }
        EventLogger::LogEventRateLimit(cAcceptLogId, "TCPServer: accept connection from %s", address);
        // The handle is a unique key, because a client's entry is erased under the same lock under
        // which its socket is closed.
        m_clients[client] = Client{address, true, std::string(), false};
        NetworkUtils::AddTCPConnection(client, m_format,
                                       std::string(address) + ":" + std::to_string(ntohs(peer.sin_port)), m_port);
    }
}

// Joins the blocks of one client into complete lines. If "$A,1\r\n$B" arrives first, the call
// returns "$A,1\r\n" and keeps "$B"; when ",2\r\n" follows, it returns "$B,2\r\n". The result is
// empty while no line end has come.
std::string TCPServer::TakeWholeLines(int socket, const unsigned char* data, size_t length)
{
    // Expedition lines may be longer than NMEA 0183 ones; they still fit one bus item.
    const size_t maxLine = string_compare(m_format, "Expedition") ? static_cast<size_t>(DataItem::cMaxMessageLength)
                                                                   : cMaxLineLength;
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    const auto client = m_clients.find(socket);
    if (client == m_clients.end())
        return std::string();
    Client& c = client->second;
    // Ends up just past the last line end of the block, or at 0 when there is none. What lies
    // behind it is the start of an unfinished line.
    size_t end = length;
    while (end > 0 && data[end - 1] != '\n' && data[end - 1] != '\r')
        --end;
    std::string lines;
    if (end > 0)
    {
        size_t start = 0;
        if (c.overlong)
        {
            // Drop the rest of the over-long line, up to its line end.
            while (start < end && data[start] != '\n' && data[start] != '\r')
                ++start;
            while (start < end && (data[start] == '\n' || data[start] == '\r'))
                ++start;
        }
        else
            lines = std::move(c.partLine);
        lines.append(reinterpret_cast<const char*>(data) + start, end - start);
        // A moved-from string has no specified content, so it is emptied before the new remainder
        // is appended.
        c.partLine.clear();
        // A line end has been seen, so the remainder belongs to a new line and may be collected
        // again.
        c.overlong = false;
    }
    // Still set only when the block held no line end; all of it then belongs to the line being
    // dropped.
    if (!c.overlong)
    {
        c.partLine.append(reinterpret_cast<const char*>(data) + end, length - end);
        // Limits what a client that sends no line end can pile up. A remainder of exactly maxLine
        // characters is kept, one more discards it.
        if (c.partLine.size() > maxLine)
        {
            EventLogger::LogEventRateLimit(cOverlongLineLogId, "TCPServer: line longer than %u characters from %s dropped",
                                           static_cast<unsigned>(maxLine), c.address.c_str());
            c.partLine.clear();
            c.overlong = true;
        }
    }
    return lines;
}

void TCPServer::ReceiveFromClient(int socket, LanTextInput& input, unsigned char* buffer)
{
    // The buffer must hold cReceiveBufferSize bytes, as the thread's buffer does.
    const ssize_t received = ::recv(socket, buffer, cReceiveBufferSize, MSG_DONTWAIT);
    if (received > 0)
    {
        // Each block has its own time stamp and sequence number.
        input.NewHeader();
        // A failure costs this block only: the client stays connected and the server thread goes
        // on.
        try
        {
            // The client mutex is free again when this returns, so a delivery that leads back to
            // Send on this thread can take it.
            const std::string lines = TakeWholeLines(socket, buffer, static_cast<size_t>(received));
            if (!lines.empty())
                input.Deliver(reinterpret_cast<const unsigned char*>(lines.data()), lines.size(), m_handler);
        }
        catch (const std::exception& e)
        {
            EventLogger::ErrorRateLimit(cClientFailedLogId, "Exception caught in TCP Server thread %s", e.what());
        }
        return;
    }
    // The peer has closed its side; an unfinished line is discarded with the client.
    if (received == 0)
    {
        MarkDead(socket);
        return;
    }
    const int error = errno;
    if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)
        return;
    // Points to the receive buffer rather than to this client, so the whole server stops.
    if (error == EFAULT)
    {
        EventLogger::SystemError(error, "TCPServer recv() error - server will exit");
        m_running = false;
        return;
    }
    EventLogger::ErrorRateLimit(cReceiveFailedLogId, "TCPServer recv() error %s",
                                std::generic_category().message(error).c_str());
    // Other errors concern this connection alone, so only this client is given up.
    MarkDead(socket);
}

// Leaves the socket open, because the thread may still be walking a handle list that contains it.
void TCPServer::MarkDead(int socket)
{
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    auto client = m_clients.find(socket);
    if (client != m_clients.end())
        client->second.alive = false;
}

void TCPServer::SweepDeadClients()
{
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    for (auto client = m_clients.begin(); client != m_clients.end();)
    {
        if (client->second.alive)
        {
            ++client;
            continue;
        }
        // Deregistered before the close, since the system may hand out the same handle number
        // again right afterwards.
        NetworkUtils::RemoveTCPConnection(client->first, m_format, m_port);
        ::close(client->first);
        EventLogger::LogEventRateLimit(cRemovedLogId, "Removed Connection %s", client->second.address.c_str());
        client = m_clients.erase(client);
    }
}

void TCPServer::CloseAllClients()
{
    // The clients leave the registry with the thread, and Send finds nobody afterwards
    // instead of writing to handles that are closed (and may be reused).
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    for (const auto& client : m_clients)
    {
        NetworkUtils::RemoveTCPConnection(client.first, m_format, m_port);
        ::shutdown(client.first, SHUT_RDWR);
        ::close(client.first);
        EventLogger::LogEventRateLimit(cRemovedLogId, "Removed Connection %s", client.second.address.c_str());
    }
    // Cleared under the same lock as the closes, so the map cannot be seen holding closed handles.
    // A second call, as in the destructor after the thread's exit, finds nothing to do.
    m_clients.clear();
}
