// True-wind computations per second with every correction on (leeway, correction table
// blended between two rows, damped true wind read back from the store, heading, course and
// direction, change-over), and measured-wind updates per second for one masthead unit
// (three-phase decode, pulse ring and estimate, offset and shear, mast rotation, mast
// motion from the heel rates, heel).
#include "calc/DampingManager.h"
#include "calc/HeelAngle.h"
#include "config/ConfigManagerImplementation.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "core/TimeUtility.h"
#include "navigation/WindData.h"
#include "store/DataStoreImplementation.h"

#include <benchmark/benchmark.h>

namespace
{
void Tables(ConfigManagerImplementation& config, const std::string& section)
{
    config.InsertValue(section, "tws.6", "44;6;94;3;4;154;-4;-8");
    config.InsertValue(section, "tws.10", "40;4;90;2;5;150;-6;-10");
    config.InsertValue(section, "tws.16", "38;3;88;2;6;148;-5;-9");
}

// What the calculation thread and the boards publish about the boat, once.
void BoatValues(MessageQueueImplementation<DataItem>& bus)
{
    DataItem boat(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
    boat.AddFloatDataElement(eFieldHeelAngleDeg, 12.0, false);
    boat.AddFloatDataElement(eFieldAppWindAngle, 35.0, false);
    boat.AddFloatDataElement(eFieldTrueWindAngle, 48.0, false);
    bus.PublishData(std::move(boat));
    DataItem rotation(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
    rotation.AddFloatDataElement(eFieldMastRotation, 4.0, false);
    bus.PublishData(std::move(rotation));
    DataItem rates(eSenderMainInterfaceBoard, eInstanceInternal, nullptr, 'A');
    rates.AddFloatDataElement(eFieldHeelGyroRate, -4.0, false);
    rates.AddFloatDataElement(eFieldPitchGyroRate, 3.0, false);
    rates.AddFloatDataElement(eFieldYawGyroRate, 0.5, false);
    bus.PublishData(std::move(rates));
    bus.WaitUntilIdle();
}

// Argument 0: the damped true wind is read back from the store (as the damping service
// leaves it) but no damping service takes the new samples; argument 1: the damping service
// takes them too. Its windows (30 s) keep every sample of the window and average them all,
// so at the benchmark's rate (thousands a second instead of 20) its cost grows with the run.
void BM_TrueWindAllCorrections(benchmark::State& state)
{
    MessageQueueImplementation<DataItem> bus;
    bus.StartThread();
    ConfigManagerImplementation config;
    DataStoreImplementation store(config, nullptr, &bus);
    DampingManager damping(config, nullptr, &bus);
    DataItem damped(eSenderDamping, eInstanceInternal, nullptr, 'A');
    damped.AddFloatDataElement(eFieldInstTWSMS, 7.5, false);
    damped.AddFloatDataElement(eFieldInstTWDDegT, 40.0, false);
    bus.PublishData(std::move(damped));
    config.InsertValue("Settings", "WindInputs", "2");
    config.InsertValue("Constants", "Leeway", "10");
    // Inputs whose items the wind component does not take back from the bus.
    config.InsertValue("WindSource0", "Source", "Expedition");
    config.InsertValue("WindSource1", "Source", "Expedition");
    config.InsertValue("WindSource1", "Instance", "1");
    config.InsertValue("Wind", "Switching", "true");
    config.InsertValue("Wind", "ChangeOverMode", "Heel");
    config.InsertValue("Wind", "Port", "WindSource0");
    config.InsertValue("Wind", "Starboard", "WindSource1");
    Tables(config, "Wind Correction Table");
    WindData wind(config, state.range(0) == 0 ? nullptr : &damping, nullptr, store, nullptr, &bus);
    BoatValues(bus);

    MeasuredWindData measured;
    measured.correctedAngle = Angle(35.0, true);
    measured.correctedSpeed = 14.0;
    long computed = 0;
    long skipped = 0;
    double angle = 0.0;
    for (auto _ : state)
    {
        CalculatedWindData data;
        data.heel = Angle(12.0, true);
        data.boatSpeedKnots = 6.5;
        data.boatSpeed = 6.5 * 0.51445;
        data.heading = Angle(355.0);
        measured.correctedAngle = Angle(angle, true);
        angle += 7.0;
        if (wind.GetWindData(measured, data))
            ++computed;
        else
            ++skipped;
        benchmark::DoNotOptimize(data.trueAngle);
        // Keep the bus queue (the damped copies and the per-input values) from growing.
        if (((computed + skipped) & 0x3FFF) == 0)
            bus.WaitUntilIdle();
    }
    bus.WaitUntilIdle();
    state.SetItemsProcessed(computed);
    state.counters["skipped"] = static_cast<double>(skipped);
}
BENCHMARK(BM_TrueWindAllCorrections)->Arg(0)->Arg(1)->UseRealTime();

void BM_MeasuredWindOneMastheadUnit(benchmark::State& state)
{
    MessageQueueImplementation<DataItem> bus;
    bus.StartThread();
    ConfigManagerImplementation config;
    DataStoreImplementation store(config, nullptr, &bus);
    config.InsertValue("WindSource0", "Source", "Wind Board");
    config.InsertValue("WindSource0", "Instance", "1");
    config.InsertValue("WindSource0", "PulseFreq", "1.04");
    config.InsertValue("WindSource0", "AngleOffset", "2.5");
    config.InsertValue("WindSource0", "WindShear", "1");
    config.InsertValue("WindSource0", "HeelAngleCorrEnabled", "true");
    config.InsertValue("WindSource0", "HeelSpeedCorrEnabled", "true");
    config.InsertValue("WindSource0", "MastRotationEnabled", "true");
    config.InsertValue("WindSource0", "MastRotationSource", "Mast Rotation");
    config.InsertValue("WindSource0", "MastMotionAWAEnabled", "true");
    config.InsertValue("WindSource0", "MastMotionAWSEnabled", "true");
    config.InsertValue("WindSource0", "MastHeight", "22");
    HeelAngle heel(config, nullptr, store, &bus);
    WindData wind(config, nullptr, nullptr, store, &heel, &bus);
    BoatValues(bus);
    double roll = 0.0, pitch = 0.0, yaw = 0.0;
    if (!heel.GetRollPitchYawRate(roll, pitch, yaw))
        state.SkipWithError("no roll and pitch rates: mast motion would be left out");

    // Board time of day now, so that the readings fall inside the pulse window.
    uint32_t pulseTime = static_cast<uint32_t>(TimeUtility::CurrentTimestampSinceMidnightMilliseconds());
    uint32_t counter = 0;
    long updates = 0;
    for (auto _ : state)
    {
        DataItem item(eSenderWindBoard, static_cast<eSenderInstance>(1), nullptr, 'A');
        item.AddIntegerDataElement(eFieldWindPulseTimeMs, static_cast<long>(pulseTime), true);
        item.AddIntegerDataElement(eFieldWindPulseCount, static_cast<long>(counter), true);
        item.AddIntegerDataElement(eFieldRedPhaseADC, 1146, true);
        item.AddIntegerDataElement(eFieldGreenPhaseADC, 1371 + static_cast<long>(counter % 16), true);
        item.AddIntegerDataElement(eFieldBluePhaseADC, 1983, true);
        item.AddIntegerDataElement(eFieldMHUSupplyADC, 854, true);
        wind.Update(item);
        pulseTime += 10;
        counter += 3;
        if ((++updates & 0x3FFF) == 0)
            bus.WaitUntilIdle();
    }
    bus.WaitUntilIdle();
    state.SetItemsProcessed(updates);
}
BENCHMARK(BM_MeasuredWindOneMastheadUnit)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
