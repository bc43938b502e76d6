#include "system/CommandRunnerImplementation.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <cstdlib>
#include <sys/prctl.h>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Writes the whole text to the pipe. A program that ends without reading its input
// makes the write fail with EPIPE; SIGPIPE is held back on this thread meanwhile, so
// that it cannot end the process, and a SIGPIPE raised by the write is taken away.
void WriteInput(int fd, const std::string& input)
{
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
    sigset_t pending;
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;

    size_t written = 0;
    bool brokenPipe = false;
    while (written < input.size())
    {
        ssize_t n = ::write(fd, input.data() + written, input.size() - written);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            brokenPipe = errno == EPIPE;
            break;
        }
        written += static_cast<size_t>(n);
    }

    if (brokenPipe && !wasPending)
    {
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR)
        {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

void ReadOutput(int fd, std::string& output)
{
    char buffer[512];
    for (;;)
    {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buffer, static_cast<size_t>(n));
    }
}

// The paths to try for the program, in the order execvp tries them: the name itself when
// it holds a '/', else the name in each folder of PATH.
std::vector<std::string> ProgramPaths(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return {program};
    const char* variable = std::getenv("PATH");
    const std::string path = variable != nullptr ? variable : "/bin:/usr/bin";
    std::vector<std::string> paths;
    size_t start = 0;
    for (;;)
    {
        const size_t end = path.find(':', start);
        std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        paths.push_back((folder.empty() ? std::string(".") : folder) + "/" + program);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return paths;
}

// Moves a pipe end to the standard descriptor, open across the program's start.
void MoveTo(int fd, int standard)
{
    if (fd == standard)
        ::fcntl(fd, F_SETFD, 0);
    else
        ::dup2(fd, standard);
}

// The child between fork and the program's start: system calls only. The program is
// killed when the thread that started it ends, the daemon's end included (even a kill
// -9 of the daemon), so that no command outlives it; a program that changes its user
// (sudo) drops that signal. Every signal starts unblocked and SIGPIPE at its default
// action (the daemon blocks its stop signals on all threads but one).
[[noreturn]] void StartChild(pid_t parent, int input, int output, int startReport,
                             const std::vector<const char*>& paths, char* const* argv)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
    MoveTo(input, STDIN_FILENO);
    if (output >= 0)
        MoveTo(output, STDOUT_FILENO);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    struct sigaction defaultAction{};
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaultAction, nullptr);
    int error = ENOENT;
    for (const char* path : paths)
    {
        ::execve(path, argv, environ);
        // As execvp: a program found but not runnable is the reason, unless another
        // folder has one that runs.
        if (errno != ENOENT && errno != ENOTDIR)
            error = errno;
    }
    ssize_t ignored = ::write(startReport, &error, sizeof(error));
    (void)ignored;
    ::_exit(127);
}
} // namespace

int CommandRunnerImplementation::Run(const std::vector<std::string>& arguments, const std::string& input,
                                     std::string* output)
{
    if (arguments.empty() || arguments[0].empty())
    {
        errno = EINVAL;
        return -1;
    }

    // Everything the child needs is made before the fork: between the fork and the
    // program's start the child makes system calls only.
    const std::vector<std::string> paths = ProgramPaths(arguments[0]);
    std::vector<const char*> pathTexts;
    pathTexts.reserve(paths.size());
    for (const std::string& path : paths)
        pathTexts.push_back(path.c_str());
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int startPipe[2] = {-1, -1};
    if (::pipe2(inPipe, O_CLOEXEC) != 0)
        return -1;
    if ((output != nullptr && ::pipe2(outPipe, O_CLOEXEC) != 0) || ::pipe2(startPipe, O_CLOEXEC) != 0)
    {
        const int saved = errno;
        for (int* fd : {&inPipe[0], &inPipe[1], &outPipe[0], &outPipe[1]})
            CloseIfOpen(*fd);
        errno = saved;
        return -1;
    }

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        StartChild(parent, inPipe[0], outPipe[1], startPipe[1], pathTexts, argv.data());
    const int forkError = errno;
    CloseIfOpen(inPipe[0]);
    CloseIfOpen(outPipe[1]);
    CloseIfOpen(startPipe[1]);
    if (pid < 0)
    {
        CloseIfOpen(inPipe[1]);
        CloseIfOpen(outPipe[0]);
        CloseIfOpen(startPipe[0]);
        errno = forkError;
        return -1;
    }

    // The start pipe closes when the program starts; a child that could not start it
    // writes the reason first.
    int startError = 0;
    ssize_t got = 0;
    while ((got = ::read(startPipe[0], &startError, sizeof(startError))) < 0 && errno == EINTR)
    {
    }
    CloseIfOpen(startPipe[0]);
    int status = 0;
    if (got == static_cast<ssize_t>(sizeof(startError)))
    {
        CloseIfOpen(inPipe[1]);
        CloseIfOpen(outPipe[0]);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        errno = startError;
        return -1;
    }

    WriteInput(inPipe[1], input);
    CloseIfOpen(inPipe[1]);
    try
    {
        if (output != nullptr)
            ReadOutput(outPipe[0], *output);
    }
    catch (...)
    {
        // Collecting the output failed (out of memory): the program is still waited for.
        CloseIfOpen(outPipe[0]);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        throw;
    }
    CloseIfOpen(outPipe[0]);

    while (::waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    errno = 0;
    return -1;
}
