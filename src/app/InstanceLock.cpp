#include "app/InstanceLock.h"

#include "core/FileNames.h"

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
    for (const int folder : m_folders)
        ::close(folder);
    if (m_file >= 0)
        ::close(m_file);
}

std::string InstanceLock::Refusal(Result result) const
{
    if (result == Result::HeldByAnother)
        return "OZProcessor Already Running - Terminating: " + m_failure;
    return "Cannot take the one-processor lock - Terminating: " + m_failure;
}

InstanceLock::Result InstanceLock::AcquireFolderOf(const std::string& file)
{
    return LockFolder(FileNames::FolderOfFile(file), false);
}

InstanceLock::Result InstanceLock::Lock(int opened, const std::string& what)
{
    if (::flock(opened, LOCK_EX | LOCK_NB) == 0)
        return Result::Acquired;
    const int error = errno;
    ::close(opened);
    if (error == EWOULDBLOCK)
    {
        m_failure = "another process holds the lock on " + what;
        return Result::HeldByAnother;
    }
    m_failure = "cannot lock " + what + ": " + std::strerror(error);
    return Result::Failed;
}

int InstanceLock::OpenFolder(const std::string& folder)
{
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

InstanceLock::Result InstanceLock::LockFolder(const std::string& folder, bool mustExist)
{
    // The folder itself, however it is named: two opens of one folder in one process
    // would refuse each other.
    const int opened = OpenFolder(folder);
    if (opened < 0)
    {
        if (!mustExist && (errno == ENOENT || errno == ENOTDIR))
            return Result::Acquired;
        // A folder the account may write but not read (mode 0300, say) is one it cannot lock.
        m_failure = errno == EACCES ? "the folder " + folder + " cannot be read: " + std::strerror(errno) + " (" +
                                          cReadNeeded + ")"
                                    : "cannot open the folder " + folder + ": " + std::strerror(errno);
        return Result::Failed;
    }
    struct stat wanted{};
    if (::fstat(opened, &wanted) == 0)
    {
        for (const int held : m_folders)
        {
            struct stat status{};
            if (::fstat(held, &status) == 0 && status.st_dev == wanted.st_dev && status.st_ino == wanted.st_ino)
            {
                ::close(opened);
                return Result::Acquired;
            }
        }
    }
    const Result locked = Lock(opened, "the folder " + folder);
    if (locked != Result::Acquired)
        return locked;
    m_folders.push_back(opened);
    return Result::Acquired;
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
        const Result fileLock = Lock(file, m_path);
        if (fileLock != Result::Acquired)
            return fileLock;
        // The lock keeps others off only while the name leads to the file locked: one
        // removed or replaced meanwhile is opened again, else the next process to open the
        // name would take a lock of its own on another file.
        struct stat locked{};
        struct stat named{};
        if (::fstat(file, &locked) == 0 && ::lstat(m_path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino)
        {
            // The folder's own lock too: a lock file moved aside while its holder runs
            // leaves the name free, never the folder.
            const Result folderLock = LockFolder(folder, true);
            if (folderLock != Result::Acquired)
            {
                ::close(file);
                return folderLock;
            }
            m_file = file;
            m_failure.clear();
            return Result::Acquired;
        }
        ::close(file);
    }
    m_failure = "the lock file " + m_path + " kept being removed or replaced while it was locked";
    return Result::Failed;
}
