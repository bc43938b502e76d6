/*
 * Turns incoming Fastnet frames into published values, acknowledgements, answers and actions such
 * as starting the race timer, raising or clearing man overboard and resetting alarms. Update
 * receives a frame from the message queue and ParseMessage picks the action from its command byte;
 * value frames are walked field by field and each field is looked up in m_inputMap, which names
 * the handler and target field. Decoded values of one frame gather in a single DataItem that is
 * published when the frame is done. LoadConfig fills the map, and m_inputMutex guards it. Methods
 * ending in Locked expect the caller to hold that mutex, which they must not take again.
 */
#include "fastnet/FastNetParser.h"

#include "calc/BoatSpeed.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/SenderIds.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "displays/UserChannels.h"
#include "fastnet/FastNetCompiler.h"
#include "fastnet/FastNetData.h"
#include "fastnet/FastNetUtils.h"
#include "logging/FastnetLogger.h"
#include "navigation/GPSData.h"
#include "navigation/MagneticVariation.h"
#include "nmea0183/NmeaRange.h"
#include "nmea0183/NmeaUtility.h"
#include "sensors/Alarm.h"
#include "sensors/ManOverboard.h"
#include "sensors/StartTimer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr int cBadFieldLogId = 9120;
constexpr int cResetLogId = 9121;
constexpr int cPilotAlarmLogId = 9122;
constexpr int cBadPositionLogId = 9123;
constexpr int cNoNumberLogId = 9124;
constexpr int cUnreadablePositionLogId = 9126;
constexpr int cTimerLengthUnsentLogId = 9127;
constexpr unsigned char cMainNode = FastNetCompiler::cMainNode;
constexpr unsigned char cHeadingChannel = 73;
constexpr unsigned char cFastHeadingChannel = 74;
constexpr unsigned char cAutopilotStateChannel = 6;
// A channel in a value frame is one byte, so 256 can't clash with a real one. It serves only as
// the map key that lets the position command through.
constexpr uint16_t cPositionChannel = 256;
// The sixth consecutive ordinary heading is the first one used; see HandleHeadingData for the
// count.
constexpr int cHeadingSamplesBeforeUse = 6;

// Both ends are included. Announcements and power-downs are acted on only for these nodes.
bool IsDisplay(unsigned char node)
{
    return node >= 0x20 && node <= 0x6F;
}

// Narrower than IsDisplay: nodes 0x30 to 0x4F are left out. Node 0x30 can therefore announce
// itself, but its heading-node request gets no answer and its heading-node setting is not taken.
bool MayAskHeadingNode(unsigned char node)
{
    return (node >= 0x20 && node <= 0x2F) || (node >= 0x50 && node <= 0x6F);
}

// The node a heading-node response or value set carries in bytes 8-9 (format 0x21); 0
// when the value is no node number.
unsigned char HeadingNodeValue(const unsigned char* frame)
{
    // Bytes 00 0A give node 10; 01 0A gives 0, since 266 does not fit a node number. Callers check
    // that the frame is longer than 9 bytes before calling.
    return frame[8] == 0 ? frame[9] : 0;
}

// The value of a field whose length bytes lie from offset: 2 bytes sign-extended, 4 bytes
// as a 32-bit integer.
int32_t ReadValue(const unsigned char* frame, int offset, int length)
{
    // The bytes come high byte first and the int16_t cast extends the sign: FF FE becomes 0xFFFE
    // and then -2.
    if (length == 2)
        return static_cast<int16_t>(static_cast<uint16_t>(frame[offset] << 8 | frame[offset + 1]));
    // Every length other than 2 is read as four bytes, so the caller must let through only 2 and
    // 4. Each byte is widened to unsigned before shifting, which keeps a high first byte from
    // being shifted into the sign bit of an int.
    return static_cast<int32_t>(static_cast<uint32_t>(frame[offset]) << 24 |
                                static_cast<uint32_t>(frame[offset + 1]) << 16 |
                                static_cast<uint32_t>(frame[offset + 2]) << 8 | frame[offset + 3]);
}

// Formats whose value is no number: a time of day or timer (0x05, 0x15) and segment
// characters (0x06; "----" is how a display is told a value is not available).
bool CarriesNoNumber(unsigned char format)
{
    return format == 0x05 || format == 0x06 || format == 0x15;
}

// The ends of a value's width, 0x7FFF and 0x8000 (or 0x7FFFFFFF and 0x80000000): where a
// sender's number runs out, never a reading.
bool IsEndOfWidth(int32_t value, int length)
{
    if (length == 2)
        return value == std::numeric_limits<int16_t>::max() || value == std::numeric_limits<int16_t>::min();
    return value == std::numeric_limits<int32_t>::max() || value == std::numeric_limits<int32_t>::min();
}

// The number a display shows for a raw value in a format; course over ground and the
// autopilot state keep 12 bits and an unsigned angle.
double DecodeValue(int32_t value, unsigned char format, bool twelveBits)
{
    // Nine bits hold 0 to 511, enough for whole degrees: 0x0168 gives 360. Higher bits are
    // dropped.
    if (format == 0x07 || format == 0x08)
        return value & 0x1FF;
    if (format == 0x03 || format == 0x13)
    {
        // The low byte is the size of the angle and bit 15 its sign, so this is not two's
        // complement: 0x8005 reads as -5, or as 5 when twelveBits is set.
        const double angle = value & 0xFF;
        return (!twelveBits && (value & 0x8000) != 0) ? -angle : angle;
    }
    // The top two bits of the format give the number of decimals. 0x61 >> 6 is 1, so a raw 123
    // becomes 12.3; 0x91 >> 6 is 2, so the same raw value becomes 1.23.
    const double scale = std::pow(10.0, format >> 6);
    return (twelveBits ? (value & 0xFFF) : value) / scale;
}

// DecodeValue of an input's value: NaN (unknown) in a format without a number, and for a
// raw value at the end of its width in every other format, before any bits are masked
// (masked, 0x7FFF would read as a course of 40.95 with two decimals and 0x8000 as 0);
// the latter writes the rate-limited line.
double DecodeInput(unsigned char source, uint16_t channel, int32_t value, unsigned char format, int length,
                   bool twelveBits)
{
    // Tested before the width check so that dashes and times are passed over silently, without the
    // log line below.
    if (CarriesNoNumber(format))
        return std::numeric_limits<double>::quiet_NaN();
    if (IsEndOfWidth(value, length))
    {
        EventLogger::ErrorRateLimit(cNoNumberLogId,
                                    "Fastnet channel %d from node %d holds no number (0x%X, format 0x%02X): dropped",
                                    channel, source, static_cast<unsigned>(value), format);
        return std::numeric_limits<double>::quiet_NaN();
    }
    return DecodeValue(value, format, twelveBits);
}

// The kind of value an input field holds, for the range table; false for a field with no
// range (load cells).
bool QuantityOf(eFieldId field, NmeaQuantity& quantity)
{
    switch (field)
    {
    case eFieldBoatSpeedKts_0202:
        quantity = NmeaQuantity::eWaterSpeed;
        return true;
    case eFieldRudderAngleDeg:
        quantity = NmeaQuantity::eRudder;
        return true;
    case eFieldGNSSCOGT:
    case eFieldGNSSCOGM:
        quantity = NmeaQuantity::eDirection;
        return true;
    case eFieldGNSSSOGKts:
        quantity = NmeaQuantity::eGroundSpeed;
        return true;
    default:
        return false;
    }
}
} // namespace

// Builds the frame sender from the same configuration, logger and queue, then hands over to the
// constructor below, which does the remaining set-up for both.
FastNetParser::FastNetParser(BoatSpeed* boatSpeed, ConfigManager& config, DatabaseAccess* database,
                             FastnetLogger& logger, ManOverboard* manOverboard, MessageQueue<DataItem>* messageQueue,
                             RequestHandler* requestHandler, UserChannels* userChannels)
    : FastNetParser(boatSpeed, config, database, logger, manOverboard, messageQueue, userChannels,
                    std::make_unique<FastNetCompiler>(config, logger, messageQueue, requestHandler))
{
}

FastNetParser::FastNetParser(BoatSpeed* boatSpeed, ConfigManager& config, DatabaseAccess* database,
                             FastnetLogger& logger, ManOverboard* manOverboard, MessageQueue<DataItem>* messageQueue,
                             UserChannels* userChannels, std::unique_ptr<FastNetCompiler> compiler)
    : IDataItemObserver(messageQueue), m_boatSpeed(boatSpeed), m_config(config), m_database(database),
      m_logger(logger), m_manOverboard(manOverboard), m_userChannels(userChannels), m_compiler(std::move(compiler))
{
    // Called from the body, when all members are initialised: Start loads the configuration, which
    // already sends frames through m_compiler, and then subscribes, after which Update may be
    // called.
    Start();
}

FastNetParser::~FastNetParser()
{
    // The bus is left before the map is emptied, so that no new frame is looked up in a map being
    // torn down.
    LeaveBus();
    std::lock_guard<std::mutex> lock(m_inputMutex);
    m_inputMap.clear();
}

void FastNetParser::Start()
{
    // The map is filled before subscribing. With an empty map HandleMessage refuses each channel,
    // so a frame arriving earlier would give raw values only.
    LoadConfig();
    if (m_messageQueue != nullptr)
    {
        m_messageQueue->Subscribe(eLinkFastnet, this);
        m_messageQueue->Subscribe(eSenderConfig, this);
    }
    if (m_database != nullptr)
        m_database->QueueDatabaseUpdate(Section::cFastnetInput, Key::cLoadcellChannels, cLoadCellChannels);
}

void FastNetParser::Close()
{
    m_closed = true;
}

void FastNetParser::Update(const DataItem& item)
{
    // Configuration notices are recognised by their sender, so they are handled before the link
    // test that would otherwise decide their fate. Three kinds cause a full reload; the others are
    // ignored here.
    if (item.m_sender == eSenderConfig)
    {
        if (item.m_configId == eConfigFastnet || item.m_configId == eConfigLoadcell ||
            item.m_configId == eConfigReloadAll)
            LoadConfig();
        return;
    }
    if (item.m_linkId != eLinkFastnet)
        return;
    unsigned char* frame = nullptr;
    const int length = item.GetMessageData(&frame);
    if (length < 1)
        return;
    ParseMessage(frame, length, static_cast<uint8_t>(item.m_sender));
    // Frames the processor sent itself are parsed above but not stored in the Fastnet log from
    // here.
    if (item.m_sender != eSenderOZProcessor)
        m_logger.StoreSentence(std::vector<unsigned char>(frame, frame + length), false);
}

void FastNetParser::ParseMessage(const unsigned char* frame, int length, uint8_t sender)
{
    if (length < FastNetUtils::cHeaderSize)
        return;
    const bool own = sender == eSenderOZProcessor;
    const unsigned char destination = frame[0];
    const unsigned char source = frame[1];
    const unsigned char size = frame[2];
    const unsigned char command = frame[3];
    // Both bytes are read only when the frame is longer than 6 bytes; otherwise they stay 0. Zero
    // matches none of the 'u', 'i', 'I' or 0xCF tests below, so a short frame doesn't start a
    // timer or clear a log. The reset and pilot alarm commands make no such test and go on with
    // the zeros.
    const unsigned char d0 = length > 6 ? frame[5] : 0;
    const unsigned char d1 = length > 6 ? frame[6] : 0;

    // Collects what the handlers decode from this one frame, so that values which belong together,
    // such as latitude and longitude, go out in one publication at the end.
    DataItem itemA(eSenderFastnet, static_cast<eSenderInstance>(0), this, 'A');
    if (command == 0x01)
        HandleDataCmd(frame, length, own, itemA);
    // The processor's own frames give raw channel values only.
    if (own)
        return;

    switch (command)
    {
    case 0x03:
        HandleLatLongData(frame, length, itemA);
        break;
    case 0x04:
        if (length > 6)
            HandleMobDataCmd(source, d0, d1);
        break;
    // An announcing display may know nothing yet, so the enable lists, labels, menus and compass
    // mode are made due again, and output is enabled for that node. The node is also remembered:
    // the event is logged only the first time, and a power-down is accepted only from a remembered
    // node.
    case 0x0A:
        if (IsDisplay(source))
        {
            FastNetData::ResetChannelEnable();
            if (m_announcedNodes.insert(source).second)
                EventLogger::LogEventRateLimit(cAnnounceLogId, "Fastnet announce from Node %d (0x%02X)", source,
                                               source);
            FastNetData::ResetSystemBearingModeSendCount();
            FastNetCompiler::EnableFastnetOutput(true, source);
        }
        break;
    // Output is switched off only on strict terms: an empty broadcast from a display that has
    // announced itself. A frame missing any of these conditions is ignored.
    case 0xC8:
        if (IsDisplay(source) && size == 0 && destination == FastNetCompiler::cAllNodes &&
            m_announcedNodes.count(source) != 0)
        {
            EventLogger::LogEventRateLimit(cPowerDownLogId, "Fastnet Powerdown Received");
            FastNetCompiler::EnableFastnetOutput(false, source);
        }
        break;
    // Three commands share two actions, told apart by the selector in d1. With 'u', 0xCC and 0xDA
    // start the countdown; with 0xCF, 0xCB and 0xCC clear the trip log. Other pairs, such as 0xCB
    // with 'u', do nothing and are not acknowledged.
    case 0xCB:
    case 0xCC:
    case 0xDA:
        if (d1 == 'u' && command != 0xCB)
        {
            StartTimer::StartTimerCountdown();
            SendAck(source, d0);
        }
        else if (d1 == 0xCF && command != 0xDA)
        {
            // The trip log only: the stored (total) log stays.
            if (m_boatSpeed != nullptr)
                m_boatSpeed->SetTripLog(0.0);
            SendAck(source, d0);
        }
        break;
    case 0xCF:
        if (MayAskHeadingNode(source) && destination == cMainNode && length > 6 && d1 == 'i')
        {
            // The handler searches m_inputMap without locking, so the mutex is taken here and held
            // for the whole answer.
            std::lock_guard<std::mutex> lock(m_inputMutex);
            HandleHeadingNodeRequestLocked(source, cMainNode, d0);
        }
        break;
    case 0xD3:
        // Another node's answer to a display (never the processor's own node 5).
        if (length > 9 && d1 == cHeadingNodeSelector && frame[7] == 0x21 && source != cMainNode)
            HandleHeadingNodeResponse(source, HeadingNodeValue(frame));
        break;
    case 0xD0:
        if (length > 6 && frame[6] == 'u')
            HandleTimerStartValueReq(source, d0);
        else if (length > 6 && frame[6] == 'I')
            HandleSystemBearingModeReq(source, d0);
        break;
    case 0xD4:
        // The value sits in bytes 8 and 9, hence the length test. The acknowledgement at the end
        // is sent whichever selector came in, also when the value was not taken over.
        if (length > 9)
        {
            if (d1 == 'u')
            {
                // Minutes come high byte first: 00 05 is 5 minutes, set as 300 seconds. The
                // largest value, 65535 minutes, is 3932100 seconds and still fits an int.
                const int minutes = frame[8] << 8 | frame[9];
                StartTimer::s_Instance.Use([&](StartTimer& timer) { timer.SetLengthSeconds(minutes * 60); });
            }
            else if (d1 == 'I')
            {
                // 1 means true and 0 magnetic, the same coding HandleSystemBearingModeReq answers
                // with. Another number leaves the mode as it is.
                if (frame[9] == 1)
                    FastNetData::SetCompassType(eCompassTrue, source);
                else if (frame[9] == 0)
                    FastNetData::SetCompassType(eCompassMagnetic, source);
            }
            else if (d1 == cHeadingNodeSelector && MayAskHeadingNode(source) && destination == cMainNode)
            {
                const unsigned char node = HeadingNodeValue(frame);
                if (node != 0)
                    SetHeadingNode(node);
            }
            SendAck(source, d0);
        }
        break;
    case 0xDB:
        if (d1 == 'u')
        {
            StartTimer::s_Instance.Use([](StartTimer& timer) { timer.SetRunning(false); });
            SendAck(source, d0);
        }
        break;
    case 0xDC:
        if (d1 == 'u')
        {
            StartTimer::s_Instance.Use([](StartTimer& timer) { timer.ToggleRunning(); });
            SendAck(source, d0);
        }
        break;
    case 0xE7:
        // A display sends these when a button is pressed; a peer repeating them must not
        // flood the event log.
        EventLogger::LogEventRateLimit(cResetLogId, "FastnetParser::ParseMessage() Reset Received from 0x%x", source);
        // The relay and the alarm codes are reset whoever sent the frame. Only a reset from node 1
        // or the main node is also sent on, as alarm d1 with its state false, the counterpart of
        // the true sent for a pilot alarm below.
        Alarm::SwitchGeneralRelay(false);
        Alarm::GetInstance().Use([](Alarm& alarm) { alarm.ResetAlarmCodes(false); });
        SendAck(source, d0);
        if ((source == 1 || source == cMainNode) && m_compiler)
            m_compiler->SendAlarm(d1, false, cMainNode);
        break;
    case 0xE8:
        EventLogger::LogEventRateLimit(cPilotAlarmLogId, "FastnetParser::ParseMessage() Pilot Alarm from %d", source);
        // Frames from other nodes are logged and nothing more. The system alarm is raised whatever
        // the destination, but the acknowledgement and the alarm frame go out only when node 1 or
        // the main node was addressed.
        if (source == cAutopilotNode)
        {
            Alarm::RaiseSystemAlarm();
            if (destination == 1 || destination == cMainNode)
            {
                SendAck(cAutopilotNode, d0);
                if (m_compiler)
                    m_compiler->SendAlarm(d1, true, cAutopilotNode);
            }
        }
        break;
    default:
        break;
    }

    // A frame that decoded to nothing publishes no item. The processor's own frames have already
    // returned above.
    if (!itemA.m_elements.empty() && m_messageQueue != nullptr)
        m_messageQueue->PublishData(std::move(itemA));
}

void FastNetParser::HandleDataCmd(const unsigned char* frame, int length, bool own, DataItem& itemA)
{
    const unsigned char source = frame[1];
    const int size = frame[2];
    if (length < 6 || size < 1)
        return;
    // A field counts only when it lies wholly inside both the received bytes and the size.
    const int end = std::min(length, FastNetUtils::cHeaderSize + size);
    const eSenderId rawSender = own ? eSenderOZProcessor : eSenderFastnet;
    int offset = FastNetUtils::cHeaderSize;
    // A field is a channel byte, a format byte and a value of 2 or 4 bytes, so the walk moves on
    // by 4 or 6 bytes. At least the first two must be there to learn the length.
    while (offset + 2 <= end)
    {
        const unsigned char channel = frame[offset];
        const unsigned char format = frame[offset + 1];
        const int valueLength = FastNetUtils::FormatLength(format);
        // Without a known length the start of the next field can't be found either, so the rest of
        // the frame is given up. Fields already handled keep their effect.
        if (valueLength != 2 && valueLength != 4)
            break;
        if (offset + 2 + valueLength > end)
        {
            EventLogger::ErrorRateLimit(cBadFieldLogId, "Fastnet channel %d from node %d cut short: dropped", channel,
                                        source);
            break;
        }
        const int32_t value = ReadValue(frame, offset + 2, valueLength);
        const int statusOffset = offset + 2 + valueLength;
        // The heading mode byte as the output writes it: 0 true, 1 magnetic; missing counts as 0.
        const bool magnetic = statusOffset < end && (frame[statusOffset] & 0x01) != 0;
        offset += 2 + valueLength;

        // The raw number is published for each field, before the configuration is consulted, so
        // channels that are not set up as inputs are seen too. The field id is the first user-data
        // id plus the channel, and the sending node is the sender instance.
        if (m_messageQueue != nullptr)
        {
            DataItem itemB(rawSender, static_cast<eSenderInstance>(source), this, 'A');
            itemB.AddIntegerDataElement(static_cast<eFieldId>(eFieldUserDataFirst + channel), value, true);
            m_messageQueue->PublishData(std::move(itemB));
        }
        // The processor's own frames (its off frames too) never change a channel's owner or
        // format: the configuration gives those. Nor does a peer's frame in characters (its
        // off frame, dashes): it says nothing of the format the channel's numbers come in.
        UserChannels::NoteFrame(channel, source, format, !own && format != FastNetUtils::cCharactersFormat);

        if (own)
            continue;
        // Fast heading has no entry of its own: channel 74 is looked up as 73, so one heading
        // setting admits both. The handler still gets the real channel, because the two are
        // decoded differently.
        InputConfig input;
        const uint16_t lookup = channel == cFastHeadingChannel ? cHeadingChannel : channel;
        if (!HandleMessage(source, lookup, input))
            continue;
        // Entries with the position handler match neither branch, as positions arrive by their own
        // command. Characters are refused for headings at this point because the fast heading
        // branch doesn't go through DecodeInput and would take them for an angle.
        if (input.handler == eHandlerNormal)
            HandleNormalData(input, source, channel, format, value, valueLength, itemA);
        else if (input.handler == eHandlerHeading && format != 0x06)
            HandleHeadingData(source, channel, format, value, valueLength, magnetic, itemA);
    }
}

void FastNetParser::HandleNormalData(const InputConfig& input, unsigned char source, uint16_t channel,
                                     unsigned char format, int32_t value, int length, DataItem& itemA)
{
    if (channel == cAutopilotStateChannel)
    {
        // The state counts only from the autopilot node and while the system alarm is on. It is
        // published at once in an item sent as the processor's, not added to itemA, which goes out
        // as Fastnet data.
        if (source != cAutopilotNode || !Alarm::m_systemAlarm || m_messageQueue == nullptr)
            return;
        double state = DecodeValue(value, format, true);
        // State 512 is treated as state 0, so both are published as the same value.
        if (state == 512.0)
            state = 0.0;
        // A state that decodes to no number is an unknown code, recorded as -1: a number
        // that is not one would be an unknown value in the store, and no alarm at all.
        if (!std::isfinite(state))
            state = -1.0;
        DataItem alarm(eSenderOZProcessor, static_cast<eSenderInstance>(0), nullptr, 'A');
        alarm.AddFloatDataElement(input.field, state, false);
        m_messageQueue->PublishData(std::move(alarm));
        return;
    }
    // These two course channels are decoded from 12 bits. With one decimal, 0x1708 is cut to
    // 0x708, or 1800, and read as 180.0.
    const bool course = channel == 233 || channel == 234;
    double decoded = DecodeInput(source, channel, value, format, length, course);
    if (std::isnan(decoded))
        return;
    // A value outside the range of its kind is unknown: never stored, nor fed to what is
    // calculated from it.
    NmeaQuantity quantity = NmeaQuantity::eCount;
    if (QuantityOf(input.field, quantity) && !NmeaRange::Take(decoded, quantity, 1.0, RangeInput::eFastnet))
        return;
    itemA.AddFloatDataElement(input.field, decoded, true);
}

void FastNetParser::HandleHeadingData(unsigned char source, uint16_t channel, unsigned char format, int32_t value,
                                      int length, bool magnetic, DataItem& itemA)
{
    double heading = 0.0;
    if (channel == cHeadingChannel)
    {
        // The first five ordinary headings after start, or after a fast heading, are skipped and
        // the sixth is used. While fast headings keep arriving the count returns to 0 each time,
        // so the coarser channel takes over only after they have stopped. The count rises before
        // decoding, so an unreadable sample counts as well.
        if (++m_headingSampleCount < cHeadingSamplesBeforeUse)
            return;
        heading = DecodeInput(source, channel, value, format, length, false);
        if (std::isnan(heading) || !NmeaRange::Take(heading, NmeaQuantity::eDirection, 1.0, RangeInput::eFastnet))
            return;
    }
    else if (channel == cFastHeadingChannel)
    {
        // Reset before the zero test, so even a fast heading that is not used holds the ordinary
        // channel back.
        m_headingSampleCount = 0;
        if ((value & 0xFFFF) == 0)
            return;
        // The factor is 360 / 65536, a full turn over 16 bits: 0x4000 gives 90 degrees and 0x8000
        // gives 180. The mask undoes the sign extension of ReadValue, which would make the upper
        // half negative.
        heading = (value & 0xFFFF) * 0.0054931640625;
    }
    else
    {
        return;
    }
    // The received heading is stored under its own reference, and MagneticVariation is given the
    // item to add the other one, so the mode byte decides which of the two is measured and which
    // is derived.
    const Angle angle(heading);
    if (magnetic)
    {
        itemA.AddAngleDataElement(eFieldHeadingDegM_0501, angle, true);
        MagneticVariation::AddTrue(itemA, eFieldHeadingDegT_0500, angle);
    }
    else
    {
        itemA.AddAngleDataElement(eFieldHeadingDegT_0500, angle, true);
        MagneticVariation::AddMagnetic(itemA, eFieldHeadingDegM_0501, angle);
    }
}

void FastNetParser::HandleLatLongData(const unsigned char* frame, int length, DataItem& itemA)
{
    const unsigned char source = frame[1];
    {
        // A position is accepted through an entry for this node or one stored under the bare
        // channel. The lock covers the lookup only and is released before the text is parsed.
        std::lock_guard<std::mutex> lock(m_inputMutex);
        if (m_inputMap.count(MakeNodeChannelPair(source, cPositionChannel)) == 0 &&
            m_inputMap.count(cPositionChannel) == 0)
            return;
    }
    // Reading stops at the declared size, and a frame with fewer bytes than it declares is dropped
    // whole, since a number cut short could still read as a valid but different position.
    const int end = FastNetUtils::cHeaderSize + frame[2];
    if (length < end)
    {
        EventLogger::ErrorRateLimit(cBadPositionLogId, "Fastnet position from node %d cut short: dropped", source);
        return;
    }
    // The size test comes first: with at least 21 declared bytes known to have been received, byte
    // 6 can be read.
    if (frame[2] < 21 || frame[6] != 'P')
        return;
    // Digits up to a hemisphere letter or a blank (the letter then follows the blank).
    auto readPart = [&](int& pos, char first, char second, std::string& text, char& hemisphere) {
        // Both "5030.0N" and "5030.0 N" give the text "5030.0" and the hemisphere N. Text stops at
        // 15 characters; with more digits than that, the next digit is taken as the hemisphere and
        // the position is refused below. Each read first checks pos against end.
        while (pos < end && text.size() < 15 && frame[pos] != first && frame[pos] != second && frame[pos] != ' ')
            text.push_back(static_cast<char>(frame[pos++]));
        hemisphere = 0;
        if (pos < end && frame[pos] == ' ')
            ++pos;
        if (pos < end)
            hemisphere = static_cast<char>(frame[pos++]);
    };
    int pos = 7;
    std::string latitudeText;
    std::string longitudeText;
    char north = 0;
    char east = 0;
    readPart(pos, 'N', 'S', latitudeText, north);
    // One character after the latitude hemisphere is passed over.
    const bool blank = pos < end && frame[pos] == ' ';
    // This may step one past end, which readPart tolerates because it compares before reading. If
    // the character passed over was a blank, the longitude stays empty and the position is
    // dropped.
    ++pos;
    if (!blank)
        readPart(pos, 'E', 'W', longitudeText, east);
    // An empty part leaves the position unknown. Each part is a decimal number read whole,
    // without a sign (its hemisphere letter gives that: N or S, E or W); anything else is
    // no position.
    if (latitudeText.empty() || longitudeText.empty())
        return;
    double latitudeMinutes = 0.0;
    double longitudeMinutes = 0.0;
    // signbit also catches "-0", which a comparison with zero would let through. The text is
    // escaped for the log because it comes straight from the wire.
    if (!read_decimal(latitudeText, latitudeMinutes) || std::signbit(latitudeMinutes) ||
        !read_decimal(longitudeText, longitudeMinutes) || std::signbit(longitudeMinutes) ||
        (north != 'N' && north != 'S') || (east != 'E' && east != 'W'))
    {
        EventLogger::ErrorRateLimit(cUnreadablePositionLogId, "Fastnet position from node %d unreadable, dropped: %s",
                                    source, EscapeForLog(std::string(frame + 7, frame + end)).c_str());
        return;
    }
    // Degrees and minutes (ddmm.mmmm), checked as every input's are: minutes of 60 or more,
    // or degrees beyond the earth, are no position.
    if (!NmeaRange::TakePosition(latitudeMinutes, north, longitudeMinutes, east, RangeInput::eFastnet))
        return;
    // The numbers read so far are degrees and minutes run together: 5030.0 with N is 50 degrees 30
    // minutes, or 50.5 degrees. The result goes both into the item and to GPSData, which also gets
    // the time in seconds since midnight.
    const double latitude = NmeaUtility::ConvertNMEAPosToDecimal(latitudeMinutes, north);
    const double longitude = NmeaUtility::ConvertNMEAPosToDecimal(longitudeMinutes, east);
    itemA.AddFloatDataElement(eFieldGNSSLatitude, latitude, true);
    itemA.AddFloatDataElement(eFieldGNSSLongitude, longitude, true);
    itemA.AddCharDataElement(eFieldGNSSNorthSouth, north, true);
    itemA.AddCharDataElement(eFieldGNSSEastWest, east, true);
    GPSData::StoreGPSPosition(latitude, longitude, eSenderFastnet, static_cast<eSenderInstance>(0),
                              static_cast<int>(TimeUtility::CurrentTimestampSinceMidnightSeconds()));
}

void FastNetParser::HandleMobDataCmd(unsigned char source, unsigned char d0, unsigned char d1)
{
    // Code 2 switches off the relay without calling CancelMOB, unlike eMobCancel. The
    // acknowledgement after the switch is sent for unknown codes too.
    switch (d1)
    {
    case eMobTrigger:
        if (m_manOverboard != nullptr)
            m_manOverboard->TriggerMOB(eMOBSourceDisplay);
        EventLogger::LogEventRateLimit(cMobTriggeredLogId, "MOB Triggered by Node 0x%02x", source);
        break;
    case 2:
        Alarm::SwitchMobRelayOff();
        EventLogger::LogEventRateLimit(cMobAlarmCancelledLogId, "MOB Alarm Cancelled by Node 0x%02x", source);
        break;
    case eMobCancel:
        if (m_manOverboard != nullptr)
            m_manOverboard->CancelMOB();
        EventLogger::LogEventRateLimit(cMobCancelledLogId, "MOB Cancelled by Node 0x%02x", source);
        break;
    default:
        break;
    }
    SendAck(source, d0);
}

void FastNetParser::HandleTimerStartValueReq(unsigned char source, unsigned char channel)
{
    static const unsigned char cStartAtMinutes[] = {0x53, 0x54, 0x41, 0x52, 0x54, 0x5F,
                                                    0x41, 0x54, 0x5F, 0x4D, 0x4E, 0x00};
    int minutes = 0;
    // Whole minutes only: 330 seconds is answered as 5. The preset 0 is what gets sent if the
    // lambda does not run.
    StartTimer::s_Instance.Use([&](StartTimer& timer) { minutes = timer.GetLengthSeconds() / 60; });
    // The answer carries 16 bits of minutes: a longer length is not sent as a smaller one.
    if (minutes > 0xFFFF)
    {
        EventLogger::ErrorRateLimit(cTimerLengthUnsentLogId,
                                    "Fastnet start timer length of %d min not sent to node %d: the answer carries "
                                    "no more than 65535 min",
                                    minutes, source);
        return;
    }
    if (m_compiler)
        m_compiler->SendFastnetResponse(source, channel, 0xD4, 'u', minutes, 0x31, cMainNode,
                                        static_cast<int>(sizeof(cStartAtMinutes)), cStartAtMinutes);
}

void FastNetParser::HandleSystemBearingModeReq(unsigned char source, unsigned char channel)
{
    // No output sink counts as a type that is not magnetic.
    const int value = FastNetData::CurrentCompassType() == eCompassMagnetic ? 0 : 1;
    if (m_compiler)
        m_compiler->SendFastnetResponse(source, channel, 0xD4, 'I', value, 0x31, cMainNode);
}

void FastNetParser::SendAck(unsigned char destination, unsigned char value)
{
    // The sender handed to the second constructor may be null; acknowledgements are then left out
    // and parsing goes on.
    if (m_compiler)
        m_compiler->SendFastnetAck(destination, value);
}

void FastNetParser::LoadConfig()
{
    // Held from the clear to the last entry, so a lookup sees either the old map or the complete
    // new one. The mutex is not recursive, which is why the helpers called below are the Locked
    // ones.
    std::lock_guard<std::mutex> lock(m_inputMutex);
    EventLogger::LogEvent("Loading configuration for Fastnet Module");
    m_inputMap.clear();
    const std::string& section = Section::cFastnetInput;
    MakeInputConfigLocked(static_cast<eFieldId>(0), eHandlerHeading, m_config.GetStringValue(section, Key::cHeading));
    MakeInputConfigLocked(static_cast<eFieldId>(0), eHandlerPosition, m_config.GetStringValue(section, Key::cGPS));
    MakeInputConfigLocked(eFieldRudderAngleDeg, eHandlerNormal, m_config.GetStringValue(section, Key::cRudder));
    MakeInputConfigLocked(eFieldBoatSpeedKts_0202, eHandlerNormal, m_config.GetStringValue(section, Key::cBoatSpeed));
    // Cells 1 to 8 map to consecutive field ids, so cell 3 uses eFieldLoadcellCh1 + 2 and the key
    // ending in 3.
    for (int cell = 1; cell <= 8; ++cell)
        MakeInputConfigLocked(static_cast<eFieldId>(eFieldLoadcellCh1 + cell - 1), eHandlerNormal,
                              m_config.GetStringValue(section, Key::cLoadcell + std::to_string(cell)));
    // Written after the configured inputs, so it replaces one stored under the same key. Node 0
    // leaves the sender open here; HandleNormalData checks for the autopilot node.
    m_inputMap[cAutopilotStateChannel] = {0, cAutopilotStateChannel, eFieldFastnetSystemAlarm, true, eHandlerNormal};
    // Must come after the map is filled, because it looks there for the heading node. It announces
    // that node to the main node and stores it.
    HandleHeadingNodeRequestLocked(cMainNode, FastNetCompiler::cAlarmNode, 0);
    if (m_compiler)
        m_compiler->SendFastnetRequest(cAutopilotNode, 0xCF, 0xAF);
}

void FastNetParser::MakeInputConfigLocked(eFieldId field, eHandler handler, const std::string& text)
{
    // The text has the form node,channel,enabled, for example "10,73,true". Fewer than three parts
    // add no entry and log nothing.
    const std::vector<std::string> parts = string_split(text, ',');
    if (parts.size() >= 3)
    {
        // Node and channel are decimal integers read whole ("12x" is none).
        int node = 0;
        int channel = 0;
        if (read_int(parts[0], 10, node) && read_int(parts[1], 10, channel))
        {
            InputConfig input;
            input.node = static_cast<uint8_t>(node);
            input.channel = static_cast<uint16_t>(channel);
            input.field = field;
            // Anything but "true", in whatever case, disables the input. The entry is stored all
            // the same, and HandleMessage relies on that to refuse the channel for this node.
            input.enabled = string_tolower(trim(parts[2])) == "true";
            input.handler = handler;
            m_inputMap[MakeNodeChannelPair(input.node, input.channel)] = input;
        }
        else
        {
            EventLogger::Error("Exception Thrown processing fastnet config %s", EscapeForLog(text).c_str());
        }
    }
    if (handler == eHandlerPosition)
    {
        // The position setting also brings in the course and speed channels, whatever its text
        // holds. They are stored under the bare channel, so they apply to a node without an entry
        // of its own.
        m_inputMap[233] = {0, 233, eFieldGNSSCOGT, true, eHandlerNormal};
        m_inputMap[234] = {0, 234, eFieldGNSSCOGM, true, eHandlerNormal};
        m_inputMap[235] = {0, 235, eFieldGNSSSOGKts, true, eHandlerNormal};
    }
}

bool FastNetParser::HandleMessage(uint8_t node, uint16_t channel, InputConfig& input)
{
    std::lock_guard<std::mutex> lock(m_inputMutex);
    if (m_inputMap.empty())
        return false;
    // An entry for the exact node decides alone: if it is disabled the channel is refused, even
    // when an enabled entry under the bare channel exists. The result is the enabled flag, and
    // input is filled in either way once an entry is found.
    auto found = m_inputMap.find(MakeNodeChannelPair(node, channel));
    if (found != m_inputMap.end())
    {
        input = found->second;
        return input.enabled;
    }
    // A node-0 entry answers only when enabled.
    found = m_inputMap.find(channel);
    if (found != m_inputMap.end())
    {
        input = found->second;
        return input.enabled;
    }
    return false;
}

bool FastNetParser::FindFastnetHeadingNodeLocked(unsigned char& node) const
{
    // The loop doesn't stop at the first match, so with several enabled heading inputs the last
    // one met wins. Without a match node keeps the value the caller gave it.
    bool found = false;
    for (const auto& entry : m_inputMap)
        if (entry.second.handler == eHandlerHeading && entry.second.enabled && entry.second.node != 0)
        {
            node = entry.second.node;
            found = true;
        }
    return found;
}

bool FastNetParser::FindFastnetHeadingNode(unsigned char& node)
{
    // Locking form for callers that don't hold the mutex; calling it with m_inputMutex held would
    // deadlock.
    std::lock_guard<std::mutex> lock(m_inputMutex);
    return FindFastnetHeadingNodeLocked(node);
}

void FastNetParser::HandleHeadingNodeRequestLocked(unsigned char requester, unsigned char asked,
                                                   unsigned char channel)
{
    // The configured heading input gives the node first; if user channel 73 is enabled, its node
    // replaces that, even with 0. A result of 0 sends no response but is still stored below, which
    // clears the recorded heading node.
    unsigned char node = 0;
    FindFastnetHeadingNodeLocked(node);
    if (UserChannels::GetChannelEnabled(cHeadingChannel))
        node = UserChannels::GetChannelNode(cHeadingChannel);
    if (node != 0 && m_compiler)
    {
        m_compiler->SendFastnetResponse(requester, channel, 0xD3, cHeadingNodeSelector, node, 0x21, asked);
        if (EventLogger::DebugLineDue(cHeadingNodeRequestLogId))
            EventLogger::Debug("Sending Heading Node Response (from %d) (Node %d)", requester, node);
    }
    StoreHeadingNode(node);
}

void FastNetParser::SetHeadingNode(unsigned char node)
{
    // The text is built under the lock and queued after it is released, so the database call
    // doesn't hold up lookups. It has the form MakeInputConfigLocked reads back, such as
    // "12,73,true", keeping the channel and the enabled flag.
    std::string stored;
    {
        std::lock_guard<std::mutex> lock(m_inputMutex);
        InputConfig* heading = nullptr;
        for (auto& entry : m_inputMap)
            if (entry.second.handler == eHandlerHeading)
                heading = &entry.second;
        if (heading == nullptr)
            return;
        heading->node = node;
        stored = std::to_string(node) + "," + std::to_string(heading->channel) +
                 (heading->enabled ? ",true" : ",false");
    }
    if (m_database != nullptr)
        m_database->QueueDatabaseUpdate(Section::cFastnetInput, Key::cHeading, stored);
}

void FastNetParser::HandleHeadingNodeResponse(unsigned char from, unsigned char node)
{
    if (EventLogger::DebugLineDue(cHeadingNodeResponseLogId))
        EventLogger::Debug("HeadingNodeResponse (from %d) (Heading Node %d)", from, node);
    // Another node's answer is only recorded in the output section; the input map keeps its own
    // heading node.
    StoreHeadingNode(node);
}

void FastNetParser::StoreHeadingNode(unsigned char node)
{
    // Node 0 means no heading node is known and is stored as empty text, not as "0".
    if (m_database != nullptr)
        m_database->QueueDatabaseUpdate(Section::cFastnetOutput, Key::cHeadingNode,
                                        node != 0 ? std::to_string(node) : std::string());
}
