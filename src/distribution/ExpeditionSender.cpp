/*
 * Turns boat, wind, position and sensor readings into numbered channel text and passes it to the
 * configured UDP and TCP outputs. A reading is checked for finite values, formatted into the
 * scratch buffer as one group and then moved to the data buffer, so related values stay in the
 * same packet. The data buffer goes out when the next group would not fit or when SendBuffer is
 * called, so a caller must finish a round with SendBuffer or the last items wait. MOB packets and
 * raw bytes bypass both buffers and share just the outputs and their mutex with the rest.
 */
#include "distribution/ExpeditionSender.h"

#include "core/Angle.h"
#include "core/EventLogger.h"
#include "distribution/ExChannel.h"
#include "distribution/ExpeditionUtility.h"
#include "link/LanOutputs.h"
#include "link/TCPServer.h"
#include "link/UDPSender.h"
#include "logging/ExpeditionLogger.h"
#include "navigation/MagneticVariation.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// One nautical mile is 1852 m, so 926 m times this factor is 0.5 and prints as "0.50".
constexpr double cMilesPerMetre = 0.0005399568034557236;
// Marks a reading without a depth. It is compared for exact equality, so a source has to use this
// same literal value.
constexpr double cNoDepth = -999.9;
const std::string cFormatName = "Expedition";

bool Finite(const Angle& angle)
{
    return std::isfinite(angle.Degrees());
}

// The angle in [0, 360) (or (-180, 180] when signed) at the given decimals; 0 when it
// has no finite rounding.
double Rounded(const Angle& angle, bool signedRange, eDecimalPlaces places)
{
    double value = angle.Degrees();
    if (signedRange)
        angle.RoundAngle_180(value, places);
    else
        angle.RoundAngle_360(value, places);
    return std::isfinite(value) ? value : 0.0;
}
} // namespace

// The output lists start empty and both enable flags start false, so packets go nowhere until
// LoadConfig has run. The boat number starts at 0, which gives packets that begin "#0,".
ExpeditionSender::ExpeditionSender(OZProtocolHandler* protocolHandler, ConfigManager& config,
                                   DatabaseAccess* database, ExpeditionLogger& logger)
    : m_protocolHandler(protocolHandler), m_config(config), m_database(database), m_logger(logger)
{
}

// Each TCP server stops and joins its own thread when destroyed.
ExpeditionSender::~ExpeditionSender() = default;

// The format must produce text with its own leading comma, because groups are joined without a
// separator. On a formatting error the length is negative and AddScratchBufferToDataBuffer then
// appends nothing.
void ExpeditionSender::AppendGroup(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(m_scratchBuffer, sizeof(m_scratchBuffer), format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, without the terminator. 511
    // characters just fit the 512-byte buffer; 512 or more means the text was cut, and a cut group
    // could end in a wrong number.
    if (length > cMaxItems)
    {
        EventLogger::ErrorRateLimit(cOversizeErrorId, "Expedition item group too long %d, dropped", length);
        m_scratchLength = 0;
        m_scratchBuffer[0] = '\0';
        return;
    }
    m_scratchLength = length;
    AddScratchBufferToDataBuffer();
}

// Returns the scratch length unchanged when it is zero or negative, and 0 for an oversize group.
// The scratch text is not cleared after a successful append, so a second call without new text
// appends the same group again.
int ExpeditionSender::AddScratchBufferToDataBuffer()
{
    if (m_scratchLength <= 0)
        return m_scratchLength;
    if (m_scratchLength > cMaxItems)
    {
        EventLogger::ErrorRateLimit(cOversizeErrorId, "Expedition item group too long %d, dropped", m_scratchLength);
        m_scratchLength = 0;
        return 0;
    }
    m_scratchBuffer[m_scratchLength] = '\0';
    Append(m_scratchBuffer, m_scratchLength);
    return m_scratchLength;
}

// Requires a length of at most cMaxItems; both callers' paths check this first. Groups are never
// split: with 500 characters pending and a group of 20, the sum 520 exceeds 511, so the 500 go out
// as their own packet and the 20 start the next one.
void ExpeditionSender::Append(const char* text, int length)
{
    if (m_dataLength + length > cMaxItems)
        SendBuffer();
    std::memcpy(m_dataBuffer + m_dataLength, text, static_cast<size_t>(length));
    m_dataLength += length;
    m_dataBuffer[m_dataLength] = '\0';
}

// Runs on the thread that owns the buffers, so the framing needs no lock. The outputs mutex must
// not be held by the caller, since it is taken here and is not recursive.
void ExpeditionSender::SendBuffer()
{
    if (m_dataLength <= 0 || m_dataLength > cMaxItems)
    {
        m_dataLength = 0;
        m_dataBuffer[0] = '\0';
        return;
    }
    // '#', the boat number, the items and the 5-character tail.
    char packet[cMaxItems + 32];
    // The longest result is 1 character for '#', 10 for the boat number and 511 of items, 522 in
    // all; with the tail that is 527, within the 543 bytes of the packet.
    int length = std::snprintf(packet, sizeof(packet), "#%u%s", static_cast<unsigned>(m_boatNumber), m_dataBuffer);
    // Emptied before sending, so a packet that no output takes is dropped and not repeated with
    // the next one.
    m_dataLength = 0;
    m_dataBuffer[0] = '\0';
    if (length <= 0 || static_cast<size_t>(length) + 5 >= sizeof(packet))
        return;
    // The checksum covers the text from '#' to the last item. It has to be computed before the '*'
    // and the two digits are added.
    const int crc = ExpeditionUtility::CalcCrc(std::vector<uint8_t>(packet, packet + length));
    length += std::snprintf(packet + length, sizeof(packet) - static_cast<size_t>(length), "*%02X\r\n",
                            static_cast<unsigned>(crc));

    bool sent;
    {
        // The lock spans just the transmission. The logger is called after it is released, so
        // storing the packet does not hold up SendMob or a configuration reload.
        std::lock_guard<std::mutex> lock(m_outputsMutex);
        sent = Transmit(packet, static_cast<size_t>(length));
    }
    if (sent)
        m_logger.StoreMessage(std::vector<unsigned char>(packet, packet + length), true);
}

// The caller must hold m_outputsMutex, because the lists can be replaced by a reload. A TCP server
// in use counts as sent whether or not it has clients, as the result of its Send is not looked at.
bool ExpeditionSender::Transmit(const char* packet, size_t length)
{
    bool sent = false;
    if (m_udpEnabled)
        for (const auto& output : m_udpOutputs)
            sent = output->SendData(packet, length) || sent;
    if (m_tcpEnabled && !m_tcpServers.empty())
    {
        for (const auto& server : m_tcpServers)
            server->Send(packet, length);
        sent = true;
    }
    return sent;
}

// Takes the lock itself, unlike Transmit. The bytes get no framing or checksum here and are not
// recorded with the logger.
int ExpeditionSender::Send(const char* bytes, unsigned long length)
{
    std::lock_guard<std::mutex> lock(m_outputsMutex);
    int result = 0;
    if (m_udpEnabled)
        for (const auto& output : m_udpOutputs)
            result |= output->SendData(bytes, length) ? 1 : 0;
    if (m_tcpEnabled && !m_tcpServers.empty())
    {
        for (const auto& server : m_tcpServers)
            server->Send(bytes, length);
        result = 1;
    }
    return result;
}

// Leaves the pending item buffers alone, which lets it run on a different thread from the item
// operations.
void ExpeditionSender::SendMob(bool on)
{
    if (!on)
        return;
    const std::string body = "#M,MOB";
    // The text is 6 characters of body and 5 of tail, so 11 plus the terminator fit in 16. A
    // longer body needs a larger array.
    char packet[16];
    const int length = std::snprintf(packet, sizeof(packet), "%s*%02X\r\n", body.c_str(),
                                     static_cast<unsigned>(ExpeditionUtility::CalcCrc(
                                         std::vector<uint8_t>(body.begin(), body.end()))));
    {
        std::lock_guard<std::mutex> lock(m_outputsMutex);
        Transmit(packet, static_cast<size_t>(length));
    }
    EventLogger::LogEventRateLimit(cMobSentLogId, "Sent MOB to Expedition.");
}

void ExpeditionSender::ReloadConfiguration()
{
    LoadConfig(false);
}

// The reload flag is ignored, so a full and a partial reload do the same work. The mutex is passed
// along with the lists and flags it guards; do not hold it when calling this.
void ExpeditionSender::LoadConfig(bool)
{
    LanOutputs::Replace(m_config, m_database, m_protocolHandler, cFormatName, m_outputsMutex, m_udpOutputs, m_tcpServers,
                        m_udpEnabled, m_tcpEnabled);
}

// True wind speed, channel 5, is in both of the first two groups, so a complete reading sends it
// twice. That way it still goes out with whichever group has finite angles. Angles are rounded
// before printing: 45.26 at one decimal becomes 45.3 and is sent as "45.30".
void ExpeditionSender::SendWindData(const WindDataInfo& data)
{
    const Angle directionMagnetic = MagneticVariation::ConvertTrueToMagnetic(data.trueWindDirection);
    if (Finite(directionMagnetic) && std::isfinite(data.trueWindSpeed))
        AppendGroup(",%d,%4.2f,%d,%4.2f", 6, Rounded(directionMagnetic, false, eDecimalPlaces1), 5,
                    data.trueWindSpeed);
    if (Finite(data.trueWindAngle) && std::isfinite(data.trueWindSpeed) && Finite(data.apparentWindAngle) &&
        std::isfinite(data.apparentWindSpeed))
        AppendGroup(",%d,%4.2f,%d,%4.2f,%d,%4.2f,%d,%4.2f", 4, Rounded(data.trueWindAngle, true, eDecimalPlaces1), 5,
                    data.trueWindSpeed, 2, Rounded(data.apparentWindAngle, true, eDecimalPlaces1), 3,
                    data.apparentWindSpeed);
    // An unavailable leeway is left out rather than sent as text that is not a number.
    if (std::isfinite(data.vmg))
    {
        if (std::isfinite(data.leeway))
            AppendGroup(",%d,%.2f,%d,%.2f", 31, data.vmg, 10, data.leeway);
        else
            AppendGroup(",%d,%.2f", 31, data.vmg);
    }
    if (Finite(data.mastheadWindAngle) && std::isfinite(data.mastheadWindSpeed))
        AppendGroup(",%d,%4.2f,%d,%4.2f", 258, Rounded(data.mastheadWindAngle, true, eDecimalPlaces2), 259,
                    data.mastheadWindSpeed);
}

// Collects whichever values are available into one group, so they travel in the same packet.
// Magnetic heading 123.45 with boat speed 6.5 and no yaw rate gives ",13,123.45,1,6.50".
void ExpeditionSender::SendSpeedHeadingData(const SpeedHeadingDataInfo& data)
{
    char group[96];
    int length = 0;
    if (data.headingValid && Finite(data.headingTrue) && Finite(data.headingMagnetic))
        length += std::snprintf(group + length, sizeof(group) - static_cast<size_t>(length), ",%d,%4.2f", 13,
                                Rounded(data.headingMagnetic, false, eDecimalPlaces2));
    // snprintf reports the untruncated length, so after a very large value length can exceed the
    // array. Without this test the next write would start past its end and the remaining size
    // would wrap around.
    if (std::isfinite(data.yawRate) && length < static_cast<int>(sizeof(group)))
        length += std::snprintf(group + length, sizeof(group) - static_cast<size_t>(length), ",%d,%4.2f", 32,
                                data.yawRate);
    if (std::isfinite(data.boatSpeed) && length < static_cast<int>(sizeof(group)))
        length += std::snprintf(group + length, sizeof(group) - static_cast<size_t>(length), ",%d,%4.2f", 1,
                                data.boatSpeed);
    if (length > 0 && length < static_cast<int>(sizeof(group)))
        AppendGroup("%s", group);
    else if (length > 0)
        EventLogger::ErrorRateLimit(cOversizeErrorId, "Expedition item group too long %d, dropped", length);
}

// Integrity and satellite count use -1 for "not available" and are sent even when the position is
// not valid.
void ExpeditionSender::SendLatLong(const GPSLatLonDataInfo& data)
{
    if (data.m_valid)
        AppendGroup(",%d,%8.6f,%d,%9.6f", 48, data.m_latitude, 49, data.m_longitude);
    if (data.m_integrity != -1)
        AppendGroup(",%d,%u", 39, static_cast<unsigned>(data.m_integrity));
    if (data.m_satellites != -1)
        AppendGroup(",%d,%u", 43, static_cast<unsigned>(data.m_satellites));
}

// Without a finite course nothing is sent, not even the speed. When just the magnetic conversion
// fails, the speed still goes out alone.
void ExpeditionSender::SendGPSData(const GPSDataInfo& data)
{
    if (!Finite(data.m_courseTrue) || !std::isfinite(data.m_speedOverGround))
        return;
    const Angle courseMagnetic = MagneticVariation::ConvertTrueToMagnetic(data.m_courseTrue);
    if (Finite(courseMagnetic))
        AppendGroup(",%d,%4.2f,%d,%4.2f", 50, Rounded(courseMagnetic, false, eDecimalPlaces1), 51,
                    data.m_speedOverGround);
    else
        AppendGroup(",%d,%4.2f", 51, data.m_speedOverGround);
}

// Cross-track error keeps its sign. Distance and bearing go out together or not at all.
void ExpeditionSender::SendGPSWaypointData(const GPSWaypointDataInfo& data)
{
    if (std::isfinite(data.m_xte))
        AppendGroup(",%d,%3.2f", 91, data.m_xte * cMilesPerMetre);
    if (Finite(data.m_bearingGCMagnetic) && std::isfinite(data.m_distanceGC))
        AppendGroup(",%d,%3.2f,%d,%3.1f", 290, data.m_distanceGC * cMilesPerMetre, 289,
                    data.m_bearingGCMagnetic.Degrees());
}

// Uses the same distance and bearing channels as SendGPSWaypointData, so the two overwrite one
// another at a receiver that keeps one value per channel.
void ExpeditionSender::SendMOBWaypointData(const MOBWaypointDataInfo& data)
{
    if (Finite(data.bearingTrue) && std::isfinite(data.range))
        AppendGroup(",%d,%3.2f,%d,%3.1f", 290, data.range * cMilesPerMetre, 289, data.bearingTrue.Degrees());
}

// At most one depth is sent: that of the first valid reading from the default source that is not
// cNoDepth. If that depth is not finite, the search still ends and nothing is sent.
void ExpeditionSender::SendDepthData(const std::list<DepthDataInfo>& depths)
{
    for (const DepthDataInfo& depth : depths)
    {
        if (!depth.valid || !depth.defaultSource || depth.depthDatumMetres == cNoDepth)
            continue;
        if (std::isfinite(depth.depthDatumMetres))
            AppendGroup(",%d,%3.2f", 17, depth.depthDatumMetres);
        return;
    }
}

// Separate groups, so one missing value does not hold back the others, and they may land in
// different packets.
void ExpeditionSender::SendEnvironment(const EnvironmentDataInfo& data)
{
    if (std::isfinite(data.seaTemperatureC))
        AppendGroup(",%d,%3.2f", 15, data.seaTemperatureC);
    if (std::isfinite(data.barometer))
        AppendGroup(",%d,%3.2f", 16, data.barometer);
    if (std::isfinite(data.airTemperatureC))
        AppendGroup(",%d,%3.2f", 14, data.airTemperatureC);
}

// The signed range gives a side to the angle: a heel of 350 degrees is sent as ",18,-10.00".
void ExpeditionSender::SendSensorData(const SensorDataInfo& data)
{
    if (Finite(data.rudderAngle))
        AppendGroup(",%d,%3.2f", 20, Rounded(data.rudderAngle, true, eDecimalPlaces1));
    if (Finite(data.heel))
        AppendGroup(",%d,%3.2f", 18, Rounded(data.heel, true, eDecimalPlaces1));
    if (Finite(data.trimAngle))
        AppendGroup(",%d,%3.2f", 19, Rounded(data.trimAngle, true, eDecimalPlaces1));
}

void ExpeditionSender::SendTripLogs(double trip, double)
{
    if (std::isfinite(trip))
        AppendGroup(",%d,%3.2f", 140, trip);
}

// The drift decides whether anything is sent; the set is added when its magnetic direction is
// finite.
void ExpeditionSender::SendTides(double drift, Angle set)
{
    if (!std::isfinite(drift))
        return;
    const Angle setMagnetic = MagneticVariation::ConvertTrueToMagnetic(set);
    if (Finite(setMagnetic))
        AppendGroup(",%d,%5.2f,%d,%3.1f", 11, Rounded(setMagnetic, false, eDecimalPlaces1), 12, drift);
    else
        AppendGroup(",%d,%3.1f", 12, drift);
}

void ExpeditionSender::SendUserData(const std::map<unsigned short, double>& values)
{
    // The scratch buffer still holds the previous group, so it must be reset before pieces are
    // added to it.
    m_scratchLength = 0;
    m_scratchBuffer[0] = '\0';
    for (const auto& entry : values)
    {
        if (!std::isfinite(entry.second))
            continue;
        char piece[32];
        const int length = std::snprintf(piece, sizeof(piece), ",%d,%4.3f", entry.first, entry.second);
        // A value too long for its piece would be cut into a wrong number: left out.
        if (length <= 0 || length >= static_cast<int>(sizeof(piece)))
            continue;
        // Once a piece does not fit, this call leaves out it and the rest, which are the higher
        // channels because the map is ordered. Pieces such as ",300,1.500" have 10 characters, so
        // 51 of them fit in 511.
        if (m_scratchLength + length > cMaxItems)
            break;
        // The extra byte copies the terminator; at the full 511 characters it lands in the last
        // byte of the buffer.
        std::memcpy(m_scratchBuffer + m_scratchLength, piece, static_cast<size_t>(length) + 1);
        m_scratchLength += length;
    }
    AddScratchBufferToDataBuffer();
}

void ExpeditionSender::SendLoadcellData(const std::list<LoadcellData>& readings)
{
    for (const LoadcellData& reading : readings)
    {
        if (reading.m_marker != LoadcellData::cReadingMarker || !std::isfinite(reading.m_value))
            continue;
        // A lookup with find leaves the shared table unchanged, and a station without a channel is
        // skipped.
        const auto channel =
            Expedition::LoadcellStationChannels.find(static_cast<BandG::BAndGLoadcellStation>(reading.m_station));
        if (channel == Expedition::LoadcellStationChannels.end())
            continue;
        AppendGroup(",%d,%.4f", static_cast<int>(channel->second), reading.m_value);
    }
}
