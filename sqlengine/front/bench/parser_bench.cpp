// Statements per second of ParseSQLStr over a mix of queries, data manipulation and data
// definition, beside SQLite's sqlite3_prepare_v2 on the statements of the mix that SQLite
// accepts (over tables made for it in memory).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "sqlengine_abi.h"

namespace {

const char* const STATEMENTS[] = {
    "SELECT a FROM t",
    "SELECT DISTINCT a, b c, d AS e FROM t x WHERE a = 1 AND b <> 'x' ORDER BY 1 DESC",
    "SELECT t.a, u.b FROM t JOIN u ON t.a = u.a LEFT OUTER JOIN v ON v.a = u.b WHERE v.c IS NULL",
    "SELECT a, COUNT(*), SUM(b) FROM t GROUP BY a HAVING COUNT(*) > 2 ORDER BY a",
    "SELECT a FROM t WHERE a IN (1, 2, 3) OR b BETWEEN 4 AND 5 OR c LIKE 'x%' ESCAPE '!'",
    "SELECT a FROM t WHERE EXISTS (SELECT * FROM u WHERE u.a = t.a) AND b = (SELECT c FROM v)",
    "SELECT a FROM t WHERE a NOT IN (SELECT b FROM u) AND NOT (b = 1 OR c = 2)",
    "SELECT UPPER(a), LOWER(b), SUBSTRING(c FROM 2 FOR 3), CAST(d AS INTEGER) FROM t",
    "SELECT a || b, -a * b + c / 2, (a + b) * c FROM t WHERE a >= 1.5e3",
    "SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v",
    "INSERT INTO t (a, b, c) VALUES (1, 'two', NULL)",
    "INSERT INTO t (a) SELECT b FROM u WHERE c > 0",
    "UPDATE t SET a = a + 1, b = NULL WHERE c = 'x'",
    "DELETE FROM t WHERE a < 10 AND b IS NOT NULL",
    "CREATE TABLE w (a INTEGER NOT NULL, b CHAR(10), c DECIMAL(10, 2), PRIMARY KEY (a))",
    "CREATE UNIQUE INDEX wi ON t (a, b)",
    "CREATE VIEW wv AS SELECT a, b FROM t WHERE a > 1",
    "ALTER TABLE t ADD f VARCHAR(20)",
    "DROP TABLE w",
    "COMMIT WORK",
};

constexpr int kRepeat = 100; // the mix is parsed this many times per iteration

void ParseSqlStr(benchmark::State& state) {
    std::int64_t parsed = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRepeat; ++round) {
            for (const char* text : STATEMENTS) {
                sqlengine::ParseNode* tree = nullptr;
                std::uint32_t handle = 0;
                if (ParseSQLStr(text, &tree, &handle) == DBIERR_NONE) ParseSQLFree(&handle);
                ++parsed;
            }
        }
    }
    state.counters["statements/s"] =
        benchmark::Counter(static_cast<double>(parsed), benchmark::Counter::kIsRate);
}
BENCHMARK(ParseSqlStr);

class SqliteMix {
public:
    SqliteMix() {
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db,
                     "CREATE TABLE t (a, b, c, d, e); CREATE TABLE u (a, b, c);"
                     "CREATE TABLE v (a, b, c); CREATE TABLE w (a)",
                     nullptr, nullptr, nullptr);
        for (const char* text : STATEMENTS) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, text, -1, &statement, nullptr) == SQLITE_OK) {
                accepted.push_back(text);
            }
            sqlite3_finalize(statement);
        }
    }
    ~SqliteMix() { sqlite3_close(db); }
    SqliteMix(const SqliteMix&) = delete;
    SqliteMix& operator=(const SqliteMix&) = delete;

    sqlite3* db = nullptr;
    std::vector<const char*> accepted;
};

void SqlitePrepare(benchmark::State& state) {
    SqliteMix mix;
    std::int64_t prepared = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRepeat; ++round) {
            for (const char* text : mix.accepted) {
                sqlite3_stmt* statement = nullptr;
                sqlite3_prepare_v2(mix.db, text, -1, &statement, nullptr);
                sqlite3_finalize(statement);
                ++prepared;
            }
        }
    }
    state.counters["statements/s"] =
        benchmark::Counter(static_cast<double>(prepared), benchmark::Counter::kIsRate);
    state.counters["accepted"] = static_cast<double>(mix.accepted.size());
}
BENCHMARK(SqlitePrepare);

} // namespace
