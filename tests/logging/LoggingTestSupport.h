#pragma once

// Shared helpers of the logging tests: files under the test home, a settable
// clock and a recorder of the values of one field on the bus.

#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"
#include "core/TimeUtility.h"
#include "core/EventLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace LoggingTest
{
inline std::string Home()
{
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "";
}

inline std::string DataLogs()
{
    return Home() + "/www/logs/DataLogs";
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits until the file holds text (at most 10 s); whether it does.
inline bool WaitForText(const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ReadFile(path).empty())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool FileExists(const std::string& path)
{
    std::ifstream in(path);
    return in.good();
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The event-log lines written so far.
inline std::string EventLog()
{
    return ReadFile(EventLogger::GetInstance().GetLogFilePath());
}

// Switches HOME to a fresh folder without www/logs for its lifetime.
class BareHome
{
public:
    BareHome() : m_home(Home())
    {
        std::string pattern = m_home + "/bare-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr)
            m_path = pattern;
        setenv("HOME", m_path.c_str(), 1);
    }
    ~BareHome() { setenv("HOME", m_home.c_str(), 1); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_home;
    std::string m_path;
};

// A settable system clock, in milliseconds since the epoch.
class TestClock
{
public:
    // 2026-12-11 14:05:09.250 UTC
    static constexpr int64_t cStart = 1796997909250LL;

    TestClock() { Set(cStart); }
    ~TestClock() { TimeUtility::SetClockForTesting(nullptr); }
    void Set(int64_t ms)
    {
        s_now = ms;
        TimeUtility::SetClockForTesting(&Now);
    }
    void Advance(int64_t ms) { s_now += ms; }

private:
    static int64_t Now() { return s_now.load(); }
    static inline std::atomic<int64_t> s_now{cStart};
};

// Keeps the values of one field that reach the bus.
class FieldRecorder : public IDataItemObserver
{
public:
    FieldRecorder(MessageQueueImplementation<DataItem>& bus, eFieldId field) : IDataItemObserver(&bus), m_field(field)
    {
        bus.Subscribe(field, this);
    }
    ~FieldRecorder() override { LeaveBus(); }
    void Update(const DataItem& item) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& element : item.m_elements)
            if (element->m_fieldId == m_field)
            {
                m_values.push_back(element->m_raw);
                m_senderPairs.push_back(item.GetSenderPair());
                m_ages.push_back(element->m_ages);
            }
    }
    std::vector<int64_t> Values()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values;
    }
    std::vector<unsigned short> SenderPairs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_senderPairs;
    }
    std::vector<bool> Ages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ages;
    }

private:
    eFieldId m_field;
    std::mutex m_mutex;
    std::vector<int64_t> m_values;
    std::vector<unsigned short> m_senderPairs;
    std::vector<bool> m_ages;
};

// A running bus; subscriptions made before the first publication are applied by it.
// The home has www/logs, as the event log creates it at start-up, and no data logs
// of earlier tests.
class BusFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EventLogger::GetInstance();
        std::error_code ignored;
        std::filesystem::remove_all(DataLogs(), ignored);
        ASSERT_TRUE(bus.StartThread());
    }
    // Lets the bus apply pending subscriptions and deliver everything published so far.
    void Settle()
    {
        bus.PublishData(DataItem());
        bus.WaitUntilIdle();
    }
    MessageQueueImplementation<DataItem> bus;
};
} // namespace LoggingTest
