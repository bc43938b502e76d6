// The home a start ends on at once, for the processor's account: one it cannot write or
// search, and one it may write but not read (it locks the folder itself, which opens it for
// reading). Root passes every permission check: each case runs in a child that has given
// up root for the account "nobody", some keeping a capability, which counts as the lock's
// open counts it.

#include "app/HomeFolder.h"

#include "support/InChild.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(HomeFolderTest, AHomeTheAccountCannotWriteOrReadEndsTheStart)
{
    char name[] = "/tmp/ozp-home-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string parent = name;
    // Made 0700 by mkdtemp: the account must reach into it.
    ASSERT_EQ(::chmod(parent.c_str(), 0755), 0);
    const std::string unwritable = " cannot be written: Permission denied - Terminating";
    const std::string unreadable = " cannot be read: Permission denied (the processor's account must be able to "
                                   "read it too: the lock is held on the folder itself) - Terminating";
    struct Case
    {
        const char* name;
        mode_t mode;
        // The account's own folder, else root's.
        bool own;
        std::string reason;
        // Capabilities the account keeps (as a service unit may give it).
        std::vector<int> capabilities;
    };
    const Case cases[] = {
        {"root's, open to read", 0755, false, unwritable, {}},
        {"its own, without search", 0600, true, unwritable, {}},
        {"its own, written but not read", 0300, true, unreadable, {}},
        {"root's, open to all but reading", 0333, false, unreadable, {}},
        {"its own", 0700, true, "", {}},
        {"root's, open to all", 0777, false, "", {}},
        // A right the account has only through a capability counts, as it does for the
        // lock's open and the processor's writes.
        {"its own, written but read only through a capability", 0300, true, "", {CAP_DAC_READ_SEARCH}},
        {"root's, written only through a capability", 0755, false, "", {CAP_DAC_OVERRIDE}},
        {"root's, closed, all through a capability", 0700, false, "", {CAP_DAC_OVERRIDE}},
        {"root's, read but not written through its capability", 0700, false, unwritable, {CAP_DAC_READ_SEARCH}},
    };
    int number = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string home = parent + "/home" + std::to_string(number++);
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(::chown(home.c_str(), c.own ? 65534 : 0, c.own ? 65534 : 0), 0);
        ASSERT_EQ(::chmod(home.c_str(), c.mode), 0);
        const std::string found = InChild([&] {
            if (c.capabilities.empty() ? !AsNobody()
                                       : !AsNobodyKeeping(c.capabilities))
                return std::string("set-up failed");
            return "[" + HomeFolder::Refusal(home.c_str()) + "]";
        });
        EXPECT_EQ(found, c.reason.empty() ? "[]" : "[the home folder " + home + c.reason + "]");
    }
    std::filesystem::remove_all(parent);
}
