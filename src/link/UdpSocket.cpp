/*
 * Owns one IPv4 UDP descriptor, -1 when closed, and wraps the system calls on it. Open comes
 * first, then options and binding, then sending or receiving. Sends and receives do not block;
 * WaitReadable is the place to wait, and Shutdown from another thread ends that wait. System call
 * failures show in the result with the reason in errno, which Require turns into an exception.
 */
#include "link/UdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <poll.h>

namespace
{
// Room for what a received datagram carries: its arrival interface.
constexpr size_t cControlSize = CMSG_SPACE(sizeof(in_pktinfo));

// The interface a received datagram arrived on, from its IP_PKTINFO; 0 without one.
int ArrivalInterface(msghdr& message)
{
    int index = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header))
    {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO)
        {
            in_pktinfo info{};
            // Copied out, because the data behind the control header need not be aligned for
            // in_pktinfo.
            std::memcpy(&info, CMSG_DATA(header), sizeof(info));
            index = info.ipi_ifindex;
        }
    }
    return index;
}
} // namespace

UdpSocket::~UdpSocket()
{
    Close();
}

// The source is left with -1, so its destructor does not close the descriptor now owned here.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : m_socket(std::exchange(other.m_socket, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept
{
    if (this != &other)
    {
        Close();
        m_socket = std::exchange(other.m_socket, -1);
    }
    return *this;
}

bool UdpSocket::Open()
{
    Close();
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return m_socket >= 0;
}

bool UdpSocket::SetReuseAddress()
{
    int on = 1;
    return ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
}

bool UdpSocket::SetMulticastLoop(bool on)
{
    unsigned char value = on ? 1 : 0;
    return ::setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof(value)) == 0;
}

bool UdpSocket::SetMulticastInterface(uint32_t interfaceAddress)
{
    in_addr address{};
    address.s_addr = interfaceAddress;
    return ::setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof(address)) == 0;
}

bool UdpSocket::SetBroadcast(bool on)
{
    int value = on ? 1 : 0;
    return ::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &value, sizeof(value)) == 0;
}

bool UdpSocket::Bind(const sockaddr_in& address)
{
    return ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool UdpSocket::Connect(const sockaddr_in& peer)
{
    return ::connect(m_socket, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0;
}

// Returns 1 when readable, 0 on timeout and -1 on failure; a negative timeout waits without limit.
// poll also returns 1 for an error or hang-up, so a positive result does not promise a datagram,
// and that is how Shutdown wakes a waiter.
int UdpSocket::WaitReadable(int timeoutMs) const
{
    pollfd entry{m_socket, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs);
}

long UdpSocket::ReceiveFrom(unsigned char* buffer, size_t size, sockaddr_in& sender)
{
    socklen_t senderLength = sizeof(sender);
    // Cleared first, so that a failed receive leaves no earlier sender behind.
    sender = sockaddr_in{};
    return static_cast<long>(::recvfrom(m_socket, buffer, size, MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&sender), &senderLength));
}

bool UdpSocket::Bind(const char* address, uint16_t port)
{
    sockaddr_in local = MakeAddress(address, port);
    return ::bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
}

bool UdpSocket::JoinGroup(const char* group, uint32_t interfaceAddress)
{
    ip_mreq request{};
    if (::inet_pton(AF_INET, group, &request.imr_multiaddr) != 1)
    {
        // inet_pton sets no errno for malformed text, and Require would otherwise report a stale
        // one.
        errno = EINVAL;
        return false;
    }
    request.imr_interface.s_addr = interfaceAddress;
    return ::setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) == 0;
}

bool UdpSocket::SendTo(const unsigned char* data, size_t length, const sockaddr_in& destination)
{
    if (m_socket < 0)
    {
        errno = EBADF;
        return false;
    }
    ssize_t sent = ::sendto(m_socket, data, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
    return sent == static_cast<ssize_t>(length);
}

long UdpSocket::Receive(unsigned char* buffer, size_t size)
{
    return static_cast<long>(::recvfrom(m_socket, buffer, size, MSG_DONTWAIT, nullptr, nullptr));
}

// Needed before the receives that report an interface: without it they give 0.
bool UdpSocket::SetPacketInfo()
{
    int on = 1;
    return ::setsockopt(m_socket, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) == 0;
}

bool UdpSocket::SetReceiveBuffer(int bytes)
{
    // The forced variant may exceed the system limit but needs a privilege; the plain one is the
    // fallback and is capped by that limit, so true does not promise the full size.
    return ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) == 0 ||
           ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) == 0;
}

bool UdpSocket::ReadLossCount(uint32_t& lost) const
{
    uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof(memory);
    // The kernel writes back how many bytes it filled in. The drop count has index 8, so 32 bytes
    // or fewer do not include it, and lost then stays untouched.
    if (::getsockopt(m_socket, SOL_SOCKET, SO_MEMINFO, memory, &size) != 0 ||
        size <= static_cast<socklen_t>(SK_MEMINFO_DROPS * sizeof(uint32_t)))
        return false;
    lost = memory[SK_MEMINFO_DROPS];
    return true;
}

long UdpSocket::Receive(unsigned char* buffer, size_t size, int& interfaceIndex)
{
    interfaceIndex = 0;
    iovec data{buffer, size};
    alignas(cmsghdr) unsigned char control[cControlSize];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t received = ::recvmsg(m_socket, &message, MSG_DONTWAIT);
    if (received < 0)
        return -1;
    interfaceIndex = ArrivalInterface(message);
    return static_cast<long>(received);
}

int UdpSocket::ReceiveBatch(unsigned char* const* heads, size_t headSize, unsigned char* const* wholes, size_t size,
                            size_t count, unsigned char** data, long* lengths, int* interfaceIndexes)
{
    if (count > cMaxBatch)
        count = cMaxBatch;
    // Otherwise size - headSize would wrap around to a huge length.
    if (headSize > size)
        headSize = size;
    iovec parts[cMaxBatch][2];
    mmsghdr messages[cMaxBatch];
    alignas(cmsghdr) unsigned char control[cMaxBatch][cControlSize];
    for (size_t i = 0; i < count; ++i)
    {
        // Each datagram fills the short head first and spills into the long buffer at offset
        // headSize. With headSize 256 and size 1500, 200 bytes stay in the head; of 1000 bytes 744
        // land at offset 256, and copying the 256 in front makes them contiguous. Longer datagrams
        // are cut at 1500.
        parts[i][0] = {heads[i], headSize};
        parts[i][1] = {wholes[i] + headSize, size - headSize};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_iov = parts[i];
        messages[i].msg_hdr.msg_iovlen = 2;
        messages[i].msg_hdr.msg_control = control[i];
        messages[i].msg_hdr.msg_controllen = sizeof(control[i]);
    }
    const int received = ::recvmmsg(m_socket, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    // An empty queue is no failure and counts as 0 datagrams.
    if (received < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    for (int i = 0; i < received; ++i)
    {
        const size_t length = messages[i].msg_len;
        lengths[i] = static_cast<long>(length);
        if (length <= headSize)
            data[i] = heads[i];
        else
        {
            // The rest went on behind the head's place in the long buffer: the head joins it.
            std::memcpy(wholes[i], heads[i], headSize);
            data[i] = wholes[i];
        }
        interfaceIndexes[i] = ArrivalInterface(messages[i].msg_hdr);
    }
    return received;
}

void UdpSocket::Shutdown()
{
    // Keeps the descriptor open, so a thread still polling it does not end up on a number reused
    // by another file.
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

void UdpSocket::Close()
{
    if (m_socket >= 0)
    {
        ::close(m_socket);
        // A second Close then does nothing, rather than closing a number the system may have given
        // out again.
        m_socket = -1;
    }
}

void UdpSocket::Require(bool ok, const char* call)
{
    if (ok)
        return;
    // Saved first, because Close can change errno.
    const int error = errno;
    Close();
    throw std::system_error(error, std::generic_category(), call);
}

sockaddr_in UdpSocket::MakeAddress(const char* address, uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    if (address == nullptr || ::inet_pton(AF_INET, address, &result.sin_addr) != 1)
        result.sin_addr.s_addr = htonl(INADDR_ANY);
    return result;
}
