#include "config/ConfigStopReport.h"

#include "core/StringUtils.h"

#include <cstddef>
#include <iterator>
#include <utility>

void ConfigStopReport::NoteDropped(const std::string& key, const ConfigWrite& write)
{
    // Dropped again, it is one write lost, named as the newest.
    Forget(key);
    m_dropped[key] = {write.section, write.Item(), ++m_droppedCount};
    m_droppedOrder[m_droppedCount] = key;
}

void ConfigStopReport::Forget(const std::string& key)
{
    const auto dropped = m_dropped.find(key);
    if (dropped == m_dropped.end())
        return;
    m_droppedOrder.erase(dropped->second.order);
    m_dropped.erase(dropped);
}

void ConfigStopReport::ForgetSection(const std::string& section)
{
    const std::string lower = string_tolower(section);
    for (auto dropped = m_dropped.begin(); dropped != m_dropped.end();)
    {
        // Compared as a copy: the row keeps the name as it was given.
        const DroppedRow& row = dropped->second;
        if (string_tolower(row.section) != lower)
        {
            ++dropped;
            continue;
        }
        m_droppedOrder.erase(dropped->second.order);
        dropped = m_dropped.erase(dropped);
    }
}

void ConfigStopReport::NoteSection(const std::string& section, std::vector<std::string> keys)
{
    if (keys.empty())
        m_unwrittenSections.erase(string_tolower(section));
    else
        m_unwrittenSections[string_tolower(section)] = {section, std::move(keys)};
}

std::string ConfigStopReport::Line(const std::vector<const ConfigWrite*>& queued) const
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
    // Never queued: the full queue had no room for it. The newest are named.
    const size_t unnamed = m_dropped.size() > cMostNamed ? m_dropped.size() - cMostNamed : 0;
    for (auto order = std::next(m_droppedOrder.begin(), static_cast<std::ptrdiff_t>(unnamed));
         order != m_droppedOrder.end(); ++order)
    {
        const DroppedRow& row = m_dropped.at(order->second);
        add(row.section, row.item + " (not queued)");
    }
    // What peers announce is not to be set again: they announce it again.
    const std::string peers =
        m_peerRowsDropped == 0 ? std::string()
                               : std::to_string(m_peerRowsDropped) +
                                     " updates of the devices peers announced were not queued (stored when heard again)";
    if (sections.empty())
        return peers.empty() ? std::string() : "Configuration database closed: " + peers;
    std::string line = "Configuration database closed with " + std::to_string(queued.size()) +
                       " queued updates not written";
    if (!m_unwrittenSections.empty())
        line += " and " + std::to_string(m_unwrittenSections.size()) + " sections not replaced";
    if (!m_dropped.empty())
        line += " and " + std::to_string(m_dropped.size()) + " updates the full queue did not take";
    line += " (set them again):";
    for (const auto& section : sections)
        line += (&section == &sections.front() ? " " : "; ") + section.first + section.second;
    if (unnamed > 0)
        line += "; and " + std::to_string(unnamed) + " earlier updates the full queue did not take, not named";
    if (!peers.empty())
        line += "; " + peers;
    return line;
}
