#pragma once

#include <string>

// The one rule for file and folder names that come from outside the program (the
// web front end, the configuration): backup and restore names, traffic-log names,
// the log folder setting. Such a name may only name a file inside the folder the
// program puts it in: never a path elsewhere, never text a shell or the file system
// reads specially. And the folder a file lies in, as an open of its path reaches it.
class FileNames
{
public:
    // Longest name of one file or folder.
    static constexpr size_t cMaxNameLength = 255;

    // A plain name: 1 to 255 characters, each a letter, digit, '.', '_' or '-', and
    // without "..". So never a path, a blank, a quote or a control character.
    static bool IsPlainName(const std::string& name);

    // A relative folder path: plain names joined by single '/' (no leading or
    // trailing '/', no empty part).
    static bool IsRelativeFolder(const std::string& path);

    // The folder an open of the path makes or opens the file in, as SQLite and the kernel
    // reach it: a symbolic link in the file's place is followed, link by link (a relative
    // one from the link's own folder), also one that names no file yet. "." for a bare
    // name, "/" for a file in the root.
    static std::string FolderOfFile(std::string path);
};
