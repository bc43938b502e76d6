#include "calc/CalcEngine.h"

#include "calc/DampingManager.h"
#include "calc/DepthData.h"
#include "calc/HardwareVersion.h"
#include "calc/HeadingData.h"

#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "store/DataStore.h"

#include <chrono>
#include <cstdio>

namespace
{
constexpr unsigned short cProcessorPair = 0x0F00;

std::string SixDecimals(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}
} // namespace

CalcEngine::CalcEngine(OZProtocolHandler* /*protocolHandler*/, BoatSpeed* /*boatSpeed*/, ConfigManager& config,
                       DatabaseAccess* database, DataStore& dataStore, FastnetLogger& /*fastnetLogger*/,
                       MessageQueue<DataItem>* messageQueue, NmeaLogger* /*nmeaLogger*/,
                       RequestHandler* requestHandler)
    : m_configManager(config), m_databaseAccess(database), m_dataStore(dataStore), m_messageQueue(messageQueue),
      m_requestHandler(requestHandler)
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
    m_headingData = std::make_unique<HeadingData>(config, database, dataStore, messageQueue);
    m_depthData = std::make_unique<DepthData>(config, database, dataStore, messageQueue, requestHandler);
}

CalcEngine::~CalcEngine()
{
    m_depthData.reset();
    m_headingData.reset();
    m_hardwareVersion.reset();
    m_dampingManager.reset();
}

void CalcEngine::StartCalcEngine()
{
    // The distribution and calculation threads join here as they are built.
}

void CalcEngine::StopCalcEngine()
{
}

void CalcEngine::UpdateDatabase()
{
    if (m_databaseAccess == nullptr)
        return;
    double value = 0.0;
    if (m_dataStore.RetrieveFloatData(eFieldWaterTripLogM, cProcessorPair, value, 0))
        m_databaseAccess->QueueDatabaseUpdate(Section::cSettings, Key::cTripLog, SixDecimals(value));
    if (m_dataStore.RetrieveFloatData(eFieldWaterLogStoredLogM, cProcessorPair, value, 0))
        m_databaseAccess->QueueDatabaseUpdate(Section::cSettings, Key::cStoredLog, SixDecimals(value));
}

void CalcEngine::SetConfigurationReload(const std::string& /*hint*/)
{
    // The distribution thread, the board settings ("Settings") and the magnetic variation
    // ("GPS") take their hints here as they are built.
}
