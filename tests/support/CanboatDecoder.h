#pragma once

// The canboat project's analyzerjs (npm @canboat/canboatjs, installed by
// scripts/setup_tests.sh) as an independent NMEA 2000 decoder for tests: lines in, one JSON
// document per decoded message out. A missing decoder fails the test.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace CanboatDecoder
{
// Runs analyzerjs (enumerations as numbers, not-available as null) over the lines, which
// are plain messages or candump frames, and returns its output lines.
inline std::vector<std::string> Decode(const std::vector<std::string>& lines)
{
    char path[] = "/tmp/ozp-n2k-decoder-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return {};
    close(fd);
    {
        std::ofstream out(path);
        for (const std::string& line : lines)
            out << line << "\n";
    }
    std::string command = std::string("analyzerjs --no-enums -n --show-non-matches --file ") + path + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::string> result;
    std::string text;
    char buffer[4096];
    while (pipe != nullptr && std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
    {
        text += buffer;
        if (!text.empty() && text.back() == '\n')
        {
            text.pop_back();
            result.push_back(text);
            text.clear();
        }
    }
    int status = pipe != nullptr ? ::pclose(pipe) : -1;
    std::remove(path);
    EXPECT_EQ(status, 0) << "analyzerjs did not run (scripts/setup_tests.sh installs it): "
                         << (result.empty() ? std::string() : result.front());
    return result;
}

// A field of a decoded message: names joined by '>', list entries by their index.
inline const rapidjson::Value* Find(const rapidjson::Value& fields, const std::string& path)
{
    const rapidjson::Value* node = &fields;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '>'))
    {
        if (node->IsArray())
        {
            size_t index = std::strtoul(part.c_str(), nullptr, 10);
            if (index >= node->Size())
                return nullptr;
            node = &(*node)[static_cast<rapidjson::SizeType>(index)];
        }
        else if (node->IsObject() && node->HasMember(part.c_str()))
            node = &(*node)[part.c_str()];
        else
            return nullptr;
    }
    return node;
}

// One expected field of a decoded message.
struct Expect
{
    enum Kind
    {
        Number,
        Text,
        Null
    };
    std::string path; // field names joined by '>', list entries by their index
    Kind kind;
    double number;
    std::string text;
    double tolerance;
};

inline Expect Num(const std::string& path, double value, double tolerance = 1e-6)
{
    return Expect{path, Expect::Number, value, "", tolerance};
}

inline Expect Txt(const std::string& path, const std::string& text)
{
    return Expect{path, Expect::Text, 0, text, 0};
}

// The decoder shows a not-available value as null.
inline Expect Null(const std::string& path)
{
    return Expect{path, Expect::Null, 0, "", 0};
}

// Checks each expected field of a decoded message's "fields".
inline void CheckFields(const rapidjson::Value& fields, const std::vector<Expect>& expects)
{
    for (const Expect& e : expects)
    {
        const rapidjson::Value* value = Find(fields, e.path);
        ASSERT_NE(value, nullptr) << "no field " << e.path;
        switch (e.kind)
        {
        case Expect::Number:
            ASSERT_TRUE(value->IsNumber()) << e.path;
            EXPECT_NEAR(value->GetDouble(), e.number, e.tolerance) << e.path;
            break;
        case Expect::Text:
            ASSERT_TRUE(value->IsString()) << e.path;
            EXPECT_EQ(std::string(value->GetString()), e.text) << e.path;
            break;
        case Expect::Null:
            EXPECT_TRUE(value->IsNull()) << e.path;
            break;
        }
    }
}

// One CAN frame as a candump line.
inline std::string CandumpLine(uint32_t id, const std::vector<uint8_t>& data)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "(1672531200.000000) can0 %08X#", id);
    std::string line = buffer;
    for (uint8_t byte : data)
    {
        std::snprintf(buffer, sizeof(buffer), "%02X", byte);
        line += buffer;
    }
    return line;
}
} // namespace CanboatDecoder
