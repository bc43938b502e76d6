#pragma once

#include "link/BoardLinkInterface.h"
#include "link/MulticastSenderInterface.h"
#include "link/UdpSocket.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class ConfigManager;

// The clock an acknowledged send paces its copies by: the monotonic clock and a sleep,
// or a test's own.
class ResendClock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~ResendClock() = default;
    virtual TimePoint Now() = 0;
    virtual void SleepUntil(TimePoint wakeUp) = 0;
};

// Sends board-link messages to the multicast group 225.0.0.37 on one port, never
// blocking: a datagram the system refuses is logged (rate-limited) and lost. The
// datagrams leave on the internal board network's adaptor only, as the reader hears it
// (BoardLinkInterface): while there is none on loopback, never on the adaptor the
// routing table points to; a sender on loopback moves to the internal adaptor once it
// is there.
class MulticastSender : public MulticastSenderInterface
{
public:
    // Both raise std::system_error naming the failed set-up call. With the configuration,
    // every datagram is also written to the traffic log while Logging/TransmitData is on.
    MulticastSender(ConfigManager& config, unsigned short port);
    explicit MulticastSender(unsigned short port);
    ~MulticastSender() override;

    void Send(const std::vector<unsigned char>& message) override;

    // Datagrams sent by all senders since the last call; resets the count.
    static int GetSentMessageCount();

    // Sends the message every interval on a socket of its own until the flag is set
    // or the time-out has passed, then sets the flag. Blocks for up to the time-out:
    // run it on a thread of its own. Raises std::system_error when its socket cannot
    // be set up (the flag is set first).
    static void SendUntilAck(unsigned short port, std::vector<unsigned char> message,
                             std::chrono::milliseconds interval, std::chrono::milliseconds timeout,
                             std::shared_ptr<std::atomic<bool>> acknowledged);

    // The resend rounds of SendUntilAck with the send and the clock given: each round
    // that starts within the time-out sends once and then sleeps until one interval after
    // the round began (not at all when the send took that long). Sets the flag at the
    // end; returns the number of sends.
    static int ResendUntilAck(const std::function<void()>& send, std::chrono::milliseconds interval,
                              std::chrono::milliseconds timeout, std::atomic<bool>& acknowledged,
                              ResendClock& clock);

private:
    static UdpSocket OpenSocket(const BoardLinkInterface& interface);
    // Sends on the internal adaptor from now on, once it has appeared.
    void FollowInternalAdaptor();
    static bool SendDatagram(UdpSocket& socket, const std::vector<unsigned char>& message,
                             const sockaddr_in& destination);

    BoardLinkInterface m_interface;
    UdpSocket m_socket;
    bool m_logTransmit = false;
    unsigned short m_port;
    sockaddr_in m_destination; // the group on m_port

    static std::atomic<int> m_sentCount;
};
