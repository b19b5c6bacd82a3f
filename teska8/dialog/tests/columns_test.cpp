// Column names of standard, provider and named properties and the two exports over them; the
// column preferences of a book: the first fill, positions, widths and sort kept per book, a stale
// named sort key, a book that cannot sort, moving, deleting and the primary sort key.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <mapidefs.h>
#include <mapitags.h>

#include <cstring>
#include <string>
#include <vector>

#include "ABENTRY.h"
#include "ABSTATE.h"
#include "dialogtest.h"
#include "DLGCOL.h"
#include "DLGMAIN.h"
#include "DLGTABS.h"
#include "DLGVLBOX.h"
#include "MPIDLG.h"
#include "MPIUTIL.h"
#include "PREMAIN.h"
#include "PREUTIL.h"
#include "UTLMEM.h"
#include "UTLMISC.h"
#include "VLBMAIN.h"

namespace {

using dialogtest::Message;
using dialogtest::OnDialogThread;
using dialogtest::Request;
using dialogtest::RunDialog;
using dialogtest::WaitForFill;
using Texts = std::vector<std::string>;

constexpr ULONG kPlainFlags = ABDLG_OK | ABDLG_CANCEL;

// A request that opens Beta first.
ABDLGREQUEST BetaRequest() {
    // Static because the returned request still points to it; a local would be gone by the time
    // the dialog reads it.
    static ABIDENT beta = {eABCont_IsBXPABProvider, const_cast<char*>("Beta"), 0, nullptr};
    ABDLGREQUEST request = Request(kPlainFlags);
    request.lpInitialBook = &beta;
    return request;
}

// The entries of Beta differ in their properties on purpose. Only the first has an address and a
// phone, only the second a company and only the third the named property, so a column can be known
// to the book and yet be empty in most rows. Id 8001 is named in both Beta and Contacts, but
// differently, which shows that a named id means nothing without its book.
constexpr const char* kNamedBooks = R"(mapistub-fixture 1
profile "Default" default
book a personal "Alpha"
book b personal "Beta"
book g generic:47454E455249432D41422D50524F5631 "Contacts"
named b 8001 "Birthday"
named g 8001 "Hobby"
entry a a1 person
    3001001E "Ada Alpha"
entry b b1 person
    3001001E "Bea One"
    3003001E "bea@example.com"
    3A08001E "+1 555 0100"
entry b b2 person
    3001001E "Ben Two"
    3A16001E "Acme Ltd"
entry b b3 person
    3001001E "Bo Three"
    8001001E "1 May"
entry g g1 person
    3001001E "Gil"
)";

// ---- Names ----------------------------------------------------------------------------------

class ColumnNames : public dialogtest::Started {
protected:
    ColumnNames() : Started(kNamedBooks) {}
};

struct NameCase {
    ULONG ulTag;
    const char* lpszBook; // null: no book
    const char* lpszLong; // null: no name
    // Not necessarily a label: for the display name it is a sample text, and its measured width
    // gives the column its default width, as WidthsAndSortAreKeptPerBook checks.
    const char* lpszShort;
};

TEST_F(ColumnNames, StandardProviderAndNamedProperties) {
    // The same tag is tried against different books. 6006001E has a name in Beta, a personal book,
    // and none without a book or in Contacts. 8001001E is "Birthday" in Beta, but the same id with
    // another type, 80010003, has no name, nor has 8002, which the fixture does not define. In
    // Contacts 8001 stays nameless although the fixture calls it "Hobby".
    const NameCase cases[] = {
        {0x3001001E, nullptr, "Name", "Alexandra Richardson"},
        {0x3A24001E, nullptr, "Business Fax", "Bus. Fax"},
        {0x6006001E, nullptr, nullptr, nullptr},
        {0x6006001E, "Contacts", nullptr, nullptr},
        {0x6006001E, "Beta", "Custom Text 2", "Custom 2"},
        {0x600D0003, "Beta", "Times Used", "Used"},
        {0x8001001E, "Beta", "Birthday", "Birthday"},
        {0x80010003, "Beta", nullptr, nullptr},
        {0x8001001E, "Contacts", nullptr, nullptr},
        {0x8002001E, "Beta", nullptr, nullptr},
        {0x12340003, nullptr, nullptr, nullptr},
    };
    for (const NameCase& c : cases) {
        // A book is opened even for cases without one, because the object needs a name; what such
        // a case passes on is the null pointer.
        mapifixture::Book book(c.lpszBook ? c.lpszBook : "Beta");
        const ABACCESS* lpBook = c.lpszBook ? &book : nullptr;
        char *lpszLong = nullptr, *lpszShort = nullptr;
        const BOOL fNamed = DlgColLoadPropTagStrings(c.ulTag, lpBook, &lpszLong, &lpszShort);
        EXPECT_EQ(fNamed != FALSE, c.lpszLong != nullptr) << std::hex << c.ulTag;
        // With no place for the strings the function just tells whether a name exists, and it has
        // to agree with the full call.
        EXPECT_EQ(DlgColLoadPropTagStrings(c.ulTag, lpBook, nullptr, nullptr), fNamed);
        if (!fNamed) {
            EXPECT_EQ(lpszLong, nullptr);
            EXPECT_EQ(lpszShort, nullptr);
            continue;
        }
        EXPECT_STREQ(lpszLong, c.lpszLong);
        EXPECT_STREQ(lpszShort, c.lpszShort);
        UTLFreeString(lpszLong);
    }
}

TEST_F(ColumnNames, TheExportCopiesTheLongNameIntoTheCallersBuffer) {
    char sz[16];
    // Filled with a visible character, so that bytes the export leaves alone can be told from
    // those it clears.
    std::memset(sz, 'x', sizeof sz);
    // One byte holds just the terminator: the answer is 0 and the second byte is not touched.
    EXPECT_EQ(ABQueryPropTagString(nullptr, 0x3A24001E, sz, 1), 0);
    EXPECT_EQ(sz[0], '\0');
    EXPECT_EQ(sz[1], 'x');
    // Ten bytes leave room for nine characters, "Business " with its blank. The answer is 8, so
    // the blank at the cut is dropped.
    EXPECT_EQ(ABQueryPropTagString(nullptr, 0x3A24001E, sz, 10), 8);
    EXPECT_STREQ(sz, "Business");
    // Sixteen bytes hold the full name; the answer, 12, leaves out the terminator.
    EXPECT_EQ(ABQueryPropTagString(nullptr, 0x3A24001E, sz, sizeof sz), 12);
    EXPECT_STREQ(sz, "Business Fax");
    // A tag without a name also empties the buffer, which still held the text of the call before.
    EXPECT_EQ(ABQueryPropTagString(nullptr, 0x6006001E, sz, sizeof sz), 0);
    EXPECT_STREQ(sz, "");
}

TEST_F(ColumnNames, NamedPropertiesAreFoundByName) {
    mapifixture::Book beta("Beta");
    // The count is taken first, so that the check below sees just the calls made by the two
    // lookups in between.
    const size_t cBefore = mapifixture::LogLines("GetIDsFromNames").size();
    EXPECT_EQ(ABQueryPropTagFromString(&beta.Access(), "", FALSE), 0u);
    EXPECT_EQ(ABQueryPropTagFromString(&beta.Access(), nullptr, FALSE), 0u);
    // An empty or null name is answered with 0 without asking the provider.
    EXPECT_EQ(mapifixture::LogLines("GetIDsFromNames").size(), cBefore);
    // Compares the id alone and leaves the type half of the tag open.
    EXPECT_EQ(PROP_ID(ABQueryPropTagFromString(&beta.Access(), "Birthday", FALSE)), 0x8001u);
    EXPECT_EQ(ABQueryPropTagFromString(&beta.Access(), "Shoe Size", FALSE), 0u);
}

TEST_F(ColumnNames, BeforeTheLibraryStartsTheBufferIsStillCleared) {
    while (fABInitialized) ABDeinitialize();
    char sz[8] = "xxxxxxx";
    EXPECT_EQ(ABQueryPropTagString(nullptr, 0x3001001E, sz, sizeof sz), 0);
    // The whole buffer is cleared here, not just its first byte as in a call after the start. The
    // comparison is by length, because a string comparison would stop at the first zero.
    EXPECT_EQ(std::string(sz, sizeof sz), std::string(sizeof sz, '\0'));
    EXPECT_EQ(ABQueryPropTagFromString(nullptr, "Birthday", FALSE), 0u);
    // The call before the start is reported.
    EXPECT_FALSE(boxes_.Wait(1, dialogtest::kPatience).empty());
}

// ---- Preferences ----------------------------------------------------------------------------

// A book's column key values, written before the dialog starts.
struct ColumnPref {
    ULONG ulTag;
    // -1 is a value that really gets stored, for a column without a place, so "not written" needs
    // another number. In the same way 0 in fShown means hidden and cannot stand for a missing
    // value.
    LONG nPosition; // -2: not written
    LONG fShown;    // -1: not written
    LONG cxWidth;   // 0: not written
    const char* lpszSort;
};

// The key belongs to the book's name together with its provider id in hex. The caller closes it,
// and has to expect null when the key is missing and fCreate is 0.
HKEY BetaKey(LONG fCreate) {
    char* lpszHex = ABMapiConvertSBinaryToString(&kBXPABProviderId);
    HKEY hkey = PreOpenABKey(hkeyPreRoot, "Beta", lpszHex, fCreate);
    UTLMemFree(lpszHex);
    return hkey;
}

// An ASSERT here leaves only this helper, so the calling test would go on with the preferences
// written so far.
void WritePrefs(const std::vector<ColumnPref>& prefs) {
    HKEY hkeyBook = BetaKey(1);
    ASSERT_TRUE(hkeyBook);
    for (const ColumnPref& p : prefs) {
        HKEY hkey = PreOpenColKey(hkeyBook, p.ulTag, 1);
        ASSERT_TRUE(hkey);
        // A place of -1 is stored as the DWORD FFFFFFFF; ReadPref casts it back to -1.
        if (p.nPosition != -2)
            PreSetDWORDValue(hkey, Message(18281).c_str(), static_cast<ULONG>(p.nPosition));
        if (p.fShown != -1) PreSetYesNoValue(hkey, Message(18283).c_str(), p.fShown);
        if (p.cxWidth)
            PreSetDWORDValue(hkey, Message(19136).c_str(), static_cast<ULONG>(p.cxWidth));
        if (p.lpszSort) PreSetStringValue(hkey, Message(18284).c_str(), p.lpszSort);
        PreCloseKey(hkey);
    }
    PreCloseKey(hkeyBook);
}

// Position and shown of a column key of Beta; {-2, -1} when the key is missing.
std::pair<LONG, LONG> ReadPref(ULONG ulTag) {
    // Opened without creating, so that looking at a preference does not leave a key behind.
    HKEY hkeyBook = BetaKey(0);
    HKEY hkey = hkeyBook ? PreOpenColKey(hkeyBook, ulTag, 0) : nullptr;
    // The same markers as in ColumnPref. The place also stays -2 if the key exists without a
    // position value.
    std::pair<LONG, LONG> pref = {-2, -1};
    if (hkey) {
        ULONG ulPosition = 0;
        if (PreQueryDWORDValue(hkey, Message(18281).c_str(), &ulPosition))
            pref.first = static_cast<LONG>(ulPosition);
        pref.second = PreQueryYesNoValue(hkey, Message(18283).c_str());
        PreCloseKey(hkey);
    }
    if (hkeyBook) PreCloseKey(hkeyBook);
    return pref;
}

// Answers an empty string when the key or the value is missing, which differs from "CO.00000000",
// the stored form of "no primary key".
std::string PrimarySortValue() {
    HKEY hkeyBook = BetaKey(0);
    char sz[64] = "";
    ULONG cch = 0;
    if (hkeyBook) PreQueryStringValue(hkeyBook, Message(18282).c_str(), sz, sizeof sz, &cch);
    if (hkeyBook) PreCloseKey(hkeyBook);
    return sz;
}

// Both lists run in column order, so one index fits the name and the width.
struct Header {
    Texts names;
    std::vector<LONG> widths;
};

Header ReadHeader(HWND hwndDlg) {
    Header header;
    OnDialogThread(hwndDlg, [&] {
        // Null for the tab means the current one here and in the two calls below, so the header
        // read is that of whichever book is shown.
        const LONG cColumns = DlgColQueryColCount(hwndDlg, nullptr);
        for (LONG i = 0; i < cColumns; ++i) {
            char sz[81];
            DlgColQueryColName(hwndDlg, i, sz, sizeof sz, nullptr);
            header.names.push_back(sz);
            header.widths.push_back(DlgColQueryColWidth(hwndDlg, i, nullptr));
        }
    });
    return header;
}

// The display name of the current list's first row.
std::string FirstRow(HWND hwndDlg) {
    // Stays empty when the list has no row or the row has no display name. The text is copied
    // while still on the dialog's thread, as the pointer leads into the list's own row.
    std::string name;
    OnDialogThread(hwndDlg, [&] {
        HWND hwndList = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr)->hwndVLB;
        const LONG lTop = static_cast<LONG>(SendMessageA(hwndList, VLB_GETTOPINDEX, 0, 0));
        const LPSRowSet lpRows = DlgVLBoxGetMapiRowFromItemData(hwndList, lTop);
        const char* lpsz =
            lpRows ? ABMapiFindColStrInRow(&lpRows->aRow[0], PR_DISPLAY_NAME) : nullptr;
        name = lpsz ? lpsz : "";
    });
    return name;
}

class ColumnPrefs : public ColumnNames {};

constexpr ULONG kName = 0x3001001E, kMail = 0x3003001E, kPhone = 0x3A08001E, kCompany = 0x3A16001E;

TEST_F(ColumnPrefs, TheFirstFillShowsTheCurrentColumnsAndRecordsTheRest) {
    ABDLGREQUEST request = BetaRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        // The columns belong to the filled list, so the header is read only after the fill has
        // ended.
        WaitForFill(hwndDlg);
        EXPECT_EQ(ReadHeader(hwndDlg).names, (Texts{"Name", "E-mail Address", "Business Phone"}));
    });
    EXPECT_EQ(ReadPref(kName), std::make_pair(0L, 1L));
    EXPECT_EQ(ReadPref(kMail), std::make_pair(1L, 1L));
    EXPECT_EQ(ReadPref(kPhone), std::make_pair(2L, 1L));
    // Company and Birthday occur in the book but are not shown at first. They are recorded as
    // hidden and without a place, {-1, 0}, which is not the same as having no key, {-2, -1}.
    EXPECT_EQ(ReadPref(kCompany), std::make_pair(-1L, 0L));
    EXPECT_EQ(ReadPref(0x8001001E), std::make_pair(-1L, 0L));
}

TEST_F(ColumnPrefs, StoredPositionsOrderTheColumns) {
    // All five columns are written, so nothing is left to defaults: places 2, 0 and 1 for name,
    // mail and phone give mail, phone, name.
    WritePrefs({{kName, 2, 1, 0, nullptr},
                {kMail, 0, 1, 0, nullptr},
                {kPhone, 1, 1, 0, nullptr},
                {kCompany, -1, 0, 0, nullptr},
                {0x8001001E, -1, 0, 0, nullptr}});
    ABDLGREQUEST request = BetaRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        EXPECT_EQ(ReadHeader(hwndDlg).names, (Texts{"E-mail Address", "Business Phone", "Name"}));
    });
}

TEST_F(ColumnPrefs, AColumnWithoutAPlaceKeepsItAndThePlacesAreWrittenAgain) {
    // Mail is shown but has no place. It stays second, where the first fill puts it, between phone
    // at 0 and name, which had asked for 1.
    WritePrefs({{kName, 1, 1, 0, nullptr},
                {kMail, -1, 1, 0, nullptr},
                {kPhone, 0, 1, 0, nullptr},
                {kCompany, -1, 0, 0, nullptr},
                {0x8001001E, -1, 0, 0, nullptr}});
    ABDLGREQUEST request = BetaRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        EXPECT_EQ(ReadHeader(hwndDlg).names, (Texts{"Business Phone", "E-mail Address", "Name"}));
    });
    // The places are stored again as 0, 1, 2 without gaps or doubles: mail receives 1 and name
    // moves from 1 to 2.
    EXPECT_EQ(ReadPref(kPhone), std::make_pair(0L, 1L));
    EXPECT_EQ(ReadPref(kMail), std::make_pair(1L, 1L));
    EXPECT_EQ(ReadPref(kName), std::make_pair(2L, 1L));
}

TEST_F(ColumnPrefs, WidthsAndSortAreKeptPerBook) {
    // Only the width and the sort of the name are written; its place and visibility are left to
    // the first fill.
    WritePrefs({{kName, -2, -1, 150, "descending"}});
    ABDLGREQUEST request = BetaRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        EXPECT_EQ(ReadHeader(hwndDlg).widths[0], 150);
        // In descending order Bo Three comes before Ben Two and Bea One.
        EXPECT_EQ(FirstRow(hwndDlg), "Bo Three");
        const LONG nAlpha = dialogtest::TabIndex(hwndDlg, "Alpha");
        OnDialogThread(hwndDlg, [&] { ASSERT_TRUE(DlgTabsActivateTab(hwndDlg, nAlpha, 0)); });
        WaitForFill(hwndDlg);
        SIZE size = {};
        // Measured in the font of the column header, on the dialog's thread, so that the result
        // can be compared with the width the dialog worked out.
        OnDialogThread(hwndDlg, [&] {
            UTLStringDisplaySize(
                UTLQueryWindowFont(DlgTabsGetCurrentTabExtra(hwndDlg, nullptr)->hwndColumns),
                "Alexandra Richardson", &size);
        });
        // Alpha has no stored width and therefore gets the default, the sample text plus 12
        // pixels, and not the 150 of Beta.
        EXPECT_EQ(ReadHeader(hwndDlg).widths[0], size.cx + 12);
        EXPECT_EQ(FirstRow(hwndDlg), "Ada Alpha");
    });
    bool fDescending = false;
    // The log shows that the table itself was asked for the descending order, which the first row
    // alone would not prove.
    for (const std::string& line : mapifixture::LogLines("SortTable"))
        fDescending = fDescending || line.find("[3001001E desc") != std::string::npos;
    EXPECT_TRUE(fDescending);
}

TEST_F(ColumnPrefs, AStaleNamedSortKeyIsResetAndAKnownOneKept) {
    struct Case {
        const char* lpszStored;
        const char* lpszAfter;
    };
    // Beta defines 8001 and not 8005. The key naming 8005 is reset to zeros when the dialog opens,
    // while the one naming 8001 comes through unchanged.
    for (const Case& c : {Case{"CO.8005001E", "CO.00000000"}, Case{"CO.8001001E", "CO.8001001E"}}) {
        HKEY hkeyBook = BetaKey(1);
        PreSetStringValue(hkeyBook, Message(18282).c_str(), c.lpszStored);
        PreCloseKey(hkeyBook);
        ABDLGREQUEST request = BetaRequest();
        RunDialog(&request, [](HWND hwndDlg) { WaitForFill(hwndDlg); });
        EXPECT_EQ(PrimarySortValue(), c.lpszAfter);
    }
}

TEST_F(ColumnPrefs, MovingAColumnWritesThePlacesKeptNextTime) {
    ABDLGREQUEST request = BetaRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        OnDialogThread(hwndDlg, [&] {
            // The place comes first and the column to move second: the phone goes from 2 to 0, and
            // name and mail each shift one to the right.
            ASSERT_TRUE(MoveColumn(DlgTabsGetCurrentTabExtra(hwndDlg, nullptr), 0, 2));
        });
        EXPECT_EQ(ReadHeader(hwndDlg).names, (Texts{"Business Phone", "Name", "E-mail Address"}));
    });
    EXPECT_EQ(ReadPref(kPhone), std::make_pair(0L, 1L));
    EXPECT_EQ(ReadPref(kName), std::make_pair(1L, 1L));
    // The second dialog has nothing but the stored places to go by, so the same order proves that
    // they were written.
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        EXPECT_EQ(ReadHeader(hwndDlg).names, (Texts{"Business Phone", "Name", "E-mail Address"}));
    });
}

TEST_F(ColumnPrefs, DeletingAColumnKeepsTheNextWidthAndTheExtentFollows) {
    // Company and Birthday are written as hidden, so that exactly the three columns with known
    // widths are shown.
    WritePrefs({{kName, -2, -1, 100, nullptr},
                {kMail, -2, -1, 80, nullptr},
                {kPhone, -2, -1, 60, nullptr},
                {kCompany, -1, 0, 0, nullptr},
                {0x8001001E, -1, 0, 0, nullptr}});
    ABDLGREQUEST request = BetaRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        EXPECT_EQ(ReadHeader(hwndDlg).widths, (std::vector<LONG>{100, 80, 60}));
        LRESULT lExtent = 0;
        OnDialogThread(hwndDlg, [&] {
            // Removes the mail column. The phone moves up to index 1 and has to bring its own
            // width of 60 along, not take over the 80.
            ASSERT_TRUE(DlgColDeleteColumn(hwndDlg, 1, nullptr));
            lExtent = SendMessageA(DlgTabsGetCurrentTabExtra(hwndDlg, nullptr)->hwndVLB,
                                   VLB_GETHORIZONTALEXTENT, 0, 0);
        });
        EXPECT_EQ(ReadHeader(hwndDlg).widths, (std::vector<LONG>{100, 60}));
        // The horizontal extent is the sum of the widths left: 100 + 60.
        EXPECT_EQ(lExtent, 160);
    });
    // The deleted column keeps its key, now hidden and without a place, so it is not taken for a
    // new column next time.
    EXPECT_EQ(ReadPref(kMail), std::make_pair(-1L, 0L));
}

TEST_F(ColumnPrefs, ThePrimarySortKeyIsStoredUnlessItIsTheFirstColumn) {
    ABDLGREQUEST request = BetaRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        OnDialogThread(hwndDlg, [&] {
            TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
            EXPECT_TRUE(DlgColSetPrimarySortKey(lpTab, kPhone));
            EXPECT_EQ(DlgColQueryPrimarySortKey(lpTab), kPhone);
        });
        // The stored form is "CO." followed by the tag in eight hex digits.
        EXPECT_EQ(PrimarySortValue(), "CO.3A08001E");
        // The list is made to read its rows again under the new key, and the fill has to end
        // before the first row means anything.
        OnDialogThread(hwndDlg, [&] {
            DlgTabsForceTableAdviseSink(DlgTabsGetCurrentTabExtra(hwndDlg, nullptr));
        });
        WaitForFill(hwndDlg);
        // Ben Two and Bo Three both lack a phone, and Ben Two leads.
        EXPECT_EQ(FirstRow(hwndDlg), "Ben Two"); // rows without a phone come first
        OnDialogThread(hwndDlg, [&] {
            TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
            // The name is the first column, so choosing it amounts to having no separate key: the
            // query answers 0 and zeros are stored.
            EXPECT_TRUE(DlgColSetPrimarySortKey(lpTab, kName));
            EXPECT_EQ(DlgColQueryPrimarySortKey(lpTab), 0u);
        });
        EXPECT_EQ(PrimarySortValue(), "CO.00000000");
    });
}

class NoSorting : public dialogtest::Started {
protected:
    // The quirk makes the table refuse to sort; a single entry is enough, since the calls are
    // counted and not the order.
    NoSorting()
        : Started("mapistub-fixture 1\nprofile \"Default\" default\n"
                  "book b personal \"Beta\" quirks=sort-unsupported\n"
                  "entry b b1 person\n    3001001E \"Bea One\"\n") {}
};

TEST_F(NoSorting, ABookThatCannotSortIsNeverAskedAgain) {
    ABDLGREQUEST request = BetaRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WaitForFill(hwndDlg);
        OnDialogThread(hwndDlg, [&] {
            TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
            // The refused sort of the first fill must have cleared this flag, which is what the
            // refill below goes by.
            EXPECT_FALSE(lpTab->ulFlags & kTabCanSort);
            DlgTabsRefillCurrentTab(hwndDlg, lpTab);
        });
    });
    // Counted over the whole run: the first fill asked once, and the refill added no second
    // request.
    EXPECT_EQ(mapifixture::LogLines("SortTable").size(), 1u);
}

} // namespace
