#include <memory>
#include <string>

#include "ABINTL.h"
#include "ABSTATE.h"
#include "CMDPARSE.h"
#include "coretest.h"
#include "wintestkit.h"

namespace {

struct CodeCase {
    USHORT primary;
    USHORT sub;
    const char* code;
};

class LanguageCodes : public testing::TestWithParam<CodeCase> {};

TEST_P(LanguageCodes, MapsTheLanguageIdToItsCode) {
    EXPECT_STREQ(ABIntlCodeOfLangId(MAKELANGID(GetParam().primary, GetParam().sub)),
                 GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LanguageCodes,
    testing::Values(CodeCase{4, 1, "CT"}, CodeCase{4, 2, "CS"}, CodeCase{4, 3, "CT"},
                    CodeCase{7, 1, "DE"}, CodeCase{7, 2, "SD"}, CodeCase{9, 1, "US"},
                    CodeCase{9, 2, "UK"}, CodeCase{9, 3, "OZ"}, CodeCase{9, 4, "CE"},
                    CodeCase{9, 5, "US"}, CodeCase{11, 1, "SU"}, CodeCase{29, 1, "SU"},
                    CodeCase{12, 1, "FR"}, CodeCase{12, 3, "CF"}, CodeCase{17, 1, "JP"},
                    CodeCase{18, 1, "KR"}, CodeCase{19, 1, "NL"}, CodeCase{30, 1, "TH"},
                    CodeCase{8, 1, ""}, CodeCase{0, 0, ""}));

TEST(SetToSystemLanguage, WritesTheSystemCodeOrNothing) {
    char sz[3] = "zz";
    SetToSystemLanguage(sz, sizeof sz);
    EXPECT_STREQ(sz, ABIntlCodeOfLangId(GetSystemDefaultLangID()));
    char szSmall[2] = "z";
    SetToSystemLanguage(szSmall, sizeof szSmall);
    EXPECT_STREQ(szSmall, "");
}

} // namespace

// ---- Run by the entries that start this program under another locale -----------------------

namespace {

TEST(DISABLED_SystemLocale, SystemLanguageCode) {
    char sz[3];
    SetToSystemLanguage(sz, sizeof sz);
    EXPECT_EQ(std::string(sz), coretest::Env("T8_EXPECT_CODE"));
}

// A dialog-like window with two edit controls in an ANSI font and a button.
class EditWindow {
public:
    EditWindow() {
        hwnd_ = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr,
                                nullptr, nullptr);
        hfont_ = CreateFontA(-10, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
        for (int i = 0; i < 2; ++i) {
            edits_[i] = CreateWindowExA(0, "Edit", "", WS_CHILD, 0, 30 * i, 100, 20, hwnd_, nullptr,
                                        nullptr, nullptr);
            SendMessageA(edits_[i], WM_SETFONT, reinterpret_cast<WPARAM>(hfont_), FALSE);
        }
        button_ = CreateWindowExA(0, "Button", "", WS_CHILD, 0, 60, 50, 20, hwnd_, nullptr, nullptr,
                                  nullptr);
        SendMessageA(button_, WM_SETFONT, reinterpret_cast<WPARAM>(hfont_), FALSE);
    }
    ~EditWindow() {
        DestroyWindow(hwnd_);
        DeleteObject(hfont_);
    }
    HWND Get() const { return hwnd_; }
    static LOGFONTA FontOf(HWND hwnd) {
        LOGFONTA lf{};
        GetObjectA(reinterpret_cast<HFONT>(SendMessageA(hwnd, WM_GETFONT, 0, 0)), sizeof lf, &lf);
        return lf;
    }
    HWND Edit(int i) const { return edits_[i]; }
    HWND Button() const { return button_; }
    HFONT Original() const { return hfont_; }

private:
    HWND hwnd_, edits_[2], button_;
    HFONT hfont_;
};

// The language library is chosen by the search, so that its code is the one in use.
// NOLINTNEXTLINE(readability-identifier-naming): GoogleTest runs DISABLED_ suites on request
class DISABLED_JapaneseSystem : public testing::Test {
protected:
    void Start(const std::vector<std::string>& libraries, const char* lpszLanguage) {
        folder_ = std::make_unique<coretest::OwnFolder>(libraries);
        hinstLanguage_ = LoadLanguageResourceDLL(folder_->Own(), lpszLanguage);
        ASSERT_NE(hinstLanguage_, nullptr);
        intl_ = std::make_unique<INTL>(nullptr);
        lpIntl = intl_.get();
    }
    void TearDown() override {
        lpIntl = nullptr;
        intl_.reset();
        if (hinstLanguage_) FreeLibrary(hinstLanguage_);
    }
    std::unique_ptr<coretest::OwnFolder> folder_;
    HINSTANCE hinstLanguage_ = nullptr;
    std::unique_ptr<INTL> intl_;
};

TEST_F(DISABLED_JapaneseSystem, EnglishLibraryGetsTheShiftJisEditFont) {
    Start({"TESKA8EN.DLL"}, nullptr); // the system's JP is missing: the wildcard finds EN
    EXPECT_EQ(intl_->fDBCS, 1);
    EXPECT_EQ(intl_->fEditFont, 1);
    EXPECT_EQ(intl_->bCharSet, SHIFTJIS_CHARSET);
    EXPECT_STREQ(intl_->szFaceName, "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E");
    EditWindow first, second;
    EditFontDBCSEnable(first.Get());
    EditFontDBCSEnable(second.Get());
    for (int i = 0; i < 2; ++i) {
        const LOGFONTA lf = EditWindow::FontOf(first.Edit(i));
        EXPECT_EQ(lf.lfCharSet, SHIFTJIS_CHARSET);
        EXPECT_EQ(lf.lfHeight, -12); // 20 % taller than the ANSI font's -10
        EXPECT_STREQ(lf.lfFaceName, intl_->szFaceName);
    }
    EXPECT_EQ(EditWindow::FontOf(first.Button()).lfCharSet, ANSI_CHARSET);
    // The shared font lives until the last dialog that uses it closes.
    const auto hfont = reinterpret_cast<HFONT>(SendMessageA(second.Edit(0), WM_GETFONT, 0, 0));
    EditFontDBCSFree();
    LOGFONTA lf;
    EXPECT_NE(GetObjectA(hfont, sizeof lf, &lf), 0);
    EditFontDBCSFree();
    EXPECT_EQ(GetObjectA(hfont, sizeof lf, &lf), 0);
}

TEST_F(DISABLED_JapaneseSystem, JapaneseLibraryNeedsNoEditFont) {
    Start({"TESKA8JP.DLL", "TESKA8EN.DLL"}, "JP");
    EXPECT_EQ(coretest::ModuleName(hinstLanguage_), "TESKA8JP.DLL");
    EXPECT_EQ(intl_->fEditFont, 0);
    EditWindow window;
    EditFontDBCSEnable(window.Get());
    EXPECT_EQ(EditWindow::FontOf(window.Edit(0)).lfCharSet, ANSI_CHARSET);
    EditFontDBCSFree();
}

// A field whose input method was open loses it while it has the focus and gets it back.
TEST_F(DISABLED_JapaneseSystem, InputMethodClosedWhileTheFieldHasTheFocus) {
    Start({"TESKA8EN.DLL"}, "EN");
    ASSERT_NE(intl_->lpImm, nullptr);
    IMM& imm = *intl_->lpImm;
    EditWindow window;
    const HWND hwndEdit = window.Edit(0);
    const HIMC himc = imm.Get(hwndEdit);
    ASSERT_NE(himc, nullptr);
    for (const BOOL fOpen : {TRUE, FALSE}) {
        imm.SetOpen(himc, fOpen);
        OpenCloseIme(hwndEdit, EN_SETFOCUS, 0, 0);
        EXPECT_FALSE(imm.GetOpen(himc));
        OpenCloseIme(hwndEdit, EN_KILLFOCUS, 0, 0);
        EXPECT_EQ(imm.GetOpen(himc), fOpen);
    }
    imm.Release(hwndEdit, himc);
}

TEST(EnglishSystem, EditFontsAreLeftAlone) {
    coretest::OwnFolder folder({"TESKA8EN.DLL"});
    const HINSTANCE hinst = LoadLanguageResourceDLL(folder.Own(), "EN");
    INTL intl(nullptr);
    lpIntl = &intl;
    EXPECT_EQ(intl.fDBCS, 0);
    EXPECT_EQ(intl.lpImm, nullptr);
    EditWindow window;
    EditFontDBCSEnable(window.Get());
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(window.Edit(0), WM_GETFONT, 0, 0)),
              window.Original());
    EXPECT_EQ(OpenCloseIme(window.Edit(0), EN_SETFOCUS, 0, 0), 0);
    EditFontDBCSFree();
    lpIntl = nullptr;
    FreeLibrary(hinst);
}

} // namespace
