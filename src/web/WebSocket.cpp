/*
 * Runs a small HTTP/1.0 server on one thread around a single poll over a wake event, the listening
 * socket and the open connections. The constructor opens the socket, StartThread runs
 * WebSocketThread, and Serve does one wait and then reads, sends, times out and accepts. A
 * connection goes from Receive, through GetResponse and the handler, to Answer and SendUnsent, and
 * then lingers until the client closes or its deadline passes. The connection list belongs to the
 * server thread; other threads reach it through the atomic flags and the wake event. On stopping,
 * complete requests are refused and EndConnections gives clients a short time to take their
 * answers.
 */
#include "web/WebSocket.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "web/WebRequestHandler.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
const char* const cThreadName = "OZP/WebSock";
// Upper bound of one wait, so that the running flag is looked at again about once a second even
// when nothing happens.
constexpr int cWaitMilliseconds = 1000;
// After a failed wait or accept the server looks again after this long.
constexpr int cRetryMilliseconds = 100;

// Clients cause these lines: they are rate-limited.
constexpr int cWaitFailedLogId = 1302;
constexpr int cAcceptFailedLogId = 1303;
constexpr int cRefusedLogId = 1304;
constexpr int cHeadTimeOutLogId = 1305;
constexpr int cBadRequestLogId = 1306;
constexpr int cSendFailedLogId = 1307;
constexpr int cExceptionLogId = 1308;
constexpr int cReplyTimeOutLogId = 1309;
constexpr int cHeadTooLargeLogId = 1310;
constexpr int cStoppingLogId = 1311;

// The fixed replies carry no length header: the end of the stream tells the client that the reply
// is complete.
const char* const cBadRequest = "HTTP/1.0 400 Bad Request\n\n<HTML><BODY>Bad Request</BODY></HTML>";
const char* const cHeadTooLarge =
    "HTTP/1.0 431 Request Header Fields Too Large\n\n<HTML><BODY>Request Header Fields Too Large</BODY></HTML>";
const char* const cUnavailable =
    "HTTP/1.0 503 Service Unavailable\n\n<HTML><BODY>Service Unavailable</BODY></HTML>";

// Gives 0 to 15, or -1 for any other character. 'f' and 'F' both give 15; callers test for a
// negative value.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The target of a request line "GET <target> HTTP/1.<digit>"; false for any other line.
bool RequestTarget(const std::string& line, std::string& target)
{
    static const std::string cMethod = "GET ";
    static const std::string cVersion = " HTTP/1.";
    if (line.compare(0, cMethod.size(), cMethod) != 0)
        return false;
    // The target ends at the first blank after the method. Two blanks in a row would mean an empty
    // target and are turned down.
    const size_t targetEnd = line.find(' ', cMethod.size());
    if (targetEnd == std::string::npos || targetEnd == cMethod.size())
        return false;
    // The exact length leaves no room for a second blank or trailing text. For "GET /a?x=1
    // HTTP/1.0" the target ends at 10, and 10 + 8 + 1 is the line's 19 characters. "GET /a b
    // HTTP/1.0" has 17 characters where 6 + 8 + 1 = 15 are required, so it fails.
    if (line.size() != targetEnd + cVersion.size() + 1 || line.compare(targetEnd, cVersion.size(), cVersion) != 0 ||
        line.back() < '0' || line.back() > '9')
        return false;
    target = line.substr(cMethod.size(), targetEnd - cMethod.size());
    return true;
}

// Client lines show at most this much of what the client sent.
std::string Shown(const std::string& text)
{
    constexpr size_t cShownBytes = 80;
    std::string shown = text.substr(0, cShownBytes);
    // Bytes outside printable ASCII become dots, so a client cannot break a log line in two: CR
    // and LF between "a" and "b" show as "a..b".
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = '.';
    return shown;
}
} // namespace

WebSocket::WebSocket(ConfigManager& config, WebRequestHandler* handler) : m_config(config), m_handler(handler)
{
    // When disabled, no socket is opened and m_initialised stays false, which makes StartThread
    // return false.
    if (!m_config.GetBoolValue(Section::cWebSocket, Key::cEnabled))
    {
        EventLogger::LogEvent("WebServer disabled - no HTTP interface");
        return;
    }
    m_port = m_config.GetStringValue(Section::cWebSocket, Key::cPort);
    if (m_port.empty())
        m_port = cDefaultPort;
    m_address = m_config.GetStringValue(Section::cWebSocket, Key::cWebSocketAddress);
    if (m_address.empty())
        m_address = cDefaultAddress;
    if (m_address != cDefaultAddress)
        EventLogger::LogEvent("WebServer open to the network on %s port %s", m_address.c_str(), m_port.c_str());
    m_initialised = InitWebSocket();
}

WebSocket::~WebSocket()
{
    // The thread polls and reads both descriptors, so it has to be joined before they are closed.
    // Closed earlier, their numbers could be given to other files while the thread still used
    // them.
    StopThread();
    if (m_listenSocket >= 0)
        ::close(m_listenSocket);
    if (m_wakeEvent >= 0)
        ::close(m_wakeEvent);
}

// Uses the first address that getaddrinfo returns. The members marking a working server are set at
// the very end, so a failure on the way leaves m_listenSocket at -1 and m_initialised false.
bool WebSocket::InitWebSocket()
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The host must be a numeric IPv4 or IPv6 address. A name such as "localhost" fails here
    // instead of starting a lookup.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* list = nullptr;
    const int resolved = ::getaddrinfo(m_address.c_str(), m_port.c_str(), &hints, &list);
    if (resolved != 0 || list == nullptr)
    {
        EventLogger::Error("WebServer:getaddrinfo error: %s\n", ::gai_strerror(resolved));
        return false;
    }
    // Frees the address list on every return below; bind still reads from it, so it has to live
    // that long.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> release(list, ::freeaddrinfo);

    const int listenSocket = ::socket(list->ai_family, list->ai_socktype | SOCK_CLOEXEC, list->ai_protocol);
    if (listenSocket < 0)
    {
        EventLogger::Error("WebServer:socket error: %s\n", std::strerror(errno));
        return false;
    }
    // Shared exit for the steps after socket(). errno is saved first because logging and close may
    // change it. With withText the line is a format whose %s takes the error text; otherwise the
    // error number goes along separately.
    auto fail = [listenSocket](const char* line, bool withText) {
        const int error = errno;
        if (withText)
            EventLogger::Error(line, std::strerror(error));
        else
            EventLogger::SystemError(error, line);
        ::close(listenSocket);
        return false;
    };
    int on = 1;
    // Lets a restarted server bind its port while connections of the previous run are still in
    // TIME_WAIT.
    if (::setsockopt(listenSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        return fail("WebServer: setsockopt() failed", false);
    // AcceptConnections calls accept until nothing is pending. On a blocking socket its last call
    // would hang the only server thread.
    if (::ioctl(listenSocket, FIONBIO, &on) != 0)
        return fail("WebServer: ioctl() failed", false);
    if (::bind(listenSocket, list->ai_addr, list->ai_addrlen) != 0)
        return fail("WebServer:bind: %s\n", true);
    if (::listen(listenSocket, cBacklog) != 0)
        return fail("WebServer:listen: %s\n", true);
    // Lets another thread end the poll early. Wake adds to its counter, which keeps it readable
    // until Serve reads it back to zero.
    m_wakeEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeEvent < 0)
        return fail("WebServer: eventfd() failed", false);

    // Taken over once no step can fail any more: the fail helper closes the local descriptor, and
    // the destructor would close it a second time if the member already held it.
    m_listenSocket = listenSocket;
    EventLogger::Debug("WebServer Accepting connections on Port %s", m_port.c_str());
    m_initialised = true;
    return true;
}

// Asks the kernel rather than reading the setting, so that port "0", where the system picks a free
// port, gives the real number.
uint16_t WebSocket::ListeningPort() const
{
    if (m_listenSocket < 0)
        return 0;
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(m_listenSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

bool WebSocket::StartThread()
{
    if (!m_initialised)
        return false;
    return StartThreadWith([this] { WebSocketThread(); }, "Failed to Start WebServer Thread");
}

void WebSocket::BeginStop()
{
    // Set before the wake, so that the woken thread sees it. The running flag stays set: the
    // thread goes on accepting connections and refusing their requests until StopThread.
    m_stopping = true;
    Wake();
}

void WebSocket::StopThread()
{
    // Stopping first: the thread that sees the running flag cleared refuses what is left.
    m_stopping = true;
    m_running = false;
    Wake();
    JoinThread();
}

void WebSocket::Wake()
{
    // There is no event when the server is disabled or failed to open, yet the destructor still
    // comes here through StopThread.
    if (m_wakeEvent < 0)
        return;
    // An eventfd takes writes of an eight-byte integer, hence the fixed type.
    const uint64_t one = 1;
    // A full counter wakes the wait as well.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeEvent, &one, sizeof(one));
}

void WebSocket::WebSocketThread()
{
    EventLogger::Debug("#%s Thread Started", cThreadName);
    SetThreadName(cThreadName);
    std::vector<pollfd> handles;
    // One list serves all waits, to save allocations. The two extra places are for the wake event
    // and the listening socket; with refused connections still waiting the list can grow to 2 + 64
    // entries.
    handles.reserve(cMaxConnections + 2);
    while (m_running.load())
        Serve(handles, true, std::numeric_limits<int64_t>::max());
    EndConnections(handles);
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}

// One pass runs in a fixed order: wait, read and send per connection, check deadlines, remove
// closed entries, accept. Entry i + 2 of handles belongs to connection i, so m_connections must
// neither shrink nor grow until the loop over it is done.
void WebSocket::Serve(std::vector<pollfd>& handles, bool accept, int64_t untilMs)
{
    int64_t now = TimeUtility::SteadyMilliseconds();
    // Wait no longer than the first head or reply due or connection to close.
    int64_t waitMs = std::min<int64_t>(cWaitMilliseconds, std::max<int64_t>(0, untilMs - now));
    // The nearest deadline shortens the wait: one due in 300 ms turns 1000 into 300. One already
    // past gives 0, so poll returns at once and the connection is dealt with in this pass.
    for (const Connection& connection : m_connections)
        waitMs = std::min(waitMs, std::max<int64_t>(0, connection.deadlineMs - now));
    // After a failed accept the queued connection keeps the listening socket readable. Waiting on
    // it during the pause would make each poll return at once and spin the thread.
    const bool acceptPaused = now < m_acceptPausedUntilMs;
    if (accept && acceptPaused)
        waitMs = std::min(waitMs, m_acceptPausedUntilMs - now);

    handles.clear();
    handles.push_back(pollfd{m_wakeEvent, POLLIN, 0});
    // poll skips an entry with descriptor -1 and leaves its revents at 0, so the indexes stay the
    // same and the accept step at the end does nothing.
    handles.push_back(pollfd{accept && !acceptPaused ? m_listenSocket : -1, POLLIN, 0});
    for (const Connection& connection : m_connections)
    {
        // A stream the client has ended stays readable: it is not waited on again.
        short events = connection.ended ? 0 : POLLIN;
        if (connection.Sending())
            events |= POLLOUT;
        handles.push_back(pollfd{connection.socket, events, 0});
    }

    const int ready = ::poll(handles.data(), handles.size(), static_cast<int>(waitMs));
    if (ready < 0)
    {
        if (errno == EINTR)
            return;
        // The server keeps serving: a wait that fails now may work in a moment.
        EventLogger::ErrorRateLimit(cWaitFailedLogId, "Select failure in webserver");
        std::this_thread::sleep_for(std::chrono::milliseconds(cRetryMilliseconds));
        return;
    }
    // Reading sets the counter back to zero. Left as it is, it would end each following wait
    // immediately.
    if (handles[0].revents != 0)
    {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t taken = ::read(m_wakeEvent, &count, sizeof(count));
    }

    // Each request is served in turn, and each looks whether the daemon is stopping before
    // it is: once it is, those after the one under way are refused at once.
    now = TimeUtility::SteadyMilliseconds();
    // The first two entries are not connections.
    const size_t polled = handles.size() - 2;
    for (size_t i = 0; i < polled; ++i)
    {
        Connection& connection = m_connections[i];
        const short events = handles[i + 2].revents;
        // poll reports POLLHUP and POLLERR even when they were not asked for, so a broken
        // connection is noticed here too. Once the stream has ended no further read is tried.
        if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 && !connection.ended && !Receive(connection, now))
        {
            // A client may end its stream after its request and still read the reply.
            if (connection.socket < 0 || !connection.Sending())
            {
                CloseConnection(connection);
                continue;
            }
            connection.ended = true;
        }
        // Sending() is tested first so that SendUnsent does not run on a finished reply: it would
        // set the closing deadline again and prolong the linger. A reply that ended in an earlier
        // pass is therefore left to the deadline check.
        if (connection.Sending() && (events & (POLLOUT | POLLHUP | POLLERR)) != 0 && !SendUnsent(connection, now))
        {
            CloseConnection(connection);
            continue;
        }
        // The one deadline has three meanings, told apart below: a reply still being sent is
        // reset, a head not complete is logged and closed, and an answered connection whose linger
        // time is over is closed silently.
        if (connection.deadlineMs > now)
            continue;
        if (connection.Sending())
        {
            EventLogger::LogEventRateLimit(cReplyTimeOutLogId, "WebServer: reply not taken within %d ms, connection reset",
                                           cSendTimeoutMs);
            ResetConnection(connection);
            continue;
        }
        if (!connection.answered)
            EventLogger::LogEventRateLimit(cHeadTimeOutLogId, "WebServer: request not complete within %d ms, closed",
                                           cHeadTimeoutMs);
        CloseConnection(connection);
    }
    // Closed entries go before new connections come, so that their places count as free for the
    // limit.
    RemoveClosed();
    if (accept && handles[1].revents != 0)
        AcceptConnections(now);
}

void WebSocket::EndConnections(std::vector<pollfd>& handles)
{
    // The connections that came are taken, and what each client sent so far is read: a
    // request begun is refused (Receive), one that sent nothing is closed without a word.
    int64_t now = TimeUtility::SteadyMilliseconds();
    AcceptConnections(now);
    for (Connection& connection : m_connections)
    {
        // Already has its reply or refusal; the loop further down lets it finish.
        if (connection.answered)
            continue;
        // m_stopping is set by now, so Receive itself refuses a complete head. What is left for
        // this line is a head that came in part.
        if (Receive(connection, now) && !connection.answered && !connection.received.empty())
            Refuse(connection, now);
        if (!connection.answered)
            CloseConnection(connection);
    }
    RemoveClosed();
    // The answers are given until their clients have taken them and closed, at most the time
    // an answered connection waits for that.
    const int64_t untilMs = now + cLingerMs;
    // Ends early when the last client has closed. Passing untilMs also keeps the last wait from
    // running past the limit.
    while (!m_connections.empty() && TimeUtility::SteadyMilliseconds() < untilMs)
        Serve(handles, false, untilMs);
    // Time is up: a reply cut short ends with a reset so that it is not mistaken for a whole one;
    // the others close normally.
    for (Connection& connection : m_connections)
    {
        if (connection.Sending())
            ResetConnection(connection);
        else
            CloseConnection(connection);
    }
    m_connections.clear();
}

void WebSocket::RemoveClosed()
{
    // A negative socket marks an entry as closed. A Connection does not close its descriptor when
    // destroyed, so CloseConnection must come before the entry is erased.
    m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                       [](const Connection& connection) { return connection.socket < 0; }),
                        m_connections.end());
}

void WebSocket::Refuse(Connection& connection, int64_t now)
{
    EventLogger::LogEventRateLimit(cStoppingLogId, "WebServer: request refused, the daemon is stopping");
    // Answer may close the connection if sending fails, so callers look at its socket afterwards.
    Answer(connection, cStoppingReply, now);
}

void WebSocket::AcceptConnections(int64_t now)
{
    for (;;)
    {
        // The accepted socket is itself blocking, which is why each recv and send here passes
        // MSG_DONTWAIT.
        const int socket = ::accept4(m_listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
        {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            // An interrupted call, or a client that left while queued, says nothing about the next
            // pending connection.
            if (error == EINTR || error == ECONNABORTED)
                continue;
            // Out of descriptors or memory: the pending connection stays queued; look
            // again shortly rather than at once.
            EventLogger::ErrorRateLimit(cAcceptFailedLogId, "WebServer: accept: %s\n", std::strerror(error));
            m_acceptPausedUntilMs = now + cRetryMilliseconds;
            return;
        }
        const size_t refused = static_cast<size_t>(
            std::count_if(m_connections.begin(), m_connections.end(), [](const Connection& c) { return c.refused; }));
        // Connections being refused do not use up places: with 40 entries, 8 of them refused, 32
        // count and the next one is over the limit.
        const bool overLimit = m_connections.size() - refused >= cMaxConnections;
        if (overLimit)
        {
            EventLogger::LogEventRateLimit(cRefusedLogId, "WebServer: connection refused, %u connections open",
                                           static_cast<unsigned>(cMaxConnections));
            // As many refused connections are already waiting as are allowed. This one gets a
            // single attempt at the answer and is closed at once, which keeps the list at 64
            // entries at most.
            if (refused >= cMaxConnections)
            {
                ::send(socket, cUnavailable, std::strlen(cUnavailable), MSG_DONTWAIT | MSG_NOSIGNAL);
                ::close(socket);
                continue;
            }
        }
        Connection connection;
        connection.socket = socket;
        connection.deadlineMs = now + cHeadTimeoutMs;
        if (overLimit)
        {
            // Closed once the client has read the answer (or after the linger time):
            // closing over its unread request would reset the connection, answer and all.
            connection.refused = true;
            Answer(connection, cUnavailable, now);
            // Answer has already closed a connection whose send failed; such an entry need not be
            // listed.
            if (connection.socket < 0)
                continue;
        }
        m_connections.push_back(std::move(connection));
    }
}

// Makes one read per call; poll reports the socket again if more is waiting. A complete head is
// answered within the same call. "Nothing there yet" and an interrupted read count as true, so
// that the connection is kept.
bool WebSocket::Receive(Connection& connection, int64_t now)
{
    char buffer[cMaxHeadBytes + 1];
    if (connection.answered)
    {
        // Whatever comes after the request is not read; the end of the stream closes.
        const ssize_t received = ::recv(connection.socket, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (received < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        return received > 0;
    }

    // Never more than one byte past the longest head, so that a longer one is seen.
    const size_t room = cMaxHeadBytes + 1 - connection.received.size();
    const ssize_t received = ::recv(connection.socket, buffer, room, MSG_DONTWAIT);
    if (received < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (received == 0)
    {
        // Closed before the head was complete: a client that sent nothing gets nothing.
        if (!connection.received.empty())
        {
            EventLogger::LogEventRateLimit(cBadRequestLogId, "WebServer: bad request '%s'",
                                           Shown(connection.received).c_str());
            ::send(connection.socket, cBadRequest, std::strlen(cBadRequest), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        return false;
    }
    connection.received.append(buffer, static_cast<size_t>(received));
    const size_t headEnd = HeadEnd(connection.received);
    // Looked at just before the request would be served, so that a stop that began during an
    // earlier request in this pass holds for this one.
    if (headEnd != std::string::npos && m_stopping.load())
    {
        Refuse(connection, now);
        return connection.socket >= 0;
    }
    if (headEnd != std::string::npos)
    {
        // The head is read straight from received, so this must come before Answer, which clears
        // it. Bytes after the head are left out by passing headEnd as the count.
        const int length = GetResponse(connection.received.data(), headEnd, m_reply);
        // GetResponse may return 0 with text already in the reply; cutting to the length drops it.
        // Answer then sends nothing and goes straight to ending the stream.
        m_reply.resize(static_cast<size_t>(std::max(length, 0)));
        Answer(connection, std::move(m_reply), now);
        // The string was moved from, and its content is unspecified until it is cleared for the
        // next request.
        m_reply.clear();
        // Answer may have closed the socket; false tells the caller to stop working on this
        // connection.
        return connection.socket >= 0;
    }
    else if (connection.received.size() > cMaxHeadBytes)
    {
        EventLogger::LogEventRateLimit(cHeadTooLargeLogId, "WebServer: request head longer than %u bytes",
                                       static_cast<unsigned>(cMaxHeadBytes));
        Answer(connection, cHeadTooLarge, now);
        return connection.socket >= 0;
    }
    return true;
}

void WebSocket::Answer(Connection& connection, std::string reply, int64_t now)
{
    // From here on Receive throws away what the client sends and watches for the end of the
    // stream.
    connection.answered = true;
    connection.received.clear();
    // Gives back the head's memory now, rather than holding up to 8 KB per connection while the
    // reply is sent and the client lingers.
    connection.received.shrink_to_fit();
    connection.unsent = std::move(reply);
    connection.sent = 0;
    // One time limit for the whole reply, however the client takes it.
    connection.deadlineMs = now + cSendTimeoutMs;
    if (!SendUnsent(connection, now))
        CloseConnection(connection);
}

bool WebSocket::SendUnsent(Connection& connection, int64_t now)
{
    while (connection.Sending())
    {
        // Starts after what was already taken: of 100000 bytes with 60000 sent, the next call
        // offers the last 40000. MSG_NOSIGNAL turns a write to a closed peer into an error; the
        // default SIGPIPE would end the process.
        const ssize_t result = ::send(connection.socket, connection.unsent.data() + connection.sent,
                                      connection.unsent.size() - connection.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR)
            continue;
        // The socket's buffer is full. The rest stays in unsent, and Serve goes on when poll
        // reports POLLOUT.
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (result <= 0)
        {
            EventLogger::ErrorRateLimit(cSendFailedLogId, "Error Sending to Web Client");
            return false;
        }
        connection.sent += static_cast<size_t>(result);
    }
    // With unsent empty and sent at 0, Sending() is false, which is how the other methods know the
    // reply is out.
    connection.unsent.clear();
    connection.unsent.shrink_to_fit();
    connection.sent = 0;
    // The client has its reply; one that has ended its stream already is done.
    if (connection.ended)
        return false;
    ::shutdown(connection.socket, SHUT_WR);
    // Replaces the limit for the reply by the time the client has to close its side.
    connection.deadlineMs = now + cLingerMs;
    return true;
}

void WebSocket::CloseConnection(Connection& connection)
{
    // May be called twice for one connection: after the first call the socket is -1. Without that
    // mark a second close could hit a descriptor number that has been given out again.
    if (connection.socket >= 0)
        ::close(connection.socket);
    connection.socket = -1;
}

// A linger time of zero makes close send a reset instead of the normal end of stream.
void WebSocket::ResetConnection(Connection& connection)
{
    if (connection.socket < 0)
        return;
    // Ending it with the usual end of stream would pass the part sent for the whole
    // reply (an HTTP/1.0 reply ends with its stream); the reply still queued is dropped.
    const linger abort{1, 0};
    ::setsockopt(connection.socket, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    CloseConnection(connection);
}

// Accepts LF and CR LF line ends, mixed as well. "GET / HTTP/1.0" followed by CR LF CR LF has its
// first LF at 15 and gives 18, the count of bytes in the head.
size_t WebSocket::HeadEnd(const std::string& received)
{
    // A head whose blank line ends exactly at byte 8192 is still found; one byte more is not, and
    // Receive then answers 431.
    const size_t searched = std::min(received.size(), cMaxHeadBytes);
    for (size_t i = 0; i < searched; ++i)
    {
        if (received[i] != '\n')
            continue;
        // The bounds keep the look ahead inside the bytes received. A blank line that came only in
        // part is found on a later call, which searches from the start again.
        if (i + 1 < searched && received[i + 1] == '\n')
            return i + 2;
        if (i + 2 < searched && received[i + 1] == '\r' && received[i + 2] == '\n')
            return i + 3;
    }
    return std::string::npos;
}

int WebSocket::GetResponse(const char* head, size_t count, std::string& reply)
{
    std::string line(head, count);
    // Keeps the first line. Without an LF, find gives npos, the minimum becomes the size, and
    // nothing is erased.
    line.erase(std::min(line.find('\n'), line.size()));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::string target;
    if (!RequestTarget(line, target))
    {
        EventLogger::LogEventRateLimit(cBadRequestLogId, "WebServer: bad request '%s'", Shown(line).c_str());
        reply = cBadRequest;
        return static_cast<int>(reply.size());
    }

    // The opening goes in before the handler runs, and the closing tags follow once it succeeds.
    reply = cReplyHead;
    if (m_handler == nullptr)
        return 0;
    try
    {
        // The dispatcher splits the query and then decodes each key and value.
        const std::string query = GetQueryString(target.data(), target.size());
        // A result below 1 means no reply at all: the caller cuts the text to length 0, and the
        // client sees the stream end without a byte.
        if (m_handler->HandleDataRequests(query, reply) < 1)
            return 0;
        reply += cReplyTail;
        return static_cast<int>(reply.size());
    }
    catch (const std::exception& e)
    {
        EventLogger::ErrorRateLimit(cExceptionLogId, "Exception caught processing HTML Request %s",
                                    EscapeForLog(e.what()).c_str());
    }
    // Replaces whatever the reply held when the exception came, so that no half-built page with a
    // 200 line goes out.
    reply = cBadRequest;
    return static_cast<int>(reply.size());
}

// "/a?x=1&y=2" gives "x=1&y=2", and "/a?b?c" gives "b?c". Without a '?', or with nothing after it,
// the result is empty.
std::string WebSocket::GetQueryString(const char* bytes, size_t count)
{
    const char* end = bytes + count;
    const char* start = std::find(bytes, end, '?');
    if (start == end)
        return std::string();
    ++start;
    const char* stop = std::find_if(start, end, [](char c) { return c == ' ' || c == '\r' || c == '\n'; });
    return std::string(start, stop);
}

std::string WebSocket::UrlDecode(const std::string& text, bool plusIsBlank)
{
    std::string decoded;
    // Decoding does not lengthen the text, so this one allocation is enough.
    decoded.reserve(text.size());
    const size_t length = text.size();
    size_t i = 0;
    while (i < length)
    {
        const char c = text[i];
        // Negative for an ordinary character, for a '%' at the very end and for one not followed
        // by a hexadecimal digit; all three are copied as they stand.
        const int high = (c == '%' && i + 1 < length) ? HexDigit(text[i + 1]) : -1;
        if (high < 0)
        {
            // Applies to a '+' written as such. One that came as "%2B" is made further down and
            // stays a '+' even with plusIsBlank.
            decoded += plusIsBlank && c == '+' ? ' ' : c;
            ++i;
            continue;
        }
        // Up to two digits; a second character that is no digit is taken with them.
        const int low = i + 2 < length ? HexDigit(text[i + 2]) : -1;
        // "%41" gives 4 * 16 + 1 = 65, the letter A; "%4" at the end of the text gives the byte 4.
        // Decoded bytes are not looked at again, so "%2541" becomes "%41".
        decoded += static_cast<char>(low < 0 ? high : high * 16 + low);
        // May step past the end after a lone last digit; the loop condition allows for that.
        i += 3;
    }
    return decoded;
}
