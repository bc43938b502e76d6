#pragma once

#include "config/ConfigWrite.h"

#include <vector>

// One pass of configuration writes: the rows in order, in as few transactions as their
// failures allow, and what became of each. A row whose own statement fails (not for
// want of space) is refused and holds back the later writes of its row (of its section,
// for a section's delete, and the other way round), so that they land in the order they
// were given; every other row is written. A failure that ends the transaction (SQLite
// rolls it back on some I/O errors) undoes the rows before it: they are run once more,
// in a transaction of their own, and the pass goes on after the failed row. Each row is
// run at most twice, however many fail. A failure for want of space ends the pass (the
// rows before it are committed when the transaction holds them still).
class ConfigWritePass
{
public:
    // The statements of a pass on the database it writes. Each returns SQLite's result
    // (SQLITE_DONE when done).
    class Writer
    {
    public:
        virtual ~Writer() = default;
        virtual int Begin() = 0;
        virtual int Write(const ConfigWrite& row) = 0;
        virtual int Commit() = 0;
        // After a failure: whether the transaction is still open.
        virtual bool InTransaction() = 0;
        virtual void Rollback() = 0;
        // Counts a failure of result and says what it was (wantedSpace, failure).
        virtual ConfigWrite::Outcome Failed(int result) = 0;
    };

    // Writes the rows; each one's outcome in outcomes (the same order). The number written.
    static size_t Run(Writer& writer, const std::vector<ConfigWrite>& rows,
                      std::vector<ConfigWrite::Outcome>& outcomes);
};
