#include "config/ConfigStopReport.h"

#include <gtest/gtest.h>
#if !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's own count (its allocator stands in for the C library's).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{
// The bytes this process holds from the allocator.
size_t AllocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

ConfigWrite Write(const std::string& section, const std::string& key)
{
    return {section, key, "v"};
}
} // namespace

// The stop names only what is still lost: a write of a row, queued or dropped itself,
// overtakes the dropped delete of its row, and the dropped delete of its section no longer
// deletes it.
TEST(ConfigStopReportTest, ALaterWriteOvertakesTheDroppedDeletesOfItsRow)
{
    struct Case
    {
        const char* name;
        std::function<void(ConfigStopReport&)> steps;
        std::string line; // after "... (set them again):", empty when nothing is lost
    };
    const std::string head = "Configuration database closed with 0 queued updates not written and ";
    const Case cases[] = {
        {"a key's delete, the key set since",
         [](ConfigStopReport& r) {
             r.NoteDropped(ConfigWrite::KeyDelete("S", "k"));
             r.NoteQueued(Write("s", "K"));
         },
         ""},
        {"a key's delete, the key dropped since",
         [](ConfigStopReport& r) {
             r.NoteDropped(ConfigWrite::KeyDelete("S", "k"));
             r.NoteDropped(Write("S", "k"));
         },
         "1 updates the full queue did not take (set them again): [S] k (not queued)"},
        {"a section's delete, rows set and dropped since",
         [](ConfigStopReport& r) {
             r.NoteDropped(ConfigWrite::SectionDelete("S"));
             r.NoteQueued(Write("S", "a"));
             r.NoteQueued(Write("s", "A"));
             r.NoteQueued(Write("Other", "a"));
             r.NoteDropped(Write("S", "b"));
         },
         "2 updates the full queue did not take (set them again): [S] (the section's delete, but not of the rows "
         "set since: a, b) (not queued), b (not queued)"},
        {"a section's delete after a row set",
         [](ConfigStopReport& r) {
             r.NoteQueued(Write("S", "a"));
             r.NoteDropped(ConfigWrite::SectionDelete("S"));
         },
         "1 updates the full queue did not take (set them again): [S] (the section's delete) (not queued)"},
        {"a key's delete, the section deleted since",
         [](ConfigStopReport& r) {
             r.NoteDropped(ConfigWrite::KeyDelete("S", "k"));
             r.ForgetSection("s");
         },
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigStopReport report;
        c.steps(report);
        EXPECT_EQ(report.Line({}), c.line.empty() ? "" : head + c.line);
    }
}

// The record of dropped writes is bounded however many distinct keys are dropped: past it
// the earliest are forgotten and counted, and its memory stays bounded. A section's delete
// costs what it forgets, whatever the record holds.
TEST(ConfigStopReportTest, TheRecordIsBoundedAndCountsWhatItForgets)
{
    ConfigStopReport report;
    const size_t dropped = ConfigStopReport::cMostKept + 5;
    for (size_t i = 0; i < dropped; ++i)
        report.NoteDropped(Write("Display " + std::to_string(i % 100), std::to_string(i)));
    const std::string line = report.Line({});
    EXPECT_NE(line.find(" and 20005 updates the full queue did not take (set them again): [Display 5] 10005 "),
              std::string::npos)
        << line.substr(0, 200);
    EXPECT_NE(line.find("; and 10005 earlier updates the full queue did not take, not named"), std::string::npos);

    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < 2000; ++i)
        report.ForgetSection("Gone " + std::to_string(i));
    report.ForgetSection("DISPLAY 4");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    uint64_t value = 0;
    EXPECT_EQ(report.Lost(Write("Display 4", "20004").QueueKey(), value), ConfigStopReport::Loss::None);
    EXPECT_NE(report.Line({}).find(" and 19805 updates the full queue did not take"), std::string::npos);

    // However many distinct writes are dropped and queued again, the memory stays within
    // the record of the newest drops and the fixed space of the forgotten.
    ConfigStopReport many;
    const auto dropAndQueue = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            many.NoteDropped(Write("Chart", "k" + std::to_string(i)));
        for (size_t i = from; i < to; i += 2)
            many.NoteQueued(Write("Chart", "k" + std::to_string(i)));
    };
    dropAndQueue(0, 2 * ConfigStopReport::cMostKept);
    const size_t before = AllocatedBytes();
    dropAndQueue(2 * ConfigStopReport::cMostKept, 8 * ConfigStopReport::cMostKept);
    const size_t after = AllocatedBytes();
    EXPECT_LT(after, before + 1024 * 1024) << before << " bytes, then " << after;
}

// However many writes were dropped or queued since, a key is answered by what became of it:
// one never dropped, or dropped and queued again, is not lost (one queued again since its
// drop was forgotten is stored where the table holds the value it was queued with last);
// one whose drop the record forgot is perhaps lost, never stored. The record's memory
// stays bounded.
TEST(ConfigStopReportTest, PastTheRecordEachKeyIsAnsweredByWhatBecameOfIt)
{
    using Loss = ConfigStopReport::Loss;
    // Distinct keys dropped: the record keeps the last cMostKept.
    const auto dropMany = [](ConfigStopReport& r, const std::string& section, size_t count) {
        for (size_t i = 0; i < count; ++i)
            r.NoteDropped(Write(section, std::to_string(i)));
    };
    const size_t past = ConfigStopReport::cMostKept + 1;
    struct Case
    {
        const char* name;
        std::function<void(ConfigStopReport&)> steps;
        Loss loss;
        const char* queuedWith; // Loss::UnlessHeld: the value
    };
    const Case cases[] = {
        {"never dropped, past the record", [&](ConfigStopReport& r) { dropMany(r, "Display", past); }, Loss::None,
         nullptr},
        {"set, stored, then 60,000 drops since",
         [&](ConfigStopReport& r) {
             r.NoteQueued({"Settings", "StoredLog", "1000"});
             dropMany(r, "Display", 3 * ConfigStopReport::cMostKept);
         },
         Loss::None, nullptr},
        {"set again between others dropped past the record",
         [&](ConfigStopReport& r) {
             dropMany(r, "Display", past);
             r.NoteQueued({"Settings", "StoredLog", "1000"});
             dropMany(r, "Chart", past);
         },
         Loss::None, nullptr},
        {"dropped and queued again, then queued and dropped others past the record",
         [&](ConfigStopReport& r) {
             dropMany(r, "Display", past);
             r.NoteDropped({"Settings", "StoredLog", "1000"});
             r.NoteQueued({"Settings", "StoredLog", "1001"});
             for (size_t i = 0; i < past; ++i)
                 r.NoteQueued(Write("Display", std::to_string(i)));
             dropMany(r, "Chart", past);
         },
         Loss::None, nullptr},
        {"dropped, its drop forgotten",
         [&](ConfigStopReport& r) {
             r.NoteDropped({"Settings", "StoredLog", "1000"});
             dropMany(r, "Display", past);
         },
         Loss::MayBeDropped, nullptr},
        {"forgotten, then 60,000 queued and dropped since",
         [&](ConfigStopReport& r) {
             r.NoteDropped({"Settings", "StoredLog", "1000"});
             dropMany(r, "Display", 3 * ConfigStopReport::cMostKept);
             for (size_t i = 0; i < 3 * ConfigStopReport::cMostKept; ++i)
                 r.NoteQueued(Write("Display", std::to_string(i)));
         },
         Loss::MayBeDropped, nullptr},
        {"forgotten, queued again, then 60,000 queued and dropped since",
         [&](ConfigStopReport& r) {
             r.NoteDropped({"Settings", "StoredLog", "1000"});
             dropMany(r, "Display", past);
             r.NoteQueued({"settings", "storedlog", "1001"});
             for (size_t i = 0; i < 3 * ConfigStopReport::cMostKept; ++i)
                 r.NoteQueued(Write("Display", std::to_string(i)));
             dropMany(r, "Chart", 3 * ConfigStopReport::cMostKept);
         },
         Loss::UnlessHeld, "1001"},
        {"forgotten, queued again, dropped again and forgotten",
         [&](ConfigStopReport& r) {
             r.NoteDropped({"Settings", "StoredLog", "1000"});
             dropMany(r, "Display", past);
             r.NoteQueued({"Settings", "StoredLog", "1001"});
             r.NoteDropped({"Settings", "StoredLog", "1002"});
             dropMany(r, "Chart", past);
         },
         Loss::MayBeDropped, nullptr},
        {"dropped, the newest", [&](ConfigStopReport& r) {
             dropMany(r, "Display", past);
             r.NoteDropped({"Settings", "StoredLog", "1000"});
         },
         Loss::Dropped, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigStopReport report;
        c.steps(report);
        uint64_t value = 0;
        EXPECT_EQ(report.Lost(Write("Settings", "StoredLog").QueueKey(), value), c.loss);
        if (c.queuedWith != nullptr)
        {
            EXPECT_EQ(value, ForgottenDrops::TextHash(c.queuedWith));
        }
    }
}
