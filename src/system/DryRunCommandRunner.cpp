/*
 * Turns a command into one log line and reports success.
 */
#include "system/DryRunCommandRunner.h"

#include "core/EventLogger.h"

int DryRunCommandRunner::Run(const std::vector<std::string>& arguments, const std::string& /*input*/,
                             std::string* output)
{
    // The input (a password) is never logged.
    std::string command;
    for (const std::string& argument : arguments)
        command += (command.empty() ? "" : " ") + argument;
    EventLogger::LogEventRateLimit(cWouldRunLogId, "would run: %s", command.c_str());
    // Text left over from an earlier command must not pass for this one's output.
    if (output != nullptr)
        output->clear();
    return 0;
}
