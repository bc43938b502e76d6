#include "config/ConfigWritePass.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

namespace
{
using State = ConfigWrite::Outcome::State;

// A database that fails the rows named as it is told (by key; a delete as its stop line
// names it: "<key> (its delete)", "(the section's delete)"): "end" fails the statement and
// ends the transaction (SQLite rolls it back), "statement" fails the statement only,
// "space" fails it for want of space; "end again" lets the row land at its first run and
// ends the transaction at its second.
// It keeps what a real one would: the rows committed, in order, and every statement run.
class FakeWriter : public ConfigWritePass::Writer
{
public:
    std::map<std::string, std::string> failures; // by key
    std::vector<std::string> committed;
    std::map<std::string, int> runs;
    int transactions = 0;

    int Begin() override
    {
        ++transactions;
        m_open = true;
        m_pending.clear();
        return SQLITE_DONE;
    }
    int Write(const ConfigWrite& row) override
    {
        const int run = ++runs[row.Item()];
        const auto failure = failures.find(row.Item());
        if (failure == failures.end() || (failure->second == "end again" && run == 1))
        {
            const bool section = row.operation == ConfigWrite::Operation::DeleteSection;
            m_pending.push_back((section ? "[" + row.section + "]" : row.key) + (row.Deletes() ? "-" : "=" + row.value));
            return SQLITE_DONE;
        }
        m_space = failure->second == "space";
        if (failure->second != "statement" && !m_space)
        {
            m_open = false;
            m_pending.clear();
        }
        return m_space ? SQLITE_FULL : SQLITE_CONSTRAINT;
    }
    int Commit() override
    {
        committed.insert(committed.end(), m_pending.begin(), m_pending.end());
        m_open = false;
        return SQLITE_DONE;
    }
    bool InTransaction() override { return m_open; }
    void Rollback() override { m_open = false; }
    ConfigWrite::Outcome Failed(int result) override
    {
        return {State::NotWritten, result == SQLITE_FULL, "failed " + std::to_string(result)};
    }

private:
    bool m_open = false;
    bool m_space = false;
    std::vector<std::string> m_pending;
};

std::vector<ConfigWrite> Rows(size_t count)
{
    std::vector<ConfigWrite> rows;
    for (size_t i = 0; i < count; ++i)
        rows.push_back({"S", "k" + std::to_string(i), std::to_string(i)});
    return rows;
}
} // namespace

// However many rows fail, and however they fail, a pass runs each row at most twice and
// commits at most twice: a failure that ends the transaction ends the pass once the rows
// before it are written again, and leaves the rest untried in their place; one that fails
// its statement only lets the pass go on to every other row.
TEST(ConfigWritePassTest, APassIsLinearInItsRowsHoweverManyFail)
{
    constexpr size_t cRows = 500;
    struct Case
    {
        const char* name;
        size_t firstFailing;
        size_t step;
        const char* failure;
        size_t written;
        int transactions;
        size_t untriedFrom; // cRows: none untried
    };
    const Case cases[] = {
        {"every second row ends its transaction", 1, 2, "end", 1, 2, 2},
        {"every row ends its transaction", 0, 1, "end", 0, 1, 1},
        {"every second row fails its statement only", 1, 2, "statement", cRows / 2, 1, cRows},
        {"the last row ends its transaction", cRows - 1, 1, "end", cRows - 1, 2, cRows},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeWriter writer;
        for (size_t i = c.firstFailing; i < cRows; i += c.step)
            writer.failures["k" + std::to_string(i)] = c.failure;
        std::vector<ConfigWrite::Outcome> outcomes;
        EXPECT_EQ(ConfigWritePass::Run(writer, Rows(cRows), outcomes), c.written);
        for (const auto& row : writer.runs)
            EXPECT_LE(row.second, 2) << row.first;
        EXPECT_EQ(writer.transactions, c.transactions);
        ASSERT_EQ(writer.committed.size(), c.written);
        size_t committed = 0;
        for (size_t i = 0; i < cRows; ++i)
        {
            const bool fails = writer.failures.count("k" + std::to_string(i)) != 0;
            const State expected = i >= c.untriedFrom ? State::Untried : fails ? State::Refused : State::Written;
            EXPECT_EQ(outcomes[i].state, expected) << i;
            if (expected == State::Written)
            {
                EXPECT_EQ(writer.committed[committed++], "k" + std::to_string(i) + "=" + std::to_string(i));
            }
        }
    }
}

// What becomes of the rows around a failure: the later writes of a refused row (and of its
// section, for a section's delete) wait behind it, the earlier ones land, also where the
// failure ended the transaction; a failure for want of space ends the pass with the rows
// before it committed; a row that ends the transaction when run a second time leaves the
// rest for the next pass.
TEST(ConfigWritePassTest, RowsAroundAFailureLandInOrderOrWait)
{
    struct Case
    {
        const char* name;
        std::map<std::string, std::string> failures;
        std::vector<ConfigWrite> rows;
        std::vector<State> states;
        std::vector<std::string> committed;
    };
    const ConfigWrite a{"S", "a", "1"};
    const ConfigWrite b{"S", "b", "2"};
    const ConfigWrite c{"T", "c", "3"};
    const ConfigWrite deleteA = ConfigWrite::KeyDelete("S", "a");
    const ConfigWrite deleteS = ConfigWrite::SectionDelete("S");
    const ConfigWrite x{"S", "x", "9"};
    const ConfigWrite deleteX = ConfigWrite::KeyDelete("s", "X");
    const Case cases[] = {
        {"a refused row holds back its own later writes",
         {{"a", "statement"}},
         {a, c, deleteA, b},
         {State::Refused, State::Written, State::HeldBack, State::Written},
         {"c=3", "b=2"}},
        {"a refused row holds back its section's delete and what follows it",
         {{"b", "statement"}},
         {b, a, deleteS, c},
         {State::Refused, State::Written, State::HeldBack, State::Written},
         {"a=1", "c=3"}},
        {"want of space ends the pass",
         {{"b", "space"}},
         {a, b, c},
         {State::Written, State::NotWritten, State::NotWritten},
         {"a=1"}},
        {"a row undone by a failure fails when run again: the rest waits in its place",
         {{"a", "end again"}, {"b", "end"}},
         {a, b, c},
         {State::NotWritten, State::Refused, State::NotWritten},
         {}},
        {"a section's delete before a row of its section that ends the transaction lands",
         {{"x", "end"}},
         {deleteS, a, x, b},
         {State::Written, State::Written, State::Refused, State::Untried},
         {"[S]-", "a=1"}},
        {"a key's delete before a write of its row that ends the transaction lands",
         {{"x", "end"}},
         {c, deleteX, x},
         {State::Written, State::Written, State::Refused},
         {"c=3", "X-"}},
        {"a delete before a row of its section that fails its statement lands",
         {{"x", "statement"}},
         {deleteS, deleteX, x, b},
         {State::Written, State::Written, State::Refused, State::Written},
         {"[S]-", "X-", "b=2"}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        FakeWriter writer;
        writer.failures = test.failures;
        std::vector<ConfigWrite::Outcome> outcomes;
        ConfigWritePass::Run(writer, test.rows, outcomes);
        std::vector<State> states;
        for (const auto& outcome : outcomes)
            states.push_back(outcome.state);
        EXPECT_EQ(states, test.states);
        EXPECT_EQ(writer.committed, test.committed);
    }
}
