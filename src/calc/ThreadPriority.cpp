/*
 * Copies two constant tables, which fix the task order, to the end of the callers' lists.
 */
#include "calc/ThreadPriority.h"

bool ThreadPriority::BuildTaskList(std::list<eTask>& tasks)
{
    // Two rounds of speed, heading and wind come before each slower task: 3 + 3 + 1 slots, twice.
    static constexpr eTask cCalculationCycle[] = {
        eTaskSpeed, eTaskHeading, eTaskWind,    eTaskSpeed, eTaskHeading, eTaskWind, eTaskTripLog,
        eTaskSpeed, eTaskHeading, eTaskWind,    eTaskSpeed, eTaskHeading, eTaskWind, eTaskDepth,
    };
    // The list is not cleared first, so a second call on the same list leaves 28 entries.
    for (eTask task : cCalculationCycle)
        tasks.push_back(task);
    return true;
}

bool ThreadPriority::BuildDistributionTaskList(std::list<taskList_t>& tasks)
{
    static constexpr taskList_t cDistributionCycle[] = {
        {eTaskWind, ePriorityHigh},          {eTaskTimerAndMOB, ePriorityHigh},  {eTaskHeading, ePriorityHigh},
        {eTaskGNSS, ePriorityMedium},        {eTaskTime, ePriorityLow},          {eTaskDepth, ePriorityHigh},
        {eTaskWaypoint, ePriorityLow},       {eTaskEnvironment, ePriorityLow},   {eTaskTripLog, ePriorityLow},
        {eTaskTides, ePriorityLow},          {eTaskSensors, ePriorityHigh},      {eTaskProcessorData, ePriorityLow},
        {eTaskUserData, ePriorityHigh},      {eTaskEnd, 0},
    };
    for (const taskList_t& entry : cDistributionCycle)
    {
        // Tested before the push, so the marker with its rate of 0 never reaches the list.
        if (entry.taskId == eTaskEnd)
            break;
        tasks.push_back(entry);
    }
    return true;
}
