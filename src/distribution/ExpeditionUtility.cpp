/*
 * Supplies the channel table of the Expedition link and the stateless helpers for its packets and
 * values. A received buffer goes first through FindTail, which measures the leading packet, and
 * that piece can then go to CheckCrC, which refuses a buffer still holding a second packet. Both
 * find the tail with IsTail and read its digits with ReadHex, so they agree on what ends a packet.
 * ConvertExpeditionValue turns a value's text into a number and rescales it by channel. In the
 * other direction ChannelListText flattens the table into one text and UpdateDatabase queues it.
 */
#include "distribution/ExpeditionUtility.h"

#include "config/DatabaseAccess.h"

#include <cmath>
#include <cstdlib>

// A row's position is not its channel number: 36 stands before 33, and 304 stands between 238 and
// 240. A lookup therefore has to compare ids and must not index by number. Adding or removing a
// row means changing cExpeditionMapRows as well: too many rows do not compile, while too few leave
// blank rows with id 0 and an empty name at the end. The names are std::string, so the table is
// built at program start and must not be read by initialisers of static objects in other source
// files.
const std::array<ExpeditionChannelRow, cExpeditionMapRows> expeditionMap = {{
    {1, "Bsp"},
    {2, "Awa"},
    {3, "Aws"},
    {4, "Twa"},
    {5, "Tws"},
    {6, "Twd"},
    {7, "Rudder Forward"},
    {8, "Delta Target bsp"},
    {9, "Course"},
    {10, "Leeway"},
    {11, "Current set"},
    {12, "Current drift"},
    {13, "Heading"},
    {14, "Air Temperature"},
    {15, "Sea Temperature"},
    {16, "Barometer"},
    {17, "Depth"},
    {18, "Heel (roll)"},
    {19, "Trim (pitch)"},
    {20, "Rudder"},
    {21, "Tab"},
    {22, "Forestay load"},
    {23, "Downhaul load"},
    {24, "Mast angle"},
    {25, "Forestay length"},
    {26, "Mast butt"},
    {27, "Loadcell starboard"},
    {28, "Loadcell port"},
    {29, "Mast rake"},
    {30, "Voltage"},
    {31, "Vmg"},
    {32, "Rate of turn"},
    {36, "Layline distance on port"},
    {37, "Layline time on port"},
    {35, "Layline bearing on port"},
    {33, "Layline distance on starboard"},
    {34, "Layline time on starboard"},
    {38, "Layline bearing on starboard"},
    {48, "Latitude"},
    {49, "Longitude"},
    {50, "Cog"},
    {51, "Sog"},
    {53, "Target Twa nav"},
    {54, "Target bsp nav"},
    {55, "Target vmg"},
    {56, "Target heel"},
    {57, "Polar bsp"},
    {58, "Polar bsp%"},
    {59, "Polar heel"},
    {60, "Error code"},
    {61, "Runner starboard"},
    {62, "Runner port"},
    {63, "Polar Bsp nav"},
    {58, "Polar bsp %"},
    {65, "Target twa without leeway"},
    {66, "Vmg%"},
    {67, "Vang"},
    {68, "Traveller"},
    {69, "Mainsheet"},
    {70, "VMC to mark polar"},
    {71, "Keel angle"},
    {72, "Keel height"},
    {73, "Board"},
    {74, "Oil pressure"},
    {75, "RPM 1"},
    {76, "RPM 2"},
    {77, "Board port"},
    {78, "Board starboard"},
    {79, "Opposite track"},
    {80, "Finish distance to"},
    {81, "Start time to port"},
    {82, "Start time to starboard"},
    {83, "Start line square wind"},
    {84, "Start distance to line"},
    {85, "Start reach time to line"},
    {86, "Start reach distance to line"},
    {87, "Start reach speed to line"},
    {88, "Mark Time"},
    {89, "Next mark time on port"},
    {90, "Next mark time on starboard"},
    {91, "Xte"},
    {92, "Vmc"},
    {93, "Magnetic variation"},
    {94, "Gwd"},
    {95, "GWS"},
    {96, "Layline distance"},
    {97, "Layline time"},
    {98, "Layline bearing"},
    {99, "Vmc%"},
    {100, "Vmc polar"},
    {101, "Vmc optimum"},
    {102, "Vmc optimum heading"},
    {103, "Vmc optimum twa"},
    {104, "Delta target Twa"},
    {105, "Mark range"},
    {106, "Mark bearing"},
    {107, "Mark Gps time"},
    {108, "Mark Twa"},
    {109, "Current set predicted"},
    {110, "Current drift predicted"},
    {111, "Next mark range"},
    {112, "Net mark bearing"},
    {113, "Net mark Twa"},
    {114, "Radar range"},
    {115, "Radar bearing"},
    {116, "Start stern below line"},
    {117, "Alternating 0"},
    {118, "Alternating 1"},
    {119, "Alternating 2"},
    {120, "Alternating 3"},
    {121, "Alternating 4"},
    {122, "Alternating 5"},
    {123, "Alternating 6"},
    {124, "Alternating 7"},
    {125, "Alternating 8"},
    {126, "Alternating 9"},
    {127, "Next mark polar time"},
    {128, "Start bias angle"},
    {129, "Start bias length"},
    {130, "Start Layline on port"},
    {131, "Start Layline on starboard"},
    {132, "Next mark Awa"},
    {133, "Next mark Aws"},
    {134, "Start starboard with right turn"},
    {135, "Start port with right turn"},
    {136, "Start starboard with left turn"},
    {137, "Start port with left turn"},
    {138, "Race note Gps reach distance to"},
    {139, "Race note Gps reach time to"},
    {140, "Log Bsp"},
    {141, "Log Sog"},
    {142, "Start Gps time to line"},
    {143, "Start Gps time to burn"},
    {144, "Start target twa"},
    {145, "Start target bsp"},
    {146, "GPS time"},
    {147, "Twd + 90"},
    {148, "Twd - 90"},
    {149, "Shadow"},
    {150, "Shadow Opposite gybe"},
    {151, "Downhaul 2 load"},
    {152, "Tacking angle"},
    {153, "Tack angle polar"},
    {154, "Target Awa"},
    {156, "Start time to burn x sec stbd"},
    {155, "Start time to burn x sec port"},
    {157, "Start time layline P"},
    {158, "Start time layline S"},
    {159, "Mark current set"},
    {160, "Mark current drift"},
    {161, "Mark latitude"},
    {162, "Mark longitude"},
    {163, "Start port latitude"},
    {164, "Start port longitude"},
    {165, "Start stbd latitude"},
    {166, "Start stbd longitude"},
    {167, "Gps estimated position error"},
    {168, "Relative Humidity"},
    {169, "Lead port"},
    {170, "Lead starboard"},
    {171, "Backstay"},
    {172, "User 0"},
    {173, "User 1"},
    {174, "User 2"},
    {175, "User 3"},
    {176, "User 4"},
    {177, "User 5"},
    {178, "User 6"},
    {179, "User 7"},
    {180, "User 8"},
    {181, "User 9"},
    {182, "User 10"},
    {183, "User 11"},
    {184, "User 12"},
    {185, "User 13"},
    {186, "User 14"},
    {187, "User 15"},
    {188, "User 16"},
    {189, "User 17"},
    {190, "User 18"},
    {191, "User 19"},
    {192, "User 20"},
    {193, "User 21"},
    {194, "User 22"},
    {195, "User 23"},
    {196, "User 24"},
    {197, "User 25"},
    {198, "User 26"},
    {199, "User 27"},
    {200, "User 28"},
    {201, "User 29"},
    {202, "User 30"},
    {203, "User 31"},
    {204, "Start time to gun"},
    {205, "Start time to line"},
    {206, "Start time to burn"},
    {207, "Start distance below line"},
    {208, "Start gun dist below line"},
    {209, "Gate lay time on port"},
    {210, "Gate lay distance on starboard"},
    {211, "Gate lay time on starboard"},
    {212, "Gate lay distance on port"},
    {213, "Gate spot time on starboard"},
    {214, "Gate spot time on port"},
    {215, "Layline up bearing on port"},
    {216, "Layline up bearing on starboard"},
    {217, "Layline down bearing on port"},
    {218, "Layline down bearing on starboard"},
    {219, "Tide left port time"},
    {220, "Tide left stbd time"},
    {221, "Tide right port time"},
    {222, "Tide right stbd time"},
    {223, "Tide left time"},
    {224, "Tide right time"},
    {225, "Lay max bearing on port"},
    {226, "Lay min bearing on port"},
    {227, "Lay max bearing on stbd"},
    {228, "Lay min bearing on stbd"},
    {229, "Twd to lay mark"},
    {230, "Twd to lay opposite tack"},
    {231, "Bsp-Sog"},
    {232, "Hdg-Cog"},
    {233, "Layline time on port ratio"},
    {234, "Layline time on stbd ratio"},
    {235, "Twd period"},
    {236, "Tws period"},
    {237, "Target Twa"},
    {238, "Target Bsp"},
    {304, "Target Twd"},
    {240, "Polar 5"},
    {241, "Polar 6"},
    {242, "Polar 7"},
    {243, "Polar 8"},
    {244, "Polar 5%"},
    {245, "Polar 6%"},
    {246, "Polar 7%"},
    {247, "Polar 8%"},
    {248, "Polar 5 target"},
    {249, "Polar 6 target"},
    {250, "Polar 7 target"},
    {251, "Polar 8 target"},
    {252, "Wave sig height"},
    {253, "Wave sig period"},
    {254, "Wave max height"},
    {255, "Wave max period"},
    {257, "Heave"},
    {258, "Mwa"},
    {259, "Mws"},
    {260, "Boom position"},
    {261, "Target bsp%"},
    {262, "Heading to steer"},
    {263, "Heading to steer polar"},
    {264, "Start speed to port"},
    {265, "Start speed to stbd"},
    {266, "Start speed on port"},
    {267, "Start speed on stbd"},
    {268, "Twist"},
    {269, "Sail"},
    {270, "Sail mark"},
    {271, "Sail next mark"},
    {273, "Tack/gybe loss sec"},
    {274, "Tack/gybe loss metres"},
    {239, "Tide station"},
    {275, "Instrument trip log"},
    {277, "Trim (pitch) rate"},
    {278, "Heel (roll) rate"},
    {279, "Delta polar bsp"},
    {280, "Delta target heel (roll)"},
    {281, "Deflector port"},
    {282, "Rudder port"},
    {283, "Rudder starboard"},
    {284, "Rudder toe"},
    {285, "Bsp transverse"},
    {286, "Forestay inner load"},
    {287, "Gate Time"},
    {288, "Ahead Of"},
    {289, "Boat brg from 0"},
    {290, "Boat rng from 0"},
    {291, "Deflector starboard"},
    {292, "Bobstay"},
    {293, "Outhaul"},
    {294, "D0 Port"},
    {295, "D0 Starboard"},
    {296, "D1 Port"},
    {297, "D1 Starboard"},
    {298, "V0 Port"},
    {299, "V0 Starboard"},
    {300, "V1 Port"},
    {301, "V1 StarBoard"},
    {302, "Start time to port simple"},
    {303, "Start time to starboard simple"},
    {386, "Last One"},
}};

namespace
{
// A tail starts at index i: '*', two checksum digits, CR and LF.
bool IsTail(const std::vector<uint8_t>& packet, size_t i)
{
    // The bound on i + 4 comes before the look-ahead, so a '*' near the end of the buffer reads
    // nothing beyond it: a '*' at index 10 needs at least 15 bytes. The two bytes after the '*'
    // are not checked for being hex digits.
    return packet[i] == '*' && i + 4 < packet.size() && packet[i + 3] == '\r' && packet[i + 4] == '\n';
}

// Reads hex digits of either case from the given index up to the first byte that is not one; with
// no digit there the result is 0. Both callers pass the position after the '*' of a tail, where
// the CR ends the number after at most two digits, so they get 0 to 255.
int ReadHex(const std::vector<uint8_t>& packet, size_t from)
{
    int value = 0;
    for (size_t i = from; i < packet.size() && i < from + 8; ++i)
    {
        const int c = packet[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // Each digit moves the earlier ones up by one hex place: "1A" gives 1, then 1 * 16 + 10 =
        // 26.
        value = value * 16 + digit;
    }
    return value;
}

// Picks the channels whose values ConvertExpeditionValue multiplies from days to seconds. The
// choice is by number and not by name: 146, "GPS time", is not listed and keeps its received
// value. A new time channel has to be added here as well as to the table.
bool IsTimeChannel(int32_t channel)
{
    switch (channel)
    {
    case 34: case 37: case 81: case 82: case 85: case 88: case 89: case 90: case 97: case 142: case 143:
    case 155: case 156: case 204: case 205: case 206: case 209: case 211: case 213: case 214: case 223:
    case 224: case 302: case 303:
        return true;
    default:
        return false;
    }
}

// Picks the distances below the start line, which ConvertExpeditionValue turns from miles into
// metres when they are small enough. Other distance channels, such as 84, pass through unchanged.
bool IsLineDistanceChannel(int32_t channel)
{
    return channel == 116 || channel == 207 || channel == 208;
}
} // namespace

// The leading '#' is part of the sum, the '*' is not: for "#A*" the result is 0x23 ^ 0x41 = 0x62.
// Without a '*' the whole buffer is summed, and an empty buffer gives 0.
int ExpeditionUtility::CalcCrc(std::vector<uint8_t> packet)
{
    int crc = 0;
    for (uint8_t byte : packet)
    {
        if (byte == '*')
            break;
        crc ^= byte;
    }
    return crc;
}

// Compares the sum of the packet with the digits in its tail. The search for a second '#' starts
// at index 1 because the one at index 0 opens the packet itself.
bool ExpeditionUtility::CheckCrC(std::vector<uint8_t> packet)
{
    if (packet.empty())
        return true;
    // Two packets run together are not one packet, even when the first one is sound.
    for (size_t i = 1; i < packet.size(); ++i)
        if (packet[i] == '#')
            return false;
    const int crc = CalcCrc(packet);
    for (size_t i = 0; i < packet.size(); ++i)
        if (IsTail(packet, i))
            return ReadHex(packet, i + 1) == crc;
    // With no tail there are no digits to compare, so the packet passes only if its bytes cancel
    // out to 0.
    return crc == 0;
}

// For "#A*62\r\n" the '*' is at index 2, so the result is 2 + 5 = 7 and the checksum 0x62. If
// there is no tail, checksum is left as the caller set it, so a caller that wants to notice this
// must give it a starting value. An empty packet also returns 0, but without storing -1.
size_t ExpeditionUtility::FindTail(std::vector<uint8_t> packet, int& checksum)
{
    for (size_t i = 0; i < packet.size(); ++i)
    {
        // The scan stops at the first tail, so a second packet behind a complete first one does no
        // harm here: its '#' is not reached. The '#' test below fires only when the first packet
        // was cut off before its tail.
        if (IsTail(packet, i))
        {
            checksum = ReadHex(packet, i + 1);
            return i + 5;
        }
        if (i > 0 && packet[i] == '#')
        {
            checksum = -1;
            return 0;
        }
    }
    return packet.size();
}

// Null text and text that does not begin with a number both give 0; characters after the number
// are ignored. The conversion depends on the channel alone, so the same text gives different
// results on different channels.
double ExpeditionUtility::ConvertExpeditionValue(ExChannel channel, const char* text)
{
    double value = text ? std::strtod(text, nullptr) : 0.0;
    if (IsTimeChannel(channel))
        value *= 86400.0;
    else if (IsLineDistanceChannel(channel) && std::fabs(value) <= 3276.7 / 1852.0)
        value *= 1852.0;
    return value;
}

// Gives "1,Bsp,2,Awa,..." in table order. Numbers and names share the comma as separator with no
// escaping, so a channel name must not contain one.
std::string ExpeditionUtility::ChannelListText()
{
    std::string text;
    for (const ExpeditionChannelRow& row : expeditionMap)
    {
        // Stopping here keeps the marker row, and whatever might follow it, out of the list.
        if (row.id == cExpeditionMapEnd)
            break;
        if (row.name.empty())
            continue;
        text += std::to_string(row.id);
        text += ',';
        text += row.name;
        text += ',';
    }
    // Removes the comma after the last name. The test is needed because pop_back on an empty
    // string is undefined.
    if (!text.empty())
        text.pop_back();
    return text;
}

// Does nothing without a database, and an empty list is not queued, so it cannot replace a stored
// one.
void ExpeditionUtility::UpdateDatabase(DatabaseAccess* database)
{
    const std::string text = ChannelListText();
    if (database && !text.empty())
        database->QueueDatabaseUpdate("Expedition", "channels", text);
}
