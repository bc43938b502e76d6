#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the body in a child process (which may change its mounts or give up root, as root
// passes every permission check) and returns the text it reported; "set-up failed" when it
// gave none. The child must end with status 0.
inline std::string InChild(const std::function<std::string()>& body)
{
    int report[2];
    if (::pipe(report) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "no child";
    if (child == 0)
    {
        ::close(report[0]);
        const std::string found = body();
        const bool sent = ::write(report[1], found.data(), found.size()) == static_cast<ssize_t>(found.size());
        ::_exit(sent ? 0 : 3);
    }
    ::close(report[1]);
    std::string found;
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof(buffer))) > 0;)
        found.append(buffer, static_cast<size_t>(n));
    ::close(report[0]);
    int status = -1;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return found;
}

// Gives up root for the account "nobody" (its group too), in a child of InChild.
inline bool AsNobody()
{
    return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}
