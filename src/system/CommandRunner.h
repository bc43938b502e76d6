#pragma once

#include <string>
#include <vector>

// Runs an operating-system command. The command is a program and its arguments,
// started directly and never through a shell, so no text in it has a meaning to a
// shell. SystemUtility runs every command through one of these; tests replace it.
class CommandRunner
{
public:
    virtual ~CommandRunner();

    // Runs arguments[0] (looked up on PATH) with the remaining arguments, writes input
    // to its standard input and closes it, and waits for the program to end. When
    // output is not null, the program's standard output is collected into it.
    // Returns the exit status (0 is success), or -1 when the program could not be
    // started or did not end normally (errno then tells why, where there is a reason).
    // An exception while collecting the output is passed on once the program has ended;
    // what was collected so far stays in output.
    virtual int Run(const std::vector<std::string>& arguments, const std::string& input, std::string* output) = 0;

    // The runner only logs each command and runs none (its status 0 says nothing was
    // done): a caller that must know whether the system was changed asks this.
    virtual bool OnlyLogs() const { return false; }
};
