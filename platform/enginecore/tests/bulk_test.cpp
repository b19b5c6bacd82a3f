// The query engine's bulk calls on desktop tables: appends that keep refused rows in a
// key-violation table and copy the written ones, and sorts checked against a stable sort of the
// same rows.
#include <algorithm>
#include <array>
#include <filesystem>
#include <random>

#include "filterbuffers.h"
#include "rowtables.h"

namespace {

class Bulk : public RowTables {
protected:
    // (K long, NAME alpha 10), a SELVANE table keyed on K, KOREX without index.
    CursorObj* Keyed(const char* name, const std::vector<Row>& rows) {
        std::vector<IDXDesc> xs;
        if (std::string(name).ends_with(".db")) xs.push_back(Index("", "", {1}, 1));
        return Filled(name, {Field("K", FLD_INT32), Field("NAME", FLD_ZSTRING, 10)}, rows, xs);
    }
    std::string FullName(const char* name) const { return dir_.Path() + "/" + name; }
};

struct QueryMove {
    std::vector<std::uint16_t> map;
    const char* keyViolations = nullptr;
    CursorObj* copy = nullptr;
    std::uint32_t notWritten = 99, copied = 99;

    DBIResult Run(CursorObj* src, CursorObj* dst) {
        return DbiBatchMoveQuery(
            nullptr, src, nullptr, dst, 0, static_cast<std::uint16_t>(map.size()),
            map.empty() ? nullptr : map.data(), nullptr, nullptr, 0, keyViolations, nullptr,
            nullptr, nullptr, &notWritten, nullptr, 0, 0, nullptr, 0, copy, &copied);
    }
};

// A mapped move appends what the target takes, puts what it refuses into a new key-violation
// table of the target's structure (replacing one there) and copies the written rows.
TEST_F(Bulk, RefusedRowsGoToTheKeyViolationTableAndWrittenOnesToTheCopy) {
    for (const char* type : {".db", ".kof"}) {
        SCOPED_TRACE(type);
        const std::string source = std::string("src") + type;
        const std::string target = "target.db";
        const std::string errors = "errorins.db";
        const std::string copyName = std::string("copy") + type;
        CursorObj* old = Filled(errors.c_str(), {Field("OLD", FLD_INT16)}, {{"5"}});
        Close(old);
        // (NAME, K) read into (K, NAME) by the map.
        CursorObj* src =
            Filled(source.c_str(), {Field("NAME", FLD_ZSTRING, 10), Field("K", FLD_INT32)},
                   {{"one", "1"}, {"dup", "2"}, {"three", "3"}, {"again", "3"}});
        CursorObj* dst = Keyed(target.c_str(), {{"2", "two"}});
        CursorObj* copy = Keyed(copyName.c_str(), {});
        QueryMove m;
        m.map = {2, 1};
        const std::string kv = FullName(errors.c_str());
        m.keyViolations = kv.c_str();
        m.copy = copy;
        ASSERT_EQ(m.Run(src, dst), 0);
        EXPECT_EQ(m.notWritten, 2u);
        EXPECT_EQ(m.copied, 2u);
        EXPECT_EQ(AllRows(dst), (std::vector<Row>{{"1", "one"}, {"2", "two"}, {"3", "three"}}));
        EXPECT_EQ(AllRows(copy), (std::vector<Row>{{"1", "one"}, {"3", "three"}}));
        CursorObj* refused = OpenOk(errors.c_str(), XLT_LOGICAL);
        EXPECT_EQ(AllRows(refused), (std::vector<Row>{{"2", "dup"}, {"3", "again"}}));
        Close(refused);
        Close(copy);
        Close(dst);
        Close(src);
    }
}

// Without refusals no key-violation table is made; without a map rows move by position.
TEST_F(Bulk, NothingRefusedMakesNoTable) {
    CursorObj* src = Filled("src.kof", {Field("K", FLD_INT32), Field("NAME", FLD_ZSTRING, 10)},
                            {{"4", "four"}, {"", "none"}});
    CursorObj* dst = Keyed("target.db", {});
    QueryMove m;
    const std::string kv = FullName("errors.db");
    m.keyViolations = kv.c_str();
    ASSERT_EQ(m.Run(src, dst), 0);
    EXPECT_EQ(m.notWritten, 0u);
    EXPECT_EQ(m.copied, 0u);
    EXPECT_EQ(AllRows(dst), (std::vector<Row>{{"", "none"}, {"4", "four"}}));
    EXPECT_FALSE(std::filesystem::exists(kv));
}

// A blank AUTOINC field takes the next counter value; a given one is kept.
TEST_F(Bulk, ABlankAutoincTakesTheNextValue) {
    CursorObj* src = Filled("src.db", {Field("ID", FLD_INT32), Field("NAME", FLD_ZSTRING, 10)},
                            {{"10", "ten"}, {"", "next"}, {"", "after"}});
    CursorObj* dst = Filled(
        "target.db", {Field("ID", FLD_INT32, 0, 0, FLDST_AUTOINC), Field("NAME", FLD_ZSTRING, 10)},
        {{"", "first"}});
    QueryMove m;
    ASSERT_EQ(m.Run(src, dst), 0);
    EXPECT_EQ(AllRows(dst),
              (std::vector<Row>{{"1", "first"}, {"10", "ten"}, {"11", "next"}, {"12", "after"}}));
}

// Every argument the query engine does not pass must be 0; a map naming a field the source
// lacks is refused too.
TEST_F(Bulk, ArgumentsOutsideTheQueryFormAreRefused) {
    CursorObj* src = Filled("src.db", People(), kPeople);
    CursorObj* dst = Filled("dst.db", People(), {});
    std::uint32_t n = 0;
    std::uint16_t map[] = {9};
    BATTblDesc d = Side(db_, "dst.db");
    EXPECT_EQ(DbiBatchMoveQuery(&d, src, nullptr, dst, 0, 0, nullptr, nullptr, nullptr, 0, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0,
                                nullptr, nullptr),
              DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiBatchMoveQuery(nullptr, src, nullptr, dst, 4, 0, nullptr, nullptr, nullptr, 0,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr,
                                0, nullptr, nullptr),
              DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiBatchMoveQuery(nullptr, src, nullptr, dst, 0, 0, nullptr, nullptr, nullptr, 0,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, &n, 0,
                                nullptr, nullptr),
              DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiBatchMoveQuery(nullptr, src, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, 0,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr,
                                0, nullptr, nullptr),
              DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiBatchMoveQuery(nullptr, src, nullptr, dst, 0, 1, map, nullptr, nullptr, 0, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0,
                                nullptr, nullptr),
              DBIERR_INVALIDPARAM);
    EXPECT_TRUE(AllRows(dst).empty());
}

DBIResult SortInto(CursorObj* src, CursorObj* dst, std::vector<std::uint16_t> fields,
                   std::vector<std::uint16_t> noCase, std::vector<std::uint32_t> orders,
                   std::uint32_t removeDuplicates, std::uint32_t* count = nullptr) {
    return DbiSortTable(nullptr, nullptr, nullptr, src, nullptr, nullptr, dst,
                        static_cast<std::uint16_t>(fields.size()), fields.data(),
                        noCase.empty() ? nullptr : noCase.data(),
                        orders.empty() ? nullptr : orders.data(), nullptr, removeDuplicates,
                        nullptr, count);
}

// Rows of (NAME alpha 10, N long) with repeated names in mixed case, repeated numbers and
// blanks in both.
std::vector<Row> MixedRows(std::size_t n) {
    const char* names[] = {"ada", "Ada", "ADA", "bob", "Bob", "", "carl", "Dora", "dora", "eve"};
    std::mt19937 random(7);
    std::vector<Row> rows;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned k = random() % 11;
        rows.push_back({names[random() % 10], k == 10 ? "" : std::to_string(k)});
    }
    return rows;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// NAME case-insensitive ascending, blank first.
int ByName(const Row& a, const Row& b) {
    if (a[0].empty() != b[0].empty()) return a[0].empty() ? -1 : 1;
    return Lower(a[0]).compare(Lower(b[0]));
}

// By name, then N descending: blank last.
bool Before(const Row& a, const Row& b) {
    if (const int c = ByName(a, b)) return c < 0;
    if (a[1].empty() != b[1].empty()) return b[1].empty();
    return !a[1].empty() && std::stoi(a[1]) > std::stoi(b[1]);
}

// The sort matches a stable sort of the same rows, across drivers and in either view of the
// source, and writes by position.
TEST_F(Bulk, SortMatchesAStableSortOfTheSameRows) {
    struct Case {
        const char* source;
        const char* destination;
        std::uint32_t view;
    } const cases[] = {
        {"s.db", "d.db", XLT_LOGICAL},
        {"s.db", "d.kof", XLT_PHYSICAL},
        {"s.kof", "d.db", XLT_LOGICAL},
        {"s.kof", "d.kof", XLT_PHYSICAL},
    };
    const std::vector<Row> rows = MixedRows(600);
    std::vector<Row> want = rows;
    std::stable_sort(want.begin(), want.end(), Before);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
        const std::vector<FLDDesc> fields = {Field("NAME", FLD_ZSTRING, 10), Field("N", FLD_INT32)};
        CursorObj* src = Filled(c.source, fields, rows);
        CursorObj* dst = Filled(c.destination, fields, {});
        ASSERT_EQ(DbiSetProp(src, 0x50005, c.view), 0);
        ASSERT_EQ(DbiGetNextRecord(src, 0, nullptr, nullptr), 0) << "read from the start anyway";
        std::uint32_t count = 0;
        ASSERT_EQ(SortInto(src, dst, {1, 2}, {1, 0}, {0, 1}, 0, &count), 0);
        EXPECT_EQ(count, rows.size());
        EXPECT_EQ(AllRows(dst), want);
        Close(dst);
        Close(src);
    }
}

// (ID long, NAME alpha 40, X number): names that agree past the first 31 bytes, numbers of
// both signs, both zeros and far magnitudes, blanks in both.
std::vector<Row> LongKeyRows(std::size_t n) {
    const std::string common = "a beginning that every name shares:";
    const char* ends[] = {"ab", "AB", "b", "", "Ab", "a", "B"};
    const char* numbers[] = {"-2.5", "-0", "0", "3", "", "0.000001", "-1000", "1e300", "-1e-300"};
    std::mt19937 random(11);
    std::vector<Row> rows;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned e = random() % 8;
        rows.push_back({std::to_string(i), e == 7 ? "" : common + ends[e], numbers[random() % 9]});
    }
    return rows;
}

// Sorts whose first key agrees over long stretches, or is a number of either sign, and runs
// either way, match a stable sort by the language driver's own comparison, with a byte order
// and with a collating driver; the IDs tell equal keys apart. With duplicates removed, the
// first of the records equal on every key stays, also where their prefixes agree.
TEST_F(Bulk, SortByLongTextsAndSignedNumbersMatchesAStableSort) {
    const std::vector<Row> rows = LongKeyRows(400);
    const std::vector<FLDDesc> fields = {Field("ID", FLD_INT32), Field("NAME", FLD_ZSTRING, 40),
                                         Field("X", FLD_FLOAT)};
    struct Key {
        std::size_t column;
        bool noCase, descending;
    };
    const std::vector<std::vector<Key>> sorts = {{{1, true, true}, {2, false, false}},
                                                 {{2, false, true}, {1, false, false}}};
    for (const char* ldName : {"ascii", "lxwin1252"}) {
        void* ld = nullptr;
        ASSERT_EQ(OsLdLoadBySymbName(ldName, &ld), 0);
        for (std::size_t run = 0; run < 2 * sorts.size(); ++run) {
            const std::vector<Key>& keys = sorts[run % sorts.size()];
            const std::uint32_t remove = run < sorts.size() ? 0 : 1;
            SCOPED_TRACE(std::string(ldName) + " by column " + std::to_string(keys[0].column) +
                         (remove ? ", duplicates removed" : ""));
            const auto compare = [&](const Key& k, const std::string& a, const std::string& b) {
                if (a.empty() || b.empty()) return int{b.empty()} - int{a.empty()};
                if (k.column == 2)
                    return (std::stod(a) > std::stod(b)) - (std::stod(a) < std::stod(b));
                const std::int32_t c = k.noCase ? OsLdStrCmpi(ld, a.c_str(), b.c_str())
                                                : OsLdStrCmp(ld, a.c_str(), b.c_str());
                return (c > 0) - (c < 0);
            };
            std::vector<Row> want = rows;
            std::stable_sort(want.begin(), want.end(), [&](const Row& a, const Row& b) {
                for (const Key& k : keys)
                    if (int c = compare(k, a[k.column], b[k.column]))
                        return k.descending ? c > 0 : c < 0;
                return false;
            });
            const auto equal = [&](const Row& a, const Row& b) {
                for (const Key& k : keys)
                    if (compare(k, a[k.column], b[k.column]) != 0) return false;
                return true;
            };
            if (remove) want.erase(std::unique(want.begin(), want.end(), equal), want.end());
            CursorObj* src = Filled("s.db", fields, rows, {}, ldName);
            CursorObj* dst = Filled("d.db", fields, {}, {}, ldName);
            std::vector<std::uint16_t> numbers, noCase;
            std::vector<std::uint32_t> orders;
            for (const Key& k : keys) {
                numbers.push_back(static_cast<std::uint16_t>(k.column + 1));
                noCase.push_back(k.noCase);
                orders.push_back(k.descending);
            }
            ASSERT_EQ(SortInto(src, dst, numbers, noCase, orders, remove), 0);
            std::vector<std::string> got, wanted;
            for (const Row& r : AllRows(dst)) got.push_back(r[0]);
            for (const Row& r : want) wanted.push_back(r[0]);
            EXPECT_EQ(got, wanted);
            Close(dst);
            Close(src);
            ASSERT_EQ(DbiDeleteTable(db_, "s.db", nullptr), 0);
            ASSERT_EQ(DbiDeleteTable(db_, "d.db", nullptr), 0);
        }
    }
}

// Removing duplicates keeps the first of the records equal on the sort fields; without a
// field list every field sorts, ascending and with case.
TEST_F(Bulk, SortRemovesDuplicatesAndDefaultsToEveryField) {
    const std::vector<Row> rows = MixedRows(200);
    CursorObj* src = Filled("s.db", {Field("NAME", FLD_ZSTRING, 10), Field("N", FLD_INT32)}, rows);
    CursorObj* firsts =
        Filled("firsts.db", {Field("NAME", FLD_ZSTRING, 10), Field("N", FLD_INT32)}, {});
    ASSERT_EQ(SortInto(src, firsts, {1}, {1}, {0}, 1), 0);
    std::vector<Row> want = rows;
    std::stable_sort(want.begin(), want.end(),
                     [](const Row& a, const Row& b) { return ByName(a, b) < 0; });
    want.erase(std::unique(want.begin(), want.end(),
                           [](const Row& a, const Row& b) { return ByName(a, b) == 0; }),
               want.end());
    EXPECT_EQ(AllRows(firsts), want);

    CursorObj* all = Filled("all.kof", {Field("NAME", FLD_ZSTRING, 10), Field("N", FLD_INT32)}, {});
    ASSERT_EQ(SortInto(src, all, {}, {}, {}, 0), 0);
    want = rows;
    std::stable_sort(want.begin(), want.end(), [](const Row& a, const Row& b) {
        if (a[0] != b[0]) return a[0] < b[0]; // ascii: by bytes, blank first
        if (a[1].empty() != b[1].empty()) return a[1].empty();
        return !a[1].empty() && std::stoi(a[1]) < std::stoi(b[1]);
    });
    EXPECT_EQ(AllRows(all), want);
}

// Among more distinct keys than the removal's first table holds, the first record of each
// key stays, in key order.
TEST_F(Bulk, SortRemovesDuplicatesAmongManyDistinctKeys) {
    constexpr int kKeys = 1500;
    std::vector<Row> rows;
    for (int i = 0; i < 4 * kKeys; ++i)
        rows.push_back({std::to_string(i), std::to_string(i * 7 % kKeys)});
    const std::vector<FLDDesc> fields = {Field("NAME", FLD_ZSTRING, 10), Field("N", FLD_INT32)};
    CursorObj* src = Filled("s.db", fields, rows);
    CursorObj* dst = Filled("d.db", fields, {});
    std::uint32_t count = 0;
    ASSERT_EQ(SortInto(src, dst, {2}, {}, {}, 1, &count), 0);
    EXPECT_EQ(count, static_cast<std::uint32_t>(kKeys));
    std::vector<Row> want(kKeys);
    for (int i = 0; i < kKeys; ++i) {
        const int n = i * 7 % kKeys; // the first row of each key: 7 is prime to the key count
        want[n] = {std::to_string(i), std::to_string(n)};
    }
    EXPECT_EQ(AllRows(dst), want);
}

// A filtered source sorts only what its filter passes.
TEST_F(Bulk, SortReadsThroughTheSourcesFilter) {
    CursorObj* src = Filled("s.db", People(), kPeople);
    void* filter = nullptr;
    auto oddN = +[](std::uint32_t, void* record, std::uint32_t) -> std::uint32_t {
        return static_cast<std::uint8_t*>(record)[13] & 1; // SELVANE long: big-endian
    };
    ASSERT_EQ(DbiAddFilter(src, 0, 1, 0, nullptr, reinterpret_cast<void*>(oddN), &filter), 0);
    ASSERT_EQ(DbiActivateFilter(src, filter), 0);
    CursorObj* dst = Filled("d.kof", People(), {});
    ASSERT_EQ(SortInto(src, dst, {2}, {}, {1}, 0), 0);
    EXPECT_EQ(AllRows(dst), std::vector<Row>{kPeople[1]});
}

// A byte string sort key orders by unsigned bytes, zero bytes included, either way; the IDs
// tell equal keys apart.
TEST_F(Bulk, SortByBytesWithZerosMatchesAStableSort) {
    CursorObj* src = Filled("s.db", {Field("B", FLD_BYTES, 3), Field("ID", FLD_INT32)}, {});
    std::mt19937 random(3);
    const std::uint8_t bytes[] = {0, 1, 0x7F, 0x80, 0xFF};
    std::vector<std::pair<std::array<std::uint8_t, 3>, std::int32_t>> rows;
    std::vector<std::uint8_t> rec(RecordSize(src));
    for (std::int32_t id = 0; id < 300; ++id) {
        std::array<std::uint8_t, 3> b{};
        for (std::uint8_t& c : b) c = bytes[random() % 5];
        rows.push_back({b, id});
        ASSERT_EQ(DbiInitRecord(src, rec.data()), 0);
        ASSERT_EQ(DbiPutField(src, 1, rec.data(), b.data()), 0);
        ASSERT_EQ(DbiPutField(src, 2, rec.data(), &id), 0);
        ASSERT_EQ(DbiInsertRecord(src, 0, rec.data()), 0);
    }
    for (const std::uint32_t descending : {0u, 1u}) {
        auto want = rows;
        std::stable_sort(want.begin(), want.end(), [&](const auto& a, const auto& b) {
            return descending ? a.first > b.first : a.first < b.first;
        });
        CursorObj* dst = Filled("d.db", {Field("B", FLD_BYTES, 3), Field("ID", FLD_INT32)}, {});
        ASSERT_EQ(SortInto(src, dst, {1}, {}, {descending}, 0), 0);
        std::vector<std::int32_t> got, wanted;
        ASSERT_EQ(DbiSetToBegin(dst), 0);
        while (DbiGetNextRecord(dst, 0, rec.data(), nullptr) == 0) {
            std::int32_t id = 0;
            ASSERT_EQ(DbiGetField(dst, 2, rec.data(), &id, nullptr), 0);
            got.push_back(id);
        }
        for (const auto& r : want) wanted.push_back(r.second);
        EXPECT_EQ(got, wanted) << descending;
        Close(dst);
        ASSERT_EQ(DbiDeleteTable(db_, "d.db", nullptr), 0);
    }
}

// A source in a range of its index, through an expression filter and under a field map sorts
// exactly the records it moves over, in the map's layout, and is left at its end.
TEST_F(Bulk, SortReadsARangedFilteredMappedSourceAsItMoves) {
    const char* names[] = {"eve", "ada", "", "Bob", "ada"};
    std::vector<Row> rows;
    for (int i = 0; i < 200; ++i) rows.push_back({std::to_string(i * 37 % 200), names[i % 5]});
    CursorObj* src = Filled("s.db", {Field("N", FLD_INT32), Field("NAME", FLD_ZSTRING, 10)}, rows,
                            {Index("", "", {1}, 1)});
    ASSERT_EQ(DbiSwitchToIndex(&src, nullptr, nullptr, 1, 0), 0); // the primary index
    std::vector<std::uint8_t> lo(RecordSize(src)), hi(RecordSize(src));
    std::int32_t low = 20, high = 150;
    ASSERT_EQ(DbiInitRecord(src, lo.data()), 0);
    ASSERT_EQ(DbiInitRecord(src, hi.data()), 0);
    ASSERT_EQ(DbiPutField(src, 1, lo.data(), &low), 0);
    ASSERT_EQ(DbiPutField(src, 1, hi.data(), &high), 0);
    ASSERT_EQ(DbiSetRange(src, 0, 1, 0, lo.data(), 0, 1, 0, hi.data(), 1), 0);
    Expr e;
    e.Binary(
        CANOP_NE, [&] { return e.Field("N"); }, [&] { return e.Integer(77); });
    void* filter = nullptr;
    ASSERT_EQ(DbiAddFilter(src, 0, 1, 0, e.Data(), nullptr, &filter), 0);
    ASSERT_EQ(DbiActivateFilter(src, filter), 0);
    FLDDesc map[] = {Field("NAME", 0), Field("N", 0)};
    ASSERT_EQ(DbiSetFieldMap(src, 2, map), 0);
    std::vector<Row> want = AllRows(src);
    ASSERT_EQ(want.size(), 129u); // 21 to 150 but 77
    std::stable_sort(want.begin(), want.end(),
                     [](const Row& a, const Row& b) { return a[0] < b[0]; });
    CursorObj* dst = Filled("d.db", {Field("NAME", FLD_ZSTRING, 10), Field("N", FLD_INT32)}, {});
    ASSERT_EQ(DbiSetToBegin(src), 0);
    ASSERT_EQ(SortInto(src, dst, {1}, {}, {}, 0), 0);
    EXPECT_EQ(AllRows(dst), want);
    EXPECT_EQ(DbiGetNextRecord(src, 0, nullptr, nullptr), DBIERR_EOF);
}

// Sort arguments the core does not offer, and bad field lists.
TEST_F(Bulk, SortRefusals) {
    CursorObj* src = Filled("s.db", People(), kPeople);
    CursorObj* dst = Filled("d.db", People(), {});
    EXPECT_EQ(DbiSortTable(nullptr, "s.db", nullptr, src, nullptr, nullptr, dst, 0, nullptr,
                           nullptr, nullptr, nullptr, 0, nullptr, nullptr),
              DBIERR_NOTSUPPORTED);
    EXPECT_EQ(SortInto(src, nullptr, {1}, {}, {}, 0), DBIERR_INVALIDPARAM);
    EXPECT_EQ(SortInto(src, src, {1}, {}, {}, 0), DBIERR_INVALIDPARAM);
    EXPECT_EQ(SortInto(src, dst, {5}, {}, {}, 0), DBIERR_INVALIDPARAM);
    EXPECT_EQ(SortInto(src, dst, {1}, {}, {2}, 0), DBIERR_INVALIDPARAM);
    EXPECT_TRUE(AllRows(dst).empty());
}

} // namespace
