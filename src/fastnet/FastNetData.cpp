/*
 * Turns measurements into Fastnet channel values, packed integers with a format byte, and hands
 * them to the frame compiler that builds and sends the frames. Send methods mostly collect their
 * fields in a ChannelFrame, and an unknown value is either left out or has its channel switched
 * off. The compass mode chooses between true and magnetic directions, and a change of mode starts
 * a short run of broadcasts from SendProcessorData. Bus notices reload the settings or restart the
 * send counts of menus, labels and channel enables. Enable frames and labels wait in queues that
 * repeated SendUserChannels calls drain a few at a time. Static entry points reach the live object
 * through s_Instance, which is set only once the menus exist.
 */
#include "fastnet/FastNetData.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "displays/RequestHandler.h"
#include "displays/UserChannels.h"
#include "distribution/BaseData.h"
#include "fastnet/FastNetCompiler.h"
#include "fastnet/FastNetUtils.h"
#include "fastnet/FastnetMenus.h"
#include "navigation/MagneticVariation.h"
#include "nmea0183/NmeaUtility.h"
#include "sensors/Alarm.h"
#include "sensors/StartTimer.h"
#include "system/NetworkUtils.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <system_error>

// The static functions below go through this pointer, so callers need no reference to the sink and
// hold none while it is being destroyed.
InstancePointer<FastNetData> FastNetData::s_Instance;

namespace
{
constexpr int cTxOverflowLogId = 0x9210;
constexpr int cRxOverflowLogId = 0x9211;

constexpr unsigned char cNode1 = 1;
constexpr unsigned char cNode5 = 5;
constexpr unsigned char cNode9 = 9;
constexpr unsigned char cChannelData = 0x01;
constexpr unsigned char cMobCommand = 0x05;
constexpr unsigned char cCompassModeCommand = 0xD4;
constexpr unsigned char cAllNodes = 255;

constexpr unsigned short cHeadingChannel = 73;
constexpr unsigned short cRudderChannel = 11;
constexpr unsigned short cHeelChannel = 52;
constexpr unsigned short cPositionChannel = 256;
constexpr unsigned short cCogMagneticChannel = 234;
constexpr unsigned short cCogTrueChannel = 233;
constexpr unsigned short cAftDepthChannel = 198;
constexpr unsigned short cIpAddressChannel = 254;
constexpr unsigned short cMobMenuId = 433;
constexpr unsigned char cMobMenuEntry = 20;
constexpr int cIpMarker = 0x40A0EC40; // "-IP-"
// Applied to wind speeds already rounded to tenths of a knot, so the result is in tenths of a
// metre per second.
constexpr double cMetresPerSecondPerKnot = 0.51445;
constexpr double cMetresPerNauticalMile = 1852.0;
constexpr double cMobNauticalMileRange = 18520.0;
constexpr uint32_t cDepthDashes[4] = {0x40404040, 0x08404010, 0x40404040, 0x10404008};

bool Finite(double value)
{
    return std::isfinite(value);
}

// Rounded half away from zero and held within the int range (a value too large for its
// channel shows as a wrong number either way, but never undefined).
int RoundInt(double value)
{
    // NaN fails both comparisons below and would reach the cast, so callers test with Finite
    // first. An infinity is held at the matching end of the int range.
    const double r = std::round(value);
    if (r >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

// Cuts towards zero, so 4.9 gives 4 and -4.9 gives -4, and goes through RoundInt to get the same
// limits on the int range.
int TruncInt(double value)
{
    return RoundInt(std::trunc(value));
}

// The degrees of an angle; false when it holds none.
bool DegreesOf(Angle angle, double& degrees)
{
    return angle.GetAngle(degrees) && Finite(degrees);
}

double Rounded360(double degrees, eDecimalPlaces places)
{
    Angle().RoundAngle_360(degrees, places);
    return degrees;
}

double Rounded180(double degrees, eDecimalPlaces places)
{
    Angle().RoundAngle_180(degrees, places);
    return degrees;
}

// Whole degrees are added to 0xCC00: 90 gives 0xCC5A, and 300 carries into the upper byte as
// 0xCD2C. No angle gives 0xCC00, the same code as 0 degrees, so a caller that must tell them apart
// checks DegreesOf first.
int DirectionCode(Angle angle)
{
    double degrees = 0;
    if (!DegreesOf(angle, degrees))
        return 0xCC00;
    return 0xCC00 + RoundInt(Rounded360(degrees, eDecimalPlaces0));
}

// Tenths of a degree as a plain number, 90.5 giving 905. No angle gives 0, which cannot be told
// from a real 0.
int DirectionDecimalsCode(Angle angle)
{
    double degrees = 0;
    if (!DegreesOf(angle, degrees))
        return 0;
    return TruncInt(Rounded360(degrees, eDecimalPlaces1) * 10.0);
}

// Signed angles (0x2000 / 0xA000) and wind angles (0x2800 / 0xA800).
int SignedCode(double degrees, eDecimalPlaces places, int positive, int negative)
{
    if (!Finite(degrees))
        return negative;
    // Rounding comes before the sign test, so a small positive angle that rounds to 0 takes the
    // negative code. With the signed-angle bases, 45 gives 0x202D, -45 gives 0xA02D and 0 gives
    // 0xA000. The magnitude of at most 180 fits the low byte.
    const int a = RoundInt(Rounded180(degrees, places));
    return a >= 1 ? positive + (a & 0xFF) : negative + (-a & 0xFF);
}

int SignedAngleCode(double degrees, eDecimalPlaces places = eDecimalPlaces0)
{
    return SignedCode(degrees, places, 0x2000, 0xA000);
}

int WindAngleCode(double degrees, eDecimalPlaces places = eDecimalPlaces0)
{
    return SignedCode(degrees, places, 0x2800, 0xA800);
}

// For fields that are sent even without an angle; the display then gets the code of 0 degrees.
double AngleOrZero(Angle angle)
{
    double degrees = 0;
    return DegreesOf(angle, degrees) ? degrees : 0.0;
}

// A time in the time format (0x05): the magnitude's hours whole in their byte, minutes and
// seconds, and the top byte 1 for a time still ahead (above 0). False for a time the hour
// byte cannot carry (beyond 255:59:59) or none at all: it is not sent as a smaller one.
bool TimeCode(double seconds, int& value)
{
    // 3725 seconds is 1:02:05, packed as 65536 + 2 x 256 + 5 = 0x010205 before the ahead flag is
    // added. The limit is 256 x 3600 = 921600, so 921599 is the largest magnitude accepted. On
    // failure value is left untouched, and the finite test precedes the cast to int, which would
    // be undefined for NaN.
    const double magnitude = std::fabs(std::round(seconds));
    if (!Finite(seconds) || magnitude >= (FastNetCompiler::cMaxTimeHours + 1) * 3600.0)
        return false;
    const int a = static_cast<int>(magnitude);
    value = (a / 3600) * 65536 + ((a / 60) % 60) * 256 + (a % 60) + (seconds > 0 ? FastNetUtils::cTimeAhead : 0);
    return true;
}

// Repeats the low 16 bits in both halves: 1250 (0x04E2) gives 0x04E204E2. Higher bits are dropped,
// and the unsigned type keeps the shift from overflowing a signed int.
int PairCode(int r)
{
    const uint32_t half = static_cast<uint32_t>(r) & 0xFFFF;
    return static_cast<int>(half << 16 | half);
}

// A channel-data frame built field by field, begun with its first field, so that a
// frame without fields is never sent.
class ChannelFrame
{
public:
    // Constructing a frame writes nothing yet. Frames of one compiler share its single build
    // buffer, so one must be sent before another gets its first field.
    ChannelFrame(FastNetCompiler& compiler, unsigned char node, unsigned char command = cChannelData)
        : m_compiler(compiler), m_node(node), m_command(command)
    {
    }
    void Add(unsigned short channel, int value, unsigned char format)
    {
        // The header goes out with the first field, which restarts the build buffer; a later Add
        // only appends to it.
        if (m_fields == 0)
            m_compiler.BuildFastnetHeader(m_node, m_command);
        m_compiler.AddDataToHeader(channel, value, format);
        ++m_fields;
    }
    // Setting the count back to 0 makes the object reusable: the next Add begins a new frame with
    // the same node and command. SendUserData relies on this to split long lists.
    void Send()
    {
        if (m_fields > 0)
            m_compiler.SendMessage(false);
        m_fields = 0;
    }
    // A value scaled and rounded, when it is finite.
    void AddScaled(unsigned short channel, double value, double scale, unsigned char format)
    {
        if (Finite(value))
            Add(channel, RoundInt(value * scale), format);
    }
    int Fields() const { return m_fields; }

private:
    FastNetCompiler& m_compiler;
    unsigned char m_node;
    unsigned char m_command;
    int m_fields = 0;
};

// These words are logged and also stored as the configured compass type, and LoadConfig compares
// against the same words. Changing one here without the other would lose the mode at the next
// load.
const char* CompassText(eCompassType type)
{
    switch (type)
    {
    case eCompassMagnetic:
        return "Magnetic";
    case eCompassTrue:
        return "True";
    default:
        return "";
    }
}
} // namespace

// If the compiler cannot open its socket, m_fastNetCompiler stays null, which is why the send
// methods test it before use. Only std::system_error is handled here; another exception leaves the
// constructor.
FastNetData::FastNetData(ConfigManager& config, DatabaseAccess* database, FastnetLogger& logger,
                         MessageQueue<DataItem>* messageQueue, RequestHandler* requestHandler,
                         UserChannels* userChannels)
    : IDataItemObserver(messageQueue), m_config(config), m_database(database), m_requestHandler(requestHandler),
      m_userChannels(userChannels), m_addressProvider([] { return NetworkUtils::GetExternalIPAddress(); })
{
    try
    {
        m_fastNetCompiler = std::make_unique<FastNetCompiler>(config, logger, messageQueue, requestHandler);
    }
    catch (const std::system_error& e)
    {
        // Without its socket nothing goes to the Fastnet displays; every other output goes on.
        EventLogger::Error("Fastnet output not started - %s", e.what());
    }
    Start();
}

// Takes a ready compiler and address source. A null compiler is accepted and acts like a socket
// that could not be opened.
FastNetData::FastNetData(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue,
                         RequestHandler* requestHandler, UserChannels* userChannels,
                         std::unique_ptr<FastNetCompiler> compiler, AddressProvider addressProvider)
    : IDataItemObserver(messageQueue), m_fastNetCompiler(std::move(compiler)), m_config(config),
      m_database(database), m_requestHandler(requestHandler), m_userChannels(userChannels),
      m_addressProvider(std::move(addressProvider))
{
    Start();
}

void FastNetData::Start()
{
    // The menus must exist before the instance is published and before the subscriptions: both
    // ResetChannelEnable and an interface-up notice lead to ResetSendCounts, which uses
    // m_fastnetMenus without a null test.
    m_fastnetMenus = std::make_unique<FastnetMenus>(m_userChannels);
    if (m_fastNetCompiler)
        for (unsigned char node : {cNode1, cNode5, cNode9})
            m_fastNetCompiler->SendFastnetAnnounce(node);
    s_Instance.Set(this);
    if (m_messageQueue)
    {
        m_messageQueue->Subscribe(eSenderConfig, this);
        m_messageQueue->Subscribe(eSenderInterfaceStatus, this);
        m_messageQueue->Subscribe(eFieldInterface3Rxd, this);
        m_messageQueue->Subscribe(eFieldInterface3Sent, this);
    }
}

FastNetData::~FastNetData()
{
    // No outside call reaches the sink once this returns; one running through it is waited for.
    s_Instance.Clear(this);
    // Leaving the bus here in the destructor body happens while the members that Update uses still
    // exist.
    LeaveBus();
}

eCompassType FastNetData::CurrentCompassType()
{
    // Stays the answer when there is no live sink to ask.
    eCompassType type = eCompassNotSet;
    s_Instance.Use([&](FastNetData& sink) { type = sink.GetCompassType(); });
    return type;
}

void FastNetData::SetCompassType(eCompassType type, unsigned char node)
{
    s_Instance.Use([&](FastNetData& sink) { sink.SetCompassTypeFrom(type, node); });
}

void FastNetData::SetCompassTypeFrom(eCompassType type, unsigned char node)
{
    // Node 5 is the source of the mode command that SendProcessorData broadcasts, so a change
    // reported from that node is ignored and cannot start the broadcasts again.
    if (node == cNode5)
        return;
    m_compassType = type;
    // Makes the next two SendProcessorData calls broadcast the new mode.
    m_systemBearingModeSendCount = 2;
    EventLogger::LogEventRateLimit(cCompassTypeLogId, "Fastnet Output Compass Type Updated to %s by Node %d",
                                   CompassText(type), static_cast<int>(node));
    if (m_database)
        m_database->QueueDatabaseUpdate(Section::cFastnetOutput, Key::cFNCompassType, CompassText(type));
}

void FastNetData::ResetChannelEnable()
{
    s_Instance.Use([](FastNetData& sink) { sink.ResetSendCounts(); });
}

// Setting the enable count to 0 allows four more rounds of enable lists in SendUserChannels.
// Frames and labels already waiting are kept and still go out.
void FastNetData::ResetSendCounts()
{
    m_fastnetMenus->ResetMenuSendCount();
    UserChannels::ResetLabelSendCount();
    m_channelEnableCount = 0;
}

void FastNetData::ResetSystemBearingModeSendCount()
{
    s_Instance.Use([](FastNetData& sink) {
        int32_t count = sink.m_systemBearingModeSendCount.load();
        // Raises the count to 2 only when nothing is pending: -1 becomes 2, while 1 or 2 stays. A
        // failed exchange reloads count, so the loop judges the current value again and does not
        // overwrite a count another thread has just set.
        while (count < 1 && !sink.m_systemBearingModeSendCount.compare_exchange_weak(count, 2))
        {
        }
    });
}

void FastNetData::SendMob(bool active)
{
    s_Instance.Use([&](FastNetData& sink) {
        if (sink.m_fastNetCompiler)
            sink.m_fastNetCompiler->SendMob(active ? eMobTrigger : eMobCancel);
        // Makes the next SendMOBWaypointData send its bearing labels even when the kind of
        // position has not changed. It is set whether or not a compiler exists.
        sink.m_mobLabelRefresh = true;
    });
}

void FastNetData::SendLighting(unsigned char level)
{
    // The level is kept even when there is no compiler to send it.
    m_lightingLevel = level;
    if (m_fastNetCompiler)
        m_fastNetCompiler->SendLighting(level);
}

void FastNetData::SendChannelNameUpdate(int channel, const std::string& name, const std::string& shortName)
{
    if (m_requestHandler)
        m_requestHandler->UpdateChannelName(channel, name, shortName);
}

// Returns a copy taken under the lock, so a send works with one consistent set while LoadConfig
// may be replacing the member.
FastNetData::OutputSettings FastNetData::Settings() const
{
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    return m_settings;
}

// ---- bus notices

void FastNetData::Update(const DataItem& item)
{
    if (item.m_sender == eSenderConfig)
    {
        if (item.m_configId == eConfigFastnet || item.m_configId == eConfigReloadAll)
            LoadConfig(false);
        return;
    }
    if (item.m_sender == eSenderInterfaceStatus)
    {
        // The exchange returns the former flag, so only the notice that changes it from false to
        // true resets the counts; repeated notices do nothing.
        if (item.m_configId == eConfigInterfaceUp && !m_interfaceUp.exchange(true))
        {
            EventLogger::LogEventRateLimit(cInterfaceUpLogId, "Interface_Up received - reset Fastnet send counts");
            ResetSendCounts();
        }
        return;
    }
    // The overflow fields were subscribed by field id, so the sender is checked here to accept
    // them from the main interface board only.
    if (item.m_sender != eSenderMainInterfaceBoard)
        return;
    for (const auto& element : item.m_elements)
    {
        // Null elements are skipped, and a raw count of 0 or less means there is no overflow to
        // report.
        if (!element || element->m_raw <= 0)
            continue;
        if (element->m_fieldId == eFieldInterface3Sent)
            EventLogger::ErrorRateLimit(cTxOverflowLogId, "Fastnet TX Buffer Overflow");
        else if (element->m_fieldId == eFieldInterface3Rxd)
            EventLogger::ErrorRateLimit(cRxOverflowLogId, "Fastnet RX Buffer Overflow");
    }
}

// ---- configuration

void FastNetData::LoadConfig(bool)
{
    // Held for the whole load, so two loads cannot interleave. The settings lock is separate and
    // taken only briefly, so senders do not wait while the configuration is parsed.
    std::lock_guard<std::mutex> load(m_loadMutex);
    EventLogger::LogEvent("Loading Fastnet Output Configuration");

    const std::string compass = m_config.GetStringValue(Section::cFastnetOutput, Key::cFNCompassType);
    // The mode is taken only when it differs from the current one, so reloading an unchanged
    // configuration does not repeat the mode broadcast. Any other text leaves the mode as it is.
    if (string_compare(compass, "True") && m_compassType.load() != eCompassTrue)
    {
        m_compassType = eCompassTrue;
        m_systemBearingModeSendCount = 2;
        EventLogger::LogEvent("  Fastnet Compass Mode is TRUE");
    }
    else if (string_compare(compass, "Magnetic") && m_compassType.load() != eCompassMagnetic)
    {
        m_compassType = eCompassMagnetic;
        m_systemBearingModeSendCount = 2;
        EventLogger::LogEvent("  Fastnet Compass Mode is MAGNETIC");
    }

    // Everything but the rudder decimals starts empty, so a depth entry that was removed or
    // disabled disappears with this load. The rudder decimals are carried over and survive a
    // missing or unreadable entry.
    OutputSettings settings;
    settings.rudderDecimalPlaces = Settings().rudderDecimalPlaces;
    for (const auto& entry : m_config.GetSection(Section::cFastnetOutput))
    {
        const std::string& key = entry.first;
        const std::vector<std::string> parts = string_split(entry.second, ',');
        // Leaving off the first letter lets both "Depth" and "depth" match; the rudder test below
        // does the same.
        if (key.find("epth") != std::string::npos)
        {
            // The third field switches the entry on and must contain "true" in lower case; an
            // entry with fewer fields is skipped.
            if (parts.size() < 3 || parts[2].find("true") == std::string::npos)
                continue;
            const std::string kind = string_tolower(parts[0]);
            // Tested before the key's form, because a primary entry needs no source number.
            if (kind.find("primary") != std::string::npos)
            {
                settings.sendPrimaryDepth = true;
                continue;
            }
            // The source number is the single digit at the end of a 12-character key, so only
            // sources 0 to 9 can be given a channel.
            if (key.size() != 12 || !std::isdigit(static_cast<unsigned char>(key[11])))
                continue;
            const int32_t source = key[11] - '0';
            if (kind.find("aft") != std::string::npos)
            {
                // Only the metres channel is stored; SendDepthData recognises 198 and adds feet
                // and fathoms on 199 and 200.
                settings.depthChannels[source] = cAftDepthChannel;
                continue;
            }
            try
            {
                // Read as the user channels read the same entry.
                settings.depthChannels[source] =
                    static_cast<uint16_t>(UserChannels::ParseSettingNumber(parts[0], 0xFFFF));
            }
            catch (const std::exception&)
            {
                EventLogger::Error("Invalid user channel configuration for %s", key.c_str());
            }
        }
        else if (key.find("udder") != std::string::npos)
        {
            // A fourth field is needed here, as it holds the number of decimals. SendSensorData
            // treats 1 as tenths and any other number as whole degrees.
            if (parts.size() < 4 || parts[2].find("true") == std::string::npos)
                continue;
            try
            {
                settings.rudderDecimalPlaces = UserChannels::ParseSettingNumber(parts[3], 0xFF);
            }
            catch (const std::exception& e)
            {
                EventLogger::Error("Exception thrown processing fastnet output config %s", e.what());
            }
        }
    }
    {
        // The finished set replaces the old one in a single step, so a sender never sees a
        // half-read configuration.
        std::lock_guard<std::mutex> lock(m_settingsMutex);
        m_settings = std::move(settings);
    }

    const bool disableMenus = m_config.GetBoolValue(Section::cFastnetOutput, Key::cDisableMenus);
    // The exchange gives the former state, so the menus are sent afresh only when they go from off
    // to on, not at every reload.
    const bool wereOn = FastNetCompiler::m_sendFastnetMenus.exchange(!disableMenus);
    if (disableMenus)
        EventLogger::LogEvent("Fastnet Menus disabled");
    else if (!wereOn)
        m_fastnetMenus->ResetMenuSendCount();
}

// ---- value conversions

bool FastNetData::ConvertFormat(const BaseData* data, unsigned char& format, int& value, eDecimalPlaces places) const
{
    // Codes 0 to 2 are numbers with that many decimals: 12.34 under code 1 becomes 123. Codes 3 to
    // 5 are angles and 6 is a time. An unknown code returns true but leaves value and format
    // untouched, so the caller must preset both. Numbers must already be finite, as RoundInt
    // requires.
    const double x = data->m_value;
    switch (data->m_displayFormat)
    {
    case 0:
        value = RoundInt(x);
        format = FastNetUtils::GetFastnetFormat(0);
        break;
    case 1:
        value = RoundInt(x * 10.0);
        format = FastNetUtils::GetFastnetFormat(1);
        break;
    case 2:
        value = RoundInt(x * 100.0);
        format = FastNetUtils::GetFastnetFormat(2);
        break;
    case 3:
        value = SignedAngleCode(x, places);
        format = 0x13;
        break;
    case 4:
        value = WindAngleCode(x, places);
        format = 0x13;
        break;
    case 5:
    {
        double degrees = x;
        value = Finite(x) ? 0xCC00 + RoundInt(Rounded360(degrees, places)) : 0xCC00;
        format = 0x08;
        break;
    }
    case 6:
        // False tells the caller that the time does not fit the hour byte; SendUserData then sends
        // the off frame.
        if (!TimeCode(x, value))
            return false;
        format = 0x05;
        break;
    default:
        break;
    }
    return true;
}

// Gives the display code that ConvertFormat expects. A format not listed here counts as a number
// with one decimal.
int FastNetData::GetFormatFromFastnet(unsigned char format)
{
    switch (format)
    {
    case 0x13:
        return 3;
    case 0x05:
        return 6;
    case 0x08:
        return 5;
    case 0x31:
        return 0;
    case 0x91:
        return 2;
    default:
        return 1;
    }
}

int FastNetData::CorrectAngle(unsigned char recordedFormat, Angle angle, unsigned char& format)
{
    // A channel recorded in one of these two formats gets tenths of a degree, any other whole
    // degrees: 90 goes out as 900 in 0x64 or as 0xCC5A in 0x08. The format is set in either case,
    // even without an angle.
    if (recordedFormat == 0x61 || recordedFormat == 0x91)
    {
        format = 0x64;
        return DirectionDecimalsCode(angle);
    }
    format = 0x08;
    return DirectionCode(angle);
}

// ---- wind

void FastNetData::SendVmgToWind(double vmg, double leeway)
{
    if (!m_fastNetCompiler)
        return;
    // Up to 9.99 goes out in hundredths, beyond that in tenths, keeping the number within three
    // digits while it can. A speed of 6.25 gives 0x990000 + 625 in format 0x97, and -6.25 gives
    // 0xBB0000 + 625 in 0x87. A speed of 12.34 gives 1234, then 0x990000 + 123 in 0x57.
    const int v = RoundInt(vmg * 100.0);
    int value = 0;
    unsigned char format = 0;
    if (std::abs(v) <= 999)
    {
        value = std::abs(v) + (v >= 0 ? 0x990000 : 0xBB0000);
        format = v >= 0 ? 0x97 : 0x87;
    }
    else
    {
        const int w = RoundInt(v / 10.0);
        value = std::abs(w) + (w >= 0 ? 0x990000 : 0xBB0000);
        format = w >= 0 ? 0x57 : 0x47;
    }
    ChannelFrame frame(*m_fastNetCompiler, cNode5);
    frame.Add(127, value, format);
    frame.AddScaled(130, leeway, 10.0, 0x51);
    frame.Send();
}

void FastNetData::SendWindData(const WindDataInfo& data)
{
    if (!m_fastNetCompiler)
        return;
    FastNetCompiler& compiler = *m_fastNetCompiler;
    // Read once, so the directions of one call agree even if the mode changes meanwhile. In any
    // mode but magnetic, including not set, wind directions stay true.
    const bool magnetic = m_compassType.load() == eCompassMagnetic;

    if (Finite(data.vmg))
        SendVmgToWind(data.vmg, data.leeway);

    // A wind speed that is not finite is left out, with the channels made from it.
    ChannelFrame trueWind(compiler, cNode5);
    trueWind.Add(89, WindAngleCode(AngleOrZero(data.trueWindAngle)), 0x13);
    if (Finite(data.trueWindSpeed))
    {
        // The metric speed is made from the rounded tenths, not from the raw speed: 12.0 knots
        // gives 120, and 120 x 0.51445 rounds to 62, shown as 6.2.
        const int knots = RoundInt(data.trueWindSpeed * 10.0);
        trueWind.Add(85, knots, 0x61);
        trueWind.Add(86, RoundInt(knots * cMetresPerSecondPerKnot), 0x61);
    }
    trueWind.Send();

    ChannelFrame apparent(compiler, cNode5);
    if (Finite(data.apparentWindSpeed))
    {
        const int knots = RoundInt(data.apparentWindSpeed * 10.0);
        apparent.Add(77, knots, 0x61);
        apparent.Add(79, RoundInt(knots * cMetresPerSecondPerKnot), 0x61);
        apparent.Add(78, PairCode(RoundInt(data.apparentWindSpeed * 100.0)), 0x0A);
    }
    apparent.Add(81, SignedAngleCode(AngleOrZero(data.apparentWindAngle)), 0x13);
    apparent.Send();

    ChannelFrame direction(compiler, cNode5);
    double twd = 0;
    // A wind direction that is itself unknown just leaves 109 and 110 out. The off frames below
    // are for a known direction that could not be converted to magnetic.
    if (DegreesOf(data.trueWindDirection, twd))
    {
        const Angle shown = magnetic ? MagneticVariation::ConvertTrueToMagnetic(Angle(twd)) : Angle(twd);
        double degrees = 0;
        if (DegreesOf(shown, degrees))
        {
            direction.Add(109, DirectionCode(shown), 0x08);
            // At 180 counts per degree a full turn is 64800, which still fits the 16 bits PairCode
            // keeps.
            direction.Add(110, PairCode(RoundInt(180.0 * degrees)), 0x01);
        }
        else
        {
            compiler.SendOffMessage(109, cNode5);
            compiler.SendOffMessage(110, cNode5);
        }
    }
    direction.Add(90, SignedAngleCode(AngleOrZero(data.correctedApparentWindAngle)), 0x13);
    direction.AddScaled(87, data.correctedApparentWindSpeed, 10.0, 0x61);
    double awa = 0;
    int rawAngle = 0;
    // The factor scales a full turn to 65535, so 90 degrees gives 16384 (0x4000), sent as
    // 0x40004000. Without an angle the raw value stays 0.
    if (DegreesOf(data.apparentWindAngle, awa))
        rawAngle = RoundInt(Angle::OneTurn(awa) * 182.04166666666666);
    direction.Add(82, PairCode(rawAngle), 0x0A);
    direction.Send();

    ChannelFrame polar(compiler, cNode5);
    polar.AddScaled(126, data.polarSpeed, 100.0, 0x91);
    polar.AddScaled(125, data.targetBoatSpeed, 100.0, 0x91);
    // Performance is cut, not rounded, so 99.9 shows as 99.
    if (Finite(data.polarPerformance))
        polar.Add(124, TruncInt(data.polarPerformance), 0x31);
    if (Finite(data.oppositeTackCourse))
    {
        const Angle course(data.oppositeTackCourse);
        const Angle shown = magnetic ? MagneticVariation::ConvertTrueToMagnetic(course) : course;
        double degrees = 0;
        if (DegreesOf(shown, degrees))
            polar.Add(154, DirectionCode(shown), 0x08);
        else
            compiler.SendOffMessage(154, cNode5);
    }
    polar.Send();

    double target = 0;
    if (DegreesOf(data.targetWindAngle, target))
    {
        ChannelFrame optimum(compiler, cNode5);
        optimum.Add(83, WindAngleCode(target), 0x13);
        double twa = 0;
        double d = 0;
        if (DegreesOf(data.trueWindAngle, twa))
        {
            // The difference is taken the short way round, into the range above -180 up to 180. A
            // wind angle of -170 against a target of 150 gives -320, which becomes 40. Without a
            // wind angle the difference is sent as 0.
            d = twa - target;
            if (d > 180.0)
                d -= 360.0;
            else if (d <= -180.0)
                d += 360.0;
        }
        optimum.Add(53, TruncInt(d), 0x31);
        optimum.Send();
    }
}

// ---- speed and heading

void FastNetData::SendSpeedHeadingData(const SpeedHeadingDataInfo& data)
{
    if (data.headingValid && m_fastNetCompiler)
    {
        // In any mode but true the magnetic heading is used, so a mode not yet set shows magnetic
        // here.
        const bool trueMode = m_compassType.load() == eCompassTrue;
        const Angle heading = trueMode ? data.headingTrue : data.headingMagnetic;
        const int code = DirectionCode(heading);
        const unsigned char node = UserChannels::GetChannelNode(cHeadingChannel);
        // A magnetic heading is not known while no variation is: the displays show it off.
        double degrees = 0;
        const bool known = DegreesOf(heading, degrees);
        // The enable setting covers channel 73 only; 105 carries the same code whenever the
        // heading is known. The extra byte after the value is 0 for true and 1 for magnetic.
        if (known && UserChannels::GetChannelEnabled(cHeadingChannel))
        {
            const unsigned char mode = trueMode ? 0 : 1;
            m_fastNetCompiler->SendFastnetDataFormat(cHeadingChannel, code, 0x08, node, 1, &mode);
        }
        if (known)
            m_fastNetCompiler->SendFastnetDataFormat(105, code, 0x08, node);
        else
        {
            m_fastNetCompiler->SendOffMessage(cHeadingChannel, node);
            m_fastNetCompiler->SendOffMessage(105, node);
        }
        if (Finite(data.yawRate))
            m_fastNetCompiler->SendFastnetDataFormat(68, RoundInt(data.yawRate * 10.0), 0x61, node);
    }
    // Stands outside the heading test, so boat speed still goes out without a valid heading.
    SendBoatSpeed(data);
}

void FastNetData::SendBoatSpeed(const SpeedHeadingDataInfo& data)
{
    if (!Finite(data.boatSpeed))
        return;
    int v = RoundInt(data.boatSpeed * 100.0);
    unsigned char decimals = 2;
    // May change both the value and the decimals, so the format must be chosen from decimals
    // afterwards.
    FastNetUtils::CheckFastnetValue(v, decimals, 10.0);
    // Stores the new value and fetches the previous one in one step. It runs before the compiler
    // test, so the comparison value stays current even when nothing can be sent.
    const int last = m_lastBoatSpeed.exchange(v);
    int value = v;
    unsigned char format = decimals == 2 ? 0x91 : 0x61;
    // A changed speed carries its direction of change in the upper bits. With two decimals, 625
    // after 620 goes out as 0xFA71 in format 0x92, and after 630 as 0xBA71; an unchanged 625 goes
    // out plain in 0x91.
    if (v != last)
    {
        value = v + (v > last ? 0xF800 : 0xB800);
        format = decimals == 2 ? 0x92 : 0x52;
    }
    if (!m_fastNetCompiler)
        return;
    ChannelFrame frame(*m_fastNetCompiler, cNode1);
    frame.Add(65, value, format);
    if (Finite(data.pulseFrequency))
    {
        // Speed takes the upper 16 bits and hundredths of the pulse frequency are added below: 625
        // with a frequency of 12.5 gives 0x027104E2. The 64-bit product avoids signed overflow for
        // large speeds.
        const int64_t raw = static_cast<int64_t>(v) * 65536 + RoundInt(data.pulseFrequency * 100.0);
        frame.Add(66, static_cast<int>(static_cast<uint32_t>(raw)), 0x0A);
    }
    frame.Send();
}

void FastNetData::SendFastHeadingData(const SpeedHeadingDataInfo& data)
{
    if (!data.headingValid || !m_fastNetCompiler || !UserChannels::GetChannelEnabled(cHeadingChannel))
        return;
    // The raw heading goes in the displays' mode: none while a magnetic heading is not known.
    if (m_compassType.load() != eCompassTrue && !Finite(data.headingMagnetic.Degrees()))
        return;
    // The raw heading is sent as a pair of equal halves, with the node and enable setting of
    // channel 73.
    m_fastNetCompiler->SendFastnetDataFormat(74, PairCode(static_cast<int>(data.fastHeading)), 0x0A,
                                             UserChannels::GetChannelNode(cHeadingChannel));
}

// ---- position, course and waypoint

void FastNetData::SendLatLong(const GPSLatLonDataInfo& data)
{
    if (!data.m_valid || !m_fastNetCompiler || !UserChannels::GetChannelEnabled(cPositionChannel) ||
        !Finite(data.m_latitude) || !Finite(data.m_longitude))
        return;
    // Zero padding fixes the texts at 10 and 11 characters for ordinary positions, together the 2
    // x 3 + 15 = 21 that the compiler requires for three decimals. The sign is dropped and the
    // letter carries the hemisphere.
    char latitude[16];
    char longitude[16];
    std::snprintf(latitude, sizeof latitude, "%08.3f %c",
                  NmeaUtility::ConvertDecimalToNMEAPos(std::fabs(data.m_latitude)), data.m_northSouth);
    std::snprintf(longitude, sizeof longitude, "%09.3f %c",
                  NmeaUtility::ConvertDecimalToNMEAPos(std::fabs(data.m_longitude)), data.m_eastWest);
    m_fastNetCompiler->SendLatLong(UserChannels::GetChannelNode(cPositionChannel), latitude, longitude, 3);
}

void FastNetData::SendGPSData(const GPSDataInfo& data)
{
    if (!m_fastNetCompiler)
        return;
    // A frame has one source node, so the node of channel 234 serves for all four fields, and the
    // recorded format of 233 is looked up under it too.
    const unsigned char node = UserChannels::GetChannelNode(cCogMagneticChannel);
    ChannelFrame frame(*m_fastNetCompiler, node);
    double degrees = 0;
    unsigned char format = 0;
    if (DegreesOf(data.m_courseTrue, degrees) && UserChannels::GetChannelEnabled(cCogTrueChannel))
    {
        const int value =
            CorrectAngle(UserChannels::GetChannelFormat(cCogTrueChannel, node), data.m_courseTrue, format);
        frame.Add(cCogTrueChannel, value, format);
    }
    if (DegreesOf(data.m_courseMagnetic, degrees) && UserChannels::GetChannelEnabled(cCogMagneticChannel))
    {
        const int value =
            CorrectAngle(UserChannels::GetChannelFormat(cCogMagneticChannel, node), data.m_courseMagnetic, format);
        frame.Add(cCogMagneticChannel, value, format);
    }
    // Speed and variation are sent without an enable test, unlike the two courses above.
    frame.AddScaled(235, data.m_speedOverGround, 10.0, 0x61);
    if (DegreesOf(data.m_variation, degrees))
        frame.Add(72, RoundInt(degrees * 10.0), 0x61);
    frame.Send();
}

void FastNetData::SendGPSWaypointData(const GPSWaypointDataInfo& data)
{
    if (!m_fastNetCompiler)
        return;
    FastNetCompiler& compiler = *m_fastNetCompiler;

    ChannelFrame track(compiler, cNode5);
    track.AddScaled(236, data.m_vmc, 10.0, 0x61);
    if (Finite(data.m_xte))
    {
        // Converts metres to nautical miles. The magnitude has to fit the low byte, so beyond 25.5
        // miles either way it stands at 0xFF, with the upper byte still giving the side.
        const double x = data.m_xte * 0.0005399568034557236;
        if (x > 25.5)
            track.Add(238, 0x58FF, 0x63);
        else if (x < -25.5)
            track.Add(238, 0x30FF, 0x63);
        else
        {
            // Hundredths are used below 2.55 miles and tenths from there on, so the number never
            // exceeds 255. An offset of 0.1 gives 10 and the value 0x580A, or 0x300A when
            // negative; 5 miles gives 500, then 50, and the value 0x5832 in format 0x63.
            int n = RoundInt(std::fabs(x) * 100.0);
            unsigned char format = 0x83;
            if (std::fabs(x) >= 2.55)
            {
                format = 0x63;
                n /= 10;
            }
            track.Add(238, n + (x < 0 ? 0x3000 : 0x5800), format);
        }
    }
    track.Send();

    // A distance and its two bearings; the off frame for what is not known (the anchor's
    // distance once its fix is old), never a distance of 0.
    auto leg = [&](unsigned short distanceChannel, double distance, unsigned short trueChannel, Angle bearingTrue,
                   unsigned short magneticChannel, Angle bearingMagnetic) {
        ChannelFrame frame(compiler, cNode5);
        if (Finite(distance))
        {
            double d = distance / cMetresPerNauticalMile;
            const unsigned char format = FastNetUtils::FormatDistance(d);
            frame.Add(distanceChannel, format == 0x31 ? TruncInt(d) : RoundInt(d), format);
        }
        else
            compiler.SendOffMessage(static_cast<unsigned char>(distanceChannel), cNode5);
        double degrees = 0;
        for (const auto& bearing : {std::make_pair(trueChannel, bearingTrue),
                                    std::make_pair(magneticChannel, bearingMagnetic)})
        {
            if (DegreesOf(bearing.second, degrees))
                frame.Add(bearing.first, DirectionDecimalsCode(bearing.second), 0x64);
            else
                compiler.SendOffMessage(static_cast<unsigned char>(bearing.first), cNode5);
        }
        frame.Send();
    };
    // A time of 0 or less sends nothing, so channel 237 keeps what it last showed.
    if (data.m_timeToWaypoint > 0)
        compiler.SendTime(data.m_timeToWaypoint, 237);
    leg(232, data.m_distanceGC, 229, data.m_bearingGCTrue, 230, data.m_bearingGCMagnetic);
    leg(231, data.m_distanceRL, 227, data.m_bearingRLTrue, 228, data.m_bearingRLMagnetic);
}

// ---- man overboard

void FastNetData::SendMobBearingLabels(bool gnss)
{
    // Any mode but true labels the bearing M. The caller must already have checked that the
    // compiler exists, as must the caller of SendMobRangeLabels.
    const char c = m_compassType.load() == eCompassTrue ? 'T' : 'M';
    char menu[16];
    char name[32];
    // Each doubled percent sign prints one, so the label reads "GP BRG%T" or "DR BRG%M".
    std::snprintf(menu, sizeof menu, gnss ? "GP BRG%%%c" : "DR BRG%%%c", c);
    std::snprintf(name, sizeof name, gnss ? "GP Bearing %%%c" : "DR Bearing %%%c", c);
    m_fastNetCompiler->SendFastnetSubsetMenuItem(cNode5, cMobMenuId, cMobMenuEntry, 213, menu);
    m_fastNetCompiler->SendFastnetSubsetMenuItem(cNode5, cMobMenuId, cMobMenuEntry, 214,
                                                 gnss ? "MOB GP m" : "MOB DR m");
    SendChannelNameUpdate(213, name, std::string());
    SendChannelNameUpdate(214, gnss ? "MOB GP Metres" : "MOB DR Metres", std::string());
}

void FastNetData::SendMobRangeLabels(bool gnss, bool nauticalMiles)
{
    // Used when the range crosses the unit limit; it changes only the label and name of channel
    // 214, not the bearing texts.
    const char* menu = nauticalMiles ? (gnss ? "MOB GP NM" : "MOB DR NM") : (gnss ? "MOB GP m" : "MOB DR m");
    const char* name =
        nauticalMiles ? (gnss ? "MOB GP NM" : "MOB DR NM") : (gnss ? "MOB GP Metres" : "MOB DR Metres");
    m_fastNetCompiler->SendFastnetSubsetMenuItem(cNode5, cMobMenuId, cMobMenuEntry, 214, menu);
    SendChannelNameUpdate(214, name, std::string());
}

void FastNetData::SendMOBWaypointData(const MOBWaypointDataInfo& data)
{
    if (!m_fastNetCompiler)
        return;
    // Without a range (neither kind) the labels stay as they were.
    const bool gnss = data.positionKind == 0 ? m_gpsHeadings : data.positionKind == 2;
    // The exchange takes the refresh request as it reads it, so one SendMob leads to one forced
    // set of labels. Otherwise labels go out only when the kind of position changes.
    if (m_mobLabelRefresh.exchange(false))
    {
        m_gpsHeadings = gnss;
        SendMobBearingLabels(gnss);
    }
    else if (gnss != m_gpsHeadings)
    {
        m_gpsHeadings = gnss;
        SendMobBearingLabels(gnss);
    }

    ChannelFrame frame(*m_fastNetCompiler, cNode5, cMobCommand);
    // Nothing while the time in the water is not positive (the clock stands before the
    // trigger); an unknown trigger sends its time off and the bearing and range as ever. A
    // bearing or range not known (no dead reckoning and no GNSS range) switches its channel
    // off rather than leave the last one standing; the time goes on.
    if (!data.triggerKnown || data.timeInWater > 0)
    {
        int time = 0;
        // A time beyond 255:59:59 is refused by TimeCode and switches the channel off, just like
        // an unknown trigger.
        if (data.triggerKnown && TimeCode(static_cast<double>(data.timeInWater), time))
            frame.Add(212, time, 0x05);
        else
            m_fastNetCompiler->SendOffMessage(212, cNode5);
        // The mode must be set for a bearing to be sent: while it is neither true nor magnetic,
        // channel 213 is switched off.
        const eCompassType compass = m_compassType.load();
        double degrees = 0;
        if (compass == eCompassTrue && DegreesOf(data.bearingTrue, degrees))
            frame.Add(213, DirectionCode(data.bearingTrue), 0x08);
        else if (compass == eCompassMagnetic && DegreesOf(data.bearingMagnetic, degrees))
            frame.Add(213, DirectionCode(data.bearingMagnetic), 0x08);
        else
            m_fastNetCompiler->SendOffMessage(213, cNode5);
        if (!Finite(data.range))
            m_fastNetCompiler->SendOffMessage(214, cNode5);
        else
        {
            // Below 18520 metres the range goes in whole metres, from there on in tenths of a
            // nautical mile: 18520 gives 100, shown as 10.0. The unit state makes the range labels
            // go out only when the unit changes, not with each range.
            if (data.range < cMobNauticalMileRange)
            {
                frame.Add(214, TruncInt(data.range), 0x31);
                if (m_mobRangeUnits == 2)
                {
                    SendMobRangeLabels(gnss, false);
                    m_mobRangeUnits = 1;
                }
            }
            else
            {
                frame.Add(214, RoundInt(data.range / cMetresPerNauticalMile * 10.0), 0x61);
                if (m_mobRangeUnits == 1)
                {
                    SendMobRangeLabels(gnss, true);
                    m_mobRangeUnits = 2;
                }
            }
        }
    }
    frame.Send();
}

// ---- depth

void FastNetData::SendDepthData(const std::list<DepthDataInfo>& depths)
{
    // Two increments per call with the division by 2 advance the dash pattern by one step for each
    // call, however many depths the list holds. Starting from 0, the calls use patterns 0, 1, 2, 3
    // and then 0 again.
    ++m_flipFlopCount;
    const uint32_t dashes = cDepthDashes[(m_flipFlopCount / 2) % 4];
    ++m_flipFlopCount;
    if (m_flipFlopCount > 1000000)
        m_flipFlopCount %= 8; // keeps the step through the dash patterns, never overflows
    if (!m_fastNetCompiler)
        return;
    // One copy serves the whole list, so a reload during the loop cannot mix two configurations.
    const OutputSettings settings = Settings();
    for (const DepthDataInfo& entry : depths)
    {
        struct Field
        {
            bool present;
            int value;
            unsigned char format;
        };
        // All three units start as dashes, so a source without a usable depth still sends
        // something on its channels.
        Field m{true, static_cast<int>(dashes), 0x06};
        Field f = m;
        Field t = m;
        // A depth within 20 of -999.9 is shown as dashes, just like one marked invalid.
        if (entry.valid && std::fabs(entry.depth + 999.9) > 20)
        {
            // A unit that is not finite is left out while the others still go. Values are sent in
            // tenths, 12.34 giving 123.
            auto depthField = [](double value) {
                return Field{Finite(value), Finite(value) ? RoundInt(10.0 * value) : 0,
                             FastNetUtils::GetDepthFormat(value)};
            };
            m = depthField(entry.depthDatumMetres);
            f = depthField(entry.depthDatumFeet);
            t = depthField(entry.depthDatumFathoms);
        }
        ChannelFrame frame(*m_fastNetCompiler, cNode1);
        auto add = [&](unsigned short channel, const Field& field) {
            if (field.present)
                frame.Add(channel, field.value, field.format);
        };
        // The default source uses the primary channels only when these are switched on; otherwise
        // it goes to its configured channel like any other source. As primary it does not also use
        // that channel.
        const bool primary = entry.defaultSource && settings.sendPrimaryDepth;
        if (primary)
        {
            add(193, m);
            add(194, f);
            add(195, t);
        }
        else
        {
            // A source without a configured channel adds no field, and the empty frame is then not
            // sent.
            const auto channel = settings.depthChannels.find(static_cast<int32_t>(entry.sourceIndex));
            if (channel != settings.depthChannels.end())
            {
                add(channel->second, m);
                if (channel->second == cAftDepthChannel)
                {
                    add(199, f);
                    add(200, t);
                }
            }
        }
        frame.Send();

        // These readings go with the primary source only, and all three must be finite. They do
        // not depend on the depth being valid.
        if (primary && Finite(entry.signal) && Finite(entry.noise) && Finite(entry.reliability))
        {
            ChannelFrame sounder(*m_fastNetCompiler, cNode1);
            sounder.Add(54, TruncInt(entry.signal), 0x31);
            sounder.Add(55, TruncInt(entry.noise), 0x31);
            sounder.Add(253, TruncInt(entry.reliability), 0x31);
            sounder.Send();
        }
    }
}

// ---- time, environment, sensors, logs, timer, tides

void FastNetData::SendUTCLocalTime(int64_t utTime, int64_t localTime, int)
{
    if (!m_fastNetCompiler)
        return;
    // Within a day either way of 0, which the compiler takes into its day.
    m_fastNetCompiler->SendUTCLocalTime(static_cast<int>(utTime % 86400), static_cast<int>(localTime % 86400), 0);
}

void FastNetData::SendEnvironment(const EnvironmentDataInfo& data)
{
    if (!m_fastNetCompiler)
        return;
    auto temperatures = [this](unsigned char node, unsigned short celsiusChannel, double celsius,
                               unsigned short fahrenheitChannel, double fahrenheit) {
        ChannelFrame frame(*m_fastNetCompiler, node);
        frame.AddScaled(celsiusChannel, celsius, 10.0, 0x51);
        // A missing Fahrenheit value is worked out from Celsius: 20 gives 68.0, sent as 680. If
        // Celsius is missing too, the result is not finite and AddScaled leaves it out.
        frame.AddScaled(fahrenheitChannel, Finite(fahrenheit) ? fahrenheit : celsius * 1.8 + 32.0, 10.0, 0x51);
        frame.Send();
    };
    temperatures(cNode1, 31, data.seaTemperatureC, 30, data.seaTemperatureF);
    temperatures(cNode5, 29, data.airTemperatureC, 28, data.airTemperatureF);

    ChannelFrame frame(*m_fastNetCompiler, cNode5);
    // A finite pressure outside 900 to 1100 is sent as 0, while one that is not finite is left
    // out. The pressure change below follows the same rule with limits of -20 and 20.
    if (Finite(data.barometer))
        frame.Add(135, data.barometer > 900 && data.barometer < 1100 ? RoundInt(data.barometer * 10.0) : 0, 0x61);
    if (Finite(data.pressureChange))
        frame.Add(134,
                  data.pressureChange > -20 && data.pressureChange < 20 ? RoundInt(data.pressureChange * 10.0) : 0,
                  0x61);
    frame.AddScaled(141, data.supplyVoltage, 10.0, 0x51);
    frame.Send();
}

void FastNetData::SendSensorData(const SensorDataInfo& data)
{
    if (!m_fastNetCompiler)
        return;
    double rudder = 0;
    if (DegreesOf(data.rudderAngle, rudder) && UserChannels::GetChannelEnabled(cRudderChannel))
    {
        const unsigned char node = UserChannels::GetChannelNode(cRudderChannel);
        const double tenth = Rounded180(rudder, eDecimalPlaces1);
        int value = 0;
        unsigned char format = 0;
        // Tenths fit the low byte only up to 25.5 degrees, so a larger angle falls back to whole
        // degrees even when one decimal is set.
        if (Settings().rudderDecimalPlaces == 1 && std::fabs(tenth) <= 25.5)
        {
            const int r = RoundInt(std::fabs(tenth) * 10.0);
            // Here negative takes 0x5800 and positive 0x3000, the reverse of the cross-track
            // channel 238. An angle of 12.3 gives 0x307B and -12.3 gives 0x587B; in whole degrees
            // -30 gives 0x8C1E.
            value = r + (tenth < 0 ? 0x5800 : 0x3000);
            format = 0x63;
        }
        else
        {
            const int a = RoundInt(Rounded180(rudder, eDecimalPlaces0));
            value = std::abs(a) + (a < 0 ? 0x8C00 : 0x0C00);
            format = 0x03;
        }
        m_fastNetCompiler->SendFastnetDataFormat(cRudderChannel, value, format, node);
    }

    ChannelFrame frame(*m_fastNetCompiler, cNode5);
    auto addAngle = [&](unsigned short channel, Angle angle) {
        double degrees = 0;
        if (DegreesOf(angle, degrees))
            frame.Add(channel, TruncInt(Rounded180(degrees, eDecimalPlaces1) * 10.0), 0x61);
    };
    // The enable setting of channel 52 also governs 155; the three fields after this block are
    // sent whatever it says.
    if (UserChannels::GetChannelEnabled(cHeelChannel))
    {
        addAngle(cHeelChannel, data.heel);
        addAngle(155, data.trimAngle);
    }
    addAngle(156, data.mastRotation);
    frame.AddScaled(60, data.heelRate, 10.0, 0x61);
    frame.AddScaled(158, data.pitchRate, 10.0, 0x61);
    frame.Send();
}

void FastNetData::SendTripLogs(double trip, double log)
{
    if (!m_fastNetCompiler)
        return;
    ChannelFrame frame(*m_fastNetCompiler, cNode1);
    if (Finite(trip))
    {
        // The limits are where rounding would need a fifth digit: 99.995 x 100 and 999.95 x 10
        // both reach 9999.5. So 45.67 goes as 4567, 123.4 as 1234 in tenths, and 1500 as whole
        // units.
        if (trip < 99.995)
            frame.Add(207, RoundInt(trip * 100.0), 0x94);
        else if (trip < 999.95)
            frame.Add(207, RoundInt(trip * 10.0), 0x54);
        else
            frame.Add(207, RoundInt(trip), 0x04);
    }
    if (Finite(log))
        frame.Add(205, RoundInt(log), 0x04);
    frame.Send();
}

void FastNetData::SendStartTimer(int packedTimer)
{
    if (!m_fastNetCompiler)
        return;
    // Hours beyond the time format's hour byte: off, not a smaller time.
    if ((packedTimer & StartTimer::cHighHours) != 0)
        m_fastNetCompiler->SendOffMessage(117, cNode5);
    else
        m_fastNetCompiler->SendFastnetDataFormat(117, packedTimer, 0x05, cNode5);
}

void FastNetData::SendTides(double drift, Angle set)
{
    double degrees = 0;
    // Without a set the drift is not sent either. A set that is known but cannot be converted to
    // magnetic only switches 132 off, and the drift still goes.
    if (!m_fastNetCompiler || !DegreesOf(set, degrees))
        return;
    const Angle shown =
        m_compassType.load() == eCompassMagnetic ? MagneticVariation::ConvertTrueToMagnetic(Angle(degrees)) : set;
    ChannelFrame frame(*m_fastNetCompiler, cNode5);
    if (DegreesOf(shown, degrees))
        frame.Add(132, DirectionCode(shown), 0x08);
    else
        m_fastNetCompiler->SendOffMessage(132, cNode5);
    frame.AddScaled(131, drift, 10.0, 0x61);
    frame.Send();
}

// ---- user channels

void FastNetData::SendUserData(const std::map<unsigned short, double>& values)
{
    if (!m_fastNetCompiler)
        return;
    // Grouped by node because a frame has one source node; disabled channels are dropped at this
    // point.
    std::map<unsigned char, std::vector<std::pair<unsigned short, double>>> byNode;
    for (const auto& entry : values)
        if (UserChannels::GetChannelEnabled(entry.first))
            byNode[UserChannels::GetChannelNode(entry.first)].push_back(entry);
    for (const auto& node : byNode)
    {
        ChannelFrame frame(*m_fastNetCompiler, node.first);
        for (const auto& channel : node.second)
        {
            // These three channels are sent by SendSensorData and SendEnvironment, so they are not
            // sent here a second time.
            if (channel.first == cRudderChannel || channel.first == 29 || channel.first == 31)
                continue;
            if (!Finite(channel.second))
            {
                // A value not known (a magnetic angle shown true without a variation) switches
                // a channel shown before off rather than leave its last value standing.
                if (channel.first <= 0xFF)
                    m_fastNetCompiler->SendOffMessage(static_cast<unsigned char>(channel.first), node.first);
                continue;
            }
            BaseData data;
            data.m_displayFormat =
                static_cast<uint32_t>(GetFormatFromFastnet(UserChannels::GetChannelFormat(channel.first, node.first)));
            data.m_value = channel.second;
            unsigned char format = 0;
            int value = 0;
            if (!ConvertFormat(&data, format, value, eDecimalPlaces0))
            {
                // A time the channel's format cannot carry: off, not a smaller time.
                if (channel.first <= 0xFF)
                    m_fastNetCompiler->SendOffMessage(static_cast<unsigned char>(channel.first), node.first);
                continue;
            }
            frame.Add(channel.first, value, format);
            // At most four channels share a frame. Send empties it, and the next Add begins
            // another for the same node.
            if (frame.Fields() == 4)
                frame.Send();
        }
        frame.Send();
    }
}

void FastNetData::QueueEnableLists(const std::map<unsigned short, ChannelInfo>& channels)
{
    // Channel 0 and disabled channels are left out. A node appears only together with its first
    // channel, so the lists below are never empty and size() - 1 cannot wrap.
    std::map<unsigned char, std::vector<unsigned short>> byNode;
    for (const auto& entry : channels)
        if (entry.first != 0 && entry.second.enabled)
            byNode[entry.second.node].push_back(entry.first);
    for (auto& node : byNode)
    {
        // The frames of a node share one list, which has to live until the last of them is sent,
        // possibly several calls later.
        auto list = std::make_shared<const std::vector<unsigned short>>(std::move(node.second));
        // The frames of the later channels first, as the frame sender sends a whole list.
        size_t start = (list->size() - 1) / FastNetCompiler::cMaxEnableTriplets * FastNetCompiler::cMaxEnableTriplets;
        // With 20 channels the starts are 18, 9 and 0, so the first frame holds 2 channels and the
        // others 9 each. The start is unsigned, so the test for 0 must come before the
        // subtraction.
        while (true)
        {
            m_waitingEnableFrames.push_back({node.first, list, start});
            if (start == 0)
                break;
            start -= FastNetCompiler::cMaxEnableTriplets;
        }
    }
}

// Sends up to count frames and returns what is left of the count for the labels. The caller must
// have checked the compiler.
int FastNetData::SendWaitingEnableFrames(int count)
{
    while (count > 0 && !m_waitingEnableFrames.empty())
    {
        // Copied because pop_front destroys the queued element; the copy also keeps the shared
        // list alive during the send.
        const EnableFrame frame = m_waitingEnableFrames.front();
        m_waitingEnableFrames.pop_front();
        m_fastNetCompiler->SendChannelEnableFrame(frame.node, *frame.channels, frame.start);
        --count;
    }
    return count;
}

int FastNetData::SendWaitingLabels(int count)
{
    while (count > 0 && !m_waitingLabels.empty())
    {
        // Continues after the channel served last and wraps to the lowest, so labels take turns:
        // channels 10 and 20, each owed twice, go out as 10, 20, 10, 20.
        auto next = m_waitingLabels.lower_bound(m_nextLabel);
        if (next == m_waitingLabels.end())
            next = m_waitingLabels.begin();
        const unsigned short channel = next->first;
        // Looked up at the time of sending, so a label, node or enable setting changed while
        // waiting is respected.
        const ChannelInfo info = UserChannels::GetChannelInfo(channel);
        // The debt is reduced before the label is judged, so one that can no longer be sent still
        // runs out and the loop ends. Such a label does not use up the count. The channel number
        // was copied above because the entry may be erased here.
        if (--next->second <= 0)
            m_waitingLabels.erase(next);
        m_nextLabel = static_cast<unsigned short>(channel + 1);
        if (!info.enabled || info.label.empty())
            continue;
        m_fastNetCompiler->SendFastnetChannelLabel(channel, info.node, info.label.c_str());
        m_fastNetCompiler->Pause();
        --count;
    }
    return count;
}

void FastNetData::SendUserChannels(const std::map<unsigned short, ChannelInfo>& channels)
{
    if (!m_fastNetCompiler)
        return;
    // Each enable frame and label is followed by a 10 ms pause; a call sends at most
    // cPausedFramesPerCall of them so the distribution cycle is held up by less than one
    // slot. The rest wait for the next calls: the enable lists of one round all go out
    // before the next round is begun, and a label handed over several times is sent as
    // many times (at most cLabelSends), in channel order.
    if (m_waitingEnableFrames.empty() && m_channelEnableCount.load() <= 3)
    {
        // Counts of 0 to 3 pass the test, which gives four rounds before the lists stop until
        // ResetSendCounts.
        ++m_channelEnableCount;
        QueueEnableLists(channels);
    }
    for (const auto& entry : channels)
    {
        const ChannelInfo& info = entry.second;
        if (entry.first == 0 || !info.enabled || info.labelSendCount < 1 || info.label.empty())
            continue;
        // A channel seen for the first time starts at 0 here. The cap keeps the debt bounded when
        // labels are handed over faster than they are sent.
        int& owed = m_waitingLabels[entry.first];
        owed = std::min(owed + 1, static_cast<int>(UserChannels::cLabelSends));
    }
    // Enable frames come first, and labels get only the part of the count that is left.
    SendWaitingLabels(SendWaitingEnableFrames(cPausedFramesPerCall));
}

// ---- maintenance and processor data

void FastNetData::Maintenance()
{
    // Menus go out on the first call and every fourth one after it. The counter stands before the
    // compiler test, so it advances even when there is no compiler.
    if (m_maintenanceCount++ % 4 == 0 && m_fastNetCompiler)
        m_fastnetMenus->SendMenus(m_fastNetCompiler.get());
}

void FastNetData::SendProcessorData()
{
    SendProcessorData(m_addressProvider ? m_addressProvider() : std::string());
}

void FastNetData::SendProcessorData(const std::string& ipAddress)
{
    if (!m_fastNetCompiler)
        return;
    // fetch_sub returns the count before the subtraction, so a count of 2 gives exactly two
    // broadcasts. The value is 0 for magnetic and 1 otherwise, the reverse of the mode byte sent
    // with channel 73.
    if (m_systemBearingModeSendCount.fetch_sub(1) > 0)
        m_fastNetCompiler->SendCalChange(cAllNodes, cNode5, cHeadingChannel, cCompassModeCommand, 0x31,
                                         m_compassType.load() == eCompassMagnetic ? 0 : 1);
    // The count stays just below 0 once run down, so it never wraps.
    int32_t count = m_systemBearingModeSendCount.load();
    // If another thread raises the count to 2 meanwhile, the exchange fails and reloads it, the
    // loop ends, and the new request is kept.
    while (count < -1 && !m_systemBearingModeSendCount.compare_exchange_weak(count, -1))
    {
    }

    const std::vector<std::string> parts = string_split(ipAddress, '.');
    // Five calls make one cycle on channel 254: the four parts of the address in order, then the
    // marker. The step advances even when the address does not have four parts.
    const int k = m_ipAddressSendCounter % 5;
    m_ipAddressSendCounter = (m_ipAddressSendCounter + 1) % 5;
    if (parts.size() == 4)
    {
        if (k < 4)
            m_fastNetCompiler->SendFastnetDataFormat(cIpAddressChannel, std::atoi(parts[k].c_str()), 0x31, cNode5);
        else
            m_fastNetCompiler->SendFastnetDataFormat(cIpAddressChannel, cIpMarker, 0x06, cNode5);
    }

    std::map<uint8_t, eAlarmCode> alarms;
    bool reset = false;
    // The alarms are only collected inside this call and sent after it, so no frame is sent while
    // the alarm object is in use.
    Alarm::GetInstance().Use([&](Alarm& alarm) { alarm.GetFastnetAlarmChannels(alarms, reset); });
    for (const auto& entry : alarms)
        m_fastNetCompiler->SendAlarm(entry.first, entry.second != eAlarmCleared, cNode5);
    // A reset is sent as a cancel of channel 0, after the frames of the individual alarms.
    if (reset)
        m_fastNetCompiler->SendAlarm(0, false, cNode5);
}
