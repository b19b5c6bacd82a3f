// The dialog's commands: the validation rules of buttons and menu items against dialog states,
// Enter without an OK button, the next and previous book wrapping, removing entries with the
// question, refresh, the Dial and Mail records, the find hint and the move-entries dialog.
#include <windows.h>

#include <gtest/gtest.h>
#include <mapidefs.h>

#include <string>
#include <vector>

#include "dialogtest.h"
#include "DLGCMD.h"
#include "DLGMAIN.h"
#include "DLGREPLY.h"
#include "DLGTABS.h"
#include "DLGVALID.h"
#include "DLGVLBOX.h"
#include "MPIDLG.h"
#include "VLBMAIN.h"

namespace {

using dialogtest::CurrentTab;
using dialogtest::Message;
using dialogtest::OnDialogThread;
using dialogtest::Request;
using dialogtest::RunDialog;
using dialogtest::TabTexts;
using Texts = std::vector<std::string>;

// Both buttons are asked for because a request without any button flag gets one added with a
// warning box, which would disturb the tests that count boxes.
constexpr ULONG kPlainFlags = ABDLG_OK | ABDLG_CANCEL;

// The shared book, two personal books, the referenced-names book and a read-only book.
constexpr const char* kBooks = R"(mapistub-fixture 1
profile "Default" default
book sab shared "System Addresses"
book a personal "Alpha"
book b personal "Beta"
book r personal "Referenced Names" kind=7
book ro generic:00112233445566778899AABBCCDDEEFF "Archive" readonly
entry sab s1 person
    3001001E "Sam Shared"
entry a a1 person
    3001001E "Ada Alpha"
entry b b1 person
    3001001E "Bea One"
entry b b2 person
    3001001E "Ben Two"
entry b b3 group
    3001001E "Bo Group"
entry ro o1 person
    3001001E "Old One"
)";

class Commands : public dialogtest::Started {
protected:
    // Each test gets these five books. Rows follow the order of the entries above, so in Beta row
    // 0 is Bea One, row 1 is Ben Two and row 2 is Bo Group.
    Commands() : Started(kBooks) {}
};

// Selects the current list's rows at those indexes (nothing else stays selected).
void Select(HWND hwndDlg, const std::vector<LONG>& rows) {
    // The list belongs to the dialog's thread, so the selection is changed there. The old
    // selection is cleared first, hence an empty row list leaves nothing selected.
    OnDialogThread(hwndDlg, [&] {
        TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
        DlgVLBoxDeselectAll(lpTab->hwndVLB);
        for (LONG i : rows) {
            // The callers count rows of the book's table, while the list wants its own item index.
            // The lookup supplies the item that carries that index.
            const VLBITEM* lpItem = AssignVLBItemByMapiRowIndex(lpTab, i);
            // A row that cannot be found ends only this lambda, with a recorded failure; the
            // calling test goes on.
            ASSERT_TRUE(lpItem);
            SendMessageA(lpTab->hwndVLB, VLB_SELECTITEM, 0, lpItem->nIndex);
        }
    });
}

// The case tables fill this by position: five button values, then six menu values. A field added
// or moved here shifts the meaning of each row of numbers below.
struct Enabled {
    bool fOk, fOkDefault, fNew, fRemove, fProperties;
    bool fMenuRename, fMenuDelete, fMenuMove, fMenuNext, fMenuOpen, fMenuSelectAll;
};

// Runs both validations itself and reads the outcome in the same call on the dialog's thread, so
// no other message can change the state in between.
Enabled Validate(HWND hwndDlg) {
    Enabled e = {};
    OnDialogThread(hwndDlg, [&] {
        ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
        // The controls must be validated before they are read; after a bare selection they could
        // still show the previous state.
        DlgValidValidateControls(lpExtra);
        HMENU hMenu = GetMenu(hwndDlg);
        DlgValidValidateMenu(lpExtra, hMenu);
        const auto on = [&](int id) { return IsWindowEnabled(GetDlgItem(hwndDlg, id)) != 0; };
        // GetMenuState returns all bits set for an item that does not exist, so a missing item
        // counts as disabled here rather than as enabled.
        const auto item = [&](UINT id) {
            return !(GetMenuState(hMenu, id, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED));
        };
        e.fOk = on(IDOK);
        // The low four bits of a button's style hold its type. Being the default button is checked
        // apart from being enabled, since the two are separate properties.
        e.fOkDefault =
            (GetWindowLongA(GetDlgItem(hwndDlg, IDOK), GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON;
        e.fNew = on(IDC_ADD_PBUTTON);
        e.fRemove = on(IDC_REMOVE_PBUTTON);
        e.fProperties = on(IDC_INFORMATION_PBUTTON);
        e.fMenuRename = item(ID_FILE_RENAME);
        e.fMenuDelete = item(ID_FILE_DELETE);
        e.fMenuMove = item(ID_EDIT_MOVE_NAME);
        e.fMenuNext = item(ID_VIEW_NEXT_BOOK);
        e.fMenuOpen = item(ID_FILE_OPEN);
        e.fMenuSelectAll = item(ID_EDIT_SELECT_ALL);
    });
    return e;
}

// One dialog state and what it must allow. In EveryEntry rows 0, 1 and 2 of Beta are chosen:
// Properties is off because it needs exactly one entry, and Select all is off because nothing is
// left to select. The single entry of Archive turns Select all off in the same way.
struct RuleCase {
    const char* lpszName;
    const char* lpszBook;
    std::vector<LONG> rows;
    Enabled want;
};

class Rules : public Commands, public testing::WithParamInterface<RuleCase> {};

TEST_P(Rules, ButtonsAndMenuItemsFollowTheDialogsState) {
    const RuleCase& c = GetParam();
    // Several rows can be chosen only with ABDLG_MULTISEL, which the TwoEntries and EveryEntry
    // cases need.
    ABDLGREQUEST request = Request(kPlainFlags | ABDLG_MULTISEL);
    RunDialog(&request, [&](HWND hwndDlg) {
        // The book is shown before rows are selected, because Select works on whichever tab is
        // current.
        dialogtest::ShowBook(hwndDlg, c.lpszBook);
        Select(hwndDlg, c.rows);
        const Enabled e = Validate(hwndDlg);
        EXPECT_EQ(e.fOk, c.want.fOk);
        EXPECT_EQ(e.fOkDefault, c.want.fOkDefault);
        EXPECT_EQ(e.fNew, c.want.fNew);
        EXPECT_EQ(e.fRemove, c.want.fRemove);
        EXPECT_EQ(e.fProperties, c.want.fProperties);
        EXPECT_EQ(e.fMenuRename, c.want.fMenuRename);
        EXPECT_EQ(e.fMenuDelete, c.want.fMenuDelete);
        EXPECT_EQ(e.fMenuMove, c.want.fMenuMove);
        EXPECT_EQ(e.fMenuNext, c.want.fMenuNext);
        EXPECT_EQ(e.fMenuOpen, c.want.fMenuOpen);
        EXPECT_EQ(e.fMenuSelectAll, c.want.fMenuSelectAll);
    });
}

// Columns: OK, OK default, New, Remove, Properties; menu Rename, Delete, Move, Next, Open,
// Select all.
INSTANTIATE_TEST_SUITE_P(
    States, Rules,
    testing::Values(
        RuleCase{"NothingChosen", "Beta", {}, {0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1}},
        RuleCase{"OneEntry", "Beta", {0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1}},
        RuleCase{"TwoEntries", "Beta", {0, 1}, {1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1}},
        RuleCase{"EveryEntry", "Beta", {0, 1, 2}, {1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0}},
        RuleCase{"ReadOnlyBook", "Archive", {0}, {1, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0}},
        RuleCase{"ReferencedNames", "Referenced Names", {}, {0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0}},
        RuleCase{"SharedBook", "System Addresses", {0}, {1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0}}),
    [](const auto& info) { return std::string(info.param.lpszName); });

// The buttons that follow the layout and the caller's Dial and Mail records.
struct RecordCase {
    const char* lpszName;
    ULONG ulFlags; // beyond OK, Cancel and several entries
    bool fDialRecord, fMailRecord;
    std::vector<LONG> rows;
    // A hidden button counts as false even if it is enabled, so false covers both "not offered"
    // and "offered but grey".
    bool fOk, fDial, fMail; // enabled (and shown)
};

class Records : public Commands, public testing::WithParamInterface<RecordCase> {};

void WINAPI IgnoreReply(void*, ABDLGFULL* lpReply) {
    // The handler receives the reply as its own and has to free it.
    ABFreeFullReply(lpReply);
}

TEST_P(Records, DialMailAndOkFollowTheRecordsAndTheLayout) {
    const RecordCase& c = GetParam();
    // The request keeps pointers to these two records, so they have to outlive RunDialog. Each has
    // a text and a handler, since a record lacking either is refused.
    ABDLGCALLBACK dial = {0, const_cast<char*>("Call"), IgnoreReply, nullptr};
    ABDLGCALLBACK mail = {0, const_cast<char*>("Send"), IgnoreReply, nullptr};
    ABDLGREQUEST request = Request(kPlainFlags | ABDLG_MULTISEL | c.ulFlags);
    // Without the flag the pointer stays as Request left it, which is how the two NoRecords cases
    // get the dialog's own choice of buttons.
    if (c.fDialRecord) request.lpDial = &dial;
    if (c.fMailRecord) request.lpMail = &mail;
    RunDialog(&request, [&](HWND hwndDlg) {
        dialogtest::ShowBook(hwndDlg, "Beta");
        Select(hwndDlg, c.rows);
        // Only the validation matters here; its result is dropped because the test looks at
        // visibility as well.
        Validate(hwndDlg);
        const auto on = [&](int id) {
            return dialogtest::Visible(hwndDlg, id) && IsWindowEnabled(GetDlgItem(hwndDlg, id));
        };
        EXPECT_EQ(on(IDOK), c.fOk);
        EXPECT_EQ(on(IDC_DIAL_PBUTTON), c.fDial);
        EXPECT_EQ(on(IDC_MAIL_PBUTTON), c.fMail);
    });
}

INSTANTIATE_TEST_SUITE_P(
    States, Records,
    testing::Values(
        // Without a record Dial dials one entry through the telephony service (Wine has one),
        // and Mail is not offered.
        RecordCase{"NoRecordsOneEntry", 0, false, false, {0}, true, true, false},
        RecordCase{"NoRecordsTwoEntries", 0, false, false, {0, 1}, true, false, false},
        RecordCase{"DialRecordNothingChosen", 0, true, false, {}, false, false, false},
        RecordCase{"DialRecordTwoEntries", 0, true, false, {0, 1}, true, true, false},
        RecordCase{"MailRecordTwoEntries", 0, false, true, {0, 1}, true, false, true},
        // In the address-list layout OK follows the (empty) address list, not the list's choice.
        RecordCase{"AddressListLayout", ABDLG_OPEN_LISTS, true, false, {0}, false, false, false}),
    [](const auto& info) { return std::string(info.param.lpszName); });

TEST_F(Commands, OpenIsOfferedOnlyWhileABookIsHidden) {
    // Alpha is hidden before the dialog starts. The Rules cases are the counterpart: with no book
    // hidden, each of them expects Open to be off.
    dialogtest::SetBookShown("Alpha", kBXPABProviderId, 0);
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) { EXPECT_TRUE(Validate(hwndDlg).fMenuOpen); });
}

// Two personal books, one of them the referenced-names book, so that the count of books and the
// count of tabs can differ once that one is hidden.
class OneBook : public dialogtest::Started {
protected:
    OneBook()
        : Started(R"(mapistub-fixture 1
profile "Default" default
book a personal "Alpha"
book r personal "Referenced Names" kind=7
entry a a1 person
    3001001E "Ada Alpha"
)") {}
};

TEST_F(OneBook, DeleteNeedsASecondPersonalBookAndNextASecondTab) {
    dialogtest::SetBookShown("Referenced Names", kBXPABProviderId, 0);
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        // Guards the premise: one tab remains while two personal books exist. Delete goes by the
        // books and stays on, Next goes by the tabs and is off.
        ASSERT_EQ(TabTexts(hwndDlg), (Texts{"Alpha"}));
        const Enabled e = Validate(hwndDlg);
        EXPECT_TRUE(e.fMenuDelete) << "the referenced-names book counts as a personal book";
        EXPECT_FALSE(e.fMenuNext);
        EXPECT_FALSE(e.fMenuMove);
    });
}

// ---- Enter, next and previous ---------------------------------------------------------------

TEST_F(Commands, EnterEndsWithOkOnlyWhenTheRequestHasAnOkButton) {
    // The wanted results are IDOK (1) and IDCANCEL (2). The same command is posted both times, so
    // the difference comes from the request's flags alone.
    for (const auto& [ulFlags, lWant] : {std::pair{kPlainFlags, 1L}, std::pair{ABDLG_CANCEL, 2L}}) {
        ABDLGREQUEST request = Request(ulFlags);
        const LONG lResult = RunDialog(&request, [](HWND hwndDlg) {
            // A zero lParam means that the command comes from no control, as with Enter or a menu
            // item.
            PostMessageA(hwndDlg, WM_COMMAND, IDOK, 0);
            dialogtest::FlushPosted(hwndDlg);
        });
        EXPECT_EQ(lResult, lWant) << ulFlags;
    }
}

TEST_F(Commands, NextAndPreviousBookWrapAround) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        const LONG cTabs = static_cast<LONG>(TabTexts(hwndDlg).size());
        // With only two tabs the last expectation, cTabs - 2, would be tab 0, the same as wrapping
        // forward. Three tabs keep the steps distinguishable.
        ASSERT_GE(cTabs, 3);
        const auto command = [hwndDlg](UINT id) {
            OnDialogThread(hwndDlg, [&] { DlgCmdHandleMenuCommand(hwndDlg, id, FALSE); });
            return CurrentTab(hwndDlg);
        };
        // Starts on the last tab so that the first step must wrap. With five tabs the path is 4,
        // then 0, back to 4, then 3.
        OnDialogThread(hwndDlg, [&] { DlgTabsActivateTab(hwndDlg, cTabs - 1, 1); });
        EXPECT_EQ(command(ID_VIEW_NEXT_BOOK), 0);
        EXPECT_EQ(command(ID_VIEW_PREV_BOOK), cTabs - 1);
        EXPECT_EQ(command(ID_VIEW_PREV_BOOK), cTabs - 2);
    });
}

// ---- Remove ----------------------------------------------------------------------------------

// The display names of the current book's rows, read from its table on the dialog's thread.
Texts BookNamesNow(HWND hwndDlg) {
    // Does not change threads itself, so it may be called only where the dialog's thread is
    // already running the code, such as in the condition of WaitOnDialog.
    return dialogtest::BookRowNames(&DlgTabsGetCurrentTabExtra(hwndDlg, nullptr)->access);
}

Texts BookNames(HWND hwndDlg) {
    Texts names;
    OnDialogThread(hwndDlg, [&] { names = BookNamesNow(hwndDlg); });
    return names;
}

// Waits until the current book holds just those names.
void ExpectNames(HWND hwndDlg, const Texts& names) {
    // Removing and copying finish some time after their command was posted, hence the wait. The
    // second reading prints both lists when the wait fails. Order counts in the comparison.
    EXPECT_TRUE(dialogtest::WaitOnDialog(hwndDlg, [&] { return BookNamesNow(hwndDlg) == names; }));
    EXPECT_EQ(BookNames(hwndDlg), names);
}

// The question differs for one entry (16939) and for several (16940). In TwoYes rows 0 and 2 go,
// Bea One and Bo Group, which leaves Ben Two.
struct RemoveCase {
    const char* lpszName;
    std::vector<LONG> rows;
    int nAnswer;
    UINT idQuestion;
    Texts left;
};

class Remove : public Commands, public testing::WithParamInterface<RemoveCase> {};

TEST_P(Remove, AsksAndRemovesOnlyOnYes) {
    const RemoveCase& c = GetParam();
    // The answer is set before the dialog runs, so it is ready when the question appears.
    boxes_.Answer(c.nAnswer);
    ABDLGREQUEST request = Request(kPlainFlags | ABDLG_MULTISEL);
    RunDialog(&request, [&](HWND hwndDlg) {
        dialogtest::ShowBook(hwndDlg, "Beta");
        Select(hwndDlg, c.rows);
        // Posted, not sent: the handler stays inside the modal question, and a sent message would
        // hold this function until it was answered.
        PostMessageA(hwndDlg, WM_COMMAND, MAKEWPARAM(IDC_REMOVE_PBUTTON, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hwndDlg, IDC_REMOVE_PBUTTON)));
        const auto boxes = boxes_.Wait(1, dialogtest::kPatience);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, Message(c.idQuestion));
        ExpectNames(hwndDlg, c.left);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Remove,
    testing::Values(RemoveCase{"OneYes", {1}, IDYES, 16939, {"Bea One", "Bo Group"}},
                    RemoveCase{"TwoYes", {0, 2}, IDYES, 16940, {"Ben Two"}},
                    RemoveCase{"OneNo", {0}, IDNO, 16939, {"Bea One", "Ben Two", "Bo Group"}}),
    [](const auto& info) { return std::string(info.param.lpszName); });

// ---- The find hint and the move dialog -------------------------------------------------------

TEST_F(Commands, TheFindHintCanBeTurnedOffForGood) {
    ABDLGREQUEST request = Request(kPlainFlags);
    RunDialog(&request, [](HWND hwndDlg) {
        // Switches the hint on whatever the stored setting is, so the test does not depend on
        // earlier runs.
        OnDialogThread(hwndDlg, [&] { DlgMainGetExtra(hwndDlg)->ulFlags |= kExtraFindHint; });
        PostMessageA(hwndDlg, WM_COMMAND, ID_EDIT_FIND, 0);
        const HWND hwndHint = dialogtest::WaitForModal("Find");
        ASSERT_TRUE(hwndHint);
        dialogtest::SaveScreenshot(hwndHint, "find_hint");
        // BM_SETCHECK sends no click notification, so it is the OK posted next that makes the
        // dialog act on the box.
        SendDlgItemMessageA(hwndHint, kFindHintNeverBox, BM_SETCHECK, BST_CHECKED, 0);
        PostMessageA(hwndHint, WM_COMMAND, IDOK, 0);
        // The flag may be read only after the hint has closed, because its OK is still in progress
        // until then.
        dialogtest::WaitGone(hwndDlg, hwndHint);
        // Starts as true so that a reading that never took place fails the test.
        bool fHint = true;
        OnDialogThread(hwndDlg,
                       [&] { fHint = DlgMainGetExtra(hwndDlg)->ulFlags & kExtraFindHint; });
        EXPECT_FALSE(fHint);
    });
}

TEST_F(Commands, MoveCopiesIntoTheChosenModifiableBook) {
    ABDLGREQUEST request = Request(kPlainFlags | ABDLG_MULTISEL);
    RunDialog(&request, [](HWND hwndDlg) {
        dialogtest::ShowBook(hwndDlg, "Beta");
        Select(hwndDlg, {0});
        PostMessageA(hwndDlg, WM_COMMAND, ID_EDIT_MOVE_NAME, 0);
        const HWND hwndMove = dialogtest::WaitForModal("Move Entries");
        ASSERT_TRUE(hwndMove);
        dialogtest::SaveScreenshot(hwndMove, "move_entries");
        HWND hwndList = GetDlgItem(hwndMove, 4096);
        Texts offered;
        const auto cItems = static_cast<int>(SendMessageA(hwndList, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < cItems; ++i) {
            char sz[256] = "";
            SendMessageA(hwndList, LB_GETTEXT, i, reinterpret_cast<LPARAM>(sz));
            offered.push_back(sz);
        }
        // Beta is absent because it is the current book, and Archive because it is read-only.
        EXPECT_EQ(offered, (Texts{"System Addresses", "Referenced Names", "Alpha"}))
            << "the other modifiable books in tab order";
        // Starting at -1 searches the whole list from the top. The match is by prefix, which is
        // unambiguous among these three names.
        SendMessageA(hwndList, LB_SELECTSTRING, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>("Alpha"));
        PostMessageA(hwndMove, WM_COMMAND, IDOK, 0);
        dialogtest::WaitGone(hwndDlg, hwndMove);
        // The dialog still shows Beta after the copy, so the target has to be shown before its
        // rows can be compared.
        dialogtest::ShowBook(hwndDlg, "Alpha");
        ExpectNames(hwndDlg, {"Ada Alpha", "Bea One"});
    });
}

} // namespace
