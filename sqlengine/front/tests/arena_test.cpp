/*
 * Checks the memory layers under the parser and then what rests on them: arena, pool blocks, error
 * posting, parsing, field types and the symbol table. Tests that need a current pool or symbol
 * table call Start first, and a second Start begins a new parse. Errors raised inside the parser
 * come back as plain codes through UnderParseTrap. UlxTestFailAlloc arms a failure of the nth core
 * allocation and must be disarmed with a first argument of 0, or the failure reaches later code.
 * Leaks are counted between UlxTestMemMark and UlxTestMemLeaks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "parse_fixture.h"
#include "qcodes.h"
#include "qkeywords.h"
#include "qparseerr.h"
#include "qpool.h"
#include "qsymbols.h"
#include "ulmex_test.h"

using namespace sqlengine;

TEST(ArenaTest, ReleaseToAMarkFreesWhatCameAfterIt) {
    QArena arena;
    // An arena that has handed out nothing marks as 0, which is why Release(0) further down gives
    // back everything, the first block included.
    EXPECT_EQ(arena.Mark(), 0u);
    auto* first = static_cast<char*>(arena.Alloc(10));
    ASSERT_NE(first, nullptr);
    ArenaMarkValue mark = arena.Mark();
    // A block holds 4096 bytes, so two requests of 3000 cannot share one. The first still fits
    // behind the ten bytes, the others need blocks of their own.
    for (int i = 0; i < 5; ++i) ASSERT_NE(arena.Alloc(3000), nullptr);
    EXPECT_GT(arena.BlockCount(), 1u);
    arena.Release(mark);
    EXPECT_EQ(arena.BlockCount(), 1u);
    EXPECT_EQ(arena.Mark(), mark);
    auto* again = static_cast<char*>(arena.Alloc(4));
    // A mark is the address of the next free byte as a number, so the first allocation after a
    // release must start exactly there. Code that compares marks with pointers relies on this.
    EXPECT_EQ(reinterpret_cast<ArenaMarkValue>(again), mark);
    EXPECT_EQ(std::memcmp(again, "\0\0\0\0", 4), 0) << "reused memory comes zero-filled";
    arena.Release(0);
    EXPECT_EQ(arena.BlockCount(), 0u);
}

TEST(ArenaTest, AnAllocationLargerThanABlockGetsABlockOfItsOwn) {
    QArena arena;
    ASSERT_NE(arena.Alloc(8), nullptr);
    // A request is not split over blocks: 20000 bytes exceed the usual 4096, so the count goes
    // from 1 to 2 although the first block is nearly empty.
    ASSERT_NE(arena.Alloc(20000), nullptr);
    EXPECT_EQ(arena.BlockCount(), 2u);
}

TEST(ArenaTest, ABlockFilledExactlyTakesNoMoreAndTheNextByteStartsABlock) {
    QArena arena;
    // 4092 + 4 = 4096 fills the block to its last byte. An off-by-one in the fit test would show
    // as a second block here, or as no second block for the single byte that follows.
    ASSERT_NE(arena.Alloc(4092), nullptr);
    ASSERT_NE(arena.Alloc(4), nullptr);
    EXPECT_EQ(arena.BlockCount(), 1u) << "the last four bytes of the block";
    ASSERT_NE(arena.Alloc(1), nullptr);
    EXPECT_EQ(arena.BlockCount(), 2u);
    QArena whole;
    // One request of the full 4096 bytes still fits an ordinary block, so the arena's bookkeeping
    // does not count against the usable size.
    ASSERT_NE(whole.Alloc(4096), nullptr);
    EXPECT_EQ(whole.BlockCount(), 1u);
}

// Memory handed out again after a release comes zero-filled, also where a request reaches past
// what was handed out before into memory never used.
TEST(ArenaTest, MemoryReusedInPartComesZeroFilled) {
    alignas(8) unsigned char first[1024] = {};
    QArena withFirstBlock(first, sizeof first);
    QArena ofTheCore;
    // Both sources of memory are tried, since the caller's buffer and a block of the core reach
    // the arena by different ways but owe the same zero-filling.
    for (QArena* arena : {&withFirstBlock, &ofTheCore}) {
        std::memset(arena->Alloc(100), 0xAB, 100);
        ArenaMarkValue mark = arena->Mark();
        std::memset(arena->Alloc(200), 0xCD, 200);
        arena->Release(mark);
        // 300 bytes are asked for where 200 were dirtied: the first 200 must be cleared again and
        // the other 100 were never handed out. Clearing only by the old or only by the new length
        // would have to get this border right.
        auto* again = static_cast<unsigned char*>(arena->Alloc(300));
        // Without the same start address the loop below would look at bytes nobody had written and
        // prove nothing.
        ASSERT_EQ(reinterpret_cast<ArenaMarkValue>(again), mark);
        for (int i = 0; i < 300; ++i) ASSERT_EQ(again[i], 0) << i;
        EXPECT_EQ(arena->BlockCount(), 1u);
    }
}

// The caller's first block serves before any block of the core, and again after a release to
// mark 0; a request it cannot hold, or a first block too small to serve, goes to the core.
TEST(ArenaTest, TheCallersFirstBlockServesBeforeTheCore) {
    alignas(8) unsigned char first[512] = {};
    // Tells by address whether memory lies in the caller's buffer. The range is half open, so a
    // pointer just past the last byte counts as outside.
    auto inFirst = [&](const void* memory) {
        auto* at = static_cast<const unsigned char*>(memory);
        return at >= first && at < first + sizeof first;
    };
    QArena arena(first, sizeof first);
    // With the next core allocation set to fail, a non-null answer proves that the arena did not
    // ask the core at all before using the caller's buffer.
    UlxTestFailAlloc(1, 0, nullptr); // the core has no memory
    auto* small = static_cast<unsigned char*>(arena.Alloc(100));
    UlxTestFailAlloc(0, 0, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(inFirst(small));
    // Dirties the buffer so that the zero check after Release(0) has something to find.
    std::memset(small, 0xAB, 100);
    void* large = arena.Alloc(600);
    EXPECT_FALSE(inFirst(large));
    // The caller's buffer counts as a block like any other: one for it and one for the 600 bytes
    // from the core.
    EXPECT_EQ(arena.BlockCount(), 2u);
    arena.Release(0);
    // The count drops to 0 although the buffer still belongs to the arena's caller. The arena must
    // remember it, because the next small request is served from it again at the same address.
    EXPECT_EQ(arena.BlockCount(), 0u);
    auto* again = static_cast<unsigned char*>(arena.Alloc(100));
    EXPECT_EQ(again, small);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(again[i], 0) << i;

    QArena fresh(first, sizeof first);
    EXPECT_FALSE(inFirst(fresh.Alloc(600))) << "larger than the first block";
    // A buffer of exactly kMinFirstBlock bytes is still too small: even four bytes come from
    // elsewhere.
    QArena tooSmall(first, QArena::kMinFirstBlock);
    EXPECT_FALSE(inFirst(tooSmall.Alloc(4)));
}

TEST(ArenaTest, NoMemoryAnswersNullAndTheCheckedFormRaises) {
    QArena arena;
    // ArenaAlloc and ArenaAllocChecked take no arena argument; the scope makes this arena the one
    // they work on until the end of the test.
    ArenaScope scope(&arena);
    UlxTestFailAlloc(1, 0, nullptr);
    EXPECT_EQ(ArenaAlloc(16), nullptr);
    // The failure is armed anew because the call above used up the first one. The checked form
    // does not return null but raises, and the trap turns that into the code compared here.
    UlxTestFailAlloc(1, 0, nullptr);
    EXPECT_EQ(UnderParseTrap([] { ArenaAllocChecked(16); }), DBIERR_NOMEMORY);
    UlxTestFailAlloc(0, 0, nullptr);
}

using PoolTest = ParseFixture;

TEST_F(PoolTest, BlockSizesFollowTheKindTable) {
    struct {
        // The count is signed so that a negative one can be refused instead of being taken for a
        // huge one.
        std::int32_t count;
        std::uint8_t kind;
        // A size of 0 means that no such block exists: an unknown kind, a negative count or a
        // block too large for its 16-bit size field.
        std::uint32_t size;
    } const cases[] = {
        {3, kBlockParseNode, 36},
        {1, kBlockParseNode, 28},
        {0, kBlockParseNode, 24},
        {5, kBlockSavedString, 16},
        {0, kBlockSavedString, 12},
        {1, kBlockSymbol, 36},
        {10, kBlockPoolTable, 48},
        // The largest block lies below 0xFFF0: its 16-bit size must not wrap.
        {65505, kBlockSavedString, 0xFFEC},
        {65506, kBlockSavedString, 0},
        {65508, kBlockSavedString, 0},
        {1, kBlockFree, 8},
        {0, 0, 0},
        {1, 26, 0},
        {20000, kBlockParseNode, 0},
        {-10, kBlockSavedString, 0},
    };
    // Worked sizes: a parse node takes 24 bytes plus 4 for each child, so 3 give 36 and 20000
    // would give 80024, which is refused. The saved string rows agree with the count plus 11,
    // rounded up to a multiple of four: 5 gives 16, 65505 gives 65516 (0xFFEC), and 65506 would
    // give 65520 (0xFFF0), which is the limit and answers 0.
    for (auto c : cases) {
        EXPECT_EQ(PoolBlockSize(c.count, c.kind), c.size) << int(c.kind) << " x" << c.count;
    }
}

TEST_F(PoolTest, BlocksAreZeroFilledBehindTheirHeader) {
    ASSERT_EQ(Start("x"), DBIERR_NONE);
    PoolBlockHeader* block = PoolAlloc(3, kBlockParseNode, CurrentPool());
    EXPECT_EQ(block->kind, kBlockParseNode);
    EXPECT_EQ(block->size, 36);
    // 32 is the block's size of 36 less the four bytes of its header. The header must stay intact,
    // as PoolFree reads the kind and size from it.
    std::memset(block + 1, 0xAB, 32);
    PoolFree(CurrentPool(), block);
    PoolBlockHeader* again = PoolAlloc(3, kBlockParseNode, CurrentPool());
    // The freed block has to come back at the same address, or the zero check would not look at
    // the bytes dirtied above.
    ASSERT_EQ(again, block);
    auto* body = reinterpret_cast<unsigned char*>(again + 1);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(body[i], 0);
    // PoolOf gets nothing but the block, so the header has to carry enough to find the pool it
    // came from.
    EXPECT_EQ(PoolOf(again), CurrentPool());
}

// Freed neighbours that merged come back as one zero-filled block: the header and link of the
// one merged into the other are cleared too, whichever was freed first.
TEST_F(PoolTest, MergedBlocksComeBackZeroFilled) {
    ASSERT_EQ(Start("x"), DBIERR_NONE);
    // Both orders are run because freeing the lower block second merges upwards and freeing it
    // first merges from the other side, and each way must clear what it swallows.
    for (bool higherFirst : {false, true}) {
        PoolDescriptor* pool = CurrentPool();
        // Blocks are cut from the end of the free space: the later one lies below.
        PoolBlockHeader* higher = PoolAlloc(5, kBlockParseNode, pool);
        PoolBlockHeader* lower = PoolAlloc(5, kBlockParseNode, pool);
        PoolAlloc(1, kBlockParseNode, pool); // keeps them apart from the free space
        ASSERT_EQ(reinterpret_cast<unsigned char*>(lower) + lower->size,
                  reinterpret_cast<unsigned char*>(higher));
        // Five children make 24 + 5 * 4 = 44 bytes, of which 40 follow the header.
        std::memset(lower + 1, 0xAB, 40);
        std::memset(higher + 1, 0xCD, 40);
        PoolFree(pool, higherFirst ? higher : lower);
        PoolFree(pool, higherFirst ? lower : higher);
        // Sixteen children need 24 + 16 * 4 = 88 bytes, exactly the two blocks of 44 together.
        // Only if they merged can the block start at the lower address.
        PoolBlockHeader* whole = PoolAlloc(16, kBlockParseNode, pool);
        ASSERT_EQ(whole, lower) << higherFirst;
        ASSERT_EQ(whole->size, 88);
        auto* body = reinterpret_cast<unsigned char*>(whole + 1);
        // The 84 bytes behind the header include the place where the higher block's own header and
        // free link stood, starting at byte 40 of the body. That is where leftovers would show.
        for (int i = 0; i < 84; ++i) ASSERT_EQ(body[i], 0) << higherFirst << " at " << i;
    }
}

TEST_F(PoolTest, CorruptionIsRaised) {
    ASSERT_EQ(Start("x"), DBIERR_NONE);
    PoolDescriptor* pool = CurrentPool();
    // Blocks are cut downwards, so a lies highest, c lowest and b between them, touching both. The
    // merging below depends on this layout.
    PoolBlockHeader* a = PoolAlloc(1, kBlockParseNode, pool);
    PoolBlockHeader* b = PoolAlloc(1, kBlockParseNode, pool);
    PoolBlockHeader* c = PoolAlloc(1, kBlockParseNode, pool);
    ASSERT_EQ(UnderParseTrap([&] { PoolFree(pool, b); }), DBIERR_NONE);
    // Freed twice: alone, and after merging with its neighbours.
    EXPECT_EQ(UnderParseTrap([&] { PoolFree(pool, b); }), QERR_POOLCORRUPT);
    // Freeing the two neighbours joins all three into one free block that starts at c. The old
    // header of b now lies inside that block, so a second free must be caught by what is left
    // there, while c is caught as the head of a free block.
    ASSERT_EQ(UnderParseTrap([&] {
                  PoolFree(pool, a);
                  PoolFree(pool, c);
              }),
              DBIERR_NONE);
    EXPECT_EQ(UnderParseTrap([&] { PoolFree(pool, b); }), QERR_POOLCORRUPT);
    EXPECT_EQ(UnderParseTrap([&] { PoolFree(pool, c); }), QERR_POOLCORRUPT);
    // Kind 0 and 40000 children are the cases where the block size comes out as 0. PoolAlloc must
    // raise on them rather than hand out a block of no size.
    EXPECT_EQ(UnderParseTrap([&] { PoolAlloc(1, 0, pool); }), QERR_POOLCORRUPT);
    EXPECT_EQ(UnderParseTrap([&] { PoolAlloc(40000, kBlockParseNode, pool); }), QERR_POOLCORRUPT);
    // A header on the stack that no pool handed out. Its kind and its size of 28 fit a node with
    // one child, so neither of them can be the reason for the refusals.
    PoolBlockHeader foreign{kBlockParseNode, 7, 28};
    EXPECT_EQ(UnderParseTrap([&] { PoolOf(&foreign); }), QERR_POOLCORRUPT);
    EXPECT_EQ(UnderParseTrap([&] { PoolFree(pool, &foreign); }), QERR_POOLCORRUPT);
}

// Free neighbours merge while the merged block's size is at most 0xFFFC, whichever of the two
// is freed first.
TEST_F(PoolTest, NeighboursMergeUpToTheLargestSizeAHeaderHolds) {
    ASSERT_EQ(Start("x"), DBIERR_NONE);
    // The sum decides: 0x8000 + 0x7FFC = 0xFFFC still fits the 16-bit size field, while 0x8000 +
    // 0x8000 = 0x10000 would wrap to 0.
    struct {
        std::uint16_t first;
        std::uint16_t second;
        bool secondFreedFirst;
        bool merged;
    } const cases[] = {
        {0x8000, 0x7FFC, false, true},
        {0x8000, 0x7FFC, true, true},
        {0x8000, 0x8000, false, false},
        {0x8000, 0x8000, true, false},
    };
    for (auto c : cases) {
        // The pool starts with an empty free list and the two blocks are laid out by hand, so that
        // their sizes are exact and nothing else lies next to them.
        PoolDescriptor pool{};
        auto* memory = static_cast<unsigned char*>(ArenaAllocChecked(0x10000));
        auto* first = reinterpret_cast<PoolBlockHeader*>(memory);
        auto* second = reinterpret_cast<PoolBlockHeader*>(memory + c.first);
        *first = {kBlockParseNode, 0, c.first};
        *second = {kBlockParseNode, 0, c.second};
        ASSERT_EQ(UnderParseTrap([&] {
                      PoolFree(&pool, c.secondFreedFirst ? second : first);
                      PoolFree(&pool, c.secondFreedFirst ? first : second);
                  }),
                  DBIERR_NONE);
        PoolBlockHeader* head = pool.freeList; // a packed member: read it whole
        // The lower block heads the list in each case, also when it was freed first and the higher
        // one after it. The list is kept in address order, which is what lets neighbours be found.
        ASSERT_EQ(head, first);
        // The link of a free block lies directly behind its header, in what was the body.
        const auto* next = *reinterpret_cast<PoolBlockHeader* const*>(first + 1);
        if (c.merged) {
            EXPECT_EQ(first->size, c.first + c.second);
            EXPECT_EQ(next, nullptr);
        } else {
            EXPECT_EQ(first->size, c.first);
            EXPECT_EQ(next, second);
        }
    }
}

TEST_F(PoolTest, ListCellsAreReused) {
    ASSERT_EQ(Start("x"), DBIERR_NONE);
    int one = 1, two = 2;
    ListCell* head = nullptr;
    ListPush(&head, &one);
    // Remembers the first cell, so that the last push can be compared with it after both cells
    // were popped.
    ListCell* cell = head;
    ListPush(&head, &two);
    EXPECT_EQ(ListPop(&head), &two);
    EXPECT_EQ(ListPop(&head), &one);
    // Popping an empty list answers null and leaves the head usable for the next push.
    EXPECT_EQ(ListPop(&head), nullptr);
    ListPush(&head, &two);
    EXPECT_TRUE(head == cell || head->next == nullptr);
}

TEST_F(PoolTest, ReallocKeepsTheBodyAndWritesTheNewCapacity) {
    ASSERT_EQ(Start("x"), DBIERR_NONE);
    PoolBlockHeader* vector = PoolAlloc(2, kBlockVector, CurrentPool());
    // Word 0 of a vector block holds its capacity and the elements start at word 1, so a capacity
    // of 2 uses words 0 to 2.
    auto* words = BlockBody<std::uint32_t>(vector);
    words[0] = 2;
    words[1] = 0x11;
    words[2] = 0x22;
    // The block is passed by the address of its pointer because growing may move it. Body pointers
    // taken before the call are stale, hence the new BlockBody below.
    PoolRealloc(12, &vector);
    words = BlockBody<std::uint32_t>(vector);
    EXPECT_EQ(words[0], 12u);
    EXPECT_EQ(words[1], 0x11u);
    EXPECT_EQ(words[2], 0x22u);
    // With a capacity of 12 this is the last element. It lies beyond what was copied and must read
    // as zero.
    EXPECT_EQ(words[12], 0u);
}

using PostParseErrorTest = ParseFixture;

TEST_F(PostParseErrorTest, ItemsLandInTheErrorStoreAndTheCodeIsRaised) {
    std::string longText(300, 'x');
    const char* names[] = {"a", "bc"};
    DBIResult result = UnderParseTrap([&] {
        // The list is read from left to right as a tag followed by its values. Code, context and
        // language only set what later entries carry; the text tags each store an entry. The 0 in
        // front does not end the list, as the items after it are still stored.
        PostParseError({0,
                        kTagCode,
                        0x2E5D,
                        kTagContext,
                        0x3F0B,
                        kTagAnsiText,
                        Word("ansi"),
                        kTagLanguage,
                        7,
                        kTagText,
                        Word(longText.c_str()),
                        kTagCounted,
                        3,
                        Word("abcdef"),
                        kTagInteger,
                        static_cast<std::uintptr_t>(-12),
                        kTagJoined,
                        2,
                        Word(names[0]),
                        Word(names[1]),
                        kTagContext,
                        0x3F19,
                        kTagLangText,
                        0});
    });
    EXPECT_EQ(result, 0x2E5D);
    auto errors = Errors();
    ASSERT_EQ(errors.size(), 6u);
    // The six entries show that settings last until replaced: the first has language 0 because the
    // language tag comes after it, and only the last has the second context. The counted text
    // keeps 3 characters of six, the integer is written signed, and the joined names each get a
    // trailing blank.
    struct {
        const char* text;
        std::uint32_t context;
        std::uint32_t language;
        bool ansi;
    } const expected[] = {
        {"ansi", 0x3F0B, 0, true}, {nullptr, 0x3F0B, 7, false}, {"abc", 0x3F0B, 7, false},
        {"-12", 0x3F0B, 7, false}, {"a bc ", 0x3F0B, 7, false}, {"", 0x3F19, 7, false},
    };
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i].flag, 1) << i;
        EXPECT_EQ(errors[i].code, 0x2E5D) << i;
        EXPECT_EQ(errors[i].context, expected[i].context) << i;
        EXPECT_EQ(errors[i].language, expected[i].language) << i;
        EXPECT_EQ(errors[i].ansi != 0, expected[i].ansi) << i;
        // A null expected text stands for the long one: of 300 characters the store keeps 127.
        std::string want = expected[i].text ? expected[i].text : std::string(127, 'x');
        EXPECT_EQ(errors[i].text, want) << i;
    }
}

TEST_F(PostParseErrorTest, DefaultsAndProtection) {
    OsControlError(ERRCTL_PROTECT);
    // With neither a code nor a context given, the raised code is QERR_PARSEDEFAULT and the entry
    // gets QCTX_QUOTEDTEXT.
    EXPECT_EQ(UnderParseTrap([] { PostParseError({kTagText, Word("t")}); }), QERR_PARSEDEFAULT);
    // The text was saved although the store was protected, and the protection is back.
    auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].context, QCTX_QUOTEDTEXT);
    EXPECT_EQ(OsControlError(ERRCTL_QUERY), 1);
    EXPECT_EQ(UnderParseTrap([] { PostParseError({}); }), QERR_PARSEDEFAULT);
}

TEST(ParseSQLStrTest, TrailingTerminatorsAreTrimmed) {
    struct {
        const char* text;
        std::uint32_t length;
    } const cases[] = {
        {"select a;;\r\n", 8}, {"select a; ", 10}, {"x\x1A", 1}, {";;;", 0}, {"a \t", 3},
    };
    // Semicolons, line ends and the 0x1A character are cut from the end, blanks and tabs are not.
    // In the second case the trailing blank therefore shields the semicolon and the full length of
    // 10 remains.
    for (auto c : cases) EXPECT_EQ(TrimmedLength(c.text), c.length) << c.text;
}

TEST(ParseSQLStrTest, AParseIsHandedOutOnlyWithAHandleAndFreedWhole) {
    std::uint32_t mark = UlxTestMemMark();
    ParseNode* tree = nullptr;
    std::uint32_t handle = 0;
    ASSERT_EQ(ParseSQLStr("SELECT a FROM t;", &tree, &handle), DBIERR_NONE);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->kind, NodeKind::kSelect);
    EXPECT_EQ(ParseSQLFree(&handle), DBIERR_NONE);
    EXPECT_EQ(ParseSQLStr("SELECT a FROM t", nullptr, nullptr), DBIERR_INVALIDPARAM);
    // Both outputs are cleared so that the checks after the failed parse show that it wrote
    // neither of them.
    tree = nullptr;
    handle = 0;
    EXPECT_EQ(ParseSQLStr(nullptr, &tree, &handle), DBIERR_INVALIDPARAM);
    EXPECT_EQ(ParseSQLStr("SELECT a FROM", &tree, &handle), QERR_KEYWORDSYNTAX);
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(handle, 0u);
    std::uint32_t blocks = 0, bytes = 0;
    UlxTestMemLeaks(mark, &blocks, &bytes);
    EXPECT_EQ(blocks, 0u);
}

// Every allocation of a parse can fail (the pool's chunks, the cells that flatten a long list,
// the copy of the text, the parse itself): the parse answers 0x2501 and leaves nothing held. A
// failure while the error store saves a syntax error's texts leaves the syntax error's code.
TEST(ParseSQLStrTest, EveryFailedAllocationAnswersNoMemoryAndLeavesNothing) {
    auto repeat = [](const std::string& part, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += part;
        return text;
    };
    const std::string texts[] = {
        "SELECT f(" + repeat("a, ", 400) + "a) FROM t",
        "SELECT a FROM t WHERE " + repeat("a = 1 AND ", 50) + "a IN (" + repeat("1,", 400) + "1)",
        "select a from t where",
    };
    for (const std::string& text : texts) {
        ParseNode* tree = nullptr;
        std::uint32_t handle = 0;
        // The result without a failure is the yardstick: success for the first two texts, the
        // syntax error for the third, which breaks off after its last keyword.
        const DBIResult unfailed = ParseSQLStr(text.c_str(), &tree, &handle);
        if (unfailed == DBIERR_NONE) ParseSQLFree(&handle);
        bool reachedTheEnd = false;
        // Fails the first allocation, then the second, and so on, until a run answers like the
        // unfailed one. The limit of 2000 only stops a parse that never gets there, and the check
        // after the loop reports it.
        for (std::uint32_t nth = 1; nth < 2000 && !reachedTheEnd; ++nth) {
            std::uint32_t mark = UlxTestMemMark();
            UlxTestFailAlloc(nth, 0, nullptr);
            handle = 0;
            DBIResult result = ParseSQLStr(text.c_str(), &tree, &handle);
            // Disarmed before the tree is freed and the leaks are counted, so the failure touches
            // the parse alone.
            UlxTestFailAlloc(0, 0, nullptr);
            // Beyond the parse's last allocation it answers as it does unfailed.
            if (result == unfailed) {
                if (result == DBIERR_NONE) ParseSQLFree(&handle);
                reachedTheEnd = true;
            } else {
                EXPECT_EQ(result, DBIERR_NOMEMORY) << nth << " " << text.substr(0, 30);
            }
            std::uint32_t blocks = 0, bytes = 0;
            UlxTestMemLeaks(mark, &blocks, &bytes);
            EXPECT_EQ(blocks, 0u) << nth << " " << text.substr(0, 30);
        }
        EXPECT_TRUE(reachedTheEnd) << text.substr(0, 30);
    }
}

TEST(ParseSQLStrTest, TextsOfSixteenBitLengthAreRefusedBeforeAnyAllocation) {
    // The statement has 8 + 40000 + 1 = 40009 characters. That is less than 65535, so the limit is
    // not simply the largest unsigned 16-bit number.
    std::string text = "SELECT '" + std::string(40000, 'x') + "'";
    std::uint32_t handle = 0;
    EXPECT_EQ(ParseSQLStr(text.c_str(), nullptr, &handle), DBIERR_OUTOFRANGE);
}

TEST(ParseSQLStrTest, ParseSQLFreeRefusesAHandleItDidNotGive) {
    // An arbitrary number must be recognised as no handle without being followed as an address.
    std::uint32_t handle = 0x1234;
    EXPECT_EQ(ParseSQLFree(&handle), DBIERR_INVALIDPARAM);
    EXPECT_EQ(ParseSQLFree(nullptr), DBIERR_INVALIDPARAM);
}

TEST(GetFldTypeTest, TypeTable) {
    using T = FieldNodeType;
    struct {
        FieldNodeType node;
        std::int32_t precision;
        std::int32_t scale;
        std::uint16_t length;
        std::uint16_t result;
        std::uint16_t type;
        std::int16_t units1;
        std::int16_t units2;
        std::uint16_t descLength;
    } const cases[] = {
        {T::kChar, -899, -899, 10, 1, FLD_ZSTRING, 10, 0, 11},
        {T::kVarChar, -899, -899, 40, 1, FLD_ZSTRING, 40, 0, 41},
        {T::kBytes, -899, -899, 16, 1, FLD_BYTES, 16, 0, 16},
        {T::kSmallInt, -899, -899, 1, 1, FLD_INT16, 1, 0, 2},
        {T::kInteger, -899, -899, 1, 1, FLD_INT32, 1, 0, 4},
        {T::kFloat, 10, 2, 1, 1, FLD_FLOAT, 1, 0, 8},
        {T::kNumeric, 10, 2, 1, 1, FLD_FLOAT, 1, 0, 8},
        {T::kMoney, -899, -899, 1, 1, FLD_FLOAT, 1, 0, 8},
        {T::kDecimal, 15, 2, 1, 1, FLD_BCD, 15, 2, 34},
        {T::kDate, -899, -899, 1, 1, FLD_DATE, 1, 0, 4},
        {T::kBlob, 1, 0, 1, 1, FLD_BLOB, 1, 0, 1},
        {T::kTime, -899, -899, 1, 1, FLD_TIME, 1, 0, 4},
        {T::kTimestamp, -899, -899, 1, 1, FLD_TIMESTAMP, 1, 0, 8},
        {T::kBoolean, -899, -899, 1, 1, FLD_BOOL, 1, 0, 2},
        {T::kAutoInc, -899, -899, 1, 1, FLD_INT32, 1, 0, 4},
        {T::kCString, -899, -899, 5, 0, 0, 1, 0, 0},
        {T::kReal, 4, -899, 1, 0, 0, 1, 0, 0},
        {T::kDoublePrecision, 8, -899, 1, 0, 0, 1, 0, 0},
        {static_cast<T>(99), -899, -899, 1, 0, 0, 1, 0, 0},
    };
    for (auto c : cases) {
        QFieldNode node{};
        node.typeCode = c.node;
        node.precision = c.precision;
        node.scale = c.scale;
        node.length = c.length;
        FLDDesc desc;
        // Fills the descriptor with a pattern so that a field GetFldType leaves unwritten fails
        // the comparison. This holds for refused types too, which must answer 0 and still leave
        // type 0, units 1 and 0, and length 0.
        std::memset(&desc, 0x5A, sizeof desc);
        EXPECT_EQ(GetFldType(&node, &desc), c.result) << static_cast<int>(c.node);
        EXPECT_EQ(desc.type, c.type) << static_cast<int>(c.node);
        EXPECT_EQ(desc.units1, c.units1) << static_cast<int>(c.node);
        EXPECT_EQ(desc.units2, c.units2) << static_cast<int>(c.node);
        // The length is in bytes: a text of 10 needs 11 with its terminator, plain bytes of 16
        // stay 16, and a decimal takes 34 whatever its precision, which goes to the units instead.
        EXPECT_EQ(desc.length, c.descLength) << static_cast<int>(c.node);
        EXPECT_EQ(desc.number, 0) << static_cast<int>(c.node);
        EXPECT_EQ(desc.name[0], '\0') << static_cast<int>(c.node);
    }
}

using SymbolTableTest = ParseFixture;

TEST_F(SymbolTableTest, HomonymsChainBehindTheFirstAndOwnersSelect) {
    ASSERT_EQ(Start("x"), DBIERR_NONE);
    const SymbolEntry* keyword = SymbolLookup(6, "select", 0);
    ASSERT_NE(keyword, nullptr);
    // The unary plus hands the macro a value. Without it the macro would bind a reference to the
    // member itself.
    EXPECT_EQ(+keyword->symbolClass, kSymbolClassKeyword);
    SymbolEntry* homonym = NewSymbol(0, "Select", 6, 5, 0);
    SymbolInsert(homonym);
    // The keyword entry is shared by every parse: the parse chains onto a copy of it.
    const SymbolEntry* first = SymbolLookup(6, "SELECT", 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(+first->symbolClass, kSymbolClassKeyword) << "the keyword still comes first";
    EXPECT_EQ(+first->value, +keyword->value);
    EXPECT_EQ(first->nextHomonym, homonym) << "an owner-0 entry chains behind any of its name";
    EXPECT_EQ(keyword->nextHomonym, nullptr) << "the shared entry is unchanged";
    SymbolEntry* newer = NewSymbol(0, "SELECT", 6, 5, 0);
    SymbolInsert(newer);
    EXPECT_EQ(first->nextHomonym, newer) << "the newest homonym right behind the first";
    EXPECT_EQ(newer->nextHomonym, homonym);
    SymbolEntry* owned = NewSymbol(7, "Select", 6, 5, 0);
    SymbolInsert(owned);
    EXPECT_EQ(first->nextHomonym, newer) << "another owner's entry heads the bucket";
    EXPECT_EQ(SymbolLookup(6, "select", 7), owned);
    // Owner 0 in a lookup accepts an entry of any owner, so it finds whatever comes first in the
    // bucket, here the entry of owner 7 and no longer the keyword.
    EXPECT_EQ(SymbolLookup(6, "select", 0), owned);
    SymbolEntry* other = NewSymbol(9, "orders", 6, 5, 0);
    SymbolInsert(other);
    EXPECT_EQ(SymbolLookup(6, "ORDERS", 9), other);
    EXPECT_EQ(SymbolLookup(6, "ORDERS", 8), nullptr);
    EXPECT_EQ(SymbolLookup(6, "ORDERS", 0), other);
    EXPECT_EQ(SymbolHash(6, "orders"), SymbolHash(6, "ORDERS"));
    // Bytes of 0xFF are negative where char is signed; the hash must still end up as a valid
    // bucket index.
    EXPECT_LT(SymbolHash(200, std::string(200, '\xFF').c_str()), kSymbolBuckets);
    // The bucket is the magnitude of the hash read as a signed number, modulo the buckets.
    struct {
        // Examples: 0xFFFFFFFF is -1 as a signed number and goes to bucket 1. 0x80000000 has the
        // magnitude 2147483648, which no signed 32-bit number holds, and leaves 131 modulo 211;
        // 0x80000001 has the magnitude 2147483647 and leaves 130.
        std::uint32_t hash;
        std::uint32_t bucket;
    } const buckets[] = {{5, 5},
                         {211, 0},
                         {0xFFFFFFFF, 1},
                         {0x80000000, 0x80000000u % 211},
                         {0x7FFFFFFF, 0x7FFFFFFFu % 211},
                         {0x80000001, 0x7FFFFFFFu % 211}};
    for (auto b : buckets) EXPECT_EQ(SymbolBucket(b.hash), b.bucket) << b.hash;
    // The next parse sees none of this parse's names.
    ASSERT_EQ(Start("y"), DBIERR_NONE);
    // The same address as at the start: the new parse is back at the shared keyword entry, not at
    // a copy.
    EXPECT_EQ(SymbolLookup(6, "select", 0), keyword);
    EXPECT_EQ(SymbolLookup(6, "ORDERS", 0), nullptr);
}

// A homonym of every keyword, each keyword's bucket copied in front of it as far as it lies:
// every keyword still answers with its token and its homonym, and no shared entry changed.
TEST_F(SymbolTableTest, HomonymsOfEveryKeywordLeaveTheSharedEntries) {
    ASSERT_EQ(Start("x"), DBIERR_NONE);
    std::vector<const SymbolEntry*> shared;
    std::vector<SymbolEntry*> homonyms;
    for (const QKeyword& k : kKeywords) {
        // The shared entries are collected before the first insertion. An insertion copies entries
        // of its bucket, so a later lookup could already answer with a copy of another keyword.
        shared.push_back(SymbolLookup(k.Length(), k.spelling, 0));
        ASSERT_NE(shared.back(), nullptr) << k.spelling;
    }
    for (const QKeyword& k : kKeywords) {
        homonyms.push_back(NewSymbol(0, k.spelling, k.Length(), 5, 0));
        SymbolInsert(homonyms.back());
    }
    for (unsigned i = 0; i < kKeywordCount; ++i) {
        const QKeyword& k = kKeywords[i];
        const SymbolEntry* found = SymbolLookup(k.Length(), k.spelling, 0);
        ASSERT_NE(found, nullptr) << k.spelling;
        // Each keyword has had a homonym inserted, so the entry found must be this parse's copy
        // and not the shared one.
        EXPECT_NE(found, shared[i]) << k.spelling;
        EXPECT_EQ(+found->symbolClass, kSymbolClassKeyword) << k.spelling;
        EXPECT_EQ(+found->value, static_cast<unsigned>(k.token)) << k.spelling;
        EXPECT_EQ(found->nextHomonym, homonyms[i]) << k.spelling;
        EXPECT_EQ(shared[i]->nextHomonym, nullptr) << k.spelling;
    }
    ASSERT_EQ(Start("y"), DBIERR_NONE);
    for (unsigned i = 0; i < kKeywordCount; ++i) {
        EXPECT_EQ(SymbolLookup(kKeywords[i].Length(), kKeywords[i].spelling, 0), shared[i]);
    }
}
