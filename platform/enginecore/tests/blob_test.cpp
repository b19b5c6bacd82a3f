#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "desktopfixture.h"
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

constexpr std::uint16_t K = 1, MEMO = 2, BIN = 3;

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = ~0u;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + seed * 7 + i / 251);
    return s;
}

// Tables of (K alpha 8, M memo, B binary) in SELVANE or KOREX.
class Blobs : public DesktopDb, public ::testing::WithParamInterface<const char*> {
protected:
    const char* driver() const { return GetParam(); }
    bool korex() const { return std::string(driver()) == "KOREX"; }
    std::string sideFile(const char* table) const {
        return dir_ / (std::string(table) + (korex() ? ".kmb" : ".mb"));
    }
    void make(const char* name, std::vector<IDXDesc> indexes = {}) {
        ASSERT_EQ(create(name,
                         {field("K", FLD_ZSTRING, 8), field("M", FLD_BLOB, 0, 0, FLDST_MEMO),
                          field("B", FLD_BLOB, 0, 0, FLDST_BINARY)},
                         driver(), 0, indexes),
                  0);
    }
    CursorObj* openTable(const char* name, std::uint32_t mode = 0) {
        CursorObj* c = nullptr;
        EXPECT_EQ(DbiOpenTable(db_, name, driver(), nullptr, nullptr, 0, mode, 0, XLT_LOGICAL, 0,
                               nullptr, &c),
                  0);
        if (c) open_.push_back(c);
        return c;
    }
    static std::vector<std::uint8_t> fresh(CursorObj* c, std::int32_t k) {
        std::vector<std::uint8_t> rec(recordSize(c));
        EXPECT_EQ(DbiInitRecord(c, rec.data()), 0);
        setKey(c, rec, k);
        return rec;
    }
    static void setKey(CursorObj* c, std::vector<std::uint8_t>& rec, std::int32_t k) {
        char key[9] = {};
        std::snprintf(key, sizeof key, "%d", k);
        EXPECT_EQ(DbiPutField(c, K, rec.data(), key), 0);
    }
    static void putBlob(CursorObj* c, std::vector<std::uint8_t>& rec, std::uint16_t n,
                        std::string value) {
        ASSERT_EQ(DbiOpenBlob(c, rec.data(), n, 0), 0);
        ASSERT_EQ(DbiTruncateBlob(c, rec.data(), n, 0), 0);
        ASSERT_EQ(
            DbiPutBlob(c, rec.data(), n, 0, static_cast<std::uint32_t>(value.size()), value.data()),
            0);
    }
    static std::string readBlob(CursorObj* c, std::vector<std::uint8_t>& rec, std::uint16_t n) {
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
    static std::vector<std::uint8_t> insertRow(CursorObj* c, std::int32_t k,
                                               const std::string& memo, const std::string& bin) {
        auto rec = fresh(c, k);
        putBlob(c, rec, MEMO, memo);
        putBlob(c, rec, BIN, bin);
        EXPECT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        EXPECT_EQ(DbiFreeBlob(c, rec.data(), 0), 0);
        return rec;
    }
    // The rows by K: memo and binary contents.
    static std::vector<std::pair<std::string, std::string>> rows(CursorObj* c) {
        std::vector<std::pair<std::string, std::string>> out;
        std::vector<std::uint8_t> rec(recordSize(c));
        EXPECT_EQ(DbiSetToBegin(c), 0);
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0)
            out.emplace_back(readBlob(c, rec, MEMO), readBlob(c, rec, BIN));
        return out;
    }
    static std::vector<std::uint8_t> current(CursorObj* c) {
        std::vector<std::uint8_t> rec(recordSize(c));
        EXPECT_EQ(DbiGetRecord(c, 0, rec.data(), nullptr), 0);
        return rec;
    }
    static std::vector<std::uint8_t> ref(CursorObj* c, std::vector<std::uint8_t>& rec,
                                         std::uint16_t n) {
        std::vector<std::uint8_t> out(16);
        EXPECT_EQ(DbiGetField(c, n, rec.data(), out.data(), nullptr), 0);
        return out;
    }
    void closeAll() {
        for (CursorObj*& c : open_)
            if (c) DbiCloseCursor(&c);
    }
};

INSTANTIATE_TEST_SUITE_P(Drivers, Blobs, ::testing::Values("SELVANE", "KOREX"));

TEST_P(Blobs, LargeAndEmptyBlobsRoundTripThroughReopen) {
    make("t");
    CursorObj* c = openTable("t");
    insertRow(c, 1, "", "");
    EXPECT_FALSE(std::filesystem::exists(sideFile("t"))) << "made on the first BLOB write";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"", ""}, {"x", ""}, {pattern(300000, 1), pattern(5000, 2)}, {"", pattern(4096, 3)}};
    for (std::size_t i = 1; i < expected.size(); ++i) {
        auto rec =
            insertRow(c, static_cast<std::int32_t>(i + 1), expected[i].first, expected[i].second);
        auto stored = current(c);
        EXPECT_EQ(ref(c, rec, MEMO), ref(c, stored, MEMO)) << "the caller's buffer is updated";
    }
    EXPECT_TRUE(std::filesystem::exists(sideFile("t")));
    EXPECT_EQ(rows(c), expected);
    closeAll();
    c = openTable("t", 1);
    EXPECT_EQ(rows(c), expected);

    // A read reaching past the end answers 0x2207 and still delivers what there is.
    std::vector<std::uint8_t> rec(recordSize(c));
    ASSERT_EQ(DbiSetToBegin(c), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(DbiOpenBlob(c, rec.data(), BIN, 1), 0);
    std::string piece(100, '\0');
    std::uint32_t read = 0;
    EXPECT_EQ(DbiGetBlob(c, rec.data(), BIN, 4990, 100, piece.data(), &read), DBIERR_ENDOFBLOB);
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(piece.substr(0, 10), expected[2].second.substr(4990));
    EXPECT_EQ(DbiGetBlob(c, rec.data(), BIN, 9000, 100, piece.data(), &read), DBIERR_ENDOFBLOB);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(DbiGetBlob(c, rec.data(), BIN, 0, 100, piece.data(), &read), 0);
    EXPECT_EQ(piece, expected[2].second.substr(0, 100));
}

TEST_P(Blobs, OpeningRulesAndCallsOnBlobsThatAreNotOpen) {
    make("t");
    CursorObj* c = openTable("t");
    auto rec = fresh(c, 1);
    std::uint32_t size = 7, read = 0;
    char byte = 'a';
    // A fresh record buffer opens an empty BLOB; opening it again keeps what was written.
    ASSERT_EQ(DbiOpenBlob(c, rec.data(), MEMO, 0), 0);
    EXPECT_EQ(DbiGetBlobSize(c, rec.data(), MEMO, &size), 0);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(DbiPutBlob(c, rec.data(), MEMO, 0, 1, &byte), 0);
    EXPECT_EQ(DbiOpenBlob(c, rec.data(), MEMO, 1), 0);
    EXPECT_EQ(DbiGetBlobSize(c, rec.data(), MEMO, &size), 0);
    EXPECT_EQ(size, 1u);

    // Not open: another field, another buffer, another cursor.
    auto other = fresh(c, 2);
    CursorObj* second = openTable("t");
    EXPECT_EQ(DbiGetBlobSize(c, rec.data(), BIN, &size), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiGetBlobSize(c, other.data(), MEMO, &size), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiGetBlobSize(second, rec.data(), MEMO, &size), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiGetBlob(c, other.data(), MEMO, 0, 1, &byte, &read), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiPutBlob(c, other.data(), MEMO, 0, 1, &byte), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiTruncateBlob(c, other.data(), MEMO, 0), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiFreeBlob(c, other.data(), MEMO), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiFreeBlob(c, other.data(), 0), 0);
    // Fields that hold no BLOB, bad modes.
    for (std::uint16_t n : {std::uint16_t{0}, K, std::uint16_t{4}})
        EXPECT_EQ(DbiOpenBlob(c, rec.data(), n, 1), DBIERR_INVALIDPARAM) << n;
    EXPECT_EQ(DbiOpenBlob(c, rec.data(), BIN, 2), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiOpenBlob(c, nullptr, BIN, 1), DBIERR_INVALIDPARAM);

    // Read-only: the cursor refuses mode 0, a BLOB opened in mode 1 refuses writes.
    CursorObj* reader = openTable("t", 1);
    EXPECT_EQ(DbiOpenBlob(reader, other.data(), MEMO, 0), DBIERR_NOTSUFFRIGHTS);
    ASSERT_EQ(DbiOpenBlob(reader, other.data(), MEMO, 1), 0);
    EXPECT_EQ(DbiPutBlob(reader, other.data(), MEMO, 0, 1, &byte), DBIERR_NOTSUFFRIGHTS);
    EXPECT_EQ(DbiTruncateBlob(reader, other.data(), MEMO, 0), DBIERR_NOTSUFFRIGHTS);
    ASSERT_EQ(DbiOpenBlob(c, other.data(), BIN, 1), 0);
    EXPECT_EQ(DbiPutBlob(c, other.data(), BIN, 0, 1, &byte), DBIERR_NOTSUFFRIGHTS);
    ASSERT_EQ(DbiOpenBlob(c, other.data(), BIN, 0), 0) << "opened again for writing";
    EXPECT_EQ(DbiPutBlob(c, other.data(), BIN, 0, 1, &byte), 0);
    EXPECT_EQ(DbiPutBlob(c, other.data(), BIN, 0x7FFFFFFF, 2, &byte), DBIERR_NOMEMORY);
}

TEST_P(Blobs, ChangesBecomeDurableWithTheRecordWriteOnly) {
    IDXDesc primary{};
    primary.primary = 1;
    primary.fieldCount = 1;
    primary.keyFields[0] = K;
    make("t", korex() ? std::vector<IDXDesc>{} : std::vector<IDXDesc>{primary});
    CursorObj* c = openTable("t");
    insertRow(c, 1, "first", "one");

    // Freed before the write: the change is lost.
    auto rec = fresh(c, 2);
    putBlob(c, rec, MEMO, "lost");
    ASSERT_EQ(DbiFreeBlob(c, rec.data(), 0), 0);
    ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    EXPECT_EQ(readBlob(c, rec, MEMO), "");

    // A write that fails leaves the BLOB changed for the next write with the buffer.
    if (!korex()) {
        auto dup = fresh(c, 1);
        putBlob(c, dup, MEMO, "again");
        EXPECT_EQ(DbiInsertRecord(c, 0, dup.data()), DBIERR_KEYVIOL);
        setKey(c, dup, 3);
        ASSERT_EQ(DbiInsertRecord(c, 0, dup.data()), 0);
        EXPECT_EQ(readBlob(c, dup, MEMO), "again");
    }

    // Modify: a new value and a truncation; a copy of the old buffer still reads the old value.
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    auto old = rec;
    putBlob(c, rec, MEMO, pattern(10000, 4));
    ASSERT_EQ(DbiOpenBlob(c, rec.data(), BIN, 0), 0);
    ASSERT_EQ(DbiTruncateBlob(c, rec.data(), BIN, 2), 0);
    ASSERT_EQ(DbiModifyRecord(c, rec.data(), 0), 0);
    // Written and still open: another modify with the same buffer writes nothing new.
    const auto size = std::filesystem::file_size(sideFile("t"));
    ASSERT_EQ(DbiModifyRecord(c, rec.data(), 0), 0);
    EXPECT_EQ(std::filesystem::file_size(sideFile("t")), size);
    ASSERT_EQ(DbiFreeBlob(c, rec.data(), 0), 0);
    EXPECT_EQ(readBlob(c, old, MEMO), "first");
    closeAll();
    c = openTable("t");
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    EXPECT_EQ(readBlob(c, rec, MEMO), pattern(10000, 4));
    EXPECT_EQ(readBlob(c, rec, BIN), "on");
}

TEST_P(Blobs, ForeignReferencesReadEmptyAndAreStoredEmpty) {
    make("a");
    make("b");
    CursorObj* a = openTable("a");
    CursorObj* b = openTable("b");
    insertRow(b, 1, "b's own", "b's own"); // b's first BLOB has the id a's first has
    auto fromA = insertRow(a, 1, "a's memo", "a's binary");

    // A record of a copied byte for byte into b.
    std::vector<std::uint8_t> copy = fromA;
    EXPECT_EQ(readBlob(b, copy, MEMO), "");
    ASSERT_EQ(DbiAppendRecord(b, copy.data()), 0);
    EXPECT_EQ(copy, fromA) << "the caller's buffer keeps the references it gave";
    EXPECT_EQ(readBlob(a, copy, MEMO), "a's memo");
    auto stored = current(b);
    std::uint32_t blank = 0;
    ASSERT_EQ(DbiGetField(b, MEMO, stored.data(), nullptr, &blank), 0);
    EXPECT_EQ(blank, 1u) << "stored as empty";
    closeAll();
    b = openTable("b");
    EXPECT_EQ(rows(b),
              (std::vector<std::pair<std::string, std::string>>{{"b's own", "b's own"}, {"", ""}}));

    // References with a's own tag that do not resolve.
    a = openTable("a");
    std::vector<std::uint8_t> good = ref(a, fromA, MEMO);
    // The reference with one byte changed (to value, or next to it where it held value already:
    // the table tag, and with it the CRC, is random).
    auto variant = [&](std::size_t at, std::uint8_t value, bool sealed) {
        std::vector<std::uint8_t> r = good;
        r[at] = r[at] == value ? value ^ 1 : value;
        if (sealed) {
            const std::uint32_t crc = crc32(r.data(), 12);
            std::memcpy(r.data() + 12, &crc, 4);
        }
        return r;
    };
    std::vector<std::vector<std::uint8_t>> bad;
    if (korex()) {
        bad = {variant(15, 'F', false), variant(9, 'x', false)}; // another id; not hex
    } else {
        bad = {variant(4, 0x7F, true), variant(8, 0x01, true), // another id, another length
               variant(13, 0x5A, false)};
    }
    for (const auto& r : bad) {
        auto rec = fromA;
        ASSERT_EQ(DbiPutField(a, MEMO, rec.data(), const_cast<std::uint8_t*>(r.data())), 0);
        EXPECT_EQ(readBlob(a, rec, MEMO), "");
    }
}

TEST_P(Blobs, ADamagedSideFileIsRefused) {
    make("t");
    CursorObj* c = openTable("t");
    insertRow(c, 1, pattern(400, 5), "");
    insertRow(c, 2, pattern(300, 6), "");
    closeAll();
    const std::string path = sideFile("t");
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string good = dir_.read(name);
    auto flip = [&](std::size_t at) {
        std::string s = good;
        s[at] = static_cast<char>(s[at] ^ 0x55);
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"a frame before a good one damaged", flip(100)},
        {"the last frame damaged: a record refers to it", flip(good.size() - 50)},
        {"the last frame cut: a record refers to it", good.substr(0, good.size() - 1)},
        {"the file emptied", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        dir_.write(name, k.bytes);
        CursorObj* r = nullptr;
        EXPECT_EQ(DbiOpenTable(db_, "t", driver(), nullptr, nullptr, 0, 1, 0, 0, 0, nullptr, &r),
                  DBIERR_BLOBDAMAGED);
    }
    dir_.write(name, good);
    c = openTable("t", 1);
    EXPECT_EQ(rows(c).size(), 2u);
}

TEST_P(Blobs, AnIncompleteLastFrameIsCutOff) {
    make("t");
    CursorObj* c = openTable("t");
    insertRow(c, 1, pattern(500, 7), "");
    closeAll();
    const std::string name = std::filesystem::path(sideFile("t")).filename().string();
    const std::string good = dir_.read(name);
    // A kill while writing a BLOB: part of a frame at the end, no record refers to it.
    dir_.write(name, good + good.substr(0, 200));
    c = openTable("t");
    EXPECT_EQ(rows(c).front().first, pattern(500, 7));
    insertRow(c, 2, "after", "");
    closeAll();
    EXPECT_EQ(dir_.read(name).substr(0, good.size()), good);
    EXPECT_EQ(dir_.read(name).size(), 2 * good.size() - 500 + 5) << "the cut frame is gone";
    c = openTable("t", 1);
    EXPECT_EQ(rows(c), (std::vector<std::pair<std::string, std::string>>{{pattern(500, 7), ""},
                                                                         {"after", ""}}));
}

TEST_P(Blobs, EmptyingAndDeletingTheTableTakeTheSideFile) {
    make("t");
    CursorObj* c = openTable("t");
    auto kept = insertRow(c, 1, "gone", "");
    CursorObj* other = openTable("t");
    ASSERT_EQ(DbiOpenBlob(other, kept.data(), MEMO, 1), 0); // open, not read yet
    ASSERT_EQ(DbiEmptyTable(c), 0);
    std::uint32_t size = 1;
    EXPECT_EQ(DbiGetBlobSize(other, kept.data(), MEMO, &size), 0);
    EXPECT_EQ(size, 0u) << "its record went with the table's rows";
    EXPECT_FALSE(std::filesystem::exists(sideFile("t")));
    EXPECT_EQ(readBlob(c, kept, MEMO), "") << "an old buffer finds nothing";
    insertRow(c, 2, "new", "");
    EXPECT_EQ(readBlob(c, kept, MEMO), "") << "nor a later value";
    closeAll();
    c = openTable("t");
    EXPECT_EQ(rows(c), (std::vector<std::pair<std::string, std::string>>{{"new", ""}}));
    closeAll();
    ASSERT_EQ(DbiDeleteTable(db_, "t", driver()), 0);
    EXPECT_FALSE(std::filesystem::exists(sideFile("t")));
}

// As the query engine copies BLOB contents into a row it appended byte for byte elsewhere:
// source opened read-only, pieces read until 0x2207, the target row modified with its buffer.
TEST_P(Blobs, ContentsCopiedBetweenTablesThroughOpenBlobs) {
    make("a");
    make("b");
    CursorObj* a = openTable("a");
    CursorObj* b = openTable("b");
    const std::string memo = pattern(10000, 8);
    auto source = insertRow(a, 1, memo, "");
    auto target = source;
    ASSERT_EQ(DbiAppendRecord(b, target.data()), 0);
    target = current(b);
    ASSERT_EQ(DbiOpenBlob(a, source.data(), MEMO, 1), 0);
    ASSERT_EQ(DbiOpenBlob(b, target.data(), MEMO, 0), 0);
    std::vector<char> piece(4096);
    std::uint32_t at = 0, read = 0, ends = 0;
    for (DBIResult rc = 0; rc == 0 && ends == 0; at += read) {
        rc = DbiGetBlob(a, source.data(), MEMO, at, 4096, piece.data(), &read);
        ends += rc == DBIERR_ENDOFBLOB;
        ASSERT_TRUE(rc == 0 || rc == DBIERR_ENDOFBLOB) << rc;
        ASSERT_EQ(DbiPutBlob(b, target.data(), MEMO, at, read, piece.data()), 0);
    }
    EXPECT_EQ(at, memo.size());
    ASSERT_EQ(DbiModifyRecord(b, target.data(), 1), 0);
    ASSERT_EQ(DbiFreeBlob(a, source.data(), 0), 0);
    ASSERT_EQ(DbiFreeBlob(b, target.data(), 0), 0);
    closeAll();
    b = openTable("b", 1);
    EXPECT_EQ(rows(b), (std::vector<std::pair<std::string, std::string>>{{memo, ""}}));
}

// Under a field map the BLOBs are those of the mapped record, and the fields the map hides
// keep their stored BLOBs on a modify.
TEST_P(Blobs, AMappedCursorWritesTheBlobsOfItsRecord) {
    make("t");
    CursorObj* c = openTable("t");
    insertRow(c, 1, "hidden", "old");
    FLDDesc entries[2] = {field("B", 0), field("K", 0)};
    ASSERT_EQ(DbiSetFieldMap(c, 2, entries), 0);
    std::vector<std::uint8_t> rec(recordSize(c));
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    EXPECT_EQ(readBlob(c, rec, 1), "old");
    EXPECT_EQ(DbiOpenBlob(c, rec.data(), 3, 1), DBIERR_INVALIDPARAM) << "the map shows two";
    putBlob(c, rec, 1, "new");
    ASSERT_EQ(DbiModifyRecord(c, rec.data(), 0), 0);
    ASSERT_EQ(DbiFreeBlob(c, rec.data(), 0), 0);
    ASSERT_EQ(DbiSetFieldMap(c, 0, nullptr), 0);
    EXPECT_EQ(rows(c), (std::vector<std::pair<std::string, std::string>>{{"hidden", "new"}}));
}

TEST_P(Blobs, ATemporaryTableMadePermanentKeepsItsBlobs) {
    FLDDesc fields[2] = {field("K", FLD_ZSTRING, 8), field("M", FLD_BLOB, 0, 0, FLDST_MEMO)};
    CRTblDesc desc{};
    std::strcpy(desc.tableName, "_VORE000");
    std::strcpy(desc.tableType, driver());
    desc.fieldCount = 2;
    desc.fields = fields;
    CursorObj* c = nullptr;
    ASSERT_EQ(DbiCreateTempTable(db_, &desc, &c), 0);
    open_.push_back(c);
    auto rec = fresh(c, 1);
    putBlob(c, rec, MEMO, pattern(3000, 9));
    ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    ASSERT_EQ(DbiMakePermanent(c, "kept", 0), 0);
    closeAll();
    c = openTable("kept", 1);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    EXPECT_EQ(readBlob(c, rec, MEMO), pattern(3000, 9));
}

#ifndef _WIN32
// A writer killed at random points, each row with a BLOB: every acknowledged row keeps its
// BLOB and the table always opens. The child reports each row on a pipe once it is written.
TEST_P(Blobs, AKilledWriterLosesNoAcknowledgedBlob) {
    make("kill");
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
            if (DbiOpenTable(db_, "kill", driver(), nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0,
                             nullptr, &c) != 0)
                _exit(2);
            for (std::int32_t q = next;; ++q) {
                auto rec = fresh(c, q);
                putBlob(c, rec, MEMO, pattern(20000 + q % 7 * 1000, static_cast<unsigned>(q)));
                if (DbiInsertRecord(c, 0, rec.data()) != 0) _exit(4);
                DbiFreeBlob(c, rec.data(), 0);
                if (write(fds[1], &q, sizeof q) != sizeof q) _exit(3);
            }
        }
        ::close(fds[1]);
        usleep(2000 + random() % 20000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::set<std::int32_t> acked;
        for (std::int32_t q; read(fds[0], &q, sizeof q) == sizeof q;) acked.insert(q);
        ::close(fds[0]);
        CursorObj* c = openTable("kill", 1);
        ASSERT_TRUE(c) << "round " << round;
        std::vector<std::uint8_t> rec(recordSize(c));
        std::set<std::int32_t> stored;
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
            char key[9] = {};
            ASSERT_EQ(DbiGetField(c, K, rec.data(), key, nullptr), 0);
            const std::int32_t q = std::atoi(key);
            stored.insert(q);
            ASSERT_EQ(readBlob(c, rec, MEMO),
                      pattern(20000 + q % 7 * 1000, static_cast<unsigned>(q)));
            next = std::max(next, q + 1);
        }
        for (std::int32_t q : acked) ASSERT_TRUE(stored.count(q)) << q;
        acknowledged += acked.size();
        closeAll();
    }
    EXPECT_GT(acknowledged, 0u);
}
#endif

class BlobFiles : public DesktopDb {};

// A side file no table owns (a table deleted by hand, a kill after a create) does not stand in
// the way of a new table of its name.
TEST_F(BlobFiles, ANewTableTakesNoStaleSideFile) {
    ASSERT_EQ(create("u", {field("M", FLD_BLOB, 0, 0, FLDST_MEMO)}), 0);
    CursorObj* c = openOk("u");
    std::vector<std::uint8_t> rec(recordSize(c));
    char text[] = "memo";
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
        ASSERT_EQ(DbiOpenBlob(c, rec.data(), 1, 0), 0);
        ASSERT_EQ(DbiPutBlob(c, rec.data(), 1, 0, 4, text), 0);
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        ASSERT_EQ(DbiFreeBlob(c, rec.data(), 0), 0);
    }
    std::string damaged = dir_.read("u.mb");
    damaged[22] ^= 1; // in the first of two frames
    dir_.write("t.mb", damaged);
    ASSERT_EQ(create("t", {field("M", FLD_BLOB, 0, 0, FLDST_MEMO)}), 0);
    c = openOk("t");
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
        ASSERT_EQ(create(name.c_str(), {field("X", FLD_BLOB, 0, 0, k.subType)}, k.driver), 0);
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
        std::vector<std::uint8_t> rec(recordSize(c));
        ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
        ASSERT_EQ(DbiOpenBlob(c, rec.data(), 1, 0), 0);
        std::string value = pattern(700, static_cast<unsigned>(n));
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
    ASSERT_EQ(create("same.db", {field("M", FLD_BLOB, 0, 0, FLDST_MEMO)}), 0);
    ASSERT_EQ(create("same.txt", {field("S", FLD_ZSTRING, 5)}), 0);
    CursorObj* c = openOk("same.db");
    std::vector<std::uint8_t> rec(recordSize(c));
    ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
    ASSERT_EQ(DbiOpenBlob(c, rec.data(), 1, 0), 0);
    char text[] = "memo";
    ASSERT_EQ(DbiPutBlob(c, rec.data(), 1, 0, 4, text), 0);
    ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    ASSERT_EQ(DbiDeleteTable(db_, "same.txt", nullptr), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "same.mb"));
}

} // namespace
