// Batch moves between desktop tables: appends and copies across drivers, values translated by
// position, refused rows, the record limit, and sources seen through a filter or a field map.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "rowtables.h"

namespace {

struct Counts {
    std::uint32_t problems = 99, keyViolations = 99, changed = 99, records = 0;
};

DBIResult move(BATTblDesc* srcDesc, CursorObj* src, BATTblDesc* dstDesc, CursorObj* dst,
               std::uint32_t mode, Counts& n, std::uint32_t abortOnKeyViol = 0) {
    return DbiBatchMove(srcDesc, src, dstDesc, dst, mode, 0, nullptr, nullptr, nullptr, 0, nullptr,
                        nullptr, nullptr, &n.problems, &n.keyViolations, &n.changed, 0,
                        abortOnKeyViol, &n.records, 0);
}
DBIResult move(BATTblDesc* srcDesc, CursorObj* src, BATTblDesc* dstDesc, CursorObj* dst,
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
        std::vector<IDXDesc> xs = {korex ? index("", "BYN", {2}) : index("", "", {2}, 1)};
        CursorObj* src = filled(c.source, people(), PEOPLE, xs, "lxwin1252");
        CursorObj* old = filled(c.destination, {field("OLD", FLD_INT16)}, {{"5"}});
        close(old);
        const std::vector<Row> want = allRows(src); // in the primary index's order
        ASSERT_EQ(DbiSetToBegin(src), 0);
        BATTblDesc dst = side(db_, c.destination, c.type);
        Counts n;
        ASSERT_EQ(move(nullptr, src, &dst, nullptr, 4, n), 0);
        EXPECT_EQ(n.records, 3u);
        EXPECT_EQ(n.keyViolations, 0u);
        EXPECT_EQ(n.problems, 0u);
        EXPECT_EQ(n.changed, 0u);
        CursorObj* out = openOk(c.destination, XLT_LOGICAL);
        CURProps p{};
        ASSERT_EQ(DbiGetCursorProps(out, &p), 0);
        EXPECT_EQ(+p.indexCount, 0);
        EXPECT_STREQ(p.langDriver, "lxwin1252");
        std::vector<std::uint16_t> types;
        for (const FLDDesc& f : physical(out)) types.push_back(f.type);
        EXPECT_EQ(types, c.physicalTypes);
        EXPECT_EQ(allRows(out), want);
        close(out);
        close(src);
    }
}

// Mode 0 appends by position through logical values: a value the field cannot hold is blank,
// missing fields stay blank and surplus fields are left out.
TEST_F(BatchMove, AppendTranslatesByPosition) {
    CursorObj* src = filled("src.db", people(), PEOPLE);
    CursorObj* dst = filled(
        "dst.kof",
        {field("WHO", FLD_ZSTRING, 4), field("N", FLD_ZSTRING, 6), field("WHEN", FLD_ZSTRING, 12)},
        {{"old", "x", ""}});
    Counts n;
    ASSERT_EQ(move(nullptr, src, nullptr, dst, 0, n), 0);
    EXPECT_EQ(n.records, 3u);
    const std::vector<Row> got = allRows(dst);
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
        filled("wide.db",
               {field("NAME", FLD_ZSTRING, 10), field("N", FLD_INT32), field("BORN", FLD_DATE),
                field("AMT", FLD_FLOAT), field("MORE", FLD_ZSTRING, 5)},
               {});
    ASSERT_EQ(DbiSetToBegin(src), 0);
    ASSERT_EQ(move(nullptr, src, nullptr, wide, 0), 0);
    std::vector<Row> widened;
    for (Row r : PEOPLE) {
        r.push_back("");
        widened.push_back(r);
    }
    EXPECT_EQ(allRows(wide), widened);
}

DBIResult mapped(CursorObj* src, CursorObj* dst, std::vector<std::uint16_t> map,
                 std::uint32_t mode = 0) {
    BATTblDesc made = side(nullptr, "made.db");
    return DbiBatchMove(nullptr, src, mode == 4 ? &made : nullptr, dst, mode,
                        static_cast<std::uint16_t>(map.size()), map.data(), nullptr, nullptr, 0,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0);
}

// A field map gives each destination field its source field; 0 and fields past the map stay
// blank.
TEST_F(BatchMove, AFieldMapPicksTheSourceFields) {
    CursorObj* src = filled("src.db", people(), PEOPLE);
    CursorObj* dst = filled("dst.db",
                            {field("X", FLD_FLOAT), field("Y", FLD_ZSTRING, 5),
                             field("NAME", FLD_ZSTRING, 10), field("EXTRA", FLD_INT16)},
                            {});
    ASSERT_EQ(mapped(src, dst, {4, 0, 1}), 0);
    std::vector<Row> expected;
    for (const Row& r : PEOPLE) expected.push_back({r[3], "", r[0], ""});
    EXPECT_EQ(allRows(dst), expected);

    ASSERT_EQ(DbiSetToBegin(src), 0);
    EXPECT_EQ(mapped(src, dst, {5}), DBIERR_INVALIDPARAM) << "the source has four fields";
    EXPECT_EQ(mapped(src, dst, {1, 1, 1, 1, 1}), DBIERR_INVALIDPARAM) << "the destination has four";
    EXPECT_EQ(mapped(src, nullptr, {1}, 4), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(allRows(dst).size(), PEOPLE.size());
}

// Rows the destination refuses are skipped and counted and the move answers 0; with the abort
// flag the first refusal ends it with its code.
TEST_F(BatchMove, RefusedRowsAreCounted) {
    for (std::uint32_t abort : {0u, 1u}) {
        SCOPED_TRACE(abort);
        CursorObj* src = filled("src.db", people(), PEOPLE);
        VCHKDesc required{};
        required.fieldNumber = 1;
        required.required = 1;
        ASSERT_EQ(create("keyed.db", people(), nullptr, 1, {index("", "", {2}, 1)}, {required}), 0);
        CursorObj* dst = openOk("keyed.db", XLT_LOGICAL);
        ASSERT_EQ(insert(dst, {"seven", "7"}), 0);
        Counts n;
        EXPECT_EQ(move(nullptr, src, nullptr, dst, 0, n, abort), abort ? DBIERR_KEYVIOL : 0);
        EXPECT_EQ(n.records, 1u) << "Ada";
        EXPECT_EQ(n.keyViolations, 1u) << "7 is taken";
        EXPECT_EQ(n.problems, abort ? 0u : 1u) << "the third row has no name";
        EXPECT_EQ(allRows(dst).size(), 2u);
        close(dst);
        close(src);
    }
}

// The source is read from where it stands; the count limits the rows moved and gives the number.
TEST_F(BatchMove, TheCountLimitsTheRowsFromTheSourcesPosition) {
    CursorObj* src = filled("src.db", people(), PEOPLE);
    std::vector<std::uint8_t> rec(recordSize(src));
    ASSERT_EQ(DbiGetNextRecord(src, 0, rec.data(), nullptr), 0);
    BATTblDesc dst = side(db_, "dst.db");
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
        CursorObj* out = openOk("dst.db");
        const std::vector<Row> expected(PEOPLE.begin() + 1, PEOPLE.begin() + 1 + c.moved);
        EXPECT_EQ(allRows(out), expected);
        close(out);
    }
    // After a limited move the source stands on the last row moved.
    std::uint32_t one = 1;
    ASSERT_EQ(DbiSetToBegin(src), 0);
    ASSERT_EQ(DbiBatchMove(nullptr, src, &dst, nullptr, 4, 0, nullptr, nullptr, nullptr, 0, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, &one, 0),
              0);
    EXPECT_EQ(rowsFrom(src), std::vector<Row>(PEOPLE.begin() + 1, PEOPLE.end()));
}

std::uint32_t ULX_API evenOnly(std::uint32_t, void* record, std::uint32_t) {
    std::uint8_t n[4];
    std::memcpy(n, static_cast<std::uint8_t*>(record) + 10, 4); // SELVANE long: big-endian
    return (n[3] & 1) == 0;
}

// A filter and a field map on the source decide what moves.
TEST_F(BatchMove, TheSourceIsReadThroughItsFilterAndFieldMap) {
    CursorObj* src = filled("src.db", people(), PEOPLE);
    void* filter = nullptr;
    ASSERT_EQ(DbiAddFilter(src, 0, 1, 0, nullptr, reinterpret_cast<void*>(&evenOnly), &filter), 0);
    ASSERT_EQ(DbiActivateFilter(src, filter), 0);
    BATTblDesc dst = side(db_, "even.kof");
    ASSERT_EQ(move(nullptr, src, &dst, nullptr, 4), 0);
    CursorObj* even = openOk("even.kof");
    EXPECT_EQ(allRows(even), (std::vector<Row>{PEOPLE[0], PEOPLE[2]}));
    close(even);

    ASSERT_EQ(DbiDeactivateFilter(src, filter), 0);
    FLDDesc map[2] = {};
    map[0].number = 4;
    map[1].number = 1;
    ASSERT_EQ(DbiSetFieldMap(src, 2, map), 0);
    ASSERT_EQ(DbiSetToBegin(src), 0);
    ASSERT_EQ(move(nullptr, src, &dst, nullptr, 4), 0);
    CursorObj* mapped = openOk("even.kof");
    std::vector<Row> expected;
    for (const Row& r : PEOPLE) expected.push_back({r[3], r[0]});
    EXPECT_EQ(allRows(mapped), expected);
    EXPECT_EQ(physical(mapped).size(), 2u);
}

// A layer whose next-record entry passes over every other record of the cursor below it.
DBIResult ULX_API everySecond(CursorObj* o, ulxw lock, void* record, RECProps* props) {
    if (DBIResult rc = UlxGetNextRecord(o->below, lock, nullptr, nullptr)) return rc;
    return UlxGetNextRecord(o->below, lock, record, props);
}

// The source is read through the entries of its top object.
TEST_F(BatchMove, ALayeredSourceIsReadThroughItsLayer) {
    CursorObj* base = filled("src.db", people(), PEOPLE);
    close(base);
    CursorObj* layered = nullptr;
    ASSERT_EQ(DbiOpenTable(db_, "src.db", nullptr, nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0,
                           nullptr, &layered),
              0);
    ASSERT_EQ(DbiRegisterCursor(&layered, REGISTER_LAYER, 0, 0, 0), 0);
    layered->entries.GetNextRecord = everySecond;
    BATTblDesc dst = side(db_, "second.db");
    Counts n;
    ASSERT_EQ(move(nullptr, layered, &dst, nullptr, 4, n), 0);
    EXPECT_EQ(n.records, 1u);
    ASSERT_EQ(DbiCloseCursor(&layered), 0);
    CursorObj* second = openOk("second.db");
    EXPECT_EQ(allRows(second), std::vector<Row>{PEOPLE[1]});
}

// Sides given by their descriptors alone are opened by the move and closed again.
TEST_F(BatchMove, DescriptorsAloneNameBothTables) {
    CursorObj* src = filled("src.db", people(), PEOPLE);
    close(src);
    BATTblDesc from = side(db_, "src.db", "SELVANE");
    BATTblDesc to = side(db_, "copy.kof", "KOREX");
    ASSERT_EQ(move(&from, nullptr, &to, nullptr, 4), 0);
    ASSERT_EQ(move(&from, nullptr, &to, nullptr, 0), 0);
    CursorObj* copy = openOk("copy.kof");
    std::vector<Row> twice = PEOPLE;
    twice.insert(twice.end(), PEOPLE.begin(), PEOPLE.end());
    EXPECT_EQ(allRows(copy), twice);
    close(copy);
    EXPECT_EQ(DbiDeleteTable(db_, "src.db", nullptr), 0) << "no cursor is left on the source";
    EXPECT_EQ(DbiDeleteTable(db_, "copy.kof", nullptr), 0) << "nor on the destination";
}

// Failures other than refused rows end the move with their code; a copy that fails leaves no
// table behind.
TEST_F(BatchMove, FailuresEndTheMoveWithTheirCode) {
    CursorObj* src = filled("src.db", people(), PEOPLE);
    CursorObj* busy = filled("busy.db", {field("OLD", FLD_INT16)}, {{"5"}});
    BATTblDesc busyDesc = side(db_, "busy.db");
    EXPECT_EQ(move(nullptr, src, &busyDesc, nullptr, 4), DBIERR_TABLEINUSE);
    EXPECT_EQ(allRows(busy), (std::vector<Row>{{"5"}})) << "the table in use is untouched";

    CursorObj* readOnly = nullptr;
    ASSERT_EQ(open("busy.db", readOnly, 1), 0);
    Counts n;
    EXPECT_EQ(move(nullptr, src, nullptr, readOnly, 0, n), DBIERR_NOTSUFFRIGHTS);
    EXPECT_EQ(n.records, 0u);

    CursorObj* blobs = filled("blobs.db", {field("MEMO", FLD_BLOB, 0, 0, FLDST_MEMO)}, {});
    EXPECT_EQ(move(nullptr, src, nullptr, blobs, 0), DBIERR_INVALIDXLATION) << "a text is no BLOB";
    EXPECT_TRUE(allRows(blobs).empty());

    BATTblDesc missing = side(db_, "missing.db");
    BATTblDesc made = side(db_, "made.db");
    EXPECT_EQ(move(&missing, nullptr, &made, nullptr, 4), DBIERR_NOSUCHTABLE);
    EXPECT_EQ(move(nullptr, src, &missing, nullptr, 0), DBIERR_NOSUCHTABLE);
    CursorObj* none = nullptr;
    EXPECT_EQ(open("made.db", none), DBIERR_NOSUCHTABLE);

    EXPECT_EQ(move(nullptr, src, &made, nullptr, 9), DBIERR_BADMODE);
    EXPECT_EQ(move(nullptr, nullptr, &made, nullptr, 4), DBIERR_INVALIDPARAM);
    EXPECT_EQ(move(nullptr, src, nullptr, nullptr, 4), DBIERR_INVALIDPARAM);
    EXPECT_EQ(move(nullptr, src, nullptr, nullptr, 0), DBIERR_INVALIDPARAM);
    CursorObj* again = openOk("src.db");
    EXPECT_EQ(move(nullptr, src, nullptr, src, 0), DBIERR_INVALIDPARAM);
    EXPECT_EQ(move(nullptr, src, nullptr, again, 0), DBIERR_INVALIDPARAM)
        << "a table appended to itself";
    BATTblDesc self = side(db_, "src.db");
    EXPECT_EQ(move(&self, nullptr, &self, nullptr, 0), DBIERR_INVALIDPARAM);
    EXPECT_EQ(allRows(src).size(), PEOPLE.size());
    BATTblDesc unended = side(db_, "made.db");
    std::memset(unended.tableName, 'n', sizeof unended.tableName);
    EXPECT_EQ(move(nullptr, src, &unended, nullptr, 4), DBIERR_INVALIDPARAM);
    unended = side(db_, "made.db");
    std::memset(unended.tableType, 'K', sizeof unended.tableType);
    EXPECT_EQ(move(&unended, nullptr, &made, nullptr, 4), DBIERR_INVALIDPARAM);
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
        {1, false, {PEOPLE[1], old99}, 1, 1},
        {2, false, {old99}, 1, 1},
        {3, false, {PEOPLE[1], PEOPLE[2], PEOPLE[0], old99}, 3, 1},
        {1, true, {PEOPLE[1], old99}, 1, 1},
        {2, true, {old99}, 1, 1},
        {3, true, {PEOPLE[1], PEOPLE[2], PEOPLE[0], old99}, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.korex ? " KOREX" : " SELVANE"));
        CursorObj* src = filled("src.db", people(), PEOPLE);
        const char* name = c.korex ? "dst.kof" : "dst.db";
        CursorObj* dst = filled(name, people(), {old99, old7},
                                {c.korex ? index("", "BYN", {2}) : index("", "", {2}, 1)});
        Counts n;
        if (c.korex) {
            close(dst);
            BATTblDesc desc = side(db_, name);
            ASSERT_EQ(DbiBatchMove(nullptr, src, &desc, nullptr, c.mode, 0, nullptr, nullptr, "BYN",
                                   0, nullptr, nullptr, nullptr, &n.problems, &n.keyViolations,
                                   &n.changed, 0, 0, &n.records, 0),
                      0);
            dst = openOk(name);
            CursorObj* same = nullptr;
            ASSERT_EQ(UlxSwitchToIndex(dst, nullptr, "BYN", 0, 0, &same), 0);
        } else {
            ASSERT_EQ(DbiSwitchToIndex(&dst, nullptr, nullptr, 1, 0), 0); // the primary index
            ASSERT_EQ(move(nullptr, src, nullptr, dst, c.mode, n), 0);
        }
        EXPECT_EQ(n.records, c.moved);
        EXPECT_EQ(n.changed, c.changed);
        EXPECT_EQ(n.keyViolations, 0u);
        EXPECT_EQ(allRows(dst), c.rows);
        close(dst);
        close(src);
    }

    // Without a current index there is nothing to match by.
    CursorObj* src = filled("src.db", people(), PEOPLE);
    CursorObj* plain = filled("plain.db", people(), {old7});
    EXPECT_EQ(move(nullptr, src, nullptr, plain, 1), DBIERR_NOASSOCINDEX);
    EXPECT_EQ(allRows(plain), std::vector<Row>{old7});
}

} // namespace

namespace {

// (K alpha 8, M memo) tables: BLOBs move by their contents, across drivers and in pieces.
class BatchMoveBlobs : public BatchMove {
protected:
    static void putMemo(CursorObj* c, const char* key, const std::string& memo) {
        std::vector<std::uint8_t> rec(recordSize(c));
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
    static std::vector<std::tuple<std::string, std::string, bool>> memos(CursorObj* c) {
        std::vector<std::tuple<std::string, std::string, bool>> out;
        std::vector<std::uint8_t> rec(recordSize(c));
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
    const std::vector<FLDDesc> fields = {field("K", FLD_ZSTRING, 8),
                                         field("M", FLD_BLOB, 0, 0, FLDST_MEMO)};
    CursorObj* src = filled("src.db", fields, {});
    putMemo(src, "a", "a short memo");
    putMemo(src, "b", "");
    putMemo(src, "c", large);
    const auto want = memos(src);
    ASSERT_EQ(std::get<2>(want[1]), true);

    ASSERT_EQ(DbiSetToBegin(src), 0);
    BATTblDesc copy = side(db_, "copy.kof");
    ASSERT_EQ(move(nullptr, src, &copy, nullptr, 4), 0);
    CursorObj* korex = openOk("copy.kof", XLT_LOGICAL);
    EXPECT_EQ(memos(korex), want);

    ASSERT_EQ(DbiSetToBegin(korex), 0);
    CursorObj* back = filled("back.db", fields, {});
    ASSERT_EQ(move(nullptr, korex, nullptr, back, 0), 0);
    EXPECT_EQ(memos(back), want);
    close(src);
    close(korex);
    ASSERT_EQ(DbiDeleteTable(db_, "src.db", nullptr), 0);
    ASSERT_EQ(DbiDeleteTable(db_, "copy.kof", nullptr), 0);
    EXPECT_EQ(memos(back), want) << "the copies hold their own BLOBs";
}

} // namespace
