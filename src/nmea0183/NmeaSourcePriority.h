#pragma once

#include "nmea0183/SentenceHeader.h"

#include <chrono>
#include <functional>
#include <map>

// Which sentence kind a port may take a quantity from. Per port and quantity the richest
// kind wins: a kind of lower rank is refused while one of higher rank was accepted from the
// same port within the last five seconds. Ports never affect each other. Owned by the
// receiver and used on its thread only.
class NmeaSourcePriority
{
public:
    using Clock = std::chrono::steady_clock;
    using ClockFunction = std::function<Clock::time_point()>;

    // How long an accepted kind keeps the kinds below it out.
    static constexpr std::chrono::seconds cHoldTime{5};

    explicit NmeaSourcePriority(ClockFunction clock = &Clock::now);

    // True when the quantity of this kind is to be taken from the port; an acceptance makes
    // the kind the port's record for that quantity.
    bool CheckHeadingPriority(int port, eSentenceType kind);
    bool CheckDepthPriority(int port, eSentenceType kind);
    bool CheckPositionPriority(int port, eSentenceType kind);
    bool CheckTrackPriority(int port, eSentenceType kind);
    bool CheckSpeedPriority(int port, eSentenceType kind);

private:
    struct Accepted
    {
        eSentenceType kind;
        Clock::time_point time;
    };
    using PortRecords = std::map<int, Accepted>;
    using Ranks = std::map<eSentenceType, int>;

    bool Check(const Ranks& ranks, PortRecords& records, int port, eSentenceType kind);

    ClockFunction m_clock;
    PortRecords m_depth;
    PortRecords m_heading;
    PortRecords m_position;
    PortRecords m_track;
    PortRecords m_speed;
};
