#pragma once

#include <atomic>
#include <stdexcept>
#include <thread>

// Base of every long-lived thread owner: one thread and a running flag that the
// thread loop tests once per iteration.
class IThread
{
public:
    IThread() = default;
    IThread(const IThread&) = delete;
    IThread& operator=(const IThread&) = delete;
    virtual ~IThread();

    // Starts the owner's thread; a second call while running does nothing and returns true.
    virtual bool StartThread() = 0;

    bool IsRunning() const { return m_running.load(); }

    // Clears the running flag and joins the thread, unless called from that very thread.
    // An owner whose thread can sleep past the flag wakes it here first.
    virtual void StopThread();

    // Names the calling thread (at most 15 characters are kept).
    static void SetThreadName(const char* name);

protected:
    // Start rule shared by every owner: nothing to do while running; a thread whose
    // loop ended by itself is joined first; then set the flag and create the thread
    // running body. On failure log errorLine and clear the flag. True when the thread
    // runs (or ran). To be
    // called from the controlling thread, never from the owner's own thread.
    template <typename Body>
    bool StartThreadWith(Body body, const char* errorLine);

    void JoinThread();
    // Joins a thread whose loop has ended; false when called from that thread itself,
    // which cannot join itself.
    bool JoinEndedThread();

    std::thread m_thread;
    std::atomic<bool> m_running{false};

private:
    static void LogStartFailure(const char* errorLine);
};

template <typename Body>
bool IThread::StartThreadWith(Body body, const char* errorLine)
{
    if (m_running.load())
        return true;
    if (!JoinEndedThread())
    {
        LogStartFailure(errorLine);
        return false;
    }
    m_running = true;
    try
    {
        m_thread = std::thread(body);
    }
    catch (const std::exception&)
    {
        LogStartFailure(errorLine);
        m_running = false;
        return false;
    }
    // Started: a loop that ends at once may have cleared the flag already.
    return true;
}
