/*
 * Runs a real TCPServer on loopback and talks to it through plain sockets. Text from a client goes
 * through the server and the protocol handler onto the captured bus, where the tests read it as
 * items; text given to Send() goes the other way, to every connected client. Accepting and
 * dropping clients happens on the server's thread, so the tests wait on the connection registry,
 * the client count or the event log before they rely on a change. The registry is shared by the
 * process, so each server has to be gone before the next test counts its clients.
 */
#include "core/EventLogger.h"
#include "link/OZProtocolHandler.h"
#include "link/TCPServer.h"
#include "support/BusCapture.h"
#include "support/EventLogWatch.h"
#include "support/LanPeer.h"
#include "support/WebDispatcherParts.h"
#include "system/NetworkUtils.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace LanPeer;

namespace
{
constexpr unsigned short cPort = 10112;
const std::string cServerKey = "NMEA0183:10112";
const std::string cSentence = "$WIMWV,045.0,R,10.0,N,A*13\r\n";

// A TCP client of the server under test.
class Client
{
public:
    explicit Client(const char* address = "127.0.0.1", int receiveBuffer = 0)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect(), because the window scaling for the connection is settled from the
        // buffer size during the handshake.
        if (receiveBuffer > 0)
            ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        sockaddr_in server = UdpSocket::MakeAddress(address, cPort);
        m_connected = ::connect(m_socket, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0;
        // Taken at once, before another call can change errno. It means something only when
        // Connected() is false.
        m_error = errno;
    }
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return m_connected; }
    int Error() const { return m_error; }
    void Close()
    {
        if (m_socket >= 0)
            ::close(m_socket);
        // Without this the destructor would close the same number again, which by then may belong
        // to another descriptor.
        m_socket = -1;
    }
    bool Write(const std::string& text)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into a failed result; otherwise
        // SIGPIPE would end the whole test program. A partly sent text counts as a failure too.
        return ::send(m_socket, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Reads until count bytes have arrived, the server closes, or 10 s pass.
    std::string Read(size_t count)
    {
        // The result may be longer than count, as one receive takes whatever is there. Comparing
        // it with the expected text therefore also catches surplus bytes.
        std::string text;
        while (text.size() < count && ReadOnce(text) == 1)
        {
        }
        return text;
    }
    // Reads until the server closes the connection (or 10 s pass); true on the close.
    // Progress, when given, follows the text's length for other threads.
    bool ReadToEnd(std::string& text, std::atomic<size_t>* progress = nullptr)
    {
        int result;
        while ((result = ReadOnce(text)) == 1)
            if (progress != nullptr)
                *progress = text.size();
        return result == 0;
    }

private:
    // One receive: 1 with data, 0 when the server closed, -1 when nothing came in 10 s.
    int ReadOnce(std::string& text)
    {
        pollfd entry{m_socket, POLLIN, 0};
        // The 10 s apply to each wait and not to the whole read, so a slow but steady sender can
        // keep the callers going for longer.
        if (::poll(&entry, 1, 10000) != 1)
            return -1;
        char buffer[65536];
        const ssize_t n = ::recv(m_socket, buffer, sizeof(buffer), 0);
        // A receive error counts as a close as well, since a server that drops a connection may
        // leave the client with a reset instead of an orderly end.
        if (n <= 0)
            return 0;
        text.append(buffer, static_cast<size_t>(n));
        return 1;
    }

    int m_socket = -1;
    bool m_connected = false;
    int m_error = 0;
};

size_t RegisteredClients(const std::string& key = cServerKey)
{
    const auto registry = NetworkUtils::GetTCPConnections();
    const auto server = registry.find(key);
    // A server without clients has no entry in the registry, so a missing key means zero.
    return server == registry.end() ? 0 : server->second.size();
}

class TCPServerTest : public ::testing::Test
{
protected:
    // The connection lines are rate-limited: each test starts a period of its own.
    TCPServerTest() : handler(capture.Bus(), nullptr) { EventLogger::ClearRateLimited(); }

    std::unique_ptr<TCPServer> Start(const std::string& format = "NMEA0183")
    {
        // The constructor already binds the port and throws if it cannot; StartThread() then
        // begins serving. The tests hold the server in a local variable, so it is gone before the
        // handler it points to.
        auto server = std::make_unique<TCPServer>(&handler, "127.0.0.1", cPort, format);
        EXPECT_TRUE(server->StartThread());
        return server;
    }

    // Must stay above the handler: members are built in this order, and the handler is given the
    // capture's bus.
    BusCapture capture;
    OZProtocolHandler handler;
};
} // namespace

TEST_F(TCPServerTest, AClientReceivesEverySendAndItsTextReachesTheDispatcher)
{
    auto server = Start();
    EXPECT_FALSE(server->Send(cSentence.data(), cSentence.size())) << "nobody connected";
    Client client;
    ASSERT_TRUE(client.Connected());
    // connect() succeeds as soon as the system has queued the connection, before the server has
    // accepted it. Without this wait the first sentences could be sent to nobody.
    ASSERT_TRUE(WaitFor([] { return RegisteredClients() == 1; }));
    // Searching backwards from position 0 makes this a test of the beginning; the port behind the
    // colon is chosen by the system and differs from run to run.
    EXPECT_EQ(NetworkUtils::GetTCPConnections().at(cServerKey).begin()->second.remoteAddress.rfind("127.0.0.1:", 0), 0U);

    std::string expected;
    for (int i = 0; i < 50; ++i)
    {
        const std::string sentence = "$IIXDR,A," + std::to_string(i) + ",D,HEEL*00\r\n";
        EXPECT_TRUE(server->Send(sentence.data(), sentence.size()));
        expected += sentence;
    }
    EXPECT_EQ(client.Read(expected.size()), expected);

    ASSERT_TRUE(client.Write(cSentence));
    ExpectOneItem(capture, eLinkNmea0183, eSenderNMEA0183, cSentence);
}

TEST_F(TCPServerTest, ExpeditionInAnyCaseWrapsClientTextForTheExpeditionLink)
{
    auto server = Start("EXPEDITION");
    Client client;
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Write("#0,7.5*00\r\n"));
    ExpectOneItem(capture, eLinkExpedition, eSenderExpedition, "#0,7.5*00\r\n");
    // The registry key keeps the format as it was written, although its meaning does not depend on
    // case.
    EXPECT_TRUE(WaitFor([] { return RegisteredClients("EXPEDITION:10112") == 1; }));
}

TEST_F(TCPServerTest, AFullReadOfTheReceiveBufferArrivesWhole)
{
    auto server = Start();
    Client client;
    ASSERT_TRUE(client.Connected());
    // Sixteen lines of 64 bytes: one read of 1024 bytes, handed on in two messages that
    // each end after a line end.
    std::string block;
    for (int line = 0; line < 16; ++line)
    {
        // The letters shift by one from line to line, so a lost, doubled or swapped line would
        // show in the comparison. With 62 letters and the line end each line has 64 bytes, and 16
        // of them make 1024.
        for (int i = 0; i < 62; ++i)
            block += static_cast<char>('a' + (line + i) % 26);
        block += "\r\n";
    }
    ASSERT_TRUE(client.Write(block));
    std::vector<DataItem> items;
    // The items are fetched anew and the total counted from zero in each round, so the last round
    // leaves the complete set for the checks below.
    ASSERT_TRUE(WaitFor([&] {
        items = capture.Wait();
        size_t total = 0;
        for (const DataItem& item : items)
            total += static_cast<size_t>(item.m_messageLength);
        return total >= block.size();
    }));
    std::string joined;
    for (const DataItem& item : items)
    {
        EXPECT_LE(item.m_messageLength, DataItem::cMaxMessageLength);
        // Either character passes, so a message that ends between the two characters of a line end
        // is accepted.
        EXPECT_TRUE(Body(item).back() == '\r' || Body(item).back() == '\n');
        joined += Body(item);
    }
    EXPECT_EQ(joined, block);
}

TEST_F(TCPServerTest, ALineWrittenInTwoHalvesArrivesOnceWholeWhileAnotherClientWrites)
{
    auto server = Start();
    Client first;
    Client second;
    ASSERT_TRUE(first.Connected());
    ASSERT_TRUE(second.Connected());
    ASSERT_TRUE(WaitFor([] { return RegisteredClients() == 2; }));
    // The sentence has 28 characters, so the first half is the 14 of "$WIMWV,045.0,R", which hold
    // no line end.
    const size_t half = cSentence.size() / 2;
    ASSERT_TRUE(first.Write(cSentence.substr(0, half)));
    ASSERT_TRUE(second.Write(cSentence));
    // The second client's line comes through alone: the first one's half is held back.
    ExpectOneItem(capture, eLinkNmea0183, eSenderNMEA0183, cSentence);
    ASSERT_TRUE(first.Write(cSentence.substr(half)));
    const std::vector<DataItem> items = WaitForItems(capture, 2);
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(Body(items[1]), cSentence);
}

TEST_F(TCPServerTest, AnOverlongLineIsDroppedAndTheNextLineArrives)
{
    auto server = Start();
    Client client;
    ASSERT_TRUE(client.Connected());
    EventLogWatch log;
    ASSERT_TRUE(client.Write(std::string(100, 'x')));
    // Waiting for the log line makes sure the 100 characters were judged too long on their own,
    // before any line end arrived.
    ASSERT_TRUE(WaitFor([&] { return log.Contains("TCPServer: line longer than 92 characters from 127.0.0.1"); }));
    // The "yy" still belongs to the overlong line and is dropped with it; its line end is where
    // the server starts taking text again.
    ASSERT_TRUE(client.Write("yy\r\n" + cSentence));
    ExpectOneItem(capture, eLinkNmea0183, eSenderNMEA0183, cSentence);
}

TEST_F(TCPServerTest, ADisconnectIsLoggedAndUnregistered)
{
    EventLogWatch log;
    auto server = Start();
    Client client;
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(WaitFor([] { return RegisteredClients() == 1; }));
    EXPECT_TRUE(log.Contains("TCPServer: accept connection from 127.0.0.1"));
    client.Close();
    // A client is held in two places, the server's own list and the registry, and has to leave
    // both.
    EXPECT_TRUE(WaitFor([&] { return RegisteredClients() == 0 && server->ClientCount() == 0; }));
    EXPECT_TRUE(log.Contains("Removed Connection 127.0.0.1"));
    EXPECT_FALSE(server->Send(cSentence.data(), cSentence.size()));
}

TEST_F(TCPServerTest, SixteenClientsAreServedAndAnyMoreAreClosedAtOnce)
{
    EventLogWatch log;
    auto server = Start();
    std::vector<std::unique_ptr<Client>> clients;
    for (size_t i = 0; i < TCPServer::cMaxClients; ++i)
    {
        clients.push_back(std::make_unique<Client>());
        ASSERT_TRUE(clients.back()->Connected());
    }
    // All places must be taken before the extra client connects; otherwise it could be accepted
    // ahead of one still in the queue.
    ASSERT_TRUE(WaitFor([&] { return server->ClientCount() == TCPServer::cMaxClients; }));
    Client extra;
    ASSERT_TRUE(extra.Connected()) << "the system accepts it; the server closes it";
    std::string rest;
    EXPECT_TRUE(extra.ReadToEnd(rest));
    EXPECT_TRUE(rest.empty());
    EXPECT_TRUE(log.Contains("TCPServer: connection from 127.0.0.1 refused"));

    EXPECT_TRUE(server->Send(cSentence.data(), cSentence.size()));
    for (auto& client : clients)
        EXPECT_EQ(client->Read(cSentence.size()), cSentence);
    // The refused client must not have been registered, and the others must still be there after
    // the send.
    EXPECT_EQ(RegisteredClients(), TCPServer::cMaxClients);
}

TEST_F(TCPServerTest, TheServerListensOnItsAdaptorAddressOnly)
{
    auto server = Start();
    Client other("127.0.0.2");
    EXPECT_FALSE(other.Connected());
    EXPECT_EQ(other.Error(), ECONNREFUSED);
    Client own("127.0.0.1");
    EXPECT_TRUE(own.Connected());
}

TEST_F(TCPServerTest, APortInUseFailsTheConstructionWithBind)
{
    auto server = Start();
    try
    {
        TCPServer second(&handler, "127.0.0.1", cPort, "NMEA0183");
        FAIL() << "constructed on a port in use";
    }
    catch (const std::system_error& e)
    {
        // The text names the call that failed, and the code carries its errno value.
        EXPECT_NE(std::string(e.what()).find("bind()"), std::string::npos) << e.what();
        EXPECT_EQ(e.code().value(), EADDRINUSE);
    }
}

TEST_F(TCPServerTest, AClientThatCannotKeepUpIsDroppedWithoutACutSentenceBeforeTheNext)
{
    EventLogWatch log;
    auto server = Start();
    Client slow("127.0.0.1", 2048); // never reads, small window
    Client reader;
    ASSERT_TRUE(slow.Connected() && reader.Connected());
    ASSERT_TRUE(WaitFor([&] { return server->ClientCount() == 2; }));

    // Lets this thread follow the reader's progress. The text itself belongs to the drain thread
    // and may be read here only after the join.
    std::atomic<size_t> received{0};
    std::string readerText;
    // ReadToEnd() also returns after 10 s of silence, so it is called again until the server
    // closes. The 64 MiB bound is never the limit in a good run: 4000 blocks of 8192 bytes are
    // just over 31 MiB.
    std::thread drain([&] {
        while (!reader.ReadToEnd(readerText, &received) && readerText.size() < 64 * 1024 * 1024)
        {
        }
    });
    // Numbered blocks, so that a block glued to a cut one would show.
    std::string stream;
    for (int i = 0; i < 4000 && RegisteredClients() == 2; ++i)
    {
        std::string block(8192, static_cast<char>('A' + i % 26));
        // The number has eight digits for each i below 4000, so the block stays 8192 bytes long.
        // Block 27, for example, is "10000027" followed by the letter B.
        block.replace(0, 8, std::to_string(10000000 + i));
        EXPECT_TRUE(server->Send(block.data(), block.size())) << "the reader keeps taking them";
        stream += block;
        // Let the reader keep pace, so that only the slow client falls behind.
        ASSERT_TRUE(WaitFor([&] { return received.load() >= stream.size() || RegisteredClients() < 2; }));
    }
    ASSERT_TRUE(WaitFor([] { return RegisteredClients() == 1; })) << "the slow client is retired";
    // The slow client can be given up because a send lasted too long or because it came back
    // incomplete; which one happens depends on timing, so either line will do.
    EXPECT_TRUE(log.Contains("TCPServer: send() took") || log.Contains("TCPServer: send() returned"));

    std::string slowText;
    // The slow client reads only now. What the system had buffered for it still arrives, followed
    // by the close.
    EXPECT_TRUE(slow.ReadToEnd(slowText));
    EXPECT_LT(slowText.size(), stream.size());
    EXPECT_EQ(slowText, stream.substr(0, slowText.size())) << "what it got is the stream up to the cut";
    server.reset(); // closes the reader's connection and ends the drain
    drain.join();
    EXPECT_EQ(readerText, stream);
}

TEST_F(TCPServerTest, WhenTheThreadEndsItsClientsLeaveTheRegistry)
{
    auto server = Start();
    Client client;
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(WaitFor([] { return RegisteredClients() == 1; }));
    server.reset();
    // Checked without a wait: by the time the destructor returns, the clients must already be out
    // of the registry.
    EXPECT_EQ(RegisteredClients(), 0U);
    std::string rest;
    EXPECT_TRUE(client.ReadToEnd(rest));
}

// The status page of TCP connections shows the server and its client.
TEST_F(TCPServerTest, AConnectedClientIsOnTheConnectionsPage)
{
    auto server = Start();
    Client client;
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(WaitFor([] { return RegisteredClients() == 1; }));
    WebDispatcherParts web(false);
    // This is the beginning of a page as handed to the dispatcher, which rewrites it: the last
    // check expects a head with a refresh of 15 s between the HTML and BODY tags.
    std::string reply = "HTTP/1.0 200 OK\n\n<HTML><BODY>";
    web.handler->HandleDataRequests("fieldid=tcpconnections", reply);
    const std::string row = "<tr bgcolor=#e6e6e6><td>NMEA0183:10112</td><td>";
    const size_t start = reply.find(row);
    ASSERT_NE(start, std::string::npos) << reply;
    // The search starts at the server's row, so an address further up the page cannot satisfy it.
    EXPECT_NE(reply.find("</td><td>127.0.0.1:", start), std::string::npos) << reply;
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\n\n<HTML><HEAD><meta http-equiv=\"refresh\" content=\"15\">", 0), 0U);
}
