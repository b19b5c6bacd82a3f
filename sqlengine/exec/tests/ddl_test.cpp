// Data definition through the exports: tables created with every type and its limits, primary
// keys and indexes of each kind, columns added and dropped, tables and indexes dropped (also
// while in use), the codes and context items of the refusals, and table names that lead out of
// the statement's database.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "desktopfixture.h"
#include "qalloc.h"
#include "qcodes.h"
#include "sqlengine_abi.h"
#include "ulmex_test.h"

using namespace sqlengine;

namespace {

struct FieldShape {
    std::uint16_t type;
    std::int16_t units1;
    std::int16_t units2;
    bool operator==(const FieldShape&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FieldShape& shape) {
    char text[48];
    std::snprintf(text, sizeof text, "{0x%X, %d, %d}", shape.type, shape.units1, shape.units2);
    return out << text;
}

class DdlTest : public DesktopDb {
protected:
    void SetUp() override {
        DesktopDb::SetUp();
        ASSERT_EQ(QInit(&system_), DBIERR_NONE);
    }
    void TearDown() override {
        QExit(system_);
        DesktopDb::TearDown();
    }

    // Prepares and runs a statement: 0 or the code of the failing call.
    DBIResult Run(const std::string& text) {
        UlxTestClearErrors();
        hQStmt statement = nullptr;
        EXPECT_EQ(QAllocQuery(&statement), DBIERR_NONE);
        DBIResult result = QPrepareQueryZ(db_, statement, text.c_str());
        if (result == DBIERR_NONE) result = QExecuteQuery(statement, nullptr);
        contexts_ = ErrorItems();
        EXPECT_EQ(QFreeQuery(statement), DBIERR_NONE);
        return result;
    }
    // The context items in the core's error store, with their contexts.
    static std::vector<std::pair<std::uint32_t, std::string>> ErrorItems() {
        UlxErrorEntry entries[ERROR_STORE_ENTRIES] = {};
        std::uint32_t count = 0;
        UlxTestGetErrors(entries, ERROR_STORE_ENTRIES, &count);
        std::vector<std::pair<std::uint32_t, std::string>> items;
        for (std::uint32_t i = 0; i < count && i < ERROR_STORE_ENTRIES; ++i) {
            items.emplace_back(entries[i].context, entries[i].text);
        }
        return items;
    }
    // The context items that the last statement left, and the last of them.
    const std::vector<std::pair<std::uint32_t, std::string>>& Contexts() const { return contexts_; }
    std::pair<std::uint32_t, std::string> LastContext() const {
        return contexts_.empty() ? std::pair<std::uint32_t, std::string>{} : contexts_.back();
    }
    std::vector<FieldShape> Shapes(const char* table) {
        CursorObj* cursor = OpenOk(table);
        std::vector<FieldShape> shapes;
        if (cursor == nullptr) return shapes;
        CURProps props{};
        DbiGetCursorProps(cursor, &props);
        std::vector<FLDDesc> fields(props.fieldCount);
        DbiGetFieldDescs(cursor, fields.data());
        for (const FLDDesc& f : fields) shapes.push_back({f.type, f.units1, f.units2});
        Close(cursor);
        return shapes;
    }
    std::vector<std::string> Names(const char* table) {
        CursorObj* cursor = OpenOk(table);
        std::vector<std::string> names;
        if (cursor == nullptr) return names;
        CURProps props{};
        DbiGetCursorProps(cursor, &props);
        std::vector<FLDDesc> fields(props.fieldCount);
        DbiGetFieldDescs(cursor, fields.data());
        for (const FLDDesc& f : fields) names.emplace_back(f.name);
        Close(cursor);
        return names;
    }
    std::vector<IDXDesc> Indexes(const char* table) {
        CursorObj* cursor = OpenOk(table);
        std::vector<IDXDesc> indexes;
        if (cursor == nullptr) return indexes;
        CURProps props{};
        DbiGetCursorProps(cursor, &props);
        indexes.resize(props.indexCount);
        if (props.indexCount > 0) DbiGetIndexDescs(cursor, indexes.data());
        Close(cursor);
        return indexes;
    }
    std::vector<std::int32_t> Column1(const char* table) {
        CursorObj* cursor = OpenOk(table, XLT_LOGICAL);
        std::vector<std::int32_t> values;
        if (cursor == nullptr) return values;
        std::vector<std::uint8_t> record(RecordSize(cursor));
        DbiSetToBegin(cursor);
        while (DbiGetNextRecord(cursor, 0, record.data(), nullptr) == DBIERR_NONE) {
            std::int32_t value = 0;
            std::uint32_t blank = 0;
            DbiGetField(cursor, 1, record.data(), &value, &blank);
            values.push_back(blank != 0 ? -1 : value);
        }
        Close(cursor);
        return values;
    }
    void InsertInts(const char* table, std::initializer_list<std::int32_t> values) {
        CursorObj* cursor = OpenOk(table, XLT_LOGICAL);
        std::vector<std::uint8_t> record(RecordSize(cursor));
        for (std::int32_t value : values) {
            DbiInitRecord(cursor, record.data());
            DbiPutField(cursor, 1, record.data(), &value);
            EXPECT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
        }
        Close(cursor);
    }

    hQSystem system_ = nullptr;
    std::vector<std::pair<std::uint32_t, std::string>> contexts_;
};

TEST_F(DdlTest, EveryColumnTypeBecomesItsDesktopType) {
    ASSERT_EQ(Run("CREATE TABLE t (a CHAR(10), b VARCHAR(255), c BYTES(4), d SMALLINT, "
                  "e INTEGER, f FLOAT, g NUMERIC(10, 2), h DECIMAL(12, 3), i DECIMAL, j DATE, "
                  "k BLOB, l BLOB(1, 2), m BLOB(1, 3), n BLOB(1, 4), o BLOB(1, 5), p BLOB(1, 9), "
                  "q MONEY, r TIME, s TIMESTAMP, u BOOLEAN, v AUTOINC, w CHAR, PRIMARY KEY (e))"),
              DBIERR_NONE);
    EXPECT_EQ(Shapes("t"),
              (std::vector<FieldShape>{
                  {0x101, 10, 0}, {0x101, 255, 0}, {0x110, 4, 0},  {0x103, 0, 0},  {0x10B, 0, 0},
                  {0x105, 0, 0},  {0x105, 0, 0},   {0x111, 12, 3}, {0x111, 32, 0}, {0x102, 0, 0},
                  {0x106, 0, 0},  {0x107, 0, 0},   {0x108, 0, 0},  {0x109, 0, 0},  {0x10A, 0, 0},
                  {0x106, 0, 0},  {0x10C, 0, 0},   {0x10D, 0, 0},  {0x10E, 0, 0},  {0x112, 0, 0},
                  {0x10F, 0, 0},  {0x101, 1, 0}}));
    const std::vector<IDXDesc> indexes = Indexes("t");
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_EQ(indexes[0].primary + 0, 1);
    EXPECT_EQ(indexes[0].fieldCount + 0, 1);
    EXPECT_EQ(indexes[0].keyFields[0] + 0, 5);

    ASSERT_EQ(Run("CREATE TABLE k.kof (a CHAR(254), f FLOAT, g FLOAT(8, 2), h DECIMAL(10, 2), "
                  "n NUMERIC, j DATE, m BLOB, b BLOB(1, 2), o BLOB(1, 4), u BOOLEAN)"),
              DBIERR_NONE);
    EXPECT_EQ(Shapes("k.kof"), (std::vector<FieldShape>{{0x201, 254, 0},
                                                        {0x206, 20, 4},
                                                        {0x206, 8, 2},
                                                        {0x202, 10, 2},
                                                        {0x206, 20, 4},
                                                        {0x204, 0, 0},
                                                        {0x203, 0, 0},
                                                        {0x208, 0, 0},
                                                        {0x208, 0, 0},
                                                        {0x205, 0, 0}}));
    // Names keep 31 characters.
    ASSERT_EQ(Run("CREATE TABLE longnames (abcdefghijabcdefghijabcdefghijXYZ INTEGER)"),
              DBIERR_NONE);
    EXPECT_EQ(Names("longnames"), (std::vector<std::string>{"abcdefghijabcdefghijabcdefghijX"}));
}

TEST_F(DdlTest, CreateTableRefusalsAnswerTheirCodes) {
    struct Case {
        const char* text;
        DBIResult code;
        std::uint32_t context; // 0: no context item looked at
        const char* item;
    };
    const Case cases[] = {
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (b))", QERR_UNKNOWNCOLUMN, QCTX_FIELDNAME, "b"},
        {"CREATE TABLE t (a REAL)", DBIERR_INVALIDXLATION, QCTX_QUOTEDTEXT, "REAL"},
        {"CREATE TABLE t (a DOUBLE PRECISION)", DBIERR_INVALIDXLATION, 0, nullptr},
        {"CREATE TABLE t (a INTEGER[5])", DBIERR_INVALIDXLATION, QCTX_QUOTEDTEXT, "ARRAY"},
        {"CREATE TABLE t (a INTEGER, UNIQUE (a))", DBIERR_NOTSUPPORTED, QCTX_QUOTEDTEXT, "UNIQUE"},
        {"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES u)", DBIERR_NOTSUPPORTED,
         QCTX_QUOTEDTEXT, "FOREIGN"},
        {"CREATE TABLE t (a INTEGER NOT NULL)", DBIERR_NOTSUPPORTED, 0, nullptr},
        {"CREATE TABLE t (a INTEGER PRIMARY KEY)", DBIERR_NOTSUPPORTED, 0, nullptr},
        {"CREATE TABLE t (a INTEGER DEFAULT 3)", DBIERR_NOTSUPPORTED, QCTX_QUOTEDTEXT, "DEFAULT"},
        {"CREATE TABLE t (a INTEGER, b COMPUTED BY (a + 1))", DBIERR_NOTSUPPORTED, QCTX_QUOTEDTEXT,
         "COMPUTED"},
        {"CREATE TABLE t EXTERNAL FILE 'f.dat' (a INTEGER)", DBIERR_NOTSUPPORTED, QCTX_QUOTEDTEXT,
         "EXTERNAL"},
        {"CREATE TABLE t.kof (a AUTOINC)", DBIERR_INVALIDXLATION, 0, nullptr},
        {"CREATE TABLE t (a CHAR(5), a INTEGER)", DBIERR_INVALIDPARAM, 0, nullptr},
        {"CREATE TABLE t (a DECIMAL(33))", DBIERR_INVALIDPARAM, 0, nullptr},
        {"CREATE TABLE t.kof (a DECIMAL(21))", DBIERR_INVALIDPARAM, 0, nullptr},
        {"CREATE VIEW v AS SELECT a FROM t", DBIERR_NOTSUPPORTED, 0, nullptr},
        {"DROP VIEW v", DBIERR_NOTSUPPORTED, 0, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.text), c.code) << c.text;
        if (c.context != 0) {
            EXPECT_EQ(LastContext(), std::make_pair(c.context, std::string(c.item))) << c.text;
        }
    }
    // The limits themselves are accepted; an existing table is not replaced.
    EXPECT_EQ(Run("CREATE TABLE t (a DECIMAL(32, 32), b CHAR(255))"), DBIERR_NONE);
    EXPECT_EQ(Run("CREATE TABLE t (a INTEGER)"), DBIERR_TABLEEXISTS);
    EXPECT_EQ(Run("CREATE TABLE u.kof (a DECIMAL(20, 2), b CHAR(254))"), DBIERR_NONE);
}

TEST_F(DdlTest, IndexesOfEveryKindAreCreatedAndDropped) {
    ASSERT_EQ(Run("CREATE TABLE t (id INTEGER, name CHAR(20), city CHAR(20), PRIMARY KEY (id))"),
              DBIERR_NONE);
    EXPECT_EQ(Run("CREATE INDEX byname ON t (name)"), DBIERR_NONE);
    EXPECT_EQ(Run("CREATE UNIQUE INDEX bycity ON t (city, name)"), DBIERR_NONE);
    EXPECT_EQ(Run("CREATE DESC INDEX down ON t (city)"), DBIERR_NONE);
    EXPECT_EQ(Run("CREATE INDEX nothere ON t (zip)"), QERR_UNKNOWNCOLUMN);
    EXPECT_EQ(LastContext(), std::make_pair(std::uint32_t{QCTX_FIELDNAME}, std::string("zip")));
    std::vector<IDXDesc> indexes = Indexes("t");
    ASSERT_EQ(indexes.size(), 4u);
    EXPECT_EQ(indexes[0].primary + 0, 1);
    EXPECT_STREQ(indexes[1].name, "byname");
    EXPECT_EQ(indexes[1].caseInsensitive + 0, 1);
    EXPECT_EQ(indexes[1].maintained + 0, 1);
    EXPECT_EQ(indexes[2].unique + 0, 1);
    EXPECT_EQ(indexes[2].fieldCount + 0, 2);
    EXPECT_EQ(indexes[2].keyFields[0] + 0, 3);
    EXPECT_EQ(indexes[2].keyFields[1] + 0, 2);
    EXPECT_EQ(indexes[3].descending + 0, 1);

    // A maintained secondary index needs a primary one: without, it is kept unmaintained.
    ASSERT_EQ(Run("CREATE TABLE plain (a INTEGER, b CHAR(3))"), DBIERR_NONE);
    EXPECT_EQ(Run("CREATE INDEX byb ON plain (b)"), DBIERR_NONE);
    indexes = Indexes("plain");
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_EQ(indexes[0].maintained + 0, 0);
    EXPECT_EQ(Run("CREATE UNIQUE INDEX ub ON plain (b)"), DBIERR_INDEXFAILED);

    // KOREX indexes are single-field, named by their tag, never unique.
    ASSERT_EQ(Run("CREATE TABLE k.kof (code CHAR(4), qty FLOAT)"), DBIERR_NONE);
    EXPECT_EQ(Run("CREATE INDEX bycode ON k.kof (code)"), DBIERR_NONE);
    EXPECT_EQ(Run("CREATE UNIQUE INDEX u ON k.kof (code)"), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(Run("CREATE INDEX two ON k.kof (code, qty)"), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(LastContext(), std::make_pair(std::uint32_t{QCTX_TABLENAME}, std::string("k.kof")));
    indexes = Indexes("k.kof");
    ASSERT_EQ(indexes.size(), 1u);
    EXPECT_STREQ(indexes[0].name, "");
    EXPECT_STREQ(indexes[0].tagName, "bycode");

    // Drops: by name, the primary index, a KOREX tag, and what is not there.
    EXPECT_EQ(Run("DROP INDEX t.byname"), DBIERR_NONE);
    EXPECT_EQ(Run("DROP INDEX t.byname"), DBIERR_NOSUCHINDEX);
    EXPECT_EQ(Run("DROP INDEX t.down"), DBIERR_NONE);
    EXPECT_EQ(Run("DROP INDEX t.bycity"), DBIERR_NONE);
    EXPECT_EQ(Run("DROP INDEX t.PRIMARY"), DBIERR_NONE);
    EXPECT_TRUE(Indexes("t").empty());
    EXPECT_EQ(Run("DROP INDEX k.nosuch"), DBIERR_NOSUCHINDEX);
    const auto contexts = Contexts();
    ASSERT_GE(contexts.size(), 2u);
    EXPECT_EQ(contexts[contexts.size() - 2],
              std::make_pair(std::uint32_t{QCTX_TABLENAME}, std::string("k")));
    EXPECT_EQ(contexts.back(),
              std::make_pair(std::uint32_t{QCTX_INDEXNAME}, std::string("nosuch")));
    EXPECT_EQ(Run("DROP INDEX k.bycode"), DBIERR_NONE);
    EXPECT_TRUE(Indexes("k.kof").empty());
}

TEST_F(DdlTest, IndexesInUseAreNotDropped) {
    ASSERT_EQ(Run("CREATE TABLE t (id INTEGER, name CHAR(20), PRIMARY KEY (id))"), DBIERR_NONE);
    ASSERT_EQ(Run("CREATE INDEX byname ON t (name)"), DBIERR_NONE);
    CursorObj* cursor = nullptr;
    ASSERT_EQ(DbiOpenTable(db_, "t", nullptr, "byname", nullptr, 0, 0, 0, 0, 0, nullptr, &cursor),
              DBIERR_NONE);
    EXPECT_EQ(Run("DROP INDEX t.byname"), DBIERR_ACTIVEINDEX);
    EXPECT_EQ(Run("DROP TABLE t"), DBIERR_TABLEINUSE);
    EXPECT_EQ(Run("ALTER TABLE t ADD extra INTEGER"), DBIERR_TABLEINUSE);
    DbiCloseCursor(&cursor);
    EXPECT_EQ(Run("DROP INDEX t.byname"), DBIERR_NONE);
    EXPECT_EQ(Run("DROP TABLE t"), DBIERR_NONE);
    EXPECT_EQ(Run("DROP TABLE t"), DBIERR_NOSUCHTABLE);
}

TEST_F(DdlTest, AlterTableAddsAndDropsColumnsAndKeepsTheRows) {
    ASSERT_EQ(Run("CREATE TABLE t (id INTEGER, name CHAR(20), city CHAR(9), PRIMARY KEY (id))"),
              DBIERR_NONE);
    ASSERT_EQ(Run("CREATE INDEX bycity ON t (city)"), DBIERR_NONE);
    ASSERT_EQ(Run("CREATE INDEX byname ON t (name)"), DBIERR_NONE);
    InsertInts("t", {3, 1, 2});
    EXPECT_EQ(Run("ALTER TABLE t ADD zip NUMERIC(5), DROP city, ADD COLUMN d DATE"), DBIERR_NONE);
    EXPECT_EQ(Names("t"), (std::vector<std::string>{"id", "name", "zip", "d"}));
    EXPECT_EQ(Column1("t"), (std::vector<std::int32_t>{1, 2, 3}));
    // The index over the dropped column went with it.
    std::vector<IDXDesc> indexes = Indexes("t");
    ASSERT_EQ(indexes.size(), 2u);
    EXPECT_STREQ(indexes[1].name, "byname");

    struct Case {
        const char* text;
        DBIResult code;
    };
    const Case refused[] = {
        {"ALTER TABLE t DROP nosuch", QERR_NOSUCHFIELD},
        {"ALTER TABLE t ADD CONSTRAINT c PRIMARY KEY (id)", DBIERR_NOTSUPPORTED},
        {"ALTER TABLE t DROP CONSTRAINT c", DBIERR_NOTSUPPORTED},
        {"ALTER TABLE t ADD e INTEGER NOT NULL", DBIERR_NOTSUPPORTED},
        {"ALTER TABLE t ADD e INTEGER DEFAULT 1", DBIERR_NOTSUPPORTED},
        {"ALTER TABLE t ADD e REAL", DBIERR_INVALIDXLATION},
        {"ALTER TABLE nosuch ADD e INTEGER", DBIERR_NOSUCHTABLE},
    };
    for (const Case& c : refused) EXPECT_EQ(Run(c.text), c.code) << c.text;
    EXPECT_EQ(Run("ALTER TABLE t DROP nosuch"), QERR_NOSUCHFIELD);
    const auto contexts = Contexts();
    ASSERT_GE(contexts.size(), 2u);
    EXPECT_EQ(contexts[contexts.size() - 2],
              std::make_pair(std::uint32_t{QCTX_FIELDNAME}, std::string("nosuch")));
    EXPECT_EQ(contexts.back(), std::make_pair(std::uint32_t{QCTX_TABLENAME}, std::string("t")));

    ASSERT_EQ(Run("CREATE TABLE one (a INTEGER)"), DBIERR_NONE);
    EXPECT_EQ(Run("ALTER TABLE one DROP a"), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(Run("ALTER TABLE one ADD b INTEGER, DROP a"), DBIERR_NONE);
    EXPECT_EQ(Names("one"), (std::vector<std::string>{"b"}));
}

TEST_F(DdlTest, DropTableFindsAKorexTableByItsBareName) {
    ASSERT_EQ(Run("CREATE TABLE k.kof (a CHAR(3))"), DBIERR_NONE);
    EXPECT_EQ(Run("DROP TABLE k"), DBIERR_NONE);
    EXPECT_EQ(Run("DROP TABLE k.kof"), DBIERR_NOSUCHTABLE);
    EXPECT_EQ(Run("DROP TABLE k"), DBIERR_NOSUCHTABLE);
}

TEST_F(DdlTest, TableNamesStayInsideTheStatementsDatabase) {
    const std::string inside = dir_.Path() + (dir_.Path().back() == '/' ? "" : "/") + "in.db";
    EXPECT_EQ(Run("CREATE TABLE \"" + inside + "\" (a INTEGER)"), DBIERR_NONE);
    EXPECT_EQ(Shapes("in.db").size(), 1u);
    const std::string around = dir_.Path() + "/./in2.db";
    EXPECT_EQ(Run("CREATE TABLE \"" + around + "\" (a INTEGER)"), DBIERR_NONE);
    const char* outside[] = {"\"/tmp/out.db\"", "\"../out.db\"", "\"sub/out.db\""};
    for (const char* name : outside) {
        EXPECT_EQ(Run(std::string("CREATE TABLE ") + name + " (a INTEGER)"), QERR_BADTABLENAME)
            << name;
        EXPECT_EQ(Run(std::string("DROP TABLE ") + name), QERR_BADTABLENAME) << name;
    }
    // An alias names an open database; one that names none answers the core's code.
    EXPECT_EQ(Run("CREATE TABLE :nosuch:t (a INTEGER)"), DBIERR_UNKNOWNDB);
    EXPECT_EQ(LastContext(),
              std::make_pair(std::uint32_t{QCTX_TABLENAME}, std::string(":nosuch:t")));
    EXPECT_EQ(Run("DROP TABLE \":nosuch\""), QERR_BADTABLENAME);
}

// A failed allocation anywhere in a DDL statement answers 0x2501 and leaves nothing allocated.
TEST_F(DdlTest, FailedAllocationsAnswerNoMemory) {
    const char* text = "CREATE TABLE t (id INTEGER, name CHAR(20), PRIMARY KEY (id))";
    // The n-th allocation of the core's heap fails, then the n-th block of the statement's arena.
    for (const bool arenaBlock : {false, true}) {
        if (arenaBlock) {
            ASSERT_EQ(Run("DROP TABLE t"), DBIERR_NONE);
        }
        for (std::uint32_t nth = 1; nth < 400; ++nth) {
            const std::uint32_t mark = UlxTestMemMark();
            const std::uint32_t abandoned = TestArenaBlocksAbandoned();
            hQStmt statement = nullptr;
            ASSERT_EQ(QAllocQuery(&statement), DBIERR_NONE);
            if (arenaBlock) {
                TestFailArenaBlock(nth);
            } else {
                UlxTestFailAlloc(nth, 0, nullptr);
            }
            DBIResult result = QPrepareQueryZ(db_, statement, text);
            if (result == DBIERR_NONE) result = QExecuteQuery(statement, nullptr);
            UlxTestFailAlloc(0, 0, nullptr);
            TestFailArenaBlock(0);
            EXPECT_EQ(QFreeQuery(statement), DBIERR_NONE);
            std::uint32_t blocks = 0, bytes = 0;
            UlxTestMemLeaks(mark, &blocks, &bytes);
            EXPECT_EQ(blocks, 0u) << nth;
            EXPECT_EQ(TestArenaBlocksAbandoned(), abandoned) << nth;
            if (result == DBIERR_NONE) {
                EXPECT_EQ(Shapes("t").size(), 2u) << nth;
                break;
            }
            EXPECT_EQ(result, DBIERR_NOMEMORY) << nth;
        }
    }
}

} // namespace
