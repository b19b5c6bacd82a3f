// The column selection and sort dialogs, driven as a user drives them: OK only after a change,
// the width buttons' limits, several moves, a double click, an empty shown list, and the sort
// dialog's key and direction. Both dialogs are kept as screenshots.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogtest.h"
#include "DLGCOL.h"
#include "DLGCOL2.h"
#include "DLGMAIN.h"
#include "DLGTABS.h"
#include "liststest.h"

namespace {

using dialogtest::OnDialogThread;
using dialogtest::RunDialog;
using liststest::Click;
using liststest::Enabled;
using liststest::ListTexts;
using liststest::Notify;
using liststest::Tab;
using liststest::Texts;

// The first entry fills the six properties behind the six column names the tests expect: three
// shown at the start and three on offer. The second entry leaves mail address, phone and company
// empty.
constexpr const char* kBeta = R"(mapistub-fixture 1
profile "Default" default
book b personal "Beta"
entry b b1 person
    3001001E "Bea One"
    3003001E "bea@example.com"
    3A08001E "+1 555 0100"
    3A06001E "Bea"
    3A11001E "One"
    3A16001E "Acme Ltd"
entry b b2 person
    3001001E "Ben Two"
    3A06001E "Ben"
    3A11001E "Two"
)";

// The low word 001E is MAPI's string type. The sort tests compare whole tags, type included, with
// the primary sort key.
constexpr ULONG kName = 0x3001001E, kMail = 0x3003001E, kPhone = 0x3A08001E;

// Controls of the selection dialog.
enum : int {
    // These numbers hold for the selection dialog alone. The sort dialog uses 4096 and 4097 again
    // for ascending and descending and 4099 for its column list, so its tests write the numbers
    // out.
    kAdd = 4096,
    kAvailable = 4097,
    kFrame = 4099,
    kDemo = 4100,
    kDown = 4101,
    // The digit in a width button's name is its step in pixels: 100 becomes 102 with kWider2.
    kWider2 = 4103,
    kWider12 = 4104,
    kRemove = 4105,
    kShown = 4106,
    kNarrower2 = 4108,
    kNarrower12 = 4109,
    kUp = 4110,
};

class ColumnDialogs : public dialogtest::Started {
protected:
    ColumnDialogs() : Started(kBeta) {}
};

// Each test keeps the result in a local variable, because RunDialog gets its address and the
// request has to live as long as the dialog.
ABDLGREQUEST PlainRequest() {
    return dialogtest::Request(ABDLG_OK | ABDLG_CANCEL);
}

// Selects exactly the items of these texts in a multiple-selection list and tells the dialog.
void SelectOnly(HWND hwnd, int id, const Texts& texts) {
    // LB_SETSEL takes the index in lParam, and index -1 means every item, so this clears what an
    // earlier step left selected.
    SendDlgItemMessageA(hwnd, id, LB_SETSEL, FALSE, -1);
    for (const std::string& text : texts) {
        // Starting at -1 searches the whole list from the top.
        const LRESULT i = SendDlgItemMessageA(hwnd, id, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                              reinterpret_cast<LPARAM>(text.c_str()));
        // A failed ASSERT leaves only this helper, before the notification, and the calling test
        // goes on.
        ASSERT_GE(i, 0) << text;
        SendDlgItemMessageA(hwnd, id, LB_SETSEL, TRUE, i);
    }
    // A list box sends no LBN_SELCHANGE for a selection made by message. Without this the dialog
    // would not update its buttons and demonstration.
    Notify(hwnd, id, LBN_SELCHANGE);
}

// Opens the selection dialog of the current tab, runs the steps and closes it with the button.
void WithSelection(HWND hwndDlg, int idClose, const std::function<void(HWND)>& steps) {
    liststest::WaitForFill(hwndDlg);
    HWND hwndSel = liststest::OpenByCommand(hwndDlg, kColMenuColumns, "Columns");
    // The steps would otherwise run on a null window.
    ASSERT_TRUE(hwndSel);
    steps(hwndSel);
    // The steps may have closed the dialog themselves, so the button is pressed only while the
    // window exists.
    if (IsWindow(hwndSel)) Click(hwndSel, idClose);
    // Callers look at the header after this returns. Those that close with OK wait for the list to
    // fill again first; the one that cancels reads the header at once.
    EXPECT_TRUE(liststest::WaitGone(hwndSel));
}

// OK depends on whether something was moved, not on whether the lists differ from the start:
// adding Company and taking it out again gives the same three columns, yet OK stays enabled.
TEST_F(ColumnDialogs, OkIsEnabledOnlyAfterAChangeAndChangingBackStillCounts) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WithSelection(hwndDlg, IDCANCEL, [](HWND hwndSel) {
            EXPECT_EQ(ListTexts(hwndSel, kShown),
                      (Texts{"Name", "E-mail Address", "Business Phone"}));
            EXPECT_EQ(ListTexts(hwndSel, kAvailable),
                      (Texts{"Company", "First Name", "Last Name"}));
            // Taken before anything is selected, so the picture shows the dialog as it opens.
            testkit::SaveWindowPng(hwndSel, "column_selection");
            EXPECT_FALSE(Enabled(hwndSel, IDOK));
            SelectOnly(hwndSel, kAvailable, {"Company"});
            Click(hwndSel, kAdd);
            EXPECT_TRUE(Enabled(hwndSel, IDOK));
            SelectOnly(hwndSel, kShown, {"Company"});
            Click(hwndSel, kRemove);
            EXPECT_EQ(ListTexts(hwndSel, kShown),
                      (Texts{"Name", "E-mail Address", "Business Phone"}));
            EXPECT_TRUE(Enabled(hwndSel, IDOK));
        });
        // Cancel was pressed, so the moves made in the dialog must not have reached the header.
        EXPECT_EQ(liststest::HeaderNames(hwndDlg),
                  (Texts{"Name", "E-mail Address", "Business Phone"}));
    });
}

// Company stands above First Name in the source list, but after one Add with both selected First
// Name comes first in the shown list. The header must then take over the exact order of the shown
// list.
TEST_F(ColumnDialogs, SeveralMovesArriveInReverseOrderAndOkAppliesTheListsOrder) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WithSelection(hwndDlg, IDOK, [](HWND hwndSel) {
            SelectOnly(hwndSel, kAvailable, {"Company", "First Name"});
            Click(hwndSel, kAdd);
            EXPECT_EQ(ListTexts(hwndSel, kShown),
                      (Texts{"Name", "E-mail Address", "Business Phone", "First Name", "Company"}));
            // The source keeps a selection.
            EXPECT_EQ(SendDlgItemMessageA(hwndSel, kAvailable, LB_GETSEL, 0, 0), 1);
            SelectOnly(hwndSel, kShown, {"Company"});
            // Company is the last item, so it has no place to move down to.
            EXPECT_FALSE(Enabled(hwndSel, kDown));
            // Two moves bring Company from index 4 to 3 and then to 2, which also shows that it
            // stays selected after the first one.
            Click(hwndSel, kUp);
            Click(hwndSel, kUp);
            EXPECT_EQ(ListTexts(hwndSel, kShown),
                      (Texts{"Name", "E-mail Address", "Company", "Business Phone", "First Name"}));
            SelectOnly(hwndSel, kShown, {"Name"});
            // The same limit at the other end: Name is at index 0.
            EXPECT_FALSE(Enabled(hwndSel, kUp));
            Click(hwndSel, kDown);
            EXPECT_EQ(ListTexts(hwndSel, kShown),
                      (Texts{"E-mail Address", "Name", "Company", "Business Phone", "First Name"}));
        });
        // OK changes the columns of the tab, so the header is read only after the list has filled
        // again.
        liststest::WaitForFill(hwndDlg);
        EXPECT_EQ(liststest::HeaderNames(hwndDlg),
                  (Texts{"E-mail Address", "Name", "Company", "Business Phone", "First Name"}));
    });
}

TEST_F(ColumnDialogs, ADoubleClickMovesAnAvailableColumnToTheEnd) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WithSelection(hwndDlg, IDOK, [](HWND hwndSel) {
            SelectOnly(hwndSel, kAvailable, {"Last Name"});
            Notify(hwndSel, kAvailable, LBN_DBLCLK);
            const DWORD dwStart = GetTickCount();
            // The move may come after the notification has returned, so the list is polled for a
            // fourth item for up to five seconds. The unsigned difference stays right when the
            // tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms. On a timeout the comparison
            // below fails and prints the list.
            while (ListTexts(hwndSel, kShown).size() < 4 && GetTickCount() - dwStart < 5000)
                Sleep(5);
            EXPECT_EQ(ListTexts(hwndSel, kShown),
                      (Texts{"Name", "E-mail Address", "Business Phone", "Last Name"}));
        });
        liststest::WaitForFill(hwndDlg);
        EXPECT_EQ(liststest::HeaderNames(hwndDlg).back(), "Last Name");
    });
}

// The demonstration, the order and the width belong to a single column, so a second selected
// column switches them off. Remove works on several columns and stays enabled.
TEST_F(ColumnDialogs, TwoSelectedColumnsBlankTheDemonstrationAndDisableMovesAndWidths) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WithSelection(hwndDlg, IDCANCEL, [](HWND hwndSel) {
            SelectOnly(hwndSel, kShown, {"E-mail Address"});
            EXPECT_EQ(dialogtest::Text(GetDlgItem(hwndSel, kDemo)), "E-mail Address");
            SelectOnly(hwndSel, kShown, {"Name", "E-mail Address"});
            EXPECT_EQ(dialogtest::Text(GetDlgItem(hwndSel, kDemo)), "");
            for (int id : {kUp, kDown, kWider2, kWider12, kNarrower2, kNarrower12})
                EXPECT_FALSE(Enabled(hwndSel, id)) << id;
            EXPECT_TRUE(Enabled(hwndSel, kRemove));
        });
    });
}

TEST_F(ColumnDialogs, TheWidthButtonsKeepTheirLimits) {
    struct Case {
        LONG cxStart;
        int idButton;
        LONG cxAfter;
        bool fWider2, fWider12, fNarrower2, fNarrower12; // enabled at cxStart
    };
    // A width button is enabled only when its full step stays within 4 to 196, and a click stops
    // at the limit. At 16 a step of 12 lands exactly on 4 and is allowed; at 190 it would give
    // 202, so the button is disabled and the click ends at 196. The first and the last two rows
    // click a disabled button on purpose, which tests the limit in the handler itself.
    const Case cases[] = {
        {5, kNarrower2, 4, true, true, false, false},
        {16, kNarrower12, 4, true, true, true, true},
        {100, kWider2, 102, true, true, true, true},
        {190, kWider12, 196, true, false, true, true},
        {195, kWider2, 196, false, false, true, true},
    };
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [&](HWND hwndDlg) {
        WithSelection(hwndDlg, IDCANCEL, [&](HWND hwndSel) {
            // A frame 200 pixels wide limits the width to 196.
            HWND hwndFrame = GetDlgItem(hwndSel, kFrame);
            RECT rcWindow = {}, rcClient = {};
            GetWindowRect(hwndFrame, &rcWindow);
            GetClientRect(hwndFrame, &rcClient);
            // MoveWindow expects a child's position in its parent's client coordinates, while
            // GetWindowRect gives screen coordinates.
            MapWindowPoints(nullptr, hwndSel, reinterpret_cast<POINT*>(&rcWindow), 2);
            // The border is the window width less the client width. Adding it to 200 makes the
            // client area exactly 200 wide.
            const int cxBorder = (rcWindow.right - rcWindow.left) - rcClient.right;
            MoveWindow(hwndFrame, rcWindow.left, rcWindow.top, 200 + cxBorder,
                       rcWindow.bottom - rcWindow.top, TRUE);
            GetClientRect(hwndFrame, &rcClient);
            // The limit of 196 in the table is this width less 4, so the cases mean nothing with
            // another frame.
            ASSERT_EQ(rcClient.right, 200);
            SelectOnly(hwndSel, kShown, {"Name"});
            // The item data is the dialog's own column entry, reachable because the dialog runs in
            // the test's process. Writing to it sets any starting width without a series of
            // clicks.
            auto* lpEntry = reinterpret_cast<COLTABLEITEM*>(
                SendDlgItemMessageA(hwndSel, kShown, LB_GETITEMDATA, 0, 0));
            ASSERT_TRUE(lpEntry);
            for (const Case& c : cases) {
                lpEntry->cxWidth = c.cxStart;
                // Changing the entry alone updates nothing on screen; the notification makes the
                // dialog judge the buttons by the new width.
                Notify(hwndSel, kShown, LBN_SELCHANGE);
                EXPECT_EQ(Enabled(hwndSel, kWider2), c.fWider2) << c.cxStart;
                EXPECT_EQ(Enabled(hwndSel, kWider12), c.fWider12) << c.cxStart;
                EXPECT_EQ(Enabled(hwndSel, kNarrower2), c.fNarrower2) << c.cxStart;
                EXPECT_EQ(Enabled(hwndSel, kNarrower12), c.fNarrower12) << c.cxStart;
                Click(hwndSel, c.idButton);
                EXPECT_EQ(lpEntry->cxWidth, c.cxAfter) << c.cxStart;
                RECT rcDemo = {};
                GetWindowRect(GetDlgItem(hwndSel, kDemo), &rcDemo);
                // The demonstration control is as wide as the column, so its window shows the
                // width the dialog really applied.
                EXPECT_EQ(rcDemo.right - rcDemo.left, c.cxAfter) << c.cxStart;
            }
            EXPECT_TRUE(Enabled(hwndSel, IDOK));
        });
    });
}

// An empty shown list is a valid choice: OK must empty the header rather than keep the old
// columns.
TEST_F(ColumnDialogs, OkWithAnEmptyShownListTakesEveryColumnOut) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        WithSelection(hwndDlg, IDOK, [](HWND hwndSel) {
            SelectOnly(hwndSel, kShown, {"Name", "E-mail Address", "Business Phone"});
            Click(hwndSel, kRemove);
            EXPECT_TRUE(ListTexts(hwndSel, kShown).empty());
            EXPECT_FALSE(Enabled(hwndSel, kRemove));
        });
        liststest::WaitForFill(hwndDlg);
        EXPECT_TRUE(liststest::HeaderNames(hwndDlg).empty());
    });
}

// ---- Sort dialog ----------------------------------------------------------------------------

struct SortState {
    // 0 when no column has been made the primary key.
    ULONG ulKey;
    std::vector<LONG> directions;
};

SortState ReadSort(HWND hwndDlg) {
    SortState state = {};
    // The table is read on the dialog's thread and its directions are copied, so its pointer is
    // not used after this call.
    OnDialogThread(hwndDlg, [&] {
        state.ulKey = DlgColQueryPrimarySortKey(Tab(hwndDlg));
        LONG c = 0;
        const COLTABLEITEM* lpTable = DlgColQueryColTable(hwndDlg, &c, nullptr);
        for (LONG i = 0; i < c; ++i) state.directions.push_back(lpTable[i].fDescending);
    });
    return state;
}

TEST_F(ColumnDialogs, TheSortDialogShowsTheFirstColumnsDirectionAndAColumnAloneSetsTheKey) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        liststest::WaitForFill(hwndDlg);
        OnDialogThread(hwndDlg, [&] {
            // The starting state differs from the defaults, descending and keyed by the third
            // column, so the dialog has to show what is set and not merely its first choice.
            DlgColApplySortToAllColumns(hwndDlg, 1);
            ASSERT_TRUE(DlgColSetPrimarySortKey(Tab(hwndDlg), kPhone));
        });
        HWND hwndSort = liststest::OpenByCommand(hwndDlg, kColMenuSort, "Sort");
        ASSERT_TRUE(hwndSort);
        testkit::SaveWindowPng(hwndSort, "column_sort");
        EXPECT_EQ(IsDlgButtonChecked(hwndSort, 4097), BST_CHECKED);
        EXPECT_EQ(IsDlgButtonChecked(hwndSort, 4096), BST_UNCHECKED);
        char sz[64] = "";
        const LRESULT iSel = SendDlgItemMessageA(hwndSort, 4099, LB_GETCURSEL, 0, 0);
        SendDlgItemMessageA(hwndSort, 4099, LB_GETTEXT, iSel, reinterpret_cast<LPARAM>(sz));
        EXPECT_STREQ(sz, "Business Phone");
        EXPECT_FALSE(Enabled(hwndSort, IDOK));
        const LRESULT iMail =
            SendDlgItemMessageA(hwndSort, 4099, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                reinterpret_cast<LPARAM>("E-mail Address"));
        SendDlgItemMessageA(hwndSort, 4099, LB_SETCURSEL, iMail, 0);
        // LB_SETCURSEL sends no notification either, and OK would stay disabled.
        Notify(hwndSort, 4099, LBN_SELCHANGE);
        EXPECT_TRUE(Enabled(hwndSort, IDOK));
        Click(hwndSort, IDOK);
        EXPECT_TRUE(liststest::WaitGone(hwndSort));
        const SortState state = ReadSort(hwndDlg);
        EXPECT_EQ(state.ulKey, kMail);
        // Only the column was changed, so all three directions stay descending.
        EXPECT_EQ(state.directions, (std::vector<LONG>{1, 1, 1}));
    });
}

TEST_F(ColumnDialogs, ADirectionAloneSortsEveryColumnThatWayAndKeepsTheKey) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [](HWND hwndDlg) {
        liststest::WaitForFill(hwndDlg);
        // Sorting starts out descending, so that choosing ascending below is a real change.
        OnDialogThread(hwndDlg, [&] { DlgColApplySortToAllColumns(hwndDlg, 1); });
        HWND hwndSort = liststest::OpenByCommand(hwndDlg, kColMenuSort, "Sort");
        ASSERT_TRUE(hwndSort);
        // A double click before any change does not press OK.
        Notify(hwndSort, 4099, LBN_DBLCLK);
        EXPECT_TRUE(IsWindow(hwndSort));
        // BM_CLICK makes the button notify the dialog by itself, so no separate notification is
        // needed.
        SendDlgItemMessageA(hwndSort, 4096, BM_CLICK, 0, 0);
        EXPECT_TRUE(Enabled(hwndSort, IDOK));
        Click(hwndSort, IDOK);
        EXPECT_TRUE(liststest::WaitGone(hwndSort));
        const SortState state = ReadSort(hwndDlg);
        // No key was set before, and a change of direction must not make the selected column one.
        EXPECT_EQ(state.ulKey, 0u);
        EXPECT_EQ(state.directions, (std::vector<LONG>{0, 0, 0}));
    });
}

class NamelessBook : public dialogtest::Started {
protected:
    // Three of the four columns have binary or integer types. The fourth is a string column, but
    // it must not get a header item either.
    NamelessBook()
        : Started("mapistub-fixture 1\nprofile \"Default\" default\n"
                  "book g generic:47454E455249432D41422D50524F5631 \"Codes\" "
                  "columns=0FFF0102,0FFE0003,0FF60102,3FFE001E\n"
                  "entry g g1 person\n    3FFE001E \"x\"\n") {}
};

TEST_F(NamelessBook, TheSortDialogOfABookWithoutNamedColumnsSaysSoAndEnds) {
    ABDLGREQUEST request = PlainRequest();
    RunDialog(&request, [this](HWND hwndDlg) {
        liststest::WaitForFill(hwndDlg);
        EXPECT_TRUE(liststest::HeaderNames(hwndDlg).empty());
        // Posted, not sent: the message box is modal, and a sent command would not return until it
        // was closed.
        PostMessageA(hwndDlg, WM_COMMAND, kColMenuSort, 0);
        const auto boxes = boxes_.Wait(1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, dialogtest::Message(18720));
    });
}

} // namespace
