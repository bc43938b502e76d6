/*
 * Runs resends on threads that are kept in one process-wide list under a mutex. SendUntilAck
 * registers a flag with OZProtocolHandler and lets Start run the sending loop with that same flag
 * as its stop signal, so an acknowledgement, the caller and StopAll end a resend in the same way.
 * Ended threads stay in the list until the next Start or StopAll joins them.
 */
#include "link/ResendThreads.h"

#include "core/EventLogger.h"
#include "link/MulticastSender.h"
#include "link/OZProtocolHandler.h"

#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace
{
struct Resend
{
    // A thread still joinable when its object is destroyed ends the process, so an entry must be
    // joined before it leaves the list.
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> ended;
};

// At the very end of the process, when nobody called StopAll, the threads still left
// are ended and joined rather than left to run into destroyed objects.
struct ResendList : std::list<Resend>
{
    ~ResendList()
    {
        // Setting every flag before the first join lets the threads wind down side by side instead
        // of one after another.
        for (Resend& resend : *this)
            resend.stop->store(true);
        for (Resend& resend : *this)
            if (resend.thread.joinable())
                resend.thread.join();
    }
};

std::mutex& Mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::list<Resend>& Threads()
{
    static ResendList threads;
    return threads;
}

// Joins the threads that have ended; the caller holds the mutex.
void JoinEnded()
{
    std::list<Resend>& threads = Threads();
    for (auto it = threads.begin(); it != threads.end();)
    {
        // Only threads that have finished their work are joined, so the caller does not wait for a
        // resend still in progress.
        if (it->ended->load())
        {
            it->thread.join();
            it = threads.erase(it);
        }
        else
            ++it;
    }
}
} // namespace

void ResendThreads::Start(std::shared_ptr<std::atomic<bool>> stop, std::function<void()> resend)
{
    std::lock_guard<std::mutex> lock(Mutex());
    JoinEnded();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([resend = std::move(resend), ended] {
        // An exception that leaves this call would terminate the process, so the function passed
        // in has to catch its own.
        resend();
        ended->store(true);
    });
    Threads().push_back({std::move(thread), std::move(stop), std::move(ended)});
}

std::shared_ptr<std::atomic<bool>> ResendThreads::SendUntilAck(unsigned short port, std::vector<unsigned char> message,
                                                                unsigned char recipient, unsigned char recipientInstance,
                                                                std::chrono::milliseconds interval,
                                                                std::chrono::milliseconds timeout, const char* what)
{
    auto acknowledged = std::make_shared<std::atomic<bool>>(false);
    // Byte 6 follows the link id, the version and the four timestamp bytes; a shorter message
    // falls back to 0.
    const unsigned char sequence = message.size() > 6 ? message[6] : 0;
    // Registering before the thread starts keeps a very quick acknowledgement from being missed.
    OZProtocolHandler::RegisterAck(sequence, recipient, recipientInstance, acknowledged);
    try
    {
        // The thread keeps only the pointer to the text in what, so that text must outlive it.
        Start(acknowledged, [port, message = std::move(message), interval, timeout, acknowledged, what] {
            try
            {
                MulticastSender::SendUntilAck(port, message, interval, timeout, acknowledged);
            }
            catch (const std::exception& e)
            {
                // The flag is also set on giving up, which lets the handler's Maintenance erase
                // the registration. A set flag therefore does not prove an acknowledgement.
                acknowledged->store(true);
                EventLogger::ErrorRateLimit(cSendFailedLogId, "Unable to send %s %s", what, e.what());
            }
        });
    }
    catch (const std::exception& e)
    {
        acknowledged->store(true);
        EventLogger::ErrorRateLimit(cStartFailedLogId, "Unable to start %s thread %s", what, e.what());
    }
    return acknowledged;
}

void ResendThreads::StopAll()
{
    // The entries are swapped out under the lock and joined after it is released, so Start and
    // Count are not held up by the joins.
    ResendList threads;
    {
        std::lock_guard<std::mutex> lock(Mutex());
        threads.swap(Threads());
    }
    // The list's end sets every stop flag and joins every thread.
}

std::size_t ResendThreads::Count()
{
    std::lock_guard<std::mutex> lock(Mutex());
    return Threads().size();
}
