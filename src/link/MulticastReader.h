#pragma once

#include "core/IThread.h"
#include "link/BoardLinkInterface.h"
#include "link/ProtocolMessage.h"
#include "link/UdpSocket.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

class ConfigManager;
class OZProtocolHandler;

// Receives the board-link multicast group on ports 2031, 2041 and 2030 with one thread,
// "OZP/Reader ", and hands every datagram to the protocol handler: each readable socket
// is drained until it would block, in batches received at once, whose bus items are
// published together. With
// Logging/ReceivedData on, every datagram also goes to the traffic log.
//
// The internal board segment is the trust boundary (BoardLinkInterface): the group is
// joined on the internal interface only, and a datagram that arrives on any other
// interface is dropped, counted and reported (rate-limited) before it reaches the
// handler or the traffic log. While the processor has no internal interface (its link
// not up yet at start) the link is heard on loopback only, and the reader looks for the
// internal interface again whenever the system reports a change of its links or
// addresses (every few seconds when it cannot listen for those) and moves to it once it
// is there.
//
// The thread sleeps until a datagram, a link change or a stop comes: with no traffic it
// never wakes. The sockets' loss counts are read a moment after traffic, at most once a
// period, since a receive buffer can only overflow while datagrams arrive.
class MulticastReader : public IThread
{
public:
    // The lines that repeat with the traffic.
    static constexpr int cWaitFailedLogId = 0xB240;
    static constexpr int cReceiveFailedLogId = 0xB241;
    static constexpr int cHandlerFailedLogId = 0xB242;

    static constexpr unsigned short cPorts[3] = {2031, 2041, 2030}; // in reading order
    static constexpr int cReceiveBufferBytes = 1 << 20;

    // Opens the three sockets; the reader runs only when all three opened.
    MulticastReader(OZProtocolHandler* handler, ConfigManager& config);
    ~MulticastReader() override;

    // Starts the thread; false when it could not be started or the sockets did not open.
    bool StartThread() override;
    // Clears the running flag, wakes the thread and joins it.
    void StopThread() override;

    // Opens, binds and joins one socket; every failing step is logged and the rest are
    // still tried. True when every step succeeded.
    bool InitSocket(const char* group, unsigned short port, UdpSocket& socket);

    void ReaderThread();
    // One received datagram (the receive call's result in length).
    void HandleDataRead(ProtocolMessage& message, unsigned char* data, long length);

    // Datagrams handed to the protocol handler; the statistics read and reset it.
    static std::atomic<int> m_receivedMsgs;
    // Datagrams dropped because they arrived on another interface than the trusted one,
    // since the start of the process.
    static std::atomic<int> m_droppedMsgs;
    // Datagrams the sockets' receive buffers lost (the reader fell behind), since the
    // start of the process.
    static std::atomic<long> m_bufferLosses;

    // The index of the interface datagrams are accepted from; 0 when none was found.
    int GetTrustedInterface() const { return m_interface.Index(); }

private:
    // Reports the interface the reader starts on.
    void ReportTrustedInterface();
    // On loopback, when a look-up is due: joins the group on the internal interface once
    // it has appeared and accepts datagrams from there instead. Reader thread.
    void MoveToInternalInterface();
    // On loopback: a socket that reports changes of the system's links and addresses,
    // added to the wait set; without one the look-up is repeated every period. Reader thread.
    void WatchInterfaceChanges(int poller);
    void StopWatchingInterfaces(int poller);
    // Empties the change reports and makes a look-up due. Reader thread.
    void TakeInterfaceChanges();
    // How long the thread may sleep before a look-up or a loss check is due; -1 for as
    // long as nothing happens. Reader thread.
    int NextWaitMs() const;
    void DropForeign(int interfaceIndex);
    // Reads the sockets' loss counts once a period has passed since the last reading, when
    // datagrams were read since (the reader is the only one to ask). Reader thread.
    void CheckBufferLosses();
    // A socket's receive buffer reports lost datagrams: counted, logged (rate-limited).
    void NoteBufferLoss(size_t socket, uint32_t lostSoFar);
    // Datagrams received at once from the trusted interface: to the traffic log and the
    // handler, which publishes their items together.
    void HandleBatch(ProtocolMessage* messages, size_t count);

    OZProtocolHandler* m_handler;
    BoardLinkInterface m_interface; // the interface datagrams are accepted from
    std::chrono::steady_clock::time_point m_nextLookup; // while on loopback
    int m_interfaceChanges = -1; // the link and address change reports, while on loopback
    int m_wakeEvent = -1;        // written by StopThread
    std::array<UdpSocket, 3> m_sockets; // same order as cPorts
    std::array<uint32_t, 3> m_lossesSeen{}; // each socket's loss count last reported
    std::chrono::steady_clock::time_point m_lastLossCheck;
    bool m_lossCheckPending = true; // datagrams read since the last check; the first wake-up checks
    bool m_logReceived;
};
