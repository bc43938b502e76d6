/*
 * Turns navigation records and processor counters into board-link messages and multicasts them. A
 * send method opens a message with StartMessage, appends scaled whole numbers through the Add
 * helpers, and passes the finished bytes on with SendIfFields or SendMessage. The one builder is
 * shared by these methods without a lock, so a message has to be finished before another is begun.
 * Values that are not finite or do not fit are left out one by one, so a record with gaps still
 * delivers its usable fields.
 */
#include "link/OZProtocolSender.h"

#include "core/Version.h"
#include "link/MulticastSender.h"
#include "navigation/MagneticVariation.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr int64_t cMillisecondsPerDay = 86400000;
// These counts of decimals travel beside the scaled number and must match its factor: 12.34 times
// 100 goes out as 1234 with 2 decimals.
constexpr unsigned char cHundredths = 2;
constexpr unsigned char cTenThousandths = 4;
constexpr unsigned char cMilliseconds = 3;
constexpr int cNoLoaderVersion = 65535;

// The value scaled and rounded to a whole number that a 4-byte field holds; false for a
// value that is not finite or does not fit.
bool Scaled(double value, double scale, int& out)
{
    if (!std::isfinite(value))
        return false;
    // Rounding instead of truncating keeps the nearest step: -0.126 with a scale of 100 becomes
    // -12.6 and then -13, not -12.
    const double scaled = std::round(value * scale);
    // The range is tested while the value is still a double, because converting one that does not
    // fit an int is undefined. With a scale of 100 the limit lies near 21.4 million.
    if (!(scaled >= std::numeric_limits<int>::min() && scaled <= std::numeric_limits<int>::max()))
        return false;
    out = static_cast<int>(scaled);
    return true;
}

bool Finite(const Angle& angle)
{
    return std::isfinite(angle.Degrees());
}
} // namespace

OZProtocolSender::OZProtocolSender(ConfigManager& config)
    : m_builder(std::make_unique<OZProtocolCompiler>()),
      m_sender(std::make_unique<MulticastSender>(config, cValuePort))
{
}

OZProtocolSender::OZProtocolSender(std::unique_ptr<MulticastSenderInterface> sender)
    : m_builder(std::make_unique<OZProtocolCompiler>()), m_sender(std::move(sender))
{
}

OZProtocolSender::~OZProtocolSender() = default;

void OZProtocolSender::StartMessage(eMessageType type) const
{
    m_builder->BuildHeader('A', eSenderOZProcessor, eInstanceInternal, type, eBitFieldNone);
}

bool OZProtocolSender::AddHundredths(eFieldId field, double value) const
{
    int scaled = 0;
    if (!Scaled(value, 100.0, scaled))
        return false;
    return m_builder->AddField(field, scaled, cHundredths);
}

bool OZProtocolSender::AddAngle(eFieldId field, const Angle& angle, bool signedRange) const
{
    double degrees = angle.Degrees();
    if (!std::isfinite(degrees))
        return false;
    // The angle is normalised before it is scaled: 350 degrees becomes -10 in the signed range and
    // is sent as -1000, while the unsigned range sends 35000.
    if (signedRange)
        angle.RoundAngle_180(degrees, eDecimalPlaces2);
    else
        angle.RoundAngle_360(degrees, eDecimalPlaces2);
    return AddHundredths(field, degrees);
}

void OZProtocolSender::SendMessage() const
{
    std::vector<unsigned char> message;
    m_builder->GetBuffer(message);
    // With a null sender the message is built and then dropped.
    if (m_sender)
        m_sender->Send(message);
}

void OZProtocolSender::SendIfFields() const
{
    // The header's field count shows whether an Add call succeeded, which is why the callers can
    // ignore the results of those calls.
    if (m_builder->GetHeader().fieldCount > 0)
        SendMessage();
}

void OZProtocolSender::SendWindData(const WindDataInfo& data)
{
    StartMessage(eMessageData);
    AddAngle(eFieldTrueWindAngle, data.trueWindAngle, true);
    AddAngle(eFieldAppWindAngle, data.apparentWindAngle, true);
    AddHundredths(eFieldTrueWindSpeedKts, data.trueWindSpeed);
    AddHundredths(eFieldAppWindSpeedKts, data.apparentWindSpeed);
    // Both direction fields derive from this one angle, so it is tested before the magnetic
    // conversion has to work with it.
    if (Finite(data.trueWindDirection))
    {
        AddAngle(eFieldTrueWindDirDegT, data.trueWindDirection, false);
        AddAngle(eFieldTrueWindDirDegM, MagneticVariation::ConvertTrueToMagnetic(data.trueWindDirection), false);
    }
    SendIfFields();
}

void OZProtocolSender::SendSpeedHeadingData(const SpeedHeadingDataInfo& data)
{
    StartMessage(eMessageData);
    // The flag covers headings and courses alike; rate of turn and boat speed are sent without it.
    if (data.headingValid)
    {
        AddAngle(eFieldHeadingDegT_1500, data.headingTrue, false);
        AddAngle(eFieldCourseDegT, data.courseTrue, false);
        AddAngle(eFieldHeadingDegM_1501, data.headingMagnetic, false);
        AddAngle(eFieldCourseDegM, data.courseMagnetic, false);
    }
    AddHundredths(eFieldRateOfTurnDegSec, data.yawRate);
    AddHundredths(eFieldBoatSpeedKts_0202, data.boatSpeed);
    SendIfFields();
}

void OZProtocolSender::SendFastHeadingData(const SpeedHeadingDataInfo& data)
{
    if (!data.headingValid)
        return;
    StartMessage(eMessageData);
    AddAngle(eFieldHeadingDegT_1500, data.headingTrue, false);
    AddAngle(eFieldHeadingDegM_1501, data.headingMagnetic, false);
    SendIfFields();
}

void OZProtocolSender::SendLatLong(const GPSLatLonDataInfo& data)
{
    if (!data.m_valid)
        return;
    // Both coordinates are scaled before the message is begun, so a failure leaves no started
    // message behind. A longitude of -1.2345 becomes -12345 with 4 decimals.
    int latitude = 0;
    int longitude = 0;
    // A valid record with an unusable position sends nothing rather than half a fix.
    if (!Scaled(data.m_latitude, 10000.0, latitude) || !Scaled(data.m_longitude, 10000.0, longitude))
        return;
    StartMessage(eMessageData);
    m_builder->AddField(eFieldGNSSLatitude, latitude, cTenThousandths);
    m_builder->AddField(eFieldGNSSLongitude, longitude, cTenThousandths);
    SendMessage();
}

void OZProtocolSender::SendGPSData(const GPSDataInfo& data)
{
    // A time of -1 marks a record without a time.
    if (data.m_utTime == -1)
        return;
    StartMessage(eMessageData);
    // The remainder of a negative time is negative in C++, so a day is added and the remainder
    // taken again: -1000 becomes 86399000, one second before midnight.
    const long timeOfDay = static_cast<long>(((data.m_utTime % cMillisecondsPerDay) + cMillisecondsPerDay) %
                                             cMillisecondsPerDay);
    m_builder->AddField(eFieldExternalTime, timeOfDay, cMilliseconds);
    SendMessage();
}

void OZProtocolSender::SendStatus(const StatusDistributionData& data) const
{
    StartMessage(eMessageStatus);
    m_builder->AddField(eFieldUptime, static_cast<int>(data.upTime), 0);
    m_builder->AddField(eFieldLoaderVersion, cNoLoaderVersion, 0);
    m_builder->AddField(eFieldOZPMessagesSent, static_cast<int>(data.processorSent), 0);
    m_builder->AddField(eFieldOZPMessagesRxd, static_cast<int>(data.processorReceived), 0);
    m_builder->AddField(eFieldInterface1Sent, static_cast<int>(data.interface1Sent), 0);
    m_builder->AddField(eFieldInterface1Rxd, static_cast<int>(data.interface1Received), 0);
    const std::string version = std::string("Version: ") + cSoftwareVersion;
    m_builder->AddTextField(version.c_str(), static_cast<unsigned char>(version.size()));
    SendMessage();
}
