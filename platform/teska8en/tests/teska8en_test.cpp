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

} // namespace
