#pragma once

#include "core/InstancePointer.h"
#include "core/MessageQueue.h"

#include <cstdint>
#include <mutex>

class ConfigManager;
class DatabaseAccess;
class DataItem;

// The race start countdown. A start gun from the sailing software or a timer command from
// a Fastnet display starts it; the output threads then ask for the packed timer value,
// which is also published as "Race Start Timer" (0x1160). The countdown runs from the
// configured length ("Settings"/"TimerStartValue", minutes; 5 minutes when none) down to
// zero, then counts the time since the start upwards until a trigger path stops it.
//
// Packed value: bits 0-7 seconds, 8-15 minutes, 16-23 hours of the remaining time's
// magnitude; bit 24 set while the start is still one second or more ahead. A Fastnet
// display takes the value as it is, so its hour byte holds hours up to 255; the hours
// above that go to bits 25-30 (up to 16,383 h, which a longer time is held at), which no
// Fastnet frame carries. A countdown longer than the packed value carries (16383:59:59)
// is refused wherever its length comes from (a stored length at the start or a restore, a
// display, the sailing software's start gun), with a line: it would show a shorter one.
//
// The countdown runs by the steady clock from the start: a setting of the system clock
// meanwhile (by hand, from GNSS time) is no time that passed, and the countdown goes on as
// if the clock had not moved. The start is kept only while the daemon runs.
//
// The length, the running flag and the start time are shared between the bus thread (the
// receivers), the maintenance thread (which persists the length) and the output threads:
// every operation takes the one mutex. A length set from outside is queued for the
// configuration at once (with a database to write to), so that it outlives any stop.
class StartTimer
{
public:
    static constexpr int32_t cDefaultLengthSeconds = 300;
    static constexpr int32_t cCountingDown = 0x01000000;
    // The hours above the hour byte.
    static constexpr int32_t cHighHours = 0x7E000000;
    static constexpr int64_t cMaxPackedSeconds = 16383LL * 3600 + 59 * 60 + 59;

    StartTimer(ConfigManager& config, MessageQueue<DataItem>* messageQueue, DatabaseAccess* database = nullptr);
    ~StartTimer();
    StartTimer(const StartTimer&) = delete;
    StartTimer& operator=(const StartTimer&) = delete;

    // The timer of the process, set once it is built and cleared first thing when it goes;
    // the trigger paths reach it through s_Instance.Use.
    static InstancePointer<StartTimer> s_Instance;

    // Reads the countdown length again from the configuration.
    void LoadConfig();

    // Starts (or restarts from the full length) the countdown of the instance, if any.
    static void StartTimerCountdown();
    void Start();

    // Running: the packed value into packed, published, true. Stopped: false, packed untouched.
    bool TimerValue(int& packed);
    // The start is less than 10 s past or still ahead (whether running or not).
    bool IsPrestart();

    int32_t GetLengthSeconds();
    // Sets the length and, when it changed, queues it; true. A length the packed value
    // cannot carry (beyond cMaxPackedSeconds) is refused with a line: false, nothing changed.
    bool SetLengthSeconds(int32_t seconds);
    // Queues the length as it is now, in whole minutes ("Settings" "TimerStartValue").
    void QueueLength();
    bool IsRunning();
    // Stops the output; a later SetRunning(true) resumes from the old start time.
    void SetRunning(bool running);
    void ToggleRunning();

    // The packed form of r remaining whole seconds (negative after the start); a magnitude
    // beyond cMaxPackedSeconds is held at it.
    static int32_t Pack(int32_t remaining);
    // The magnitude in seconds of a packed value, whole hours and all.
    static int64_t PackedSeconds(int32_t packed);

private:
    // The stored length: whole minutes above 0 that the timer can show; otherwise the
    // default, with a line that says so for a text that is no whole number or a length
    // beyond the timer.
    int32_t ConfiguredLength();
    // The line of a length beyond cMaxPackedSeconds.
    static void RefuseLength(int64_t seconds);
    int32_t RemainingLocked() const;
    void QueueLengthLocked();

    ConfigManager& m_config;
    MessageQueue<DataItem>* m_messageQueue;
    DatabaseAccess* m_database;
    std::mutex m_mutex;
    int32_t m_lengthSeconds = cDefaultLengthSeconds;
    bool m_running = false;
    // The steady clock's time of the start (TimeUtility::SteadyMilliseconds), once started.
    bool m_started = false;
    int64_t m_startSteadyMs = 0;
};
