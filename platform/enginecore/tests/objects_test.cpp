#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ulmex_test.h"

namespace {

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

std::vector<int> callLog; // +k for a base entry k, -(k + 1) for a layer entry k
CursorTable layerBelow;   // the forwarders the core put into the test layer

// A base whose every entry logs itself and answers 0.
#define BASE_ENTRY(k, name, params, args)                                                          \
    DBIResult ULX_API Base##name params {                                                          \
        callLog.push_back(k);                                                                      \
        return 0;                                                                                  \
    }
ULX_CURSOR_SLOTS(BASE_ENTRY)
#undef BASE_ENTRY

// A layer whose every entry logs itself, then runs the forwarder the core gave it.
#define LAYER_ENTRY(k, name, params, args)                                                         \
    DBIResult ULX_API Layer##name params {                                                         \
        callLog.push_back(-(k + 1));                                                               \
        return layerBelow.name args;                                                               \
    }
ULX_CURSOR_SLOTS(LAYER_ENTRY)
#undef LAYER_ENTRY

DBIResult ULX_API BaseClose(CursorObj* o) {
    callLog.push_back(27);
    _OsFree(o);
    return 0;
}

CursorTable BaseTable() {
#define INIT(k, name, params, args) Base##name,
    CursorTable t{ULX_CURSOR_SLOTS(INIT)};
#undef INIT
    t.CloseCursor = BaseClose;
    return t;
}

CursorTable LayerTable() {
#define INIT(k, name, params, args) Layer##name,
    return CursorTable{ULX_CURSOR_SLOTS(INIT)};
#undef INIT
}

// Calls a typed slot wrapper with zero or null for every argument after the cursor.
template <typename... A> DBIResult CallWithZeros(DBIResult (*fn)(CursorObj*, A...), CursorObj* c) {
    return fn(c, A{}...);
}

CursorObj* MakeBase(CursorTable table, std::uint16_t privateSize = 0) {
    CursorObj* c = nullptr;
    EXPECT_EQ(CreateVtObj(0, 0, 0, nullptr, nullptr, 102, &table, privateSize, 1, &c), 0);
    return c;
}

class ObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        callLog.clear();
        SysGetActiveSes(); // the default session lives for the process: made before the mark
        mark_ = UlxTestMemMark();
    }
    void TearDown() override {
        std::uint32_t blocks = 0, bytes = 0;
        UlxTestMemLeaks(mark_, &blocks, &bytes);
        EXPECT_EQ(blocks, 0u) << "leaked blocks";
    }
    std::uint32_t mark_ = 0;
};

TEST_F(ObjectsTest, CreateVtObjFillsTheHeader) {
    CursorObj* c = MakeBase(BaseTable(), 62);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->self, c);
    EXPECT_EQ(c->kind, OBJ_CURSOR);
    EXPECT_EQ(c->table, &c->entries);
    EXPECT_EQ(c->defaultCode, DBIERR_NOTSUPPORTED);
    EXPECT_TRUE(c->below == nullptr);
    EXPECT_EQ(c->session, SysGetActiveSes());
    std::memset(VtPrivate(c), 0xAB, 62); // the private area is the caller's
    EXPECT_EQ(UlxTestMemCheck(), 0u);
    // The table is the object's own writable copy.
    c->entries.GetRecordCount = nullptr;
    std::int32_t n = 0;
    EXPECT_EQ(DbiGetRecordCount(c, &n), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(DbiCloseCursor(&c), 0);
    EXPECT_EQ(c, nullptr);
}

// A closed object's block serves no new object before 256 more objects have closed, so that a
// stale handle does not soon name a new object; after that it may serve again.
TEST_F(ObjectsTest, AClosedObjectsBlockWaitsBeforeItServesAgain) {
    constexpr std::size_t kWaits = 256;
    std::vector<const void*> closed;
    for (std::size_t i = 0; i < 3 * kWaits; ++i) {
        CursorObj* c = MakeBase(BaseTable());
        ASSERT_NE(c, nullptr);
        const std::size_t from = closed.size() > kWaits ? closed.size() - kWaits : 0;
        for (std::size_t k = from; k < closed.size(); ++k) ASSERT_NE(c, closed[k]) << i;
        closed.push_back(c);
        ASSERT_EQ(DbiCloseCursor(&c), 0);
    }
}

TEST_F(ObjectsTest, LayerSeesEveryPublicCallFirst) {
    CursorObj* h = MakeBase(BaseTable());
    ASSERT_EQ(DbiRegisterCursor(&h, REGISTER_LAYER, 0, 0, 24), 0);
    ASSERT_TRUE(h->below != nullptr);
    EXPECT_EQ(h->registrationKind, REGISTER_LAYER);
    layerBelow = h->entries;
    h->entries = LayerTable();
    h->entries.CloseCursor = layerBelow.CloseCursor;

    int slot = 0;
#define CALL(k, name, params, args)                                                                \
    if (k != 27) {                                                                                 \
        callLog.clear();                                                                           \
        EXPECT_EQ(CallWithZeros(Ulx##name, h), 0) << #name;                                        \
        EXPECT_EQ(callLog, (std::vector<int>{-(k + 1), k})) << #name;                              \
        ++slot;                                                                                    \
    }
    ULX_CURSOR_SLOTS(CALL)
#undef CALL
    EXPECT_EQ(slot, 101);
    callLog.clear();
    std::int32_t n = 0;
    DbiGetExactRecordCount(h, &n);
    DbiGetRecord(h, 0, nullptr, nullptr);
    DbiDeleteRecord(h, nullptr);
    EXPECT_EQ(callLog, (std::vector<int>{-93, 92, -5, 4, -9, 8}));

    callLog.clear();
    UlxTestClearCallLog();
    ASSERT_EQ(DbiCloseCursor(&h), 0);
    EXPECT_EQ(callLog, (std::vector<int>{27}));
    char logged[256];
    UlxTestCallLog(logged, sizeof logged);
    EXPECT_NE(std::string(logged).find("cursor CloseCursor"), std::string::npos) << logged;
    EXPECT_EQ(h, nullptr);
}

TEST_F(ObjectsTest, EntriesALayerLeavesEmptyReachTheBase) {
    CursorTable t = BaseTable();
    t.SetToEnd = nullptr; // not implemented by the base
    CursorObj* base = MakeBase(t);
    CursorObj* h = base;
    ASSERT_EQ(DbiRegisterCursor(&h, REGISTER_LAYER, 0, 0, 1), 0);
    ASSERT_EQ(DbiRegisterCursor(&h, REGISTER_LAYER, 0, 0, 0), 0);
    EXPECT_TRUE(h->below->below == base);
    UlxTestResetCounters();
    EXPECT_EQ(DbiSetToBegin(h), 0);
    EXPECT_EQ(callLog, (std::vector<int>{10}));
    EXPECT_EQ(UlxSetToEnd(h), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(UlxTestSlotCalls(h, CURSOR_SetToBegin), 1u);
    EXPECT_EQ(UlxTestSlotCalls(base, CURSOR_SetToBegin), 0u); // reached through forwarders
    ASSERT_EQ(DbiCloseCursor(&h), 0);
}

TEST_F(ObjectsTest, RegisterCopiesTheHeaderWords) {
    CursorObj* h = MakeBase(BaseTable());
    h->defaultCode = 0x280C;
    h->refresh = 1;
    h->clientWord = 77;
    CursorObj* base = h;
    ASSERT_EQ(DbiRegisterCursor(&h, REGISTER_LAYER, 0, 0, 48), 0);
    EXPECT_EQ(h->defaultCode, 0x280C);
    EXPECT_EQ(h->refresh, 1);
    EXPECT_TRUE(h->clientWord == 77u);
    EXPECT_EQ(h->session, base->session);
    EXPECT_EQ(h->table, &h->entries);
    for (unsigned char b : h->privateBytes) EXPECT_EQ(b, 0);
    ASSERT_EQ(DbiCloseCursor(&h), 0);
}

TEST_F(ObjectsTest, SwitchToIndexTakesTheAnsweredHandle) {
    CursorTable t = BaseTable();
    t.SwitchToIndex = [](CursorObj* o, const char*, const char*, std::uint16_t, ulxw,
                         CursorObj** out) -> DBIResult {
        *out = o;
        return 0;
    };
    CursorObj* h = MakeBase(t);
    CursorObj* base = h;
    ASSERT_EQ(DbiRegisterCursor(&h, REGISTER_LAYER, 0, 0, 0), 0);
    CursorObj* layer = h;
    ASSERT_EQ(DbiSwitchToIndex(&h, "xxx", nullptr, 1, 0), 0);
    EXPECT_EQ(h, base); // the forwarder passed the base's answer through
    h = layer;
    ASSERT_EQ(DbiCloseCursor(&h), 0);
}

TEST_F(ObjectsTest, BadHandlesAndArgumentsGetEngineCodes) {
    int junk[150] = {};
    auto* bad = reinterpret_cast<CursorObj*>(junk);
    std::int32_t n = 0;
    EXPECT_EQ(DbiGetRecordCount(nullptr, &n), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiGetRecordCount(bad, &n), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiCloseCursor(nullptr), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiCloseCursor(&bad), DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiRegisterCursor(nullptr, 13, 0, 0, 0), DBIERR_INVALIDPARAM);
    CursorObj* h = MakeBase(BaseTable());
    EXPECT_EQ(DbiRegisterCursor(&h, 13, 0, 0, 49), DBIERR_INVALIDPARAM);
    UlxTestFailAlloc(1, 0, nullptr);
    CursorObj* before = h;
    EXPECT_EQ(DbiRegisterCursor(&h, 13, 0, 0, 0), DBIERR_NOMEMORY);
    EXPECT_EQ(h, before);
    CursorTable t = BaseTable();
    CursorObj* none = nullptr;
    EXPECT_EQ(CreateVtObj(0, 0, 0, nullptr, nullptr, 101, &t, 0, 1, &none), DBIERR_INVALIDPARAM);
    EXPECT_EQ(CreateVtObj(0, 0, 0, nullptr, nullptr, 102, nullptr, 0, 1, &none),
              DBIERR_INVALIDPARAM);
    UlxTestFailAlloc(1, 0, nullptr);
    EXPECT_EQ(CreateVtObj(0, 0, 0, nullptr, nullptr, 102, &t, 0, 1, &none), DBIERR_NOMEMORY);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(DbiCloseCursor(&h), 0);
}

TEST_F(ObjectsTest, DefaultCodeOfAnObjectIsAnsweredByItsDefaults) {
    CursorObj* h = MakeBase(BaseTable());
    CursorObj* base = h;
    ASSERT_EQ(DbiRegisterCursor(&h, REGISTER_LAYER, 0, 0, 0), 0);
    base->defaultCode = 0x280C;
    base->entries.GetRecordCount = nullptr;
    std::int32_t n = 0;
    EXPECT_EQ(DbiGetRecordCount(h, &n), DBIERR_NOTSUPPORTED); // an empty entry, not a default
    ASSERT_EQ(DbiCloseCursor(&h), 0);
}

TEST_F(ObjectsTest, DriverAndDatabaseObjects) {
    DrvEntry drvTable[DRIVER_SLOTS] = {};
    DrvObj* drv = nullptr;
    ASSERT_EQ(CreateDrvObj("MSSQL", 3, 300, 0, 35, drvTable, 100, &drv), 0);
    EXPECT_EQ(drv->self, drv);
    EXPECT_EQ(drv->kind, OBJ_DRIVER);
    EXPECT_EQ(drv->table, drv->entries);
    EXPECT_EQ(drv->interfaceVersion, 300u);
    EXPECT_EQ(drv->openDatabases, 0u);
    EXPECT_STREQ(drv->typeName, "MSSQL");
    EXPECT_EQ(static_cast<std::uint8_t*>(DrvPrivate(drv)) - reinterpret_cast<std::uint8_t*>(drv),
              381);
    DrvObj* none = nullptr;
    EXPECT_EQ(CreateDrvObj("X", 3, 300, 0, 34, drvTable, 0, &none), DBIERR_INVALIDPARAM);

    DbEntry dbTable[DATABASE_SLOTS] = {};
    DbObj* db = nullptr;
    ASSERT_EQ(CreateDbObj(0, 0, "MSSQL", drv, 0, 1, 45, dbTable, 200, &db), 0);
    EXPECT_EQ(db->kind, OBJ_DATABASE);
    EXPECT_EQ(db->driver, drv);
    EXPECT_EQ(db->shareMode, 1u);
    EXPECT_EQ(db->session, SysGetActiveSes());
    // The table copy lies behind the private area, on a 4-byte boundary.
    const auto tableAt =
        reinterpret_cast<std::uint8_t*>(db->table) - reinterpret_cast<std::uint8_t*>(db);
    EXPECT_EQ(tableAt, 368);
    char name[32] = {};
    std::uint16_t len = 0;
    EXPECT_EQ(DbiGetProp(db, 0x40003, name, sizeof name, &len), 0);
    EXPECT_STREQ(name, "MSSQL");
    EXPECT_EQ(DbiGetProp(db, 0x40003, name, 3, &len), DBIERR_BUFFTOOSMALL);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(DbiGetProp(db, 0x40400, name, sizeof name, &len), DBIERR_NOTSUPPORTED);
    int junk[50] = {};
    EXPECT_EQ(DbiGetProp(junk, 0x40001, name, sizeof name, &len), DBIERR_INVALIDPARAM);
    _OsFree(db);
    _OsFree(drv);
}

} // namespace
