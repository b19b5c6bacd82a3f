// Server tables read in the order of an index through the engine core's own calls: every row
// both ways, key searches, ranges, bookmarks across index switches, clones and a seeded random
// walk with small row caches, each against SQLite's ORDER BY over the simulator's own file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "canonical.h"
#include "cursor.h"
#include "engine.h"
#include "tabledesc.h"

using namespace msstest;

namespace {

// Ids are the even numbers from 0 to 598, which leaves odd keys free for searches that must miss.
constexpr int kRows = 300;

// A row as the test knows it: g NULL is kNull.
constexpr std::int32_t kNull = -1000;
// kNull lies below any group number that GroupOf gives, so plain integer comparison puts NULL
// first, as the index order and SQLite do. Equality covers both fields, which lets whole result
// lists be compared.
struct Row {
    std::int32_t id;
    std::int32_t g;
    bool operator==(const Row&) const = default;
};

// Group sizes from 1 to 45 (larger than the smallest cache), and NULLs.
std::int32_t GroupOf(int id) {
    // Among the even ids these are the multiples of 74, from 0 to 592: nine rows with a NULL
    // group.
    if (id % 37 == 0) return kNull;
    // Spreads the ids over 0 to 999 in a fixed way, so each run has the same data. For id 58, 58 *
    // 7919 = 459302, h is 302 and the group is 302 / 45 = 6.
    const int h = (id * 7919) % 1000;
    // The three branches give groups 0 to 9, 10 to 34 and 40 to 129. Groups 35 to 39 do not occur,
    // and the searches for 36 and 37 depend on that gap.
    return h < 450 ? h / 45 : h < 700 ? 10 + h % 25 : 40 + h % 90;
}

// Fills a table of known rows, opens cursors on it through the engine, and offers the same rows
// read directly by SQLite as the expected result. The cursors share one record buffer, so the
// decoding helpers show whichever row was read last.
class IndexTest : public EngineTest {
protected:
    // The rows are put in through the simulator itself before the engine starts, so the driver
    // under test has no part in making them.
    void SetUp() override {
        EngineTest::SetUp();
        std::string sql =
            "CREATE TABLE pairs ( id int not null, g int null, name varchar (20) "
            "null ) CREATE UNIQUE INDEX pairs_id ON pairs (id) "
            "CREATE INDEX pairs_g ON pairs (g) CREATE INDEX pairs_name ON pairs (name) ";
        for (int i = 0; i < kRows; ++i) {
            // 113 and 300 have no common factor, so i * 113 % 300 meets each number below 300 once
            // and no id repeats. The first ids are 0, 226, 452 and 78.
            const int id = 2 * ((i * 113) % kRows); // not in key order; odd ids absent
            const std::int32_t g = GroupOf(id);
            sql += "INSERT INTO pairs VALUES (" + std::to_string(id) + ", " +
                   (g == kNull ? std::string("NULL") : std::to_string(g)) + ", 'r" +
                   std::to_string(id) + "') ";
        }
        ASSERT_EQ(0, sqlsim_exec("MSSRV", "pubs", "alice", sql.c_str()))
            << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
        // The trace lines this mode yields are what the test of kept statements counts.
        Start("TRACE MODE = 1\n");
        traced.lines.clear();
        UlxRegisterClientCallback(nullptr, CB_TRACE, 0, 0, nullptr, CollectTrace);
        ASSERT_EQ(Open(&db_), DBIERR_NONE) << Errors();
    }
    // The database is closed and the callback removed while the engine is still up, since the base
    // class shuts it down. Both steps are skipped if SetUp did not get that far.
    void TearDown() override {
        if (db_) EXPECT_EQ(DbiCloseDatabase(&db_), DBIERR_NONE);
        if (started_) UlxRegisterClientCallback(nullptr, CB_TRACE, 0, 0, nullptr, nullptr);
        EngineTest::TearDown();
    }

    // A null index name opens the table in its natural order. The result code goes back to the
    // caller, since some tests expect a refusal.
    DBIResult OpenPairs(CursorObj** cursor, const char* index) {
        const DBIResult rc = DbiOpenTable(db_, "pairs", nullptr, index, nullptr, 0, OPEN_READONLY,
                                          SHARE_SHARED, XLT_PHYSICAL, 0, nullptr, cursor);
        // The layout is read once per test, from the first cursor that opens and before a field
        // map can change it. Later cursors on the same table have the same layout, so record_ fits
        // them too.
        if (rc == DBIERR_NONE && fields_.empty()) {
            CURProps p{};
            EXPECT_EQ(DbiGetCursorProps(*cursor, &p), DBIERR_NONE);
            fields_.assign(p.fieldCount, FLDDesc{});
            EXPECT_EQ(DbiGetFieldDescs(*cursor, fields_.data()), DBIERR_NONE);
            record_.assign(p.recordSize, 0);
        }
        return rc;
    }
    // Asks for the size each time, because a bookmark under an index also has to hold the key and
    // so differs in length between indexes.
    std::vector<std::uint8_t> Bookmark(CursorObj* c) {
        CURProps p{};
        EXPECT_EQ(DbiGetCursorProps(c, &p), DBIERR_NONE);
        std::vector<std::uint8_t> b(p.bookmarkSize);
        EXPECT_EQ(UlxGetBookmark(c, b.data()), DBIERR_NONE);
        return b;
    }

    // Decodes an int field of record_. Fields are numbered from 0 here, while the engine's calls
    // number them from 1. An indicator of -1 means NULL, and the value bytes are then not looked
    // at.
    std::int32_t Int(int field) const {
        std::int16_t null = 0;
        std::memcpy(&null, &record_[fields_[field].nullOffset], 2);
        std::int32_t v = kNull;
        if (null != -1) std::memcpy(&v, &record_[fields_[field].offset], 4);
        return v;
    }
    // Meaningful after a read that returned DBIERR_NONE; it decodes the shared buffer and does not
    // ask the cursor.
    Row Current() const { return {Int(0), Int(1)}; }
    std::string Name() const { return reinterpret_cast<const char*>(&record_[fields_[2].offset]); }
    // A record-form key holding a name.
    std::vector<std::uint8_t> NameKey(const std::string& name) const {
        // A record-form key is laid out like a record, so it has the full record's length and the
        // name sits at its usual offset. The other fields stay zero.
        std::vector<std::uint8_t> key(record_.size(), 0);
        const std::int16_t present = 1;
        std::memcpy(&key[fields_[2].offset], name.c_str(), name.size() + 1);
        std::memcpy(&key[fields_[2].nullOffset], &present, 2);
        return key;
    }
    // This and the next two calls read into record_, where Current, Int and Name find the row.
    DBIResult Next(CursorObj* c) { return DbiGetNextRecord(c, 0, record_.data(), nullptr); }
    DBIResult Prior(CursorObj* c) { return UlxGetPriorRecord(c, 0, record_.data(), nullptr); }
    DBIResult Get(CursorObj* c) { return DbiGetRecord(c, 0, record_.data(), nullptr); }

    // Reads from the start until a call gives no row. An error ends the loop just as the end does,
    // and then shows as a list that is too short.
    std::vector<Row> Forward(CursorObj* c) {
        std::vector<Row> rows;
        EXPECT_EQ(DbiSetToBegin(c), DBIERR_NONE);
        while (Next(c) == DBIERR_NONE) rows.push_back(Current());
        return rows;
    }
    // Puts each row in front of those read before, so the result is in ascending order and can be
    // compared with the same list as Forward's.
    std::vector<Row> Backward(CursorObj* c) {
        std::vector<Row> rows;
        EXPECT_EQ(UlxSetToEnd(c), DBIERR_NONE);
        while (Prior(c) == DBIERR_NONE) rows.insert(rows.begin(), Current());
        return rows;
    }

    // SQLite's rows of the simulator's file in an order, those of a WHERE clause.
    std::vector<Row> Sqlite(const std::string& order, const std::string& where = "") {
        return SqliteRows(order, where, nullptr);
    }
    std::vector<std::string> SqliteNames(const std::string& order, const std::string& where) {
        std::vector<std::string> names;
        SqliteRows(order, where, &names);
        return names;
    }
    // Opens the simulator's file anew on each call, so it sees changes made since the last one,
    // and read-only, so it cannot alter them. With names given, the name column is collected too.
    std::vector<Row> SqliteRows(const std::string& order, const std::string& where,
                                std::vector<std::string>* names) {
        sqlite3* db = nullptr;
        EXPECT_EQ(
            sqlite3_open_v2(dir_.File("ms/pubs.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
        // In the file the owner and the table form one name, "alice.pairs", so it is quoted as a
        // single identifier.
        const std::string sql = "SELECT id, g, name FROM \"alice.pairs\" " +
                                (where.empty() ? "" : "WHERE " + where) + " ORDER BY " + order;
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        std::vector<Row> rows;
        while (sqlite3_step(s) == SQLITE_ROW) {
            // The text pointer would be null for a NULL name, which a string cannot be built from;
            // the rows inserted in SetUp all have names.
            if (names) names->push_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)));
            // The type is checked first because SQLite returns 0 when a NULL is read as an int,
            // and 0 is a number GroupOf can give.
            rows.push_back({sqlite3_column_int(s, 0), sqlite3_column_type(s, 1) == SQLITE_NULL
                                                          ? kNull
                                                          : sqlite3_column_int(s, 1)});
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return rows;
    }

    // A packed key of one int field: the value, then its null indicator.
    static std::vector<std::uint8_t> Key(std::int32_t value) {
        // Six bytes: four for the value, two for the indicator, so Key(5) is the int 5 followed by
        // 1. For kNull the indicator is -1. The same layout serves id and g, though id cannot be
        // NULL.
        std::vector<std::uint8_t> key(6);
        const std::int16_t null = value == kNull ? -1 : 1;
        std::memcpy(key.data(), &value, 4);
        std::memcpy(key.data() + 4, &null, 2);
        return key;
    }

    DbObj* db_ = nullptr;
    std::vector<FLDDesc> fields_;
    std::vector<std::uint8_t> record_;
};

// Compares complete reads in both directions with SQLite's order. The list for the non-unique
// index is sorted by g and then id, so rows of one group must come in the order of the unique key.
TEST_F(IndexTest, EveryRowInTheOrderOfEachIndexBothWays) {
    CursorObj* unique = nullptr;
    CursorObj* groups = nullptr;
    ASSERT_EQ(OpenPairs(&unique, "pairs_id"), DBIERR_NONE) << Errors();
    ASSERT_EQ(OpenPairs(&groups, "pairs_g"), DBIERR_NONE) << Errors();
    EXPECT_EQ(Forward(unique), Sqlite("id"));
    EXPECT_EQ(Backward(unique), Sqlite("id"));
    EXPECT_EQ(Forward(groups), Sqlite("g, id"));
    EXPECT_EQ(Backward(groups), Sqlite("g, id"));
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(groups, &p), DBIERR_NONE);
    // The properties are copied to locals before gtest takes references to them.
    const std::uint16_t indexed = p.indexed, bookmarkSize = p.bookmarkSize,
                        recordSize = p.recordSize;
    EXPECT_EQ(indexed, 1);
    EXPECT_EQ(bookmarkSize, recordSize + 2 + 6);
    EXPECT_EQ(DbiCloseCursor(&unique), DBIERR_NONE);
    EXPECT_EQ(DbiCloseCursor(&groups), DBIERR_NONE);
}

// The index of the first row of the rows at or after a key (-1 sorting first, for NULL).
std::size_t FirstAtLeast(const std::vector<Row>& rows, bool byGroup, std::int32_t key, bool after) {
    std::size_t q = 0;
    while (q < rows.size()) {
        const std::int32_t k = byGroup ? rows[q].g : rows[q].id;
        // With after set, rows equal to the key are passed over as well. Among the ids, key 58
        // gives place 29, or 30 with after; the absent key 57 gives 29 both ways.
        if (after ? k > key : k >= key) break;
        ++q;
    }
    return q;
}

// For each case the expected place q is worked out from SQLite's rows, and the cursor must stand
// between rows q - 1 and q. That is checked by a step forward, a step back, a block read and a
// bookmark, with the search made again before each because the move before it left the place.
TEST_F(IndexTest, KeySearchesParkBeforeTheRowTheyFind) {
    struct Case {
        const char* index;
        std::uint32_t mode; // 0 equal, 1 after, 2 at least
        std::int32_t key;
    };
    const Case cases[] = {
        {"pairs_id", 0, 58},   {"pairs_id", 0, 57}, {"pairs_id", 0, 0},  {"pairs_id", 0, 598},
        {"pairs_id", 0, 599},  {"pairs_id", 0, -4}, {"pairs_id", 1, 57}, {"pairs_id", 1, 58},
        {"pairs_id", 1, 598},  {"pairs_id", 2, 57}, {"pairs_id", 2, 58}, {"pairs_g", 0, 5},
        {"pairs_g", 0, kNull}, {"pairs_g", 0, 37},  {"pairs_g", 0, 500}, {"pairs_g", 1, 5},
        {"pairs_g", 1, kNull}, {"pairs_g", 2, 5},   {"pairs_g", 2, 36},  {"pairs_g", 1, 129},
        {"pairs_g", 2, 37},    {"pairs_g", 0, 129},
    };
    const std::vector<Row> byId = Sqlite("id"), byGroup = Sqlite("g, id");
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.index) + " mode " + std::to_string(k.mode) + " key " +
                     std::to_string(k.key));
        // The seventh character tells the indexes apart: pairs_g has a g there, pairs_id an i.
        const bool groups = k.index[6] == 'g';
        const std::vector<Row>& rows = groups ? byGroup : byId;
        const std::size_t q = FirstAtLeast(rows, groups, k.key, k.mode == 1);
        // Only an equal search can miss; the others park before the next row or the end.
        const bool found = q < rows.size() && (groups ? rows[q].g : rows[q].id) == k.key;
        // A missed equal search still parks. For id 57 the code is DBIERR_RECNOTFOUND, the next
        // row is 58 and the prior one 56.
        const DBIResult code = k.mode == 0 && !found ? DBIERR_RECNOTFOUND : DBIERR_NONE;
        CursorObj* c = nullptr;
        ASSERT_EQ(OpenPairs(&c, k.index), DBIERR_NONE) << Errors();
        // Somewhere else first, so that the cache holds other rows.
        for (int i = 0; i < 100; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
        auto key = Key(k.key);
        // The 1 after the mode says that the key is packed, as Key makes it; the two zeros ask for
        // the whole key.
        EXPECT_EQ(UlxSetToKey(c, k.mode, 1, 0, 0, key.data()), code);
        EXPECT_EQ(Get(c), DBIERR_NOCURRREC); // parked until the next move
        if (q < rows.size()) {
            ASSERT_EQ(Next(c), DBIERR_NONE);
            EXPECT_EQ(Current(), rows[q]);
        } else {
            // Nothing lies at or after the key, as with id 599, so the cursor is parked behind the
            // last row.
            EXPECT_EQ(Next(c), DBIERR_EOF);
        }
        ASSERT_EQ(UlxSetToKey(c, k.mode, 1, 0, 0, key.data()), code);
        if (q > 0) {
            ASSERT_EQ(Prior(c), DBIERR_NONE);
            EXPECT_EQ(Current(), rows[q - 1]);
        } else {
            // With q at 0, as for id -4 or id 0, there is no row before the parked place.
            EXPECT_EQ(Prior(c), DBIERR_BOF);
        }
        // A block read after the search starts with the row it found.
        ASSERT_EQ(UlxSetToKey(c, k.mode, 1, 0, 0, key.data()), code);
        // Five rows are asked for and n comes back as the number read. For id 598 one row is left,
        // so n is 1 and the code is DBIERR_EOF; exactly five left would still be DBIERR_NONE.
        const std::size_t left = rows.size() - q, want = std::min<std::size_t>(left, 5);
        std::vector<std::uint8_t> block(5 * record_.size());
        std::uint32_t n = 5;
        EXPECT_EQ(DbiReadBlock(c, &n, block.data()), left < 5 ? DBIERR_EOF : DBIERR_NONE);
        ASSERT_EQ(n, want);
        for (std::size_t i = 0; i < want; ++i) {
            // Each row of the block is copied into record_ so that Current can decode it.
            std::memcpy(record_.data(), &block[i * record_.size()], record_.size());
            EXPECT_EQ(Current(), rows[q + i]);
        }
        // A bookmark of the parked position parks again.
        ASSERT_EQ(UlxSetToKey(c, k.mode, 1, 0, 0, key.data()), code);
        auto parked = Bookmark(c);
        // Moves away first, so that the bookmark has to bring the parked place back.
        ASSERT_EQ(UlxSetToEnd(c), DBIERR_NONE);
        ASSERT_EQ(UlxSetToBookmark(c, parked.data()), DBIERR_NONE);
        if (q < rows.size()) {
            ASSERT_EQ(Next(c), DBIERR_NONE);
            EXPECT_EQ(Current(), rows[q]);
        }
        EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
    }
}

TEST_F(IndexTest, RecordsForKeysWholeAndPartial) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenPairs(&c, "pairs_id"), DBIERR_NONE) << Errors();
    auto key = Key(246);
    // Unlike UlxSetToKey, this call ends on the row itself: reading the current record works at
    // once, and the next row is 248, not 246 again.
    ASSERT_EQ(UlxGetRecordForKey(c, 1, 0, 0, key.data(), record_.data()), DBIERR_NONE);
    EXPECT_EQ(Current().id, 246);
    EXPECT_EQ(Name(), "r246");
    ASSERT_EQ(Get(c), DBIERR_NONE); // standing on it
    EXPECT_EQ(Current().id, 246);
    ASSERT_EQ(Next(c), DBIERR_NONE);
    EXPECT_EQ(Current().id, 248);
    auto absent = Key(247);
    // After a miss the cursor is left before the place where 247 would be, which the next read of
    // 248 shows.
    EXPECT_EQ(UlxGetRecordForKey(c, 1, 0, 0, absent.data(), record_.data()), DBIERR_RECNOTFOUND);
    ASSERT_EQ(Next(c), DBIERR_NONE);
    EXPECT_EQ(Current().id, 248);
    // The leading characters of a name.
    CursorObj* names = nullptr;
    ASSERT_EQ(OpenPairs(&names, "pairs_name"), DBIERR_NONE);
    const std::vector<std::string> order = SqliteNames("name", "name >= 'r3'");
    auto partial = NameKey("r3");
    // The key counts with its first two characters, so the first name beginning with r3 is found.
    // Names sort as text: r30 comes before r300 and r32.
    ASSERT_EQ(UlxGetRecordForKey(names, 0, 0, 2, partial.data(), record_.data()), DBIERR_NONE);
    EXPECT_EQ(Name(), order[0]);
    auto after = NameKey("r3");
    // With a partial key, going after it passes over every name that begins with r3 and not just a
    // name equal to it.
    ASSERT_EQ(UlxSetToKey(names, 1, 0, 0, 2, after.data()), DBIERR_NONE);
    ASSERT_EQ(Next(names), DBIERR_NONE);
    EXPECT_EQ(Name(), SqliteNames("name", "name >= 'r4'")[0]);
    // A partial length of the field's whole length is the whole field.
    auto whole = NameKey("r4");
    // Twenty is the full length of the name column, so the key is the complete name r4 and longer
    // names such as r40 come after it. Taken as a prefix it would have skipped those too.
    ASSERT_EQ(UlxSetToKey(names, 1, 0, 0, 20, whole.data()), DBIERR_NONE);
    ASSERT_EQ(Next(names), DBIERR_NONE);
    EXPECT_EQ(Name(), SqliteNames("name", "name > 'r4'")[0]);
    // A length beyond the field, a count beyond the index, a cursor without an index.
    EXPECT_EQ(UlxSetToKey(names, 0, 0, 0, 200, partial.data()), DBIERR_INVALIDPARAM);
    // One whole field plus a partial one needs two key fields, and this index has one.
    EXPECT_EQ(UlxSetToKey(names, 0, 0, 1, 2, partial.data()), DBIERR_INVALIDPARAM);
    CursorObj* natural = nullptr;
    ASSERT_EQ(OpenPairs(&natural, nullptr), DBIERR_NONE);
    EXPECT_EQ(UlxSetToKey(natural, 0, 1, 0, 0, key.data()), DBIERR_NOASSOCINDEX);
    EXPECT_EQ(DbiSetRange(natural, 1, 0, 0, key.data(), 1, 0, 0, nullptr, 0), DBIERR_NOASSOCINDEX);
    EXPECT_EQ(DbiCloseCursor(&natural), DBIERR_NONE);
    EXPECT_EQ(DbiCloseCursor(&names), DBIERR_NONE);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

// Each case gives the range twice, as keys for the cursor and as a WHERE clause for SQLite, and
// the two must agree on reads both ways and on both counts. Some bounds fall on absent ids: from
// 21 to below 39 gives the nine rows 22 to 38.
TEST_F(IndexTest, RangesKeepEveryMoveAndCountInside) {
    struct Case {
        const char* index;
        std::int32_t low;
        bool lowIncl;
        std::int32_t high;
        bool highIncl;
        const char* where;
    };
    // Marks a side without a bound, for which a null key is passed. It differs from kNull because
    // a NULL key is a bound of its own.
    constexpr std::int32_t kOpen = -2000;
    const Case cases[] = {
        {"pairs_id", 20, true, 40, true, "id >= 20 AND id <= 40"},
        {"pairs_id", 20, false, 40, false, "id > 20 AND id < 40"},
        {"pairs_id", 21, true, 39, false, "id >= 21 AND id < 39"},
        {"pairs_id", 500, true, kOpen, false, "id >= 500"},
        {"pairs_id", kOpen, false, 30, true, "id <= 30"},
        {"pairs_id", 40, true, 20, true, "0 = 1"},
        {"pairs_id", 40, true, 40, false, "0 = 1"},
        {"pairs_g", 3, true, 7, true, "g >= 3 AND g <= 7"},
        {"pairs_g", 3, false, 7, false, "g > 3 AND g < 7"},
        {"pairs_g", 5, true, 5, true, "g = 5"},
        {"pairs_g", 120, true, kOpen, false, "g >= 120"},
        {"pairs_g", kOpen, false, 2, false, "g < 2 OR g IS NULL"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.where);
        const std::string order = k.index[6] == 'g' ? "g, id" : "id";
        // A range open at the low end takes in the NULL groups, since NULL sorts first; the last
        // case therefore has g IS NULL in its clause.
        const std::vector<Row> expected = Sqlite(order, k.where);
        CursorObj* c = nullptr;
        ASSERT_EQ(OpenPairs(&c, k.index), DBIERR_NONE) << Errors();
        // Moves away from the start, so that the DBIERR_BOF below shows that setting the range put
        // the cursor back there.
        for (int i = 0; i < 50; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
        auto low = Key(k.low), high = Key(k.high);
        ASSERT_EQ(DbiSetRange(c, 1, 0, 0, k.low == kOpen ? nullptr : low.data(), k.lowIncl, 0, 0,
                              k.high == kOpen ? nullptr : high.data(), k.highIncl),
                  DBIERR_NONE);
        EXPECT_EQ(Get(c), DBIERR_BOF);
        EXPECT_EQ(Forward(c), expected);
        EXPECT_EQ(Backward(c), expected);
        std::int32_t count = -1;
        ASSERT_EQ(DbiGetRecordCount(c, &count), DBIERR_NONE);
        EXPECT_EQ(count, static_cast<std::int32_t>(expected.size()));
        // This count and the one before it must both respect the range, including the cases where
        // it is empty.
        ASSERT_EQ(DbiGetExactRecordCount(c, &count), DBIERR_NONE);
        EXPECT_EQ(count, static_cast<std::int32_t>(expected.size()));
        // Key searches stay inside too.
        if (!expected.empty()) {
            // A NULL key sorts before all rows, so an at-least search for it would reach the
            // table's first row if the range did not hold it back.
            auto below = Key(kNull);
            ASSERT_EQ(UlxSetToKey(c, 2, 1, 0, 0, below.data()), DBIERR_NONE);
            ASSERT_EQ(Next(c), DBIERR_NONE);
            EXPECT_EQ(Current(), expected.front());
        }
        // No keys: every row again.
        ASSERT_EQ(DbiSetRange(c, 1, 0, 0, nullptr, 0, 0, 0, nullptr, 0), DBIERR_NONE);
        EXPECT_EQ(Forward(c), Sqlite(order));
        ASSERT_EQ(DbiGetRecordCount(c, &count), DBIERR_NONE);
        EXPECT_EQ(count, kRows);
        EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
    }
}

// A seeded random walk over the non-unique index: every row the cursor lands on is the one at
// the same place of SQLite's ORDER BY, whatever the cache holds.
TEST_F(IndexTest, ARandomWalkWithSmallCachesReadsSqlitesOrder) {
    // The place of a row in this list is its expected position; the walk keeps that position in p
    // and checks the cursor against it after its moves.
    const std::vector<Row> rows = Sqlite("g, id");
    const int n = static_cast<int>(rows.size());
    // Cache sizes asked through CountRecordsAround: 1 (raised to the least, 31), 31 and the
    // default of 127 (nothing asked).
    for (const int size : {1, 31, 127}) {
        for (unsigned seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE("size " + std::to_string(size) + " seed " + std::to_string(seed));
            CursorObj* c = nullptr;
            ASSERT_EQ(OpenPairs(&c, "pairs_g"), DBIERR_NONE) << Errors();
            if (size != 127) {
                // Splits the size around the current row: 31 gives 15 back and 15 forward, and 1
                // gives 0 and 0. For 127 the call is left out and the default stands.
                std::int32_t back = (size - 1) / 2, forward = size - 1 - back;
                ASSERT_EQ(UlxCountRecordsAround(c, &back, &forward), DBIERR_NONE);
            }
            std::mt19937 random(seed);
            int p = -1; // -1 the start, n the end
            // True after a key search, when p is the row that the cursor stands before. The next
            // row is then p itself and not p + 1.
            bool parked = false;
            // Bookmarks with the places they were taken at. They are kept for the whole walk, so
            // many are used long after their rows may have left the cache.
            std::vector<std::pair<std::vector<std::uint8_t>, int>> marks;
            // Turns the position into the answer a read must give: DBIERR_BOF before the first
            // row, DBIERR_EOF behind the last, otherwise the very row at p.
            auto expectRow = [&](DBIResult rc) {
                if (p < 0) return rc == DBIERR_BOF;
                if (p >= n) return rc == DBIERR_EOF;
                return rc == DBIERR_NONE && Current() == rows[p];
            };
            for (int step = 0; step < 2500; ++step) {
                // Of a hundred draws about 30 go forward, 25 back, 15 by a distance, 5 to an end,
                // 8 take a bookmark, 3 compare two, 4 return to one and 10 search a key.
                const int op = static_cast<int>(random() % 100);
                if (op < 30) {
                    p = parked ? std::min(p, n) : std::min(p + 1, n);
                    parked = false;
                    ASSERT_TRUE(expectRow(Next(c))) << "next at step " << step;
                } else if (op < 55) {
                    // Parked or not, the row before p is p - 1, so no special case is needed here.
                    p = std::max(p - 1, -1);
                    parked = false;
                    ASSERT_TRUE(expectRow(Prior(c))) << "prior at step " << step;
                } else if (op < 70) {
                    const int by = static_cast<int>(random() % 81) - 40;
                    if (by == 0) continue;
                    // Parked before row 10, a move by 3 counts rows 10, 11 and 12 and ends on 12,
                    // so it starts from p - 1. A move by -3 ends on 7 whether the cursor is parked
                    // or on the row.
                    const int target = (parked && by > 0 ? p - 1 : p) + by;
                    p = std::clamp(target, -1, n);
                    parked = false;
                    std::int32_t moved = 0;
                    const DBIResult got =
                        UlxGetRelativeRecord(c, by, 0, record_.data(), nullptr, &moved);
                    ASSERT_TRUE(expectRow(got))
                        << "relative " << by << " at step " << step << " code " << got << " row "
                        << Current().id << "/" << Current().g << " wanted p " << p << " "
                        << (p >= 0 && p < n ? rows[p].id : -1) << " moved " << moved;
                } else if (op < 75) {
                    const bool start = random() % 2;
                    ASSERT_EQ(start ? DbiSetToBegin(c) : UlxSetToEnd(c), DBIERR_NONE);
                    p = start ? -1 : n;
                    parked = false;
                } else if (op < 83) {
                    // A bookmark is taken on real rows only, since the check after returning to
                    // one expects a row there.
                    if (p >= 0 && p < n && !parked) marks.emplace_back(Bookmark(c), p);
                } else if (op < 86) {
                    // Bookmarks compare in the order of their rows.
                    if (marks.empty()) continue;
                    auto& [a, at] = marks[random() % marks.size()];
                    auto& [b, bt] = marks[random() % marks.size()];
                    std::int32_t order = 9;
                    ASSERT_EQ(UlxCompareBookmarks(c, a.data(), b.data(), &order), DBIERR_NONE);
                    // The expected value is -1, 0 or 1. The same mark may be drawn twice, and the
                    // result must then be 0.
                    ASSERT_EQ(order, at < bt ? -1 : at > bt) << "compare at step " << step;
                } else if (op < 90) {
                    if (marks.empty()) continue;
                    const auto& [mark, at] = marks[random() % marks.size()];
                    // The call takes a pointer to non-const bytes, though the mark is meant to
                    // stay as it is for later use.
                    ASSERT_EQ(UlxSetToBookmark(c, const_cast<std::uint8_t*>(mark.data())),
                              DBIERR_NONE);
                    p = at;
                    parked = false;
                    const DBIResult got = Get(c);
                    ASSERT_TRUE(expectRow(got))
                        << "bookmark at step " << step << " code " << got << " row " << Current().id
                        << "/" << Current().g << " wanted " << rows[p].id << "/" << rows[p].g;
                } else {
                    // One search in ten is for NULL. The others go up to 139, beyond the largest
                    // group 129, so that some park at the end of the table.
                    const std::int32_t g =
                        random() % 10 == 0 ? kNull : static_cast<std::int32_t>(random() % 140);
                    auto key = Key(g);
                    const DBIResult rc = UlxSetToKey(c, 0, 1, 0, 0, key.data());
                    ASSERT_TRUE(rc == DBIERR_NONE || rc == DBIERR_RECNOTFOUND);
                    p = static_cast<int>(FirstAtLeast(rows, true, g, false));
                    parked = true;
                    // The search must report a hit exactly when the row it parks before has the
                    // group that was asked for.
                    ASSERT_EQ(rc == DBIERR_NONE, p < n && rows[p].g == g) << "key " << g;
                }
            }
            EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
        }
    }
}

// Follows one row through changes of order. After 40 reads it is id 78 in group 17, and it must
// still be current after each switch that is asked to stay on it.
TEST_F(IndexTest, BookmarksAndTheRowSurviveIndexSwitches) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenPairs(&c, "pairs_id"), DBIERR_NONE) << Errors();
    for (int i = 0; i < 40; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
    const Row kept = Current();
    auto byId = Bookmark(c);
    // Staying on the row into another order: the next row is the next of that order.
    ASSERT_EQ(DbiSwitchToIndex(&c, "pairs_g", nullptr, 0, 1), DBIERR_NONE);
    ASSERT_EQ(Get(c), DBIERR_NONE);
    EXPECT_EQ(Current(), kept);
    const std::vector<Row> groups = Sqlite("g, id");
    // The row after this one in group order is what the cursor must read next, so the kept row's
    // place is looked up in SQLite's list.
    const auto at = std::find(groups.begin(), groups.end(), kept);
    ASSERT_EQ(Next(c), DBIERR_NONE);
    EXPECT_EQ(Current(), *(at + 1));
    auto byGroup = Bookmark(c);
    // Without the flag to the start; natural order keeps the row too.
    ASSERT_EQ(DbiSwitchToIndex(&c, "pairs_id", nullptr, 0, 0), DBIERR_NONE);
    EXPECT_EQ(Get(c), DBIERR_BOF);
    // A bookmark is used under the order it was taken in, so the cursor first returns to pairs_id
    // for this one and to pairs_g for byGroup below.
    ASSERT_EQ(UlxSetToBookmark(c, byId.data()), DBIERR_NONE);
    ASSERT_EQ(Get(c), DBIERR_NONE);
    EXPECT_EQ(Current(), kept);
    // A null name leaves the indexes for the natural order.
    ASSERT_EQ(DbiSwitchToIndex(&c, nullptr, nullptr, 0, 1), DBIERR_NONE);
    ASSERT_EQ(Get(c), DBIERR_NONE);
    EXPECT_EQ(Current(), kept);
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(c, &p), DBIERR_NONE);
    const std::uint16_t indexed = p.indexed;
    EXPECT_EQ(indexed, 0);
    ASSERT_EQ(DbiSwitchToIndex(&c, "pairs_g", nullptr, 0, 0), DBIERR_NONE);
    ASSERT_EQ(UlxSetToBookmark(c, byGroup.data()), DBIERR_NONE);
    ASSERT_EQ(Get(c), DBIERR_NONE);
    EXPECT_EQ(Current(), *(at + 1));
    // Two rows of one group compare by their place in it.
    auto second = Bookmark(c);
    ASSERT_EQ(UlxSetToBookmark(c, byGroup.data()), DBIERR_NONE);
    ASSERT_EQ(Prior(c), DBIERR_NONE);
    auto first = Bookmark(c);
    std::int32_t order = 0;
    if (Current().g == at->g) {
        ASSERT_EQ(UlxCompareBookmarks(c, first.data(), second.data(), &order), DBIERR_NONE);
        EXPECT_EQ(order, -1);
        ASSERT_EQ(UlxCompareBookmarks(c, second.data(), first.data(), &order), DBIERR_NONE);
        EXPECT_EQ(order, 1);
    }
    ASSERT_EQ(UlxCompareBookmarks(c, second.data(), second.data(), &order), DBIERR_NONE);
    EXPECT_EQ(order, 0);
    // The same index again changes nothing; an unknown one is refused.
    EXPECT_EQ(DbiSwitchToIndex(&c, "pairs_g", nullptr, 0, 0), DBIERR_NONE);
    // The row read here is still current, so switching to the index already in use did not move
    // the cursor.
    ASSERT_EQ(Get(c), DBIERR_NONE);
    EXPECT_EQ(DbiSwitchToIndex(&c, "nosuch", nullptr, 0, 0), DBIERR_NOSUCHINDEX);
    // A name of 261 characters is refused with a code of its own, different from the one for an
    // unknown index.
    EXPECT_EQ(DbiSwitchToIndex(&c, std::string(261, 'x').c_str(), nullptr, 0, 0), 0x2726);
    ASSERT_EQ(DbiSetToBegin(c), DBIERR_NONE);
    // Staying on the row needs a row: at the start there is none, and the switch is refused.
    EXPECT_EQ(DbiSwitchToIndex(&c, "pairs_id", nullptr, 0, 1), DBIERR_NOCURRREC);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(IndexTest, ARefreshReadsTheRowsAnewAndStaysOnTheKey) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenPairs(&c, "pairs_id"), DBIERR_NONE) << Errors();
    auto key = Key(58);
    ASSERT_EQ(UlxGetRecordForKey(c, 1, 0, 0, key.data(), record_.data()), DBIERR_NONE);
    // The change goes straight to the server, so the cursor learns nothing of it. The new id 59 is
    // odd and falls right behind the current row.
    ASSERT_EQ(0, sqlsim_exec("MSSRV", "pubs", "alice",
                             "UPDATE pairs SET name = 'changed' WHERE id = 58 "
                             "INSERT INTO pairs VALUES (59, 1, 'r59')"));
    // The cached row stays as it was read until the refresh.
    ASSERT_EQ(Get(c), DBIERR_NONE);
    EXPECT_EQ(Name(), "r58");
    // Drops the cached rows but holds the position by key, so row 58 is read again with its new
    // name and 59 is found after it.
    ASSERT_EQ(UlxRefreshCursor(c), DBIERR_NONE);
    ASSERT_EQ(Get(c), DBIERR_NONE);
    EXPECT_EQ(Int(0), 58);
    EXPECT_EQ(Name(), "changed");
    ASSERT_EQ(Next(c), DBIERR_NONE);
    EXPECT_EQ(Int(0), 59);
    // SqliteRows opens the file again, so the expected list includes the new row.
    EXPECT_EQ(Forward(c), Sqlite("id"));
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(IndexTest, ARecordFormKeyUnderAFieldMapIsInTheMapsLayout) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenPairs(&c, "pairs_id"), DBIERR_NONE) << Errors();
    // The map turns the order round: name becomes the first field and id the second, so the key's
    // id no longer sits where it does in the table's own record.
    FLDDesc chosen[2] = {fields_[2], fields_[0]}; // name, then id
    ASSERT_EQ(DbiSetFieldMap(c, 2, chosen), DBIERR_NONE);
    std::vector<FLDDesc> descs(2);
    ASSERT_EQ(DbiGetFieldDescs(c, descs.data()), DBIERR_NONE);
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(c, &p), DBIERR_NONE);
    // Both buffers take their size from the properties read after the map was set; record_ has the
    // layout of the full table and would not fit.
    std::vector<std::uint8_t> key(p.recordSize, 0), record(p.recordSize, 0);
    const std::int32_t id = 58;
    const std::int16_t present = 1, blank = -1;
    std::memcpy(&key[descs[1].offset], &id, 4);
    std::memcpy(&key[descs[1].nullOffset], &present, 2);
    // The name is marked blank. It is not part of pairs_id, so the search must go by id alone.
    std::memcpy(&key[descs[0].nullOffset], &blank, 2);
    // The first 0 is the equal mode and the second says that the key is in record form, which is
    // what makes the map's layout matter.
    ASSERT_EQ(UlxSetToKey(c, 0, 0, 0, 0, key.data()), DBIERR_NONE);
    ASSERT_EQ(DbiGetNextRecord(c, 0, record.data(), nullptr), DBIERR_NONE);
    std::int32_t found = 0;
    std::memcpy(&found, &record[descs[1].offset], 4);
    EXPECT_EQ(found, id);
    EXPECT_STREQ(reinterpret_cast<const char*>(&record[descs[0].offset]), "r58");
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

// Asks the engine's descriptor calls about a cursor on pairs_g. Indexes are numbered from 1 in the
// order they were created, and 0 stands for the current one, so the numbers accepted here are 0 to
// 3.
TEST_F(IndexTest, IndexDescriptorsAsTheEngineAsksForThem) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenPairs(&c, "pairs_g"), DBIERR_NONE) << Errors();
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(c, &p), DBIERR_NONE);
    const std::uint16_t count = p.indexCount;
    ASSERT_EQ(count, 3);
    std::vector<IDXDesc> all(count);
    ASSERT_EQ(UlxGetIndexDescs(c, all.data()), DBIERR_NONE);
    std::vector<std::string> names;
    for (const IDXDesc& x : all) names.emplace_back(x.name);
    EXPECT_EQ(names, (std::vector<std::string>{"pairs_id", "pairs_g", "pairs_name"}));
    IDXDesc d{};
    ASSERT_EQ(UlxGetIndexDesc(c, 0, &d), DBIERR_NONE); // the current one
    EXPECT_STREQ(d.name, "pairs_g");
    ASSERT_EQ(UlxGetIndexDesc(c, 3, &d), DBIERR_NONE);
    EXPECT_STREQ(d.name, "pairs_name");
    EXPECT_EQ(UlxGetIndexDesc(c, 4, &d), DBIERR_NOSUCHINDEX);
    // Starts from a value that is no valid number here, so an id left unset would be noticed.
    std::uint16_t id = 9;
    ASSERT_EQ(UlxGetIndexId(c, "pairs_name", nullptr, 0, &id), DBIERR_NONE);
    EXPECT_EQ(id, 3);
    for (const auto& [field, name] :
         {std::pair{1, "pairs_id"}, {2, "pairs_g"}, {3, "pairs_name"}}) {
        ASSERT_EQ(UlxGetIndexForField(c, static_cast<std::uint16_t>(field), 0, &d), DBIERR_NONE);
        EXPECT_STREQ(d.name, name);
    }
    // The indexes belong to the table and cannot be opened or closed on their own. Closing has
    // three different refusals: for an index not in use, for the active one and for an unknown
    // name.
    EXPECT_EQ(UlxOpenIndex(c, "pairs_id", 0), 0x272C);
    EXPECT_EQ(UlxCloseIndex(c, "pairs_id", 0), 0x2732);
    EXPECT_EQ(UlxCloseIndex(c, "pairs_g", 0), DBIERR_ACTIVEINDEX);
    EXPECT_EQ(UlxCloseIndex(c, "nosuch", 0), DBIERR_NOSUCHINDEX);
    std::uint32_t shared = 0;
    ASSERT_EQ(UlxIsShared(c, &shared), DBIERR_NONE);
    EXPECT_EQ(shared, 1u);
    void* ld = nullptr;
    ASSERT_EQ(UlxGetCursorLanguageDriver(c, &ld), DBIERR_NONE);
    EXPECT_NE(ld, nullptr);
    FieldOrigin origin{};
    ASSERT_EQ(UlxGetFieldOrigin(c, 3, &origin), DBIERR_NONE);
    EXPECT_STREQ(origin.fieldName, "name");
    EXPECT_STREQ(origin.tableName, "pairs");
    EXPECT_STREQ(origin.driverType, "MSSQL");
    const std::uint32_t blob = origin.blob; // packed: read by value
    EXPECT_EQ(blob, 0u);
    // The table has three fields, so the fourth is out of range.
    EXPECT_EQ(UlxGetFieldOrigin(c, 4, &origin), DBIERR_OUTOFRANGE);
    // The dialect's routine compares two values of a field's native type.
    void* routine = nullptr;
    std::uint32_t reserved = 0;
    ASSERT_EQ(UlxGetFieldCompareRoutine(c, 1, 0, &routine, &reserved), DBIERR_NONE);
    ASSERT_NE(routine, nullptr);
    const std::int32_t low = 3, high = 40;
    // The routine gets the language driver, pointers to the two values and their length; the tests
    // look at the sign of the result alone.
    EXPECT_LT(reinterpret_cast<FieldCompareRoutine>(routine)(ld, &low, &high, 4), 0);
    EXPECT_GT(reinterpret_cast<FieldCompareRoutine>(routine)(ld, &high, &low, 4), 0);
    // Through a field map the key fields are numbered in the map.
    FLDDesc chosen[2] = {fields_[2], fields_[0]}; // name, then id
    ASSERT_EQ(DbiSetFieldMap(c, 2, chosen), DBIERR_NONE);
    // Field 1 is now name, so pairs_name is the index found for it.
    ASSERT_EQ(UlxGetIndexForField(c, 1, 0, &d), DBIERR_NONE);
    EXPECT_STREQ(d.name, "pairs_name");
    // The plus makes a temporary of the array element, since gtest would otherwise take a
    // reference into the record.
    EXPECT_EQ(+d.keyFields[0], 1);
    ASSERT_EQ(UlxGetFieldOrigin(c, 1, &origin), DBIERR_NONE);
    EXPECT_STREQ(origin.fieldName, "name");
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
    // Without an index there is no current one.
    ASSERT_EQ(OpenPairs(&c, nullptr), DBIERR_NONE);
    // Index 0 means the current one, so a cursor in natural order has nothing to answer with.
    EXPECT_EQ(UlxGetIndexDesc(c, 0, &d), DBIERR_INDEXFAILED);
    VCHKDesc check{};
    EXPECT_EQ(UlxGetValidityCheckDesc(c, 0, &check), DBIERR_NOSUCHVCHK);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

// An index named by an @ list of fields exists while a cursor uses it. The test counts such
// indexes in the table descriptor as cursors open, switch, clone and close, and the count has to
// end at 0.
TEST_F(IndexTest, VirtualIndexesOrderByTheirFieldsWhileCursorsUseThem) {
    const std::vector<Row> rows = Sqlite("g, name");
    // The descriptor is shared by the cursors on the table, so asking through one of them also
    // counts the indexes that others use.
    auto virtualIndexes = [](CursorObj* c) {
        const sqldrv::TableDesc* t = sqldrv::Fields(c)->table;
        return t->totalIndexCount - t->realIndexCount;
    };
    CursorObj* named = nullptr;
    CursorObj* numbered = nullptr;
    ASSERT_EQ(OpenPairs(&named, "@g@name"), DBIERR_NONE) << Errors();
    // Fields can be given by number: 2 is g and 3 is name, so this has the same order as @g@name.
    // It is still kept as a separate index, which makes the count 2.
    ASSERT_EQ(OpenPairs(&numbered, "@2@3"), DBIERR_NONE) << Errors();
    EXPECT_EQ(Forward(named), rows);
    EXPECT_EQ(Backward(numbered), rows);
    EXPECT_EQ(virtualIndexes(named), 2);
    // Names the fields cannot make are refused and add nothing.
    CursorObj* bad = nullptr;
    // Field 2 is g, so this name lists one field twice. That and an unknown field have different
    // codes.
    EXPECT_EQ(OpenPairs(&bad, "@g@2"), 0x2726);
    EXPECT_EQ(OpenPairs(&bad, "@nosuch"), 0x2711);
    EXPECT_EQ(virtualIndexes(named), 2);

    // A key search on the first field of the virtual key.
    auto key = Key(5);
    // One whole field of the two-field key is given, so the packed key holds g alone and the
    // search parks before the first row of group 5.
    ASSERT_EQ(UlxSetToKey(named, 0, 1, 1, 0, key.data()), DBIERR_NONE);
    ASSERT_EQ(Next(named), DBIERR_NONE);
    EXPECT_EQ(Current(), rows[FirstAtLeast(rows, true, 5, false)]);
    // A clone keeps its index while its cursor switches away on the same row.
    CursorObj* clone = nullptr;
    ASSERT_EQ(UlxCloneCursor(named, 1, 0, &clone), DBIERR_NONE);
    const Row at = Current();
    ASSERT_EQ(DbiSwitchToIndex(&named, "pairs_id", nullptr, 0, 1), DBIERR_NONE);
    ASSERT_EQ(Get(named), DBIERR_NONE);
    EXPECT_EQ(Current(), at);
    // The cursor has left @g@name but its clone still uses it, so the index must stay until the
    // clone is closed.
    EXPECT_EQ(virtualIndexes(named), 2);
    ASSERT_EQ(Get(clone), DBIERR_NONE);
    EXPECT_EQ(Current(), at);
    EXPECT_EQ(DbiCloseCursor(&clone), DBIERR_NONE);
    EXPECT_EQ(virtualIndexes(named), 1);
    // Switching between virtual indexes gives the old one's use back.
    ASSERT_EQ(DbiSwitchToIndex(&numbered, "@name", nullptr, 0, 0), DBIERR_NONE);
    EXPECT_EQ(Forward(numbered), Sqlite("name"));
    // @name was added and @2@3 given back, so the count is 1 as before.
    EXPECT_EQ(virtualIndexes(named), 1);
    EXPECT_EQ(DbiCloseCursor(&numbered), DBIERR_NONE);
    EXPECT_EQ(virtualIndexes(named), 0);
    EXPECT_EQ(DbiCloseCursor(&named), DBIERR_NONE);
}

TEST_F(IndexTest, ClonesStartOnTheRowAndReadOnTheirOwn) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenPairs(&c, "pairs_g"), DBIERR_NONE) << Errors();
    auto low = Key(10), high = Key(20);
    ASSERT_EQ(DbiSetRange(c, 1, 0, 0, low.data(), 1, 0, 0, high.data(), 1), DBIERR_NONE);
    const std::vector<Row> rows = Sqlite("g, id", "g >= 10 AND g <= 20");
    // After seven reads the cursor stands on rows[6] of the range, and the clone must begin there.
    for (int i = 0; i < 7; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
    CursorObj* clone = nullptr;
    ASSERT_EQ(UlxCloneCursor(c, 1, 0, &clone), DBIERR_NONE);
    ASSERT_EQ(Get(clone), DBIERR_NONE);
    EXPECT_EQ(Current(), rows[6]);
    // Moving the original must not move the clone, which afterwards goes on from rows[6].
    ASSERT_EQ(Prior(c), DBIERR_NONE);
    EXPECT_EQ(Current(), rows[5]);
    // The original is closed first, so the clone has to work without it for the rest of the test.
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
    std::vector<Row> rest;
    while (Next(clone) == DBIERR_NONE) rest.push_back(Current());
    EXPECT_EQ(rest, std::vector<Row>(rows.begin() + 7, rows.end())); // the range came along
    EXPECT_EQ(DbiCloseCursor(&clone), DBIERR_NONE);
}

// id >= low AND id < high: as comparisons the server takes, or as compare nodes, which only the
// local program takes.
const void* IdRange(Canonical& c, std::int32_t low, std::int32_t high, bool serverForm) {
    // The root is reserved before its two operands, so that it is the first node of the buffer.
    // The same condition is built in both forms, and their results can be compared.
    const std::uint16_t root = c.Reserve(), atLeast = c.Reserve(), below = c.Reserve();
    c.Set(root, CANCLASS_BINARY, CANOP_AND, {atLeast, below});
    if (serverForm) {
        c.Set(atLeast, CANCLASS_BINARY, CANOP_GE, {c.Field(1, "id"), c.Int(low)});
        c.Set(below, CANCLASS_BINARY, CANOP_LT, {c.Field(1, "id"), c.Int(high)});
    } else {
        // The first word 0: the whole field compared.
        c.Set(atLeast, CANCLASS_COMPARE, CANOP_GE, {0, 0, c.Field(1, "id"), c.Int(low)});
        c.Set(below, CANCLASS_COMPARE, CANOP_LT, {0, 0, c.Field(1, "id"), c.Int(high)});
    }
    return c.Build();
}

// Runs one filter in two forms that must give the same rows, the same counts and the same stops
// for a key search. The simulator's log then shows which of the two was sent to the server.
TEST_F(IndexTest, FiltersOnTheServerAndHereGiveTheSameRowsInIndexOrder) {
    const std::vector<Row> passing = Sqlite("g, id", "id >= 100 AND id < 400");
    for (const bool serverForm : {true, false}) {
        SCOPED_TRACE(serverForm ? "on the server" : "tested here");
        CursorObj* c = nullptr;
        ASSERT_EQ(OpenPairs(&c, "pairs_g"), DBIERR_NONE) << Errors();
        // Stand on a row that passes: the cursor stays on it.
        for (int i = 0; i < 60; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
        while (Current().id < 100 || Current().id >= 400) ASSERT_EQ(Next(c), DBIERR_NONE);
        // The row passes the filter, so switching the filter on has to leave the cursor on it.
        const Row kept = Current();
        Canonical range;
        void* f = nullptr;
        ASSERT_EQ(DbiAddFilter(c, 0, 1, 0, const_cast<void*>(IdRange(range, 100, 400, serverForm)),
                               nullptr, &f),
                  DBIERR_NONE);
        // Cleared here so that the statements examined below are those sent from the activation
        // on.
        sqlsim_log_clear();
        ASSERT_EQ(DbiActivateFilter(c, f), DBIERR_NONE);
        ASSERT_EQ(Get(c), DBIERR_NONE);
        EXPECT_EQ(Current(), kept);
        EXPECT_EQ(Forward(c), passing);
        EXPECT_EQ(Backward(c), passing);
        auto key = Key(passing[40].g);
        // Must park before the first passing row of the group, which need not be the group's first
        // row in the table.
        ASSERT_EQ(UlxSetToKey(c, 0, 1, 0, 0, key.data()), DBIERR_NONE);
        ASSERT_EQ(Next(c), DBIERR_NONE);
        EXPECT_EQ(Current(), *std::find_if(passing.begin(), passing.end(),
                                           [&](const Row& r) { return r.g == passing[40].g; }));
        std::int32_t count = 0;
        // The tested-here form has to count by checking the rows, since the server knows nothing
        // of its condition.
        ASSERT_EQ(DbiGetExactRecordCount(c, &count), DBIERR_NONE);
        EXPECT_EQ(count, static_cast<std::int32_t>(passing.size()));
        // Only the filter the server takes reached its WHERE clause.
        const std::string sent = sqlsim_log_lines(0, SQLSIM_SQL, nullptr, 0);
        EXPECT_EQ(sent.find("ORDER BY") != std::string::npos, true) << sent;
        // Looks for the lower bound in either spacing. It must be present in the server form and
        // absent in the other, so the comparison with serverForm checks both.
        EXPECT_EQ(sent.find(">= 100") != std::string::npos ||
                      sent.find(">=100") != std::string::npos,
                  serverForm)
            << sent;
        // With the filter off, all rows come back in the same cursor.
        ASSERT_EQ(DbiDeactivateFilter(c, f), DBIERR_NONE);
        EXPECT_EQ(Forward(c), Sqlite("g, id"));
        EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
    }
}

// A cursor's key lookups run one kept statement while the key's NULL fields and the filters stay
// as they were (a step's lookups prepare at most one text), and every lookup finds the row of
// SQLite's order.
TEST_F(IndexTest, KeyLookupsRunAKeptStatementWhileTheirShapeHolds) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenPairs(&c, "pairs_g"), DBIERR_NONE) << Errors();
    Canonical range;
    void* f = nullptr;
    ASSERT_EQ(
        DbiAddFilter(c, 0, 1, 0, const_cast<void*>(IdRange(range, 100, 400, true)), nullptr, &f),
        DBIERR_NONE);
    struct Step {
        std::vector<std::int32_t> groups; // looked up in turn, one shape
        bool filtered;
    };
    // The groups of one step share a shape, and from step to step the NULL key or the filter
    // changes. Groups 36 and 500 do not exist, so misses are covered as well.
    const Step steps[] = {
        {{5, 7, 9, 36, 500}, false}, {{kNull, kNull}, false}, {{7, 5}, false},
        {{5, 9, 7}, true},           {{kNull}, true},         {{9, 5, 36}, false},
    };
    const std::vector<Row> all = Sqlite("g, id"),
                           passing = Sqlite("g, id", "id >= 100 AND id < 400");
    bool active = false, differs = false;
    for (const Step& step : steps) {
        // The filter is switched just when the step needs the other state.
        if (step.filtered != active)
            ASSERT_EQ(step.filtered ? DbiActivateFilter(c, f) : DbiDeactivateFilter(c, f),
                      DBIERR_NONE);
        active = step.filtered;
        // Emptied after the switch, so the lines counted below come from the lookups alone.
        traced.lines.clear();
        const std::vector<Row>& rows = active ? passing : all;
        for (const std::int32_t g : step.groups) {
            SCOPED_TRACE("g " + std::to_string(g) + (active ? " filtered" : ""));
            auto firstOf = [g](const std::vector<Row>& in) {
                return std::find_if(in.begin(), in.end(), [&](const Row& r) { return r.g == g; });
            };
            const auto first = firstOf(rows);
            // Notes whether the filter ever moves the first row of a group. If it did not, a
            // statement kept from the unfiltered state would go unnoticed.
            differs |= first != rows.end() && *first != *firstOf(all);
            auto key = Key(g);
            const DBIResult rc = UlxGetRecordForKey(c, 1, 0, 0, key.data(), record_.data());
            if (first == rows.end()) {
                EXPECT_EQ(rc, DBIERR_RECNOTFOUND);
                continue;
            }
            ASSERT_EQ(rc, DBIERR_NONE) << Errors();
            EXPECT_EQ(Current(), *first);
        }
        // The first step makes five lookups and may leave one line at most. The message is built
        // just on failure, when the list is not empty.
        EXPECT_LE(traced.lines.size(), 1u) << traced.lines.back();
    }
    EXPECT_TRUE(differs); // the filter changes what some lookup finds
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(IndexTest, KeysExtractedAndCompared) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenPairs(&c, "pairs_g"), DBIERR_NONE) << Errors();
    auto five = Key(5), seven = Key(7), blank = Key(kNull);
    ASSERT_EQ(UlxSetToKey(c, 0, 1, 0, 0, five.data()), DBIERR_NONE);
    ASSERT_EQ(Next(c), DBIERR_NONE);
    // The value, and an indicator that it is present (the fetch's, not -1).
    auto extracted = [&](void* record) {
        // Takes apart the six bytes that Key builds, with -1 again meaning NULL.
        std::vector<std::uint8_t> key(6);
        EXPECT_EQ(UlxExtractKey(c, record, key.data()), DBIERR_NONE);
        std::int32_t value = 0;
        std::int16_t null = 0;
        std::memcpy(&value, key.data(), 4);
        std::memcpy(&null, key.data() + 4, 2);
        return null == -1 ? kNull : value;
    };
    // A null record means the current row; the next check passes the same row explicitly.
    EXPECT_EQ(extracted(nullptr), 5);
    EXPECT_EQ(extracted(record_.data()), 5);
    std::int16_t order = 9;
    ASSERT_EQ(UlxCompareKeys(c, five.data(), seven.data(), 0, 0, &order), DBIERR_NONE);
    EXPECT_EQ(order, -1);
    ASSERT_EQ(UlxCompareKeys(c, seven.data(), five.data(), 0, 0, &order), DBIERR_NONE);
    EXPECT_EQ(order, 1);
    ASSERT_EQ(UlxCompareKeys(c, blank.data(), five.data(), 0, 0, &order), DBIERR_NONE);
    EXPECT_EQ(order, -1); // NULL sorts first
    // A null second key stands for the key of the current row, which is in group 5. At the start
    // there is no such row, hence the DBIERR_BOF below.
    ASSERT_EQ(UlxCompareKeys(c, five.data(), nullptr, 0, 0, &order), DBIERR_NONE);
    EXPECT_EQ(order, 0); // the current row's key
    ASSERT_EQ(DbiSetToBegin(c), DBIERR_NONE);
    EXPECT_EQ(UlxCompareKeys(c, five.data(), nullptr, 0, 0, &order), DBIERR_BOF);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

// What the cache holds, seen from the statements the server receives.
TEST_F(IndexTest, TheCacheKeepsTheRowsNearTheCurrentOneAndTrimsTheFarEnd) {
    // Returns the statements logged since the last sqlsim_log_clear; empty text means that the
    // cache answered alone.
    auto asked = [] { return std::string(sqlsim_log_lines(0, SQLSIM_SQL, nullptr, 0)); };
    const std::vector<Row> rows = Sqlite("id");
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenPairs(&c, "pairs_id"), DBIERR_NONE) << Errors();
    std::int32_t back = 15, forward = 15; // a limit of 31 rows
    ASSERT_EQ(UlxCountRecordsAround(c, &back, &forward), DBIERR_NONE);
    // Ends on rows[99], with rows[68] to rows[99] held by the cache.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
    // A group (one row of a unique index) goes only while it is smaller than the excess: 32
    // rows stay, the current one the last.
    sqlsim_log_clear();
    for (int i = 0; i < 31; ++i) ASSERT_EQ(Prior(c), DBIERR_NONE);
    EXPECT_EQ(Current(), rows[68]);
    EXPECT_EQ(asked(), "");
    // The 32nd step back leaves the cached rows, so now a statement has to be sent.
    ASSERT_EQ(Prior(c), DBIERR_NONE);
    EXPECT_EQ(Current(), rows[67]);
    EXPECT_NE(asked().find("ORDER BY"), std::string::npos);
    // The same range twice keeps the cache, and still goes to the start.
    auto low = Key(20), high = Key(200);
    ASSERT_EQ(DbiSetRange(c, 1, 0, 0, low.data(), 1, 0, 0, high.data(), 1), DBIERR_NONE);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
    sqlsim_log_clear();
    // The keys are the same as in the call above, so no statement may follow, even for the first
    // read after it.
    ASSERT_EQ(DbiSetRange(c, 1, 0, 0, low.data(), 1, 0, 0, high.data(), 1), DBIERR_NONE);
    EXPECT_EQ(Get(c), DBIERR_BOF);
    ASSERT_EQ(Next(c), DBIERR_NONE);
    EXPECT_EQ(Current().id, 20);
    EXPECT_EQ(asked(), "");
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(IndexTest, ClosingLeavesNoBlocksOfTheCoresHeap) {
    CursorObj* warm = nullptr; // the table descriptor stays cached with the database
    ASSERT_EQ(OpenPairs(&warm, "pairs_g"), DBIERR_NONE) << Errors();
    ASSERT_EQ(Next(warm), DBIERR_NONE);
    ASSERT_EQ(DbiCloseCursor(&warm), DBIERR_NONE);
    // Set after the first cursor has come and gone, so that what stays cached with the database is
    // not counted as left behind.
    const std::uint32_t mark = UlxTestMemMark();
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenPairs(&c, "pairs_g"), DBIERR_NONE);
    // Asks for the smallest cache, so the 120 reads that follow also make it drop rows.
    std::int32_t back = 0, forward = 0;
    ASSERT_EQ(UlxCountRecordsAround(c, &back, &forward), DBIERR_NONE);
    for (int i = 0; i < 120; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
    auto key = Key(30), low = Key(5), high = Key(60);
    ASSERT_EQ(UlxSetToKey(c, 0, 1, 0, 0, key.data()), DBIERR_NONE);
    auto mark1 = Bookmark(c);
    CursorObj* clone = nullptr;
    ASSERT_EQ(UlxCloneCursor(c, 1, 0, &clone), DBIERR_NONE);
    ASSERT_EQ(DbiSetRange(clone, 1, 0, 0, low.data(), 1, 0, 0, high.data(), 0), DBIERR_NONE);
    while (Prior(clone) == DBIERR_NONE) {
    }
    // Goes through another index and the natural order back to pairs_g, where the bookmark taken
    // earlier is valid again.
    ASSERT_EQ(DbiSwitchToIndex(&c, "pairs_id", nullptr, 0, 0), DBIERR_NONE);
    ASSERT_EQ(DbiSwitchToIndex(&c, nullptr, nullptr, 0, 0), DBIERR_NONE);
    ASSERT_EQ(DbiSwitchToIndex(&c, "pairs_g", nullptr, 0, 0), DBIERR_NONE);
    ASSERT_EQ(UlxSetToBookmark(c, mark1.data()), DBIERR_NONE);
    std::int32_t count = 0;
    ASSERT_EQ(DbiGetRecordCount(clone, &count), DBIERR_NONE);
    ASSERT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
    ASSERT_EQ(DbiCloseCursor(&clone), DBIERR_NONE);
    // Both cursors are closed by now, so the bookmark, range, clone and switches must have
    // returned their blocks.
    ExpectNoBlocksSince(mark);
}

} // namespace
