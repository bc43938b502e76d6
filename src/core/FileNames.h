#pragma once

#include <string>

// The one rule for file and folder names that come from outside the program (the
// web front end, the configuration): backup and restore names, traffic-log names,
// the log folder setting. Such a name may only name a file inside the folder the
// program puts it in: never a path elsewhere, never text a shell or the file system
// reads specially.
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
};
