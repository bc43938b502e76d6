#include "app/InstanceLock.h"

#include "core/EventLogger.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

InstanceLock::~InstanceLock()
{
    if (m_file >= 0)
        ::close(m_file);
}

bool InstanceLock::Acquire(const std::string& folder)
{
    if (m_file >= 0)
        return true;
    const std::string path = folder + "/" + cLockFileName;
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0)
    {
        EventLogger::Error("Unable to open lock file %s", path.c_str());
        return false;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno != EWOULDBLOCK)
            EventLogger::Error("Unable to lock %s", path.c_str());
        ::close(file);
        return false;
    }
    m_file = file;
    return true;
}

bool InstanceLock::AcquireInHome()
{
    const char* home = std::getenv("HOME");
    return Acquire(home != nullptr && *home != '\0' ? home : ".");
}
