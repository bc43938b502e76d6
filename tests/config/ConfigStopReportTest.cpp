#include "config/ConfigStopReport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace
{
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
// the earliest are forgotten and counted, and every row not known to be queued since is
// one that may be lost. A section's delete costs what it forgets, whatever the record holds.
TEST(ConfigStopReportTest, TheRecordIsBoundedAndAnswersWhatIsSo)
{
    using Loss = ConfigStopReport::Loss;
    ConfigStopReport report;
    const size_t dropped = ConfigStopReport::cMostKept + 5;
    for (size_t i = 0; i < dropped; ++i)
        report.NoteDropped(Write("Display " + std::to_string(i % 100), std::to_string(i)));
    const std::string line = report.Line({});
    EXPECT_NE(line.find(" and 20005 updates the full queue did not take (set them again): [Display 5] 10005 "),
              std::string::npos)
        << line.substr(0, 200);
    EXPECT_NE(line.find("; and 10005 earlier updates the full queue did not take, not named"), std::string::npos);
    EXPECT_EQ(report.Lost(Write("Display 0", "0").QueueKey()), Loss::MayBeDropped);
    EXPECT_EQ(report.Lost(Write("Settings", "StoredLog").QueueKey()), Loss::MayBeDropped);
    EXPECT_EQ(report.Lost(Write("Display 4", "20004").QueueKey()), Loss::Dropped);
    report.NoteQueued(Write("Settings", "StoredLog"));
    report.NoteQueued(Write("Display 0", "0"));
    EXPECT_EQ(report.Lost(Write("Settings", "StoredLog").QueueKey()), Loss::None);
    EXPECT_EQ(report.Lost(Write("Display 0", "0").QueueKey()), Loss::None);

    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < 2000; ++i)
        report.ForgetSection("Gone " + std::to_string(i));
    report.ForgetSection("DISPLAY 4");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(report.Lost(Write("Display 4", "20004").QueueKey()), Loss::None);
    EXPECT_NE(report.Line({}).find(" and 19805 updates the full queue did not take"), std::string::npos);
}
