// NMEA 0183: ns per received sentence for the checksum test and the parse (GGA, RMC, MWV,
// XDR), and for printing an RMC with its checksum. bench/nmea_gpsdecode.sh times gpsd's own
// decoding of the same sentences for comparison.
#include "nmea0183/NmeaParse.h"
#include "nmea0183/NmeaUtility.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <list>
#include <string>

namespace
{
// The sentences of bench/nmea_gpsdecode.sh, as the receiver hands them on: no CR LF.
const std::string cGGA = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
const std::string cRMC = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
const std::string cMWV = "$WIMWV,045.0,R,12.5,N,A*14";
// Two groups of four fields (type, value, unit, name), so one pass parses two transducers.
const std::string cXDR = "$IIXDR,C,19.5,C,AIRTEMP,P,1.013,B,BARO*2A";

// The parser is a template argument, so each sentence type gets its own instantiation with a
// direct call, and Record must be the type that parser fills.
template <typename Record, bool (*Parse)(const char*, int, Record*)>
void CheckAndParse(benchmark::State& state, const std::string& line)
{
    Record record{};
    const int length = static_cast<int>(line.size());
    for (auto _ : state)
    {
        // The parse runs only once the checksum has passed. A rejected sentence would skip work
        // and look fast, so it aborts the whole run instead of being timed.
        const bool ok = NmeaUtility::CheckCrC(line.c_str(), length) && Parse(line.c_str(), length, &record);
        if (!ok)
            std::abort();
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CheckAndParseGGA(benchmark::State& state)
{
    CheckAndParse<NmeaGGA, NmeaParse::ParseGGA>(state, cGGA);
}

void BM_CheckAndParseRMC(benchmark::State& state)
{
    CheckAndParse<NmeaRMC, NmeaParse::ParseRMC>(state, cRMC);
}

void BM_CheckAndParseMWV(benchmark::State& state)
{
    CheckAndParse<NmeaMWV, NmeaParse::ParseMWV>(state, cMWV);
}

void BM_CheckAndParseXDR(benchmark::State& state)
{
    // ParseXDR fills a list rather than a single record, so this loop is written out instead of
    // going through CheckAndParse.
    std::list<NmeaXDR> transducers;
    const int length = static_cast<int>(cXDR.size());
    for (auto _ : state)
    {
        // Emptied on every pass so that results do not pile up; freeing the old list nodes is
        // therefore part of the measured time.
        transducers.clear();
        if (!NmeaUtility::CheckCrC(cXDR.c_str(), length) || !NmeaParse::ParseXDR(cXDR.c_str(), length, transducers))
            std::abort();
        benchmark::DoNotOptimize(transducers.front());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PrintRMC(benchmark::State& state)
{
    char buffer[100];
    double latitude = 4807.038;
    for (auto _ : state)
    {
        // Makes the compiler treat the latitude as changed on every pass, so the formatting cannot
        // be worked out in advance.
        benchmark::DoNotOptimize(latitude);
        // The widths count the point and decimals and pad with zeros: 4807.038 prints as 4807.0380
        // and 1131.0 as 01131.0000.
        const int length =
            NmeaUtility::nmea_printf(buffer, sizeof(buffer), "$IIRMC,%s,A,%09.4f,%c,%010.4f,%c,%.1f,%.1f,%s,%.1f,%c,A",
                                     "123519.00", latitude, 'N', 1131.0, 'E', 22.4, 84.4, "230394", 3.1, 'W');
        benchmark::DoNotOptimize(buffer[length - 1]);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CheckAndParseGGA);
BENCHMARK(BM_CheckAndParseRMC);
BENCHMARK(BM_CheckAndParseMWV);
BENCHMARK(BM_CheckAndParseXDR);
BENCHMARK(BM_PrintRMC);
} // namespace

BENCHMARK_MAIN();
