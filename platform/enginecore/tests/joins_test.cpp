// Joins of two desktop cursors into a destination, checked against a nested loop over the same
// rows: inner and outer forms, blank keys, duplicate keys, keys of different types and views.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "desktopfixture.h"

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

} // namespace
