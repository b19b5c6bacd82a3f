/*
 * Checks filters on cursors by comparing the rows they let through with the rows a plain C++
 * condition picks from the same data. An expression is written node by node into an Expr buffer,
 * handed to DbiAddFilter, which checks and binds it, and takes effect once DbiActivateFilter is
 * called. Most tests fill a table, read it unfiltered for the expected ids, then filter it through
 * one cursor. The later tests use callbacks, which are plain functions and therefore report
 * through globals that have to be reset or set up before a scan. The callback tests at the end
 * call back into the core while a scan is under way.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "desktopfixture.h"
#include "filterbuffers.h"

namespace {

using Build = std::function<void(Expr&)>;
using Leaf = std::function<std::uint16_t(Expr&)>;

// A comparison under the query engine's not-blank rule: AND(comparison, not-blank field).
void NotBlankRule(Expr& e, std::uint32_t op, const char* name, const Leaf& constant) {
    // The first node reserved sits at offset 0 and is the root, so the AND is reserved before its
    // operands and filled in last, once their offsets are known. The nodes land at 0 for AND, 16
    // and 32 for the field and constant, 48 and 64 for the blank test and its field, and 80 for
    // the comparison.
    const std::uint16_t andAt = e.Reserve();
    const std::uint16_t f = e.Field(name);
    const std::uint16_t c = constant(e);
    const std::uint16_t nb = e.Reserve();
    // The field gets a second node of its own here, so the two operands of the AND share none.
    const std::uint16_t f2 = e.Field(name);
    e.Node(nb, 1, CANOP_NOTBLANK, f2);
    const std::uint16_t cmp = e.Reserve();
    e.Node(cmp, 2, op, f, c);
    e.Node(andAt, 2, CANOP_AND, cmp, nb);
}

// One record in plain C++ form, with an empty optional for a blank field. ID has no optional
// because the tables read through it fill it in for each record.
struct Row {
    std::int32_t id = 0;
    std::optional<std::int32_t> n;
    std::optional<std::string> s;
    std::optional<double> x;
    std::optional<std::int32_t> d;
    std::optional<double> t;
};

// Dates count days and time stamps count milliseconds, so a date times 24 * 60 * 60 * 1000 is the
// time stamp of its midnight.
constexpr double kMsPerDay = 86400000.0;

// Adds to the database fixture a sample table, a reader that turns records into Row values, and
// the comparison of the filtered cursor's ways of reading. The expected ids come from BruteForce
// over rows read before a filter is active.
class FilterExprs : public DesktopDb {
protected:
    // ID long, N long, S alpha 8, X number, D date, T timestamp; blanks spread over all fields.
    CursorObj* Sample(const char* name, const char* type = nullptr) {
        EXPECT_EQ(Create(name,
                         {Field("ID", FLD_INT32), Field("N", FLD_INT32), Field("S", FLD_ZSTRING, 8),
                          Field("X", FLD_FLOAT), Field("D", FLD_DATE), Field("T", FLD_TIMESTAMP)},
                         type),
                  0);
        CursorObj* c = OpenOk(name, XLT_LOGICAL);
        // Record i takes text i % 8. The empty one stands for a blank S, so ids 4, 12, 20, 28 and
        // 36 have none. "ba " has a trailing space, and "a_b%" holds the LIKE wildcards as
        // ordinary data.
        const char* texts[] = {"apple", "banana", "b", "Bob", "", "cab", "ba ", "a_b%"};
        std::vector<std::uint8_t> rec(RecordSize(c));
        for (std::int32_t i = 1; i <= 40; ++i) {
            DbiInitRecord(c, rec.data());
            DbiPutField(c, 1, rec.data(), &i);
            // N runs from -2 to 4 and is blank for multiples of 5. N = 3 needs i % 7 == 5, which
            // 5, 12, 19, 26, 33 and 40 meet; 5 and 40 are blank, so the rows are 12, 19, 26 and
            // 33.
            std::int32_t n = i % 7 - 2;
            if (i % 5) DbiPutField(c, 2, rec.data(), &n);
            if (*texts[i % 8]) DbiPutField(c, 3, rec.data(), const_cast<char*>(texts[i % 8]));
            // Multiples of 0.75 are exact in a double, so comparing X with 0 is reliable; X is 0
            // where i % 9 is 2. Each field goes blank at its own interval, which mixes blank and
            // filled operands.
            double x = (i % 9) * 0.75 - 1.5;
            if (i % 4) DbiPutField(c, 4, rec.data(), &x);
            std::int32_t d = 738000 + i % 11;
            if (i % 6) DbiPutField(c, 5, rec.data(), &d);
            // i seconds past midnight keeps T off midnight, so a date is less than a time stamp on
            // the same day.
            double t = (738000 + i % 13) * kMsPerDay + i * 1000.0;
            if (i % 3) DbiPutField(c, 6, rec.data(), &t);
            EXPECT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        }
        return c;
    }

    // Reads from the start whatever the cursor shows at that moment, so for unfiltered data it has
    // to run before a filter is activated. The loop ends on the first nonzero result, be it the
    // end or an error.
    static std::vector<Row> Rows(CursorObj* c) {
        std::vector<Row> out;
        std::vector<std::uint8_t> rec(RecordSize(c));
        EXPECT_EQ(DbiSetToBegin(c), 0);
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) out.push_back(ReadRow(c, rec));
        return out;
    }
    // T must be at least as wide as the field's logical value, because the core writes straight
    // into v. The blank flag decides the result, so a stored zero stays distinct from a blank.
    template <typename T>
    static std::optional<T> Get(CursorObj* c, std::uint16_t n, std::vector<std::uint8_t>& rec) {
        T v{};
        std::uint32_t blank = 0;
        EXPECT_EQ(DbiGetField(c, n, rec.data(), &v, &blank), 0);
        return blank ? std::nullopt : std::optional<T>(v);
    }
    // Reads fields 1 to 6 by position, so the table must be laid out as Sample's is, or have
    // values that fit the same variables. The id is dereferenced unchecked and must not be blank.
    static Row ReadRow(CursorObj* c, std::vector<std::uint8_t>& rec) {
        Row r;
        r.id = *Get<std::int32_t>(c, 1, rec);
        r.n = Get<std::int32_t>(c, 2, rec);
        // Eight characters and the NUL. In the table with edge values field 3 is a 4-byte time,
        // which fits here too.
        char s[9] = {};
        std::uint32_t blank = 0;
        EXPECT_EQ(DbiGetField(c, 3, rec.data(), s, &blank), 0);
        if (!blank) r.s = s;
        r.x = Get<double>(c, 4, rec);
        r.d = Get<std::int32_t>(c, 5, rec);
        r.t = Get<double>(c, 6, rec);
        return r;
    }

    // The ids a filter selects through moves, and checks that moves backwards, counts and block
    // reads agree.
    static std::vector<std::int32_t> Selected(CursorObj* c, Expr& e) {
        void* h = nullptr;
        EXPECT_EQ(DbiAddFilter(c, 0, 1, 0, e.Data(), nullptr, &h), 0);
        // This destroys the caller's expression, so an Expr can go through Selected only once.
        std::fill(e.Bytes().begin(), e.Bytes().end(), std::uint8_t{0xEE}); // copied at once
        EXPECT_EQ(DbiActivateFilter(c, h), 0);
        std::vector<std::int32_t> ids;
        for (const Row& r : Rows(c)) ids.push_back(r.id);
        std::int32_t count = -1;
        EXPECT_EQ(DbiGetRecordCount(c, &count), 0);
        EXPECT_EQ(count, static_cast<std::int32_t>(ids.size()));
        const std::uint16_t size = RecordSize(c);
        std::vector<std::int32_t> backward;
        std::vector<std::uint8_t> last(size);
        // The position past the last row makes the first backward move land on the last row, so
        // the ids must come back exactly reversed.
        EXPECT_EQ(UlxSetToEnd(c), 0);
        while (UlxGetPriorRecord(c, 0, last.data(), nullptr) == 0)
            backward.push_back(*Get<std::int32_t>(c, 1, last));
        EXPECT_EQ(backward, std::vector<std::int32_t>(ids.rbegin(), ids.rend()));
        // Room for 64 records is more than any table passed in here holds, so one read fetches all
        // the rows and reports the end together with a count below 64.
        std::vector<std::uint8_t> block(std::size_t{size} * 64);
        std::uint32_t n = 64;
        EXPECT_EQ(DbiSetToBegin(c), 0);
        EXPECT_EQ(DbiReadBlock(c, &n, block.data()), DBIERR_EOF); // a partial last block
        EXPECT_EQ(n, ids.size());
        // The checks above do not stop the function, so the loop is bounded by both counts and
        // stays within ids when they differ.
        for (std::uint32_t i = 0; i < n && i < ids.size(); ++i) {
            std::vector<std::uint8_t> rec(block.begin() + i * size, block.begin() + (i + 1) * size);
            EXPECT_EQ(*Get<std::int32_t>(c, 1, rec), ids[i]);
        }
        // Leaves the cursor without this filter, so a test can run case after case on one cursor.
        EXPECT_EQ(DbiDeactivateFilter(c, h), 0);
        EXPECT_EQ(DbiDropFilter(c, h), 0);
        return ids;
    }
    // Keeps the order of the rows it is given, so its result can be compared with a scan in that
    // same order.
    static std::vector<std::int32_t> BruteForce(const std::vector<Row>& all,
                                                const std::function<bool(const Row&)>& p) {
        std::vector<std::int32_t> ids;
        for (const Row& r : all)
            if (p(r)) ids.push_back(r.id);
        return ids;
    }
};

// Pairs an expression with the same condition in C++. The label is only for the trace of a
// failure.
struct Case {
    const char* what;
    Build build;
    std::function<bool(const Row&)> expect;
};

// An empty optional compares as the filters must treat a blank: r.n == 3 is false and r.n != 3 is
// true. The ordering conditions test for a value first, because std::optional would count an empty
// one as less than any number.
std::vector<Case> ExampleCases() {
    return {
        {"N = 3, three nodes",
         [](Expr& e) {
             // Reserving the comparison first puts it at offset 0, the root. Written after its
             // field, it would leave the field node there.
             const std::uint16_t at = e.Reserve();
             const std::uint16_t f = e.Field("N");
             e.Node(at, 2, CANOP_EQ, f, e.Integer(3));
         },
         [](const Row& r) { return r.n == 3; }},
        {"N > 1 under the not-blank rule",
         [](Expr& e) { NotBlankRule(e, CANOP_GT, "N", [](Expr& x) { return x.Integer(1); }); },
         [](const Row& r) { return r.n && *r.n > 1; }},
        {"NOT (N = 3): a blank N is not 3",
         [](Expr& e) {
             // The inner comparison is false for a blank N, so NOT turns it into true and the rows
             // with a blank N are selected: 36 of the 40.
             e.Unary(CANOP_NOT, [&] {
                 return e.Binary(
                     CANOP_EQ, [&] { return e.Field("N"); }, [&] { return e.Integer(3); });
             });
         },
         [](const Row& r) { return r.n != 3; }},
        {"N IS NULL", [](Expr& e) { e.Unary(CANOP_ISBLANK, [&] { return e.Field("N"); }); },
         [](const Row& r) { return !r.n; }},
        {"X <> 0: a blank X is not 0",
         [](Expr& e) {
             // Unequal is the one comparison that a blank passes against a value, so rows without
             // an X are selected here.
             e.Binary(
                 CANOP_NE, [&] { return e.Field("X"); }, [&] { return e.Real(0); });
         },
         [](const Row& r) { return !r.x || *r.x != 0; }},
        {"N < 0 compares with a blank as false",
         [](Expr& e) {
             e.Binary(
                 CANOP_LT, [&] { return e.Field("N"); }, [&] { return e.Integer(0); });
         },
         [](const Row& r) { return r.n && *r.n < 0; }},
        {"X >= N across number types",
         [](Expr& e) {
             // An integer field against a floating one: the values are compared as numbers, and a
             // blank on either side makes the result false.
             e.Binary(
                 CANOP_GE, [&] { return e.Field("X"); }, [&] { return e.Field("N"); });
         },
         [](const Row& r) { return r.n && r.x && *r.x >= *r.n; }},
        {"N = 2.0 and N = short 2",
         [](Expr& e) {
             // The same integer field has to equal both a double and a 2-byte integer constant, so
             // each constant is read by its own type and size.
             e.Binary(
                 CANOP_AND,
                 [&] {
                     return e.Binary(
                         CANOP_EQ, [&] { return e.Field("N"); }, [&] { return e.Real(2.0); });
                 },
                 [&] {
                     return e.Binary(
                         CANOP_EQ, [&] { return e.Field("N"); },
                         [&] {
                             const std::int16_t two = 2;
                             return e.Constant(FLD_INT16, &two, 2);
                         });
                 });
         },
         [](const Row& r) { return r.n == 2; }},
        {"(N < 0 OR S = 'b') AND X IS NOT NULL",
         [](Expr& e) {
             // The AND has an OR on its left, so the grouping comes from the node offsets alone. A
             // row with a blank N can still pass through S = "b", provided that X has a value.
             e.Binary(
                 CANOP_AND,
                 [&] {
                     return e.Binary(
                         CANOP_OR,
                         [&] {
                             return e.Binary(
                                 CANOP_LT, [&] { return e.Field("N"); },
                                 [&] { return e.Integer(0); });
                         },
                         [&] {
                             return e.Binary(
                                 CANOP_EQ, [&] { return e.Field("S"); },
                                 [&] { return e.Text("b"); });
                         });
                 },
                 [&] { return e.Unary(CANOP_NOTBLANK, [&] { return e.Field("X"); }); });
         },
         [](const Row& r) { return ((r.n && *r.n < 0) || r.s == "b") && r.x; }},
        {"D < T by time",
         [](Expr& e) {
             // The date takes part as its midnight in milliseconds, so a row whose D and T fall on
             // the same day is selected.
             e.Binary(
                 CANOP_LT, [&] { return e.Field("D"); }, [&] { return e.Field("T"); });
         },
         [](const Row& r) { return r.d && r.t && *r.d * kMsPerDay < *r.t; }},
        {"D >= a time stamp constant",
         [](Expr& e) {
             e.Binary(
                 CANOP_GE, [&] { return e.Field("D"); },
                 [&] {
                     // One millisecond past midnight of day 738005, so that day itself fails and
                     // 738006 is the first to pass. Comparing whole days only would let 738005 in.
                     const double ts = 738005 * kMsPerDay + 1;
                     return e.Constant(FLD_TIMESTAMP, &ts, 8);
                 });
         },
         [](const Row& r) { return r.d && *r.d * kMsPerDay >= 738005 * kMsPerDay + 1; }},
        {"N * 2 + 1 > X",
         [](Expr& e) {
             // A blank N or X leaves nothing to compare, so the row is refused; the blank travels
             // up through the product and the sum.
             e.Binary(
                 CANOP_GT,
                 [&] {
                     return e.Binary(
                         CANOP_ADD,
                         [&] {
                             return e.Binary(
                                 CANOP_MUL, [&] { return e.Field("N"); },
                                 [&] { return e.Integer(2); });
                         },
                         [&] { return e.Integer(1); });
                 },
                 [&] { return e.Field("X"); });
         },
         [](const Row& r) { return r.n && r.x && *r.n * 2 + 1 > *r.x; }},
        {"X / N > 0.5: dividing by 0 gives blank",
         [](Expr& e) {
             // Where N is 0 the quotient is blank, not an error or an infinity, and a blank is not
             // greater than 0.5, so those rows drop out.
             e.Binary(
                 CANOP_GT,
                 [&] {
                     return e.Binary(
                         CANOP_DIV, [&] { return e.Field("X"); }, [&] { return e.Field("N"); });
                 },
                 [&] { return e.Real(0.5); });
         },
         [](const Row& r) { return r.n && r.x && *r.n != 0 && *r.x / *r.n > 0.5; }},
        {"(X - N) / 0 IS NULL for every row",
         [](Expr& e) {
             // The divisor is the constant 0, so the quotient is blank whatever X and N hold, and
             // all 40 rows are selected.
             e.Unary(CANOP_ISBLANK, [&] {
                 return e.Binary(
                     CANOP_DIV,
                     [&] {
                         return e.Binary(
                             CANOP_SUB, [&] { return e.Field("X"); }, [&] { return e.Field("N"); });
                     },
                     [&] { return e.Integer(0); });
             });
         },
         [](const Row&) { return true; }},
        {"S LIKE 'b%'",
         [](Expr& e) {
             // Selects "banana", "b" and "ba " but not "Bob": the match respects case, and % may
             // stand for nothing.
             e.Binary(
                 CANOP_LIKE, [&] { return e.Field("S"); }, [&] { return e.Text("b%"); });
         },
         [](const Row& r) { return r.s && r.s->rfind("b", 0) == 0; }},
        {"S LIKE '_a%b'",
         [](Expr& e) {
             // The underscore takes exactly one character and % any number, so "cab" matches as c,
             // a, nothing, b, while "banana" fails on its last letter.
             e.Binary(
                 CANOP_LIKE, [&] { return e.Field("S"); }, [&] { return e.Text("_a%b"); });
         },
         [](const Row& r) { return r.s == "cab"; }},
        {"S LIKE '%\\_b%%' takes no escape",
         [](Expr& e) {
             // Asks for a b with at least one character before it; two closing % match the same as
             // one. "Bob", "cab" and "a_b%" pass, while "b" and "banana", whose only b comes
             // first, do not.
             e.Binary(
                 CANOP_LIKE, [&] { return e.Field("S"); }, [&] { return e.Text("%_b%%"); });
         },
         [](const Row& r) {
             return r.s && r.s->size() >= 2 && r.s->find('b', 1) != std::string::npos;
         }},
        {"S >= 'b'",
         [](Expr& e) {
             // "Bob" is left out, since a capital B sorts before b in this table's order, while
             // "cab" is in.
             e.Binary(
                 CANOP_GE, [&] { return e.Field("S"); }, [&] { return e.Text("b"); });
         },
         [](const Row& r) { return r.s && *r.s >= "b"; }},
    };
}

// Filter expressions as the query engine writes them select the rows a brute-force check over
// the same data selects, through moves, counts and block reads.
TEST_F(FilterExprs, ExpressionsSelectTheRowsABruteForceCheckSelects) {
    CursorObj* c = Sample("ex");
    // Read before the first filter goes on, because the expected ids have to come from all the
    // rows.
    const std::vector<Row> all = Rows(c);
    ASSERT_EQ(all.size(), 40u);
    for (const Case& k : ExampleCases()) {
        SCOPED_TRACE(k.what);
        // A new buffer for each case: Selected overwrites the one it is given, and a second
        // expression in the same buffer would not start at offset 0.
        Expr e;
        k.build(e);
        const auto want = BruteForce(all, k.expect);
        EXPECT_EQ(Selected(c, e), want);
    }
}

// SELVANE's numbers, dates and times are judged straight from their stored bytes: each type at
// the edges of its range, negative zero and blanks, against every comparison.
TEST_F(FilterExprs, SelvaneNumbersOfEveryTypeCompareByValueAtTheirEdges) {
    // Laid out as Sample's table is, which Selected reads.
    ASSERT_EQ(Create("edges", {Field("A", FLD_INT32, 0, 0, FLDST_AUTOINC), Field("SH", FLD_INT16),
                               Field("TM", FLD_TIME), Field("MO", FLD_FLOAT, 0, 0, FLDST_MONEY),
                               Field("D", FLD_DATE), Field("X", FLD_FLOAT)}),
              0);
    CursorObj* c = OpenOk("edges", XLT_LOGICAL);
    using Column = std::vector<std::optional<double>>;
    // Position i of each column is the value for record i + 1, so the columns must have the same
    // length. The last entry is the blank one.
    const Column sh = {-32767, -1, 0, 1, 32767, std::nullopt};
    const Column tm = {0, 1, 43200000, 86399998, 86399999, std::nullopt};
    const Column mo = {-1e15, -0.5, 0, 0.5, 1e15, std::nullopt};
    // Negative zero must equal zero although its stored bytes differ, and 5e-324, the smallest
    // double above zero, must not be taken for zero.
    const Column x = {-1e300, -0.0, 0.0, 5e-324, 1e300, std::nullopt};
    const Column dd = {1, 693595, 693596, 3652058, 3652059, std::nullopt};
    std::vector<std::uint8_t> rec(RecordSize(c));
    for (std::size_t i = 0; i < sh.size(); ++i) {
        DbiInitRecord(c, rec.data());
        // The last argument serves only through its type, which sets the width of the value handed
        // to DbiPutField. An empty optional puts nothing, which leaves the field blank as
        // DbiInitRecord made it.
        const auto put = [&](std::uint16_t n, const std::optional<double>& v, auto as) {
            if (!v) return;
            auto value = static_cast<decltype(as)>(*v);
            EXPECT_EQ(DbiPutField(c, n, rec.data(), &value), 0);
        };
        // Field 1 is never put: it numbers itself, and the expected ids below count on it giving 1
        // to 6.
        put(2, sh[i], std::int16_t{});
        put(3, tm[i], std::uint32_t{});
        put(4, mo[i], double{});
        put(5, dd[i], std::int32_t{});
        put(6, x[i], double{});
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    }
    struct FieldUnderTest {
        const char* name;
        const Column* values;
        std::uint16_t constType; // the constant's logical type: a time compares with a time
        double scale;            // a date compares as a moment with a time stamp
    };
    // For D both sides are scaled to milliseconds. The largest, 3652059 days, is about 3.2e14 and
    // far below 2^53, so the products are exact and the equality checks hold.
    const FieldUnderTest columns[] = {{"SH", &sh, FLD_FLOAT, 1},
                                      {"TM", &tm, FLD_TIME, 1},
                                      {"MO", &mo, FLD_FLOAT, 1},
                                      {"X", &x, FLD_FLOAT, 1},
                                      {"D", &dd, FLD_TIMESTAMP, kMsPerDay}};
    const std::uint32_t ops[] = {CANOP_EQ, CANOP_NE, CANOP_GT, CANOP_LT, CANOP_GE, CANOP_LE};
    for (const FieldUnderTest& col : columns) {
        for (const auto& probe : *col.values) {
            // A constant node carries a value, so the blank entry serves as a row to be judged but
            // not as a constant.
            if (!probe) continue;
            const double constant = *probe * col.scale;
            for (std::uint32_t op : ops) {
                SCOPED_TRACE(std::string(col.name) + " op " + std::to_string(op) + " " +
                             std::to_string(constant));
                Expr e;
                e.Binary(
                    op, [&] { return e.Field(col.name); },
                    [&] {
                        if (col.constType == FLD_TIME) {
                            // A time constant is a 4-byte integer, unlike the 8-byte doubles of
                            // the other types, so both the conversion and the size differ.
                            const auto ms = static_cast<std::uint32_t>(constant);
                            return e.Constant(FLD_TIME, &ms, 4);
                        }
                        return e.Constant(col.constType, &constant, 8);
                    });
                std::vector<std::int32_t> want;
                for (std::size_t i = 0; i < col.values->size(); ++i) {
                    const std::optional<double>& v = (*col.values)[i];
                    const double a = v ? *v * col.scale : 0;
                    // Only unequal accepts a blank row. For X against 0, unequal refuses rows 2
                    // and 3, which hold -0.0 and 0.0, and selects 1, 4, 5 and 6.
                    const bool holds = op == CANOP_EQ   ? v && a == constant
                                       : op == CANOP_NE ? !v || a != constant
                                       : op == CANOP_GT ? v && a > constant
                                       : op == CANOP_LT ? v && a < constant
                                       : op == CANOP_GE ? v && a >= constant
                                                        : v && a <= constant;
                    if (holds) want.push_back(static_cast<std::int32_t>(i + 1));
                }
                EXPECT_EQ(Selected(c, e), want);
            }
        }
    }
}

// Inside a range the filter skips the rows it refuses, in moves both ways and in counts.
TEST_F(FilterExprs, FiltersAndRangesTogether) {
    IDXDesc byN{};
    std::strcpy(byN.name, "BYN");
    byN.fieldCount = 1;
    // The index is on field 2, N, and is not unique: 30 records share six values.
    byN.keyFields[0] = 2;
    ASSERT_EQ(Create("rng",
                     {Field("ID", FLD_INT32), Field("N", FLD_INT32), Field("S", FLD_ZSTRING, 8)},
                     nullptr, 0, {byN}),
              0);
    CursorObj* c = OpenOk("rng", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(c));
    for (std::int32_t i = 1; i <= 30; ++i) {
        DbiInitRecord(c, rec.data());
        // N cycles through 0 to 5, five records for each value, and S starts with "a" where the id
        // is a multiple of 3.
        std::int32_t n = i % 6;
        DbiPutField(c, 1, rec.data(), &i);
        DbiPutField(c, 2, rec.data(), &n);
        DbiPutField(c, 3, rec.data(), const_cast<char*>(i % 3 ? "bx" : "ax"));
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    }
    ASSERT_EQ(DbiSwitchToIndex(&c, "BYN", nullptr, 0, 0), 0);
    std::vector<std::uint8_t> low(rec.size()), high(rec.size());
    std::int32_t one = 1, three = 3;
    // The range limits are given as records, of which only the key field needs a value.
    DbiInitRecord(c, low.data());
    DbiPutField(c, 2, low.data(), &one);
    DbiInitRecord(c, high.data());
    DbiPutField(c, 2, high.data(), &three);
    ASSERT_EQ(DbiSetRange(c, 0, 0, 0, low.data(), 1, 0, 0, high.data(), 0), 0); // 1 <= N < 3
    Expr e;
    e.Binary(
        CANOP_LIKE, [&] { return e.Field("S"); }, [&] { return e.Text("b%"); });
    void* h = nullptr;
    ASSERT_EQ(DbiAddFilter(c, 0, 1, 0, e.Data(), nullptr, &h), 0);
    ASSERT_EQ(DbiActivateFilter(c, h), 0);
    // N = 1 gives 1, 7, 13, 19 and 25, then N = 2 gives 2, 8, 14, 20 and 26: ten ids that are not
    // in ascending order as a whole.
    std::vector<std::int32_t> want; // in index order: N, then the record id
    for (std::int32_t n : {1, 2})
        for (std::int32_t i = 1; i <= 30; ++i)
            if (i % 6 == n && i % 3) want.push_back(i);
    // Decodes rec, which the two loops below refill with each move, so it must be called straight
    // after a successful one.
    const auto id = [&] { return *Get<std::int32_t>(c, 1, rec); };
    std::vector<std::int32_t> forward, backward;
    ASSERT_EQ(DbiSetToBegin(c), 0);
    while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) forward.push_back(id());
    EXPECT_EQ(forward, want);
    ASSERT_EQ(UlxSetToEnd(c), 0);
    while (UlxGetPriorRecord(c, 0, rec.data(), nullptr) == 0) backward.push_back(id());
    EXPECT_EQ(backward, std::vector<std::int32_t>(want.rbegin(), want.rend()));
    std::int32_t count = 0;
    ASSERT_EQ(DbiGetRecordCount(c, &count), 0);
    EXPECT_EQ(count, static_cast<std::int32_t>(want.size()));
}

// A BLOB field can only be tested for blankness: an empty memo is blank.
TEST_F(FilterExprs, BlobFieldsTakeOnlyTheBlankTests) {
    // The same checks run on both table types, since each stores its memos in its own way.
    for (const char* type : {"SELVANE", "KOREX"}) {
        SCOPED_TRACE(type);
        const bool korex = std::strcmp(type, "KOREX") == 0;
        const char* name = korex ? "kmemo.kof" : "memo.db";
        ASSERT_EQ(
            Create(name, {Field("ID", FLD_FLOAT), Field("M", FLD_BLOB, 0, 0, FLDST_MEMO)}, type),
            0);
        CursorObj* c = OpenOk(name, XLT_LOGICAL);
        std::vector<std::uint8_t> rec(RecordSize(c));
        for (int i = 1; i <= 6; ++i) {
            DbiInitRecord(c, rec.data());
            double id = i; // a number in both drivers' logical form
            DbiPutField(c, 1, rec.data(), &id);
            // Records with an odd id get a four-byte memo, the even ones none. The blob is opened
            // on the record buffer and written there before the record is inserted.
            if (i % 2) {
                ASSERT_EQ(DbiOpenBlob(c, rec.data(), 2, 0), 0);
                ASSERT_EQ(DbiPutBlob(c, rec.data(), 2, 0, 4, const_cast<char*>("memo")), 0);
            }
            ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
            DbiFreeBlob(c, rec.data(), 0);
        }
        // Adds a one-operator filter, scans and drops it while it is still active, so the next
        // call starts on an unfiltered cursor.
        const auto ids = [&](std::uint32_t op) {
            Expr e;
            e.Unary(op, [&] { return e.Field("M"); });
            void* h = nullptr;
            EXPECT_EQ(DbiAddFilter(c, 0, 1, 0, e.Data(), nullptr, &h), 0);
            EXPECT_EQ(DbiActivateFilter(c, h), 0);
            std::vector<double> out;
            DbiSetToBegin(c);
            while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0)
                out.push_back(*Get<double>(c, 1, rec));
            EXPECT_EQ(DbiDropFilter(c, h), 0);
            return out;
        };
        EXPECT_EQ(ids(CANOP_ISBLANK), (std::vector<double>{2, 4, 6}));
        EXPECT_EQ(ids(CANOP_NOTBLANK), (std::vector<double>{1, 3, 5}));
        // The comparison is refused when the filter is added, so it never comes to judging a
        // record.
        Expr e;
        e.Binary(
            CANOP_EQ, [&] { return e.Field("M"); }, [&] { return e.Text("memo"); });
        void* h = nullptr;
        EXPECT_EQ(DbiAddFilter(c, 0, 1, 0, e.Data(), nullptr, &h), DBIERR_NOTSUPPORTED);
    }
}

// The join form: a 600-byte buffer holding not-blank over the key field.
TEST_F(FilterExprs, TheJoinFormKeepsRowsWhoseKeyHasAValue) {
    CursorObj* c = Sample("join");
    const std::vector<Row> all = Rows(c);
    // 600 bytes in all with the literals at 310: the node area runs from 10 to 310 and has room
    // for 18 nodes, of which this form uses two.
    Expr e(600, 310);
    const std::uint16_t at = e.Reserve();
    e.Node(at, 1, CANOP_NOTBLANK, e.Field("S"));
    // The word at offset 4 counts the nodes reserved: the blank test and its field.
    EXPECT_EQ(e.Get16(4), 2);
    EXPECT_EQ(Selected(c, e), BruteForce(all, [](const Row& r) { return r.s.has_value(); }));
}

// KOREX keeps text and numbers as text: numbers compare as numbers, strings without their
// trailing spaces.
TEST_F(FilterExprs, KorexValuesCompareInLogicalForm) {
    ASSERT_EQ(Create("kx", {Field("ID", 0x202, 4), Field("S", 0x201, 6)}, "KOREX"), 0);
    CursorObj* c = OpenOk("kx.kof", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(c));
    // Text i % 4 goes to the record with id i * 5, and the empty one leaves S blank in the records
    // 15, 35 and 55.
    const char* texts[] = {"ab", "ab c", "b", ""};
    for (int i = 0; i < 12; ++i) {
        DbiInitRecord(c, rec.data());
        double id = i * 5; // 0, 5, 10, ...: text order differs from number order
        DbiPutField(c, 1, rec.data(), &id);
        if (*texts[i % 4]) DbiPutField(c, 2, rec.data(), const_cast<char*>(texts[i % 4]));
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    }
    // Runs one expression over the whole table and returns the ids. The filter is dropped at the
    // end, so the expressions do not add up.
    const auto ids = [&](const Build& b) {
        Expr e;
        b(e);
        void* h = nullptr;
        EXPECT_EQ(DbiAddFilter(c, 0, 1, 0, e.Data(), nullptr, &h), 0);
        EXPECT_EQ(DbiActivateFilter(c, h), 0);
        std::vector<int> out;
        DbiSetToBegin(c);
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
            double id = 0;
            DbiGetField(c, 1, rec.data(), &id, nullptr);
            out.push_back(static_cast<int>(id));
        }
        EXPECT_EQ(DbiDropFilter(c, h), 0);
        return out;
    };
    // Compared as text, 5 would count as greater than 40 and be selected too; as numbers only 40
    // to 55 pass.
    EXPECT_EQ(ids([](Expr& e) {
                  e.Binary(
                      CANOP_GE, [&] { return e.Field("ID"); }, [&] { return e.Integer(40); });
              }),
              (std::vector<int>{40, 45, 50, 55}));
    // The constant has two trailing spaces and still equals "ab", which records 0, 4 and 8 hold
    // under the ids 0, 20 and 40.
    EXPECT_EQ(ids([](Expr& e) {
                  e.Binary(
                      CANOP_EQ, [&] { return e.Field("S"); }, [&] { return e.Text("ab  "); });
              }),
              (std::vector<int>{0, 20, 40}));
    // "ab c" is shorter than its field of 6. The pattern can end in c only because the spaces that
    // pad the value are gone before it is matched.
    EXPECT_EQ(ids([](Expr& e) {
                  e.Binary(
                      CANOP_LIKE, [&] { return e.Field("S"); }, [&] { return e.Text("%c"); });
              }),
              (std::vector<int>{5, 25, 45}));
    EXPECT_EQ(ids([](Expr& e) { e.Unary(CANOP_ISBLANK, [&] { return e.Field("S"); }); }),
              (std::vector<int>{15, 35, 55}));
}

// Strings compare under the table's language driver, the same comparison as OsLdStrCmp, in
// filters as in the table's string index and its ranges.
TEST_F(FilterExprs, StringsCompareUnderTheTablesCollation) {
    // Words that differ only in case, so that the outcome depends on the language driver and not
    // just on the letters.
    const char* words[] = {"apple", "Banana", "banana", "B", "b", "a", "Cherry", "bz"};
    for (const char* ld : {"ascii", "lxwin1252"}) {
        SCOPED_TRACE(ld);
        const std::string name = std::string("coll_") + ld;
        FLDDesc s = Field("S", FLD_ZSTRING, 10);
        FLDDesc opt = Field("LANGDRIVER", FLD_ZSTRING, 31);
        // 31 characters and the NUL, the size of the value buffer that the table description
        // points to.
        opt.length = 32;
        char value[32] = {};
        std::strncpy(value, ld, sizeof value - 1);
        IDXDesc byS{};
        std::strcpy(byS.name, "BYS");
        byS.fieldCount = 1;
        byS.keyFields[0] = 1;
        // The description only points at the field, the index, the option and its value, so all
        // four must stay alive until DbiCreateTable returns.
        CRTblDesc t{};
        std::strncpy(t.tableName, name.c_str(), sizeof t.tableName - 1);
        t.fieldCount = 1;
        t.fields = &s;
        t.indexCount = 1;
        t.indexes = &byS;
        t.optParamCount = 1;
        t.optParamDescs = &opt;
        t.optParamData = value;
        ASSERT_EQ(DbiCreateTable(db_, 0, &t), 0);
        CursorObj* c = OpenOk(name.c_str(), XLT_LOGICAL);
        std::vector<std::uint8_t> rec(RecordSize(c));
        for (const char* w : words) {
            DbiInitRecord(c, rec.data());
            DbiPutField(c, 1, rec.data(), const_cast<char*>(w));
            ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        }
        // The same driver is loaded separately, so the expected order comes from OsLdStrCmp and
        // not from the index under test.
        void* driver = nullptr;
        ASSERT_EQ(OsLdLoadBySymbName(ld, &driver), 0);
        // Reads c by reference, so one function serves the index order, the range and the filtered
        // scans, whichever is in effect when it is called.
        const auto scan = [&] {
            std::vector<std::string> out;
            DbiSetToBegin(c);
            while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
                char v[11] = {};
                DbiGetField(c, 1, rec.data(), v, nullptr);
                out.push_back(v);
            }
            return out;
        };
        std::vector<std::string> sorted(std::begin(words), std::end(words));
        std::sort(sorted.begin(), sorted.end(), [&](const std::string& a, const std::string& b) {
            return OsLdStrCmp(driver, a.c_str(), b.c_str()) < 0;
        });
        ASSERT_EQ(DbiSwitchToIndex(&c, "BYS", nullptr, 0, 0), 0);
        EXPECT_EQ(scan(), sorted);
        // The range starts at "b", that value included, and has no upper limit, so it must hold
        // the same rows as the filter S >= "b".
        std::vector<std::uint8_t> low(rec.size());
        DbiInitRecord(c, low.data());
        DbiPutField(c, 1, low.data(), const_cast<char*>("b"));
        ASSERT_EQ(DbiSetRange(c, 0, 0, 0, low.data(), 1, 0, 0, nullptr, 1), 0);
        const std::vector<std::string> ranged = scan();
        // Back to the table's own order and out of the range: the lists expected below follow the
        // order in which the words were inserted and include words below "b".
        ASSERT_EQ(DbiSwitchToIndex(&c, nullptr, nullptr, 0, 0), 0);
        for (std::uint32_t op : {CANOP_LT, CANOP_GE, CANOP_EQ}) {
            Expr e;
            e.Binary(
                op, [&] { return e.Field("S"); }, [&] { return e.Text("b"); });
            void* h = nullptr;
            ASSERT_EQ(DbiAddFilter(c, 0, 1, 0, e.Data(), nullptr, &h), 0);
            ASSERT_EQ(DbiActivateFilter(c, h), 0);
            const std::vector<std::string> got = scan();
            std::vector<std::string> want;
            for (const char* w : words) {
                // The sign of the driver's comparison decides all three operators, so "B" and "b"
                // are equal here exactly when the driver says so.
                const int sign = OsLdStrCmp(driver, w, "b");
                if (op == CANOP_LT ? sign < 0 : op == CANOP_GE ? sign >= 0 : sign == 0)
                    want.push_back(w);
            }
            EXPECT_EQ(got, want) << "operator " << op;
            if (op == CANOP_GE) { // the range gives the filter's rows in index order
                // got is in table order and ranged in index order, so a copy is sorted by the
                // driver before the two are compared.
                std::vector<std::string> inOrder = got;
                std::sort(inOrder.begin(), inOrder.end(),
                          [&](const std::string& a, const std::string& b) {
                              return OsLdStrCmp(driver, a.c_str(), b.c_str()) < 0;
                          });
                EXPECT_EQ(ranged, inOrder);
            }
            ASSERT_EQ(DbiDropFilter(c, h), 0);
        }
        OsLdUnloadObj(&driver);
    }
}

// A field node binds by number, or by its name when the name differs from that field's; the
// binding is made when the filter is added.
TEST_F(FilterExprs, FieldNodesBindByNumberOrByName) {
    CursorObj* c = Sample("bind");
    const std::vector<Row> all = Rows(c);
    // Gives back a function that writes "field = 3" with the chosen name and number, to be run
    // later on an empty Expr so that the comparison becomes the root.
    const auto eq3 = [](const char* name, std::uint16_t number) {
        return [=](Expr& e) {
            const std::uint16_t at = e.Reserve();
            const std::uint16_t f = e.Field(name, number);
            e.Node(at, 2, CANOP_EQ, f, e.Integer(3));
        };
    };
    const auto n3 = BruteForce(all, [](const Row& r) { return r.n == 3; });
    const auto id3 = BruteForce(all, [](const Row& r) { return r.id == 3; });
    struct Binding {
        const char* name;
        std::uint16_t number;
        std::vector<std::int32_t> want;
    };
    // An empty name leaves the number to decide. "n" with 2 agrees with field N whatever the case.
    // "N" with 1 names another field than number 1, and the name wins. "id" with 9 still binds,
    // although the table has only six fields.
    for (const Binding& b : {Binding{"", 2, n3}, Binding{"n", 2, n3}, Binding{"N", 1, n3},
                             Binding{"id", 9, id3}, Binding{"", 1, id3}}) {
        SCOPED_TRACE(::testing::Message() << b.name << " " << b.number);
        Expr e;
        eq3(b.name, b.number)(e);
        EXPECT_EQ(Selected(c, e), b.want);
    }
    // Numbers 7 and 0 lie outside the six fields and come without a name. "NOPE" shows that a
    // valid number does not rescue a name that matches no field.
    for (const Binding& b : {Binding{"", 7, {}}, Binding{"", 0, {}}, Binding{"NOPE", 2, {}}}) {
        Expr e;
        eq3(b.name, b.number)(e);
        // Starts as a non-null value, so the check below proves that a refused call clears the
        // handle.
        void* h = reinterpret_cast<void*>(1);
        EXPECT_EQ(DbiAddFilter(c, 0, 1, 0, e.Data(), nullptr, &h), DBIERR_INVALIDPARAM);
        EXPECT_EQ(h, nullptr);
    }
}

// Under a field map a node's number counts in the map; the field bound stays when the map
// changes later.
TEST_F(FilterExprs, AFieldMapNeitherRenumbersNorMovesABoundField) {
    CursorObj* c = Sample("mapped");
    const std::vector<Row> all = Rows(c);
    const auto n3 = BruteForce(all, [](const Row& r) { return r.n == 3; });
    // The cursor now shows two fields, N as 1 and ID as 2, and hides the others.
    FLDDesc map[2]{};
    map[0].number = 2; // N
    map[1].number = 1; // ID
    ASSERT_EQ(DbiSetFieldMap(c, 2, map), 0);
    Expr e; // field 1 without a name: N in the map's numbering
    const std::uint16_t at = e.Reserve();
    const std::uint16_t f = e.Field("", 1);
    e.Node(at, 2, CANOP_EQ, f, e.Integer(3));
    void* h = nullptr;
    ASSERT_EQ(DbiAddFilter(c, 0, 1, 0, e.Data(), nullptr, &h), 0);
    ASSERT_EQ(DbiActivateFilter(c, h), 0);
    Expr hidden; // S is not among the cursor's fields
    // Number 1 is valid in the map, but its field is N, so the name decides, and S cannot be found
    // while the map is set.
    hidden.Unary(CANOP_ISBLANK, [&] { return hidden.Field("S", 1); });
    void* none = nullptr;
    EXPECT_EQ(DbiAddFilter(c, 0, 1, 0, hidden.Data(), nullptr, &none), DBIERR_INVALIDPARAM);
    // If the filter went by number again, it would now test ID = 3 and return record 3. It has to
    // keep testing N and return 12, 19, 26 and 33. Rows also needs the full numbering back.
    ASSERT_EQ(DbiSetFieldMap(c, 0, nullptr), 0); // field 1 is ID again
    std::vector<std::int32_t> ids;
    for (const Row& r : Rows(c)) ids.push_back(r.id);
    EXPECT_EQ(ids, n3);
}

// Malformed buffers answer 0x2702, well-formed ones the core does not evaluate 0x3001; nothing
// is added either way.
TEST_F(FilterExprs, BadBuffersAreRefusedWithEngineCodes) {
    CursorObj* c = Sample("bad");
    // The valid base: N = 3 with the root at 0, the field at 16 and the constant at 32.
    const auto base = [] {
        // In the literal area the name takes bytes 0 and 1 and the integer bytes 2 to 5. The cases
        // below overwrite chosen words of this layout.
        Expr e;
        const std::uint16_t at = e.Reserve();
        const std::uint16_t f = e.Field("N");
        e.Node(at, 2, CANOP_EQ, f, e.Integer(3));
        return e;
    };
    // Each NOT takes the node right after it as operand, and the last one points to the blank
    // test. With its field that makes nots + 2 nodes in a line, so chain(254) is 256 deep and
    // exactly fills the 4096 bytes between header and literals.
    const auto chain = [](int nots) {
        Expr e;
        for (int i = 0; i < nots; ++i) {
            const std::uint16_t at = e.Reserve();
            e.Node(at, 1, CANOP_NOT, static_cast<std::uint16_t>(at + 16));
        }
        e.Unary(CANOP_ISBLANK, [&] { return e.Field("N"); });
        return e;
    };
    // One change to the valid buffer and the result it must bring.
    struct Bad {
        const char* what;
        std::function<void(Expr&)> change;
        DBIResult rc;
    };
    // Overwrites operand word w of the node at the given offset: 10 bytes of header, then 8 bytes
    // of class and operator before the words. For node 32 and word 1 that is byte 52, the
    // constant's size.
    const auto nodeWord = [](Expr& e, std::uint16_t at, int w, std::uint16_t v) {
        e.Put16(10 + at + 8 + 2 * w, v);
    };
    const std::vector<Bad> cases = {
        {"valid", [](Expr&) {}, DBIERR_NONE},
        {"version 1", [](Expr& e) { e.Put16(0, 1); }, DBIERR_INVALIDPARAM},
        {"total 9", [](Expr& e) { e.Put16(2, 9); }, DBIERR_INVALIDPARAM},
        {"node area in the header", [](Expr& e) { e.Put16(6, 8); }, DBIERR_INVALIDPARAM},
        {"literal area past the total", [](Expr& e) { e.Put16(8, 8193); }, DBIERR_INVALIDPARAM},
        {"literal area before the node area", [](Expr& e) { e.Put16(6, 4200); },
         DBIERR_INVALIDPARAM},
        {"operand offset not a multiple of 16", [&](Expr& e) { nodeWord(e, 0, 0, 17); },
         DBIERR_INVALIDPARAM},
        {"operand past the node area", [&](Expr& e) { nodeWord(e, 0, 1, 4096); },
         DBIERR_INVALIDPARAM},
        {"a node that is its own operand", [&](Expr& e) { nodeWord(e, 0, 0, 0); },
         DBIERR_INVALIDPARAM},
        {"a cycle of two", [&](Expr& e) { e.Node(16, 1, CANOP_NOT, 0); }, DBIERR_INVALIDPARAM},
        {"name past the literal area", [&](Expr& e) { nodeWord(e, 16, 1, 4086); },
         DBIERR_INVALIDPARAM},
        {"name without its NUL",
         [&](Expr& e) {
             // The literals start at 4106, so a total of 4107 leaves one byte, the letter N, and
             // puts its NUL outside the buffer's stated size.
             e.Put16(2, static_cast<std::uint16_t>(4106 + 1)); // the area ends inside "N"
         },
         DBIERR_INVALIDPARAM},
        {"value past the literal area", [&](Expr& e) { nodeWord(e, 32, 2, 4083); },
         DBIERR_INVALIDPARAM},
        {"INT32 constant of 2 bytes", [&](Expr& e) { nodeWord(e, 32, 1, 2); }, DBIERR_INVALIDPARAM},
        {"NOT as a binary node", [&](Expr& e) { e.Put32(10 + 4, CANOP_NOT); }, DBIERR_INVALIDPARAM},
        {"a field node with the constant operator", [&](Expr& e) { e.Put32(10 + 16 + 4, 14); },
         DBIERR_INVALIDPARAM},
        {"class 8", [&](Expr& e) { e.Put32(10, 8); }, DBIERR_INVALIDPARAM},
        {"class 3 over a bad offset", [&](Expr& e) { e.Node(0, 3, CANOP_EQ, 0, 0, 16, 33); },
         DBIERR_INVALIDPARAM},
        {"class 3", [&](Expr& e) { e.Node(0, 3, CANOP_EQ, 0, 0, 16, 32); }, DBIERR_NOTSUPPORTED},
        {"class 6", [&](Expr& e) { e.Node(0, 6, 0); }, DBIERR_NOTSUPPORTED},
        {"class 7", [&](Expr& e) { e.Node(0, 7, 0, 16); }, DBIERR_NOTSUPPORTED},
        {"operator 15", [&](Expr& e) { e.Node(0, 1, 15, 16); }, DBIERR_NOTSUPPORTED},
        {"operator 20", [&](Expr& e) { e.Put32(14, 20); }, DBIERR_NOTSUPPORTED},
        {"operator 21", [&](Expr& e) { e.Put32(14, 21); }, DBIERR_NOTSUPPORTED},
        {"operator 27", [&](Expr& e) { e.Put32(14, CANOP_LIST); }, DBIERR_NOTSUPPORTED},
        {"unknown operator 22", [&](Expr& e) { e.Put32(14, 22); }, DBIERR_NOTSUPPORTED},
        {"unknown operator 22 over a bad offset",
         [&](Expr& e) {
             // Two things are wrong at once: an operator that is not evaluated and an offset, 40,
             // that is no multiple of 16. The malformed offset has to win, so offsets are checked
             // even under an unknown operator.
             e.Put32(14, 22);
             nodeWord(e, 0, 1, 40);
         },
         DBIERR_INVALIDPARAM},
        {"a field as the root", [&](Expr& e) { e.Node(0, 4, 13, 2, 0); }, DBIERR_NOTSUPPORTED},
        {"arithmetic as the root", [&](Expr& e) { e.Put32(14, CANOP_ADD); }, DBIERR_NOTSUPPORTED},
        {"LIKE over numbers", [&](Expr& e) { e.Put32(14, CANOP_LIKE); }, DBIERR_NOTSUPPORTED},
        {"a BLOB constant", [&](Expr& e) { nodeWord(e, 32, 0, FLD_BLOB); }, DBIERR_NOTSUPPORTED},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.what);
        // Each case starts from a fresh valid buffer, so a result can come only from its own
        // change.
        Expr e = base();
        b.change(e);
        void* h = reinterpret_cast<void*>(1);
        EXPECT_EQ(DbiAddFilter(c, 0, 1, 0, e.Data(), nullptr, &h), b.rc);
        // Only the valid case leaves a filter behind on the cursor, and it is counted at the end
        // of the test.
        if (b.rc) {
            EXPECT_EQ(h, nullptr);
        }
    }
    // Comparisons of what has no common order.
    const auto mismatch = [&](const char* name, const Leaf& constant) {
        // Builds "field < constant" and returns the result of adding it. The types must be refused
        // at that point, with no attempt to convert text to a number or an integer to a date.
        Expr e;
        const std::uint16_t at = e.Reserve();
        const std::uint16_t f = e.Field(name);
        e.Node(at, 2, CANOP_LT, f, constant(e));
        void* h = nullptr;
        return DbiAddFilter(c, 0, 1, 0, e.Data(), nullptr, &h);
    };
    EXPECT_EQ(mismatch("S", [](Expr& e) { return e.Integer(1); }), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(mismatch("N", [](Expr& e) { return e.Text("1"); }), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(mismatch("D", [](Expr& e) { return e.Integer(1); }), DBIERR_NOTSUPPORTED);
    // The nesting depth counts the nodes from the root down to a leaf, at most 256.
    {
        Expr deep = chain(254);
        void* h = nullptr;
        EXPECT_EQ(DbiAddFilter(c, 0, 1, 0, deep.Data(), nullptr, &h), DBIERR_NONE);
        Expr deeper = chain(255);
        EXPECT_EQ(DbiAddFilter(c, 0, 1, 0, deeper.Data(), nullptr, &h), DBIERR_INVALIDPARAM);
    }
    void* h = nullptr;
    // With neither an expression nor a callback there is nothing to add, which has a code of its
    // own.
    EXPECT_EQ(DbiAddFilter(c, 0, 1, 0, nullptr, nullptr, &h), DBIERR_NOFILTER);
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(c, &p), 0);
    // The unary plus hands EXPECT_EQ a value instead of a reference to the structure's member.
    EXPECT_EQ(+p.filterCount, 2); // the valid base and the deep chain
}

// A program whose string fields need more scratch room than a judging keeps on its stack (twelve
// fields of 200 characters read through their logical form) selects what the same comparisons
// select over three of them, which fit.
TEST_F(FilterExprs, ProgramsTooLargeForTheStackJudgeAsSmallOnes) {
    std::vector<FLDDesc> fields = {Field("ID", FLD_FLOAT)}; // KOREX numbers read as floats
    const std::vector<std::string> names = {"FA", "FB", "FC", "FD", "FE", "FF",
                                            "FG", "FH", "FI", "FJ", "FK", "FL"};
    for (const std::string& name : names) fields.push_back(Field(name.c_str(), FLD_ZSTRING, 200));
    ASSERT_EQ(Create("wide", fields, "KOREX"), 0);
    CursorObj* c = OpenOk("wide.kof", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(c));
    // What was put into each record, by record and then by field, with an empty optional for a
    // blank. The expected ids are worked out from this and not from a read of the table.
    std::vector<std::vector<std::optional<std::string>>> values;
    for (std::int32_t i = 1; i <= 30; ++i) {
        DbiInitRecord(c, rec.data());
        double id = i;
        DbiPutField(c, 1, rec.data(), &id);
        values.emplace_back();
        for (std::size_t k = 0; k < names.size(); ++k) {
            std::optional<std::string> v;
            // A field is blank where i + k is a multiple of 4. Record 1 therefore gets "v1" in FA
            // and "v2" in FB, and nothing in FD.
            if ((i + k) % 4) v = "v" + std::to_string((i * (k + 1)) % 5);
            if (v) DbiPutField(c, static_cast<std::uint16_t>(k + 2), rec.data(), v->data());
            values.back().push_back(v);
        }
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    }
    // The value looked for in field k: "v0" in FA, "v1" in FB, and "v0" again in FF.
    const auto wanted = [](std::size_t k) { return "v" + std::to_string(k % 5); };
    for (const std::size_t used : {std::size_t{3}, names.size()}) {
        SCOPED_TRACE(used);
        Expr e;
        // Writes an OR whose right side is the rest of the list, so three fields give FA or (FB or
        // FC). It is a std::function because it calls itself by name.
        std::function<std::uint16_t(std::size_t)> any = [&](std::size_t k) -> std::uint16_t {
            const auto equal = [&] {
                return e.Binary(
                    CANOP_EQ, [&] { return e.Field(names[k].c_str()); },
                    [&] { return e.Text(wanted(k).c_str()); });
            };
            // The last field ends the recursion without an OR, which also keeps k within names.
            if (k + 1 == used) return equal();
            return e.Binary(CANOP_OR, equal, [&] { return any(k + 1); });
        };
        any(0);
        std::vector<std::int32_t> want;
        for (std::int32_t i = 1; i <= 30; ++i)
            for (std::size_t k = 0; k < used; ++k)
                if (values[i - 1][k] == wanted(k)) {
                    // One matching field is enough, and the break keeps a record with several
                    // matches from being listed twice.
                    want.push_back(i);
                    break;
                }
        void* h = nullptr;
        ASSERT_EQ(DbiAddFilter(c, 0, 1, 0, e.Data(), nullptr, &h), 0);
        ASSERT_EQ(DbiActivateFilter(c, h), 0);
        std::vector<std::int32_t> got;
        ASSERT_EQ(DbiSetToBegin(c), 0);
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0)
            got.push_back(static_cast<std::int32_t>(*Get<double>(c, 1, rec)));
        EXPECT_EQ(got, want);
        ASSERT_EQ(DbiDropFilter(c, h), 0);
    }
}

// Shared operands are judged once per record, so a buffer of shared nodes cannot blow up.
TEST_F(FilterExprs, SharedNodesAreEvaluatedOnce) {
    CursorObj* c = Sample("dag");
    const std::vector<Row> all = Rows(c);
    Expr e;
    // 200 levels of AND(next, next): 2^200 paths, 201 nodes.
    for (int i = 0; i < 200; ++i) {
        // The next node reserved will sit 16 bytes further on, so both operands can name it before
        // it exists. The last level points to the blank test written after the loop.
        const std::uint16_t at = e.Reserve();
        e.Node(at, 2, CANOP_AND, static_cast<std::uint16_t>(at + 16),
               static_cast<std::uint16_t>(at + 16));
    }
    e.Unary(CANOP_NOTBLANK, [&] { return e.Field("N"); });
    EXPECT_EQ(Selected(c, e), BruteForce(all, [](const Row& r) { return r.n.has_value(); }));
}

// The callback is a plain function, so what it sees goes into these globals. A test has to reset
// them just before the step it measures, since each judged record adds to them.
std::atomic<int> callbackCalls{0};
std::vector<std::uint32_t> callOrder;
std::uint32_t ULX_API CountingAccept(std::uint32_t clientData, void*, std::uint32_t) {
    ++callbackCalls;
    callOrder.push_back(clientData);
    // Accepts the record, so a row missing from a result was refused by an expression.
    return 1;
}

// Filters run in priority order, then in order of addition; within one filter the expression
// runs before the callback. A clone starts without filters.
TEST_F(FilterExprs, FiltersRunByPriorityThenAdditionExpressionFirst) {
    CursorObj* c = Sample("order");
    const std::vector<Row> all = Rows(c);
    const auto n3 = BruteForce(all, [](const Row& r) { return r.n == 3; });
    Expr e;
    e.Binary(
        CANOP_EQ, [&] { return e.Field("N"); }, [&] { return e.Integer(3); });
    void* h = nullptr;
    // One filter with both an expression and a callback.
    ASSERT_EQ(DbiAddFilter(c, 0, 1, 0, e.Data(), reinterpret_cast<void*>(&CountingAccept), &h), 0);
    ASSERT_EQ(DbiActivateFilter(c, h), 0);
    callbackCalls = 0;
    std::int32_t count = 0;
    ASSERT_EQ(DbiGetRecordCount(c, &count), 0);
    EXPECT_EQ(count, static_cast<std::int32_t>(n3.size()));
    // The callback must see only the 4 rows the expression let through. If it ran first, there
    // would be 40 calls.
    EXPECT_EQ(callbackCalls, static_cast<int>(n3.size()));
    ASSERT_EQ(DbiDropFilter(c, h), 0);

    // A callback of a lower priority value runs first, over every record.
    void *first = nullptr, *second = nullptr;
    // The filter with the higher priority value is added first, so the 40 calls below show that
    // priority decides and not the order of adding.
    ASSERT_EQ(DbiAddFilter(c, 0, 5, 0, e.Data(), nullptr, &second), 0);
    ASSERT_EQ(DbiAddFilter(c, 0, 2, 0, nullptr, reinterpret_cast<void*>(&CountingAccept), &first),
              0);
    // A null handle stands for all the filters of the cursor, here and in the drop below.
    ASSERT_EQ(DbiActivateFilter(c, nullptr), 0);
    callbackCalls = 0;
    ASSERT_EQ(DbiGetRecordCount(c, &count), 0);
    EXPECT_EQ(count, static_cast<std::int32_t>(n3.size()));
    EXPECT_EQ(callbackCalls, 40);

    // Within one priority, filters run in the order they were added.
    ASSERT_EQ(DbiDropFilter(c, nullptr), 0);
    // The numbers are neither ascending nor descending, so the order of the calls can only be the
    // order in which the filters were added.
    for (std::uint32_t data : {7u, 3u, 9u}) {
        void* added = nullptr;
        ASSERT_EQ(
            DbiAddFilter(c, data, 4, 0, nullptr, reinterpret_cast<void*>(&CountingAccept), &added),
            0);
    }
    ASSERT_EQ(DbiActivateFilter(c, nullptr), 0);
    callOrder.clear();
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(DbiSetToBegin(c), 0);
    // A single move is enough: the callbacks accept the first record, so each of the three is
    // called once.
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    EXPECT_EQ(callOrder, (std::vector<std::uint32_t>{7, 3, 9}));

    // A clone starts without filters.
    CursorObj* k = nullptr;
    ASSERT_EQ(UlxCloneCursor(c, 0, 0, &k), 0);
    open_.push_back(k);
    ASSERT_EQ(DbiGetRecordCount(k, &count), 0);
    EXPECT_EQ(count, 40);
}

// --- callbacks that call back into the core ---------------------------------------------------

struct Reentry {
    CursorObj* self = nullptr;  // the filtered cursor
    CursorObj* other = nullptr; // another cursor on the same table
    // Called with the id of each record judged. A test must set it before its first scan, since an
    // empty std::function throws when it is called.
    std::function<void(std::int32_t id)> action;
};
// The way from the plain callback function to the running test's state. SetUp points it at the
// fixture and TearDown clears it.
Reentry* reentry = nullptr;

std::uint32_t ULX_API Reentering(std::uint32_t, void* record, std::uint32_t) {
    std::int32_t id = 0;
    // The record arrives as raw bytes, so a cursor of the table is needed to find the id in it.
    DbiGetField(reentry->self, 1, record, &id, nullptr);
    reentry->action(id);
    // Accepts whatever the action did, so a row missing from a scan is the effect of the action
    // alone.
    return 1;
}

// Keeps two cursors on one table: c_ carries the callback filter, and other_ has none, so an
// action can read through it without setting off the callback again.
class FilterCallbacks : public FilterExprs {
protected:
    void SetUp() override {
        FilterExprs::SetUp();
        c_ = Sample("cb");
        // Read before the filter is added, because the callback needs an action and there is none
        // yet.
        all_ = Rows(c_);
        other_ = OpenOk("cb", XLT_LOGICAL);
        state_.self = c_;
        state_.other = other_;
        reentry = &state_;
        ASSERT_EQ(DbiAddFilter(c_, 0, 1, 0, nullptr, reinterpret_cast<void*>(&Reentering), &h_), 0);
        ASSERT_EQ(DbiActivateFilter(c_, h_), 0);
    }
    void TearDown() override {
        reentry = nullptr;
        FilterExprs::TearDown();
    }
    // Moves c_ through the whole table, with the callback run for the records on the way.
    std::vector<std::int32_t> ScanIds() {
        std::vector<std::int32_t> ids;
        std::vector<std::uint8_t> rec(RecordSize(c_));
        EXPECT_EQ(DbiSetToBegin(c_), 0);
        while (DbiGetNextRecord(c_, 0, rec.data(), nullptr) == 0)
            ids.push_back(*Get<std::int32_t>(c_, 1, rec));
        return ids;
    }
    // Deletes the record with this id through the other cursor.
    void DeleteThroughOther(std::int32_t id) {
        std::vector<std::uint8_t> rec(RecordSize(other_));
        EXPECT_EQ(DbiSetToBegin(other_), 0);
        while (DbiGetNextRecord(other_, 0, rec.data(), nullptr) == 0)
            if (*Get<std::int32_t>(other_, 1, rec) == id) {
                // Deletes the record other_ stands on, so it must directly follow the read that
                // found it. Leaving at once avoids moving on from a deleted place.
                EXPECT_EQ(DbiDeleteRecord(other_, nullptr), 0);
                return;
            }
    }
    CursorObj* c_ = nullptr;
    CursorObj* other_ = nullptr;
    std::vector<Row> all_;
    Reentry state_;
    void* h_ = nullptr;
};

TEST_F(FilterCallbacks, ACallbackReadsAnotherCursorOfTheTable) {
    std::vector<std::int32_t> counts;
    // Counting through other_ starts a full pass over the table in the middle of a move on c_. The
    // 40 calls must each see 40 records, and the outer scan must still visit all of them.
    state_.action = [&](std::int32_t) {
        std::int32_t n = 0;
        EXPECT_EQ(DbiGetRecordCount(other_, &n), 0);
        counts.push_back(n);
    };
    EXPECT_EQ(ScanIds().size(), 40u);
    EXPECT_EQ(counts, std::vector<std::int32_t>(40, 40));
}

// The record being judged is deleted by the callback: the move goes on past its place.
TEST_F(FilterCallbacks, ACallbackDeletesTheRecordItJudges) {
    // The callback accepts the odd records too, but they are gone by then, so the scan must not
    // return them and must go on to the next one.
    state_.action = [&](std::int32_t id) {
        if (id % 2) DeleteThroughOther(id);
    };
    std::vector<std::int32_t> even;
    for (std::int32_t i = 2; i <= 40; i += 2) even.push_back(i);
    EXPECT_EQ(ScanIds(), even);
    // The 20 even records are left. Each is deleted while it is being counted, so the count has to
    // be 0 although the callback accepted them all.
    state_.action = [&](std::int32_t id) { DeleteThroughOther(id); };
    std::int32_t count = -1;
    ASSERT_EQ(DbiGetRecordCount(c_, &count), 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(DbiGetRecordCount(other_, &count), 0);
    EXPECT_EQ(count, 0);
}

// The callback moves the filtered cursor itself: the move resumes from the record judged.
TEST_F(FilterCallbacks, ACallbackMovesItsOwnCursor) {
    // If the move went on from where the callback left the cursor, the scan would end after the
    // first record instead of returning all 40.
    state_.action = [&](std::int32_t) { EXPECT_EQ(UlxSetToEnd(c_), 0); };
    std::vector<std::int32_t> all;
    for (std::int32_t i = 1; i <= 40; ++i) all.push_back(i);
    EXPECT_EQ(ScanIds(), all);
}

// A callback may drop its own filter and cannot close its own cursor.
TEST_F(FilterCallbacks, ACallbackDropsItsFilterButCannotCloseItsCursor) {
    int calls = 0;
    state_.action = [&](std::int32_t) {
        ++calls;
        // DbiCloseCursor takes the address of the handle, so it gets a copy. The refusal must also
        // leave that copy as it was.
        CursorObj* self = c_;
        EXPECT_EQ(DbiCloseCursor(&self), DBIERR_INVALIDPARAM);
        EXPECT_EQ(self, c_);
        EXPECT_EQ(DbiDropFilter(c_, h_), 0);
    };
    EXPECT_EQ(ScanIds().size(), 40u);
    // The filter is gone after the first record, so the other 39 pass unjudged: one call, 40 rows.
    EXPECT_EQ(calls, 1);
}

// Another thread writes to the table while a callback waits for it: the table is not locked
// while the callback runs.
TEST_F(FilterCallbacks, AnotherThreadWritesWhileACallbackRuns) {
    bool done = false;
    // Carries the writer's result from its thread to the test. The thread uses it by reference, so
    // it has to outlive the write.
    std::promise<DBIResult> written;
    std::future<DBIResult> result = written.get_future();
    state_.action = [&](std::int32_t id) {
        // Only the first record starts a writer, since a promise can be fulfilled only once.
        if (id != 1) return;
        // Not joined here: a writer blocked on the table must not hang the test.
        std::thread([&written, other = other_] {
            std::vector<std::uint8_t> rec(RecordSize(other));
            DbiInitRecord(other, rec.data());
            std::int32_t n = 41;
            DbiPutField(other, 1, rec.data(), &n);
            written.set_value(DbiInsertRecord(other, 0, rec.data()));
        }).detach();
        // True only if the insert finished while the callback was still running. A table locked
        // during callbacks would let the 10 seconds pass and leave done false.
        done = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    const auto ids = ScanIds();
    // Waits for the writer if it is still busy, so the test does not leave while the thread has
    // yet to deliver its result.
    EXPECT_EQ(result.get(), 0);
    EXPECT_TRUE(done);
    // The new record, with id 41, comes after the 40 that were there, so the scan under way still
    // reaches it.
    EXPECT_EQ(ids.size(), 41u);
}

} // namespace
