/*
 * Turns boat data into NMEA 0183 sentences and passes them to the outputs whose configured filter
 * names their type: UDP and TCP on the LAN under key 0, serial ports on interface boards under the
 * other keys. Most data methods ask CanBuildSentence, fill the text through Format, and Send fans
 * the result out, throttled by baud rate on the board ports. Fast headings skip that path and go
 * straight to SendAsync. The tables and LAN output lists share m_tablesMutex; the board message
 * has m_boardMutex, taken second when both are held. LoadConfig(true) has to run before the LAN
 * outputs exist.
 */
#include "nmea0183/NMEASender.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/MessageQueue.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "link/MulticastSender.h"
#include "link/LanOutputs.h"
#include "link/TCPServer.h"
#include "link/UDPSender.h"
#include "logging/NmeaLogger.h"
#include "navigation/MagneticVariation.h"
#include "nmea0183/NmeaParse.h"
#include "nmea0183/NmeaTime.h"
#include "nmea0183/NmeaUtility.h"
#include "system/NetworkUtils.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

namespace
{
// XDRPart indexes this array with an eTransducer, so the order here must follow that enum.
const char* const transducerNames[] = {"BARO", "ENV_WATER_T", "AIRTEMP", "PTCH", "ROLL", "VOLT", "RUDDER"};

constexpr double cMetresPerSecondPerKnot = 0.51445;
constexpr double cKmhPerKnot = 1.852;
constexpr double cFeetPerMetre = 3.28084;
constexpr double cFathomsPerMetre = 0.546807;
constexpr double cMilesPerMetre = 0.0005399568034557236;
constexpr double cInchesHgPerBar = 29.53;
// Pair under which the logger files LAN sentences. Board ports use 0x0F00 plus their key, and 0x14
// is no key IsOutputKey accepts, so the two cannot clash.
constexpr unsigned short cLanSenderPair = 0x0F14;
const std::string cFormatName = "NMEA0183";

// What the distribution thread asks of the sink: one pass every 325 ms; wind, heading,
// depth and sensors every pass, the position every second pass, waypoint, environment,
// logs and tides every fourth; the time once a UT second and again every fourth pass (a
// ZDA on every fourth call, an XDR on every fourth sensor or environment call); the fast
// heading in every second of the 13 slots of a pass.
constexpr double cPassesPerSecond = 1000.0 / 325.0;
// 3.077 passes a second times 6.5 slots is 20 headings a second, the 20 Hz that the error text in
// ReloadConfigurationData speaks of.
constexpr double cFastHeadingsPerSecond = cPassesPerSecond * 13.0 / 2.0;
// About 1.77 calls a second; with a ZDA on every fourth call that makes roughly 0.44 sentences a
// second.
constexpr double cTimeCallsPerSecond = 1.0 + cPassesPerSecond / 4.0;

// A sentence's usual length on the line (checksum and CR LF included) and how many the
// sink builds a second with every value present.
struct SentenceLoad
{
    eSentenceType type;
    int bytes;
    // The rate before a port's throttle; LineLoadLocked divides by that.
    double perSecond;
};
// LineLoadLocked looks types up here, and a type without a row adds nothing to the estimate. MWD,
// for example, counts 42 * 3.077, about 129 bytes a second unthrottled and 43 on a port that
// passes one in three.
const SentenceLoad cSentenceLoads[] = {
    {eNmeaMWD, 42, cPassesPerSecond},
    {eNmeaMWV, 28, 2.0 * cPassesPerSecond}, // true and relative
    {eNmeaVPW, 23, cPassesPerSecond},
    {eNmeaVWR, 38, cPassesPerSecond},
    {eNmeaVWT, 38, cPassesPerSecond},
    {eNmeaHDG, 25, cPassesPerSecond},
    {eNmeaHDM, 19, cPassesPerSecond},
    {eNmeaHDT, 19, cPassesPerSecond},
    {eNmeaVHW, 44, cPassesPerSecond},
    {eNmeaVBW, 26, cPassesPerSecond},
    {eNmeaROT, 19, cPassesPerSecond},
    {eNmeaGLL, 47, cPassesPerSecond / 2.0},
    {eNmeaGGA, 53, cPassesPerSecond / 2.0},
    {eNmeaRMC, 74, cPassesPerSecond / 2.0},
    {eNmeaVTG, 46, cPassesPerSecond / 2.0},
    {eNmeaZDA, 34, cTimeCallsPerSecond / 4.0},
    {eNmeaDPT, 23, cPassesPerSecond},
    {eNmeaDBT, 35, cPassesPerSecond},
    {eNmeaXTE, 26, cPassesPerSecond / 4.0},
    {eNmeaBWR, 76, cPassesPerSecond / 4.0},
    {eNmeaBWC, 76, cPassesPerSecond / 4.0},
    {eNmeaRMB, 68, cPassesPerSecond / 4.0},
    {eNmeaMTW, 19, cPassesPerSecond / 4.0},
    {eNmeaMTA, 19, cPassesPerSecond / 4.0},
    {eNmeaMMB, 29, cPassesPerSecond / 4.0},
    {eNmeaXDR, 54, cPassesPerSecond / 4.0 + cPassesPerSecond / 16.0},
    {eNmeaVLW, 29, cPassesPerSecond / 4.0},
    {eNmeaVDR, 31, cPassesPerSecond / 4.0},
    {eNmeaRSA, 21, cPassesPerSecond},
};

// A field with the value in the printf format, or empty when the value is not finite: a
// value not known is sent as none, never as 0.
std::string FieldOrEmpty(const char* format, double value)
{
    if (!std::isfinite(value))
        return std::string();
    // snprintf cuts anything longer than 31 characters. The format must take exactly one double.
    char text[32];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// The angle rounded to one decimal in [0, 360); not finite stays not finite.
double Direction(const Angle& angle)
{
    // Printing a raw 359.96 with %.1f would give 360.0, which is outside the range of a direction,
    // so callers print the value rounded here.
    double value = angle.Degrees();
    angle.RoundAngle_360(value, eDecimalPlaces1);
    return value;
}

// The angle rounded to one decimal in (-180, 180]; not finite stays not finite.
double Signed(const Angle& angle)
{
    double value = angle.Degrees();
    angle.RoundAngle_180(value, eDecimalPlaces1);
    return value;
}

// Zero and NaN both fail the comparison and take the negative letter. Callers whose value may be
// unknown use SideOrEmpty, or drop the letter later.
char Hemisphere(double value, char positive, char negative)
{
    return value > 0.0 ? positive : negative;
}

// The side letter of a value, or an empty field when the value is not known.
std::string SideOrEmpty(double value, char positive, char negative)
{
    return std::isfinite(value) ? std::string(1, Hemisphere(value, positive, negative)) : std::string();
}

// The two fields of a magnetic variation, magnitude and 'E' or 'W', both empty while it is
// not known.
std::string VariationFields(const Angle& variation)
{
    // -3.2 gives "3.2,W". An unknown variation gives a lone comma, so the sentence keeps its
    // number of fields.
    const double value = Signed(variation);
    return FieldOrEmpty("%.1f", std::fabs(value)) + "," + SideOrEmpty(value, 'E', 'W');
}

// A position is sent only with both of its coordinates.
bool PositionKnown(double latitude, double longitude)
{
    return std::isfinite(latitude) && std::isfinite(longitude);
}
} // namespace

// A caller may hand in its own board sender; otherwise one is made on cBoardPort. The queue may be
// null, in which case the filters stay as loaded here until ReloadConfigurationData is called
// again. Subscribing comes last, so no configuration item arrives before the tables are first
// filled.
NMEASender::NMEASender(OZProtocolHandler* protocolHandler, ConfigManager& config, DatabaseAccess* database,
                       MessageQueue<DataItem>* messageQueue, NmeaLogger& logger,
                       std::unique_ptr<MulticastSenderInterface> boardSender)
    : IDataItemObserver(messageQueue), m_protocolHandler(protocolHandler), m_config(config), m_database(database),
      m_boardSender(std::move(boardSender)), m_logger(logger)
{
    // If this fails the pointer stays null, which SendAsync checks before each board message.
    if (!m_boardSender)
    {
        try
        {
            m_boardSender = std::make_unique<MulticastSender>(config, cBoardPort);
        }
        catch (const std::system_error& e)
        {
            // Without it the board ports get nothing; the LAN outputs still work.
            EventLogger::Error("NMEA TX: board port output not started - %s", e.what());
        }
    }
    ReloadConfigurationData();
    if (m_messageQueue != nullptr)
        m_messageQueue->Subscribe(eSenderConfig, this);
}

// LeaveBus runs first, while the members still exist: an Update delivered during their destruction
// would rebuild tables that are going away.
NMEASender::~NMEASender()
{
    LeaveBus();
    m_tcpServers.clear();
    m_udpOutputs.clear();
}

// Just the filter and reload-all items rebuild the tables. The LAN outputs are not touched from
// here; LoadConfig replaces those.
void NMEASender::Update(const DataItem& item)
{
    if (item.m_sender != eSenderConfig)
        return;
    if (item.m_configId == eConfigNmeaFilter || item.m_configId == eConfigReloadAll)
        ReloadConfigurationData();
}

// Key 0 is the LAN, 1 and 2 are ports of the main board. From 0x40 to 0x7F bit 6 marks an
// interface board, bits 2 to 5 hold its instance and bits 0 and 1 its port: 0x46 is instance 1,
// port 2.
bool NMEASender::IsOutputKey(long key)
{
    return key == 0 || key == 1 || key == 2 || (key >= 0x40 && key <= 0x7F);
}

// Splits the key the same way as BoardAddress, so the two must change together. 0x46 reads "NMEA
// IF:1:Port 2".
std::string NMEASender::OutputName(eNmeaOutput output)
{
    if ((output & 0x40) != 0)
        return "NMEA IF:" + std::to_string((output >> 2) & 15) + ":Port " + std::to_string(output & 3);
    return "OZP Port " + std::to_string(output);
}

// Sets all three results in both branches, which lets callers pass uninitialised variables. Key 0
// has no board address, so callers sort it out beforehand.
void NMEASender::BoardAddress(eNmeaOutput output, eSenderId& recipient, eSenderInstance& instance, int& bitField)
{
    if ((output & 0x40) != 0)
    {
        recipient = eSenderNMEAInterface;
        instance = static_cast<eSenderInstance>((output >> 2) & 15);
        bitField = output & 3;
    }
    else
    {
        recipient = eSenderMainInterfaceBoard;
        instance = static_cast<eSenderInstance>(0);
        bitField = output;
    }
}

// The result is a divisor: one sentence in that many reaches the port. Rates not listed, 4800
// among them, fall to the slowest class.
int NMEASender::SetThrottleNumber(int baud)
{
    switch (baud)
    {
    case 38400:
    case 57600:
    case 115200:
        return eThrottleNone;
    case 9600:
    case 19200:
        return eThrottleHalf;
    default:
        return eThrottleThird;
    }
}

// Rebuilds the filter tables in place under m_tablesMutex, so a sender on another thread sees the
// old set or the new one and no mixture. The LAN output lists are left alone.
void NMEASender::ReloadConfigurationData()
{
    const std::map<std::string, std::string> section = m_config.GetSection(Section::cNMEA);
    const int mwvOutputType = m_config.GetIntValue(Section::cNMEA, Key::cMWVOutputMode);

    std::lock_guard<std::mutex> lock(m_tablesMutex);
    // Stays false until the last line. Should something throw in between, CanSendLocked and Send
    // then pass nothing from half-filled tables.
    m_loaded = false;
    m_legacyXDR = false;
    m_fastHeading.clear();
    m_filters.clear();
    m_buildable.clear();

    // The output number follows the prefix directly. The digit test matters because strtol would
    // also take leading blanks or a sign.
    const size_t prefixLength = Key::cNMEATxFilter.size();
    std::map<eNmeaOutput, long> bauds;
    for (const auto& [key, value] : section)
    {
        if (key.size() <= prefixLength || !string_compare(key.substr(0, prefixLength), Key::cNMEATxFilter) ||
            !std::isdigit(static_cast<unsigned char>(key[prefixLength])))
            continue;
        char* end = nullptr;
        // The number is decimal, so the interface port 0x46 is written 70. Trailing text is
        // refused, and a number too large for long comes back as LONG_MAX, which IsOutputKey
        // rejects.
        const long output = std::strtol(key.c_str() + prefixLength, &end, 10);
        if (end == nullptr || *end != '\0')
        {
            EventLogger::Debug("Unexpected entry in NMEA section of database - %s", key.c_str());
            continue;
        }
        if (!IsOutputKey(output))
            continue;
        const eNmeaOutput outputKey = static_cast<eNmeaOutput>(output);
        // The entry is created even when the list turns out empty; such an output is known but
        // passes no sentence.
        std::map<eSentenceType, int>& filter = m_filters[outputKey];
        for (const std::string& token : string_split(value, ','))
        {
            if (token.empty())
                continue;
            const eSentenceType type = NmeaParse::SentenceType(token);
            if (type == eNmeaNON)
                continue;
            // The value is the throttle counter, so each reload restarts the cycle. Being a map,
            // it holds a type once even if two tokens lead to it.
            filter[type] = 0;
            // The union over all outputs: a sentence is built once if at least one output wants
            // it, and Send sorts out which ones get it.
            m_buildable.insert(type);
            // One flag for the whole sender: a single "XDR-b" in one filter switches the XDR form
            // for the other outputs as well.
            if (type == eNmeaXDR && string_compare(token, "XDR-b"))
                m_legacyXDR = true;
        }
        // Each output has its baud rate in a section of its own, named after the NMEA section with
        // the output number appended. With no entry, 4800 holds.
        const std::string baudText = m_config.GetStringValue(Section::cNMEA + std::to_string(output), Key::cBaudRate);
        long long baud = 4800;
        // A baud rate is one whole positive decimal number.
        if (!baudText.empty() && !read_whole_number(baudText, 1, INT_MAX, baud))
        {
            EventLogger::Debug("Unexpected entry in NMEA section of database - %s", key.c_str());
            continue;
        }
        m_throttles[outputKey] = static_cast<eThrottle>(SetThrottleNumber(static_cast<int>(baud)));
        bauds[outputKey] = static_cast<long>(baud);
    }
    // Gives both main board ports an entry even without configuration; operator[] leaves a filter
    // that was already read as it is.
    m_filters[1];
    m_filters[2];

    static const eSentenceType headingTypes[] = {eNmeaHDG, eNmeaHDM, eNmeaHDT};
    bool anyFastHeading = false;
    // Decides for each output whether it becomes a fast heading port. That needs a filter of
    // heading types and nothing else, and with more than one type also an unthrottled baud rate.
    for (const auto& [output, filter] : m_filters)
    {
        std::vector<eSentenceType> headings;
        for (eSentenceType type : headingTypes)
            if (filter.count(type) != 0)
                headings.push_back(type);
        std::vector<eSentenceType> list;
        // Equal sizes mean that nothing but headings is in the filter. HDG with HDT gives 2 and 2
        // and qualifies; HDG with MWV gives 1 and 2 and does not. The second test keeps out empty
        // filters, where both sizes are 0.
        if (headings.size() == filter.size() && !headings.empty())
        {
            const auto throttle = m_throttles.find(output);
            if (headings.size() == 1)
            {
                list = headings;
                EventLogger::LogEvent("NMEA fast heading output enabled for %s", OutputName(output).c_str());
            }
            else if (throttle != m_throttles.end() && throttle->second == eThrottleNone)
                list = headings;
            else
                EventLogger::Error("NMEA TX: Cannot send two NMEA0183 sentences at 20Hz with <38400 baud");
        }
        anyFastHeading = anyFastHeading || !list.empty();
        m_fastHeading[output] = std::move(list);
    }
    // Lets SendFastHeadingData leave early, without copying the lists, when no output uses them.
    m_fastHeadingEnabled = anyFastHeading;
    m_mwvOutputType = mwvOutputType;

    // A serial port carries a tenth of its baud rate in bytes a second (8 data bits, a
    // start and a stop bit); a filter asking more than that cannot reach the port whole.
    for (const auto& [output, baud] : bauds)
    {
        if (output == 0 || baud <= 0)
            continue;
        // HDG alone at 4800 baud: 25 * 3.077 / 3 is about 26 bytes a second of normal headings,
        // plus 25 * 20 = 500 fast ones. That makes 526 against a capacity of 480, so the error is
        // logged.
        const double load = LineLoadLocked(output);
        const long capacity = baud / 10;
        // This only reports; the port keeps its filter. The key is part of the log id, so each
        // port has its own rate limit and one does not silence another.
        if (load > static_cast<double>(capacity))
            EventLogger::ErrorRateLimit(cSlowPortLogId + (output & 0x7F),
                                        "NMEA TX: %s at %ld baud carries %ld bytes a second, its filter asks about %ld",
                                        OutputName(output).c_str(), baud, capacity, std::lround(load));
    }
    m_loaded = true;
}

// Takes the lock and leaves the work to LineLoadLocked. ReloadConfigurationData already holds the
// mutex and calls the locked form directly, since std::mutex cannot be taken twice by one thread.
double NMEASender::EstimatedLineLoad(eNmeaOutput output)
{
    std::lock_guard<std::mutex> lock(m_tablesMutex);
    return LineLoadLocked(output);
}

// The caller holds m_tablesMutex. Returns bytes a second, 0 for an output without a filter.
double NMEASender::LineLoadLocked(eNmeaOutput output) const
{
    const auto filter = m_filters.find(output);
    if (filter == m_filters.end())
        return 0.0;
    const int throttle = ThrottleLocked(output);
    double load = 0.0;
    // XDR is divided by 1 because CanSendLocked lets it through without counting.
    for (const SentenceLoad& sentence : cSentenceLoads)
        if (filter->second.count(sentence.type) != 0)
            load += sentence.bytes * sentence.perSecond / (sentence.type == eNmeaXDR ? 1 : throttle);
    const auto fast = m_fastHeading.find(output);
    // Fast headings come on top of the normal ones counted above and are not throttled. Key 0 is
    // left out because SendFastHeadingData skips it.
    if (output != 0 && fast != m_fastHeading.end())
        for (eSentenceType type : fast->second)
            for (const SentenceLoad& sentence : cSentenceLoads)
                if (sentence.type == type)
                    load += sentence.bytes * cFastHeadingsPerSecond;
    return load;
}

// Returns a copy, so the caller can use it after the lock is gone and a reload cannot change it
// underneath.
std::vector<eSentenceType> NMEASender::FastHeadingList(eNmeaOutput output)
{
    std::lock_guard<std::mutex> lock(m_tablesMutex);
    const auto found = m_fastHeading.find(output);
    return found == m_fastHeading.end() ? std::vector<eSentenceType>() : found->second;
}

// The LAN lists are counted under the tables mutex because LoadConfig hands that same mutex to the
// code that replaces them.
size_t NMEASender::UdpOutputCount()
{
    std::lock_guard<std::mutex> lock(m_tablesMutex);
    return m_udpOutputs.size();
}

size_t NMEASender::TcpServerCount()
{
    std::lock_guard<std::mutex> lock(m_tablesMutex);
    return m_tcpServers.size();
}

bool NMEASender::CanBuildSentence(eSentenceType type)
{
    std::lock_guard<std::mutex> lock(m_tablesMutex);
    return CanBuild(type);
}

// The caller holds m_tablesMutex; CanBuildSentence is the form for everyone else.
bool NMEASender::CanBuild(eSentenceType type)
{
    return m_buildable.count(type) != 0;
}

// With count true the call moves the throttle cycle on and so must be made once per sentence; with
// count false it only asks whether the filter has the type.
bool NMEASender::CanSendSentence(eNmeaOutput output, eSentenceType type, bool count)
{
    std::lock_guard<std::mutex> lock(m_tablesMutex);
    return CanSendLocked(output, type, count);
}

// The caller holds m_tablesMutex. The result is used as a divisor and must not be 0.
int NMEASender::ThrottleLocked(eNmeaOutput output) const
{
    // The LAN outputs are never throttled; a port without a known baud rate counts as slow.
    if (output == 0)
        return eThrottleNone;
    const auto found = m_throttles.find(output);
    return found == m_throttles.end() ? eThrottleThird : found->second;
}

// The caller holds m_tablesMutex. The tests run from tables loaded, to output known, to type in
// its filter, and the counter moves only after all have passed.
bool NMEASender::CanSendLocked(eNmeaOutput output, eSentenceType type, bool count)
{
    try
    {
        const int throttle = ThrottleLocked(output);
        if (!m_loaded)
            return false;
        const auto filter = m_filters.find(output);
        if (filter == m_filters.end())
            return false;
        const auto counter = filter->second.find(type);
        if (counter == filter->second.end())
            return false;
        // XDR is kept out of the cycle: SendSpecialXDR can send three in a row, and a throttle of
        // 3 would let through just the last of them each time.
        if (!count || type == eNmeaXDR)
            return true;
        // The counter wraps at a multiple of every throttle, so the cycle never breaks.
        counter->second = (counter->second % 6) + 1;
        // The counter runs from 1 to 6 and starts again: a throttle of 2 passes counts 2, 4 and 6,
        // a throttle of 3 passes 3 and 6.
        return counter->second % throttle == 0;
    }
    catch (const std::exception& e)
    {
        EventLogger::Debug("Exception: CanSendSentence (%d %d) : %s", output, static_cast<int>(type), e.what());
        return false;
    }
}

// Takes one finished sentence and offers it to every output. Text that is too long is dropped
// whole, since a cut sentence would lose its end.
void NMEASender::Send(eSentenceType type, const char* text, int length)
{
    if (length > cMaxSentenceLength)
    {
        EventLogger::ErrorRateLimit(cOversizeErrorId, "Max NMEA Sentence Size exceeded %d %s", length,
                                    NmeaParse::GetSentenceStringFromType(type).c_str());
        return;
    }
    if (length <= 0)
        return;
    const std::string name = NmeaParse::GetSentenceStringFromType(type);
    const std::string sentence(text, static_cast<size_t>(length));
    // Held over the whole loop, so a reload cannot change the filters, nor a replacement the LAN
    // lists, while they are walked. Nothing called from the loop may take this mutex again, which
    // is why CanSendLocked is used.
    std::lock_guard<std::mutex> lock(m_tablesMutex);
    for (const auto& [output, filter] : m_filters)
    {
        if (output == 0)
        {
            // The LAN needs no throttle counter, so the filter is asked directly.
            if (!m_loaded || filter.count(type) == 0)
                continue;
            if (m_udpEnabled)
                for (const auto& udp : m_udpOutputs)
                    udp->SendData(text, static_cast<size_t>(length));
            if (m_tcpEnabled)
                for (const auto& tcp : m_tcpServers)
                    tcp->Send(text, static_cast<size_t>(length));
            // One log entry stands for all the LAN outputs together.
            m_logger.StoreSentence(name, cLanSenderPair, sentence);
        }
        else if (CanSendLocked(output, type, true))
        {
            // Filled in by BoardAddress just below.
            eSenderId recipient;
            eSenderInstance instance;
            int bitField;
            BoardAddress(output, recipient, instance, bitField);
            SendAsync(text, length, recipient, instance, bitField);
            // The log pair carries the output key in its low byte: 0x46 is filed as 0x0F46.
            m_logger.StoreSentence(name, static_cast<unsigned short>(0x0F00 | (output & 0xFF)), sentence);
        }
    }
}

// Wraps the text in a board message addressed to one port. Does nothing without a board sender.
void NMEASender::SendAsync(const char* text, int length, eSenderId recipient, eSenderInstance instance, int bitField)
{
    if (!m_boardSender || length <= 0)
        return;
    // m_compiler and m_message are reused for each message, and both Send and SendFastHeading get
    // here. The lock covers the sending too, so that no other call rebuilds m_message before it is
    // out.
    std::lock_guard<std::mutex> lock(m_boardMutex);
    m_compiler.BuildHeader('3', eSenderOZProcessor,
                           static_cast<eSenderInstance>(0), eMessageData, static_cast<eBitField>(bitField));
    m_compiler.SetRecipient(recipient, instance);
    m_compiler.AddRawData(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned long>(length));
    m_compiler.GetBuffer(m_message);
    m_boardSender->Send(m_message);
}

// Filters are not read here: a call without full only logs, and a full one replaces the LAN
// outputs and their enable flags.
void NMEASender::LoadConfig(bool full)
{
    EventLogger::LogEvent("Loading configuration for NMEA Sender Module");
    if (!full)
        return;

    // The mutex is passed along, so it must not be held when this is called.
    LanOutputs::Replace(m_config, m_database, m_protocolHandler, cFormatName, m_tablesMutex, m_udpOutputs, m_tcpServers,
                        m_udpEnabled, m_tcpEnabled);
}

// printf-style entry for the sentences that go to all outputs. The arguments must match the format
// exactly, and strings are passed as c_str().
void NMEASender::Format(eSentenceType type, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char body[cBufferSize];
    const int bodyLength = std::vsnprintf(body, sizeof(body), format, args);
    va_end(args);
    // vsnprintf returns the length the full text would need, so a result that does not fit is
    // recognised and dropped rather than sent cut off.
    if (bodyLength < 0 || static_cast<size_t>(bodyLength) >= sizeof(body))
        return;
    char sentence[cBufferSize];
    // The body goes in as an argument to "%s", so a percent sign in a waypoint name is not read as
    // a format.
    const int length = NmeaUtility::nmea_printf(sentence, static_cast<int>(sizeof(sentence)), "%s", body);
    Send(type, sentence, length);
}

// Builds each wind sentence only if its own angle and speed are known, so missing true wind does
// not hold back the apparent wind. Speeds come in knots: 10 goes out as 18.5 km/h where K is asked
// for.
void NMEASender::SendWindData(const WindDataInfo& data)
{
    int mwvOutputType;
    {
        // The lock ends with this block. CanBuildSentence and Format take the same mutex below and
        // would deadlock if it were still held.
        std::lock_guard<std::mutex> lock(m_tablesMutex);
        mwvOutputType = m_mwvOutputType;
    }
    const double tws = data.trueWindSpeed;
    const double aws = data.apparentWindSpeed;
    const double twd = data.trueWindDirection.Degrees();
    const double twa = data.trueWindAngle.Degrees();
    const double awa = data.apparentWindAngle.Degrees();
    if (CanBuildSentence(eNmeaMWD) && std::isfinite(twd) && std::isfinite(tws))
        Format(eNmeaMWD, "$IIMWD,%3.1f,T,%s,M,%4.2f,N,%4.2f,M", Direction(data.trueWindDirection),
               FieldOrEmpty("%3.1f", Direction(MagneticVariation::ConvertTrueToMagnetic(data.trueWindDirection)))
                   .c_str(),
               tws, tws * cMetresPerSecondPerKnot);
    // Output mode 0 sends both MWV forms, 2 the true one only and 1 the relative one only.
    if (CanBuildSentence(eNmeaMWV) && std::isfinite(twa) && std::isfinite(tws) &&
        (mwvOutputType == 0 || mwvOutputType == 2))
        Format(eNmeaMWV, "$IIMWV,%3.1f,T,%4.2f,N,A", Direction(data.trueWindAngle), tws);
    if (CanBuildSentence(eNmeaMWV) && std::isfinite(awa) && std::isfinite(aws) &&
        (mwvOutputType == 0 || mwvOutputType == 1))
        Format(eNmeaMWV, "$IIMWV,%3.1f,R,%4.2f,N,A", Direction(data.apparentWindAngle), aws);
    if (CanBuildSentence(eNmeaVPW) && std::isfinite(data.vmg))
        Format(eNmeaVPW, "$IIVPW,%.1f,N,%.1f,M", data.vmg, data.vmg * cMetresPerSecondPerKnot);
    // VWR and VWT give the angle as a magnitude with a side: 330 degrees becomes -30 and goes out
    // as "30.0,L".
    if (CanBuildSentence(eNmeaVWR) && std::isfinite(awa) && std::isfinite(aws))
    {
        const double angle = Signed(data.apparentWindAngle);
        Format(eNmeaVWR, "$IIVWR,%.1f,%c,%.1f,N,%.1f,M,%.1f,K", std::fabs(angle), Hemisphere(angle, 'R', 'L'), aws,
               aws * cMetresPerSecondPerKnot, aws * cKmhPerKnot);
    }
    if (CanBuildSentence(eNmeaVWT) && std::isfinite(twa) && std::isfinite(tws))
    {
        const double angle = Signed(data.trueWindAngle);
        Format(eNmeaVWT, "$IIVWT,%.1f,%c,%.1f,N,%.1f,M,%.1f,K", std::fabs(angle), Hemisphere(angle, 'R', 'L'), tws,
               tws * cMetresPerSecondPerKnot, tws * cKmhPerKnot);
    }
}

// Does not look at headingValid; SendSpeedHeadingData does so before calling. HDG leaves its two
// deviation fields empty.
void NMEASender::SendHeading(const SpeedHeadingDataInfo& data)
{
    const double magnetic = Direction(data.headingMagnetic);
    if (CanBuildSentence(eNmeaHDG) && std::isfinite(magnetic))
        Format(eNmeaHDG, "$IIHDG,%.1f,,,%s", magnetic, VariationFields(data.magneticVariation).c_str());
    if (CanBuildSentence(eNmeaHDM) && std::isfinite(magnetic))
        Format(eNmeaHDM, "$IIHDM,%.1f,M", magnetic);
    const double heading = Direction(data.headingTrue);
    if (CanBuildSentence(eNmeaHDT) && std::isfinite(heading))
        Format(eNmeaHDT, "$IIHDT,%.1f,T", heading);
}

void NMEASender::SendSpeedHeadingData(const SpeedHeadingDataInfo& data)
{
    if (data.headingValid)
        SendHeading(data);
    // Without a valid heading the heading fields are empty; a field not known is empty too,
    // and a VHW with nothing known is not sent.
    const double headingTrue = data.headingValid ? data.headingTrue.Degrees() : NAN;
    const double headingMagnetic = data.headingValid ? data.headingMagnetic.Degrees() : NAN;
    if (CanBuildSentence(eNmeaVHW) &&
        (std::isfinite(headingTrue) || std::isfinite(headingMagnetic) || std::isfinite(data.boatSpeed)))
        Format(eNmeaVHW, "$IIVHW,%s,T,%s,M,%s,N,%s,K", FieldOrEmpty("%4.2f", headingTrue).c_str(),
               FieldOrEmpty("%4.2f", headingMagnetic).c_str(), FieldOrEmpty("%4.2f", data.boatSpeed).c_str(),
               FieldOrEmpty("%4.2f", data.boatSpeed * cKmhPerKnot).c_str());
    if (CanBuildSentence(eNmeaVBW) && std::isfinite(data.boatSpeed))
        Format(eNmeaVBW, "$IIVBW,%4.2f,,A,,,,,,,", data.boatSpeed);
    // ROT is in degrees a minute, so a yaw rate of 1.5 a second is sent as 90.00.
    if (CanBuildSentence(eNmeaROT) && std::isfinite(data.yawRate))
        Format(eNmeaROT, "$IIROT,%4.2f,A", data.yawRate * 60.0);
}

// Sends headings to the fast heading ports alone, in addition to the normal sentences from
// SendHeading.
void NMEASender::SendFastHeadingData(const SpeedHeadingDataInfo& data)
{
    if (!data.headingValid)
        return;
    // The lists are copied so that the tables mutex is free again while the sentences are built
    // and sent.
    std::map<eNmeaOutput, std::vector<eSentenceType>> lists;
    {
        std::lock_guard<std::mutex> lock(m_tablesMutex);
        if (!m_fastHeadingEnabled)
            return;
        lists = m_fastHeading;
    }
    for (const auto& [output, types] : lists)
    {
        // The LAN outputs have no board port: they keep their filtered heading sentences.
        if (output == 0)
            continue;
        for (eSentenceType type : types)
            SendFastHeading(output, type, data);
    }
}

// Addresses a single port, so it goes round Format and Send, and with them the filter, the
// throttle and the sentence log. It uses the talker HC where the normal sentences use II.
void NMEASender::SendFastHeading(eNmeaOutput output, eSentenceType type, const SpeedHeadingDataInfo& data)
{
    char sentence[cBufferSize];
    int length = 0;
    const double magnetic = Direction(data.headingMagnetic);
    const double heading = Direction(data.headingTrue);
    if (type == eNmeaHDG && std::isfinite(magnetic))
        length = NmeaUtility::nmea_printf(sentence, static_cast<int>(sizeof(sentence)), "$HCHDG,%.1f,,,%s", magnetic,
                                          VariationFields(data.magneticVariation).c_str());
    else if (type == eNmeaHDM && std::isfinite(magnetic))
        length = NmeaUtility::nmea_printf(sentence, static_cast<int>(sizeof(sentence)), "$HCHDM,%.1f,M", magnetic);
    else if (type == eNmeaHDT && std::isfinite(heading))
        length = NmeaUtility::nmea_printf(sentence, static_cast<int>(sizeof(sentence)), "$HCHDT,%.1f,T", heading);
    // The length is still 0 when the heading this type needs is unknown, or when the type is no
    // heading.
    if (length <= 0 || length > cMaxSentenceLength)
        return;
    eSenderId recipient;
    eSenderInstance instance;
    int bitField;
    BoardAddress(output, recipient, instance, bitField);
    SendAsync(sentence, length, recipient, instance, bitField);
}

// GLL, GGA and RMC share one position and one fix time, so all three depend on a valid fix with
// both coordinates.
void NMEASender::SendLatLong(const GPSLatLonDataInfo& data)
{
    if (!data.m_valid || !PositionKnown(data.m_latitude, data.m_longitude))
        return;
    // The fix time is taken as seconds: 45296 gives 12:34:56.
    const int hh = (data.m_fixTime / 3600) % 24;
    const int mm = (data.m_fixTime / 60) % 60;
    const int ss = data.m_fixTime % 60;
    const double latitude = NmeaUtility::ConvertDecimalToNMEAPos(data.m_latitude);
    const double longitude = NmeaUtility::ConvertDecimalToNMEAPos(data.m_longitude);
    // The widths with leading zeros keep four digits before the point in the latitude and five in
    // the longitude, so 807.038 goes out as 0807.0380.
    if (CanBuildSentence(eNmeaGLL))
        Format(eNmeaGLL, "$IIGLL,%09.4f,%c,%010.4f,%c,%02d%02d%02d,A,A", latitude, data.m_northSouth, longitude,
               data.m_eastWest, hh, mm, ss);
    if (CanBuildSentence(eNmeaGGA))
        Format(eNmeaGGA, "$IIGGA,%02d%02d%02d,%09.4f,%c,%010.4f,%c,1,,,,,,,,", hh, mm, ss, latitude,
               data.m_northSouth, longitude, data.m_eastWest);
    // Unlike the position, speed and course may be missing and leave empty fields. The date comes
    // from a millisecond timestamp, hence the division by 1000.
    if (CanBuildSentence(eNmeaRMC))
    {
        // No variation computed yet: the variation fields stay empty rather than 0.
        const Angle variation =
            MagneticVariation::IsVariationCalculated() ? MagneticVariation::GetMagneticVariation() : Angle();
        Format(eNmeaRMC, "$IIRMC,%02d%02d%02d.00,A,%09.4f,%c,%010.4f,%c,%s,%s,%s,%s,A", hh, mm, ss, latitude,
               data.m_northSouth, longitude, data.m_eastWest, FieldOrEmpty("%3.2f", data.m_speedOverGround).c_str(),
               FieldOrEmpty("%3.1f", data.m_courseOverGround.Degrees()).c_str(),
               NmeaTime::GetNMEADateString(static_cast<long>(data.m_timestamp / 1000)).c_str(),
               VariationFields(variation).c_str());
    }
}

// VTG needs both courses and the speed; if one is unknown, the sentence is not sent.
void NMEASender::SendGPSData(const GPSDataInfo& data)
{
    const double courseTrue = Direction(data.m_courseTrue);
    const double courseMagnetic = Direction(data.m_courseMagnetic);
    if (CanBuildSentence(eNmeaVTG) && std::isfinite(courseTrue) && std::isfinite(courseMagnetic) &&
        std::isfinite(data.m_speedOverGround))
        Format(eNmeaVTG, "$IIVTG,%3.2f,T,%3.2f,M,%3.2f,N,%3.2f,K,A", courseTrue, courseMagnetic,
               data.m_speedOverGround, data.m_speedOverGround * cKmhPerKnot);
}

// XTE depends on the cross-track error alone and is handled before the checks that the other three
// sentences need.
void NMEASender::SendGPSWaypointData(const GPSWaypointDataInfo& data)
{
    // Metres to nautical miles: 1852 becomes 1.00. The sign is sent as a side, R for positive.
    const double xte = data.m_xte * cMilesPerMetre;
    if (CanBuildSentence(eNmeaXTE) && std::isfinite(xte))
        Format(eNmeaXTE, "$IIXTE,A,A,%3.2f,%c,N,A", std::fabs(xte), Hemisphere(xte, 'R', 'L'));
    // The rhumb line bearing, its distance and the position are required for BWR, BWC and RMB
    // alike.
    if (!std::isfinite(data.m_bearingRLTrue.Degrees()) || !std::isfinite(data.m_distanceRL) ||
        !PositionKnown(data.m_latitude, data.m_longitude))
        return;
    const double latitude = NmeaUtility::ConvertDecimalToNMEAPos(data.m_latitude);
    const double longitude = NmeaUtility::ConvertDecimalToNMEAPos(data.m_longitude);
    const char ns = Hemisphere(data.m_latitude, 'N', 'S');
    const char ew = Hemisphere(data.m_longitude, 'E', 'W');
    if (CanBuildSentence(eNmeaBWR))
        Format(eNmeaBWR, "$IIBWR,%s,%09.4f,%c,%010.4f,%c,%4.1f,T,%s,M,%5.1f,N,%s,A",
               NmeaTime::GetNMEATimeString().c_str(), latitude, ns, longitude, ew, data.m_bearingRLTrue.Degrees(),
               FieldOrEmpty("%4.1f", data.m_bearingRLMagnetic.Degrees()).c_str(), data.m_distanceRL * cMilesPerMetre,
               data.m_name.c_str());
    // The great-circle sentence needs its own bearing and distance.
    if (CanBuildSentence(eNmeaBWC) && std::isfinite(data.m_bearingGCTrue.Degrees()) &&
        std::isfinite(data.m_distanceGC))
        Format(eNmeaBWC, "$IIBWC,%s,%09.4f,%c,%010.4f,%c,%4.1f,T,%s,M,%5.1f,N,%s,A",
               NmeaTime::GetNMEATimeString().c_str(), latitude, ns, longitude, ew, data.m_bearingGCTrue.Degrees(),
               FieldOrEmpty("%4.1f", data.m_bearingGCMagnetic.Degrees()).c_str(), data.m_distanceGC * cMilesPerMetre,
               data.m_name.c_str());
    // RMB carries the great-circle values but does not insist on them: what is unknown becomes an
    // empty field. The literal "" is the origin waypoint, also empty.
    if (CanBuildSentence(eNmeaRMB))
        Format(eNmeaRMB, "$IIRMB,A,%s,%s,%s,%s,%09.4f,%c,%010.4f,%c,%s,%s,%s,V,A",
               FieldOrEmpty("%4.2f", std::fabs(xte)).c_str(), SideOrEmpty(xte, 'R', 'L').c_str(), "",
               data.m_name.c_str(), latitude, ns, longitude, ew,
               FieldOrEmpty("%3.1f", data.m_distanceGC * cMilesPerMetre).c_str(),
               FieldOrEmpty("%3.1f", data.m_bearingGCTrue.Degrees()).c_str(), FieldOrEmpty("%3.1f", data.m_vmc).c_str());
}

// Sends what is known about a man overboard in two stages: BWR and RMB need a range and bearing,
// PMXS and IIMOB need the position.
void NMEASender::SendMOBWaypointData(const MOBWaypointDataInfo& data)
{
    const bool positionKnown = PositionKnown(data.mobLatitude, data.mobLongitude);
    // The 0.0 only fills the variable: without a position neither number nor the letters below
    // reach a sentence.
    const double latitude = positionKnown ? NmeaUtility::ConvertDecimalToNMEAPos(data.mobLatitude) : 0.0;
    const double longitude = positionKnown ? NmeaUtility::ConvertDecimalToNMEAPos(data.mobLongitude) : 0.0;
    const char ns = Hemisphere(data.mobLatitude, 'N', 'S');
    const char ew = Hemisphere(data.mobLongitude, 'E', 'W');
    // The MOB's position as the range and bearing sentences carry it: empty fields while it
    // is not known (a MOB raised before the first fix of the run), whose dead-reckoned range
    // and bearing go out all the same.
    char position[48] = ",,,";
    // Both forms hold four fields with three commas, so BWR and RMB keep their field count either
    // way. The filled one takes 24 characters.
    if (positionKnown)
        std::snprintf(position, sizeof(position), "%09.4f,%c,%010.4f,%c", latitude, ns, longitude, ew);
    // The range and bearing sentences only while a range is known; $PMXS and $IIMOB carry the
    // MOB's position, trigger and time in the water: they go out once the position is known,
    // with a range or without.
    const double range = data.range * cMilesPerMetre;
    const bool rangeKnown = std::isfinite(data.bearingTrue.Degrees()) && std::isfinite(range);
    if (rangeKnown && CanBuildSentence(eNmeaBWR))
        Format(eNmeaBWR, "$IIBWR,%s,%s,%5.1f,T,%s,M,%7.4f,N,%s,A", NmeaTime::GetNMEATimeString().c_str(), position,
               data.bearingTrue.Degrees(), FieldOrEmpty("%5.1f", data.bearingMagnetic.Degrees()).c_str(), range,
               "MOB");
    if (rangeKnown && CanBuildSentence(eNmeaRMB))
        // No closing velocity: nothing calculates it for the MOB, so it goes out empty.
        Format(eNmeaRMB, "$IIRMB,A,%4.2f,%c,%s,%s,%s,%3.1f,%3.1f,,A,V", 0.0, 'R', "", "MOB", position, range,
               data.bearingTrue.Degrees());
    if (!positionKnown)
        return;
    if (CanBuildSentence(eNmeaMXS))
    {
        // The time in the water with its hours whole; none while the clock stands before the
        // trigger (set back since) or the trigger is unknown.
        char timeInWater[32] = "";
        // 3725 seconds give "010205.00". Hours are not wrapped at 24, and past 99 they simply take
        // more digits.
        if (data.triggerKnown && data.timeInWater >= 0)
            std::snprintf(timeInWater, sizeof(timeInWater), "%02lld%02lld%02lld.00",
                          static_cast<long long>(data.timeInWater / 3600),
                          static_cast<long long>((data.timeInWater / 60) % 60),
                          static_cast<long long>(data.timeInWater % 60));
        Format(eNmeaMXS, "$PMXS,MOB,MOB%04d,%s,%09.4f,%c,%010.4f,%c,0.0,%s,%s,%s,", data.mobId,
               NmeaTime::GetNMEATimeString().c_str(), latitude, ns, longitude, ew, timeInWater,
               FieldOrEmpty("%3.1f", data.boatCog.Degrees()).c_str(), FieldOrEmpty("%3.1f", data.boatSog).c_str());
    }
    // An unknown trigger leaves its time and date empty.
    if (CanBuildSentence(eNmeaMOB))
        Format(eNmeaMOB, "$IIMOB,MOB%03d,A,%s,1,%s,%s,%09.4f,%c,%010.4f,%c,%s,%s,,0", data.mobId,
               data.triggerKnown ? NmeaTime::GetNMEATimeString(static_cast<long>(data.triggerTime)).c_str() : "",
               data.triggerKnown ? NmeaTime::GetNMEADateString(static_cast<long>(data.triggerTime)).c_str() : "",
               NmeaTime::GetNMEATimeString().c_str(), latitude, ns, longitude, ew,
               FieldOrEmpty("%3.1f", data.boatCog.Degrees()).c_str(), FieldOrEmpty("%3.1f", data.boatSog).c_str());
}

// Sends one depth at most: the first entry that is valid, marked as default source and holds a
// real reading.
void NMEASender::SendDepthData(const std::list<DepthDataInfo>& depths)
{
    // The depth test is written negated so that NaN, for which every comparison is false, is
    // skipped as well.
    for (const DepthDataInfo& entry : depths)
    {
        // A no-depth reading lies within 20 of -999.9.
        if (!entry.valid || !entry.defaultSource || !(std::fabs(entry.depth + 999.9) > 20.0))
            continue;
        if (CanBuildSentence(eNmeaDPT))
            Format(eNmeaDPT, "$IIDPT,%3.2f,%3.2f,", entry.depth, entry.datum);
        // The same depth in feet, metres and fathoms: 10 m gives 32.81, 10.00 and 5.47.
        if (CanBuildSentence(eNmeaDBT))
            Format(eNmeaDBT, "$IIDBT,%3.2f,f,%3.2f,M,%3.2f,F,", entry.depth * cFeetPerMetre, entry.depth,
                   entry.depth * cFathomsPerMetre);
        return;
    }
}

void NMEASender::SendUTCLocalTime(int64_t utTime, int64_t /*localTime*/, int zoneOffset)
{
    // Runs 1 to 4 and steps on each call, whether or not ZDA is wanted; the sentence goes out on
    // the fourth.
    m_timeCounter = (m_timeCounter % 4) + 1;
    if (m_timeCounter != 4 || !CanBuildSentence(eNmeaZDA))
        return;
    // Time of day and date both from the same UT seconds, so midnight never mixes days.
    const time_t seconds = static_cast<time_t>(utTime);
    // gmtime_r fills a local struct, whereas gmtime would share a static one with other threads.
    struct tm utc = {};
    if (gmtime_r(&seconds, &utc) == nullptr)
        return;
    // Keeps the zone within the 13 hours either way that ZDA allows for.
    const int zone = std::max(-13, std::min(13, zoneOffset));
    // tm_mon counts from 0 and tm_year from 1900, hence the additions. The zone minutes after the
    // last comma stay empty.
    Format(eNmeaZDA, "$IIZDA,%02d%02d%02d,%02d,%02d,%04d,%d,", utc.tm_hour, utc.tm_min, utc.tm_sec, utc.tm_mday,
           utc.tm_mon + 1, utc.tm_year + 1900, zone);
}

// Builds one transducer group and remembers it in m_xdrParts for SendSpecialXDR. The format must
// take the double first and the name second, and end in a comma so that groups can be joined.
std::string NMEASender::XDRPart(eTransducer transducer, const char* format, double value)
{
    char part[128];
    std::snprintf(part, sizeof(part), format, value, transducerNames[transducer]);
    // No lock guards this map or the XDR counters, so the environment and sensor calls must come
    // from one thread.
    m_xdrParts[transducer] = part;
    return part;
}

void NMEASender::SendXDRParts(const std::string& parts)
{
    if (parts.empty())
        return;
    // Takes off the comma the last group ends with; the empty check above keeps size() - 1 from
    // wrapping round.
    Format(eNmeaXDR, "$IIXDR,%s", parts.substr(0, parts.size() - 1).c_str());
}

// Temperatures and pressure go out on each call, the XDR summary only on every fourth.
void NMEASender::SendEnvironment(const EnvironmentDataInfo& data)
{
    if (CanBuildSentence(eNmeaMTW) && std::isfinite(data.seaTemperatureC))
        Format(eNmeaMTW, "$IIMTW,%3.2f,C", data.seaTemperatureC);
    if (CanBuildSentence(eNmeaMTA) && std::isfinite(data.airTemperatureC))
        Format(eNmeaMTA, "$IIMTA,%3.2f,C", data.airTemperatureC);
    // The barometer value is in millibars: 1020 gives 30.121 inches and 1.0200 bar.
    if (CanBuildSentence(eNmeaMMB) && std::isfinite(data.barometer))
        Format(eNmeaMMB, "$IIMMB,%4.3f,I,%4.4f,B", data.barometer / 1000.0 * cInchesHgPerBar,
               data.barometer / 1000.0);

    m_environmentXDRCounter = (m_environmentXDRCounter % 4) + 1;
    if (m_environmentXDRCounter != 4 || !CanBuildSentence(eNmeaXDR))
        return;
    // Unknown values are left out of the list, so the number of groups varies.
    std::string parts;
    if (std::isfinite(data.barometer))
        parts += XDRPart(eTransducerBaro, "P,%1.4f,B,%s,", data.barometer / 1000.0);
    if (std::isfinite(data.airTemperatureC))
        parts += XDRPart(eTransducerAirTemp, "C,%3.2f,C,%s,", data.airTemperatureC);
    if (std::isfinite(data.seaTemperatureC))
        parts += XDRPart(eTransducerWaterTemp, "C,%3.2f,C,%s,", data.seaTemperatureC);
    if (std::isfinite(data.supplyVoltage))
        parts += XDRPart(eTransducerVolt, "U,%3.2f,V,%s,", data.supplyVoltage);
    // The groups are built in both modes because XDRPart also stores them. In legacy mode the
    // joined list is set aside and the stored groups go out one by one.
    if (LegacyXDR())
        SendSpecialXDR();
    else
        SendXDRParts(parts);
}

// RSA carries a single rudder angle: the second field is empty and has status V.
void NMEASender::SendSensorData(const SensorDataInfo& data)
{
    const double rudder = Signed(data.rudderAngle);
    if (CanBuildSentence(eNmeaRSA) && std::isfinite(rudder))
        Format(eNmeaRSA, "$IIRSA,%3.1f,A,,V", rudder);

    // Separate from the environment counter, as the two methods are called at different rates.
    m_sensorXDRCounter = (m_sensorXDRCounter % 4) + 1;
    if (m_sensorXDRCounter != 4 || !CanBuildSentence(eNmeaXDR))
        return;
    std::string parts;
    const double heel = Signed(data.heel);
    const double trim = Signed(data.trimAngle);
    if (std::isfinite(rudder))
        parts += XDRPart(eTransducerRudder, "A,%.1f,D,%s,", rudder);
    if (std::isfinite(heel))
        parts += XDRPart(eTransducerRoll, "A,%.1f,D,%s,", heel);
    if (std::isfinite(trim))
        parts += XDRPart(eTransducerPitch, "A,%.1f,D,%s,", trim);
    // In legacy mode nothing is sent from here. The roll group stored above goes out with the next
    // XDR turn of SendEnvironment.
    if (!LegacyXDR())
        SendXDRParts(parts);
}

bool NMEASender::LegacyXDR()
{
    std::lock_guard<std::mutex> lock(m_tablesMutex);
    return m_legacyXDR;
}

// Sends each stored group as a sentence of its own, in this fixed order. A group that has not been
// built yet is skipped.
void NMEASender::SendSpecialXDR()
{
    for (eTransducer transducer : {eTransducerAirTemp, eTransducerBaro, eTransducerRoll})
    {
        const auto found = m_xdrParts.find(transducer);
        if (found != m_xdrParts.end())
            SendXDRParts(found->second);
    }
}

// An unknown set only empties its fields. The set is given as true and converted for the magnetic
// field.
void NMEASender::SendTides(double drift, Angle set)
{
    // A drift that is not known is no sentence: a number in it would be wrong.
    if (!CanBuildSentence(eNmeaVDR) || !std::isfinite(drift))
        return;
    Format(eNmeaVDR, "$IIVDR,%s,T,%s,M,%2.1f,N", FieldOrEmpty("%3.1f", Direction(set)).c_str(),
           FieldOrEmpty("%3.1f", Direction(MagneticVariation::ConvertTrueToMagnetic(set))).c_str(), drift);
}

// VLW wants the total log first and the trip second, the reverse of the parameter order. Both must
// be known.
void NMEASender::SendTripLogs(double trip, double log)
{
    if (!CanBuildSentence(eNmeaVLW) || !std::isfinite(trip) || !std::isfinite(log))
        return;
    Format(eNmeaVLW, "$IIVLW,%5.2f,N,%5.2f,N", log, trip);
}
