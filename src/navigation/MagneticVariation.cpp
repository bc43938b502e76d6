/*
 * Computes the local magnetic variation with GeographicLib's magnetic model and uses it to convert
 * bearings between true and magnetic. The result sits in one process-wide cache under one mutex,
 * so a refresh made through one instance serves the others. A caller passes positions to the
 * three-argument GetMagneticVariation, which runs the model only after a move of a degree or more;
 * the conversions just read the cache. Until a refresh has succeeded they return an empty Angle,
 * and the Add methods then leave the item untouched.
 */
#include "navigation/MagneticVariation.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/TimeUtility.h"

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/MagneticModel.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>

namespace
{
constexpr double cRefreshDistanceDegrees = 1.0;
constexpr double cFirst2025Year = 2025.0;

// The cached variation and the position of the last refresh attempt, shared by every
// instance and every thread.
struct VariationCache
{
    std::mutex mutex;
    double variation = 0.0;
    // Tells a computed variation of 0.0 from the initial one. A later failed refresh leaves it
    // set, as the older value still stands.
    bool calculated = false;
    // NaN makes every distance comparison false, so the first finite position triggers a refresh.
    double latitude = std::numeric_limits<double>::quiet_NaN();
    double longitude = std::numeric_limits<double>::quiet_NaN();
};

VariationCache& Cache()
{
    // Built on first use, which the language makes safe when several threads arrive together.
    static VariationCache cache;
    return cache;
}

bool IsPlainModelName(const std::string& name)
{
    // The name becomes part of a file path, so dots and slashes are refused along with everything
    // else but letters, digits, underscore and hyphen.
    if (name.empty() || name.size() > MagneticVariation::cMaxModelNameLength)
        return false;
    for (char c : name)
    {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-';
        if (!plain)
            return false;
    }
    return true;
}
} // namespace

bool FileExists(const char* path)
{
    // A file that exists but can't be opened for reading counts as absent.
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
}

MagneticVariation::MagneticVariation(ConfigManager& config) : m_configManager(config)
{
    const std::string configured = m_configManager.GetStringValue(Section::cSettings, Key::cMagneticModel);
    if (IsPlainModelName(configured))
        m_modelName = configured;
    else if (!configured.empty())
        EventLogger::Error("MagneticVariation: model name not usable, default model used");

    const char* home = std::getenv("HOME");
    const std::string directory = std::string(home != nullptr ? home : "") + "/" + cMagModelDir;
    // The folder is taken when it holds the model of today; otherwise GeographicLib
    // looks in its own default place.
    const std::string file = directory + "/" + ModelName(TimeUtility::CurrentDecimalYearMonth()) + ".wmm.cof";
    // Checked only at construction; later refreshes keep the folder chosen here.
    if (FileExists(file.c_str()))
        m_modelDirectory = directory;
}

std::string MagneticVariation::ModelName(double decimalYear) const
{
    // A configured name wins whatever the date. Without one, 2024.9 gives cDefaultMagModel and
    // 2025.0 gives cDefaultMagModel2025.
    if (!m_modelName.empty())
        return m_modelName;
    return decimalYear >= cFirst2025Year ? cDefaultMagModel2025 : cDefaultMagModel;
}

// Returns true when a refresh was attempted, even if it failed, and false when the cached value
// was used as it stood. With the reference at 54.0, 10.0, a call at 54.9, 10.9 reuses the cache;
// 55.0, 10.0 refreshes.
bool MagneticVariation::GetMagneticVariation(double latitude, double longitude, Angle& variation)
{
    VariationCache& cache = Cache();
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        // No position is no reason to load the model: the cached value stands.
        const bool noPosition = !std::isfinite(latitude) || !std::isfinite(longitude);
        if (noPosition || (std::fabs(latitude - cache.latitude) < cRefreshDistanceDegrees &&
                           std::fabs(longitude - cache.longitude) < cRefreshDistanceDegrees))
        {
            variation = Angle(cache.variation, true);
            return false;
        }
        // The new position is the reference even when the refresh fails, so a missing
        // model is tried again only after the next move of a degree.
        cache.latitude = latitude;
        cache.longitude = longitude;
    }

    // The model is loaded and evaluated outside the lock: readers keep the old value.
    try
    {
        const double year = TimeUtility::CurrentDecimalYearMonth();
        const GeographicLib::MagneticModel model(ModelName(year), m_modelDirectory,
                                                 GeographicLib::Geocentric::WGS84());
        double bx = 0.0, by = 0.0, bz = 0.0;
        model(year, latitude, longitude, 0.0, bx, by, bz);
        double h = 0.0, f = 0.0, declination = 0.0, inclination = 0.0;
        GeographicLib::MagneticModel::FieldComponents(bx, by, bz, h, f, declination, inclination);
        // Thrown to the handler below, so a non-finite result never reaches the cache.
        if (!std::isfinite(declination))
            throw std::runtime_error("declination not finite");
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.variation = declination;
        cache.calculated = true;
    }
    catch (const std::exception& e)
    {
        EventLogger::Error("MagneticVariation: Caught exception: %s", e.what());
    }

    // The lock inside the try block has ended by now; std::mutex must not be locked twice by one
    // thread. After a failure this reads the previous value.
    std::lock_guard<std::mutex> lock(cache.mutex);
    variation = Angle(cache.variation, true);
    return true;
}

// Gives 0.0 before the first successful refresh; IsVariationCalculated tells the cases apart.
Angle MagneticVariation::GetMagneticVariation()
{
    VariationCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return Angle(cache.variation, true);
}

bool MagneticVariation::IsVariationCalculated()
{
    VariationCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.calculated;
}

Angle MagneticVariation::ConvertTrueToMagnetic(const Angle& bearing)
{
    VariationCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Without this test, a bearing shifted by the initial 0.0 would pass for a magnetic one.
    if (!cache.calculated || !std::isfinite(bearing.Degrees()))
        return Angle();
    // East is positive: with a variation of 3, true 90 becomes magnetic 87.
    return bearing - cache.variation;
}

Angle MagneticVariation::AddMagnetic(DataItem& item, eFieldId field, const Angle& trueBearing)
{
    const Angle magnetic = ConvertTrueToMagnetic(trueBearing);
    if (std::isfinite(magnetic.Degrees()))
        item.AddAngleDataElement(field, magnetic, true);
    return magnetic;
}

Angle MagneticVariation::ConvertMagneticToTrue(const Angle& bearing)
{
    VariationCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.calculated || !std::isfinite(bearing.Degrees()))
        return Angle();
    // The inverse of ConvertTrueToMagnetic: magnetic 87 with variation 3 gives true 90.
    return bearing + cache.variation;
}

Angle MagneticVariation::AddTrue(DataItem& item, eFieldId field, const Angle& magneticBearing)
{
    const Angle trueBearing = ConvertMagneticToTrue(magneticBearing);
    if (std::isfinite(trueBearing.Degrees()))
        item.AddAngleDataElement(field, trueBearing, true);
    return trueBearing;
}

void MagneticVariation::ResetForTesting()
{
    VariationCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.variation = 0.0;
    cache.calculated = false;
    // Back to NaN, so the next finite position refreshes again.
    cache.latitude = std::numeric_limits<double>::quiet_NaN();
    cache.longitude = std::numeric_limits<double>::quiet_NaN();
}

// Leaves the reference position alone, so a later call with a position a degree away, or the first
// after a reset, can replace this value.
void MagneticVariation::SetForTesting(double degrees)
{
    VariationCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.variation = degrees;
    cache.calculated = true;
}
