#include "testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

std::optional<std::string> Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(TempDir, IsFreshAndGoesWithEverythingInIt) {
    std::string path;
    {
        testkit::TempDir dir;
        testkit::TempDir other;
        path = dir.Path();
        EXPECT_NE(path, other.Path());
        ASSERT_TRUE(std::filesystem::is_directory(path));
        EXPECT_TRUE(std::filesystem::is_empty(path));
        dir.MakeDir("a/b");
        dir.Write("a/b/c.txt", "deep");
        EXPECT_EQ(dir.Read("a/b/c.txt"), "deep");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TempDir, NamesStartWithThePrefix) {
    testkit::TempDir dir("kit-prefix-");
    EXPECT_EQ(std::filesystem::path(dir.Path()).filename().string().rfind("kit-prefix-", 0), 0u);
    EXPECT_EQ(std::filesystem::path(dir.File("x.db")), std::filesystem::path(dir.Path()) / "x.db");
}

TEST(Files, KeepEveryByte) {
    testkit::TempDir dir;
    const std::string bytes("line\r\nnul\0end\x1a\xff", 15);
    const std::string path = dir.Write("bytes.bin", bytes);
    EXPECT_EQ(testkit::ReadFile(path), bytes);
    EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
    ASSERT_TRUE(testkit::WriteFile(path, "short"));
    EXPECT_EQ(dir.Read("bytes.bin"), "short");
}

TEST(Files, MissingOrUnwritableAnswerEmptyAndFalse) {
    testkit::TempDir dir;
    EXPECT_EQ(dir.Read("absent.txt"), "");
    EXPECT_FALSE(testkit::WriteFile(dir.File("no/such/folder/x.txt"), "x"));
}

TEST(ScopedEnv, SetsAndRestoresValueAndAbsence) {
    const char* name = "TESTKIT_SCOPED_ENV";
    testkit::SetEnv(name, std::nullopt);
    {
        testkit::ScopedEnv outer(name, "outer");
        EXPECT_EQ(Env(name), "outer");
        {
            testkit::ScopedEnv inner(name, std::nullopt);
            EXPECT_EQ(Env(name), std::nullopt);
        }
        EXPECT_EQ(Env(name), "outer");
        {
            testkit::ScopedEnv inner(name, "inner");
            EXPECT_EQ(Env(name), "inner");
        }
        EXPECT_EQ(Env(name), "outer");
    }
    EXPECT_EQ(Env(name), std::nullopt);
}

} // namespace
