#include "ERRMAN.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ABSTATE.h"
#include "coretest.h"
#include "UTLMISC.h"
#include "wintestkit.h"

namespace {

using coretest::LibraryState;

// ---- Code prefix ----------------------------------------------------------------------------

struct PrefixCase {
    const char* text;
    UINT flags;
    const char* shown;
};

class CodePrefix : public testing::TestWithParam<PrefixCase> {};

TEST_P(CodePrefix, DecodesAndStripsTheThreeLetters) {
    char sz[64];
    std::strcpy(sz, GetParam().text);
    EXPECT_EQ(DecodeMessageFlags(sz), GetParam().flags);
    EXPECT_STREQ(sz, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Letters, CodePrefix,
    testing::Values(PrefixCase{":CCA:text", MB_TASKMODAL | MB_ICONEXCLAMATION | MB_NOFOCUS, "text"},
                    PrefixCase{":BAA:x", MB_SYSTEMMODAL | MB_ICONHAND | MB_NOFOCUS, "x"},
                    PrefixCase{":cbx:x", MB_TASKMODAL | MB_ICONQUESTION, "x"},
                    PrefixCase{":XDZ:x", MB_ICONASTERISK, "x"},
                    PrefixCase{":AZA:x", MB_NOFOCUS, "x"},
                    PrefixCase{":CCA:", 0, ":CCA:"},         // five characters: unchanged
                    PrefixCase{":ab:", 0, ":ab:"},           // too short
                    PrefixCase{":CCAxtext", 0, ":CCAxtext"}, // no second colon
                    PrefixCase{"plain text", 0, "plain text"}));

// ---- Raising and showing --------------------------------------------------------------------

class ErrorManager : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ErrInitializeErrorManager(), 1); }
    void TearDown() override {
        ErrClearError();
        ErrDeinitializeErrorManager();
        cUTLModalDialogs = 0;
    }
    // The boxes seen since the last call.
    std::vector<testkit::MessageBoxRecord> Boxes(size_t expected) {
        watcher_.WaitForBoxes(seen_ + expected, 2000);
        const auto all = watcher_.Boxes();
        std::vector<testkit::MessageBoxRecord> fresh(all.begin() + static_cast<long>(seen_),
                                                     all.end());
        seen_ = all.size();
        return fresh;
    }
    std::string OnlyText() {
        const auto boxes = Boxes(1);
        EXPECT_EQ(boxes.size(), 1u);
        return boxes.empty() ? "" : boxes[0].text;
    }
    LibraryState state_;
    testkit::MessageBoxWatcher watcher_;
    size_t seen_ = 0;
};

TEST_F(ErrorManager, ImmediateErrorHasTheCategoryCaptionAndNoPrefix) {
    ErrRaiseError(ERR_OPERATION, 30007);
    const auto boxes = Boxes(1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Address Book Error");
    EXPECT_EQ(boxes[0].text, "Operation failed.");
    EXPECT_EQ(boxes[0].buttons.size(), 1u);
}

TEST_F(ErrorManager, ParametersArePatchedAtTheirFirstPlace) {
    ErrRaiseErrorParam(ERR_NOTICE, 30003, 30005, "copied", 0);
    EXPECT_EQ(OnlyText(), "first Referenced text second copied again ^0 end");
    ErrRaiseErrorParam(ERR_NOTICE, 30003, 31999, "x", 0); // a number without a text
    EXPECT_EQ(OnlyText(), "first ***** second x again ^0 end");
    ErrRaiseError(ERR_NOTICE, 30003); // placeholders without parameters stay
    EXPECT_EQ(OnlyText(), "first ^0 second ^1 again ^0 end");
}

TEST_F(ErrorManager, LongParametersAreCutInsideTheBuffer) {
    const std::string longName(2000, 'n');
    ErrRaiseErrorParam(ERR_OPERATION, 30004, longName.c_str(), 0);
    const std::string text = OnlyText();
    EXPECT_EQ(text.size(), ERR_TEXT_SIZE - 1);
    EXPECT_EQ(text.substr(0, 6), "Book n");
}

TEST_F(ErrorManager, HeldWhileTheDialogRunsAndHigherCategoryWins) {
    fDlgMainRunning = true;
    ErrRaiseError(ERR_OPERATION, 30007);
    ErrRaiseError(ERR_NOTICE, 30008); // lower: dropped
    EXPECT_TRUE(Boxes(0).empty());
    EXPECT_EQ(ErrFlushError(1, nullptr), 30007u);
    EXPECT_EQ(OnlyText(), "Operation failed.");
    EXPECT_EQ(ErrFlushError(1, nullptr), 0u); // nothing pending now
    ErrRaiseError(ERR_OPERATION, 30007);
    ErrRaiseErrorParam(ERR_OPERATION, 30004, "B", 0); // same category: replaces
    ErrFlushError(1, nullptr);
    EXPECT_EQ(OnlyText(), "Book B is long.");
    fDlgMainRunning = false;
}

TEST_F(ErrorManager, ShownAtOnceWhileAModalDialogIsOpen) {
    fDlgMainRunning = true;
    cUTLModalDialogs = 1;
    ErrRaiseError(ERR_OPERATION, 30007);
    EXPECT_EQ(OnlyText(), "Operation failed.");
    fDlgMainRunning = false;
}

TEST_F(ErrorManager, IgnoreCounterDropsEverythingButQuestions) {
    EXPECT_EQ(ErrPushIgnoreErrors(), 1);
    ErrRaiseError(ERR_WARNING, 30008);
    ErrTightMemoryError(TME_ALLOCATION);
    EXPECT_EQ(ErrFlushError(1, nullptr), 0u);
    watcher_.Answer(IDYES);
    EXPECT_EQ(ErrRaiseQuestionParam(nullptr, 30006, 19043, MB_YESNO, "a", "b", nullptr), IDYES);
    EXPECT_EQ(OnlyText(), "Replace a with b?");
    EXPECT_EQ(ErrPopIgnoreErrors(), 0);
    EXPECT_EQ(ErrPopIgnoreErrors(), 0); // below 0: an assertion, stays 0
}

TEST_F(ErrorManager, QuestionAnswersTheButton) {
    watcher_.Answer(IDNO);
    EXPECT_EQ(ErrRaiseQuestionParam(nullptr, 30006, 19043, MB_YESNO, "x", "y", nullptr), IDNO);
    const auto boxes = Boxes(1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Address Book");
    EXPECT_EQ(boxes[0].pressed, IDNO);
    EXPECT_EQ(ErrRaiseQuestion(nullptr, 31999, 19043, MB_YESNO), -1); // no text: tight memory
    EXPECT_EQ(Boxes(1).size(), 1u);
}

TEST_F(ErrorManager, TightMemoryTextsNeedNoMemory) {
    ErrTightMemoryError(7); // outside 0 to 5: the text of index 5
    auto boxes = Boxes(1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Address Book - Out of Memory");
    EXPECT_EQ(boxes[0].text,
              "There is not enough memory.  Close some windows or programs and try again.");
    ErrRaiseError(ERR_OPERATION, 31999); // a missing text is the tight-memory error 0
    EXPECT_EQ(OnlyText(),
              "A text of the Address Book could not be loaded.  There may not be enough memory.");
}

TEST_F(ErrorManager, ShutdownShowsThePendingError) {
    fDlgMainRunning = true;
    ErrRaiseError(ERR_OPERATION, 30007);
    fDlgMainRunning = false;
    ErrDeinitializeErrorManager();
    EXPECT_EQ(OnlyText(), "Operation failed.");
    ErrTightMemoryError(TME_TEXT); // the texts are gone: the fixed text
    EXPECT_EQ(OnlyText(), "Cannot initialize");
    ASSERT_EQ(ErrInitializeErrorManager(), 1);
}

TEST(ErrorBox, Screenshot) {
    LibraryState state;
    ASSERT_EQ(ErrInitializeErrorManager(), 1);
    std::string png;
    std::thread driver([&] {
        const HWND hwnd =
            testkit::WaitForWindow("#32770", "Address Book Error", 5000, GetCurrentProcessId());
        if (!hwnd) return;
        testkit::PumpMessages(300);
        png = testkit::SaveWindowPng(hwnd, "errman_error_box");
        PostMessageA(hwnd, WM_COMMAND, IDOK, 0);
    });
    ErrRaiseErrorParam(ERR_OPERATION, 16953, "Business Contacts", 0);
    driver.join();
    EXPECT_FALSE(png.empty());
    ErrDeinitializeErrorManager();
}

// ---- Help on a box ---------------------------------------------------------------------------

std::vector<UINT> helpContexts;

void WINAPI RecordHelp(HWND, UINT idDialog, UINT idControl) {
    EXPECT_EQ(idDialog, 0x401Du);
    helpContexts.push_back(idControl);
}

// Raises with raise(), asks for help on the box it shows (as F1 does) and closes it; answers
// the text shown and, through helpContexts, the help context the box reached.
template <class Raise> std::string AskHelp(Raise raise) {
    std::string text;
    std::thread driver([&] {
        const HWND hwnd = testkit::WaitForWindow("#32770", nullptr, 5000, GetCurrentProcessId());
        if (!hwnd) return;
        // The box is found as soon as it exists; its text comes with its initialisation.
        char sz[256] = "";
        for (int i = 0; i < 100 && !GetDlgItemTextA(hwnd, 0xFFFF, sz, sizeof sz); ++i) Sleep(20);
        text = sz;
        HELPINFO help{};
        help.cbSize = sizeof help;
        help.iContextType = HELPINFO_WINDOW;
        help.hItemHandle = hwnd;
        SendMessageA(hwnd, WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
        PostMessageA(hwnd, WM_COMMAND, IDOK, 0);
    });
    raise();
    driver.join();
    return text;
}

TEST(BoxHelp, EachBoxLeadsToTheHelpOfItsText) {
    LibraryState state;
    lpfnHelpOnControl = RecordHelp;
    helpContexts.clear();
    ASSERT_EQ(ErrInitializeErrorManager(), 1);
    EXPECT_EQ(AskHelp([] { ErrRaiseError(ERR_OPERATION, 30007); }), "Operation failed.");
    AskHelp([] { ErrTightMemoryError(TME_ALLOCATION); });
    ErrDeinitializeErrorManager();
    // Without its texts the tight-memory error shows the fixed text, and its help is that of
    // the text shown, not of the index asked for.
    EXPECT_EQ(AskHelp([] { ErrTightMemoryError(TME_ALLOCATION); }), "Cannot initialize");
    EXPECT_EQ(helpContexts, (std::vector<UINT>{30007, 16725, 16721}));
    lpfnHelpOnControl = nullptr;
}

// ---- Errors before initialisation, one process ----------------------------------------------

TEST(StartupChild, DISABLED_OnlyTheFirstErrorOfTheProcessIsShown) {
    LibraryState state("T8TEXTS.DLL", false);
    testkit::MessageBoxWatcher watcher;
    ASSERT_EQ(ErrInitializeErrorManager(), 1);
    ErrRaiseError(ERR_OPERATION, 30007);
    ErrRaiseErrorParam(ERR_OPERATION, 30004, "second", 0);
    EXPECT_EQ(watcher.Boxes().size(), 1u);
    fABInitialized = true; // a successful start: every error is shown again
    ErrRaiseErrorParam(ERR_OPERATION, 30004, "third", 0);
    ASSERT_TRUE(watcher.WaitForBoxes(2, 2000));
    fABInitialized = false; // a later failed start in the same process: only traced
    ErrRaiseErrorParam(ERR_OPERATION, 30004, "fourth", 0);
    ErrTightMemoryError(TME_ALLOCATION);
    Sleep(300);
    const auto boxes = watcher.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Operation failed.");
    EXPECT_EQ(boxes[1].text, "Book third is long.");
    ErrDeinitializeErrorManager();
    coretest::EndChild();
}

TEST(StartupRule, OneProcess) {
    EXPECT_EQ(coretest::RunChild("StartupChild.DISABLED_OnlyTheFirstErrorOfTheProcessIsShown"),
              static_cast<DWORD>(coretest::kChildPassed));
}

} // namespace
