// The status bar "ZRABStatusBar80" at the bottom of the main dialog, with its counter pane and
// progress display.
#pragma once

#include <windows.h>

#include <cstddef>

inline constexpr char kStatusBarClass[] = "ZRABStatusBar80";

// Paints the bar's pane in place of its window text.
typedef void (*LPFNSBARPAINT)(HWND hwndBar, HDC hdc, const RECT* lprcPane, LPARAM lParam);

#pragma pack(push, 1)

// A caption followed by a running count; the caller owns it while it is installed.
struct SBAR_COUNTER_INFO {
    HWND hwndBar;
    LONG fShowText;
    char* lpszCaption;
    LONG cchCaption; // 0 until measured
    LONG cxCaption;  // 0 until measured
    LONG fShowCount;
    LONG lCount;
    LONG fRedrawing;
    ULONG ulRedrawInterval; // every this many counts the dialog is redrawn; 0 never
};

#pragma pack(pop)

static_assert(sizeof(SBAR_COUNTER_INFO) == 36);

// A caption followed by a progress control in the bar's pane.
class SBAR_PROGRESS_INFO {
public:
    explicit SBAR_PROGRESS_INFO(HWND hwndBar);
    ~SBAR_PROGRESS_INFO();
    SBAR_PROGRESS_INFO(const SBAR_PROGRESS_INFO&) = delete;
    SBAR_PROGRESS_INFO& operator=(const SBAR_PROGRESS_INFO&) = delete;

    void Start(ULONG ulStart, ULONG ulTotal, ULONG ulRedrawInterval, const char* lpszLabel);
    void SetPos(ULONG ulPos);
    void DeltaPos(LONG lDelta);
    void End();
    void ModuloUpdate();

    LONG fValid;
    char* lpszLabel;
    LONG cchLabel;
    LONG cxLabel;
    HWND hwndBar;
    HWND hwndProgress;
    LPFNSBARPAINT lpfnPrevPaint;
    LPARAM lPrevPaintData;
    LONG fRedrawing;
    ULONG ulRedrawInterval;
    ULONG ulPos;
    ULONG ulTotal;
    LONG nStep;

private:
    void Show();
};

// Registers the class and makes the pens; 0 when the class cannot be registered.
LONG DlgSBarInitialize();
void DlgSBarDeinitialize();
void DlgSBarSysColorChange();
// Installs a paint procedure and its data; the previous pair goes to the outs when given.
void DlgSBarSetPaintProc(HWND hwndBar, LPFNSBARPAINT lpfnPaint, LPARAM lParam,
                         LPFNSBARPAINT* lplpfnPrev, LPARAM* lplPrev);
// The bar's height: its parent's font height plus 2.
LONG DlgSBarGetHeight(HWND hwndBar);
void DlgSBarGetRect(HWND hwndBar, RECT* lprc);
// A device context prepared for painting the pane; give it back with DlgSBarReleaseDC.
HDC DlgSBarGetDC(HWND hwndBar);
void DlgSBarReleaseDC(HWND hwndBar, HDC hdc);
void DlgSBarCounterPaintProc(HWND hwndBar, HDC hdc, const RECT* lprcPane, LPARAM lParam);
void DlgSBarCounterUpdate(SBAR_COUNTER_INFO* lpCounter);
LRESULT CALLBACK SBarWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
