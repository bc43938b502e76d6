#pragma once

#include "core/MessageQueue.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

class ConfigManager;
class DataItem;
class DatabaseAccess;

// Learns the offset of the system clock to universal time from an outside time source:
// the differences between its readings and the corrected system time are collected,
// and once they have been steady for a minute their mean is added to the offset, at
// most once per UTC day. The offset is stored ([Time Source] "SystemTimeOffset") and
// published as field 0x1150. The first tracker of the process loads the stored offset.
class TimeDelta
{
public:
    TimeDelta(ConfigManager& config, DatabaseAccess* database, MessageQueue<DataItem>* messageQueue);

    // Adds a sample: the difference (seconds) and the system clock now. A difference
    // that is not a number (a dropped reading) adds nothing.
    void AddDelta(double delta);
    // The mean of all samples (0 without any), then drops those older than the window.
    double GetAverageDelta();
    // True when the oldest sample is 60 s old or more and the two values differ by less than 1 s.
    bool IsValidTimeDelta(double delta, double average);
    void ClearData();
    // One tracking step for the newest difference; applies the mean when it is valid
    // and none was applied this UTC day. Returns the mean.
    double UpdateDeltaTimes(double delta);
    // Makes a new offset known: stores, logs and publishes it, and clears the samples.
    // TimeUtility's offset is the caller's business.
    void UpdateSystemTimeOffset(double offset);
    // Publishes the offset as field 0x1150.
    void UpdateSystemTimeDataStore(double offset);

    // The stored offset has been applied (once per process).
    static std::atomic<bool> m_timeOffsetLoaded;
    // UTC day of the month on which a mean was last applied; 0 lets the next one through.
    static std::atomic<int32_t> m_dayOfTimeSet;

private:
    struct Sample
    {
        double delta;
        double time;
    };

    ConfigManager& m_config;
    DatabaseAccess* m_database;
    MessageQueue<DataItem>* m_messageQueue;
    std::deque<Sample> m_samples;
    std::mutex m_mutex;
};
