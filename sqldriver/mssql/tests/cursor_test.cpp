// Server tables read as cursors through the engine core's own calls: every row in both
// directions, bookmarks, clones, counts and what closing leaves behind, against the simulated
// server's own rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bcdtext.h"
#include "canonical.h"
#include "engine.h"

using namespace msstest;

namespace {

// The tests count on 25 sharing no factor with the 7 in (i * 7) % kRows: each key from 0 to 24
// then comes once, in the order 0, 7, 14, 21, 3, 10, 17, 24, 6 ... 11, 18. With 21 rows the same
// formula would repeat 0, 7, 14. Several tests also name keys of this order outright, such as 17
// for the seventh row, so a new value here means going through them.
constexpr int kRows = 25;

// The SELECT texts the driver prepared, from its trace lines.
std::vector<std::string> PreparedSelects() {
    // Lines stay in the order they were traced, so texts[0] is the first SELECT since traced.lines
    // was last cleared. A test clears the lines just before the step it wants to look at; without
    // that the SELECTs of earlier reads would be in the list too.
    std::vector<std::string> texts;
    for (const std::string& line : traced.lines)
        if (line.find("SELECT") != std::string::npos) texts.push_back(line);
    return texts;
}

// k >= low AND k < high: as comparisons the server takes, or as compare nodes, which only the
// local program takes.
const void* KeyRange(Canonical& c, std::int32_t low, std::int32_t high, bool serverForm) {
    // All three node numbers are reserved before any node is set, because the AND names its two
    // children by number. The range is half open: KeyRange(c, 3, 9, ...) passes 3 to 8.
    const std::uint16_t root = c.Reserve(), atLeast = c.Reserve(), below = c.Reserve();
    c.Set(root, CANCLASS_BINARY, CANOP_AND, {atLeast, below});
    if (serverForm) {
        c.Set(atLeast, CANCLASS_BINARY, CANOP_GE, {c.Field(1, "k"), c.Int(low)});
        c.Set(below, CANCLASS_BINARY, CANOP_LT, {c.Field(1, "k"), c.Int(high)});
    } else {
        // A compare node carries two more operands, 1 and 0, in front of the same field and
        // constant, so the two forms differ in class and operand list but select the same rows.
        c.Set(atLeast, CANCLASS_COMPARE, CANOP_GE, {1, 0, c.Field(1, "k"), c.Int(low)});
        c.Set(below, CANCLASS_COMPARE, CANOP_LT, {1, 0, c.Field(1, "k"), c.Int(high)});
    }
    return c.Build();
}

// The fixture gives each test a fresh nums table and an open database. OpenNums fills fields_,
// record_ and bookmarkSize_, and the reading helpers share them: Next, Prior and Current write
// into the one record_, and Key and Name decode whatever was read last, from whichever cursor.
// With two cursors in play, look at Key before moving the other one.
class CursorTest : public EngineTest {
protected:
    void SetUp() override {
        // The base class comes first, then the table, then the engine and the database. A failed
        // ASSERT here skips the test body but not TearDown, which is why TearDown checks how far
        // things got.
        EngineTest::SetUp();
        std::string sql = "CREATE TABLE nums ( k int not null, name varchar (20) null ) ";
        // Not in key order: a table without an index reads in the server's own order.
        for (int i = 0; i < kRows; ++i) {
            // Row 4 gives 28 % 25 = 3 and so holds k 3. ServerKeys repeats this formula to know
            // the expected order, so the two must change together.
            const int k = (i * 7) % kRows;
            // Keys that 5 divides (0, 5, 10, 15, 20) get a NULL name and the others 'n' and their
            // key, as 'n7'. Tests work out from k alone whether a name must be blank.
            sql += "INSERT INTO nums VALUES (" + std::to_string(k) + ", " +
                   (k % 5 ? "'n" + std::to_string(k) + "'" : std::string("NULL")) + ") ";
        }
        ASSERT_EQ(0, sqlsim_exec("MSSRV", "pubs", "sa", sql.c_str()));
        Start("TRACE MODE = 1\n");
        // The lines are emptied before the collector is registered, so none from an earlier test
        // is left, and the collector is in place before Open, so what opening traces is collected.
        traced.lines.clear();
        UlxRegisterClientCallback(nullptr, CB_TRACE, 0, 0, nullptr, CollectTrace);
        ASSERT_EQ(Open(&db_), DBIERR_NONE) << Errors();
    }
    void TearDown() override {
        // Undoes SetUp in reverse: database, trace callback, base class. db_ is still null when
        // SetUp stopped before or at the open. The null function in the second call takes the
        // collector off.
        if (db_) EXPECT_EQ(DbiCloseDatabase(&db_), DBIERR_NONE);
        if (started_) UlxRegisterClientCallback(nullptr, CB_TRACE, 0, 0, nullptr, nullptr);
        EngineTest::TearDown();
    }

    // Hands the code back without asserting it, since some tests expect a failure; the shared
    // buffers then stay as they were. With no index given the rows come in the server's order,
    // which ServerKeys reproduces.
    DBIResult OpenNums(CursorObj** cursor, const char* index = nullptr) {
        const DBIResult rc = DbiOpenTable(db_, "nums", nullptr, index, nullptr, 0, OPEN_READONLY,
                                          SHARE_SHARED, XLT_PHYSICAL, 0, nullptr, cursor);
        if (rc == DBIERR_NONE) {
            CURProps p{};
            EXPECT_EQ(DbiGetCursorProps(*cursor, &p), DBIERR_NONE);
            // DbiGetFieldDescs gets no element count, so the vector must have the cursor's field
            // count before the call. The record and bookmark buffers are sized from the same
            // properties for the same reason: the calls that fill them are given no length.
            fields_.assign(p.fieldCount, FLDDesc{});
            EXPECT_EQ(DbiGetFieldDescs(*cursor, fields_.data()), DBIERR_NONE);
            record_.assign(p.recordSize, 0);
            bookmarkSize_ = p.bookmarkSize;
        }
        return rc;
    }

    // k of the record just read, or -1 for a NULL.
    std::int32_t Key() const {
        std::int16_t null = 0;
        // A 16-bit indicator at nullOffset holds -1 for NULL, apart from the value itself. memcpy
        // reads both, as an offset inside the record need not be aligned for the type. The -1 that
        // Key returns cannot be taken for a key, since the tests store none below 0.
        std::memcpy(&null, &record_[fields_[0].nullOffset], 2);
        std::int32_t k = -1;
        if (null != -1) std::memcpy(&k, &record_[fields_[0].offset], 4);
        return k;
    }
    std::string Name() const {
        std::int16_t null = 0;
        std::memcpy(&null, &record_[fields_[1].nullOffset], 2);
        // The text is read up to its terminating zero. The word NULL stands for a null name
        // without ambiguity, because no name in the table has that text.
        return null == -1 ? "NULL" : reinterpret_cast<const char*>(&record_[fields_[1].offset]);
    }
    // These three read without a lock (the 0) into record_. They differ in movement: Next and
    // Prior step first, Current reads the row the cursor stands on and fails when there is none.
    DBIResult Next(CursorObj* c) { return DbiGetNextRecord(c, 0, record_.data(), nullptr); }
    DBIResult Prior(CursorObj* c) { return UlxGetPriorRecord(c, 0, record_.data(), nullptr); }
    DBIResult Current(CursorObj* c) { return DbiGetRecord(c, 0, record_.data(), nullptr); }
    // The buffer has the size the cursor reported at its open, and the vector owns the copy, so a
    // bookmark outlives later moves and can be handed back at any point before the cursor closes.
    std::vector<std::uint8_t> Bookmark(CursorObj* c) {
        std::vector<std::uint8_t> b(bookmarkSize_);
        EXPECT_EQ(UlxGetBookmark(c, b.data()), DBIERR_NONE);
        return b;
    }
    std::int32_t Compare(CursorObj* c, std::vector<std::uint8_t>& a, std::vector<std::uint8_t>& b) {
        // 99 is none of the answers the tests expect (-1, 0, 1), so a call that succeeds without
        // writing a result is noticed. -1 means that a lies before b in row order.
        std::int32_t r = 99;
        EXPECT_EQ(UlxCompareBookmarks(c, a.data(), b.data(), &r), DBIERR_NONE);
        return r;
    }

    // The server's own rows in its order, those from low up to high when given.
    std::vector<std::int32_t> ServerKeys(std::int32_t low = 0, std::int32_t high = kRows) {
        std::vector<std::int32_t> keys;
        // Walks the rows as SetUp inserted them and keeps those with low <= k < high, the same
        // half-open range as KeyRange. ServerKeys(10, 20) gives 14, 10, 17, 13, 16, 12, 19, 15,
        // 11, 18.
        for (int i = 0; i < kRows; ++i)
            if (const int k = (i * 7) % kRows; k >= low && k < high) keys.push_back(k);
        return keys;
    }
    std::vector<std::int32_t> ReadAll(CursorObj* c) {
        std::vector<std::int32_t> keys;
        // Starting from the beginning makes the result independent of where the cursor stood;
        // afterwards it stands at the end. The loop stops at any code but DBIERR_NONE, so an error
        // shows as a list that is too short, not as its code.
        EXPECT_EQ(DbiSetToBegin(c), DBIERR_NONE);
        while (Next(c) == DBIERR_NONE) keys.push_back(Key());
        return keys;
    }

    DbObj* db_ = nullptr;
    // In table order: 0 is k, 1 is name. These offsets fit record_ while the cursor has no field
    // map; a mapped cursor has another layout, and the test that sets a map reads into a buffer of
    // its own.
    std::vector<FLDDesc> fields_;
    // Replaced by zeros at every successful OpenNums, so a pointer into it does not survive the
    // next open.
    std::vector<std::uint8_t> record_;
    std::uint16_t bookmarkSize_ = 0;
};

TEST_F(CursorTest, EveryRowIsReadForwardsThenBackwards) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    // A newly opened cursor stands before the first row: there is nothing to read in place and
    // nothing behind it, and both answer DBIERR_BOF. The first Next then reads row 0, not row 1.
    EXPECT_EQ(Current(c), DBIERR_BOF);
    EXPECT_EQ(Prior(c), DBIERR_BOF);
    std::vector<std::int32_t> forward;
    std::vector<std::string> names;
    DBIResult rc;
    // rc is kept outside the loop so that its end can be told from a failure: only DBIERR_EOF
    // counts as having read everything.
    while ((rc = Next(c)) == DBIERR_NONE) {
        forward.push_back(Key());
        names.push_back(Name());
    }
    EXPECT_EQ(rc, DBIERR_EOF);
    EXPECT_EQ(forward, ServerKeys());
    EXPECT_EQ(names[0], "NULL"); // k 0
    EXPECT_EQ(names[1], "n7");
    // Another step at the end must not move the cursor further. The backward pass below depends on
    // that: its first Prior has to give the last row, k 18, or the list would be one short.
    EXPECT_EQ(Next(c), DBIERR_EOF);
    // Each key goes in at the front, so the backward pass can be compared with the same list as
    // the forward one.
    std::vector<std::int32_t> backward;
    while ((rc = Prior(c)) == DBIERR_NONE) backward.insert(backward.begin(), Key());
    EXPECT_EQ(rc, DBIERR_BOF);
    EXPECT_EQ(backward, ServerKeys());
    // From the end without reading forwards first: every row is read, then the last comes.
    ASSERT_EQ(UlxSetToEnd(c), DBIERR_NONE);
    ASSERT_EQ(Prior(c), DBIERR_NONE);
    EXPECT_EQ(Key(), ServerKeys().back());
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(CursorTest, AnEndFirstReadsEveryRowBeforeTheLast) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    // Nothing has been read through this cursor yet, so the end is reached with no rows from a
    // forward pass to rely on. The end is a position behind the last row, hence DBIERR_EOF for a
    // read in place and k 18 for the first Prior.
    ASSERT_EQ(UlxSetToEnd(c), DBIERR_NONE);
    EXPECT_EQ(Current(c), DBIERR_EOF);
    ASSERT_EQ(Prior(c), DBIERR_NONE);
    EXPECT_EQ(Key(), ServerKeys().back());
    ASSERT_EQ(Prior(c), DBIERR_NONE);
    // Index 23 of 25, k 11: the second step goes on from the last row and neither repeats it nor
    // skips one.
    EXPECT_EQ(Key(), ServerKeys()[kRows - 2]);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(CursorTest, RelativeMovesCountTheRowsMoved) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    std::int32_t moved = 0;
    // From before the first row, 5 steps end on the fifth row, index 4, k 3. Going back 3 from
    // there gives index 1, k 7.
    ASSERT_EQ(UlxGetRelativeRecord(c, 5, 0, record_.data(), nullptr, &moved), DBIERR_NONE);
    EXPECT_EQ(moved, 5);
    EXPECT_EQ(Key(), ServerKeys()[4]);
    ASSERT_EQ(UlxGetRelativeRecord(c, -3, 0, record_.data(), nullptr, &moved), DBIERR_NONE);
    EXPECT_EQ(moved, -3);
    EXPECT_EQ(Key(), ServerKeys()[1]);
    EXPECT_EQ(UlxGetRelativeRecord(c, 100, 0, record_.data(), nullptr, &moved), DBIERR_EOF);
    // From index 1 there are 23 rows up to index 24, the last. The step that runs past the end is
    // not counted, so moved is 25 - 2 = 23 although 100 were asked for.
    EXPECT_EQ(moved, kRows - 2);
    // Both numbers go in as the most rows to look for and come out as the rows found. On index 1
    // there is one row before, so back falls from 3 to 1, while forward finds its full 3.
    std::int32_t back = 3, forward = 3;
    ASSERT_EQ(DbiSetToBegin(c), DBIERR_NONE);
    ASSERT_EQ(UlxGetRelativeRecord(c, 2, 0, record_.data(), nullptr, &moved), DBIERR_NONE);
    EXPECT_EQ(UlxCountRecordsAround(c, &back, &forward), DBIERR_NONE);
    EXPECT_EQ(back, 1);
    EXPECT_EQ(forward, 3);
    ASSERT_EQ(Current(c), DBIERR_NONE); // the count kept the position
    EXPECT_EQ(Key(), ServerKeys()[1]);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(CursorTest, BookmarksComeBackToTheirRowAndCompareInRowOrder) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    // Taken before the first row: a position without a row can be marked as well, two marks of it
    // are equal, and it sorts before any row.
    auto start = Bookmark(c);
    auto start2 = Bookmark(c);
    EXPECT_EQ(Compare(c, start, start2), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
    auto third = Bookmark(c);
    ASSERT_EQ(Next(c), DBIERR_NONE);
    auto fourth = Bookmark(c);
    // Moves well away, to the ninth row, so that coming back to the third one is a real jump and
    // not a step to its neighbour.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
    ASSERT_EQ(UlxSetToBookmark(c, third.data()), DBIERR_NONE);
    ASSERT_EQ(Current(c), DBIERR_NONE);
    EXPECT_EQ(Key(), ServerKeys()[2]);
    // A step after the jump goes on from the marked row, index 2 to index 3, and not from where
    // the cursor was before.
    ASSERT_EQ(Next(c), DBIERR_NONE);
    EXPECT_EQ(Key(), ServerKeys()[3]);
    EXPECT_EQ(Compare(c, third, fourth), -1);
    EXPECT_EQ(Compare(c, fourth, third), 1);
    EXPECT_EQ(Compare(c, start, third), -1);
    ASSERT_EQ(UlxSetToEnd(c), DBIERR_NONE);
    // The mark behind the last row sorts after the fourth row, whichever side of the comparison it
    // is on.
    auto end = Bookmark(c);
    EXPECT_EQ(Compare(c, end, fourth), 1);
    EXPECT_EQ(Compare(c, fourth, end), -1);
    // A parked position sorts before the row it is parked in front of.
    ASSERT_EQ(UlxSetToBookmark(c, third.data()), DBIERR_NONE);
    // The pending status parks the cursor in front of the row it was on: a read in place is
    // refused with this status, and the next step delivers k 14 itself, not the row after it.
    ASSERT_EQ(UlxSetPendingStatus(c, DBIERR_NOCURRREC), DBIERR_NONE);
    auto parked = Bookmark(c);
    EXPECT_EQ(Compare(c, parked, third), -1);
    EXPECT_EQ(Compare(c, third, parked), 1);
    EXPECT_EQ(Current(c), DBIERR_NOCURRREC);
    ASSERT_EQ(Next(c), DBIERR_NONE); // the parked row itself, without moving
    EXPECT_EQ(Key(), ServerKeys()[2]);
    // The bookmark carries the parked state too. Going back to it must park the cursor again; if
    // just the row were restored, Current would succeed and Next would give k 21.
    ASSERT_EQ(UlxSetToBookmark(c, parked.data()), DBIERR_NONE);
    EXPECT_EQ(Current(c), DBIERR_NOCURRREC);
    ASSERT_EQ(Next(c), DBIERR_NONE);
    EXPECT_EQ(Key(), ServerKeys()[2]);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(CursorTest, AClonesStartsOnTheRowOfItsCursorAndThenMovesOnItsOwn) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
    CursorObj* clone = nullptr;
    // After four steps the cursor is on index 3, k 21. The clone can read that row in place
    // without a move of its own.
    ASSERT_EQ(UlxCloneCursor(c, 1, 0, &clone), DBIERR_NONE);
    ASSERT_EQ(Current(clone), DBIERR_NONE);
    EXPECT_EQ(Key(), ServerKeys()[3]);
    // Ten steps take the clone to index 13, k 16. The cursor's next step still gives index 4, k 3,
    // which shows that the two positions are separate.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Next(clone), DBIERR_NONE);
    EXPECT_EQ(Key(), ServerKeys()[13]);
    ASSERT_EQ(Next(c), DBIERR_NONE);
    EXPECT_EQ(Key(), ServerKeys()[4]);
    // The original goes first while the clone is still in the middle of the rows, so whatever they
    // share must live until the last of them is closed.
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
    // The clone reads on alone, its rows shared with the closed cursor's.
    std::vector<std::int32_t> rest;
    while (Next(clone) == DBIERR_NONE) rest.push_back(Key());
    const std::vector<std::int32_t> keys = ServerKeys();
    // The clone stood on index 13, so what is left starts at index 14: 11 rows. A shorter list
    // would mean that its rows went with the closed cursor.
    EXPECT_EQ(rest, std::vector<std::int32_t>(keys.begin() + 14, keys.end()));
    EXPECT_EQ(DbiCloseCursor(&clone), DBIERR_NONE);
}

TEST_F(CursorTest, TheCountIsAskedOfTheServerOnceThenKept) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    // Opening the table sends statements of its own; clearing the log after it leaves just what
    // the count causes.
    sqlsim_log_clear();
    std::int32_t count = 0;
    ASSERT_EQ(DbiGetRecordCount(c, &count), DBIERR_NONE);
    EXPECT_EQ(count, kRows);
    const std::string asked = sqlsim_log_lines(0, SQLSIM_SQL, nullptr, 0);
    EXPECT_NE(asked.find("COUNT(*)"), std::string::npos) << asked;
    // Cleared between the two calls, so an empty log after the second one proves that the answer
    // came from memory.
    sqlsim_log_clear();
    ASSERT_EQ(DbiGetRecordCount(c, &count), DBIERR_NONE);
    EXPECT_EQ(count, kRows);
    EXPECT_EQ(std::string(sqlsim_log_lines(0, SQLSIM_SQL, nullptr, 0)), "");
    // Once every row is read the exact count is the cache's.
    while (Next(c) == DBIERR_NONE) {
    }
    // The reading loop has sent SQL as well, so the log is emptied once more before the exact
    // count is asked.
    sqlsim_log_clear();
    ASSERT_EQ(DbiGetExactRecordCount(c, &count), DBIERR_NONE);
    EXPECT_EQ(count, kRows);
    EXPECT_EQ(std::string(sqlsim_log_lines(0, SQLSIM_SQL, nullptr, 0)), "");
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(CursorTest, BlockReadsGoOnFromThePositionAndStopAtTheEnd) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    const std::size_t size = record_.size();
    std::vector<std::int32_t> keys;
    // Room for seven records back to back. n goes in as the number wanted and comes out as the
    // number read; asking for 0 succeeds and moves nothing, or the first key below would be
    // missing.
    std::vector<std::uint8_t> block(7 * size);
    std::uint32_t n = 0;
    EXPECT_EQ(DbiReadBlock(c, &n, block.data()), DBIERR_NONE);
    EXPECT_EQ(n, 0u);
    DBIResult rc = DBIERR_NONE;
    while (rc == DBIERR_NONE) {
        // n has to be set again in each round because the call overwrites it. A round takes 7 rows
        // by block and 1 by Next, so three rounds give 24 rows, and the fourth block finds a
        // single one: n is 1 and the code is DBIERR_EOF.
        n = 7;
        rc = DbiReadBlock(c, &n, block.data());
        // The rows are taken before the code is looked at, since the block that meets the end
        // still delivers what it found. Dropping them on DBIERR_EOF would lose k 18.
        for (std::uint32_t i = 0; i < n; ++i) {
            // Key decodes record_, so each record is copied there first.
            std::memcpy(record_.data(), &block[i * size], size);
            keys.push_back(Key());
        }
        if (rc == DBIERR_NONE) {
            ASSERT_EQ(n, 7u);
            // A move after a block goes on from its last row.
            ASSERT_EQ(Next(c), DBIERR_NONE);
            keys.push_back(Key());
        }
    }
    EXPECT_EQ(rc, DBIERR_EOF);
    EXPECT_EQ(keys, ServerKeys());
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

// Refresh callbacks the engine registered on a cursor, counted by their client data.
std::uint32_t ULX_API CountRefresh(std::uint32_t type, std::uint32_t clientData, void*) {
    // Client data is 32 bits wide, so the counter's address travels as a number and is widened
    // back here. That is exact where a pointer has 32 bits.
    if (type == CB_REFRESH) ++*reinterpret_cast<int*>(static_cast<std::uintptr_t>(clientData));
    return 0;
}

TEST_F(CursorTest, TheCursorsCallbacksHearOfARefresh) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    // The cursor holds this local's address as client data, so the counter has to live until the
    // cursor is closed.
    int refreshes = 0;
    const auto data = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&refreshes));
    ASSERT_EQ(
        UlxRegisterCallback(c, CB_REFRESH, data, nullptr, reinterpret_cast<void*>(CountRefresh)),
        DBIERR_NONE);
    std::uint32_t given = 0;
    void* fn = nullptr;
    ASSERT_EQ(UlxGetCallbackInfo(c, CB_REFRESH, &given, nullptr, &fn), DBIERR_NONE);
    // The registration can be asked back, function and client data as given.
    EXPECT_EQ(given, data);
    EXPECT_EQ(fn, reinterpret_cast<void*>(CountRefresh));
    ASSERT_EQ(Next(c), DBIERR_NONE);
    ASSERT_EQ(UlxRefreshCursor(c), DBIERR_NONE);
    // Exactly one: the earlier Next does not count as a refresh, and the refresh reports itself
    // once.
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(CursorTest, ARefreshReadsTheRowsAnewAndStaysOnTheRow) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    std::int32_t count = 0;
    // Asked before the change on purpose of the check further down: the count of 25 is now known
    // to the cursor, and a refresh has to forget it for 26 to come back.
    ASSERT_EQ(DbiGetRecordCount(c, &count), DBIERR_NONE);
    // Five steps stand on k 3, whose name is 'n3' before the update.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
    const std::int32_t k = Key();
    // Changes the table past the cursor, in one batch: the row the cursor stands on and a new row.
    ASSERT_EQ(0, sqlsim_exec("MSSRV", "pubs", "sa",
                             ("UPDATE nums SET name = 'changed' WHERE k = " + std::to_string(k) +
                              " INSERT INTO nums VALUES (1000, 'new')")
                                 .c_str()));
    // The cached rows stay as they were read until the refresh.
    ASSERT_EQ(Current(c), DBIERR_NONE);
    EXPECT_NE(Name(), "changed");
    ASSERT_EQ(UlxRefreshCursor(c), DBIERR_NONE);
    ASSERT_EQ(Current(c), DBIERR_NONE);
    // The position survives as a row, not just as a number of steps from the start, and the name
    // shows that the row was fetched again.
    EXPECT_EQ(Key(), k);
    EXPECT_EQ(Name(), "changed");
    ASSERT_EQ(DbiGetRecordCount(c, &count), DBIERR_NONE);
    EXPECT_EQ(count, kRows + 1);
    std::vector<std::int32_t> keys = ServerKeys();
    // The new row was inserted last, and without an index the server gives it last.
    keys.push_back(1000);
    EXPECT_EQ(ReadAll(c), keys);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(CursorTest, FieldsOfARecordAreReadAndWrittenByNumber) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    ASSERT_EQ(Next(c), DBIERR_NONE);
    ASSERT_EQ(Key() % 5, 0); // the first row's name is NULL
    void* r = record_.data();
    std::int32_t k = -1;
    // 9 is neither of the two answers, 0 or 1, so a flag that was not written would be noticed.
    std::uint32_t blank = 9;
    ASSERT_EQ(DbiGetField(c, 1, r, &k, &blank), DBIERR_NONE);
    EXPECT_EQ(k, Key());
    EXPECT_EQ(blank, 0u);
    // A negative number counts the table's own fields.
    k = -1;
    // -1 arrives as 65535 in the unsigned parameter and means field 1 again. With two fields the
    // numbers 0, 3 and -3 all fall outside, as the loop below checks.
    ASSERT_EQ(DbiGetField(c, static_cast<std::uint16_t>(-1), r, &k, nullptr), DBIERR_NONE);
    EXPECT_EQ(k, Key());
    char name[21] = {};
    // The name is NULL and the caller gives no place to say so, which is answered by an error
    // code. The earlier call could leave the flag out because k has a value.
    EXPECT_EQ(DbiGetField(c, 2, r, name, nullptr), 0x260C);
    ASSERT_EQ(DbiGetField(c, 2, r, name, &blank), DBIERR_NONE);
    EXPECT_EQ(blank, 1u);
    for (std::uint16_t beyond :
         {std::uint16_t{0}, std::uint16_t{3}, static_cast<std::uint16_t>(-3)})
        EXPECT_EQ(DbiGetField(c, beyond, r, &k, &blank), DBIERR_OUTOFRANGE) << beyond;
    // Written values read back; no value blanks a field, and InitRecord blanks them all.
    char given[21] = "given";
    // The write goes to the record buffer alone, not to the table. 21 bytes hold the 20 characters
    // of the column and the terminating zero.
    ASSERT_EQ(DbiPutField(c, 2, r, given), DBIERR_NONE);
    ASSERT_EQ(DbiGetField(c, 2, r, name, &blank), DBIERR_NONE);
    EXPECT_STREQ(name, "given");
    EXPECT_EQ(blank, 0u);
    ASSERT_EQ(DbiPutField(c, 1, r, nullptr), DBIERR_NONE);
    ASSERT_EQ(DbiGetField(c, 1, r, &k, &blank), DBIERR_NONE);
    EXPECT_EQ(blank, 1u);
    // The name still held "given" at this point, so its blank flag shows that the whole record was
    // cleared, not just k.
    ASSERT_EQ(DbiInitRecord(c, r), DBIERR_NONE);
    ASSERT_EQ(DbiGetField(c, 2, r, name, &blank), DBIERR_NONE);
    EXPECT_EQ(blank, 1u);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(CursorTest, AFieldMapProjectsTheRecordsOntoTheEnginesFields) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    // Copies of the table's own descriptors in the reverse order, which is what makes a projection
    // visible: with the same order the old layout would pass too.
    FLDDesc chosen[2] = {fields_[1], fields_[0]}; // name, then k
    ASSERT_EQ(DbiSetFieldMap(c, 2, chosen), DBIERR_NONE);
    EXPECT_EQ(DbiSetFieldMap(c, 2, chosen), DBIERR_INTERNAL); // one map at a time
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(c, &p), DBIERR_NONE);
    const std::uint16_t fieldCount = p.fieldCount, mapped = p.fieldMapped;
    EXPECT_EQ(fieldCount, 2);
    EXPECT_EQ(mapped, 1);
    std::vector<FLDDesc> descs(2);
    ASSERT_EQ(DbiGetFieldDescs(c, descs.data()), DBIERR_NONE);
    EXPECT_STREQ(descs[0].name, "name");
    EXPECT_STREQ(descs[1].name, "k");
    // Sized from the properties read after the map was set. record_ would not do, as its layout is
    // that of the unmapped table.
    std::vector<std::uint8_t> record(p.recordSize);
    std::vector<std::int32_t> keys;
    while (DbiGetNextRecord(c, 0, record.data(), nullptr) == DBIERR_NONE) {
        std::int32_t k = 0, byField = -1;
        std::memcpy(&k, &record[descs[1].offset], 4);
        keys.push_back(k);
        std::uint32_t blank = 0;
        // Field numbers follow the map as well: k is number 2 now and name number 1. The value
        // fetched by number must equal the one read at the mapped offset.
        ASSERT_EQ(DbiGetField(c, 2, record.data(), &byField, &blank), DBIERR_NONE);
        EXPECT_EQ(byField, k);
        char name[21] = {};
        ASSERT_EQ(DbiGetField(c, 1, record.data(), name, &blank), DBIERR_NONE);
        // The blank flag has to follow its field into the new place: set for k 0, 5, 10, 15 and
        // 20, clear for the rest.
        EXPECT_EQ(blank != 0, k % 5 == 0);
        if (!blank) EXPECT_EQ(std::string(name), "n" + std::to_string(k));
    }
    EXPECT_EQ(keys, ServerKeys());
    // Count 0 gives the table's own layout back.
    ASSERT_EQ(DbiSetFieldMap(c, 0, nullptr), DBIERR_NONE);
    // ReadAll decodes with the offsets from the open, so it gives the right keys only when the
    // original layout is back.
    EXPECT_EQ(ReadAll(c), ServerKeys());
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(CursorTest, PropertiesDescribeTheTableAndTheBookmark) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(c, &p), DBIERR_NONE);
    // The login user opens the database owner's table by its bare name.
    EXPECT_STREQ(p.tableName, "dbo.nums");
    EXPECT_STREQ(p.tableType, "MSSQL");
    // The record is packed: its fields are read by value.
    const std::uint16_t fieldCount = p.fieldCount, recordSize = p.recordSize,
                        bookmarkSize = p.bookmarkSize, indexCount = p.indexCount,
                        indexed = p.indexed;
    const std::uint32_t openMode = p.openMode;
    EXPECT_EQ(fieldCount, 2);
    ASSERT_EQ(fields_.size(), 2u);
    EXPECT_STREQ(fields_[0].name, "k");
    EXPECT_STREQ(fields_[1].name, "name");
    // A bookmark has room for a whole record and 14 bytes more, so its size follows the table's
    // fields.
    EXPECT_EQ(bookmarkSize, recordSize + 8 + 6);
    EXPECT_EQ(indexCount, 0);
    EXPECT_EQ(openMode, 1u);
    EXPECT_EQ(indexed, 0);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(CursorTest, ClosingLeavesNoBlocksOfTheCoresHeap) {
    // The first pass does once what leaves lasting blocks behind, including an exact count and a
    // filter, so that these are allocated before the mark and are not taken for leftovers of the
    // second pass.
    CursorObj* warm = nullptr; // the table descriptor stays cached with the database
    ASSERT_EQ(OpenNums(&warm), DBIERR_NONE) << Errors();
    ASSERT_EQ(Next(warm), DBIERR_NONE);
    std::int32_t count = 0;
    ASSERT_EQ(UlxGetExactRecordCount(warm, &count), DBIERR_NONE);
    Canonical warmRange;
    void* f = nullptr;
    ASSERT_EQ(DbiAddFilter(warm, 0, 1, 0, const_cast<void*>(KeyRange(warmRange, 3, 9, false)),
                           nullptr, &f),
              DBIERR_NONE);
    ASSERT_EQ(DbiCloseCursor(&warm), DBIERR_NONE);
    // From here on each block must be given back. The mark comes after the warm cursor is closed;
    // taken earlier, it would count blocks that cursor still held.
    const std::uint32_t mark = UlxTestMemMark();
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
    CursorObj* clone = nullptr;
    ASSERT_EQ(UlxCloneCursor(c, 1, 0, &clone), DBIERR_NONE);
    std::vector<std::uint8_t> b(bookmarkSize_);
    ASSERT_EQ(UlxGetBookmark(clone, b.data()), DBIERR_NONE);
    ASSERT_EQ(UlxGetExactRecordCount(c, &count), DBIERR_NONE);
    // One filter of each kind: the clone gets the one tested locally, the cursor the one the
    // server takes, so the memory of both paths is covered.
    Canonical local, server;
    ASSERT_EQ(
        DbiAddFilter(clone, 0, 1, 0, const_cast<void*>(KeyRange(local, 3, 9, false)), nullptr, &f),
        DBIERR_NONE);
    ASSERT_EQ(DbiActivateFilter(clone, f), DBIERR_NONE);
    ASSERT_EQ(
        DbiAddFilter(c, 0, 2, 0, const_cast<void*>(KeyRange(server, 3, 9, true)), nullptr, &f),
        DBIERR_NONE);
    ASSERT_EQ(DbiActivateFilter(c, f), DBIERR_NONE);
    // Both cursors read to their end, so the blocks for rows under an active filter exist before
    // the closing is judged.
    while (Next(c) == DBIERR_NONE) {
    }
    while (Next(clone) == DBIERR_NONE) {
    }
    // Neither filter is dropped first: closing a cursor has to release its filters too, and the
    // second close whatever the two cursors shared.
    ASSERT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
    ASSERT_EQ(DbiCloseCursor(&clone), DBIERR_NONE);
    ExpectNoBlocksSince(mark);
}

TEST_F(CursorTest, OpensThatCannotBeServedAnswerTheirCodes) {
    CursorObj* c = nullptr;
    EXPECT_EQ(DbiOpenTable(db_, "nosuch", nullptr, nullptr, nullptr, 0, OPEN_READONLY, SHARE_SHARED,
                           XLT_PHYSICAL, 0, nullptr, &c),
              DBIERR_NOSUCHTABLE);
    // A failed open leaves the caller's pointer null, so there is nothing to close.
    EXPECT_EQ(c, nullptr);
    // 261 characters are refused for their length, with a code of its own. A name of normal length
    // that does not exist gets DBIERR_NOSUCHINDEX instead.
    const std::string longName(261, 'i');
    EXPECT_EQ(OpenNums(&c, longName.c_str()), 0x2726);
    EXPECT_EQ(OpenNums(&c, "noindex"), DBIERR_NOSUCHINDEX);
    // Everything is as in a good open except the 1 in the place of the translate mode.
    EXPECT_EQ(DbiOpenTable(db_, "nums", nullptr, nullptr, nullptr, 0, OPEN_READONLY, SHARE_SHARED,
                           1, 0, nullptr, &c),
              DBIERR_BADMODE);
    EXPECT_EQ(c, nullptr);
    // The entries not built yet answer the cursor's default code.
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE);
    EXPECT_EQ(DbiEmptyTable(c), DBIERR_NOTSUPPORTED);
    // A read that asks for a row lock reads, and says that no lock was taken.
    EXPECT_EQ(DbiGetNextRecord(c, 1, record_.data(), nullptr), DBIERR_NOTSUPPORTED);
    // In spite of the code the record was filled and the cursor moved: it holds k 0, the first
    // row. A caller cannot take this code to mean that nothing was read.
    EXPECT_EQ(Key(), ServerKeys()[0]);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(CursorTest, AFilterOnTheServerAndTheSameFilterTestedHereGiveTheSameRows) {
    CursorObj* pushed = nullptr;
    CursorObj* local = nullptr;
    ASSERT_EQ(OpenNums(&pushed), DBIERR_NONE) << Errors();
    ASSERT_EQ(OpenNums(&local), DBIERR_NONE);
    Canonical serverForm, localForm;
    void* f1 = nullptr;
    void* f2 = nullptr;
    // The 7 is client data that is looked for again in the filter's info further down. The handle
    // comes back in f1 and is what activating and dropping use.
    ASSERT_EQ(DbiAddFilter(pushed, 7, 1, 0, const_cast<void*>(KeyRange(serverForm, 10, 20, true)),
                           nullptr, &f1),
              DBIERR_NONE);
    ASSERT_EQ(DbiAddFilter(local, 7, 1, 0, const_cast<void*>(KeyRange(localForm, 10, 20, false)),
                           nullptr, &f2),
              DBIERR_NONE);
    EXPECT_EQ(ReadAll(pushed), ServerKeys()); // added, not active yet
    // Cleared after the unfiltered read, so that its SELECT is not counted; the two texts below
    // then belong to the two filtered reads, the pushed one first.
    traced.lines.clear();
    ASSERT_EQ(DbiActivateFilter(pushed, f1), DBIERR_NONE);
    ASSERT_EQ(DbiActivateFilter(local, f2), DBIERR_NONE);
    EXPECT_EQ(ReadAll(pushed), ServerKeys(10, 20));
    EXPECT_EQ(ReadAll(local), ServerKeys(10, 20));
    // The pushed filter's constants went as markers; the local one read the whole table.
    const std::vector<std::string> texts = PreparedSelects();
    // The positions matter: ReadAll(pushed) ran before ReadAll(local), so texts[0] must carry the
    // WHERE and texts[1] must not.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("WHERE (([k] >= :1) AND ([k] < :2))"), std::string::npos) << texts[0];
    // The low bound 10 must not show up as text anywhere in the statement, since it is sent as the
    // value of :1.
    EXPECT_EQ(texts[0].find("10"), std::string::npos) << texts[0];
    EXPECT_EQ(texts[1].find("WHERE"), std::string::npos) << texts[1];
    std::int32_t count = 0;
    ASSERT_EQ(DbiGetExactRecordCount(pushed, &count), DBIERR_NONE);
    // Keys 10 to 19 make ten rows. The local cursor, whose filter the server never saw, has to
    // reach the same number further down.
    EXPECT_EQ(count, 10);
    // A filtered count is the cursor's, never kept as the table's.
    CursorObj* fresh = nullptr;
    // A second cursor on the same table while the filtered one is open. The filtered count is
    // asked first, so a count kept with the table by mistake would show here as 10 in place of 25.
    ASSERT_EQ(OpenNums(&fresh), DBIERR_NONE);
    ASSERT_EQ(DbiGetRecordCount(pushed, &count), DBIERR_NONE);
    ASSERT_EQ(DbiGetRecordCount(fresh, &count), DBIERR_NONE);
    EXPECT_EQ(count, kRows);
    EXPECT_EQ(DbiCloseCursor(&fresh), DBIERR_NONE);
    ASSERT_EQ(DbiGetExactRecordCount(local, &count), DBIERR_NONE);
    EXPECT_EQ(count, 10);
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(local, &p), DBIERR_NONE);
    const std::uint16_t filters = p.filterCount;
    EXPECT_EQ(filters, 1);
    // What the engine learns of the filter, by ordinal.
    std::uint8_t info[24] = {};
    // Filters are numbered from 1 in the order of the list; with a single filter, 2 is answered by
    // DBIERR_OBJNOTFOUND.
    ASSERT_EQ(UlxGetFilterInfo(local, 0, 0, 1, reinterpret_cast<std::uintptr_t>(info)),
              DBIERR_NONE);
    std::uint32_t handle = 0, clientData = 0;
    std::uint16_t active = 0;
    // The info block is read by byte offset: the handle at 2, the client data at 6, the active
    // flag at 22. The first two are not on a 4-byte boundary, which is why memcpy is used. The
    // handle is compared in 32 bits, the width of its place there.
    std::memcpy(&handle, info + 2, 4);
    std::memcpy(&clientData, info + 6, 4);
    std::memcpy(&active, info + 22, 2);
    EXPECT_EQ(handle, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(f2)));
    EXPECT_EQ(clientData, 7u);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(UlxGetFilterInfo(local, 0, 0, 2, reinterpret_cast<std::uintptr_t>(info)),
              DBIERR_OBJNOTFOUND);
    // Without the filter every row comes back.
    ASSERT_EQ(DbiDeactivateFilter(local, f2), DBIERR_NONE);
    EXPECT_EQ(ReadAll(local), ServerKeys());
    // The filter is still active when it is dropped, so dropping ends its effect as well. Its
    // handle is unknown from then on, and a second drop says so.
    ASSERT_EQ(DbiDropFilter(pushed, f1), DBIERR_NONE);
    EXPECT_EQ(ReadAll(pushed), ServerKeys());
    EXPECT_EQ(DbiDropFilter(pushed, f1), DBIERR_OBJNOTFOUND);
    EXPECT_EQ(DbiCloseCursor(&pushed), DBIERR_NONE);
    EXPECT_EQ(DbiCloseCursor(&local), DBIERR_NONE);
}

TEST_F(CursorTest, ActivatingAFilterKeepsARowThatPassesAndLeavesTheCloneAlone) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    // The fifth row is k 3, the seventh k 17.
    for (int i = 0; i < 7; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
    ASSERT_EQ(Key(), 17);
    CursorObj* clone = nullptr;
    // The clone is made before the filter is added, so it has no part in it.
    ASSERT_EQ(UlxCloneCursor(c, 1, 0, &clone), DBIERR_NONE);
    Canonical range;
    void* f = nullptr;
    ASSERT_EQ(
        DbiAddFilter(c, 0, 1, 0, const_cast<void*>(KeyRange(range, 10, 20, true)), nullptr, &f),
        DBIERR_NONE);
    ASSERT_EQ(DbiActivateFilter(c, f), DBIERR_NONE);
    // 17 lies in 10 to 19, so activating does not disturb the position.
    ASSERT_EQ(Current(c), DBIERR_NONE);
    EXPECT_EQ(Key(), 17);
    ASSERT_EQ(Next(c), DBIERR_NONE);
    const std::vector<std::int32_t> passing = ServerKeys(10, 20);
    // After 17 the table has 24, 6, 13; the first two fail the range, so the next row is k 13. The
    // expected key is looked up in the passing list instead of being written down.
    EXPECT_EQ(Key(), *(std::find(passing.begin(), passing.end(), 17) + 1));
    // The clone still reads every row, from where it was.
    ASSERT_EQ(Current(clone), DBIERR_NONE);
    EXPECT_EQ(Key(), 17);
    EXPECT_EQ(ReadAll(clone), ServerKeys());
    // A row that no longer passes sends the cursor to the start.
    ASSERT_EQ(DbiDeactivateFilter(c, f), DBIERR_NONE);
    // Puts the cursor on k 0, which the range rejects, to have a position that cannot be kept.
    ASSERT_EQ(DbiSetToBegin(c), DBIERR_NONE);
    ASSERT_EQ(Next(c), DBIERR_NONE);
    ASSERT_EQ(Key(), 0);
    ASSERT_EQ(DbiActivateFilter(c, f), DBIERR_NONE);
    EXPECT_EQ(Current(c), DBIERR_BOF);
    ASSERT_EQ(Next(c), DBIERR_NONE);
    // The first passing row is k 14: reading starts again from the beginning and skips 0 and 7.
    EXPECT_EQ(Key(), passing.front());
    EXPECT_EQ(DbiCloseCursor(&clone), DBIERR_NONE);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

// Application filter functions over nums records, whose k is the first field at offset 0: the
// keys that the client data divides, and a filter that stops the reading.
std::int32_t ULX_API DividesKey(std::uint32_t divisor, void* record, std::uint32_t) {
    // The null indicator is not looked at, which is sound because k is declared not null. The
    // divisor is the filter's client data and must not be 0. A result of 1 lets the row through, 0
    // leaves it out.
    std::int32_t k = 0;
    std::memcpy(&k, record, 4);
    return k % static_cast<std::int32_t>(divisor) == 0 ? 1 : 0;
}
std::int32_t ULX_API StopsReading(std::uint32_t, void*, std::uint32_t) {
    // Neither pass nor reject: with this result the read ends as if the table did, whatever rows
    // are left.
    return -2;
}

TEST_F(CursorTest, ApplicationFilterFunctionsTestEachRowWithTheirExpression) {
    CursorObj* alone = nullptr;
    CursorObj* both = nullptr;
    ASSERT_EQ(OpenNums(&alone), DBIERR_NONE) << Errors();
    ASSERT_EQ(OpenNums(&both), DBIERR_NONE);
    // DividesKey reads the key from the start of the record without any descriptor, so this has to
    // hold before its results mean anything.
    ASSERT_EQ(fields_[0].offset, 0);
    // The server's keys in the range that 3 divides. expected(10, 40) gives 21, 24, 12, 15, 18, as
    // no key is above 24.
    auto expected = [&](std::int32_t low, std::int32_t high) {
        std::vector<std::int32_t> keys;
        for (std::int32_t k : ServerKeys(low, high))
            if (k % 3 == 0) keys.push_back(k);
        return keys;
    };
    void* f = nullptr;
    void* g = nullptr;
    ASSERT_EQ(DbiAddFilter(alone, 3, 1, 0, nullptr, reinterpret_cast<void*>(DividesKey), &f),
              DBIERR_NONE);
    ASSERT_EQ(DbiActivateFilter(alone, f), DBIERR_NONE);
    EXPECT_EQ(ReadAll(alone), expected(0, kRows));
    // With an expression the server could take, a row passes both here: no WHERE is written.
    Canonical range;
    // The upper bound 40 lies beyond the largest key, so the expression just cuts off the low
    // ones. A row must pass both parts: 3 is divisible but too low, 10 is in range but not
    // divisible.
    ASSERT_EQ(DbiAddFilter(both, 3, 1, 0, const_cast<void*>(KeyRange(range, 10, 40, true)),
                           reinterpret_cast<void*>(DividesKey), &g),
              DBIERR_NONE);
    traced.lines.clear();
    ASSERT_EQ(DbiActivateFilter(both, g), DBIERR_NONE);
    EXPECT_EQ(ReadAll(both), expected(10, 40));
    const std::vector<std::string> texts = PreparedSelects();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back().find("WHERE"), std::string::npos) << texts.back();
    std::uint8_t info[24] = {};
    ASSERT_EQ(UlxGetFilterInfo(both, 0, 0, 1, reinterpret_cast<std::uintptr_t>(info)), DBIERR_NONE);
    std::uint32_t function = 0;
    // The function's address is at offset 14 of the info block, again in 32 bits.
    std::memcpy(&function, info + 14, 4);
    EXPECT_EQ(function, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(DividesKey)));
    // A clone reads through the same filters; a filter that stops ends the reading.
    CursorObj* clone = nullptr;
    // Here the filter was active before the cloning, so the clone takes it over.
    ASSERT_EQ(UlxCloneCursor(alone, 1, 0, &clone), DBIERR_NONE);
    EXPECT_EQ(ReadAll(clone), expected(0, kRows));
    // Added to the clone next to the inherited filter. f is overwritten, which costs nothing,
    // since the first filter's handle is not needed again.
    ASSERT_EQ(DbiAddFilter(clone, 0, 2, 0, nullptr, reinterpret_cast<void*>(StopsReading), &f),
              DBIERR_NONE);
    ASSERT_EQ(DbiActivateFilter(clone, f), DBIERR_NONE);
    ASSERT_EQ(DbiSetToBegin(clone), DBIERR_NONE);
    // The first row is k 0, which DividesKey lets through, and still no row comes: one filter that
    // stops is enough.
    EXPECT_EQ(Next(clone), DBIERR_EOF);
    for (CursorObj** c : {&alone, &both, &clone}) EXPECT_EQ(DbiCloseCursor(c), DBIERR_NONE);
}

TEST_F(CursorTest, FiltersThatCannotBeServedAreRefused) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    void* f = nullptr;
    // Without an expression and without a function there is nothing to test a row with.
    EXPECT_EQ(DbiAddFilter(c, 0, 1, 0, nullptr, nullptr, &f), DBIERR_NOFILTER);
    Canonical missing;
    const std::uint16_t root = missing.Reserve();
    // The expression is well formed, but its field is not in the table, so the fault is found when
    // the filter is added and not at the first row.
    missing.Set(root, CANCLASS_BINARY, CANOP_EQ, {missing.Field(9, "nosuch"), missing.Int(1)});
    EXPECT_EQ(DbiAddFilter(c, 0, 1, 0, const_cast<void*>(missing.Build()), nullptr, &f),
              DBIERR_OBJNOTFOUND);
    // A value that was never given out as a handle is answered by a code, so handles are looked up
    // rather than followed.
    EXPECT_EQ(DbiActivateFilter(c, reinterpret_cast<void*>(42)), DBIERR_OBJNOTFOUND);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

// The engine's logical form of each value of the table in translate mode 2, by field: its type,
// its length and its bytes.
struct LogicalValue {
    const char* name;
    std::uint16_t type;
    // The complete field, padding included, so the size of this vector is also the length the
    // descriptor must report.
    std::vector<std::uint8_t> bytes;
};
template <typename T> std::vector<std::uint8_t> Bytes(T value) {
    // The value's bytes as they lie in memory, in the platform's byte order, which suits plain
    // number types and not classes with pointers inside.
    std::vector<std::uint8_t> b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}
std::vector<std::uint8_t> Text(const char* text, std::size_t length) {
    // The rest of the field is zeros, so the comparison also covers the bytes behind the text. The
    // text must be shorter than length for a terminating zero to remain: "blank" in a CHAR of 10
    // takes 11 bytes.
    std::vector<std::uint8_t> b(length, 0);
    std::memcpy(b.data(), text, std::strlen(text));
    return b;
}

// Records keep the table's native layout in translate mode 2 (in a buffer of the size the cursor
// reports, which a logical layout without the record-address key would not hold); the fields
// convert: each value reads in the engine's logical form, a NULL as blank and zeros, and logical
// values written go into the native record, which then finds its row by key.
TEST_F(CursorTest, RecordsInTheEnginesLogicalTypesKeepTheirLayoutAndConvertTheirFields) {
    ASSERT_EQ(0, sqlsim_exec("MSSRV", "pubs", "sa",
                             "CREATE TABLE every ( id int not null, c char (10) null, v varchar "
                             "(20) null, s smallint null, t tinyint null, f float null, m money "
                             "null, b binary (4) null, vb varbinary (8) null, bt bit not null, d "
                             "datetime null, r real null, sm smallmoney null, sd smalldatetime "
                             "null, dc decimal (10,2) null, n numeric (12,4) null, CONSTRAINT "
                             "pk_every PRIMARY KEY (id) ) "
                             "INSERT INTO every VALUES (1, 'blank  ', 'it''s', -32768, 255, "
                             "1.5e300, -922337203685477.5, 0xABCD, 0xFF0010, 1, '1753-01-01 "
                             "00:00:00.010', 0.5, 214748.3647, '2079-06-06 23:59', -12345678.91, "
                             "0.0001) "
                             "INSERT INTO every (id, bt) VALUES (2, 0) "
                             "INSERT INTO every (id, c, v, bt) VALUES (3, '', '', 0)"))
        << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
    // In column order, because the lookups below use the field number less one as index. The two
    // byte fields begin with a 16-bit count: 0xFF0010 in a VARBINARY of 8 gives 3, 0, three data
    // bytes and five zeros, 10 bytes in all.
    const std::vector<LogicalValue> first = {
        {"id", FLD_INT32, Bytes(std::int32_t{1})},
        {"c", FLD_ZSTRING, Text("blank", 11)}, // a CHAR loses its trailing blanks
        {"v", FLD_ZSTRING, Text("it's", 21)},
        {"s", FLD_INT16, Bytes(std::int16_t{-32768})},
        {"t", FLD_INT16, Bytes(std::int16_t{255})},
        {"f", FLD_FLOAT, Bytes(1.5e300)},
        {"m", FLD_FLOAT, Bytes(-922337203685477.5)},
        {"b", FLD_VARBYTES, {4, 0, 0xAB, 0xCD, 0, 0}}, // a BINARY keeps its width
        {"vb", FLD_VARBYTES, {3, 0, 0xFF, 0x00, 0x10, 0, 0, 0, 0, 0}},
        {"bt", FLD_BOOL, Bytes(std::int16_t{1})},
        {"d", FLD_TIMESTAMP, Bytes(Stamp(1753, 1, 1, 0, 0, 10))},
        {"r", FLD_FLOAT, Bytes(0.5)},
        {"sm", FLD_FLOAT, Bytes(214748.3647)},
        {"sd", FLD_TIMESTAMP, Bytes(Stamp(2079, 6, 6, 23, 59, 0))},
        {"dc", FLD_FLOAT, Bytes(-12345678.91)},
        {"n", FLD_FLOAT, Bytes(0.0001)},
    };
    CursorObj* c = nullptr;
    // Opened on the primary key, which fixes the row order as id 1, 2, 3 and lets the key search
    // at the end work.
    ASSERT_EQ(DbiOpenTable(db_, "every", nullptr, "pk_every", nullptr, 0, OPEN_READONLY,
                           SHARE_SHARED, XLT_LOGICAL, 0, nullptr, &c),
              DBIERR_NONE)
        << Errors();
    CURProps logical{}, native{};
    ASSERT_EQ(DbiGetCursorProps(c, &logical), DBIERR_NONE);
    const std::uint32_t mode = logical.translateMode;
    EXPECT_EQ(mode, XLT_LOGICAL);
    const auto count = static_cast<std::uint16_t>(first.size());
    std::vector<FLDDesc> descs(logical.fieldCount);
    ASSERT_EQ(descs.size(), first.size());
    ASSERT_EQ(DbiGetFieldDescs(c, descs.data()), DBIERR_NONE);
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_STREQ(descs[i].name, first[i].name);
        EXPECT_EQ(+descs[i].type, first[i].type) << first[i].name;
        EXPECT_EQ(std::size_t{descs[i].length}, first[i].bytes.size()) << first[i].name;
    }
    // Property 0x50005 switches the translate mode of the open cursor. It goes to the native form
    // just long enough to read that record size, then back, as everything after depends on the
    // logical form.
    ASSERT_EQ(DbiSetProp(c, 0x50005, XLT_PHYSICAL), DBIERR_NONE);
    ASSERT_EQ(DbiGetCursorProps(c, &native), DBIERR_NONE);
    ASSERT_EQ(DbiSetProp(c, 0x50005, XLT_LOGICAL), DBIERR_NONE);
    const std::uint16_t size = logical.recordSize, nativeSize = native.recordSize,
                        physical = logical.physicalRecordSize;
    EXPECT_EQ(size, nativeSize);
    EXPECT_EQ(physical, nativeSize);

    // The record's own bytes, with a guard behind the reported size.
    constexpr std::size_t kGuard = 16;
    // Filled with 0xEE so that a write behind the reported size can be seen after the reads.
    std::vector<std::uint8_t> record(size + kGuard, 0xEE);
    // Reads one field, numbered from 1, into a buffer 16 bytes longer than its logical length,
    // checks the last guard byte and returns the value alone. It reads the shared record, so the
    // result belongs to the row fetched or the values written last.
    auto value = [&](std::uint16_t field, std::uint32_t* blank) {
        std::vector<std::uint8_t> v(first[field - 1].bytes.size() + kGuard, 0xEE);
        EXPECT_EQ(DbiGetField(c, field, record.data(), v.data(), blank), DBIERR_NONE);
        EXPECT_EQ(v.back(), 0xEE) << first[field - 1].name; // nothing past the logical length
        v.resize(first[field - 1].bytes.size());
        return v;
    };
    ASSERT_EQ(DbiGetNextRecord(c, 0, record.data(), nullptr), DBIERR_NONE);
    for (std::uint16_t i = 1; i <= count; ++i) {
        std::uint32_t blank = 9;
        EXPECT_EQ(value(i, &blank), first[i - 1].bytes) << first[i - 1].name;
        EXPECT_EQ(blank, 0u);
    }
    ASSERT_EQ(DbiGetNextRecord(c, 0, record.data(), nullptr), DBIERR_NONE);
    // The second row was inserted with just id and bt, so from v on each field but bt is NULL and
    // has to read as zeros over its full length, with blank set.
    for (std::uint16_t i = 3; i <= count; ++i) {
        if (i == 10) continue; // bt is not null
        std::uint32_t blank = 9;
        EXPECT_EQ(value(i, &blank), std::vector<std::uint8_t>(first[i - 1].bytes.size(), 0))
            << first[i - 1].name;
        EXPECT_EQ(blank, 1u) << first[i - 1].name;
    }
    ASSERT_EQ(DbiGetNextRecord(c, 0, record.data(), nullptr), DBIERR_NONE);
    // Empty texts are values, not blanks; the server keeps an empty VARCHAR as one blank.
    for (std::uint16_t i : {2, 3}) {
        std::uint32_t blank = 9;
        EXPECT_EQ(value(i, &blank), Text(i == 2 ? "" : " ", first[i - 1].bytes.size()));
        EXPECT_EQ(blank, 0u);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(record.end() - kGuard, record.end()),
              std::vector<std::uint8_t>(kGuard, 0xEE));

    // Logical values written into a native record: read back as written, a value the field cannot
    // hold refused with the record as it was, and the record as a key finds its row.
    ASSERT_EQ(DbiInitRecord(c, record.data()), DBIERR_NONE);
    for (std::uint16_t i = 1; i <= count; ++i) {
        // A copy, because DbiPutField takes a pointer that is not const.
        std::vector<std::uint8_t> given = first[i - 1].bytes;
        ASSERT_EQ(DbiPutField(c, i, record.data(), given.data()), DBIERR_NONE) << first[i - 1].name;
        EXPECT_EQ(value(i, nullptr), first[i - 1].bytes) << first[i - 1].name;
    }
    // The whole buffer with its guard bytes is kept, so a refused write that changed even one byte
    // would show.
    const std::vector<std::uint8_t> before = record;
    // One above the tinyint maximum of 255. The logical type is a 16-bit integer, so the value can
    // be handed over, and the refusal comes from converting it to the column's own type.
    std::int16_t tooLarge = 256;
    EXPECT_EQ(DbiPutField(c, 5, record.data(), &tooLarge), 0x2723); // a tinyint
    EXPECT_EQ(record, before);
    const std::int32_t three = 3;
    ASSERT_EQ(DbiPutField(c, 1, record.data(), const_cast<std::int32_t*>(&three)), DBIERR_NONE);
    // The same buffer gives the key and takes the row. Apart from id it still holds the values of
    // row 1, so the search must go by the index field alone to find row 3.
    ASSERT_EQ(UlxGetRecordForKey(c, 0, 1, 0, record.data(), record.data()), DBIERR_NONE);
    EXPECT_EQ(value(1, nullptr), Bytes(std::int32_t{3}));
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

// Conversion flags (property 0x4050099 sets a field's, 0x405009A clears it; 0 every field): a
// number with a BCD form then reads, and is written, as a BCD of precision 32 and its places, and
// its descriptor says so; the others keep their logical form. Edges: 18 digits and 3 places take
// the form, 19 digits or 4 places do not.
TEST_F(CursorTest, ConversionFlagsGiveNumbersInTheBcdFormAndTheirDescriptors) {
    ASSERT_EQ(0, sqlsim_exec("MSSRV", "pubs", "sa",
                             "CREATE TABLE amounts ( id int not null, m money null, sm smallmoney "
                             "null, d decimal (18,3) null, n numeric (5,0) null, wide decimal "
                             "(19,2) null, n4 numeric (12,4) null, f float null, CONSTRAINT "
                             "pk_amounts PRIMARY KEY (id) ) "
                             "INSERT INTO amounts VALUES (1, 12.3456, -214748.3648, "
                             "-123456789012.345, 99999, 12345.67, 0.0001, 0.5) "
                             "INSERT INTO amounts (id) VALUES (2) "
                             "INSERT INTO amounts VALUES (3, 0, 0, 0, 0, 0, 0, 0)"))
        << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
    CursorObj* c = nullptr;
    ASSERT_EQ(DbiOpenTable(db_, "amounts", nullptr, "pk_amounts", nullptr, 0, OPEN_READONLY,
                           SHARE_SHARED, XLT_LOGICAL, 0, nullptr, &c),
              DBIERR_NONE)
        << Errors();
    constexpr std::uint16_t kFields = 8;
    // Asks twice: without a buffer the call gives the length in bytes, then the list is read. Each
    // number takes 2 bytes, so seven flagged fields report 14. With no flag set the length is 0
    // and the list is empty.
    auto flagged = [&] {
        std::uint16_t length = 99;
        EXPECT_EQ(DbiGetProp(c, 0x4050099, nullptr, 0, &length), DBIERR_NONE);
        std::vector<std::uint16_t> numbers(length / 2);
        EXPECT_EQ(DbiGetProp(c, 0x4050099, numbers.data(), length, &length), DBIERR_NONE);
        return numbers;
    };
    auto descs = [&] {
        std::vector<FLDDesc> d(kFields);
        EXPECT_EQ(DbiGetFieldDescs(c, d.data()), DBIERR_NONE);
        return d;
    };
    // Taken before any flag is set: the form that the fields without a BCD form keep and that all
    // must return to.
    const std::vector<FLDDesc> plain = descs();
    EXPECT_EQ(flagged(), std::vector<std::uint16_t>{});
    for (std::uint16_t field = 2; field <= kFields; ++field)
        ASSERT_EQ(DbiSetProp(c, 0x4050099, field), DBIERR_NONE) << field;
    // The list names what was flagged, not what changed its form: 6, 7 and 8 are in it although
    // they have no BCD form.
    EXPECT_EQ(flagged(), (std::vector<std::uint16_t>{2, 3, 4, 5, 6, 7, 8}));

    // Field, places of its BCD form (-1: none, the plain logical form stays), first row's value.
    struct Number {
        std::uint16_t field;
        int places;
        const char* value;
        double plainValue;
    };
    // The limit of places does not touch the money types, which take the form with 4. wide stays
    // plain for its 19 digits and n4 for its 4 places, f for being a float. A plainValue of 0 in a
    // BCD row is not looked at.
    const Number numbers[] = {
        {2, 4, "12.3456", 12.3456},     {3, 4, "-214748.3648", -214748.3648},
        {4, 3, "-123456789012.345", 0}, {5, 0, "99999", 0},
        {6, -1, nullptr, 12345.67},     {7, -1, nullptr, 0.0001},
        {8, -1, nullptr, 0.5},
    };
    // The same field in the same form (the offsets move with the lengths before it).
    auto sameForm = [](const FLDDesc& a, const FLDDesc& b) {
        return std::strcmp(a.name, b.name) == 0 && a.type == b.type && a.subType == b.subType &&
               a.units1 == b.units1 && a.units2 == b.units2 && a.length == b.length;
    };
    std::vector<FLDDesc> bcd = descs();
    EXPECT_TRUE(sameForm(bcd[0], plain[0])); // id: no BCD form
    for (const Number& n : numbers) {
        const FLDDesc& d = bcd[n.field - 1];
        if (n.places < 0) {
            EXPECT_TRUE(sameForm(d, plain[n.field - 1])) << d.name;
            continue;
        }
        EXPECT_EQ(d.type, FLD_BCD) << d.name;
        EXPECT_EQ(d.subType, 0) << d.name;
        EXPECT_EQ(d.units1, 32) << d.name;
        EXPECT_EQ(d.units2, n.places) << d.name;
        EXPECT_EQ(d.length, sizeof(BcdValue)) << d.name;
    }
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(c, &p), DBIERR_NONE);
    std::vector<std::uint8_t> record(p.recordSize);
    // The buffer is four bytes longer than the value, and the first of them is checked, where a
    // write that is too long would land.
    auto bcdAt = [&](std::uint16_t field, std::uint32_t* blank) {
        std::vector<std::uint8_t> v(sizeof(BcdValue) + 4, 0xEE);
        EXPECT_EQ(DbiGetField(c, field, record.data(), v.data(), blank), DBIERR_NONE);
        EXPECT_EQ(v[sizeof(BcdValue)], 0xEE); // nothing past the BCD
        BcdValue value;
        std::memcpy(&value, v.data(), sizeof value);
        return value;
    };
    auto doubleAt = [&](std::uint16_t field) {
        // Starts from values no expected result has, so a call that wrote nothing would not pass
        // for a correct 0.
        double v = -1;
        std::uint32_t blank = 9;
        EXPECT_EQ(DbiGetField(c, field, record.data(), &v, &blank), DBIERR_NONE);
        return v;
    };
    ASSERT_EQ(DbiGetNextRecord(c, 0, record.data(), nullptr), DBIERR_NONE);
    for (const Number& n : numbers) {
        if (n.places < 0) {
            EXPECT_EQ(doubleAt(n.field), n.plainValue) << n.field;
            continue;
        }
        std::uint32_t blank = 9;
        const BcdValue v = bcdAt(n.field, &blank);
        EXPECT_EQ(blank, 0u);
        EXPECT_EQ(v.iPrecision, 32);
        EXPECT_EQ(BcdText(v), n.value) << n.field;
    }
    // NULLs read blank with zero bytes; zeros are values in the field's places.
    ASSERT_EQ(DbiGetNextRecord(c, 0, record.data(), nullptr), DBIERR_NONE);
    for (std::uint16_t field : {2, 4}) {
        std::uint32_t blank = 9;
        const BcdValue v = bcdAt(field, &blank);
        EXPECT_EQ(blank, 1u);
        // Compared byte by byte: a blank BCD must be zero throughout, with no precision or places
        // filled in.
        const BcdValue zeros{};
        EXPECT_EQ(std::memcmp(&v, &zeros, sizeof v), 0);
    }
    ASSERT_EQ(DbiGetNextRecord(c, 0, record.data(), nullptr), DBIERR_NONE);
    EXPECT_EQ(BcdText(bcdAt(2, nullptr)), "0.0000");
    EXPECT_EQ(BcdText(bcdAt(4, nullptr)), "0.000");
    EXPECT_EQ(BcdText(bcdAt(5, nullptr)), "0");

    // Written in the BCD form and read back; a value the field cannot take is refused with the
    // record as it was.
    const std::pair<std::uint16_t, const char*> written[] = {
        {2, "-0.0001"}, {3, "214748.3647"}, {4, "123.4"}, {5, "-12"}};
    for (const auto& [field, text] : written) {
        BcdValue v = MakeBcd(text, 32);
        ASSERT_EQ(DbiPutField(c, field, record.data(), &v), DBIERR_NONE) << text;
    }
    EXPECT_EQ(BcdText(bcdAt(2, nullptr)), "-0.0001");
    EXPECT_EQ(BcdText(bcdAt(3, nullptr)), "214748.3647");
    EXPECT_EQ(BcdText(bcdAt(4, nullptr)), "123.400");
    EXPECT_EQ(BcdText(bcdAt(5, nullptr)), "-12");
    const std::vector<std::uint8_t> before = record;
    // 1.2345 has one place more than d can hold and is refused instead of rounded. 214748.3648 is
    // one step of 0.0001 above the smallmoney maximum, although the same number below zero is in
    // range.
    BcdValue tooManyPlaces = MakeBcd("1.2345", 32), pastSmallMoney = MakeBcd("214748.3648", 32),
             invalid = MakeBcd("1", 32);
    // A byte holds two digits of 4 bits, so 0xAB is two values that are no decimal digits. This is
    // a malformed BCD and not a value out of the column's reach, and its code differs from the two
    // before.
    invalid.iFraction[15] = 0xAB; // digits above 9
    EXPECT_EQ(DbiPutField(c, 4, record.data(), &tooManyPlaces), 0x2723);
    EXPECT_EQ(DbiPutField(c, 3, record.data(), &pastSmallMoney), 0x2723);
    EXPECT_EQ(DbiPutField(c, 2, record.data(), &invalid), DBIERR_OUTOFRANGE);
    EXPECT_EQ(record, before);

    // Cleared one by one, or all at once, the fields go back to their plain form.
    ASSERT_EQ(DbiSetProp(c, 0x405009A, 2), DBIERR_NONE);
    EXPECT_EQ(flagged(), (std::vector<std::uint16_t>{3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(sameForm(descs()[1], plain[1]));
    // The same record, not read again: the flag changes how a field is converted, not what the
    // record holds, so -0.0001 now comes out as a double.
    EXPECT_EQ(doubleAt(2), -0.0001);
    ASSERT_EQ(DbiSetProp(c, 0x405009A, 0), DBIERR_NONE);
    EXPECT_EQ(flagged(), std::vector<std::uint16_t>{});
    const std::vector<FLDDesc> cleared = descs();
    // A full comparison of the bytes, offsets included, which sameForm leaves out: with no flag
    // left the layout must be the old one again.
    EXPECT_EQ(std::memcmp(cleared.data(), plain.data(), kFields * sizeof(FLDDesc)), 0);
    EXPECT_EQ(doubleAt(4), 123.4);
    // 0.1 has no exact binary form but fits 3 places as 0.100, so it must come back as the same
    // double.
    double tenth = 0.1;
    ASSERT_EQ(DbiPutField(c, 4, record.data(), &tenth), DBIERR_NONE);
    EXPECT_EQ(doubleAt(4), 0.1);

    // A number that is no visible field is refused and changes nothing; 0 sets every field.
    ASSERT_EQ(DbiSetProp(c, 0x4050099, 3), DBIERR_NONE);
    // 9 is one past the last field. 0x10003 has 3 in its low 16 bits, so a number cut to 16 bits
    // would be taken for field 3, which is flagged at this point and would be cleared.
    for (std::uint32_t bad : {kFields + 1u, 0x10003u, 0xFFFFFFFFu}) {
        EXPECT_EQ(DbiSetProp(c, 0x4050099, bad), DBIERR_INVALIDPARAM) << bad;
        EXPECT_EQ(DbiSetProp(c, 0x405009A, bad), DBIERR_INVALIDPARAM) << bad;
    }
    EXPECT_EQ(flagged(), std::vector<std::uint16_t>{3});
    ASSERT_EQ(DbiSetProp(c, 0x4050099, 0), DBIERR_NONE);
    EXPECT_EQ(flagged(), (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    std::uint16_t length = 0;
    EXPECT_EQ(DbiGetProp(c, 0x405009A, nullptr, 0, &length), DBIERR_NOTSUPPORTED);

    // A buffer too small for the list holds the numbers that fit, the rest cleared.
    std::uint8_t some[8];
    std::memset(some, 0xEE, sizeof some);
    // Five bytes hold two whole numbers, 1 and 2, and the length comes back as the 4 bytes used.
    // The fifth byte is cleared and the three behind the given size stay as they were.
    EXPECT_EQ(DbiGetProp(c, 0x4050099, some, 5, &length), DBIERR_BUFFTOOSMALL);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::vector<std::uint8_t>(some, some + 8),
              (std::vector<std::uint8_t>{1, 0, 2, 0, 0, 0xEE, 0xEE, 0xEE}));

    // A field map shows the forms the flags choose, also when they change under it.
    FLDDesc chosen[2] = {plain[3], plain[0]}; // d, then id
    ASSERT_EQ(DbiSetFieldMap(c, 2, chosen), DBIERR_NONE);
    std::vector<FLDDesc> mapped(2);
    ASSERT_EQ(DbiGetFieldDescs(c, mapped.data()), DBIERR_NONE);
    EXPECT_EQ(mapped[0].type, FLD_BCD);
    // The number is the table's, 4 for d, and not its place 1 in the map. The map is not set
    // again, yet its descriptor must follow.
    ASSERT_EQ(DbiSetProp(c, 0x405009A, 4), DBIERR_NONE);
    ASSERT_EQ(DbiGetFieldDescs(c, mapped.data()), DBIERR_NONE);
    EXPECT_EQ(mapped[0].type, FLD_FLOAT);
    EXPECT_EQ(mapped[0].length, 8);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(CursorTest, PropertiesOfTheCursorAndTheRowLimit) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    char text[DBI_PATH_LEN] = {};
    std::uint16_t length = 0;
    ASSERT_EQ(DbiGetProp(c, 0x50001, text, sizeof text, &length), DBIERR_NONE);
    EXPECT_STREQ(text, "dbo.nums");
    // Eight characters and the terminating zero.
    EXPECT_EQ(length, 9);
    EXPECT_EQ(DbiGetProp(c, 0x50002, text, 3, &length), DBIERR_BUFFTOOSMALL);
    // For a text that does not fit, the length tells what it needs, 6 bytes, not the 3 that were
    // offered. The list of flagged fields reports the bytes used instead.
    EXPECT_EQ(length, 6);
    std::int32_t rows = 0;
    ASSERT_EQ(DbiGetProp(c, 0x4050002, &rows, sizeof rows, &length), DBIERR_NONE);
    // -1 stands for no limit as long as none was set.
    EXPECT_EQ(rows, -1);
    // A row limit stops the rows there; it is raised to the least the client takes.
    ASSERT_EQ(DbiSetProp(c, 0x4050002, 5), DBIERR_NONE);
    std::vector<std::int32_t> keys;
    DBIResult rc;
    while ((rc = Next(c)) == DBIERR_NONE) keys.push_back(Key());
    // Five rows come, 0, 7, 14, 21 and 3, the start of the usual order. A caller that takes any
    // code but DBIERR_EOF for a failure has to know the limit's code as well.
    const std::vector<std::int32_t> all = ServerKeys();
    EXPECT_EQ(keys, std::vector<std::int32_t>(all.begin(), all.begin() + 5));
    EXPECT_EQ(rc, 0x251C);                                // the limit, not the table's end
    EXPECT_EQ(DbiSetProp(c, 0x50005, 1), DBIERR_BADMODE); // as at the open
    EXPECT_EQ(DbiGetProp(c, 0x7FFFFFFF, &rows, sizeof rows, &length), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

} // namespace
