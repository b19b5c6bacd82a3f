// Cursor entries of desktop tables that serve the layers above them: positions taken from
// another cursor, counts around the current record, comparisons of keys, fields and values,
// and the compare routines of physical fields, over SELVANE and KOREX alike.
#include <optional>

#include "desktopfixture.h"
#include "ulmex_test.h"

namespace {

struct Driver {
    const char* type;
    const char* file;  // a table
    const char* other; // a second one
};
const Driver kDrivers[] = {{"SELVANE", "t.db", "u.db"}, {"KOREX", "t.kof", "u.kof"}};

// (NAME alpha 10, N a number, which KOREX keeps as text): rows of N 1..5 with names "e d c b
// a"-wise, and one with N blank. Indexes byN, downN (descending) and byName (case-insensitive),
// named on SELVANE and tagged on KOREX, so that switching by name and tag finds them on both.
class DeskEntries : public DesktopDb {
protected:
    CursorObj* Table(const char* driver, const char* name) {
        const bool korex = std::strcmp(driver, "KOREX") == 0;
        auto ix = [&](const char* n, std::uint16_t key) {
            return korex ? Index("", n, {key}) : Index(n, "", {key}, 0, 0);
        };
        std::vector<IDXDesc> xs = {ix("byN", 2), ix("downN", 2), ix("byName", 1)};
        xs[1].descending = 1;
        xs[2].caseInsensitive = 1;
        EXPECT_EQ(
            Create(name, {Field("NAME", FLD_ZSTRING, 10), Field("N", FLD_FLOAT)}, driver, 0, xs),
            0);
        CursorObj* c = OpenOk(name, XLT_LOGICAL);
        const std::pair<const char*, std::optional<double>> rows[] = {
            {"Echo", 1}, {"delta", 2}, {"Charlie", 3}, {"bravo", 4}, {"alpha", 5}, {"zulu", {}}};
        for (auto [text, n] : rows) {
            std::vector<std::uint8_t> rec(RecordSize(c));
            DbiInitRecord(c, rec.data());
            char value[11] = {};
            std::strncpy(value, text, 10);
            DbiPutField(c, 1, rec.data(), value);
            DbiPutField(c, 2, rec.data(), n ? &*n : nullptr);
            EXPECT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        }
        return c;
    }
    static void SwitchTo(CursorObj*& c, const char* name) {
        ASSERT_EQ(DbiSwitchToIndex(&c, name, name, 0, 0), 0);
    }
    // N of the current record, -1 for blank; -2 when the cursor stands on none.
    static std::int32_t CurrentN(CursorObj* c) {
        std::vector<std::uint8_t> rec(RecordSize(c));
        if (DbiGetRecord(c, 0, rec.data(), nullptr)) return -2;
        return FieldN(c, rec.data());
    }
    static std::int32_t FieldN(CursorObj* c, void* rec) {
        double n = 0;
        ulxw blank = 0;
        DbiGetField(c, 2, rec, &n, &blank);
        return blank ? -1 : static_cast<std::int32_t>(n);
    }
    // Stands on the record with this N, moving in the current order.
    static void StandOn(CursorObj* c, std::int32_t n) {
        ASSERT_EQ(DbiSetToBegin(c), 0);
        std::vector<std::uint8_t> rec(RecordSize(c));
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0)
            if (FieldN(c, rec.data()) == n) return;
        FAIL() << "no record with N " << n;
    }
    void RangeN(CursorObj* c, double low, double high) {
        std::vector<std::uint8_t> lo(RecordSize(c)), hi(RecordSize(c));
        DbiInitRecord(c, lo.data());
        DbiInitRecord(c, hi.data());
        DbiPutField(c, 2, lo.data(), &low);
        DbiPutField(c, 2, hi.data(), &high);
        ASSERT_EQ(DbiSetRange(c, 0, 1, 0, lo.data(), 1, 1, 0, hi.data(), 1), 0);
    }
};

CursorObj* oddCursor = nullptr; // the cursor whose records oddN judges

std::uint32_t ULX_API OddN(std::uint32_t, void* record, std::uint32_t) {
    double n = 0;
    ulxw blank = 0;
    DbiGetField(oddCursor, 2, record, &n, &blank);
    return !blank && static_cast<std::int32_t>(n) % 2 == 1;
}

TEST_F(DeskEntries, PackedKeysCompareInTheOrderOfTheirIndex) {
    for (const auto& [driver, file, second] : kDrivers) {
        SCOPED_TRACE(driver);
        CursorObj* c = Table(driver, file);
        std::int16_t sign = 9;
        std::vector<std::uint8_t> key(64);
        EXPECT_EQ(UlxCompareKeys(c, key.data(), nullptr, 0, 0, &sign), DBIERR_NOASSOCINDEX);
        for (const char* name : {"byN", "downN", "byName"}) {
            SCOPED_TRACE(name);
            SwitchTo(c, name);
            EXPECT_EQ(UlxCompareKeys(c, key.data(), nullptr, 0, 0, &sign), DBIERR_NOCURRREC);
            std::vector<std::vector<std::uint8_t>> keys;
            std::vector<std::uint8_t> rec(RecordSize(c));
            while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
                keys.emplace_back(64);
                ASSERT_EQ(UlxExtractKey(c, nullptr, keys.back().data()), 0);
                ASSERT_EQ(UlxCompareKeys(c, keys.back().data(), nullptr, 0, 0, &sign), 0);
                EXPECT_EQ(sign, 0); // null key2: the current record's key
            }
            ASSERT_EQ(keys.size(), 6u);
            for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
                ASSERT_EQ(UlxCompareKeys(c, keys[i].data(), keys[i + 1].data(), 0, 0, &sign), 0);
                EXPECT_EQ(sign, -1) << "keys " << i << " and " << i + 1;
                ASSERT_EQ(UlxCompareKeys(c, keys[i + 1].data(), keys[i].data(), 1, 0, &sign), 0);
                EXPECT_EQ(sign, 1);
            }
            EXPECT_EQ(UlxCompareKeys(c, keys[0].data(), nullptr, 2, 0, &sign),
                      DBIERR_INVALIDPARAM); // more fields than the index has
        }
        // A partial length: "Charlie" and "charlie!" share their first 7 characters, and the
        // index ignores case.
        std::vector<std::uint8_t> a(RecordSize(c)), b(RecordSize(c)), ka(64), kb(64);
        DbiInitRecord(c, a.data());
        DbiInitRecord(c, b.data());
        char ca[11] = "Charlie", cb[11] = "charlie!";
        DbiPutField(c, 1, a.data(), ca);
        DbiPutField(c, 1, b.data(), cb);
        ASSERT_EQ(UlxExtractKey(c, a.data(), ka.data()), 0);
        ASSERT_EQ(UlxExtractKey(c, b.data(), kb.data()), 0);
        ASSERT_EQ(UlxCompareKeys(c, ka.data(), kb.data(), 1, 7, &sign), 0);
        EXPECT_EQ(sign, 0);
        ASSERT_EQ(UlxCompareKeys(c, ka.data(), kb.data(), 1, 0, &sign), 0);
        EXPECT_EQ(sign, -1);
    }
}

TEST_F(DeskEntries, AFieldComparesWithALogicalValue) {
    for (const auto& [driver, file, second] : kDrivers) {
        SCOPED_TRACE(driver);
        CursorObj* c = Table(driver, file);
        struct Case {
            std::int32_t recordN; // -1: the record with N blank
            std::uint16_t field;
            double n;
            const char* text;
            DBIResult answer;
        };
        const Case cases[] = {
            {3, 2, 3, nullptr, 0},
            {3, 2, 4, nullptr, 0xFFFF},
            {3, 2, -7, nullptr, 1},
            {-1, 2, -100000, nullptr, 0xFFFF}, // blank sorts first
            {3, 1, 0, "Charlie", 0},
            {3, 1, 0, "Charliex", 0xFFFF},
            {3, 1, 0, "Char", 1},
            {3, 3, 0, nullptr, DBIERR_INVALIDPARAM},
            {3, 0, 0, nullptr, DBIERR_INVALIDPARAM},
        };
        std::vector<std::uint8_t> rec(RecordSize(c));
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << k.recordN << " " << k.field << " " << k.n);
            StandOn(c, k.recordN);
            ASSERT_EQ(DbiGetRecord(c, 0, rec.data(), nullptr), 0);
            char text[11] = {};
            if (k.text) std::strncpy(text, k.text, 10);
            void* value = k.text ? static_cast<void*>(text) : const_cast<double*>(&k.n);
            EXPECT_EQ(UlxCompareFieldValue(c, k.field, rec.data(), value, 0), k.answer);
        }
        // Under a field map the cursor's numbering and record layout count: N is field 1.
        StandOn(c, 3);
        FLDDesc map[1] = {Field("N", 0)};
        ASSERT_EQ(DbiSetFieldMap(c, 1, map), 0);
        std::vector<std::uint8_t> mapped(RecordSize(c));
        ASSERT_EQ(DbiGetRecord(c, 0, mapped.data(), nullptr), 0);
        double two = 2;
        EXPECT_EQ(UlxCompareFieldValue(c, 1, mapped.data(), &two, 0), 1);
        EXPECT_EQ(UlxCompareFieldValue(c, 2, mapped.data(), &two, 0), DBIERR_INVALIDPARAM);
    }
}

TEST_F(DeskEntries, CountsAroundTheCurrentRecordStayInRangeAndFiltersAndLeaveItInPlace) {
    for (const auto& [driver, file, second] : kDrivers) {
        SCOPED_TRACE(driver);
        CursorObj* c = Table(driver, file);
        SwitchTo(c, "byN"); // blank, 1, 2, 3, 4, 5
        struct Case {
            const char* what;
            std::int32_t on; // -2: before the first record
            std::int32_t backLimit, forwardLimit;
            bool ranged, filtered;
            std::int32_t back, forward;
        };
        const Case cases[] = {
            {"all", 3, 100, 100, false, false, 3, 2},
            {"limits", 3, 1, 1, false, false, 1, 1},
            {"no limits", 3, 0, -4, false, false, 0, 0},
            {"before first", -2, 100, 100, false, false, 0, 6},
            {"range 2..5", 3, 100, 100, true, false, 1, 2},
            {"odd N", 3, 100, 100, false, true, 1, 1},
            {"odd N in range", 3, 100, 100, true, true, 0, 1},
        };
        oddCursor = c;
        void* odd = nullptr;
        ASSERT_EQ(DbiAddFilter(c, 0, 1, 0, nullptr, reinterpret_cast<void*>(&OddN), &odd), 0);
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            if (k.ranged) {
                RangeN(c, 2, 5);
            } else {
                ASSERT_EQ(DbiSetRange(c, 0, 0, 0, nullptr, 1, 0, 0, nullptr, 1), 0);
            }
            ASSERT_EQ((k.filtered ? DbiActivateFilter : DbiDeactivateFilter)(c, odd), 0);
            if (k.on == -2) {
                ASSERT_EQ(DbiSetToBegin(c), 0);
            } else {
                StandOn(c, k.on);
            }
            std::int32_t back = k.backLimit, forward = k.forwardLimit;
            ASSERT_EQ(UlxCountRecordsAround(c, &back, &forward), 0);
            EXPECT_EQ(back, k.back);
            EXPECT_EQ(forward, k.forward);
            EXPECT_EQ(CurrentN(c), k.on);
        }
        ASSERT_EQ(DbiDeactivateFilter(c, odd), 0);
        StandOn(c, 2);
        std::int32_t back = 5, forward = 5;
        ASSERT_EQ(UlxCountRecordsAround(c, &back, nullptr), DBIERR_INVALIDPARAM);
        ASSERT_EQ(UlxCountRecordsAround(c, &back, &forward), 0);
        std::vector<std::uint8_t> rec(RecordSize(c));
        ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
        EXPECT_EQ(FieldN(c, rec.data()), 3); // moves go on from where it stood
    }
}

TEST_F(DeskEntries, ACursorTakesTheRecordOfAnotherOfItsTable) {
    for (const auto& [driver, file, second] : kDrivers) {
        SCOPED_TRACE(driver);
        CursorObj* a = Table(driver, file);
        CursorObj* b = OpenOk(file, XLT_LOGICAL);
        CursorObj* other = Table(driver, second);
        SwitchTo(a, "byName");
        SwitchTo(b, "byN");
        EXPECT_EQ(UlxSyncCursor(b, a), DBIERR_NOCURRREC); // a stands before its first record
        StandOn(a, 3);
        StandOn(other, 3);
        ASSERT_EQ(UlxSyncCursor(b, a), 0);
        EXPECT_EQ(CurrentN(b), 3);
        std::vector<std::uint8_t> rec(RecordSize(b));
        ASSERT_EQ(DbiGetNextRecord(b, 0, rec.data(), nullptr), 0);
        EXPECT_EQ(FieldN(b, rec.data()), 4); // in b's own order
        EXPECT_EQ(UlxSyncCursor(b, other), DBIERR_INVALIDPARAM);
        EXPECT_EQ(UlxSyncCursor(b, nullptr), DBIERR_INVALIDPARAM);
        // Through a layer over a, and not onto a record outside b's range.
        CursorObj* layered = a;
        ASSERT_EQ(DbiRegisterCursor(&layered, 13, 0, 0, 0), 0);
        for (CursorObj*& o : open_)
            if (o == a) o = layered;
        RangeN(b, 4, 5);
        EXPECT_EQ(UlxSyncCursor(b, layered), DBIERR_RECNOTFOUND);
        EXPECT_EQ(CurrentN(b), -2);
        StandOn(layered, 5);
        ASSERT_EQ(UlxSyncCursor(b, layered), 0);
        EXPECT_EQ(CurrentN(b), 5);
    }
}

// The routine of a field orders its physical bytes as the field's index does; the driver's
// entry 27 gives the same routine for the field's physical descriptor.
TEST_F(DeskEntries, CompareRoutinesFollowTheIndexOrderAndTheDriverGivesTheSame) {
    for (const auto& [driver, file, second] : kDrivers) {
        SCOPED_TRACE(driver);
        Table(driver, file);
        CursorObj* c = OpenOk(file, XLT_PHYSICAL);
        std::vector<FLDDesc> fields(2);
        ASSERT_EQ(DbiGetFieldDescs(c, fields.data()), 0);
        void* ld = nullptr;
        ASSERT_EQ(DbiGetLdObj(c, &ld), 0);
        EXPECT_NE(ld, nullptr);
        DrvObj* drv = nullptr;
        ASSERT_EQ(SysLoadDriver(driver, &drv), 0);
        const auto& entries = *reinterpret_cast<const DriverTable*>(drv->table);
        struct Case {
            const char* index;
            std::uint16_t field;
            ulxw noCase;
        };
        for (const Case& k : {Case{"byN", 2, 0}, Case{"byName", 1, 1}, Case{"downN", 2, 0}}) {
            SCOPED_TRACE(k.index);
            void* routine = nullptr;
            ulxw reserved = 7;
            ASSERT_EQ(UlxGetFieldCompareRoutine(c, k.field, k.noCase, &routine, &reserved), 0);
            EXPECT_EQ(reserved, 0u);
            ASSERT_NE(routine, nullptr);
            void* fromDriver = nullptr;
            ASSERT_EQ(entries.DrvGetCompareRoutine(drv, &fields[k.field - 1], 0, k.noCase,
                                                   &fromDriver, &reserved),
                      0);
            EXPECT_EQ(fromDriver, routine);
            const auto compare = reinterpret_cast<FieldCompareRoutine>(routine);
            SwitchTo(c, k.index);
            const FLDDesc& f = fields[k.field - 1];
            std::vector<std::uint8_t> rec(RecordSize(c)), prior;
            const int expected = std::strcmp(k.index, "downN") == 0 ? 1 : -1;
            while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
                if (!prior.empty()) {
                    EXPECT_EQ(compare(ld, prior.data() + f.offset, rec.data() + f.offset, f.length),
                              expected);
                }
                EXPECT_EQ(compare(ld, rec.data() + f.offset, rec.data() + f.offset, f.length), 0);
                prior = rec;
            }
        }
        void* routine = nullptr;
        EXPECT_EQ(UlxGetFieldCompareRoutine(c, 3, 0, &routine, nullptr), DBIERR_INVALIDPARAM);
        EXPECT_EQ(entries.DrvGetCompareRoutine(drv, nullptr, 0, 0, &routine, nullptr),
                  DBIERR_INVALIDPARAM);
        FLDDesc foreign = fields[0];
        foreign.type = static_cast<std::uint16_t>(foreign.type ^ 0x300); // SELVANE <-> KOREX
        EXPECT_EQ(entries.DrvGetCompareRoutine(drv, &foreign, 0, 0, &routine, nullptr),
                  DBIERR_INVALIDXLATION);
        // Under a field map the numbering is the map's.
        FLDDesc map[1] = {Field("N", 0)};
        ASSERT_EQ(DbiSetFieldMap(c, 1, map), 0);
        void* mapped = nullptr;
        ASSERT_EQ(UlxGetFieldCompareRoutine(c, 1, 0, &mapped, nullptr), 0);
        ASSERT_EQ(DbiSetFieldMap(c, 0, nullptr), 0);
        ASSERT_EQ(UlxGetFieldCompareRoutine(c, 2, 0, &routine, nullptr), 0);
        EXPECT_EQ(mapped, routine);
    }
}

std::uint32_t ULX_API AnyCallback(std::uint32_t, std::uint32_t, void*) {
    return 0;
}

TEST_F(DeskEntries, CallbacksRegisteredOnACursorAreItsOwn) {
    for (const auto& [driver, file, second] : kDrivers) {
        SCOPED_TRACE(driver);
        CursorObj* c = Table(driver, file);
        CursorObj* neighbour = OpenOk(file);
        std::uint32_t clientData = 9, length = 9;
        void* buffer = nullptr;
        ClientCallback fn = nullptr;
        EXPECT_EQ(DbiGetCallBack(c, 5, &clientData, &length, &buffer, &fn), DBIERR_NOCALLBACK);
        char area[12] = {};
        ASSERT_EQ(UlxRegisterClientCallback(c, 5, 77, sizeof area, area, AnyCallback), 0);
        ASSERT_EQ(DbiGetCallBack(c, 5, &clientData, &length, &buffer, &fn), 0);
        EXPECT_EQ(clientData, 77u);
        EXPECT_EQ(length, sizeof area);
        EXPECT_EQ(buffer, area);
        EXPECT_EQ(fn, &AnyCallback);
        EXPECT_EQ(DbiGetCallBack(c, 2, &clientData, &length, &buffer, &fn), DBIERR_NOCALLBACK);
        EXPECT_EQ(DbiGetCallBack(neighbour, 5, &clientData, &length, &buffer, &fn),
                  DBIERR_NOCALLBACK);
        CursorObj* clone = nullptr;
        ASSERT_EQ(UlxCloneCursor(c, 0, 0, &clone), 0);
        open_.push_back(clone);
        EXPECT_EQ(DbiGetCallBack(clone, 5, &clientData, &length, &buffer, &fn), DBIERR_NOCALLBACK);
        ASSERT_EQ(UlxRegisterClientCallback(clone, 5, 1, 0, nullptr, AnyCallback), 0);
        ASSERT_EQ(UlxRegisterClientCallback(c, 5, 0, 0, nullptr, nullptr), 0); // unregisters
        EXPECT_EQ(DbiGetCallBack(c, 5, &clientData, &length, &buffer, &fn), DBIERR_NOCALLBACK);
        ASSERT_EQ(DbiGetCallBack(clone, 5, &clientData, &length, &buffer, &fn), 0);
        EXPECT_EQ(clientData, 1u);
    }
}

TEST_F(DeskEntries, RecordLocksKeepOtherCursorsFromWritingAndTableLocksAreCounted) {
    for (const auto& [driver, file, second] : kDrivers) {
        SCOPED_TRACE(driver);
        CursorObj* a = Table(driver, file);
        CursorObj* b = OpenOk(file, XLT_LOGICAL);
        std::vector<std::uint8_t> rec(RecordSize(a));
        ulxw locked = 9;
        StandOn(a, 2);
        ASSERT_EQ(DbiGetRecord(a, 1, rec.data(), nullptr), 0); // locks it
        ASSERT_EQ(UlxIsCurrentRecordLocked(a, &locked), 0);
        EXPECT_EQ(locked, 1u);
        StandOn(b, 2);
        ASSERT_EQ(UlxIsCurrentRecordLocked(b, &locked), 0);
        EXPECT_EQ(locked, 0u);
        EXPECT_EQ(DbiGetRecord(b, 1, rec.data(), nullptr), DBIERR_LOCKED);
        EXPECT_EQ(DbiModifyRecord(b, rec.data(), 0), DBIERR_LOCKED);
        EXPECT_EQ(DbiDeleteRecord(b, nullptr), DBIERR_LOCKED);
        ASSERT_EQ(DbiModifyRecord(a, rec.data(), 0), 0); // its holder writes
        ASSERT_EQ(UlxIsCurrentRecordLocked(a, &locked), 0);
        EXPECT_EQ(locked, 1u);
        ASSERT_EQ(DbiModifyRecord(a, rec.data(), 1), 0); // and lets go
        EXPECT_EQ(DbiGetRecord(b, 1, rec.data(), nullptr), 0);
        ASSERT_EQ(UlxReleaseRecordLock(b, 1), 0);
        ASSERT_EQ(DbiGetRecord(a, 1, rec.data(), nullptr), 0);
        StandOn(a, 3);
        ASSERT_EQ(UlxReleaseRecordLock(a, 0), 0); // not the current record's: nothing changes
        EXPECT_EQ(DbiDeleteRecord(b, nullptr), DBIERR_LOCKED);
        ASSERT_EQ(UlxReleaseRecordLock(a, 1), 0);
        EXPECT_EQ(DbiDeleteRecord(b, nullptr), 0);
        ulxw count = 9;
        ASSERT_EQ(UlxAcquireCursorTableLock(a, 1), 0);
        ASSERT_EQ(UlxAcquireCursorTableLock(a, 1), 0);
        ASSERT_EQ(UlxIsCursorTableLocked(a, 1, &count), 0);
        EXPECT_EQ(count, 2u);
        ASSERT_EQ(UlxIsCursorTableLocked(b, 1, &count), 0);
        EXPECT_EQ(count, 0u);
        ASSERT_EQ(UlxReleaseCursorTableLock(a, 0, 1), 0);
        ASSERT_EQ(UlxReleaseCursorTableLock(a, 0, 1), 0);
        EXPECT_EQ(UlxReleaseCursorTableLock(a, 0, 1), DBIERR_INVALIDPARAM);
        ASSERT_EQ(UlxIsCursorTableLocked(a, 1, &count), 0);
        EXPECT_EQ(count, 0u);
    }
}

TEST_F(DeskEntries, APendingStatusIsWhatTheRecordReadsAsUntilTheNextMove) {
    for (const auto& [driver, file, second] : kDrivers) {
        SCOPED_TRACE(driver);
        CursorObj* c = Table(driver, file);
        std::vector<std::uint8_t> rec(RecordSize(c));
        StandOn(c, 2);
        ASSERT_EQ(UlxSetPendingStatus(c, DBIERR_KEYORRECDELETED), 0);
        EXPECT_EQ(DbiGetRecord(c, 0, rec.data(), nullptr), DBIERR_KEYORRECDELETED);
        EXPECT_EQ(UlxGetCurrentStatus(c), DBIERR_KEYORRECDELETED);
        std::int32_t moved = 9;
        EXPECT_EQ(UlxGetRelativeRecord(c, 0, 0, rec.data(), nullptr, &moved),
                  DBIERR_KEYORRECDELETED);
        ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0); // absorbed by the move
        EXPECT_EQ(FieldN(c, rec.data()), 3);
        EXPECT_EQ(UlxGetCurrentStatus(c), 0);
        ASSERT_EQ(UlxSetPendingStatus(c, DBIERR_NOCURRREC), 0);
        ASSERT_EQ(UlxGetPriorRecord(c, 0, rec.data(), nullptr), 0);
        EXPECT_EQ(CurrentN(c), 2);
    }
}

TEST_F(DeskEntries, IndexNamesAndTheEntriesThatOnlyAnswer) {
    for (const auto& [driver, file, second] : kDrivers) {
        SCOPED_TRACE(driver);
        CursorObj* c = Table(driver, file);
        SwitchTo(c, "downN");
        std::uint16_t id = 99;
        ASSERT_EQ(UlxGetIndexId(c, "byName", "byName", 0, &id), 0);
        EXPECT_EQ(id, 3);
        ASSERT_EQ(UlxGetIndexId(c, nullptr, nullptr, 0, &id), 0);
        EXPECT_EQ(id, 0); // natural order
        EXPECT_EQ(UlxGetIndexId(c, "none", "none", 0, &id), DBIERR_NOSUCHINDEX);
        EXPECT_EQ(UlxOpenIndex(c, "byN", 0), 0);
        EXPECT_EQ(UlxOpenIndex(c, "none", 0), DBIERR_NOSUCHINDEX);
        EXPECT_EQ(UlxCloseIndex(c, "byN", 0), 0);
        EXPECT_EQ(UlxCloseIndex(c, "downN", 0), DBIERR_ACTIVEINDEX);
        EXPECT_EQ(UlxCloseIndex(c, "", 0), DBIERR_NOSUCHINDEX);
        ulxw out = 5;
        EXPECT_EQ(UlxSlot30(c, 1, 2, &out), 0);
        EXPECT_EQ(out, 0u);
        EXPECT_EQ(UlxSlot35(c, 1, 2), 0);
        EXPECT_EQ(UlxSlot36(c, 1), 0);
        EXPECT_EQ(UlxListLocks(c, 0, 1, nullptr), 0);
        ulxw shared = 9;
        ASSERT_EQ(UlxIsShared(c, &shared), 0);
        EXPECT_EQ(shared, 1u);
    }
}

} // namespace
