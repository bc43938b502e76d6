#pragma once

#include <string>
#include <utility>

// One write of the configuration table of the system's own: a row written, a key or a
// whole section deleted, or a start-up default (WriteDefault) written only where the
// row still holds what the last read found (expected; absent when expectedPresent is
// false). A queued write keeps what became of it at its last try (outcome).
struct ConfigWrite
{
    enum class Operation
    {
        Write,
        DeleteKey,
        DeleteSection,
        WriteDefault
    };
    // What became of a write at its last try.
    struct Outcome
    {
        enum class State
        {
            Untried,    // not reached yet
            Written,    // committed
            Refused,    // its own statement failed (not for want of space)
            HeldBack,   // waits behind an earlier write of its row that was not written
            NotWritten  // the transaction failed (a busy or full disk, say): tried again in its place
        };
        State state = State::Untried;
        bool wantedSpace = false;
        std::string failure;
    };

    ConfigWrite() = default;
    ConfigWrite(std::string sectionName, std::string keyName, std::string text, Operation kind = Operation::Write)
        : section(std::move(sectionName)), key(std::move(keyName)), value(std::move(text)), operation(kind)
    {
    }
    static ConfigWrite KeyDelete(std::string section, std::string key)
    {
        return {std::move(section), std::move(key), std::string(), Operation::DeleteKey};
    }
    static ConfigWrite SectionDelete(std::string section)
    {
        return {std::move(section), std::string(), std::string(), Operation::DeleteSection};
    }

    bool Deletes() const { return operation == Operation::DeleteKey || operation == Operation::DeleteSection; }
    // The write's place in the write queue: its kind, section and key (case-blind, as the
    // table's rows match), so that a repeated write of a row takes the place of the last.
    std::string QueueKey() const;
    // How a stop line names it: the key, "<key> (its delete)" or "(the section's delete)".
    std::string Item() const
    {
        return operation == Operation::DeleteSection ? std::string("(the section's delete)")
               : operation == Operation::DeleteKey   ? key + " (its delete)"
                                                     : key;
    }

    std::string section;
    std::string key;
    std::string value;
    Operation operation = Operation::Write;
    bool expectedPresent = false;
    std::string expected;
};
