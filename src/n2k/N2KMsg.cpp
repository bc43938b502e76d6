/*
 * Encodes and decodes the payload of one NMEA 2000 message: integers with the low byte first,
 * scaled numbers, floats and fixed-width text. The Add methods append at DataLen and the Get
 * methods read at an index the caller keeps; they check the bounds, and most then call the SetBuf
 * and GetBuf functions, which check none and move the index past the field. A number that cannot
 * be converted is written as the field's not-available pattern, and the scaled readers turn such a
 * pattern into the caller's default. Start, SetPGN or Init has to come before the fields, and
 * fields must be added in wire order, because each one lands where the previous one ended.
 */
#include "n2k/N2KMsg.h"

#include "core/TimeUtility.h"
#include "n2k/N2kStream.h"

#include <cmath>
#include <cstring>

namespace
{
// The raw patterns written for a missing value: the highest positive number of a signed field, all
// bits set in an unsigned one.
constexpr uint64_t cNotAvailable1Signed = 0x7F;
constexpr uint64_t cNotAvailable1Unsigned = 0xFF;
constexpr uint64_t cNotAvailable2Signed = 0x7FFF;
constexpr uint64_t cNotAvailable2Unsigned = 0xFFFF;
constexpr uint64_t cNotAvailable3 = 0x7FFFFF;
constexpr uint64_t cNotAvailable4Signed = 0x7FFFFFFF;
constexpr uint64_t cNotAvailable4Unsigned = 0xFFFFFFFF;
constexpr uint64_t cNotAvailable8Signed = 0x7FFFFFFFFFFFFFFF;

// Beyond this a double no longer converts to a 64-bit integer.
constexpr double cInt64Limit = 9.2e18;

// Returns false and leaves out untouched when v has no 64-bit integer. With rounding 2.7 gives 3
// and -2.7 gives -3; without it they give 2 and -2.
bool ToInt64(double v, int64_t& out, bool roundToNearest)
{
    // The test has to come before the conversion, since casting NaN, an infinity or a too large
    // double to an integer is undefined.
    if (!std::isfinite(v) || std::fabs(v) >= cInt64Limit)
        return false;
    out = roundToNearest ? std::llround(v) : static_cast<int64_t>(v);
    return true;
}

// value / precision to the nearest integer, halves away from zero. A value that
// gives no integer (not finite, or beyond 64 bits) yields the reserved raw value,
// so that it is never sent as a number.
uint64_t Scaled(double v, double precision, uint64_t notAvailable)
{
    int64_t raw;
    if (!ToInt64(v / precision, raw, true))
        return notAvailable;
    // A negative result stays in two's complement, so its low bytes are right at the field's
    // width: -1.5 at precision 0.01 is -150, sent in two bytes as 0xFF6A.
    return static_cast<uint64_t>(raw);
}

// The 8-byte form keeps a resolution of 1e-6 of the unit: (v * 1e6) times the
// integer 1 / (precision * 1e6), both truncated toward zero; the product wraps.
uint64_t Scaled8(double v, double precision)
{
    int64_t value;
    int64_t factor;
    // The precision must not be coarser than about 1e-6: at 0.01 the factor would be 0.0001, which
    // truncates to 0 and makes every value 0.
    if (!ToInt64(v * 1e6, value, false) || !ToInt64(1.0 / (precision * 1e6), factor, false))
        return cNotAvailable8Signed;
    // Multiplied as unsigned because overflow of a signed product would be undefined, while this
    // one wraps.
    return static_cast<uint64_t>(value) * static_cast<uint64_t>(factor);
}

// Writes the low width bytes, least significant first, and leaves index behind them: 0x1234 in two
// bytes becomes 34 12. The caller has made sure that buf has room.
void PutBytes(uint64_t value, int width, int& index, uint8_t* buf)
{
    for (int i = 0; i < width; ++i)
        buf[index++] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t TakeBytes(int width, int& index, const uint8_t* buf)
{
    uint64_t value = 0;
    // The byte is widened before the shift; as a plain int it could not be shifted by 32 or more.
    // The result is zero-extended, so signed fields still need Signed.
    for (int i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(buf[index++]) << (8 * i);
    return value;
}

// Sign-extends the low width bytes of raw.
int64_t Signed(uint64_t raw, int width)
{
    // Eight bytes need no extension, and the shift by 64 that the mask below would take is
    // undefined.
    if (width >= 8)
        return static_cast<int64_t>(raw);
    uint64_t sign = uint64_t{1} << (8 * width - 1);
    uint64_t mask = (uint64_t{1} << (8 * width)) - 1;
    raw &= mask;
    // Subtracts 2^(8 * width) in two steps: for 0xFF6A in two bytes, 65386 - 65535 - 1 = -150.
    return (raw & sign) != 0 ? static_cast<int64_t>(raw) - static_cast<int64_t>(mask) - 1
                             : static_cast<int64_t>(raw);
}

// The common path of the scaled readers. The bytes are taken before the marker test, so index
// moves past an unknown field too and the next field is read from its right place.
double ReadScaled(double precision, int& index, const uint8_t* buf, double def, int width, bool isSigned,
                  uint64_t notAvailable)
{
    uint64_t raw = TakeBytes(width, index, buf);
    // The separate comparison matters when a field's marker lies outside the top three values that
    // N2kFieldUnknown tests, as with the three-byte form.
    if (raw == notAvailable || N2kFieldUnknown(raw, 8 * width, isSigned))
        return def;
    return isSigned ? precision * static_cast<double>(Signed(raw, width)) : precision * static_cast<double>(raw);
}

uint32_t NowSinceMidnight()
{
    return static_cast<uint32_t>(TimeUtility::CurrentTimestampSinceMidnightMilliseconds());
}

void PrintHexBytes(N2kStream* stream, int len, const uint8_t* buf)
{
    for (int i = 0; i < len; ++i)
    {
        if (i > 0)
            stream->print(",");
        stream->print(buf[i], 16);
    }
}
} // namespace

// Starts as a broadcast (destination 255) with priority 6 and no PGN; Start then replaces the zero
// MsgTime with the current time.
N2KMsg::N2KMsg(uint8_t source) : Priority(6), PGN(0), Source(source), Destination(255), DataLen(0), Data{}, MsgTime(0)
{
    Start();
}

// Empties the payload and stamps the time, but keeps PGN, priority and addresses.
void N2KMsg::Start()
{
    std::memset(Data, 0, sizeof(Data));
    DataLen = 0;
    MsgTime = NowSinceMidnight();
}

// Discards fields already added, so it must be called before the first Add.
void N2KMsg::SetPGN(uint32_t pgn)
{
    Start();
    PGN = pgn;
}

void N2KMsg::Init(uint8_t priority, uint32_t pgn, uint8_t source, uint8_t destination)
{
    Start();
    // Priority has three bits; higher bits are cut off, so 9 becomes 1.
    Priority = static_cast<uint8_t>(priority & 0x7);
    PGN = pgn;
    Source = source;
    Destination = destination;
}

// Unlike Start it also zeroes the PGN and the time; with PGN 0 Print writes nothing. Priority and
// addresses stay.
void N2KMsg::Clear()
{
    std::memset(Data, 0, sizeof(Data));
    DataLen = 0;
    PGN = 0;
    MsgTime = 0;
}

// DataLen limited to 0..MaxDataLen, so that reads stay within the payload whatever DataLen holds.
int N2KMsg::ValidDataLen() const
{
    if (DataLen < 0)
        return 0;
    return DataLen > MaxDataLen ? MaxDataLen : DataLen;
}

// True when width more bytes can be appended; filling the payload exactly to MaxDataLen is
// allowed. When it is false, the Add methods leave the message as it was and report nothing.
bool N2KMsg::Fits(int width) const
{
    return DataLen >= 0 && width >= 0 && DataLen + width <= MaxDataLen;
}

// True when the whole field lies inside the payload. With 8 bytes of data a two-byte field can be
// read at index 6 but not at 7.
bool N2KMsg::Readable(int index, int width) const
{
    return index >= 0 && index + width <= ValidDataLen();
}

void N2KMsg::AddByte(uint8_t value)
{
    if (Fits(1))
        Data[DataLen++] = value;
}

void N2KMsg::Add2ByteUInt(uint16_t value)
{
    // DataLen itself is passed as the index, so writing the field also lengthens the message.
    if (Fits(2))
        SetBuf2ByteUInt(value, DataLen, Data);
}

void N2KMsg::Add2ByteInt(int16_t value)
{
    if (Fits(2))
        SetBuf2ByteInt(value, DataLen, Data);
}

// Keeps the low 24 bits only.
void N2KMsg::Add3ByteInt(int32_t value)
{
    if (Fits(3))
        SetBuf3ByteInt(value, DataLen, Data);
}

void N2KMsg::Add4ByteUInt(uint32_t value)
{
    if (Fits(4))
        SetBuf4ByteUInt(value, DataLen, Data);
}

void N2KMsg::Add4ByteInt(int32_t value)
{
    if (Fits(4))
        SetBuf4ByteInt(value, DataLen, Data);
}

void N2KMsg::AddUInt64(uint64_t value)
{
    if (Fits(8))
        SetBufUInt64(value, DataLen, Data);
}

// UndefVal is compared exactly, so the caller must pass the very constant that stands for unknown.
// A NaN equals nothing, not even itself, yet still ends up as the marker because Scaled cannot
// convert it.
void N2KMsg::Add1ByteDouble(double v, double precision, double UndefVal)
{
    if (!Fits(1))
        return;
    if (v == UndefVal)
        PutBytes(cNotAvailable1Signed, 1, DataLen, Data);
    else
        SetBuf1ByteDouble(v, precision, DataLen, Data);
}

void N2KMsg::Add1ByteUDouble(double v, double precision, double UndefVal)
{
    if (!Fits(1))
        return;
    if (v == UndefVal)
        PutBytes(cNotAvailable1Unsigned, 1, DataLen, Data);
    else
        SetBuf1ByteUDouble(v, precision, DataLen, Data);
}

void N2KMsg::Add2ByteDouble(double v, double precision, double UndefVal)
{
    if (!Fits(2))
        return;
    if (v == UndefVal)
        PutBytes(cNotAvailable2Signed, 2, DataLen, Data);
    else
        SetBuf2ByteDouble(v, precision, DataLen, Data);
}

void N2KMsg::Add2ByteUDouble(double v, double precision, double UndefVal)
{
    if (!Fits(2))
        return;
    if (v == UndefVal)
        PutBytes(cNotAvailable2Unsigned, 2, DataLen, Data);
    else
        SetBuf2ByteUDouble(v, precision, DataLen, Data);
}

void N2KMsg::Add3ByteDouble(double v, double precision, double UndefVal)
{
    if (!Fits(3))
        return;
    if (v == UndefVal)
        PutBytes(cNotAvailable3, 3, DataLen, Data);
    else
        SetBuf3ByteDouble(v, precision, DataLen, Data);
}

void N2KMsg::Add4ByteDouble(double v, double precision, double UndefVal)
{
    if (!Fits(4))
        return;
    if (v == UndefVal)
        PutBytes(cNotAvailable4Signed, 4, DataLen, Data);
    else
        SetBuf4ByteDouble(v, precision, DataLen, Data);
}

void N2KMsg::Add4ByteUDouble(double v, double precision, double UndefVal)
{
    if (!Fits(4))
        return;
    if (v == UndefVal)
        PutBytes(cNotAvailable4Unsigned, 4, DataLen, Data);
    else
        SetBuf4ByteUDouble(v, precision, DataLen, Data);
}

void N2KMsg::Add8ByteDouble(double v, double precision, double UndefVal)
{
    if (!Fits(8))
        return;
    if (v == UndefVal)
        PutBytes(cNotAvailable8Signed, 8, DataLen, Data);
    else
        SetBuf8ByteDouble(v, precision, DataLen, Data);
}

// The marker 0x7FFFFFFF is itself a NaN when its bits are read as a float.
void N2KMsg::AddIEEE754Float(float v, float UndefVal)
{
    if (!Fits(4))
        return;
    if (v == UndefVal)
        PutBytes(cNotAvailable4Signed, 4, DataLen, Data);
    else
        SetBufIEEE754Float(v, DataLen, Data);
}

// Adds a field of exactly len bytes or none at all; a shorter text is padded with fill.
void N2KMsg::AddStr(const char* str, int len, uint8_t fill)
{
    if (len < 1 || !Fits(len))
        return;
    SetBufStr(str, len, DataLen, Data, fill);
}

// Overwrites two bytes already in the payload, for instance a count known only after the rest was
// added. It never lengthens the message, and index moves only on success.
bool N2KMsg::Set2ByteUInt(uint16_t value, int& index)
{
    if (index < 0 || index + 1 >= ValidDataLen())
        return false;
    SetBuf2ByteUInt(value, index, Data);
    return true;
}

// Past the end it returns 0xFF without moving index; a real 0xFF byte looks the same to the
// caller.
uint8_t N2KMsg::GetByte(int& index) const
{
    if (!Readable(index, 1))
        return 0xFF;
    return Data[index++];
}

// def covers only a payload that is too short, and index then stays put. The integer getters hand
// out not-available patterns as plain numbers, so the caller has to test for them.
uint16_t N2KMsg::Get2ByteUInt(int& index, uint16_t def) const
{
    return Readable(index, 2) ? GetBuf2ByteUInt(index, Data) : def;
}

int16_t N2KMsg::Get2ByteInt(int& index, int16_t def) const
{
    return Readable(index, 2) ? GetBuf2ByteInt(index, Data) : def;
}

uint32_t N2KMsg::Get3ByteUInt(int& index, uint32_t def) const
{
    return Readable(index, 3) ? GetBuf3ByteUInt(index, Data) : def;
}

uint32_t N2KMsg::Get4ByteUInt(int& index, uint32_t def) const
{
    return Readable(index, 4) ? GetBuf4ByteUInt(index, Data) : def;
}

uint64_t N2KMsg::GetUInt64(int& index, uint64_t def) const
{
    return Readable(index, 8) ? GetBuf8ByteUInt(index, Data) : def;
}

// In the scaled getters def stands for both cases, a field beyond the end and one marked unknown;
// only the second moves index.
double N2KMsg::Get1ByteDouble(double precision, int& index, double def) const
{
    return Readable(index, 1) ? GetBuf1ByteDouble(precision, index, Data, def) : def;
}

double N2KMsg::Get1ByteUDouble(double precision, int& index, double def) const
{
    return Readable(index, 1) ? GetBuf1ByteUDouble(precision, index, Data, def) : def;
}

double N2KMsg::Get2ByteDouble(double precision, int& index, double def) const
{
    return Readable(index, 2) ? GetBuf2ByteDouble(precision, index, Data, def) : def;
}

double N2KMsg::Get2ByteUDouble(double precision, int& index, double def) const
{
    return Readable(index, 2) ? GetBuf2ByteUDouble(precision, index, Data, def) : def;
}

double N2KMsg::Get3ByteDouble(double precision, int& index, double def) const
{
    return Readable(index, 3) ? GetBuf3ByteDouble(precision, index, Data, def) : def;
}

double N2KMsg::Get4ByteDouble(double precision, int& index, double def) const
{
    return Readable(index, 4) ? GetBuf4ByteDouble(precision, index, Data, def) : def;
}

double N2KMsg::Get4ByteUDouble(double precision, int& index, double def) const
{
    return Readable(index, 4) ? GetBuf4ByteUDouble(precision, index, Data, def) : def;
}

double N2KMsg::Get8ByteDouble(double precision, int& index, double def) const
{
    return Readable(index, 8) ? GetBuf8ByteDouble(precision, index, Data, def) : def;
}

// buf must hold len + 1 bytes. It is made an empty string first, so a caller that ignores a false
// result still finds a terminated text.
bool N2KMsg::GetStr(char* buf, int len, int& index) const
{
    buf[0] = '\0';
    if (index < 0 || len > ValidDataLen() - index)
        return false;
    if (len < 1)
        return true;
    bool ended = false;
    for (int i = 0; i < len; ++i)
    {
        uint8_t c = Data[index++];
        // A zero byte, '@' or 0xFF ends the text, but the loop runs on to consume the whole field:
        // 41 40 42 with len 3 gives "A" and moves index by 3.
        if (c == 0x00 || c == 0x40 || c == 0xFF)
            ended = true;
        if (ended)
            buf[i] = '\0';
        else
            buf[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : ' ';
    }
    buf[len] = '\0';
    return true;
}

// Prints nothing for a message without a PGN or data. The length is shown as stored, while the
// bytes dumped are limited by ValidDataLen.
void N2KMsg::Print(N2kStream* stream, bool noData) const
{
    if (stream == nullptr || PGN == 0 || DataLen < 1)
        return;
    stream->print("Pri:");
    stream->print(Priority);
    stream->print(" PGN:");
    stream->print(static_cast<int>(PGN));
    stream->print(" Source:");
    stream->print(Source);
    stream->print(" Dest:");
    stream->print(Destination);
    stream->print(" Len:");
    stream->print(DataLen);
    if (!noData)
    {
        stream->print(" Data:");
        PrintHexBytes(stream, ValidDataLen(), Data);
    }
    stream->print("\r\n");
}

// Like all SetBuf functions it writes at index without a bounds check, so the caller must provide
// the room.
void SetBuf8ByteDouble(double v, double precision, int& index, uint8_t* buf)
{
    PutBytes(Scaled8(v, precision), 8, index, buf);
}

void SetBuf4ByteDouble(double v, double precision, int& index, uint8_t* buf)
{
    PutBytes(Scaled(v, precision, cNotAvailable4Signed), 4, index, buf);
}

void SetBuf4ByteUDouble(double v, double precision, int& index, uint8_t* buf)
{
    PutBytes(Scaled(v, precision, cNotAvailable4Unsigned), 4, index, buf);
}

void SetBuf3ByteDouble(double v, double precision, int& index, uint8_t* buf)
{
    PutBytes(Scaled(v, precision, cNotAvailable3), 3, index, buf);
}

void SetBuf2ByteDouble(double v, double precision, int& index, uint8_t* buf)
{
    PutBytes(Scaled(v, precision, cNotAvailable2Signed), 2, index, buf);
}

void SetBuf2ByteUDouble(double v, double precision, int& index, uint8_t* buf)
{
    PutBytes(Scaled(v, precision, cNotAvailable2Unsigned), 2, index, buf);
}

void SetBuf1ByteDouble(double v, double precision, int& index, uint8_t* buf)
{
    PutBytes(Scaled(v, precision, cNotAvailable1Signed), 1, index, buf);
}

void SetBuf1ByteUDouble(double v, double precision, int& index, uint8_t* buf)
{
    PutBytes(Scaled(v, precision, cNotAvailable1Unsigned), 1, index, buf);
}

void SetBuf2ByteInt(int16_t value, int& index, uint8_t* buf)
{
    PutBytes(static_cast<uint16_t>(value), 2, index, buf);
}

void SetBuf2ByteUInt(uint16_t value, int& index, uint8_t* buf)
{
    PutBytes(value, 2, index, buf);
}

// The sign survives in the low three bytes: -2 is written as FE FF FF.
void SetBuf3ByteInt(int32_t value, int& index, uint8_t* buf)
{
    PutBytes(static_cast<uint32_t>(value), 3, index, buf);
}

void SetBuf4ByteInt(int32_t value, int& index, uint8_t* buf)
{
    PutBytes(static_cast<uint32_t>(value), 4, index, buf);
}

void SetBuf4ByteUInt(uint32_t value, int& index, uint8_t* buf)
{
    PutBytes(value, 4, index, buf);
}

void SetBufUInt64(uint64_t value, int& index, uint8_t* buf)
{
    PutBytes(value, 8, index, buf);
}

// Writes exactly len bytes: "AB" with len 4 and fill 0xFF gives 41 42 FF FF. A null str gives only
// fill, and a text of len or more characters is cut without a terminator.
void SetBufStr(const char* str, int len, int& index, uint8_t* buf, uint8_t fill)
{
    int i = 0;
    if (str != nullptr)
        for (; i < len && str[i] != '\0'; ++i)
            buf[index++] = static_cast<uint8_t>(str[i]);
    for (; i < len; ++i)
        buf[index++] = fill;
}

void SetBufIEEE754Float(float v, int& index, uint8_t* buf)
{
    uint32_t bits;
    static_assert(sizeof(bits) == sizeof(v), "float must be 32 bits");
    // Copies the bit pattern rather than converting the number: 1.0 is written as 00 00 80 3F.
    std::memcpy(&bits, &v, sizeof(bits));
    PutBytes(bits, 4, index, buf);
}

// True for the top three values of the field's range: 0xFD to 0xFF for eight unsigned bits, 0x7D
// to 0x7F for eight signed ones.
bool N2kFieldUnknown(uint64_t raw, int bits, bool isSigned)
{
    // In narrower fields the top three would swallow nearly everything: of a two-bit field only 0
    // would be left.
    if (bits < 4 || bits > 64)
        return false;
    const int valueBits = isSigned ? bits - 1 : bits;
    // The full-width case is separate because shifting a 64-bit value by 64 is undefined.
    const uint64_t top = valueBits >= 64 ? ~uint64_t{0} : (uint64_t{1} << valueBits) - 1;
    const uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    raw &= mask;
    // The upper bound keeps negative numbers out: in a signed byte 0x80 to 0xFF lie above top 0x7F
    // and are ordinary values.
    return raw <= top && raw >= top - 2;
}

int16_t GetBuf2ByteInt(int& index, const uint8_t* buf)
{
    return static_cast<int16_t>(Signed(TakeBytes(2, index, buf), 2));
}

uint16_t GetBuf2ByteUInt(int& index, const uint8_t* buf)
{
    return static_cast<uint16_t>(TakeBytes(2, index, buf));
}

uint32_t GetBuf3ByteUInt(int& index, const uint8_t* buf)
{
    return static_cast<uint32_t>(TakeBytes(3, index, buf));
}

uint32_t GetBuf4ByteUInt(int& index, const uint8_t* buf)
{
    return static_cast<uint32_t>(TakeBytes(4, index, buf));
}

uint64_t GetBuf8ByteUInt(int& index, const uint8_t* buf)
{
    return TakeBytes(8, index, buf);
}

double GetBuf1ByteDouble(double precision, int& index, const uint8_t* buf, double def)
{
    return ReadScaled(precision, index, buf, def, 1, true, cNotAvailable1Signed);
}

double GetBuf1ByteUDouble(double precision, int& index, const uint8_t* buf, double def)
{
    return ReadScaled(precision, index, buf, def, 1, false, cNotAvailable1Unsigned);
}

// At precision 0.01 the bytes 6A FF give -1.5, while 0x7FFD to 0x7FFF give def.
double GetBuf2ByteDouble(double precision, int& index, const uint8_t* buf, double def)
{
    return ReadScaled(precision, index, buf, def, 2, true, cNotAvailable2Signed);
}

// 0xFFFC is the highest raw value still read as a number.
double GetBuf2ByteUDouble(double precision, int& index, const uint8_t* buf, double def)
{
    return ReadScaled(precision, index, buf, def, 2, false, cNotAvailable2Unsigned);
}

double GetBuf3ByteDouble(double precision, int& index, const uint8_t* buf, double def)
{
    // Read as unsigned (its one use is a temperature in kelvin), so its top three values are
    // markers; 0x7FFFFF, which the encoder writes for not available, is one as well.
    return ReadScaled(precision, index, buf, def, 3, false, cNotAvailable3);
}

double GetBuf4ByteDouble(double precision, int& index, const uint8_t* buf, double def)
{
    return ReadScaled(precision, index, buf, def, 4, true, cNotAvailable4Signed);
}

double GetBuf4ByteUDouble(double precision, int& index, const uint8_t* buf, double def)
{
    return ReadScaled(precision, index, buf, def, 4, false, cNotAvailable4Unsigned);
}

// A double holds 53 significant bits, so larger raw values lose their lowest digits.
double GetBuf8ByteDouble(double precision, int& index, const uint8_t* buf, double def)
{
    return ReadScaled(precision, index, buf, def, 8, true, cNotAvailable8Signed);
}

// Doubles the byte 16 (DLE) so that a receiver can tell data from a control character. The sum
// counts it once: 16 at index 4 with sum 10 fills positions 4 and 5 and leaves index 6 and sum 26.
// buf therefore needs room for two bytes per call.
void AddByteEscapedToBuf(uint8_t byte, uint8_t& index, uint8_t* buf, int& sum)
{
    buf[index++] = byte;
    sum += byte;
    if (byte == 16)
        buf[index++] = byte;
}

// With len 0 only the line end is printed, if asked for.
void PrintBuf(N2kStream* stream, uint8_t len, const uint8_t* buf, bool addLF)
{
    if (stream == nullptr || buf == nullptr)
        return;
    PrintHexBytes(stream, len, buf);
    if (addLF)
        stream->print("\r\n");
}
