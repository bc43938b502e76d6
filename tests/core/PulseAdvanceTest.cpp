#include "core/PulseAdvance.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
using Kind = PulseAdvance::Kind;

// A paddle wheel of 5 pulses per second per knot turns at most 500 pulses a second (100
// knots): readings 100 ms apart may advance by up to 550 pulses with the second's margin.
TEST(PulseAdvanceTest, AWrapIsAWrapAndARestartCountsThePulsesSinceNought)
{
    struct Case
    {
        const char* what;
        uint32_t last;
        uint32_t counter;
        int64_t elapsedMs;
        double pulsesPerUnit;
        uint32_t pulses;
        Kind kind;
    };
    const Case cases[] = {
        {"an ordinary step", 1000, 1003, 100, 5.0, 3, Kind::eAdvance},
        {"no pulse", 40005, 40005, 100, 5.0, 0, Kind::eAdvance},
        {"a wrap at the top", 65530, 4, 100, 5.0, 10, Kind::eAdvance},
        {"a wrap from the very top", 65535, 0, 100, 5.0, 1, Kind::eAdvance},
        {"only the low 16 bits count", 1, 0x10003, 100, 5.0, 2, Kind::eAdvance},
        {"a wrap as fast as the wheel turns", 65000, 14, 100, 5.0, 550, Kind::eAdvance},
        {"one pulse more than the wheel turns", 65000, 15, 100, 5.0, 15, Kind::eRestart},
        {"readings that reached the reader together", 65300, 199, 0, 5.0, 435, Kind::eAdvance},
        {"a restart from a low count", 3000, 20, 100, 5.0, 20, Kind::eRestart},
        {"a restart that went back a little", 10, 5, 100, 5.0, 5, Kind::eRestart},
        {"a restart from the middle (no fall of half the range)", 40800, 66, 2000, 5.0, 66, Kind::eRestart},
        {"a restart from a high count", 60000, 30, 2000, 5.0, 30, Kind::eRestart},
        {"a restart that counted past its old count passes as an advance", 200, 400, 100, 5.0, 200, Kind::eAdvance},
        {"a restart close to the top passes as the wrap it may be", 65500, 10, 2000, 5.0, 46, Kind::eAdvance},
        {"a restart after a long boot", 40800, 900, 4000, 5.0, 900, Kind::eRestart},
        {"a silent board back after a minute, its wheel turning on", 64000, 1264, 60000, 5.0, 2800,
         Kind::eAdvance},
        {"the same advance over a minute, fast", 40800, 66, 60000, 5.0, 24802, Kind::eAdvance},
        {"a clock that went back is no time", 65000, 15, -5000, 5.0, 15, Kind::eRestart},
        {"more than the wheel turns even from 0", 1000, 30000, 100, 5.0, 0, Kind::eNoCount},
        {"a wheel of 100 pulses a knot: a restart from the middle", 40800, 66, 1000, 100.0, 66, Kind::eRestart},
        {"a wheel of 100 pulses a knot: any advance in 6 s", 40800, 66, 6000, 100.0, 24802, Kind::eAdvance},
        {"cups of 1.04 pulses a knot: 114 pulses in 100 ms", 65500, 78, 100, 1.04, 114, Kind::eAdvance},
        {"cups of 1.04 pulses a knot: a restart", 65500, 79, 100, 1.04, 79, Kind::eRestart},
        {"an input of no known rate: the counter's advance", 40800, 66, 100, 0.0, 24802, Kind::eAdvance},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const PulseAdvance::Step step = PulseAdvance::Of(c.last, c.counter, c.elapsedMs, c.pulsesPerUnit);
        EXPECT_EQ(step.pulses, c.pulses);
        EXPECT_EQ(static_cast<int>(step.kind), static_cast<int>(c.kind));
    }
}

TEST(PulseAdvanceTest, TheMostPulsesAreAtTheCappedSpeedOverTheTimeAndASecond)
{
    EXPECT_EQ(PulseAdvance::MostPulses(100, 5.0), 550);
    EXPECT_EQ(PulseAdvance::MostPulses(0, 5.0), 500);
    EXPECT_EQ(PulseAdvance::MostPulses(-100, 5.0), 500);
    EXPECT_EQ(PulseAdvance::MostPulses(2500, 0.5), 175);
    EXPECT_EQ(PulseAdvance::MostPulses(3600000, 5.0), 65536);  // every advance
    EXPECT_GE(PulseAdvance::MostPulses(100, -1.0), 65536);
}
} // namespace
