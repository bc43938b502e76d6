/*
 * Works out the tidal current from the gap between a dead-reckoned position and the newest fix.
 * ReloadConfigurationData sets the window and the flags, at construction and again when Update
 * receives a matching config item. CalculateLocked asks the data array for the sums over that
 * window, publishes what it finds and keeps the last accepted drift and set, which
 * GetCalculatedTideData hands out. m_lock covers the reload, the calculation and its results;
 * CalculateLocked expects it held, as a std::mutex cannot be taken twice by one thread.
 */
#include "navigation/Tides.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "navigation/MagneticVariation.h"
#include "store/DataArray.h"
#include "store/DataArrayResult.h"

#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

namespace
{
constexpr double cEquatorialRadius = 6378137.0;
constexpr double cFlattening = 1.0 / 298.257223563;
constexpr double cKnotsPerMetrePerSecond = 1.943784;
constexpr double cMetresPerSecondPerKnot = 0.51445;
constexpr unsigned char cLinkA = 'A';

// Indexed by the state code of the history.
const char* const cCalcErrorCodes[] = {"Hidden", "Missing Course Data", "Missing Position Data",
                                       "Insufficient Data Records", "Missing Water Speed Data"};
constexpr int cStateCodeCount = static_cast<int>(sizeof(cCalcErrorCodes) / sizeof(cCalcErrorCodes[0]));

// A number of seconds as the window setting gives it: a whole number as every whole-number
// setting is read (decimal, or 0x hexadecimal, however large), else any decimal number.
bool ReadSeconds(const std::string& text, double& seconds)
{
    int whole = 0;
    if (read_setting_int(text, whole))
    {
        seconds = whole;
        return true;
    }
    unsigned long long large = 0;
    // A value beyond int, such as 5000000000, still counts as a number, so the caller limits it to
    // 10800 instead of falling back to 0.
    if (read_id(trim(text), large))
    {
        seconds = static_cast<double>(large);
        return true;
    }
    return read_whole_double(text, seconds);
}
} // namespace

Tides::Tides(BoatSpeed* boatSpeed, ConfigManager& config, DataArray* dataArray, MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue), m_boatSpeed(boatSpeed), m_configManager(config), m_dataArray(dataArray),
      m_geodesic(std::make_unique<GeographicLib::Geodesic>(cEquatorialRadius, cFlattening))
{
    ReloadConfigurationData();
    if (m_messageQueue != nullptr)
    {
        DataItem item(eSenderOZProcessor, static_cast<eSenderInstance>(0), this, cLinkA);
        // State 0 matches the initial m_lastStateCode; CalculateLocked publishes a code only when
        // it differs from that.
        item.AddMetaDataElement(eFieldCurrentCalcErrorCode, cCalcErrorCodes[0], true);
        m_messageQueue->PublishData(std::move(item));
        // Comes last, so the settings are loaded before a config item can arrive in Update.
        m_messageQueue->Subscribe(eSenderConfig, this);
    }
}

Tides::~Tides()
{
    // Runs while m_lock and the other members that Update uses still exist; they are destroyed
    // after this body.
    LeaveBus();
}

void Tides::Update(const DataItem& item)
{
    if (item.m_sender != eSenderConfig)
        return;
    // The speed and log settings (18), the polar data hint (19) and reload all.
    if (item.m_configId == eConfigSpeedLog || item.m_configId == eConfigPolarData ||
        item.m_configId == eConfigReloadAll)
    {
        // A failure to read the settings is logged and ends here, so it does not reach whoever
        // delivers the item. The constructor's call has no such guard and lets it through.
        try
        {
            ReloadConfigurationData();
        }
        catch (const std::exception& e)
        {
            EventLogger::Error("Exception caught in Tides configuration %s", e.what());
        }
    }
}

void Tides::ReloadConfigurationData()
{
    EventLogger::LogEvent("Loading Current Calculation Data");
    const bool sogAsBoatSpeed = m_configManager.GetBoolValue(Section::cSpeedInput, Key::cUseGPS);
    std::lock_guard<std::mutex> lock(m_lock);
    m_sogAsBoatSpeed = sogAsBoatSpeed;
    // Speed over ground already contains the current, so dead reckoning with it would not show the
    // water's own movement.
    if (sogAsBoatSpeed)
    {
        EventLogger::LogEvent("  SOG Used as boat speed, cannot calculate Tides");
        m_enabled = false;
        return;
    }
    // A number of seconds (a fraction or an exponent allowed, or 0x hexadecimal), truncated
    // towards zero and limited to the history's three hours; 0 or missing is no current, and
    // a negative window is one no history covers. What is refused, truncated or limited, and
    // a negative window, has its line.
    const std::string text = m_configManager.GetStringValue(Section::cLogCal, Key::cCurrentCalcTime);
    double seconds = 0.0;
    std::string what;
    // An empty setting skips this, leaving 0 seconds and no line in the log.
    if (!trim(text).empty() && !ReadSeconds(text, seconds))
    {
        seconds = 0.0;
        what = "is not a number of seconds: using 0";
    }
    const double truncated = std::trunc(seconds);
    // Beyond the history either way: the window is longer than it keeps, or no history covers it.
    const int limited = static_cast<int>(std::clamp(truncated, -static_cast<double>(cMaxWindowSeconds),
                                                    static_cast<double>(cMaxWindowSeconds)));
    // The length is tested first: 20000.5 is reported as too long and not as a fraction. 90.7
    // passes it, is reported as not whole and gives 90.
    if (truncated > cMaxWindowSeconds)
        what = "is longer than 10800 seconds: using 10800";
    else if (what.empty() && truncated != seconds)
        what = EventLogger::FormatLogString("is not a whole number of seconds: using %d", limited);
    else if (what.empty() && limited < 0)
        what = "is negative: no history covers the window, no current is calculated";
    if (!what.empty())
        ConfigManager::ReportBadSetting(Section::cLogCal, Key::cCurrentCalcTime, text, what);
    // At most 10800 * 1000 = 10800000, which fits an int32_t.
    m_window = limited * 1000;
    // A negative window stays enabled, so its state is still worked out and published as not
    // covered.
    m_enabled = m_window.load() != 0;
    EventLogger::LogEvent("  Current calculation set to Calc Time %d(s)", limited);
}

bool Tides::CalculateTideData()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return CalculateLocked();
}

bool Tides::CalculateLocked()
{
    if (m_dataArray == nullptr)
        return false;
    DataArrayResult history;
    // A negative window is one no history covers.
    const int32_t window = m_window.load();
    int code = window > 0 ? m_dataArray->GetPositionDeltasOverTime(window, history) : DataArray::cResultNotCovered;
    // The code indexes cCalcErrorCodes below, so one without a text is turned into one that has
    // it.
    if (code < 0 || code >= cStateCodeCount)
        code = DataArray::cResultNotCovered;

    DataItem item(eSenderOZProcessor, static_cast<eSenderInstance>(0), this, cLinkA);
    bool accepted = false;
    if (code == DataArray::cResultOk)
    {
        // The sums are added straight to coordinates, so they must be in degrees, the east one in
        // degrees of longitude.
        const double drLatitude = history.startLatitude + history.northSum;
        const double drLongitude = history.startLongitude + history.eastSum;
        double distance = NAN, azimuth1 = NAN, azimuth2 = NAN, unused = NAN;
        // Runs from the dead-reckoned point to the fix, so azimuth1 is the direction the water
        // carried the boat. Only distance and azimuth are requested, which is why one variable can
        // stand for the remaining outputs.
        m_geodesic->GenInverse(drLatitude, drLongitude, history.endLatitude, history.endLongitude,
                               GeographicLib::Geodesic::DISTANCE | GeographicLib::Geodesic::AZIMUTH, distance,
                               azimuth1, azimuth2, unused, unused, unused, unused);
        // The floor of one second avoids a division by zero for fixes with equal times. A gap of
        // 300 m over 600 s gives 0.5 m/s, about 0.97 knots.
        const double seconds =
            std::max(static_cast<double>(history.endTime - history.startTime) / 1000.0, 1.0);
        const double rate = distance / seconds;
        if (rate >= cBadRateMetresPerSecond)
        {
            // A gap this large is put down to a bad fix, and the records are dropped so that it
            // does not spoil the following windows. The last accepted drift and set stay.
            m_dataArray->EmptyRecordData();
            EventLogger::Error("Data Array erase due to bad position data");
        }
        else if (std::isfinite(rate) && std::isfinite(azimuth1))
        {
            m_drift = rate * cKnotsPerMetrePerSecond;
            // Azimuths run from -180 to 180, so -90 becomes 270. A tiny negative one can round to
            // exactly 360 in the addition, which is then made 0.
            double set = azimuth1 < 0.0 ? azimuth1 + 360.0 : azimuth1;
            if (set == 360.0)
                set = 0.0;
            m_set = Angle(set);
            m_haveCurrent = true;
            accepted = true;
            item.AddAngleDataElement(eFieldCurrentDirectnDegT, m_set, true);
            MagneticVariation::AddMagnetic(item, eFieldCurrentDirectnDegM, m_set);
            item.AddFloatDataElement(eFieldCurrentRateKts, m_drift, true);
            item.AddFloatDataElement(eFieldCurrentRateMps, m_drift * cMetresPerSecondPerKnot, true);
            item.AddFloatDataElement(eFieldCalculatedLatitude, drLatitude, true);
            item.AddFloatDataElement(eFieldCalculatedLongitude, drLongitude, true);
            item.AddFloatDataElement(eFieldDistanceBetweenDRAndGNSS, distance, true);
        }
        // A current that is not a number (fixes without a position) is no current.
    }
    // Only a change of state is published, with or without a current beside it.
    if (code != m_lastStateCode)
    {
        item.AddMetaDataElement(eFieldCurrentCalcErrorCode, cCalcErrorCodes[code], true);
        m_lastStateCode = code;
    }
    // With no current and no change of state the item is empty and is not sent.
    if (!item.m_elements.empty() && m_messageQueue != nullptr)
        m_messageQueue->PublishData(std::move(item));
    return accepted;
}

bool Tides::GetCalculatedTideData(double& drift, Angle& set, bool recalculate)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_sogAsBoatSpeed || !m_enabled)
    {
        drift = 0.0;
        set.SetDegrees(0.0);
        return false;
    }
    if (recalculate)
        CalculateLocked();
    // Tests the state and not the result of the call above: when the history was fine but the rate
    // was rejected, the previous current is still given.
    if (m_lastStateCode != DataArray::cResultOk || !m_haveCurrent)
        return false;
    drift = m_drift;
    set = m_set;
    return true;
}
