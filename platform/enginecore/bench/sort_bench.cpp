// Sorting a million records into a new table beside SQLite's INSERT ... SELECT ... ORDER BY on
// the same rows: (NAME alpha 40, K long, V number) ordered by NAME, then K descending, into a
// temporary table (as the query engine's ORDER BY and DISTINCT do) and into a permanent one.
// Each side reports its time per record; the ratios are the desktop times over SQLite's.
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
#include "ulmex_methods.h"
#include "workspace.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 1'000'000;

// Names that repeat (so that K decides ties), in an order far from sorted.
void NameOf(int i, char* name) {
    std::snprintf(name, 41, "customer %06d", static_cast<int>((i * 7'919LL) % 200'003));
}

CursorObj* MakeTable(DbObj* db, const char* name) {
    return CreateAndOpen(
        db, name, {Field("NAME", FLD_ZSTRING, 40), Field("K", FLD_INT32), Field("V", FLD_FLOAT)});
}

struct SortTimes {
    double temporary = 0, permanent = 0;
};

double SortInto(DbObj* db, CursorObj* src, CursorObj* dst) {
    std::uint16_t fields[] = {1, 2};
    std::uint32_t orders[] = {0, 1}, count = 0;
    const auto start = std::chrono::steady_clock::now();
    if (DbiSetToBegin(src) ||
        DbiSortTable(db, nullptr, nullptr, src, nullptr, nullptr, dst, 2, fields, nullptr, orders,
                     nullptr, 0, nullptr, &count) ||
        count != kRecords)
        std::fprintf(stderr, "sort failed\n");
    const double t = Seconds(start);
    DbiCloseCursor(&dst);
    return t;
}

SortTimes DesktopSort(const fs::path& dir) {
    DbObj* db = nullptr;
    DbiOpenDatabase(dir.string().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db);
    CursorObj* src = MakeTable(db, "source");
    CURProps p{};
    DbiGetCursorProps(src, &p);
    std::vector<std::uint8_t> rec(p.recordSize);
    char name[41];
    for (int i = 0; i < kRecords; ++i) {
        DbiInitRecord(src, rec.data());
        NameOf(i, name);
        std::int32_t k = i;
        double v = i * 0.5;
        DbiPutField(src, 1, rec.data(), name);
        DbiPutField(src, 2, rec.data(), &k);
        DbiPutField(src, 3, rec.data(), &v);
        DbiAppendRecord(src, rec.data());
    }
    SortTimes t;
    std::vector<FLDDesc> f(p.fieldCount);
    DbiGetFieldDescs(src, f.data());
    CRTblDesc temp{};
    temp.fieldCount = p.fieldCount;
    temp.fields = f.data();
    CursorObj* dst = nullptr;
    DbiCreateTempTable(db, &temp, &dst);
    t.temporary = SortInto(db, src, dst);
    t.permanent = SortInto(db, src, MakeTable(db, "sorted"));
    DbiCloseCursor(&src);
    DbiCloseDatabase(&db);
    return t;
}

// The same rows in SQLite, its page cache holding the whole database.
double SqliteSort(const fs::path& dir) {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "sort.sqlite").string().c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA cache_size = -524288;"
                 "CREATE TABLE source(name TEXT, k INTEGER, v REAL);"
                 "CREATE TABLE sorted(name TEXT, k INTEGER, v REAL);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO source VALUES(?,?,?)", -1, &ins, nullptr);
    char name[41];
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRecords; ++i) {
        NameOf(i, name);
        sqlite3_bind_text(ins, 1, name, -1, SQLITE_STATIC);
        sqlite3_bind_int(ins, 2, i);
        sqlite3_bind_double(ins, 3, i * 0.5);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(ins);
    const auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db,
                 "BEGIN; INSERT INTO sorted SELECT name, k, v FROM source ORDER BY name, k DESC;"
                 "COMMIT;",
                 nullptr, nullptr, nullptr);
    const double t = Seconds(start);
    sqlite3_close(db);
    return t;
}

void SortMillionRecordsBesideSqlite(benchmark::State& state) {
    for (auto _ : state) {
        const testkit::TempDir w("ulxsort-");
        const SortTimes d = DesktopSort(w.Path());
        const double s = SqliteSort(w.Path());
        state.counters["desktop_sort_us"] = d.temporary * 1e6 / kRecords;
        state.counters["desktop_sort_into_table_us"] = d.permanent * 1e6 / kRecords;
        state.counters["sqlite_sort_us"] = s * 1e6 / kRecords;
        state.counters["sort_ratio"] = d.temporary / s;
        state.counters["sort_into_table_ratio"] = d.permanent / s;
    }
}
BENCHMARK(SortMillionRecordsBesideSqlite)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
