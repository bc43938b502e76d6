#pragma once

#include "distribution/ExChannel.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class DatabaseAccess;

// One row of the Expedition channel table.
struct ExpeditionChannelRow
{
    int32_t id;
    std::string name;
};

// Number of rows of the Expedition channel table, its end marker included.
constexpr size_t cExpeditionMapRows = 292;
// Channel number of the table's end marker row.
constexpr int32_t cExpeditionMapEnd = 386;

// The Expedition channel table in the link's own order (not sorted by number); the last
// row only marks the end.
extern const std::array<ExpeditionChannelRow, cExpeditionMapRows> expeditionMap;

// What the Expedition link shares in both directions: the packet checksum, the packet
// tail, the conversion of received values and the channel list in the configuration.
class ExpeditionUtility
{
public:
    ExpeditionUtility() = delete;

    // XOR of the bytes before the first '*'.
    static int CalcCrc(std::vector<uint8_t> packet);
    // True when one packet passes its checksum (an empty packet passes).
    static bool CheckCrC(std::vector<uint8_t> packet);
    // Length of the first packet with its tail, storing the received checksum; 0 with -1
    // stored when a second '#' comes first; the whole length when there is no tail.
    static size_t FindTail(std::vector<uint8_t> packet, int& checksum);
    // A received value text in the system's units (days to seconds, miles to metres).
    static double ConvertExpeditionValue(ExChannel channel, const char* text);
    // Queues the channel list ("Expedition"/"channels") for the web front end.
    static void UpdateDatabase(DatabaseAccess* database);
    // The list itself: number,name,number,name...
    static std::string ChannelListText();
};
