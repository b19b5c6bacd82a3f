#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"
#include "ulmex_test.h"

namespace {

std::vector<UlxErrorEntry> Errors() {
    std::vector<UlxErrorEntry> e(32);
    std::uint32_t n = 0;
    UlxTestGetErrors(e.data(), static_cast<std::uint32_t>(e.size()), &n);
    e.resize(n);
    return e;
}

std::string CallLog() {
    std::string log(UlxTestCallLog(nullptr, 0) + 1, '\0');
    UlxTestCallLog(log.data(), static_cast<std::uint32_t>(log.size()));
    return log;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class QueryTest : public ::testing::Test {
protected:
    void Start(const char* library) {
        dir_.Write("ulmex.cfg", std::string("[ENGINE]\nSQLENGINE LIBRARY = ") + library + "\n");
        ASSERT_EQ(UlxStartup(dir_.File("ulmex.cfg").c_str()), 0);
        ASSERT_EQ(DbiGetObjFromName(OBJKIND_DATABASE, nullptr, reinterpret_cast<void**>(&db_)), 0);
        UlxTestClearCallLog();
        UlxTestClearErrors();
    }
    void SetUp() override { Start(SQLENGINE_FILE); }
    void TearDown() override {
        UlxShutdown();
        UlxTestClearErrors();
    }
    QueryObj* Alloc() {
        QueryObj* q = nullptr;
        EXPECT_EQ(UlxQueryAlloc(db_, &q), 0);
        return q;
    }
    testkit::TempDir dir_;
    DbObj* db_ = nullptr;
};

TEST_F(QueryTest, EngineIsLoadedOnceAndStoppedAtShutdownAfterItsStatements) {
    QueryObj* a = Alloc();
    QueryObj* b = Alloc();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->self, a);
    EXPECT_EQ(a->kind, OBJ_QUERY);
    EXPECT_NE(a, b);
    ASSERT_EQ(UlxQueryFree(&a), 0);
    EXPECT_EQ(a, nullptr);
    UlxShutdown();
    const std::string log = CallLog();
    EXPECT_EQ(Occurrences(log, "sqlengine QInit"), 1u) << log;
    // The statement the client left is freed before the engine stops.
    const std::size_t exit = log.find("sqlengine QExit");
    ASSERT_NE(exit, std::string::npos) << log;
    EXPECT_EQ(Occurrences(log.substr(0, exit), "sqlengine QFreeQuery"), 2u) << log;
    EXPECT_EQ(Occurrences(log, "QExit"), 1u) << log;
    // A query after shutdown loads the engine again.
    Start(SQLENGINE_FILE);
    QueryObj* c = Alloc();
    EXPECT_EQ(UlxQueryFree(&c), 0);
    EXPECT_EQ(Occurrences(CallLog(), "sqlengine QInit"), 1u);
}

TEST_F(QueryTest, PrepareAnswersTheEnginesCodeAndLeavesItsErrorInTheStore) {
    QueryObj* q = Alloc();
    EXPECT_EQ(UlxQueryPrepare(q, "SELECT a FROM"), 0x2A12);
    const auto syntax = Errors();
    ASSERT_FALSE(syntax.empty());
    EXPECT_EQ(syntax[0].code, 0x2A12);
    EXPECT_GT(std::strlen(syntax[0].text), 0u);
    UlxTestClearErrors();
    // A table the database does not hold is refused with the core's code.
    EXPECT_EQ(UlxQueryPrepare(q, "SELECT a FROM t"), DBIERR_NOSUCHTABLE);
    EXPECT_EQ(UlxQueryPrepare(q, nullptr), DBIERR_INVALIDPARAM);
    // The engine mutex is free again: the engine took and released it itself.
    void* mutex = nullptr;
    ASSERT_EQ(OsGetSharedPtr(SHARED_ENGINE_MUTEX, &mutex), 0);
    std::uint32_t owner = 9, depth = 9;
    UlxTestMutexState(mutex, &owner, &depth);
    EXPECT_EQ(depth, 0u);
    CursorObj* answer = nullptr;
    EXPECT_EQ(UlxQueryDirect(db_, "SELECT a FROM t", &answer), DBIERR_NOSUCHTABLE);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(UlxQueryFree(&q), 0);
}

TEST_F(QueryTest, PropertiesGoToTheStatementAndBack) {
    QueryObj* q = Alloc();
    struct {
        std::uint32_t property;
        std::uint32_t value;
        DBIResult set;
    } const cases[] = {
        {0x60031, 1, 0},      // live constraint
        {0x60042, 1, 0},      // read-only copy
        {0x60002, 4, 0x2906}, // the parameter count is read-only
    };
    for (auto c : cases) {
        EXPECT_EQ(UlxQuerySetProp(q, c.property, c.value), c.set) << std::hex << c.property;
        if (c.set != 0) continue;
        std::uint32_t value = 0;
        std::uint16_t length = 0;
        ASSERT_EQ(UlxQueryGetProp(q, c.property, &value, sizeof value, &length), 0);
        EXPECT_EQ(value, c.value) << std::hex << c.property;
        EXPECT_GT(length, 0u);
    }
    std::uint16_t length = 0;
    std::uint32_t count = 7;
    ASSERT_EQ(UlxQueryGetProp(q, 0x60002, &count, sizeof count, &length), 0);
    EXPECT_EQ(count & 0xFFFF, 0u);
    EXPECT_EQ(UlxQueryFree(&q), 0);
}

TEST_F(QueryTest, FreedHandlesAreRefusedAndNeverFreedTwice) {
    QueryObj* q = Alloc();
    QueryObj* copy = q;
    ASSERT_EQ(UlxQueryFree(&q), 0);
    EXPECT_EQ(UlxQueryFree(&copy), DBIERR_QUERYFREED);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(UlxQueryFree(&q), DBIERR_INVALIDPARAM);
    EXPECT_EQ(UlxQueryFree(nullptr), DBIERR_INVALIDPARAM);
    QueryObj* stale = q == nullptr ? copy : q;
    EXPECT_EQ(stale, nullptr);
    EXPECT_EQ(Occurrences(CallLog(), "sqlengine QFreeQuery"), 1u);
    // Other calls on a freed handle, and on handles that never were one.
    QueryObj* freed = Alloc();
    QueryObj* keep = freed;
    UlxQueryFree(&freed);
    QueryObj bogus{nullptr, &bogus, OBJ_QUERY};
    for (QueryObj* h : {keep, &bogus, static_cast<QueryObj*>(nullptr)}) {
        const DBIResult code = h == keep ? DBIERR_QUERYFREED : DBIERR_INVALIDPARAM;
        EXPECT_EQ(UlxQueryPrepare(h, "SELECT a FROM t"), code);
        EXPECT_EQ(UlxQuerySetProp(h, 0x60031, 1), code);
        EXPECT_EQ(UlxQueryExecute(h, nullptr), code);
        EXPECT_EQ(UlxQuerySetParams(h, 0, nullptr, nullptr), code);
    }
    EXPECT_EQ(Occurrences(CallLog(), "sqlengine QFreeQuery"), 2u);
}

// Threads racing to free copies of one handle: the statement goes exactly once.
TEST_F(QueryTest, RacingFreesFreeTheStatementOnce) {
    for (int round = 0; round < 20; ++round) {
        UlxTestClearCallLog();
        QueryObj* q = Alloc();
        std::atomic<int> freed{0}, refused{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, copy = q]() mutable {
                UlxQuerySetProp(copy, 0x60031, 1);
                const DBIResult rc = UlxQueryFree(&copy);
                (rc == 0 ? freed : refused) += rc == 0 || rc == DBIERR_QUERYFREED;
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(refused, 3);
        EXPECT_EQ(Occurrences(CallLog(), "sqlengine QFreeQuery"), 1u);
    }
}

TEST_F(QueryTest, BadDatabasesAreRefusedBeforeTheEngineLoads) {
    UlxShutdown();
    Start(SQLENGINE_FILE);
    QueryObj* q = reinterpret_cast<QueryObj*>(1);
    DbObj fake{};
    EXPECT_EQ(UlxQueryAlloc(nullptr, &q), DBIERR_INVALIDPARAM);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(UlxQueryAlloc(&fake, &q), DBIERR_INVALIDPARAM);
    EXPECT_EQ(UlxQueryAlloc(db_, nullptr), DBIERR_INVALIDPARAM);
    EXPECT_EQ(UlxQueryDirect(nullptr, "SELECT a FROM t", nullptr), DBIERR_INVALIDPARAM);
    EXPECT_EQ(CallLog().find("QInit"), std::string::npos);
}

TEST_F(QueryTest, ALibraryMissingAnExportIsRefusedUnstarted) {
    UlxShutdown();
    Start(PARTIALENGINE_FILE);
    QueryObj* q = nullptr;
    EXPECT_EQ(UlxQueryAlloc(db_, &q), DBIERR_LIBRARYMISSING);
    EXPECT_EQ(q, nullptr);
    const auto missing = Errors();
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_NE(std::string(missing[0].text).find("QAllocQuery"), std::string::npos)
        << missing[0].text;
    CursorObj* answer = nullptr;
    EXPECT_EQ(UlxQueryDirect(db_, "SELECT a FROM t", &answer), DBIERR_LIBRARYMISSING);
    UlxShutdown();
    EXPECT_EQ(CallLog().find("QInit"), std::string::npos) << CallLog();
    EXPECT_EQ(CallLog().find("QExit"), std::string::npos) << CallLog();
}

TEST_F(QueryTest, AMissingLibraryIsNamed) {
    UlxShutdown();
    Start("NO-SUCH-ENGINE.DLL");
    QueryObj* q = nullptr;
    EXPECT_EQ(UlxQueryAlloc(db_, &q), DBIERR_OBJNOTFOUND);
    const auto missing = Errors();
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_NE(std::string(missing[0].text).find("NO-SUCH-ENGINE.DLL"), std::string::npos);
}

} // namespace
