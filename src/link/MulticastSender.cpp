/*
 * Puts board-link messages on the multicast group, either once through Send or repeatedly through
 * SendUntilAck. A sender keeps one socket for its whole life, and each Send first lets that socket
 * follow the internal adaptor, then makes one attempt. SendUntilAck shares nothing with a sender
 * object: it opens its own socket and leaves the pacing to ResendUntilAck, which sees only a send
 * function, a clock and the flag. The count of sent datagrams is shared by the senders of the
 * process.
 */
#include "link/MulticastSender.h"

#include "config/ConfigDefinitions.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/EventLogger.h"
#include "link/TrafficLogSink.h"

#include <cerrno>
#include <cstring>
#include <thread>

std::atomic<int> MulticastSender::m_sentCount{0};

namespace
{
constexpr int cSendFailedLogId = 620;
constexpr int cMoveFailedLogId = 621;

class SteadyResendClock : public ResendClock
{
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void SleepUntil(TimePoint wakeUp) override { std::this_thread::sleep_until(wakeUp); }
};
} // namespace

// A set-up step that fails raises out of here, so a socket that is returned has all its options
// set. The options come after Open, as they need an open socket to act on.
UdpSocket MulticastSender::OpenSocket(const BoardLinkInterface& interface)
{
    UdpSocket socket;
    socket.Require(socket.Open(), "socket()");
    socket.Require(socket.SetReuseAddress(), "setsockopt(SO_REUSEADDR)");
    socket.Require(socket.SetMulticastLoop(false), "setsockopt(IP_MULTICAST_LOOP)");
    socket.Require(socket.SetMulticastInterface(interface.Address()), "setsockopt(IP_MULTICAST_IF)");
    return socket;
}

// OpenSocket reads m_interface, so that member must stay declared before m_socket: members are
// initialised in the order of their declaration.
MulticastSender::MulticastSender(ConfigManager& config, unsigned short port)
    : m_socket(OpenSocket(m_interface)), m_logTransmit(config.GetBoolValue(Section::cLogging, Key::cLogTransmitData)),
      m_port(port), m_destination(UdpSocket::MakeAddress(Multicast::cMulticastGroup.c_str(), port))
{
}

MulticastSender::MulticastSender(unsigned short port)
    : m_socket(OpenSocket(m_interface)), m_port(port),
      m_destination(UdpSocket::MakeAddress(Multicast::cMulticastGroup.c_str(), port))
{
}

MulticastSender::~MulticastSender() = default;

void MulticastSender::Send(const std::vector<unsigned char>& message)
{
    if (!m_socket.IsOpen())
        return;
    FollowInternalAdaptor();
    // Counted here and not in SendDatagram, so the copies sent by SendUntilAck stay out of the
    // count.
    if (SendDatagram(m_socket, message, m_destination))
        ++m_sentCount;
    if (m_logTransmit)
        TrafficLogSink::Log(message.data(), message.size());
}

void MulticastSender::FollowInternalAdaptor()
{
    m_interface.FollowInternal([this](uint32_t address) {
        if (m_socket.SetMulticastInterface(address))
            return true;
        EventLogger::ErrorRateLimit(cMoveFailedLogId, "MulticastSender could not move to the internal adaptor: %s",
                                    std::strerror(errno));
        return false; // tried again next period
    });
}

bool MulticastSender::SendDatagram(UdpSocket& socket, const std::vector<unsigned char>& message,
                                   const sockaddr_in& destination)
{
    if (socket.SendTo(message.data(), message.size(), destination))
        return true;
    EventLogger::ErrorRateLimit(cSendFailedLogId, "MulticastSender::Send() failed %s", std::strerror(errno));
    return false;
}

int MulticastSender::GetSentMessageCount()
{
    // Reading and resetting in one step keeps a datagram counted meanwhile by another thread from
    // being lost.
    return m_sentCount.exchange(0);
}

void MulticastSender::SendUntilAck(unsigned short port, std::vector<unsigned char> message,
                                   std::chrono::milliseconds interval, std::chrono::milliseconds timeout,
                                   std::shared_ptr<std::atomic<bool>> acknowledged)
{
    SteadyResendClock clock;
    const ResendClock::TimePoint start = clock.Now();
    UdpSocket socket;
    try
    {
        socket = OpenSocket(BoardLinkInterface());
    }
    catch (...)
    {
        // Whoever watches the flag must not wait for an acknowledgement of a message that was
        // never sent.
        acknowledged->store(true);
        throw;
    }
    const sockaddr_in destination = UdpSocket::MakeAddress(Multicast::cMulticastGroup.c_str(), port);
    auto send = [&] { SendDatagram(socket, message, destination); };
    // The time the socket set-up took counts against the time-out.
    const auto setUp = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start);
    // The remainder is negative when the set-up outlasted the time-out; then the first check in
    // ResendUntilAck ends the loop with no send.
    ResendUntilAck(send, interval, timeout - setUp, *acknowledged, clock);
    socket.Close();
}

// With an interval of 100 ms, a time-out of 250 ms and quick sends, rounds start at 0, 100 and 200
// ms; the check at 300 ms ends the loop and 3 is returned. A flag that is already set gives 0
// sends, and one set during a sleep is noticed when the sleep ends.
int MulticastSender::ResendUntilAck(const std::function<void()>& send, std::chrono::milliseconds interval,
                                    std::chrono::milliseconds timeout, std::atomic<bool>& acknowledged,
                                    ResendClock& clock)
{
    const ResendClock::TimePoint start = clock.Now();
    int sends = 0;
    while (!acknowledged.load())
    {
        const ResendClock::TimePoint roundStart = clock.Now();
        if (roundStart - start > timeout)
            break;
        send();
        ++sends;
        const ResendClock::TimePoint wakeUp = roundStart + interval;
        if (clock.Now() < wakeUp)
            clock.SleepUntil(wakeUp);
    }
    acknowledged.store(true);
    return sends;
}
