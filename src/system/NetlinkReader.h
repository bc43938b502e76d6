#pragma once

#include "core/DataItem.h"
#include "core/IThread.h"
#include "core/MessageQueue.h"
#include "system/NetlinkMessageHandler.h"

#include <cstdint>

// Follows the kernel's network events on a route-netlink socket (links, IPv4 addresses,
// IPv4 routes) with its own thread, "OZP/Netlink", and hands each datagram from the
// kernel to NetlinkMessageHandler, which logs the events and announces the internal
// interface coming up on the bus. Datagrams from anyone but the kernel are dropped.
// The socket only listens; it never asks the kernel for anything.
class NetlinkReader : public IThread
{
public:
    // Opens and binds the socket; throws std::system_error ("socket()", "bind()") when
    // it cannot.
    explicit NetlinkReader(MessageQueue<DataItem>* bus);
    // Stops the thread, then closes the socket.
    ~NetlinkReader() override;

    // Starts the thread unless it runs; false, with an error line, when it could not be.
    bool StartThread() override;

    // The thread: waits for the socket at most cWaitMs at a time, so that a stop is seen
    // within that time.
    void ReaderThread();

    // The port id the kernel gave the socket.
    uint32_t PortId() const;

    static constexpr int cWaitMs = 250;
    static constexpr const char* cThreadName = "OZP/Netlink";
    static constexpr int cForeignErrorId = 0x30013;
    static constexpr int cWaitErrorId = 0x30014;

private:
    int m_socket = -1;
    NetlinkMessageHandler m_handler;
};
