#pragma once

#include "calc/SampleRing.h"

#include <cstdint>
#include <memory>
#include <vector>

// One axis of the interface board's inertial sensor: its calibration, its latest
// accelerometer and gyro readings and the samples of a calibration under way.
struct AxisConfigInfo
{
    static constexpr size_t cAccelerometerSamples = 10;
    static constexpr size_t cGyroSamples = 1200;

    // Accelerometer counts at zero acceleration (hardware version 2).
    int32_t m_centre = 0;
    // Hardware version 2: counts per g; later hardware: counts added before scaling.
    int32_t m_offset = 0;
    std::unique_ptr<SampleRing> m_accelerometerRing = std::make_unique<SampleRing>(cAccelerometerSamples);
    std::unique_ptr<SampleRing> m_gyroRing = std::make_unique<SampleRing>(cGyroSamples);
    int16_t m_lastRawAccelerometer = 0;
    int16_t m_lastRawGyro = 0;
    // Degrees per second: the deviation of the last reading from the ring's mean.
    double m_gyroRate = 0.0;
    int16_t m_gyroOffset = 0;
    std::vector<int16_t> m_calibrationGyroSamples;
    std::vector<int16_t> m_calibrationAccelerometerSamples;
};
