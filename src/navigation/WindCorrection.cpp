/*
 * Builds a table of true-wind corrections from configuration text and applies it to a calculated
 * wind record. LoadConfig hands each key and value to ParseRow, which stores a row under its
 * whole-knot speed in an ordered map. CorrectMeasuredWind picks the two rows around the wind
 * speed, blends them by speed and then by angle, limits the angle correction and writes the result
 * into the record. CalculateApparentCorrections uses the record alone and needs the recomputed
 * apparent wind to be in it first.
 */
#include "navigation/WindCorrection.h"

#include "navigation/AngleRange.h"
#include "navigation/CalculatedWindData.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/Angle.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"

#include <cstdint>
#include <cmath>

namespace
{
constexpr double cKnotsPerMetrePerSecond = 1.943784;

// A whole decimal number that is the whole field (blanks around it aside) and fits a 32-bit
// integer (the table keys its rows by a 32-bit speed); false for anything else ("10kt").
bool WholeInteger(const std::string& text, double& value)
{
    // The bounds make the later narrowing of the speed to int32_t in ParseRow lossless, and a
    // double holds every 32-bit integer exactly.
    long long number = 0;
    if (!read_whole_number(text, INT32_MIN, INT32_MAX, number))
        return false;
    value = static_cast<double>(number);
    return true;
}

// A single-precision decimal number that is the whole field; hexadecimal ("0x10"), "nan",
// "inf" and text after the number ("2.5deg") are none.
bool WholeDecimal(const std::string& text, double& value)
{
    float number = 0.0f;
    if (!read_whole_float(text, number))
        return false;
    value = static_cast<double>(number);
    return true;
}
} // namespace

WindCorrection::WindCorrection(ConfigManager& config, int sourceIndex) : m_config(config), m_sourceIndex(sourceIndex)
{
}

std::vector<std::string> WindCorrection::Parse(const std::string& text, char separator)
{
    return string_split(text, separator);
}

bool WindCorrection::LoadConfig(int sourceIndex)
{
    // The section of the one source wins as a whole: the shared section is read only when the
    // indexed one has no keys, so the two are never merged.
    std::string section = Section::cWindCorrectnTable + ":" + std::to_string(sourceIndex);
    std::list<std::string> keys = m_config.GetKeys(section);
    if (keys.empty())
    {
        section = Section::cWindCorrectnTable;
        keys = m_config.GetKeys(section);
        if (keys.empty())
            return false;
    }
    EventLogger::LogEvent("Loading configuration for Wind Correction Data for Wind Source %d", m_sourceIndex);

    int handled = 0;
    // A row that cannot be read is logged and left out, and the loop goes on with the others.
    // Nothing is cleared first, so the rows join what the table already holds.
    for (const std::string& key : keys)
    {
        if (!ParseRow(key, m_config.GetStringValue(section, key)))
            EventLogger::Error("Error Parsing Data for %s", key.c_str());
        // Refused keys count too, and the test comes after the parse, so the twelfth key's row can
        // be in the table although the result is false.
        if (++handled == cMaxKeys)
        {
            EventLogger::Error("Too many True Wind Speeds defined");
            return false;
        }
    }
    return true;
}

bool WindCorrection::ParseRow(const std::string& key, const std::string& value)
{
    // The key must have exactly one dot, with the speed after it: "x.10" is the row for 10 knots,
    // while "x.7.5" splits into three parts and is refused.
    const std::vector<std::string> keyParts = Parse(key, '.');
    const std::vector<std::string> fields = Parse(value, ';');
    if (keyParts.size() != 2 || fields.size() < 7)
        return false;
    double speed = 0.0;
    if (!WholeInteger(keyParts[1], speed))
        return false;

    // Eight fields, or seven without the reaching speed correction.
    const bool eight = fields.size() >= 8;
    // Without the reaching speed correction the downwind fields move up by one.
    // "45;2.5;90;1;150;-2;3" has seven fields, so the downwind angle is 150, its angle correction
    // -2 and its speed correction 3. A ninth field and those after it are ignored.
    const int reachingSpeed = eight ? 4 : -1;
    const int downwindAngle = eight ? 5 : 4;
    double numbers[8] = {};
    // The three reference angles must be whole numbers; the corrections may have decimals.
    const int integerFields[] = {0, 2, downwindAngle};
    const int count = eight ? 8 : 7;
    for (int i = 0; i < count; ++i)
    {
        const bool integer = i == integerFields[0] || i == integerFields[1] || i == integerFields[2];
        // A field that is no number would put the zones or corrections in the wrong place:
        // the whole row is refused.
        if (!(integer ? WholeInteger(fields[static_cast<size_t>(i)], numbers[i])
                      : WholeDecimal(fields[static_cast<size_t>(i)], numbers[i])))
            return false;
    }

    WindCorrectionData row;
    row.trueWindSpeed = static_cast<int32_t>(speed);
    row.upwindAngle = numbers[0];
    row.upwindAngleCorrection = numbers[1];
    row.reachingAngle = numbers[2];
    row.reachingAngleCorrection = numbers[3];
    row.reachingSpeedCorrection = reachingSpeed < 0 ? 0.0 : numbers[reachingSpeed];
    row.downwindAngle = numbers[downwindAngle];
    row.downwindAngleCorrection = numbers[downwindAngle + 1];
    row.downwindSpeedCorrection = numbers[downwindAngle + 2];
    // A later key with the same speed replaces the earlier row.
    m_table[row.trueWindSpeed] = row;
    return true;
}

bool WindCorrection::GetWindCorrectionDataRange(double speed, WindCorrectionData& lower,
                                                WindCorrectionData& upper) const
{
    // Needed before the search: in an empty map begin() equals end(), and the first branch below
    // would dereference it.
    if (m_table.empty())
        return false;
    // The first row above the speed; the row before it is the one not above it.
    auto above = m_table.end();
    // The comparison is strict. With rows at 10 and 20 knots, a speed of 10 gives the rows 10 and
    // 20, 8 gives row 10 twice, and 20 or more gives row 20 twice.
    for (auto it = m_table.begin(); it != m_table.end(); ++it)
        if (static_cast<double>(it->first) > speed)
        {
            above = it;
            break;
        }
    if (above == m_table.begin())
    {
        // With the same row on both sides Interpolate returns its values unchanged, so the table
        // is held flat outside its range instead of being extended along a slope.
        lower = upper = above->second;
    }
    else if (above == m_table.end())
    {
        lower = upper = m_table.rbegin()->second;
    }
    else
    {
        upper = above->second;
        lower = std::prev(above)->second;
    }
    return true;
}

double WindCorrection::Interpolate(double x0, double x1, double x, double y0, double y1)
{
    // Happens when both sides are the same row; the division below would then be by zero.
    if (x0 == x1)
        return y0;
    return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
}

void WindCorrection::GetWindAngleAndSpeedCorrections(double trueAngle, double trueSpeed,
                                                     const WindCorrectionData& lower, const WindCorrectionData& upper,
                                                     double& angleCorrection, double& speedCorrection,
                                                     ePoS& pointOfSail)
{
    const double s0 = lower.trueWindSpeed;
    const double s1 = upper.trueWindSpeed;
    // Blends one column by speed: upwind corrections of 2 at 10 knots and 4 at 20 knots give 3 at
    // 15 knots.
    auto at = [&](double WindCorrectionData::*field) {
        return Interpolate(s0, s1, trueSpeed, lower.*field, upper.*field);
    };
    const double U = at(&WindCorrectionData::upwindAngle);
    const double Cu = at(&WindCorrectionData::upwindAngleCorrection);
    const double R = at(&WindCorrectionData::reachingAngle);
    const double Cr = at(&WindCorrectionData::reachingAngleCorrection);
    const double Sr = at(&WindCorrectionData::reachingSpeedCorrection);
    const double D = at(&WindCorrectionData::downwindAngle);
    const double Cd = at(&WindCorrectionData::downwindAngleCorrection);
    const double Sd = at(&WindCorrectionData::downwindSpeedCorrection);

    // Corrections are held around each reference angle and blended between these limits. With U
    // 45, R 90 and D 150 the limits are 14.85, 30.15, 56.25, 78.75, 105, 135, 159.9 and 170.1. The
    // chain of tests below takes them as rising, that is U, R and D in order between 0 and 180.
    const double a1 = 0.33 * U;
    const double a2 = 0.67 * U;
    const double b1 = U + 0.25 * (R - U);
    const double b2 = R - 0.25 * (R - U);
    const double c1 = R + 0.25 * (D - R);
    const double c2 = D - 0.25 * (D - R);
    const double e1 = D + 0.33 * (180.0 - D);
    const double e2 = D + 0.67 * (180.0 - D);

    const double T = trueAngle;
    if (T <= a1)
    {
        angleCorrection = 0.0;
        speedCorrection = 0.0;
        pointOfSail = ePoSUpwind;
    }
    else if (T < a2)
    {
        // Fades in from nothing near head to wind: with U 45 and Cu 4, an angle of 22.5 lies
        // halfway between 14.85 and 30.15 and gets 2.
        angleCorrection = Interpolate(a1, a2, T, 0.0, Cu);
        speedCorrection = 0.0;
        pointOfSail = ePoSUpwind;
    }
    else if (T < b1)
    {
        angleCorrection = Cu;
        speedCorrection = 0.0;
        pointOfSail = ePoSUpwind;
    }
    else if (T < b2)
    {
        angleCorrection = Interpolate(b1, b2, T, Cu, Cr);
        // A row has no upwind speed correction, so this one starts from 0.
        speedCorrection = Interpolate(b1, b2, T, 0.0, Sr);
        pointOfSail = ePoSUpwindReaching;
    }
    else if (T < c1)
    {
        angleCorrection = Cr;
        speedCorrection = Sr;
        pointOfSail = ePoSReaching;
    }
    else if (T < c2)
    {
        angleCorrection = Interpolate(c1, c2, T, Cr, Cd);
        speedCorrection = Interpolate(c1, c2, T, Sr, Sd);
        pointOfSail = ePoSReachingDownwind;
    }
    else if (T < e1)
    {
        angleCorrection = Cd;
        speedCorrection = Sd;
        pointOfSail = ePoSDownwind;
    }
    else if (T < e2)
    {
        // Towards dead downwind only the angle correction fades out; the speed correction holds up
        // to 180 degrees.
        angleCorrection = Interpolate(e1, e2, T, Cd, 0.0);
        speedCorrection = Sd;
        pointOfSail = ePoSDownwind;
    }
    else
    {
        angleCorrection = 0.0;
        speedCorrection = Sd;
        pointOfSail = ePoSDownwind;
    }
}

bool WindCorrection::CorrectMeasuredWind(CalculatedWindData& data, Angle angle, double speed) const
{
    if (m_table.empty())
    {
        // An empty table passes the uncorrected wind through, which WindData relies on when an
        // input has no table.
        data.trueSpeedCorrection = 0.0;
        data.correctedTrueAngle = data.uncorrectedTrueAngle;
        data.instantaneousTrueSpeed = data.uncorrectedTrueSpeed;
        return true;
    }

    const double knots = speed * cKnotsPerMetrePerSecond;
    // The look-up angle without sign, whatever turn it was given in.
    const double lookUp = angle.Degrees();
    // One table serves both sides of the boat: -30 and 330 are both looked up as 30. An angle that
    // is not finite is looked up as 0.
    const double T = std::isfinite(lookUp) ? std::fabs(AngleRange::Signed180(lookUp)) : 0.0;

    WindCorrectionData lower;
    WindCorrectionData upper;
    GetWindCorrectionDataRange(knots, lower, upper);
    double correction = 0.0;
    double percent = 0.0;
    ePoS pointOfSail = ePoSNone;
    GetWindAngleAndSpeedCorrections(T, knots, lower, upper, correction, percent, pointOfSail);

    // Neither across head to wind nor beyond dead downwind.
    const double uncorrected = data.uncorrectedTrueAngle.Degrees();
    // The limit is measured from the uncorrected angle, not from the look-up angle, which the
    // caller may take from damped values. At 5 degrees a correction of -8 becomes -5; at 175
    // degrees one of 8 becomes 5.
    const double A = std::isfinite(uncorrected) ? std::fabs(uncorrected) : 0.0;
    if (correction < 0.0)
    {
        if (correction < -A)
            correction = -A;
    }
    else if (correction > 180.0 - A)
    {
        correction = 180.0 - A;
    }

    data.trueAngleCorrection = Angle(correction, true);
    // A positive correction widens the angle from the bow on either side, so its sign turns with
    // the tack: a correction of 3 takes -40 to -43 on tack 1 and 40 to 43 otherwise.
    const double corrected = data.tack == 1 ? uncorrected - correction : uncorrected + correction;
    Angle result;
    result.SetDegrees(AngleRange::Signed180(corrected));
    data.correctedTrueAngle = result;
    data.trueSpeedCorrection = percent;
    data.instantaneousTrueSpeed = (percent / 100.0 + 1.0) * data.uncorrectedTrueSpeed;
    data.pointOfSail = pointOfSail;
    return true;
}

void WindCorrection::CalculateApparentCorrections(CalculatedWindData& data)
{
    // Guards the division; when the apparent speed is zero or unknown the record keeps the
    // correction it had.
    if (data.apparentSpeed > 0.0)
        data.apparentSpeedCorrection =
            (data.recomputedApparentSpeed - data.apparentSpeed) / data.apparentSpeed * 100.0;
    const double apparent = data.apparentAngle.Degrees();
    if (std::isfinite(apparent) && apparent != 0.0)
    {
        Angle correction;
        // Wrapped so that a step across dead astern stays small: -179 against 179 gives -358,
        // which becomes 2.
        correction.SetDegrees(AngleRange::Signed180(data.recomputedApparentAngle.Degrees() - apparent));
        data.apparentAngleCorrection = correction;
    }
}
