#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <linux/futex.h>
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

// Waits until a thread of that name exists (a new thread names itself a moment after it
// starts), at most 10 s; its id, or 0.
inline pid_t WaitForName(const std::string& name)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t thread = FindByName(name);
    while (thread == 0 && std::chrono::steady_clock::now() < end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        thread = FindByName(name);
    }
    return thread;
}

// Waits until no thread of that name is left, at most 10 s; true once none is. A joined
// thread has ended, but the kernel may list its task a moment longer while it reaps it.
inline bool WaitUntilGone(const std::string& name)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (FindByName(name) != 0)
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// How a thread waits, as the system call it is blocked in shows it.
enum class Wait
{
    Running,  // not blocked (or gone)
    Untimed,  // a wait that ends only when something comes
    Timed,    // a wait or sleep with a time limit
    Other     // blocked in some other call
};

// The wait of a thread of any process, from its task folder (/proc/<pid>/task/<tid>):
// the syscall file names the call and its arguments while the thread is blocked.
inline Wait WaitOf(const std::string& taskFolder)
{
    std::ifstream in(taskFolder + "/syscall");
    std::string first;
    if (!(in >> first) || first == "running" || first.empty() || first[0] == '-')
        return Wait::Running;
    const long number = std::stol(first);
    unsigned long long arg[6] = {};
    for (unsigned long long& value : arg)
    {
        std::string hex;
        in >> hex;
        value = hex.empty() ? 0 : std::stoull(hex, nullptr, 16);
    }
    auto limited = [](bool timed) { return timed ? Wait::Timed : Wait::Untimed; };
    switch (number)
    {
#ifdef SYS_epoll_wait
    case SYS_epoll_wait:
#endif
    case SYS_epoll_pwait:
        return limited(static_cast<int>(arg[3]) >= 0);
#ifdef SYS_epoll_pwait2
    case SYS_epoll_pwait2:
        return limited(arg[3] != 0);
#endif
#ifdef SYS_poll
    case SYS_poll:
        return limited(static_cast<int>(arg[2]) >= 0);
#endif
    case SYS_ppoll:
    case SYS_rt_sigtimedwait:
        return limited(arg[2] != 0);
    case SYS_futex:
    {
        const unsigned long long op = arg[1] & FUTEX_CMD_MASK;
        if (op == FUTEX_WAIT || op == FUTEX_WAIT_BITSET)
            return limited(arg[3] != 0);
        return Wait::Other;
    }
    case SYS_nanosleep:
    case SYS_clock_nanosleep:
        return Wait::Timed;
    default:
        return Wait::Other;
    }
}

// Samples a thread's wait until it is seen in an untimed one (a thread that work wakes now
// and then is caught asleep soon enough), at most for the deadline; returns Untimed, or
// else how it was last seen waiting.
inline Wait RestingWait(const std::string& taskFolder, std::chrono::seconds deadline = std::chrono::seconds(5))
{
    Wait seen = Wait::Running;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end)
    {
        const Wait wait = WaitOf(taskFolder);
        if (wait == Wait::Untimed)
            return wait;
        if (wait != Wait::Running)
            seen = wait;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return seen;
}

// The task folder of a thread of this process.
inline std::string TaskFolder(pid_t thread)
{
    return "/proc/self/task/" + std::to_string(thread);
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
