/*
 * Puts each sentence record into its starting state, in which nothing has been received. Most
 * functions first assign a whole fresh record, which wipes the previous contents, and then set the
 * members whose unknown state is not the default. Numbers set here as unknown are NaN, and letters
 * are either blank or a default unit, reference or status. The parsers rely on this state twice:
 * before filling a record and again when they refuse a line.
 */
#include "nmea0183/NmeaSentence.h"

#include <limits>

namespace
{
// Zero is a real reading for a depth or a speed, so it cannot mean unknown. NaN is not equal even
// to itself, so test it with std::isnan; NmeaRange::Take passes over it without a log line.
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

// Fields that the tables of earlier versions left as the previous sentence had them (the RMB
// status, the RMC mode, the TCF character) start blank here too: an empty field never
// carries a value of an earlier sentence.

void NmeaSentence::ZeroASHR(NmeaASHR* r)
{
    *r = NmeaASHR{};
    // Has to follow the assignment above, which would otherwise wipe the time. It stays in the
    // record when the sentence has no usable time field.
    NmeaTime::NmeaTimeNow(&r->time);
    r->heading = cNaN;
    r->headingReference = 'T';
    r->roll = r->pitch = r->heave = cNaN;
    r->rollAccuracy = r->pitchAccuracy = r->headingAccuracy = cNaN;
    r->gnssQuality = '0';
    r->imuStatus = '1';
}

void NmeaSentence::ZeroBWC(NmeaBWC* r)
{
    *r = NmeaBWC{};
    NmeaTime::NmeaTimeNow(&r->time);
    r->latitude = r->longitude = cNaN;
    // A blank is no hemisphere, so NmeaRange::TakePosition refuses a position whose letters were
    // not sent instead of taking it as north and east.
    r->ns = r->ew = ' ';
    r->bearingTrue = r->bearingMagnetic = r->distance = cNaN;
    r->mode = ' ';
}

// The braces fill members in declaration order. If the struct is reordered, NaN meeting a char
// member does not compile, but two numbers or two letters that changed places go unnoticed.
void NmeaSentence::ZeroDBT(NmeaDBT* r)
{
    *r = NmeaDBT{cNaN, ' ', cNaN, ' ', cNaN, ' '};
}

void NmeaSentence::ZeroDPT(NmeaDPT* r)
{
    *r = NmeaDPT{cNaN, cNaN, 1};
}

void NmeaSentence::ZeroDYN(NmeaDYN* r)
{
    // By reference, or only copies would be set. No whole record is assigned here, so a member
    // outside values would keep its old content.
    for (double& value : r->values)
        value = cNaN;
}

void NmeaSentence::ZeroFEC(NmeaFEC* r)
{
    *r = NmeaFEC{};
    r->value1 = r->value2 = r->value3 = cNaN;
}

void NmeaSentence::ZeroGGA(NmeaGGA* r)
{
    *r = NmeaGGA{};
    // Members not named in this function keep what NmeaGGA{} gives them.
    NmeaTime::NmeaTimeNow(&r->time);
    r->latitude = r->longitude = cNaN;
    r->ns = r->ew = ' ';
    r->altitudeUnit = 'M';
    r->separationUnit = 'M';
}

void NmeaSentence::ZeroGLL(NmeaGLL* r)
{
    *r = NmeaGLL{};
    NmeaTime::NmeaTimeNow(&r->time);
    r->latitude = r->longitude = cNaN;
    r->ns = r->ew = ' ';
    r->status = ' ';
    r->mode = ' ';
}

void NmeaSentence::ZeroGSA(NmeaGSA* r)
{
    *r = NmeaGSA{};
    r->fixMode = 'A';
    // GSA numbers its fix types from 1, which means no fix, so the record does not start at 0.
    r->fixType = 1;
}

void NmeaSentence::ZeroGSV(NmeaGSV* r)
{
    *r = NmeaGSV{};
}

void NmeaSentence::ZeroHDG(NmeaHDG* r)
{
    *r = NmeaHDG{cNaN, cNaN, ' ', cNaN, ' '};
}

void NmeaSentence::ZeroHDM(NmeaHDM* r)
{
    *r = NmeaHDM{cNaN, ' '};
}

void NmeaSentence::ZeroMOB(NmeaMOB* r)
{
    *r = NmeaMOB{};
    r->status = ' ';
    NmeaTime::NmeaTimeNow(&r->activationTime);
    // Copied instead of asked for again, so that both times start out identical.
    r->positionTime = r->activationTime;
    r->ns = 'N';
    r->ew = 'E';
    r->cog = cNaN;
    r->sog = cNaN;
}

void NmeaSentence::ZeroMTA(NmeaMTA* r)
{
    *r = NmeaMTA{cNaN, ' '};
}

void NmeaSentence::ZeroMWD(NmeaMWD* r)
{
    *r = NmeaMWD{cNaN, ' ', cNaN, ' ', cNaN, 'N', cNaN, 'M'};
}

void NmeaSentence::ZeroMWV(NmeaMWV* r)
{
    *r = NmeaMWV{cNaN, ' ', cNaN, 'N', ' '};
}

void NmeaSentence::ZeroRMB(NmeaRMB* r)
{
    *r = NmeaRMB{};
    r->status = ' ';
    r->crossTrackError = cNaN;
    r->steer = ' ';
    r->latitude = r->longitude = cNaN;
    r->ns = r->ew = ' ';
    r->range = r->bearingTrue = r->closingVelocity = cNaN;
    r->arrival = ' ';
    r->mode = ' ';
}

void NmeaSentence::ZeroRMC(NmeaRMC* r)
{
    *r = NmeaRMC{};
    NmeaTime::NmeaTimeNow(&r->time);
    // V is the RMC warning status: a line with an empty status field does not pass for a valid
    // fix.
    r->status = 'V';
    r->latitude = r->longitude = cNaN;
    r->ns = r->ew = ' ';
    r->sog = r->courseTrue = r->variation = cNaN;
    r->variationEW = 'E';
    r->mode = ' ';
}

void NmeaSentence::ZeroROT(NmeaROT* r)
{
    *r = NmeaROT{' ', cNaN};
}

void NmeaSentence::ZeroRSA(NmeaRSA* r)
{
    *r = NmeaRSA{cNaN, ' ', cNaN, ' '};
}

void NmeaSentence::ZeroRTE(NmeaRTE* r)
{
    *r = NmeaRTE{};
    // In RTE, c marks a complete route and w a working one.
    r->mode = 'c';
}

void NmeaSentence::ZeroTCF(NmeaTCF* r)
{
    *r = NmeaTCF{cNaN, ' ', cNaN, cNaN, cNaN, cNaN};
}

void NmeaSentence::ZeroVBW(NmeaVBW* r)
{
    *r = NmeaVBW{cNaN, cNaN, 'V'};
}

void NmeaSentence::ZeroVDR(NmeaVDR* r)
{
    *r = NmeaVDR{cNaN, 'T', cNaN, 'M', cNaN, 'N'};
}

// Each letter belongs to the number before it: headings true and magnetic, then speed in knots and
// km/h.
void NmeaSentence::ZeroVHW(NmeaVHW* r)
{
    *r = NmeaVHW{cNaN, 'T', cNaN, 'M', cNaN, 'N', cNaN, 'K'};
}

void NmeaSentence::ZeroVLW(NmeaVLW* r)
{
    *r = NmeaVLW{cNaN, 'N', cNaN, 'N'};
}

void NmeaSentence::ZeroVPW(NmeaVPW* r)
{
    *r = NmeaVPW{cNaN, 'N', cNaN, 'M'};
}

void NmeaSentence::ZeroVTG(NmeaVTG* r)
{
    *r = NmeaVTG{cNaN, 'T', cNaN, 'M', cNaN, 'N', cNaN, 'K'};
}

// The side starts blank, which is neither L nor R, so NmeaRange::TakeSide drops an angle that came
// without its letter.
void NmeaSentence::ZeroVWR(NmeaVWR* r)
{
    *r = NmeaVWR{cNaN, ' ', cNaN, 'N', cNaN, 'M', cNaN, 'K'};
}

void NmeaSentence::ZeroWPL(NmeaWPL* r)
{
    *r = NmeaWPL{};
    r->latitude = r->longitude = cNaN;
    r->ns = r->ew = ' ';
}

void NmeaSentence::ZeroXTE(NmeaXTE* r)
{
    *r = NmeaXTE{' ', ' ', cNaN, ' ', ' ', ' '};
}

// The current time is not filled in here, unlike in GGA or RMC: ZDA carries nothing but time and
// date, and a line without both is refused.
void NmeaSentence::ZeroZDA(NmeaZDA* r)
{
    *r = NmeaZDA{};
}

void NmeaSentence::ZeroZTG(NmeaZTG* r)
{
    *r = NmeaZTG{};
}
