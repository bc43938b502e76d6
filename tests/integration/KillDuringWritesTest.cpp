// Configuration writes killed at random moments: the daemon is started, a client keeps
// it writing and SIGKILL comes at a moment drawn from a seed, again and again. The writes:
// backups; rows the front end wrote, named in reload hints; the trip log; registrations
// of boards and displays on the board link and an NMEA 2000 device's record; bursts of
// display definitions that keep the write queue busy with hundreds of rows; and in every
// third round a restore from a backup file.
//
// After every kill the table passes SQLite's integrity check; every row written before the
// kill is there (a front-end row as written, a row the daemon wrote with a value at least
// as new as the one last seen in the table); every backup file is whole (or absent); a
// restore is all or nothing (its marker rows all there, or none of them, and all when the
// restore was reported done); and the next start logs no error line that a clean start
// does not.
//
// OZP_KILL_ROUNDS sets the number of kills (3 by default), OZP_KILL_SEED the seed (a
// random one by default); the seed is printed, so that a failing run can be repeated.
#include "config/Archive.h"
#include "config/ConfigNames.h"
#include "integration/BoardLinkPeer.h"
#include "integration/CurlClient.h"
#include "integration/DaemonFixture.h"
#include "integration/N2kPeer.h"
#include "integration/SqliteTool.h"
#include "support/MulticastProbe.h"

#include <atomic>
#include <chrono>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using BoardLinkPeer::TextMessage;
using Clock = std::chrono::steady_clock;

// The NMEA 2000 device whose record the registry keeps rewriting (its model changes).
constexpr uint64_t cDeviceName = 0x8123456789AB0D0EULL;
constexpr uint8_t cDeviceAddress = 41;
// Keys per display definition section: one burst queues twice as many rows, more than one
// pass of the write queue takes.
constexpr int cDefinitionKeys = 300;
// Marker rows of a restore file.
constexpr int cRestoreMarkers = 200;

bool Digits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The number that grows with every write of a row the daemon writes: "q<n>" for the
// definitions and the device model the test sends, the last-seen time (ms) for a
// registration row "address,instance,last seen[,sender]"; -1 for anything else
// (half-written).
long long Sequence(const std::string& value)
{
    if (value.size() > 1 && value[0] == 'q' && Digits(value.substr(1)))
        return std::stoll(value.substr(1));
    std::vector<std::string> fields;
    for (size_t start = 0;;)
    {
        const size_t comma = value.find(',', start);
        fields.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (fields.size() < 3 || fields.size() > 4 || fields[2].empty() || !Digits(fields[2]) || fields[2].size() > 18 ||
        (fields.size() == 4 && (fields[3].empty() || !Digits(fields[3]))))
        return -1;
    return std::stoll(fields[2]);
}

// Section and key (lower case, as rows match case-blind) to value.
using Rows = std::map<std::pair<std::string, std::string>, std::string>;

class KillDuringWritesTest : public DaemonFixture
{
protected:
    std::string Database() const { return m_home + "/OZProcessor.db"; }

    static unsigned long Setting(const char* name, unsigned long fallback)
    {
        const char* text = std::getenv(name);
        return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 10) : fallback;
    }

    // The error lines of the run whose lines start at skip.
    std::set<std::string> ErrorLines(size_t skip) const
    {
        std::set<std::string> errors;
        const std::vector<std::string> lines = EventLogLines();
        for (size_t i = skip; i < lines.size(); ++i)
            if (lines[i].find(" Error:") != std::string::npos)
                errors.insert(Body(lines[i]));
        return errors;
    }

    // Starts the daemon and waits for its start-up line; the error lines of the start.
    std::set<std::string> StartUp()
    {
        const size_t before = EventLogLines().size();
        EXPECT_TRUE(Start());
        EXPECT_TRUE(WaitForLogLine("- Start up completed OK -", cStartUpTimeoutMs, before));
        return ErrorLines(before);
    }

    // A backup file is whole: it holds the web server's section and the restore's check
    // takes it (the daemon's backups begin with the header, so their mark must be last and
    // match every byte before it; the test's own restore files have neither).
    static bool Whole(const std::string& text)
    {
        std::string reason;
        return text.find("\r\n[websocket]\r\n") != std::string::npos && Archive::CheckBackup(text, reason);
    }

    // The backup files, or with ".tmp" the temporary files a backup writes first.
    std::vector<std::string> BackupFiles(const std::string& ending = ".dbbackup") const
    {
        std::vector<std::string> names;
        DIR* folder = ::opendir((m_home + "/database").c_str());
        if (folder == nullptr)
            return names;
        while (dirent* entry = ::readdir(folder))
        {
            const std::string name = entry->d_name;
            if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
                names.push_back(name);
        }
        ::closedir(folder);
        return names;
    }

    // The rows the daemon writes with a growing number in their values.
    Rows NumberedRows() const
    {
        const std::string device = "candevices:" + std::to_string(cDeviceName);
        const std::string text = SqliteTool::Query(
            Database(), "SELECT lower(section)||char(31)||lower(key)||char(31)||value FROM tblConfig WHERE "
                        "lower(section) IN ('display','mfdpagedef','8461slotdef') OR (lower(section)='" +
                            device + "' AND lower(key)='model');");
        Rows rows;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line))
        {
            const size_t first = line.find('\x1f');
            const size_t second = first == std::string::npos ? first : line.find('\x1f', first + 1);
            if (second == std::string::npos)
                ADD_FAILURE() << "unreadable row " << line;
            else
                rows[{line.substr(0, first), line.substr(first + 1, second - first - 1)}] = line.substr(second + 1);
        }
        return rows;
    }

    // The marker rows of restores: tag to count.
    std::map<std::string, int> RestoreMarkers() const
    {
        std::map<std::string, int> markers;
        std::istringstream lines(SqliteTool::Query(
            Database(), "SELECT value||' '||count(*) FROM tblConfig WHERE lower(section)='killrestore' GROUP BY value;"));
        std::string tag;
        int count = 0;
        while (lines >> tag >> count)
            markers[tag] = count;
        return markers;
    }

    // What is known to be in the table: the front-end rows, and for each numbered row the
    // value with the highest number seen there.
    struct Committed
    {
        std::set<std::string> frontEndRows;
        Rows numbered;
        // The tag of the restore that took effect last ("" before any).
        std::string restoreTag;

        void Observe(const Rows& rows)
        {
            for (const auto& row : rows)
            {
                auto known = numbered.find(row.first);
                if (Sequence(row.second) >= 0 &&
                    (known == numbered.end() || Sequence(row.second) > Sequence(known->second)))
                    numbered[row.first] = row.second;
            }
        }
    };

    // A restore file of what is known to be in the table, with its marker rows: a restore
    // of it takes nothing away that the test expects to find.
    void WriteRestoreFile(const std::string& name, const std::string& tag, const Committed& committed)
    {
        std::map<std::string, std::vector<std::string>> sections;
        sections["websocket"] = {"Enabled=true", "Port=8080"};
        sections["settings"] = {"RunSystemCommands=false"};
        for (const std::string& row : committed.frontEndRows)
            sections["killtest"].push_back(row + "=" + row);
        for (const auto& row : committed.numbered)
            sections[row.first.first].push_back(row.first.second + "=" + row.second);
        for (int i = 0; i < cRestoreMarkers; ++i)
            sections["killrestore"].push_back("m" + std::to_string(i) + "=" + tag);
        std::string content;
        for (const auto& section : sections)
        {
            content += "\r\n[" + section.first + "]\r\n";
            for (const std::string& line : section.second)
                content += line + "\r\n";
        }
        const std::string temporary = m_home + "/database/restore.tmp";
        FILE* file = std::fopen(temporary.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
        ASSERT_EQ(std::fclose(file), 0);
        ASSERT_EQ(std::rename(temporary.c_str(), (m_home + "/database/" + name).c_str()), 0);
    }

    // The boards and the display register again, and the device tells its (new) model.
    static void Register(long long sequence)
    {
        MulticastProbe::SendToGroup(2030, TextMessage(17, 2, 'S', 0, "{RG~KILLKVR2,172.16.0.50}"));
        MulticastProbe::SendToGroup(2030, TextMessage(36, 3, 'S', 0, "REG~KILLKVR3,172.16.0.51"));
        MulticastProbe::SendToGroup(2030, TextMessage(8, 4, 'S', 0, "{RE~KILLMFD4,172.16.0.52}"));
        N2kPeer::Announce(cDeviceName, cDeviceAddress, ("q" + std::to_string(sequence)).c_str());
    }

    // A display sends every page and slot definition anew: hundreds of queued rows.
    static void SendDefinitions(long long sequence)
    {
        const std::string value = "~q" + std::to_string(sequence) + "}";
        for (int key = 0; key < cDefinitionKeys; ++key)
        {
            MulticastProbe::SendToGroup(2030, TextMessage(8, 4, 'S', 0, "{PDK" + std::to_string(key) + value));
            MulticastProbe::SendToGroup(2030, TextMessage(8, 4, 'S', 0, "{PSK" + std::to_string(key) + value));
        }
    }

    void ExpectNothingLost(const Committed& committed, const std::string& restoreTag, bool restoreReported)
    {
        EXPECT_EQ(SqliteTool::Query(Database(), "PRAGMA integrity_check;"), "ok");
        for (const std::string& row : committed.frontEndRows)
            EXPECT_EQ(SqliteTool::Query(Database(), "SELECT value FROM tblConfig WHERE lower(section)='killtest' AND "
                                                    "lower(key)='" +
                                                        row + "';"),
                      row)
                << "row lost";

        const Rows rows = NumberedRows();
        for (const auto& row : rows)
            EXPECT_GE(Sequence(row.second), 0) << row.first.first << "/" << row.first.second << " is half-written: "
                                               << row.second;
        for (const auto& known : committed.numbered)
        {
            const auto found = rows.find(known.first);
            if (found == rows.end())
                ADD_FAILURE() << known.first.first << "/" << known.first.second << " lost";
            else
                EXPECT_GE(Sequence(found->second), Sequence(known.second))
                    << known.first.first << "/" << known.first.second << " went back from " << known.second;
        }

        // A restore is there whole or not at all.
        const std::map<std::string, int> markers = RestoreMarkers();
        if (markers.empty())
        {
            EXPECT_TRUE(committed.restoreTag.empty()) << "the restore " << committed.restoreTag << " lost";
            EXPECT_FALSE(restoreReported) << "the restore " << restoreTag << " reported done is not there";
        }
        else
        {
            ASSERT_EQ(markers.size(), 1u) << "rows of two restores";
            const std::string& tag = markers.begin()->first;
            EXPECT_EQ(markers.begin()->second, cRestoreMarkers) << "restore " << tag << " half-written";
            EXPECT_TRUE(tag == committed.restoreTag || tag == restoreTag) << "unknown restore " << tag;
            EXPECT_TRUE(!restoreReported || tag == restoreTag) << "the restore reported done is not there";
        }

        for (const std::string& file : BackupFiles())
            EXPECT_TRUE(Whole(ReadFile("database/" + file))) << file << " is half-written";
    }
};
} // namespace

TEST_F(KillDuringWritesTest, NothingCommittedIsLostAndNothingIsHalfWritten)
{
    const unsigned long rounds = Setting("OZP_KILL_ROUNDS", 3);
    const unsigned long seed = Setting("OZP_KILL_SEED", std::random_device{}());
    std::cout << "kill test seed " << seed << " (OZP_KILL_SEED), " << rounds << " kills" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));

    SeedFile("OZProc/conf/OZ_Config.cfg", "[Connections]\nUseDb=true\n[Database]\nDatabasePath=OZProcessor.db\n"
                                          "[WebSocket]\nEnabled=true\nPort=8080\n[Settings]\nRunSystemCommands=false\n");
    SeedFile("www/logs/DataLogs/.keep", "");
    SeedFile("database/.keep", "");

    // A clean start and stop: its error lines are the ones a start may have.
    const std::set<std::string> cleanErrors = StartUp();
    StopCleanly();

    Committed committed;
    // Backups the daemon reported written.
    std::set<std::string> committedBackups;
    long long sequence = 0;
    std::map<std::string, int> restores;
    for (unsigned long round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE("kill " + std::to_string(round) + " of seed " + std::to_string(seed));
        const size_t roundLines = EventLogLines().size();
        const std::set<std::string> errors = StartUp();
        for (const std::string& error : errors)
            EXPECT_EQ(cleanErrors.count(error), 1u) << "start after a kill logged: " << error;

        // The kill comes at a seeded moment within the first two seconds of writing; in a
        // round with a restore, within two seconds after the restore is due: before it, while it
        // is written, or after it ended the process.
        const bool restoreRound = round % 3 == 2;
        const int restoreAtMs = std::uniform_int_distribution<int>(0, 1500)(random);
        const int killAtMs = restoreRound ? restoreAtMs + std::uniform_int_distribution<int>(0, 2000)(random)
                                          : std::uniform_int_distribution<int>(0, 2000)(random);
        const std::string restoreTag = "r" + std::to_string(round);

        std::atomic<bool> stop{false};
        std::atomic<bool> restoreAsked{false};
        long long firstDefinitions = -1;
        long long lastDefinitions = -1;
        bool restoreReported = false;
        std::set<std::string> backupsWritten;
        const Clock::time_point begin = Clock::now();
        std::thread writer([&, round] {
            bool restoreDue = restoreRound;
            for (int i = 0; !stop.load() && !restoreReported; ++i)
            {
                int status = -1;
                if (restoreDue && Clock::now() - begin >= std::chrono::milliseconds(restoreAtMs))
                {
                    restoreDue = false;
                    const std::string name = "kr" + std::to_string(round) + ".dbbackup";
                    WriteRestoreFile(name, restoreTag, committed);
                    restoreAsked = true;
                    restoreReported = CurlClient::Get("databaseupdated=restore&backupname=" + name, status)
                                          .find("Ok, Restarting") != std::string::npos;
                    continue;
                }
                const std::string name = "k" + std::to_string(round) + "n" + std::to_string(i);
                switch (i % 6)
                {
                case 0:
                    if (CurlClient::Get("databaseupdated=backup&backupname=" + name, status).find("Backup Ok") !=
                        std::string::npos)
                        backupsWritten.insert(name);
                    break;
                case 1:
                    if (SqliteTool::Run(Database(), "INSERT INTO tblConfig(section, key, value) VALUES('KillTest', '" +
                                                        name + "', '" + name + "');"))
                    {
                        committed.frontEndRows.insert(name);
                        CurlClient::Get("databaseupdated=KillTest", status);
                    }
                    break;
                case 2:
                    CurlClient::Get("settriplog=" + std::to_string(i % 100) + ".5", status);
                    break;
                case 3:
                    Register(++sequence);
                    break;
                case 4:
                    SendDefinitions(++sequence);
                    firstDefinitions = firstDefinitions < 0 ? sequence : firstDefinitions;
                    lastDefinitions = sequence;
                    break;
                default:
                    committed.Observe(NumberedRows());
                    break;
                }
            }
        });
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(killAtMs));
        Signal(SIGKILL);
        int status = 0;
        const bool exited = WaitForExit(20000, status);
        stop = true;
        writer.join();
        ASSERT_TRUE(exited);
        // A restore ends the process itself once it is done.
        if (status == 0)
        {
            EXPECT_TRUE(restoreAsked.load()) << "the daemon ended by itself";
        }
        else
        {
            EXPECT_EQ(status, 128 + SIGKILL);
        }

        ExpectNothingLost(committed, restoreTag, restoreReported || status == 0);
        const std::map<std::string, int> markers = RestoreMarkers();
        if (markers.count(restoreTag) != 0)
            committed.restoreTag = restoreTag;
        for (const std::string& name : backupsWritten)
            committedBackups.insert(name);
        for (const std::string& name : committedBackups)
        {
            bool found = false;
            for (const std::string& file : BackupFiles())
                found = found || file.rfind(name + "_", 0) == 0;
            EXPECT_TRUE(found) << "backup " << name << " lost";
        }
        // Definitions written in the round, and those behind its last burst: still queued
        // when the kill came (or dropped on the link).
        const Rows rows = NumberedRows();
        int written = 0;
        int behind = 0;
        for (const auto& row : rows)
        {
            const bool definition = row.first.first == "mfdpagedef" || row.first.first == "8461slotdef";
            written += definition && firstDefinitions >= 0 && Sequence(row.second) >= firstDefinitions ? 1 : 0;
            behind += definition && Sequence(row.second) < lastDefinitions ? 1 : 0;
        }
        committed.Observe(rows);
        // Where the kill caught the restore: "begun" when its first line was logged.
        std::string restore;
        if (restoreRound)
        {
            restore = markers.count(restoreTag) != 0 ? "done"
                      : WaitForLogLine("Restore of Database from file kr", 0, roundLines) ? "begun, not done"
                                                                                            : "not begun";
            ++restores[restore];
            restore = ", restore asked at " + std::to_string(restoreAtMs) + " ms (" + restore + ")";
        }
        std::cout << "kill " << round << " at " << killAtMs << " ms" << restore << ": " << committed.frontEndRows.size()
                  << " front-end rows, " << committed.numbered.size() << " numbered rows; definitions: " << written
                  << " written in the round, " << behind << " behind its last burst; " << committedBackups.size()
                  << " backups, " << BackupFiles(".dbbackup.tmp").size() << " temporary backup files" << std::endl;
        if (HasFatalFailure())
            return;
    }
    for (const auto& restore : restores)
        std::cout << "restores " << restore.first << ": " << restore.second << std::endl;

    const std::set<std::string> errors = StartUp();
    for (const std::string& error : errors)
        EXPECT_EQ(cleanErrors.count(error), 1u) << "start after the last kill logged: " << error;
    StopCleanly();
}
