#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// The kernel's view of the threads of this process, for tests that must know that a
// thread is blocked (waiting on a lock or a condition) rather than guess it with a sleep.
namespace ThreadState
{
// The id of the calling thread as /proc/self/task names it.
inline pid_t CurrentId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The state letter of a thread of this process ('R' running, 'S' sleeping, 'D' waiting
// on the disk), or '\0' once it has gone.
inline char Of(pid_t thread)
{
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // "<tid> (<name>) <state> ...": the name may hold blanks and brackets, so the state
    // follows the last closing bracket.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return '\0';
    return stat[close + 2];
}

// The first thread of this process whose name (as IThread::SetThreadName gave it,
// trailing blanks aside) is name; 0 when there is none.
inline pid_t FindByName(const std::string& name)
{
    auto trimmed = [](std::string text) {
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n'))
            text.pop_back();
        return text;
    };
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        if (trimmed(comm) == trimmed(name))
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return 0;
}

// Waits until the thread sleeps in the kernel (blocked), or until done() holds, or the
// deadline passes; true when it was seen blocked.
template <typename Done>
bool WaitUntilBlocked(pid_t thread, Done done, std::chrono::seconds deadline = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end && !done())
    {
        const char state = Of(thread);
        if (state == 'S' || state == 'D')
            return true;
        if (state == '\0')
            return false;
        std::this_thread::yield();
    }
    return false;
}
} // namespace ThreadState
