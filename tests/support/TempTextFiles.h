#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// Text saved to fresh files under /tmp for tools that read a file (decoders of the
// outputs); the files go when the owner does.
class TempTextFiles
{
public:
    explicit TempTextFiles(std::string prefix) : m_template(std::move(prefix) + "XXXXXX") {}
    ~TempTextFiles()
    {
        for (const std::string& file : m_files)
            std::remove(file.c_str());
    }
    TempTextFiles(const TempTextFiles&) = delete;
    TempTextFiles& operator=(const TempTextFiles&) = delete;

    // The path of a new file holding the text; empty when none could be made.
    std::string Save(const std::string& text)
    {
        std::vector<char> path(m_template.begin(), m_template.end());
        path.push_back('\0');
        const int fd = ::mkstemp(path.data());
        if (fd < 0)
            return {};
        ::close(fd);
        std::ofstream(path.data(), std::ios::binary) << text;
        m_files.emplace_back(path.data());
        return m_files.back();
    }

private:
    std::string m_template;
    std::vector<std::string> m_files;
};
