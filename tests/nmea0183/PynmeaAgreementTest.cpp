// Sentences written and read back by an independent NMEA 0183 library, Debian's pynmea2:
// each must pass the checksum test and parse to the values pynmea2 reads from it.
#include "nmea0183/NmeaParse.h"
#include "nmea0183/NmeaUtility.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Prints "KIND|sentence|value|value..." lines: random fields, formatted and checksummed by
// pynmea2, and the values pynmea2 parses back from the sentence.
const char* cScript = R"PY(
import random, pynmea2
random.seed(36)
def pos(v, width):
    d = int(abs(v)); m = (abs(v) - d) * 60
    return ('%0' + str(width) + 'd%07.4f') % (d, m)
def out(kind, msg, *values):
    text = str(msg)
    back = pynmea2.parse(text)
    print('|'.join([kind, text] + [str(v(back)) for v in values]))
for n in range(40):
    lat = random.uniform(-89, 89); lon = random.uniform(-179, 179)
    t = '%02d%02d%02d.%02d' % (random.randrange(24), random.randrange(60), random.randrange(60), random.randrange(100))
    ns = 'N' if lat >= 0 else 'S'; ew = 'E' if lon >= 0 else 'W'
    out('GGA', pynmea2.GGA('GP', 'GGA', (t, pos(lat, 2), ns, pos(lon, 3), ew, str(random.randrange(1, 6)),
        '%02d' % random.randrange(4, 13), '%.1f' % random.uniform(0.5, 9), '%.1f' % random.uniform(-20, 900), 'M',
        '%.1f' % random.uniform(-50, 50), 'M', '', '')),
        lambda m: m.latitude, lambda m: m.longitude, lambda m: m.altitude, lambda m: int(m.num_sats),
        lambda m: m.timestamp.hour, lambda m: m.timestamp.minute, lambda m: m.timestamp.second,
        lambda m: m.timestamp.microsecond // 10000)
    date = '%02d%02d%02d' % (random.randrange(1, 29), random.randrange(1, 13), random.randrange(0, 40))
    out('RMC', pynmea2.RMC('GP', 'RMC', (t[:6], 'A', pos(lat, 2), ns, pos(lon, 3), ew, '%.1f' % random.uniform(0, 30),
        '%.1f' % random.uniform(0, 359.9), date, '%.1f' % random.uniform(0, 20), random.choice('EW'), 'A')),
        lambda m: m.latitude, lambda m: m.longitude, lambda m: m.spd_over_grnd, lambda m: m.true_course,
        lambda m: m.datestamp.day, lambda m: m.datestamp.month, lambda m: m.datestamp.year)
    out('MWV', pynmea2.MWV('WI', 'MWV', ('%.1f' % random.uniform(0, 359.9), random.choice('RT'),
        '%.1f' % random.uniform(0, 60), 'N', 'A')), lambda m: m.wind_angle, lambda m: m.wind_speed)
    out('VTG', pynmea2.VTG('GP', 'VTG', ('%.1f' % random.uniform(0, 359.9), 'T', '%.1f' % random.uniform(0, 359.9), 'M',
        '%.1f' % random.uniform(0, 30), 'N', '%.1f' % random.uniform(0, 55), 'K', 'A')),
        lambda m: m.true_track, lambda m: m.mag_track, lambda m: m.spd_over_grnd_kts, lambda m: m.spd_over_grnd_kmph)
    out('HDT', pynmea2.HDT('II', 'HDT', ('%.1f' % random.uniform(0, 359.9), 'T')), lambda m: m.heading)
    out('DPT', pynmea2.DPT('SD', 'DPT', ('%.2f' % random.uniform(0, 200), '%.1f' % random.uniform(-2, 2))),
        lambda m: m.depth, lambda m: m.offset)
    out('XDR', pynmea2.XDR('II', 'XDR', ('C', '%.1f' % random.uniform(-10, 40), 'C', 'AIRTEMP',
        'P', '%.4f' % random.uniform(0.95, 1.05), 'B', 'BARO')),
        lambda m: m.get_transducer(0).value, lambda m: m.get_transducer(1).value)
)PY";

// An empty part between two bars is kept, so "A||B" gives three parts with the second empty.
// Nothing is added after a final bar, and an empty line gives no parts at all, which the size
// check in the test then catches.
std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> parts;
    std::stringstream stream(line);
    std::string part;
    while (std::getline(stream, part, '|'))
        parts.push_back(part);
    return parts;
}

// Writes the script to a temporary file, runs it and returns its standard output line by line. A
// failure to create the file or start the command gives an empty list rather than an error; the
// caller's line count turns that into a failed test.
std::vector<std::string> ScriptLines()
{
    // mkstemp writes the unique name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char path[] = "/tmp/ozp-pynmea-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return {};
    // The descriptor served only to create the file; the stream below opens it again by name.
    close(fd);
    {
        // The inner scope ends the stream's life before the command starts. Without it the text
        // could still sit in the stream's buffer when Python reads the file.
        std::ofstream script(path);
        script << cScript;
    }
    std::vector<std::string> lines;
    const std::string command = std::string("/usr/bin/python3 ") + path;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[512];
        // One read takes at most 511 characters, so a longer line would come back as two entries
        // and upset the count of lines.
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
        {
            std::string line(buffer);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            lines.push_back(line);
        }
        // Waits for the script to end. Its exit status is not looked at: a script that stops
        // halfway shows up as too few lines.
        pclose(pipe);
    }
    // Only after pclose, since until then the interpreter may still have to read the file.
    std::remove(path);
    return lines;
}

// Text that does not start with a number gives 0.0, so a value printed as "None" would be compared
// as zero.
double Number(const std::string& text)
{
    return std::strtod(text.c_str(), nullptr);
}

// The parsed records hold degrees and minutes in one number with the hemisphere apart, while
// pynmea2 reports signed decimal degrees: 4530.0 with 'S' becomes -45.5.
double Degrees(double ddmm, char hemisphere)
{
    return NmeaUtility::ConvertNMEAPosToDecimal(ddmm, hemisphere);
}

TEST(PynmeaAgreementTest, SentencesOfAnotherLibraryParseToItsValues)
{
    const std::vector<std::string> lines = ScriptLines();
    // The script prints seven kinds in each of 40 rounds, 280 lines. A kind added to or taken from
    // it changes this product.
    ASSERT_EQ(lines.size(), 7u * 40u) << "pynmea2 (Debian python3-nmea2) must run under /usr/bin/python3";
    for (const std::string& text : lines)
    {
        const std::vector<std::string> v = Split(text);
        // Kind, sentence and at least one value; HDT has just the one. The higher indices below
        // follow the order of the lambdas in the script's out() call for that kind, so both must
        // change together.
        ASSERT_GE(v.size(), 3u) << text;
        const std::string& kind = v[0];
        const char* s = v[1].c_str();
        const int length = static_cast<int>(v[1].size());
        SCOPED_TRACE(v[1]);
        ASSERT_TRUE(NmeaUtility::CheckCrC(s, length));
        if (kind == "GGA")
        {
            NmeaGGA r{};
            ASSERT_TRUE(NmeaParse::ParseGGA(s, length, &r));
            // Both sides work out the degrees by their own arithmetic and may differ in the last
            // bits. One unit in the last printed digit, 0.0001 minute, is about 1.7e-6 degrees,
            // far above this tolerance.
            EXPECT_NEAR(Degrees(r.latitude, r.ns), Number(v[2]), 1e-9);
            EXPECT_NEAR(Degrees(r.longitude, r.ew), Number(v[3]), 1e-9);
            EXPECT_DOUBLE_EQ(r.altitude, Number(v[4]));
            EXPECT_EQ(r.satellites, std::atoi(v[5].c_str()));
            EXPECT_EQ(r.time.hour, std::atoi(v[6].c_str()));
            EXPECT_EQ(r.time.minute, std::atoi(v[7].c_str()));
            EXPECT_EQ(r.time.second, std::atoi(v[8].c_str()));
            // The script divides microseconds by 10000, so ".37" is 370000 there and 37 here.
            EXPECT_EQ(r.time.hundredths, std::atoi(v[9].c_str()));
        }
        else if (kind == "RMC")
        {
            NmeaRMC r{};
            ASSERT_TRUE(NmeaParse::ParseRMC(s, length, &r));
            EXPECT_NEAR(Degrees(r.latitude, r.ns), Number(v[2]), 1e-9);
            EXPECT_NEAR(Degrees(r.longitude, r.ew), Number(v[3]), 1e-9);
            EXPECT_DOUBLE_EQ(r.sog, Number(v[4]));
            EXPECT_DOUBLE_EQ(r.courseTrue, Number(v[5]));
            EXPECT_EQ(r.time.day, std::atoi(v[6].c_str()));
            // The record counts months from 0 and years from 1900: a date field of 150305 must be
            // stored as month 2 and year 105 to match March 2005.
            EXPECT_EQ(r.time.month + 1, std::atoi(v[7].c_str()));
            EXPECT_EQ(r.time.year + 1900, std::atoi(v[8].c_str()));
        }
        else if (kind == "MWV")
        {
            NmeaMWV r{};
            ASSERT_TRUE(NmeaParse::ParseMWV(s, length, &r));
            EXPECT_DOUBLE_EQ(r.angle, Number(v[2]));
            EXPECT_DOUBLE_EQ(r.speed, Number(v[3]));
        }
        else if (kind == "VTG")
        {
            NmeaVTG r{};
            ASSERT_TRUE(NmeaParse::ParseVTG(s, length, &r));
            EXPECT_DOUBLE_EQ(r.courseTrue, Number(v[2]));
            EXPECT_DOUBLE_EQ(r.courseMagnetic, Number(v[3]));
            EXPECT_DOUBLE_EQ(r.speedKnots, Number(v[4]));
            EXPECT_DOUBLE_EQ(r.speedKmh, Number(v[5]));
        }
        else if (kind == "HDT")
        {
            NmeaHDT r{};
            ASSERT_TRUE(NmeaParse::ParseHDT(s, length, &r));
            EXPECT_DOUBLE_EQ(r.heading, Number(v[2]));
        }
        else if (kind == "DPT")
        {
            NmeaDPT r{};
            ASSERT_TRUE(NmeaParse::ParseDPT(s, length, &r));
            EXPECT_DOUBLE_EQ(r.depth, Number(v[2]));
            EXPECT_DOUBLE_EQ(r.offset, Number(v[3]));
        }
        else if (kind == "XDR")
        {
            // One sentence carries two transducers, and the list must keep their order:
            // temperature in front, pressure at the back.
            std::list<NmeaXDR> out;
            ASSERT_TRUE(NmeaParse::ParseXDR(s, length, out));
            ASSERT_EQ(out.size(), 2u);
            EXPECT_DOUBLE_EQ(out.front().measurement, Number(v[2]));
            EXPECT_DOUBLE_EQ(out.back().measurement, Number(v[3]));
            EXPECT_STREQ(out.back().name, "BARO");
        }
        else
            FAIL() << "unknown kind " << kind;
    }
}
} // namespace
