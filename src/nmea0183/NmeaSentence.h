#pragma once

#include "nmea0183/NmeaTime.h"

#include <cstdint>

// The records the parsers fill, one per sentence kind, and their initialisers. The value an
// initialiser gives a field is what it keeps when the sentence leaves that field empty: a number
// the receiver stores starts as NaN (unknown), a hemisphere letter as ' '. After a parse, a number
// field that was not a number or out of its range (NmeaRange) is NaN too.
// Positions stay in ddmm.mmmm as sent, with their hemisphere letter.

// Longest line the receiver hands on (characters, terminator not counted).
constexpr int cNmeaMaxLineLength = 92;
// Size of a text field of a record.
constexpr int cNmeaTextSize = 32;

struct NmeaASHR
{
    _nmeaTIME time;
    double heading;
    char headingReference;
    double roll;
    double pitch;
    double heave;
    double rollAccuracy;
    double pitchAccuracy;
    double headingAccuracy;
    char gnssQuality;
    char imuStatus;
};

// BWC and BWR.
struct NmeaBWC
{
    _nmeaTIME time;
    double latitude;
    char ns;
    double longitude;
    char ew;
    double bearingTrue;
    double bearingMagnetic;
    double distance; // nautical miles
    char waypointName[cNmeaTextSize];
    char mode;
};
using NmeaBWR = NmeaBWC;

struct NmeaDBT
{
    double depthFeet;
    char feetUnit;
    double depthMetres;
    char metresUnit;
    double depthFathoms;
    char fathomsUnit;
};

struct NmeaDPT
{
    double depth; // metres
    double offset; // metres
    uint8_t valid;
};

struct NmeaDYN
{
    double values[10];
};

struct NmeaFEC
{
    char name[cNmeaTextSize];
    double value1;
    double value2;
    double value3;
};

struct NmeaGGA
{
    _nmeaTIME time;
    double latitude;
    char ns;
    double longitude;
    char ew;
    int fixQuality;
    int satellites;
    double hdop;
    double altitude;
    char altitudeUnit;
    double geoidSeparation;
    char separationUnit;
    double differentialAge;
    int differentialStation;
};

struct NmeaGLL
{
    _nmeaTIME time;
    double latitude;
    char ns;
    double longitude;
    char ew;
    int status; // a character
    int mode; // a character
};

struct NmeaGSA
{
    char fixMode;
    int fixType;
    int satellites[12];
    double pdop;
    double hdop;
    double vdop;
};

struct NmeaGSVSatellite
{
    int number;
    int elevation;
    int azimuth;
    int snr;
};

struct NmeaGSV
{
    int sentences;
    int sentence;
    int inView;
    NmeaGSVSatellite satellites[4];
};

struct NmeaHDG
{
    double heading;
    double deviation;
    char deviationEW;
    double variation;
    char variationEW;
};

// HDM and HDT.
struct NmeaHDM
{
    double heading;
    char reference;
};
using NmeaHDT = NmeaHDM;

struct NmeaMOB
{
    int emitter; // not filled by the parser
    char status;
    _nmeaTIME activationTime;
    int positionSource;
    _nmeaTIME positionTime;
    double latitude;
    char ns;
    double longitude;
    char ew;
    double cog;
    double sog;
    unsigned mmsi;
    unsigned battery;
};

// MTA and MTW.
struct NmeaMTA
{
    double temperature;
    char unit;
};

struct NmeaMWD
{
    double directionTrue;
    char trueUnit;
    double directionMagnetic;
    char magneticUnit;
    double speedKnots;
    char knotsUnit;
    double speedMs;
    char msUnit;
};

struct NmeaMWV
{
    double angle;
    char reference;
    double speed;
    char speedUnit;
    char status;
};

struct NmeaRMB
{
    char status;
    double crossTrackError; // nautical miles
    char steer;
    char destination[cNmeaTextSize];
    char origin[cNmeaTextSize];
    double latitude;
    char ns;
    double longitude;
    char ew;
    double range; // nautical miles
    double bearingTrue;
    double closingVelocity; // knots
    char arrival;
    char mode;
};

struct NmeaRMC
{
    _nmeaTIME time;
    char status;
    double latitude;
    char ns;
    double longitude;
    char ew;
    double sog; // knots
    double courseTrue;
    double variation;
    char variationEW;
    char mode;
};

struct NmeaROT
{
    char status;
    double rate; // degrees per minute
};

struct NmeaRSA
{
    double starboard;
    char starboardStatus;
    double port;
    char portStatus;
};

struct NmeaRTE
{
    int sentences;
    int sentence;
    char mode;
    char name[cNmeaTextSize];
    // The rest of the sentence up to '*': waypoint names separated by commas. Holds a whole line.
    char waypoints[cNmeaMaxLineLength + 1];
};

struct NmeaTCF
{
    double value1;
    char character;
    double value2;
    double value3;
    double value4;
    double value5;
};

struct NmeaTSN
{
    int signal;
    int noise;
    int reliability;
};

struct NmeaVBW
{
    double longitudinal; // knots
    double transverse; // knots
    char status;
};

struct NmeaVDR
{
    double directionTrue;
    char trueUnit;
    double directionMagnetic;
    char magneticUnit;
    double speed; // knots
    char speedUnit;
};

struct NmeaVHW
{
    double headingTrue;
    char trueUnit;
    double headingMagnetic;
    char magneticUnit;
    double speedKnots;
    char knotsUnit;
    double speedKmh;
    char kmhUnit;
};

struct NmeaVLW
{
    double total;
    char totalUnit;
    double trip;
    char tripUnit;
};

struct NmeaVPW
{
    double speedKnots;
    char knotsUnit;
    double speedMs;
    char msUnit;
};

struct NmeaVTG
{
    double courseTrue;
    char trueUnit;
    double courseMagnetic;
    char magneticUnit;
    double speedKnots;
    char knotsUnit;
    double speedKmh;
    char kmhUnit;
};

// VWR and VWT.
struct NmeaVWR
{
    double angle;
    char side; // L or R
    double speedKnots;
    char knotsUnit;
    double speedMs;
    char msUnit;
    double speedKmh;
    char kmhUnit;
};

struct NmeaWPL
{
    double latitude;
    char ns;
    double longitude;
    char ew;
    char name[cNmeaTextSize];
};

struct NmeaXTE
{
    char status1;
    char status2;
    double crossTrackError;
    char steer;
    char unit;
    char mode;
};

struct NmeaZDA
{
    _nmeaTIME time; // after a parse year is the full year and month 1-12
    int zoneHours;
    int zoneMinutes;
};

struct NmeaZTG
{
    _nmeaTIME time;
    _nmeaTIME timeToGo;
    int destination;
};

// One transducer of an XDR sentence.
struct NmeaXDR
{
    char type;
    double measurement;
    char unit;
    char name[cNmeaTextSize];
    bool nameCut; // the name field was longer than the characters kept in name
};

// The initialisers of the records.
class NmeaSentence
{
public:
    static void ZeroASHR(NmeaASHR* record);
    static void ZeroBWC(NmeaBWC* record); // BWC and BWR
    static void ZeroDBT(NmeaDBT* record);
    static void ZeroDPT(NmeaDPT* record);
    static void ZeroDYN(NmeaDYN* record);
    static void ZeroFEC(NmeaFEC* record);
    // A position's time starts as now: one the sentence leaves unknown (empty, none in an old
    // GLL, or no time of day) is the time it was received, never midnight.
    static void ZeroGGA(NmeaGGA* record);
    static void ZeroGLL(NmeaGLL* record);
    static void ZeroGSA(NmeaGSA* record);
    static void ZeroGSV(NmeaGSV* record);
    static void ZeroHDG(NmeaHDG* record);
    static void ZeroHDM(NmeaHDM* record); // HDM and HDT
    static void ZeroMOB(NmeaMOB* record);
    static void ZeroMTA(NmeaMTA* record); // MTA and MTW
    static void ZeroMWD(NmeaMWD* record);
    static void ZeroMWV(NmeaMWV* record);
    static void ZeroRMB(NmeaRMB* record); // the status is not reset
    static void ZeroRMC(NmeaRMC* record); // the mode is not reset
    static void ZeroROT(NmeaROT* record);
    static void ZeroRSA(NmeaRSA* record);
    static void ZeroRTE(NmeaRTE* record);
    static void ZeroTCF(NmeaTCF* record); // the character is not reset
    static void ZeroVBW(NmeaVBW* record);
    static void ZeroVDR(NmeaVDR* record);
    static void ZeroVHW(NmeaVHW* record);
    static void ZeroVLW(NmeaVLW* record);
    static void ZeroVPW(NmeaVPW* record);
    static void ZeroVTG(NmeaVTG* record);
    static void ZeroVWR(NmeaVWR* record); // VWR and VWT
    static void ZeroWPL(NmeaWPL* record);
    static void ZeroXTE(NmeaXTE* record);
    static void ZeroZDA(NmeaZDA* record);
    static void ZeroZTG(NmeaZTG* record);
};
