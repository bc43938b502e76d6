/*
 * Turns one NMEA 0183 line into a typed record, or refuses it and returns false. A table holds,
 * for each kind, a scan format, accepted field counts and an error line; the parsers pass that row
 * and pointers into their record to shared scan helpers. The usual path is to set the record to
 * its initial values, scan straight into it, check the count, read time tokens, then put the
 * numbers through the NmeaRange checks. A refusal resets the record, because the scan may already
 * have written part of it. Format, target list and table order must be changed together, since
 * they are matched only by position.
 */
#include "nmea0183/NmeaParse.h"

#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "nmea0183/NmeaRange.h"
#include "nmea0183/NmeaUtility.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

namespace
{
// How one kind is scanned: its format, the field counts it accepts and its error line.
struct ParseRule
{
    // Its conversions pair one by one, in order, with the targets the parser passes, so adding,
    // dropping or moving one here needs the same change in that parser's argument list.
    const char* format;
    std::array<int, 3> counts; // accepted counts; 0 ends the list; cAnyCount: every count
    // The time and time-to-go lines use literal ids that this table leaves out, such as 7 for GLL
    // and 12 for RMC, so a new id has to avoid those as well.
    int errorId;
    // A null message makes a refusal silent, and then errorId is not used; the PFEC row relies on
    // this.
    const char* message;
    // Must agree with the message: set it when the text has a %d, and leave it clear when it has
    // none.
    bool withCount; // the message shows the count found (%d)
};

// Negative, so that it can be mistaken neither for a real count nor for the 0 that fills unused
// entries.
constexpr int cAnyCount = -1;

// Indexes cRules, so a new enumerator needs its row at the same position in the table. eRuleCount
// must stay last because it sizes the array; a row left out would shift the later kinds onto the
// wrong format and leave a zeroed row at the end.
enum RuleIndex
{
    eRuleASHR,
    eRuleBWC,
    eRuleBWR,
    eRuleDYN,
    eRuleGGA,
    eRuleGLL,
    eRuleGSA,
    eRuleGSV,
    eRuleRMB,
    eRuleRMC,
    eRuleVTG,
    eRuleHDM,
    eRuleHDT,
    eRuleHDG,
    eRuleDPT,
    eRuleDBT,
    eRuleMWD,
    eRuleMWV,
    eRuleMTA,
    eRuleMTW,
    eRuleROT,
    eRuleRSA,
    eRuleRTE,
    eRuleTCF,
    eRuleTSN,
    eRuleVBW,
    eRuleVHW,
    eRuleVLW,
    eRuleVPW,
    eRuleVWR,
    eRuleVDR,
    eRuleWPL,
    eRuleXTE,
    eRuleZDA,
    eRuleZTG,
    eRuleMOB,
    eRuleFEC,
    eRuleCount,
};

// One row per kind, in RuleIndex order. The GSV counts depend on the sentence (ParseGSV).
const ParseRule cRules[eRuleCount] = {
    {"$PASHR,%s,%f,%C,%f,%f,%f,%f,%f,%f,%C,%C*", {11}, 1, "NMEA: PASHR parse error!", false},
    {"$??BWC,%s,%f,%C,%f,%C,%f,%C,%f,%C,%f,%C,%s,%C*", {12, 13}, 2, "NMEA: BWC parse error!", false},
    {"$??BWR,%s,%f,%C,%f,%C,%f,%C,%f,%C,%f,%C,%s,%C*", {12, 13}, 3, "NMEA: BWR parse error!", false},
    {"$INDYN,%f,%f,%f,%f,%f,%f,%f,%f,%f,%f*", {10}, 4, "NMEA: INDYN parse error!", false},
    {"$??GGA,%s,%f,%C,%f,%C,%u,%u,%f,%f,%C,%f,%C,%f,%u*", {14}, 5, "NMEA: GPGGA parse error! Found %d fields", true},
    {"$??GLL,%f,%C,%f,%C,%s,%C,%C*", {4, 6, 7}, 6, "NMEA: GPGLL parse error!", false},
    {"$??GSA,%C,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%f,%f,%f*", {17}, 8, "NMEA: GSA parse error!", false},
    {"$??GSV,%u,%u,%u,%u,%d,%u,%u,%u,%d,%u,%u,%u,%d,%u,%u,%u,%d,%u,%u*", {}, 9, "NMEA GSV parse error!", false},
    {"$??RMB,%C,%f,%C,%s,%s,%f,%C,%f,%C,%f,%f,%f,%C,%C*", {13, 14}, 10, "NMEA: RMB parse error!", false},
    {"$??RMC,%s,%C,%f,%C,%f,%C,%f,%f,%s,%f,%C,%C*", {11, 12}, 11, "NMEA: RMC parse error!", false},
    {"$??VTG,%f,%C,%f,%C,%f,%C,%f,%C*", {8}, 13, "NMEA: GPVTG parse error!", false},
    {"$??HDM,%f,%C*", {2}, 14, "NMEA: HDM parse error!", false},
    {"$??HDT,%f,%C*", {2}, 15, "NMEA: HDT parse error!", false},
    {"$??HDG,%f,%f,%c,%f,%c*", {5}, 16, "NMEA: HDG parse error!", false},
    {"$??DPT,%f,%f*", {2}, 17, "NMEA: DPT parse error!", false},
    {"$??DBT,%f,%c,%f,%c,%f,%c*", {6}, 18, "NMEA: DBT parse error!", false},
    {"$??MWD,%f,%c,%f,%c,%f,%c,%f,%c*", {8}, 19, "NMEA: MWD parse error!", false},
    {"$??MWV,%f,%c,%f,%c,%c*", {5}, 20, "NMEA: MWV parse error!", false},
    {"$??MTA,%f,%c*", {2}, 21, "NMEA: MTA parse error!", false},
    {"$??MTW,%f,%c*", {2}, 22, "NMEA: MTW parse error!", false},
    {"$??ROT,%f,%c*", {2}, 23, "NMEA: ROT parse error!", false},
    {"$??RSA,%f,%c,%f,%c*", {4}, 24, "NMEA: RSA parse error!", false},
    {"$??RTE,%u,%u,%c,%s,%s*", {5}, 25, "NMEA: RTE parse error!", false},
    {"$?TCF,%f,%c,%f,%f,%f,%f*", {6}, 26, "NMEA: TCF parse error!", false},
    {"$??TSN,%d,%d,%d*", {3}, 27, "NMEA: TSN parse error!", false},
    {"$??VBW,%f,%f,%c", {3}, 28, "NMEA: VWB parse error!", false},
    {"$??VHW,%f,%c,%f,%c,%f,%c,%f,%c*", {8}, 29, "NMEA: VHW parse error!", false},
    {"$??VLW,%f,%c,%f,%c*", {4}, 30, "NMEA: VLW parse error!", false},
    {"$??VPW,%f,%c,%f,%c*", {4}, 31, "NMEA: VPW parse error!", false},
    {"$??VW?,%f,%c,%f,%c,%f,%c,%f,%c*", {8}, 32, "NMEA: VWR/VWT parse error!", false},
    {"$??VDR,%f,%c,%f,%c,%f,%c*", {6}, 33, "NMEA: VDR parse error!", false},
    {"$??WPL,%f,%c,%f,%c,%s*", {5}, 34, "NMEA: WPL parse error!", false},
    {"$??XTE,%c,%c,%f,%c,%c,%c*", {5, 6}, 35, "NMEA: XTE parse error!", false},
    {"$??ZDA,%s,%u,%u,%u,%d,%d*", {6}, 36, "NMEA: ZDA Sentence parse error! Found %d fields", true},
    {"$??ZTG,%s,%s,%u*", {3}, 38, "NMEA: ZTG Sentence parse error! Found %d fields", true},
    {"$??MOB,%s,%c,%s,%u,%s,%s,%f,%c,%f,%c,%f,%f,%u,%u", {14}, 41, "NMEA: MOB Sentence parse error! Found %d fields",
     true},
    {"$PFEC,%s,%f,%f,%f*", {cAnyCount}, -1, nullptr, false},
};

// Date and time tokens are read by their own rules after the scan: a token holds any field
// of a line, so a field too long for a date or time is unknown as any other malformed one.
constexpr size_t cTimeTokenSize = cNmeaMaxLineLength + 1;
using TimeToken = char[cTimeTokenSize];

// Whether the count characters from text are all decimal digits.
bool Digits(const char* text, int count)
{
    // Callers test the length first, so that count characters can be read here. A count of 0 gives
    // true.
    for (int index = 0; index < count; ++index)
    {
        if (text[index] < '0' || text[index] > '9')
            return false;
    }
    return true;
}

// hhmmss, or hhmmss. with one to three digits after the point, into the hours, minutes,
// seconds and hundredths of read: digits in their places only; false (read untouched) for
// another form.
bool ScanClock(const char* text, int length, _nmeaTIME& read)
{
    // The length and digit tests come before the scan because they fix the form exactly: "123519"
    // gives 12, 35 and 19, while "12351" or "12 519" never reaches nmea_scanf. Ranges are not
    // tested here, so "997799" passes and the caller has to judge it.
    if (length == 6 && Digits(text, 6))
        return NmeaUtility::nmea_scanf(text, length, "%2u%2u%2u", &read.hour, &read.minute, &read.second) == 3;
    // Six digits, the point and one to three more digits make 8 to 10 characters. "123519." has 7
    // and is refused.
    if (length >= 8 && length <= 10 && Digits(text, 6) && text[6] == '.' && Digits(text + 7, length - 7))
        return NmeaUtility::nmea_scanf(text, length, "%2u%2u%2u.%u", &read.hour, &read.minute, &read.second,
                                       &read.hundredths) == 4;
    return false;
}

void LogRefusal(const ParseRule& rule, int count)
{
    // Kinds without a message are refused without a log line.
    if (rule.message == nullptr)
        return;
    // The count is passed only to messages that have a conversion for it.
    if (rule.withCount)
        EventLogger::ErrorRateLimit(rule.errorId, rule.message, count);
    else
        EventLogger::ErrorRateLimit(rule.errorId, rule.message);
}

// Compares a scan's count with the row's list. The zero padding is skipped explicitly, so a line
// with no fields does not match it by accident. A row with an empty list accepts no count, which
// is why ParseGSV does its own comparison.
bool CountAccepted(const ParseRule& rule, int count)
{
    for (int accepted : rule.counts)
    {
        if (accepted == cAnyCount || (accepted != 0 && accepted == count))
            return true;
    }
    return false;
}

// Scans by the rule's format; a refused scan logs the kind's error. The count is checked by
// the caller, which may have a time token to read first.
template <typename... Targets>
NmeaScanResult ScanRule(const ParseRule& rule, const char* sentence, int length, Targets&&... targets)
{
    // The targets are collected in call order, the order in which the format's conversions consume
    // them. The array lives only for this call, while the values go to the variables the caller
    // pointed at.
    const std::array<NmeaScanTarget, sizeof...(Targets)> list = {
        NmeaUtility::ScanTarget(std::forward<Targets>(targets))...};
    const NmeaScanResult result = NmeaUtility::Scan(sentence, length, rule.format, list.data(), list.size());
    // The refusal is logged here, so callers that see refused set just return and do not log a
    // second time.
    if (result.refused)
        LogRefusal(rule, result.count);
    return result;
}

// Scans and checks the count: the common pattern.
template <typename... Targets>
bool ScanChecked(const ParseRule& rule, const char* sentence, int length, Targets&&... targets)
{
    // Use this where nothing has to happen between the scan and the count check; parsers that read
    // a time or look at the count in between call ScanRule themselves. On false the targets may
    // already hold values from the line, and the caller must reset them.
    const NmeaScanResult result = ScanRule(rule, sentence, length, std::forward<Targets>(targets)...);
    if (result.refused)
        return false;
    // The line scanned without refusal but has a number of fields this kind does not accept, so it
    // is logged here, once.
    if (!CountAccepted(rule, result.count))
    {
        LogRefusal(rule, result.count);
        return false;
    }
    return true;
}

// A time token into the time of day of time. An empty field is unknown; so is one that is no
// time of day (its line, then the kind's time line, if it has one). An unknown time leaves time
// at its initial value (the kind's "now" or zero) and the sentence stands, unless the time is
// required (a sentence that carries nothing else): then false.
bool ReadTime(const char* token, _nmeaTIME* time, int errorId = -1, const char* message = nullptr,
              bool required = false)
{
    // The token buffers start as empty strings, so a field the line did not reach has length 0 and
    // counts as empty.
    const int length = static_cast<int>(strnlen(token, cTimeTokenSize));
    // An empty required time does not leave here: it goes on to ParseTime, fails there and is
    // logged like a malformed one.
    if (length == 0 && !required)
        return true;
    // ParseTime logs its own line with the offending text. The kind's message below comes in
    // addition to it.
    if (NmeaParse::ParseTime(token, length, time) == 0)
        return true;
    if (message != nullptr)
        EventLogger::ErrorRateLimit(errorId, message);
    // With required unset the result is true even after a bad token, so only the time is lost and
    // the rest of the sentence is kept.
    return !required;
}

// A refused line leaves the record as its initialiser made it.
template <typename Record>
bool Refuse(Record* record, void (*zero)(Record*))
{
    // Needed even though the parser initialised the record before scanning, since fields read
    // before the refusal are already in it. Returning false lets a parser reset and leave in one
    // statement.
    zero(record);
    return false;
}

// The common pattern: initialise, scan, check the count; a refused line leaves the initial values.
template <typename Record, typename... Targets>
bool ParseFields(const ParseRule& rule, const char* sentence, int length, Record* record, void (*zero)(Record*),
                 Targets&&... targets)
{
    // The first call gives fields the line leaves out their initial values; the one in Refuse
    // removes what a failed scan wrote. Both must use the same initialiser, which is why it is
    // passed in as a function.
    zero(record);
    if (!ScanChecked(rule, sentence, length, std::forward<Targets>(targets)...))
        return Refuse(record, zero);
    return true;
}

// For the kinds whose time token is read before their count is checked.
bool TimeThenCount(const ParseRule& rule, const NmeaScanResult& result, const char* time, _nmeaTIME* target)
{
    if (result.refused || !ReadTime(time, target))
        return false;
    if (!CountAccepted(rule, result.count))
    {
        LogRefusal(rule, result.count);
        return false;
    }
    return true;
}

using Q = NmeaQuantity;

// A speed by its unit letter (N knots, M metres a second, K km/h, S mph); with another letter
// the value is left as it is (the receiver stores it under no field).
void TakeSpeed(double& value, char unit, NmeaQuantity quantity)
{
    switch (unit)
    {
    case 'N': NmeaRange::Take(value, quantity); break;
    case 'M': NmeaRange::Take(value, quantity, NmeaRange::cKnotsPerMetreSecond); break;
    case 'K': NmeaRange::Take(value, quantity, NmeaRange::cKnotsPerKmh); break;
    case 'S': NmeaRange::Take(value, quantity, NmeaRange::cKnotsPerMph); break;
    default: break;
    }
}

// Where field index (1 the first after the address) of the line starts; -1 when the line
// ends before it.
int FieldStart(const char* sentence, int length, int index)
{
    int position = 0;
    for (int field = 0; field < index; ++field)
    {
        while (position < length && sentence[position] != ',' && sentence[position] != '*')
            ++position;
        if (position >= length || sentence[position] == '*')
            return -1;
        ++position;
    }
    // Can equal length when the line ends just after a comma, so callers must test it before
    // reading a character there.
    return position;
}

// Whether field index of the line is empty (or blanks only) or missing.
bool FieldEmpty(const char* sentence, int length, int index)
{
    int position = FieldStart(sentence, length, index);
    if (position < 0)
        return true;
    while (position < length && (sentence[position] == ' ' || sentence[position] == '\t'))
        ++position;
    return position >= length || sentence[position] == ',' || sentence[position] == '*';
}

// The most fields of a GSV: three, then four for each of four satellites.
constexpr int cGsvMostFields = 19;

// A format of comma-separated conversions cut after its first fields conversions, ended by
// the '*' that passes over the fields after them. out holds at least the format's length + 2.
void CutFormat(const char* format, int fields, char* out)
{
    int conversions = 0;
    size_t index = 0;
    for (; format[index] != '\0' && format[index] != '*'; ++index)
    {
        // The counter rises for each conversion met, so the break comes at the comma before
        // conversion number fields + 1. If the format has no more than that many conversions, the
        // loop ends at its own '*' or terminator and the whole format is kept.
        if (format[index] == ',' && format[index + 1] == '%' && conversions++ == fields)
            break;
        out[index] = format[index];
    }
    out[index] = '*';
    out[index + 1] = '\0';
}

// Shared by BWC and BWR, which differ here only in their table row. A line with 12 fields has no
// mode, and the record then keeps the mode that ZeroBWC gave it.
bool ParseWaypointBearing(const ParseRule& rule, const char* sentence, int length, NmeaBWC* r)
{
    NmeaSentence::ZeroBWC(r);
    TimeToken time = "";
    // Takes all three unit letters in turn and is then dropped. The letters still need a target,
    // or the values after them would land in the wrong fields.
    char unit = ' ';
    const NmeaScanResult result = ScanRule(rule, sentence, length, time, &r->latitude, &r->ns, &r->longitude, &r->ew,
                                           &r->bearingTrue, &unit, &r->bearingMagnetic, &unit, &r->distance, &unit,
                                           r->waypointName, &r->mode);
    // The check comes before the range checks, so those run only on a line that is kept.
    if (!TimeThenCount(rule, result, time, &r->time))
        return Refuse(r, NmeaSentence::ZeroBWC);
    NmeaRange::TakePosition(r->latitude, r->ns, r->longitude, r->ew);
    NmeaRange::Take(r->bearingTrue, Q::eDirection);
    NmeaRange::Take(r->bearingMagnetic, Q::eDirection);
    NmeaRange::Take(r->distance, Q::eDistance);
    return true;
}

// A temperature in Celsius is checked; one in another unit is not stored.
bool ParseTemperature(const ParseRule& rule, const char* sentence, int length, NmeaMTA* r, NmeaQuantity quantity)
{
    if (!ParseFields(rule, sentence, length, r, NmeaSentence::ZeroMTA, &r->temperature, &r->unit))
        return false;
    if (r->unit == 'C')
        NmeaRange::Take(r->temperature, quantity);
    return true;
}

// Shared by HDM and HDT: both carry a heading and a reference letter. The letter is stored as read
// and not compared with the kind.
bool ParseHeading(const ParseRule& rule, const char* sentence, int length, NmeaHDM* r)
{
    if (!ParseFields(rule, sentence, length, r, NmeaSentence::ZeroHDM, &r->heading, &r->reference))
        return false;
    NmeaRange::Take(r->heading, Q::eDirection);
    return true;
}
} // namespace

// Finds a kind by the first three characters of code, so a longer string matches by its prefix.
// The first and last table rows are left out of the search; a short or unknown code gives
// eNmeaNON.
eSentenceType NmeaParse::SentenceType(const std::string& code)
{
    if (code.size() < 3)
        return eNmeaNON;
    for (size_t row = 1; row + 1 < cSentenceHeaderRows; ++row)
    {
        if (std::strncmp(sentenceHeader[row].header, code.c_str(), 3) == 0)
            return sentenceHeader[row].type;
    }
    return eNmeaNON;
}

// Unlike SentenceType, this also searches the last row, so a type that no code maps to can still
// be named. A type found nowhere gets the header of row 0. With duplicate types the first row
// wins.
std::string NmeaParse::GetSentenceStringFromType(eSentenceType type)
{
    for (size_t row = 1; row < cSentenceHeaderRows; ++row)
    {
        if (sentenceHeader[row].type == type)
            return sentenceHeader[row].header;
    }
    return sentenceHeader[0].header;
}

// Builds one flat list of the form header,description,header,description for either the
// proprietary or the other kinds. Rows with an empty description are left out, as are the first
// and last rows.
std::string NmeaParse::GetSentenceTypes(bool proprietary)
{
    std::string types;
    for (size_t row = 1; row + 1 < cSentenceHeaderRows; ++row)
    {
        const SentenceHeader& entry = sentenceHeader[row];
        if (entry.description[0] == '\0' || entry.proprietary != proprietary)
            continue;
        types += entry.header;
        types += ',';
        types += entry.description;
        types += ',';
    }
    // Each entry ends with a comma, so the last one is taken off; pop_back on an empty string
    // would be undefined.
    if (!types.empty())
        types.pop_back();
    return types;
}

// Returns 0 and updates the time of day, or returns -1 and leaves *time as it was. The date in
// *time is kept, and it also matters to the result: a caller whose sentence has its own date must
// store that date first.
int NmeaParse::ParseTime(const char* text, int length, _nmeaTIME* time)
{
    // Works on a copy, since ScanClock may succeed on digits that are no time of day, such as
    // "256199".
    _nmeaTIME read = *time;
    const bool clock = ScanClock(text, length, read);
    // A leap second ends a month: the date the time holds (the sentence's own or today's) decides.
    if (clock && TimeUtility::IsTimeOfDay(read.year + 1900, read.month + 1, read.day, read.hour, read.minute,
                                          read.second))
    {
        *time = read;
        return 0;
    }
    // A negative length would turn into a huge size_t, so it is raised to 0. The text is escaped
    // because it comes straight from the line.
    const std::string shown = EscapeForLog(std::string(text, static_cast<size_t>(std::max(length, 0))));
    // A well-formed 23:59:60 fails only because of its date, so it gets its own message. Any other
    // refused time, 12:00:60 included, gets the general one.
    if (clock && read.hour == 23 && read.minute == 59 && read.second == 60)
        EventLogger::ErrorRateLimit(cLeapSecondErrorId,
                                    "NMEA time field 23:59:60 not on the last day of a month, time unknown: %s",
                                    shown.c_str());
    else
        EventLogger::ErrorRateLimit(cTimeFormatErrorId, "NMEA time field not a time of day (hhmmss), time unknown: %s",
                                    shown.c_str());
    return -1;
}

// Returns 0 and stores the date, or returns -1 and leaves *time alone; the time of day is not
// touched in either case. "230394" is 23 March 1994 and is stored as day 23, month 2, year 94,
// because _nmeaTIME counts months from 0 and years from 1900.
int NmeaParse::ParseDate(const char* text, int length, _nmeaTIME* time)
{
    int day = 0;
    int month = 0;
    int year = 0;
    // The digit test keeps signs and blanks out, which a %2d conversion might otherwise take.
    if (length == 6 && Digits(text, 6) &&
        NmeaUtility::nmea_scanf(text, length, "%2d%2d%2d", &day, &month, &year) == 3)
    {
        // Two-digit years: below 90 is this century.
        year += year < 90 ? 2000 : 1900;
        // Checked with the full year, so that 29 February is judged by the right leap year:
        // "290224" passes and "290223" does not.
        if (TimeUtility::IsCalendarDate(year, month, day))
        {
            time->day = day;
            time->month = month - 1;
            time->year = year - 1900;
            return 0;
        }
    }
    EventLogger::ErrorRateLimit(cDateFormatErrorId, "NMEA date field not a calendar date (ddmmyy), date unknown: %s",
                                EscapeForLog(std::string(text, static_cast<size_t>(std::max(length, 0)))).c_str());
    return -1;
}

// Reads the time before checking the count, so a line with both a bad time and a wrong count logs
// both. Heave and the accuracy values are stored as scanned; heading, roll and pitch are
// range-checked.
bool NmeaParse::ParseASHR(const char* sentence, int length, NmeaASHR* r)
{
    NmeaSentence::ZeroASHR(r);
    const ParseRule& rule = cRules[eRuleASHR];
    TimeToken time = "";
    const NmeaScanResult result =
        ScanRule(rule, sentence, length, time, &r->heading, &r->headingReference, &r->roll, &r->pitch, &r->heave,
                 &r->rollAccuracy, &r->pitchAccuracy, &r->headingAccuracy, &r->gnssQuality, &r->imuStatus);
    if (!TimeThenCount(rule, result, time, &r->time))
        return Refuse(r, NmeaSentence::ZeroASHR);
    NmeaRange::Take(r->heading, Q::eDirection);
    NmeaRange::Take(r->roll, Q::eHeel);
    NmeaRange::Take(r->pitch, Q::eTrim);
    return true;
}

bool NmeaParse::ParseBWC(const char* sentence, int length, NmeaBWC* r)
{
    return ParseWaypointBearing(cRules[eRuleBWC], sentence, length, r);
}

bool NmeaParse::ParseBWR(const char* sentence, int length, NmeaBWR* r)
{
    return ParseWaypointBearing(cRules[eRuleBWR], sentence, length, r);
}

// All three depths are checked as the same quantity. Metres go in without a factor, while feet and
// fathoms bring their length in metres, so the limits apply to the same scale.
bool NmeaParse::ParseDBT(const char* sentence, int length, NmeaDBT* r)
{
    if (!ParseFields(cRules[eRuleDBT], sentence, length, r, NmeaSentence::ZeroDBT, &r->depthFeet, &r->feetUnit,
                     &r->depthMetres, &r->metresUnit, &r->depthFathoms, &r->fathomsUnit))
        return false;
    NmeaRange::Take(r->depthFeet, Q::eDepth, NmeaRange::cMetresPerFoot);
    NmeaRange::Take(r->depthMetres, Q::eDepth);
    NmeaRange::Take(r->depthFathoms, Q::eDepth, NmeaRange::cMetresPerFathom);
    return true;
}

// Written out instead of using ParseFields because a refusal must also clear valid after the
// reset.
bool NmeaParse::ParseDPT(const char* sentence, int length, NmeaDPT* r)
{
    NmeaSentence::ZeroDPT(r);
    if (!ScanChecked(cRules[eRuleDPT], sentence, length, &r->depth, &r->offset))
    {
        NmeaSentence::ZeroDPT(r);
        // Must follow ZeroDPT, which would otherwise overwrite it.
        r->valid = 0;
        return false;
    }
    NmeaRange::Take(r->depth, Q::eDepth);
    // A depth whose offset is given but unreadable cannot be referred to a datum: unknown too.
    if (!NmeaRange::Take(r->offset, Q::eDepthOffset) && !FieldEmpty(sentence, length, 2))
        r->depth = std::numeric_limits<double>::quiet_NaN();
    return true;
}

// The ten numbers go into one array in line order. Entries 3 to 8 are range-checked; 0 to 2 and 9
// stay as scanned.
bool NmeaParse::ParseDYN(const char* sentence, int length, NmeaDYN* r)
{
    NmeaSentence::ZeroDYN(r);
    double* v = r->values;
    if (!ScanChecked(cRules[eRuleDYN], sentence, length, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                     &v[9]))
        return Refuse(r, NmeaSentence::ZeroDYN);
    // The fields the receiver stores: heading, heel, trim and three turn rates.
    NmeaRange::Take(v[3], Q::eDirection);
    NmeaRange::Take(v[4], Q::eHeel);
    NmeaRange::Take(v[5], Q::eTrim);
    for (int rate = 6; rate <= 8; ++rate)
        NmeaRange::Take(v[rate], Q::eGyroRate);
    return true;
}

// This row accepts any count, so only a refused scan fails, and it does so without a log line.
// Missing values keep what ZeroFEC set.
bool NmeaParse::ParseFEC(const char* sentence, int length, NmeaFEC* r)
{
    if (!ParseFields(cRules[eRuleFEC], sentence, length, r, NmeaSentence::ZeroFEC, r->name, &r->value1, &r->value2,
                     &r->value3))
        return false;
    // What the three values mean depends on the name field. Only names that begin with "GPatt"
    // have them checked as heading, trim and heel; for other names they stay as scanned.
    if (std::strncmp(r->name, "GPatt", 5) == 0)
    {
        NmeaRange::Take(r->value1, Q::eDirection);
        NmeaRange::Take(r->value2, Q::eTrim);
        NmeaRange::Take(r->value3, Q::eHeel);
    }
    return true;
}

// The count is checked first and the time is read only if it passes. The time is optional, so a
// malformed one does not cost the position.
bool NmeaParse::ParseGGA(const char* sentence, int length, NmeaGGA* r)
{
    NmeaSentence::ZeroGGA(r);
    TimeToken time = "";
    if (!ScanChecked(cRules[eRuleGGA], sentence, length, time, &r->latitude, &r->ns, &r->longitude, &r->ew,
                     &r->fixQuality, &r->satellites, &r->hdop, &r->altitude, &r->altitudeUnit, &r->geoidSeparation,
                     &r->separationUnit, &r->differentialAge, &r->differentialStation) ||
        !ReadTime(time, &r->time))
        return Refuse(r, NmeaSentence::ZeroGGA);
    NmeaRange::TakePosition(r->latitude, r->ns, r->longitude, r->ew);
    return true;
}

// Accepts 4, 6 or 7 fields: position alone, position with time and status, or these with a mode.
// The count is needed after the check to tell the short form apart, so ScanRule is called
// directly.
bool NmeaParse::ParseGLL(const char* sentence, int length, NmeaGLL* r)
{
    NmeaSentence::ZeroGLL(r);
    const ParseRule& rule = cRules[eRuleGLL];
    TimeToken time = "";
    const NmeaScanResult result =
        ScanRule(rule, sentence, length, &r->latitude, &r->ns, &r->longitude, &r->ew, time, &r->status, &r->mode);
    if (result.refused)
        return Refuse(r, NmeaSentence::ZeroGLL);
    if (!CountAccepted(rule, result.count))
    {
        LogRefusal(rule, result.count);
        return Refuse(r, NmeaSentence::ZeroGLL);
    }
    // Comes before the early return below, so the short form has its position checked as well.
    NmeaRange::TakePosition(r->latitude, r->ns, r->longitude, r->ew);
    // There is no time field to read here, so the time stays as ZeroGLL set it.
    if (result.count == 4)
    {
        // An old GLL without time and status.
        r->status = 'A';
        r->mode = 'A';
        return true;
    }
    if (!ReadTime(time, &r->time, 7, "NMEA: GLL time parse error!"))
        return Refuse(r, NmeaSentence::ZeroGLL);
    return true;
}

// The twelve satellite numbers fill the array by position, and the 17 fields must all be counted.
// The dilution values are stored as scanned.
bool NmeaParse::ParseGSA(const char* sentence, int length, NmeaGSA* r)
{
    NmeaSentence::ZeroGSA(r);
    int* s = r->satellites;
    if (!ScanChecked(cRules[eRuleGSA], sentence, length, &r->fixMode, &r->fixType, &s[0], &s[1], &s[2], &s[3], &s[4],
                     &s[5], &s[6], &s[7], &s[8], &s[9], &s[10], &s[11], &r->pdop, &r->hdop, &r->vdop))
        return Refuse(r, NmeaSentence::ZeroGSA);
    return true;
}

// Scans the line twice, because the number of fields to expect depends on values within it. The
// first pass reads only the three leading numbers; the second uses a format cut to the expected
// length and fills the satellites.
bool NmeaParse::ParseGSV(const char* sentence, int length, NmeaGSV* r)
{
    NmeaSentence::ZeroGSV(r);
    const ParseRule& rule = cRules[eRuleGSV];
    NmeaGSVSatellite* s = r->satellites;
    // The satellites a sentence lists follow from its first three fields: the fields after
    // them (a later edition's signal id) are passed over unread.
    char format[sizeof("$??GSV") + 3 * cGsvMostFields + 2];
    // The rule passed to ScanRule is a temporary whose format points at this local buffer, so it
    // must not outlive the call. The buffer is rewritten for the second pass.
    CutFormat(rule.format, 3, format);
    const NmeaScanResult header =
        ScanRule(ParseRule{format, {}, rule.errorId, rule.message, rule.withCount}, sentence, length, &r->sentences,
                 &r->sentence, &r->inView);
    if (header.refused)
        return Refuse(r, NmeaSentence::ZeroGSV);
    // The last sentence of a set lists the satellites left over.
    const int64_t n = r->sentence;
    // Widened to 64 bits before the arithmetic, so that a very large sentence number or satellite
    // count does not overflow an int in 4 * n.
    const int64_t inView = r->inView;
    // With 11 satellites in view, sentence 1 has 3 < 11 and expects 19 fields, while sentence 3
    // has 11 < 11 false and expects (11 - 8) * 4 + 3 = 15. With none in view, sentence 1 expects
    // only its 3 leading fields.
    const int64_t expected = (4 * n - 1 < inView) ? 19 : (inView - 4 * (n - 1)) * 4 + 3;
    // A sentence number beyond the satellites in view makes expected fall below 3; sentence 3 with
    // 4 in view gives -13. The clamp then still reads the three leading fields and keeps the
    // format within its buffer.
    CutFormat(rule.format, static_cast<int>(std::clamp<int64_t>(expected, 3, cGsvMostFields)), format);
    const NmeaScanResult result =
        ScanRule(ParseRule{format, {}, rule.errorId, rule.message, rule.withCount}, sentence, length, &r->sentences,
                 &r->sentence, &r->inView, &s[0].number, &s[0].elevation, &s[0].azimuth, &s[0].snr, &s[1].number,
                 &s[1].elevation, &s[1].azimuth, &s[1].snr, &s[2].number, &s[2].elevation, &s[2].azimuth, &s[2].snr,
                 &s[3].number, &s[3].elevation, &s[3].azimuth, &s[3].snr);
    if (result.refused)
        return Refuse(r, NmeaSentence::ZeroGSV);
    // The row has no fixed counts, so the comparison is made here. If 15 fields are expected and
    // 14 are found, the line is refused, as its last satellite would be incomplete.
    if (result.count < expected || result.count >= 20)
    {
        LogRefusal(rule, result.count);
        return Refuse(r, NmeaSentence::ZeroGSV);
    }
    return true;
}

// An empty deviation leaves the heading as read, but one that is filled in and not accepted makes
// it NaN. The variation does not affect the heading, so a bad one costs only itself.
bool NmeaParse::ParseHDG(const char* sentence, int length, NmeaHDG* r)
{
    if (!ParseFields(cRules[eRuleHDG], sentence, length, r, NmeaSentence::ZeroHDG, &r->heading, &r->deviation,
                     &r->deviationEW, &r->variation, &r->variationEW))
        return false;
    NmeaRange::Take(r->heading, Q::eDirection);
    // The magnetic heading is the sensor's plus its deviation: a deviation given but unreadable
    // leaves it unknown.
    if (!NmeaRange::Take(r->deviation, Q::eVariation) && !FieldEmpty(sentence, length, 2))
        r->heading = std::numeric_limits<double>::quiet_NaN();
    NmeaRange::Take(r->variation, Q::eVariation);
    return true;
}

bool NmeaParse::ParseHDM(const char* sentence, int length, NmeaHDM* r)
{
    return ParseHeading(cRules[eRuleHDM], sentence, length, r);
}

bool NmeaParse::ParseHDT(const char* sentence, int length, NmeaHDT* r)
{
    return ParseHeading(cRules[eRuleHDT], sentence, length, r);
}

// Carries two times, which are read separately once the count has passed. Either can be unknown
// without costing the other or the rest of the record.
bool NmeaParse::ParseMOB(const char* sentence, int length, NmeaMOB* r)
{
    NmeaSentence::ZeroMOB(r);
    // The emitter is scanned only to keep the later fields in step and is not stored.
    char emitter[cNmeaTextSize] = "";
    TimeToken date = ""; // not read: of any form, it costs nothing else
    TimeToken activation = "";
    TimeToken position = "";
    if (!ScanChecked(cRules[eRuleMOB], sentence, length, emitter, &r->status, activation, &r->positionSource, date,
                     position, &r->latitude, &r->ns, &r->longitude, &r->ew, &r->cog, &r->sog, &r->mmsi, &r->battery) ||
        !ReadTime(position, &r->positionTime, 42, "NMEA: MOB time parse error!") ||
        !ReadTime(activation, &r->activationTime, 43, "NMEA: MOB time parse error!"))
        return Refuse(r, NmeaSentence::ZeroMOB);
    return true;
}

bool NmeaParse::ParseMTA(const char* sentence, int length, NmeaMTA* r)
{
    return ParseTemperature(cRules[eRuleMTA], sentence, length, r, Q::eAirTemperature);
}

bool NmeaParse::ParseMTW(const char* sentence, int length, NmeaMTA* r)
{
    return ParseTemperature(cRules[eRuleMTW], sentence, length, r, Q::eWaterTemperature);
}

// Each speed is checked by the unit letter next to it, so the two speeds do not depend on their
// order in the line.
bool NmeaParse::ParseMWD(const char* sentence, int length, NmeaMWD* r)
{
    if (!ParseFields(cRules[eRuleMWD], sentence, length, r, NmeaSentence::ZeroMWD, &r->directionTrue, &r->trueUnit,
                     &r->directionMagnetic, &r->magneticUnit, &r->speedKnots, &r->knotsUnit, &r->speedMs, &r->msUnit))
        return false;
    NmeaRange::Take(r->directionTrue, Q::eDirection);
    NmeaRange::Take(r->directionMagnetic, Q::eDirection);
    TakeSpeed(r->speedKnots, r->knotsUnit, Q::eWindSpeed);
    TakeSpeed(r->speedMs, r->msUnit, Q::eWindSpeed);
    return true;
}

// One angle and one speed. The reference and status letters are stored for the caller to judge,
// and neither refuses the line here.
bool NmeaParse::ParseMWV(const char* sentence, int length, NmeaMWV* r)
{
    if (!ParseFields(cRules[eRuleMWV], sentence, length, r, NmeaSentence::ZeroMWV, &r->angle, &r->reference,
                     &r->speed, &r->speedUnit, &r->status))
        return false;
    NmeaRange::Take(r->angle, Q::eDirection);
    TakeSpeed(r->speed, r->speedUnit, Q::eWindSpeed);
    return true;
}

// Accepts 13 fields, or 14 with a mode; without one the record keeps the mode from ZeroRMB.
bool NmeaParse::ParseRMB(const char* sentence, int length, NmeaRMB* r)
{
    NmeaSentence::ZeroRMB(r);
    // The sentence names the origin waypoint before the destination.
    if (!ScanChecked(cRules[eRuleRMB], sentence, length, &r->status, &r->crossTrackError, &r->steer, r->origin,
                     r->destination, &r->latitude, &r->ns, &r->longitude, &r->ew, &r->range, &r->bearingTrue,
                     &r->closingVelocity, &r->arrival, &r->mode))
        return Refuse(r, NmeaSentence::ZeroRMB);
    // The steer letter is applied to the cross-track error first, and the distance check runs only
    // if that succeeds. ParseXTE follows the same order.
    if (NmeaRange::TakeSide(r->crossTrackError, r->steer))
        NmeaRange::Take(r->crossTrackError, Q::eDistance);
    NmeaRange::TakePosition(r->latitude, r->ns, r->longitude, r->ew);
    NmeaRange::Take(r->range, Q::eDistance);
    NmeaRange::Take(r->bearingTrue, Q::eDirection);
    // Checked against signed limits, because closing velocity is negative when moving away from
    // the waypoint.
    NmeaRange::Take(r->closingVelocity, Q::eGroundSpeedSigned);
    return true;
}

// Date and time are scanned as text and read afterwards in the order they need, which is the
// reverse of their order in the line.
bool NmeaParse::ParseRMC(const char* sentence, int length, NmeaRMC* r)
{
    NmeaSentence::ZeroRMC(r);
    TimeToken time = "";
    TimeToken date = "";
    if (!ScanChecked(cRules[eRuleRMC], sentence, length, time, &r->status, &r->latitude, &r->ns, &r->longitude, &r->ew,
                     &r->sog, &r->courseTrue, date, &r->variation, &r->variationEW, &r->mode))
        return Refuse(r, NmeaSentence::ZeroRMC);
    // An empty date, or one that is no calendar date (its line), is unknown: the record keeps
    // today's, and the position, speed and course stand. The date is read first: it decides
    // whether a second 60 is a leap second.
    const int dateLength = static_cast<int>(strnlen(date, cTimeTokenSize));
    // The result is ignored on purpose: ParseDate changes the record only on success. With date
    // "311216" the time "235960" can be a leap second; with "301216" it cannot, as that day does
    // not end a month.
    if (dateLength > 0)
        ParseDate(date, dateLength, &r->time);
    if (!ReadTime(time, &r->time, 12, "NMEA: RMC time parse error!"))
        return Refuse(r, NmeaSentence::ZeroRMC);
    NmeaRange::TakePosition(r->latitude, r->ns, r->longitude, r->ew);
    NmeaRange::Take(r->sog, Q::eGroundSpeed);
    NmeaRange::Take(r->courseTrue, Q::eDirection);
    NmeaRange::Take(r->variation, Q::eVariation);
    return true;
}

bool NmeaParse::ParseROT(const char* sentence, int length, NmeaROT* r)
{
    if (!ParseFields(cRules[eRuleROT], sentence, length, r, NmeaSentence::ZeroROT, &r->rate, &r->status))
        return false;
    NmeaRange::Take(r->rate, Q::eRateOfTurn);
    return true;
}

bool NmeaParse::ParseRSA(const char* sentence, int length, NmeaRSA* r)
{
    if (!ParseFields(cRules[eRuleRSA], sentence, length, r, NmeaSentence::ZeroRSA, &r->starboard,
                     &r->starboardStatus, &r->port, &r->portStatus))
        return false;
    NmeaRange::Take(r->starboard, Q::eRudder);
    NmeaRange::Take(r->port, Q::eRudder);
    return true;
}

// The waypoint list has no fixed length, so the format reads only its first entry and the rest is
// copied by hand. Any checksum after the '*' is left out.
bool NmeaParse::ParseRTE(const char* sentence, int length, NmeaRTE* r)
{
    if (!ParseFields(cRules[eRuleRTE], sentence, length, r, NmeaSentence::ZeroRTE, &r->sentences, &r->sentence,
                     &r->mode, r->name, r->waypoints))
        return false;
    // The scan gave the first waypoint; the list is the rest of the line up to its '*'.
    const int first = FieldStart(sentence, length, 5);
    // A negative start would make the copy below read before the line.
    if (first < 0)
        return Refuse(r, NmeaSentence::ZeroRTE);
    // In "$GPRTE,1,1,c,R1,A,B*" the fifth field starts at 16 and the '*' is at 19, so three
    // characters, "A,B", are copied over the single "A" from the scan.
    const void* star = std::memchr(sentence + first, '*', static_cast<size_t>(length - first));
    const int end = star != nullptr ? static_cast<int>(static_cast<const char*>(star) - sentence) : length;
    // A longer list is cut to fit, with one byte kept for the terminator, so its last name may be
    // incomplete.
    const size_t listLength = std::min(static_cast<size_t>(end - first), sizeof(r->waypoints) - 1);
    std::memcpy(r->waypoints, sentence + first, listLength);
    r->waypoints[listLength] = '\0';
    return true;
}

// The first value and the character are stored as scanned; the other four numbers are checked as
// heel, trim and two turn rates.
bool NmeaParse::ParseTCF(const char* sentence, int length, NmeaTCF* r)
{
    if (!ParseFields(cRules[eRuleTCF], sentence, length, r, NmeaSentence::ZeroTCF, &r->value1, &r->character,
                     &r->value2, &r->value3, &r->value4, &r->value5))
        return false;
    NmeaRange::Take(r->value2, Q::eHeel);
    NmeaRange::Take(r->value3, Q::eTrim);
    NmeaRange::Take(r->value4, Q::eGyroRate);
    NmeaRange::Take(r->value5, Q::eGyroRate);
    return true;
}

// Uses a value-initialised record where the other kinds call an initialiser, both at the start and
// after a refusal.
bool NmeaParse::ParseTSN(const char* sentence, int length, NmeaTSN* r)
{
    *r = NmeaTSN{};
    if (!ScanChecked(cRules[eRuleTSN], sentence, length, &r->signal, &r->noise, &r->reliability))
    {
        *r = NmeaTSN{};
        return false;
    }
    return true;
}

// Both speeds use signed limits, since motion astern or to the other side is negative.
bool NmeaParse::ParseVBW(const char* sentence, int length, NmeaVBW* r)
{
    if (!ParseFields(cRules[eRuleVBW], sentence, length, r, NmeaSentence::ZeroVBW, &r->longitudinal,
                     &r->transverse, &r->status))
        return false;
    NmeaRange::Take(r->longitudinal, Q::eWaterSpeedSigned);
    NmeaRange::Take(r->transverse, Q::eWaterSpeedSigned);
    return true;
}

bool NmeaParse::ParseVDR(const char* sentence, int length, NmeaVDR* r)
{
    if (!ParseFields(cRules[eRuleVDR], sentence, length, r, NmeaSentence::ZeroVDR, &r->directionTrue, &r->trueUnit,
                     &r->directionMagnetic, &r->magneticUnit, &r->speed, &r->speedUnit))
        return false;
    NmeaRange::Take(r->directionTrue, Q::eDirection);
    NmeaRange::Take(r->directionMagnetic, Q::eDirection);
    TakeSpeed(r->speed, r->speedUnit, Q::eCurrentSpeed);
    return true;
}

// Two headings and two speeds. Each speed is checked by its own unit letter, so one bad speed does
// not affect the other.
bool NmeaParse::ParseVHW(const char* sentence, int length, NmeaVHW* r)
{
    if (!ParseFields(cRules[eRuleVHW], sentence, length, r, NmeaSentence::ZeroVHW, &r->headingTrue, &r->trueUnit,
                     &r->headingMagnetic, &r->magneticUnit, &r->speedKnots, &r->knotsUnit, &r->speedKmh,
                     &r->kmhUnit))
        return false;
    NmeaRange::Take(r->headingTrue, Q::eDirection);
    NmeaRange::Take(r->headingMagnetic, Q::eDirection);
    TakeSpeed(r->speedKnots, r->knotsUnit, Q::eWaterSpeed);
    TakeSpeed(r->speedKmh, r->kmhUnit, Q::eWaterSpeed);
    return true;
}

bool NmeaParse::ParseVLW(const char* sentence, int length, NmeaVLW* r)
{
    if (!ParseFields(cRules[eRuleVLW], sentence, length, r, NmeaSentence::ZeroVLW, &r->total, &r->totalUnit,
                     &r->trip, &r->tripUnit))
        return false;
    NmeaRange::Take(r->total, Q::eLogDistance);
    NmeaRange::Take(r->trip, Q::eLogDistance);
    return true;
}

// Shares the signed water-speed limits with VBW, as speed parallel to the wind is negative when
// moving downwind.
bool NmeaParse::ParseVPW(const char* sentence, int length, NmeaVPW* r)
{
    if (!ParseFields(cRules[eRuleVPW], sentence, length, r, NmeaSentence::ZeroVPW, &r->speedKnots, &r->knotsUnit,
                     &r->speedMs, &r->msUnit))
        return false;
    TakeSpeed(r->speedKnots, r->knotsUnit, Q::eWaterSpeedSigned);
    TakeSpeed(r->speedMs, r->msUnit, Q::eWaterSpeedSigned);
    return true;
}

// Has a fixed set of unit letters, and these are compared as well as scanned.
bool NmeaParse::ParseVTG(const char* sentence, int length, NmeaVTG* r)
{
    NmeaSentence::ZeroVTG(r);
    if (!ScanChecked(cRules[eRuleVTG], sentence, length, &r->courseTrue, &r->trueUnit, &r->courseMagnetic,
                     &r->magneticUnit, &r->speedKnots, &r->knotsUnit, &r->speedKmh, &r->kmhUnit))
        return Refuse(r, NmeaSentence::ZeroVTG);
    // A line with another letter in one of these places is refused without a log line. The speed
    // checks below depend on this: they take the units as knots and km/h and do not look at the
    // letters again.
    if (r->trueUnit != 'T' || r->magneticUnit != 'M' || r->knotsUnit != 'N' || r->kmhUnit != 'K')
        return Refuse(r, NmeaSentence::ZeroVTG);
    NmeaRange::Take(r->courseTrue, Q::eDirection);
    NmeaRange::Take(r->courseMagnetic, Q::eDirection);
    NmeaRange::Take(r->speedKnots, Q::eGroundSpeed);
    NmeaRange::Take(r->speedKmh, Q::eGroundSpeed, NmeaRange::cKnotsPerKmh);
    return true;
}

// Handles both VWR and VWT, as the last letter of the format's address is a wildcard.
bool NmeaParse::ParseVWR(const char* sentence, int length, NmeaVWR* r)
{
    if (!ParseFields(cRules[eRuleVWR], sentence, length, r, NmeaSentence::ZeroVWR, &r->angle, &r->side,
                     &r->speedKnots, &r->knotsUnit, &r->speedMs, &r->msUnit, &r->speedKmh, &r->kmhUnit))
        return false;
    // The side letter has to be applied before the angle is checked against the side-angle limits;
    // if it is not accepted, that check is skipped.
    if (NmeaRange::TakeSide(r->angle, r->side))
        NmeaRange::Take(r->angle, Q::eSideAngle);
    TakeSpeed(r->speedKnots, r->knotsUnit, Q::eWindSpeed);
    TakeSpeed(r->speedMs, r->msUnit, Q::eWindSpeed);
    TakeSpeed(r->speedKmh, r->kmhUnit, Q::eWindSpeed);
    return true;
}

bool NmeaParse::ParseWPL(const char* sentence, int length, NmeaWPL* r)
{
    if (!ParseFields(cRules[eRuleWPL], sentence, length, r, NmeaSentence::ZeroWPL, &r->latitude, &r->ns,
                     &r->longitude, &r->ew, r->name))
        return false;
    NmeaRange::TakePosition(r->latitude, r->ns, r->longitude, r->ew);
    return true;
}

// Accepts 5 fields, or 6 with a mode. The two status letters and the unit are stored as read.
bool NmeaParse::ParseXTE(const char* sentence, int length, NmeaXTE* r)
{
    if (!ParseFields(cRules[eRuleXTE], sentence, length, r, NmeaSentence::ZeroXTE, &r->status1, &r->status2,
                     &r->crossTrackError, &r->steer, &r->unit, &r->mode))
        return false;
    if (NmeaRange::TakeSide(r->crossTrackError, r->steer))
        NmeaRange::Take(r->crossTrackError, Q::eDistance);
    return true;
}

// The date is used twice in two forms. It is first stored with the year from 1900 and the month
// from 0, as ParseTime expects, and at the end as plain calendar numbers. For 4 July 2023 that is
// 123 and 6 while the time is read, then 2023 and 7 in the result.
bool NmeaParse::ParseZDA(const char* sentence, int length, NmeaZDA* r)
{
    NmeaSentence::ZeroZDA(r);
    TimeToken time = "";
    int day = 0;
    int month = 0;
    int year = 0;
    if (!ScanChecked(cRules[eRuleZDA], sentence, length, time, &day, &month, &year, &r->zoneHours, &r->zoneMinutes))
        return Refuse(r, NmeaSentence::ZeroZDA);
    // The sentence's date decides whether a second 60 is a leap second.
    if (TimeUtility::IsCalendarDate(year, month, day))
    {
        r->time.year = year - 1900;
        r->time.month = month - 1;
        r->time.day = day;
    }
    // The time is required here, so an empty or malformed one refuses the sentence.
    if (!ReadTime(time, &r->time, 37, "NMEA: ZDA time parse error!", true))
        return Refuse(r, NmeaSentence::ZeroZDA);
    // A date of 0, 0, 0 is dropped quietly, before the check that logs. The sum is taken in 64
    // bits so that large fields cannot overflow an int.
    if (static_cast<int64_t>(day) + month + year < 1)
        return Refuse(r, NmeaSentence::ZeroZDA);
    // The sentence is only a time: without a calendar date it is nothing.
    if (!TimeUtility::IsCalendarDate(year, month, day))
    {
        EventLogger::ErrorRateLimit(cZdaDateErrorId,
                                    "NMEA: ZDA date not a calendar date (day %d, month %d, year %d), sentence dropped",
                                    day, month, year);
        return Refuse(r, NmeaSentence::ZeroZDA);
    }
    // Replaces the form ParseTime needed, so a reader of this record must not add 1900 or 1 again.
    // It has to stay after ReadTime.
    r->time.day = day;
    r->time.month = month;
    r->time.year = year;
    return true;
}

// Reads two tokens of the same shape by different rules: the first is a time of day, the second a
// length of time.
bool NmeaParse::ParseZTG(const char* sentence, int length, NmeaZTG* r)
{
    NmeaSentence::ZeroZTG(r);
    TimeToken time = "";
    TimeToken toGo = "";
    if (!ScanChecked(cRules[eRuleZTG], sentence, length, time, toGo, &r->destination) ||
        !ReadTime(time, &r->time, 39, "NMEA: ZTG time parse error!"))
        return Refuse(r, NmeaSentence::ZeroZTG);
    // The time to go is a duration, whose hours may pass a day; one of another form is unknown.
    const int toGoLength = static_cast<int>(strnlen(toGo, cTimeTokenSize));
    // A copy, since ScanClock writes its result before minutes and seconds are tested; the record
    // changes only if both are below 60. "364500" is accepted as 36 hours 45 minutes, which
    // ParseTime would refuse.
    _nmeaTIME duration = r->timeToGo;
    if (ScanClock(toGo, toGoLength, duration) && duration.minute < 60 && duration.second < 60)
        r->timeToGo = duration;
    else if (toGoLength > 0)
        EventLogger::ErrorRateLimit(40, "NMEA: ZTG time to go not a duration (hhmmss), unknown: %s",
                                    EscapeForLog(std::string(toGo, static_cast<size_t>(toGoLength))).c_str());
    return true;
}

// Appends one entry for each group of type, measurement, unit and name. The result tells whether
// out holds anything, entries from earlier calls included, so true does not prove that this line
// added one. The caller clears the list when it wants a fresh start.
bool NmeaParse::ParseXDR(const char* sentence, int length, std::list<NmeaXDR>& out)
{
    // The length test must come before the comparison, which reads characters 3 to 5.
    if (sentence == nullptr || length < 6 || std::strncmp(sentence + 3, "XDR", 3) != 0)
        return !out.empty();

    // The end of a field: the next ',' or '*' or the end of the line.
    auto fieldEnd = [sentence, length](int index) {
        while (index < length && sentence[index] != ',' && sentence[index] != '*')
            ++index;
        return index;
    };
    // Whether a field ending at end is followed by another.
    auto more = [sentence, length](int end) { return end < length && sentence[end] == ','; };
    // Each quadruple's fields are read whole: a type or unit of more than one character
    // refuses the sentence and none of its transducers is kept.
    const size_t before = out.size();
    auto refuse = [&out, before]() {
        // Removes only what this line added; entries that were in the list before stay.
        out.resize(before);
        return !out.empty();
    };
    // Field 1 starts after "$", a five-letter address and a comma.
    int index = 7;
    // The character before index is the separator that ended the last name. In
    // "$WIXDR,C,19.5,C,AIR*" the name ends at 19 and index becomes 20; the '*' at 19 ends the
    // loop, where a comma would start another group.
    while (index < length && sentence[index - 1] == ',')
    {
        NmeaXDR transducer{};
        const int typeEnd = fieldEnd(index);
        // A quadruple cut before its unit ends the list.
        if (!more(typeEnd))
            break;
        const int measurement = typeEnd + 1;
        const int measurementEnd = fieldEnd(measurement);
        if (!more(measurementEnd))
            break;
        const int unit = measurementEnd + 1;
        const int unitEnd = fieldEnd(unit);
        if (!NmeaUtility::ReadCharacter(sentence + index, typeEnd - index, &transducer.type) ||
            !NmeaUtility::ReadCharacter(sentence + unit, unitEnd - unit, &transducer.unit))
            return refuse();
        // The result is not checked: an unreadable measurement does not drop the transducer, while
        // a bad type or unit refuses the line.
        NmeaUtility::ReadNumber(sentence + measurement, measurementEnd - measurement, &transducer.measurement);
        // When the line ends at the unit, the name starts and ends at the same place, so the
        // transducer is kept with an empty name.
        const int name = more(unitEnd) ? unitEnd + 1 : unitEnd;
        const int nameEnd = fieldEnd(name);
        const size_t nameLength = std::min(static_cast<size_t>(nameEnd - name), sizeof(transducer.name) - 1);
        std::memcpy(transducer.name, sentence + name, nameLength);
        transducer.name[nameLength] = '\0';
        // Records that the name was longer than its buffer, so a shortened name can be told from a
        // complete one.
        transducer.nameCut = static_cast<size_t>(nameEnd - name) > nameLength;
        out.push_back(transducer);
        // Steps over the separator without looking at it; the loop condition does that.
        index = nameEnd + 1;
    }
    return !out.empty();
}
