/*
 * Finds out whether a host answers by running the system's ping command and reading its printed
 * output. The target text must pass the address check before a command is built from it; the
 * captured lines are then searched for an echo reply. A refusal, a failed start and an exception
 * all end as false.
 */
#include "system/PingRequest.h"

#include "core/EventLogger.h"
#include "system/SystemUtility.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cctype>
#include <exception>
#include <netinet/in.h>
#include <sstream>
#include <vector>

namespace
{
constexpr int cRefusedErrorId = 0x30004;
// ping's banner and the lines of the first probes are looked at, each cut to this length.
constexpr int cLinesExamined = 5;
constexpr size_t cMaxLineLength = 126;
constexpr size_t cMaxHostNameLength = 253;
} // namespace

bool PingRequest::IsPingableAddress(const std::string& address)
{
    in_addr v4{};
    in6_addr v6{};
    // An IPv6 literal has to match here, since its colons would fail the character test below.
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1 || inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return true;
    if (address.empty() || address.size() > cMaxHostNameLength || address[0] == '-')
        return false;
    for (unsigned char c : address)
        if (!std::isalnum(c) && c != '.' && c != '-')
            return false;
    return true;
}

bool PingRequest::Ping(const std::string& address)
{
    if (address.empty())
        return false;
    if (!IsPingableAddress(address))
    {
        // Clears a leftover errno, which the error line would otherwise add as the reason.
        errno = 0;
        EventLogger::ErrorRateLimit(cRefusedErrorId, "Ping refused: not an IP address or host name");
        return false;
    }
    try
    {
        std::string output;
        const int status = SystemUtility::RunAsUser(
            {"ping", "-s", "0", "-c", "4", "-w", std::to_string(cDeadlineSeconds), "--", address}, &output);
        // Only a negative status means that ping did not run; its own exit status is not judged,
        // the output decides.
        if (status < 0)
        {
            EventLogger::ErrorRateLimit(cPingNotStartedLogId, "Failed to Open Ping Request");
            return false;
        }
        std::istringstream lines(output);
        std::string line;
        for (int number = 1; number <= cLinesExamined && std::getline(lines, line); ++number)
        {
            if (number == 1)
                continue;
            line.resize(std::min(line.size(), cMaxLineLength));
            // An unreachable report can carry "icmp_seq=" too, but no "ttl=", so both are
            // required.
            if (line.find("icmp_seq=") != std::string::npos && line.find("ttl=") != std::string::npos)
                return true;
        }
        return false;
    }
    catch (const std::exception&)
    {
        EventLogger::ErrorRateLimit(cPingFailedLogId, "Failed to Ping");
        return false;
    }
}
