/*
 * Walks the messages packed into one datagram and hands each checked body to the link, address or
 * route handling by its type. Headers, fixed parts and attribute headers are copied into local
 * structures before their fields are read, so the input needs no particular alignment. Address and
 * route bodies go on through a shared attribute walk that calls back for each attribute. A
 * malformed or error message drops the rest of the datagram but still returns true, so that the
 * caller goes on with the next one. No state is kept between datagrams, and interface names are
 * looked up afresh for each message.
 */
#include "system/NetlinkMessageHandler.h"

#include "core/EventLogger.h"
#include "system/NetworkUtils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <utility>

namespace
{
// The link has its carrier (the kernel's IFF_LOWER_UP, which <net/if.h> does not name).
constexpr unsigned cLowerUp = 0x10000;

// The attributes that follow a message's fixed part, in order: calls visit(type, data,
// data length) for each; false when an attribute's length does not fit.
template <typename Visit>
bool WalkAttributes(const unsigned char* attributes, size_t length, Visit visit)
{
    // Leftover bytes too few for an attribute header end the walk without counting as an error.
    while (length >= sizeof(rtattr))
    {
        rtattr attribute{};
        std::memcpy(&attribute, attributes, sizeof(attribute));
        // The lower bound keeps the data length passed to visit from wrapping below zero, the
        // upper one keeps the data inside the message.
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > length)
            return false;
        visit(attribute.rta_type, attributes + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
        // Attributes start on 4-byte boundaries, but the last may lack its padding: a length of 6
        // with 6 bytes left gives a step of 8. Leaving the loop then keeps the unsigned
        // subtraction below from wrapping to a huge length.
        const size_t step = RTA_ALIGN(attribute.rta_len);
        if (step >= length)
            break;
        attributes += step;
        length -= step;
    }
    return true;
}
} // namespace

NetlinkMessageHandler::NetlinkMessageHandler(MessageQueue<DataItem>* bus, InterfaceNameLookup interfaceName,
                                             InternalInterfaceName internalInterface)
    : m_bus(bus), m_interfaceName(std::move(interfaceName)), m_internalInterface(std::move(internalInterface))
{
}

NetlinkMessageHandler::NetlinkMessageHandler(MessageQueue<DataItem>* bus)
    : NetlinkMessageHandler(bus, &NetlinkMessageHandler::SystemInterfaceName, &NetworkUtils::GetInternalInterfaceName)
{
}

std::string NetlinkMessageHandler::SystemInterfaceName(int index)
{
    // Index 0 belongs to no interface and takes the fallback, so a route without an output
    // interface is logged with "index 0".
    char name[IF_NAMESIZE] = {0};
    if (index > 0 && if_indextoname(static_cast<unsigned>(index), name) != nullptr)
        return name;
    return "index " + std::to_string(index);
}

void NetlinkMessageHandler::ReportMalformed(const char* what)
{
    // No system call has failed here, so a value left in errno by an earlier one has no bearing on
    // this line.
    errno = 0;
    EventLogger::ErrorRateLimit(cMalformedErrorId, "Netlink: %s does not fit its length, rest of message dropped",
                                what);
}

bool NetlinkMessageHandler::HandleDatagram(const unsigned char* data, size_t length)
{
    while (length >= sizeof(nlmsghdr))
    {
        nlmsghdr header{};
        std::memcpy(&header, data, sizeof(header));
        // A length below the header size would make bodyLength wrap, and a length of 0 would keep
        // the walk on the same message for good.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length)
        {
            ReportMalformed("message");
            return true;
        }
        const unsigned char* body = data + NLMSG_HDRLEN;
        const size_t bodyLength = header.nlmsg_len - NLMSG_HDRLEN;
        switch (header.nlmsg_type)
        {
        // The one case that returns false, on which the reader thread stops reading.
        case NLMSG_DONE:
            return false;
        case NLMSG_ERROR:
            errno = 0;
            EventLogger::ErrorRateLimit(cNetlinkErrorId, "Netlink error");
            return true;
        case RTM_NEWLINK:
        case RTM_DELLINK:
            // HandleLink is given no length, so this check alone keeps its copy of the fixed part
            // within the message.
            if (bodyLength < sizeof(ifinfomsg))
            {
                ReportMalformed("link message");
                return true;
            }
            HandleLink(body, header.nlmsg_type == RTM_NEWLINK);
            break;
        case RTM_NEWADDR:
        case RTM_DELADDR:
            if (bodyLength < sizeof(ifaddrmsg))
            {
                ReportMalformed("address message");
                return true;
            }
            HandleAddress(body, bodyLength, header.nlmsg_type == RTM_NEWADDR);
            break;
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            if (bodyLength < sizeof(rtmsg))
            {
                ReportMalformed("route message");
                return true;
            }
            HandleRoute(body, bodyLength, header.nlmsg_type == RTM_NEWROUTE);
            break;
        default:
            // An unknown type is only logged; its length has been checked, so the walk can step
            // over it to the next message.
            EventLogger::LogEventRateLimit(cUnhandledLogId, "Unhandled Netlink message %d",
                                           static_cast<int>(header.nlmsg_type));
            break;
        }
        // The next message starts at the padded length: 30 bytes move the walk on by 32. As with
        // attributes, the padding of the last message may be missing.
        const size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step >= length)
            break;
        data += step;
        length -= step;
    }
    return true;
}

void NetlinkMessageHandler::HandleLink(const unsigned char* message, bool changed)
{
    ifinfomsg link{};
    std::memcpy(&link, message, sizeof(link));
    const std::string name = m_interfaceName(link.ifi_index);
    if (!changed)
    {
        EventLogger::LogEventRateLimit(cLinkRemovedLogId, "RTM_DELLINK on interface %s", name.c_str());
        return;
    }
    const unsigned flags = link.ifi_flags;
    const bool up = (flags & IFF_UP) != 0;
    EventLogger::LogEventRateLimit(cLinkLogId, "Interface %s: %s %s %s %s", name.c_str(),
                                   (flags & cLowerUp) ? "LOWER_UP," : "", (flags & IFF_MULTICAST) ? "MULTICAST," : "",
                                   (flags & IFF_RUNNING) ? "RUNNING," : "", up ? "UP" : "DOWN");
    // Being administratively up is enough, carrier or not. The previous state is not remembered,
    // so a further notice for an interface that was already up publishes again.
    if (up && name == m_internalInterface())
    {
        EventLogger::LogEventRateLimit(cRestartLogId, "Restarting Internal Interface");
        PublishInterfaceUp();
    }
}

void NetlinkMessageHandler::HandleAddress(const unsigned char* message, size_t length, bool added)
{
    ifaddrmsg header{};
    std::memcpy(&header, message, sizeof(header));
    const std::string name = m_interfaceName(static_cast<int>(header.ifa_index));
    // The attributes begin after the padded fixed part; a message that ends there has no address
    // to report and is left without an error line.
    const size_t fixed = NLMSG_ALIGN(sizeof(ifaddrmsg));
    if (length <= fixed)
        return;
    const bool fits = WalkAttributes(message + fixed, length - fixed,
                                     [&](unsigned short type, const unsigned char* data, size_t dataLength) {
                                         // inet_ntop reads four bytes for AF_INET, hence the
                                         // minimum length. A message carrying both attribute types
                                         // gives a line for each.
                                         if ((type != IFA_ADDRESS && type != IFA_LOCAL) || dataLength < 4)
                                             return;
                                         char text[INET_ADDRSTRLEN] = {0};
                                         if (inet_ntop(AF_INET, data, text, sizeof(text)) == nullptr)
                                             return;
                                         if (added)
                                             EventLogger::LogEventRateLimit(
                                                 cAddressLogId, "Address %s added to interface %s", text, name.c_str());
                                         else
                                             EventLogger::LogEventRateLimit(cAddressRemovedLogId,
                                                                            "Address %s removed from interface %s",
                                                                            text, name.c_str());
                                     });
    // Lines for the attributes ahead of the bad one have already been written, unlike in
    // HandleRoute, which logs only after a complete walk.
    if (!fits)
        ReportMalformed("address attribute");
}

void NetlinkMessageHandler::HandleRoute(const unsigned char* message, size_t length, bool added)
{
    const size_t fixed = NLMSG_ALIGN(sizeof(rtmsg));
    if (length <= fixed)
        return;
    // The route's interface is its output interface attribute; the fixed part names none.
    int outputInterface = 0;
    // Destination and source attributes are only counted during the walk, because the output
    // interface may follow them and its name is needed for their lines.
    int ends = 0;
    const bool fits = WalkAttributes(message + fixed, length - fixed,
                                     [&](unsigned short type, const unsigned char* data, size_t dataLength) {
                                         if (type == RTA_OIF && dataLength >= sizeof(int))
                                             std::memcpy(&outputInterface, data, sizeof(int));
                                         else if (type == RTA_DST || type == RTA_SRC)
                                             ++ends;
                                     });
    if (!fits)
    {
        ReportMalformed("route attribute");
        return;
    }
    // A default route normally carries no destination attribute, so without a source attribute it
    // gives no line.
    if (ends == 0)
        return;
    const std::string name = m_interfaceName(outputInterface);
    // One line for each destination or source found: a route with both logs the same text twice.
    for (int line = 0; line < ends; ++line)
        EventLogger::LogEventRateLimit(cRouteLogId, "Route %s interface %s", added ? "added to" : "removed from",
                                       name.c_str());
}

void NetlinkMessageHandler::PublishInterfaceUp()
{
    if (m_bus == nullptr)
        return;
    m_bus->PublishData(DataItem(cInterfaceUpPair, eConfigInterfaceUp, nullptr));
}
