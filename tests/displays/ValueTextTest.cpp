/*
 * Pins the exact text that DataElement::ToString gives for a field identifier, value, raw number
 * and text. Short suites show the telling cases of each format, then a table covers the named
 * identifiers and a sweep checks that the rest up to 0xFFFF get the default. ToString reaches the
 * formats through a function that ValueText::Install puts in place, so that call has to come
 * before any of these checks. That function and the user channel table are shared by the whole
 * program, so a test that changes either one puts it back before it ends.
 */
#include "core/DataElement.h"
#include "displays/UserChannels.h"
#include "displays/ValueText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <string>
#include <vector>

namespace
{
// The application hands the texts to the bus values at its start; so do these tests.
const bool g_valueTextInstalled = (ValueText::Install(), true);

constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();

// Builds an element the way the tests need it, with value and raw both set whatever the kind. A
// raw of 0 gives a number, so a row such as 0x5201 with raw 0 is read from its value of 0.0 and
// still comes out as zero.
DataElement Element(int32_t field, double value, int64_t raw = 0, const std::string& text = std::string())
{
    DataElement element;
    // The cast lets a test use identifiers whether or not the enum names them, which the sweep up
    // to 0xFFFF needs.
    element.m_fieldId = static_cast<eFieldId>(field);
    element.m_value = value;
    element.m_raw = raw;
    element.m_text = text;
    // As the add operations make them: a raw number is an integer's.
    element.m_kind = raw != 0 ? ElementKind::eInteger : ElementKind::eNumber;
    return element;
}

// One identifier with its input and the exact text. A raw other than 0 makes the element an
// integer, yet value still counts for some fields: 0x0303 with 270.0 and raw 5 shows -90.00.
struct TextCase
{
    int32_t field;
    double value;
    int64_t raw;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case with it on failure. The
// switch back to std::dec matters because std::hex stays set on the stream and would also turn raw
// into hexadecimal.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << std::hex << "field 0x" << c.field << std::dec << " value " << c.value << " raw " << c.raw;
}

// Empty on purpose: it gives the TEST_P below and the INSTANTIATE_TEST_SUITE_P groups one name to
// meet under, so each group only adds cases.
class ValueTextFormat : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(ValueTextFormat, ShowsTheFieldsFormat)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(Element(c.field, c.value, c.raw).ToString(), c.expected);
}

// Leading blanks belong to the format: 0x1200 fills the number to five characters, 0x1315 does
// not. The value 3.25 is an exact tie in binary and goes to the even digit, 3.2, while 12.345 is
// stored slightly above its tie and gives 12.35. NaN counts as inside the dead band for 0x1200.
INSTANTIATE_TEST_SUITE_P(Speeds, ValueTextFormat, ::testing::Values(
    TextCase{0x1200, -0.004, 0, " 0.00 kt"},   // inside the dead band
    TextCase{0x1200, -0.02, 0, "-0.02 kt"},
    TextCase{0x1200, cNaN, 0, " 0.00 kt"},
    TextCase{0x0121, 3.25, 0, " 3.2 kt"},
    TextCase{0x1315, 12.345, 0, "12.35 kt"},
    TextCase{0x1201, 2.5, 0, " 2.50 m/s"},
    TextCase{0x0205, 10.0, 0, "10.00 kmh"}));

// Special cases come before the plain format. For 0x0303, 270 becomes 270 - 360 = -90, but raw
// 32767 gives n/a whatever the value. For 0x0502 the sign turns into E or W, and NaN ends up as W
// because it does not compare as zero or more. 0x0500 never wraps, so 359.996 shows as 360.00.
INSTANTIATE_TEST_SUITE_P(Angles, ValueTextFormat, ::testing::Values(
    TextCase{0x0500, 359.996, 0, "360.00&deg;T"},  // no wrap
    TextCase{0x0500, 5.5, 0, "5.50&deg;T"},
    TextCase{0x0500, -0.005, 0, "0.00&deg;T"},
    TextCase{0x0501, 5.5, 0, "5.50&deg;M"},
    TextCase{0x1302, 45.0, 0, "45.00&deg;"},
    TextCase{0x1322, -45.0, 0, "-45.00&deg"},
    TextCase{0x0303, 270.0, 5, "-90.00&deg;"},
    TextCase{0x0303, 270.0, 32767, "n/a"},
    TextCase{0x0710, -0.05, 0, "0.0&deg;"},
    TextCase{0x0710, -12.34, 0, "-12.3&deg;"},
    TextCase{0x0502, -3.3, 0, "03.3&deg;W"},
    TextCase{0x0502, 2.0, 0, "02.0&deg;E"},
    TextCase{0x0502, cNaN, 0, " nan&deg;W"},
    TextCase{0x1115, 359.6, 0, "0&deg;T"},   // rounded to 360, shown as 0
    TextCase{0x1115, 12.5, 0, "13&deg;T"},
    TextCase{0x1116, 10.4, 0, "10&deg;M"},
    TextCase{0x6102, 0.0, -270, "-270&deg;"},
    TextCase{0x0766, 0.08, 0, " 0.0&deg;/s"}));

// Metres turn into nautical miles of 1852 m. 0x0122 changes over above 3704 (two miles), so 3704
// itself stays in metres and 3705 / 1852 gives 2.00. 0x1114 changes over at 18520 (ten miles), so
// that value is already 10.00 nm. The direction of the comparison also decides which unit a NaN
// gets.
INSTANTIATE_TEST_SUITE_P(DistancesAndDepths, ValueTextFormat, ::testing::Values(
    TextCase{0x0122, 3704.0, 0, "3704.00 m"},
    TextCase{0x0122, 3705.0, 0, " 2.00 nm"},
    TextCase{0x1114, 18519.9, 0, "18519 m"},
    TextCase{0x1114, 18520.0, 0, "10.00 nm"},
    TextCase{0x1114, cNaN, 0, " nan nm"},
    TextCase{0x0120, 926.0, 0, " 0.50 R"},
    TextCase{0x0120, -926.0, 0, "-0.50 L"},
    TextCase{0x1213, 2.5, 0, "3 nm"},
    TextCase{0x0401, -980.0, 0, "----"},
    TextCase{0x0401, 12.34, 0, "12.3m"},
    TextCase{0x0401, 1.5, 0, "01.5m"},
    TextCase{0x0402, 4.0, 0, "4.00 Ft"}));

// The "%u m" rows never print a negative value as a huge unsigned number, and a
// value that is no number shows as such instead of a made-up integer.
INSTANTIATE_TEST_SUITE_P(WholeNumbers, ValueTextFormat, ::testing::Values(
    TextCase{0x0142, 123.9, 0, "123 m"},
    TextCase{0x0142, -12.7, 0, "-12 m"},
    TextCase{0x0142, -0.4, 0, "0 m"},
    TextCase{0x0142, cNaN, 0, "nan m"},
    TextCase{0x0142, 5.0e9, 0, "5000000000 m"},
    TextCase{0x1114, -5.5, 0, "-5 m"},
    TextCase{0x097F, 0.0, -1, "18446744073709551615 (0-131071)"},  // read as unsigned 64-bit
    TextCase{0x097F, 0.0, 131071, "131071 (0-131071)"},
    TextCase{0x0201, 70000.0, 0, "4464"},      // a 16-bit counter
    TextCase{0x0201, -3.0, 0, "65533"},
    TextCase{0x0201, cNaN, 0, "nan"},
    TextCase{0x0211, 0.0, -4000, "4000 (0-4095)"},
    TextCase{0x0740, 0.0, 0xFFFF, "-1"},
    TextCase{0x0410, 7.9, 0, "7"},
    TextCase{0x5100, 0.0, 42, "42"},
    TextCase{0x14FF, 0.0, 0, "No Alarm"},
    TextCase{0x14FF, 3.7, 0, "3"},
    TextCase{0x14FF, 0.5, 0, "No Alarm"},
    TextCase{0x5130, 0.0, 55, "55"},
    TextCase{0x5130, 0.0, -1, "-1"},
    TextCase{0x5132, 0.0, 0x0203, "Ldr Ver: 2.03"},
    TextCase{0x5132, 0.0, 0xFFFF, "No Ldr Info"},
    TextCase{0x0993, 0.0, 10, "Short"},
    TextCase{0x0993, 0.0, 11, "11 ohms"},
    TextCase{0x0993, 0.0, 200, "High"},
    TextCase{0x5201, 0.0, 0, "Log Closed"},
    TextCase{0x5201, 0.0, 5, "Rows Logged 5"}));

// 0x1160 is a packed number: seconds in the low byte, minutes in the next, hours from bit 16, and
// bit 24 set while the time is still to go. (4 << 8) | 48 without that bit is 4 min 48 s past the
// start and gets a minus; all zero gets none. Bits from 25 up count 256 hours each, so (1 << 25) |
// (44 << 16) is 256 + 44 = 300 hours.
INSTANTIATE_TEST_SUITE_P(TimesAndDates, ValueTextFormat, ::testing::Values(
    TextCase{0x1148, 42.5, 0, "42.500 secs"},
    TextCase{0x1148, -90.0, 0, "-1.500 mins"},
    TextCase{0x1148, 7200.0, 0, "2.000 hours"},
    TextCase{0x1148, 60.0, 0, "60.000 secs"},
    TextCase{0x1160, 0.0, (1 << 24) | (4 << 8) | 48, "00:04:48"},  // still to go
    TextCase{0x1160, 0.0, (4 << 8) | 48, "-00:04:48"},              // the same time past the start
    TextCase{0x1160, 0.0, (1 << 16) | (2 << 8) | 3, "-01:02:03"},
    TextCase{0x1160, 0.0, 0, "00:00:00"},
    TextCase{0x5120, 0.0, 90061, "1d 01:01:01"},
    TextCase{0x0200, 0.0, 3723004, "01:02:03.004"},
    TextCase{0x0127, 0.0, 3725, "01:02:05"},
    TextCase{0x1143, 1700000000.0, 0, "22:13:20"},
    TextCase{0x1144, 1700000000.0, 0, "2023-11-14"},
    TextCase{0x1140, 1700000000.0, 0, "14 Nov 2023"},
    TextCase{0x1144, cNaN, 0, ""},
    TextCase{0x0133, 0.0, 19723, "01/01/2024"},
    TextCase{0x0133, 0.0, 0xFFFF, ""}));   // "date not available"

// Durations are shown whole: a time to go of a day or more is no few hours, and a mark a
// day away is not reached. The time in the water goes negative when the clock is set back.
INSTANTIATE_TEST_SUITE_P(Durations, ValueTextFormat, ::testing::Values(
    TextCase{0x0127, 0.0, 0, "00:00:00"},
    TextCase{0x0127, 0.0, 59, "00:00:59"},
    TextCase{0x0127, 0.0, 86399, "23:59:59"},
    TextCase{0x0127, 0.0, 86400, "24:00:00"},
    TextCase{0x0127, 0.0, 180000, "50:00:00"},
    TextCase{0x0127, 129600.0, 0, "36:00:00"},          // Expedition's 1.5 days, as a number
    TextCase{0x0127, 0.0, 2147483647, "596523:14:07"},  // the bound of every writer
    TextCase{0x1117, 0.0, 921600, "256:00:00"},
    TextCase{0x1117, 0.0, -5, "-00:00:05"},
    // The start timer's hours above its hour byte (300 h after the start, 256 h ahead).
    TextCase{0x1160, 0.0, (1 << 25) | (44 << 16), "-300:00:00"},
    TextCase{0x1160, 0.0, (1 << 25) | (1 << 24) | (1 << 8), "256:01:00"}));

INSTANTIATE_TEST_SUITE_P(PositionsAndEnumerations, ValueTextFormat, ::testing::Values(
    TextCase{0x0100, -33.5, 0, "33&deg30.0000S"},
    TextCase{0x0101, 151.25, 0, "151&deg15.0000E"},
    TextCase{0x0110, 5307.2726, 0, "53&deg7.27"},
    TextCase{0x0111, 13.98, 0, "000&deg13.98"},
    TextCase{0x0112, 'N', 0, "N"},
    TextCase{0x1346, 0.0, 3, "Reaching"},
    TextCase{0x1346, 0.0, 9, "Upwind"},
    TextCase{0x1349, 0.0, 1, "Port"},
    TextCase{0x1349, 0.0, 0, "Starboard"},
    TextCase{0x6101, 0.0, 5, "Completed Ok"},
    TextCase{0x6101, 0.0, 9, "Unknown"},
    TextCase{0x0143, 2.0, 0, "GPS+GLONASS"},
    TextCase{0x0143, 9.0, 0, ""},
    TextCase{0x0144, 3.0, 0, "precise GNSS"},
    TextCase{0x0144, cNaN, 0, ""},
    TextCase{0x0102, 1.5, 0, "1.5000 "}));  // no row: the default

// Every row of the display-text tables: each identifier the row names, with values
// that show the row's width, decimals, unit, dead band and special texts.
struct RowCase
{
    // All identifiers in a row are checked with the same input and must give the same text, so one
    // that needs a different format has to leave its list.
    std::vector<int32_t> fields;
    double value;
    int64_t raw;
    // Filled only for the fields that show the element's text; there the 1.5 in value proves that
    // the number is not shown.
    const char* text;
    const char* expected;
};

// The dead band includes its edge: 0.01 shows as 0.00, while -0.011 is outside and shows as -0.01.
const std::vector<int32_t> cKnots = {0x0103, 0x0202, 0x0302, 0x0306, 0x1200, 0x1205, 0x1300, 0x1304, 0x1320, 0x1329,
                                     0x1330, 0x1341, 0x1350, 0x1353, 0x1357, 0x1359, 0x1371, 0x1373, 0x1375, 0x1558,
                                     0x2611, 0x2621, 0x2631, 0x2641, 0x2712, 0x2722, 0x2732, 0x2742};
// Same width and decimals as the knots but no dead band, so -0.004 keeps its minus sign as -0.00.
const std::vector<int32_t> cMetresPerSecond = {0x0304, 0x1201, 0x1233, 0x1301, 0x1321, 0x132A, 0x1331, 0x1351};
// These have a dead band, which turns -0.01 into 0.00 without a sign.
const std::vector<int32_t> cTrue = {0x0104, 0x0123, 0x012B, 0x012F, 0x0131, 0x0500, 0x0504, 0x0510,
                                    0x1171, 0x1174, 0x1230, 0x1325, 0x1327, 0x1335, 0x1500, 0x1520,
                                    0x2013, 0x2023, 0x2033, 0x2043, 0x2511, 0x2521, 0x2531, 0x2541};
const std::vector<int32_t> cMagnetic = {0x0105, 0x0124, 0x012C, 0x0130, 0x0132, 0x0501, 0x0505, 0x0511,
                                        0x1172, 0x1175, 0x1231, 0x1324, 0x1328, 0x1334, 0x1501, 0x1521,
                                        0x2014, 0x2024, 0x2034, 0x2044, 0x2512, 0x2522, 0x2532, 0x2542};
const std::vector<int32_t> cDegrees = {0x1302, 0x1303, 0x1340, 0x1347, 0x1348, 0x1352, 0x1355, 0x1356, 0x1358,
                                       0x1372, 0x1374, 0x1502, 0x1503, 0x2711, 0x2721, 0x2731, 0x2741};
// The text ends without a semicolon and there is no dead band; 0x1354 looks the same but has one,
// hence its own rows.
const std::vector<int32_t> cDegreesNoSemicolon = {0x1322, 0x132B, 0x1332};
// Angles above 180 are shown as negative, 270 as -90; 180 itself stays positive.
const std::vector<int32_t> cWindAngle = {0x0303, 0x0307};
// One decimal and a wider dead band: -0.1 already shows as 0.0. 0x0721 has none and shows -0.04 as
// -0.0.
const std::vector<int32_t> cTenthDegrees = {0x0710, 0x0711, 0x0712, 0x0722, 0x1559};
// Rounded half up to whole degrees, where printf would take 12.5 to the even 12. A result of 360
// becomes 0, so 359.5 shows as 0.
const std::vector<int32_t> cTrueBearing = {0x1115, 0x1119, 0x1123};
const std::vector<int32_t> cMagneticBearing = {0x1116, 0x111A};
const std::vector<int32_t> cRates = {0x0763, 0x0764, 0x0765, 0x0766, 0x0767, 0x0768};
// NaN stays in metres here, since it is not above 3704; for the ranges in the next list it falls
// through to miles.
const std::vector<int32_t> cWaypointDistance = {0x0122, 0x012A, 0x1170, 0x1173};
const std::vector<int32_t> cMobRange = {0x1114, 0x1118};
// Cut, not rounded: 123.9 shows as 123.
const std::vector<int32_t> cWholeMetres = {0x0142, 0x1122, 0x1210, 0x1211, 0x1220, 0x1221, 0x1235};
const std::vector<int32_t> cNauticalMiles = {0x1212, 0x1222};
const std::vector<int32_t> cWholeNauticalMiles = {0x1213, 0x1223};
// At -980 or below the depth counts as missing and shows dashes; -979.9 is still printed.
const std::vector<int32_t> cDepth = {0x0401, 0x1401, 0x2401, 0x2402, 0x2403, 0x2404};
// Filled with a zero to four characters, so 5.3 shows as 05.3; 0x0730 and 0x0731 show it without
// the zero.
const std::vector<int32_t> cCelsius = {0x0210, 0x0700, 0x0702, 0x0754, 0x1700, 0x1702, 0x1704, 0x1705};
const std::vector<int32_t> cFahrenheit = {0x0701, 0x0703, 0x1701, 0x1703};
const std::vector<int32_t> cPressure = {0x1720, 0x1721, 0x1722};
// Shown without the sign, -12.3 as 12.3V; cVolts keeps it.
const std::vector<int32_t> cAbsoluteVolts = {0x0320, 0x0321, 0x0322, 0x0323, 0x0334, 0x0335, 0x1836};
const std::vector<int32_t> cAbsoluteVolts2 = {0x1831, 0x1832, 0x1833, 0x1834};
const std::vector<int32_t> cVolts = {0x1811, 0x1812, 0x1813, 0x1814};
const std::vector<int32_t> cPlain = {0x0980, 0x0981, 0x0982, 0x0983, 0x0984, 0x0985, 0x0986, 0x0987, 0x0988,
                                     0x0989, 0x1801, 0x1802, 0x1803, 0x1804, 0x1805, 0x1821, 0x1822, 0x1823,
                                     0x1824, 0x1826, 0x1827, 0x1828, 0x1829, 0x182A, 0x197F};
const std::vector<int32_t> cAcceleration = {0x0750, 0x0751, 0x0752, 0x0753};
const std::vector<int32_t> cHertz = {0x0204, 0x0305, 0x2612, 0x2622, 0x2632, 0x2642};
const std::vector<int32_t> cPercent = {0x1204, 0x1553};
const std::vector<int32_t> cPercentNoBlank = {0x1342, 0x1344, 0x1370};
// Needs its dead band for 0.005, which as a double lies slightly above the tie and would otherwise
// print as 0.01.
const std::vector<int32_t> cRatio = {0x1343, 0x1345, 0x1555};
// The value is cut to an integer and kept to 16 bits: 70000.9 becomes 70000 - 65536 = 4464, and -3
// becomes 65533.
const std::vector<int32_t> cPulseCounts = {0x0201, 0x0301};
// Read from raw with the sign dropped: -4000 shows as 4000, followed by the range as fixed text.
const std::vector<int32_t> cTwelveBit = {0x0211, 0x0212, 0x0330, 0x0331, 0x0332, 0x0333, 0x0801,
                                         0x0802, 0x0803, 0x0804, 0x0806, 0x0807, 0x0811};
// The low 16 bits of raw as a signed number: 0xFFFF is -1, and 0x12345 keeps 0x2345, which is
// 9029.
const std::vector<int32_t> cSixteenBit = {0x0740, 0x0741, 0x0742, 0x0760, 0x0761, 0x0762};
const std::vector<int32_t> cTruncated = {0x0410, 0x0411, 0x0412};
// The low 32 bits of raw, signed: 0x100000002 shows as 2 and -5 stays -5.
const std::vector<int32_t> cRawIntegers = {0x0336, 0x0413, 0x1206, 0x1317, 0x5100, 0x5101, 0x5102, 0x5103,
                                           0x5104, 0x5105, 0x5106, 0x5107, 0x5108, 0x5109, 0x5110, 0x5111,
                                           0x5112, 0x5113, 0x5114, 0x5115, 0x5116, 0x5117};
const std::vector<int32_t> cLogRows = {0x5201, 0x5202, 0x5203, 0x5204};
// Only the part within the day is shown, with fractions cut: 3725.9 is 01:02:05.
const std::vector<int32_t> cTimeOfDay = {0x0106, 0x1141, 0x1143, 0x1145, 0x1147};
// Durations, so the hours run past 24: 90061 is 25:01:01 here but 1d 01:01:01 for 0x5120.
const std::vector<int32_t> cSecondsCount = {0x0127, 0x1117};
const std::vector<int32_t> cMillisecondsCount = {0x0200, 0x0300};
// The unit goes by magnitude and changes only above each limit: 60 is still seconds and 3600 still
// minutes, as 60.000 mins.
const std::vector<int32_t> cTimeDifference = {0x1148, 0x1149, 0x1150, 0x1176};
const std::vector<int32_t> cDate = {0x1140, 0x1142, 0x1146};
const std::vector<int32_t> cLatitudes = {0x0100, 0x012D, 0x0140, 0x1100, 0x1102,
                                         0x1120, 0x2011, 0x2021, 0x2031, 0x2041};
const std::vector<int32_t> cLongitudes = {0x0101, 0x012E, 0x0141, 0x1101, 0x1103,
                                          0x1121, 0x2012, 0x2022, 0x2032, 0x2042};
// The value is a character code cut to its low eight bits: 'S' + 256.7 is 339.7, then 339, then
// 83, which is S again.
const std::vector<int32_t> cHemispheres = {0x0112, 0x0113};
const std::vector<int32_t> cTexts = {0x0128, 0x0129, 0x1177, 0x1178, 0x1240, 0x1556, 0x1723, 0x5131, 0xFF00};

// Gives both table tests the same rows, so the sweep skips exactly the identifiers that the first
// test checks. Being a local static, the table is built on the first call, when the lists it
// copies already exist.
const std::vector<RowCase>& Rows()
{
    static const std::vector<RowCase> rows = {
        // Speeds.
        {cKnots, 6.5, 0, "", " 6.50 kt"},
        {cKnots, 0.01, 0, "", " 0.00 kt"},
        {cKnots, -0.011, 0, "", "-0.01 kt"},
        {{0x0121, 0x1232}, 6.53, 0, "", " 6.5 kt"},
        {{0x0121, 0x1232}, -0.004, 0, "", "-0.0 kt"},  // no dead band
        {{0x1315}, 6.5, 0, "", "6.50 kt"},
        {cMetresPerSecond, 2.5, 0, "", " 2.50 m/s"},
        {cMetresPerSecond, -0.004, 0, "", "-0.00 m/s"},
        {{0x1316}, 2.5, 0, "", "2.50 m/s"},
        {{0x0205}, 3.0, 0, "", " 3.00 kmh"},

        // Angles and directions.
        {cTrue, 5.5, 0, "", "5.50&deg;T"},
        {cTrue, -0.01, 0, "", "0.00&deg;T"},
        {cMagnetic, 5.5, 0, "", "5.50&deg;M"},
        {cMagnetic, -0.004, 0, "", "-0.00&deg;M"},  // no dead band
        {cDegrees, 45.0, 0, "", "45.00&deg;"},
        {cDegrees, 0.01, 0, "", "0.00&deg;"},
        {cDegreesNoSemicolon, 3.0, 0, "", "3.00&deg"},
        {cDegreesNoSemicolon, -0.004, 0, "", "-0.00&deg"},
        {{0x1354}, -0.004, 0, "", "0.00&deg"},
        {{0x1354}, 3.0, 0, "", "3.00&deg"},
        {cWindAngle, 270.0, 0, "", "-90.00&deg;"},
        {cWindAngle, 180.0, 0, "", "180.00&deg;"},
        {cWindAngle, 270.0, 32767, "", "n/a"},
        {cTenthDegrees, -0.1, 0, "", "0.0&deg;"},
        {cTenthDegrees, 12.34, 0, "", "12.3&deg;"},
        {{0x0721}, -0.04, 0, "", "-0.0&deg;"},
        {{0x0502}, -3.3, 0, "", "03.3&deg;W"},
        {{0x0502}, 0.0, 0, "", "00.0&deg;E"},
        {{0x0502}, 12.3, 0, "", "12.3&deg;E"},
        {cTrueBearing, 359.5, 0, "", "0&deg;T"},
        {cTrueBearing, 12.5, 0, "", "13&deg;T"},
        {cTrueBearing, -0.4, 0, "", "0&deg;T"},
        {cMagneticBearing, 10.4, 0, "", "10&deg;M"},
        {cMagneticBearing, 359.6, 0, "", "0&deg;M"},
        {{0x6102}, 0.0, -270, "", "-270&deg;"},
        {{0x6102}, 0.0, 0x100000005LL, "", "5&deg;"},
        {{0x0520}, 1.5, 0, "", "1.50&deg;/sec"},
        {cRates, 0.1, 0, "", " 0.0&deg;/s"},
        {cRates, -2.26, 0, "", "-2.3&deg;/s"},

        // Distances and depths.
        {cWaypointDistance, 3704.0, 0, "", "3704.00 m"},
        {cWaypointDistance, 3705.0, 0, "", " 2.00 nm"},
        {cWaypointDistance, cNaN, 0, "", "  nan m"},
        {cMobRange, 18519.9, 0, "", "18519 m"},
        {cMobRange, 18520.0, 0, "", "10.00 nm"},
        {cMobRange, cNaN, 0, "", " nan nm"},
        {{0x0120}, 926.0, 0, "", " 0.50 R"},
        {{0x0120}, 0.0, 0, "", " 0.00 L"},
        {{0x0120}, -926.0, 0, "", "-0.50 L"},
        {cWholeMetres, 123.9, 0, "", "123 m"},
        {cNauticalMiles, 2.5, 0, "", " 2.50 nm"},
        {cWholeNauticalMiles, 2.5, 0, "", "3 nm"},
        {cWholeNauticalMiles, 2.4, 0, "", "2 nm"},
        {cDepth, -980.0, 0, "", "----"},
        {cDepth, -979.9, 0, "", "-979.9m"},
        {cDepth, 1.5, 0, "", "01.5m"},
        {cDepth, 12.34, 0, "", "12.3m"},
        {{0x0402, 0x1402}, 4.0, 0, "", "4.00 Ft"},
        {{0x0403, 0x1403}, 2.5, 0, "", "2.50 Ftms"},
        {{0x0404}, 2.5, 0, "", "2.50 m"},

        // Temperatures, pressure, electrical and sensor values.
        {cCelsius, 5.3, 0, "", "05.3&deg;C"},
        {cCelsius, 21.0, 0, "", "21.0&deg;C"},
        {cFahrenheit, 5.3, 0, "", "05.3&deg;F"},
        {{0x0730, 0x0731}, 5.3, 0, "", "5.3&deg;C"},
        {{0x0720}, 1.5, 0, "", "1.500 bar"},
        {cPressure, 1013.2, 0, "", "1013.2 mb"},
        {cPressure, 5.3, 0, "", " 5.3 mb"},
        {cAbsoluteVolts, -12.3, 0, "", "12.3V"},
        {cAbsoluteVolts2, -1.5, 0, "", "1.50V"},
        {cVolts, -1.5, 0, "", "-1.50V"},
        {{0x1837}, -2.5, 0, "", "2.5A"},
        {{0x1838}, -2.5, 0, "", "2.5W"},
        {{0x1835}, -4.5, 0, "", "4.50ma"},
        {cPlain, 1.5, 0, "", "1.50"},
        {cPlain, -0.004, 0, "", "-0.00"},
        {cAcceleration, 0.1, 0, "", " 0.0g"},
        {cAcceleration, 1.26, 0, "", " 1.3g"},
        {cHertz, 50.0, 0, "", "50.0 Hz"},
        {{0x1554}, 1.5, 0, "", "1.50 Hz"},
        {cPercent, 12.5, 0, "", "12.50 %"},
        {cPercentNoBlank, 5.0, 0, "", "5.00%"},
        {cPercentNoBlank, 0.01, 0, "", "0.00%"},
        {cRatio, -1.5, 0, "", "-1.50"},
        {cRatio, 0.005, 0, "", "0.00"},
        {{0x0993}, 0.0, -5, "", "Short"},
        {{0x0993}, 0.0, 10, "", "Short"},
        {{0x0993}, 0.0, 11, "", "11 ohms"},
        {{0x0993}, 0.0, 199, "", "199 ohms"},
        {{0x0993}, 0.0, 200, "", "High"},

        // Raw counts and integers.
        {cPulseCounts, 70000.9, 0, "", "4464"},
        {cPulseCounts, -3.0, 0, "", "65533"},
        {cPulseCounts, 12.7, 0, "", "12"},
        {cTwelveBit, 0.0, -4000, "", "4000 (0-4095)"},
        {cTwelveBit, 0.0, 4095, "", "4095 (0-4095)"},
        {{0x0805}, 0.0, -1023, "", "1023 (0-1023)"},
        {{0x097F}, 0.0, 131071, "", "131071 (0-131071)"},
        {{0x097F}, 0.0, -1, "", "18446744073709551615 (0-131071)"},
        {{0x0746}, 0.0, -7, "", "7"},
        {cSixteenBit, 0.0, 0xFFFF, "", "-1"},
        {cSixteenBit, 0.0, 0x8000, "", "-32768"},
        {cSixteenBit, 0.0, 0x12345, "", "9029"},
        {cTruncated, 7.9, 0, "", "7"},
        {cTruncated, -7.9, 0, "", "-7"},
        {cRawIntegers, 0.0, 42, "", "42"},
        {cRawIntegers, 0.0, -5, "", "-5"},
        {cRawIntegers, 0.0, 0x100000002LL, "", "2"},
        {{0x14FF}, 3.7, 0, "", "3"},
        {{0x14FF}, 0.0, 0, "", "No Alarm"},
        {{0x14FF}, -1.0, 0, "", "No Alarm"},
        {{0x5130}, 0.0, 0, "", "0"},
        {{0x5130}, 0.0, 103, "", "103"},
        {{0x5132}, 0.0, 0x0203, "", "Ldr Ver: 2.03"},
        {{0x5132}, 0.0, 0x0A05, "", "Ldr Ver: 10.05"},
        {{0x5132}, 0.0, 0xFFFF, "", "No Ldr Info"},
        {cLogRows, 0.0, 0, "", "Log Closed"},
        {cLogRows, 0.0, -1, "", "Log Closed"},
        {cLogRows, 0.0, 5, "", "Rows Logged 5"},

        // Times and dates.
        {cTimeOfDay, 1700000000.0, 0, "", "22:13:20"},
        {cTimeOfDay, 3725.9, 0, "", "01:02:05"},
        {cSecondsCount, 0.0, 3725, "", "01:02:05"},
        {cSecondsCount, 0.0, 90061, "", "25:01:01"},
        {cMillisecondsCount, 0.0, 3723004, "", "01:02:03.004"},
        {cTimeDifference, 42.5, 0, "", "42.500 secs"},
        {cTimeDifference, 60.0, 0, "", "60.000 secs"},
        {cTimeDifference, -90.0, 0, "", "-1.500 mins"},
        {cTimeDifference, 3600.0, 0, "", "60.000 mins"},
        {cTimeDifference, -7200.0, 0, "", "-2.000 hours"},
        {cTimeDifference, cNaN, 0, "", "nan secs"},
        {{0x1160}, 0.0, (1 << 24) | (4 << 8) | 48, "", "00:04:48"},
        {{0x1160}, 0.0, (1 << 16) | (2 << 8) | 3, "", "-01:02:03"},
        {{0x5120}, 0.0, 90061, "", "1d 01:01:01"},
        {{0x5120}, 0.0, 0, "", "0d 00:00:00"},
        {cDate, 1700000000.9, 0, "", "14 Nov 2023"},
        {cDate, 1709251200.0, 0, "", " 1 Mar 2024"},
        {{0x1144}, 1700000000.0, 0, "", "2023-11-14"},
        {{0x0133}, 0.0, 19723, "", "01/01/2024"},
        {{0x0133}, 0.0, 0x10000 + 19723, "", "01/01/2024"},  // the low 16 bits
        {{0x0133}, 0.0, 0, "", "01/01/1970"},

        // Positions.
        {cLatitudes, -33.5, 0, "", "33&deg30.0000S"},
        {cLatitudes, 5.25, 0, "", "05&deg15.0000N"},
        {cLatitudes, 0.0, 0, "", "00&deg0.0000N"},
        {cLongitudes, 151.25, 0, "", "151&deg15.0000E"},
        {cLongitudes, -1.5, 0, "", "001&deg30.0000W"},
        {{0x0110}, 5307.2726, 0, "", "53&deg7.27"},
        {{0x0111}, 12345.67, 0, "", "123&deg45.67"},
        {{0x0111}, 13.98, 0, "", "000&deg13.98"},
        {cHemispheres, 'N', 0, "", "N"},
        {cHemispheres, 'S' + 256.7, 0, "", "S"},

        // Texts and enumerations.
        {cTexts, 1.5, 0, "MARK", "MARK"},
        {{0x1346}, 0.0, 2, "", "Upwind Reaching"},
        {{0x1346}, 0.0, 3, "", "Reaching"},
        {{0x1346}, 0.0, 4, "", "Reaching Downwind"},
        {{0x1346}, 0.0, 5, "", "Downwind"},
        {{0x1346}, 0.0, 1, "", "Upwind"},
        {{0x1346}, 0.0, 6, "", "Upwind"},
        {{0x1349}, 0.0, 1, "", "Port"},
        {{0x1349}, 0.0, 0x100000001LL, "", "Port"},
        {{0x1349}, 0.0, 2, "", "Starboard"},
        {{0x6101}, 0.0, 0, "", "Unknown"},
        {{0x6101}, 0.0, 1, "", "Started"},
        {{0x6101}, 0.0, 2, "", "Stopped"},
        {{0x6101}, 0.0, 3, "", "Failed"},
        {{0x6101}, 0.0, 4, "", "Timed Out"},
        {{0x6101}, 0.0, 5, "", "Completed Ok"},
        {{0x6101}, 0.0, 6, "", "Wait Response"},
        {{0x6101}, 0.0, 7, "", "Unknown"},
        {{0x0143}, 0.0, 0, "", "GPS"},
        {{0x0143}, 1.0, 0, "", "GLONASS"},
        {{0x0143}, 2.9, 0, "", "GPS+GLONASS"},
        {{0x0143}, 3.0, 0, "", "GPS+SBAS/WAAS"},
        {{0x0143}, 4.0, 0, "", "GPS+SBAS/WAAS+GLONASS"},
        {{0x0143}, 5.0, 0, "", "Chayka"},
        {{0x0143}, 6.0, 0, "", "integrated"},
        {{0x0143}, 7.0, 0, "", "surveyed"},
        {{0x0143}, 8.0, 0, "", "Galileo"},
        {{0x0143}, 9.0, 0, "", ""},
        {{0x0143}, 264.0, 0, "", ""},
        {{0x0143}, -1.0, 0, "", ""},
        {{0x0144}, 0.0, 0, "", "no GNSS"},
        {{0x0144}, 1.0, 0, "", "GNSS fix"},
        {{0x0144}, 2.0, 0, "", "DGNSS"},
        {{0x0144}, 3.0, 0, "", "precise GNSS"},
        // The methods our own 129029 sends for GGA's fix qualities 4 to 8 have names too.
        {{0x0144}, 4.0, 0, "", "RTK fixed integer"},
        {{0x0144}, 5.0, 0, "", "RTK float"},
        {{0x0144}, 6.9, 0, "", "estimated (DR) mode"},
        {{0x0144}, 7.0, 0, "", "manual input"},
        {{0x0144}, 8.0, 0, "", "simulate mode"},
        {{0x0144}, 9.0, 0, "", ""},
        {{0x0144}, 15.0, 0, "", ""},
        {{0x0144}, 256.0, 0, "", ""},
        {{0x0144}, -1.0, 0, "", ""},
    };
    return rows;
}

TEST(ValueTextTables, EveryIdentifierOfEveryRowShowsItsFormat)
{
    for (const RowCase& row : Rows())
    {
        for (int32_t field : row.fields)
        {
            // EXPECT_EQ lets the loops go on after a mismatch, so one run reports every identifier
            // that is wrong.
            EXPECT_EQ(Element(field, row.value, row.raw, row.text).ToString(), row.expected)
                << std::hex << "field 0x" << field << std::dec << " value " << row.value << " raw " << row.raw;
        }
    }
}

// An identifier that no row names shows the value and the element's text; the
// NMEA 0183 pass-through range shows the text alone. The rows' identifiers are
// exactly the ones above: a special case added for any other identifier fails here.
TEST(ValueTextTables, EveryOtherIdentifierShowsTheDefault)
{
    // A set, because an identifier stands in several rows, one for each value tried.
    std::set<int32_t> named;
    for (const RowCase& row : Rows())
        named.insert(row.fields.begin(), row.fields.end());
    // Has to change together with the lists: adding an identifier to a row, or dropping its last
    // one, alters this count.
    EXPECT_EQ(named.size(), 356u);

    for (int32_t field = 0; field <= 0xFFFF; ++field)
    {
        if (named.count(field))
            continue;
        // Both ends of the pass-through range, 0x3FFF and 0x4FFF, belong to it.
        const std::string expected = (field >= 0x3FFF && field <= 0x4FFF) ? "x" : "1.5000 x";
        // With raw 7 the element is an integer, yet the default must still print the value 1.5 and
        // not the 7.
        const std::string text = Element(field, 1.5, 7, "x").ToString();
        if (text != expected)
        {
            ADD_FAILURE() << std::hex << "field 0x" << field << ": " << text;
            // Stops at the first mismatch, since a broken default would otherwise be reported tens
            // of thousands of times.
            break;
        }
    }
}

// A field shown from its whole number shows the value of an element of another kind: a
// time to go stored as a number of seconds (as the Expedition mark time once was) reads as
// the same time from an integer, never as the empty raw field (00:00:00).
TEST(ValueTextKinds, AWholeNumberFieldShowsTheValueWhateverItsKind)
{
    // 754 seconds are 12 * 60 + 34, so the integer and the number must both read 00:12:34. The
    // fraction of 754.6 is cut, not rounded. 1e300 fits no 64-bit integer, and converting it
    // directly would be undefined behaviour, so the range has to be checked first.
    const struct
    {
        int32_t field;
        DataElement element;
        const char* expected;
    } cases[] = {
        {0x0127, Element(0x0127, 0.0, 754), "00:12:34"},
        {0x0127, Element(0x0127, 754.0), "00:12:34"},
        {0x0127, Element(0x0127, 754.6), "00:12:34"}, // whole seconds, as the integer's
        {0x1117, Element(0x1117, 3725.0), "01:02:05"},
        {0x5100, Element(0x5100, 42.0), "42"},
        {0x1349, Element(0x1349, 1.0), "Port"},
        {0x0127, Element(0x0127, 1e300), "00:00:00"}, // beyond any count: none
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.element.ToString(), c.expected) << std::hex << "field 0x" << c.field;
}

TEST(ValueTextTexts, TextRowsAreCutAt31CharactersButSentencesAreWhole)
{
    const std::string longText(40, 'x');
    // Of the 40 characters 31 remain; the sentence further down is longer than that and must come
    // through whole, since a cut would lose its checksum.
    EXPECT_EQ(Element(0x5131, 0.0, 0, longText).ToString(), std::string(31, 'x'));
    EXPECT_EQ(Element(0xFF00, 0.0, 0, "V2_14_4").ToString(), "V2_14_4");
    EXPECT_EQ(Element(0x0102, 1.5, 0, "volts").ToString(), "1.5000 volts");

    const std::string sentence = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
    EXPECT_EQ(Element(0x4005, 0.0, 0, sentence).ToString(), sentence);
}

// A channel's format is kept per node, so the same raw 1234 can read differently depending on the
// node given to ToString. Channel 5 belongs to identifier 0x7005.
TEST(ValueTextUserChannels, UseTheFormatOfTheNodeThatSendsTheChannel)
{
    DataElement element = Element(0x7005, 0.0, 1234);
    // Not registered: format 0x61, one decimal.
    EXPECT_EQ(element.ToString(1), "123.4");
    {
        // The inner block frees the mutex before ToString is called. A std::mutex may not be
        // locked twice by one thread, so a lock taken during the lookup must not meet this one.
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        UserChannels::m_channelInfo[5].formats[1] = 0x91;
    }
    EXPECT_EQ(element.ToString(1), "12.34");
    EXPECT_EQ(element.ToString(0x0201), "12.34");  // only the low byte names the node
    // Node 2 has no format of its own, so setting the one for node 1 leaves it at one decimal.
    EXPECT_EQ(element.ToString(2), "123.4");
    // The form without a node does not know the channel's format.
    EXPECT_EQ(element.ToString(), "0.0000 ");
    // Other fields read as without a node.
    EXPECT_EQ(Element(0x1200, 6.5).ToString(1), " 6.50 kt");
    {
        std::lock_guard<std::mutex> lock(UserChannels::m_channelMutex);
        // The table is static; leaving the entry in would make the first check of this test fail
        // when the tests are repeated in one process.
        UserChannels::m_channelInfo.clear();
    }
}
} // namespace

// Dates are broken down on each thread's own: two threads rendering different dates
// never see each other's.
TEST(ValueTextThreads, DatesRenderedOnTwoThreadsAtOnceStayRight)
{
    // The expression that sets this flag calls Install first, so true means the formats are in
    // place before the threads start.
    ASSERT_TRUE(g_valueTextInstalled);
    // Both threads may count at once, so a plain int would be a data race.
    std::atomic<int> wrong{0};
    // Mismatches are counted instead of asserted, which keeps up to 200000 failures out of the
    // log. Capturing by reference is sound because both threads are joined before wrong goes out
    // of scope.
    auto render = [&](int64_t days, const char* expected) {
        DataElement date = Element(0x0133, 0.0, days);
        // Many rounds make it likely that the two threads format at the same moment; a shared
        // buffer for the broken-down date would then show the other thread's date.
        for (int i = 0; i < 100000; ++i)
            if (date.ToString() != expected)
                ++wrong;
    };
    std::thread first(render, 19723, "01/01/2024");
    // Day 0 makes this element a number, not an integer, but its value of 0.0 gives the same first
    // day.
    std::thread second(render, 0, "01/01/1970");
    first.join();
    second.join();
    // Read only after both joins, when no thread can add to it any more.
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ValueTextInstall, WithoutTheTextsAValueIsAPlainNumber)
{
    // Takes the function away for the whole program, not just for this element, so it must be put
    // back before the test ends.
    DataElement::SetValueTextFunction(nullptr);
    // The checks up to Install use EXPECT, not ASSERT: an early return would leave later tests
    // without their formats.
    EXPECT_EQ(Element(0x1200, 6.5).ToString(), "6.5000 ");
    // Without the function the node number makes no difference; the text simply follows the four
    // decimals and a blank.
    EXPECT_EQ(Element(0x1200, 6.5, 0, "kt").ToString(1), "6.5000 kt");
    ValueText::Install();
    // Confirms that a second Install works after the function was removed.
    EXPECT_EQ(Element(0x1200, 6.5).ToString(), " 6.50 kt");
}
