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

// The line counts what the full queue did not take: named, and earlier ones (up to
// earlier, at least least); none at all, an empty line.
void ExpectCounts(const std::string& line, size_t named, size_t earlier, size_t least)
{
    const std::string end = line.substr(line.size() > 200 ? line.size() - 200 : 0);
    EXPECT_EQ(line.empty(), named + earlier == 0) << line.substr(0, 200);
    EXPECT_EQ(line.find(" updates the full queue did not take (set them again)") != std::string::npos, named > 0)
        << line.substr(0, 200);
    if (named > 0)
    {
        const std::string head = "Configuration database closed with 0 queued updates not written and " +
                                 std::to_string(named) + " updates the full queue did not take (set them again):";
        EXPECT_EQ(line.rfind(head, 0), 0u) << line.substr(0, 200);
    }
    EXPECT_EQ(line.find(" earlier updates") != std::string::npos, earlier > 0) << end;
    if (earlier == 0)
        return;
    std::string count = std::to_string(earlier);
    if (least < earlier)
        count = "up to " + count + (least > 0 ? " (at least " + std::to_string(least) + ")" : "");
    const std::string tail = "and " + count + " earlier updates the full queue did not take, not named";
    EXPECT_EQ(line.rfind(tail), line.size() - tail.size()) << end;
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
    // Of Display 4, 200 were named or counted in the record, and its drop 4 was forgotten:
    // none of them is counted any more.
    EXPECT_NE(report.Line({}).find(" and 10000 updates the full queue did not take (set them again): "),
              std::string::npos);
    EXPECT_NE(report.Line({}).find("; and 9804 earlier updates the full queue did not take, not named"),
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
// dropped; a drop overtaken since (queued again, a later write of its row, its section
// deleted) is not counted. Of the forgotten drops only a sure sign (their section deleted)
// takes one off: where a write since may have settled one (the trace cannot tell it from a
// false match), the count keeps it and says "up to", and how many are lost at least.
TEST(ConfigStopReportTest, EachDropIsCountedOnceWhileItIsLost)
{
    const size_t kept = ConfigStopReport::cMostKept;
    const size_t named = ConfigStopReport::cMostNamed;
    const auto drop = [](ConfigStopReport& r, size_t from, size_t to, size_t times = 1,
                         const std::string& section = "Display") {
        for (size_t round = 0; round < times; ++round)
            for (size_t i = from; i < to; ++i)
                r.NoteDropped(Write(section, std::to_string(i)));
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
        size_t earlier; // "and [up to] <n> earlier updates the full queue did not take, not named"
        size_t least;   // "(at least <n>)" where below earlier
    };
    // Past the record by 500.
    const size_t past = kept + 500;
    const size_t sections = ConfigStopReport::cMostForgottenSections + 100;
    const Case cases[] = {
        {"the same keys dropped four times past the record", [&](ConfigStopReport& r) { drop(r, 0, past, 4); },
         named, past - named + 3 * past, past - named},
        {"dropped past the record, then each queued again",
         [&](ConfigStopReport& r) {
             drop(r, 0, past);
             queue(r, 0, past);
         },
         0, 500, 0},
        {"dropped past the record, then those the record holds queued again",
         [&](ConfigStopReport& r) {
             drop(r, 0, past);
             queue(r, 500, past);
         },
         0, 500, 500},
        {"forgotten, queued again, dropped and forgotten again",
         [&](ConfigStopReport& r) {
             drop(r, 0, past);
             queue(r, 0, 500);
             drop(r, 0, 500);
             drop(r, past, past + kept);
         },
         named, past + kept - named + 500, past + kept - named - 500},
        {"deletes forgotten, then their rows set",
         [&](ConfigStopReport& r) {
             for (size_t i = 0; i < past; ++i)
                 r.NoteDropped(ConfigWrite::KeyDelete("Display", std::to_string(i)));
             queue(r, 0, 500);
         },
         named, past - named, kept - named},
        {"forgotten, then one of them deleted",
         [&](ConfigStopReport& r) {
             drop(r, 0, past);
             r.Forget(Write("DISPLAY", "0"));
         },
         named, past - named, past - named - 1},
        {"forgotten in two sections, then one of them deleted",
         [&](ConfigStopReport& r) {
             drop(r, 0, 500, 1, "Chart");
             drop(r, 0, past);
             r.ForgetSection("display");
         },
         0, 500, 500},
        {"forgotten in two sections, some queued again, then their section replaced",
         [&](ConfigStopReport& r) {
             drop(r, 0, 500, 1, "Chart");
             drop(r, 0, past);
             queue(r, 0, 500);
             r.ForgetSection("display");
             queue(r, 0, 600);
         },
         0, 500, 500},
        {"forgotten in more sections than are counted apart, then two of them deleted",
         [&](ConfigStopReport& r) {
             for (size_t i = 0; i < sections; ++i)
                 r.NoteDropped(Write("S" + std::to_string(i), "k"));
             drop(r, 0, kept);
             r.ForgetSection("S0");
             r.ForgetSection("S" + std::to_string(sections - 1));
         },
         named, kept - named + sections - 1, kept - named + ConfigStopReport::cMostForgottenSections - 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigStopReport report;
        c.steps(report);
        ExpectCounts(report.Line({}), c.named, c.earlier, c.least);
    }
}

// A key the trace of forgotten drops seems to hold though it was never dropped (a false
// match, likelier the more are forgotten: thousands past a million drops) takes no lost
// update off the count, whether the row is queued, dropped or deleted: the count is exact
// where its section has no forgotten drop, and otherwise says "up to" the number dropped.
TEST(ConfigStopReportTest, AFalseMatchOfTheForgottenTakesNoLostUpdateOffTheCount)
{
    const size_t named = ConfigStopReport::cMostNamed;
    const size_t dropped = 170000;
    ConfigStopReport base;
    for (size_t i = 0; i < dropped; ++i)
        base.NoteDropped(ConfigWrite::KeyDelete("Chart", std::to_string(i)));
    ASSERT_NO_FATAL_FAILURE(ExpectCounts(base.Line({}), named, dropped - named, dropped - named));
    // Rows never dropped that the trace seems to hold: of the forgotten drops' section, and
    // of another.
    const auto falseMatches = [&base](const std::string& section) {
        std::vector<ConfigWrite> found;
        for (size_t i = 0; found.size() < 3 && i < 2000000; ++i)
        {
            const ConfigWrite write = Write(section, "q" + std::to_string(i));
            uint64_t value = 0;
            if (base.Lost(write.QueueKey(), value) != ConfigStopReport::Loss::None)
                found.push_back(write);
        }
        return found;
    };
    const std::vector<ConfigWrite> chart = falseMatches("Chart");
    const std::vector<ConfigWrite> other = falseMatches("Other");
    ASSERT_EQ(chart.size(), 3u);
    ASSERT_EQ(other.size(), 3u);
    struct Case
    {
        const char* name;
        std::function<void(ConfigStopReport&)> steps;
        size_t named;
        size_t earlier;
        size_t least;
    };
    const Case cases[] = {
        {"20,000 rows of another section queued, three of them false matches",
         [&](ConfigStopReport& r) {
             for (const ConfigWrite& write : other)
                 r.NoteQueued(write);
             for (size_t i = other.size(); i < 20000; ++i)
                 r.NoteQueued(Write("Other", "r" + std::to_string(i)));
         },
         named, dropped - named, dropped - named},
        {"false matches of the section queued",
         [&](ConfigStopReport& r) {
             for (const ConfigWrite& write : chart)
                 r.NoteQueued(write);
         },
         named, dropped - named, dropped - named - 3},
        {"false matches of the section dropped",
         [&](ConfigStopReport& r) {
             for (const ConfigWrite& write : chart)
                 r.NoteDropped(write);
         },
         named, dropped - named + 3, dropped - named},
        {"false matches of the section deleted",
         [&](ConfigStopReport& r) {
             for (const ConfigWrite& write : chart)
                 r.Forget(write);
         },
         named, dropped - named, dropped - named - 3},
        {"the section deleted, then its false matches queued",
         [&](ConfigStopReport& r) {
             r.ForgetSection("Chart");
             for (const ConfigWrite& write : chart)
                 r.NoteQueued(write);
         },
         0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigStopReport report = base;
        c.steps(report);
        ExpectCounts(report.Line({}), c.named, c.earlier, c.least);
    }
}
