#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

// The threads that resend a board-link message until it is acknowledged. None is left
// to itself: each is kept here, joined once it has ended, and at the end of the process
// StopAll ends and joins the rest, so no resend outlives the objects it uses.
class ResendThreads
{
public:
    // Runs resend on a thread of its own; setting stop ends its resending. Threads that
    // have ended are joined first. Raises std::system_error when no thread can be made.
    static void Start(std::shared_ptr<std::atomic<bool>> stop, std::function<void()> resend);

    // Sets every stop flag and joins every thread. Called by the application at its end.
    static void StopAll();

    // Threads not joined yet (ended ones included until the next Start or StopAll).
    static std::size_t Count();
};
