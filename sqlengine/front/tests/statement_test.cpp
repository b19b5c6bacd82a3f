/*
 * Checks a SQL front end layered on a database engine core: the life of a statement, the errors it
 * records or raises, driver lookups, nested session frames and the memory left after a query. Many
 * tests call the front end's functions directly and then look at state they share, such as the
 * error store, the call counters or the session's frame depth. Because that state outlives a
 * single call, a test clears it, takes a mark or compares with an earlier reading before it judges
 * the result. The fixtures start the core or open a desktop database first, and close things in
 * the reverse order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "desktopfixture.h"
#include "error_store.h"
#include "qalloc.h"
#include "qcodes.h"
#include "qerror.h"
#include "qstatement.h"
#include "qsystem.h"
#include "sqlengine_abi.h"
#include "testkit.h"
#include "ulmex_test.h"

using namespace sqlengine;

namespace {

std::vector<UlxErrorEntry> Errors() {
    return ErrorStoreEntries();
}

} // namespace

TEST(QStatementTest, StartsWithItsDefaults) {
    QStatement statement;
    EXPECT_EQ(statement.kind, kStatementSelect);
    EXPECT_EQ(statement.answerWanted, 1u);
    EXPECT_EQ(statement.referenceCount, 1);
    EXPECT_EQ(statement.nextFieldId, 1);
    EXPECT_NE(statement.root, nullptr);
    EXPECT_EQ(statement.pending, 0u);
    EXPECT_TRUE(IsLiveStatement(&statement));
}

TEST(QStatementTest, TheLastReleaseDestroysTheStatementAndItsNestedOnes) {
    // The mark comes before both allocations, so the leak count at the end covers the outer
    // statement and the nested one.
    std::uint32_t mark = UlxTestMemMark();
    auto* statement = new QStatement;
    auto* nested = new QStatement;
    statement->nested.Append(nested);
    // A new statement starts with one reference, so this makes two: the first release leaves one
    // and the statement alive, the second destroys it.
    AddRefStatement(statement);
    ReleaseStatement(statement);
    EXPECT_TRUE(IsLiveStatement(statement));
    ReleaseStatement(statement);
    EXPECT_FALSE(IsLiveStatement(statement));
    // The nested statement was never released here; it goes because the outer one owns it through
    // its list. Both pointers are dangling by now and serve only as addresses to look up.
    EXPECT_FALSE(IsLiveStatement(nested));
    std::uint32_t blocks = 0, bytes = 0;
    UlxTestMemLeaks(mark, &blocks, &bytes);
    EXPECT_EQ(blocks, 0u);
}

TEST(QStatementTest, RecordedErrorsAreCutAndFlushedOnce) {
    // The error store is shared between tests, and the check for exactly one entry further down
    // needs it empty.
    UlxTestClearErrors();
    QStatement statement;
    std::string longMessage(300, 'm');
    // Recording keeps the error in the statement and sets pending; the store gets it at the flush.
    // Of the 300 characters 127 are kept, which with the terminator makes 128 bytes.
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
    // With pending back at zero a second flush adds nothing, so the store still holds one entry.
    FlushStatementError(&statement);
    EXPECT_EQ(Errors().size(), 1u);
}

TEST(QStatementTest, PostedErrorsClearTheStoreAtFlushAndKeepTheMessage) {
    QStatement statement;
    // Puts an unrelated error in the store first. The single entry found after the flush shows
    // that a posted error replaces what was there instead of joining it.
    OsSaveAnsiError(0, 0x2202, 0, "from the core");
    RecordStatementError(&statement, "column", 0x2E5F, 4);
    EXPECT_EQ(CatchRaised([&] { PostStatementError(&statement, 0x2EAA, 1); }), 0x2EAA);
    EXPECT_EQ(statement.postedInCall, 1u);
    // The second post raises its own code and overwrites the pending one, while the text "column"
    // from the earlier record stays. The flushed entry therefore pairs 0x2EAB with "column".
    EXPECT_EQ(CatchRaised([&] { PostStatementError(&statement, 0x2EAB, 7); }), 0x2EAB);
    // A count of posts would be 2 here; the field is a mark that stays at 1.
    EXPECT_EQ(statement.postedInCall, 1u) << "the first post of a call marks it";
    FlushStatementError(&statement);
    auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 0x2EAB);
    EXPECT_STREQ(errors[0].text, "column");
}

TEST(QStatementTest, RaiseStatementErrorRaisesOnlyWhenAsked) {
    QStatement statement;
    // With 0 as the second argument the call returns normally, yet it still stores the context, as
    // the next check shows.
    EXPECT_EQ(CatchRaised([&] { RaiseStatementError(&statement, 0, "a", 0x3001, 0x3F1A); }),
              DBIERR_NONE);
    EXPECT_EQ(statement.errorContext, 0x3F1A);
    // A null text is accepted and leaves an empty message.
    EXPECT_EQ(CatchRaised([&] { RaiseStatementError(&statement, 1, nullptr, 0x3001, 0x3F1A); }),
              0x3001);
    EXPECT_STREQ(statement.message, "");
}

namespace {

// The core started with a configuration that adds the test driver "DUMMY", whose field type
// codes carry the driver number 7.
class QSystemDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The configuration has to be on disk before UlxStartup is given its path. The directory
        // is a member, so it is still there when TearDown shuts the core down.
        dir_.Write("qsystem.cfg",
                   "[DRIVERS\\DUMMY\\SETTINGS]\nLIBRARY = " DUMMYDRV_FILE "\nTYPE = SERVER\n");
        ASSERT_EQ(UlxStartup(dir_.File("qsystem.cfg").c_str()), DBIERR_NONE);
    }
    void TearDown() override { UlxShutdown(); }

    // List records the core read for one call.
    template <class Call> std::uint32_t RecordsRead(Call&& call) {
        // Resetting first makes the result count the reads of this call alone. Zero means the
        // answer came without reading a list, which is how the tests below tell a remembered
        // answer from a fresh search.
        UlxTestResetCounters();
        call();
        return UlxTestSlotCalls(nullptr, CURSOR_GetNextRecord);
    }

    testkit::TempDir dir_;
};

} // namespace

TEST_F(QSystemDriverTest, DriverNumbersComeFromTheFieldTypeList) {
    QSystem system;
    struct {
        const char* type;
        // Names match without regard to case but only as a whole: "korex" gives 2, while
        // "SELVANE2" gives 0, the result for a name that is not found.
        std::uint16_t number;
    } const numbers[] = {{"SELVANE", 1}, {"korex", 2},          {"Rodavadu", 3}, {"DUMMY", 7},
                         {"dummy", 7},   {"NO SUCH DRIVER", 0}, {"", 0},         {"SELVANE2", 0}};
    for (auto c : numbers) EXPECT_EQ(system.DriverNumber(QText(c.type)), c.number) << c.type;
    EXPECT_EQ(RecordsRead([&] { system.DriverNumber(QText("KOREX")); }), 0u)
        << "the desktop types are known without the core";
}

TEST_F(QSystemDriverTest, DriverNamesOfTypesAreLookedUpOnceInTheDriverList) {
    QSystem system;
    // The high byte of a type code is the driver number: 0x20A belongs to driver 2 and 0x701 to
    // driver 7. A null result means the number is 0 or beyond the table, as with 0xFF (0) and
    // 0x0A01 (10).
    EXPECT_EQ(system.DriverNameOfType(FLD_INT32), nullptr);
    EXPECT_EQ(system.DriverNameOfType(0xFF), nullptr);
    EXPECT_EQ(system.DriverNameOfType(0x0A01), nullptr) << "beyond the table";
    EXPECT_EQ(system.DriverNameOfType(0x0C01), nullptr);
    struct {
        std::uint16_t code;
        const char* name;
    } const names[] = {{0x101, "SELVANE"}, {0x20A, "KOREX"}, {0x301, "RODAVADU"}};
    for (auto c : names) {
        const char* name = nullptr;
        EXPECT_EQ(RecordsRead([&] { name = system.DriverNameOfType(c.code); }), 0u) << c.code;
        EXPECT_STREQ(name, c.name);
    }
    const char* dummy = nullptr;
    EXPECT_GT(RecordsRead([&] { dummy = system.DriverNameOfType(0x701); }), 0u);
    EXPECT_STREQ(dummy, "DUMMY");
    // 0x702 has the same high byte as 0x701, so it shares the entry. The comparison is of
    // pointers: the very same text must come back, with no record read.
    EXPECT_EQ(RecordsRead([&] { EXPECT_EQ(system.DriverNameOfType(0x702), dummy); }), 0u);
    const char* none = nullptr;
    // A number inside the table that no driver has gives an empty text, not null. The miss is
    // remembered too, so 0x5FF, also number 5, costs no second search.
    EXPECT_GT(RecordsRead([&] { none = system.DriverNameOfType(0x501); }), 0u);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none, "") << "no driver of the list has the number 5";
    EXPECT_EQ(RecordsRead([&] { EXPECT_STREQ(system.DriverNameOfType(0x5FF), ""); }), 0u)
        << "an empty entry is not looked for again";
    EXPECT_STREQ(system.DefaultDriverType().Chars(), "SELVANE");
    EXPECT_EQ(system.StatementDriverType().Length(), 0);
}

TEST(QSystemObjectTest, BcdTranslatorsKeepOnePlace) {
    QSystem system;
    ASSERT_NE(system.FloatToBcd(), nullptr);
    ASSERT_NE(system.BcdToFloat(), nullptr);
    // The values have at most one decimal digit, so one place loses nothing and the way back can
    // be compared exactly.
    for (double value : {0.0, -1234.5, 99999999.9}) {
        BcdValue bcd{};
        ASSERT_EQ(DbiTranslateField(system.FloatToBcd(), &value, &bcd), DBIERR_NONE) << value;
        // The byte also carries the sign, so the places are masked out before the comparison;
        // -1234.5 would otherwise differ from the positive values.
        EXPECT_EQ(bcd.iSignSpecialPlaces & BCD_PLACES, 1) << value;
        // Starts at a value not among the inputs, so a translation that wrote nothing would not
        // pass for 0.0.
        double back = 1.0;
        ASSERT_EQ(DbiTranslateField(system.BcdToFloat(), &bcd, &back), DBIERR_NONE) << value;
        EXPECT_EQ(back, value);
    }
}

TEST(QSystemObjectTest, TempAnswerNameIsANewTextEachTime) {
    QSystem system;
    // The caller owns each returned text and has to delete it.
    QText* a = TempAnswerName(&system);
    QText* b = TempAnswerName(&system);
    EXPECT_NE(a, b);
    EXPECT_STREQ(a->Chars(), "_VORE000");
    delete a;
    delete b;
}

TEST(SessionFrameTest, TheDepthIsBackAtZeroAfterEveryRaiseAndAFullStackIsRefused) {
    SessionRecord* session = SysGetActiveSes();
    // Opens frames one inside another up to SESSION_FRAMES and raises in the innermost.
    // UnderSessionFrame turns the raise into a return value, which the outer levels hand on
    // unchanged, each closing its frame on the way. It is a std::function because the lambda has
    // to call itself by name.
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
        // Asks for one frame more than the stack holds. The refusal comes back as a result code
        // through all the open frames, and the depth must still end at zero.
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

namespace {

// Statements over a table of the engine core, each freed whole.
class StatementFreeTest : public DesktopDb {
protected:
    void SetUp() override {
        // The base class opens the database that Create needs, so it runs first; TearDown goes the
        // other way and ends the front end before the database.
        DesktopDb::SetUp();
        ASSERT_EQ(Create("t", {Field("k", FLD_INT32), Field("s", FLD_ZSTRING, 20)}), 0);
        ASSERT_EQ(QInit(&system_), DBIERR_NONE);
    }
    void TearDown() override {
        QExit(system_);
        DesktopDb::TearDown();
    }
    hQSystem system_ = nullptr;
};

// Binds the statement's one integer parameter to 1, from outside the statement's own calls.
void BindParameter(hQStmt statement) {
    FLDDesc descriptor{};
    descriptor.number = 1;
    descriptor.type = FLD_INT32;
    descriptor.length = 4;
    const std::int32_t value = 1;
    ASSERT_EQ(QSetParams(statement, 1, &descriptor, &value), DBIERR_NONE);
}

// Gives the answer an ORDER BY list, also from outside the statement's calls.
void SetOrder(hQStmt statement) {
    // A list of column numbers ended by zero. 0x8001 is column 1 with the high bit set for
    // descending order. The property takes the list's address as an integer.
    const std::uint16_t descendingFirst[] = {0x8001, 0};
    ASSERT_EQ(QSetProp(statement, QPROP_ORDERBY, reinterpret_cast<std::uintptr_t>(descendingFirst)),
              DBIERR_NONE);
}

} // namespace

// A statement leaves its model's blocks to its arena at once only while the arena holds them
// all: what its model holds of the core's heap is freed still, and nothing counts as abandoned.
TEST_F(StatementFreeTest, AFreedStatementLeavesNothingOfTheCoresHeap) {
    struct Case {
        const char* what;
        std::string text;
        // The hooks run at different times: beforeExecute between prepare and execute, when a
        // parameter can still take effect, and afterExecute once the answer is closed but before
        // the statement is freed.
        void (*beforeExecute)(hQStmt);
        void (*afterExecute)(hQStmt);
    };
    const Case cases[] = {
        {"a lookup", "SELECT s FROM t WHERE k = 1", nullptr, nullptr},
        {"a literal too large for the arena",
         "SELECT s FROM t WHERE s = '" + std::string(3000, 'x') + "'", nullptr, nullptr},
        {"a bound parameter", "SELECT s FROM t WHERE k = ?", BindParameter, nullptr},
        {"an ORDER BY list set as a property", "SELECT k, s FROM t", nullptr, SetOrder},
        {"a nested query", "SELECT s FROM t WHERE k IN (SELECT k FROM t WHERE k > 0)", nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        auto run = [&] {
            hQStmt statement = nullptr;
            ASSERT_EQ(QAllocQuery(&statement), DBIERR_NONE);
            ASSERT_EQ(QPrepareQueryZ(db_, statement, c.text.c_str()), DBIERR_NONE) << c.what;
            if (c.beforeExecute != nullptr) c.beforeExecute(statement);
            CursorObj* answer = nullptr;
            ASSERT_EQ(QExecuteQuery(statement, &answer), DBIERR_NONE) << c.what;
            // The answer cursor is closed before the statement is freed, so what it holds does not
            // count as left behind by the statement.
            ASSERT_EQ(DbiCloseCursor(&answer), DBIERR_NONE);
            if (c.afterExecute != nullptr) c.afterExecute(statement);
            EXPECT_EQ(QFreeQuery(statement), DBIERR_NONE) << c.what;
        };
        // Without this unmeasured run, blocks kept for the session on first use would show up as
        // leaks of the statement.
        run(); // what the first run keeps for the session
        const std::uint32_t mark = UlxTestMemMark();
        // The counter is compared with its value before the second run, so blocks abandoned
        // earlier do not matter.
        const std::uint32_t abandoned = TestArenaBlocksAbandoned();
        run();
        std::uint32_t blocks = 0, bytes = 0;
        UlxTestMemLeaks(mark, &blocks, &bytes);
        EXPECT_EQ(blocks, 0u) << c.what;
        EXPECT_EQ(TestArenaBlocksAbandoned(), abandoned) << c.what;
    }
}
