#include "distribution/ExpeditionHandler.h"

#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "distribution/ExChannel.h"
#include "distribution/ExpeditionUtility.h"
#include "logging/ExpeditionLogger.h"
#include "navigation/MagneticVariation.h"
#include "sensors/ManOverboard.h"
#include "sensors/StartTimer.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr double cMetresPerMile = 1852.0;
// '*', two checksum digits, CR and LF.
constexpr size_t cTailLength = 5;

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
    switch (packet[1])
    {
    case 'G':
        HandleGunData(packet);
        break;
    case 'M':
        HandleMarkData(packet);
        break;
    case '0':
        HandleBoatData(packet, item);
        break;
    default: // another boat's data, or another kind
        break;
    }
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
            return;
        }
        const std::string channel(packet.begin() + static_cast<long>(i), packet.begin() + static_cast<long>(channelEnd));
        const std::string value(packet.begin() + static_cast<long>(valueStart),
                                packet.begin() + static_cast<long>(valueEnd));
        i = valueEnd < bodyEnd ? valueEnd + 1 : bodyEnd;
        ProcessFields(channel, value, item);
    }
}

void ExpeditionHandler::ProcessFields(const std::string& channelText, const std::string& valueText, DataItem& item)
{
    if (channelText.empty() || valueText.empty())
        return;
    int channel = 0;
    double received = 0.0;
    // Decimal channels only, and only those of the link's range, so that no peer writes a
    // field outside 0x6801 to 0x6981; a value must be a whole finite number, never a
    // number made up from text that is none.
    if (!read_int(channelText, 10, channel) || channel < cFirstChannel || channel > cLastChannel ||
        !read_whole_double(valueText, received))
    {
        EventLogger::ErrorRateLimit(cBadPairLogId, "Expedition boat data %s,%s dropped",
                                    EscapeForLog(channelText).c_str(), EscapeForLog(valueText).c_str());
        return;
    }
    const double value = ExpeditionUtility::ConvertExpeditionValue(static_cast<ExChannel>(channel), valueText.c_str());
    if (!std::isfinite(value))
    {
        EventLogger::ErrorRateLimit(cBadPairLogId, "Expedition boat data %s,%s dropped",
                                    EscapeForLog(channelText).c_str(), EscapeForLog(valueText).c_str());
        return;
    }
    item.AddFloatDataElement(static_cast<eFieldId>(cChannelFieldBase + channel), value, true);
    switch (channel)
    {
    case 88: // "Mark Time", seconds
        item.AddFloatDataElement(eFieldTimeToWaypoint, value, true);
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
    const char* begin = fields[1].c_str();
    while (*begin == ' ' || *begin == '\t')
        ++begin;
    char* end = nullptr;
    const int savedErrno = errno;
    errno = 0;
    const double minutes = std::strtod(begin, &end);
    const bool rangeError = errno == ERANGE;
    errno = savedErrno;
    // A decimal number of minutes whose countdown fits the timer; "nan" or "inf" is none.
    const bool number = end != begin && (std::isdigit(static_cast<unsigned char>(*begin)) || *begin == '-' ||
                                         *begin == '+' || *begin == '.');
    if (!number || rangeError || !std::isfinite(minutes) || minutes * 60.0 > static_cast<double>(INT32_MAX))
    {
        if (EventLogger::DebugLineDue(cBadCommandLogId))
            EventLogger::Debug("Received Expedition command %s", EscapeForLog(fields[0]).c_str());
        return;
    }
    if (minutes > 0.0)
    {
        const auto seconds = static_cast<int32_t>(minutes * 60.0);
        // A countdown already running starts again with the new length.
        StartTimer::s_Instance.Use(
            [&](StartTimer& timer)
            {
                timer.SetLengthSeconds(seconds);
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
