#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

// scripts/repair_database.sh and the damage it mends, for the tests of the script and of
// the daemon's start on a repaired file.
namespace RepairScript
{
// Runs the script on the home: its exit status (-1 when it did not end normally) and what
// it wrote on both streams. A folder given is searched first for the tools it runs; a
// program given is run at each of the script's file steps, with the step's name (its
// test-only options). A prefix given (such as env NAME=value ...) runs it in a caller's
// environment of the test's making.
inline int Run(const std::string& home, std::string& output, const std::string& tools = "",
               const std::string& hook = "", const std::string& environment = "")
{
    output.clear();
    const std::string script = std::string(OZP_SOURCE_DIR) + "/scripts/repair_database.sh";
    const std::string path = tools.empty() ? "" : " '--test-tools=" + tools + "'";
    const std::string steps = hook.empty() ? "" : " '--test-hook=" + hook + "'";
    FILE* pipe =
        ::popen((environment + " '" + script + "'" + path + steps + " '" + home + "' 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One whole page of a database file overwritten with noise from a fixed seed, as a
// failing card leaves it. The file must not be open elsewhere.
inline bool OverwritePage(const std::string& database, int page, int pageSize)
{
    std::mt19937 noise(77);
    std::string bytes(static_cast<size_t>(pageSize), '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(noise() & 0xFF);
    std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(page - 1) * pageSize);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file.flush());
}

// Bytes of a page overwritten: with zeros, or with noise from the seed.
inline bool OverwriteBytes(const std::string& database, long long offset, int length, bool zeros, unsigned seed)
{
    std::mt19937 noise(seed);
    std::string bytes(static_cast<size_t>(length), '\0');
    for (char& byte : bytes)
        byte = zeros ? '\0' : static_cast<char>(noise() & 0xFF);
    std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file.flush());
}

// A write cut off in a page: 512 bytes of noise from the seed over the page's last 2 KiB
// (where its rows' bytes lie), at an offset of the seed's choosing. The file must not be
// open elsewhere.
inline bool OverwritePartOfPage(const std::string& database, int page, int pageSize, unsigned seed)
{
    constexpr int cLength = 512;
    constexpr int cTail = 2048;
    std::mt19937 noise(seed);
    std::string bytes(static_cast<size_t>(cLength), '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(noise() & 0xFF);
    const int offset = pageSize - cTail + static_cast<int>(noise() % (cTail - cLength + 1));
    std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(page - 1) * pageSize + offset);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file.flush());
}
} // namespace RepairScript
