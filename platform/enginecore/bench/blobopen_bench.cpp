// Opening a table whose BLOB side file holds 1 GB (1,024 records of one 1 MB BLOB each) beside
// the same records without BLOBs: each open's time, and the growth of the process's peak
// resident memory while it opens (Linux: the peak is reset before each open).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/descriptors.h"
#include "ulmex_methods.h"
#include "workspace.h"

namespace {

constexpr int kRecords = 1024;
constexpr std::uint32_t kBlobSize = 1u << 20;

std::uint64_t ResidentPeakKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    return 0;
}
void ResetResidentPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A table of (K long, B binary), each record's BLOB 1 MB when withBlobs.
void MakeTable(DbObj* db, const char* name, bool withBlobs) {
    CursorObj* cur =
        CreateAndOpen(db, name, {Field("K", FLD_INT32), Field("B", FLD_BLOB, 0, 0, FLDST_BINARY)});
    CURProps p{};
    DbiGetCursorProps(cur, &p);
    std::vector<std::uint8_t> rec(p.recordSize);
    std::vector<char> value(kBlobSize);
    for (std::int32_t k = 0; k < kRecords; ++k) {
        DbiInitRecord(cur, rec.data());
        DbiPutField(cur, 1, rec.data(), &k);
        if (withBlobs) {
            std::memset(value.data(), 'a' + k % 26, value.size());
            DbiOpenBlob(cur, rec.data(), 2, 0);
            DbiPutBlob(cur, rec.data(), 2, 0, kBlobSize, value.data());
        }
        if (DbiInsertRecord(cur, 0, rec.data()) != 0) std::fprintf(stderr, "insert failed\n");
        DbiFreeBlob(cur, rec.data(), 0);
    }
    DbiCloseCursor(&cur);
}

struct Open {
    double seconds;
    std::uint64_t peakKb;
};

Open TimeOpen(DbObj* db, const char* name) {
    ResetResidentPeak();
    const std::uint64_t before = ResidentPeakKb();
    const auto start = std::chrono::steady_clock::now();
    CursorObj* cur = nullptr;
    if (DbiOpenTable(db, name, nullptr, nullptr, nullptr, 0, 1, 0, XLT_LOGICAL, 0, nullptr, &cur))
        std::fprintf(stderr, "open failed\n");
    const Open o{Seconds(start), ResidentPeakKb() - before};
    DbiCloseCursor(&cur);
    return o;
}

void OpenGigabyteSideFileBesideNoBlobs(benchmark::State& state) {
    for (auto _ : state) {
        const testkit::TempDir w("ulxblobopen-");
        DbObj* db = nullptr;
        DbiOpenDatabase(w.Path().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db);
        MakeTable(db, "blobs", true);
        MakeTable(db, "plain", false);
        const Open blobs = TimeOpen(db, "blobs"), plain = TimeOpen(db, "plain");
        DbiCloseDatabase(&db);
        state.counters["blobs_open_ms"] = blobs.seconds * 1e3;
        state.counters["blobs_open_peak_kb"] = static_cast<double>(blobs.peakKb);
        state.counters["plain_open_ms"] = plain.seconds * 1e3;
        state.counters["plain_open_peak_kb"] = static_cast<double>(plain.peakKb);
        state.counters["open_ratio"] = blobs.seconds / plain.seconds;
    }
}
BENCHMARK(OpenGigabyteSideFileBesideNoBlobs)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
