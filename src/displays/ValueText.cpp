#include "displays/ValueText.h"

#include "core/DataElement.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "displays/UserChannels.h"
#include "fastnet/FastNetUtils.h"
#include "n2k/BAndGCompassCalibration.h"
#include "n2k/N2kMessages.h"
#include "navigation/PositionData.h"
#include "sensors/StartTimer.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace
{
constexpr double cNauticalMilesPerMetre = 0.0005399568034557236;

// Waypoint distances above this many metres are shown in nautical miles.
constexpr double cWaypointMetresLimit = 3704.0;
// Man-overboard ranges below this many metres are shown in metres.
constexpr double cMobMetresLimit = 18520.0;
// Depths below this are the sounder's "no reading".
constexpr double cNoDepth = -979.9;
// Masthead wind angle sent by a wind board without a reading.
constexpr int64_t cNoWindAngle = 32767;
constexpr int64_t cNoLoaderInfo = 0xFFFF;
// First day count whose seconds no longer fit the 32 bits of the day conversion.
constexpr int64_t cFirstWrappedDay = 49711;
// Time values beyond this (in seconds or milliseconds) are not dates.
constexpr double cMaxTime = 9.0e15;


// Whole numbers are printed from the double itself ("%.0f"): in range this is the
// integer, and NaN or a value beyond the integer range shows as what it is
// instead of a wrapped or undefined conversion. Adding +0.0 turns -0 into 0.
double Truncated(double value)
{
    return std::trunc(value) + 0.0;
}

double Rounded(double value)
{
    return std::round(value) + 0.0;
}

std::string DateText(double seconds, const char* format)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > cMaxTime)
        return std::string();
    return TimeUtility::GetDateString(static_cast<long>(std::trunc(seconds)), format);
}

std::string TimeDifferenceText(double seconds)
{
    const double magnitude = std::fabs(seconds);
    if (magnitude > 3600.0)
        return format_text32("%.3f hours", seconds / 3600.0);
    if (magnitude > 60.0)
        return format_text32("%.3f mins", seconds / 60.0);
    return format_text32("%.3f secs", seconds);
}

std::string DaysSinceEpochText(int64_t raw)
{
    const int64_t days = raw & 0xFFFF;
    // 65,535 is "not available"; from 49,711 on the conversion would wrap to a wrong date.
    if (days >= cFirstWrappedDay)
        return std::string();
    // The caller's own breakdown: texts are rendered on several threads at once.
    tm date{};
    TimeUtility::ConvertDaysSinceEpoch(static_cast<unsigned short>(days), 0, date);
    return format_text32("%02d/%02d/%02d", date.tm_mday, date.tm_mon + 1, date.tm_year + 1900);
}

// The value as a whole number, whatever kind of element holds it: an integer's own
// number, a number's truncated (a time to go from a number in seconds shows as from an
// integer); 0 for a text, an unknown value or a number beyond any count.
int64_t WholeOf(const DataElement& element)
{
    if (element.IsInteger())
        return element.m_raw;
    const double whole = Truncated(element.m_value);
    if (element.IsText() || !std::isfinite(whole) || std::fabs(whole) > cMaxTime)
        return 0;
    return static_cast<int64_t>(whole);
}

std::string HemisphereText(double value)
{
    const double whole = Truncated(value);
    if (!std::isfinite(whole) || std::fabs(whole) > cMaxTime)
        return std::string();
    return format_text32("%c", static_cast<char>(static_cast<int64_t>(whole) & 0xFF));
}

// The NMEA 2000 name of the value truncated to a whole number, from the one table of the
// enumeration (N2kEnumTypeToStr); the empty text for a value it does not name.
template <typename Enumeration>
std::string EnumerationText(double value)
{
    const double index = Truncated(value);
    if (index >= 0.0 && index <= 255.0)
        return N2kEnumTypeToStr(static_cast<Enumeration>(static_cast<int>(index)));
    return std::string();
}
} // namespace

std::string ValueText::Text(const DataElement& element)
{
    const int32_t id = element.m_fieldId;
    // NMEA 0183 pass-through sentences: the whole sentence.
    if (id >= 0x3FFF && id <= 0x4FFF)
        return element.m_text;

    const double v = element.m_value;
    const int64_t raw = WholeOf(element);
    const int32_t raw32 = static_cast<int32_t>(raw);

    switch (id)
    {
    // Speeds.
    case 0x0103: case 0x0202: case 0x0302: case 0x0306: case 0x1200: case 0x1205: case 0x1300:
    case 0x1304: case 0x1320: case 0x1329: case 0x1330: case 0x1341: case 0x1350: case 0x1353:
    case 0x1357: case 0x1359: case 0x1371: case 0x1373: case 0x1375: case 0x1558: case 0x2611:
    case 0x2621: case 0x2631: case 0x2641: case 0x2712: case 0x2722: case 0x2732: case 0x2742:
        return format_text32("%5.2f kt", RemoveNegZero(v, 0.01));
    case 0x0121: case 0x1232:
        return format_text32("%4.1f kt", v);
    case 0x1315:
        return format_text32("%.2f kt", v);
    case 0x0304: case 0x1201: case 0x1233: case 0x1301: case 0x1321: case 0x132A: case 0x1331: case 0x1351:
        return format_text32("%5.2f m/s", v);
    case 0x1316:
        return format_text32("%.2f m/s", v);
    case 0x0205:
        return format_text32("%5.2f kmh", v);

    // Angles and directions.
    case 0x0104: case 0x0123: case 0x012B: case 0x012F: case 0x0131: case 0x0500: case 0x0504:
    case 0x0510: case 0x1171: case 0x1174: case 0x1230: case 0x1325: case 0x1327: case 0x1335:
    case 0x1500: case 0x1520: case 0x2013: case 0x2023: case 0x2033: case 0x2043: case 0x2511:
    case 0x2521: case 0x2531: case 0x2541:
        return format_text32("%04.2f&deg;T", RemoveNegZero(v, 0.01));
    case 0x0105: case 0x0124: case 0x012C: case 0x0130: case 0x0132: case 0x0501: case 0x0505:
    case 0x0511: case 0x1172: case 0x1175: case 0x1231: case 0x1324: case 0x1328: case 0x1334:
    case 0x1501: case 0x1521: case 0x2014: case 0x2024: case 0x2034: case 0x2044: case 0x2512:
    case 0x2522: case 0x2532: case 0x2542:
        return format_text32("%04.2f&deg;M", v);
    case 0x1302: case 0x1303: case 0x1340: case 0x1347: case 0x1348: case 0x1352: case 0x1355:
    case 0x1356: case 0x1358: case 0x1372: case 0x1374: case 0x1502: case 0x1503: case 0x2711:
    case 0x2721: case 0x2731: case 0x2741:
        return format_text32("%04.2f&deg;", RemoveNegZero(v, 0.01));
    case 0x1322: case 0x132B: case 0x1332:
        return format_text32("%04.2f&deg", v);
    case 0x1354:
        return format_text32("%04.2f&deg", RemoveNegZero(v, 0.01));
    case 0x0303: case 0x0307:
        if (raw == cNoWindAngle)
            return "n/a";
        return format_text32("%04.2f&deg;", v > 180.0 ? v - 360.0 : v);
    case 0x0710: case 0x0711: case 0x0712: case 0x0722: case 0x1559:
        return format_text32("%.1f&deg;", RemoveNegZero(v, 0.1));
    case 0x0721:
        return format_text32("%.1f&deg;", v);
    case 0x0502:
        return format_text32("%04.1f&deg;%c", std::fabs(v), (v < 0.0 || std::isnan(v)) ? 'W' : 'E');
    case 0x1115: case 0x1119: case 0x1123:
    case 0x1116: case 0x111A:
    {
        double bearing = Rounded(v);
        if (bearing >= 360.0)
            bearing -= 360.0;
        const bool magnetic = (id == 0x1116 || id == 0x111A);
        return magnetic ? format_text32("%.0f&deg;M", bearing) : format_text32("%.0f&deg;T", bearing);
    }
    case 0x6102:
        return format_text32("%d&deg;", raw32);
    case 0x0520:
        return format_text32("%.2f&deg;/sec", v);
    case 0x0763: case 0x0764: case 0x0765: case 0x0766: case 0x0767: case 0x0768:
        return format_text32("%4.1f&deg;/s", RemoveNegZero(v, 0.1));

    // Distances and depths.
    case 0x0122: case 0x012A: case 0x1170: case 0x1173:
        if (v > cWaypointMetresLimit)
            return format_text32("%5.2f nm", v * cNauticalMilesPerMetre);
        return format_text32("%5.2f m", v);
    case 0x1114: case 0x1118:
        if (v < cMobMetresLimit)
            return format_text32("%.0f m", Truncated(v));
        return format_text32("%4.2f nm", v * cNauticalMilesPerMetre);
    case 0x0120:
        return format_text32("%5.2f %c", v * cNauticalMilesPerMetre, v > 0.0 ? 'R' : 'L');
    case 0x0142: case 0x1122: case 0x1210: case 0x1211: case 0x1220: case 0x1221: case 0x1235:
        return format_text32("%.0f m", Truncated(v));
    case 0x1212: case 0x1222:
        return format_text32("%5.2f nm", v);
    case 0x1213: case 0x1223:
        return format_text32("%.0f nm", Rounded(v));
    case 0x0401: case 0x1401: case 0x2401: case 0x2402: case 0x2403: case 0x2404:
        if (v < cNoDepth)
            return "----";
        return format_text32("%04.1fm", v);
    case 0x0402: case 0x1402:
        return format_text32("%04.2f Ft", v);
    case 0x0403: case 0x1403:
        return format_text32("%04.2f Ftms", v);
    case 0x0404:
        return format_text32("%4.2f m", v);

    // Temperatures, pressure, electrical and sensor values.
    case 0x0210: case 0x0700: case 0x0702: case 0x0754: case 0x1700: case 0x1702: case 0x1704: case 0x1705:
        return format_text32("%04.1f&deg;C", v);
    case 0x0701: case 0x0703: case 0x1701: case 0x1703:
        return format_text32("%04.1f&deg;F", v);
    case 0x0730: case 0x0731:
        return format_text32("%.1f&deg;C", v);
    case 0x0720:
        return format_text32("%.3f bar", v);
    case 0x1720: case 0x1721: case 0x1722:
        return format_text32("%4.1f mb", v);
    case 0x0320: case 0x0321: case 0x0322: case 0x0323: case 0x0334: case 0x0335: case 0x1836:
        return format_text32("%.1fV", std::fabs(v));
    case 0x1831: case 0x1832: case 0x1833: case 0x1834:
        return format_text32("%4.2fV", std::fabs(v));
    case 0x1811: case 0x1812: case 0x1813: case 0x1814:
        return format_text32("%4.2fV", v);
    case 0x1837:
        return format_text32("%.1fA", std::fabs(v));
    case 0x1838:
        return format_text32("%.1fW", std::fabs(v));
    case 0x1835:
        return format_text32("%4.2fma", std::fabs(v));
    case 0x0980: case 0x0981: case 0x0982: case 0x0983: case 0x0984: case 0x0985: case 0x0986:
    case 0x0987: case 0x0988: case 0x0989:
    case 0x1801: case 0x1802: case 0x1803: case 0x1804: case 0x1805:
    case 0x1821: case 0x1822: case 0x1823: case 0x1824:
    case 0x1826: case 0x1827: case 0x1828: case 0x1829: case 0x182A:
    case 0x197F:
        return format_text32("%4.2f", v);
    case 0x0750: case 0x0751: case 0x0752: case 0x0753:
        return format_text32("%4.1fg", RemoveNegZero(v, 0.1));
    case 0x0204: case 0x0305: case 0x2612: case 0x2622: case 0x2632: case 0x2642:
        return format_text32("%.1f Hz", v);
    case 0x1554:
        return format_text32("%.2f Hz", v);
    case 0x1204: case 0x1553:
        return format_text32("%.2f %%", v);
    case 0x1342: case 0x1344: case 0x1370:
        return format_text32("%04.2f%%", RemoveNegZero(v, 0.01));
    case 0x1343: case 0x1345: case 0x1555:
        return format_text32("%04.2f", RemoveNegZero(v, 0.01));
    case 0x0993:
        if (raw <= 10)
            return "Short";
        if (raw <= 199)
            return format_text32("%d ohms", raw32);
        return "High";

    // Raw counts and integers.
    case 0x0201: case 0x0301:
    {
        // A 16-bit counter: its low 16 bits. NaN or a value beyond any count shows as
        // the value itself.
        const double count = Truncated(v);
        if (std::fabs(count) <= cMaxTime)
            return format_text32("%u", static_cast<unsigned>(static_cast<int64_t>(count) & 0xFFFF));
        return format_text32("%.0f", count);
    }
    case 0x0211: case 0x0212: case 0x0330: case 0x0331: case 0x0332: case 0x0333: case 0x0801:
    case 0x0802: case 0x0803: case 0x0804: case 0x0806: case 0x0807: case 0x0811:
        return format_text32("%lld (0-4095)", std::llabs(static_cast<long long>(raw32)));
    case 0x0805:
        return format_text32("%lld (0-1023)", std::llabs(static_cast<long long>(raw32)));
    case 0x097F:
        return format_text32("%llu (0-131071)", static_cast<unsigned long long>(raw));
    case 0x0746:
        return format_text32("%lld", std::llabs(static_cast<long long>(raw32)));
    case 0x0740: case 0x0741: case 0x0742: case 0x0760: case 0x0761: case 0x0762:
        return format_text32("%d", static_cast<int>(static_cast<int16_t>(raw & 0xFFFF)));
    case 0x0410: case 0x0411: case 0x0412:
        return format_text32("%.0f", Truncated(v));
    case 0x0336: case 0x0413: case 0x1206: case 0x1317:
    case 0x5100: case 0x5101: case 0x5102: case 0x5103: case 0x5104: case 0x5105: case 0x5106:
    case 0x5107: case 0x5108: case 0x5109:
    case 0x5110: case 0x5111: case 0x5112: case 0x5113: case 0x5114: case 0x5115: case 0x5116: case 0x5117:
    case 0x5130:
        return format_text32("%d", raw32);
    case 0x14FF:
    {
        // Alarm number 0 is no alarm, also when a fraction is sent with it.
        const double alarm = Truncated(v);
        if (alarm > 0.0)
            return format_text32("%.0f", alarm);
        return "No Alarm";
    }
    case 0x5132:
        if (raw == cNoLoaderInfo)
            return "No Ldr Info";
        return format_text32("Ldr Ver: %d.%02d", static_cast<int>((raw >> 8) & 0xFF), static_cast<int>(raw & 0xFF));
    case 0x5201: case 0x5202: case 0x5203: case 0x5204:
        if (raw32 > 0)
            return format_text32("Rows Logged %d", raw32);
        return "Log Closed";

    // Times and dates.
    case 0x0106: case 0x1141: case 0x1143: case 0x1145: case 0x1147:
        return TimeUtility::GetTimeString(v);
    case 0x0127: case 0x1117:
        // Durations: whole, a day or more too.
        return TimeUtility::GetDurationString(raw);
    case 0x0200: case 0x0300:
        return TimeUtility::GetTimeString_ms(static_cast<long>(raw));
    case 0x1148: case 0x1149: case 0x1150: case 0x1176:
        return TimeDifferenceText(v);
    case 0x1160:
    {
        // The packed timer, whole: the time to go while it counts down, the time since the
        // start with a minus sign once it is past, as a Fastnet time reads.
        const int64_t magnitude = StartTimer::PackedSeconds(raw32);
        return TimeUtility::GetDurationString((raw32 & StartTimer::cCountingDown) != 0 ? magnitude : -magnitude);
    }
    case 0x5120:
    {
        const long long seconds = raw;
        return format_text32("%lldd %02lld:%02lld:%02lld", seconds / 86400, (seconds / 3600) % 24, (seconds / 60) % 60,
                    seconds % 60);
    }
    case 0x1140: case 0x1142: case 0x1146:
        return DateText(v, "%e %b %Y");
    case 0x1144:
        return DateText(v, "%Y-%m-%d");
    case 0x0133:
        return DaysSinceEpochText(raw);

    // Positions.
    case 0x0100: case 0x012D: case 0x0140: case 0x1100: case 0x1102: case 0x1120: case 0x2011:
    case 0x2021: case 0x2031: case 0x2041:
        return PositionData::ToString(v, true);
    case 0x0101: case 0x012E: case 0x0141: case 0x1101: case 0x1103: case 0x1121: case 0x2012:
    case 0x2022: case 0x2032: case 0x2042:
        return PositionData::ToString(v, false);
    case 0x0110:
        return PositionData::ToStringNMEA(v, true);
    case 0x0111:
        return PositionData::ToStringNMEA(v, false);
    case 0x0112: case 0x0113:
        return HemisphereText(v);

    // Texts and enumerations.
    case 0x0128: case 0x0129: case 0x1177: case 0x1178: case 0x1240: case 0x1556: case 0x1723:
    case 0x5131: case 0xFF00:
        return format_text32("%s", element.m_text.c_str());
    case 0x1346:
        switch (raw)
        {
        case 2:
            return "Upwind Reaching";
        case 3:
            return "Reaching";
        case 4:
            return "Reaching Downwind";
        case 5:
            return "Downwind";
        default:
            return "Upwind";
        }
    case 0x1349:
        return raw32 == 1 ? "Port" : "Starboard";
    case 0x6101:
        return BAndGCompassCalibration::SwingStatus(static_cast<eSwingStatus>(raw32));
    case 0x0143:
        return EnumerationText<tN2kGNSStype>(v);
    case 0x0144:
        return EnumerationText<tN2kGNSSmethod>(v);

    default:
        return format_text32("%6.4f %s", v, element.m_text.c_str());
    }
}

std::string ValueText::Text(const DataElement& element, unsigned short node)
{
    const int32_t id = element.m_fieldId;
    if (id < 0x7000 || id > 0x7FFF)
        return Text(element);
    const unsigned char format =
        UserChannels::GetFrameFormat(static_cast<unsigned short>(id - 0x7000), static_cast<unsigned char>(node & 0xFF));
    return FastNetUtils::FormatStringFromInt(static_cast<unsigned int>(WholeOf(element)), format);
}

void ValueText::Install()
{
    DataElement::SetValueTextFunction(&ValueText::Render);
}

std::string ValueText::Render(const DataElement& element, int node)
{
    return node < 0 ? Text(element) : Text(element, static_cast<unsigned short>(node));
}
