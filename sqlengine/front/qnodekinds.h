// The kinds of parse-tree nodes, the type codes of field nodes and the small numbers that some
// nodes carry, each named once beside its fixed number. The grammar builds its nodes from these
// names, GetFldType and the compiler read them, and the tests print them.
#pragma once

#include <cstdint>

// X(name, number), in ascending order of the number. Some numbers serve two nodes: 10 is CREATE
// DOMAIN at the root and a domain reference in a column definition, 117 UNIQUE as a constraint
// and as the mark of CREATE UNIQUE INDEX, 143 NULL as a value, NOT NULL as a constraint and the
// root of DEBUG.
#define QNODE_KINDS(X)                                                                             \
    X(Commit, 1)                                                                                   \
    X(Rollback, 2)                                                                                 \
    X(SetTransaction, 3)                                                                           \
    X(CreateDatabase, 9)                                                                           \
    X(Domain, 10)                                                                                  \
    X(AlterDomain, 11)                                                                             \
    X(DropDomain, 12)                                                                              \
    X(AlterDatabase, 13)                                                                           \
    X(CreateTable, 14)                                                                             \
    X(AlterTable, 15)                                                                              \
    X(DropTable, 16)                                                                               \
    X(ColumnDef, 17)                                                                               \
    X(CreateIndex, 20)                                                                             \
    X(DropIndex, 21)                                                                               \
    X(CreateView, 22)                                                                              \
    X(DropView, 23)                                                                                \
    X(Check, 24)                                                                                   \
    X(CreateTrigger, 25)                                                                           \
    X(AlterTrigger, 26)                                                                            \
    X(DropTrigger, 27)                                                                             \
    X(CreateProcedure, 31)                                                                         \
    X(AlterProcedure, 32)                                                                          \
    X(DropProcedure, 33)                                                                           \
    X(CreateException, 34)                                                                         \
    X(AlterException, 35)                                                                          \
    X(DropException, 36)                                                                           \
    X(CreateGenerator, 37)                                                                         \
    X(DeclareFilter, 39)                                                                           \
    X(DropFilter, 40)                                                                              \
    X(CreateShadow, 41)                                                                            \
    X(DropShadow, 42)                                                                              \
    X(DeclareFunction, 43)                                                                         \
    X(DropFunction, 44)                                                                            \
    X(Grant, 45)                                                                                   \
    X(Revoke, 46)                                                                                  \
    X(Constraint, 47)                                                                              \
    X(DropConstraint, 48)                                                                          \
    X(PrimaryKey, 49)                                                                              \
    X(References, 50)                                                                              \
    X(List, 56)                                                                                    \
    X(Select, 58)                                                                                  \
    X(Insert, 59)                                                                                  \
    X(Delete, 60)                                                                                  \
    X(Update, 61)                                                                                  \
    X(Assignment, 71)                                                                              \
    X(ExecuteProcedure, 72)                                                                        \
    X(Cursor, 90)                                                                                  \
    X(Table, 92)                                                                                   \
    X(SimpleTable, 94)                                                                             \
    X(Query, 97)                                                                                   \
    X(OrderItem, 100)                                                                              \
    X(Mark, 101)                                                                                   \
    X(Join, 102)                                                                                   \
    X(Eq, 103)                                                                                     \
    X(Ne, 104)                                                                                     \
    X(Gt, 105)                                                                                     \
    X(Ge, 106)                                                                                     \
    X(Le, 107)                                                                                     \
    X(Lt, 108)                                                                                     \
    X(Between, 109)                                                                                \
    X(Like, 110)                                                                                   \
    X(IsNull, 111)                                                                                 \
    X(And, 112)                                                                                    \
    X(Or, 113)                                                                                     \
    X(Any, 114)                                                                                    \
    X(All, 115)                                                                                    \
    X(Not, 116)                                                                                    \
    X(Unique, 117)                                                                                 \
    X(In, 118)                                                                                     \
    X(Containing, 119)                                                                             \
    X(Starting, 120)                                                                               \
    X(Value, 123)                                                                                  \
    X(Column, 124)                                                                                 \
    X(Parameter, 126)                                                                              \
    X(Literal, 127)                                                                                \
    X(Position, 128)                                                                               \
    X(Derived, 131)                                                                                \
    X(User, 132)                                                                                   \
    X(Variable, 134)                                                                               \
    X(ArrayElement, 135)                                                                           \
    X(Add, 136)                                                                                    \
    X(Subtract, 137)                                                                               \
    X(Multiply, 138)                                                                               \
    X(Divide, 139)                                                                                 \
    X(Negate, 140)                                                                                 \
    X(Concat, 141)                                                                                 \
    X(Null, 143)                                                                                   \
    X(DbKey, 144)                                                                                  \
    X(Function, 145)                                                                               \
    X(Cast, 146)                                                                                   \
    X(Upper, 147)                                                                                  \
    X(Lower, 148)                                                                                  \
    X(Substring, 149)                                                                              \
    X(Trim, 150)                                                                                   \
    X(Collate, 151)                                                                                \
    X(GenId, 152)                                                                                  \
    X(Extract, 153)                                                                                \
    X(Exists, 160)                                                                                 \
    X(Singular, 161)                                                                               \
    X(Avg, 162)                                                                                    \
    X(Max, 163)                                                                                    \
    X(Min, 164)                                                                                    \
    X(Sum, 165)                                                                                    \
    X(Count, 166)                                                                                  \
    X(ReadBlob, 167)                                                                               \
    X(InsertBlob, 168)                                                                             \
    X(InnerJoin, 169)                                                                              \
    X(LeftJoin, 170)                                                                               \
    X(RightJoin, 171)                                                                              \
    X(FullJoin, 172)                                                                               \
    X(ComputedBy, 196)                                                                             \
    X(Plan, 197)                                                                                   \
    X(PlanItem, 198)                                                                               \
    X(PlanMerge, 199)                                                                              \
    X(PlanNatural, 200)                                                                            \
    X(PlanIndex, 201)                                                                              \
    X(PlanOrder, 202)                                                                              \
    X(SetGenerator, 203)                                                                           \
    X(AlterIndex, 204)                                                                             \
    X(SetStatistics, 207)                                                                          \
    X(Transform, 209)

// The type codes of a field node, X(name, number), ascending.
#define QFIELD_NODE_TYPES(X)                                                                       \
    X(Char, 1)                                                                                     \
    X(CString, 2)                                                                                  \
    X(VarChar, 3)                                                                                  \
    X(Bytes, 4)                                                                                    \
    X(SmallInt, 8)                                                                                 \
    X(Integer, 9)                                                                                  \
    X(Real, 11)                                                                                    \
    X(DoublePrecision, 12)                                                                         \
    X(Float, 13)                                                                                   \
    X(Decimal, 14)                                                                                 \
    X(Numeric, 15)                                                                                 \
    X(Date, 16)                                                                                    \
    X(Blob, 17)                                                                                    \
    X(Money, 19)                                                                                   \
    X(Time, 20)                                                                                    \
    X(Timestamp, 21)                                                                               \
    X(Boolean, 22)                                                                                 \
    X(AutoInc, 23)

namespace sqlengine {

#define QNODE_ENUMERATOR(name, number) k##name = number,
enum class NodeKind : std::uint32_t { QNODE_KINDS(QNODE_ENUMERATOR) };
enum class FieldNodeType : std::uint16_t { QFIELD_NODE_TYPES(QNODE_ENUMERATOR) };
#undef QNODE_ENUMERATOR

// The integer child of an EXTRACT node: the part of the value it takes.
enum class DatePart : std::int32_t {
    kYear = 1,
    kMonth = 2,
    kDay = 3,
    kHour = 4,
    kMinute = 5,
    kSecond = 6,
    kTimezoneHour = 7,
    kTimezoneMinute = 8,
};

// The integer in the side list of a TRIM node.
enum class TrimSide : std::int32_t { kBoth = 1, kLeading = 2, kTrailing = 3 };

struct NumberName {
    std::uint32_t number;
    const char* name;
};

#define QNODE_NAME_ROW(name, number) {number, #name},
inline constexpr NumberName kNodeKindNames[] = {QNODE_KINDS(QNODE_NAME_ROW)};
inline constexpr NumberName kFieldNodeTypeNames[] = {QFIELD_NODE_TYPES(QNODE_NAME_ROW)};
#undef QNODE_NAME_ROW

// Whether the numbers of a name list ascend strictly, so that no number has two names.
template <std::size_t N> constexpr bool NumbersAscend(const NumberName (&rows)[N]) {
    for (std::size_t i = 1; i < N; ++i) {
        if (rows[i - 1].number >= rows[i].number) return false;
    }
    return true;
}
static_assert(NumbersAscend(kNodeKindNames));
static_assert(NumbersAscend(kFieldNodeTypeNames));

// The name of a number in a list; null when the list has no such number.
template <std::size_t N>
constexpr const char* NameOfNumber(const NumberName (&rows)[N], std::uint32_t number) {
    for (const NumberName& row : rows) {
        if (row.number == number) return row.name;
    }
    return nullptr;
}

} // namespace sqlengine
