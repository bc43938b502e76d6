// The lock that keeps a second processor off a home: taken on a file of the home itself,
// never through a symbolic link in its place.

#include "app/InstanceLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string MakeFolder()
{
    char name[] = "/tmp/ozp-lock-XXXXXX";
    const char* made = ::mkdtemp(name);
    return made != nullptr ? made : "";
}

bool Exists(const std::string& path)
{
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0;
}
} // namespace

TEST(InstanceLockTest, TakesTheHomesOwnFileOnceAndNeverFollowsALink)
{
    const std::string home = MakeFolder();
    ASSERT_FALSE(home.empty());
    const std::string lockPath = home + "/" + InstanceLock::cLockFileName;
    const std::string target = home + "/elsewhere";

    {
        InstanceLock first;
        ASSERT_EQ(first.Acquire(home), InstanceLock::Result::Acquired) << first.Failure();
        InstanceLock second;
        EXPECT_EQ(second.Acquire(home), InstanceLock::Result::HeldByAnother);
    }
    ASSERT_EQ(::unlink(lockPath.c_str()), 0);

    // A link in the lock file's place, dangling or to a file, is refused: nothing is made
    // where a dangling one points, and a file it names is not locked in the home's stead.
    for (const bool dangling : {true, false})
    {
        SCOPED_TRACE(dangling ? "a dangling link" : "a link to a file");
        if (!dangling)
        {
            InstanceLock maker;
            ASSERT_EQ(maker.Acquire(home), InstanceLock::Result::Acquired);
            ASSERT_EQ(::rename(lockPath.c_str(), target.c_str()), 0);
        }
        ASSERT_EQ(::symlink(target.c_str(), lockPath.c_str()), 0);
        InstanceLock lock;
        EXPECT_EQ(lock.Acquire(home), InstanceLock::Result::Failed);
        EXPECT_NE(lock.Failure().find("cannot open the lock file " + lockPath), std::string::npos) << lock.Failure();
        EXPECT_EQ(Exists(target), !dangling) << "nothing is made where a dangling link points";
        ASSERT_EQ(::unlink(lockPath.c_str()), 0);
    }
    ::unlink(target.c_str());
    ::rmdir(home.c_str());
}
