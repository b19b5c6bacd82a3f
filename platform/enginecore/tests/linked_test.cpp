// Composed cursors over a master and a detail linked by key: the records they walk in both
// directions, with and without masters that have no details, the composed fields, and writes;
// over random tables, the rows a range per master gives.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "desktopfixture.h"
#include "filterbuffers.h"

namespace {

// The composed cursor over master and detail linked by their first fields; the open cursors
// no longer list the two, since the composed cursor owns them, but list it.
CursorObj* ComposeOnFirstFields(std::vector<CursorObj*>& open, CursorObj* master, CursorObj* detail,
                                std::uint32_t keepLonely) {
    std::uint16_t mf[] = {1}, df[] = {1};
    EXPECT_EQ(DbiLinkDetail(master, detail, 1, mf, df), 0);
    EXPECT_EQ(DbiBeginLrNavMode(keepLonely, &master), 0);
    CursorObj* both[] = {master, detail};
    for (CursorObj*& o : open)
        if (o == master || o == detail) o = nullptr;
    EXPECT_EQ(DbiComposeCursor(2, both, &master), 0);
    open.push_back(master);
    return master;
}

// A composed row: master ID and NAME, detail SEQ and WHAT (nullopt and "" for blank).
using Row = std::tuple<std::int32_t, std::string, std::optional<std::int32_t>, std::string>;

class Linked : public DesktopDb {
protected:
    void SetUp() override {
        DesktopDb::SetUp();
        ASSERT_EQ(Create("m.db", {Field("ID", FLD_INT32), Field("NAME", FLD_ZSTRING, 10)}, nullptr,
                         0, {Index("", "", {1}, 1)}),
                  0);
        ASSERT_EQ(Create("d.db",
                         {Field("MID", FLD_INT32), Field("SEQ", FLD_INT16),
                          Field("WHAT", FLD_ZSTRING, 10)},
                         nullptr, 0, {Index("", "", {1, 2}, 1)}),
                  0);
        master_ = OpenOk("m.db", XLT_LOGICAL);
        detail_ = OpenOk("d.db", XLT_LOGICAL);
        ASSERT_EQ(DbiSwitchToIndex(&detail_, nullptr, nullptr, 1, 0), 0);
        for (auto [id, name] : {std::pair{1, "one"}, {2, "two"}, {3, "three"}})
            Fill(master_, {id}, name);
        for (auto [mid, seq, what] :
             {std::tuple{1, 1, "a"}, {1, 2, "b"}, {3, 1, "c"}, {4, 1, "orphan"}})
            Fill(detail_, {mid, seq}, what);
    }
    // A record of numbers in the leading fields and a text after them, appended.
    static void Fill(CursorObj* c, std::vector<std::int32_t> numbers, const char* text) {
        std::vector<std::uint8_t> rec(RecordSize(c));
        ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
        std::uint16_t n = 1;
        for (std::int32_t v : numbers) {
            std::int16_t s = static_cast<std::int16_t>(v);
            ASSERT_EQ(DbiPutField(c, n, rec.data(), n == 1 ? static_cast<void*>(&v) : &s), 0);
            ++n;
        }
        char t[11] = {};
        std::string(text).copy(t, 10);
        ASSERT_EQ(DbiPutField(c, n, rec.data(), t), 0);
        ASSERT_EQ(DbiAppendRecord(c, rec.data()), 0);
    }
    // The composed cursor over master and detail linked on ID = MID.
    CursorObj* Compose(std::uint32_t keepLonely) {
        EXPECT_EQ(DbiBeginLinkMode(&detail_), 0);
        EXPECT_EQ(DbiBeginLinkMode(&master_), 0);
        return master_ = ComposeOnFirstFields(open_, master_, detail_, keepLonely);
    }
    static Row ReadRow(CursorObj* c, const std::vector<std::uint8_t>& rec) {
        auto* r = const_cast<std::uint8_t*>(rec.data());
        std::int32_t id = 0;
        std::int16_t seq = 0;
        char name[11] = {}, what[11] = {};
        std::uint32_t blank = 0;
        EXPECT_EQ(DbiGetField(c, 1, r, &id, nullptr), 0);
        EXPECT_EQ(DbiGetField(c, 2, r, name, nullptr), 0);
        EXPECT_EQ(DbiGetField(c, 4, r, &seq, &blank), 0);
        EXPECT_EQ(DbiGetField(c, 5, r, what, nullptr), 0);
        return {id, name, blank ? std::nullopt : std::optional<std::int32_t>(seq), what};
    }
    // Every row from the start forwards, or from the end backwards.
    static std::vector<Row> Walk(CursorObj* c, bool backwards = false) {
        std::vector<Row> out;
        std::vector<std::uint8_t> rec(RecordSize(c));
        EXPECT_EQ(backwards ? UlxSetToEnd(c) : DbiSetToBegin(c), 0);
        DBIResult rc;
        while ((rc = backwards ? UlxGetPriorRecord(c, 0, rec.data(), nullptr)
                               : DbiGetNextRecord(c, 0, rec.data(), nullptr)) == 0)
            out.push_back(ReadRow(c, rec));
        EXPECT_EQ(rc, backwards ? DBIERR_BOF : DBIERR_EOF);
        return out;
    }

    CursorObj* master_ = nullptr;
    CursorObj* detail_ = nullptr;
};

TEST_F(Linked, DetailFollowsItsMasterInBothDirections) {
    const std::vector<Row> want = {{1, "one", 1, "a"}, {1, "one", 2, "b"}, {3, "three", 1, "c"}};
    CursorObj* c = Compose(0);
    EXPECT_EQ(Walk(c), want);
    EXPECT_EQ(Walk(c, true), std::vector<Row>(want.rbegin(), want.rend()));
}

TEST_F(Linked, MasterWithoutDetailsAppearsOnceWhenAsked) {
    const std::vector<Row> want = {
        {1, "one", 1, "a"}, {1, "one", 2, "b"}, {2, "two", std::nullopt, ""}, {3, "three", 1, "c"}};
    CursorObj* c = Compose(1);
    EXPECT_EQ(Walk(c), want);
    EXPECT_EQ(Walk(c, true), std::vector<Row>(want.rbegin(), want.rend()));
}

TEST_F(Linked, BlockReadsGiveTheRowsOfNextMoves) {
    const std::vector<Row> want = {
        {1, "one", 1, "a"}, {1, "one", 2, "b"}, {2, "two", std::nullopt, ""}, {3, "three", 1, "c"}};
    CursorObj* c = Compose(1);
    const std::size_t size = RecordSize(c);
    std::vector<std::uint8_t> block(3 * size);
    std::vector<Row> got;
    ASSERT_EQ(DbiSetToBegin(c), 0);
    std::uint32_t n = 3;
    ASSERT_EQ(DbiReadBlock(c, &n, block.data()), 0);
    ASSERT_EQ(n, 3u);
    for (std::uint32_t i = 0; i < n; ++i)
        got.push_back(ReadRow(c, {block.begin() + i * size, block.begin() + (i + 1) * size}));
    n = 3; // one left: a partial block at the end
    ASSERT_EQ(DbiReadBlock(c, &n, block.data()), DBIERR_EOF);
    ASSERT_EQ(n, 1u);
    got.push_back(ReadRow(c, {block.begin(), block.begin() + size}));
    EXPECT_EQ(got, want);
}

TEST_F(Linked, BookmarksAndCountsKeepThePosition) {
    CursorObj* c = Compose(1);
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(c, &p), 0);
    std::vector<std::uint8_t> rec(RecordSize(c)), lonely(p.bookmarkSize), second(p.bookmarkSize);
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(UlxGetBookmark(c, second.data()), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(UlxGetBookmark(c, lonely.data()), 0);
    std::int32_t n = 0;
    ASSERT_EQ(DbiGetRecordCount(c, &n), 0);
    EXPECT_EQ(n, 4);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0); // still after the lonely master
    EXPECT_EQ(ReadRow(c, rec), (Row{3, "three", 1, "c"}));
    ASSERT_EQ(UlxSetToBookmark(c, second.data()), 0);
    ASSERT_EQ(DbiGetRecord(c, 0, rec.data(), nullptr), 0);
    EXPECT_EQ(ReadRow(c, rec), (Row{1, "one", 2, "b"}));
    ASSERT_EQ(UlxSetToBookmark(c, lonely.data()), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    EXPECT_EQ(ReadRow(c, rec), (Row{3, "three", 1, "c"}));
}

TEST_F(Linked, ComposedFieldsAreMasterThenDetailShifted) {
    const std::uint16_t masterSize = RecordSize(master_), detailSize = RecordSize(detail_);
    std::vector<FLDDesc> m(2), d(3);
    ASSERT_EQ(DbiGetFieldDescs(master_, m.data()), 0);
    ASSERT_EQ(DbiGetFieldDescs(detail_, d.data()), 0);
    CursorObj* c = Compose(0);
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(c, &p), 0);
    const std::uint16_t count = p.fieldCount, size = p.recordSize;
    EXPECT_EQ(count, 5);
    EXPECT_EQ(size, masterSize + detailSize);
    std::vector<FLDDesc> f(5);
    ASSERT_EQ(DbiGetFieldDescs(c, f.data()), 0);
    for (std::uint16_t i = 0; i < 5; ++i) {
        const FLDDesc& own = i < 2 ? m[i] : d[i - 2];
        const std::uint16_t number = f[i].number, offset = f[i].offset, ownOffset = own.offset;
        EXPECT_EQ(number, i + 1);
        EXPECT_STREQ(f[i].name, own.name);
        EXPECT_EQ(offset, ownOffset + (i < 2 ? 0 : masterSize));
    }
}

// The translate mode set on the composed cursor applies to both sides: its descriptors take
// the logical types where the record keeps its layout.
TEST_F(Linked, TranslateModeAppliesToBothSides) {
    ASSERT_EQ(DbiSetProp(master_, 0x50005, XLT_PHYSICAL), 0);
    ASSERT_EQ(DbiSetProp(detail_, 0x50005, XLT_PHYSICAL), 0);
    CursorObj* c = Compose(0);
    std::vector<FLDDesc> physical(5), logical(5);
    ASSERT_EQ(DbiGetFieldDescs(c, physical.data()), 0);
    EXPECT_GE(physical[0].type, 256);
    ASSERT_EQ(DbiSetProp(c, 0x50005, XLT_LOGICAL), 0);
    std::uint32_t mode = 0;
    std::uint16_t length = 0;
    ASSERT_EQ(UlxGetProp(c, 0x50005, &mode, sizeof mode, &length), 0);
    EXPECT_EQ(mode, XLT_LOGICAL);
    ASSERT_EQ(DbiGetFieldDescs(c, logical.data()), 0);
    const std::uint16_t types[] = {FLD_INT32, FLD_ZSTRING, FLD_INT32, FLD_INT16, FLD_ZSTRING};
    for (std::uint16_t i = 0; i < 5; ++i) {
        const std::uint16_t type = logical[i].type, offset = logical[i].offset;
        const std::uint16_t number = logical[i].number, physicalOffset = physical[i].offset;
        EXPECT_EQ(type, types[i]);
        EXPECT_EQ(number, i + 1);
        EXPECT_EQ(offset, physicalOffset);
    }
    EXPECT_EQ(Walk(c),
              (std::vector<Row>{{1, "one", 1, "a"}, {1, "one", 2, "b"}, {3, "three", 1, "c"}}));
}

TEST_F(Linked, DetailLinkMustLeadItsCurrentIndex) {
    std::uint16_t mf[] = {1}, df[] = {2};
    EXPECT_EQ(DbiLinkDetail(master_, detail_, 1, mf, df), DBIERR_NOASSOCINDEX);
    std::uint16_t two[] = {1, 1}, tooMany[] = {1, 2};
    EXPECT_EQ(DbiLinkDetail(master_, detail_, 2, two, tooMany), 0);
    std::uint16_t three[] = {1, 1, 1}, over[] = {1, 2, 3};
    EXPECT_EQ(DbiLinkDetail(master_, detail_, 3, three, over), DBIERR_NOASSOCINDEX);
    CursorObj* both[] = {detail_, master_};
    CursorObj* out = nullptr;
    EXPECT_EQ(DbiComposeCursor(2, both, &out), DBIERR_INVALIDPARAM); // not linked that way
}

TEST_F(Linked, ModifyWritesEachSideAndOtherWritesAreRefused) {
    CursorObj* c = Compose(0);
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    char name[11] = "uno", what[11] = "bee";
    ASSERT_EQ(DbiPutField(c, 2, rec.data(), name), 0);
    ASSERT_EQ(DbiPutField(c, 5, rec.data(), what), 0);
    ASSERT_EQ(DbiModifyRecord(c, rec.data(), 0), 0);
    EXPECT_EQ(DbiInsertRecord(c, 0, rec.data()), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(DbiAppendRecord(c, rec.data()), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(DbiDeleteRecord(c, rec.data()), DBIERR_NOTSUPPORTED);
    const std::vector<Row> want = {{1, "uno", 1, "a"}, {1, "uno", 2, "bee"}, {3, "three", 1, "c"}};
    EXPECT_EQ(Walk(c), want);
}

TEST_F(Linked, FieldMapOverTheComposedRecord) {
    // NAME and WHAT take what their records hold behind the numbers.
    const std::uint16_t shown = RecordSize(master_) - 4 + RecordSize(detail_) - 6;
    CursorObj* c = Compose(0);
    // By name, then the detail's WHAT by its place plus the master's two fields, then an empty
    // trailing entry.
    FLDDesc map[3] = {};
    std::strcpy(map[0].name, "name");
    map[1].number = 3 + 2;
    ASSERT_EQ(DbiSetFieldMap(c, 3, map), 0);
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(c, &p), 0);
    const std::uint16_t count = p.fieldCount, size = p.recordSize;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(size, shown);
    std::vector<std::uint8_t> rec(size);
    auto texts = [&] {
        std::vector<std::string> out;
        EXPECT_EQ(DbiSetToBegin(c), 0);
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
            char a[11] = {}, b[11] = {};
            EXPECT_EQ(DbiGetField(c, 1, rec.data(), a, nullptr), 0);
            EXPECT_EQ(DbiGetField(c, 2, rec.data(), b, nullptr), 0);
            out.push_back(std::string(a) + "/" + b);
        }
        return out;
    };
    EXPECT_EQ(texts(), (std::vector<std::string>{"one/a", "one/b", "three/c"}));
    // A write through the map changes the mapped field and keeps the others.
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    char what[11] = "ay";
    ASSERT_EQ(DbiPutField(c, 2, rec.data(), what), 0);
    ASSERT_EQ(DbiModifyRecord(c, rec.data(), 0), 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"one/ay", "one/b", "three/c"}));

    FLDDesc unknown[1] = {};
    std::strcpy(unknown[0].name, "NOSUCH");
    EXPECT_EQ(DbiSetFieldMap(c, 1, unknown), DBIERR_INVALIDPARAM);
    EXPECT_EQ(texts().size(), 3u); // the old map stays
    ASSERT_EQ(DbiSetFieldMap(c, 0, nullptr), 0);
    EXPECT_EQ(Walk(c),
              (std::vector<Row>{{1, "one", 1, "ay"}, {1, "one", 2, "b"}, {3, "three", 1, "c"}}));
}

} // namespace

namespace {

// Threads linking and composing their own cursors at once share the core's table of pending
// links; every compose finds its own link.
TEST_F(Linked, ThreadsLinkAndComposeAtOnce) {
    auto work = [&](int rounds) {
        int failures = 0;
        for (int i = 0; i < rounds; ++i) {
            CursorObj *m = nullptr, *d = nullptr, *c = nullptr;
            std::uint16_t mf[] = {1}, df[] = {1};
            auto openReadOnly = [&](const char* name, CursorObj*& out) {
                return DbiOpenTable(db_, name, nullptr, nullptr, nullptr, 0, OPEN_READONLY,
                                    SHARE_SHARED, XLT_LOGICAL, 0, nullptr, &out) == 0;
            };
            bool ok = openReadOnly("m.db", m) && openReadOnly("d.db", d) &&
                      DbiSwitchToIndex(&d, nullptr, nullptr, 1, 0) == 0 &&
                      DbiLinkDetail(m, d, 1, mf, df) == 0 && DbiBeginLrNavMode(1, &m) == 0;
            CursorObj* both[] = {m, d};
            ok = ok && DbiComposeCursor(2, both, &c) == 0;
            if (c) {
                DbiCloseCursor(&c);
            } else {
                if (m) DbiCloseCursor(&m);
                if (d) DbiCloseCursor(&d);
            }
            failures += ok ? 0 : 1;
        }
        return failures;
    };
    int a = 0, b = 0;
    std::thread other([&] { a = work(100); });
    b = work(100);
    other.join();
    EXPECT_EQ(a + b, 0);
}

// Random masters and details of (K, ID, X) with keys of one type: how each reads, and whether an
// expression filter (X >= 2) judges its records.
struct PassingShape {
    std::uint16_t keyType = FLD_INT32;
    bool autoinc = false; // the master's K numbers its records
    // 0: primary (K, ID); 1: primary (ID), read in it; 2: primary (ID), read by an index on K;
    // 3: the same, the index descending.
    int order = 0;
    bool filtered = false;
};

class Passing : public DesktopDb {
protected:
    CursorObj* Table(const char* name, const PassingShape& shape, int rows, bool master) {
        const std::uint16_t k = shape.autoinc && master ? FLD_INT32 : shape.keyType;
        FLDDesc key =
            Field("K", k, k == FLD_ZSTRING ? 6 : 0, 0, shape.autoinc && master ? FLDST_AUTOINC : 0);
        std::vector<IDXDesc> xs;
        if (shape.order == 0) {
            xs = {Index("", "", {1, 2}, 1)};
        } else {
            xs = {Index("", "", {2}, 1), Index("by", "", {1})};
            xs[1].descending = shape.order == 3;
        }
        EXPECT_EQ(
            Create(name, {key, Field("ID", FLD_INT32), Field("X", FLD_INT16)}, nullptr, 1, xs), 0);
        CursorObj* c = OpenOk(name, XLT_LOGICAL);
        std::vector<std::uint8_t> rec(RecordSize(c));
        std::uniform_int_distribution<int> value(-3, 12);
        for (std::int32_t id = 1; id <= rows; ++id) {
            EXPECT_EQ(DbiInitRecord(c, rec.data()), 0);
            if (!(shape.autoinc && master) && random_() % 10 != 0)
                PutKey(c, rec.data(), k, value(random_));
            std::int16_t x = static_cast<std::int16_t>(random_() % 4);
            EXPECT_EQ(DbiPutField(c, 2, rec.data(), &id), 0);
            EXPECT_EQ(DbiPutField(c, 3, rec.data(), &x), 0);
            EXPECT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        }
        Prepare(c, shape, master);
        EXPECT_EQ(DbiSetToBegin(c), 0);
        return c;
    }
    // A detail reads by the link's index, a master as its shape says; the filter if any.
    static void Prepare(CursorObj*& c, const PassingShape& shape, bool master) {
        if (!master && shape.order == 0) {
            EXPECT_EQ(DbiSwitchToIndex(&c, nullptr, nullptr, 1, 0), 0);
        }
        if (shape.order >= 2) {
            EXPECT_EQ(DbiSwitchToIndex(&c, "by", nullptr, 0, 0), 0);
        }
        if (!shape.filtered) return;
        Expr e;
        e.Binary(
            CANOP_GE, [&] { return e.Field("X"); }, [&] { return e.Integer(2); });
        void* filter = nullptr;
        EXPECT_EQ(DbiAddFilter(c, 0, 1, 0, e.Data(), nullptr, &filter), 0);
        EXPECT_EQ(DbiActivateFilter(c, filter), 0);
    }
    // k as a key of the type: a whole number, a real, or a text of either case.
    void PutKey(CursorObj* c, std::uint8_t* rec, std::uint16_t type, int k) {
        std::int32_t whole = k;
        auto small = static_cast<std::int16_t>(k);
        double real = k % 4 == 0 ? k + 0.5 : k;
        char text[7] = {};
        std::snprintf(text, sizeof text, random_() % 2 ? "k%d" : "K%d", k);
        void* v = type == FLD_INT32   ? static_cast<void*>(&whole)
                  : type == FLD_INT16 ? static_cast<void*>(&small)
                  : type == FLD_FLOAT ? static_cast<void*>(&real)
                                      : static_cast<void*>(text);
        EXPECT_EQ(DbiPutField(c, 1, rec, v), 0);
    }
    // Master ID, detail ID (nullopt for a blank detail part).
    using Pair = std::pair<std::int32_t, std::optional<std::int32_t>>;
    // What a range on the detail per master record gives, the master read from its start.
    static std::vector<Pair> ByRanges(CursorObj* master, CursorObj* detail, bool keepLonely) {
        std::vector<Pair> out;
        std::vector<std::uint8_t> m(RecordSize(master)), d(RecordSize(detail)), key(d.size());
        std::vector<std::uint8_t> value(16);
        EXPECT_EQ(DbiSetToBegin(master), 0);
        while (DbiGetNextRecord(master, 0, m.data(), nullptr) == 0) {
            std::int32_t id = 0;
            std::uint32_t blank = 0;
            EXPECT_EQ(DbiGetField(master, 2, m.data(), &id, nullptr), 0);
            EXPECT_EQ(DbiGetField(master, 1, m.data(), value.data(), &blank), 0);
            EXPECT_EQ(DbiInitRecord(detail, key.data()), 0);
            EXPECT_EQ(DbiPutField(detail, 1, key.data(), blank ? nullptr : value.data()), 0);
            EXPECT_EQ(DbiSetRange(detail, 0, 1, 0, key.data(), 1, 1, 0, key.data(), 1), 0);
            EXPECT_EQ(DbiSetToBegin(detail), 0);
            bool any = false;
            while (DbiGetNextRecord(detail, 0, d.data(), nullptr) == 0) {
                std::int32_t did = 0;
                EXPECT_EQ(DbiGetField(detail, 2, d.data(), &did, nullptr), 0);
                out.emplace_back(id, did);
                any = true;
            }
            if (!any && keepLonely) out.emplace_back(id, std::nullopt);
        }
        return out;
    }
    static std::vector<Pair> Walk(CursorObj* c, bool backwards) {
        std::vector<Pair> out;
        std::vector<std::uint8_t> rec(RecordSize(c));
        EXPECT_EQ(backwards ? UlxSetToEnd(c) : DbiSetToBegin(c), 0);
        while ((backwards ? UlxGetPriorRecord(c, 0, rec.data(), nullptr)
                          : DbiGetNextRecord(c, 0, rec.data(), nullptr)) == 0) {
            std::int32_t id = 0, did = 0;
            std::uint32_t blank = 0;
            EXPECT_EQ(DbiGetField(c, 2, rec.data(), &id, nullptr), 0);
            EXPECT_EQ(DbiGetField(c, 5, rec.data(), &did, &blank), 0);
            out.emplace_back(id, blank ? std::nullopt : std::optional<std::int32_t>(did));
        }
        if (backwards) std::reverse(out.begin(), out.end());
        return out;
    }
    std::mt19937 random_{2026};
};

// Masters without details are passed over by searching the detail's index, and where both
// sides read in the order of keys of whole numbers, by placing the master at the detail's next
// key: the rows are those a range per master gives, either way and counted, for every shape.
TEST_F(Passing, ComposedCursorsWalkTheRowsOfARangePerMaster) {
    const std::uint16_t types[] = {FLD_INT16, FLD_INT32, FLD_FLOAT, FLD_ZSTRING};
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        PassingShape m, d;
        m.keyType = d.keyType = types[random_() % 4];
        m.autoinc = m.keyType == FLD_INT32 && random_() % 4 == 0;
        m.order = static_cast<int>(random_() % 4);
        d.order = std::vector<int>{0, 2, 3}[random_() % 3];
        m.filtered = random_() % 3 == 0;
        d.filtered = random_() % 3 == 0;
        const bool keepLonely = random_() % 3 == 0;
        const int masters = static_cast<int>(random_() % 40),
                  details = static_cast<int>(random_() % 40);
        // The reference reads cursors of its own on the same tables.
        CursorObj* master = Table("pm.db", m, masters, true);
        CursorObj* detail = Table("pd.db", d, details, false);
        std::vector<Pair> want;
        {
            CursorObj* a = OpenOk("pm.db", XLT_LOGICAL);
            CursorObj* b = OpenOk("pd.db", XLT_LOGICAL);
            Prepare(a, m, true);
            Prepare(b, d, false);
            want = ByRanges(a, b, keepLonely);
            Close(a);
            Close(b);
        }
        CursorObj* c = ComposeOnFirstFields(open_, master, detail, keepLonely);
        EXPECT_EQ(Walk(c, false), want);
        EXPECT_EQ(Walk(c, true), want);
        std::int32_t count = -1;
        EXPECT_EQ(DbiGetRecordCount(c, &count), 0);
        EXPECT_EQ(count, static_cast<std::int32_t>(want.size()));
        Close(c);
    }
}

} // namespace
