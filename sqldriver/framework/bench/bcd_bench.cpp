#include <benchmark/benchmark.h>

#include "bcd.h"

static void MoneyToBcd(benchmark::State& state) {
    BcdValue bcd;
    long double value = 1234567.8912L;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LongDoubleToBcd(&bcd, value, 32, 4));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(MoneyToBcd);

static void BcdToMoney(benchmark::State& state) {
    BcdValue bcd;
    LongDoubleToBcd(&bcd, 1234567.8912L, 32, 4);
    long double value;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BcdToLongDouble(&value, &bcd));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BcdToMoney);
