#pragma once

#include "core/Angle.h"

#include <cstdint>
#include <list>
#include <string>

// A time-window moving average: keeps the samples stamped within the window (in
// milliseconds since midnight, reaching back across midnight) and returns their mean.
// Angles are averaged as vectors (mean sine and mean cosine), so 350 and 10 degrees give
// 0. No lock and no knowledge of fields: the owner serialises calls and sets the window.
class DampingFilter
{
public:
    // The longest window: a filter keeps at most an hour of samples. A window of a day or
    // more would never forget a sample (the window reaches round midnight), and every
    // call sums them all.
    static constexpr int32_t cMaxWindowMs = 3600000;

    // The window is seconds x 1000, truncated (2.5 s gives 2500 ms) and held at an hour;
    // a value that is not a number gives 0.
    explicit DampingFilter(double seconds);

    // Adds a value stamped with the time and returns the mean of the window. A window of
    // 0 or less keeps nothing and returns the value unchanged.
    double DampData(double value, int time);
    // Adds an angle (its cached sine and cosine are filled in when missing) and returns the
    // vector mean, degrees in [-180, 180] and the mean components as its sine and cosine;
    // with one sample in the window, a copy of the angle as given.
    Angle DampDataAngle(Angle& angle, int time);

    // Writes the name, the samples and their extremes as debug lines of the event log.
    void DumpFilter(const char* name) const;

    int32_t GetWindow() const { return m_window; }
    // Held at an hour.
    void SetWindow(int32_t milliseconds) { m_window = milliseconds < cMaxWindowMs ? milliseconds : cMaxWindowMs; }
    size_t SampleCount() const { return m_samples.size(); }
    // Forgets every sample: the input has become unknown, and its old values must not be
    // averaged into the first ones after it is back.
    void Clear() { m_samples.clear(); }

    static int32_t SecondsToMilliseconds(double seconds);
    // The window of a configured number of seconds, for loading a setting: one above an
    // hour is logged, naming the setting, and held at the hour.
    static int32_t WindowOfSetting(double seconds, const std::string& name);

private:
    struct Sample
    {
        double first;
        double second;
        int32_t time;
    };

    // Drops samples from the front while they lie outside the window around the time.
    void Evict(int time);

    std::list<Sample> m_samples;
    int32_t m_window;
    double m_firstSum = 0.0;
    double m_secondSum = 0.0;
};
