// What the row benchmarks share: a simulated SQL Server table of 100,000 rows of five columns
// (int, varchar, float, datetime, int) on the server BENCH, and the two bare loops the driver is
// measured beside: a SQLite step loop over the simulator's own file and a DB-Library loop on the
// bare NTWDBLIB.DLL calls over the same SELECT. Each loop answers its time in seconds and the
// sum of the first column.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dblib.h"
#include "sqlsim_test.h"

namespace msbench {

using namespace sqldrv;
namespace fs = std::filesystem;

inline constexpr int kRows = 100'000;
inline constexpr char kSelect[] = "SELECT k, name, amount, day, flag FROM t";

inline double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void Fixture(const fs::path& dir) {
    sqlsim_reset();
    const std::string registry =
        "[server BENCH]\ndialect = mssql\nversion = 6.50.201\nroot = " + dir.string() +
        "\n[database BENCH pubs]\n[user BENCH sa]\npassword = pw\ndatabase = pubs\n";
    sqlsim_config_text(registry.c_str(), dir.c_str());
    sqlsim_exec("BENCH", "pubs", "sa",
                "CREATE TABLE t ( k int not null, name varchar (20) null, amount float null, "
                "day datetime null, flag int null )");
    for (int at = 0; at < kRows;) {
        std::string sql = "BEGIN TRAN ";
        for (int i = 0; i < 1000 && at < kRows; ++i, ++at)
            sql += "INSERT INTO t VALUES (" + std::to_string(at) + ", 'row " + std::to_string(at) +
                   "', " + std::to_string(at) + ".25, 'Jan  5 1996  9:05PM', " +
                   std::to_string(at % 7) + ") ";
        sqlsim_exec("BENCH", "pubs", "sa", (sql + "COMMIT TRAN").c_str());
    }
}

// Every column of a row of kSelect taken out as the driver's fetch does; answers k.
inline std::int32_t ReadSqliteRow(sqlite3_stmt* s) {
    char name[32];
    const unsigned char* text = sqlite3_column_text(s, 1);
    std::snprintf(name, sizeof name, "%s", text ? reinterpret_cast<const char*>(text) : "");
    benchmark::DoNotOptimize(sqlite3_column_double(s, 2));
    benchmark::DoNotOptimize(sqlite3_column_int64(s, 3));
    benchmark::DoNotOptimize(sqlite3_column_int(s, 4));
    benchmark::DoNotOptimize(name);
    return sqlite3_column_int(s, 0);
}

// Each side's time over interleaved passes (a pass runs every side once, in the order given), so
// that a burst of load on the shared machine falls on a few passes rather than on one side.
inline constexpr int kPasses = 5;
inline std::vector<std::vector<double>>
Interleaved(const std::vector<std::function<double()>>& sides) {
    std::vector<std::vector<double>> times(sides.size());
    for (int pass = 0; pass < kPasses; ++pass)
        for (std::size_t i = 0; i < sides.size(); ++i) times[i].push_back(sides[i]());
    return times;
}
inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
// The median, least and greatest of the passes' ratios of one side's time over another's, as
// counters name, name_min and name_max.
inline void RatioCounters(benchmark::State& state, const std::string& name,
                          const std::vector<double>& over, const std::vector<double>& under) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < over.size(); ++i) ratios.push_back(over[i] / under[i]);
    state.counters[name] = Median(ratios);
    state.counters[name + "_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters[name + "_max"] = *std::max_element(ratios.begin(), ratios.end());
}

inline double BareSqlite(const fs::path& file, std::int64_t* checksum) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT k, name, amount, day, flag FROM \"dbo.t\"", -1, &s, nullptr);
    std::int64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) sum += ReadSqliteRow(s);
    sqlite3_finalize(s);
    const double t = Seconds(start);
    sqlite3_close(db);
    *checksum = sum;
    return t;
}

// Bare DB-Library batches through the entries of a library (bound by name, or linked): the
// text of each (text(i), i from 0 to count) sent and its rows bound as the driver binds the
// columns of kSelect; answers the time and the sum of the first column.
template <typename Entries, typename Text>
double BareDbLibBatches(const Entries& lib, std::size_t count, Text text, std::int64_t* checksum) {
    LOGINREC* login = lib.dblogin();
    lib.dbsetlname(login, "sa", DBSETUSER);
    lib.dbsetlname(login, "pw", DBSETPWD);
    DBPROCESS* p = lib.dbopen(login, "BENCH");
    lib.dbuse(p, "pubs");
    const auto start = std::chrono::steady_clock::now();
    std::int64_t sum = 0;
    std::int32_t k = 0, flag = 0;
    char name[32];
    double amount = 0;
    std::uint8_t day[8];
    for (std::size_t i = 0; i < count; ++i) {
        lib.dbcmd(p, text(i));
        lib.dbsqlexec(p);
        while (lib.dbresults(p) == SUCCEED) {
            lib.dbbind(p, 1, INTBIND, 4, reinterpret_cast<BYTE*>(&k));
            lib.dbbind(p, 2, NTBSTRINGBIND, sizeof name, reinterpret_cast<BYTE*>(name));
            lib.dbbind(p, 3, FLT8BIND, 8, reinterpret_cast<BYTE*>(&amount));
            lib.dbbind(p, 4, DATETIMEBIND, 8, day);
            lib.dbbind(p, 5, INTBIND, 4, reinterpret_cast<BYTE*>(&flag));
            while (lib.dbnextrow(p) != NO_MORE_ROWS) sum += k;
        }
    }
    const double t = Seconds(start);
    lib.dbclose(p);
    lib.dbfreelogin(login);
    *checksum = sum;
    return t;
}

} // namespace msbench
