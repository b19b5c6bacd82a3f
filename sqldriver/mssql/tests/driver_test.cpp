// mssdriver through the engine core's own calls: the driver loaded by its type from the
// configuration, databases opened on server aliases and closed, against the simulated server.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "mssdesc.h"

using namespace msstest;

namespace {

// The server-call notices delivered to the client's callback.
struct Observed {
    // Guards serverCalls as notices come in, since the last test opens databases on two threads.
    // The tests read the list without it, once the calls that fill it have returned.
    std::mutex lock;
    std::vector<std::int32_t> serverCalls;
} observed;

// Copies the state out of the notice instead of keeping the buffer's pointer. The first two
// arguments are ignored, because the function is registered for CB_SERVERCALL alone.
std::uint32_t ULX_API OnServerCall(std::uint32_t, std::uint32_t, void* buffer) {
    const auto* notice = static_cast<const ServerCallNotice*>(buffer);
    std::lock_guard lock(observed.lock);
    observed.serverCalls.push_back(notice->state);
    return CBR_CONTINUE;
}

class DriverTest : public EngineTest {
protected:
    // Hides EngineTest::Start, which is not virtual, and adds the two callbacks once the engine is
    // up. A test may call it again after shutting the engine down.
    void Start(const std::string& driverKeys = "", const std::string& aliasKeys = "") {
        EngineTest::Start(driverKeys, aliasKeys);
        // Both lists are globals that outlive a test and a restart, so they are emptied before the
        // callbacks can add to them.
        traced.lines.clear();
        observed.serverCalls.clear();
        UlxRegisterClientCallback(nullptr, CB_TRACE, 0, 0, nullptr, CollectTrace);
        UlxRegisterClientCallback(nullptr, CB_SERVERCALL, 0, 0, nullptr, OnServerCall);
    }
    // Takes the callbacks out while the engine still runs, so before the base class shuts it down.
    // A test that called UlxShutdown itself has set started_ to false, and both steps are then
    // skipped.
    void TearDown() override {
        if (started_) {
            UlxRegisterClientCallback(nullptr, CB_TRACE, 0, 0, nullptr, nullptr);
            UlxRegisterClientCallback(nullptr, CB_SERVERCALL, 0, 0, nullptr, nullptr);
        }
        EngineTest::TearDown();
    }
    // Drops the returned length; the tests look at the value and the result code.
    DBIResult Property(DbObj* db, std::uint32_t prop, void* value, std::uint16_t size) {
        std::uint16_t length = 0;
        return DbiGetProp(db, prop, value, size, &length);
    }
};

// Counts logins at three points: 1 after the open, still 1 after the 0x4040003 handle, 2 after
// 0x4040004. Closing the database must then end both connections.
TEST_F(DriverTest, LogsInLearnsUserAndVersionAndParksTheLoginConnection) {
    Start();
    DbObj* db = nullptr;
    ASSERT_EQ(Open(&db), DBIERR_NONE) << Errors();
    EXPECT_STREQ(sqldrv::Mss(db)->loginUser, "alice");
    std::uint16_t version = 0;
    EXPECT_EQ(Property(db, 0x4040005, &version, sizeof version), DBIERR_NONE);
    EXPECT_EQ(version, 6);
    EXPECT_EQ(Counters().logins, 1);
    // The first request of the framework reuses the parked login connection.
    void* handle = nullptr;
    EXPECT_EQ(Property(db, 0x4040003, &handle, sizeof handle), DBIERR_NONE);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(Counters().logins, 1);
    // The application's pass-through connection is a second login.
    void* passthru = nullptr;
    EXPECT_EQ(Property(db, 0x4040004, &passthru, sizeof passthru), DBIERR_NONE);
    EXPECT_NE(passthru, handle);
    EXPECT_EQ(Counters().logins, 2);
    EXPECT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
    EXPECT_EQ(Counters().open_connections, 0);
}

// The alias logs in as sa, yet loginUser must hold dbo, so the name comes from the server's answer
// and not from the configuration.
TEST_F(DriverTest, SaIsAskedForItsUserNameToo) {
    Start();
    DbObj* db = nullptr;
    ASSERT_EQ(Open(&db, "OLD"), DBIERR_NONE) << Errors();
    EXPECT_STREQ(sqldrv::Mss(db)->loginUser, "dbo");
    EXPECT_EQ(sqldrv::Mss(db)->ownerMode, 3);
    std::uint16_t version = 0;
    EXPECT_EQ(Property(db, 0x4040005, &version, sizeof version), DBIERR_NONE);
    EXPECT_EQ(version, 4);
    EXPECT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
}

// Makes the same two requests as the first test, which got two handles and two logins. In the
// shared mode both return one handle and the count stays at 1.
TEST_F(DriverTest, SharedPassthroughUsesOneConnection) {
    Start("", "SQLPASSTHRU MODE = shared autocommit\n");
    DbObj* db = nullptr;
    ASSERT_EQ(Open(&db), DBIERR_NONE) << Errors();
    void* general = nullptr;
    void* passthru = nullptr;
    EXPECT_EQ(Property(db, 0x4040003, &general, sizeof general), DBIERR_NONE);
    EXPECT_EQ(Property(db, 0x4040004, &passthru, sizeof passthru), DBIERR_NONE);
    EXPECT_EQ(general, passthru);
    EXPECT_EQ(Counters().logins, 1);
    EXPECT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
    EXPECT_EQ(Counters().open_connections, 0);
}

// A failed open must leave the caller's pointer null and no connection open. The two causes have
// separate codes: 0x2734 for a refused password, 0x2C0D for a server that does not exist.
TEST_F(DriverTest, BadLoginsAnswerTheirCodesWithTheServersMessage) {
    Start();
    DbObj* db = nullptr;
    EXPECT_EQ(Open(&db, "PUBS", "wrong"), 0x2734);
    EXPECT_EQ(db, nullptr);
    EXPECT_NE(Errors().find("4002"), std::string::npos) << Errors();
    UlxTestClearErrors();
    EXPECT_EQ(Open(&db, "NOWHERE"), 0x2C0D);
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(Counters().open_connections, 0);
}

TEST_F(DriverTest, MissingClientLibraryOrEntryPointFailsTheStart) {
    // This file exists but cannot be loaded as a library, so the start fails. MISSING.DLL below is
    // not written at all, which leads to the fallback instead.
    dir_.Write("NOTALIB.DLL", "this is no library");
    const std::string cases[] = {"VENDOR INIT = " + dir_.File("NOTALIB.DLL") + "\n",
                                 "VENDOR INIT = " VENDOR_INIT_DIR "/NTWDBLIB.DLL\n"};
    for (const std::string& keys : cases) {
        Start(keys);
        DbObj* db = nullptr;
        EXPECT_EQ(Open(&db), 0x3E07) << keys;
        DrvObj* drv = nullptr;
        // Loading the driver directly after the failed open must give the same code again.
        EXPECT_EQ(SysLoadDriver("MSSQL", &drv), 0x3E07) << keys;
        // Start writes a new ulmex.cfg and calls UlxStartup, so the running engine has to go
        // first. Clearing started_ keeps TearDown from shutting it down a second time.
        UlxShutdown();
        started_ = false;
    }
    // A VENDOR INIT naming no file falls back to the library's own name.
    Start("VENDOR INIT = " + dir_.File("MISSING.DLL") + "\n");
    DbObj* db = nullptr;
    ASSERT_EQ(Open(&db), DBIERR_NONE) << Errors();
    EXPECT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
}

TEST_F(DriverTest, AnOpenWithoutServerRequestsBeyondItsOwnNotifiesOnce) {
    Start();
    DbObj* db = nullptr;
    ASSERT_EQ(Open(&db), DBIERR_NONE);
    // The open makes a single pair of notices, 1 then 0; the close at the end makes another.
    EXPECT_EQ(observed.serverCalls, (std::vector<std::int32_t>{1, 0}));
    observed.serverCalls.clear();
    std::uint16_t value = 0;
    EXPECT_EQ(Property(db, 0x40000, &value, sizeof value), DBIERR_NONE);
    EXPECT_EQ(value, 14);
    EXPECT_TRUE(observed.serverCalls.empty());
    EXPECT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
    EXPECT_EQ(observed.serverCalls, (std::vector<std::int32_t>{1, 0}));
}

TEST_F(DriverTest, TracesByCategoryAndNeverThePassword) {
    // The flags are written in decimal: 0x110 | 0x4 is 0x114, so the line reads TRACE MODE = 276.
    Start("TRACE MODE = " + std::to_string(0x110 | 0x4) + "\n");
    DbObj* db = nullptr;
    ASSERT_EQ(Open(&db), DBIERR_NONE);
    DbObj* refused = nullptr;
    EXPECT_EQ(Open(&refused, "PUBS", "wrong"), 0x2734);
    const std::vector<std::string>& t = traced.lines;
    auto has = [&](const std::string& line) {
        return std::find(t.begin(), t.end(), line) != t.end();
    };
    EXPECT_TRUE(has("SQL Connect: MSSQL - Allocate"));
    EXPECT_TRUE(has("SQL Connect: MSSQL - MSSRV"));
    EXPECT_TRUE(has("SQL Vendor: MSSQL - dbopen"));
    EXPECT_TRUE(has("SQL Vendor: MSSQL - dbsetlname"));
    bool error = false;
    for (const std::string& line : t) error |= line.rfind("SQL Error: MSSQL - ", 0) == 0;
    EXPECT_TRUE(error);
    // The password is looked for in four places it could reach: the trace lines, the error store,
    // the simulator's log and the engine's call log.
    for (const std::string& line : t) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    EXPECT_EQ(Errors().find(kPassword), std::string::npos);
    EXPECT_EQ(std::string(sqlsim_log_lines(0, SQLSIM_ALL, nullptr, 0)).find(kPassword),
              std::string::npos);
    char log[65536];
    UlxTestCallLog(log, sizeof log);
    EXPECT_EQ(std::string(log).find(kPassword), std::string::npos);
    EXPECT_EQ(DbiCloseDatabase(&db), DBIERR_NONE);
}

TEST_F(DriverTest, AliasValuesOutsideTheirListsAreRefused) {
    const char* const bad[] = {"OPEN MODE = WRITE\n", "SQLPASSTHRU MODE = sometimes\n",
                               "LIST SYNONYMS = SOME\n"};
    for (const char* keys : bad) {
        Start("", keys);
        DbObj* db = nullptr;
        EXPECT_EQ(Open(&db), DBIERR_INVALIDCFG) << keys;
        // A count of 0 shows that the value is refused before the server is reached.
        EXPECT_EQ(Counters().logins, 0) << keys;
        UlxShutdown();
        started_ = false;
    }
}

TEST_F(DriverTest, NamesLongerThanTheirFieldsAreRefusedNotCut) {
    Start("", "SERVER NAME = MSSRV\n");
    DbObj* db = nullptr;
    // The alias's own keys come first, so a second SERVER NAME is not read: use a password
    // longer than 31 characters on the open call instead.
    EXPECT_EQ(Open(&db, "PUBS", "0123456789012345678901234567890123"), DBIERR_INVALIDCFG);
    // The 34-character password is refused before a login, not shortened and sent.
    EXPECT_EQ(Counters().logins, 0);
}

TEST_F(DriverTest, DriverRecordsAndProperties) {
    Start();
    DrvObj* drv = nullptr;
    ASSERT_EQ(SysLoadDriver("MSSQL", &drv), DBIERR_NONE);
    // The records are asked for through the driver's own table of entry points, not through the
    // engine's calls.
    const auto* t = reinterpret_cast<const DriverTable*>(drv->table);
    DRVType type{};
    EXPECT_EQ(t->DrvGetDriverTypeRecord(drv, &type), DBIERR_NONE);
    EXPECT_STREQ(type.name, "MSSQL");
    TBLType table{};
    EXPECT_EQ(t->DrvGetTableTypeRecord(drv, 0, &table), DBIERR_INVALIDPARAM);
    EXPECT_EQ(t->DrvGetTableTypeRecord(drv, 3, &table), DBIERR_NONE);
    EXPECT_STREQ(table.format, "QUERY");
    EXPECT_EQ(t->DrvGetTableTypeRecord(drv, 4, &table), DBIERR_INVALIDPARAM);
    FLDType field{};
    EXPECT_EQ(t->DrvGetFieldTypeRecord(drv, 1, 19, 1, &field), DBIERR_NONE);
    EXPECT_STREQ(field.name, "NUMERIC");
    EXPECT_EQ(t->DrvGetFieldTypeRecord(drv, 1, 17, 0, &field), DBIERR_INVALIDPARAM);
    char name[8];
    std::uint16_t length = 0;
    // MSSQL takes six bytes with its terminator. A buffer of 5 is refused, yet the length still
    // reports the 6 that are needed.
    EXPECT_EQ(t->DrvGetProperty(drv, 0x30002, name, 5, &length), DBIERR_BUFFTOOSMALL);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(t->DrvGetProperty(drv, 0x30002, name, 6, &length), DBIERR_NONE);
    EXPECT_STREQ(name, "MSSQL");
    EXPECT_EQ(t->DrvGetProperty(drv, 0x30009, name, 6, &length), DBIERR_NOTSUPPORTED);
}

// Two threads open, use and close databases and trace at the same time: every trace line
// arrives whole.
TEST_F(DriverTest, DatabasesOnTwoThreadsKeepTheirTracesApart) {
    Start("TRACE MODE = " + std::to_string(0x110) + "\n");
    // Sets ok to false on a failure and otherwise leaves it alone. The threads have a flag each,
    // so no lock is needed; a failed open skips the close.
    auto work = [this](int rounds, bool* ok) {
        for (int i = 0; i < rounds; ++i) {
            DbObj* db = nullptr;
            if (Open(&db) != DBIERR_NONE || DbiCloseDatabase(&db) != DBIERR_NONE) *ok = false;
        }
    };
    bool ok1 = true, ok2 = true;
    std::thread a(work, 30, &ok1), b(work, 30, &ok2);
    // Both threads must have ended before the flags and traced.lines are read here without a lock.
    a.join();
    b.join();
    EXPECT_TRUE(ok1 && ok2);
    for (const std::string& line : traced.lines) {
        // A line whose beginning was mixed with the other thread's text would match neither
        // prefix.
        const bool known = line.rfind("SQL Vendor: MSSQL - db", 0) == 0 ||
                           line.rfind("SQL Connect: MSSQL - ", 0) == 0;
        EXPECT_TRUE(known) << line;
    }
    EXPECT_EQ(Counters().open_connections, 0);
}

} // namespace
