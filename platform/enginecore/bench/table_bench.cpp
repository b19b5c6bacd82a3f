// Desktop tables beside SQLite on the same work: a million records of about 100 bytes inserted
// with two indexes through a cursor, scanned in key order, scanned in blocks through a filter
// that keeps 1 % (the query engine's WHERE on a column without an index: on the table as the
// inserts left it, and read anew from its file as a statement finds it), looked up by key, and
// looked up by key with the table opened and closed around each lookup (the query engine opens
// a statement's tables for each execution). Each side reports its time per record; the ratios
// are the desktop time over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/descriptors.h"
#include "../tests/filterbuffers.h"
#include "ulmex_methods.h"
#include "workspace.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 1'000'000;

constexpr int kLookups = 200'000;
constexpr int kOpenLookups = 20'000;
constexpr double kKeptValue = kRecords * 0.005; // V <= this keeps 1 %

// The key of the i-th record: every key once, in an order far from sorted.
std::int32_t KeyOf(int i) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(i) * 7'919) % kRecords + 1);
}
std::int32_t DateOf(int i) {
    return 730'000 + i % 1'000;
}
void NameOf(int i, char* name) {
    std::snprintf(name, 81, "customer %07d of a name long enough for the benchmark", i);
}

struct Times {
    double insert = 0, scan = 0, lookup = 0, filtered = 0, openLookup = 0;
    double orderedScan = 0;  // SQLite: the desktop cursor's order, by k
    double filteredRead = 0; // the desktop table read anew from its file
};

// A SELVANE table (NAME alpha 80, K long, V number, D date) with a primary index on K and a
// secondary one on D: inserts, a scan in primary order, and lookups of single keys.
Times DesktopRun(const fs::path& dir) {
    Times t;
    DbObj* db = nullptr;
    DbiOpenDatabase(dir.string().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db);
    std::vector<FLDDesc> f = {Field("NAME", FLD_ZSTRING, 80), Field("K", FLD_INT32),
                              Field("V", FLD_FLOAT), Field("D", FLD_DATE)};
    std::vector<IDXDesc> x = {Index("", "", {2}, 1), Index("BYDATE", "", {4})};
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
    char name[81];
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecords; ++i) {
        DbiInitRecord(cur, rec.data());
        NameOf(i, name);
        std::int32_t k = KeyOf(i), d = DateOf(i);
        double v = k * 0.5;
        DbiPutField(cur, 1, rec.data(), name);
        DbiPutField(cur, 2, rec.data(), &k);
        DbiPutField(cur, 3, rec.data(), &v);
        DbiPutField(cur, 4, rec.data(), &d);
        DbiInsertRecord(cur, 0, rec.data());
    }
    t.insert = Seconds(start);
    std::int64_t sum = 0;
    start = std::chrono::steady_clock::now();
    DbiSetToBegin(cur);
    while (DbiGetNextRecord(cur, 0, rec.data(), nullptr) == 0) {
        std::int32_t k = 0;
        DbiGetField(cur, 2, rec.data(), &k, nullptr);
        sum += k;
    }
    t.scan = Seconds(start);
    DbiSwitchToIndex(&cur, nullptr, nullptr, 1, 0);
    std::vector<std::uint8_t> key(p.recordSize);
    const auto lookUp = [&](int i) { // the i-th lookup on the cursor's primary index
        std::int32_t k = KeyOf(i * 5 + 3);
        DbiInitRecord(cur, key.data());
        DbiPutField(cur, 2, key.data(), &k);
        if (UlxSetToKey(cur, 0, 0, 0, 0, key.data()) == 0 &&
            DbiGetNextRecord(cur, 0, rec.data(), nullptr) == 0) {
            double v = 0;
            DbiGetField(cur, 3, rec.data(), &v, nullptr);
            sum += static_cast<std::int64_t>(v);
        }
    };
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLookups; ++i) lookUp(i);
    t.lookup = Seconds(start);
    DbiSwitchToIndex(&cur, nullptr, nullptr, 0, 0);
    std::vector<FLDDesc> fields(p.fieldCount);
    DbiGetFieldDescs(cur, fields.data());
    const std::size_t kAt = fields[1].offset; // K, read in the block as the query engine does
    const auto filteredScan = [&] {
        Expr e;
        e.Binary(
            CANOP_LE, [&] { return e.Field("V"); }, [&] { return e.Real(kKeptValue); });
        void* filter = nullptr;
        DbiAddFilter(cur, 0, 1, 0, e.Data(), nullptr, &filter);
        DbiActivateFilter(cur, filter);
        std::vector<std::uint8_t> block(std::size_t{p.recordSize} * 100);
        const auto begin = std::chrono::steady_clock::now();
        DbiSetToBegin(cur);
        for (std::uint32_t n = 100; n == 100;) {
            DbiReadBlock(cur, &n, block.data());
            for (std::uint32_t i = 0; i < n; ++i) {
                std::int32_t k = 0;
                std::memcpy(&k, block.data() + std::size_t{i} * p.recordSize + kAt, 4);
                sum += k;
            }
        }
        const double seconds = Seconds(begin);
        DbiDropFilter(cur, filter);
        return seconds;
    };
    t.filtered = filteredScan();
    DbiCloseCursor(&cur);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kOpenLookups; ++i) {
        DbiOpenTable(db, "bench", nullptr, nullptr, nullptr, 1, 1, 0, XLT_LOGICAL, 0, nullptr,
                     &cur);
        lookUp(i);
        DbiCloseCursor(&cur);
    }
    t.openLookup = Seconds(start);
    // A table read from its file, as a statement finds one another process wrote: its index
    // entries lie in key order, its records in the order they were written.
    fs::last_write_time(dir / "bench.db", fs::file_time_type::clock::now());
    DbiOpenTable(db, "bench", nullptr, nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0, nullptr, &cur);
    t.filteredRead = filteredScan();
    DbiCloseCursor(&cur);
    benchmark::DoNotOptimize(sum);
    DbiCloseDatabase(&db);
    return t;
}

void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
}

// The same work in one SQLite transaction: a unique index on k, an index on d. Its page cache
// holds the whole database, as the desktop table holds its records in memory.
Times SqliteRun(const fs::path& dir) {
    Times t;
    sqlite3* db = nullptr;
    sqlite3_open((dir / "bench.sqlite").string().c_str(), &db);
    Check(sqlite3_exec(db,
                       "PRAGMA cache_size = -524288;"
                       "CREATE TABLE bench(name TEXT, k INTEGER NOT NULL, v REAL, d INTEGER);"
                       "CREATE UNIQUE INDEX bench_k ON bench(k);"
                       "CREATE INDEX bench_d ON bench(d);",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bench VALUES(?,?,?,?)", -1, &ins, nullptr);
    char name[81];
    auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRecords; ++i) {
        NameOf(i, name);
        const std::int32_t k = KeyOf(i);
        sqlite3_bind_text(ins, 1, name, -1, SQLITE_STATIC);
        sqlite3_bind_int(ins, 2, k);
        sqlite3_bind_double(ins, 3, k * 0.5);
        sqlite3_bind_int(ins, 4, DateOf(i));
        Check(sqlite3_step(ins), db);
        sqlite3_reset(ins);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    t.insert = Seconds(start);
    sqlite3_finalize(ins);
    std::int64_t sum = 0;
    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, k, v, d FROM bench", -1, &sel, nullptr);
    start = std::chrono::steady_clock::now();
    while (sqlite3_step(sel) == SQLITE_ROW) sum += sqlite3_column_int(sel, 1);
    t.scan = Seconds(start);
    sqlite3_finalize(sel);
    sqlite3_prepare_v2(db, "SELECT name, k, v, d FROM bench ORDER BY k", -1, &sel, nullptr);
    start = std::chrono::steady_clock::now();
    while (sqlite3_step(sel) == SQLITE_ROW) sum += sqlite3_column_int(sel, 1);
    t.orderedScan = Seconds(start);
    sqlite3_finalize(sel);
    sqlite3_prepare_v2(db, "SELECT name, k, v, d FROM bench WHERE k = ?", -1, &sel, nullptr);
    start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr); // one read lock for all lookups
    for (int i = 0; i < kLookups; ++i) {
        sqlite3_bind_int(sel, 1, KeyOf(i * 5 + 3));
        if (sqlite3_step(sel) == SQLITE_ROW) sum += sqlite3_column_int(sel, 2);
        sqlite3_reset(sel);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    t.lookup = Seconds(start);
    sqlite3_finalize(sel);
    const std::string where =
        "SELECT name, k, v, d FROM bench WHERE v <= " + std::to_string(kKeptValue);
    sqlite3_prepare_v2(db, where.c_str(), -1, &sel, nullptr);
    start = std::chrono::steady_clock::now();
    while (sqlite3_step(sel) == SQLITE_ROW) sum += sqlite3_column_int(sel, 1);
    t.filtered = Seconds(start);
    sqlite3_finalize(sel);
    start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kOpenLookups; ++i) {
        sqlite3_prepare_v2(db, "SELECT name, k, v, d FROM bench WHERE k = ?", -1, &sel, nullptr);
        sqlite3_bind_int(sel, 1, KeyOf(i * 5 + 3));
        if (sqlite3_step(sel) == SQLITE_ROW) sum += sqlite3_column_int(sel, 2);
        sqlite3_finalize(sel);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    t.openLookup = Seconds(start);
    benchmark::DoNotOptimize(sum);
    sqlite3_close(db);
    return t;
}

// One iteration does the whole work on both sides; the counters carry the ratios.
void MillionRecordsBesideSqlite(benchmark::State& state) {
    for (auto _ : state) {
        testkit::TempDir w("ulxbench-");
        const Times d = DesktopRun(w.Path());
        const Times s = SqliteRun(w.Path());
        state.counters["desktop_insert_us"] = d.insert * 1e6 / kRecords;
        state.counters["sqlite_insert_us"] = s.insert * 1e6 / kRecords;
        state.counters["insert_ratio"] = d.insert / s.insert;
        state.counters["desktop_scan_us"] = d.scan * 1e6 / kRecords;
        state.counters["sqlite_scan_us"] = s.scan * 1e6 / kRecords;
        state.counters["scan_ratio"] = d.scan / s.scan; // against SQLite's plain scan
        state.counters["sqlite_ordered_scan_us"] = s.orderedScan * 1e6 / kRecords;
        state.counters["ordered_scan_ratio"] = d.scan / s.orderedScan;
        state.counters["desktop_lookup_us"] = d.lookup * 1e6 / kLookups;
        state.counters["sqlite_lookup_us"] = s.lookup * 1e6 / kLookups;
        state.counters["lookup_ratio"] = d.lookup / s.lookup;
        state.counters["desktop_filtered_scan_us"] = d.filtered * 1e6 / kRecords;
        state.counters["sqlite_filtered_scan_us"] = s.filtered * 1e6 / kRecords;
        state.counters["filtered_scan_ratio"] = d.filtered / s.filtered;
        state.counters["desktop_filtered_read_scan_us"] = d.filteredRead * 1e6 / kRecords;
        state.counters["filtered_read_scan_ratio"] = d.filteredRead / s.filtered;
        state.counters["desktop_open_lookup_us"] = d.openLookup * 1e6 / kOpenLookups;
        state.counters["sqlite_prepare_lookup_us"] = s.openLookup * 1e6 / kOpenLookups;
        state.counters["open_lookup_ratio"] = d.openLookup / s.openLookup;
    }
}
BENCHMARK(MillionRecordsBesideSqlite)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
