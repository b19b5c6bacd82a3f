// The target (group) list of the address-list layout: attached to each dialog, its controls
// chosen by the request's mode. Its entries come with the group list's own build.
#pragma once

#include <windows.h>

#include <mapidefs.h>

struct ABDLGEXTRA;
struct ABRowId;
struct TABEXTRA;

#pragma pack(push, 1)

// The group list's state, one per dialog.
struct GLBEXTRA {
    SBinary* lpGroupEntryId;
    SBinary* lpGroupInstanceKey;
    char szGroupName[256];
    LONG fChanged;
    LONG fRButtonDown;
    LONG nGroupItem;
    void* lpGroupTab;
};

#pragma pack(pop)

static_assert(sizeof(GLBEXTRA) == 280);

LONG DlgGroupInitialize();
void DlgGroupDeinitialize();
// Attaches the list to a new dialog and hides the controls the request's mode does not use;
// 0 makes the dialog fail.
LONG DlgGroupConnectToABDlg(ABDLGEXTRA* lpExtra);
void DlgGroupDisconnectFromABDlg(ABDLGEXTRA* lpExtra);
void DlgGroupApplyDefaults(ABDLGEXTRA* lpExtra);
LONG DlgGroupResetListbox(ABDLGEXTRA* lpExtra);
LRESULT DlgGroupHandleOwnerDrawMsg(HWND hwndDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
// 1 when the row (which stays the caller's) was added as an entry that no book holds.
LONG DlgGroupTrackUnknownRow(HWND hwndGroupList, LONG lTarget, const SRow* lpRow);

// What the tabs tell the list (its entries come with the list's own build, so these keep
// nothing yet): a tab closes; a tab's list was refilled; rows of a tab's book came, went or
// changed.
void DlgGroupTabClosing(TABEXTRA* lpTab);
void DlgGroupValidateGLBItems(HWND hwndDlg, HWND hwndList);
void DlgGroupRowAdded(TABEXTRA* lpTab, const SBinary* lpInstanceKey);
void DlgGroupRowDeleted(TABEXTRA* lpTab, const SPropValue* lpInstanceKey);
void DlgGroupUpdateRowReference(TABEXTRA* lpTab, const ABRowId* lpRowId, const SRow* lpRow);
// Adds the tab's selected entries to the group list under the target of the control given.
void DlgGroupDropVLBSelection(TABEXTRA* lpTab, HWND hwndTarget, LONG fMove);

// The list's entries, separators not counted; -1 without a list.
LONG DlgGroupCountLBoxItems(HWND hwndGroupList);
// The selected lines once separators are deselected; -1 without a list.
LONG DlgGroupQueryLBoxSelCount(HWND hwndGroupList);
// 1 when the current tab may close: no entry of the list came from it, or the user agreed.
LONG DlgGroupCanCloseCurrentTab(HWND hwndDlg);
// Makes the target (1 to 3) current; the old one becomes the previous target and both target
// buttons are drawn again.
void DlgGroupSetNewGroupTarget(ABDLGEXTRA* lpExtra, LONG lTarget);
// The commands of the list itself; they come with its entries.
void DlgGroupDeleteGLBSelItems(HWND hwndGroupList);
LONG DlgGroupSaveGroup(ABDLGEXTRA* lpExtra);
void DlgGroupHandleLBoxCommand(HWND hwndDlg, HWND hwndGroupList, UINT uCode);
