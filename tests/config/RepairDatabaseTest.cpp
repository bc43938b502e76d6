// scripts/repair_database.sh on damaged configuration files: it keeps every row that can
// still be read in a new file with the old one's owner and mode, keeps the damaged file
// beside it, says how many rows it kept, and leaves a file it can read nothing from in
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
        fs::remove_all(m_home + "/OZProcessor.db");
        fs::copy(cShippedHome, m_home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::string sql = "BEGIN;";
        for (int i = 0; i < 300; ++i)
            sql += "INSERT INTO tblConfig (section, key, value) VALUES ('UserRows" + std::to_string(i % 7) +
                   "', 'Key" + std::to_string(i) + "', 'a value of the user''s, number " + std::to_string(i) + "');";
        ASSERT_TRUE(Run(sql + "COMMIT;"));
        ASSERT_EQ(::chown(Database().c_str(), cOwner, cOwner), 0);
        ASSERT_EQ(::chmod(Database().c_str(), cMode), 0);
    }

    // Every row as "id|section|key|value".
    std::set<std::string> Rows(const std::string& database) const
    {
        const std::vector<std::string> rows = Query(database, "SELECT id, section, key, value FROM tblConfig;");
        return std::set<std::string>(rows.begin(), rows.end());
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

    // The files of the home whose names begin with the prefix.
    std::vector<std::string> FilesNamed(const std::string& prefix) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_home))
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

    std::string m_home;
};
} // namespace

// A page of the table overwritten (the dump the README once gave wrote nothing), the
// section/key index overwritten, the file cut short: every row on a page that can still
// be read is kept, no other row comes in, and the new file passes SQLite's integrity
// check with the old one's owner and mode. The damaged file stays beside it as it was.
TEST_F(RepairDatabaseTest, KeepsEveryRowThatCanStillBeRead)
{
    struct Case
    {
        const char* name;
        // Damages the file; the rows that must be kept, counted on the sound file.
        std::function<bool(size_t& kept)> damage;
    };
    const Case cases[] = {
        {"table page overwritten",
         [&](size_t& kept) {
             const auto leaves = Leaves();
             kept = Rows(Database()).size() - static_cast<size_t>(leaves.at(1).second);
             return leaves.size() >= 3 && OverwritePage(leaves.at(1).first);
         }},
        {"index overwritten",
         [&](size_t& kept) {
             kept = Rows(Database()).size();
             return DamageRootPage(Database(), "tblConfigSectionKey", false);
         }},
        {"cut short",
         [&](size_t& kept) {
             // Cut where the third leaf begins: the leaves before it are whole.
             const auto leaves = Leaves();
             const int cut = leaves.at(2).first;
             kept = 0;
             for (const auto& leaf : leaves)
                 if (leaf.first < cut)
                     kept += static_cast<size_t>(leaf.second);
             return kept > 0 && ::truncate(Database().c_str(), static_cast<off_t>(cut - 1) * PageSize()) == 0;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const std::string& old : FilesNamed("OZProcessor.db"))
            fs::remove(old);
        SeedHome();
        const std::set<std::string> sound = Rows(Database());
        size_t kept = 0;
        ASSERT_TRUE(c.damage(kept));
        const std::string damaged = ReadWhole(Database());

        std::string output;
        EXPECT_EQ(RepairScript::Run(m_home, output), 0) << output;
        EXPECT_NE(output.find("Repaired " + Database() + ": kept " + std::to_string(kept) + " rows of tblConfig"),
                  std::string::npos)
            << output;
        const std::set<std::string> repaired = Rows(Database());
        EXPECT_EQ(repaired.size(), kept);
        for (const std::string& row : repaired)
            EXPECT_EQ(sound.count(row), 1u) << "a row that was not in the table: " << row;
        EXPECT_EQ(Query(Database(), "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
        struct stat info{};
        ASSERT_EQ(::stat(Database().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, cOwner);
        EXPECT_EQ(info.st_gid, cOwner);
        EXPECT_EQ(info.st_mode & 07777, cMode);

        const std::vector<std::string> keptAside = FilesNamed("OZProcessor.db.damaged-");
        ASSERT_EQ(keptAside.size(), 1u);
        EXPECT_NE(output.find("the damaged file is kept as " + keptAside.front()), std::string::npos) << output;
        EXPECT_TRUE(ReadWhole(keptAside.front()) == damaged) << "the damaged file was changed";
        EXPECT_TRUE(FilesNamed(".OZProcessor.db.repair").empty()) << "the work file was left";
    }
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
