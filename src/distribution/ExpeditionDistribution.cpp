/*
 * Collects the boat's current values and passes them to the Expedition sink in small groups, so
 * that the work of one packet is spread over a cycle. The thread sleeps a slot, then RunSlot picks
 * the Send method for that slot; it fills a fresh record from the data store or from a sensor
 * object and gives it to m_sender. Many values are asked for by a primary sender pair with a
 * second pair as fallback. The running flag and the two pairs are what the thread shares with its
 * controller, so the pairs must be set before it starts. The sensor objects are optional, and
 * their pointers are tested before use.
 */
#include "distribution/ExpeditionDistribution.h"

#include "calc/DepthData.h"
#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/Angle.h"
#include "core/EventLogger.h"
#include "distribution/DepthDataInfo.h"
#include "distribution/EnvironmentDataInfo.h"
#include "distribution/ExpeditionChannelInfo.h"
#include "distribution/ExpeditionSender.h"
#include "distribution/LoadcellData.h"
#include "distribution/MOBWaypointDataInfo.h"
#include "distribution/SensorDataInfo.h"
#include "distribution/SpeedHeadingDataInfo.h"
#include "distribution/WindDataInfo.h"
#include "navigation/GPSData.h"
#include "navigation/GPSDataInfo.h"
#include "navigation/GPSLatLonDataInfo.h"
#include "navigation/GPSWaypointDataInfo.h"
#include "navigation/MagneticVariation.h"
#include "navigation/Tides.h"
#include "navigation/WindData.h"
#include "sensors/Alarm.h"
#include "sensors/Loadcell.h"
#include "sensors/ManOverboard.h"
#include "sensors/RudderData.h"
#include "sensors/StartTimer.h"
#include "store/DataStore.h"
#include "system/NetworkConfigDetails.h"
#include "system/NetworkUtils.h"

#include <chrono>
#include <cmath>
#include <list>
#include <map>
#include <set>
#include <string>

namespace
{
// The amplifier boards' loadcell readings: sender 35, the station as instance.
constexpr uint16_t cLoadcellSender = 0x23;
// A pair holds the sender in its high byte and the instance in its low byte, so this is sender
// 0x0E, instance 0.
constexpr uint16_t cMainInterfaceBoardPair = 0x0E00;
constexpr uint16_t cAnyPair = 0;
} // namespace

ExpeditionDistribution::ExpeditionDistribution(ConfigManager& config, DatabaseAccess* database,
                                               DataStore& dataStore, ExpeditionSender& sender,
                                               ExpeditionChannelInfo* channelInfo, GPSData* gpsData,
                                               DepthData* depthData, ManOverboard* manOverboard,
                                               Analogue* /*analogue*/, StartTimer* startTimer, Tides* tides,
                                               HeadingData* /*headingData*/, HeelAngle* /*heelAngle*/,
                                               Environment* /*environment*/, RudderData* rudderData,
                                               WindData* windData)
    : m_config(config), m_database(database), m_dataStore(dataStore), m_channelInfo(channelInfo), m_sender(sender),
      m_gpsData(gpsData), m_depthData(depthData), m_manOverboard(manOverboard), m_startTimer(startTimer),
      m_tides(tides), m_rudderData(rudderData), m_windData(windData)
{
    // The thread reads both pairs without a lock, so they have to be in place before it can start.
    ReadPairs();
    if (HasConnection())
        StartThread();
    m_sender.LoadConfig(false);
}

ExpeditionDistribution::~ExpeditionDistribution()
{
    // Stopped here rather than left to the base class: the thread uses this class's mutex,
    // condition variable and Send methods, which are gone by the time the base destructor runs.
    StopThread();
}

int ExpeditionDistribution::SlotLengthMs(int frequency)
{
    // The range test also keeps zero out of the division. Both divisions drop their remainder, so
    // a cycle runs slightly short: frequency 4 gives 250 / 14 = 17 ms, and 14 slots then sleep 238
    // ms, not 250. Frequency 10 gives 100 / 14 = 7 ms, the same length as the value for anything
    // out of range.
    if (frequency >= 1 && frequency <= 10)
        return 1000 / frequency / cSlotsPerCycle;
    return 7;
}

bool ExpeditionDistribution::StartThread()
{
    return StartThreadWith([this] { SenderThread(); }, "Failed to Start Network Sender Thread");
}

void ExpeditionDistribution::StopThread()
{
    {
        // The flag changes under the mutex SleepSlot waits with. Without it, the change and the
        // notification could fall between the sleeper's test of the flag and its wait, and the
        // stop would go unnoticed until the slot ran out.
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_running = false;
    }
    m_wake.notify_all();
    // The base call comes last, since it waits for a thread that must first have been told to stop
    // and woken.
    IThread::StopThread();
}

void ExpeditionDistribution::LoadConfig()
{
    // The thread is joined before the pairs change; the sink rebuilds its outputs after
    // the new thread has started, under its own lock.
    StopThread();
    ReadPairs();
    if (HasConnection())
        StartThread();
    m_sender.LoadConfig(false);
}

void ExpeditionDistribution::ReadPairs()
{
    // With damping on, readers ask for 0x1000 first and 0x0F00 second; with it off, both pairs are
    // 0x0F00 and the fallback adds nothing.
    m_primaryPair =
        m_config.GetBoolValue(Section::cDistribution, Key::cDampNetworkData) ? cDampedPair : cCalculatedPair;
    m_fallbackPair = cCalculatedPair;
}

bool ExpeditionDistribution::HasConnection()
{
    // The lists are filled only because the lookup needs somewhere to put its results; just the
    // two return values count here.
    std::list<NetworkConfigDetails> outputs;
    std::list<NetworkConfigDetails> servers;
    const bool udp = NetworkUtils::GetNetworkConfigDetails(m_config, m_database, outputs, Key::cExpeditionFormat,
                                                           eUDPOutput);
    const bool tcp = NetworkUtils::GetNetworkConfigDetails(m_config, m_database, servers, Key::cExpeditionFormat,
                                                           eTCPServer);
    return udp || tcp;
}

bool ExpeditionDistribution::SleepSlot(int slotMs)
{
    std::unique_lock<std::mutex> lock(m_sleepMutex);
    // The predicate makes a spurious wake-up go back to waiting for the rest of the slot, and
    // makes the call return at once if the stop came before the wait began.
    m_wake.wait_for(lock, std::chrono::milliseconds(slotMs), [this] { return !m_running.load(); });
    return m_running.load();
}

void ExpeditionDistribution::SenderThread()
{
    if (EventLogger::GetInstance().GetLogLevel() > 1)
        EventLogger::Debug("#%s Thread Started", cThreadName);
    SetThreadName(cThreadName);
    // Read once for the life of the thread, so a changed frequency takes effect only when
    // LoadConfig starts a new one.
    const int slotMs = SlotLengthMs(m_config.GetIntValue(Section::cDistribution, Key::cOutputFrequency));
    bool running = true;
    while (running && m_running.load())
    {
        for (int slot = 0; slot < cSlotsPerCycle; ++slot)
        {
            // Sleeping comes before the work, so the first values are read one slot length after
            // the start, and a stop during the sleep prevents the slot's task.
            if (!SleepSlot(slotMs))
            {
                // The break leaves only the inner loop; this flag ends the outer one.
                running = false;
                break;
            }
            // Caught per slot, so a failing task costs the rest of its own slot and the cycle goes
            // on with the next. In slot 13 that rest can include SendBuffer.
            try
            {
                RunSlot(slot);
            }
            catch (const std::exception& e)
            {
                EventLogger::Error("Exception caught in Expedition output thread %s", e.what());
            }
        }
    }
    if (EventLogger::GetInstance().GetLogLevel() > 1)
        EventLogger::Debug("$%s Thread Exit", cThreadName);
}

void ExpeditionDistribution::RunSlot(int slot)
{
    switch (slot)
    {
    case 0:
        SendWindData();
        break;
    case 2:
        SendSpeedHeadingData();
        break;
    case 3:
        SendGPSData();
        break;
    case 4:
        SendWaypointData();
        break;
    case 5:
        SendDepthData();
        break;
    case 6:
        SendEnvironmentData();
        break;
    case 7:
        SendTripLogs();
        break;
    case 8:
        SendMOBAndTimer();
        break;
    case 10:
        SendTides();
        break;
    case 11:
        SendSensorData();
        break;
    case 13:
        SendUserData();
        SendLoadcellData();
        // Must stay last in the cycle, so that the user and loadcell values just handed over are
        // with the sink before it sends.
        m_sender.SendBuffer();
        break;
    default: // slots 1, 9 and 12 only sleep
        break;
    }
}

void ExpeditionDistribution::SendWindData()
{
    WindDataInfo wind;
    m_dataStore.RetrieveAngleData(eFieldAppWindAngle, m_primaryPair, m_fallbackPair, wind.apparentWindAngle,
                                  cMaxAgeMs);
    m_dataStore.RetrieveFloatData(eFieldAppWindSpeedKts, m_primaryPair, m_fallbackPair, wind.apparentWindSpeed,
                                  cMaxAgeMs);
    m_dataStore.RetrieveAngleData(eFieldTrueWindAngle, m_primaryPair, m_fallbackPair, wind.trueWindAngle, cMaxAgeMs);
    // True wind speed, like true wind direction below, is asked for by the calculated pair alone,
    // even with damping on.
    m_dataStore.RetrieveFloatData(eFieldTrueWindSpeedKts, m_fallbackPair, wind.trueWindSpeed, cMaxAgeMs);
    m_dataStore.RetrieveFloatData(eFieldVMGKts, m_primaryPair, m_fallbackPair, wind.vmg, cMaxAgeMs);
    m_dataStore.RetrieveFloatData(eFieldSignedLeeway, m_primaryPair, m_fallbackPair, wind.leeway, cMaxAgeMs);
    m_dataStore.RetrieveAngleData(eFieldTrueWindDirDegT, m_fallbackPair, wind.trueWindDirection, cMaxAgeMs);
    if (m_windData != nullptr)
    {
        // Masthead values are read under the pair the wind object names at this moment, with no
        // fallback to another sender.
        const unsigned short masthead = m_windData->getSenderPair();
        m_dataStore.RetrieveAngleData(eFieldMAWADeg, masthead, wind.mastheadWindAngle, cMaxAgeMs);
        m_dataStore.RetrieveFloatData(eFieldMAWSKts, masthead, wind.mastheadWindSpeed, cMaxAgeMs);
    }
    m_sender.SendWindData(wind);
}

void ExpeditionDistribution::SendSpeedHeadingData()
{
    SpeedHeadingDataInfo speed;
    m_dataStore.RetrieveAngleData(eFieldHeadingDegT_1500, m_primaryPair, m_fallbackPair, speed.headingTrue, cMaxAgeMs);
    // Magnetic heading and course are derived from the true values just read, so each conversion
    // has to follow its own read.
    speed.headingMagnetic = MagneticVariation::ConvertTrueToMagnetic(speed.headingTrue);
    m_dataStore.RetrieveAngleData(eFieldCourseDegT, m_primaryPair, m_fallbackPair, speed.courseTrue, cMaxAgeMs);
    speed.courseMagnetic = MagneticVariation::ConvertTrueToMagnetic(speed.courseTrue);
    speed.headingValid = std::isfinite(speed.headingTrue.Degrees());
    double yawRate = NAN;
    // Copied only after a successful read; otherwise the record keeps its initial yaw rate. The
    // rate comes from the calculated pair whatever the damping setting.
    if (m_dataStore.RetrieveFloatData(eFieldYawGyroRate, cCalculatedPair, yawRate, cMaxAgeMs))
        speed.yawRate = yawRate;
    // An unknown boat speed stays not a number: the sink leaves its channel out.
    if (!m_dataStore.RetrieveFloatData(eFieldBoatSpeedKts_1200, m_primaryPair, cCalculatedPair, speed.boatSpeed,
                                       cMaxAgeMs))
        speed.boatSpeed = NAN;
    m_sender.SendSpeedHeadingData(speed);
}

void ExpeditionDistribution::SendGPSData()
{
    GPSLatLonDataInfo position;
    GPSData::GetDefaultGPSPosition(position);
    m_sender.SendLatLong(position);

    GPSDataInfo gnss;
    // Both courses are read from the store, unlike in SendSpeedHeadingData, where the magnetic one
    // is computed from the true one.
    m_dataStore.RetrieveAngleData(eFieldGNSSCOGT, m_primaryPair, m_fallbackPair, gnss.m_courseTrue, cMaxAgeMs);
    m_dataStore.RetrieveAngleData(eFieldGNSSCOGM, m_primaryPair, m_fallbackPair, gnss.m_courseMagnetic, cMaxAgeMs);
    double sog = NAN;
    if (m_dataStore.RetrieveFloatData(eFieldGNSSSOGKts, m_primaryPair, m_fallbackPair, sog, cMaxAgeMs))
        gnss.m_speedOverGround = sog;
    gnss.m_variation = MagneticVariation::GetMagneticVariation();
    m_sender.SendGPSData(gnss);
}

void ExpeditionDistribution::SendWaypointData()
{
    GPSWaypointDataInfo waypoint;
    bool filled = false;
    // The alarm's waypoint takes precedence, and the GPS is asked only when the alarm fills none.
    // The lambda writes to locals by reference, and they are read right after Use, so it has to
    // have run by then.
    Alarm::GetInstance().Use([&](Alarm& alarm) { filled = alarm.GetGPSWaypointData(waypoint); });
    if (!filled && m_gpsData != nullptr)
        filled = m_gpsData->GetGPSWaypointData(waypoint);
    if (filled)
        m_sender.SendGPSWaypointData(waypoint);
}

void ExpeditionDistribution::SendDepthData()
{
    if (m_depthData == nullptr)
        return;
    std::list<DepthDataInfo> depths;
    if (!m_depthData->GetDepthData(depths))
        return;
    const auto defaultSource = static_cast<uint32_t>(m_depthData->GetDefaultSourceNumber());
    for (DepthDataInfo& depth : depths)
        if (depth.sourceIndex == defaultSource)
        {
            depth.defaultSource = true;
            // At most one depth is marked here, the first whose index matches; with no match the
            // list still goes out.
            break;
        }
    m_sender.SendDepthData(depths);
}

void ExpeditionDistribution::SendEnvironmentData()
{
    EnvironmentDataInfo environment;
    double celsius = NAN;
    // Both temperatures are asked for by the damped pair alone, independent of the damping
    // setting.
    if (m_dataStore.RetrieveFloatData(eFieldWaterTempDegC, cDampedPair, celsius, cMaxAgeMs))
    {
        environment.seaTemperatureC = celsius;
        // For example, 20 degrees Celsius gives 20 * 1.8 + 32 = 68 Fahrenheit.
        environment.seaTemperatureF = celsius * 1.8 + 32.0;
    }
    if (m_dataStore.RetrieveFloatData(eFieldAirTempDegC_1700, cDampedPair, celsius, cMaxAgeMs))
    {
        environment.airTemperatureC = celsius;
        environment.airTemperatureF = celsius * 1.8 + 32.0;
    }
    double barometer = NAN;
    // The main interface board's pair is tried first. The last argument is 0 here, not the 5000 ms
    // used for the temperatures.
    if (m_dataStore.RetrieveFloatData(eFieldBarometerMbar, cMainInterfaceBoardPair, cAnyPair, barometer, 0))
        environment.barometer = barometer;
    m_sender.SendEnvironment(environment);
}

void ExpeditionDistribution::SendTripLogs()
{
    double trip = NAN;
    double total = NAN;
    // This result is not tested; a trip left at its initial NaN is caught by the finite check
    // below. The two logs go out together or not at all.
    m_dataStore.RetrieveFloatData(eFieldWaterTripLogNm, m_primaryPair, m_fallbackPair, trip, 0);
    if (m_dataStore.RetrieveFloatData(eFieldWaterStoredLogNm, m_primaryPair, m_fallbackPair, total, 0) &&
        std::isfinite(trip) && std::isfinite(total))
        m_sender.SendTripLogs(trip, total);
}

void ExpeditionDistribution::SendMOBAndTimer()
{
    if (m_manOverboard != nullptr && m_manOverboard->IsActive())
    {
        // Without a range (false) its range and bearings are unknown, and nothing goes out.
        MOBWaypointDataInfo mob;
        m_manOverboard->GetMOBPosition(mob);
        m_sender.SendMOBWaypointData(mob);
    }
    int packed = 0;
    if (m_startTimer != nullptr && m_startTimer->TimerValue(packed))
        m_sender.SendStartTimer(packed);
}

void ExpeditionDistribution::SendTides()
{
    if (m_tides == nullptr)
        return;
    double drift = 0.0;
    Angle set(0.0);
    // The zeros above are only starting values: they are not sent when no calculated tide is
    // available.
    if (m_tides->GetCalculatedTideData(drift, set, false))
        m_sender.SendTides(drift, set);
}

void ExpeditionDistribution::SendSensorData()
{
    SensorDataInfo sensors;
    if (m_rudderData != nullptr)
        m_rudderData->GetRudderAngle(sensors.rudderAngle);
    // Heel and trim use the calculated pair alone, while mast rotation follows the damping
    // setting.
    m_dataStore.RetrieveAngleData(eFieldHeelAngleDeg, cCalculatedPair, sensors.heel, cMaxAgeMs);
    m_dataStore.RetrieveAngleData(eFieldTrimAngle, cCalculatedPair, sensors.trimAngle, cMaxAgeMs);
    m_dataStore.RetrieveAngleData(eFieldMastRotation, m_primaryPair, m_fallbackPair, sensors.mastRotation, cMaxAgeMs);
    m_sender.SendSensorData(sensors);
}

void ExpeditionDistribution::SendUserData()
{
    std::map<unsigned short, double> values;
    if (m_channelInfo != nullptr)
        for (const ExpeditionUserConfiguration& row : m_channelInfo->GetExportChannels())
        {
            // Keeps the row's instance and swaps its sender for the damped one: 0x0F02 becomes
            // 0x1002. That damped value is tried first, even with damping off, and the row's own
            // pair is the fallback.
            const auto damped = static_cast<uint16_t>((row.senderPair & 0x00FF) | cDampedPair);
            double value = NAN;
            if (m_dataStore.RetrieveFloatData(row.field, damped, row.senderPair, value, cMaxAgeMs))
                values[static_cast<unsigned short>(row.channel)] = value;
        }
    // Called even with an empty map, as happens without channel information or when no row has a
    // value.
    m_sender.SendUserData(values);
}

void ExpeditionDistribution::SendLoadcellData()
{
    // A copy taken under the loadcell lock.
    const std::set<int> stations = Loadcell::GetN2kLoadcells();
    std::list<LoadcellData> readings;
    for (int station : stations)
    {
        double value = NAN;
        // Station 3 gives 0x2303. Only the low byte of the station is used, here and in m_station,
        // so stations need to lie within 0 to 255 to stay distinct.
        const auto pair = static_cast<uint16_t>((cLoadcellSender << 8) | (station & 0xFF));
        if (!m_dataStore.RetrieveFloatData(eFieldLoadcellCh1, pair, value, cMaxAgeMs))
            continue;
        LoadcellData reading;
        reading.m_value = value;
        reading.m_marker = LoadcellData::cReadingMarker;
        reading.m_station = static_cast<uint8_t>(station);
        readings.push_back(reading);
    }
    if (!readings.empty())
        m_sender.SendLoadcellData(readings);
}
