// The main dialog's saved position, size, show state and layout.
#pragma once

#include <windows.h>

#include <cstddef>

#pragma pack(push, 1)

struct ABDLGPOSINFO {
    LONG nLayout; // 1 address list, 0 list, 2 none saved yet
    LONG xLeft;
    LONG yTop;
    LONG cxWidth;
    LONG cyHeight;
    LONG nShow; // 3 maximised, 1 otherwise
};

#pragma pack(pop)

static_assert(sizeof(ABDLGPOSINFO) == 24);

inline constexpr UINT kPositionKeyName = 18281;

// 1 when all six values were read; otherwise the defaults, and 0.
LONG DlgPosGetABDlgPosInfo(ABDLGPOSINFO* lpPosition);
// Takes the dialog's present place into the kept copy (written by the flush).
void DlgPosSaveABDlgPosInfo(HWND hwndDlg);
// Writes the kept copy when it differs from the registry; 1 when nothing failed.
LONG DlgPosFlushABDlgPosInfo();
// Forgets the kept copy, as at the start of a process.
void DlgPosResetForTesting();
