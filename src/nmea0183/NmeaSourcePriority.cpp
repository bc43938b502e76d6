/*
 * Decides which sentence kind may supply a quantity from a port. Each public check pairs one rank
 * table with its own record map and passes both to Check, which compares the kind with the one
 * last accepted there. A true result also stores that acceptance, so asking changes later answers.
 */
#include "nmea0183/NmeaSourcePriority.h"

#include <utility>

namespace
{
// Ranks of the kinds that carry each quantity; higher wins, a kind not listed has rank 0.
const std::map<eSentenceType, int> headingPriority = {{eNmeaDYN, 7}, {eNmeaASHR, 6}, {eNmeaHDG, 5},
                                                      {eNmeaHDT, 4}, {eNmeaHDM, 3},  {eNmeaVHW, 1}};
const std::map<eSentenceType, int> depthPriority = {{eNmeaDPT, 5}, {eNmeaDBT, 4}};
const std::map<eSentenceType, int> positionPriority = {{eNmeaGLL, 3}, {eNmeaGGA, 2}, {eNmeaRMC, 1}};
const std::map<eSentenceType, int> trackPriority = {{eNmeaVTG, 2}, {eNmeaRMC, 1}};
const std::map<eSentenceType, int> speedPriority = {{eNmeaVBW, 2}, {eNmeaVHW, 1}};

int Rank(const std::map<eSentenceType, int>& ranks, eSentenceType kind)
{
    const auto found = ranks.find(kind);
    return found != ranks.end() ? found->second : 0;
}
} // namespace

NmeaSourcePriority::NmeaSourcePriority(ClockFunction clock) : m_clock(std::move(clock))
{
}

bool NmeaSourcePriority::CheckHeadingPriority(int port, eSentenceType kind)
{
    return Check(headingPriority, m_heading, port, kind);
}

bool NmeaSourcePriority::CheckDepthPriority(int port, eSentenceType kind)
{
    return Check(depthPriority, m_depth, port, kind);
}

bool NmeaSourcePriority::CheckPositionPriority(int port, eSentenceType kind)
{
    return Check(positionPriority, m_position, port, kind);
}

bool NmeaSourcePriority::CheckTrackPriority(int port, eSentenceType kind)
{
    return Check(trackPriority, m_track, port, kind);
}

bool NmeaSourcePriority::CheckSpeedPriority(int port, eSentenceType kind)
{
    return Check(speedPriority, m_speed, port, kind);
}

// With GLL (3) accepted at 0 s, RMC (1) is refused up to and including 5 s. At 6 s it passes and
// becomes the record, yet the next GLL takes over at once, since only a higher recorded rank
// blocks.
bool NmeaSourcePriority::Check(const Ranks& ranks, PortRecords& records, int port, eSentenceType kind)
{
    const Clock::time_point now = m_clock();
    const auto found = records.find(port);
    if (found != records.end() && Rank(ranks, found->second.kind) > Rank(ranks, kind) &&
        now - found->second.time <= cHoldTime)
        return false; // the record keeps its time: a refused kind never extends the hold
    // Creates the port's record or overwrites it, so a repeated kind restarts its hold.
    records[port] = Accepted{kind, now};
    return true;
}
