/*
 * Turns the raw NMEA 0183 text that arrives on the bus into data items with named fields. Update
 * cuts each item into lines and keeps an unfinished one per sender. TakeLine gives every line a
 * fresh outgoing item, ParseMessage checks checksum, address and port filter, and Dispatch parses
 * the sentence and hands its record to a handler that adds the values. Positions, GPS courses and
 * depths also go to GPSData and DepthData, waypoints and routes to the waypoint manager. The
 * parsed records are members that later sentences overwrite and no lock is taken here, so lines
 * have to be handled one at a time.
 */
#include "nmea0183/NmeaHandler.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "logging/NmeaLogger.h"
#include "calc/DepthData.h"
#include "core/TimeUtility.h"
#include "model/FieldLookup.h"
#include "navigation/GPSData.h"
#include "navigation/MagneticVariation.h"
#include "navigation/WayPointManager.h"
#include "nmea0183/NmeaParse.h"
#include "nmea0183/NmeaRange.h"
#include "nmea0183/NmeaUtility.h"
#include "sensors/ManOverboard.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <utility>

namespace
{
// Tells a real number from NaN and both infinities in one comparison: a comparison with NaN is
// false, and the absolute value of an infinity exceeds DBL_MAX. Handlers use it as the test for
// whether the sentence gave a value.
bool Finite(double value)
{
    return std::fabs(value) <= DBL_MAX;
}

// Adds a value the sentence carried; an unknown one (empty, not a number or out of
// range: NaN) is left out.
void AddKnown(DataItem& out, eFieldId field, double value)
{
    if (Finite(value))
        out.AddFloatDataElement(field, value, true);
}

// Either character ends a line, so the LF of a CR LF pair ends an empty second line, which
// TakeLine drops as too short.
bool IsLineEnd(unsigned char c)
{
    return c == '\r' || c == '\n';
}

// Passed to AddTrueAndMagnetic for the form of a direction that a sentence lacks. It must fail
// Finite, since that is how the missing form is recognised.
constexpr double cNotGiven = std::numeric_limits<double>::quiet_NaN();

// The true and the magnetic form of one direction as a sentence gives them (NaN: not given).
// Each one given goes out as sent; the other is made from it with the model's variation only
// when the sentence gives none, so a value made never replaces one the sender sent. Gives the
// two as added (NaN: not known).
std::pair<Angle, Angle> AddTrueAndMagnetic(DataItem& out, eFieldId trueField, eFieldId magneticField,
                                           double trueValue, double magneticValue)
{
    // Both start without a value and are returned that way if nothing below sets them, so a caller
    // can pass the pair on to a store without testing it first.
    Angle trueAngle;
    Angle magneticAngle;
    if (Finite(trueValue))
    {
        trueAngle = Angle(trueValue);
        out.AddAngleDataElement(trueField, trueAngle, true);
    }
    if (Finite(magneticValue))
    {
        magneticAngle = Angle(magneticValue);
        out.AddAngleDataElement(magneticField, magneticAngle, true);
    }
    // Exactly one form given: the other is made from it. With both given there is nothing to make,
    // and with neither there is nothing to make it from, so both of those cases fall through.
    if (Finite(trueValue) && !Finite(magneticValue))
        magneticAngle = MagneticVariation::AddMagnetic(out, magneticField, trueAngle);
    else if (!Finite(trueValue) && Finite(magneticValue))
        trueAngle = MagneticVariation::AddTrue(out, trueField, magneticAngle);
    return {trueAngle, magneticAngle};
}
} // namespace

// Members are initialised in the order of their declaration, whatever the order written here.
// m_priority copies clock and m_clock then moves it away, so m_priority has to stay declared
// before m_clock.
NmeaHandler::NmeaHandler(ConfigManager& config, DataStore& dataStore, ManOverboard* manOverboard,
                         MessageQueue<DataItem>* messageQueue, NmeaLogger& logger,
                         const std::shared_ptr<WayPointManager>& wayPointManager,
                         NmeaSourcePriority::ClockFunction clock)
    : IDataItemObserver(messageQueue), m_config(config), m_dataStore(dataStore), m_manOverboard(manOverboard),
      m_logger(logger), m_wayPointManager(wayPointManager), m_priority(clock),
      m_clock(std::move(clock))
{
    // The parsed records live as long as the handler and are reused from sentence to sentence, so
    // they get a defined content before the first parse. Kinds that share a layout share a Zero
    // function: BWR uses that of BWC, HDT that of HDM.
    NmeaSentence::ZeroASHR(&m_ashr);
    NmeaSentence::ZeroBWC(&m_bwc);
    NmeaSentence::ZeroBWC(&m_bwr);
    NmeaSentence::ZeroDBT(&m_dbt);
    NmeaSentence::ZeroDPT(&m_dpt);
    NmeaSentence::ZeroDYN(&m_dyn);
    NmeaSentence::ZeroFEC(&m_fec);
    NmeaSentence::ZeroGGA(&m_gga);
    NmeaSentence::ZeroGLL(&m_gll);
    NmeaSentence::ZeroHDG(&m_hdg);
    NmeaSentence::ZeroHDM(&m_hdm);
    NmeaSentence::ZeroHDM(&m_hdt);
    NmeaSentence::ZeroMOB(&m_mob);
    NmeaSentence::ZeroMTA(&m_mta);
    NmeaSentence::ZeroMWD(&m_mwd);
    NmeaSentence::ZeroMWV(&m_mwv);
    NmeaSentence::ZeroRMB(&m_rmb);
    NmeaSentence::ZeroRMC(&m_rmc);
    NmeaSentence::ZeroROT(&m_rot);
    NmeaSentence::ZeroRSA(&m_rsa);
    NmeaSentence::ZeroRTE(&m_rte);
    NmeaSentence::ZeroTCF(&m_tcf);
    NmeaSentence::ZeroVBW(&m_vbw);
    NmeaSentence::ZeroVDR(&m_vdr);
    NmeaSentence::ZeroVHW(&m_vhw);
    NmeaSentence::ZeroVLW(&m_vlw);
    NmeaSentence::ZeroVPW(&m_vpw);
    NmeaSentence::ZeroVTG(&m_vtg);
    NmeaSentence::ZeroVWR(&m_vwr);
    NmeaSentence::ZeroWPL(&m_wpl);
    NmeaSentence::ZeroXTE(&m_xte);
    NmeaSentence::ZeroZDA(&m_zda);
    NmeaSentence::ZeroZTG(&m_ztg);
    // The filters are loaded before the subscriptions, because a port without a filter entry has
    // all its sentences discarded in ParseMessage.
    LoadConfig();
    // Without a queue the handler still loads its filters and can parse; it then receives nothing
    // by itself, and TakeLine publishes nothing.
    if (m_messageQueue != nullptr)
    {
        m_messageQueue->Subscribe(eLinkNmea0183, this);
        m_messageQueue->Subscribe(eSenderConfig, this);
    }
}

// Leaving the bus belongs here and not in a base destructor: the filters, records and kept lines
// that Update works with are already destroyed when a base destructor runs.
NmeaHandler::~NmeaHandler()
{
    LeaveBus();
}

void NmeaHandler::Close()
{
    m_closed = true;
}

// Takes two kinds of item: configuration notices, which rebuild the filters, and NMEA 0183 text,
// which is cut into lines. Notices are recognised by sender and return first, so they never reach
// the text path.
void NmeaHandler::Update(const DataItem& item)
{
    if (item.m_sender == eSenderConfig)
    {
        // A reload replaces the port filters alone. Unfinished lines and the source priorities
        // carry over, so a sentence split across the notice is still joined.
        if (item.m_configId == eConfigNmeaFilter || item.m_configId == eConfigReloadAll)
            LoadConfig();
        return;
    }
    if (item.m_linkId != eLinkNmea0183)
        return;
    unsigned char* data = nullptr;
    const int size = item.GetMessageData(&data);
    // An item without text leaves a kept line untouched. The test also guarantees that data[0]
    // exists when it is read below.
    if (data == nullptr || size <= 0)
        return;

    // A LAN item is a unit of text of its own (a UDP datagram, a TCP client's whole lines): its
    // end ends its last line. A board port forwards its serial bytes as they come, so a
    // sentence may be split over two of its items: an unfinished last line whose checksum is
    // not right yet is kept for the port and joined to the start of its next item, unless
    // that item starts a new sentence or the kept line waited too long for it.
    const bool lan = item.m_sender == eSenderNMEA0183 && item.m_instance == cLanInstance;
    // Sender and instance together identify the port, so the halves of sentences from two ports
    // are never joined with each other.
    const unsigned short pair = item.GetSenderPair();
    char line[cMaxLineLength + 1];
    int length = 0;
    bool overlong = false;
    const auto kept = m_partLines.find(pair);
    if (kept != m_partLines.end())
    {
        // Only the first byte is tested, since '$' and '!' open a sentence and cannot continue
        // one. If a port sends "$WIMWV,045.0,R,1" and then "2.5,N,A*" with its checksum, the
        // second item starts with '2' and is appended to the first. The overlong mark comes along,
        // so the rest of an overlong line is dropped with its start.
        if (data[0] != '$' && data[0] != '!' && m_clock() - kept->second.kept <= cPartLineWait)
        {
            std::memcpy(line, kept->second.text, static_cast<size_t>(kept->second.length));
            length = kept->second.length;
            overlong = kept->second.overlong;
        }
        // Erased whether it was joined or not. If the joined line is still unfinished at the end
        // of this item, KeepPartLine stores it again with a new time, so cPartLineWait limits the
        // gap between two items and not the time of the whole line.
        m_partLines.erase(kept);
    }
    for (int i = 0; i < size; ++i)
    {
        const unsigned char c = data[i];
        if (IsLineEnd(c))
        {
            // Also called for empty lines and those that are too short or overlong; TakeLine sorts
            // them out. Length and mark are then reset so that the next line starts clean.
            TakeLine(line, length, overlong, item);
            length = 0;
            overlong = false;
            continue;
        }
        // Characters beyond the limit are not stored but only noted. The loop still runs on to the
        // line end, so the tail of an overlong line is not mistaken for a new line.
        if (length < cMaxLineLength)
            line[length++] = static_cast<char>(c);
        else
            overlong = true;
    }
    // The item ended with a line end, so nothing is left to take or keep.
    if (length == 0 && !overlong)
        return;
    // A board port's last line is taken at once if its checksum is already right, without waiting
    // for its line end; the CR LF that follows in the next item then ends an empty line. An
    // overlong line is not tested, as its stored text is incomplete, but is kept with its mark
    // until its end arrives.
    if (lan || (!overlong && NmeaUtility::CheckCrC(line, length)))
    {
        TakeLine(line, length, overlong, item);
        return;
    }
    KeepPartLine(pair, line, length, overlong, m_clock());
}

// Stores the unfinished last line of a port until its next item. Update has already erased any
// older entry of that port, so the insertion here adds a new one each time, and testing the count
// beforehand is enough to hold the map at cMaxPartLines.
void NmeaHandler::KeepPartLine(unsigned short pair, const char* text, int length, bool overlong,
                               NmeaSourcePriority::Clock::time_point now)
{
    if (m_partLines.size() >= cMaxPartLines)
    {
        // Lines of ports that fell silent make room.
        for (auto part = m_partLines.begin(); part != m_partLines.end();)
            part = now - part->second.kept > cPartLineWait ? m_partLines.erase(part) : std::next(part);
    }
    // Still full, so each kept line is recent and may yet be completed. The new line gives way,
    // and its remainder will find nothing to be joined to.
    if (m_partLines.size() >= cMaxPartLines)
    {
        EventLogger::ErrorRateLimit(cPartLinesFullLogId,
                                    "NMEA unfinished line of sender %d dropped: %d ports already wait for theirs",
                                    static_cast<int>(pair), static_cast<int>(cMaxPartLines));
        return;
    }
    PartLine& part = m_partLines[pair];
    // The text is stored without a terminating null; length alone says how much counts. Since
    // length never exceeds cMaxLineLength, the buffer of PartLine must hold at least that many
    // characters.
    std::memcpy(part.text, text, static_cast<size_t>(length));
    part.length = length;
    part.overlong = overlong;
    part.kept = now;
}

// Handles one complete line from start to publication. Each line gets an outgoing item of its own,
// so the values of two sentences in one datagram are published separately.
void NmeaHandler::TakeLine(const char* text, int length, bool overlong, const DataItem& raw)
{
    if (overlong)
    {
        EventLogger::ErrorRateLimit(cOverlongLineLogId, "NMEA line longer than %d characters dropped (sender %d)",
                                    cMaxLineLength, static_cast<int>(raw.GetSenderPair()));
        return;
    }
    // Dropped without a log entry, because empty lines are normal here: every CR LF pair produces
    // one.
    if (length <= cMinLineLength)
        return;
    // The caller's text is not terminated, and ParseMessage wants a line it may write to, so it
    // gets a copy with one byte more for the null.
    char line[cMaxLineLength + 1];
    std::memcpy(line, text, static_cast<size_t>(length));
    line[length] = '\0';
    // The outgoing item bears the sender and instance of the raw one. The handlers rely on this:
    // they read the port from it and store depths, positions and waypoints under it.
    DataItem out(raw.m_sender, raw.m_instance, this, 'A');
    ParseMessage(line, length, out);
    // An empty item is normal and is not published: the sentence was refused or filtered, its
    // source had too low a priority, or its data went straight to a store, as with DBT, DPT, RTE
    // and WPL.
    if (!out.m_elements.empty() && m_messageQueue != nullptr)
        m_messageQueue->PublishData(std::move(out));
}

// Decides whether a line is a valid sentence that its port wants, and of which kind. The order
// matters: checksum and address first, then the kind, then the log, and last the filter.
void NmeaHandler::ParseMessage(char* line, int length, DataItem& out)
{
    // Guards the fixed buffer below and the address characters read from the line. The kind is
    // taken from characters up to line[5], so cMinLineLength must not go below 5.
    if (length <= cMinLineLength || length > cMaxLineLength)
        return;
    // The address test terminates the line in place: test the checksum on the line as it came.
    const bool crcGood = NmeaUtility::CheckCrC(line, length);
    char address[cMaxLineLength + 1];
    std::memcpy(address, line, static_cast<size_t>(length));
    address[length] = '\0';
    if (!crcGood || NmeaUtility::CheckHeader(address) != 1)
    {
        // The log level is tested first, so a rate-limit slot is claimed only when the message can
        // be written. The same message covers a bad checksum and a bad address.
        if (EventLogger::GetInstance().GetLogLevel() >= 2 && EventLogger::ClaimRateLimit(cCrcFailureLogId, 10))
            EventLogger::Debug("NMEA; CRC Failure");
        return;
    }

    // The usual address has two talker letters and three for the type: "$GPGGA" gives "GGA" from
    // position 3. A proprietary one starts with P and has no talker: "$PASHR" gives "SHR" here,
    // which is no known type, so the four characters from position 2, "ASHR", are tried next.
    eSentenceType kind = NmeaParse::SentenceType(std::string(line + 3, 3));
    if (kind == eNmeaNON && line[1] == 'P')
        kind = NmeaParse::SentenceType(std::string(line + 2, 4));

    // Logged before the filter is applied, so the log also holds valid sentences that the port's
    // filter then discards. The line end that Update removed is put back.
    m_logger.StoreSentence(NmeaParse::GetSentenceStringFromType(kind), out.GetSenderPair(),
                           std::string(line, static_cast<size_t>(length)) + "\r\n");

    // All LAN senders share port 0; a board port goes by its instance number. The number selects
    // the filter here and is passed to the priority checks later.
    const int port = out.m_instance == cLanInstance ? 0 : static_cast<int>(out.m_instance);
    const auto filter = m_filters.find(port);
    // A port without an entry takes nothing, so a new input stays silent until a filter for it is
    // configured.
    if (filter == m_filters.end() || filter->second.count(kind) == 0)
        return;

    Dispatch(kind, port, line, length, out);
}

// Parses the sentence into the record of its kind and adds its values to out. A failed parse, a
// status other than valid or an unexpected unit letter leaves values out instead of adding
// doubtful ones. Where several sources can give the same quantity, m_priority decides whether this
// port and sentence type may supply it.
void NmeaHandler::Dispatch(eSentenceType kind, int port, const char* line, int length, DataItem& out)
{
    switch (kind)
    {
    case eNmeaASHR:
        if (!NmeaParse::ParseASHR(line, length, &m_ashr) || m_ashr.imuStatus != '0')
            break;
        // The priority is asked last, so a sentence without a usable heading or reference never
        // reaches it. Roll and pitch below are taken even if the heading is refused.
        if (Finite(m_ashr.heading) && (m_ashr.headingReference == 'T' || m_ashr.headingReference == 'M') &&
            m_priority.CheckHeadingPriority(port, kind))
            HandleHeading(m_ashr.heading, m_ashr.headingReference == 'T', out);
        AddKnown(out, eFieldHeelAngleDeg, m_ashr.roll);
        AddKnown(out, eFieldTrimAngle, m_ashr.pitch);
        break;
    case eNmeaBWC:
        if (NmeaParse::ParseBWC(line, length, &m_bwc))
            HandleBWC(port, m_bwc, out);
        break;
    case eNmeaBWR:
        if (NmeaParse::ParseBWR(line, length, &m_bwr))
            HandleBWR(port, m_bwr, out);
        break;
    case eNmeaDBT:
        if (NmeaParse::ParseDBT(line, length, &m_dbt) && Finite(m_dbt.depthMetres) &&
            m_priority.CheckDepthPriority(port, kind))
        {
            // DBT carries no transducer offset, so the datum known for this sender is looked up,
            // whereas DPT brings its own offset. GetDatum is given a copy of the instance, and the
            // depth is stored under the instance of the item itself.
            eSenderInstance instance = out.m_instance;
            const double datum = DepthData::GetDatum(out.m_sender, instance);
            DepthData::StoreDepthData(m_dbt.depthMetres, datum, out.m_sender, out.m_instance);
        }
        break;
    case eNmeaDPT:
        if (NmeaParse::ParseDPT(line, length, &m_dpt) && m_dpt.valid != 0 && Finite(m_dpt.depth) &&
            m_priority.CheckDepthPriority(port, kind))
            DepthData::StoreDepthData(m_dpt.depth, m_dpt.offset, out.m_sender, out.m_instance);
        break;
    case eNmeaDYN:
        if (NmeaParse::ParseDYN(line, length, &m_dyn))
            HandleDYN(port, m_dyn, out);
        break;
    case eNmeaFEC:
        // Only the first five characters of the name are compared, so any name starting with
        // "GPatt" is taken as attitude. Other FEC sentences are ignored.
        if (NmeaParse::ParseFEC(line, length, &m_fec) && std::strncmp(m_fec.name, "GPatt", 5) == 0)
        {
            AddKnown(out, eFieldTrimAngle, m_fec.value2);
            AddKnown(out, eFieldHeelAngleDeg, m_fec.value3);
        }
        break;
    case eNmeaGGA:
        if (NmeaParse::ParseGGA(line, length, &m_gga))
            HandleGGA(port, m_gga, out);
        break;
    case eNmeaGLL:
        if (NmeaParse::ParseGLL(line, length, &m_gll))
            HandleGLL(port, m_gll, out);
        break;
    case eNmeaHDG:
        if (NmeaParse::ParseHDG(line, length, &m_hdg))
            HandleHDG(port, m_hdg, out);
        break;
    case eNmeaHDM:
        if (NmeaParse::ParseHDM(line, length, &m_hdm) && Finite(m_hdm.heading) && m_hdm.reference == 'M' &&
            m_priority.CheckHeadingPriority(port, kind))
            HandleHeading(m_hdm.heading, false, out);
        break;
    case eNmeaHDT:
        if (NmeaParse::ParseHDT(line, length, &m_hdt) && Finite(m_hdt.heading) && m_hdt.reference == 'T' &&
            m_priority.CheckHeadingPriority(port, kind))
            HandleHeading(m_hdt.heading, true, out);
        break;
    case eNmeaMOB:
        if (NmeaParse::ParseMOB(line, length, &m_mob) && m_mob.status == 'A' && m_manOverboard != nullptr)
            m_manOverboard->TriggerMOB(eMOBSourceNMEA0183);
        break;
    case eNmeaMTA:
        if (NmeaParse::ParseMTA(line, length, &m_mta) && m_mta.unit == 'C' && Finite(m_mta.temperature))
        {
            out.AddFloatDataElement(eFieldAirTempDegC_0700, m_mta.temperature, true);
            // Both units are published from the one measurement: 20 degrees C also goes out as 68
            // degrees F.
            out.AddFloatDataElement(eFieldAirTempDegF_0701, m_mta.temperature * 1.8 + 32.0, true);
        }
        break;
    case eNmeaMTW:
        // MTW is parsed into the record of MTA. This works because the values are read out before
        // another line is parsed; what differs is the target, sea temperature in place of air
        // temperature.
        if (NmeaParse::ParseMTW(line, length, &m_mta) && m_mta.unit == 'C' && Finite(m_mta.temperature))
        {
            out.AddFloatDataElement(eFieldSeaTempDegC, m_mta.temperature, true);
            out.AddFloatDataElement(eFieldSeaTempDegF, m_mta.temperature * 1.8 + 32.0, true);
        }
        break;
    case eNmeaMWD:
        if (!NmeaParse::ParseMWD(line, length, &m_mwd))
            break;
        // Each value counts only with its own unit letter, so one missing or odd pair does not
        // cost the others. The letter M means magnetic after a direction and metres per second
        // after a speed.
        if (m_mwd.trueUnit == 'T')
            AddKnown(out, eFieldCalcGroundTWDDegT, m_mwd.directionTrue);
        if (m_mwd.magneticUnit == 'M')
            AddKnown(out, eFieldCalcGroundTWDDegM, m_mwd.directionMagnetic);
        if (m_mwd.knotsUnit == 'N')
            AddKnown(out, eFieldCalcGroundTWSKts, m_mwd.speedKnots);
        if (m_mwd.msUnit == 'M')
            AddKnown(out, eFieldCalcGroundTWSMps, m_mwd.speedMs);
        break;
    case eNmeaMWV:
        if (NmeaParse::ParseMWV(line, length, &m_mwv))
            HandleMWV(m_mwv, out);
        break;
    case eNmeaRMB:
        if (NmeaParse::ParseRMB(line, length, &m_rmb))
            HandleRMB(port, m_rmb, out);
        break;
    case eNmeaRMC:
        if (NmeaParse::ParseRMC(line, length, &m_rmc))
            HandleRMC(port, m_rmc, out);
        break;
    case eNmeaROT:
        // The sentence gives degrees per minute and the field takes degrees per second: 120
        // becomes 2.
        if (NmeaParse::ParseROT(line, length, &m_rot) && m_rot.status == 'A' && Finite(m_rot.rate))
            out.AddFloatDataElement(eFieldYawGyroRate, m_rot.rate / 60.0, true);
        break;
    case eNmeaRSA:
        if (!NmeaParse::ParseRSA(line, length, &m_rsa))
            break;
        if (m_rsa.starboardStatus == 'A')
            AddKnown(out, eFieldRudderAngleDeg, m_rsa.starboard);
        if (m_rsa.portStatus == 'A')
            AddKnown(out, eFieldPortRudderAngleDeg, m_rsa.port);
        break;
    case eNmeaRTE:
        if (NmeaParse::ParseRTE(line, length, &m_rte))
            HandleRTE(port, m_rte, out);
        break;
    case eNmeaTCF:
        if (NmeaParse::ParseTCF(line, length, &m_tcf))
        {
            AddKnown(out, eFieldHeelAngleDeg, m_tcf.value2);
            AddKnown(out, eFieldTrimAngle, m_tcf.value3);
            AddKnown(out, eFieldHeelGyroRate, m_tcf.value4);
            AddKnown(out, eFieldPitchGyroRate, m_tcf.value5);
        }
        break;
    case eNmeaTSN:
        if (NmeaParse::ParseTSN(line, length, &m_tsn))
        {
            out.AddFloatDataElement(eFieldDepthSignal0_255, m_tsn.signal, true);
            out.AddFloatDataElement(eFieldDepthNoise0_255, m_tsn.noise, true);
            out.AddFloatDataElement(eFieldDepthReliability0_8, m_tsn.reliability, true);
        }
        break;
    case eNmeaVBW:
        if (NmeaParse::ParseVBW(line, length, &m_vbw) && m_vbw.status == 'A' && Finite(m_vbw.longitudinal) &&
            m_priority.CheckSpeedPriority(port, kind))
            out.AddFloatDataElement(eFieldBoatSpeedKts_0202, m_vbw.longitudinal, true);
        break;
    case eNmeaVDR:
        if (!NmeaParse::ParseVDR(line, length, &m_vdr))
            break;
        if (m_vdr.trueUnit == 'T')
            AddKnown(out, eFieldCurrentDirectnDegT, m_vdr.directionTrue);
        if (m_vdr.magneticUnit == 'M')
            AddKnown(out, eFieldCurrentDirectnDegM, m_vdr.directionMagnetic);
        if (m_vdr.speedUnit == 'N')
            AddKnown(out, eFieldCurrentRateKts, m_vdr.speed);
        break;
    case eNmeaVHW:
        if (NmeaParse::ParseVHW(line, length, &m_vhw))
            HandleVHW(port, m_vhw, out);
        break;
    case eNmeaVLW:
        // The trip is looked at only if the total log is in nautical miles, and it needs the unit
        // N of its own as well.
        if (NmeaParse::ParseVLW(line, length, &m_vlw) && m_vlw.totalUnit == 'N')
        {
            AddKnown(out, eFieldWaterStoredLogNm, m_vlw.total);
            if (m_vlw.tripUnit == 'N')
                AddKnown(out, eFieldWaterTripLogNm, m_vlw.trip);
        }
        break;
    case eNmeaVPW:
        if (!NmeaParse::ParseVPW(line, length, &m_vpw))
            break;
        if (m_vpw.knotsUnit == 'N')
            AddKnown(out, eFieldVMGKts, m_vpw.speedKnots);
        if (m_vpw.msUnit == 'M')
            AddKnown(out, eFieldCalculatedVMGMS, m_vpw.speedMs);
        break;
    case eNmeaVTG:
        if (NmeaParse::ParseVTG(line, length, &m_vtg))
            HandleVTG(port, m_vtg, out);
        break;
    case eNmeaVWR:
    case eNmeaVWT:
    {
        // VWR and VWT have the same layout and share parser and record; the kind decides whether
        // the values go to the apparent or the true wind fields.
        if (!NmeaParse::ParseVWR(line, length, &m_vwr))
            break;
        const bool apparent = kind == eNmeaVWR;
        // The sentence gives an unsigned angle and a side. Port is negative here: 30 with L
        // becomes -30, and 30 with R stays 30. An unknown angle stays NaN through the sign change
        // and is left out by AddKnown.
        const double angle = m_vwr.side == 'L' ? -m_vwr.angle : m_vwr.angle;
        AddKnown(out, apparent ? eFieldRawMAWADeg : eFieldTrueWindAngle, angle);
        if (m_vwr.knotsUnit == 'N')
            AddKnown(out, apparent ? eFieldRawMAWSKts : eFieldTrueWindSpeedKts, m_vwr.speedKnots);
        if (m_vwr.msUnit == 'M')
            AddKnown(out, apparent ? eFieldAppWindSpeedMS : eFieldCalcWaterTWSMS, m_vwr.speedMs);
        break;
    }
    case eNmeaWPL:
        if (NmeaParse::ParseWPL(line, length, &m_wpl))
            HandleWPL(port, m_wpl, out);
        break;
    case eNmeaXDR:
        // Cleared before the parse, so that transducers of an earlier sentence cannot be handled a
        // second time.
        m_xdr.clear();
        if (NmeaParse::ParseXDR(line, length, m_xdr))
            HandleXDR(port, m_xdr, out);
        break;
    case eNmeaXTE:
        // Both status flags must be valid. The error is converted from nautical miles to metres
        // and signed by the side to steer to: 0.5 with L gives -926, with R 926.
        if (NmeaParse::ParseXTE(line, length, &m_xte) && m_xte.status1 == 'A' && m_xte.status2 == 'A' &&
            Finite(m_xte.crossTrackError))
            out.AddFloatDataElement(eFieldGNSSXTE,
                                    (m_xte.steer == 'L' ? -m_xte.crossTrackError : m_xte.crossTrackError) * 1852.0,
                                    true);
        break;
    case eNmeaZDA:
        if (NmeaParse::ParseZDA(line, length, &m_zda))
            HandleZDA(m_zda, out);
        break;
    case eNmeaZTG:
        NmeaParse::ParseZTG(line, length, &m_ztg);
        break;
    default:
        // Reached by a type the port's filter lets through but for which no case exists. The three
        // characters come from outside and are escaped before they enter the log.
        if (EventLogger::GetInstance().GetLogLevel() >= 2 && EventLogger::ClaimRateLimit(cUnknownSentenceLogId, 10))
            EventLogger::Debug("Unknown NMEA Message %s", EscapeForLog(std::string(line + 3, 3)).c_str());
        break;
    }
}

// Publishes a heading of which one form is known. The other is passed as not given, so
// AddTrueAndMagnetic makes it with the variation of the model. Callers check the priority
// beforehand.
void NmeaHandler::HandleHeading(double heading, bool isTrue, DataItem& out)
{
    AddTrueAndMagnetic(out, eFieldHeadingDegT_0500, eFieldHeadingDegM_0501, isTrue ? heading : cNotGiven,
                       isTrue ? cNotGiven : heading);
}

// Corrects the sensor heading with the deviation to get the magnetic heading, then with the
// variation to get the true one; east counts as positive, west as negative. A heading of 100 with
// deviation 2 W and variation 3 E gives 98 magnetic and 101 true. Deviation and variation are
// published even when another source has priority for the heading.
void NmeaHandler::HandleHDG(int port, NmeaHDG& record, DataItem& out)
{
    if ((record.deviationEW == 'W' || record.deviationEW == 'E') && Finite(record.deviation))
    {
        // The sign is written back into the record because the magnetic heading below is made from
        // the same field.
        if (record.deviationEW == 'W')
            record.deviation = -record.deviation;
        out.AddFloatDataElement(eFieldHeadingDeviationDeg, record.deviation, false);
    }
    const bool ownVariation = (record.variationEW == 'W' || record.variationEW == 'E') && Finite(record.variation);
    // Meaningful only if ownVariation holds; both uses below are guarded by it.
    const double variation = record.variationEW == 'W' ? -record.variation : record.variation;
    if (Finite(record.heading) && m_priority.CheckHeadingPriority(port, eNmeaHDG))
    {
        double magnetic = record.heading;
        if (Finite(record.deviation))
            magnetic += record.deviation;
        if (ownVariation)
        {
            // The sentence's own variation is the one its sender applies now: the true
            // heading is made with it rather than with the variation of the model.
            const Angle angle(magnetic);
            out.AddAngleDataElement(eFieldHeadingDegM_0501, angle, true);
            out.AddAngleDataElement(eFieldHeadingDegT_0500, angle + variation, true);
        }
        else
        {
            HandleHeading(magnetic, false, out);
        }
    }
    if (ownVariation)
        out.AddFloatDataElement(eFieldMagneticVariationDeg, variation, false);
}

// Decides whether a received name may be published. An empty name is the normal case of no name
// and is refused silently; any other refused name is logged, escaped and rate limited.
bool NmeaHandler::PlainWaypointName(const std::string& name)
{
    if (name.empty())
        return false;
    if (WayPointManager::IsPlainName(name))
        return true;
    EventLogger::ErrorRateLimit(cBadWaypointNameLogId, "NMEA waypoint name refused: %s", EscapeForLog(name).c_str());
    return false;
}

// Common part of BWC and BWR, which differ only in whether bearing and distance belong to the
// great circle or the rhumb line. The flag picks the set of fields and the matching update of the
// waypoint manager.
void NmeaHandler::HandleBearingToWaypoint(NmeaBWC& record, bool greatCircle, DataItem& out)
{
    // A position of exactly 0, 0 counts as no waypoint. The distance test is written as a negation
    // so that NaN is refused along with zero and negative values.
    if (record.mode == 'N' || !Finite(record.latitude) || (record.latitude == 0.0 && record.longitude == 0.0) ||
        !(record.distance > 0.0))
        return;
    const double latitude = NmeaUtility::ConvertNMEAPosToDecimal(record.latitude, record.ns);
    const double longitude = NmeaUtility::ConvertNMEAPosToDecimal(record.longitude, record.ew);
    // Both distance fields receive metres, including the one with Nm in its name: 2.5 nautical
    // miles goes out as 4630.
    const double metres = record.distance * 1852.0;
    out.AddFloatDataElement(eFieldWaypointLatitude, latitude, true);
    out.AddFloatDataElement(eFieldWaypointLongitude, longitude, true);
    AddKnown(out, greatCircle ? eFieldBearingToWptTGC : eFieldBearingToWptTRL, record.bearingTrue);
    AddKnown(out, greatCircle ? eFieldBearingToWptMGC : eFieldBearingToWptMRL, record.bearingMagnetic);
    out.AddFloatDataElement(greatCircle ? eFieldDistToWaypointGC : eFieldDistToWptNm, metres, true);
    NmeaUtility::CheckString(record.waypointName);
    const std::string name = record.waypointName;
    if (PlainWaypointName(name))
        out.AddMetaDataElement(eFieldWaypointTo, name, true);
    // The waypoint manager is updated only with a true bearing. Without one, the position and
    // distance added above are still published.
    if (!m_wayPointManager || !Finite(record.bearingTrue))
        return;
    if (greatCircle)
        m_wayPointManager->UpdateGCWayPointData(out.m_sender, out.m_instance, name, latitude, longitude,
                                                record.bearingTrue, metres);
    else
        m_wayPointManager->UpdateRLWayPointData(out.m_sender, out.m_instance, name, latitude, longitude,
                                                record.bearingTrue, metres);
}

void NmeaHandler::HandleBWC(int, NmeaBWC& record, DataItem& out)
{
    HandleBearingToWaypoint(record, true, out);
}

void NmeaHandler::HandleBWR(int, NmeaBWR& record, DataItem& out)
{
    HandleBearingToWaypoint(record, false, out);
}

// Takes heading, attitude and turn rates from fixed positions of the value list. Index 3 is the
// true heading, 4 and 5 are heel and trim, 6 to 8 the yaw, heel and pitch rates.
void NmeaHandler::HandleDYN(int port, const NmeaDYN& record, DataItem& out)
{
    const double* v = record.values;
    // A lower-ranked source gives nothing; without a heading, the attitude is still taken.
    if (Finite(v[3]))
    {
        if (!m_priority.CheckHeadingPriority(port, eNmeaDYN))
            return;
        HandleHeading(v[3], true, out);
    }
    AddKnown(out, eFieldHeelAngleDeg, v[4]);
    // Trim and pitch rate have the opposite sign in this sentence, so 4 becomes -4; both must be
    // reversed together or the rate would contradict the angle. Heel and heel rate are taken as
    // they are.
    if (Finite(v[5]))
        out.AddFloatDataElement(eFieldTrimAngle, -v[5], true);
    AddKnown(out, eFieldYawGyroRate, v[6]);
    AddKnown(out, eFieldHeelGyroRate, v[7]);
    if (Finite(v[8]))
        out.AddFloatDataElement(eFieldPitchGyroRate, -v[8], true);
}

namespace
{
// Seconds since midnight of the time in the sentence, without any date: 12:35:19 gives 45319. The
// value therefore starts again from 0 each day.
int FixTime(const _nmeaTIME& time)
{
    return time.hour * 3600 + time.minute * 60 + time.second;
}
} // namespace

// Satellite count and fix quality are published from every parsed GGA, even without a fix or from
// a source of lower priority. Only the position is subject to those tests.
void NmeaHandler::HandleGGA(int port, const NmeaGGA& record, DataItem& out)
{
    out.AddIntegerDataElement(eFieldNumberOfSatellites, record.satellites, true);
    out.AddIntegerDataElement(eFieldGNSSIntegrity, record.fixQuality, true);
    if (record.fixQuality == 0)
    {
        if (EventLogger::GetInstance().GetLogLevel() >= 2 && EventLogger::ClaimRateLimit(cNoFixLogId, 10))
            EventLogger::Debug("NMEA GGA No Fix (GPS quality 0)");
        return;
    }
    if (!Finite(record.latitude) || !m_priority.CheckPositionPriority(port, eNmeaGGA))
        return;
    // The sentence packs degrees and minutes into one number, ddmm.mmm, with the hemisphere as a
    // letter: 4807.038 N is 48 degrees and 7.038 minutes, or about 48.1173 degrees.
    const double latitude = NmeaUtility::ConvertNMEAPosToDecimal(record.latitude, record.ns);
    const double longitude = NmeaUtility::ConvertNMEAPosToDecimal(record.longitude, record.ew);
    out.AddFloatDataElement(eFieldGNSSLatitude, latitude, true);
    out.AddFloatDataElement(eFieldGNSSLongitude, longitude, true);
    const int fixTime = FixTime(record.time);
    out.AddIntegerDataElement(eFieldGNSSFixTime, static_cast<unsigned char>(0), false, fixTime, true);
    GPSData::StoreGPSPosition(latitude, longitude, out.m_sender, out.m_instance, fixTime);
}

// Like GGA, publishes the position and stores it in GPSData with the sentence's own time, but a
// status other than 'A' refuses the whole sentence.
void NmeaHandler::HandleGLL(int port, const NmeaGLL& record, DataItem& out)
{
    if (record.status != 'A')
    {
        EventLogger::LogEventRateLimit(cGllInvalidLogId, "NMEA GLL Invalid Data (status flag not set to 'A')");
        return;
    }
    if (!Finite(record.latitude) || !m_priority.CheckPositionPriority(port, eNmeaGLL))
        return;
    const double latitude = NmeaUtility::ConvertNMEAPosToDecimal(record.latitude, record.ns);
    const double longitude = NmeaUtility::ConvertNMEAPosToDecimal(record.longitude, record.ew);
    // The position goes out twice: as sent, in packed degrees and minutes with the hemisphere
    // letter, and converted to decimal degrees.
    out.AddFloatDataElement(eFieldGNSSLatitudeNMEA0183, record.latitude, true);
    out.AddCharDataElement(eFieldGNSSNorthSouth, record.ns, true);
    out.AddFloatDataElement(eFieldGNSSLatitude, latitude, true);
    out.AddFloatDataElement(eFieldGNSSLongitudeNMEA0183, record.longitude, true);
    out.AddCharDataElement(eFieldGNSSEastWest, record.ew, true);
    out.AddFloatDataElement(eFieldGNSSLongitude, longitude, true);
    const int fixTime = FixTime(record.time);
    out.AddIntegerDataElement(eFieldGNSSFixTime, static_cast<unsigned char>(0), false, fixTime, true);
    GPSData::StoreGPSPosition(latitude, longitude, out.m_sender, out.m_instance, fixTime);
}

void NmeaHandler::HandleRMB(int, const NmeaRMB& record, DataItem& out)
{
    if (record.status != 'A' || !Finite(record.latitude) || record.latitude == 0.0 || record.longitude == 0.0 ||
        !(record.range > 0.0))
        return;
    // Steering to the left gives a negative error, the same convention as for XTE. An unknown
    // error stays NaN here and is left out below.
    const double xte = record.steer == 'L' ? -record.crossTrackError : record.crossTrackError;
    out.AddFloatDataElement(eFieldWaypointLatitude, NmeaUtility::ConvertNMEAPosToDecimal(record.latitude, record.ns),
                            true);
    out.AddFloatDataElement(eFieldWaypointLongitude,
                            NmeaUtility::ConvertNMEAPosToDecimal(record.longitude, record.ew), true);
    if (Finite(xte))
        out.AddFloatDataElement(eFieldGNSSXTE, xte * 1852.0, true);
    AddKnown(out, eFieldGNSSVMC, record.closingVelocity);
    out.AddFloatDataElement(eFieldDistToWptNm, record.range * 1852.0, true);
    if (Finite(record.bearingTrue))
    {
        const Angle bearing(record.bearingTrue);
        out.AddAngleDataElement(eFieldBearingToWptTRL, bearing, true);
        // The sentence carries a true bearing only, so the magnetic one is made with the variation
        // of the model.
        MagneticVariation::AddMagnetic(out, eFieldBearingToWptMRL, bearing);
    }
    // No time to go exists while the boat is not closing on the waypoint, and an unknown velocity
    // fails the test too. A range of 6 miles at 4 knots gives 1.5 hours, published as 5400
    // seconds.
    if (record.closingVelocity > 0.0)
    {
        // Whole seconds within 32 bits, as every reader of the field takes it (and as the
        // other navigation inputs bound it); a longer time to go is not published.
        const double seconds = std::trunc(record.range / record.closingVelocity * 3600.0);
        // The bound is tested on the double, before the cast, because converting a value that does
        // not fit is undefined. It also keeps out the infinity that a tiny velocity can produce.
        if (seconds <= static_cast<double>(INT_MAX))
            out.AddIntegerDataElement(eFieldTimeToWaypoint, static_cast<long>(seconds), true);
    }
    if (record.origin[0] != '\0' && PlainWaypointName(record.origin))
        out.AddMetaDataElement(eFieldWaypointFrom, record.origin, true);
    if (record.destination[0] == '\0' || !PlainWaypointName(record.destination))
        return;
    out.AddMetaDataElement(eFieldWaypointTo, record.destination, true);
}

// Position and track are judged separately, each by its own priority, so one RMC can supply the
// course and speed while another source supplies the position, or the reverse.
void NmeaHandler::HandleRMC(int port, const NmeaRMC& record, DataItem& out)
{
    if (record.status != 'A')
        return;
    if (Finite(record.latitude) && m_priority.CheckPositionPriority(port, eNmeaRMC))
    {
        const double latitude = NmeaUtility::ConvertNMEAPosToDecimal(record.latitude, record.ns);
        const double longitude = NmeaUtility::ConvertNMEAPosToDecimal(record.longitude, record.ew);
        out.AddFloatDataElement(eFieldGNSSLatitude, latitude, true);
        out.AddFloatDataElement(eFieldGNSSLongitude, longitude, true);
        // The stored position is stamped with the current time of day from TimeUtility, not with
        // the time in the sentence as GGA and GLL do.
        GPSData::StoreGPSPosition(latitude, longitude, out.m_sender, out.m_instance,
                                  static_cast<int>(TimeUtility::CurrentTimestampSinceMidnightSeconds()));
    }
    // Course or speed alone is enough. The one that is missing is not published, and it reaches
    // GPSData as an unknown value.
    if ((Finite(record.sog) || Finite(record.courseTrue)) && m_priority.CheckTrackPriority(port, eNmeaRMC))
    {
        const Angle course(record.courseTrue);
        AddKnown(out, eFieldGNSSSOGKts, record.sog);
        Angle courseMagnetic;
        if (Finite(record.courseTrue))
        {
            out.AddAngleDataElement(eFieldGNSSCOGT, course, true);
            courseMagnetic = MagneticVariation::AddMagnetic(out, eFieldGNSSCOGM, course);
        }
        GPSData::StoreGPSData(course, courseMagnetic, record.sog, out.m_sender, out.m_instance);
    }
}

// Adds nothing to the outgoing item; the route goes straight to the waypoint manager. A route may
// span several sentences, so the total and the number of this one are passed along with its
// waypoints.
void NmeaHandler::HandleRTE(int, const NmeaRTE& record, DataItem& out)
{
    if (m_wayPointManager)
        m_wayPointManager->AddRoute(out.m_sender, out.m_instance, record.name, record.sentences, record.sentence,
                                    record.waypoints);
}

// Heading and boat speed have separate priorities, so a port may supply one and be refused for the
// other. A value whose unit letter is missing or different is treated as not given.
void NmeaHandler::HandleVHW(int port, const NmeaVHW& record, DataItem& out)
{
    if (m_priority.CheckHeadingPriority(port, eNmeaVHW))
    {
        // The sensor's own true heading is the true heading, made from its magnetic one only
        // when it sends none (and the other way round).
        AddTrueAndMagnetic(out, eFieldHeadingDegT_0500, eFieldHeadingDegM_0501,
                           record.trueUnit == 'T' ? record.headingTrue : cNotGiven,
                           record.magneticUnit == 'M' ? record.headingMagnetic : cNotGiven);
    }
    if (m_priority.CheckSpeedPriority(port, eNmeaVHW))
    {
        if (Finite(record.speedKnots) && record.knotsUnit == 'N')
            out.AddFloatDataElement(eFieldBoatSpeedKts_0202, record.speedKnots, true);
        if (Finite(record.speedKmh) && record.kmhUnit == 'K')
            out.AddFloatDataElement(eFieldBoatSpeedKmh, record.speedKmh, true);
    }
}

void NmeaHandler::HandleVTG(int port, const NmeaVTG& record, DataItem& out)
{
    // One priority covers the whole sentence, so from a lower-ranked source neither course nor
    // speed is published or stored.
    if (!m_priority.CheckTrackPriority(port, eNmeaVTG))
        return;
    // Each course the receiver sends is the course; one is made only when it sends none.
    const auto [courseTrue, courseMagnetic] =
        AddTrueAndMagnetic(out, eFieldGNSSCOGT, eFieldGNSSCOGM, record.courseTrue, record.courseMagnetic);
    // Starts as unknown, so that GPSData does not receive a speed of 0 when the sentence has none
    // in knots. The speed in km/h is only published and never stands in for it.
    double speed = std::numeric_limits<double>::quiet_NaN();
    if (Finite(record.speedKnots))
    {
        speed = record.speedKnots;
        out.AddFloatDataElement(eFieldGNSSSOGKts, speed, true);
    }
    AddKnown(out, eFieldGNSSSOGKmh, record.speedKmh);
    GPSData::StoreGPSData(courseTrue, courseMagnetic, speed, out.m_sender, out.m_instance);
}

// Adds nothing to the outgoing item. A waypoint without a latitude is ignored, and the packed
// coordinates are converted to decimal degrees before they are handed over.
void NmeaHandler::HandleWPL(int, const NmeaWPL& record, DataItem& out)
{
    if (m_wayPointManager && Finite(record.latitude))
        m_wayPointManager->AddWaypoint(out.m_sender, out.m_instance, record.name,
                                       NmeaUtility::ConvertNMEAPosToDecimal(record.latitude, record.ns),
                                       NmeaUtility::ConvertNMEAPosToDecimal(record.longitude, record.ew), true);
}

namespace
{
// Accepts letters, digits and underscores and refuses an empty name: "Baro_1" passes, "Baro#1"
// does not.
bool ValidTransducerName(const char* name)
{
    if (name[0] == '\0')
        return false;
    for (const char* c = name; *c != '\0'; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_')
            return false;
    return true;
}
} // namespace

// Treats each transducer on its own, so a refused one is skipped and the rest of the sentence
// still counts. One measurement can give up to two elements: a field configured under the
// transducer's name, holding the value as sent, and a fixed field chosen from its type and name,
// holding the converted value.
void NmeaHandler::HandleXDR(int, const std::list<NmeaXDR>& transducers, DataItem& out)
{
    for (const NmeaXDR& transducer : transducers)
    {
        // A name that does not fit whole is not taken cut: it could name another transducer.
        if (transducer.nameCut || !ValidTransducerName(transducer.name))
        {
            EventLogger::ErrorRateLimit(cBadTransducerNameLogId, "NMEA XDR transducer name refused: %s%s",
                                        EscapeForLog(transducer.name).c_str(), transducer.nameCut ? "..." : "");
            continue;
        }
        // A measurement that is empty or not a number is unknown.
        if (!Finite(transducer.measurement))
            continue;
        // The lower-case copy serves only the search for name parts. The field lookup below uses
        // the name as it was sent.
        std::string name = transducer.name;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto has = [&name](const char* part) { return name.find(part) != std::string::npos; };
        // The receiver's own field of the transducer, if it has one, and the quantity it holds.
        eFieldId target = eFieldNotConfigured;
        double value = transducer.measurement;
        NmeaQuantity quantity = NmeaQuantity::eCount;
        const auto mapTo = [&target, &quantity](eFieldId f, NmeaQuantity q) {
            target = f;
            quantity = q;
        };
        switch (transducer.type)
        {
        case 'C':
            // The order settles mixed names: "TempAir" and a bare "Temp" count as air, "WaterTemp"
            // as water. A name with neither part leaves the target unset.
            if (has("air") || (has("temp") && !has("water")))
                mapTo(eFieldAirTempDegC_0700, NmeaQuantity::eAirTemperature);
            else if (has("water"))
                mapTo(eFieldSeaTempDegC, NmeaQuantity::eWaterTemperature);
            break;
        case 'P':
            // The barometer field is in bar, so pascals are converted: 101325 becomes 1.01325. Any
            // other unit leaves the measurement unmapped rather than published on a wrong scale.
            if (transducer.unit == 'P' || transducer.unit == 'B')
            {
                mapTo(eFieldRawBarometerBar, NmeaQuantity::ePressure);
                if (transducer.unit == 'P')
                    value /= 100000.0;
            }
            break;
        case 'A':
            if (has("rudder"))
                mapTo(eFieldRudderAngleDeg, NmeaQuantity::eRudder);
            else if (has("roll") || has("heel"))
                mapTo(eFieldHeelAngleDeg, NmeaQuantity::eHeel);
            else if (has("ptch") || has("trim"))
                mapTo(eFieldTrimAngle, NmeaQuantity::eTrim);
            break;
        default:
            break;
        }
        // A measurement outside the range of its quantity is dropped whole, under its name too.
        if (target != eFieldNotConfigured && !NmeaRange::Take(value, quantity))
            continue;
        const eFieldId field = FieldLookup::GetFieldIdForString(transducer.name);
        if (field != eFieldNotConfigured)
        {
            // The named field gets the measurement unconverted, with its unit letter attached as
            // text, so a pressure in pascals stays 101325 with "P". The text is set on the last
            // element of the list and must therefore follow the add directly.
            out.AddFloatDataElement(field, transducer.measurement, true);
            out.m_elements.back()->m_text = std::string(1, transducer.unit);
        }
        if (target != eFieldNotConfigured)
            out.AddFloatDataElement(target, value, true);
    }
}

// Reference R is the apparent wind and T the true wind; any other letter adds nothing. The speed
// is not converted: its unit letter selects a field that holds that unit, and an unknown letter
// drops the speed but not the angle.
void NmeaHandler::HandleMWV(const NmeaMWV& record, DataItem& out)
{
    if (record.status != 'A')
        return;
    // An angle or speed the sentence does not carry (empty, not a number, out of range) is unknown,
    // never a calm: the other one is still taken.
    if (record.reference == 'R')
    {
        if (Finite(record.angle))
            out.AddAngleDataElement(eFieldRawMAWADeg, Angle(record.angle, true), true);
        if (!Finite(record.speed))
            return;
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
        AddKnown(out, eFieldTrueWindAngle, record.angle);
        if (!Finite(record.speed))
            return;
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

// Turns date and time of the sentence into seconds since 1970.
void NmeaHandler::HandleZDA(const NmeaZDA& record, DataItem& out)
{
    // The sentence's time is UTC, whatever the local time zone of the processor.
    std::tm calendar{};
    // The calendar structure counts years from 1900 and months from 0, so March 2024 is stored as
    // 124 and 2. The day of the month is not shifted.
    calendar.tm_year = record.time.year - 1900;
    calendar.tm_mon = record.time.month - 1;
    calendar.tm_mday = record.time.day;
    calendar.tm_hour = record.time.hour;
    calendar.tm_min = record.time.minute;
    calendar.tm_sec = record.time.second;
    calendar.tm_isdst = 0;
    // Unlike mktime, timegm applies no time zone or summer time. It reports failure as -1, which
    // is why that value is not published.
    const time_t seconds = timegm(&calendar);
    if (seconds == static_cast<time_t>(-1))
        return;
    // Both fields receive the same full count of seconds, so each holds date and time together.
    out.AddFloatDataElement(eFieldExternalTime, static_cast<double>(seconds), false);
    out.AddFloatDataElement(eFieldExternalDate, static_cast<double>(seconds), false);
}

// Rebuilds the table of sentence types wanted per port from the NMEA section. It is cleared first,
// so a port whose key has been removed takes no more sentences.
void NmeaHandler::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for NMEA Handler Module");
    m_filters.clear();
    std::string prefix = Key::cNMEARxFilter;
    // The keys are compared case by case with this prefix, so it is brought to the lower case in
    // which the section's keys are expected.
    std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [key, value] : m_config.GetSection(Section::cNMEA))
    {
        // The section also holds other settings. A receive filter is a key that is longer than the
        // prefix, starts with it and goes on with a digit; the length test comes first so that
        // reading that digit stays within the key.
        if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0 ||
            !std::isdigit(static_cast<unsigned char>(key[prefix.size()])))
            continue;
        // The port is the whole rest of the key in decimal ("rxfilter5x" names no port).
        long long port = 0;
        // The upper limit of INT_MAX makes the later cast to int exact. A key that fails is logged
        // and skipped, and the remaining ports still load.
        if (!read_whole_number(key.substr(prefix.size()), 0, INT_MAX, port))
        {
            EventLogger::Debug("Unexpected entry in NMEA section of database - %s", key.c_str());
            continue;
        }
        // Creates the entry if needed. As a set it ignores a type that is listed twice, and
        // ParseMessage only has to ask whether the type is in it.
        std::set<eSentenceType>& kinds = m_filters[static_cast<int>(port)];
        for (const std::string& name : string_split(value, ','))
            kinds.insert(NmeaParse::SentenceType(name));
    }
}
