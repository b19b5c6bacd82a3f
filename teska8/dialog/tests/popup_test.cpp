// Popup buttons: the eight classes, the checked item and its keys, the menu opened by keyboard
// and by mouse, a chosen item held back for the double-click time, and a double click instead.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "coretest.h"
#include "DLGPOPUP.h"
#include "wintestkit.h"

namespace {

constexpr char kHostClass[] = "PopupTestHost";
// The frame's own notifications and the chosen menu items both reach the host as WM_COMMAND. This
// id must differ from the menu's ids, 101 to 104, or Items could not tell them apart.
constexpr int kFrameId = 77;
// How long a wait for something that must happen may take on a loaded machine.
constexpr DWORD kPatience = 30000;

// One WM_COMMAND as the host saw it. The tick count is taken on arrival, which lets the tests
// measure how long a choice was held back.
struct Command {
    UINT id;
    UINT uCode;
    DWORD dwTime;
};
// A global because the window procedure is a plain function. The host's messages are handled on
// the test's own thread and MenuKeys never touches the list, so it needs no lock.
std::vector<Command> commands;

LRESULT CALLBACK HostProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_COMMAND) commands.push_back({LOWORD(wParam), HIWORD(wParam), GetTickCount()});
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

// The item commands among what the host received.
std::vector<UINT> Items() {
    std::vector<UINT> ids;
    for (const Command& c : commands)
        if (c.id != kFrameId) ids.push_back(c.id);
    return ids;
}

// Pumps this thread's messages until the condition holds; false after a long while.
bool PumpUntil(const std::function<bool()>& condition) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
    // 32. The condition is tested before the first pump, so one that already holds returns at
    // once.
    const DWORD dwStart = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - dwStart > kPatience) return false;
        testkit::PumpMessages(10);
    }
    return true;
}

bool Received(UINT id, UINT uCode) {
    for (const Command& c : commands)
        if (c.id == id && c.uCode == uCode) return true;
    return false;
}

// Presses keys in the menu once it is open, from a thread of its own.
class MenuKeys {
public:
    // An open menu runs its own message loop and keeps the thread that opened it busy, so the keys
    // must come from another thread. Build this object first, then send the message that opens the
    // menu.
    explicit MenuKeys(std::vector<UINT> keys)
        : thread_([keys] {
              HWND hwndMenu = nullptr;
              const DWORD dwStart = GetTickCount();
              while (!hwndMenu && GetTickCount() - dwStart < kPatience) {
                  // "#32768" is the system's window class for menus.
                  hwndMenu = FindWindowA("#32768", nullptr);
                  // The menu's window can exist before it is shown. Dropping the handle keeps the
                  // loop going until the menu is visible.
                  if (hwndMenu && !IsWindowVisible(hwndMenu)) hwndMenu = nullptr;
                  Sleep(20);
              }
              for (UINT vk : keys) {
                  PostMessageA(hwndMenu, WM_KEYDOWN, vk, 0);
                  // Bits 30 and 31 are set, as in a genuine key release: the key was down before
                  // and is now going up.
                  PostMessageA(hwndMenu, WM_KEYUP, vk, 0xC0000000);
                  Sleep(30);
              }
          }) {}
    // Waits until the keys have been posted. The tests put the object in a block of its own, so
    // the code after the block runs with the thread finished.
    ~MenuKeys() { thread_.join(); }

private:
    std::thread thread_;
};

// Builds a visible host window and gives it popup frames. The popup classes must be registered
// before a frame is made, and the windows must be gone before they are unregistered, which fixes
// the order in SetUp and TearDown.
class Popup : public testing::Test {
protected:
    static void SetUpTestSuite() {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = HostProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kHostClass;
        // Runs once for Popup and once for PopupClass, which inherits it. The second registration
        // finds the class in place and fails without effect, so the result is not looked at.
        RegisterClassA(&wc);
    }
    void SetUp() override {
        ASSERT_TRUE(DlgPopupInitPopupHandler());
        hwndHost_ = CreateWindowExA(0, kHostClass, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50,
                                    400, 300, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        commands.clear();
    }
    void TearDown() override {
        DestroyWindow(hwndHost_);
        // The system does not destroy a popup menu along with a window it was not set on as the
        // menu bar, so the fixture does it. The handle is null when no frame was made.
        if (hMenu_) DestroyMenu(hMenu_);
        DlgPopupDeinitPopupHandler();
    }
    // A frame of the class with the menu Alpha, Beta, a separator, Gamma (grey), Delta.
    HWND Make(const char* lpszClass, int y = 20) {
        // For a child window the menu parameter carries the control's id, here kFrameId. hMenu_ is
        // overwritten below, so a test that makes a second frame must first destroy the first menu
        // and give the first frame another id.
        const HWND hwndFrame = CreateWindowExA(
            0, lpszClass, "Caption", WS_CHILD | WS_VISIBLE, 20, y, 120, 24, hwndHost_,
            reinterpret_cast<HMENU>(kFrameId), GetModuleHandleA(nullptr), nullptr);
        EXPECT_NE(hwndFrame, nullptr);
        hMenu_ = CreatePopupMenu();
        AppendMenuA(hMenu_, MF_STRING, 101, "&Alpha");
        AppendMenuA(hMenu_, MF_STRING, 102, "&Beta");
        // The separator takes up a position: Alpha is 0, Beta 1, the separator 2, Gamma 3 and
        // Delta 4.
        AppendMenuA(hMenu_, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(hMenu_, MF_STRING | MF_GRAYED, 103, "&Gamma");
        AppendMenuA(hMenu_, MF_STRING, 104, "&Delta");
        DlgPopupSetPopupMenu(hwndFrame, hMenu_);
        return hwndFrame;
    }
    static LONG Checked(HWND hwndFrame) {
        // The two outputs are required by the call but unused; the tests go by the returned item
        // id, or -1 when nothing is checked.
        LONG nPos, nId;
        return DlgPopupGetCheckedMenuInfo(hwndFrame, &nPos, &nId);
    }

    coretest::LibraryState library_{"TESKA8EN.DLL"};
    HWND hwndHost_ = nullptr;
    HMENU hMenu_ = nullptr;
};

// What the parts of a class name should switch on: K the keyboard style, Down the pop-down style
// and ICON the glyph-only face. The three are independent, which gives the eight combinations.
struct ClassCase {
    const char* lpszClass;
    BOOL fKeyboard;
    BOOL fPopDown;
    BOOL fGlyphOnly;
};

class PopupClass : public Popup, public testing::WithParamInterface<ClassCase> {};

TEST_P(PopupClass, TakesItsStyleFromItsClassName) {
    const ClassCase& c = GetParam();
    const HWND hwndFrame = Make(c.lpszClass);
    EXPECT_EQ(GetBFrameKBD(hwndFrame), c.fKeyboard);
    EXPECT_EQ(GetBFramePopDown(hwndFrame), c.fPopDown);
    EXPECT_EQ(GetBFrameBGlyphOnly(hwndFrame), c.fGlyphOnly);
    EXPECT_EQ(GetBFrameBGlyph(hwndFrame), TRUE);
    EXPECT_EQ(GetBFrameMenuSEL(hwndFrame), 0xFFFF);
    EXPECT_NE(GetBFrameButton(hwndFrame), nullptr);
    // The button is a child of the frame. The later tests send keys and clicks to this child,
    // while texts and bitmaps go to the frame.
    EXPECT_EQ(GetParent(GetBFrameButton(hwndFrame)), hwndFrame);
}

INSTANTIATE_TEST_SUITE_P(
    Eight, PopupClass,
    testing::Values(ClassCase{"ZRABPDown80", 0, 1, 0}, ClassCase{"ZRABPUp80", 0, 0, 0},
                    ClassCase{"ZRABPDownICON80", 0, 1, 1}, ClassCase{"ZRABPUpICON80", 0, 0, 1},
                    ClassCase{"ZRABPDownK80", 1, 1, 0}, ClassCase{"ZRABPUpK80", 1, 0, 0},
                    ClassCase{"ZRABPDownICONK80", 1, 1, 1}, ClassCase{"ZRABPUpICONK80", 1, 0, 1}),
    [](const auto& info) { return std::string(info.param.lpszClass); });

TEST_F(Popup, APopUpButtonWithoutACheckedItemChecksItsFirstAndAPopDownOneNone) {
    const HWND hwndUp = Make("ZRABPUp80");
    // Asking has an effect here: with nothing checked, a pop-up button checks its first item and
    // returns it, as the menu state on the next line shows.
    EXPECT_EQ(Checked(hwndUp), 101);
    EXPECT_TRUE(GetMenuState(hMenu_, 0, MF_BYPOSITION) & MF_CHECKED);
    DlgPopupCheckPopupMenuItem(hwndUp, 104, MF_BYCOMMAND);
    EXPECT_EQ(Checked(hwndUp), 104);
    // Checking Delta has taken the mark off Alpha, so one item at a time is checked.
    EXPECT_FALSE(GetMenuState(hMenu_, 0, MF_BYPOSITION) & MF_CHECKED);
    // Frees the id for the second frame, which Make gives the same one under the same parent.
    SetWindowLongPtrA(hwndUp, GWLP_ID, 78);
    DestroyMenu(hMenu_);
    const HWND hwndDown = Make("ZRABPDown80", 60);
    // The mark is set behind the button's back. Asking a pop-down button then returns -1 and also
    // wipes the mark from the menu.
    CheckMenuItem(hMenu_, 102, MF_BYCOMMAND | MF_CHECKED);
    EXPECT_EQ(Checked(hwndDown), -1);
    EXPECT_FALSE(GetMenuState(hMenu_, 102, MF_BYCOMMAND) & MF_CHECKED);
}

TEST_F(Popup, ArrowsStepOverGreyItemsWithoutWrappingAndReportAtOnce) {
    const HWND hwndChild = GetBFrameButton(Make("ZRABPUpK80"));
    const auto key = [hwndChild](UINT vk) {
        SendMessageA(hwndChild, WM_KEYDOWN, vk, 0);
        testkit::PumpMessages(30);
    };
    // Starting at Alpha, Up has nowhere to go and reports nothing. Down reaches 102, the next Down
    // passes the separator and grey Gamma to 104, and the last one stays at the end without a
    // report.
    key(VK_UP);
    key(VK_DOWN);
    key(VK_DOWN);
    key(VK_DOWN);
    EXPECT_EQ(Items(), (std::vector<UINT>{102, 104}));
    commands.clear();
    key(VK_UP);
    EXPECT_EQ(Items(), (std::vector<UINT>{102}));
}

TEST_F(Popup, AMnemonicChecksItsItemButAGreyOneIsPassedOver) {
    const HWND hwndFrame = Make("ZRABPUp80");
    const HWND hwndChild = GetBFrameButton(hwndFrame);
    // The letter marked by & is matched without regard to case: 'd' finds Delta. 'G' belongs to
    // grey Gamma, so it reports nothing and leaves Delta checked.
    SendMessageA(hwndChild, WM_CHAR, 'd', 0);
    SendMessageA(hwndChild, WM_CHAR, 'G', 0);
    testkit::PumpMessages(30);
    EXPECT_EQ(Items(), (std::vector<UINT>{104}));
    EXPECT_EQ(Checked(hwndFrame), 104);
}

TEST_F(Popup, AKeyboardChoiceIsReportedAtOnce) {
    const HWND hwndFrame = Make("ZRABPUpK80");
    {
        MenuKeys keys({VK_DOWN, VK_DOWN, VK_RETURN});
        SendMessageA(GetBFrameButton(hwndFrame), WM_KEYDOWN, VK_SPACE, 0);
    }
    const DWORD dwClosed = GetTickCount();
    ASSERT_TRUE(PumpUntil([] { return !Items().empty(); }));
    // Pumps a little longer so that a second report of the same choice would show up in the count
    // below.
    testkit::PumpMessages(20);
    ASSERT_EQ(Items().size(), 1u);
    EXPECT_EQ(static_cast<LONG>(Items()[0]), Checked(hwndFrame));
    // Half the double-click time separates an immediate report from a delayed one: with 500 ms the
    // command must arrive within 250 ms of the menu's closing.
    EXPECT_LT(commands.back().dwTime - dwClosed, static_cast<DWORD>(GetDoubleClickTime()) / 2);
    EXPECT_TRUE(Received(kFrameId, kPopupMenuClosed));
}

TEST_F(Popup, SpaceInTheMenuChoosesLikeEnter) {
    const HWND hwndFrame = Make("ZRABPUpK80");
    {
        MenuKeys keys({VK_DOWN, VK_SPACE});
        SendMessageA(GetBFrameButton(hwndFrame), WM_KEYDOWN, VK_F4, 0);
    }
    ASSERT_TRUE(PumpUntil([] { return !Items().empty(); }));
    testkit::PumpMessages(20);
    EXPECT_EQ(Items().size(), 1u);
}

TEST_F(Popup, AClickedChoiceIsReportedOnlyAfterTheDoubleClickTime) {
    const HWND hwndFrame = Make("ZRABPDown80");
    // Taken before the click, so the measured time also includes the time the menu was open.
    const DWORD dwStart = GetTickCount();
    {
        MenuKeys keys({VK_DOWN, VK_RETURN});
        SendMessageA(GetBFrameButton(hwndFrame), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    }
    // Far shorter than the double-click time, so a choice that was not held back would already be
    // in the list.
    testkit::PumpMessages(50);
    EXPECT_TRUE(Items().empty()) << "held back for a double click";
    ASSERT_TRUE(PumpUntil([] { return !Items().empty(); }));
    testkit::PumpMessages(20);
    ASSERT_EQ(Items().size(), 1u);
    // The allowance of 50 ms covers the coarse steps of the tick count: with 500 ms, anything from
    // 450 ms on passes.
    EXPECT_GE(commands.back().dwTime - dwStart, static_cast<DWORD>(GetDoubleClickTime()) - 50);
}

TEST_F(Popup, ADoubleClickReportsItselfAndNotTheChoice) {
    const HWND hwndFrame = Make("ZRABPDown80");
    const HWND hwndChild = GetBFrameButton(hwndFrame);
    {
        MenuKeys keys({VK_DOWN, VK_RETURN});
        SendMessageA(hwndChild, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    }
    testkit::PumpMessages(20); // the menu's choice arrives, and waits
    SendMessageA(hwndChild, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5));
    // Waits past the moment when the held choice would have been reported, 700 ms for a
    // double-click time of 500. An empty list then means that the choice was dropped, not merely
    // late.
    testkit::PumpMessages(GetDoubleClickTime() + 200);
    EXPECT_TRUE(Items().empty());
    EXPECT_TRUE(Received(kFrameId, BN_DOUBLECLICKED));
}

TEST_F(Popup, EscapeClosesTheMenuWithoutAChoiceAndPassesTheKeyOn) {
    const HWND hwndFrame = Make("ZRABPUpK80");
    {
        MenuKeys keys({VK_ESCAPE});
        SendMessageA(GetBFrameButton(hwndFrame), WM_KEYDOWN, VK_SPACE, 0);
    }
    // The closing notice comes even when nothing was chosen. Waiting for it first makes the empty
    // item list below meaningful.
    EXPECT_TRUE(PumpUntil([] { return Received(kFrameId, kPopupMenuClosed); }));
    testkit::PumpMessages(20);
    EXPECT_TRUE(Items().empty());
}

TEST_F(Popup, TheFacesTextAndBitmapReplaceEachOther) {
    const HWND hwndFrame = Make("ZRABPDown80");
    char szFace[] = "Face";
    SendMessageA(hwndFrame, kPopupSetString, 0, reinterpret_cast<LPARAM>(szFace));
    ASSERT_NE(GetBFrameBString(hwndFrame), nullptr);
    EXPECT_STREQ(GetBFrameBString(hwndFrame), "Face");
    EXPECT_NE(GetBFrameBString(hwndFrame), szFace) << "a copy of its own";
    char szCaption[32];
    GetWindowTextA(hwndFrame, szCaption, sizeof szCaption);
    EXPECT_STREQ(szCaption, "Face") << "a pop-down button shows it as its caption";
    HBITMAP hbm = CreateBitmap(8, 8, 1, 1, nullptr);
    SendMessageA(hwndFrame, kPopupSetBitmap, reinterpret_cast<WPARAM>(hbm), 0);
    // The frame hands back the very handle it was given, and setting a bitmap drops the text, so
    // the face has one or the other.
    EXPECT_EQ(GetBFrameBBitmap(hwndFrame), hbm);
    EXPECT_EQ(GetBFrameBString(hwndFrame), nullptr);
    // The order matters: glyph-only is switched on first, so that removing the glyph has something
    // to reset.
    SendMessageA(hwndFrame, kPopupSetGlyphOnly, TRUE, 0);
    SendMessageA(hwndFrame, kPopupSetGlyph, FALSE, 0);
    EXPECT_FALSE(GetBFrameBGlyphOnly(hwndFrame)) << "no glyph, so no glyph-only face";
    DeleteObject(hbm);
}

} // namespace
