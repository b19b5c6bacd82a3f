// SELECT statements run by the query engine over a desktop table of a million records of about
// 100 bytes, beside SQLite on the same rows in the same run: a scan whose WHERE keeps 1 % with a
// projection, an ORDER BY on a column without index, a DISTINCT, and the prepare and execute
// of a one-row lookup by key. Every answer is read to its end on both sides. Each side reports
// its time; the ratios are the engine's time over SQLite's. The lookups run twice: with the
// table held by each side across them (SQLite inside one read transaction, the engine with a
// cursor open on the table), and with every statement taking and dropping its table's locks
// itself (SQLite in autocommit, the engine with the table otherwise closed). The engine core's own
// scan of the table (its open and a plain read of every record) is timed too, to tell the core's
// part of the engine's time from the engine's own.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../../platform/enginecore/tests/descriptors.h"
#include "benchrun.h"
#include "sqlengine_abi.h"
#include "ulmex_methods.h"

namespace {

namespace fs = std::filesystem;
using benchrun::Beside;
using benchrun::Check;
using benchrun::ReadAll;
using benchrun::RunStatement;
using benchrun::SqliteRows;
using benchrun::Timed;

constexpr int kRecords = 1'000'000;
// Lookups of different keys, on both sides; the times compared are per lookup.
constexpr int kLookups = 2'000;

const char* const kScan = "SELECT name, v FROM bench WHERE g < 10";
const char* const kSort = "SELECT k, v FROM bench ORDER BY v";
const char* const kDistinct = "SELECT DISTINCT g FROM bench";

// The key of the i-th record: every key once, in an order far from sorted.
std::int32_t KeyOf(int i) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(i) * 7'919) % kRecords + 1);
}
// A value without order, and a group of 1,000.
double ValueOf(int i) {
    return static_cast<double>((static_cast<std::uint32_t>(i) * 2'654'435'761u) % 1'000'003u) / 7.0;
}
std::int32_t GroupOf(int i) {
    return (KeyOf(i) * 31) % 1'000;
}
void NameOf(int i, char* name) {
    std::snprintf(name, 61, "customer %07d with a name long enough", i);
}
std::string LookupText(int i) {
    return "SELECT name FROM bench WHERE k = " + std::to_string(KeyOf(i * 97 + 5));
}

struct Times {
    double scan = 0, sort = 0, distinct = 0, lookup = 0;
    double lookupAlone = 0;            // a lookup that takes and drops its table's locks itself
    double lookupPrepare = 0;          // the prepare's part of a lookup
    double coreOpen = 0, coreScan = 0; // the engine core alone opening the table, reading it
    long long rows = 0;
};

void FillDesktop(DbObj* db) {
    std::vector<FLDDesc> f = {Field("NAME", FLD_ZSTRING, 60), Field("K", FLD_INT32),
                              Field("V", FLD_FLOAT),          Field("D", FLD_DATE),
                              Field("G", FLD_INT32),          Field("TAG", FLD_ZSTRING, 16)};
    std::vector<IDXDesc> x = {Index("", "", {2}, 1)};
    CRTblDesc c{};
    std::strcpy(c.tableName, "bench");
    c.fieldCount = static_cast<std::uint16_t>(f.size());
    c.fields = f.data();
    c.indexCount = static_cast<std::uint16_t>(x.size());
    c.indexes = x.data();
    DbiCreateTable(db, 1, &c);
    CursorObj* cur = nullptr;
    DbiOpenTable(db, "bench", nullptr, nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0, nullptr, &cur);
    CURProps p{};
    DbiGetCursorProps(cur, &p);
    std::vector<std::uint8_t> rec(p.recordSize);
    char name[61];
    for (int i = 0; i < kRecords; ++i) {
        DbiInitRecord(cur, rec.data());
        NameOf(i, name);
        std::int32_t k = KeyOf(i), d = 730'000 + i % 1'000, g = GroupOf(i);
        double v = ValueOf(i);
        DbiPutField(cur, 1, rec.data(), name);
        DbiPutField(cur, 2, rec.data(), &k);
        DbiPutField(cur, 3, rec.data(), &v);
        DbiPutField(cur, 4, rec.data(), &d);
        DbiPutField(cur, 5, rec.data(), &g);
        DbiPutField(cur, 6, rec.data(), const_cast<char*>("tag of the row"));
        DbiInsertRecord(cur, 0, rec.data());
    }
    DbiCloseCursor(&cur);
}

Times EngineRun(const fs::path& dir) {
    Times t;
    DbObj* db = nullptr;
    DbiOpenDatabase(dir.string().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db);
    hQSystem system = nullptr;
    QInit(&system);
    FillDesktop(db);
    CursorObj* cur = nullptr;
    t.coreOpen = Timed([&] {
        DbiOpenTable(db, "bench", nullptr, nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0, nullptr,
                     &cur);
    });
    t.coreScan = Timed([&] { t.rows += ReadAll(cur); });
    DbiCloseCursor(&cur);
    t.scan = Timed([&] { t.rows += RunStatement(db, kScan); });
    t.sort = Timed([&] { t.rows += RunStatement(db, kSort); });
    t.distinct = Timed([&] { t.rows += RunStatement(db, kDistinct); });
    const auto lookups = [&](double* prepare) {
        return Timed([&] {
                   for (int i = 0; i < kLookups; ++i)
                       t.rows += RunStatement(db, LookupText(i).c_str(), 0, prepare);
               }) /
               kLookups;
    };
    t.lookupAlone = lookups(nullptr);
    // Held as SQLite's side holds its read lock: the table's presence and write lock stay taken.
    DbiOpenTable(db, "bench", nullptr, nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0, nullptr, &cur);
    t.lookup = lookups(&t.lookupPrepare);
    t.lookupPrepare /= kLookups;
    DbiCloseCursor(&cur);
    QExit(system);
    DbiCloseDatabase(&db);
    return t;
}

// The same rows in one SQLite file whose page cache holds it all, as the desktop table is held
// in memory; k is the primary key.
Times SqliteRun(const fs::path& dir) {
    Times t;
    sqlite3* db = nullptr;
    sqlite3_open((dir / "bench.sqlite").string().c_str(), &db);
    Check(sqlite3_exec(db,
                       "PRAGMA cache_size = -524288;"
                       "CREATE TABLE bench(name TEXT, k INTEGER PRIMARY KEY, v REAL, d INTEGER,"
                       " g INTEGER, tag TEXT);",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bench VALUES(?,?,?,?,?,?)", -1, &ins, nullptr);
    char name[61];
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRecords; ++i) {
        NameOf(i, name);
        sqlite3_bind_text(ins, 1, name, -1, SQLITE_STATIC);
        sqlite3_bind_int(ins, 2, KeyOf(i));
        sqlite3_bind_double(ins, 3, ValueOf(i));
        sqlite3_bind_int(ins, 4, 730'000 + i % 1'000);
        sqlite3_bind_int(ins, 5, GroupOf(i));
        sqlite3_bind_text(ins, 6, "tag of the row", -1, SQLITE_STATIC);
        Check(sqlite3_step(ins), db);
        sqlite3_reset(ins);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(ins);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr); // one read lock for every query
    t.scan = Timed([&] { t.rows += SqliteRows(db, kScan); });
    t.sort = Timed([&] { t.rows += SqliteRows(db, kSort); });
    t.distinct = Timed([&] { t.rows += SqliteRows(db, kDistinct); });
    const auto lookups = [&] {
        return Timed([&] {
                   for (int i = 0; i < kLookups; ++i)
                       t.rows += SqliteRows(db, LookupText(i).c_str());
               }) /
               kLookups;
    };
    t.lookup = lookups();
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    t.lookupAlone = lookups();
    sqlite3_close(db);
    return t;
}

// One iteration does the whole work on both sides; the counters carry the times and ratios.
void SelectsBesideSqlite(benchmark::State& state) {
    for (auto _ : state) {
        const testkit::TempDir w("sqlbench-");
        const Times e = EngineRun(w.Path());
        const Times s = SqliteRun(w.Path());
        benchmark::DoNotOptimize(e.rows + s.rows);
        Beside(state, "scan", "ms", 1e3, e.scan, s.scan);
        state.counters["core_open_ms"] = e.coreOpen * 1e3;
        state.counters["core_scan_ms"] = e.coreScan * 1e3;
        Beside(state, "sort", "ms", 1e3, e.sort, s.sort);
        Beside(state, "distinct", "ms", 1e3, e.distinct, s.distinct);
        Beside(state, "lookup", "us", 1e6, e.lookup, s.lookup);
        Beside(state, "lookup_alone", "us", 1e6, e.lookupAlone, s.lookupAlone);
        state.counters["engine_lookup_prepare_us"] = e.lookupPrepare * 1e6;
    }
}
BENCHMARK(SelectsBesideSqlite)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
