#include "core/EventLogger.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"
#include "nmea0183/NmeaParse.h"
#include "nmea0183/NmeaUtility.h"
#include "support/EventLogWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>
#include <list>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// A sentence body as a received line: with its '*' and checksum, without CR LF.
std::string Line(const std::string& body)
{
    char buffer[256];
    const int length = NmeaUtility::nmea_printf(buffer, sizeof(buffer), "%s", body.c_str());
    return std::string(buffer, static_cast<size_t>(length > 2 ? length - 2 : 0));
}

const std::string cLongText(40, 'W');
const std::string cLongTime = "12345600000000000000";

// One parser's table: a good line and what it gives; a line with empty fields and the
// initial values they keep; lines refused (wrong field count, over-long token), each with
// the kind's error line and no value left behind.
template <typename Record>
struct ParserCase
{
    bool (*parse)(const char*, int, Record*);
    std::string good;
    std::function<void(const Record&)> checkGood;
    std::string empty;
    std::function<void(const Record&)> checkEmpty;
    std::vector<std::string> refused;
    const char* error; // nullptr: refused silently
    std::function<void(const Record&)> checkInitial;
};

template <typename Record>
void RunTable(const ParserCase<Record>& c)
{
    Record record{};
    const std::string good = Line(c.good);
    ASSERT_TRUE(NmeaUtility::CheckCrC(good.c_str(), static_cast<int>(good.size()))) << good;
    std::string corrupted = good;
    corrupted.back() = corrupted.back() == '0' ? '1' : '0';
    EXPECT_FALSE(NmeaUtility::CheckCrC(corrupted.c_str(), static_cast<int>(corrupted.size()))) << corrupted;

    EXPECT_TRUE(c.parse(good.c_str(), static_cast<int>(good.size()), &record)) << good;
    c.checkGood(record);

    if (!c.empty.empty())
    {
        const std::string empty = Line(c.empty);
        EXPECT_TRUE(c.parse(empty.c_str(), static_cast<int>(empty.size()), &record)) << empty;
        c.checkEmpty(record);
    }

    for (const std::string& body : c.refused)
    {
        const std::string line = Line(body);
        EXPECT_TRUE(c.parse(good.c_str(), static_cast<int>(good.size()), &record));
        // A new period, and another line between, so that the same error is written again.
        EventLogger::ClearRateLimited();
        EventLogger::LogEvent(("Parsing " + line).c_str());
        const EventLogWatch log;
        EXPECT_FALSE(c.parse(line.c_str(), static_cast<int>(line.size()), &record)) << line;
        c.checkInitial(record);
        if (c.error != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.error)) << line << "\n" << log.NewText();
        }
    }
}

void ExpectTime(const _nmeaTIME& time, int hour, int minute, int second, int hundredths)
{
    EXPECT_EQ(time.hour, hour);
    EXPECT_EQ(time.minute, minute);
    EXPECT_EQ(time.second, second);
    EXPECT_EQ(time.hundredths, hundredths);
}

// Today for the records that start with it: a fixed clock, so that two readings compare whole.
class FixedClock
{
public:
    FixedClock() { TimeUtility::SetClockForTesting([] { return int64_t{1797271200000}; }); } // 2026-12-14 18:00
    ~FixedClock() { TimeUtility::SetClockForTesting(nullptr); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
};

TEST(NmeaParseTest, ASHR)
{
    RunTable<NmeaASHR>({NmeaParse::ParseASHR,
                   "$PASHR,085335.000,224.19,T,-01.26,+00.83,+00.00,0.101,0.113,0.267,1,0",
                   [](const NmeaASHR& r) {
                       ExpectTime(r.time, 8, 53, 35, 0);
                       EXPECT_DOUBLE_EQ(r.heading, 224.19);
                       EXPECT_DOUBLE_EQ(r.roll, -1.26);
                       EXPECT_DOUBLE_EQ(r.pitch, 0.83);
                       EXPECT_DOUBLE_EQ(r.headingAccuracy, 0.267);
                       EXPECT_EQ(r.gnssQuality, '1');
                       EXPECT_EQ(r.imuStatus, '0');
                   },
                   "$PASHR,085335.00,,T,,,,,,,1,0",
                   [](const NmeaASHR& r) {
                       EXPECT_TRUE(std::isnan(r.heading));
                       EXPECT_TRUE(std::isnan(r.roll));
                   },
                   {"$PASHR,085335.00,224.19,T,-01.26,+00.83,+00.00,0.101,0.113,0.267,1"},
                   "NMEA: PASHR parse error!",
                   [](const NmeaASHR& r) { EXPECT_TRUE(std::isnan(r.heading)); }});
}

TEST(NmeaParseTest, BWCAndBWR)
{
    for (const char* code : {"BWC", "BWR"})
    {
        const std::string address = std::string("$GP") + code;
        RunTable<NmeaBWC>({std::string(code) == "BWC" ? NmeaParse::ParseBWC : NmeaParse::ParseBWR,
                      address + ",220516,5130.02,N,00046.34,W,213.8,T,218.0,M,0004.6,N,EGLM,A",
                      [](const NmeaBWC& r) {
                          ExpectTime(r.time, 22, 5, 16, 0);
                          EXPECT_DOUBLE_EQ(r.latitude, 5130.02);
                          EXPECT_EQ(r.ew, 'W');
                          EXPECT_DOUBLE_EQ(r.bearingTrue, 213.8);
                          EXPECT_DOUBLE_EQ(r.bearingMagnetic, 218.0);
                          EXPECT_DOUBLE_EQ(r.distance, 4.6);
                          EXPECT_STREQ(r.waypointName, "EGLM");
                          EXPECT_EQ(r.mode, 'A');
                      },
                      address + ",220516,,,,,,T,,M,,N,EGLM,A",
                      [](const NmeaBWC& r) {
                          EXPECT_TRUE(std::isnan(r.latitude));
                          EXPECT_EQ(r.ns, ' ');
                          EXPECT_EQ(r.ew, ' ');
                          EXPECT_TRUE(std::isnan(r.distance));
                      },
                      {address + ",220516,5130.02,N,00046.34,W,213.8,T,218.0,M,0004.6,N",
                       address + ",220516,5130.02,N,00046.34,W,213.8,T,218.0,M,0004.6,N," + cLongText + ",A"},
                      std::string(code) == "BWC" ? "NMEA: BWC parse error!" : "NMEA: BWR parse error!",
                      [](const NmeaBWC& r) {
                          EXPECT_TRUE(std::isnan(r.latitude));
                          EXPECT_STREQ(r.waypointName, "");
                      }});
    }
}

TEST(NmeaParseTest, DepthSentences)
{
    RunTable<NmeaDBT>({NmeaParse::ParseDBT, "$SDDBT,7.8,f,2.4,M,1.3,F",
                  [](const NmeaDBT& r) {
                      EXPECT_DOUBLE_EQ(r.depthFeet, 7.8);
                      EXPECT_DOUBLE_EQ(r.depthMetres, 2.4);
                      EXPECT_EQ(r.metresUnit, 'M');
                      EXPECT_DOUBLE_EQ(r.depthFathoms, 1.3);
                  },
                  "$SDDBT,,f,2.4,M,,F", [](const NmeaDBT& r) { EXPECT_TRUE(std::isnan(r.depthFeet)); },
                  {"$SDDBT,7.8,f,2.4,M"}, "NMEA: DBT parse error!",
                  [](const NmeaDBT& r) { EXPECT_TRUE(std::isnan(r.depthMetres)); }});
    RunTable<NmeaDPT>({NmeaParse::ParseDPT, "$SDDPT,2.4,0.5",
                  [](const NmeaDPT& r) {
                      EXPECT_DOUBLE_EQ(r.depth, 2.4);
                      EXPECT_DOUBLE_EQ(r.offset, 0.5);
                      EXPECT_EQ(r.valid, 1);
                  },
                  "$SDDPT,,0.5",
                  [](const NmeaDPT& r) {
                      EXPECT_TRUE(std::isnan(r.depth));
                      EXPECT_EQ(r.valid, 1);
                  },
                  {"$SDDPT,2.4"}, "NMEA: DPT parse error!",
                  [](const NmeaDPT& r) {
                      EXPECT_TRUE(std::isnan(r.depth));
                      EXPECT_EQ(r.valid, 0);
                  }});
}

TEST(NmeaParseTest, DYNAndFEC)
{
    RunTable<NmeaDYN>({NmeaParse::ParseDYN, "$INDYN,1,2,3,4,5,6,7,8,9,10",
                  [](const NmeaDYN& r) {
                      EXPECT_DOUBLE_EQ(r.values[0], 1.0);
                      EXPECT_DOUBLE_EQ(r.values[9], 10.0);
                  },
                  "$INDYN,,2,3,4,5,6,7,8,9,10", [](const NmeaDYN& r) { EXPECT_TRUE(std::isnan(r.values[0])); },
                  {"$INDYN,1,2,3,4,5,6,7,8,9"}, "NMEA: INDYN parse error!",
                  [](const NmeaDYN& r) { EXPECT_TRUE(std::isnan(r.values[1])); }});
    // FEC takes any count and never logs; only a name too long for its field refuses it.
    RunTable<NmeaFEC>({NmeaParse::ParseFEC, "$PFEC,GPatt,12.5,1.5,-2.0",
                  [](const NmeaFEC& r) {
                      EXPECT_STREQ(r.name, "GPatt");
                      EXPECT_DOUBLE_EQ(r.value1, 12.5);
                      EXPECT_DOUBLE_EQ(r.value3, -2.0);
                  },
                  "$PFEC,GPatt", [](const NmeaFEC& r) { EXPECT_TRUE(std::isnan(r.value1)); },
                  {"$PFEC," + cLongText + ",12.5,1.5,-2.0"}, nullptr,
                  [](const NmeaFEC& r) { EXPECT_STREQ(r.name, ""); }});
}

TEST(NmeaParseTest, GGA)
{
    RunTable<NmeaGGA>({NmeaParse::ParseGGA, "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                  [](const NmeaGGA& r) {
                      ExpectTime(r.time, 12, 35, 19, 0);
                      EXPECT_DOUBLE_EQ(r.latitude, 4807.038);
                      EXPECT_DOUBLE_EQ(r.longitude, 1131.0);
                      EXPECT_EQ(r.fixQuality, 1);
                      EXPECT_EQ(r.satellites, 8);
                      EXPECT_DOUBLE_EQ(r.hdop, 0.9);
                      EXPECT_DOUBLE_EQ(r.altitude, 545.4);
                      EXPECT_DOUBLE_EQ(r.geoidSeparation, 46.9);
                      EXPECT_DOUBLE_EQ(r.differentialAge, 0.0);
                  },
                  "$GPGGA,123519,,,,,0,00,,,M,,M,,",
                  [](const NmeaGGA& r) {
                      EXPECT_TRUE(std::isnan(r.latitude));
                      EXPECT_EQ(r.ns, ' ');
                      EXPECT_EQ(r.ew, ' ');
                      EXPECT_DOUBLE_EQ(r.hdop, 0.0);
                  },
                  {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,"},
                  "NMEA: GPGGA parse error! Found",
                  [](const NmeaGGA& r) {
                      EXPECT_TRUE(std::isnan(r.latitude));
                      EXPECT_EQ(r.satellites, 0);
                  }});

    EventLogger::ClearRateLimited();
    EventLogger::LogEvent("Parsing thirteen fields"); // the same line again is written once more
    const EventLogWatch log;
    NmeaGGA record{};
    const std::string thirteen = Line("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,");
    EXPECT_FALSE(NmeaParse::ParseGGA(thirteen.c_str(), static_cast<int>(thirteen.size()), &record));
    EXPECT_TRUE(log.Contains("NMEA: GPGGA parse error! Found 13 fields")) << log.NewText();
    EXPECT_TRUE(std::isnan(record.latitude));
}

TEST(NmeaParseTest, GLL)
{
    const FixedClock clock;
    RunTable<NmeaGLL>({NmeaParse::ParseGLL, "$GPGLL,4916.45,N,12311.12,W,225444.5,A,D",
                  [](const NmeaGLL& r) {
                      ExpectTime(r.time, 22, 54, 44, 5);
                      EXPECT_DOUBLE_EQ(r.latitude, 4916.45);
                      EXPECT_EQ(r.ew, 'W');
                      EXPECT_EQ(r.status, 'A');
                      EXPECT_EQ(r.mode, 'D');
                  },
                  // An old GLL without time and status counts as valid; its time is the time of
                  // reception.
                  "$GPGLL,4916.45,N,12311.12,W",
                  [](const NmeaGLL& r) {
                      ExpectTime(r.time, 18, 0, 0, 0);
                      EXPECT_EQ(r.status, 'A');
                      EXPECT_EQ(r.mode, 'A');
                  },
                  {"$GPGLL,4916.45,N,12311.12,W,225444"},
                  "NMEA: GPGLL parse error!", [](const NmeaGLL& r) { EXPECT_EQ(r.status, ' '); }});

    const EventLogWatch log;
    NmeaGLL record{};
    const std::string sixFields = Line("$GPGLL,4916.45,N,12311.12,W,225444,A");
    EXPECT_TRUE(NmeaParse::ParseGLL(sixFields.c_str(), static_cast<int>(sixFields.size()), &record));
    EXPECT_EQ(record.mode, ' ');
}

TEST(NmeaParseTest, SatelliteSentences)
{
    RunTable<NmeaGSA>({NmeaParse::ParseGSA, "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1",
                  [](const NmeaGSA& r) {
                      EXPECT_EQ(r.fixType, 3);
                      EXPECT_EQ(r.satellites[0], 4);
                      EXPECT_EQ(r.satellites[2], 0);
                      EXPECT_EQ(r.satellites[7], 24);
                      EXPECT_DOUBLE_EQ(r.pdop, 2.5);
                      EXPECT_DOUBLE_EQ(r.vdop, 2.1);
                  },
                  "$GPGSA,,,,,,,,,,,,,,,,,", [](const NmeaGSA& r) { EXPECT_EQ(r.fixMode, 'A'); },
                  {"$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3"}, "NMEA: GSA parse error!",
                  [](const NmeaGSA& r) { EXPECT_EQ(r.fixType, 1); }});
    RunTable<NmeaGSV>({NmeaParse::ParseGSV, "$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45",
                  [](const NmeaGSV& r) {
                      EXPECT_EQ(r.inView, 8);
                      EXPECT_EQ(r.satellites[3].number, 14);
                      EXPECT_EQ(r.satellites[3].snr, 45);
                  },
                  // The last sentence of a set lists the satellites left over.
                  "$GPGSV,3,3,09,05,40,083,46", [](const NmeaGSV& r) { EXPECT_EQ(r.satellites[0].number, 5); },
                  {"$GPGSV,2,1,08,01,40,083,46"}, "NMEA GSV parse error!",
                  [](const NmeaGSV& r) { EXPECT_EQ(r.inView, 0); }});
}

TEST(NmeaParseTest, HeadingSentences)
{
    RunTable<NmeaHDG>({NmeaParse::ParseHDG, "$HCHDG,98.3,0.5,E,12.6,W",
                  [](const NmeaHDG& r) {
                      EXPECT_DOUBLE_EQ(r.heading, 98.3);
                      EXPECT_DOUBLE_EQ(r.deviation, 0.5);
                      EXPECT_EQ(r.variationEW, 'W');
                  },
                  "$HCHDG,98.3,,,12.6,W",
                  [](const NmeaHDG& r) {
                      EXPECT_TRUE(std::isnan(r.deviation));
                      EXPECT_EQ(r.deviationEW, ' ');
                  },
                  {"$HCHDG,98.3,0.5,E,12.6"}, "NMEA: HDG parse error!",
                  [](const NmeaHDG& r) { EXPECT_TRUE(std::isnan(r.heading)); }});
    const struct
    {
        bool (*parse)(const char*, int, NmeaHDM*);
        const char* address;
        const char* error;
    } kinds[] = {{NmeaParse::ParseHDM, "$HCHDM", "NMEA: HDM parse error!"},
                 {NmeaParse::ParseHDT, "$IIHDT", "NMEA: HDT parse error!"}};
    for (const auto& kind : kinds)
    {
        const std::string address = kind.address;
        RunTable<NmeaHDM>({kind.parse, address + ",238.5,M",
                      [](const NmeaHDM& r) {
                          EXPECT_DOUBLE_EQ(r.heading, 238.5);
                          EXPECT_EQ(r.reference, 'M');
                      },
                      address + ",,T", [](const NmeaHDM& r) { EXPECT_TRUE(std::isnan(r.heading)); },
                      {address + ",238.5"}, kind.error,
                      [](const NmeaHDM& r) { EXPECT_TRUE(std::isnan(r.heading)); }});
    }
}

TEST(NmeaParseTest, MOB)
{
    RunTable<NmeaMOB>({NmeaParse::ParseMOB,
                  "$GPMOB,00001,A,142034,1,010126,142035.50,5130.50,N,00007.25,W,123.4,5.6,235099999,1",
                  [](const NmeaMOB& r) {
                      EXPECT_EQ(r.status, 'A');
                      ExpectTime(r.activationTime, 14, 20, 34, 0);
                      ExpectTime(r.positionTime, 14, 20, 35, 50);
                      EXPECT_EQ(r.positionSource, 1);
                      EXPECT_DOUBLE_EQ(r.latitude, 5130.5);
                      EXPECT_DOUBLE_EQ(r.cog, 123.4);
                      EXPECT_EQ(r.mmsi, 235099999u);
                      EXPECT_EQ(r.battery, 1u);
                  },
                  "$GPMOB,00001,V,142034,1,010126,142035,,,,,,,235099999,1",
                  [](const NmeaMOB& r) {
                      EXPECT_TRUE(std::isnan(r.cog));
                      EXPECT_EQ(r.ns, 'N');
                  },
                  {"$GPMOB,00001,A,142034,1,010126,142035,5130.50,N,00007.25,W,123.4,5.6,235099999",
                   "$GPMOB," + cLongText + ",A,142034,1,010126,142035,5130.50,N,00007.25,W,123.4,5.6,235099999,1"},
                  "NMEA: MOB Sentence parse error! Found",
                  [](const NmeaMOB& r) {
                      EXPECT_EQ(r.status, ' ');
                      EXPECT_EQ(r.mmsi, 0u);
                  }});
}

TEST(NmeaParseTest, TemperatureAndWind)
{
    const struct
    {
        bool (*parse)(const char*, int, NmeaMTA*);
        const char* address;
        const char* error;
    } kinds[] = {{NmeaParse::ParseMTA, "$IIMTA", "NMEA: MTA parse error!"},
                 {NmeaParse::ParseMTW, "$IIMTW", "NMEA: MTW parse error!"}};
    for (const auto& kind : kinds)
    {
        const std::string address = kind.address;
        RunTable<NmeaMTA>({kind.parse,
                           address + ",19.5,C",
                           [](const NmeaMTA& r) { EXPECT_DOUBLE_EQ(r.temperature, 19.5); },
                           address + ",,C",
                           [](const NmeaMTA& r) { EXPECT_TRUE(std::isnan(r.temperature)); },
                           {address + ",19.5"},
                           kind.error,
                           [](const NmeaMTA& r) { EXPECT_EQ(r.unit, ' '); }});
    }
    RunTable<NmeaMWD>({NmeaParse::ParseMWD,
                       "$WIMWD,270.0,T,268.0,M,12.5,N,6.4,M",
                       [](const NmeaMWD& r) {
                           EXPECT_DOUBLE_EQ(r.directionTrue, 270.0);
                           EXPECT_DOUBLE_EQ(r.directionMagnetic, 268.0);
                           EXPECT_DOUBLE_EQ(r.speedKnots, 12.5);
                           EXPECT_DOUBLE_EQ(r.speedMs, 6.4);
                       },
                       "$WIMWD,270.0,T,,,12.5,N,,",
                       [](const NmeaMWD& r) { EXPECT_EQ(r.msUnit, 'M'); },
                       {"$WIMWD,270.0,T,268.0,M,12.5,N"},
                       "NMEA: MWD parse error!",
                       [](const NmeaMWD& r) { EXPECT_TRUE(std::isnan(r.directionTrue)); }});
    RunTable<NmeaMWV>({NmeaParse::ParseMWV, "$WIMWV,045.0,R,12.5,N,A",
                  [](const NmeaMWV& r) {
                      EXPECT_DOUBLE_EQ(r.angle, 45.0);
                      EXPECT_EQ(r.reference, 'R');
                      EXPECT_DOUBLE_EQ(r.speed, 12.5);
                      EXPECT_EQ(r.status, 'A');
                  },
                  "$WIMWV,045.0,R,,,A",
                  [](const NmeaMWV& r) {
                      EXPECT_TRUE(std::isnan(r.speed));
                      EXPECT_EQ(r.speedUnit, 'N');
                  },
                  {"$WIMWV,045.0,R,12.5,N"}, "NMEA: MWV parse error!",
                  [](const NmeaMWV& r) { EXPECT_EQ(r.status, ' '); }});
    for (const char* address : {"$IIVWR", "$IIVWT"})
    {
        const std::string a = address;
        RunTable<NmeaVWR>({NmeaParse::ParseVWR, a + ",045.0,L,12.5,N,6.4,M,23.1,K",
                      [](const NmeaVWR& r) {
                          EXPECT_DOUBLE_EQ(r.angle, 45.0);
                          EXPECT_EQ(r.side, 'L');
                          EXPECT_DOUBLE_EQ(r.speedKmh, 23.1);
                      },
                      a + ",045.0,L,12.5,N,,,,", [](const NmeaVWR& r) { EXPECT_TRUE(std::isnan(r.speedMs)); },
                      {a + ",045.0,L,12.5,N"}, "NMEA: VWR/VWT parse error!",
                      [](const NmeaVWR& r) { EXPECT_EQ(r.side, ' '); }});
    }
}

TEST(NmeaParseTest, RMBNamesOriginBeforeDestination)
{
    RunTable<NmeaRMB>({NmeaParse::ParseRMB, "$GPRMB,A,0.66,L,003,004,4917.24,N,12309.57,W,001.3,052.5,000.5,V",
                  [](const NmeaRMB& r) {
                      EXPECT_EQ(r.status, 'A');
                      EXPECT_DOUBLE_EQ(r.crossTrackError, 0.66);
                      EXPECT_EQ(r.steer, 'L');
                      EXPECT_STREQ(r.origin, "003");
                      EXPECT_STREQ(r.destination, "004");
                      EXPECT_DOUBLE_EQ(r.latitude, 4917.24);
                      EXPECT_DOUBLE_EQ(r.range, 1.3);
                      EXPECT_DOUBLE_EQ(r.bearingTrue, 52.5);
                      EXPECT_DOUBLE_EQ(r.closingVelocity, 0.5);
                      EXPECT_EQ(r.arrival, 'V');
                  },
                  // An empty status is not an earlier sentence's 'A'.
                  "$GPRMB,,0.66,L,,004,4917.24,N,12309.57,W,001.3,052.5,000.5,V,A",
                  [](const NmeaRMB& r) {
                      EXPECT_EQ(r.status, ' ');
                      EXPECT_STREQ(r.origin, "");
                      EXPECT_EQ(r.mode, 'A');
                  },
                  {"$GPRMB,A,0.66,L,003,004,4917.24,N,12309.57,W,001.3,052.5,000.5",
                   "$GPRMB,A,0.66,L,003," + cLongText + ",4917.24,N,12309.57,W,001.3,052.5,000.5,V"},
                  "NMEA: RMB parse error!",
                  [](const NmeaRMB& r) {
                      EXPECT_EQ(r.status, ' ');
                      EXPECT_STREQ(r.destination, "");
                  }});
}

TEST(NmeaParseTest, RMC)
{
    RunTable<NmeaRMC>({NmeaParse::ParseRMC, "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W",
                  [](const NmeaRMC& r) {
                      ExpectTime(r.time, 12, 35, 19, 0);
                      EXPECT_EQ(r.time.day, 23);
                      EXPECT_EQ(r.time.month, 2);
                      EXPECT_EQ(r.time.year, 94);
                      EXPECT_EQ(r.status, 'A');
                      EXPECT_DOUBLE_EQ(r.sog, 22.4);
                      EXPECT_DOUBLE_EQ(r.courseTrue, 84.4);
                      EXPECT_DOUBLE_EQ(r.variation, 3.1);
                      EXPECT_EQ(r.variationEW, 'W');
                  },
                  "$GPRMC,123519,A,,,,,,,010126,,,A",
                  [](const NmeaRMC& r) {
                      EXPECT_EQ(r.time.day, 1);
                      EXPECT_EQ(r.time.month, 0);
                      EXPECT_EQ(r.time.year, 126);
                      EXPECT_TRUE(std::isnan(r.latitude));
                      EXPECT_EQ(r.variationEW, 'E');
                      EXPECT_EQ(r.mode, 'A');
                  },
                  {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4"},
                  "NMEA: RMC parse error!",
                  [](const NmeaRMC& r) {
                      EXPECT_EQ(r.status, 'V');
                      EXPECT_TRUE(std::isnan(r.latitude));
                  }});
}

TEST(NmeaParseTest, RateRudderAndSensors)
{
    RunTable<NmeaROT>({NmeaParse::ParseROT, "$TIROT,-12.5,A",
                  [](const NmeaROT& r) {
                      EXPECT_DOUBLE_EQ(r.rate, -12.5);
                      EXPECT_EQ(r.status, 'A');
                  },
                  "$TIROT,,A", [](const NmeaROT& r) { EXPECT_TRUE(std::isnan(r.rate)); }, {"$TIROT,-12.5"},
                  "NMEA: ROT parse error!", [](const NmeaROT& r) { EXPECT_EQ(r.status, ' '); }});
    RunTable<NmeaRSA>({NmeaParse::ParseRSA, "$IIRSA,10.5,A,-3.5,A",
                  [](const NmeaRSA& r) {
                      EXPECT_DOUBLE_EQ(r.starboard, 10.5);
                      EXPECT_DOUBLE_EQ(r.port, -3.5);
                  },
                  "$IIRSA,10.5,A,,V", [](const NmeaRSA& r) { EXPECT_TRUE(std::isnan(r.port)); }, {"$IIRSA,10.5,A"},
                  "NMEA: RSA parse error!", [](const NmeaRSA& r) { EXPECT_TRUE(std::isnan(r.starboard)); }});
    RunTable<NmeaTCF>({NmeaParse::ParseTCF, "$PTCF,1.5,X,2.5,3.5,4.5,5.5",
                  [](const NmeaTCF& r) {
                      EXPECT_DOUBLE_EQ(r.value1, 1.5);
                      EXPECT_EQ(r.character, 'X');
                      EXPECT_DOUBLE_EQ(r.value5, 5.5);
                  },
                  "$PTCF,1.5,X,,,,5.5",
                  [](const NmeaTCF& r) {
                      EXPECT_TRUE(std::isnan(r.value2));
                      EXPECT_TRUE(std::isnan(r.value4));
                  },
                  {"$PTCF,1.5,X,2.5"}, "NMEA: TCF parse error!",
                  [](const NmeaTCF& r) { EXPECT_TRUE(std::isnan(r.value1)); }});
    RunTable<NmeaTSN>({NmeaParse::ParseTSN, "$IITSN,10,20,30", [](const NmeaTSN& r) { EXPECT_EQ(r.reliability, 30); },
                  "$IITSN,,20,", [](const NmeaTSN& r) { EXPECT_EQ(r.signal, 0); }, {"$IITSN,10,20"},
                  "NMEA: TSN parse error!", [](const NmeaTSN& r) { EXPECT_EQ(r.noise, 0); }});
}

TEST(NmeaParseTest, RTEHoldsAWholeLineOfWaypoints)
{
    const std::string waypoints = "PBRCPK,PBRTO,PTELGR,PPLAND,PYAMBU,PPFAIR,PWARRN,PMORTL,PLISMR";
    RunTable<NmeaRTE>({NmeaParse::ParseRTE,
                       "$GPRTE,2,1,c,0," + waypoints,
                       [&waypoints](const NmeaRTE& r) {
                           EXPECT_EQ(r.sentences, 2);
                           EXPECT_EQ(r.sentence, 1);
                           EXPECT_STREQ(r.name, "0");
                           EXPECT_EQ(r.waypoints, waypoints);
                       },
                       "$GPRTE,2,1,,,",
                       [](const NmeaRTE& r) { EXPECT_EQ(r.mode, 'c'); },
                       {"$GPRTE,2,1,c", "$GPRTE,2,1,c," + cLongText + ",A"},
                       "NMEA: RTE parse error!",
                       [](const NmeaRTE& r) { EXPECT_STREQ(r.waypoints, ""); }});
}

TEST(NmeaParseTest, SpeedAndCurrent)
{
    RunTable<NmeaVBW>({NmeaParse::ParseVBW,
                       "$IIVBW,5.5,0.1,A,5.6,0.2,A",
                       [](const NmeaVBW& r) {
                           EXPECT_DOUBLE_EQ(r.longitudinal, 5.5);
                           EXPECT_DOUBLE_EQ(r.transverse, 0.1);
                           EXPECT_EQ(r.status, 'A');
                       },
                       "$IIVBW,,0.1,A",
                       [](const NmeaVBW& r) { EXPECT_TRUE(std::isnan(r.longitudinal)); },
                       {"$IIVBW,5.5"},
                       "NMEA: VWB parse error!",
                       [](const NmeaVBW& r) { EXPECT_EQ(r.status, 'V'); }});
    RunTable<NmeaVDR>({NmeaParse::ParseVDR, "$IIVDR,123.0,T,125.0,M,1.5,N",
                  [](const NmeaVDR& r) {
                      EXPECT_DOUBLE_EQ(r.directionTrue, 123.0);
                      EXPECT_DOUBLE_EQ(r.speed, 1.5);
                  },
                  "$IIVDR,,,125.0,M,1.5,N", [](const NmeaVDR& r) { EXPECT_EQ(r.trueUnit, 'T'); },
                  {"$IIVDR,123.0,T,125.0,M"}, "NMEA: VDR parse error!",
                  [](const NmeaVDR& r) { EXPECT_TRUE(std::isnan(r.directionTrue)); }});
    RunTable<NmeaVHW>({NmeaParse::ParseVHW, "$IIVHW,245.1,T,243.1,M,6.5,N,12.0,K",
                  [](const NmeaVHW& r) {
                      EXPECT_DOUBLE_EQ(r.headingTrue, 245.1);
                      EXPECT_DOUBLE_EQ(r.headingMagnetic, 243.1);
                      EXPECT_DOUBLE_EQ(r.speedKnots, 6.5);
                  },
                  "$IIVHW,,T,,M,6.5,N,12.0,K", [](const NmeaVHW& r) { EXPECT_TRUE(std::isnan(r.headingTrue)); },
                  {"$IIVHW,245.1,T,243.1,M,6.5,N"}, "NMEA: VHW parse error!",
                  [](const NmeaVHW& r) { EXPECT_TRUE(std::isnan(r.speedKnots)); }});
    RunTable<NmeaVLW>({NmeaParse::ParseVLW,
                       "$IIVLW,1234.5,N,12.3,N",
                       [](const NmeaVLW& r) {
                           EXPECT_DOUBLE_EQ(r.total, 1234.5);
                           EXPECT_DOUBLE_EQ(r.trip, 12.3);
                       },
                       "$IIVLW,,N,12.3,N",
                       [](const NmeaVLW& r) { EXPECT_TRUE(std::isnan(r.total)); },
                       {"$IIVLW,1234.5,N"},
                       "NMEA: VLW parse error!",
                       [](const NmeaVLW& r) { EXPECT_TRUE(std::isnan(r.trip)); }});
    RunTable<NmeaVPW>({NmeaParse::ParseVPW,
                       "$IIVPW,4.5,N,2.3,M",
                       [](const NmeaVPW& r) { EXPECT_DOUBLE_EQ(r.speedMs, 2.3); },
                       "$IIVPW,4.5,N,,",
                       [](const NmeaVPW& r) { EXPECT_EQ(r.msUnit, 'M'); },
                       {"$IIVPW,4.5,N"},
                       "NMEA: VPW parse error!",
                       [](const NmeaVPW& r) { EXPECT_TRUE(std::isnan(r.speedKnots)); }});
}

TEST(NmeaParseTest, VTGChecksItsUnitLetters)
{
    RunTable<NmeaVTG>({NmeaParse::ParseVTG, "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A",
                  [](const NmeaVTG& r) {
                      EXPECT_DOUBLE_EQ(r.courseTrue, 54.7);
                      EXPECT_DOUBLE_EQ(r.courseMagnetic, 34.4);
                      EXPECT_DOUBLE_EQ(r.speedKnots, 5.5);
                      EXPECT_DOUBLE_EQ(r.speedKmh, 10.2);
                  },
                  "$GPVTG,,T,,M,005.5,N,010.2,K",
                  [](const NmeaVTG& r) {
                      EXPECT_TRUE(std::isnan(r.courseTrue));
                      EXPECT_TRUE(std::isnan(r.courseMagnetic));
                  },
                  {"$GPVTG,054.7,T,034.4,M,005.5,N"}, "NMEA: GPVTG parse error!",
                  [](const NmeaVTG& r) { EXPECT_TRUE(std::isnan(r.speedKnots)); }});
    RunTable<NmeaVTG>({NmeaParse::ParseVTG, "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K", [](const NmeaVTG&) {}, "",
                  [](const NmeaVTG&) {},
                  {"$GPVTG,054.7,X,034.4,M,005.5,N,010.2,K", "$GPVTG,054.7,T,034.4,T,005.5,N,010.2,K",
                   "$GPVTG,054.7,T,034.4,M,005.5,K,010.2,K", "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,N"},
                  nullptr, [](const NmeaVTG& r) { EXPECT_TRUE(std::isnan(r.speedKnots)); }});
}

TEST(NmeaParseTest, WaypointAndCrossTrack)
{
    RunTable<NmeaWPL>({NmeaParse::ParseWPL, "$GPWPL,4917.16,N,12310.64,W,003",
                  [](const NmeaWPL& r) {
                      EXPECT_DOUBLE_EQ(r.latitude, 4917.16);
                      EXPECT_EQ(r.ew, 'W');
                      EXPECT_STREQ(r.name, "003");
                  },
                  "$GPWPL,,,,,003", [](const NmeaWPL& r) { EXPECT_EQ(r.ns, ' '); },
                  {"$GPWPL,4917.16,N,12310.64,W", "$GPWPL,4917.16,N,12310.64,W," + cLongText},
                  "NMEA: WPL parse error!", [](const NmeaWPL& r) { EXPECT_STREQ(r.name, ""); }});
    RunTable<NmeaXTE>({NmeaParse::ParseXTE, "$GPXTE,A,A,0.67,L,N,D",
                  [](const NmeaXTE& r) {
                      EXPECT_DOUBLE_EQ(r.crossTrackError, 0.67);
                      EXPECT_EQ(r.steer, 'L');
                      EXPECT_EQ(r.mode, 'D');
                  },
                  "$GPXTE,A,A,,L,N", [](const NmeaXTE& r) { EXPECT_EQ(r.mode, ' '); }, {"$GPXTE,A,A,0.67,L"},
                  "NMEA: XTE parse error!", [](const NmeaXTE& r) { EXPECT_TRUE(std::isnan(r.crossTrackError)); }});
}

TEST(NmeaParseTest, ZDAAndZTG)
{
    RunTable<NmeaZDA>({NmeaParse::ParseZDA, "$GPZDA,201530.00,04,07,2002,-01,30",
                  [](const NmeaZDA& r) {
                      ExpectTime(r.time, 20, 15, 30, 0);
                      EXPECT_EQ(r.time.day, 4);
                      EXPECT_EQ(r.time.month, 7);
                      EXPECT_EQ(r.time.year, 2002);
                      EXPECT_EQ(r.zoneHours, -1);
                      EXPECT_EQ(r.zoneMinutes, 30);
                  },
                  "$GPZDA,201530.00,04,07,2002,,", [](const NmeaZDA& r) { EXPECT_EQ(r.zoneHours, 0); },
                  {"$GPZDA,201530.00,04,07,2002,00"},
                  "NMEA: ZDA Sentence parse error! Found", [](const NmeaZDA& r) { EXPECT_EQ(r.time.year, 0); }});
    // A ZDA without a date is refused without a message.
    RunTable<NmeaZDA>({NmeaParse::ParseZDA, "$GPZDA,201530.00,04,07,2002,00,00", [](const NmeaZDA&) {}, "",
                  [](const NmeaZDA&) {}, {"$GPZDA,201530.00,00,00,0000,00,00"}, nullptr,
                  [](const NmeaZDA& r) { EXPECT_EQ(r.time.hour, 0); }});
    RunTable<NmeaZTG>({NmeaParse::ParseZTG, "$GPZTG,145832.12,042359.17,12",
                  [](const NmeaZTG& r) {
                      ExpectTime(r.time, 14, 58, 32, 12);
                      ExpectTime(r.timeToGo, 4, 23, 59, 17);
                      EXPECT_EQ(r.destination, 12);
                  },
                  "$GPZTG,145832.12,042359.17,", [](const NmeaZTG& r) { EXPECT_EQ(r.destination, 0); },
                  {"$GPZTG,145832.12,042359.17"},
                  "NMEA: ZTG Sentence parse error! Found", [](const NmeaZTG& r) { EXPECT_EQ(r.time.hour, 0); }});
}

// Every field of a record as text, to compare two records whole. Times give their time of day:
// the date of a kind that starts with today's is read only by RMC and ZDA, whose texts add it.
void Put(std::ostream& out, double value)
{
    out << std::setprecision(17) << value << ' ';
}
void Put(std::ostream& out, char value)
{
    out << '\'' << value << "' ";
}
void Put(std::ostream& out, int value)
{
    out << value << ' ';
}
void Put(std::ostream& out, unsigned value)
{
    out << value << "u ";
}
void Put(std::ostream& out, const char* text)
{
    out << '"' << text << "\" ";
}
void Put(std::ostream& out, const _nmeaTIME& time)
{
    out << time.hour << ':' << time.minute << ':' << time.second << '.' << time.hundredths << ' ';
}
void Put(std::ostream& out, const NmeaGSVSatellite& s)
{
    out << s.number << '/' << s.elevation << '/' << s.azimuth << '/' << s.snr << ' ';
}
template <typename Element, size_t Size>
void Put(std::ostream& out, const Element (&values)[Size])
{
    for (const Element& value : values)
        Put(out, value);
}

template <typename... Values>
std::string Fields(const Values&... fields)
{
    std::ostringstream out;
    (Put(out, fields), ...);
    return out.str();
}

std::string Text(const NmeaASHR& r)
{
    return Fields(r.time, r.heading, r.headingReference, r.roll, r.pitch, r.heave, r.rollAccuracy, r.pitchAccuracy,
                  r.headingAccuracy, r.gnssQuality, r.imuStatus);
}
std::string Text(const NmeaBWC& r)
{
    return Fields(r.time, r.latitude, r.ns, r.longitude, r.ew, r.bearingTrue, r.bearingMagnetic, r.distance,
                  static_cast<const char*>(r.waypointName), r.mode);
}
std::string Text(const NmeaDBT& r)
{
    return Fields(r.depthFeet, r.feetUnit, r.depthMetres, r.metresUnit, r.depthFathoms, r.fathomsUnit);
}
std::string Text(const NmeaDPT& r)
{
    return Fields(r.depth, r.offset, static_cast<int>(r.valid));
}
std::string Text(const NmeaDYN& r)
{
    return Fields(r.values);
}
std::string Text(const NmeaFEC& r)
{
    return Fields(static_cast<const char*>(r.name), r.value1, r.value2, r.value3);
}
std::string Text(const NmeaGGA& r)
{
    return Fields(r.time, r.latitude, r.ns, r.longitude, r.ew, r.fixQuality, r.satellites, r.hdop, r.altitude,
                  r.altitudeUnit, r.geoidSeparation, r.separationUnit, r.differentialAge, r.differentialStation);
}
std::string Text(const NmeaGLL& r)
{
    return Fields(r.time, r.latitude, r.ns, r.longitude, r.ew, r.status, r.mode);
}
std::string Text(const NmeaGSA& r)
{
    return Fields(r.fixMode, r.fixType, r.satellites, r.pdop, r.hdop, r.vdop);
}
std::string Text(const NmeaGSV& r)
{
    return Fields(r.sentences, r.sentence, r.inView, r.satellites);
}
std::string Text(const NmeaHDG& r)
{
    return Fields(r.heading, r.deviation, r.deviationEW, r.variation, r.variationEW);
}
std::string Text(const NmeaHDM& r)
{
    return Fields(r.heading, r.reference);
}
std::string Text(const NmeaMOB& r)
{
    return Fields(r.emitter, r.status, r.activationTime, r.positionSource, r.positionTime, r.latitude, r.ns,
                  r.longitude, r.ew, r.cog, r.sog, r.mmsi, r.battery);
}
std::string Text(const NmeaMTA& r)
{
    return Fields(r.temperature, r.unit);
}
std::string Text(const NmeaMWD& r)
{
    return Fields(r.directionTrue, r.trueUnit, r.directionMagnetic, r.magneticUnit, r.speedKnots, r.knotsUnit,
                  r.speedMs, r.msUnit);
}
std::string Text(const NmeaMWV& r)
{
    return Fields(r.angle, r.reference, r.speed, r.speedUnit, r.status);
}
std::string Text(const NmeaRMB& r)
{
    return Fields(r.status, r.crossTrackError, r.steer, static_cast<const char*>(r.destination),
                  static_cast<const char*>(r.origin), r.latitude, r.ns, r.longitude, r.ew, r.range, r.bearingTrue,
                  r.closingVelocity, r.arrival, r.mode);
}
std::string Text(const NmeaRMC& r)
{
    return Fields(r.time, r.time.day, r.time.month, r.time.year, r.status, r.latitude, r.ns, r.longitude, r.ew,
                  r.sog, r.courseTrue, r.variation, r.variationEW, r.mode);
}
std::string Text(const NmeaROT& r)
{
    return Fields(r.status, r.rate);
}
std::string Text(const NmeaRSA& r)
{
    return Fields(r.starboard, r.starboardStatus, r.port, r.portStatus);
}
std::string Text(const NmeaTCF& r)
{
    return Fields(r.value1, r.character, r.value2, r.value3, r.value4, r.value5);
}
std::string Text(const NmeaTSN& r)
{
    return Fields(r.signal, r.noise, r.reliability);
}
std::string Text(const NmeaVBW& r)
{
    return Fields(r.longitudinal, r.transverse, r.status);
}
std::string Text(const NmeaVDR& r)
{
    return Fields(r.directionTrue, r.trueUnit, r.directionMagnetic, r.magneticUnit, r.speed, r.speedUnit);
}
std::string Text(const NmeaVHW& r)
{
    return Fields(r.headingTrue, r.trueUnit, r.headingMagnetic, r.magneticUnit, r.speedKnots, r.knotsUnit,
                  r.speedKmh, r.kmhUnit);
}
std::string Text(const NmeaVLW& r)
{
    return Fields(r.total, r.totalUnit, r.trip, r.tripUnit);
}
std::string Text(const NmeaVPW& r)
{
    return Fields(r.speedKnots, r.knotsUnit, r.speedMs, r.msUnit);
}
std::string Text(const NmeaVTG& r)
{
    return Fields(r.courseTrue, r.trueUnit, r.courseMagnetic, r.magneticUnit, r.speedKnots, r.knotsUnit,
                  r.speedKmh, r.kmhUnit);
}
std::string Text(const NmeaVWR& r)
{
    return Fields(r.angle, r.side, r.speedKnots, r.knotsUnit, r.speedMs, r.msUnit, r.speedKmh, r.kmhUnit);
}
std::string Text(const NmeaWPL& r)
{
    return Fields(r.latitude, r.ns, r.longitude, r.ew, static_cast<const char*>(r.name));
}
std::string Text(const NmeaXTE& r)
{
    return Fields(r.status1, r.status2, r.crossTrackError, r.steer, r.unit, r.mode);
}
std::string Text(const NmeaZDA& r)
{
    return Fields(r.time, r.time.day, r.time.month, r.time.year, r.zoneHours, r.zoneMinutes);
}
std::string Text(const NmeaZTG& r)
{
    return Fields(r.time, r.timeToGo, r.destination);
}

// Parses a sentence body with its checksum added: whether it was taken, and the record.
using Reader = std::function<std::string(const std::string&)>;
template <typename Record>
Reader ReadWith(bool (*parse)(const char*, int, Record*))
{
    return [parse](const std::string& body) {
        const std::string line = Line(body);
        Record record{};
        const bool taken = parse(line.c_str(), static_cast<int>(line.size()), &record);
        return (taken ? "taken: " : "refused: ") + Text(record);
    };
}

// Later editions add fields at the end (DPT its maximum range, GSA and GSV a system or signal
// id, ...): a listener takes the fields it knows and passes over the others.
TEST(NmeaParseTest, FieldsAppendedAfterThoseReadChangeNothing)
{
    using P = NmeaParse;
    const struct
    {
        std::string body;
        Reader read;
    } cases[] = {
        {"$PASHR,085335.000,224.19,T,-01.26,+00.83,+00.00,0.101,0.113,0.267,1,0", ReadWith(P::ParseASHR)},
        {"$GPBWC,220516,5130.02,N,00046.34,W,213.8,T,218.0,M,0004.6,N,EGLM,A", ReadWith(P::ParseBWC)},
        {"$GPBWR,220516,5130.02,N,00046.34,W,213.8,T,218.0,M,0004.6,N,EGLM,A", ReadWith(P::ParseBWR)},
        {"$SDDBT,7.8,f,2.4,M,1.3,F", ReadWith(P::ParseDBT)},
        {"$SDDPT,4.7,0.0", ReadWith(P::ParseDPT)},
        {"$SDDPT,4.7,", ReadWith(P::ParseDPT)},
        {"$INDYN,1,2,3,4,5,6,7,8,9,10", ReadWith(P::ParseDYN)},
        {"$PFEC,GPatt,12.5,1.5,-2.0", ReadWith(P::ParseFEC)},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", ReadWith(P::ParseGGA)},
        {"$GPGLL,4916.45,N,12311.12,W,225444.5,A,D", ReadWith(P::ParseGLL)},
        {"$GPGSA,A,3,04,05,,09,12,,,24,,,,,1.5,0.9,1.2", ReadWith(P::ParseGSA)},
        {"$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45", ReadWith(P::ParseGSV)},
        {"$GPGSV,3,3,09,05,40,083,46", ReadWith(P::ParseGSV)},
        {"$HCHDG,98.3,0.5,E,12.6,W", ReadWith(P::ParseHDG)},
        {"$HCHDM,238.5,M", ReadWith(P::ParseHDM)},
        {"$IIHDT,238.5,T", ReadWith(P::ParseHDT)},
        {"$GPMOB,00001,A,142034,1,010126,142035.50,5130.50,N,00007.25,W,123.4,5.6,235099999,1",
         ReadWith(P::ParseMOB)},
        {"$IIMTA,19.5,C", ReadWith(P::ParseMTA)},
        {"$IIMTW,19.5,C", ReadWith(P::ParseMTW)},
        {"$WIMWD,270.0,T,268.0,M,12.5,N,6.4,M", ReadWith(P::ParseMWD)},
        {"$WIMWV,045.0,R,12.5,N,A", ReadWith(P::ParseMWV)},
        {"$GPRMB,A,0.66,L,003,004,4917.24,N,12309.57,W,001.3,052.5,000.5,V,A", ReadWith(P::ParseRMB)},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,A", ReadWith(P::ParseRMC)},
        {"$TIROT,-12.5,A", ReadWith(P::ParseROT)},
        {"$IIRSA,10.5,A,-3.5,A", ReadWith(P::ParseRSA)},
        {"$PTCF,1.5,X,2.5,3.5,4.5,5.5", ReadWith(P::ParseTCF)},
        {"$IITSN,10,20,30", ReadWith(P::ParseTSN)},
        {"$IIVBW,5.5,0.1,A,5.6,0.2,A", ReadWith(P::ParseVBW)},
        {"$IIVDR,123.0,T,125.0,M,1.5,N", ReadWith(P::ParseVDR)},
        {"$IIVHW,245.1,T,243.1,M,6.5,N,12.0,K", ReadWith(P::ParseVHW)},
        {"$IIVLW,1234.5,N,12.3,N", ReadWith(P::ParseVLW)},
        {"$IIVPW,4.5,N,2.3,M", ReadWith(P::ParseVPW)},
        {"$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A", ReadWith(P::ParseVTG)},
        {"$IIVWR,045.0,L,12.5,N,6.4,M,23.1,K", ReadWith(P::ParseVWR)},
        {"$IIVWT,045.0,L,12.5,N,6.4,M,23.1,K", ReadWith(P::ParseVWR)},
        {"$GPWPL,4917.16,N,12310.64,W,003", ReadWith(P::ParseWPL)},
        {"$GPXTE,A,A,0.67,L,N,D", ReadWith(P::ParseXTE)},
        {"$GPXTE,A,A,0.67,L,N,", ReadWith(P::ParseXTE)},
        {"$GPZDA,201530.00,04,07,2002,-01,30", ReadWith(P::ParseZDA)},
        {"$GPZTG,145832.12,042359.17,12", ReadWith(P::ParseZTG)},
    };
    for (const auto& c : cases)
    {
        const std::string given = c.read(c.body);
        EXPECT_EQ(given.rfind("taken: ", 0), 0u) << c.body << " -> " << given;
        for (const char* appended : {",1", ",100.0", ",,"})
            EXPECT_EQ(c.read(c.body + appended), given) << c.body << appended;
    }

    // The three-field DPT of NMEA 0183 3.0 and later, this processor's own among them.
    const struct
    {
        std::string line;
        double depth;
    } dpts[] = {{"$SDDPT,4.2,0.0,*7D", 4.2}, {"$SDDPT,4.7,0.0,100.0*57", 4.7}, {"$IIDPT,3.60,0.00,*69", 3.6}};
    for (const auto& dpt : dpts)
    {
        const int length = static_cast<int>(dpt.line.size());
        ASSERT_TRUE(NmeaUtility::CheckCrC(dpt.line.c_str(), length)) << dpt.line;
        NmeaDPT record{};
        EXPECT_TRUE(NmeaParse::ParseDPT(dpt.line.c_str(), length, &record)) << dpt.line;
        EXPECT_DOUBLE_EQ(record.depth, dpt.depth) << dpt.line;
        EXPECT_DOUBLE_EQ(record.offset, 0.0) << dpt.line;
    }
    // RTE's last field is its waypoint list: a field appended is one more waypoint.
    NmeaRTE rte{};
    const std::string route = Line("$GPRTE,1,1,c,0,PBRCPK,PBRTO,PTELGR");
    EXPECT_TRUE(NmeaParse::ParseRTE(route.c_str(), static_cast<int>(route.size()), &rte));
    EXPECT_STREQ(rte.waypoints, "PBRCPK,PBRTO,PTELGR");
}

// Every field is exactly what stands between its separators: a letter field of more than one
// character or an integer with anything but its digits (and a sign where the field has one)
// refuses the sentence, with the field's line and the kind's; the fields before already making
// an accepted count changes nothing. (A date or time read in part is unknown: see below.)
TEST(NmeaParseTest, AFieldReadInPartRefusesTheSentence)
{
    using P = NmeaParse;
    const char* const letter = "NMEA field not a single character, sentence dropped";
    const char* const integer = "NMEA field not an integer, sentence dropped";
    const struct
    {
        std::string body;
        Reader read;
        const char* line;
    } cases[] = {
        // Letters.
        {"$IIHDT,123.0,TX", ReadWith(P::ParseHDT), letter},
        {"$HCHDM,123.0,MM", ReadWith(P::ParseHDM), letter},
        {"$HCHDG,98.3,0.5,E,12.6,WX", ReadWith(P::ParseHDG), letter},
        {"$WIMWV,045.0,RX,12.5,N,A", ReadWith(P::ParseMWV), letter},
        {"$WIMWV,045.0,R,12.5,N,AX", ReadWith(P::ParseMWV), letter},
        {"$IIMTW,19.5,CX", ReadWith(P::ParseMTW), letter},
        {"$IIMTA,19.5,C ", ReadWith(P::ParseMTA), letter},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,WX", ReadWith(P::ParseRMC), letter},
        {"$GPRMC,123519,AV,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", ReadWith(P::ParseRMC), letter},
        {"$GPGLL,4916.45,N,12311.12,W,225444.5,AV", ReadWith(P::ParseGLL), letter},
        {"$GPGLL,4916.45,NS,12311.12,W", ReadWith(P::ParseGLL), letter},
        {"$GPGGA,123519,4807.038,N,01131.000,EW,1,08,0.9,545.4,M,46.9,M,,", ReadWith(P::ParseGGA), letter},
        {"$IIVHW,245.1,TT,243.1,M,6.5,N,12.0,K", ReadWith(P::ParseVHW), letter},
        {"$GPVTG,054.7,T,034.4,M,005.5,N,010.2,KM", ReadWith(P::ParseVTG), letter},
        {"$IIVWR,045.0,LR,12.5,N,6.4,M,23.1,K", ReadWith(P::ParseVWR), letter},
        {"$WIMWD,270.0,T,268.0,MT,12.5,N,6.4,M", ReadWith(P::ParseMWD), letter},
        {"$SDDBT,7.8,ft,2.4,M,1.3,F", ReadWith(P::ParseDBT), letter},
        {"$IIVDR,123.0,T,125.0,M,1.5,NM", ReadWith(P::ParseVDR), letter},
        {"$IIVLW,1234.5,NM,12.3,N", ReadWith(P::ParseVLW), letter},
        {"$IIVPW,4.5,N,2.3,MS", ReadWith(P::ParseVPW), letter},
        {"$IIRSA,10.5,AV,-3.5,A", ReadWith(P::ParseRSA), letter},
        {"$TIROT,-12.5,AA", ReadWith(P::ParseROT), letter},
        {"$IIVBW,5.5,0.1,AV,5.6,0.2,A", ReadWith(P::ParseVBW), letter},
        {"$GPXTE,A,A,0.67,LR,N,D", ReadWith(P::ParseXTE), letter},
        {"$GPRMB,A,0.66,L,003,004,4917.24,N,12309.57,W,001.3,052.5,000.5,VA,A", ReadWith(P::ParseRMB), letter},
        {"$GPBWC,220516,5130.02,N,00046.34,W,213.8,TM,218.0,M,0004.6,N,EGLM,A", ReadWith(P::ParseBWC), letter},
        {"$GPWPL,4917.16,NS,12310.64,W,003", ReadWith(P::ParseWPL), letter},
        {"$PASHR,085335.000,224.19,TM,-01.26,+00.83,+00.00,0.101,0.113,0.267,1,0", ReadWith(P::ParseASHR), letter},
        {"$GPGSA,AM,3,04,05,,09,12,,,24,,,,,1.5,0.9,1.2", ReadWith(P::ParseGSA), letter},
        {"$GPRTE,1,1,cw,0,PBRCPK,PBRTO", [](const std::string& body) {
             const std::string line = Line(body);
             NmeaRTE record{};
             return NmeaParse::ParseRTE(line.c_str(), static_cast<int>(line.size()), &record) ? "taken"
                                                                                              : "refused: ";
         },
         letter},
        {"$PTCF,1.5,XY,2.5,3.5,4.5,5.5", ReadWith(P::ParseTCF), letter},
        // Integers.
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08 09,0.9,545.4,M,46.9,M,,", ReadWith(P::ParseGGA), integer},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1a,08,0.9,545.4,M,46.9,M,,", ReadWith(P::ParseGGA), integer},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,-8,0.9,545.4,M,46.9,M,,", ReadWith(P::ParseGGA), integer},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,8.0,0.9,545.4,M,46.9,M,,", ReadWith(P::ParseGGA), integer},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,99999999999,0.9,545.4,M,46.9,M,,", ReadWith(P::ParseGGA),
         integer},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,0x1F", ReadWith(P::ParseGGA), integer},
        {"$GPZDA,201530.00,04,07,20O4,-01,30", ReadWith(P::ParseZDA), integer},
        {"$GPZDA,201530.00,+4,07,2004,-01,30", ReadWith(P::ParseZDA), integer},
        {"$GPZDA,201530.00,04,07,2004,--1,30", ReadWith(P::ParseZDA), integer},
        {"$GPGSA,A,3,04,05a,,09,12,,,24,,,,,1.5,0.9,1.2", ReadWith(P::ParseGSA), integer},
        {"$GPGSV,3,3,09,05,40,083,4 6", ReadWith(P::ParseGSV), integer},
        {"$GPGSV,3,3,O9,05,40,083,46", ReadWith(P::ParseGSV), integer},
        {"$IITSN,10,20x,30", ReadWith(P::ParseTSN), integer},
        {"$GPZTG,145832.12,042359.17,12b", ReadWith(P::ParseZTG), integer},
        {"$GPMOB,00001,A,142034,1,010126,142035.50,5130.50,N,00007.25,W,123.4,5.6,23509999A,1",
         ReadWith(P::ParseMOB), integer},
    };
    for (const auto& c : cases)
    {
        EventLogger::ClearRateLimited();
        const EventLogWatch log;
        const std::string given = c.read(c.body);
        EXPECT_EQ(given.rfind("refused: ", 0), 0u) << c.body << " -> " << given;
        EXPECT_TRUE(log.Contains(c.line)) << c.body << "\n" << log.NewText();
    }
    // The kind's own error line is written too.
    EventLogger::ClearRateLimited();
    const EventLogWatch log;
    EXPECT_EQ(ReadWith(P::ParseHDT)("$IIHDT,123.0,TX").rfind("refused: ", 0), 0u);
    EXPECT_TRUE(log.Contains("NMEA: HDT parse error!")) << log.NewText();
    EXPECT_TRUE(log.Contains("dropped: TX")) << log.NewText();
}

// An empty field is unknown and never the next field: an empty date or time leaves the
// record's initial one and the other fields stand; signs stand where the field has one,
// blanks around an integer are passed over as around a number.
TEST(NmeaParseTest, AnEmptyDateOrTimeIsUnknown)
{
    using P = NmeaParse;
    const struct
    {
        std::string body;
        Reader read;
        std::string same; // gives the same record
    } cases[] = {
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,,003.1,W", ReadWith(P::ParseRMC), ""},
        {"$GPRMC,,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", ReadWith(P::ParseRMC), ""},
        {"$GPGGA,,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", ReadWith(P::ParseGGA), ""},
        {"$GPGLL,4916.45,N,12311.12,W,,A,D", ReadWith(P::ParseGLL), ""},
        {"$GPZTG,,,12", ReadWith(P::ParseZTG), ""},
        {"$PASHR,,224.19,T,-01.26,+00.83,+00.00,0.101,0.113,0.267,1,0", ReadWith(P::ParseASHR), ""},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1, 8 ,0.9,545.4,M,46.9,M,,",  ReadWith(P::ParseGGA),
         "$GPGGA,123519,4807.038,N,01131.000,E,1,8,0.9,545.4,M,46.9,M,,"},
        {"$GPZDA,201530.00,04,07,2004,+01,-30", ReadWith(P::ParseZDA), "$GPZDA,201530.00,04,07,2004,1,-30"},
        {"$GPGSV,3,3,09,05,-5,083,46", ReadWith(P::ParseGSV), ""},
        // A later edition's signal id (hexadecimal) after the satellites listed is passed over.
        {"$GPGSV,3,3,09,05,40,083,46,A", ReadWith(P::ParseGSV), "$GPGSV,3,3,09,05,40,083,46"},
    };
    for (const auto& c : cases)
    {
        const std::string given = c.read(c.body);
        EXPECT_EQ(given.rfind("taken: ", 0), 0u) << c.body << " -> " << given;
        if (!c.same.empty())
        {
            EXPECT_EQ(given, c.read(c.same)) << c.body;
        }
    }

    // The RMC of an empty date keeps its position, speed, course and variation, and today's date.
    const std::string rmc = Line("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,,003.1,W");
    NmeaRMC record{};
    ASSERT_TRUE(NmeaParse::ParseRMC(rmc.c_str(), static_cast<int>(rmc.size()), &record));
    NmeaRMC today{};
    NmeaSentence::ZeroRMC(&today);
    EXPECT_DOUBLE_EQ(record.latitude, 4807.038);
    EXPECT_DOUBLE_EQ(record.longitude, 1131.0);
    EXPECT_DOUBLE_EQ(record.sog, 22.4);
    EXPECT_DOUBLE_EQ(record.courseTrue, 84.4);
    EXPECT_DOUBLE_EQ(record.variation, 3.1);
    EXPECT_EQ(record.variationEW, 'W');
    EXPECT_EQ(record.time.year, today.time.year);
    EXPECT_EQ(record.time.month, today.time.month);
    ExpectTime(record.time, 12, 35, 19, 0);

    // An empty GLL time is unknown as an old GLL's: the time of reception, as a GGA's, never
    // midnight (it is sent on as the time of the fix).
    {
        const FixedClock clock;
        const std::string gll = Line("$GPGLL,4916.45,N,12311.12,W,,A,D");
        NmeaGLL position{};
        ASSERT_TRUE(NmeaParse::ParseGLL(gll.c_str(), static_cast<int>(gll.size()), &position));
        ExpectTime(position.time, 18, 0, 0, 0);
        EXPECT_DOUBLE_EQ(position.latitude, 4916.45);
    }

    // A ZDA carries nothing but its time: without one it is refused.
    const EventLogWatch log;
    EventLogger::ClearRateLimited();
    EXPECT_EQ(ReadWith(P::ParseZDA)("$GPZDA,,04,07,2002,00,00").rfind("refused: ", 0), 0u);
    EXPECT_TRUE(log.Contains("NMEA: ZDA time parse error!")) << log.NewText();
}

std::string With(std::string body, const std::string& field)
{
    const size_t at = body.find('#');
    return body.replace(at, 1, field);
}

// A date or time is read whole and must lie in the calendar: one that does not is unknown as
// an empty one is (the record keeps its initial one), with its line, and the other fields of
// the sentence stand.
TEST(NmeaParseTest, AnUnknownDateOrTimeKeepsTheRestOfTheSentence)
{
    using P = NmeaParse;
    const FixedClock clock;
    const char* const date = "NMEA date field not a calendar date (ddmmyy), date unknown: ";
    const char* const time = "NMEA time field not a time of day (hhmmss), time unknown: ";
    const char* const toGo = "NMEA: ZTG time to go not a duration (hhmmss), unknown: ";
    const struct
    {
        const char* body; // '#' stands for the field
        Reader read;
        std::vector<std::string> fields;
        const char* line; // nullptr: none
    } cases[] = {
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,#,003.1,W", ReadWith(P::ParseRMC),
         {"310294", "000000", "321394", "290225", "011394", "23O394", "2303", "23039", "2303945", "23 394", "2208-1",
          cLongTime},
         date},
        {"$GPRMC,#,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W", ReadWith(P::ParseRMC),
         {"246060", "995999", "240000", "126000", "120060", "1235", "12351a", "123519.5x", "123519.",
          cLongTime},
         time},
        {"$GPGGA,#,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", ReadWith(P::ParseGGA),
         {"246060", "12:519", "1235", "+12519", cLongTime}, time},
        {"$GPGLL,4916.45,N,12311.12,W,#,A,D", ReadWith(P::ParseGLL), {"225444.5x", "2254", "236000"}, time},
        {"$PASHR,#,224.19,T,-01.26,+00.83,+00.00,0.101,0.113,0.267,1,0", ReadWith(P::ParseASHR),
         {"250000.000", cLongTime}, time},
        {"$GPBWC,#,5130.02,N,00046.34,W,213.8,T,218.0,M,0004.6,N,EGLM,A", ReadWith(P::ParseBWC), {"240000"}, time},
        {"$GPMOB,00001,A,142034,1,010126,#,5130.50,N,00007.25,W,123.4,5.6,235099999,1", ReadWith(P::ParseMOB),
         {"1420", "996000"}, time},
        {"$GPMOB,00001,A,#,1,010126,142035,5130.50,N,00007.25,W,123.4,5.6,235099999,1", ReadWith(P::ParseMOB),
         {"142099"}, time},
        // The MOB's date is not read: a malformed one is no reason to drop the position.
        {"$GPMOB,00001,A,142034,1,#,142035,5130.50,N,00007.25,W,123.4,5.6,235099999,1", ReadWith(P::ParseMOB),
         {"310226", "2208-1", cLongText}, nullptr},
        {"$GPZTG,#,042359.17,12", ReadWith(P::ParseZTG), {"246060.00", "0423"}, time},
        {"$GPZTG,145832.12,#,12", ReadWith(P::ParseZTG), {"0423-9.17", "046000", "0423", cLongTime}, toGo},
    };
    for (const auto& c : cases)
    {
        const std::string unknown = c.read(With(c.body, ""));
        ASSERT_EQ(unknown.rfind("taken: ", 0), 0u) << c.body;
        for (const std::string& field : c.fields)
        {
            const std::string body = With(c.body, field);
            EventLogger::ClearRateLimited();
            const EventLogWatch log;
            EXPECT_EQ(c.read(body), unknown) << body;
            if (c.line != nullptr)
                EXPECT_TRUE(log.Contains(c.line + EscapeForLog(field))) << body << "\n" << log.NewText();
            else
                EXPECT_FALSE(log.Contains("NMEA")) << body << "\n" << log.NewText();
        }
    }

    // A real receiver's RMC just after the GPS week rollover of April 2019: its position, speed
    // and course stand, the date is today's.
    const std::string rollover = "$GPRMC,000231.099,A,4829.0005,N,00022.0015,E,0.15,212.28,2208-1,,,A*73";
    NmeaRMC rmc{};
    ASSERT_TRUE(P::ParseRMC(rollover.c_str(), static_cast<int>(rollover.size()), &rmc));
    EXPECT_EQ(rmc.status, 'A');
    EXPECT_DOUBLE_EQ(rmc.latitude, 4829.0005);
    EXPECT_EQ(rmc.ns, 'N');
    EXPECT_DOUBLE_EQ(rmc.longitude, 22.0015);
    EXPECT_EQ(rmc.ew, 'E');
    EXPECT_DOUBLE_EQ(rmc.sog, 0.15);
    EXPECT_DOUBLE_EQ(rmc.courseTrue, 212.28);
    EXPECT_EQ(rmc.mode, 'A');
    ExpectTime(rmc.time, 0, 2, 31, 99);
    EXPECT_EQ(rmc.time.day, 14);
    EXPECT_EQ(rmc.time.month, 11);
    EXPECT_EQ(rmc.time.year, 126);

    // The ends of the calendar are in it: 29 February of a leap year, a leap second, a time to
    // go of more than a day.
    const std::string leap = Line("$GPRMC,235960,A,4807.038,N,01131.000,E,022.4,084.4,290224,003.1,W");
    ASSERT_TRUE(P::ParseRMC(leap.c_str(), static_cast<int>(leap.size()), &rmc));
    ExpectTime(rmc.time, 23, 59, 60, 0);
    EXPECT_EQ(rmc.time.day, 29);
    EXPECT_EQ(rmc.time.month, 1);
    EXPECT_EQ(rmc.time.year, 124);
    const std::string ztg = Line("$GPZTG,145832.12,994559.17,12");
    NmeaZTG record{};
    ASSERT_TRUE(P::ParseZTG(ztg.c_str(), static_cast<int>(ztg.size()), &record));
    ExpectTime(record.timeToGo, 99, 45, 59, 17);
}

// A ZDA is only a time: one without a time of day or a calendar date is refused, with its line,
// and gives no time.
TEST(NmeaParseTest, AZdaOutsideTheCalendarIsRefused)
{
    const char* const date = "NMEA: ZDA date not a calendar date";
    const char* const time = "NMEA: ZDA time parse error!";
    const struct
    {
        std::string body;
        const char* line;
    } cases[] = {
        {"$GPZDA,120000.00,31,02,2026,00,00", "NMEA: ZDA date not a calendar date (day 31, month 2, year 2026)"},
        {"$GPZDA,120000.00,29,02,2025,00,00", date},
        {"$GPZDA,120000.00,31,04,2025,00,00", date},
        {"$GPZDA,120000.00,04,13,2025,00,00", date},
        {"$GPZDA,120000.00,00,07,2025,00,00", date},
        {"$GPZDA,120000.00,04,00,2025,00,00", date},
        {"$GPZDA,120000.00,04,07,0000,00,00", date},
        {"$GPZDA,246060.00,32,13,2004,00,00", time},
        {"$GPZDA,240000.00,04,07,2004,00,00", time},
        {"$GPZDA,120060.00,04,07,2004,00,00", time},
        {"$GPZDA,1235,04,07,2004,00,00", time},
        {"$GPZDA," + cLongTime + ",04,07,2002,00,00", time},
    };
    for (const auto& c : cases)
    {
        EventLogger::ClearRateLimited();
        const EventLogWatch log;
        const std::string line = Line(c.body);
        NmeaZDA record{};
        EXPECT_FALSE(NmeaParse::ParseZDA(line.c_str(), static_cast<int>(line.size()), &record)) << c.body;
        EXPECT_EQ(record.time.year, 0) << c.body;
        EXPECT_EQ(record.time.day, 0) << c.body;
        EXPECT_TRUE(log.Contains(c.line)) << c.body << "\n" << log.NewText();
    }
    for (const char* body : {"$GPZDA,235960.00,31,12,2016,00,00", "$GPZDA,120000.00,29,02,2024,00,00",
                             "$GPZDA,000000.00,29,02,2000,00,00"})
    {
        const std::string line = Line(body);
        NmeaZDA record{};
        EXPECT_TRUE(NmeaParse::ParseZDA(line.c_str(), static_cast<int>(line.size()), &record)) << body;
    }
}

// A second 60 is a leap second only at 23:59 of the last day of a month: the sentence's own
// date decides (RMC, ZDA), else today's (GGA, GLL, an RMC without a date). On another day the
// time is unknown: the record keeps the clock's time, and a ZDA, which is only a time, is refused.
namespace
{
std::atomic<int64_t> g_leapClockMs{0};
}

TEST(NmeaParseTest, ALeapSecondOnlyEndsAMonth)
{
    TimeUtility::SetClockForTesting([] { return g_leapClockMs.load(); });
    // The second each kind reads from a time of 23:59:60; -1: the sentence is refused.
    const auto second = [](const std::string& body) {
        const std::string line = Line(body);
        const int length = static_cast<int>(line.size());
        const std::string kind = body.substr(3, 3);
        if (kind == "RMC")
        {
            NmeaRMC r{};
            return NmeaParse::ParseRMC(line.c_str(), length, &r) ? r.time.second : -1;
        }
        if (kind == "GGA")
        {
            NmeaGGA r{};
            return NmeaParse::ParseGGA(line.c_str(), length, &r) ? r.time.second : -1;
        }
        if (kind == "GLL")
        {
            NmeaGLL r{};
            return NmeaParse::ParseGLL(line.c_str(), length, &r) ? r.time.second : -1;
        }
        NmeaZDA r{};
        return NmeaParse::ParseZDA(line.c_str(), length, &r) ? r.time.second : -1;
    };
    const struct
    {
        const char* body;
        int onTheFifteenth; // the second read with the clock at 23:59:59 on 15 March 2026
        int onTheThirtyFirst; // and on 31 March
    } cases[] = {
        {"$GPRMC,235960,A,4807.038,N,01131.000,E,022.4,084.4,150326,003.1,W", 59, 59},
        {"$GPRMC,235960,A,4807.038,N,01131.000,E,022.4,084.4,310326,003.1,W", 60, 60},
        {"$GPRMC,235960,A,4807.038,N,01131.000,E,022.4,084.4,300626,003.1,W", 60, 60},
        {"$GPRMC,235960,A,4807.038,N,01131.000,E,022.4,084.4,,003.1,W", 59, 60},
        {"$GPRMC,235960,A,4807.038,N,01131.000,E,022.4,084.4,310226,003.1,W", 59, 60}, // today's date
        {"$GPGGA,235960,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", 59, 60},
        {"$GPGLL,4916.45,N,12311.12,W,235960,A,D", 59, 60},
        {"$GPZDA,235960.00,15,03,2026,00,00", -1, -1},
        {"$GPZDA,235960.00,31,03,2026,00,00", 60, 60},
        {"$GPZDA,235960.00,28,02,2026,00,00", 60, 60},
        {"$GPZDA,235960.00,28,02,2024,00,00", -1, -1},
        {"$GPZDA,235960.00,30,04,2026,00,00", 60, 60},
        {"$GPZDA,235960.00,31,04,2026,00,00", -1, -1}, // no calendar date
        {"$GPZDA,235960.00,,,,00,00", -1, -1},
    };
    for (const auto& c : cases)
    {
        g_leapClockMs = (1773532800LL + 86399) * 1000;
        EXPECT_EQ(second(c.body), c.onTheFifteenth) << c.body << " on 15 March";
        g_leapClockMs = (1774915200LL + 86399) * 1000;
        EXPECT_EQ(second(c.body), c.onTheThirtyFirst) << c.body << " on 31 March";
    }
    TimeUtility::SetClockForTesting(nullptr);
}

// Some instruments pad numbers with blanks: those around a number are passed over, those
// within one make it no number.
TEST(NmeaParseTest, BlanksAroundANumberArePassedOver)
{
    const std::string mwv = Line("$IIMWV, 45.0,R, 12.5,N,A");
    NmeaMWV wind{};
    EXPECT_TRUE(NmeaParse::ParseMWV(mwv.c_str(), static_cast<int>(mwv.size()), &wind));
    EXPECT_DOUBLE_EQ(wind.angle, 45.0);
    EXPECT_DOUBLE_EQ(wind.speed, 12.5);

    const std::string dbt = Line("$SDDBT, 8.1,f, 2.4,M, 1.3,F");
    NmeaDBT depth{};
    EXPECT_TRUE(NmeaParse::ParseDBT(dbt.c_str(), static_cast<int>(dbt.size()), &depth));
    EXPECT_DOUBLE_EQ(depth.depthFeet, 8.1);
    EXPECT_DOUBLE_EQ(depth.depthMetres, 2.4);
    EXPECT_DOUBLE_EQ(depth.depthFathoms, 1.3);

    const std::string inside = Line("$SDDBT,8 .1,f,2. 4,M,1.3 F,F");
    EXPECT_TRUE(NmeaParse::ParseDBT(inside.c_str(), static_cast<int>(inside.size()), &depth));
    EXPECT_TRUE(std::isnan(depth.depthFeet));
    EXPECT_TRUE(std::isnan(depth.depthMetres));
    EXPECT_TRUE(std::isnan(depth.depthFathoms));

    // An offset of blanks is no offset: the depth stands.
    const std::string dpt = Line("$SDDPT,4.2,  ");
    NmeaDPT record{};
    EXPECT_TRUE(NmeaParse::ParseDPT(dpt.c_str(), static_cast<int>(dpt.size()), &record));
    EXPECT_DOUBLE_EQ(record.depth, 4.2);
    EXPECT_TRUE(std::isnan(record.offset));
}

TEST(NmeaParseTest, XDRGivesOneElementPerTransducer)
{
    std::list<NmeaXDR> out;
    const std::string line = Line("$IIXDR,C,19.5,C,AIRTEMP,P,1.013,B,BARO");
    EXPECT_TRUE(NmeaParse::ParseXDR(line.c_str(), static_cast<int>(line.size()), out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out.front().type, 'C');
    EXPECT_DOUBLE_EQ(out.front().measurement, 19.5);
    EXPECT_EQ(out.front().unit, 'C');
    EXPECT_STREQ(out.front().name, "AIRTEMP");
    EXPECT_EQ(out.back().type, 'P');
    EXPECT_DOUBLE_EQ(out.back().measurement, 1.013);
    EXPECT_STREQ(out.back().name, "BARO");
    EXPECT_FALSE(out.back().nameCut);

    // Measurements are read whole, names kept to their field.
    out.clear();
    const std::string longOnes = Line("$IIXDR,P,1.0123456789,B," + cLongText + ",A,-12.34567,D,ROLL");
    EXPECT_TRUE(NmeaParse::ParseXDR(longOnes.c_str(), static_cast<int>(longOnes.size()), out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_DOUBLE_EQ(out.front().measurement, 1.0123456789);
    EXPECT_DOUBLE_EQ(out.back().measurement, -12.34567);
    EXPECT_EQ(std::strlen(out.front().name), 31u);
    EXPECT_TRUE(out.front().nameCut);

    // Other sentences and cut quadruples add nothing.
    out.clear();
    const std::string other = Line("$IIMTA,19.5,C");
    EXPECT_FALSE(NmeaParse::ParseXDR(other.c_str(), static_cast<int>(other.size()), out));
    const char cut[] = "$IIXDR,C,19.5";
    EXPECT_FALSE(NmeaParse::ParseXDR(cut, static_cast<int>(std::strlen(cut)), out));
    EXPECT_TRUE(out.empty());

    // Each field is what stands between its separators: an empty unit is no unit and the name
    // stays whole; a type or unit of more than one character refuses the whole sentence.
    const std::string noUnit = Line("$IIXDR,C,19.5,,AIRTEMP");
    EXPECT_TRUE(NmeaParse::ParseXDR(noUnit.c_str(), static_cast<int>(noUnit.size()), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front().unit, '\0');
    EXPECT_STREQ(out.front().name, "AIRTEMP");
    for (const char* body : {"$IIXDR,C,19.5,C,AIRTEMP,P,1.013,BB,BARO", "$IIXDR,C,19.5,C,AIRTEMP,PP,1.013,B,BARO",
                             "$IIXDR,C,19.5,CX,AIRTEMP"})
    {
        out.clear();
        EventLogger::ClearRateLimited();
        const EventLogWatch log;
        const std::string line = Line(body);
        EXPECT_FALSE(NmeaParse::ParseXDR(line.c_str(), static_cast<int>(line.size()), out)) << body;
        EXPECT_TRUE(out.empty()) << body;
        EXPECT_TRUE(log.Contains("NMEA field not a single character, sentence dropped")) << body;
    }
}
} // namespace
