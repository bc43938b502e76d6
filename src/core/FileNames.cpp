/*
 * Checks names character by character and folder paths part by part with that same check, and
 * finds a file's folder by reading symbolic links one at a time. Only FolderOfFile asks the file
 * system.
 */
#include "core/FileNames.h"

#include <climits>
#include <unistd.h>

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
        // "/a", "a/" and "a//b" each yield an empty part, which IsPlainName refuses.
        if (!IsPlainName(path.substr(start, end == std::string::npos ? std::string::npos : end - start)))
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

std::string FileNames::FolderOfFile(std::string path)
{
    // As many links as the kernel follows in one path.
    constexpr int cMostLinks = 40;
    for (int link = 0; link < cMostLinks; ++link)
    {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof(target));
        // A failed read means no link here, or no file yet, so path is final. A full buffer may
        // hold a cut target.
        if (length <= 0 || static_cast<size_t>(length) >= sizeof(target))
            break;
        const std::string named(target, static_cast<size_t>(length));
        // "/a/l" linking to "b/f" becomes "/a/b/f"; for a bare name npos + 1 is 0, so the prefix
        // is empty.
        path = named.front() == '/' ? named : path.substr(0, path.find_last_of('/') + 1) + named;
    }
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
