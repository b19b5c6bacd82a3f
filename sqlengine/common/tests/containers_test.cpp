/*
 * Checks pointer sets, small-array blocks, texts, string helpers and the symbol table against
 * literal expected values, many of them in tables of rows walked by one loop. Set members are
 * addresses taken from one static array, compared by identity and not dereferenced. Several cases
 * aim at the edge where storage moves from the object itself to the heap. Those that provoke an
 * allocation failure arm a switch that outlives the call, so they turn it off again before
 * checking results. The helpers differ in argument order and in the meaning of their return
 * values, and the expectations here pin those conventions down.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "qerror.h"
#include "qset.h"
#include "qstrutil.h"
#include "qsymtab.h"
#include "qtext.h"
#include "ulmex_test.h"

using namespace sqlengine;

namespace {

// Only the addresses matter; the ints are never read. The highest index in use is 39, so a test
// that needs a further distinct member must enlarge the array.
int items[40];
void* P(int i) {
    return &items[i];
}

// The caller owns the returned set. Appending leaves the cursor at 0, so a walk can start without
// Rewind.
QSet* SetOf(std::initializer_list<int> indexes) {
    auto* set = new QSet;
    for (int i : indexes) set->Append(P(i));
    return set;
}

} // namespace

// Capacity stays above the count so that a slot remains for the null. The fifth append would fill
// all 5 slots, so the set grows to 15 then, not on the sixth; the 15th append takes it to 25 and
// the 25th to 35.
TEST(QSetTest, GrowsByTenWhenTheCountReachesTheCapacityAndKeepsATrailingNull) {
    QSet set;
    EXPECT_EQ(set.Capacity(), 5);
    EXPECT_EQ(set.Next(), nullptr);
    EXPECT_EQ(set.At(0), nullptr);
    struct {
        int count;
        int capacity;
    } const cases[] = {{1, 5}, {4, 5}, {5, 15}, {14, 15}, {15, 25}, {25, 35}, {30, 35}};
    int appended = 0;
    // One set runs through all rows, so the counts must ascend: each row appends only what is
    // missing from the row before.
    for (auto c : cases) {
        while (appended < c.count) set.Append(P(appended++));
        EXPECT_EQ(set.Count(), c.count);
        EXPECT_EQ(set.Capacity(), c.capacity) << "after " << c.count;
        EXPECT_EQ(set.At(static_cast<std::uint16_t>(c.count)), nullptr);
        EXPECT_LT(set.Count(), set.Capacity());
    }
    // The items have been through three growths by now and must still lie in the order they were
    // appended.
    for (int i = 0; i < appended; ++i) EXPECT_EQ(set.At(static_cast<std::uint16_t>(i)), P(i));
}

TEST(QSetTest, RemoveKeepsTheWalkOnTheFollowingItem) {
    struct {
        int removed; // index removed after two Next calls
        int expectedNext;
        int cursorAfter;
    } const cases[] = {
        {1, 2, 1}, // the item Next returned last
        {0, 2, 1}, // an item already passed
        {3, 2, 2}, // an item not yet reached
        {9, 2, 2}, // not in the set
    };
    // Two Next calls leave the cursor at 2. Removing index 1 or 0 moves the later items down one
    // slot, so the cursor must drop to 1 to meet item 2 again; left at 2 it would skip to item 3.
    // Removing index 3 moves nothing before the cursor, which stays.
    for (auto c : cases) {
        std::unique_ptr<QSet> set(SetOf({0, 1, 2, 3, 4}));
        set->Rewind();
        set->Next();
        set->Next();
        set->Remove(P(c.removed));
        EXPECT_EQ(set->Cursor(), c.cursorAfter) << c.removed;
        EXPECT_EQ(set->Next(), P(c.expectedNext)) << c.removed;
        EXPECT_EQ(set->At(set->Count()), nullptr);
    }
}

TEST(QSetTest, ContainsRestartsTheCursorAndStopsBehindTheItem) {
    std::unique_ptr<QSet> set(SetOf({0, 1, 2}));
    set->Rewind();
    set->Next();
    set->Next();
    // The search starts from the front although the cursor already stands behind item 0. It shares
    // the cursor with Next, so calling Contains inside a walk changes where that walk goes on.
    EXPECT_EQ(set->Contains(P(0)), 1);
    EXPECT_EQ(set->Cursor(), 1);
    // A miss leaves the cursor at the end, hence the null from Next.
    EXPECT_EQ(set->Contains(P(7)), 0);
    EXPECT_EQ(set->Next(), nullptr);
}

TEST(QSetTest, SetOperations) {
    std::unique_ptr<QSet> a(SetOf({0, 1, 2}));
    std::unique_ptr<QSet> b(SetOf({2, 3}));
    // Item 2 is in both sets and is added once: {0, 1, 2} with {2, 3} gives four items, and the
    // subtraction below leaves {0, 1}.
    a->Union(*b);
    EXPECT_EQ(a->Count(), 4);
    a->Subtract(*b);
    EXPECT_TRUE(a->Equals(*std::unique_ptr<QSet>(SetOf({0, 1}))));
    a->AddUnique(P(1));
    EXPECT_EQ(a->Count(), 2);
    // The new item comes first and the one it replaces second; the new one takes over the old
    // slot.
    a->ReplaceItem(P(5), P(1));
    EXPECT_EQ(a->At(1), P(5));
    // Destination first, then source: b becomes {2, 3, 5} and a keeps only item 0.
    QSet::MoveItem(*b, *a, P(5));
    EXPECT_EQ(a->Count(), 1);
    EXPECT_EQ(b->At(2), P(5));
    // The unique_ptr gives up the set here, so nothing in this test deletes it afterwards. The
    // count is a's one item plus b's three.
    a->TakeAll(b.release());
    EXPECT_EQ(a->Count(), 4);
    a->TakeAll(nullptr);
    a->Clear();
    EXPECT_EQ(a->Count(), 0);
    EXPECT_EQ(a->Next(), nullptr);
}

TEST(QSetTest, SetCurrentReplacesTheItemLastReturned) {
    std::unique_ptr<QSet> set(SetOf({0, 1}));
    set->Rewind();
    // Nothing returned yet: no slot is written, not even the one before the array, which lies in
    // the core heap's block header where the heap's own check finds a stray write.
    set->SetCurrent(P(9));
    EXPECT_EQ(set->At(0), P(0));
    EXPECT_EQ(set->At(1), P(1));
    EXPECT_EQ(UlxTestMemCheck(), 0u);
    // The cursor is now 1, and the slot written is the one before it, slot 0.
    set->Next();
    set->SetCurrent(P(9));
    EXPECT_EQ(set->At(0), P(9));
}

// Either set may hold its items in its own first slots or in a grown array; after a swap each
// holds the other's items, the trailing null, and grows and frees on its own (ASan checks).
TEST(QSetTest, SwapExchangesItemsWhereverEitherSetHoldsThem) {
    // Two items fit the 5 slots a set starts with; seven need a grown array.
    const std::initializer_list<int> small = {0, 1}, large = {2, 3, 4, 5, 6, 7, 8};
    for (const auto& [first, second] : {std::pair{small, large}, std::pair{large, small},
                                        std::pair{small, small}, std::pair{large, large}}) {
        std::unique_ptr<QSet> a(SetOf(first)), b(SetOf(second));
        std::unique_ptr<QSet> wantA(SetOf(second)), wantB(SetOf(first));
        // Moves only a's cursor, so that the checks below can tell that the cursor travels with
        // the items: b ends at 1 and a at 0.
        a->Next();
        a->Swap(*b);
        EXPECT_TRUE(a->Equals(*wantA));
        EXPECT_TRUE(b->Equals(*wantB));
        EXPECT_EQ(a->At(a->Count()), nullptr);
        EXPECT_EQ(b->Cursor(), 1);
        EXPECT_EQ(a->Cursor(), 0);
        // Twenty more items force a to grow from either starting size, while b takes one and stays
        // within its capacity (3 of 5, or 8 of 15). An array still shared after the swap would
        // show up here.
        for (int i = 10; i < 30; ++i) a->Append(P(i));
        b->Append(P(39));
        EXPECT_EQ(a->At(a->Count() - 1), P(29));
        EXPECT_EQ(b->At(b->Count() - 1), P(39));
    }
}

TEST(QSetTest, EqualityAndDistinctMembers) {
    std::unique_ptr<QSet> ab(SetOf({0, 1}));
    std::unique_ptr<QSet> ba(SetOf({1, 0}));
    std::unique_ptr<QSet> twice(SetOf({3, 3}));
    std::unique_ptr<QSet> empty(new QSet);
    EXPECT_EQ(ab->Equals(*ab), 1);
    // Order counts: the same two members in reverse are not equal.
    EXPECT_EQ(ab->Equals(*ba), 0);
    EXPECT_EQ(ab->Equals(*twice), 0);
    // Sets of different sizes differ, also where one is the other's prefix.
    std::unique_ptr<QSet> a(SetOf({0}));
    std::unique_ptr<QSet> abc(SetOf({0, 1, 2}));
    EXPECT_EQ(a->Equals(*ab), 0);
    EXPECT_EQ(ab->Equals(*a), 0);
    EXPECT_EQ(ab->Equals(*abc), 0);
    EXPECT_EQ(abc->Equals(*ab), 0);
    EXPECT_EQ(empty->Equals(*a), 0);
    EXPECT_EQ(ab->HasDistinctMembers(), 1);
    EXPECT_EQ(twice->HasDistinctMembers(), 0);
    // An empty set answers 0 just as one with a repeated member does, so 0 alone does not prove a
    // duplicate.
    EXPECT_EQ(empty->HasDistinctMembers(), 0);
}

// The first slots are the set's own; the growth behind them is the first allocation.
TEST(QSetTest, AllocationFailureIsRaisedAsNoMemory) {
    QSet set;
    // Makes the next allocation fail; the call with zeros turns this off again.
    UlxTestFailAlloc(1, 0, nullptr);
    DBIResult result = CatchRaised([&] {
        for (int i = 0; i < 5; ++i) set.Append(P(i));
    });
    UlxTestFailAlloc(0, 0, nullptr);
    EXPECT_EQ(result, DBIERR_NOMEMORY);
    // The fifth append needs the larger array and raises before the item counts. The set keeps its
    // four items, its old capacity and the null behind them.
    EXPECT_EQ(set.Count(), 4);
    EXPECT_EQ(set.Capacity(), 5);
    EXPECT_EQ(set.At(3), P(3));
    EXPECT_EQ(set.At(4), nullptr);
}

// Up to 256 bytes the array lies in the holder (no allocation to fail); one byte more comes
// from the heap. Both start zero-filled and are writable to their last item.
TEST(QBlockTest, SmallArraysLieInTheHolderLargerOnesOnTheHeap) {
    // 64 items of 4 bytes are exactly the 256 bytes that still fit.
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{64}}) {
        UlxTestFailAlloc(1, 0, nullptr);
        DBIResult result = CatchRaised([&] {
            QBlock<std::uint32_t> block(count);
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(block[i], 0u);
            // With a count of 0 the unsigned index would wrap around to a huge value.
            if (count > 0) block[count - 1] = 7;
        });
        UlxTestFailAlloc(0, 0, nullptr);
        EXPECT_EQ(result, DBIERR_NONE) << count;
    }
    UlxTestFailAlloc(1, 0, nullptr);
    DBIResult result = CatchRaised([] { QBlock<std::uint8_t> block(257); });
    UlxTestFailAlloc(0, 0, nullptr);
    EXPECT_EQ(result, DBIERR_NOMEMORY);
    QBlock<std::uint8_t> large(257);
    EXPECT_EQ(large[256], 0);
    large[256] = 1;
}

TEST(QTextTest, ConstructionCopiesAndPadKeepsTheLength) {
    QText a("ab");
    QText b(a);
    QText c(3, "xyz-ignored");
    EXPECT_STREQ(b.Chars(), "ab");
    EXPECT_STREQ(c.Chars(), "xyz");
    a.Pad(3, ' ');
    EXPECT_EQ(a.Length(), 2);
    // Six bytes are compared: two of text, three of padding and the null after them. The length
    // still counts two, so the padding lies beyond what the text regards as its own.
    EXPECT_EQ(std::memcmp(a.Chars(), "ab   \0", 6), 0);
    c.Assign(b);
    EXPECT_STREQ(c.Chars(), "ab");
    // Null is taken as the empty text, and Chars still gives a terminated string.
    c.SetText(nullptr);
    EXPECT_EQ(c.Length(), 0);
    EXPECT_STREQ(c.Chars(), "");
    QText none(nullptr);
    EXPECT_EQ(none.Length(), 0);
    EXPECT_STREQ(none.Chars(), "");
}

// Texts of up to 31 characters are held in the text itself, longer ones on the heap: each
// operation at both sides of that edge, and from the text's own characters.
TEST(QTextTest, ShortAndLongTextsAcrossTheInlineEdge) {
    const std::string source(100, 'x');
    // The source is longer than each of these lengths, so the counted constructor has to end the
    // text itself instead of finding a null there.
    for (std::size_t length : {0u, 1u, 30u, 31u, 32u, 99u}) {
        const std::string expected = source.substr(0, length);
        QText a(static_cast<std::uint16_t>(length), source.c_str());
        QText b(a);
        QText counted(expected.c_str());
        EXPECT_EQ(a.Length(), length);
        EXPECT_EQ(b.Chars(), expected) << length;
        EXPECT_EQ(counted.Length(), length);
        EXPECT_EQ(counted.Chars(), expected) << length;
        // Padding can cross the edge although the length does not change: 30 characters with 1
        // more still fit, with 2 they do not.
        for (std::uint16_t pad : {0, 1, 2, 40}) {
            QText padded(a);
            padded.Pad(pad, '-');
            EXPECT_EQ(padded.Length(), length);
            EXPECT_EQ(padded.Chars(), expected + std::string(pad, '-')) << length << " " << pad;
            QText copied(padded); // the characters the length counts
            EXPECT_EQ(copied.Length(), length);
            EXPECT_EQ(copied.Chars(), expected) << length << " " << pad;
        }
        QText shrunk(b);
        // The source points into the buffer being replaced, so the old characters must not be
        // freed or overwritten before they are read. At length 32 the text is heap-held while its
        // 16-character tail would fit inline.
        shrunk.SetText(shrunk.Chars() + length / 2); // the text's own tail
        EXPECT_EQ(shrunk.Chars(), expected.substr(length / 2)) << length;
        QText grown("short");
        grown.Assign(a);
        EXPECT_EQ(grown.Chars(), expected) << length;
        grown.SetText("y");
        EXPECT_STREQ(grown.Chars(), "y");
    }
    // The inner block ends the text's life before leaks are counted. On its way it is long, then
    // padded, then short, so a heap block dropped at any of these steps would remain.
    const std::uint32_t mark = UlxTestMemMark();
    {
        QText longText(source.c_str());
        longText.Pad(3, ' ');
        longText.SetText("short again");
    }
    std::uint32_t blocks = 0, bytes = 0;
    UlxTestMemLeaks(mark, &blocks, &bytes);
    EXPECT_EQ(blocks, 0u);
}

// A held text takes the new characters itself (also its own, and past the inline edge);
// without one a text is made.
TEST(QTextTest, ReplaceTextReusesTheHeldText) {
    QText* text = nullptr;
    ReplaceText(text, "SELVANE");
    ASSERT_NE(text, nullptr);
    // The object must stay the same through each replacement, so other holders of the pointer keep
    // a valid text.
    QText* const held = text;
    const std::string longer(40, 'k');
    for (const char* characters : {"KOREX", longer.c_str(), "", "RODAVADU"}) {
        ReplaceText(text, characters);
        EXPECT_EQ(text, held);
        EXPECT_STREQ(text->Chars(), characters);
        EXPECT_EQ(text->Length(), std::strlen(characters));
    }
    ReplaceText(text, text->Chars());
    EXPECT_STREQ(text->Chars(), "RODAVADU");
    // Repeats the replacement from its own characters with 40 of them, past the inline edge; the
    // one above had 8.
    ReplaceText(text, longer.c_str());
    ReplaceText(text, text->Chars());
    EXPECT_EQ(text->Chars(), longer);
    delete text;
}

TEST(StringHelperTest, ComparisonsAnswerTheirSigns) {
    // The sign is the reverse of strcmp's: 1 means the first string sorts before the second.
    // CompareBytes below uses the usual sign, so the two cannot be swapped for one another.
    EXPECT_EQ(CompareString("abc", "abd"), 1);
    EXPECT_EQ(CompareString("abd", "abc"), -1);
    EXPECT_EQ(CompareString("abc", "abc"), 0);
    EXPECT_EQ(CompareString("ab", "abc"), 1);
    EXPECT_EQ(CompareString("\xE9", "a"), -1); // unsigned bytes
    EXPECT_EQ(CompareBytes(3, "abc", "abd"), -1);
    // The literal is split because b and c are hex digits and would otherwise be read as part of
    // the escape.
    EXPECT_EQ(CompareBytes(3,
                           "\xFF"
                           "bc",
                           "abc"),
              1);
    EXPECT_EQ(CompareBytes(2, "abc", "abd"), 0);
}

TEST(StringHelperTest, CaseBlindEqualityFoldsOnlyAsciiLetters) {
    // Despite their names these functions answer 0 for equal and 1 for different, so a result must
    // not be used directly as a truth value.
    struct {
        const char* a;
        const char* b;
        int expected;
    } const cases[] = {
        {"Select", "SELECT", 0},       {"abc", "abcd", 1}, {"", "", 0},
        {"\xE9t\xE9", "\xC9T\xC9", 1}, {"a_1", "A_1", 0},
    };
    for (auto c : cases) {
        EXPECT_EQ(EqualNoCase(c.a, c.b), c.expected) << c.a << " " << c.b;
        EXPECT_EQ(StrEqualNoCaseAscii(c.a, c.b), c.expected);
        EXPECT_EQ(TextEqualNoCase(QText(c.a), QText(c.b)), c.expected);
        EXPECT_EQ(StrEqualsTextNoCase(c.a, QText(c.b)), c.expected);
    }
    // The system's upper-casing also raises the ANSI code page's letters; names compare in
    // their first 31 characters.
    const std::string name31(31, 'n');
    // The 31-character rows differ only from the 32nd on and count as equal; 30 against 31
    // characters still differ.
    struct NameCase {
        std::string a;
        std::string b;
        int expected;
    } const names[] = {
        {"\xE9t\xE9", "\xC9T\xC9", 0},
        {"abc", "abd", 1},
        {"k", "K", 0},
        {"name", "NAME", 0},
        {"name", "NAMES", 1},
        {"", "", 0},
        {name31 + "a", name31 + "b", 0},
        {name31, name31 + "x", 0},
        {name31.substr(1), name31, 1},
    };
    for (const NameCase& c : names) {
        EXPECT_EQ(NamesEqualUpper(QText(c.a.c_str()), QText(c.b.c_str())), c.expected)
            << c.a << " " << c.b;
    }
}

TEST(StringHelperTest, CopiesAndCuts) {
    // Each step works on what the previous one left in the buffer, so the order of the calls
    // matters.
    char buffer[32] = "x";
    AppendString("yz", buffer);
    EXPECT_STREQ(buffer, "xyz");
    EXPECT_EQ(StringLength(buffer), 3u);
    char* end = StrCopyEnd("ab", buffer);
    // The result points behind the terminator, not at it: two characters and the null make 3.
    EXPECT_EQ(end, buffer + 3);
    StrCopyMax(2, "abcdef", buffer);
    EXPECT_STREQ(buffer, "ab");
    StrAppendText(QText("cd"), buffer);
    EXPECT_STREQ(buffer, "abcd");
    CopyString("t.ext.x", buffer);
    // Cuts at the first dot; cutting at the last would leave "t.ext".
    StrCutAtDot(buffer);
    EXPECT_STREQ(buffer, "t");
    FillBytes('*', 3, buffer);
    EXPECT_EQ(std::string(buffer, 3), "***");
    // Here the destination comes before the source, unlike the other copy helpers in this test.
    // The third byte stays '*', as only two are copied.
    CopyBytes(2, buffer, "qq");
    EXPECT_EQ(std::string(buffer, 3), "qq*");
    EXPECT_EQ(ToUpperAscii('q'), 'Q');
    EXPECT_EQ(ToUpperAscii('\xE9'), '\xE9');
}

TEST(QObjSymbTabTest, LookupIgnoresAsciiCaseAndFindsTheFirstEntry) {
    QObjSymbTab table;
    table.Add(P(1), QText("Orders"));
    table.Add(P(2), QText("ORDERS"));
    table.Add(P(3), QText("items"));
    // Both spellings match "orders", and the entry added first wins. A name must match in full:
    // "item" does not find "items".
    EXPECT_EQ(table.Lookup(QText("orders")), P(1));
    EXPECT_EQ(table.Lookup(QText("ITEMS")), P(3));
    EXPECT_EQ(table.Lookup(QText("item")), nullptr);
}
