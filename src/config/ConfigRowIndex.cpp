/*
 * Keeps lower-cased keys in one set per section, under a mutex; while the unknown flag is set,
 * notes still update the sets but MayHold answers true without reading them.
 */
#include "config/ConfigRowIndex.h"

#include "core/StringUtils.h"

bool ConfigRowIndex::MayHold(const std::string& section, const std::string* key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_unknown)
        return true;
    const auto held = m_rows.find(string_tolower(section));
    return held != m_rows.end() && (key == nullptr || held->second.count(string_tolower(*key)) != 0);
}

void ConfigRowIndex::NoteHeld(const std::string& section, const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rows[string_tolower(section)].insert(string_tolower(key));
}

void ConfigRowIndex::NoteDeleted(const std::string& section, const std::string* key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto held = m_rows.find(string_tolower(section));
    if (held == m_rows.end())
        return;
    if (key != nullptr)
        held->second.erase(string_tolower(*key));
    // An emptied section goes too: with a null key, MayHold asks only whether the section is
    // present.
    if (key == nullptr || held->second.empty())
        m_rows.erase(held);
}

void ConfigRowIndex::NoteLanded(const ConfigWrite& write)
{
    // Takes no lock here: the mutex is not recursive, and the method called locks it.
    if (write.operation == ConfigWrite::Operation::DeleteSection)
        NoteDeleted(write.section, nullptr);
    else if (write.operation == ConfigWrite::Operation::DeleteKey)
        NoteDeleted(write.section, &write.key);
    else
        NoteHeld(write.section, write.key);
}

void ConfigRowIndex::NoteUnknown()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stays set until Reset replaces the rows; NoteHeld and NoteDeleted do not clear it.
    m_unknown = true;
}
