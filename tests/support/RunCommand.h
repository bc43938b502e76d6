#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

// What a shell command (an outside decoder) writes on its standard output; the command
// must end with status 0.
inline std::string RunCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}
