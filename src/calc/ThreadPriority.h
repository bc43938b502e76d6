#pragma once

#include <cstdint>
#include <list>

// The tasks of the fixed cycles. The calculation thread acts on wind, speed, heading,
// depth and trip logs; the distribution thread's schedule uses every value, eTaskEnd
// closing its table.
enum eTask
{
    eTaskWind = 0,
    eTaskSpeed = 1,
    eTaskHeading = 2,
    eTaskGNSS = 3,
    eTaskWaypoint = 4,
    eTaskDepth = 5,
    eTaskEnvironment = 6,
    eTaskTripLog = 7,
    eTaskTimerAndMOB = 8,
    eTaskTime = 9,
    eTaskTides = 10,
    eTaskSensors = 11,
    eTaskProcessorData = 12,
    eTaskUserData = 13,
    eTaskEnd = 14,
};

// How often a task of the distribution schedule runs: every pass, every second pass
// (even pass counter) or every fourth pass (counter mod 4 = 0).
enum ePriority : uint32_t
{
    ePriorityLow = 1,
    ePriorityMedium = 2,
    ePriorityHigh = 4,
};

// One entry of the distribution schedule: the task (an eTask value) and its rate (an
// ePriority value).
struct taskList_t
{
    uint32_t taskId;
    uint32_t rate;
};

// The order in which the cycles run their tasks.
class ThreadPriority
{
public:
    // The calculation cycle: speed, heading and wind four times each, the trip logs once
    // in the seventh slot and depth once in the last (14 slots). Appends to the list.
    static bool BuildTaskList(std::list<eTask>& tasks);
    // The distribution cycle: its 13 tasks with their rates, in slot order (the table
    // ends at its eTaskEnd marker, which is not appended). Appends to the list.
    static bool BuildDistributionTaskList(std::list<taskList_t>& tasks);
};
