#pragma once

#include <functional>
#include <string>

// Keeps a second processor from running on the same home: an exclusive lock on a file
// in the home folder, held for the life of the process (the system drops it when the
// process ends, however it ends).
class InstanceLock
{
public:
    static constexpr const char* cLockFileName = "OZProcessor.lock";

    enum class Result
    {
        Acquired,
        // Another process holds the lock: a processor runs on this home.
        HeldByAnother,
        // The file cannot be opened, created or locked (Failure says why).
        Failed
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock on the file in the folder (created when absent; a symbolic link in
    // its place is refused, never followed), once the name still leads to the file locked
    // (else it opens the name again, a few times at most). Writes nothing
    // into the event log: a refused start must leave the running processor's log alone.
    Result Acquire(const std::string& folder);
    // The lock file's path and, when not acquired, why.
    const std::string& Path() const { return m_path; }
    const std::string& Failure() const { return m_failure; }
    // Runs the action between the file's open and its lock, as another process may act
    // then (tests only).
    void SetBeforeLockForTesting(std::function<void()> action);

private:
    int m_file = -1;
    std::string m_path;
    std::string m_failure;
    std::function<void()> m_beforeLock;
};
