#pragma once

#include "core/Angle.h"
#include "core/FieldIds.h"

#include <string>

class ConfigManager;
class DataItem;

// The magnetic variation (declination, east positive) at the boat's position from a
// World Magnetic Model file evaluated with GeographicLib, and the true/magnetic
// conversions with it. The variation is one process-wide cached value, safe to read
// and refresh from any thread. Until it has been computed once a magnetic value made
// from a true one is not known (NaN): it would only be the true one renamed, and every
// sink and receiver leaves it out like any other value it does not have. The same holds
// the other way: a true value made from a magnetic one is not known without a variation.
class MagneticVariation
{
public:
    static constexpr const char* cDefaultMagModel = "wmm2020";
    // The model for dates from 2025 on when no model is configured.
    static constexpr const char* cDefaultMagModel2025 = "wmm2025";
    static constexpr const char* cMagModelDir = "www/logs/MagModel";
    static constexpr std::size_t cMaxModelNameLength = 32;

    // Reads "Settings"/"MagneticModel": a plain name (letters, digits, '_' and '-', at
    // most 32), anything else means the default.
    explicit MagneticVariation(ConfigManager& config);

    // Refreshes the cached variation when the position moved 1 degree or more in
    // latitude or longitude since the last attempt; variation receives the cached
    // value. True when it tried to refresh (also when that failed, which is logged).
    bool GetMagneticVariation(double latitude, double longitude, Angle& variation);

    // The cached variation; 0 degrees until one has been computed.
    static Angle GetMagneticVariation();
    static bool IsVariationCalculated();
    // The magnetic form of a true bearing; not known (NaN) while no variation has been
    // computed or the bearing is not known.
    static Angle ConvertTrueToMagnetic(const Angle& bearing);
    // Adds the magnetic form of a true bearing to the item as an ageable angle element and
    // gives it; while it is not known nothing is added.
    static Angle AddMagnetic(DataItem& item, eFieldId field, const Angle& trueBearing);
    // The true form of a magnetic bearing; not known (NaN) while no variation has been
    // computed or the bearing is not known.
    static Angle ConvertMagneticToTrue(const Angle& bearing);
    // Adds the true form of a magnetic bearing to the item as an ageable angle element and
    // gives it; while it is not known nothing is added.
    static Angle AddTrue(DataItem& item, eFieldId field, const Angle& magneticBearing);

    // The model name in use at the given decimal year.
    std::string ModelName(double decimalYear) const;
    const std::string& ModelDirectory() const { return m_modelDirectory; }

    // Forgets the cached variation, or sets it as if computed (tests only).
    static void ResetForTesting();
    static void SetForTesting(double degrees);

private:
    ConfigManager& m_configManager;
    std::string m_modelName;  // empty: the default for the date
    std::string m_modelDirectory;
};

// The named file can be opened for reading.
bool FileExists(const char* path);
