/*
 * Feeds hand-built rtnetlink datagrams to NetlinkMessageHandler and checks what it logs, what it
 * publishes and whether it wants more reading. Small builders make the bytes from the inside out:
 * values become attributes, attributes follow a fixed part in a message, and messages are joined
 * to a datagram. The fixture gives the handler a recording bus and a table of interface names, so
 * no socket or real interface is needed. The event log is shared by the tests and limits its
 * lines, so some tests reset it between cases.
 */
#include "system/NetlinkMessageHandler.h"
#include "support/EventLogWatch.h"
#include "support/PublishProbe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <map>
#include <net/if.h>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// Copies the object's memory as it is, in host byte order, which is how netlink headers travel. T
// has to be a plain struct or number without pointers.
template <typename T>
void Append(Bytes& bytes, const T& value)
{
    const auto* raw = reinterpret_cast<const unsigned char*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// Netlink aligns messages and attributes to 4 bytes, so 5 bytes grow to 8 and 8 stay 8.
void Pad(Bytes& bytes)
{
    while (bytes.size() % 4 != 0)
        bytes.push_back(0);
}

// The length in the header counts the 4 header bytes and the data but not the padding: a 5-byte
// label gets length 9 and takes 12 bytes.
Bytes Attribute(unsigned short type, const Bytes& data)
{
    Bytes bytes;
    Append(bytes, rtattr{static_cast<unsigned short>(RTA_LENGTH(data.size())), type});
    bytes.insert(bytes.end(), data.begin(), data.end());
    Pad(bytes);
    return bytes;
}

Bytes Address(const char* dotted)
{
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    Bytes bytes;
    Append(bytes, address);
    return bytes;
}

Bytes Index(int index)
{
    Bytes bytes;
    Append(bytes, index);
    return bytes;
}

// One message: header, fixed part and attributes, the header's length covering them.
template <typename Fixed>
Bytes Message(unsigned short type, const Fixed& fixed, const std::vector<Bytes>& attributes = {})
{
    Bytes body;
    Append(body, fixed);
    // Attributes must start on a 4-byte boundary, so the fixed part is filled up before the first
    // of them is added.
    Pad(body);
    for (const Bytes& attribute : attributes)
        body.insert(body.end(), attribute.begin(), attribute.end());
    nlmsghdr header{};
    // Every part of the body is padded by now, so the length is a multiple of 4. A link message
    // comes to 16 + 16 = 32 bytes.
    header.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + body.size());
    header.nlmsg_type = type;
    Bytes bytes;
    Append(bytes, header);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

Bytes Link(unsigned short type, int index, unsigned flags)
{
    ifinfomsg link{};
    link.ifi_index = index;
    link.ifi_flags = flags;
    return Message(type, link);
}

// Puts no padding between the messages, so a message with an odd length can only be the last one;
// a later header would otherwise start off its boundary.
Bytes Joined(const std::vector<Bytes>& messages)
{
    Bytes bytes;
    for (const Bytes& message : messages)
        bytes.insert(bytes.end(), message.begin(), message.end());
    return bytes;
}

// Bit 16 of the interface flags, which the handler's line shows as LOWER_UP.
constexpr unsigned cLowerUp = 0x10000;
constexpr unsigned cCarrier = IFF_UP | IFF_RUNNING | IFF_MULTICAST | cLowerUp;

class NetlinkMessageHandlerTest : public ::testing::Test
{
protected:
    // The first callback names an interface by its index and is asked at the time of a message; an
    // index that is not in m_names gives a text such as "index 9". The second one names the
    // internal interface, which makes index 2 the internal one and index 3 another.
    NetlinkMessageHandler m_handler{&m_bus,
                                    [this](int index) {
                                        const auto name = m_names.find(index);
                                        return name != m_names.end() ? name->second : "index " + std::to_string(index);
                                    },
                                    [] { return std::string("enp2s0"); }};
    PublishProbe m_bus;
    std::map<int, std::string> m_names{{2, "enp2s0"}, {3, "eth0"}};

    // Passes on the handler's answer: true to go on reading, false once the end of a dump was met.
    bool Handle(const Bytes& bytes) { return m_handler.HandleDatagram(bytes.data(), bytes.size()); }
};
} // namespace

TEST_F(NetlinkMessageHandlerTest, LinkLinesAndTheInterfaceUpNotice)
{
    const struct
    {
        const char* name;
        Bytes bytes;
        // A flag that is off leaves its separating space behind, hence the runs of spaces in the
        // lines for fewer flags. Message type 18 in the last case is RTM_GETLINK.
        const char* line;
        size_t notices;
    } cases[] = {
        {"internal up with carrier", Link(RTM_NEWLINK, 2, cCarrier),
         " Interface enp2s0: LOWER_UP, MULTICAST, RUNNING, UP\n", 1},
        {"internal up only", Link(RTM_NEWLINK, 2, IFF_UP), " Interface enp2s0:    UP\n", 1},
        {"internal down", Link(RTM_NEWLINK, 2, IFF_MULTICAST), " Interface enp2s0:  MULTICAST,  DOWN\n", 0},
        {"another up", Link(RTM_NEWLINK, 3, cCarrier), " Interface eth0: LOWER_UP, MULTICAST, RUNNING, UP\n", 0},
        {"removed", Link(RTM_DELLINK, 9, 0), " RTM_DELLINK on interface index 9\n", 0},
        {"unhandled", Link(RTM_GETLINK, 2, cCarrier), " Unhandled Netlink message 18\n", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EventLogWatch log;
        // The bus keeps the items of all cases, so each case is judged by the growth of the list.
        const size_t before = m_bus.Items().size();
        EXPECT_TRUE(Handle(c.bytes));
        EXPECT_TRUE(log.Contains(c.line)) << log.NewText();
        EXPECT_EQ(log.Contains("Restarting Internal Interface"), c.notices > 0);
        // Has to be fatal: the code after the loop takes the first item, which must exist.
        ASSERT_EQ(m_bus.Items().size() - before, c.notices);
    }
    const std::vector<DataItem> items = m_bus.Items();
    const DataItem& notice = items.front();
    EXPECT_EQ(notice.GetSenderPair(), 0x9800);
    EXPECT_EQ(notice.m_configId, eConfigInterfaceUp);
    EXPECT_TRUE(notice.m_elements.empty());
}

// Each line has its own rate limit: a flood of one kind leaves the others their lines.
TEST_F(NetlinkMessageHandlerTest, AFloodOfOneLineLeavesTheOthersTheirs)
{
    ifaddrmsg address{};
    address.ifa_family = AF_INET;
    address.ifa_index = 3;
    const struct
    {
        const char *name;
        Bytes flood;
        Bytes then;
        const char *line;
    } cases[] = {
        {"another link flapping, then the internal one up", Link(RTM_NEWLINK, 3, cCarrier),
         Link(RTM_NEWLINK, 2, IFF_UP), " Restarting Internal Interface\n"},
        {"links changing, then one removed", Link(RTM_NEWLINK, 3, cCarrier), Link(RTM_DELLINK, 9, 0),
         " RTM_DELLINK on interface index 9\n"},
        {"addresses added, then one removed",
         Message(RTM_NEWADDR, address, {Attribute(IFA_ADDRESS, Address("192.168.1.20"))}),
         Message(RTM_DELADDR, address, {Attribute(IFA_LOCAL, Address("10.0.0.5"))}),
         " Address 10.0.0.5 removed from interface eth0\n"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Gives each case fresh limits, so a flood in one case cannot use up the lines of the
        // next.
        EventLogger::ClearRateLimited();
        // One more than twice the limit, which is well past the point where lines of this kind are
        // held back.
        for (uint32_t i = 0; i <= 2 * EventLogger::cRateLimitedEventLines; ++i)
            EXPECT_TRUE(Handle(c.flood));
        // Watching starts after the flood, so the expected line has to come from the last message.
        EventLogWatch log;
        EXPECT_TRUE(Handle(c.then));
        EXPECT_TRUE(log.Contains(c.line)) << log.NewText();
    }
}

TEST_F(NetlinkMessageHandlerTest, AddressAndRouteLinesPerAttribute)
{
    ifaddrmsg address{};
    address.ifa_family = AF_INET;
    // Address messages carry the interface index in their fixed part, while the route cases below
    // give it in an RTA_OIF attribute.
    address.ifa_index = 3;
    rtmsg route{};
    route.rtm_family = AF_INET;
    const struct
    {
        const char* name;
        Bytes bytes;
        const char* line;
        // How often the line may appear. A count of 0 with the bare word "Address" or "Route"
        // means that no line of that kind was written: an address of 2 bytes is passed over, and
        // so is a route with neither destination nor source.
        int count;
    } cases[] = {
        {"address and local",
         Message(RTM_NEWADDR, address,
                 {Attribute(IFA_ADDRESS, Address("192.168.1.20")), Attribute(IFA_LOCAL, Address("192.168.1.20")),
                  Attribute(IFA_LABEL, Bytes{'e', 't', 'h', '0', 0})}),
         " Address 192.168.1.20 added to interface eth0\n", 1}, // the log keeps one of two equal lines in a row
        {"removed", Message(RTM_DELADDR, address, {Attribute(IFA_LOCAL, Address("10.0.0.5"))}),
         " Address 10.0.0.5 removed from interface eth0\n", 1},
        {"address attribute too short", Message(RTM_NEWADDR, address, {Attribute(IFA_ADDRESS, Bytes{10, 0})}),
         "Address", 0},
        {"default route", Message(RTM_NEWROUTE, route, {Attribute(RTA_GATEWAY, Address("10.0.0.1")),
                                                        Attribute(RTA_OIF, Index(3))}),
         "Route", 0},
        {"route with both ends", Message(RTM_DELROUTE, route, {Attribute(RTA_DST, Address("10.0.0.0")),
                                                               Attribute(RTA_SRC, Address("10.0.0.5")),
                                                               Attribute(RTA_OIF, Index(3))}),
         " Route removed from interface eth0\n", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EventLogWatch log;
        EXPECT_TRUE(Handle(c.bytes));
        EXPECT_EQ(log.Count(c.line), c.count) << log.NewText();
    }
    // Address and route messages are for the log alone and publish nothing.
    EXPECT_TRUE(m_bus.Items().empty());
}

TEST_F(NetlinkMessageHandlerTest, LengthsThatDoNotFitStopTheWalk)
{
    const Bytes up = Link(RTM_NEWLINK, 3, cCarrier);
    Bytes oversized = up;
    // The first byte is the low one of nlmsg_len on a little-endian machine. The value becomes 36
    // while the datagram holds 32 bytes.
    oversized[0] = static_cast<unsigned char>(up.size() + 4); // more than the datagram holds
    Bytes undersized = up;
    undersized[0] = 8; // less than its own header
    Bytes noFixedPart = up;
    // 20 bytes hold the header and only 4 of the 16 bytes of the ifinfomsg.
    noFixedPart[0] = static_cast<unsigned char>(NLMSG_HDRLEN + 4); // a link message without its ifinfomsg
    ifaddrmsg address{};
    address.ifa_index = 3;
    Bytes longAttribute = Message(RTM_NEWADDR, address,
                                  {Attribute(IFA_LOCAL, Address("10.0.0.5")), Attribute(IFA_ADDRESS, Address("10.0.0.6"))});
    // Each address attribute takes 8 bytes, so the last one starts 8 bytes before the end, with
    // the low byte of its length first.
    longAttribute[longAttribute.size() - 8] = 40; // the last attribute claims more than is left
    const struct
    {
        const char* name;
        Bytes bytes;
        int lines; // event lines of the messages taken
        // Fewer bytes than a header simply end the walk without a complaint; a header whose length
        // does not fit is logged.
        bool malformed;
    } cases[] = {
        {"shorter than a header", Bytes(up.begin(), up.begin() + 12), 0, false},
        {"cut short", Bytes(up.begin(), up.end() - 4), 0, true},
        {"oversized length", oversized, 0, true},
        {"undersized length", undersized, 0, true},
        {"no fixed part", noFixedPart, 0, true},
        {"a whole message, then one cut short", Joined({up, Bytes(up.begin(), up.end() - 1)}), 1, true},
        {"an attribute too long", longAttribute, 1, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A line of its own between the cases: the log writes a line repeated at once only once.
        EventLogger::LogEvent("case %s", c.name);
        // The complaint about the length is expected in several cases, so the limits are cleared
        // before each.
        EventLogger::ClearRateLimited();
        EventLogWatch log;
        // A malformed datagram ends only its own walk; the answer still tells the reader to go on.
        EXPECT_TRUE(Handle(c.bytes));
        EXPECT_EQ(log.Count("Interface eth0:") + log.Count("Address 10.0.0.5"), c.lines) << log.NewText();
        EXPECT_EQ(log.Contains("does not fit its length"), c.malformed) << log.NewText();
        // The attribute with the false length is not read, although its address bytes are there.
        EXPECT_FALSE(log.Contains("Address 10.0.0.6"));
    }
}

TEST_F(NetlinkMessageHandlerTest, AnErrorDropsTheRestAndTheEndOfADumpEndsTheReading)
{
    nlmsgerr error{};
    // Netlink carries error numbers negated.
    error.error = -EINVAL;
    EventLogWatch log;
    EXPECT_TRUE(Handle(Joined({Message(NLMSG_ERROR, error), Link(RTM_NEWLINK, 3, cCarrier)})));
    EXPECT_TRUE(log.Contains("Error: Netlink error"));
    EXPECT_FALSE(log.Contains("Interface eth0"));

    // A link message follows here too, to show that nothing after the end marker is taken.
    EXPECT_FALSE(Handle(Joined({Message(NLMSG_DONE, 0), Link(RTM_NEWLINK, 3, cCarrier)})));
    EXPECT_FALSE(log.Contains("Interface eth0"));
}
