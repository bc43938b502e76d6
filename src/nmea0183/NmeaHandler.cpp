#include "nmea0183/NmeaHandler.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "logging/NmeaLogger.h"
#include "navigation/MagneticVariation.h"
#include "nmea0183/NmeaParse.h"
#include "nmea0183/NmeaUtility.h"
#include "sensors/ManOverboard.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{
bool Finite(double value)
{
    return std::fabs(value) <= DBL_MAX;
}

bool IsLineEnd(unsigned char c)
{
    return c == '\r' || c == '\n';
}
} // namespace

NmeaHandler::NmeaHandler(ConfigManager& config, DataStore& dataStore, ManOverboard* manOverboard,
                         MessageQueue<DataItem>* messageQueue, NmeaLogger& logger,
                         const std::shared_ptr<WayPointManager>& wayPointManager,
                         NmeaSourcePriority::ClockFunction clock)
    : IDataItemObserver(messageQueue), m_config(config), m_dataStore(dataStore), m_manOverboard(manOverboard),
      m_logger(logger), m_wayPointManager(wayPointManager), m_priority(std::move(clock))
{
    NmeaSentence::ZeroHDG(&m_hdg);
    NmeaSentence::ZeroHDM(&m_hdm);
    NmeaSentence::ZeroHDM(&m_hdt);
    NmeaSentence::ZeroMTA(&m_mta);
    NmeaSentence::ZeroMWV(&m_mwv);
    NmeaSentence::ZeroMOB(&m_mob);
    NmeaSentence::ZeroZDA(&m_zda);
    LoadConfig();
    if (m_messageQueue != nullptr)
    {
        m_messageQueue->Subscribe(eLinkNmea0183, this);
        m_messageQueue->Subscribe(eSenderConfig, this);
    }
}

NmeaHandler::~NmeaHandler()
{
    LeaveBus();
}

void NmeaHandler::Close()
{
    m_closed = true;
}

void NmeaHandler::Update(const DataItem& item)
{
    if (item.m_sender == eSenderConfig)
    {
        if (item.m_configId == eConfigNmeaFilter || item.m_configId == eConfigReloadAll)
            LoadConfig();
        return;
    }
    if (item.m_linkId != eLinkNmea0183)
        return;
    unsigned char* data = nullptr;
    const int size = item.GetMessageData(&data);
    if (data == nullptr || size <= 0)
        return;

    // Text from the LAN inputs comes in whole lines (the TCP server and the UDP reader join
    // and cut them); only a board port's text may end in the middle of a line, and only
    // there is the unfinished line kept for the port's next item.
    const bool lan = item.m_sender == eSenderNMEA0183 && item.m_instance == cLanInstance;
    const unsigned short pair = item.GetSenderPair();

    char line[cMaxLineLength + 1];
    int length = 0;
    bool overlong = false;
    auto part = m_partLines.find(pair);
    if (part != m_partLines.end())
    {
        std::memcpy(line, part->second.text, static_cast<size_t>(part->second.length));
        length = part->second.length;
        overlong = part->second.overlong;
        m_partLines.erase(part);
    }

    for (int i = 0; i < size; ++i)
    {
        const unsigned char c = data[i];
        if (IsLineEnd(c))
        {
            TakeLine(line, length, overlong, item);
            length = 0;
            overlong = false;
            continue;
        }
        if (length < cMaxLineLength)
            line[length++] = static_cast<char>(c);
        else
            overlong = true;
    }
    if ((length > 0 || overlong) && !lan)
    {
        PartLine& kept = m_partLines[pair];
        std::memcpy(kept.text, line, static_cast<size_t>(length));
        kept.length = length;
        kept.overlong = overlong;
    }
}

void NmeaHandler::TakeLine(const char* text, int length, bool overlong, const DataItem& raw)
{
    if (overlong)
    {
        EventLogger::ErrorRateLimit(cOverlongLineLogId, "NMEA line longer than %d characters dropped (sender %d)",
                                    cMaxLineLength, static_cast<int>(raw.GetSenderPair()));
        return;
    }
    if (length <= cMinLineLength)
        return;
    char line[cMaxLineLength + 1];
    std::memcpy(line, text, static_cast<size_t>(length));
    line[length] = '\0';
    DataItem out(raw.m_sender, raw.m_instance, this, 'A');
    ParseMessage(line, length, out);
    if (!out.m_elements.empty() && m_messageQueue != nullptr)
        m_messageQueue->PublishData(std::move(out));
}

void NmeaHandler::ParseMessage(char* line, int length, DataItem& out)
{
    if (length <= cMinLineLength || length > cMaxLineLength)
        return;
    // The address test terminates the line in place: test the checksum on the line as it came.
    const bool crcGood = NmeaUtility::CheckCrC(line, length);
    char address[cMaxLineLength + 1];
    std::memcpy(address, line, static_cast<size_t>(length));
    address[length] = '\0';
    if (!crcGood || NmeaUtility::CheckHeader(address) != 1)
    {
        if (EventLogger::GetInstance().GetLogLevel() >= 2 && EventLogger::ClaimRateLimit(cCrcFailureLogId, 10))
            EventLogger::Debug("NMEA; CRC Failure");
        return;
    }

    eSentenceType kind = NmeaParse::SentenceType(std::string(line + 3, 3));
    if (kind == eNmeaNON && line[1] == 'P')
        kind = NmeaParse::SentenceType(std::string(line + 2, 4));

    m_logger.StoreSentence(NmeaParse::GetSentenceStringFromType(kind), out.GetSenderPair(),
                           std::string(line, static_cast<size_t>(length)) + "\r\n");

    const int port = out.m_instance == cLanInstance ? 0 : static_cast<int>(out.m_instance);
    const auto filter = m_filters.find(port);
    if (filter == m_filters.end() || filter->second.count(kind) == 0)
        return;

    switch (kind)
    {
    case eNmeaHDT:
        if (NmeaParse::ParseHDT(line, length, &m_hdt) && Finite(m_hdt.heading) && m_hdt.reference == 'T' &&
            m_priority.CheckHeadingPriority(port, kind))
            HandleHeading(m_hdt.heading, true, out);
        break;
    case eNmeaHDM:
        if (NmeaParse::ParseHDM(line, length, &m_hdm) && Finite(m_hdm.heading) && m_hdm.reference == 'M' &&
            m_priority.CheckHeadingPriority(port, kind))
            HandleHeading(m_hdm.heading, false, out);
        break;
    case eNmeaHDG:
        if (NmeaParse::ParseHDG(line, length, &m_hdg))
            HandleHDG(port, m_hdg, out);
        break;
    case eNmeaMWV:
        if (NmeaParse::ParseMWV(line, length, &m_mwv))
            HandleMWV(m_mwv, out);
        break;
    case eNmeaMTA:
        if (NmeaParse::ParseMTA(line, length, &m_mta) && m_mta.unit == 'C')
        {
            out.AddFloatDataElement(eFieldAirTempDegC_0700, m_mta.temperature, true);
            out.AddFloatDataElement(eFieldAirTempDegF_0701, m_mta.temperature * 1.8 + 32.0, true);
        }
        break;
    case eNmeaMTW:
        if (NmeaParse::ParseMTW(line, length, &m_mta) && m_mta.unit == 'C')
        {
            out.AddFloatDataElement(eFieldSeaTempDegC, m_mta.temperature, true);
            out.AddFloatDataElement(eFieldSeaTempDegF, m_mta.temperature * 1.8 + 32.0, true);
        }
        break;
    case eNmeaZDA:
        if (NmeaParse::ParseZDA(line, length, &m_zda))
            HandleZDA(m_zda, out);
        break;
    case eNmeaMOB:
        if (NmeaParse::ParseMOB(line, length, &m_mob) && m_mob.status == 'A' && m_manOverboard != nullptr)
            m_manOverboard->TriggerMOB(eMOBSourceNMEA0183);
        break;
    default:
        if (EventLogger::GetInstance().GetLogLevel() >= 2 && EventLogger::ClaimRateLimit(cUnknownSentenceLogId, 10))
            EventLogger::Debug("Unknown NMEA Message %s", std::string(line + 3, 3).c_str());
        break;
    }
}

void NmeaHandler::HandleHeading(double heading, bool isTrue, DataItem& out)
{
    const Angle angle(heading);
    if (isTrue)
    {
        out.AddAngleDataElement(eFieldHeadingDegT_0500, angle, true);
        out.AddAngleDataElement(eFieldHeadingDegM_0501, MagneticVariation::ConvertTrueToMagnetic(angle), true);
    }
    else
    {
        out.AddAngleDataElement(eFieldHeadingDegM_0501, angle, true);
        out.AddAngleDataElement(eFieldHeadingDegT_0500, MagneticVariation::ConvertMagneticToTrue(angle), true);
    }
}

void NmeaHandler::HandleHDG(int port, NmeaHDG& record, DataItem& out)
{
    if (record.deviationEW == 'W' || record.deviationEW == 'E')
    {
        if (record.deviationEW == 'W')
            record.deviation = -record.deviation;
        out.AddFloatDataElement(eFieldHeadingDeviationDeg, record.deviation, false);
    }
    if (Finite(record.heading) && m_priority.CheckHeadingPriority(port, eNmeaHDG))
    {
        double magnetic = record.heading;
        if (Finite(record.deviation))
            magnetic += record.deviation;
        HandleHeading(magnetic, false, out);
    }
    if (record.variationEW == 'W' || record.variationEW == 'E')
    {
        const double variation = record.variationEW == 'W' ? -record.variation : record.variation;
        out.AddFloatDataElement(eFieldMagneticVariationDeg, variation, false);
    }
}

void NmeaHandler::HandleMWV(const NmeaMWV& record, DataItem& out)
{
    if (record.status != 'A')
        return;
    if (record.reference == 'R')
    {
        out.AddAngleDataElement(eFieldRawMAWADeg, Angle(record.angle, true), true);
        switch (record.speedUnit)
        {
        case 'N': out.AddFloatDataElement(eFieldRawMAWSKts, record.speed, true); break;
        case 'M': out.AddFloatDataElement(eFieldAppWindSpeedMS, record.speed, true); break;
        case 'K': out.AddFloatDataElement(eFieldNMEA0183AWSKmh, record.speed, true); break;
        case 'S': out.AddFloatDataElement(eFieldNMEA0183AWSMph, record.speed, true); break;
        default: break;
        }
    }
    else if (record.reference == 'T')
    {
        out.AddFloatDataElement(eFieldTrueWindAngle, record.angle, true);
        switch (record.speedUnit)
        {
        case 'N': out.AddFloatDataElement(eFieldTrueWindSpeedKts, record.speed, true); break;
        case 'M': out.AddFloatDataElement(eFieldCalcWaterTWSMS, record.speed, true); break;
        case 'K': out.AddFloatDataElement(eFieldNMEA0183TWSKmh, record.speed, true); break;
        case 'S': out.AddFloatDataElement(eFieldNMEA0183TWSMph, record.speed, true); break;
        default: break;
        }
    }
}

void NmeaHandler::HandleZDA(const NmeaZDA& record, DataItem& out)
{
    // The sentence's time is UTC, whatever the local time zone of the processor.
    std::tm calendar{};
    calendar.tm_year = record.time.year - 1900;
    calendar.tm_mon = record.time.month - 1;
    calendar.tm_mday = record.time.day;
    calendar.tm_hour = record.time.hour;
    calendar.tm_min = record.time.minute;
    calendar.tm_sec = record.time.second;
    calendar.tm_isdst = 0;
    const time_t seconds = timegm(&calendar);
    if (seconds == static_cast<time_t>(-1))
        return;
    out.AddFloatDataElement(eFieldExternalTime, static_cast<double>(seconds), false);
    out.AddFloatDataElement(eFieldExternalDate, static_cast<double>(seconds), false);
}

void NmeaHandler::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for NMEA Handler Module");
    m_filters.clear();
    std::string prefix = Key::cNMEARxFilter;
    std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [key, value] : m_config.GetSection(Section::cNMEA))
    {
        if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0 ||
            !std::isdigit(static_cast<unsigned char>(key[prefix.size()])))
            continue;
        errno = 0;
        const long port = std::strtol(key.c_str() + prefix.size(), nullptr, 10);
        if (errno == ERANGE || port > INT_MAX)
        {
            EventLogger::Debug("Unexpected entry in NMEA section of database - %s", key.c_str());
            continue;
        }
        std::set<eSentenceType>& kinds = m_filters[static_cast<int>(port)];
        for (const std::string& name : string_split(value, ','))
            kinds.insert(NmeaParse::SentenceType(name));
    }
}
