// Validation of buttons and menu items: one rule per control id and per menu id, each deciding
// from the dialog's state alone and applying its answer itself.
#include "DLGVALID.h"

#include <windows.h>

#include <iterator>

#include "ABSTATE.h"
#include "DLGCLIP.h"
#include "DLGCMD.h"
#include "DLGDIAL.h"
#include "DLGFILT.h"
#include "DLGFUNCS.h"
#include "DLGGROUP.h"
#include "DLGHELP.h"
#include "DLGMAIN.h"
#include "DLGTABS.h"
#include "DLGVLBOX.h"
#include "MPIDLG.h"
#include "MPIUTIL.h"
#include "PREMAIN.h"
#include "PREUTIL.h"
#include "UTLASERT.h"
#include "UTLMISC.h"

namespace {

// Turns the dialog's present state into enabled, grayed and checked buttons and menu items. Two
// constant tables, one for controls and one for menu items, are indexed by command id counted from
// kFirstCommand, and the two functions at the end walk them and call each rule that is not null. A
// rule reads the request, the dialog flags, the current tab and the group list through the small
// helpers, then hands a yes or no to EnableControl or EnableItem. Nothing is remembered between
// calls, so a change of tab, selection or list shows only after the next walk. The walks ignore
// the rules' results; 1 or 0 matters only to rules that build on others.
struct CONTROLRULE;
struct MENURULE;
typedef LONG (*LPFNCONTROLRULE)(ABDLGEXTRA* lpExtra, int id, const CONTROLRULE* lpEntry);
typedef LONG (*LPFNMENURULE)(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE* lpEntry);

// The position in kControlRules gives the control id; the record itself holds no number. A null
// rule leaves the control as it is. The name is the id's spelling, which no rule reads.
struct CONTROLRULE {
    LPFNCONTROLRULE lpfnRule;
    const char* lpszName;
};

struct MENURULE {
    LPFNMENURULE lpfnRule;
    const char* lpszName;
};

// ---- The dialog's state, as the rules read it -----------------------------------------------

TABEXTRA* CurrentTab(const ABDLGEXTRA* lpExtra) {
    // Null when no tab is current, so the predicates below accept a null tab.
    return DlgTabsGetCurrentTabExtra(lpExtra->hwndDlg, nullptr);
}

bool HasWindows(const TABEXTRA* lpTab) {
    // A tab gets its windows on first activation. Test this before using hwndVLB, which means
    // nothing until then.
    return lpTab && lpTab->ulFlags & kTabHasWindows;
}

bool Modifiable(const TABEXTRA* lpTab) {
    // Reads the book's own flag, so it also answers for a tab that has no windows yet.
    return lpTab && lpTab->access.ulContainerFlags & AB_MODIFIABLE;
}

LONG BookType(const TABEXTRA* lpTab) {
    // Null must be accepted here: ValidateMenu_OstrelPABOrSAB asks for the type before it has
    // tested the tab.
    return lpTab ? lpTab->access.lType : -1;
}

// The entries selected in the current tab's list, 0 without its windows.
LONG Selected(const ABDLGEXTRA* lpExtra, LONG fCountDisabled) {
    TABEXTRA* lpTab = CurrentTab(lpExtra);
    return HasWindows(lpTab) ? DlgVLBoxGetSelCount(lpTab, fCountDisabled) : 0;
}

bool AddressListShown(const ABDLGEXTRA* lpExtra) {
    return (lpExtra->ulFlags & kExtraAddressListShown) != 0;
}

bool SingleList(const ABDLGEXTRA* lpExtra) {
    // ValidateMenu_GroupTarget and ValidateMenu_GroupSelect split on this flag: for a given
    // request one of them acts and the other leaves its items alone.
    return (lpExtra->lpRequest->ulFlags & ABDLG_NO_TARGET_TYPES) != 0;
}

HWND GroupList(const ABDLGEXTRA* lpExtra) {
    return GetDlgItem(lpExtra->hwndDlg, IDC_GROUP_LBOX);
}

// The group list's entries, separators not counted; -1 counts as 0.
LONG GroupEntries(const ABDLGEXTRA* lpExtra) {
    const LONG c = DlgGroupCountLBoxItems(GroupList(lpExtra));
    return c < 0 ? 0 : c;
}

bool MultiSelList(const ABDLGEXTRA* lpExtra) {
    const TABEXTRA* lpTab = CurrentTab(lpExtra);
    // HasWindows comes first because it also guards the dereference of lpTab.
    return HasWindows(lpTab) && DlgVLBoxIsMultiSel(lpTab->hwndVLB);
}

// ---- Applying an answer ---------------------------------------------------------------------

LONG EnableControl(const ABDLGEXTRA* lpExtra, int id, bool fEnable) {
    HWND hwndCtl = GetDlgItem(lpExtra->hwndDlg, id);
    if (!hwndCtl) return UTLAssertFail(__FILE__, __LINE__), 0;
    EnableWindow(hwndCtl, fEnable);
    // Answers the state asked for. EnableWindow's own result tells whether the window was disabled
    // before, so it is of no use to the callers.
    return fEnable ? 1 : 0;
}

LONG EnableItem(HMENU hMenu, UINT id, bool fEnable) {
    // EnableMenuItem answers the item's previous state, or -1 when the menu has no such id, so
    // only -1 is a failure. By command also finds items in submenus.
    if (EnableMenuItem(hMenu, id,
                       MF_BYCOMMAND | (fEnable ? MF_ENABLED : MF_GRAYED | MF_DISABLED)) == -1)
        return UTLAssertFail(__FILE__, __LINE__), 0;
    return fEnable ? 1 : 0;
}

void CheckItem(HMENU hMenu, UINT id, bool fCheck) {
    CheckMenuItem(hMenu, id, MF_BYCOMMAND | (fCheck ? MF_CHECKED : MF_UNCHECKED));
}

// The rules keep the names they are known by in the validation tables, group and item joined by
// an underscore.
// NOLINTBEGIN(readability-identifier-naming)

// ---- Shared rules ---------------------------------------------------------------------------

bool AnySelForControls(const ABDLGEXTRA* lpExtra) {
    if (AddressListShown(lpExtra)) {
        // While the address list is shown, its content counts and not its selection: one line is
        // enough. This is the raw line count, separators included; LB_ERR is negative and gives
        // false.
        const LRESULT c = SendMessageA(GroupList(lpExtra), LB_GETCOUNT, 0, 0);
        return c > 0;
    }
    return Selected(lpExtra, 0) != 0;
}

bool AnySelForMenu(const ABDLGEXTRA* lpExtra) {
    // Differs from the controls' version in leaving separators out: a group list holding one
    // separator and nothing else gives 0 here but 1 there. Without the address list both ask for a
    // selection in the book.
    return AddressListShown(lpExtra) ? GroupEntries(lpExtra) > 0 : Selected(lpExtra, 0) != 0;
}

LONG ValidateControl_AnySel(ABDLGEXTRA* lpExtra, int id, const CONTROLRULE*) {
    return EnableControl(lpExtra, id, AnySelForControls(lpExtra));
}

LONG ValidateControl_OneVLBSel(ABDLGEXTRA* lpExtra, int id, const CONTROLRULE*) {
    // Selected answers 0 for a tab without windows, so the button is then disabled as well.
    return EnableControl(lpExtra, id, Selected(lpExtra, 0) == 1);
}

LONG ValidateMenu_AnySel(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    return EnableItem(hMenu, id, AnySelForMenu(lpExtra));
}

LONG ValidateMenu_OneVLBSel(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    return EnableItem(hMenu, id, Selected(lpExtra, 0) == 1);
}

LONG ValidateMenu_MultiVLBSel(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    return EnableItem(hMenu, id, Selected(lpExtra, 0) != 0);
}

LONG ValidateMenu_HasCurrentTab(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    return EnableItem(hMenu, id, CurrentTab(lpExtra) != nullptr);
}

// OK follows the selection and is the default button exactly while it is enabled.
LONG ValidateControl_Exit(ABDLGEXTRA* lpExtra, int id) {
    // The enabling comes first, since its answer decides the button style below.
    const LONG fEnabled = ValidateControl_AnySel(lpExtra, id, nullptr);
    HWND hwndOk = GetDlgItem(lpExtra->hwndDlg, id);
    const LONG_PTR lStyle = GetWindowLongPtrA(hwndOk, GWL_STYLE);
    // BS_DEFPUSHBUTTON is the single bit 1 and BS_PUSHBUTTON is 0, so setting or clearing that bit
    // switches between the two kinds: 0x50010000 becomes 0x50010001 when enabled, and goes back
    // when disabled.
    const LONG_PTR lWanted =
        fEnabled ? lStyle | BS_DEFPUSHBUTTON : lStyle & ~static_cast<LONG_PTR>(BS_DEFPUSHBUTTON);
    // The style is sent only when it changes, so repeated validation does not repaint the button.
    // BM_SETSTYLE takes just the button styles, which lie in the low word; the mask drops the
    // window styles above them.
    if (lWanted != lStyle) {
        SendMessageA(hwndOk, BM_SETSTYLE, static_cast<WPARAM>(lWanted & 0xFFFF), TRUE);
        InvalidateRect(hwndOk, nullptr, TRUE);
    }
    return fEnabled;
}

// ---- Control rules --------------------------------------------------------------------------

LONG ValidateControl_AddName(ABDLGEXTRA* lpExtra, int id, const CONTROLRULE*) {
    return EnableControl(lpExtra, id, Modifiable(CurrentTab(lpExtra)));
}

LONG ValidateControl_CanDlgDance(ABDLGEXTRA* lpExtra, int id, const CONTROLRULE*) {
    HWND hwndCtl = GetDlgItem(lpExtra->hwndDlg, id);
    if (!hwndCtl) return UTLAssertFail(__FILE__, __LINE__), 0;
    // A hidden button keeps its state. IsWindowVisible is also false while the parent dialog is
    // hidden, so neither button is touched then.
    if (!IsWindowVisible(hwndCtl)) return 0;
    const ULONG ulFlags = lpExtra->lpRequest->ulFlags;
    // One rule serves the pair that opens and closes the address list. Only the button that fits
    // the present state is set: the opening one while the list is hidden, the closing one while it
    // is shown. The other returns 0 untouched.
    if (id == IDC_ADDRESS_LIST_PBUTTON) {
        if (AddressListShown(lpExtra)) return 0;
        return EnableControl(lpExtra, id, ulFlags & ABDLG_OPEN_LISTS);
    }
    if (!AddressListShown(lpExtra)) return 0;
    // The request must allow closing, and the group list must be empty: one remaining entry
    // disables the button, a lone separator does not.
    return EnableControl(lpExtra, id, ulFlags & ABDLG_CLOSE_LISTS && GroupEntries(lpExtra) <= 0);
}

LONG ValidateControl_GroupPButtons(ABDLGEXTRA* lpExtra, int id, const CONTROLRULE*) {
    return EnableControl(lpExtra, id, true);
}

LONG ValidateControl_Dial(ABDLGEXTRA* lpExtra, int id, const CONTROLRULE*) {
    // A request with its own lpDial may take several entries, so any selection will do. Otherwise
    // telephony must be available and exactly one entry selected; with two selected the button is
    // disabled.
    if (lpExtra->lpRequest->lpDial) return ValidateControl_AnySel(lpExtra, id, nullptr);
    return EnableControl(lpExtra, id, DlgDialIsTapiAvailable() && Selected(lpExtra, 0) == 1);
}

LONG ValidateControl_SelAddrPButton(ABDLGEXTRA* lpExtra, int id, const CONTROLRULE*) {
    // Only requests without target types use this button; the others use the To, Cc and Bc
    // buttons.
    return EnableControl(
        lpExtra, id, AddressListShown(lpExtra) && SingleList(lpExtra) && Selected(lpExtra, 0) != 0);
}

LONG ValidateControl_Mail(ABDLGEXTRA* lpExtra, int id, const CONTROLRULE*) {
    // Without lpMail the result is 0 but the button is not disabled; its state is left as it was.
    return lpExtra->lpRequest->lpMail ? ValidateControl_AnySel(lpExtra, id, nullptr) : 0;
}

bool RemoveAllowed(const ABDLGEXTRA* lpExtra) {
    // With the focus in the group list, removal concerns the list's own selection, so the current
    // book need not be modifiable. Otherwise entries leave the book itself, which must then allow
    // changes. The button and the Edit menu item share this test and so agree.
    if (lpExtra->ulFlags & kExtraFocusGroup)
        return DlgGroupQueryLBoxSelCount(GroupList(lpExtra)) > 0;
    return Selected(lpExtra, 0) != 0 && Modifiable(CurrentTab(lpExtra));
}

LONG ValidateControl_Remove(ABDLGEXTRA* lpExtra, int id, const CONTROLRULE*) {
    return EnableControl(lpExtra, id, RemoveAllowed(lpExtra));
}

LONG ValidateControl_SaveGroup(ABDLGEXTRA* lpExtra, int id, const CONTROLRULE*) {
    const TABEXTRA* lpTab = CurrentTab(lpExtra);
    if (!AddressListShown(lpExtra) || !HasWindows(lpTab) || !Modifiable(lpTab))
        return EnableControl(lpExtra, id, false);
    // The address list is known to be shown here, so this asks for lines in the group list, not
    // for a selection in the book.
    return ValidateControl_AnySel(lpExtra, id, nullptr);
}

// ---- Menu rules -----------------------------------------------------------------------------

LONG ValidateMenu_OstrelPABInstalled_Writable(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id,
                                              const MENURULE*) {
    const ULONG ulBoth = kExtraHasPab | kExtraHasModifiablePab;
    // Both bits must be set. A plain nonzero test would also pass with kExtraHasPab alone.
    return EnableItem(hMenu, id, (lpExtra->ulFlags & ulBoth) == ulBoth);
}

LONG ValidateMenu_FileOpen(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    return EnableItem(hMenu, id, DlgMainCountCurrentHiddenABs(lpExtra->hwndDlg, 0) > 0);
}

LONG ValidateMenu_FileDelete(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    // A count of 1 grays the item and 2 is enough. The current tab must also be modifiable,
    // although the dialog behind the command offers a list of books.
    return EnableItem(hMenu, id,
                      lpExtra->ulFlags & kExtraHasPab &&
                          DlgMainCountCurrentABs(lpExtra->hwndDlg, 1) >= 2 &&
                          Modifiable(CurrentTab(lpExtra)));
}

LONG ValidateMenu_FileRename(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    const TABEXTRA* lpTab = CurrentTab(lpExtra);
    // HasWindows also proves lpTab is not null before its flags are read. The referenced-names
    // book is excluded here but not by ValidateMenu_OstrelPAB_Writable, so it can be saved under a
    // new name but not renamed.
    return EnableItem(hMenu, id,
                      HasWindows(lpTab) && BookType(lpTab) == eABCont_IsBXPABProvider &&
                          !(lpTab->ulFlags & kTabIsRfq) && Modifiable(lpTab));
}

LONG ValidateMenu_OstrelPAB_Writable(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    const TABEXTRA* lpTab = CurrentTab(lpExtra);
    return EnableItem(hMenu, id,
                      HasWindows(lpTab) && BookType(lpTab) == eABCont_IsBXPABProvider &&
                          Modifiable(lpTab));
}

LONG ValidateMenu_FileShareAB(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    const TABEXTRA* lpTab = CurrentTab(lpExtra);
    if (!HasWindows(lpTab) || BookType(lpTab) != eABCont_IsBXPABProvider)
        return EnableItem(hMenu, id, false);
    // While the address list is shown this counts the group list's entries; otherwise it wants a
    // selection in the current book.
    return ValidateMenu_AnySel(lpExtra, hMenu, id, nullptr);
}

LONG ValidateMenu_FileImport(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    const TABEXTRA* lpTab = CurrentTab(lpExtra);
    // Asks for the tab's windows too, whereas adding a name needs only a modifiable book.
    return EnableItem(hMenu, id, HasWindows(lpTab) && Modifiable(lpTab));
}

LONG ValidateMenu_EditAddName(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    return EnableItem(hMenu, id, Modifiable(CurrentTab(lpExtra)));
}

LONG ValidateMenu_MultiVLBSelWritable(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    return EnableItem(hMenu, id, Selected(lpExtra, 0) != 0 && Modifiable(CurrentTab(lpExtra)));
}

LONG ValidateMenu_OstrelPABOrSAB(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    const TABEXTRA* lpTab = CurrentTab(lpExtra);
    const LONG lType = BookType(lpTab);
    return EnableItem(hMenu, id,
                      HasWindows(lpTab) &&
                          (lType == eABCont_IsBXPABProvider || lType == eABCont_IsBXSABProvider));
}

LONG ValidateMenu_EditDeselectAll(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    // A single-selection list keeps the item gray even with an entry selected.
    return EnableItem(hMenu, id, MultiSelList(lpExtra) && Selected(lpExtra, 0) != 0);
}

// The first enabled selected entry of the current list is a group.
bool FirstSelectedIsGroup(const ABDLGEXTRA* lpExtra) {
    // The caller must have made sure that a current tab with windows exists; the tab is used below
    // without a test.
    const TABEXTRA* lpTab = CurrentTab(lpExtra);
    LONG lData = -1;
    for (LONG f = DlgVLBoxGetFirstSelItem(lpTab->hwndVLB, &lData); f;
         f = DlgVLBoxGetNextSelItem(lpTab->hwndVLB, &lData)) {
        // Disabled entries are passed over, as in the count with fCountDisabled 0. With a disabled
        // person selected before an enabled group, the group decides.
        if (!DlgVLBoxIsItemEnabled(lpTab->hwndVLB, lData)) continue;
        const LPSRowSet lpRows = DlgVLBoxGetMapiRowFromItemData(lpTab->hwndVLB, lData);
        // The first enabled entry settles the answer and later ones are not looked at. A missing
        // or empty row set counts as no group.
        return lpRows && lpRows->cRows && ABMapiIsRowGroup(lpTab->access.lType, &lpRows->aRow[0]);
    }
    return false;
}

LONG ValidateMenu_EditGroup(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    // The order matters: MultiSelList proves the tab and its list exist before
    // FirstSelectedIsGroup uses them, and that walk runs only when exactly one entry is selected.
    return EnableItem(hMenu, id,
                      AddressListShown(lpExtra) && MultiSelList(lpExtra) &&
                          Selected(lpExtra, 0) == 1 && FirstSelectedIsGroup(lpExtra));
}

LONG ValidateMenu_EditMoveName(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    // Counts the writable books other than the current one, which cannot be its own target. One
    // writable tab that is current gives 1 - 1 = 0 and a gray item; the same tab with a read-only
    // book current stays at 1 and the item is enabled.
    LONG cOthers = DlgTabsQueryWritableTabCount(lpExtra->hwndDlg);
    if (Modifiable(CurrentTab(lpExtra))) --cOthers;
    return EnableItem(hMenu, id, Selected(lpExtra, 0) != 0 && cOthers > 0);
}

LONG ValidateMenu_EditPaste(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    // The clipboard is asked only when the current book could take the entries.
    return EnableItem(hMenu, id, Modifiable(CurrentTab(lpExtra)) && DlgClipIsABClipOnClipboard());
}

LONG ValidateMenu_EditRemoveName(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    return EnableItem(hMenu, id, RemoveAllowed(lpExtra));
}

LONG ValidateMenu_EditSaveGroup(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    const TABEXTRA* lpTab = CurrentTab(lpExtra);
    if (!AddressListShown(lpExtra) || !HasWindows(lpTab) || !Modifiable(lpTab))
        return EnableItem(hMenu, id, false);
    return ValidateMenu_AnySel(lpExtra, hMenu, id, nullptr);
}

LONG ValidateMenu_EditSelectAll(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    // Leaving here also protects the next line, which uses the current tab without testing it.
    if (!MultiSelList(lpExtra)) return EnableItem(hMenu, id, false);
    const ULONG cRows = ABMapiQueryRowCount(&CurrentTab(lpExtra)->access);
    // Disabled entries are counted because the row count includes them. With 10 rows all selected,
    // 3 of them disabled, this compares 10 with 10 and grays the item; counting only enabled
    // entries would give 7 and leave it enabled.
    return EnableItem(hMenu, id, static_cast<ULONG>(Selected(lpExtra, 1)) < cRows);
}

LONG ValidateMenu_ViewFilterBook(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    TABEXTRA* lpTab = CurrentTab(lpExtra);
    return EnableItem(hMenu, id, HasWindows(lpTab) && DlgFilterCanDefineFilter(lpTab));
}

LONG ValidateMenu_ViewFilterEnable(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    TABEXTRA* lpTab = CurrentTab(lpExtra);
    const LONG fEnabled = EnableItem(hMenu, id, lpTab && DlgFilterIsFilterActive(lpTab));
    // A nonzero fEnabled implies a tab, so the flags can be read. The check mark shows whether the
    // filter is switched on, the enabling whether there is one to switch; a grayed item is shown
    // unchecked.
    CheckItem(hMenu, id, fEnabled && lpTab->ulFlags & kTabFilterEnabled);
    return fEnabled;
}

LONG ValidateMenu_HasMultipleTabs(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    return EnableItem(hMenu, id, DlgTabsQueryTabCount(lpExtra->hwndDlg) > 1);
}

// The display-name order the preferences hold: 1 first name first ("FL"), 2 last name first
// ("LF"); a missing or other value stands for the default order.
LONG DisplayNameOrder() {
    constexpr ULONG kOrderValueName = 17797;
    constexpr ULONG kDefaultOrder = 19090;
    char* lpszName = UTLLoadString(hinstLanguage, kOrderValueName);
    char* lpszDefault = UTLLoadString(hinstLanguage, kDefaultOrder);
    // Starts empty so that a failed string load, which skips the query, leaves a text matching
    // neither order and the result is 0.
    char szOrder[8] = "";
    if (lpszName && *lpszName && lpszDefault)
        PreQueryStringValue_Default(hkeyPreRoot, lpszName, szOrder, sizeof szOrder, nullptr,
                                    lpszDefault);
    // The query uses both strings, so they are released only after it.
    UTLFreeString(lpszName);
    UTLFreeString(lpszDefault);
    // The comparison ignores case, so "fl" counts as "FL". Any other text gives 0, which the
    // caller shows as no check mark.
    return lstrcmpiA(szOrder, "FL") == 0 ? 1 : lstrcmpiA(szOrder, "LF") == 0 ? 2 : 0;
}

LONG ValidateMenu_ViewSortName(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    const TABEXTRA* lpTab = CurrentTab(lpExtra);
    const LONG fEnabled = EnableItem(
        hMenu, id,
        HasWindows(lpTab) && BookType(lpTab) == eABCont_IsBXPABProvider && Modifiable(lpTab));
    // The preferences are read only for an enabled item; a grayed one takes 0 and loses its check
    // mark.
    const LONG lOrder = fEnabled ? DisplayNameOrder() : 0;
    // The rule runs once for each of the two items. Order 1 checks the first-name item, while the
    // last-name item compares 1 with 2 and is cleared; order 0 clears both.
    CheckItem(hMenu, id, lOrder == (id == ID_SORT_FIRST_NAME ? 1 : 2));
    return fEnabled;
}

LONG ValidateMenu_GroupTarget(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    // Requests without target types leave these items untouched; ValidateMenu_GroupSelect handles
    // them.
    if (SingleList(lpExtra)) return 0;
    if (!AddressListShown(lpExtra)) {
        // The mark is cleared along with the graying, so no target from an earlier showing of the
        // address list stays checked.
        CheckItem(hMenu, id, false);
        return EnableItem(hMenu, id, false);
    }
    const LONG nTarget = lpExtra->nCurTarget;
    // A target outside 0 to AB_TARGET_TO asserts and leaves the item's state and mark alone.
    if (nTarget < 0 || nTarget > AB_TARGET_TO) return UTLAssertFail(__FILE__, __LINE__), 0;
    // Maps the target number to an item id: 1 gives ID_ADDRESS_BC, 2 the id after it,
    // ID_ADDRESS_CC. This depends on the target items having consecutive ids in the order of the
    // target numbers. Target 0 gives id 0, which matches none of the items, so all are unchecked.
    const UINT idChecked = nTarget ? ID_ADDRESS_BC + static_cast<UINT>(nTarget) - 1 : 0;
    CheckItem(hMenu, id, id == idChecked);
    return EnableItem(hMenu, id, true);
}

LONG ValidateMenu_GroupSelect(ABDLGEXTRA* lpExtra, HMENU hMenu, UINT id, const MENURULE*) {
    // The counterpart of ValidateMenu_GroupTarget: it acts only for requests without target types.
    if (!SingleList(lpExtra)) return 0;
    return EnableItem(hMenu, id, AddressListShown(lpExtra) && Selected(lpExtra, 0) != 0);
}

LONG ValidateMenu_HelpAvailable(ABDLGEXTRA*, HMENU hMenu, UINT id, const MENURULE*) {
    return EnableItem(hMenu, id, DlgHelpAvailable() != 0);
}

// NOLINTEND(readability-identifier-naming)

#define DLG_RULE(rule, id)                                                                         \
    { rule, #id }

// The rows must stand in the order of the control ids without a gap, since row i is applied to
// kFirstCommand + i. The id written in a row becomes text only, so swapped rows would still
// compile and give each control the other's rule. Rows with a null rule hold their place for
// controls that need no validation.
constexpr CONTROLRULE kControlRules[] = {
    DLG_RULE(nullptr, IDC_AB_TABS),
    DLG_RULE(ValidateControl_AddName, IDC_ADD_PBUTTON),
    DLG_RULE(ValidateControl_CanDlgDance, IDC_ADDRESS_LIST_PBUTTON),
    DLG_RULE(ValidateControl_GroupPButtons, IDC_BC_PBUTTON),
    DLG_RULE(ValidateControl_GroupPButtons, IDC_CC_PBUTTON),
    DLG_RULE(ValidateControl_CanDlgDance, IDC_CLOSE_LIST_PBUTTON),
    DLG_RULE(ValidateControl_Dial, IDC_DIAL_PBUTTON),
    DLG_RULE(nullptr, IDC_GROUP_LBOX),
    DLG_RULE(ValidateControl_SelAddrPButton, IDC_GROUP_SELADDR_PBUTTON),
    DLG_RULE(ValidateControl_OneVLBSel, IDC_INFORMATION_PBUTTON),
    DLG_RULE(ValidateControl_Mail, IDC_MAIL_PBUTTON),
    DLG_RULE(ValidateControl_Remove, IDC_REMOVE_PBUTTON),
    DLG_RULE(ValidateControl_SaveGroup, IDC_SAVEGROUP_PBUTTON),
    DLG_RULE(ValidateControl_GroupPButtons, IDC_TO_PBUTTON),
};

// Ordered by menu id in the same way. The ids start from the same kFirstCommand as the controls,
// so one number can mean both a control and a menu item; a control rule looks it up in the dialog,
// a menu rule in the menu.
constexpr MENURULE kMenuRules[] = {
    DLG_RULE(ValidateMenu_OstrelPABInstalled_Writable, ID_FILE_NEW),
    DLG_RULE(ValidateMenu_FileOpen, ID_FILE_OPEN),
    DLG_RULE(ValidateMenu_HasCurrentTab, ID_FILE_CLOSE),
    DLG_RULE(ValidateMenu_FileDelete, ID_FILE_DELETE),
    DLG_RULE(ValidateMenu_FileRename, ID_FILE_RENAME),
    DLG_RULE(ValidateMenu_OstrelPAB_Writable, ID_FILE_SAVE_AS),
    DLG_RULE(ValidateMenu_FileShareAB, ID_FILE_SHARE_AB),
    DLG_RULE(ValidateMenu_FileImport, ID_FILE_IMPORT),
    DLG_RULE(ValidateMenu_HasCurrentTab, ID_FILE_EXPORT),
    DLG_RULE(ValidateMenu_EditAddName, ID_EDIT_ADD_NAME),
    DLG_RULE(ValidateMenu_MultiVLBSel, ID_EDIT_COPY),
    DLG_RULE(ValidateMenu_MultiVLBSelWritable, ID_EDIT_CUT),
    DLG_RULE(ValidateMenu_OstrelPABOrSAB, ID_EDIT_CUSTOM_FIELDS),
    DLG_RULE(ValidateMenu_EditDeselectAll, ID_EDIT_DESELECT_ALL),
    DLG_RULE(ValidateMenu_EditGroup, ID_EDIT_EDIT_GROUP),
    DLG_RULE(ValidateMenu_OneVLBSel, ID_EDIT_EDIT_NAME),
    DLG_RULE(ValidateMenu_HasCurrentTab, ID_EDIT_FIND),
    DLG_RULE(ValidateMenu_EditMoveName, ID_EDIT_MOVE_NAME),
    DLG_RULE(ValidateMenu_EditPaste, ID_EDIT_PASTE),
    DLG_RULE(ValidateMenu_EditRemoveName, ID_EDIT_REMOVE_NAME),
    DLG_RULE(ValidateMenu_EditSaveGroup, ID_EDIT_SAVE_GROUP),
    DLG_RULE(ValidateMenu_EditSelectAll, ID_EDIT_SELECT_ALL),
    DLG_RULE(nullptr, ID_EDIT_PREFERENCES),
    DLG_RULE(ValidateMenu_ViewFilterBook, ID_VIEW_FILTER_BOOK),
    DLG_RULE(ValidateMenu_ViewFilterEnable, ID_VIEW_FILTER_ENABLE),
    DLG_RULE(ValidateMenu_HasMultipleTabs, ID_VIEW_NEXT_BOOK),
    DLG_RULE(ValidateMenu_HasMultipleTabs, ID_VIEW_PREV_BOOK),
    DLG_RULE(ValidateMenu_HasCurrentTab, ID_VIEW_REFRESH),
    DLG_RULE(ValidateMenu_ViewSortName, ID_SORT_FIRST_NAME),
    DLG_RULE(ValidateMenu_ViewSortName, ID_SORT_LAST_NAME),
    DLG_RULE(ValidateMenu_GroupTarget, ID_ADDRESS_BC),
    DLG_RULE(ValidateMenu_GroupTarget, ID_ADDRESS_CC),
    DLG_RULE(ValidateMenu_GroupTarget, ID_ADDRESS_TO),
    DLG_RULE(ValidateMenu_GroupSelect, ID_GENADDR_SELECT_ADDRESS),
    DLG_RULE(ValidateMenu_HelpAvailable, ID_HELP_AB_HELP),
    DLG_RULE(nullptr, ID_HELP_ABOUT),
    DLG_RULE(ValidateMenu_HelpAvailable, ID_HELP_HOW_DO_I),
    DLG_RULE(ValidateMenu_HelpAvailable, ID_HELP_HOW_TO_USE_HELP),
    DLG_RULE(nullptr, ID_DEBUG_CONFIGURE),
    DLG_RULE(nullptr, ID_DEBUG_BREAK),
};

#undef DLG_RULE

// Checks the length only, not the order: the 14 rows require the last control id to be
// kFirstCommand + 13. A new id needs its row at the matching position.
static_assert(std::size(kControlRules) == kLastControlCommand - kFirstCommand + 1);
static_assert(std::size(kMenuRules) == kLastMenuCommand - kFirstCommand + 1);

} // namespace

void DlgValidValidateControls(ABDLGEXTRA* lpExtra) {
    DBG_FUNCTION(MOD_DLGVALID, FN_DlgValidValidateControls);
    if (!lpExtra) return (void)UTLAssertFail(__FILE__, __LINE__);
    for (UINT i = 0; i < std::size(kControlRules); ++i)
        if (kControlRules[i].lpfnRule)
            kControlRules[i].lpfnRule(lpExtra, static_cast<int>(kFirstCommand + i),
                                      &kControlRules[i]);
    // OK has no row in the table and is handled separately. While it is hidden, its enabling and
    // default style are left alone.
    if (IsWindowVisible(GetDlgItem(lpExtra->hwndDlg, IDOK))) ValidateControl_Exit(lpExtra, IDOK);
}

void DlgValidValidateMenu(ABDLGEXTRA* lpExtra, HMENU hMenu) {
    DBG_FUNCTION(MOD_DLGVALID, FN_DlgValidValidateMenu);
    // Both arguments are needed: the rules read the dialog record without testing it and apply
    // their answers to this menu.
    if (!lpExtra || !hMenu) return (void)UTLAssertFail(__FILE__, __LINE__);
    for (UINT i = 0; i < std::size(kMenuRules); ++i)
        if (kMenuRules[i].lpfnRule)
            kMenuRules[i].lpfnRule(lpExtra, hMenu, kFirstCommand + i, &kMenuRules[i]);
    // The item with the id IDOK is enabled whatever is selected, unlike the OK button. The direct
    // call ignores a menu without that item, where EnableItem would assert.
    EnableMenuItem(hMenu, IDOK, MF_BYCOMMAND | MF_ENABLED);
}
