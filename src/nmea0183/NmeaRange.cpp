/*
 * Checks received numbers against a table of ranges, one row per quantity, and turns a number that
 * fails into NaN, the mark for unknown. The public checks look the row up by the enum value, test
 * with one shared comparison and report through one shared rate-limited line. A single value is
 * judged alone, while a latitude and longitude stand or fall together. Values that pass keep the
 * unit and form they came in, since conversion serves only the test.
 */
#include "nmea0183/NmeaRange.h"

#include "core/EventLogger.h"
#include "core/StringUtils.h"

#include <cmath>
#include <limits>
#include <utility>
#include <string>

namespace
{
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();

// The ranges an instrument can send (the README lists them). Values in another unit are
// converted to the row's unit first.
static_assert(NmeaRange::cRows <= static_cast<size_t>(NmeaRange::cRangeLogIdCount),
              "each quantity's line needs a rate-limit id of its own");

// Of indexes this table by enum value and nothing compares the quantity column with the position,
// so a row out of order applies the wrong range without notice. A row too few still compiles and
// leaves the last one zeroed, with a null name.
const NmeaRange::Row cTable[NmeaRange::cRows] = {
    {NmeaQuantity::eDirection, "direction", 0.0, 360.0, false, "degrees"},
    {NmeaQuantity::eSideAngle, "angle off the bow", 0.0, 180.0, true, "degrees"},
    {NmeaQuantity::eLatitude, "latitude", 0.0, 90.0, true, "degrees"},
    {NmeaQuantity::eLongitude, "longitude", 0.0, 180.0, true, "degrees"},
    {NmeaQuantity::eDepth, "depth", 0.0, 11000.0, true, "m"},
    {NmeaQuantity::eDepthOffset, "transducer offset", -100.0, 100.0, true, "m"},
    {NmeaQuantity::eWaterSpeed, "speed through the water", 0.0, 100.0, true, "kn"},
    {NmeaQuantity::eWaterSpeedSigned, "speed component through the water", -100.0, 100.0, true, "kn"},
    {NmeaQuantity::eGroundSpeed, "speed over ground", 0.0, 150.0, true, "kn"},
    {NmeaQuantity::eGroundSpeedSigned, "closing speed", -150.0, 150.0, true, "kn"},
    {NmeaQuantity::eCurrentSpeed, "current rate", 0.0, 30.0, true, "kn"},
    {NmeaQuantity::eWindSpeed, "wind speed", 0.0, 200.0, true, "kn"},
    {NmeaQuantity::eDistance, "distance", 0.0, 10800.0, true, "NM"},
    {NmeaQuantity::eLogDistance, "log distance", 0.0, 1000000.0, false, "NM"},
    {NmeaQuantity::eVariation, "variation or deviation", 0.0, 180.0, true, "degrees"},
    {NmeaQuantity::eHeel, "heel", -180.0, 180.0, true, "degrees"},
    {NmeaQuantity::eTrim, "trim", -90.0, 90.0, true, "degrees"},
    {NmeaQuantity::eRudder, "rudder angle", -90.0, 90.0, true, "degrees"},
    {NmeaQuantity::eRateOfTurn, "rate of turn", -3600.0, 3600.0, true, "degrees/min"},
    {NmeaQuantity::eGyroRate, "turn rate", -360.0, 360.0, true, "degrees/s"},
    {NmeaQuantity::eAirTemperature, "air temperature", -60.0, 60.0, true, "C"},
    {NmeaQuantity::eWaterTemperature, "water temperature", -5.0, 50.0, true, "C"},
    {NmeaQuantity::ePressure, "barometric pressure", 0.8, 1.2, true, "bar"},
};

bool Within(double value, const NmeaRange::Row& row)
{
    // NaN fails every comparison and so counts as outside; callers sort it out first to keep it
    // from being logged. With the maximum excluded, 359.9 passes for a direction and 360 does not.
    return value >= row.minimum && (row.maximumIncluded ? value <= row.maximum : value < row.maximum);
}

// In RangeInput order; a new input needs its name here, or the log line gets a null string.
const char* const cInputNames[static_cast<size_t>(RangeInput::eCount)] = {"NMEA", "NMEA 2000", "Fastnet",
                                                                            "Expedition"};

void LogOutOfRange(const NmeaRange::Row& row, double value, RangeInput input = RangeInput::eNmea0183)
{
    // Depth (4) from Fastnet (2) gives 0xA400 + 2 * 32 + 4 = 0xA444. The blocks of two inputs stay
    // apart as long as the table has at most 32 rows.
    const int id = NmeaRange::cFirstRangeLogId + static_cast<int>(input) * NmeaRange::cRangeLogIdCount +
                   static_cast<int>(row.quantity);
    EventLogger::ErrorRateLimit(id, "%s %s out of range (%g to %s%g %s), field dropped: %g",
                                cInputNames[static_cast<size_t>(input)], row.name, row.minimum,
                                row.maximumIncluded ? "" : "below ", row.maximum, row.unit, value);
}

// ddmm.mmmm within its row, minutes below 60.
bool PositionPart(double value, NmeaQuantity quantity, RangeInput input)
{
    const NmeaRange::Row& row = NmeaRange::Of(quantity);
    if (std::isnan(value))
        return false;
    // 4807.038 splits into 48 degrees and 7.038 minutes, which is 48.1173 degrees.
    const double degrees = std::floor(value / 100.0);
    const double minutes = value - degrees * 100.0;
    // The hemisphere letter carries the sign, so a negative number is refused. The minutes need
    // their own test: 1260 would come out as a plausible 13 degrees. 9000 is exactly 90 and
    // passes.
    if (value >= 0.0 && std::isfinite(value) && minutes < 60.0 && Within(degrees + minutes / 60.0, row))
        return true;
    // The value is shown as sent, so 9130 appears beside limits given in degrees.
    LogOutOfRange(row, value, input);
    return false;
}
} // namespace

const NmeaRange::Row& NmeaRange::Of(NmeaQuantity quantity)
{
    return cTable[static_cast<size_t>(quantity)];
}

bool NmeaRange::Take(double& value, NmeaQuantity quantity, double factor, RangeInput input)
{
    if (std::isnan(value))
        return false;
    const Row& row = Of(quantity);
    // Only this copy is converted: 10 m/s is tested as about 19.4 kn, and the caller's value stays
    // 10.
    const double converted = value * factor;
    // Must come before the range test, because the direction row excludes its maximum and would
    // drop 360.
    if (quantity == NmeaQuantity::eDirection && converted == 360.0)
    {
        value = 0.0;
        return true;
    }
    if (Within(converted, row))
        return true;
    // Shown in the unit of the range it is checked against.
    LogOutOfRange(row, converted, input);
    value = cNaN;
    return false;
}

bool NmeaRange::TakeDegrees(double& latitude, double& longitude, RangeInput input)
{
    // Half a position is of no use, so one missing coordinate clears the other too.
    if (std::isnan(latitude) || std::isnan(longitude))
    {
        latitude = cNaN;
        longitude = cNaN;
        return false;
    }
    bool known = true;
    // The pairs hold copies, so the caller's values are cleared after the loop. There is no early
    // exit, which lets both coordinates write their line when both are outside.
    for (const auto& [value, quantity] :
         {std::pair<double, NmeaQuantity>{latitude, NmeaQuantity::eLatitude}, {longitude, NmeaQuantity::eLongitude}})
    {
        const Row& row = Of(quantity);
        // The rows start at 0, so the sign is dropped for the test: -33.9 is checked as 33.9. The
        // line still shows the signed value.
        if (!Within(std::fabs(value), row))
        {
            LogOutOfRange(row, value, input);
            known = false;
        }
    }
    if (known)
        return true;
    latitude = cNaN;
    longitude = cNaN;
    return false;
}

bool NmeaRange::TakePosition(double& latitude, char ns, double& longitude, char ew, RangeInput input)
{
    bool known = PositionPart(latitude, NmeaQuantity::eLatitude, input);
    // The call stands left of the && so that a bad longitude is logged even when the latitude has
    // already failed.
    known = PositionPart(longitude, NmeaQuantity::eLongitude, input) && known;
    const bool letters = (ns == 'N' || ns == 'S') && (ew == 'E' || ew == 'W');
    // Letters are reported only when both numbers are good. An empty position with blank letters
    // thus stays silent, and a bad number does not cause a second line.
    if (known && !letters)
        EventLogger::ErrorRateLimit(cHemisphereLogId, "NMEA hemisphere letters refused, position dropped: %s",
                                    EscapeForLog(std::string{ns, ',', ew}).c_str());
    if (known && letters)
        return true;
    latitude = cNaN;
    longitude = cNaN;
    return false;
}

// Looks at the letter alone: the range is a matter for Take, and L does not negate the value.
bool NmeaRange::TakeSide(double& value, char side)
{
    if (std::isnan(value))
        return false;
    if (side == 'L' || side == 'R')
        return true;
    EventLogger::ErrorRateLimit(cSideLogId, "NMEA side letter refused (L or R), field dropped: %s",
                                EscapeForLog(std::string(1, side)).c_str());
    value = cNaN;
    return false;
}
