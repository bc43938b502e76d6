#pragma once

#include <cstdint>

class MaintenanceDuties;
class TickSource;

// The one-second maintenance loop of the application: runs the duties on their
// schedule (time stamp on ticks 1, 5, 9 ...; display on even ticks; ten-second and
// minute duties; day change) and publishes the status and statistics items of each
// tick. A stop cuts the tick's wait short, but that tick still runs its duties; then
// "Shutting down O+Z OZPX" is logged and the end duty runs. An exception ends only the
// tick (or step) that threw, with an error line.
class MaintenanceLoop
{
public:
    // The error line of a duty that threw.
    static constexpr const char* cErrorLine = "Exception caught in System Maintenance thread %s";

    MaintenanceLoop(MaintenanceDuties& duties, TickSource& ticks);

    // The body of the maintenance thread; returns after the stop.
    void Run();

    // One tick (the wait done): the number of ticks so far goes up by one.
    void Tick();

    int32_t Ticks() const { return m_tick; }

private:
    MaintenanceDuties& m_duties;
    TickSource& m_ticks;
    int32_t m_tick = 0;
    int32_t m_uptime = 0;
    int64_t m_startSecond = 0;
    int32_t m_lastDay = 0;
};
