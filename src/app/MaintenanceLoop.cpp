/*
 * Runs periodic duties: a setup step, then one tick per wait until the tick source reports a stop,
 * then a closing step. Run paces the ticks and catches what they throw, while Tick picks the
 * duties due from a running count. The status and statistics items are filled along the way and
 * published last, so a duty that throws costs its tick the later duties and both items.
 */
#include "app/MaintenanceLoop.h"

#include "app/MaintenanceDuties.h"
#include "app/TickSource.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/TimeUtility.h"

#include <exception>
#include <utility>

namespace
{
constexpr int cTimeStampPeriodTicks = 4;
constexpr int cDisplayPeriodTicks = 2;
constexpr int cTenSecondTicks = 10;
constexpr int cMinuteTicks = 60;
} // namespace

MaintenanceLoop::MaintenanceLoop(MaintenanceDuties& duties, TickSource& ticks) : m_duties(duties), m_ticks(ticks)
{
}

void MaintenanceLoop::Run()
{
    try
    {
        // Taken before the setup step, so uptime still counts from here when that step throws.
        m_startSecond = TimeUtility::CurrentTimestampSeconds();
        m_duties.BeginMaintenance();
    }
    catch (const std::exception& e)
    {
        EventLogger::Error(cErrorLine, e.what());
    }

    // The flag is tested before each tick. A stop cuts the tick's one-second sleep
    // short, but the tick it interrupted still runs its duties before the loop ends.
    while (m_ticks.Running())
    {
        m_ticks.WaitForTick();
        try
        {
            Tick();
        }
        catch (const std::exception& e)
        {
            EventLogger::Error(cErrorLine, e.what());
        }
    }

    EventLogger::LogEvent("Shutting down O+Z OZPX");
    try
    {
        m_duties.EndMaintenance();
    }
    catch (const std::exception& e)
    {
        EventLogger::Error(cErrorLine, e.what());
    }
}

void MaintenanceLoop::Tick()
{
    // Counted before any duty runs, so a tick that throws is not repeated: ten-second work lost on
    // tick 10 next comes due on tick 20.
    ++m_tick;
    DataItem status(eSenderTimeStamp, eInstanceExternal1, nullptr, 'A');
    DataItem statistics(eSenderOZProcessor, eInstanceInternal, nullptr, 'A');

    if ((m_tick - 1) % cTimeStampPeriodTicks == 0)
        m_duties.SendTimeStamp();

    m_duties.LinkMaintenance();
    if (m_tick % cDisplayPeriodTicks == 0)
        m_duties.UpdateDisplay(m_uptime);

    m_duties.SecondDuties();

    // One reading serves all three time fields, so on tick 60 they carry the same value.
    const int64_t now = TimeUtility::CurrentTimestampMilliseconds();
    status.AddIntegerDataElement(eFieldStatusTime1s, static_cast<long>(now), true);
    m_duties.RecordStatistics(statistics, m_uptime);
    m_uptime = static_cast<int32_t>(TimeUtility::CurrentTimestampSeconds() - m_startSecond);

    m_duties.WriteQueue();

    const int32_t day = TimeUtility::GetCurrentUTCDay();
    if (day != m_lastDay)
    {
        m_duties.DayChanged();
        // Set only once the duty has returned: if it throws, the day still differs and the next
        // tick tries again.
        m_lastDay = day;
    }

    if (m_tick % cTenSecondTicks == 0)
    {
        m_duties.TenSecondDuties();
        status.AddIntegerDataElement(eFieldStatusTime10s, static_cast<long>(now), true);
    }

    if (m_tick % cMinuteTicks == 0)
    {
        status.AddIntegerDataElement(eFieldStatusTime60s, static_cast<long>(now), true);
        m_duties.MinuteDuties();
    }

    if (!status.m_elements.empty())
        m_duties.Publish(std::move(status));
    if (!statistics.m_elements.empty())
        m_duties.Publish(std::move(statistics));
}
