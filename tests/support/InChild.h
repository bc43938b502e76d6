#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>
#include <linux/capability.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

// Gives up root for "nobody" as AsNobody does, but keeps the named capabilities (such as
// CAP_DAC_READ_SEARCH), as an account given them by its service unit runs: its permission
// checks then pass where they would not by its mode bits.
inline bool AsNobodyKeeping(const std::vector<int>& capabilities)
{
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || !AsNobody())
        return false;
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    for (int capability : capabilities)
    {
        data[capability / 32].effective |= 1u << (capability % 32);
        data[capability / 32].permitted |= 1u << (capability % 32);
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}
