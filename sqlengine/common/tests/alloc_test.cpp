#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qalloc.h"
#include "qerror.h"
#include "ulmex_test.h"

using namespace sqlengine;

namespace {

// The core's allocations since the mark.
std::uint32_t CoreAllocationsSince(std::uint32_t mark) {
    return UlxTestMemMark() - mark;
}

std::uint32_t CoreBlocksLeftSince(std::uint32_t mark) {
    std::uint32_t blocks = 0, bytes = 0;
    UlxTestMemLeaks(mark, &blocks, &bytes);
    return blocks;
}

// Blocks up to the largest an arena carves come from its one large block, a larger one from the
// core's heap; outside every scope each block is the core's. Nothing stays once the arena goes.
TEST(QBlockArenaTest, SmallBlocksShareALargeBlockAndLargerOnesAreTheCores) {
    const std::uint32_t mark = UlxTestMemMark();
    {
        QBlockArena arena;
        BlockArenaScope scope(&arena);
        std::vector<void*> blocks;
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, QBlockArena::kLargestBlock}) {
            blocks.push_back(AllocZeroed(size));
        }
        EXPECT_EQ(CoreAllocationsSince(mark), 1u);
        blocks.push_back(AllocZeroed(QBlockArena::kLargestBlock + 1));
        EXPECT_EQ(CoreAllocationsSince(mark), 2u);
        {
            BlockArenaScope heap(nullptr);
            blocks.push_back(AllocZeroed(8));
            EXPECT_EQ(CoreAllocationsSince(mark), 3u);
        }
        for (void* block : blocks) {
            const auto* bytes = static_cast<const unsigned char*>(block);
            EXPECT_EQ(bytes[0], 0);
            FreeMem(block);
        }
        EXPECT_EQ(CoreBlocksLeftSince(mark), 1u) << "the arena's large block";
    }
    EXPECT_EQ(CoreBlocksLeftSince(mark), 0u);
}

// A freed block serves the next block of its size class, zero-filled again; allocating and
// freeing without end holds no more than is held at once.
TEST(QBlockArenaTest, FreedBlocksServeTheirSizeAgain) {
    QBlockArena arena;
    BlockArenaScope scope(&arena);
    void* first = AllocZeroed(40);
    std::memset(first, 0xAB, 40);
    FreeMem(first);
    void* again = AllocZeroed(33); // the same class of 16 bytes
    EXPECT_EQ(again, first);
    const std::vector<unsigned char> zeros(48, 0);
    EXPECT_EQ(std::memcmp(again, zeros.data(), zeros.size()), 0);
    void* other = AllocZeroed(49);
    EXPECT_NE(other, first);
    const std::uint32_t mark = UlxTestMemMark();
    for (int round = 0; round < 2000; ++round) {
        std::vector<void*> blocks;
        for (std::size_t size = 1; size <= QBlockArena::kLargestBlock; size += 97) {
            blocks.push_back(AllocZeroed(size));
        }
        for (void* block : blocks) FreeMem(block);
    }
    EXPECT_LE(CoreAllocationsSince(mark), 2u);
    FreeMem(again);
    FreeMem(other);
}

// The n-th arena block can be made to fail, as the sweeps do; a block the owner never freed is
// counted when its arena goes.
TEST(QBlockArenaTest, ANamedBlockFailsAndAnUnfreedOneIsCounted) {
    const std::uint32_t abandoned = TestArenaBlocksAbandoned();
    {
        QBlockArena arena;
        BlockArenaScope scope(&arena);
        TestFailArenaBlock(2);
        void* kept = nullptr;
        EXPECT_EQ(CatchRaised([&] { kept = AllocZeroed(8); }), DBIERR_NONE);
        EXPECT_EQ(CatchRaised([&] { AllocZeroed(8); }), DBIERR_NOMEMORY);
        void* next = nullptr;
        EXPECT_EQ(CatchRaised([&] { next = AllocZeroed(8); }), DBIERR_NONE);
        FreeMem(next);
        EXPECT_NE(kept, nullptr);
    }
    EXPECT_EQ(TestArenaBlocksAbandoned(), abandoned + 1);
}

// Blocks are zero-filled whatever their large block held before: the owner's first bytes of any
// content, and large blocks of the core's heap that held other blocks before (filled here, freed
// with their arena, and likely handed out again to the next one).
TEST(QBlockArenaTest, BlocksAreZeroFilledWhateverTheirLargeBlockHeld) {
    std::vector<unsigned char> first(QBlockArena::kFirstBytes, 0xCD);
    const std::uint32_t mark = UlxTestMemMark();
    for (int round = 0; round < 2; ++round) {
        QBlockArena arena(first.data(), first.size());
        BlockArenaScope scope(&arena);
        std::vector<void*> blocks;
        for (std::size_t size = 1; blocks.size() < 120;
             size = size % QBlockArena::kLargestBlock + 61) {
            auto* block = static_cast<unsigned char*>(AllocZeroed(size));
            for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << size << " " << i;
            std::memset(block, 0xEE, size);
            blocks.push_back(block);
        }
        const auto* firstBlock = static_cast<unsigned char*>(blocks.front());
        EXPECT_TRUE(firstBlock > first.data() && firstBlock < first.data() + first.size());
        for (void* block : blocks) FreeMem(block);
    }
    EXPECT_GE(CoreAllocationsSince(mark), 2u) << "large blocks beyond the owner's";
    EXPECT_EQ(CoreBlocksLeftSince(mark), 0u) << "the owner's bytes are never the core's";
}

} // namespace
