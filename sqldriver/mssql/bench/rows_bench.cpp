// 100,000 rows of five columns fetched through the statement layer (a statement of the driver's
// database, its columns bound through the row block binding) beside a bare SQLite step loop over
// the same simulated table's file, in the same run. Each side reports its time per row; the ratio
// is the driver's time over SQLite's. The row block is run at the database's block size (one row
// for DB-Library) and at 64 rows; the bare NTWDBLIB.DLL loop over the same SELECT shows what the
// simulated server and its client library take of the driver's time (ratio_dblib).
#include <cstring>
#include <vector>

#include "database.h"
#include "execsql.h"
#include "rowtable.h"
#include "statement.h"
#include "testkit.h"
#include "ulmex_test.h"

extern "C" DBIResult ULX_API SqlDrvInit(const char* driverName, std::uint32_t version,
                                        std::uint16_t keyCount, const FLDDesc* keys,
                                        const char* values, void*, DrvObj** driver);

namespace {

using namespace msbench;

struct KeyList {
    std::vector<FLDDesc> descs;
    std::string values;
    KeyList& Add(const char* name, const char* value) {
        FLDDesc d{};
        std::snprintf(d.name, sizeof d.name, "%s", name);
        d.length = static_cast<std::uint16_t>(std::strlen(value) + 1);
        descs.push_back(d);
        values.append(value, d.length);
        return *this;
    }
    ConfigRecord Record() const {
        return {static_cast<std::uint16_t>(descs.size()), descs.data(), values.data()};
    }
};

double ThroughTheStatementLayer(DbObj* db, std::int16_t blockSize, std::int64_t* checksum) {
    Fields(db)->blockSize = blockSize;
    const auto start = std::chrono::steady_clock::now();
    QXStmt* st = nullptr;
    if (ExecSql(db, 0, 0, 1, kSelect, {kBindExecute, kBindHandOut, Arg(&st)})) return 0;
    std::uint16_t size = 0;
    st->RecordSize(&size);
    std::vector<std::uint8_t> record(size + 1u);
    st->BindColumnsBlock(record.data());
    const FLDDesc* columns = nullptr;
    st->DescribeColumns(&columns);
    const std::uint16_t at = columns[0].offset;
    std::int64_t sum = 0;
    while (st->Fetch(nullptr) == DBIERR_NONE) {
        std::int32_t k;
        std::memcpy(&k, &record[at], 4);
        sum += k;
    }
    st->EndStatement(false);
    st->Release();
    *checksum = sum;
    return Seconds(start);
}

void RowsBesideBareSqlite(benchmark::State& state) {
    const testkit::TempDir scratch("mssrows-");
    const fs::path dir = scratch.Path();
    Fixture(dir);
    UlxStartup(nullptr);
    KeyList driverKeys;
    driverKeys.Add("TYPE", "SERVER");
    DrvObj* driver = nullptr;
    SqlDrvInit("MSSQL", DRIVER_INTERFACE_VERSION,
               static_cast<std::uint16_t>(driverKeys.descs.size()), driverKeys.descs.data(),
               driverKeys.values.data(), nullptr, &driver);
    KeyList keys;
    keys.Add("SERVER NAME", "BENCH").Add("DATABASE NAME", "pubs").Add("USER NAME", "sa");
    keys.Add("PASSWORD", "pw");
    DbObj* db = nullptr;
    if (!driver || OpenDatabase(&db, keys.Record(), nullptr, 0, 0, driver)) {
        state.SkipWithError("the driver did not open the database");
        return;
    }
    const std::int64_t expected = static_cast<std::int64_t>(kRows) * (kRows - 1) / 2;
    const std::int16_t given = Fields(db)->blockSize;
    for (auto _ : state) {
        std::int64_t bareSum = 0, oneSum = 0, blockSum = 0, libSum = 0;
        const double bare = BareSqlite(dir / "pubs.db", &bareSum);
        const double lib = BareDbLibBatches(
            Lib(), 1, [](std::size_t) { return kSelect; }, &libSum);
        const double one = ThroughTheStatementLayer(db, given, &oneSum);
        const double block = ThroughTheStatementLayer(db, 64, &blockSum);
        if (bareSum != expected || oneSum != expected || blockSum != expected || libSum != expected)
            state.SkipWithError("a side did not read every row");
        state.counters["sqlite_us"] = bare * 1e6 / kRows;
        state.counters["driver_us"] = one * 1e6 / kRows;
        state.counters["block64_us"] = block * 1e6 / kRows;
        state.counters["dblib_us"] = lib * 1e6 / kRows;
        state.counters["ratio"] = one / bare;
        state.counters["ratio_dblib"] = one / lib;
    }
    reinterpret_cast<DatabaseTable*>(db->table)->DbClose(db);
    reinterpret_cast<DriverTable*>(driver->table)->DrvExit(driver);
    UlxShutdown();
    sqlsim_reset();
}
BENCHMARK(RowsBesideBareSqlite)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
