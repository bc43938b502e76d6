/*
 * Checks how the wind component takes its settings: the number of inputs, their sources, the
 * default input, pulse and speed limits, and the damping windows. Settings go into m_config before
 * Build, which loads them; later changes take effect when a configuration notice is published and
 * causes a reload. Loads are counted by their log line, so a watch made after Build sees reloads
 * only. The last test uses a real damping manager to show that the configured windows reach the
 * filters.
 */
#include "navigation/WindFixture.h"

#include "calc/DampingManager.h"
#include "support/EventLogWatch.h"

#include <cmath>
#include <list>
#include <utility>

namespace
{
class WindDataConfigTest : public WindFixture
{
protected:
    int Loads(const EventLogWatch& log) const { return log.Count("Loading Configuration for Wind Module"); }
};

// A count above 4 is cut to 4, and the sections beyond it are ignored, even when the default input
// names one of them.
TEST_F(WindDataConfigTest, AtMostFourWindInputs)
{
    m_config.InsertValue("Settings", "WindInputs", "6");
    for (int i = 0; i < 6; ++i)
        m_config.InsertValue("WindSource" + std::to_string(i), "Source", "NMEA0183");
    m_config.InsertValue("Wind", "Default", "WindSource5");
    EventLogWatch log;
    auto wind = Build();
    EXPECT_TRUE(log.Contains("WindInputs 6 is more than the 4 wind inputs there are: using 4"));
    EXPECT_EQ(wind->GetWindInputs(), 4);
    EXPECT_EQ(wind->GetCurrentSource(), 0);  // WindSource5 is not read

    // The four in use are what was configured: a settings notice does not load again.
    EventLogWatch reloads;
    // The configured 6 must be cut to 4 before it is compared with the count in use, otherwise
    // every settings notice would reload.
    Publish(DataItem(0x9700, eConfigSettings, nullptr));
    EXPECT_EQ(reloads.Count("Loading Configuration for Wind Module"), 0);
    m_config.InsertValue("Settings", "WindInputs", "3");
    Publish(DataItem(0x9700, eConfigSettings, nullptr));
    EXPECT_EQ(reloads.Count("Loading Configuration for Wind Module"), 1);
    EXPECT_EQ(wind->GetWindInputs(), 3);

    // Beyond the inputs, the mast-motion charts show the current input.
    std::list<double> values;
    EXPECT_EQ(WindData::GetMastMotionData("MeasuredAWS", values, 7), 1);
    // A name that is no mast-motion value gives -1, unlike the -2 for an input without a source.
    EXPECT_EQ(WindData::GetMastMotionData("Speed", values, 0), -1);
}

// Without a WindInputs setting there is nothing equal to the 1 in use, so both settings notices
// reload. Once the setting says 1, the notice is passed over.
TEST_F(WindDataConfigTest, NoInputsConfiguredCountsAsOneAndEverySettingsNoticeReloads)
{
    auto wind = Build();
    EXPECT_EQ(wind->GetWindInputs(), 1);
    EXPECT_EQ(wind->getSenderPair(), 0x00FF);  // input 0 has no source
    MeasuredWindData measured;
    EXPECT_FALSE(wind->GetMeasuredWindData(measured));

    EventLogWatch log;
    Publish(DataItem(0x9700, eConfigSettings, nullptr));
    Publish(DataItem(0x9700, eConfigSettings, nullptr));
    EXPECT_EQ(Loads(log), 2);

    m_config.InsertValue("Settings", "WindInputs", "1");  // now the count in use
    Publish(DataItem(0x9700, eConfigSettings, nullptr));
    EXPECT_EQ(Loads(log), 2);

    // These four reload whatever the input count is: two loads before and four here make the 6
    // below, and the speed log's notice adds none.
    for (eConfigId id : {eConfigWindData, eConfigConstants, eConfigWindCorrections, eConfigReloadAll})
        Publish(DataItem(0x9700, id, nullptr));
    Publish(DataItem(0x9700, eConfigSpeedLog, nullptr));  // not the wind's
    EXPECT_EQ(Loads(log), 6);
}

// Values out of range are treated in different ways. A pulse frequency of 0.3 falls back to 1.04,
// speed offsets of 12 and -15 are held to 10 and -10, and a calibration factor of 0 is ignored
// without a log line. The default input is found whatever the case of its name.
TEST_F(WindDataConfigTest, PulseWindowPulseFrequencySpeedOffsetAndCalibration)
{
    m_config.InsertValue("Settings", "WindInputs", "3");
    m_config.InsertValue("Wind Calibration", "Time", "0.25");
    m_config.InsertValue("WindSource0", "Source", "Wind Board");
    m_config.InsertValue("WindSource0", "PulseFreq", "0.3");
    m_config.InsertValue("WindSource0", "SpeedOffset", "12");
    m_config.InsertValue("WindSource1", "Source", "Wind Board");
    m_config.InsertValue("WindSource1", "PulseFreq", "100");
    m_config.InsertValue("WindSource1", "SpeedOffset", "-15");
    m_config.InsertValue("WindSource2", "Source", "NMEA0183");
    m_config.InsertValue("WindSource2", "Instance", "258");
    m_config.InsertValue("WindSource2", "CalibrationFactor", "0");
    m_config.InsertValue("Wind", "Default", "windsource2");
    EventLogWatch log;
    auto wind = Build();
    EXPECT_EQ(wind->GetPulseWindow(), 250);
    EXPECT_TRUE(log.Contains("  Wind Calc Time set to 0.25(secs)"));
    EXPECT_TRUE(log.Contains("  Wind Cal: Pulse Frequency outside range 0.30 setting to 1.04"));
    EXPECT_TRUE(log.Contains("  Pulse Freq set to 100.00(Hz)"));
    EXPECT_TRUE(log.Contains("  Speed Offset set to 10.00(Kts)"));
    EXPECT_TRUE(log.Contains("  Speed Offset set to -10.00(Kts)"));
    EXPECT_FALSE(log.Contains("Calibration Factor set to"));
    EXPECT_EQ(wind->GetCurrentSource(), 2);
    // 258 is 0x0102, so 0x02 is left; the reading sent below with instance 2 therefore belongs to
    // this input.
    EXPECT_EQ(wind->getSenderPair(), 0x0C02);  // the low byte of the instance

    Wind(eSenderNMEA0183, static_cast<eSenderInstance>(2), 10, 8.0);
    EXPECT_EQ(Last()[eFieldMAWSKts], 8.0);  // factor 0 keeps 1.0
}

TEST_F(WindDataConfigTest, ASectionWithoutSourceMakesNoInput)
{
    m_config.InsertValue("Settings", "WindInputs", "2");
    m_config.InsertValue("WindSource0", "Source", "NMEA0183");
    m_config.InsertValue("Wind", "Default", "WindSource1");  // names no input: input 0 stays current
    auto wind = Build();
    EXPECT_EQ(wind->GetCurrentSource(), 0);
    EXPECT_EQ(wind->getSenderPair(), 0x0C00);
    EXPECT_FALSE(wind->IsPulseSource(1));
    std::list<double> values;
    // Input 1 is within the configured count but has no source, so it gives -2; it does not fall
    // back to the current input as a number beyond the count does.
    EXPECT_EQ(WindData::GetMastMotionData("MeasuredAWS", values, 1), -2);
    EXPECT_EQ(WindData::GetMastMotionData("MeasuredAWS", values, 0), 1);
    wind.reset();
    // The static call finds no wind component once the object is destroyed, and must answer with
    // -2 instead of using it.
    EXPECT_EQ(WindData::GetMastMotionData("MeasuredAWS", values, 0), -2);
}

// The field of a damping key is the whole first part of the key, 0x hexadecimal or decimal:
// "0x1325x" and "011445" (C's octal for 0x1325) are no true wind direction, they are refused
// with the line.
TEST_F(WindDataConfigTest, ADampingKeyIsReadWhole)
{
    struct Case
    {
        const char* key;
        bool refused;
    };
    // 4901 is 0x1325 in decimal, so it is accepted. Read as octal, 011445 would be 4901 and 011440
    // would be 4896, which is 0x1320; the leading zero has to refuse them.
    const Case cases[] = {
        {"0x1325;16", false}, {" 0x1320 ", false}, {"4901", false},   {"0x1325x;16", true},
        {"0x1320 s", true},   {"4901.0", true},    {"0x;16", true}, {";16", true},
        {"011445;16", true},  {"011440", true},    {"+4901", true},
    };
    for (const Case& c : cases)
    {
        // Removes the key of the case before, which would otherwise be loaded again and could log
        // its own refusal.
        m_config.DeleteSection("Damping");
        m_config.InsertValue("Damping", c.key, "5");
        EventLogWatch log;
        auto wind = Build();
        EXPECT_EQ(log.Contains("Invalid wind damping configuration"), c.refused) << c.key;
    }
}

TEST_F(WindDataConfigTest, TrueWindDampingComesFromTheDisplayedFields)
{
    BusCapture bus;
    // Built before the damping keys are inserted, so its constructor cannot have read them. It is
    // also declared before the wind component, which holds a pointer to it and is destroyed first.
    DampingManager damping(m_config, nullptr, bus.Bus());
    m_config.InsertValue("Damping", "0x1325;16;0", "10");
    m_config.InsertValue("Damping", "0x1320", "5");
    m_config.InsertValue("Damping", "bad;16", "5");
    EventLogWatch log;
    WindData wind(m_config, &damping, &m_database, m_store, nullptr, m_capture.Bus());
    EXPECT_TRUE(log.Contains("Invalid wind damping configuration"));
    EXPECT_TRUE(damping.HasDampingFilter(eFieldInstTWDDegT, 0x0F00));
    EXPECT_TRUE(damping.HasDampingFilter(eFieldInstTWSMS, 0x0F00));

    // The instantaneous true wind is damped over those windows (the default is 30 s): a
    // speed sample 6 s old has left the 5 s window, a direction 12 s old the 10 s one.
    auto damped = [&bus](eFieldId field) {
        double value = std::nan("");
        for (const DataItem& item : bus.Wait())
            if (item.m_sender == eSenderDamping)
                for (const auto& element : item.m_elements)
                    if (element->m_fieldId == field)
                        value = element->m_value;
        return value;
    };
    const int t = 36000000;
    damping.AddDampedValue(eFieldInstTWSMS, 10.0, t, eSenderOZProcessor, eInstanceInternal);
    damping.AddDampedValue(eFieldInstTWSMS, 0.0, t + 6000, eSenderOZProcessor, eInstanceInternal);
    // With the default 30 s the 10.0 would still count and the result would not be 0.
    EXPECT_NEAR(damped(eFieldInstTWSMS), 0.0, 1e-9);
    for (const auto& sample : {std::make_pair(0, 0.0), std::make_pair(8000, 90.0)})
    {
        Angle direction(sample.second);
        damping.AddDampedAngle_360(eFieldInstTWDDegT, direction, t + sample.first, eSenderOZProcessor,
                                   eInstanceInternal);
    }
    // The samples are 8 s apart: the 5 s window of the speed would have dropped the first and
    // given 90. At 12 s the sample of 0 degrees is out, and the two left are both 90.
    EXPECT_NEAR(damped(eFieldInstTWDDegT), 45.0, 1e-6);  // both in the window
    Angle direction(90.0);
    damping.AddDampedAngle_360(eFieldInstTWDDegT, direction, t + 12000, eSenderOZProcessor, eInstanceInternal);
    EXPECT_NEAR(damped(eFieldInstTWDDegT), 90.0, 1e-6);
}
} // namespace
