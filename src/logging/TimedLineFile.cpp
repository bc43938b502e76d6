/*
 * Appends time-stamped lines to a file and keeps its own count of the size, so the limit is
 * checked before a line is written. Nothing is written until Open succeeds, nor after Close.
 */
#include "logging/TimedLineFile.h"

#include "core/TimeUtility.h"
#include "logging/DataLogDirectory.h"

#include <sys/stat.h>

bool TimedLineFile::Open(const std::string& fileName, uint64_t sizeLimit)
{
    if (!DataLogDirectory::OpenForAppend(m_file, fileName))
        return false;
    m_path = DataLogDirectory::GetPath() + "/" + fileName;
    m_sizeLimit = sizeLimit;
    // Remains 0 if stat fails; otherwise bytes from earlier runs count towards the limit.
    m_size = 0;
    struct stat status{};
    if (::stat(m_path.c_str(), &status) == 0)
        m_size = static_cast<uint64_t>(status.st_size);
    return true;
}

TimedLineFile::eWrite TimedLineFile::WriteLine(const char* text)
{
    if (!m_file.is_open())
        return eWrite::NotOpen;
    m_lineBuffer.assign(TimeUtility::GetTimeString());
    m_lineBuffer += ',';
    m_lineBuffer += text;
    m_lineBuffer += '\n';
    // Reaching the limit exactly is allowed: at 90 of 100 bytes, a 10-byte line is written and an
    // 11-byte line closes the file.
    if (m_size + m_lineBuffer.size() > m_sizeLimit)
    {
        Close();
        return eWrite::LimitReached;
    }
    m_size += m_lineBuffer.size();
    m_file.write(m_lineBuffer.data(), static_cast<std::streamsize>(m_lineBuffer.size()));
    return eWrite::Written;
}

void TimedLineFile::Close()
{
    if (!m_file.is_open())
        return;
    m_file.flush();
    m_file.close();
}
