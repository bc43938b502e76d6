
#include "config/ConfigManagerImplementation.h"
#include "config/DatabaseAccessImplementation.h"
#include "core/DataElement.h"
#include "model/FieldLookup.h"
#include "support/EventLogWatch.h"
#include "support/WebDispatcherParts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace
{
const std::string cVersionStart = "HTTP/1.0 200 OK\n\n<HTML><BODY><table><tr><td>V2_14_4 ";

// A client of the server under test; every wait ends after 10 s at the latest.
class HttpClient
{
public:
    // receiveBuffer: the socket's receive buffer when not 0 (set before connecting, so
    // that the window the server sees stays that small).
    explicit HttpClient(uint16_t port, int receiveBuffer = 0)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer != 0)
            ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        timeval limit{10, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_socket, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0;
    }
    ~HttpClient() { ::close(m_socket); }
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    bool Connected() const { return m_connected; }
    void Send(const std::string& text) { ASSERT_EQ(::send(m_socket, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }
    // Everything up to the server's end of the stream; "<timeout>" when it does not come.
    std::string ReadToEnd()
    {
        std::string text;
        char buffer[4096];
        for (;;)
        {
            const ssize_t received = ::recv(m_socket, buffer, sizeof(buffer), 0);
            if (received == 0)
                return text;
            if (received < 0)
                return errno == EAGAIN ? "<timeout>" : text;
            text.append(buffer, static_cast<size_t>(received));
        }
    }

    int Socket() const { return m_socket; }

private:
    int m_socket = -1;
    bool m_connected = false;
};

using Clock = std::chrono::steady_clock;

// Milliseconds from then to now.
long long MsSince(Clock::time_point then)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count();
}

// The loopback link of the test's own network namespace gets an Ethernet MTU: over the
// default 64 KiB one the kernel queues megabytes for a client that reads nothing, and no
// reply would ever wait for its client.
bool SetLoopbackMtu(int mtu)
{
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    request.ifr_mtu = mtu;
    const bool set = probe >= 0 && ::ioctl(probe, SIOCSIFMTU, &request) == 0;
    if (probe >= 0)
        ::close(probe);
    return set;
}

class WebSocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_web.server->IsInitialised());
        ASSERT_TRUE(m_web.server->IsRunning());
        m_port = m_web.server->ListeningPort();
        ASSERT_NE(m_port, 0);
    }

    WebDispatcherParts m_web{true};
    std::unique_ptr<WebSocket>& m_server = m_web.server;
    uint16_t m_port = 0;
};

TEST_F(WebSocketTest, AHeadInPiecesIsAnsweredOnceCompleteAndTheStreamEnds)
{
    HttpClient client(m_port);
    ASSERT_TRUE(client.Connected());
    client.Send("GET /?version=1 HT");
    client.Send("TP/1.0\r\nHost: x\r\n");
    client.Send("\r\n");
    const std::string reply = client.ReadToEnd();
    EXPECT_EQ(reply.rfind(cVersionStart, 0), 0u) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 32), "</td></tr></table></BODY></HTML>");
}

TEST_F(WebSocketTest, LongHeadsAndLateHeadsAreRefused)
{
    HttpClient tooLong(m_port);
    tooLong.Send("GET /?version=1 HTTP/1.0\r\nX: " + std::string(WebSocket::cMaxHeadBytes, 'a') + "\r\n\r\n");
    EXPECT_EQ(tooLong.ReadToEnd(),
              "HTTP/1.0 431 Request Header Fields Too Large\n\n<HTML><BODY>Request Header Fields Too "
              "Large</BODY></HTML>");

    HttpClient late(m_port);
    late.Send("GET /?version=1 HTTP/1.0\r\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(late.ReadToEnd(), "");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(WebSocket::cHeadTimeoutMs - 100));
    EXPECT_LT(waited, std::chrono::milliseconds(WebSocket::cHeadTimeoutMs + 2000));
}

TEST_F(WebSocketTest, BeyondThirtyTwoOpenConnectionsTheNextGets503)
{
    std::vector<std::unique_ptr<HttpClient>> idle;
    for (size_t i = 0; i < WebSocket::cMaxConnections; ++i)
    {
        idle.push_back(std::make_unique<HttpClient>(m_port));
        ASSERT_TRUE(idle.back()->Connected());
    }
    // The idle ones hold their places until their heads are due.
    HttpClient refused(m_port);
    EXPECT_EQ(refused.ReadToEnd(), "HTTP/1.0 503 Service Unavailable\n\n<HTML><BODY>Service Unavailable</BODY></HTML>");

    // A place freed is taken again.
    idle.front()->Send("GET /?version=1 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(idle.front()->ReadToEnd().rfind(cVersionStart, 0), 0u);
    idle.erase(idle.begin());
    HttpClient next(m_port);
    next.Send("GET /?version=1 HTTP/1.0\r\n\r\n");
    const std::string reply = next.ReadToEnd();
    EXPECT_EQ(reply.rfind(cVersionStart, 0), 0u) << reply;
}

TEST_F(WebSocketTest, AStopEndsTheThreadAtOnce)
{
    HttpClient open(m_port);
    const auto start = std::chrono::steady_clock::now();
    m_server->StopThread();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(m_server->IsRunning());
    m_server.reset();
    EXPECT_EQ(open.ReadToEnd(), "");
}

// Clients that ask for a long page and then read nothing, or read it slowly, hold up no
// other request: one that reads nothing is answered at once beside them, while they are
// still connected. Each of them has 2 s for its whole reply and is then reset, with
// part of the page, so that it never takes the part for the whole.
TEST_F(WebSocketTest, ClientsThatDoNotTakeTheirRepliesHoldUpNoOtherAndAreResetAfterTwoSeconds)
{
    ASSERT_TRUE(SetLoopbackMtu(1500)) << std::strerror(errno);
    // A value table of rows with long texts, far longer than the kernel holds for a client
    // with a small window (about 75 KB here), yet quick to make (the server makes each
    // reply in turn, and a reply's time runs from its first byte).
    const std::string text(200, 'x');
    std::string page;
    for (int id = 1; id < 0x4000 && page.size() < 200000; ++id)
    {
        if (!FieldLookup::IsKnownField(static_cast<eFieldId>(id)))
            continue;
        DataElement element;
        element.m_fieldId = static_cast<eFieldId>(id);
        element.m_text = text;
        m_web.store.StoreData(element);
        if (id % 32 == 0)
            m_web.handler->HandleDataRequests("fieldid=all", page);
    }
    ASSERT_GE(page.size(), 200000u);

    EventLogWatch log;
    constexpr size_t cNonReaders = 3;
    std::vector<std::unique_ptr<HttpClient>> slow;
    for (size_t i = 0; i <= cNonReaders; ++i)
    {
        slow.push_back(std::make_unique<HttpClient>(m_port, 4096));
        ASSERT_TRUE(slow.back()->Connected());
        slow.back()->Send("GET /?fieldid=all HTTP/1.0\r\n\r\n");
    }
    HttpClient& trickle = *slow.back();
    const auto asked = Clock::now();
    // Every slow client is being answered: the start of its page has come (left unread).
    for (const auto& client : slow)
    {
        char first = 0;
        ssize_t peeked = -1;
        while ((peeked = ::recv(client->Socket(), &first, 1, MSG_PEEK | MSG_DONTWAIT)) != 1 && MsSince(asked) < 10000)
        {
            pollfd wait{client->Socket(), POLLIN, 0};
            ::poll(&wait, 1, 100);
        }
        ASSERT_EQ(peeked, 1);
    }

    const auto sent = Clock::now();
    HttpClient normal(m_port);
    normal.Send("GET /?version=1 HTTP/1.0\r\n\r\n");
    const std::string reply = normal.ReadToEnd();
    const long long answeredMs = MsSince(sent);
    EXPECT_EQ(reply.rfind(cVersionStart, 0), 0u) << reply;
    EXPECT_LT(answeredMs, WebSocket::cSendTimeoutMs + 1000);
    // The slow clients are all still connected, none of them reset yet, when their time
    // (from their reply's first byte, after they asked) is not up yet: on a loaded machine
    // the pages can take that long to start.
    std::vector<short> events;
    for (const auto& client : slow)
    {
        pollfd state{client->Socket(), 0, 0};
        events.push_back(::poll(&state, 1, 0) == 0 ? 0 : state.revents);
    }
    if (MsSince(asked) < WebSocket::cSendTimeoutMs)
    {
        for (const short happened : events)
            EXPECT_EQ(happened, 0) << "answered after " << answeredMs << " ms";
    }

    // The one that reads takes 1 KB every 100 ms; all wait for their ends.
    std::vector<size_t> received(slow.size(), 0);
    std::vector<int> errors(slow.size(), 0);
    std::vector<long long> resetMs(slow.size(), -1);
    size_t open = slow.size();
    while (open > 0 && MsSince(asked) < WebSocket::cSendTimeoutMs + 4000)
    {
        // Ended ones are left out, so that the wait paces the slow reader.
        std::vector<pollfd> states;
        for (size_t i = 0; i < slow.size(); ++i)
            states.push_back(pollfd{resetMs[i] < 0 ? slow[i]->Socket() : -1, 0, 0});
        ::poll(states.data(), states.size(), 100);
        char buffer[2048];
        if (resetMs.back() < 0)
        {
            const ssize_t taken = ::recv(trickle.Socket(), buffer, 1024, MSG_DONTWAIT);
            if (taken > 0)
                received.back() += static_cast<size_t>(taken);
            else if (taken == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            {
                // It ended since the wait: how is told once.
                errors.back() = taken < 0 ? errno : 0;
                resetMs.back() = MsSince(asked);
                --open;
            }
        }
        for (size_t i = 0; i < slow.size(); ++i)
        {
            if (resetMs[i] >= 0 || (states[i].revents & (POLLERR | POLLHUP)) == 0)
                continue;
            resetMs[i] = MsSince(asked);
            --open;
            // What came before the end, then how the stream ended.
            ssize_t taken = 0;
            while ((taken = ::recv(slow[i]->Socket(), buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
                received[i] += static_cast<size_t>(taken);
            errors[i] = taken < 0 ? errno : 0;
        }
    }
    for (size_t i = 0; i < slow.size(); ++i)
    {
        SCOPED_TRACE(i == cNonReaders ? "the slow reader" : "a client that reads nothing");
        EXPECT_GE(resetMs[i], WebSocket::cSendTimeoutMs - 100);
        EXPECT_LT(received[i], page.size());
        EXPECT_EQ(errors[i], ECONNRESET) << std::strerror(errors[i]);
    }
    // The slow reader took some of its page before its time was up.
    EXPECT_GT(received.back(), 0u);
    EXPECT_TRUE(log.Contains("WebServer: reply not taken within 2000 ms, connection reset")) << log.NewText();

    // The server serves on.
    HttpClient after(m_port);
    after.Send("GET /?version=1 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(after.ReadToEnd().rfind(cVersionStart, 0), 0u);
}
// Requests waiting behind a command that waits on a table another program holds are all
// answered at once when the daemon stops, not each after the commands ahead of it: the
// command with its row kept queued, every other refused with nothing of it done, as is one
// that comes later. Stopped by its own stop alone (the command then waits its wait out), the
// server still refuses the requests waiting, none dropped.
TEST(WebSocketStopTest, RequestsWaitingBehindAHeldTableAreAnsweredAtTheStop)
{
    const std::string commandAnswer = std::string(WebSocket::cReplyHead) + "Ok, [MOB] Enabled NOT stored: ";
    // Well inside one command's wait, which each request waited for before.
    const auto atOnce = DatabaseAccessImplementation::cCommandWait / 3;
    const std::vector<std::string> queries = {"mob=stop", "version=1", "fieldid=0x1213&senderid=processor",
                                              "databaseupdated=backup"};
    for (const bool daemonStop : {true, false})
    {
        SCOPED_TRACE(daemonStop ? "the daemon's stop" : "the server's own stop");
        const std::string name = "websocket-stop.db";
        std::remove((std::string(std::getenv("HOME")) + "/" + name).c_str());
        ConfigManagerImplementation settings;
        settings.InsertValue("Connections", "UseDb", "true");
        settings.InsertValue("Database", "DatabasePath", name);
        DatabaseAccessImplementation database(settings);
        ASSERT_TRUE(database.ReadConfigurationData());
        WebDispatcherParts web(true, &database);
        const uint16_t port = web.server->ListeningPort();
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open((std::string(std::getenv("HOME")) + "/" + name).c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        database.QueueDatabaseUpdate("MOB", "Enabled", "true");

        EventLogWatch log;
        HttpClient command(port);
        command.Send("GET /?mob=start HTTP/1.0\r\n\r\n");
        const auto asked = Clock::now();
        while (!log.Contains("Database busy: write retry 1") && MsSince(asked) < 10000)
        {
            pollfd none{-1, 0, 0};
            ::poll(&none, 1, 10);
        }
        ASSERT_TRUE(log.Contains("Database busy: write retry 1")) << log.NewText();
        // As many as the server takes beside the command.
        std::vector<std::unique_ptr<HttpClient>> waiting;
        for (size_t i = 0; i + 1 < WebSocket::cMaxConnections; ++i)
        {
            waiting.push_back(std::make_unique<HttpClient>(port));
            ASSERT_TRUE(waiting.back()->Connected());
            waiting.back()->Send("GET /?" + queries[i % queries.size()] + " HTTP/1.0\r\n\r\n");
        }

        const auto stopped = Clock::now();
        std::future<void> serverStop;
        if (daemonStop)
        {
            database.BeginStop();
            web.server->BeginStop();
        }
        else
            serverStop = std::async(std::launch::async, [&web] { web.server->StopThread(); });
        const std::string answer = command.ReadToEnd();
        EXPECT_EQ(answer.rfind(commandAnswer, 0), 0u) << answer;
        EXPECT_NE(answer.find(", kept queued</BODY></HTML>"), std::string::npos) << answer;
        if (daemonStop)
        {
            EXPECT_EQ(answer, commandAnswer + DatabaseAccessImplementation::cStoppingFailure +
                                  ", kept queued</BODY></HTML>");
        }
        for (size_t i = 0; i < waiting.size(); ++i)
            EXPECT_EQ(waiting[i]->ReadToEnd(), WebSocket::cStoppingReply) << queries[i % queries.size()];
        if (daemonStop)
        {
            EXPECT_LT(Clock::now() - stopped, atOnce);
            HttpClient late(port);
            late.Send("GET /?version=1 HTTP/1.0\r\n\r\n");
            EXPECT_EQ(late.ReadToEnd(), WebSocket::cStoppingReply);
            web.server->StopThread();
            // One line for them all (rate-limited: the second round's is left out).
            EXPECT_EQ(log.Count("WebServer: request refused, the daemon is stopping"), 1) << log.NewText();
        }
        else
            serverStop.get();
        // Nothing of a refused request was done: no backup was made, the man overboard was
        // not cancelled again.
        EXPECT_FALSE(log.Contains("Backup of Database")) << log.NewText();
        EXPECT_FALSE(log.Contains("MOB Cancelled")) << log.NewText();
        EXPECT_EQ(database.QueuedUpdateCount(), 1u);
        sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    }
}

} // namespace
