#include "system/CommandRunnerImplementation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TEST(CommandRunnerImplementationTest, InputReachesTheProgramAndOutputComesBack)
{
    CommandRunnerImplementation runner;
    std::string output;
    EXPECT_EQ(runner.Run({"cat"}, "secret\n", &output), 0);
    EXPECT_EQ(output, "secret\n");
}

TEST(CommandRunnerImplementationTest, ArgumentsAreNeverSeenByAShell)
{
    CommandRunnerImplementation runner;
    std::string home = std::getenv("HOME");
    std::string marker = home + "/injected";
    std::string argument = "a; touch " + marker + " $(touch " + marker + ") `touch " + marker + "` \"q' | x";
    std::string output;
    EXPECT_EQ(runner.Run({"printf", "%s", argument}, "", &output), 0);
    EXPECT_EQ(output, argument);
    struct stat info;
    EXPECT_NE(::stat(marker.c_str(), &info), 0);
}

TEST(CommandRunnerImplementationTest, StatusAndStartFailures)
{
    CommandRunnerImplementation runner;
    EXPECT_EQ(runner.Run({"true"}, "", nullptr), 0);
    EXPECT_EQ(runner.Run({"sh", "-c", "exit 3"}, "", nullptr), 3);
    EXPECT_EQ(runner.Run({"ozp-no-such-program"}, "", nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(runner.Run({}, "", nullptr), -1);
}

TEST(CommandRunnerImplementationTest, ProgramThatIgnoresItsInputDoesNotStopTheProcess)
{
    // A large input to a program that exits at once breaks the pipe; the write must
    // fail quietly instead of raising SIGPIPE.
    CommandRunnerImplementation runner;
    std::string input(1 << 20, 'x');
    EXPECT_EQ(runner.Run({"true"}, input, nullptr), 0);
}

namespace
{
// Whether the process has ended: gone, or a zombie its new parent has not collected yet.
bool Ended(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z');
}
} // namespace

// A program outlives neither the process that ran it nor the thread that did: killed
// (even with SIGKILL), its commands end with it.
TEST(CommandRunnerImplementationTest, AProgramEndsWhenItsProcessIsKilled)
{
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0)
    {
        // The owner runs a program that tells its process number and waits.
        ::close(report[0]);
        ::dup2(report[1], STDOUT_FILENO);
        ::close(report[1]);
        CommandRunnerImplementation runner;
        runner.Run({"sh", "-c", "echo $$; exec sleep 120"}, "", nullptr);
        ::_exit(0);
    }
    ::close(report[1]);
    std::string line;
    char c = 0;
    while (::read(report[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    ASSERT_FALSE(line.empty());
    const pid_t program = static_cast<pid_t>(std::stol(line));
    EXPECT_FALSE(Ended(program));

    ::kill(owner, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    ::close(report[0]);
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i)
    {
        ended = Ended(program);
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "the program outlived its process";
    if (!ended)
        ::kill(program, SIGKILL);
}

// The program starts with no signal blocked, whatever the thread that runs it blocks.
TEST(CommandRunnerImplementationTest, TheProgramStartsWithNoSignalBlocked)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigset_t previous;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &previous), 0);
    CommandRunnerImplementation runner;
    std::string output;
    EXPECT_EQ(runner.Run({"sh", "-c", "grep '^SigBlk' /proc/self/status"}, "", &output), 0);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(output, "SigBlk:\t0000000000000000\n");
}
