// Batch moves between desktop tables: appends and copies across drivers, values translated by
// position, refused rows, the record limit, and sources seen through a filter or a field map.
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "rowtables.h"
#include "ulmex_test.h"

namespace {

struct Counts {
    std::uint32_t problems = 99, keyViolations = 99, changed = 99, records = 0;
};

DBIResult Move(BATTblDesc* srcDesc, CursorObj* src, BATTblDesc* dstDesc, CursorObj* dst,
               std::uint32_t mode, Counts& n, std::uint32_t abortOnKeyViol = 0) {
    return DbiBatchMove(srcDesc, src, dstDesc, dst, mode, 0, nullptr, nullptr, nullptr, 0, nullptr,
                        nullptr, nullptr, &n.problems, &n.keyViolations, &n.changed, 0,
                        abortOnKeyViol, &n.records, 0);
}
DBIResult Move(BATTblDesc* srcDesc, CursorObj* src, BATTblDesc* dstDesc, CursorObj* dst,
               std::uint32_t mode) {
    return DbiBatchMove(srcDesc, src, dstDesc, dst, mode, 0, nullptr, nullptr, nullptr, 0, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0);
}

class BatchMove : public RowTables {};

// Mode 4 makes the destination with the source's fields in its own driver's types, the source's
// language driver and no index, replacing a table of that name, and copies every row.
TEST_F(BatchMove, CopyMakesTheDestinationAcrossDrivers) {
    struct Case {
        const char* source;
        const char* destination;
        const char* type; // in the descriptor; empty: the name's extension decides
        std::vector<std::uint16_t> physicalTypes;
    } const cases[] = {
        {"a.db", "b.db", "SELVANE", {0x101, 0x10B, 0x102, 0x105}},
        {"a.db", "b.kof", "KOREX", {0x201, 0x202, 0x204, 0x206}},
        {"a.kof", "b.db", "", {0x101, 0x105, 0x102, 0x105}},
        {"a.kof", "b.kof", "", {0x201, 0x206, 0x204, 0x206}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
        const bool korex = std::string(c.source).ends_with(".kof");
        std::vector<IDXDesc> xs = {korex ? Index("", "BYN", {2}) : Index("", "", {2}, 1)};
        CursorObj* src = Filled(c.source, People(), kPeople, xs, "lxwin1252");
        CursorObj* old = Filled(c.destination, {Field("OLD", FLD_INT16)}, {{"5"}});
        Close(old);
        const std::vector<Row> want = AllRows(src); // in the primary index's order
        ASSERT_EQ(DbiSetToBegin(src), 0);
        BATTblDesc dst = Side(db_, c.destination, c.type);
        Counts n;
        ASSERT_EQ(Move(nullptr, src, &dst, nullptr, 4, n), 0);
        EXPECT_EQ(n.records, 3u);
        EXPECT_EQ(n.keyViolations, 0u);
        EXPECT_EQ(n.problems, 0u);
        EXPECT_EQ(n.changed, 0u);
        CursorObj* out = OpenOk(c.destination, XLT_LOGICAL);
        CURProps p{};
        ASSERT_EQ(DbiGetCursorProps(out, &p), 0);
        EXPECT_EQ(+p.indexCount, 0);
        EXPECT_STREQ(p.langDriver, "lxwin1252");
        std::vector<std::uint16_t> types;
        for (const FLDDesc& f : Physical(out)) types.push_back(f.type);
        EXPECT_EQ(types, c.physicalTypes);
        EXPECT_EQ(AllRows(out), want);
        Close(out);
        Close(src);
    }
}

// An append writes the destination's frames in batches of 1 MB (12,000 rows make three). When a
// batch's write fails the move answers it, and the process's view of the table is what its file
// holds (read through a copy of the file); the cursor then appends again. The first batch's
// write fails with the row that does not fit, and the rows before it reach the file; the last
// batch's rows are dropped.
TEST_F(BatchMove, AFailedBatchLeavesTheTableAsItsFileHoldsIt) {
    std::vector<Row> rows;
    for (int i = 0; i < 12000; ++i) rows.push_back({"row " + std::to_string(i), "", "", "1"});
    const std::vector<FLDDesc> fields = {Field("A", FLD_ZSTRING, 60), Field("B", FLD_ZSTRING, 60),
                                         Field("C", FLD_ZSTRING, 60), Field("K", FLD_INT32)};
    CursorObj* src = Filled("src.db", fields, rows);
    struct Case {
        std::uint32_t limit; // rows moved, 0 for all
        std::uint32_t nth;
        bool someWritten; // whether rows of the move reach the file
    } const cases[] = {{0, 1, true}, {0, 3, true}, {100, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nth);
        CursorObj* dst = Filled("dst.db", fields, {{"before", "", "", "-1"}});
        ASSERT_EQ(DbiSetToBegin(src), 0);
        UlxTestFailWrite(c.nth);
        Counts n;
        n.records = c.limit;
        EXPECT_EQ(Move(nullptr, src, nullptr, dst, 0, n), DBIERR_NODISKSPACE);
        UlxTestFailWrite(0);
        const std::vector<Row> held = AllRows(dst);
        EXPECT_EQ(held.size() > 1, c.someWritten);
        EXPECT_LT(held.size(), rows.size() + 1);
        const std::string copyName =
            "copy" + std::to_string(c.nth) + "_" + std::to_string(c.limit) + ".db";
        std::filesystem::copy_file(std::filesystem::path(dir_.Path()) / "dst.db",
                                   std::filesystem::path(dir_.Path()) / copyName);
        CursorObj* copy = OpenOk(copyName.c_str(), XLT_LOGICAL);
        EXPECT_EQ(AllRows(copy), held);
        Close(copy);
        ASSERT_EQ(DbiSetToBegin(src), 0);
        ASSERT_EQ(Move(nullptr, src, nullptr, dst, 0), 0);
        EXPECT_EQ(AllRows(dst).size(), held.size() + rows.size());
        Close(dst);
    }
    Close(src);
}

// Mode 0 appends by position through logical values: a value the field cannot hold is blank,
// missing fields stay blank and surplus fields are left out.
TEST_F(BatchMove, AppendTranslatesByPosition) {
    CursorObj* src = Filled("src.db", People(), kPeople);
    CursorObj* dst = Filled(
        "dst.kof",
        {Field("WHO", FLD_ZSTRING, 4), Field("N", FLD_ZSTRING, 6), Field("WHEN", FLD_ZSTRING, 12)},
        {{"old", "x", ""}});
    Counts n;
    ASSERT_EQ(Move(nullptr, src, nullptr, dst, 0, n), 0);
    EXPECT_EQ(n.records, 3u);
    const std::vector<Row> got = AllRows(dst);
    ASSERT_EQ(got.size(), 4u);
    struct Want {
        const char* who;
        const char* n;
        const char* when;
    } const want[] = {
        {"old", "x", ""}, {"Ada", "36", "12/10/1815"}, {"", "7", ""}, {"", "12", "1/1/2000"}};
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i][0], want[i].who) << "seven letters do not fit in four";
        EXPECT_EQ(got[i][1], want[i].n);
        EXPECT_EQ(got[i][2], want[i].when) << "a date becomes a text";
    }

    // More destination fields than source fields: the rest stay blank.
    CursorObj* wide =
        Filled("wide.db",
               {Field("NAME", FLD_ZSTRING, 10), Field("N", FLD_INT32), Field("BORN", FLD_DATE),
                Field("AMT", FLD_FLOAT), Field("MORE", FLD_ZSTRING, 5)},
               {});
    ASSERT_EQ(DbiSetToBegin(src), 0);
    ASSERT_EQ(Move(nullptr, src, nullptr, wide, 0), 0);
    std::vector<Row> widened;
    for (Row r : kPeople) {
        r.push_back("");
        widened.push_back(r);
    }
    EXPECT_EQ(AllRows(wide), widened);
}

// Records move as they are only between tables whose records lie out alike: fields of one
// logical form but of another driver's types are translated; a table of the same layout gets
// the rows unchanged, blanks included.
TEST_F(BatchMove, RecordsMoveAsTheyAreOnlyBetweenLikeLayouts) {
    const std::vector<FLDDesc> fields = {Field("NAME", FLD_ZSTRING, 10)}; // alike logically
    const std::vector<Row> rows = {{"row"}, {""}, {"other"}};
    CursorObj* src = Filled("src.db", fields, rows);
    for (const char* name : {"text.txt", "korex.kof", "same.db"}) {
        SCOPED_TRACE(name);
        CursorObj* dst = Filled(name, fields, {});
        ASSERT_EQ(DbiSetToBegin(src), 0);
        ASSERT_EQ(Move(nullptr, src, nullptr, dst, 0), 0);
        EXPECT_EQ(AllRows(dst), rows);
    }
}

DBIResult Mapped(CursorObj* src, CursorObj* dst, std::vector<std::uint16_t> map,
                 std::uint32_t mode = 0) {
    BATTblDesc made = Side(nullptr, "made.db");
    return DbiBatchMove(nullptr, src, mode == 4 ? &made : nullptr, dst, mode,
                        static_cast<std::uint16_t>(map.size()), map.data(), nullptr, nullptr, 0,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0);
}

// A field map gives each destination field its source field; 0 and fields past the map stay
// blank.
TEST_F(BatchMove, AFieldMapPicksTheSourceFields) {
    CursorObj* src = Filled("src.db", People(), kPeople);
    CursorObj* dst = Filled("dst.db",
                            {Field("X", FLD_FLOAT), Field("Y", FLD_ZSTRING, 5),
                             Field("NAME", FLD_ZSTRING, 10), Field("EXTRA", FLD_INT16)},
                            {});
    ASSERT_EQ(Mapped(src, dst, {4, 0, 1}), 0);
    std::vector<Row> expected;
    for (const Row& r : kPeople) expected.push_back({r[3], "", r[0], ""});
    EXPECT_EQ(AllRows(dst), expected);

    ASSERT_EQ(DbiSetToBegin(src), 0);
    EXPECT_EQ(Mapped(src, dst, {5}), DBIERR_INVALIDPARAM) << "the source has four fields";
    EXPECT_EQ(Mapped(src, dst, {1, 1, 1, 1, 1}), DBIERR_INVALIDPARAM) << "the destination has four";
    EXPECT_EQ(Mapped(src, nullptr, {1}, 4), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(AllRows(dst).size(), kPeople.size());
}

// Rows the destination refuses are skipped and counted and the move answers 0; with the abort
// flag the first refusal ends it with its code.
TEST_F(BatchMove, RefusedRowsAreCounted) {
    for (std::uint32_t abort : {0u, 1u}) {
        SCOPED_TRACE(abort);
        CursorObj* src = Filled("src.db", People(), kPeople);
        VCHKDesc required{};
        required.fieldNumber = 1;
        required.required = 1;
        ASSERT_EQ(Create("keyed.db", People(), nullptr, 1, {Index("", "", {2}, 1)}, {required}), 0);
        CursorObj* dst = OpenOk("keyed.db", XLT_LOGICAL);
        ASSERT_EQ(Insert(dst, {"seven", "7"}), 0);
        Counts n;
        EXPECT_EQ(Move(nullptr, src, nullptr, dst, 0, n, abort), abort ? DBIERR_KEYVIOL : 0);
        EXPECT_EQ(n.records, 1u) << "Ada";
        EXPECT_EQ(n.keyViolations, 1u) << "7 is taken";
        EXPECT_EQ(n.problems, abort ? 0u : 1u) << "the third row has no name";
        EXPECT_EQ(AllRows(dst).size(), 2u);
        Close(dst);
        Close(src);
    }
}

// The source is read from where it stands; the count limits the rows moved and gives the number.
TEST_F(BatchMove, TheCountLimitsTheRowsFromTheSourcesPosition) {
    CursorObj* src = Filled("src.db", People(), kPeople);
    std::vector<std::uint8_t> rec(RecordSize(src));
    ASSERT_EQ(DbiGetNextRecord(src, 0, rec.data(), nullptr), 0);
    BATTblDesc dst = Side(db_, "dst.db");
    struct Case {
        std::uint32_t limit, moved;
    } const cases[] = {{1, 1}, {0, 2}, {5, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        std::uint32_t count = c.limit;
        ASSERT_EQ(DbiSetToBegin(src), 0);
        ASSERT_EQ(DbiGetNextRecord(src, 0, rec.data(), nullptr), 0);
        ASSERT_EQ(DbiBatchMove(nullptr, src, &dst, nullptr, 4, 0, nullptr, nullptr, nullptr, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, &count,
                               0),
                  0);
        EXPECT_EQ(count, c.moved);
        CursorObj* out = OpenOk("dst.db");
        const std::vector<Row> expected(kPeople.begin() + 1, kPeople.begin() + 1 + c.moved);
        EXPECT_EQ(AllRows(out), expected);
        Close(out);
    }
    // After a limited move the source stands on the last row moved.
    std::uint32_t one = 1;
    ASSERT_EQ(DbiSetToBegin(src), 0);
    ASSERT_EQ(DbiBatchMove(nullptr, src, &dst, nullptr, 4, 0, nullptr, nullptr, nullptr, 0, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, &one, 0),
              0);
    EXPECT_EQ(RowsFrom(src), std::vector<Row>(kPeople.begin() + 1, kPeople.end()));
}

std::uint32_t ULX_API EvenOnly(std::uint32_t, void* record, std::uint32_t) {
    std::uint8_t n[4];
    std::memcpy(n, static_cast<std::uint8_t*>(record) + 10, 4); // SELVANE long: big-endian
    return (n[3] & 1) == 0;
}

// A filter and a field map on the source decide what moves.
TEST_F(BatchMove, TheSourceIsReadThroughItsFilterAndFieldMap) {
    CursorObj* src = Filled("src.db", People(), kPeople);
    void* filter = nullptr;
    ASSERT_EQ(DbiAddFilter(src, 0, 1, 0, nullptr, reinterpret_cast<void*>(&EvenOnly), &filter), 0);
    ASSERT_EQ(DbiActivateFilter(src, filter), 0);
    BATTblDesc dst = Side(db_, "even.kof");
    ASSERT_EQ(Move(nullptr, src, &dst, nullptr, 4), 0);
    CursorObj* even = OpenOk("even.kof");
    EXPECT_EQ(AllRows(even), (std::vector<Row>{kPeople[0], kPeople[2]}));
    Close(even);

    ASSERT_EQ(DbiDeactivateFilter(src, filter), 0);
    FLDDesc map[2] = {};
    map[0].number = 4;
    map[1].number = 1;
    ASSERT_EQ(DbiSetFieldMap(src, 2, map), 0);
    ASSERT_EQ(DbiSetToBegin(src), 0);
    ASSERT_EQ(Move(nullptr, src, &dst, nullptr, 4), 0);
    CursorObj* mapped = OpenOk("even.kof");
    std::vector<Row> expected;
    for (const Row& r : kPeople) expected.push_back({r[3], r[0]});
    EXPECT_EQ(AllRows(mapped), expected);
    EXPECT_EQ(Physical(mapped).size(), 2u);
}

// A layer whose next-record entry passes over every other record of the cursor below it.
DBIResult ULX_API EverySecond(CursorObj* o, ulxw lock, void* record, RECProps* props) {
    if (DBIResult rc = UlxGetNextRecord(o->below, lock, nullptr, nullptr)) return rc;
    return UlxGetNextRecord(o->below, lock, record, props);
}

// The source is read through the entries of its top object.
TEST_F(BatchMove, ALayeredSourceIsReadThroughItsLayer) {
    CursorObj* base = Filled("src.db", People(), kPeople);
    Close(base);
    CursorObj* layered = nullptr;
    ASSERT_EQ(DbiOpenTable(db_, "src.db", nullptr, nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0,
                           nullptr, &layered),
              0);
    ASSERT_EQ(DbiRegisterCursor(&layered, REGISTER_LAYER, 0, 0, 0), 0);
    layered->entries.GetNextRecord = EverySecond;
    BATTblDesc dst = Side(db_, "second.db");
    Counts n;
    ASSERT_EQ(Move(nullptr, layered, &dst, nullptr, 4, n), 0);
    EXPECT_EQ(n.records, 1u);
    ASSERT_EQ(DbiCloseCursor(&layered), 0);
    CursorObj* second = OpenOk("second.db");
    EXPECT_EQ(AllRows(second), std::vector<Row>{kPeople[1]});
}

// Sides given by their descriptors alone are opened by the move and closed again.
TEST_F(BatchMove, DescriptorsAloneNameBothTables) {
    CursorObj* src = Filled("src.db", People(), kPeople);
    Close(src);
    BATTblDesc from = Side(db_, "src.db", "SELVANE");
    BATTblDesc to = Side(db_, "copy.kof", "KOREX");
    ASSERT_EQ(Move(&from, nullptr, &to, nullptr, 4), 0);
    ASSERT_EQ(Move(&from, nullptr, &to, nullptr, 0), 0);
    CursorObj* copy = OpenOk("copy.kof");
    std::vector<Row> twice = kPeople;
    twice.insert(twice.end(), kPeople.begin(), kPeople.end());
    EXPECT_EQ(AllRows(copy), twice);
    Close(copy);
    EXPECT_EQ(DbiDeleteTable(db_, "src.db", nullptr), 0) << "no cursor is left on the source";
    EXPECT_EQ(DbiDeleteTable(db_, "copy.kof", nullptr), 0) << "nor on the destination";
}

// Failures other than refused rows end the move with their code; a copy that fails leaves no
// table behind.
TEST_F(BatchMove, FailuresEndTheMoveWithTheirCode) {
    CursorObj* src = Filled("src.db", People(), kPeople);
    CursorObj* busy = Filled("busy.db", {Field("OLD", FLD_INT16)}, {{"5"}});
    BATTblDesc busyDesc = Side(db_, "busy.db");
    EXPECT_EQ(Move(nullptr, src, &busyDesc, nullptr, 4), DBIERR_TABLEINUSE);
    EXPECT_EQ(AllRows(busy), (std::vector<Row>{{"5"}})) << "the table in use is untouched";

    CursorObj* readOnly = nullptr;
    ASSERT_EQ(Open("busy.db", readOnly, 1), 0);
    Counts n;
    EXPECT_EQ(Move(nullptr, src, nullptr, readOnly, 0, n), DBIERR_NOTSUFFRIGHTS);
    EXPECT_EQ(n.records, 0u);

    CursorObj* blobs = Filled("blobs.db", {Field("MEMO", FLD_BLOB, 0, 0, FLDST_MEMO)}, {});
    EXPECT_EQ(Move(nullptr, src, nullptr, blobs, 0), DBIERR_INVALIDXLATION) << "a text is no BLOB";
    EXPECT_TRUE(AllRows(blobs).empty());

    BATTblDesc missing = Side(db_, "missing.db");
    BATTblDesc made = Side(db_, "made.db");
    EXPECT_EQ(Move(&missing, nullptr, &made, nullptr, 4), DBIERR_NOSUCHTABLE);
    EXPECT_EQ(Move(nullptr, src, &missing, nullptr, 0), DBIERR_NOSUCHTABLE);
    CursorObj* none = nullptr;
    EXPECT_EQ(Open("made.db", none), DBIERR_NOSUCHTABLE);

    EXPECT_EQ(Move(nullptr, src, &made, nullptr, 9), DBIERR_BADMODE);
    EXPECT_EQ(Move(nullptr, nullptr, &made, nullptr, 4), DBIERR_INVALIDPARAM);
    EXPECT_EQ(Move(nullptr, src, nullptr, nullptr, 4), DBIERR_INVALIDPARAM);
    EXPECT_EQ(Move(nullptr, src, nullptr, nullptr, 0), DBIERR_INVALIDPARAM);
    CursorObj* again = OpenOk("src.db");
    EXPECT_EQ(Move(nullptr, src, nullptr, src, 0), DBIERR_INVALIDPARAM);
    EXPECT_EQ(Move(nullptr, src, nullptr, again, 0), DBIERR_INVALIDPARAM)
        << "a table appended to itself";
    BATTblDesc self = Side(db_, "src.db");
    EXPECT_EQ(Move(&self, nullptr, &self, nullptr, 0), DBIERR_INVALIDPARAM);
    EXPECT_EQ(AllRows(src).size(), kPeople.size());
    BATTblDesc unended = Side(db_, "made.db");
    std::memset(unended.tableName, 'n', sizeof unended.tableName);
    EXPECT_EQ(Move(nullptr, src, &unended, nullptr, 4), DBIERR_INVALIDPARAM);
    unended = Side(db_, "made.db");
    std::memset(unended.tableType, 'K', sizeof unended.tableType);
    EXPECT_EQ(Move(&unended, nullptr, &made, nullptr, 4), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiBatchMove(nullptr, src, &made, nullptr, 4, 0, nullptr, nullptr, nullptr, 0,
                           "kv.db", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0),
              DBIERR_NOTSUPPORTED);
    EXPECT_EQ(DbiBatchMove(nullptr, src, &made, nullptr, 4, 0, nullptr, "byName", nullptr, 0,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0),
              DBIERR_NOTSUPPORTED)
        << "an index means nothing to a copy";
}

// Modes 1 to 3 match source rows with destination records by the destination's index: update
// modifies the matches, subtract deletes them, append-update also appends the rest.
TEST_F(BatchMove, MatchingModesGoByTheDestinationsIndex) {
    const Row old7 = {"old7", "7", "", ""}, old99 = {"old99", "99", "", ""};
    struct Case {
        std::uint32_t mode;
        bool korex; // the destination is a KOREX table named by its descriptor and index tag
        std::vector<Row> rows;
        std::uint32_t moved, changed;
    } const cases[] = {
        {1, false, {kPeople[1], old99}, 1, 1},
        {2, false, {old99}, 1, 1},
        {3, false, {kPeople[1], kPeople[2], kPeople[0], old99}, 3, 1},
        {1, true, {kPeople[1], old99}, 1, 1},
        {2, true, {old99}, 1, 1},
        {3, true, {kPeople[1], kPeople[2], kPeople[0], old99}, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.korex ? " KOREX" : " SELVANE"));
        CursorObj* src = Filled("src.db", People(), kPeople);
        const char* name = c.korex ? "dst.kof" : "dst.db";
        CursorObj* dst = Filled(name, People(), {old99, old7},
                                {c.korex ? Index("", "BYN", {2}) : Index("", "", {2}, 1)});
        Counts n;
        if (c.korex) {
            Close(dst);
            BATTblDesc desc = Side(db_, name);
            ASSERT_EQ(DbiBatchMove(nullptr, src, &desc, nullptr, c.mode, 0, nullptr, nullptr, "BYN",
                                   0, nullptr, nullptr, nullptr, &n.problems, &n.keyViolations,
                                   &n.changed, 0, 0, &n.records, 0),
                      0);
            dst = OpenOk(name);
            CursorObj* same = nullptr;
            ASSERT_EQ(UlxSwitchToIndex(dst, nullptr, "BYN", 0, 0, &same), 0);
        } else {
            ASSERT_EQ(DbiSwitchToIndex(&dst, nullptr, nullptr, 1, 0), 0); // the primary index
            ASSERT_EQ(Move(nullptr, src, nullptr, dst, c.mode, n), 0);
        }
        EXPECT_EQ(n.records, c.moved);
        EXPECT_EQ(n.changed, c.changed);
        EXPECT_EQ(n.keyViolations, 0u);
        EXPECT_EQ(AllRows(dst), c.rows);
        Close(dst);
        Close(src);
    }

    // Without a current index there is nothing to match by.
    CursorObj* src = Filled("src.db", People(), kPeople);
    CursorObj* plain = Filled("plain.db", People(), {old7});
    EXPECT_EQ(Move(nullptr, src, nullptr, plain, 1), DBIERR_NOASSOCINDEX);
    EXPECT_EQ(AllRows(plain), std::vector<Row>{old7});
}

} // namespace

namespace {

// (K alpha 8, M memo) tables: BLOBs move by their contents, across drivers and in pieces.
class BatchMoveBlobs : public BatchMove {
protected:
    static void PutMemo(CursorObj* c, const char* key, const std::string& memo) {
        std::vector<std::uint8_t> rec(RecordSize(c));
        ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
        char k[9] = {};
        std::strncpy(k, key, 8);
        ASSERT_EQ(DbiPutField(c, 1, rec.data(), k), 0);
        if (!memo.empty()) {
            ASSERT_EQ(DbiOpenBlob(c, rec.data(), 2, 0), 0);
            ASSERT_EQ(DbiPutBlob(c, rec.data(), 2, 0, static_cast<std::uint32_t>(memo.size()),
                                 const_cast<char*>(memo.data())),
                      0);
        }
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        ASSERT_EQ(DbiFreeBlob(c, rec.data(), 0), 0);
    }
    // Each record's key and memo, and whether the memo field is blank.
    static std::vector<std::tuple<std::string, std::string, bool>> Memos(CursorObj* c) {
        std::vector<std::tuple<std::string, std::string, bool>> out;
        std::vector<std::uint8_t> rec(RecordSize(c));
        EXPECT_EQ(DbiSetToBegin(c), 0);
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
            char k[9] = {};
            std::uint32_t blank = 0, size = 0, read = 0;
            EXPECT_EQ(DbiGetField(c, 1, rec.data(), k, nullptr), 0);
            EXPECT_EQ(DbiGetField(c, 2, rec.data(), nullptr, &blank), 0);
            EXPECT_EQ(DbiOpenBlob(c, rec.data(), 2, 1), 0);
            EXPECT_EQ(DbiGetBlobSize(c, rec.data(), 2, &size), 0);
            std::string memo(size, '\0');
            if (size) {
                EXPECT_EQ(DbiGetBlob(c, rec.data(), 2, 0, size, memo.data(), &read), 0);
            }
            EXPECT_EQ(DbiFreeBlob(c, rec.data(), 2), 0);
            out.emplace_back(k, memo, blank != 0);
        }
        return out;
    }
};

TEST_F(BatchMoveBlobs, BlobsMoveByTheirContents) {
    std::string large(200 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 + i / 251);
    const std::vector<FLDDesc> fields = {Field("K", FLD_ZSTRING, 8),
                                         Field("M", FLD_BLOB, 0, 0, FLDST_MEMO)};
    CursorObj* src = Filled("src.db", fields, {});
    PutMemo(src, "a", "a short memo");
    PutMemo(src, "b", "");
    PutMemo(src, "c", large);
    const auto want = Memos(src);
    ASSERT_EQ(std::get<2>(want[1]), true);

    ASSERT_EQ(DbiSetToBegin(src), 0);
    BATTblDesc copy = Side(db_, "copy.kof");
    ASSERT_EQ(Move(nullptr, src, &copy, nullptr, 4), 0);
    CursorObj* korex = OpenOk("copy.kof", XLT_LOGICAL);
    EXPECT_EQ(Memos(korex), want);

    ASSERT_EQ(DbiSetToBegin(korex), 0);
    CursorObj* back = Filled("back.db", fields, {});
    ASSERT_EQ(Move(nullptr, korex, nullptr, back, 0), 0);
    EXPECT_EQ(Memos(back), want);
    Close(src);
    Close(korex);
    ASSERT_EQ(DbiDeleteTable(db_, "src.db", nullptr), 0);
    ASSERT_EQ(DbiDeleteTable(db_, "copy.kof", nullptr), 0);
    EXPECT_EQ(Memos(back), want) << "the copies hold their own BLOBs";
}

} // namespace
