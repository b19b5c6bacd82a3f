// Personal books and entries over the stand-in's books: creating, deleting, renaming and saving
// books, user-defined fields, new entries, copies between books of every kind, company links,
// finding groups and deleting entries.
#include <windows.h>

#include <gtest/gtest.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "coretest.h"
#include "mapifixture.h"
#include "MPIDLG.h"
#include "MPIMAIN.h"
#include "UTLMEM.h"
#include "UTLMISC.h"

namespace {

using mapifixture::Book;
using mapifixture::DisplayName;

// Two personal books, the shared book, a generic book with user-defined fields, nested groups
// and a group that holds itself, and a generic book named like a personal book could be.
const char* const kBooks = R"(mapistub-fixture 1
profile "Default" default
book pab personal "Personal Address Book"
book friends personal "Friends"
book sab shared "System Addresses"
book gen generic "Contacts"
book other generic:4F544845522D50524F56494445522D31 "Others"
named gen 8001 "Birthday"
named gen 8002 "Hobby"
named pab 8005 "Birthday"
entry gen ann person
    3001001E "Ann"
    3003001E "ann@example.com"
    6006001E "a provider's own"
    8001001E "1 May"
    8002001E "Chess"
entry gen bob person
    3001001E "Bob"
entry gen inner group
    3001001E "Inner"
entry gen team group
    3001001E "Team"
entry gen loop group
    3001001E "Loop"
member gen team ann
member gen team inner
member gen inner bob
member gen loop loop
member gen loop bob
entry pab zed person
    3001001E "Zed"
entry pab yan person
    3001001E "Yan"
entry pab xia person
    3001001E "Xia"
)";

// The u32 at an offset of a binary, or 0xFFFFFFFF when it is too short.
ULONG WordAt(const SBinary* lpsbin, size_t off) {
    if (!lpsbin || lpsbin->cb < off + 4) return 0xFFFFFFFF;
    ULONG ul;
    std::memcpy(&ul, lpsbin->lpb + off, sizeof ul);
    return ul;
}

// The entry's full row by display name, freed at the end.
class FullRow {
public:
    FullRow(const Book& book, const char* lpszName) {
        LPSRowSet lpRows = nullptr;
        if (!ABMapiExtractRowsFromPropString(&book, PR_DISPLAY_NAME_A, lpszName, &lpRows)) return;
        const SBinary* lpEntryId = ABMapiExtractEntryIDFromRow(&lpRows->aRow[0], 0);
        ABMapiExtractRowsFromEntryID(&book, lpEntryId, &lpRows_);
        ABMapiFreeRows(lpRows);
    }
    ~FullRow() {
        if (lpRows_) ABMapiFreeRows(lpRows_);
    }
    FullRow(const FullRow&) = delete;
    FullRow& operator=(const FullRow&) = delete;
    const SRow* Row() const { return lpRows_ ? &lpRows_->aRow[0] : nullptr; }

private:
    LPSRowSet lpRows_ = nullptr;
};

// The display names of a group's members, read through the book.
std::vector<std::string> Members(const Book& book, const SBinary* lpGroupId) {
    LPUNKNOWN lpGroup = nullptr;
    if (!ABMapiOpenEntry(&book, lpGroupId, &IID_IDistList, &lpGroup)) return {"(no group)"};
    const ABACCESS group = {(&book)->lType,
                            1,
                            static_cast<LPABCONT>(lpGroup),
                            ABMapiGetContentsTable(static_cast<LPMAPICONTAINER>(lpGroup)),
                            nullptr,
                            4};
    std::vector<std::string> names;
    const ULONG cRows = group.lpContentsTable ? ABMapiQueryRowCount(&group) : 0;
    LPSRowSet lpRows = nullptr;
    if (cRows && ABMapiExtractRowsFromRowIndex(&group, 0, static_cast<LONG>(cRows), &lpRows)) {
        for (ULONG i = 0; i < lpRows->cRows; ++i) names.push_back(DisplayName(lpRows->aRow[i]));
        ABMapiFreeRows(lpRows);
    }
    if (group.lpContentsTable) group.lpContentsTable->Release();
    lpGroup->Release();
    return names;
}

// A person's row with a display name and a company name.
struct PersonRow {
    PersonRow(const char* lpszName, const char* lpszCompany) {
        props[0].Value.lpszA = const_cast<char*>(lpszName);
        props[1].Value.lpszA = const_cast<char*>(lpszCompany);
    }
    SPropValue props[2] = {{PR_DISPLAY_NAME_A, 0, {}}, {PR_COMPANY_NAME_A, 0, {}}};
    SRow row = {0, 2, props};
};

class Books : public mapifixture::Session {
protected:
    Books() : Session(kBooks) {}
    // Copies every entry of the source book into the target book, as a paste or a drag does.
    ABCopyContext CopyAll(const Book& source, const Book& target) {
        ABCopyContext context = {0, 0, *&source, *&source, *&target, *&target};
        ABMapiEnumABItems(&source, ABMapiCopyABItem, &context);
        return context;
    }
};

// ---- Personal books -------------------------------------------------------------------------

TEST_F(Books, ANewBooksKindFollowsItsNameWhateverTheCallerAsks) {
    struct Case {
        const char* lpszName;
        LONG lAsked;
        ULONG ulKind;
    } cases[] = {{"referenced names", AB_PAB_KIND_NAMED, AB_PAB_KIND_REFERENCED},
                 {"Family", AB_PAB_KIND_REFERENCED, AB_PAB_KIND_NAMED},
                 {"Club", AB_PAB_KIND_NAMED, AB_PAB_KIND_NAMED}};
    for (const Case& c : cases) {
        LPMAPITABLE lpList = nullptr;
        LPUNKNOWN lpPrivate = nullptr;
        ASSERT_TRUE(ABMapiCreateNewPAB(c.lpszName, &lpList, &lpPrivate, c.lAsked)) << c.lpszName;
        ASSERT_TRUE(lpList && lpPrivate);
        lpList->Release();
        lpPrivate->Release();
        Book book(c.lpszName);
        ASSERT_NE(book.Access().lpContainer, nullptr) << c.lpszName;
        EXPECT_EQ(WordAt(book.Access().lpEntryId, 24), c.ulKind) << c.lpszName;
    }
}

TEST_F(Books, ANameTakenOrTooLongMakesNoBook) {
    LPMAPITABLE lpList = reinterpret_cast<LPMAPITABLE>(1);
    LPUNKNOWN lpPrivate = reinterpret_cast<LPUNKNOWN>(1);
    EXPECT_FALSE(ABMapiCreateNewPAB("FRIENDS", &lpList, &lpPrivate, AB_PAB_KIND_NAMED));
    EXPECT_EQ(lpList, nullptr);
    EXPECT_EQ(lpPrivate, nullptr);
    MapiStubLogClear();
    const std::string tooLong(kABPersonalBookNameMax + 1, 'n');
    EXPECT_FALSE(ABMapiCreateNewPAB(tooLong.c_str(), &lpList, &lpPrivate, AB_PAB_KIND_NAMED));
    EXPECT_TRUE(mapifixture::LogLines("CreateEntry").empty());
    const std::string longest(kABPersonalBookNameMax, 'n');
    ASSERT_TRUE(ABMapiCreateNewPAB(longest.c_str(), &lpList, &lpPrivate, AB_PAB_KIND_NAMED));
    lpList->Release();
    lpPrivate->Release();
}

TEST_F(Books, DeletingByNameTouchesPersonalBooksOnly) {
    EXPECT_FALSE(ABMapiDeleteOstrelPAB("Others"));
    EXPECT_FALSE(ABMapiDeleteOstrelPAB("Nobody's"));
    EXPECT_NE(Book("Others").Access().lpContainer, nullptr);
    EXPECT_TRUE(ABMapiDeleteOstrelPAB("Friends"));
    EXPECT_EQ(Book("Friends").Access().lpContainer, nullptr);
    EXPECT_NE(Book("Personal Address Book").Access().lpContainer, nullptr);
}

TEST_F(Books, RenamedAndSavedUnderANewName) {
    {
        Book friends("Friends");
        EXPECT_TRUE(ABMapiRenameOstrelPAB(&friends, "Pals"));
        EXPECT_FALSE(ABMapiRenameOstrelPAB(&friends, "personal address book"));
        Book shared("System Addresses");
        EXPECT_FALSE(ABMapiRenameOstrelPAB(&shared, "Shared"));
    }
    Book pals("Pals");
    ASSERT_NE(pals.Access().lpContainer, nullptr);
    LPMAPITABLE lpList = nullptr;
    LPUNKNOWN lpPrivate = nullptr;
    ASSERT_TRUE(ABMapiSaveOstrelPABAs(&pals, "Pals Kept", &lpList, &lpPrivate));
    lpList->Release();
    lpPrivate->Release();
    EXPECT_FALSE(ABMapiSaveOstrelPABAs(&pals, "Pals Kept", &lpList, &lpPrivate));
    EXPECT_EQ(lpList, nullptr);
    EXPECT_EQ(Book("Pals Kept").Names(), pals.Names());
}

TEST_F(Books, WithoutAPersonalBookNoneIsCreated) {
    ASSERT_TRUE(ABMapiLogoff());
    mapifixture::Store store(R"(mapistub-fixture 1
profile "Default" default
book gen generic "Contacts"
)");
    ASSERT_TRUE(ABMapiLogon(nullptr));
    LPMAPITABLE lpList = nullptr;
    LPUNKNOWN lpPrivate = nullptr;
    EXPECT_FALSE(ABMapiCreateNewPAB("New", &lpList, &lpPrivate, AB_PAB_KIND_NAMED));
    EXPECT_TRUE(mapifixture::LogLines("CreateEntry").empty());
}

// ---- User-defined fields ---------------------------------------------------------------------

TEST_F(Books, FieldNamesAndTagsOfABook) {
    Book pab("Personal Address Book");
    EXPECT_EQ(PROP_ID(ABMapiQueryPropTagFromString(&pab, "Birthday", 0)), 0x8005u);
    EXPECT_EQ(ABMapiQueryPropTagFromString(&pab, "Shoe size", 0), 0u);
    const ULONG ulTag = ABMapiQueryPropTagFromString(&pab, "Shoe size", 1);
    ASSERT_GE(PROP_ID(ulTag), 0x8000u);
    char* lpszName = ABMapiQueryPropTagString(&pab, ulTag);
    EXPECT_STREQ(lpszName, "Shoe size");
    UTLFreeString(lpszName);
    EXPECT_EQ(ABMapiQueryPropTagString(&pab, PR_DISPLAY_NAME_A), nullptr);
    EXPECT_TRUE(ABMapiRenameUDF(&pab, ulTag, "Size"));
    lpszName = ABMapiQueryPropTagString(&pab, ulTag);
    EXPECT_STREQ(lpszName, "Size");
    UTLFreeString(lpszName);
    EXPECT_TRUE(ABMapiDeleteUDF(&pab, ulTag));
    EXPECT_EQ(ABMapiQueryPropTagString(&pab, ulTag), nullptr);
    EXPECT_FALSE(ABMapiDeleteUDF(&pab, ulTag));
}

// ---- New entries ------------------------------------------------------------------------------

TEST_F(Books, NewEntriesOfAPersonalBookHaveTheirKindInTheirEntryId) {
    Book pab("Personal Address Book");
    struct Case {
        LONG lKind;
        ULONG ulWord;
    } cases[] = {{AB_OBJ_PERSON, 6}, {AB_OBJ_COMPANY, 4}, {AB_OBJ_GROUP, 2}};
    for (const Case& c : cases) {
        LPMAPIPROP lpEntry = nullptr;
        ASSERT_TRUE(ABMapiCreateNewEntry(&pab, c.lKind, &lpEntry, nullptr)) << c.lKind;
        ULONG cValues = 0;
        LPSPropValue lpProps = nullptr;
        ASSERT_TRUE(SUCCEEDED(lpEntry->GetProps(nullptr, 0, &cValues, &lpProps)));
        const SRow row = {0, cValues, lpProps};
        EXPECT_EQ(WordAt(ABMapiExtractEntryIDFromRow(&row, 0), 24), c.ulWord) << c.lKind;
        MAPIFreeBuffer(lpProps);
        ABMapiReleaseNewEntry(lpEntry);
    }
    EXPECT_EQ(pab.Names().size(), 3u); // released unsaved: nothing new
}

TEST_F(Books, ATemplateTooShortForItsKindWordMakesNoEntry) {
    ASSERT_EQ(MapiStubSetQuirk("book:Personal Address Book", "short-template", "20"), S_OK);
    Book pab("Personal Address Book");
    LPMAPIPROP lpEntry = nullptr;
    EXPECT_FALSE(ABMapiCreateNewEntry(&pab, AB_OBJ_PERSON, &lpEntry, nullptr));
    EXPECT_EQ(lpEntry, nullptr);
}

// ---- Copies between books
// ------------------------------------------------------------------------

TEST_F(Books, BetweenPersonalBooksAnEntryIsCopiedByItsTemplate) {
    Book pab("Personal Address Book"), friends("Friends");
    MapiStubLogClear();
    const ABCopyContext context = CopyAll(pab, friends);
    EXPECT_EQ(context.cCopiedByTemplate, 3u);
    EXPECT_EQ(context.cCopiedWithProps, 0u);
    EXPECT_TRUE(mapifixture::LogLines("SetProps").empty());
    EXPECT_EQ(friends.Names(), pab.Names());
}

TEST_F(Books, FromAnotherProviderPropertiesAreSetWithFieldsByName) {
    Book contacts("Contacts"), pab("Personal Address Book");
    const ABCopyContext context = CopyAll(contacts, pab);
    EXPECT_EQ(context.cCopiedByTemplate, 0u);
    EXPECT_EQ(context.cCopiedWithProps, 5u);
    FullRow ann(pab, "Ann");
    ASSERT_NE(ann.Row(), nullptr);
    EXPECT_STREQ(ABMapiFindColStrInRow(ann.Row(), PR_EMAIL_ADDRESS_A), "ann@example.com");
    EXPECT_STREQ(ABMapiFindColStrInRow(ann.Row(), 0x8005001E), "1 May"); // "Birthday" here
    EXPECT_EQ(ABMapiFindProp(ann.Row(), 0x8001001E), nullptr);
    EXPECT_EQ(ABMapiFindProp(ann.Row(), 0x8002001E), nullptr); // no "Hobby" in this book
    EXPECT_EQ(ABMapiFindProp(ann.Row(), 0x6006001E), nullptr);
}

TEST_F(Books, AGroupFromAnotherProviderComesWithItsNestedMembers) {
    Book contacts("Contacts"), pab("Personal Address Book");
    CopyAll(contacts, pab);
    SBinary* lpTeam = ABMapiFindGroup(&pab, "Team");
    ASSERT_NE(lpTeam, nullptr);
    EXPECT_EQ(Members(pab, lpTeam), (std::vector<std::string>{"Ann", "Inner"}));
    SBinary* lpInner = ABMapiFindGroup(&pab, "Inner");
    ASSERT_NE(lpInner, nullptr);
    EXPECT_EQ(Members(pab, lpInner), std::vector<std::string>{"Bob"});
    UTLMemFree(lpTeam);
    UTLMemFree(lpInner);
    EXPECT_EQ(ABMapiFindGroup(&pab, "Zed"), nullptr); // a person of that name is no group
    EXPECT_EQ(ABMapiFindGroup(&pab, "Nobody"), nullptr);
}

// The copy of a group that holds itself ends: the group met again inside is copied without
// its members.
TEST_F(Books, AGroupThatHoldsItselfIsCopiedOnce) {
    Book contacts("Contacts"), pab("Personal Address Book");
    CopyAll(contacts, pab);
    SBinary* lpLoop = ABMapiFindGroup(&pab, "Loop");
    ASSERT_NE(lpLoop, nullptr);
    EXPECT_EQ(Members(pab, lpLoop), (std::vector<std::string>{"Loop", "Bob"}));
    UTLMemFree(lpLoop);
}

// ---- Entries from rows and company links
// ---------------------------------------------------------

TEST_F(Books, APersonIsLinkedToItsCompanyWhichIsMadeOnce) {
    Book pab("Personal Address Book");
    PersonRow wanRow("Wan", "Zenith Ltd"), vicRow("Vic", "Zenith Ltd");
    ASSERT_EQ(ABMapiCreateABEntryFromRow(&pab, AB_OBJ_PERSON, &wanRow.row, 1), S_OK);
    ASSERT_EQ(ABMapiCreateABEntryFromRow(&pab, AB_OBJ_PERSON, &vicRow.row, 1), S_OK);
    FullRow company(pab, "Zenith Ltd"), wan(pab, "Wan"), vic(pab, "Vic");
    ASSERT_TRUE(company.Row() && wan.Row() && vic.Row());
    EXPECT_EQ(ABMapiExtractObjTypeFromRow(pab.Access().lType, company.Row()), AB_OBJ_COMPANY);
    const LONG* lplCompany = ABMapiExtractAddressIDFromRow(company.Row());
    ASSERT_NE(lplCompany, nullptr);
    LONG lLink = 0;
    EXPECT_TRUE(ABMapiExtractPropLongFromRow(0x60020003, wan.Row(), &lLink));
    EXPECT_EQ(lLink, *lplCompany);
    EXPECT_TRUE(ABMapiExtractPropLongFromRow(0x60020003, vic.Row(), &lLink));
    EXPECT_EQ(lLink, *lplCompany);
    const auto names = pab.Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Zenith Ltd"), 1);
}

TEST_F(Books, ARowOfNothingButIdentityMakesNoEntry) {
    Book pab("Personal Address Book");
    BYTE ab[8] = {};
    SPropValue key{PR_INSTANCE_KEY, 0, {}};
    key.Value.bin = {sizeof ab, ab};
    const SRow row = {0, 1, &key};
    EXPECT_EQ(ABMapiCreateABEntryFromRow(&pab, AB_OBJ_PERSON, &row, 0), E_FAIL);
    EXPECT_EQ(ABMapiCreateABEntryFromRow(&pab, 0, &row, 0), E_INVALIDARG);
    EXPECT_EQ(pab.Names().size(), 3u);
}

// ---- Deleting entries --------------------------------------------------------------------------

class Deleting : public Books {
protected:
    // The book's rows, deleted through ABMapiDeleteRows with a null row among them.
    ULONG DeleteAll(const Book& book) {
        LPSRowSet lpRows = nullptr;
        const LONG cRows = static_cast<LONG>(ABMapiQueryRowCount(&book));
        EXPECT_TRUE(ABMapiExtractRowsFromRowIndex(&book, 0, cRows, &lpRows));
        std::vector<const SRow*> rows = {nullptr};
        for (ULONG i = 0; i < lpRows->cRows; ++i) rows.push_back(&lpRows->aRow[i]);
        const ULONG cAsked = ABMapiDeleteRows(&book, rows.data(), static_cast<ULONG>(rows.size()));
        ABMapiFreeRows(lpRows);
        return cAsked;
    }
};

TEST_F(Deleting, AllAskedAreDeleted) {
    Book pab("Personal Address Book");
    EXPECT_EQ(DeleteAll(pab), 3u);
    EXPECT_TRUE(pab.Names().empty());
    EXPECT_TRUE(boxes_.Now().empty());
}

TEST_F(Deleting, APartialDeletionIsShownAndAnswersAllAsked) {
    ASSERT_EQ(MapiStubSetQuirk("book:Personal Address Book", "partial-delete", nullptr), S_OK);
    Book pab("Personal Address Book");
    EXPECT_EQ(DeleteAll(pab), 3u);
    EXPECT_EQ(pab.Names().size(), 1u);
    const auto shown = boxes_.Wait(1);
    ASSERT_EQ(shown.size(), 1u);
    // "%#08lx" counts the 0x in its eight characters.
    EXPECT_EQ(shown[0].text, "Some of the entries could not be deleted (error 0x040680).");
}

TEST_F(Deleting, AFailureIsShownForOneEntryOrSeveral) {
    ASSERT_EQ(MapiStubSetFault("IABContainer::DeleteEntries = 0x80004005"), S_OK);
    Book pab("Personal Address Book");
    EXPECT_EQ(DeleteAll(pab), 0u);
    auto shown = boxes_.Wait(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "The entries could not be deleted (error 0x80004005).");
    LPSRowSet lpRows = nullptr;
    ASSERT_TRUE(ABMapiExtractRowsFromRowIndex(&pab, 0, 1, &lpRows));
    const SRow* lpRow = &lpRows->aRow[0];
    EXPECT_EQ(ABMapiDeleteRows(&pab, &lpRow, 1), 0u);
    shown = boxes_.Wait(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "The entry could not be deleted (error 0x80004005).");
    ABMapiFreeRows(lpRows);
    const SRow* none = nullptr;
    EXPECT_EQ(ABMapiDeleteRows(&pab, &none, 1), 0u);
}

} // namespace
