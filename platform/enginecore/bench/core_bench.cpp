// The cost of the core's hot paths: a cursor call through layers, and the heap.
#include <benchmark/benchmark.h>

#include "ulmex_test.h"

namespace {

DBIResult ULX_API Count(CursorObj*, std::int32_t* n) {
    *n = 1;
    return 0;
}
DBIResult ULX_API Close(CursorObj* o) {
    _OsFree(o);
    return 0;
}

void CursorCallThroughLayers(benchmark::State& state) {
    CursorTable t{};
    t.GetRecordCount = Count;
    t.CloseCursor = Close;
    CursorObj* h = nullptr;
    CreateVtObj(0, 0, 0, nullptr, nullptr, CURSOR_SLOTS, &t, 0, 1, &h);
    for (int i = 0; i < state.range(0); ++i) DbiRegisterCursor(&h, REGISTER_LAYER, 0, 0, 0);
    std::int32_t n = 0;
    for (auto _ : state) {
        DbiGetRecordCount(h, &n);
        benchmark::DoNotOptimize(n);
    }
    DbiCloseCursor(&h);
}
BENCHMARK(CursorCallThroughLayers)->Arg(0)->Arg(2);

void HeapAllocateAndFree(benchmark::State& state) {
    for (auto _ : state) {
        void* p = _OsMalloc(static_cast<std::uint32_t>(state.range(0)));
        benchmark::DoNotOptimize(p);
        _OsFree(p);
    }
}
BENCHMARK(HeapAllocateAndFree)->Arg(64)->Arg(4096);

} // namespace
