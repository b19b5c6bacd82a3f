// Batch moves of 10,000 records of (NAME alpha 20, N long, AMT number, BORN date): a copy
// within SELVANE, where fields keep their form, and one into KOREX, where every value is
// translated.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/descriptors.h"
#include "testkit.h"
#include "ulmex_methods.h"

namespace {

constexpr int kRows = 10'000;

class Source {
public:
    Source() {
        DbiOpenDatabase(dir_.Path().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db_);
        FLDDesc fields[] = {Field("NAME", FLD_ZSTRING, 20), Field("N", FLD_INT32),
                            Field("AMT", FLD_FLOAT), Field("BORN", FLD_DATE)};
        CRTblDesc c{};
        std::strcpy(c.tableName, "src.db");
        c.fieldCount = 4;
        c.fields = fields;
        DbiCreateTable(db_, 1, &c);
        DbiOpenTable(db_, "src.db", nullptr, nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0, nullptr,
                     &cursor_);
        CURProps p{};
        DbiGetCursorProps(cursor_, &p);
        std::vector<std::uint8_t> rec(p.recordSize);
        for (std::int32_t i = 0; i < kRows; ++i) {
            DbiInitRecord(cursor_, rec.data());
            char name[21] = {};
            std::snprintf(name, sizeof name, "name %d", i);
            double amt = i * 1.25;
            std::int32_t born = 700'000 + i;
            DbiPutField(cursor_, 1, rec.data(), name);
            DbiPutField(cursor_, 2, rec.data(), &i);
            DbiPutField(cursor_, 3, rec.data(), &amt);
            DbiPutField(cursor_, 4, rec.data(), &born);
            DbiAppendRecord(cursor_, rec.data());
        }
    }
    ~Source() {
        DbiCloseCursor(&cursor_);
        DbiCloseDatabase(&db_);
    }
    DbObj* Db() const { return db_; }
    CursorObj* Cursor() const { return cursor_; }

private:
    testkit::TempDir dir_{"ulx-batchmove-bench-"};
    DbObj* db_ = nullptr;
    CursorObj* cursor_ = nullptr;
};

void CopyTenThousandRecords(benchmark::State& state, const char* destination) {
    Source source;
    BATTblDesc to{};
    to.database = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(source.Db()));
    std::strcpy(to.tableName, destination);
    for (auto _ : state) {
        DbiSetToBegin(source.Cursor());
        std::uint32_t moved = 0;
        const DBIResult rc =
            DbiBatchMove(nullptr, source.Cursor(), &to, nullptr, 4, 0, nullptr, nullptr, nullptr, 0,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, &moved, 0);
        if (rc != 0 || moved != kRows) state.SkipWithError("the copy failed");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK_CAPTURE(CopyTenThousandRecords, WithinSelvane, "copy.db")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CopyTenThousandRecords, IntoKorex, "copy.kof")->Unit(benchmark::kMillisecond);

} // namespace
