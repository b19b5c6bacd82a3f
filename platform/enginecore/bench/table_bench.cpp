// Desktop tables beside SQLite on the same work: a million records of about 100 bytes, inserted
// through a cursor and scanned through it. Each side reports its time per record; the ratio is
// the desktop time over SQLite's.
#include "ulmex_methods.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int RECORDS = 1'000'000;

FLDDesc field(const char* name, std::uint16_t type, std::int16_t units1 = 0) {
    FLDDesc f{};
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = type;
    f.units1 = units1;
    return f;
}

struct Workspace {
    fs::path dir = fs::temp_directory_path() / ("ulxbench-" + std::to_string(::getpid()));
    Workspace() { fs::create_directories(dir); }
    ~Workspace() { fs::remove_all(dir); }
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Inserts and scans through a SELVANE cursor: (NAME alpha 80, K long, V number, D date).
std::pair<double, double> desktopRun(const fs::path& dir) {
    DbObj* db = nullptr;
    DbiOpenDatabase(dir.string().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db);
    std::vector<FLDDesc> f = {field("NAME", FLD_ZSTRING, 80), field("K", FLD_INT32),
                              field("V", FLD_FLOAT), field("D", FLD_DATE)};
    CRTblDesc c{};
    std::strcpy(c.tableName, "bench");
    c.fieldCount = 4;
    c.fields = f.data();
    DbiCreateTable(db, 1, &c);
    CursorObj* cur = nullptr;
    DbiOpenTable(db, "bench", nullptr, nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0, nullptr, &cur);
    CURProps p{};
    DbiGetCursorProps(cur, &p);
    std::vector<std::uint8_t> rec(p.recordSize);
    char name[81] = "a name of some length for the benchmark record";
    auto start = std::chrono::steady_clock::now();
    for (std::int32_t k = 1; k <= RECORDS; ++k) {
        DbiInitRecord(cur, rec.data());
        double v = k * 0.5;
        std::int32_t d = 730000 + k % 1000;
        DbiPutField(cur, 1, rec.data(), name);
        DbiPutField(cur, 2, rec.data(), &k);
        DbiPutField(cur, 3, rec.data(), &v);
        DbiPutField(cur, 4, rec.data(), &d);
        DbiInsertRecord(cur, 0, rec.data());
    }
    const double insert = seconds(start);
    start = std::chrono::steady_clock::now();
    DbiSetToBegin(cur);
    std::int64_t sum = 0;
    while (DbiGetNextRecord(cur, 0, rec.data(), nullptr) == 0) {
        std::int32_t k = 0;
        DbiGetField(cur, 2, rec.data(), &k, nullptr);
        sum += k;
    }
    const double scan = seconds(start);
    benchmark::DoNotOptimize(sum);
    DbiCloseCursor(&cur);
    DbiCloseDatabase(&db);
    return {insert, scan};
}

std::pair<double, double> sqliteRun(const fs::path& dir) {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "bench.sqlite").string().c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE bench(name TEXT, k INTEGER, v REAL, d INTEGER)", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bench VALUES(?,?,?,?)", -1, &ins, nullptr);
    const char* name = "a name of some length for the benchmark record";
    auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int k = 1; k <= RECORDS; ++k) {
        sqlite3_bind_text(ins, 1, name, -1, SQLITE_STATIC);
        sqlite3_bind_int(ins, 2, k);
        sqlite3_bind_double(ins, 3, k * 0.5);
        sqlite3_bind_int(ins, 4, 730000 + k % 1000);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double insert = seconds(start);
    sqlite3_finalize(ins);
    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, k, v, d FROM bench", -1, &sel, nullptr);
    start = std::chrono::steady_clock::now();
    std::int64_t sum = 0;
    while (sqlite3_step(sel) == SQLITE_ROW) sum += sqlite3_column_int(sel, 1);
    const double scan = seconds(start);
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(sel);
    sqlite3_close(db);
    return {insert, scan};
}

// One iteration does the whole work on both sides; the counters carry the ratios.
void MillionRecordsBesideSqlite(benchmark::State& state) {
    for (auto _ : state) {
        Workspace w;
        const auto [dIns, dScan] = desktopRun(w.dir);
        const auto [sIns, sScan] = sqliteRun(w.dir);
        state.counters["desktop_insert_us"] = dIns * 1e6 / RECORDS;
        state.counters["sqlite_insert_us"] = sIns * 1e6 / RECORDS;
        state.counters["insert_ratio"] = dIns / sIns;
        state.counters["desktop_scan_us"] = dScan * 1e6 / RECORDS;
        state.counters["sqlite_scan_us"] = sScan * 1e6 / RECORDS;
        state.counters["scan_ratio"] = dScan / sScan;
    }
}
BENCHMARK(MillionRecordsBesideSqlite)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
