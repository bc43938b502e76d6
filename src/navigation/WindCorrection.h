#pragma once

#include "navigation/WindCorrectionData.h"

#include <map>
#include <string>
#include <vector>

class Angle;
class ConfigManager;
struct CalculatedWindData;

// The true-wind correction table of one wind source: rows by whole-knot true wind speed
// (section "Wind Correction Table:<index>", else "Wind Correction Table"). The true wind
// angle falls into one of five points of sail; the corrections are blended between the
// reference angles and between the rows around the true wind speed. No lock: its owner
// loads and uses it under its own lock.
class WindCorrection
{
public:
    static constexpr int cMaxKeys = 12;

    WindCorrection(ConfigManager& config, int sourceIndex);

    // Adds the rows of the table of the source index; false when there were none or the
    // twelfth key was reached.
    bool LoadConfig(int sourceIndex);

    // The text split at every separator; empty pieces stay, an empty text gives one piece.
    static std::vector<std::string> Parse(const std::string& text, char separator);

    // The rows below and above a true wind speed in knots; false for an empty table.
    bool GetWindCorrectionDataRange(double speed, WindCorrectionData& lower, WindCorrectionData& upper) const;

    // y0 when x0 equals x1, else the straight line through (x0, y0) and (x1, y1) at x.
    static double Interpolate(double x0, double x1, double x, double y0, double y1);

    // From the true wind angle (0 to 180), the true wind speed (knots) and the rows around
    // it: the angle correction (degrees), the speed correction (percent), the point of sail.
    static void GetWindAngleAndSpeedCorrections(double trueAngle, double trueSpeed, const WindCorrectionData& lower,
                                                const WindCorrectionData& upper, double& angleCorrection,
                                                double& speedCorrection, ePoS& pointOfSail);

    // Corrects the record's true wind by the table, looked up with the angle and the
    // speed (m/s) given. Always true.
    bool CorrectMeasuredWind(CalculatedWindData& data, Angle angle, double speed) const;

    // The apparent speed and angle corrections that the corrected true wind implies.
    static void CalculateApparentCorrections(CalculatedWindData& data);

    bool Empty() const { return m_table.empty(); }

private:
    // One row from a key and its value; false (nothing changed) when either is malformed.
    bool ParseRow(const std::string& key, const std::string& value);

    ConfigManager& m_config;
    std::map<int, WindCorrectionData> m_table;
    int m_sourceIndex;
};
