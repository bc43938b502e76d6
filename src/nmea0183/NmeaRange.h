#pragma once

#include <cstddef>
#include <cstdint>

// What a received number holds. Each kind has the range an instrument can send
// (NmeaRange::Row); a value outside it is unknown, never stored. The ranges are those of
// NMEA 0183 and hold for the same kind of value on every input, after unit conversion.
enum class NmeaQuantity : uint8_t
{
    eDirection,        // heading, course, bearing, wind direction or angle: degrees from 0 to below 360
    eSideAngle,        // an angle off the bow to port or starboard (VWR, VWT)
    eLatitude,         // ddmm.mmmm with a hemisphere letter
    eLongitude,        // dddmm.mmmm with a hemisphere letter
    eDepth,            // below the transducer
    eDepthOffset,      // transducer offset: + to the waterline, - to the keel
    eWaterSpeed,       // boat speed through the water
    eWaterSpeedSigned, // a speed through the water with a sign (VBW, VPW)
    eGroundSpeed,      // speed over ground
    eGroundSpeedSigned,// a speed over ground with a sign (closing velocity)
    eCurrentSpeed,     // the rate of a current (VDR)
    eWindSpeed,
    eDistance,         // to a waypoint, cross-track error
    eLogDistance,      // total and trip log
    eVariation,        // magnetic variation and deviation, with an E or W letter
    eHeel,
    eTrim,
    eRudder,
    eRateOfTurn, // degrees a minute
    eGyroRate,   // degrees a second
    eAirTemperature,
    eWaterTemperature,
    ePressure, // barometric
    eCount,
};

// The input a value came in on: it names the input in the out-of-range line, and each input
// has its own rate limit for each quantity.
enum class RangeInput : uint8_t
{
    eNmea0183,
    eNmea2000,
    eFastnet,
    eExpedition,
    eCount,
};

// The range of each quantity, and the checks of received values against it.
class NmeaRange
{
public:
    struct Row
    {
        NmeaQuantity quantity;
        const char* name;
        double minimum;
        double maximum;
        bool maximumIncluded;
        const char* unit; // of minimum and maximum
    };

    // One row per quantity, in NmeaQuantity order.
    static const Row& Of(NmeaQuantity quantity);
    static constexpr size_t cRows = static_cast<size_t>(NmeaQuantity::eCount);

    // Unit factors: a value times its factor is in the unit of its row.
    static constexpr double cKnotsPerMetreSecond = 3600.0 / 1852.0;
    static constexpr double cKnotsPerKmh = 1000.0 / 1852.0;
    static constexpr double cKnotsPerMph = 1609.344 / 1852.0;
    static constexpr double cMetresPerFoot = 0.3048;
    static constexpr double cMetresPerFathom = 1.8288;

    // True when value (in the unit of factor) lies in the range of quantity. Otherwise the value
    // becomes NaN, unknown; a number outside the range writes the quantity's rate-limited line,
    // which shows it converted to the row's unit.
    // NaN on entry (an empty field, or one that was not a number) is unknown without a line.
    // A direction of exactly 360 degrees is read as 0.
    static bool Take(double& value, NmeaQuantity quantity, double factor = 1.0,
                     RangeInput input = RangeInput::eNmea0183);

    // A position in signed decimal degrees (north and east positive), as NMEA 2000 and
    // Expedition send it: a latitude beyond +-90 or a longitude beyond +-180 makes both NaN
    // (the position is unknown) with the rate-limited line of its quantity. NaN on entry is
    // unknown without a line.
    static bool TakeDegrees(double& latitude, double& longitude, RangeInput input);

    // A position as sent (ddmm.mmmm and hemisphere letters). When the latitude or longitude is
    // out of range, either has minutes of 60 or more, or a letter is not N/S, E/W, both numbers
    // become NaN (the position is unknown) and false is returned, with a rate-limited line.
    static bool TakePosition(double& latitude, char ns, double& longitude, char ew,
                             RangeInput input = RangeInput::eNmea0183);

    // An angle or cross-track error with its side letter (L or R): with another letter the value
    // becomes NaN, with a rate-limited line. An empty value stays unknown without one.
    static bool TakeSide(double& value, char side);

    // Rate-limit ids: one per input and quantity's line (cFirstRangeLogId + input *
    // cRangeLogIdCount + row), the hemisphere and side lines.
    static constexpr int cFirstRangeLogId = 0xA400;
    static constexpr int cRangeLogIdCount = 32; // ids kept for one input's quantities
    static constexpr int cRangeLogIdsAllInputs = 128;
    static_assert(cRangeLogIdsAllInputs == cRangeLogIdCount * static_cast<int>(RangeInput::eCount),
                  "every input's quantities need ids of their own");
    static constexpr int cHemisphereLogId = 0xA118;
    static constexpr int cSideLogId = 0xA119;
};
