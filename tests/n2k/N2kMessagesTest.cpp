/*
 * Pins the byte layout and the read-back values of the NMEA 2000 message functions. A Set function
 * fills an N2KMsg, an Append function adds list entries to it, and a Parse function checks the
 * message and decodes it into output references. Each test that uses messages refills one object
 * several times or cuts it short, so a setter has to replace the PGN, length and bytes left by the
 * previous one. Literal bytes are compared where a round trip alone would hide the same mistake
 * made in both setter and parser. Outputs are shared between blocks, so a parser's result is
 * asserted before its values are looked at.
 */
#include "n2k/N2kMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
// The value that stands for "not available" on both sides: setters turn it into the field's
// reserved raw pattern, and parsers hand exactly this value back. That is why it is compared with
// EXPECT_EQ and no tolerance.
constexpr double NA = N2kDoubleNA;

// Copies just the DataLen bytes in use, so comparing the result with a literal list checks the
// length as well as the content.
Bytes Data(const N2KMsg& msg)
{
    return Bytes(msg.Data, msg.Data + msg.DataLen);
}

// A message of the PGN holding only the first length bytes of the full one.
N2KMsg Cut(const N2KMsg& full, int length)
{
    // Works on a copy, so the caller's message keeps its full length and can be cut again. The
    // length must lie between 0 and MaxDataLen, or the size given to memset below goes wrong.
    N2KMsg msg = full;
    msg.DataLen = length;
    // Clears the bytes behind the cut. A parser that ignored DataLen would then read zeros instead
    // of the real values or "not available", and the test would notice.
    std::memset(msg.Data + length, 0, N2KMsg::MaxDataLen - length);
    return msg;
}
} // namespace

// Checks the wind message first byte by byte and then by reading it back, with the second fill
// proving that an unavailable angle survives the trip.
TEST(N2kMessagesTest, WindDataBytesAndNotAvailable)
{
    N2KMsg msg(15);
    SetN2kPGN130306(msg, 0, 5.0, 0.7854, N2kWind_Apparent);
    EXPECT_EQ(msg.PGN, 130306u);
    EXPECT_EQ(msg.Priority, 2);
    // Multi-byte fields go out low byte first. Speed 5.0 in steps of 0.01 is 500 = 0x01F4, sent as
    // F4 01; angle 0.7854 in steps of 0.0001 is 7854 = 0x1EAE, sent as AE 1E. The reference 2
    // leaves the upper bits of its byte clear, and two filler bytes bring the message to 8.
    EXPECT_EQ(Data(msg), (Bytes{0x00, 0xF4, 0x01, 0xAE, 0x1E, 0x02, 0xFF, 0xFF}));

    SetN2kPGN130306(msg, 1, 3.0, NA, N2kWind_True_boat);
    // The angle is an unsigned 16-bit field, so "not available" is 0xFFFF across bytes 3 and 4.
    EXPECT_EQ(msg.Data[3], 0xFF);
    EXPECT_EQ(msg.Data[4], 0xFF);
    uint8_t sid = 0;
    double speed = 0, angle = 0;
    tN2kWindReference reference = N2kWind_Apparent;
    ASSERT_TRUE(ParseN2kPGN130306(msg, sid, speed, angle, reference));
    EXPECT_EQ(sid, 1);
    EXPECT_DOUBLE_EQ(speed, 3.0);
    EXPECT_EQ(angle, NA);
    EXPECT_EQ(reference, N2kWind_True_boat);
}

// A heading, course or wind angle just below a turn is sent as the field's last step or as
// 0, never as the step above 2 pi (raw 62832) that receivers refuse.
TEST(N2kMessagesTest, AnAngleThatRoundsToATurnIsSentAsNorth)
{
    constexpr double cDegree = 3.14159265358979323846 / 180.0;
    // In steps of 0.0001 rad, 359.998 degrees is 62831.504 and rounds to 62832, so it goes out as
    // 0. 359.9977 degrees is 62831.45, rounds to 62831 and is kept as 6.2831. A full turn is
    // 62831.85 and also becomes 0, as does 360.005 at 62832.7. The check therefore has to follow
    // the rounding; comparing the unrounded angle with 2 pi would let 359.998 through as 62832.
    const struct
    {
        double degrees;
        double sent; // radians read back
    } cases[] = {
        {359.998, 0.0}, {359.9977, 6.2831}, {360.0, 0.0}, {360.005, 0.0}, {0.0, 0.0}, {180.0, 3.1416},
    };
    for (const auto& c : cases)
    {
        N2KMsg msg(15);
        uint8_t sid = 0;
        // Starts at -1, which no case expects, so an angle the first parser failed to write cannot
        // pass for a correct 0.
        double angle = -1.0, deviation = 0, variation = 0, speed = 0;
        tN2kHeadingReference reference = N2khr_true;
        SetN2kPGN127250(msg, 1, c.degrees * cDegree, NA, NA, N2khr_true);
        ASSERT_TRUE(ParseN2kPGN127250(msg, sid, angle, deviation, variation, reference));
        EXPECT_NEAR(angle, c.sent, 1e-9) << "heading " << c.degrees;
        SetN2kPGN129026(msg, 1, N2khr_true, c.degrees * cDegree, 2.0);
        ASSERT_TRUE(ParseN2kPGN129026(msg, sid, reference, angle, speed));
        EXPECT_NEAR(angle, c.sent, 1e-9) << "course " << c.degrees;
        tN2kWindReference wind = N2kWind_True_boat;
        SetN2kPGN130306(msg, 1, 5.0, c.degrees * cDegree, N2kWind_Apparent);
        ASSERT_TRUE(ParseN2kPGN130306(msg, sid, speed, angle, wind));
        EXPECT_NEAR(angle, c.sent, 1e-9) << "wind " << c.degrees;
    }
}

// A caller may offer any message to a parser and rely on its variables when the answer is false.
// The outputs start with recognisable values, so a parser that decodes first and checks the PGN
// afterwards fails here.
TEST(N2kMessagesTest, AParserOfAnotherPgnLeavesItsOutputsAlone)
{
    N2KMsg msg(15);
    SetN2kPGN130310(msg, 4, 290.0, 291.0, 101300);
    uint8_t sid = 77;
    double speed = 1.5, angle = 2.5;
    tN2kWindReference reference = N2kWind_Magnetic;
    EXPECT_FALSE(ParseN2kPGN130306(msg, sid, speed, angle, reference));
    EXPECT_EQ(sid, 77);
    EXPECT_EQ(speed, 1.5);
    EXPECT_EQ(angle, 2.5);
    EXPECT_EQ(reference, N2kWind_Magnetic);
}

// A message that ends early is still accepted. Three bytes hold the sequence id and the 2-byte
// heading, so these two decode normally while the fields behind them come back as not available.
TEST(N2kMessagesTest, AShortMessageReadsNotAvailableForTheMissingFields)
{
    N2KMsg full(15);
    SetN2kPGN127250(full, 9, 1.0, 0.01, -0.02, N2khr_magnetic);
    uint8_t sid = 0;
    double heading = 0, deviation = 0, variation = 0;
    tN2kHeadingReference reference = N2khr_true;
    ASSERT_TRUE(ParseN2kPGN127250(Cut(full, 3), sid, heading, deviation, variation, reference));
    EXPECT_EQ(sid, 9);
    EXPECT_DOUBLE_EQ(heading, 1.0);
    EXPECT_EQ(deviation, NA);
    EXPECT_EQ(variation, NA);
    // The reference takes 2 bits of its byte, so a missing byte read as 0xFF gives 3, not one of
    // the two real references.
    EXPECT_EQ(reference, 3) << "a missing byte reads 0xFF";
}

TEST(N2kMessagesTest, PositionsAndTheGnssRecord)
{
    N2KMsg msg(15);
    SetN2kPGN129025(msg, 50.5, -1.25);
    // Get4ByteUInt moves the index on past the bytes it read, so the second call gets the
    // longitude. It returns an unsigned value, and the cast restores the sign: -1.25 degrees in
    // steps of 1e-7 is -12500000.
    int index = 0;
    EXPECT_EQ(static_cast<int32_t>(msg.Get4ByteUInt(index, 0)), 505000000);
    EXPECT_EQ(static_cast<int32_t>(msg.Get4ByteUInt(index, 0)), -12500000);
    double lat = 0, lon = 0;
    ASSERT_TRUE(ParseN2kPGN129025(msg, lat, lon));
    EXPECT_DOUBLE_EQ(lat, 50.5);
    EXPECT_DOUBLE_EQ(lon, -1.25);

    SetN2kPGN129029(msg, 3, 19000, 3600.25, 50.123456, -1.654321, 12.5, N2kGNSSt_GPSGLONASS, N2kGNSSm_DGNSS, 9, 0.9,
                    1.6, 47.2, 0, N2kGNSSt_GPS, 0, 0);
    EXPECT_EQ(msg.DataLen, 43);
    EXPECT_EQ(msg.Priority, 6);
    // The station count starts at 99 and has to be overwritten with 0, while the station type, id
    // and age start with values that must survive because a message without stations has nothing
    // to put there.
    uint8_t sid = 0, integrity = 0, satellites = 0, stations = 99;
    uint16_t days = 0, stationId = 1234;
    double seconds = 0, altitude = 0, hdop = 0, pdop = 0, separation = 0, age = 5.5;
    tN2kGNSStype type = N2kGNSSt_GPS, stationType = N2kGNSSt_Galileo;
    tN2kGNSSmethod method = N2kGNSSm_noGNSS;
    ASSERT_TRUE(ParseN2kPGN129029(msg, sid, days, seconds, lat, lon, altitude, type, method, integrity, satellites,
                                  hdop, pdop, separation, stations, stationType, stationId, age));
    EXPECT_EQ(sid, 3);
    EXPECT_EQ(days, 19000);
    EXPECT_DOUBLE_EQ(seconds, 3600.25);
    EXPECT_NEAR(lat, 50.123456, 1e-9);
    EXPECT_NEAR(lon, -1.654321, 1e-9);
    EXPECT_DOUBLE_EQ(altitude, 12.5);
    EXPECT_EQ(type, N2kGNSSt_GPSGLONASS);
    EXPECT_EQ(method, N2kGNSSm_DGNSS);
    // The setter is given no integrity value, yet the parser reads 1, so the setter writes a fixed
    // one.
    EXPECT_EQ(integrity, 1);
    EXPECT_EQ(satellites, 9);
    EXPECT_NEAR(hdop, 0.9, 1e-9);
    EXPECT_NEAR(pdop, 1.6, 1e-9);
    EXPECT_NEAR(separation, 47.2, 1e-9);
    EXPECT_EQ(stations, 0);
    EXPECT_EQ(stationType, N2kGNSSt_Galileo) << "no station: the station outputs stay";
    EXPECT_EQ(stationId, 1234);
    EXPECT_EQ(age, 5.5);

    // A count of 1 to 254 writes one station; 255 is written alone.
    SetN2kPGN129029(msg, 3, 19000, 0, 1, 1, 0, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, 1, 1, 1, 0, 7, N2kGNSSt_GLONASS, 42,
                    3.5);
    // The call passes 7 stations but supplies the data of one, so the count byte says 1 and
    // matches the single 4-byte record: 43 + 4 = 47 bytes. Sending 7 would make a receiver look
    // for six records that are not there.
    EXPECT_EQ(msg.DataLen, 47);
    EXPECT_EQ(msg.Data[42], 1);
    ASSERT_TRUE(ParseN2kPGN129029(msg, sid, days, seconds, lat, lon, altitude, type, method, integrity, satellites,
                                  hdop, pdop, separation, stations, stationType, stationId, age));
    EXPECT_EQ(stationType, N2kGNSSt_GLONASS);
    EXPECT_EQ(stationId, 42);
    EXPECT_DOUBLE_EQ(age, 3.5);
    SetN2kPGN129029(msg, 3, 19000, 0, 1, 1, 0, N2kGNSSt_GPS, N2kGNSSm_GNSSfix, 1, 1, 1, 0, 255, N2kGNSSt_GPS, 0, 0);
    // 255 in the count byte is no number of stations, so no record follows and the length falls
    // back to 43.
    EXPECT_EQ(msg.DataLen, 43);
    EXPECT_EQ(msg.Data[42], 255);
}

// Sends one message after another through setter and parser. The variables a, b and c serve
// different fields in each block, and the enumeration outputs start with a value other than the
// one sent, so a field left unwritten is noticed.
TEST(N2kMessagesTest, SentPgnsReadBackWhatWasWritten)
{
    N2KMsg msg(15);
    uint8_t sid = 0, instance = 0;
    uint16_t days = 0;
    double a = 0, b = 0, c = 0;

    SetN2kPGN126992(msg, 7, 19001, 43200.5, N2ktimes_LocalCrystalClock);
    EXPECT_EQ(msg.Priority, 3);
    EXPECT_EQ(msg.DataLen, 8);
    tN2kTimeSource timeSource = N2ktimes_GPS;
    ASSERT_TRUE(ParseN2kPGN126992(msg, sid, days, a, timeSource));
    EXPECT_EQ(sid, 7);
    EXPECT_EQ(days, 19001);
    EXPECT_DOUBLE_EQ(a, 43200.5);
    EXPECT_EQ(timeSource, N2ktimes_LocalCrystalClock);

    SetN2kPGN127245(msg, -0.3, 1, N2kRDO_MoveToStarboard, NA);
    // The position is the setter's first value but comes last in the message: -0.3 rad is -3000
    // steps = 0xF448, sent as 48 F4. The unavailable angle order before it is a signed field, so
    // it is 0x7FFF and not 0xFFFF. 0xF9 is the direction order 1 in 3 bits with the other five
    // set.
    EXPECT_EQ(Data(msg), (Bytes{0x01, 0xF9, 0xFF, 0x7F, 0x48, 0xF4, 0xFF, 0xFF}));
    tN2kRudderDirectionOrder order = N2kRDO_NoDirectionOrder;
    ASSERT_TRUE(ParseN2kPGN127245(msg, a, instance, order, b));
    EXPECT_DOUBLE_EQ(a, -0.3);
    EXPECT_EQ(instance, 1);
    EXPECT_EQ(order, N2kRDO_MoveToStarboard);
    EXPECT_EQ(b, NA);

    SetN2kPGN127250(msg, 2, 6.2831, NA, -0.0523, N2khr_magnetic);
    EXPECT_EQ(msg.Data[7], 0xFD) << "reference in 2 bits, the rest set";
    double heading = 0;
    tN2kHeadingReference reference = N2khr_true;
    ASSERT_TRUE(ParseN2kPGN127250(msg, sid, heading, a, b, reference));
    EXPECT_NEAR(heading, 6.2831, 1e-9);
    EXPECT_EQ(a, NA);
    EXPECT_NEAR(b, -0.0523, 1e-9);
    EXPECT_EQ(reference, N2khr_magnetic);

    SetN2kPGN127251(msg, 3, -0.0125);
    ASSERT_TRUE(ParseN2kPGN127251(msg, sid, a));
    EXPECT_NEAR(a, -0.0125, 1e-12);

    // One unavailable, one positive and one negative angle, so swapped fields or a lost sign
    // change the result.
    SetN2kPGN127257(msg, 4, NA, 0.05, -0.2);
    ASSERT_TRUE(ParseN2kPGN127257(msg, sid, a, b, c));
    EXPECT_EQ(a, NA);
    EXPECT_NEAR(b, 0.05, 1e-9);
    EXPECT_NEAR(c, -0.2, 1e-9);

    SetN2kPGN127258(msg, 5, N2kmagvar_WMM2020, 19000, 0.0349);
    EXPECT_EQ(msg.Priority, 3);
    EXPECT_EQ(msg.Data[1], 0x08) << "source in the low 4 bits, upper bits clear";
    tN2kMagneticVariation variationSource = N2kmagvar_Manual;
    ASSERT_TRUE(ParseN2kPGN127258(msg, sid, variationSource, days, a));
    EXPECT_EQ(variationSource, N2kmagvar_WMM2020);
    EXPECT_EQ(days, 19000);
    EXPECT_NEAR(a, 0.0349, 1e-9);

    SetN2kPGN127508(msg, 1, 12.61, NA, NA, 1);
    EXPECT_EQ(msg.DataLen, 8);
    ASSERT_TRUE(ParseN2kPGN127508(msg, instance, a, b, c, sid));
    EXPECT_NEAR(a, 12.61, 1e-9);
    EXPECT_EQ(b, NA);
    EXPECT_EQ(c, NA);

    SetN2kPGN128259(msg, 0, 2.5722, NA, N2kSWRT_Paddle_wheel);
    // 2.5722 in steps of 0.01 is 257.22 and rounds to 257 = 0x0101, which is why 2.57 is expected
    // when it is read back below. The unavailable second speed is FF FF and the paddle wheel type
    // is 0.
    EXPECT_EQ(Data(msg), (Bytes{0x00, 0x01, 0x01, 0xFF, 0xFF, 0x00, 0xFF, 0xFF}));
    tN2kSpeedWaterReferenceType type = N2kSWRT_Doppler_log;
    ASSERT_TRUE(ParseN2kPGN128259(msg, sid, a, b, type));
    EXPECT_NEAR(a, 2.57, 1e-9);
    EXPECT_EQ(b, NA);
    EXPECT_EQ(type, N2kSWRT_Paddle_wheel);

    SetN2kPGN128267(msg, 6, NA, 0.5);
    ASSERT_TRUE(ParseN2kPGN128267(msg, sid, a, b));
    EXPECT_EQ(a, NA);
    EXPECT_DOUBLE_EQ(b, 0.5);

    SetN2kPGN128275(msg, 19000, 3600.5, 185200, 1852);
    // 2 bytes of days and three 4-byte fields for time, log and trip make 14, more than the 8
    // bytes of one CAN frame.
    EXPECT_EQ(msg.DataLen, 14);
    uint32_t log = 0, trip = 0;
    ASSERT_TRUE(ParseN2kPGN128275(msg, days, a, log, trip));
    EXPECT_DOUBLE_EQ(a, 3600.5);
    EXPECT_EQ(log, 185200u);
    EXPECT_EQ(trip, 1852u);

    SetN2kPGN129026(msg, 8, N2khr_true, 3.1416, 4.11);
    ASSERT_TRUE(ParseN2kPGN129026(msg, sid, reference, a, b));
    EXPECT_EQ(reference, N2khr_true);
    EXPECT_NEAR(a, 3.1416, 1e-9);
    EXPECT_NEAR(b, 4.11, 1e-9);

    SetN2kPGN129283(msg, 9, N2kxtem_Manual, true, -1234.56);
    // The low bits hold the mode, 4 for manual, and 0x40 is the flag for terminated navigation.
    EXPECT_EQ(msg.Data[1], 0x44);
    tN2kXTEMode mode = N2kxtem_Autonomous;
    bool terminated = false;
    ASSERT_TRUE(ParseN2kPGN129283(msg, sid, mode, terminated, a));
    EXPECT_EQ(mode, N2kxtem_Manual);
    EXPECT_TRUE(terminated);
    EXPECT_NEAR(a, -1234.56, 1e-9);

    SetN2kPGN129291(msg, 10, N2khr_magnetic, 2.0, 0.75);
    // Checked by its bytes alone. The magnetic reference 1 with its unused bits set is 0xFD, 2.0
    // rad is 20000 = 0x4E20 and 0.75 is 75 = 0x004B.
    EXPECT_EQ(Data(msg), (Bytes{10, 0xFD, 0x20, 0x4E, 0x4B, 0x00, 0xFF, 0xFF}));

    SetN2kPGN127233(msg, 11, 77, ManualOnBoardMOBButtonActivation, 3600, 19000, 50.5, -1.25, 1.0, 2.5, 0);
    EXPECT_EQ(msg.DataLen, 35);
    EXPECT_EQ(msg.Priority, 3);
    EXPECT_EQ(msg.Data[5], 0xF9) << "status 1 in 3 bits, the rest set";
    EXPECT_EQ(msg.Data[10], 0xF9);
    // The last byte carries the final argument, 0, in its low 3 bits with the upper five set, so
    // an all-clear value still gives 0xF8.
    EXPECT_EQ(msg.Data[34], 0xF8);
}

// Navigation data first, then the temperature, humidity and pressure messages, which carry similar
// values at different resolutions. The expected pressures and temperatures differ from one message
// to the next for that reason.
TEST(N2kMessagesTest, NavigationDataAndEnvironmentReadBack)
{
    N2KMsg msg(15);
    SetN2kPGN129284(msg, 1, 1852.5, N2khr_magnetic, true, false, N2kdct_RhumbLine, NA, 0, 1.0, 1.1, 1, 2, 50.1, -1.1,
                    -3.3);
    EXPECT_EQ(msg.DataLen, 34);
    EXPECT_EQ(msg.Data[5], 0x45);
    uint8_t sid = 0, origin = 0, destination = 0;
    double distance = 0, eta = 0, b1 = 0, b2 = 0, lat = 0, lon = 0, vmc = 0;
    // Starts at 5 so that the 0 expected later must come from the message. The arrival time is
    // unavailable in the same message, and the two fields are decoded independently.
    int16_t etaDate = 5;
    bool crossed = false, entered = true;
    tN2kHeadingReference reference = N2khr_true;
    tN2kDistanceCalculationType calculation = N2kdct_GreatCircle;
    ASSERT_TRUE(ParseN2kPGN129284(msg, sid, distance, reference, crossed, entered, calculation, eta, etaDate, b1, b2,
                                  origin, destination, lat, lon, vmc));
    EXPECT_DOUBLE_EQ(distance, 1852.5);
    EXPECT_EQ(reference, N2khr_magnetic);
    EXPECT_TRUE(crossed);
    EXPECT_FALSE(entered);
    EXPECT_EQ(calculation, N2kdct_RhumbLine);
    EXPECT_EQ(eta, NA);
    EXPECT_EQ(etaDate, 0);
    EXPECT_NEAR(b1, 1.0, 1e-9);
    EXPECT_NEAR(b2, 1.1, 1e-9);
    EXPECT_EQ(origin, 1);
    EXPECT_EQ(destination, 2);
    EXPECT_NEAR(lat, 50.1, 1e-9);
    EXPECT_NEAR(lon, -1.1, 1e-9);
    EXPECT_NEAR(vmc, -3.3, 1e-9);

    double water = 0, air = 0, pressure = 0, humidity = 0, set = 0;
    SetN2kPGN130310(msg, 2, 290.15, NA, 101300);
    ASSERT_TRUE(ParseN2kPGN130310(msg, sid, water, air, pressure));
    EXPECT_NEAR(water, 290.15, 1e-9);
    EXPECT_EQ(air, NA);
    EXPECT_DOUBLE_EQ(pressure, 101300);

    SetN2kPGN130311(msg, 3, N2kts_Unavailable, NA, N2khs_Undef, NA, 101320);
    // The two unavailable sources share byte 1 and fill it to 0xFF. Temperature is unsigned and
    // uses FF FF for "not available", while humidity is signed and uses FF 7F. The pressure 101320
    // Pa is 1013.2 hPa, rounded to 1013 = 0x03F5.
    EXPECT_EQ(Data(msg), (Bytes{3, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xF5, 0x03}));
    tN2kTempSource tempSource = N2kts_SeaTemperature;
    tN2kHumiditySource humiditySource = N2khs_InsideHumidity;
    ASSERT_TRUE(ParseN2kPGN130311(msg, sid, tempSource, air, humiditySource, humidity, pressure));
    EXPECT_EQ(tempSource, N2kts_Unavailable);
    EXPECT_EQ(humiditySource, N2khs_Undef);
    EXPECT_EQ(air, NA);
    EXPECT_EQ(humidity, NA);
    EXPECT_DOUBLE_EQ(pressure, 101300) << "hectopascal resolution";

    uint8_t instance = 0;
    SetN2kPGN130312(msg, 4, 2, N2kts_MainCabinTemperature, 293.15, NA);
    ASSERT_TRUE(ParseN2kPGN130312(msg, sid, instance, tempSource, air, set));
    EXPECT_EQ(instance, 2);
    EXPECT_EQ(tempSource, N2kts_MainCabinTemperature);
    EXPECT_NEAR(air, 293.15, 1e-9);
    EXPECT_EQ(set, NA);

    tN2kPressureSource pressureSource = N2kps_Water;
    SetN2kPGN130314(msg, 5, 1, N2kps_Atmospheric, 101325.5);
    EXPECT_EQ(msg.DataLen, 8);
    ASSERT_TRUE(ParseN2kPGN130314(msg, sid, instance, pressureSource, pressure));
    EXPECT_EQ(pressureSource, N2kps_Atmospheric);
    // The half pascal survives here, unlike in the hectopascal field of PGN 130311 above.
    EXPECT_DOUBLE_EQ(pressure, 101325.5);
    // The two pressure messages have parsers with the same outputs, so only the PGN check keeps an
    // atmospheric reading from being taken for one of the other kind.
    EXPECT_FALSE(ParseN2kPGN130315(msg, sid, instance, pressureSource, pressure));
    SetN2kPGN130315(msg, 5, 1, N2kps_Hydraulic, NA);
    ASSERT_TRUE(ParseN2kPGN130315(msg, sid, instance, pressureSource, pressure));
    EXPECT_EQ(pressure, NA);

    SetN2kPGN130316(msg, 6, 3, N2kts_FreezerTemperature, 255.555, 256.5);
    EXPECT_EQ(msg.DataLen, 8);
    ASSERT_TRUE(ParseN2kPGN130316(msg, sid, instance, tempSource, air, set));
    // The third decimal has to come back, so this message needs a finer temperature step than
    // hundredths of a kelvin.
    EXPECT_NEAR(air, 255.555, 1e-9);
    EXPECT_NEAR(set, 256.5, 1e-9);
}

// Covers the messages that identify a device and answer requests. Most are compared as raw bytes,
// since it is other devices that have to decode them.
TEST(N2kMessagesTest, SystemMessages)
{
    N2KMsg msg(15);
    SetN2kPGN59392(msg, 35, 1, 255, 129025);
    EXPECT_EQ(msg.Destination, 35);
    // The acknowledged PGN takes the last 3 bytes, low byte first: 129025 = 0x01F801 becomes 01 F8
    // 01. The three bytes before it are filler.
    EXPECT_EQ(Data(msg), (Bytes{1, 255, 0xFF, 0xFF, 0xFF, 0x01, 0xF8, 0x01}));

    SetN2kPGN59904(msg, 35, 126996);
    EXPECT_EQ(Data(msg), (Bytes{0x14, 0xF0, 0x01}));
    uint32_t pgn = 1;
    ASSERT_TRUE(ParseN2kPGN59904(msg, pgn));
    EXPECT_EQ(pgn, 126996u);
    EXPECT_FALSE(ParseN2kPGN59904(Cut(msg, 2), pgn));
    // Unlike the wind parser above, this one writes its output on failure: the PGN becomes 0, so a
    // caller cannot go on with the number of an earlier request.
    EXPECT_EQ(pgn, 0u);
    N2KMsg nine = msg;
    // A request is 3 bytes long. The parser refuses one that is too short, as above, and also one
    // of 9 bytes, although its first three still hold a readable PGN.
    nine.DataLen = 9;
    EXPECT_FALSE(ParseN2kPGN59904(nine, pgn));

    SetN2kPGN60928(msg, 255, 0x0102030405060708ULL);
    EXPECT_EQ(Data(msg), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    SetN2kPGN60928(msg, 255, 0x123456, 2047, 130, 25, 0x2B, 3, 4);
    // The fields are packed into 64 bits and sent low byte first. The unique number takes 21 bits
    // and the manufacturer 11, so the third byte is 0x12 plus the three lowest manufacturer bits,
    // 0xE0, giving 0xF2. 0x2B is sent ahead of 130, although it follows it in the call. 25 is
    // shifted left by one to 50, and the last byte is 0x80 + (4 << 4) + 3 = 0xC3.
    EXPECT_EQ(Data(msg), (Bytes{0x56, 0x34, 0xF2, 0xFF, 0x2B, 130, 50, 0xC3}));

    // The closing 0 ends the list and is not sent: one byte for the kind of list and 8 PGNs of 3
    // bytes make 25. A list without that 0 would be read past its end.
    const uint32_t list[] = {59392, 59904, 60928, 126208, 126464, 126993, 126996, 126998, 0};
    SetN2kPGN126464(msg, 35, N2kpgnl_transmit, list);
    EXPECT_EQ(msg.DataLen, 25);
    EXPECT_EQ(msg.Destination, 35);
    EXPECT_EQ(msg.Data[0], 0);
    EXPECT_EQ(msg.Data[22], 0x16); // 126998 = 0x01F016
    EXPECT_EQ(msg.Data[24], 0x01);

    SetN2kPGN126993(msg, 60000, 3);
    EXPECT_EQ(msg.Priority, 7);
    // The interval is given in milliseconds and sent in steps of 10 ms: 60000 becomes 6000 =
    // 0x1770.
    EXPECT_EQ(Data(msg), (Bytes{0x70, 0x17, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    SetN2kPGN126993(msg, 700000, 0);
    // 700000 ms would be 70000 steps, too many for 16 bits, so the field is held at 0xFFFC =
    // 65532. Cut to 16 bits instead, it would be 4464 and announce an interval of under 45
    // seconds.
    EXPECT_EQ(msg.Data[0], 0xFC);
    EXPECT_EQ(msg.Data[1], 0xFF);

    SetN2kPGN126996(msg, 2100, 1234, "O+Z Processor", "V2_14_4", "OZP 1", "", 1, 2);
    // Two 2-byte numbers, four texts of 32 bytes and two single bytes: 4 + 128 + 2 = 134.
    EXPECT_EQ(msg.DataLen, 134);
    EXPECT_EQ(msg.Data[4], 'O');
    // The model name has 13 characters and starts at byte 4, so this is the first filler byte
    // behind it.
    EXPECT_EQ(msg.Data[4 + 13], 0xFF);
    EXPECT_EQ(msg.Data[4 + 96], 0xFF) << "an empty serial code is all 0xFF";
    EXPECT_EQ(msg.Data[132], 1);
    EXPECT_EQ(msg.Data[133], 2);

    const std::string longText(80, 'x');
    SetN2kPGN126998(msg, "maker", longText.c_str(), "");
    // Each text is led by its length and a type byte, and the length counts both, so 70 characters
    // give 72. The setter's first text goes last in the message: the long one starts at 0, the
    // empty one at 72 with length 2, and "maker" at 74 with length 5 + 2 = 7.
    EXPECT_EQ(msg.Data[0], 72) << "a text is cut at 70 characters";
    EXPECT_EQ(msg.Data[1], 1);
    EXPECT_EQ(msg.Data[72], 2);
    EXPECT_EQ(msg.Data[74], 7);
    EXPECT_EQ(msg.DataLen, 72 + 2 + 7);
}

// Engine, tank, battery, time and satellite messages, many of which pack several small fields into
// one byte. Those bytes are compared directly, because a swapped pair of fields would still read
// back correctly if setter and parser agreed on it.
TEST(N2kMessagesTest, FurtherPgnsReadBack)
{
    N2KMsg msg(15);
    uint8_t instance = 0, sid = 0, byte = 0;
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
    int8_t small = 0, small2 = 0;

    SetN2kPGN127488(msg, 1, 1500.25, 20000, -5);
    ASSERT_TRUE(ParseN2kPGN127488(msg, instance, a, b, small));
    EXPECT_DOUBLE_EQ(a, 1500.25);
    EXPECT_DOUBLE_EQ(b, 20000);
    EXPECT_EQ(small, -5);

    tN2kEngineDiscreteStatus status;
    status.flags[0] = true;   // word 1 bit 0
    status.flags[15] = true;  // word 1 bit 15
    status.flags[16] = true;  // word 2 bit 0
    status.flags[23] = true;  // word 2 bit 7
    SetN2kPGN127489(msg, 1, 300000, 350.1, 360.15, 13.8, -12.5, 360000, 100000, 300000, 55, -40, status);
    EXPECT_EQ(msg.DataLen, 26);
    // Byte 19 is filler in front of the two status words, which go out low byte first. Flags 0 and
    // 15 give 0x8001, sent as 01 80; flags 16 and 23 are bits 0 and 7 of the second word and give
    // 0x0081, sent as 81 00.
    EXPECT_EQ(msg.Data[19], 0xFF);
    EXPECT_EQ(msg.Data[20], 0x01);
    EXPECT_EQ(msg.Data[21], 0x80);
    EXPECT_EQ(msg.Data[22], 0x81);
    EXPECT_EQ(msg.Data[23], 0x00);
    ASSERT_TRUE(ParseN2kPGN127489(msg, instance, a, b, c, d, e, f, g, h, small, small2));
    EXPECT_DOUBLE_EQ(a, 300000);
    EXPECT_NEAR(b, 350.1, 1e-9);
    EXPECT_NEAR(c, 360.15, 1e-9);
    EXPECT_NEAR(d, 13.8, 1e-9);
    EXPECT_NEAR(e, -12.5, 1e-9);
    EXPECT_DOUBLE_EQ(f, 360000);
    EXPECT_EQ(small, 55);
    EXPECT_EQ(small2, -40);

    tN2kTransmissionGear gear = N2kTG_Forward;
    SetN2kPGN127493(msg, 0, N2kTG_Reverse, 200000, 330, 5);
    // Reverse is 2 in the low 2 bits, and the six unused bits are set: 0xFC + 2.
    EXPECT_EQ(msg.Data[1], 0xFE);
    ASSERT_TRUE(ParseN2kPGN127493(msg, instance, gear, a, b, byte));
    EXPECT_EQ(gear, N2kTG_Reverse);
    EXPECT_EQ(byte, 5);

    tN2kFluidType fluid = N2kft_Fuel;
    SetN2kPGN127505(msg, 3, N2kft_BlackWater, 55.5, 200.0);
    // The instance 3 sits in the low 4 bits and the fluid type 5 in the high 4.
    EXPECT_EQ(msg.Data[0], 0x53);
    ASSERT_TRUE(ParseN2kPGN127505(msg, instance, fluid, a, b));
    EXPECT_EQ(instance, 3);
    EXPECT_EQ(fluid, N2kft_BlackWater);
    EXPECT_NEAR(a, 55.5, 1e-9);
    EXPECT_NEAR(b, 200.0, 1e-9);

    tN2kDCType dcType = N2kDCt_Alternator;
    uint8_t soc = 0, soh = 0;
    SetN2kPGN127506(msg, 1, 2, N2kDCt_SolarCell, 80, 95, 3600, 0.05);
    EXPECT_EQ(msg.DataLen, 9);
    ASSERT_TRUE(ParseN2kPGN127506(msg, sid, instance, dcType, soc, soh, a, b));
    EXPECT_EQ(dcType, N2kDCt_SolarCell);
    EXPECT_EQ(soc, 80);
    EXPECT_EQ(soh, 95);
    EXPECT_DOUBLE_EQ(a, 3600);
    EXPECT_NEAR(b, 0.05, 1e-9);

    tN2kBatType batType = N2kDCbt_Flooded;
    tN2kBatEqSupport eq = N2kDCES_No;
    tN2kBatNomVolt volt = N2kDCbnv_6v;
    tN2kBatChem chem = N2kDCbc_LeadAcid;
    SetN2kPGN127513(msg, 1, N2kDCbt_AGM, N2kDCES_Yes, N2kDCbnv_24v, N2kDCbc_LiIon, 360000, 5, 1.25, 90);
    // Battery type 2 in the low 4 bits, equalization support 1 above it (0x10) and the two unused
    // bits set (0xC0) give 0xD2. The next byte holds the 24 V code 2 below the chemistry 1.
    EXPECT_EQ(msg.Data[1], 0xD2);
    EXPECT_EQ(msg.Data[2], 0x12);
    EXPECT_EQ(msg.Data[6], 125);
    ASSERT_TRUE(ParseN2kPGN127513(msg, instance, batType, eq, volt, chem, a, small, b, small2));
    EXPECT_EQ(batType, N2kDCbt_AGM);
    EXPECT_EQ(eq, N2kDCES_Yes);
    EXPECT_EQ(volt, N2kDCbnv_24v);
    EXPECT_EQ(chem, N2kDCbc_LiIon);
    EXPECT_DOUBLE_EQ(a, 360000);
    EXPECT_EQ(small, 5);
    EXPECT_DOUBLE_EQ(b, 1.25);
    EXPECT_EQ(small2, 90);
    // 0.99 lies below and 1.6 above what this one-byte field can carry. Both must be sent as 0xFF
    // like an unavailable exponent; wrapped into the byte they would read back as a believable but
    // wrong number.
    for (double exponent : {0.99, 1.6, NA})
    {
        SetN2kPGN127513(msg, 1, N2kDCbt_AGM, N2kDCES_Yes, N2kDCbnv_24v, N2kDCbc_LiIon, 360000, 5, exponent, 90);
        EXPECT_EQ(msg.Data[6], 0xFF) << exponent;
        ASSERT_TRUE(ParseN2kPGN127513(msg, instance, batType, eq, volt, chem, a, small, b, small2));
        EXPECT_EQ(b, NA);
    }

    uint16_t days = 0;
    uint32_t seconds = 0;
    // The time is given in units of 0.1 ms, so 36005000 is 3600.5 s. The parser's output is an
    // integer and drops the half second.
    SetN2kPGN129033(msg, 19000, 36005000, -2);
    EXPECT_EQ(msg.DataLen, 7);
    ASSERT_TRUE(ParseN2kPGN129033(msg, days, seconds, small));
    EXPECT_EQ(days, 19000);
    EXPECT_EQ(seconds, 3600u) << "whole seconds";
    EXPECT_EQ(small, -2);

    tN2kGNSSDOPmode desired = N2kGNSSdm_1D, actual = N2kGNSSdm_1D;
    SetN2kPGN129539(msg, 2, N2kGNSSdm_3D, N2kGNSSdm_2D, 1.1, NA, 1.3);
    // Two 3-bit modes from the top down: the desired mode 2 gives 0x40 and the actual mode 1 gives
    // 0x04, with the low two bits clear.
    EXPECT_EQ(msg.Data[1], 0x44);
    ASSERT_TRUE(ParseN2kPgn129539(msg, sid, desired, actual, a, b, c));
    EXPECT_EQ(desired, N2kGNSSdm_3D);
    EXPECT_EQ(actual, N2kGNSSdm_2D);
    EXPECT_NEAR(a, 1.1, 1e-9);
    EXPECT_EQ(b, NA);
}

// Reads back position reports, then the static data of larger and smaller vessels. The second
// report reverses the accuracy and RAIM flags of the first, so exchanging these neighbouring bits
// cannot go unnoticed.
TEST(N2kMessagesTest, AisMessagesReadBack)
{
    N2KMsg msg(15);
    uint8_t id = 0, seconds = 0;
    uint32_t user = 0;
    tN2kAISRepeat repeat = N2kaisr_Initial;
    double lat = 0, lon = 0, cog = 0, sog = 0, heading = 0, rot = 0;
    bool accuracy = false, raim = true;
    tN2kAISNavStatus nav = N2kaisns_At_Anchor;
    SetN2kPGN129038(msg, 1, N2kaisr_Final, 235000001, 50.5, -1.25, true, false, 30, 1.0, 5.0, 1.1, -3.125e-6,
                    N2kaisns_Under_Way_Sailing);
    EXPECT_EQ(msg.DataLen, 27);
    // The message id 1 takes the low 6 bits and the repeat indicator 3 the top 2, giving 0xC1.
    EXPECT_EQ(msg.Data[0], 0xC1);
    // Accuracy is bit 0, RAIM bit 1, and the seconds lie above them: 30 << 2 = 0x78, plus 1 for
    // accuracy.
    EXPECT_EQ(msg.Data[13], 0x79);
    EXPECT_EQ(msg.Data[25], 0xF8);
    ASSERT_TRUE(
        ParseN2kPGN129038(msg, id, repeat, user, lat, lon, accuracy, raim, seconds, cog, sog, heading, rot, nav));
    EXPECT_EQ(id, 1);
    EXPECT_EQ(repeat, N2kaisr_Final);
    EXPECT_EQ(user, 235000001u);
    EXPECT_DOUBLE_EQ(lat, 50.5);
    EXPECT_DOUBLE_EQ(lon, -1.25);
    EXPECT_TRUE(accuracy);
    EXPECT_FALSE(raim);
    EXPECT_EQ(seconds, 30);
    EXPECT_NEAR(heading, 1.1, 1e-9);
    EXPECT_NEAR(rot, -3.125e-6, 1e-15);
    EXPECT_EQ(nav, N2kaisns_Under_Way_Sailing);

    tN2kAISUnit unit = N2kaisunit_ClassB_SOTDMA;
    bool display = false, dsc = true, band = false, msg22 = false, state = true;
    tN2kAISMode mode = N2kaismode_Assigned;
    SetN2kPGN129039(msg, 18, N2kaisr_Initial, 235000002, 50.5, -1.25, false, true, 59, 1.0, 5.0, 1.1,
                    N2kaisunit_ClassB_CS, true, false, true, true, N2kaismode_Autonomous, false);
    EXPECT_EQ(msg.DataLen, 26);
    // From bit 2 upwards: unit 1 (0x04), display (0x08), DSC off, band (0x20), message 22 (0x40),
    // and the mode in bit 7, which is 0 for autonomous. The sum is 0x6C. The state flag is alone
    // in bit 0 of the next byte, with the rest set.
    EXPECT_EQ(msg.Data[24], 0x6C);
    EXPECT_EQ(msg.Data[25], 0xFE);
    ASSERT_TRUE(ParseN2kPGN129039(msg, id, repeat, user, lat, lon, accuracy, raim, seconds, cog, sog, heading, unit,
                                  display, dsc, band, msg22, mode, state));
    EXPECT_EQ(id, 18);
    EXPECT_FALSE(accuracy);
    EXPECT_TRUE(raim);
    EXPECT_EQ(seconds, 59);
    EXPECT_EQ(unit, N2kaisunit_ClassB_CS);
    EXPECT_TRUE(display);
    EXPECT_FALSE(dsc);
    EXPECT_TRUE(band);
    EXPECT_TRUE(msg22);
    EXPECT_EQ(mode, N2kaismode_Autonomous);
    EXPECT_FALSE(state);

    uint32_t imo = 0;
    // Each buffer is one longer than its field, for the terminating zero: the callsign field has 7
    // bytes and the name and destination fields have 20. The fields themselves carry no
    // terminator, as the name cut at exactly 20 characters below shows.
    char callsign[8], name[21], destination[21];
    uint8_t vesselType = 0;
    double length = 0, beam = 0, stbd = 0, bow = 0, etaTime = 0, draught = 0;
    uint16_t etaDate = 0;
    tN2kAISVersion version = N2kaisv_ITU_R_M_1371_1;
    tN2kGNSStype gnss = N2kGNSSt_GPS;
    tN2kAISDTE dte = N2kaisdte_Ready;
    tN2kAISTransceiverInformation info = N2kaischannel_A_VDL_reception;
    SetN2kPGN129794(msg, 5, N2kaisr_Initial, 235000001, 9000001, "MABC1", "A NAME LONGER THAN TWENTY", 36, 12.5, 4.2,
                    2.1, 6.0, 19001, 7200, 2.1, "SOLENT", N2kaisv_ITU_R_M_1371_3, N2kGNSSt_GLONASS,
                    N2kaisdte_NotReady, N2kaischannel_B_VDL_transmission);
    EXPECT_EQ(msg.DataLen, 75);
    // The callsign begins at byte 9, behind the id, the user id and the IMO number, so its 5
    // characters end at 13 and this is the first filler byte. The parser has to strip the filler
    // for the strings to compare equal.
    EXPECT_EQ(msg.Data[14], 0xFF) << "texts are filled with 0xFF";
    ASSERT_TRUE(ParseN2kPGN129794(msg, id, repeat, user, imo, callsign, name, vesselType, length, beam, stbd, bow,
                                  etaDate, etaTime, draught, destination, version, gnss, dte, info));
    EXPECT_EQ(imo, 9000001u);
    EXPECT_STREQ(callsign, "MABC1");
    EXPECT_STREQ(name, "A NAME LONGER THAN T");
    EXPECT_EQ(vesselType, 36);
    EXPECT_NEAR(length, 12.5, 1e-9);
    EXPECT_NEAR(beam, 4.2, 1e-9);
    EXPECT_EQ(etaDate, 19001);
    EXPECT_DOUBLE_EQ(etaTime, 7200);
    EXPECT_NEAR(draught, 2.1, 1e-9);
    EXPECT_STREQ(destination, "SOLENT");
    EXPECT_EQ(version, N2kaisv_ITU_R_M_1371_3);
    EXPECT_EQ(gnss, N2kGNSSt_GLONASS);
    EXPECT_EQ(dte, N2kaisdte_NotReady);
    EXPECT_EQ(info, N2kaischannel_B_VDL_transmission);

    SetN2kPGN129809(msg, 24, N2kaisr_Initial, 235000002, "LITTLE ONE");
    EXPECT_EQ(msg.DataLen, 25);
    ASSERT_TRUE(ParseN2kPGN129809(msg, id, repeat, user, name));
    EXPECT_STREQ(name, "LITTLE ONE");

    char vendor[8];
    uint32_t mothership = 0;
    SetN2kPGN129810(msg, 24, N2kaisr_Initial, 235000002, 36, "OZP", "MXYZ", 9.5, 3.2, 1.6, 5.0, 7);
    EXPECT_EQ(msg.DataLen, 33);
    ASSERT_TRUE(ParseN2kPGN129810(msg, id, repeat, user, vesselType, vendor, callsign, length, beam, stbd, bow,
                                  mothership));
    EXPECT_STREQ(vendor, "OZP");
    EXPECT_STREQ(callsign, "MXYZ");
    EXPECT_NEAR(length, 9.5, 1e-9);
    EXPECT_NEAR(bow, 5.0, 1e-9);
    EXPECT_EQ(mothership, 7u);
}

// A list message starts as a header with an entry count of 0. Each successful append adds one
// entry and raises the count, so the header must be set before anything is appended.
TEST(N2kMessagesTest, RouteAndWaypointListsCountTheirEntriesAndStopBefore222Bytes)
{
    N2KMsg msg(15);
    SetN2kPGN129285(msg, 0, 1, 2, N2kdir_reverse, true, "");
    // Start, entry count, database and route take 2 bytes each, followed by the flags. The empty
    // name still takes 3 bytes (length 3, type 1, one zero), and a filler byte closes the 13-byte
    // header.
    EXPECT_EQ(Data(msg), (Bytes{0, 0, 0, 0, 1, 0, 2, 0, 0xD1, 3, 1, 0, 0xFF}));
    ASSERT_TRUE(AppendN2kPGN129285(msg, 7, "WP7", 50.1, -1.2));
    ASSERT_TRUE(AppendN2kPGN129285(msg, 8, "", 50.2, -1.3));
    // An entry is a 2-byte id, the name with its 2 leading bytes, and two 4-byte coordinates:
    // "WP7" needs 2 + 5 + 8 = 15. The empty name is stored as one character and needs 2 + 3 + 8 =
    // 13.
    EXPECT_EQ(msg.DataLen, 13 + 15 + 13);
    uint16_t start = 9, items = 0, database = 0, route = 0;
    tN2kNavigationDirection direction = N2kdir_forward;
    bool supplementary = false;
    char name[16];
    ASSERT_TRUE(ParseN2kPGN129285(msg, start, items, database, route, direction, supplementary, name, sizeof(name)));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(items, 2);
    EXPECT_EQ(database, 1);
    EXPECT_EQ(route, 2);
    EXPECT_EQ(direction, N2kdir_reverse);
    EXPECT_TRUE(supplementary);
    EXPECT_STREQ(name, "");

    // 210 bytes: a one-character name needs 13 more, which would end beyond 222.
    SetN2kPGN129285(msg, 0, 1, 2, N2kdir_forward, false, "R");
    // The header is 13 bytes and each "AB" entry 14, so the loop stops at 13 + 14 * 14 = 209 and
    // the padding below adds one byte to reach 210.
    while (msg.DataLen + 15 <= 210)
        ASSERT_TRUE(AppendN2kPGN129285(msg, 1, "AB", 0, 0));
    while (msg.DataLen < 210)
        msg.AddByte(0);
    EXPECT_FALSE(AppendN2kPGN129285(msg, 9, "X", 50, -1));
    EXPECT_EQ(msg.DataLen, 210);
    // Takes the padding byte off again: 209 + 13 is exactly 222, the largest length an append may
    // reach.
    msg.DataLen = 209;
    EXPECT_TRUE(AppendN2kPGN129285(msg, 9, "X", 50, -1));
    EXPECT_EQ(msg.DataLen, 222);
    EXPECT_FALSE(AppendN2kPGN130074(msg, 9, "X", 50, -1)) << "only on its own PGN";

    SetN2kPGN130074(msg, 3, 2, 1);
    EXPECT_EQ(Data(msg), (Bytes{3, 0, 0, 0, 2, 0, 1, 0, 0xFF, 0xFF}));
    ASSERT_TRUE(AppendN2kPGN130074(msg, 7, "WP7", 50.1, -1.2));
    uint16_t count = 0;
    ASSERT_TRUE(ParseN2kPGN130074(msg, start, items, count, database));
    EXPECT_EQ(start, 3);
    // The entry count covers what this message carries, here the one appended, while the count of
    // 2 is the total given to the setter.
    EXPECT_EQ(items, 1);
    EXPECT_EQ(count, 2);

    // A route name that cannot fit is cut to what the message holds.
    const std::string longName(300, 'n');
    SetN2kPGN129285(msg, 0, 1, 2, N2kdir_forward, false, longName.c_str());
    EXPECT_EQ(msg.DataLen, N2KMsg::MaxDataLen);
    // The length byte at 9 counts itself and the type byte. Nine header bytes stand before it and
    // one filler byte after the name, so the name can have MaxDataLen - 12 characters.
    EXPECT_EQ(msg.Data[9], N2KMsg::MaxDataLen - 9 - 1);
    EXPECT_EQ(msg.Data[N2KMsg::MaxDataLen - 1], 0xFF);
}

// Each switch takes 2 bits of the status word, numbered from 1, so the 7 status bytes of the
// message hold 28 of them.
TEST(N2kMessagesTest, SwitchBankStatusWords)
{
    tN2kBinaryStatus status = 0;
    N2kSetStatusBinaryOnStatus(status, N2kOnOff_On, 20);
    // Switch 20 starts at bit 2 * (20 - 1) = 38.
    EXPECT_EQ(status, tN2kBinaryStatus{1} << 38);
    EXPECT_EQ(N2kGetStatusOnBinaryStatus(status, 20), N2kOnOff_On);
    // Replacing "on" (1) with "error" (2) has to clear the old bits first; merely adding them
    // would give 3, which means unavailable.
    N2kSetStatusBinaryOnStatus(status, N2kOnOff_Error, 20);
    EXPECT_EQ(status, tN2kBinaryStatus{2} << 38);
    // Numbers outside 1 to 28 leave the word unchanged here and read as unavailable below, so a
    // wrong number cannot disturb a neighbouring switch.
    N2kSetStatusBinaryOnStatus(status, N2kOnOff_On, 0);
    N2kSetStatusBinaryOnStatus(status, N2kOnOff_On, 29);
    EXPECT_EQ(status, tN2kBinaryStatus{2} << 38);
    EXPECT_EQ(N2kGetStatusOnBinaryStatus(status, 29), N2kOnOff_Unavailable);
    EXPECT_EQ(N2kGetStatusOnBinaryStatus(status, 0), N2kOnOff_Unavailable);

    N2KMsg msg(15);
    SetN2kPGN127501(msg, 4, N2kOnOff_On, N2kOnOff_Off, N2kOnOff_Error, N2kOnOff_On);
    // Lowest bits first: on 1, off 0, error 2 (0x20), on 1 (0x40) give 0x61. The 24 switches not
    // passed are sent as unavailable, hence the 0xFF bytes.
    EXPECT_EQ(Data(msg), (Bytes{4, 0x61, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    uint8_t instance = 0;
    tN2kOnOff s1, s2, s3, s4;
    ASSERT_TRUE(ParseN2kPGN127501(msg, instance, s1, s2, s3, s4));
    EXPECT_EQ(instance, 4);
    EXPECT_EQ(s1, N2kOnOff_On);
    EXPECT_EQ(s2, N2kOnOff_Off);
    EXPECT_EQ(s3, N2kOnOff_Error);
    EXPECT_EQ(s4, N2kOnOff_On);

    // Only the low 56 bits of the word fit behind the instance byte. The top byte 0xFF is dropped
    // when sending and reads back as 0, so a word with its top bits set does not compare equal
    // after the trip.
    SetN2kPGN127501(msg, 5, tN2kBinaryStatus{0xFFABCDEF01234567ULL});
    EXPECT_EQ(Data(msg), (Bytes{5, 0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB}));
    tN2kBinaryStatus word = 0;
    ASSERT_TRUE(ParseN2kPGN127501(msg, instance, word));
    EXPECT_EQ(word, 0xABCDEF01234567ULL);
}

// The names are meant for display, and the expected strings fix their exact spelling and case.
TEST(N2kMessagesTest, EnumerationNames)
{
    EXPECT_STREQ(N2kEnumTypeToStr(N2khr_magnetic), "magnetic");
    EXPECT_STREQ(N2kEnumTypeToStr(N2khr_error), "");
    EXPECT_STREQ(N2kEnumTypeToStr(N2ktimes_LocalCrystalClock), "local crystal clock");
    // A received message can carry a number that has no enumerator, such as 6 here or 9 below. The
    // lookup must still return a string, never null or an entry beyond its table.
    EXPECT_STREQ(N2kEnumTypeToStr(static_cast<tN2kTimeSource>(6)), N2kEnumTypeEmpty);
    EXPECT_STREQ(N2kEnumTypeToStr(N2kGNSSt_Galileo), "Galileo");
    EXPECT_STREQ(N2kEnumTypeToStr(N2kGNSSm_PreciseGNSS), "precise GNSS");
    EXPECT_STREQ(N2kEnumTypeToStr(N2kGNSSm_RTKFixed), "RTK fixed integer");
    EXPECT_STREQ(N2kEnumTypeToStr(N2kGNSSm_Simulate), "simulate mode");
    EXPECT_STREQ(N2kEnumTypeToStr(static_cast<tN2kGNSSmethod>(9)), N2kEnumTypeEmpty);
    EXPECT_STREQ(N2kEnumTypeToStr(N2kGNSSm_Unavailable), N2kEnumTypeEmpty);
    EXPECT_STREQ(N2kEnumTypeToStr(N2kts_FreezerTemperature), "freezer");
    EXPECT_STREQ(N2kEnumTypeToStr(N2kts_Unavailable), "");
    EXPECT_STREQ(N2kEnumTypeToStr(N2kDCbt_AGM), "AGM");
    EXPECT_STREQ(N2kEnumTypeToStr(N2kDCES_Error), "error");
    EXPECT_STREQ(N2kEnumTypeToStr(N2kDCbnv_48v), "48V");
    EXPECT_STREQ(N2kEnumTypeToStr(N2kDCbc_NiMh), "NiMh");
    EXPECT_STREQ(N2kEnumTypeToStr(N2kDCt_WindGenerator), "wind generator");
    EXPECT_STREQ(N2kEnumTypeToStr(N2kTG_Unknown), "unknown");
    // Unavailable has a text of its own for switches, unlike the unavailable temperature source
    // and rudder order, so a caller cannot use one test for "no value" on all types.
    EXPECT_STREQ(N2kEnumTypeToStr(N2kOnOff_Unavailable), "NA");
    EXPECT_STREQ(N2kEnumTypeToStr(N2kps_Hydraulic), "Hydraulic");
    EXPECT_STREQ(N2kEnumTypeToStr(N2kRDO_MoveToPort), "move to port");
    EXPECT_STREQ(N2kEnumTypeToStr(N2kRDO_Unavailable), "");
}
