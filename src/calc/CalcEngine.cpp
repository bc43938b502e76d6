#include "calc/CalcEngine.h"

#include "calc/BoatSpeed.h"
#include "calc/BoatSpeedCalibrate.h"
#include "calc/CalcThread.h"
#include "calc/DampingManager.h"
#include "calc/DepthData.h"
#include "calc/HardwareVersion.h"
#include "calc/HeadingData.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/MessageQueue.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "displays/RequestHandler.h"
#include "distribution/DistributionThread.h"
#include "distribution/ExpeditionUtility.h"
#include "navigation/GPSData.h"
#include "navigation/PositionData.h"
#include "navigation/WayPointManager.h"
#include "navigation/WindData.h"
#include "sensors/Analogue.h"
#include "sensors/Environment.h"
#include "sensors/Loadcell.h"
#include "sensors/RudderData.h"
#include "sensors/StartTimer.h"
#include "sensors/SystemTimeData.h"
#include "store/DataStore.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

namespace
{
std::string SixDecimals(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}
} // namespace

CalcEngine::CalcEngine(OZProtocolHandler* protocolHandler, BoatSpeed* boatSpeed, ConfigManager& config,
                       DataArray* dataArray, DatabaseAccess* database, DataStore& dataStore,
                       ExpeditionSender& expeditionSender, FastnetLogger& fastnetLogger, HeelAngle* heelAngle,
                       ManOverboard* manOverboard, MessageQueue<DataItem>* messageQueue, N2KSender* n2kSender,
                       NmeaLogger* nmeaLogger, RequestHandler* requestHandler, UserChannels* userChannels)
    : m_protocolHandler(protocolHandler), m_configManager(config), m_dataArray(dataArray),
      m_databaseAccess(database), m_dataStore(dataStore), m_boatSpeed(boatSpeed), m_magneticVariation(config),
      m_heelAngle(heelAngle), m_messageQueue(messageQueue), m_requestHandler(requestHandler)
{
    m_dampingManager = std::make_unique<DampingManager>(config, database, messageQueue);
    // Damped values of this processor beyond the service's built-in ones.
    const struct
    {
        eFieldId field;
        int seconds;
    } extraDamping[] = {
        {eFieldCurrentDirectnDegT, 5},
        {eFieldCurrentRateKts, 5},
        {eFieldBarometerMbar, 30},
        {eFieldAirTempDegC_1700, 20},
        {eFieldWaterTempDegC, 20},
    };
    for (const auto& extra : extraDamping)
        m_dampingManager->AddDampingField(extra.field, extra.seconds, eSenderOZProcessor, eInstanceInternal);

    m_hardwareVersion =
        std::make_unique<HardwareVersion>(messageQueue, database, std::chrono::steady_clock::now());

    m_windData =
        std::make_unique<WindData>(config, m_dampingManager.get(), database, dataStore, heelAngle, messageQueue);
    m_headingData = std::make_unique<HeadingData>(config, database, dataStore, messageQueue);
    m_depthData = std::make_unique<DepthData>(config, database, dataStore, messageQueue, requestHandler);
    m_gpsData = std::make_unique<GPSData>(config, database, dataStore, messageQueue);
    m_analogue =
        std::make_unique<Analogue>(config, m_dampingManager.get(), database, manOverboard, messageQueue);
    m_startTimer = std::make_unique<StartTimer>(config, messageQueue, database);
    m_environment = std::make_unique<Environment>(boatSpeed, config, database, dataStore, messageQueue);
    m_loadcell = std::make_unique<Loadcell>(config, database, messageQueue);
    m_wayPointManager = std::make_shared<WayPointManager>(config, database, dataStore);
    // Place of the rudder angle and the external time source.
    m_rudderData = std::make_unique<RudderData>(config, database, dataStore, messageQueue);
    m_systemTimeData = std::make_unique<SystemTimeData>(config, database, messageQueue);

    m_calcThread = std::make_unique<CalcThread>(boatSpeed, m_dampingManager.get(), dataStore, m_depthData.get(),
                                                m_gpsData.get(), m_headingData.get(), heelAngle, messageQueue,
                                                m_windData.get());
    if (nmeaLogger != nullptr)
        m_distributionThread = std::make_unique<DistributionThread>(
            protocolHandler, config, m_dampingManager.get(), database, dataStore, expeditionSender, fastnetLogger,
            m_headingData.get(), m_gpsData.get(), m_depthData.get(), m_analogue.get(), m_startTimer.get(), boatSpeed,
            dataArray, m_wayPointManager, heelAngle, m_environment.get(), m_loadcell.get(), manOverboard, messageQueue,
            n2kSender,
            *nmeaLogger, requestHandler, m_rudderData.get(), m_systemTimeData.get(), userChannels, m_windData.get());
    m_boatSpeedCalibrate =
        std::make_unique<BoatSpeedCalibrate>(boatSpeed, dataArray, dataStore, m_gpsData.get(), messageQueue);

    UpdateMagVarFromStoredPosition();
    // The channel names the web front end offers for Expedition.
    ExpeditionUtility::UpdateDatabase(database);
}

CalcEngine::~CalcEngine()
{
    m_storedPosition.reset();
    m_boatSpeedCalibrate.reset();
    // The distribution thread first: it reads the calculation objects and the sinks it was
    // given.
    if (m_distributionThread)
        m_distributionThread->StopThread();
    m_distributionThread.reset();
    if (m_calcThread)
        m_calcThread->StopThread();
    m_calcThread.reset();
    // Both threads are stopped: nothing reads the objects below any more. The waypoints
    // and routes are kept for the next start.
    if (m_wayPointManager)
        m_wayPointManager->SaveAll();
    m_systemTimeData.reset();
    m_rudderData.reset();
    m_loadcell.reset();
    m_environment.reset();
    m_startTimer.reset();
    m_analogue.reset();
    m_gpsData.reset();
    m_depthData.reset();
    m_headingData.reset();
    m_windData.reset();
    m_wayPointManager.reset();
    m_hardwareVersion.reset();
    m_dampingManager.reset();
}

void CalcEngine::StartCalcEngine()
{
    if (m_distributionThread)
        m_distributionThread->StartThread();
    if (m_calcThread)
        m_calcThread->StartThread();
}

void CalcEngine::StopCalcEngine()
{
    if (m_distributionThread)
        m_distributionThread->StopThread();
    if (m_calcThread)
        m_calcThread->StopThread();
}

void CalcEngine::UpdateDatabase()
{
    if (m_databaseAccess == nullptr)
        return;
    // A coordinate the source does not give stays NaN: a position is stored only whole,
    // never with a 0 standing in for a missing half.
    double latitude = std::numeric_limits<double>::quiet_NaN();
    double longitude = std::numeric_limits<double>::quiet_NaN();
    if (m_gpsData && m_gpsData->GetDecimalLatLong(latitude, longitude) && std::isfinite(latitude) &&
        std::isfinite(longitude))
    {
        m_databaseAccess->QueueDatabaseUpdate(Section::cLastKnownPosition, Key::cLatitude, SixDecimals(latitude));
        m_databaseAccess->QueueDatabaseUpdate(Section::cLastKnownPosition, Key::cLongitude, SixDecimals(longitude));
        char stamp[32];
        std::snprintf(stamp, sizeof(stamp), "%" PRId64, TimeUtility::CurrentTimestampMilliseconds());
        m_databaseAccess->QueueDatabaseUpdate(Section::cLastKnownPosition, Key::cUpdateDate, stamp);
    }
    // The logs as the boat-speed component holds them: the published copy may still be
    // older than a log the web has just set.
    if (m_boatSpeed != nullptr)
        m_boatSpeed->QueueTripLogs();
    if (m_wayPointManager)
        m_wayPointManager->SaveChanged();
    // The countdown length in whole minutes, so that a length a display or the sailing
    // software set survives a restart.
    if (m_startTimer)
        m_startTimer->QueueLength();
    if (m_loadcell)
    {
        m_loadcell->UpdateDatabaseWithN2KLoadcellsInfo();
        m_loadcell->UpdateDatabaseWithKVR3Channels();
    }
}

void CalcEngine::SetConfigurationReload(const std::string& hint)
{
    if (m_distributionThread)
        m_distributionThread->SetConfigurationReload(hint);
    if (string_compare(hint, Key::cDBReloadSettings))
    {
        if (m_requestHandler != nullptr)
            m_requestHandler->UpdatedSettings();
    }
    if (string_compare(hint, Key::cDBReloadGPS))
        UpdateMagVarFromStoredPosition();
}

void CalcEngine::UpdateMagVarFromStoredPosition()
{
    // A home that never stored a position has none: no (0, 0) and no variation for it.
    if (!m_configManager.HasKey(Section::cLastKnownPosition, Key::cLatitude) ||
        !m_configManager.HasKey(Section::cLastKnownPosition, Key::cLongitude))
        return;
    const std::string& section = Section::cLastKnownPosition;
    const PositionData fresh(m_configManager.GetCheckedDouble(section, Key::cLatitude, NAN, -90.0, 90.0),
                             m_configManager.GetCheckedDouble(section, Key::cLongitude, NAN, -180.0, 180.0));
    double latitude = NAN, longitude = NAN;
    fresh.GetDecimalPosition(latitude, longitude);
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        return;
    if (m_storedPosition && fresh == *m_storedPosition)
        return;
    if (!m_storedPosition)
        m_storedPosition = std::make_unique<PositionData>(fresh);
    else
        *m_storedPosition = fresh;
    Angle variation(0.0);
    m_magneticVariation.GetMagneticVariation(latitude, longitude, variation);
    if (m_messageQueue == nullptr)
        return;
    // No fix time: the history takes no fix from it (GPSData publishes the fixes with theirs).
    DataItem item(eSenderOZProcessor, static_cast<eSenderInstance>(0), nullptr, 'A');
    item.AddFloatDataElement(eFieldGNSSLatitude, latitude, true);
    item.AddFloatDataElement(eFieldGNSSLongitude, longitude, true);
    // Without a model the variation is unknown: magnetic values then stay unsent.
    if (MagneticVariation::IsVariationCalculated())
        item.AddAngleDataElement(eFieldMagneticVariationDeg, variation, false);
    m_messageQueue->PublishData(std::move(item));
}
