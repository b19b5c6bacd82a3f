// Grouping and subqueries run by the query engine beside SQLite on the same rows in the same run:
// a GROUP BY of 1,000 groups over a million records (a count, a sum and a maximum per group),
// and a correlated EXISTS, each outer row of a table of 2,000 testing a table of 2,000 for a
// row of its key, once without an index on that key and once through one. Every answer is read to
// its end on both sides; the ratios are the engine's time over SQLite's. The sort that grouping
// starts with is timed alone too (an ORDER BY of the group column), to tell the sort's part of the
// grouping from the rest. The EXISTS through an index takes a few milliseconds, which the load of
// a shared machine would blur: it is timed as the best of several runs, on both sides alike.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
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
constexpr int kGroups = 1'000;
constexpr int kOuterRows = 2'000;
constexpr int kInnerRows = 2'000;
constexpr int kShortRuns = 7;

const char* const kGroupBy = "SELECT g, COUNT(*), SUM(v), MAX(v) FROM big GROUP BY g";
const char* const kGroupSort = "SELECT g FROM big ORDER BY g";
// About half the outer keys have an inner row.
const char* const kExists = "SELECT id FROM outer_t WHERE EXISTS "
                            "(SELECT ref FROM inner_t WHERE inner_t.ref = outer_t.id)";
// The same rows, the key indexed on both sides.
const char* const kKeyedExists = "SELECT id FROM outer_t WHERE EXISTS "
                                 "(SELECT ref FROM keyed_t WHERE keyed_t.ref = outer_t.id)";

// A value without order and its group.
double ValueOf(int i) {
    return static_cast<double>((static_cast<std::uint32_t>(i) * 2'654'435'761u) % 1'000'003u) / 7.0;
}
std::int32_t GroupOf(int i) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(i) * 7'919) % kGroups);
}
// The key an inner row refers to: the even outer keys, and keys no outer row has.
std::int32_t RefOf(int i) {
    return 2 * static_cast<std::int32_t>((static_cast<std::int64_t>(i) * 7'919) % kInnerRows);
}

// The least time of a few runs of the work.
template <class Work> double Best(Work work) {
    double best = Timed(work);
    for (int run = 1; run < kShortRuns; ++run) best = std::min(best, Timed(work));
    return best;
}

struct Times {
    double groupBy = 0, groupSort = 0, exists = 0, keyedExists = 0;
    long long rows = 0;
};

// A desktop table of INT32 and FLOAT fields, filled row by row by the function.
template <class Fill>
void MakeTable(DbObj* db, const char* name, std::vector<FLDDesc> fields, int rows, Fill fill,
               std::vector<IDXDesc> indexes = {}) {
    CRTblDesc c{};
    std::strcpy(c.tableName, name);
    c.fieldCount = static_cast<std::uint16_t>(fields.size());
    c.fields = fields.data();
    c.indexCount = static_cast<std::uint16_t>(indexes.size());
    c.indexes = indexes.data();
    DbiCreateTable(db, 1, &c);
    CursorObj* cur = nullptr;
    DbiOpenTable(db, name, nullptr, nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0, nullptr, &cur);
    CURProps p{};
    DbiGetCursorProps(cur, &p);
    std::vector<std::uint8_t> rec(p.recordSize);
    for (int i = 0; i < rows; ++i) {
        DbiInitRecord(cur, rec.data());
        fill(cur, rec.data(), i);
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
    MakeTable(db, "big", {Field("G", FLD_INT32), Field("V", FLD_FLOAT)}, kRecords,
              [](CursorObj* cur, std::uint8_t* rec, int i) {
                  std::int32_t g = GroupOf(i);
                  double v = ValueOf(i);
                  DbiPutField(cur, 1, rec, &g);
                  DbiPutField(cur, 2, rec, &v);
              });
    MakeTable(db, "outer_t", {Field("ID", FLD_INT32)}, kOuterRows,
              [](CursorObj* cur, std::uint8_t* rec, int i) {
                  std::int32_t id = i;
                  DbiPutField(cur, 1, rec, &id);
              });
    MakeTable(db, "inner_t", {Field("REF", FLD_INT32)}, kInnerRows,
              [](CursorObj* cur, std::uint8_t* rec, int i) {
                  std::int32_t ref = RefOf(i);
                  DbiPutField(cur, 1, rec, &ref);
              });
    MakeTable(db, "keyed_t", {Field("ID", FLD_INT32), Field("REF", FLD_INT32)}, kInnerRows,
              [](CursorObj* cur, std::uint8_t* rec, int i) {
                  std::int32_t id = i;
                  std::int32_t ref = RefOf(i);
                  DbiPutField(cur, 1, rec, &id);
                  DbiPutField(cur, 2, rec, &ref);
              },
              {Index("", "", {1}, 1), Index("byref", "", {2}, 0)});
    t.groupBy = Timed([&] { t.rows += RunStatement(db, kGroupBy); });
    t.groupSort = Timed([&] { t.rows += RunStatement(db, kGroupSort); });
    t.exists = Timed([&] { t.rows += RunStatement(db, kExists); });
    t.keyedExists = Best([&] { t.rows += RunStatement(db, kKeyedExists); });
    QExit(system);
    DbiCloseDatabase(&db);
    return t;
}

// The same rows in one SQLite file whose page cache holds it all, as desktop tables are held in
// memory; the same indexes on either side.
Times SqliteRun(const fs::path& dir) {
    Times t;
    sqlite3* db = nullptr;
    sqlite3_open((dir / "group.sqlite").string().c_str(), &db);
    Check(sqlite3_exec(db,
                       "PRAGMA cache_size = -524288;"
                       "CREATE TABLE big(g INTEGER, v REAL);"
                       "CREATE TABLE outer_t(id INTEGER);"
                       "CREATE TABLE inner_t(ref INTEGER);"
                       "CREATE TABLE keyed_t(id INTEGER PRIMARY KEY, ref INTEGER);"
                       "CREATE INDEX byref ON keyed_t(ref);",
                       nullptr, nullptr, nullptr),
          db);
    auto fill = [&](const char* insert, int rows, auto bind) {
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, insert, -1, &ins, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < rows; ++i) {
            bind(ins, i);
            Check(sqlite3_step(ins), db);
            sqlite3_reset(ins);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(ins);
    };
    fill("INSERT INTO big VALUES(?,?)", kRecords, [](sqlite3_stmt* ins, int i) {
        sqlite3_bind_int(ins, 1, GroupOf(i));
        sqlite3_bind_double(ins, 2, ValueOf(i));
    });
    fill("INSERT INTO outer_t VALUES(?)", kOuterRows,
         [](sqlite3_stmt* ins, int i) { sqlite3_bind_int(ins, 1, i); });
    fill("INSERT INTO inner_t VALUES(?)", kInnerRows,
         [](sqlite3_stmt* ins, int i) { sqlite3_bind_int(ins, 1, RefOf(i)); });
    fill("INSERT INTO keyed_t VALUES(?,?)", kInnerRows, [](sqlite3_stmt* ins, int i) {
        sqlite3_bind_int(ins, 1, i);
        sqlite3_bind_int(ins, 2, RefOf(i));
    });
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr); // one read lock for every query
    t.groupBy = Timed([&] { t.rows += SqliteRows(db, kGroupBy); });
    t.groupSort = Timed([&] { t.rows += SqliteRows(db, kGroupSort); });
    t.exists = Timed([&] { t.rows += SqliteRows(db, kExists); });
    t.keyedExists = Best([&] { t.rows += SqliteRows(db, kKeyedExists); });
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return t;
}

void GroupingAndSubqueriesBesideSqlite(benchmark::State& state) {
    for (auto _ : state) {
        const testkit::TempDir w("groupbench-");
        const Times e = EngineRun(w.Path());
        const Times s = SqliteRun(w.Path());
        benchmark::DoNotOptimize(e.rows + s.rows);
        Beside(state, "group", "ms", 1e3, e.groupBy, s.groupBy);
        state.counters["engine_group_sort_ms"] = e.groupSort * 1e3;
        state.counters["sqlite_group_sort_ms"] = s.groupSort * 1e3;
        Beside(state, "exists", "ms", 1e3, e.exists, s.exists);
        Beside(state, "keyed_exists", "ms", 1e3, e.keyedExists, s.keyedExists);
    }
}
BENCHMARK(GroupingAndSubqueriesBesideSqlite)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
