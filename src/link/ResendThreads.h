#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// The threads that resend a board-link message until it is acknowledged. None is left
// to itself: each is kept here, joined once it has ended, and at the end of the process
// StopAll ends and joins the rest, so no resend outlives the objects it uses.
class ResendThreads
{
public:
    static constexpr int cSendFailedLogId = 0xB24A;
    static constexpr int cStartFailedLogId = 0xB24B;

    // Runs resend on a thread of its own; setting stop ends its resending. Threads that
    // have ended are joined first. Raises std::system_error when no thread can be made.
    static void Start(std::shared_ptr<std::atomic<bool>> stop, std::function<void()> resend);

    // The acknowledged send of a finished board-link message: registers the flag the
    // acknowledgement of its sequence number (header byte 6) from the recipient sets, then
    // sends it on the port at once and every interval on a thread of its own until that
    // flag is set or the time-out has passed. Setting the returned flag ends the resending.
    // A socket or thread that cannot be set up is logged ("Unable to send <what> ..." or
    // "Unable to start <what> thread ...") and gives the frame up; nothing is raised.
    static std::shared_ptr<std::atomic<bool>> SendUntilAck(unsigned short port, std::vector<unsigned char> message,
                                                           unsigned char recipient, unsigned char recipientInstance,
                                                           std::chrono::milliseconds interval,
                                                           std::chrono::milliseconds timeout, const char* what);

    // Sets every stop flag and joins every thread. Called by the application at its end.
    static void StopAll();

    // Threads not joined yet (ended ones included until the next Start or StopAll).
    static std::size_t Count();
};
