// Base-table descriptions kept across statements: a table changed between two prepares, through
// another handle of this process, by another process or by a statement of this engine, is
// described anew, and tables of one name in two databases are kept apart.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "planpath.h"
#include "qsystem.h"
#include "queryfixture.h"

namespace {

using sqlengine::System;

class KeptDescTest : public QueryDb {
protected:
    void SetUp() override {
        QueryDb::SetUp();
        ASSERT_EQ(DbiOpenDatabase(dir_.Path().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr,
                                  &other_),
                  DBIERR_NONE);
        MakeTable(db_, Shape::kPlain);
    }
    void TearDown() override {
        if (other_ != nullptr) DbiCloseDatabase(&other_);
        QueryDb::TearDown();
    }

    // The shapes table t is made in: (id, a) with a = 10 * id, the same with b = -id, or with a
    // FLOAT a = 10 * id + 0.5.
    enum class Shape { kPlain, kWithB, kFloatA };

    // Table t, keyed by id, with 20 rows; made through the core on the handle given, replacing
    // one there was.
    static void MakeTable(DbObj* database, Shape shape) {
        std::vector<FLDDesc> fields = {Field("id", FLD_INT32),
                                       Field("a", shape == Shape::kFloatA ? FLD_FLOAT : FLD_INT32)};
        if (shape == Shape::kWithB) fields.push_back(Field("b", FLD_INT32));
        std::vector<IDXDesc> indexes = {Index("", "", {1}, 1)};
        CRTblDesc table{};
        std::strcpy(table.tableName, "t");
        table.fieldCount = static_cast<std::uint16_t>(fields.size());
        table.fields = fields.data();
        table.indexCount = 1;
        table.indexes = indexes.data();
        ASSERT_EQ(DbiCreateTable(database, 1, &table), DBIERR_NONE);
        CursorObj* cursor = nullptr;
        ASSERT_EQ(DbiOpenTable(database, "t", nullptr, nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0,
                               nullptr, &cursor),
                  DBIERR_NONE);
        CURProps props{};
        DbiGetCursorProps(cursor, &props);
        std::vector<std::uint8_t> record(props.recordSize);
        for (std::int32_t id = 1; id <= 20; ++id) {
            std::int32_t a = 10 * id, b = -id;
            double floatA = a + 0.5;
            DbiInitRecord(cursor, record.data());
            DbiPutField(cursor, 1, record.data(), &id);
            if (shape == Shape::kFloatA) {
                DbiPutField(cursor, 2, record.data(), &floatA);
            } else {
                DbiPutField(cursor, 2, record.data(), &a);
            }
            if (shape == Shape::kWithB) DbiPutField(cursor, 3, record.data(), &b);
            ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
        }
        DbiCloseCursor(&cursor);
    }
    static void AddIndexOnA(DbObj* database) {
        IDXDesc index = Index("bya", "", {2});
        ASSERT_EQ(DbiAddIndex(database, nullptr, "t", nullptr, &index, nullptr), DBIERR_NONE);
    }

    // The rows of the statement, and the path its table took.
    Lines RowsAndPath(const std::string& text, PlanPath* path) {
        DBIResult prepared = DBIERR_NONE;
        hQStmt statement = Prepared(text, &prepared);
        if (prepared != DBIERR_NONE) return {"prepare " + Hex(prepared)};
        Lines rows = Execute(statement);
        *path = PlanPathOf(statement);
        return rows;
    }

    // Closes the answers and frees the statements so far: nothing holds the table open.
    void Settle() {
        for (CursorObj*& answer : answers_) {
            if (answer != nullptr) DbiCloseCursor(&answer);
        }
        answers_.clear();
        for (hQStmt statement : statements_) QFreeQuery(statement);
        statements_.clear();
    }

    DbObj* other_ = nullptr;
};

// Each change is made between two runs of the same statements (the first run keeps the table's
// description): the second run reads the table as it is now.
TEST_F(KeptDescTest, ATableChangedThroughAnotherHandleIsDescribedAnew) {
    struct Case {
        const char* what;
        std::function<void()> before; // on the table as made
        std::function<void()> change;
        Lines rows; // of SELECT * FROM t WHERE a = 30, after the change
        PlanPath path;
        Lines lookup = {"80"}; // of SELECT a * 2 FROM t WHERE id = 4, after the change
    };
    const std::vector<Case> cases = {
        {"an index added", nullptr, [&] { AddIndexOnA(other_); }, {"3|30"}, PlanPath::kRange},
        {"an index dropped",
         [&] { AddIndexOnA(db_); },
         [&] {
             ASSERT_EQ(DbiDeleteIndex(other_, nullptr, "t", nullptr, "bya", nullptr, 0),
                       DBIERR_NONE);
         },
         {"3|30"},
         PlanPath::kFilter},
        {"replaced with another field",
         nullptr,
         [&] { MakeTable(other_, Shape::kWithB); },
         {"3|30|-3"},
         PlanPath::kFilter},
        {"replaced with a field of another type",
         nullptr,
         [&] { MakeTable(other_, Shape::kFloatA); },
         {},
         PlanPath::kFilter,
         {"81"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle();
        MakeTable(db_, Shape::kPlain);
        if (c.before) c.before();
        PlanPath path{};
        for (int run = 0; run < 2; ++run) {
            EXPECT_EQ(RowsAndPath("SELECT * FROM t WHERE a = 30", &path), Lines{"3|30"});
            EXPECT_EQ(Rows("SELECT a * 2 FROM t WHERE id = 4"), Lines{"80"});
        }
        Settle();
        c.change();
        EXPECT_EQ(RowsAndPath("SELECT * FROM t WHERE a = 30", &path), c.rows);
        EXPECT_EQ(path, c.path) << PlanPathName(path);
        EXPECT_EQ(Rows("SELECT a * 2 FROM t WHERE id = 4"), c.lookup);
    }
}

// A statement reads its table's stamp once; one prepared after the table changed under it, its
// cursor still open, reads the new one.
TEST_F(KeptDescTest, AnIndexAddedWhileAStatementHoldsTheTableIsSeenByTheNextPrepare) {
    PlanPath path{};
    EXPECT_EQ(RowsAndPath("SELECT * FROM t WHERE a = 30", &path), Lines{"3|30"});
    EXPECT_EQ(path, PlanPath::kFilter) << PlanPathName(path);
    AddIndexOnA(other_);
    EXPECT_EQ(RowsAndPath("SELECT * FROM t WHERE a = 30", &path), Lines{"3|30"});
    EXPECT_EQ(path, PlanPath::kRange) << PlanPathName(path);
}

#if !defined(_WIN32)
TEST_F(KeptDescTest, ATableReplacedByAnotherProcessIsDescribedAnew) {
    EXPECT_EQ(Rows("SELECT id, a * 2 FROM t WHERE id = 2"), Lines{"2|40"});
    Settle();
    const pid_t child = fork();
    if (child == 0) {
        DbObj* database = nullptr;
        if (DbiOpenDatabase(dir_.Path().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr,
                            &database) != DBIERR_NONE) {
            _exit(2);
        }
        MakeTable(database, Shape::kFloatA);
        _exit(::testing::Test::HasFailure() ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Rows("SELECT id, a * 2 FROM t WHERE id = 2"), Lines{"2|41"});
}
#endif

TEST_F(KeptDescTest, AStatementOfThisEngineThatChangesATableDropsTheKeptTables) {
    EXPECT_EQ(Rows("SELECT * FROM t WHERE id = 2"), Lines{"2|20"});
    EXPECT_GT(System()->KeptTables().TableCount(), 0u);
    Settle();
    EXPECT_EQ(QExecuteDirect(db_, "ALTER TABLE t ADD c INTEGER", nullptr), DBIERR_NONE);
    EXPECT_EQ(System()->KeptTables().TableCount(), 0u);
    EXPECT_EQ(Rows("SELECT * FROM t WHERE id = 2"), Lines{"2|20|NULL"});
}

// Two databases with a table t each, of other fields, read in turn.
TEST_F(KeptDescTest, TablesOfOneNameInTwoDatabasesAreKeptApart) {
    testkit::TempDir second;
    DbObj* elsewhere = nullptr;
    ASSERT_EQ(DbiOpenDatabase(second.Path().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr,
                              &elsewhere),
              DBIERR_NONE);
    MakeTable(elsewhere, Shape::kWithB);
    auto rowsOf = [&](DbObj* database) {
        hQStmt statement = nullptr;
        EXPECT_EQ(QAllocQuery(&statement), DBIERR_NONE);
        statements_.push_back(statement);
        EXPECT_EQ(QPrepareQueryZ(database, statement, "SELECT * FROM t WHERE id = 5"), DBIERR_NONE);
        return Execute(statement);
    };
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(rowsOf(db_), Lines{"5|50"});
        EXPECT_EQ(rowsOf(elsewhere), Lines{"5|50|-5"});
    }
    Settle();
    DbiCloseDatabase(&elsewhere);
}

} // namespace
