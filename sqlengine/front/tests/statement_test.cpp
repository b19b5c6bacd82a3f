#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qcodes.h"
#include "qerror.h"
#include "qstatement.h"
#include "qsystem.h"
#include "sqlengine_abi.h"
#include "error_store.h"
#include "ulmex_test.h"

using namespace sqlengine;

namespace {

std::vector<UlxErrorEntry> Errors() {
    return ErrorStoreEntries();
}

} // namespace

TEST(QStatementTest, StartsWithItsDefaults) {
    QStatement statement;
    EXPECT_EQ(statement.kind, SK_SELECT);
    EXPECT_EQ(statement.answerWanted, 1u);
    EXPECT_EQ(statement.referenceCount, 1);
    EXPECT_EQ(statement.nextFieldId, 1);
    EXPECT_NE(statement.root, nullptr);
    EXPECT_EQ(statement.pending, 0u);
    EXPECT_TRUE(IsLiveStatement(&statement));
}

TEST(QStatementTest, TheLastReleaseDestroysTheStatementAndItsNestedOnes) {
    std::uint32_t mark = UlxTestMemMark();
    auto* statement = new QStatement;
    auto* nested = new QStatement;
    statement->nested->Append(nested);
    AddRefStatement(statement);
    ReleaseStatement(statement);
    EXPECT_TRUE(IsLiveStatement(statement));
    ReleaseStatement(statement);
    EXPECT_FALSE(IsLiveStatement(statement));
    EXPECT_FALSE(IsLiveStatement(nested));
    std::uint32_t blocks = 0, bytes = 0;
    UlxTestMemLeaks(mark, &blocks, &bytes);
    EXPECT_EQ(blocks, 0u);
}

TEST(QStatementTest, RecordedErrorsAreCutAndFlushedOnce) {
    UlxTestClearErrors();
    QStatement statement;
    std::string longMessage(300, 'm');
    RecordStatementError(&statement, longMessage.c_str(), 0x2E5F, 4);
    EXPECT_EQ(statement.pending, 1u);
    EXPECT_EQ(std::string(statement.message), std::string(127, 'm'));
    FlushStatementError(&statement);
    EXPECT_EQ(statement.pending, 0u);
    EXPECT_EQ(statement.message[0], '\0');
    auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].flag, 0);
    EXPECT_EQ(errors[0].code, 0x2E5F);
    EXPECT_EQ(errors[0].context, 4u);
    EXPECT_EQ(std::string(errors[0].text), std::string(127, 'm'));
    FlushStatementError(&statement);
    EXPECT_EQ(Errors().size(), 1u);
}

TEST(QStatementTest, PostedErrorsClearTheStoreAtFlushAndKeepTheMessage) {
    QStatement statement;
    OsSaveAnsiError(0, 0x2202, 0, "from the core");
    RecordStatementError(&statement, "column", 0x2E5F, 4);
    EXPECT_EQ(CatchRaised([&] { PostStatementError(&statement, 0x2EAA, 1); }), 0x2EAA);
    EXPECT_EQ(statement.postedInCall, 1u);
    EXPECT_EQ(CatchRaised([&] { PostStatementError(&statement, 0x2EAB, 7); }), 0x2EAB);
    EXPECT_EQ(statement.postedInCall, 1u) << "the first post of a call marks it";
    FlushStatementError(&statement);
    auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 0x2EAB);
    EXPECT_STREQ(errors[0].text, "column");
}

TEST(QStatementTest, RaiseStatementErrorRaisesOnlyWhenAsked) {
    QStatement statement;
    EXPECT_EQ(CatchRaised([&] { RaiseStatementError(&statement, 0, "a", 0x3001, 0x3F1A); }),
              DBIERR_NONE);
    EXPECT_EQ(statement.errorContext, 0x3F1A);
    EXPECT_EQ(CatchRaised([&] { RaiseStatementError(&statement, 1, nullptr, 0x3001, 0x3F1A); }),
              0x3001);
    EXPECT_STREQ(statement.message, "");
}

TEST(QSystemTest, DriverNumbersAndNames) {
    QSystem system;
    struct {
        const char* type;
        std::uint16_t number;
    } const numbers[] = {{"SELVANE", 1}, {"korex", 2}, {"Rodavadu", 3}};
    for (auto c : numbers) EXPECT_EQ(system.DriverNumber(QText(c.type)), c.number) << c.type;
    EXPECT_EQ(system.DriverNameOfType(FLD_INT32), nullptr);
    EXPECT_STREQ(system.DriverNameOfType(0x101), "SELVANE");
    EXPECT_STREQ(system.DriverNameOfType(0x20A), "KOREX");
    EXPECT_STREQ(system.DriverNameOfType(0x301), "RODAVADU");
    EXPECT_EQ(system.DriverNameOfType(0x0C01), nullptr);
    EXPECT_STREQ(system.DefaultDriverType().Chars(), "SELVANE");
    EXPECT_EQ(system.StatementDriverType().Length(), 0);
}

TEST(QSystemTest, TempAnswerNameIsANewTextEachTime) {
    QSystem system;
    QText* a = TempAnswerName(&system);
    QText* b = TempAnswerName(&system);
    EXPECT_NE(a, b);
    EXPECT_STREQ(a->Chars(), "_VORE000");
    delete a;
    delete b;
}

TEST(SessionFrameTest, TheDepthIsBackAtZeroAfterEveryRaiseAndAFullStackIsRefused) {
    SessionRecord* session = SysGetActiveSes();
    std::function<DBIResult(unsigned)> nest = [&](unsigned level) -> DBIResult {
        return UnderSessionFrame([&]() -> DBIResult {
            EXPECT_EQ(session->frameDepth, level);
            if (level == SESSION_FRAMES) Raise(0x2E5F);
            return nest(level + 1);
        });
    };
    EXPECT_EQ(nest(1), 0x2E5F);
    EXPECT_EQ(session->frameDepth, 0);
    std::function<DBIResult(unsigned)> tooDeep = [&](unsigned level) -> DBIResult {
        if (level > SESSION_FRAMES) return UnderSessionFrame([] {});
        return UnderSessionFrame([&] { return tooDeep(level + 1); });
    };
    EXPECT_EQ(tooDeep(1), DBIERR_INTERNAL);
    EXPECT_EQ(session->frameDepth, 0);
}

TEST(QSystemTest, QExitForgetsTheLibraryWideObject) {
    hQSystem system = nullptr;
    ASSERT_EQ(QInit(&system), DBIERR_NONE);
    EXPECT_EQ(System(), system);
    EXPECT_EQ(QExit(system), DBIERR_NONE);
    EXPECT_EQ(System(), nullptr);
}
