#include "distribution/ExpeditionHandler.h"

#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "distribution/ExChannel.h"
#include "distribution/ExpeditionUtility.h"
#include "logging/ExpeditionLogger.h"
#include "navigation/MagneticVariation.h"
#include "nmea0183/NmeaRange.h"
#include "sensors/ManOverboard.h"
#include "sensors/StartTimer.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

namespace
{
constexpr double cMetresPerMile = 1852.0;
// '*', two checksum digits, CR and LF.
constexpr size_t cTailLength = 5;

// How a channel's value is checked against the range table.
enum class RangeCheck : uint8_t
{
    eValue,     // the value as it is
    eSize,      // its size: the sign gives a side (port or starboard, east or west, left or right)
    eLatitude,  // signed decimal degrees
    eLongitude,
};

// A channel whose value is a kind the range table knows, in the link's unit.
struct ChannelRange
{
    int channel;
    NmeaQuantity quantity;
    double factor; // to the unit of the quantity's row
    RangeCheck check;
};

constexpr double cBarPerMillibar = 0.001;

// Every channel of the link's list whose quantity the other inputs read too, in channel
// order. Expedition sends speeds in knots, angles in degrees (those off the bow signed,
// negative to port), depth in metres, temperatures in degrees Celsius, the barometer in
// millibars and distances in miles. A distance to a line or layline, and a speed or angle
// that is a difference, may have either sign; the rate of turn is checked against the
// widest rate the table has, degrees a minute, and the heel and trim rates are degrees a
// second. Times, loads, lengths, percentages, settings of the rig and the user channels have
// no row.
const ChannelRange cChannelRanges[] = {
    {1, NmeaQuantity::eWaterSpeed, 1.0, RangeCheck::eValue},          // Bsp
    {2, NmeaQuantity::eSideAngle, 1.0, RangeCheck::eSize},            // Awa
    {3, NmeaQuantity::eWindSpeed, 1.0, RangeCheck::eValue},           // Aws
    {4, NmeaQuantity::eSideAngle, 1.0, RangeCheck::eSize},            // Twa
    {5, NmeaQuantity::eWindSpeed, 1.0, RangeCheck::eValue},           // Tws
    {6, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},           // Twd
    {7, NmeaQuantity::eRudder, 1.0, RangeCheck::eValue},              // Rudder Forward
    {8, NmeaQuantity::eWaterSpeedSigned, 1.0, RangeCheck::eValue},    // Delta Target bsp
    {9, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},           // Course
    {10, NmeaQuantity::eSideAngle, 1.0, RangeCheck::eSize},           // Leeway
    {11, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},          // Current set
    {12, NmeaQuantity::eCurrentSpeed, 1.0, RangeCheck::eValue},       // Current drift
    {13, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},          // Heading
    {14, NmeaQuantity::eAirTemperature, 1.0, RangeCheck::eValue},     // Air Temperature
    {15, NmeaQuantity::eWaterTemperature, 1.0, RangeCheck::eValue},   // Sea Temperature
    {16, NmeaQuantity::ePressure, cBarPerMillibar, RangeCheck::eValue}, // Barometer
    {17, NmeaQuantity::eDepth, 1.0, RangeCheck::eValue},              // Depth
    {18, NmeaQuantity::eHeel, 1.0, RangeCheck::eValue},               // Heel (roll)
    {19, NmeaQuantity::eTrim, 1.0, RangeCheck::eValue},               // Trim (pitch)
    {20, NmeaQuantity::eRudder, 1.0, RangeCheck::eValue},             // Rudder
    {31, NmeaQuantity::eWaterSpeedSigned, 1.0, RangeCheck::eValue},   // Vmg
    {32, NmeaQuantity::eRateOfTurn, 1.0, RangeCheck::eValue},         // Rate of turn
    {33, NmeaQuantity::eDistance, 1.0, RangeCheck::eSize},            // Layline distance on starboard
    {35, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},          // Layline bearing on port
    {36, NmeaQuantity::eDistance, 1.0, RangeCheck::eSize},            // Layline distance on port
    {38, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},          // Layline bearing on starboard
    {48, NmeaQuantity::eLatitude, 1.0, RangeCheck::eLatitude},        // Latitude
    {49, NmeaQuantity::eLongitude, 1.0, RangeCheck::eLongitude},      // Longitude
    {50, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},          // Cog
    {51, NmeaQuantity::eGroundSpeed, 1.0, RangeCheck::eValue},        // Sog
    {53, NmeaQuantity::eSideAngle, 1.0, RangeCheck::eSize},           // Target Twa nav
    {54, NmeaQuantity::eWaterSpeed, 1.0, RangeCheck::eValue},         // Target bsp nav
    {55, NmeaQuantity::eWaterSpeedSigned, 1.0, RangeCheck::eValue},   // Target vmg
    {56, NmeaQuantity::eHeel, 1.0, RangeCheck::eValue},               // Target heel
    {57, NmeaQuantity::eWaterSpeed, 1.0, RangeCheck::eValue},         // Polar bsp
    {59, NmeaQuantity::eHeel, 1.0, RangeCheck::eValue},               // Polar heel
    {63, NmeaQuantity::eWaterSpeed, 1.0, RangeCheck::eValue},         // Polar Bsp nav
    {65, NmeaQuantity::eSideAngle, 1.0, RangeCheck::eSize},           // Target twa without leeway
    {70, NmeaQuantity::eGroundSpeedSigned, 1.0, RangeCheck::eValue},  // VMC to mark polar
    {79, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},          // Opposite track
    {80, NmeaQuantity::eDistance, 1.0, RangeCheck::eSize},            // Finish distance to
    {83, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},          // Start line square wind
    {84, NmeaQuantity::eDistance, 1.0, RangeCheck::eSize},            // Start distance to line
    {86, NmeaQuantity::eDistance, 1.0, RangeCheck::eSize},            // Start reach distance to line
    {87, NmeaQuantity::eWaterSpeed, 1.0, RangeCheck::eValue},         // Start reach speed to line
    {91, NmeaQuantity::eDistance, 1.0, RangeCheck::eSize},            // Xte, left or right
    {92, NmeaQuantity::eGroundSpeedSigned, 1.0, RangeCheck::eValue},  // Vmc
    {93, NmeaQuantity::eVariation, 1.0, RangeCheck::eSize},           // Magnetic variation
    {94, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},          // Gwd
    {95, NmeaQuantity::eWindSpeed, 1.0, RangeCheck::eValue},          // GWS
    {96, NmeaQuantity::eDistance, 1.0, RangeCheck::eSize},            // Layline distance
    {98, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},          // Layline bearing
    {100, NmeaQuantity::eGroundSpeedSigned, 1.0, RangeCheck::eValue}, // Vmc polar
    {101, NmeaQuantity::eGroundSpeedSigned, 1.0, RangeCheck::eValue}, // Vmc optimum
    {102, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Vmc optimum heading
    {103, NmeaQuantity::eSideAngle, 1.0, RangeCheck::eSize},          // Vmc optimum twa
    {105, NmeaQuantity::eDistance, 1.0, RangeCheck::eValue},          // Mark range
    {106, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Mark bearing
    {108, NmeaQuantity::eSideAngle, 1.0, RangeCheck::eSize},          // Mark Twa
    {109, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Current set predicted
    {110, NmeaQuantity::eCurrentSpeed, 1.0, RangeCheck::eValue},      // Current drift predicted
    {111, NmeaQuantity::eDistance, 1.0, RangeCheck::eValue},          // Next mark range
    {112, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Next mark bearing
    {113, NmeaQuantity::eSideAngle, 1.0, RangeCheck::eSize},          // Next mark Twa
    {114, NmeaQuantity::eDistance, 1.0, RangeCheck::eValue},          // Radar range
    {115, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Radar bearing
    {116, NmeaQuantity::eDistance, 1.0, RangeCheck::eSize},           // Start stern below line
    {128, NmeaQuantity::eSideAngle, 1.0, RangeCheck::eSize},          // Start bias angle
    {132, NmeaQuantity::eSideAngle, 1.0, RangeCheck::eSize},          // Next mark Awa
    {133, NmeaQuantity::eWindSpeed, 1.0, RangeCheck::eValue},         // Next mark Aws
    {138, NmeaQuantity::eDistance, 1.0, RangeCheck::eSize},           // Race note Gps reach distance to
    {140, NmeaQuantity::eWaterSpeed, 1.0, RangeCheck::eValue},        // Log Bsp
    {141, NmeaQuantity::eGroundSpeed, 1.0, RangeCheck::eValue},       // Log Sog
    {144, NmeaQuantity::eSideAngle, 1.0, RangeCheck::eSize},          // Start target twa
    {145, NmeaQuantity::eWaterSpeed, 1.0, RangeCheck::eValue},        // Start target bsp
    {147, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Twd + 90
    {148, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Twd - 90
    {152, NmeaQuantity::eSideAngle, 1.0, RangeCheck::eSize},          // Tacking angle
    {153, NmeaQuantity::eSideAngle, 1.0, RangeCheck::eSize},          // Tack angle polar
    {154, NmeaQuantity::eSideAngle, 1.0, RangeCheck::eSize},          // Target Awa
    {159, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Mark current set
    {160, NmeaQuantity::eCurrentSpeed, 1.0, RangeCheck::eValue},      // Mark current drift
    {161, NmeaQuantity::eLatitude, 1.0, RangeCheck::eLatitude},       // Mark latitude
    {162, NmeaQuantity::eLongitude, 1.0, RangeCheck::eLongitude},     // Mark longitude
    {163, NmeaQuantity::eLatitude, 1.0, RangeCheck::eLatitude},       // Start port latitude
    {164, NmeaQuantity::eLongitude, 1.0, RangeCheck::eLongitude},     // Start port longitude
    {165, NmeaQuantity::eLatitude, 1.0, RangeCheck::eLatitude},       // Start stbd latitude
    {166, NmeaQuantity::eLongitude, 1.0, RangeCheck::eLongitude},     // Start stbd longitude
    {207, NmeaQuantity::eDistance, 1.0, RangeCheck::eSize},           // Start distance below line
    {208, NmeaQuantity::eDistance, 1.0, RangeCheck::eSize},           // Start gun dist below line
    {210, NmeaQuantity::eDistance, 1.0, RangeCheck::eSize},           // Gate lay distance on starboard
    {212, NmeaQuantity::eDistance, 1.0, RangeCheck::eSize},           // Gate lay distance on port
    {215, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Layline up bearing on port
    {216, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Layline up bearing on starboard
    {217, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Layline down bearing on port
    {218, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Layline down bearing on starboard
    {225, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Lay max bearing on port
    {226, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Lay min bearing on port
    {227, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Lay max bearing on stbd
    {228, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Lay min bearing on stbd
    {229, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Twd to lay mark
    {230, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Twd to lay opposite tack
    {231, NmeaQuantity::eGroundSpeedSigned, 1.0, RangeCheck::eValue}, // Bsp-Sog
    {237, NmeaQuantity::eSideAngle, 1.0, RangeCheck::eSize},          // Target Twa
    {238, NmeaQuantity::eWaterSpeed, 1.0, RangeCheck::eValue},        // Target Bsp
    {258, NmeaQuantity::eSideAngle, 1.0, RangeCheck::eSize},          // Mwa
    {259, NmeaQuantity::eWindSpeed, 1.0, RangeCheck::eValue},         // Mws
    {262, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Heading to steer
    {263, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Heading to steer polar
    {264, NmeaQuantity::eWaterSpeed, 1.0, RangeCheck::eValue},        // Start speed to port
    {265, NmeaQuantity::eWaterSpeed, 1.0, RangeCheck::eValue},        // Start speed to stbd
    {266, NmeaQuantity::eWaterSpeed, 1.0, RangeCheck::eValue},        // Start speed on port
    {267, NmeaQuantity::eWaterSpeed, 1.0, RangeCheck::eValue},        // Start speed on stbd
    {275, NmeaQuantity::eLogDistance, 1.0, RangeCheck::eValue},       // Instrument trip log
    {277, NmeaQuantity::eGyroRate, 1.0, RangeCheck::eValue},          // Trim (pitch) rate
    {278, NmeaQuantity::eGyroRate, 1.0, RangeCheck::eValue},          // Heel (roll) rate
    {279, NmeaQuantity::eWaterSpeedSigned, 1.0, RangeCheck::eValue},  // Delta polar bsp
    {282, NmeaQuantity::eRudder, 1.0, RangeCheck::eValue},            // Rudder port
    {283, NmeaQuantity::eRudder, 1.0, RangeCheck::eValue},            // Rudder starboard
    {285, NmeaQuantity::eWaterSpeedSigned, 1.0, RangeCheck::eValue},  // Bsp transverse
    {289, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Boat brg from 0
    {290, NmeaQuantity::eDistance, 1.0, RangeCheck::eValue},          // Boat rng from 0
    {304, NmeaQuantity::eDirection, 1.0, RangeCheck::eValue},         // Target Twd
};

// The positions the link sends as two channels, latitude and longitude: a half is taken only
// with the other half of the same packet.
struct PositionChannels
{
    int latitude;
    int longitude;
    const char* name;
};

const PositionChannels cPositions[] = {
    {48, 49, "boat"},
    {161, 162, "mark"},
    {163, 164, "start line port end"},
    {165, 166, "start line starboard end"},
};

// The position the channel is half of; nullptr for any other channel.
const PositionChannels* PositionOf(int channel)
{
    for (const PositionChannels& position : cPositions)
        if (position.latitude == channel || position.longitude == channel)
            return &position;
    return nullptr;
}

// True when the channel's value lies in the range of its kind (or the channel has none);
// otherwise the range table writes its Expedition line.
bool InRange(int channel, double value)
{
    const auto* row = std::find_if(std::begin(cChannelRanges), std::end(cChannelRanges),
                                   [channel](const ChannelRange& range) { return range.channel == channel; });
    if (row == std::end(cChannelRanges))
        return true;
    double other = 0.0; // the other half of the position is checked with its own pair
    switch (row->check)
    {
    case RangeCheck::eLatitude:
        return NmeaRange::TakeDegrees(value, other, RangeInput::eExpedition);
    case RangeCheck::eLongitude:
        return NmeaRange::TakeDegrees(other, value, RangeInput::eExpedition);
    case RangeCheck::eSize:
        value = std::fabs(value);
        break;
    case RangeCheck::eValue:
        break;
    }
    return NmeaRange::Take(value, row->quantity, row->factor, RangeInput::eExpedition);
}

// A field of decimal digits only (blanks around it aside), read whole: no sign, no base prefix.
bool ReadDigits(const std::string& text, int& value)
{
    const std::string digits = trim(text);
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
           read_int(digits, 10, value);
}

// The channel a pair's channel text names: decimal digits only, and only a channel of the
// link's range, so that no peer writes a field outside 0x6801 to 0x6981; 0 for any other text.
int ChannelOf(const std::string& text)
{
    int channel = 0;
    return ReadDigits(text, channel) && channel >= ExpeditionHandler::cFirstChannel &&
                   channel <= ExpeditionHandler::cLastChannel
               ? channel
               : 0;
}

std::string Text(const std::vector<unsigned char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Where the checked text of a packet ends: its first '*' (the checksum covers the bytes
// before it, so nothing after it is taken).
size_t CheckedEnd(const std::vector<unsigned char>& packet)
{
    size_t end = 0;
    while (end < packet.size() && packet[end] != '*')
        ++end;
    return end;
}

// The fields of a gun or mark packet: its checked text split at every ','.
std::vector<std::string> CommandFields(const std::vector<unsigned char>& packet)
{
    return string_split(std::string(packet.begin(), packet.begin() + static_cast<long>(CheckedEnd(packet))), ',');
}

// The length of the packet up to and including its tail ('*', two hexadecimal digits, CR
// LF); 0 when it has none.
size_t TailEnd(const std::vector<unsigned char>& packet)
{
    int received = -2;
    const size_t end = ExpeditionUtility::FindTail(packet, received);
    if (received < 0 || end < cTailLength)
        return 0;
    if (!std::isxdigit(packet[end - 4]) || !std::isxdigit(packet[end - 3]))
        return 0;
    return end;
}
} // namespace

ExpeditionHandler::ExpeditionHandler(ExpeditionLogger& logger, ManOverboard* manOverboard,
                                     MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_logger(logger), m_manOverboard(manOverboard)
{
    if (m_messageQueue != nullptr)
        m_messageQueue->Subscribe(eLinkExpedition, this);
}

ExpeditionHandler::~ExpeditionHandler()
{
    LeaveBus();
}

void ExpeditionHandler::Update(const DataItem& item)
{
    if (item.m_linkId != eLinkExpedition)
        return;
    unsigned char* data = nullptr;
    const int size = item.GetMessageData(&data);
    if (data == nullptr || size <= 0)
        return;
    // Every '#' after the first byte starts a packet; text before the first '#' is a
    // segment of its own (and fails the checksum test).
    int start = 0;
    for (int i = 1; i <= size; ++i)
    {
        if (i < size && data[i] != '#')
            continue;
        std::vector<unsigned char> packet(data + start, data + i);
        ParseMessage(packet);
        m_logger.StoreMessage(packet, false);
        start = i;
    }
}

void ExpeditionHandler::ParseMessage(std::vector<unsigned char> packet)
{
    const size_t end = TailEnd(packet);
    if (end == 0 || packet[0] != '#' || !ExpeditionUtility::CheckCrC(std::vector<unsigned char>(packet.begin(), packet.begin() + end)))
    {
        if (EventLogger::DebugLineDue(cCrcFailureLogId))
            EventLogger::Debug("Expedition; CRC Failure");
        return;
    }
    // What follows the tail (a second line end) is not part of the packet.
    packet.resize(end);

    DataItem item(eSenderExpedition, eInstanceNet, this, ' ');
    // The kind is the whole first field: "G", "M" or a boat number (ours is 0).
    const std::string kind = CommandFields(packet).front().substr(1);
    int boat = -1;
    if (kind == "G")
        HandleGunData(packet);
    else if (kind == "M")
        HandleMarkData(packet);
    else if (ReadDigits(kind, boat) && boat == 0)
        HandleBoatData(packet, item);
    // Otherwise another boat's data, or another kind.
    if (!item.m_elements.empty() && m_messageQueue != nullptr)
        m_messageQueue->PublishData(std::move(item));
}

void ExpeditionHandler::HandleBoatData(const std::vector<unsigned char>& packet, DataItem& item)
{
    // The body ends at the first '*': the checksum covers nothing after it.
    const size_t bodyEnd = CheckedEnd(packet);
    if (bodyEnd < 2)
        return;
    // Past the boat number: after the first ',' from the second byte on.
    size_t i = 1;
    while (i < bodyEnd && packet[i] != ',')
        ++i;
    if (i >= bodyEnd)
        return;
    ++i;

    // The pairs taken, in packet order, and the channels of pairs refused.
    std::vector<ReceivedPair> taken;
    std::vector<int> refused;
    while (i < bodyEnd)
    {
        size_t channelEnd = i;
        while (channelEnd < bodyEnd && packet[channelEnd] != ',')
            ++channelEnd;
        const size_t valueStart = channelEnd < bodyEnd ? channelEnd + 1 : bodyEnd;
        size_t valueEnd = valueStart;
        while (valueEnd < bodyEnd && packet[valueEnd] != ',')
            ++valueEnd;
        if (channelEnd - i > cMaxFieldLength || valueEnd - valueStart > cMaxFieldLength)
        {
            if (EventLogger::DebugLineDue(cDiscardedLogId))
                EventLogger::Debug("Discarded Expedition boat data %s", EscapeForLog(Text(packet)).c_str());
            // The pairs before it are still taken; a pair too long to read is refused, so a
            // half of a position its channel text names (however long that text is) drops that
            // position as any refused half does.
            const int channel = ChannelOf(
                std::string(packet.begin() + static_cast<long>(i), packet.begin() + static_cast<long>(channelEnd)));
            if (channel != 0)
                refused.push_back(channel);
            break;
        }
        ReceivedPair pair;
        pair.channelText.assign(packet.begin() + static_cast<long>(i), packet.begin() + static_cast<long>(channelEnd));
        pair.valueText.assign(packet.begin() + static_cast<long>(valueStart),
                              packet.begin() + static_cast<long>(valueEnd));
        i = valueEnd < bodyEnd ? valueEnd + 1 : bodyEnd;
        if (ReadPair(pair))
            taken.push_back(std::move(pair));
        else if (pair.channel != 0)
            refused.push_back(pair.channel);
    }

    const auto count = [](const std::vector<int>& channels, int channel)
    { return std::count(channels.begin(), channels.end(), channel); };
    std::vector<int> present;
    for (const ReceivedPair& pair : taken)
        present.push_back(pair.channel);
    for (const ReceivedPair& pair : taken)
    {
        // Half a position is no position: both halves come in this packet, once each, or neither
        // is taken (a half given twice would pair a value with one the peer never sent with it).
        const PositionChannels* position = PositionOf(pair.channel);
        if (position == nullptr)
        {
            AddChannel(pair.channel, pair.value, item);
            continue;
        }
        const auto latitudes = count(present, position->latitude);
        const auto longitudes = count(present, position->longitude);
        if (latitudes == 0 || longitudes == 0 || count(refused, position->latitude) > 0 ||
            count(refused, position->longitude) > 0)
            EventLogger::ErrorRateLimit(cHalfPositionLogId,
                                        "Expedition boat data %s,%s dropped: the other half of the %s position "
                                        "is missing or refused in its packet",
                                        EscapeForLog(pair.channelText).c_str(), EscapeForLog(pair.valueText).c_str(),
                                        position->name);
        else if (latitudes > 1 || longitudes > 1)
            EventLogger::ErrorRateLimit(cRepeatedHalfLogId,
                                        "Expedition boat data %s,%s dropped: a half of the %s position comes twice "
                                        "in its packet",
                                        EscapeForLog(pair.channelText).c_str(), EscapeForLog(pair.valueText).c_str(),
                                        position->name);
        else
            AddChannel(pair.channel, pair.value, item);
    }
}

bool ExpeditionHandler::ReadPair(ReceivedPair& pair)
{
    // A value must be a whole finite decimal number, never a number made up from text that
    // is none; an empty one is refused as any other (the channel it names is a refused one).
    const int channel = ChannelOf(pair.channelText);
    pair.channel = channel;
    double received = 0.0;
    if (channel == 0 || !read_decimal(pair.valueText, received))
    {
        EventLogger::ErrorRateLimit(cBadPairLogId, "Expedition boat data %s,%s dropped",
                                    EscapeForLog(pair.channelText).c_str(), EscapeForLog(pair.valueText).c_str());
        return false;
    }
    pair.value = ExpeditionUtility::ConvertExpeditionValue(static_cast<ExChannel>(channel), pair.valueText.c_str());
    if (!std::isfinite(pair.value))
    {
        EventLogger::ErrorRateLimit(cBadPairLogId, "Expedition boat data %s,%s dropped",
                                    EscapeForLog(pair.channelText).c_str(), EscapeForLog(pair.valueText).c_str());
        return false;
    }
    // A value outside the range of its kind is never stored, nor sent on.
    return InRange(channel, pair.value);
}

void ExpeditionHandler::AddChannel(int channel, double value, DataItem& item)
{
    item.AddFloatDataElement(static_cast<eFieldId>(cChannelFieldBase + channel), value, true);
    switch (channel)
    {
    case 88: // "Mark Time", seconds (sent in days): the time to go in whole seconds, as RMB's
        if (value >= 0.0 && value <= static_cast<double>(INT_MAX))
            item.AddIntegerDataElement(eFieldTimeToWaypoint, std::lround(value), true);
        break;
    case 91: // "Xte", miles
        item.AddFloatDataElement(eFieldGNSSXTE, value * cMetresPerMile, true);
        break;
    case 92: // "Vmc"
        item.AddFloatDataElement(eFieldGNSSVMC, value, true);
        break;
    case 105: // "Mark range", miles
        item.AddFloatDataElement(eFieldDistToWaypointGC, value * cMetresPerMile, true);
        break;
    case 106: // "Mark bearing", magnetic
    {
        const Angle magnetic(value);
        item.AddAngleDataElement(eFieldBearingToWptMGC, magnetic, true);
        MagneticVariation::AddTrue(item, eFieldBearingToWptTGC, magnetic);
        break;
    }
    case 161: // "Mark latitude"
        item.AddFloatDataElement(eFieldWaypointLatitude, value, false);
        break;
    case 162: // "Mark longitude"
        item.AddFloatDataElement(eFieldWaypointLongitude, value, false);
        break;
    default:
        break;
    }
}

void ExpeditionHandler::HandleGunData(const std::vector<unsigned char>& packet)
{
    const std::vector<std::string> fields = CommandFields(packet);
    if (fields.size() < 2)
        return;
    double minutes = 0.0;
    // A decimal number of minutes whose countdown fits the timer.
    if (!read_decimal(fields[1], minutes) || minutes * 60.0 > static_cast<double>(INT32_MAX))
    {
        if (EventLogger::DebugLineDue(cBadCommandLogId))
            EventLogger::Debug("Received Expedition command %s", EscapeForLog(fields[0]).c_str());
        return;
    }
    if (minutes > 0.0)
    {
        const auto seconds = static_cast<int32_t>(minutes * 60.0);
        // A countdown already running starts again with the new length; a length the timer
        // refuses starts nothing.
        StartTimer::s_Instance.Use(
            [&](StartTimer& timer)
            {
                if (timer.SetLengthSeconds(seconds))
                    timer.Start();
            });
    }
    else
        StartTimer::s_Instance.Use([](StartTimer& timer) { timer.SetRunning(false); });
}

void ExpeditionHandler::HandleMarkData(const std::vector<unsigned char>& packet)
{
    const std::vector<std::string> fields = CommandFields(packet);
    if (fields.size() >= 6 && fields[5] == "X" && m_manOverboard != nullptr && !m_manOverboard->IsActive())
        m_manOverboard->TriggerMOB(eMOBSourceExpedition);
}
