#include "config/ConfigWritePass.h"

#include "core/StringUtils.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <unordered_set>

namespace
{
using Outcome = ConfigWrite::Outcome;
using State = Outcome::State;

Outcome NotWritten(Outcome why)
{
    why.state = State::NotWritten;
    return why;
}
} // namespace

size_t ConfigWritePass::Run(Writer& writer, const std::vector<ConfigWrite>& rows, std::vector<Outcome>& outcomes)
{
    outcomes.assign(rows.size(), Outcome());
    Holds held;
    // The pass ends: the rows given and every row not tried yet are not written, with why.
    const auto leave = [&](const std::vector<size_t>& given, size_t from, const Outcome& why) {
        for (const size_t i : given)
            outcomes[i] = why;
        for (size_t i = from; i < rows.size(); ++i)
            if (outcomes[i].state == State::Untried)
                outcomes[i] = why;
    };
    size_t next = 0;           // the first row not run yet
    std::vector<size_t> again; // the rows a failure that ended their transaction undid
    bool stop = false;
    // A failure ended the transaction: once the rows it undid are written again, the pass
    // ends, and the rows after it wait in their place for the next pass.
    bool endsAfterRerun = false;
    while (!stop && (endsAfterRerun ? !again.empty() : next < rows.size() || !again.empty()))
    {
        const bool rerun = !again.empty();
        std::vector<size_t> batch;
        batch.swap(again);
        int result = writer.Begin();
        if (result != SQLITE_DONE)
        {
            leave(batch, next, NotWritten(writer.Failed(result)));
            break;
        }
        std::vector<size_t> ran; // run in this transaction
        bool ended = false;
        for (size_t k = 0; !ended && !stop; ++k)
        {
            if (rerun ? k >= batch.size() : next >= rows.size())
                break;
            const size_t i = rerun ? batch[k] : next++;
            if (held.Back(rows[i]))
            {
                outcomes[i] = {State::HeldBack, false, "it waits behind an earlier update of its row that was not written"};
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
            ended = !writer.InTransaction();
            // Nothing more lands until space is freed; a row that failed the transaction
            // when run again leaves the rest for the next pass.
            if (why.wantedSpace || (ended && rerun))
            {
                why.state = State::NotWritten;
                outcomes[i] = why;
                for (size_t rest = k + 1; rerun && rest < batch.size(); ++rest)
                    outcomes[batch[rest]] = why;
                leave(ended ? ran : std::vector<size_t>(), next, why);
                if (ended)
                    ran.clear();
                stop = true;
                break;
            }
            why.state = State::Refused;
            outcomes[i] = std::move(why);
            held.Hold(rows[i]);
            if (ended)
            {
                again.swap(ran);
                endsAfterRerun = true;
            }
        }
        if (ended)
            continue;
        result = writer.Commit();
        if (result == SQLITE_DONE)
        {
            for (const size_t i : ran)
                outcomes[i] = {State::Written, false, std::string()};
            continue;
        }
        const Outcome why = NotWritten(writer.Failed(result));
        writer.Rollback();
        leave(ran, next, why);
        stop = true;
    }
    return static_cast<size_t>(std::count_if(outcomes.begin(), outcomes.end(),
                                             [](const Outcome& outcome) { return outcome.state == State::Written; }));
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
