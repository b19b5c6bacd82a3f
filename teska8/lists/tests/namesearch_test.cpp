// The name search: a typed prefix moves the list to the first match and completes the field, a
// prefix nothing begins with leaves the list, descending columns are searched from their end,
// columns that cannot be searched have no field, texts left in other fields narrow the search,
// Backspace, Enter, the arrow keys and horizontal scrolling.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogtest.h"
#include "DLGCOL.h"
#include "DLGMAIN.h"
#include "DLGNC.h"
#include "DLGTABS.h"
#include "DLGVLBOX.h"
#include "liststest.h"

namespace {

using dialogtest::OnDialogThread;
using dialogtest::RunDialog;
using liststest::Selected;
using liststest::Tab;
using liststest::Texts;
using liststest::WaitForFill;

// The low word 001E is the MAPI string type. The same two tags appear as hex text in the fixture
// rows and in the logged searches that the tests look for, so the three places must agree.
constexpr ULONG kSurname = 0x3A11001E, kGivenName = 0x3A06001E;
// Column indexes count from 0. The book's own columns take 0 to 2 and AddNameColumns appends the
// surname before the given name, so swapping its two calls would exchange these values.
constexpr LONG kSurnameColumn = 3, kGivenNameColumn = 4;

std::string People(const char* lpszQuirks) {
    std::string fixture =
        "mapistub-fixture 1\nprofile \"Default\" default\nbook p personal \"People\"";
    // Quirks belong on the book's line, so they go in before its newline. An empty string leaves
    // the line without a quirks part.
    if (*lpszQuirks) fixture += std::string(" quirks=") + lpszQuirks;
    fixture += "\n";
    // The surnames are in ascending order with two beginning with "Sm", which lets a test move
    // from Smith to Smythe by typing one more letter.
    const char* rows[][3] = {{"Ann Adams", "Adams", "Ann"},
                             {"Bob Baker", "Baker", "Bob"},
                             {"Sam Smith", "Smith", "Sam"},
                             {"Sal Smythe", "Smythe", "Sal"},
                             {"Zoe Young", "Young", "Zoe"}};
    // Incremented before use, so the entries are named p1 to p5.
    int n = 0;
    for (const auto& row : rows)
        fixture += "entry p p" + std::to_string(++n) + " person\n    3001001E \"" + row[0] +
                   "\"\n    3A11001E \"" + row[1] + "\"\n    3A06001E \"" + row[2] + "\"\n";
    return fixture;
}

// The fixture text, kept for the store that reads it.
const char* PeopleFixture(const char* lpszQuirks) {
    // Static because the returned pointer must outlive this call. The next call assigns over the
    // same string, so a pointer from an earlier call must not be used after it.
    static std::string fixture;
    fixture = People(lpszQuirks);
    return fixture.c_str();
}

class PlainPeople : public dialogtest::Started {
protected:
    PlainPeople() : Started(PeopleFixture("")) {}
};

// The dialog with the surname and given-name columns behind the book's own three.
void AddNameColumns(HWND hwndDlg) {
    // The tab must have its windows and a finished refill before columns are added to it. The
    // additions then run on the dialog's thread.
    WaitForFill(hwndDlg);
    OnDialogThread(hwndDlg, [&] {
        DlgColAddColumn(hwndDlg, "Last Name", kSurname, nullptr);
        DlgColAddColumn(hwndDlg, "First Name", kGivenName, nullptr);
    });
}

// Null means that the tab has no field array or that the index lies beyond it. A column that
// cannot be searched still has a handle here, so callers test visibility separately.
HWND FieldOf(HWND hwndDlg, LONG iColumn) {
    HWND hwnd = nullptr;
    OnDialogThread(hwndDlg, [&] {
        const NCEXTRAINFO* lpNC = Tab(hwndDlg)->lpNC;
        if (lpNC->lphwndFields && iColumn < lpNC->cFields) hwnd = lpNC->lphwndFields[iColumn];
    });
    return hwnd;
}

// SetFocus works on windows of the calling thread's message queue, so the driver cannot call it
// directly.
void Focus(HWND hwndDlg, HWND hwnd) {
    OnDialogThread(hwndDlg, [&] { SetFocus(hwnd); });
}

// The log grows through the whole test, so a single count says little. TypeAndWait compares the
// counts from before and after typing.
size_t Searches() {
    return mapifixture::LogLines("FindRow").size();
}

// Types the text into the field with the focus and waits for the search its timer starts.
void TypeAndWait(HWND hwndDlg, HWND hwndField, const char* lpszText) {
    // Counted before the first character is posted. Counted later, a search that had already run
    // would be missed and the wait would time out.
    const size_t cBefore = Searches();
    for (const char* lpch = lpszText; *lpch; ++lpch)
        PostMessageA(hwndField, WM_CHAR, static_cast<BYTE>(*lpch), 1);
    EXPECT_TRUE(dialogtest::WaitOnDialog(hwndDlg, [&] {
        // One search can log several FindRow lines, as the refused equality search below does. A
        // new line alone is therefore not the end, and the flag must be clear too.
        return Searches() > cBefore && !Tab(hwndDlg)->lpNC->fSearching;
    })) << lpszText;
}

std::string Text(HWND hwnd) {
    return dialogtest::Text(hwnd);
}

// The end is exclusive. After a search the selected part is the completion, so the start equals
// the number of characters typed.
std::pair<DWORD, DWORD> Selection(HWND hwndField) {
    DWORD dwStart = 0, dwEnd = 0;
    SendMessageA(hwndField, EM_GETSEL, reinterpret_cast<WPARAM>(&dwStart),
                 reinterpret_cast<LPARAM>(&dwEnd));
    return {dwStart, dwEnd};
}

Texts ListSelection(HWND hwndDlg) {
    Texts names;
    OnDialogThread(hwndDlg, [&] { names = Selected(Tab(hwndDlg)->hwndVLB); });
    return names;
}

std::string Status(HWND hwndDlg) {
    std::string text;
    OnDialogThread(hwndDlg, [&] {
        // The caption is copied while still on the dialog's thread, so the caller holds no pointer
        // into the tab's data. A null caption reads as an empty string.
        const char* lpsz = Tab(hwndDlg)->lpNC->counter.lpszCaption;
        text = lpsz ? lpsz : "";
    });
    return text;
}

ABDLGREQUEST PlainRequest() {
    return dialogtest::Request(ABDLG_OK | ABDLG_CANCEL);
}

// The lower-case "sm" finds "Smith", and the field takes the spelling of the row found. The status
// text is the same before the search and after its success.
TEST_F(PlainPeople, APrefixMovesTheListToTheFirstMatchAndCompletesTheField) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        AddNameColumns(hwndDlg);
        HWND hwndField = FieldOf(hwndDlg, kSurnameColumn);
        ASSERT_TRUE(hwndField);
        Focus(hwndDlg, hwndField);
        EXPECT_EQ(Status(hwndDlg), dialogtest::Message(18848));
        TypeAndWait(hwndDlg, hwndField, "sm");
        EXPECT_EQ(Text(hwndField), "Smith");
        // Two characters were typed and "Smith" has five, so "ith" is selected and the next
        // character replaces it.
        EXPECT_EQ(Selection(hwndField), std::make_pair(DWORD{2}, DWORD{5}));
        EXPECT_EQ(ListSelection(hwndDlg), (Texts{"Sam Smith"}));
        EXPECT_EQ(Status(hwndDlg), dialogtest::Message(18848));
        testkit::SaveWindowPng(hwndDlg, "name_search");
        // Typing on replaces the completion and searches on from the current row.
        TypeAndWait(hwndDlg, hwndField, "y");
        EXPECT_EQ(Text(hwndField), "Smythe");
        // "y" replaced "ith", which makes the typed part "Smy", three characters long. "the" is
        // the new completion.
        EXPECT_EQ(Selection(hwndField), std::make_pair(DWORD{3}, DWORD{6}));
        EXPECT_EQ(ListSelection(hwndDlg), (Texts{"Sal Smythe"}));
    });
}

TEST_F(PlainPeople, APrefixNothingBeginsWithLeavesTheListWhereItWas) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        AddNameColumns(hwndDlg);
        HWND hwndField = FieldOf(hwndDlg, kSurnameColumn);
        Focus(hwndDlg, hwndField);
        TypeAndWait(hwndDlg, hwndField, "ba");
        EXPECT_EQ(ListSelection(hwndDlg), (Texts{"Bob Baker"}));
        TypeAndWait(hwndDlg, hwndField, "x");
        // The first search left "Baker" with "ker" selected. "x" replaces that part, and since
        // nothing matches, no completion follows.
        EXPECT_EQ(Text(hwndField), "Bax");
        EXPECT_EQ(ListSelection(hwndDlg), (Texts{"Bob Baker"}));
        EXPECT_EQ(Status(hwndDlg), dialogtest::Message(18850));
    });
}

// Descending, the rows run Young, Smythe, Smith, Baker, Adams. Going backward from the end, the
// first surname at or after "sm" is Smith, the same row that an ascending search finds.
TEST_F(PlainPeople, ADescendingColumnIsSearchedBackwardFromItsEnd) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        AddNameColumns(hwndDlg);
        OnDialogThread(hwndDlg, [&] { DlgColApplySortToAllColumns(hwndDlg, 1); });
        HWND hwndField = FieldOf(hwndDlg, kSurnameColumn);
        Focus(hwndDlg, hwndField);
        TypeAndWait(hwndDlg, hwndField, "sm");
        EXPECT_EQ(Text(hwndField), "Smith");
        EXPECT_EQ(ListSelection(hwndDlg), (Texts{"Sam Smith"}));
        // The selected row alone does not show how it was reached, so the log must also hold a
        // search with the backward flag and the end bookmark.
        bool fFromEnd = false;
        for (const std::string& line : mapifixture::LogLines("FindRow"))
            fFromEnd =
                fFromEnd || line.find("PROP(GE,3A11001E,\"sm\"),2,00000001") != std::string::npos;
        EXPECT_TRUE(fFromEnd);
        // The row found last still matches the longer text and is found again.
        TypeAndWait(hwndDlg, hwndField, "i");
        EXPECT_EQ(Text(hwndField), "Smith");
        EXPECT_EQ(ListSelection(hwndDlg), (Texts{"Sam Smith"}));
    });
}

// After "sm" the field holds "Smith" with "ith" selected. Backspace removes "ith" and the "m", and
// the remaining "S" is searched and completed to "Smith" again, now with four characters selected.
TEST_F(PlainPeople, BackspaceTakesTheCompletionAndATypedCharacterAndStartsAgain) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        AddNameColumns(hwndDlg);
        HWND hwndField = FieldOf(hwndDlg, kSurnameColumn);
        Focus(hwndDlg, hwndField);
        TypeAndWait(hwndDlg, hwndField, "sm");
        // Taken after the first search, so that a higher count at the end can come only from the
        // Backspace.
        const size_t cRestricts = mapifixture::LogLines("Restrict").size();
        TypeAndWait(hwndDlg, hwndField, "\b");
        EXPECT_EQ(Text(hwndField), "Smith");
        EXPECT_EQ(Selection(hwndField), std::make_pair(DWORD{1}, DWORD{5}));
        // The restrictions were made again: the search started at the top.
        EXPECT_GT(mapifixture::LogLines("Restrict").size(), cRestricts);
    });
}

TEST_F(PlainPeople, TextLeftInAnotherFieldNarrowsTheSearch) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        AddNameColumns(hwndDlg);
        HWND hwndSurname = FieldOf(hwndDlg, kSurnameColumn);
        HWND hwndGiven = FieldOf(hwndDlg, kGivenNameColumn);
        Focus(hwndDlg, hwndSurname);
        // The text is set without keystrokes, so there is no search to wait for before the focus
        // moves on.
        OnDialogThread(hwndDlg, [&] { SetWindowTextA(hwndSurname, "Smith"); });
        Focus(hwndDlg, hwndGiven);
        // Both Sam and Sal begin with "s". The surname left in the other field fits Sam's row
        // alone.
        TypeAndWait(hwndDlg, hwndGiven, "s");
        EXPECT_EQ(Text(hwndGiven), "Sam");
        EXPECT_EQ(ListSelection(hwndDlg), (Texts{"Sam Smith"}));
        // Leaving the strip empties every field.
        OnDialogThread(hwndDlg, [&] { DlgMainFocusToCurrentVLB(hwndDlg); });
        EXPECT_EQ(Text(hwndSurname), "");
        EXPECT_EQ(Text(hwndGiven), "");
    });
}

TEST_F(PlainPeople, EnterRightAfterEnteringTheStripActsOnTheDialog) {
    ABDLGREQUEST request = PlainRequest();
    // The result arrives once the dialog has closed, which the second Enter in the callback brings
    // about.
    const LONG lResult = RunDialog(&request, [](HWND hwndDlg) {
        AddNameColumns(hwndDlg);
        HWND hwndField = FieldOf(hwndDlg, kSurnameColumn);
        Focus(hwndDlg, hwndField);
        TypeAndWait(hwndDlg, hwndField, "ba");
        // After a search Enter only empties the fields.
        PostMessageA(hwndField, WM_CHAR, VK_RETURN, 1);
        EXPECT_TRUE(dialogtest::WaitOnDialog(hwndDlg, [&] { return Text(hwndField).empty(); }));
        EXPECT_TRUE(IsWindowVisible(hwndDlg));
        // Leaving the strip and entering it again ends the state after a search, so the next Enter
        // accepts the dialog instead of emptying the fields.
        OnDialogThread(hwndDlg, [&] { DlgMainFocusToCurrentVLB(hwndDlg); });
        Focus(hwndDlg, hwndField);
        // Posted rather than sent, so the driver does not wait inside a message that closes the
        // dialog. WaitGone then watches for the window to vanish.
        PostMessageA(hwndField, WM_CHAR, VK_RETURN, 1);
        EXPECT_TRUE(liststest::WaitGone(hwndDlg));
    });
    EXPECT_EQ(lResult, IDOK);
}

TEST_F(PlainPeople, TheArrowKeysMoveTheFocusIntoTheList) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        AddNameColumns(hwndDlg);
        HWND hwndField = FieldOf(hwndDlg, kSurnameColumn);
        Focus(hwndDlg, hwndField);
        SendMessageA(hwndField, WM_KEYDOWN, VK_DOWN, 1);
        OnDialogThread(hwndDlg, [&] {
            // GetFocus reports the focus of the calling thread's queue, so it has to run on the
            // dialog's thread.
            HWND hwndFocus = GetFocus();
            HWND hwndList = Tab(hwndDlg)->hwndVLB;
            // The focus may rest on the list control or on a child window of it, and both count as
            // being in the list.
            EXPECT_TRUE(hwndFocus == hwndList || GetParent(hwndFocus) == hwndList);
        });
    });
}

// A store with three quirks: one property refuses restrictions, batch restrictions are refused,
// and finding a surname by equality is too complex.
class RestrictedPeople : public dialogtest::Started {
protected:
    RestrictedPeople()
        : Started(PeopleFixture("restrict-unsupported:3A08001E,restrict-batch-unsupported,findrow-"
                                "eq:too-complex/3A11001E")) {}
};

TEST_F(RestrictedPeople, ColumnsThatCannotBeSearchedHaveNoField) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        AddNameColumns(hwndDlg);
        OnDialogThread(hwndDlg,
                       [&] { DlgColAddColumn(hwndDlg, "Times Used", 0x600D0003, nullptr); });
        struct Case {
            LONG iColumn;
            bool fShown;
        };
        // Name and e-mail are searched although a batch restriction is refused; the phone
        // column cannot be restricted; a number column is never searched.
        for (const Case& c :
             {Case{0, true}, Case{1, true}, Case{2, false}, Case{3, true}, Case{5, false}}) {
            HWND hwndField = FieldOf(hwndDlg, c.iColumn);
            // An unsearchable column has a field window too, hidden and disabled. This also stops
            // the checks below from running on a null handle.
            ASSERT_TRUE(hwndField) << c.iColumn;
            EXPECT_EQ(IsWindowVisible(hwndField) != FALSE, c.fShown) << c.iColumn;
            EXPECT_EQ(IsWindowEnabled(hwndField) != FALSE, c.fShown) << c.iColumn;
        }
    });
}

// The surname lookup by equality is refused, so the same value is searched again with "at or
// after". Both attempts must appear in the log, in that order.
TEST_F(RestrictedPeople, AProviderThatCannotFindByEqualityIsAskedForTheFirstRowAtOrAfter) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        AddNameColumns(hwndDlg);
        HWND hwndField = FieldOf(hwndDlg, kSurnameColumn);
        Focus(hwndDlg, hwndField);
        TypeAndWait(hwndDlg, hwndField, "smy");
        EXPECT_EQ(Text(hwndField), "Smythe");
        EXPECT_EQ(ListSelection(hwndDlg), (Texts{"Sal Smythe"}));
        // The search for the typed "smy" is logged as well. Filtering on the quoted full name
        // keeps just the lookups of the completed value.
        std::vector<std::string> lines;
        for (const std::string& line : mapifixture::LogLines("FindRow"))
            if (line.find("\"Smythe\"") != std::string::npos) lines.push_back(line);
        // An assertion, because the checks below index both lines.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("PROP(EQ,3A11001E,\"Smythe\"),0,00000000) -> 80040117"),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[1].find("PROP(GE,3A11001E,\"Smythe\"),0,00000000) -> 00000000"),
                  std::string::npos)
            << lines[1];
    });
}

// Adds nothing to PlainPeople. It gives the picture test a suite name of its own over the same
// store.
class PicturedPeople : public PlainPeople {};

TEST_F(PicturedPeople, ScrollingLessThanThePictureWidthMovesTheStripFurtherShiftsTheFields) {
    ABDLGREQUEST request = dialogtest::Request(ABDLG_OK | ABDLG_CANCEL | ABDLG_TYPE_BITMAPS);
    RunDialog(&request, [](HWND hwndDlg) {
        AddNameColumns(hwndDlg);
        OnDialogThread(hwndDlg, [&] {
            TABEXTRA* lpTab = Tab(hwndDlg);
            const LONG t = DlgVLBoxQueryTypeBmpWidth();
            // Keeps the offset t - 3 used below positive.
            ASSERT_GT(t, 4);
            auto left = [&](HWND hwnd, HWND hwndIn) {
                RECT rc = {};
                GetWindowRect(hwnd, &rc);
                // A RECT is two points, hence the 2. Mapping from the screen into the chosen
                // parent makes positions comparable.
                MapWindowPoints(nullptr, hwndIn, reinterpret_cast<POINT*>(&rc), 2);
                return rc.left;
            };
            HWND hwndField = lpTab->lpNC->lphwndFields[1];
            DlgNCHScroll(lpTab, 0);
            const LONG xList = left(lpTab->hwndVLB, hwndDlg);
            EXPECT_EQ(left(lpTab->hwndNC, hwndDlg), xList + t);
            // Measured against the strip, so the strip's own movement does not count as movement
            // of the field.
            const LONG xField = left(hwndField, lpTab->hwndNC);
            // The strip starts t to the right of the list and takes up the scrolling first. With t
            // = 16, an offset of 13 leaves it 3 to the right and the fields stay put.
            DlgNCHScroll(lpTab, t - 3);
            EXPECT_EQ(left(lpTab->hwndNC, hwndDlg), xList + 3);
            EXPECT_EQ(left(hwndField, lpTab->hwndNC), xField);
            // The strip stops at the list's left edge after t, and the remaining 20 shift the
            // fields inside it.
            DlgNCHScroll(lpTab, t + 20);
            EXPECT_EQ(left(lpTab->hwndNC, hwndDlg), xList);
            EXPECT_EQ(left(hwndField, lpTab->hwndNC), xField - 20);
        });
    });
}

} // namespace
