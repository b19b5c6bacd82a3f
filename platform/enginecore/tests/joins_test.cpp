// Joins of two desktop cursors into a destination, checked against a nested loop over the same
// rows: inner and outer forms, blank keys, duplicate keys, keys of different types and views;
// and the joins that find a side by key against the same joins reading it whole.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "desktopfixture.h"
#include "filterbuffers.h"
#include "ulmex_test.h"

namespace {

struct Row {
    std::optional<std::int32_t> key;
    std::string tag;
};
// A destination row: left key and tag, right key and tag ("" and nullopt for blank).
using Joined = std::tuple<std::optional<double>, std::string, std::optional<double>, std::string>;

// What the join must give: left order, each left row with its right matches in right order,
// then the unmatched right rows; blank keys match nothing.
std::vector<Joined> NestedLoop(const std::vector<Row>& l, const std::vector<Row>& r, bool keepLeft,
                               bool keepRight) {
    std::vector<Joined> out;
    std::vector<bool> used(r.size(), false);
    for (const Row& a : l) {
        bool any = false;
        for (std::size_t j = 0; j < r.size(); ++j)
            if (a.key && r[j].key && *a.key == *r[j].key) {
                out.emplace_back(*a.key, a.tag, *r[j].key, r[j].tag);
                any = used[j] = true;
            }
        if (!any && keepLeft)
            out.emplace_back(a.key ? std::optional<double>(*a.key) : std::nullopt, a.tag,
                             std::nullopt, "");
    }
    for (std::size_t j = 0; keepRight && j < r.size(); ++j)
        if (!used[j])
            out.emplace_back(std::nullopt, "",
                             r[j].key ? std::optional<double>(*r[j].key) : std::nullopt, r[j].tag);
    return out;
}

class Joins : public DesktopDb {
protected:
    // A table of (K of keyType, T alpha 10, X short) holding the rows; its cursor at the start.
    CursorObj* Table(const char* name, std::uint16_t keyType, const std::vector<Row>& rows,
                     std::uint32_t xlt = XLT_LOGICAL) {
        EXPECT_EQ(Create(name,
                         {Field("K", keyType), Field("T", FLD_ZSTRING, 10), Field("X", FLD_INT16)},
                         nullptr, 1),
                  0);
        CursorObj* c = OpenOk(name, XLT_LOGICAL);
        std::vector<std::uint8_t> rec(RecordSize(c));
        for (const Row& r : rows) {
            EXPECT_EQ(DbiInitRecord(c, rec.data()), 0);
            if (r.key) {
                const double d = *r.key;
                const std::int32_t i = *r.key;
                EXPECT_EQ(DbiPutField(c, 1, rec.data(),
                                      keyType == FLD_FLOAT
                                          ? const_cast<double*>(&d)
                                          : static_cast<void*>(const_cast<std::int32_t*>(&i))),
                          0);
            }
            char tag[11] = {};
            r.tag.copy(tag, 10);
            EXPECT_EQ(DbiPutField(c, 2, rec.data(), tag), 0);
            EXPECT_EQ(DbiAppendRecord(c, rec.data()), 0);
        }
        EXPECT_EQ(DbiSetProp(c, 0x50005, xlt), 0);
        EXPECT_EQ(DbiSetToBegin(c), 0);
        return c;
    }
    CursorObj* Destination() {
        EXPECT_EQ(Create("out.db",
                         {Field("LK", FLD_FLOAT), Field("LT", FLD_ZSTRING, 10),
                          Field("RK", FLD_FLOAT), Field("RT", FLD_ZSTRING, 10)},
                         nullptr, 1),
                  0);
        return OpenOk("out.db", XLT_LOGICAL);
    }
    static DBIResult Join(CursorObj* l, CursorObj* r, CursorObj* out, bool keepLeft, bool keepRight,
                          std::uint32_t* written = nullptr, std::uint32_t append = 1) {
        std::uint16_t lk[] = {1}, rk[] = {1}, lm[] = {1, 2}, rm[] = {1, 2};
        return DbiJoinTables(nullptr, l, r, nullptr, nullptr, keepLeft, keepRight, 1, lk, rk, 2, lm,
                             2, rm, 0, append, out, written, nullptr);
    }
    static std::vector<Joined> Rows(CursorObj* c) {
        EXPECT_EQ(DbiSetToBegin(c), 0);
        std::vector<Joined> out;
        std::vector<std::uint8_t> rec(RecordSize(c));
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
            auto number = [&](std::uint16_t n) -> std::optional<double> {
                double v = 0;
                std::uint32_t blank = 0;
                EXPECT_EQ(DbiGetField(c, n, rec.data(), &v, &blank), 0);
                return blank ? std::nullopt : std::optional<double>(v);
            };
            auto text = [&](std::uint16_t n) {
                char v[11] = {};
                std::uint32_t blank = 0;
                EXPECT_EQ(DbiGetField(c, n, rec.data(), v, &blank), 0);
                return std::string(blank ? "" : v);
            };
            out.emplace_back(number(1), text(2), number(3), text(4));
        }
        return out;
    }
};

const std::vector<Row> kLeft = {{3, "a"}, {1, "b"}, {std::nullopt, "c"}, {3, "d"}, {7, "e"}};
const std::vector<Row> kRight = {{3, "p"}, {std::nullopt, "q"}, {9, "r"}, {3, "s"}, {1, "t"}};

// Every form over inputs with duplicate, blank and unmatched keys on both sides; the right key
// is a number joined to a long, and is read in the right table's own view (SELVANE or KOREX,
// logical or physical).
TEST_F(Joins, MatchANestedLoopInEveryForm) {
    struct Case {
        std::vector<Row> left, right;
        const char* rightName;
        std::uint32_t rightView;
    } const cases[] = {
        {kLeft, kRight, "r.db", XLT_LOGICAL},
        {kLeft, kRight, "r.db", XLT_PHYSICAL},
        {kLeft, kRight, "r.kof", XLT_PHYSICAL},
        {{}, kRight, "r.db", XLT_LOGICAL},
        {kLeft, {}, "r.db", XLT_LOGICAL},
        {{{std::nullopt, "x"}}, {{std::nullopt, "y"}}, "r.db", XLT_LOGICAL},
    };
    for (const Case& c : cases)
        for (const auto& [keepLeft, keepRight] :
             {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
            SCOPED_TRACE(::testing::Message()
                         << c.rightName << " view " << c.rightView << " left " << c.left.size()
                         << " right " << c.right.size() << " keep " << keepLeft << keepRight);
            CursorObj* l = Table("l.db", FLD_INT32, c.left);
            CursorObj* r = Table(c.rightName, FLD_FLOAT, c.right, c.rightView);
            CursorObj* out = Destination();
            std::uint32_t written = 99;
            ASSERT_EQ(Join(l, r, out, keepLeft, keepRight, &written), 0);
            const auto want = NestedLoop(c.left, c.right, keepLeft, keepRight);
            EXPECT_EQ(Rows(out), want);
            EXPECT_EQ(written, want.size());
            Close(out);
            Close(r);
            Close(l);
        }
}

// A held side of many keys, duplicates and negative ones among them, grows the table that groups
// them as it is read; every key still finds its group, and keys absent from it none.
TEST_F(Joins, FindEveryKeyOfALargeHeldSide) {
    std::vector<Row> left, right;
    for (int i = 0; i < 400; ++i) left.push_back({i % 211 - 50, "l" + std::to_string(i)});
    for (int i = 0; i < 300; ++i) right.push_back({(i * 7) % 157 - 20, "r" + std::to_string(i)});
    for (const auto& [keepLeft, keepRight] : {std::pair{false, false}, {true, true}}) {
        CursorObj* l = Table("l.db", FLD_INT32, left);
        CursorObj* r = Table("r.db", FLD_FLOAT, right);
        CursorObj* out = Destination();
        ASSERT_EQ(Join(l, r, out, keepLeft, keepRight), 0);
        EXPECT_EQ(Rows(out), NestedLoop(left, right, keepLeft, keepRight));
        Close(out);
        Close(r);
        Close(l);
    }
}

// Each input is read from its position: rows before it take no part.
TEST_F(Joins, ReadFromTheCurrentPosition) {
    CursorObj* l = Table("l.db", FLD_INT32, kLeft);
    CursorObj* r = Table("r.db", FLD_FLOAT, kRight);
    CursorObj* out = Destination();
    std::vector<std::uint8_t> rec(RecordSize(l));
    ASSERT_EQ(DbiGetNextRecord(l, 0, rec.data(), nullptr), 0); // passes {3, "a"}
    ASSERT_EQ(Join(l, r, out, false, false), 0);
    EXPECT_EQ(Rows(out), NestedLoop({kLeft.begin() + 1, kLeft.end()}, kRight, false, false));
}

TEST_F(Joins, RefuseWhatTheyDoNotOffer) {
    CursorObj* l = Table("l.db", FLD_INT32, kLeft);
    CursorObj* r = Table("r.db", FLD_FLOAT, kRight);
    CursorObj* out = Destination();
    std::uint16_t one[] = {1}, bad[] = {4}, wide[] = {1, 2, 3};
    EXPECT_EQ(Join(l, r, out, false, false, nullptr, 0), 0x3001);
    EXPECT_EQ(DbiJoinTables(nullptr, l, r, "X", nullptr, 0, 0, 1, one, one, 1, one, 1, one, 0, 1,
                            out, nullptr, nullptr),
              0x3001);
    EXPECT_EQ(DbiJoinTables(nullptr, l, r, nullptr, nullptr, 0, 0, 1, bad, one, 1, one, 1, one, 0,
                            1, out, nullptr, nullptr),
              0x2702); // no such key field
    EXPECT_EQ(DbiJoinTables(nullptr, l, r, nullptr, nullptr, 0, 0, 1, one, one, 3, wide, 3, wide, 0,
                            1, out, nullptr, nullptr),
              0x2702); // more fields than the destination has
    EXPECT_EQ(DbiJoinTables(nullptr, l, r, nullptr, nullptr, 0, 0, 0, one, one, 1, one, 1, one, 0,
                            1, out, nullptr, nullptr),
              0x2702);
    EXPECT_EQ(DbiJoinTables(nullptr, l, l, nullptr, nullptr, 0, 0, 1, one, one, 1, one, 1, one, 0,
                            1, out, nullptr, nullptr),
              0x2702);
    EXPECT_TRUE(Rows(out).empty());
}

// A right-side BLOB moves by its contents from the records the join held, each row its own.
TEST_F(Joins, MoveBlobsOfHeldRecords) {
    CursorObj* l = Table("l.db", FLD_INT32, {{1, "a"}, {2, "b"}});
    ASSERT_EQ(Create("m.db", {Field("K", FLD_INT32), Field("M", FLD_BLOB, 0, 0, FLDST_MEMO)}), 0);
    CursorObj* r = OpenOk("m.db", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(r));
    for (const auto& [key, memo] : {std::pair{1, std::string("one")},
                                    {1, std::string(70000, 'x')},
                                    {2, std::string("two")}}) {
        std::int32_t k = key;
        ASSERT_EQ(DbiInitRecord(r, rec.data()), 0);
        ASSERT_EQ(DbiPutField(r, 1, rec.data(), &k), 0);
        ASSERT_EQ(DbiOpenBlob(r, rec.data(), 2, 0), 0);
        ASSERT_EQ(DbiPutBlob(r, rec.data(), 2, 0, static_cast<std::uint32_t>(memo.size()),
                             const_cast<char*>(memo.data())),
                  0);
        ASSERT_EQ(DbiAppendRecord(r, rec.data()), 0);
        ASSERT_EQ(DbiFreeBlob(r, rec.data(), 0), 0);
    }
    ASSERT_EQ(DbiSetToBegin(r), 0);
    ASSERT_EQ(
        Create("out.db", {Field("T", FLD_ZSTRING, 10), Field("M", FLD_BLOB, 0, 0, FLDST_MEMO)}), 0);
    CursorObj* out = OpenOk("out.db", XLT_LOGICAL);
    std::uint16_t key[] = {1}, lm[] = {2}, rm[] = {2};
    ASSERT_EQ(DbiJoinTables(nullptr, l, r, nullptr, nullptr, 0, 0, 1, key, key, 1, lm, 1, rm, 0, 1,
                            out, nullptr, nullptr),
              0);
    std::vector<std::pair<std::string, std::string>> got;
    std::vector<std::uint8_t> o(RecordSize(out));
    ASSERT_EQ(DbiSetToBegin(out), 0);
    while (DbiGetNextRecord(out, 0, o.data(), nullptr) == 0) {
        char t[11] = {};
        std::uint32_t size = 0, read = 0;
        EXPECT_EQ(DbiGetField(out, 1, o.data(), t, nullptr), 0);
        EXPECT_EQ(DbiOpenBlob(out, o.data(), 2, 1), 0);
        EXPECT_EQ(DbiGetBlobSize(out, o.data(), 2, &size), 0);
        std::string memo(size, '\0');
        if (size) {
            EXPECT_EQ(DbiGetBlob(out, o.data(), 2, 0, size, memo.data(), &read), 0);
        }
        EXPECT_EQ(DbiFreeBlob(out, o.data(), 2), 0);
        got.emplace_back(t, memo);
    }
    const std::vector<std::pair<std::string, std::string>> want = {
        {"a", "one"}, {"a", std::string(70000, 'x')}, {"b", "two"}};
    EXPECT_EQ(got, want);
}

// A callback filter: records whose X (a SELVANE short at the offset given) is not a multiple
// of three.
std::uint32_t ULX_API NotThirds(std::uint32_t offset, void* record, std::uint32_t) {
    const auto* r = static_cast<const std::uint8_t*>(record) + offset;
    return ((r[0] << 8 | r[1]) ^ 0x8000) % 3 != 0;
}

// How one side of a random join is made: its key's type, rows, order and what limits its reads.
struct SideShape {
    std::uint16_t keyType = FLD_INT32;
    int rows = 0, keys = 1;
    double blanks = 0;
    // kPrimary is on (K, T), kUnique on K alone (its keys then distinct and never blank).
    enum Order { kNatural, kPrimary, kByKey, kDownKey, kByKeyX, kByTag, kUnique } order = kNatural;
    enum Limit { kNone, kCallback, kExpression, kSkipOne, kRange } limit = kNone;
    int shift = 0;       // added to every key drawn
    bool noCase = false; // the index on K is case-insensitive
};

class JoinMethods : public Joins {
protected:
    void TearDown() override {
        EXPECT_EQ(UlxTestChooseJoinMethod(0), 0);
        Joins::TearDown();
    }
    // (K, T alpha 10 unique, X short) of random rows; its cursor made ready as its shape says.
    CursorObj* Make(const char* name, const SideShape& shape, std::mt19937& random) {
        std::vector<IDXDesc> xs;
        switch (shape.order) {
        case SideShape::kPrimary:
            xs.push_back(Index("", "", {1, 2}, 1));
            break;
        case SideShape::kUnique:
            xs.push_back(Index("", "", {1}, 1));
            break;
        case SideShape::kByKey:
        case SideShape::kDownKey:
            xs.push_back(Index("by", "", {1}, 0, 0));
            xs.back().descending = shape.order == SideShape::kDownKey;
            xs.back().caseInsensitive = shape.noCase;
            break;
        case SideShape::kByKeyX:
            xs.push_back(Index("by", "", {1, 3}, 0, 0));
            break;
        case SideShape::kByTag:
            xs.push_back(Index("by", "", {2}, 0, 0));
            break;
        default:
            break;
        }
        const std::uint16_t length = shape.keyType == FLD_ZSTRING ? 6 : 0;
        EXPECT_EQ(Create(name,
                         {Field("K", shape.keyType, length), Field("T", FLD_ZSTRING, 10),
                          Field("X", FLD_INT16)},
                         nullptr, 1, xs),
                  0);
        CursorObj* c = OpenOk(name, XLT_LOGICAL);
        std::vector<std::uint8_t> rec(RecordSize(c));
        std::uniform_int_distribution<int> key(-shape.keys / 2, shape.keys - shape.keys / 2);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int i = 0; i < shape.rows; ++i) {
            EXPECT_EQ(DbiInitRecord(c, rec.data()), 0);
            const bool unique = shape.order == SideShape::kUnique;
            if (unique || unit(random) >= shape.blanks) {
                const int k = (unique ? 2 * i - shape.keys : key(random)) + shape.shift;
                // Now and then a value no whole-number key holds.
                const double real = unit(random) < 0.2 ? k + 0.5 : unit(random) < 0.1 ? 1e6 + k : k;
                PutKey(c, rec.data(), shape.keyType, k, real, unit(random) < 0.5);
            }
            char tag[11] = {};
            std::snprintf(tag, sizeof tag, "%s%d", name, i);
            std::int16_t x = static_cast<std::int16_t>(random() % 7);
            EXPECT_EQ(DbiPutField(c, 2, rec.data(), tag), 0);
            EXPECT_EQ(DbiPutField(c, 3, rec.data(), &x), 0);
            EXPECT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        }
        if (!xs.empty() && shape.order != SideShape::kPrimary &&
            shape.order != SideShape::kUnique) {
            EXPECT_EQ(DbiSwitchToIndex(&c, "by", nullptr, 0, 0), 0);
        }
        void* filter = nullptr;
        if (shape.limit == SideShape::kCallback) {
            FLDDesc fields[3] = {}; // where X lies in the physical record
            EXPECT_EQ(DbiSetProp(c, 0x50005, XLT_PHYSICAL), 0);
            EXPECT_EQ(DbiGetFieldDescs(c, fields), 0);
            EXPECT_EQ(DbiSetProp(c, 0x50005, XLT_LOGICAL), 0);
            EXPECT_EQ(DbiAddFilter(c, fields[2].offset, 1, 0, nullptr,
                                   reinterpret_cast<void*>(&NotThirds), &filter),
                      0);
        } else if (shape.limit == SideShape::kExpression) {
            Expr e;
            e.Binary(
                CANOP_GE, [&] { return e.Field("X"); }, [&] { return e.Integer(2); });
            EXPECT_EQ(DbiAddFilter(c, 0, 1, 0, e.Data(), nullptr, &filter), 0);
        } else if (shape.limit == SideShape::kRange && !xs.empty()) {
            if (shape.order == SideShape::kPrimary || shape.order == SideShape::kUnique) {
                EXPECT_EQ(DbiSwitchToIndex(&c, nullptr, nullptr, 1, 0), 0);
            }
            // From key 0 (or a tag of "l1"), which leaves some records out.
            std::vector<std::uint8_t> low(RecordSize(c));
            EXPECT_EQ(DbiInitRecord(c, low.data()), 0);
            if (shape.order == SideShape::kByTag) {
                EXPECT_EQ(DbiPutField(c, 2, low.data(), const_cast<char*>("l1")), 0);
            } else {
                PutKey(c, low.data(), shape.keyType, 0, 0, false);
            }
            EXPECT_EQ(DbiSetRange(c, 0, 1, 0, low.data(), 1, 0, 0, nullptr, 1), 0);
        }
        if (filter) {
            EXPECT_EQ(DbiActivateFilter(c, filter), 0);
        }
        return c;
    }
    // Puts k as a key of the type: a whole number, the real given (-0, stored as 0, for a 0 now and
    // then), a text ("k" or "K", then k), a date k days on, or a moment on that day (its midnight
    // unless the real is not k).
    static void PutKey(CursorObj* c, std::uint8_t* rec, std::uint16_t type, int k, double real,
                       bool lower) {
        std::int32_t whole = k;
        auto small = static_cast<std::int16_t>(k);
        char text[7] = {};
        std::snprintf(text, sizeof text, lower ? "k%d" : "K%d", k);
        if (real == 0 && lower) real = -0.0;
        std::int32_t day = 730000 + k;
        double moment = day * 86400000.0 + (real != k ? 3600000 : 0);
        void* v = type == FLD_INT32       ? static_cast<void*>(&whole)
                  : type == FLD_INT16     ? static_cast<void*>(&small)
                  : type == FLD_FLOAT     ? static_cast<void*>(&real)
                  : type == FLD_DATE      ? static_cast<void*>(&day)
                  : type == FLD_TIMESTAMP ? static_cast<void*>(&moment)
                                          : static_cast<void*>(text);
        EXPECT_EQ(DbiPutField(c, 1, rec, v), 0);
    }
    // The tags of the cursor's records as it reads them from its start.
    static std::vector<std::string> Tags(CursorObj* c) {
        EXPECT_EQ(DbiSetToBegin(c), 0);
        std::vector<std::string> out;
        std::vector<std::uint8_t> rec(RecordSize(c));
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
            char t[11] = {};
            EXPECT_EQ(DbiGetField(c, 2, rec.data(), t, nullptr), 0);
            out.emplace_back(t);
        }
        return out;
    }
    // The pairs of tags the join writes with the methods chosen, and the method it took.
    std::vector<std::pair<std::string, std::string>> Joined(CursorObj* l, CursorObj* r,
                                                            bool skipOne, bool keepLeft,
                                                            bool keepRight, std::uint32_t how,
                                                            std::uint32_t& method) {
        EXPECT_EQ(UlxTestChooseJoinMethod(how), 0);
        EXPECT_EQ(Create("out.db", {Field("LT", FLD_ZSTRING, 10), Field("RT", FLD_ZSTRING, 10)},
                         nullptr, 1),
                  0);
        CursorObj* out = OpenOk("out.db", XLT_LOGICAL);
        EXPECT_EQ(DbiSetToBegin(l), 0);
        EXPECT_EQ(DbiSetToBegin(r), 0);
        std::vector<std::uint8_t> rec(RecordSize(l));
        if (skipOne) DbiGetNextRecord(l, 0, rec.data(), nullptr);
        std::uint16_t key[] = {1}, tag[] = {2};
        std::uint32_t written = 0;
        EXPECT_EQ(DbiJoinTables(nullptr, l, r, nullptr, nullptr, keepLeft, keepRight, 1, key, key,
                                1, tag, 1, tag, 0, 1, out, &written, nullptr),
                  0);
        method = UlxTestLastJoinMethod();
        std::vector<std::pair<std::string, std::string>> rows;
        std::vector<std::uint8_t> o(RecordSize(out));
        EXPECT_EQ(DbiSetToBegin(out), 0);
        while (DbiGetNextRecord(out, 0, o.data(), nullptr) == 0) {
            char a[11] = {}, b[11] = {};
            EXPECT_EQ(DbiGetField(out, 1, o.data(), a, nullptr), 0);
            EXPECT_EQ(DbiGetField(out, 2, o.data(), b, nullptr), 0);
            rows.emplace_back(a, b);
        }
        EXPECT_EQ(written, rows.size());
        Close(out);
        return rows;
    }
};

// Seeded random joins of sides big and small, with duplicate and blank keys, whole-number,
// real (0 and -0 among them), string (under case-sensitive and case-insensitive indexes), date
// and moment keys beside one another, every order, filters, ranges and positions, and
// preserved sides: finding a side by key, wherever the join does, writes exactly the rows that
// reading it whole writes, and leaves the cursors reading as they did.
TEST_F(JoinMethods, FindingASideByKeyWritesTheRowsOfAFullRead) {
    std::mt19937 random(20261227);
    const std::uint16_t leftTypes[] = {FLD_INT32, FLD_INT16, FLD_ZSTRING, FLD_FLOAT, FLD_DATE};
    const std::uint16_t numbers[] = {FLD_INT32, FLD_INT16, FLD_FLOAT};
    const std::uint16_t moments[] = {FLD_DATE, FLD_TIMESTAMP};
    int probedLeft = 0, probedRight = 0;
    for (int round = 0; round < 120; ++round) {
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        const int sizes[] = {0, 1, 8, 40, 200};
        SideShape ls, rs;
        ls.keyType = leftTypes[pick(5)];
        rs.keyType = ls.keyType == FLD_ZSTRING ? FLD_ZSTRING
                     : ls.keyType == FLD_DATE  ? moments[pick(2)]
                                               : numbers[pick(3)];
        for (SideShape* shape : {&ls, &rs}) {
            shape->noCase = pick(2) == 0;
            shape->rows = sizes[pick(5)];
            shape->keys = 1 + pick(60);
            shape->blanks = pick(3) * 0.1;
            shape->order = static_cast<SideShape::Order>(pick(7));
            shape->limit = static_cast<SideShape::Limit>(pick(5) < 3 ? 0 : 1 + pick(4));
        }
        const bool keepLeft = pick(3) == 0, keepRight = pick(3) == 0;
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << " left type " << ls.keyType << " rows " << ls.rows
                     << " order " << ls.order << " limit " << ls.limit << " right type "
                     << rs.keyType << " rows " << rs.rows << " order " << rs.order << " limit "
                     << rs.limit << " keep " << keepLeft << keepRight);
        CursorObj* l = Make("l.db", ls, random);
        CursorObj* r = Make("r.db", rs, random);
        const auto leftOrder = Tags(l), rightOrder = Tags(r);
        const bool skip = ls.limit == SideShape::kSkipOne;
        std::uint32_t streamed = 0, probed = 0, byCost = 0;
        const auto want = Joined(l, r, skip, keepLeft, keepRight, 1, streamed);
        EXPECT_EQ(streamed, 1u);
        EXPECT_EQ(Joined(l, r, skip, keepLeft, keepRight, 2, probed), want);
        EXPECT_EQ(Joined(l, r, skip, keepLeft, keepRight, 0, byCost), want);
        EXPECT_EQ(Tags(l), leftOrder);
        EXPECT_EQ(Tags(r), rightOrder);
        probedLeft += probed == 2;
        probedRight += probed == 3;
        Close(r);
        Close(l);
    }
    // Both ways of finding by key were taken often enough to mean something.
    EXPECT_GE(probedLeft, 12);
    EXPECT_GE(probedRight, 12);
}

// Only what gives the same rows is found by key: each case here reads its side whole, and one
// of them checked by hand finds by key.
TEST_F(JoinMethods, ASideIsFoundByKeyOnlyWhereItsIndexOrderIsTheJoinsEquality) {
    struct Case {
        std::uint16_t leftType;
        SideShape::Order leftOrder;
        SideShape::Limit leftLimit;
        bool keepLeft;
        std::uint32_t method; // with the right side unindexed
        int keys = 40, shift = 0;
        bool noCase = false;
    } const cases[] = {
        {FLD_INT32, SideShape::kPrimary, SideShape::kNone, false, 2},
        {FLD_INT16, SideShape::kDownKey, SideShape::kExpression, false, 2},
        {FLD_INT32, SideShape::kByKeyX, SideShape::kExpression, false, 2},
        {FLD_INT32, SideShape::kUnique, SideShape::kNone, false, 2},
        {FLD_INT32, SideShape::kPrimary, SideShape::kNone, true, 1},     // unmatched left rows kept
        {FLD_INT32, SideShape::kUnique, SideShape::kCallback, false, 1}, // a callback to call
        {FLD_INT32, SideShape::kByKey, SideShape::kRange, false, 1},     // a range
        {FLD_INT32, SideShape::kByKey, SideShape::kSkipOne, false, 1},   // not at its start
        {FLD_INT32, SideShape::kByTag, SideShape::kNone, false, 1},   // the index leads elsewhere
        {FLD_INT32, SideShape::kNatural, SideShape::kNone, false, 1}, // no index
        {FLD_FLOAT, SideShape::kByKey, SideShape::kNone, false, 2, 40, 100}, // no zero key
        {FLD_FLOAT, SideShape::kByKey, SideShape::kNone, false, 1,
         1}, // older files may hold a 0 as -0
        {FLD_DATE, SideShape::kDownKey, SideShape::kNone, false, 2},
        {FLD_ZSTRING, SideShape::kByKey, SideShape::kNone, false, 2},
        {FLD_ZSTRING, SideShape::kByKey, SideShape::kNone, false, 1, 40, 0, true}, // any case
    };
    std::mt19937 random(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "left type " << c.leftType << " order " << c.leftOrder
                                          << " limit " << c.leftLimit);
        SideShape ls{c.leftType, 200, c.keys, 0.1, c.leftOrder, c.leftLimit, c.shift, c.noCase};
        SideShape rs{c.leftType, 5, c.keys, 0.1, SideShape::kNatural, SideShape::kNone, c.shift};
        CursorObj* l = Make("l.db", ls, random);
        CursorObj* r = Make("r.db", rs, random);
        std::uint32_t method = 0, streamed = 0;
        const bool skip = c.leftLimit == SideShape::kSkipOne;
        EXPECT_EQ(Joined(l, r, skip, c.keepLeft, false, 0, method),
                  Joined(l, r, skip, c.keepLeft, false, 1, streamed));
        EXPECT_EQ(method, c.method);
        Close(r);
        Close(l);
    }
}

} // namespace
