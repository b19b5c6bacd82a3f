// Handles the core did not hand out, or has taken back, answer 0x2702 without being read
// through, and a close that races calls on the same handle waits for them.
#include <atomic>
#include <chrono>
#include <thread>

#include "rowtables.h"
#include "ulmex_test.h"

namespace {

class Handles : public DesktopDb {
protected:
    void SetUp() override {
        DesktopDb::SetUp();
        ASSERT_EQ(Create("t", {Field("ID", FLD_INT32), Field("NAME", FLD_ZSTRING, 10)}), 0);
        CursorObj* c = OpenOk("t", XLT_LOGICAL);
        std::vector<std::uint8_t> rec(RecordSize(c));
        for (std::int32_t id = 1; id <= 200; ++id) {
            ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
            ASSERT_EQ(DbiPutField(c, 1, rec.data(), &id), 0);
            ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        }
        Close(c);
    }
    // Every cursor call of the table answers 0x2702 for h.
    static void RefusedAsCursor(CursorObj* h) {
        std::uint8_t rec[64] = {};
        CURProps props{};
        std::int32_t count = 0;
        EXPECT_EQ(DbiGetCursorProps(h, &props), DBIERR_INVALIDPARAM);
        EXPECT_EQ(DbiGetNextRecord(h, 0, rec, nullptr), DBIERR_INVALIDPARAM);
        EXPECT_EQ(DbiInsertRecord(h, 0, rec), DBIERR_INVALIDPARAM);
        EXPECT_EQ(DbiGetRecordCount(h, &count), DBIERR_INVALIDPARAM);
        EXPECT_EQ(DbiPutField(h, 1, rec, nullptr), DBIERR_INVALIDPARAM);
        CursorObj* copy = h;
        EXPECT_EQ(DbiCloseCursor(&copy), DBIERR_INVALIDPARAM);
    }
    // Every database call answers 0x2702 for h.
    static void RefusedAsDatabase(DbObj* h) {
        CursorObj* c = nullptr;
        char dir[DBI_PATH_LEN];
        EXPECT_EQ(DbiOpenTable(h, "t", nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, &c),
                  DBIERR_INVALIDPARAM);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(DbiGetDirectory(h, 0, dir), DBIERR_INVALIDPARAM);
        EXPECT_EQ(DbiDeleteTable(h, "t", nullptr), DBIERR_INVALIDPARAM);
        CRTblDesc desc{};
        std::strcpy(desc.tableName, "u");
        FLDDesc f = Field("A", FLD_INT32);
        desc.fieldCount = 1, desc.fields = &f;
        EXPECT_EQ(DbiCreateTable(h, 0, &desc), DBIERR_INVALIDPARAM);
        DbObj* copy = h;
        EXPECT_EQ(DbiCloseDatabase(&copy), DBIERR_INVALIDPARAM);
        BATTblDesc src = Side(h, "t"), dst = Side(h, "copy");
        EXPECT_EQ(DbiBatchMove(&src, nullptr, &dst, nullptr, 4, 0, nullptr, nullptr, nullptr, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr,
                               0),
                  DBIERR_INVALIDPARAM);
    }
};

TEST_F(Handles, CursorHandlesThatAreNotLiveCursors) {
    CursorObj* closed = OpenOk("t");
    CursorObj* stale = closed;
    Close(closed);
    CursorObj* fresh = OpenOk("t"); // a new cursor does not take the stale handle's place
    EXPECT_NE(fresh, stale);
    // A block of the core's heap that looks like a cursor: it points at itself.
    auto* forged = static_cast<CursorObj*>(_OsCalloc(1, sizeof(CursorObj)));
    forged->self = forged;
    forged->table = fresh->table;
    forged->kind = OBJ_CURSOR;
    std::vector<CursorObj*> bad = {stale, reinterpret_cast<CursorObj*>(0x1000), forged,
                                   reinterpret_cast<CursorObj*>(db_)};
    for (CursorObj* h : bad) {
        SCOPED_TRACE(static_cast<const void*>(h));
        RefusedAsCursor(h);
    }
    // Properties take cursors and databases alike, and neither of them is one of the others.
    for (void* h :
         {static_cast<void*>(stale), static_cast<void*>(forged), reinterpret_cast<void*>(0x1000)}) {
        std::uint8_t value[32];
        std::uint16_t length = 0;
        EXPECT_EQ(DbiGetProp(h, 0x40001, value, sizeof value, &length), DBIERR_INVALIDPARAM);
        EXPECT_EQ(DbiSetProp(h, 0x50005, XLT_LOGICAL), DBIERR_INVALIDPARAM);
    }
    _OsFree(forged);
    std::int32_t count = 0;
    EXPECT_EQ(DbiGetRecordCount(fresh, &count), 0);
    EXPECT_EQ(count, 200);
}

TEST_F(Handles, DatabaseHandlesThatAreNotLiveDatabases) {
    DbObj* closed = nullptr;
    ASSERT_EQ(DbiOpenDatabase(dir_.MakeDir("other").c_str(), nullptr, 0, 0, nullptr, 0, nullptr,
                              nullptr, &closed),
              0);
    DbObj* stale = closed;
    ASSERT_EQ(DbiCloseDatabase(&closed), 0);
    CursorObj* c = OpenOk("t");
    std::vector<DbObj*> bad = {stale, reinterpret_cast<DbObj*>(0x1000), nullptr,
                               reinterpret_cast<DbObj*>(c)};
    for (DbObj* h : bad) {
        SCOPED_TRACE(static_cast<const void*>(h));
        RefusedAsDatabase(h);
    }
}

// A thread reads through a cursor while another closes it: every read either finishes on the
// live cursor or answers 0x2702; none touches the freed one (the sanitizers would tell).
TEST_F(Handles, ACloseRacingReadsWaitsForThem) {
    for (int round = 0; round < 20; ++round) {
        CursorObj* c = OpenOk("t", XLT_LOGICAL);
        open_.clear(); // closed below, racing the reader
        std::atomic<bool> reading{false};
        DBIResult last = 0;
        std::thread reader([c, &reading, &last] {
            std::vector<std::uint8_t> rec(64);
            for (;;) {
                DBIResult rc = DbiGetNextRecord(c, 0, rec.data(), nullptr);
                if (rc == DBIERR_EOF) rc = DbiSetToBegin(c);
                reading = true;
                if (rc != 0) {
                    last = rc;
                    return;
                }
            }
        });
        while (!reading) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(100 * round));
        CursorObj* h = c;
        EXPECT_EQ(DbiCloseCursor(&h), 0);
        reader.join();
        EXPECT_EQ(last, DBIERR_INVALIDPARAM);
    }
}

// Threads opening, reading and closing cursors of their own at once: each closed handle is
// refused at once, and no close waits for a call that is not there.
TEST_F(Handles, HandlesOfManyThreadsComeAndGoIndependently) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            std::vector<std::uint8_t> rec(64);
            for (int round = 0; round < 200; ++round) {
                const auto open = [&] {
                    CursorObj* o = nullptr;
                    if (DbiOpenTable(db_, "t", nullptr, nullptr, nullptr, 0, 1, 0, 0, 0, nullptr,
                                     &o))
                        ++failures;
                    return o;
                };
                CursorObj* c = open();
                CursorObj* more[3] = {open(), open(), open()};
                if (DbiGetNextRecord(c, 0, rec.data(), nullptr)) ++failures;
                for (CursorObj*& m : more) {
                    CursorObj* h = m;
                    if (DbiCloseCursor(&m) ||
                        DbiGetNextRecord(h, 0, rec.data(), nullptr) != DBIERR_INVALIDPARAM)
                        ++failures;
                }
                CursorObj* h = c;
                if (DbiCloseCursor(&c) || DbiSetToBegin(h) != DBIERR_INVALIDPARAM) ++failures;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
}

// Closing the database under a reading thread leaves the reader a husk that answers 0x2702.
TEST_F(Handles, ADatabaseCloseRacingReadsWaitsForThem) {
    for (int round = 0; round < 10; ++round) {
        DbObj* db = nullptr;
        ASSERT_EQ(
            DbiOpenDatabase(dir_.Path().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db),
            0);
        CursorObj* c = nullptr;
        ASSERT_EQ(DbiOpenTable(db, "t", nullptr, nullptr, nullptr, 0, 1, 0, 0, 0, nullptr, &c), 0);
        std::atomic<bool> reading{false};
        DBIResult last = 0;
        std::thread reader([c, &reading, &last] {
            std::vector<std::uint8_t> rec(64);
            for (;;) {
                DBIResult rc = DbiGetNextRecord(c, 0, rec.data(), nullptr);
                if (rc == DBIERR_EOF) rc = DbiSetToBegin(c);
                reading = true;
                if (rc != 0) {
                    last = rc;
                    return;
                }
            }
        });
        while (!reading) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
        EXPECT_EQ(DbiCloseDatabase(&db), 0);
        reader.join();
        EXPECT_EQ(last, DBIERR_INVALIDPARAM);
        EXPECT_EQ(DbiCloseCursor(&c), 0); // the husk goes with its close
    }
}

} // namespace
