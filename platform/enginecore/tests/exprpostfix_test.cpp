// Postfix programs compiled for a driver's records, run by a stack machine that reads them as a
// driver does, over records with a value and a 2-byte null indicator per field.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "filterbuffers.h"
#include "ulmex_test.h"

namespace {

constexpr std::uint16_t kNativeInt = 0x901;  // i32, big-endian with the sign bit flipped
constexpr std::uint16_t kNativeChar = 0x902; // text padded with spaces
constexpr std::uint16_t kNativeFloat = 0x903;
constexpr std::uint16_t kNativeBlob = 0x904;

void* const kLd = reinterpret_cast<void*>(0x1234);
void* seenContext = nullptr;

template <typename T> T LoadAt(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
using CompareFn = int(ULX_API*)(void* context, const void* a, const void* b, std::uint16_t n);

int ULX_API CompareNoCase(void* context, const void* a, const void* b, std::uint16_t n) {
    seenContext = context;
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (std::uint16_t i = 0; i < n; ++i)
        if (int d = std::tolower(x[i]) - std::tolower(y[i])) return d;
    return 0;
}
int ULX_API CompareDoubles(void* context, const void* a, const void* b, std::uint16_t) {
    seenContext = context;
    double x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return x < y ? -1 : x > y ? 1 : 0;
}

void ToNativeInt(std::int32_t v, std::uint8_t* out) {
    const std::uint32_t u = static_cast<std::uint32_t>(v) ^ 0x80000000u;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(u >> (24 - 8 * i));
}
DBIResult ULX_API IntRoutine(const void* logical, void* native, std::int16_t, std::int16_t) {
    std::int32_t v;
    std::memcpy(&v, logical, 4);
    ToNativeInt(v, static_cast<std::uint8_t*>(native));
    return 0;
}
DBIResult ULX_API CharRoutine(const void* logical, void* native, std::int16_t units1,
                              std::int16_t) {
    const auto* s = static_cast<const char*>(logical);
    const std::size_t n = strnlen(s, static_cast<std::size_t>(units1));
    std::memset(native, ' ', static_cast<std::size_t>(units1));
    std::memcpy(native, s, n);
    return 0;
}

bool refuseFloatCompare = false;

DBIResult ULX_API MapNative(DrvObj*, ulxw mode, const FLDDesc* native, FLDDesc*, void** routine) {
    *routine = nullptr;
    if (mode != 1) return DBIERR_INVALIDPARAM;
    if (native->type == kNativeInt) *routine = reinterpret_cast<void*>(&IntRoutine);
    if (native->type == kNativeChar) *routine = reinterpret_cast<void*>(&CharRoutine);
    return 0;
}
DBIResult ULX_API CompareRoutine(DrvObj*, const FLDDesc* field, ulxw, ulxw, void** routine, ulxw*) {
    *routine = nullptr; // byte order, for the native integers
    if (field->type == kNativeChar) *routine = reinterpret_cast<void*>(&CompareNoCase);
    if (field->type == kNativeFloat) {
        if (refuseFloatCompare) return DBIERR_INVALIDXLATION;
        *routine = reinterpret_cast<void*>(&CompareDoubles);
    }
    return 0;
}

// Runs a program on a record as the table of codes says; nullopt when it breaks the table.
std::optional<std::int32_t> RunProgram(const void* program, const std::uint8_t* record) {
    const auto* p = static_cast<const std::uint8_t*>(program);
    std::uint32_t stack[POSTFIX_CELLS];
    unsigned top = 0;
    const auto word = [&](std::size_t at) { return LoadAt<std::uint16_t>(p + at); };
    const auto dword = [&](std::size_t at) { return LoadAt<std::uint32_t>(p + at); };
    for (std::size_t at = 0, steps = 0; steps < 100000; ++steps) {
        const std::uint32_t code = dword(at);
        if (code == POSTFIX_END) return top == 1 ? std::optional(stack[0]) : std::nullopt;
        if (code == POSTFIX_ISNULL || code == POSTFIX_NOTNULL) {
            if (!top) return std::nullopt;
            const auto* cell = reinterpret_cast<const std::uint8_t*>(stack[top - 1]);
            const bool null = LoadAt<std::int16_t>(cell + word(at + 4)) == -1;
            stack[top - 1] = null == (code == POSTFIX_ISNULL);
            at += 6;
        } else if (code >= POSTFIX_EQ && code < POSTFIX_NOT) {
            if (top < 2) return std::nullopt;
            const auto* b = reinterpret_cast<const void*>(stack[--top]);
            const auto* a = reinterpret_cast<const void*>(stack[top - 1]);
            const std::uint16_t n = word(at + 4);
            const auto routine = reinterpret_cast<CompareFn>(dword(at + 6));
            const auto context = reinterpret_cast<void*>(dword(at + 10));
            const auto r = static_cast<std::int16_t>(routine ? routine(context, a, b, n)
                                                             : std::memcmp(a, b, n));
            const bool truth[] = {r == 0, r != 0, r > 0, r < 0, r >= 0, r <= 0};
            stack[top - 1] = truth[code - POSTFIX_EQ];
            at += 14;
        } else if (code == POSTFIX_NOT) {
            if (!top) return std::nullopt;
            stack[top - 1] = !stack[top - 1];
            at += 4;
        } else if (code == POSTFIX_AND || code == POSTFIX_OR) {
            if (top < 2) return std::nullopt;
            --top;
            stack[top - 1] =
                code == POSTFIX_AND ? stack[top - 1] & stack[top] : stack[top - 1] | stack[top];
            at += 4;
        } else if (code >= POSTFIX_RECORD && code <= POSTFIX_VALUE) {
            if (top == POSTFIX_CELLS) return std::nullopt;
            const auto base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record));
            stack[top++] = code == POSTFIX_RECORD  ? base
                           : code == POSTFIX_FIELD ? base + word(at + 4)
                                                   : dword(at + 4);
            at += code == POSTFIX_RECORD ? 4 : code == POSTFIX_FIELD ? 6 : 8;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// ID i32 never null, NAME char 8, AMOUNT float, CODE i32, NOTE a BLOB, FLAG char 2 without a
// null indicator: each value followed by its indicator.
struct Row {
    std::int32_t id;
    std::optional<std::string> name;
    std::optional<double> amount;
    std::optional<std::int32_t> code;
};

const Row kRows[] = {
    {-5, "Bob", 1.5, -5},     {-1, std::nullopt, 2.5, 3}, {0, "ann", std::nullopt, 0},
    {1, "BOBBY", 12.0, 1},    {2, "carl", 2.75, 7},       {3, "bob", -4.0, std::nullopt},
    {4, "Ann", 9.5, 4},       {5, "zoe", 10.0, -1},       {6, std::nullopt, std::nullopt, 6},
    {70000, "x", 0.0, 70000},
};

FLDDesc Desc(std::uint16_t number, const char* name, std::uint16_t type, std::uint16_t offset,
             std::uint16_t length, bool indicator = true, std::int16_t units1 = 0) {
    FLDDesc d{};
    d.number = number;
    std::strcpy(d.name, name);
    d.type = type;
    d.units1 = units1;
    d.offset = offset;
    d.length = length;
    d.nullOffset = indicator ? static_cast<std::uint16_t>(offset + length) : 0;
    return d;
}

const FLDDesc kNative[] = {
    Desc(1, "ID", kNativeInt, 0, 4),        Desc(2, "NAME", kNativeChar, 6, 8, true, 8),
    Desc(3, "AMOUNT", kNativeFloat, 16, 8), Desc(4, "CODE", kNativeInt, 26, 4),
    Desc(5, "NOTE", kNativeBlob, 32, 8),    Desc(6, "FLAG", kNativeChar, 42, 2, false, 2),
};
const FLDDesc kLogical[] = {
    Desc(1, "ID", FLD_INT32, 0, 4),     Desc(2, "NAME", FLD_ZSTRING, 0, 9, true, 8),
    Desc(3, "AMOUNT", FLD_FLOAT, 0, 8), Desc(4, "CODE", FLD_INT32, 0, 4),
    Desc(5, "NOTE", FLD_BLOB, 0, 0),    Desc(6, "FLAG", FLD_ZSTRING, 0, 3, false, 2),
};
constexpr std::size_t kRecordSize = 44;

std::vector<std::uint8_t> NativeRecord(const Row& r) {
    std::vector<std::uint8_t> rec(kRecordSize, 0);
    const auto null = [&](std::size_t f, bool isNull) {
        const std::int16_t v = isNull ? -1 : 0;
        std::memcpy(rec.data() + kNative[f].nullOffset, &v, 2);
    };
    ToNativeInt(r.id, rec.data());
    null(0, false);
    std::memset(rec.data() + 6, ' ', 8);
    if (r.name) std::memcpy(rec.data() + 6, r.name->data(), r.name->size());
    null(1, !r.name);
    if (r.amount) std::memcpy(rec.data() + 16, &*r.amount, 8);
    null(2, !r.amount);
    if (r.code) ToNativeInt(*r.code, rec.data() + 26);
    null(3, !r.code);
    null(4, true);
    return rec;
}

// Whether a name is there and its first n characters equal t's without regard to case.
bool NoCase(const std::optional<std::string>& s, const char* t, std::size_t n = 99) {
    if (!s) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char a = i < s->size() ? (*s)[i] : '\0';
        if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(t[i])) return false;
        if (!a) return true;
    }
    return true;
}

class PostfixTest : public ::testing::Test {
protected:
    void SetUp() override {
        DrvEntry table[DRIVER_SLOTS] = {};
        table[DRV_MAPNATIVEFIELD] = reinterpret_cast<DrvEntry>(&MapNative);
        table[DRV_GETCOMPAREROUTINE] = reinterpret_cast<DrvEntry>(&CompareRoutine);
        ASSERT_EQ(CreateDrvObj("TESTSQL", 3, 300, 0, DRIVER_SLOTS, table, 0, &drv_), 0);
        refuseFloatCompare = false;
    }
    void TearDown() override {
        _OsFree(drv_);
        EXPECT_EQ(UlxTestMemCheck(), 0u);
    }
    DBIResult Compile(Expr& e, void** program) {
        return ExprGenPostFix(drv_, kLd, 6, kNative, kLogical, e.Data(), program);
    }
    DrvObj* drv_ = nullptr;
};

using Build = std::function<void(Expr&)>;
using Match = std::function<bool(const Row&)>;

// A binary node over two operands made by the builders, and the same with a compare node.
std::uint16_t Cmp(Expr& e, std::uint32_t op, const std::function<std::uint16_t()>& l,
                  const std::function<std::uint16_t()>& r) {
    return e.Binary(op, l, r);
}
std::uint16_t Partial(Expr& e, std::uint32_t op, std::int16_t extra,
                      const std::function<std::uint16_t()>& l,
                      const std::function<std::uint16_t()>& r) {
    const std::uint16_t at = e.Reserve();
    const std::uint16_t a = l();
    e.Node(at, CANCLASS_COMPARE, op, static_cast<std::uint16_t>(extra), 0, a, r());
    return at;
}

TEST_F(PostfixTest, ProgramsPassTheRecordsTheirFiltersDescribe) {
    struct Case {
        const char* what;
        Build build;
        Match match;
    };
    const auto id = [](Expr& e) { return [&e] { return e.Field("ID"); }; };
    const auto name = [](Expr& e) { return [&e] { return e.Field("NAME"); }; };
    const auto amount = [](Expr& e) { return [&e] { return e.Field("AMOUNT"); }; };
    const auto integer = [](Expr& e, std::int32_t v) { return [&e, v] { return e.Integer(v); }; };
    const auto text = [](Expr& e, const char* s) { return [&e, s] { return e.Text(s); }; };
    const auto real = [](Expr& e, double v) { return [&e, v] { return e.Real(v); }; };
    const Case cases[] = {
        {"ID = 3", [&](Expr& e) { Cmp(e, CANOP_EQ, id(e), integer(e, 3)); },
         [](const Row& r) { return r.id == 3; }},
        {"ID >= -1 (the native order is the driver's)",
         [&](Expr& e) { Cmp(e, CANOP_GE, id(e), integer(e, -1)); },
         [](const Row& r) { return r.id >= -1; }},
        {"2 < ID, turned round", [&](Expr& e) { Cmp(e, CANOP_LT, integer(e, 2), id(e)); },
         [](const Row& r) { return r.id > 2; }},
        {"ID <= 65536 as a float", [&](Expr& e) { Cmp(e, CANOP_LE, id(e), real(e, 65536.0)); },
         [](const Row& r) { return r.id <= 65536; }},
        {"NAME = 'bob' through the driver's routine",
         [&](Expr& e) { Cmp(e, CANOP_EQ, name(e), text(e, "bob")); },
         [](const Row& r) { return NoCase(r.name, "bob"); }},
        {"NAME <> 'bob': a null name never matches",
         [&](Expr& e) { Cmp(e, CANOP_NE, name(e), text(e, "bob")); },
         [](const Row& r) { return r.name && !NoCase(r.name, "bob"); }},
        {"NAME = 'bo' over two bytes",
         [&](Expr& e) { Partial(e, CANOP_EQ, 2, name(e), text(e, "bo")); },
         [](const Row& r) { return NoCase(r.name, "bo", 2); }},
        {"AMOUNT > 2.5", [&](Expr& e) { Cmp(e, CANOP_GT, amount(e), real(e, 2.5)); },
         [](const Row& r) { return r.amount && *r.amount > 2.5; }},
        {"ID = CODE", [&](Expr& e) { Cmp(e, CANOP_EQ, id(e), [&e] { return e.Field("CODE"); }); },
         [](const Row& r) { return r.code && *r.code == r.id; }},
        {"field 4 by number",
         [&](Expr& e) {
             Cmp(
                 e, CANOP_GT, [&e] { return e.Field("", 4); }, integer(e, 3));
         },
         [](const Row& r) { return r.code && *r.code > 3; }},
        {"NOT NAME = 'ann'",
         [&](Expr& e) {
             e.Unary(CANOP_NOT, [&] { return Cmp(e, CANOP_EQ, name(e), text(e, "ann")); });
         },
         [](const Row& r) { return !NoCase(r.name, "ann"); }},
        {"NAME IS BLANK", [&](Expr& e) { e.Unary(CANOP_ISBLANK, name(e)); },
         [](const Row& r) { return !r.name; }},
        {"AMOUNT NOT BLANK", [&](Expr& e) { e.Unary(CANOP_NOTBLANK, amount(e)); },
         [](const Row& r) { return r.amount.has_value(); }},
        {"(ID > 0 AND AMOUNT < 10) OR NAME = 'ann'",
         [&](Expr& e) {
             e.Binary(
                 CANOP_OR,
                 [&] {
                     return e.Binary(
                         CANOP_AND, [&] { return Cmp(e, CANOP_GT, id(e), integer(e, 0)); },
                         [&] { return Cmp(e, CANOP_LT, amount(e), real(e, 10)); });
                 },
                 [&] { return Cmp(e, CANOP_EQ, name(e), text(e, "ann")); });
         },
         [](const Row& r) {
             return (r.id > 0 && r.amount && *r.amount < 10) || NoCase(r.name, "ann");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Expr e;
        c.build(e);
        void* program = nullptr;
        seenContext = nullptr;
        ASSERT_EQ(Compile(e, &program), 0);
        for (const Row& r : kRows) {
            SCOPED_TRACE(r.id);
            EXPECT_EQ(RunProgram(program, NativeRecord(r).data()),
                      std::optional(std::int32_t{c.match(r)}));
        }
        // The routines get the language driver as their context.
        EXPECT_TRUE(!seenContext || seenContext == kLd);
        _OsFree(program);
    }
}

TEST_F(PostfixTest, WhatAProgramCannotHoldIsRefused) {
    struct Case {
        const char* what;
        Build build;
        DBIResult code;
    };
    const auto field = [](Expr& e, const char* n) { return [&e, n] { return e.Field(n); }; };
    const auto integer = [](Expr& e, std::int32_t v) { return [&e, v] { return e.Integer(v); }; };
    const Case cases[] = {
        {"no such field", [&](Expr& e) { Cmp(e, CANOP_EQ, field(e, "NOPE"), integer(e, 1)); },
         DBIERR_INVALIDPARAM},
        {"field number past the count",
         [&](Expr& e) {
             Cmp(
                 e, CANOP_EQ, [&e] { return e.Field("", 7); }, integer(e, 1));
         },
         DBIERR_INVALIDPARAM},
        {"an i32 constant of two bytes",
         [&](Expr& e) {
             Cmp(e, CANOP_EQ, field(e, "ID"), [&e] {
                 const std::int32_t v = 1;
                 return e.Constant(FLD_INT32, &v, 2);
             });
         },
         DBIERR_INVALIDPARAM},
        {"LIKE",
         [&](Expr& e) { Cmp(e, CANOP_LIKE, field(e, "NAME"), [&e] { return e.Text("b%"); }); },
         DBIERR_NOTSUPPORTED},
        {"arithmetic",
         [&](Expr& e) {
             Cmp(
                 e, CANOP_EQ, [&] { return Cmp(e, CANOP_ADD, field(e, "ID"), integer(e, 1)); },
                 integer(e, 2));
         },
         DBIERR_NOTSUPPORTED},
        {"a field as a truth", [&](Expr& e) { e.Field("ID"); }, DBIERR_NOTSUPPORTED},
        {"two constants", [&](Expr& e) { Cmp(e, CANOP_EQ, integer(e, 1), integer(e, 1)); },
         DBIERR_NOTSUPPORTED},
        {"fields of different types",
         [&](Expr& e) { Cmp(e, CANOP_EQ, field(e, "ID"), field(e, "AMOUNT")); },
         DBIERR_NOTSUPPORTED},
        {"ID = 2.5",
         [&](Expr& e) { Cmp(e, CANOP_EQ, field(e, "ID"), [&e] { return e.Real(2.5); }); },
         DBIERR_NOTSUPPORTED},
        {"a name longer than the field",
         [&](Expr& e) { Cmp(e, CANOP_EQ, field(e, "NAME"), [&e] { return e.Text("ninechars"); }); },
         DBIERR_NOTSUPPORTED},
        {"a BLOB compared",
         [&](Expr& e) { Cmp(e, CANOP_EQ, field(e, "NOTE"), [&e] { return e.Text("x"); }); },
         DBIERR_NOTSUPPORTED},
        {"a blank test without an indicator",
         [&](Expr& e) { e.Unary(CANOP_ISBLANK, field(e, "FLAG")); }, DBIERR_NOTSUPPORTED},
        {"a whole-record node",
         [&](Expr& e) {
             e.Unary(CANOP_NOT, [&e] {
                 const std::uint16_t at = e.Reserve();
                 e.Node(at, CANCLASS_RECORD, 0);
                 return at;
             });
         },
         DBIERR_NOTSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Expr e;
        c.build(e);
        void* program = reinterpret_cast<void*>(1);
        EXPECT_EQ(Compile(e, &program), c.code);
        EXPECT_EQ(program, nullptr);
    }
}

std::uint16_t IdEquals(Expr& e, std::int32_t v) {
    return Cmp(
        e, CANOP_EQ, [&e] { return e.Field("ID"); }, [&e, v] { return e.Integer(v); });
}

// ID = 3 OR (ID = 3 OR ... ID = 1), k comparisons: k - 1 cells are held while the last one
// takes two, and its null test a third.
std::uint16_t OrChain(Expr& e, unsigned k) {
    if (k == 1) return IdEquals(e, 1);
    return e.Binary(
        CANOP_OR, [&e] { return IdEquals(e, 3); }, [&e, k] { return OrChain(e, k - 1); });
}

TEST_F(PostfixTest, AProgramNeverNeedsMoreThanItsCells) {
    for (const auto& [k, code] : {std::pair{63u, DBIERR_NONE}, {64u, DBIERR_NOTSUPPORTED}}) {
        SCOPED_TRACE(k);
        Expr e;
        OrChain(e, k);
        void* program = nullptr;
        ASSERT_EQ(Compile(e, &program), code);
        if (!program) continue;
        for (const Row& r : kRows)
            EXPECT_EQ(RunProgram(program, NativeRecord(r).data()),
                      std::optional(std::int32_t{r.id == 1 || r.id == 3}));
        _OsFree(program);
    }
}

TEST_F(PostfixTest, SharedNodesExpandedWithoutEndAreRefused) {
    // AND(x, x) forty levels down, each level naming the one below twice: a small buffer whose
    // program would double with every level.
    Expr e;
    std::uint16_t levels[40];
    for (std::uint16_t& at : levels) at = e.Reserve();
    const std::uint16_t leaf = IdEquals(e, 1);
    for (std::size_t i = 0; i < 40; ++i) {
        const std::uint16_t below = i + 1 < 40 ? levels[i + 1] : leaf;
        e.Node(levels[i], CANCLASS_BINARY, CANOP_AND, below, below);
    }
    void* program = nullptr;
    EXPECT_EQ(Compile(e, &program), DBIERR_NOTSUPPORTED);
}

TEST_F(PostfixTest, BadCallsAndFailingDriverEntries) {
    Expr e;
    Cmp(
        e, CANOP_GT, [&e] { return e.Field("AMOUNT"); }, [&e] { return e.Real(1); });
    void* program = nullptr;
    DrvObj madeUp{};
    madeUp.self = &madeUp;
    EXPECT_EQ(ExprGenPostFix(&madeUp, kLd, 6, kNative, kLogical, e.Data(), &program),
              DBIERR_INVALIDPARAM);
    EXPECT_EQ(ExprGenPostFix(nullptr, kLd, 6, kNative, kLogical, e.Data(), &program),
              DBIERR_INVALIDPARAM);
    EXPECT_EQ(ExprGenPostFix(drv_, kLd, 0, kNative, kLogical, e.Data(), &program),
              DBIERR_INVALIDPARAM);
    EXPECT_EQ(ExprGenPostFix(drv_, kLd, 6, kNative, kLogical, nullptr, &program),
              DBIERR_INVALIDPARAM);
    EXPECT_EQ(ExprGenPostFix(drv_, kLd, 6, kNative, kLogical, e.Data(), nullptr),
              DBIERR_INVALIDPARAM);
    e.Put16(0, 3); // another version
    EXPECT_EQ(Compile(e, &program), DBIERR_INVALIDPARAM);
    e.Put16(0, 2);
    refuseFloatCompare = true; // the driver's own answer reaches the caller
    EXPECT_EQ(Compile(e, &program), DBIERR_INVALIDXLATION);
    EXPECT_EQ(program, nullptr);
}

} // namespace
