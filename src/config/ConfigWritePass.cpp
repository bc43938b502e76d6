#include "config/ConfigWritePass.h"

#include "core/StringUtils.h"

#include <sqlite3.h>

#include <algorithm>
#include <numeric>
#include <string>

namespace
{
using Outcome = ConfigWrite::Outcome;
using State = Outcome::State;

// Every row (from the one given on) that has no outcome yet is not written, with why.
void LeaveUnwritten(std::vector<Outcome>& outcomes, Outcome why, size_t from = 0)
{
    why.state = State::NotWritten;
    for (size_t i = from; i < outcomes.size(); ++i)
        if (outcomes[i].state == State::Untried)
            outcomes[i] = why;
}

// Commits the rows run in the transaction: written, or (with the rows left) not written.
void Commit(ConfigWritePass::Writer& writer, const std::vector<size_t>& ran, std::vector<Outcome>& outcomes)
{
    const int result = writer.Commit();
    if (result == SQLITE_DONE)
    {
        for (const size_t i : ran)
            outcomes[i] = {State::Written, false, std::string()};
        return;
    }
    const Outcome why = writer.Failed(result);
    writer.Rollback();
    LeaveUnwritten(outcomes, why);
}

// Runs the rows (by index, in order) in one transaction. A row whose own statement fails
// is refused and holds back the later writes of its row (section) in it. A failure for
// want of space ends the pass, the rows before it committed when the transaction holds
// them still; so does a failure that ends the transaction of a last run. Otherwise such a
// failure refuses its row, leaves the rows after it untried, and the rows it undid are
// returned, to be run again.
std::vector<size_t> RunOnce(ConfigWritePass::Writer& writer, const std::vector<ConfigWrite>& rows,
                            const std::vector<size_t>& order, bool last, std::vector<Outcome>& outcomes)
{
    int result = writer.Begin();
    if (result != SQLITE_DONE)
    {
        LeaveUnwritten(outcomes, writer.Failed(result));
        return {};
    }
    ConfigWritePass::Holds held;
    std::vector<size_t> ran;
    for (const size_t i : order)
    {
        if (held.Back(rows[i]))
        {
            outcomes[i] = ConfigWritePass::HeldBack();
            held.Hold(rows[i]);
            continue;
        }
        result = writer.Write(rows[i]);
        if (result == SQLITE_DONE)
        {
            ran.push_back(i);
            continue;
        }
        Outcome why = writer.Failed(result);
        const bool ended = !writer.InTransaction();
        if (why.wantedSpace || (ended && last))
        {
            // Nothing more lands now: the rows after it are not written, those before it as
            // the transaction ends.
            LeaveUnwritten(outcomes, why, i);
            if (ended)
                LeaveUnwritten(outcomes, why);
            else
                Commit(writer, ran, outcomes);
            return {};
        }
        why.state = State::Refused;
        outcomes[i] = std::move(why);
        held.Hold(rows[i]);
        if (ended)
            return ran;
    }
    Commit(writer, ran, outcomes);
    return {};
}
} // namespace

size_t ConfigWritePass::Run(Writer& writer, const std::vector<ConfigWrite>& rows, std::vector<Outcome>& outcomes)
{
    outcomes.assign(rows.size(), Outcome());
    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // The rows a failure that ended the transaction undid ran before the row that failed:
    // it holds back none of them. They run once more, in a transaction of their own, and
    // the pass ends; the rows after it wait untried in their place for the next pass.
    const std::vector<size_t> undone = RunOnce(writer, rows, order, false, outcomes);
    if (!undone.empty())
        RunOnce(writer, rows, undone, true, outcomes);
    return static_cast<size_t>(std::count_if(outcomes.begin(), outcomes.end(),
                                             [](const Outcome& outcome) { return outcome.state == State::Written; }));
}

ConfigWrite::Outcome ConfigWritePass::HeldBack()
{
    return {State::HeldBack, false, "it waits behind an earlier update of its row that was not written"};
}

bool ConfigWritePass::Holds::Back(const ConfigWrite& row) const
{
    const std::string section = string_tolower(row.section);
    if (m_sections.count(section) != 0)
        return true;
    return row.operation == ConfigWrite::Operation::DeleteSection ? m_sectionsWithRows.count(section) != 0
                                                                  : m_rows.count(RowOf(section, row)) != 0;
}

void ConfigWritePass::Holds::Hold(const ConfigWrite& row)
{
    const std::string section = string_tolower(row.section);
    if (row.operation == ConfigWrite::Operation::DeleteSection)
        m_sections.insert(section);
    else
        m_rows.insert(RowOf(section, row));
    m_sectionsWithRows.insert(section);
}

std::string ConfigWritePass::Holds::RowOf(const std::string& section, const ConfigWrite& row)
{
    return section + '\0' + string_tolower(row.key);
}
