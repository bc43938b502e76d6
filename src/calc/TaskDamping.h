#pragma once

#include "calc/FieldsGiven.h"
#include "core/FieldIds.h"

#include <cstddef>
#include <vector>

class DampingManager;

// The fields each task of a cycle (the calculation or the distribution thread) has the
// damping service damp. A field a task damped in its last run and does not damp now,
// because its input is unknown, has its filter emptied and its damped copy published as
// unknown when the task ends (DampingManager::ForgetDamping): the damped value follows
// its input at once, and the first value back is not averaged with old ones. Used by
// the thread that runs the tasks only.
class TaskDamping
{
public:
    // manager may be null: then nothing is damped and nothing is forgotten.
    TaskDamping(DampingManager* manager, size_t tasks);

    // The task now running (ignored when it is not below tasks); its fields are noted
    // until End.
    void Begin(size_t task);
    // Notes a field the running task damps; nothing outside a task.
    void Damped(eFieldId field);
    // Ends the running task's run.
    void End();
    // Ends the running task's run as one that was left out (an input was busy): its
    // filters keep their samples, and the fields of its last run stand.
    void Keep();

private:
    DampingManager* m_manager;
    std::vector<FieldsGiven> m_byTask;
    FieldsGiven* m_running = nullptr;
};
