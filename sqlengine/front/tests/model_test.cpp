// The query model that statements compile into, checked by printing it (model_printer.h) for
// tables of statements over desktop tables, and its refusals, base tables, indexes, block reader
// and temporary result tables.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "desktopfixture.h"
#include "error_store.h"
#include "model_printer.h"
#include "qalloc.h"
#include "qbasetable.h"
#include "qcodes.h"
#include "qerror.h"
#include "qexpr.h"
#include "qindex.h"
#include "qstatement.h"
#include "sqlengine_abi.h"
#include "ulmex_test.h"

using namespace sqlengine;

namespace {

class ModelTest : public DesktopDb {
protected:
    void SetUp() override {
        DesktopDb::SetUp();
        ASSERT_EQ(QInit(&system_), DBIERR_NONE);
        ASSERT_EQ(
            Create("t", {Field("a", FLD_INT32), Field("b", FLD_ZSTRING, 10), Field("c", FLD_FLOAT),
                         Field("d", FLD_DATE), Field("e", FLD_INT16), Field("f", FLD_BCD, 10, 2),
                         Field("g", FLD_TIMESTAMP), Field("h", FLD_TIME),
                         Field("m", FLD_BLOB, 0, 0, 22), Field("k", FLD_BOOL)}),
            DBIERR_NONE);
        ASSERT_EQ(
            Create("v", {Field("a", FLD_INT32), Field("k", FLD_INT32), Field("n", FLD_ZSTRING, 5)}),
            DBIERR_NONE);
        ASSERT_EQ(Create("u.kof", {Field("a", FLD_ZSTRING, 8), Field("x", FLD_INT32)}, "KOREX"),
                  DBIERR_NONE);
    }
    void TearDown() override {
        for (hQStmt statement : statements_) QFreeQuery(statement);
        QExit(system_);
        DesktopDb::TearDown();
    }

    // Prepares the text in a new statement: the code, and the statement in *made.
    DBIResult Prepare(const std::string& text, hQStmt* made = nullptr) {
        hQStmt statement = nullptr;
        EXPECT_EQ(QAllocQuery(&statement), DBIERR_NONE);
        statements_.push_back(statement);
        if (made != nullptr) *made = statement;
        UlxTestClearErrors();
        return QPrepareQueryZ(db_, statement, text.c_str());
    }
    // The model of a statement that compiles, its lines by their labels (the first of each).
    std::map<std::string, std::string> Model(const std::string& text) {
        hQStmt statement = nullptr;
        DBIResult result = Prepare(text, &statement);
        EXPECT_EQ(result, DBIERR_NONE) << text;
        std::map<std::string, std::string> lines;
        if (result != DBIERR_NONE) return lines;
        std::istringstream model(PrintModel(statement));
        for (std::string line; std::getline(model, line);) {
            auto colon = line.find(": ");
            std::string label = colon == std::string::npos ? line : line.substr(0, colon);
            if (lines.count(label) == 0) {
                lines[label] = colon == std::string::npos ? "" : line.substr(colon + 2);
            }
        }
        return lines;
    }

    struct ModelCase {
        const char* text;
        const char* label;
        const char* expected;
    };
    void ExpectModels(const std::vector<ModelCase>& cases) {
        for (const ModelCase& c : cases) EXPECT_EQ(Model(c.text)[c.label], c.expected) << c.text;
    }

    hQSystem system_ = nullptr;
    std::vector<hQStmt> statements_;
};

} // namespace

// The field types as the tables give them: physical codes beside their logical types.
#define TA "t.a:x10B"
#define TB "t.b:x101"
#define TD "t.d:x102"

TEST_F(ModelTest, ArithmeticTypesPromoteAsTheRulesSay) {
    ExpectModels({
        // Literals have every type their text reads as; a root prefers FLOAT.
        {"SELECT 1 + 2 FROM t", "select", "1 + 2 = (Cast:x105 (Add:FLOAT 1:FLOAT 2:FLOAT))"},
        {"SELECT a + 1 FROM t", "select", "a + 1 = (Cast:x10B (Add:INT32 " TA " 1:INT32))"},
        // INT16 with INT32: no row of their own; arithmetic promotes both to INT32.
        {"SELECT e + a FROM t", "select", "e + a = (Cast:x10B (Add:INT32 t.e:x103 " TA "))"},
        {"SELECT c * f FROM t", "select", "c * f = (Cast:x105 (Multiply:FLOAT t.c:x105 t.f:x111))"},
        // Dates: minus a number gives two DATE candidates, the first takes the literal as INT16;
        // plus one matches DATE x FLOAT; two dates subtract to a FLOAT.
        {"SELECT d - 1 FROM t", "select", "d - 1 = (Cast:x102 (Subtract:DATE " TD " 1:INT16))"},
        {"SELECT d + 1 FROM t", "select", "d + 1 = (Cast:x102 (Add:DATE " TD " 1:FLOAT))"},
        {"SELECT d - d FROM t", "select", "d - d = (Cast:x105 (Subtract:FLOAT " TD " " TD "))"},
        {"SELECT g - 1 FROM t", "select",
         "g - 1 = (Cast:x10E (Subtract:TIMESTAMP t.g:x10E 1:FLOAT))"},
        // Concatenation is addition; its length is the sum.
        {"SELECT 'ab' || 'cd' FROM t", "select",
         "ab + cd = (Cast:x101 (Add:ZSTRING(4) 'ab':ZSTRING(2) 'cd':ZSTRING(2)))"},
        {"SELECT b || b FROM t", "select", "b + b = (Cast:x101 (Add:ZSTRING(20) " TB " " TB "))"},
        // The minus of a literal is the negated literal; of a column a negation node.
        {"SELECT -5 FROM t", "select", "-5 = (Cast:x105 -5:FLOAT)"},
        {"SELECT -a FROM t", "select", "F = (Cast:x10B (Negate:INT32 " TA "))"},
        // A column of another driver's table is compared in a common type.
        {"SELECT a FROM t, 'u.kof' u WHERE t.a = u.x", "where", "(Eq:BOOL " TA " u.x:x202)"},
    });
}

TEST_F(ModelTest, LiteralsAndParametersAreTypedByTheirContext) {
    ExpectModels({
        {"SELECT a FROM t WHERE a = '7'", "where", "(Eq:BOOL " TA " 7:INT32)"},
        {"SELECT a FROM t WHERE c = 7", "where", "(Eq:BOOL t.c:x105 7:FLOAT)"},
        {"SELECT a FROM t WHERE e = 7", "where", "(Eq:BOOL t.e:x103 7:INT16)"},
        // An integer literal at the edges of the type it is given, and beyond.
        {"SELECT a FROM t WHERE a = -7 OR a = 2147483647 OR a = -2147483647", "where",
         "(Or:BOOL (Or:BOOL (Eq:BOOL " TA " -7:INT32) (Eq:BOOL " TA " 2147483647:INT32)) "
         "(Eq:BOOL " TA " -2147483647:INT32))"},
        {"SELECT a FROM t WHERE e = -32768 OR e = 32767", "where",
         "(Or:BOOL (Eq:BOOL t.e:x103 -32768:INT16) (Eq:BOOL t.e:x103 32767:INT16))"},
        {"SELECT a FROM t WHERE c = -0 OR c = 2147483647", "where",
         "(Or:BOOL (Eq:BOOL t.c:x105 -0:FLOAT) (Eq:BOOL t.c:x105 2.14748e+09:FLOAT))"},
        {"SELECT a FROM t WHERE b = 'x'", "where", "(Eq:BOOL " TB " 'x':ZSTRING(1))"},
        // A text is a date when it translates under the literal formats, a number when it reads
        // as one; beside a string column it is a string.
        {"SELECT a FROM t WHERE d = '12/31/1995' OR b = '12'", "where",
         "(Or:BOOL (Eq:BOOL " TD " 12/31/95:DATE) (Eq:BOOL " TB " '12':ZSTRING(2)))"},
        // Parameters take the type their context demands, in the order they are built.
        {"SELECT a FROM t WHERE a = ? AND c > ?", "where",
         "(Eq:BOOL " TA " ?0:INT32), (Gt:BOOL t.c:x105 ?1:FLOAT)"},
        // Beside a string column a parameter stays ambiguous: typed once it is bound.
        {"SELECT a FROM t WHERE b = :name", "where", "(Eq " TB " :name)"},
        {"SELECT ? FROM t", "select", "F = (Cast:x105 ?0:FLOAT)"},
        {"SELECT UPPER(?) FROM t", "select",
         "UPPER  = (Cast:x101 (Upper:ZSTRING(254) ?0:ZSTRING(254)))"},
        {"SELECT TRUE FROM t", "select", "TRUE = (Cast:x112 TRUE:BOOL)"},
    });
    // A literal its column's type cannot hold is refused.
    EXPECT_EQ(Prepare("SELECT a FROM t WHERE e = 32768"), QERR_TYPEERROR);
}

TEST_F(ModelTest, TheBuilderGivesEachConstructItsShape) {
    ExpectModels({
        {"SELECT a FROM t WHERE a BETWEEN 1 AND 5", "where",
         "(Ge:BOOL " TA " 1:INT32), (Le:BOOL " TA " 5:INT32)"},
        {"SELECT a FROM t WHERE a NOT BETWEEN 1 AND 5", "where",
         "(Not:BOOL (And:BOOL (Ge:BOOL " TA " 1:INT32) (Le:BOOL " TA " 5:INT32)))"},
        {"SELECT a FROM t WHERE b LIKE 'a!%' ESCAPE '!'", "where",
         "(Like[esc !]:BOOL " TB " 'a!%':ZSTRING(3))"},
        {"SELECT a FROM t WHERE b LIKE 'a%' ESCAPE ?", "where",
         "(Like:BOOL " TB " 'a%':ZSTRING(2))"},
        {"SELECT a FROM t WHERE m LIKE 'a%'", "where", "(Like:BOOL t.m:x106 'a%':ZSTRING(2))"},
        {"SELECT TRIM(LEADING 'x' FROM b) FROM t", "select",
         "b TRIM x = (Cast:x101 (Trim[leading]:ZSTRING(10) " TB " 'x':ZSTRING(1)))"},
        {"SELECT TRIM(LEADING FROM b) FROM t", "select",
         "b TRIM  = (Cast:x101 (Trim[leading]:ZSTRING(10) " TB "))"},
        {"SELECT TRIM('x' FROM b) FROM t", "select",
         "b TRIM x = (Cast:x101 (Trim[both]:ZSTRING(10) " TB " 'x':ZSTRING(1)))"},
        {"SELECT TRIM(b) FROM t", "select", "b TRIM  = (Cast:x101 (Trim:ZSTRING(10) " TB "))"},
        {"SELECT EXTRACT(MONTH FROM d) FROM t", "select",
         "EXTRACT MONTH FROM d = (Cast:x105 (Extract[month]:FLOAT " TD "))"},
        {"SELECT EXTRACT(YEAR FROM g) FROM t", "select",
         "EXTRACT YEAR FROM g = (Cast:x105 (Extract[year]:FLOAT t.g:x10E))"},
        {"SELECT CAST('5' AS INTEGER) FROM t", "select",
         "5 = (Cast:x10B (Cast[explicit]:INT32 5:INT32))"},
        {"SELECT CAST(a AS FLOAT) FROM t", "select",
         "a = (Cast:x105 (Cast[explicit]:FLOAT " TA "))"},
        {"SELECT SUBSTRING(b FROM 2 FOR 3) FROM t", "select",
         "b substring 2 = (Cast:x101 (Substring:x101 " TB " 2:FLOAT 3:FLOAT))"},
        {"SELECT COUNT(*), COUNT(DISTINCT b) FROM t", "select",
         "COUNT(*) = (Cast:x10B (Count[*]:INT32 " TA ")), COUNT OF b = (Cast:x10B "
         "(Count[distinct]:INT32 " TB "))"},
        {"SELECT SUM(a), AVG(e), MAX(f) FROM t", "select",
         "SUM OF a = (Cast:x105 (Sum:FLOAT " TA ")), AVERAGE OF e = (Cast:x105 (Avg:FLOAT "
         "t.e:x103)), MAX OF f = (Cast:x105 (Max:FLOAT t.f:x111))"},
        {"SELECT a FROM t WHERE a = ANY (SELECT k FROM v)", "where",
         "(Any[Eq]:BOOL " TA " (Select:x10B))"},
        {"SELECT a FROM t WHERE a !> ALL (SELECT k FROM v)", "where",
         "(Not:BOOL (All[Gt]:BOOL " TA " (Select:x10B)))"},
        {"SELECT a FROM t WHERE a IN (1, 2)", "where", "(In:BOOL " TA " (List 1:INT32 2:INT32))"},
        {"SELECT a FROM t WHERE b IS NULL", "where", "(IsNull:BOOL " TB ")"},
    });
}

TEST_F(ModelTest, NamesResolveToTheRootsFieldsAndCorrelateOutward) {
    ExpectModels({
        {"SELECT t.a, x.n FROM t, v x WHERE t.a = x.a", "fields",
         "t.a#1:x10B, x.a#11:x10B, x.n#13:x101"},
        // A name two tables have resolves to the first table, without error.
        {"SELECT a FROM t, v", "select", "a = (Cast:x10B " TA ")"},
        // The table's own name stays beside its alias.
        {"SELECT t.a FROM t x", "select", "a = (Cast:x10B x.a:x10B)"},
        // A nested statement numbers its fields from 2048 and reads the outer field as a
        // correlated value.
        {"SELECT a FROM t WHERE EXISTS (SELECT * FROM v WHERE v.k = t.a)", "nested.fields",
         "v.k#2049:x10B, v.a#2048:x10B, v.n#2050:x101"},
        {"SELECT a FROM t WHERE EXISTS (SELECT * FROM v WHERE v.k = t.a)", "nested.where",
         "(Eq:BOOL v.k:x10B ^#1:x10B)"},
        // EXISTS keeps the first column alone.
        {"SELECT a FROM t WHERE EXISTS (SELECT n, k FROM v)", "nested.select",
         "n = (Cast:x101 v.n:x101)"},
        {"SELECT * FROM v", "select",
         "a = (Cast:x10B v.a:x10B), k = (Cast:x10B v.k:x10B), n = (Cast:x101 v.n:x101)"},
        {"SELECT x.* FROM t, v x", "select",
         "a = (Cast:x10B x.a:x10B), k = (Cast:x10B x.k:x10B), n = (Cast:x101 x.n:x101)"},
        {"SELECT a FROM t LEFT JOIN v ON t.a = v.a", "where", "(Eq:BOOL " TA " v.a:x10B)[class 2]"},
        {"SELECT a FROM t LEFT JOIN v ON v.a = t.a", "where", "(Eq:BOOL v.a:x10B " TA ")[class 3]"},
        {"SELECT a FROM t FULL JOIN v ON t.a = v.a", "where", "(Eq:BOOL " TA " v.a:x10B)[class 1]"},
        {"SELECT a FROM t LEFT JOIN v ON 1 = 1", "where", "(Eq:BOOL 1:FLOAT 1:FLOAT)[class 2]"},
    });
}

// Where each column reference finds its column: an unqualified name in the first FROM table that
// has it (two tables sharing it take the first, without error), a qualifier through the symbol
// table of the statement before those of enclosing ones, a select-list alias only where GROUP BY
// and ORDER BY fall back on the projection.
TEST_F(ModelTest, ColumnReferencesResolveInTheirScope) {
    ExpectModels({
        {"SELECT n FROM t, v WHERE c = 1", "where", "(Eq:BOOL t.c:x105 1:FLOAT)"},
        {"SELECT a FROM t, v", "select", "a = (Cast:x10B " TA ")"},
        {"SELECT a FROM v, t", "select", "a = (Cast:x10B v.a:x10B)"},
        {"SELECT v.a FROM t, v", "select", "a = (Cast:x10B v.a:x10B)"},
        {"SELECT x.a, t.a FROM t, v x WHERE x.a = a", "where", "(Eq:BOOL x.a:x10B " TA ")"},
        {"SELECT p.a, q.a, a FROM t p, t q", "select",
         "a = (Cast:x10B p.a:x10B), a_1 = (Cast:x10B q.a:x10B), a_2 = (Cast:x10B p.a:x10B)"},
        {"SELECT a FROM t p, t q WHERE q.e = p.e", "where", "(Eq:BOOL q.e:x103 p.e:x103)"},
        {"SELECT a AS z FROM t GROUP BY z", "group", "t.a"},
        {"SELECT e AS z FROM t ORDER BY z DESC", "order", "1 desc"},
        {"SELECT v.a, t.a FROM t, v ORDER BY t.a", "order", "2"},
        {"SELECT v.a, t.a FROM t, v ORDER BY a", "order", "1"},
        {"SELECT a, COUNT(*) FROM t, v GROUP BY a", "group", "t.a"},
        {"SELECT v.a, COUNT(*) FROM t, v GROUP BY v.a HAVING MAX(a) > 0", "having",
         "(Gt:BOOL (Max:INT32 " TA ") 0:INT32)"},
        {"SELECT a FROM t WHERE EXISTS (SELECT * FROM v WHERE v.k = t.e)", "nested.where",
         "(Eq:BOOL v.k:x10B ^#5:x103)"},
        {"SELECT a FROM t o WHERE EXISTS (SELECT * FROM t WHERE t.a = o.e)", "nested.where",
         "(Eq:BOOL " TA " ^#5:x103)"},
        {"SELECT a FROM t WHERE EXISTS (SELECT * FROM v WHERE a = 1)", "nested.where",
         "(Eq:BOOL v.a:x10B 1:INT32)"},
        {"SELECT a FROM t WHERE EXISTS (SELECT * FROM t WHERE t.e = 1)", "nested.where",
         "(Eq:BOOL t.e:x103 1:INT16)"},
        {"SELECT a FROM t WHERE EXISTS (SELECT k FROM v GROUP BY k HAVING COUNT(*) > t.e)",
         "nested.having", "(Gt:BOOL (Count[*]:INT32 v.a:x10B) ^#5:x103)"},
        // A table is found by its name in any case, and one named by a path by its file name.
        {"SELECT T.a FROM 't'", "select", "a = (Cast:x10B " TA ")"},
        {"SELECT t.a FROM './t'", "select", "a = (Cast:x10B ./t.a:x10B)"},
        {"SELECT t.a FROM './t' WHERE T.c = 1", "where", "(Eq:BOOL ./t.c:x105 1:FLOAT)"},
    });
}

TEST_F(ModelTest, RefusalsAnswerTheirCodes) {
    ASSERT_EQ(Create("w.txt", {Field("a", FLD_ZSTRING, 4)}, "RODAVADU"), DBIERR_NONE);
    struct {
        const char* text;
        DBIResult code;
    } const cases[] = {
        {"SELECT a, SUM(c) FROM t GROUP BY a", DBIERR_NONE},
        {"SELECT 1, SUM(c) FROM t", DBIERR_NONE},
        {"SELECT a AS x FROM t GROUP BY x", DBIERR_NONE},
        {"SELECT a, SUM(c) FROM t", QERR_AGGREGATEMIX},
        {"SELECT a + 1, SUM(c) FROM t GROUP BY a", QERR_NOTGROUPED},
        {"SELECT a + 1 AS x FROM t GROUP BY x", QERR_NOTGROUPED},
        {"SELECT a, b FROM t GROUP BY a", QERR_COLUMNNOTGROUPED},
        {"SELECT a FROM t GROUP BY m", QERR_BLOBORDER},
        {"SELECT a FROM t ORDER BY b", QERR_BADORDER},
        {"SELECT a FROM t ORDER BY 2", QERR_BADORDER},
        {"SELECT a FROM t ORDER BY w.a", QERR_BADORDER},
        // GROUP BY finds a FROM column before a select-list alias of that name.
        {"SELECT e AS a FROM t GROUP BY a", QERR_COLUMNNOTGROUPED},
        {"SELECT m FROM t ORDER BY 1", QERR_BLOBORDER},
        {"SELECT * FROM t WHERE SUM(a) > 1", DBIERR_NOTSUPPORTED},
        {"SELECT a FROM t GROUP BY a HAVING a > 1", DBIERR_NOTSUPPORTED},
        {"SELECT a FROM t UNION SELECT DISTINCT k FROM v", QERR_UNIONDISTINCT},
        {"SELECT a FROM t UNION SELECT k, n FROM v", QERR_TYPEERROR},
        {"SELECT d + d FROM t", QERR_TYPEERROR},
        {"SELECT -b FROM t", QERR_TYPEERROR},
        {"SELECT -f FROM t", QERR_TYPEERROR},
        {"SELECT a FROM t WHERE a LIKE 'x'", QERR_TYPEERROR},
        {"SELECT a FROM t WHERE d = '1995-12-31'", QERR_TYPEERROR},
        {"SELECT EXTRACT(HOUR FROM d) FROM t", QERR_TYPEERROR},
        {"SELECT CAST(m AS INTEGER) FROM t", QERR_TYPEERROR},
        {"SELECT CAST(a AS DECIMAL(10, 2)) FROM t", DBIERR_NOTSUPPORTED},
        {"SELECT EXTRACT(TIMEZONE_HOUR FROM g) FROM t", DBIERR_NOTSUPPORTED},
        {"SELECT SUM(1) FROM t", DBIERR_NOTSUPPORTED},
        {"SELECT SUM(SUM(a)) FROM t", DBIERR_NOTSUPPORTED},
        {"SELECT a FROM t WHERE b CONTAINING 'x'", DBIERR_NOTSUPPORTED},
        {"SELECT USER FROM t", DBIERR_NOTSUPPORTED},
        {"SELECT y.* FROM t", QERR_CALLBACKREFUSED},
        {"SELECT a FROM t JOIN v USING (a)", QERR_JOINFORM},
        {"SELECT a FROM 'w.txt'", QERR_TEXTTABLE},
        {"SELECT a FROM nosuch", DBIERR_NOSUCHTABLE},
        {"INSERT INTO t VALUES (1)", DBIERR_INVALIDPARAM},
    };
    for (auto c : cases) EXPECT_EQ(Prepare(c.text), c.code) << c.text;
}

TEST_F(ModelTest, UnknownNamesAreRefusedWithTheirNames) {
    struct {
        const char* text;
        DBIResult code;
        std::uint16_t context;
        const char* message;
    } const cases[] = {
        {"SELECT z FROM t", QERR_UNKNOWNCOLUMN, QCTX_COLUMN, "z"},
        {"SELECT a FROM t WHERE q.a = 1", QERR_UNKNOWNCOLUMN, QCTX_COLUMN, "a"},
        {"SELECT a FROM t GROUP BY z", QERR_UNKNOWNCOLUMN, QCTX_COLUMN, "z"},
        // A select-list alias names no column of WHERE; an unqualified name is not looked for
        // in an enclosing statement.
        {"SELECT a AS z FROM t WHERE z = 1", QERR_UNKNOWNCOLUMN, QCTX_COLUMN, "z"},
        {"SELECT a FROM t WHERE EXISTS (SELECT * FROM v WHERE e = 1)", QERR_UNKNOWNCOLUMN,
         QCTX_COLUMN, "e"},
        // A union member's and an INSERT source's refusals name their column too.
        {"SELECT a FROM t UNION SELECT zz FROM v", QERR_UNKNOWNCOLUMN, QCTX_COLUMN, "zz"},
        {"INSERT INTO v SELECT a, k, zz FROM v", QERR_UNKNOWNCOLUMN, QCTX_COLUMN, "zz"},
        {"SELECT a FROM :nodb:t", DBIERR_UNKNOWNDB, QCTX_DATABASEALIAS, "nodb"},
    };
    for (auto c : cases) {
        EXPECT_EQ(Prepare(c.text), c.code) << c.text;
        auto errors = ErrorStoreEntries();
        ASSERT_FALSE(errors.empty()) << c.text;
        EXPECT_EQ(errors.back().context, c.context) << c.text;
        EXPECT_STREQ(errors.back().text, c.message) << c.text;
    }
}

// Answer names are cut to 31 characters in both descriptors, and the projector takes the cut.
TEST_F(ModelTest, TheAnswerLayoutCutsNamesToThirtyOneCharacters) {
    const std::string alias(40, 'n');
    hQStmt statement = nullptr;
    ASSERT_EQ(Prepare("SELECT a AS " + alias +
                          ", b || b || b || b || b || b || b || b || b || b || b"
                          " || b, c FROM t",
                      &statement),
              DBIERR_NONE);
    const QRootTableExpr& root = *statement->root;
    const std::uint16_t fieldCount = root.cursorProps.fieldCount; // packed: read it whole
    ASSERT_EQ(fieldCount, 3);
    EXPECT_EQ(std::string(root.physicalDescs[0].name), alias.substr(0, 31));
    EXPECT_EQ(std::string(root.logicalDescs[0].name), alias.substr(0, 31));
    auto* titled = static_cast<QProjector*>(root.projection.At(1));
    EXPECT_EQ(std::string(root.physicalDescs[1].name), "b + b + b + b + b + b + b + b +");
    EXPECT_STREQ(titled->outputName->Chars(), root.physicalDescs[1].name);
    EXPECT_EQ(titled->nameChanged, 1u);
    EXPECT_EQ(root.namesChanged, 1u);
    EXPECT_EQ(std::string(root.physicalDescs[2].name), "c");
    for (std::uint16_t i = 0; i < 3; ++i) {
        const FLDDesc physical = root.physicalDescs[i];
        const FLDDesc logical = root.logicalDescs[i];
        EXPECT_EQ(physical.number + 0, i + 1);
        EXPECT_EQ(logical.number + 0, i + 1);
        EXPECT_EQ(physical.calcField + 0, i == 1 ? 1 : 0) << "a computed column is marked";
    }
    const FLDDesc title = root.physicalDescs[1];
    EXPECT_EQ(title.type + 0, 0x101);
    EXPECT_EQ(root.logicalDescs[1].type + 0, FLD_ZSTRING);
    EXPECT_STREQ(root.cursorProps.tableType, "SELVANE");
}

TEST_F(ModelTest, TableNamesGiveTheirDriverTypes) {
    struct {
        const char* name;
        const char* table;
        const char* driverType;
    } const cases[] = {
        {"x.DB", "x.DB", "SELVANE"}, {"y.kof", "y.kof", "KOREX"}, {"z.Txt", "z.Txt", "RODAVADU"},
        {"w.abc", "w.abc", nullptr}, {"v", "v", nullptr},         {":db:t.db", "t.db", "SELVANE"},
    };
    for (auto c : cases) {
        QText name(c.name);
        QRelName relation(nullptr, nullptr, &name);
        EXPECT_STREQ(relation.tableName->Chars(), c.table) << c.name;
        EXPECT_STREQ(relation.driverType != nullptr ? relation.driverType->Chars() : nullptr,
                     c.driverType)
            << c.name;
    }
}

// A table another cursor holds exclusively is read through the read-only retry, and a live
// answer asked for becomes a copy.
TEST_F(ModelTest, ASelectOnATableHeldExclusivelyOpensItReadOnly) {
    CursorObj* holder = nullptr;
    ASSERT_EQ(Open("t", holder, 0, 1), DBIERR_NONE);
    hQStmt statement = nullptr;
    ASSERT_EQ(QAllocQuery(&statement), DBIERR_NONE);
    statements_.push_back(statement);
    ASSERT_EQ(QSetProp(statement, QPROP_ANSWERMODE, 1), DBIERR_NONE);
    ASSERT_EQ(QPrepareQueryZ(db_, statement, "SELECT a FROM t"), DBIERR_NONE);
    EXPECT_EQ(statement->effectiveAnswerMode, 2u);
    auto* table = static_cast<QTableExpr*>(statement->root->inputs.At(0));
    const std::uint32_t openMode = table->cursorProps.openMode;
    EXPECT_EQ(openMode, 1u) << "read-only";
}

namespace {

class IndexedModelTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        IDXDesc descending = Index("kdown", "", {2});
        descending.descending = 1;
        IDXDesc caseBlindString = Index("nblind", "", {3});
        caseBlindString.caseInsensitive = 1;
        IDXDesc caseBlindNumber = Index("kblind", "", {2, 1});
        caseBlindNumber.caseInsensitive = 1;
        ASSERT_EQ(Create("p",
                         {Field("a", FLD_INT32), Field("k", FLD_INT32), Field("n", FLD_ZSTRING, 5)},
                         nullptr, 0,
                         {Index("", "", {1}, 1), Index("kup", "", {2}), descending, caseBlindString,
                          caseBlindNumber}),
                  DBIERR_NONE);
    }
    QTableExpr* BaseTable(const char* text, hQStmt* made = nullptr) {
        hQStmt statement = nullptr;
        EXPECT_EQ(Prepare(text, &statement), DBIERR_NONE) << text;
        if (made != nullptr) *made = statement;
        return statement != nullptr ? static_cast<QTableExpr*>(statement->root->inputs.At(0))
                                    : nullptr;
    }
};

std::vector<std::string> IndexNames(const QTableExpr& table) {
    std::vector<std::string> names;
    for (std::uint16_t i = 0; i < table.indexes->Count(); ++i) {
        const auto* index = static_cast<const QIndex*>(table.indexes->At(i));
        names.push_back(std::string(index->descriptor.name) + "/" + std::to_string(index->Cost()));
    }
    return names;
}

} // namespace

// The index list keeps maintained indexes; a case-blind one only over no string key, on a base
// table; the primary one costs 100, any other 200.
TEST_F(IndexedModelTest, TheIndexListAndTheIndexFindingModes) {
    QTableExpr* table = BaseTable("SELECT a, k, n FROM p");
    ASSERT_NE(table, nullptr);
    std::vector<std::string> names = IndexNames(*table);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0].substr(names[0].size() - 4), "/100");
    EXPECT_EQ(names[1], "kup/200");
    EXPECT_EQ(names[2], "kdown/200");
    EXPECT_EQ(names[3], "kblind/200");
    QSet k;
    k.Append(table->fields.At(1));
    QSet ka;
    ka.Append(table->fields.At(1));
    ka.Append(table->fields.At(0));
    QSet ak;
    ak.Append(table->fields.At(0));
    ak.Append(table->fields.At(1));
    auto name = [](const QIndex* index) {
        return index != nullptr ? std::string(index->descriptor.name) : std::string("-");
    };
    EXPECT_EQ(name(table->FindIndex(IndexDirection::kAny, k)), "kup");
    EXPECT_EQ(name(table->FindIndex(IndexDirection::kAscending, k)), "kup");
    EXPECT_EQ(name(table->FindIndex(IndexDirection::kDescending, k)), "kdown");
    EXPECT_EQ(name(table->FindIndex(IndexDirection::kAny, ka)), "kblind");
    EXPECT_EQ(name(table->FindIndex(IndexDirection::kAny, ak)), "-") << "key fields in order";
}

// The base-table open override names the index the table opens on.
TEST_F(IndexedModelTest, TheOpenOverrideChoosesTheIndex) {
    hQStmt statement = nullptr;
    ASSERT_EQ(QAllocQuery(&statement), DBIERR_NONE);
    statements_.push_back(statement);
    QOpenOverride record{};
    record.word = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(db_));
    std::strcpy(record.text1, "P");
    std::strcpy(record.text2, "kdown");
    ASSERT_EQ(QSetProp(statement, QPROP_OPENOVERRIDE, reinterpret_cast<std::uintptr_t>(&record)),
              DBIERR_NONE);
    ASSERT_EQ(QPrepareQueryZ(db_, statement, "SELECT a FROM p"), DBIERR_NONE);
    auto* table = static_cast<QTableExpr*>(statement->root->inputs.At(0));
    EXPECT_EQ(table->cursorProps.indexed + 0, 1);
    QTableExpr* plain = BaseTable("SELECT a FROM p");
    EXPECT_EQ(plain->cursorProps.indexed + 0, 0);
}

// Blocks of two records over five: two, two, the last one, then the end.
TEST_F(ModelTest, TheBlockReaderDeliversAPartialLastBlock) {
    CursorObj* cursor = OpenOk("v");
    std::vector<std::uint8_t> record(RecordSize(cursor));
    for (std::int32_t i = 1; i <= 5; ++i) {
        ASSERT_EQ(DbiInitRecord(cursor, record.data()), DBIERR_NONE);
        ASSERT_EQ(DbiPutField(cursor, 1, record.data(), &i), DBIERR_NONE);
        ASSERT_EQ(DbiInsertRecord(cursor, 0, record.data()), DBIERR_NONE);
    }
    Close(cursor);
    hQStmt statement = nullptr;
    ASSERT_EQ(Prepare("SELECT a FROM v", &statement), DBIERR_NONE);
    auto* table = static_cast<QTableExpr*>(statement->root->inputs.At(0));
    DBIResult read = UnderSessionFrame([&] {
        QCursor reader;
        reader.Init(2, table);
        std::uint8_t* at = nullptr;
        int records = 0;
        while (reader.Next(&at) == DBIERR_NONE) ++records;
        EXPECT_EQ(records, 5);
        EXPECT_EQ(reader.Next(&at), 0x2202);
    });
    EXPECT_EQ(read, DBIERR_NONE);
}

TEST_F(ModelTest, ATemporaryResultTableTakesTheProjectionsLayout) {
    hQStmt statement = nullptr;
    ASSERT_EQ(Prepare("SELECT a, b || 'x', c FROM t", &statement), DBIERR_NONE);
    DBIResult made = UnderSessionFrame([&] {
        auto* result =
            new QInternalTableExpr(&statement->root->projection, nullptr,
                                   statement->defaultDriverType, statement->root, statement);
        CreateTempResultTable(result);
        EXPECT_NE(result->cursor, nullptr);
        EXPECT_EQ(result->temporary, 1u);
        EXPECT_EQ(result->cursorProps.fieldCount + 0, 3);
        EXPECT_STREQ(result->cursorProps.tableType, "SELVANE");
        EXPECT_EQ(result->cursorProps.temporary + 0, 1);
        result->AddIndex();
        CURProps props{};
        ASSERT_EQ(DbiGetCursorProps(result->cursor, &props), DBIERR_NONE);
        EXPECT_EQ(props.indexed + 0, 1);
    });
    EXPECT_EQ(made, DBIERR_NONE);
}

// A statement allocated while another arena is current (a call made inside another statement's)
// still has its own: it outlives that arena.
TEST_F(ModelTest, AStatementMadeUnderAnotherArenaOutlivesIt) {
    const std::uint32_t abandoned = TestArenaBlocksAbandoned();
    hQStmt statement = nullptr;
    {
        QBlockArena other;
        BlockArenaScope scope(&other);
        ASSERT_EQ(QAllocQuery(&statement), DBIERR_NONE);
    }
    EXPECT_EQ(TestArenaBlocksAbandoned(), abandoned);
    EXPECT_EQ(QPrepareQueryZ(db_, statement, "SELECT a FROM t WHERE b LIKE 'a%'"), DBIERR_NONE);
    EXPECT_EQ(QFreeQuery(statement), DBIERR_NONE);
}

// Every allocation of a prepare, on the core's heap or in the statement's arena, can fail: the
// prepare answers 0x2501 and, once the statement is
// freed, nothing is left allocated, every table expression and nested statement released.
TEST_F(ModelTest, EveryFailedAllocationOfAPrepareAnswersNoMemoryAndLeavesNothing) {
    const char* text =
        "SELECT a, SUM(c) AS s, COUNT(*) FROM t, v x WHERE t.a = x.k AND b LIKE 'a%' "
        "AND d - 1 > d AND EXISTS (SELECT * FROM v WHERE v.a = t.a) AND e IN (1, 2) "
        "GROUP BY a ORDER BY 1";
    // Fails the n-th allocation of the core's heap, or the n-th block of the statement's arena.
    auto prepare = [&](std::uint32_t coreNth, std::uint32_t blockNth) {
        hQStmt statement = nullptr;
        EXPECT_EQ(QAllocQuery(&statement), DBIERR_NONE);
        UlxTestFailAlloc(coreNth, 0, nullptr);
        TestFailArenaBlock(blockNth);
        DBIResult result = QPrepareQueryZ(db_, statement, text);
        UlxTestFailAlloc(0, 0, nullptr);
        TestFailArenaBlock(0);
        EXPECT_EQ(QFreeQuery(statement), DBIERR_NONE);
        return result;
    };
    const std::uint32_t before = UlxTestMemMark();
    const std::uint32_t blocksBefore = TestArenaBlocksGiven();
    const std::uint32_t abandoned = TestArenaBlocksAbandoned();
    ASSERT_EQ(prepare(0, 0), DBIERR_NONE);
    const std::uint32_t allocations = UlxTestMemMark() - before;
    const std::uint32_t blocks = TestArenaBlocksGiven() - blocksBefore;
    EXPECT_GT(blocks, 100u);
    auto failOne = [&](std::uint32_t coreNth, std::uint32_t blockNth) {
        std::uint32_t mark = UlxTestMemMark();
        DBIResult result = prepare(coreNth, blockNth);
        // A failure the core's own work tolerates leaves the prepare good.
        if (result != DBIERR_NONE) {
            EXPECT_EQ(result, DBIERR_NOMEMORY) << coreNth << " " << blockNth;
        }
        std::uint32_t leaked = 0, bytes = 0;
        UlxTestMemLeaks(mark, &leaked, &bytes);
        EXPECT_EQ(leaked, 0u) << coreNth << " " << blockNth;
        EXPECT_EQ(TestArenaBlocksAbandoned(), abandoned) << coreNth << " " << blockNth;
        EXPECT_EQ(SysGetActiveSes()->frameDepth, 0) << coreNth << " " << blockNth;
    };
    for (std::uint32_t nth = 1; nth <= allocations; ++nth) failOne(nth, 0);
    for (std::uint32_t nth = 1; nth <= blocks; ++nth) failOne(0, nth);
}
