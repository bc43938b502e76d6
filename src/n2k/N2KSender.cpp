/*
 * Turns navigation records into NMEA 2000 messages and puts them on the bus. A typical operation
 * asks CanSend for its group, converts the record's knots, degrees, millibars or Celsius to the
 * units of the PGN, fills an N2KMsg and passes it to Send. Garmin items and channel labels instead
 * go through QueuePaced to PacingThread, which calls the same Send with a pause after each
 * message. The transmit set, the node and the paced queue each have their own mutex, while the
 * sequence identifiers have none, so the operations that step them must stay on one thread.
 */
#include "n2k/N2KSender.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/IThread.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "fastnet/FastNetData.h"
#include "logging/N2kLogger.h"
#include "n2k/BAndGCompassCalibration.h"
#include "n2k/BAndGMessages.h"
#include "n2k/GarminMessages.h"
#include "n2k/N2KHandler.h"
#include "n2k/N2kMessages.h"
#include "n2k/NMEA2000_OZProcessor.h"
#include "navigation/MagneticVariation.h"

#include <chrono>
#include <cmath>
#include <vector>

namespace
{
constexpr uint8_t cProcessorSource = 15;
constexpr double cMetresPerSecondPerKnot = 0.51445;
constexpr double cKelvinOffset = 273.15;
constexpr double cPascalPerMillibar = 100.0;
constexpr double cMetresPerNauticalMile = 1852.0;
// The highest value that WrapSID and StepSID leave alone when they test an identifier.
constexpr uint8_t cMaxSID = 250;
constexpr auto cPacing = std::chrono::milliseconds(10);
constexpr int64_t cSecondsPerDay = 86400;
// The last fix quality (GGA) and GNSS method (PGN 129029) numbered alike: 8, simulated.
constexpr int32_t cLastFixQuality = 8;
// A sounder without a depth reports -999.9.
constexpr double cNoDepth = -999.9;
// Depths from -1019.9 to -979.9 count as the no-depth report, so a value that was rounded or
// slightly shifted on its way is still recognised.
constexpr double cNoDepthBand = 20.0;
constexpr uint32_t cFullUpdatePasses = 30;
// The key looked up in a channel's formats when its label is sent.
constexpr uint8_t cLabelNode = 9;

// B&G channels.
constexpr uint16_t cChannelCourse = 105;
constexpr uint16_t cChannelMastRotation = 156;
constexpr uint16_t cChannelMOBBearing = 185;
constexpr uint16_t cChannelMOBDistance = 186;
constexpr uint16_t cChannelMOBLatitude = 299;
constexpr uint16_t cChannelMOBLongitude = 300;
constexpr uint8_t cCommandMOBRaised = 107;
constexpr uint8_t cCommandMOBCleared = 108;

// Tells a known value from an unknown one: NaN and both infinities count as unknown throughout the
// send operations.
bool Finite(double value)
{
    return std::isfinite(value);
}

bool Finite(const Angle& angle)
{
    return std::isfinite(angle.Degrees());
}

// The value, or the codec's not-available value when it is not finite.
double OrNA(double value)
{
    return Finite(value) ? value : N2kDoubleNA;
}

// The test comes before the multiplication, so an unknown angle leaves as the exact marker the
// encoder compares with. 180 degrees give about 3.1416.
double Radians(double degrees)
{
    return Finite(degrees) ? degrees * Angle::cRadiansPerDegree : N2kDoubleNA;
}

double Radians(const Angle& angle)
{
    return Radians(angle.Degrees());
}

// 10 knots give 5.1445 m/s; an unknown speed gives the not-available marker.
double MetresPerSecond(double knots)
{
    return Finite(knots) ? knots * cMetresPerSecondPerKnot : N2kDoubleNA;
}

// A sequence identifier that starts again at 0 once it is above 250.
void WrapSID(uint8_t& sid)
{
    // Where a caller steps the identifier first and wraps afterwards, 250 becomes 251 and then 0,
    // so the values used are 0 to 250.
    if (sid > cMaxSID)
        sid = 0;
}

// Steps a sequence identifier: back to 0 once it is above 250, else one on.
void StepSID(uint8_t& sid)
{
    if (sid > cMaxSID)
        sid = 0;
    else
        ++sid;
}

// Today's date as the 16-bit day count that the date fields of the PGNs take.
uint16_t DaysSinceEpoch()
{
    return static_cast<uint16_t>(TimeUtility::GetDaysSinceEpoch());
}

// Every compass type other than eCompassMagnetic makes the callers choose the true reference.
bool CompassIsMagnetic()
{
    return FastNetData::CurrentCompassType() == eCompassMagnetic;
}

// Metres of a log in nautical miles as the PGN's 32-bit count; not available when it
// does not fit.
uint32_t LogMetres(double nauticalMiles)
{
    // 12.5 nautical miles are 23150 metres. An unknown log stays non-finite through the product
    // and is caught by the next test.
    const double metres = nauticalMiles * cMetresPerNauticalMile;
    // The range is tested before the cast because converting a double that does not fit an
    // unsigned integer is undefined. The marker itself is excluded too, so no real distance can
    // read as not available.
    if (!Finite(metres) || metres < 0.0 || metres >= static_cast<double>(N2kUInt32NA))
        return N2kUInt32NA;
    return static_cast<uint32_t>(metres);
}

// The GNSS method of PGN 129029 for a fix quality of the position record: GGA's fix
// qualities 0 to 8 and NMEA 2000's methods share their numbers (no fix, GNSS, DGNSS, precise,
// RTK fixed, RTK float, estimated, manual, simulated); anything else is not available.
tN2kGNSSmethod MethodOf(int32_t quality)
{
    // Both ends are tested before the cast, so a negative quality or one of 9 and more never
    // becomes an enumerator.
    if (quality < N2kGNSSm_noGNSS || quality > cLastFixQuality)
        return N2kGNSSm_Unavailable;
    return static_cast<tN2kGNSSmethod>(quality);
}

uint8_t SatellitesOf(int32_t count)
{
    // A count of 12 passes unchanged. A negative count, or one that reaches the marker or exceeds
    // it, becomes the marker instead of being cut down to a wrong 8-bit number.
    return count >= 0 && count < N2kUInt8NA ? static_cast<uint8_t>(count) : N2kUInt8NA;
}
} // namespace

N2KSender::N2KSender(BAndGCompassCalibration* compassCalibration, ConfigManager& config,
                     MessageQueue<DataItem>* messageQueue, N2kLogger& logger)
    : IDataItemObserver(messageQueue), m_compassCalibration(compassCalibration), m_config(config), m_logger(logger)
{
    // The transmit set is filled before the thread starts and before the subscription, so no
    // configuration notice can arrive ahead of the first load.
    LoadConfig(true);
    // Started in the body, when every member the thread uses has been constructed.
    m_pacingThread = std::thread([this] { PacingThread(); });
    if (m_messageQueue)
        m_messageQueue->Subscribe(eSenderConfig, this);
}

N2KSender::~N2KSender()
{
    LeaveBus();
    {
        // The flag is set under the mutex the pacing thread waits with; otherwise the thread could
        // test it, miss the notification and sleep on.
        std::lock_guard<std::mutex> lock(m_pacedMutex);
        m_stopPacing = true;
    }
    m_pacedSignal.notify_all();
    // The join must finish before the members are destroyed. Paced messages still in the queue are
    // dropped, since the thread tests the stop flag before it takes the next one.
    if (m_pacingThread.joinable())
        m_pacingThread.join();
}

void N2KSender::Update(const DataItem& item)
{
    if (item.m_configId == eConfigCanBus)
        LoadConfig(false);
}

// Builds a fresh set in a local map and swaps it in at the end, so CanSend sees either the old set
// or the new one and never a half-filled one. The configuration is read without holding the lock.
void N2KSender::LoadConfig(bool /*fullReload*/)
{
    EventLogger::LogEvent("Loading configuration for N2K Sender Module");
    std::map<eSourceType, bool> transmitSet;
    // Only keys whose value reads as true enter the set; CanSend looks for the key alone, so a
    // group that is switched off must be absent rather than stored as false.
    for (const std::string& key : m_config.GetKeys(Section::cCanBusTransmit))
        if (m_config.GetBoolValue(Section::cCanBusTransmit, key))
            transmitSet[N2KHandler::GetSourceTypeFromString(key)] = true;
    // An empty "mob" value switches the man-overboard group on, unlike the other groups, which
    // need a value that reads as true.
    if (m_config.GetStringValue(Section::cCanBusTransmit, "mob").empty())
        transmitSet[eSourceMOB] = true;
    std::lock_guard<std::mutex> lock(m_transmitMutex);
    // The previous set ends up in the local map, which is freed after the lock has been released.
    m_transmitSet.swap(transmitSet);
}

bool N2KSender::CanSend(eSourceType type)
{
    std::lock_guard<std::mutex> lock(m_transmitMutex);
    return m_transmitSet.find(type) != m_transmitSet.end();
}

bool N2KSender::IsValidUserChannel(uint16_t channel)
{
    return (channel >= 16 && channel <= 27) || (channel >= 42 && channel <= 45) || (channel >= 56 && channel <= 59) ||
           (channel >= 61 && channel <= 64) || (channel >= 239 && channel <= 248);
}

void N2KSender::Send(N2KMsg& message)
{
    {
        // The distribution operations and the pacing thread both come through here; the lock keeps
        // their calls to the node from overlapping.
        std::lock_guard<std::mutex> lock(m_nodeMutex);
        // Asked every time: a node that has gone is never used.
        m_node = NMEA2000_OZProcessor::GetInstance();
        if (m_node)
            m_node->SendMsg(message, 0);
    }
    // Runs without a node as well, so the monitor shows the traffic even when nothing reaches the
    // bus.
    m_logger.StoreSentence(message);
}

void N2KSender::SendWindData(const WindDataInfo& data)
{
    if (!CanSend(eSourceWind))
        return;
    WrapSID(m_windDataSID);
    // One step per record: the up to three wind messages below share this identifier, which marks
    // them as belonging to the same measurement.
    ++m_windDataSID;
    N2KMsg message(cProcessorSource);
    if (Finite(data.trueWindDirection) && Finite(data.trueWindSpeed))
    {
        // Works on a local copy because the record is const. The direction is rounded to whole
        // degrees before it becomes radians; the two wind angles below are not rounded.
        double direction = data.trueWindDirection.Degrees();
        data.trueWindDirection.RoundAngle_360(direction, eDecimalPlaces0);
        SetN2kPGN130306(message, m_windDataSID, MetresPerSecond(data.trueWindSpeed), Radians(direction),
                        N2kWind_True_North);
        Send(message);
    }
    // The angle field of the PGN is unsigned, so the angle is brought into one turn before it is
    // converted.
    if (Finite(data.trueWindAngle) && Finite(data.trueWindSpeed))
    {
        SetN2kPGN130306(message, m_windDataSID, MetresPerSecond(data.trueWindSpeed),
                        Radians(Angle::OneTurn(data.trueWindAngle.Degrees())), N2kWind_True_boat);
        Send(message);
    }
    if (Finite(data.apparentWindAngle) && Finite(data.apparentWindSpeed))
    {
        SetN2kPGN130306(message, m_windDataSID, MetresPerSecond(data.apparentWindSpeed),
                        Radians(Angle::OneTurn(data.apparentWindAngle.Degrees())), N2kWind_Apparent);
        Send(message);
    }
}

void N2KSender::SendSpeedHeadingData(const SpeedHeadingDataInfo& data)
{
    WrapSID(m_boatSpeedSID);
    N2KMsg message(cProcessorSource);
    if (CanSend(eSourceSpeed) && Finite(data.boatSpeed))
    {
        SetN2kPGN128259(message, m_boatSpeedSID, MetresPerSecond(data.boatSpeed), N2kDoubleNA, N2kSWRT_Paddle_wheel);
        Send(message);
        ++m_boatSpeedSID;
    }
    if (CanSend(eSourceHeading) && data.headingValid)
    {
        // Until a variation has been computed it is not known, not 0.
        const double variation = MagneticVariation::IsVariationCalculated()
                                     ? Radians(MagneticVariation::GetMagneticVariation())
                                     : N2kDoubleNA;
        // Thins out the variation message. m_boatSpeedSID steps only when a speed message is sent,
        // so with a speed on each call the variation goes out on about every second one.
        if (m_boatSpeedSID % 2 == 0)
        {
            SetN2kPGN127258(message, m_magVarSID++, N2kmagvar_WMM2020, DaysSinceEpoch(), variation);
            Send(message);
        }
        // Only the heading of the configured compass type is sent. If that one is unknown there is
        // no heading message, even when the other one is known.
        const bool magnetic = CompassIsMagnetic();
        const Angle& heading = magnetic ? data.headingMagnetic : data.headingTrue;
        if (Finite(heading))
        {
            SetN2kPGN127250(message, m_boatSpeedSID, Radians(heading), N2kDoubleNA, variation,
                            magnetic ? N2khr_magnetic : N2khr_true);
            Send(message);
        }
    }
    if (CanSend(eSourceMOB))
    {
        // The factor is applied only to a known course: a multiplied marker would no longer equal
        // N2kDoubleNA and would be sent as a number. 90 degrees give about 157.08.
        const double course = Finite(data.courseTrue) ? Radians(data.courseTrue) * 100.0 : N2kDoubleNA;
        BAndGMessages::SetN2kPGN130824(message, {cChannelCourse}, {course});
        Send(message);
    }
}

void N2KSender::SendLatLong(const GPSLatLonDataInfo& data)
{
    if (!data.m_valid)
        return;
    // The date comes from the current clock and serves both the position and the system time
    // message.
    const uint16_t days = DaysSinceEpoch();
    N2KMsg message(cProcessorSource);
    if (CanSend(eSourcePosition))
    {
        SetN2kPGN129025(message, OrNA(data.m_latitude), OrNA(data.m_longitude));
        Send(message);
        // The time of day is taken from the current clock, whereas the system time message below
        // uses the record's own m_utTime. Altitude, dilution and geoidal separation are not in the
        // record and go out as not available.
        SetN2kPGN129029(message, m_positionSID, days,
                        static_cast<double>(TimeUtility::CurrentTimestampSinceMidnightSeconds()),
                        OrNA(data.m_latitude), OrNA(data.m_longitude), N2kDoubleNA, N2kGNSSt_GPS,
                        MethodOf(data.m_integrity), SatellitesOf(data.m_satellites), N2kDoubleNA, N2kDoubleNA,
                        N2kDoubleNA, 0, N2kGNSSt_GPS, 0, N2kDoubleNA);
        Send(message);
    }
    if (CanSend(eSourceSystemTime))
    {
        // The step happens here and not with the position, so the 129029 of the next call carries
        // the same identifier as this time message.
        ++m_positionSID;
        WrapSID(m_positionSID);
        // The second addition and modulo keep times before 1970 in range: -1 gives -1, then 86399,
        // and stays 86399.
        const int64_t seconds = ((data.m_utTime % cSecondsPerDay) + cSecondsPerDay) % cSecondsPerDay;
        SetN2kPGN126992(message, m_positionSID, days, static_cast<double>(seconds), N2ktimes_GPS);
        Send(message);
    }
}

void N2KSender::SendGPSData(const GPSDataInfo& data)
{
    if (!CanSend(eSourcePosition))
        return;
    StepSID(m_gpsSID);
    const bool magnetic = CompassIsMagnetic();
    N2KMsg message(cProcessorSource);
    // Reference and course are chosen by the same flag and must stay in step. The message goes out
    // even with an unknown course or speed, each marked as not available.
    SetN2kPGN129026(message, m_gpsSID, magnetic ? N2khr_magnetic : N2khr_true,
                    Radians(magnetic ? data.m_courseMagnetic : data.m_courseTrue),
                    MetresPerSecond(data.m_speedOverGround));
    Send(message);
}

void N2KSender::SendGPSWaypointData(const GPSWaypointDataInfo& data)
{
    if (!CanSend(eSourceNavigation))
        return;
    ++m_wptSID;
    WrapSID(m_wptSID);
    N2KMsg message(cProcessorSource);
    if (Finite(data.m_xte))
    {
        SetN2kPGN129283(message, m_wptSID, N2kxtem_Autonomous, false, data.m_xte);
        Send(message);
    }
    // Calls alternate between the two references: an even identifier sends the true bearings, an
    // odd one the magnetic bearings.
    const bool even = m_wptSID % 2 == 0;
    // The members are references into the record, which outlives this local array.
    const struct
    {
        const Angle& bearingTrue;
        const Angle& bearingMagnetic;
        double distance;
        tN2kDistanceCalculationType type;
    } legs[] = {{data.m_bearingGCTrue, data.m_bearingGCMagnetic, data.m_distanceGC, N2kdct_GreatCircle},
                {data.m_bearingRLTrue, data.m_bearingRLMagnetic, data.m_distanceRL, N2kdct_RhumbLine}};
    for (const auto& leg : legs)
    {
        // A leg is left out when its true bearing, its distance or the waypoint's latitude is
        // unknown. The true bearing is the one tested even on a call that sends the magnetic one.
        if (!Finite(leg.bearingTrue) || !Finite(leg.distance) || !Finite(data.m_latitude))
            continue;
        const double bearing = Radians(even ? leg.bearingTrue : leg.bearingMagnetic);
        // The one bearing fills both bearing fields, from the origin and from the present
        // position. The arrival time and date are unknown; the cast carries the 16-bit marker
        // through a signed parameter.
        SetN2kPGN129284(message, m_wptSID, leg.distance, even ? N2khr_true : N2khr_magnetic, false, false, leg.type,
                        N2kDoubleNA, static_cast<int16_t>(N2kUInt16NA), bearing, bearing, 1, 1, data.m_latitude,
                        OrNA(data.m_longitude), MetresPerSecond(data.m_vmc));
        Send(message);
    }
}

void N2KSender::SendMOBWaypointData(const MOBWaypointDataInfo& data)
{
    if (!CanSend(eSourceMOB))
        return;
    ++m_mobSID;
    WrapSID(m_mobSID);
    // The MOB notification carries the MOB's position: it goes out once that is known, an
    // unknown course or speed over ground as not available.
    if (Finite(data.mobLatitude))
    {
        // Seconds since midnight, kept from 0 to 86399 for negative times too. The largest product
        // below, 863990000, therefore fits in 32 bits.
        const int64_t secondsOfDay = ((data.triggerTime % cSecondsPerDay) + cSecondsPerDay) % cSecondsPerDay;
        N2KMsg message(cProcessorSource);
        // The activation time travels in units of 0.0001 s; an unknown trigger as not available,
        // its date too.
        SetN2kPGN127233(message, m_mobSID, static_cast<uint32_t>(data.mobId), ManualOnBoardMOBButtonActivation,
                        data.triggerKnown ? static_cast<uint32_t>(secondsOfDay * 10000) : N2kUInt32NA,
                        data.triggerKnown ? static_cast<uint16_t>(
                                                TimeUtility::GetDaysSinceEpoch(static_cast<long>(data.triggerTime)))
                                          : N2kUInt16NA,
                        data.mobLatitude, OrNA(data.mobLongitude), Radians(data.boatCog),
                        MetresPerSecond(data.boatSog), 0);
        Send(message);
    }
    // The bearing and range, and the position, each as not available while unknown: the
    // dead-reckoned range and bearing go out before the MOB has a position (raised before the
    // first fix of the run). Nothing while none of them is known.
    const bool rangeKnown = Finite(data.bearingTrue) || Finite(data.range);
    if (!rangeKnown && !Finite(data.mobLatitude))
        return;
    N2KMsg message(cProcessorSource);
    // As with the course channel, each value is tested before it is scaled, so that the marker
    // stays intact. A latitude of 50.5 degrees becomes 5050000.
    const double bearing = Finite(data.bearingTrue) ? Radians(data.bearingTrue) * 100.0 : N2kDoubleNA;
    const double latitude = Finite(data.mobLatitude) ? data.mobLatitude * 100000.0 : N2kDoubleNA;
    const double longitude = Finite(data.mobLongitude) ? data.mobLongitude * 100000.0 : N2kDoubleNA;
    // Channels and values are matched by position, so both lists must keep the same order and
    // length.
    BAndGMessages::SetN2kPGN130824(message,
                                   {cChannelMOBBearing, cChannelMOBDistance, cChannelMOBLatitude, cChannelMOBLongitude},
                                   {bearing, OrNA(data.range), latitude, longitude});
    Send(message);
}

void N2KSender::SendDepthData(const std::list<DepthDataInfo>& depths)
{
    if (!CanSend(eSourceDepth))
        return;
    WrapSID(m_depthSID);
    for (const DepthDataInfo& entry : depths)
    {
        // The first entry that is both valid and the default source is sent and ends the loop; the
        // others are ignored. Without such an entry nothing goes out and the identifier stays.
        if (!entry.valid || !entry.defaultSource)
            continue;
        double depth = N2kDoubleNA;
        // A small negative depth such as -0.3 is sent as 0, since the field is unsigned. A value
        // such as -985, only 14.9 away from the no-depth report, stays not available.
        if (Finite(entry.depth) && std::fabs(entry.depth - cNoDepth) > cNoDepthBand)
            depth = std::max(0.0, entry.depth);
        N2KMsg message(cProcessorSource);
        SetN2kPGN128267(message, m_depthSID, depth, OrNA(entry.datum));
        Send(message);
        ++m_depthSID;
        return;
    }
}

void N2KSender::SendEnvironment(const EnvironmentDataInfo& data)
{
    if (!CanSend(eSourceEnvironment))
        return;
    StepSID(m_envSID);
    // 1013.25 millibars become 101325 pascals.
    const double pressure = Finite(data.barometer) ? data.barometer * cPascalPerMillibar : N2kDoubleNA;
    const bool airKnown = Finite(data.airTemperatureC);
    const bool waterKnown = Finite(data.seaTemperatureC);
    const double air = airKnown ? data.airTemperatureC + cKelvinOffset : N2kDoubleNA;
    const double water = waterKnown ? data.seaTemperatureC + cKelvinOffset : N2kDoubleNA;

    N2KMsg message(cProcessorSource);
    if (Finite(data.supplyVoltage))
    {
        // The voltage goes out as battery instance 1, whether or not the weather values below are
        // known; current and battery temperature are not available.
        SetN2kPGN127508(message, 1, data.supplyVoltage, N2kDoubleNA, N2kDoubleNA, 1);
        Send(message);
    }
    // 130310 has room for water and air together; 130311 carries one temperature and names its
    // source, so it serves when just one is known or only the pressure is. With none of the three
    // the function returns, because the message object may still hold the battery message and Send
    // would repeat it.
    if (airKnown && waterKnown)
        SetN2kPGN130310(message, m_envSID, water, air, pressure);
    else if (airKnown)
        SetN2kPGN130311(message, m_envSID, N2kts_OutsideTemperature, air, N2khs_Undef, N2kDoubleNA, pressure);
    else if (waterKnown)
        SetN2kPGN130311(message, m_envSID, N2kts_SeaTemperature, water, N2khs_Undef, N2kDoubleNA, pressure);
    else if (Finite(data.barometer))
        SetN2kPGN130311(message, m_envSID, static_cast<tN2kTempSource>(63), N2kDoubleNA, N2khs_Undef, N2kDoubleNA,
                        pressure);
    else
        return;
    Send(message);
}

void N2KSender::SendSensorData(const SensorDataInfo& data)
{
    N2KMsg message(cProcessorSource);
    if (CanSend(eSourceSensor))
    {
        WrapSID(m_sensorSID);
        // Trim goes in as pitch and heel as roll. Both must be known, and the identifier steps
        // only after a message has been sent.
        if (Finite(data.heel) && Finite(data.trimAngle))
        {
            // The yaw is not known here.
            SetN2kPGN127257(message, m_sensorSID, N2kDoubleNA, Radians(data.trimAngle), Radians(data.heel));
            Send(message);
            ++m_sensorSID;
        }
        if (Finite(data.mastRotation))
        {
            BAndGMessages::SetN2kPGN65330(message, cChannelMastRotation, Radians(data.mastRotation));
            Send(message);
        }
    }
    // The rudder has its own group in the transmit set, so it is sent even when the sensor group
    // is off.
    if (CanSend(eSourceRudder) && Finite(data.rudderAngle))
    {
        SetN2kPGN127245(message, Radians(data.rudderAngle), 0, N2kRDO_NoDirectionOrder, N2kDoubleNA);
        Send(message);
    }
}

void N2KSender::SendTripLogs(double trip, double log)
{
    if (!CanSend(eSourceTripLogs))
        return;
    N2KMsg message(cProcessorSource);
    // The total log comes before the trip in the argument list; both are 32-bit metre counts and
    // would be swapped without any compiler warning.
    SetN2kPGN128275(message, DaysSinceEpoch(),
                    static_cast<double>(TimeUtility::CurrentTimestampSinceMidnightSeconds()), LogMetres(log),
                    LogMetres(trip));
    Send(message);
}

void N2KSender::SendTides(double drift, Angle set)
{
    if (!CanSend(eSourceTides))
        return;
    WrapSID(m_tidesSID);
    const bool magnetic = CompassIsMagnetic();
    // The set arrives as a true bearing and is converted only for a magnetic compass, so that it
    // agrees with the reference named in the message.
    const Angle bearing = magnetic ? MagneticVariation::ConvertTrueToMagnetic(set) : set;
    N2KMsg message(cProcessorSource);
    SetN2kPGN129291(message, m_tidesSID, magnetic ? N2khr_magnetic : N2khr_true, Radians(bearing),
                    MetresPerSecond(drift));
    Send(message);
    ++m_tidesSID;
}

void N2KSender::SendUserData(const std::map<unsigned short, double>& values)
{
    if (!CanSend(eSourceUser))
        return;
    // The two vectors grow together, so that index i of one belongs to index i of the other; a
    // channel that is refused or unknown is left out of both.
    std::vector<uint16_t> channels;
    std::vector<double> kept;
    for (const auto& value : values)
    {
        if (IsValidUserChannel(value.first) && Finite(value.second))
        {
            channels.push_back(value.first);
            kept.push_back(value.second);
        }
    }
    N2KMsg message(cProcessorSource);
    BAndGMessages::SetN2kPGN130824(message, channels, kept);
    Send(message);
}

void N2KSender::SendUserChannels(const std::map<unsigned short, ChannelInfo>& channels)
{
    if (!CanSend(eSourceUser))
        return;
    std::deque<PacedMessage> batch;
    for (const auto& entry : channels)
    {
        const ChannelInfo& channel = entry.second;
        // A label is sent only for an enabled user channel that has a name and sends left.
        // labelSendCount is only read here, not counted down.
        if (!IsValidUserChannel(entry.first) || !channel.enabled || channel.labelSendCount <= 0 ||
            channel.label.empty())
            continue;
        // A channel without a format under this key is sent with format 0.
        const auto format = channel.formats.find(cLabelNode);
        const int bandgFormat = format != channel.formats.end() ? BAndGMessages::GetFormatFromFastnet(format->second) : 0;
        PacedMessage paced{N2KMsg(cProcessorSource)};
        BAndGMessages::SetN2kPGN130833(paced.message, entry.first, static_cast<uint8_t>(bandgFormat), channel.label,
                                       channel.label);
        batch.push_back(std::move(paced));
    }
    // While an earlier label batch is still going out this one is dropped, not appended.
    if (!batch.empty())
        QueuePaced(std::move(batch), false);
}

void N2KSender::SendMOB(bool on)
{
    if (!CanSend(eSourceMOB))
        return;
    N2KMsg message(cProcessorSource);
    // Raised and cleared differ in the command, 107 or 108, and in the third argument, 1 or 255.
    // The message goes out at once and does not wait behind the paced queue.
    BAndGMessages::SetN2kPGN130850(message, 255, on ? 1 : 255, 255, on ? cCommandMOBRaised : cCommandMOBCleared, 0,
                                   255, 0xFFFF, 255);
    Send(message);
}

void N2KSender::CompassSwingRequest(const std::string& command, uint8_t address, double heading)
{
    if (m_compassCalibration == nullptr)
        return;
    N2KMsg message(cProcessorSource);
    // The calibration object fills the message; when it returns false nothing is sent.
    if (m_compassCalibration->CompassSwing(message, string_compare(command, "start"), address, heading))
        Send(message);
}

void N2KSender::SendGarminUserData(const GarminItems& items)
{
    {
        std::lock_guard<std::mutex> lock(m_pacedMutex);
        // This must come before the loop, which clears the name-changed marks: skipping the
        // transfer after that would lose the changes.
        if (m_garminPending > 0)
            return; // the previous transfer is still going out
    }
    // Read once, so that the whole batch is built the same way even if Maintenance sets the flag
    // meanwhile.
    const bool full = m_garminFullUpdate.load();
    std::deque<PacedMessage> batch;
    for (const auto& item : items)
    {
        if (!item.second)
            continue;
        // The copy is taken before the mark is cleared, so the message is still built with the
        // name change in it. The map is const but the data behind its pointers is not, so the
        // caller's item changes.
        const GarminData copy = *item.second;
        item.second->m_nameChanged = false;
        PacedMessage paced{N2KMsg(cProcessorSource)};
        paced.garmin = true;
        GarminMessages::SetN2kPGN126720(paced.message, item.first, copy, full);
        batch.push_back(std::move(paced));
    }
    if (batch.empty())
    {
        // With no items there is nothing to transfer, so a due full update counts as done.
        if (full)
            m_garminFullUpdate = false;
        return;
    }
    // Only the last message carries the mark, so GarminFullUpdate stays true until the whole batch
    // has been sent.
    batch.back().clearsFullUpdate = full;
    QueuePaced(std::move(batch), true);
}

bool N2KSender::QueuePaced(std::deque<PacedMessage> batch, bool garmin)
{
    {
        std::lock_guard<std::mutex> lock(m_pacedMutex);
        int& pending = garmin ? m_garminPending : m_labelsPending;
        // A kind is refused while any message of its last batch is unsent, but the other kind may
        // still queue behind it. Nothing is accepted once the sink is stopping.
        if (pending > 0 || m_stopPacing)
            return false;
        // The count is set under the same lock as the messages are added, so the pacing thread
        // cannot count one down before it has been counted in.
        pending = static_cast<int>(batch.size());
        for (PacedMessage& paced : batch)
            m_paced.push_back(std::move(paced));
    }
    m_pacedSignal.notify_all();
    return true;
}

void N2KSender::PacingThread()
{
    IThread::SetThreadName("OZP/N2KPace");
    std::unique_lock<std::mutex> lock(m_pacedMutex);
    while (true)
    {
        // The predicate covers wake-ups without cause and a batch queued before the wait began.
        m_pacedSignal.wait(lock, [this] { return m_stopPacing || !m_paced.empty(); });
        if (m_stopPacing)
            return;
        PacedMessage paced = std::move(m_paced.front());
        m_paced.pop_front();
        // Sending happens without the queue's mutex, so callers that queue or test for a pending
        // batch are not held up by the node or the monitor.
        lock.unlock();
        Send(paced.message);
        // Cleared before the pending count falls to 0; otherwise the next Garmin call could still
        // see the flag and send a second full transfer.
        if (paced.clearsFullUpdate)
            m_garminFullUpdate = false;
        lock.lock();
        // Counted down only after the send, so 0 means the last message has really gone out. With
        // the wait after each message, a batch of 20 takes at least 200 ms.
        --(paced.garmin ? m_garminPending : m_labelsPending);
        // 10 ms after each message, cut short when the sink goes.
        if (m_pacedSignal.wait_for(lock, cPacing, [this] { return m_stopPacing; }))
            return;
    }
}

void N2KSender::Maintenance()
{
    // The comparison uses the count before the increment: calls 1 to 30 see 0 to 29, and call 31
    // sees 30, sets the flag and starts again from 0.
    if (m_maintenanceCounter++ == cFullUpdatePasses)
    {
        m_garminFullUpdate = true;
        m_maintenanceCounter = 0;
    }
}
