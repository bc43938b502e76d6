#include "system/CommandRunnerImplementation.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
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
} // namespace

int CommandRunnerImplementation::Run(const std::vector<std::string>& arguments, const std::string& input,
                                     std::string* output)
{
    if (arguments.empty() || arguments[0].empty())
    {
        errno = EINVAL;
        return -1;
    }

    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    if (::pipe2(inPipe, O_CLOEXEC) != 0)
        return -1;
    if (output != nullptr && ::pipe2(outPipe, O_CLOEXEC) != 0)
    {
        int saved = errno;
        CloseIfOpen(inPipe[0]);
        CloseIfOpen(inPipe[1]);
        errno = saved;
        return -1;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    if (output != nullptr)
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);

    // The daemon blocks its stop signals on every thread but one; the command must
    // start with none blocked and SIGPIPE at its default action.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int spawnResult = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    CloseIfOpen(inPipe[0]);
    CloseIfOpen(outPipe[1]);

    if (spawnResult != 0)
    {
        CloseIfOpen(inPipe[1]);
        CloseIfOpen(outPipe[0]);
        errno = spawnResult;
        return -1;
    }

    WriteInput(inPipe[1], input);
    CloseIfOpen(inPipe[1]);
    int status = 0;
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
