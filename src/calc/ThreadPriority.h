#pragma once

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

// The order in which the cycles run their tasks.
class ThreadPriority
{
public:
    // The calculation cycle: speed, heading and wind four times each, the trip logs once
    // in the seventh slot and depth once in the last (14 slots). Appends to the list.
    static bool BuildTaskList(std::list<eTask>& tasks);
};
