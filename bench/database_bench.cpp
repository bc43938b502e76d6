// Configuration database: queued rows written per second by the maintenance loop's
// drain. Relay closures, time stamps, trip logs and positions are all queued and
// wait for this drain, on a real file (the database lives on the boat's disk, where
// every commit waits for the disk). The table is filled like a configured boat.
#include "config/ConfigManagerImplementation.h"
#include "config/DatabaseAccessImplementation.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
constexpr int cTableRows = 2000;

struct BenchDatabase
{
    // A table of tableRows rows; the extra statements run on it before the daemon's
    // connection opens (a row at the last id, a trigger).
    explicit BenchDatabase(int tableRows = cTableRows, const char* extra = "")
    {
        char pattern[] = "/var/tmp/ozp-db-bench-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        home = dir != nullptr ? dir : "/var/tmp";
        ::setenv("HOME", home.c_str(), 1);
        std::filesystem::create_directories(home + "/OZProc/conf");
        std::ofstream(home + "/OZProc/conf/OZ_Config.cfg")
            << "[Connections]\nUseDb=true\n[Database]\nDatabasePath=bench.db\n";

        sqlite3* raw = nullptr;
        sqlite3_open((home + "/bench.db").c_str(), &raw);
        sqlite3_exec(raw, DatabaseAccessImplementation::cCreateConfigTableSql, nullptr, nullptr, nullptr);
        sqlite3_exec(raw, "BEGIN;", nullptr, nullptr, nullptr);
        for (int row = 0; row < tableRows; ++row)
        {
            std::string sql = "INSERT INTO tblConfig (section,key,value) VALUES ('Section " + std::to_string(row / 25) +
                              "','Key" + std::to_string(row % 25) + "','" + std::to_string(row) + "');";
            sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_exec(raw, extra, nullptr, nullptr, nullptr);
        sqlite3_close(raw);

        config = std::make_unique<ConfigManagerImplementation>();
        database = std::make_unique<DatabaseAccessImplementation>(*config);
        database->ReadConfigurationData();
    }
    ~BenchDatabase()
    {
        database.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    std::string home;
    std::unique_ptr<ConfigManagerImplementation> config;
    std::unique_ptr<DatabaseAccessImplementation> database;
};

// Rows queued between two drains (the argument), then drained as the maintenance
// loop does: one ProcessQueue per tick until the queue is empty.
void BM_DatabaseDrain(benchmark::State& state)
{
    static BenchDatabase bench;
    const int rows = static_cast<int>(state.range(0));
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int row = 0; row < rows; ++row)
        {
            // Half rewrite rows that exist, half are time stamps and relay states.
            if (row % 2 == 0)
                bench.database->QueueDatabaseUpdate("Section " + std::to_string(row % 80), "Key" + std::to_string(row % 25),
                                                    std::to_string(round));
            else
                bench.database->QueueDatabaseUpdate("Status", "Relay" + std::to_string(row % 16), std::to_string(round));
        }
        ++round;
        state.ResumeTiming();
        while (!bench.database->ProcessQueue())
        {
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_DatabaseDrain)->Arg(10)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// A table whose last id is taken (a row at 9223372036854775807): one pass of 500 rewrites
// of rows it holds, into 20,000 rows. A rewrite keeps its row's id and looks for no free
// one: the pass costs what it costs on any table (goal: well under a second).
void BM_RewritesWhenTheLastIdIsTaken(benchmark::State& state)
{
    static BenchDatabase bench(20000, "INSERT INTO tblConfig (id,section,key,value) "
                                      "VALUES (9223372036854775807,'Hand','Made','x');");
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int row = 0; row < static_cast<int>(DatabaseAccessImplementation::cRowsPerPass); ++row)
            bench.database->QueueDatabaseUpdate("Section " + std::to_string(row / 25), "Key" + std::to_string(row % 25),
                                                std::to_string(round));
        ++round;
        state.ResumeTiming();
        bench.database->ProcessQueue();
    }
    state.SetItemsProcessed(state.iterations() * DatabaseAccessImplementation::cRowsPerPass);
}
BENCHMARK(BM_RewritesWhenTheLastIdIsTaken)->UseRealTime()->Unit(benchmark::kMillisecond);

// One pass of 500 queued rows, every second one refused with a failure that ends the
// transaction (SQLite rolls it back, as on some I/O errors): the pass writes the rows
// before the first failure again once and ends, so it costs two commits at most (goal:
// as one pass of good rows, not seconds).
void BM_PassWithRowsThatEndTheTransaction(benchmark::State& state)
{
    static BenchDatabase bench(cTableRows, "CREATE TRIGGER rollback BEFORE INSERT ON tblConfig "
                                           "WHEN NEW.value = 'bad' BEGIN SELECT RAISE(ROLLBACK, 'bad'); END;");
    int round = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int row = 0; row < static_cast<int>(DatabaseAccessImplementation::cRowsPerPass); ++row)
            bench.database->QueueDatabaseUpdate("Pass", "k" + std::to_string(row),
                                                row % 2 ? "bad" : std::to_string(round));
        ++round;
        state.ResumeTiming();
        bench.database->ProcessQueue();
    }
}
BENCHMARK(BM_PassWithRowsThatEndTheTransaction)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
