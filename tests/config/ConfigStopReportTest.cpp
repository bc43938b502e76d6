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
    EXPECT_NE(line.find(" and 10000 updates the full queue did not take (set them again): [Display 5] 10005 "),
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
    // Of Display 4, 200 were named or counted in the record (its drop 4 was forgotten).
    EXPECT_NE(report.Line({}).find(" and 10000 updates the full queue did not take (set them again): "),
              std::string::npos);
    EXPECT_NE(report.Line({}).find("; and 9805 earlier updates the full queue did not take, not named"),
              std::string::npos);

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

// The line counts each write the full queue did not take once, as long as it is lost: named
// (the newest) or counted among the earlier ones, never in both, never more than were
// dropped, however often a key was dropped and forgotten; a drop overtaken since (queued
// again, or a later write of its row) is not counted.
TEST(ConfigStopReportTest, EachDropIsCountedOnceWhileItIsLost)
{
    const size_t kept = ConfigStopReport::cMostKept;
    const auto drop = [](ConfigStopReport& r, size_t from, size_t to, size_t times = 1) {
        for (size_t round = 0; round < times; ++round)
            for (size_t i = from; i < to; ++i)
                r.NoteDropped(Write("Display", std::to_string(i)));
    };
    const auto queue = [](ConfigStopReport& r, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            r.NoteQueued(Write("Display", std::to_string(i)));
    };
    struct Case
    {
        const char* name;
        std::function<void(ConfigStopReport&)> steps;
        size_t named;   // "and <n> updates the full queue did not take"
        size_t earlier; // "and <n> earlier updates the full queue did not take, not named"
    };
    // Past the record by 500: few enough queued again that the fixed space keeps each (a
    // key whose note gives way is taken as still lost, ForgottenDrops).
    const size_t past = kept + 500;
    const Case cases[] = {
        {"the same keys dropped four times past the record", [&](ConfigStopReport& r) { drop(r, 0, past, 4); },
         ConfigStopReport::cMostNamed, past - ConfigStopReport::cMostNamed},
        {"dropped past the record, then each queued again",
         [&](ConfigStopReport& r) {
             drop(r, 0, past);
             queue(r, 0, past);
         },
         0, 0},
        {"dropped past the record, then those the record holds queued again",
         [&](ConfigStopReport& r) {
             drop(r, 0, past);
             queue(r, 500, past);
         },
         0, 500},
        {"forgotten, queued again, dropped and forgotten again",
         [&](ConfigStopReport& r) {
             drop(r, 0, past);
             queue(r, 0, 500);
             drop(r, 0, 500);
             drop(r, past, past + kept);
         },
         ConfigStopReport::cMostNamed, past + kept - ConfigStopReport::cMostNamed},
        {"deletes forgotten, then their rows set",
         [&](ConfigStopReport& r) {
             for (size_t i = 0; i < past; ++i)
                 r.NoteDropped(ConfigWrite::KeyDelete("Display", std::to_string(i)));
             queue(r, 0, 500);
         },
         ConfigStopReport::cMostNamed, kept - ConfigStopReport::cMostNamed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigStopReport report;
        c.steps(report);
        const std::string line = report.Line({});
        const std::string end = line.substr(line.size() > 200 ? line.size() - 200 : 0);
        const std::string named = "Configuration database closed with 0 queued updates not written and " +
                                  std::to_string(c.named) + " updates the full queue did not take (set them again):";
        const std::string earlier =
            "and " + std::to_string(c.earlier) + " earlier updates the full queue did not take, not named";
        EXPECT_EQ(line.find(" updates the full queue did not take (set them again)") != std::string::npos, c.named > 0)
            << line.substr(0, 200);
        if (c.named > 0)
        {
            EXPECT_EQ(line.rfind(named, 0), 0u) << line.substr(0, 200);
        }
        EXPECT_EQ(line.find(" earlier updates") != std::string::npos, c.earlier > 0) << end;
        if (c.earlier > 0)
        {
            EXPECT_EQ(line.rfind(earlier), line.size() - earlier.size()) << end;
        }
        EXPECT_EQ(line.empty(), c.named + c.earlier == 0) << line.substr(0, 200);
    }
}
