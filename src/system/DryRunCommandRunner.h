#pragma once

#include "system/CommandRunner.h"

// The command runner of a machine whose system must not be changed (a developer's
// computer, a test run): it runs nothing and logs the event "would run: " and the
// command. Every command then counts as done, with no output.
class DryRunCommandRunner : public CommandRunner
{
public:
    // Rate-limited: web requests (a date, a new interfaces file) cause the lines.
    static constexpr int cWouldRunLogId = 0xB308;

    int Run(const std::vector<std::string>& arguments, const std::string& input, std::string* output) override;
    bool OnlyLogs() const override { return true; }
};
