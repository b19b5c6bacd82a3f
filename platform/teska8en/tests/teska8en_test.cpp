#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class LanguageLibrary : public testing::Test {
protected:
    void SetUp() override {
        hinst_ = LoadLibraryExA("TESKA8EN.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(hinst_, nullptr);
    }
    void TearDown() override { FreeLibrary(hinst_); }
    std::string Text(UINT id) const {
        char sz[1024];
        const int cch = LoadStringA(hinst_, id, sz, sizeof sz);
        return std::string(sz, cch > 0 ? static_cast<size_t>(cch) : 0);
    }
    HINSTANCE hinst_ = nullptr;
};

// Every text the basic services load must be there: an empty one counts as out of memory.
TEST_F(LanguageLibrary, HoldsEveryTextOfTheBasicServices) {
    const UINT ids[] = {16720, 16721, 16722, 16723, 16724, 16725, 16726, 16737, 16738,
                        16739, 16740, 16741, 16946, 18506, 18508, 18176, 16948, 16953,
                        17794, 17795, 17805, 17806, 18274, 19040, 19043, 19137};
    for (UINT id : ids) EXPECT_FALSE(Text(id).empty()) << id;
}

// The texts of the main dialog, its request checks, help and the saved position.
TEST_F(LanguageLibrary, HoldsEveryTextOfTheDialog) {
    const UINT ids[] = {18177, 18178, 18179, 18180, 18181, 18182, 18183, 18184, 18185, 18186, 18187,
                        18188, 18189, 18190, 18503, 18504, 16932, 18453, 17798, 18798, 17911, 17430,
                        17431, 18275, 18276, 18277, 18278, 18279, 18280, 18281, 16947, 16951};
    for (UINT id : ids) EXPECT_FALSE(Text(id).empty()) << id;
    // The position's value names share one key: no two may be equal.
    for (UINT a = 18275; a <= 18280; ++a)
        for (UINT b = a + 1; b <= 18280; ++b) EXPECT_NE(Text(a), Text(b)) << a << " " << b;
    // Formatted with the expected and the given version; the question carries no prefix.
    EXPECT_NE(Text(18178).find("^0"), std::string::npos);
    EXPECT_NE(Text(18178).find("^1"), std::string::npos);
    EXPECT_NE(Text(18178)[0], ':');
    EXPECT_EQ(Text(18453).find('\t'), std::string::npos);
}

// Every picture the dialog and the launcher load, the templates, menus and accelerators.
TEST_F(LanguageLibrary, HoldsThePicturesMenusAndTemplatesOfTheDialog) {
    for (UINT id = 4000; id <= 4006; ++id)
        EXPECT_NE(LoadCursorA(hinst_, MAKEINTRESOURCEA(id)), nullptr) << id;
    for (UINT id = 4001; id <= 4008; ++id)
        EXPECT_NE(LoadBitmapA(hinst_, MAKEINTRESOURCEA(id)), nullptr) << id;
    EXPECT_NE(FindResourceA(hinst_, MAKEINTRESOURCEA(4028), MAKEINTRESOURCEA(2)), nullptr);
    EXPECT_NE(LoadIconA(hinst_, "teska8_ICON_MAIN"), nullptr);
    EXPECT_NE(LoadIconA(hinst_, "TESKA8_ICON_SMALL"), nullptr);
    EXPECT_NE(LoadAcceleratorsA(hinst_, MAKEINTRESOURCEA(4000)), nullptr);
    for (UINT id : {0x400Au, 0x4002u})
        EXPECT_NE(FindResourceA(hinst_, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5)), nullptr) << id;
    EXPECT_NE(FindResourceA(hinst_, MAKEINTRESOURCEA(4003), MAKEINTRESOURCEA(4)), nullptr);
}

// The menu bar holds each command of the dialog exactly once (Select Address is the single
// list's menu, 4003); the column submenu lies two places behind Find.
TEST_F(LanguageLibrary, MenuBarHoldsEachCommandOnce) {
    HMENU hMenu = LoadMenuA(hinst_, MAKEINTRESOURCEA(4000));
    ASSERT_NE(hMenu, nullptr);
    int rgcSeen[4136 - 4096] = {};
    HMENU hEdit = nullptr;
    int iFind = -1;
    for (int iTop = 0; iTop < GetMenuItemCount(hMenu); ++iTop) {
        HMENU hSub = GetSubMenu(hMenu, iTop);
        ASSERT_NE(hSub, nullptr);
        for (int i = 0; i < GetMenuItemCount(hSub); ++i) {
            const UINT id = GetMenuItemID(hSub, i);
            if (id >= 4096 && id < 4136) ++rgcSeen[id - 4096];
            if (id == 4112) hEdit = hSub, iFind = i;
        }
    }
    for (int i = 0; i < 4136 - 4096; ++i)
        EXPECT_EQ(rgcSeen[i], i == 4129 - 4096 ? 0 : 1) << 4096 + i;
    ASSERT_NE(hEdit, nullptr);
    HMENU hColumns = GetSubMenu(hEdit, iFind + 2);
    ASSERT_NE(hColumns, nullptr);
    EXPECT_EQ(GetMenuItemID(hColumns, 0), 8236u);
    EXPECT_EQ(GetMenuItemID(hColumns, 1), 8237u);
    DestroyMenu(hMenu);
}

TEST_F(LanguageLibrary, ReservedScratchNumberIsUndefined) {
    EXPECT_TRUE(Text(16929).empty());
}

TEST_F(LanguageLibrary, MessagesCarryACodePrefixAndQuestionsNone) {
    for (UINT id : {16946u, 18506u, 18508u, 18176u, 16948u, 16953u}) {
        const std::string text = Text(id);
        EXPECT_TRUE(text.size() > 5 && text[0] == ':' && text[4] == ':') << id;
    }
    EXPECT_NE(Text(19040)[0], ':');
    EXPECT_NE(Text(19040).find("^0"), std::string::npos);
}

TEST_F(LanguageLibrary, YesAndNoDifferWithoutRegardToCase) {
    EXPECT_NE(lstrcmpiA(Text(19137).c_str(), Text(18274).c_str()), 0);
}

// The column menu's texts (16936 formatted with the column's name), the column dialogs and the
// name search's status texts.
TEST_F(LanguageLibrary, HoldsTheColumnMenuDialogsAndNameSearchTexts) {
    for (UINT id : {16933u, 16934u, 16935u, 16936u, 16937u, 18720u, 18848u, 18849u, 18850u})
        EXPECT_FALSE(Text(id).empty()) << id;
    const std::string sortBy = Text(16936);
    const size_t at = sortBy.find("%s");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(sortBy.find('%', at + 1), std::string::npos);
    EXPECT_EQ(Text(18720).substr(0, 5), ":CCx:");
    for (UINT id : {0x4021u, 0x4005u})
        EXPECT_NE(FindResourceA(hinst_, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5)), nullptr) << id;
}

} // namespace
