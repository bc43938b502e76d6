#pragma once

#include "nmea0183/NmeaSentence.h"
#include "nmea0183/NmeaTime.h"
#include "nmea0183/SentenceHeader.h"

#include <list>
#include <string>

// Sentence-table lookups and the parsers of the NMEA 0183 codec. A parser takes a line that
// passed the checksum test (length characters, its '*' and checksum digits included),
// initialises the record and fills it. False when the line is refused: the kind's
// rate-limited error line is written (except where noted) and the record holds its initial
// values again, so no value of a refused line is left behind. In a line taken, each number
// field the receiver stores is checked against the range of its quantity (NmeaRange) and a
// position against its hemisphere letters: a field outside is NaN (unknown), its line logged,
// and the other fields stand. Every field is read whole (NmeaUtility::Scan): a letter field of
// more than one character or an integer field with anything but its digits refuses the line.
// A time or date is read whole and must lie in the calendar (ParseTime, ParseDate); an empty
// one, or one that does not (with its line), is unknown: the record keeps its initial one and
// the other fields stand (ZDA, which carries nothing else, is refused without a time of day
// and a calendar date). Fields after those a kind reads (a later edition's) are passed
// over: a line with fields appended gives the same record (RTE's last field, its waypoint
// list, is the rest of the line; GSV reads only the satellites it lists).
class NmeaParse
{
public:
    // The kind of a sentence code (its first three characters; NON when shorter or unknown).
    static eSentenceType SentenceType(const std::string& code);
    // The header text of a kind ("NON" for kinds without a row).
    static std::string GetSentenceStringFromType(eSentenceType type);
    // "header,description,header,description,..." for every known sentence kind (end marker
    // and NON excluded) that has a description and whose proprietary flag equals the argument,
    // in table order; "" when none qualifies.
    static std::string GetSentenceTypes(bool proprietary);

    // A time field of 6 digits (hhmmss) or 8 to 10 characters (hhmmss. and 1 to 3 digits) that
    // is a time of day (TimeUtility::IsTimeOfDay) into the hour, minute, second and hundredths
    // of time; the date is not touched. A leap second (23:59:60) is one only on the last day of
    // a month: the date time holds (day, month 0-11, year since 1900) decides, so a sentence's
    // own date is read into time first. 0, or -1 with a rate-limited line and time untouched.
    static int ParseTime(const char* text, int length, _nmeaTIME* time);
    // A date field of 6 digits (ddmmyy; a year below 90 is of this century) that is a calendar
    // date (TimeUtility::IsCalendarDate) into the day, month (0-11) and year (since 1900) of
    // time. 0, or -1 with a rate-limited line and time untouched.
    static int ParseDate(const char* text, int length, _nmeaTIME* time);

    static bool ParseASHR(const char* sentence, int length, NmeaASHR* record);
    static bool ParseBWC(const char* sentence, int length, NmeaBWC* record);
    static bool ParseBWR(const char* sentence, int length, NmeaBWR* record);
    static bool ParseDBT(const char* sentence, int length, NmeaDBT* record);
    static bool ParseDPT(const char* sentence, int length, NmeaDPT* record); // failure clears valid
    static bool ParseDYN(const char* sentence, int length, NmeaDYN* record);
    static bool ParseFEC(const char* sentence, int length, NmeaFEC* record); // any count
    static bool ParseGGA(const char* sentence, int length, NmeaGGA* record);
    static bool ParseGLL(const char* sentence, int length, NmeaGLL* record);
    static bool ParseGSA(const char* sentence, int length, NmeaGSA* record);
    static bool ParseGSV(const char* sentence, int length, NmeaGSV* record);
    static bool ParseHDG(const char* sentence, int length, NmeaHDG* record);
    static bool ParseHDM(const char* sentence, int length, NmeaHDM* record);
    static bool ParseHDT(const char* sentence, int length, NmeaHDT* record);
    static bool ParseMOB(const char* sentence, int length, NmeaMOB* record);
    static bool ParseMTA(const char* sentence, int length, NmeaMTA* record);
    static bool ParseMTW(const char* sentence, int length, NmeaMTA* record);
    static bool ParseMWD(const char* sentence, int length, NmeaMWD* record);
    static bool ParseMWV(const char* sentence, int length, NmeaMWV* record);
    static bool ParseRMB(const char* sentence, int length, NmeaRMB* record);
    static bool ParseRMC(const char* sentence, int length, NmeaRMC* record);
    static bool ParseROT(const char* sentence, int length, NmeaROT* record);
    static bool ParseRSA(const char* sentence, int length, NmeaRSA* record);
    static bool ParseRTE(const char* sentence, int length, NmeaRTE* record);
    static bool ParseTCF(const char* sentence, int length, NmeaTCF* record);
    static bool ParseTSN(const char* sentence, int length, NmeaTSN* record);
    static bool ParseVBW(const char* sentence, int length, NmeaVBW* record); // water part only
    static bool ParseVDR(const char* sentence, int length, NmeaVDR* record);
    static bool ParseVHW(const char* sentence, int length, NmeaVHW* record);
    static bool ParseVLW(const char* sentence, int length, NmeaVLW* record);
    static bool ParseVPW(const char* sentence, int length, NmeaVPW* record);
    static bool ParseVTG(const char* sentence, int length, NmeaVTG* record); // units T M N K
    static bool ParseVWR(const char* sentence, int length, NmeaVWR* record); // VWR and VWT
    static bool ParseWPL(const char* sentence, int length, NmeaWPL* record);
    static bool ParseXTE(const char* sentence, int length, NmeaXTE* record);
    static bool ParseZDA(const char* sentence, int length, NmeaZDA* record);
    static bool ParseZTG(const char* sentence, int length, NmeaZTG* record);
    // Appends one element per transducer (names cut to 31 characters, measurements read whole;
    // NaN when empty or not a number); true when out is not empty afterwards. A type or unit
    // field of more than one character refuses the sentence: none of its transducers is
    // appended. Logs only such a field and a measurement that is not a number
    // (NmeaUtility::ReadCharacter, NmeaUtility::ReadNumber).
    static bool ParseXDR(const char* sentence, int length, std::list<NmeaXDR>& out);

    static constexpr int cTimeFormatErrorId = 0;
    static constexpr int cDateFormatErrorId = 46;
    static constexpr int cZdaDateErrorId = 47;
    static constexpr int cLeapSecondErrorId = 48;
};
