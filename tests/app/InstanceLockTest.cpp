// The lock that keeps a second processor off a home: taken on a file of the home itself,
// never through a symbolic link in its place, and only while its name leads to that file,
// and on the folders of the home and of the database themselves.

#include "app/InstanceLock.h"

#include "support/InChild.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// The lock file removed (as a repair that made it removes it when it ends) or replaced
// between the open and the lock: the lock is taken on the file the name leads to, so a
// second process is kept off; removed at every try: refused, and nothing is left held.
TEST(InstanceLockTest, HoldsOnlyTheFileItsNameLeadsTo)
{
    const std::string home = MakeFolder();
    ASSERT_FALSE(home.empty());
    const std::string lockPath = home + "/" + InstanceLock::cLockFileName;
    const std::string other = home + "/other";
    struct Case
    {
        const char* name;
        // Done between the open and the lock, for as many tries as given.
        std::function<void()> meanwhile;
        int times;
        InstanceLock::Result result;
    };
    const Case cases[] = {
        {"the name removed", [&] { ::unlink(lockPath.c_str()); }, 1, InstanceLock::Result::Acquired},
        {"the name replaced by another file",
         [&]
         {
             std::ofstream(other).put('x');
             ::rename(other.c_str(), lockPath.c_str());
         },
         1, InstanceLock::Result::Acquired},
        {"the name removed at every try", [&] { ::unlink(lockPath.c_str()); }, 1000, InstanceLock::Result::Failed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int times = 0;
        {
            InstanceLock lock;
            lock.SetBeforeLockForTesting(
                [&]
                {
                    if (times++ < c.times)
                        c.meanwhile();
                });
            ASSERT_EQ(lock.Acquire(home), c.result) << lock.Failure();
            InstanceLock second;
            if (c.result == InstanceLock::Result::Acquired)
            {
                EXPECT_EQ(second.Acquire(home), InstanceLock::Result::HeldByAnother) << "two hold the home's lock";
            }
            else
            {
                EXPECT_LT(times, 10) << "the tries are not bounded";
                EXPECT_NE(lock.Failure().find("the lock file " + lockPath + " kept being removed or replaced"),
                          std::string::npos)
                    << lock.Failure();
                EXPECT_EQ(second.Acquire(home), InstanceLock::Result::Acquired) << "a refused lock was left held";
            }
        }
        ::unlink(lockPath.c_str());
    }
    ::rmdir(home.c_str());
}

// The lock of the home's folder itself and of the folder the database lies in: whatever
// way the database is named (in the home, by a path into card/, by a link to a file there,
// by a link to a file not yet made), the folder it lies in is held, also when another
// takes it as its home by another name (a link to it, the folder renamed) or after the
// home's lock file was moved aside; a folder taken twice in one process does not refuse
// itself, and a folder that does not exist is not taken.
TEST(InstanceLockTest, HoldsTheFoldersThemselvesWhateverBecomesOfTheirNames)
{
    const std::string home = MakeFolder();
    ASSERT_FALSE(home.empty());
    const std::string card = home + "/card";
    const std::string link = home + "/to-card";
    const std::string moved = home + "/moved";
    ASSERT_EQ(::mkdir(card.c_str(), 0755), 0);
    std::ofstream(card + "/OZProcessor.db").put('x');
    ASSERT_EQ(::symlink("card", link.c_str()), 0);

    struct Case
    {
        const char* name;
        // The database's path, as the home's processor names it.
        std::string database;
        // The folder expected held, other than the home.
        bool cardHeld;
    };
    const Case cases[] = {
        {"in the home", home + "/OZProcessor.db", false},
        {"a path into card/", home + "/card/OZProcessor.db", true},
        {"a link in the home to the file in card/", home + "/OZProcessor.db", true},
        {"a dangling link to card/", home + "/OZProcessor.db", true},
        {"a folder that does not exist", home + "/none/OZProcessor.db", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        if (name == "a link in the home to the file in card/")
        {
            ASSERT_EQ(::symlink("card/OZProcessor.db", (home + "/OZProcessor.db").c_str()), 0);
        }
        if (name == "a dangling link to card/")
        {
            ASSERT_EQ(::symlink("to-card/new.db", (home + "/OZProcessor.db").c_str()), 0);
        }
        {
            InstanceLock daemon;
            ASSERT_EQ(daemon.Acquire(home), InstanceLock::Result::Acquired) << daemon.Failure();
            ASSERT_EQ(daemon.AcquireFolderOf(c.database), InstanceLock::Result::Acquired) << daemon.Failure();
            ASSERT_EQ(daemon.AcquireFolderOf(home + "/card/../OZProcessor.db"), InstanceLock::Result::Acquired)
                << "the home, taken again, refuses itself: " << daemon.Failure();

            // The home's lock file moved aside: the home is still held.
            ASSERT_EQ(::rename(daemon.Path().c_str(), (home + "/aside.lock").c_str()), 0);
            InstanceLock second;
            EXPECT_EQ(second.Acquire(home), InstanceLock::Result::HeldByAnother);
            EXPECT_EQ(second.Failure(), "another process holds the lock on the folder " + home);
            ASSERT_EQ(::rename((home + "/aside.lock").c_str(), daemon.Path().c_str()), 0);

            // card/ taken as a home by another, by its name, a link to it, a new name.
            for (const std::string& folder : {card, link})
            {
                InstanceLock other;
                EXPECT_EQ(other.Acquire(folder), c.cardHeld ? InstanceLock::Result::HeldByAnother
                                                            : InstanceLock::Result::Acquired)
                    << folder << ": " << other.Failure();
            }
            ASSERT_EQ(::rename(card.c_str(), moved.c_str()), 0);
            InstanceLock other;
            EXPECT_EQ(other.Acquire(moved), c.cardHeld ? InstanceLock::Result::HeldByAnother
                                                       : InstanceLock::Result::Acquired)
                << other.Failure();
            ASSERT_EQ(::rename(moved.c_str(), card.c_str()), 0);
        }
        ::unlink((home + "/OZProcessor.db").c_str());
        ::unlink((card + "/" + InstanceLock::cLockFileName).c_str());
    }
    EXPECT_FALSE(Exists(card + "/new.db")) << "a file was made where the link points";
    ::unlink((card + "/OZProcessor.db").c_str());
    ::unlink(link.c_str());
    ::unlink((home + "/" + InstanceLock::cLockFileName).c_str());
    ::rmdir(card.c_str());
    ::rmdir(home.c_str());
}

// A folder the processor's account may write but not read is one it cannot lock: the home,
// or the folder the database lies in, is refused with a line that says so, naming the
// folder. Root passes every permission check: each case runs in a child that has given up
// root for the account "nobody", whose folders these are.
TEST(InstanceLockTest, AFolderTheAccountCannotReadIsRefusedWithItsName)
{
    const std::string parent = MakeFolder();
    ASSERT_FALSE(parent.empty());
    ASSERT_EQ(::chmod(parent.c_str(), 0755), 0);
    const std::string unreadable = " cannot be read: Permission denied (the processor's account must be able to "
                                   "read it too: the lock is held on the folder itself)";
    struct Case
    {
        const char* name;
        mode_t homeMode;
        mode_t cardMode;
        // What the home's lock and then the lock of the database's folder (card/) gave.
        std::string home;
        std::string card;
    };
    const Case cases[] = {
        {"a home written but not read", 0300, 0700, "the folder <home>" + unreadable, "not tried"},
        {"a database folder written but not read", 0700, 0300, "acquired", "the folder <home>/card" + unreadable},
        {"both read and written", 0700, 0700, "acquired", "acquired"},
    };
    int number = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string home = parent + "/home" + std::to_string(number++);
        const std::string card = home + "/card";
        for (const auto& [folder, mode] : {std::make_pair(home, c.homeMode), std::make_pair(card, c.cardMode)})
        {
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        }
        const std::string found = InChild([&] {
            if (!AsNobody())
                return std::string("set-up failed");
            InstanceLock lock;
            const auto said = [&lock](InstanceLock::Result result) {
                return result == InstanceLock::Result::Acquired ? std::string("acquired") : lock.Failure();
            };
            const InstanceLock::Result homeLock = lock.Acquire(home);
            const std::string lines = said(homeLock) + "\n";
            if (homeLock != InstanceLock::Result::Acquired)
                return lines + "not tried";
            return lines + said(lock.AcquireFolderOf(card + "/OZProcessor.db"));
        });
        std::string expected = c.home + "\n" + c.card;
        for (size_t at; (at = expected.find("<home>")) != std::string::npos;)
            expected.replace(at, 6, home);
        EXPECT_EQ(found, expected);
    }
    std::filesystem::remove_all(parent);
}
