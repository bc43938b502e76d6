#pragma once

#include "config/ConfigWrite.h"

#include <string>
#include <unordered_set>
#include <vector>

// One pass of configuration writes: the rows in order, in as few transactions as their
// failures allow, and what became of each. A row whose own statement fails (not for
// want of space) is refused and holds back the later writes of its row (of its section,
// for a section's delete, and the other way round), so that they land in the order they
// were given; every other row is written. A failure that ends the transaction (SQLite
// rolls it back on some I/O errors) undoes the rows before it: they are run once more, in
// a transaction of their own (the failed row holds back none of them: it came after them),
// and the pass ends there, the failed row refused and the rows after it left as they are
// (untried) for the next pass. So a pass runs each row at
// most twice and commits at most twice, however many fail. A failure for want of space
// ends the pass (the rows before it are committed when the transaction holds them still).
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

    // The writes that rows not written hold back, so that the writes of a row land in the
    // order they were given: the later writes of the same row, a section's delete behind
    // a row of its section, and every later write of a section whose delete is held.
    class Holds
    {
    public:
        // The row is held back (by a row given to Hold before it).
        bool Back(const ConfigWrite& row) const;
        // The row is not written: it holds back the later ones of its row (section).
        void Hold(const ConfigWrite& row);

    private:
        static std::string RowOf(const std::string& section, const ConfigWrite& row);
        std::unordered_set<std::string> m_sections;
        std::unordered_set<std::string> m_rows;
        std::unordered_set<std::string> m_sectionsWithRows;
    };

    // The outcome of a row held back.
    static ConfigWrite::Outcome HeldBack();

    // Writes the rows; each one's outcome in outcomes (the same order). The number written.
    static size_t Run(Writer& writer, const std::vector<ConfigWrite>& rows,
                      std::vector<ConfigWrite::Outcome>& outcomes);
};
