#pragma once

#include <cstdint>

class N2kStream;

// One NMEA 2000 message: a PGN with its priority, source and destination and up to
// 223 data bytes (the largest fast-packet payload). Encoders fill it with the Add
// operations, parsers read it back with the Get operations. Multi-byte fields are
// little-endian. Scaled ("Double") fields have a reserved raw value meaning "not
// available": it is written when the value equals the caller's UndefVal. A read of it,
// or of any other marker of the field (N2kFieldUnknown), gives the caller's default.
class N2KMsg
{
public:
    static constexpr int MaxDataLen = 223;

    explicit N2KMsg(uint8_t source = 0);

    // Each of these zeroes the data and empties the message.
    void SetPGN(uint32_t pgn);
    void Init(uint8_t priority, uint32_t pgn, uint8_t source, uint8_t destination);
    void Clear();

    // Appending at DataLen. A field that does not fit is not written.
    void AddByte(uint8_t value);
    void Add2ByteUInt(uint16_t value);
    void Add2ByteInt(int16_t value);
    void Add3ByteInt(int32_t value);
    void Add4ByteUInt(uint32_t value);
    void Add4ByteInt(int32_t value);
    void AddUInt64(uint64_t value);
    void Add1ByteDouble(double v, double precision, double UndefVal);
    void Add1ByteUDouble(double v, double precision, double UndefVal);
    void Add2ByteDouble(double v, double precision, double UndefVal);
    void Add2ByteUDouble(double v, double precision, double UndefVal);
    void Add3ByteDouble(double v, double precision, double UndefVal);
    void Add4ByteDouble(double v, double precision, double UndefVal);
    void Add4ByteUDouble(double v, double precision, double UndefVal);
    void Add8ByteDouble(double v, double precision, double UndefVal);
    void AddIEEE754Float(float v, float UndefVal);
    // The characters of str up to its NUL, cut at len, then fill bytes up to len.
    void AddStr(const char* str, int len, uint8_t fill);

    // Overwrites two bytes already in the message.
    bool Set2ByteUInt(uint16_t value, int& index);

    // Reading at index, which advances by the field's width. A field that does not
    // lie wholly inside the message gives the default and leaves index unchanged.
    uint8_t GetByte(int& index) const;
    uint16_t Get2ByteUInt(int& index, uint16_t def) const;
    int16_t Get2ByteInt(int& index, int16_t def) const;
    uint32_t Get3ByteUInt(int& index, uint32_t def) const;
    uint32_t Get4ByteUInt(int& index, uint32_t def) const;
    uint64_t GetUInt64(int& index, uint64_t def) const;
    double Get1ByteDouble(double precision, int& index, double def) const;
    double Get1ByteUDouble(double precision, int& index, double def) const;
    double Get2ByteDouble(double precision, int& index, double def) const;
    double Get2ByteUDouble(double precision, int& index, double def) const;
    double Get3ByteDouble(double precision, int& index, double def) const;
    double Get4ByteDouble(double precision, int& index, double def) const;
    double Get4ByteUDouble(double precision, int& index, double def) const;
    double Get8ByteDouble(double precision, int& index, double def) const;
    // Reads a fixed-length text field of len bytes into buf, which must hold len + 1
    // characters. The text ends at the first 0x00, '@' or 0xFF; other unprintable
    // bytes become blanks.
    bool GetStr(char* buf, int len, int& index) const;

    // Writes the message as one text line; noData leaves the data bytes out.
    void Print(N2kStream* stream, bool noData = false) const;

    // The number of valid data bytes, whatever DataLen has been set to.
    int ValidDataLen() const;

    uint8_t Priority;
    uint32_t PGN;
    uint8_t Source;
    uint8_t Destination;
    int32_t DataLen;
    uint8_t Data[MaxDataLen];
    uint32_t MsgTime;

private:
    void Start();
    bool Fits(int width) const;
    bool Readable(int index, int width) const;
};

// Buffer-level twins of the field operations, on a caller's array with an outside
// index. The SetBuf functions check neither bounds nor the not-available value (a
// value that cannot be scaled to an integer is written as the reserved value); the
// GetBuf functions check no bounds.
void SetBuf8ByteDouble(double v, double precision, int& index, uint8_t* buf);
void SetBuf4ByteDouble(double v, double precision, int& index, uint8_t* buf);
void SetBuf4ByteUDouble(double v, double precision, int& index, uint8_t* buf);
void SetBuf3ByteDouble(double v, double precision, int& index, uint8_t* buf);
void SetBuf2ByteDouble(double v, double precision, int& index, uint8_t* buf);
void SetBuf2ByteUDouble(double v, double precision, int& index, uint8_t* buf);
void SetBuf1ByteDouble(double v, double precision, int& index, uint8_t* buf);
void SetBuf1ByteUDouble(double v, double precision, int& index, uint8_t* buf);
void SetBuf2ByteInt(int16_t value, int& index, uint8_t* buf);
void SetBuf2ByteUInt(uint16_t value, int& index, uint8_t* buf);
void SetBuf3ByteInt(int32_t value, int& index, uint8_t* buf);
void SetBuf4ByteInt(int32_t value, int& index, uint8_t* buf);
void SetBuf4ByteUInt(uint32_t value, int& index, uint8_t* buf);
void SetBufUInt64(uint64_t value, int& index, uint8_t* buf);
void SetBufStr(const char* str, int len, int& index, uint8_t* buf, uint8_t fill);
void SetBufIEEE754Float(float v, int& index, uint8_t* buf);

// True when raw, a field of the given number of bits, is one of the markers NMEA 2000
// keeps at the top of every field of 4 bits or more: not available, out of range
// (error) and reserved. They are the largest three values of an unsigned field and the
// largest three positive values of a signed one (0x7FFD to 0x7FFF in 16 bits); none of
// them is a number. Fields of fewer than 4 bits are enumerations that name their own
// values: false.
bool N2kFieldUnknown(uint64_t raw, int bits, bool isSigned);

int16_t GetBuf2ByteInt(int& index, const uint8_t* buf);
uint16_t GetBuf2ByteUInt(int& index, const uint8_t* buf);
uint32_t GetBuf3ByteUInt(int& index, const uint8_t* buf);
uint32_t GetBuf4ByteUInt(int& index, const uint8_t* buf);
uint64_t GetBuf8ByteUInt(int& index, const uint8_t* buf);
double GetBuf1ByteDouble(double precision, int& index, const uint8_t* buf, double def);
double GetBuf1ByteUDouble(double precision, int& index, const uint8_t* buf, double def);
double GetBuf2ByteDouble(double precision, int& index, const uint8_t* buf, double def);
double GetBuf2ByteUDouble(double precision, int& index, const uint8_t* buf, double def);
double GetBuf3ByteDouble(double precision, int& index, const uint8_t* buf, double def);
double GetBuf4ByteDouble(double precision, int& index, const uint8_t* buf, double def);
double GetBuf4ByteUDouble(double precision, int& index, const uint8_t* buf, double def);
double GetBuf8ByteDouble(double precision, int& index, const uint8_t* buf, double def);

// Appends a byte of a DLE-framed buffer: the byte 16 (DLE) is written twice, and
// counted once in sum.
void AddByteEscapedToBuf(uint8_t byte, uint8_t& index, uint8_t* buf, int& sum);

// Writes len bytes in hexadecimal, separated by ','; addLF ends the line.
void PrintBuf(N2kStream* stream, uint8_t len, const uint8_t* buf, bool addLF = false);
