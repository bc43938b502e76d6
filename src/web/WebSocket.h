#pragma once

#include "core/IThread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct pollfd;
class ConfigManager;
class WebRequestHandler;

// The HTTP/1.0 server of the web front end (no WebSocket protocol despite the name):
// one thread "OZP/WebSock" accepts connections on [WebSocket] "Address" and "Port",
// reads each request's head, hands the query of a "GET <target> HTTP/1.x" request line
// to the dispatcher and writes one reply, then half-closes the connection.
//
// Bounded against any client: at most cMaxConnections open connections (one more gets
// 503 and is closed once the client has read it; at most as many again wait for that), cHeadTimeoutMs to deliver the head, a head of at most
// cMaxHeadBytes (else 431), cSendTimeoutMs from the first byte sent for the whole reply to
// be taken. Replies are sent without blocking, as each client takes them, so a client
// that reads slowly or not at all holds up no other; one whose reply is not taken in time
// is reset, so that it never mistakes the part it got for the whole reply. Replies are the
// dispatcher's text framed as "HTTP/1.0 200 OK", LF, LF, "<HTML><BODY>" ...
// "</BODY></HTML>", with no other header lines.
//
// At the daemon's stop (BeginStop) no further request is served: each one waiting, and
// each one that comes, is answered at once with cStoppingReply, nothing of it done; the
// request under way then is answered as its command ends (its waits for the database end
// at the stop as well).
class WebSocket : public IThread
{
public:
    static constexpr size_t cMaxConnections = 32;
    static constexpr size_t cMaxHeadBytes = 8192;
    static constexpr int cHeadTimeoutMs = 2000;
    static constexpr int cSendTimeoutMs = 2000;
    // How long an answered connection waits for the client to close before it is closed.
    static constexpr int cLingerMs = 1000;
    // Room for a burst of connections up to the limit, so that none waits for a SYN resend.
    static constexpr int cBacklog = 64;
    static constexpr const char* cDefaultPort = "8080";
    static constexpr const char* cDefaultAddress = "127.0.0.1";
    static constexpr const char* cReplyHead = "HTTP/1.0 200 OK\n\n<HTML><BODY>";
    static constexpr const char* cReplyTail = "</BODY></HTML>";
    // The answer to a request once the daemon is stopping.
    static constexpr const char* cStoppingReply =
        "HTTP/1.0 503 Service Unavailable\n\n<HTML><BODY>Refused: the daemon is stopping (nothing of the request "
        "was done)</BODY></HTML>";

    // Reads the settings and, when the server is enabled, opens the listening socket;
    // a failure is reported by IsInitialised, never by an exception.
    WebSocket(ConfigManager& config, WebRequestHandler* handler);
    ~WebSocket() override;

    // Opens the non-blocking listening socket; true when it listens.
    bool InitWebSocket();
    bool IsInitialised() const { return m_initialised; }
    // The port the server listens on (0 when it does not).
    uint16_t ListeningPort() const;

    // Starts the server thread when the socket listens; the running flag.
    bool StartThread() override;
    // The daemon is stopping: every request not served yet is refused (cStoppingReply), those
    // that come until StopThread as well. Returns at once; any thread may call it.
    void BeginStop();
    // Begins the stop, clears the running flag, wakes the server's wait and joins the
    // thread. The thread takes the connections waiting to be accepted, refuses each request
    // begun (a connection that sent nothing is closed without a word), and gives its clients
    // up to cLingerMs to take their answers before it ends.
    void StopThread() override;
    void WebSocketThread();

    // The reply to one complete request head (its request line and header lines up to
    // and including the blank line): its length in bytes, 0 when nothing is to be sent.
    int GetResponse(const char* head, size_t count, std::string& reply);
    // The query of a request target: after its first '?', up to a blank, CR or LF.
    static std::string GetQueryString(const char* bytes, size_t count);
    // Percent-decoding: '%' and up to two hexadecimal digits give one byte; a '%' not
    // followed by a hexadecimal digit stays as it is; '+' stays '+', or is a blank where
    // plusIsBlank (a form value, application/x-www-form-urlencoded: "%2B" is the '+').
    static std::string UrlDecode(const std::string& text, bool plusIsBlank = false);
    // Where the head in the bytes received ends (just after its blank line), or
    // std::string::npos when the blank line is not among the first cMaxHeadBytes bytes.
    static size_t HeadEnd(const std::string& received);

private:
    struct Connection
    {
        int socket = -1;
        std::string received;   // the head as far as it came
        std::string unsent;     // what is left of the reply (answered)
        size_t sent = 0;        // bytes of unsent already taken by the client
        // Head due (not answered), the whole reply due (sending) or closing time (sent).
        int64_t deadlineMs = 0;
        bool answered = false;
        bool refused = false;   // answered 503: over the limit, not counted in it
        bool ended = false;     // the client ended its stream while its reply was sent

        bool Sending() const { return sent < unsent.size(); }
    };

    // One wait of the server and what it found, waiting no longer than until untilMs;
    // accept: new connections are taken.
    void Serve(std::vector<pollfd>& handles, bool accept, int64_t untilMs);
    // The end of the thread: see StopThread.
    void EndConnections(std::vector<pollfd>& handles);
    void RemoveClosed();
    void AcceptConnections(int64_t now);
    // Answers cStoppingReply.
    void Refuse(Connection& connection, int64_t now);
    // Reads what the connection sent; false when it is to be closed now.
    bool Receive(Connection& connection, int64_t now);
    // Starts sending the reply; the whole of it is due cSendTimeoutMs from now.
    void Answer(Connection& connection, std::string reply, int64_t now);
    // Sends what the client takes without waiting; once all is sent, ends the stream.
    // False when the connection is to be closed now.
    bool SendUnsent(Connection& connection, int64_t now);
    void CloseConnection(Connection& connection);
    // Closes with a reset: the client sees that its reply was cut off.
    void ResetConnection(Connection& connection);
    void Wake();

    ConfigManager& m_config;
    WebRequestHandler* m_handler;
    int m_listenSocket = -1;
    int m_wakeEvent = -1;
    bool m_initialised = false;
    std::atomic<bool> m_stopping{false};
    std::string m_address;
    std::string m_port;
    // Server thread only.
    std::vector<Connection> m_connections;
    std::string m_reply;
    // A listening socket that failed to accept is not waited on until then.
    int64_t m_acceptPausedUntilMs = 0;
};
