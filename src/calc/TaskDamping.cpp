/*
 * Keeps one record of damped fields per task, and m_running points at the one in use. Begin
 * selects it, Damped adds to it, and End or Keep closes its round.
 */
#include "calc/TaskDamping.h"

#include "calc/DampingManager.h"
#include "core/SenderIds.h"

TaskDamping::TaskDamping(DampingManager* manager, size_t tasks) : m_manager(manager), m_byTask(tasks) {}

void TaskDamping::Begin(size_t task)
{
    m_running = task < m_byTask.size() ? &m_byTask[task] : nullptr;
}

void TaskDamping::Damped(eFieldId field)
{
    if (m_running != nullptr)
        m_running->Give(field);
}

void TaskDamping::Keep()
{
    if (m_running != nullptr)
        m_running->KeepRound();
    m_running = nullptr;
}

void TaskDamping::End()
{
    if (m_running == nullptr)
        return;
    FieldsGiven& ended = *m_running;
    // Cleared before the callbacks run, so a Damped call made from one would note nothing.
    m_running = nullptr;
    if (m_manager != nullptr)
        ended.EndRound([this](eFieldId field)
                       { m_manager->ForgetDamping(field, eSenderOZProcessor, eInstanceInternal); });
}
