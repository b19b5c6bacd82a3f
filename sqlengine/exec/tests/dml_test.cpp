// INSERT, UPDATE and DELETE through the exports over desktop tables: the rows after each
// statement, rows affected, the changed-rows and error tables with their names and bits, key
// changes that move rows (none lost or met twice, BLOBs kept), key violations and required
// fields, and the refusals of the compiler with their codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answerrows.h"
#include "desktopfixture.h"
#include "qalloc.h"
#include "qcodes.h"
#include "sqlengine_abi.h"
#include "ulmex_test.h"

using namespace sqlengine;

namespace {

using Lines = std::vector<std::string>;

class DmlTest : public DesktopDb {
protected:
    void SetUp() override {
        DesktopDb::SetUp();
        ASSERT_EQ(QInit(&system_), DBIERR_NONE);
        ASSERT_EQ(Create("emp",
                         {Field("id", FLD_INT32), Field("name", FLD_ZSTRING, 12),
                          Field("dept", FLD_ZSTRING, 6), Field("salary", FLD_FLOAT),
                          Field("notes", FLD_BLOB, 0, 0, FLDST_MEMO)},
                         nullptr, 0, {Index("", "", {1}, 1)}),
                  DBIERR_NONE);
        // The type rules assign no value to a BLOB field: the memos are written below.
        ASSERT_EQ(Run("INSERT INTO emp (id, name, dept, salary) VALUES (4, 'dora', 'sales', 1500)"),
                  DBIERR_NONE);
        ASSERT_EQ(Run("INSERT INTO emp (id, name, dept, salary) VALUES (1, 'abel', 'dev', 2500)"),
                  DBIERR_NONE);
        ASSERT_EQ(Run("INSERT INTO emp (id, name, dept) VALUES (3, 'cleo', 'dev')"), DBIERR_NONE);
        ASSERT_EQ(Run("INSERT INTO emp (name, id, salary) VALUES ('bert', 2, 900)"), DBIERR_NONE);
        // One long memo, longer than a BLOB piece.
        CursorObj* cursor = OpenOk("emp", XLT_LOGICAL);
        std::vector<std::uint8_t> record(RecordSize(cursor));
        while (DbiGetNextRecord(cursor, 0, record.data(), nullptr) == DBIERR_NONE) {
            std::int32_t id = 0;
            std::uint32_t blank = 0;
            DbiGetField(cursor, 1, record.data(), &id, &blank);
            const std::string memo =
                id == 3 ? std::string(6000, 'z') + "late" : "m" + std::to_string(id);
            ASSERT_EQ(DbiOpenBlob(cursor, record.data(), 5, 0), DBIERR_NONE);
            DbiPutBlob(cursor, record.data(), 5, 0, static_cast<std::uint32_t>(memo.size()),
                       const_cast<char*>(memo.data()));
            ASSERT_EQ(DbiModifyRecord(cursor, record.data(), 0), DBIERR_NONE);
            DbiFreeBlob(cursor, record.data(), 5);
        }
        Close(cursor);
        ASSERT_EQ(
            Create("stock.kof", {Field("code", FLD_ZSTRING, 6), Field("qty", FLD_FLOAT)}, "KOREX"),
            DBIERR_NONE);
    }
    void TearDown() override {
        for (hQStmt statement : statements_) QFreeQuery(statement);
        QExit(system_);
        DesktopDb::TearDown();
    }

    hQStmt Prepared(const std::string& text, DBIResult* code) {
        hQStmt statement = nullptr;
        EXPECT_EQ(QAllocQuery(&statement), DBIERR_NONE);
        statements_.push_back(statement);
        *code = QPrepareQueryZ(db_, statement, text.c_str());
        return statement;
    }
    // Prepares and runs a statement, asking for its tables when told; 0 or the failing code.
    DBIResult Run(const std::string& text, bool tables = false) {
        DBIResult code = DBIERR_NONE;
        last_ = Prepared(text, &code);
        if (code != DBIERR_NONE) return code;
        if (tables) {
            EXPECT_EQ(QSetProp(last_, QPROP_CHANGEDTABLES, 1), DBIERR_NONE);
        }
        return QExecuteQuery(last_, nullptr);
    }
    std::uint32_t RowsAffected() {
        std::uint32_t rows = 0;
        std::uint16_t length = 0;
        EXPECT_EQ(QGetProp(last_, QPROP_ROWSAFFECTED, &rows, sizeof rows, &length), DBIERR_NONE);
        return rows;
    }
    std::uint16_t TablesMade() {
        std::uint16_t made = 0;
        std::uint16_t length = 0;
        EXPECT_EQ(QGetProp(last_, QPROP_TABLESMADE, &made, sizeof made, &length), DBIERR_NONE);
        return made;
    }
    std::string TableName(std::uint32_t property) {
        char name[DBI_PATH_LEN] = {};
        std::uint16_t length = 0;
        if (QGetProp(last_, property, name, sizeof name, &length) != DBIERR_NONE) return "?";
        return name;
    }
    // The rows of a SELECT, or the failing code.
    Lines Rows(const std::string& text) {
        DBIResult code = DBIERR_NONE;
        hQStmt statement = Prepared(text, &code);
        if (code != DBIERR_NONE) return {"prepare " + Hex(code)};
        CursorObj* answer = nullptr;
        code = QExecuteQuery(statement, &answer);
        if (code != DBIERR_NONE) return {"execute " + Hex(code)};
        Lines rows = ReadAnswer(answer);
        DbiCloseCursor(&answer);
        return rows;
    }
    // The rows of a table in the private directory.
    Lines PrivateTable(const char* name) {
        DbObj* priv = nullptr;
        if (DbiGetObjFromName(OBJKIND_DATABASE, nullptr, reinterpret_cast<void**>(&priv)) != 0) {
            return {"no PRIV"};
        }
        CursorObj* cursor = nullptr;
        if (DBIResult opened = DbiOpenTable(priv, name, nullptr, nullptr, nullptr, 0, 1, 0,
                                            XLT_LOGICAL, 0, nullptr, &cursor)) {
            return {"open " + Hex(opened)};
        }
        Lines rows = ReadAnswer(cursor);
        DbiCloseCursor(&cursor);
        return rows;
    }
    Lines All() { return Rows("SELECT id, name, dept, salary, notes FROM emp"); }

    hQSystem system_ = nullptr;
    std::vector<hQStmt> statements_;
    hQStmt last_ = nullptr;
};

TEST_F(DmlTest, InsertsWithAndWithoutAColumnList) {
    EXPECT_EQ(All(), (Lines{"1|abel|dev|2500|blob 2", "2|bert|NULL|900|blob 2",
                            "3|cleo|dev|NULL|blob 6004", "4|dora|sales|1500|blob 2"}));
    ASSERT_EQ(Run("INSERT INTO emp (dept, id) VALUES ('ops', 5 + 1)"), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 1u);
    EXPECT_EQ(Rows("SELECT id, name, dept FROM emp WHERE id = 6"), (Lines{"6|NULL|ops"}));
    ASSERT_EQ(Run("INSERT INTO stock.kof VALUES ('a1', 2.5)"), DBIERR_NONE);
    ASSERT_EQ(Run("INSERT INTO stock.kof (qty) VALUES (7)"), DBIERR_NONE);
    EXPECT_EQ(Rows("SELECT code, qty FROM stock.kof"), (Lines{"a1|2.5", "NULL|7"}));
    // A key violation is raised; with tables asked for the row is kept in "errorins" first.
    EXPECT_EQ(Run("INSERT INTO emp (id, name) VALUES (1, 'again')", true), DBIERR_KEYVIOL);
    EXPECT_EQ(TablesMade(), 0x10);
    EXPECT_EQ(TableName(QPROP_INSERROR), "errorins");
    EXPECT_EQ(PrivateTable("errorins"), (Lines{"1|again|NULL|NULL|NULL"}));
    ASSERT_EQ(Run("INSERT INTO emp (id, name) VALUES (7, 'gus')", true), DBIERR_NONE);
    EXPECT_EQ(TablesMade(), 0x02);
    EXPECT_EQ(PrivateTable("inserted"), (Lines{"7|gus|NULL|NULL|NULL"}));
}

TEST_F(DmlTest, InsertSelectFromTheSameAndAnotherTable) {
    ASSERT_EQ(Run("INSERT INTO emp SELECT id + 10, name, dept, salary, notes FROM emp"),
              DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 4u);
    EXPECT_EQ(Rows("SELECT id, notes FROM emp"),
              (Lines{"1|blob 2", "2|blob 2", "3|blob 6004", "4|blob 2", "11|blob 2", "12|blob 2",
                     "13|blob 6004", "14|blob 2"}));
    // With a column list the fields it does not name stay blank.
    ASSERT_EQ(Run("INSERT INTO stock.kof (code) SELECT dept FROM emp WHERE salary > 1000", true),
              DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 4u);
    EXPECT_EQ(TablesMade(), 0x02);
    EXPECT_EQ(Rows("SELECT code, qty FROM stock.kof"),
              (Lines{"dev|NULL", "sales|NULL", "dev|NULL", "sales|NULL"}));
    // Rows the target refuses are counted out and land in "errorins".
    ASSERT_EQ(Run("INSERT INTO emp (id, name) SELECT id + 12, name FROM emp WHERE id < 5", true),
              DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 2u);
    EXPECT_EQ(TablesMade() & 0x12, 0x12);
    EXPECT_EQ(PrivateTable("errorins").size(), 2u);
}

TEST_F(DmlTest, UpdatesThatMoveKeysLoseNoRowAndKeepTheBlobs) {
    ASSERT_EQ(Run("UPDATE emp SET id = id + 1"), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 4u);
    EXPECT_EQ(Rows("SELECT id, name, notes FROM emp"),
              (Lines{"2|abel|blob 2", "3|bert|blob 2", "4|cleo|blob 6004", "5|dora|blob 2"}));
    ASSERT_EQ(Run("UPDATE emp SET id = id + 10 WHERE id > 3", true), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 2u);
    EXPECT_EQ(TablesMade(), 0x08);
    EXPECT_EQ(TableName(QPROP_UPDCHANGED), "updated");
    EXPECT_EQ(PrivateTable("updated"),
              (Lines{"4|cleo|dev|NULL|blob 6004", "5|dora|sales|1500|blob 2"}));
    EXPECT_EQ(Rows("SELECT id, name, notes FROM emp"),
              (Lines{"2|abel|blob 2", "3|bert|blob 2", "14|cleo|blob 6004", "15|dora|blob 2"}));
    // New keys the table refuses: each row goes back as it was, its new form to "errorupd".
    ASSERT_EQ(Run("UPDATE emp SET id = id - 11 WHERE id > 13", true), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 1u);
    EXPECT_EQ(TablesMade(), 0x48);
    EXPECT_EQ(PrivateTable("errorupd"), (Lines{"3|cleo|dev|NULL|blob 6004"}));
    EXPECT_EQ(Rows("SELECT id, name, notes FROM emp"),
              (Lines{"2|abel|blob 2", "3|bert|blob 2", "4|dora|blob 2", "14|cleo|blob 6004"}));
}

TEST_F(DmlTest, UpdatesInPlaceAndTheirErrors) {
    ASSERT_EQ(Run("UPDATE emp SET salary = salary * 2, name = UPPER(name) WHERE dept = 'dev'"),
              DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 2u);
    EXPECT_EQ(Rows("SELECT id, name, salary, notes FROM emp"),
              (Lines{"1|ABEL|5000|blob 2", "2|bert|900|blob 2", "3|CLEO|NULL|blob 6004",
                     "4|dora|1500|blob 2"}));
    // A condition that fixes the key: the row is changed where it stands, and a refused change
    // leaves it as it was.
    ASSERT_EQ(Run("UPDATE emp SET id = 1 WHERE id = 2", true), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 0u);
    EXPECT_EQ(TablesMade(), 0x40);
    EXPECT_EQ(PrivateTable("errorupd"), (Lines{"1|bert|NULL|900|blob 2"}));
    ASSERT_EQ(Run("UPDATE emp SET id = 9 WHERE id = 2"), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 1u);
    EXPECT_EQ(Rows("SELECT id, notes FROM emp WHERE name = 'bert'"), (Lines{"9|blob 2"}));
    // No row changed: no table made.
    ASSERT_EQ(Run("UPDATE emp SET salary = 0 WHERE id > 100", true), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 0u);
    EXPECT_EQ(TablesMade(), 0);
}

TEST_F(DmlTest, DeletesUnderAFilterKeepWhatTheyDeleted) {
    ASSERT_EQ(Run("DELETE FROM emp WHERE salary > 1000 OR salary IS NULL", true), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 3u);
    EXPECT_EQ(TablesMade(), 0x04);
    EXPECT_EQ(TableName(QPROP_DELCHANGED), "deleted");
    EXPECT_EQ(PrivateTable("deleted"), (Lines{"1|abel|dev|2500|blob 2", "3|cleo|dev|NULL|blob 6004",
                                              "4|dora|sales|1500|blob 2"}));
    EXPECT_EQ(All(), (Lines{"2|bert|NULL|900|blob 2"}));
    ASSERT_EQ(Run("DELETE FROM emp"), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 1u);
    EXPECT_EQ(All(), (Lines{}));
    ASSERT_EQ(Run("DELETE FROM emp", true), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 0u);
    EXPECT_EQ(TablesMade(), 0);
}

TEST_F(DmlTest, TheCompilerRefusesWithItsCodes) {
    ASSERT_EQ(
        Create("counter", {Field("n", FLD_INT32, 0, 0, FLDST_AUTOINC), Field("a", FLD_INT32)}),
        DBIERR_NONE);
    VCHKDesc required{};
    required.fieldNumber = 2;
    required.required = 1;
    ASSERT_EQ(
        Create("req", {Field("a", FLD_INT32), Field("b", FLD_INT32)}, nullptr, 0, {}, {required}),
        DBIERR_NONE);
    ASSERT_EQ(Create("words.txt", {Field("w", FLD_ZSTRING, 8)}, "RODAVADU"), DBIERR_NONE);
    struct Case {
        const char* text;
        DBIResult code;
    };
    const Case cases[] = {
        {"INSERT INTO emp VALUES (1, 'x')", DBIERR_INVALIDPARAM},
        {"INSERT INTO emp VALUES (1, 'x', 'y', 2, NULL)", QERR_TYPEERROR},
        {"INSERT INTO emp (id, name) VALUES (1)", DBIERR_INVALIDPARAM},
        {"INSERT INTO emp (id, nosuch) VALUES (1, 2)", QERR_UNKNOWNCOLUMN},
        {"INSERT INTO emp SELECT id FROM emp", DBIERR_INVALIDPARAM},
        {"INSERT INTO stock.kof (code) SELECT notes FROM emp", QERR_TYPEERROR},
        {"INSERT INTO counter VALUES (1, 2)", QERR_AUTOINCASSIGN},
        {"UPDATE counter SET n = 3", QERR_AUTOINCASSIGN},
        {"INSERT INTO req (a) VALUES (1)", DBIERR_REQDERR},
        {"UPDATE emp SET salary = 1, salary = 2", DBIERR_INTERNAL},
        {"UPDATE emp SET salary = SUM(salary)", DBIERR_NOTSUPPORTED},
        {"UPDATE emp SET name = 1 + 'a'", QERR_TYPEERROR},
        {"DELETE FROM emp WHERE CURRENT OF c", DBIERR_NOTSUPPORTED},
        {"UPDATE emp SET salary = 1 WHERE CURRENT OF c", DBIERR_NOTSUPPORTED},
        {"DELETE FROM emp WHERE nosuch = 1", QERR_UNKNOWNCOLUMN},
        {"DELETE FROM nosuch", DBIERR_NOSUCHTABLE},
        {"DELETE FROM words.txt", QERR_TEXTTABLE},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.text), c.code) << c.text;
    // What compiles: the same field twice in a column list, a required field given, and an
    // AUTOINC field filled by INSERT ... SELECT.
    EXPECT_EQ(Run("INSERT INTO req (b, a) VALUES (1, 2)"), DBIERR_NONE);
    EXPECT_EQ(Run("INSERT INTO counter (a) VALUES (5)"), DBIERR_NONE);
    EXPECT_EQ(Run("INSERT INTO counter SELECT n + 10, a FROM counter"), DBIERR_NONE);
    EXPECT_EQ(Rows("SELECT n, a FROM counter"), (Lines{"1|5", "11|5"}));
    EXPECT_EQ(Run("INSERT INTO emp (id, id) VALUES (20, 21)"), DBIERR_NONE);
    EXPECT_EQ(Rows("SELECT id FROM emp WHERE id > 10"), (Lines{"21"}));
}

// Parameters of a prepared INSERT are bound anew for every execution.
TEST_F(DmlTest, APreparedInsertRunsWithNewParameters) {
    DBIResult code = DBIERR_NONE;
    hQStmt statement = Prepared("INSERT INTO emp (id, name) VALUES (?, ?)", &code);
    ASSERT_EQ(code, DBIERR_NONE);
    FLDDesc descriptors[2] = {};
    descriptors[0].number = 1;
    descriptors[0].type = FLD_INT32;
    descriptors[0].length = 4;
    descriptors[1].number = 2;
    descriptors[1].type = FLD_ZSTRING;
    descriptors[1].units1 = 7;
    descriptors[1].length = 8;
    descriptors[1].offset = 4;
    for (std::int32_t id = 10; id < 13; ++id) {
        std::uint8_t record[12] = {};
        std::memcpy(record, &id, 4);
        std::snprintf(reinterpret_cast<char*>(record + 4), 8, "p%d", id);
        ASSERT_EQ(QSetParams(statement, 2, descriptors, record), DBIERR_NONE);
        ASSERT_EQ(QExecuteQuery(statement, nullptr), DBIERR_NONE);
    }
    EXPECT_EQ(Rows("SELECT id, name FROM emp WHERE id >= 10"),
              (Lines{"10|p10", "11|p11", "12|p12"}));
}

} // namespace

// Every allocation of a DML statement, from prepare to the end of execution, on the core's heap or
// in the statement's arena, can fail: the call
// answers 0x2501 (or succeeds where the core's own work tolerates it) and leaves nothing behind.
// A failure after the rows were written (in the changed-rows tables) still answers 0x2501, so
// each INSERT gets a key of its own.
TEST_F(DmlTest, EveryFailedAllocationAnswersNoMemoryAndLeavesNothing) {
    const char* texts[] = {
        "UPDATE emp SET id = id + 100, salary = salary + 1 WHERE dept = 'dev'",
        "INSERT INTO stock.kof (code, qty) SELECT dept, salary FROM emp WHERE id < 3",
        "INSERT INTO emp (id, name) VALUES (%u, 'new')",
    };
    // The n-th allocation of the core's heap fails, then the n-th block of the statement's arena.
    for (const bool arenaBlock : {false, true}) {
        for (const char* text : texts) {
            for (std::uint32_t nth = 1;; ++nth) {
                const std::uint32_t mark = UlxTestMemMark();
                const std::uint32_t given = TestArenaBlocksGiven();
                const std::uint32_t abandoned = TestArenaBlocksAbandoned();
                hQStmt statement = nullptr;
                ASSERT_EQ(QAllocQuery(&statement), DBIERR_NONE);
                char statementText[128];
                std::snprintf(statementText, sizeof statementText, text,
                              (arenaBlock ? 5000 : 1000) + nth);
                if (arenaBlock) {
                    TestFailArenaBlock(nth);
                } else {
                    UlxTestFailAlloc(nth, 0, nullptr);
                }
                DBIResult result = QPrepareQueryZ(db_, statement, statementText);
                if (result == DBIERR_NONE) {
                    EXPECT_EQ(QSetProp(statement, QPROP_CHANGEDTABLES, 1), DBIERR_NONE);
                    result = QExecuteQuery(statement, nullptr);
                }
                const bool armed =
                    (arenaBlock ? TestArenaBlocksGiven() - given : UlxTestMemMark() - mark) >= nth;
                UlxTestFailAlloc(0, 0, nullptr);
                TestFailArenaBlock(0);
                EXPECT_EQ(QFreeQuery(statement), DBIERR_NONE);
                std::uint32_t blocks = 0, bytes = 0;
                UlxTestMemLeaks(mark, &blocks, &bytes);
                EXPECT_EQ(blocks, 0u) << text << " " << nth;
                EXPECT_EQ(TestArenaBlocksAbandoned(), abandoned) << text << " " << nth;
                if (result != DBIERR_NONE) {
                    EXPECT_EQ(result, DBIERR_NOMEMORY) << text << " " << nth;
                }
                if (!armed) break; // the statement ran through without meeting the failure
            }
        }
    }
}

// Conditions on an indexed number are served by a key range of its index: the rows they match,
// and only those, change, whatever the constant's type, NULL rows included in none.
TEST_F(DmlTest, ConditionsOnAnIndexedNumberChangeTheRowsTheyMatch) {
    ASSERT_EQ(Run("CREATE TABLE r (id INTEGER, n INTEGER, v INTEGER, PRIMARY KEY (id))"),
              DBIERR_NONE);
    ASSERT_EQ(Run("CREATE INDEX byn ON r (n)"), DBIERR_NONE);
    for (int id = 1; id <= 12; ++id) {
        const std::string n = id == 12 ? "NULL" : std::to_string((id * 7) % 11);
        ASSERT_EQ(Run("INSERT INTO r (id, n, v) VALUES (" + std::to_string(id) + ", " + n + ", 0)"),
                  DBIERR_NONE);
    }
    // n by id: 7 3 10 6 2 9 5 1 8 4 0 NULL
    ASSERT_EQ(Run("UPDATE r SET v = 1 WHERE n >= 3 AND n <= 7"), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 5u);
    ASSERT_EQ(Run("UPDATE r SET v = 2 WHERE n < 2.5"), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 3u);
    ASSERT_EQ(Run("UPDATE r SET v = 3 WHERE n > 8.5 AND n < 1000.5"), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 2u);
    ASSERT_EQ(Run("UPDATE r SET v = 4 WHERE 8 = n"), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 1u);
    // The table reads in its own order again.
    EXPECT_EQ(Rows("SELECT id, n, v FROM r"),
              (Lines{"1|7|1", "2|3|1", "3|10|3", "4|6|1", "5|2|2", "6|9|3", "7|5|1", "8|1|2",
                     "9|8|4", "10|4|1", "11|0|2", "12|NULL|0"}));
    // An index over an assigned field serves no in-place update: every row moves once.
    ASSERT_EQ(Run("UPDATE r SET n = n + 100 WHERE n > 4"), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 6u);
    ASSERT_EQ(Run("DELETE FROM r WHERE n < 100"), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 5u);
    EXPECT_EQ(Rows("SELECT n FROM r"), (Lines{"107", "110", "106", "109", "105", "108", "NULL"}));
}

// The key range a SELECT reads through serves UPDATE and DELETE too: on a text key, on a
// descending index, and with a later key field fixed by an equality.
TEST_F(DmlTest, RangesOfTextDescendingAndCompositeKeysChangeTheRowsTheyMatch) {
    ASSERT_EQ(Run("CREATE TABLE q (id INTEGER, t CHAR(4), n INTEGER, v INTEGER, PRIMARY KEY (id))"),
              DBIERR_NONE);
    ASSERT_EQ(Run("CREATE INDEX byt ON q (t)"), DBIERR_NONE);
    ASSERT_EQ(Run("CREATE DESC INDEX down ON q (n)"), DBIERR_NONE);
    ASSERT_EQ(Run("CREATE INDEX bytn ON q (t, n)"), DBIERR_NONE);
    static const char* const texts[] = {"'ab'", "'b'", "'ba'", "NULL", "'a'"};
    for (int id = 1; id <= 10; ++id) {
        ASSERT_EQ(Run("INSERT INTO q (id, t, n, v) VALUES (" + std::to_string(id) + ", " +
                      texts[id % 5] + ", " + std::to_string(id % 4) + ", 0)"),
                  DBIERR_NONE);
    }
    // t by id: b ba NULL a ab b ba NULL a ab; n: 1 2 3 0 1 2 3 0 1 2
    ASSERT_EQ(Run("UPDATE q SET v = 1 WHERE t >= 'b'"), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 4u);
    ASSERT_EQ(Run("UPDATE q SET v = 2 WHERE n > 2"), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 2u);
    ASSERT_EQ(Run("UPDATE q SET v = 3 WHERE t = 'a' AND n = 1"), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 1u);
    ASSERT_EQ(Run("DELETE FROM q WHERE t < 'b'"), DBIERR_NONE);
    EXPECT_EQ(RowsAffected(), 4u);
    EXPECT_EQ(Rows("SELECT id, t, n, v FROM q"),
              (Lines{"1|b|1|1", "2|ba|2|1", "3|NULL|3|2", "6|b|2|1", "7|ba|3|2", "8|NULL|0|0"}));
}
