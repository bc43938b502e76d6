#pragma once

#include "system/CommandRunner.h"

// Starts the program with posix_spawnp: standard input from a pipe that receives the
// input text, standard output into a pipe when it is collected, standard error and
// the environment inherited, every signal unblocked and at its default action.
class CommandRunnerImplementation : public CommandRunner
{
public:
    int Run(const std::vector<std::string>& arguments, const std::string& input, std::string* output) override;
};
