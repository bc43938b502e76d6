#include "nmea0183/NmeaSentence.h"

#include <limits>

namespace
{
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double cNoDepth = -999.9;
} // namespace

// Fields that the tables of earlier versions left as the previous sentence had them (the RMB
// status, the RMC mode, the TCF character) start blank here too: an empty field never
// carries a value of an earlier sentence.

void NmeaSentence::ZeroASHR(NmeaASHR* r)
{
    *r = NmeaASHR{};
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
    r->ns = 'N';
    r->ew = 'E';
    r->mode = ' ';
}

void NmeaSentence::ZeroDBT(NmeaDBT* r)
{
    *r = NmeaDBT{cNoDepth, ' ', cNoDepth, ' ', cNoDepth, ' '};
}

void NmeaSentence::ZeroDPT(NmeaDPT* r)
{
    *r = NmeaDPT{cNoDepth, 0.0, 1};
}

void NmeaSentence::ZeroDYN(NmeaDYN* r)
{
    for (double& value : r->values)
        value = cNaN;
}

void NmeaSentence::ZeroFEC(NmeaFEC* r)
{
    *r = NmeaFEC{};
}

void NmeaSentence::ZeroGGA(NmeaGGA* r)
{
    *r = NmeaGGA{};
    NmeaTime::NmeaTimeNow(&r->time);
    r->ns = 'N';
    r->ew = 'E';
    r->altitudeUnit = 'M';
    r->separationUnit = 'M';
}

void NmeaSentence::ZeroGLL(NmeaGLL* r)
{
    *r = NmeaGLL{};
    r->ns = 'N';
    r->ew = 'E';
    r->status = ' ';
    r->mode = ' ';
}

void NmeaSentence::ZeroGSA(NmeaGSA* r)
{
    *r = NmeaGSA{};
    r->fixMode = 'A';
    r->fixType = 1;
}

void NmeaSentence::ZeroGSV(NmeaGSV* r)
{
    *r = NmeaGSV{};
}

void NmeaSentence::ZeroHDG(NmeaHDG* r)
{
    *r = NmeaHDG{cNaN, 0.0, ' ', 0.0, ' '};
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
    r->positionTime = r->activationTime;
    r->ns = 'N';
    r->ew = 'E';
    r->cog = cNaN;
    r->sog = cNaN;
}

void NmeaSentence::ZeroMTA(NmeaMTA* r)
{
    *r = NmeaMTA{0.0, ' '};
}

void NmeaSentence::ZeroMWD(NmeaMWD* r)
{
    *r = NmeaMWD{0.0, ' ', 0.0, ' ', 0.0, 'N', 0.0, 'M'};
}

void NmeaSentence::ZeroMWV(NmeaMWV* r)
{
    *r = NmeaMWV{0.0, ' ', 0.0, 'N', ' '};
}

void NmeaSentence::ZeroRMB(NmeaRMB* r)
{
    *r = NmeaRMB{};
    r->status = ' ';
    r->steer = ' ';
    r->ns = 'N';
    r->ew = 'E';
    r->arrival = ' ';
    r->mode = ' ';
}

void NmeaSentence::ZeroRMC(NmeaRMC* r)
{
    *r = NmeaRMC{};
    NmeaTime::NmeaTimeNow(&r->time);
    r->status = 'V';
    r->ns = 'N';
    r->ew = 'E';
    r->variationEW = 'E';
    r->mode = ' ';
}

void NmeaSentence::ZeroROT(NmeaROT* r)
{
    *r = NmeaROT{' ', 0.0};
}

void NmeaSentence::ZeroRSA(NmeaRSA* r)
{
    *r = NmeaRSA{0.0, ' ', 0.0, ' '};
}

void NmeaSentence::ZeroRTE(NmeaRTE* r)
{
    *r = NmeaRTE{};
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
    *r = NmeaVDR{0.0, 'T', 0.0, 'M', 0.0, 'N'};
}

void NmeaSentence::ZeroVHW(NmeaVHW* r)
{
    *r = NmeaVHW{cNaN, 'T', cNaN, 'M', cNaN, 'N', cNaN, 'K'};
}

void NmeaSentence::ZeroVLW(NmeaVLW* r)
{
    *r = NmeaVLW{0.0, 'N', 0.0, 'N'};
}

void NmeaSentence::ZeroVPW(NmeaVPW* r)
{
    *r = NmeaVPW{0.0, 'N', 0.0, 'M'};
}

void NmeaSentence::ZeroVTG(NmeaVTG* r)
{
    *r = NmeaVTG{cNaN, 'T', cNaN, 'M', cNaN, 'N', cNaN, 'K'};
}

void NmeaSentence::ZeroVWR(NmeaVWR* r)
{
    *r = NmeaVWR{0.0, ' ', 0.0, 'N', 0.0, 'M', 0.0, 'K'};
}

void NmeaSentence::ZeroWPL(NmeaWPL* r)
{
    *r = NmeaWPL{};
    r->ns = 'N';
    r->ew = 'E';
}

void NmeaSentence::ZeroXTE(NmeaXTE* r)
{
    *r = NmeaXTE{' ', ' ', 0.0, ' ', ' ', ' '};
}

void NmeaSentence::ZeroZDA(NmeaZDA* r)
{
    *r = NmeaZDA{};
}

void NmeaSentence::ZeroZTG(NmeaZTG* r)
{
    *r = NmeaZTG{};
}
