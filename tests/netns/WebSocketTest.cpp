
#include "support/WebDispatcherParts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <string>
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
    explicit HttpClient(uint16_t port)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

private:
    int m_socket = -1;
    bool m_connected = false;
};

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
} // namespace
