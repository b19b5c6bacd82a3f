// Popup buttons: push buttons that open a popup menu, in a pop-up style (the face shows the
// checked item) and a pop-down style (the face shows the caption), eight classes in all.
#pragma once

#include <windows.h>

#include <cstddef>

// Private messages of a popup button.
enum : UINT {
    kPopupSetGlyph = 0x1400,
    kPopupEnable = 0x1401,
    kPopupSetBitmap = 0x1402,
    kPopupSetString = 0x1403,
    kPopupSetFocusWindow = 0x1404,
    kPopupSetGlyphOnly = 0x1405,
};

// Notification codes a popup button sends its parent with its own id.
inline constexpr UINT kPopupPaintFace = 1;
inline constexpr UINT kPopupMenuClosed = 500;
inline constexpr UINT_PTR kPopupPressTimer = 8002;
inline constexpr int kPopupChildId = 0x1000;

#pragma pack(push, 1)

// The button record, in window long 0 of the frame; its fields keep the names by which
// their readers and writers are known.
struct BFRAME {
    BOOL BGlyph;      // NOLINT(readability-identifier-naming)
    BOOL BGlyphOnly;  // NOLINT(readability-identifier-naming)
    BOOL DefBtnPaint; // NOLINT(readability-identifier-naming)
    BOOL KBD;         // NOLINT(readability-identifier-naming)
    BOOL OwnerDraw;   // NOLINT(readability-identifier-naming)
    BOOL PopDown;     // NOLINT(readability-identifier-naming)
    LONG lSpare;
    char* BString;                              // NOLINT(readability-identifier-naming)
    HBITMAP BBitmap;                            // NOLINT(readability-identifier-naming)
    HWND Button;                                // NOLINT(readability-identifier-naming)
    HWND SetFocus;                              // NOLINT(readability-identifier-naming)
    HMENU Menu;                                 // NOLINT(readability-identifier-naming)
    HMENU OrigMenu;                             // NOLINT(readability-identifier-naming)
    LONG MenuSelMode;                           // NOLINT(readability-identifier-naming)
    USHORT MenuSEL;                             // NOLINT(readability-identifier-naming)
    void(CALLBACK* BDownCBack)(HWND hwndFrame); // NOLINT(readability-identifier-naming)
    WNDPROC DefProc;                            // NOLINT(readability-identifier-naming)
};

#pragma pack(pop)

static_assert(sizeof(BFRAME) == 66);
static_assert(offsetof(BFRAME, MenuSEL) == 56);

// Registers the eight classes; 0 when one cannot be registered.
BOOL DlgPopupInitPopupHandler();
void DlgPopupDeinitPopupHandler();
// Attaches a menu (no item may have id 0xFFFF); the previous menu goes back to the caller.
HMENU DlgPopupSetPopupMenu(HWND hwndFrame, HMENU hMenu);
HMENU DlgPopupGetPopupMenu(HWND hwndFrame);
void DlgPopupCheckPopupMenuItem(HWND hwndFrame, UINT uItem, UINT uFlags);
// The first checked item's id (pop-up buttons check item 0 when none is); -1 for pop-down.
LONG DlgPopupGetCheckedMenuInfo(HWND hwndFrame, LONG* lpnPos, LONG* lpnId);
void DlgPopupForcePopupButtonRepaint(HWND hwndFrame);
void UncheckAllMenuItems(HMENU hMenu);

LRESULT CALLBACK DlgPopupFrameWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK DlgPopupBSubclassWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK DlgPopupMenuHookProc(int nCode, WPARAM wParam, LPARAM lParam);

// Readers and writers of the record's fields; a reader answers 0 without a record.
#define DLGPOPUP_FIELD(type, name)                                                                 \
    type GetBFrame##name(HWND hwndFrame);                                                          \
    void SetBFrame##name(HWND hwndFrame, type value);
DLGPOPUP_FIELD(BOOL, BGlyph)
DLGPOPUP_FIELD(BOOL, BGlyphOnly)
DLGPOPUP_FIELD(BOOL, DefBtnPaint)
DLGPOPUP_FIELD(BOOL, KBD)
DLGPOPUP_FIELD(BOOL, OwnerDraw)
DLGPOPUP_FIELD(BOOL, PopDown)
DLGPOPUP_FIELD(char*, BString)
DLGPOPUP_FIELD(HBITMAP, BBitmap)
DLGPOPUP_FIELD(HWND, Button)
DLGPOPUP_FIELD(HWND, SetFocus)
DLGPOPUP_FIELD(HMENU, Menu)
DLGPOPUP_FIELD(HMENU, OrigMenu)
DLGPOPUP_FIELD(LONG, MenuSelMode)
DLGPOPUP_FIELD(USHORT, MenuSEL)
DLGPOPUP_FIELD(WNDPROC, DefProc)
#undef DLGPOPUP_FIELD
void SetBFrameBDownCBack(HWND hwndFrame, void(CALLBACK* lpfn)(HWND hwndFrame));
