// Server tables read as cursors through the engine core's own calls: every row in both
// directions, bookmarks, clones, counts and what closing leaves behind, against the simulated
// server's own rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine.h"

using namespace msstest;

namespace {

constexpr int kRows = 25;

class CursorTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        std::string sql = "CREATE TABLE nums ( k int not null, name varchar (20) null ) ";
        // Not in key order: a table without an index reads in the server's own order.
        for (int i = 0; i < kRows; ++i) {
            const int k = (i * 7) % kRows;
            sql += "INSERT INTO nums VALUES (" + std::to_string(k) + ", " +
                   (k % 5 ? "'n" + std::to_string(k) + "'" : std::string("NULL")) + ") ";
        }
        ASSERT_EQ(0, sqlsim_exec("MSSRV", "pubs", "sa", sql.c_str()));
        Start();
        ASSERT_EQ(Open(&db_), DBIERR_NONE) << Errors();
    }
    void TearDown() override {
        if (db_) EXPECT_EQ(DbiCloseDatabase(&db_), DBIERR_NONE);
        EngineTest::TearDown();
    }

    DBIResult OpenNums(CursorObj** cursor, const char* index = nullptr) {
        const DBIResult rc = DbiOpenTable(db_, "nums", nullptr, index, nullptr, 0, OPEN_READONLY,
                                          SHARE_SHARED, XLT_PHYSICAL, 0, nullptr, cursor);
        if (rc == DBIERR_NONE) {
            CURProps p{};
            EXPECT_EQ(DbiGetCursorProps(*cursor, &p), DBIERR_NONE);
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
        std::memcpy(&null, &record_[fields_[0].nullOffset], 2);
        std::int32_t k = -1;
        if (null != -1) std::memcpy(&k, &record_[fields_[0].offset], 4);
        return k;
    }
    std::string Name() const {
        std::int16_t null = 0;
        std::memcpy(&null, &record_[fields_[1].nullOffset], 2);
        return null == -1 ? "NULL" : reinterpret_cast<const char*>(&record_[fields_[1].offset]);
    }
    DBIResult Next(CursorObj* c) { return DbiGetNextRecord(c, 0, record_.data(), nullptr); }
    DBIResult Prior(CursorObj* c) { return UlxGetPriorRecord(c, 0, record_.data(), nullptr); }
    DBIResult Current(CursorObj* c) { return DbiGetRecord(c, 0, record_.data(), nullptr); }
    std::vector<std::uint8_t> Bookmark(CursorObj* c) {
        std::vector<std::uint8_t> b(bookmarkSize_);
        EXPECT_EQ(UlxGetBookmark(c, b.data()), DBIERR_NONE);
        return b;
    }
    std::int32_t Compare(CursorObj* c, std::vector<std::uint8_t>& a, std::vector<std::uint8_t>& b) {
        std::int32_t r = 99;
        EXPECT_EQ(UlxCompareBookmarks(c, a.data(), b.data(), &r), DBIERR_NONE);
        return r;
    }

    // The server's own rows in its order.
    std::vector<std::int32_t> ServerKeys() {
        std::vector<std::int32_t> keys;
        for (int i = 0; i < kRows; ++i) keys.push_back((i * 7) % kRows);
        return keys;
    }

    DbObj* db_ = nullptr;
    std::vector<FLDDesc> fields_;
    std::vector<std::uint8_t> record_;
    std::uint16_t bookmarkSize_ = 0;
};

TEST_F(CursorTest, EveryRowIsReadForwardsThenBackwards) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    EXPECT_EQ(Current(c), DBIERR_BOF);
    EXPECT_EQ(Prior(c), DBIERR_BOF);
    std::vector<std::int32_t> forward;
    std::vector<std::string> names;
    DBIResult rc;
    while ((rc = Next(c)) == DBIERR_NONE) {
        forward.push_back(Key());
        names.push_back(Name());
    }
    EXPECT_EQ(rc, DBIERR_EOF);
    EXPECT_EQ(forward, ServerKeys());
    EXPECT_EQ(names[0], "NULL"); // k 0
    EXPECT_EQ(names[1], "n7");
    EXPECT_EQ(Next(c), DBIERR_EOF);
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
    ASSERT_EQ(UlxSetToEnd(c), DBIERR_NONE);
    EXPECT_EQ(Current(c), DBIERR_EOF);
    ASSERT_EQ(Prior(c), DBIERR_NONE);
    EXPECT_EQ(Key(), ServerKeys().back());
    ASSERT_EQ(Prior(c), DBIERR_NONE);
    EXPECT_EQ(Key(), ServerKeys()[kRows - 2]);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(CursorTest, RelativeMovesCountTheRowsMoved) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    std::int32_t moved = 0;
    ASSERT_EQ(UlxGetRelativeRecord(c, 5, 0, record_.data(), nullptr, &moved), DBIERR_NONE);
    EXPECT_EQ(moved, 5);
    EXPECT_EQ(Key(), ServerKeys()[4]);
    ASSERT_EQ(UlxGetRelativeRecord(c, -3, 0, record_.data(), nullptr, &moved), DBIERR_NONE);
    EXPECT_EQ(moved, -3);
    EXPECT_EQ(Key(), ServerKeys()[1]);
    EXPECT_EQ(UlxGetRelativeRecord(c, 100, 0, record_.data(), nullptr, &moved), DBIERR_EOF);
    EXPECT_EQ(moved, kRows - 2);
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
    auto start = Bookmark(c);
    auto start2 = Bookmark(c);
    EXPECT_EQ(Compare(c, start, start2), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
    auto third = Bookmark(c);
    ASSERT_EQ(Next(c), DBIERR_NONE);
    auto fourth = Bookmark(c);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
    ASSERT_EQ(UlxSetToBookmark(c, third.data()), DBIERR_NONE);
    ASSERT_EQ(Current(c), DBIERR_NONE);
    EXPECT_EQ(Key(), ServerKeys()[2]);
    ASSERT_EQ(Next(c), DBIERR_NONE);
    EXPECT_EQ(Key(), ServerKeys()[3]);
    EXPECT_EQ(Compare(c, third, fourth), -1);
    EXPECT_EQ(Compare(c, fourth, third), 1);
    EXPECT_EQ(Compare(c, start, third), -1);
    ASSERT_EQ(UlxSetToEnd(c), DBIERR_NONE);
    auto end = Bookmark(c);
    EXPECT_EQ(Compare(c, end, fourth), 1);
    EXPECT_EQ(Compare(c, fourth, end), -1);
    // A parked position sorts before the row it is parked in front of.
    ASSERT_EQ(UlxSetToBookmark(c, third.data()), DBIERR_NONE);
    ASSERT_EQ(UlxSetPendingStatus(c, DBIERR_NOCURRREC), DBIERR_NONE);
    auto parked = Bookmark(c);
    EXPECT_EQ(Compare(c, parked, third), -1);
    EXPECT_EQ(Compare(c, third, parked), 1);
    EXPECT_EQ(Current(c), DBIERR_NOCURRREC);
    ASSERT_EQ(Next(c), DBIERR_NONE); // the parked row itself, without moving
    EXPECT_EQ(Key(), ServerKeys()[2]);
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
    ASSERT_EQ(UlxCloneCursor(c, 1, 0, &clone), DBIERR_NONE);
    ASSERT_EQ(Current(clone), DBIERR_NONE);
    EXPECT_EQ(Key(), ServerKeys()[3]);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Next(clone), DBIERR_NONE);
    EXPECT_EQ(Key(), ServerKeys()[13]);
    ASSERT_EQ(Next(c), DBIERR_NONE);
    EXPECT_EQ(Key(), ServerKeys()[4]);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
    // The clone reads on alone, its rows shared with the closed cursor's.
    std::vector<std::int32_t> rest;
    while (Next(clone) == DBIERR_NONE) rest.push_back(Key());
    const std::vector<std::int32_t> keys = ServerKeys();
    EXPECT_EQ(rest, std::vector<std::int32_t>(keys.begin() + 14, keys.end()));
    EXPECT_EQ(DbiCloseCursor(&clone), DBIERR_NONE);
}

TEST_F(CursorTest, TheCountIsAskedOfTheServerOnceThenKept) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    sqlsim_log_clear();
    std::int32_t count = 0;
    ASSERT_EQ(DbiGetRecordCount(c, &count), DBIERR_NONE);
    EXPECT_EQ(count, kRows);
    const std::string asked = sqlsim_log_lines(0, SQLSIM_SQL, nullptr, 0);
    EXPECT_NE(asked.find("COUNT(*)"), std::string::npos) << asked;
    sqlsim_log_clear();
    ASSERT_EQ(DbiGetRecordCount(c, &count), DBIERR_NONE);
    EXPECT_EQ(count, kRows);
    EXPECT_EQ(std::string(sqlsim_log_lines(0, SQLSIM_SQL, nullptr, 0)), "");
    // Once every row is read the exact count is the cache's.
    while (Next(c) == DBIERR_NONE) {
    }
    sqlsim_log_clear();
    ASSERT_EQ(DbiGetExactRecordCount(c, &count), DBIERR_NONE);
    EXPECT_EQ(count, kRows);
    EXPECT_EQ(std::string(sqlsim_log_lines(0, SQLSIM_SQL, nullptr, 0)), "");
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(CursorTest, PropertiesDescribeTheTableAndTheBookmark) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE) << Errors();
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(c, &p), DBIERR_NONE);
    EXPECT_STREQ(p.tableName, "nums");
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
    EXPECT_EQ(bookmarkSize, recordSize + 8 + 6);
    EXPECT_EQ(indexCount, 0);
    EXPECT_EQ(openMode, 1u);
    EXPECT_EQ(indexed, 0);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(CursorTest, ClosingLeavesNoBlocksOfTheCoresHeap) {
    CursorObj* warm = nullptr; // the table descriptor stays cached with the database
    ASSERT_EQ(OpenNums(&warm), DBIERR_NONE) << Errors();
    ASSERT_EQ(Next(warm), DBIERR_NONE);
    std::int32_t count = 0;
    ASSERT_EQ(UlxGetExactRecordCount(warm, &count), DBIERR_NONE);
    ASSERT_EQ(DbiCloseCursor(&warm), DBIERR_NONE);
    const std::uint32_t mark = UlxTestMemMark();
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(Next(c), DBIERR_NONE);
    CursorObj* clone = nullptr;
    ASSERT_EQ(UlxCloneCursor(c, 1, 0, &clone), DBIERR_NONE);
    std::vector<std::uint8_t> b(bookmarkSize_);
    ASSERT_EQ(UlxGetBookmark(clone, b.data()), DBIERR_NONE);
    ASSERT_EQ(UlxGetExactRecordCount(c, &count), DBIERR_NONE);
    ASSERT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
    ASSERT_EQ(DbiCloseCursor(&clone), DBIERR_NONE);
    std::uint32_t blocks = 1, bytes = 1;
    ASSERT_EQ(UlxTestMemLeaks(mark, &blocks, &bytes), DBIERR_NONE);
    EXPECT_EQ(blocks, 0u);
    EXPECT_EQ(bytes, 0u);
}

TEST_F(CursorTest, OpensThatCannotBeServedAnswerTheirCodes) {
    CursorObj* c = nullptr;
    EXPECT_EQ(DbiOpenTable(db_, "nosuch", nullptr, nullptr, nullptr, 0, OPEN_READONLY, SHARE_SHARED,
                           XLT_PHYSICAL, 0, nullptr, &c),
              DBIERR_NOSUCHTABLE);
    EXPECT_EQ(c, nullptr);
    const std::string longName(261, 'i');
    EXPECT_EQ(OpenNums(&c, longName.c_str()), 0x2726);
    EXPECT_EQ(OpenNums(&c, "noindex"), DBIERR_NOSUCHINDEX);
    EXPECT_EQ(DbiOpenTable(db_, "nums", nullptr, nullptr, nullptr, 0, OPEN_READONLY, SHARE_SHARED,
                           1, 0, nullptr, &c),
              DBIERR_BADMODE);
    EXPECT_EQ(c, nullptr);
    // The entries not built yet answer the cursor's default code.
    ASSERT_EQ(OpenNums(&c), DBIERR_NONE);
    EXPECT_EQ(DbiEmptyTable(c), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

} // namespace
