#pragma once

#include <cstddef>

// The NMEA 0183 sentence kinds the system knows. Enumerators: "eNmea" and the sentence code.
enum eSentenceType : int
{
    eNmeaNON = 0, // no sentence
    eNmeaASHR = 1,
    eNmeaBWC = 2,
    eNmeaBWR = 3,
    eNmeaDPT = 4,
    eNmeaDBT = 5,
    eNmeaDYN = 6,
    eNmeaFEC = 7,
    eNmeaGGA = 8,
    eNmeaGLL = 9,
    eNmeaGSA = 10,
    eNmeaGSV = 11,
    eNmeaHDG = 12,
    eNmeaHDM = 13,
    eNmeaHDT = 14,
    eNmeaMMB = 15,
    eNmeaMOB = 16,
    eNmeaMTA = 17,
    eNmeaMTW = 18,
    eNmeaMWD = 19,
    eNmeaMWV = 20,
    eNmeaMXS = 21,
    eNmeaRMB = 22,
    eNmeaRMC = 23,
    eNmeaROT = 24,
    eNmeaRSA = 25,
    eNmeaRTE = 26,
    eNmeaTCF = 27,
    eNmeaTSN = 28,
    eNmeaVBW = 29,
    eNmeaVDR = 30,
    eNmeaVHW = 31,
    eNmeaVLW = 32,
    eNmeaVPW = 33,
    eNmeaVTG = 34,
    eNmeaVWR = 35,
    eNmeaVWT = 36,
    eNmeaWPL = 37,
    eNmeaXDR = 38,
    eNmeaXTE = 39,
    eNmeaZDA = 40,
    eNmeaZTG = 41,
    eNmeaNumSentences = 42, // end marker: the number of kinds
};

// One row of the sentence table. The header texts also name sentence kinds in the receive and
// transmit filters and in the lists written for the web front end ("XDR-b" is the legacy B&G
// XDR style).
struct SentenceHeader
{
    const char* header;
    eSentenceType type;
    const char* description;
    bool proprietary;
};

constexpr size_t cSentenceHeaderRows = 43;

// Row 0 (NON) and the last row (ZZZ, the end marker) never match a lookup. GSA and GSV have no
// row; MOB and XDR have two each.
extern const SentenceHeader sentenceHeader[cSentenceHeaderRows];
