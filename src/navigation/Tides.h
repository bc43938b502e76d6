#pragma once

#include "core/Angle.h"
#include "core/IDataItemObserver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace GeographicLib
{
class Geodesic;
}

class BoatSpeed;
class ConfigManager;
class DataArray;

// Tidal set and drift: over a configured window, the displacement from where dead
// reckoning through the water puts the boat (the oldest fix of the window plus the log
// and compass steps since) to the newest fix, divided by the time between the fixes.
// Results are published as sender 15 and handed to the output sinks by the
// distribution thread, which owns the object.
class Tides : private IDataItemObserver
{
public:
    static constexpr int cMaxWindowSeconds = 10800;  // the history keeps a minute more
    static constexpr double cBadRateMetresPerSecond = 12.0;

    Tides(BoatSpeed* boatSpeed, ConfigManager& config, DataArray* dataArray, MessageQueue<DataItem>* messageQueue);
    ~Tides() override;
    Tides(const Tides&) = delete;
    Tides& operator=(const Tides&) = delete;

    void ReloadConfigurationData();
    // One calculation over the window; true when it gave a current.
    bool CalculateTideData();
    // Drift (knots) and set (degrees true) of the last accepted calculation, after a new
    // one when recalculate is true. False, arguments untouched, while the history gives
    // no result or no current has been computed yet; false with drift and set 0 when
    // the calculation is off.
    bool GetCalculatedTideData(double& drift, Angle& set, bool recalculate);

    // The calculation window in milliseconds (0: off).
    int32_t WindowMs() const { return m_window.load(); }

private:
    void Update(const DataItem& item) override;
    // CalculateTideData with m_lock held.
    bool CalculateLocked();

    BoatSpeed* m_boatSpeed;
    ConfigManager& m_configManager;
    DataArray* m_dataArray;
    std::atomic<int32_t> m_window{0};
    double m_drift = 0.0;
    Angle m_set{0.0};
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_sogAsBoatSpeed{false};
    std::unique_ptr<GeographicLib::Geodesic> m_geodesic;
    int32_t m_lastStateCode = 0;
    bool m_haveCurrent = false;
    std::mutex m_lock;
};
