#include "config/DatabaseAccessImplementation.h"
#include "integration/DaemonFixture.h"
#include "web/WebSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// How long a service manager waits for a stop before it kills the daemon (systemd's
// default, which the README's service unit leaves as it is).
constexpr std::chrono::seconds cServiceStopTimeout{90};

// One request to the daemon's port 8080 on a connection of its own, sent at once.
class WaitingRequest
{
public:
    explicit WaitingRequest(const std::string& query)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval limit{static_cast<time_t>(2 * cServiceStopTimeout.count()), 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(8080);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string request = "GET /?" + query + " HTTP/1.0\r\n\r\n";
        m_sent = ::connect(m_socket, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0 &&
                 ::send(m_socket, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }
    ~WaitingRequest() { ::close(m_socket); }
    WaitingRequest(const WaitingRequest&) = delete;
    WaitingRequest& operator=(const WaitingRequest&) = delete;

    bool Sent() const { return m_sent; }
    // The reply up to the server's end of the stream (" <reset>" or " <no end>" added when
    // the stream ended otherwise) and when it ended.
    std::pair<std::string, Clock::time_point> Reply()
    {
        std::string text;
        char buffer[4096];
        ssize_t received = 0;
        while ((received = ::recv(m_socket, buffer, sizeof(buffer), 0)) > 0)
            text.append(buffer, static_cast<size_t>(received));
        if (received < 0)
            text += errno == EAGAIN ? " <no end>" : " <reset>";
        return {text, Clock::now()};
    }

private:
    int m_socket = -1;
    bool m_sent = false;
};

class StopBehindHeldTableTest : public DaemonFixture
{
};
} // namespace

// Forty log settings wait behind one that waits on a table another program holds (an
// operator's sqlite3 left in a transaction), each of which would wait its 3 s in turn. The
// stop answers them all at once: the command under way with its row kept queued, each other
// refused with nothing of it done (or, beyond the connections the server takes, refused as
// ever). The stop ends well within a service manager's time-out, and its line on standard
// error names the row it could not write.
TEST_F(StopBehindHeldTableTest, EveryRequestWaitingIsAnsweredAtOnceAndTheStopEndsWellWithinItsTimeOut)
{
    SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                          "[WebSocket]\nEnabled=true\nPort=8080\n[Settings]\nRunSystemCommands=false\n");
    ASSERT_TRUE(StartCapturing());
    ASSERT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs)) << StandardError();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((m_home + "/OZProcessor.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);

    constexpr int cRequests = 40;
    std::vector<std::unique_ptr<WaitingRequest>> requests;
    std::vector<std::future<std::pair<std::string, Clock::time_point>>> replies;
    for (int i = 0; i < cRequests; ++i)
    {
        requests.push_back(std::make_unique<WaitingRequest>("setstoredlog=" + std::to_string(100 + i)));
        ASSERT_TRUE(requests.back()->Sent());
        replies.push_back(std::async(std::launch::async, [&request = *requests.back()] { return request.Reply(); }));
    }
    // The first command's answer has come after its wait: the next one waits now. Replies
    // that came before the stop: that answer, and the refusals beyond the connections the
    // server takes.
    const std::string commandAnswer = std::string(WebSocket::cReplyHead) + "Nautical miles set, NOT stored: ";
    std::vector<std::optional<std::pair<std::string, Clock::time_point>>> early(cRequests);
    const auto asked = Clock::now();
    bool commandAnswered = false;
    while (!commandAnswered && Clock::now() - asked < cServiceStopTimeout)
    {
        for (int i = 0; i < cRequests; ++i)
        {
            if (early[i] || replies[i].wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
                continue;
            early[i] = replies[i].get();
            commandAnswered = commandAnswered || early[i]->first.rfind(commandAnswer, 0) == 0;
        }
    }
    ASSERT_TRUE(commandAnswered);

    const auto stopped = Clock::now();
    Signal(SIGTERM);
    int status = -1;
    // Well within the time-out: what the stop writes itself waits on the held table, a few
    // seconds at each of its writes, but no request adds to that.
    ASSERT_TRUE(WaitForExit(static_cast<int>(std::chrono::milliseconds(cServiceStopTimeout / 2).count()), status));
    EXPECT_EQ(status, 0);
    const std::string overLimit = "HTTP/1.0 503 Service Unavailable\n\n<HTML><BODY>Service Unavailable</BODY></HTML>";
    int refused = 0;
    int kept = 0;
    for (int i = 0; i < cRequests; ++i)
    {
        if (early[i])
        {
            const std::string& reply = early[i]->first;
            EXPECT_TRUE(reply == overLimit || reply.rfind(commandAnswer, 0) == 0) << reply;
            continue;
        }
        const auto [reply, when] = replies[i].get();
        SCOPED_TRACE(reply);
        // No request waited as long as one command's wait once the stop came.
        EXPECT_LT(when - stopped, DatabaseAccessImplementation::cCommandWait);
        if (reply == WebSocket::cStoppingReply || reply == overLimit)
            ++refused;
        else
        {
            EXPECT_EQ(reply.rfind(commandAnswer, 0), 0u);
            EXPECT_NE(reply.find(", kept queued</BODY></HTML>"), std::string::npos);
            ++kept;
        }
    }
    // The command under way at the stop, and at least as many refused as the server had taken.
    EXPECT_EQ(kept, 1);
    EXPECT_GE(refused, 1);
    const std::string stopLine = StandardError();
    const size_t line = stopLine.find("OZProcessor: Configuration database closed with ");
    ASSERT_NE(line, std::string::npos) << stopLine;
    const size_t settings = stopLine.find("[Settings] ", line);
    ASSERT_NE(settings, std::string::npos) << stopLine;
    EXPECT_NE(stopLine.substr(settings, stopLine.find_first_of(";\n", settings) - settings).find("StoredLog"),
              std::string::npos)
        << stopLine;
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}
