// 10,000 one-row SELECTs by key through the driver's DB-Library statement layer beside the same
// loop on the bare NTWDBLIB.DLL calls, against the simulated server in the same run. Each side
// reports its time per SELECT; the ratio is the driver's time over the bare calls'.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "dblib.h"
#include "sqlsim_test.h"
#include "testkit.h"
#include "ulmex_test.h"

namespace {

using namespace sqldrv;
namespace fs = std::filesystem;

// This is both the divisor of the per-SELECT times and the row count each side must reach, since
// each key matches one row.
constexpr int kSelects = 10'000;
// The keys run as i % kRows, so the 10,000 SELECTs ask for each of the 100 keys 100 times.
constexpr int kRows = 100;

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The registry text must be configured before the first sqlsim_exec, which names the server,
// database and user that it defines.
void Fixture(const fs::path& dir) {
    sqlsim_reset();
    const std::string registry =
        "[server BENCH]\ndialect = mssql\nversion = 6.50.201\nroot = " + dir.string() +
        "\n[database BENCH pubs]\n[user BENCH sa]\npassword = pw\n"
        "database = pubs\n";
    sqlsim_config_text(registry.c_str(), dir.c_str());
    std::string sql = "CREATE TABLE t ( k int not null, name varchar (20) null ) ";
    for (int i = 0; i < kRows; ++i)
        sql += "INSERT INTO t VALUES (" + std::to_string(i) + ", 'row " + std::to_string(i) + "') ";
    sqlsim_exec("BENCH", "pubs", "sa", sql.c_str());
    sqlsim_exec("BENCH", "pubs", "sa", "CREATE UNIQUE INDEX ix_k ON t (k)");
}

// One statement prepared once; each SELECT sets its key, runs and reads its row.
double ThroughTheDriver() {
    ClientSession* session = nullptr;
    ClientCreateSession(&session);
    const char text[] = "BENCH,pubs";
    // The lengths leave out the terminating zero: "BENCH,pubs" counts as 10.
    ClientLogin(2, "pw", 2, "sa", sizeof text - 1, text, session);
    ClientStatement* st = nullptr;
    ClientCreateStatement(&st, 0, session);
    const char sql[] = "select name from t where k = :1";
    ClientPrepare(sizeof sql - 1, sql, st);
    const ExecuteRecord wait{0};
    char name[32];
    std::int16_t indicator = 0, given = 0;
    int found = 0;
    // Login and prepare lie before the clock, so only the set, execute, bind, fetch and close of
    // each pass are timed.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSelects; ++i) {
        std::int32_t key = i % kRows;
        ClientSetParameter(1, &given, &key, 4, 0, 0, 0, kMssInt, nullptr, 1, st);
        ClientExecute(&wait, st);
        ClientBindColumn(&indicator, sizeof name, name, kMssVarchar, 1, st);
        while (ClientFetchRow(st) == kClientOk) ++found;
        // The close with 0 leaves the statement in use for the next pass, without another prepare;
        // the close with 1 comes after the last one.
        ClientCloseStatement(0, st);
    }
    const double t = Seconds(start);
    // A wrong count is only printed; the time is still returned and enters the ratio.
    if (found != kSelects) std::fprintf(stderr, "driver: %d rows\n", found);
    ClientCloseStatement(1, st);
    ClientFreeSession(session);
    return t;
}

double BareCalls() {
    const DbLibEntries& db = Lib();
    LOGINREC* login = db.dblogin();
    db.dbsetlname(login, "sa", DBSETUSER);
    db.dbsetlname(login, "pw", DBSETPWD);
    DBPROCESS* p = db.dbopen(login, "BENCH");
    db.dbuse(p, "pubs");
    char name[32], sql[64];
    int found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSelects; ++i) {
        // The bare side has no parameter: it writes the key into the batch text, and that
        // formatting is part of its measured time.
        std::snprintf(sql, sizeof sql, "select name from t where k = %d", i % kRows);
        db.dbcmd(p, sql);
        db.dbsqlexec(p);
        // Both loops run to their end because DB-Library wants a batch's results used up before
        // the next command on the same DBPROCESS.
        while (db.dbresults(p) == SUCCEED) {
            db.dbbind(p, 1, NTBSTRINGBIND, sizeof name, reinterpret_cast<BYTE*>(name));
            while (db.dbnextrow(p) != NO_MORE_ROWS) ++found;
        }
    }
    const double t = Seconds(start);
    if (found != kSelects) std::fprintf(stderr, "bare: %d rows\n", found);
    db.dbclose(p);
    db.dbfreelogin(login);
    return t;
}

// Startup, library binding and library initialisation come before either side runs, and the
// teardown undoes them in reverse order.
void OneRowSelectsBesideBareDbLib(benchmark::State& state) {
    const testkit::TempDir scratch("mssbench-");
    const fs::path dir = scratch.Path();
    Fixture(dir);
    UlxStartup(nullptr);
    BindClientLibrary(nullptr);
    ClientLibraryInit();
    for (auto _ : state) {
        const double bare = BareCalls();
        const double driver = ThroughTheDriver();
        // Seconds become microseconds per SELECT: 0.5 s over 10,000 SELECTs gives 50.
        state.counters["driver_us"] = driver * 1e6 / kSelects;
        state.counters["bare_us"] = bare * 1e6 / kSelects;
        state.counters["ratio"] = driver / bare;
    }
    ClientLibraryExit();
    FreeClientLibrary();
    UlxShutdown();
    sqlsim_reset();
}
// One iteration is enough, as it already holds 10,000 SELECTs per side.
BENCHMARK(OneRowSelectsBesideBareDbLib)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
