#include <cstring>
#include <string>

#include "coretest.h"
#include "DBGTRACE.h"
#include "UTLMEM.h"
#include "UTLMISC.h"
#include "wintestkit.h"

namespace {

using coretest::LibraryState;

// ---- Texts by number ------------------------------------------------------------------------

TEST(UTLLoadString, MissingTextIsTheSharedEmptyText) {
    LibraryState state;
    char* lpsz = UTLLoadString(state.Language(), 31999);
    EXPECT_STREQ(lpsz, "");
    EXPECT_EQ(lpsz, UTLLoadString(state.Language(), 31998)); // one shared text
    UTLFreeString(lpsz);                                     // accepted, not freed
    UTLFreeString(nullptr);
    EXPECT_STREQ(UTLLoadString(state.Language(), 31999), "");
}

TEST(UTLLoadString, ScratchNumberGivesAWritableBlockOfAsterisks) {
    LibraryState state;
    char* lpsz = UTLLoadString(state.Language(), IDS_SCRATCH_BUFFER);
    EXPECT_EQ(std::string(lpsz), std::string(511, '*'));
    std::memset(lpsz, 'x', 511); // 512 bytes are ours
    UTLFreeString(lpsz);
}

struct LengthCase {
    UINT id;
    size_t cch;
    char first;
};

class UTLLoadStringLength : public testing::TestWithParam<LengthCase> {};

TEST_P(UTLLoadStringLength, CopiesAtMost511Characters) {
    LibraryState state;
    char* lpsz = UTLLoadString(state.Language(), GetParam().id);
    EXPECT_EQ(std::strlen(lpsz), GetParam().cch);
    EXPECT_EQ(lpsz[0], GetParam().first);
    UTLFreeString(lpsz);
}

INSTANTIATE_TEST_SUITE_P(Texts, UTLLoadStringLength,
                         testing::Values(LengthCase{30010, 511, 'a'}, // exactly 511: whole
                                         LengthCase{30011, 511, 'A'}, // 600: cut
                                         LengthCase{30005, 15, 'R'}));

// ---- Memory ---------------------------------------------------------------------------------

TEST(UTLMem, ZeroFillAndResize) {
    auto* lpb = static_cast<unsigned char*>(UTLMemAlloc(4096, 1));
    ASSERT_NE(lpb, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(lpb[i], 0);
    lpb[0] = 7;
    lpb = static_cast<unsigned char*>(UTLMemReAlloc(lpb, 100000));
    ASSERT_NE(lpb, nullptr);
    EXPECT_EQ(lpb[0], 7);
    UTLMemFree(lpb);
    EXPECT_EQ(UTLMemReAlloc(nullptr, 10), nullptr); // misuse: assertion, no block
}

// Every 4096th free compacts the heap, which the memory module's trace shows.
TEST(UTLMem, Every4096thFreeCompactsTheHeap) {
    LibraryState state;
    const std::string path = "utl_test.trc"; // trace file names are short
    coretest::TruncateFile(path);
    const DbgState saved = dbgState;
    dbgState.sw.fDebug = 1;
    dbgState.sw.rgfModules[DbgModuleIndex(MOD_UTLMEM)] = 1;
    std::strcpy(dbgState.szFile, path.c_str());
    const auto compactions = [&] {
        size_t c = 0;
        for (const std::string& line : coretest::Lines(coretest::ReadFile(path)))
            c += line.find("\"Calling _heapmin.\"") != std::string::npos;
        return c;
    };
    for (int i = 0; i < 4096 && compactions() == 0; ++i) UTLMemFree(UTLMemAlloc(8, 0));
    ASSERT_EQ(compactions(), 1u);
    for (int i = 0; i < 4095; ++i) UTLMemFree(UTLMemAlloc(8, 0));
    EXPECT_EQ(compactions(), 1u);
    UTLMemFree(UTLMemAlloc(8, 0));
    EXPECT_EQ(compactions(), 2u);
    dbgState = saved;
    DeleteFileA(path.c_str());
}

// ---- Labels ---------------------------------------------------------------------------------

struct MnemonicCase {
    const char* label;
    int index;
    char mnemonic;
};

class Mnemonic : public testing::TestWithParam<MnemonicCase> {};

TEST_P(Mnemonic, FindsTheCharacterAfterTheFirstAmpersand) {
    const LONG l = UTLFindMnemonicInString(GetParam().label);
    EXPECT_EQ(static_cast<SHORT>(HIWORD(l)), GetParam().index);
    EXPECT_EQ(LOWORD(l), static_cast<BYTE>(GetParam().mnemonic));
}

INSTANTIATE_TEST_SUITE_P(Labels, Mnemonic,
                         testing::Values(MnemonicCase{"&File", 0, 'F'},
                                         MnemonicCase{"Save &As", 5, 'A'},
                                         MnemonicCase{"Close", -1, 'C'},
                                         MnemonicCase{"End&", -1, 'E'},
                                         MnemonicCase{MAKEINTRESOURCEA(4000), -1, '\0'}));

TEST(UTLStripUnderLine, RemovesSingleAmpersandsAndKeepsDoubleOnes) {
    for (auto [in, out] : {std::pair{"&File", "File"}, std::pair{"R&&D", "R&&D"},
                           std::pair{"a&b&&c&", "ab&&c"}, std::pair{"", ""}}) {
        char sz[32];
        std::strcpy(sz, in);
        UTLStripUnderLine(sz);
        EXPECT_STREQ(sz, out) << in;
    }
}

TEST(UTLRect, WidthAndHeight) {
    const RECT rc{10, 20, 110, 70};
    EXPECT_EQ(UTLRectWidth(&rc), 100);
    EXPECT_EQ(UTLRectHeight(&rc), 50);
    EXPECT_EQ(UTLRectWidth(nullptr), 0);
}

// ---- Windows and drawing --------------------------------------------------------------------

class Canvas : public testing::Test {
protected:
    void SetUp() override {
        hwnd_ = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "", WS_POPUP | WS_VISIBLE, 100, 100, 200,
                                150, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd_, nullptr);
        testkit::PumpMessages(100);
        hdc_ = GetDC(hwnd_);
        Fill(RGB(255, 255, 255));
    }
    void TearDown() override {
        ReleaseDC(hwnd_, hdc_);
        DestroyWindow(hwnd_);
    }
    void Fill(COLORREF cr) {
        RECT rc;
        GetClientRect(hwnd_, &rc);
        const HBRUSH hbr = CreateSolidBrush(cr);
        FillRect(hdc_, &rc, hbr);
        DeleteObject(hbr);
    }
    static HBITMAP SolidBitmap(HDC hdc, int cx, int cy, COLORREF cr) {
        const HBITMAP hbm = CreateCompatibleBitmap(hdc, cx, cy);
        const HDC hdcMem = CreateCompatibleDC(hdc);
        const HGDIOBJ hOld = SelectObject(hdcMem, hbm);
        const HBRUSH hbr = CreateSolidBrush(cr);
        RECT rc{0, 0, cx, cy};
        FillRect(hdcMem, &rc, hbr);
        DeleteObject(hbr);
        SelectObject(hdcMem, hOld);
        DeleteDC(hdcMem);
        return hbm;
    }
    // Pixels of a colour in the client area.
    int Count(COLORREF cr) {
        int c = 0;
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x) c += GetPixel(hdc_, x, y) == cr;
        return c;
    }
    HWND hwnd_ = nullptr;
    HDC hdc_ = nullptr;
};

TEST_F(Canvas, PointOnTheRightEdgeIsInside) {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    EXPECT_TRUE(UTLIsPointInWindow(hwnd_, hwnd_, POINT{rc.right, rc.bottom}));
    EXPECT_TRUE(UTLIsPointInWindow(hwnd_, hwnd_, POINT{0, 0}));
    EXPECT_FALSE(UTLIsPointInWindow(hwnd_, hwnd_, POINT{rc.right + 1, 5}));
    // A point of the desktop, mapped into the window.
    EXPECT_TRUE(UTLIsPointInWindow(hwnd_, GetDesktopWindow(), POINT{150, 150}));
    EXPECT_FALSE(UTLIsPointInWindow(hwnd_, GetDesktopWindow(), POINT{50, 50}));
}

TEST_F(Canvas, WindowOfThisThread) {
    EXPECT_TRUE(UTLIsWndInCurrentProcess(hwnd_));
    EXPECT_FALSE(UTLIsWndInCurrentProcess(nullptr));
    const RECT rcInside{190, 140, 250, 200}, rcOutside{300, 300, 310, 310};
    EXPECT_TRUE(UTLIsRectInWindow(hwnd_, hwnd_, &rcInside));
    EXPECT_FALSE(UTLIsRectInWindow(hwnd_, hwnd_, &rcOutside));
}

// A drag by one pixel (off screen) and a jump (direct) both leave no trace of the old image.
TEST_F(Canvas, DragLeavesNoTrace) {
    const COLORREF red = RGB(255, 0, 0), white = RGB(255, 255, 255);
    const HBITMAP hbmImage = SolidBitmap(hdc_, 20, 20, red);
    HBITMAP hbmSave = nullptr;
    ASSERT_TRUE(UTLDrawBitmap(hdc_, hbmImage, 10, 10, SRCCOPY, &hbmSave));
    ASSERT_NE(hbmSave, nullptr);
    EXPECT_EQ(Count(red), 400);
    for (auto [x0, y0, x1, y1] :
         {std::tuple{10, 10, 11, 11}, std::tuple{11, 11, 120, 90}, std::tuple{120, 90, 118, 95}}) {
        ASSERT_TRUE(UTLDragBitmap(hdc_, hbmImage, x0, y0, x1, y1, SRCCOPY, &hbmSave));
        EXPECT_EQ(Count(red), 400);
        EXPECT_EQ(GetPixel(hdc_, x1, y1), red);
        EXPECT_EQ(GetPixel(hdc_, x1 + 19, y1 + 19), red);
    }
    // Putting the saved background back leaves the canvas as it was.
    ASSERT_TRUE(UTLDrawBitmap(hdc_, hbmSave, 118, 95, SRCCOPY, nullptr));
    EXPECT_EQ(Count(white), 200 * 150);
    DeleteObject(hbmSave);
    DeleteObject(hbmImage);
}

TEST_F(Canvas, PatternFillsInsideAndBorder) {
    const HBRUSH hbrInner = CreateSolidBrush(RGB(0, 0, 255)),
                 hbrBorder = CreateSolidBrush(RGB(0, 255, 0));
    ASSERT_TRUE(UTLDrawPattern(hdc_, hbrInner, 10, 10, 40, 30, hbrBorder, 3, 2, PATCOPY, nullptr));
    EXPECT_EQ(Count(RGB(0, 0, 255)), (40 - 6) * (30 - 4));
    EXPECT_EQ(Count(RGB(0, 255, 0)), 40 * 30 - (40 - 6) * (30 - 4));
    DeleteObject(hbrInner);
    DeleteObject(hbrBorder);
}

TEST_F(Canvas, SunkenBorderLines) {
    const RECT rc{20, 20, 80, 60};
    UTLDraw3DBorder(hwnd_, &rc, 1, 0, FALSE);
    const HDC hdc = GetDC(hwnd_);
    // Outer top-left is the shadow colour, outer bottom-right the highlight.
    EXPECT_EQ(GetPixel(hdc, 20, 30), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(GetPixel(hdc, 40, 20), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(GetPixel(hdc, 21, 30), GetSysColor(COLOR_3DDKSHADOW));
    EXPECT_EQ(GetPixel(hdc, 79, 30), GetSysColor(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(GetPixel(hdc, 40, 59), GetSysColor(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(GetPixel(hdc, 40, 58), GetSysColor(COLOR_3DLIGHT));
    EXPECT_EQ(GetPixel(hdc, 40, 40), RGB(255, 255, 255)); // inside untouched
    ReleaseDC(hwnd_, hdc);
}

TEST_F(Canvas, DisabledTextIsGray) {
    RECT rc{0, 0, 200, 40};
    const HGDIOBJ hOld = SelectObject(hdc_, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(hdc_, TRANSPARENT);
    ASSERT_TRUE(UTLDrawString(hdc_, TRUE, "WWWW", 4, &rc, DT_LEFT | DT_TOP));
    EXPECT_GT(Count(GetSysColor(COLOR_GRAYTEXT)), 0);
    SelectObject(hdc_, hOld);
}

LONG cModalSeen = -1;

INT_PTR CALLBACK CloseAtOnce(HWND hwnd, UINT uMsg, WPARAM, LPARAM) {
    if (uMsg != WM_INITDIALOG) return FALSE;
    cModalSeen = cUTLModalDialogs;
    EndDialog(hwnd, 77);
    return TRUE;
}

TEST(UTLDialogBoxParam, CountsTheOpenModalDialog) {
    LibraryState state;
    LONG& cSeen = cModalSeen;
    // The library's own trace-file dialog, closed as soon as it opens.
    const INT_PTR result =
        UTLDialogBoxParam(GetModuleHandleA(nullptr), 16384, nullptr, CloseAtOnce, 0);
    EXPECT_EQ(result, 77);
    EXPECT_EQ(cSeen, 1);
    EXPECT_EQ(cUTLModalDialogs, 0);
    EXPECT_EQ(UTLDialogBoxParam(GetModuleHandleA(nullptr), 31000, nullptr, nullptr, 0), -1);
    EXPECT_EQ(cUTLModalDialogs, 0);
}

TEST(UTLSetEditControlTextLimit, LimitsEveryEditControl) {
    const HWND hwnd = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                      nullptr, nullptr);
    const HWND hwndEdit =
        CreateWindowExA(0, "Edit", "", WS_CHILD, 0, 0, 50, 20, hwnd, nullptr, nullptr, nullptr);
    const HWND hwndOther =
        CreateWindowExA(0, "Button", "", WS_CHILD, 0, 30, 50, 20, hwnd, nullptr, nullptr, nullptr);
    UTLSetEditControlTextLimit(hwnd);
    EXPECT_EQ(SendMessageA(hwndEdit, EM_GETLIMITTEXT, 0, 0), 255);
    (void)hwndOther;
    DestroyWindow(hwnd);
}

TEST(UTLCheckFileExistance, ExistingFileOnly) {
    testkit::TempDir dir;
    const std::string path = dir.File("a.txt");
    EXPECT_FALSE(UTLCheckFileExistance(path.c_str()));
    coretest::TruncateFile(path);
    EXPECT_TRUE(UTLCheckFileExistance(path.c_str()));
}

} // namespace

namespace {

TEST(UTLWindows, CenterDefaultButtonEnableAndFont) {
    const HWND hwnd = CreateWindowExA(0, "#32770", "", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr,
                                      nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    UTLCenterWindow(hwnd, FALSE);
    RECT rc;
    GetWindowRect(hwnd, &rc);
    EXPECT_EQ(rc.left, (GetSystemMetrics(SM_CXSCREEN) - 300) / 2);
    EXPECT_EQ(rc.top, (GetSystemMetrics(SM_CYSCREEN) - 200) / 2);
    EXPECT_EQ(rc.right - rc.left, 300);

    const HWND hwndOld = CreateWindowExA(0, "Button", "Old", WS_CHILD | BS_DEFPUSHBUTTON, 0, 0, 50,
                                         20, hwnd, reinterpret_cast<HMENU>(101), nullptr, nullptr);
    const HWND hwndNew = CreateWindowExA(0, "Button", "New", WS_CHILD | BS_PUSHBUTTON, 60, 0, 50,
                                         20, hwnd, reinterpret_cast<HMENU>(102), nullptr, nullptr);
    UTLChangeDefaultButton(hwnd, 101, 102);
    EXPECT_EQ(GetWindowLongA(hwndOld, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    EXPECT_EQ(GetWindowLongA(hwndNew, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(LOWORD(SendMessageA(hwnd, DM_GETDEFID, 0, 0)), 102);

    UTLEnableAndShowWindow(hwndOld, FALSE, TRUE);
    EXPECT_FALSE(IsWindowEnabled(hwndOld));
    EXPECT_TRUE(GetWindowLongA(hwndOld, GWL_STYLE) & WS_VISIBLE);
    UTLEnableAndShowWindow(hwndOld, TRUE, FALSE);
    EXPECT_TRUE(IsWindowEnabled(hwndOld));
    EXPECT_FALSE(GetWindowLongA(hwndOld, GWL_STYLE) & WS_VISIBLE);

    EXPECT_EQ(UTLQueryWindowFont(hwndNew), static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
    const auto hfont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    SendMessageA(hwndNew, WM_SETFONT, reinterpret_cast<WPARAM>(hfont), FALSE);
    EXPECT_EQ(UTLQueryWindowFont(hwndNew), hfont);
    SIZE sizeShort, sizeLong;
    UTLStringDisplaySize(hfont, "W", &sizeShort);
    UTLStringDisplaySize(hfont, "WWWW", &sizeLong);
    EXPECT_GT(sizeShort.cx, 0);
    EXPECT_EQ(sizeLong.cx, 4 * sizeShort.cx);
    EXPECT_EQ(sizeLong.cy, sizeShort.cy);
    DestroyWindow(hwnd);
}

TEST(UTLBitmap, Dimensions) {
    const HDC hdc = GetDC(nullptr);
    const HBITMAP hbm = CreateCompatibleBitmap(hdc, 17, 9);
    ReleaseDC(nullptr, hdc);
    int cx = 0, cy = 0;
    UTLGetBitmapDimensions(hbm, &cx, &cy);
    EXPECT_EQ(cx, 17);
    EXPECT_EQ(cy, 9);
    UTLGetBitmapDimensions(nullptr, &cx, &cy);
    EXPECT_EQ(cx, 0);
    DeleteObject(hbm);
    EXPECT_TRUE(UTLIsColorDisplay());
}

} // namespace
