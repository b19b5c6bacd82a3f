// The target (group) list of the address-list layout: attached to each dialog, its controls
// chosen by the request's mode. Its entries come with the group list's own build.
#pragma once

#include <windows.h>

#include <mapidefs.h>

struct ABDLGEXTRA;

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
