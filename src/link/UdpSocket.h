#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

// An owned IPv4 datagram socket with the set-up steps the board-link and LAN
// transports share. Every step returns false on failure and leaves errno set, so
// callers can log it or raise it with Require.
class UdpSocket
{
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool Open();
    bool IsOpen() const { return m_socket >= 0; }
    int Descriptor() const { return m_socket; }

    // Steps of the LAN text transports (UDP inputs and outputs, GoFree announcements).
    bool SetBroadcast(bool on);
    bool Bind(const sockaddr_in& address);
    // Fixes the peer: datagrams go to it and only its datagrams are received.
    bool Connect(const sockaddr_in& peer);
    // Waits up to timeoutMs for a datagram to read; poll's result (1 ready, 0 none, -1 error).
    int WaitReadable(int timeoutMs) const;
    // Receives one datagram of at most size bytes and its sender's address; the system's
    // result (-1 on error). A longer datagram is cut to size bytes.
    long ReceiveFrom(unsigned char* buffer, size_t size, sockaddr_in& sender);

    bool SetReuseAddress();
    bool SetMulticastLoop(bool on);
    // Outgoing multicast interface by its IPv4 address (network byte order; 0 = the routing table's choice).
    bool SetMulticastInterface(uint32_t interfaceAddress);
    bool Bind(const char* address, uint16_t port);
    // Joins the group on the interface with that address (network byte order; 0 = any).
    bool JoinGroup(const char* group, uint32_t interfaceAddress);

    // Sends one datagram without blocking; true when the system took it.
    bool SendTo(const unsigned char* data, size_t length, const sockaddr_in& destination);
    // Receives one datagram of at most size bytes; the system's result (-1 on error).
    long Receive(unsigned char* buffer, size_t size);
    // Makes the system report the interface each datagram arrived on (IP_PKTINFO).
    bool SetPacketInfo();
    // Asks for a receive buffer of the given size: beyond the system's limit when the
    // process may (SO_RCVBUFFORCE), else up to that limit (SO_RCVBUF).
    bool SetReceiveBuffer(int bytes);
    // As Receive, and sets interfaceIndex to the index of the interface the datagram
    // arrived on (0 when the system did not say: SetPacketInfo first).
    long Receive(unsigned char* buffer, size_t size, int& interfaceIndex);
    // How many datagrams the receive buffer has lost since the socket opened (the system's
    // drop count, SO_MEMINFO); false when the system did not say.
    bool ReadLossCount(uint32_t& lost) const;
    // Receives up to count (at most cMaxBatch) datagrams at once without blocking. The first
    // headSize bytes of datagram i go to heads[i], the rest, up to size bytes in all (a
    // longer datagram is cut to size), to wholes[i] + headSize; data[i] is set to the whole
    // datagram: heads[i] when it fit there, else wholes[i] with the head copied in front.
    // Small heads side by side keep the pages and cache lines a batch of short datagrams
    // touches few; a long buffer is touched only by a datagram that needs it. Sets each
    // length and the index of the interface it arrived on (0 when the system did not say:
    // SetPacketInfo first). The number received; 0 when none waits; -1 on another error.
    static constexpr size_t cMaxBatch = 32;
    int ReceiveBatch(unsigned char* const* heads, size_t headSize, unsigned char* const* wholes, size_t size,
                     size_t count, unsigned char** data, long* lengths, int* interfaceIndexes);

    // Stops both directions (wakes a blocked reader); the descriptor stays open.
    void Shutdown();
    void Close();

    // Raises std::system_error with errno and the name of the failed call, after
    // closing the socket, when ok is false.
    void Require(bool ok, const char* call);

    // An IPv4 address and port; an unparsable address gives 0.0.0.0.
    static sockaddr_in MakeAddress(const char* address, uint16_t port);

private:
    int m_socket = -1;
};
