// Tokens per second of the lexer over a typical statement, keyword load included per parse.
#include <benchmark/benchmark.h>

#include <string>

#include "qarena.h"
#include "qerror.h"
#include "qlexer.h"
#include "qparse.h"

using namespace sqlengine;

namespace {

const std::string kStatement =
    "SELECT o.id, o.customer, SUM(l.amount * 1.5e2) AS total, 'it''s' FROM orders o "
    "INNER JOIN lines l ON l.order_id = o.id /* join */ WHERE o.placed >= 20240101 "
    "AND o.state <> 'closed' GROUP BY o.id, o.customer HAVING COUNT(*) > 2 ORDER BY 3 DESC";

void LexStatement(benchmark::State& state) {
    std::int64_t tokens = 0;
    for (auto _ : state) {
        QArena arena;
        ArenaScope scope(&arena);
        UnderParseTrap([&] {
            StartParse(kStatement.c_str());
            while (NextToken() != 0) ++tokens;
        });
    }
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(LexStatement);

} // namespace
