/*
 * Stops and joins the owner's thread; the flag is cleared before the join, which waits until the
 * loop has seen it.
 */
#include "core/IThread.h"

#include "core/EventLogger.h"

#include <sys/prctl.h>

IThread::~IThread()
{
    m_running = false;
    JoinThread();
    // Destroyed from its own thread: nobody else can join it any more.
    if (m_thread.joinable())
        m_thread.detach();
}

void IThread::StopThread()
{
    m_running = false;
    JoinThread();
}

void IThread::JoinThread()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool IThread::JoinEndedThread()
{
    if (!m_thread.joinable())
        return true;
    if (m_thread.get_id() == std::this_thread::get_id())
        return false;
    // An ended loop leaves m_thread joinable, and assigning a new std::thread over a joinable one
    // would terminate the program.
    m_thread.join();
    return true;
}

void IThread::SetThreadName(const char* name)
{
    prctl(PR_SET_NAME, name, 0, 0, 0);
}

void IThread::LogStartFailure(const char* errorLine)
{
    EventLogger::Error(errorLine);
}
