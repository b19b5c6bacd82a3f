// Allocation failure injected into the C++ run time under exports that use standard containers:
// each call answers 0x2501 or succeeds, and no exception leaves the core. This program replaces
// the global operator new, so it runs alone; where the core's allocations do not pass through it
// (a DLL with a run time of its own), the tests skip.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>

#include "desktopfixture.h"
#include "ulmex_test.h"

namespace {

std::atomic<long> failAt{0};      // the allocation that fails, counted down; 0: none
std::atomic<long> allocations{0}; // seen while armed

void* Allocate(std::size_t n) {
    if (failAt.load(std::memory_order_relaxed) > 0) {
        ++allocations;
        if (--failAt == 0) throw std::bad_alloc();
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t n) {
    return Allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return Allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

class AllocationFailure : public DesktopDb {
protected:
    void SetUp() override {
        DesktopDb::SetUp();
        ASSERT_EQ(Create("t", {Field("ID", FLD_INT32), Field("NAME", FLD_ZSTRING, 20)}, nullptr, 0,
                         {Index("", "", {1}, 1)}),
                  0);
        CursorObj* c = OpenOk("t", XLT_LOGICAL);
        for (std::int32_t id = 1; id <= 20; ++id) Insert(c, id);
        Close(c);
    }
    void Insert(CursorObj* c, std::int32_t id) {
        std::vector<std::uint8_t> rec(RecordSize(c));
        ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
        ASSERT_EQ(DbiPutField(c, 1, rec.data(), &id), 0);
        ASSERT_EQ(DbiPutField(c, 2, rec.data(), const_cast<char*>("name")), 0);
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    }
    // The ids of every record, in primary order.
    static std::vector<std::int32_t> Ids(CursorObj* c) {
        std::vector<std::int32_t> ids;
        std::vector<std::uint8_t> rec(RecordSize(c));
        EXPECT_EQ(DbiSetToBegin(c), 0);
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
            std::int32_t id = 0;
            DbiGetField(c, 1, rec.data(), &id, nullptr);
            ids.push_back(id);
        }
        return ids;
    }
    // Whether what this process holds of table t is what its file holds: the table is read anew
    // once its last cursor closed. Answers the cursor opened again.
    CursorObj* SameAsTheFile(CursorObj* c) {
        const auto held = Ids(c);
        Close(c);
        c = OpenOk("t", XLT_LOGICAL);
        EXPECT_EQ(Ids(c), held);
        return c;
    }
    static std::int32_t Count(CursorObj* c) {
        std::int32_t n = -1;
        EXPECT_EQ(DbiGetRecordCount(c, &n), 0);
        return n;
    }

    // Runs one call of the core with the current allocation armed to fail.
    template <typename F> DBIResult Core(F f) {
        allocations = 0;
        failAt = nth_;
        const DBIResult rc = f();
        failAt = 0;
        return rc;
    }
    // Opens table "t" under the injected failures and closes it again when the open succeeds.
    DBIResult OpenAndCloseT() {
        CursorObj* c = nullptr;
        const DBIResult rc = Core([&] {
            return DbiOpenTable(db_, "t", nullptr, nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0,
                                nullptr, &c);
        });
        if (rc == 0) DbiCloseCursor(&c);
        return rc;
    }
    // Fails the first, second, ... allocation of the core calls (Core) that run makes, until a
    // run needs no more allocations than that: every failing run answers 0x2501, and after each
    // run check holds.
    void EveryAllocationFails(const std::function<DBIResult()>& run,
                              const std::function<void(DBIResult)>& check) {
        int failures = 0;
        for (nth_ = 1; nth_ < 5000; ++nth_) {
            SCOPED_TRACE(nth_);
            const DBIResult rc = run();
            if (allocations == 0) GTEST_SKIP() << "the core does not allocate through operator new";
            check(rc);
            if (allocations < nth_) { // the call made fewer allocations: none failed
                EXPECT_EQ(rc, 0);
                EXPECT_GT(failures, 0);
                return;
            }
            EXPECT_EQ(rc, DBIERR_NOMEMORY);
            ++failures;
        }
        ADD_FAILURE() << "the call never got through";
    }

    long nth_ = 0;
};

TEST_F(AllocationFailure, OpeningATable) {
    EveryAllocationFails([&] { return OpenAndCloseT(); },
                         [&](DBIResult) {
                             CursorObj* c = OpenOk("t");
                             EXPECT_EQ(Count(c), 20);
                             Close(c);
                         });
}

TEST_F(AllocationFailure, CreatingATable) {
    std::vector<FLDDesc> fields = {Field("A", FLD_INT32), Field("B", FLD_ZSTRING, 40)};
    std::vector<IDXDesc> indexes = {Index("", "", {1}, 1), Index("byb", "", {2})};
    CRTblDesc d{};
    std::strcpy(d.tableName, "u");
    d.fieldCount = 2, d.fields = fields.data();
    d.indexCount = 2, d.indexes = indexes.data();
    EveryAllocationFails([&] { return Core([&] { return DbiCreateTable(db_, 1, &d); }); },
                         [&](DBIResult rc) {
                             CursorObj* c = nullptr;
                             if (rc) return;
                             ASSERT_EQ(Open("u", c), 0);
                             Close(c);
                         });
}

TEST_F(AllocationFailure, InsertingRecords) {
    CursorObj* c = OpenOk("t", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(c));
    std::int32_t id = 100;
    EveryAllocationFails(
        [&] {
            DbiInitRecord(c, rec.data());
            DbiPutField(c, 1, rec.data(), &id);
            return Core([&] { return DbiInsertRecord(c, 0, rec.data()); });
        },
        [&](DBIResult rc) {
            if (rc == 0) ++id;
            c = SameAsTheFile(c);
        });
}

TEST_F(AllocationFailure, ModifyingARecord) {
    CursorObj* c = OpenOk("t", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(c));
    std::int32_t id = 1000;
    EveryAllocationFails(
        [&] {
            DbiSetToBegin(c);
            DbiGetNextRecord(c, 0, rec.data(), nullptr);
            ++id; // a new primary key moves the record in the index
            DbiPutField(c, 1, rec.data(), &id);
            return Core([&] { return DbiModifyRecord(c, rec.data(), 0); });
        },
        [&](DBIResult) { c = SameAsTheFile(c); });
}

TEST_F(AllocationFailure, SettingAFieldMap) {
    CursorObj* c = OpenOk("t", XLT_LOGICAL);
    FLDDesc map[] = {Field("NAME", 0)};
    EveryAllocationFails([&] { return Core([&] { return DbiSetFieldMap(c, 1, map); }); },
                         [&](DBIResult) { EXPECT_EQ(DbiSetFieldMap(c, 0, nullptr), 0); });
}

// A range's set-up makes room for both bounds before it changes either: each allocation failing
// in turn answers 0x2501 and leaves the cursor as it was, unranged (not ranged by a low bound
// alone), for two keys and for one key given once for both ends; and a range set again on the
// same cursor (a correlated subquery sets one per outer row) and its first read, and a key
// search that reads what it finds, allocate nothing.
TEST_F(AllocationFailure, SettingARange) {
    const std::vector<std::int32_t> some = {10, 11, 12}, one = {11};
    std::vector<std::int32_t> all;
    for (std::int32_t id = 1; id <= 20; ++id) all.push_back(id);
    CursorObj* c = nullptr;
    std::vector<std::uint8_t> low(64), high(64); // room for t's records
    // From one key to another, or to the same key (an equality range, given in one buffer); the
    // bounds are made before the call that is watched.
    const auto setRange = [&](std::int32_t from, std::int32_t to, bool watched) {
        DbiInitRecord(c, low.data());
        DbiInitRecord(c, high.data());
        DbiPutField(c, 1, low.data(), &from);
        DbiPutField(c, 1, high.data(), &to);
        std::uint8_t* end = from == to ? low.data() : high.data();
        const auto set = [&] { return DbiSetRange(c, 0, 1, 0, low.data(), 1, 1, 0, end, 1); };
        return watched ? Core(set) : set();
    };
    struct Case {
        std::int32_t from, to;
        const std::vector<std::int32_t>& in;
    };
    for (const Case& k : {Case{10, 12, some}, Case{11, 11, one}})
        EveryAllocationFails(
            [&] {
                c = OpenOk("t", XLT_LOGICAL);
                EXPECT_EQ(DbiSwitchToIndex(&c, nullptr, nullptr, 1, 0), 0);
                return setRange(k.from, k.to, true);
            },
            [&](DBIResult rc) {
                EXPECT_EQ(Ids(c), rc ? all : k.in);
                Close(c);
            });
    c = OpenOk("t", XLT_LOGICAL);
    ASSERT_EQ(DbiSwitchToIndex(&c, nullptr, nullptr, 1, 0), 0);
    ASSERT_EQ(setRange(1, 2, false), 0);
    std::vector<std::uint8_t> rec(RecordSize(c)), found(rec.size());
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(UlxGetRecordForKey(c, 0, 1, 0, low.data(), found.data()), 0); // its first search
    for (std::int32_t id = 3; id <= 20; id += 4) {
        DbiInitRecord(c, low.data());
        DbiPutField(c, 1, low.data(), &id);
        allocations = 0;
        failAt = 1 << 30; // counts without failing
        const DBIResult set = DbiSetRange(c, 0, 1, 0, low.data(), 1, 1, 0, low.data(), 1);
        const DBIResult read = DbiGetNextRecord(c, 0, rec.data(), nullptr);
        const DBIResult search = UlxGetRecordForKey(c, 0, 1, 0, low.data(), found.data());
        failAt = 0;
        ASSERT_EQ(set, 0);
        ASSERT_EQ(read, 0);
        ASSERT_EQ(search, 0);
        EXPECT_EQ(allocations, 0);
        std::int32_t got = 0, searched = 0;
        DbiGetField(c, 1, rec.data(), &got, nullptr);
        DbiGetField(c, 1, found.data(), &searched, nullptr);
        EXPECT_EQ(got, id);
        EXPECT_EQ(searched, id);
    }
}

// A writer's open reads the file again when it ends in a piece of a write cut off: each
// allocation of that open failing in turn answers 0x2501 and leaves the table as this process
// read it, so that a reader open all along still walks every record in order.
TEST_F(AllocationFailure, AWriterReadingTheFileAgain) {
    std::ofstream(dir_.Path() + "/t.db", std::ios::app | std::ios::binary) << "cut off";
    CursorObj* reader = nullptr;
    ASSERT_EQ(Open("t", reader, OPEN_READONLY, 0, XLT_LOGICAL), 0);
    std::vector<std::int32_t> all;
    for (std::int32_t id = 1; id <= 20; ++id) all.push_back(id);
    EveryAllocationFails([&] { return OpenAndCloseT(); },
                         [&](DBIResult) { EXPECT_EQ(Ids(reader), all); });
}

// The core's join finding t by key (its primary index, switched to from natural order): each
// allocation failing in turn answers 0x2501, and t reads in natural order again afterwards, its
// index and range put back.
TEST_F(AllocationFailure, AJoinFindingASideByKey) {
    ASSERT_EQ(Create("keys", {Field("K", FLD_INT32)}), 0);
    CursorObj* keys = OpenOk("keys", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(keys));
    for (std::int32_t k : {3, 7, 7, 12, 40}) {
        ASSERT_EQ(DbiInitRecord(keys, rec.data()), 0);
        ASSERT_EQ(DbiPutField(keys, 1, rec.data(), &k), 0);
        ASSERT_EQ(DbiAppendRecord(keys, rec.data()), 0);
    }
    ASSERT_EQ(Create("out", {Field("NAME", FLD_ZSTRING, 20), Field("K", FLD_INT32)}), 0);
    CursorObj* out = OpenOk("out", XLT_LOGICAL);
    CursorObj* t = OpenOk("t", XLT_LOGICAL);
    const std::vector<std::int32_t> all = Ids(t);
    ASSERT_EQ(UlxTestChooseJoinMethod(2), 0);
    std::uint16_t key[] = {1}, leftMap[] = {2}, rightMap[] = {1};
    EveryAllocationFails(
        [&] {
            DbiSetToBegin(t);
            DbiSetToBegin(keys);
            return Core([&] {
                return DbiJoinTables(nullptr, t, keys, nullptr, nullptr, 0, 0, 1, key, key, 1,
                                     leftMap, 1, rightMap, 0, 1, out, nullptr, nullptr);
            });
        },
        [&](DBIResult rc) {
            if (rc == 0) {
                EXPECT_EQ(UlxTestLastJoinMethod(), 2u);
            }
            IDXDesc x{};
            EXPECT_NE(DbiGetIndexDesc(t, 0, &x), 0); // no current index
            EXPECT_EQ(Ids(t), all);
        });
    EXPECT_EQ(UlxTestChooseJoinMethod(0), 0);
}

// A composed cursor over t and d that places t at each key of d's index (masters without
// details passed over): each allocation failing in turn during a walk answers 0x2501, and a walk
// from the start afterwards gives every row.
TEST_F(AllocationFailure, AComposedCursorPassingOverMasters) {
    ASSERT_EQ(Create("d", {Field("MID", FLD_INT32), Field("SEQ", FLD_INT16)}, nullptr, 0,
                     {Index("", "", {1, 2}, 1)}),
              0);
    CursorObj* d = OpenOk("d", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(d));
    for (auto [mid, seq] :
         {std::pair<std::int32_t, std::int16_t>{3, 1}, {3, 2}, {7, 1}, {12, 1}, {40, 1}}) {
        ASSERT_EQ(DbiInitRecord(d, rec.data()), 0);
        ASSERT_EQ(DbiPutField(d, 1, rec.data(), &mid), 0);
        ASSERT_EQ(DbiPutField(d, 2, rec.data(), &seq), 0);
        ASSERT_EQ(DbiAppendRecord(d, rec.data()), 0);
    }
    ASSERT_EQ(DbiSwitchToIndex(&d, nullptr, nullptr, 1, 0), 0);
    CursorObj* t = OpenOk("t", XLT_LOGICAL);
    std::uint16_t link[] = {1};
    ASSERT_EQ(DbiLinkDetail(t, d, 1, link, link), 0);
    CursorObj* both[] = {t, d};
    for (CursorObj*& o : open_)
        if (o == t || o == d) o = nullptr;
    ASSERT_EQ(DbiComposeCursor(2, both, &t), 0);
    open_.push_back(t);
    rec.assign(RecordSize(t), 0);
    // Each row's master ID and detail SEQ; the answer of the last move.
    const auto walk = [&](std::vector<std::pair<std::int32_t, std::int16_t>>& rows) {
        DBIResult rc = DbiSetToBegin(t);
        while (!rc && !(rc = DbiGetNextRecord(t, 0, rec.data(), nullptr))) {
            std::int32_t id = 0;
            std::int16_t seq = 0;
            DbiGetField(t, 1, rec.data(), &id, nullptr);
            DbiGetField(t, 4, rec.data(), &seq, nullptr);
            rows.emplace_back(id, seq);
        }
        return rc == DBIERR_EOF ? DBIERR_NONE : rc;
    };
    const std::vector<std::pair<std::int32_t, std::int16_t>> all = {
        {3, 1}, {3, 2}, {7, 1}, {12, 1}};
    EveryAllocationFails(
        [&] {
            std::vector<std::pair<std::int32_t, std::int16_t>> rows;
            rows.reserve(all.size());
            return Core([&] { return walk(rows); });
        },
        [&](DBIResult) {
            std::vector<std::pair<std::int32_t, std::int16_t>> rows;
            EXPECT_EQ(walk(rows), 0);
            EXPECT_EQ(rows, all);
        });
}

} // namespace
