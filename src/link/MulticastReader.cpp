#include "link/MulticastReader.h"

#include "config/ConfigDefinitions.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "link/OZProtocolHandler.h"
#include "core/EventLogger.h"
#include "link/TrafficLogSink.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <exception>
#include <memory>
#include <tuple>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
const char* const cThreadName = "OZP/Reader ";
constexpr size_t cBufferSize = 65535;
// The board's datagrams are short: each lands in a slot of this size, the slots of a batch
// side by side; a longer datagram goes on in a buffer of its own.
constexpr size_t cSlotSize = 512;
constexpr size_t cBatch = UdpSocket::cMaxBatch;
constexpr int cForeignInterfaceLogId = 605;
constexpr int cBufferLossLogId = 606;
// How often the sockets' loss counts are read: the first wake-up after this long.
constexpr std::chrono::seconds cLossCheckPeriod(1);
// Places in the wait set besides the three sockets (0 to 2).
constexpr uint32_t cWakeSlot = 3;
constexpr uint32_t cInterfaceChangeSlot = 4;
constexpr int cWaitSlots = 5;
constexpr auto cNever = std::chrono::steady_clock::time_point::max();
constexpr std::chrono::seconds cStopEventlessWait(1);

std::string InterfaceName(int index)
{
    char name[IF_NAMESIZE] = {0};
    if (index <= 0 || if_indextoname(static_cast<unsigned>(index), name) == nullptr)
        return "interface " + std::to_string(index);
    return name;
}
} // namespace

constexpr unsigned short MulticastReader::cPorts[3];
std::atomic<int> MulticastReader::m_receivedMsgs{0};
std::atomic<int> MulticastReader::m_droppedMsgs{0};
std::atomic<long> MulticastReader::m_bufferLosses{0};

MulticastReader::MulticastReader(OZProtocolHandler* handler, ConfigManager& config)
    : m_handler(handler), m_logReceived(config.GetBoolValue(Section::cLogging, Key::cLogReceivedData))
{
    m_wakeEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeEvent < 0)
        EventLogger::Error("Multicast Reader could not create its stop event: %s", std::strerror(errno));
    ReportTrustedInterface();
    const char* group = Multicast::cMulticastGroup.c_str();
    // Opened in the order 2031, 2030, 2041.
    const bool ok2031 = InitSocket(group, cPorts[0], m_sockets[0]);
    const bool ok2030 = InitSocket(group, cPorts[2], m_sockets[2]);
    const bool ok2041 = InitSocket(group, cPorts[1], m_sockets[1]);
    m_running = ok2031 && ok2030 && ok2041;
}

MulticastReader::~MulticastReader()
{
    // Clear the flag first: the shut-down sockets wake the wait at once.
    m_running = false;
    for (UdpSocket& socket : m_sockets)
        socket.Shutdown();
    StopThread();
    if (m_wakeEvent >= 0)
        ::close(m_wakeEvent);
}

void MulticastReader::StopThread()
{
    m_running = false;
    const uint64_t wake = 1;
    if (m_wakeEvent >= 0 && ::write(m_wakeEvent, &wake, sizeof(wake)) < 0)
        EventLogger::Error("Multicast Reader could not wake its thread: %s", std::strerror(errno));
    JoinThread();
}

void MulticastReader::ReportTrustedInterface()
{
    m_nextLookup = std::chrono::steady_clock::now() + BoardLinkInterface::cLookupPeriod;
    if (m_interface.OnLoopback())
        EventLogger::LogEvent("Multicast Reader: no internal interface, the board link is heard on loopback only");
    if (m_interface.Index() == 0)
        EventLogger::Error("Multicast Reader: no interface holds the internal address");
    else
        EventLogger::LogEvent("Multicast Reader: board link on %s", InterfaceName(m_interface.Index()).c_str());
}

void MulticastReader::MoveToInternalInterface()
{
    if (!m_interface.OnLoopback())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextLookup)
        return;
    // Told of changes: the next look-up comes with the next change.
    m_nextLookup = m_interfaceChanges >= 0 ? cNever : now + BoardLinkInterface::cLookupPeriod;
    bool joinFailed = false;
    const bool moved = m_interface.FollowInternal(
        [this, &joinFailed](uint32_t address) {
            for (UdpSocket& socket : m_sockets)
            {
                // A socket that joined in an earlier, partly failed attempt reports EADDRINUSE.
                if (!socket.JoinGroup(Multicast::cMulticastGroup.c_str(), address) && errno != EADDRINUSE)
                {
                    EventLogger::SystemError(errno, "Multicast Reader setsockopt failed");
                    joinFailed = true;
                    return false;
                }
            }
            return true;
        },
        true);
    if (joinFailed)
        m_nextLookup = now + BoardLinkInterface::cLookupPeriod; // tried again next period
    if (moved)
        EventLogger::LogEvent("Multicast Reader: board link on %s", InterfaceName(m_interface.Index()).c_str());
}

void MulticastReader::WatchInterfaceChanges(int poller)
{
    const int changes = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.u32 = cInterfaceChangeSlot;
    if (changes < 0 || ::bind(changes, reinterpret_cast<const sockaddr*>(&groups), sizeof(groups)) != 0 ||
        ::epoll_ctl(poller, EPOLL_CTL_ADD, changes, &watch) != 0)
    {
        // Not told of changes: the look-up is repeated every period instead.
        EventLogger::Error("Multicast Reader cannot follow interface changes: %s", std::strerror(errno));
        if (changes >= 0)
            ::close(changes);
        return;
    }
    m_interfaceChanges = changes;
    // The interface may have come up since the look-up of the constructor.
    m_nextLookup = std::chrono::steady_clock::now();
}

void MulticastReader::StopWatchingInterfaces(int poller)
{
    if (m_interfaceChanges < 0)
        return;
    ::epoll_ctl(poller, EPOLL_CTL_DEL, m_interfaceChanges, nullptr);
    ::close(m_interfaceChanges);
    m_interfaceChanges = -1;
}

void MulticastReader::TakeInterfaceChanges()
{
    // What changed does not matter: the look-up reads the interfaces afresh.
    char reports[8192];
    for (;;)
    {
        const ssize_t got = ::recv(m_interfaceChanges, reports, sizeof(reports), MSG_DONTWAIT);
        // ENOBUFS: reports were lost, which changes nothing here.
        if (got <= 0 && !(got < 0 && errno == ENOBUFS))
            break;
    }
    m_nextLookup = std::chrono::steady_clock::now();
}

int MulticastReader::NextWaitMs() const
{
    auto due = cNever;
    if (m_interface.OnLoopback())
        due = m_nextLookup;
    if (m_lossCheckPending)
        due = std::min(due, m_lastLossCheck + cLossCheckPeriod);
    // Without its stop event the thread must look at the running flag now and then.
    if (m_wakeEvent < 0)
        due = std::min(due, std::chrono::steady_clock::now() + cStopEventlessWait);
    if (due == cNever)
        return -1;
    // Rounded up: a wake-up just before the due time would find nothing due and wait again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

bool MulticastReader::InitSocket(const char* group, unsigned short port, UdpSocket& socket)
{
    bool ok = true;
    if (!socket.Open())
    {
        EventLogger::SystemError(errno, "error opening reader socket");
        ok = false;
    }
    if (!socket.SetReuseAddress())
    {
        EventLogger::SystemError(errno, "Multicast Reader error setting socket options");
        ok = false;
    }
    if (!socket.Bind(group, port))
    {
        EventLogger::SystemError(errno, "Multicast Reader bind error");
        ok = false;
    }
    if (m_interface.Index() == 0 || !socket.JoinGroup(group, m_interface.Address()))
    {
        EventLogger::SystemError(m_interface.Index() == 0 ? 0 : errno, "Multicast Reader setsockopt failed");
        ok = false;
    }
    if (!socket.SetPacketInfo())
    {
        EventLogger::SystemError(errno, "Multicast Reader error setting IP_PKTINFO");
        ok = false;
    }
    // The board link brings a couple of thousand datagrams a second: a buffer of about a
    // second of them rides out a busy moment of the machine instead of dropping them. The
    // system's own size stands where this cannot be had.
    socket.SetReceiveBuffer(cReceiveBufferBytes);
    if (!socket.SetMulticastLoop(false))
    {
        EventLogger::SystemError(errno, "setsockopt IP_MULTICAST_LOOP failed");
        ok = false;
    }
    return ok;
}

bool MulticastReader::StartThread()
{
    if (m_thread.joinable())
        return m_running.load();
    try
    {
        m_thread = std::thread([this] { ReaderThread(); });
    }
    catch (const std::exception&)
    {
        EventLogger::Error("Unable to start Multicast Reader Thread");
        m_running = false;
        return false;
    }
    return m_running.load();
}

void MulticastReader::ReaderThread()
{
    EventLogger::Debug("#%s Thread Started", cThreadName);
    SetThreadName(cThreadName);
    // Per datagram of a batch a slot, side by side, and a full-size buffer for a longer
    // one, left uninitialised: only the pages that received bytes ever become resident.
    std::unique_ptr<unsigned char[]> slotStorage(new unsigned char[cBatch * cSlotSize]);
    std::unique_ptr<unsigned char[]> storage(new unsigned char[cBatch * cBufferSize]);
    unsigned char* slots[cBatch];
    unsigned char* buffers[cBatch];
    for (size_t i = 0; i < cBatch; ++i)
    {
        slots[i] = slotStorage.get() + i * cSlotSize;
        buffers[i] = storage.get() + i * cBufferSize;
    }
    unsigned char* received[cBatch];
    long lengths[cBatch];
    int arrivedOn[cBatch];
    ProtocolMessage messages[cBatch];
    // One wait set for the thread's life: the sockets stay open until the reader stops.
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0)
    {
        EventLogger::Error("Multicast Reader could not create its wait set: %s", std::strerror(errno));
        m_running = false;
    }
    for (size_t index = 0; poller >= 0 && index < m_sockets.size(); ++index)
    {
        if (!m_sockets[index].IsOpen())
            continue;
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.u32 = static_cast<uint32_t>(index);
        if (::epoll_ctl(poller, EPOLL_CTL_ADD, m_sockets[index].Descriptor(), &watch) != 0)
            EventLogger::Error("Multicast Reader could not watch port %u: %s", static_cast<unsigned>(cPorts[index]),
                               std::strerror(errno));
    }
    if (poller >= 0 && m_wakeEvent >= 0)
    {
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.u32 = cWakeSlot;
        if (::epoll_ctl(poller, EPOLL_CTL_ADD, m_wakeEvent, &watch) != 0)
            EventLogger::Error("Multicast Reader could not watch its stop event: %s", std::strerror(errno));
    }
    if (poller >= 0 && m_interface.OnLoopback())
        WatchInterfaceChanges(poller);
    while (m_running.load())
    {
        epoll_event ready[cWaitSlots];
        const int count = ::epoll_wait(poller, ready, cWaitSlots, NextWaitMs());
        if (count < 0)
        {
            if (errno != EINTR)
                EventLogger::ErrorRateLimit(cWaitFailedLogId, "Multicast Reader Select failure");
            continue;
        }
        bool readable[std::tuple_size<decltype(m_sockets)>::value] = {};
        for (int i = 0; i < count; ++i)
        {
            const uint32_t slot = ready[i].data.u32;
            if (slot < m_sockets.size())
                readable[slot] = true;
            else if (slot == cInterfaceChangeSlot)
                TakeInterfaceChanges();
        }
        MoveToInternalInterface();
        if (!m_interface.OnLoopback())
            StopWatchingInterfaces(poller);
        CheckBufferLosses();
        if (count == 0 || !m_running.load())
            continue;
        // Readable sockets are read in port order, whatever order the wait reported them in.
        for (size_t index = 0; index < m_sockets.size(); ++index)
        {
            UdpSocket& socket = m_sockets[index];
            if (!readable[index] || !socket.IsOpen())
                continue;
            // Everything waiting on the socket, a batch at a time, until it would block.
            for (;;)
            {
                const int got =
                    socket.ReceiveBatch(slots, cSlotSize, buffers, cBufferSize, cBatch, received, lengths, arrivedOn);
                if (got < 0)
                    EventLogger::ErrorRateLimit(cReceiveFailedLogId,
                                                "MulticastReader thread():recvfrom returned socket error");
                if (got <= 0)
                    break;
                m_lossCheckPending = true;
                size_t accepted = 0;
                for (int i = 0; i < got; ++i)
                {
                    if (arrivedOn[i] != m_interface.Index())
                        DropForeign(arrivedOn[i]);
                    else if (lengths[i] > 0)
                        messages[accepted++] = {received[i], static_cast<uint64_t>(lengths[i])};
                }
                HandleBatch(messages, accepted);
                if (static_cast<size_t>(got) < cBatch || !m_running.load())
                    break;
            }
        }
    }
    if (poller >= 0)
    {
        StopWatchingInterfaces(poller);
        ::close(poller);
    }
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}

void MulticastReader::HandleBatch(ProtocolMessage* messages, size_t count)
{
    if (count == 0)
        return;
    // The traffic log gets the bytes as received: the handler may shorten a message.
    if (m_logReceived)
        for (size_t i = 0; i < count; ++i)
            TrafficLogSink::Log(messages[i].m_buffer, static_cast<unsigned long>(messages[i].m_length));
    try
    {
        if (m_handler != nullptr)
            m_handler->ProcessMessages(messages, count);
    }
    catch (const std::exception& e)
    {
        EventLogger::ErrorRateLimit(cHandlerFailedLogId, "Exception caught in Multicast Reader thread %s", e.what());
    }
    m_receivedMsgs += static_cast<int>(count);
}

void MulticastReader::CheckBufferLosses()
{
    if (!m_lossCheckPending)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastLossCheck < cLossCheckPeriod)
        return;
    m_lastLossCheck = now;
    m_lossCheckPending = false;
    for (size_t index = 0; index < m_sockets.size(); ++index)
    {
        uint32_t lost = 0;
        if (m_sockets[index].IsOpen() && m_sockets[index].ReadLossCount(lost) && lost != m_lossesSeen[index])
            NoteBufferLoss(index, lost);
    }
}

void MulticastReader::NoteBufferLoss(size_t socket, uint32_t lostSoFar)
{
    const uint32_t lost = lostSoFar - m_lossesSeen[socket];
    m_lossesSeen[socket] = lostSoFar;
    const long total = m_bufferLosses += lost;
    EventLogger::ErrorRateLimit(
        cBufferLossLogId,
        EventLogger::FormatLogString("Multicast Reader lost %u datagrams on port %u: its receive buffer was full "
                                     "(%ld lost so far)",
                                     lost, static_cast<unsigned>(cPorts[socket]), total)
            .c_str());
}

void MulticastReader::DropForeign(int interfaceIndex)
{
    const int dropped = ++m_droppedMsgs;
    EventLogger::ErrorRateLimit(
        cForeignInterfaceLogId,
        EventLogger::FormatLogString("Multicast Reader dropped a datagram that arrived on %s, not on the internal "
                                     "interface %s (%d dropped so far)",
                                     InterfaceName(interfaceIndex).c_str(), InterfaceName(m_interface.Index()).c_str(),
                                     dropped)
            .c_str());
}

void MulticastReader::HandleDataRead(ProtocolMessage& message, unsigned char* data, long length)
{
    if (length < 0)
    {
        EventLogger::ErrorRateLimit(cReceiveFailedLogId, "MulticastReader thread():recvfrom returned socket error");
        return;
    }
    if (length == 0)
        return;
    message.m_buffer = data;
    message.m_length = static_cast<uint64_t>(length);
    if (m_handler != nullptr)
        m_handler->ProcessMessage(message);
    ++m_receivedMsgs;
    if (m_logReceived)
        TrafficLogSink::Log(data, static_cast<unsigned long>(length));
}
