// The status bar with its counter pane and progress display, and the two static boxes.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <memory>

#include "coretest.h"
#include "DLGSBAR.h"
#include "DLGSTAT.h"

namespace {

// SetUpTestSuite registers this class and SetUp creates the host window from it, so both have to
// use the same name.
constexpr char kHostClass[] = "SBarTestHost";

// A parent with a font of its own, as a dialog has.
LRESULT CALLBACK HostProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // The font is created when the first message arrives and kept for later windows of the class.
    // The negative height asks for characters 13 units high rather than a cell of 13.
    static HFONT hfont =
        CreateFontA(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
    if (uMsg == WM_GETFONT) return reinterpret_cast<LRESULT>(hfont);
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

// A fresh device context holds the system font, so the window's own font is selected before
// measuring. The window names that font through WM_GETFONT, which HostProc answers for the host.
int FontHeight(HWND hwnd) {
    HDC hdc = GetDC(hwnd);
    const HGDIOBJ hOld =
        SelectObject(hdc, reinterpret_cast<HFONT>(SendMessageA(hwnd, WM_GETFONT, 0, 0)));
    TEXTMETRICA tm;
    GetTextMetricsA(hdc, &tm);
    SelectObject(hdc, hOld);
    ReleaseDC(hwnd, hdc);
    return tm.tmHeight;
}

// Gives the size of the text in the window's font. It is the yardstick for caption and label
// widths, which the tests compare with what the bar measured for itself.
SIZE Extent(HWND hwnd, const char* lpsz) {
    HDC hdc = GetDC(hwnd);
    const HGDIOBJ hOld =
        SelectObject(hdc, reinterpret_cast<HFONT>(SendMessageA(hwnd, WM_GETFONT, 0, 0)));
    SIZE size;
    GetTextExtentPoint32A(hdc, lpsz, lstrlenA(lpsz), &size);
    SelectObject(hdc, hOld);
    ReleaseDC(hwnd, hdc);
    return size;
}

// Gives each test a visible host with a status bar inside it. The host's window class is
// registered once for the suite, while the bar and static box classes are set up and torn down
// around each test.
class StatusBar : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Registers the common controls, among them the progress bar whose PBM_GETPOS message
        // ProgressPos sends.
        InitCommonControls();
        WNDCLASSA wc = {};
        wc.lpfnWndProc = HostProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kHostClass;
        RegisterClassA(&wc);
    }
    void SetUp() override {
        ASSERT_EQ(DlgSBarInitialize(), 1);
        ASSERT_EQ(DlgStatInitialize(), 1);
        hwndHost_ = CreateWindowExA(0, kHostClass, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20,
                                    500, 300, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        // The bar is made at the origin and only 10 by 10, so a test that finds it at the bottom
        // and as wide as the host knows that it placed itself.
        hwndBar_ =
            CreateWindowExA(0, kStatusBarClass, "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, hwndHost_,
                            reinterpret_cast<HMENU>(3), GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(hwndBar_, nullptr);
    }
    void TearDown() override {
        // Destroying the host destroys the bar as its child. This comes before the two
        // deinitialize calls, while the code behind the window classes is still set up.
        DestroyWindow(hwndHost_);
        DlgStatDeinitialize();
        DlgSBarDeinitialize();
    }
    RECT BarRectInHost() const {
        RECT rc;
        GetWindowRect(hwndBar_, &rc);
        // A null source window means screen coordinates, and the count of 2 converts both corners
        // of the rectangle as two points.
        MapWindowPoints(nullptr, hwndHost_, reinterpret_cast<POINT*>(&rc), 2);
        return rc;
    }

    // As a member it is constructed before SetUp runs and destroyed after TearDown, so it spans
    // the whole life of the windows.
    coretest::LibraryState library_{"TESKA8EN.DLL"};
    HWND hwndHost_ = nullptr;
    HWND hwndBar_ = nullptr;
};

TEST_F(StatusBar, IsAsHighAsItsParentsFontAndFollowsTheParentsBottom) {
    EXPECT_EQ(DlgSBarGetHeight(hwndBar_), FontHeight(hwndHost_) + 2);
    RECT rcClient;
    GetClientRect(hwndHost_, &rcClient);
    EXPECT_EQ(BarRectInHost().bottom, rcClient.bottom);
    EXPECT_EQ(BarRectInHost().right - BarRectInHost().left, rcClient.right);
    // Only the size changes. The checks follow without any message loop, so the bar has to have
    // moved by the time SetWindowPos returns.
    SetWindowPos(hwndHost_, nullptr, 0, 0, 420, 260, SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(hwndHost_, &rcClient);
    EXPECT_EQ(BarRectInHost().bottom, rcClient.bottom);
    EXPECT_EQ(BarRectInHost().right - BarRectInHost().left, rcClient.right);
    EXPECT_FALSE(IsWindowEnabled(hwndBar_)) << "the bar takes no input";
    RECT rcPane;
    // The pane lies two pixels inside the bar. The bar starts at the host's left edge and is as
    // wide as its client area, so the right edge is compared with the client width read after the
    // resize.
    DlgSBarGetRect(hwndBar_, &rcPane);
    EXPECT_EQ(rcPane.left, 2);
    EXPECT_EQ(rcPane.top, 2);
    EXPECT_EQ(rcPane.right, rcClient.right - 2);
}

struct PaintLog {
    int cCalls = 0;
    RECT rcPane = {};
};

// The bar hands back the LPARAM given to DlgSBarSetPaintProc, here the address of a PaintLog. The
// rectangle is copied, so the check after painting does not depend on the bar's pointer.
void RecordPaint(HWND, HDC, const RECT* lprc, LPARAM lParam) {
    auto* lpLog = reinterpret_cast<PaintLog*>(lParam);
    ++lpLog->cCalls;
    lpLog->rcPane = *lprc;
}

TEST_F(StatusBar, APaintProcedurePaintsThePaneAndTheOldOneComesBack) {
    PaintLog log;
    // Both variables start with values other than the expected null and 0, so the checks prove
    // that the call wrote them.
    LPFNSBARPAINT lpfnPrevious = RecordPaint;
    LPARAM lPrevious = 1;
    DlgSBarSetPaintProc(hwndBar_, RecordPaint, reinterpret_cast<LPARAM>(&log), &lpfnPrevious,
                        &lPrevious);
    EXPECT_EQ(lpfnPrevious, nullptr);
    EXPECT_EQ(lPrevious, 0);
    UpdateWindow(hwndBar_);
    // A lower bound, because the bar may be painted more than once.
    EXPECT_GE(log.cCalls, 1);
    RECT rcPane;
    DlgSBarGetRect(hwndBar_, &rcPane);
    EXPECT_TRUE(EqualRect(&log.rcPane, &rcPane));
}

TEST_F(StatusBar, TheCounterMeasuresItsCaptionOnceAndDrawsTheCountBehindIt) {
    char szCaption[] = "Pasted: ";
    SBAR_COUNTER_INFO counter = {hwndBar_, 1, szCaption, 0, 0, 1, 0, 0, 0};
    DlgSBarSetPaintProc(hwndBar_, DlgSBarCounterPaintProc, reinterpret_cast<LPARAM>(&counter),
                        nullptr, nullptr);
    UpdateWindow(hwndBar_);
    // The first paint measured the caption: "Pasted: " is six letters, a colon and a space, which
    // makes 8.
    EXPECT_EQ(counter.cchCaption, 8);
    EXPECT_EQ(counter.cxCaption, Extent(hwndHost_, szCaption).cx);
    const LONG cxCached = counter.cxCaption;
    // Three updates with changing counts must leave the caption's width as the first paint stored
    // it.
    for (int i = 1; i <= 3; ++i) {
        counter.lCount = i;
        DlgSBarCounterUpdate(&counter);
    }
    EXPECT_EQ(counter.cxCaption, cxCached);
    EXPECT_EQ(counter.fShowText, 1) << "the update puts the flags back";
    EXPECT_EQ(counter.fShowCount, 1);
    char szEmpty[] = "";
    // A different caption has to be measured again, and an empty one is 0 wide. The bar is
    // invalidated first because UpdateWindow paints nothing when no region is due.
    counter.lpszCaption = szEmpty;
    InvalidateRect(hwndBar_, nullptr, TRUE);
    UpdateWindow(hwndBar_);
    EXPECT_EQ(counter.cxCaption, 0);
    // The counter is a local variable, so the bar gives up its address before the test returns.
    DlgSBarSetPaintProc(hwndBar_, nullptr, 0, nullptr, nullptr);
}

int ProgressPos(const SBAR_PROGRESS_INFO& progress) {
    return static_cast<int>(SendMessageA(progress.hwndProgress, PBM_GETPOS, 0, 0));
}

// Positions are percentages of the total: 50 of 200 gives 25, and 50 more gives 50. With a total
// of 0 there is no percentage to work out, so the control stays at 0 until End moves it to 100.
TEST_F(StatusBar, TheProgressShowsPercentagesAndATotalOfNothingOnlyAtItsEnd) {
    auto lpProgress = std::make_unique<SBAR_PROGRESS_INFO>(hwndBar_);
    ASSERT_EQ(lpProgress->fValid, 1);
    // Before Start the total holds the largest ULONG value, which sets it apart from a real total
    // of 0.
    EXPECT_EQ(lpProgress->ulTotal, static_cast<ULONG>(-1));
    lpProgress->Start(0, 200, 0, nullptr);
    lpProgress->SetPos(50);
    EXPECT_EQ(ProgressPos(*lpProgress), 25);
    lpProgress->DeltaPos(50);
    EXPECT_EQ(ProgressPos(*lpProgress), 50);
    lpProgress->Start(0, 0, 0, nullptr);
    for (ULONG i = 0; i < 5; ++i) {
        lpProgress->SetPos(i);
        EXPECT_EQ(ProgressPos(*lpProgress), 0);
    }
    lpProgress->End();
    EXPECT_EQ(ProgressPos(*lpProgress), 100);
}

TEST_F(StatusBar, TheProgressControlFillsThePaneRightOfItsLabel) {
    char szLabel[] = "Copying entries: ";
    RECT rcPane;
    DlgSBarGetRect(hwndBar_, &rcPane);
    for (char* lpszLabel : {szLabel, static_cast<char*>(nullptr)}) {
        // Made anew in each pass, so the label of the first pass cannot affect the second, which
        // has none and expects the control to begin at the pane's left edge.
        SBAR_PROGRESS_INFO progress(hwndBar_);
        progress.Start(0, 10, 0, lpszLabel);
        RECT rcControl;
        GetWindowRect(progress.hwndProgress, &rcControl);
        MapWindowPoints(nullptr, hwndBar_, reinterpret_cast<POINT*>(&rcControl), 2);
        const LONG cxLabel = lpszLabel ? Extent(hwndHost_, szLabel).cx : 0;
        EXPECT_EQ(progress.cxLabel, cxLabel);
        EXPECT_EQ(rcControl.left, rcPane.left + cxLabel);
        EXPECT_EQ(rcControl.right, rcPane.right);
    }
}

TEST_F(StatusBar, TheProgressGivesTheBarItsPaintProcedureBack) {
    PaintLog log;
    DlgSBarSetPaintProc(hwndBar_, RecordPaint, reinterpret_cast<LPARAM>(&log), nullptr, nullptr);
    {
        // The inner block ends the object's life, and its destructor has to put RecordPaint and
        // its log back before the checks below.
        SBAR_PROGRESS_INFO progress(hwndBar_);
        ASSERT_EQ(progress.fValid, 1);
        EXPECT_EQ(progress.lPrevPaintData, reinterpret_cast<LPARAM>(&log));
    }
    LPFNSBARPAINT lpfnNow;
    LPARAM lNow;
    // Setting a null procedure returns the one in force, which is how the test reads it.
    DlgSBarSetPaintProc(hwndBar_, nullptr, 0, &lpfnNow, &lNow);
    EXPECT_EQ(lpfnNow, RecordPaint);
    EXPECT_EQ(lNow, reinterpret_cast<LPARAM>(&log));
    EXPECT_EQ(GetDlgItem(hwndBar_, 3), nullptr) << "the progress control is gone";
}

// With a null bar the object still gets its default step of 10, but fValid stays 0.
TEST_F(StatusBar, AProgressWithoutABarStaysInvalidAndDoesNothing) {
    SBAR_PROGRESS_INFO progress(nullptr);
    EXPECT_EQ(progress.fValid, 0);
    EXPECT_EQ(progress.nStep, 10);
}

// ---- Static boxes -------------------------------------------------------------------------------

TEST_F(StatusBar, AStaticBoxWrapsTooLongTextAndTextWithALineBreak) {
    HDC hdc = GetDC(hwndHost_);
    // The result is 0 for text that fits on one line and 1 for text that has to wrap. The second
    // call wraps because of its line break although 500 is wide enough, the third because of its
    // width alone.
    EXPECT_EQ(WordWrapLine(hdc, "short", 500), 0);
    EXPECT_EQ(WordWrapLine(hdc, "short\r\nnext", 500), 1);
    EXPECT_EQ(WordWrapLine(hdc, "a text much wider than ten pixels", 10), 1);
    ReleaseDC(hwndHost_, hdc);
}

TEST_F(StatusBar, AStaticBoxDrawsInItsParentsFontUntilItHasOneOfItsOwn) {
    for (const char* lpszClass : {kRecessedBoxClass, kShadowBoxClass}) {
        HWND hwndBox = CreateWindowExA(0, lpszClass, "text", WS_CHILD | WS_VISIBLE, 10, 10, 100, 30,
                                       hwndHost_, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(hwndBox, nullptr) << lpszClass;
        EXPECT_EQ(SendMessageA(hwndBox, WM_GETFONT, 0, 0),
                  SendMessageA(hwndHost_, WM_GETFONT, 0, 0));
        // A stock font needs no deleting, so the box can be destroyed without cleaning up after
        // it.
        const auto hfont = static_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT));
        SendMessageA(hwndBox, WM_SETFONT, reinterpret_cast<WPARAM>(hfont), TRUE);
        EXPECT_EQ(SendMessageA(hwndBox, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(hfont));
        EXPECT_FALSE(IsWindowEnabled(hwndBox));
        DestroyWindow(hwndBox);
    }
}

} // namespace
