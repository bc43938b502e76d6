#include "app/HomeFolder.h"

#include "app/InstanceLock.h"

#include <cerrno>
#include <cstring>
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
    if (::access(home, W_OK | X_OK) != 0)
        return std::string("the home folder ") + home + " cannot be written: " + std::strerror(errno) + " - Terminating";
    if (::access(home, R_OK) != 0)
        return std::string("the home folder ") + home + " cannot be read: " + std::strerror(errno) + " (" +
               InstanceLock::cReadNeeded + ") - Terminating";
    return std::string();
}
