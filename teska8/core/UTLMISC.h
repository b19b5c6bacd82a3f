// Texts by number, modal dialogs that the error manager knows about, and the window and
// drawing services the dialogs and controls share.
#pragma once

#include <windows.h>

#include <prsht.h>

// The number that never loads a text: it answers a writable scratch text of 511 '*'.
inline constexpr UINT IDS_SCRATCH_BUFFER = 16929;
inline constexpr int UTL_STRING_MAX = 511;

// Modal dialogs and property sheets of the library open now.
inline LONG cUTLModalDialogs = 0;

char* UTLLoadString(HINSTANCE hinst, UINT idText);
void UTLFreeString(char* lpsz);
INT_PTR UTLDialogBoxParam(HINSTANCE hinst, UINT idTemplate, HWND hwndOwner, DLGPROC lpfnDlgProc,
                          LPARAM lParamInit);
INT_PTR UTLDialogPropSheet(HWND hwndOwner, PROPSHEETHEADERA* lpHeader);

void UTLCenterWindow(HWND hwnd, BOOL fRepaint);
void UTLChangeDefaultButton(HWND hwndDlg, int idOld, int idNew);
BOOL UTLCheckFileExistance(const char* lpszPath);
BOOL UTLDragBitmap(HDC hdc, HBITMAP hbmImage, int xOld, int yOld, int xNew, int yNew, DWORD dwRop,
                   HBITMAP* lphbmSaveUnder);
BOOL DragBitmapSmall(HDC hdc, HBITMAP hbmImage, int xOld, int yOld, int xNew, int yNew, DWORD dwRop,
                     HBITMAP* lphbmSaveUnder);
void UTLDraw3DBorder(HWND hwnd, const RECT* lprc, int nStyle, int fInflate, BOOL fWindowDC);
BOOL UTLDrawBitmap(HDC hdc, HBITMAP hbm, int x, int y, DWORD dwRop, HBITMAP* lphbmSaveUnder);
BOOL UTLDrawPattern(HDC hdc, HBRUSH hbr, int x, int y, int cx, int cy, HBRUSH hbrBorder,
                    int cxBorder, int cyBorder, DWORD dwRop, HBITMAP* lphbmSaveUnder);
BOOL UTLDrawString(HDC hdc, BOOL fDisabled, const char* lpsz, int cch, RECT* lprc, UINT uFormat);
void UTLEnableAndShowWindow(HWND hwnd, BOOL fEnable, BOOL fShow);
LONG UTLFindMnemonicInString(const char* lpszLabel);
void UTLGetBitmapDimensions(HBITMAP hbm, int* lpcx, int* lpcy);
BOOL UTLIsPointInWindow(HWND hwnd, HWND hwndOfPoint, POINT pt);
BOOL UTLIsColorDisplay();
BOOL UTLIsRectInWindow(HWND hwnd, HWND hwndOfRect, const RECT* lprc);
BOOL UTLIsWndInCurrentProcess(HWND hwnd);
HFONT UTLQueryWindowFont(HWND hwnd);
int UTLRectHeight(const RECT* lprc);
int UTLRectWidth(const RECT* lprc);
void UTLSetEditControlTextLimit(HWND hwndDlg);
void UTLStripUnderLine(char* lpsz);
void UTLStringDisplaySize(HFONT hfont, const char* lpsz, SIZE* lpSize);

// Calls fn for every descendant of hwndParent whose class name is exactly "Edit".
void UTLForEachEditControl(HWND hwndParent, void (*fn)(HWND hwndEdit, void* lpv), void* lpv);
