// TEXT and IMAGE fields of a server table read through a cursor, by the engine core's calls: a
// record read holds no open BLOB, the engine opens one per field, asks its size and reads
// ranges of it (each read a READTEXT of the row's text pointer), and frees it; closing the
// cursor frees what the engine left open.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drvcodes.h"
#include "engine.h"

using namespace msstest;

namespace {

constexpr std::uint16_t kBody = 2; // TEXT
constexpr std::uint16_t kPic = 3;  // IMAGE

std::string Text(std::size_t length, char first) {
    std::string s(length, ' ');
    for (std::size_t i = 0; i < length; ++i) s[i] = static_cast<char>(first + i % 26);
    return s;
}
std::string Bytes(std::size_t length) {
    std::string s(length, '\0');
    for (std::size_t i = 0; i < length; ++i) s[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return s;
}
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "0x";
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

struct Doc {
    int k;
    bool bodyNull;
    std::string body;
    bool picNull;
    std::string pic;
};

const std::vector<Doc>& Docs() {
    static const std::vector<Doc> docs = {
        {1, false, Text(5000, 'a'), false, Bytes(300)},
        {2, false, "x", true, ""},
        {3, true, "", false, Bytes(1)},
        {4, false, Text(26, 'A'), false, Bytes(4097)},
    };
    return docs;
}

class BlobTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        std::string sql = "CREATE TABLE docs ( k int not null, body text null, pic image null, "
                          "CONSTRAINT pk_docs PRIMARY KEY (k) ) ";
        for (const Doc& d : Docs())
            sql += "INSERT INTO docs VALUES (" + std::to_string(d.k) + ", " +
                   (d.bodyNull ? "NULL" : "'" + d.body + "'") + ", " +
                   (d.picNull ? "NULL" : Hex(d.pic)) + ") ";
        ASSERT_EQ(0, sqlsim_exec("MSSRV", "pubs", "sa", sql.c_str()))
            << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
        Start();
        ASSERT_EQ(Open(&db_), DBIERR_NONE);
    }
    void TearDown() override {
        if (db_) EXPECT_EQ(DbiCloseDatabase(&db_), DBIERR_NONE);
        EngineTest::TearDown();
    }
    DBIResult OpenTable(CursorObj** c, const char* table = "docs", const char* index = nullptr,
                        std::uint32_t mode = OPEN_READONLY) {
        const DBIResult rc = DbiOpenTable(db_, table, nullptr, index, nullptr, 0, mode,
                                          SHARE_SHARED, XLT_PHYSICAL, 0, nullptr, c);
        if (rc == DBIERR_NONE) {
            CURProps p{};
            EXPECT_EQ(DbiGetCursorProps(*c, &p), DBIERR_NONE);
            record_.assign(p.recordSize, 0);
        }
        return rc;
    }
    // The whole value of an open BLOB, read in pieces of the given size; a last piece shorter
    // than asked answers shortRead (an in-memory engine BLOB says the end came first).
    std::string ReadAll(CursorObj* c, void* record, std::uint16_t field, std::uint32_t piece,
                        DBIResult shortRead = DBIERR_NONE) {
        std::uint32_t size = 0;
        EXPECT_EQ(DbiGetBlobSize(c, record, field, &size), DBIERR_NONE);
        std::string value;
        std::vector<char> buffer(piece);
        for (std::uint32_t at = 0; at < size; at += piece) {
            std::uint32_t read = 0;
            EXPECT_EQ(DbiGetBlob(c, record, field, at, piece, buffer.data(), &read),
                      size - at < piece ? shortRead : DBIERR_NONE);
            EXPECT_EQ(read, std::min(piece, size - at));
            value.append(buffer.data(), read);
        }
        return value;
    }
    std::int32_t Key() const {
        std::int32_t k = 0;
        std::memcpy(&k, record_.data(), 4); // k is the first field, at offset 0
        return k;
    }

    DbObj* db_ = nullptr;
    std::vector<std::uint8_t> record_;
};

TEST_F(BlobTest, EveryValueReadsWholeInPiecesAndByRange) {
    for (const char* index : {static_cast<const char*>(nullptr), "pk_docs"}) {
        CursorObj* c = nullptr;
        ASSERT_EQ(OpenTable(&c, "docs", index), DBIERR_NONE);
        std::size_t n = 0;
        while (DbiGetNextRecord(c, 0, record_.data(), nullptr) == DBIERR_NONE) {
            const Doc& d = Docs().at(n++);
            ASSERT_EQ(Key(), d.k);
            for (std::uint16_t field : {kBody, kPic}) {
                const std::string& want = field == kBody ? d.body : d.pic;
                SCOPED_TRACE("row " + std::to_string(d.k) + " field " + std::to_string(field));
                ASSERT_EQ(DbiOpenBlob(c, record_.data(), field, BLOB_READONLY), DBIERR_NONE);
                for (std::uint32_t piece : {1000u, 4096u, 70000u})
                    EXPECT_TRUE(ReadAll(c, record_.data(), field, piece) == want)
                        << piece << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
                // A range past the end reads what is there; one at the end reads nothing.
                if (!want.empty()) {
                    std::vector<char> tail(100);
                    std::uint32_t read = 0;
                    const auto from = static_cast<std::uint32_t>(want.size() - 1);
                    EXPECT_EQ(DbiGetBlob(c, record_.data(), field, from, 100, tail.data(), &read),
                              DBIERR_NONE);
                    EXPECT_EQ(std::string(tail.data(), read), want.substr(from));
                }
                EXPECT_EQ(DbiFreeBlob(c, record_.data(), field), DBIERR_NONE);
            }
        }
        EXPECT_EQ(n, Docs().size());
        EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
    }
}

TEST_F(BlobTest, AnOpenBlobReadsItsOwnRowAfterTheCursorMovesOn) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenTable(&c, "docs", "pk_docs"), DBIERR_NONE);
    ASSERT_EQ(DbiGetNextRecord(c, 0, record_.data(), nullptr), DBIERR_NONE);
    std::vector<std::uint8_t> first = record_;
    ASSERT_EQ(DbiOpenBlob(c, first.data(), kBody, BLOB_READONLY), DBIERR_NONE);
    ASSERT_EQ(DbiGetNextRecord(c, 0, record_.data(), nullptr), DBIERR_NONE);
    ASSERT_EQ(DbiOpenBlob(c, record_.data(), kBody, BLOB_READONLY), DBIERR_NONE);
    EXPECT_TRUE(ReadAll(c, first.data(), kBody, 4096) == Docs()[0].body);
    EXPECT_TRUE(ReadAll(c, record_.data(), kBody, 4096) == Docs()[1].body);
    // Field 0 frees every open BLOB of the record; a record read again holds none.
    EXPECT_EQ(DbiFreeBlob(c, first.data(), 0), DBIERR_NONE);
    std::uint32_t size = 7;
    EXPECT_EQ(DbiGetBlobSize(c, first.data(), kBody, &size), sqldrv::DBIERR_BLOBNOTOPENED);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(DbiGetRecord(c, 0, record_.data(), nullptr), DBIERR_NONE);
    EXPECT_EQ(DbiGetBlobSize(c, record_.data(), kBody, &size), sqldrv::DBIERR_BLOBNOTOPENED);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(BlobTest, AFieldMapReachesTheBlobOfItsField) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenTable(&c, "docs", "pk_docs"), DBIERR_NONE);
    std::vector<FLDDesc> fields(3);
    ASSERT_EQ(DbiGetFieldDescs(c, fields.data()), DBIERR_NONE);
    FLDDesc chosen[2] = {fields[kPic - 1], fields[0]}; // pic, then k
    ASSERT_EQ(DbiSetFieldMap(c, 2, chosen), DBIERR_NONE);
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(c, &p), DBIERR_NONE);
    std::vector<std::uint8_t> record(p.recordSize);
    ASSERT_EQ(DbiGetNextRecord(c, 0, record.data(), nullptr), DBIERR_NONE);
    ASSERT_EQ(DbiOpenBlob(c, record.data(), 1, BLOB_READONLY), DBIERR_NONE);
    EXPECT_TRUE(ReadAll(c, record.data(), 1, 100) == Docs()[0].pic);
    // A negative number names the table's field; the mapped record has no body.
    EXPECT_EQ(DbiFreeBlob(c, record.data(), 1), DBIERR_NONE);
    EXPECT_EQ(DbiOpenBlob(c, record.data(), 3, BLOB_READONLY), DBIERR_OUTOFRANGE);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(BlobTest, RequestsTheFieldsCannotServeAnswerTheirCodes) {
    CursorObj* c = nullptr;
    ASSERT_EQ(OpenTable(&c), DBIERR_NONE);
    ASSERT_EQ(DbiGetNextRecord(c, 0, record_.data(), nullptr), DBIERR_NONE);
    void* r = record_.data();
    EXPECT_EQ(DbiOpenBlob(c, r, 1, BLOB_READONLY), sqldrv::DBIERR_BLOBNOTFIELD);
    EXPECT_EQ(DbiOpenBlob(c, r, 4, BLOB_READONLY), DBIERR_OUTOFRANGE);
    EXPECT_EQ(DbiOpenBlob(c, r, kPic, BLOB_READWRITE), DBIERR_NOTSUFFRIGHTS);
    EXPECT_EQ(DbiFreeBlob(c, r, kPic), sqldrv::DBIERR_BLOBNOTOPENED);
    ASSERT_EQ(DbiOpenBlob(c, r, kPic, BLOB_READONLY), DBIERR_NONE);
    EXPECT_EQ(DbiOpenBlob(c, r, kPic, BLOB_READONLY), sqldrv::DBIERR_BLOBOPENED);
    // Field access leaves BLOB values to the BLOB entries; a blanked record holds no open BLOB.
    char area[40];
    std::uint32_t blank = 9;
    EXPECT_EQ(DbiGetField(c, kPic, r, area, &blank), DBIERR_INTERNAL);
    EXPECT_EQ(DbiGetField(c, kPic, r, nullptr, &blank), DBIERR_NONE);
    EXPECT_EQ(blank, 0u);
    EXPECT_EQ(DbiPutField(c, kPic, r, area), DBIERR_INTERNAL);
    ASSERT_EQ(DbiInitRecord(c, r), DBIERR_NONE);
    std::uint32_t size = 7;
    EXPECT_EQ(DbiGetBlobSize(c, r, kPic, &size), sqldrv::DBIERR_BLOBNOTOPENED);
    EXPECT_EQ(DbiGetField(c, kPic, r, nullptr, &blank), DBIERR_NONE);
    EXPECT_EQ(blank, 1u);
    FieldOrigin origin{};
    ASSERT_EQ(UlxGetFieldOrigin(c, kBody, &origin), DBIERR_NONE);
    const std::uint32_t blob = origin.blob; // packed: read by value
    EXPECT_EQ(blob, 1u);
    // Nothing is written through a cursor yet.
    EXPECT_EQ(DbiPutBlob(c, r, kPic, 0, 1, r), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
    // A table without BLOB fields.
    ASSERT_EQ(OpenTable(&c, "mine"), DBIERR_NONE);
    EXPECT_EQ(DbiOpenBlob(c, record_.data(), 1, BLOB_READONLY), sqldrv::DBIERR_BLOBNOTFIELD);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

// Rows without a unique identity bring their BLOB values with them, in the server's order and in
// an index's: each fetched row's values are kept in memory for the last 64 rows read (an older
// row's answer 0x272E), a value longer than the column's transfer buffer answers 0x2723 rather
// than a part of it, and a clone reads the rows it shares with its cursor and its own.
TEST_F(BlobTest, ATableWithoutAUniqueKeyBringsItsValuesWithTheRows) {
    struct Row {
        bool bodyNull;
        std::string body;
        std::string pic;
    };
    std::vector<Row> rows;
    for (const Doc& d : Docs()) rows.push_back({d.bodyNull, d.body, d.pic});
    rows.push_back({false, Text(40000, 'k'), Bytes(32765)}); // longer than a signed indicator
    rows.push_back({false, Text(70000, 'q'), Bytes(32766)}); // both past their buffers
    for (int i = 0; i < 70; ++i) rows.push_back({false, "v" + std::to_string(i), Bytes(i)});
    std::string sql = "CREATE TABLE heap ( k int not null, body text null, pic image null ) "
                      "CREATE INDEX heap_k ON heap (k) ";
    for (std::size_t i = 0; i < rows.size(); ++i)
        sql += "INSERT INTO heap VALUES (" + std::to_string(i) + ", " +
               (rows[i].bodyNull ? "NULL" : "'" + rows[i].body + "'") + ", " +
               (rows[i].pic.empty() ? "NULL" : Hex(rows[i].pic)) + ") ";
    ASSERT_EQ(0, sqlsim_exec("MSSRV", "pubs", "sa", sql.c_str()))
        << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
    auto check = [&](CursorObj* c, std::size_t i, DBIResult body, DBIResult pic) {
        SCOPED_TRACE("row " + std::to_string(i));
        ASSERT_EQ(Key(), static_cast<std::int32_t>(i));
        for (std::uint16_t field : {kBody, kPic}) {
            const DBIResult want = field == kBody ? body : pic;
            ASSERT_EQ(DbiOpenBlob(c, record_.data(), field, BLOB_READONLY), want);
            if (want) continue;
            EXPECT_TRUE(ReadAll(c, record_.data(), field, 4096, DBIERR_ENDOFBLOB) ==
                        (field == kBody ? rows[i].body : rows[i].pic));
            EXPECT_EQ(DbiFreeBlob(c, record_.data(), field), DBIERR_NONE);
        }
    };
    auto readAll = [&](const char* index) {
        CursorObj* c = nullptr;
        ASSERT_EQ(OpenTable(&c, "dbo.heap", index), DBIERR_NONE);
        for (std::size_t i = 0; i < 6; ++i) {
            ASSERT_EQ(DbiGetNextRecord(c, 0, record_.data(), nullptr), DBIERR_NONE);
            check(c, i, i == 5 ? sqldrv::DBIERR_VALUECUT : DBIERR_NONE,
                  i == 5 ? sqldrv::DBIERR_VALUECUT : DBIERR_NONE);
        }
        // A clone, on the cursor's row, reads it and the rows after it, with their values.
        CursorObj* clone = nullptr;
        ASSERT_EQ(UlxCloneCursor(c, 1, 0, &clone), DBIERR_NONE);
        ASSERT_EQ(DbiGetRecord(clone, 0, record_.data(), nullptr), DBIERR_NONE);
        check(clone, 5, sqldrv::DBIERR_VALUECUT, sqldrv::DBIERR_VALUECUT);
        ASSERT_EQ(UlxGetPriorRecord(clone, 0, record_.data(), nullptr), DBIERR_NONE);
        check(clone, 4, DBIERR_NONE, DBIERR_NONE);
        ASSERT_EQ(DbiGetNextRecord(clone, 0, record_.data(), nullptr), DBIERR_NONE);
        ASSERT_EQ(DbiGetNextRecord(clone, 0, record_.data(), nullptr), DBIERR_NONE);
        check(clone, 6, DBIERR_NONE, DBIERR_NONE);
        EXPECT_EQ(DbiCloseCursor(&clone), DBIERR_NONE);
        if (index) {
            EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
            return;
        }
        // The rest fetched: the 64 rows read last keep their values, the one before them not.
        while (DbiGetNextRecord(c, 0, record_.data(), nullptr) == DBIERR_NONE) {
        }
        const std::size_t oldest = rows.size() - 64;
        ASSERT_EQ(DbiSetToBegin(c), DBIERR_NONE);
        for (std::size_t i = 0; i <= oldest; ++i)
            ASSERT_EQ(DbiGetNextRecord(c, 0, record_.data(), nullptr), DBIERR_NONE);
        check(c, oldest, DBIERR_NONE, DBIERR_NONE);
        ASSERT_EQ(UlxGetPriorRecord(c, 0, record_.data(), nullptr), DBIERR_NONE);
        check(c, oldest - 1, sqldrv::DBIERR_BLOBROWSET, sqldrv::DBIERR_BLOBROWSET);
        EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
    };
    for (const char* index : {static_cast<const char*>(nullptr), "heap_k"}) {
        SCOPED_TRACE(index ? index : "server order");
        // The first run leaves what the database keeps: the table descriptor, the connections.
        readAll(index);
        const std::uint32_t mark = UlxTestMemMark();
        readAll(index);
        ExpectNoBlocksSince(mark);
    }
}

TEST_F(BlobTest, ABlobOpenedThroughAnotherSourceIsNotOpenHere) {
    CursorObj* c = nullptr;
    CursorObj* other = nullptr;
    ASSERT_EQ(OpenTable(&c, "docs", "pk_docs"), DBIERR_NONE);
    ASSERT_EQ(OpenTable(&other, "docs", "pk_docs"), DBIERR_NONE);
    ASSERT_EQ(DbiGetNextRecord(c, 0, record_.data(), nullptr), DBIERR_NONE);
    void* r = record_.data();
    ASSERT_EQ(DbiOpenBlob(c, r, kBody, BLOB_READONLY), DBIERR_NONE);
    std::uint32_t size = 7;
    EXPECT_EQ(DbiGetBlobSize(other, r, kBody, &size), sqldrv::DBIERR_BLOBNOTOPENED);
    // Switching to the server's order replaces the cursor's source and its BLOBs with it.
    ASSERT_EQ(DbiSwitchToIndex(&c, nullptr, nullptr, 0, 1), DBIERR_NONE);
    EXPECT_EQ(DbiGetBlobSize(c, r, kBody, &size), sqldrv::DBIERR_BLOBNOTOPENED);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(DbiOpenBlob(c, r, kBody, BLOB_READONLY), DBIERR_NONE);
    EXPECT_TRUE(ReadAll(c, r, kBody, 4096) == Docs()[0].body);
    EXPECT_EQ(DbiCloseCursor(&other), DBIERR_NONE);
    EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
}

TEST_F(BlobTest, ClosingACursorFreesTheBlobsLeftOpen) {
    // The cursor and its clone each leave both BLOBs of their row open.
    auto readAndLeaveOpen = [&] {
        CursorObj* c = nullptr;
        ASSERT_EQ(OpenTable(&c, "docs", "pk_docs"), DBIERR_NONE);
        CursorObj* clone = nullptr;
        ASSERT_EQ(DbiGetNextRecord(c, 0, record_.data(), nullptr), DBIERR_NONE);
        ASSERT_EQ(UlxCloneCursor(c, 1, 0, &clone), DBIERR_NONE);
        std::vector<std::uint8_t> other = record_;
        ASSERT_EQ(DbiGetRecord(clone, 0, other.data(), nullptr), DBIERR_NONE);
        for (CursorObj* cursor : {c, clone})
            for (std::uint16_t field : {kBody, kPic}) {
                void* r = cursor == c ? record_.data() : other.data();
                ASSERT_EQ(DbiOpenBlob(cursor, r, field, BLOB_READONLY), DBIERR_NONE);
                std::uint32_t size = 0;
                ASSERT_EQ(DbiGetBlobSize(cursor, r, field, &size), DBIERR_NONE);
                std::vector<char> buffer(size);
                std::uint32_t read = 0;
                EXPECT_EQ(DbiGetBlob(cursor, r, field, 0, size, buffer.data(), &read), DBIERR_NONE);
            }
        EXPECT_EQ(DbiCloseCursor(&clone), DBIERR_NONE);
        EXPECT_EQ(DbiCloseCursor(&c), DBIERR_NONE);
    };
    // The first run leaves what the database keeps: the table descriptor and the connections.
    readAndLeaveOpen();
    const std::uint32_t mark = UlxTestMemMark();
    readAndLeaveOpen();
    ExpectNoBlocksSince(mark);
}

} // namespace
