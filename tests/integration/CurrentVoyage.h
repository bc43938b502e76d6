#pragma once

#include "link/UdpSocket.h"
#include "support/LanPeer.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <netinet/in.h>
#include <string>

// The voyage of the whole-process current and dead-reckoning tests: 5 kn north through the
// water in a current of 1.0 kn setting 090.
namespace CurrentVoyage
{
constexpr double cMetresPerKnotSecond = 1852.0 / 3600.0;

// A fix (RMC) of the boat the given metres north and east of 50 30' N, 1 15' W, time and
// date now; its speed over ground 5.1 kn, or none (an empty field).
inline std::string FixAt(double north, double east, bool withSpeed = true)
{
    constexpr double cLatitudeMinutes = 50.0 * 60.0 + 30.0;
    constexpr double cLongitudeMinutes = 60.0 + 15.0;
    const double latitude = cLatitudeMinutes + north / 1852.0;
    const double longitude = cLongitudeMinutes - east / (1852.0 * std::cos(50.5 * M_PI / 180.0));
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char body[128];
    std::snprintf(body, sizeof(body), "GPRMC,%02d%02d%02d.00,A,%02d%07.4f,N,%03d%07.4f,W,%s,11.3,%02d%02d%02d,,",
                  utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(latitude / 60.0),
                  std::fmod(latitude, 60.0), static_cast<int>(longitude / 60.0), std::fmod(longitude, 60.0),
                  withSpeed ? "5.1" : "", utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
    return LanPeer::Sentence(body);
}

// A fix of the boat `seconds` after it passed 50 30' N, 1 15' W on the voyage.
inline std::string FixAfter(double seconds, bool withSpeed = true)
{
    return FixAt(5.0 * cMetresPerKnotSecond * seconds, 1.0 * cMetresPerKnotSecond * seconds, withSpeed);
}

// Seconds on the steady clock since from.
inline double Since(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The start of the system clock's second now, on the steady clock: a MOB's trigger is the
// whole second it is raised in.
inline std::chrono::steady_clock::time_point WholeSecond()
{
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::steady_clock::now() - (wall - std::chrono::duration_cast<std::chrono::seconds>(wall));
}

// The number at the start of a field query's value ("0x1114=123.4 m"); NaN for "n/a".
inline double FieldNumber(const std::string& reply)
{
    const size_t equals = reply.find('=');
    if (equals == std::string::npos || reply.find("n/a") != std::string::npos)
        return NAN;
    char* end = nullptr;
    const double value = std::strtod(reply.c_str() + equals + 1, &end);
    return end == reply.c_str() + equals + 1 ? NAN : value;
}

// Waits up to 20 ms for the output's next datagram and hands each current (`$IIVDR`: set in
// degrees true, drift in knots) of the lines it completes to found; text keeps a line begun.
inline void ReadCurrents(UdpSocket& output, std::string& text, const std::function<void(double, double)>& found)
{
    unsigned char buffer[2048];
    sockaddr_in from{};
    if (output.WaitReadable(20) != 1)
        return;
    const long n = output.ReceiveFrom(buffer, sizeof(buffer) - 1, from);
    if (n <= 0)
        return;
    text.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    for (size_t line; (line = text.find('\n')) != std::string::npos; text.erase(0, line + 1))
    {
        // $IIVDR,<set true>,T,<set magnetic, empty without a variation>,M,<drift>,N
        double set = NAN, drift = NAN;
        char magnetic[16] = "";
        if (std::sscanf(text.c_str(), "$IIVDR,%lf,T,%15[^,],M,%lf,N", &set, magnetic, &drift) == 3 ||
            std::sscanf(text.c_str(), "$IIVDR,%lf,T,,M,%lf,N", &set, &drift) == 2)
            found(set, drift);
    }
}
} // namespace CurrentVoyage
