#pragma once

#include "core/DataItem.h"
#include "core/MessageQueue.h"

#include <cstddef>
#include <functional>
#include <string>

// The kernel's route-netlink notices of one received datagram, apart from the socket
// they come from: links that appear, change or go, IPv4 addresses added or removed and
// route changes each give an event-log line, and a link notice that reports the
// internal interface (towards the boards) up publishes the interface-up notice (sender
// pair 0x9800, configuration id 33), on which the Fastnet output sends its menus and
// channel labels afresh.
//
// Every length in the bytes is checked before it is used: a message is taken only when
// its length covers its own header and fits the bytes left, and its fixed part only
// when that fits the message; an attribute likewise. The walk stops at the first that
// does not, with a rate-limited error line.
class NetlinkMessageHandler
{
public:
    // The name of an interface by its index.
    using InterfaceNameLookup = std::function<std::string(int index)>;
    // The name of the internal interface at this moment.
    using InternalInterfaceName = std::function<std::string()>;

    // bus may be null (nothing is published then).
    NetlinkMessageHandler(MessageQueue<DataItem>* bus, InterfaceNameLookup interfaceName,
                          InternalInterfaceName internalInterface);

    // The system's interface names (if_indextoname) and the internal interface of
    // NetworkUtils::GetInternalInterfaceName.
    explicit NetlinkMessageHandler(MessageQueue<DataItem>* bus);

    // Handles the messages of one datagram in order. False when a message ends the
    // reading (the end of a dump, which the kernel sends only in answer to a request).
    bool HandleDatagram(const unsigned char* data, size_t length);

    // The name of an interface index; "index <n>" for one that has no name (any more).
    static std::string SystemInterfaceName(int index);

    static constexpr unsigned short cInterfaceUpPair = 0x9800;
    static constexpr int cMalformedErrorId = 0x30011;
    static constexpr int cNetlinkErrorId = 0x30012;
    // The event lines, rate-limited: a flapping link or a busy routing table sends many.
    // Each line its own id, so that a flood of one leaves the others their allowance.
    static constexpr int cLinkLogId = 0xB350;
    static constexpr int cAddressLogId = 0xB351;
    static constexpr int cRouteLogId = 0xB352;
    static constexpr int cUnhandledLogId = 0xB353;
    static constexpr int cLinkRemovedLogId = 0xB354;
    static constexpr int cRestartLogId = 0xB355;
    static constexpr int cAddressRemovedLogId = 0xB356;

private:
    // A link message (its fixed part checked): new or changed, else removed.
    void HandleLink(const unsigned char* message, bool changed);
    void HandleAddress(const unsigned char* message, size_t length, bool added);
    void HandleRoute(const unsigned char* message, size_t length, bool added);
    void PublishInterfaceUp();
    static void ReportMalformed(const char* what);

    MessageQueue<DataItem>* m_bus;
    InterfaceNameLookup m_interfaceName;
    InternalInterfaceName m_internalInterface;
};
