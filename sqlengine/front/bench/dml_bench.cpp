// INSERT, UPDATE and DELETE beside SQLite on the same work: 100,000 single-row INSERTs by one
// prepared statement with parameters, one INSERT ... SELECT of 1,000,000 rows, and an UPDATE of
// 10 % of 1,000,000 rows chosen by an indexed column. Both sides keep every acknowledged
// statement through a killed process and neither flushes to the disk: the desktop tables in
// their default SYNC MODE 0, SQLite in WAL mode with synchronous OFF, each statement its own
// transaction. The ratios are the engine's time over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../../platform/enginecore/bench/workspace.h"
#include "../../../platform/enginecore/tests/descriptors.h"
#include "sqlengine_abi.h"
#include "ulmex_methods.h"

namespace {

constexpr int kSingleInserts = 100'000;
constexpr int kRows = 1'000'000;
constexpr std::int32_t kFirstDay = 730'000;
constexpr std::int32_t kDays = 1'000;
constexpr std::int32_t kUpdatedDays = kDays / 10; // the UPDATE's share of the rows

// The i-th row: a name of about 60 characters, a key far from sorted, a number and a day.
std::int32_t KeyOf(int i, int count) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(i) * 7'919) % count + 1);
}
void NameOf(int i, char* name) {
    std::snprintf(name, 81, "customer %07d of a name long enough for the benchmark", i);
}
std::int32_t DateOf(int i) {
    return kFirstDay + i % kDays;
}

struct Times {
    double singleInserts = 0, insertSelect = 0, update = 0;
    double cursorInserts = 0; // the first 100,000 source rows through the core's cursor alone
    double cursorUpdate = 0;  // the UPDATE's rows changed once more through the core's cursor
    double prepare = 0;       // the prepares of the INSERT ... SELECT and the UPDATE
};

// The parameter record of the INSERT: name, k, v, d.
struct InsertParams {
    char name[81];
    std::int32_t k;
    double v;
    std::int32_t d;
};

FLDDesc Param(std::uint16_t number, std::uint16_t type, std::uint16_t offset, std::uint16_t length,
              std::int16_t units1 = 0) {
    FLDDesc f{};
    f.number = number;
    f.type = type;
    f.offset = offset;
    f.length = length;
    f.units1 = units1;
    return f;
}

DBIResult Direct(DbObj* db, const char* text) {
    return QExecuteDirect(db, text, nullptr);
}

void Fail(const char* what, DBIResult code) {
    std::fprintf(stderr, "%s: 0x%04X\n", what, code);
}

// The time of one execution of the statement; its prepare, which opens (and, for a table no
// cursor holds, loads) its tables, is added to the prepare time.
double PreparedRun(DbObj* db, const char* text, double& prepare) {
    hQStmt statement = nullptr;
    QAllocQuery(&statement);
    auto start = std::chrono::steady_clock::now();
    if (DBIResult prepared = QPrepareQueryZ(db, statement, text)) Fail(text, prepared);
    prepare += Seconds(start);
    start = std::chrono::steady_clock::now();
    if (DBIResult run = QExecuteQuery(statement, nullptr)) Fail(text, run);
    const double seconds = Seconds(start);
    QFreeQuery(statement);
    return seconds;
}

// The UPDATE's work through the core's cursor alone: its rows read through the range of the day
// index, each changed where it stands.
double CursorUpdate(DbObj* db) {
    CursorObj* cursor = nullptr;
    DbiOpenTable(db, "source", nullptr, "bydate", nullptr, 0, 0, 0, XLT_LOGICAL, 0, nullptr,
                 &cursor);
    CURProps props{};
    DbiGetCursorProps(cursor, &props);
    std::vector<std::uint8_t> record(props.recordSize);
    std::vector<std::uint8_t> high(props.recordSize);
    DbiInitRecord(cursor, high.data());
    const std::int32_t last = kFirstDay + kUpdatedDays - 1;
    DbiPutField(cursor, 4, high.data(), const_cast<std::int32_t*>(&last));
    const auto start = std::chrono::steady_clock::now();
    DbiSetRange(cursor, 0, 1, 0, nullptr, 1, 1, 0, high.data(), 1);
    while (DbiGetNextRecord(cursor, 0, record.data(), nullptr) == DBIERR_NONE) {
        double v = 0;
        std::uint32_t blank = 0;
        DbiGetField(cursor, 3, record.data(), &v, &blank);
        v += 1;
        DbiPutField(cursor, 3, record.data(), &v);
        DbiModifyRecord(cursor, record.data(), 0);
    }
    const double seconds = Seconds(start);
    DbiCloseCursor(&cursor);
    return seconds;
}

Times EngineRun(const std::filesystem::path& dir) {
    Times t;
    DbObj* db = nullptr;
    hQSystem system = nullptr;
    DbiOpenDatabase(dir.string().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db);
    QInit(&system);
    const char* create =
        "CREATE TABLE %s (name CHAR(80), k INTEGER, v NUMERIC, d INTEGER, PRIMARY KEY (k))";
    for (const char* table : {"single", "source", "target"}) {
        char text[160];
        std::snprintf(text, sizeof text, create, table);
        if (DBIResult made = Direct(db, text)) Fail("create", made);
    }
    Direct(db, "CREATE INDEX bydate ON source (d)");
    hQStmt insert = nullptr;
    QAllocQuery(&insert);
    if (DBIResult prepared =
            QPrepareQueryZ(db, insert, "INSERT INTO single (name, k, v, d) VALUES (?, ?, ?, ?)")) {
        Fail("prepare", prepared);
    }
    const FLDDesc params[] = {
        Param(1, FLD_ZSTRING, offsetof(InsertParams, name), 81, 80),
        Param(2, FLD_INT32, offsetof(InsertParams, k), 4),
        Param(3, FLD_FLOAT, offsetof(InsertParams, v), 8),
        Param(4, FLD_INT32, offsetof(InsertParams, d), 4),
    };
    InsertParams row{};
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSingleInserts; ++i) {
        NameOf(i, row.name);
        row.k = KeyOf(i, kSingleInserts);
        row.v = row.k * 0.5;
        row.d = DateOf(i);
        QSetParams(insert, 4, params, &row);
        if (DBIResult run = QExecuteQuery(insert, nullptr)) {
            Fail("insert", run);
            break;
        }
    }
    t.singleInserts = Seconds(start);
    QFreeQuery(insert);
    // The source rows go in through a cursor: only the statements are measured, and the first
    // 100,000 of them give the core's own cost of the single inserts.
    CursorObj* cursor = nullptr;
    DbiOpenTable(db, "source", nullptr, nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0, nullptr,
                 &cursor);
    CURProps props{};
    DbiGetCursorProps(cursor, &props);
    std::vector<std::uint8_t> record(props.recordSize);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRows; ++i) {
        if (i == kSingleInserts) t.cursorInserts = Seconds(start);
        DbiInitRecord(cursor, record.data());
        NameOf(i, row.name);
        std::int32_t k = KeyOf(i, kRows);
        std::int32_t d = DateOf(i);
        double v = k * 0.5;
        DbiPutField(cursor, 1, record.data(), row.name);
        DbiPutField(cursor, 2, record.data(), &k);
        DbiPutField(cursor, 3, record.data(), &v);
        DbiPutField(cursor, 4, record.data(), &d);
        DbiInsertRecord(cursor, 0, record.data());
    }
    DbiCloseCursor(&cursor);
    char update[128];
    std::snprintf(update, sizeof update, "UPDATE source SET v = v + 1 WHERE d < %d",
                  kFirstDay + kUpdatedDays);
    t.insertSelect =
        PreparedRun(db, "INSERT INTO target SELECT name, k, v, d FROM source", t.prepare);
    t.update = PreparedRun(db, update, t.prepare);
    t.cursorUpdate = CursorUpdate(db);
    QExit(system);
    DbiCloseDatabase(&db);
    return t;
}

void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    }
}

Times SqliteRun(const std::filesystem::path& dir) {
    Times t;
    sqlite3* db = nullptr;
    sqlite3_open((dir / "bench.sqlite").string().c_str(), &db);
    Check(sqlite3_exec(db,
                       "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;"
                       "PRAGMA cache_size = -524288;"
                       "CREATE TABLE single(name TEXT, k INTEGER PRIMARY KEY, v REAL, d INTEGER);"
                       "CREATE TABLE source(name TEXT, k INTEGER PRIMARY KEY, v REAL, d INTEGER);"
                       "CREATE TABLE target(name TEXT, k INTEGER PRIMARY KEY, v REAL, d INTEGER);"
                       "CREATE INDEX source_d ON source(d);",
                       nullptr, nullptr, nullptr),
          db);
    // Inserts count rows into the table, one statement each or all in one transaction.
    auto insertRows = [&](const char* table, int count, bool oneTransaction) {
        sqlite3_stmt* insert = nullptr;
        const std::string text = std::string("INSERT INTO ") + table + " VALUES(?,?,?,?)";
        sqlite3_prepare_v2(db, text.c_str(), -1, &insert, nullptr);
        if (oneTransaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        char name[81];
        for (int i = 0; i < count; ++i) {
            NameOf(i, name);
            const std::int32_t k = KeyOf(i, count);
            sqlite3_bind_text(insert, 1, name, -1, SQLITE_STATIC);
            sqlite3_bind_int(insert, 2, k);
            sqlite3_bind_double(insert, 3, k * 0.5);
            sqlite3_bind_int(insert, 4, DateOf(i));
            Check(sqlite3_step(insert), db);
            sqlite3_reset(insert);
        }
        if (oneTransaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(insert);
    };
    auto start = std::chrono::steady_clock::now();
    insertRows("single", kSingleInserts, false);
    t.singleInserts = Seconds(start);
    insertRows("source", kRows, true);
    start = std::chrono::steady_clock::now();
    Check(sqlite3_exec(db, "INSERT INTO target SELECT name, k, v, d FROM source", nullptr, nullptr,
                       nullptr),
          db);
    t.insertSelect = Seconds(start);
    char update[128];
    std::snprintf(update, sizeof update, "UPDATE source SET v = v + 1 WHERE d < %d",
                  kFirstDay + kUpdatedDays);
    start = std::chrono::steady_clock::now();
    Check(sqlite3_exec(db, update, nullptr, nullptr, nullptr), db);
    t.update = Seconds(start);
    sqlite3_close(db);
    return t;
}

// One iteration does the whole work on both sides; the counters carry the ratios.
void DmlBesideSqlite(benchmark::State& state) {
    for (auto _ : state) {
        const testkit::TempDir w("sqldmlbench-");
        const Times e = EngineRun(w.Path());
        const Times s = SqliteRun(w.Path());
        state.counters["engine_insert_us"] = e.singleInserts * 1e6 / kSingleInserts;
        state.counters["sqlite_insert_us"] = s.singleInserts * 1e6 / kSingleInserts;
        state.counters["insert_ratio"] = e.singleInserts / s.singleInserts;
        state.counters["core_cursor_insert_us"] = e.cursorInserts * 1e6 / kSingleInserts;
        state.counters["core_cursor_update_s"] = e.cursorUpdate;
        state.counters["engine_bulk_prepare_s"] = e.prepare;
        state.counters["engine_insert_select_s"] = e.insertSelect;
        state.counters["sqlite_insert_select_s"] = s.insertSelect;
        state.counters["insert_select_ratio"] = e.insertSelect / s.insertSelect;
        state.counters["engine_update_s"] = e.update;
        state.counters["sqlite_update_s"] = s.update;
        state.counters["update_ratio"] = e.update / s.update;
    }
}
BENCHMARK(DmlBesideSqlite)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
