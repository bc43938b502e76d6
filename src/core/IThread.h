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
    void StopThread();

    // Names the calling thread (at most 15 characters are kept).
    static void SetThreadName(const char* name);

protected:
    // Start rule shared by every owner: set the flag, create the thread running
    // body; on failure log errorLine and clear the flag. Returns the flag.
    template <typename Body>
    bool StartThreadWith(Body body, const char* errorLine);

    void JoinThread();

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
    m_running = true;
    try
    {
        m_thread = std::thread(body);
    }
    catch (const std::exception&)
    {
        LogStartFailure(errorLine);
        m_running = false;
    }
    return m_running.load();
}
