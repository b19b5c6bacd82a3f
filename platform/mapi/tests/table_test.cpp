/*
 * Exercises the cursor, search, sort, restriction and column behaviour of a MAPI table over a
 * small address book held in a text fixture. TableTest loads that fixture, logs on and opens the
 * book's contents table, and its helpers then read the cursor without moving it. Res builds
 * restriction trees and owns the memory they point into, so it must outlive the calls that use
 * them. The expected names and positions follow from the order of the entries in the fixture, so
 * moving, adding or changing an entry there shifts results in many tests. Parameterised cases
 * cover seeking and finding, and the later tests switch on quirks that make the book answer
 * differently.
 */
#include "mapitest.h"

using namespace mapitest;

namespace {

constexpr ULONG kCity = PR_LOCALITY_A;
constexpr ULONG kAge = 0x61000003;

// Counted from zero, the rows of People are Dora 0, adam 1, Cleo 2, Bert 3, Eve 4 and bea 5. The
// gaps and ties matter: Cleo has no age, Eve has no city, and adam and Bert share both city and
// age. The mixed capitals separate case-blind ordering from byte ordering.
const char* kPeople = R"(mapistub-fixture 1
profile "P" default
book people generic "People"
book sorted shared "Sorted" columns=3001001E,0FFF0102
entry people dora person
    3001001E "Dora"
    3A27001E "Oslo"
    61000003 40
entry people adam person
    3001001E "adam"
    3A27001E "Bern"
    61000003 30
entry people cleo person
    3001001E "Cleo"
    3A27001E "Oslo"
entry people bert person
    3001001E "Bert"
    3A27001E "Bern"
    61000003 30
entry people eve person
    3001001E "Eve"
    61000003 25
entry people bea person
    3001001E "bea"
    3A27001E "Rome"
    61000003 50
named people 8005 "Hobby"
entry sorted s1 person
    3001001E "Mike"
entry sorted s2 person
    3001001E "alice"
)";

// The test framework builds a new object for each test, so a sort, restriction or cursor move made
// in one test does not carry over into the next through table_.
class TableTest : public MapiTest {
protected:
    void SetUp() override {
        Load(kPeople);
        ASSERT_EQ(Logon(), S_OK);
        table_ = Contents("People");
        ASSERT_NE(table_, nullptr);
    }

    // Peeks at one row with TBL_NOADVANCE, so a test can call it between seeks without disturbing
    // the position. Zero rows means the cursor is behind the last row, reported as "<end>". It
    // needs the display name among the table's columns.
    std::string Current() {
        Rows rows;
        EXPECT_EQ(table_->QueryRows(1, TBL_NOADVANCE, rows.Out()), S_OK);
        return rows.Size() ? Text(rows[0], PR_DISPLAY_NAME_A) : "<end>";
    }

    // Returns the zero-based row; behind the last of six rows that is 6.
    ULONG Position() {
        ULONG row = 0, num = 0, den = 0;
        EXPECT_EQ(table_->QueryPosition(&row, &num, &den), S_OK);
        return row;
    }

    // The order set ends in a variable-length array, so its storage is sized for the number of
    // keys. The vector zeroes the buffer, which leaves the category counts at zero. A failed
    // assertion here returns from this helper only; the calling test carries on.
    void Sort(std::vector<std::pair<ULONG, ULONG>> keys) {
        std::vector<BYTE> buffer(CbNewSSortOrderSet(keys.size()));
        auto set = reinterpret_cast<SSortOrderSet*>(buffer.data());
        set->cSorts = ULONG(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) set->aSort[i] = {keys[i].first, keys[i].second};
        ASSERT_EQ(table_->SortTable(set, 0), S_OK);
    }

    IMAPITable* table_ = nullptr;
};

// Restriction trees built in test-owned storage.
struct Res {
    // SRestriction holds raw pointers into these two vectors. Each element is allocated
    // separately, so growing a vector moves the owning pointers but not the structures they own,
    // and restrictions built earlier stay valid.
    std::vector<std::unique_ptr<SRestriction[]>> lists;
    std::vector<std::unique_ptr<SPropValue>> values;

    // The text is not copied: the pointer must stay valid for as long as the restriction is used,
    // which string literals do.
    SRestriction Prop(ULONG relop, ULONG tag, const char* text) {
        values.push_back(std::make_unique<SPropValue>());
        values.back()->ulPropTag = tag;
        values.back()->Value.lpszA = const_cast<LPSTR>(text);
        return Make(relop, tag);
    }
    // Same as Prop, but the operand is stored in the 32-bit integer member, so the tag should be
    // of type PT_LONG, as kAge is.
    SRestriction Long(ULONG relop, ULONG tag, LONG value) {
        values.push_back(std::make_unique<SPropValue>());
        values.back()->ulPropTag = tag;
        values.back()->Value.l = value;
        return Make(relop, tag);
    }
    // Points the restriction at the value pushed last, so the caller must push its own value
    // immediately before. The tag appears twice, once for the column and once in the value
    // compared with it.
    SRestriction Make(ULONG relop, ULONG tag) {
        SRestriction r{};
        r.rt = RES_PROPERTY;
        r.res.resProperty = {relop, tag, values.back().get()};
        return r;
    }
    // Serves both RES_AND and RES_OR, whose union members have the same layout of a count and a
    // pointer. The children are copied shallowly and go on pointing at values owned by this
    // object. An empty list is allowed and gives a count of zero.
    SRestriction List(ULONG type, std::vector<SRestriction> children) {
        lists.push_back(std::make_unique<SRestriction[]>(children.size()));
        std::copy(children.begin(), children.end(), lists.back().get());
        SRestriction r{};
        r.rt = type;
        r.res.resAnd = {ULONG(children.size()), lists.back().get()};
        return r;
    }
};

using NameList = std::vector<std::string>;

TEST_F(TableTest, AGenericBookKeepsCreationOrderAndReadsInPages) {
    EXPECT_EQ(Names(table_, 4), (NameList{"Dora", "adam", "Cleo", "Bert", "Eve", "bea"}));
    Rows rows;
    // Names has already read to the end. Reading on from there succeeds with zero rows instead of
    // failing, whereas a request for zero rows is an invalid parameter.
    EXPECT_EQ(table_->QueryRows(5, 0, rows.Out()), S_OK);
    EXPECT_EQ(rows.Size(), 0u);
    EXPECT_EQ(table_->QueryRows(0, 0, rows.Out()), MAPI_E_INVALID_PARAMETER);
}

TEST_F(TableTest, AnOstrelBookSortsByNameCaseBlind) {
    IMAPITable* sorted = Contents("Sorted");
    // The fixture lists Mike first, and a byte comparison would also put "M" before "a"; alice
    // comes first only when case is ignored.
    EXPECT_EQ(Names(sorted), (NameList{"alice", "Mike"}));
    // The table allocates the returned order and column sets, and the caller must release them
    // with MAPIFreeBuffer.
    SSortOrderSet* order = nullptr;
    ASSERT_EQ(sorted->QuerySortOrder(&order), S_OK);
    ASSERT_EQ(order->cSorts, 1u);
    EXPECT_EQ(order->aSort[0].ulPropTag, ULONG(PR_DISPLAY_NAME_A));
    MAPIFreeBuffer(order);
    SPropTagArray* columns = nullptr;
    ASSERT_EQ(sorted->QueryColumns(0, &columns), S_OK);
    // The two columns come from the columns= list of the book in the fixture, in the same order.
    ASSERT_EQ(columns->cValues, 2u);
    EXPECT_EQ(columns->aulPropTag[1], ULONG(PR_ENTRYID));
    MAPIFreeBuffer(columns);
}

TEST_F(TableTest, TheNoAdvanceFlagKeepsTheCursor) {
    EXPECT_EQ(Current(), "Dora");
    EXPECT_EQ(Current(), "Dora");
    EXPECT_EQ(Position(), 0u);
}

// One seek made with the cursor on row 2: the origin and distance asked for, then the distance
// reported and the row reached.
struct SeekCase {
    BOOKMARK origin;
    LONG rows;
    LONG sought;
    ULONG position;
};

class SeekCases : public TableTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekCases, SeekRowClampsAndReportsTheRowsMoved) {
    const SeekCase& c = GetParam();
    // Starting away from row 0 makes BOOKMARK_CURRENT give different results from
    // BOOKMARK_BEGINNING.
    ASSERT_EQ(table_->SeekRow(BOOKMARK_BEGINNING, 2, nullptr), S_OK);
    // No case expects 99, so a call that leaves the output unwritten fails even where the expected
    // move is 0.
    LONG sought = 99;
    EXPECT_EQ(table_->SeekRow(c.origin, c.rows, &sought), S_OK);
    EXPECT_EQ(sought, c.sought);
    EXPECT_EQ(Position(), c.position);
}

// The reported move is counted from the origin and not from the old cursor: 3 from the beginning
// reports 3 although the cursor was on row 2. Moves are cut at both ends: from row 2, 9 stops at 6
// and reports 4, while -5 stops at 0 and reports -2.
INSTANTIATE_TEST_SUITE_P(
    Origins, SeekCases,
    ::testing::Values(SeekCase{BOOKMARK_BEGINNING, 3, 3, 3}, SeekCase{BOOKMARK_BEGINNING, -2, 0, 0},
                      SeekCase{BOOKMARK_BEGINNING, 10, 6, 6}, SeekCase{BOOKMARK_CURRENT, 1, 1, 3},
                      SeekCase{BOOKMARK_CURRENT, -5, -2, 0}, SeekCase{BOOKMARK_CURRENT, 9, 4, 6},
                      SeekCase{BOOKMARK_END, -1, -1, 5}, SeekCase{BOOKMARK_END, 1, 0, 6},
                      SeekCase{BOOKMARK_END, -9, -6, 0}));

TEST_F(TableTest, SeekingPastTheLastRowLeavesNothingToRead) {
    LONG sought = 0;
    ASSERT_EQ(table_->SeekRow(BOOKMARK_END, -1, &sought), S_OK);
    EXPECT_EQ(Current(), "bea");
    // Row 5 is the last, yet one more step counts as a full move, because position 6 behind it is
    // a valid place for the cursor.
    ASSERT_EQ(table_->SeekRow(BOOKMARK_CURRENT, 1, &sought), S_OK);
    EXPECT_EQ(sought, 1);
    EXPECT_EQ(Current(), "<end>");
}

TEST_F(TableTest, SeekRowApproxTakesAFractionOfTheRows) {
    // The target is the row count times the fraction, rounded down: 6 * 50 / 100 is 3, 6 * 100 /
    // 100 is 6 and 6 * 1 / 7 is 0. A zero denominator is refused.
    ASSERT_EQ(table_->SeekRowApprox(50, 100), S_OK);
    EXPECT_EQ(Position(), 3u);
    ASSERT_EQ(table_->SeekRowApprox(100, 100), S_OK);
    EXPECT_EQ(Position(), 6u);
    ASSERT_EQ(table_->SeekRowApprox(1, 7), S_OK);
    EXPECT_EQ(Position(), 0u);
    EXPECT_EQ(table_->SeekRowApprox(1, 0), MAPI_E_INVALID_PARAMETER);
}

// One search by city. The start row also serves as the expected position when nothing is found,
// since a failed search must leave the cursor alone.
struct FindCase {
    BOOKMARK origin;
    LONG start; // SeekRow from the beginning first
    ULONG flags;
    const char* city;
    const char* found; // null: not found
};

class FindCases : public TableTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindCases, ForwardFromTheOriginRowBackwardFromTheRowBeforeItAndStopsOnTheHit) {
    const FindCase& c = GetParam();
    Res res;
    SRestriction r = res.Prop(RELOP_EQ, kCity, c.city);
    ASSERT_EQ(table_->SeekRow(BOOKMARK_BEGINNING, c.start, nullptr), S_OK);
    HRESULT hr = table_->FindRow(&r, c.origin, c.flags);
    if (c.found) {
        EXPECT_EQ(hr, S_OK);
        // A hit leaves the cursor on the matching row, so the next read returns that row itself.
        EXPECT_EQ(Current(), c.found);
    } else {
        EXPECT_EQ(hr, MAPI_E_NOT_FOUND);
        EXPECT_EQ(Position(), ULONG(c.start));
    }
}

// Forward searches include the origin: from row 2, Oslo finds Cleo on row 2. Backward searches
// exclude it: from row 3, Bern skips Bert and finds adam on row 1. Nothing lies before the
// beginning or after the end, so those directions fail even for a city that exists. The lower-case
// "oslo" shows that equality ignores case.
INSTANTIATE_TEST_SUITE_P(
    Origins, FindCases,
    ::testing::Values(FindCase{BOOKMARK_BEGINNING, 4, 0, "Oslo", "Dora"},
                      FindCase{BOOKMARK_CURRENT, 1, 0, "Oslo", "Cleo"},
                      FindCase{BOOKMARK_CURRENT, 2, 0, "oslo", "Cleo"},
                      FindCase{BOOKMARK_CURRENT, 3, 0, "Oslo", nullptr},
                      FindCase{BOOKMARK_END, 0, 0, "Rome", nullptr},
                      FindCase{BOOKMARK_END, 0, DIR_BACKWARD, "Bern", "Bert"},
                      FindCase{BOOKMARK_END, 0, DIR_BACKWARD, "Rome", "bea"},
                      FindCase{BOOKMARK_CURRENT, 4, DIR_BACKWARD, "Bern", "Bert"},
                      FindCase{BOOKMARK_CURRENT, 3, DIR_BACKWARD, "Bern", "adam"},
                      FindCase{BOOKMARK_CURRENT, 1, DIR_BACKWARD, "Oslo", "Dora"},
                      FindCase{BOOKMARK_CURRENT, 1, DIR_BACKWARD, "Bern", nullptr},
                      FindCase{BOOKMARK_BEGINNING, 3, DIR_BACKWARD, "Oslo", nullptr}));

// The sorted rows are adam 0, bea 1, Bert 2, Cleo 3, Dora 4 and Eve 5. The relational searches
// below must use the same case-blind comparison as the sort, or the first hit would not match this
// order.
TEST_F(TableTest, AfterASortFindRowFindsTheFirstInSortOrder) {
    Sort({{PR_DISPLAY_NAME_A, TABLE_SORT_ASCEND}});
    EXPECT_EQ(Names(table_), (NameList{"adam", "bea", "Bert", "Cleo", "Dora", "Eve"}));
    Res res;
    SRestriction ge = res.Prop(RELOP_GE, PR_DISPLAY_NAME_A, "B");
    ASSERT_EQ(table_->FindRow(&ge, BOOKMARK_BEGINNING, 0), S_OK);
    EXPECT_EQ(Current(), "bea");
    SRestriction geC = res.Prop(RELOP_GE, PR_DISPLAY_NAME_A, "c");
    ASSERT_EQ(table_->FindRow(&geC, BOOKMARK_CURRENT, 0), S_OK);
    EXPECT_EQ(Current(), "Cleo");
    SRestriction geZ = res.Prop(RELOP_GE, PR_DISPLAY_NAME_A, "zz");
    // No name reaches "zz", so the cursor stays on Cleo from the previous hit.
    EXPECT_EQ(table_->FindRow(&geZ, BOOKMARK_BEGINNING, 0), MAPI_E_NOT_FOUND);
    EXPECT_EQ(Current(), "Cleo");
    // Strictly greater must step over Bert, although the operand differs from that name in case.
    SRestriction gtBert = res.Prop(RELOP_GT, PR_DISPLAY_NAME_A, "bert");
    ASSERT_EQ(table_->FindRow(&gtBert, BOOKMARK_BEGINNING, 0), S_OK);
    EXPECT_EQ(Current(), "Cleo");
    // Equality on the first sort key, case-blind as the order is.
    SRestriction eqBert = res.Prop(RELOP_EQ, PR_DISPLAY_NAME_A, "BERT");
    ASSERT_EQ(table_->FindRow(&eqBert, BOOKMARK_BEGINNING, 0), S_OK);
    EXPECT_EQ(Current(), "Bert");
    // The search includes the current row, so repeating it finds Bert again instead of moving on.
    EXPECT_EQ(table_->FindRow(&eqBert, BOOKMARK_CURRENT, 0), S_OK);
    EXPECT_EQ(Current(), "Bert");
    // "Be" is a prefix of both bea and Bert, but equality needs the whole value.
    SRestriction eqBe = res.Prop(RELOP_EQ, PR_DISPLAY_NAME_A, "Be");
    EXPECT_EQ(table_->FindRow(&eqBe, BOOKMARK_BEGINNING, 0), MAPI_E_NOT_FOUND);
    SRestriction eqEve = res.Prop(RELOP_EQ, PR_DISPLAY_NAME_A, "eve");
    // With the cursor behind the last row, a forward search does not wrap round to Eve; it has to
    // start from the beginning.
    ASSERT_EQ(table_->SeekRow(BOOKMARK_END, 0, nullptr), S_OK);
    EXPECT_EQ(table_->FindRow(&eqEve, BOOKMARK_CURRENT, 0), MAPI_E_NOT_FOUND);
    ASSERT_EQ(table_->FindRow(&eqEve, BOOKMARK_BEGINNING, 0), S_OK);
    EXPECT_EQ(Current(), "Eve");
}

TEST_F(TableTest, SortingTakesSeveralKeysAndBothDirections) {
    Sort({{kCity, TABLE_SORT_ASCEND}, {kAge, TABLE_SORT_DESCEND}});
    // Without a city first; within a city the age descends, the missing age last; ties keep
    // creation order.
    EXPECT_EQ(Names(table_), (NameList{"Eve", "adam", "Bert", "Dora", "Cleo", "bea"}));
    // In ascending order the missing age comes first, so Cleo leads, followed by 25, 30, 30, 40
    // and 50. adam and Bert tie at 30 and keep their creation order.
    Sort({{kAge, TABLE_SORT_ASCEND}});
    EXPECT_EQ(Names(table_), (NameList{"Cleo", "Eve", "adam", "Bert", "Dora", "bea"}));
    SSortOrderSet* order = nullptr;
    ASSERT_EQ(table_->QuerySortOrder(&order), S_OK);
    // A new sort replaces the old one: the count is 1, not the 3 keys of both calls together.
    EXPECT_EQ(order->cSorts, 1u);
    MAPIFreeBuffer(order);
}

TEST_F(TableTest, RestrictionsCombineAndCountTheRowsThatRemain) {
    Res res;
    // A row without the property fails the comparison: Cleo has no age and appears under neither
    // "less than 30" nor "at most 30". An empty AND accepts each row and an empty OR accepts none.
    // Results keep table order whichever branch matched, so Eve comes before bea in the OR case.
    struct {
        SRestriction r;
        NameList names;
    } cases[] = {
        {res.Prop(RELOP_NE, kCity, ""), {"Dora", "adam", "Cleo", "Bert", "bea"}},
        {res.List(RES_AND, {res.Prop(RELOP_EQ, kCity, "Bern"), res.Long(RELOP_GE, kAge, 30)}),
         {"adam", "Bert"}},
        {res.List(RES_OR, {res.Prop(RELOP_EQ, kCity, "rome"), res.Long(RELOP_LT, kAge, 30)}),
         {"Eve", "bea"}},
        {res.List(RES_AND, {}), {"Dora", "adam", "Cleo", "Bert", "Eve", "bea"}},
        {res.List(RES_OR, {}), {}},
        {res.Prop(RELOP_RE, PR_DISPLAY_NAME_A, "^b"), {"Bert", "bea"}},
        {res.Prop(RELOP_GT, PR_DISPLAY_NAME_A, "d"), {"Dora", "Eve"}},
        {res.Long(RELOP_LE, kAge, 30), {"adam", "Bert", "Eve"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.names.size());
        // Each call replaces the previous restriction. If they accumulated, the set of adam and
        // Bert would leave nothing for the next case, which expects Eve and bea.
        ASSERT_EQ(table_->Restrict(&c.r, 0), S_OK);
        ULONG count = 0;
        ASSERT_EQ(table_->GetRowCount(0, &count), S_OK);
        EXPECT_EQ(count, c.names.size());
        EXPECT_EQ(Names(table_), c.names);
    }
    // A null restriction removes the filter and brings back the six rows.
    ASSERT_EQ(table_->Restrict(nullptr, 0), S_OK);
    EXPECT_EQ(Names(table_).size(), 6u);
}

TEST_F(TableTest, UnusableRestrictionsAreRefused) {
    Res res;
    // The pattern never closes its brackets, and Restrict itself reports this, before a row is
    // read.
    SRestriction badPattern = res.Prop(RELOP_RE, PR_DISPLAY_NAME_A, "([");
    EXPECT_EQ(table_->Restrict(&badPattern, 0), MAPI_E_TOO_COMPLEX);
    SRestriction sub{};
    sub.rt = RES_SUBRESTRICTION;
    EXPECT_EQ(table_->Restrict(&sub, 0), MAPI_E_TOO_COMPLEX);
    // Null means "no filter" to Restrict, but a search without a condition is an error.
    EXPECT_EQ(table_->FindRow(nullptr, BOOKMARK_BEGINNING, 0), MAPI_E_INVALID_PARAMETER);
}

TEST_F(TableTest, FindRowSeesOnlyRowsOfTheRestriction) {
    Res res;
    SRestriction bern = res.Prop(RELOP_EQ, kCity, "Bern");
    ASSERT_EQ(table_->Restrict(&bern, 0), S_OK);
    SRestriction bert = res.Prop(RELOP_EQ, PR_DISPLAY_NAME_A, "Bert");
    ASSERT_EQ(table_->FindRow(&bert, BOOKMARK_BEGINNING, 0), S_OK);
    // Positions count within the restricted rows: adam is 0 and Bert 1, although Bert is row 3 of
    // the whole book.
    EXPECT_EQ(Position(), 1u);
    // Dora is in the book but outside the restriction, so a search cannot reach her.
    SRestriction dora = res.Prop(RELOP_EQ, PR_DISPLAY_NAME_A, "Dora");
    EXPECT_EQ(table_->FindRow(&dora, BOOKMARK_BEGINNING, 0), MAPI_E_NOT_FOUND);
}

TEST_F(TableTest, BookmarksRememberTheirRow) {
    ASSERT_EQ(table_->SeekRow(BOOKMARK_BEGINNING, 3, nullptr), S_OK);
    BOOKMARK bert = 0, end = 0;
    ASSERT_EQ(table_->CreateBookmark(&bert), S_OK);
    ASSERT_EQ(table_->SeekRow(BOOKMARK_END, 0, nullptr), S_OK);
    ASSERT_EQ(table_->CreateBookmark(&end), S_OK);
    // New bookmarks must not collide with the predefined values, of which BOOKMARK_END is the
    // highest.
    EXPECT_GT(bert, BOOKMARK_END);
    EXPECT_EQ(Counters().liveBookmarks, 2u);
    LONG sought = 0;
    // The cursor is at the end by now, so arriving at Eve, row 4, proves that the move is counted
    // from the bookmark on row 3.
    ASSERT_EQ(table_->SeekRow(bert, 1, &sought), S_OK);
    EXPECT_EQ(Current(), "Eve");
    Res res;
    SRestriction oslo = res.Prop(RELOP_EQ, kCity, "Oslo");
    // A bookmark follows the same backward rule as the other origins: the search starts on row 2,
    // just before Bert, and hits Cleo.
    ASSERT_EQ(table_->FindRow(&oslo, bert, DIR_BACKWARD), S_OK);
    EXPECT_EQ(Current(), "Cleo");
    // This bookmark was made behind the last row, at position 6, so one step back gives row 5.
    EXPECT_EQ(table_->SeekRow(end, -1, nullptr), S_OK);
    EXPECT_EQ(Current(), "bea");
    EXPECT_EQ(table_->FreeBookmark(bert), S_OK);
    // A freed bookmark is invalid both for a second free and as an origin.
    EXPECT_EQ(table_->FreeBookmark(bert), MAPI_E_INVALID_BOOKMARK);
    EXPECT_EQ(table_->SeekRow(bert, 0, nullptr), MAPI_E_INVALID_BOOKMARK);
    EXPECT_EQ(table_->FreeBookmark(end), S_OK);
}

// As the platform documents: a sort or a restriction leaves every bookmark unusable, though it
// must still be freed; the predefined bookmarks are freed without complaint.
TEST_F(TableTest, SortingOrRestrictingInvalidatesEveryBookmark) {
    Res res;
    SRestriction oslo = res.Prop(RELOP_EQ, kCity, "Oslo");
    // The first pass sorts and the second restricts. Both passes use the same table, so the
    // restriction is applied on top of the sort.
    for (int restrict = 0; restrict < 2; ++restrict) {
        SCOPED_TRACE(restrict ? "restrict" : "sort");
        ASSERT_EQ(table_->SeekRow(BOOKMARK_BEGINNING, 2, nullptr), S_OK);
        BOOKMARK mark = 0;
        ASSERT_EQ(table_->CreateBookmark(&mark), S_OK);
        if (restrict)
            ASSERT_EQ(table_->Restrict(&oslo, 0), S_OK);
        else
            Sort({{PR_DISPLAY_NAME_A, TABLE_SORT_DESCEND}});
        // The cursor was on row 2; changing the row set or its order sends it back to the start.
        EXPECT_EQ(Position(), 0u);
        EXPECT_EQ(table_->SeekRow(mark, 0, nullptr), MAPI_E_INVALID_BOOKMARK);
        EXPECT_EQ(table_->FindRow(&oslo, mark, 0), MAPI_E_INVALID_BOOKMARK);
        // An unusable bookmark still counts as live until it is freed. Finding one and not two in
        // the second pass shows that the first was given back.
        EXPECT_EQ(Counters().liveBookmarks, 1u);
        EXPECT_EQ(table_->FreeBookmark(mark), S_OK);
    }
    for (BOOKMARK predefined : {BOOKMARK_BEGINNING, BOOKMARK_CURRENT, BOOKMARK_END})
        EXPECT_EQ(table_->FreeBookmark(predefined), S_OK);
}

// A negative count moves back first and then reads forward up to the old position.
TEST_F(TableTest, QueryRowsWithANegativeCountReadsTheRowsBeforeTheCursor) {
    // From row 4, a count of -2 moves to row 2 and reads Cleo and Bert, ending on 4 again. With
    // TBL_NOADVANCE the cursor stays where reading began, on 2, and does not return to 4. From row
    // 2, -5 is cut to the two rows that exist.
    struct {
        LONG start, count;
        ULONG flags;
        NameList names;
        ULONG after;
    } cases[] = {
        {4, -2, 0, {"Cleo", "Bert"}, 4},
        {4, -2, TBL_NOADVANCE, {"Cleo", "Bert"}, 2},
        {2, -5, TBL_NOADVANCE, {"Dora", "adam"}, 0},
        {0, -1, 0, {}, 0},
        {6, -1, 0, {"bea"}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.count));
        ASSERT_EQ(table_->SeekRow(BOOKMARK_BEGINNING, c.start, nullptr), S_OK);
        Rows rows;
        ASSERT_EQ(table_->QueryRows(c.count, c.flags, rows.Out()), S_OK);
        NameList names;
        for (ULONG i = 0; i < rows.Size(); ++i) names.push_back(Text(rows[i], PR_DISPLAY_NAME_A));
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(Position(), c.after);
    }
}

TEST_F(TableTest, AnEmptyTableStandsAtZeroOfOne) {
    Res res;
    SRestriction none = res.List(RES_OR, {});
    ASSERT_EQ(table_->Restrict(&none, 0), S_OK);
    // The starting values differ from the expected ones, so each output must really be written. A
    // denominator of one lets callers divide without a special case for an empty table.
    ULONG row = 9, num = 9, den = 0;
    ASSERT_EQ(table_->QueryPosition(&row, &num, &den), S_OK);
    EXPECT_EQ(row, 0u);
    EXPECT_EQ(num, 0u);
    EXPECT_EQ(den, 1u);
}

TEST_F(TableTest, ColumnsAreExactlyTheSetAsked) {
    // PT_UNSPECIFIED leaves the type of the city column open, and the table answers with the type
    // it has stored.
    SizedSPropTagArray(3, tags) = {3, {kAge, PR_DISPLAY_NAME_A, PROP_TAG(PT_UNSPECIFIED, 0x3A27)}};
    ASSERT_EQ(table_->SetColumns(reinterpret_cast<SPropTagArray*>(&tags), 0), S_OK);
    ASSERT_EQ(table_->SeekRow(BOOKMARK_BEGINNING, 2, nullptr), S_OK);
    Rows rows;
    ASSERT_EQ(table_->QueryRows(1, 0, rows.Out()), S_OK);
    ASSERT_EQ(rows[0].cValues, 3u);
    // Cleo has no age. The column keeps its slot, with the same property id but type PT_ERROR and
    // the error code as its value, so callers can index columns by position.
    EXPECT_EQ(rows[0].lpProps[0].ulPropTag, PROP_TAG(PT_ERROR, 0x6100));
    EXPECT_EQ(rows[0].lpProps[0].Value.err, MAPI_E_NOT_FOUND);
    EXPECT_STREQ(rows[0].lpProps[1].Value.lpszA, "Cleo");
    EXPECT_EQ(rows[0].lpProps[2].ulPropTag, ULONG(kCity));
    EXPECT_EQ(table_->SetColumns(nullptr, 0), MAPI_E_INVALID_PARAMETER);
}

TEST_F(TableTest, AllColumnsListTheStoredTagsAndNamedProperties) {
    SPropTagArray* all = nullptr;
    ASSERT_EQ(table_->QueryColumns(TBL_ALL_COLUMNS, &all), S_OK);
    // The tags are copied out before the buffer that holds them is freed.
    std::vector<ULONG> tags(all->aulPropTag, all->aulPropTag + all->cValues);
    MAPIFreeBuffer(all);
    ASSERT_GE(tags.size(), 7u);
    EXPECT_EQ(tags[0], ULONG(PR_INSTANCE_KEY));
    auto at = [&](ULONG tag) { return std::find(tags.begin(), tags.end(), tag) - tags.begin(); };
    EXPECT_LT(at(kCity), at(kAge));
    // The lambda yields the size of the list for an absent tag, so the comparison before this one
    // would also pass if the age were missing; this check rules that out.
    EXPECT_LT(at(kAge), LONG(tags.size()));
    // No entry has a value for the named property, yet it is listed, behind the stored tags.
    EXPECT_EQ(tags.back(), PROP_TAG(PT_STRING8, 0x8005));
}

TEST_F(TableTest, QuirksChangeWhatTheBookAnswers) {
    MapiStubSetQuirk("book:People", "findrow-past-hit", nullptr);
    Res res;
    SRestriction adam = res.Prop(RELOP_EQ, PR_DISPLAY_NAME_A, "adam");
    ASSERT_EQ(table_->FindRow(&adam, BOOKMARK_BEGINNING, 0), S_OK);
    // adam is row 1; the quirk leaves the cursor one row beyond the hit, on Cleo.
    EXPECT_EQ(Current(), "Cleo");
    MapiStubSetQuirk("book:People", "queryrows-cap", "2");
    ASSERT_EQ(table_->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    Rows rows;
    ASSERT_EQ(table_->QueryRows(6, 0, rows.Out()), S_OK);
    EXPECT_EQ(rows.Size(), 2u);
    // Raises the cap above the row count so that it no longer limits the reads below.
    MapiStubSetQuirk("book:People", "queryrows-cap", "100");
    MapiStubSetQuirk("book:People", "rowcount-drift", "1");
    ULONG counted = 0;
    ASSERT_EQ(table_->GetRowCount(0, &counted), S_OK);
    // The drift is subtracted: six rows are reported as five. A caller who reads just the reported
    // number therefore stops one row short.
    EXPECT_EQ(counted, 5u);
    ASSERT_EQ(table_->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    ASSERT_EQ(table_->QueryRows(LONG(counted), 0, rows.Out()), S_OK);
    EXPECT_EQ(rows.Size(), 5u);
    MapiStubSetQuirk("book:People", "sort-unsupported", nullptr);
    // Calls SortTable directly because the Sort helper asserts success.
    SizedSSortOrderSet(1, order) = {1, 0, 0, {{PR_DISPLAY_NAME_A, TABLE_SORT_ASCEND}}};
    EXPECT_EQ(table_->SortTable(reinterpret_cast<SSortOrderSet*>(&order), 0), MAPI_E_NO_SUPPORT);
    MapiStubSetQuirk("", "findrow-eq", "too-complex");
    EXPECT_EQ(table_->FindRow(&adam, BOOKMARK_BEGINNING, 0), MAPI_E_TOO_COMPLEX);
    // Limited to some tags, equality on others is still found.
    MapiStubSetQuirk("", "findrow-eq", "no-support/3A11001E");
    // The search is on 3001001E, which the quirk does not list. Once that tag is added with a plus
    // sign, the same search is refused.
    EXPECT_EQ(table_->FindRow(&adam, BOOKMARK_BEGINNING, 0), S_OK);
    MapiStubSetQuirk("", "findrow-eq", "no-support/3A11001E+3001001E");
    EXPECT_EQ(table_->FindRow(&adam, BOOKMARK_BEGINNING, 0), MAPI_E_NO_SUPPORT);
}

TEST_F(TableTest, RestrictionsCanBeRefusedForSomeColumnsOnly) {
    MapiStubSetQuirk("book:People", "restrict-unsupported", "3A27001E+61000003");
    Res res;
    SRestriction name = res.Prop(RELOP_GE, PR_DISPLAY_NAME_A, "C");
    // One refused column anywhere in the tree refuses the whole restriction, even though the name
    // part alone is accepted.
    SRestriction city = res.List(RES_AND, {name, res.Prop(RELOP_EQ, kCity, "Oslo")});
    EXPECT_EQ(table_->Restrict(&city, 0), MAPI_E_TOO_COMPLEX);
    EXPECT_EQ(table_->Restrict(&name, 0), S_OK);
    MapiStubSetQuirk("book:People", "restrict-batch-unsupported", nullptr);
    // The same restriction succeeded without TBL_BATCH, so the refusal comes from the flag.
    EXPECT_EQ(table_->Restrict(&name, TBL_BATCH), MAPI_E_NO_SUPPORT);
    MapiStubSetQuirk("book:People", "restrict-unsupported", "");
    EXPECT_EQ(table_->Restrict(&name, 0), MAPI_E_TOO_COMPLEX);
    // Removing a restriction names no column and still works while the restriction itself is
    // refused.
    EXPECT_EQ(table_->Restrict(nullptr, 0), S_OK);
}

TEST_F(TableTest, CategoriesAreTooComplex) {
    // The second number asks for one category; the key itself is an ordinary ascending sort.
    SizedSSortOrderSet(1, order) = {1, 1, 0, {{PR_DISPLAY_NAME_A, TABLE_SORT_ASCEND}}};
    EXPECT_EQ(table_->SortTable(reinterpret_cast<SSortOrderSet*>(&order), 0), MAPI_E_TOO_COMPLEX);
}

TEST_F(TableTest, TheCallLogNamesRestrictionsAndSortOrders) {
    Res res;
    SRestriction r = res.List(
        RES_AND, {res.Prop(RELOP_EQ, PR_DISPLAY_NAME_A, "Ann"), res.Long(RELOP_EQ, 0x60010003, 6)});
    // The result is ignored because only the logged form of the restriction matters here.
    table_->FindRow(&r, BOOKMARK_BEGINNING, 0);
    Sort({{PR_DISPLAY_NAME_A, TABLE_SORT_ASCEND}});
    // The log nests restrictions as they were built, with tags as eight hex digits, text in quotes
    // and integers in decimal.
    EXPECT_TRUE(LogHas("AND(PROP(EQ,3001001E,\"Ann\"),PROP(EQ,60010003,6))"));
    EXPECT_TRUE(LogHas("[3001001E asc]"));
}

} // namespace
