/*
 * Checks how NetworkUtils picks connections out of the configuration: a list in section
 * "Distribution" names them, and each has a section of its own. The helpers write such a section
 * and turn the resulting records into one text, so that content and order are compared together.
 */
#include "config/ConfigManagerImplementation.h"
#include "system/NetworkUtils.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

namespace
{
void Connection(ConfigManagerImplementation& config, const std::string& name, const std::string& type,
                const std::string& format, const std::string& port, const std::string& enabled = "1")
{
    const std::string section = "NetworkConnection:" + name;
    config.InsertValue(section, "Enabled", enabled);
    config.InsertValue(section, "ConnectionType", type);
    config.InsertValue(section, "Format", format);
    config.InsertValue(section, "AdaptorAddress", "10.0.0." + name);
    config.InsertValue(section, "UDPAddress", "10.0.0.255");
    config.InsertValue(section, "UDPBroadcast", "1");
    config.InsertValue(section, "Port", port);
}

// Keeps the order of the list and the spelling of each format, so a changed order or a rewritten
// format fails the comparison.
std::string Describe(const std::list<NetworkConfigDetails>& list)
{
    std::string text;
    for (const NetworkConfigDetails& d : list)
        text += d.format + "|" + d.adaptorAddress + "|" + d.udpAddress + "|" + (d.broadcast ? "b" : "-") + "|" +
                std::to_string(d.port) + ";";
    return text;
}
} // namespace

TEST(NetworkConfigDetails, TheConnectionsOfATypeAndFormatInListOrder)
{
    ConfigManagerImplementation config;
    // Names connection 4 first; the results must follow this list.
    config.InsertValue("Distribution", "NetworkConnections", "4,1,2,3,5,6");
    Connection(config, "1", "UDP Output", "NMEA0183", "10110");
    Connection(config, "2", "udp output", "nmea0183", "0x2775");
    Connection(config, "3", "UDP Output", "Expedition", "10112");
    // Cut to 16 bits, 75646 would become 10110, a usable port, so the range has to be checked
    // before the value is narrowed.
    Connection(config, "4", "TCP Server", "NMEA0183", "75646"); // beyond 65535: not opened
    Connection(config, "5", "UDP Output", "NMEA0183", "10113", "0");
    Connection(config, "6", "UDP Input", "NMEA0183", "10114");

    const struct
    {
        const char* format;
        NetworkConnectionType type;
        // Connection 2 matches although its type and format are in lower case, and its port 0x2775
        // is read as 10101. Connection 5 is switched off and appears nowhere.
        const char* expected;
    } cases[] = {
        {"NMEA0183", eUDPOutput, "NMEA0183|10.0.0.1|10.0.0.255|b|10110;nmea0183|10.0.0.2|10.0.0.255|b|10101;"},
        {"NMEA0183", eTCPServer, ""},
        {"", eUDPOutput,
         "NMEA0183|10.0.0.1|10.0.0.255|b|10110;nmea0183|10.0.0.2|10.0.0.255|b|10101;"
         "Expedition|10.0.0.3|10.0.0.255|b|10112;"},
        {"", eUDPInput, "NMEA0183|10.0.0.6|10.0.0.255|b|10114;"},
        {"Expedition", eTCPServer, ""},
    };
    for (const auto& c : cases)
    {
        std::list<NetworkConfigDetails> list;
        // The answer tells whether the list holds records after the call, so it must agree with
        // the expected text.
        EXPECT_EQ(NetworkUtils::GetNetworkConfigDetails(config, nullptr, list, c.format, c.type),
                  std::string(c.expected).size() > 0);
        EXPECT_EQ(Describe(list), c.expected) << c.format << " " << c.type;
    }
}

TEST(NetworkConfigDetails, SemicolonsSeparateAListWithoutCommasAndEarlierRecordsCount)
{
    ConfigManagerImplementation config;
    config.InsertValue("Distribution", "NetworkConnections", "7;8");
    Connection(config, "7", "TCP Server", "NMEA0183", "2000");
    Connection(config, "8", "TCP Server", "NMEA0183", "2001");
    std::list<NetworkConfigDetails> list;
    ASSERT_TRUE(NetworkUtils::GetNetworkConfigDetails(config, nullptr, list, "NMEA0183", eTCPServer));
    EXPECT_EQ(list.size(), 2U);
    // Nothing matches "Expedition" here, yet the answer is true because the call adds to the
    // caller's list and counts what was there.
    EXPECT_TRUE(NetworkUtils::GetNetworkConfigDetails(config, nullptr, list, "Expedition", eTCPServer))
        << "records already in the list count";
    EXPECT_EQ(list.size(), 2U);

    ConfigManagerImplementation empty;
    std::list<NetworkConfigDetails> none;
    EXPECT_FALSE(NetworkUtils::GetNetworkConfigDetails(empty, nullptr, none, "", eUDPOutput));
}
