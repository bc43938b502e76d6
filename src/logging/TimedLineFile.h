#pragma once

#include <cstdint>
#include <fstream>
#include <string>

// A text log of time-stamped lines ("<time>,<text>\n") in www/logs/DataLogs, as the
// field and raw-data logs write them, capped in size: the line that would take the
// file past its limit is not written and the file is closed (the owner says so in the
// event log); a file opened again appends only while it is below the limit.
class TimedLineFile
{
public:
    enum class eWrite
    {
        Written,
        NotOpen,      // nothing is written: the file is not open (or closed at its limit)
        LimitReached, // this line would have passed the limit: the file is closed now
    };

    // Opens fileName in the folder for appending, with the size it has already; false
    // when HOME is not set or the file cannot be opened.
    bool Open(const std::string& fileName, uint64_t sizeLimit);

    // Writes one line of text while the file is open and the line keeps it within its
    // limit. Not flushed per line: lines reach the file as the stream's buffer fills.
    eWrite WriteLine(const char* text);

    // Flushes and closes an open file.
    void Close();

    bool IsOpen() const { return m_file.is_open(); }
    // The file's path (once opened) and its size limit.
    const std::string& Path() const { return m_path; }
    uint64_t SizeLimit() const { return m_sizeLimit; }

private:
    std::ofstream m_file;
    std::string m_path;
    std::string m_lineBuffer; // each line is built here, reused
    uint64_t m_size = 0;      // of the file, lines not yet flushed included
    uint64_t m_sizeLimit = 0;
};
