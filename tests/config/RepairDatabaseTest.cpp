// scripts/repair_database.sh on damaged configuration files: it keeps every row that can
// still be read in a new file with the old one's owner and mode, keeps the damaged file
// beside it, says how many rows it kept, lists by section and key every row the damaged
// file names that the new one lacks, and leaves a file it can read nothing from in
// place. (The daemon's start on a repaired file is a whole-process test.) The files are
// given to another account, which only a process with root's full rights can do: these
// tests run outside the whole-process tests' user namespace.
#include "config/RepairScript.h"
#include "support/DamagedPage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const fs::path cShippedHome = fs::path(OZP_SOURCE_DIR) / "dist/home";
// The account the file belongs to, so that the repair's owner and mode show.
constexpr uid_t cOwner = 65534;
constexpr mode_t cMode = 0640;

// The rows of a query's answer, each as its columns joined by '|'; empty when the query
// fails.
std::vector<std::string> Query(const std::string& database, const std::string& sql)
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK)
    {
        while (sqlite3_step(statement) == SQLITE_ROW)
        {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c)
            {
                const unsigned char* text = sqlite3_column_text(statement, c);
                row += (c > 0 ? "|" : "") + std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// What the script said: its status, the rows it says it kept, the count of missing rows
// it gave, the rows it listed as missing (id to "section|key"), the lines of missing rows
// whose section and key are unknown, and whether it said that unnamed rows may be missing.
struct Outcome
{
    int status = -1;
    std::string output;
    size_t kept = 0;
    size_t count = 0;
    std::map<long long, std::string> listed;
    size_t unknown = 0;
    bool unnamed = false;
};

Outcome Repair(const std::string& home)
{
    Outcome outcome;
    outcome.status = RepairScript::Run(home, outcome.output);
    std::smatch match;
    if (std::regex_search(outcome.output, match, std::regex(": kept ([0-9]+) rows of tblConfig;")))
        outcome.kept = std::stoul(match[1]);
    if (std::regex_search(outcome.output, match,
                          std::regex("\n([0-9]+) rows? of tblConfig that the damaged file names (are|is) not in")))
        outcome.count = std::stoul(match[1]);
    std::istringstream lines(outcome.output);
    const std::regex named("  \\[(.*)\\] (.*) \\(id (-?[0-9]+)\\): .*");
    const std::regex unknown("  id -?[0-9]+: .*; its section and key are unknown");
    for (std::string line; std::getline(lines, line);)
    {
        if (std::regex_match(line, match, named))
            outcome.listed[std::stoll(match[3])] = match[1].str() + "|" + match[2].str();
        outcome.unknown += std::regex_match(line, unknown) ? 1 : 0;
        outcome.unnamed = outcome.unnamed || line.find("may be missing too") != std::string::npos;
    }
    return outcome;
}

class RepairDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ozp-repair-home-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_home = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
    }

    std::string Database() const { return m_home + "/OZProcessor.db"; }

    bool Run(const std::string& sql) const
    {
        sqlite3* db = nullptr;
        const bool done = sqlite3_open(Database().c_str(), &db) == SQLITE_OK &&
                          sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return done;
    }

    // The shipped home with a table of several pages (300 rows of the user's besides the
    // shipped ones), the file given to another account with a mode of its own.
    void SeedHome()
    {
        for (const std::string& old : FilesNamed("OZProcessor.db"))
            fs::remove(old);
        fs::copy(cShippedHome, m_home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::string sql = "BEGIN;";
        for (int i = 0; i < 300; ++i)
            sql += "INSERT INTO tblConfig (section, key, value) VALUES ('UserRows" + std::to_string(i % 7) +
                   "', 'Key" + std::to_string(i) + "', 'a value of the user''s, number " + std::to_string(i) + "');";
        ASSERT_TRUE(Run(sql + "COMMIT;"));
        ASSERT_EQ(::chown(Database().c_str(), cOwner, cOwner), 0);
        ASSERT_EQ(::chmod(Database().c_str(), cMode), 0);
    }

    // Every row as id to "section|key|value".
    static std::map<long long, std::string> Rows(const std::string& database)
    {
        std::map<long long, std::string> rows;
        for (const std::string& row : Query(database, "SELECT id, section, key, value FROM tblConfig;"))
            rows[std::stoll(row)] = row.substr(row.find('|') + 1);
        return rows;
    }

    // The ids of the sound rows that a lookup by id reads whole from the damaged file.
    static std::set<long long> ReadById(const std::string& database, const std::map<long long, std::string>& sound)
    {
        std::set<long long> read;
        for (const auto& row : sound)
        {
            const std::vector<std::string> found = Query(
                database, "SELECT section, key, value FROM tblConfig WHERE id = " + std::to_string(row.first) + ";");
            if (found.size() == 1 && found.front() == row.second)
                read.insert(row.first);
        }
        return read;
    }

    // The leaf pages of the table in id order, as (page number, rows on it).
    std::vector<std::pair<int, int>> Leaves() const
    {
        std::vector<std::pair<int, int>> leaves;
        for (const std::string& row :
             Query(Database(), "SELECT pageno, ncell FROM dbstat WHERE name = 'tblConfig' AND pagetype = 'leaf' "
                               "ORDER BY path;"))
            leaves.emplace_back(std::stoi(row), std::stoi(row.substr(row.find('|') + 1)));
        return leaves;
    }

    int PageSize() const { return std::stoi(Query(Database(), "PRAGMA page_size;").at(0)); }

    bool OverwritePage(int page) const { return RepairScript::OverwritePage(Database(), page, PageSize()); }

    // The files of a folder (the home unless named) whose names begin with the prefix.
    std::vector<std::string> FilesNamed(const std::string& prefix, std::string folder = "") const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.empty() ? m_home : folder))
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                names.push_back(entry.path().string());
        return names;
    }

    static std::string ReadWhole(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Damages the sound file with the case's damage, repairs the home, and checks what
    // every repair must give: no row that was not in the table, every row a lookup by id
    // still reads kept, every row the damaged file names (all, when `named`) either kept
    // or listed by section and key with the count, status 3 when a row is missing and 0
    // when none is, and the new file in place of the old one (the file a link names) with
    // its owner and mode, passing SQLite's integrity check, the damaged file beside it as
    // it was.
    Outcome DamageAndRepair(const std::function<bool()>& damage, bool named, const std::string& file)
    {
        const std::map<long long, std::string> sound = Rows(file);
        EXPECT_TRUE(damage());
        const std::string damaged = ReadWhole(file);
        const std::set<long long> readable = ReadById(file, sound);

        const Outcome outcome = Repair(m_home);
        const std::map<long long, std::string> repaired = Rows(file);
        EXPECT_EQ(outcome.kept, repaired.size()) << outcome.output;
        size_t missing = 0;
        for (const auto& row : sound)
        {
            const auto kept = repaired.find(row.first);
            const auto listed = outcome.listed.find(row.first);
            if (kept != repaired.end())
            {
                EXPECT_EQ(kept->second, row.second) << "a row changed";
                EXPECT_EQ(listed, outcome.listed.end()) << "a row kept is listed as missing: " << row.second;
                continue;
            }
            ++missing;
            EXPECT_EQ(readable.count(row.first), 0u) << "a row a lookup by id reads is lost: " << row.second;
            if (named)
            {
                EXPECT_TRUE(listed != outcome.listed.end() && row.second.rfind(listed->second + "|", 0) == 0)
                    << "a missing row is not listed by its section and key: " << row.second << "\n"
                    << outcome.output;
            }
        }
        for (const auto& row : repaired)
            EXPECT_EQ(sound.count(row.first), 1u) << "a row that was not in the table: " << row.second;
        EXPECT_EQ(outcome.count, outcome.listed.size() + outcome.unknown) << outcome.output;
        if (named)
        {
            EXPECT_EQ(outcome.listed.size(), missing) << outcome.output;
        }
        EXPECT_EQ(outcome.status, missing > 0 ? 3 : 0) << outcome.output;

        EXPECT_EQ(Query(file, "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
        struct stat info{};
        EXPECT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, cOwner);
        EXPECT_EQ(info.st_gid, cOwner);
        EXPECT_EQ(info.st_mode & 07777, cMode);
        const fs::path path(file);
        const std::vector<std::string> keptAside =
            FilesNamed(path.filename().string() + ".damaged-", path.parent_path().string());
        EXPECT_EQ(keptAside.size(), 1u);
        if (!keptAside.empty())
        {
            EXPECT_NE(outcome.output.find("the damaged file is kept as " + keptAside.front()), std::string::npos)
                << outcome.output;
            EXPECT_TRUE(ReadWhole(keptAside.front()) == damaged) << "the damaged file was changed";
        }
        EXPECT_TRUE(FilesNamed("." + path.filename().string() + ".repair", path.parent_path().string()).empty())
            << "the work file was left";
        return outcome;
    }

    std::string m_home;
};
} // namespace

// A page of the table overwritten (the dump the README once gave wrote nothing), the
// section/key index overwritten, the file cut short: every row that can still be read is
// kept, and every row on a damaged page is listed by the section and key the index names
// it by. Where the index is damaged too (a file cut short loses its end), the rows it
// still names are listed, and the script says between which rows others may be missing.
TEST_F(RepairDatabaseTest, KeepsEveryRowThatCanStillBeReadAndListsTheOthers)
{
    struct Case
    {
        const char* name;
        std::function<bool()> damage;
        // The rows missing from the new file (npos: not counted here); whether the damaged
        // file names them all.
        size_t missing;
        bool named;
    };
    SeedHome();
    const std::vector<std::pair<int, int>> leaves = Leaves();
    ASSERT_GE(leaves.size(), 4u);
    const int cut = leaves.at(2).first;
    size_t beforeCut = 0;
    size_t total = 0;
    for (const auto& leaf : leaves)
    {
        beforeCut += leaf.first < cut ? static_cast<size_t>(leaf.second) : 0u;
        total += static_cast<size_t>(leaf.second);
    }
    const Case cases[] = {
        {"table page overwritten", [&] { return OverwritePage(leaves.at(1).first); },
         static_cast<size_t>(leaves.at(1).second), true},
        {"index overwritten", [&] { return DamageRootPage(Database(), "tblConfigSectionKey", false); }, 0, true},
        // Cut where a leaf of the table begins: the leaves before it are whole.
        {"cut short",
         [&] { return ::truncate(Database().c_str(), static_cast<off_t>(cut - 1) * PageSize()) == 0; },
         total - beforeCut, false},
        {"part of a table page and the index overwritten",
         [&] {
             return RepairScript::OverwritePartOfPage(Database(), leaves.at(1).first, PageSize(), 3) &&
                    DamageRootPage(Database(), "tblConfigSectionKey", false);
         },
         std::string::npos, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SeedHome();
        const Outcome outcome = DamageAndRepair(c.damage, c.named, Database());
        if (c.missing != std::string::npos)
        {
            EXPECT_EQ(outcome.kept, total - c.missing) << outcome.output;
        }
        EXPECT_EQ(outcome.unnamed, !c.named) << outcome.output;
    }
}

// A write cut off in a page leaves its ids out of order (a noise cell's id), which ended
// a search over a range of ids early without an error; the same on several pages, with
// rows of the user's at both ends of the 64-bit ids (which overflowed the arithmetic over
// the span of ids), with a value that holds junk in a file SQLite's checks pass, and on a
// database that is a symbolic link to another folder. Every row a lookup by id reads is
// kept, every other one listed by section and key; the link stays a link, and the file it
// names is repaired.
TEST_F(RepairDatabaseTest, KeepsWhatALookupByIdReadsWhateverTheDamage)
{
    struct Case
    {
        std::string name;
        // Rows of the user's written to the sound file, then the damage.
        std::string sql;
        std::function<bool()> damage;
        // Why a row is listed, when the case says.
        std::string why;
    };
    SeedHome();
    const std::vector<std::pair<int, int>> leaves = Leaves();
    ASSERT_GE(leaves.size(), 4u);
    std::vector<Case> cases;
    unsigned seed = 11;
    for (const auto& leaf : {leaves.front(), leaves.at(1), leaves.at(leaves.size() / 2), leaves.back()})
        cases.push_back({"part of page " + std::to_string(leaf.first) + " overwritten", "", [this, leaf, seed] {
                             return RepairScript::OverwritePartOfPage(Database(), leaf.first, PageSize(), seed);
                         },
                         ""});
    cases.push_back({"ids at both ends of the range, part of a page overwritten",
                     "INSERT INTO tblConfig VALUES (9223372036854775807, 'Far', 'Highest', 'h');"
                     "INSERT INTO tblConfig VALUES (9223372036854775806, 'Far', 'High', 'h');"
                     "INSERT INTO tblConfig VALUES (-9223372036854775807 - 1, 'Far', 'Lowest', 'l');",
                     [this, leaves] {
                         return RepairScript::OverwritePartOfPage(Database(), leaves.at(1).first, PageSize(), 5);
                     },
                     ""});
    cases.push_back({"a value with a NUL byte", "", [this] {
                         return Run("UPDATE tblConfig SET value = CAST(x'6A756E6B006A756E6B' AS TEXT) WHERE key = 'Key7';");
                     },
                     "  [UserRows0] Key7 (id 18): it holds a NUL byte\n"});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SeedHome();
        ASSERT_TRUE(c.sql.empty() || Run(c.sql));
        const Outcome outcome = DamageAndRepair(c.damage, true, Database());
        EXPECT_GT(outcome.kept, 250u) << outcome.output;
        EXPECT_LT(outcome.listed.size(), 40u) << outcome.output;
        EXPECT_FALSE(outcome.unnamed) << outcome.output;
        EXPECT_NE(outcome.output.find(c.why), std::string::npos) << outcome.output;
    }

    SCOPED_TRACE("a linked database");
    SeedHome();
    const std::string elsewhere = m_home + "/card";
    const std::string file = elsewhere + "/configuration.db";
    ASSERT_TRUE(fs::create_directory(elsewhere));
    fs::rename(Database(), file);
    fs::create_symlink("card/configuration.db", Database());
    ASSERT_EQ(::lchown(Database().c_str(), 0, 0), 0);
    const Outcome outcome = DamageAndRepair(
        [&] { return RepairScript::OverwritePartOfPage(file, leaves.at(1).first, PageSize(), seed); }, true, file);
    EXPECT_NE(outcome.output.find("Repaired " + Database() + " (a link to " + file + "): kept "), std::string::npos)
        << outcome.output;
    EXPECT_TRUE(fs::is_symlink(Database()));
    EXPECT_EQ(fs::read_symlink(Database()), fs::path("card/configuration.db"));
    EXPECT_TRUE(FilesNamed("OZProcessor.db.").empty()) << "a file was kept beside the link";
}

// A file with no row that can be read (its first page, with the table's layout,
// overwritten): the script says so, ends with status 1 and leaves the file in place.
TEST_F(RepairDatabaseTest, AFileWithNoReadableRowIsLeftInPlace)
{
    SeedHome();
    ASSERT_TRUE(OverwritePage(1));
    const std::string damaged = ReadWhole(Database());
    std::string output;
    EXPECT_EQ(RepairScript::Run(m_home, output), 1) << output;
    EXPECT_NE(output.find("no row of tblConfig could be read from " + Database() + ": it is left as it was"),
              std::string::npos)
        << output;
    EXPECT_TRUE(ReadWhole(Database()) == damaged) << "the damaged file was changed";
    EXPECT_EQ(FilesNamed("OZProcessor.db"), std::vector<std::string>{Database()});
    EXPECT_TRUE(FilesNamed(".OZProcessor.db.repair").empty()) << "the work file was left";
}
