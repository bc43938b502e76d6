#include "config/ConfigStopReport.h"

#include "core/StringUtils.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

void ConfigStopReport::NoteDropped(const ConfigWrite& write)
{
    const std::string key = write.QueueKey();
    if (write.operation == ConfigWrite::Operation::Write)
        Overtake(write);
    // Dropped again, it is one write lost, named as the newest: counted in the record (and,
    // where its earlier drop may have been forgotten, perhaps among the forgotten too).
    Settle(key, write.section);
    while (m_dropped.size() >= cMostKept)
    {
        const std::string earliest = m_droppedOrder.begin()->second;
        CountForgotten(m_dropped.at(earliest).section);
        m_forgottenWrites.Forgot(earliest);
        Erase(earliest);
    }
    m_dropped[key] = {write.section, write.Item(), ++m_droppedCount, {}, false};
    m_droppedOrder[m_droppedCount] = key;
    m_bySection[string_tolower(write.section)].insert(key);
}

void ConfigStopReport::NoteQueued(const ConfigWrite& write)
{
    // Nothing to forget while nothing was dropped: the queue's every write passes here.
    if (m_dropped.empty() && m_forgottenWrites.Empty())
        return;
    if (write.operation != ConfigWrite::Operation::Write)
    {
        Forget(write);
        return;
    }
    const std::string key = write.QueueKey();
    Settle(key, write.section);
    m_forgottenWrites.Queued(key, write.value);
    Overtake(write);
}

void ConfigStopReport::Overtake(const ConfigWrite& write)
{
    // The row holds the newer value: its dropped delete, or a dropped default, is not to be
    // repeated; nor is its section's delete, of this row.
    Forget(ConfigWrite::KeyDelete(write.section, write.key));
    Forget(ConfigWrite(write.section, write.key, std::string(), ConfigWrite::Operation::WriteDefault));
    const auto sectionDelete = m_dropped.find(ConfigWrite::SectionDelete(write.section).QueueKey());
    if (sectionDelete == m_dropped.end())
        return;
    std::vector<std::string>& setSince = sectionDelete->second.setSince;
    const std::string lower = string_tolower(write.key);
    if (std::any_of(setSince.begin(), setSince.end(),
                    [&](const std::string& key) { return string_tolower(key) == lower; }))
        return;
    if (setSince.size() < cMostNamedSetSince)
        setSince.push_back(write.key);
    else
        sectionDelete->second.moreSetSince = true;
}

void ConfigStopReport::Forget(const ConfigWrite& write)
{
    const std::string key = write.QueueKey();
    Settle(key, write.section);
    m_forgottenWrites.Overtaken(key);
}

void ConfigStopReport::Settle(const std::string& key, const std::string& section)
{
    // The record knows each key it holds; the trace only that a key it does not hold was
    // never forgotten. A key it may hold may be one whose drop is counted among the
    // forgotten, or another (a false match): taken off, the count would miss a lost update
    // for each false match (thousands past a million drops). It stays, noted as one that
    // may have settled one of its section's (or of the sections counted together, which
    // may hold its drop); where its section has no forgotten drop counted, none of them is
    // its own.
    if (Erase(key) || m_forgotten == 0 || !m_forgottenWrites.MayHold(key))
        return;
    const auto found = m_forgottenBySection.find(string_tolower(section));
    if (found != m_forgottenBySection.end())
        ++found->second.settled;
    if (m_forgottenElsewhere.forgotten > 0)
        ++m_forgottenElsewhere.settled;
}

void ConfigStopReport::CountForgotten(const std::string& section)
{
    ++m_forgotten;
    const std::string lower = string_tolower(section);
    auto found = m_forgottenBySection.find(lower);
    if (found == m_forgottenBySection.end() && m_forgottenBySection.size() < cMostForgottenSections)
        found = m_forgottenBySection.emplace(lower, ForgottenCount()).first;
    ++(found != m_forgottenBySection.end() ? found->second : m_forgottenElsewhere).forgotten;
}

bool ConfigStopReport::Erase(const std::string& key)
{
    const auto dropped = m_dropped.find(key);
    if (dropped == m_dropped.end())
        return false;
    const auto section = m_bySection.find(string_tolower(dropped->second.section));
    if (section != m_bySection.end() && section->second.erase(key) != 0 && section->second.empty())
        m_bySection.erase(section);
    m_droppedOrder.erase(dropped->second.order);
    m_dropped.erase(dropped);
    return true;
}

void ConfigStopReport::ForgetSection(const std::string& section)
{
    // Only the section's own drops: the cost is theirs, whatever else is kept.
    const std::string lower = string_tolower(section);
    const auto found = m_bySection.find(lower);
    if (found != m_bySection.end())
    {
        const std::unordered_set<std::string> keys = std::move(found->second);
        m_bySection.erase(found);
        for (const std::string& key : keys)
        {
            const auto dropped = m_dropped.find(key);
            m_droppedOrder.erase(dropped->second.order);
            m_dropped.erase(dropped);
            m_forgottenWrites.Overtaken(key);
        }
    }
    // Its forgotten drops are no longer lost, each one: off the count, with what may have
    // settled them. Any of those of the sections counted together may have been its: none
    // of them is sure to be lost.
    const auto forgotten = m_forgottenBySection.find(lower);
    if (forgotten != m_forgottenBySection.end())
    {
        m_forgotten -= forgotten->second.forgotten;
        m_forgottenBySection.erase(forgotten);
    }
    m_forgottenElsewhere.settled = std::max(m_forgottenElsewhere.settled, m_forgottenElsewhere.forgotten);
}

size_t ConfigStopReport::LeastForgotten() const
{
    // Each write that may have settled a forgotten drop settled one at most.
    const auto least = [](const ForgottenCount& count) {
        return count.forgotten > count.settled ? count.forgotten - count.settled : 0;
    };
    size_t total = least(m_forgottenElsewhere);
    for (const auto& section : m_forgottenBySection)
        total += least(section.second);
    return total;
}

ConfigStopReport::Loss ConfigStopReport::Lost(const std::string& key, uint64_t& value) const
{
    if (m_dropped.count(key) != 0)
        return Loss::Dropped;
    if (!m_forgottenWrites.MayHold(key))
        return Loss::None;
    return m_forgottenWrites.QueuedSince(key, value) ? Loss::UnlessHeld : Loss::MayBeDropped;
}

void ConfigStopReport::NoteSection(const std::string& section, std::vector<std::string> keys)
{
    if (keys.empty())
        m_unwrittenSections.erase(string_tolower(section));
    else
        m_unwrittenSections[string_tolower(section)] = {section, std::move(keys)};
}

std::string ConfigStopReport::ItemOf(const DroppedRow& row)
{
    if (row.setSince.empty())
        return row.item + " (not queued)";
    // A section's delete: the rows set since hold what was set last.
    std::string item = "(the section's delete, but not of the rows set since:";
    for (const std::string& key : row.setSince)
        item += (&key == &row.setSince.front() ? " " : ", ") + key;
    return item + (row.moreSetSince ? ", and others)" : ")") + " (not queued)";
}

std::string ConfigStopReport::Line(const std::vector<const ConfigWrite*>& queued, size_t peerRowsQueued) const
{
    // Section by section in the order of the queue, each key as the write named it.
    std::vector<std::pair<std::string, std::string>> sections;
    std::unordered_map<std::string, size_t> index;
    const auto add = [&](const std::string& name, const std::string& item) {
        auto found = index.emplace(string_tolower(name), sections.size());
        if (found.second)
            sections.push_back({"[" + name + "]", std::string()});
        std::string& items = sections[found.first->second].second;
        items += (items.empty() ? " " : ", ") + item;
    };
    for (const ConfigWrite* write : queued)
        add(write->section, write->Item());
    for (const auto& section : m_unwrittenSections)
    {
        // The section was to be replaced whole: the rows the table does not hold as given.
        add(section.second.name, "(the whole section)");
        for (const std::string& key : section.second.keys)
            add(section.second.name, key);
    }
    // Never queued: the full queue had no room for it. The newest are named, the others
    // counted; each once, where the count of the forgotten is sure.
    const size_t kept = m_dropped.size() > cMostNamed ? m_dropped.size() - cMostNamed : 0;
    for (auto order = std::next(m_droppedOrder.begin(), static_cast<std::ptrdiff_t>(kept));
         order != m_droppedOrder.end(); ++order)
    {
        const DroppedRow& row = m_dropped.at(order->second);
        add(row.section, ItemOf(row));
    }
    // What peers announce is not to be set again: they announce it again.
    std::string peers;
    if (m_peerRowsDropped > 0)
        peers = std::to_string(m_peerRowsDropped) +
                " updates of the devices peers announced were not queued (stored when heard again)";
    if (peerRowsQueued > 0)
        peers += (peers.empty() ? "" : "; ") + std::to_string(peerRowsQueued) +
                 " updates of the devices peers announced were not written (stored when heard again)";
    const size_t unnamed = kept + m_forgotten;
    if (sections.empty() && unnamed == 0)
        return peers.empty() ? std::string() : "Configuration database closed: " + peers;
    std::string line = "Configuration database closed with " + std::to_string(queued.size()) +
                       " queued updates not written";
    if (!m_unwrittenSections.empty())
        line += " and " + std::to_string(m_unwrittenSections.size()) + " sections not replaced";
    if (m_dropped.size() > kept)
        line += " and " + std::to_string(m_dropped.size() - kept) + " updates the full queue did not take";
    line += " (set them again):";
    for (const auto& section : sections)
        line += (&section == &sections.front() ? " " : "; ") + section.first + section.second;
    if (unnamed > 0)
    {
        // Where a write since may have settled a forgotten drop, the count may hold it.
        const size_t least = kept + LeastForgotten();
        std::string count = std::to_string(unnamed);
        if (least < unnamed)
            count = "up to " + count + (least > 0 ? " (at least " + std::to_string(least) + ")" : "");
        line += std::string(sections.empty() ? " " : "; ") + "and " + count +
                " earlier updates the full queue did not take, not named";
    }
    if (!peers.empty())
        line += "; " + peers;
    return line;
}
