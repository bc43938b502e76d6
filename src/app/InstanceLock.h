#pragma once

#include <string>

// Keeps a second processor from running on the same home: an exclusive lock on a file
// in the home folder, held for the life of the process (the system drops it when the
// process ends, however it ends).
class InstanceLock
{
public:
    static constexpr const char* cLockFileName = "OZProcessor.lock";

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock on the file in the folder (created when absent); false when another
    // process holds it or the file cannot be opened, with an error line.
    bool Acquire(const std::string& folder);
    // The lock of the file in $HOME.
    bool AcquireInHome();

private:
    int m_file = -1;
};
