#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "ulmex_test.h"

namespace fs = std::filesystem;

namespace {

std::string PrivateDir(SessionRecord* s) {
    char dir[261] = {};
    EXPECT_EQ(UlxSessionPrivateDir(s, dir, sizeof dir), DBIERR_NONE);
    return dir;
}

TEST(Session, DefaultSessionRecordLayout) {
    SessionRecord* s = SysGetActiveSes();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, SysGetActiveSes());
    EXPECT_EQ(s->magic, SESSION_MAGIC);
    EXPECT_EQ(s->self, s);
    EXPECT_EQ(s->kind, 1u);
    EXPECT_NE(s->sessionNumber, 0);
    auto* bytes = reinterpret_cast<unsigned char*>(s);
    EXPECT_EQ(bytes[SESSION_OFF_SESSIONNUMBER], s->sessionNumber);
    const std::string dir = PrivateDir(s);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(dir.back() == '/' || dir.back() == '\\');
}

TEST(Session, QueryEngineAreaStartsZeroAndIsLeftAlone) {
    SessionRecord* s = nullptr;
    ASSERT_EQ(UlxSessionStart(&s), DBIERR_NONE);
    const auto* area = reinterpret_cast<const unsigned char*>(s) + SESSION_OFF_FRAMEDEPTH;
    for (std::size_t i = 0; i < SESSION_OFF_CORE - SESSION_OFF_FRAMEDEPTH; ++i)
        ASSERT_EQ(area[i], 0) << i;
    s->frameDepth = 3;
    ASSERT_EQ(UlxSessionSelect(s), DBIERR_NONE);
    EXPECT_EQ(SysGetActiveSes()->frameDepth, 3);
    UlxSessionSelect(nullptr);
    UlxSessionEnd(s);
}

TEST(Session, EachSessionHasItsOwnPrivateDirectory) {
    SessionRecord *a = nullptr, *b = nullptr;
    ASSERT_EQ(UlxSessionStart(&a), DBIERR_NONE);
    ASSERT_EQ(UlxSessionStart(&b), DBIERR_NONE);
    EXPECT_NE(a->sessionId, b->sessionId);
    const std::string da = PrivateDir(a), db = PrivateDir(b);
    EXPECT_NE(da, db);
    EXPECT_NE(da, PrivateDir(SysGetActiveSes()));
    EXPECT_TRUE(fs::is_directory(da));
    ASSERT_EQ(UlxSessionEnd(a), DBIERR_NONE);
    EXPECT_FALSE(fs::exists(da));
    UlxSessionEnd(b);
}

TEST(Session, SelectionIsPerThreadAndEndedSessionsFallBack) {
    SessionRecord* def = SysGetActiveSes();
    SessionRecord* s = nullptr;
    ASSERT_EQ(UlxSessionStart(&s), DBIERR_NONE);
    ASSERT_EQ(UlxSessionSelect(s), DBIERR_NONE);
    EXPECT_EQ(SysGetActiveSes(), s);
    SessionRecord* seen = nullptr;
    std::thread([&] { seen = SysGetActiveSes(); }).join();
    EXPECT_EQ(seen, def);
    std::thread([&] { UlxSessionEnd(s); }).join();
    EXPECT_EQ(SysGetActiveSes(), def);
}

TEST(Session, BadArgumentsGetEngineCodes) {
    int junk[200] = {};
    EXPECT_EQ(UlxSessionStart(nullptr), DBIERR_INVALIDPARAM);
    EXPECT_EQ(UlxSessionEnd(SysGetActiveSes()), DBIERR_INVALIDPARAM); // the default stays
    EXPECT_EQ(UlxSessionEnd(reinterpret_cast<SessionRecord*>(junk)), DBIERR_INVALIDPARAM);
    EXPECT_EQ(UlxSessionSelect(reinterpret_cast<SessionRecord*>(junk)), DBIERR_INVALIDPARAM);
    char small[2];
    EXPECT_EQ(UlxSessionPrivateDir(SysGetActiveSes(), small, sizeof small), DBIERR_BUFFTOOSMALL);
}

} // namespace
