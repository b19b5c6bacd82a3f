// The book commands: new books and their name rules (length, parentheses, backslash, names
// taken in any letter case), showing hidden books, deleting, renaming and saving under a new
// name, the referenced-names book made at start-up, and copying entries between books with its
// duplicate questions, a read-only target and disabled entries passed over.
#include <windows.h>

#include <gtest/gtest.h>
#include <mapidefs.h>

#include <string>
#include <vector>

#include "dialogtest.h"
#include "DLGCMD.h"
#include "DLGMAIN.h"
#include "DLGTABS.h"
#include "DLGVLBOX.h"
#include "MPIDLG.h"
#include "PREMAIN.h"
#include "UTLMEM.h"
#include "VLBMAIN.h"

namespace {

using dialogtest::Message;
using dialogtest::OnDialogThread;
using dialogtest::Request;
using dialogtest::RunDialog;
using dialogtest::TabTexts;
using Texts = std::vector<std::string>;

// ABDLG_MULTISEL is among the flags because some copying tests below hold two of Beta's rows
// selected at once.
constexpr ULONG kPlainFlags = ABDLG_OK | ABDLG_CANCEL | ABDLG_MULTISEL;

// Beta's entries are not written in the order the tests count them. The row indexes in the copy
// cases follow the names: 0 Ada Alpha, 1 Ann Other, 2 Bo New, 3 Cy Sea. An entry added to Beta can
// therefore shift the indexes of the cases further down. "Referenced Names" and "Archive" start
// without entries, so whatever a test finds in them was put there by its own copy.
constexpr const char* kBooks = R"(mapistub-fixture 1
profile "Default" default
book sab shared "System Addresses"
book a personal "Alpha"
book b personal "Beta"
book r personal "Referenced Names" kind=7
book ro generic:00112233445566778899AABBCCDDEEFF "Archive" readonly
entry a a1 person
    3001001E "Ada Alpha"
    3003001E "ada@example.com"
entry a a2 person
    3001001E "Cy Sea"
entry b b1 person
    3001001E "Ada Alpha"
    3003001E "ada@example.com"
entry b b2 person
    3001001E "Ann Other"
    3003001E "ada@example.com"
entry b b3 person
    3001001E "Cy Sea"
entry b b4 person
    3001001E "Bo New"
)";

class Books : public dialogtest::Started {
protected:
    Books() : Started(kBooks) {}
};

// Runs a name dialog of the File menu: types the name and presses OK; answers whether the dialog
// closed (false: it stayed open after a refusal, and was cancelled).
bool TypeName(HWND hwndDlg, UINT idCommand, const char* lpszCaption, const std::string& name,
              const char* lpszShot = nullptr) {
    // Posted, not sent: the command runs a modal dialog, and a sent message would hold this thread
    // until that dialog ended, with nobody left to type the name.
    PostMessageA(hwndDlg, WM_COMMAND, idCommand, 0);
    const HWND hwndName = dialogtest::WaitForModal(lpszCaption);
    EXPECT_TRUE(hwndName) << lpszCaption;
    if (!hwndName) return false;
    // Control 4096 takes the name here; in the dialogs that open and delete books the same id is
    // the list box.
    SetDlgItemTextA(hwndName, 4096, name.c_str());
    if (lpszShot) dialogtest::SaveScreenshot(hwndName, lpszShot);
    // OK has to be enabled even for a name about to be refused, so a refusal comes from pressing
    // the button and not from a greyed one.
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hwndName, IDOK)));
    SendMessageA(hwndName, WM_COMMAND, IDOK, 0);
    // The modal loop ends after the message it handled: two turns of the queue see it through.
    dialogtest::FlushPosted(hwndDlg);
    dialogtest::FlushPosted(hwndDlg);
    // Read after both flushes, since an accepted dialog may still have its window right after OK
    // and would be taken for a refused one.
    const bool fClosed = !IsWindow(hwndName);
    // A dialog left open would keep its modal loop running over the main dialog, so it is
    // cancelled and waited for before the caller goes on.
    if (!fClosed) {
        PostMessageA(hwndName, WM_COMMAND, IDCANCEL, 0);
        dialogtest::WaitGone(hwndDlg, hwndName);
    }
    return fClosed;
}

// Compares the whole text and the letter case, so "Beta" is not found when the tab reads "Beta
// Renamed".
bool HasTab(HWND hwndDlg, const std::string& name) {
    for (const std::string& tab : TabTexts(hwndDlg))
        if (tab == name) return true;
    return false;
}

// ---- New books and the name rules ------------------------------------------------------------

struct NameCase {
    const char* lpszCase;
    std::string typed;
    // What TypeName must answer. It is true as well for a name that was shortened with a warning,
    // so a message does not imply that the dialog stayed open.
    bool fClosed;
    std::string tab; // the tab made, "" for none
    // String ids of the message boxes expected, in the order they appear.
    std::vector<UINT> messages;
};

class NewBook : public Books, public testing::WithParamInterface<NameCase> {};

// Counts the tabs before and after as well as looking for the name, so a refused name that slipped
// in under some other text would still fail the case. The boxes are compared as a full list, which
// also catches one that should not have appeared.
TEST_P(NewBook, FollowsTheNameRules) {
    const NameCase& c = GetParam();
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [&](HWND hwndDlg) {
        const size_t cTabs = TabTexts(hwndDlg).size();
        EXPECT_EQ(TypeName(hwndDlg, ID_FILE_NEW, "New Address Book", c.typed), c.fClosed);
        EXPECT_EQ(TabTexts(hwndDlg).size(), cTabs + (c.tab.empty() ? 0 : 1));
        if (!c.tab.empty()) {
            EXPECT_TRUE(HasTab(hwndDlg, c.tab));
        }
    });
    Texts texts;
    for (const auto& box : boxes_.Now()) texts.push_back(box.text);
    Texts want;
    // Of the ids used here 18507 is the one with a parameter, the name as it was cut: eighty times
    // "n" typed gives a text quoting seventy-nine.
    for (UINT id : c.messages)
        want.push_back(id == 18507 ? Message(id, {std::string(79, 'n')}) : Message(id));
    EXPECT_EQ(texts, want);
}

// The length cases sit on both sides of the limit: 79 characters pass silently, 80 are cut to 79
// with a warning and the book is still made. The last two cases collide with a personal and with
// the shared book, so a name has to be free across both kinds.
INSTANTIATE_TEST_SUITE_P(
    Names, NewBook,
    testing::Values(
        NameCase{"Plain", "Gamma", true, "Gamma", {}},
        NameCase{"SeventyNineCharacters", std::string(79, 'n'), true, std::string(79, 'n'), {}},
        NameCase{"EightyCharacters", std::string(80, 'n'), true, std::string(79, 'n'), {18507}},
        NameCase{"Parentheses", "Team (old)", false, "", {18731}},
        NameCase{"Backslash", "Team\\Sub", false, "", {18731}},
        NameCase{"TakenInOtherCase", "bETA", false, "", {16944}},
        NameCase{"TheSharedBooksName", "system addresses", false, "", {16944}}),
    [](const auto& info) { return std::string(info.param.lpszCase); });

TEST_F(Books, ABackslashNeverReachesTheRegistry) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        EXPECT_FALSE(TypeName(hwndDlg, ID_FILE_NEW, "New Address Book", "Team\\Sub"));
    });
    // A book key "AB.<id>.Team" with a subkey "Sub" is what a backslash would have made.
    char* lpszHex = ABMapiConvertSBinaryToString(&kBXPABProviderId);
    // The key a book named "Team" would have: the preferences root, "AB.", the provider id in hex
    // and the book's name, joined by dots.
    const std::string key =
        std::string(mapifixture::Preferences::kRoot) + "\\AB." + lpszHex + ".Team";
    UTLMemFree(lpszHex);
    HKEY hkey = nullptr;
    // The key is opened without being created, and an error of whatever code will do, because the
    // point is that nothing is there.
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &hkey), ERROR_SUCCESS);
}

// ---- Open, delete, rename, save as -----------------------------------------------------------

TEST_F(Books, OpenShowsAHiddenBookAgain) {
    // Hidden before the dialog starts, so the tab is missing from the outset and the book is
    // offered for opening.
    dialogtest::SetBookShown("Alpha", kBXPABProviderId, 0);
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        ASSERT_FALSE(HasTab(hwndDlg, "Alpha"));
        PostMessageA(hwndDlg, WM_COMMAND, ID_FILE_OPEN, 0);
        const HWND hwndOpen = dialogtest::WaitForModal("Open Address Book");
        ASSERT_TRUE(hwndOpen);
        dialogtest::SaveScreenshot(hwndOpen, "open_book");
        HWND hwndList = GetDlgItem(hwndOpen, 4096);
        // Alpha is the one hidden book, so a second row would mean that a book already shown is
        // offered again.
        EXPECT_EQ(SendMessageA(hwndList, LB_GETCOUNT, 0, 0), 1);
        // OK is pressed without touching the list, so the test also relies on the dialog having
        // its single row chosen already.
        PostMessageA(hwndOpen, WM_COMMAND, IDOK, 0);
        dialogtest::WaitGone(hwndDlg, hwndOpen);
        EXPECT_TRUE(HasTab(hwndDlg, "Alpha"));
    });
    // The stored setting went from 0 to 1, so the book stays shown after this dialog has ended. An
    // answer of -1 would mean that the book has no settings.
    EXPECT_EQ(dialogtest::BookShown("Alpha", kBXPABProviderId), 1);
}

TEST_F(Books, OpenWithEveryBookShownSaysSoAndEnds) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        // Called directly on the dialog's thread, with no modal window to wait for: with no book
        // hidden the function gives its message and returns, which lets RunDialog finish.
        OnDialogThread(hwndDlg, [&] { DlgTabsOpenExistingAB(hwndDlg); });
    });
    const auto boxes = boxes_.Wait(1, dialogtest::kPatience);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Message(18511));
}

TEST_F(Books, DeletingABookThatIsNotCurrentKeepsTheCurrentTab) {
    // The answer to the confirmation is set up beforehand, because the box comes up while the test
    // is waiting for the delete dialog to go.
    boxes_.Answer(IDYES);
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        const std::string current = TabTexts(hwndDlg)[dialogtest::CurrentTab(hwndDlg)];
        // The premise of the test: if Alpha were current, its deletion would have to change the
        // current tab.
        ASSERT_NE(current, "Alpha");
        PostMessageA(hwndDlg, WM_COMMAND, ID_FILE_DELETE, 0);
        const HWND hwndDelete = dialogtest::WaitForModal("Delete Address Books");
        ASSERT_TRUE(hwndDelete);
        dialogtest::SaveScreenshot(hwndDelete, "delete_books");
        HWND hwndList = GetDlgItem(hwndDelete, 4096);
        // With -1 as the index this clears the selection of the whole list, so a row the dialog
        // had chosen by itself is not deleted along with Alpha.
        SendMessageA(hwndList, LB_SETSEL, FALSE, -1);
        // Searching from -1 begins at the first row, and the match is on the whole string. LB_ERR
        // is negative, which the check below relies on.
        const LRESULT iAlpha = SendMessageA(hwndList, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                            reinterpret_cast<LPARAM>("Alpha"));
        ASSERT_GE(iAlpha, 0);
        SendMessageA(hwndList, LB_SETSEL, TRUE, iAlpha);
        PostMessageA(hwndDelete, WM_COMMAND, IDOK, 0);
        dialogtest::WaitGone(hwndDlg, hwndDelete);
        EXPECT_FALSE(HasTab(hwndDlg, "Alpha"));
        EXPECT_EQ(TabTexts(hwndDlg)[dialogtest::CurrentTab(hwndDlg)], current);
    });
    const auto boxes = boxes_.Wait(1, dialogtest::kPatience);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].text, Message(16938, {"Alpha", "Alpha"}));
    EXPECT_EQ(dialogtest::BookShown("Alpha", kBXPABProviderId), -1) << "its settings are gone";
}

TEST_F(Books, ARenamedBookKeepsItsTabAndOpensFirstNextTime) {
    ABDLGREQUEST request = Request(kPlainFlags);
    // The request keeps a pointer to this local, so it has to live until RunDialog returns.
    ABIDENT beta = {eABCont_IsBXPABProvider, const_cast<char*>("Beta"), 0, nullptr};
    request.lpInitialBook = &beta;
    RunDialog(&request, [](HWND hwndDlg) {
        EXPECT_TRUE(TypeName(hwndDlg, ID_FILE_RENAME, "Rename Address Book", "Beta Renamed",
                             "rename_book"));
        EXPECT_TRUE(HasTab(hwndDlg, "Beta Renamed"));
        EXPECT_FALSE(HasTab(hwndDlg, "Beta"));
    });
    // With no initial book named, the second dialog picks its tab from what the first one left
    // behind. Opening on "Beta Renamed" shows that the remembered book followed the new name.
    request.lpInitialBook = nullptr;
    RunDialog(&request, [](HWND hwndDlg) {
        EXPECT_EQ(TabTexts(hwndDlg)[dialogtest::CurrentTab(hwndDlg)], "Beta Renamed");
    });
    // The settings moved with the name: none remain under the old one, and the new one is marked
    // as shown.
    EXPECT_EQ(dialogtest::BookShown("Beta", kBXPABProviderId), -1);
    EXPECT_EQ(dialogtest::BookShown("Beta Renamed", kBXPABProviderId), 1);
}

// Uses the same name dialog as renaming, so the old tab is checked too: it is the presence of both
// that tells a copy from a rename.
TEST_F(Books, SaveAsAddsTheCopyAsATabAndKeepsTheBook) {
    ABDLGREQUEST request = Request(kPlainFlags);
    ABIDENT beta = {eABCont_IsBXPABProvider, const_cast<char*>("Beta"), 0, nullptr};
    request.lpInitialBook = &beta;
    RunDialog(&request, [](HWND hwndDlg) {
        EXPECT_TRUE(TypeName(hwndDlg, ID_FILE_SAVE_AS, "Save Address Book As", "Beta Copy",
                             "save_book_as"));
        EXPECT_TRUE(HasTab(hwndDlg, "Beta Copy"));
        EXPECT_TRUE(HasTab(hwndDlg, "Beta"));
    });
}

// The name cases above pass no screenshot name, so this run exists to save the picture of the
// dialog; its name is a plain one that is accepted.
TEST_F(Books, TheNewBookDialogIsKeptAsAScreenshot) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        EXPECT_TRUE(TypeName(hwndDlg, ID_FILE_NEW, "New Address Book", "Delta", "new_book"));
    });
}

// ---- The referenced-names book ---------------------------------------------------------------

class NoReferencedNames : public dialogtest::Started {
protected:
    // Unlike kBooks this text has no referenced-names book, so the one found by the test must come
    // from the start itself.
    NoReferencedNames()
        : Started(R"(mapistub-fixture 1
profile "Default" default
book a personal "Alpha"
entry a a1 person
    3001001E "Ada Alpha"
)") {}
};

TEST_F(NoReferencedNames, IsMadeAndShownAtStartUp) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        // The new book takes its name from string 19044, so the test asks for that string and not
        // for a literal.
        EXPECT_TRUE(HasTab(hwndDlg, Message(19044)));
        // Making the extra book must not make it the first one opened.
        EXPECT_EQ(TabTexts(hwndDlg)[dialogtest::CurrentTab(hwndDlg)], "Alpha");
    });
}

// ---- Copying between books -------------------------------------------------------------------

TABEXTRA* TabNamed(HWND hwndDlg, const char* lpszBook) {
    // The tabs end where DlgTabsGetTabExtra answers null. A book without a tab gives null here
    // too, so callers that dereference the result need a book that is shown.
    for (LONG i = 0; TABEXTRA* lpTab = DlgTabsGetTabExtra(hwndDlg, i); ++i)
        if (std::string(lpTab->lpIdent->lpszDisplayName) == lpszBook) return lpTab;
    return nullptr;
}

// Copies Beta's rows at those indexes (some greyed) into the target; the copy's answer.
BOOL CopyFromBeta(HWND hwndDlg, const char* lpszTarget, const std::vector<LONG>& rows,
                  const std::vector<LONG>& greyed = {}) {
    // Stays FALSE if an ASSERT in the lambda fails, since that leaves the lambda and not this
    // function.
    BOOL fCopied = FALSE;
    OnDialogThread(hwndDlg, [&] {
        // The source is whichever tab is current, so the caller has to show Beta first.
        TABEXTRA* lpBeta = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
        // Clears what the list had selected on its own; otherwise that row would be copied as
        // well.
        DlgVLBoxDeselectAll(lpBeta->hwndVLB);
        for (LONG i : rows) {
            // The caller's index counts rows of the table, while the list is addressed by its item
            // index, so one is translated into the other.
            const VLBITEM* lpItem = AssignVLBItemByMapiRowIndex(lpBeta, i);
            ASSERT_TRUE(lpItem);
            SendMessageA(lpBeta->hwndVLB, VLB_SELECTITEM, 0, lpItem->nIndex);
        }
        // Done after the selection, so the copy meets a chosen row that is disabled and not merely
        // one that was not chosen.
        for (LONG i : greyed)
            DlgVLBoxEnableSelItem(lpBeta->hwndVLB, AssignVLBItemByMapiRowIndex(lpBeta, i)->nIndex,
                                  0);
        // The answer is TRUE as soon as one entry has arrived, even if others were lost, as the
        // "SecondOfTwo" case shows.
        fCopied = DlgTabsDropVLBSelection(lpBeta, TabNamed(hwndDlg, lpszTarget));
    });
    return fCopied;
}

// Reads the names through the book's own access and not from the list on screen, so a copy counts
// only once it is in the book.
Texts NamesOf(HWND hwndDlg, const char* lpszBook) {
    Texts names;
    OnDialogThread(hwndDlg,
                   [&] { names = dialogtest::BookRowNames(&TabNamed(hwndDlg, lpszBook)->access); });
    return names;
}

struct CopyCase {
    const char* lpszCase;
    LONG nRow;
    // The button pressed in the question; without effect where no question is asked.
    int nAnswer;
    UINT idQuestion; // 0: none asked
    bool fCopied;
};

class CopyQuestions : public Books, public testing::WithParamInterface<CopyCase> {};

// Beta's rows in order: Ada Alpha (same address and name as in Alpha), Ann Other (same address,
// another name), Bo New, Cy Sea (no address, a name Alpha has).
TEST_P(CopyQuestions, AskBeforeADuplicateGoesIn) {
    const CopyCase& c = GetParam();
    // Set before the copy, which waits inside the question until it is answered.
    boxes_.Answer(c.nAnswer);
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [&](HWND hwndDlg) {
        dialogtest::ShowBook(hwndDlg, "Beta");
        const size_t cBefore = NamesOf(hwndDlg, "Alpha").size();
        EXPECT_EQ(CopyFromBeta(hwndDlg, "Alpha", {c.nRow}), c.fCopied);
        // Alpha starts with two entries: after a yes it has three, after a no still two.
        EXPECT_EQ(NamesOf(hwndDlg, "Alpha").size(), cBefore + (c.fCopied ? 1 : 0));
    });
    const auto boxes = boxes_.Now();
    if (!c.idQuestion) {
        EXPECT_TRUE(boxes.empty());
        return;
    }
    ASSERT_EQ(boxes.size(), 1u) << "a refusal raises no error";
    // The texts take different parameters: 16942 the name, 18448 the address and the target book,
    // 16943 these two and the name of the entry. The empty first list is not reached, because
    // cases without a question have returned above.
    const std::vector<std::vector<std::string>> params = {
        {}, {"Cy Sea"}, {"ada@example.com", "Alpha"}, {"ada@example.com", "Alpha", "Ann Other"}};
    const size_t iParams = c.idQuestion == 16942 ? 1 : c.idQuestion == 18448 ? 2 : 3;
    EXPECT_EQ(boxes[0].text, Message(c.idQuestion, params[iParams]));
}

// Row 0 is asked about twice, so that both answers are seen for the same question. Row 1 shares
// just the address and gets the question that also names the entry. Row 3 has no address, so its
// name is what matches.
INSTANTIATE_TEST_SUITE_P(Rows, CopyQuestions,
                         testing::Values(CopyCase{"SameAddressAndNameNo", 0, IDNO, 18448, false},
                                         CopyCase{"SameAddressAndNameYes", 0, IDYES, 18448, true},
                                         CopyCase{"SameNameNoAddress", 3, IDNO, 16942, false},
                                         CopyCase{"SameAddressOtherName", 1, IDYES, 16943, true},
                                         CopyCase{"NoDuplicate", 2, IDOK, 0, true}),
                         [](const auto& info) { return std::string(info.param.lpszCase); });

TEST_F(Books, AReadOnlyBookTakesNothing) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [this](HWND hwndDlg) {
        dialogtest::ShowBook(hwndDlg, "Beta");
        // Row 2, Bo New, would raise no duplicate question, so the one box expected below can only
        // be about the read-only target.
        EXPECT_FALSE(CopyFromBeta(hwndDlg, "Archive", {2}));
        EXPECT_TRUE(NamesOf(hwndDlg, "Archive").empty());
        // The error waits for the dialog's next idle moment.
        const auto boxes = boxes_.Wait(1, dialogtest::kPatience);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, Message(18732));
    });
}

struct FailedCopyCase {
    const char* lpszCase;
    std::vector<LONG> rows;
    // The fault for MapiStubSetFault: the call, the book it applies to and the error returned.
    const char* lpszFault;
    UINT idMessage;
    // Names that must reach the target. An empty list also means that the copy answers FALSE and
    // that the caption is the failure's.
    Texts copied;
};

class FailedCopies : public Books, public testing::WithParamInterface<FailedCopyCase> {};

// The captions of error categories 2 (a notice) and 3 (a failed operation).
constexpr UINT kNoticeCaption = 16738;
constexpr UINT kOperationCaption = 16739;

// A copy that loses entries says so: one entry, or some of several, in the notice's category
// when some came through, else in the failure's.
TEST_P(FailedCopies, SayWhatWasLost) {
    const FailedCopyCase& c = GetParam();
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [&](HWND hwndDlg) {
        dialogtest::ShowBook(hwndDlg, "Beta");
        // Set only when the dialog is up and Beta is shown, and cleared right after the copy, so
        // that the fault is in force for the copy alone.
        ASSERT_EQ(MapiStubSetFault(c.lpszFault), S_OK);
        EXPECT_EQ(CopyFromBeta(hwndDlg, "Referenced Names", c.rows), !c.copied.empty());
        MapiStubClearFaults();
        EXPECT_EQ(NamesOf(hwndDlg, "Referenced Names"), c.copied);
        // The error waits for the dialog's next idle moment.
        const auto boxes = boxes_.Wait(1, dialogtest::kPatience);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, Message(c.idMessage));
        EXPECT_EQ(boxes[0].caption, Message(c.copied.empty() ? kOperationCaption : kNoticeCaption));
    });
}

// The message goes by how many entries were asked for, the caption by whether one arrived. With
// "after=1" the first CreateEntry succeeds, so of rows 1 and 2 Ann Other arrives and Bo New is
// lost: 16957 under the notice's caption. With both lost the message is again 16957, but under the
// failure's caption.
INSTANTIATE_TEST_SUITE_P(
    Rows, FailedCopies,
    testing::Values(FailedCopyCase{"OneOfOne",
                                   {2},
                                   "IABContainer::CreateEntry@book:Referenced Names = 0x80004005",
                                   16956,
                                   {}},
                    FailedCopyCase{
                        "SecondOfTwo",
                        {1, 2},
                        "IABContainer::CreateEntry@book:Referenced Names = 0x80004005 after=1",
                        16957,
                        {"Ann Other"}},
                    FailedCopyCase{"BothOfTwo",
                                   {1, 2},
                                   "IABContainer::CreateEntry@book:Referenced Names = 0x80004005",
                                   16957,
                                   {}}),
    [](const auto& info) { return std::string(info.param.lpszCase); });

TEST_F(Books, GreyedEntriesAreNotCopied) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        dialogtest::ShowBook(hwndDlg, "Beta");
        // Rows 1 and 2 are selected and row 1 is greyed, so Bo New alone goes over and the answer
        // is still TRUE.
        EXPECT_TRUE(CopyFromBeta(hwndDlg, "Referenced Names", {1, 2}, {1}));
        EXPECT_EQ(NamesOf(hwndDlg, "Referenced Names"), (Texts{"Bo New"}));
    });
    // A greyed entry is passed over silently, unlike one that was lost to an error.
    EXPECT_TRUE(boxes_.Now().empty());
}

} // namespace
