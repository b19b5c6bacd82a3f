/*
 * Starts the engine from configuration files written to a temporary directory and checks what
 * follows from them: the default language driver, driver loading, opening databases by alias,
 * reading configuration nodes, refusing bad input and resolving paths. Tests on the ConfigTest
 * fixture call Start, which writes a common configuration and starts the engine, and TearDown
 * shuts it down again. Much of the core's behaviour is seen through the DUMMY driver, which
 * reports what it was given through its own properties and the call log. The tests outside the
 * fixture start and shut down the engine themselves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "descriptors.h"
#include "testkit.h"
#include "ulmex_test.h"

namespace {

// Asks for up to four errors and returns the text of the first, or an empty string when none is
// recorded, so it can be streamed into an assertion message at any time.
std::string ErrorText() {
    UlxErrorEntry e[4];
    std::uint32_t n = 0;
    UlxTestGetErrors(e, 4, &n);
    return n ? e[0].text : "";
}

class ConfigTest : public ::testing::Test {
protected:
    // The extra text is appended straight after the keys of the LOCAL definition, so it has to
    // begin with a section header of its own or its keys would join that section.
    void Start(const std::string& extra = "") {
        dir_.MakeDir("data");
        dir_.Write("ulmex.cfg", "; test configuration\n"
                                "[ENGINE]\n"
                                "DEFAULT LANGDRIVER = ascii\n"
                                "[DRIVERS\\DUMMY\\SETTINGS]\n"
                                "LIBRARY = " DUMMYDRV_FILE "\n"
                                "TYPE = SERVER\n"
                                "VENDOR INIT = hello\n"
                                "[DRIVERS\\DUMMY\\DB OPEN]\n"
                                "SERVER NAME = default\n"
                                "USER NAME = guest\n"
                                "[DATABASES\\SALES\\DEFINITION]\n"
                                "TYPE = DUMMY\n"
                                "[DATABASES\\SALES\\DB OPEN]\n"
                                "SERVER NAME = srv1\n"
                                "[DATABASES\\LOCAL\\DEFINITION]\n"
                                "TYPE = STANDARD\n"
                                "PATH = " +
                                    dir_.File("data") + "\nDEFAULT DRIVER = KOREX\n" + extra);
        ASSERT_EQ(UlxStartup(dir_.File("ulmex.cfg").c_str()), 0) << ErrorText();
    }
    void TearDown() override {
        // Runs while dir_ still exists, because members are destroyed only after TearDown. Errors
        // are cleared last, so those raised by the shutdown do not reach the next test either.
        UlxShutdown();
        UlxTestClearErrors();
    }
    testkit::TempDir dir_;
};

// The default language driver is the one each start's configuration names.
TEST_F(ConfigTest, TheDefaultLanguageDriverIsTheOneTheLastStartNamed) {
    // Reads the name before unloading, as the object handle is given up by OsLdUnloadObj.
    auto defaultName = [] {
        void* ld = nullptr;
        char name[DBI_NAME_LEN] = {};
        EXPECT_EQ(OsLdGetDefaultObj(&ld), 0);
        OsLdGetSymbName(ld, name);
        OsLdUnloadObj(&ld);
        return std::string(name);
    };
    dir_.Write("other.cfg", "[ENGINE]\nDEFAULT LANGDRIVER = LXWIN1252\n");
    ASSERT_EQ(UlxStartup(dir_.File("other.cfg").c_str()), 0) << ErrorText();
    // Asked twice because the helper unloads the object each time; the default must survive that.
    // The name comes back in lower case although the file spells it in capitals.
    EXPECT_EQ(defaultName(), "lxwin1252");
    EXPECT_EQ(defaultName(), "lxwin1252");
    // The first engine has to be shut down before Start brings up the second configuration.
    UlxShutdown();
    Start();
    EXPECT_EQ(defaultName(), "ascii");
}

TEST_F(ConfigTest, DriverIsLoadedByNameAndStartedWithItsConfigRecord) {
    Start();
    DrvObj* drv = nullptr;
    ASSERT_EQ(SysLoadDriver("DUMMY", &drv), 0);
    ASSERT_NE(drv, nullptr);
    EXPECT_STREQ(drv->typeName, "DUMMY");
    DrvObj* again = nullptr;
    // The lower-case spelling must find the driver already loaded, not load another.
    SysLoadDriver("dummy", &again);
    EXPECT_EQ(again, drv); // one driver per process
    char text[256];
    std::uint16_t len = 0;
    auto prop = reinterpret_cast<DrvGetPropertyEntry>(drv->table[DRV_GETPROPERTY]);
    // The dummy driver answers this property with the settings it was started with and a count of
    // entry runs. LIBRARY is in the section but not in the expected text, so the driver does not
    // see that key.
    ASSERT_EQ(prop(drv, 0x7F000001, text, sizeof text, &len), 0);
#if defined(_WIN32)
    EXPECT_STREQ(text, "TYPE=SERVER;VENDOR INIT=hello;|entry 0"); // the loader runs DllMain
#else
    EXPECT_STREQ(text, "TYPE=SERVER;VENDOR INIT=hello;|entry 1");
#endif
}

// The core closes a SQL database's cursors before the driver's entry 11; the client's handles
// stay safe to close once.
TEST_F(ConfigTest, ClosingASqlDatabaseClosesTheDriversCursorsFirst) {
    Start();
    DbObj* db = nullptr;
    ASSERT_EQ(DbiOpenDatabase("SALES", nullptr, 0, 0, "", 0, nullptr, nullptr, &db), 0);
    // The table holds untyped entries, so the signature is taken from the DatabaseTable member
    // rather than written out again.
    auto openTable =
        reinterpret_cast<decltype(DatabaseTable::DbOpenTable)>(db->table[DB_OPENTABLE]);
    CursorObj* kept = nullptr;
    CursorObj* gone = nullptr;
    ASSERT_EQ(openTable(db, "t", nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, &kept), 0);
    ASSERT_EQ(openTable(db, "u", nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, &gone), 0);
    // The cursor came straight from the driver's entry, not through DbiOpenTable, so it is
    // registered by hand.
    ASSERT_EQ(DbiRegisterCursor(&kept, 13, 0, 0, 24), 0);
    ASSERT_EQ(DbiCloseCursor(&gone), 0); // closed by its client: not closed again
    // Taken now because closing the database clears db, while the driver is still asked for its
    // count afterwards.
    DrvObj* drv = db->driver;
    auto prop = reinterpret_cast<DrvGetPropertyEntry>(drv->table[DRV_GETPROPERTY]);
    std::uint32_t before = 0, after = 0;
    std::uint16_t len = 0;
    ASSERT_EQ(prop(drv, 0x7F000003, &before, 4, &len), 0);
    ASSERT_EQ(DbiCloseDatabase(&db), 0);
    ASSERT_EQ(prop(drv, 0x7F000003, &after, 4, &len), 0);
    // Exactly one more close: the one for kept. The close of gone happened before the first
    // reading and must not be repeated.
    EXPECT_EQ(after, before + 1);
    CURProps p{};
    // The client's handle is dead for use but can still be closed. That close answers 0 and leaves
    // the driver's count where it was.
    EXPECT_EQ(DbiGetCursorProps(kept, &p), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiCloseCursor(&kept), 0);
    ASSERT_EQ(prop(drv, 0x7F000003, &after, 4, &len), 0);
    EXPECT_EQ(after, before + 1);
}

TEST_F(ConfigTest, TablesOfASqlDatabaseOpenThroughItsDriver) {
    Start();
    DbObj* db = nullptr;
    ASSERT_EQ(DbiOpenDatabase("SALES", nullptr, 0, 0, "", 0, nullptr, nullptr, &db), 0);
    CursorObj* cursor = nullptr;
    ASSERT_EQ(DbiOpenTable(db, "orders", nullptr, nullptr, nullptr, 0, OPEN_READONLY, 0, 0, 0,
                           nullptr, &cursor),
              0);
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(cursor, &p), 0);
    EXPECT_STREQ(p.tableName, "orders");
    EXPECT_EQ(DbiCloseCursor(&cursor), 0);
    EXPECT_EQ(DbiCloseDatabase(&db), 0);
}

// Records stay in the cursor's own layout in every translate mode: the core hands the client's
// buffer to the driver and converts no whole record; mode 2 reaches the driver, at the open and
// through the property.
TEST_F(ConfigTest, ASqlCursorsRecordsReachTheClientAsTheDriverWritesThemInEveryMode) {
    Start();
    DbObj* db = nullptr;
    ASSERT_EQ(DbiOpenDatabase("SALES", nullptr, 0, 0, "", 0, nullptr, nullptr, &db), 0);
    CursorObj* cursor = nullptr;
    ASSERT_EQ(DbiOpenTable(db, "orders", nullptr, nullptr, nullptr, 0, OPEN_READONLY, 0,
                           XLT_LOGICAL, 0, nullptr, &cursor),
              0);
    // As opened, then set to each mode through the property.
    for (int step = 0; step < 3; ++step) {
        // Step 0 checks the mode given at the open, step 1 switches to physical and step 2 back to
        // logical.
        const std::uint32_t mode = step == 1 ? XLT_PHYSICAL : XLT_LOGICAL;
        if (step > 0) {
            ASSERT_EQ(DbiSetProp(cursor, 0x50005, mode), 0);
        }
        CURProps p{};
        ASSERT_EQ(DbiGetCursorProps(cursor, &p), 0);
        const std::uint32_t reported = p.translateMode;
        EXPECT_EQ(reported, mode);
        // Four bytes beyond the record are filled with 0xEE as a guard. The expected vector has
        // ten bytes, six of record and four of guard, so the comparison fails if the record size
        // is not 6 or if anything is written past it.
        std::vector<std::uint8_t> record(p.recordSize + 4, 0xEE);
        ASSERT_EQ(DbiGetRecord(cursor, 0, record.data(), nullptr), 0);
        const std::vector<std::uint8_t> native{7, 0, 0, 0, 1, 0, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(record, native) << mode;
    }
    EXPECT_EQ(DbiCloseCursor(&cursor), 0);
    EXPECT_EQ(DbiCloseDatabase(&db), 0);
}

TEST_F(ConfigTest, SqlAliasOpensThroughTheDriverWithMergedKeys) {
    Start();
    // Cleared after Start, so finding SqlDrvInit in the log shows that the driver is initialised
    // by the first open and not by the engine's start.
    UlxTestClearCallLog();
    DbObj* db = nullptr;
    ASSERT_EQ(DbiOpenDatabase("SALES", nullptr, 0, 0, "", 0, nullptr, nullptr, &db), 0);
    char text[256];
    std::uint16_t len = 0;
    ASSERT_EQ(DbiGetProp(db, 0x7F000002, text, sizeof text, &len), 0);
    // The alias's own keys win over the driver's DB OPEN section: srv1 replaces default, while
    // guest is kept because the alias names no user.
    EXPECT_STREQ(text, "SERVER NAME=srv1;USER NAME=guest;");
    ASSERT_EQ(DbiGetProp(db, 0x40001, text, sizeof text, &len), 0);
    EXPECT_STREQ(text, "SALES");
    DbiGetProp(db, 0x40002, text, sizeof text, &len);
    EXPECT_STREQ(text, "DUMMYDB");
    DbiGetProp(db, 0x40003, text, sizeof text, &len);
    EXPECT_STREQ(text, "DUMMY");
    void* found = nullptr;
    // Lookup by name ignores case, and it finds only open databases: after the close below the
    // same name is unknown.
    ASSERT_EQ(DbiGetObjFromName(OBJKIND_DATABASE, "sales", &found), 0);
    EXPECT_EQ(found, db);
    char dir[261], priv[261];
    DbiGetDirectory(db, 0, dir);
    UlxSessionPrivateDir(SysGetActiveSes(), priv, sizeof priv);
    EXPECT_STREQ(dir, priv); // a SQL database works in PRIV's directory
    DbObj* handleDb = nullptr;
    SessionRecord* ses = nullptr;
    char alias[32];
    ASSERT_EQ(DbiGetObjectHandles(db, &handleDb, &ses, alias), 0);
    EXPECT_EQ(handleDb, db);
    EXPECT_EQ(ses, SysGetActiveSes());
    EXPECT_STREQ(alias, "SALES");
    ASSERT_EQ(DbiCloseDatabase(&db), 0);
    EXPECT_EQ(db, nullptr);
    // The first call, without a buffer, only measures the log; one more character leaves room for
    // the terminator.
    std::string log(UlxTestCallLog(nullptr, 0) + 1, '\0');
    UlxTestCallLog(log.data(), static_cast<std::uint32_t>(log.size()));
    const auto init = log.find("driver SqlDrvInit");
    const auto open = log.find("driver DrvOpenDatabase");
    const auto close = log.find("database DbClose");
    EXPECT_NE(init, std::string::npos) << log;
    // Positions in the log stand for order in time: initialise, open, close.
    EXPECT_LT(init, open);
    EXPECT_LT(open, close);
    EXPECT_EQ(DbiGetObjFromName(OBJKIND_DATABASE, "SALES", &found), DBIERR_UNKNOWNDB);
}

TEST_F(ConfigTest, StandardAliasesPrivAndUnknownNames) {
    Start();
    DbObj* db = nullptr;
    ASSERT_EQ(DbiOpenDatabase("LOCAL", nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db), 0);
    char text[261];
    std::uint16_t len = 0;
    DbiGetProp(db, 0x40002, text, sizeof text, &len);
    EXPECT_STREQ(text, "STANDARD");
    DbiGetProp(db, 0x40003, text, sizeof text, &len);
    EXPECT_STREQ(text, "KOREX");
    DbiGetDirectory(db, 0, text);
    // Tests for a prefix, not equality, because the answer ends with a separator, which may be
    // either kind.
    EXPECT_EQ(std::string(text).find(dir_.File("data")), 0u);
    EXPECT_TRUE(text[std::strlen(text) - 1] == '/' || text[std::strlen(text) - 1] == '\\');
    DbiCloseDatabase(&db);

    void* priv = nullptr;
    // A null name stands for the session's PRIV database.
    ASSERT_EQ(DbiGetObjFromName(OBJKIND_DATABASE, nullptr, &priv), 0);
    EXPECT_EQ(priv, SysGetActiveSes()->privDb);
    auto* privDb = static_cast<DbObj*>(priv);
    // A client may not close PRIV. The refusal must also leave privDb usable, since the language
    // driver is read from it further down.
    EXPECT_EQ(DbiCloseDatabase(&privDb), DBIERR_INVALIDPARAM);

    EXPECT_EQ(DbiOpenDatabase("NOSUCH", nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db),
              DBIERR_UNKNOWNDB);
    ASSERT_EQ(DbiOpenDatabase(dir_.File("data").c_str(), nullptr, 0, 0, nullptr, 0, nullptr,
                              nullptr, &db),
              0); // a directory that is no alias
    DbiCloseDatabase(&db);
    EXPECT_EQ(DbiGetObjFromName(5, nullptr, &priv), DBIERR_INVALIDPARAM);
    char ld[32];
    ASSERT_EQ(DbiGetLdNameFromDb(privDb, nullptr, ld), 0);
    EXPECT_STREQ(ld, "ascii");
    ASSERT_EQ(DbiGetLdName("KOREX", nullptr, ld), 0);
    EXPECT_STREQ(ld, "ascii");
    EXPECT_EQ(DbiGetLdName("DUMMY", nullptr, ld), DBIERR_NOTSUPPORTED); // no entry 21
}

TEST_F(ConfigTest, NodeReadsOfTheDrivers) {
    Start();
    char path[261];
    // Null parts are left out of the path, so one call builds paths of different depth.
    ASSERT_EQ(DbiCfgBuildPath(path, "DATABASES", nullptr, nullptr), 0);
    EXPECT_STREQ(path, "\\DATABASES");
    ASSERT_EQ(DbiCfgPosition(path), 0);
    std::vector<std::string> nodes;
    char name[32];
    while (DbiCfgGetNextNode(name) == 0) nodes.emplace_back(name);
    // Nodes come in file order and once each, though SALES has two sections in the file.
    EXPECT_EQ(nodes, (std::vector<std::string>{"SALES", "LOCAL"}));
    // The loop stops on any non-zero code; asking again confirms that the reason was the end of
    // the list.
    EXPECT_EQ(DbiCfgGetNextNode(name), DBIERR_EOF);

    DbiCfgBuildPath(path, "DATABASES", "SALES", "DB OPEN");
    EXPECT_STREQ(path, "\\DATABASES\\SALES\\DB OPEN");
    FLDDesc descs[32];
    char values[4096];
    std::uint16_t count = 0;
    ASSERT_EQ(DbiCfgGetRecord(path, &count, descs, values), 0);
    // Only the alias's own key is returned. The driver's USER NAME default is merged when a
    // database is opened, not when a record is read.
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(descs[0].name, "SERVER NAME");
    // The length counts the terminator: four characters of srv1 plus one.
    EXPECT_EQ(descs[0].length, 5);
    EXPECT_STREQ(values + descs[0].offset, "srv1");
    DbiCfgBuildPath(path, "DATABASES", "NONE", "DB OPEN");
    EXPECT_EQ(DbiCfgGetRecord(path, &count, descs, values), DBIERR_OBJNOTFOUND);
}

TEST_F(ConfigTest, LargeSectionsAreRefused) {
    std::string many = "[DATABASES\\BIG\\DB OPEN]\n";
    // 33 keys are one more than the 32 descriptors the caller provides. The call takes no array
    // sizes, so it has to refuse instead of filling what fits.
    for (int i = 0; i < 33; ++i) many += "KEY" + std::to_string(i) + " = v\n";
    Start(many);
    FLDDesc descs[32];
    char values[4096];
    std::uint16_t count = 0;
    EXPECT_EQ(DbiCfgGetRecord("\\DATABASES\\BIG\\DB OPEN", &count, descs, values),
              DBIERR_BUFFTOOSMALL);
}

TEST_F(ConfigTest, FailingDriverStartIsAnsweredAndUnloaded) {
    // BROKEN uses the same library as DUMMY but tells it to fail, so the code checked below is the
    // driver's own, passed through. NOLIB has a section whose library cannot be found.
    Start("[DRIVERS\\BROKEN\\SETTINGS]\nLIBRARY = " DUMMYDRV_FILE "\nVENDOR INIT = FAIL\n"
          "[DRIVERS\\NOLIB\\SETTINGS]\nLIBRARY = NO-SUCH-DRIVER.DLL\n");
    DrvObj* drv = nullptr;
    EXPECT_EQ(SysLoadDriver("BROKEN", &drv), 0x3E02);
    EXPECT_EQ(drv, nullptr);
    EXPECT_EQ(SysLoadDriver("NOLIB", &drv), DBIERR_OBJNOTFOUND);
    EXPECT_EQ(SysLoadDriver("UNCONFIGURED", &drv), DBIERR_OBJNOTFOUND);
    EXPECT_EQ(SysLoadDriver(nullptr, &drv), DBIERR_INVALIDPARAM);
    // Loads although the configuration has no section for it, unlike UNCONFIGURED, and shows that
    // the failed loads before it do not block later ones.
    ASSERT_EQ(SysLoadDriver("SELVANE", &drv), 0);
    EXPECT_STREQ(drv->typeName, "SELVANE");
}

TEST(ConfigFile, DamagedFilesGetACodeAndTheLine) {
    testkit::TempDir dir;
    // In turn: a key before any section, a line without an equals sign, a header that is not
    // closed and a header with an empty name.
    const char* damaged[] = {"KEY = outside\n", "[ENGINE]\njust text\n", "[ENGINE\nA = 1\n",
                             "[]\n"};
    for (const char* text : damaged) {
        dir.Write("bad.cfg", text);
        EXPECT_EQ(UlxStartup(dir.File("bad.cfg").c_str()), DBIERR_INVALIDCFG) << text;
        EXPECT_NE(ErrorText().find("line"), std::string::npos) << text;
    }
    // A missing file gets a code of its own, distinct from a damaged one.
    EXPECT_EQ(UlxStartup(dir.File("missing.cfg").c_str()), DBIERR_OBJNOTFOUND);
    // No fixture cleans up here, so the errors left by the failed starts are removed by hand.
    UlxTestClearErrors();
    UlxShutdown();
}

} // namespace

namespace {

// With CONFINE PATHS 0 a name may lead anywhere, and a relative directory part leads from the
// database's directory, not from the process's working directory.
TEST(ConfinePathsOff, RelativeNamesLeadFromTheDatabasesDirectory) {
    testkit::TempDir dir;
    // Creates both levels, as the names below are resolved through sub and the database opens on
    // data.
    const std::string data = dir.MakeDir("data/sub");
    dir.Write("ulmex.cfg", "[ENGINE]\nCONFINE PATHS = 0\n");
    ASSERT_EQ(UlxStartup(dir.File("ulmex.cfg").c_str()), 0);
    DbObj* db = nullptr;
    ASSERT_EQ(
        DbiOpenDatabase(dir.File("data").c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db),
        0);
    CRTblDesc c{};
    FLDDesc f = Field("A", FLD_INT16);
    c.fieldCount = 1, c.fields = &f;
    // From data, "../up" lands one level above it, "sub/down" one below, and "sub/../level" back
    // in data itself. No extension is given, and the files are expected with .db added.
    for (const char* name : {"../up", "sub/down", "sub/../level"}) {
        std::strcpy(c.tableName, name);
        EXPECT_EQ(DbiCreateTable(db, 0, &c), 0) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(dir.File("up.db")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("data/sub/down.db")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("data/level.db")));
    char full[DBI_PATH_LEN];
    ASSERT_EQ(DbiFormFullName(db, "../up", nullptr, full), 0);
    // Only the expected side is normalised, so the full name must come back with its ".." already
    // resolved. Comparing paths instead of strings lets the separators differ on Windows.
    EXPECT_EQ(std::filesystem::path(full),
              std::filesystem::path(dir.File("up.db")).lexically_normal());
    EXPECT_EQ(DbiCloseDatabase(&db), 0);
    UlxShutdown();
    EXPECT_EQ(UlxStartup(nullptr), 0); // CONFINE PATHS as it was
    UlxShutdown();
}

} // namespace
