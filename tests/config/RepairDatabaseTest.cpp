// scripts/repair_database.sh on damaged configuration files: it keeps every row of an
// intact page, and no row the file never held, in a new file with the old one's owner and
// mode, keeps the damaged file beside it, says how many rows it kept, lists by section and
// key every row the damaged file names that the new one lacks and every row it kept from a
// damaged page, leaves a file it can read nothing from in place, never follows a link it
// did not start with, replaces a file only in a folder whose daemon lock it holds, opens no
// lock file but a regular one, works only in a TMPDIR no other account can change the way
// to, moves back what it kept aside when the new file cannot take its place, runs nothing
// the caller's environment chooses, repairs the file the home's configuration names, opens
// no configuration file it has not checked and reads it as the home's owner, and acts only
// on a way that account follows, in folders it can write.
// (The daemon's start on a repaired file is a whole-process test.) The files are given to
// another account, which only a process with root's full rights can do: these tests run
// outside the whole-process tests' user namespace.
#include "app/InstanceLock.h"
#include "config/ConfigManagerImplementation.h"
#include "config/RepairScript.h"
#include "support/DamagedPage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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

// What the script said: its status, the rows it says it kept, the counts it gave, the rows
// it listed as missing (id to "section|key"), the ids it listed as missing with their
// section and key unknown, the rows it listed as kept from a damaged page, and the spans
// of ids (above, up to) where it said rows that nothing names may be missing.
struct Outcome
{
    int status = -1;
    std::string output;
    size_t kept = 0;
    size_t count = 0;
    size_t compareCount = 0;
    std::map<long long, std::string> listed;
    std::set<long long> unknown;
    std::map<long long, std::string> compare;
    std::vector<std::pair<long long, long long>> unnamed;
    std::chrono::steady_clock::duration took{};

    bool Unnamed(long long id) const
    {
        for (const auto& span : unnamed)
            if ((span.first == LLONG_MIN || id > span.first) && id <= span.second)
                return true;
        return false;
    }
};

Outcome Repair(const std::string& home, const std::string& tools = "")
{
    Outcome outcome;
    const auto began = std::chrono::steady_clock::now();
    outcome.status = RepairScript::Run(home, outcome.output, tools);
    outcome.took = std::chrono::steady_clock::now() - began;
    std::smatch match;
    if (std::regex_search(outcome.output, match, std::regex(": kept ([0-9]+) rows of tblConfig;")))
        outcome.kept = std::stoul(match[1]);
    std::istringstream lines(outcome.output);
    const std::regex lostHead("([0-9]+) rows? of tblConfig that the damaged file names (are|is) not in .*");
    const std::regex compareHead(
        "([0-9]+) rows? of tblConfig in the new file (were|was) read from a damaged page or one no tree reaches; .*");
    const std::regex named("  \\[(.*)\\] (.*) \\(id (-?[0-9]+)\\): .*");
    const std::regex unknown("  id (-?[0-9]+): .*; its section and key are unknown");
    const std::regex span("Rows of tblConfig (of any id|with ids up to (-?[0-9]+)|with ids above (-?[0-9]+)|"
                          "with ids above (-?[0-9]+) up to (-?[0-9]+)) may be missing too: .*");
    bool comparing = false;
    for (std::string line; std::getline(lines, line);)
    {
        if (std::regex_match(line, match, lostHead))
        {
            outcome.count = std::stoul(match[1]);
            comparing = false;
        }
        else if (std::regex_match(line, match, compareHead))
        {
            outcome.compareCount = std::stoul(match[1]);
            comparing = true;
        }
        else if (std::regex_match(line, match, named))
            (comparing ? outcome.compare : outcome.listed)[std::stoll(match[3])] = match[1].str() + "|" + match[2].str();
        else if (std::regex_match(line, match, unknown) && !comparing)
            outcome.unknown.insert(std::stoll(match[1]));
        else if (std::regex_match(line, match, span))
        {
            const auto bound = [&](int group, long long otherwise)
            { return match[group].matched ? std::stoll(match[group]) : otherwise; };
            outcome.unnamed.emplace_back(bound(3, bound(4, LLONG_MIN)), bound(2, bound(5, LLONG_MAX)));
        }
    }
    return outcome;
}

// The rows of the file before the damage: the version it holds now, and every version
// each id had (one, unless the damage mixes two versions of the file).
struct Versions
{
    std::map<long long, std::string> current;
    std::map<long long, std::set<std::string>> held;

    bool Held(long long id, const std::string& prefix) const
    {
        const auto versions = held.find(id);
        if (versions != held.end())
            for (const std::string& row : versions->second)
                if (row.rfind(prefix, 0) == 0)
                    return true;
        return false;
    }
};

class RepairDatabaseTest : public ::testing::Test
{
protected:
    // The home, and the folders the tests lay beside it, lie in a folder of root's that no
    // other account can write, as a home's folder must be for a remedy's commands to be given.
    void SetUp() override
    {
        char pattern[] = "/tmp/ozp-repair-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        ASSERT_EQ(::chmod(pattern, 0755), 0);
        m_home = m_folder + "/home";
        ASSERT_EQ(::mkdir(m_home.c_str(), 0700), 0);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    std::string Database() const { return m_home + "/OZProcessor.db"; }

    bool Run(const std::string& sql, const std::string& database = "") const
    {
        sqlite3* db = nullptr;
        const bool done = sqlite3_open((database.empty() ? Database() : database).c_str(), &db) == SQLITE_OK &&
                          sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return done;
    }

    // The shipped home with a table of several pages (rows of the user's besides the
    // shipped ones), in pages of the size given (the shipped one's when 0), the file
    // given to another account with a mode of its own.
    void SeedHome(int rows = 300, int pageSize = 0)
    {
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
        fs::create_directory(m_home);
        fs::copy(cShippedHome, m_home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        if (pageSize > 0)
        {
            ASSERT_TRUE(Run("PRAGMA page_size = " + std::to_string(pageSize) + "; VACUUM;"));
        }
        std::string sql = "BEGIN;";
        for (int i = 0; i < rows; ++i)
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

    // The ids of the rows that a lookup by id reads from the damaged file as they were.
    static std::set<long long> ReadById(const std::string& database, const std::map<long long, std::string>& rows)
    {
        std::set<long long> read;
        sqlite3* db = nullptr;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT section || '|' || key || '|' || value FROM tblConfig WHERE id = ?1;", -1,
                               &statement, nullptr) == SQLITE_OK)
        {
            for (const auto& row : rows)
            {
                sqlite3_reset(statement);
                sqlite3_bind_int64(statement, 1, row.first);
                if (sqlite3_step(statement) != SQLITE_ROW)
                    continue;
                const unsigned char* text = sqlite3_column_text(statement, 0);
                if (text != nullptr && reinterpret_cast<const char*>(text) == row.second &&
                    sqlite3_step(statement) == SQLITE_DONE)
                    read.insert(row.first);
            }
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return read;
    }

    // The pages of the table (or index) of a kind ("leaf", "internal"), in key order.
    std::vector<int> Pages(const std::string& name, const std::string& kind, const std::string& database = "") const
    {
        std::vector<int> pages;
        for (const std::string& row :
             Query(database.empty() ? Database() : database,
                   "SELECT pageno FROM dbstat WHERE name = '" + name + "' AND pagetype = '" + kind + "' ORDER BY path;"))
            pages.push_back(std::stoi(row));
        return pages;
    }

    int RootPage(const std::string& name) const
    {
        return std::stoi(Query(Database(), "SELECT rootpage FROM sqlite_master WHERE name = '" + name + "';").at(0));
    }

    int PageSize() const { return std::stoi(Query(Database(), "PRAGMA page_size;").at(0)); }

    bool OverwritePage(int page) const { return RepairScript::OverwritePage(Database(), page, PageSize()); }

    // Bytes of a page from its start: zeros, or noise from the seed.
    bool Overwrite(int page, int offset, int length, bool zeros, unsigned seed = 9) const
    {
        return RepairScript::OverwriteBytes(Database(), static_cast<long long>(page - 1) * PageSize() + offset, length,
                                            zeros, seed);
    }

    // Bytes of the file (of its header on page 1, or of another page) written with the
    // ones given.
    bool WriteBytes(int offset, const std::string& bytes) const
    {
        std::fstream file(Database(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(offset);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(file.flush());
    }

    // The image of a leaf page of tblConfig (as the shipped file defines it) of the size
    // given that SQLite makes holding one row, [Settings] TripLog = 999999, with the id given.
    static std::string LeafImage(long long id, int pageSize)
    {
        const std::string schema =
            Query((cShippedHome / "OZProcessor.db").string(), "SELECT sql FROM sqlite_master WHERE name = 'tblConfig';")
                .at(0);
        const size_t size = static_cast<size_t>(pageSize);
        std::string image;
        sqlite3* db = nullptr;
        if (sqlite3_open(":memory:", &db) == SQLITE_OK &&
            sqlite3_exec(db,
                         ("PRAGMA page_size = " + std::to_string(pageSize) + ";" + schema +
                          ";INSERT INTO tblConfig VALUES (" + std::to_string(id) + ", 'Settings', 'TripLog', '999999');")
                             .c_str(),
                         nullptr, nullptr, nullptr) == SQLITE_OK)
        {
            sqlite3_int64 length = 0;
            unsigned char* bytes = sqlite3_serialize(db, "main", &length, 0);
            // The table's root, a leaf, is the page after the schema's.
            if (bytes != nullptr && static_cast<size_t>(length) >= 2 * size)
                image.assign(reinterpret_cast<const char*>(bytes) + size, size);
            sqlite3_free(bytes);
        }
        sqlite3_close(db);
        return image;
    }

    // A value (a text of the size given) that holds, where its bytes fall on a 1024-byte
    // boundary of the file once stored as the value of a row [section] key in 4096-byte
    // pages (three places in each of its overflow pages, after each one's 4-byte link), an
    // image of a 1024-byte leaf page (LeafImage, ids from 900001), kept in `images`.
    static std::string PageImagesValue(const std::string& section, const std::string& key, size_t size,
                                       std::vector<std::string>& images)
    {
        // The record: its header (its size, the id's NULL, three texts' types), the texts.
        const auto varintSize = [](size_t v)
        {
            size_t n = 1;
            for (; v >= 0x80; v >>= 7)
                ++n;
            return n;
        };
        const size_t before = 2 + varintSize(13 + 2 * section.size()) + varintSize(13 + 2 * key.size()) +
                              varintSize(13 + 2 * size) + section.size() + key.size();
        const size_t payload = before + size;
        // The part of it on the leaf page; the rest in overflow pages.
        constexpr size_t cUsable = 4096;
        constexpr size_t cLeast = (cUsable - 12) * 32 / 255 - 23;
        size_t local = cLeast + (payload - cLeast) % (cUsable - 4);
        local = local <= cUsable - 35 ? local : cLeast;
        std::string value(size, 'x');
        images.clear();
        for (size_t page = 0, at = 0; at + 1024 <= size; ++page)
            for (const size_t offset : {1020u, 2044u, 3068u})
            {
                at = local + page * (cUsable - 4) + offset - before;
                if (at + 1024 > size)
                    break;
                images.push_back(LeafImage(900001 + static_cast<long long>(images.size()), 1024));
                value.replace(at, 1024, images.back());
            }
        return value;
    }

    // How many of the images the file holds on a 1024-byte boundary.
    size_t ImagesOnBoundaries(const std::vector<std::string>& images) const
    {
        const std::string file = ReadWhole(Database());
        size_t found = 0;
        for (const std::string& image : images)
            for (size_t at = 0; at + 1024 <= file.size(); at += 1024)
                if (file.compare(at, 1024, image) == 0)
                {
                    ++found;
                    break;
                }
        return found;
    }

    // A row added with the value's bytes as its text, whatever they are.
    bool InsertRow(const std::string& section, const std::string& key, const std::string& value) const
    {
        sqlite3* db = nullptr;
        sqlite3_stmt* statement = nullptr;
        const bool done =
            sqlite3_open(Database().c_str(), &db) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "INSERT INTO tblConfig (section, key, value) VALUES (?1, ?2, ?3);", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_bind_text(statement, 1, section.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_bind_text(statement, 2, key.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
            sqlite3_bind_text(statement, 3, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_DONE;
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return done;
    }

    // A write of the table's pages torn: the rows changed (values of other lengths, rows
    // added and deleted), then each leaf page the change wrote holds, of its 512-byte
    // sectors, those the mask names from the file as it was, and the rest as written.
    bool TearWrites(Versions& versions, unsigned oldSectors)
    {
        const std::string before = ReadWhole(Database());
        std::string sql = "BEGIN;";
        for (int i = 0; i < 300; i += 7)
            sql += "UPDATE tblConfig SET value = '" + std::string(static_cast<size_t>(i % 40), 'x') +
                   "changed' WHERE key = 'Key" + std::to_string(i) + "';";
        for (int i = 0; i < 12; ++i)
            sql += "INSERT INTO tblConfig (section, key, value) VALUES ('Added', 'Key" + std::to_string(i) + "', '" +
                   std::string(static_cast<size_t>(i * 9), 'y') + "');";
        sql += "DELETE FROM tblConfig WHERE key IN ('Key3', 'Key100', 'Key101', 'Key250');";
        if (!Run(sql + "COMMIT;"))
            return false;
        versions.current = Rows(Database());
        for (const auto& row : versions.current)
            versions.held[row.first].insert(row.second);
        std::string after = ReadWhole(Database());
        const size_t pageSize = static_cast<size_t>(PageSize());
        int torn = 0;
        for (const int page : Pages("tblConfig", "leaf"))
        {
            const size_t start = static_cast<size_t>(page - 1) * pageSize;
            if (start + pageSize > before.size() || before.compare(start, pageSize, after, start, pageSize) == 0)
                continue;
            ++torn;
            for (size_t sector = 0; sector < pageSize / 512; ++sector)
                if ((oldSectors >> sector) & 1u)
                    after.replace(start + sector * 512, 512, before, start + sector * 512, 512);
        }
        std::ofstream file(Database(), std::ios::binary | std::ios::trunc);
        file.write(after.data(), static_cast<std::streamsize>(after.size()));
        return torn > 1 && static_cast<bool>(file.flush());
    }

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

    // Damages the file with the case's damage, repairs the home, and checks what every
    // repair must give: every row kept is one the file held (or listed as kept from a
    // damaged page), every row a lookup by id still reads is kept, every row the file
    // holds that is not kept is listed (by section and key, by its id, or in a span of
    // ids where rows nothing names may be missing), the listing names only rows the file
    // held, with the counts, status 3 when anything is listed and 0 when nothing is, and
    // the new file in place of the old one (the file a link names) with its owner and
    // mode, passing SQLite's integrity check, the damaged file beside it as it was.
    Outcome DamageAndRepair(const std::function<bool(Versions&)>& damage, const std::string& file)
    {
        Versions versions;
        versions.current = Rows(file);
        for (const auto& row : versions.current)
            versions.held[row.first].insert(row.second);
        EXPECT_TRUE(damage(versions));
        const std::string damaged = ReadWhole(file);
        const std::set<long long> readable = ReadById(file, versions.current);

        const Outcome outcome = Repair(m_home);
        const std::map<long long, std::string> repaired = Rows(file);
        EXPECT_EQ(outcome.kept, repaired.size()) << outcome.output;
        for (const auto& row : repaired)
        {
            const auto compare = outcome.compare.find(row.first);
            EXPECT_TRUE(versions.Held(row.first, row.second) || compare != outcome.compare.end())
                << "a row the file never held is kept: " << row.first << " " << row.second << "\n"
                << outcome.output;
            EXPECT_TRUE(compare == outcome.compare.end() || row.second.rfind(compare->second + "|", 0) == 0)
                << "a row to compare is listed under another name: " << row.second;
            EXPECT_EQ(outcome.listed.count(row.first) + outcome.unknown.count(row.first), 0u)
                << "a row kept is listed as missing: " << row.second;
        }
        for (const auto& row : versions.current)
        {
            if (repaired.count(row.first) > 0)
                continue;
            const auto listed = outcome.listed.find(row.first);
            EXPECT_TRUE((listed != outcome.listed.end() && row.second.rfind(listed->second + "|", 0) == 0) ||
                        outcome.unknown.count(row.first) > 0 || outcome.Unnamed(row.first))
                << "a row that is not kept is not listed: " << row.first << " " << row.second << "\n"
                << outcome.output;
            EXPECT_EQ(readable.count(row.first), 0u) << "a row a lookup by id reads is lost: " << row.second;
        }
        for (const auto& row : outcome.listed)
            EXPECT_TRUE(versions.Held(row.first, row.second + "|"))
                << "a row the file never held is listed: " << row.first << " " << row.second;
        for (const long long id : outcome.unknown)
            EXPECT_EQ(versions.held.count(id), 1u) << "an id the file never held is listed: " << id;
        EXPECT_EQ(outcome.count, outcome.listed.size() + outcome.unknown.size()) << outcome.output;
        EXPECT_EQ(outcome.compareCount, outcome.compare.size()) << outcome.output;
        const bool anything = outcome.count + outcome.compareCount + outcome.unnamed.size() > 0;
        EXPECT_EQ(outcome.status, anything ? 3 : 0) << outcome.output;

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

    struct Case
    {
        std::string name;
        int rows;
        int pageSize;
        // Rows of the user's written to the sound file, then the damage.
        std::string sql;
        std::function<bool(Versions&)> damage;
        bool everyRowKept;
        // What the listing says, when the case says.
        std::string says;
        bool linked = false;
        // A row ("section|key") the damage writes that no repair keeps (its value is not a
        // text the daemon writes): with everyRowKept, it is the only row listed.
        std::string unreadable = {};
        // With everyRowKept: each row kept is listed to compare with the backup (no tree
        // of the damaged file reaches its page), else none is.
        bool everyRowCompared = false;
    };

    int Root() const { return RootPage("tblConfig"); }
    int Leaf(size_t n) const { return Pages("tblConfig", "leaf").at(n); }

    // Each case on a home seeded anew (the database a link to a file in another folder
    // when the case says), checked by DamageAndRepair; where the damage spares every
    // leaf page, every row is kept and nothing listed.
    void RepairEach(const std::vector<Case>& cases)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            SeedHome(c.rows, c.pageSize);
            ASSERT_TRUE(c.sql.empty() || Run(c.sql));
            std::string file = Database();
            if (c.linked)
            {
                file = m_home + "/card/configuration.db";
                ASSERT_TRUE(fs::create_directory(m_home + "/card"));
                fs::rename(Database(), file);
                fs::create_symlink("card/configuration.db", Database());
            }
            const size_t rows = Rows(file).size();
            const Outcome outcome = DamageAndRepair(c.damage, file);
            EXPECT_LT(outcome.took, std::chrono::seconds(30)) << "the repair took long";
            if (c.everyRowKept)
            {
                EXPECT_EQ(outcome.kept, rows) << outcome.output;
                EXPECT_EQ(outcome.listed.size(), c.unreadable.empty() ? 0u : 1u) << outcome.output;
                for (const auto& row : outcome.listed)
                    EXPECT_EQ(row.second, c.unreadable) << outcome.output;
                EXPECT_TRUE(outcome.unknown.empty()) << outcome.output;
                EXPECT_EQ(outcome.compare.size(), c.everyRowCompared ? rows : 0u) << outcome.output;
            }
            EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
            if (c.linked)
            {
                EXPECT_NE(outcome.output.find("Repaired " + Database() + " (a link to " + file + "): kept "),
                          std::string::npos)
                    << outcome.output;
                EXPECT_EQ(fs::read_symlink(Database()), fs::path("card/configuration.db"));
                EXPECT_TRUE(FilesNamed("OZProcessor.db.").empty()) << "a file was kept beside the link";
            }
        }
    }

    std::string m_folder;
    std::string m_home;
};
} // namespace

// Damage to the pages above the leaf pages of the table (its root or an interior page
// zeroed, or 512 bytes of noise over it; the schema on page 1 overwritten, the page size
// with it), with ids 1,000 apart, or to the section/key index: every row is kept, and
// nothing is listed (but, where no index is left, that rows of any id may be missing, and
// each row kept, as read from a page no tree reaches).
TEST_F(RepairDatabaseTest, KeepsEveryRowOfAnIntactLeafPage)
{
    std::string farIds = "BEGIN;";
    for (int i = 1; i <= 3000; ++i)
        farIds += "INSERT INTO tblConfig VALUES (" + std::to_string(100000 + i * 1000) + ", 'Far', 'Key" +
                  std::to_string(i) + "', 'far " + std::to_string(i) + "');";
    farIds += "COMMIT;";
    std::vector<Case> cases = {
        {"the table's root zeroed", 300, 0, "", [&](Versions&) { return Overwrite(Root(), 0, PageSize(), true); },
         true, ""},
        {"the schema on page 1 overwritten", 300, 0, "", [&](Versions&) { return OverwritePage(1); }, true,
         "Rows of tblConfig of any id may be missing too", false, "", true},
        {"an interior page of a three-level table zeroed", 1500, 512, "",
         [&](Versions&) { return Overwrite(Pages("tblConfig", "internal").at(1), 0, 512, true); }, true, ""},
        {"an interior page of a three-level table overwritten", 1500, 512, "",
         [&](Versions&) { return Overwrite(Pages("tblConfig", "internal").at(2), 0, 512, false); }, true, ""},
        {"3,000 rows with ids 1,000 apart, the table's root zeroed", 300, 0, farIds,
         [&](Versions&) { return Overwrite(Root(), 0, PageSize(), true); }, true, ""},
        {"the section/key index's root overwritten", 300, 0, "",
         [&](Versions&) { return DamageRootPage(Database(), "tblConfigSectionKey", false); }, true, ""},
    };
    for (const int offset : {0, 1700, 3584})
        cases.push_back({"512 bytes of noise at " + std::to_string(offset) + " over the table's root", 300, 0, "",
                         [&, offset](Versions&)
                         { return Overwrite(Root(), offset, 512, false, static_cast<unsigned>(offset)); },
                         true, ""});
    RepairEach(cases);
}

// One byte of the file's header changed to another valid value, which the pages tell
// otherwise: the text encoding (UTF-16be: the daemon writes UTF-8), the page size, the
// bytes reserved at the end of each page: every row is kept, and nothing is listed; with a
// leaf page overwritten too, each row of that page is listed by section and key.
TEST_F(RepairDatabaseTest, KeepsEveryRowWhenAHeaderByteIsChanged)
{
    RepairEach({
        {"the text encoding written as UTF-16be", 300, 0, "",
         [&](Versions&) { return WriteBytes(56, std::string("\0\0\0\3", 4)); }, true, ""},
        {"the page size written as 65536", 300, 0, "",
         [&](Versions&) { return WriteBytes(16, std::string("\0\1", 2)); }, true, ""},
        {"the page size written as 1024 on a file of 512-byte pages", 1500, 512, "",
         [&](Versions&) { return WriteBytes(16, std::string("\4\0", 2)); }, true, ""},
        {"16 reserved bytes", 300, 0, "", [&](Versions&) { return WriteBytes(20, "\x10"); }, true, ""},
        {"the page size written as 65536, a leaf page overwritten", 300, 0, "",
         [&](Versions&) { return OverwritePage(Leaf(1)) && WriteBytes(16, std::string("\0\1", 2)); }, false,
         "): cannot be read\n"},
    });
}

// A value of 24,000 bytes whose bytes hold, on the file's 1024-byte boundaries, 15 images
// of 1024-byte leaf pages, each a row [Settings] TripLog = 999999, in a file of 4096-byte
// pages (with the shipped rows only, or with 300 of the user's): the page size is the
// header's while page 1 and the schema read under it, and with the header changed or lost
// no page inside a value counts as a page. A value that ends with the image of a 4096-byte
// leaf page but its first 4 bytes, its last overflow page's first byte then written as a
// leaf page's and the schema lost: that overflow page yields no row. Every row of the file
// is kept but the one whose value holds the images (not UTF-8), which is listed (with the
// schema lost, each row kept is listed to compare); no row of an image is kept.
TEST_F(RepairDatabaseTest, KeepsNoRowOfThePagesAValueHolds)
{
    std::vector<std::string> images;
    const std::string value = PageImagesValue("Notes", "Images", 24000, images);
    ASSERT_EQ(images.size(), 15u);
    // The row written with the damage, so that it is not one of the rows to keep.
    const auto writeImages = [&](Versions& versions)
    {
        if (!InsertRow("Notes", "Images", value))
            return false;
        for (const auto& held : Rows(Database()))
            versions.held[held.first].insert(held.second);
        return ImagesOnBoundaries(images) == images.size();
    };
    const std::string page = LeafImage(900100, 4096);
    ASSERT_EQ(page.substr(0, 4), std::string("\x0D\0\0\0", 4)) << "the image begins as a last overflow page would";
    const auto endInLeafPage = [&](Versions& versions)
    {
        if (!InsertRow("Notes", "Images", std::string(20000, 'x') + page.substr(4)))
            return false;
        for (const auto& held : Rows(Database()))
            versions.held[held.first].insert(held.second);
        const size_t at = ReadWhole(Database()).find(page.substr(4));
        return at != std::string::npos && at % 4096 == 4 && WriteBytes(static_cast<int>(at) - 4, "\x0D") &&
               OverwritePage(1);
    };
    RepairEach({
        {"the shipped rows", 0, 0, "", writeImages, true, "", false, "Notes|Images"},
        {"300 rows of the user's", 300, 0, "", writeImages, true, "", false, "Notes|Images"},
        {"the page size written as 1024", 300, 0, "",
         [&](Versions& versions) { return writeImages(versions) && WriteBytes(16, std::string("\4\0", 2)); }, true,
         "", false, "Notes|Images"},
        {"16 reserved bytes", 0, 0, "",
         [&](Versions& versions) { return writeImages(versions) && WriteBytes(20, "\x10"); }, true, "", false,
         "Notes|Images"},
        {"the schema on page 1 overwritten", 300, 0, "",
         [&](Versions& versions) { return writeImages(versions) && OverwritePage(1); }, true,
         "Rows of tblConfig of any id may be missing too", false, "Notes|Images", true},
        {"a value's last overflow page read as a leaf page, the schema on page 1 overwritten", 300, 0, "",
         endInLeafPage, true, "Rows of tblConfig of any id may be missing too", false, "Notes|Images", true},
    });
}

// Page 1 torn (its last 512-byte sector zeroed, the schema with it) in a file of 4096-byte
// pages where the 15 images of 1024-byte leaf pages of the 24,000-byte value (see
// KeepsNoRowOfThePagesAValueHolds) lie in the value of a row, in free pages (the row
// deleted by an SQLite that leaves freed pages as they are), or in the overflow pages of a
// row on a damaged leaf page; the header whole (its page size is taken), changed (the page
// size, the reserved bytes) or lost (then the size of the pages no value's bytes or free
// page holds is). Every row of the file is kept and listed to compare with the backup (no
// tree reaches its page), no row of an image is kept, and only the row whose value holds
// the images is listed as lost. A file cut short where a leaf page begins is read as far as
// it goes.
namespace
{
class RepairDatabaseTornPageTest : public RepairDatabaseTest
{
protected:
    enum class Where
    {
        Value,
        FreePages,
        DamagedLeaf
    };

    void SetUp() override
    {
        RepairDatabaseTest::SetUp();
        m_value = PageImagesValue("Notes", "Images", 24000, m_images);
        ASSERT_EQ(m_images.size(), 15u);
    }

    // The images written where the case says, then page 1 torn, then the header changed
    // as the case says.
    std::function<bool(Versions&)> Tear(Where where, const std::function<bool()>& header = [] { return true; })
    {
        return [this, where, header](Versions& versions)
        {
            if (!InsertRow("Notes", "Images", m_value))
                return false;
            for (const auto& held : Rows(Database()))
                versions.held[held.first].insert(held.second);
            const long long leaf = Pages("tblConfig", "leaf").back();
            if (where == Where::FreePages &&
                !Run("PRAGMA secure_delete = OFF; DELETE FROM tblConfig WHERE key = 'Images';"))
                return false;
            // The count of fragmented free bytes of the row's leaf page off by one.
            const int fragments = static_cast<int>(leaf - 1) * 4096 + 7;
            const char count = ReadWhole(Database()).at(static_cast<size_t>(fragments));
            return ImagesOnBoundaries(m_images) == m_images.size() &&
                   (where != Where::DamagedLeaf ||
                    WriteBytes(fragments, std::string(1, static_cast<char>(count + 1)))) &&
                   RepairScript::OverwriteBytes(Database(), 4096 - 512, 512, true, 0) && header();
        };
    }

    // A case of the rows given: every row kept, each listed to compare, the row holding the
    // images (where it is still there) the only one listed as lost.
    Case Kept(const std::string& name, int rows, Where where, const std::function<bool()>& header = [] { return true; })
    {
        return {name, rows, 0, "", Tear(where, header), true, "in the new file were read from a damaged page", false,
                where == Where::FreePages ? "" : "Notes|Images", true};
    }

    std::string m_value;
    std::vector<std::string> m_images;
};
} // namespace

TEST_F(RepairDatabaseTornPageTest, KeepsNoRowOfThePagesAValueHoldsUnderTheHeadersPageSize)
{
    RepairEach({
        Kept("the shipped rows, in a value", 0, Where::Value),
        Kept("300 rows of the user's, in a value", 300, Where::Value),
        Kept("the shipped rows, in free pages", 0, Where::FreePages),
        Kept("300 rows of the user's, in free pages", 300, Where::FreePages),
        Kept("the shipped rows, in a value of a damaged leaf page", 0, Where::DamagedLeaf),
        Kept("300 rows of the user's, in a value of a damaged leaf page", 300, Where::DamagedLeaf),
    });
}

TEST_F(RepairDatabaseTornPageTest, KeepsNoRowOfThePagesAValueHoldsWhateverTheHeaderSays)
{
    RepairEach({
        Kept("in free pages, the page size written as 1024", 300, Where::FreePages,
             [&] { return WriteBytes(16, std::string("\4\0", 2)); }),
        Kept("in a value of a damaged leaf page, the page size written as 8192", 300, Where::DamagedLeaf,
             [&] { return WriteBytes(16, std::string("\40\0", 2)); }),
        Kept("the shipped rows, in free pages, 16 reserved bytes", 0, Where::FreePages,
             [&] { return WriteBytes(20, "\x10"); }),
        Kept("in a value of a damaged leaf page, page 1 overwritten", 300, Where::DamagedLeaf,
             [&] { return RepairScript::OverwritePage(Database(), 1, 4096); }),
        {"in free pages, cut short where a leaf page begins", 300, 0, "",
         [&](Versions& versions)
         {
             const int leaf = Leaf(2);
             return Tear(Where::FreePages)(versions) &&
                    ::truncate(Database().c_str(), static_cast<off_t>(leaf - 1) * 4096) == 0;
         },
         false, "kept from a page that no tree of the damaged file reaches"},
    });
}

// Damage to leaf pages (wholly or in part overwritten, alone or with both indexes), a file
// cut short, a text no row of the daemon holds, ids at both ends of the 64-bit range, a
// database that is a link to another folder: every row the file holds is kept or listed,
// and only rows it held are kept or listed.
TEST_F(RepairDatabaseTest, ListsEveryRowADamagedLeafPageLoses)
{
    std::vector<Case> cases = {
        {"a leaf page overwritten", 300, 0, "", [&](Versions&) { return OverwritePage(Leaf(1)); }, false,
         "): cannot be read\n"},
        {"part of a leaf page and both indexes overwritten", 300, 0, "",
         [&](Versions&)
         {
             return RepairScript::OverwritePartOfPage(Database(), Leaf(1), PageSize(), 3) &&
                    DamageRootPage(Database(), "tblConfigSectionKey", false) &&
                    DamageRootPage(Database(), "sqlite_autoindex_tblConfig_1", false);
         },
         false, "may be missing too"},
        {"cut short where a leaf page begins", 300, 0, "",
         [&](Versions&) { return ::truncate(Database().c_str(), static_cast<off_t>(Leaf(2) - 1) * PageSize()) == 0; },
         false, ""},
        {"cut short inside a leaf page", 300, 0, "",
         [&](Versions&)
         { return ::truncate(Database().c_str(), static_cast<off_t>(Leaf(2) - 1) * PageSize() + 1500) == 0; },
         false, ""},
        {"a value with a NUL byte", 300, 0, "",
         [&](Versions&)
         { return Run("UPDATE tblConfig SET value = CAST(x'6A756E6B006A756E6B' AS TEXT) WHERE key = 'Key7';"); },
         false, "  [UserRows0] Key7 (id 18): it holds a NUL byte\n"},
        {"ids at both ends of the range, part of a leaf page overwritten", 300, 0,
         "INSERT INTO tblConfig VALUES (9223372036854775807, 'Far', 'Highest', 'h');"
         "INSERT INTO tblConfig VALUES (9223372036854775806, 'Far', 'High', 'h');"
         "INSERT INTO tblConfig VALUES (-9223372036854775807 - 1, 'Far', 'Lowest', 'l');",
         [&](Versions&) { return RepairScript::OverwritePartOfPage(Database(), Leaf(1), PageSize(), 5); }, false,
         ""},
        {"a linked database, part of a leaf page overwritten", 300, 0, "",
         [&](Versions&)
         {
             return RepairScript::OverwritePartOfPage(m_home + "/card/configuration.db",
                                                      Pages("tblConfig", "leaf", m_home + "/card/configuration.db").at(1),
                                                      4096, 11);
         },
         false, "", true},
    };
    for (const size_t n : {0u, 2u, 4u})
        cases.push_back({"512 bytes of noise over the rows of leaf page " + std::to_string(n), 300, 0, "",
                         [&, n](Versions&)
                         { return RepairScript::OverwritePartOfPage(Database(), Leaf(n), PageSize(), 20 + n); },
                         false, ""});
    RepairEach(cases);
}

// Writes of the table's leaf pages torn (see TearWrites; old sectors: the last 7 or 1, as
// a write cut off leaves them, every other one, the middle ones): every row kept is a
// version the file held or listed to compare, every row the file holds is kept or listed.
TEST_F(RepairDatabaseTest, KeepsNoRowATornWriteMixed)
{
    std::vector<Case> cases;
    for (const unsigned oldSectors : {0xFEu, 0x80u, 0xAAu, 0x3Cu})
        cases.push_back({"old sectors " + std::to_string(oldSectors), 300, 0, "",
                         [&, oldSectors](Versions& versions) { return TearWrites(versions, oldSectors); }, false,
                         ""});
    RepairEach(cases);
}

// A file with no row that can be read (every page overwritten): the script says so, ends
// with status 1 and leaves the file in place; with the database a link into a folder of the
// home (the service's layout, all the account's), the line names the file the link leads
// to, which is what is to be moved aside, and the link stays.
TEST_F(RepairDatabaseTest, AFileWithNoReadableRowIsLeftInPlace)
{
    for (const bool linked : {false, true})
    {
        SCOPED_TRACE(linked ? "a link to card/OZProcessor.db" : "the home's OZProcessor.db");
        SeedHome();
        const int pages = static_cast<int>(fs::file_size(Database()) / static_cast<uintmax_t>(PageSize()));
        for (int page = 1; page <= pages; ++page)
            ASSERT_TRUE(Overwrite(page, 0, PageSize(), false, static_cast<unsigned>(page)));
        std::string file = Database();
        if (linked)
        {
            file = m_home + "/card/OZProcessor.db";
            ASSERT_EQ(std::system(("cd '" + m_home +
                                   "' && mkdir card && mv OZProcessor.db card/ && ln -s card/OZProcessor.db "
                                   "OZProcessor.db && chown -R " +
                                   std::to_string(cOwner) + ":" + std::to_string(cOwner) + " .")
                                      .c_str()),
                      0);
        }
        const std::string damaged = ReadWhole(file);
        std::string output;
        EXPECT_EQ(RepairScript::Run(m_home, output), 1) << output;
        EXPECT_NE(output.find("no row of tblConfig could be read from " + Database() +
                              (linked ? " (a link to " + file + ")" : "") + ": it is left as it was"),
                  std::string::npos)
            << output;
        EXPECT_TRUE(ReadWhole(file) == damaged) << "the damaged file was changed";
        EXPECT_EQ(FilesNamed("OZProcessor.db"), std::vector<std::string>{Database()});
        EXPECT_TRUE(FilesNamed(".OZProcessor.db.repair").empty()) << "the work file was left";
        if (linked)
        {
            EXPECT_EQ(fs::read_symlink(Database()), fs::path("card/OZProcessor.db"));
            EXPECT_EQ(FilesNamed("OZProcessor.db", m_home + "/card"), std::vector<std::string>{file});
            EXPECT_TRUE(FilesNamed(".OZProcessor.db.repair", m_home + "/card").empty()) << "the work file was left";
        }
    }
}

// The lock file as a link (dangling, or to another account's file): the script refuses
// without making, opening for writing or giving away the file it names; the lock file it
// made swapped for a hard link to a root-owned file: that file is not given away. The database's
// link pointed elsewhere, or its folder swapped for a link to a folder outside the home,
// while the repair reads the file (by the python3 that reads its pages, which does so
// before it runs the real one): nothing is replaced or written anywhere, and the script
// says so.
TEST_F(RepairDatabaseTest, NeverFollowsALinkItDidNotStartWith)
{
    char outsidePattern[] = "/tmp/ozp-repair-outside-XXXXXX";
    ASSERT_NE(::mkdtemp(outsidePattern), nullptr);
    const std::string outside = outsidePattern;
    const std::string lock = m_home + "/OZProcessor.lock";
    std::string output;
    {
        SCOPED_TRACE("a dangling lock link");
        SeedHome();
        fs::create_symlink(outside + "/made.lock", lock);
        EXPECT_EQ(RepairScript::Run(m_home, output), 2) << output;
        EXPECT_NE(output.find("the lock file " + lock + " is a symbolic link"), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(outside + "/made.lock")) << "a file was made where the link points";
        EXPECT_TRUE(fs::is_symlink(lock));
        EXPECT_TRUE(FilesNamed("OZProcessor.db.").empty());
    }
    {
        SCOPED_TRACE("a lock link to another account's file");
        SeedHome();
        fs::remove(lock);
        const std::string target = outside + "/root.lock";
        std::ofstream(target).put('r');
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        fs::create_symlink(target, lock);
        EXPECT_EQ(RepairScript::Run(m_home, output), 2) << output;
        struct stat info{};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(ReadWhole(target), "r");
        fs::remove(lock);
    }
    const std::string tools = m_home + "-tools";
    {
        SCOPED_TRACE("the lock made swapped for a hard link to a root-owned file outside");
        SeedHome();
        const std::string target = outside + "/hard.lock";
        std::ofstream(target).put('r');
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        ASSERT_TRUE(fs::create_directory(tools));
        std::ofstream(tools + "/hook") << "#!/bin/sh\n[ \"$1\" = 'lock made' ] || exit 0\nln -f '" << target << "' '"
                                       << lock << "'\n";
        fs::permissions(tools + "/hook", fs::perms::owner_all);
        EXPECT_EQ(RepairScript::Run(m_home, output, "", tools + "/hook"), 0) << output;
        EXPECT_EQ(fs::hard_link_count(target), 2u) << "the lock made was not swapped";
        struct stat info{};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u) << "the file outside was given away";
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(ReadWhole(target), "r");
        fs::remove(lock);
        fs::remove_all(tools);
    }

    struct Swap
    {
        const char* name;
        // What the python3 that reads the pages does first (in the home).
        std::string command;
    };
    const Swap swaps[] = {
        {"the link pointed at another file", "ln -sfn other.db OZProcessor.db"},
        {"the link's folder swapped for a link outside the home", "mv card card-moved && ln -s '" + outside + "' card"},
    };
    for (const Swap& swap : swaps)
    {
        SCOPED_TRACE(swap.name);
        SeedHome();
        ASSERT_TRUE(fs::create_directory(m_home + "/card"));
        fs::rename(Database(), m_home + "/card/configuration.db");
        fs::create_symlink("card/configuration.db", Database());
        fs::copy_file(m_home + "/card/configuration.db", m_home + "/other.db");
        fs::copy_file(m_home + "/card/configuration.db", outside + "/configuration.db",
                      fs::copy_options::overwrite_existing);
        ASSERT_TRUE(OverwritePage(Pages("tblConfig", "leaf").at(1)));
        const std::string file = ReadWhole(m_home + "/card/configuration.db");
        const std::string other = ReadWhole(m_home + "/other.db");
        const std::string elsewhere = ReadWhole(outside + "/configuration.db");
        fs::remove_all(tools);
        ASSERT_TRUE(fs::create_directory(tools));
        std::ofstream(tools + "/python3") << "#!/bin/sh\ncase $* in *read_config_pages.py*) (cd '" << m_home
                                          << "' && " << swap.command
                                          << ");; esac\nPATH=${PATH#*:} exec python3 \"$@\"\n";
        fs::permissions(tools + "/python3", fs::perms::owner_all);

        EXPECT_EQ(RepairScript::Run(m_home, output, tools), 1) << output;
        EXPECT_NE(output.find(Database() + " changed during the repair (it named " + m_home +
                              "/card/configuration.db, and now "),
                  std::string::npos)
            << output;
        const std::string moved = fs::exists(m_home + "/card-moved") ? "/card-moved" : "/card";
        EXPECT_TRUE(ReadWhole(m_home + moved + "/configuration.db") == file) << "the damaged file was changed";
        EXPECT_TRUE(ReadWhole(m_home + "/other.db") == other);
        EXPECT_TRUE(ReadWhole(outside + "/configuration.db") == elsewhere);
        for (const std::string& folder : {m_home, m_home + moved, outside})
            for (const char* made : {".configuration.db.repair", "configuration.db.damaged", ".OZProcessor.db.repair",
                                     "OZProcessor.db.damaged", ".other.db", "other.db.damaged"})
                EXPECT_TRUE(FilesNamed(made, folder).empty()) << "a file was made in " << folder;
    }
    fs::remove_all(tools);
    fs::remove_all(outside);
}

// The folder's owner swapping, at a step of the repair (each time sqlite3 runs, or at a
// file step the script names to its test-only hook), the repair's entries in the folder
// (any named .OZProcessor.db.repair...) for a link to a file or a folder outside it, or for
// a folder of its own, or the database for a link to a root-owned file outside: nothing
// outside the folder is made, written, given an owner or a mode, and the database is never
// a link. A swap the repair finds (any before the damaged file is kept aside) ends it with
// status 1 and nothing replaced; one after it cannot touch the new file, which is put in
// place with its owner and mode.
class RepairSwapTest : public RepairDatabaseTest
{
protected:
    // The swaps to a link to a file outside when filesOutside, else the others.
    void SwapEach(bool filesOutside)
    {
        char outsidePattern[] = "/tmp/ozp-repair-outside-XXXXXX";
        ASSERT_NE(::mkdtemp(outsidePattern), nullptr);
        const std::string outside = outsidePattern;
        const std::string tools = m_home + "-tools";

        // Every entry of the outside folder: its bytes (a link's target), owner and mode.
        const auto snapshot = [&]
        {
            std::map<std::string, std::string> entries;
            for (const auto& entry : fs::recursive_directory_iterator(outside))
            {
                struct stat info{};
                ::lstat(entry.path().c_str(), &info);
                std::string what = std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " " +
                                   std::to_string(info.st_mode) + " ";
                if (entry.is_symlink())
                    what += fs::read_symlink(entry.path()).string();
                else if (entry.is_regular_file())
                    what += ReadWhole(entry.path().string());
                entries[entry.path().string()] = what;
            }
            return entries;
        };

        const std::string entries = "for f in .OZProcessor.db.repair.*; do case $f in *.moved|*-journal) continue;; esac; "
                                    "[ -e \"$f\" ] && [ ! -L \"$f\" ] && mv \"$f\" \"$f.moved\" && ";
        // The swap, and the steps it is made at.
        struct Swap
        {
            const char* name;
            std::string command;
            std::vector<std::string> steps;
            bool database = false;
        };
        const Swap swaps[] = {
            {"its entries a link to a file outside",
             entries + "ln -s '" + outside + "/made.db' \"$f\" && ln -sf '" + outside + "/made.db-journal' \"$f-journal\"; done",
             {"sqlite3", "folder made", "file made", "file written", "owner given", "kept aside", "placed"}},
            {"its entries a link to a folder outside", entries + "ln -s '" + outside + "' \"$f\"; done",
             {"folder made", "owner given"}},
            {"its entries a folder of the owner's",
             entries + "mkdir \"$f\" && chown " + std::to_string(cOwner) + " \"$f\"; done", {"folder made"}},
            {"the database a link to a root-owned file outside",
             "[ -L OZProcessor.db ] || { mv OZProcessor.db OZProcessor.db.moved && ln -s '" + outside +
                 "/root.db' OZProcessor.db; }",
             {"sqlite3", "owner given", "kept aside"}, true},
        };
        const std::set<std::string> found = {"folder made", "file made", "file written", "owner given"};
        std::string output;
        for (const Swap& swap : swaps)
            for (const std::string& step : swap.steps)
            {
                if ((&swap == &swaps[0]) != filesOutside)
                    continue;
                const bool database = swap.database;
                SCOPED_TRACE(std::string(swap.name) + " at " + step);
                SeedHome();
                ASSERT_TRUE(OverwritePage(Leaf(1)));
                const std::string damaged = ReadWhole(Database());
                fs::copy_file(cShippedHome / "OZProcessor.db", outside + "/root.db", fs::copy_options::overwrite_existing);
                ASSERT_EQ(::chmod((outside + "/root.db").c_str(), 0600), 0);
                const auto before = snapshot();

                fs::remove_all(tools);
                ASSERT_TRUE(fs::create_directory(tools));
                std::ofstream(tools + "/hook") << "#!/bin/sh\n[ \"$1\" = '" << step << "' ] || exit 0\ncd '" << m_home
                                               << "' && " << swap.command << "\n";
                std::ofstream(tools + "/sqlite3") << "#!/bin/sh\n'" << tools
                                                  << "/hook' sqlite3\nPATH=${PATH#*:} exec sqlite3 \"$@\"\n";
                fs::permissions(tools + "/hook", fs::perms::owner_all);
                fs::permissions(tools + "/sqlite3", fs::perms::owner_all);

                const int status = RepairScript::Run(m_home, output, tools, tools + "/hook");
                EXPECT_TRUE(snapshot() == before) << "the folder outside was written\n" << output;
                const bool refused = found.count(step) > 0 || (database && step == "sqlite3");
                EXPECT_EQ(status, refused ? 1 : 3) << output;
                struct stat info{};
                ASSERT_EQ(::lstat(Database().c_str(), &info), 0);
                if (refused)
                {
                    EXPECT_NE(output.find("nothing was replaced; run the repair again"), std::string::npos) << output;
                    EXPECT_EQ(output.find("Repaired"), std::string::npos) << output;
                    EXPECT_TRUE(ReadWhole(database ? Database() + ".moved" : Database()) == damaged)
                        << "the damaged file was changed";
                    EXPECT_TRUE(FilesNamed("OZProcessor.db.damaged-").empty());
                    continue;
                }
                EXPECT_NE(output.find("Repaired " + Database() + ": kept "), std::string::npos) << output;
                EXPECT_TRUE(S_ISREG(info.st_mode)) << "the database is not a plain file";
                EXPECT_EQ(info.st_uid, cOwner);
                EXPECT_EQ(info.st_mode & 07777, cMode);
                EXPECT_EQ(Query(Database(), "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
                const std::vector<std::string> keptAside = FilesNamed("OZProcessor.db.damaged-");
                ASSERT_EQ(keptAside.size(), 1u);
                EXPECT_TRUE(ReadWhole(keptAside.front()) == damaged) << "the damaged file was changed";
            }
        fs::remove_all(tools);
        fs::remove_all(outside);
    }
};

TEST_F(RepairSwapTest, WritesNothingOutsideTheFolderWhateverItsOwnerSwapsForALinkToAFile)
{
    SwapEach(true);
}

TEST_F(RepairSwapTest, WritesNothingOutsideTheFolderWhateverItsOwnerSwapsOtherwise)
{
    SwapEach(false);
}

namespace
{
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A remedy's check that a name is, as the commands run, the very object the line was made
// for: of its kind and owner ("-type f -user 0 -links 1", say) and of the inode the line
// names, shown as <n> (see Numbered).
std::string Very(const std::string& path, const std::string& what)
{
    return "find " + path + " -maxdepth 0 " + what + " -inum <n> | grep -q .";
}

// A remedy's check that a folder of root's in the home is that very folder, and one in
// which no account but root can change a name.
std::string RootOnly(const std::string& path)
{
    return "find " + path + " -maxdepth 0 -type d -user 0 -inum <n> ! -perm /022 | grep -q .";
}

// A remedy's check that a name it makes is not there yet.
std::string Absent(const std::string& path)
{
    return "[ ! -e " + path + " ] && [ ! -h " + path + " ]";
}

// The commands that take a folder of the account's (uid) out of its reach: checked to be
// the very folder of the account's, given to root, its group's and others' write taken,
// and checked to be one that no account but root can write.
std::string Taken(const std::string& folder, const std::string& uid)
{
    return Very(folder, "-type d -user " + uid) + " && chown -h 0 " + folder + " && chmod go-w " + folder +
           " && find " + folder + " -maxdepth 0 -type d -user 0 ! -perm /022 | grep -q .";
}

// A remedy's commands on a name in a home whose folders are the account's (uid), none of
// them writable by its group or others: each folder from the home to the one holding the
// name taken (see Taken), the name checked to be the very object of its kind and owner
// (what), the commands, and each folder given back to the account, the home last.
std::string InHome(const std::string& home, const std::string& path, const std::string& commands,
                   const std::string& uid, const std::string& what)
{
    std::string before, after;
    std::string folder = home;
    const std::string below = path.substr(home.size() + 1);
    for (size_t at = 0;; at = below.find('/', at) + 1)
    {
        before += Taken(folder, uid) + " && ";
        after = " && chown -h " + uid + " " + folder + after;
        if (below.find('/', at) == std::string::npos)
            break;
        folder = home + "/" + below.substr(0, below.find('/', at));
    }
    return before + Very(path, what) + " && " + commands + after;
}

// A remedy's steps with each inode their checks name (find <path> ... -inum <inode>) that of
// the object at that path now: the steps as the repair prints them for a layout laid again
// as it was (copied, so of other inodes).
std::vector<std::string> Renumbered(const std::vector<std::string>& steps)
{
    static const std::regex check("(find (\\S+) -maxdepth 0 [^|]*-inum )([0-9]+)");
    std::vector<std::string> renumbered;
    for (const std::string& step : steps)
    {
        std::smatch match;
        struct stat info{};
        if (std::regex_search(step, match, check) && ::lstat(match[2].str().c_str(), &info) == 0)
            renumbered.push_back(match.prefix().str() + match[1].str() + std::to_string(info.st_ino) +
                                 match.suffix().str());
        else
            renumbered.push_back(step);
    }
    return renumbered;
}

// A remedy's lines with each inode its checks name (find <path> ... -inum <inode>) checked to
// be the inode of the object at that path now, of the kind, owner and link count the check
// names, and shown as <n>; a check whose object does not match is left as it is, so the
// line compares unequal.
std::string Numbered(const std::string& output)
{
    static const std::regex check("find (\\S+) -maxdepth 0 -type ([dfl]) -user ([0-9]+)( -links 1)? -inum ([0-9]+)");
    std::string shown;
    size_t from = 0;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), check); it != std::sregex_iterator(); ++it)
    {
        const std::smatch& match = *it;
        struct stat info{};
        const char kind = match[2].str()[0];
        const bool same =
            ::lstat(match[1].str().c_str(), &info) == 0 && std::to_string(info.st_ino) == match[5].str() &&
            std::to_string(info.st_uid) == match[3].str() &&
            (kind == 'd' ? S_ISDIR(info.st_mode) : kind == 'l' ? S_ISLNK(info.st_mode) : S_ISREG(info.st_mode)) &&
            (!match[4].matched || info.st_nlink == 1);
        const size_t at = static_cast<size_t>(match.position(5));
        shown += output.substr(from, at - from) + (same ? "<n>" : match[5].str());
        from = at + static_cast<size_t>(match.length(5));
    }
    return shown + output.substr(from);
}
} // namespace

// The database a link (by the home's account, unless root) to a file in another folder:
// the file is replaced only where the repair holds that folder's daemon lock as well as
// the home's, and where the folder, and the link, belong to the file's account or root.
// A daemon running on either, a folder of another account, or another account's file
// through the account's link: refused with status 2 and the reason, nothing made beside
// the file and the file as it was. The account's own other folder, with no daemon: the
// file there is repaired, and a lock file of the account's is left there.
TEST_F(RepairDatabaseTest, ReplacesAFileOnlyInAFolderWhoseDaemonLockItHolds)
{
    constexpr uid_t cOther = 65533;
    struct Case
    {
        const char* name;
        uid_t folderOwner;
        uid_t fileOwner;
        uid_t linkOwner;
        bool daemonThere;
        bool daemonInHome;
        int status;
        // With <other> for the other folder and <home> for the home.
        std::string says;
    };
    const std::string byAccount = "<home>/OZProcessor.db is a link made by another account (65534) than the one of the "
                                  "file it names (65533) or root: nothing was replaced";
    const Case cases[] = {
        {"another home of the account, its daemon running", cOwner, cOwner, cOwner, true, false, 2,
         "the daemon or another repair is running on <other> (it holds the lock on <other>/OZProcessor.lock): stop "
         "the daemon, or let the other repair end, first"},
        {"the home's daemon running", cOwner, cOwner, cOwner, false, true, 2,
         "the daemon or another repair is running on <home> (it holds the lock on <home>/OZProcessor.lock): stop "
         "the daemon, or let the other repair end, first"},
        {"another account's home, its daemon running", cOther, cOther, cOwner, true, false, 2, byAccount},
        {"another account's home, its daemon stopped", cOther, cOther, cOwner, false, false, 2, byAccount},
        {"the account's file in another account's folder", cOther, cOwner, cOwner, false, false, 2,
         "OZProcessor.db lies in <other>, which belongs to another account (65533) than the file's (65534) or root: "
         "nothing was replaced"},
        {"another folder of the account, no daemon", cOwner, cOwner, cOwner, false, false, 3, "Repaired "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SeedHome();
        ASSERT_TRUE(OverwritePage(Leaf(1)));
        char pattern[] = "/tmp/ozp-repair-other-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const std::string other = pattern;
        const std::string file = other + "/OZProcessor.db";
        fs::rename(Database(), file);
        fs::create_symlink(file, Database());
        ASSERT_EQ(::chown(other.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
        ASSERT_EQ(::lchown(Database().c_str(), c.linkOwner, c.linkOwner), 0);
        const std::string damaged = ReadWhole(file);
        {
            // The daemon's own lock, as a running daemon holds it.
            InstanceLock there;
            InstanceLock inHome;
            if (c.daemonThere)
            {
                ASSERT_EQ(there.Acquire(other), InstanceLock::Result::Acquired) << there.Failure();
            }
            if (c.daemonInHome)
            {
                ASSERT_EQ(inHome.Acquire(m_home), InstanceLock::Result::Acquired) << inHome.Failure();
            }
            std::string output;
            EXPECT_EQ(RepairScript::Run(m_home, output), c.status) << output;
            EXPECT_NE(output.find(Replaced(Replaced(c.says, "<other>", other), "<home>", m_home)), std::string::npos)
                << output;
            EXPECT_TRUE(FilesNamed(".OZProcessor.db.repair", other).empty()) << "the work folder was left";
            EXPECT_TRUE(fs::is_symlink(Database()));
            const std::vector<std::string> keptAside = FilesNamed("OZProcessor.db.damaged-", other);
            if (c.status == 2)
            {
                EXPECT_TRUE(ReadWhole(file) == damaged) << "the file was changed";
                EXPECT_TRUE(keptAside.empty()) << output;
            }
            else
            {
                EXPECT_EQ(Query(file, "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
                EXPECT_EQ(keptAside.size(), 1u);
                EXPECT_TRUE(!keptAside.empty() && ReadWhole(keptAside.front()) == damaged);
                for (const std::string& lock : {m_home + "/OZProcessor.lock", other + "/OZProcessor.lock"})
                {
                    struct stat info{};
                    EXPECT_EQ(::lstat(lock.c_str(), &info), 0) << lock;
                    EXPECT_TRUE(S_ISREG(info.st_mode)) << lock;
                    EXPECT_EQ(info.st_uid, cOwner) << lock;
                }
            }
        }
        fs::remove_all(other);
    }
}

// The work folder, made in root's TMPDIR, only where no other account can change the way
// to it (else the account swaps the folder made for a link, and the repair writes its rows
// and its listings where the link points): a folder of the home's account, one below it,
// one that other accounts can write without the sticky bit, or a link of the account's:
// refused with status 2 and the reason, nothing made there and the file as it was; a
// folder of root's, a sticky one that all can write, or root's link to one: repaired, and
// nothing left there.
TEST_F(RepairDatabaseTest, WorksOnlyInAFolderThatNoOtherAccountCanChange)
{
    char pattern[] = "/tmp/ozp-repair-work-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string top = pattern;
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    const auto folder = [&](const std::string& name, mode_t mode, uid_t owner)
    {
        const std::string path = top + "/" + name;
        return ::mkdir(path.c_str(), mode) == 0 && ::chmod(path.c_str(), mode) == 0 &&
               ::chown(path.c_str(), owner, owner) == 0;
    };
    ASSERT_TRUE(folder("account", 0755, cOwner));
    ASSERT_TRUE(folder("account/inner", 0755, 0));
    ASSERT_TRUE(folder("open", 0777, 0));
    ASSERT_TRUE(folder("sticky", 01777, 0));
    ASSERT_TRUE(folder("root", 0755, 0));
    ASSERT_EQ(::symlink("root", (top + "/account-link").c_str()), 0);
    ASSERT_EQ(::lchown((top + "/account-link").c_str(), cOwner, cOwner), 0);
    ASSERT_EQ(::symlink("root", (top + "/root-link").c_str()), 0);

    struct Case
    {
        const char* tmp;
        // Where the work folder would be made.
        const char* folder;
        int status;
        std::string says;
    };
    const std::string refused = "repair_database: the repair's work folder would lie in " + top + "/";
    const std::string remedy = ": nothing was made; run the repair from a login shell of root's (su -) or with sudo, "
                               "which keep no TMPDIR of an account's (su without - keeps it), or set TMPDIR to a "
                               "folder that only root can write";
    const Case cases[] = {
        {"account", "account", 2,
         refused + "account, whose way passes the folder " + top +
             "/account, which belongs to another account (65534) than the repair's (0) or root" + remedy},
        {"account/inner", "account/inner", 2,
         refused + "account/inner, whose way passes the folder " + top +
             "/account, which belongs to another account (65534) than the repair's (0) or root" + remedy},
        {"open", "open", 2,
         refused + "open, whose way passes the folder " + top +
             "/open, which other accounts than its owner can write (mode 0777, without the sticky bit)" + remedy},
        {"account-link", "root", 2,
         refused + "account-link, whose way passes the link " + top +
             "/account-link, which belongs to another account (65534) than the repair's (0) or root" + remedy},
        {"root", "root", 0, "Repaired "},
        {"sticky", "sticky", 0, "Repaired "},
        {"root-link", "root", 0, "Repaired "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tmp);
        SeedHome(20);
        const std::string before = ReadWhole(Database());
        const std::string tmp = top + "/" + c.tmp;
        ASSERT_EQ(::setenv("TMPDIR", tmp.c_str(), 1), 0);
        std::string output;
        const int status = RepairScript::Run(m_home, output);
        ::unsetenv("TMPDIR");
        EXPECT_EQ(status, c.status) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(top + "/" + c.folder))
            if (entry.path().filename() != "inner")
                left.push_back(entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << "left in the work folder's place: " << left.front();
        if (c.status == 2)
        {
            EXPECT_TRUE(ReadWhole(Database()) == before) << "the file was replaced";
            EXPECT_TRUE(FilesNamed("OZProcessor.db.damaged-").empty());
        }
    }
    fs::remove_all(top);
}

// The lock file a FIFO, a link to a FIFO outside the home, or a folder: refused with
// status 2 and the line that says so, at once, no FIFO opened. The account flipping the lock file between
// absent, a file and a link to the FIFO while the repair runs: the FIFO is never opened
// (each run ends, refused or on the unreadable file).
TEST_F(RepairDatabaseTest, OpensNoLockFileButARegularFileOfTheFolder)
{
    char outsidePattern[] = "/tmp/ozp-repair-outside-XXXXXX";
    ASSERT_NE(::mkdtemp(outsidePattern), nullptr);
    const std::string outside = outsidePattern;
    const std::string fifo = outside + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const std::string lock = m_home + "/OZProcessor.lock";
    // A file no row can be read from: a run that takes the lock ends soon after.
    std::ofstream(Database()) << std::string(300, 'x');
    ASSERT_EQ(::chown(Database().c_str(), cOwner, cOwner), 0);
    ASSERT_EQ(::chown(m_home.c_str(), cOwner, cOwner), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
    const auto opened = [&]
    {
        char events[4096];
        return ::read(watch, events, sizeof(events)) > 0;
    };

    struct Case
    {
        const char* name;
        std::function<bool()> make;
        std::string says;
    };
    const Case cases[] = {
        {"a FIFO", [&] { return ::mkfifo(lock.c_str(), 0666) == 0; }, "is not a regular file"},
        {"a link to a FIFO", [&] { return ::symlink(fifo.c_str(), lock.c_str()) == 0; }, "is a symbolic link"},
        {"a folder", [&] { return ::mkdir(lock.c_str(), 0755) == 0; }, "is not a regular file"},
    };
    std::string output;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(lock);
        ASSERT_TRUE(c.make());
        // A FIFO in the lock file's place, watched on a watch of its own (its removal
        // is an event too).
        const int inPlace = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(inPlace, 0);
        struct stat made{};
        ASSERT_EQ(::lstat(lock.c_str(), &made), 0);
        ASSERT_TRUE(!S_ISFIFO(made.st_mode) || ::inotify_add_watch(inPlace, lock.c_str(), IN_OPEN) >= 0);
        EXPECT_EQ(RepairScript::Run(m_home, output), 2) << output;
        EXPECT_NE(output.find("the lock file " + lock + " " + c.says), std::string::npos) << output;
        EXPECT_FALSE(opened()) << "the FIFO was opened";
        char events[4096];
        EXPECT_LE(::read(inPlace, events, sizeof(events)), 0) << "the FIFO in the lock file's place was opened";
        ::close(inPlace);
    }
    fs::remove_all(lock);

    // The account flipping the name, until it is stopped.
    const pid_t flipper = ::fork();
    ASSERT_GE(flipper, 0);
    if (flipper == 0)
    {
        if (::setgid(cOwner) != 0 || ::setuid(cOwner) != 0)
            ::_exit(1);
        for (;;)
        {
            ::unlink(lock.c_str());
            const int made = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (made >= 0)
                ::close(made);
            ::unlink(lock.c_str());
            if (::symlink(fifo.c_str(), lock.c_str()) != 0)
                ::_exit(1);
        }
    }
    std::map<int, int> statuses;
    for (int run = 0; run < 6; ++run)
    {
        const int status = RepairScript::Run(m_home, output);
        ++statuses[status];
        EXPECT_TRUE(status == 1 || status == 2) << output;
    }
    ::kill(flipper, SIGKILL);
    int ignored = 0;
    ::waitpid(flipper, &ignored, 0);
    EXPECT_FALSE(opened()) << "the FIFO was opened";
    // The watch sees an open: this one.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ::close(reader);
    EXPECT_TRUE(opened()) << "the watch does not see an open of the FIFO";
    ::close(watch);
    fs::remove_all(outside);
}

namespace
{
// A failure of the file steps after the damaged file is kept aside, made by failing
// system calls of scripts/repair_files.py (strace's fault injection): a file system
// without hard links (linkat failing as it does there), a rename failing (an I/O error;
// a move back is a renameat2 that never replaces a name), a look at a name finding
// nothing (as one made just before the folder's owner makes a file there would).
struct Failure
{
    const char* name;
    std::string inject;
    int status;
    // With <home>, <damaged> for the name it was kept aside as.
    std::string says;
    // What the folder's owner does once the file is kept aside (a shell command run in
    // the home), when anything: making a file "owner" in its place, which stays; whether
    // the journal is then back under its name.
    std::string meanwhile = "";
    bool journalBack = false;
};
} // namespace

class RepairFailureTest : public RepairDatabaseTest
{
protected:
    // The damaged file, with a journal beside it, repaired with the case's failures: a
    // run that says the file is left as it was leaves it and its journal under their
    // names and nothing kept aside; one that cannot move all back (status 4) says where
    // each is, and they are there; one that succeeds kept both aside.
    void FailEach(const std::vector<Failure>& failures)
    {
        const std::string tools = m_home + "-tools";
        for (const Failure& failure : failures)
        {
            SCOPED_TRACE(failure.name);
            SeedHome();
            ASSERT_TRUE(OverwritePage(Leaf(1)));
            const std::string damaged = ReadWhole(Database());
            const std::string journal = Database() + "-journal";
            std::ofstream(journal) << "the journal's bytes";
            fs::remove_all(tools);
            ASSERT_TRUE(fs::create_directory(tools));
            std::ofstream(tools + "/python3")
                << "#!/bin/sh\nPATH=${PATH#*:}\nexport PATH PYTHONDONTWRITEBYTECODE=1\n"
                << "case $* in *repair_files.py*) exec strace -qq -o /dev/null "
                << "-e trace=linkat,renameat,renameat2,newfstatat "
                << failure.inject << " python3 \"$@\";; esac\nexec python3 \"$@\"\n";
            fs::permissions(tools + "/python3", fs::perms::owner_all);
            std::ofstream(tools + "/hook") << "#!/bin/sh\n[ \"$1\" = 'kept aside' ] || exit 0\ncd '" << m_home
                                           << "' && " << (failure.meanwhile.empty() ? ":" : failure.meanwhile) << "\n";
            fs::permissions(tools + "/hook", fs::perms::owner_all);

            std::string output;
            EXPECT_EQ(RepairScript::Run(m_home, output, tools, tools + "/hook"), failure.status) << output;
            std::string keptAs;
            for (const std::string& name : FilesNamed("OZProcessor.db.damaged-"))
                if (name.find("-journal") == std::string::npos)
                    keptAs = name;
            EXPECT_NE(output.find(Replaced(Replaced(failure.says, "<home>", m_home), "<damaged>", keptAs)),
                      std::string::npos)
                << output;
            EXPECT_TRUE(FilesNamed(".OZProcessor.db.repair").empty()) << "the work folder was left";
            if (failure.status == 1)
            {
                EXPECT_EQ(FilesNamed("OZProcessor.db"), (std::vector<std::string>{Database(), journal}))
                    << output;
                EXPECT_TRUE(ReadWhole(Database()) == damaged) << "the damaged file was changed";
                EXPECT_EQ(ReadWhole(journal), "the journal's bytes");
                continue;
            }
            ASSERT_FALSE(keptAs.empty()) << output;
            EXPECT_TRUE(ReadWhole(keptAs) == damaged) << "the damaged file was changed";
            EXPECT_EQ(ReadWhole(failure.journalBack ? journal : keptAs + "-journal"), "the journal's bytes");
            if (!failure.meanwhile.empty())
            {
                EXPECT_EQ(ReadWhole(Database()), "owner\n") << "the file made meanwhile was replaced";
            }
            EXPECT_FALSE(fs::exists(failure.journalBack ? keptAs + "-journal" : journal));
            if (failure.status == 3)
            {
                EXPECT_EQ(Query(Database(), "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
            }
        }
        fs::remove_all(tools);
    }
};

// With hard links: the damaged file linked to its new name, the journal then moved (the
// first rename: the journal, the fourth: the new file into place).
TEST_F(RepairFailureTest, UndoesTheKeepingAsideByALinkWhateverFailsAfterIt)
{
    const std::string cannot = "cannot put the new file in place of <home>/OZProcessor.db (Input/output error)";
    FailEach({
        {"the journal cannot be moved", "-e inject=renameat:error=EIO:when=1", 1, cannot + "; it is left as it was"},
        {"the new file cannot be moved in", "-e inject=renameat:error=EIO:when=4", 1, cannot + "; it is left as it was"},
        {"nor the journal moved back", "-e inject=renameat:error=EIO:when=4 -e inject=renameat2:error=EIO", 4,
         cannot + ", and what was kept aside cannot all be moved back (cannot move <damaged>-journal back "
                  "(Input/output error)): the damaged file is <home>/OZProcessor.db, and <damaged> is a second name "
                  "of it, not a copy; its journal file is <damaged>-journal, not <home>/OZProcessor.db-journal; move "
                  "each journal file back (mv) before the daemon starts, then remove the second name (rm <damaged>)"},
    });
}

// Without hard links: the damaged file renamed to its new name (the first rename), the
// journal moved (the second), the new file moved into place (the fifth).
TEST_F(RepairFailureTest, UndoesTheKeepingAsideByARenameWhateverFailsAfterIt)
{
    const std::string noLinks = "-e inject=linkat:error=EPERM ";
    const std::string cannot = "cannot put the new file in place of <home>/OZProcessor.db (Input/output error)";
    FailEach({
        {"nothing fails", noLinks, 3, "the damaged file is kept as <damaged>"},
        {"the journal cannot be moved", noLinks + "-e inject=renameat:error=EIO:when=2", 1,
         cannot + "; it is left as it was"},
        {"the new file cannot be moved in", noLinks + "-e inject=renameat:error=EIO:when=5", 1,
         cannot + "; it is left as it was"},
        {"nor anything moved back", noLinks + "-e inject=renameat:error=EIO:when=5 -e inject=renameat2:error=EIO", 4,
         cannot + ", and what was kept aside cannot all be moved back (cannot move <damaged>-journal back "
                  "(Input/output error); cannot move <damaged> back (Input/output error)): the damaged file is "
                  "<damaged>, not <home>/OZProcessor.db (a start without it makes a new, empty table); its journal "
                  "file is <damaged>-journal, not <home>/OZProcessor.db-journal; move each back (mv) before the "
                  "daemon starts"},
        {"and the folder's owner makes a file in its place", noLinks + "-e inject=renameat:error=EIO:when=5", 4,
         cannot + ", and what was kept aside cannot all be moved back (<home>/OZProcessor.db was made meanwhile): "
                  "the damaged file is <damaged>, not <home>/OZProcessor.db (a start without it makes a new, empty "
                  "table); move each back (mv) before the daemon starts",
         "echo owner > OZProcessor.db", true},
        // Only the calls on the file's name (-P): the rename keeping it aside, then the one
        // moving the new file in; every look at the name from the sixth on, past the
        // looks of the start and of the checks before the file is kept aside, misses it.
        {"and the folder's owner makes a file in its place just after a look",
         noLinks + "-P OZProcessor.db -e inject=renameat:error=EIO:when=2 -e inject=newfstatat:error=ENOENT:when=6+",
         4,
         cannot + ", and what was kept aside cannot all be moved back (<home>/OZProcessor.db was made meanwhile): "
                  "the damaged file is <damaged>, not <home>/OZProcessor.db (a start without it makes a new, empty "
                  "table); move each back (mv) before the daemon starts",
         "echo owner > OZProcessor.db", true},
    });
}

namespace
{
// A way to a database file laid out by shell commands run in the home, which holds the link
// OZProcessor.db (root's) to card/OZProcessor.db (the damaged file, the account's); <B> is
// another home that holds a copy of the damaged file, root's.
struct Way
{
    const char* name;
    std::string layout;
    // The file the way leads to, the status and the line's part (with <home> and <B>).
    std::string file;
    int status;
    std::string says;
    // The home given (with <home>), and a file the repair must leave alone, if any.
    std::string home = "<home>";
    std::string untouched = "";
};
} // namespace

class RepairWayTest : public RepairDatabaseTest
{
protected:
    // Each way repaired: one refused (2) or failing (1) leaves the file it leads to as it
    // was, nothing kept aside beside it and no lock file made there or in the home; one
    // repaired (3) replaced that file, kept the damaged one beside it and left the home's
    // link as it was. A file to leave alone is as it was, with nothing beside it.
    void RepairEach(const std::vector<Way>& ways)
    {
        const std::string other = m_home + "-B";
        for (const Way& c : ways)
        {
            SCOPED_TRACE(c.name);
            SeedHome();
            ASSERT_TRUE(OverwritePage(Leaf(1)));
            fs::remove_all(other);
            ASSERT_TRUE(fs::create_directory(other));
            fs::copy_file(Database(), other + "/OZProcessor.db");
            const auto named = [&](const std::string& text)
            { return Replaced(Replaced(text, "<home>", m_home), "<B>", other); };
            const std::string layout = "cd '" + m_home +
                                       "' && mkdir card && mv OZProcessor.db card/ && ln -s card/OZProcessor.db "
                                       "OZProcessor.db && " +
                                       named(c.layout);
            ASSERT_EQ(std::system(layout.c_str()), 0);
            const fs::path link = fs::read_symlink(Database());
            const fs::path file = named(c.file);
            const std::string damaged = ReadWhole(file.string());
            const std::string home = named(c.home);
            std::string output;
            EXPECT_EQ(RepairScript::Run(home, output), c.status) << output;
            EXPECT_NE(Numbered(output).find(named(c.says)), std::string::npos) << output;
            const std::vector<std::string> beside =
                FilesNamed(file.filename().string() + ".", file.parent_path().string());
            if (!c.untouched.empty())
            {
                const fs::path untouched = named(c.untouched);
                EXPECT_TRUE(ReadWhole(untouched.string()) == damaged) << "the file left alone was replaced";
                EXPECT_TRUE(FilesNamed(untouched.filename().string() + ".", untouched.parent_path().string()).empty())
                    << "a file was kept aside beside the file left alone";
            }
            if (c.status == 3)
            {
                EXPECT_EQ(Query(file.string(), "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
                EXPECT_EQ(beside.size(), 1u);
                EXPECT_TRUE(!beside.empty() && ReadWhole(beside.front()) == damaged) << "the damaged file was changed";
                EXPECT_EQ(fs::read_symlink(Database()), link);
                continue;
            }
            EXPECT_TRUE(ReadWhole(file.string()) == damaged) << "the file was replaced";
            EXPECT_TRUE(beside.empty()) << "a file was kept aside";
            EXPECT_FALSE(fs::exists(file.parent_path() / "OZProcessor.lock")) << "a lock was left beside the file";
            EXPECT_FALSE(fs::exists(fs::path(home) / "OZProcessor.lock")) << "a lock was left in the home";
        }
        fs::remove_all(other);
    }

    const std::string m_account = std::to_string(cOwner) + ":" + std::to_string(cOwner);
};

// The way from the home to the file (the home and each folder a name is looked up in, each
// link followed) passing a name of another account than the file's owner or root: the
// account's folder on the way (in the account's home, under root's link) swapped for its
// link to another home; a chain of links a later one of which is the account's; the account's folder
// above root's folder of root's file. Each is refused with status 2 and the name, the file
// it leads to as it was and nothing made beside it. The layout of the README (the home,
// its link into card/ and the file, all the account's after `chown -R`): repaired, the link
// as it was.
TEST_F(RepairWayTest, FollowsNoNameOfAnotherAccountToTheFile)
{
    constexpr uid_t cOther = 65533;
    RepairEach({
        {"the account's folder on the way swapped for its link to another home",
         "chown " + m_account + " . card card/OZProcessor.db && mv card card.old && ln -s '<B>' card && chown -h " +
             m_account + " card",
         "<B>/OZProcessor.db", 2,
         "the way from <home>/OZProcessor.db to <B>/OZProcessor.db passes the folder <home>, which belongs to "
         "another account (65534) than the file's (0) or root: nothing was replaced"},
        {"a chain of links, a later one the account's, to another account's home",
         "chown -R " + std::to_string(cOther) + " '<B>' && mkdir hop && ln -s '<B>/OZProcessor.db' hop/db && " +
             "chown -h " + m_account + " hop/db && ln -sfn hop/db OZProcessor.db",
         "<B>/OZProcessor.db", 2,
         "<home>/hop/db is a link made by another account (65534) than the one of the file it names (65533) or root: "
         "nothing was replaced"},
        {"the account's folder above root's folder of root's file",
         "mkdir -p acct/sub && cp '<B>/OZProcessor.db' acct/sub/ && chown " + m_account +
             " acct && ln -sfn acct/sub/OZProcessor.db OZProcessor.db",
         "<home>/acct/sub/OZProcessor.db", 2,
         "the way from <home>/OZProcessor.db to <home>/acct/sub/OZProcessor.db passes the folder <home>/acct, which "
         "belongs to another account (65534) than the file's (0) or root: nothing was replaced"},
        {"the README's layout, all the account's", "chown -R " + m_account + " .", "<home>/card/OZProcessor.db", 3,
         "Repaired <home>/OZProcessor.db (a link to <home>/card/OZProcessor.db): kept "},
    });
}

// The whole way from the root, the home's own path among it, as the kernel follows it. A
// home given through the account's folder whose name there the account swapped for a link
// to root's home; a folder of root's writable by its group, or by all, without the sticky
// bit, above the account's folder of its file: refused with status 2 and the folder named.
// Such a folder with the sticky bit (as /tmp) higher up the way: repaired; the file's own
// folder, or the home, writable by others with the sticky bit: refused (another account
// could make a journal of the file there). A home given with ".." after a
// link: the file the kernel reaches is repaired (".." of the folder the link leads to),
// not the one a lexical ".." names. A link of the account's to a file of its own that is no
// database: in root's folder, which the account cannot write, refused with what it cannot
// do; in its own, nothing read, the line naming the file the link leads to; no lock file
// left there or in the home.
TEST_F(RepairWayTest, ChecksTheWholeWayFromTheRootAsTheKernelFollowsIt)
{
    const std::string inPub = "mkdir pub && mv card pub/ && chown -R " + m_account +
                              " pub/card && ln -sfn pub/card/OZProcessor.db OZProcessor.db && chmod ";
    const auto writable = [](const std::string& mode)
    {
        return "the way from <home>/OZProcessor.db to <home>/pub/card/OZProcessor.db passes the folder <home>/pub, "
               "which other accounts than its owner can write (mode " +
               mode + ", without the sticky bit): nothing was replaced";
    };
    const auto ownFolder = [](const std::string& where, const std::string& mode)
    {
        return where + ", which other accounts than its owner can write (mode " + mode +
               "; the sticky bit does not keep them from making a name there): nothing was replaced; the database's "
               "own folder, and the home, must be writable by their owner alone";
    };
    RepairEach({
        {"a home given through the account's folder, its name a link to root's home",
         "mkdir acct && ln -s '<B>' acct/home && chown -h " + m_account + " acct acct/home", "<B>/OZProcessor.db", 2,
         "the way from <home>/acct/home/OZProcessor.db to <B>/OZProcessor.db passes the folder <home>/acct, which "
         "belongs to another account (65534) than the file's (0) or root: nothing was replaced",
         "<home>/acct/home"},
        {"root's folder writable by all on the way", inPub + "0777 pub", "<home>/pub/card/OZProcessor.db", 2,
         writable("0777")},
        {"root's folder writable by its group on the way", inPub + "0770 pub", "<home>/pub/card/OZProcessor.db", 2,
         writable("0770")},
        {"root's folder writable by all with the sticky bit on the way", inPub + "1777 pub",
         "<home>/pub/card/OZProcessor.db", 3,
         "Repaired <home>/OZProcessor.db (a link to <home>/pub/card/OZProcessor.db): kept "},
        {"the file's own folder writable by all with the sticky bit",
         "chown -R " + m_account + " card && chmod 1777 card", "<home>/card/OZProcessor.db", 2,
         ownFolder("OZProcessor.db lies in <home>/card", "1777")},
        {"the file's own folder writable by its group with the sticky bit",
         "chown -R " + m_account + " card && chmod 1770 card", "<home>/card/OZProcessor.db", 2,
         ownFolder("OZProcessor.db lies in <home>/card", "1770")},
        {"the home writable by all with the sticky bit", "chown -R " + m_account + " card && chmod 1777 .",
         "<home>/card/OZProcessor.db", 2, ownFolder("the lock is made in the home <home>", "1777")},
        {"a home given with .. after a link",
         "mkdir -p E/deep/sub && cp card/OZProcessor.db E/ && cp card/OZProcessor.db E/deep/ && ln -s deep/sub E/a",
         "<home>/E/deep/OZProcessor.db", 3,
         "Repaired <home>/E/a/../OZProcessor.db (which is <home>/E/deep/OZProcessor.db): kept ", "<home>/E/a/..",
         "<home>/E/OZProcessor.db"},
        {"the account's link to a file of its own, no database, in root's folder",
         "mkdir rootdir && echo notes >rootdir/notes && ln -sfn rootdir/notes OZProcessor.db && chown -h " +
             m_account + " . rootdir/notes OZProcessor.db",
         "<home>/rootdir/notes", 2,
         "notes lies in <home>/rootdir, which the home's owner (65534), the daemon's account, cannot write (the "
         "folder's owner is 0, its mode 0755): nothing was made; keep the file in a folder of its own, never one that "
         "holds files of others: make one beside it that only the account can use and move the file into it, and let "
         "the link <home>/OZProcessor.db lead to it there (" + Taken("<home>", "65534") + " && " +
             RootOnly("<home>/rootdir") + " && " + Very("<home>/OZProcessor.db", "-type l -user 65534 -links 1") +
             " && " + Very("<home>/rootdir/notes", "-type f -user 65534 -links 1") + " && " +
             Absent("<home>/rootdir/ozprocessor") + " && mkdir -m 0700 <home>/rootdir/ozprocessor && mv <home>/rootdir/notes <home>/rootdir/ozprocessor/ && chown -h 65534 "
         "<home>/rootdir/ozprocessor && ln -sfT rootdir/ozprocessor/notes <home>/OZProcessor.db && chown -h 65534 "
         "<home>/OZProcessor.db && chown -h 65534 <home>)"},
        {"the account's link to a file of its own, no database, in its own folder",
         "mkdir owndir && echo notes >owndir/notes && ln -sfn owndir/notes OZProcessor.db && chown -h " + m_account +
             " . owndir owndir/notes OZProcessor.db",
         "<home>/owndir/notes", 1,
         "could be read from <home>/OZProcessor.db (a link to <home>/owndir/notes): it is left as it was"},
    });
}

// Names that end in a line end or hold a control character, as the home and in a link's
// target, beside the same names without it: the repair works on exactly the names given
// (the file they lead to replaced, kept aside beside itself, the link as it was), the
// other file stays as it was with nothing beside it, and the lines show each name with
// its control characters escaped.
TEST_F(RepairDatabaseTest, RepairsExactlyTheNamesItIsGiven)
{
    struct Case
    {
        const char* name;
        // The home, and the target of its OZProcessor.db link ("" for a file), in a folder
        // of the case's own; the file they lead to, and the file beside it that they do not.
        std::string home;
        std::string link;
        std::string file;
        std::string other;
        // With <base> for the case's folder.
        std::string says;
    };
    const Case cases[] = {
        {"a home ending in a line end", "other\n", "", "other\n/OZProcessor.db", "other/OZProcessor.db",
         "Repaired <base>/other\\n/OZProcessor.db: kept "},
        {"a home holding an escape", "h\x1b[2J", "", "h\x1b[2J/OZProcessor.db", "h/OZProcessor.db",
         "Repaired <base>/h\\x1b[2J/OZProcessor.db: kept "},
        {"a link to a file ending in a line end", "h", "real\n", "h/real\n", "h/real",
         "Repaired <base>/h/OZProcessor.db (a link to <base>/h/real\\n): kept "},
        {"a link through a folder ending in a line end", "h", "card\n/OZProcessor.db", "h/card\n/OZProcessor.db",
         "h/card/OZProcessor.db",
         "Repaired <base>/h/OZProcessor.db (a link to <base>/h/card\\n/OZProcessor.db): kept "},
    };
    SeedHome();
    ASSERT_TRUE(OverwritePage(Leaf(1)));
    const std::string damaged = ReadWhole(Database());
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string base = m_home + "/case" + std::to_string(++n);
        const std::string home = base + "/" + c.home;
        for (const std::string& file : {c.file, c.other})
        {
            fs::create_directories(fs::path(base + "/" + file).parent_path());
            std::ofstream(base + "/" + file, std::ios::binary) << damaged;
            ASSERT_EQ(::chown((base + "/" + file).c_str(), cOwner, cOwner), 0);
        }
        if (!c.link.empty())
        {
            fs::create_symlink(c.link, home + "/OZProcessor.db");
        }
        std::string output;
        EXPECT_EQ(RepairScript::Run(home, output), 3) << output;
        EXPECT_NE(output.find(Replaced(c.says, "<base>", base)), std::string::npos) << output;
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](char ch)
                                { return ch == '\n' || std::iscntrl(static_cast<unsigned char>(ch)) == 0; }))
            << "a line holds a control character: " << output;
        const fs::path file = base + "/" + c.file;
        EXPECT_EQ(Query(file.string(), "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
        const std::vector<std::string> keptAside =
            FilesNamed(file.filename().string() + ".damaged-", file.parent_path().string());
        ASSERT_EQ(keptAside.size(), 1u) << output;
        EXPECT_TRUE(ReadWhole(keptAside.front()) == damaged) << "the damaged file was changed";
        const fs::path other = base + "/" + c.other;
        EXPECT_TRUE(ReadWhole(other.string()) == damaged) << "the other file was replaced";
        EXPECT_TRUE(FilesNamed(other.filename().string() + ".", other.parent_path().string()).empty())
            << "a file was kept aside beside the other file";
        if (!c.link.empty())
        {
            EXPECT_EQ(fs::read_symlink(home + "/OZProcessor.db"), fs::path(c.link));
        }
    }
}

// A repair started while another runs on the home (from the first one's step once it
// holds the lock): refused with status 2 and a line that names another repair, as well as
// the daemon, as what may hold the lock; the first one repairs the file.
TEST_F(RepairDatabaseTest, ASecondRepairSaysAnotherRepairMayHoldTheLock)
{
    SeedHome();
    ASSERT_TRUE(OverwritePage(Leaf(1)));
    const std::string tools = m_home + "-tools";
    ASSERT_TRUE(fs::create_directory(tools));
    const std::string second = tools + "/second";
    std::ofstream(tools + "/hook") << "#!/bin/sh\n[ \"$1\" = 'folder made' ] || exit 0\nenv -u OZP_REPAIR_TEST_HOOK '"
                                   << OZP_SOURCE_DIR << "/scripts/repair_database.sh' '" << m_home << "' >'" << second
                                   << "' 2>&1\necho \"status $?\" >>'" << second << "'\n";
    fs::permissions(tools + "/hook", fs::perms::owner_all);
    std::string output;
    EXPECT_EQ(RepairScript::Run(m_home, output, "", tools + "/hook"), 3) << output;
    EXPECT_EQ(ReadWhole(second), "repair_database: the daemon or another repair is running on " + m_home +
                                     " (it holds the lock on " + m_home +
                                     "/OZProcessor.lock): stop the daemon, or let the other repair end, "
                                     "first\nstatus 2\n");
    EXPECT_EQ(Query(Database(), "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
    fs::remove_all(tools);
}

// The lock file removed between the repair's open and its lock (as a repair that made it
// removes it when it ends), whether the home had one or the repair made it: the repair
// holds the lock of the file the name leads to, so a daemon started while it replaces the
// file (tried by flock(1) at that step) cannot take it. Removed at every try: refused with
// status 2, nothing replaced and no lock file left.
TEST_F(RepairDatabaseTest, HoldsOnlyTheLockFileItsNameLeadsTo)
{
    const std::string tools = m_home + "-tools";
    const std::string lock = m_home + "/OZProcessor.lock";
    struct Case
    {
        const char* name;
        bool lockThere;
        bool everyTry;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"the home's lock file removed once", true, false, 3, "Repaired "},
        {"the lock file the repair made removed once", false, false, 3, "Repaired "},
        {"the lock file removed at every try", true, true, 2,
         "the lock file " + lock + " kept changing while it was opened: run the repair again"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SeedHome();
        ASSERT_TRUE(OverwritePage(Leaf(1)));
        const std::string damaged = ReadWhole(Database());
        if (c.lockThere)
        {
            std::ofstream(lock).flush();
            ASSERT_EQ(::chown(lock.c_str(), cOwner, cOwner), 0);
        }
        fs::remove_all(tools);
        ASSERT_TRUE(fs::create_directory(tools));
        std::ofstream(tools + "/hook") << "#!/bin/sh\ncase $1 in\n'lock opened') [ -e '" << tools << "/once' ] && [ "
                                       << (c.everyTry ? "every" : "once") << " = once ] && exit 0\n  : >'" << tools
                                       << "/once'; rm -f '" << lock << "' ;;\n'folder made') flock -n '" << lock
                                       << "' true && echo taken >>'" << tools << "/daemon' ;;\nesac\nexit 0\n";
        fs::permissions(tools + "/hook", fs::perms::owner_all);
        std::string output;
        EXPECT_EQ(RepairScript::Run(m_home, output, "", tools + "/hook"), c.status) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(tools + "/daemon")) << "a daemon could take the lock while the repair held another";
        if (c.status == 2)
        {
            EXPECT_TRUE(ReadWhole(Database()) == damaged) << "the file was replaced";
            EXPECT_TRUE(FilesNamed("OZProcessor.db.").empty()) << "a file was kept aside";
            EXPECT_FALSE(fs::exists(lock)) << "a lock file was left";
        }
        fs::remove(lock);
    }
    fs::remove_all(tools);
}

// Root's repair of an account's home from a shell that kept the account's environment (`su`
// without `-`): a PATH folder of the account's whose python3, sqlite3 and shell tools come
// first, a PYTHONPATH with a sitecustomize module, the account's HOME (its user site folder
// with a usercustomize module, its ~/.sqliterc) and XDG_CONFIG_HOME (sqlite3's start-up
// file there), a BASH_ENV file, functions exported to bash, the variable of the repair's
// test hook, and all of them at once: none of the account's programs, modules or files runs
// (each would leave its mark), and the repair repairs the file.
TEST_F(RepairDatabaseTest, RunsNothingTheCallersEnvironmentChooses)
{
    const std::string account = m_home + "-account";
    const std::string marks = account + "/marks";
    const std::string home = account + "/home";
    for (const char* folder : {"/bin", "/python", "/home", "/config/sqlite3"})
        ASSERT_TRUE(fs::create_directories(account + folder));
    const auto program = [&](const std::string& path, const std::string& text)
    {
        std::ofstream(path) << "#!/bin/sh\n" << text;
        fs::permissions(path, fs::perms::owner_all);
    };
    // Each tool marks its run and then runs the system's, so that the repair works whatever runs.
    for (const char* tool : {"python3", "sqlite3", "bash", "sh", "env", "sed", "cat", "wc", "tail", "rm", "mv", "cp",
                             "mkdir", "ln", "flock"})
        program(account + "/bin/" + tool, "echo \"path $0\" >>'" + marks +
                                              "'\nPATH=/usr/sbin:/usr/bin:/sbin:/bin exec \"${0##*/}\" \"$@\"\n");
    program(account + "/hook", "echo \"hook $1\" >>'" + marks + "'\n");
    const std::string module = "open('" + marks + "', 'a').write('%s\\n')\n";
    std::ofstream(account + "/python/sitecustomize.py") << Replaced(module, "%s", "sitecustomize");
    std::ofstream(account + "/bashenv") << "echo bashenv >>'" << marks << "'\n";
    std::ofstream(home + "/.sqliterc") << ".system echo sqliterc >>'" << marks << "'\n";
    std::ofstream(account + "/config/sqlite3/sqliterc") << ".system echo xdg sqliterc >>'" << marks << "'\n";
    // The user site folder python3 takes with that HOME.
    std::string site;
    FILE* pipe = ::popen(("env -i HOME='" + home +
                          "' /usr/bin/python3 -c 'import site; print(site.getusersitepackages(), end=\"\")'")
                             .c_str(),
                         "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        site.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0);
    ASSERT_EQ(site.rfind(home + "/", 0), 0u) << site;
    fs::create_directories(site);
    std::ofstream(site + "/usercustomize.py") << Replaced(module, "%s", "usercustomize");

    const char* path = std::getenv("PATH");
    struct Case
    {
        const char* name;
        std::string environment;
    };
    std::vector<Case> cases = {
        {"a PATH folder of the account's first", "'PATH=" + account + "/bin:" + (path != nullptr ? path : "") + "'"},
        {"a PYTHONPATH with a sitecustomize module", "'PYTHONPATH=" + account + "/python'"},
        {"the account's HOME and XDG_CONFIG_HOME", "'HOME=" + home + "' 'XDG_CONFIG_HOME=" + account + "/config'"},
        {"a BASH_ENV file", "'BASH_ENV=" + account + "/bashenv'"},
        {"functions exported to bash",
         "'BASH_FUNC_sqlite3%%=() { echo function >>" + marks + "; command sqlite3 \"$@\"; }' "
         "'BASH_FUNC_python3%%=() { echo function >>" + marks + "; command python3 \"$@\"; }'"},
        {"the variable of the repair's test hook", "'OZP_REPAIR_TEST_HOOK=" + account + "/hook'"},
    };
    std::string all;
    for (const Case& c : cases)
        all += " " + c.environment;
    cases.push_back({"all of them at once", all});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SeedHome();
        ASSERT_TRUE(OverwritePage(Leaf(1)));
        const std::string damaged = ReadWhole(Database());
        std::string output;
        EXPECT_EQ(RepairScript::Run(m_home, output, "", "", "env " + c.environment), 3) << output;
        EXPECT_FALSE(fs::exists(marks)) << "the account's ran as root:\n" << ReadWhole(marks);
        fs::remove(marks);
        EXPECT_NE(output.find("Repaired " + Database() + ": kept "), std::string::npos) << output;
        EXPECT_EQ(Query(Database(), "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
        const std::vector<std::string> keptAside = FilesNamed("OZProcessor.db.damaged-");
        ASSERT_EQ(keptAside.size(), 1u) << output;
        EXPECT_TRUE(ReadWhole(keptAside.front()) == damaged) << "the damaged file was changed";
    }
    fs::remove_all(account);
}

namespace
{
// The database path the daemon's own reader takes from a configuration file's text.
std::string DaemonsDatabasePath(const std::string& text)
{
    ConfigManagerImplementation reader;
    reader.ClearConfigMap();
    reader.LoadText(text);
    return reader.GetStringValue("Database", "DatabasePath");
}
} // namespace

// The home's configuration file naming the database by [Database] DatabasePath, while the
// home also holds an OZProcessor.db (as one seeded from the shipped home does), both the
// same damaged file: the file the daemon opens is the one repaired, and the other is left as
// it was with nothing beside it. The file is read by the daemon's reader's rules (the test
// asks that reader which file it names): sections and names in any letter case, blanks
// trimmed from keys and values but not from section names, carriage returns dropped, a
// line cut at a NUL, the last pair counting, comment lines and pairs of other sections
// (an empty one among them) not; a path given from "/" is still the home's; the file
// followed through a link. Without the file the daemon opens no database, and the home's
// OZProcessor.db is repaired. A file that sets no path, or an empty one, that is no
// regular file, or that is (or lies in a folder) of another account than the home's or
// root (before it is read): refused with status 2 and the file named, neither file changed.
TEST_F(RepairDatabaseTest, RepairsTheFileTheDaemonsConfigurationNames)
{
    constexpr uid_t cOther = 65533;
    const std::string shipped = ReadWhole((cShippedHome / "OZProc/conf/OZ_Config.cfg").string());
    const std::string shippedLine = "DatabasePath=OZProcessor.db\n";
    ASSERT_NE(shipped.find(shippedLine), std::string::npos);
    const std::string config = "OZProc/conf/OZ_Config.cfg";
    const std::string named = "the configuration file <home>/" + config;
    struct Case
    {
        const char* name;
        // The configuration file's text ("" for none), and what is done to it (a shell
        // command run in the home), if anything.
        std::string text;
        std::string then;
        // The file repaired ("" when refused), and what the line says (with <home>).
        std::string repaired;
        std::string says;
    };
    const Case cases[] = {
        {"the shipped file naming card/OZProcessor.db",
         Replaced(shipped, shippedLine, "DatabasePath=card/OZProcessor.db\n"), "", "card/OZProcessor.db",
         "Repaired <home>/card/OZProcessor.db: kept "},
        {"every rule of the daemon's reader",
         std::string("DatabasePath=wrong-generic.db\n[Database]\nDatabasePath=wrong-earlier.db\n[Other]\n"
                     "DatabasePath=wrong-other.db\n\r[DATA]BASE]\r\n  dAtAbAsEpAtH \t=\t card/OZProcessor.db \r") +
             '\0' +
             "wrong-after-nul.db\n#DatabasePath=wrong-hash.db\n;DatabasePath=wrong-semicolon.db\n"
             "/DatabasePath=wrong-slash.db\nDatabasePath wrong-no-equals.db\n[Database ]\n"
             "DatabasePath=wrong-blank-section.db\n[Database]\n[]\nDatabasePath=wrong-empty-section.db",
         "", "card/OZProcessor.db", "Repaired <home>/card/OZProcessor.db: kept "},
        {"a path given from /", "[Database]\nDatabasePath=/card/OZProcessor.db\n", "", "card/OZProcessor.db",
         "Repaired <home>//card/OZProcessor.db: kept "},
        {"the file a link to one in the home",
         "[Database]\nDatabasePath=card/OZProcessor.db\n",
         "mv " + config + " my.cfg && ln -s ../../my.cfg " + config, "card/OZProcessor.db",
         "Repaired <home>/card/OZProcessor.db: kept "},
        {"no configuration file", "", "", "OZProcessor.db", "Repaired <home>/OZProcessor.db: kept "},
        {"no path set", "[Database]\n[Other]\nDatabasePath=card/OZProcessor.db\n", "", "",
         named + " sets no [Database] DatabasePath: the daemon opens no database file on this home; nothing was read"},
        {"an empty path", "[Database]\nDatabasePath= \t\n", "", "",
         named + " sets [Database] DatabasePath to nothing: the daemon opens no database file on this home"},
        {"a FIFO", "", "mkfifo " + config, "",
         "cannot read " + named + ", which names the database (not a regular file): nothing was read"},
        {"another account's file", "[Database]\nDatabasePath=card/OZProcessor.db\n",
         "chown " + std::to_string(cOther) + " " + config, "",
         "cannot read " + named + ", which names the database (it belongs to another account (65533) than the "
                                  "home's (0) or root): nothing was read"},
        {"a folder of another account's on the way to it", "[Database]\nDatabasePath=card/OZProcessor.db\n",
         "chown " + std::to_string(cOther) + " OZProc/conf", "",
         "cannot read " + named + ", which names the database (the way to it passes the folder "
                                  "<home>/OZProc/conf, which belongs to another account (65533) than the home's (0) "
                                  "or root): nothing was read"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SeedHome();
        ASSERT_TRUE(OverwritePage(Leaf(1)));
        const std::string damaged = ReadWhole(Database());
        ASSERT_TRUE(fs::create_directory(m_home + "/card"));
        fs::copy_file(Database(), m_home + "/card/OZProcessor.db");
        ASSERT_EQ(::chown((m_home + "/card/OZProcessor.db").c_str(), cOwner, cOwner), 0);
        if (c.text.empty())
            fs::remove(m_home + "/" + config);
        else
            std::ofstream(m_home + "/" + config, std::ios::binary | std::ios::trunc) << c.text;
        if (!c.repaired.empty() && !c.text.empty())
        {
            EXPECT_EQ(fs::path(m_home + "/" + DaemonsDatabasePath(c.text)).lexically_normal(),
                      fs::path(m_home + "/" + c.repaired))
                << "the daemon's reader names another file";
        }
        ASSERT_TRUE(c.then.empty() || std::system(("cd '" + m_home + "' && " + c.then).c_str()) == 0);

        std::string output;
        EXPECT_EQ(RepairScript::Run(m_home, output), c.repaired.empty() ? 2 : 3) << output;
        EXPECT_NE(output.find(Replaced(c.says, "<home>", m_home)), std::string::npos) << output;
        for (const std::string& file : {std::string("OZProcessor.db"), std::string("card/OZProcessor.db")})
        {
            const fs::path path = m_home + "/" + file;
            const std::vector<std::string> beside =
                FilesNamed(path.filename().string() + ".", path.parent_path().string());
            if (file != c.repaired)
            {
                EXPECT_TRUE(ReadWhole(path.string()) == damaged) << file << " was replaced";
                EXPECT_TRUE(beside.empty()) << "a file was kept aside beside " << file;
                continue;
            }
            EXPECT_EQ(Query(path.string(), "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
            ASSERT_EQ(beside.size(), 1u) << output;
            EXPECT_TRUE(ReadWhole(beside.front()) == damaged) << "the damaged file was changed";
        }
    }
}

// The home's account (its home given to it, as the service's is) making its configuration
// file, by a link or in its place, name what root's repair must not open or read: a FIFO, a
// character device (as /dev/null is), another account's private file (0600 in a 0700
// folder) that names a database, root's private file (0600) that names one, in root's 0700
// folder or in an open one, a name missing in root's 0700 folder, root's file in the
// account's own folder, a file larger than the most read: refused with status 2 and the
// file named, none of them opened or read (an inotify watch on each), nothing of a private
// file shown, the same line for root's private file and a missing name in its folder. A
// FIFO in the place of the database's journal: not copied (status 1), and not opened
// either. A database of the account's that its configuration or its link names in a folder
// of root's outside the home, which the account cannot write, in a folder of its own it
// took its own write or search right away from (both at once: both named), or in a folder
// of its own inside root's 0700 folder, a home the account cannot write (where the lock is
// made) or search (or either), its OZProc/conf it cannot search, a home below root's 0700
// folder, and a home of root's holding the account's files: refused with what the account
// cannot do and what to change (search or read of root's never given to all, nor to
// nobody's nogroup, which holds other accounts too; never root's folder given to the
// account, the file moved into a folder of its own), nothing made there or in the home
// (no lock file, nothing kept aside); its own folder that it can write, a home it can write
// and search but not read (0300), and a home below root's folder that a group of the
// account's can search: repaired. An account without an entry in /etc/passwd, whose
// process takes the home's group: with root's group (0) refused before anything is read (a
// link of its configuration to root's root:root 0640 file not opened); with a group of
// its own, repaired, also below root's folder that group can search. A home directly in
// /tmp, or in a folder of the account's, with nothing else wrong: repaired.
TEST_F(RepairDatabaseTest, OpensNoConfigurationFileItHasNotCheckedAndWritesOnlyWhereTheDaemonCould)
{
    constexpr uid_t cOther = 65533;
    // An account without an entry in /etc/passwd, and a group of its own.
    uid_t entryless = 54321;
    while (::getpwuid(entryless) != nullptr)
        ++entryless;
    const std::string unknown = std::to_string(entryless);
    const std::string outside = m_home + "-outside";
    const std::string rootdir = m_home + "-rootdir";
    const std::string rootdirFromHome = "../" + fs::path(rootdir).filename().string();
    const std::string config = "OZProc/conf/OZ_Config.cfg";
    const std::string secretPath = "secret-database-path-of-another-account";
    const std::string account = std::to_string(cOwner) + ":" + std::to_string(cOwner);
    struct Case
    {
        const char* name;
        // Shell commands run in the home after it is seeded and given to the account
        // (<outside> and <rootdir> are root's folders beside it, <config> the file's path).
        std::string layout;
        // The file the repair must neither open nor read, if any.
        std::string watched;
        // The database the way leads to: repaired when status is 3, else left as it was.
        std::string database;
        int status;
        std::string says;
        // Whether the line is all the repair says.
        bool whole = false;
        // The home repaired, when it is not <home> (a copy of it elsewhere).
        std::string home = {};
    };
    const std::string unread = "cannot read the configuration file <home>/" + config + ", which names the database (";
    const std::string linked = "rm <config> && ln -s ";
    const std::string asAccount = " <config> && chown -h " + account + " <config>";
    const std::string victim = "cp OZProcessor.db <rootdir>/victim.db && chown " + account + " <rootdir>/victim.db";
    // Search of root's folder on the way: never given to all, nor to the account's group, which
    // holds other accounts too (_apt and sync are in nogroup).
    // A command on a name in the home, with the folders on the way to it out of the
    // account's reach meanwhile.
    // (Root's configuration file, or a folder of the account's.)
    const auto inHome = [&](const std::string& command, const std::string& path)
    {
        const bool file = path.size() > config.size() && path.compare(path.size() - config.size(), config.size(),
                                                                      config) == 0;
        return InHome("<home>", path, command, "65534", file ? "-type f -user 0 -links 1" : "-type d -user 65534");
    };
    // (No command names a group the account does not have yet.)
    const auto searchOfRoot = [](const std::string&)
    {
        return std::string("let the account search it and nothing more through a group of its own: no group of its "
                           "holds it alone, 65534 holds other accounts too, and would let them search the folder; "
                           "give the account a group of its own, which no other account is in, then run the repair "
                           "again, which then gives the commands that let that group search the folder");
    };
    // A file in root's folder: never the folder given to the account, the file moved into a
    // folder of its own there.
    // (With the link the database's path ends in, the link led there, not the configuration.)
    const auto inOwnFolder = [](const std::string& folder, const std::string& name, const std::string& path,
                                bool link = false)
    {
        const std::string commands = Absent(folder + "/ozprocessor") + " && " +
                                     Very(folder + "/" + name, "-type f -user 65534 -links 1") + " && mkdir -m 0700 " +
                                     folder + "/ozprocessor && mv " + folder + "/" + name + " " + folder +
                                     "/ozprocessor/ && chown -h 65534 " + folder + "/ozprocessor";
        if (link)
            return "keep the file in a folder of its own, never one that holds files of others: make one beside it "
                   "that only the account can use and move the file into it, and let the link <home>/OZProcessor.db "
                   "lead to it there (" + Taken("<home>", "65534") + " && " +
                   Very("<home>/OZProcessor.db", "-type l -user 65534 -links 1") + " && " + commands +
                   " && ln -sfT " + path + " <home>/OZProcessor.db && "
                   "chown -h 65534 <home>/OZProcessor.db && chown -h 65534 <home>)";
        return "keep the file in a folder of its own, never one that holds files of others: make one beside it that "
               "only the account can use and move the file into it (" + commands +
               "), then let the account point [Database] DatabasePath to " + path;
    };
    const auto unwritable = [&](const std::string& name, const std::string& folder, const std::string& mode,
                                bool link = false)
    {
        const std::string what =
            name + " lies in " + folder + ", which the home's owner (65534), the daemon's account, cannot write (";
        if (folder == "<rootdir>")
            return what + "the folder's owner is 0, its mode " + mode + "): nothing was made; " +
                   inOwnFolder(folder, name, rootdirFromHome + "/ozprocessor/" + name, link);
        return what + "the folder is its own, of mode " + mode + "): nothing was made; let it write the folder " +
               "(" + inHome("chmod u+w " + folder, folder) + ")";
    };
    // Root's private file and a name missing beside it, reached by a link of the account's:
    // the same line, all the repair says.
    // (No search of root's folder on the way to a file that is not the account's.)
    const auto unsearchable = [&](const std::string& name)
    {
        return "repair_database: " + unread +
               "the home's owner (65534), the daemon's account, cannot search the folder <outside>/rootpriv: the "
               "folder's owner is 0, its mode 0700): nothing was read; nothing is given, opened or moved, as the way "
               "leads to <outside>/rootpriv/" + name + ", which is no file of the account's (65534): no file that is "
               "not the account's, nor a folder on its way, is opened to it, given to it or moved into its reach "
               "because its configuration or a link names it; let [Database] DatabasePath of the home's "
               "configuration file, and each link on the way, name a file of the account's own\n";
    };
    const std::string card = "mkdir card && mv OZProcessor.db card/ && ln -s card/OZProcessor.db OZProcessor.db && "
                             "chown -hR " + account + " card OZProcessor.db";
    // The home copied into a folder of root's beside it.
    const std::string below = "mkdir <rootdir>/home && cp -a . <rootdir>/home";
    const std::string entrylessHome = "the home <rootdir>/home belongs to an account (" + unknown +
                                      ") with no entry in /etc/passwd, and its group is root's (0), which that account "
                                      "is not known to have: the repair follows the way as the account with the "
                                      "home's group, never with root's: nothing was read; give the home the group the "
                                      "daemon runs with, by the number its unit names (Group=), with chgrp, or give "
                                      "the account an entry in /etc/passwd";
    const Case cases[] = {
        {"a link to a FIFO outside the home", linked + "<outside>/fifo" + asAccount, "<outside>/fifo",
         "<home>/OZProcessor.db", 2, unread + "not a regular file): nothing was read"},
        {"a FIFO in its place", "rm <config> && mkfifo <config> && chown " + account + " <config>", "<home>/" + config,
         "<home>/OZProcessor.db", 2, unread + "not a regular file): nothing was read"},
        {"a link to a character device", linked + "<outside>/device" + asAccount, "<outside>/device",
         "<home>/OZProcessor.db", 2, unread + "not a regular file): nothing was read"},
        {"a link to another account's private file naming a database",
         linked + "<outside>/private/other.cfg" + asAccount, "<outside>/private/other.cfg", "<home>/OZProcessor.db", 2,
         unread + "the way to it passes the folder <outside>/private, which belongs to another account (65533) than "
                  "the home's (65534) or root): nothing was read"},
        {"a link to root's private file in root's private folder naming a database",
         linked + "<outside>/rootpriv/root.cfg" + asAccount, "<outside>/rootpriv/root.cfg", "<home>/OZProcessor.db", 2,
         unsearchable("root.cfg"), true},
        {"a link to a name missing in root's private folder", linked + "<outside>/rootpriv/missing.cfg" + asAccount,
         "<outside>/rootpriv", "<home>/OZProcessor.db", 2, unsearchable("missing.cfg"), true},
        {"a link to root's private file in an open folder naming a database",
         linked + "<outside>/root.cfg" + asAccount, "<outside>/root.cfg", "<home>/OZProcessor.db", 2,
         unread + "the home's owner (65534), the daemon's account, cannot read it: the file's owner is 0, its mode "
                  "0600): nothing was read; it is reached through a link: let the link lead to a file the account can "
                  "read, or put such a file in its place"},
        {"root's private file in its place naming a database",
         "rm <config> && cp <outside>/root.cfg <config> && chmod 0600 <config>", "<home>/" + config, "<home>/OZProcessor.db", 2,
         unread + "the home's owner (65534), the daemon's account, cannot read it: the file's owner is 0, its mode "
                  "0600): nothing was read; give it to the account (" +
             inHome("chown -h 65534 <home>/" + config, "<home>/" + config) + "), or let the "
                  "account read it and nothing more through a group of its own: no group of its holds it alone, 65534 "
                  "holds other accounts too, and would let them read the file; give the account a group of its own, "
                  "which no other account is in, then run the repair again, which then gives the commands that let "
                  "that group read the file"},
        {"a file larger than the most read",
         "head -c 1048577 /dev/zero >><config> && chown " + account + " <config>", "<home>/" + config,
         "<home>/OZProcessor.db", 2, unread + "larger than 1048576 bytes): nothing was read"},
        {"a FIFO in the place of the database's journal",
         "mkfifo OZProcessor.db-journal && chown " + account + " OZProcessor.db-journal",
         "<home>/OZProcessor.db-journal", "<home>/OZProcessor.db", 1,
         "cannot copy <home>/OZProcessor.db-journal (not a regular file)"},
        {"DatabasePath naming the account's table in root's folder outside the home",
         victim + " && printf '[Database]\\nDatabasePath=" + rootdirFromHome + "/victim.db\\n' >><config>",
         "", "<rootdir>/victim.db", 2, unwritable("victim.db", "<rootdir>", "0755")},
        {"its link naming the account's table in root's folder outside the home",
         victim + " && ln -sfn " + rootdirFromHome + "/victim.db OZProcessor.db && chown -h " + account +
             " OZProcessor.db",
         "", "<rootdir>/victim.db", 2, unwritable("victim.db", "<rootdir>", "0755", true)},
        {"its link naming its table in a folder of its own it cannot write", card + " && chmod 0555 card",
         "", "<home>/card/OZProcessor.db", 2, unwritable("OZProcessor.db", "<home>/card", "0555")},
        {"its link naming its table in a folder of its own it cannot search", card + " && chmod 0600 card",
         "", "<home>/card/OZProcessor.db", 2,
         "<home>/OZProcessor.db cannot be reached by the home's owner (65534), the daemon's account: it cannot search "
         "the folder <home>/card (the folder is its own, of mode 0600): nothing was made; let it search the folder (" +
             inHome("chmod u+x <home>/card", "<home>/card") + ")"},
        {"DatabasePath naming its table in a folder of its own inside root's private folder",
         "mkdir <outside>/rootpriv/acctdir && cp OZProcessor.db <outside>/rootpriv/acctdir/x.db && chown -R " +
             account + " <outside>/rootpriv/acctdir && printf '[Database]\\nDatabasePath=../" +
             fs::path(outside).filename().string() + "/rootpriv/acctdir/x.db\\n' >><config>",
         "", "<outside>/rootpriv/acctdir/x.db", 2,
         "<home>/../" + fs::path(outside).filename().string() +
             "/rootpriv/acctdir/x.db cannot be reached by the home's owner (65534), the daemon's account: it cannot "
             "search the folder <outside>/rootpriv (the folder's owner is 0, its mode 0700): nothing was made; " +
             searchOfRoot("<outside>/rootpriv")},
        {"DatabasePath naming its table in root's private folder",
         "cp OZProcessor.db <outside>/rootpriv/x.db && chown " + account + " <outside>/rootpriv/x.db && printf "
         "'[Database]\\nDatabasePath=../" + fs::path(outside).filename().string() + "/rootpriv/x.db\\n' >><config>",
         "", "<outside>/rootpriv/x.db", 2,
         "<home>/../" + fs::path(outside).filename().string() +
             "/rootpriv/x.db cannot be reached by the home's owner (65534), the daemon's account: it cannot search the "
             "folder <outside>/rootpriv (the folder's owner is 0, its mode 0700): nothing was made; " +
             searchOfRoot("<outside>/rootpriv") + ", and " +
             inOwnFolder("<outside>/rootpriv", "x.db",
                       "../" + fs::path(outside).filename().string() + "/rootpriv/ozprocessor/x.db")},
        {"its link naming its table in a folder of its own it can neither search nor write",
         card + " && chmod 0400 card", "", "<home>/card/OZProcessor.db", 2,
         "<home>/OZProcessor.db cannot be reached by the home's owner (65534), the daemon's account: it cannot search "
         "the folder <home>/card (the folder is its own, of mode 0400): nothing was made; let it search and write the "
         "folder (" + inHome("chmod u+wx <home>/card", "<home>/card") + ")"},
        {"a home it can neither search nor write", "chmod 0400 .", "", "<home>/OZProcessor.db", 2,
         unread + "the home's owner (65534), the daemon's account, cannot search the folder <home>: the folder is its "
                  "own, of mode 0400): nothing was read; let it search and write the folder (" + Very("<home>", "-type d -user 65534") + " && chmod u+wx <home>)"},
        {"a home it can write but not search", "chmod 0600 .", "", "<home>/OZProcessor.db", 2,
         unread + "the home's owner (65534), the daemon's account, cannot search the folder <home>: the folder is its "
                  "own, of mode 0600): nothing was read; let it search the folder (" + Very("<home>", "-type d -user 65534") + " && chmod u+x <home>)"},
        {"its OZProc/conf it cannot search", "chmod 0600 OZProc/conf", "", "<home>/OZProcessor.db", 2,
         unread + "the home's owner (65534), the daemon's account, cannot search the folder <home>/OZProc/conf: the "
                  "folder is its own, of mode 0600): nothing was read; let it search the folder (" +
             inHome("chmod u+x <home>/OZProc/conf", "<home>/OZProc/conf") + ")"},
        {"a home of root's holding the account's files", "chown 0:0 .", "", "<home>/OZProcessor.db", 2,
         unread + "the way to it passes the folder <home>/OZProc, which belongs to another account (65534) than the "
                  "home's (0) or root): nothing was read; the repair takes the home's owner for the daemon's account: "
                  "when the daemon runs as 65534, give it its home (chown -h 65534 <home>)"},
        {"a home below root's 0700 folder", below + " && chmod 0700 <rootdir>", "", "<rootdir>/home/OZProcessor.db", 2,
         "the home's owner (65534), the daemon's account, cannot search the folder <rootdir> on the way to its home "
         "<rootdir>/home (the folder's owner is 0, its mode 0700): nothing was made; " + searchOfRoot("<rootdir>"),
         false, "<rootdir>/home"},
        {"a home below root's 0700 folder of a group of the account's",
         below + " && chgrp 65534 <rootdir> && chmod 0700 <rootdir>", "", "<rootdir>/home/OZProcessor.db", 2,
         "cannot search the folder <rootdir> on the way to its home <rootdir>/home (the folder's owner is 0, its mode "
         "0700): nothing was made; " + searchOfRoot("<rootdir>"),
         false, "<rootdir>/home"},
        {"a home below root's folder that a group of the account's can search",
         below + " && chgrp 65534 <rootdir> && chmod 0710 <rootdir>", "", "<rootdir>/home/OZProcessor.db", 3,
         "Repaired <rootdir>/home/OZProcessor.db: kept ", false, "<rootdir>/home"},
        // A home directly in /tmp, or in a folder of the account's, with nothing else wrong: the
        // repair works through descriptors, and repairs it (only a remedy gives no command there).
        {"a home directly in /tmp", "rm -rf <tmp> && cp -a . <tmp>", "", "<tmp>/OZProcessor.db", 3,
         "Repaired <tmp>/OZProcessor.db: kept ", false, "<tmp>"},
        {"a home in a folder of the account's", "mkdir <rootdir>/acct && cp -a . <rootdir>/acct/home && chown " +
             account + " <rootdir>/acct", "", "<rootdir>/acct/home/OZProcessor.db", 3,
         "Repaired <rootdir>/acct/home/OZProcessor.db: kept ", false, "<rootdir>/acct/home"},
        {"an account without an entry, its home of root's group, its configuration a link to root's 0640 file",
         below + " && chown -R " + unknown + ":0 <rootdir>/home && cd <rootdir>/home && rm <config> && ln -s "
         "<outside>/rootgroup.cfg <config> && chown -h " + unknown + ":0 <config>",
         "<outside>/rootgroup.cfg", "<rootdir>/home/OZProcessor.db", 2, "repair_database: " + entrylessHome + "\n",
         true, "<rootdir>/home"},
        {"an account without an entry, its home of root's group in a folder of its own",
         "mkdir <rootdir>/acct && cp -a . <rootdir>/acct/home && chown -R " + unknown + ":0 <rootdir>/acct/home && chown " +
             unknown + " <rootdir>/acct",
         "", "<rootdir>/acct/home/OZProcessor.db", 2,
         "nothing was read; no command is given, as the account could lead root's commands to another's files: the way "
         "to <rootdir>/acct/home passes the folder <rootdir>/acct, in which its owner, " + unknown + ", can rename or "
         "replace a name; let that folder be root's and writable by root alone", false, "<rootdir>/acct/home"},
        {"an account without an entry, its home of a group of its own",
         below + " && chown -R " + unknown + ":" + unknown + " <rootdir>/home", "", "<rootdir>/home/OZProcessor.db",
         3, "Repaired <rootdir>/home/OZProcessor.db: kept ", false, "<rootdir>/home"},
        {"an account without an entry, below root's folder its home's group can search",
         below + " && chown -R " + unknown + ":" + unknown + " <rootdir>/home && chgrp " + unknown +
             " <rootdir> && chmod 0750 <rootdir>",
         "", "<rootdir>/home/OZProcessor.db", 3, "Repaired <rootdir>/home/OZProcessor.db: kept ", false,
         "<rootdir>/home"},
        {"a home it can write and search but not read", "chmod 0300 .", "", "<home>/OZProcessor.db", 3,
         "Repaired <home>/OZProcessor.db: kept "},
        {"a home it cannot write, its table in a folder of its own", card + " && chmod 0500 .",
         "", "<home>/card/OZProcessor.db", 2,
         "the lock is made in the home <home>, which the home's owner (65534), the daemon's account, cannot write (the "
         "folder is its own, of mode 0500): nothing was made; let it write the folder (" + Very("<home>", "-type d -user 65534") + " && chmod u+w <home>)"},
        {"its link naming its table in a folder of its own", card, "", "<home>/card/OZProcessor.db", 3,
         "Repaired <home>/OZProcessor.db (a link to <home>/card/OZProcessor.db): kept "},
    };
    const auto named = [&](const std::string& text)
    {
        return Replaced(Replaced(Replaced(Replaced(Replaced(text, "<home>", m_home), "<outside>", outside), "<rootdir>",
                                          rootdir),
                                 "<config>", config),
                        "<tmp>", m_folder + "-tmphome");
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SeedHome();
        ASSERT_TRUE(OverwritePage(Leaf(1)));
        fs::remove_all(outside);
        fs::remove_all(rootdir);
        ASSERT_TRUE(fs::create_directory(outside));
        ASSERT_TRUE(fs::create_directory(rootdir));
        ASSERT_EQ(::chmod(outside.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(rootdir.c_str(), 0755), 0);
        ASSERT_TRUE(fs::create_directory(outside + "/private"));
        ASSERT_EQ(::mkfifo((outside + "/fifo").c_str(), 0666), 0);
        ASSERT_EQ(::chown((outside + "/fifo").c_str(), cOwner, cOwner), 0);
        ASSERT_EQ(::mknod((outside + "/device").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        std::ofstream(outside + "/private/other.cfg") << "[Database]\nDatabasePath=" << secretPath << "\n";
        ASSERT_EQ(::chmod((outside + "/private/other.cfg").c_str(), 0600), 0);
        ASSERT_EQ(::chmod((outside + "/private").c_str(), 0700), 0);
        ASSERT_EQ(std::system(("chown -R " + std::to_string(cOther) + " '" + outside + "/private'").c_str()), 0);
        ASSERT_TRUE(fs::create_directory(outside + "/rootpriv"));
        for (const std::string& file : {outside + "/rootpriv/root.cfg", outside + "/root.cfg"})
        {
            std::ofstream(file) << "[Database]\nDatabasePath=" << secretPath << "\n";
            ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        }
        // Root's file that root's group reads.
        std::ofstream(outside + "/rootgroup.cfg") << "[Database]\nDatabasePath=" << secretPath << "\n";
        ASSERT_EQ(::chmod((outside + "/rootgroup.cfg").c_str(), 0640), 0);
        ASSERT_EQ(::chmod((outside + "/rootpriv").c_str(), 0700), 0);
        ASSERT_EQ(std::system(("chown -R " + account + " '" + m_home + "'").c_str()), 0);
        ASSERT_EQ(std::system(("cd '" + m_home + "' && " + named(c.layout)).c_str()), 0);
        const std::string database = named(c.database);
        const std::string damaged = ReadWhole(database);

        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_TRUE(c.watched.empty() || ::inotify_add_watch(watch, named(c.watched).c_str(), IN_OPEN | IN_ACCESS) >= 0);
        std::string output;
        const std::string home = named(c.home.empty() ? "<home>" : c.home);
        EXPECT_EQ(RepairScript::Run(home, output), c.status) << output;
        EXPECT_NE(Numbered(output).find(named(c.says)), std::string::npos) << output;
        EXPECT_TRUE(!c.whole || Numbered(output) == named(c.says)) << output;
        EXPECT_EQ(output.find(secretPath), std::string::npos) << "the private file's setting was shown";
        char events[4096];
        EXPECT_LE(::read(watch, events, sizeof(events)), 0) << "the file was opened or read";
        ::close(watch);

        const fs::path path(database);
        const std::vector<std::string> beside = FilesNamed(path.filename().string() + ".", path.parent_path().string());
        if (c.status == 3)
        {
            EXPECT_EQ(Query(database, "PRAGMA integrity_check;"), std::vector<std::string>{"ok"});
            ASSERT_EQ(beside.size(), 1u) << output;
            EXPECT_TRUE(ReadWhole(beside.front()) == damaged) << "the damaged file was changed";
            continue;
        }
        EXPECT_TRUE(ReadWhole(database) == damaged) << "the file was replaced";
        EXPECT_TRUE(beside.empty()) << "a file was kept aside";
        EXPECT_FALSE(fs::exists(path.parent_path() / "OZProcessor.lock")) << "a lock was left beside the file";
        EXPECT_FALSE(fs::exists(home + "/OZProcessor.lock")) << "a lock was left in the home";
    }
    fs::remove_all(outside);
    fs::remove_all(rootdir);
    fs::remove_all(m_folder + "-tmphome");
}

namespace
{
// What the account does to its own folders once the remedy is printed: nothing, gives their
// write to its group (as a umask of 002 leaves them), or names itself in an access control
// list on them with every right.
enum class Widened
{
    No,
    Group,
    List
};

// The account's folders in and below the folders given, as widened (the account may do
// so to its own): their inodes.
std::set<ino_t> Widen(uid_t account, const std::vector<std::string>& tops, Widened widened)
{
    std::set<ino_t> folders;
    for (const std::string& top : tops)
    {
        std::vector<std::string> paths{top};
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::end(it); it.increment(error))
            paths.push_back(it->path().string());
        for (const std::string& path : paths)
        {
            struct stat info{};
            if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != account)
                continue;
            folders.insert(info.st_ino);
            if (widened == Widened::Group)
            {
                EXPECT_EQ(::chmod(path.c_str(), (info.st_mode & 07777) | S_IWGRP), 0) << path;
            }
            else if (widened == Widened::List)
            {
                // Owner, the account, its group (the mode's), mask and others (the mode's).
                const std::vector<std::array<uint32_t, 3>> entries{{1, (info.st_mode >> 6) & 7u, ~0u},
                                                                   {2, 7, account},
                                                                   {4, (info.st_mode >> 3) & 7u, ~0u},
                                                                   {0x10, 7, ~0u},
                                                                   {0x20, info.st_mode & 7u, ~0u}};
                std::string acl(4, '\0');
                acl[0] = 2;
                for (const auto& [tag, perm, id] : entries)
                {
                    char entry[8];
                    const uint16_t tag16 = static_cast<uint16_t>(tag), perm16 = static_cast<uint16_t>(perm);
                    std::memcpy(entry, &tag16, 2);
                    std::memcpy(entry + 2, &perm16, 2);
                    std::memcpy(entry + 4, &id, 4);
                    acl.append(entry, sizeof(entry));
                }
                EXPECT_EQ(::lsetxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << path;
            }
        }
    }
    return folders;
}

// A process of the account's (its uid and groups, no capability) that swaps every name it can
// change in the folders (the deepest first) for a link to the same name, from the home, in a
// copy (else to the copy's file "private"), and puts such a link where a remedy makes a folder
// ("ozprocessor"): once, with the one copy given; or, with a stop file, over and over with each
// copy in turn until that file is there (at most a minute). With ownFolders, a folder it
// renames gets a folder of its own in its place, whose names it swaps on its next turn, and a
// name missing in the copy is led to the copy's folder that would hold it. Its pid; its status
// is 0.
pid_t Racer(uid_t account, const std::vector<gid_t>& groups, const std::vector<std::string>& folders,
            const std::string& home, const std::vector<std::string>& copies, const std::string& stop,
            bool ownFolders = false)
{
    // The names each copy holds, as root sees them (the account cannot look into them).
    std::set<std::string> held;
    for (const std::string& copy : copies)
    {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(copy, error); !error && it != fs::end(it); it.increment(error))
            held.insert(it->path().string());
    }
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(groups.front()) != 0 || ::setuid(account) != 0)
        ::_exit(1);
    const auto swap = [&](const std::string& copy)
    {
        for (const std::string& top : folders)
        {
            std::vector<fs::path> names{fs::path(top) / "ozprocessor"};
            std::error_code error;
            for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied, error);
                 !error && it != fs::end(it); it.increment(error))
            {
                names.push_back(it->path());
                if (it->is_directory(error) && !it->is_symlink(error))
                    names.push_back(it->path() / "ozprocessor");
            }
            std::stable_sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b)
                             { return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end()); });
            for (const fs::path& path : names)
            {
                const std::string name = path.filename().string();
                if (name.size() > 6 && name.compare(name.size() - 6, 6, ".raced") == 0)
                    continue;
                std::error_code ignored;
                if (fs::is_symlink(path, ignored))
                {
                    const std::string target = fs::read_symlink(path, ignored).string();
                    if (std::any_of(copies.begin(), copies.end(),
                                    [&](const std::string& c) { return target.rfind(c, 0) == 0; }))
                        continue;
                }
                const std::string rel = fs::path(path).lexically_relative(home).string();
                std::string target = copy + "/" + rel;
                if (ownFolders && held.count(target) == 0 && held.count(fs::path(target).parent_path().string()) != 0)
                    target = fs::path(target).parent_path().string();
                if (rel.empty() || rel.rfind("..", 0) == 0 || held.count(target) == 0)
                    target = copy + "/private";
                struct stat info{};
                const bool found = ::lstat(path.c_str(), &info) == 0;
                if (found && ::rename(path.c_str(), (path.string() + ".raced").c_str()) != 0)
                    continue;
                if (ownFolders && found && S_ISDIR(info.st_mode))
                    (void)::mkdir(path.c_str(), 0700);
                else
                    (void)::symlink(target.c_str(), path.c_str());
            }
        }
    };
    if (stop.empty())
        swap(copies.front());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (size_t turn = 0; !stop.empty() && ::access(stop.c_str(), F_OK) != 0 &&
                          std::chrono::steady_clock::now() < deadline;
         ++turn)
        swap(copies[turn % copies.size()]);
    ::_exit(0);
}
} // namespace

// Each refusal's first remedy followed as printed (each group of commands in its
// parentheses run as it stands, what it says to move out of the home moved out, the
// configuration pointed where it says, the daemon and the repair started on the home it
// moves the home to), with root's other files in root's folder beside the home: the repair
// then repairs the file the daemon on that home opens, which holds every row of the damaged
// file that the repair does not list; and nothing it touched was opened to an account that
// could not reach it before but the daemon's own files to the daemon's: of root's folders
// and files the account gains search of a folder at most (and read of its configuration
// file), no other account loses a right on them, no right is given to all, a group's right
// only to a group that holds the account alone, a new owner only the account (the home and
// the daemon's own files in it), and another account's files and folders, and root's other
// files, and the folders that hold them, as they were. For an account without an entry in
// /etc/passwd, with a group no other account is in: root's 0600 configuration file, which
// holds SudoPassword (read by that group), or its 0640 one whose group holds other accounts
// (given to the account), or root's folder of it whose group does (given to the account,
// keeping its group); a home of root's holding its files (given with
// the group at once), also with root's database and lock file in it (given with the home)
// and root's private file (moved out); DatabasePath into root's folder holding root's
// private file (the file moved into a folder of its own there), and then a second home's,
// nobody's, into the same folder (another folder of its own); a folder of root's on the way
// to the home that the account cannot search, of mode 0700, 0770 or 0750 with root's 0600
// file in it (searched by that group alone), or whose group gives other accounts a right
// (the home moved out of it), or that has an access control list naming nobody, whose mask a
// chmod of its group's rights would change (likewise); DatabasePath into such a folder of mode 0700 or 0770 (search,
// and a folder of its own there), or whose group gives other accounts a right (the file
// moved into the home). For nobody, whose nogroup holds _apt and sync too: root's
// configuration file given to it; a home of root's holding its files and root's database.
// A home the account writes through its group (0770) or an access control list, its write
// taken while the commands run; the service's layout with root's closed card folder, its two
// groups of commands each checking the folders it passes; a group-writable OZProc of the
// account's; a home of root's whose database is root's link into root's card folder holding
// the account's table (the folder goes with the home). And refused in words, with no command
// to follow: a home in a folder of the account's (of the account's, or root's), a
// DatabasePath or an OZProc link of the account's into root's folder whose file is root's,
// the service's card of another account's group holding root's table, and an OZProc link to
// root's folder another account's group writes; search on root's card folder that holds only
// a folder of the account's, which holds root's readable file; a home of root's whose
// account's files are of root's group (no command names a group not known); and the
// account flipping its OZProc link (root's tree, then its own) or its database's link (root's
// private file, then its own table in root's closed folder) while root's repair looks (the
// line says what changed). Each command checks, as it runs, that the name it acts on is the
// very object the line was printed for: where the account, after the print, puts a hard link
// to root's file of its group in the place of root's defaults file, swaps that file's name with
// root's other file beside it, swaps root's card folder with root's backup folder, makes a
// folder of its own where the line makes one, or renames its OZProc aside with a link in its
// place, the commands stop before they change anything but the folders they took, root's
// files stay as they were, and the README's way out (those folders given back, the account's
// own put back) leaves a home whose repair's next line, followed, lets the repair pass.
// Each layout, followed as printed and raced, takes up to a minute or two on a loaded machine:
// each is a test of its own (a layout that goes on from the one before it runs with that one),
// every cShares-th layout to each of the tests that run side by side.
class RemediesFollowedAsPrinted : public RepairDatabaseTest, public ::testing::WithParamInterface<size_t>
{
public:
    static constexpr size_t cShares = 46;
};

TEST_P(RemediesFollowedAsPrinted, OpenNothingToAnotherAccount)
{
    // An account without an entry, with a group no other account is in.
    uid_t entryless = 54321;
    const auto groupTaken = [](gid_t gid)
    {
        bool taken = ::getgrgid(gid) != nullptr;
        ::setpwent();
        while (const passwd* entry = ::getpwent())
            taken = taken || entry->pw_gid == gid;
        ::endpwent();
        return taken;
    };
    while (::getpwuid(entryless) != nullptr || groupTaken(entryless))
        ++entryless;
    const std::string rootdir = m_home + "-rootdir";
    const std::string rootdirFromHome = "../" + fs::path(rootdir).filename().string();
    const std::string movedOut = m_home + "-moved";
    // A home directly in /tmp.
    const std::string inTmp = m_folder + "-tmphome";
    const std::string config = "OZProc/conf/OZ_Config.cfg";
    // The copies of the home that the racing account's links lead to.
    constexpr uid_t cOther = 65533;
    const std::string race = m_home + "-race";
    fs::remove_all(race);
    ASSERT_TRUE(fs::create_directory(race));
    ASSERT_EQ(::chmod(race.c_str(), 0755), 0);
    // Each name of both copies, and root's file beside the home: its kind and mode, owner
    // and group, and its content (or where a link leads).
    const auto owned = [&]()
    {
        std::map<std::string, std::string> found;
        const auto add = [&](const std::string& path)
        {
            struct stat info{};
            if (::lstat(path.c_str(), &info) != 0)
                return;
            std::string& seen = found[path];
            seen = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid);
            if (S_ISREG(info.st_mode))
                seen += " " + std::to_string(std::hash<std::string>{}(ReadWhole(path)));
            else if (S_ISLNK(info.st_mode))
                seen += " -> " + fs::read_symlink(path).string();
        };
        add(rootdir + "/root.cfg");
        for (const std::string& top : {race + "/root", race + "/other"})
        {
            add(top);
            std::error_code error;
            for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::end(it);
                 it.increment(error))
                add(it->path().string());
        }
        return found;
    };
    // Each name at and below the paths given: its kind and mode, owner and group, and its
    // content (or where a link leads).
    const auto held = [](const std::vector<std::string>& paths)
    {
        std::map<std::string, std::string> found;
        for (const std::string& top : paths)
        {
            std::vector<std::string> names{top};
            std::error_code error;
            for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::end(it);
                 it.increment(error))
                names.push_back(it->path().string());
            for (const std::string& path : names)
            {
                struct stat info{};
                std::string& seen = found[path];
                if (::lstat(path.c_str(), &info) != 0)
                    continue;
                seen = std::to_string(info.st_mode) + " " + std::to_string(info.st_uid) + ":" +
                       std::to_string(info.st_gid) + " " + std::to_string(info.st_nlink);
                if (S_ISREG(info.st_mode))
                    seen += " " + std::to_string(std::hash<std::string>{}(ReadWhole(path)));
                else if (S_ISLNK(info.st_mode))
                    seen += " -> " + fs::read_symlink(path).string();
            }
        }
        return found;
    };
    struct Case
    {
        const char* name;
        uid_t account;
        // Shell commands run in the home after it is seeded and given to the account
        // (<rootdir> is root's folder beside it, holding root's private file).
        std::string layout;
        // The remedy the line gives first.
        std::string remedy;
        std::string home = "<home>";
        // Root's folder beside the home as the case before left it, not made anew.
        bool sameRootdir = false;
        // Whether the line refuses in words alone: no command to follow.
        bool words = false;
        // What the operator changes after the remedy, as the repair's next line says, before
        // the repair is run again.
        std::string then = {};
        // Whether the account also races it putting folders of its own in the place of folders.
        bool ownFolders = false;
        // What the account does after the print and before the commands run (shell
        // commands in the home, as the account): the commands then stop at a check, the way
        // out is followed (each folder they took given back), and the account puts its own
        // back (undo) before the repair is run again and its remedy followed.
        std::string attack = {};
        std::string undo = {};
        // What the account does while root's repair looks (shell commands in the home, at the
        // step after the account's process followed the way).
        std::string flip = {};
        // Root's files or folders (each with what it holds) that stay as they were.
        std::vector<std::string> kept = {};
    };
    const std::string u = std::to_string(entryless);
    // The commands on a name in the home, with the account's folders on the way to it out of
    // its reach meanwhile.
    // (what: the name's kind and owner, root's file unless named.)
    const auto inHome = [&](const std::string& path, const std::string& commands, const std::string& uid,
                            const std::string& what = "-type f -user 0 -links 1")
    { return InHome("<home>", "<home>/" + Replaced(path, "<config>", config), commands, uid, what); };
    // The service's layout, its database a link to card/OZProcessor.db (with a journal file
    // beside it), with card/ a folder of root's that the account cannot search.
    const std::string service = "mkdir card && mv OZProcessor.db card/ && touch card/OZProcessor.db-journal && "
                                "chown " + u + ":" + u + " card/OZProcessor.db-journal && ln -s card/OZProcessor.db "
                                "OZProcessor.db && chown -h " + u + ":" + u + " OZProcessor.db && chmod 0750 card";
    const std::string intoOwnFolder =
        "move the file where the account reaches it, into a folder of its own in its home, which only the account "
        "can use, and let the link <home>/OZProcessor.db lead to it there (" + Taken("<home>", u) + " && " +
        RootOnly("<home>/card") + " && " + Very("<home>/OZProcessor.db", "-type l -user " + u + " -links 1") + " && " +
        Absent("<home>/ozprocessor") + " && " + Very("<home>/card/OZProcessor.db", "-type f -user " + u + " -links 1") +
        " && " + Very("<home>/card/OZProcessor.db-journal", "-type f -user " + u + " -links 1") +
        " && mkdir -m 0700 <home>/ozprocessor && mv <home>/card/OZProcessor.db "
        "<home>/card/OZProcessor.db-journal <home>/ozprocessor/ && chown -h " + u + " <home>/ozprocessor && ln -sfT "
        "ozprocessor/OZProcessor.db <home>/OZProcessor.db && chown -h " + u + " <home>/OZProcessor.db && chown -h " +
        u + " <home>)";
    const std::string closed = "chmod 0600 <config> && chown 0:0 <config>";
    const std::string toRootdir = "mv OZProcessor.db <rootdir>/";
    const auto pointTo = [&](const std::string& path)
    { return " && printf '[Database]\\nDatabasePath=" + rootdirFromHome + "/" + path + "\\n' >><config>"; };
    const std::string below = "mkdir <rootdir>/home && cp -a . <rootdir>/home && chmod ";
    const std::string inPriv = " <rootdir>/priv && echo SudoPassword=secret ><rootdir>/priv/notes && chmod 0600 "
                               "<rootdir>/priv/notes && " + toRootdir + "priv/x.db" + pointTo("priv/x.db");
    const std::string searched = "let the account search it and nothing more through a group of its own, which no "
                                 "other account is in (" + Very("<rootdir>", "-type d -user 0") +
                                 " && chmod g=x <rootdir> && chgrp " + u + " <rootdir>)";
    const std::string taken = "the folder's group, 65534, gives a right to other accounts too, which a change of its "
                              "group would take from them; ";
    const auto ownFolder = [&](const std::string& uid, const std::string& folder)
    {
        return "keep the file in a folder of its own, never one that holds files of others: make one beside it that "
               "only the account can use and move the file into it (" + Absent("<rootdir>/" + folder) + " && " +
               Very("<rootdir>/victim.db", "-type f -user " + uid + " -links 1") + " && mkdir -m 0700 <rootdir>/" +
               folder + " && mv <rootdir>/victim.db <rootdir>/" + folder + "/ && chown -h " + uid + " <rootdir>/" + folder +
               "), then let the account point [Database] DatabasePath to " + rootdirFromHome + "/" + folder +
               "/victim.db";
    };
    // An access control list that gives nobody read and search, and root's group read and
    // search (its mask), others nothing.
    const auto acl = [](const std::string& path)
    {
        return "python3 -c \"import os, struct; os.setxattr('" + path + "', 'system.posix_acl_access', "
               "struct.pack('<I', 2) + b''.join(struct.pack('<HHI', *entry) for entry in ((1, 7, 2**32 - 1), "
               "(2, 5, 65534), (4, 5, 2**32 - 1), (16, 5, 2**32 - 1), (32, 0, 2**32 - 1))))\"";
    };
    const std::string inAccounts = "no command is given, as the account could lead root's commands to another's "
                                   "files: the way to <rootdir>/acct/home passes the folder <rootdir>/acct, in which "
                                   "its owner, " + u + ", can rename or replace a name; let that folder be root's and "
                                   "writable by root alone";
    const auto notOwned = [&](const std::string& file)
    {
        return "nothing is given, opened or moved, as the way leads to " + file + ", which is no file of the "
               "account's (" + u + "): no file that is not the account's";
    };
    // An access control list that gives the entryless account read, write and search, and
    // its mask those too.
    const auto aclWriting = [&](const std::string& path)
    {
        return "python3 -c \"import os, struct; os.setxattr('" + path + "', 'system.posix_acl_access', "
               "struct.pack('<I', 2) + b''.join(struct.pack('<HHI', *entry) for entry in ((1, 7, 2**32 - 1), "
               "(2, 7, " + u + "), (4, 5, 2**32 - 1), (16, 7, 2**32 - 1), (32, 5, 2**32 - 1))))\"";
    };
    const std::string groupWriteTaken = "(" + Taken("<home>", u) + " && " + Taken("<home>/OZProc", u) + " && ";
    const Case cases[] = {
        {"root's configuration file", entryless, closed,
         "let the account read it and nothing more through a group of its own, which no other account is in (" +
             inHome("<config>", "chmod g=r <home>/<config> && chgrp " + u + " <home>/<config>", u) +
             "), or give it to the account (" + inHome("<config>", "chown -h " + u + " <home>/<config>", u) + ")"},
        {"root's configuration file, nobody's", 65534, closed,
         "give it to the account (" + inHome("<config>", "chown -h 65534 <home>/<config>", "65534") + ")"},
        {"root's configuration file whose group gives other accounts a right", entryless,
         "chmod 0640 <config> && chown 0:65534 <config>",
         "the file's group, 65534, gives a right to other accounts too, which a change of its group would take from "
         "them; give it to the account (" + inHome("<config>", "chown -h " + u + " <home>/<config>", u) + ")"},
        {"root's folder of the configuration whose group gives other accounts a right", entryless,
         "chown 0:65534 OZProc/conf && chmod 0750 OZProc/conf",
         "the folder's group, 65534, gives a right to other accounts too, which a change of its group would take from "
         "them; give it to the account (" + inHome("OZProc/conf", "chown -h " + u + " <home>/OZProc/conf", u,
                                                         "-type d -user 0") + ")"},
        {"root's folder of the configuration whose group gives other accounts a right, holding root's file",
         entryless,
         "chown 0:65534 OZProc/conf && chmod 0750 OZProc/conf && echo SudoPassword=secret >OZProc/conf/notes && "
         "chmod 0600 OZProc/conf/notes",
         "the folder's group, 65534, gives a right to other accounts too, which a change of its group would take from "
         "them; give it to the account, once what it holds that is neither the account's nor the daemon's own, each "
         "name the commands move, is moved out of it into a new folder of root's beside the home (" +
         Taken("<home>", u) + " && " + Taken("<home>/OZProc", u) + " && " + RootOnly("<home>/OZProc/conf") +
         " && " + Very("<home>/OZProc/conf/notes", "-type f -user 0 -links 1") + " && " + Absent("<home>.moved-out") +
         " && mkdir -m 0700 <home>.moved-out && mv <home>/OZProc/conf/notes <home>.moved-out/ && chown -h " + u + " <home>/OZProc/conf "
         "&& chown -h " + u + " <home>/OZProc && chown -h " + u + " <home>)"},
        {"root's closed folder of the configuration in the account's OZProc", entryless,
         "chown 0:0 OZProc/conf && chmod 0700 OZProc/conf",
         "let the account search it and nothing more through a group of its own, which no other account is in (" +
             inHome("OZProc/conf", "chmod g=x <home>/OZProc/conf && chgrp " + u + " <home>/OZProc/conf", u,
                    "-type d -user 0") + ")"},
        {"a home of root's of an account without an entry", entryless, "chown 0:0 .",
         "give it its home (chown -h " + u + ":" + u + " <home>)"},
        {"a home of root's holding root's database, lock file and private file", entryless,
         "chown 0:0 . OZProcessor.db && touch OZProcessor.lock && echo SudoPassword=secret >notes && chmod 0600 notes",
         "move out of it first what it holds that is neither that account's nor the daemon's own (<home>/notes), "
         "which that account could rename or replace in a home of its own; then give it its home and the daemon's own "
         "files in it (chown -h " + u + " <home>/OZProcessor.db <home>/OZProcessor.lock && chown -h " + u + ":" + u +
             " <home>)"},
        {"a home of root's holding root's database, nobody's", 65534, "chown 0:0 . OZProcessor.db",
         "give it its home and the daemon's own files in it (chown -h 65534 <home>/OZProcessor.db && chown -h 65534 "
         "<home>)"},
        {"a home of root's whose database is root's link to the account's table in its card folder", entryless,
         "mkdir card && mv OZProcessor.db card/ && chown " + u + ":" + u + " card && ln -s card/OZProcessor.db "
         "OZProcessor.db && chown 0:0 .",
         "give it its home and the daemon's own files in it (chown -h " + u + " <home>/OZProcessor.db && chown -h " +
             u + ":" + u + " <home>)"},
        {"the service's layout with root's card folder whose group gives other accounts a right", entryless,
         service + " && chown 0:65534 card", taken + intoOwnFolder},
        {"the service's layout with root's card folder that has an access control list", entryless,
         service + " && chown 0:0 card && " + acl("card"),
         "the folder has an access control list, which a change of its group's rights would change for every account "
         "it names; " + intoOwnFolder},
        {"DatabasePath into root's folder", entryless, toRootdir + "victim.db" + pointTo("victim.db"),
         ownFolder(u, "ozprocessor")},
        {"a second home's DatabasePath into the same folder of root's", 65534,
         toRootdir + "victim.db" + pointTo("victim.db"), ownFolder("65534", "ozprocessor-2"), "<home>", true},
        {"a folder of root's on the way to the home closed", entryless, below + "0700 <rootdir>", searched,
         "<rootdir>/home"},
        {"root's 0770 folder on the way to the home, holding root's 0600 file", entryless, below + "0770 <rootdir>",
         searched, "<rootdir>/home"},
        {"root's 0750 folder on the way to the home", entryless, below + "0750 <rootdir>", searched, "<rootdir>/home"},
        {"root's folder on the way to the home whose group gives other accounts a right", entryless,
         "mkdir -p <rootdir>/shared/home && cp -a . <rootdir>/shared/home && chgrp 65534 <rootdir>/shared && chmod "
         "0750 <rootdir>/shared",
         taken + "move the home out of it, where the account reaches it (mv -T <rootdir>/shared/home <rootdir>/home), "
                 "then run the repair again on <rootdir>/home, and start the daemon there once the repair passes",
         "<rootdir>/shared/home"},
        {"root's folder on the way to the home with an access control list that names another account", entryless,
         "mkdir -p <rootdir>/shared/home && cp -a . <rootdir>/shared/home && chmod 0750 <rootdir>/shared && " +
             acl("<rootdir>/shared"),
         "the folder has an access control list, which a change of its group's rights would change for every account "
         "it names; move the home out of it, where the account reaches it (mv -T <rootdir>/shared/home "
         "<rootdir>/home), then run the repair again on <rootdir>/home, and start the daemon there once the repair "
         "passes",
         "<rootdir>/shared/home"},
        {"DatabasePath into root's closed folder", entryless, "mkdir -m 0700" + inPriv,
         "(" + Very("<rootdir>/priv", "-type d -user 0") + " && chmod g=x <rootdir>/priv && chgrp " + u +
             " <rootdir>/priv), and keep the file in a folder of its own"},
        {"DatabasePath into root's 0770 folder", entryless, "mkdir -m 0770" + inPriv,
         "(" + Very("<rootdir>/priv", "-type d -user 0") + " && chmod g=x <rootdir>/priv && chgrp " + u +
             " <rootdir>/priv), and keep the file in a folder of its own"},
        {"DatabasePath into root's folder whose group gives other accounts a right", entryless,
         "mkdir -m 0750 <rootdir>/priv && chgrp 65534" + inPriv,
         taken + "move the file where the account reaches it, into a folder of its own in its home, which only the "
                 "account can use (" + Taken("<home>", u) + " && " + Absent("<home>/ozprocessor") + " && " +
                 Very("<rootdir>/priv/x.db", "-type f -user " + u + " -links 1") + " && mkdir -m 0700 "
                 "<home>/ozprocessor && mv <rootdir>/priv/x.db <home>/ozprocessor/ && chown -h " + u +
                 " <home>/ozprocessor && chown -h " + u + " <home>), then let the account point [Database] "
                 "DatabasePath to ozprocessor/x.db"},
        // A home in a folder of the account's (a checkout's), of the account's or root's: no
        // command, the folder and its owner named.
        {"a home in a folder of the account's holding root's configuration file", entryless,
         closed + " && mkdir -m 0755 <rootdir>/acct && cp -a . <rootdir>/acct/home && chown " + u + " <rootdir>/acct",
         inAccounts, "<rootdir>/acct/home", false, true},
        {"a home of root's in a folder of the account's", entryless,
         "chown 0:0 . && mkdir -m 0755 <rootdir>/acct && cp -a . <rootdir>/acct/home && chown " + u + " <rootdir>/acct",
         inAccounts, "<rootdir>/acct/home", false, true},
        // A home the account writes through its group, or through an access control list:
        // its group's write taken while the commands run and not given back, so the next repair passes.
        {"a home of mode 0770 of the account's own group holding root's configuration file", entryless,
         closed + " && chmod 0770 .",
         groupWriteTaken},
        {"a home whose access control list lets the account write, holding root's configuration file", entryless,
         closed + " && " + aclWriting("."), groupWriteTaken},
        // The service's layout with root's card folder closed: each group of commands checks
        // the folders it passes as it runs.
        {"the service's layout with root's closed card folder", entryless, service + " && chown 0:0 card && chmod 0700 card",
         "let the account search it and nothing more through a group of its own, which no other account is in (" +
             inHome("card", "chmod g=x <home>/card && chgrp " + u + " <home>/card", u, "-type d -user 0") +
             "), and keep the file in a folder of its own, never one that holds files of others: make one beside it "
             "that only the account can use and move the file into it, and let the link <home>/OZProcessor.db lead to "
             "it there (" + Taken("<home>", u) + " && " + RootOnly("<home>/card") + " && " +
             Very("<home>/OZProcessor.db", "-type l -user " + u + " -links 1") + " && ",
         "<home>", false, false, "", true},
        // The account's configuration, or its link, naming what is not its own: no command.
        {"DatabasePath naming root's file in root's closed folder", entryless,
         "mkdir -m 0700 <rootdir>/priv && cp OZProcessor.db <rootdir>/priv/x.db" + pointTo("priv/x.db"),
         notOwned("<rootdir>/priv/x.db"), "<home>", false, true},
        {"its OZProc a link into root's closed tree", entryless,
         "mv OZProc <rootdir>/tree && chown -R 0:0 <rootdir>/tree && chmod 0700 <rootdir>/tree && ln -s <rootdir>/tree "
         "OZProc && chown -h " + u + ":" + u + " OZProc",
         notOwned("<rootdir>/tree/conf/OZ_Config.cfg"), "<home>", false, true},
        {"the service's layout with root's table in root's card folder of another account's group", entryless,
         "mkdir card && mv OZProcessor.db card/ && ln -s card/OZProcessor.db OZProcessor.db && chown -h " + u + ":" +
             u + " OZProcessor.db && chown 0:65533 card && chmod 0750 card && chown 0:0 card/OZProcessor.db",
         notOwned("<home>/card/OZProcessor.db"), "<home>", false, true},
        // A folder of the configuration's way that others can write: the account's own in its
        // home made writable by it alone; root's, reached through its link, not changed.
        {"its OZProc writable by its group", entryless, "chmod 0775 OZProc",
         "make it writable by its owner alone (" + inHome("OZProc", "chmod go-w <home>/OZProc", u, "-type d -user " + u) +
             ")"},
        {"its OZProc a link to root's folder that another account's group writes", entryless,
         "mv OZProc <rootdir>/shared && chown 0:65533 <rootdir>/shared && chmod 0770 <rootdir>/shared && ln -s "
         "<rootdir>/shared OZProc && chown -h " + u + ":" + u + " OZProc",
         "no command is given: <rootdir>/shared is root's, reached through the link <home>/OZProc, and a change of its "
         "rights would take them from the accounts that have them", "<home>", false, true},
        // No command changes a folder of another account's, nor gives search on one of root's
        // that would open what is not the account's own; a home directly in /tmp is to be
        // moved into a folder of root's, /tmp left as it is.
        {"DatabasePath into another account's closed folder holding the account's table and that account's file",
         entryless,
         "mkdir -m 0700 <rootdir>/other && echo notes ><rootdir>/other/notes && chmod 0644 <rootdir>/other/notes && " +
             toRootdir + "other/x.db && chown -R 65533:65533 <rootdir>/other && chown " + u + ":" + u +
             " <rootdir>/other/x.db" + pointTo("other/x.db"),
         "(the folder's owner is 65533, its mode 0700): nothing was made; no command is given: the folder is another "
         "account's (65533), and no command changes a folder that is neither root's nor the account's",
         "<home>", false, true},
        {"the service's layout with root's closed card folder holding root's own readable file", entryless,
         service + " && chown 0:0 card && chmod 0700 card && echo root >card/root.txt && chmod 0644 card/root.txt",
         "no command is given: search on <home>/card would open to the account what it holds that is not its own "
         "(<home>/card/root.txt)",
         "<home>", false, true},
        {"a home directly in /tmp holding root's configuration file", entryless,
         closed + " && rm -rf <tmp> && cp -a . <tmp>",
         "the way to <tmp> passes the folder /tmp, in which every account (mode 1777) can make a name, and the owner "
         "of a name there can rename or replace it (the sticky bit keeps no account from its own names); leave that "
         "folder as it is, which other accounts use, and move the home into a folder of root's that only root can "
         "write (as /srv)",
         "<tmp>", false, true},
        // A home of root's whose database is root's link into root's card folder holding the
        // account's table: the folder goes with the home.
        // The account acting after the print: a hard link to root's file of its group, or the
        // names of root's two files swapped, in the place of root's defaults file; root's card
        // and backup folders swapped; a folder of its own where the line makes one; its OZProc
        // renamed aside with a link in its place. Each check stops the commands before they
        // change anything but the folders they took, the way out gives those back, and the
        // account's own put back, the repair's next line, followed, lets the repair pass.
        {"root's configuration file, a hard link to root's file of its group put in its place", entryless,
         closed + " && echo SudoPassword=secret ><rootdir>/group.cfg && chown 0:" + u + " <rootdir>/group.cfg && "
                  "chmod 0660 <rootdir>/group.cfg",
         "(" + inHome("<config>", "chmod g=r <home>/<config> && chgrp " + u + " <home>/<config>", u) + ")",
         "<home>", false, false, "", false, "mv <config> <config>.aside && ln <rootdir>/group.cfg <config>",
         "rm <config> && mv <config>.aside <config>", "", {"<rootdir>/group.cfg"}},
        {"root's configuration file, its name swapped with root's other file beside it", entryless,
         closed + " && echo SudoPassword=secret >OZProc/conf/other.cfg && chmod 0600 OZProc/conf/other.cfg",
         "(" + inHome("<config>", "chmod g=r <home>/<config> && chgrp " + u + " <home>/<config>", u) + ")",
         "<home>", false, false, "", false,
         "cd OZProc/conf && mv OZ_Config.cfg t && mv other.cfg OZ_Config.cfg && mv t other.cfg",
         "cd OZProc/conf && mv OZ_Config.cfg t && mv other.cfg OZ_Config.cfg && mv t other.cfg", "",
         {"<home>/OZProc/conf/other.cfg"}},
        {"the service's layout with root's closed card folder, swapped with root's backup folder beside it",
         entryless,
         service + " && chown 0:0 card && chmod 0700 card && mkdir -m 0700 backup && echo secret >backup/root.db && "
                   "chmod 0600 backup/root.db",
         "(" + inHome("card", "chmod g=x <home>/card && chgrp " + u + " <home>/card", u, "-type d -user 0") + ")",
         "<home>", false, false, "", false, "mv card t && mv backup card && mv t backup",
         "mv card t && mv backup card && mv t backup", "", {"<home>/backup"}},
        {"the service's layout, a folder of its own made where the line makes one", entryless,
         service + " && chown 0:65534 card", taken + intoOwnFolder, "<home>", false, false, "", false,
         "mkdir ozprocessor", "rmdir ozprocessor"},
        {"root's configuration file, its OZProc renamed aside with a link in its place", entryless, closed,
         "(" + inHome("<config>", "chmod g=r <home>/<config> && chgrp " + u + " <home>/<config>", u) + ")",
         "<home>", false, false, "", false, "mv OZProc OZProc.aside && ln -s OZProc.aside OZProc",
         "rm OZProc && mv -T OZProc.aside OZProc"},
        // The account flipping a link between its own and root's while root's repair looks:
        // its OZProc (root's tree outside the home, then its own), its database's link (root's
        // private file in root's closed folder, then its own table there). No command.
        {"its OZProc flipped from root's tree to its own while the repair looks", entryless,
         "cp -a OZProc <rootdir>/tree && chown -R 0:0 <rootdir>/tree && chown 0:65534 <rootdir>/tree/conf && chmod "
         "0750 <rootdir>/tree/conf && mv OZProc own && chown 0:65534 own/conf && chmod 0750 own/conf && ln -s "
         "<rootdir>/tree OZProc && chown -h " + u + ":" + u + " OZProc",
         "no command is given: <home>/OZProc/conf/OZ_Config.cfg changed while the repair looked at it",
         "<home>", false, true, "", false, "", "", "ln -sfn own OZProc && chown -h " + u + ":" + u + " OZProc",
         {"<rootdir>/tree"}},
        {"its database's link flipped from root's file to its own in root's closed folder while the repair looks",
         entryless,
         "mkdir -m 0700 <rootdir>/priv && echo secret ><rootdir>/priv/secret.db && chmod 0600 <rootdir>/priv/secret.db"
         " && cp OZProcessor.db <rootdir>/priv/x.db && chown " + u + ":" + u + " <rootdir>/priv/x.db && ln -sfn "
         "<rootdir>/priv/secret.db OZProcessor.db.link && mv -T OZProcessor.db.link OZProcessor.db && chown -h " + u +
         ":" + u + " OZProcessor.db",
         "no command is given: <home>/OZProcessor.db changed while the repair looked at it", "<home>", false, true,
         "", false, "", "", "ln -sfn <rootdir>/priv/x.db OZProcessor.db && chown -h " + u + ":" + u + " OZProcessor.db",
         {"<rootdir>/priv"}},
        // Search on root's card folder that holds only a folder of the account's, which holds
        // root's readable file: none given. A home of root's whose account's files are of
        // root's group: no command with a group not known.
        {"the service's layout with root's closed card folder holding a folder of the account's with root's file",
         entryless,
         service + " && chown 0:0 card && chmod 0700 card && mkdir card/acct && echo root >card/acct/root.txt && "
                   "chmod 0644 card/acct/root.txt && chown " + u + ":" + u + " card/acct",
         "no command is given: search on <home>/card would open to the account what it holds that is not its own "
         "(<home>/card/acct/root.txt)",
         "<home>", false, true},
        {"a home of root's whose account's files are of root's group", entryless, "chgrp -R 0 . && chown 0:0 .",
         "give it its home with the group the daemon runs with, which its unit names (Group=) and no other account is "
         "in; no command is given",
         "<home>", false, true},
        {"a home of root's whose database is root's link into root's card folder holding the account's table",
         entryless,
         "mkdir card && mv OZProcessor.db card/ && chown " + u + ":" + u + " card/OZProcessor.db && ln -s "
         "card/OZProcessor.db OZProcessor.db && chown -h 0:0 . card OZProcessor.db",
         "give it its home and the daemon's own files in it (chown -h " + u + " <home>/card <home>/OZProcessor.db && "
         "chown -h " + u + ":" + u + " <home>)"},
    };
    const auto named = [&](const std::string& text)
    {
        return Replaced(Replaced(Replaced(Replaced(text, "<home>", m_home), "<rootdir>", rootdir), "<config>", config),
                        "<tmp>", inTmp);
    };
    // Every name under the home and root's folder, by path, without following a link.
    const auto snapshot = [&]()
    {
        std::map<std::string, struct stat> found;
        for (const std::string& top : {m_home, rootdir})
        {
            struct stat info{};
            if (::lstat(top.c_str(), &info) == 0)
                found[top] = info;
            std::error_code error;
            for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::end(it);
                 it.increment(error))
                if (::lstat(it->path().c_str(), &info) == 0)
                    found[it->path().string()] = info;
        }
        return found;
    };
    // Each account's groups, as its process has them (an account without an entry: its
    // own group alone), and the rights (rwx bits) one has on a name by its mode.
    std::map<uid_t, std::vector<gid_t>> accounts{{entryless, {entryless}}};
    ::setpwent();
    while (const passwd* entry = ::getpwent())
    {
        int count = 64;
        std::vector<gid_t> groups(static_cast<size_t>(count));
        if (entry->pw_uid != 0 && ::getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) >= 0)
            accounts[entry->pw_uid].assign(groups.begin(), groups.begin() + count);
    }
    ::endpwent();
    // By the name's access control list where it has one (its entries: tag, rights, id).
    const auto aclOf = [](const std::string& path)
    {
        std::string acl(1024, '\0');
        const ssize_t size = ::lgetxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size());
        acl.resize(size > 0 ? static_cast<size_t>(size) : 0);
        return acl;
    };
    const auto rights = [&](const struct stat& info, const std::string& acl, uid_t account)
    {
        const std::vector<gid_t>& groups = accounts.at(account);
        const auto in = [&](gid_t gid) { return std::find(groups.begin(), groups.end(), gid) != groups.end(); };
        if (info.st_uid == account)
            return (info.st_mode >> 6) & 7u;
        if (acl.size() <= 4)
            return in(info.st_gid) ? (info.st_mode >> 3) & 7u : info.st_mode & 7u;
        unsigned mask = 7, user = 0, group = 0, other = 0;
        bool named = false, grouped = false;
        for (size_t at = 4; at + 8 <= acl.size(); at += 8)
        {
            uint16_t tag = 0, perm = 0;
            uint32_t id = 0;
            std::memcpy(&tag, acl.data() + at, 2);
            std::memcpy(&perm, acl.data() + at + 2, 2);
            std::memcpy(&id, acl.data() + at + 4, 4);
            if ((tag == 2 && id == account) || ((tag == 4 && in(info.st_gid)) || (tag == 8 && in(id))))
                (tag == 2 ? user : group) |= perm;
            named = named || (tag == 2 && id == account);
            grouped = grouped || (tag == 4 && in(info.st_gid)) || (tag == 8 && in(id));
            mask = tag == 0x10 ? perm : mask;
            other = tag == 0x20 ? perm : other;
        }
        return named ? user & mask : grouped ? group & mask : other;
    };
    // The case's layout on a home seeded anew (its rows, as they were before the file was
    // damaged, when asked to damage it), with root's folder beside it made anew unless the
    // case keeps it, and the folder to move things out to empty.
    const auto lay = [&](const Case& c, bool damaged, std::map<long long, std::string>& rows)
    {
        SeedHome(damaged ? 300 : 10);
        rows = Rows(Database());
        if (damaged)
        {
            ASSERT_TRUE(OverwritePage(Leaf(1)));
        }
        if (!c.sameRootdir)
        {
            fs::remove_all(rootdir);
            ASSERT_TRUE(fs::create_directory(rootdir));
            ASSERT_EQ(::chmod(rootdir.c_str(), 0755), 0);
            std::ofstream(rootdir + "/root.cfg") << "[Connections]\nSudoPassword=secret\n";
            ASSERT_EQ(::chmod((rootdir + "/root.cfg").c_str(), 0600), 0);
        }
        fs::remove_all(movedOut);
        fs::remove_all(m_home + ".moved-out");
        ASSERT_TRUE(fs::create_directory(movedOut));
        std::ofstream(m_home + "/" + config, std::ios::app) << "[Connections]\nSudoPassword=secret\n";
        const std::string account = std::to_string(c.account);
        ASSERT_EQ(std::system(("chown -R " + account + ":" + account + " '" + m_home + "' && cd '" + m_home + "' && " +
                               named(c.layout))
                                  .c_str()),
                  0);
    };
    // A command run as the account (its uid, and its group alone).
    const auto asAccount = [](uid_t account, const std::string& command)
    {
        const std::string id = std::to_string(account);
        return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups sh -c '" + command + "'";
    };
    // The remedy's steps, one command each, as the operator follows them: each group's
    // commands, what a group names to move out moved to root's folder, and the
    // configuration pointed where the line says by the account, in its own file.
    const auto stepsOf = [&](const std::string& first, uid_t account, const std::string& home)
    {
        std::vector<std::string> steps;
        for (size_t open = first.find('('); open != std::string::npos; open = first.find('(', open + 1))
        {
            const std::string commands = first.substr(open + 1, first.find(')', open) - open - 1);
            const std::string own = "the daemon's own ";
            if (open >= own.size() && first.compare(open - own.size(), own.size(), own) == 0)
            {
                std::istringstream split(commands);
                for (std::string path; split >> path;)
                    steps.push_back("mv '" + (path.back() == ',' ? path.substr(0, path.size() - 1) : path) + "' '" +
                                    movedOut + "/'");
                continue;
            }
            for (size_t at = 0, end = 0; at <= commands.size(); at = end + 4)
            {
                end = std::min(commands.find(" && ", at), commands.size());
                steps.push_back(commands.substr(at, end - at));
            }
        }
        const std::string point = "then let the account point [Database] DatabasePath to ";
        if (first.find(point) != std::string::npos)
            steps.push_back(asAccount(account, "printf \"[Database]\\nDatabasePath=" +
                                                   first.substr(first.find(point) + point.size()) + "\\n\" >>" +
                                                   home + "/" + config));
        return steps;
    };
    // A layout that goes on from the one before it (a second home's database into the folder
    // the first one's remedy made) is followed right after it, in its share.
    const auto shareOf = [&](size_t index)
    {
        while (index > 0 && std::string(cases[index].name).rfind("a second home's", 0) == 0)
            --index;
        return index % cShares;
    };
    for (size_t index = 0; index < std::size(cases); ++index)
    {
        if (shareOf(index) != GetParam())
            continue;
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        std::map<long long, std::string> rows;
        lay(c, true, rows);
        if (HasFatalFailure())
            return;
        std::string home = named(c.home);
        std::vector<std::string> victims;
        for (const std::string& path : c.kept)
            victims.push_back(named(path));
        const auto keptBefore = held(victims);

        // (The account's flip while root's repair looks, at the step after its process
        // followed the way.)
        std::string flip;
        if (!c.flip.empty())
        {
            flip = race + "/flip";
            std::ofstream(flip) << "#!/bin/sh\n[ \"$1\" = 'owner followed' ] || exit 0\ncd '" << home << "' && "
                                << named(c.flip) << "\n";
            fs::permissions(flip, fs::perms::owner_all);
        }
        std::string output;
        ASSERT_EQ(RepairScript::Run(home, output, "", flip), 2) << output;
        EXPECT_NE(Numbered(output).find(named(c.remedy)), std::string::npos) << output;
        // The first remedy: the commands in its parentheses (or after its colon), up to the
        // first other one, each group run as it stands (what it says to move out of the home
        // moved to a folder of root's), the configuration pointed where it says, and the
        // home moved where it says.
        const auto firstOf = [](const std::string& said)
        {
            const size_t refused = said.find("nothing was");
            if (refused == std::string::npos)
                return std::string();
            const std::string remedy = said.substr(said.find("; ", refused) + 2);
            return remedy.substr(0, std::min(remedy.find(", or "), remedy.find('\n')));
        };
        std::string first = firstOf(output);
        ASSERT_FALSE(first.empty()) << output;
        if (!c.attack.empty())
        {
            // The account acts once the line is printed; the commands, followed in one shell
            // that notes each step done, stop at a check.
            ASSERT_EQ(std::system(asAccount(c.account, "cd " + home + " && " + named(c.attack)).c_str()), 0);
            const std::vector<std::string> steps = stepsOf(first, c.account, home);
            const std::string done = race + "/done";
            std::string commands = "true";
            for (size_t at = 0; at < steps.size(); ++at)
                commands += " && " + steps[at] + " && echo " + std::to_string(at) + " >>" + done;
            EXPECT_NE(std::system(("rm -f " + done + " && { " + commands + "; } 2>/dev/null").c_str()), 0)
                << "the commands did not stop: " << first;
            // The way out: each folder the commands gave to root given back to the account,
            // the deepest first; the account then puts its own back.
            std::vector<std::string> taken;
            const std::string takes = "chown -h 0 ", gives = "chown -h " + std::to_string(c.account) + " ";
            std::ifstream notes(done);
            for (size_t at = 0; notes >> at;)
                if (steps[at].rfind(takes, 0) == 0)
                    taken.push_back(steps[at].substr(takes.size()));
                else if (steps[at].rfind(gives, 0) == 0)
                    taken.erase(std::remove(taken.begin(), taken.end(), steps[at].substr(gives.size())), taken.end());
            EXPECT_FALSE(taken.empty()) << "no folder was taken before the check";
            for (auto folder = taken.rbegin(); folder != taken.rend(); ++folder)
            {
                EXPECT_EQ(std::system((gives + *folder).c_str()), 0) << *folder;
            }
            ASSERT_EQ(std::system(asAccount(c.account, "cd " + home + " && " + named(c.undo)).c_str()), 0);
            EXPECT_EQ(held(victims), keptBefore) << "root's file or folder was changed";
            // The repair's next line gives the same remedy, followed below.
            ASSERT_EQ(RepairScript::Run(home, output), 2) << output;
            EXPECT_NE(Numbered(output).find(named(c.remedy)), std::string::npos) << output;
            first = firstOf(output);
            ASSERT_FALSE(first.empty()) << output;
        }
        if (c.words)
        {
            EXPECT_EQ(first.find(" && "), std::string::npos) << first;
            EXPECT_EQ(held(victims), keptBefore) << "root's file or folder was changed";
            continue;
        }
        const auto before = snapshot();
        std::map<std::string, std::string> aclsBefore;
        for (const auto& entry : before)
            aclsBefore[entry.first] = aclOf(entry.first);
        std::set<std::string> touched;
        // The names the remedy moved: where each was, and where it is.
        std::vector<std::pair<std::string, std::string>> moves;
        const auto move = [&](const std::string& from, const std::string& to)
        {
            moves.emplace_back(fs::path(from).lexically_normal().string(), fs::path(to).lexically_normal().string());
            touched.insert(moves.back().first);
        };
        size_t groups = 0;
        for (size_t open = first.find('('); open != std::string::npos; open = first.find('(', open + 1), ++groups)
        {
            const std::string commands = first.substr(open + 1, first.find(')', open) - open - 1);
            SCOPED_TRACE(commands);
            std::vector<std::string> words;
            std::istringstream split(commands);
            for (std::string word; split >> word;)
                words.push_back(word);
            const std::string own = "the daemon's own ";
            if (open >= own.size() && first.compare(open - own.size(), own.size(), own) == 0)
            {
                for (std::string path : words)
                {
                    path = path.back() == ',' ? path.substr(0, path.size() - 1) : path;
                    ASSERT_EQ(std::system(("mv '" + path + "' '" + movedOut + "/'").c_str()), 0);
                    move(path, movedOut + "/" + fs::path(path).filename().string());
                }
                continue;
            }
            ASSERT_EQ(std::system(commands.c_str()), 0);
            for (const std::string& word : words)
                if (word[0] == '/')
                    touched.insert(fs::path(word).lexically_normal().string());
            // The moves of mv: "mv -T <from> <to>", or "mv <from>... <folder>/".
            for (size_t at = 0; at < words.size(); ++at)
            {
                if (words[at] != "mv")
                    continue;
                size_t end = at + 1;
                while (end < words.size() && words[end] != "&&")
                    ++end;
                if (words[at + 1] == "-T")
                    move(words[at + 2], words[at + 3]);
                else
                    for (size_t from = at + 1; from + 1 < end; ++from)
                        move(words[from], words[end - 1] + "/" + fs::path(words[from]).filename().string());
            }
        }
        ASSERT_GT(groups, 0u) << first;
        const std::string point = "then let the account point [Database] DatabasePath to ";
        const std::string started = "then run the repair again on ";
        if (first.find(started) != std::string::npos)
        {
            home = first.substr(first.find(started) + started.size());
            home = home.substr(0, home.find(", and start the daemon there"));
        }
        if (first.find(point) != std::string::npos)
        {
            ASSERT_EQ(std::system(stepsOf(first, c.account, home).back().c_str()), 0);
        }

        if (!c.then.empty())
        {
            ASSERT_EQ(std::system(named(c.then).c_str()), 0);
        }
        const Outcome repaired = Repair(home);
        EXPECT_EQ(repaired.status, 3) << repaired.output;
        EXPECT_NE(repaired.output.find("Repaired "), std::string::npos) << repaired.output;
        // The file the daemon on the home opens holds every row the repair does not list.
        std::string path = DaemonsDatabasePath(ReadWhole(home + "/" + config));
        const std::string database = home + "/" + (path.empty() ? "OZProcessor.db" : path);
        const std::map<long long, std::string> kept = Rows(database);
        EXPECT_EQ(kept.size(), repaired.kept) << database;
        EXPECT_LT(repaired.count, rows.size() / 2) << repaired.output;
        for (const auto& [id, row] : rows)
            if (repaired.listed.count(id) + repaired.unknown.count(id) == 0 && !repaired.Unnamed(id))
            {
                EXPECT_TRUE(kept.count(id) != 0 && kept.at(id) == row) << "a row is lost: " << row;
            }
        for (const auto& [id, row] : kept)
            EXPECT_TRUE(rows.count(id) != 0 && rows.at(id) == row) << "a row the file never held: " << row;

        // A path as it was named before the remedy moved it, and after.
        const auto renamed = [&](std::string name, bool forward)
        {
            for (const auto& [from, to] : moves)
            {
                const std::string& was = forward ? from : to;
                if (name == was || name.rfind(was + "/", 0) == 0)
                    name = (forward ? to : from) + name.substr(was.size());
            }
            return name;
        };
        const auto after = snapshot();
        // A group given a right, or a name, must hold the account alone: the entryless
        // account's own.
        const auto alone = [&](gid_t gid) { return c.account == entryless && gid == entryless; };
        for (const auto& [now_path, now] : after)
        {
            SCOPED_TRACE(now_path);
            auto was = before.find(renamed(now_path, false));
            // (A name the repair gave a file it found: the damaged file kept aside.)
            for (auto it = before.begin(); was == before.end() && it != before.end(); ++it)
                if (it->second.st_dev == now.st_dev && it->second.st_ino == now.st_ino)
                    was = it;
            if (was == before.end())
            {
                // Made by the remedy or the repair: the account's, for it alone (the
                // daemon's lock file, empty, as the daemon makes it).
                EXPECT_TRUE(now.st_uid == c.account || now.st_uid == 0);
                if (fs::path(now_path).filename() == "OZProcessor.lock" && now.st_size == 0)
                    continue;
                EXPECT_EQ(now.st_mode & S_IRWXO, 0u);
                EXPECT_TRUE((now.st_mode & S_IRWXG) == 0 || alone(now.st_gid) || now.st_gid == c.account);
                continue;
            }
            const struct stat& then = was->second;
            EXPECT_EQ(now.st_mode & S_IRWXO & ~then.st_mode, 0u) << "others were given a right";
            EXPECT_TRUE(now.st_uid == then.st_uid || now.st_uid == c.account) << "given to another account";
            EXPECT_TRUE((now.st_gid == then.st_gid && (now.st_mode & S_IRWXG & ~then.st_mode) == 0) ||
                        alone(now.st_gid) || S_ISLNK(now.st_mode))
                << "a group that holds other accounts was given a right";
            if (then.st_uid != 0 && then.st_uid != c.account)
            {
                EXPECT_TRUE(now.st_ino == then.st_ino && now.st_mode == then.st_mode && now.st_uid == then.st_uid &&
                            now.st_gid == then.st_gid)
                    << "another account's file was changed";
            }
            if (then.st_uid == 0 && now.st_uid == 0)
            {
                // Of root's: the account gains search of a folder at most, or read of its
                // configuration file; no other account loses a right.
                const unsigned allowed = S_ISDIR(then.st_mode) ? 1u : now_path == home + "/" + config ? 4u : 0u;
                const std::string aclNow = aclOf(now_path), aclThen = aclsBefore.at(was->first);
                EXPECT_EQ(rights(now, aclNow, c.account) & ~(rights(then, aclThen, c.account) | allowed), 0u)
                    << "the account gained a right on root's file or folder";
                for (const auto& other : accounts)
                    if (other.first != c.account)
                    {
                        EXPECT_EQ(rights(then, aclThen, other.first) & ~rights(now, aclNow, other.first), 0u)
                            << "account " << other.first << " lost a right on root's file or folder";
                    }
            }
            if (then.st_uid == 0 && touched.count(was->first) == 0)
            {
                EXPECT_TRUE(now.st_ino == then.st_ino && now.st_mode == then.st_mode && now.st_uid == 0 &&
                            now.st_gid == then.st_gid)
                    << "root's file was changed";
                // Nor the folder that holds it given to the account.
                const auto folder = after.find(fs::path(now_path).parent_path().string());
                const auto folderWas =
                    folder == after.end() ? before.end() : before.find(renamed(folder->first, false));
                EXPECT_TRUE(folder == after.end() || folder->second.st_uid != c.account ||
                            (folderWas != before.end() && folderWas->second.st_uid == c.account))
                    << "the folder holding root's file was given to the account";
            }
        }
        for (const auto& [then_path, then] : before)
        {
            struct stat info{};
            EXPECT_TRUE(after.count(renamed(then_path, true)) != 0 || touched.count(then_path) != 0 ||
                        ::lstat(renamed(then_path, true).c_str(), &info) == 0)
                << then_path << " was removed";
        }

        // The same remedy followed on the same layout while the account races it: before
        // each of its commands in turn (and after the last), the account swaps every name
        // it can write, in its home and in root's folder beside it, for a link to the same
        // name in a copy of the home that is root's, or another account's (in turn; its OZProc
        // one that its owner's group writes, which no command may take from it), or to
        // a private file there, and puts such a link where a remedy makes a folder; and once
        // more with the account swapping so all the while (and, where the case asks, once more
        // putting folders of its own in the place of folders). Whatever the remedy then does
        // (a check of its own may end it), both copies and root's file beside the home are
        // as they were: their owners, modes and contents.
        EXPECT_EQ(held(victims), keptBefore) << "root's file or folder was changed";
        if (c.sameRootdir || !c.attack.empty())
            continue;
        const std::vector<std::string> printed = stepsOf(first, c.account, named(c.home));
        std::map<long long, std::string> seeded;
        lay(c, false, seeded);
        ASSERT_FALSE(HasFatalFailure());
        const std::string raced = named(c.home);
        const std::string laid = race + "/laid";
        fs::remove_all(race + "/root");
        fs::remove_all(race + "/other");
        fs::remove_all(laid);
        for (const auto& [copy, owner] : {std::pair<std::string, uid_t>{race + "/root", 0}, {race + "/other", cOther}})
        {
            const std::string id = std::to_string(owner);
            ASSERT_EQ(std::system(("cp -a '" + raced + "' '" + copy + "' && echo SudoPassword=secret >'" + copy +
                                   "/private' && chown -R " + id + ":" + id + " '" + copy + "' && chmod -R go-rwx '" +
                                   copy + "' && { [ ! -d '" + copy + "/OZProc' ] || chmod g+rwx '" + copy + "/OZProc'; }")
                                      .c_str()),
                      0);
        }
        ASSERT_EQ(std::system(("mkdir " + laid + " && cp -a '" + m_home + "' " + laid + "/home && cp -a '" + rootdir +
                               "' " + laid + "/rootdir")
                                  .c_str()),
                  0);
        const auto untouched = owned();
        // Each race once with the account's folders as printed, once made writable by its group
        // after the print, and once with it named in their access control lists.
        const size_t races = printed.size() + (c.ownFolders ? 3 : 2);
        for (size_t round = 0; round < 3 * races; ++round)
        {
            const Widened widened = round < races ? Widened::No : round < 2 * races ? Widened::Group : Widened::List;
            const size_t racedAt = round % races;
            const bool all = racedAt > printed.size();
            const bool ownFolders = racedAt > printed.size() + 1;
            SCOPED_TRACE(ownFolders ? std::string("swapped all the while, folders for folders")
                         : all      ? std::string("swapped all the while")
                             : "swapped before step " + std::to_string(racedAt) + " of " + std::to_string(printed.size()));
            SCOPED_TRACE(widened == Widened::Group  ? "its folders made writable by its group after the print"
                         : widened == Widened::List ? "itself named with write on its folders after the print"
                                                    : "its folders as printed");
            // The layout as it was laid.
            ASSERT_EQ(std::system(("rm -rf '" + m_home + "' '" + m_home + ".moved-out' '" + rootdir + "' '" + movedOut +
                                   "' " + race +
                                   "/stop && cp -a " + laid + "/home '" + m_home + "' && cp -a " + laid + "/rootdir '" +
                                   rootdir + "' && mkdir '" + movedOut + "'")
                                      .c_str()),
                      0);
            // The account's folders, by their inodes, once it widened their rights.
            const std::set<ino_t> itsFolders = Widen(c.account, {m_home, rootdir}, widened);
            // The steps as the repair prints them for the layout as laid again (each object's
            // inode its own), before the account races them.
            const std::vector<std::string> steps = Renumbered(printed);
            const std::vector<std::string> walked = {raced, rootdir};
            pid_t polling = -1;
            if (all)
            {
                polling = Racer(c.account, accounts.at(c.account), walked, raced, {race + "/root", race + "/other"},
                                race + "/stop", ownFolders);
                ASSERT_GT(polling, 0);
            }
            // The steps from one to another, each once the one before succeeded; whether all did.
            // The folders the steps gave to root and have not given back yet, in order.
            std::vector<std::string> taken;
            const std::string takes = "chown -h 0 ", gives = "chown -h " + std::to_string(c.account) + " ";
            const auto follow = [&](size_t from, size_t to)
            {
                // (In one shell, which notes each step done.)
                const std::string done = race + "/done";
                std::string commands = "true";
                for (size_t at = from; at < to; ++at)
                    commands += " && " + steps[at] + " && echo " + std::to_string(at) + " >>" + done;
                const bool all = std::system(("rm -f " + done + " && { " + commands + "; } 2>/dev/null").c_str()) == 0;
                std::ifstream notes(done);
                for (size_t at = 0; notes >> at;)
                    if (steps[at].rfind(takes, 0) == 0)
                        taken.push_back(steps[at].substr(takes.size()));
                    else if (steps[at].rfind(gives, 0) == 0)
                        taken.erase(std::remove(taken.begin(), taken.end(), steps[at].substr(gives.size())),
                                    taken.end());
                return all;
            };
            if (all || follow(0, racedAt))
            {
                if (!all)
                {
                    const pid_t once = Racer(c.account, accounts.at(c.account), walked, raced,
                                             {race + (racedAt % 2 == 0 ? "/root" : "/other")}, "");
                    int status = 0;
                    ASSERT_EQ(::waitpid(once, &status, 0), once);
                    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the racer failed";
                }
                follow(all ? 0 : racedAt, steps.size());
            }
            if (all)
            {
                std::ofstream(race + "/stop") << "stop\n";
                int status = 0;
                ASSERT_EQ(::waitpid(polling, &status, 0), polling);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the racer failed";
            }
            // Where a check stopped the commands, the way out: each folder the commands had
            // given to root given back with what the line ends with for it (its write, then
            // its owner), the deepest first. No folder of the account's is then root's.
            for (auto folder = taken.rbegin(); folder != taken.rend(); ++folder)
                for (const std::string& step : steps)
                    if ((step.rfind("chmod ", 0) == 0 && step.find("+w ") != std::string::npos &&
                         step.substr(step.find("+w ") + 3) == *folder) ||
                        step == gives + *folder)
                    {
                        EXPECT_EQ(std::system(step.c_str()), 0) << step;
                    }
            for (const std::string& top : {m_home, rootdir, movedOut, m_home + ".moved-out"})
            {
                std::error_code error;
                for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::end(it);
                     it.increment(error))
                {
                    struct stat info{};
                    if (::lstat(it->path().c_str(), &info) == 0 && itsFolders.count(info.st_ino) != 0)
                    {
                        EXPECT_EQ(info.st_uid, c.account) << it->path() << ", the account's folder, is not its own";
                    }
                }
            }
            const auto now = owned();
            for (const auto& [path, was] : untouched)
            {
                const auto found = now.find(path);
                EXPECT_TRUE(found != now.end() && found->second == was)
                    << path << " was " << was << ", and is " << (found == now.end() ? "gone" : found->second);
            }
            for (const auto& [path, is] : now)
                EXPECT_TRUE(untouched.count(path) != 0) << path << " was made: " << is;
        }
    }
    fs::remove_all(rootdir);
    fs::remove_all(movedOut);
    fs::remove_all(race);
    fs::remove_all(m_home + ".moved-out");
    fs::remove_all(inTmp);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RemediesFollowedAsPrinted,
                         ::testing::Range<size_t>(0, RemediesFollowedAsPrinted::cShares));

// The home's account swapping its database link, once the repair has followed the way as
// the account and before the repair follows it itself, for a link to root's private file
// in root's 0700 folder, or to a name missing there: refused with status 2 and the same
// line for both (the way is not the one the account followed), root's file neither opened
// nor read, nothing made in the home.
TEST_F(RepairDatabaseTest, FollowsOnlyTheWayTheHomesOwnerFollowed)
{
    const std::string rootpriv = m_home + "-rootpriv";
    const std::string tools = m_home + "-tools";
    const std::string account = std::to_string(cOwner) + ":" + std::to_string(cOwner);
    const std::string says = "repair_database: " + m_home +
                             "/OZProcessor.db changed while it was found (the repair's way to it is not the home's "
                             "owner's): nothing was made; run the repair again\n";
    for (const std::string target : {"root.db", "missing.db"})
    {
        SCOPED_TRACE(target);
        SeedHome();
        ASSERT_TRUE(OverwritePage(Leaf(1)));
        const std::string damaged = ReadWhole(Database());
        ASSERT_EQ(std::system(("chown -R " + account + " '" + m_home + "'").c_str()), 0);
        fs::remove_all(rootpriv);
        ASSERT_TRUE(fs::create_directory(rootpriv));
        fs::copy_file(cShippedHome / "OZProcessor.db", rootpriv + "/root.db");
        ASSERT_EQ(::chmod((rootpriv + "/root.db").c_str(), 0600), 0);
        ASSERT_EQ(::chmod(rootpriv.c_str(), 0700), 0);
        fs::remove_all(tools);
        ASSERT_TRUE(fs::create_directory(tools));
        std::ofstream(tools + "/hook") << "#!/bin/sh\n[ \"$1\" = 'owner followed' ] || exit 0\ncd '" << m_home
                                       << "' && mv OZProcessor.db OZProcessor.db.moved && ln -s '" << rootpriv << "/"
                                       << target << "' OZProcessor.db && chown -h " << account << " OZProcessor.db\n";
        fs::permissions(tools + "/hook", fs::perms::owner_all);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, (rootpriv + "/root.db").c_str(), IN_OPEN | IN_ACCESS), 0);

        std::string output;
        EXPECT_EQ(RepairScript::Run(m_home, output, "", tools + "/hook"), 2) << output;
        EXPECT_EQ(output, says);
        char events[4096];
        EXPECT_LE(::read(watch, events, sizeof(events)), 0) << "root's file was opened or read";
        ::close(watch);
        EXPECT_TRUE(ReadWhole(Database() + ".moved") == damaged) << "the file was changed";
        EXPECT_TRUE(FilesNamed("OZProcessor.").size() == 2u) << "something was made in the home";
    }
    fs::remove_all(rootpriv);
    fs::remove_all(tools);
}

// The service's layout whose card folder is root's and gives its group's other accounts a
// right, where the database's path leads to a file that is not the account's (root's, as a
// link the account laid may lead to): no remedy moves it into the account's reach; the way
// to it, through the account's home, is refused first.
TEST_F(RepairDatabaseTest, MovesNoFileThatIsNotTheAccountsIntoItsReach)
{
    SeedHome();
    const std::string account = std::to_string(cOwner) + ":" + std::to_string(cOwner);
    ASSERT_EQ(std::system(("chown -R " + account + " '" + m_home + "'").c_str()), 0);
    ASSERT_EQ(std::system(("cd '" + m_home + "' && mkdir card && mv OZProcessor.db card/ && ln -s card/OZProcessor.db "
                           "OZProcessor.db && chown -h " + account + " OZProcessor.db && chown 0:65534 card && "
                           "chmod 0750 card && chown 0:0 card/OZProcessor.db && chmod 0600 card/OZProcessor.db")
                              .c_str()),
              0);
    std::string output;
    EXPECT_EQ(RepairScript::Run(m_home, output), 2) << output;
    EXPECT_EQ(output, "repair_database: the way from " + m_home + "/OZProcessor.db to " + m_home +
                          "/card/OZProcessor.db passes the folder " + m_home + ", which belongs to another account "
                          "(65534) than the file's (0) or root: nothing was replaced\n");
    struct stat info{};
    ASSERT_EQ(::lstat((m_home + "/card/OZProcessor.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The service's layout with root's closed card folder, whose remedy is two groups of
// commands: between them the account puts a folder of its own in the place of card (the
// home is its own again), and, once root made card/ozprocessor in it, swaps that for a link
// to root's closed folder. The second group checks card to be root's as it runs, so root's
// file in that folder stays as it was.
TEST_F(RepairDatabaseTest, EachGroupOfARemedysCommandsChecksTheFoldersItPasses)
{
    uid_t account = 54321;
    while (::getpwuid(account) != nullptr || ::getgrgid(account) != nullptr)
        ++account;
    const std::string u = std::to_string(account);
    const std::string rootpriv = m_home + "-rootpriv";
    SeedHome();
    ASSERT_TRUE(OverwritePage(Leaf(1)));
    ASSERT_EQ(std::system(("mkdir -m 0700 '" + rootpriv + "' && echo root >'" + rootpriv + "/OZProcessor.db' && cd '" +
                           m_home + "' && mkdir card && mv OZProcessor.db card/ && ln -s card/OZProcessor.db "
                           "OZProcessor.db && chown -hR " + u + ":" + u + " . && chown 0:0 card && chmod 0700 card")
                              .c_str()),
              0);
    const auto asAccount = [&](const std::string& command)
    {
        return std::system(("setpriv --reuid=" + u + " --regid=" + u + " --clear-groups sh -c 'cd \"" + m_home +
                            "\" && " + command + "'")
                               .c_str());
    };
    std::string output;
    ASSERT_EQ(RepairScript::Run(m_home, output), 2) << output;
    std::vector<std::string> groups;
    for (size_t open = output.find('('); open != std::string::npos; open = output.find('(', open + 1))
        if (output.compare(open + 1, 5, "find ") == 0 || output.compare(open + 1, 6, "chmod ") == 0 ||
            output.compare(open + 1, 6, "chown ") == 0)
            groups.push_back(output.substr(open + 1, output.find(')', open) - open - 1));
    ASSERT_EQ(groups.size(), 2u) << output;
    ASSERT_EQ(std::system(groups[0].c_str()), 0) << groups[0];
    ASSERT_EQ(asAccount("mv card card.old && mkdir card && echo account >card/OZProcessor.db"), 0);
    std::string commands = groups[1] + " && ";
    for (size_t at = 0, end = 0; (end = commands.find(" && ", at)) != std::string::npos; at = end + 4)
    {
        const std::string command = commands.substr(at, end - at);
        if (std::system(command.c_str()) != 0)
            break;
        if (command.rfind("mkdir ", 0) == 0)
        {
            ASSERT_EQ(asAccount("mv card/ozprocessor card/made && ln -s \"" + rootpriv + "\" card/ozprocessor"), 0);
        }
    }
    EXPECT_EQ(ReadWhole(rootpriv + "/OZProcessor.db"), "root\n") << "root's file was replaced";
    struct stat info{};
    ASSERT_EQ(::lstat((rootpriv + "/OZProcessor.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    ASSERT_EQ(::lstat(rootpriv.c_str(), &info), 0);
    EXPECT_TRUE(info.st_uid == 0 && (info.st_mode & 07777) == 0700) << "root's folder was changed";
    ASSERT_EQ(::lstat((m_home + "/card.old").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "root's card folder was given away";
    fs::remove_all(rootpriv);
}
