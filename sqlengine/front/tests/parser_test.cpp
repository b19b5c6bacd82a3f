// The grammar: the trees that statements parse into, the texts it captures, the checks it makes
// while parsing, and the syntax errors it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "error_store.h"
#include "qcodes.h"
#include "qnodes.h"
#include "qpool.h"
#include "sqlengine_abi.h"
#include "tree_printer.h"
#include "ulmex_test.h"

using namespace sqlengine;

namespace {

// A parse through the export, freed when the object goes.
class Parsed {
public:
    explicit Parsed(const std::string& text) {
        UlxTestClearErrors();
        result = ParseSQLStr(text.c_str(), &tree, &handle);
    }
    ~Parsed() {
        if (result == DBIERR_NONE) ParseSQLFree(&handle);
    }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;

    // The subtree at a path of child positions such as "0.0.3" ("" is the root).
    std::string At(const std::string& path) const {
        const ParseNode* node = tree;
        std::stringstream steps(path);
        std::string step;
        while (node != nullptr && std::getline(steps, step, '.')) {
            auto slot = static_cast<std::uint16_t>(std::stoi(step));
            if (slot >= node->childCount) return "no child " + step;
            NodeValue child = node->children[slot];
            if (child == 0 || BlockKindOf(child) != kBlockParseNode) return PrintValue(child);
            node = AsNode(child);
        }
        return PrintTree(node);
    }

    DBIResult result = DBIERR_NONE;
    ParseNode* tree = nullptr;
    std::uint32_t handle = 0;
};

struct TreeCase {
    const char* text;
    const char* path;
    const char* tree;
};

void ExpectTrees(const std::vector<TreeCase>& cases) {
    for (const TreeCase& c : cases) {
        Parsed parsed(c.text);
        ASSERT_EQ(parsed.result, DBIERR_NONE) << c.text;
        EXPECT_EQ(parsed.At(c.path), c.tree) << c.text;
    }
}

// Paths into the first SELECT block of a query.
constexpr const char* kQuery = "0.0";
constexpr const char* kSelectList = "0.0.1";
constexpr const char* kFromList = "0.0.2";
constexpr const char* kWhere = "0.0.3";

#define A "(Column - a - - -)"
#define B "(Column - b - - -)"
#define C "(Column - c - - -)"
#define D "(Column - d - - -)"
#define T94 "(SimpleTable t - -)"
#define U94 "(SimpleTable u - -)"
#define QUERY_B_FROM_U "(Query - (List " B ") (List " U94 ") - - - - -)"

TEST(GrammarTest, Queries) {
    ExpectTrees({
        {"SELECT a FROM t", "",
         "(Select (List (Query - (List " A ") (List " T94 ") - - - - -)) - -)"},
        {"SELECT a FROM t; ", "",
         "(Select (List (Query - (List " A ") (List " T94 ") - - - - -)) - -)"},
        {"SELECT * FROM t", kQuery, "(Query - - (List " T94 ") - - - - -)"},
        {"SELECT DISTINCT a FROM t", "0.0.0", "(Mark)"},
        {"SELECT ALL a, b c, d AS e FROM t", kSelectList,
         "(List " A " (Derived " B " " C ") (Derived " D " (Column - e - - -)))"},
        {"SELECT t.a, \"q\".b, t.\"c\", \"q\".\"d\", t.*, \"q\".* FROM t", kSelectList,
         "(List (Column t " A " - - -) (Column q " B
         " - 1 -) (Column t c 1 - -) (Column q d 1 1 -) "
         "(Column t - - - -) (Column q - - 1 -))"},
        {"SELECT o.t.a, o.\"q\".b, o.t.\"c\", o.\"q\".\"d\" FROM t", kSelectList,
         "(List (Column t " A " - - o) (Column q " B
         " - 1 o) (Column t c 1 - o) (Column q d 1 1 o))"},
        {"SELECT a, COUNT(*) FROM t GROUP BY a, b HAVING COUNT(*) > 1", kQuery,
         "(Query - (List " A " (Count)) (List " T94 ") - (List " A " " B ") (Gt (Count) 1) - -)"},
        {"SELECT a FROM t ORDER BY a, 2 DESC, b COLLATE x ASC", "1",
         "(List (OrderItem " A " - -) (OrderItem (Position 2) (Mark) -) (OrderItem " B " - x))"},
        {"SELECT a FROM t ORDER BY 32767", "1", "(List (OrderItem (Position 32767) - -))"},
        {"SELECT a FROM t FOR UPDATE", "2", "(Mark)"},
        {"SELECT a FROM t FOR UPDATE OF a", "2", "(List " A ")"},
        {"SELECT a FROM t FOR UPDATE OF a, b", "2", "(List " A " " B ")"},
        // The UNION ALL flag of a statement is that of its first UNION.
        {"SELECT a FROM t UNION ALL SELECT b FROM u UNION SELECT c FROM v", "0",
         "(List[1] (Query - (List " A ") (List " T94 ") - - - - -) " QUERY_B_FROM_U
         " (Query - (List " C ") (List (SimpleTable v - -)) - - - - -))"},
        {"SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v", "0",
         "(List (Query - (List " A ") (List " T94 ") - - - - -) " QUERY_B_FROM_U
         " (Query - (List " C ") (List (SimpleTable v - -)) - - - - -))"},
        {"SELECT a FROM t PLAN JOIN (t NATURAL, u INDEX (i, j), v ORDER k)", "0.0.6",
         "(Plan - (List (PlanItem (List t) (PlanNatural)) (PlanItem (List u) (PlanIndex (List i "
         "j))) (PlanItem (List v) (PlanOrder k))))"},
        {"SELECT a FROM t PLAN SORT MERGE (t u NATURAL, MERGE (v NATURAL))", "0.0.6",
         "(Plan (PlanMerge) (List (PlanItem (List t u) (PlanNatural)) (Plan (PlanMerge) (List "
         "(PlanItem (List v) (PlanNatural))))))"},
    });
}

TEST(GrammarTest, TableReferences) {
    ExpectTrees({
        {"select a from t", kFromList, "(List " T94 ")"},
        {"SELECT a FROM t x", kFromList, "(List (SimpleTable t x -))"},
        {"SELECT a FROM t AS x", kFromList, "(List (Table t x - - -))"},
        {"SELECT a FROM 't'", kFromList, "(List (Table t - - 1 -))"},
        {"SELECT a FROM \"t\" x, 'u' AS y", kFromList,
         "(List (Table t x - 1 -) (Table u y - 1 -))"},
        {"SELECT a FROM o.t, o.\"u\" AS v, o.w x", kFromList,
         "(List (Table t - - - o) (Table u v - 1 o) (Table w x - - o))"},
        {"SELECT a FROM :db:t, :db:u AS v, :db:w x", kFromList,
         "(List (Table t - db - -) (Table u v db - -) (Table w x db - -))"},
    });
}

#define JOIN_PQ "(Eq (Column - p - - -) (Column - q - - -))"
#define JOIN_RS "(Eq (Column - r - - -) (Column - s - - -))"
#define V94 "(SimpleTable v - -)"

TEST(GrammarTest, Joins) {
    ExpectTrees({
        {"SELECT a FROM t JOIN u ON p = q", kFromList,
         "(List (Join " T94 " (InnerJoin) " U94 " " JOIN_PQ " -))"},
        {"SELECT a FROM t INNER JOIN u ON p = q", kFromList,
         "(List (Join " T94 " (InnerJoin) " U94 " " JOIN_PQ " -))"},
        {"SELECT a FROM t LEFT OUTER JOIN u USING (a, b, c)", kFromList,
         "(List (Join " T94 " (LeftJoin) " U94 " - (List " A " " B " " C ")))"},
        {"SELECT a FROM t RIGHT JOIN u USING (a)", kFromList,
         "(List (Join " T94 " (RightJoin) " U94 " - (List " A ")))"},
        // Each ON behind its own join: left-associative.
        {"SELECT a FROM t RIGHT JOIN u ON p = q FULL OUTER JOIN v ON r = s", kFromList,
         "(List (Join (Join " T94 " (RightJoin) " U94 " " JOIN_PQ " -) (FullJoin) " V94 " " JOIN_RS
         " -))"},
        // Two ONs at the end: the inner join nests to the right.
        {"SELECT a FROM t JOIN u JOIN v ON p = q ON r = s", kFromList,
         "(List (Join " T94 " (InnerJoin) (Join " U94 " (InnerJoin) " V94 " " JOIN_PQ " -) " JOIN_RS
         " -))"},
        // After a natural join, a join without a type takes it as its left input ...
        {"SELECT a FROM t NATURAL JOIN u JOIN v ON p = q", kFromList,
         "(List (Join (Join " T94 " (InnerJoin) " U94 " - -) (InnerJoin) " V94 " " JOIN_PQ " -))"},
        {"SELECT a FROM t NATURAL JOIN u NATURAL JOIN v", kFromList,
         "(List (Join (Join " T94 " (InnerJoin) " U94 " - -) (InnerJoin) " V94 " - -))"},
        // ... and one with a type nests into its right input.
        {"SELECT a FROM t NATURAL JOIN u LEFT JOIN v ON p = q", kFromList,
         "(List (Join " T94 " (InnerJoin) (Join " U94 " (LeftJoin) " V94 " " JOIN_PQ " -) - -))"},
        {"SELECT a FROM t FULL NATURAL JOIN u", kFromList,
         "(List (Join " T94 " (FullJoin) " U94 " - -))"},
        {"SELECT a FROM (t JOIN u ON p = q), v", kFromList,
         "(List (Join " T94 " (InnerJoin) " U94 " " JOIN_PQ " -) " V94 ")"},
    });
}

TEST(GrammarTest, Values) {
    ExpectTrees({
        // Unary minus binds like binary minus; || binds tighter than *, COLLATE tighter still.
        {"SELECT -a * b, a - b - c, a || b * c, a || b COLLATE x, +a FROM t", kSelectList,
         "(List (Negate (Multiply " A " " B ")) (Subtract (Subtract " A " " B ") " C
         ") (Multiply (Concat " A " " B ") " C ") (Concat " A " (Collate x " B ")) " A ")"},
        {"SELECT a / b + c, (a + b) * c FROM t", kSelectList,
         "(List (Add (Divide " A " " B ") " C ") (Multiply (Add " A " " B ") " C "))"},
        {"SELECT ?, :p, USER, RDB$DB_KEY, t.RDB$DB_KEY, VALUE FROM t", kSelectList,
         "(List (Parameter) (Variable p) (User) (DbKey) (DbKey t) (Value))"},
        {"SELECT 5, 1.5, 2147483648, 'it''s', _latin1'y', (a) FROM t", kSelectList,
         "(List 5 #1.5 #2147483648 'it's' _latin1'y' " A ")"},
        {"SELECT f(a, b, c), g(), h(a) FROM t", kSelectList,
         "(List (Function f (List " A " " B " " C ")) (Function g) (Function h (List " A ")))"},
        {"SELECT COUNT(*), COUNT(a), COUNT(ALL a), COUNT(DISTINCT a), SUM(a), "
         "SUM(DISTINCT a), AVG(a), AVG(DISTINCT a), MIN(a), MIN(DISTINCT a), MAX(DISTINCT a) "
         "FROM t",
         kSelectList,
         "(List (Count) (Count " A ") (Count " A ") (Count " A " -) (Sum " A ") (Sum " A
         " -) (Avg " A ") (Avg " A " -) (Min " A ") (Min " A ") (Max " A "))"},
        {"SELECT CAST(a AS INTEGER), CAST(b AS VARCHAR(5)), UPPER(a), LOWER(a) FROM t", kSelectList,
         "(List (Cast {$FIELD Integer p-899 s-899 l1} " A ") (Cast {$FIELD VarChar p0 s0 l5} " B
         ") (Upper " A ") (Lower " A "))"},
        {"SELECT SUBSTRING(a FROM 2), SUBSTRING(a FROM 2 FOR 3), GEN_ID(g, 1) FROM t", kSelectList,
         "(List (Substring " A " 2) (Substring " A " 2 3) (GenId g 1))"},
        {"SELECT EXTRACT(YEAR FROM a), EXTRACT(TIMEZONE_MINUTE FROM a) FROM t", kSelectList,
         "(List (Extract 1 " A ") (Extract 8 " A "))"},
        {"SELECT TRIM(a), TRIM(c FROM a), TRIM(LEADING FROM a), TRIM(TRAILING c FROM a), "
         "TRIM(BOTH FROM a) FROM t",
         kSelectList,
         "(List (Trim " A ") (Trim " A " " C ") (Trim " A " (List 2)) (Trim (List " A " " C
         ") (List 3)) "
         "(Trim " A " (List 1)))"},
        {"SELECT a[1, 2], (SELECT b FROM u) FROM t", kSelectList,
         "(List (ArrayElement " A " (List 1 2)) " QUERY_B_FROM_U ")"},
    });
}

TEST(GrammarTest, SearchConditions) {
    ExpectTrees({
        {"SELECT a FROM t WHERE NOT a = b AND c = d", kWhere,
         "(And (Not (Eq " A " " B ")) (Eq " C " " D "))"},
        {"SELECT a FROM t WHERE a = b OR c = d AND a = c", kWhere,
         "(Or (Eq " A " " B ") (And (Eq " C " " D ") (Eq " A " " C ")))"},
        {"SELECT a FROM t WHERE (a = b OR c = d) AND NOT (a = c)", kWhere,
         "(And (Or (Eq " A " " B ") (Eq " C " " D ")) (Not (Eq " A " " C ")))"},
        {"SELECT a FROM t WHERE a - b - c = 1", kWhere,
         "(Eq (Subtract (Subtract " A " " B ") " C ") 1)"},
        {"SELECT a FROM t WHERE a < 1", kWhere, "(Lt " A " 1)"},
        {"SELECT a FROM t WHERE a > 1", kWhere, "(Gt " A " 1)"},
        {"SELECT a FROM t WHERE a >= 1", kWhere, "(Ge " A " 1)"},
        {"SELECT a FROM t WHERE a <= 1", kWhere, "(Le " A " 1)"},
        {"SELECT a FROM t WHERE a !> 3", kWhere, "(Le " A " 3)"},
        {"SELECT a FROM t WHERE a ~< 3", kWhere, "(Ge " A " 3)"},
        {"SELECT a FROM t WHERE a <> 1 OR a ^= 2", kWhere, "(Or (Ne " A " 1) (Ne " A " 2))"},
        {"SELECT a FROM t WHERE a BETWEEN 1 AND b + 1 AND c = d", kWhere,
         "(And (Between " A " 1 (Add " B " 1)) (Eq " C " " D "))"},
        {"SELECT a FROM t WHERE a NOT BETWEEN 1 AND 2", kWhere, "(Not (Between " A " 1 2))"},
        {"SELECT a FROM t WHERE a LIKE 'x%' OR a NOT LIKE b ESCAPE '!'", kWhere,
         "(Or (Like " A " 'x%') (Not (Like " A " " B " '!')))"},
        {"SELECT a FROM t WHERE a IN (1, -2, ?, USER, 'x', 1.5)", kWhere,
         "(In " A " (List 1 (Negate 2) (Parameter) (User) 'x' #1.5))"},
        {"SELECT a FROM t WHERE a NOT IN (SELECT b FROM u)", kWhere,
         "(Not (In " A " " QUERY_B_FROM_U "))"},
        {"SELECT a FROM t WHERE a IS NULL AND b IS NOT NULL", kWhere,
         "(And (IsNull " A ") (Not (IsNull " B ")))"},
        {"SELECT a FROM t WHERE a = ANY (SELECT b FROM u)", kWhere,
         "(Any " A " " QUERY_B_FROM_U " (Eq))"},
        {"SELECT a FROM t WHERE a !> ALL (SELECT b FROM u)", kWhere,
         "(All " A " " QUERY_B_FROM_U " (Not (Gt)))"},
        {"SELECT a FROM t WHERE a !< SOME (SELECT b FROM u)", kWhere,
         "(Any " A " " QUERY_B_FROM_U " (Not (Lt)))"},
        {"SELECT a FROM t WHERE a <> ALL (SELECT DISTINCT b FROM u)", kWhere,
         "(All " A " (Query (Mark) (List " B ") (List " U94 ") - - - - -) (Ne))"},
        {"SELECT a FROM t WHERE EXISTS (SELECT * FROM u) OR EXISTS (SELECT a, b FROM u)", kWhere,
         "(Or (Exists (Query - - (List " U94 ") - - - - -)) (Exists (Query - (List " A " " B
         ") (List " U94 ") - - - - -)))"},
        {"SELECT a FROM t WHERE SINGULAR (SELECT b FROM u)", kWhere,
         "(Singular " QUERY_B_FROM_U ")"},
        {"SELECT a FROM t WHERE a CONTAINING 'x' AND a NOT CONTAINING 'y'", kWhere,
         "(And (Containing " A " 'x') (Not (Containing " A " 'y')))"},
        {"SELECT a FROM t WHERE a STARTING 'x' OR a STARTING WITH 'y' OR a NOT STARTING b", kWhere,
         "(Or (Or (Starting " A " 'x') (Starting " A " 'y')) (Not (Starting " A " " B ")))"},
        {"SELECT a FROM t WHERE a NOT STARTING WITH 'x'", kWhere, "(Not (Starting " A " 'x'))"},
        // A single value without alias in a parenthesised SELECT of a comparison is scalar.
        {"SELECT a FROM t WHERE b = (SELECT c FROM u)", kWhere,
         "(Eq " B " (Query - (List " C ") (List " U94 ") - - - - 1))"},
        {"SELECT a FROM t WHERE b = (SELECT c, d FROM u)", kWhere,
         "(Eq " B " (Query - (List " C " " D ") (List " U94 ") - - - - -))"},
        {"SELECT a FROM t WHERE b = (SELECT c AS e FROM u)", kWhere,
         "(Eq " B " (Query - (List (Derived " C " (Column - e - - -))) (List " U94 ") - - - - -))"},
    });
}

#define T92 "(Table t - - - -)"

TEST(GrammarTest, DataManipulation) {
    ExpectTrees({
        {"INSERT INTO t (a, b) VALUES (1, NULL)", "",
         "(Insert " T92 " (List " A " " B ") (List 1 (Null)) -)"},
        {"INSERT INTO t VALUES ('x')", "", "(Insert " T92 " - (List 'x') -)"},
        {"INSERT INTO o.t (a) SELECT b FROM u", "",
         "(Insert (Table t - - - o) (List " A ") - " QUERY_B_FROM_U ")"},
        {"DELETE FROM t", "", "(Delete " T92 " - -)"},
        {"DELETE FROM t x WHERE a = 1", "", "(Delete (Table t x - - -) (Eq " A " 1) -)"},
        {"DELETE FROM :db:t WHERE CURRENT OF c", "",
         "(Delete (Table t - db - -) - (Cursor c - -))"},
        {"UPDATE t x SET a = 1, b = NULL WHERE c = 2", "",
         "(Update (Table t x - - -) (List (Assignment 1 " A ") (Assignment (Null) " B ")) (Eq " C
         " 2) -)"},
        {"UPDATE o.t AS x SET a = b WHERE CURRENT OF c", "",
         "(Update (Table t x - - o) (List (Assignment " B " " A ")) - (Cursor c - -))"},
    });
}

TEST(GrammarTest, DataTypes) {
    struct {
        const char* type;
        const char* field;
    } const cases[] = {
        {"INTEGER", "{a Integer p-899 s-899 l1}"},
        {"INT", "{a Integer p-899 s-899 l1}"},
        {"SMALLINT", "{a SmallInt p-899 s-899 l1}"},
        {"DATE", "{a Date p-899 s-899 l1}"},
        {"TIME", "{a Time p-899 s-899 l1}"},
        {"TIMESTAMP", "{a Timestamp p-899 s-899 l1}"},
        {"BOOLEAN", "{a Boolean p-899 s-899 l1}"},
        {"MONEY", "{a Money p-899 s-899 l1}"},
        {"AUTOINC", "{a AutoInc p-899 s-899 l1}"},
        {"DECIMAL", "{a Decimal p-899 s-899 l1}"},
        {"DECIMAL(10)", "{a Decimal p10 s0 l1}"},
        {"DEC(10, 2)", "{a Decimal p10 s2 l1}"},
        {"NUMERIC(10,2)", "{a Numeric p10 s2 l1}"},
        {"NUMERIC", "{a Numeric p-899 s-899 l1}"},
        {"CHAR", "{a Char p0 s0 l1}"},
        {"CHARACTER(10)", "{a Char p0 s0 l10}"},
        {"VARCHAR(20) CHARACTER SET win1252", "{a VarChar p0 s0 l20 cs:win1252}"},
        {"CHARACTER VARYING(20)", "{a VarChar p0 s0 l20}"},
        {"CHAR VARYING(7)", "{a VarChar p0 s0 l7}"},
        {"NCHAR", "{a Char p0 s0 l1 f8}"},
        {"NATIONAL CHAR(4)", "{a Char p0 s0 l4 f8}"},
        {"NATIONAL CHARACTER VARYING(5)", "{a VarChar p0 s0 l5 f8}"},
        {"FLOAT", "{a Float p-899 s-899 l1}"},
        {"FLOAT(5)", "{a Float p5 s0 l1}"},
        {"FLOAT(5, 2)", "{a Float p5 s2 l1}"},
        {"LONG FLOAT(5)", "{a Float p8 s0 l1}"},
        {"REAL", "{a Real p4 s0 l1}"},
        {"DOUBLE PRECISION", "{a DoublePrecision p8 s0 l1}"},
        {"BLOB", "{a Blob p1 s0 l1}"},
        {"BLOB(80)", "{a Blob p80 s0 l1}"},
        {"BLOB(80, 1)", "{a Blob p80 s0 l1 st1}"},
        {"BLOB(, 2)", "{a Blob p1 s0 l1 st2}"},
        {"BYTES", "{a Bytes p0 s0 l1}"},
        {"BYTES(4)", "{a Bytes p0 s0 l4}"},
        {"INTEGER[5]", "{a Integer p-899 s-899 l1 e:Integer d1(List 1 5)}"},
        {"INTEGER[0]", "{a Integer p-899 s-899 l1 e:Integer d1(List 0 1)}"},
        {"INTEGER[-2]", "{a Integer p-899 s-899 l1 e:Integer d1(List -2 1)}"},
        {"INTEGER[2:4, 3]", "{a Integer p-899 s-899 l1 e:Integer d2(List 2 4 1 3)}"},
        {"CHAR(3)[2] CHARACTER SET x", "{a Char p0 s0 l3 e:Char d1(List 1 2) cs:x}"},
    };
    for (auto c : cases) {
        Parsed parsed(std::string("CREATE TABLE t (a ") + c.type + ")");
        ASSERT_EQ(parsed.result, DBIERR_NONE) << c.type;
        EXPECT_EQ(parsed.At("1.0.0"), c.field) << c.type;
    }
}

#define FIELD_A "{a Integer p-899 s-899 l1}"

TEST(GrammarTest, TablesAndConstraints) {
    ExpectTrees({
        {"CREATE TABLE t (a INTEGER, b CHAR(10) NOT NULL, PRIMARY KEY (a))", "",
         "(CreateTable " T92 " (List (ColumnDef " FIELD_A
         " - , - - - -) (ColumnDef {b Char p0 s0 l10} - NOT (List (Constraint - "
         "(Null))) - - -) (Constraint - (PrimaryKey (List " A ")))) -)"},
        {"CREATE TABLE t EXTERNAL FILE 'f.dat' (a INTEGER UNIQUE PRIMARY KEY)", "",
         "(CreateTable " T92 " (List (ColumnDef " FIELD_A
         " - UNIQUE (List (Constraint - (Unique)) (Constraint - (PrimaryKey))) - - -)) f.dat)"},
        {"CREATE TABLE t EXTERNAL 'f' (a INTEGER)", "2", "f"},
        {"CREATE TABLE t (a INTEGER CONSTRAINT r REFERENCES u (b), FOREIGN KEY (a) REFERENCES "
         "u, UNIQUE (a), CONSTRAINT k PRIMARY KEY (a, b))",
         "1",
         "(List (ColumnDef " FIELD_A " - CONSTRAINT (List (Constraint r (References (List " A
         ") (Table u - - - -) (List " B ")))) - - -) (Constraint - (References (List " A
         ") (Table u - - - -) -)) (Constraint - (Unique (List " A "))) (Constraint k "
         "(PrimaryKey (List " A " " B "))))"},
        {"CREATE TABLE t (a CHAR(2) COLLATE de)", "1.0",
         "(ColumnDef {a Char p0 s0 l2} - COLLATE - de - -)"},
        {"CREATE UNIQUE DESC INDEX i ON t (a, b)", "",
         "(CreateIndex (Unique) (Mark) i " T92 " (List " A " " B "))"},
        {"CREATE ASC INDEX i ON o.t a, b", "",
         "(CreateIndex - - i (Table t - - - o) (List " A " " B "))"},
        {"DROP INDEX t.i", "", "(DropIndex " T92 " i)"},
        {"DROP INDEX t.PRIMARY", "", "(DropIndex " T92 " -)"},
        {"DROP INDEX :db:t.\"i\"", "", "(DropIndex (Table t - db - -) i)"},
        {"DROP INDEX 't'.i", "", "(DropIndex (Table t - - 1 -) i)"},
        {"DROP TABLE o.t", "", "(DropTable (Table t - - - o))"},
        {"ALTER TABLE t DROP a, DROP COLUMN b, DROP CONSTRAINT c, ADD d INTEGER, ADD COLUMN e "
         "CHAR(2), ADD UNIQUE (d)",
         "",
         "(AlterTable " T92 " (List " A " " B " (DropConstraint c) (ColumnDef {d Integer p-899 "
         "s-899 l1} - , - - - -) (ColumnDef {e Char p0 "
         "s0 l2} - , - - - -) (Constraint - (Unique (List " D ")))))"},
    });
}

// Captured source texts are exactly the characters written, blanks included.
TEST(GrammarTest, CapturedTexts) {
    ExpectTrees({
        {"CREATE TABLE t (a INTEGER DEFAULT 5 NOT NULL)", "1.0",
         "(ColumnDef " FIELD_A " 5 \"DEFAULT 5\" (List (Constraint - (Null))) - - -)"},
        {"CREATE TABLE t (a CHAR(2) DEFAULT 'x')", "1.0",
         "(ColumnDef {a Char p0 s0 l2} 'x' \"DEFAULT 'x'\" - - - -)"},
        {"CREATE TABLE t (a INTEGER DEFAULT  -1)", "1.0",
         "(ColumnDef " FIELD_A " (Negate 1) \"DEFAULT  -1\" - - - -)"},
        {"CREATE TABLE t (a CHAR(8) DEFAULT USER, b INTEGER DEFAULT NULL)", "1",
         "(List (ColumnDef {a Char p0 s0 l8} (User) \"DEFAULT USER\" - - - -) (ColumnDef "
         "{b Integer p-899 s-899 l1} "
         "(Null) \"DEFAULT NULL\" - - - -))"},
        {"CREATE TABLE t (a dom DEFAULT 0, b dom  , c dom)", "1",
         "(List (ColumnDef {a #0 p0 s0 l1} 0 \" DEFAULT 0\" - - (Domain (Column - dom - - -) - - - "
         "-) -) (ColumnDef {b #0 "
         "p0 s0 l1} - \"  ,\" - - (Domain (Column - dom - - -) - - - -) -) (ColumnDef {c #0 p0 s0 "
         "l1} - \")\" - "
         "- (Domain (Column - dom - - -) - - - -) -))"},
        {"CREATE TABLE t (a INTEGER CHECK (a > 0), CONSTRAINT c CHECK ( a  <  9 ))", "1",
         "(List (ColumnDef " FIELD_A " - CHECK (List (Constraint - (Check \"\" - - - (Gt " A
         " 0) - \"CHECK (a > "
         "0)\" - -))) - - -) (Constraint c (Check \"\" - - - (Lt " A
         " 9) - \"CHECK ( a  <  9 )\" - -)))"},
        {"CREATE TABLE t (a INTEGER, b COMPUTED BY (a * 2), c INTEGER COMPUTED (a+1))", "1",
         "(List (ColumnDef " FIELD_A
         " - , - - - -) (ColumnDef {b #0 p0 s0 l1 f1} - - - - - (ComputedBy (Multiply " A
         " 2) \"(a * 2)\")) (ColumnDef {c Integer p-899 s-899 l1 f1} - - - - - (ComputedBy (Add " A
         " 1) \"(a+1)\")))"},
        {"CREATE VIEW v (a, b) AS SELECT a, b FROM t WITH CHECK OPTION", "",
         "(CreateView v (List " A " " B ") (Select (Query - (List " A " " B ") (List " T94
         ") - - - - -) -) (Check \"\" - - - - - - - -) \" SELECT a, b FROM t WITH CHECK OPTION\")"},
        {"CREATE VIEW v AS SELECT a FROM t  ", "",
         "(CreateView v - (Select (Query - (List " A ") (List " T94
         ") - - - - -) -) - \" SELECT a FROM t  \")"},
        {"CREATE VIEW v AS SELECT a FROM t; ", "4", "\" SELECT a FROM t\""},
        // The check option is kept whole when blanks follow it.
        {"CREATE VIEW v AS SELECT a FROM t WITH CHECK OPTION  ", "4",
         "\" SELECT a FROM t WITH CHECK OPTION\""},
        {"DROP VIEW v", "", "(DropView v)"},
    });
}

TEST(GrammarTest, OtherStatementsParseToTheirRootKinds) {
    struct {
        const char* text;
        const char* kind;
    } const cases[] = {
        {"COMMIT", "Commit"},
        {"COMMIT WORK RETAIN SNAPSHOT", "Commit"},
        {"COMMIT RETAIN", "Commit"},
        {"ROLLBACK WORK", "Rollback"},
        {"ROLLBACK", "Rollback"},
        {"SET TRANSACTION", "SetTransaction"},
        {"SET TRANSACTION READ ONLY NO WAIT", "SetTransaction"},
        {"SET TRANSACTION READ WRITE WAIT ISOLATION LEVEL READ COMMITTED NO RECORD_VERSION "
         "RESERVING t, u FOR SHARED READ, v FOR WRITE",
         "SetTransaction"},
        {"SET TRANSACTION SNAPSHOT TABLE STABILITY READ UNCOMMITTED", "SetTransaction"},
        {"CREATE DATABASE 'x.gdb' PAGE_SIZE = 4096 LENGTH 10 PAGES USER 'u' PASSWORD 'p' SET "
         "NAMES 'n' FILE 'y.gdb' STARTING AT PAGE 100 LENGTH = 50 PAGE DEFAULT CHARACTER SET w",
         "CreateDatabase"},
        {"CREATE SCHEMA 'x' LOGFILE ('l1' SIZE 200, 'l2') OVERFLOW 'l3' NUM_LOG_BUFFERS 4 "
         "LOG_BUFFER_SIZE 65535 GROUP_COMMIT_WAIT_TIME 1 CHECK_POINT_LENGTH = 9",
         "CreateDatabase"},
        {"CREATE DATABASE 'x' LOGFILE BASE_NAME 'l' SIZE 0 SIZE 100", "CreateDatabase"},
        {"CREATE DOMAIN d AS INTEGER DEFAULT 0 NOT NULL CHECK (VALUE > 0) COLLATE c", "Domain"},
        {"CREATE DOMAIN d CHAR(3)", "Domain"},
        {"ALTER DOMAIN d SET DEFAULT 1 DROP CONSTRAINT ADD CHECK (VALUE < 9) DROP DEFAULT SET",
         "AlterDomain"},
        {"ALTER DOMAIN d ADD CONSTRAINT CHECK (VALUE <> 3)", "AlterDomain"},
        {"DROP DOMAIN d", "DropDomain"},
        {"ALTER DATABASE ADD FILE 'z' STARTING 10 FILE 'w' SET GROUP_COMMIT_WAIT_TIME 5, "
         "LOG_BUFFER_SIZE = 4096",
         "AlterDatabase"},
        {"ALTER DATABASE DROP LOGFILE ADD LOGFILE", "AlterDatabase"},
        {"CREATE TRIGGER tr FOR t ACTIVE BEFORE INSERT POSITION 1 AS BEGIN new.a = 1; END",
         "CreateTrigger"},
        {"CREATE TRIGGER tr FOR t AFTER DELETE AS DECLARE VARIABLE v INTEGER; BEGIN EXIT; END",
         "CreateTrigger"},
        {"ALTER TRIGGER tr INACTIVE", "AlterTrigger"},
        {"ALTER TRIGGER tr BEFORE UPDATE POSITION 2 AS BEGIN SUSPEND; END", "AlterTrigger"},
        {"DROP TRIGGER tr", "DropTrigger"},
        {"CREATE PROCEDURE p (a INTEGER) RETURNS (b INTEGER) AS BEGIN SUSPEND; END",
         "CreateProcedure"},
        {"CREATE PROCEDURE p (a CHAR(2), b DECIMAL(5, 2)) AS DECLARE VARIABLE v INTEGER; "
         "DECLARE VARIABLE w BLOB; BEGIN FOR SELECT a FROM t INTO :v AS CURSOR c DO BEGIN IF "
         "(v > 1) THEN EXIT; ELSE SUSPEND; END WHILE (v < 3) DO v = v + 1; EXECUTE PROCEDURE q "
         "v, 1 RETURNING_VALUES :v; EXECUTE PROCEDURE r (:v) RETURNING_VALUES (v, :v); SELECT "
         "a FROM t INTO :v, v; POST_EVENT 'e'; EXCEPTION ex; INSERT INTO t VALUES (1); UPDATE "
         "t SET a = 1; DELETE FROM t; IF (v = 1) THEN BEGIN EXIT; END WHEN SQLCODE -803, ANY, "
         "TRQCODE lock, EXCEPTION ex DO EXIT; WHEN ANY DO BEGIN EXIT; END END",
         "CreateProcedure"},
        {"ALTER PROCEDURE p RETURNS AS BEGIN EXIT; END", "AlterProcedure"},
        {"DROP PROCEDURE p", "DropProcedure"},
        {"CREATE EXCEPTION e 'message'", "CreateException"},
        {"ALTER EXCEPTION e 'other'", "AlterException"},
        {"DROP EXCEPTION e", "DropException"},
        {"CREATE GENERATOR g", "CreateGenerator"},
        {"DECLARE FILTER f INPUT_TYPE 1 OUTPUT_TYPE -2 ENTRY_POINT 'e' MODULE_NAME 'm'",
         "DeclareFilter"},
        {"DROP FILTER f", "DropFilter"},
        {"CREATE SHADOW 1 MANUAL CONDITIONAL 's' LENGTH = 100 PAGES FILE 's2' FILE 's3'",
         "CreateShadow"},
        {"CREATE SHADOW 2 AUTO 's'", "CreateShadow"},
        {"DROP SHADOW 1", "DropShadow"},
        {"DECLARE EXTERNAL FUNCTION f INTEGER, CSTRING(20) CHARACTER SET x, BLOB RETURNS DOUBLE "
         "PRECISION BY VALUE ENTRY_POINT 'e' MODULE_NAME 'm'",
         "DeclareFunction"},
        {"DECLARE EXTERNAL FUNCTION g (CHAR(5)) RETURNS PARAMETER 1 ENTRY_POINT 'e' "
         "MODULE_NAME 'm'",
         "DeclareFunction"},
        {"DECLARE EXTERNAL FUNCTION h RETURNS (INTEGER) ENTRY_POINT 'e' MODULE_NAME 'm'",
         "DeclareFunction"},
        {"DROP EXTERNAL FUNCTION f", "DropFunction"},
        {"GRANT SELECT ON t TO u WITH GRANT OPTION", "Grant"},
        {"GRANT SELECT ON t TO PROCEDURE p, u", "Grant"},
        {"GRANT INSERT, UPDATE (a, b), DELETE ON TABLE t TO USER u, v", "Grant"},
        {"GRANT ALL PRIVILEGES ON t TO u, TRIGGER tr, VIEW v", "Grant"},
        {"GRANT EXECUTE ON PROCEDURE p TO u WITH GRANT OPTION", "Grant"},
        {"GRANT EXECUTE ON PROCEDURE p TO TRIGGER tr", "Grant"},
        {"REVOKE GRANT OPTION FOR SELECT ON t FROM u", "Revoke"},
        {"REVOKE GRANT OPTION FOR EXECUTE ON PROCEDURE p FROM u", "Revoke"},
        {"REVOKE ALL ON t FROM VIEW v", "Revoke"},
        {"REVOKE UPDATE ON t FROM u, v", "Revoke"},
        {"REVOKE EXECUTE ON PROCEDURE p FROM u, PROCEDURE q", "Revoke"},
        {"EXECUTE PROCEDURE p 1, ?, NULL", "ExecuteProcedure"},
        {"EXECUTE PROCEDURE p (1, -2, 'x')", "ExecuteProcedure"},
        {"EXECUTE PROCEDURE p", "ExecuteProcedure"},
        {"DEBUG 5", "Null"},
        {"DEBUG -3", "Null"},
        {"DEBUG -32768", "Null"},
        {"READ BLOB a FROM t FILTER FROM 1 TO ? MAXIMUM_SEGMENT 512", "ReadBlob"},
        {"READ BLOB a FROM t", "ReadBlob"},
        {"INSERT BLOB a INTO t FILTER TO -1 MAXIMUM_SEGMENT ?", "InsertBlob"},
        {"SET GENERATOR g TO -5", "SetGenerator"},
        {"ALTER INDEX i ACTIVE", "AlterIndex"},
        {"ALTER INDEX i INACTIVE", "AlterIndex"},
        {"SET STATISTICS INDEX i", "SetStatistics"},
        {"TRANSFORM SUM(a) SELECT b FROM t PIVOT c", "Transform"},
        {"TRANSFORM COUNT(*) SELECT b FROM t GROUP BY b PIVOT c IN (1, 'x')", "Transform"},
    };
    for (auto c : cases) {
        Parsed parsed(c.text);
        ASSERT_EQ(parsed.result, DBIERR_NONE) << c.text;
        EXPECT_EQ(PrintKind(parsed.tree->kind), c.kind) << c.text;
    }
}

// Numbers outside their range and repeated options are refused with 0x3001 while parsing.
TEST(GrammarTest, RangeAndOptionChecks) {
    const char* const cases[] = {
        "SELECT a FROM t ORDER BY 0",
        "SELECT a FROM t ORDER BY 40000",
        "CREATE TABLE t (a CHAR(0))",
        "CREATE TABLE t (a VARCHAR(32768))",
        "CREATE TABLE t (a DECIMAL(10, 32768))",
        "CREATE TABLE t (a FLOAT(5, 0))",
        "CREATE TABLE t (a BLOB(32768))",
        "DEBUG 40000",
        "DEBUG -32769",
        "CREATE SHADOW 0 's'",
        "CREATE DATABASE 'x' PAGE_SIZE 0",
        "CREATE DATABASE 'x' LOG_BUFFER_SIZE 65536",
        "CREATE DATABASE 'x' LOGFILE LOGFILE",
        "CREATE DATABASE 'x' LOGFILE BASE_NAME 'l' SIZE 50",
        "CREATE DATABASE 'x' LOGFILE ('a' SIZE 99) OVERFLOW 'b'",
        "ALTER DATABASE ADD LOGFILE ADD LOGFILE",
        "READ BLOB a FROM t MAXIMUM_SEGMENT 65536",
        "CREATE TRIGGER tr FOR t BEFORE INSERT POSITION 32768 AS BEGIN EXIT; END",
        "DECLARE EXTERNAL FUNCTION f CSTRING(0) RETURNS INTEGER ENTRY_POINT 'e' MODULE_NAME 'm'",
        "DECLARE FILTER f INPUT_TYPE 32768 OUTPUT_TYPE 1 ENTRY_POINT 'e' MODULE_NAME 'm'",
    };
    for (const char* text : cases) {
        Parsed parsed(text);
        EXPECT_EQ(parsed.result, DBIERR_NOTSUPPORTED) << text;
        EXPECT_TRUE(ErrorStoreEntries().empty()) << text;
    }
}

// A table reference with an argument list is refused, not read as something it is not.
TEST(GrammarTest, TableArgumentsAreRefused) {
    for (const char* text : {"SELECT a FROM t(1, 2)", "SELECT a FROM t(1) x, u"}) {
        Parsed parsed(text);
        EXPECT_EQ(parsed.result, DBIERR_NOTSUPPORTED) << text;
        auto errors = ErrorStoreEntries();
        ASSERT_EQ(errors.size(), 1u) << text;
        EXPECT_EQ(errors[0].context, QCTX_UNSUPPORTED);
        EXPECT_STREQ(errors[0].text, "t");
    }
}

struct SyntaxCase {
    const char* text;
    DBIResult code;
    const char* quoted;
    const char* line;
};

TEST(GrammarTest, SyntaxErrors) {
    const SyntaxCase cases[] = {
        // Empty texts and texts that end early.
        {"", QERR_ENDOFTEXT, "", "1"},
        {" \t ;;", QERR_ENDOFTEXT, "", "1"},
        // The rest of the statement is quoted raised to upper case.
        {"select a from", QERR_KEYWORDSYNTAX, "FROM", "1"},
        {"SELECT a FROM t where", QERR_KEYWORDSYNTAX, "WHERE", "1"},
        {"INSERT INTO t VALUES (1", QERR_ENDOFTEXT, "1", "1"},
        {"SELECT a FROM t WHERE a = 'open", QERR_ENDOFTEXT, "'OPEN", "1"},
        {"DROP INDEX i", QERR_ENDOFTEXT, "I", "1"},
        // Misplaced keywords.
        {"SELECT a FROM t WHERE ORDER BY a", QERR_KEYWORDSYNTAX, "ORDER", "1"},
        {"SELECT a, FROM t", QERR_KEYWORDSYNTAX, "FROM", "1"},
        {"FROM t", QERR_KEYWORDSYNTAX, "FROM", "1"},
        {"SELECT a FROM t; SELECT b FROM u", QERR_KEYWORDSYNTAX, "SELECT", "1"},
        // Unexpected tokens: the word before them is quoted.
        {"SELECT a b c", QERR_SYNTAX, "b ", "1"},
        {"SELECT a FROM t x y", QERR_SYNTAX, "x ", "1"},
        {"SELECT a\nFROM t\n  x y z", QERR_SYNTAX, "x ", "3"},
        {"SELECT a FROM t x #", QERR_SYNTAX, "x ", "1"},
        {"# SELECT", QERR_SYNTAX, "#", "1"},
        {"SELECT # FROM t", QERR_KEYWORDSYNTAX, "#", "1"},
        {"SELECT a\nFROM t\nWHERE a = = 1", QERR_KEYWORDSYNTAX, "=", "3"},
        // An IN list holds constants only; a subquery after IN or ANY has one value.
        {"SELECT a FROM t WHERE b IN (c, d)", QERR_KEYWORDSYNTAX, "c,", "1"},
        {"SELECT a FROM t WHERE x IN (SELECT a, b FROM t)", QERR_KEYWORDSYNTAX, ",", "1"},
        {"SELECT a FROM t WHERE x = ANY (SELECT * FROM t)", QERR_KEYWORDSYNTAX, "*", "1"},
    };
    for (const SyntaxCase& c : cases) {
        Parsed parsed(c.text);
        EXPECT_EQ(parsed.result, c.code) << c.text;
        auto errors = ErrorStoreEntries();
        ASSERT_EQ(errors.size(), 2u) << c.text;
        EXPECT_EQ(errors[0].context, QCTX_QUOTEDTEXT) << c.text;
        EXPECT_STREQ(errors[0].text, c.quoted) << c.text;
        EXPECT_EQ(errors[1].context, QCTX_LINENUMBER) << c.text;
        EXPECT_STREQ(errors[1].text, c.line) << c.text;
    }
}

std::string Repeat(const std::string& part, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += part;
    return text;
}

// The depth of a tree as the parser counts it (a node without node children is 1 deep), and
// whether the depths the parse kept in the nodes were cleared.
std::uint32_t TreeDepth(const ParseNode* node, bool* flagsClear) {
    if (node->kind != NodeKind::kLiteral && node->valueFlags != 0) *flagsClear = false;
    std::uint32_t below = 0;
    for (std::uint16_t slot = 0; slot < node->childCount; ++slot) {
        if (IsParseNode(node, slot)) {
            below = std::max(below, TreeDepth(AsNode(node->children[slot]), flagsClear));
        }
    }
    return below + 1;
}

struct LimitCase {
    std::string text;
    DBIResult code;
    const char* quoted; // the quoted text of a refused limit, null for any other code
};

// Deep input is refused with a code, never by running out of stack; a tree beyond the limits
// of the parse answers 0x3001 with the contexts of a syntax error, which name the place.
TEST(GrammarTest, DeepInputIsRefused) {
    const LimitCase cases[] = {
        {"SELECT " + Repeat("(", 100000) + "a" + Repeat(")", 100000) + " FROM t", DBIERR_OUTOFRANGE,
         nullptr},
        {"SELECT a FROM t WHERE " + Repeat("a = 1 OR ", 100000) + "a = 1", DBIERR_OUTOFRANGE,
         nullptr},
        {"SELECT " + Repeat("(", 16000) + "a" + Repeat(")", 16000), QERR_KEYWORDSYNTAX, nullptr},
        {"SELECT a FROM t WHERE " + Repeat("NOT ", 5000) + "a = 1", QERR_KEYWORDSYNTAX, nullptr},
        {"SELECT a FROM t WHERE " + Repeat("a = 1 OR ", 3000) + "a = 1", DBIERR_NOTSUPPORTED, "OR"},
        {"SELECT a FROM t WHERE " + Repeat("a || ", 5000) + "a = 1", DBIERR_NOTSUPPORTED, "||"},
        // 16,001 items: one more than a node holds.
        {"SELECT a FROM t WHERE a IN (" + Repeat("1,", 16000) + "1)", DBIERR_NOTSUPPORTED, ")"},
    };
    for (const LimitCase& c : cases) {
        Parsed parsed(c.text);
        EXPECT_EQ(parsed.result, c.code) << c.text.substr(0, 60);
        if (c.quoted == nullptr) continue;
        auto errors = ErrorStoreEntries();
        ASSERT_EQ(errors.size(), 2u) << c.text.substr(0, 60);
        EXPECT_EQ(errors[0].context, QCTX_QUOTEDTEXT);
        EXPECT_STREQ(errors[0].text, c.quoted) << c.text.substr(0, 60);
        EXPECT_EQ(errors[1].context, QCTX_LINENUMBER);
        EXPECT_STREQ(errors[1].text, "1");
    }
}

// The SELECT, its query list, the query and its select list stand above n additions over
// columns: n + 5 deep.
TEST(GrammarTest, TheDepthLimitIsExactlyAThousand) {
    auto additions = [](int n) { return "SELECT " + Repeat("a + ", n) + "a\nFROM t"; };
    Parsed deepest(additions(995));
    ASSERT_EQ(deepest.result, DBIERR_NONE);
    bool flagsClear = true;
    EXPECT_EQ(TreeDepth(deepest.tree, &flagsClear), 1000u);
    EXPECT_TRUE(flagsClear) << "a finished tree carries no depths";
    Parsed tooDeep(additions(996));
    EXPECT_EQ(tooDeep.result, DBIERR_NOTSUPPORTED);
    auto errors = ErrorStoreEntries();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].context, QCTX_LINENUMBER);
    EXPECT_STREQ(errors[1].text, "2");
}

TEST(GrammarTest, LongInputWithinTheLimitsParses) {
    const std::string cases[] = {
        "SELECT a FROM t WHERE " + Repeat("a = 1 AND ", 900) + "a = 1",
        "SELECT a FROM t WHERE a IN (" + Repeat("1,", 10000) + "1)",
        "SELECT " + Repeat("a, ", 5000) + "a FROM t",
        "SELECT a FROM t WHERE " + Repeat("(", 40) + "a = 1" + Repeat(")", 40),
        // Argument, USING and FOR UPDATE OF lists are flat lists like the others.
        "SELECT f(" + Repeat("1, ", 5000) + "1) FROM t",
        "SELECT a FROM t JOIN u USING (" + Repeat("a, ", 3000) + "a)",
        "SELECT a FROM t FOR UPDATE OF " + Repeat("a, ", 3000) + "a",
        // As many items as a node holds.
        "SELECT a FROM t WHERE a IN (" + Repeat("1,", 15999) + "1)",
    };
    for (const std::string& text : cases) {
        Parsed parsed(text);
        EXPECT_EQ(parsed.result, DBIERR_NONE) << text.substr(0, 60);
    }
    Parsed list(cases[1]);
    ASSERT_EQ(list.result, DBIERR_NONE);
    const ParseNode* in = AsNode(AsNode(AsNode(list.tree->children[0])->children[0])->children[3]);
    EXPECT_EQ(AsNode(in->children[1])->childCount, 10001);
}

// Field nodes of a table definition describe their columns to the engine core.
TEST(GrammarTest, FieldNodesDescribeTheirColumns) {
    Parsed parsed("CREATE TABLE t (a DECIMAL(15,2), b VARCHAR(20))");
    ASSERT_EQ(parsed.result, DBIERR_NONE);
    const ParseNode* elements = AsNode(parsed.tree->children[1]);
    FLDDesc descriptor{};
    auto field = [&](int i) {
        return reinterpret_cast<const QFieldNode*>(AsNode(elements->children[i])->children[0]);
    };
    ASSERT_EQ(GetFldType(field(0), &descriptor), 1);
    EXPECT_EQ(descriptor.type, FLD_BCD);
    EXPECT_EQ(descriptor.units1, 15);
    EXPECT_EQ(descriptor.units2, 2);
    EXPECT_EQ(descriptor.length, 34);
    ASSERT_EQ(GetFldType(field(1), &descriptor), 1);
    EXPECT_EQ(descriptor.type, FLD_ZSTRING);
    EXPECT_EQ(descriptor.units1, 20);
    EXPECT_EQ(descriptor.length, 21);
}

} // namespace
