#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktopfixture.h"
#include "ulmex_test.h"
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

// (NAME alpha 10, N long, NOTE alpha 8, AMT number) tables and their rows as read back.
class Structure : public DesktopDb {
protected:
    struct Row {
        std::string name;
        std::int32_t n;
        bool operator==(const Row&) const = default;
    };
    CursorObj* Table(const char* name, std::vector<Row> rows, std::vector<IDXDesc> xs = {},
                     const char* type = nullptr) {
        EXPECT_EQ(Create(name,
                         {Field("NAME", FLD_ZSTRING, 10), Field("N", FLD_INT32),
                          Field("NOTE", FLD_ZSTRING, 8), Field("AMT", FLD_FLOAT)},
                         type, 0, xs),
                  0);
        CursorObj* c = OpenOk(name, XLT_LOGICAL);
        for (const Row& r : rows) EXPECT_EQ(Put(c, r.name.c_str(), r.n), 0);
        return c;
    }
    DBIResult Put(CursorObj* c, const char* name, std::int32_t n) {
        std::vector<std::uint8_t> rec(RecordSize(c));
        DbiInitRecord(c, rec.data());
        char text[11] = {};
        std::strncpy(text, name, 10);
        double amt = n * 2.0, real = n;
        DbiPutField(c, 1, rec.data(), text);
        DbiPutField(c, 2, rec.data(), NumberIsReal(c, 2) ? static_cast<void*>(&real) : &n);
        DbiPutField(c, 3, rec.data(), text);
        DbiPutField(c, 4, rec.data(), &amt);
        return DbiInsertRecord(c, 0, rec.data());
    }
    // KOREX keeps whole numbers as reals.
    static bool NumberIsReal(CursorObj* c, std::uint16_t n) {
        std::vector<FLDDesc> fs(64);
        DbiGetFieldDescs(c, fs.data());
        return fs[n - 1].type == FLD_FLOAT;
    }
    // The rows in the cursor's order, NAME and N taken from the given field numbers.
    static std::vector<Row> Rows(CursorObj* c, std::uint16_t nameField = 1,
                                 std::uint16_t nField = 2) {
        std::vector<Row> out;
        std::vector<std::uint8_t> rec(RecordSize(c));
        EXPECT_EQ(DbiSetToBegin(c), 0);
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
            char name[64] = {};
            std::int32_t n = 0;
            EXPECT_EQ(DbiGetField(c, nameField, rec.data(), name, nullptr), 0);
            double real = 0;
            const bool isReal = NumberIsReal(c, nField);
            EXPECT_EQ(DbiGetField(c, nField, rec.data(), isReal ? static_cast<void*>(&real) : &n,
                                  nullptr),
                      0);
            if (isReal) n = static_cast<std::int32_t>(real);
            out.push_back({name, n});
        }
        return out;
    }
    void ClosedTable(const char* name, std::vector<Row> rows, std::vector<IDXDesc> xs = {},
                     const char* type = nullptr) {
        CursorObj* c = Table(name, std::move(rows), std::move(xs), type);
        Close(c);
    }
    static std::vector<IDXDesc> Indexes(CursorObj* c) {
        CURProps p{};
        EXPECT_EQ(DbiGetCursorProps(c, &p), 0);
        std::vector<IDXDesc> xs(p.indexCount);
        if (!xs.empty()) {
            EXPECT_EQ(DbiGetIndexDescs(c, xs.data()), 0);
        }
        return xs;
    }
    std::vector<IDXDesc> IndexesOf(const char* name) {
        CursorObj* c = nullptr;
        EXPECT_EQ(Open(name, c, 1), 0);
        if (!c) return {};
        auto xs = Indexes(c);
        Close(c);
        return xs;
    }
    void CloseAll() {
        for (CursorObj*& c : open_)
            if (c) {
                EXPECT_EQ(DbiCloseCursor(&c), 0);
            }
    }
};

class IndexChanges : public Structure {};

TEST_F(IndexChanges, AddingByNameFollowsTheDriverRulesAndPersists) {
    const std::vector<Row> data = {{"b", 3}, {"a", 1}, {"b", 2}};
    IDXDesc unique = Index("uName", "", {1});
    unique.unique = 1;
    struct Case {
        const char* what;
        const char* type;
        std::vector<IDXDesc> existing;
        IDXDesc added;
        DBIResult expected;
        std::uint16_t id; // where the new index lands
    };
    const std::vector<Case> cases = {
        {"maintained secondary without primary",
         "SELVANE",
         {},
         Index("byN", "", {2}),
         DBIERR_INDEXFAILED,
         0},
        {"secondary kept unmaintained", "SELVANE", {}, Index("byN", "", {2}, 0, 0), 0, 1},
        {"primary over duplicates", "SELVANE", {}, Index("", "", {1}, 1), DBIERR_KEYVIOL, 0},
        {"primary goes first",
         "SELVANE",
         {Index("byName", "", {1}, 0, 0)},
         Index("", "", {2}, 1),
         0,
         1},
        {"unique over duplicates", "SELVANE", {Index("", "", {2}, 1)}, unique, DBIERR_KEYVIOL, 0},
        {"second primary",
         "SELVANE",
         {Index("", "", {2}, 1)},
         Index("", "", {1}, 1),
         DBIERR_INVALIDPARAM,
         0},
        {"name taken",
         "SELVANE",
         {Index("", "", {2}, 1), Index("byName", "", {1})},
         Index("BYNAME", "", {3}),
         DBIERR_INVALIDPARAM,
         0},
        {"KOREX tag", "KOREX", {}, Index("", "TAG_N", {2}), 0, 1},
        {"KOREX unique", "KOREX", {}, unique, DBIERR_INDEXFAILED, 0},
        {"KOREX two fields", "KOREX", {}, Index("", "TAG_2", {1, 2}), DBIERR_INDEXFAILED, 0},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string name = "add" + std::to_string(n++) + (k.type[0] == 'K' ? ".kof" : "");
        ClosedTable(name.c_str(), data, k.existing, k.type);
        IDXDesc x = k.added;
        ASSERT_EQ(DbiAddIndex(db_, nullptr, name.c_str(), k.type, &x, nullptr), k.expected);
        const auto xs = IndexesOf(name.c_str());
        ASSERT_EQ(xs.size(), k.existing.size() + (k.expected ? 0 : 1));
        if (k.expected) continue;
        const IDXDesc& added = xs[k.id - 1];
        EXPECT_EQ(+added.indexId, k.id);
        EXPECT_EQ(+added.keyFields[0], +k.added.keyFields[0]);
        EXPECT_EQ(+added.primary, +k.added.primary);
        for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(+xs[i].indexId, i + 1);
    }
}

// The query engine's way: an unmaintained index on a work table's first field, then a switch
// to it by its place. Other cursors keep their records; later writes reach the new file.
TEST_F(IndexChanges, AnIndexAddedThroughACursorServesAtOnceAndAfterReopen) {
    CursorObj* a = Table("live", {{"c", 3}, {"a", 1}, {"b", 2}});
    CursorObj* b = OpenOk("live", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(b));
    ASSERT_EQ(DbiGetNextRecord(b, 0, rec.data(), nullptr), 0); // on "c"
    IDXDesc x = Index("NAME", "", {1}, 0, 0);
    ASSERT_EQ(DbiAddIndex(nullptr, a, nullptr, nullptr, &x, nullptr), 0);
    ASSERT_EQ(DbiSwitchToIndex(&a, "xxx", nullptr, 1, 0), 0);
    EXPECT_EQ(Rows(a), (std::vector<Row>{{"a", 1}, {"b", 2}, {"c", 3}}));
    ASSERT_EQ(DbiGetRecord(b, 0, rec.data(), nullptr), 0);
    char name[11] = {};
    DbiGetField(b, 1, rec.data(), name, nullptr);
    EXPECT_STREQ(name, "c");

    IDXDesc primary = Index("", "", {2}, 1);
    ASSERT_EQ(DbiAddIndex(nullptr, b, nullptr, nullptr, &primary, nullptr), 0);
    EXPECT_EQ(DbiGetNextRecord(b, 0, rec.data(), nullptr), DBIERR_EOF); // "c" is last by N
    IDXDesc current{};
    ASSERT_EQ(DbiGetIndexDesc(a, 0, &current), 0);
    EXPECT_STREQ(current.name, "NAME"); // a's index moved to place 2 with it
    EXPECT_EQ(+current.indexId, 2);
    ASSERT_EQ(Put(a, "d", 0), 0);
    CloseAll();

    CursorObj* c = OpenOk("live", XLT_LOGICAL);
    EXPECT_EQ(Rows(c), (std::vector<Row>{{"d", 0}, {"a", 1}, {"b", 2}, {"c", 3}}));
    EXPECT_EQ(Indexes(c).size(), 2u);

    FLDDesc map[2] = {Field("N", 0), Field("NOTE", 0)}; // key fields count in the map
    ASSERT_EQ(DbiSetFieldMap(c, 2, map), 0);
    IDXDesc byNote = Index("byNote", "", {2});
    ASSERT_EQ(DbiAddIndex(nullptr, c, nullptr, nullptr, &byNote, nullptr), 0);
    ASSERT_EQ(DbiSetFieldMap(c, 0, nullptr), 0);
    const auto now = Indexes(c);
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(+now[2].keyFields[0], 3);
    CursorObj* byName = OpenOk("live", XLT_LOGICAL); // the orders kept in place still serve
    ASSERT_EQ(DbiSwitchToIndex(&byName, "NAME", nullptr, 0, 0), 0);
    ASSERT_EQ(Put(byName, "bb", 9), 0);
    EXPECT_EQ(Rows(byName), (std::vector<Row>{{"a", 1}, {"b", 2}, {"bb", 9}, {"c", 3}, {"d", 0}}));
    EXPECT_EQ(Rows(c), (std::vector<Row>{{"d", 0}, {"a", 1}, {"b", 2}, {"c", 3}, {"bb", 9}}));
    ASSERT_EQ(DbiSwitchToIndex(&byName, "byNote", nullptr, 0, 0), 0);
    EXPECT_EQ(Rows(byName).size(), 5u);
    IDXDesc hidden = Index("byAmt", "", {3});
    ASSERT_EQ(DbiSetFieldMap(c, 2, map), 0);
    EXPECT_EQ(DbiAddIndex(nullptr, c, nullptr, nullptr, &hidden, nullptr), DBIERR_INVALIDPARAM);

    CursorObj* ro = nullptr;
    ASSERT_EQ(Open("live", ro, 1), 0);
    IDXDesc more = Index("byAmt", "", {4});
    EXPECT_EQ(DbiAddIndex(nullptr, ro, nullptr, nullptr, &more, nullptr), DBIERR_NOTSUFFRIGHTS);
}

// The same on work tables of both index-keeping drivers: KOREX takes the name as the tag.
TEST_F(IndexChanges, WorkTablesTakeTheirFirstFieldsIndex) {
    for (const char* driver : {"SELVANE", "KOREX"}) {
        SCOPED_TRACE(driver);
        std::vector<FLDDesc> fs = {Field("NAME", FLD_ZSTRING, 10), Field("N", FLD_INT16)};
        CRTblDesc desc{};
        std::strncpy(desc.tableName, "_VORE000", sizeof desc.tableName - 1);
        std::strncpy(desc.tableType, driver, sizeof desc.tableType - 1);
        desc.fieldCount = 2;
        desc.fields = fs.data();
        CursorObj* c = nullptr;
        ASSERT_EQ(DbiCreateTempTable(db_, &desc, &c), 0);
        open_.push_back(c);
        for (const char* name : {"pear", "apple", "fig"}) {
            std::vector<std::uint8_t> rec(RecordSize(c));
            DbiInitRecord(c, rec.data());
            char text[11] = {};
            std::strncpy(text, name, 10);
            DbiPutField(c, 1, rec.data(), text);
            ASSERT_EQ(DbiAppendRecord(c, rec.data()), 0);
        }
        IDXDesc x = Index("NAME", "", {1}, 0, 0);
        ASSERT_EQ(DbiAddIndex(nullptr, c, nullptr, nullptr, &x, nullptr), 0);
        ASSERT_EQ(DbiSwitchToIndex(&c, "xxx", nullptr, 1, 0), 0);
        open_.back() = c;
        std::vector<std::string> names;
        std::vector<std::uint8_t> rec(RecordSize(c));
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
            char text[11] = {};
            DbiGetField(c, 1, rec.data(), text, nullptr);
            names.push_back(text);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"apple", "fig", "pear"}));
    }
}

TEST_F(IndexChanges, DroppingResolvesNameTagThenIdAndKeepsCurrentIndexes) {
    const std::vector<Row> data = {{"b", 2}, {"a", 1}};
    const std::vector<IDXDesc> selvane = {Index("", "", {2}, 1), Index("byName", "", {1}),
                                          Index("byNote", "", {3})};
    const std::vector<IDXDesc> loose = {Index("", "", {2}, 1), Index("byName", "", {1}, 0, 0)};
    struct Case {
        const char* what;
        const char* type;
        std::vector<IDXDesc> existing;
        const char* name;
        const char* tag;
        std::uint16_t id;
        DBIResult expected;
        std::vector<std::uint16_t> leftKeys; // first key field of each index left
    };
    const std::vector<Case> cases = {
        {"by name", "SELVANE", selvane, "BYNAME", nullptr, 0, 0, {2, 3}},
        {"by id", "SELVANE", selvane, nullptr, nullptr, 3, 0, {2, 1}},
        {"name before id", "SELVANE", selvane, "byNote", nullptr, 2, 0, {2, 1}},
        {"unknown", "SELVANE", selvane, "nope", nullptr, 0, DBIERR_NOSUCHINDEX, {2, 1, 3}},
        {"primary under maintained ones",
         "SELVANE",
         selvane,
         "",
         "",
         0,
         DBIERR_INDEXFAILED,
         {2, 1, 3}},
        {"primary", "SELVANE", loose, "", nullptr, 0, 0, {1}},
        {"KOREX tag",
         "KOREX",
         {Index("", "TAG_N", {2}), Index("", "TAG_A", {1})},
         nullptr,
         "tag_n",
         0,
         0,
         {1}},
        {"KOREX has no primary",
         "KOREX",
         {Index("", "TAG_N", {2})},
         nullptr,
         nullptr,
         0,
         DBIERR_NOSUCHINDEX,
         {2}},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string name = "drop" + std::to_string(n++) + (k.type[0] == 'K' ? ".kof" : "");
        ClosedTable(name.c_str(), data, k.existing, k.type);
        ASSERT_EQ(DbiDeleteIndex(db_, nullptr, name.c_str(), k.type, k.name, k.tag, k.id),
                  k.expected);
        std::vector<std::uint16_t> left;
        for (const IDXDesc& x : IndexesOf(name.c_str())) left.push_back(+x.keyFields[0]);
        EXPECT_EQ(left, k.leftKeys);
    }

    CursorObj* a = Table("cur", data, selvane);
    CursorObj* b = OpenOk("cur", XLT_LOGICAL);
    ASSERT_EQ(DbiSwitchToIndex(&b, "byName", nullptr, 0, 0), 0);
    EXPECT_EQ(DbiDeleteIndex(db_, nullptr, "cur", nullptr, "byName", nullptr, 0),
              DBIERR_ACTIVEINDEX);
    EXPECT_EQ(DbiDeleteIndex(db_, a, nullptr, nullptr, "byName", nullptr, 0), DBIERR_ACTIVEINDEX);
    std::vector<std::uint8_t> rec(RecordSize(b));
    ASSERT_EQ(DbiGetNextRecord(b, 0, rec.data(), nullptr), 0); // on "a", the first by name
    ASSERT_EQ(DbiDeleteIndex(db_, b, nullptr, nullptr, "byName", nullptr, 0), 0);
    IDXDesc current{};
    EXPECT_EQ(DbiGetIndexDesc(b, 0, &current), DBIERR_INDEXFAILED); // natural order now
    EXPECT_EQ(DbiGetNextRecord(b, 0, rec.data(), nullptr), 0);      // "b", by the primary key
    char name[11] = {};
    DbiGetField(b, 1, rec.data(), name, nullptr);
    EXPECT_STREQ(name, "b");
    EXPECT_EQ(Indexes(a).size(), 2u);
}

// --- restructure -------------------------------------------------------------------------

class Restructures : public Structure {
protected:
    struct Plan {
        std::vector<FLDDesc> fields;
        std::vector<std::uint32_t> fieldOps;
        std::vector<IDXDesc> indexes;
        std::vector<std::uint32_t> indexOps;
    };
    DBIResult Restructure(const char* name, Plan plan) {
        CRTblDesc c{};
        std::strncpy(c.tableName, name, sizeof c.tableName - 1);
        c.fieldCount = static_cast<std::uint16_t>(plan.fields.size());
        c.fields = plan.fields.data();
        c.fieldOps = plan.fieldOps.data();
        c.indexCount = static_cast<std::uint16_t>(plan.indexes.size());
        c.indexes = plan.indexes.data();
        c.indexOps = plan.indexOps.data();
        return DbiDoRestructure(db_, 1, &c, nullptr, nullptr, nullptr, 0);
    }
    // The table's fields as they are, physical and numbered.
    std::vector<FLDDesc> FieldsOf(const char* name) {
        CursorObj* c = nullptr;
        EXPECT_EQ(Open(name, c, 1), 0);
        CURProps p{};
        DbiGetCursorProps(c, &p);
        std::vector<FLDDesc> fs(p.fieldCount);
        DbiGetFieldDescs(c, fs.data());
        Close(c);
        return fs;
    }
    static FLDDesc Keep(FLDDesc f) { return f; }
    static FLDDesc Retyped(FLDDesc f, std::uint16_t type, std::int16_t units1 = 0) {
        f.type = type;
        f.units1 = units1;
        return f;
    }
};

TEST_F(Restructures, FieldsAreReorderedRetypedDroppedAndAddedAndTheRowsReopen) {
    ClosedTable("re", {{"b", 20}, {"a", 100000}, {"c", -3}},
                {Index("", "", {1}, 1), Index("byN", "", {2}), Index("byNote", "", {3})});
    const auto old = FieldsOf("re");
    // AMT first as a long, NAME, N as alpha 6, NOTE dropped, then a new short.
    Plan plan{{Retyped(old[3], 0x10B), Keep(old[0]), Retyped(old[1], 0x101, 6),
               Field("EXTRA", FLD_INT16)},
              {0, 0, 0, 1},
              IndexesOf("re"),
              {0, 0, 0}};
    ASSERT_EQ(Restructure("re", plan), 0);

    const auto now = FieldsOf("re");
    ASSERT_EQ(now.size(), 4u);
    const std::vector<std::pair<std::string, std::uint16_t>> expected = {
        {"AMT", 0x10B}, {"NAME", 0x101}, {"N", 0x101}, {"EXTRA", 0x103}};
    for (std::size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(now[i].name, expected[i].first);
        EXPECT_EQ(+now[i].type, expected[i].second);
        EXPECT_EQ(+now[i].number, i + 1);
    }
    const auto xs = IndexesOf("re");
    ASSERT_EQ(xs.size(), 2u); // the index over NOTE went with it
    EXPECT_EQ(+xs[0].keyFields[0], 2);
    EXPECT_STREQ(xs[1].name, "byN");
    EXPECT_EQ(+xs[1].keyFields[0], 3);
    EXPECT_EQ(+xs[1].keyLength, 6);

    CursorObj* c = OpenOk("re", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(c));
    struct Stored {
        std::int32_t amt;
        std::string name, n;
        bool extraBlank;
        bool operator==(const Stored&) const = default;
    };
    std::vector<Stored> got;
    while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
        Stored s{};
        char name[11] = {}, n[7] = {};
        std::uint32_t blank = 0;
        DbiGetField(c, 1, rec.data(), &s.amt, nullptr);
        DbiGetField(c, 2, rec.data(), name, nullptr);
        DbiGetField(c, 3, rec.data(), n, nullptr);
        DbiGetField(c, 4, rec.data(), nullptr, &blank);
        s.name = name;
        s.n = n;
        s.extraBlank = blank != 0;
        got.push_back(s);
    }
    EXPECT_EQ(got,
              (std::vector<Stored>{
                  {200000, "a", "100000", true}, {40, "b", "20", true}, {-6, "c", "-3", true}}));
    ASSERT_EQ(DbiSwitchToIndex(&c, "byN", nullptr, 0, 0), 0);
    std::vector<std::string> byN;
    while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
        char n[7] = {};
        DbiGetField(c, 3, rec.data(), n, nullptr);
        byN.push_back(n);
    }
    EXPECT_EQ(byN, (std::vector<std::string>{"-3", "100000", "20"})); // now in text order
}

TEST_F(Restructures, IndexEntriesKeepAllOrDropTheNamedOnes) {
    const std::vector<IDXDesc> xs = {Index("", "", {1}, 1), Index("byN", "", {2}),
                                     Index("byNote", "", {3})};
    ClosedTable("all", {{"a", 1}}, xs);
    ClosedTable("some", {{"a", 1}}, xs);
    const auto fs = FieldsOf("all");
    const std::vector<std::uint32_t> keepAll = {0, 0, 0, 0};
    ASSERT_EQ(Restructure("all", {fs, keepAll, {}, {}}), 0);
    EXPECT_EQ(IndexesOf("all").size(), 3u);
    ASSERT_EQ(Restructure("some", {fs, keepAll, {Index("byN", "", {2})}, {4}}), 0);
    const auto left = IndexesOf("some");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_STREQ(left[1].name, "byNote");
}

TEST_F(Restructures, RefusalsLeaveTheFileAsItWas) {
    ClosedTable("keep", {{"ab", 1}, {"ac", 2}}, {Index("", "", {1}, 1), Index("byN", "", {2})});
    const auto fs = FieldsOf("keep");
    const std::string before = dir_.Read("keep.db");
    FLDDesc unknown = fs[0];
    unknown.number = 9;
    struct Case {
        const char* what;
        Plan plan;
        DBIResult expected;
    };
    const std::vector<Case> cases = {
        {"no field left", {{}, {}, {}, {}}, DBIERR_INVALIDPARAM},
        {"unknown old number", {{unknown}, {0}, {}, {}}, DBIERR_INVALIDPARAM},
        {"a field kept twice", {{fs[0], fs[0]}, {0, 0}, {}, {}}, DBIERR_INVALIDPARAM},
        {"bad field operation", {{fs[0]}, {7}, {}, {}}, DBIERR_BADMODE},
        {"bad index operation", {fs, {0, 0, 0, 0}, {Index("byN", "", {2})}, {2}}, DBIERR_BADMODE},
        {"unknown index", {fs, {0, 0, 0, 0}, {Index("nope", "", {2})}, {4}}, DBIERR_NOSUCHINDEX},
        {"a type of another driver",
         {{Retyped(fs[0], 0x201, 10)}, {0}, {}, {}},
         DBIERR_INVALIDXLATION},
        {"keys that collide", {{Retyped(fs[0], 0x101, 1), fs[1]}, {0, 0}, {}, {}}, DBIERR_KEYVIOL},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Restructure("keep", k.plan), k.expected);
        EXPECT_EQ(dir_.Read("keep.db"), before);
    }
    CursorObj* c = OpenOk("keep");
    EXPECT_EQ(Restructure("keep", {fs, {0, 0, 0, 0}, {}, {}}), DBIERR_TABLEINUSE);
    Close(c);
    EXPECT_EQ(Restructure("missing", {fs, {0, 0, 0, 0}, {}, {}}), DBIERR_NOSUCHTABLE);
    CRTblDesc desc{};
    std::strncpy(desc.tableName, "keep", sizeof desc.tableName - 1);
    EXPECT_EQ(DbiDoRestructure(db_, 2, &desc, nullptr, nullptr, nullptr, 0), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiDoRestructure(db_, 1, &desc, "other", nullptr, nullptr, 0), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(dir_.Read("keep.db"), before);
}

// BLOB fields keep their references, and the table its tag, so the contents read back.
TEST_F(Restructures, BlobsStayWithTheirRecords) {
    for (const char* driver : {"SELVANE", "KOREX"}) {
        SCOPED_TRACE(driver);
        const std::string name = std::string("memo") + (driver[0] == 'K' ? ".kof" : ".db");
        ASSERT_EQ(Create(name.c_str(),
                         {Field("K", FLD_ZSTRING, 8), Field("N", FLD_INT32),
                          Field("MEMO", FLD_BLOB, 0, 0, FLDST_MEMO)},
                         driver),
                  0);
        CursorObj* c = OpenOk(name.c_str());
        const std::vector<std::string> memos = {std::string(5000, 'x'), "", "short"};
        for (const std::string& m : memos) {
            std::vector<std::uint8_t> rec(RecordSize(c));
            DbiInitRecord(c, rec.data());
            ASSERT_EQ(DbiOpenBlob(c, rec.data(), 3, 0), 0);
            ASSERT_EQ(DbiPutBlob(c, rec.data(), 3, 0, static_cast<std::uint32_t>(m.size()),
                                 const_cast<char*>(m.data())),
                      0);
            ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
            DbiFreeBlob(c, rec.data(), 0);
        }
        Close(c);
        const auto fs = FieldsOf(name.c_str());
        ASSERT_EQ(Restructure(name.c_str(),
                              {{fs[2], fs[0], Field("MORE", FLD_INT16)}, {0, 0, 1}, {}, {}}),
                  0);
        c = OpenOk(name.c_str());
        std::vector<std::uint8_t> rec(RecordSize(c));
        std::vector<std::string> got;
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
            EXPECT_EQ(DbiOpenBlob(c, rec.data(), 1, 1), 0);
            std::uint32_t size = 0, read = 0;
            DbiGetBlobSize(c, rec.data(), 1, &size);
            std::string m(size, '\0');
            if (size) {
                EXPECT_EQ(DbiGetBlob(c, rec.data(), 1, 0, size, m.data(), &read), 0);
            }
            DbiFreeBlob(c, rec.data(), 0);
            got.push_back(m);
        }
        EXPECT_EQ(got, memos);
        Close(c);
    }
}

// RODAVADU's plain text takes a restructure too: numbers turned into text, a date added blank.
TEST_F(Restructures, APlainTextTableIsRewrittenInItsNewLayout) {
    ASSERT_EQ(Create("plain.txt", {Field("NAME", 0x301, 6), Field("N", 0x302, 8)}, "RODAVADU"), 0);
    CursorObj* c = OpenOk("plain.txt", XLT_LOGICAL);
    for (double n : {12.0, -7.0}) {
        std::vector<std::uint8_t> rec(RecordSize(c));
        DbiInitRecord(c, rec.data());
        char name[7] = "row";
        DbiPutField(c, 1, rec.data(), name);
        DbiPutField(c, 2, rec.data(), &n);
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    }
    Close(c);
    const auto fs = FieldsOf("plain.txt");
    ASSERT_EQ(Restructure(
                  "plain.txt",
                  {{Retyped(fs[1], 0x301, 5), fs[0], Field("WHEN", FLD_DATE)}, {0, 0, 1}, {}, {}}),
              0);
    c = OpenOk("plain.txt", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(c));
    std::vector<std::string> got;
    while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
        char n[6] = {};
        std::uint32_t blank = 0;
        DbiGetField(c, 1, rec.data(), n, nullptr);
        DbiGetField(c, 3, rec.data(), nullptr, &blank);
        got.push_back(std::string(n) + (blank ? " blank" : " set"));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"12 blank", "-7 blank"}));
}

#ifndef _WIN32
// A process killed while it restructures a table or changes its indexes leaves the table as it
// was before one of its changes or after it: readable, with every row.
TEST_F(Restructures, AKilledRestructureLeavesTheOldTableOrTheNew) {
    std::vector<Row> data;
    for (std::int32_t i = 0; i < 1000; ++i) data.push_back({"r" + std::to_string(i), i});
    ClosedTable("kill", data, {Index("", "", {2}, 1)});
    const auto four = FieldsOf("kill");
    std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
    for (int round = 0; round < 8; ++round) {
        const pid_t pid = fork();
        if (pid == 0) {
            DbiDeleteIndex(db_, nullptr, "kill", nullptr, "byName", nullptr,
                           0); // a kill's leftover
            for (;;) { // five fields and a secondary index, then four and none, again and again
                std::vector<FLDDesc> five = four;
                five.push_back(Field("MORE", FLD_INT16));
                IDXDesc x = Index("byName", "", {1});
                if (Restructure("kill", {five, {0, 0, 0, 0, 1}, {}, {}}) ||
                    DbiAddIndex(db_, nullptr, "kill", nullptr, &x, nullptr) ||
                    DbiDeleteIndex(db_, nullptr, "kill", nullptr, "byName", nullptr, 0) ||
                    Restructure("kill", {four, {0, 0, 0, 0}, {}, {}}))
                    _exit(2);
            }
        }
        usleep(5000 + random() % 150000);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
        CursorObj* c = nullptr;
        ASSERT_EQ(Open("kill", c, 1, 0, XLT_LOGICAL), 0) << "round " << round;
        CURProps p{};
        ASSERT_EQ(DbiGetCursorProps(c, &p), 0);
        EXPECT_TRUE(p.fieldCount == 4 || p.fieldCount == 5) << p.fieldCount;
        EXPECT_TRUE(p.indexCount == 1 || p.indexCount == 2) << p.indexCount;
        EXPECT_EQ(Rows(c), data) << "round " << round;
        Close(c);
    }
}
#endif

// --- the description stamp -----------------------------------------------------------------

class DescriptionStamps : public Restructures {
protected:
    static std::uint64_t Stamp(CursorObj* c) {
        std::uint64_t stamp = 0;
        std::uint16_t length = 0;
        EXPECT_EQ(DbiGetProp(c, kCursorPropDescriptionStamp, &stamp, sizeof stamp, &length), 0);
        EXPECT_EQ(length, sizeof stamp);
        return stamp;
    }
    // A work table of the fixture's fields, made permanent as name.
    DBIResult MakePermanentOver(const char* name) {
        const auto fs = FieldsOf(name);
        CRTblDesc desc{};
        std::strncpy(desc.tableName, "_VORE000", sizeof desc.tableName - 1);
        desc.fieldCount = static_cast<std::uint16_t>(fs.size());
        desc.fields = const_cast<FLDDesc*>(fs.data());
        CursorObj* t = nullptr;
        if (DBIResult rc = DbiCreateTempTable(db_, &desc, &t)) return rc;
        open_.push_back(t);
        return DbiMakePermanent(t, name, 1);
    }
};

// Each change of what a cursor describes gives the table a stamp no reading had before, seen
// by the cursors already open on it and by later ones; record writes, empties and a reopen of
// the kept table keep the stamp.
TEST_F(DescriptionStamps, EveryChangeOfTheDescriptionAndNoRecordWriteGivesANewStamp) {
    struct Case {
        const char* what;
        std::function<void(CursorObj*& c)> change; // c is open for writing; may close it
        bool renewed;
    };
    const std::vector<Case> cases = {
        {"records inserted, modified and deleted",
         [&](CursorObj*& c) {
             ASSERT_EQ(Put(c, "x", 7), 0);
             std::vector<std::uint8_t> rec(RecordSize(c));
             ASSERT_EQ(DbiSetToBegin(c), 0);
             ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
             ASSERT_EQ(DbiModifyRecord(c, rec.data(), 0), 0);
             ASSERT_EQ(DbiDeleteRecord(c, nullptr), 0);
         },
         false},
        {"emptied", [&](CursorObj*& c) { ASSERT_EQ(DbiEmptyTable(c), 0); }, false},
        {"closed and opened again", [&](CursorObj*& c) { Close(c); }, false},
        {"index added through the cursor",
         [&](CursorObj*& c) {
             IDXDesc x = Index("byNote", "", {3});
             ASSERT_EQ(DbiAddIndex(nullptr, c, nullptr, nullptr, &x, nullptr), 0);
         },
         true},
        {"index added by name",
         [&](CursorObj*&) {
             IDXDesc x = Index("byNote", "", {3});
             ASSERT_EQ(DbiAddIndex(db_, nullptr, "st", nullptr, &x, nullptr), 0);
         },
         true},
        {"index dropped",
         [&](CursorObj*& c) {
             ASSERT_EQ(DbiDeleteIndex(db_, c, nullptr, nullptr, "byN", nullptr, 0), 0);
         },
         true},
        {"restructured",
         [&](CursorObj*& c) {
             Close(c);
             const auto fs = FieldsOf("st");
             ASSERT_EQ(Restructure("st", {fs, {0, 0, 0, 0}, {}, {}}), 0);
         },
         true},
        {"created over",
         [&](CursorObj*& c) {
             Close(c);
             ASSERT_EQ(Create("st",
                              {Field("NAME", FLD_ZSTRING, 10), Field("N", FLD_INT32),
                               Field("NOTE", FLD_ZSTRING, 8), Field("AMT", FLD_FLOAT)},
                              nullptr, 1),
                       0);
         },
         true},
        {"a work table made permanent over it",
         [&](CursorObj*& c) {
             Close(c);
             ASSERT_EQ(MakePermanentOver("st"), 0);
         },
         true},
        {"its file replaced by another process",
         [&](CursorObj*& c) {
             Close(c);
             ClosedTable("other", {{"o", 1}}, {Index("", "", {1}, 1)});
             ASSERT_TRUE(testkit::WriteFile(dir_.File("st.db"), dir_.Read("other.db")));
         },
         true},
    };
    std::set<std::uint64_t> seen;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ClosedTable("st", {{"a", 1}, {"b", 2}}, {Index("", "", {1}, 1), Index("byN", "", {2})});
        std::this_thread::sleep_for(std::chrono::milliseconds(80)); // kept when closed
        CursorObj* c = OpenOk("st", XLT_LOGICAL);
        const std::uint64_t before = Stamp(c);
        EXPECT_TRUE(seen.insert(before).second) << "a new table took an earlier stamp";
        k.change(c);
        CursorObj* later = nullptr;
        ASSERT_EQ(Open("st", later, 1), 0);
        const std::uint64_t after = Stamp(later);
        EXPECT_EQ(after != before, k.renewed);
        if (k.renewed) {
            EXPECT_TRUE(seen.insert(after).second) << "a stamp taken again";
        }
        if (c) {
            EXPECT_EQ(Stamp(c), after) << "cursors of one table disagree";
        }
        CloseAll();
        ASSERT_EQ(DbiDeleteTable(db_, "st", nullptr), 0);
    }
}

TEST_F(DescriptionStamps, AWorkTableMadePermanentTakesANewStampAndTheStampIsReadOnly) {
    CursorObj* t = nullptr;
    std::vector<FLDDesc> fs = {Field("K", FLD_INT32)};
    CRTblDesc desc{};
    std::strncpy(desc.tableName, "_VORE000", sizeof desc.tableName - 1);
    desc.fieldCount = 1;
    desc.fields = fs.data();
    ASSERT_EQ(DbiCreateTempTable(db_, &desc, &t), 0);
    open_.push_back(t);
    const std::uint64_t before = Stamp(t);
    ASSERT_EQ(DbiMakePermanent(t, "kept", 0), 0);
    EXPECT_NE(Stamp(t), before);

    EXPECT_EQ(DbiSetProp(t, kCursorPropDescriptionStamp, 1), DBIERR_NOTSUPPORTED);
    std::uint32_t small = 0;
    std::uint16_t length = 0;
    EXPECT_EQ(DbiGetProp(t, kCursorPropDescriptionStamp, &small, sizeof small, &length),
              DBIERR_BUFFTOOSMALL);
    EXPECT_EQ(length, 8);
}

// --- lists of a table's parts and closing databases ---------------------------------------

class TableLists : public Structure {
protected:
    // c by reference: the entry call that fills it is an argument too, evaluated in no set order.
    template <typename T> std::vector<T> Read(DBIResult rc, CursorObj*& c) {
        std::vector<T> out;
        EXPECT_EQ(rc, 0);
        if (rc) return out;
        CURProps p{};
        EXPECT_EQ(DbiGetCursorProps(c, &p), 0);
        EXPECT_EQ(+p.recordSize, sizeof(T));
        T r{};
        while (DbiGetNextRecord(c, 0, &r, nullptr) == 0) out.push_back(r);
        EXPECT_EQ(DbiCloseCursor(&c), 0);
        return out;
    }
    template <typename Fn> Fn Entry(unsigned slot) {
        return reinterpret_cast<Fn>(db_->table[slot]);
    }
};

TEST_F(TableLists, DatabaseEntriesListATablesIndexesFieldsChecksAndFiles) {
    VCHKDesc required{};
    required.fieldNumber = 2;
    required.required = 1;
    ASSERT_EQ(Create("parts", {Field("NAME", FLD_ZSTRING, 10), Field("N", FLD_INT32)}, nullptr, 0,
                     {Index("byN", "", {2}), Index("", "", {1}, 1)}, {required}),
              0);
    CursorObj* c = nullptr;
    const auto xs = Read<IDXDesc>(
        Entry<decltype(DatabaseTable::DbOpenIndexList)>(DB_INDEXLIST)(db_, "parts", 0, &c), c);
    ASSERT_EQ(xs.size(), 2u);
    EXPECT_EQ(+xs[0].primary, 1);
    EXPECT_STREQ(xs[1].name, "byN");
    for (const auto& [physical, types] :
         {std::pair{1u, std::vector<std::uint16_t>{0x101, 0x10B}},
          std::pair{0u, std::vector<std::uint16_t>{FLD_ZSTRING, FLD_INT32}}}) {
        const auto fs = Read<FLDDesc>(Entry<decltype(DatabaseTable::DbOpenFieldList)>(DB_FIELDLIST)(
                                          db_, "parts", 0, physical, &c),
                                      c);
        std::vector<std::uint16_t> got;
        for (const FLDDesc& f : fs) got.push_back(f.type);
        EXPECT_EQ(got, types);
    }
    const auto vs = Read<VCHKDesc>(
        Entry<decltype(DatabaseTable::DbOpenVchkList)>(DB_VCHKLIST)(db_, "parts", 0, &c), c);
    ASSERT_EQ(vs.size(), 1u);
    EXPECT_EQ(+vs[0].fieldNumber, 2);
    EXPECT_TRUE(
        Read<RINTDesc>(
            Entry<decltype(DatabaseTable::DbOpenRintList)>(DB_RINTLIST)(db_, "parts", 0, &c), c)
            .empty());

    auto family = Entry<decltype(DatabaseTable::DbOpenFamilyList)>(DB_FAMILYLIST);
    auto members = Read<FMLDesc>(family(db_, "parts", "SELVANE", &c), c);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(+members[0].type, FAMILY_DATA);
    EXPECT_EQ(std::string(members[0].fileName), dir_.File("parts.db"));
    dir_.Write("parts.mb", "blobs");
    members = Read<FMLDesc>(family(db_, "parts", nullptr, &c), c);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(+members[1].type, FAMILY_BLOB);
    EXPECT_EQ(std::string(members[1].fileName), dir_.File("parts.mb"));
    OSDirEntry e{};
    ASSERT_EQ(OsDirFirst(members[1].fileName, &e), 0); // the sizes the UPDATE check adds
    EXPECT_EQ(+e.size, 5u);
    OsDirClose(&e);

    EXPECT_EQ(family(db_, "missing", nullptr, &c), DBIERR_NOSUCHTABLE);
    EXPECT_EQ(Entry<decltype(DatabaseTable::DbOpenIndexList)>(DB_INDEXLIST)(db_, "missing", 0, &c),
              DBIERR_NOSUCHTABLE);
    EXPECT_EQ(c, nullptr);
}

// Ending a session closes its PRIV database with the work tables in it.
TEST_F(TableLists, EndingASessionReleasesTheCursorsOfItsPrivateDatabase) {
    SessionRecord* session = nullptr;
    ASSERT_EQ(UlxSessionStart(&session), 0);
    ASSERT_EQ(UlxSessionSelect(session), 0);
    void* priv = nullptr;
    ASSERT_EQ(DbiGetObjFromName(OBJKIND_DATABASE, nullptr, &priv), 0);
    std::vector<FLDDesc> fs = {Field("A", FLD_INT16)};
    CRTblDesc desc{};
    desc.fieldCount = 1;
    desc.fields = fs.data();
    CursorObj* work = nullptr;
    ASSERT_EQ(DbiCreateTempTable(static_cast<DbObj*>(priv), &desc, &work), 0);
    ASSERT_EQ(UlxSessionSelect(nullptr), 0);
    ASSERT_EQ(UlxSessionEnd(session), 0);
    std::int32_t n = 0;
    EXPECT_EQ(DbiGetRecordCount(work, &n), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiCloseCursor(&work), 0);
}

// What the field-types lists promise is what creation takes: every type at its limits, and
// nothing past them.
TEST_F(TableLists, FieldTypeUnitsAreTheLimitsCreationKeeps) {
    int n = 0;
    for (const char* driver : {"SELVANE", "KOREX", "RODAVADU"}) {
        CursorObj* c = nullptr;
        ASSERT_EQ(DbiOpenFieldTypesList(driver, nullptr, &c), 0);
        for (const FLDType& t : Read<FLDType>(0, c)) {
            if (!t.maxUnits1) continue;
            SCOPED_TRACE(t.nativeType);
            auto make = [&](int units1, int units2) {
                const std::string name = "u" + std::to_string(n++);
                return Create(name.c_str(),
                              {Field("F", t.nativeType, static_cast<std::int16_t>(units1),
                                     static_cast<std::int16_t>(units2))},
                              driver);
            };
            EXPECT_EQ(make(t.maxUnits1, t.maxUnits2), 0);
            EXPECT_EQ(make(t.minUnits1, t.minUnits2), 0);
            EXPECT_EQ(make(t.maxUnits1 + 1, 0), DBIERR_INVALIDPARAM);
            if (t.minUnits1) {
                EXPECT_EQ(make(t.minUnits1 - 1, 0), DBIERR_INVALIDPARAM);
            }
            if (t.maxUnits2) {
                EXPECT_EQ(make(t.maxUnits1, t.maxUnits2 + 1), DBIERR_INVALIDPARAM);
            }
        }
    }
}

DbObj* closing = nullptr;
DBIResult closedFromFilter = 0;
std::uint32_t ULX_API CloseFromFilter(std::uint32_t, void*, std::uint32_t) {
    closedFromFilter = DbiCloseDatabase(&closing);
    return 1;
}

// A closed database's cursors let go of their tables at once; their handles stay safe to call
// and close exactly once, layered or not.
TEST_F(TableLists, ClosingADatabaseReleasesItsCursorsAndTheirHandlesCloseOnce) {
    ClosedTable("held", {{"a", 1}});
    const std::uint32_t mark = UlxTestMemMark();
    DbObj* other = nullptr;
    ASSERT_EQ(
        DbiOpenDatabase(dir_.Path().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &other),
        0);
    CursorObj* plain = nullptr;
    CursorObj* layered = nullptr;
    ASSERT_EQ(
        DbiOpenTable(other, "held", nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, &plain), 0);
    ASSERT_EQ(
        DbiOpenTable(other, "held", nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, &layered),
        0);
    ASSERT_EQ(DbiRegisterCursor(&layered, 13, 0, 0, 24), 0);
    CursorObj* mine = OpenOk("held");
    closing = other; // from inside its own cursor's filter the database does not close
    void* filter = nullptr;
    ASSERT_EQ(
        DbiAddFilter(plain, 0, 0, 0, nullptr, reinterpret_cast<void*>(&CloseFromFilter), &filter),
        0);
    ASSERT_EQ(DbiActivateFilter(plain, filter), 0);
    std::vector<std::uint8_t> rec(RecordSize(plain));
    EXPECT_EQ(DbiGetNextRecord(plain, 0, rec.data(), nullptr), 0);
    EXPECT_EQ(closedFromFilter, DBIERR_INVALIDPARAM);
    ASSERT_EQ(DbiCloseDatabase(&other), 0);

    CursorObj* exclusive = nullptr;
    EXPECT_EQ(Open("held", exclusive, 0, 1), DBIERR_TABLEINUSE); // this database's cursor stays
    Close(mine);
    ASSERT_EQ(Open("held", exclusive, 0, 1), 0); // the closed database's are gone
    Close(exclusive);
    CURProps p{};
    EXPECT_EQ(DbiGetCursorProps(plain, &p), DBIERR_INVALIDPARAM);
    std::int32_t n = 0;
    EXPECT_EQ(DbiGetRecordCount(layered, &n), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiCloseCursor(&plain), 0);
    EXPECT_EQ(DbiCloseCursor(&layered), 0);
    EXPECT_EQ(plain, nullptr);
    std::uint32_t blocks = 0, bytes = 0;
    UlxTestMemLeaks(mark, &blocks, &bytes);
    EXPECT_EQ(blocks, 0u);
}

} // namespace
