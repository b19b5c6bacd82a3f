// An equi-join of a table of a million records and one of 10,000 on an indexed key, run by the
// query engine over desktop tables beside SQLite on the same rows in the same run: each small
// record names one big record by its primary key. The engine runs it with a copy requested (the
// engine core's join into a temporary answer), first with the tables' files still to be read
// (cold) and then again (warm); every answer is read to its end on both sides. The ratio is the
// warm engine time over SQLite's. The engine core's own join of the two tables (DbiJoinTables
// into a temporary table) is timed too, to tell the core's part of the engine's time from the
// engine's, and a bare read of the big table through a cursor, which a core join streaming the
// large table could not go below (this one finds big's records by small's keys instead). With
// the answer mode unset the statement is a live composed cursor whose master is the big table
// (engine_live_ms: counted, as the engine reads every cursor's count, then read).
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

namespace {

namespace fs = std::filesystem;
using benchrun::Check;
using benchrun::ReadAll;
using benchrun::RunStatement;
using benchrun::SqliteRows;
using benchrun::Timed;

constexpr int kBig = 1'000'000;
constexpr int kSmall = 10'000;

const char* const kJoin = "SELECT b.v, s.w FROM big b, small s WHERE b.k = s.bk";

// The key of the i-th big record: every key once, far from sorted; the small records name
// every hundredth key.
std::int32_t KeyOf(int i) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(i) * 7'919) % kBig + 1);
}
std::int32_t SmallKeyOf(int i) {
    return KeyOf(i * 100 + 3);
}
double ValueOf(int i) {
    return static_cast<double>((static_cast<std::uint32_t>(i) * 2'654'435'761u) % 1'000'003u) / 7.0;
}

struct Times {
    double cold = 0, copied = 0, live = 0, core = 0, scan = 0;
    long long rows = 0;
};

void CreateTable(DbObj* db, const char* name, std::vector<FLDDesc> fields,
                 std::vector<IDXDesc> indexes) {
    CRTblDesc c{};
    std::strcpy(c.tableName, name);
    c.fieldCount = static_cast<std::uint16_t>(fields.size());
    c.fields = fields.data();
    c.indexCount = static_cast<std::uint16_t>(indexes.size());
    c.indexes = indexes.data();
    DbiCreateTable(db, 1, &c);
}

// big(k primary, v, name), small(id primary, bk indexed, w).
void FillDesktop(DbObj* db) {
    CreateTable(db, "big",
                {Field("K", FLD_INT32), Field("V", FLD_FLOAT), Field("NAME", FLD_ZSTRING, 40)},
                {Index("", "", {1}, 1)});
    CreateTable(db, "small",
                {Field("ID", FLD_INT32), Field("BK", FLD_INT32), Field("W", FLD_ZSTRING, 12)},
                {Index("", "", {1}, 1), Index("bybk", "", {2}, 0)});
    CursorObj* cur = nullptr;
    DbiOpenTable(db, "big", nullptr, nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0, nullptr, &cur);
    CURProps p{};
    DbiGetCursorProps(cur, &p);
    std::vector<std::uint8_t> rec(p.recordSize);
    char name[41];
    for (int i = 0; i < kBig; ++i) {
        DbiInitRecord(cur, rec.data());
        std::int32_t k = KeyOf(i);
        double v = ValueOf(i);
        std::snprintf(name, sizeof name, "record %07d of the big table", i);
        DbiPutField(cur, 1, rec.data(), &k);
        DbiPutField(cur, 2, rec.data(), &v);
        DbiPutField(cur, 3, rec.data(), name);
        DbiInsertRecord(cur, 0, rec.data());
    }
    DbiCloseCursor(&cur);
    DbiOpenTable(db, "small", nullptr, nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0, nullptr, &cur);
    DbiGetCursorProps(cur, &p);
    rec.assign(p.recordSize, 0);
    for (int i = 0; i < kSmall; ++i) {
        DbiInitRecord(cur, rec.data());
        std::int32_t id = i + 1, bk = SmallKeyOf(i);
        char w[13] = "small row";
        DbiPutField(cur, 1, rec.data(), &id);
        DbiPutField(cur, 2, rec.data(), &bk);
        DbiPutField(cur, 3, rec.data(), w);
        DbiInsertRecord(cur, 0, rec.data());
    }
    DbiCloseCursor(&cur);
}

// What the core's join cannot go below: every big record read once through a cursor, as the
// join streams the large table.
long long CoreScan(DbObj* db) {
    CursorObj* big = nullptr;
    DbiOpenTable(db, "big", nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, &big);
    const long long rows = ReadAll(big);
    DbiCloseCursor(&big);
    return rows;
}

// The core's join alone: both tables opened, joined on k = bk into a temporary table of the
// two columns the statement reads, and the result read.
long long CoreJoin(DbObj* db) {
    CursorObj* big = nullptr;
    CursorObj* small = nullptr;
    DbiOpenTable(db, "big", nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, &big);
    DbiOpenTable(db, "small", nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, &small);
    std::vector<FLDDesc> fields = {Field("V", FLD_FLOAT), Field("W", FLD_ZSTRING, 12)};
    CRTblDesc c{};
    std::strcpy(c.tableName, "_VORE000");
    c.fieldCount = 2;
    c.fields = fields.data();
    CursorObj* out = nullptr;
    DbiCreateTempTable(db, &c, &out);
    std::uint16_t leftKey[] = {1}, rightKey[] = {2}, leftMap[] = {2}, rightMap[] = {3};
    DbiJoinTables(db, big, small, nullptr, nullptr, 0, 0, 1, leftKey, rightKey, 1, leftMap, 1,
                  rightMap, 0, 1, out, nullptr, nullptr);
    const long long rows = ReadAll(out);
    DbiCloseCursor(&out);
    DbiCloseCursor(&big);
    DbiCloseCursor(&small);
    return rows;
}

Times EngineRun(const fs::path& dir) {
    Times t;
    DbObj* db = nullptr;
    DbiOpenDatabase(dir.string().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db);
    hQSystem system = nullptr;
    QInit(&system);
    FillDesktop(db);
    t.cold = Timed([&] { t.rows += RunStatement(db, kJoin, 2); });
    t.copied = Timed([&] { t.rows += RunStatement(db, kJoin, 2); });
    t.live = Timed([&] { t.rows += RunStatement(db, kJoin); });
    t.core = Timed([&] { t.rows += CoreJoin(db); });
    t.scan = Timed([&] { t.rows += CoreScan(db); });
    QExit(system);
    DbiCloseDatabase(&db);
    return t;
}

// The same rows in one SQLite file whose page cache holds it all; k is big's primary key and
// bk has an index.
double SqliteRun(const fs::path& dir, long long& rows) {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "join.sqlite").string().c_str(), &db);
    Check(sqlite3_exec(db,
                       "PRAGMA cache_size = -524288;"
                       "CREATE TABLE big(k INTEGER PRIMARY KEY, v REAL, name TEXT);"
                       "CREATE TABLE small(id INTEGER PRIMARY KEY, bk INTEGER, w TEXT);"
                       "CREATE INDEX bybk ON small(bk);",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO big VALUES(?,?,?)", -1, &ins, nullptr);
    char name[41];
    for (int i = 0; i < kBig; ++i) {
        std::snprintf(name, sizeof name, "record %07d of the big table", i);
        sqlite3_bind_int(ins, 1, KeyOf(i));
        sqlite3_bind_double(ins, 2, ValueOf(i));
        sqlite3_bind_text(ins, 3, name, -1, SQLITE_STATIC);
        Check(sqlite3_step(ins), db);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_prepare_v2(db, "INSERT INTO small VALUES(?,?,?)", -1, &ins, nullptr);
    for (int i = 0; i < kSmall; ++i) {
        sqlite3_bind_int(ins, 1, i + 1);
        sqlite3_bind_int(ins, 2, SmallKeyOf(i));
        sqlite3_bind_text(ins, 3, "small row", -1, SQLITE_STATIC);
        Check(sqlite3_step(ins), db);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const double seconds = Timed([&] { rows += SqliteRows(db, kJoin); });
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return seconds;
}

// One iteration does the whole work on both sides; the counters carry the times and ratios.
void JoinBesideSqlite(benchmark::State& state) {
    for (auto _ : state) {
        const testkit::TempDir w("joinbench-");
        const Times e = EngineRun(w.Path());
        long long rows = 0;
        const double sqlite = SqliteRun(w.Path(), rows);
        benchmark::DoNotOptimize(e.rows + rows);
        state.counters["engine_cold_ms"] = e.cold * 1e3;
        state.counters["engine_copy_ms"] = e.copied * 1e3;
        state.counters["engine_live_ms"] = e.live * 1e3;
        state.counters["core_join_ms"] = e.core * 1e3;
        state.counters["core_scan_ms"] = e.scan * 1e3;
        state.counters["sqlite_ms"] = sqlite * 1e3;
        state.counters["copy_ratio"] = e.copied / sqlite;
        state.counters["answer_rows"] = static_cast<double>(rows);
    }
}
BENCHMARK(JoinBesideSqlite)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
