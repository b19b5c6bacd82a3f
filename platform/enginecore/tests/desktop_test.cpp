/*
 * Drives a table engine through its Dbi and Ulx calls and checks what comes back: positions of
 * cursors, indexes, ranges, filters, searches, temporary tables, damaged files and limits on
 * names. The fixtures build on DesktopDb, whose db_, dir_ and open_ give the tests a database, its
 * directory on disk and the list of open cursors. A typical test creates a table, inserts records
 * through a cursor, moves that cursor or a second one, and compares the quantities or ids read
 * with a written-out list. The range and search tests compare with a plain model held in memory
 * instead, filled from a random generator of fixed seed, so a failing case comes back on the next
 * run.
 */
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "desktopfixture.h"
#include "filterbuffers.h"

namespace {

// Tests here work on a table of two fields and know a row by its QTY, so a whole table can be
// compared as a list of integers. People fills the table and Scan reads it back.
class Desktop : public DesktopDb {
protected:
    // A table of (NAME alpha 20, QTY long) holding the given quantities.
    CursorObj* People(const char* name, std::initializer_list<std::int32_t> qtys) {
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and so compile
        // only in functions that return void.
        EXPECT_EQ(Create(name, {Field("NAME", FLD_ZSTRING, 20), Field("QTY", FLD_INT32)}), 0);
        CursorObj* c = OpenOk(name, XLT_LOGICAL);
        for (std::int32_t q : qtys) Insert(c, q);
        return c;
    }
    // Builds the record in a buffer of the cursor's record size: initialise, put the two fields by
    // number (counted from 1), then insert. A failing ASSERT leaves only this helper, so the
    // calling test runs on after it.
    void Insert(CursorObj* c, std::int32_t qty) {
        std::vector<std::uint8_t> rec(RecordSize(c));
        ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
        // Twenty characters for NAME and the closing zero. The longest text, "row-2147483648",
        // takes 14.
        char name[21] = {};
        std::snprintf(name, sizeof name, "row%d", qty);
        ASSERT_EQ(DbiPutField(c, 1, rec.data(), name), 0);
        ASSERT_EQ(DbiPutField(c, 2, rec.data(), &qty), 0);
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    }
    // Reads the table from its start in the cursor's present order and gives the quantities. It
    // moves the cursor: a caller that cares about its position must set it again afterwards.
    static std::vector<std::int32_t> Scan(CursorObj* c) {
        std::vector<std::int32_t> out;
        std::vector<std::uint8_t> rec(RecordSize(c));
        EXPECT_EQ(DbiSetToBegin(c), 0);
        // Any answer but 0 ends the loop, an error as well as the end of the table, so a failed
        // read shows up as a list that is too short.
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
            std::int32_t q = 0;
            EXPECT_EQ(DbiGetField(c, 2, rec.data(), &q, nullptr), 0);
            out.push_back(q);
        }
        return out;
    }
    std::string TablePath(const char* file) { return dir_.File(file); }
};

// A cursor can stand in a crack, a place between records where nothing is current. The test meets
// three of them: before the first record, where a deleted record was, and past the last.
TEST_F(Desktop, CracksAtBothEndsAndAfterADelete) {
    CursorObj* c = People("crack", {1, 2, 3});
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(DbiSetToBegin(c), 0);
    EXPECT_EQ(DbiGetRecord(c, 0, rec.data(), nullptr), DBIERR_NOCURRREC);
    // Already in front of row 1, so there is nothing to step back to, and the cursor stays where
    // it can still read row 1 next.
    EXPECT_EQ(UlxGetPriorRecord(c, 0, rec.data(), nullptr), DBIERR_BOF);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    // The cursor is on 2 here. Deleting it leaves the crack between 1 and 3, so there is no
    // current record, and the next step forward gives 3.
    ASSERT_EQ(DbiDeleteRecord(c, nullptr), 0);
    EXPECT_EQ(DbiGetRecord(c, 0, rec.data(), nullptr), DBIERR_NOCURRREC);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    std::int32_t q = 0;
    DbiGetField(c, 2, rec.data(), &q, nullptr);
    EXPECT_EQ(q, 3);
    EXPECT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), DBIERR_EOF);
    // Asking again at the end gives the same answer and moves nothing; the steps back below depend
    // on that.
    EXPECT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), DBIERR_EOF);
    // From past the end the first step back lands on 3 and the second on 1, since 2 is gone.
    ASSERT_EQ(UlxGetPriorRecord(c, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(UlxGetPriorRecord(c, 0, rec.data(), nullptr), 0);
    DbiGetField(c, 2, rec.data(), &q, nullptr);
    EXPECT_EQ(q, 1);
}

TEST_F(Desktop, DeleteDuringAScanVisitsEveryRemainingRowOnce) {
    CursorObj* c = People("scan", {1, 2, 3, 4, 5, 6});
    std::vector<std::uint8_t> rec(RecordSize(c));
    std::vector<std::int32_t> seen;
    ASSERT_EQ(DbiSetToBegin(c), 0);
    while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
        std::int32_t q = 0;
        DbiGetField(c, 2, rec.data(), &q, nullptr);
        seen.push_back(q);
        // Deleting the current row leaves the cursor in its crack: after 2 goes, the next read
        // gives 3. A delete that moved on by itself would lose 3, and one that fell back would
        // give 1 again.
        if (q % 2 == 0) {
            ASSERT_EQ(DbiDeleteRecord(c, nullptr), 0);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Scan(c), (std::vector<std::int32_t>{1, 3, 5}));
    std::int32_t n = 0;
    // The count must follow the deletes as well: six rows less 2, 4 and 6.
    EXPECT_EQ(DbiGetRecordCount(c, &n), 0);
    EXPECT_EQ(n, 3);
}

TEST_F(Desktop, OtherCursorsSeeWritesAndADeletedCurrentRecord) {
    CursorObj* a = People("shared", {1, 2, 3});
    CursorObj* b = OpenOk("shared", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(a));
    // b has not been moved since it was opened, and its first read gives the first record: a new
    // cursor stands before it. Both cursors end up on row 2.
    ASSERT_EQ(DbiGetNextRecord(b, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(DbiGetNextRecord(b, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(DbiSetToBegin(a), 0);
    ASSERT_EQ(DbiGetNextRecord(a, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(DbiGetNextRecord(a, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(DbiDeleteRecord(a, nullptr), 0);
    // The cursor that deletes gets DBIERR_NOCURRREC on its own crack. One whose record was deleted
    // by another cursor is told so by a code of its own, and can still move on from there to 3.
    EXPECT_EQ(DbiGetRecord(b, 0, rec.data(), nullptr), DBIERR_KEYORRECDELETED);
    ASSERT_EQ(DbiGetNextRecord(b, 0, rec.data(), nullptr), 0);
    // Inserted through a after b was placed, and seen by b without opening it again.
    Insert(a, 9);
    EXPECT_EQ(Scan(b), (std::vector<std::int32_t>{1, 3, 9}));
}

// A modify that leaves every key field as it was changes the record where it lies: a walk of a
// secondary index that changes every record meets each once, another cursor keeps its place in
// the primary order and reads the new values, and filters judge them.
TEST_F(Desktop, ModifiesThatKeepTheKeysLeaveEveryCursorInItsPlace) {
    // The primary index is on K and BYD on D, while V belongs to no index. The walk may therefore
    // change V freely, and only a new D or K has to move a record.
    ASSERT_EQ(Create("inplace",
                     {Field("K", FLD_INT32), Field("D", FLD_INT32), Field("V", FLD_INT32)}, nullptr,
                     0, {Index("", "", {1}, 1), Index("BYD", "", {2})}),
              0);
    CursorObj* a = OpenOk("inplace", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(a));
    for (std::int32_t i = 0; i < 30; ++i) {
        // 7 and 30 share no factor, so K takes each value from 1 to 30 once, out of order: 1, 8,
        // 15, 22, 29, 6 and so on. D goes round 0 to 4, six rows each, and V is the insertion
        // number.
        const std::int32_t k = i * 7 % 30 + 1, d = i % 5;
        ASSERT_EQ(DbiInitRecord(a, rec.data()), 0);
        DbiPutField(a, 1, rec.data(), const_cast<std::int32_t*>(&k));
        DbiPutField(a, 2, rec.data(), const_cast<std::int32_t*>(&d));
        DbiPutField(a, 3, rec.data(), &i);
        ASSERT_EQ(DbiInsertRecord(a, 0, rec.data()), 0);
    }
    // Reads from the shared rec buffer, so it gives the record read last, whichever cursor read
    // it. The cursor passed in supplies only the layout of the fields.
    const auto field = [&](CursorObj* c, std::uint16_t n) {
        std::int32_t v = 0;
        EXPECT_EQ(DbiGetField(c, n, rec.data(), &v, nullptr), 0);
        return v;
    };
    CursorObj* b = OpenOk("inplace", XLT_LOGICAL); // in primary order: K = 1, 2, 3
    for (int i = 0; i < 3; ++i) ASSERT_EQ(DbiGetNextRecord(b, 0, rec.data(), nullptr), 0);
    // b stands on K = 3, which was inserted at i = 26 (26 * 7 % 30 + 1 = 3), so this is 26 and
    // must read 126 after the walk.
    const std::int32_t bValue = field(b, 3);
    ASSERT_EQ(DbiSwitchToIndex(&a, "BYD", nullptr, 0, 0), 0);
    ASSERT_EQ(DbiSetToBegin(a), 0);
    std::set<std::int32_t> seen;
    // Below the smallest D, which is 0, so the first row passes the check on order.
    std::int32_t lastD = -1;
    while (DbiGetNextRecord(a, 0, rec.data(), nullptr) == 0) {
        // The second member is false when K was already in the set, which is how a row met twice
        // would show. A modify that put its record further along the index would cause just that.
        EXPECT_TRUE(seen.insert(field(a, 1)).second);
        EXPECT_GE(field(a, 2), lastD);
        lastD = field(a, 2);
        std::int32_t v = field(a, 3) + 100;
        // The new V goes into the record as it was read, so K and D are written back unchanged and
        // the record keeps its place in both orders.
        ASSERT_EQ(DbiPutField(a, 3, rec.data(), &v), 0);
        ASSERT_EQ(DbiModifyRecord(a, rec.data(), 0), 0);
    }
    EXPECT_EQ(seen.size(), 30u);
    // Reads without moving: b must still be on K = 3 although every record was rewritten through
    // the other cursor.
    ASSERT_EQ(DbiGetRecord(b, 0, rec.data(), nullptr), 0);
    EXPECT_EQ(field(b, 1), 3);
    EXPECT_EQ(field(b, 3), bValue + 100);
    ASSERT_EQ(DbiGetNextRecord(b, 0, rec.data(), nullptr), 0);
    EXPECT_EQ(field(b, 1), 4);
    std::int32_t d = 9; // a key change still moves the record in its order
    // rec holds K = 4, which b has just read. With D at 9, above the 0 to 4 of the others, the row
    // becomes the last one in BYD, and that is where a, still in that order, looks for it below.
    ASSERT_EQ(DbiPutField(b, 2, rec.data(), &d), 0);
    ASSERT_EQ(DbiModifyRecord(b, rec.data(), 0), 0);
    ASSERT_EQ(UlxSetToEnd(a), 0);
    ASSERT_EQ(UlxGetPriorRecord(a, 0, rec.data(), nullptr), 0);
    EXPECT_EQ(field(a, 1), 4);
    // The filter V >= 100, with the two operands built by callbacks. V started as 0 to 29 and was
    // raised by 100 in every row, so all 30 pass only if the filter judges the changed values.
    Expr e;
    e.Binary(
        CANOP_GE, [&] { return e.Field("V"); }, [&] { return e.Integer(100); });
    void* filter = nullptr;
    ASSERT_EQ(DbiAddFilter(b, 0, 1, 0, e.Data(), nullptr, &filter), 0);
    // Adding a filter does not switch it on; without this call the count would be 30 whatever the
    // filter said.
    ASSERT_EQ(DbiActivateFilter(b, filter), 0);
    std::int32_t count = 0;
    ASSERT_EQ(DbiGetRecordCount(b, &count), 0);
    EXPECT_EQ(count, 30);
}

TEST_F(Desktop, WritesSurviveReopenAndModifyEmptyAndBlockReads) {
    CursorObj* c = People("keep", {10, 20, 30});
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    std::int32_t q = 11;
    ASSERT_EQ(DbiPutField(c, 2, rec.data(), &q), 0);
    ASSERT_EQ(DbiModifyRecord(c, rec.data(), 0), 0);
    // Closed and opened again, so that the scan reads what was stored. The name now carries its
    // extension and must lead to the same table.
    Close(c);
    c = OpenOk("keep.db", XLT_LOGICAL);
    EXPECT_EQ(Scan(c), (std::vector<std::int32_t>{11, 20, 30}));

    std::vector<std::uint8_t> block(RecordSize(c) * 2);
    // The count goes in as the number of records wanted and comes back as the number read. With
    // three rows, the first block holds 11 and 20 and answers 0; the second finds only 30, so it
    // sets the count to 1 and answers DBIERR_EOF.
    std::uint32_t count = 2;
    ASSERT_EQ(DbiSetToBegin(c), 0);
    EXPECT_EQ(DbiReadBlock(c, &count, block.data()), 0);
    EXPECT_EQ(count, 2u);
    count = 2;
    EXPECT_EQ(DbiReadBlock(c, &count, block.data()), DBIERR_EOF);
    EXPECT_EQ(count, 1u);

    ASSERT_EQ(DbiEmptyTable(c), 0);
    // The emptied table takes new rows through the same cursor. After reopening, only 7 may be
    // there: the rows from before the emptying must not come back.
    Insert(c, 7);
    Close(c);
    c = OpenOk("keep", XLT_LOGICAL);
    EXPECT_EQ(Scan(c), (std::vector<std::int32_t>{7}));
}

TEST_F(Desktop, BookmarksReturnToTheirRecord) {
    CursorObj* c = People("marks", {1, 2, 3});
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    std::uint32_t first = 0, second = 0;
    // A bookmark here is a 32-bit value held by the caller. The two are taken on rows 1 and 2, so
    // comparing the first with the second gives -1.
    ASSERT_EQ(UlxGetBookmark(c, &first), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(UlxGetBookmark(c, &second), 0);
    std::int32_t order = 0;
    ASSERT_EQ(UlxCompareBookmarks(c, &first, &second, &order), 0);
    EXPECT_EQ(order, -1);
    // Returns onto the record itself, so DbiGetRecord works at once. A search by key, in contrast,
    // stands before the record it finds.
    ASSERT_EQ(UlxSetToBookmark(c, &first), 0);
    ASSERT_EQ(DbiGetRecord(c, 0, rec.data(), nullptr), 0);
    std::int32_t q = 0;
    DbiGetField(c, 2, rec.data(), &q, nullptr);
    EXPECT_EQ(q, 1);
    // The bookmark outlives its record: going back to it answers that the record was deleted and
    // does not land on a neighbour.
    ASSERT_EQ(DbiDeleteRecord(c, nullptr), 0);
    EXPECT_EQ(UlxSetToBookmark(c, &first), DBIERR_KEYORRECDELETED);
}

// The last two arguments of Open ask for read-only and for exclusive use. An exclusive open fails
// while another cursor has the table, and while one holder has it exclusively others get in only
// for reading.
TEST_F(Desktop, ShareModesAndTheReadOnlyRetry) {
    People("excl", {1});
    CursorObj* second = nullptr;
    ASSERT_EQ(Open("excl", second, 0, 1), DBIERR_TABLEINUSE);
    // The cursor that People opened. People returned it, but the call above dropped the result, so
    // it is taken from the fixture's list.
    CursorObj* first = open_.back();
    Close(first);
    CursorObj* owner = nullptr;
    ASSERT_EQ(Open("excl", owner, 0, 1), 0);
    // Asking for write access is refused for lack of rights, not as a table in use. That tells a
    // caller to try again read-only, which the next line does with success.
    EXPECT_EQ(Open("excl", second, 0, 0), DBIERR_NOTSUFFRIGHTS);
    ASSERT_EQ(Open("excl", second, 1, 0), 0);
    std::vector<std::uint8_t> rec(RecordSize(second), 0);
    EXPECT_EQ(DbiInsertRecord(second, 0, rec.data()), DBIERR_NOTSUFFRIGHTS);
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(second, &p), 0);
    // EXPECT_EQ takes its arguments by reference, so the member is first copied into a local of
    // its own.
    const std::uint32_t rights = p.rights;
    EXPECT_EQ(rights, RIGHTS_READONLY);
}

TEST_F(Desktop, NamesAndExistence) {
    CursorObj* c = nullptr;
    EXPECT_EQ(Open("missing", c), DBIERR_NOSUCHTABLE);
    EXPECT_EQ(Create("t", {Field("A", FLD_INT16)}), 0);
    EXPECT_EQ(Create("t", {Field("A", FLD_INT16)}), DBIERR_TABLEEXISTS);
    // The last argument allows an existing table to be replaced; without it, the same name was
    // refused one line above.
    EXPECT_EQ(Create("t", {Field("B", FLD_INT32)}, nullptr, 1), 0);
    EXPECT_EQ(Create("../escape", {Field("A", FLD_INT16)}), DBIERR_INVALIDPARAM);
    // Field names are compared without regard to case, so "A" and "a" are duplicates.
    EXPECT_EQ(Create("dup", {Field("A", FLD_INT16), Field("a", FLD_INT16)}), DBIERR_INVALIDPARAM);
    EXPECT_EQ(Create("k", {Field("T", FLD_TIME)}, "KOREX"), DBIERR_INVALIDXLATION);
    ASSERT_EQ(Open("t", c), 0);
    // An open cursor blocks the delete. Once it is closed the delete works, and a second one finds
    // nothing to remove.
    EXPECT_EQ(DbiDeleteTable(db_, "t", nullptr), DBIERR_TABLEINUSE);
    Close(c);
    EXPECT_EQ(DbiDeleteTable(db_, "t", nullptr), 0);
    EXPECT_EQ(DbiDeleteTable(db_, "t", nullptr), DBIERR_NOSUCHTABLE);
}

// With CONFINE PATHS on (the default) a name may lead only into the directory of an open desktop
// database of the session or of PRIV, however the path is spelt.
TEST_F(Desktop, PathsLeadOnlyIntoOpenDatabasesAndPriv) {
    const std::filesystem::path own = dir_.Path(), other = dir_.MakeDir("other");
    char priv[DBI_PATH_LEN] = {};
    ASSERT_EQ(DbiGetDirectory(static_cast<DbObj*>(SysGetActiveSes()->privDb), 0, priv), 0);
    // The same answer is expected from creating and from opening. The second path goes down into
    // "other" and up again, so it ends in the database's own directory and is allowed. The last is
    // relative and looks harmless, but it leads into a directory below, which no open database
    // names.
    const struct {
        std::string name;
        DBIResult expected;
    } cases[] = {
        {(own / "full").string(), 0},
        {(own / "other" / ".." / "dotted").string(), 0},
        {(std::filesystem::path(priv) / "inpriv").string(), 0},
        {(other / "elsewhere").string(), DBIERR_INVALIDPARAM},
        {(own / ".." / "above").string(), DBIERR_INVALIDPARAM},
        {"other/relative", DBIERR_INVALIDPARAM},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Create(c.name.c_str(), {Field("A", FLD_INT16)}), c.expected) << c.name;
        CursorObj* t = nullptr;
        EXPECT_EQ(Open(c.name.c_str(), t), c.expected ? c.expected : 0) << c.name;
        // Closed before the next case; t is still null where the open was refused.
        if (t) Close(t);
    }
    // The path with ".." must have made its file in the directory it finally leads to, and the
    // refused one must have left nothing behind.
    EXPECT_TRUE(std::filesystem::exists(own / "dotted.db"));
    EXPECT_FALSE(std::filesystem::exists(other / "elsewhere.db"));
}

// Characters that no Windows file name holds make no file here either (0x2702); a name past
// what one file name (255) or a table's path (255, room left for the files beside it) holds
// answers 0x2717, at the exact edge.
TEST_F(Desktop, NamesWithBadCharactersOrPastTheirLimitsAreRefused) {
    for (const char* bad : {"a*b", "a?b", "a|b", "a<b", "a>b", "a\"b", "a\x01b", "sub\x1f/t"}) {
        EXPECT_EQ(Create(bad, {Field("A", FLD_INT16)}), DBIERR_INVALIDPARAM) << bad;
        CursorObj* c = nullptr;
        EXPECT_EQ(Open(bad, c), DBIERR_INVALIDPARAM) << bad;
    }
    // A refusal has to come before any file is made, so after eight bad names, each created and
    // opened, the directory still holds nothing.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
    // 253 characters and the three of ".db" make 256, one more than a file name may have.
    EXPECT_EQ(Create(std::string(253, 'n').c_str(), {Field("A", FLD_INT16)}), DBIERR_NAMETOOLONG)
        << "253 + .db";
    // The longest path: the directory, a separator, the name and ".db" make 255 characters.
    const std::size_t room = 255 - dir_.Path().size() - 1 - 3;
    // Makes sure that the path limit is the one being tested: with room below 252, even room + 1
    // and ".db" stay within the 255 of a file name. For a directory of 40 characters, room is 255
    // - 40 - 1 - 3 = 211. A directory too long for the sum would wrap the unsigned value round to
    // a huge one, and this stops that too.
    ASSERT_LT(room, 252u);
    EXPECT_EQ(Create(std::string(room + 1, 'p').c_str(), {Field("A", FLD_INT16)}),
              DBIERR_NAMETOOLONG);
    EXPECT_EQ(Create(std::string(room, 'p').c_str(), {Field("A", FLD_INT16)}), 0);
    CursorObj* c = nullptr;
    // A name of exactly the longest length must also open again, not just be created.
    EXPECT_EQ(Open(std::string(room, 'p').c_str(), c), 0);
}

TEST_F(Desktop, FullNamesResolveTheExtensionAsAnOpenDoes) {
    const std::filesystem::path own = dir_.Path();
    char full[DBI_PATH_LEN] = {};
    // With no type given the extension is ".db", and KOREX gives ".kof". An extension already in
    // the name is kept as written, case included. In "..db" the second dot does start one, since
    // it is not the leading character.
    const struct {
        const char* name;
        const char* type;
        std::string expected;
    } cases[] = {
        {"t", nullptr, (own / "t.db").string()},
        {"t", "KOREX", (own / "t.kof").string()},
        {"t.txt", nullptr, (own / "t.txt").string()},
        {"T.KOF", nullptr, (own / "T.KOF").string()},
        {".db", nullptr, (own / ".db.db").string()}, // a leading dot starts no extension
        {"a.b.db", nullptr, (own / "a.b.db").string()},
        {"..db", nullptr, (own / "..db").string()},
    };
    for (const auto& c : cases) {
        // No table has been created, so this is about names alone: the call answers without
        // needing the file.
        ASSERT_EQ(DbiFormFullName(db_, c.name, c.type, full), 0) << c.name;
        // Both sides are normalised first, so a different spelling of the same path does not count
        // as a difference.
        EXPECT_EQ(std::filesystem::path(full).lexically_normal(),
                  std::filesystem::path(c.expected).lexically_normal())
            << c.name;
    }
    // The same name through another database between two through this one: each resolves
    // into its own directory.
    const std::filesystem::path other = own / "other";
    std::filesystem::create_directory(other);
    DbObj* db2 = nullptr;
    ASSERT_EQ(
        DbiOpenDatabase(other.string().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db2),
        0);
    // The order matters: the same name is asked of one database, then the other, then the first
    // again, so an answer carried over from the previous call would point into the wrong
    // directory.
    for (DbObj* db : {db_, db2, db_}) {
        ASSERT_EQ(DbiFormFullName(db, "t", nullptr, full), 0);
        EXPECT_EQ(std::filesystem::path(full).lexically_normal(),
                  ((db == db_ ? own : other) / "t.db").lexically_normal());
    }
    EXPECT_EQ(DbiCloseDatabase(&db2), 0);
    EXPECT_EQ(DbiFormFullName(db_, "t", "NOSUCH", full), DBIERR_INVALIDXLATION);
    // A dot with nothing after it is not completed with the default extension; the name is taken
    // as that of no table.
    EXPECT_EQ(DbiFormFullName(db_, "t.", nullptr, full), DBIERR_NOSUCHTABLE);
    EXPECT_EQ(DbiFormFullName(db_, "", nullptr, full), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiFormFullName(db_, "t", nullptr, nullptr), DBIERR_INVALIDPARAM);
    // 250 and ".db" would fit as a file name, so only the length of the whole path can cause this
    // refusal.
    EXPECT_EQ(DbiFormFullName(db_, std::string(250, 'n').c_str(), nullptr, full),
              DBIERR_NAMETOOLONG); // the directory makes it too long
}

// Damage: a frame cut off at the end was never acknowledged and goes; anything else is refused.
TEST_F(Desktop, DamagedFilesAreRefusedAndACutLastFrameIsDropped) {
    CursorObj* c = People("dmg", {1, 2, 3});
    Close(c);
    const std::string path = TablePath("dmg.db");
    // The whole file as it lies on disk after the close. Each case below starts from these bytes,
    // so damage from one does not reach the next.
    const std::string good = dir_.Read("dmg.db");
    // rows counts only when expected is 0, since a refused file is not scanned.
    struct Case {
        const char* what;
        std::string bytes;
        DBIResult expected;
        std::size_t rows;
    };
    // XOR with a value other than zero always changes the byte, whatever it held, so a flipped
    // copy is sure to differ from the good one.
    auto flip = [&](std::size_t at) {
        std::string s = good;
        s[at] = static_cast<char>(s[at] ^ 0x55);
        return s;
    };
    std::string oldVersion = good;
    oldVersion[6] = 9;
    // Frames follow the header and the schema, one after another. Cutting five bytes from the end
    // spoils only the last insert, so rows 1 and 2 remain. A byte changed 80 from the end lies in
    // an earlier frame, with good data after it, and the whole file is refused.
    const std::vector<Case> cases = {
        {"cut in the last frame", good.substr(0, good.size() - 5), 0, 2},
        {"a middle frame damaged", flip(good.size() - 80), DBIERR_RECORDDAMAGED, 0},
        {"header damaged", flip(20), DBIERR_NOTTABLEFILE, 0},
        {"schema damaged", flip(530), DBIERR_NOTTABLEFILE, 0},
        {"unknown version", oldVersion, DBIERR_UNKNOWNVERSION, 0},
        {"cut in the header", good.substr(0, 100), DBIERR_NOTTABLEFILE, 0},
        {"empty", "", DBIERR_NOTTABLEFILE, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        dir_.Write("dmg.db", k.bytes);
        CursorObj* r = nullptr;
        // Opened read-only, so reading past the cut frame must not depend on being allowed to
        // repair the file.
        ASSERT_EQ(Open("dmg", r, 1), k.expected);
        if (k.expected) continue;
        EXPECT_EQ(Scan(r).size(), k.rows);
        // The next case overwrites the same file, so the cursor on it is closed first.
        Close(r);
    }
}

} // namespace

namespace {

// Tests of tables made by DbiCreateTempTable. They all ask for the same name, and the engine gives
// each table a name of its own, which NameOf reads back from the cursor.
class TempTables : public DesktopDb {
protected:
    DBIResult Temp(CursorObj*& c) {
        FLDDesc f[2] = {Field("K", FLD_INT32), Field("S", FLD_ZSTRING, 12)};
        CRTblDesc d{};
        std::strcpy(d.tableName, "_VORE000");
        d.fieldCount = 2;
        d.fields = f;
        const DBIResult rc = DbiCreateTempTable(db_, &d, &c);
        // The create call goes straight to the engine, so the new cursor is added by hand to the
        // list that the fixture keeps of open ones.
        if (rc == 0) open_.push_back(c);
        return rc;
    }
    // Also checks that the table is temporary, so this must not be called once the table has been
    // made permanent.
    static std::string NameOf(CursorObj* c) {
        CURProps p{};
        EXPECT_EQ(DbiGetCursorProps(c, &p), 0);
        const std::uint16_t temporary = p.temporary;
        EXPECT_EQ(temporary, 1);
        return p.tableName;
    }
    // Sets K only and leaves S blank. Each call ends with the cursor on the new record.
    static void Put(CursorObj* c, std::int32_t k) {
        std::vector<std::uint8_t> rec(RecordSize(c));
        ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
        ASSERT_EQ(DbiPutField(c, 1, rec.data(), &k), 0); // a fresh work table is in mode 2
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    }
};

TEST_F(TempTables, TwoWorkTablesOfOneNameCoexistAndGoWithTheirCursor) {
    CursorObj *a = nullptr, *b = nullptr;
    ASSERT_EQ(Temp(a), 0);
    ASSERT_EQ(Temp(b), 0);
    const std::string na = NameOf(a), nb = NameOf(b);
    // Both asked for "_VORE000", yet they must live in different files, as closing one removes its
    // file while the other is still in use.
    EXPECT_NE(na, nb);
    Put(a, 1);
    Put(b, 2);
    std::int32_t n = 0;
    ASSERT_EQ(DbiGetRecordCount(a, &n), 0);
    // Each table holds only its own row. A shared file would have given two.
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(std::filesystem::exists(dir_.File(na)));
    Close(a);
    // Closing the cursor removes the table's file; b's file stays because its cursor is still
    // open.
    EXPECT_FALSE(std::filesystem::exists(dir_.File(na)));
    EXPECT_TRUE(std::filesystem::exists(dir_.File(nb)));
}

// A block written to a temporary table without indexes or checks (records taken as they are)
// gives what inserts give: the records in order with rising ids, the cursor on the last one, and
// later inserts after them; one with a unique index or a required field still checks each
// record, and stops at the first it refuses.
TEST_F(TempTables, BlockWritesGiveWhatInsertsGive) {
    FLDDesc f[2] = {Field("K", FLD_INT32), Field("S", FLD_ZSTRING, 12)};
    // Makes a temporary table of the same two fields with the given indexes and checks. The
    // vectors come by value, so the descriptors the call points to live until it returns.
    const auto make = [&](std::vector<IDXDesc> xs, std::vector<VCHKDesc> checks) {
        CRTblDesc d{};
        std::strcpy(d.tableName, "_BLOCK");
        d.fieldCount = 2;
        d.fields = f;
        d.indexCount = static_cast<std::uint16_t>(xs.size());
        d.indexes = xs.data();
        d.validityCount = static_cast<std::uint16_t>(checks.size());
        d.validity = checks.data();
        CursorObj* c = nullptr;
        EXPECT_EQ(DbiCreateTempTable(db_, &d, &c), 0);
        open_.push_back(c);
        return c;
    };
    CursorObj* plain = make({}, {});
    // The three tables have the same fields and so the same record size, which lets one block be
    // written to each of them.
    const std::uint16_t size = RecordSize(plain);
    // The data holds one trap for each table that checks: the key 3 comes twice, at places 1 and
    // 3, and the record at place 1 gets no S. The plain table must take both without complaint.
    const std::vector<std::int32_t> keys = {5, 3, 9, 3};
    std::vector<std::uint8_t> block(std::size_t{size} * keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::uint8_t* rec = block.data() + i * size;
        ASSERT_EQ(DbiInitRecord(plain, rec), 0);
        std::int32_t k = keys[i];
        ASSERT_EQ(DbiPutField(plain, 1, rec, &k), 0);
        if (i != 1) {
            ASSERT_EQ(DbiPutField(plain, 2, rec, const_cast<char*>("text")), 0);
        }
    }
    std::uint32_t count = 4;
    // The count goes in as the number of records offered and comes back as the number written,
    // also when the call fails. The later cases rely on that to see where it stopped.
    ASSERT_EQ(UlxWriteBlock(plain, &count, block.data(), 0), 0);
    EXPECT_EQ(count, 4u);
    std::vector<std::uint8_t> rec(size);
    RECProps props{};
    ASSERT_EQ(DbiGetRecord(plain, 0, rec.data(), &props), 0); // on the last record written
    // The comparison is byte for byte with the last record of the block, so it proves both where
    // the cursor stands and that the record was stored unaltered.
    EXPECT_TRUE(std::equal(rec.begin(), rec.end(), block.end() - size));
    EXPECT_EQ(props.sequenceNumber, 4u);
    Put(plain, 7);
    ASSERT_EQ(DbiGetRecord(plain, 0, rec.data(), &props), 0);
    // The block's ids ran up to 4, and a single insert after it must go on from there with 5.
    EXPECT_EQ(props.sequenceNumber, 5u);
    std::vector<std::uint8_t> all;
    ASSERT_EQ(DbiSetToBegin(plain), 0);
    while (DbiGetNextRecord(plain, 0, rec.data(), nullptr) == 0)
        all.insert(all.end(), rec.begin(), rec.end());
    ASSERT_EQ(all.size(), std::size_t{size} * 5);
    // The first four records read back equal the block, in the order given and not in order of K.
    EXPECT_TRUE(std::equal(block.begin(), block.end(), all.begin()));

    // 5, 3 and 9 go in and the second 3 breaks the unique key. Three records stay written, and the
    // count says so.
    CursorObj* unique = make({Index("", "", {1}, 1)}, {});
    count = 4;
    EXPECT_EQ(UlxWriteBlock(unique, &count, block.data(), 0), DBIERR_KEYVIOL);
    EXPECT_EQ(count, 3u);
    // S is now required. The first record has a text and goes in; the second has none and stops
    // the write, so the count is 1.
    VCHKDesc required{};
    required.fieldNumber = 2;
    required.required = 1;
    CursorObj* checked = make({}, {required});
    count = 4;
    EXPECT_EQ(UlxWriteBlock(checked, &count, block.data(), 0), DBIERR_REQDERR);
    EXPECT_EQ(count, 1u);
}

TEST_F(TempTables, WorkTablesOfOneNameHaveFullNamesOfTheirOwn) {
    CursorObj *a = nullptr, *b = nullptr;
    ASSERT_EQ(Temp(a), 0);
    ASSERT_EQ(Temp(b), 0);
    char fa[DBI_PATH_LEN] = {}, fb[DBI_PATH_LEN] = {};
    ASSERT_EQ(DbiFormFullName(db_, NameOf(a).c_str(), nullptr, fa), 0);
    ASSERT_EQ(DbiFormFullName(db_, NameOf(b).c_str(), nullptr, fb), 0);
    EXPECT_STRNE(fa, fb);
    // The full name must be that of the file in use, not merely one that differs from the other
    // table's.
    EXPECT_TRUE(std::filesystem::exists(fa));
}

// A temporary table's rows reach its file when it is made permanent: then it holds every one.
TEST_F(TempTables, RowsPastSeveralBatchesAreInTheFileMadePermanent) {
    CursorObj* c = nullptr;
    ASSERT_EQ(Temp(c), 0);
    constexpr std::int32_t kRows = 40000; // some 2 MB of frames
    for (std::int32_t k = 1; k <= kRows; ++k) Put(c, k);
    ASSERT_EQ(DbiMakePermanent(c, "kept", 0), 0);
    // Closed and opened again under the new name, so that the count and the last row come from the
    // file and not from memory.
    Close(c);
    c = OpenOk("kept", XLT_LOGICAL);
    std::int32_t n = 0;
    ASSERT_EQ(DbiGetRecordCount(c, &n), 0);
    EXPECT_EQ(n, kRows);
    std::vector<std::uint8_t> rec(RecordSize(c));
    // Keys were inserted in rising order, so the last record must be 40000. That shows the tail of
    // the file is there and in its place, which the count alone does not.
    ASSERT_EQ(UlxSetToEnd(c), 0);
    ASSERT_EQ(UlxGetPriorRecord(c, 0, rec.data(), nullptr), 0);
    std::int32_t last = 0;
    ASSERT_EQ(DbiGetField(c, 1, rec.data(), &last, nullptr), 0);
    EXPECT_EQ(last, kRows);
}

// A temporary table is held in memory: emptying it touches no file. Made permanent (under its
// own name or a new one) after a few fills and empties, its file holds exactly the rows written
// since the last empty, and every write after.
TEST_F(TempTables, EmptiedAndMadePermanentItHoldsWhatCameAfterTheLastEmpty) {
    // The first pass gives the table a new name and the second keeps its own, so the "kept" left
    // by the first pass does not get in the way.
    for (const bool ownName : {false, true}) {
        SCOPED_TRACE(ownName);
        CursorObj* c = nullptr;
        ASSERT_EQ(Temp(c), 0);
        const std::string file = dir_.File(NameOf(c));
        // Time and size are both taken before the first write. Either alone could miss a change:
        // the clock may be coarse, and a rewrite may keep the length.
        const auto created = std::filesystem::last_write_time(file);
        const auto size = std::filesystem::file_size(file);
        // Keys run 0 to 49, then 100 to 149, then 200 to 249, each batch emptied again. None of
        // them is 7, 8 or 9 after the last empty, so a batch that leaked into the file would
        // lengthen the list compared at the end.
        for (std::int32_t round = 0; round < 3; ++round) {
            for (std::int32_t k = 0; k < 50; ++k) Put(c, 100 * round + k);
            ASSERT_EQ(DbiEmptyTable(c), 0);
        }
        Put(c, 7);
        Put(c, 8);
        EXPECT_EQ(std::filesystem::file_size(file), size);
        EXPECT_EQ(std::filesystem::last_write_time(file), created);
        ASSERT_EQ(DbiMakePermanent(c, ownName ? NameOf(c).c_str() : "kept", 0), 0);
        // Written after the change, so this row has to reach the permanent file through the same
        // cursor.
        Put(c, 9);
        CURProps p{};
        ASSERT_EQ(DbiGetCursorProps(c, &p), 0);
        // Asked for after the table was made permanent, and copied out because it is needed once
        // the cursor is closed.
        const std::string kept = p.tableName;
        Close(c);
        c = OpenOk(kept.c_str(), XLT_LOGICAL);
        std::vector<std::int32_t> keys;
        std::vector<std::uint8_t> rec(RecordSize(c));
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
            std::int32_t k = 0;
            ASSERT_EQ(DbiGetField(c, 1, rec.data(), &k, nullptr), 0);
            keys.push_back(k);
        }
        EXPECT_EQ(keys, (std::vector<std::int32_t>{7, 8, 9}));
        Close(c);
    }
}

TEST_F(TempTables, MadePermanentTheTableStaysWithItsRows) {
    CursorObj* c = nullptr;
    ASSERT_EQ(Temp(c), 0);
    Put(c, 5);
    ASSERT_EQ(Create("taken", {Field("A", FLD_INT16)}), 0);
    // The refusal must leave the temporary table as it was, with its row, so that the call with a
    // free name still works.
    EXPECT_EQ(DbiMakePermanent(c, "taken", 0), DBIERR_TABLEEXISTS);
    ASSERT_EQ(DbiMakePermanent(c, "answer", 0), 0);
    Put(c, 6);
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(c, &p), 0);
    // The cursor now goes by the new name, with the default extension added.
    EXPECT_STREQ(p.tableName, "answer.db");
    const std::uint16_t temporary = p.temporary;
    EXPECT_EQ(temporary, 0);
    Close(c);
    c = OpenOk("answer", XLT_LOGICAL);
    std::int32_t n = 0;
    ASSERT_EQ(DbiGetRecordCount(c, &n), 0);
    // Row 5 was written while the table was temporary and row 6 after it became permanent.
    EXPECT_EQ(n, 2);
}

} // namespace

namespace {

// Make creates a table of a text A and a long B for the given driver. It returns the result
// unchecked, since half of the use made of it is to expect refusals.
class Definitions : public DesktopDb {
protected:
    DBIResult Make(const char* name, const char* type, std::vector<IDXDesc> xs,
                   std::vector<VCHKDesc> checks = {}) {
        return Create(name, {Field("A", FLD_ZSTRING, 10), Field("B", FLD_INT32)}, type, 0, xs,
                      checks);
    }
};

TEST_F(Definitions, IndexesAndChecksAreStoredWithTheTable) {
    VCHKDesc required{};
    required.fieldNumber = 2;
    required.required = 1;
    // The primary index is given second here but must come back first, with byB after it under the
    // id 2.
    ASSERT_EQ(Make("defs", "SELVANE", {Index("byB", "", {2}), Index("", "", {1}, 1)}, {required}),
              0);
    CursorObj* c = OpenOk("defs");
    IDXDesc xs[2] = {};
    ASSERT_EQ(DbiGetIndexDescs(c, xs), 0);
    // The plus turns the member into a plain integer value, so that EXPECT_EQ does not bind a
    // reference to the struct's member.
    EXPECT_EQ(+xs[0].primary, 1);
    EXPECT_EQ(+xs[0].unique, 1);
    EXPECT_EQ(+xs[0].keyLength, 10);
    EXPECT_EQ(+xs[0].cost, 100);
    EXPECT_STREQ(xs[1].name, "byB");
    EXPECT_EQ(+xs[1].indexId, 2);
    EXPECT_EQ(+xs[1].cost, 200);
    IDXDesc one{};
    // 0 asks for the index now in use, and this cursor has not switched to any. The table's
    // indexes are numbered from 1, so 3 is one too many.
    EXPECT_EQ(DbiGetIndexDesc(c, 0, &one), DBIERR_INDEXFAILED);
    EXPECT_EQ(DbiGetIndexDesc(c, 3, &one), DBIERR_NOSUCHINDEX);
    VCHKDesc v{};
    ASSERT_EQ(DbiGetVchkDesc(c, 1, &v), 0);
    EXPECT_EQ(+v.fieldNumber, 2);
    EXPECT_EQ(DbiGetVchkDesc(c, 2, &v), DBIERR_NOSUCHVCHK);
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
    // A record that was only initialised has a blank B, which the stored check refuses.
    EXPECT_EQ(DbiInsertRecord(c, 0, rec.data()), DBIERR_REQDERR);
}

TEST_F(Definitions, DriverRulesForIndexes) {
    struct Case {
        const char* name;
        const char* type;
        std::vector<IDXDesc> xs;
        DBIResult expected;
    };
    // KOREX takes an index of one field that is not primary. In SELVANE a secondary index is
    // refused when no primary one stands beside it, unless the last argument of Index is 0, as in
    // s2. It also refuses two primary indexes, and a field number the table does not have.
    // RODAVADU takes no index at all here.
    const std::vector<Case> cases = {
        {"k1", "KOREX", {Index("", "TAG_A", {1})}, 0},
        {"k2", "KOREX", {Index("", "TAG_A", {1, 2})}, DBIERR_INDEXFAILED},
        {"k3", "KOREX", {Index("", "TAG_A", {1}, 1)}, DBIERR_INDEXFAILED},
        {"s1", "SELVANE", {Index("byA", "", {1})}, DBIERR_INDEXFAILED},
        {"s2", "SELVANE", {Index("byA", "", {1}, 0, 0)}, 0},
        {"s3", "SELVANE", {Index("", "", {1}, 1), Index("", "", {2}, 1)}, DBIERR_INVALIDPARAM},
        {"s4", "SELVANE", {Index("bad", "", {3}, 0, 0)}, DBIERR_INVALIDPARAM},
        {"r1", "RODAVADU", {Index("", "", {1})}, DBIERR_INDEXFAILED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case creates a table of a different name, so no result can come from a table left
        // by the case before.
        EXPECT_EQ(Make(k.name, k.type, k.xs), k.expected);
    }
}

} // namespace

namespace {

// Rows are known by N, the primary key, so an order can be written as a list of integers. The
// table has the same text under two indexes whose rules differ in direction and in case.
class Indexes : public DesktopDb {
protected:
    // (NAME alpha 10, N long) with a primary index on N and secondary ones on NAME.
    CursorObj* Table(std::initializer_list<std::pair<const char*, std::int32_t>> rows) {
        // The places in this list give the ids that the tests use: 1 for the primary index, 2 for
        // byName, 3 for down.
        std::vector<IDXDesc> xs = {Index("", "", {2}, 1), Index("byName", "", {1}),
                                   Index("down", "", {1})};
        xs[1].caseInsensitive = 1;
        xs[2].descending = 1;
        EXPECT_EQ(
            Create("ix", {Field("NAME", FLD_ZSTRING, 10), Field("N", FLD_INT32)}, nullptr, 0, xs),
            0);
        CursorObj* cur = OpenOk("ix", XLT_LOGICAL);
        for (const auto& [name, n] : rows) EXPECT_EQ(Put(cur, name, n), 0);
        return cur;
    }
    // Returns the result of the insert and does not assert it, so a test can also expect a key
    // violation.
    DBIResult Put(CursorObj* c, const char* name, std::int32_t n) {
        std::vector<std::uint8_t> rec(RecordSize(c));
        DbiInitRecord(c, rec.data());
        char text[11] = {};
        // At most 10 characters go into a zeroed buffer of 11, so the text is closed by a zero
        // even when the name is longer.
        std::strncpy(text, name, 10);
        DbiPutField(c, 1, rec.data(), text);
        DbiPutField(c, 2, rec.data(), &n);
        return DbiInsertRecord(c, 0, rec.data());
    }
    // Gives N in the order of the cursor's index, from the start, or from the end backwards when
    // direction is not positive.
    static std::vector<std::int32_t> Order(CursorObj* c, int direction = 1) {
        std::vector<std::int32_t> out;
        std::vector<std::uint8_t> rec(RecordSize(c));
        direction > 0 ? DbiSetToBegin(c) : UlxSetToEnd(c);
        while ((direction > 0 ? DbiGetNextRecord(c, 0, rec.data(), nullptr)
                              : UlxGetPriorRecord(c, 0, rec.data(), nullptr)) == 0) {
            std::int32_t n = 0;
            DbiGetField(c, 2, rec.data(), &n, nullptr);
            out.push_back(n);
        }
        return out;
    }
};

TEST_F(Indexes, EachIndexGivesItsOrderAndTheyAreKeptOnWrites) {
    CursorObj* c = Table({{"delta", 4}, {"Alpha", 1}, {"charlie", 3}, {"bravo", 2}});
    EXPECT_EQ(Order(c), (std::vector<std::int32_t>{1, 2, 3, 4})); // primary order is natural
    // The index was created as byName and is found without regard to case. It also sorts without
    // regard to case, so Alpha comes before bravo.
    ASSERT_EQ(DbiSwitchToIndex(&c, "BYNAME", nullptr, 0, 0), 0);
    EXPECT_EQ(Order(c), (std::vector<std::int32_t>{1, 2, 3, 4}));
    ASSERT_EQ(DbiSwitchToIndex(&c, "down", nullptr, 0, 0), 0);
    EXPECT_EQ(Order(c), (std::vector<std::int32_t>{4, 3, 2, 1})); // 'A' < lower case bytes
    EXPECT_EQ(Order(c, -1), (std::vector<std::int32_t>{1, 2, 3, 4}));
    // N = 3 is taken. The refused row must not be left in the other indexes either, as the order
    // read below would show.
    EXPECT_EQ(Put(c, "echo", 3), DBIERR_KEYVIOL);
    ASSERT_EQ(Put(c, "aaa", 9), 0);
    // By bytes, capital A is below small a, so descending gives delta, charlie, bravo, aaa and
    // then Alpha. The open cursor keeps its index through the insert.
    EXPECT_EQ(Order(c), (std::vector<std::int32_t>{4, 3, 2, 9, 1}));
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(c, &p), 0);
    EXPECT_EQ(+p.indexed, 1);
    EXPECT_EQ(+p.keySize, 10);
    IDXDesc cur{};
    // 0 now answers with the current index, since the cursor has switched to one.
    ASSERT_EQ(DbiGetIndexDesc(c, 0, &cur), 0);
    EXPECT_STREQ(cur.name, "down");
    EXPECT_EQ(DbiSwitchToIndex(&c, "nothing", nullptr, 0, 0), DBIERR_NOSUCHINDEX);
    ASSERT_EQ(DbiSwitchToIndex(&c, "nothing", nullptr, 2, 0), 0); // falls back to the id
    Close(c);
    c = OpenOk("ix", XLT_LOGICAL);
    ASSERT_EQ(DbiSwitchToIndex(&c, nullptr, nullptr, 2, 0), 0);
    // Without regard to case aaa sorts before Alpha, so 9 comes first. The indexes were stored
    // with the table and have the later insert in them.
    EXPECT_EQ(Order(c), (std::vector<std::int32_t>{9, 1, 2, 3, 4}));
}

TEST_F(Indexes, ADeleteInIndexOrderLeavesACrackBetweenItsNeighbours) {
    CursorObj* c = Table({{"b", 2}, {"a", 1}, {"c", 3}});
    ASSERT_EQ(DbiSwitchToIndex(&c, "byName", nullptr, 0, 0), 0);
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    // The rows were inserted as b, a, c but are read by name, so the cursor is on 2 between 1 and
    // 3. The crack must be between these neighbours in the index, not between those in order of
    // insertion.
    ASSERT_EQ(DbiDeleteRecord(c, nullptr), 0);
    std::int32_t n = 0;
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    DbiGetField(c, 2, rec.data(), &n, nullptr);
    EXPECT_EQ(n, 3);
    // Stepping back from 3 passes over the place of the deleted 2 and gives 1.
    ASSERT_EQ(UlxGetPriorRecord(c, 0, rec.data(), nullptr), 0);
    DbiGetField(c, 2, rec.data(), &n, nullptr);
    EXPECT_EQ(n, 1);
}

} // namespace

namespace {

// Every range, in ascending and descending order, gives the rows a brute-force filter gives, and
// counts them (by the places of its edges, the blank keys counted out: SELVANE's blank bytes,
// KOREX's blank text numbers).
class Ranges : public DesktopDb, public ::testing::WithParamInterface<const char*> {};

TEST_P(Ranges, RangeCasesMatchABruteForceFilter) {
    const bool korex = std::strcmp(GetParam(), "KOREX") == 0;
    std::vector<IDXDesc> xs = {Index("up", korex ? "UP" : "", {1}, 0, 0),
                               Index("down", korex ? "DOWN" : "", {1}, 0, 0)};
    xs[1].descending = 1;
    ASSERT_EQ(Create("ranges", {Field("N", FLD_FLOAT), Field("ID", FLD_FLOAT)}, GetParam(), 0, xs),
              0);
    CursorObj* cur = OpenOk(korex ? "ranges.kof" : "ranges", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(cur));
    std::mt19937 random(7);
    std::vector<std::optional<double>> values;
    for (std::int32_t id = 1; id <= 60; ++id) {
        std::optional<double> n;
        // About one row in eight stays blank. The others take whole numbers from -10 to 10, few
        // enough for 60 rows to hold many duplicates.
        if (random() % 8) n = static_cast<double>(random() % 21) - 10;
        values.push_back(n);
        double number = id;
        DbiInitRecord(cur, rec.data());
        // A null pointer stores a blank, which is not the same as storing 0.
        DbiPutField(cur, 1, rec.data(), n ? &*n : nullptr);
        DbiPutField(cur, 2, rec.data(), &number);
        ASSERT_EQ(DbiInsertRecord(cur, 0, rec.data()), 0);
    }
    // A bound is given as a whole record in the cursor's layout, of which only the key field is
    // read.
    auto keyRecord = [&](double v) {
        std::vector<std::uint8_t> k(rec.size());
        DbiInitRecord(cur, k.data());
        DbiPutField(cur, 1, k.data(), &v);
        return k;
    };
    // Bounds as values, low below high, whatever the index's direction. An absent one leaves that
    // end open.
    struct Case {
        std::optional<std::int32_t> low, high;
        bool lowIncl, highIncl;
    };
    // Several cases must come out empty: (2, 2] has no room for a value, 11 to 20 lies above the
    // largest value, and 4 to -4 has its ends crossed. The one open at both ends must give every
    // row, blanks included.
    const std::vector<Case> cases = {
        {-3, 4, true, true},
        {-3, 4, false, false},
        {std::nullopt, 0, true, false},
        {5, std::nullopt, false, true},
        {2, 2, true, true},
        {2, 2, false, true},
        {11, 20, true, true},
        {std::nullopt, std::nullopt, true, true},
        {4, -4, true, true},
    };
    for (const char* name : {"up", "down"}) {
        const bool down = std::strcmp(name, "down") == 0;
        const char* tag = down ? "DOWN" : "UP"; // KOREX's indexes go by their tags
        ASSERT_EQ(DbiSwitchToIndex(&cur, korex ? nullptr : name, korex ? tag : nullptr, 0, 0), 0);
        for (const Case& k : cases) {
            SCOPED_TRACE(::testing::Message()
                         << name << " " << k.low.value_or(-99) << ".." << k.high.value_or(99));
            // Bounds go in index order: the low bound of a descending index is the larger.
            auto lo = down ? k.high : k.low, hi = down ? k.low : k.high;
            // The inclusive flags change places together with their bounds. For -3 to 4 on the
            // descending index the low bound is 4 and the high one -3.
            const bool loIncl = down ? k.highIncl : k.lowIncl,
                       hiIncl = down ? k.lowIncl : k.highIncl;
            auto loRec = lo ? keyRecord(*lo) : std::vector<std::uint8_t>();
            auto hiRec = hi ? keyRecord(*hi) : std::vector<std::uint8_t>();
            ASSERT_EQ(DbiSetRange(cur, 0, 1, 0, lo ? loRec.data() : nullptr, loIncl, 1, 0,
                                  hi ? hiRec.data() : nullptr, hiIncl),
                      0);
            // Sets that keep duplicates: the order does not matter here, but a row read twice
            // would still show.
            std::multiset<std::int32_t> got, want;
            // There is no call to go to the start: setting the range must leave the cursor before
            // its first row.
            while (DbiGetNextRecord(cur, 0, rec.data(), nullptr) == 0) {
                double id = 0;
                DbiGetField(cur, 2, rec.data(), &id, nullptr);
                got.insert(static_cast<std::int32_t>(id));
            }
            const bool bounded = k.low || k.high;
            for (std::int32_t id = 1; id <= 60; ++id) {
                const auto& v = values[id - 1];
                // A blank is outside any range that has a bound. The skip is also what makes it
                // right to read *v in the two lines after.
                if (bounded && !v) continue;
                if (k.low && (*v < *k.low || (*v == *k.low && !k.lowIncl))) continue;
                if (k.high && (*v > *k.high || (*v == *k.high && !k.highIncl))) continue;
                want.insert(id);
            }
            EXPECT_EQ(got, want);
            std::int32_t count = 0;
            ASSERT_EQ(DbiGetRecordCount(cur, &count), 0);
            EXPECT_EQ(count, static_cast<std::int32_t>(want.size()));
        }
    }
    ASSERT_EQ(DbiSwitchToIndex(&cur, nullptr, nullptr, 0, 0), 0);
    // Without an index in use there is no order for a range to run in, so it is refused.
    EXPECT_EQ(DbiSetRange(cur, 0, 1, 0, rec.data(), 1, 0, 0, nullptr, 1), DBIERR_NOASSOCINDEX);
}
INSTANTIATE_TEST_SUITE_P(Drivers, Ranges, ::testing::Values("SELVANE", "KOREX"));

} // namespace

namespace {

// Ranges over keys of two fields at their exact edges, against a brute-force reading of the
// same rows: every bound inclusive and exclusive, of one field or two, of a string cut to one
// character, given as a record or as a packed key, with blanks, duplicates and each type's
// extreme values (whose key bytes are all ones), over ascending and descending indexes, through
// the table's own layout and through a field map; equal ends given in one buffer or in two;
// each range set on a cursor that stands wherever the last one left it (and searched from where
// the last one began), read forwards, in a block, backwards and counted.
class RangeEdges : public DesktopDb {
protected:
    // A row as the tests know it, apart from any table layout. An absent value stands for a blank
    // field.
    struct Row {
        std::int32_t id = 0;
        std::optional<std::string> s;
        std::optional<std::int16_t> a;
        std::optional<std::int32_t> b;
        std::optional<double> c;
    };
    // One end of a range. count is the number of key fields that take part, and length, when not
    // 0, cuts the last of them to that many characters. With direct the key is handed over packed
    // and not as a record.
    struct Bound {
        Row key;
        std::uint16_t count = 0, length = 0;
        bool inclusive = true, direct = false;
    };
    // A cursor and where it shows each field (S, A, B, C, ID).
    struct View {
        // Lets the same code work on a cursor with the table's layout and on one with a field map:
        // a field is always looked up through field[], never by a fixed number.
        CursorObj* cursor;
        std::uint16_t field[5];
    };
    // Indexes into View::field, also used to name the fields of a key. They count from 0, while
    // the engine's field numbers count from 1.
    static constexpr std::uint16_t kS = 0, kA = 1, kB = 2, kC = 3, kId = 4;

    static std::vector<std::uint8_t> RecordOf(const View& v, const Row& r) {
        std::vector<std::uint8_t> rec(RecordSize(v.cursor));
        DbiInitRecord(v.cursor, rec.data());
        char text[4] = {};
        if (r.s) std::strncpy(text, r.s->c_str(), 3);
        // The zeros given to absent values are never stored, since a null pointer is passed for
        // those fields below.
        std::int16_t a = r.a.value_or(0);
        std::int32_t b = r.b.value_or(0), id = r.id;
        double c = r.c.value_or(0);
        EXPECT_EQ(DbiPutField(v.cursor, v.field[kS], rec.data(), r.s ? text : nullptr), 0);
        EXPECT_EQ(DbiPutField(v.cursor, v.field[kA], rec.data(), r.a ? &a : nullptr), 0);
        EXPECT_EQ(DbiPutField(v.cursor, v.field[kB], rec.data(), r.b ? &b : nullptr), 0);
        EXPECT_EQ(DbiPutField(v.cursor, v.field[kC], rec.data(), r.c ? &c : nullptr), 0);
        EXPECT_EQ(DbiPutField(v.cursor, v.field[kId], rec.data(), &id), 0);
        return rec;
    }
    // Field f of two rows as the index compares it, a blank first; limit cuts a string short.
    static int CompareField(std::uint16_t f, const Row& x, const Row& y, unsigned limit) {
        const auto order = [](const auto& p, const auto& q) {
            // Two blanks are equal, and a blank comes before any value: with p blank and q present
            // the result is 0 - 1 = -1.
            if (!p || !q) return (p ? 1 : 0) - (q ? 1 : 0);
            return *p < *q ? -1 : *q < *p ? 1 : 0;
        };
        switch (f) {
        case kS: {
            auto cut = [&](const std::optional<std::string>& t) {
                // Cut to one character, "ab" and "a" compare as equal; a limit of 0 leaves the
                // text whole.
                return t && limit ? std::optional(t->substr(0, limit)) : t;
            };
            return order(cut(x.s), cut(y.s));
        }
        case kA:
            return order(x.a, y.a);
        case kB:
            return order(x.b, y.b);
        default:
            return order(x.c, y.c);
        }
    }
    // Compares field by field until one differs. A count of 0 means the whole key. The cut applies
    // only to the last field compared, so with the key S, A and a count of 2 it would not touch S.
    static int CompareKey(const std::vector<std::uint16_t>& key, const Row& x, const Row& y,
                          unsigned count = 0, unsigned lastLength = 0) {
        const unsigned n = count ? count : static_cast<unsigned>(key.size());
        for (unsigned i = 0; i < n; ++i)
            if (int c = CompareField(key[i], x, y, i + 1 == n ? lastLength : 0)) return c;
        return 0;
    }
    static bool IsBlank(std::uint16_t f, const Row& r) {
        return f == kS ? !r.s : f == kA ? !r.a : f == kB ? !r.b : !r.c;
    }

    // The ids in the range, in the index's order.
    static std::vector<std::int32_t> Expected(const std::vector<Row>& rows,
                                              const std::vector<std::uint16_t>& key, bool down,
                                              const std::optional<Bound>& low,
                                              const std::optional<Bound>& high) {
        const int sign = down ? -1 : 1;
        std::vector<const Row*> in;
        for (const Row& r : rows) {
            // Only a blank in the first key field puts a row outside a bounded range; a blank in
            // the second one is compared like any other value.
            if ((low || high) && IsBlank(key[0], r)) continue;
            if (low) {
                // The sign turns the comparison into index order. In a descending index with the
                // low bound at 2, a row with 5 compares as 1, becomes -1 and lies before the
                // range.
                const int c = sign * CompareKey(key, r, low->key, low->count, low->length);
                if (c < 0 || (c == 0 && !low->inclusive)) continue;
            }
            if (high) {
                const int c = sign * CompareKey(key, r, high->key, high->count, high->length);
                if (c > 0 || (c == 0 && !high->inclusive)) continue;
            }
            in.push_back(&r);
        }
        std::sort(in.begin(), in.end(), [&](const Row* x, const Row* y) {
            const int c = CompareKey(key, *x, *y);
            // Rows with equal keys follow their ids, and the sign reverses this too, so a
            // descending index is the exact mirror of the ascending one.
            return sign * (c ? c : (x->id > y->id) - (x->id < y->id)) < 0;
        });
        std::vector<std::int32_t> ids;
        for (const Row* r : in) ids.push_back(r->id);
        return ids;
    }

    // Reads on from where the cursor stands and does not go to either end first. The caller
    // chooses the start, and may stop after a few rows.
    static std::vector<std::int32_t> Read(const View& v, int direction, int most = 1 << 30) {
        std::vector<std::uint8_t> rec(RecordSize(v.cursor));
        std::vector<std::int32_t> ids;
        while (static_cast<int>(ids.size()) < most &&
               (direction > 0 ? DbiGetNextRecord(v.cursor, 0, rec.data(), nullptr)
                              : UlxGetPriorRecord(v.cursor, 0, rec.data(), nullptr)) == 0) {
            std::int32_t id = 0;
            DbiGetField(v.cursor, v.field[kId], rec.data(), &id, nullptr);
            ids.push_back(id);
        }
        return ids;
    }

    // The ids of one block read of every record to the end.
    static std::vector<std::int32_t> ReadBlock(const View& v) {
        const std::uint16_t size = RecordSize(v.cursor);
        // Room for 130 records when the table has 120, so one call is sure to reach the end,
        // answer DBIERR_EOF and put the number read into n.
        std::vector<std::uint8_t> block(std::size_t{size} * 130);
        std::uint32_t n = 130;
        EXPECT_EQ(DbiReadBlock(v.cursor, &n, block.data()), DBIERR_EOF);
        std::vector<std::int32_t> ids(n);
        for (std::uint32_t i = 0; i < n; ++i)
            DbiGetField(v.cursor, v.field[kId], block.data() + std::size_t{i} * size, &ids[i],
                        nullptr);
        return ids;
    }

    // With oneBuffer, both ends are given in the low end's buffer (an equality range, as the
    // query engine sets one), else each in its own.
    static DBIResult SetRange(const View& v, const std::optional<Bound>& low,
                              const std::optional<Bound>& high, bool oneBuffer = false) {
        // Gives the buffer for one end: empty when the end is open, a record, or the key packed
        // from that record. Packing uses the cursor's current index, so the index must be switched
        // to before this is called.
        const auto form = [&](const std::optional<Bound>& b) {
            if (!b) return std::vector<std::uint8_t>();
            std::vector<std::uint8_t> rec = RecordOf(v, b->key);
            if (!b->direct) return rec;
            std::vector<std::uint8_t> key(rec.size());
            EXPECT_EQ(UlxExtractKey(v.cursor, rec.data(), key.data()), 0);
            return key;
        };
        std::vector<std::uint8_t> l = form(low), h = form(high);
        // One call takes one form for both bounds.
        const bool direct = (low && low->direct) || (high && high->direct);
        // An open end passes a null pointer with a count of 0. Using one buffer for both needs a
        // low end to be there and the high key to equal it, which the test below sees to.
        return DbiSetRange(v.cursor, direct, low ? low->count : 0, low ? low->length : 0,
                           low ? l.data() : nullptr, low ? low->inclusive : 1,
                           high ? high->count : 0, high ? high->length : 0,
                           high ? (oneBuffer ? l : h).data() : nullptr, high ? high->inclusive : 1);
    }
};

TEST_F(RangeEdges, EveryBoundAtItsEdgeGivesTheRowsABruteForceReadingGives) {
    struct Key {
        const char* name;
        std::vector<std::uint16_t> fields; // of S, A, B, C
        bool down;
    };
    const std::vector<Key> keys = {{"sa", {kS, kA}, false},  {"ab", {kA, kB}, false},
                                   {"cb", {kC, kB}, false},  {"sa_d", {kS, kA}, true},
                                   {"ab_d", {kA, kB}, true}, {"cb_d", {kC, kB}, true}};
    std::vector<IDXDesc> xs;
    for (const Key& k : keys) {
        // The field names here count from 0 and the index descriptor counts from 1, hence the two
        // additions.
        xs.push_back(Index(k.name, "",
                           {static_cast<std::uint16_t>(k.fields[0] + 1),
                            static_cast<std::uint16_t>(k.fields[1] + 1)},
                           0, 0));
        xs.back().descending = k.down;
    }
    ASSERT_EQ(Create("edges",
                     {Field("S", FLD_ZSTRING, 3), Field("A", FLD_INT16), Field("B", FLD_INT32),
                      Field("C", FLD_FLOAT), Field("ID", FLD_INT32)},
                     nullptr, 0, xs),
              0);
    View plain{OpenOk("edges", XLT_LOGICAL), {1, 2, 3, 4, 5}};
    // These numbers must agree with the order of the map below: ID first, then B, A, C and S, so S
    // is field 5 and ID is field 1.
    View mapped{OpenOk("edges", XLT_LOGICAL), {5, 3, 2, 4, 1}};
    FLDDesc map[] = {Field("ID", 0), Field("B", 0), Field("A", 0), Field("C", 0), Field("S", 0)};
    ASSERT_EQ(DbiSetFieldMap(mapped.cursor, 5, map), 0);

    const std::vector<std::string> texts = {"a", "ab", "b", "ba", "c"};
    const std::vector<std::int16_t> as = {-32767, -1, 0, 1, 2, 32767};
    const std::vector<std::int32_t> bs = {INT32_MIN + 1, -2, 0, 1, 3, INT32_MAX};
    const std::vector<double> cs = {-DBL_MAX, -1.5, 0.0, 2.5, DBL_MAX};
    std::mt19937 random(20);
    // Gives a blank about once in six calls and otherwise one of the pool's values, drawn evenly.
    // The pools are small, so equal keys are common.
    const auto pick = [&](const auto& pool) {
        std::optional<typename std::decay_t<decltype(pool)>::value_type> v;
        if (random() % 6) v = pool[random() % pool.size()];
        return v;
    };
    const auto some = [&] {
        Row r;
        // The commas fix the order of the draws, so the same seed gives the same rows everywhere.
        r.s = pick(texts), r.a = pick(as), r.b = pick(bs), r.c = pick(cs);
        return r;
    };
    std::vector<Row> rows;
    for (std::int32_t id = 1; id <= 120; ++id) {
        Row r = some();
        r.id = id;
        std::vector<std::uint8_t> rec = RecordOf(plain, r);
        ASSERT_EQ(DbiInsertRecord(plain.cursor, 0, rec.data()), 0);
        // rows mirrors the table record for record, and the expected results are worked out from
        // it.
        rows.push_back(r);
    }
    for (View* v : {&plain, &mapped}) {
        for (const Key& k : keys) {
            ASSERT_EQ(DbiSwitchToIndex(&v->cursor, k.name, nullptr, 0, 0), 0);
            for (int n = 0; n < 150; ++n) {
                // One end in five is open. Half of the keys are taken from existing rows, so that
                // the bound falls exactly on a record, where inclusive and exclusive differ.
                const auto bound = [&]() -> std::optional<Bound> {
                    if (random() % 5 == 0) return std::nullopt;
                    Bound b;
                    b.key = random() % 2 ? rows[random() % rows.size()] : some();
                    b.count = static_cast<std::uint16_t>(1 + random() % 2);
                    // A cut makes sense only when the last field that counts is the text, which
                    // here means the first field of the S, A key.
                    if (k.fields[b.count - 1u] == kS && random() % 2) b.length = 1;
                    b.inclusive = random() % 2;
                    return b;
                };
                std::optional<Bound> low = bound(), high = bound();
                bool oneBuffer = false;
                // A third of the ranges with a low end get equal ends. The high end still draws
                // its own inclusive flag, so some of them are half open and must be empty.
                if (random() % 3 == 0 && low) {
                    high = low, high->inclusive = random() % 2;
                    oneBuffer = random() % 2;
                }
                // Drawn once for both ends, because one call takes both bounds in the same form.
                const bool direct = random() % 4 == 0;
                if (low) low->direct = direct;
                if (high) high->direct = direct;
                SCOPED_TRACE(::testing::Message()
                             << (v == &plain ? "plain " : "mapped ") << k.name << " case " << n);
                ASSERT_EQ(SetRange(*v, low, high, oneBuffer), 0);
                const std::vector<std::int32_t> want = Expected(rows, k.fields, k.down, low, high);
                // The first read does not go to the start, so it also checks that setting the
                // range placed the cursor. The block read, the read backwards and the count must
                // then agree with the same list.
                EXPECT_EQ(Read(*v, 1), want);
                ASSERT_EQ(DbiSetToBegin(v->cursor), 0);
                EXPECT_EQ(ReadBlock(*v), want);
                ASSERT_EQ(UlxSetToEnd(v->cursor), 0);
                EXPECT_EQ(Read(*v, -1), std::vector<std::int32_t>(want.rbegin(), want.rend()));
                std::int32_t count = -1;
                ASSERT_EQ(DbiGetRecordCount(v->cursor, &count), 0);
                EXPECT_EQ(count, static_cast<std::int32_t>(want.size()));
                // The next range is set where this one leaves the cursor: on a record, at
                // either end, or past its end.
                ASSERT_EQ(DbiSetToBegin(v->cursor), 0);
                Read(*v, 1, static_cast<int>(random() % 4));
            }
        }
    }
}

// An equality range's read starts where its set-up found the range to begin, and the next
// range's search starts there too: writes through another cursor in between (a record of the
// key, which a descending order puts first; records just before the range, in its leaf or
// enough to split it; the range's first record deleted) are seen as a fresh search sees them.
TEST_F(RangeEdges, WritesBetweenSettingARangeAndReadingItAreSeen) {
    std::vector<IDXDesc> xs = {Index("up", "", {1}, 0, 0), Index("down", "", {1}, 0, 0)};
    xs[1].descending = 1;
    ASSERT_EQ(Create("eq", {Field("K", FLD_INT32), Field("ID", FLD_INT32)}, nullptr, 0, xs), 0);
    CursorObj* reader = OpenOk("eq", XLT_LOGICAL);
    CursorObj* writer = OpenOk("eq", XLT_LOGICAL);
    std::vector<std::pair<std::int32_t, std::int32_t>> rows; // key, id
    // Two buffers shared by the helpers below: rec for the records of both cursors, key for the
    // bounds of their ranges.
    std::vector<std::uint8_t> rec(RecordSize(reader)), key(rec.size());
    const auto insert = [&](std::int32_t k) {
        const auto id = static_cast<std::int32_t>(rows.size() + 1);
        DbiInitRecord(writer, rec.data());
        DbiPutField(writer, 1, rec.data(), &k);
        DbiPutField(writer, 2, rec.data(), const_cast<std::int32_t*>(&id));
        ASSERT_EQ(DbiInsertRecord(writer, 0, rec.data()), 0);
        rows.emplace_back(k, id);
    };
    // One buffer serves as both ends, both inclusive. eraseFirst fills it again for the writer
    // while the reader's range is set, so the reader's range must hold without the buffer's former
    // contents.
    const auto setRange = [&](CursorObj* c, std::int32_t k) {
        DbiInitRecord(c, key.data());
        DbiPutField(c, 1, key.data(), &k);
        return DbiSetRange(c, 0, 1, 0, key.data(), 1, 1, 0, key.data(), 1);
    };
    // The ids of key k in the order's direction (equal keys in id order, reversed descending).
    const auto wanted = [&](std::int32_t k, bool down) {
        std::vector<std::int32_t> ids;
        for (const auto& [rk, id] : rows)
            if (rk == k) ids.push_back(id);
        if (down) std::reverse(ids.begin(), ids.end());
        return ids;
    };
    // Reads from where setting the range left the reader. Going to the start first would search
    // afresh and miss the case under test.
    const auto read = [&] {
        std::vector<std::int32_t> ids;
        while (DbiGetNextRecord(reader, 0, rec.data(), nullptr) == 0) {
            std::int32_t id = 0;
            DbiGetField(reader, 2, rec.data(), &id, nullptr);
            ids.push_back(id);
        }
        return ids;
    };
    // Deletes the record of key k with the lowest id.
    const auto eraseFirst = [&](std::int32_t k) {
        // In ascending order, records of one key go by id, so the first one in the range is the
        // one with the lowest id. The writer gives up the index again at the end.
        ASSERT_EQ(DbiSwitchToIndex(&writer, "up", nullptr, 0, 0), 0);
        ASSERT_EQ(setRange(writer, k), 0);
        ASSERT_EQ(DbiGetNextRecord(writer, 0, rec.data(), nullptr), 0);
        std::int32_t id = 0;
        DbiGetField(writer, 2, rec.data(), &id, nullptr);
        ASSERT_EQ(DbiDeleteRecord(writer, nullptr), 0);
        std::erase(rows, std::pair{k, id});
        ASSERT_EQ(DbiSwitchToIndex(&writer, nullptr, nullptr, 0, 0), 0);
    };
    // The cases start at key 5 and move up by 5 for each of the 6 writes in both directions, so
    // the largest key they touch is 63.
    for (std::int32_t k = 0; k < 80; ++k) // past the keys the cases below reach
        for (int copy = 0; copy < 3; ++copy) insert(k);
    struct Write {
        const char* what;
        std::function<void(std::int32_t k, bool down)> apply;
    };
    // What comes just before the range depends on the direction: key k - 1 in ascending order and
    // k + 1 in descending order.
    const std::vector<Write> writes = {
        {"nothing", [](std::int32_t, bool) {}},
        {"a record of the key", [&](std::int32_t k, bool) { insert(k); }},
        {"a record just before the range",
         [&](std::int32_t k, bool down) { insert(down ? k + 1 : k - 1); }},
        {"enough before it to split its leaf",
         [&](std::int32_t k, bool down) {
             for (int i = 0; i < 200; ++i) insert(down ? k + 1 : k - 1);
         }},
        {"a record just before it deleted",
         [&](std::int32_t k, bool down) { eraseFirst(down ? k + 1 : k - 1); }},
        {"its first record deleted", [&](std::int32_t k, bool) { eraseFirst(k); }},
    };
    std::int32_t k = 5;
    for (const bool down : {false, true}) {
        ASSERT_EQ(DbiSwitchToIndex(&reader, down ? "down" : "up", nullptr, 0, 0), 0);
        for (const Write& w : writes)
            for (const bool again : {false, true}) { // read this range, or set the next one
                SCOPED_TRACE(::testing::Message() << (down ? "down, " : "up, ") << w.what
                                                  << (again ? ", next range" : ""));
                ASSERT_EQ(setRange(reader, k), 0);
                w.apply(k, down);
                // The first range is left unread, so the second search sets out from a start that
                // the write may have moved.
                if (again) {
                    ASSERT_EQ(setRange(reader, ++k), 0);
                }
                EXPECT_EQ(read(), wanted(k, down));
                // Steps far enough that no case reads a key which an earlier case changed.
                k += 2;
            }
    }
}

} // namespace

namespace {

// Collects the client data of each call to MultipleOf in the order of the calls. It is shared by
// the whole program, so a test empties it before the step it wants to watch.
std::vector<std::uint32_t> filterCalls;

// Accepts records whose N (a long at offset 0) is a multiple of clientData; the high half of
// the answer is ignored.
std::uint32_t ULX_API MultipleOf(std::uint32_t clientData, void* record, std::uint32_t) {
    filterCalls.push_back(clientData);
    const auto* b = static_cast<const std::uint8_t*>(record); // SELVANE: big-endian, sign flipped
    // Puts the bytes together with the most significant first; turning the top bit over then
    // restores the sign. Stored as 80 00 00 06, the value comes out as 6. Stored as 7F FF FF FF,
    // it comes out as -1.
    const std::uint32_t u =
        std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    const auto n = static_cast<std::int32_t>(u ^ 0x80000000u);
    // Both answers have a bit set in the high half, so a caller that tested the whole value would
    // accept every record. clientData is the divisor and must not be 0.
    return n % static_cast<std::int32_t>(clientData) == 0 ? 0x10000 | 1 : 0x10000;
}

class Filters : public DesktopDb {};

TEST_F(Filters, CallbackFiltersRunByPriorityAndApplyToMovesAndCounts) {
    ASSERT_EQ(Create("f", {Field("N", FLD_INT32)}), 0);
    CursorObj* c = OpenOk("f", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(c));
    for (std::int32_t n = 1; n <= 12; ++n) {
        DbiInitRecord(c, rec.data());
        DbiPutField(c, 1, rec.data(), &n);
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    }
    void *byThree = nullptr, *byTwo = nullptr;
    auto cb = reinterpret_cast<void*>(&MultipleOf);
    // Added against the order of their priorities, the 5 before the 1, so that running them in
    // order of adding would fail the check on filterCalls[0].
    ASSERT_EQ(DbiAddFilter(c, 3, 5, 0, nullptr, cb, &byThree), 0);
    ASSERT_EQ(DbiAddFilter(c, 2, 1, 0, nullptr, cb, &byTwo), 0);
    std::int32_t count = 0;
    ASSERT_EQ(DbiGetRecordCount(c, &count), 0);
    EXPECT_EQ(count, 12); // filters start inactive
    // A null filter switches on all filters of the cursor at once.
    ASSERT_EQ(DbiActivateFilter(c, nullptr), 0);
    filterCalls.clear();
    ASSERT_EQ(DbiGetRecordCount(c, &count), 0);
    EXPECT_EQ(count, 2); // 6 and 12
    ASSERT_GE(filterCalls.size(), 2u);
    EXPECT_EQ(filterCalls[0], 2u); // the lower priority runs first
    // With the filter for 2 off and the one for 3 still on, the multiples of 3 are left. The
    // records read must follow the filters just as the count does.
    ASSERT_EQ(DbiDeactivateFilter(c, byTwo), 0);
    std::vector<std::int32_t> seen;
    ASSERT_EQ(DbiSetToBegin(c), 0);
    while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
        std::int32_t n = 0;
        DbiGetField(c, 1, rec.data(), &n, nullptr);
        seen.push_back(n);
    }
    EXPECT_EQ(seen, (std::vector<std::int32_t>{3, 6, 9, 12}));
    EXPECT_EQ(DbiDropFilter(c, byThree), 0);
    EXPECT_EQ(DbiDropFilter(c, byThree), DBIERR_INVALIDPARAM);
    void* none = nullptr;
    // A filter needs an expression or a callback, and this has neither.
    EXPECT_EQ(DbiAddFilter(c, 0, 0, 0, nullptr, nullptr, &none), DBIERR_NOFILTER);
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(c, &p), 0);
    // Switching a filter off does not remove it: byTwo still counts, while byThree was dropped.
    EXPECT_EQ(+p.filterCount, 1);
}

} // namespace

namespace {

// Tests of searching by key: where a search leaves the cursor, and what it finds when ranges,
// filters or only part of the key are involved.
class Keys : public DesktopDb {};

TEST_F(Keys, SetToKeyStandsBeforeTheRecordItFinds) {
    ASSERT_EQ(Create("keys", {Field("N", FLD_INT32)}, nullptr, 0, {Index("", "", {1}, 1)}), 0);
    CursorObj* c = OpenOk("keys", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(c));
    for (std::int32_t n : {10, 30, 20}) {
        DbiInitRecord(c, rec.data());
        DbiPutField(c, 1, rec.data(), &n);
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    }
    ASSERT_EQ(DbiSwitchToIndex(&c, nullptr, nullptr, 1, 0), 0);
    // Mode 0 wants the key itself, mode 1 stands after it, and mode 2 at it or at the next one
    // above.
    struct Case {
        std::uint32_t mode;
        std::int32_t key;
        DBIResult rc;
        std::int32_t next; // 0: after the last
    };
    // Over 10, 20, 30: mode 2 with 15 leads to 20, mode 1 with 20 passes it and leads to 30, and
    // mode 1 with 30 leaves nothing to read. Only mode 0 fails when the key is missing, as with
    // 25.
    for (const Case& k :
         {Case{0, 20, 0, 20}, Case{0, 25, DBIERR_RECNOTFOUND, 0}, Case{1, 20, 0, 30},
          Case{2, 15, 0, 20}, Case{2, 5, 0, 10}, Case{1, 30, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << k.mode << " " << k.key);
        std::vector<std::uint8_t> key(rec.size());
        DbiInitRecord(c, key.data());
        DbiPutField(c, 1, key.data(), const_cast<std::int32_t*>(&k.key));
        ASSERT_EQ(UlxSetToKey(c, k.mode, 0, 0, 0, key.data()), k.rc);
        if (k.rc) continue;
        // A search places the cursor in front of the record it found, so nothing is current until
        // the next read.
        EXPECT_EQ(DbiGetRecord(c, 0, rec.data(), nullptr), DBIERR_NOCURRREC);
        const DBIResult rc = DbiGetNextRecord(c, 0, rec.data(), nullptr);
        if (k.next == 0) {
            EXPECT_EQ(rc, DBIERR_EOF);
            continue;
        }
        ASSERT_EQ(rc, 0);
        std::int32_t n = 0;
        DbiGetField(c, 1, rec.data(), &n, nullptr);
        EXPECT_EQ(n, k.next);
    }
}

// Refuses records whose second field (a long at offset 4) is 1.
std::uint32_t ULX_API NotFirstCopy(std::uint32_t, void* record, std::uint32_t) {
    const auto* b =
        static_cast<const std::uint8_t*>(record) + 4; // SELVANE: big-endian, sign flipped
    // True for exactly 1: the top byte is 80 hex with the sign turned over, the next two are zero
    // and the last is 1. The 0 returned then refuses the record.
    return (b[0] ^ 0x80) == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1 ? 0 : 1;
}

// A lookup that reads what it finds gives the first record of the key that the range and the
// filters let through; 0x2206 for a key outside the range or whose records a filter refuses.
TEST_F(Keys, LookupsGiveTheFirstRecordOfTheKeyTheRangeAndFiltersLetThrough) {
    ASSERT_EQ(Create("look", {Field("N", FLD_INT32), Field("COPY", FLD_INT32)}, nullptr, 0,
                     {Index("n", "", {1}, 0, 0)}),
              0);
    CursorObj* c = OpenOk("look", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(c)), key(rec.size());
    // Keys 1 to 5 have three copies each, except 4, which has one. A filter that refuses copy 1
    // thus leaves nothing at all of key 4.
    for (std::int32_t n = 1; n <= 5; ++n)
        for (std::int32_t copy = 1; copy <= (n == 4 ? 1 : 3); ++copy) {
            DbiInitRecord(c, rec.data());
            DbiPutField(c, 1, rec.data(), &n);
            DbiPutField(c, 2, rec.data(), &copy);
            ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        }
    ASSERT_EQ(DbiSwitchToIndex(&c, "n", nullptr, 0, 0), 0);
    // Returns the shared buffer, filled again on every call. Two keys needed at once must not both
    // come from here without a copy.
    const auto keyOf = [&](std::int32_t n) {
        DbiInitRecord(c, key.data());
        DbiPutField(c, 1, key.data(), &n);
        return key.data();
    };
    // The copy found for each key, 0 for 0x2206.
    const auto lookups = [&] {
        std::vector<std::int32_t> copies;
        // Goes from 0 to 6, one beyond the stored keys at each end, so the place in the result
        // equals the key.
        for (std::int32_t n = 0; n <= 6; ++n) {
            std::int32_t copy = 0;
            if (UlxGetRecordForKey(c, 0, 1, 0, keyOf(n), rec.data()) == 0)
                DbiGetField(c, 2, rec.data(), &copy, nullptr);
            copies.push_back(copy);
        }
        return copies;
    };
    EXPECT_EQ(lookups(), (std::vector<std::int32_t>{0, 1, 1, 1, 1, 1, 0}));
    // Copies the low bound out, because keyOf(4) in the next line writes over the buffer it came
    // from.
    std::vector<std::uint8_t> low = std::vector<std::uint8_t>(keyOf(2), keyOf(2) + rec.size());
    // From 2 inclusive to 4 exclusive: only the keys 2 and 3 can be found, although 1, 4 and 5
    // exist.
    ASSERT_EQ(DbiSetRange(c, 0, 1, 0, low.data(), 1, 1, 0, keyOf(4), 0), 0);
    EXPECT_EQ(lookups(), (std::vector<std::int32_t>{0, 0, 1, 1, 0, 0, 0}));
    void* filter = nullptr;
    ASSERT_EQ(DbiAddFilter(c, 0, 1, 0, nullptr, reinterpret_cast<void*>(&NotFirstCopy), &filter),
              0);
    ASSERT_EQ(DbiActivateFilter(c, filter), 0);
    // Copy 1 is refused, so the search goes on to the next record of the same key and gives copy
    // 2.
    EXPECT_EQ(lookups(), (std::vector<std::int32_t>{0, 0, 2, 2, 0, 0, 0}));
    // No bounds at all lifts the range. The filter stays, so key 4, whose one copy is refused, is
    // still not found.
    ASSERT_EQ(DbiSetRange(c, 0, 0, 0, nullptr, 1, 0, 0, nullptr, 1), 0);
    EXPECT_EQ(lookups(), (std::vector<std::int32_t>{0, 2, 2, 2, 0, 2, 0}));
}

// A key of two fields past the eight bytes an entry's prefix holds, ascending and descending:
// searches (each mode, and the search that reads the record it finds) on its first field alone
// and on both, each from where the last one left the cursor, give what a brute-force walk of the
// sorted pairs gives.
TEST_F(Keys, SearchesOnPartsOfALongKeyMatchTheSortedPairs) {
    // A value of the test's own for the fourth kind of search. It goes to no engine call as a mode
    // but chooses UlxGetRecordForKey.
    constexpr std::uint32_t kRead = 3; // the search that reads what it finds
    std::vector<IDXDesc> xs = {Index("up", "", {1, 2}, 0, 0), Index("down", "", {1, 2}, 0, 0)};
    xs[1].descending = 1;
    ASSERT_EQ(Create("pairs", {Field("A", FLD_INT32), Field("B", FLD_FLOAT)}, nullptr, 0, xs), 0);
    CursorObj* c = OpenOk("pairs", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(c));
    std::vector<std::pair<std::int32_t, double>> pairs;
    std::mt19937 random(11);
    for (int i = 0; i < 400; ++i) {
        // 21 values of A and 13 of B make 273 pairs, so 400 rows are sure to have duplicates.
        std::int32_t a = static_cast<std::int32_t>(random() % 21) - 10;
        double b = static_cast<double>(random() % 13) - 6;
        pairs.emplace_back(a, b);
        DbiInitRecord(c, rec.data());
        DbiPutField(c, 1, rec.data(), &a);
        DbiPutField(c, 2, rec.data(), &b);
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    }
    const auto read = [&](std::pair<std::int32_t, double>& out) {
        DbiGetField(c, 1, rec.data(), &out.first, nullptr);
        DbiGetField(c, 2, rec.data(), &out.second, nullptr);
    };
    for (const bool down : {false, true}) {
        ASSERT_EQ(DbiSwitchToIndex(&c, down ? "down" : "up", nullptr, 0, 0), 0);
        auto sorted = pairs;
        std::sort(sorted.begin(), sorted.end());
        if (down) std::reverse(sorted.begin(), sorted.end());
        // Whether p comes before k in the order of the index. For a search on the first field
        // alone, both second values are set to 0 in the local copies and so do not count.
        const auto before = [&](std::pair<std::int32_t, double> p,
                                std::pair<std::int32_t, double> k, unsigned fields) {
            if (fields == 1) p.second = k.second = 0;
            return down ? k < p : p < k;
        };
        // -11 and 11 lie outside the stored values of A, as do -7 and 7 for B, so searches also
        // fall before the first row, after the last and between groups.
        for (std::int32_t a = -11; a <= 11; ++a)
            for (double b : {-7.0, -2.0, 0.0, 3.0, 7.0})
                for (unsigned fields : {1u, 2u})
                    for (std::uint32_t mode : {0u, 1u, 2u, kRead}) {
                        SCOPED_TRACE(::testing::Message() << down << " " << a << " " << b << " "
                                                          << fields << " " << mode);
                        std::vector<std::uint8_t> key(rec.size());
                        DbiInitRecord(c, key.data());
                        DbiPutField(c, 1, key.data(), &a);
                        DbiPutField(c, 2, key.data(), &b);
                        const auto n = static_cast<std::uint16_t>(fields);
                        // Modes 0 and 2 stand before the first not before the key, mode 1 before
                        // the first after it; mode 0 and the read want it to have the key.
                        const auto want = std::find_if(sorted.begin(), sorted.end(), [&](auto& p) {
                            return mode == 1 ? before({a, b}, p, fields)
                                             : !before(p, {a, b}, fields);
                        });
                        // The row found is not before the key, and here the key is not before the
                        // row either, so the two are equal in the fields that count.
                        const bool found = want != sorted.end() && !before({a, b}, *want, fields);
                        const bool exact = mode == 0 || mode == kRead;
                        const DBIResult searched =
                            mode == kRead ? UlxGetRecordForKey(c, 0, n, 0, key.data(), rec.data())
                                          : UlxSetToKey(c, mode, 0, n, 0, key.data());
                        if (exact && !found) {
                            EXPECT_EQ(searched, DBIERR_RECNOTFOUND);
                            // The cursor is not set back, so the next search starts from wherever
                            // the failed one left it.
                            continue;
                        }
                        ASSERT_EQ(searched, 0);
                        const DBIResult rc =
                            mode == kRead ? 0 : DbiGetNextRecord(c, 0, rec.data(), nullptr);
                        if (want == sorted.end()) {
                            EXPECT_EQ(rc, DBIERR_EOF);
                            continue;
                        }
                        ASSERT_EQ(rc, 0);
                        std::pair<std::int32_t, double> got;
                        read(got);
                        // Compares both fields even when the search used one. The row must
                        // therefore be the first of its group in index order, with the smallest B
                        // ascending and the largest descending.
                        EXPECT_EQ(got, *want);
                    }
    }
}

} // namespace

namespace {

// A clone is a second cursor made from an open one. It takes over the position and the right to
// write, but not the filters.
class Clones : public DesktopDb {};

TEST_F(Clones, ACloneStartsWhereItsSourceStandsWithoutFilters) {
    ASSERT_EQ(Create("cl", {Field("N", FLD_INT32)}), 0);
    CursorObj* c = nullptr;
    ASSERT_EQ(Open("cl", c, 0, 1, XLT_LOGICAL), 0); // exclusive
    std::vector<std::uint8_t> rec(RecordSize(c));
    for (std::int32_t n : {1, 2, 3}) {
        DbiInitRecord(c, rec.data());
        DbiPutField(c, 1, rec.data(), &n);
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    }
    void* none = nullptr;
    ASSERT_EQ(DbiAddFilter(c, 2, 0, 0, nullptr, reinterpret_cast<void*>(&MultipleOf), &none), 0);
    ASSERT_EQ(DbiActivateFilter(c, nullptr), 0);
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0); // 2
    CursorObj* k = nullptr;
    ASSERT_EQ(UlxCloneCursor(c, 0, 0, &k), 0);
    // Made by a direct call, so it is added by hand to the list of open cursors.
    open_.push_back(k);
    ASSERT_EQ(DbiGetNextRecord(k, 0, rec.data(), nullptr), 0);
    std::int32_t n = 0;
    DbiGetField(k, 1, rec.data(), &n, nullptr);
    // The source stands on 2 and filters for even numbers. The clone's next row is 3, which shows
    // both that it began at 2 and that it came without the filter; with it, there would be no
    // further row.
    EXPECT_EQ(n, 3);
    std::int32_t count = 0;
    ASSERT_EQ(DbiGetRecordCount(k, &count), 0);
    EXPECT_EQ(count, 3);
    DbiInitRecord(k, rec.data());
    EXPECT_EQ(DbiInsertRecord(k, 0, rec.data()), 0); // the holder's clone may write
    CursorObj* other = nullptr;
    // The holder's clone does not loosen the exclusive open: others are still refused write
    // access.
    EXPECT_EQ(Open("cl", other, 0, 0), DBIERR_NOTSUFFRIGHTS);
}

} // namespace
