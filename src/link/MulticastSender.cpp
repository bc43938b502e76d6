#include "link/MulticastSender.h"

#include "config/ConfigDefinitions.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/EventLogger.h"
#include "link/TrafficLogSink.h"
#include "system/NetworkUtils.h"

#include <thread>

std::atomic<int> MulticastSender::m_sentCount{0};

namespace
{
class SteadyResendClock : public ResendClock
{
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void SleepUntil(TimePoint wakeUp) override { std::this_thread::sleep_until(wakeUp); }
};
} // namespace

UdpSocket MulticastSender::OpenSocket()
{
    UdpSocket socket;
    socket.Require(socket.Open(), "socket()");
    const uint32_t internalInterface = NetworkUtils::GetInternalInterface();
    socket.Require(socket.SetReuseAddress(), "setsockopt(SO_REUSEADDR)");
    socket.Require(socket.SetMulticastLoop(false), "setsockopt(IP_MULTICAST_LOOP)");
    socket.Require(socket.SetMulticastInterface(internalInterface), "setsockopt(IP_MULTICAST_IF)");
    return socket;
}

MulticastSender::MulticastSender(ConfigManager& config, unsigned short port)
    : m_socket(OpenSocket()), m_logTransmit(config.GetBoolValue(Section::cLogging, Key::cLogTransmitData)),
      m_port(port), m_destination(UdpSocket::MakeAddress(Multicast::cMulticastGroup.c_str(), port))
{
}

MulticastSender::MulticastSender(unsigned short port)
    : m_socket(OpenSocket()), m_port(port),
      m_destination(UdpSocket::MakeAddress(Multicast::cMulticastGroup.c_str(), port))
{
}

MulticastSender::~MulticastSender() = default;

void MulticastSender::Send(const std::vector<unsigned char>& message)
{
    if (!m_socket.IsOpen())
        return;
    if (m_socket.SendTo(message.data(), message.size(), m_destination))
        ++m_sentCount;
    else
        EventLogger::Error("MulticastSender::Send() failed");
    if (m_logTransmit)
        TrafficLogSink::Log(message.data(), message.size());
}

int MulticastSender::GetSentMessageCount()
{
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
        socket = OpenSocket();
    }
    catch (...)
    {
        acknowledged->store(true);
        throw;
    }
    const sockaddr_in destination = UdpSocket::MakeAddress(Multicast::cMulticastGroup.c_str(), port);
    auto send = [&] {
        if (!socket.SendTo(message.data(), message.size(), destination))
            EventLogger::Error("MulticastSender::Send() failed");
    };
    // The time the socket set-up took counts against the time-out.
    const auto setUp = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start);
    ResendUntilAck(send, interval, timeout - setUp, *acknowledged, clock);
    socket.Close();
}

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
