// The access paths of one table: WHERE shapes that key ranges, IN-list ranges and core filters
// serve give the rows the condition selects, on a table with indexes and on the same rows
// without any; the path each takes is checked where it matters. Also the core filter form of a
// predicate, node for node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "answerrows.h"
#include "desktopfixture.h"
#include "planpath.h"
#include "qexpr.h"
#include "qfilter.h"
#include "sqlengine_abi.h"

using namespace sqlengine;

namespace {

constexpr int kRows = 300;

// One row of the test tables; a NULL is a negative number or an empty text.
struct Row {
    int id;
    int x;
    int y;
    std::string s;
    double f;
};

Row RowOf(int id) {
    static const char* const texts[] = {"kab", "kAb", "KAB", "kb", "kba"};
    return {id, id % 17 == 0 ? -1 : id % 50, id % 7, id % 11 == 0 ? "" : texts[id % 5],
            id % 13 == 0 ? -1.0 : (id % 40) * 0.5};
}

using Path = PlanPath;

const char* PathName(Path path) {
    return PlanPathName(path);
}

class KeyRangeTest : public DesktopDb {
protected:
    void SetUp() override {
        DesktopDb::SetUp();
        ASSERT_EQ(QInit(&system_), DBIERR_NONE);
        const std::vector<FLDDesc> fields = {Field("id", FLD_INT32), Field("x", FLD_INT32),
                                             Field("y", FLD_INT16), Field("s", FLD_ZSTRING, 8),
                                             Field("f", FLD_FLOAT)};
        IDXDesc descending = Index("byf", "", {5});
        descending.descending = 1;
        IDXDesc caseBlind = Index("bys", "", {4});
        caseBlind.caseInsensitive = 1;
        ASSERT_EQ(Create("r", fields, nullptr, 0,
                         {Index("", "", {1}, 1), Index("byxy", "", {2, 3}), Index("byx", "", {2}),
                          descending, caseBlind}),
                  DBIERR_NONE);
        ASSERT_EQ(Create("p", fields), DBIERR_NONE);
        ASSERT_EQ(Create("k.kof", {Field("id", FLD_INT32), Field("x", FLD_INT32)}, "KOREX", 0,
                         {Index("", "byx", {2})}),
                  DBIERR_NONE);
        Fill("r");
        Fill("p");
        Fill("k.kof");
    }
    void TearDown() override {
        QExit(system_);
        DesktopDb::TearDown();
    }

    void Fill(const char* table) {
        CursorObj* cursor = OpenOk(table, XLT_LOGICAL);
        CURProps props{};
        DbiGetCursorProps(cursor, &props);
        std::vector<std::uint8_t> record(RecordSize(cursor));
        // Inserted far from key order.
        for (int n = 0; n < kRows; ++n) {
            const Row row = RowOf((n * 7) % kRows + 1);
            DbiInitRecord(cursor, record.data());
            std::int32_t id = row.id, x = row.x;
            auto y = static_cast<std::int16_t>(row.y);
            if (props.fieldCount == 2) {
                // KOREX numbers read as FLOAT values.
                double number = id;
                DbiPutField(cursor, 1, record.data(), &number);
                number = x;
                if (x >= 0) DbiPutField(cursor, 2, record.data(), &number);
            } else {
                DbiPutField(cursor, 1, record.data(), &id);
                if (x >= 0) DbiPutField(cursor, 2, record.data(), &x);
                char s[9] = {};
                std::strncpy(s, row.s.c_str(), 8);
                double f = row.f;
                DbiPutField(cursor, 3, record.data(), &y);
                if (!row.s.empty()) DbiPutField(cursor, 4, record.data(), s);
                if (f >= 0) DbiPutField(cursor, 5, record.data(), &f);
            }
            ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
        }
        Close(cursor);
    }

    // The ids the statement answers, sorted, and the path its base table took.
    std::vector<std::string> Ids(const std::string& text, Path* path = nullptr,
                                 const std::function<void(hQStmt)>& before = nullptr) {
        hQStmt statement = nullptr;
        EXPECT_EQ(QAllocQuery(&statement), DBIERR_NONE);
        std::vector<std::string> rows;
        CursorObj* answer = nullptr;
        DBIResult result = QPrepareQueryZ(db_, statement, text.c_str());
        if (result == DBIERR_NONE && before) before(statement);
        if (result == DBIERR_NONE) result = QExecuteQuery(statement, &answer);
        if (result == DBIERR_NONE) {
            rows = ReadAnswer(answer);
            DbiCloseCursor(&answer);
        } else {
            rows = {"code " + Hex(result)};
        }
        if (path != nullptr) *path = PathOf(statement);
        QFreeQuery(statement);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    static Path PathOf(hQStmt statement) { return PlanPathOf(statement); }

    static std::vector<std::string> Expected(const std::function<bool(const Row&)>& holds) {
        std::vector<std::string> ids;
        for (int id = 1; id <= kRows; ++id) {
            if (holds(RowOf(id))) ids.push_back(std::to_string(id));
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    static void CopyAnswer(hQStmt statement) {
        ASSERT_EQ(QSetProp(statement, QPROP_ANSWERMODE, 2), DBIERR_NONE);
    }

    hQSystem system_ = nullptr;
};

struct Shape {
    const char* where;
    Path path; // on the indexed table
    std::function<bool(const Row&)> holds;
};

bool HasX(const Row& r) {
    return r.x >= 0;
}
bool HasF(const Row& r) {
    return r.f >= 0;
}

TEST_F(KeyRangeTest, WhereShapesGiveTheirRowsWithAndWithoutIndexes) {
    const std::vector<Shape> shapes = {
        {"id = 17", Path::kRange, [](const Row& r) { return r.id == 17; }},
        {"id > 290", Path::kRange, [](const Row& r) { return r.id > 290; }},
        {"id >= 290", Path::kRange, [](const Row& r) { return r.id >= 290; }},
        {"id < 5", Path::kRange, [](const Row& r) { return r.id < 5; }},
        {"id <= 5", Path::kRange, [](const Row& r) { return r.id <= 5; }},
        {"290 < id", Path::kRange, [](const Row& r) { return r.id > 290; }},
        {"5 >= id", Path::kRange, [](const Row& r) { return r.id <= 5; }},
        {"id BETWEEN 10 AND 12", Path::kRange,
         [](const Row& r) { return r.id >= 10 && r.id <= 12; }},
        {"id > 5 AND id >= 3 AND id < 9", Path::kRange,
         [](const Row& r) { return r.id > 5 && r.id < 9; }},
        {"id >= 3 AND id > 5 AND id <= 9", Path::kRange,
         [](const Row& r) { return r.id > 5 && r.id <= 9; }},
        {"id = 5 AND id >= 3", Path::kRange, [](const Row& r) { return r.id == 5; }},
        {"id >= 3 AND id = 5", Path::kRange, [](const Row& r) { return r.id == 5; }},
        {"id = 5 AND id = 6", Path::kRange, [](const Row&) { return false; }},
        {"id > 1000", Path::kRange, [](const Row&) { return false; }},
        {"id > 295 AND x < 48", Path::kRange,
         [](const Row& r) { return r.id > 295 && HasX(r) && r.x < 48; }},
        // Secondary indexes of a SELVANE table keep a range under a tenth of the records.
        {"x = 7", Path::kRange, [](const Row& r) { return r.x == 7; }},
        {"x < 3", Path::kRange, [](const Row& r) { return HasX(r) && r.x < 3; }},
        {"x <= 2", Path::kRange, [](const Row& r) { return HasX(r) && r.x <= 2; }},
        {"x > 40", Path::kFilter, [](const Row& r) { return r.x > 40; }},
        {"x = 7 AND y = 0", Path::kRange, [](const Row& r) { return r.x == 7 && r.y == 0; }},
        {"x BETWEEN 1 AND 3 AND y = 2", Path::kRange,
         [](const Row& r) { return r.x >= 1 && r.x <= 3 && r.y == 2; }},
        {"y = 2", Path::kFilter, [](const Row& r) { return r.y == 2; }},
        {"x IS NULL", Path::kFilter, [](const Row& r) { return !HasX(r); }},
        {"x <> 3", Path::kFilter, [](const Row& r) { return HasX(r) && r.x != 3; }},
        {"NOT (x = 3)", Path::kScan, [](const Row& r) { return HasX(r) && r.x != 3; }},
        {"NOT (x > 3)", Path::kScan, [](const Row& r) { return HasX(r) && r.x <= 3; }},
        {"x = 3 OR x = 9", Path::kFilter, [](const Row& r) { return r.x == 3 || r.x == 9; }},
        {"x = 3 OR y = 1", Path::kFilter, [](const Row& r) { return r.x == 3 || r.y == 1; }},
        // A descending index: the bounds change ends.
        {"f > 18.5", Path::kRange, [](const Row& r) { return r.f > 18.5; }},
        {"f <= 0.5", Path::kRange, [](const Row& r) { return HasF(r) && r.f <= 0.5; }},
        {"f >= 18 AND f < 19", Path::kRange, [](const Row& r) { return r.f >= 18 && r.f < 19; }},
        // A case-insensitive index does not serve a comparison that minds the case.
        {"s = 'kAb'", Path::kFilter, [](const Row& r) { return r.s == "kAb"; }},
        {"s < 'kA'", Path::kFilter, [](const Row& r) { return !r.s.empty() && r.s < "kA"; }},
    };
    for (const Shape& shape : shapes) {
        const std::string where = shape.where;
        Path path = Path::kScan;
        const std::vector<std::string> expected = Expected(shape.holds);
        EXPECT_EQ(Ids("SELECT id FROM r WHERE " + where, &path), expected) << where;
        EXPECT_STREQ(PathName(path), PathName(shape.path)) << where;
        EXPECT_EQ(Ids("SELECT id FROM p WHERE " + where), expected) << where << " (no index)";
    }
}

// On the indexed table, and the same rows without indexes.
TEST_F(KeyRangeTest, OrsOfEqualitiesAndInListsOfACopiedAnswerReadOneRangePerValue) {
    struct Case {
        const char* where;
        Path path;
        std::function<bool(const Row&)> holds;
    };
    const auto x3or9 = [](const Row& r) { return r.x == 3 || r.x == 9; };
    const std::vector<Case> cases = {
        {"x = 3 OR x = 9 OR x = 3", Path::kValues, x3or9},
        {"(x = 3 OR x = 9) AND y = 3", Path::kValues,
         [](const Row& r) { return (r.x == 3 || r.x == 9) && r.y == 3; }},
        {"id = 1 OR 300 = id OR id = 5000", Path::kValues,
         [](const Row& r) { return r.id == 1 || r.id == 300; }},
        {"x = 3 OR y = 1", Path::kFilter, [](const Row& r) { return r.x == 3 || r.y == 1; }},
        {"y = 1 OR y = 2", Path::kFilter, [](const Row& r) { return r.y == 1 || r.y == 2; }},
        // IN lists: a value twice is read once, a value no row has reads nothing.
        {"x IN (3, 9, 3)", Path::kValues, x3or9},
        {"x IN (9, 3) AND y = 3", Path::kValues,
         [](const Row& r) { return (r.x == 3 || r.x == 9) && r.y == 3; }},
        {"id IN (300, 1, 5000)", Path::kValues,
         [](const Row& r) { return r.id == 1 || r.id == 300; }},
        {"id IN (17)", Path::kValues, [](const Row& r) { return r.id == 17; }},
        // A value the key field cannot hold exactly makes the selection read the table whole.
        {"x IN (3, 2.5)", Path::kValues, [](const Row& r) { return r.x == 3; }},
        {"x IN (-1)", Path::kValues, [](const Row&) { return false; }},
        // A descending index serves the values; a case-insensitive one does not serve an IN
        // that minds the case.
        {"f IN (0.5, 18.5)", Path::kValues, [](const Row& r) { return r.f == 0.5 || r.f == 18.5; }},
        {"s IN ('kAb', 'kb')", Path::kScan,
         [](const Row& r) { return r.s == "kAb" || r.s == "kb"; }},
        // No index leads with y. NOT IN is no set of values, and the NOT of an IN that is
        // false for a NULL x (the two-valued NOT the differential test lists).
        {"y IN (1, 2)", Path::kScan, [](const Row& r) { return r.y == 1 || r.y == 2; }},
        {"x NOT IN (3, 9)", Path::kScan, [](const Row& r) { return r.x != 3 && r.x != 9; }},
    };
    for (const Case& c : cases) {
        Path path = Path::kScan;
        const std::string where = c.where;
        const std::vector<std::string> expected = Expected(c.holds);
        EXPECT_EQ(Ids("SELECT id FROM r WHERE " + where, &path, CopyAnswer), expected) << where;
        EXPECT_STREQ(PathName(path), PathName(c.path)) << where;
        EXPECT_EQ(Ids("SELECT id FROM p WHERE " + where, nullptr, CopyAnswer), expected)
            << where << " (no index)";
    }
}

// Parameters in an IN list take each run's values: twice the same value, then a NULL.
TEST_F(KeyRangeTest, AnInListOfParametersReadsTheValuesOfEachRun) {
    hQStmt statement = nullptr;
    ASSERT_EQ(QAllocQuery(&statement), DBIERR_NONE);
    ASSERT_EQ(QPrepareQueryZ(db_, statement, "SELECT id FROM r WHERE id IN (?, 5, ?)"),
              DBIERR_NONE);
    CopyAnswer(statement);
    auto run = [&](std::int32_t first, std::int32_t second, bool secondNull) {
        FLDDesc descriptors[2] = {};
        for (std::uint16_t i = 0; i < 2; ++i) {
            descriptors[i].number = static_cast<std::uint16_t>(i + 1);
            descriptors[i].type = FLD_INT32;
            descriptors[i].length = 4;
            descriptors[i].offset = static_cast<std::uint16_t>(8 * i);
            descriptors[i].nullOffset = static_cast<std::uint16_t>(16 + 2 * i);
        }
        std::uint8_t record[20] = {};
        std::memcpy(record, &first, 4);
        std::memcpy(record + 8, &second, 4);
        const std::uint16_t present = 1;
        std::memcpy(record + 16, &present, 2);
        if (!secondNull) std::memcpy(record + 18, &present, 2);
        EXPECT_EQ(QSetParams(statement, 2, descriptors, record), DBIERR_NONE);
        CursorObj* answer = nullptr;
        EXPECT_EQ(QExecuteQuery(statement, &answer), DBIERR_NONE);
        std::vector<std::string> rows = ReadAnswer(answer);
        DbiCloseCursor(&answer);
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    EXPECT_EQ(run(7, 7, false), (std::vector<std::string>{"5", "7"}));
    EXPECT_STREQ(PathName(PathOf(statement)), "values");
    EXPECT_EQ(run(250, 5, false), (std::vector<std::string>{"250", "5"}));
    EXPECT_EQ(run(9, 0, true), (std::vector<std::string>{"5", "9"}));
    QFreeQuery(statement);
}

// A parameter as a bound: the range is set when the statement runs, from each run's value; a
// value its key field cannot hold exactly leaves that end open, and the condition still tests
// what the range gives.
TEST_F(KeyRangeTest, AParameterBoundsTheRangeOfEachRun) {
    hQStmt statement = nullptr;
    ASSERT_EQ(QAllocQuery(&statement), DBIERR_NONE);
    ASSERT_EQ(QPrepareQueryZ(db_, statement, "SELECT id FROM r WHERE id >= ? AND id < 6"),
              DBIERR_NONE);
    auto run = [&](std::uint16_t type, const void* value, std::uint16_t length) {
        FLDDesc descriptor{};
        descriptor.number = 1;
        descriptor.type = type;
        descriptor.length = length;
        descriptor.nullOffset = 8;
        std::uint8_t record[16] = {};
        std::memcpy(record, value, length);
        const std::uint16_t present = 1;
        std::memcpy(record + 8, &present, 2);
        EXPECT_EQ(QSetParams(statement, 1, &descriptor, record), DBIERR_NONE);
        CursorObj* answer = nullptr;
        EXPECT_EQ(QExecuteQuery(statement, &answer), DBIERR_NONE);
        std::vector<std::string> rows = ReadAnswer(answer);
        DbiCloseCursor(&answer);
        return rows;
    };
    const std::int32_t three = 3;
    EXPECT_EQ(run(FLD_INT32, &three, 4), (std::vector<std::string>{"3", "4", "5"}));
    EXPECT_STREQ(PathName(PathOf(statement)), "range");
    const std::int32_t five = 5;
    EXPECT_EQ(run(FLD_INT32, &five, 4), (std::vector<std::string>{"5"}));
    const double between = 3.5;
    EXPECT_EQ(run(FLD_FLOAT, &between, 8), (std::vector<std::string>{"4", "5"}));
    QFreeQuery(statement);
    // x lies behind id and y in the narrowed cursor, not where the whole record has it: its key
    // is written where the cursor reads it, from the first run on.
    ASSERT_EQ(QAllocQuery(&statement), DBIERR_NONE);
    ASSERT_EQ(QPrepareQueryZ(db_, statement, "SELECT id, y FROM r WHERE x = ?"), DBIERR_NONE);
    std::vector<std::string> rows = run(FLD_INT32, &three, 4);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"103|5", "203|0", "253|1", "3|3", "53|4"}));
    EXPECT_STREQ(PathName(PathOf(statement)), "range");
    QFreeQuery(statement);
}

// A prepared statement run again reads through its range and filters on a cursor opened anew.
TEST_F(KeyRangeTest, AStatementRunAgainKeepsItsRangeAndFilters) {
    hQStmt statement = nullptr;
    ASSERT_EQ(QAllocQuery(&statement), DBIERR_NONE);
    ASSERT_EQ(QPrepareQueryZ(db_, statement, "SELECT id, y FROM r WHERE id < 20 AND x > 15"),
              DBIERR_NONE);
    for (int run = 0; run < 3; ++run) {
        CursorObj* answer = nullptr;
        ASSERT_EQ(QExecuteQuery(statement, &answer), DBIERR_NONE);
        EXPECT_EQ(ReadAnswer(answer), (std::vector<std::string>{"16|2", "18|4", "19|5"}))
            << "run " << run;
        DbiCloseCursor(&answer);
    }
    QFreeQuery(statement);
}

// The answer comes in the logical view, with the properties its cursor has, whether it is the
// table's cursor handed on through its key range (on a first and a later run), a sorted or a
// copied table, or the table's cursor read without a range.
TEST_F(KeyRangeTest, AnAnswerHasItsCursorsPropertiesInTheLogicalView) {
    const std::function<void(hQStmt)> live = nullptr;
    const std::function<void(hQStmt)> copied = CopyAnswer;
    for (const auto& [text, before] :
         std::vector<std::pair<const char*, std::function<void(hQStmt)>>>{
             {"SELECT y FROM r WHERE id = 3", live},
             {"SELECT y FROM r WHERE id = 3", copied},
             {"SELECT y FROM r WHERE id < 9 ORDER BY y", live},
             {"SELECT y FROM r", live}}) {
        hQStmt statement = nullptr;
        ASSERT_EQ(QAllocQuery(&statement), DBIERR_NONE);
        ASSERT_EQ(QPrepareQueryZ(db_, statement, text), DBIERR_NONE);
        if (before) before(statement);
        for (int run = 0; run < 2; ++run) {
            CursorObj* answer = nullptr;
            ASSERT_EQ(QExecuteQuery(statement, &answer), DBIERR_NONE) << text;
            CURProps props{};
            ASSERT_EQ(DbiGetCursorProps(answer, &props), DBIERR_NONE);
            const std::uint32_t view = props.translateMode; // read out of the packed record
            EXPECT_EQ(view, std::uint32_t{XLT_LOGICAL}) << text << " run " << run;
            EXPECT_EQ(std::memcmp(&props, &statement->root->cursorProps, sizeof props), 0)
                << text << " run " << run;
            DbiCloseCursor(&answer);
        }
        QFreeQuery(statement);
    }
}

// A desktop table's range keys hold just the key fields, so its cursor shows only the answer's
// columns: keys of one and two fields, an ascending and a descending index, columns shown in
// and against the table's order, none of them a key field or all of them, each run twice on
// one statement (the second on a cursor opened anew). The keys are written by the writers that
// checked their constants fit: both ends on one key field in either order, bounds that replace
// or lose to another on the same end, key fields compared in and against the key's order.
TEST_F(KeyRangeTest, RangesOverKeysTheAnswerDoesNotShowGiveItsColumnsAlone) {
    struct Case {
        const char* text;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"SELECT y FROM r WHERE id = 17", {"3"}},
        {"SELECT s, y FROM r WHERE id = 17", {"KAB|3"}},
        {"SELECT y, s FROM r WHERE id = 17", {"3|KAB"}},
        {"SELECT y, id FROM r WHERE id = 17", {"3|17"}},
        {"SELECT id FROM r WHERE x = 7 AND y = 0", {"7"}},
        {"SELECT s FROM r WHERE x = 7 AND y = 0", {"KAB"}},
        {"SELECT id, s FROM r WHERE f > 19 AND f < 19.6",
         {"79|kba", "119|kba", "159|kba", "199|kba", "239|kba", "279|kba"}},
        {"SELECT x FROM k.kof WHERE id = 17", {"NULL"}},
        {"SELECT id FROM k.kof WHERE x = 33", {"33", "83", "133", "183", "233", "283"}},
        {"SELECT id FROM r WHERE id >= 20 AND id <= 22", {"20", "21", "22"}},
        {"SELECT id FROM r WHERE id <= 22 AND id >= 20", {"20", "21", "22"}},
        {"SELECT id FROM r WHERE id >= 10 AND id >= 298", {"298", "299", "300"}},
        {"SELECT id FROM r WHERE id > 297 AND id >= 10", {"298", "299", "300"}},
        {"SELECT id FROM r WHERE id = 300 AND id <= 2", {}},
        {"SELECT id FROM r WHERE y = 0 AND x = 7", {"7"}},
        {"SELECT id FROM k.kof WHERE x <= 33 AND x >= 33",
         {"33", "83", "133", "183", "233", "283"}},
    };
    for (const Case& c : cases) {
        hQStmt statement = nullptr;
        ASSERT_EQ(QAllocQuery(&statement), DBIERR_NONE);
        ASSERT_EQ(QPrepareQueryZ(db_, statement, c.text), DBIERR_NONE) << c.text;
        for (int run = 0; run < 2; ++run) {
            CursorObj* answer = nullptr;
            ASSERT_EQ(QExecuteQuery(statement, &answer), DBIERR_NONE) << c.text;
            std::vector<std::string> rows = ReadAnswer(answer);
            std::sort(rows.begin(), rows.end());
            std::vector<std::string> expected = c.rows;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(rows, expected) << c.text << ", run " << run;
            DbiCloseCursor(&answer);
        }
        QFreeQuery(statement);
    }
}

// A key of the index's form holds the key fields alone: here 41 bytes of text and 4 of a
// number behind a cursor that shows one small number, for both desktop drivers.
TEST_F(KeyRangeTest, AKeyLongerThanTheRecordShownBoundsItsRange) {
    for (const char* table : {"longkey", "longkey.kof"}) {
        const bool korex = std::strstr(table, ".kof") != nullptr;
        ASSERT_EQ(
            Create(table,
                   {Field("t", FLD_ZSTRING, 40), Field("n", FLD_INT32), Field("v", FLD_INT16)},
                   korex ? "KOREX" : nullptr, 0,
                   {korex ? Index("", "byt", {1}) : Index("", "", {1, 2}, 1)}),
            DBIERR_NONE)
            << table;
        CursorObj* cursor = OpenOk(table, XLT_LOGICAL);
        std::vector<std::uint8_t> record(RecordSize(cursor));
        for (int n = 0; n < 30; ++n) {
            DbiInitRecord(cursor, record.data());
            const std::string text = "a text key long enough " + std::to_string(n % 3);
            char t[41] = {};
            std::strncpy(t, text.c_str(), 40);
            std::int32_t number = n;
            auto value = static_cast<std::int16_t>(n * 10);
            double korexNumber = n, korexValue = n * 10;
            DbiPutField(cursor, 1, record.data(), t);
            DbiPutField(cursor, 2, record.data(),
                        korex ? static_cast<void*>(&korexNumber) : &number);
            DbiPutField(cursor, 3, record.data(), korex ? static_cast<void*>(&korexValue) : &value);
            ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
        }
        Close(cursor);
        Path path = Path::kScan;
        const std::string from = std::string(" FROM ") + table;
        EXPECT_EQ(Ids("SELECT v" + from + " WHERE t = 'a text key long enough 1' AND n = 7", &path),
                  (std::vector<std::string>{"70"}))
            << table;
        EXPECT_STREQ(PathName(path), "range") << table;
        EXPECT_EQ(Ids("SELECT n" + from + " WHERE t = 'a text key long enough 2' AND n > 25"),
                  (std::vector<std::string>{"26", "29"}))
            << table;
    }
}

TEST_F(KeyRangeTest, AKorexTableKeepsARangeOnAnyIndex) {
    Path path = Path::kScan;
    EXPECT_EQ(Ids("SELECT id FROM k.kof WHERE x > 30", &path),
              Expected([](const Row& r) { return r.x > 30; }));
    EXPECT_STREQ(PathName(path), "range");
}

// KOREX texts are stored padded with blanks and compare without them, in ranges and filters
// alike.
TEST_F(KeyRangeTest, KorexTextsCompareWithoutTheirPadding) {
    ASSERT_EQ(Create("w.kof", {Field("id", FLD_INT32), Field("t", FLD_ZSTRING, 6)}, "KOREX", 0,
                     {Index("", "byt", {2})}),
              DBIERR_NONE);
    CursorObj* cursor = OpenOk("w.kof", XLT_LOGICAL);
    std::vector<std::uint8_t> record(RecordSize(cursor));
    const char* const texts[] = {"b", "ab", "a", "", "abc", "b c", "ba"};
    for (int id = 1; id <= 7; ++id) {
        DbiInitRecord(cursor, record.data());
        double number = id;
        DbiPutField(cursor, 1, record.data(), &number);
        char text[7] = {};
        std::strncpy(text, texts[id - 1], 6);
        if (text[0] != '\0') DbiPutField(cursor, 2, record.data(), text);
        ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
    }
    Close(cursor);
    using Lines = std::vector<std::string>;
    const struct {
        const char* where;
        Lines ids;
    } cases[] = {
        {"t = 'ab'", {"2"}},
        {"t >= 'b'", {"1", "6", "7"}},
        {"t < 'ab'", {"3"}},
        {"t > 'a' AND t < 'b'", {"2", "5"}},
        {"t <> 'b'", {"2", "3", "5", "6", "7"}},
        {"t = 'b' OR t = 'ba'", {"1", "7"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ids(std::string("SELECT id FROM w.kof WHERE ") + c.where), c.ids) << c.where;
    }
}

// The filter form of a predicate, node for node: class, operator and the two operand words.
class FilterFormTest : public KeyRangeTest {
protected:
    // The nodes of the filter built from the statement's one WHERE conjunct.
    std::vector<std::string> Nodes(const std::string& where, std::string* literals = nullptr) {
        hQStmt statement = nullptr;
        EXPECT_EQ(QAllocQuery(&statement), DBIERR_NONE);
        EXPECT_EQ(QPrepareQueryZ(db_, statement, ("SELECT id FROM r WHERE " + where).c_str()),
                  DBIERR_NONE);
        auto* predicate = static_cast<QPred*>(statement->root->predicates.At(0));
        std::vector<std::string> nodes;
        QUlmexFilter filter(statement->root);
        if (predicate == nullptr || filter.Build(predicate->expression) == 0) {
            nodes = {"refused"};
        } else {
            const std::uint8_t* buffer = filter.Buffer();
            CANExprHeader header{};
            std::memcpy(&header, buffer, sizeof header);
            EXPECT_EQ(header.totalSize, 8192);
            EXPECT_EQ(header.literalStart, 4106);
            for (std::uint16_t n = 0; n < header.nodeCount; ++n) {
                CANNode node{};
                std::memcpy(&node, buffer + header.nodeStart + n * 16, sizeof node);
                nodes.push_back(std::to_string(node.nodeClass) + ":" + std::to_string(node.op) +
                                ":" + std::to_string(node.words[0]) + ":" +
                                std::to_string(node.words[1]));
            }
            if (literals != nullptr) {
                literals->assign(reinterpret_cast<const char*>(buffer) + header.literalStart, 8);
            }
        }
        QFreeQuery(statement);
        return nodes;
    }
};

TEST_F(FilterFormTest, PredicatesBecomeCoreFilterNodes) {
    using Lines = std::vector<std::string>;
    std::string literals;
    // Equality: the node, the field (number 2, name at 0), the constant (INT32, 4 bytes).
    EXPECT_EQ(Nodes("x = 7", &literals), (Lines{"2:3:16:32", "4:13:2:0", "5:14:6:4"}));
    EXPECT_EQ(literals.substr(0, 2), std::string("x\0", 2));
    // An ordering comparison stands behind an AND with a not-blank test of its field.
    EXPECT_EQ(Nodes("x > 7"),
              (Lines{"2:10:80:48", "4:13:2:0", "5:14:6:4", "1:2:64:0", "4:13:2:6", "2:5:16:32"}));
    EXPECT_EQ(Nodes("x IS NULL"), (Lines{"1:1:16:0", "4:13:2:0"}));
    EXPECT_EQ(Nodes("NOT (x IS NULL)"), (Lines{"1:9:16:0", "1:1:32:0", "4:13:2:0"}));
    for (const char* refused :
         {"NOT (x = 7)", "NOT (x > 7)", "s LIKE 'k%'", "x + 1 = 7", "x = ?", "x IN (1, 2)"}) {
        EXPECT_EQ(Nodes(refused), (Lines{"refused"})) << refused;
    }
}

} // namespace
