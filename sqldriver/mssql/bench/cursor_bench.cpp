// A full cursor scan of 100,000 rows through the whole stack (the engine core's DbiOpenTable and
// DbiGetNextRecord, mssdriver loaded by its type, NTWDBLIB.DLL, the simulated server) beside a
// bare SQLite step loop over the simulator's own database file, in the same run. Each side
// reports its time per row; the ratio is the cursor's time over SQLite's (mssql_rows_bench shows
// what the simulated server and its client library take of the driver's time).
#include <cstring>
#include <fstream>
#include <vector>

#include "rowtable.h"
#include "testkit.h"
#include "ulmex_test.h"

namespace {

using namespace msbench;

// The engine core's configuration: mssdriver by its type, the alias BENCH on the server.
void Configure(const fs::path& dir) {
    std::ofstream(dir / "ulmex.cfg")
        << "[DRIVERS\\MSSQL\\SETTINGS]\nLIBRARY = " MSSDRIVER_FILE "\nTYPE = SERVER\n"
           "[DATABASES\\BENCH\\DEFINITION]\nTYPE = MSSQL\n"
           "[DATABASES\\BENCH\\DB OPEN]\nSERVER NAME = BENCH\n"
           "DATABASE NAME = pubs\nUSER NAME = sa\nPASSWORD = pw\n";
}

double ThroughTheCursor(DbObj* db, std::int64_t* checksum) {
    const auto start = std::chrono::steady_clock::now();
    CursorObj* c = nullptr;
    if (DbiOpenTable(db, "t", nullptr, nullptr, nullptr, 0, OPEN_READONLY, SHARE_SHARED,
                     XLT_PHYSICAL, 0, nullptr, &c))
        return 0;
    CURProps p{};
    DbiGetCursorProps(c, &p);
    std::vector<FLDDesc> fields(p.fieldCount);
    DbiGetFieldDescs(c, fields.data());
    std::vector<std::uint8_t> record(p.recordSize);
    const std::uint16_t at = fields[0].offset;
    std::int64_t sum = 0;
    while (DbiGetNextRecord(c, 0, record.data(), nullptr) == DBIERR_NONE) {
        std::int32_t k;
        std::memcpy(&k, &record[at], 4);
        sum += k;
    }
    DbiCloseCursor(&c);
    *checksum = sum;
    return Seconds(start);
}

void CursorScanBesideBareSqlite(benchmark::State& state) {
    const testkit::TempDir scratch("msscursor-");
    const fs::path dir = scratch.Path();
    Fixture(dir);
    Configure(dir);
    DbObj* db = nullptr;
    if (UlxStartup((dir / "ulmex.cfg").c_str()) ||
        DbiOpenDatabase("BENCH", nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db)) {
        state.SkipWithError("the driver did not open the database");
        return;
    }
    const std::int64_t expected = static_cast<std::int64_t>(kRows) * (kRows - 1) / 2;
    for (auto _ : state) {
        std::int64_t bareSum = 0, cursorSum = 0;
        const double bare = BareSqlite(dir / "pubs.db", &bareSum);
        const double cursor = ThroughTheCursor(db, &cursorSum);
        if (bareSum != expected || cursorSum != expected)
            state.SkipWithError("a side did not read every row");
        state.counters["sqlite_us"] = bare * 1e6 / kRows;
        state.counters["cursor_us"] = cursor * 1e6 / kRows;
        state.counters["ratio"] = cursor / bare;
    }
    DbiCloseDatabase(&db);
    UlxShutdown();
    sqlsim_reset();
}
BENCHMARK(CursorScanBesideBareSqlite)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
