// Costs of the simulator itself, as baselines for the drivers' own: a catalog query through the
// front end, and a 1,000-row answer materialised.
#include <benchmark/benchmark.h>

#include "core.h"
#include "sqlsim_test.h"
#include "testkit.h"

using namespace sqlsim;

namespace {

Connection* BenchConnection() {
    // The initializer runs once, at the first call; the benchmarks then share this connection and
    // its filled table, so setup stays outside their timed loops.
    static Connection* c = [] {
        // Made before the simulator, so that it outlives it.
        static const testkit::TempDir dir("sqlsim-bench-");
        std::string config = "[server B]\nroot = " + dir.Path() +
                             "\n[database B pubs]\n[user B sa]\npassword = pw\ndatabase = pubs\n";
        sqlsim_config_text(config.c_str(), dir.Path().c_str());
        std::string fill = " CREATE TABLE t ( a int not null, b varchar (20) null, d datetime "
                           "null, CONSTRAINT pk PRIMARY KEY (a) ) BEGIN TRAN ";
        // One batch and one transaction carry the 1,000 inserts, which avoids a commit for each
        // row.
        for (int i = 0; i < 1000; ++i)
            fill +=
                "INSERT INTO t VALUES (" + std::to_string(i) + ", 'row', 'Jan  5 1996  9:05PM') ";
        sqlsim_exec("B", "pubs", "sa", (fill + " COMMIT TRAN ").c_str());
        Guard g(CoreMutex());
        Message error;
        bool unknown = false;
        return Core::Get().Open("B", "sa", "pw", error, unknown);
    }();
    return c;
}

void Run(benchmark::State& state, const char* sql) {
    Connection* c = BenchConnection();
    for (auto _ : state) {
        // Taken inside the loop, so the cost of locking belongs to the measured time.
        Guard g(CoreMutex());
        // Emptied before each batch so that log records do not pile up over a long run and distort
        // later iterations.
        LogRecords().clear();
        // Keeps the compiler from discarding a result that nobody reads.
        benchmark::DoNotOptimize(c->RunBatch(sql));
    }
}

void FieldsCatalogQuery(benchmark::State& state) {
    Run(state, "select c.name, t.type, c.length, c.status, t.name from syscolumns c, systypes t "
               "where c.id = "
               "object_id ('dbo.t') and c.usertype = t.usertype order by colid ASC ");
}
BENCHMARK(FieldsCatalogQuery);

void ThousandRowAnswer(benchmark::State& state) {
    Run(state, "SELECT a ,b ,d FROM t ORDER BY a ASC ");
}
BENCHMARK(ThousandRowAnswer);

// The keys run from 0 to 999, so 500 matches exactly one row, and the cost is mostly that of
// handling the statement.
void KeyLookup(benchmark::State& state) {
    Run(state, "SELECT a ,b ,d FROM t WHERE (a = 500) ");
}
BENCHMARK(KeyLookup);

} // namespace
