#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

// The HTTP interface's client in whole-process tests: curl, as the web front end's
// requests are made from outside the process.
namespace CurlClient
{
// What curl received with the given arguments (the address among them), head included,
// byte for byte; curl's exit status in status (52: the server closed without a reply;
// 7: no connection).
inline std::string Run(const std::string& arguments, int& status)
{
    const std::string command = "curl -s -i --raw --max-time 20 " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    if (pipe == nullptr)
        return text;
    std::array<char, 4096> buffer{};
    size_t read = 0;
    while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        text.append(buffer.data(), read);
    const int result = ::pclose(pipe);
    status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return text;
}

// What curl received for the query on the daemon's port 8080.
inline std::string Get(const std::string& query, int& status)
{
    return Run("-g 'http://127.0.0.1:8080/?" + query + "'", status);
}

// The body of a 200 reply, checked for its frame; curl must succeed.
inline std::string Body(const std::string& query)
{
    static const std::string head = "HTTP/1.0 200 OK\n\n<HTML><BODY>";
    static const std::string tail = "</BODY></HTML>";
    int status = -1;
    const std::string reply = Get(query, status);
    EXPECT_EQ(status, 0) << query;
    if (reply.rfind(head, 0) != 0 || reply.size() < head.size() + tail.size() ||
        reply.compare(reply.size() - tail.size(), tail.size(), tail) != 0)
        return "<not framed> " + reply;
    return reply.substr(head.size(), reply.size() - head.size() - tail.size());
}
} // namespace CurlClient
