#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "ulmex_test.h"

namespace {

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override { UlxTestSetMemTag("core"); }
    void TearDown() override {
        UlxTestFailAlloc(0, 0, nullptr);
        UlxTestSetMemTag("core");
    }
};

TEST_F(MemoryTest, CallocZeroFillsAndRefusesOverflow) {
    auto* p = static_cast<unsigned char*>(_OsCalloc(100, 3));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0);
    _OsFree(p);
    EXPECT_EQ(_OsCalloc(0x10000, 0x10000), nullptr);
    EXPECT_EQ(_OsMalloc(0xFFFFFFFF), nullptr);
}

TEST_F(MemoryTest, ReallocKeepsContentsAndAcceptsNull) {
    auto* p = static_cast<char*>(_OsRealloc(nullptr, 8));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abcdefg", 8);
    p = static_cast<char*>(_OsRealloc(p, 100000));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abcdefg");
    p = static_cast<char*>(_OsRealloc(p, 4));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
    EXPECT_EQ(UlxTestMemCheck(), 0u);
    _OsFree(p);
}

TEST_F(MemoryTest, FailsExactlyTheNthAllocation) {
    for (std::uint32_t nth : {1u, 2u, 5u}) {
        UlxTestFailAlloc(nth, 0, nullptr);
        std::vector<void*> got;
        for (std::uint32_t i = 1; i <= 7; ++i) got.push_back(_OsMalloc(16));
        for (std::uint32_t i = 1; i <= 7; ++i) {
            EXPECT_EQ(got[i - 1] == nullptr, i == nth) << "nth " << nth << " call " << i;
            _OsFree(got[i - 1]);
        }
    }
}

TEST_F(MemoryTest, FailedReallocLeavesTheBlockIntact) {
    auto* p = static_cast<char*>(_OsMalloc(4));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "xyz", 4);
    UlxTestFailAlloc(1, 0, nullptr);
    EXPECT_EQ(_OsRealloc(p, 64), nullptr);
    EXPECT_STREQ(p, "xyz");
    EXPECT_EQ(UlxTestMemCheck(), 0u);
    _OsFree(p);
}

TEST_F(MemoryTest, SizeAndTagLimitedFailures) {
    UlxTestFailAlloc(0, 65536, "sqlengine");
    void* small = _OsMalloc(65536); // tag core: not affected
    ASSERT_NE(small, nullptr);
    UlxTestSetMemTag("sqlengine");
    EXPECT_EQ(OsSwMalloc(65536), nullptr);
    void* below = _OsMalloc(65535);
    EXPECT_NE(below, nullptr);
    _OsFree(below);
    _OsFree(small);
}

TEST_F(MemoryTest, CountsLiveBlocksPerTagAndLeaksSinceMark) {
    UlxTestSetMemTag("drvtest");
    std::uint32_t blocks = 0, bytes = 0;
    const std::uint32_t mark = UlxTestMemMark();
    void* a = _OsMalloc(10);
    void* b = OsSwMalloc(70000);
    ASSERT_EQ(UlxTestMemLive("drvtest", &blocks, &bytes), DBIERR_NONE);
    EXPECT_EQ(blocks, 2u);
    EXPECT_EQ(bytes, 70010u);
    OsSwFree(b);
    ASSERT_EQ(UlxTestMemLeaks(mark, &blocks, &bytes), DBIERR_NONE);
    EXPECT_EQ(blocks, 1u);
    EXPECT_EQ(bytes, 10u);
    _OsFree(a);
    UlxTestMemLive("drvtest", &blocks, &bytes);
    EXPECT_EQ(blocks, 0u);
    UlxTestMemLeaks(mark, &blocks, &bytes);
    EXPECT_EQ(blocks, 0u);
}

TEST_F(MemoryTest, ForeignAndDamagedFreesAreRefusedAndLogged) {
    const std::uint32_t before = UlxTestMemFaults();
    int local = 0;
    _OsFree(&local);
    auto* p = static_cast<char*>(_OsMalloc(8));
    ASSERT_NE(p, nullptr);
    _OsFree(p);
    _OsFree(p); // double free
    EXPECT_EQ(UlxTestMemFaults(), before + 2);

    auto* q = static_cast<char*>(_OsMalloc(8));
    ASSERT_NE(q, nullptr);
    q[8] = 0; // overrun into the back guard
    EXPECT_EQ(UlxTestMemCheck(), 1u);
    _OsFree(q);
    EXPECT_EQ(UlxTestMemFaults(), before + 3);
    q[8] = static_cast<char>(0xFE); // repair, so the block can go
    _OsFree(q);
    EXPECT_EQ(UlxTestMemCheck(), 0u);
}

// Thousands of blocks live at once, freed in a random order: every free of a live block is
// taken, every second free of one is refused, and the counts follow.
TEST_F(MemoryTest, ManyBlocksFreedInAnyOrderAndFreedTwice) {
    UlxTestSetMemTag("manyblocks");
    const std::uint32_t faults = UlxTestMemFaults();
    const std::uint32_t mark = UlxTestMemMark();
    std::vector<void*> blocks;
    for (std::uint32_t i = 0; i < 5000; ++i) blocks.push_back(_OsMalloc(1 + i % 40));
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(11));
    std::uint32_t live = 0, bytes = 0;
    for (std::size_t half = 0; half < 2; ++half) {
        const auto begin = blocks.begin() + half * 2500, end = begin + 2500;
        for (auto it = begin; it != end; ++it) _OsFree(*it);
        EXPECT_EQ(UlxTestMemFaults(), faults + 25 * half);
        ASSERT_EQ(UlxTestMemLive("manyblocks", &live, &bytes), DBIERR_NONE);
        EXPECT_EQ(live, half == 0 ? 2500u : 0u);
        ASSERT_EQ(UlxTestMemLeaks(mark, &live, &bytes), DBIERR_NONE);
        EXPECT_EQ(live, half == 0 ? 2500u : 0u);
        EXPECT_EQ(UlxTestMemCheck(), 0u);
        if (half == 0) {
            for (auto it = begin; it != end; it += 100) _OsFree(*it); // 25 double frees
            EXPECT_EQ(UlxTestMemFaults(), faults + 25);
        }
    }
}

// Threads allocating and freeing at once leave every block counted and every header whole.
TEST_F(MemoryTest, ThreadsShareTheHeap) {
    const std::uint32_t faults = UlxTestMemFaults();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            UlxTestSetMemTag("threads");
            std::mt19937 random(t);
            std::vector<void*> held;
            for (int i = 0; i < 20000; ++i) {
                if (held.size() < 50 && random() % 3 != 0) {
                    held.push_back(_OsMalloc(random() % 2000));
                } else if (!held.empty()) {
                    std::swap(held[random() % held.size()], held.back());
                    _OsFree(held.back());
                    held.pop_back();
                }
            }
            for (void* p : held) _OsFree(p);
        });
    for (std::thread& t : threads) t.join();
    std::uint32_t blocks = 1, bytes = 1;
    ASSERT_EQ(UlxTestMemLive("threads", &blocks, &bytes), DBIERR_NONE);
    EXPECT_EQ(blocks, 0u);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(UlxTestMemFaults(), faults);
    EXPECT_EQ(UlxTestMemCheck(), 0u);
}

// A freed block is handed out again for its size class: a calloc clears what it held, and a
// block grown within its class and freed still holds the largest size of the class (the address
// sanitizer would see a write past it). Small classes are 16 bytes apart; above 1 KB there are
// four to each doubling, up to 64 KB.
TEST_F(MemoryTest, SpareBlocksComeBackClearedAndWholeSized) {
    for (std::uint32_t size : {1u, 16u, 17u, 40u, 1000u, 1024u, 1025u, 16400u, 65536u}) {
        SCOPED_TRACE(size);
        auto* p = static_cast<unsigned char*>(_OsMalloc(size));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xAB, size);
        _OsFree(p);
        auto* q = static_cast<unsigned char*>(_OsCalloc(1, size));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q, p); // the spare of its class
        EXPECT_TRUE(std::all_of(q, q + size, [](unsigned char c) { return c == 0; }));
        _OsFree(q);
    }
    const struct {
        std::uint32_t first, grown; // both in one class; grown is its largest size
    } kClasses[] = {{17, 30}, {17, 32}, {1025, 1280}, {16400, 20480}, {57345, 65536}};
    for (const auto& c : kClasses) {
        SCOPED_TRACE(c.first);
        void* a = _OsMalloc(c.first);
        ASSERT_NE(a, nullptr);
        a = _OsRealloc(a, c.grown - 1);
        ASSERT_NE(a, nullptr);
        _OsFree(a);
        auto* b = static_cast<unsigned char*>(_OsMalloc(c.grown));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b, a);
        std::memset(b, 0x5A, c.grown);
        EXPECT_EQ(UlxTestMemCheck(), 0u);
        _OsFree(b);
    }
}

} // namespace

namespace {

// A stray write into any byte of a block's header, which the address sanitizer cannot see (the
// header lies inside the system heap's block), is found by the check, and so is the byte after
// the data; the data's own bytes are the caller's.
TEST(HeapCheck, EveryByteOfABlockHeaderIsWatched) {
    auto* p = static_cast<std::uint8_t*>(_OsMalloc(24));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(UlxTestMemCheck(), 0u);
    for (int at = -32; at <= 24; ++at) {
        if (at >= 0 && at < 24) continue; // the data itself
        SCOPED_TRACE(at);
        const std::uint8_t saved = p[at];
        p[at] = static_cast<std::uint8_t>(saved ^ 0x01);
        EXPECT_EQ(UlxTestMemCheck(), 1u);
        p[at] = saved;
        EXPECT_EQ(UlxTestMemCheck(), 0u);
    }
    p[23] ^= 0xFF; // the data's last byte belongs to the caller
    EXPECT_EQ(UlxTestMemCheck(), 0u);
    _OsFree(p);
}

} // namespace
