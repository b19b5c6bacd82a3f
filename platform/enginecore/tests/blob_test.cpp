#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktopfixture.h"
#include "ulmex_test.h"
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

constexpr std::uint16_t kK = 1, kMemo = 2, kBin = 3;

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = ~0u;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

std::string Pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + seed * 7 + i / 251);
    return s;
}

// Tables of (K alpha 8, M memo, B binary) in SELVANE or KOREX.
class Blobs : public DesktopDb, public ::testing::WithParamInterface<const char*> {
protected:
    const char* Driver() const { return GetParam(); }
    bool Korex() const { return std::string(Driver()) == "KOREX"; }
    std::string SideFile(const char* table) const {
        return dir_.File(std::string(table) + (Korex() ? ".kmb" : ".mb"));
    }
    void Make(const char* name, std::vector<IDXDesc> indexes = {}) {
        ASSERT_EQ(Create(name,
                         {Field("K", FLD_ZSTRING, 8), Field("M", FLD_BLOB, 0, 0, FLDST_MEMO),
                          Field("B", FLD_BLOB, 0, 0, FLDST_BINARY)},
                         Driver(), 0, indexes),
                  0);
    }
    CursorObj* OpenTable(const char* name, std::uint32_t mode = 0) {
        CursorObj* c = nullptr;
        EXPECT_EQ(DbiOpenTable(db_, name, Driver(), nullptr, nullptr, 0, mode, 0, XLT_LOGICAL, 0,
                               nullptr, &c),
                  0);
        if (c) open_.push_back(c);
        return c;
    }
    static std::vector<std::uint8_t> Fresh(CursorObj* c, std::int32_t k) {
        std::vector<std::uint8_t> rec(RecordSize(c));
        EXPECT_EQ(DbiInitRecord(c, rec.data()), 0);
        SetKey(c, rec, k);
        return rec;
    }
    static void SetKey(CursorObj* c, std::vector<std::uint8_t>& rec, std::int32_t k) {
        char key[9] = {};
        std::snprintf(key, sizeof key, "%d", k);
        EXPECT_EQ(DbiPutField(c, kK, rec.data(), key), 0);
    }
    static void PutBlob(CursorObj* c, std::vector<std::uint8_t>& rec, std::uint16_t n,
                        std::string value) {
        ASSERT_EQ(DbiOpenBlob(c, rec.data(), n, 0), 0);
        ASSERT_EQ(DbiTruncateBlob(c, rec.data(), n, 0), 0);
        ASSERT_EQ(
            DbiPutBlob(c, rec.data(), n, 0, static_cast<std::uint32_t>(value.size()), value.data()),
            0);
    }
    static std::string ReadBlob(CursorObj* c, std::vector<std::uint8_t>& rec, std::uint16_t n) {
        EXPECT_EQ(DbiOpenBlob(c, rec.data(), n, 1), 0);
        std::uint32_t size = 0, read = 0;
        EXPECT_EQ(DbiGetBlobSize(c, rec.data(), n, &size), 0);
        std::string out(size, '\0');
        if (size) {
            EXPECT_EQ(DbiGetBlob(c, rec.data(), n, 0, size, out.data(), &read), 0);
        }
        EXPECT_EQ(read, size);
        EXPECT_EQ(DbiFreeBlob(c, rec.data(), n), 0);
        return out;
    }
    static std::vector<std::uint8_t> InsertRow(CursorObj* c, std::int32_t k,
                                               const std::string& memo, const std::string& bin) {
        auto rec = Fresh(c, k);
        PutBlob(c, rec, kMemo, memo);
        PutBlob(c, rec, kBin, bin);
        EXPECT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        EXPECT_EQ(DbiFreeBlob(c, rec.data(), 0), 0);
        return rec;
    }
    // The rows by K: memo and binary contents.
    static std::vector<std::pair<std::string, std::string>> Rows(CursorObj* c) {
        std::vector<std::pair<std::string, std::string>> out;
        std::vector<std::uint8_t> rec(RecordSize(c));
        EXPECT_EQ(DbiSetToBegin(c), 0);
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0)
            out.emplace_back(ReadBlob(c, rec, kMemo), ReadBlob(c, rec, kBin));
        return out;
    }
    static std::vector<std::uint8_t> Current(CursorObj* c) {
        std::vector<std::uint8_t> rec(RecordSize(c));
        EXPECT_EQ(DbiGetRecord(c, 0, rec.data(), nullptr), 0);
        return rec;
    }
    static std::vector<std::uint8_t> Ref(CursorObj* c, std::vector<std::uint8_t>& rec,
                                         std::uint16_t n) {
        std::vector<std::uint8_t> out(16);
        EXPECT_EQ(DbiGetField(c, n, rec.data(), out.data(), nullptr), 0);
        return out;
    }
    void CloseAll() {
        for (CursorObj*& c : open_)
            if (c) DbiCloseCursor(&c);
    }
};

INSTANTIATE_TEST_SUITE_P(Drivers, Blobs, ::testing::Values("SELVANE", "KOREX"));

TEST_P(Blobs, LargeAndEmptyBlobsRoundTripThroughReopen) {
    Make("t");
    CursorObj* c = OpenTable("t");
    InsertRow(c, 1, "", "");
    EXPECT_FALSE(std::filesystem::exists(SideFile("t"))) << "made on the first BLOB write";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"", ""}, {"x", ""}, {Pattern(300000, 1), Pattern(5000, 2)}, {"", Pattern(4096, 3)}};
    for (std::size_t i = 1; i < expected.size(); ++i) {
        auto rec =
            InsertRow(c, static_cast<std::int32_t>(i + 1), expected[i].first, expected[i].second);
        auto stored = Current(c);
        EXPECT_EQ(Ref(c, rec, kMemo), Ref(c, stored, kMemo)) << "the caller's buffer is updated";
    }
    EXPECT_TRUE(std::filesystem::exists(SideFile("t")));
    EXPECT_EQ(Rows(c), expected);
    CloseAll();
    c = OpenTable("t", 1);
    EXPECT_EQ(Rows(c), expected);

    // A read reaching past the end answers 0x2207 and still delivers what there is.
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(DbiSetToBegin(c), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(DbiOpenBlob(c, rec.data(), kBin, 1), 0);
    std::string piece(100, '\0');
    std::uint32_t read = 0;
    EXPECT_EQ(DbiGetBlob(c, rec.data(), kBin, 4990, 100, piece.data(), &read), DBIERR_ENDOFBLOB);
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(piece.substr(0, 10), expected[2].second.substr(4990));
    EXPECT_EQ(DbiGetBlob(c, rec.data(), kBin, 9000, 100, piece.data(), &read), DBIERR_ENDOFBLOB);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(DbiGetBlob(c, rec.data(), kBin, 0, 100, piece.data(), &read), 0);
    EXPECT_EQ(piece, expected[2].second.substr(0, 100));
}

TEST_P(Blobs, OpeningRulesAndCallsOnBlobsThatAreNotOpen) {
    Make("t");
    CursorObj* c = OpenTable("t");
    auto rec = Fresh(c, 1);
    std::uint32_t size = 7, read = 0;
    char byte = 'a';
    // A fresh record buffer opens an empty BLOB; opening it again keeps what was written.
    ASSERT_EQ(DbiOpenBlob(c, rec.data(), kMemo, 0), 0);
    EXPECT_EQ(DbiGetBlobSize(c, rec.data(), kMemo, &size), 0);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(DbiPutBlob(c, rec.data(), kMemo, 0, 1, &byte), 0);
    EXPECT_EQ(DbiOpenBlob(c, rec.data(), kMemo, 1), 0);
    EXPECT_EQ(DbiGetBlobSize(c, rec.data(), kMemo, &size), 0);
    EXPECT_EQ(size, 1u);

    // Not open: another field, another buffer, another cursor.
    auto other = Fresh(c, 2);
    CursorObj* second = OpenTable("t");
    EXPECT_EQ(DbiGetBlobSize(c, rec.data(), kBin, &size), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiGetBlobSize(c, other.data(), kMemo, &size), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiGetBlobSize(second, rec.data(), kMemo, &size), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiGetBlob(c, other.data(), kMemo, 0, 1, &byte, &read), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiPutBlob(c, other.data(), kMemo, 0, 1, &byte), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiTruncateBlob(c, other.data(), kMemo, 0), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiFreeBlob(c, other.data(), kMemo), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiFreeBlob(c, other.data(), 0), 0);
    // Fields that hold no BLOB, bad modes.
    for (std::uint16_t n : {std::uint16_t{0}, kK, std::uint16_t{4}})
        EXPECT_EQ(DbiOpenBlob(c, rec.data(), n, 1), DBIERR_INVALIDPARAM) << n;
    EXPECT_EQ(DbiOpenBlob(c, rec.data(), kBin, 2), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiOpenBlob(c, nullptr, kBin, 1), DBIERR_INVALIDPARAM);

    // Read-only: the cursor refuses mode 0, a BLOB opened in mode 1 refuses writes.
    CursorObj* reader = OpenTable("t", 1);
    EXPECT_EQ(DbiOpenBlob(reader, other.data(), kMemo, 0), DBIERR_NOTSUFFRIGHTS);
    ASSERT_EQ(DbiOpenBlob(reader, other.data(), kMemo, 1), 0);
    EXPECT_EQ(DbiPutBlob(reader, other.data(), kMemo, 0, 1, &byte), DBIERR_NOTSUFFRIGHTS);
    EXPECT_EQ(DbiTruncateBlob(reader, other.data(), kMemo, 0), DBIERR_NOTSUFFRIGHTS);
    ASSERT_EQ(DbiOpenBlob(c, other.data(), kBin, 1), 0);
    EXPECT_EQ(DbiPutBlob(c, other.data(), kBin, 0, 1, &byte), DBIERR_NOTSUFFRIGHTS);
    ASSERT_EQ(DbiOpenBlob(c, other.data(), kBin, 0), 0) << "opened again for writing";
    EXPECT_EQ(DbiPutBlob(c, other.data(), kBin, 0, 1, &byte), 0);
    EXPECT_EQ(DbiPutBlob(c, other.data(), kBin, 0x7FFFFFFF, 2, &byte), DBIERR_BLOBTOOLARGE);
    EXPECT_EQ(DbiPutBlob(c, other.data(), kBin, 0x10000000, 1, &byte), DBIERR_BLOBTOOLARGE);
}

TEST_P(Blobs, ChangesBecomeDurableWithTheRecordWriteOnly) {
    IDXDesc primary{};
    primary.primary = 1;
    primary.fieldCount = 1;
    primary.keyFields[0] = kK;
    Make("t", Korex() ? std::vector<IDXDesc>{} : std::vector<IDXDesc>{primary});
    CursorObj* c = OpenTable("t");
    InsertRow(c, 1, "first", "one");

    // Freed before the write: the change is lost.
    auto rec = Fresh(c, 2);
    PutBlob(c, rec, kMemo, "lost");
    ASSERT_EQ(DbiFreeBlob(c, rec.data(), 0), 0);
    ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    EXPECT_EQ(ReadBlob(c, rec, kMemo), "");

    // A write that fails leaves the BLOB changed for the next write with the buffer.
    if (!Korex()) {
        auto dup = Fresh(c, 1);
        PutBlob(c, dup, kMemo, "again");
        EXPECT_EQ(DbiInsertRecord(c, 0, dup.data()), DBIERR_KEYVIOL);
        SetKey(c, dup, 3);
        ASSERT_EQ(DbiInsertRecord(c, 0, dup.data()), 0);
        EXPECT_EQ(ReadBlob(c, dup, kMemo), "again");
    }

    // Modify: a new value and a truncation; a copy of the old buffer still reads the old value.
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    auto old = rec;
    PutBlob(c, rec, kMemo, Pattern(10000, 4));
    ASSERT_EQ(DbiOpenBlob(c, rec.data(), kBin, 0), 0);
    ASSERT_EQ(DbiTruncateBlob(c, rec.data(), kBin, 2), 0);
    ASSERT_EQ(DbiModifyRecord(c, rec.data(), 0), 0);
    // Written and still open: another modify with the same buffer writes nothing new.
    const auto size = std::filesystem::file_size(SideFile("t"));
    ASSERT_EQ(DbiModifyRecord(c, rec.data(), 0), 0);
    EXPECT_EQ(std::filesystem::file_size(SideFile("t")), size);
    ASSERT_EQ(DbiFreeBlob(c, rec.data(), 0), 0);
    EXPECT_EQ(ReadBlob(c, old, kMemo), "first");
    CloseAll();
    c = OpenTable("t");
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    EXPECT_EQ(ReadBlob(c, rec, kMemo), Pattern(10000, 4));
    EXPECT_EQ(ReadBlob(c, rec, kBin), "on");
}

TEST_P(Blobs, ForeignReferencesReadEmptyAndAreStoredEmpty) {
    Make("a");
    Make("b");
    CursorObj* a = OpenTable("a");
    CursorObj* b = OpenTable("b");
    InsertRow(b, 1, "b's own", "b's own"); // b's first BLOB has the id a's first has
    auto fromA = InsertRow(a, 1, "a's memo", "a's binary");

    // A record of a copied byte for byte into b.
    std::vector<std::uint8_t> copy = fromA;
    EXPECT_EQ(ReadBlob(b, copy, kMemo), "");
    ASSERT_EQ(DbiAppendRecord(b, copy.data()), 0);
    EXPECT_EQ(copy, fromA) << "the caller's buffer keeps the references it gave";
    EXPECT_EQ(ReadBlob(a, copy, kMemo), "a's memo");
    auto stored = Current(b);
    std::uint32_t blank = 0;
    ASSERT_EQ(DbiGetField(b, kMemo, stored.data(), nullptr, &blank), 0);
    EXPECT_EQ(blank, 1u) << "stored as empty";
    CloseAll();
    b = OpenTable("b");
    EXPECT_EQ(Rows(b),
              (std::vector<std::pair<std::string, std::string>>{{"b's own", "b's own"}, {"", ""}}));

    // References with a's own tag that do not resolve.
    a = OpenTable("a");
    std::vector<std::uint8_t> good = Ref(a, fromA, kMemo);
    // The reference with one byte changed (to value, or next to it where it held value already:
    // the table tag, and with it the CRC, is random).
    auto variant = [&](std::size_t at, std::uint8_t value, bool sealed) {
        std::vector<std::uint8_t> r = good;
        r[at] = r[at] == value ? value ^ 1 : value;
        if (sealed) {
            const std::uint32_t crc = Crc32(r.data(), 12);
            std::memcpy(r.data() + 12, &crc, 4);
        }
        return r;
    };
    std::vector<std::vector<std::uint8_t>> bad;
    if (Korex()) {
        bad = {variant(15, 'F', false), variant(9, 'x', false)}; // another id; not hex
    } else {
        bad = {variant(4, 0x7F, true), variant(8, 0x01, true), // another id, another length
               variant(13, 0x5A, false)};
    }
    for (const auto& r : bad) {
        auto rec = fromA;
        ASSERT_EQ(DbiPutField(a, kMemo, rec.data(), const_cast<std::uint8_t*>(r.data())), 0);
        EXPECT_EQ(ReadBlob(a, rec, kMemo), "");
    }
}

// The side file is indexed by its frames' headers when the table opens and a value is checked
// when it is read: damage in a header, or a frame a record refers to that is cut or gone, is
// refused at the open; damage in a value when that value is read.
TEST_P(Blobs, ADamagedSideFileIsRefused) {
    Make("t");
    CursorObj* c = OpenTable("t");
    InsertRow(c, 1, Pattern(400, 5), "");
    InsertRow(c, 2, Pattern(300, 6), "");
    CloseAll();
    // Closed again once its files have settled, the table is kept in memory: the next open must
    // still see its side file changed.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    OpenTable("t", 1);
    CloseAll();
    const std::string path = SideFile("t");
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string good = dir_.Read(name);
    auto flip = [&](std::size_t at) {
        std::string s = good;
        s[at] = static_cast<char>(s[at] ^ 0x55);
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
        DBIResult open, first, second; // the open, and reading each row's memo
    };
    const std::vector<Case> cases = {
        {"the first frame's header damaged", flip(0), DBIERR_BLOBDAMAGED, 0, 0},
        {"a value before a good frame damaged", flip(100), 0, DBIERR_BLOBDAMAGED, 0},
        {"the last value damaged", flip(good.size() - 50), 0, 0, DBIERR_BLOBDAMAGED},
        {"the last frame cut: a record refers to it", good.substr(0, good.size() - 1),
         DBIERR_BLOBDAMAGED, 0, 0},
        {"the file emptied", "", DBIERR_BLOBDAMAGED, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        dir_.Write(name, k.bytes);
        CursorObj* r = nullptr;
        ASSERT_EQ(DbiOpenTable(db_, "t", Driver(), nullptr, nullptr, 0, 1, 0, 0, 0, nullptr, &r),
                  k.open);
        if (k.open) continue;
        std::vector<std::uint8_t> rec(RecordSize(r));
        for (DBIResult expected : {k.first, k.second}) {
            ASSERT_EQ(DbiGetNextRecord(r, 0, rec.data(), nullptr), 0);
            ASSERT_EQ(DbiOpenBlob(r, rec.data(), kMemo, 1), 0);
            char bytes[8];
            std::uint32_t read = 0;
            EXPECT_EQ(DbiGetBlob(r, rec.data(), kMemo, 0, sizeof bytes, bytes, &read), expected);
            DbiFreeBlob(r, rec.data(), 0);
        }
        DbiCloseCursor(&r);
    }
    dir_.Write(name, good);
    c = OpenTable("t", 1);
    EXPECT_EQ(Rows(c).size(), 2u);
}

TEST_P(Blobs, AnIncompleteLastFrameIsCutOff) {
    Make("t");
    CursorObj* c = OpenTable("t");
    InsertRow(c, 1, Pattern(500, 7), "");
    CloseAll();
    const std::string name = std::filesystem::path(SideFile("t")).filename().string();
    const std::string good = dir_.Read(name);
    // A kill while writing a BLOB: part of a frame at the end, no record refers to it.
    dir_.Write(name, good + good.substr(0, 200));
    c = OpenTable("t");
    EXPECT_EQ(Rows(c).front().first, Pattern(500, 7));
    InsertRow(c, 2, "after", "");
    CloseAll();
    EXPECT_EQ(dir_.Read(name).substr(0, good.size()), good);
    EXPECT_EQ(dir_.Read(name).size(), 2 * good.size() - 500 + 5) << "the cut frame is gone";
    c = OpenTable("t", 1);
    EXPECT_EQ(Rows(c), (std::vector<std::pair<std::string, std::string>>{{Pattern(500, 7), ""},
                                                                         {"after", ""}}));
}

TEST_P(Blobs, EmptyingAndDeletingTheTableTakeTheSideFile) {
    Make("t");
    CursorObj* c = OpenTable("t");
    auto kept = InsertRow(c, 1, "gone", "");
    CursorObj* other = OpenTable("t");
    ASSERT_EQ(DbiOpenBlob(other, kept.data(), kMemo, 1), 0); // open, not read yet
    ASSERT_EQ(DbiEmptyTable(c), 0);
    std::uint32_t size = 1;
    EXPECT_EQ(DbiGetBlobSize(other, kept.data(), kMemo, &size), 0);
    EXPECT_EQ(size, 0u) << "its record went with the table's rows";
    EXPECT_FALSE(std::filesystem::exists(SideFile("t")));
    EXPECT_EQ(ReadBlob(c, kept, kMemo), "") << "an old buffer finds nothing";
    InsertRow(c, 2, "new", "");
    EXPECT_EQ(ReadBlob(c, kept, kMemo), "") << "nor a later value";
    CloseAll();
    c = OpenTable("t");
    EXPECT_EQ(Rows(c), (std::vector<std::pair<std::string, std::string>>{{"new", ""}}));
    CloseAll();
    ASSERT_EQ(DbiDeleteTable(db_, "t", Driver()), 0);
    EXPECT_FALSE(std::filesystem::exists(SideFile("t")));
}

// As the query engine copies BLOB contents into a row it appended byte for byte elsewhere:
// source opened read-only, pieces read until 0x2207, the target row modified with its buffer.
TEST_P(Blobs, ContentsCopiedBetweenTablesThroughOpenBlobs) {
    Make("a");
    Make("b");
    CursorObj* a = OpenTable("a");
    CursorObj* b = OpenTable("b");
    const std::string memo = Pattern(10000, 8);
    auto source = InsertRow(a, 1, memo, "");
    auto target = source;
    ASSERT_EQ(DbiAppendRecord(b, target.data()), 0);
    target = Current(b);
    ASSERT_EQ(DbiOpenBlob(a, source.data(), kMemo, 1), 0);
    ASSERT_EQ(DbiOpenBlob(b, target.data(), kMemo, 0), 0);
    std::vector<char> piece(4096);
    std::uint32_t at = 0, read = 0, ends = 0;
    for (DBIResult rc = 0; rc == 0 && ends == 0; at += read) {
        rc = DbiGetBlob(a, source.data(), kMemo, at, 4096, piece.data(), &read);
        ends += rc == DBIERR_ENDOFBLOB;
        ASSERT_TRUE(rc == 0 || rc == DBIERR_ENDOFBLOB) << rc;
        ASSERT_EQ(DbiPutBlob(b, target.data(), kMemo, at, read, piece.data()), 0);
    }
    EXPECT_EQ(at, memo.size());
    ASSERT_EQ(DbiModifyRecord(b, target.data(), 1), 0);
    ASSERT_EQ(DbiFreeBlob(a, source.data(), 0), 0);
    ASSERT_EQ(DbiFreeBlob(b, target.data(), 0), 0);
    CloseAll();
    b = OpenTable("b", 1);
    EXPECT_EQ(Rows(b), (std::vector<std::pair<std::string, std::string>>{{memo, ""}}));
}

// Under a field map the BLOBs are those of the mapped record, and the fields the map hides
// keep their stored BLOBs on a modify.
TEST_P(Blobs, AMappedCursorWritesTheBlobsOfItsRecord) {
    Make("t");
    CursorObj* c = OpenTable("t");
    InsertRow(c, 1, "hidden", "old");
    FLDDesc entries[2] = {Field("B", 0), Field("K", 0)};
    ASSERT_EQ(DbiSetFieldMap(c, 2, entries), 0);
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    EXPECT_EQ(ReadBlob(c, rec, 1), "old");
    EXPECT_EQ(DbiOpenBlob(c, rec.data(), 3, 1), DBIERR_INVALIDPARAM) << "the map shows two";
    PutBlob(c, rec, 1, "new");
    ASSERT_EQ(DbiModifyRecord(c, rec.data(), 0), 0);
    ASSERT_EQ(DbiFreeBlob(c, rec.data(), 0), 0);
    ASSERT_EQ(DbiSetFieldMap(c, 0, nullptr), 0);
    EXPECT_EQ(Rows(c), (std::vector<std::pair<std::string, std::string>>{{"hidden", "new"}}));
}

TEST_P(Blobs, ATemporaryTableMadePermanentKeepsItsBlobs) {
    FLDDesc fields[2] = {Field("K", FLD_ZSTRING, 8), Field("M", FLD_BLOB, 0, 0, FLDST_MEMO)};
    CRTblDesc desc{};
    std::strcpy(desc.tableName, "_VORE000");
    std::strcpy(desc.tableType, Driver());
    desc.fieldCount = 2;
    desc.fields = fields;
    CursorObj* c = nullptr;
    ASSERT_EQ(DbiCreateTempTable(db_, &desc, &c), 0);
    open_.push_back(c);
    auto rec = Fresh(c, 1);
    PutBlob(c, rec, kMemo, Pattern(3000, 9));
    ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    ASSERT_EQ(DbiMakePermanent(c, "kept", 0), 0);
    CloseAll();
    c = OpenTable("kept", 1);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    EXPECT_EQ(ReadBlob(c, rec, kMemo), Pattern(3000, 9));
}

// Rewriting one BLOB again and again leaves dead frames that writes reclaim: the side file
// stays near what the records refer to, and the last value reads back, then and after a reopen.
TEST_P(Blobs, DeadFramesOfTheSideFileAreReclaimed) {
    Make("t");
    CursorObj* c = OpenTable("t");
    auto rec = InsertRow(c, 1, "", "");
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    for (unsigned i = 0; i < 600; ++i) {
        PutBlob(c, rec, kMemo, Pattern(65536, i));
        ASSERT_EQ(DbiModifyRecord(c, rec.data(), 0), 0);
        ASSERT_EQ(DbiFreeBlob(c, rec.data(), 0), 0);
    }
    EXPECT_LT(std::filesystem::file_size(SideFile("t")), 3u << 20) << "600 values of 64 KB";
    EXPECT_EQ(Rows(c),
              (std::vector<std::pair<std::string, std::string>>{{Pattern(65536, 599), ""}}));
    CloseAll();
    c = OpenTable("t", 1);
    EXPECT_EQ(Rows(c),
              (std::vector<std::pair<std::string, std::string>>{{Pattern(65536, 599), ""}}));
}

// A BLOB opened on a buffer before its record changed still reads the value it was opened on
// after a compaction; a buffer that only holds the old reference reads an empty BLOB then, as
// after the table was emptied.
TEST_P(Blobs, CompactionKeepsWhatOpenBlobsStillRead) {
    Make("t");
    CursorObj* c = OpenTable("t");
    InsertRow(c, 1, "first", "");
    ASSERT_EQ(DbiSetToBegin(c), 0);
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    auto opened = rec, stale = rec;
    ASSERT_EQ(DbiOpenBlob(c, opened.data(), kMemo, 1), 0);
    PutBlob(c, rec, kMemo, "second");
    ASSERT_EQ(DbiModifyRecord(c, rec.data(), 0), 0);
    ASSERT_EQ(UlxTestCompactTable(c), 0);
    char bytes[16] = {};
    std::uint32_t read = 0;
    EXPECT_EQ(DbiGetBlob(c, opened.data(), kMemo, 0, sizeof bytes, bytes, &read), DBIERR_ENDOFBLOB);
    EXPECT_EQ(std::string(bytes, read), "first");
    ASSERT_EQ(DbiFreeBlob(c, opened.data(), 0), 0);
    ASSERT_EQ(UlxTestCompactTable(c), 0); // nothing reads the first value any more
    EXPECT_EQ(ReadBlob(c, stale, kMemo), "");
    EXPECT_EQ(Rows(c), (std::vector<std::pair<std::string, std::string>>{{"second", ""}}));
}

#ifndef _WIN32
// Peak resident memory of the process, the counter reset first (Linux).
std::uint64_t ResidentPeakKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    return 0;
}
bool ResetResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

// Opening a table reads its side file's frame index only: with 64 MB of BLOBs, the open's
// peak memory stays far below the file, and a value is read when it is asked for.
TEST_P(Blobs, OpeningALargeSideFileReadsOnlyItsIndex) {
    Make("big");
    CursorObj* c = OpenTable("big");
    const std::size_t size = 32u << 20;
    for (std::int32_t k = 1; k <= 2; ++k) {
        auto rec = Fresh(c, k);
        ASSERT_EQ(DbiOpenBlob(c, rec.data(), kBin, 0), 0);
        std::string piece = Pattern(1u << 20, static_cast<unsigned>(k));
        for (std::size_t at = 0; at < size; at += piece.size())
            ASSERT_EQ(DbiPutBlob(c, rec.data(), kBin, static_cast<std::uint32_t>(at),
                                 static_cast<std::uint32_t>(piece.size()), piece.data()),
                      0);
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        ASSERT_EQ(DbiFreeBlob(c, rec.data(), 0), 0);
    }
    CloseAll();
    ASSERT_GE(std::filesystem::file_size(SideFile("big")), 2 * size);
    if (!ResetResidentPeak()) GTEST_SKIP() << "no way to reset the peak of resident memory";
    const std::uint64_t before = ResidentPeakKb();
    c = OpenTable("big", 1);
    const std::uint64_t grown = ResidentPeakKb() - before;
    EXPECT_LT(grown, 16u << 10) << "kB for opening a side file of 64 MB";
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    std::uint32_t blobSize = 0;
    ASSERT_EQ(DbiOpenBlob(c, rec.data(), kBin, 1), 0);
    ASSERT_EQ(DbiGetBlobSize(c, rec.data(), kBin, &blobSize), 0);
    EXPECT_EQ(blobSize, size);
    char head[8];
    std::uint32_t read = 0;
    ASSERT_EQ(DbiGetBlob(c, rec.data(), kBin, 0, sizeof head, head, &read), 0);
    EXPECT_EQ(std::string(head, read), Pattern(1u << 20, 1).substr(0, 8));
}

// While another process reads the table, dead frames stay: its reading may still refer to
// them. Once it has gone, the next write reclaims them.
TEST_P(Blobs, AnotherProcessReadingKeepsTheDeadFrames) {
    Make("t");
    CursorObj* c = OpenTable("t");
    auto rec = InsertRow(c, 1, Pattern(70000, 1), "");
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        CursorObj* r = nullptr;
        char go = 0;
        int ok = DbiOpenTable(db_, "t", Driver(), nullptr, nullptr, 0, 1, 0, XLT_LOGICAL, 0,
                              nullptr, &r) == 0;
        (void)!write(toParent[1], &go, 1);
        (void)!read(toChild[0], &go, 1);
        std::vector<std::uint8_t> row(RecordSize(r));
        ok = ok && DbiGetNextRecord(r, 0, row.data(), nullptr) == 0 &&
             ReadBlob(r, row, kMemo) == Pattern(70000, 1);
        _exit(ok ? 0 : 1);
    }
    char go = 0;
    ASSERT_EQ(read(toParent[0], &go, 1), 1);
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    auto rewrite = [&](unsigned times) {
        for (unsigned i = 0; i < times; ++i) {
            PutBlob(c, rec, kMemo, Pattern(70000, 100 + i));
            ASSERT_EQ(DbiModifyRecord(c, rec.data(), 0), 0);
            ASSERT_EQ(DbiFreeBlob(c, rec.data(), 0), 0);
        }
    };
    rewrite(40);
    const auto grown = std::filesystem::file_size(SideFile("t"));
    EXPECT_GT(grown, 40u * 70000);
    ASSERT_EQ(write(toChild[1], &go, 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader read its value";
    rewrite(1);
    EXPECT_LT(std::filesystem::file_size(SideFile("t")), 300000u);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}
// A writer killed at random points, each row with a BLOB: every acknowledged row keeps its
// BLOB and the table always opens. The child reports each row on a pipe once it is written.
TEST_P(Blobs, AKilledWriterLosesNoAcknowledgedBlob) {
    Make("kill");
    std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
    std::int32_t next = 0;
    std::size_t acknowledged = 0;
    for (int round = 0; round < 5; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(fds[0]);
            CursorObj* c = nullptr;
            if (DbiOpenTable(db_, "kill", Driver(), nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0,
                             nullptr, &c) != 0)
                _exit(2);
            for (std::int32_t q = next;; ++q) {
                auto rec = Fresh(c, q);
                PutBlob(c, rec, kMemo, Pattern(20000 + q % 7 * 1000, static_cast<unsigned>(q)));
                if (DbiInsertRecord(c, 0, rec.data()) != 0) _exit(4);
                DbiFreeBlob(c, rec.data(), 0);
                if (write(fds[1], &q, sizeof q) != sizeof q) _exit(3);
            }
        }
        ::close(fds[1]);
        // The kill comes after the first acknowledged row, however slow a loaded machine is to
        // start the child, so that every round tests something.
        std::set<std::int32_t> acked;
        std::int32_t first = 0;
        if (read(fds[0], &first, sizeof first) == sizeof first) acked.insert(first);
        usleep(2000 + random() % 20000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        for (std::int32_t q; read(fds[0], &q, sizeof q) == sizeof q;) acked.insert(q);
        ::close(fds[0]);
        CursorObj* c = OpenTable("kill", 1);
        ASSERT_TRUE(c) << "round " << round;
        std::vector<std::uint8_t> rec(RecordSize(c));
        std::set<std::int32_t> stored;
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
            char key[9] = {};
            ASSERT_EQ(DbiGetField(c, kK, rec.data(), key, nullptr), 0);
            const std::int32_t q = std::atoi(key);
            stored.insert(q);
            ASSERT_EQ(ReadBlob(c, rec, kMemo),
                      Pattern(20000 + q % 7 * 1000, static_cast<unsigned>(q)));
            next = std::max(next, q + 1);
        }
        for (std::int32_t q : acked) ASSERT_TRUE(stored.count(q)) << q;
        acknowledged += acked.size();
        CloseAll();
    }
    EXPECT_GT(acknowledged, 0u);
}
#endif

class BlobFiles : public DesktopDb {};

// A side file no table owns (a table deleted by hand, a kill after a create) does not stand in
// the way of a new table of its name.
TEST_F(BlobFiles, ANewTableTakesNoStaleSideFile) {
    ASSERT_EQ(Create("u", {Field("M", FLD_BLOB, 0, 0, FLDST_MEMO)}), 0);
    CursorObj* c = OpenOk("u");
    std::vector<std::uint8_t> rec(RecordSize(c));
    char text[] = "memo";
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
        ASSERT_EQ(DbiOpenBlob(c, rec.data(), 1, 0), 0);
        ASSERT_EQ(DbiPutBlob(c, rec.data(), 1, 0, 4, text), 0);
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        ASSERT_EQ(DbiFreeBlob(c, rec.data(), 0), 0);
    }
    std::string damaged = dir_.Read("u.mb");
    damaged[22] ^= 1; // in the first of two frames
    dir_.Write("t.mb", damaged);
    ASSERT_EQ(Create("t", {Field("M", FLD_BLOB, 0, 0, FLDST_MEMO)}), 0);
    c = OpenOk("t");
    ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
    ASSERT_EQ(DbiOpenBlob(c, rec.data(), 1, 0), 0);
    ASSERT_EQ(DbiPutBlob(c, rec.data(), 1, 0, 4, text), 0);
    EXPECT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
}

// Each BLOB type of the drivers: made from its logical subtype, shown back as that subtype,
// and holding a BLOB across a reopen.
TEST_F(BlobFiles, EveryBlobTypeHoldsABlob) {
    struct Case {
        const char* driver;
        std::uint16_t subType, physical, shownSubType;
    };
    const Case cases[] = {
        {"SELVANE", FLDST_MEMO, 0x106, FLDST_MEMO},
        {"SELVANE", FLDST_BINARY, 0x107, FLDST_BINARY},
        {"SELVANE", FLDST_FMTMEMO, 0x108, FLDST_FMTMEMO},
        {"SELVANE", FLDST_OLEOBJ, 0x109, FLDST_OLEOBJ},
        {"SELVANE", FLDST_GRAPHIC, 0x10A, FLDST_GRAPHIC},
        {"SELVANE", FLDST_KOREXOLE, 0x109, FLDST_OLEOBJ},
        {"KOREX", FLDST_MEMO, 0x203, FLDST_MEMO},
        {"KOREX", FLDST_KOREXOLE, 0x208, FLDST_KOREXOLE},
        {"KOREX", FLDST_BINARY, 0x208, FLDST_KOREXBINARY},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.driver) + " " + std::to_string(k.subType));
        const std::string name = "t" + std::to_string(n++);
        ASSERT_EQ(Create(name.c_str(), {Field("X", FLD_BLOB, 0, 0, k.subType)}, k.driver), 0);
        CursorObj* c = nullptr;
        ASSERT_EQ(DbiOpenTable(db_, name.c_str(), k.driver, nullptr, nullptr, 0, 0, 0, XLT_PHYSICAL,
                               0, nullptr, &c),
                  0);
        FLDDesc physical{}, logical{};
        ASSERT_EQ(DbiGetFieldDescs(c, &physical), 0);
        EXPECT_EQ(physical.type, k.physical);
        EXPECT_EQ(physical.length, 16);
        ASSERT_EQ(DbiSetProp(c, 0x50005, XLT_LOGICAL), 0);
        ASSERT_EQ(DbiGetFieldDescs(c, &logical), 0);
        EXPECT_EQ(logical.type, FLD_BLOB);
        EXPECT_EQ(logical.subType, k.shownSubType);
        std::vector<std::uint8_t> rec(RecordSize(c));
        ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
        ASSERT_EQ(DbiOpenBlob(c, rec.data(), 1, 0), 0);
        std::string value = Pattern(700, static_cast<unsigned>(n));
        ASSERT_EQ(DbiPutBlob(c, rec.data(), 1, 0, 700, value.data()), 0);
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        ASSERT_EQ(DbiCloseCursor(&c), 0);
        ASSERT_EQ(
            DbiOpenTable(db_, name.c_str(), k.driver, nullptr, nullptr, 0, 1, 0, 0, 0, nullptr, &c),
            0);
        ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
        ASSERT_EQ(DbiOpenBlob(c, rec.data(), 1, 1), 0);
        std::string back(700, '\0');
        std::uint32_t read = 0;
        EXPECT_EQ(DbiGetBlob(c, rec.data(), 1, 0, 700, back.data(), &read), 0);
        EXPECT_EQ(back, value);
        ASSERT_EQ(DbiCloseCursor(&c), 0);
    }
}

TEST_F(BlobFiles, DeletingATextTableLeavesTheSideFileOfItsNamesake) {
    ASSERT_EQ(Create("same.db", {Field("M", FLD_BLOB, 0, 0, FLDST_MEMO)}), 0);
    ASSERT_EQ(Create("same.txt", {Field("S", FLD_ZSTRING, 5)}), 0);
    CursorObj* c = OpenOk("same.db");
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
    ASSERT_EQ(DbiOpenBlob(c, rec.data(), 1, 0), 0);
    char text[] = "memo";
    ASSERT_EQ(DbiPutBlob(c, rec.data(), 1, 0, 4, text), 0);
    ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    ASSERT_EQ(DbiDeleteTable(db_, "same.txt", nullptr), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_.File("same.mb")));
}

} // namespace
