// What the query engine's benchmarks share: statements prepared, run and read to their end
// through the engine's exports and through SQLite, and the time a piece of work takes.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../../../platform/enginecore/bench/workspace.h"
#include "sqlengine_abi.h"
#include "ulmex_methods.h"

namespace benchrun {

// Reads every record of the cursor, touching its first field: the record count.
inline long long ReadAll(CursorObj* cursor) {
    CURProps props{};
    DbiGetCursorProps(cursor, &props);
    std::vector<std::uint8_t> record(props.recordSize);
    std::vector<std::uint8_t> value(256);
    long long rows = 0;
    DbiSetToBegin(cursor);
    while (DbiGetNextRecord(cursor, 0, record.data(), nullptr) == DBIERR_NONE) {
        std::uint32_t blank = 0;
        DbiGetField(cursor, 1, record.data(), value.data(), &blank);
        ++rows;
    }
    return rows;
}

// Prepares and runs the text, in the answer mode when one is given (2 copy), reads the answer
// and frees everything: the answer's row count, -1 when the engine refused the statement. The
// prepare's time goes to the counter given.
inline long long RunStatement(DbObj* db, const char* text, std::uintptr_t mode = 0,
                              double* prepare = nullptr) {
    hQStmt statement = nullptr;
    QAllocQuery(&statement);
    CursorObj* answer = nullptr;
    long long rows = -1;
    const auto start = std::chrono::steady_clock::now();
    const DBIResult prepared = QPrepareQueryZ(db, statement, text);
    if (prepare != nullptr) *prepare += Seconds(start);
    if (prepared == DBIERR_NONE &&
        (mode == 0 || QSetProp(statement, QPROP_ANSWERMODE, mode) == DBIERR_NONE) &&
        QExecuteQuery(statement, &answer) == DBIERR_NONE) {
        rows = ReadAll(answer);
        DbiCloseCursor(&answer);
    } else {
        std::fprintf(stderr, "engine refused: %s\n", text);
    }
    QFreeQuery(statement);
    return rows;
}

// The seconds the work takes.
template <class Work> double Timed(Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return Seconds(start);
}

// One measure's counters: the engine's and SQLite's times in a unit ("ms": seconds times 1e3)
// and their ratio, as engine_NAME_UNIT, sqlite_NAME_UNIT and NAME_ratio.
inline void Beside(benchmark::State& state, const std::string& name, const char* unit, double scale,
                   double engine, double sqlite) {
    state.counters["engine_" + name + "_" + unit] = engine * scale;
    state.counters["sqlite_" + name + "_" + unit] = sqlite * scale;
    state.counters[name + "_ratio"] = engine / sqlite;
}

// Reports a SQLite failure.
inline void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    }
}

// Steps through every row of the text's answer, touching its first column: the row count.
inline long long SqliteRows(sqlite3* db, const char* text) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db, text, -1, &statement, nullptr), db);
    long long rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(statement, 0));
        ++rows;
    }
    sqlite3_finalize(statement);
    return rows;
}

} // namespace benchrun
