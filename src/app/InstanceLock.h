#pragma once

#include <functional>
#include <string>
#include <vector>

// Keeps a second processor, and a repair of its database, from running on the same home:
// an exclusive lock on a file in the home folder and on the home folder itself, and on the
// folder the database file lies in, held for the life of the process (the system drops
// them when the process ends, however it ends). A folder's own lock is held on the folder,
// not on a name: no move of the lock file, or of any other name, takes it away, and a
// repair (scripts/repair_files.py) takes the same locks, so it never runs beside the
// processor, whichever path it is given to the file.
class InstanceLock
{
public:
    static constexpr const char* cLockFileName = "OZProcessor.lock";
    // Why a folder to lock must be readable, as a refusal says it.
    static constexpr const char* cReadNeeded =
        "the processor's account must be able to read it too: the lock is held on the folder itself";

    enum class Result
    {
        Acquired,
        // Another process holds the lock: a processor, or a repair, runs on this home.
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
    // (else it opens the name again, a few times at most), and then the lock of the folder
    // itself. Writes nothing into the event log: a refused start must leave the running
    // processor's log alone. A folder the account may not read is one it cannot lock:
    // Failed, "the folder ... cannot be read: ..." (so in AcquireFolderOf too).
    Result Acquire(const std::string& folder);
    // Takes the lock of the folder the file lies in, as the file is reached (a symbolic
    // link in the file's place followed, as the database opens it), unless it is a folder
    // already held. A folder that does not exist holds no file to keep: nothing is taken.
    Result AcquireFolderOf(const std::string& file);
    // Opens the folder as its lock is taken on it (for reading, the folder itself): a
    // descriptor, or -1 with errno set. The permission check is the open's own, so a right
    // the account has only through a capability counts, as it does when the lock is taken.
    static int OpenFolder(const std::string& folder);
    // The lock file's path and, when not acquired, why.
    const std::string& Path() const { return m_path; }
    const std::string& Failure() const { return m_failure; }
    // The line a start refused by the last Acquire ends with.
    std::string Refusal(Result result) const;
    // Runs the action between the file's open and its lock, as another process may act
    // then (tests only).
    void SetBeforeLockForTesting(std::function<void()> action);

private:
    // The exclusive lock on the open file (what names it in a failure); the file is
    // closed when it is not acquired.
    Result Lock(int opened, const std::string& what);
    Result LockFolder(const std::string& folder, bool mustExist);

    int m_file = -1;
    // The folders whose own lock is held.
    std::vector<int> m_folders;
    std::string m_path;
    std::string m_failure;
    std::function<void()> m_beforeLock;
};
