#pragma once

class DataItem;

// What the maintenance loop has carried out, in the order of a tick. The application
// object implements it with its components; the loop owns the schedule.
class MaintenanceDuties
{
public:
    virtual ~MaintenanceDuties() = default;

    // Once, before the first tick: time zone and software version.
    virtual void BeginMaintenance() = 0;
    // Ticks 1, 5, 9 ...: the time stamp to the boards.
    virtual void SendTimeStamp() = 0;
    // Every tick: firmware-update bookkeeping and the link acknowledgement table.
    virtual void LinkMaintenance() = 0;
    // Even ticks: the interface-board display, with the uptime of the tick before.
    virtual void UpdateDisplay(int uptime) = 0;
    // Every tick: configuration reload hints, alarms, barometer history, relays.
    virtual void SecondDuties() = 0;
    // Every tick: the processor statistics, with the uptime of the tick before.
    virtual void RecordStatistics(DataItem& statistics, int uptime) = 0;
    // Every tick: the database write queue and the NMEA 2000 source check.
    virtual void WriteQueue() = 0;
    // The first tick and every tick on which the UTC day changed.
    virtual void DayChanged() = 0;
    // Every tenth tick: network refresh, persistence, data store update, hardware.
    virtual void TenSecondDuties() = 0;
    // Every sixtieth tick: barometer chart, board list, rate-limited errors.
    virtual void MinuteDuties() = 0;
    // The tick's status and statistics items, when they hold anything.
    virtual void Publish(DataItem&& item) = 0;
    // Once, after the last tick: the values the ten-second duty keeps are queued as they
    // are now, and the database queue is written before the stop.
    virtual void EndMaintenance() = 0;
};
