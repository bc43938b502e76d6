#pragma once

#include "system/CommandRunner.h"

// Starts the program in a child process (found on PATH as execvp finds it): standard
// input from a pipe that receives the input text, standard output into a pipe when it
// is collected, standard error and the environment inherited, every signal unblocked and
// SIGPIPE at its default action. The child is killed when the thread that started it
// ends, so that no command outlives the daemon (parent-death signal, SIGKILL); sudo and
// other programs that change their user drop that signal.
class CommandRunnerImplementation : public CommandRunner
{
public:
    int Run(const std::vector<std::string>& arguments, const std::string& input, std::string* output) override;
};
