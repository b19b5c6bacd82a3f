// The row toolkit over the stand-in's books: finders, positioning, row ids, values and texts
// of rows, copies, comparisons and the wrapped table calls.
#include <windows.h>

#include <gtest/gtest.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "coretest.h"
#include "mapifixture.h"
#include "MPIDLG.h"
#include "MPIMAIN.h"
#include "UTLMEM.h"

namespace {

// A generic book whose rows keep their order, a personal book and an empty one.
const char* const kRows = R"(mapistub-fixture 1
profile "Default" default
book pab personal "Personal Address Book"
book gen generic "Contacts"
book none generic:454D5054592D424F4F4B2D2D2D2D2D31 "Empty"
entry gen ann person
    3001001E "Ann"
    3003001E "ann@example.com"
    3A06001E "Annie"
entry gen bob person
    3001001E "Bob"
entry gen bob2 person
    3001001E "Bob"
    3003001E "bob2@example.com"
entry gen cy person
    3001001E "Cy"
entry pab zed person
    3001001E "Zed"
)";

std::vector<BYTE> Bytes(const SBinary* lpsbin) {
    if (!lpsbin || !lpsbin->lpb) return {};
    return {lpsbin->lpb, lpsbin->lpb + lpsbin->cb};
}

using mapifixture::Book;
using mapifixture::DisplayName;

class RowKit : public mapifixture::Session {
protected:
    RowKit() : Session(kRows) {}

    std::string NameOfRowId(const Book& book, const ABRowId* lpRowId) {
        if (!lpRowId) return "";
        LPSRowSet lpRows = nullptr;
        if (!ABMapiExtractRowsFromEntryID(&book, lpRowId->lpEntryId, &lpRows)) return "?";
        const std::string name = DisplayName(lpRows->aRow[0]);
        ABMapiFreeRows(lpRows);
        return name;
    }
};

TEST_F(RowKit, AnEntrysFullRowHoldsPropertiesTheTableDoesNotShow) {
    Book contacts("Contacts");
    LPSRowSet lpTable = nullptr;
    ASSERT_TRUE(ABMapiExtractRowsFromRowIndex(&contacts, 0, 1, &lpTable));
    EXPECT_EQ(ABMapiFindColStrInRow(&lpTable->aRow[0], PR_GIVEN_NAME_A), nullptr);
    const SBinary* lpEntryId = ABMapiExtractEntryIDFromRow(&lpTable->aRow[0], 0);
    LPSRowSet lpFull = nullptr;
    ASSERT_TRUE(ABMapiExtractRowsFromEntryID(&contacts, lpEntryId, &lpFull));
    ASSERT_EQ(lpFull->cRows, 1u);
    EXPECT_STREQ(ABMapiFindColStrInRow(&lpFull->aRow[0], PR_GIVEN_NAME_A), "Annie");
    SBinary* lpKey = ABMapiInstanceKeyFromEntryID(&contacts, lpEntryId);
    EXPECT_EQ(Bytes(lpKey), Bytes(ABMapiExtractInstanceKeyFromRow(&lpTable->aRow[0], 0)));
    UTLMemFree(lpKey);
    ABMapiFreeRows(lpFull);
    ABMapiFreeRows(lpTable);
}

TEST_F(RowKit, AnEntryIdTheBookDoesNotKnowGivesNoRow) {
    Book contacts("Contacts");
    BYTE ab[32] = {};
    const SBinary unknown = {sizeof ab, ab};
    LPSRowSet lpRows = reinterpret_cast<LPSRowSet>(1);
    EXPECT_FALSE(ABMapiExtractRowsFromEntryID(&contacts, &unknown, &lpRows));
    EXPECT_EQ(lpRows, nullptr);
    EXPECT_EQ(ABMapiInstanceKeyFromEntryID(&contacts, &unknown), nullptr);
}

TEST_F(RowKit, StringFindersStartAtTheTopOrAfterTheCursorAndStayOnTheRow) {
    Book contacts("Contacts");
    LPSRowSet lpRows = nullptr;
    ASSERT_TRUE(ABMapiExtractRowsFromPropString(&contacts, PR_DISPLAY_NAME_A, "Bob", &lpRows));
    EXPECT_EQ(ABMapiFindColStrInRow(&lpRows->aRow[0], PR_EMAIL_ADDRESS_A), nullptr);
    ABMapiFreeRows(lpRows);
    EXPECT_EQ(contacts.AtCursor(), "Bob");
    ASSERT_TRUE(ABMapiExtractNextRowsFromPropString(&contacts, PR_DISPLAY_NAME_A, "Bob", &lpRows));
    EXPECT_STREQ(ABMapiFindColStrInRow(&lpRows->aRow[0], PR_EMAIL_ADDRESS_A), "bob2@example.com");
    ABMapiFreeRows(lpRows);
    EXPECT_FALSE(ABMapiExtractNextRowsFromPropString(&contacts, PR_DISPLAY_NAME_A, "Bob", &lpRows));
    EXPECT_EQ(lpRows, nullptr);
    EXPECT_FALSE(ABMapiExtractRowsFromPropString(&contacts, PR_DISPLAY_NAME_A, "Dan", &lpRows));
}

TEST_F(RowKit, RowsByIndexAndPercentageComeWholeOrNotAtAll) {
    Book contacts("Contacts");
    LPSRowSet lpRows = nullptr;
    ASSERT_TRUE(ABMapiExtractRowsFromRowIndex(&contacts, 2, 2, &lpRows));
    EXPECT_EQ(DisplayName(lpRows->aRow[1]), "Cy");
    ABMapiFreeRows(lpRows);
    // Index 2 of four rows leaves two: three is a count larger than the rows left.
    EXPECT_FALSE(ABMapiExtractRowsFromRowIndex(&contacts, 2, 3, &lpRows));
    EXPECT_EQ(lpRows, nullptr);
    ASSERT_TRUE(ABMapiExtractRowsFromRowPercentage(&contacts, 0, 1, &lpRows));
    EXPECT_EQ(DisplayName(lpRows->aRow[0]), "Ann");
    ABMapiFreeRows(lpRows);
    ASSERT_TRUE(ABMapiExtractRowsFromRowPercentage(&contacts, 50, 1, &lpRows));
    EXPECT_EQ(DisplayName(lpRows->aRow[0]), "Bob");
    ABMapiFreeRows(lpRows);
    EXPECT_FALSE(ABMapiExtractRowsFromRowPercentage(&contacts, 100, 1, &lpRows));
    EXPECT_FALSE(ABMapiExtractRowsFromRowPercentage(&contacts, 101, 1, &lpRows));
    EXPECT_EQ(lpRows, nullptr);
}

TEST_F(RowKit, AFinderThatOvershootsInABookOfAnotherProviderIsSteppedBack) {
    ASSERT_EQ(MapiStubSetQuirk("book:Contacts", "findrow-past-hit", nullptr), S_OK);
    Book contacts("Contacts");
    for (LONG i : {1, 3}) {
        ABRowId* lpRowId = contacts.RowIdAt(i);
        ASSERT_NE(lpRowId, nullptr);
        ASSERT_TRUE(ABMapiFindInstanceKeyInAB(&contacts, lpRowId->lpInstanceKey));
        // Row 3 is the last: the overshoot leaves the cursor past the end.
        EXPECT_EQ(contacts.AtCursor(), i == 1 ? "Bob" : "Cy");
        LPSRowSet lpRows = nullptr;
        ASSERT_TRUE(ABMapiExtractRowsFromInstanceKey(&contacts, lpRowId->lpInstanceKey, &lpRows));
        EXPECT_EQ(DisplayName(lpRows->aRow[0]), i == 1 ? "Bob" : "Cy");
        ABMapiFreeRows(lpRows);
        UTLMemFree(lpRowId);
    }
}

TEST_F(RowKit, NeighboursOfARowIdStopAtBothEnds) {
    Book contacts("Contacts");
    ABRowId* lpFirst = contacts.RowIdAt(0);
    ABRowId* lpLast = ABMapiQueryLastRowID(&contacts);
    ASSERT_NE(lpFirst, nullptr);
    EXPECT_EQ(NameOfRowId(contacts, lpLast), "Cy");
    EXPECT_EQ(ABMapiQueryNextRowID(&contacts, lpLast), nullptr);
    EXPECT_EQ(ABMapiQueryPrevRowID(&contacts, lpFirst), nullptr);
    ABRowId* lpSecond = ABMapiQueryNextRowID(&contacts, lpFirst);
    EXPECT_EQ(NameOfRowId(contacts, lpSecond), "Bob");
    ABRowId* lpBack = ABMapiQueryPrevRowID(&contacts, lpSecond);
    EXPECT_TRUE(ABMapiInstanceKeysAreEqual(lpBack->lpInstanceKey, lpFirst->lpInstanceKey));
    // Three rows down from the second is past the end: short moves only when accepted.
    EXPECT_EQ(ABMapiQueryRowIDOffset(&contacts, lpSecond, 3, 0), nullptr);
    ABRowId* lpShort = ABMapiQueryRowIDOffset(&contacts, lpSecond, -3, 1);
    EXPECT_EQ(NameOfRowId(contacts, lpShort), "Ann");
    for (ABRowId* lp : {lpFirst, lpLast, lpSecond, lpBack, lpShort}) UTLMemFree(lp);
    Book empty("Empty");
    EXPECT_EQ(ABMapiQueryLastRowID(&empty), nullptr);
    EXPECT_EQ(ABMapiQueryRowCount(&empty), 0u);
}

TEST_F(RowKit, ABookmarkOnAStringLeadsBackToItsRow) {
    Book contacts("Contacts");
    BOOKMARK bookmark = 7;
    EXPECT_FALSE(ABMapiCreateBookmarkOnPropString(&contacts, PR_DISPLAY_NAME_A, "Dan", &bookmark));
    EXPECT_EQ(bookmark, 0u);
    ASSERT_TRUE(ABMapiCreateBookmarkOnPropString(&contacts, PR_DISPLAY_NAME_A, "Cy", &bookmark));
    ABRowId* lpTop = contacts.RowIdAt(0);
    ABRowId* lpRowId = ABMapiMapBookmarkToRowID(&contacts, bookmark);
    EXPECT_EQ(NameOfRowId(contacts, lpRowId), "Cy");
    contacts.Access().lpContentsTable->FreeBookmark(bookmark);
    UTLMemFree(lpRowId);
    UTLMemFree(lpTop);
}

TEST_F(RowKit, RowIdsAreViewsIntoTheRowOrOneOwnedBlock) {
    Book contacts("Contacts");
    LPSRowSet lpRows = nullptr;
    ASSERT_TRUE(ABMapiExtractRowsFromRowIndex(&contacts, 0, 1, &lpRows));
    const SRow& row = lpRows->aRow[0];
    ABRowId view{};
    ASSERT_EQ(ABMapiExtractRowIDFromRow(&row, &view), &view);
    EXPECT_EQ(view.lpEntryId, ABMapiExtractEntryIDFromRow(&row, 0));
    ABRowId* lpCopy = ABMapiExtractRowIDFromRow(&row, nullptr);
    ASSERT_NE(lpCopy, nullptr);
    EXPECT_EQ(Bytes(lpCopy->lpEntryId), Bytes(view.lpEntryId));
    EXPECT_EQ(Bytes(lpCopy->lpInstanceKey), Bytes(view.lpInstanceKey));
    EXPECT_NE(lpCopy->lpEntryId->lpb, view.lpEntryId->lpb);
    // Everything lies in the copy's own block, right behind its two pointers.
    const BYTE* lpbBlock = reinterpret_cast<const BYTE*>(lpCopy);
    EXPECT_EQ(reinterpret_cast<const BYTE*>(lpCopy->lpEntryId), lpbBlock + 8);
    EXPECT_EQ(lpCopy->lpEntryId->lpb, lpbBlock + 24);
    EXPECT_EQ(lpCopy->lpInstanceKey->lpb, lpbBlock + 24 + view.lpEntryId->cb);
    UTLMemFree(lpCopy);
    SBinary* lpIdCopy = ABMapiExtractEntryIDFromRow(&row, 1);
    EXPECT_EQ(Bytes(lpIdCopy), Bytes(view.lpEntryId));
    EXPECT_NE(lpIdCopy, view.lpEntryId);
    UTLMemFree(lpIdCopy);
    ABMapiFreeRows(lpRows);
    // A row without instance key has no row id; a row id without bytes is not copied.
    SPropValue prop{PR_ENTRYID, 0, {}};
    const SRow bare = {0, 1, &prop};
    EXPECT_EQ(ABMapiExtractRowIDFromRow(&bare, &view), nullptr);
    EXPECT_EQ(ABMapiExtractInstanceKeyFromRow(&bare, 0), nullptr);
    SBinary empty = {0, nullptr};
    const ABRowId hollow = {&empty, &empty};
    EXPECT_EQ(ABMapiDuplicateRowID(&hollow), nullptr);
}

TEST_F(RowKit, DuplicatedRowsCarryTheirOwnValues) {
    char szName[] = "Ann";
    SPropValue props[2] = {{PR_DISPLAY_NAME_A, 0, {}}, {PR_OBJECT_TYPE, 0, {}}};
    props[0].Value.lpszA = szName;
    props[1].Value.l = MAPI_MAILUSER;
    const SRow row = {0, 2, props};
    SRow* lpCopy = ABMapiDuplicateRow(&row);
    ASSERT_NE(lpCopy, nullptr);
    szName[0] = 'X';
    EXPECT_EQ(lpCopy->cValues, 2u);
    EXPECT_STREQ(ABMapiFindColStrInRow(lpCopy, PR_DISPLAY_NAME_A), "Ann");
    ABMapiFreeDupRow(lpCopy);
}

TEST_F(RowKit, EntryIdsOfOneEntryAreEqualAndOthersAreNot) {
    Book contacts("Contacts");
    ABRowId* lpAnn = contacts.RowIdAt(0);
    ABRowId* lpBob = contacts.RowIdAt(1);
    std::vector<BYTE> copy = Bytes(lpAnn->lpEntryId);
    const SBinary annAgain = {static_cast<ULONG>(copy.size()), copy.data()};
    EXPECT_TRUE(ABMapiEntryIDsAreEqual(lpAnn->lpEntryId, &annAgain));
    EXPECT_FALSE(ABMapiEntryIDsAreEqual(lpAnn->lpEntryId, lpBob->lpEntryId));
    EXPECT_FALSE(ABMapiEntryIDsAreEqual(lpAnn->lpEntryId, nullptr));
    EXPECT_FALSE(ABMapiInstanceKeysAreEqual(lpAnn->lpInstanceKey, lpBob->lpInstanceKey));
    EXPECT_FALSE(ABMapiInstanceKeysAreEqual(nullptr, lpBob->lpInstanceKey));
    UTLMemFree(lpAnn);
    UTLMemFree(lpBob);
}

TEST_F(RowKit, TheWalkHandsEveryEntrysFullRowInTableOrder) {
    Book contacts("Contacts");
    struct Seen {
        std::vector<std::string> names;
        std::vector<std::string> givenNames;
        ULONG cStop = 99;
    } seen;
    auto callback = [](const SRow* lpRow, const SBinary* lpEntryId, const SBinary* lpKey,
                       LONG lTarget, void* lpv) -> LONG {
        auto* s = static_cast<Seen*>(lpv);
        s->names.push_back(DisplayName(*lpRow));
        const char* lpszGiven = ABMapiFindColStrInRow(lpRow, PR_GIVEN_NAME_A);
        s->givenNames.push_back(lpszGiven ? lpszGiven : "");
        EXPECT_TRUE(lpEntryId && lpKey);
        EXPECT_EQ(lTarget, 0);
        return s->names.size() < s->cStop;
    };
    EXPECT_EQ(ABMapiEnumABItems(&contacts, callback, &seen), 4u);
    EXPECT_EQ(seen.names, (std::vector<std::string>{"Ann", "Bob", "Bob", "Cy"}));
    EXPECT_EQ(seen.givenNames[0], "Annie");
    seen = {};
    seen.cStop = 2;
    EXPECT_EQ(ABMapiEnumABItems(&contacts, callback, &seen), 2u);
    Book empty("Empty");
    EXPECT_EQ(ABMapiEnumABItems(&empty, callback, &seen), 0u);
    // A provider that answers fewer rows than asked is asked again.
    ASSERT_EQ(MapiStubSetQuirk("book:Contacts", "queryrows-cap", "3"), S_OK);
    seen = {};
    EXPECT_EQ(ABMapiEnumABItems(&contacts, callback, &seen), 4u);
    EXPECT_EQ(seen.names.size(), 4u);
    EXPECT_TRUE(boxes_.Now().empty());
}

TEST_F(RowKit, AnUnreadableTableIsRaisedWithItsError) {
    Book contacts("Contacts");
    ASSERT_EQ(MapiStubSetFault("IMAPITable::QueryRows@book:Contacts = 0x8007000e"), S_OK);
    auto callback = [](const SRow*, const SBinary*, const SBinary*, LONG, void*) -> LONG {
        return 1;
    };
    EXPECT_EQ(ABMapiEnumABItems(&contacts, callback, nullptr), 0u);
    const auto shown = boxes_.Wait(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "The entries of the address book cannot be read (error 0x8007000e).");
}

TEST_F(RowKit, ColumnsAreHandedWithTheirIdsAndTypesUntilTheCallbackStops) {
    Book contacts("Contacts");
    std::vector<ULONG> tags;
    auto callback = [](ULONG ulId, ULONG ulType, ULONG ulTag, void* lpv) -> LONG {
        EXPECT_EQ(PROP_TAG(ulType, ulId), ulTag);
        auto* v = static_cast<std::vector<ULONG>*>(lpv);
        v->push_back(ulTag);
        return ulTag != PR_DISPLAY_NAME_A;
    };
    const ULONG cCalls = ABMapiEnumABColumns(&contacts, callback, &tags, 0);
    ASSERT_EQ(cCalls, tags.size());
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.back(), static_cast<ULONG>(PR_DISPLAY_NAME_A));
    EXPECT_EQ(tags.front(), static_cast<ULONG>(PR_INSTANCE_KEY));
}

TEST_F(RowKit, ColumnsAndSortOrdersAreSetOrTheirFailureShown) {
    Book contacts("Contacts");
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_A}};
    EXPECT_TRUE(ABMapiSetColumns(&contacts, reinterpret_cast<LPSPropTagArray>(&columns)));
    SizedSSortOrderSet(1, sort) = {1, 0, 0, {{PR_DISPLAY_NAME_A, TABLE_SORT_DESCEND}}};
    auto* lpSort = reinterpret_cast<LPSSortOrderSet>(&sort);
    EXPECT_EQ(ABMapiSortColumns(&contacts, lpSort, 0), S_OK);
    EXPECT_EQ(contacts.AtCursor(), "Cy");
    EXPECT_EQ(ABMapiSortColumns(&contacts, nullptr, 0), E_FAIL);
    ASSERT_EQ(MapiStubSetQuirk("book:Contacts", "sort-unsupported", nullptr), S_OK);
    EXPECT_EQ(ABMapiSortColumns(&contacts, lpSort, 1), MAPI_E_NO_SUPPORT);
    EXPECT_TRUE(boxes_.Now().empty());
    EXPECT_EQ(ABMapiSortColumns(&contacts, lpSort, 0), MAPI_E_NO_SUPPORT);
    auto shown = boxes_.Wait(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "This address book cannot be sorted (error 0x80040102).");
    MapiStubClearFaults();
    ASSERT_EQ(MapiStubSetQuirk("book:Contacts", "sort-fails", nullptr), S_OK);
    EXPECT_EQ(ABMapiSortColumns(&contacts, lpSort, 0), MAPI_E_CALL_FAILED);
    shown = boxes_.Wait(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "The address book could not be sorted (error 0x80004005).");
}

TEST_F(RowKit, ContentsTablesOfContainersAndTheirFailure) {
    Book contacts("Contacts");
    LPMAPITABLE lpTable = ABMapiGetContentsTable(contacts.Access().lpContainer);
    ASSERT_NE(lpTable, nullptr);
    lpTable->Release();
    ASSERT_EQ(MapiStubSetQuirk("book:Contacts", "no-contents-table", nullptr), S_OK);
    EXPECT_EQ(ABMapiGetContentsTable(contacts.Access().lpContainer), nullptr);
    EXPECT_EQ(boxes_.Wait(1).size(), 1u);
}

TEST_F(RowKit, AnOpenedObjectGivesItsDisplayName) {
    Book contacts("Contacts");
    ABRowId* lpAnn = contacts.RowIdAt(0);
    LPUNKNOWN lpObject = nullptr;
    ASSERT_TRUE(ABMapiOpenEntry(&contacts, lpAnn->lpEntryId, &IID_IMAPIProp, &lpObject));
    char sz[kABColStrSize] = "unchanged";
    EXPECT_TRUE(ABMapiExtractDisplayNameFromObject(static_cast<LPMAPIPROP>(lpObject), sz));
    EXPECT_STREQ(sz, "Ann");
    lpObject->Release();
    UTLMemFree(lpAnn);
}

TEST_F(RowKit, AnEntrysRowTravelsAsAnImageWithoutItsBinaries) {
    Book contacts("Contacts");
    ABRowId* lpAnn = contacts.RowIdAt(0);
    LPSRowSet lpFull = nullptr;
    ASSERT_TRUE(ABMapiExtractRowsFromEntryID(&contacts, lpAnn->lpEntryId, &lpFull));
    const SRow& row = lpFull->aRow[0];
    std::vector<BYTE> image(ABMapiTotalRowByteSize(&row));
    ASSERT_TRUE(ABMapiBuildBytesFromRow(&row, image.data()));
    SRow* lpBack = ABMapiBuildRowFromBytes(image.data(), static_cast<ULONG>(image.size()));
    ASSERT_NE(lpBack, nullptr);
    EXPECT_STREQ(ABMapiFindColStrInRow(lpBack, PR_GIVEN_NAME_A), "Annie");
    EXPECT_STREQ(ABMapiFindColStrInRow(lpBack, PR_EMAIL_ADDRESS_A), "ann@example.com");
    EXPECT_EQ(ABMapiFindProp(lpBack, PR_ENTRYID), nullptr);
    EXPECT_EQ(ABMapiExtractRowIDFromRow(lpBack, nullptr), nullptr);
    UTLMemFree(lpBack);
    // An image cut short is outside data gone wrong: no row, and nothing shown.
    EXPECT_EQ(ABMapiBuildRowFromBytes(image.data(), static_cast<ULONG>(image.size() - 1)), nullptr);
    EXPECT_EQ(ABMapiBuildRowFromBytes(nullptr, 8), nullptr);
    EXPECT_EQ(ABMapiTotalRowByteSize(nullptr), 0u);
    EXPECT_FALSE(ABMapiBuildBytesFromRow(&row, nullptr));
    EXPECT_TRUE(boxes_.Now().empty());
    ABMapiFreeRows(lpFull);
    UTLMemFree(lpAnn);
}

// ---- Rows made by the tests ---------------------------------------------------------------

SPropValue Text(ULONG ulTag, const char* lpsz) {
    SPropValue v{ulTag, 0, {}};
    v.Value.lpszA = const_cast<char*>(lpsz);
    return v;
}

SPropValue Long(ULONG ulTag, LONG l) {
    SPropValue v{ulTag, 0, {}};
    v.Value.l = l;
    return v;
}

std::string ColStr(std::vector<SPropValue> props, ULONG ulTag, LONG lType, LONG* lpfResult) {
    const SRow row = {0, static_cast<ULONG>(props.size()), props.data()};
    char sz[kABColStrSize];
    std::memset(sz, 'x', sizeof sz);
    *lpfResult = ABMapiExtractColStrFromRow(&row, ulTag, sz, lType);
    return sz;
}

TEST(ColumnText, NumbersTextsAndTypesWithoutText) {
    SPropValue shortValue{0x66000002, 0, {}};
    shortValue.Value.i = -12;
    SPropValue binary{PR_ENTRYID, 0, {}};
    const std::string longText(300, 'a');
    struct Case {
        SPropValue prop;
        ULONG ulTag;
        const char* lpszText;
        LONG fResult;
    } cases[] = {
        {shortValue, 0x66000002, "-12", 1},
        {Long(0x66010003, -5), 0x66010003, "-5", 1},
        {Text(PR_DISPLAY_NAME_A, "Ann"), PR_DISPLAY_NAME_A, "Ann", 1},
        {Text(PR_DISPLAY_NAME_A, "Ann"), PR_SURNAME_A, "", 0},
        {binary, PR_ENTRYID, "", 0},
    };
    for (const Case& c : cases) {
        LONG fResult = -1;
        EXPECT_EQ(ColStr({c.prop}, c.ulTag, 0, &fResult), c.lpszText) << std::hex << c.ulTag;
        EXPECT_EQ(fResult, c.fResult) << std::hex << c.ulTag;
    }
    LONG fResult = 0;
    EXPECT_EQ(ColStr({Text(PR_DISPLAY_NAME_A, longText.c_str())}, PR_DISPLAY_NAME_A, 0, &fResult),
              std::string(255, 'a'));
}

// The thread locale and the C library's time zone pinned for one case.
class PinnedClock : public ::testing::Test {
protected:
    void SetUp() override {
        lcid_ = GetThreadLocale();
        SetThreadLocale(MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT));
        _putenv("TZ=UTC0");
        _tzset();
    }
    void TearDown() override {
        SetThreadLocale(lcid_);
        _putenv("TZ=");
        _tzset();
    }
    LCID lcid_ = 0;
};

constexpr ULONG kTimeStamp = 0x600C0003;
constexpr LONG kNoonFirstJanuary1998 = 883656000;

TEST_F(PinnedClock, TheReferencedNamesTimeStampIsALocalDateInOstrelBooksOnly) {
    LONG fResult = 0;
    const std::vector<SPropValue> stamp = {Long(kTimeStamp, kNoonFirstJanuary1998)};
    EXPECT_EQ(ColStr(stamp, kTimeStamp, eABCont_IsBXPABProvider, &fResult), "1/1/1998 (12:00 PM)");
    EXPECT_EQ(ColStr(stamp, kTimeStamp, eABCont_IsBXSABProvider, &fResult), "1/1/1998 (12:00 PM)");
    EXPECT_EQ(ColStr(stamp, kTimeStamp, eABCont_IsOtherProvider, &fResult), "883656000");
    // A value the C library cannot break down is shown as the number it is.
    EXPECT_EQ(ColStr({Long(kTimeStamp, -1)}, kTimeStamp, eABCont_IsBXPABProvider, &fResult), "-1");
    EXPECT_EQ(fResult, 1);
}

TEST_F(PinnedClock, ATimeStampOfZeroShowsTheCurrentDate) {
    SYSTEMTIME st;
    GetSystemTime(&st);
    char szToday[64];
    GetDateFormatA(GetThreadLocale(), 0, &st, nullptr, szToday, sizeof szToday);
    LONG fResult = 0;
    const std::string text =
        ColStr({Long(kTimeStamp, 0)}, kTimeStamp, eABCont_IsBXPABProvider, &fResult);
    EXPECT_EQ(text.rfind(std::string(szToday) + " (", 0), 0u) << text;
}

TEST(RowValues, AddressIdsLongsAndStringTagsOfOtherTypes) {
    std::vector<SPropValue> props = {Long(0x60000003, 77), Long(PR_OBJECT_TYPE, 6),
                                     Long(PR_OBJECT_TYPE, 8)};
    const SRow row = {0, 3, props.data()};
    const LONG* lplAddressId = ABMapiExtractAddressIDFromRow(&row);
    ASSERT_NE(lplAddressId, nullptr);
    EXPECT_EQ(*lplAddressId, 77);
    LONG l = -1;
    EXPECT_TRUE(ABMapiExtractPropLongFromRow(PR_OBJECT_TYPE, &row, &l));
    EXPECT_EQ(l, 6);
    EXPECT_FALSE(ABMapiExtractPropLongFromRow(PR_DISPLAY_TYPE, &row, &l));
    EXPECT_EQ(l, 0);
    EXPECT_EQ(ABMapiFindColStrInRow(&row, PR_OBJECT_TYPE), nullptr);
    EXPECT_EQ(ABMapiExtractEntryIDFromRow(&row, 0), nullptr);
}

TEST(RowValues, StringSizesCountSpecialCharactersOnceMore) {
    std::vector<SPropValue> props = {Text(PR_DISPLAY_NAME_A, "a\"bc"), Long(PR_OBJECT_TYPE, 6)};
    const SRow row = {0, 2, props.data()};
    ULONG cStrings = 0;
    EXPECT_EQ(ABMapiTotalPropStringSize(&row, &cStrings, "\""), 5u);
    EXPECT_EQ(cStrings, 1u);
    EXPECT_EQ(ABMapiTotalPropStringSize(&row, nullptr, nullptr), 4u);
    props.push_back(Text(PR_SURNAME_A, "\"\""));
    const SRow two = {0, 3, props.data()};
    EXPECT_EQ(ABMapiTotalPropStringSize(&two, &cStrings, ",\""), 9u);
    EXPECT_EQ(cStrings, 2u);
}

TEST(EMailInfo, PartsOfTheRowAndTheRulesOfEquality) {
    const SPropValue a = Text(PR_EMAIL_ADDRESS_A, "a@x"), a2 = Text(PR_EMAIL_ADDRESS_A, "A@x"),
                     n = Text(PR_DISPLAY_NAME_A, "Ann"), n2 = Text(PR_DISPLAY_NAME_A, "Bob"),
                     other = Long(PR_OBJECT_TYPE, 6);
    struct Case {
        std::vector<SPropValue> row1, row2;
        BOOL fEqual;
    } cases[] = {
        {{a, n}, {a, n2}, TRUE},  // addresses decide
        {{a}, {a2}, FALSE},       // case-sensitive
        {{n}, {n}, TRUE},         // names when an address is missing
        {{a, n}, {n}, TRUE},      // one address only: names decide
        {{n}, {n2}, FALSE},       //
        {{other}, {other}, TRUE}, // neither has anything
        {{a}, {n}, FALSE},        // an address against a name
    };
    for (Case& c : cases) {
        const SRow r1 = {0, static_cast<ULONG>(c.row1.size()), c.row1.data()};
        const SRow r2 = {0, static_cast<ULONG>(c.row2.size()), c.row2.data()};
        EXPECT_EQ(ABMapiEMailInfoIsEqual(0, &r1, 0, &r2), c.fEqual)
            << &c - cases << ": " << c.row1.size() << "/" << c.row2.size();
    }
    std::vector<SPropValue> props = {n, Text(PR_GIVEN_NAME_A, "G"), a, Text(PR_ADDRTYPE_A, "SMTP"),
                                     Text(PR_SURNAME_A, "S")};
    const SRow row = {0, static_cast<ULONG>(props.size()), props.data()};
    const char *lpszGiven, *lpszSurname, *lpszName, *lpszAddress, *lpszType;
    ASSERT_TRUE(ABMapiQueryEMailInfoFromRow(0, &row, &lpszGiven, &lpszSurname, &lpszName,
                                            &lpszAddress, &lpszType));
    EXPECT_STREQ(lpszGiven, "G");
    EXPECT_STREQ(lpszSurname, "S");
    EXPECT_STREQ(lpszName, "Ann");
    EXPECT_STREQ(lpszAddress, "a@x");
    EXPECT_STREQ(lpszType, "SMTP");
    const SRow none = {0, 1, &props[1]};
    EXPECT_FALSE(ABMapiQueryEMailInfoFromRow(0, &none, &lpszGiven, &lpszSurname, &lpszName,
                                             &lpszAddress, &lpszType));
    EXPECT_EQ(lpszGiven, nullptr);
}

TEST(Preconditions, NullBooksRowsAndOutsAreRefused) {
    LPSRowSet lpRows = reinterpret_cast<LPSRowSet>(1);
    const ABACCESS noTable = {0, 0, nullptr, nullptr, nullptr, 0};
    EXPECT_FALSE(ABMapiExtractRowsFromRowIndex(&noTable, 0, 1, &lpRows));
    EXPECT_EQ(lpRows, nullptr);
    EXPECT_FALSE(ABMapiExtractRowsFromPropString(nullptr, PR_DISPLAY_NAME_A, "a", nullptr));
    EXPECT_EQ(ABMapiQueryLastRowID(nullptr), nullptr);
    EXPECT_EQ(ABMapiQueryRowCount(&noTable), 0u);
    EXPECT_EQ(ABMapiExtractRowIDFromRow(nullptr, nullptr), nullptr);
    EXPECT_EQ(ABMapiDuplicateRow(nullptr), nullptr);
    EXPECT_EQ(ABMapiTotalPropStringSize(nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(ABMapiSortColumns(&noTable, nullptr, 1), E_FAIL);
    EXPECT_EQ(ABMapiGetContentsTable(nullptr), nullptr);
}

} // namespace
