/*
 * Subscribes a socket to the kernel's link, IPv4 address and route notices and reads them on a
 * separate thread, one datagram at a time. The thread sleeps in poll on the socket and a wake
 * event, which StopThread writes to so that the wait ends at once. Datagrams from the kernel go to
 * the message handler, whose result decides whether reading continues. The destructor stops the
 * thread before it closes the descriptors that the thread uses.
 */
#include "system/NetlinkReader.h"

#include "core/EventLogger.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace
{
constexpr size_t cReceiveBufferSize = 8192;
} // namespace

NetlinkReader::NetlinkReader(MessageQueue<DataItem>* bus) : m_handler(bus)
{
    m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_socket < 0)
        throw std::system_error(errno, std::generic_category(), "socket()");
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_pid = 0; // the kernel chooses
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_MROUTE | RTMGRP_IPV4_ROUTE;
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        // close may overwrite errno, so the cause of the bind failure is kept first. The
        // destructor does not run when a constructor throws, which is why the socket is closed
        // here.
        const int error = errno;
        ::close(m_socket);
        m_socket = -1;
        throw std::system_error(error, std::generic_category(), "bind()");
    }
    // Failure here is logged but not fatal: the thread then polls the socket alone with a timeout.
    m_wakeEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeEvent < 0)
        EventLogger::Error("Netlink Reader could not create its stop event: %s", std::strerror(errno));
}

NetlinkReader::~NetlinkReader()
{
    StopThread();
    if (m_socket >= 0)
        ::close(m_socket);
    if (m_wakeEvent >= 0)
        ::close(m_wakeEvent);
}

void NetlinkReader::StopThread()
{
    // The flag must be cleared before the wake-up, or the thread could wake, still find it set and
    // go back to waiting.
    m_running = false;
    const uint64_t wake = 1;
    if (m_wakeEvent >= 0 && ::write(m_wakeEvent, &wake, sizeof(wake)) < 0)
        EventLogger::Error("Netlink Reader could not wake its thread: %s", std::strerror(errno));
    JoinThread();
}

bool NetlinkReader::StartThread()
{
    return StartThreadWith([this] { ReaderThread(); }, "Unable to start Netlink Reader Thread");
}

uint32_t NetlinkReader::PortId() const
{
    sockaddr_nl address{};
    socklen_t length = sizeof(address);
    if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return address.nl_pid;
}

void NetlinkReader::ReaderThread()
{
    SetThreadName(cThreadName);
    EventLogger::Debug("#%s Thread Started", cThreadName);
    alignas(nlmsghdr) unsigned char buffer[cReceiveBufferSize];
    bool reading = true;
    while (reading && m_running.load())
    {
        pollfd wait[2] = {{m_socket, POLLIN, 0}, {m_wakeEvent, POLLIN, 0}};
        // With the wake event the wait has no time limit; without it, cWaitMs bounds how long a
        // stop can go unnoticed.
        const int ready = ::poll(wait, m_wakeEvent >= 0 ? 2 : 1, m_wakeEvent >= 0 ? -1 : cWaitMs);
        if (ready < 0)
        {
            if (errno != EINTR)
                EventLogger::ErrorRateLimit(cWaitErrorId, "Netlink Select Failure");
            continue;
        }
        // Reached on a timeout or when only the wake event fired; the loop condition then looks at
        // the running flag again.
        if (wait[0].revents == 0)
            continue;

        sockaddr_nl sender{};
        iovec segment{buffer, sizeof(buffer)};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof(sender);
        message.msg_iov = &segment;
        message.msg_iovlen = 1;
        // Non-blocking, because a thread held up in recvmsg would not notice the wake event.
        const ssize_t received = ::recvmsg(m_socket, &message, MSG_DONTWAIT);
        // The cast keeps the comparison signed, so a failed receive of -1 is skipped here too and
        // not taken for a huge length.
        if (received < static_cast<ssize_t>(sizeof(nlmsghdr)))
            continue;
        // Only the kernel speaks for the system's interfaces.
        if (message.msg_namelen < sizeof(sender) || sender.nl_family != AF_NETLINK || sender.nl_pid != 0)
        {
            errno = 0;
            EventLogger::ErrorRateLimit(cForeignErrorId, "Netlink message not from the kernel dropped (port %u)",
                                        static_cast<unsigned>(sender.nl_pid));
            continue;
        }
        reading = m_handler.HandleDatagram(buffer, static_cast<size_t>(received));
    }
    ::shutdown(m_socket, SHUT_RDWR);
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}
