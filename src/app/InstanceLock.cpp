#include "app/InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{
// A lock file removed or replaced between its open and its lock (by a repair that made it
// and removes it as it ends, say) is opened again this often before the start is refused.
constexpr int cLockTries = 3;
} // namespace

InstanceLock::~InstanceLock()
{
    if (m_file >= 0)
        ::close(m_file);
}

void InstanceLock::SetBeforeLockForTesting(std::function<void()> action)
{
    m_beforeLock = std::move(action);
}

InstanceLock::Result InstanceLock::Acquire(const std::string& folder)
{
    if (m_file >= 0)
        return Result::Acquired;
    m_path = folder + "/" + cLockFileName;
    for (int attempt = 0; attempt < cLockTries; ++attempt)
    {
        // Never through a symbolic link: a dangling one would make a file wherever it points.
        const int file = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (file < 0)
        {
            m_failure = std::string("cannot open the lock file ") + m_path + ": " + std::strerror(errno);
            return Result::Failed;
        }
        if (m_beforeLock)
            m_beforeLock();
        if (::flock(file, LOCK_EX | LOCK_NB) != 0)
        {
            const int error = errno;
            ::close(file);
            if (error == EWOULDBLOCK)
            {
                m_failure = "another process holds the lock on " + m_path;
                return Result::HeldByAnother;
            }
            m_failure = std::string("cannot lock ") + m_path + ": " + std::strerror(error);
            return Result::Failed;
        }
        // The lock keeps others off only while the name leads to the file locked: one
        // removed or replaced meanwhile is opened again, else the next process to open the
        // name would take a lock of its own on another file.
        struct stat locked{};
        struct stat named{};
        if (::fstat(file, &locked) == 0 && ::lstat(m_path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino)
        {
            m_file = file;
            m_failure.clear();
            return Result::Acquired;
        }
        ::close(file);
    }
    m_failure = "the lock file " + m_path + " kept being removed or replaced while it was locked";
    return Result::Failed;
}
