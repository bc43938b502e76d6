#pragma once

// The real sources the output tasks read besides the data store, set up over one fake
// store and a fixed clock: the anchor watch, the navigation and the GNSS waypoints, two
// depth sources, a man overboard, the start timer, the tides over a position history, the
// rudder and the NMEA 2000 loadcell stations. Every angle a sink turns magnetic meets a
// known variation.

#include "calc/DepthData.h"
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/TimeUtility.h"
#include "distribution/ExpeditionSender.h"
#include "navigation/GPSData.h"
#include "navigation/MagneticVariation.h"
#include "navigation/Tides.h"
#include "navigation/WayPointManager.h"
#include "sensors/Alarm.h"
#include "sensors/Loadcell.h"
#include "sensors/ManOverboard.h"
#include "sensors/RudderData.h"
#include "sensors/StartTimer.h"
#include "store/DataArray.h"
#include "support/BusCapture.h"
#include "support/FakeDataStore.h"
#include "support/RecordingDatabase.h"

#include <GeographicLib/Geodesic.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class OutputSources
{
public:
    static constexpr unsigned short cGnssPair = 0x0C03;       // GNSS source 0: NMEA 0183 port 3
    static constexpr unsigned short cNavigationPair = 0x0C04; // the navigation source: port 4
    static constexpr unsigned short cRudderPair = 0x0C05;
    static constexpr double cVariation = -2.0;
    static constexpr double cBoatLatitude = 50.0;
    static constexpr double cBoatLongitude = -1.0;

    OutputSources(ConfigManagerImplementation& config, FakeDataStore& store, BusCapture& bus,
                  ExpeditionSender& expedition)
        : m_store(store), m_bus(bus)
    {
        TimeUtility::SetClockForTesting(&Clock);
        // The steady clock runs with the test clock: the history takes no step of the clock.
        TimeUtility::SetSteadyClockForTesting(&Clock);
        MagneticVariation::SetForTesting(cVariation);
        GPSData::ResetDefaultsForTesting();
        Loadcell::ClearForTesting();
        Alarm::m_mobActive = false;
        Alarm::m_mobChanged = false;

        config.InsertValue("GPS", "Default", "gpssource0");
        config.InsertValue("GPSSource0", "Source", "NMEA0183");
        config.InsertValue("GPSSource0", "Instance", "3");
        config.InsertValue("Navigation", "Source", "NMEA0183");
        config.InsertValue("Navigation", "Instance", "4");
        config.InsertValue("Alarms", "Anchor Alarm", "90,true,false");
        config.InsertValue("Depth", "Default", "DepthSource1");
        for (int source : {0, 1})
        {
            const std::string section = "DepthSource" + std::to_string(source);
            config.InsertValue(section, "Source", "NMEA0183");
            config.InsertValue(section, "Instance", std::to_string(source + 1));
            config.InsertValue(section, "Datum", "0");
        }
        config.InsertValue("Rudder", "Source", "NMEA0183");
        config.InsertValue("Rudder", "Instance", "5");
        config.InsertValue("LogCal", "CurrentCalcTime", "100");

        gps = std::make_unique<GPSData>(config, &m_database, store, bus.Bus());
        wayPoints = std::make_shared<WayPointManager>(config, &m_database, store);
        alarm = std::make_unique<Alarm>(config, &m_database, store, bus.Bus());
        alarm->LoadConfig();
        depth = std::make_unique<DepthData>(config, &m_database, store, bus.Bus(), nullptr);
        history = std::make_unique<DataArray>(nullptr, config, store, bus.Bus());
        tides = std::make_unique<Tides>(nullptr, config, history.get(), bus.Bus());
        manOverboard = std::make_unique<ManOverboard>(config, history.get(), &m_database, expedition, bus.Bus(),
                                                      nullptr);
        startTimer = std::make_unique<StartTimer>(config, bus.Bus());
        rudder = std::make_unique<RudderData>(config, &m_database, store, bus.Bus());
        loadcell = std::make_unique<Loadcell>(config, &m_database, bus.Bus());
        bus.Wait();
    }
    ~OutputSources()
    {
        loadcell.reset();
        rudder.reset();
        startTimer.reset();
        manOverboard.reset();
        tides.reset();
        history.reset();
        depth.reset();
        alarm.reset();
        wayPoints.reset();
        gps.reset();
        Loadcell::ClearForTesting();
        GPSData::ResetDefaultsForTesting();
        MagneticVariation::ResetForTesting();
        TimeUtility::SetClockForTesting(nullptr);
        TimeUtility::SetSteadyClockForTesting(nullptr);
        Alarm::m_mobActive = false;
        Alarm::m_mobChanged = false;
    }
    OutputSources(const OutputSources&) = delete;
    OutputSources& operator=(const OutputSources&) = delete;

    static int64_t Clock() { return Now().load(); }
    static std::atomic<int64_t>& Now()
    {
        static std::atomic<int64_t> now{1782907200000LL}; // 1 July 2026, 12:00 UTC
        return now;
    }

    // Cross-track errors of the three waypoint sources (metres), told apart by the sinks.
    void Waypoints(double anchorMetres, double navigationXte, double gnssXte)
    {
        m_store.Set(eFieldGNSSXTE, cNavigationPair, navigationXte);
        m_store.Set(eFieldGNSSXTE, cGnssPair, gnssXte);
        m_store.Set(eFieldAnchorWatchDistance, 0x0F00, anchorMetres);
    }
    // The anchor watch raised (beyond its 90 m) or reset.
    void AnchorWatch(bool raised)
    {
        if (raised)
            alarm->ProcessAlarms();
        else
            alarm->ResetAlarmCodes(false);
        m_bus.Wait();
    }
    // Depths with datum of sources 0 and 1 (source 1 the default).
    void Depths(double first, double second)
    {
        for (const auto& [pair, metres] : {std::make_pair(0x0C01, first), std::make_pair(0x0C02, second)})
        {
            m_store.Set(eFieldDepthMetres, static_cast<unsigned short>(pair), metres);
            m_store.Set(eFieldDepthWithDatumM, static_cast<unsigned short>(pair), metres);
        }
    }
    // A man overboard at the boat's position, the boat then 1852 m north of it.
    void ManOverboardBehind()
    {
        GPSData::StoreGPSPosition(cBoatLatitude, cBoatLongitude, eSenderNMEA0183, static_cast<eSenderInstance>(3),
                                  100);
        m_bus.Wait();
        manOverboard->TriggerMOB(eMOBSourceWebServer);
        double latitude = 0;
        double longitude = 0;
        GeographicLib::Geodesic::WGS84().Direct(cBoatLatitude, cBoatLongitude, 0.0, 1852.0, latitude, longitude);
        GPSData::StoreGPSPosition(latitude, longitude, eSenderNMEA0183, static_cast<eSenderInstance>(3), 101);
        m_bus.Wait();
    }
    // A 100 s history, heading north, whose newest fix lies 100 m east of where the boat
    // started, the log standing still (a step every second): a current of 1 m/s (1.9438
    // knots) setting 090 degrees true.
    void CurrentEastward()
    {
        const auto now = static_cast<long>(Clock());
        m_store.Set(eFieldHeadingDegT_1500, 0x0F00, 0.0);
        history->EmptyRecordData();
        history->AddPositionDataRecord(now - 102000, cBoatLatitude, cBoatLongitude);
        history->AddPositionDataRecord(now - 100000, cBoatLatitude, cBoatLongitude);
        for (long step = now - 99000; step <= now; step += 1000)
            history->AddPulseDataRecord(step, 0.0);
        double latitude = 0;
        double longitude = 0;
        GeographicLib::Geodesic::WGS84().Direct(cBoatLatitude, cBoatLongitude, 90.0, 100.0, latitude, longitude);
        history->AddPositionDataRecord(now, latitude, longitude);
    }
    // NMEA 2000 loadcell stations heard, each with its reading (sender 35, the station as instance).
    void Loadcells(const std::vector<std::pair<int, double>>& readings)
    {
        for (const auto& [station, value] : readings)
        {
            DataItem item(static_cast<eSenderId>(0x23), static_cast<eSenderInstance>(station), nullptr, 'A');
            item.AddFloatDataElement(eFieldLoadcellCh1, value, true);
            m_bus.Bus()->PublishData(std::move(item));
            m_store.Set(eFieldLoadcellCh1, static_cast<unsigned short>(0x2300 | station), value);
        }
        m_bus.Wait();
    }

    std::unique_ptr<GPSData> gps;
    std::shared_ptr<WayPointManager> wayPoints;
    std::unique_ptr<Alarm> alarm;
    std::unique_ptr<DepthData> depth;
    std::unique_ptr<DataArray> history;
    std::unique_ptr<Tides> tides;
    std::unique_ptr<ManOverboard> manOverboard;
    std::unique_ptr<StartTimer> startTimer;
    std::unique_ptr<RudderData> rudder;
    std::unique_ptr<Loadcell> loadcell;

private:
    FakeDataStore& m_store;
    BusCapture& m_bus;
    RecordingDatabase m_database;
};
