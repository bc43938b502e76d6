#include "app/HomeFolder.h"

#include "app/InstanceLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string HomeFolder::Refusal(const char* home)
{
    if (home == nullptr)
        return "HOME is not set: the processor keeps all its files in its home folder - Terminating";
    if (*home == '\0')
        return "HOME is empty: the processor keeps all its files in its home folder - Terminating";
    struct stat status{};
    if (::stat(home, &status) != 0)
        return std::string("the home folder ") + home + " cannot be used: " + std::strerror(errno) + " - Terminating";
    if (!S_ISDIR(status.st_mode))
        return std::string("HOME ") + home + " is not a folder - Terminating";
    // Checked with the process's effective rights, capabilities included, as its own opens
    // and writes are (access() would check with the real ones, without capabilities).
    if (::faccessat(AT_FDCWD, home, W_OK | X_OK, AT_EACCESS) != 0)
        return std::string("the home folder ") + home + " cannot be written: " + std::strerror(errno) + " - Terminating";
    // Read as the lock reads it: by opening it.
    const int opened = InstanceLock::OpenFolder(home);
    if (opened < 0)
        return std::string("the home folder ") + home + " cannot be read: " + std::strerror(errno) + " (" +
               InstanceLock::cReadNeeded + ") - Terminating";
    ::close(opened);
    return std::string();
}
