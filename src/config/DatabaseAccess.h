#pragma once

#include <string>
#include <utility>
#include <vector>

// Persistent configuration writes. Components queue updates (written behind by the
// maintenance loop); deletes go to the database at once, or through the queue behind
// the updates queued before them.
class DatabaseAccess
{
public:
    virtual ~DatabaseAccess();

    virtual bool DeleteSection(const std::string& section) = 0;
    virtual bool DeleteSectionAndKey(const std::string& section, const std::string& key) = 0;
    virtual void QueueDatabaseUpdate(const std::string& section, const std::string& key,
                                     const std::string& value) = 0;

    // Makes the rows the whole content of the section, at once and in one transaction:
    // the table holds the old section or the new one, never a part or nothing (a power
    // cut in between loses nothing). Updates of the section still queued are older than
    // these rows and are dropped. False, with an error line, when nothing was changed.
    using Rows = std::vector<std::pair<std::string, std::string>>;
    virtual bool ReplaceSection(const std::string& section, const Rows& rows) = 0;

    // Deletes through the write queue, for callers that must not wait for the disk; a
    // store without a queue deletes at once.
    virtual void QueueSectionDelete(const std::string& section) { DeleteSection(section); }
    virtual void QueueKeyDelete(const std::string& section, const std::string& key)
    {
        DeleteSectionAndKey(section, key);
    }

    // The same for the rows of what peers announce (the devices heard on a bus, whose
    // identities come and go without bound): queued and written as the others, but never
    // into the room the queue keeps for the system's own settings and the operator's
    // commands. A store without a queue takes them as the others.
    virtual void QueuePeerUpdate(const std::string& section, const std::string& key, const std::string& value)
    {
        QueueDatabaseUpdate(section, key, value);
    }
    virtual void QueuePeerSectionDelete(const std::string& section) { QueueSectionDelete(section); }
    virtual void QueuePeerKeyDelete(const std::string& section, const std::string& key)
    {
        QueueKeyDelete(section, key);
    }

    // A start-up default or a conversion of an older layout, worked out from what the
    // table held when it was last read: written through the queue only where the row
    // still holds that (is still absent when it was absent), never over a row someone
    // wrote since. A store that cannot tell queues it as an update.
    virtual void QueueDefaultUpdate(const std::string& section, const std::string& key, const std::string& value)
    {
        QueueDatabaseUpdate(section, key, value);
    }

    // A value worked out from what a row holds (expected, its exact text): written through
    // the queue only while the row still holds that text, in one statement, never over
    // another value and never where the row is gone. A store that cannot tell queues it as
    // an update.
    virtual void QueueUpdateIfUnchanged(const std::string& section, const std::string& key, const std::string& value,
                                        const std::string& expected)
    {
        static_cast<void>(expected);
        QueueDatabaseUpdate(section, key, value);
    }

    // Writes what is queued now, for a command that answers whether its value was
    // stored. False while the database takes no writes for want of space (a full disk):
    // the updates stay queued and are written once space is freed. A store that writes
    // at once has nothing queued: true.
    virtual bool StoreQueued() { return true; }
    // The last write found no space for it (a full disk); cleared by the first write that
    // lands.
    virtual bool WantsSpace() const { return false; }

    // What became of the update a command queued for one row (StoreRow).
    enum class RowStore
    {
        Stored,      // written (or none of the row waits)
        AwaitsSpace, // still queued: the disk is full; written once space is freed
        Failed,      // still queued: not written for another reason, tried again
        Dropped      // never queued: the write queue had no room for it; lost unless set again
    };
    // Writes the queue until no update of the row waits in it, the row itself fails, or a
    // pass gets no further, for a command that answers what became of its row. Failed and
    // Dropped say why in failure. A store that writes at once has nothing queued: Stored.
    virtual RowStore StoreRow(const std::string& /*section*/, const std::string& /*key*/, std::string& /*failure*/)
    {
        return RowStore::Stored;
    }
    // The same for the rows of one command at once (section, key), within a few seconds
    // whatever holds the table: what became of each row and why (the failure).
    using RowName = std::pair<std::string, std::string>;
    using RowAnswer = std::pair<RowStore, std::string>;
    virtual std::vector<RowAnswer> StoreRows(const std::vector<RowName>& rows)
    {
        std::vector<RowAnswer> answers;
        for (const RowName& row : rows)
        {
            std::string failure;
            const RowStore stored = StoreRow(row.first, row.second, failure);
            answers.emplace_back(stored, failure);
        }
        return answers;
    }
    // What a write check (TakesWritesNow) found.
    enum class WriteCheck
    {
        Takes,   // everything the table would take is written, and so is a write of the file
        Busy,    // a write under way (a slow card, a long queue) kept the check past a command's wait
        NoSpace, // no space for a write (a full disk, WantsSpace)
        Fails    // the file or the table takes no write (another program holds it, say)
    };
    // Why a command's rows are not stored when the database is busy (WriteCheck::Busy).
    static constexpr const char* cBusyReason =
        "the configuration database is busy (a write of it takes longer than a command waits)";
    // For a command that ends the process or sets the clock, before it does: whether the
    // database takes a write now, found out by writing (everything queued, then a write
    // committed to the file that changes no setting), not from the last write, and if not,
    // why. Not Takes when anything the table would take stays unwritten; a row the table
    // itself refuses (not for want of space) holds back no command: it is named at the
    // stop, as every row not written. A store that writes at once: Takes.
    virtual WriteCheck TakesWritesNow() { return WriteCheck::Takes; }

    // The daemon is stopping: from now on the waits of commands for the database (their
    // rows' write and read-back, the write check, a backup's and a restore's reads and
    // writes) end at once, those under way too, and a command's rows left unwritten are
    // answered Failed with the reason that the daemon is stopping: they stay queued for the
    // stop's own write, which names what it cannot write. The stop's own writes wait as
    // before. A store that writes at once has nothing to end.
    virtual void BeginStop() {}
};
