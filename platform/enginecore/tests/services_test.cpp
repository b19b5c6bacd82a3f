#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ulmex_test.h"

namespace {

// A provider over a string that logs its operations.
struct StringProvider {
    BlobProvider base;
    std::string value;
    std::string stored;
    std::vector<std::string> log;
};

StringProvider* Self(BlobProvider* p) {
    return reinterpret_cast<StringProvider*>(p);
}

const BlobProviderTable kProviderTable{
    [](BlobProvider* p, std::uint32_t limit, void*) -> DBIResult {
        Self(p)->log.push_back("start " + std::to_string(limit));
        Self(p)->stored.clear();
        return 0;
    },
    [](BlobProvider* p, const void* data, std::uint32_t length) -> DBIResult {
        Self(p)->log.push_back("write " + std::to_string(length));
        Self(p)->stored.append(static_cast<const char*>(data), length);
        return 0;
    },
    [](BlobProvider* p, void*, std::uint32_t offset, std::uint32_t length, void* dst,
       std::uint32_t* count) -> DBIResult {
        const std::string& v = Self(p)->value;
        Self(p)->log.push_back("read " + std::to_string(offset) + "+" + std::to_string(length));
        *count = offset < v.size() ? std::min<std::uint32_t>(length, v.size() - offset) : 0;
        std::memcpy(dst, v.data() + std::min<std::size_t>(offset, v.size()), *count);
        return *count < length ? DBIERR_ENDOFBLOB : 0;
    },
    [](BlobProvider* p, void*, std::uint32_t* size) -> DBIResult {
        *size = static_cast<std::uint32_t>(Self(p)->value.size());
        return 0;
    },
    {}};

std::string ReadAll(EngineBlob* b) {
    std::uint32_t size = 0;
    b->table->Size(b, &size);
    std::string out(size, '\0');
    std::uint32_t got = 0;
    b->table->Read(b, 0, size, out.data(), &got);
    out.resize(got);
    return out;
}

TEST(EngineBlob, InMemoryValue) {
    EngineBlob* b = nullptr;
    ASSERT_EQ(LBlobOpen(nullptr, nullptr, 4096, 0, BLOB_READWRITE, nullptr, 4, 2, &b), 0);
    EXPECT_EQ(b->kind, OBJ_BLOB);
    EXPECT_EQ(ReadAll(b), "");
    ASSERT_EQ(b->table->Write(b, 0, 5, "hello"), 0);
    ASSERT_EQ(b->table->Write(b, 7, 2, "!!"), 0); // a gap is zero-filled
    EXPECT_EQ(ReadAll(b), std::string("hello\0\0!!", 9));
    char buf[16];
    std::uint32_t got = 0;
    EXPECT_EQ(b->table->Read(b, 6, 10, buf, &got), DBIERR_ENDOFBLOB);
    EXPECT_EQ(got, 3u);
    ASSERT_EQ(b->table->Truncate(b, 4), 0);
    EXPECT_EQ(ReadAll(b), "hell");
    EXPECT_EQ(b->table->CopyIntoProvider(b), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(b->table->Free(b), 0);
}

TEST(EngineBlob, ProviderReadsPassThroughUntilTheFirstWrite) {
    StringProvider p{{&kProviderTable}, "abcdefghij", "", {}};
    int handle = 0;
    EngineBlob* b = nullptr;
    ASSERT_EQ(LBlobOpen(nullptr, &p.base, 4, 0, BLOB_READWRITE, &handle, 4, 2, &b), 0);
    char buf[4];
    std::uint32_t got = 0;
    ASSERT_EQ(b->table->Read(b, 2, 3, buf, &got), 0);
    EXPECT_EQ(std::string(buf, got), "cde");
    EXPECT_EQ(p.log, (std::vector<std::string>{"read 2+3"}));
    p.log.clear();
    ASSERT_EQ(b->table->Write(b, 10, 1, "K"), 0); // loads in pieces of the chunk size
    EXPECT_EQ(p.log, (std::vector<std::string>{"read 0+4", "read 4+4", "read 8+2"}));
    p.log.clear();
    EXPECT_EQ(ReadAll(b), "abcdefghijK");
    EXPECT_TRUE(p.log.empty());
    ASSERT_EQ(b->table->CopyIntoProvider(b), 0);
    EXPECT_EQ(p.log, (std::vector<std::string>{"start 11", "write 4", "write 4", "write 3"}));
    EXPECT_EQ(p.stored, "abcdefghijK");
    b->table->Free(b);
}

TEST(EngineBlob, ReadOnlyAndBadArguments) {
    StringProvider p{{&kProviderTable}, "xyz", "", {}};
    int handle = 0;
    EngineBlob* b = nullptr;
    ASSERT_EQ(LBlobOpen(nullptr, &p.base, 0, 0, BLOB_READONLY, &handle, 4, 2, &b), 0);
    EXPECT_EQ(b->table->Write(b, 0, 1, "a"), DBIERR_NOTSUFFRIGHTS);
    EXPECT_EQ(b->table->Truncate(b, 0), DBIERR_NOTSUFFRIGHTS);
    EXPECT_EQ(ReadAll(b), "xyz");
    b->table->Free(b);
    EXPECT_EQ(LBlobOpen(nullptr, nullptr, 0, 0, 7, nullptr, 4, 2, &b), DBIERR_INVALIDPARAM);
    EXPECT_EQ(LBlobOpen(nullptr, nullptr, 0, 0, 0, nullptr, 4, 2, nullptr), DBIERR_INVALIDPARAM);
}

TEST(RowTable, FixedRowsNumberedFromOne) {
    RowTable* t = nullptr;
    ASSERT_EQ(ImltCreateTable2(nullptr, "rows", 4, 2, &t), 0); // grows two rows at a time
    char row[4];
    EXPECT_EQ(t->table->Next(t, row), DBIERR_EOF);
    for (const char* r : {"aaa", "bbb", "ccc", "ddd", "eee"}) ASSERT_EQ(t->table->Append(t, r), 0);
    std::int32_t n = 0;
    t->table->RowNumber(t, &n);
    EXPECT_EQ(n, 5);
    t->table->ToStart(t);
    EXPECT_EQ(t->table->Current(t, row), DBIERR_NOCURRREC);
    EXPECT_EQ(t->table->Prior(t, row), DBIERR_BOF);
    std::string seen;
    while (t->table->Next(t, row) == 0) seen += row[0];
    EXPECT_EQ(seen, "abcde");
    EXPECT_EQ(t->table->Prior(t, row), 0);
    EXPECT_STREQ(row, "eee");
    ASSERT_EQ(t->table->GoToRow(t, 2), 0);
    ASSERT_EQ(t->table->Modify(t, "BBB"), 0);
    t->table->Current(t, row);
    EXPECT_STREQ(row, "BBB");
    EXPECT_EQ(t->table->GoToRow(t, 6), DBIERR_INVALIDPARAM);
    t->table->ToEnd(t);
    EXPECT_EQ(t->table->Next(t, row), DBIERR_EOF);
    EXPECT_EQ(t->table->Close(t), 0);
    EXPECT_EQ(ImltCreateTable2(nullptr, "rows", 0, 100, &t), DBIERR_INVALIDPARAM);
}

} // namespace
