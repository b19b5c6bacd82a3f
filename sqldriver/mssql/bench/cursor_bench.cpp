// A full cursor scan of 100,000 rows through the whole stack (the engine core's DbiOpenTable and
// DbiGetNextRecord, mssdriver loaded by its type, NTWDBLIB.DLL, the simulated server) beside a
// bare SQLite step loop over the simulator's own database file, in the same run; then 10,000
// key lookups through a cursor on the table's unique index (the core's GetRecordForKey entry)
// beside SQLite's lookups of the same keys by a prepared statement over the same file, and
// beside the same lookups as bare NTWDBLIB.DLL batches (what the simulated server and its
// client library take of the cursor's time). The sides run in five interleaved passes; each side
// reports its median time per row or lookup, each ratio (the cursor's time over SQLite's and over
// the bare batches') the median of the passes' ratios with their least and greatest
// (mssql_rows_bench shows the same split for fetching rows).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "rowtable.h"
#include "testkit.h"
#include "ulmex_test.h"

namespace {

using namespace msbench;

// The engine core's configuration: mssdriver by its type, the alias BENCH on the server.
void Configure(const fs::path& dir) {
    std::ofstream(dir / "ulmex.cfg")
        << "[DRIVERS\\MSSQL\\SETTINGS]\nLIBRARY = " MSSDRIVER_FILE "\nTYPE = SERVER\n"
           "[DATABASES\\BENCH\\DEFINITION]\nTYPE = MSSQL\n"
           "[DATABASES\\BENCH\\DB OPEN]\nSERVER NAME = BENCH\n"
           "DATABASE NAME = pubs\nUSER NAME = sa\nPASSWORD = pw\n";
}

// A read cursor on t (in the index's order when one is named), its record buffer and the offset
// of k in it; null when the table does not open.
CursorObj* OpenTable(DbObj* db, const char* index, std::vector<std::uint8_t>* record,
                     std::uint16_t* at) {
    CursorObj* c = nullptr;
    if (DbiOpenTable(db, "t", nullptr, index, nullptr, 0, OPEN_READONLY, SHARE_SHARED, XLT_PHYSICAL,
                     0, nullptr, &c))
        return nullptr;
    CURProps p{};
    DbiGetCursorProps(c, &p);
    std::vector<FLDDesc> fields(p.fieldCount);
    DbiGetFieldDescs(c, fields.data());
    record->assign(p.recordSize, 0);
    *at = fields[0].offset;
    return c;
}

double ThroughTheCursor(DbObj* db, std::int64_t* checksum) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> record;
    std::uint16_t at = 0;
    CursorObj* c = OpenTable(db, nullptr, &record, &at);
    if (!c) return 0;
    std::int64_t sum = 0;
    while (DbiGetNextRecord(c, 0, record.data(), nullptr) == DBIERR_NONE) {
        std::int32_t k;
        std::memcpy(&k, &record[at], 4);
        sum += k;
    }
    DbiCloseCursor(&c);
    *checksum = sum;
    return Seconds(start);
}

constexpr int kLookups = 10'000;

// The same keys for both sides, spread over the table.
std::vector<std::int32_t> LookupKeys() {
    std::mt19937 random(23);
    std::vector<std::int32_t> keys(kLookups);
    for (std::int32_t& k : keys) k = static_cast<std::int32_t>(random() % kRows);
    return keys;
}

double LookupsThroughTheCursor(DbObj* db, const std::vector<std::int32_t>& keys,
                               std::int64_t* checksum) {
    std::vector<std::uint8_t> record;
    std::uint16_t at = 0;
    CursorObj* c = OpenTable(db, "t_k", &record, &at);
    if (!c) return 0;
    const auto start = std::chrono::steady_clock::now();
    std::int64_t sum = 0;
    std::uint8_t key[6];
    const std::int16_t present = 1;
    std::memcpy(key + 4, &present, 2);
    for (const std::int32_t k : keys) {
        std::memcpy(key, &k, 4);
        if (UlxGetRecordForKey(c, 1, 0, 0, key, record.data())) break;
        std::int32_t found;
        std::memcpy(&found, &record[at], 4);
        sum += found;
    }
    const double t = Seconds(start);
    DbiCloseCursor(&c);
    *checksum = sum;
    return t;
}

double SqliteLookups(const fs::path& file, const std::vector<std::int32_t>& keys,
                     std::int64_t* checksum) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT k, name, amount, day, flag FROM \"dbo.t\" WHERE k = ?", -1, &s,
                       nullptr);
    std::int64_t sum = 0;
    for (const std::int32_t k : keys) {
        sqlite3_bind_int(s, 1, k);
        if (sqlite3_step(s) == SQLITE_ROW) sum += ReadSqliteRow(s);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    const double t = Seconds(start);
    sqlite3_close(db);
    *checksum = sum;
    return t;
}

// The DB-Library entries the bare lookups call, linked rather than bound by name.
struct LinkedDbLib {
    decltype(&::dblogin) dblogin = ::dblogin;
    decltype(&::dbsetlname) dbsetlname = ::dbsetlname;
    decltype(&::dbopen) dbopen = ::dbopen;
    decltype(&::dbuse) dbuse = ::dbuse;
    decltype(&::dbcmd) dbcmd = ::dbcmd;
    decltype(&::dbsqlexec) dbsqlexec = ::dbsqlexec;
    decltype(&::dbresults) dbresults = ::dbresults;
    decltype(&::dbbind) dbbind = ::dbbind;
    decltype(&::dbnextrow) dbnextrow = ::dbnextrow;
    decltype(&::dbclose) dbclose = ::dbclose;
    decltype(&::dbfreelogin) dbfreelogin = ::dbfreelogin;
};

double DbLibLookups(const std::vector<std::int32_t>& keys, std::int64_t* checksum) {
    char text[96];
    return BareDbLibBatches(
        LinkedDbLib{}, keys.size(),
        [&](std::size_t i) {
            std::snprintf(text, sizeof text, "%s WHERE k = %d", kSelect, static_cast<int>(keys[i]));
            return text;
        },
        checksum);
}

void CursorScanBesideBareSqlite(benchmark::State& state) {
    const testkit::TempDir scratch("msscursor-");
    const fs::path dir = scratch.Path();
    Fixture(dir);
    sqlsim_exec("BENCH", "pubs", "sa", "CREATE UNIQUE INDEX t_k ON t (k)");
    Configure(dir);
    DbObj* db = nullptr;
    if (UlxStartup((dir / "ulmex.cfg").c_str()) ||
        DbiOpenDatabase("BENCH", nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db)) {
        state.SkipWithError("the driver did not open the database");
        return;
    }
    const std::int64_t expected = static_cast<std::int64_t>(kRows) * (kRows - 1) / 2;
    const std::vector<std::int32_t> keys = LookupKeys();
    std::int64_t keySum = 0;
    for (const std::int32_t k : keys) keySum += k;
    // A side that misses a row or key in any pass fails the run.
    bool complete = true;
    auto checked = [&complete](double seconds, std::int64_t sum, std::int64_t wanted) {
        complete = complete && sum == wanted;
        return seconds;
    };
    for (auto _ : state) {
        std::int64_t sum = 0;
        const auto scan =
            Interleaved({[&] { return checked(BareSqlite(dir / "pubs.db", &sum), sum, expected); },
                         [&] { return checked(ThroughTheCursor(db, &sum), sum, expected); }});
        state.counters["sqlite_us"] = Median(scan[0]) * 1e6 / kRows;
        state.counters["cursor_us"] = Median(scan[1]) * 1e6 / kRows;
        RatioCounters(state, "ratio", scan[1], scan[0]);
        const auto lookups = Interleaved(
            {[&] { return checked(SqliteLookups(dir / "pubs.db", keys, &sum), sum, keySum); },
             [&] { return checked(LookupsThroughTheCursor(db, keys, &sum), sum, keySum); },
             [&] { return checked(DbLibLookups(keys, &sum), sum, keySum); }});
        state.counters["sqlite_lookup_us"] = Median(lookups[0]) * 1e6 / kLookups;
        state.counters["cursor_lookup_us"] = Median(lookups[1]) * 1e6 / kLookups;
        state.counters["dblib_lookup_us"] = Median(lookups[2]) * 1e6 / kLookups;
        RatioCounters(state, "lookup_ratio", lookups[1], lookups[0]);
        RatioCounters(state, "lookup_ratio_dblib", lookups[1], lookups[2]);
        if (!complete) state.SkipWithError("a side did not read every row or find every key");
    }
    DbiCloseDatabase(&db);
    UlxShutdown();
    sqlsim_reset();
}
BENCHMARK(CursorScanBesideBareSqlite)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
