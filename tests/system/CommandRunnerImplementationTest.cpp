#include "system/CommandRunnerImplementation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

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
