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
    // Clears the running flag, wakes the thread and joins it.
    void StopThread() override;

    // The thread: sleeps until the kernel reports something or a stop comes (without a
    // stop event, it looks at the running flag every cWaitMs).
    void ReaderThread();

    // The port id the kernel gave the socket.
    uint32_t PortId() const;

    static constexpr int cWaitMs = 250;
    static constexpr const char* cThreadName = "OZP/Netlink";
    static constexpr int cForeignErrorId = 0x30013;
    static constexpr int cWaitErrorId = 0x30014;

private:
    int m_socket = -1;
    int m_wakeEvent = -1; // written by StopThread
    NetlinkMessageHandler m_handler;
};
