#include "calc/ThreadPriority.h"

bool ThreadPriority::BuildTaskList(std::list<eTask>& tasks)
{
    static constexpr eTask cCalculationCycle[] = {
        eTaskSpeed, eTaskHeading, eTaskWind,    eTaskSpeed, eTaskHeading, eTaskWind, eTaskTripLog,
        eTaskSpeed, eTaskHeading, eTaskWind,    eTaskSpeed, eTaskHeading, eTaskWind, eTaskDepth,
    };
    for (eTask task : cCalculationCycle)
        tasks.push_back(task);
    return true;
}
