#include "core/FileNames.h"

bool FileNames::IsPlainName(const std::string& name)
{
    if (name.empty() || name.size() > cMaxNameLength || name.find("..") != std::string::npos)
        return false;
    for (char c : name)
    {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return name != ".";
}

bool FileNames::IsRelativeFolder(const std::string& path)
{
    size_t start = 0;
    for (;;)
    {
        const size_t end = path.find('/', start);
        if (!IsPlainName(path.substr(start, end == std::string::npos ? std::string::npos : end - start)))
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}
