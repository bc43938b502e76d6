#include "app/InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

InstanceLock::~InstanceLock()
{
    if (m_file >= 0)
        ::close(m_file);
}

InstanceLock::Result InstanceLock::Acquire(const std::string& folder)
{
    if (m_file >= 0)
        return Result::Acquired;
    m_path = folder + "/" + cLockFileName;
    // Never through a symbolic link: a dangling one would make a file wherever it points.
    const int file = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (file < 0)
    {
        m_failure = std::string("cannot open the lock file ") + m_path + ": " + std::strerror(errno);
        return Result::Failed;
    }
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
    m_file = file;
    m_failure.clear();
    return Result::Acquired;
}
