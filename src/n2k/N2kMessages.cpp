/*
 * Packs NMEA 2000 payloads from plain values and unpacks them again. A setter starts the message
 * with its PGN and priority and appends the fields in wire order; the matching parser checks the
 * PGN and reads the same fields through one moving index, so a change to one side needs the same
 * change on the other. A parser that refuses a message returns false, and apart from the one for
 * 59904 it leaves its outputs untouched. Route and waypoint lists are built in two stages, the
 * setter first and then one append per entry. The last part edits switch-bank words and names
 * enumeration values.
 */
#include "n2k/N2kMessages.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace
{
// Comes before the first field in the setters. Parsers and list appends later compare the PGN
// stored here. On CAN a lower priority number wins the bus, so a heading sent with 2 goes ahead of
// battery data sent with 6.
void Start(N2KMsg& msg, uint32_t pgn, uint8_t priority)
{
    msg.SetPGN(pgn);
    msg.Priority = priority;
}

// Keeps the lowest bits of a value so that it cannot spill into a neighbouring field of the same
// byte. Low(0xAB, 4) is 0x0B.
uint8_t Low(uint8_t value, int bits)
{
    return static_cast<uint8_t>(value & ((1u << bits) - 1));
}

// A value in the low bits of a byte whose other bits are reserved and set.
uint8_t WithReservedSet(uint8_t value, int bits)
{
    // The cast drops what the shift moves past bit 7. Value 1 in 2 bits gives 0x01 | 0xFC = 0xFD.
    return static_cast<uint8_t>(Low(value, bits) | (0xFFu << bits));
}

// An angle of a turn (0 to 2 pi: a heading, course, bearing, wind angle) in a field of
// 0.0001 rad. One that rounds to the step above a turn (raw 62832, from 359.998 degrees up)
// is sent as 0, the same direction, never as a value beyond 2 pi that receivers refuse.
void AddTurnAngle(N2KMsg& msg, double radians)
{
    // The turn in whole steps: 2 pi / 0.0001 rounds to 62832, so lastStep is 6.2832, slightly more
    // than 2 pi (6.283185).
    const double lastStep = std::round(cN2kTurnRadians / cN2kAngleStep) * cN2kAngleStep;
    // Half a step below 6.2832 is 6.28315, where rounding would start to give 62832. An angle of
    // 6.2831 stays 62831, while 6.28317 becomes 0. The upper bound limits the change to angles
    // within one step above a turn, so larger values are passed on as they are.
    if (radians >= lastStep - cN2kAngleStep / 2 && radians < cN2kTurnRadians + cN2kAngleStep)
        radians = 0.0;
    msg.Add2ByteUDouble(radians, cN2kAngleStep, N2kDoubleNA);
}

// Variable-length text: length + 2, the byte 1 (ASCII), then the characters. An empty
// text is the three bytes 3, 1, 0. A text is cut so that it and reserveAfter more
// bytes still fit into the message.
void AddVarStr(N2KMsg& msg, const char* text, int reserveAfter)
{
    // A null pointer is handled like an empty text.
    int length = text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
    if (length == 0)
    {
        msg.AddByte(3);
        msg.AddByte(1);
        msg.AddByte(0);
        return;
    }
    // The 2 stands for the length and encoding bytes. With 9 bytes in a message of 223 and 1 byte
    // reserved, 211 characters have room, and the message is then exactly full.
    int room = N2KMsg::MaxDataLen - msg.DataLen - 2 - reserveAfter;
    if (length > room)
        length = room;
    // Without room for a single character nothing is written, not even the length byte.
    if (length < 1)
        return;
    // The length byte counts itself and the encoding byte: a text of 3 characters is sent with 5.
    msg.AddByte(static_cast<uint8_t>(length + 2));
    msg.AddByte(1);
    msg.AddStr(text, length, 0xFF);
}

// Reads a variable-length text into buf (size characters with the terminating NUL).
void GetVarStr(const N2KMsg& msg, int& index, char* buf, int size)
{
    // The buffer is ended first, so the early returns below leave an empty text and not old
    // contents.
    if (buf != nullptr && size > 0)
        buf[0] = '\0';
    // A read at the end of the message does not move the index. Comparing it before and after
    // tells a missing byte from a real one. A length below 2 is refused because it would not even
    // cover the two leading bytes.
    int start = index;
    uint8_t length = msg.GetByte(index);
    if (index == start || length < 2)
        return;
    msg.GetByte(index); // encoding byte
    int count = length - 2;
    for (int i = 0; i < count; ++i)
    {
        int before = index;
        uint8_t c = msg.GetByte(index);
        // The message ended before the announced length, so the characters read up to here are
        // kept.
        if (index == before)
            break;
        // Characters that do not fit are still read, so the index ends behind the text whatever
        // the buffer size. With size 4 the text ABCDE is stored as ABC, and with a null buffer the
        // text is just skipped.
        if (buf != nullptr && i < size - 1)
        {
            // A byte outside printable ASCII becomes NUL, so the text ends there for a reader of C
            // strings. The single 0 that AddVarStr sends for an empty text comes back as an empty
            // text this way.
            buf[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '\0';
            buf[i + 1] = '\0';
        }
    }
}

// Entry of a route or waypoint list: id, name, latitude and longitude.
bool AppendListEntry(N2KMsg& msg, uint32_t pgn, uint16_t waypointID, const char* waypointName, double latitude,
                     double longitude)
{
    // The message must have been started by the setter of the same PGN, since the count at bytes 2
    // and 3 and the header before the entries are taken for granted.
    if (msg.PGN != pgn)
        return false;
    int nameLength = waypointName != nullptr ? static_cast<int>(std::strlen(waypointName)) : 0;
    // Size of the entry: 2 bytes of id, the name with its 2 leading bytes, and 8 bytes of
    // position. That is 12 plus the name, or 13 for an empty name, which takes 3 bytes.
    int entry = nameLength == 0 ? 13 : nameLength + 12;
    // Checked before anything is written, so a refused entry leaves the message and its count as
    // they were. One byte of the message stays free. With the 10 header bytes of PGN 130074, 16
    // unnamed entries fit into 223 bytes (10 + 16 * 13 = 218) and a 17th is refused.
    if (msg.DataLen + entry > N2KMsg::MaxDataLen - 1)
        return false;
    // The number of entries sits at byte 2 in both list messages. The setter writes 0 there and
    // each append raises it by one.
    int index = 2;
    uint16_t items = msg.Get2ByteUInt(index, 0);
    // The read moved the index to 4, so it is set back to write the new count over the old one.
    index = 2;
    msg.Set2ByteUInt(static_cast<uint16_t>(items + 1), index);
    msg.Add2ByteUInt(waypointID);
    // The 8 reserved bytes are the latitude and longitude that follow. The size test above has
    // made sure that the name fits uncut.
    AddVarStr(msg, waypointName, 8);
    msg.Add4ByteDouble(latitude, 1e-7, N2kDoubleNA);
    msg.Add4ByteDouble(longitude, 1e-7, N2kDoubleNA);
    return true;
}

// Message id in bits 0-5 and repeat indicator in bits 6-7.
uint8_t AisHeader(uint8_t messageID, tN2kAISRepeat repeat)
{
    // Message id 1 with repeat 3 gives 0x01 | 0xC0 = 0xC1.
    return static_cast<uint8_t>(Low(messageID, 6) | (Low(repeat, 2) << 6));
}

// Reads the five bytes that begin the AIS messages below and leaves the index at the first field
// after the user id.
void ReadAisHeader(const N2KMsg& msg, int& index, uint8_t& messageID, tN2kAISRepeat& repeat, uint32_t& userID)
{
    uint8_t byte = msg.GetByte(index);
    messageID = Low(byte, 6);
    repeat = static_cast<tN2kAISRepeat>(byte >> 6);
    userID = msg.Get4ByteUInt(index, N2kUInt32NA);
}

// Accuracy in bit 0, RAIM in bit 1, time stamp seconds in bits 2-7.
uint8_t AisAccuracyByte(bool accuracy, bool RAIM, uint8_t seconds)
{
    // Accuracy on, RAIM off and second 30 give 1 | 120 = 0x79. Six bits hold 0 to 63, so the AIS
    // values from 60 up, which are not real seconds, pass through.
    return static_cast<uint8_t>((accuracy ? 1 : 0) | (RAIM ? 2 : 0) | (Low(seconds, 6) << 2));
}

void ReadAisAccuracyByte(uint8_t byte, bool& accuracy, bool& RAIM, uint8_t& seconds)
{
    accuracy = (byte & 1) != 0;
    RAIM = (byte & 2) != 0;
    // The shift alone is enough, as the byte has just six bits left above accuracy and RAIM.
    seconds = static_cast<uint8_t>(byte >> 2);
}

// Common body of PGNs 130314 and 130315, which differ in the PGN alone. The pressure has a step of
// 0.1 in 32 bits: 101325 is sent as 1013250. The closing 0xFF fills the payload to 8 bytes.
void AddPressure4(N2KMsg& msg, uint32_t pgn, uint8_t SID, uint8_t instance, tN2kPressureSource source,
                  double pressure)
{
    Start(msg, pgn, 6);
    msg.AddByte(SID);
    msg.AddByte(instance);
    msg.AddByte(source);
    msg.Add4ByteUDouble(pressure, 0.1, N2kDoubleNA);
    msg.AddByte(0xFF);
}

bool ParsePressure4(const N2KMsg& msg, uint32_t pgn, uint8_t& SID, uint8_t& instance, tN2kPressureSource& source,
                    double& pressure)
{
    // The PGN is passed in, so a message of the sister PGN is refused although its layout is the
    // same.
    if (msg.PGN != pgn)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    instance = msg.GetByte(index);
    source = static_cast<tN2kPressureSource>(msg.GetByte(index));
    pressure = msg.Get4ByteUDouble(0.1, index, N2kDoubleNA);
    return true;
}

// An integer field whose markers (N2kFieldUnknown) become its not-available value.
uint8_t KnownOrNA(uint8_t value)
{
    // Folds the marker values of an 8-bit unsigned field into one, so that callers need a single
    // comparison. The overload for 16 bits is chosen by the argument type, so the read passed in
    // must have the width of the field.
    return N2kFieldUnknown(value, 8, false) ? N2kUInt8NA : value;
}

uint16_t KnownOrNA(uint16_t value)
{
    return N2kFieldUnknown(value, 16, false) ? N2kUInt16NA : value;
}

template <typename T>
const char* Name(T value, const char* const* names, size_t count)
{
    // The conversion to an unsigned index makes one comparison cover both ends, since a negative
    // value becomes a very large index.
    size_t index = static_cast<size_t>(value);
    return index < count ? names[index] : N2kEnumTypeEmpty;
}
} // namespace

// Gives callers of the name functions a valid pointer, not null, for a value that has no name.
const char* const N2kEnumTypeEmpty = "";

// --- System messages -------------------------------------------------------------------

void SetN2kPGN59392(N2KMsg& msg, uint8_t destination, uint8_t control, uint8_t groupFunction, uint32_t pgn)
{
    Start(msg, 59392, 6);
    msg.Destination = destination;
    // The control and group function bytes are followed by three filler bytes, which put the PGN
    // that the answer is about into bytes 5 to 7, the end of the 8-byte frame.
    msg.AddByte(control);
    msg.AddByte(groupFunction);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
    msg.Add3ByteInt(static_cast<int32_t>(pgn));
}

void SetN2kPGN59904(N2KMsg& msg, uint8_t destination, uint32_t requestedPGN)
{
    Start(msg, 59904, 6);
    msg.Destination = destination;
    msg.Add3ByteInt(static_cast<int32_t>(requestedPGN));
}

bool ParseN2kPGN59904(const N2KMsg& msg, uint32_t& requestedPGN)
{
    // Cleared before the check, so a refused message gives 0 and not an older request. Lengths
    // from 3 to 8 are accepted, which lets through a request padded to a full CAN frame.
    requestedPGN = 0;
    if (msg.PGN != 59904 || msg.DataLen < 3 || msg.DataLen > 8)
        return false;
    int index = 0;
    requestedPGN = msg.Get3ByteUInt(index, 0);
    return true;
}

void SetN2kPGN60928(N2KMsg& msg, uint8_t destination, uint64_t name)
{
    Start(msg, 60928, 6);
    msg.Destination = destination;
    // For a NAME that is already packed. The overload below builds the same 8 bytes from the
    // separate fields.
    msg.AddUInt64(name);
}

void SetN2kPGN60928(N2KMsg& msg, uint8_t destination, uint32_t uniqueNumber, uint16_t manufacturerCode,
                    uint8_t deviceFunction, uint8_t deviceClass, uint8_t deviceInstance, uint8_t systemInstance,
                    uint8_t industryGroup)
{
    Start(msg, 60928, 6);
    msg.Destination = destination;
    // The unique number keeps 21 bits and the manufacturer code takes the 11 above. Bits of the
    // code beyond 11 are shifted out of the 32-bit value. Number 1 with code 2 gives 0x400001.
    msg.Add4ByteUInt((uniqueNumber & 0x1FFFFF) | (static_cast<uint32_t>(manufacturerCode) << 21));
    msg.AddByte(deviceInstance);
    msg.AddByte(deviceFunction);
    // Bit 0 of this byte is reserved, so the class starts at bit 1: class 25 is sent as 50.
    msg.AddByte(static_cast<uint8_t>(deviceClass << 1));
    // System instance in bits 0-3 and industry group in bits 4-6. The set top bit says that the
    // device can choose another address. Instance 0 in group 4 gives 0xC0.
    msg.AddByte(static_cast<uint8_t>(Low(systemInstance, 4) | (Low(industryGroup, 3) << 4) | 0x80));
}

void SetN2kPGN126464(N2KMsg& msg, uint8_t destination, tN2kPGNList type, const uint32_t* pgns)
{
    Start(msg, 126464, 6);
    msg.Destination = destination;
    msg.AddByte(type);
    // The list must end with a 0. A null list sends the type byte alone. Entries that would pass
    // the end of the message are left out: after the type byte, 74 PGNs of 3 bytes fill 223 bytes.
    for (int i = 0; pgns != nullptr && pgns[i] != 0 && msg.DataLen + 3 <= N2KMsg::MaxDataLen; ++i)
        msg.Add3ByteInt(static_cast<int32_t>(pgns[i]));
}

void SetN2kPGN126993(N2KMsg& msg, uint32_t intervalMs, uint8_t sequenceCounter)
{
    Start(msg, 126993, 7);
    // The field counts steps of 10 ms, so 60000 ms is sent as 6000. Intervals above 655320 ms are
    // held at 65532, which keeps them out of the highest 16-bit values, used as markers, and stops
    // the cast from wrapping.
    msg.Add2ByteUInt(intervalMs > 655320 ? 65532 : static_cast<uint16_t>(intervalMs / 10));
    msg.AddByte(sequenceCounter);
    msg.AddByte(0xFF);
    msg.Add4ByteUInt(0xFFFFFFFF);
}

void SetN2kPGN126996(N2KMsg& msg, uint16_t n2kVersion, uint16_t productCode, const char* modelID,
                     const char* swCode, const char* modelVersion, const char* modelSerialCode,
                     uint8_t certificationLevel, uint8_t loadEquivalency)
{
    Start(msg, 126996, 6);
    msg.Add2ByteUInt(n2kVersion);
    msg.Add2ByteUInt(productCode);
    // Four text fields of a fixed 32 bytes, so the fields behind them have constant offsets. The
    // payload is 2 + 2 + 4 * 32 + 1 + 1 = 134 bytes.
    msg.AddStr(modelID, 32, 0xFF);
    msg.AddStr(swCode, 32, 0xFF);
    msg.AddStr(modelVersion, 32, 0xFF);
    msg.AddStr(modelSerialCode, 32, 0xFF);
    msg.AddByte(certificationLevel);
    msg.AddByte(loadEquivalency);
}

void SetN2kPGN126998(N2KMsg& msg, const char* manufacturerInformation, const char* installationDescription1,
                     const char* installationDescription2)
{
    Start(msg, 126998, 6);
    // The wire order differs from the parameter order: both installation descriptions come before
    // the manufacturer information.
    for (const char* text : {installationDescription1, installationDescription2, manufacturerInformation})
    {
        int length = text != nullptr ? static_cast<int>(std::strlen(text)) : 0;
        // The limit makes the three texts fit together: 3 * (70 + 2) = 216 bytes, below the 223 of
        // a message. An empty text is written as the bytes 2 and 1 without characters, unlike in
        // AddVarStr.
        if (length > 70)
            length = 70;
        msg.AddByte(static_cast<uint8_t>(length + 2));
        msg.AddByte(1);
        msg.AddStr(text, length, 0xFF);
    }
}

// --- Data messages -----------------------------------------------------------------------

void SetN2kPGN126992(N2KMsg& msg, uint8_t SID, uint16_t systemDate, double systemTime, tN2kTimeSource timeSource)
{
    Start(msg, 126992, 3);
    msg.AddByte(SID);
    // The source comes before the date on the wire, although it is the last parameter. The time is
    // in steps of 0.0001 s since midnight, so noon (43200 s) is sent as 432000000.
    msg.AddByte(timeSource);
    msg.Add2ByteUInt(systemDate);
    msg.Add4ByteUDouble(systemTime, 0.0001, N2kDoubleNA);
}

bool ParseN2kPGN126992(const N2KMsg& msg, uint8_t& SID, uint16_t& systemDate, double& systemTime,
                       tN2kTimeSource& timeSource)
{
    if (msg.PGN != 126992)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    timeSource = static_cast<tN2kTimeSource>(msg.GetByte(index));
    // The date passes through KnownOrNA, so its marker values reach the caller as N2kUInt16NA. The
    // time gets N2kDoubleNA instead.
    systemDate = KnownOrNA(msg.Get2ByteUInt(index, N2kUInt16NA));
    systemTime = msg.Get4ByteUDouble(0.0001, index, N2kDoubleNA);
    return true;
}

void SetN2kPGN127233(N2KMsg& msg, uint8_t SID, uint32_t mobEmitterId, tN2kMOBStatus mobStatus,
                     uint32_t activationTime, uint16_t positionDate, double latitude, double longitude, double COG,
                     double SOG, uint32_t MMSI)
{
    Start(msg, 127233, 3);
    msg.AddByte(SID);
    msg.Add4ByteUInt(mobEmitterId);
    msg.AddByte(WithReservedSet(mobStatus, 3));
    // The activation time is sent as the raw integer given, without scaling. It is sent again
    // behind the position date, so one parameter fills two time fields.
    msg.Add4ByteUInt(activationTime);
    msg.AddByte(0xF9); // position source: position estimated by the vessel
    msg.Add2ByteUInt(positionDate);
    msg.Add4ByteUInt(activationTime);
    msg.Add4ByteDouble(latitude, 1e-7, N2kDoubleNA);
    msg.Add4ByteDouble(longitude, 1e-7, N2kDoubleNA);
    msg.AddByte(0xFC); // COG reference: true
    // The course goes through the turn helper like a heading. The fixed bytes around it are small
    // codes with their reserved bits set: 0xF9 is code 1 in 3 bits and 0xFC code 0 in 2 bits.
    AddTurnAngle(msg, COG);
    msg.Add2ByteUDouble(SOG, 0.01, N2kDoubleNA);
    msg.Add4ByteUInt(MMSI);
    msg.AddByte(0xF8); // emitter battery status: good
}

void SetN2kPGN127245(N2KMsg& msg, double rudderPosition, uint8_t instance,
                     tN2kRudderDirectionOrder rudderDirectionOrder, double angleOrder)
{
    Start(msg, 127245, 2);
    msg.AddByte(instance);
    msg.AddByte(WithReservedSet(rudderDirectionOrder, 3));
    // The ordered angle goes before the measured one, the reverse of the parameters. Both are
    // signed, as a rudder turns to either side: -0.1 rad is sent as -1000.
    msg.Add2ByteDouble(angleOrder, 0.0001, N2kDoubleNA);
    msg.Add2ByteDouble(rudderPosition, 0.0001, N2kDoubleNA);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
}

bool ParseN2kPGN127245(const N2KMsg& msg, double& rudderPosition, uint8_t& instance,
                       tN2kRudderDirectionOrder& rudderDirectionOrder, double& angleOrder)
{
    if (msg.PGN != 127245)
        return false;
    int index = 0;
    instance = msg.GetByte(index);
    // The five upper bits are reserved and set by the setter, so they must be masked off before
    // the cast.
    rudderDirectionOrder = static_cast<tN2kRudderDirectionOrder>(Low(msg.GetByte(index), 3));
    angleOrder = msg.Get2ByteDouble(0.0001, index, N2kDoubleNA);
    rudderPosition = msg.Get2ByteDouble(0.0001, index, N2kDoubleNA);
    return true;
}

void SetN2kPGN127250(N2KMsg& msg, uint8_t SID, double heading, double deviation, double variation,
                     tN2kHeadingReference ref)
{
    Start(msg, 127250, 2);
    msg.AddByte(SID);
    // The heading is an unsigned angle of a turn, for example pi / 2 as 15708. Deviation and
    // variation are signed corrections and so do not use the turn helper.
    AddTurnAngle(msg, heading);
    msg.Add2ByteDouble(deviation, 0.0001, N2kDoubleNA);
    msg.Add2ByteDouble(variation, 0.0001, N2kDoubleNA);
    msg.AddByte(WithReservedSet(ref, 2));
}

bool ParseN2kPGN127250(const N2KMsg& msg, uint8_t& SID, double& heading, double& deviation, double& variation,
                       tN2kHeadingReference& ref)
{
    if (msg.PGN != 127250)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    heading = msg.Get2ByteUDouble(0.0001, index, N2kDoubleNA);
    deviation = msg.Get2ByteDouble(0.0001, index, N2kDoubleNA);
    variation = msg.Get2ByteDouble(0.0001, index, N2kDoubleNA);
    // The reference keeps two bits, so it can be 2 or 3 here. N2kEnumTypeToStr has no name for
    // those and returns the empty one.
    ref = static_cast<tN2kHeadingReference>(Low(msg.GetByte(index), 2));
    return true;
}

void SetN2kPGN127251(N2KMsg& msg, uint8_t SID, double rateOfTurn)
{
    Start(msg, 127251, 2);
    msg.AddByte(SID);
    // The fine step needs 32 bits: 0.03125 is sent as 1000000. Three filler bytes complete the
    // 8-byte frame.
    msg.Add4ByteDouble(rateOfTurn, 3.125e-8, N2kDoubleNA);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
}

bool ParseN2kPGN127251(const N2KMsg& msg, uint8_t& SID, double& rateOfTurn)
{
    if (msg.PGN != 127251)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    // The step must equal the one in the setter, otherwise the rate comes back scaled wrongly
    // while the call still returns true.
    rateOfTurn = msg.Get4ByteDouble(3.125e-8, index, N2kDoubleNA);
    return true;
}

void SetN2kPGN127257(N2KMsg& msg, uint8_t SID, double yaw, double pitch, double roll)
{
    Start(msg, 127257, 2);
    msg.AddByte(SID);
    // The three angles are signed, so yaw is not folded to 0 near a full turn as a heading would
    // be. A pitch of 0.05 is sent as 500.
    msg.Add2ByteDouble(yaw, 0.0001, N2kDoubleNA);
    msg.Add2ByteDouble(pitch, 0.0001, N2kDoubleNA);
    msg.Add2ByteDouble(roll, 0.0001, N2kDoubleNA);
    msg.AddByte(0xFF);
}

bool ParseN2kPGN127257(const N2KMsg& msg, uint8_t& SID, double& yaw, double& pitch, double& roll)
{
    if (msg.PGN != 127257)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    yaw = msg.Get2ByteDouble(0.0001, index, N2kDoubleNA);
    pitch = msg.Get2ByteDouble(0.0001, index, N2kDoubleNA);
    roll = msg.Get2ByteDouble(0.0001, index, N2kDoubleNA);
    return true;
}

void SetN2kPGN127258(N2KMsg& msg, uint8_t SID, tN2kMagneticVariation source, uint16_t daysSince1970,
                     double variation)
{
    Start(msg, 127258, 3);
    msg.AddByte(SID);
    msg.AddByte(Low(source, 4));
    // The date is a plain day count, where 1 is 2 January 1970. The variation behind it is signed
    // with a step of 0.0001.
    msg.Add2ByteUInt(daysSince1970);
    msg.Add2ByteDouble(variation, 0.0001, N2kDoubleNA);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
}

bool ParseN2kPGN127258(const N2KMsg& msg, uint8_t& SID, tN2kMagneticVariation& source, uint16_t& daysSince1970,
                       double& variation)
{
    if (msg.PGN != 127258)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    // The source occupies the low four bits, and what a sender puts into the upper four is
    // ignored.
    source = static_cast<tN2kMagneticVariation>(Low(msg.GetByte(index), 4));
    daysSince1970 = msg.Get2ByteUInt(index, N2kUInt16NA);
    variation = msg.Get2ByteDouble(0.0001, index, N2kDoubleNA);
    return true;
}

void SetN2kPGN127488(N2KMsg& msg, uint8_t engineInstance, double engineSpeed, double engineBoostPressure,
                     int8_t engineTiltTrim)
{
    Start(msg, 127488, 3);
    msg.AddByte(engineInstance);
    msg.Add2ByteDouble(engineSpeed, 0.25, N2kDoubleNA);
    // The boost pressure has a step of 100, so 150000 is sent as 1500 and finer detail is lost.
    msg.Add2ByteUDouble(engineBoostPressure, 100, N2kDoubleNA);
    msg.AddByte(static_cast<uint8_t>(engineTiltTrim));
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
}

bool ParseN2kPGN127488(const N2KMsg& msg, uint8_t& engineInstance, double& engineSpeed, double& engineBoostPressure,
                       int8_t& engineTiltTrim)
{
    if (msg.PGN != 127488)
        return false;
    int index = 0;
    engineInstance = msg.GetByte(index);
    engineSpeed = msg.Get2ByteDouble(0.25, index, N2kDoubleNA);
    engineBoostPressure = msg.Get2ByteUDouble(100, index, N2kDoubleNA);
    // The cast restores the sign of a trim that the setter sent as a raw byte: -5 travels as 0xFB.
    engineTiltTrim = static_cast<int8_t>(msg.GetByte(index));
    return true;
}

void SetN2kPGN127489(N2KMsg& msg, uint8_t engineInstance, double engineOilPress, double engineOilTemp,
                     double engineCoolantTemp, double altenatorVoltage, double fuelRate, double engineHours,
                     double engineCoolantPress, double engineFuelPress, int8_t engineLoad, int8_t engineTorque,
                     const tN2kEngineDiscreteStatus& status)
{
    // The 24 status flags are packed into two words. Flags 0 to 15 become the bits of the first,
    // flags 16 to 23 the low byte of the second, so flag 17 sets word2 to 2. The order of the
    // flags array is therefore the wire format.
    uint16_t word1 = 0;
    uint16_t word2 = 0;
    for (int bit = 0; bit < 16; ++bit)
        if (status.flags[bit])
            word1 = static_cast<uint16_t>(word1 | (1u << bit));
    for (int bit = 0; bit < 8; ++bit)
        if (status.flags[16 + bit])
            word2 = static_cast<uint16_t>(word2 | (1u << bit));

    Start(msg, 127489, 6);
    msg.AddByte(engineInstance);
    msg.Add2ByteUDouble(engineOilPress, 100, N2kDoubleNA);
    // Oil and coolant temperature have different steps: 363.2 is sent as 3632 for the oil and as
    // 36320 for the coolant. The parser must keep the same difference.
    msg.Add2ByteUDouble(engineOilTemp, 0.1, N2kDoubleNA);
    msg.Add2ByteUDouble(engineCoolantTemp, 0.01, N2kDoubleNA);
    msg.Add2ByteDouble(altenatorVoltage, 0.01, N2kDoubleNA);
    msg.Add2ByteDouble(fuelRate, 0.1, N2kDoubleNA);
    msg.Add4ByteUDouble(engineHours, 1, N2kDoubleNA);
    msg.Add2ByteUDouble(engineCoolantPress, 100, N2kDoubleNA);
    msg.Add2ByteUDouble(engineFuelPress, 1000, N2kDoubleNA);
    // A filler byte between the pressures and the status words. The whole payload is 26 bytes, too
    // long for one CAN frame.
    msg.AddByte(0xFF);
    msg.Add2ByteUInt(word1);
    msg.Add2ByteUInt(word2);
    msg.AddByte(static_cast<uint8_t>(engineLoad));
    msg.AddByte(static_cast<uint8_t>(engineTorque));
}

bool ParseN2kPGN127489(const N2KMsg& msg, uint8_t& engineInstance, double& engineOilPress, double& engineOilTemp,
                       double& engineCoolantTemp, double& altenatorVoltage, double& fuelRate, double& engineHours,
                       double& engineCoolantPress, double& engineFuelPress, int8_t& engineLoad,
                       int8_t& engineTorque)
{
    if (msg.PGN != 127489)
        return false;
    int index = 0;
    engineInstance = msg.GetByte(index);
    engineOilPress = msg.Get2ByteUDouble(100, index, N2kDoubleNA);
    engineOilTemp = msg.Get2ByteUDouble(0.1, index, N2kDoubleNA);
    engineCoolantTemp = msg.Get2ByteUDouble(0.01, index, N2kDoubleNA);
    altenatorVoltage = msg.Get2ByteDouble(0.01, index, N2kDoubleNA);
    fuelRate = msg.Get2ByteDouble(0.1, index, N2kDoubleNA);
    engineHours = msg.Get4ByteUDouble(1, index, N2kDoubleNA);
    engineCoolantPress = msg.Get2ByteUDouble(100, index, N2kDoubleNA);
    engineFuelPress = msg.Get2ByteUDouble(1000, index, N2kDoubleNA);
    // Skips 1 + 2 + 2 bytes. The status flags are not handed to the caller, but without the skip
    // load and torque would be read from them.
    index += 5; // reserved byte and the two status words
    engineLoad = static_cast<int8_t>(msg.GetByte(index));
    engineTorque = static_cast<int8_t>(msg.GetByte(index));
    return true;
}

void SetN2kPGN127493(N2KMsg& msg, uint8_t engineInstance, tN2kTransmissionGear transmissionGear,
                     double oilPressure, double oilTemperature, uint8_t discreteStatus1)
{
    Start(msg, 127493, 6);
    msg.AddByte(engineInstance);
    // The gear has two bits and the others are set: gear 1 is sent as 0xFD.
    msg.AddByte(WithReservedSet(transmissionGear, 2));
    msg.Add2ByteUDouble(oilPressure, 100, N2kDoubleNA);
    msg.Add2ByteUDouble(oilTemperature, 0.1, N2kDoubleNA);
    msg.AddByte(discreteStatus1);
    msg.AddByte(0xFF);
}

bool ParseN2kPGN127493(const N2KMsg& msg, uint8_t& engineInstance, tN2kTransmissionGear& transmissionGear,
                       double& oilPressure, double& oilTemperature, uint8_t& discreteStatus1)
{
    if (msg.PGN != 127493)
        return false;
    int index = 0;
    engineInstance = msg.GetByte(index);
    // Two bits give 0 to 3, and the name table has an entry for each of the four.
    transmissionGear = static_cast<tN2kTransmissionGear>(Low(msg.GetByte(index), 2));
    oilPressure = msg.Get2ByteUDouble(100, index, N2kDoubleNA);
    oilTemperature = msg.Get2ByteUDouble(0.1, index, N2kDoubleNA);
    discreteStatus1 = msg.GetByte(index);
    return true;
}

void SetN2kPGN127501(N2KMsg& msg, uint8_t deviceBankInstance, tN2kBinaryStatus bankStatus)
{
    Start(msg, 127501, 6);
    // The instance is the first byte and the status the other seven. The shift drops the top 8
    // bits of the status, leaving 56 bits for 28 items of two bits.
    msg.AddUInt64(static_cast<uint64_t>(deviceBankInstance) | (bankStatus << 8));
}

void SetN2kPGN127501(N2KMsg& msg, uint8_t deviceBankInstance, tN2kOnOff status1, tN2kOnOff status2,
                     tN2kOnOff status3, tN2kOnOff status4)
{
    // Starts with ones everywhere, so items 5 to 28 are sent as 3, unavailable. With item 1 set to
    // value 1 and items 2 to 4 unavailable, the lowest status byte is 0xFD.
    tN2kBinaryStatus bankStatus = ~tN2kBinaryStatus{0};
    N2kSetStatusBinaryOnStatus(bankStatus, status1, 1);
    N2kSetStatusBinaryOnStatus(bankStatus, status2, 2);
    N2kSetStatusBinaryOnStatus(bankStatus, status3, 3);
    N2kSetStatusBinaryOnStatus(bankStatus, status4, 4);
    SetN2kPGN127501(msg, deviceBankInstance, bankStatus);
}

bool ParseN2kPGN127501(const N2KMsg& msg, uint8_t& deviceBankInstance, tN2kBinaryStatus& bankStatus)
{
    if (msg.PGN != 127501)
        return false;
    int index = 0;
    deviceBankInstance = msg.GetByte(index);
    uint64_t status = 0;
    // The bytes arrive lowest first, so byte i is shifted by 8 * i. The top 8 bits of the result
    // stay 0, because the message carries only 56 status bits.
    for (int i = 0; i < 7; ++i)
        status |= static_cast<uint64_t>(msg.GetByte(index)) << (8 * i);
    bankStatus = status;
    return true;
}

bool ParseN2kPGN127501(const N2KMsg& msg, uint8_t& deviceBankInstance, tN2kOnOff& status1, tN2kOnOff& status2,
                       tN2kOnOff& status3, tN2kOnOff& status4)
{
    tN2kBinaryStatus bankStatus;
    // Uses the overload for the whole word for the PGN check and the unpacking, so on failure the
    // four statuses keep the caller's values.
    if (!ParseN2kPGN127501(msg, deviceBankInstance, bankStatus))
        return false;
    status1 = N2kGetStatusOnBinaryStatus(bankStatus, 1);
    status2 = N2kGetStatusOnBinaryStatus(bankStatus, 2);
    status3 = N2kGetStatusOnBinaryStatus(bankStatus, 3);
    status4 = N2kGetStatusOnBinaryStatus(bankStatus, 4);
    return true;
}

void SetN2kPGN127505(N2KMsg& msg, uint8_t instance, tN2kFluidType fluidType, double level, double capacity)
{
    Start(msg, 127505, 6);
    // Instance in the low nibble and fluid type in the high one: instance 1 with type 2 gives
    // 0x21. Instances above 15 lose their upper bits.
    msg.AddByte(static_cast<uint8_t>(Low(instance, 4) | (Low(fluidType, 4) << 4)));
    // The level has a step of 0.004, so 50 is sent as 12500. The capacity takes 32 bits with a
    // step of 0.1.
    msg.Add2ByteDouble(level, 0.004, N2kDoubleNA);
    msg.Add4ByteUDouble(capacity, 0.1, N2kDoubleNA);
    msg.AddByte(0xFF);
}

bool ParseN2kPGN127505(const N2KMsg& msg, uint8_t& instance, tN2kFluidType& fluidType, double& level,
                       double& capacity)
{
    if (msg.PGN != 127505)
        return false;
    int index = 0;
    uint8_t byte = msg.GetByte(index);
    instance = Low(byte, 4);
    fluidType = static_cast<tN2kFluidType>(byte >> 4);
    level = msg.Get2ByteDouble(0.004, index, N2kDoubleNA);
    capacity = msg.Get4ByteUDouble(0.1, index, N2kDoubleNA);
    return true;
}

void SetN2kPGN127506(N2KMsg& msg, uint8_t SID, uint8_t DCInstance, tN2kDCType DCType, uint8_t stateOfCharge,
                     uint8_t stateOfHealth, double timeRemaining, double rippleVoltage)
{
    Start(msg, 127506, 6);
    msg.AddByte(SID);
    msg.AddByte(DCInstance);
    msg.AddByte(DCType);
    msg.AddByte(stateOfCharge);
    msg.AddByte(stateOfHealth);
    // The five single bytes go out as given, without scaling. With the two 16-bit fields the
    // payload is 9 bytes, one more than a CAN frame holds.
    msg.Add2ByteUDouble(timeRemaining, 1, N2kDoubleNA);
    msg.Add2ByteUDouble(rippleVoltage, 0.001, N2kDoubleNA);
}

bool ParseN2kPGN127506(const N2KMsg& msg, uint8_t& SID, uint8_t& DCInstance, tN2kDCType& DCType,
                       uint8_t& stateOfCharge, uint8_t& stateOfHealth, double& timeRemaining, double& rippleVoltage)
{
    if (msg.PGN != 127506)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    DCInstance = msg.GetByte(index);
    DCType = static_cast<tN2kDCType>(msg.GetByte(index));
    stateOfCharge = msg.GetByte(index);
    stateOfHealth = msg.GetByte(index);
    timeRemaining = msg.Get2ByteUDouble(1, index, N2kDoubleNA);
    // The ripple voltage has a step of 0.001, finer than the 0.01 used for the battery voltage in
    // PGN 127508: 0.05 is raw 50.
    rippleVoltage = msg.Get2ByteUDouble(0.001, index, N2kDoubleNA);
    return true;
}

void SetN2kPGN127508(N2KMsg& msg, uint8_t batteryInstance, double batteryVoltage, double batteryCurrent,
                     double batteryTemperature, uint8_t SID)
{
    Start(msg, 127508, 6);
    // The battery instance leads and the SID comes last, unlike in the neighbouring messages that
    // begin with the SID.
    msg.AddByte(batteryInstance);
    msg.Add2ByteDouble(batteryVoltage, 0.01, N2kDoubleNA);
    // Signed, so charge and discharge can be told apart: -5.5 is sent as -55. The voltage before
    // it has a step of 0.01, so 12.6 is sent as 1260.
    msg.Add2ByteDouble(batteryCurrent, 0.1, N2kDoubleNA);
    msg.Add2ByteUDouble(batteryTemperature, 0.01, N2kDoubleNA);
    msg.AddByte(SID);
}

bool ParseN2kPGN127508(const N2KMsg& msg, uint8_t& batteryInstance, double& batteryVoltage, double& batteryCurrent,
                       double& batteryTemperature, uint8_t& SID)
{
    if (msg.PGN != 127508)
        return false;
    int index = 0;
    batteryInstance = msg.GetByte(index);
    batteryVoltage = msg.Get2ByteDouble(0.01, index, N2kDoubleNA);
    batteryCurrent = msg.Get2ByteDouble(0.1, index, N2kDoubleNA);
    batteryTemperature = msg.Get2ByteUDouble(0.01, index, N2kDoubleNA);
    SID = msg.GetByte(index);
    return true;
}

void SetN2kPGN127513(N2KMsg& msg, uint8_t batInstance, tN2kBatType batType, tN2kBatEqSupport supportsEqual,
                     tN2kBatNomVolt batNominalVoltage, tN2kBatChem batChemistry, double batCapacity,
                     int8_t batTemperatureCoefficient, double peukertExponent, int8_t chargeEfficiencyFactor)
{
    Start(msg, 127513, 6);
    msg.AddByte(batInstance);
    // Type in bits 0-3 and equalization support in bits 4-5, with the two reserved bits set. Type
    // 1 with support 1 gives 0xD1.
    msg.AddByte(static_cast<uint8_t>(Low(batType, 4) | (Low(supportsEqual, 2) << 4) | 0xC0));
    msg.AddByte(static_cast<uint8_t>(Low(batNominalVoltage, 4) | (Low(batChemistry, 4) << 4)));
    // One step is 3600 coulombs, which is one ampere-hour: a capacity of 360000 is sent as 100.
    msg.Add2ByteUDouble(batCapacity, 3600, N2kDoubleNA);
    msg.AddByte(static_cast<uint8_t>(batTemperatureCoefficient));
    // The field holds the part of the exponent above 1 in steps of 0.002, so 1.25 is sent as 125.
    double excess = peukertExponent - 1;
    // 0.504 is raw 252, which keeps 253 to 255 out of reach for a real exponent, as those are
    // marker values. An exponent below 1, one above 1.504 or a NaN fails the test and is sent as
    // 0xFF.
    if (peukertExponent != N2kDoubleNA && excess >= 0 && excess <= 0.504)
        msg.Add1ByteUDouble(excess, 0.002, N2kDoubleNA);
    else
        msg.AddByte(0xFF);
    msg.AddByte(static_cast<uint8_t>(chargeEfficiencyFactor));
}

bool ParseN2kPGN127513(const N2KMsg& msg, uint8_t& batInstance, tN2kBatType& batType,
                       tN2kBatEqSupport& supportsEqual, tN2kBatNomVolt& batNominalVoltage,
                       tN2kBatChem& batChemistry, double& batCapacity, int8_t& batTemperatureCoefficient,
                       double& peukertExponent, int8_t& chargeEfficiencyFactor)
{
    if (msg.PGN != 127513)
        return false;
    int index = 0;
    batInstance = msg.GetByte(index);
    uint8_t byte = msg.GetByte(index);
    batType = static_cast<tN2kBatType>(Low(byte, 4));
    supportsEqual = static_cast<tN2kBatEqSupport>(Low(static_cast<uint8_t>(byte >> 4), 2));
    byte = msg.GetByte(index);
    batNominalVoltage = static_cast<tN2kBatNomVolt>(Low(byte, 4));
    batChemistry = static_cast<tN2kBatChem>(byte >> 4);
    batCapacity = msg.Get2ByteUDouble(3600, index, N2kDoubleNA);
    batTemperatureCoefficient = static_cast<int8_t>(msg.GetByte(index));
    peukertExponent = msg.Get1ByteUDouble(0.002, index, N2kDoubleNA);
    // The 1 taken off by the setter is put back: 125 * 0.002 + 1 = 1.25. The not-available value
    // must be left out, or the addition would turn it into something callers no longer recognise.
    if (peukertExponent != N2kDoubleNA)
        peukertExponent += 1;
    chargeEfficiencyFactor = static_cast<int8_t>(msg.GetByte(index));
    return true;
}

void SetN2kPGN128259(N2KMsg& msg, uint8_t SID, double waterReferenced, double groundReferenced,
                     tN2kSpeedWaterReferenceType SWRT)
{
    Start(msg, 128259, 2);
    msg.AddByte(SID);
    // Both speeds are unsigned with a step of 0.01, so 5.25 is sent as 525. A speed that was not
    // measured is passed as N2kDoubleNA.
    msg.Add2ByteUDouble(waterReferenced, 0.01, N2kDoubleNA);
    msg.Add2ByteUDouble(groundReferenced, 0.01, N2kDoubleNA);
    msg.AddByte(SWRT);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
}

bool ParseN2kPGN128259(const N2KMsg& msg, uint8_t& SID, double& waterReferenced, double& groundReferenced,
                       tN2kSpeedWaterReferenceType& SWRT)
{
    if (msg.PGN != 128259)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    waterReferenced = msg.Get2ByteUDouble(0.01, index, N2kDoubleNA);
    groundReferenced = msg.Get2ByteUDouble(0.01, index, N2kDoubleNA);
    // The upper four bits are dropped, so a sender that sets them as reserved gives the same type
    // as this setter, which writes the plain value.
    SWRT = static_cast<tN2kSpeedWaterReferenceType>(Low(msg.GetByte(index), 4));
    return true;
}

void SetN2kPGN128267(N2KMsg& msg, uint8_t SID, double depthBelowTransducer, double offset)
{
    Start(msg, 128267, 6);
    msg.AddByte(SID);
    // The depth needs 32 bits at a step of 0.01: 12.34 is sent as 1234.
    msg.Add4ByteUDouble(depthBelowTransducer, 0.01, N2kDoubleNA);
    // The offset is signed, since its sign tells on which side of the transducer the reference
    // lies. Its step of 0.001 is finer than that of the depth: -0.5 is sent as -500.
    msg.Add2ByteDouble(offset, 0.001, N2kDoubleNA);
    msg.AddByte(0xFF);
}

bool ParseN2kPGN128267(const N2KMsg& msg, uint8_t& SID, double& depthBelowTransducer, double& offset)
{
    if (msg.PGN != 128267)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    depthBelowTransducer = msg.Get4ByteUDouble(0.01, index, N2kDoubleNA);
    offset = msg.Get2ByteDouble(0.001, index, N2kDoubleNA);
    return true;
}

void SetN2kPGN128275(N2KMsg& msg, uint16_t daysSince1970, double secondsSinceMidnight, uint32_t log,
                     uint32_t tripLog)
{
    Start(msg, 128275, 6);
    msg.Add2ByteUInt(daysSince1970);
    msg.Add4ByteUDouble(secondsSinceMidnight, 0.0001, N2kDoubleNA);
    // Both log values are sent as raw integers, so the caller supplies them in the unit of the
    // field. With date and time the payload is 14 bytes.
    msg.Add4ByteUInt(log);
    msg.Add4ByteUInt(tripLog);
}

bool ParseN2kPGN128275(const N2KMsg& msg, uint16_t& daysSince1970, double& secondsSinceMidnight, uint32_t& log,
                       uint32_t& tripLog)
{
    if (msg.PGN != 128275)
        return false;
    int index = 0;
    daysSince1970 = msg.Get2ByteUInt(index, N2kUInt16NA);
    secondsSinceMidnight = msg.Get4ByteUDouble(0.0001, index, N2kDoubleNA);
    // A missing log is N2kUInt32NA and not a double marker, so it must be tested for before the
    // value is used in a calculation.
    log = msg.Get4ByteUInt(index, N2kUInt32NA);
    tripLog = msg.Get4ByteUInt(index, N2kUInt32NA);
    return true;
}

void SetN2kPGN129025(N2KMsg& msg, double latitude, double longitude)
{
    Start(msg, 129025, 3);
    // A step of 1e-7 degree fits the signed 32 bits up to a full half turn: 180 degrees is
    // 1800000000, below 2147483647. Two such fields fill the frame, which leaves no room for an
    // SID.
    msg.Add4ByteDouble(latitude, 1e-7, N2kDoubleNA);
    msg.Add4ByteDouble(longitude, 1e-7, N2kDoubleNA);
}

bool ParseN2kPGN129025(const N2KMsg& msg, double& latitude, double& longitude)
{
    if (msg.PGN != 129025)
        return false;
    int index = 0;
    latitude = msg.Get4ByteDouble(1e-7, index, N2kDoubleNA);
    longitude = msg.Get4ByteDouble(1e-7, index, N2kDoubleNA);
    return true;
}

void SetN2kPGN129026(N2KMsg& msg, uint8_t SID, tN2kHeadingReference ref, double COG, double SOG)
{
    Start(msg, 129026, 3);
    msg.AddByte(SID);
    msg.AddByte(WithReservedSet(ref, 2));
    // The course uses the turn helper, so a course just below north is sent as 0 and not as 62832.
    AddTurnAngle(msg, COG);
    msg.Add2ByteUDouble(SOG, 0.01, N2kDoubleNA);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
}

bool ParseN2kPGN129026(const N2KMsg& msg, uint8_t& SID, tN2kHeadingReference& ref, double& COG, double& SOG)
{
    if (msg.PGN != 129026)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    // The reference comes before the angle it applies to. Its reserved upper bits are set on the
    // wire and are masked off here.
    ref = static_cast<tN2kHeadingReference>(Low(msg.GetByte(index), 2));
    COG = msg.Get2ByteUDouble(0.0001, index, N2kDoubleNA);
    SOG = msg.Get2ByteUDouble(0.01, index, N2kDoubleNA);
    return true;
}

void SetN2kPGN129029(N2KMsg& msg, uint8_t SID, uint16_t daysSince1970, double secondsSinceMidnight,
                     double latitude, double longitude, double altitude, tN2kGNSStype GNSStype,
                     tN2kGNSSmethod GNSSmethod, uint8_t nSatellites, double HDOP, double PDOP,
                     double geoidalSeparation, uint8_t nReferenceStations, tN2kGNSStype referenceStationType,
                     uint16_t referenceStationID, double ageOfCorrection)
{
    Start(msg, 129029, 6);
    msg.AddByte(SID);
    msg.Add2ByteUInt(daysSince1970);
    msg.Add4ByteUDouble(secondsSinceMidnight, 0.0001, N2kDoubleNA);
    // With 64 bits the step can be 1e-16 degree: 180 degrees is 1.8e18, still within the signed
    // range of about 9.2e18. The altitude has a step of 1e-6.
    msg.Add8ByteDouble(latitude, 1e-16, N2kDoubleNA);
    msg.Add8ByteDouble(longitude, 1e-16, N2kDoubleNA);
    msg.Add8ByteDouble(altitude, 1e-6, N2kDoubleNA);
    // Receiver type in the low nibble and method in the high one: type 2 with method 1 gives 0x12.
    msg.AddByte(static_cast<uint8_t>(Low(GNSStype, 4) | (Low(GNSSmethod, 4) << 4)));
    msg.AddByte(1); // integrity: safe
    msg.AddByte(nSatellites);
    msg.Add2ByteDouble(HDOP, 0.01, N2kDoubleNA);
    msg.Add2ByteDouble(PDOP, 0.01, N2kDoubleNA);
    msg.Add4ByteDouble(geoidalSeparation, 0.01, N2kDoubleNA);
    // The parameters describe one station, so 1 is written whatever count from 1 to 254 is given.
    // With 0, or 255 for unknown, the count itself is written and no station follows. The payload
    // is 47 bytes with a station and 43 without.
    if (nReferenceStations > 0 && nReferenceStations < 255)
    {
        msg.AddByte(1);
        // Station type in bits 0-3 and id in the 12 bits above: type 2 with id 5 gives 0x52. An id
        // above 4095 loses its upper bits.
        msg.Add2ByteUInt(static_cast<uint16_t>(Low(referenceStationType, 4) | (referenceStationID << 4)));
        msg.Add2ByteUDouble(ageOfCorrection, 0.01, N2kDoubleNA);
    }
    else
        msg.AddByte(nReferenceStations);
}

bool ParseN2kPGN129029(const N2KMsg& msg, uint8_t& SID, uint16_t& daysSince1970, double& secondsSinceMidnight,
                       double& latitude, double& longitude, double& altitude, tN2kGNSStype& GNSStype,
                       tN2kGNSSmethod& GNSSmethod, uint8_t& integrity, uint8_t& nSatellites, double& HDOP,
                       double& PDOP, double& geoidalSeparation, uint8_t& nReferenceStations,
                       tN2kGNSStype& referenceStationType, uint16_t& referenceStationID, double& ageOfCorrection)
{
    if (msg.PGN != 129029)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    daysSince1970 = KnownOrNA(msg.Get2ByteUInt(index, N2kUInt16NA));
    secondsSinceMidnight = msg.Get4ByteUDouble(0.0001, index, N2kDoubleNA);
    latitude = msg.Get8ByteDouble(1e-16, index, N2kDoubleNA);
    longitude = msg.Get8ByteDouble(1e-16, index, N2kDoubleNA);
    altitude = msg.Get8ByteDouble(1e-6, index, N2kDoubleNA);
    uint8_t byte = msg.GetByte(index);
    GNSStype = static_cast<tN2kGNSStype>(Low(byte, 4));
    GNSSmethod = static_cast<tN2kGNSSmethod>(byte >> 4);
    // Keeps the two bits of the integrity code and ignores the reserved six.
    integrity = Low(msg.GetByte(index), 2);
    nSatellites = KnownOrNA(msg.GetByte(index));
    HDOP = msg.Get2ByteDouble(0.01, index, N2kDoubleNA);
    PDOP = msg.Get2ByteDouble(0.01, index, N2kDoubleNA);
    geoidalSeparation = msg.Get4ByteDouble(0.01, index, N2kDoubleNA);
    nReferenceStations = KnownOrNA(msg.GetByte(index));
    // Without a station the last three outputs are not written and keep the caller's values, so
    // nReferenceStations must be checked before they are used. If several stations are sent, the
    // first is read.
    if (nReferenceStations > 0 && nReferenceStations != N2kUInt8NA)
    {
        // A station id marked unknown (12 bits) is N2kUInt16NA; the type keeps its 4 bits.
        uint16_t station = msg.Get2ByteUInt(index, N2kUInt16NA);
        referenceStationType = static_cast<tN2kGNSStype>(station & 0x0F);
        referenceStationID = N2kFieldUnknown(station >> 4, 12, false) ? N2kUInt16NA : static_cast<uint16_t>(station >> 4);
        ageOfCorrection = msg.Get2ByteUDouble(0.01, index, N2kDoubleNA);
    }
    return true;
}

void SetN2kPGN129033(N2KMsg& msg, uint16_t daysSince1970, uint32_t timeOfDayRaw, int8_t localOffset)
{
    Start(msg, 129033, 3);
    msg.Add2ByteUInt(daysSince1970);
    // The setter wants the time in raw steps of 0.0001 s, whereas the parser returns whole
    // seconds. A value that was parsed must be multiplied by 10000 before it is sent again.
    msg.Add4ByteUInt(timeOfDayRaw);
    msg.AddByte(static_cast<uint8_t>(localOffset));
}

bool ParseN2kPGN129033(const N2KMsg& msg, uint16_t& daysSince1970, uint32_t& secondsSinceMidnight,
                       int8_t& localOffset)
{
    if (msg.PGN != 129033)
        return false;
    int index = 0;
    daysSince1970 = msg.Get2ByteUInt(index, N2kUInt16NA);
    uint32_t raw = msg.Get4ByteUInt(index, N2kUInt32NA);
    // The marker is tested before the division, which would turn it into an ordinary-looking
    // number. Raw 432000000 gives 43200, and fractions of a second are cut off.
    secondsSinceMidnight = raw == N2kUInt32NA ? N2kUInt32NA : raw / 10000;
    localOffset = static_cast<int8_t>(msg.GetByte(index));
    return true;
}

void SetN2kPGN129038(N2KMsg& msg, uint8_t messageID, tN2kAISRepeat repeat, uint32_t userID, double latitude,
                     double longitude, bool accuracy, bool RAIM, uint8_t seconds, double COG, double SOG,
                     double heading, double ROT, tN2kAISNavStatus navStatus)
{
    Start(msg, 129038, 6);
    msg.AddByte(AisHeader(messageID, repeat));
    msg.Add4ByteUInt(userID);
    // The longitude goes first on the wire, although the parameters name the latitude first. PGN
    // 129039 does the same, while 129025 starts with the latitude.
    msg.Add4ByteDouble(longitude, 1e-7, N2kDoubleNA);
    msg.Add4ByteDouble(latitude, 1e-7, N2kDoubleNA);
    msg.AddByte(AisAccuracyByte(accuracy, RAIM, seconds));
    AddTurnAngle(msg, COG);
    msg.Add2ByteUDouble(SOG, 0.01, N2kDoubleNA);
    // Three filler bytes lie between the speed and the heading, where this setter has no data to
    // send.
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
    AddTurnAngle(msg, heading);
    msg.Add2ByteDouble(ROT, 3.125e-9, N2kDoubleNA);
    // The status has four bits and the upper four are set: status 5 is sent as 0xF5.
    msg.AddByte(WithReservedSet(navStatus, 4));
    msg.AddByte(0xFF);
}

bool ParseN2kPGN129038(const N2KMsg& msg, uint8_t& messageID, tN2kAISRepeat& repeat, uint32_t& userID,
                       double& latitude, double& longitude, bool& accuracy, bool& RAIM, uint8_t& seconds,
                       double& COG, double& SOG, double& heading, double& ROT, tN2kAISNavStatus& navStatus)
{
    if (msg.PGN != 129038)
        return false;
    int index = 0;
    ReadAisHeader(msg, index, messageID, repeat, userID);
    longitude = msg.Get4ByteDouble(1e-7, index, N2kDoubleNA);
    latitude = msg.Get4ByteDouble(1e-7, index, N2kDoubleNA);
    ReadAisAccuracyByte(msg.GetByte(index), accuracy, RAIM, seconds);
    COG = msg.Get2ByteUDouble(0.0001, index, N2kDoubleNA);
    SOG = msg.Get2ByteUDouble(0.01, index, N2kDoubleNA);
    // Skips the three bytes that the setter fills with 0xFF. Without this the heading would be
    // read from them.
    index += 3;
    heading = msg.Get2ByteUDouble(0.0001, index, N2kDoubleNA);
    ROT = msg.Get2ByteDouble(3.125e-9, index, N2kDoubleNA);
    navStatus = static_cast<tN2kAISNavStatus>(Low(msg.GetByte(index), 4));
    return true;
}

void SetN2kPGN129039(N2KMsg& msg, uint8_t messageID, tN2kAISRepeat repeat, uint32_t userID, double latitude,
                     double longitude, bool accuracy, bool RAIM, uint8_t seconds, double COG, double SOG,
                     double heading, tN2kAISUnit unit, bool display, bool DSC, bool band, bool msg22,
                     tN2kAISMode mode, bool state)
{
    Start(msg, 129039, 6);
    msg.AddByte(AisHeader(messageID, repeat));
    msg.Add4ByteUInt(userID);
    msg.Add4ByteDouble(longitude, 1e-7, N2kDoubleNA);
    msg.Add4ByteDouble(latitude, 1e-7, N2kDoubleNA);
    // Up to the heading the layout equals that of PGN 129038, so a change to the common part
    // concerns both messages.
    msg.AddByte(AisAccuracyByte(accuracy, RAIM, seconds));
    AddTurnAngle(msg, COG);
    msg.Add2ByteUDouble(SOG, 0.01, N2kDoubleNA);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
    AddTurnAngle(msg, heading);
    msg.AddByte(0xFF);
    // Single-bit flags from bit 2 to bit 7: unit, display, DSC, band, msg22 and mode. Unit 1 with
    // DSC gives 0x04 | 0x10 = 0x14.
    msg.AddByte(static_cast<uint8_t>((Low(unit, 1) << 2) | (display ? 0x08 : 0) | (DSC ? 0x10 : 0) |
                                     (band ? 0x20 : 0) | (msg22 ? 0x40 : 0) | (Low(mode, 1) << 7)));
    // The state is bit 0 and the seven reserved bits are set, so the byte is 0xFF or 0xFE.
    msg.AddByte(static_cast<uint8_t>(0xFE | (state ? 1 : 0)));
}

bool ParseN2kPGN129039(const N2KMsg& msg, uint8_t& messageID, tN2kAISRepeat& repeat, uint32_t& userID,
                       double& latitude, double& longitude, bool& accuracy, bool& RAIM, uint8_t& seconds,
                       double& COG, double& SOG, double& heading, tN2kAISUnit& unit, bool& display, bool& DSC,
                       bool& band, bool& msg22, tN2kAISMode& mode, bool& state)
{
    if (msg.PGN != 129039)
        return false;
    int index = 0;
    ReadAisHeader(msg, index, messageID, repeat, userID);
    longitude = msg.Get4ByteDouble(1e-7, index, N2kDoubleNA);
    latitude = msg.Get4ByteDouble(1e-7, index, N2kDoubleNA);
    ReadAisAccuracyByte(msg.GetByte(index), accuracy, RAIM, seconds);
    COG = msg.Get2ByteUDouble(0.0001, index, N2kDoubleNA);
    SOG = msg.Get2ByteUDouble(0.01, index, N2kDoubleNA);
    index += 3;
    heading = msg.Get2ByteUDouble(0.0001, index, N2kDoubleNA);
    // Steps over the filler byte in front of the flags.
    msg.GetByte(index);
    uint8_t flags = msg.GetByte(index);
    unit = static_cast<tN2kAISUnit>((flags >> 2) & 1);
    display = (flags & 0x08) != 0;
    DSC = (flags & 0x10) != 0;
    band = (flags & 0x20) != 0;
    msg22 = (flags & 0x40) != 0;
    // The mode is the top bit, so the shift leaves 0 or 1 without a mask.
    mode = static_cast<tN2kAISMode>(flags >> 7);
    state = (msg.GetByte(index) & 1) != 0;
    return true;
}

void SetN2kPGN129283(N2KMsg& msg, uint8_t SID, tN2kXTEMode XTEMode, bool navigationTerminated, double XTE)
{
    Start(msg, 129283, 6);
    msg.AddByte(SID);
    // Mode in bits 0-3 and the terminated flag in bit 6: mode 1 with navigation ended gives 0x41.
    msg.AddByte(static_cast<uint8_t>(Low(XTEMode, 4) | (navigationTerminated ? 0x40 : 0)));
    // The cross-track error is signed, since the vessel can be on either side of the track: -12.5
    // is sent as -1250.
    msg.Add4ByteDouble(XTE, 0.01, N2kDoubleNA);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
}

bool ParseN2kPGN129283(const N2KMsg& msg, uint8_t& SID, tN2kXTEMode& XTEMode, bool& navigationTerminated,
                       double& XTE)
{
    if (msg.PGN != 129283)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    uint8_t byte = msg.GetByte(index);
    XTEMode = static_cast<tN2kXTEMode>(Low(byte, 4));
    navigationTerminated = (byte & 0x40) != 0;
    XTE = msg.Get4ByteDouble(0.01, index, N2kDoubleNA);
    return true;
}

void SetN2kPGN129284(N2KMsg& msg, uint8_t SID, double distanceToWaypoint, tN2kHeadingReference bearingReference,
                     bool perpendicularCrossed, bool arrivalCircleEntered, tN2kDistanceCalculationType calculationType,
                     double ETATime, int16_t ETADate, double bearingOriginToDestinationWaypoint,
                     double bearingPositionToDestinationWaypoint, uint8_t originWaypointNumber,
                     uint8_t destinationWaypointNumber, double destinationLatitude, double destinationLongitude,
                     double waypointClosingVelocity)
{
    Start(msg, 129284, 6);
    msg.AddByte(SID);
    msg.Add4ByteUDouble(distanceToWaypoint, 0.01, N2kDoubleNA);
    // Four settings share the byte at bits 0, 2, 4 and 6. A magnetic reference (1) with the
    // arrival circle entered and a rhumb line gives 0x01 | 0x10 | 0x40 = 0x51.
    msg.AddByte(static_cast<uint8_t>(Low(bearingReference, 2) | (perpendicularCrossed ? 0x04 : 0) |
                                     (arrivalCircleEntered ? 0x10 : 0) |
                                     (calculationType == N2kdct_RhumbLine ? 0x40 : 0)));
    msg.Add4ByteUDouble(ETATime, 0.0001, N2kDoubleNA);
    msg.Add2ByteInt(ETADate);
    AddTurnAngle(msg, bearingOriginToDestinationWaypoint);
    AddTurnAngle(msg, bearingPositionToDestinationWaypoint);
    // The waypoint numbers are 8-bit parameters in 32-bit fields, so the upper three bytes are
    // sent as 0.
    msg.Add4ByteUInt(originWaypointNumber);
    msg.Add4ByteUInt(destinationWaypointNumber);
    msg.Add4ByteDouble(destinationLatitude, 1e-7, N2kDoubleNA);
    msg.Add4ByteDouble(destinationLongitude, 1e-7, N2kDoubleNA);
    // Signed, so that moving away from the waypoint can be sent as a negative speed. The payload
    // is 34 bytes in all.
    msg.Add2ByteDouble(waypointClosingVelocity, 0.01, N2kDoubleNA);
}

bool ParseN2kPGN129284(const N2KMsg& msg, uint8_t& SID, double& distanceToWaypoint,
                       tN2kHeadingReference& bearingReference, bool& perpendicularCrossed,
                       bool& arrivalCircleEntered, tN2kDistanceCalculationType& calculationType, double& ETATime,
                       int16_t& ETADate, double& bearingOriginToDestinationWaypoint,
                       double& bearingPositionToDestinationWaypoint, uint8_t& originWaypointNumber,
                       uint8_t& destinationWaypointNumber, double& destinationLatitude,
                       double& destinationLongitude, double& waypointClosingVelocity)
{
    if (msg.PGN != 129284)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    distanceToWaypoint = msg.Get4ByteUDouble(0.01, index, N2kDoubleNA);
    uint8_t flags = msg.GetByte(index);
    bearingReference = static_cast<tN2kHeadingReference>(flags & 0x01);
    perpendicularCrossed = (flags & 0x04) != 0;
    arrivalCircleEntered = (flags & 0x10) != 0;
    // A set bit 6 means rhumb line. The clear bit is read as great circle, matching the setter,
    // which sets the bit for a rhumb line alone.
    calculationType = (flags & 0x40) != 0 ? N2kdct_RhumbLine : N2kdct_GreatCircle;
    ETATime = msg.Get4ByteUDouble(0.0001, index, N2kDoubleNA);
    // A date of days since 1970, unsigned: its markers, and a message too short for it, give
    // N2kUInt16NA (-1 as the signed value).
    ETADate = static_cast<int16_t>(KnownOrNA(msg.Get2ByteUInt(index, N2kUInt16NA)));
    bearingOriginToDestinationWaypoint = msg.Get2ByteUDouble(0.0001, index, N2kDoubleNA);
    bearingPositionToDestinationWaypoint = msg.Get2ByteUDouble(0.0001, index, N2kDoubleNA);
    originWaypointNumber = static_cast<uint8_t>(msg.Get4ByteUInt(index, N2kUInt32NA));
    destinationWaypointNumber = static_cast<uint8_t>(msg.Get4ByteUInt(index, N2kUInt32NA));
    destinationLatitude = msg.Get4ByteDouble(1e-7, index, N2kDoubleNA);
    destinationLongitude = msg.Get4ByteDouble(1e-7, index, N2kDoubleNA);
    waypointClosingVelocity = msg.Get2ByteDouble(0.01, index, N2kDoubleNA);
    return true;
}

void SetN2kPGN129285(N2KMsg& msg, uint16_t start, uint16_t database, uint16_t route,
                     tN2kNavigationDirection navDirection, bool supplementaryData, const char* routeName)
{
    Start(msg, 129285, 6);
    msg.Add2ByteUInt(start);
    // The number of waypoints starts at 0 and is raised by AppendN2kPGN129285. Its place at bytes
    // 2 and 3 is fixed in AppendListEntry.
    msg.Add2ByteUInt(0);
    msg.Add2ByteUInt(database);
    msg.Add2ByteUInt(route);
    // Direction in bits 0-2 and the supplementary flag at bit 4, with bits 6 and 7 set. Direction
    // 1 with the flag gives 0xD1.
    msg.AddByte(static_cast<uint8_t>(Low(navDirection, 3) | (supplementaryData ? 0x10 : 0) | 0xC0));
    // One byte is kept back for the filler behind the name, so a long name is cut and the filler
    // still fits. The name ABC takes 5 bytes and makes the header 15 bytes long.
    AddVarStr(msg, routeName, 1);
    msg.AddByte(0xFF);
}

bool AppendN2kPGN129285(N2KMsg& msg, uint16_t waypointID, const char* waypointName, double latitude,
                        double longitude)
{
    // Returns false when the message is not a route or the entry does not fit. The caller can then
    // send this message and start another for the remaining waypoints.
    return AppendListEntry(msg, 129285, waypointID, waypointName, latitude, longitude);
}

bool ParseN2kPGN129285(const N2KMsg& msg, uint16_t& start, uint16_t& numberOfItems, uint16_t& database,
                       uint16_t& route, tN2kNavigationDirection& navDirection, bool& supplementaryData,
                       char* routeName, int nameSize)
{
    if (msg.PGN != 129285)
        return false;
    int index = 0;
    start = msg.Get2ByteUInt(index, N2kUInt16NA);
    // The number of entries that follow the header. The entries themselves are not read here.
    numberOfItems = msg.Get2ByteUInt(index, N2kUInt16NA);
    database = msg.Get2ByteUInt(index, N2kUInt16NA);
    route = msg.Get2ByteUInt(index, N2kUInt16NA);
    uint8_t byte = msg.GetByte(index);
    navDirection = static_cast<tN2kNavigationDirection>(Low(byte, 3));
    supplementaryData = (byte & 0x10) != 0;
    // nameSize includes the terminating NUL. A longer name is cut to fit the buffer.
    GetVarStr(msg, index, routeName, nameSize);
    return true;
}

void SetN2kPGN129291(N2KMsg& msg, uint8_t SID, tN2kHeadingReference bearingReference, double set, double drift)
{
    Start(msg, 129291, 6);
    msg.AddByte(SID);
    msg.AddByte(WithReservedSet(bearingReference, 2));
    // The direction of the current is an angle of a turn, so it is handled like a course. The
    // drift is unsigned with a step of 0.01.
    AddTurnAngle(msg, set);
    msg.Add2ByteUDouble(drift, 0.01, N2kDoubleNA);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
}

void SetN2kPGN129539(N2KMsg& msg, uint8_t SID, tN2kGNSSDOPmode desiredMode, tN2kGNSSDOPmode actualMode, double HDOP,
                     double VDOP, double TDOP)
{
    Start(msg, 129539, 6);
    msg.AddByte(SID);
    // The actual mode is in bits 2-4 and the desired one in bits 5-7, the reverse of the parameter
    // order. Desired 1 with actual 3 gives 0x20 | 0x0C = 0x2C.
    msg.AddByte(static_cast<uint8_t>((Low(actualMode, 3) << 2) | (Low(desiredMode, 3) << 5)));
    msg.Add2ByteDouble(HDOP, 0.01, N2kDoubleNA);
    msg.Add2ByteDouble(VDOP, 0.01, N2kDoubleNA);
    msg.Add2ByteDouble(TDOP, 0.01, N2kDoubleNA);
}

bool ParseN2kPgn129539(const N2KMsg& msg, uint8_t& SID, tN2kGNSSDOPmode& desiredMode, tN2kGNSSDOPmode& actualMode,
                       double& HDOP, double& VDOP, double& TDOP)
{
    if (msg.PGN != 129539)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    uint8_t modes = msg.GetByte(index);
    // The shifts undo those of the setter: 0x2C gives actual 3 here and desired 1 on the next
    // line.
    actualMode = static_cast<tN2kGNSSDOPmode>((modes >> 2) & 0x07);
    desiredMode = static_cast<tN2kGNSSDOPmode>((modes >> 5) & 0x07);
    HDOP = msg.Get2ByteDouble(0.01, index, N2kDoubleNA);
    VDOP = msg.Get2ByteDouble(0.01, index, N2kDoubleNA);
    TDOP = msg.Get2ByteDouble(0.01, index, N2kDoubleNA);
    return true;
}

void SetN2kPGN129794(N2KMsg& msg, uint8_t messageID, tN2kAISRepeat repeat, uint32_t userID, uint32_t IMOnumber,
                     const char* callsign, const char* name, uint8_t vesselType, double length, double beam,
                     double posRefStbd, double posRefBow, uint16_t ETAdate, double ETAtime, double draught,
                     const char* destination, tN2kAISVersion AISversion, tN2kGNSStype GNSStype, tN2kAISDTE DTE,
                     tN2kAISTransceiverInformation AISinfo)
{
    Start(msg, 129794, 6);
    msg.AddByte(AisHeader(messageID, repeat));
    msg.Add4ByteUInt(userID);
    msg.Add4ByteUInt(IMOnumber);
    // The texts have fixed widths of 7, 20 and 20 bytes, so later fields keep constant offsets and
    // the payload is 75 bytes. Longer texts do not fit the fields.
    msg.AddStr(callsign, 7, 0xFF);
    msg.AddStr(name, 20, 0xFF);
    msg.AddByte(vesselType);
    // Length, beam and the two position offsets share a step of 0.1, so 120.5 is sent as 1205. The
    // draught further down has the finer step of 0.01.
    msg.Add2ByteDouble(length, 0.1, N2kDoubleNA);
    msg.Add2ByteDouble(beam, 0.1, N2kDoubleNA);
    msg.Add2ByteDouble(posRefStbd, 0.1, N2kDoubleNA);
    msg.Add2ByteDouble(posRefBow, 0.1, N2kDoubleNA);
    msg.Add2ByteUInt(ETAdate);
    msg.Add4ByteUDouble(ETAtime, 0.0001, N2kDoubleNA);
    msg.Add2ByteDouble(draught, 0.01, N2kDoubleNA);
    msg.AddStr(destination, 20, 0xFF);
    // Version in bits 0-1, receiver type in bits 2-5 and DTE in bit 6. Version 1 with type 1 and
    // DTE 0 gives 0x05.
    msg.AddByte(static_cast<uint8_t>(Low(AISversion, 2) | (Low(GNSStype, 4) << 2) | (Low(DTE, 1) << 6)));
    msg.AddByte(Low(AISinfo, 5));
}

bool ParseN2kPGN129794(const N2KMsg& msg, uint8_t& messageID, tN2kAISRepeat& repeat, uint32_t& userID,
                       uint32_t& IMOnumber, char* callsign, char* name, uint8_t& vesselType, double& length,
                       double& beam, double& posRefStbd, double& posRefBow, uint16_t& ETAdate, double& ETAtime,
                       double& draught, char* destination, tN2kAISVersion& AISversion, tN2kGNSStype& GNSStype,
                       tN2kAISDTE& DTE, tN2kAISTransceiverInformation& AISinfo)
{
    if (msg.PGN != 129794)
        return false;
    int index = 0;
    ReadAisHeader(msg, index, messageID, repeat, userID);
    IMOnumber = msg.Get4ByteUInt(index, N2kUInt32NA);
    // GetStr is told the field width, not the size of the buffer. The caller must therefore bring
    // buffers made for texts of 7, 20 and 20 characters.
    msg.GetStr(callsign, 7, index);
    msg.GetStr(name, 20, index);
    vesselType = msg.GetByte(index);
    length = msg.Get2ByteDouble(0.1, index, N2kDoubleNA);
    beam = msg.Get2ByteDouble(0.1, index, N2kDoubleNA);
    posRefStbd = msg.Get2ByteDouble(0.1, index, N2kDoubleNA);
    posRefBow = msg.Get2ByteDouble(0.1, index, N2kDoubleNA);
    ETAdate = msg.Get2ByteUInt(index, N2kUInt16NA);
    ETAtime = msg.Get4ByteUDouble(0.0001, index, N2kDoubleNA);
    draught = msg.Get2ByteDouble(0.01, index, N2kDoubleNA);
    msg.GetStr(destination, 20, index);
    uint8_t byte = msg.GetByte(index);
    AISversion = static_cast<tN2kAISVersion>(Low(byte, 2));
    GNSStype = static_cast<tN2kGNSStype>((byte >> 2) & 0x0F);
    DTE = static_cast<tN2kAISDTE>((byte >> 6) & 1);
    // The five low bits hold the transceiver information, and the three above are ignored.
    AISinfo = static_cast<tN2kAISTransceiverInformation>(Low(msg.GetByte(index), 5));
    return true;
}

void SetN2kPGN129809(N2KMsg& msg, uint8_t messageID, tN2kAISRepeat repeat, uint32_t userID, const char* name)
{
    Start(msg, 129809, 6);
    msg.AddByte(AisHeader(messageID, repeat));
    msg.Add4ByteUInt(userID);
    // The name is the last field, so the payload is 1 + 4 + 20 = 25 bytes. Type, call sign and
    // dimensions of the vessel go into PGN 129810.
    msg.AddStr(name, 20, 0xFF);
}

bool ParseN2kPGN129809(const N2KMsg& msg, uint8_t& messageID, tN2kAISRepeat& repeat, uint32_t& userID, char* name)
{
    if (msg.PGN != 129809)
        return false;
    int index = 0;
    ReadAisHeader(msg, index, messageID, repeat, userID);
    // The buffer must be made for a text of 20 characters, as its size is not passed.
    msg.GetStr(name, 20, index);
    return true;
}

void SetN2kPGN129810(N2KMsg& msg, uint8_t messageID, tN2kAISRepeat repeat, uint32_t userID, uint8_t vesselType,
                     const char* vendor, const char* callsign, double length, double beam, double posRefStbd,
                     double posRefBow, uint32_t mothershipID)
{
    Start(msg, 129810, 6);
    msg.AddByte(AisHeader(messageID, repeat));
    msg.Add4ByteUInt(userID);
    msg.AddByte(vesselType);
    // Vendor and call sign are both 7 bytes wide and adjacent, so swapping them would go unnoticed
    // by the length. The vendor comes first.
    msg.AddStr(vendor, 7, 0xFF);
    msg.AddStr(callsign, 7, 0xFF);
    // The dimensions are unsigned here, unlike the signed ones of PGN 129794, and the parser makes
    // the same difference.
    msg.Add2ByteUDouble(length, 0.1, N2kDoubleNA);
    msg.Add2ByteUDouble(beam, 0.1, N2kDoubleNA);
    msg.Add2ByteUDouble(posRefStbd, 0.1, N2kDoubleNA);
    msg.Add2ByteUDouble(posRefBow, 0.1, N2kDoubleNA);
    msg.Add4ByteUInt(mothershipID);
    msg.AddByte(0xFF);
}

bool ParseN2kPGN129810(const N2KMsg& msg, uint8_t& messageID, tN2kAISRepeat& repeat, uint32_t& userID,
                       uint8_t& vesselType, char* vendor, char* callsign, double& length, double& beam,
                       double& posRefStbd, double& posRefBow, uint32_t& mothershipID)
{
    if (msg.PGN != 129810)
        return false;
    int index = 0;
    ReadAisHeader(msg, index, messageID, repeat, userID);
    vesselType = msg.GetByte(index);
    // Both buffers must be made for texts of 7 characters.
    msg.GetStr(vendor, 7, index);
    msg.GetStr(callsign, 7, index);
    length = msg.Get2ByteUDouble(0.1, index, N2kDoubleNA);
    beam = msg.Get2ByteUDouble(0.1, index, N2kDoubleNA);
    posRefStbd = msg.Get2ByteUDouble(0.1, index, N2kDoubleNA);
    posRefBow = msg.Get2ByteUDouble(0.1, index, N2kDoubleNA);
    mothershipID = msg.Get4ByteUInt(index, N2kUInt32NA);
    return true;
}

void SetN2kPGN130074(N2KMsg& msg, uint16_t start, uint16_t numWaypoints, uint16_t database)
{
    Start(msg, 130074, 6);
    msg.Add2ByteUInt(start);
    // The entry count of this message, raised by each append. The numWaypoints behind it is given
    // by the caller and is not changed by the appends.
    msg.Add2ByteUInt(0);
    msg.Add2ByteUInt(numWaypoints);
    msg.Add2ByteUInt(database);
    // The two filler bytes end the header at 10 bytes, where the first entry begins.
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
}

bool AppendN2kPGN130074(N2KMsg& msg, uint16_t waypointID, const char* waypointName, double latitude,
                        double longitude)
{
    // Shares the entry layout of routes. The PGN passed on makes it refuse a message that was
    // started as a route.
    return AppendListEntry(msg, 130074, waypointID, waypointName, latitude, longitude);
}

bool ParseN2kPGN130074(const N2KMsg& msg, uint16_t& start, uint16_t& numberOfItems, uint16_t& numWaypoints,
                       uint16_t& database)
{
    if (msg.PGN != 130074)
        return false;
    int index = 0;
    start = msg.Get2ByteUInt(index, N2kUInt16NA);
    numberOfItems = msg.Get2ByteUInt(index, N2kUInt16NA);
    numWaypoints = msg.Get2ByteUInt(index, N2kUInt16NA);
    database = msg.Get2ByteUInt(index, N2kUInt16NA);
    // The entries from byte 10 on are not unpacked. numberOfItems tells how many there are.
    return true;
}

void SetN2kPGN130306(N2KMsg& msg, uint8_t SID, double windSpeed, double windAngle, tN2kWindReference windReference)
{
    Start(msg, 130306, 2);
    msg.AddByte(SID);
    msg.Add2ByteUDouble(windSpeed, 0.01, N2kDoubleNA);
    // The wind angle runs round the full turn without a sign, so wind from the port side is above
    // pi. An angle of -0.5 must be passed as 5.7832.
    AddTurnAngle(msg, windAngle);
    msg.AddByte(windReference);
    msg.AddByte(0xFF);
    msg.AddByte(0xFF);
}

bool ParseN2kPGN130306(const N2KMsg& msg, uint8_t& SID, double& windSpeed, double& windAngle,
                       tN2kWindReference& windReference)
{
    if (msg.PGN != 130306)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    windSpeed = msg.Get2ByteUDouble(0.01, index, N2kDoubleNA);
    windAngle = msg.Get2ByteUDouble(0.0001, index, N2kDoubleNA);
    // The reference keeps the three low bits, so reserved bits set by another sender do not
    // disturb it.
    windReference = static_cast<tN2kWindReference>(Low(msg.GetByte(index), 3));
    return true;
}

void SetN2kPGN130310(N2KMsg& msg, uint8_t SID, double waterTemperature, double outsideAmbientAirTemperature,
                     double atmosphericPressure)
{
    Start(msg, 130310, 6);
    msg.AddByte(SID);
    msg.Add2ByteUDouble(waterTemperature, 0.01, N2kDoubleNA);
    msg.Add2ByteUDouble(outsideAmbientAirTemperature, 0.01, N2kDoubleNA);
    // A step of 100 rounds the pressure: 101325 is sent as 1013 and read back as 101300. PGN
    // 130314 carries it with a step of 0.1.
    msg.Add2ByteUDouble(atmosphericPressure, 100, N2kDoubleNA);
    msg.AddByte(0xFF);
}

bool ParseN2kPGN130310(const N2KMsg& msg, uint8_t& SID, double& waterTemperature,
                       double& outsideAmbientAirTemperature, double& atmosphericPressure)
{
    if (msg.PGN != 130310)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    // Temperatures are read as unsigned with a step of 0.01, so the 16 bits reach about 655. Raw
    // 29315 is 293.15.
    waterTemperature = msg.Get2ByteUDouble(0.01, index, N2kDoubleNA);
    outsideAmbientAirTemperature = msg.Get2ByteUDouble(0.01, index, N2kDoubleNA);
    atmosphericPressure = msg.Get2ByteUDouble(100, index, N2kDoubleNA);
    return true;
}

void SetN2kPGN130311(N2KMsg& msg, uint8_t SID, tN2kTempSource tempSource, double temperature,
                     tN2kHumiditySource humiditySource, double humidity, double atmosphericPressure)
{
    Start(msg, 130311, 6);
    msg.AddByte(SID);
    // Temperature source in bits 0-5 and humidity source in bits 6-7: sources 2 and 1 give 0x42.
    msg.AddByte(static_cast<uint8_t>(Low(tempSource, 6) | (Low(humiditySource, 2) << 6)));
    msg.Add2ByteUDouble(temperature, 0.01, N2kDoubleNA);
    // The humidity has a step of 0.004, so 55 is sent as 13750. It is signed, whereas the
    // temperature and the pressure around it are not.
    msg.Add2ByteDouble(humidity, 0.004, N2kDoubleNA);
    msg.Add2ByteUDouble(atmosphericPressure, 100, N2kDoubleNA);
}

bool ParseN2kPGN130311(const N2KMsg& msg, uint8_t& SID, tN2kTempSource& tempSource, double& temperature,
                       tN2kHumiditySource& humiditySource, double& humidity, double& atmosphericPressure)
{
    if (msg.PGN != 130311)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    uint8_t sources = msg.GetByte(index);
    tempSource = static_cast<tN2kTempSource>(Low(sources, 6));
    // The shift leaves the two top bits, so no mask is needed.
    humiditySource = static_cast<tN2kHumiditySource>(sources >> 6);
    temperature = msg.Get2ByteUDouble(0.01, index, N2kDoubleNA);
    humidity = msg.Get2ByteDouble(0.004, index, N2kDoubleNA);
    atmosphericPressure = msg.Get2ByteUDouble(100, index, N2kDoubleNA);
    return true;
}

void SetN2kPGN130312(N2KMsg& msg, uint8_t SID, uint8_t tempInstance, tN2kTempSource tempSource,
                     double actualTemperature, double setTemperature)
{
    Start(msg, 130312, 6);
    msg.AddByte(SID);
    msg.AddByte(tempInstance);
    msg.AddByte(tempSource);
    // Measured and set temperature use the same step of 0.01. A set temperature that does not
    // exist is passed as N2kDoubleNA.
    msg.Add2ByteUDouble(actualTemperature, 0.01, N2kDoubleNA);
    msg.Add2ByteUDouble(setTemperature, 0.01, N2kDoubleNA);
    msg.AddByte(0xFF);
}

bool ParseN2kPGN130312(const N2KMsg& msg, uint8_t& SID, uint8_t& tempInstance, tN2kTempSource& tempSource,
                       double& actualTemperature, double& setTemperature)
{
    if (msg.PGN != 130312)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    tempInstance = msg.GetByte(index);
    // The source has a byte of its own here and is taken whole, unlike in PGN 130311, where it
    // shares one.
    tempSource = static_cast<tN2kTempSource>(msg.GetByte(index));
    actualTemperature = msg.Get2ByteUDouble(0.01, index, N2kDoubleNA);
    setTemperature = msg.Get2ByteUDouble(0.01, index, N2kDoubleNA);
    return true;
}

void SetN2kPGN130314(N2KMsg& msg, uint8_t SID, uint8_t pressureInstance, tN2kPressureSource pressureSource,
                     double pressure)
{
    AddPressure4(msg, 130314, SID, pressureInstance, pressureSource, pressure);
}

bool ParseN2kPGN130314(const N2KMsg& msg, uint8_t& SID, uint8_t& pressureInstance,
                       tN2kPressureSource& pressureSource, double& pressure)
{
    return ParsePressure4(msg, 130314, SID, pressureInstance, pressureSource, pressure);
}

void SetN2kPGN130315(N2KMsg& msg, uint8_t SID, uint8_t pressureInstance, tN2kPressureSource pressureSource,
                     double pressure)
{
    AddPressure4(msg, 130315, SID, pressureInstance, pressureSource, pressure);
}

bool ParseN2kPGN130315(const N2KMsg& msg, uint8_t& SID, uint8_t& pressureInstance,
                       tN2kPressureSource& pressureSource, double& pressure)
{
    return ParsePressure4(msg, 130315, SID, pressureInstance, pressureSource, pressure);
}

void SetN2kPGN130316(N2KMsg& msg, uint8_t SID, uint8_t tempInstance, tN2kTempSource tempSource,
                     double actualTemperature, double setTemperature)
{
    Start(msg, 130316, 6);
    msg.AddByte(SID);
    msg.AddByte(tempInstance);
    msg.AddByte(tempSource);
    // Three bytes at a step of 0.001 give both a finer and a wider scale than PGN 130312: 293.15
    // is sent as 293150, and values up to about 8388 fit.
    msg.Add3ByteDouble(actualTemperature, 0.001, N2kDoubleNA);
    // The set temperature has a coarser step than the measured one: 293.2 is sent as 2932.
    msg.Add2ByteDouble(setTemperature, 0.1, N2kDoubleNA);
}

bool ParseN2kPGN130316(const N2KMsg& msg, uint8_t& SID, uint8_t& tempInstance, tN2kTempSource& tempSource,
                       double& actualTemperature, double& setTemperature)
{
    if (msg.PGN != 130316)
        return false;
    int index = 0;
    SID = msg.GetByte(index);
    tempInstance = msg.GetByte(index);
    tempSource = static_cast<tN2kTempSource>(msg.GetByte(index));
    actualTemperature = msg.Get3ByteDouble(0.001, index, N2kDoubleNA);
    setTemperature = msg.Get2ByteDouble(0.1, index, N2kDoubleNA);
    return true;
}

// --- Switch-bank status words --------------------------------------------------------------

tN2kOnOff N2kGetStatusOnBinaryStatus(tN2kBinaryStatus bankStatus, uint8_t itemIndex)
{
    // Items count from 1, and 28 is the number of 2-bit items in the 56 status bits. Other numbers
    // read as unavailable.
    if (itemIndex < 1 || itemIndex > 28)
        return N2kOnOff_Unavailable;
    // Item 1 sits in bits 0-1 and item 3 in bits 4-5.
    return static_cast<tN2kOnOff>((bankStatus >> (2 * (itemIndex - 1))) & 0x03);
}

void N2kSetStatusBinaryOnStatus(tN2kBinaryStatus& bankStatus, tN2kOnOff itemStatus, uint8_t itemIndex)
{
    // An item outside 1 to 28 leaves the word unchanged, which also keeps the shift below 56.
    if (itemIndex < 1 || itemIndex > 28)
        return;
    const int shift = 2 * (itemIndex - 1);
    // The two bits are cleared before the new value is put in, because OR alone could not turn 3
    // into 1. In a word of ones, setting item 2 to 1 changes the low byte from 0xFF to 0xF3 and
    // then to 0xF7.
    bankStatus &= ~(tN2kBinaryStatus{0x03} << shift);
    bankStatus |= static_cast<tN2kBinaryStatus>(itemStatus & 0x03) << shift;
}

// --- Display names of the enumerations -------------------------------------------------------

namespace
{
// In this and the following tables the position of a text is the value of its enumerator. An entry
// in the wrong place would give wrong names without an error.
const char* const cHeadingReferenceNames[] = {"true", "magnetic"};
const char* const cTimeSourceNames[] = {"GPS",
                                        "GLONASS",
                                        "radio station",
                                        "local cesium clock",
                                        "local rubidium clock",
                                        "local crystal clock"};
const char* const cGNSSTypeNames[] = {"GPS",      "GLONASS",    "GPS+GLONASS", "GPS+SBAS/WAAS", "GPS+SBAS/WAAS+GLONASS",
                                      "Chayka",   "integrated", "surveyed",    "Galileo"};
const char* const cGNSSMethodNames[] = {"no GNSS",   "GNSS fix",            "DGNSS",        "precise GNSS", "RTK fixed integer",
                                        "RTK float", "estimated (DR) mode", "manual input", "simulate mode"};
// Fourteen names for the values 0 to 13. The source field of PGN 130311 can hold up to 63, and the
// values from 14 on get the empty name.
const char* const cTempSourceNames[] = {"sea",
                                        "outside",
                                        "inside",
                                        "engine room",
                                        "main cabin",
                                        "live well",
                                        "bait well",
                                        "refridgeration",
                                        "heating system",
                                        "dew point",
                                        "apparent wind chill",
                                        "theoretical wind chill",
                                        "heat index",
                                        "freezer"};
const char* const cBatTypeNames[] = {"flooded", "gel", "AGM"};
const char* const cBatEqSupportNames[] = {"no", "yes", "error"};
const char* const cBatNomVoltNames[] = {"6V", "12V", "24V", "32V", "62V", "42V", "48V"};
const char* const cBatChemNames[] = {"lead acid", "LiIon", "NiCad", "NiMh"};
const char* const cDCTypeNames[] = {"battery", "altenator", "converter", "solar cell", "wind generator"};
const char* const cTransmissionGearNames[] = {"forward", "neutral", "reverse", "unknown"};
// The four names cover the values of a 2-bit switch item, so what N2kGetStatusOnBinaryStatus
// returns has a name.
const char* const cOnOffNames[] = {"0", "1", "err", "NA"};
const char* const cPressureSourceNames[] = {"atmospheric", "water", "steam", "compressed air", "Hydraulic"};
const char* const cRudderDirectionOrderNames[] = {"no direction order", "move to starboard", "move to port"};

// The compiler takes the length from the array itself, so a table can grow without a count to
// maintain. The table must be passed as an array, as a plain pointer would not match.
template <size_t N>
const char* NameOf(size_t value, const char* const (&names)[N])
{
    return Name(value, names, N);
}
} // namespace

const char* N2kEnumTypeToStr(tN2kHeadingReference value)
{
    // The overloads below work the same way: the type of the value selects the function, and the
    // function selects its table. The returned text is constant and must not be freed.
    return NameOf(value, cHeadingReferenceNames);
}

const char* N2kEnumTypeToStr(tN2kTimeSource value)
{
    return NameOf(value, cTimeSourceNames);
}

const char* N2kEnumTypeToStr(tN2kGNSStype value)
{
    return NameOf(value, cGNSSTypeNames);
}

const char* N2kEnumTypeToStr(tN2kGNSSmethod value)
{
    return NameOf(value, cGNSSMethodNames);
}

const char* N2kEnumTypeToStr(tN2kTempSource value)
{
    return NameOf(value, cTempSourceNames);
}

const char* N2kEnumTypeToStr(tN2kBatType value)
{
    return NameOf(value, cBatTypeNames);
}

const char* N2kEnumTypeToStr(tN2kBatEqSupport value)
{
    return NameOf(value, cBatEqSupportNames);
}

const char* N2kEnumTypeToStr(tN2kBatNomVolt value)
{
    return NameOf(value, cBatNomVoltNames);
}

const char* N2kEnumTypeToStr(tN2kBatChem value)
{
    return NameOf(value, cBatChemNames);
}

const char* N2kEnumTypeToStr(tN2kDCType value)
{
    return NameOf(value, cDCTypeNames);
}

const char* N2kEnumTypeToStr(tN2kTransmissionGear value)
{
    return NameOf(value, cTransmissionGearNames);
}

const char* N2kEnumTypeToStr(tN2kOnOff value)
{
    return NameOf(value, cOnOffNames);
}

const char* N2kEnumTypeToStr(tN2kPressureSource value)
{
    return NameOf(value, cPressureSourceNames);
}

const char* N2kEnumTypeToStr(tN2kRudderDirectionOrder value)
{
    return NameOf(value, cRudderDirectionOrderNames);
}
