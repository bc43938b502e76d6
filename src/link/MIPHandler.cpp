/*
 * Decodes packets of an inertial sensor into data items for the message bus. Update receives a bus
 * item, has its framing and checksum verified, walks the fields of the payload and publishes one
 * new item with whatever values were found. Position, course and speed are also handed to GPSData.
 * Along the way the latest raw bytes of each field go into a static table, shared by all handlers
 * and guarded by its own mutex, from which the diagnostics page is built.
 */
#include "link/MIPHandler.h"

#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/TimeUtility.h"
#include "navigation/GPSData.h"
#include "navigation/MagneticVariation.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace
{
constexpr uint8_t cSync1 = 0x75;
constexpr uint8_t cSync2 = 0x65;
constexpr int cHeaderSize = 4;   // sync 1, sync 2, descriptor set, payload length
constexpr int cChecksumSize = 2;
constexpr double cKnotsPerMetrePerSecond = 1.943784;

// Descriptor sets and fields decoded.
constexpr uint8_t cSensorSet = 0x80;
// A field descriptor has meaning only together with its set: 0x05 is the gyro, the velocity or the
// attitude depending on which set the packet names.
constexpr uint8_t cGnssSet = 0x81;
constexpr uint8_t cFilterSet = 0x82;
constexpr uint8_t cScaledGyro = 0x05;   // sensor set
constexpr uint8_t cLLHPosition = 0x03;  // GNSS set
constexpr uint8_t cNEDVelocity = 0x05;  // GNSS set
constexpr uint8_t cUTCTime = 0x08;      // GNSS set
constexpr uint8_t cEulerAngles = 0x05;  // filter set
// The diagnostics page records fields of the decoded sets only, this many at most.
constexpr size_t cMaxRecordedFields = 64;
constexpr int cRecordFullLogId = 612;

// Data bytes each decoded field needs (up to and including its valid flags).
constexpr int cGyroLength = 12;
// The flag word starts at byte 40 and takes two bytes, hence 42; the lengths below follow from
// their flag offsets 32, 11 and 12 in the same way.
constexpr int cLLHLength = 42;
constexpr int cNEDLength = 34;
constexpr int cUTCLength = 13;
constexpr int cEulerLength = 14;

// The high byte comes first: 01 02 reads as 258. The caller must have checked that two bytes are
// there.
uint16_t ReadU16(const unsigned char* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Adds a float element only for a number: a NaN from the sensor is no value, never 0.
void AddValue(DataItem& item, eFieldId field, double value)
{
    if (std::isfinite(value))
        item.AddFloatDataElement(field, value, true);
}

// The same rule for angles: one that is not a number adds no element.
void AddAngle(DataItem& item, eFieldId field, const Angle& angle)
{
    if (std::isfinite(angle.Degrees()))
        item.AddAngleDataElement(field, angle, true);
}

// A debug line that a sensor's packets cause: only while debugging is on, and then at most
// a few lines of the id a period.
template <typename... Args>
void DebugLine(int id, const char* format, Args... args)
{
    if (EventLogger::DebugLineDue(id))
        EventLogger::Debug(format, args...);
}

// True means the field is too short and the caller must return before reading it. A UTC field with
// 12 data bytes is refused, one with 13 is decoded; longer fields pass and their extra bytes are
// ignored.
bool Short(int length, int needed, const char* field)
{
    if (length >= needed)
        return false;
    DebugLine(MIPHandler::cShortFieldLogId, "MIP %s field of %d bytes, %d needed", field, length,
                                needed);
    return true;
}
} // namespace

// Keyed by descriptor set, then field descriptor; each entry holds the last data bytes and their
// time in milliseconds.
std::map<uint8_t, std::map<uint8_t, MIPHandler::FieldRecord>> MIPHandler::m_rawData;
std::mutex MIPHandler::m_rawDataLock;

// A null queue is allowed: the handler then subscribes to nothing, and Update publishes nothing.
MIPHandler::MIPHandler(MessageQueue<DataItem>* messageQueue) : IDataItemObserver(messageQueue)
{
    if (m_messageQueue != nullptr)
    {
        m_messageQueue->Subscribe(eLinkInertial, this);
        m_messageQueue->Subscribe(eSenderConfig, this);
    }
}

// Leaves the bus here, while the object is still a complete MIPHandler and Update can still run on
// it.
MIPHandler::~MIPHandler()
{
    LeaveBus();
}

void MIPHandler::Close() {}

void MIPHandler::LoadConfig() {}

// The new item carries the sender and instance of the one received, so values stay tied to the
// sensor they came from. A packet without a usable value publishes nothing.
void MIPHandler::Update(const DataItem& item)
{
    if (item.m_sender == eSenderConfig)
        return; // no settings
    unsigned char* packet = nullptr;
    const int length = item.GetMessageData(&packet);
    if (!ValidateMessage(packet, length))
        return;
    DataItem values(item.m_sender, item.m_instance, this, 'A');
    ParseMessage(packet, length, values);
    if (!values.m_elements.empty() && m_messageQueue != nullptr)
        m_messageQueue->PublishData(std::move(values));
}

// Two running 8-bit sums over header and payload must match the two bytes that follow. For 75 65
// 80 00 sum1 ends at 5A and sum2 at 03. Because sum2 adds up the successive values of sum1,
// swapping two different neighbouring bytes is noticed too. Bytes after the checksum are ignored.
bool MIPHandler::ValidateMessage(const unsigned char* packet, int length)
{
    if (packet == nullptr || length < cHeaderSize || packet[0] != cSync1 || packet[1] != cSync2)
        return false;
    const int payload = packet[3];
    // The checksum follows the payload: both must have been received.
    if (length < cHeaderSize + payload + cChecksumSize)
        return false;
    uint8_t sum1 = 0;
    uint8_t sum2 = 0;
    for (int i = 0; i < cHeaderSize + payload; ++i)
    {
        sum1 = static_cast<uint8_t>(sum1 + packet[i]);
        sum2 = static_cast<uint8_t>(sum2 + sum1);
    }
    return packet[cHeaderSize + payload] == sum1 && packet[cHeaderSize + payload + 1] == sum2;
}

// The payload is a chain of fields, each starting with its own length and its descriptor. The
// length counts those two bytes, so a gyro field of length 14 holds 12 data bytes and the next
// field begins 14 bytes further on. Each field is checked against both the payload length and the
// bytes received.
void MIPHandler::ParseMessage(const unsigned char* packet, int length, DataItem& item)
{
    if (packet == nullptr || length < 5)
        return;
    const uint8_t set = packet[2];
    const int payload = packet[3];
    if (payload == 0)
        return;
    int p = 0;
    while (p + 2 <= payload && cHeaderSize + p + 2 <= length)
    {
        const int fieldLength = packet[cHeaderSize + p];
        // A length of 0 would keep the loop on the same field for ever, and 1 would make the data
        // length negative. Fields decoded before the bad one stay in the item.
        if (fieldLength < 2 || p + fieldLength > payload || cHeaderSize + p + fieldLength > length)
        {
            DebugLine(cFieldOverrunLogId, "MIP field of length %d at %d does not fit a payload of %d",
                                        fieldLength, p, payload);
            return;
        }
        const uint8_t descriptor = packet[cHeaderSize + p + 1];
        const unsigned char* data = packet + cHeaderSize + p + 2;
        const int dataLength = fieldLength - 2;
        // Recorded before decoding, so the diagnostics also show fields that are too short,
        // flagged invalid or not decoded at all.
        RecordField(set, descriptor, data, dataLength);
        if (set == cSensorSet && descriptor == cScaledGyro)
            ParseGyroVectors(data, dataLength, item);
        else if (set == cGnssSet && descriptor == cLLHPosition)
            ParseLLHPosition(data, dataLength, item);
        else if (set == cGnssSet && descriptor == cNEDVelocity)
            ParseNEDVelocity(data, dataLength, item);
        else if (set == cGnssSet && descriptor == cUTCTime)
            ParseUTCTime(data, dataLength, item);
        else if (set == cFilterSet && descriptor == cEulerAngles)
            ParseEstimatedAttitudeVectors(data, dataLength, item);
        p += fieldLength;
        if (p >= payload || p + 4 >= length)
            break;
    }
}

// Keeps the newest bytes of each field and limits how many different fields are held. The limit
// applies to new descriptors only: with 64 recorded, those 64 keep refreshing and a 65th is
// reported and skipped.
void MIPHandler::RecordField(uint8_t set, uint8_t descriptor, const unsigned char* data, int length)
{
    if (set != cSensorSet && set != cGnssSet && set != cFilterSet)
        return;
    std::lock_guard<std::mutex> lock(m_rawDataLock);
    auto fields = m_rawData.find(set);
    const bool known = fields != m_rawData.end() && fields->second.count(descriptor) != 0;
    if (!known)
    {
        size_t recorded = 0;
        for (const auto& entry : m_rawData)
            recorded += entry.second.size();
        if (recorded >= cMaxRecordedFields)
        {
            EventLogger::ErrorRateLimit(cRecordFullLogId, "MIP diagnostics hold %d fields: field %02x %02x not recorded",
                                        static_cast<int>(cMaxRecordedFields), static_cast<int>(set),
                                        static_cast<int>(descriptor));
            return;
        }
    }
    m_rawData[set][descriptor] =
        FieldRecord(std::vector<uint8_t>(data, data + length), TimeUtility::CurrentTimestampMilliseconds());
}

// The axes sit at bytes 0, 4 and 8 and are added one by one, so a NaN on one axis leaves out that
// axis alone.
void MIPHandler::ParseGyroVectors(const unsigned char* data, int length, DataItem& item)
{
    if (Short(length, cGyroLength, "gyro"))
        return;
    AddValue(item, eFieldCalcGyroX, ConvertHexBytesToSinglePrecision(data));
    AddValue(item, eFieldCalcGyroY, ConvertHexBytesToSinglePrecision(data + 4));
    AddValue(item, eFieldCalcGyroZ, ConvertHexBytesToSinglePrecision(data + 8));
}

// Latitude and longitude are doubles at bytes 0 and 8; bit 0 of the flag word at byte 40 says
// whether they are valid. Both must pass before either is published or stored.
void MIPHandler::ParseLLHPosition(const unsigned char* data, int length, DataItem& item)
{
    if (Short(length, cLLHLength, "LLH position"))
        return;
    if ((ReadU16(data + 40) & 0x0001) == 0)
    {
        DebugLine(cPositionInvalidLogId, "MIP LLH Position (Lat/Long) Invalid");
        return;
    }
    const double latitude = ConvertHexBytesToDoublePrecision(data);
    const double longitude = ConvertHexBytesToDoublePrecision(data + 8);
    // The finite test is needed besides the limits, because a NaN compares false with 90 and 180
    // and would slip through. Exactly 90 and 180 are accepted.
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90.0 ||
        std::fabs(longitude) > 180.0)
    {
        DebugLine(cPositionRangeLogId, "MIP LLH Position out of range");
        return;
    }
    item.AddFloatDataElement(eFieldGNSSLatitude, latitude, true);
    item.AddFloatDataElement(eFieldGNSSLongitude, longitude, true);
    GPSData::StoreGPSPosition(latitude, longitude, item.m_sender, item.m_instance,
                              static_cast<int>(TimeUtility::CurrentTimestampSinceMidnightSeconds()));
}

// Speed (bit 0x0004, byte 16) and course (bit 0x0008, byte 20) are valid independently, so either
// can be published alone. Both start as NaN, which stands for "not received" in the final test.
void MIPHandler::ParseNEDVelocity(const unsigned char* data, int length, DataItem& item)
{
    if (Short(length, cNEDLength, "NED velocity"))
        return;
    const uint16_t flags = ReadU16(data + 32);
    double speed = std::nan("");
    Angle courseTrue(std::nan(""));
    Angle courseMagnetic(std::nan(""));
    if (flags & 0x0004)
    {
        speed = ConvertHexBytesToSinglePrecision(data + 16) * cKnotsPerMetrePerSecond;
        AddValue(item, eFieldGNSSSOGKts, speed);
    }
    if (flags & 0x0008)
    {
        courseTrue = Angle(ConvertHexBytesToSinglePrecision(data + 20));
        courseMagnetic = MagneticVariation::ConvertTrueToMagnetic(courseTrue);
        AddAngle(item, eFieldGNSSCOGM, courseMagnetic);
        AddAngle(item, eFieldGNSSCOGT, courseTrue);
    }
    // GPSData takes course and speed as a pair, so a packet with just one of them leaves the
    // stored data as it was.
    if (std::isfinite(courseTrue.Degrees()) && std::isfinite(speed))
        GPSData::StoreGPSData(courseTrue, courseMagnetic, speed, item.m_sender, item.m_instance);
}

// Date and time have separate flags, bits 0 and 1 of the word at byte 11. Both elements carry
// whole seconds since 1970, not a bare date or time of day: 1 March 2024, 12:00:00 gives
// 1709294400.
void MIPHandler::ParseUTCTime(const unsigned char* data, int length, DataItem& item)
{
    if (Short(length, cUTCLength, "UTC time"))
        return;
    const time_t now = static_cast<time_t>(TimeUtility::CurrentTimestampSeconds());
    // Starts from the processor's own UTC clock, so the part a packet does not supply is filled
    // in: a time alone gets today's date, a date alone the current time of day.
    tm moment{};
    gmtime_r(&now, &moment);
    const uint16_t flags = ReadU16(data + 11);
    if (flags & 0x0001)
    {
        const int year = ReadU16(data);
        const int month = data[2];
        const int day = data[3];
        // An impossible date ends the whole field, so its time is not joined to the clock's date
        // instead.
        if (year < 1970 || !TimeUtility::IsCalendarDate(year, month, day))
        {
            DebugLine(cDateRangeLogId, "MIP UTC date %d-%d-%d out of range", year, month, day);
            return;
        }
        // tm counts years from 1900 and months from 0, so 2024 is stored as 124 and March as 2.
        moment.tm_year = year - 1900;
        moment.tm_mon = month - 1;
        moment.tm_mday = day;
        item.AddIntegerDataElement(eFieldExternalDate, static_cast<long>(timegm(&moment)), false);
    }
    if (flags & 0x0002)
    {
        const int hour = data[4];
        const int minute = data[5];
        const int second = data[6];
        // The packet's date, or the clock's: a leap second only ends a month.
        if (!TimeUtility::IsTimeOfDay(moment.tm_year + 1900, moment.tm_mon + 1, moment.tm_mday, hour, minute, second))
        {
            DebugLine(cTimeRangeLogId, "MIP UTC time %d:%d:%d out of range", hour, minute, second);
            return;
        }
        moment.tm_hour = hour;
        moment.tm_min = minute;
        moment.tm_sec = second;
        const long seconds = static_cast<long>(timegm(&moment));
        item.AddIntegerDataElement(eFieldExternalDate, seconds, false);
        item.AddIntegerDataElement(eFieldExternalTime, seconds, false);
    }
}

// Checks the length with the flags included, and bit 0 of the word at byte 12, before the angles
// are decoded.
void MIPHandler::ParseEstimatedAttitudeVectors(const unsigned char* data, int length, DataItem& item)
{
    if (Short(length, cEulerLength, "attitude"))
        return;
    if ((ReadU16(data + 12) & 0x0001) == 0)
    {
        DebugLine(cAttitudeInvalidLogId, "MIP Attitude (Roll/Pitch/Yaw) Invalid");
        return;
    }
    ParseAttitudeVectors(data, length, item);
}

// Turns roll, pitch and yaw from radians into degrees: 1.5708 becomes about 90. It does not look
// at the valid flag, so its caller must have done so.
void MIPHandler::ParseAttitudeVectors(const unsigned char* data, int length, DataItem& item)
{
    if (Short(length, cGyroLength, "attitude"))
        return;
    const double roll = ConvertHexBytesToSinglePrecision(data) * Angle::cDegreesPerRadian;
    const double pitch = ConvertHexBytesToSinglePrecision(data + 4) * Angle::cDegreesPerRadian;
    const double yaw = ConvertHexBytesToSinglePrecision(data + 8) * Angle::cDegreesPerRadian;
    AddValue(item, eFieldHeelAngleDeg, roll);
    AddValue(item, eFieldTrimAngle, pitch);
    AddValue(item, eFieldRawYawAngle, yaw);
    // Heel and trim stand on their own, but both headings come from yaw, so without a finite yaw
    // none is made.
    if (!std::isfinite(yaw))
        return;
    const Angle headingTrue(yaw);
    AddAngle(item, eFieldHeadingDegT_0500, headingTrue);
    AddAngle(item, eFieldHeadingDegM_0501, MagneticVariation::ConvertTrueToMagnetic(headingTrue));
}

// Assembles four bytes, high byte first, and reads them as an IEEE float: 41 20 00 00 is 10.0. The
// shifts give the same result on any host byte order, and memcpy moves the bit pattern without
// breaking the aliasing rules.
float MIPHandler::ConvertHexBytesToSinglePrecision(const unsigned char* bytes)
{
    // Widened to uint32_t before shifting, because a byte of 0x80 or more moved up 24 places would
    // not fit a signed int.
    const uint32_t bits = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                          (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
    float value = 0.0F;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// The eight-byte counterpart: 40 49 followed by six zero bytes is 50.0.
double MIPHandler::ConvertHexBytesToDoublePrecision(const unsigned char* bytes)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | bytes[i];
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Returns a complete response, status line included, with one table row per recorded field in
// ascending order of set and descriptor.
std::string MIPHandler::GetMIPDiagnosticsHTML()
{
    std::map<uint8_t, std::map<uint8_t, FieldRecord>> snapshot;
    {
        // Copied under the lock and formatted afterwards, so building the page does not hold up
        // RecordField on the thread that handles packets.
        std::lock_guard<std::mutex> lock(m_rawDataLock);
        snapshot = m_rawData;
    }
    std::string page = "HTTP/1.0 200 OK\n\n<HTML><HEAD></HEAD><BODY><font size=\"10\" face=\"Courier New\">"
                       "<table width=\"100%\">";
    page += "\n        <th bgcolor=#bcbfc4>Descriptor Set</th>\n        <th bgcolor=#bcbfc4>Field Descriptor</th>"
            "\n        <th bgcolor=#bcbfc4>Message<BR>Data</th>\n        <th bgcolor=#bcbfc4>System Time</th>\n    ";
    int row = 0;
    char hex[8];
    for (const auto& set : snapshot)
    {
        bool firstOfSet = true;
        for (const auto& field : set.second)
        {
            ++row;
            page += (row % 2 == 1) ? "<tr style=\"background-color:#e6e6e6;\">" : "<tr>";
            page += "<td>";
            // The set number appears in the first row of its group; the rows after it leave that
            // cell empty.
            if (firstOfSet)
            {
                std::snprintf(hex, sizeof(hex), "%02x", set.first);
                page += hex;
            }
            firstOfSet = false;
            std::snprintf(hex, sizeof(hex), "%02x", field.first);
            page += std::string("</td><td>") + hex + "</td><td>";
            for (uint8_t byte : field.second.first)
            {
                std::snprintf(hex, sizeof(hex), "%02x ", byte);
                page += hex;
            }
            page += "</td><td align=\"right\">" + TimeUtility::GetTimeString_ms(static_cast<long>(field.second.second)) +
                    "</td></tr>";
        }
    }
    page += "</table></font></BODY></HTML>";
    return page;
}

// The table is static and outlives each handler, so it has to be emptied explicitly to bring the
// field count back to zero.
void MIPHandler::ClearRawDataForTesting()
{
    std::lock_guard<std::mutex> lock(m_rawDataLock);
    m_rawData.clear();
}
