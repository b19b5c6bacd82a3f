// The operator codes of expression nodes, named once beside their numbers and the operator class
// the type rules give them: shared by the expression builder, the type rules, the evaluator, the
// filter translators and the column titles.
#pragma once

#include <cstdint>

// X(name, code, class): class 0 leaf or none, 1 logical, 2 comparison, 3 arithmetic or string
// function, 4 aggregate, 5 special. Codes 39 to 41 have no class: the type rules never meet them.
#define QOPERATORS(X)                                                                              \
    X(None, 0, 0)                                                                                  \
    X(Add, 1, 3)                                                                                   \
    X(Avg, 2, 4)                                                                                   \
    X(Count, 3, 4)                                                                                 \
    X(Max, 4, 4)                                                                                   \
    X(Min, 5, 4)                                                                                   \
    X(Sum, 6, 4)                                                                                   \
    X(Paren, 7, 5)                                                                                 \
    X(And, 8, 1)                                                                                   \
    X(Constant, 9, 0)                                                                              \
    X(Divide, 10, 3)                                                                               \
    X(Eq, 11, 2)                                                                                   \
    X(Field, 12, 0)                                                                                \
    X(Ge, 13, 2)                                                                                   \
    X(Gt, 14, 2)                                                                                   \
    X(Le, 15, 2)                                                                                   \
    X(Like, 16, 2)                                                                                 \
    X(Lt, 17, 2)                                                                                   \
    X(Multiply, 18, 3)                                                                             \
    X(Ne, 19, 2)                                                                                   \
    X(Not, 20, 1)                                                                                  \
    X(Or, 21, 1)                                                                                   \
    X(Subtract, 22, 3)                                                                             \
    X(Unassigned, 23, 0)                                                                           \
    X(Cast, 24, 5)                                                                                 \
    X(Assign, 25, 5)                                                                               \
    X(IsNull, 26, 5)                                                                               \
    X(Exists, 27, 5)                                                                               \
    X(Variable, 28, 0)                                                                             \
    X(Select, 29, 5)                                                                               \
    X(Negate, 30, 3)                                                                               \
    X(Reserved, 31, 0)                                                                             \
    X(In, 32, 2)                                                                                   \
    X(Any, 33, 2)                                                                                  \
    X(All, 34, 2)                                                                                  \
    X(Trim, 35, 3)                                                                                 \
    X(Lower, 36, 3)                                                                                \
    X(Upper, 37, 3)                                                                                \
    X(Substring, 38, 3)                                                                            \
    X(List, 39, 0)                                                                                 \
    X(Extract, 40, 0)                                                                              \
    X(CorrVar, 41, 0)

namespace sqlengine {

#define QOPERATOR_ENUMERATOR(name, code, opClass) k##name = code,
enum class OperatorCode : std::uint32_t { QOPERATORS(QOPERATOR_ENUMERATOR) };
#undef QOPERATOR_ENUMERATOR

enum class OperatorClass : std::uint32_t {
    kLeaf = 0,
    kLogical = 1,
    kComparison = 2,
    kArithmetic = 3,
    kAggregate = 4,
    kSpecial = 5,
};

struct OperatorRow {
    const char* name;
    OperatorClass opClass;
};

#define QOPERATOR_ROW(name, code, opClass) {#name, static_cast<OperatorClass>(opClass)},
inline constexpr OperatorRow kOperatorRows[] = {QOPERATORS(QOPERATOR_ROW)};
#undef QOPERATOR_ROW
inline constexpr std::uint32_t kOperatorCount = sizeof kOperatorRows / sizeof kOperatorRows[0];
static_assert(kOperatorCount == 42, "the codes run from 0 to 41 without a gap");

// The operator class of a code; 0 beyond the table.
constexpr OperatorClass ClassOf(OperatorCode op) {
    auto code = static_cast<std::uint32_t>(op);
    return code < kOperatorCount ? kOperatorRows[code].opClass : OperatorClass::kLeaf;
}

// The name of a code, for the tests' printer; null beyond the table.
constexpr const char* NameOf(OperatorCode op) {
    auto code = static_cast<std::uint32_t>(op);
    return code < kOperatorCount ? kOperatorRows[code].name : nullptr;
}

} // namespace sqlengine
