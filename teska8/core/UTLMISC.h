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

// A heap copy of text idText of the module (at most 511 characters), freed with UTLFreeString;
// the shared empty text when there is none or no memory, so "" means "report tight memory".
char* UTLLoadString(HINSTANCE hinst, UINT idText);
// Frees a text of UTLLoadString; null and the shared empty text are let be.
void UTLFreeString(char* lpsz);
// Runs a modal dialog of the module's template counted in cUTLModalDialogs; answers what the
// dialog answered, -1 when it could not be made; redraws the owner after a dialog that ran.
INT_PTR UTLDialogBoxParam(HINSTANCE hinst, UINT idTemplate, HWND hwndOwner, DLGPROC lpfnDlgProc,
                          LPARAM lParamInit);
// The same for a property sheet; answers PropertySheet's result.
INT_PTR UTLDialogPropSheet(HWND hwndOwner, PROPSHEETHEADERA* lpHeader);

// Moves the window to the middle of the screen, keeping its size.
void UTLCenterWindow(HWND hwnd, BOOL fRepaint);
// Makes button idNew the dialog's default button in place of idOld.
void UTLChangeDefaultButton(HWND hwndDlg, int idOld, int idNew);
// TRUE when the file exists and can be opened for reading.
BOOL UTLCheckFileExistance(const char* lpszPath);
// Moves a drawn image from (xOld, yOld) to (xNew, yNew), restoring what was under it from
// *lphbmSaveUnder (required) and saving what is under the new place there; FALSE when it drew
// nothing.
BOOL UTLDragBitmap(HDC hdc, HBITMAP hbmImage, int xOld, int yOld, int xNew, int yNew, DWORD dwRop,
                   HBITMAP* lphbmSaveUnder);
// The same in three steps without an off-screen bitmap of both places.
BOOL DragBitmapSmall(HDC hdc, HBITMAP hbmImage, int xOld, int yOld, int xNew, int yNew, DWORD dwRop,
                     HBITMAP* lphbmSaveUnder);
// Draws a two-pixel 3-D frame around the rectangle (client or, with fWindowDC, window
// coordinates): nStyle 0 raised, 1 sunken; fInflate 1 draws it two pixels outside.
void UTLDraw3DBorder(HWND hwnd, const RECT* lprc, int nStyle, int fInflate, BOOL fWindowDC);
// Draws the bitmap at (x, y) with the raster operation, first saving what lies under it into
// *lphbmSaveUnder (a new bitmap; the old one is deleted) when that is given; TRUE when drawn.
BOOL UTLDrawBitmap(HDC hdc, HBITMAP hbm, int x, int y, DWORD dwRop, HBITMAP* lphbmSaveUnder);
// Fills the area with the brush inside a border of the given thickness painted with hbrBorder,
// saving what lies under it as UTLDrawBitmap does; TRUE when every part was painted.
BOOL UTLDrawPattern(HDC hdc, HBRUSH hbr, int x, int y, int cx, int cy, HBRUSH hbrBorder,
                    int cxBorder, int cyBorder, DWORD dwRop, HBITMAP* lphbmSaveUnder);
// DrawText of the text, in the grey text colour when fDisabled; TRUE when something was drawn.
BOOL UTLDrawString(HDC hdc, BOOL fDisabled, const char* lpsz, int cch, RECT* lprc, UINT uFormat);
// Enables or disables and shows (without activating) or hides the window; refuses a null one.
void UTLEnableAndShowWindow(HWND hwnd, BOOL fEnable, BOOL fShow);
// MAKELONG(character after the first '&', its position) of a label, or MAKELONG(first
// character, 0xFFFF) without one; MAKELONG(0, 0xFFFF) for a resource number or null.
LONG UTLFindMnemonicInString(const char* lpszLabel);
// The bitmap's width and height; 0 and 0 (reported) for a bitmap that cannot be read.
void UTLGetBitmapDimensions(HBITMAP hbm, int* lpcx, int* lpcy);
// TRUE when the point, in hwndOfPoint's client coordinates, lies in hwnd's client area (its
// right and bottom edges included).
BOOL UTLIsPointInWindow(HWND hwnd, HWND hwndOfPoint, POINT pt);
// TRUE when the screen shows more than two colours; decided once.
BOOL UTLIsColorDisplay();
// TRUE when the rectangle, in hwndOfRect's client coordinates, meets hwnd's client area.
BOOL UTLIsRectInWindow(HWND hwnd, HWND hwndOfRect, const RECT* lprc);
// TRUE when the window exists and belongs to the calling thread.
BOOL UTLIsWndInCurrentProcess(HWND hwnd);
// The window's font, or the system font when it has none.
HFONT UTLQueryWindowFont(HWND hwnd);
// Bottom minus top, right minus left; 0 for a null rectangle.
int UTLRectHeight(const RECT* lprc);
int UTLRectWidth(const RECT* lprc);
// Limits every "Edit" control of the dialog to 255 characters.
void UTLSetEditControlTextLimit(HWND hwndDlg);
// Removes single '&' mnemonic marks in place, keeping "&&" and double-byte characters whole.
void UTLStripUnderLine(char* lpsz);
// The text's extent in the font on the screen; 0 by 0 (and the tight-memory error) without a
// device context.
void UTLStringDisplaySize(HFONT hfont, const char* lpsz, SIZE* lpSize);

// Calls fn for every descendant of hwndParent whose class name is exactly "Edit".
void UTLForEachEditControl(HWND hwndParent, void (*fn)(HWND hwndEdit, void* lpv), void* lpv);

// TRUE before Windows version 4 (the low byte of GetVersion below 4), whose controls draw their
// edges in fixed colours rather than the system's.
BOOL UTLIsOldWindows();
// The colour the screen shows for cr.
COLORREF UTLNearestScreenColor(COLORREF cr);

// The highlight and shadow pens with which a control draws its raised and sunken edges.
struct UtlEdgePens {
    HPEN hpenHighlight = nullptr;
    HPEN hpenShadow = nullptr;
};
// The pens a control takes before Windows 4: the white stock pen and a 0x606060 pen, or the
// screen's colours nearest to 0xC0C0C0 and 0x606060.
enum class UtlOldEdges { kWhiteStock, kNearestGreys };
// Both pens, from Windows 4 on of COLOR_BTNHIGHLIGHT and COLOR_BTNSHADOW; one that cannot be
// made is null.
UtlEdgePens UTLMakeEdgePens(UtlOldEdges old);
// Deletes the pens that are not stock pens and nulls both.
void UTLDeleteEdgePens(UtlEdgePens& pens);
// The pen to draw with: the white (highlight) or black (shadow) stock pen for one not made.
HPEN UTLEdgeHighlight(const UtlEdgePens& pens);
HPEN UTLEdgeShadow(const UtlEdgePens& pens);
// After a system colour change, from Windows 4 on: both pens made anew; when either cannot be
// made, the tight-memory error of level 1 is reported and the old pens are kept.
void UTLRefreshEdgePens(UtlEdgePens& pens, UtlOldEdges old);
