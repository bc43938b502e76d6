/*
 * Runs a countdown as a length and a start time: the remaining time is worked out anew at each
 * request, so no thread has to tick. Start notes the steady clock, RemainingLocked subtracts the
 * elapsed seconds from the length, and TimerValue packs the result and publishes it. The length
 * comes from the configuration through ConfiguredLength or from outside through SetLengthSeconds,
 * and both refuse one beyond cMaxPackedSeconds.
 */
#include "sensors/StartTimer.h"

#include "config/ConfigManager.h"
#include "config/ConfigNames.h"
#include "config/DatabaseAccess.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/FieldIds.h"
#include "core/SenderIds.h"
#include "core/StringUtils.h"
#include "core/TimeUtility.h"

#include <algorithm>
#include <cstdlib>
#include <string>

InstancePointer<StartTimer> StartTimer::s_Instance;

namespace
{
constexpr int cRefusedLengthLogId = 11124;
} // namespace

StartTimer::StartTimer(ConfigManager& config, MessageQueue<DataItem>* messageQueue, DatabaseAccess* database)
    : m_config(config), m_messageQueue(messageQueue), m_database(database)
{
    // The length is in place before s_Instance lets the trigger paths reach the timer.
    m_lengthSeconds = ConfiguredLength();
    s_Instance.Set(this);
}

StartTimer::~StartTimer()
{
    s_Instance.Clear(this);
}

// Empty text leaves minutes at 0 and so gives the default without a line, as do 0 and negative
// numbers. The largest length taken is 983039 minutes (58982340 s); 983040 minutes is 58982400 s,
// one more than cMaxPackedSeconds.
int32_t StartTimer::ConfiguredLength()
{
    const std::string text = m_config.GetStringValue(Section::cSettings, Key::cTimerStartValue);
    int minutes = 0;
    if (!text.empty() && !read_int(text, 10, minutes))
    {
        // The line says what is used: the default length (a whole number of minutes too
        // large for the timer is refused as such).
        long long whole = 0;
        if (!read_whole_number(text, -cLargestExactWholeNumber, cLargestExactWholeNumber, whole))
            ConfigManager::ReportBadSetting(Section::cSettings, Key::cTimerStartValue, text,
                                            "is not a whole number: using " +
                                                std::to_string(cDefaultLengthSeconds / 60) + " minutes");
        else if (whole > 0)
            RefuseLength(whole * 60);
        return cDefaultLengthSeconds;
    }
    // Widened before the multiplication: 40000000 minutes fit an int, but their 2400000000 seconds
    // do not.
    const int64_t seconds = static_cast<int64_t>(minutes) * 60;
    if (seconds <= 0)
        return cDefaultLengthSeconds;
    // A length the packed value cannot carry would show as a shorter countdown.
    if (seconds > cMaxPackedSeconds)
    {
        RefuseLength(seconds);
        return cDefaultLengthSeconds;
    }
    return static_cast<int32_t>(seconds);
}

void StartTimer::RefuseLength(int64_t seconds)
{
    EventLogger::ErrorRateLimit(cRefusedLengthLogId,
                                "Start timer length of %lld s refused: the timer shows no more than 16383:59:59",
                                static_cast<long long>(seconds));
}

// A countdown under way takes the new length at once, as only the start time is fixed: 100 s after
// the start, a change from 300 to 600 moves the remaining time from 200 to 500.
void StartTimer::LoadConfig()
{
    const int32_t length = ConfiguredLength();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lengthSeconds = length;
}

void StartTimer::StartTimerCountdown()
{
    s_Instance.Use([](StartTimer& timer) { timer.Start(); });
}

void StartTimer::Start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_startSteadyMs = TimeUtility::SteadyMilliseconds();
    m_started = true;
    m_running = true;
}

// The caller holds m_mutex. Elapsed time is cut to whole seconds, so a 300 s countdown still gives
// 300 after 999 ms and 299 after 1000 ms.
int32_t StartTimer::RemainingLocked() const
{
    // Never started: the start is long past.
    if (!m_started)
        return INT32_MIN;
    // The time that passed since the start, whatever the system clock did meanwhile.
    const int64_t elapsed = (TimeUtility::SteadyMilliseconds() - m_startSteadyMs) / 1000;
    // Held within 32 bits rather than wrapped (a countdown left to run for decades).
    return static_cast<int32_t>(std::clamp<int64_t>(m_lengthSeconds - elapsed, INT32_MIN, INT32_MAX));
}

int32_t StartTimer::Pack(int32_t remaining)
{
    // Widened before the absolute value is taken: INT32_MIN, the result for a timer never started,
    // has no positive counterpart in 32 bits.
    const int64_t magnitude = std::min<int64_t>(std::llabs(static_cast<int64_t>(remaining)), cMaxPackedSeconds);
    const int64_t hours = magnitude / 3600;
    // 300 s pack to 0x01000500. 300 hours (0x12C) put 0x2C in the hour byte and 1 at bit 25, which
    // with the counting-down bit gives 0x032C0000.
    int64_t packed = (magnitude % 60) | (((magnitude / 60) % 60) << 8) | ((hours & 0xFF) << 16) | ((hours >> 8) << 25);
    if (remaining >= 1)
        packed |= cCountingDown;
    return static_cast<int32_t>(packed);
}

int64_t StartTimer::PackedSeconds(int32_t packed)
{
    // Bit 24 is left out, so the sign is lost: 10 s before and 10 s after the start both give 10.
    const int64_t hours = ((packed >> 16) & 0xFF) | (static_cast<int64_t>((packed & cHighHours) >> 25) << 8);
    return hours * 3600 + ((packed >> 8) & 0xFF) * 60 + (packed & 0xFF);
}

bool StartTimer::TimerValue(int& packed)
{
    int32_t value = 0;
    {
        // The lock ends before the value is published, so the queue is not entered with m_mutex
        // held.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running)
            return false;
        value = Pack(RemainingLocked());
    }
    packed = value;
    if (m_messageQueue != nullptr)
    {
        DataItem item(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');
        item.AddIntegerDataElement(eFieldRaceStartTimer, static_cast<long>(value), true);
        m_messageQueue->PublishData(std::move(item));
    }
    return true;
}

bool StartTimer::IsPrestart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With a length of 300 s this holds up to 309999 ms after the countdown began (remaining -9)
    // and ends at 310000 ms.
    return RemainingLocked() >= -9;
}

int32_t StartTimer::GetLengthSeconds()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lengthSeconds;
}

bool StartTimer::SetLengthSeconds(int32_t seconds)
{
    if (seconds > cMaxPackedSeconds)
    {
        RefuseLength(seconds);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // An unchanged length causes no database write.
    if (m_lengthSeconds == seconds)
        return true;
    m_lengthSeconds = seconds;
    QueueLengthLocked();
    return true;
}

void StartTimer::QueueLength()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QueueLengthLocked();
}

// The caller holds m_mutex, which is not recursive: SetLengthSeconds must call this form and not
// QueueLength. The division drops odd seconds, so 330 s is queued as 5 while the timer itself
// keeps 330.
void StartTimer::QueueLengthLocked()
{
    if (m_database == nullptr)
        return;
    m_database->QueueDatabaseUpdate(Section::cSettings, Key::cTimerStartValue, std::to_string(m_lengthSeconds / 60));
}

bool StartTimer::IsRunning()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

void StartTimer::SetRunning(bool running)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = running;
}

void StartTimer::ToggleRunning()
{
    // Read and flipped under one lock; IsRunning followed by SetRunning could overwrite another
    // thread's change in between.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = !m_running;
}
