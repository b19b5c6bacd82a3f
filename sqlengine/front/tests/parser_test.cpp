// The grammar: the trees that statements parse into, the texts it captures, the checks it makes
// while parsing, and the syntax errors it reports.
#include <gtest/gtest.h>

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
            if (child == 0 || BlockKindOf(child) != BK_PARSENODE) return PrintValue(child);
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
constexpr const char* QUERY = "0.0";
constexpr const char* SELECT_LIST = "0.0.1";
constexpr const char* FROM_LIST = "0.0.2";
constexpr const char* WHERE = "0.0.3";

#define A "(124 - a - - -)"
#define B "(124 - b - - -)"
#define C "(124 - c - - -)"
#define D "(124 - d - - -)"
#define T94 "(94 t - -)"
#define U94 "(94 u - -)"
#define QUERY_B_FROM_U "(97 - (56 " B ") (56 " U94 ") - - - - -)"

TEST(GrammarTest, Queries) {
    ExpectTrees({
        {"SELECT a FROM t", "", "(58 (56 (97 - (56 " A ") (56 " T94 ") - - - - -)) - -)"},
        {"SELECT a FROM t; ", "", "(58 (56 (97 - (56 " A ") (56 " T94 ") - - - - -)) - -)"},
        {"SELECT * FROM t", QUERY, "(97 - - (56 " T94 ") - - - - -)"},
        {"SELECT DISTINCT a FROM t", "0.0.0", "(101)"},
        {"SELECT ALL a, b c, d AS e FROM t", SELECT_LIST,
         "(56 " A " (131 " B " " C ") (131 " D " (124 - e - - -)))"},
        {"SELECT t.a, \"q\".b, t.\"c\", \"q\".\"d\", t.*, \"q\".* FROM t", SELECT_LIST,
         "(56 (124 t " A " - - -) (124 q " B " - 1 -) (124 t c 1 - -) (124 q d 1 1 -) "
         "(124 t - - - -) (124 q - - 1 -))"},
        {"SELECT o.t.a, o.\"q\".b, o.t.\"c\", o.\"q\".\"d\" FROM t", SELECT_LIST,
         "(56 (124 t " A " - - o) (124 q " B " - 1 o) (124 t c 1 - o) (124 q d 1 1 o))"},
        {"SELECT a, COUNT(*) FROM t GROUP BY a, b HAVING COUNT(*) > 1", QUERY,
         "(97 - (56 " A " (166)) (56 " T94 ") - (56 " A " " B ") (105 (166) 1) - -)"},
        {"SELECT a FROM t ORDER BY a, 2 DESC, b COLLATE x ASC", "1",
         "(56 (100 " A " - -) (100 (128 2) (101) -) (100 " B " - x))"},
        {"SELECT a FROM t ORDER BY 32767", "1", "(56 (100 (128 32767) - -))"},
        {"SELECT a FROM t FOR UPDATE", "2", "(101)"},
        {"SELECT a FROM t FOR UPDATE OF a", "2", A},
        {"SELECT a FROM t FOR UPDATE OF a, b", "2", "(56 " A " " B ")"},
        // The UNION ALL flag of a statement is that of its first UNION.
        {"SELECT a FROM t UNION ALL SELECT b FROM u UNION SELECT c FROM v", "0",
         "(56[1] (97 - (56 " A ") (56 " T94 ") - - - - -) " QUERY_B_FROM_U " (97 - (56 " C
         ") (56 (94 v - -)) - - - - -))"},
        {"SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v", "0",
         "(56 (97 - (56 " A ") (56 " T94 ") - - - - -) " QUERY_B_FROM_U " (97 - (56 " C
         ") (56 (94 v - -)) - - - - -))"},
        {"SELECT a FROM t PLAN JOIN (t NATURAL, u INDEX (i, j), v ORDER k)", "0.0.6",
         "(197 - (56 (198 (56 t) (200)) (198 (56 u) (201 (56 i j))) (198 (56 v) (202 k))))"},
        {"SELECT a FROM t PLAN SORT MERGE (t u NATURAL, MERGE (v NATURAL))", "0.0.6",
         "(197 (199) (56 (198 (56 t u) (200)) (197 (199) (56 (198 (56 v) (200))))))"},
    });
}

TEST(GrammarTest, TableReferences) {
    ExpectTrees({
        {"select a from t", FROM_LIST, "(56 " T94 ")"},
        {"SELECT a FROM t x", FROM_LIST, "(56 (94 t x -))"},
        {"SELECT a FROM t AS x", FROM_LIST, "(56 (92 t x - - -))"},
        {"SELECT a FROM 't'", FROM_LIST, "(56 (92 t - - 1 -))"},
        {"SELECT a FROM \"t\" x, 'u' AS y", FROM_LIST, "(56 (92 t x - 1 -) (92 u y - 1 -))"},
        {"SELECT a FROM o.t, o.\"u\" AS v, o.w x", FROM_LIST,
         "(56 (92 t - - - o) (92 u v - 1 o) (92 w x - - o))"},
        {"SELECT a FROM :db:t, :db:u AS v, :db:w x", FROM_LIST,
         "(56 (92 t - db - -) (92 u v db - -) (92 w x db - -))"},
    });
}

#define JOIN_PQ "(103 (124 - p - - -) (124 - q - - -))"
#define JOIN_RS "(103 (124 - r - - -) (124 - s - - -))"
#define V94 "(94 v - -)"

TEST(GrammarTest, Joins) {
    ExpectTrees({
        {"SELECT a FROM t JOIN u ON p = q", FROM_LIST,
         "(56 (102 " T94 " (169) " U94 " " JOIN_PQ " -))"},
        {"SELECT a FROM t INNER JOIN u ON p = q", FROM_LIST,
         "(56 (102 " T94 " (169) " U94 " " JOIN_PQ " -))"},
        {"SELECT a FROM t LEFT OUTER JOIN u USING (a, b, c)", FROM_LIST,
         "(56 (102 " T94 " (170) " U94 " - (56 (56 " A " " B ") " C ")))"},
        {"SELECT a FROM t RIGHT JOIN u USING (a)", FROM_LIST,
         "(56 (102 " T94 " (171) " U94 " - " A "))"},
        // Each ON behind its own join: left-associative.
        {"SELECT a FROM t RIGHT JOIN u ON p = q FULL OUTER JOIN v ON r = s", FROM_LIST,
         "(56 (102 (102 " T94 " (171) " U94 " " JOIN_PQ " -) (172) " V94 " " JOIN_RS " -))"},
        // Two ONs at the end: the inner join nests to the right.
        {"SELECT a FROM t JOIN u JOIN v ON p = q ON r = s", FROM_LIST,
         "(56 (102 " T94 " (169) (102 " U94 " (169) " V94 " " JOIN_PQ " -) " JOIN_RS " -))"},
        // After a natural join, a join without a type takes it as its left input ...
        {"SELECT a FROM t NATURAL JOIN u JOIN v ON p = q", FROM_LIST,
         "(56 (102 (102 " T94 " (169) " U94 " - -) (169) " V94 " " JOIN_PQ " -))"},
        {"SELECT a FROM t NATURAL JOIN u NATURAL JOIN v", FROM_LIST,
         "(56 (102 (102 " T94 " (169) " U94 " - -) (169) " V94 " - -))"},
        // ... and one with a type nests into its right input.
        {"SELECT a FROM t NATURAL JOIN u LEFT JOIN v ON p = q", FROM_LIST,
         "(56 (102 " T94 " (169) (102 " U94 " (170) " V94 " " JOIN_PQ " -) - -))"},
        {"SELECT a FROM t FULL NATURAL JOIN u", FROM_LIST, "(56 (102 " T94 " (172) " U94 " - -))"},
        {"SELECT a FROM (t JOIN u ON p = q), v", FROM_LIST,
         "(56 (102 " T94 " (169) " U94 " " JOIN_PQ " -) " V94 ")"},
    });
}

TEST(GrammarTest, Values) {
    ExpectTrees({
        // Unary minus binds like binary minus; || binds tighter than *, COLLATE tighter still.
        {"SELECT -a * b, a - b - c, a || b * c, a || b COLLATE x, +a FROM t", SELECT_LIST,
         "(56 (140 (138 " A " " B ")) (137 (137 " A " " B ") " C ") (138 (141 " A " " B ") " C
         ") (141 " A " (151 x " B ")) " A ")"},
        {"SELECT a / b + c, (a + b) * c FROM t", SELECT_LIST,
         "(56 (136 (139 " A " " B ") " C ") (138 (136 " A " " B ") " C "))"},
        {"SELECT ?, :p, USER, RDB$DB_KEY, t.RDB$DB_KEY, VALUE FROM t", SELECT_LIST,
         "(56 (126) (134 p) (132) (144) (144 t) (123))"},
        {"SELECT 5, 1.5, 2147483648, 'it''s', _latin1'y', (a) FROM t", SELECT_LIST,
         "(56 5 #1.5 #2147483648 'it's' _latin1'y' " A ")"},
        {"SELECT f(a, b, c), g(), h(a) FROM t", SELECT_LIST,
         "(56 (145 f (56 (56 " A " " B ") " C ")) (145 g) (145 h " A "))"},
        {"SELECT COUNT(*), COUNT(a), COUNT(ALL a), COUNT(DISTINCT a), SUM(a), "
         "SUM(DISTINCT a), AVG(a), AVG(DISTINCT a), MIN(a), MIN(DISTINCT a), MAX(DISTINCT a) "
         "FROM t",
         SELECT_LIST,
         "(56 (166) (166 " A ") (166 " A ") (166 " A " -) (165 " A ") (165 " A " -) (162 " A
         ") (162 " A " -) (164 " A ") (164 " A ") (163 " A "))"},
        {"SELECT CAST(a AS INTEGER), CAST(b AS VARCHAR(5)), UPPER(a), LOWER(a) FROM t", SELECT_LIST,
         "(56 (146 {$FIELD 9 p-899 s-899 l1} " A ") (146 {$FIELD 3 p0 s0 l5} " B ") (147 " A
         ") (148 " A "))"},
        {"SELECT SUBSTRING(a FROM 2), SUBSTRING(a FROM 2 FOR 3), GEN_ID(g, 1) FROM t", SELECT_LIST,
         "(56 (149 " A " 2) (149 " A " 2 3) (152 g 1))"},
        {"SELECT EXTRACT(YEAR FROM a), EXTRACT(TIMEZONE_MINUTE FROM a) FROM t", SELECT_LIST,
         "(56 (153 1 " A ") (153 8 " A "))"},
        {"SELECT TRIM(a), TRIM(c FROM a), TRIM(LEADING FROM a), TRIM(TRAILING c FROM a), "
         "TRIM(BOTH FROM a) FROM t",
         SELECT_LIST,
         "(56 (150 " A ") (150 " A " " C ") (150 " A " (56 2)) (150 (56 " A " " C ") (56 3)) "
         "(150 " A " (56 1)))"},
        {"SELECT a[1, 2], (SELECT b FROM u) FROM t", SELECT_LIST,
         "(56 (135 " A " (56 1 2)) " QUERY_B_FROM_U ")"},
    });
}

TEST(GrammarTest, SearchConditions) {
    ExpectTrees({
        {"SELECT a FROM t WHERE NOT a = b AND c = d", WHERE,
         "(112 (116 (103 " A " " B ")) (103 " C " " D "))"},
        {"SELECT a FROM t WHERE a = b OR c = d AND a = c", WHERE,
         "(113 (103 " A " " B ") (112 (103 " C " " D ") (103 " A " " C ")))"},
        {"SELECT a FROM t WHERE (a = b OR c = d) AND NOT (a = c)", WHERE,
         "(112 (113 (103 " A " " B ") (103 " C " " D ")) (116 (103 " A " " C ")))"},
        {"SELECT a FROM t WHERE a - b - c = 1", WHERE, "(103 (137 (137 " A " " B ") " C ") 1)"},
        {"SELECT a FROM t WHERE a < 1", WHERE, "(108 " A " 1)"},
        {"SELECT a FROM t WHERE a > 1", WHERE, "(105 " A " 1)"},
        {"SELECT a FROM t WHERE a >= 1", WHERE, "(106 " A " 1)"},
        {"SELECT a FROM t WHERE a <= 1", WHERE, "(107 " A " 1)"},
        {"SELECT a FROM t WHERE a !> 3", WHERE, "(107 " A " 3)"},
        {"SELECT a FROM t WHERE a ~< 3", WHERE, "(106 " A " 3)"},
        {"SELECT a FROM t WHERE a <> 1 OR a ^= 2", WHERE, "(113 (104 " A " 1) (104 " A " 2))"},
        {"SELECT a FROM t WHERE a BETWEEN 1 AND b + 1 AND c = d", WHERE,
         "(112 (109 " A " 1 (136 " B " 1)) (103 " C " " D "))"},
        {"SELECT a FROM t WHERE a NOT BETWEEN 1 AND 2", WHERE, "(116 (109 " A " 1 2))"},
        {"SELECT a FROM t WHERE a LIKE 'x%' OR a NOT LIKE b ESCAPE '!'", WHERE,
         "(113 (110 " A " 'x%') (116 (110 " A " " B " '!')))"},
        {"SELECT a FROM t WHERE a IN (1, -2, ?, USER, 'x', 1.5)", WHERE,
         "(118 " A " (56 1 (140 2) (126) (132) 'x' #1.5))"},
        {"SELECT a FROM t WHERE a NOT IN (SELECT b FROM u)", WHERE,
         "(116 (118 " A " " QUERY_B_FROM_U "))"},
        {"SELECT a FROM t WHERE a IS NULL AND b IS NOT NULL", WHERE,
         "(112 (111 " A ") (116 (111 " B ")))"},
        {"SELECT a FROM t WHERE a = ANY (SELECT b FROM u)", WHERE,
         "(114 " A " " QUERY_B_FROM_U " (103))"},
        {"SELECT a FROM t WHERE a !> ALL (SELECT b FROM u)", WHERE,
         "(115 " A " " QUERY_B_FROM_U " (116 (105)))"},
        {"SELECT a FROM t WHERE a !< SOME (SELECT b FROM u)", WHERE,
         "(114 " A " " QUERY_B_FROM_U " (116 (108)))"},
        {"SELECT a FROM t WHERE a <> ALL (SELECT DISTINCT b FROM u)", WHERE,
         "(115 " A " (97 (101) (56 " B ") (56 " U94 ") - - - - -) (104))"},
        {"SELECT a FROM t WHERE EXISTS (SELECT * FROM u) OR EXISTS (SELECT a, b FROM u)", WHERE,
         "(113 (160 (97 - - (56 " U94 ") - - - - -)) (160 (97 - (56 " A " " B ") (56 " U94
         ") - - - - -)))"},
        {"SELECT a FROM t WHERE SINGULAR (SELECT b FROM u)", WHERE, "(161 " QUERY_B_FROM_U ")"},
        {"SELECT a FROM t WHERE a CONTAINING 'x' AND a NOT CONTAINING 'y'", WHERE,
         "(112 (119 " A " 'x') (116 (119 " A " 'y')))"},
        {"SELECT a FROM t WHERE a STARTING 'x' OR a STARTING WITH 'y' OR a NOT STARTING b", WHERE,
         "(113 (113 (120 " A " 'x') (120 " A " 'y')) (116 (120 " A " " B ")))"},
        {"SELECT a FROM t WHERE a NOT STARTING WITH 'x'", WHERE, "(116 (120 " A " 'x'))"},
        // A single value without alias in a parenthesised SELECT of a comparison is scalar.
        {"SELECT a FROM t WHERE b = (SELECT c FROM u)", WHERE,
         "(103 " B " (97 - (56 " C ") (56 " U94 ") - - - - 1))"},
        {"SELECT a FROM t WHERE b = (SELECT c, d FROM u)", WHERE,
         "(103 " B " (97 - (56 " C " " D ") (56 " U94 ") - - - - -))"},
        {"SELECT a FROM t WHERE b = (SELECT c AS e FROM u)", WHERE,
         "(103 " B " (97 - (56 (131 " C " (124 - e - - -))) (56 " U94 ") - - - - -))"},
    });
}

#define T92 "(92 t - - - -)"

TEST(GrammarTest, DataManipulation) {
    ExpectTrees({
        {"INSERT INTO t (a, b) VALUES (1, NULL)", "",
         "(59 " T92 " (56 " A " " B ") (56 1 (143)) -)"},
        {"INSERT INTO t VALUES ('x')", "", "(59 " T92 " - (56 'x') -)"},
        {"INSERT INTO o.t (a) SELECT b FROM u", "",
         "(59 (92 t - - - o) (56 " A ") - " QUERY_B_FROM_U ")"},
        {"DELETE FROM t", "", "(60 " T92 " - -)"},
        {"DELETE FROM t x WHERE a = 1", "", "(60 (92 t x - - -) (103 " A " 1) -)"},
        {"DELETE FROM :db:t WHERE CURRENT OF c", "", "(60 (92 t - db - -) - (90 c - -))"},
        {"UPDATE t x SET a = 1, b = NULL WHERE c = 2", "",
         "(61 (92 t x - - -) (56 (71 1 " A ") (71 (143) " B ")) (103 " C " 2) -)"},
        {"UPDATE o.t AS x SET a = b WHERE CURRENT OF c", "",
         "(61 (92 t x - - o) (56 (71 " B " " A ")) - (90 c - -))"},
    });
}

TEST(GrammarTest, DataTypes) {
    struct {
        const char* type;
        const char* field;
    } const cases[] = {
        {"INTEGER", "{a 9 p-899 s-899 l1}"},
        {"INT", "{a 9 p-899 s-899 l1}"},
        {"SMALLINT", "{a 8 p-899 s-899 l1}"},
        {"DATE", "{a 16 p-899 s-899 l1}"},
        {"TIME", "{a 20 p-899 s-899 l1}"},
        {"TIMESTAMP", "{a 21 p-899 s-899 l1}"},
        {"BOOLEAN", "{a 22 p-899 s-899 l1}"},
        {"MONEY", "{a 19 p-899 s-899 l1}"},
        {"AUTOINC", "{a 23 p-899 s-899 l1}"},
        {"DECIMAL", "{a 14 p-899 s-899 l1}"},
        {"DECIMAL(10)", "{a 14 p10 s0 l1}"},
        {"DEC(10, 2)", "{a 14 p10 s2 l1}"},
        {"NUMERIC(10,2)", "{a 15 p10 s2 l1}"},
        {"NUMERIC", "{a 15 p-899 s-899 l1}"},
        {"CHAR", "{a 1 p0 s0 l1}"},
        {"CHARACTER(10)", "{a 1 p0 s0 l10}"},
        {"VARCHAR(20) CHARACTER SET win1252", "{a 3 p0 s0 l20 cs:win1252}"},
        {"CHARACTER VARYING(20)", "{a 3 p0 s0 l20}"},
        {"CHAR VARYING(7)", "{a 3 p0 s0 l7}"},
        {"NCHAR", "{a 1 p0 s0 l1 f8}"},
        {"NATIONAL CHAR(4)", "{a 1 p0 s0 l4 f8}"},
        {"NATIONAL CHARACTER VARYING(5)", "{a 3 p0 s0 l5 f8}"},
        {"FLOAT", "{a 13 p-899 s-899 l1}"},
        {"FLOAT(5)", "{a 13 p5 s0 l1}"},
        {"FLOAT(5, 2)", "{a 13 p5 s2 l1}"},
        {"LONG FLOAT(5)", "{a 13 p8 s0 l1}"},
        {"REAL", "{a 11 p4 s0 l1}"},
        {"DOUBLE PRECISION", "{a 12 p8 s0 l1}"},
        {"BLOB", "{a 17 p1 s0 l1}"},
        {"BLOB(80)", "{a 17 p80 s0 l1}"},
        {"BLOB(80, 1)", "{a 17 p80 s0 l1 st1}"},
        {"BLOB(, 2)", "{a 17 p1 s0 l1 st2}"},
        {"BYTES", "{a 4 p0 s0 l1}"},
        {"BYTES(4)", "{a 4 p0 s0 l4}"},
        {"INTEGER[5]", "{a 9 p-899 s-899 l1 e9 d1(56 1 5)}"},
        {"INTEGER[0]", "{a 9 p-899 s-899 l1 e9 d1(56 0 1)}"},
        {"INTEGER[-2]", "{a 9 p-899 s-899 l1 e9 d1(56 -2 1)}"},
        {"INTEGER[2:4, 3]", "{a 9 p-899 s-899 l1 e9 d2(56 2 4 1 3)}"},
        {"CHAR(3)[2] CHARACTER SET x", "{a 1 p0 s0 l3 e1 d1(56 1 2) cs:x}"},
    };
    for (auto c : cases) {
        Parsed parsed(std::string("CREATE TABLE t (a ") + c.type + ")");
        ASSERT_EQ(parsed.result, DBIERR_NONE) << c.type;
        EXPECT_EQ(parsed.At("1.0.0"), c.field) << c.type;
    }
}

#define FIELD_A "{a 9 p-899 s-899 l1}"

TEST(GrammarTest, TablesAndConstraints) {
    ExpectTrees({
        {"CREATE TABLE t (a INTEGER, b CHAR(10) NOT NULL, PRIMARY KEY (a))", "",
         "(14 " T92 " (56 (17 " FIELD_A " - , - - - -) (17 {b 1 p0 s0 l10} - NOT (56 (47 - "
         "(143))) - - -) (47 - (49 (56 " A ")))) -)"},
        {"CREATE TABLE t EXTERNAL FILE 'f.dat' (a INTEGER UNIQUE PRIMARY KEY)", "",
         "(14 " T92 " (56 (17 " FIELD_A " - UNIQUE (56 (47 - (117)) (47 - (49))) - - -)) f.dat)"},
        {"CREATE TABLE t EXTERNAL 'f' (a INTEGER)", "2", "f"},
        {"CREATE TABLE t (a INTEGER CONSTRAINT r REFERENCES u (b), FOREIGN KEY (a) REFERENCES "
         "u, UNIQUE (a), CONSTRAINT k PRIMARY KEY (a, b))",
         "1",
         "(56 (17 " FIELD_A " - CONSTRAINT (56 (47 r (50 (56 " A ") (92 u - - - -) (56 " B
         ")))) - - -) (47 - (50 (56 " A ") (92 u - - - -) -)) (47 - (117 (56 " A "))) (47 k "
         "(49 (56 " A " " B "))))"},
        {"CREATE TABLE t (a CHAR(2) COLLATE de)", "1.0", "(17 {a 1 p0 s0 l2} - COLLATE - de - -)"},
        {"CREATE UNIQUE DESC INDEX i ON t (a, b)", "",
         "(20 (117) (101) i " T92 " (56 " A " " B "))"},
        {"CREATE ASC INDEX i ON o.t a, b", "", "(20 - - i (92 t - - - o) (56 " A " " B "))"},
        {"DROP INDEX t.i", "", "(21 " T92 " i)"},
        {"DROP INDEX t.PRIMARY", "", "(21 " T92 " -)"},
        {"DROP INDEX :db:t.\"i\"", "", "(21 (92 t - db - -) i)"},
        {"DROP INDEX 't'.i", "", "(21 (92 t - - 1 -) i)"},
        {"DROP TABLE o.t", "", "(16 (92 t - - - o))"},
        {"ALTER TABLE t DROP a, DROP COLUMN b, DROP CONSTRAINT c, ADD d INTEGER, ADD COLUMN e "
         "CHAR(2), ADD UNIQUE (d)",
         "",
         "(15 " T92 " (56 " A " " B " (48 c) (17 {d 9 p-899 s-899 l1} - , - - - -) (17 {e 1 p0 "
         "s0 l2} - , - - - -) (47 - (117 (56 " D ")))))"},
    });
}

// Captured source texts are exactly the characters written, blanks included.
TEST(GrammarTest, CapturedTexts) {
    ExpectTrees({
        {"CREATE TABLE t (a INTEGER DEFAULT 5 NOT NULL)", "1.0",
         "(17 " FIELD_A " 5 \"DEFAULT 5\" (56 (47 - (143))) - - -)"},
        {"CREATE TABLE t (a CHAR(2) DEFAULT 'x')", "1.0",
         "(17 {a 1 p0 s0 l2} 'x' \"DEFAULT 'x'\" - - - -)"},
        {"CREATE TABLE t (a INTEGER DEFAULT  -1)", "1.0",
         "(17 " FIELD_A " (140 1) \"DEFAULT  -1\" - - - -)"},
        {"CREATE TABLE t (a CHAR(8) DEFAULT USER, b INTEGER DEFAULT NULL)", "1",
         "(56 (17 {a 1 p0 s0 l8} (132) \"DEFAULT USER\" - - - -) (17 "
         "{b 9 p-899 s-899 l1} "
         "(143) \"DEFAULT NULL\" - - - -))"},
        {"CREATE TABLE t (a dom DEFAULT 0, b dom  , c dom)", "1",
         "(56 (17 {a 0 p0 s0 l1} 0 \" DEFAULT 0\" - - (10 (124 - dom - - -) - - - -) -) (17 {b 0 "
         "p0 s0 l1} - \"  ,\" - - (10 (124 - dom - - -) - - - -) -) (17 {c 0 p0 s0 l1} - \")\" - "
         "- (10 (124 - dom - - -) - - - -) -))"},
        {"CREATE TABLE t (a INTEGER CHECK (a > 0), CONSTRAINT c CHECK ( a  <  9 ))", "1",
         "(56 (17 " FIELD_A " - CHECK (56 (47 - (24 \"\" - - - (105 " A " 0) - \"CHECK (a > "
         "0)\" - -))) - - -) (47 c (24 \"\" - - - (108 " A " 9) - \"CHECK ( a  <  9 )\" - -)))"},
        {"CREATE TABLE t (a INTEGER, b COMPUTED BY (a * 2), c INTEGER COMPUTED (a+1))", "1",
         "(56 (17 " FIELD_A " - , - - - -) (17 {b 0 p0 s0 l1 f1} - - - - - (196 (138 " A
         " 2) \"(a * 2)\")) (17 {c 9 p-899 s-899 l1 f1} - - - - - (196 (136 " A " 1) \"(a+1)\")))"},
        {"CREATE VIEW v (a, b) AS SELECT a, b FROM t WITH CHECK OPTION", "",
         "(22 v (56 " A " " B ") (58 (97 - (56 " A " " B ") (56 " T94
         ") - - - - -) -) (24 \"\" - - - - - - - -) \" SELECT a, b FROM t WITH CHECK OPTION\")"},
        {"CREATE VIEW v AS SELECT a FROM t  ", "",
         "(22 v - (58 (97 - (56 " A ") (56 " T94 ") - - - - -) -) - \" SELECT a FROM t  \")"},
        {"CREATE VIEW v AS SELECT a FROM t; ", "4", "\" SELECT a FROM t\""},
        // The check option is kept whole when blanks follow it.
        {"CREATE VIEW v AS SELECT a FROM t WITH CHECK OPTION  ", "4",
         "\" SELECT a FROM t WITH CHECK OPTION\""},
        {"DROP VIEW v", "", "(23 v)"},
    });
}

TEST(GrammarTest, OtherStatementsParseToTheirRootKinds) {
    struct {
        const char* text;
        std::uint32_t kind;
    } const cases[] = {
        {"COMMIT", 1},
        {"COMMIT WORK RETAIN SNAPSHOT", 1},
        {"COMMIT RETAIN", 1},
        {"ROLLBACK WORK", 2},
        {"ROLLBACK", 2},
        {"SET TRANSACTION", 3},
        {"SET TRANSACTION READ ONLY NO WAIT", 3},
        {"SET TRANSACTION READ WRITE WAIT ISOLATION LEVEL READ COMMITTED NO RECORD_VERSION "
         "RESERVING t, u FOR SHARED READ, v FOR WRITE",
         3},
        {"SET TRANSACTION SNAPSHOT TABLE STABILITY READ UNCOMMITTED", 3},
        {"CREATE DATABASE 'x.gdb' PAGE_SIZE = 4096 LENGTH 10 PAGES USER 'u' PASSWORD 'p' SET "
         "NAMES 'n' FILE 'y.gdb' STARTING AT PAGE 100 LENGTH = 50 PAGE DEFAULT CHARACTER SET w",
         9},
        {"CREATE SCHEMA 'x' LOGFILE ('l1' SIZE 200, 'l2') OVERFLOW 'l3' NUM_LOG_BUFFERS 4 "
         "LOG_BUFFER_SIZE 65535 GROUP_COMMIT_WAIT_TIME 1 CHECK_POINT_LENGTH = 9",
         9},
        {"CREATE DATABASE 'x' LOGFILE BASE_NAME 'l' SIZE 0 SIZE 100", 9},
        {"CREATE DOMAIN d AS INTEGER DEFAULT 0 NOT NULL CHECK (VALUE > 0) COLLATE c", 10},
        {"CREATE DOMAIN d CHAR(3)", 10},
        {"ALTER DOMAIN d SET DEFAULT 1 DROP CONSTRAINT ADD CHECK (VALUE < 9) DROP DEFAULT SET", 11},
        {"ALTER DOMAIN d ADD CONSTRAINT CHECK (VALUE <> 3)", 11},
        {"DROP DOMAIN d", 12},
        {"ALTER DATABASE ADD FILE 'z' STARTING 10 FILE 'w' SET GROUP_COMMIT_WAIT_TIME 5, "
         "LOG_BUFFER_SIZE = 4096",
         13},
        {"ALTER DATABASE DROP LOGFILE ADD LOGFILE", 13},
        {"CREATE TRIGGER tr FOR t ACTIVE BEFORE INSERT POSITION 1 AS BEGIN new.a = 1; END", 25},
        {"CREATE TRIGGER tr FOR t AFTER DELETE AS DECLARE VARIABLE v INTEGER; BEGIN EXIT; END", 25},
        {"ALTER TRIGGER tr INACTIVE", 26},
        {"ALTER TRIGGER tr BEFORE UPDATE POSITION 2 AS BEGIN SUSPEND; END", 26},
        {"DROP TRIGGER tr", 27},
        {"CREATE PROCEDURE p (a INTEGER) RETURNS (b INTEGER) AS BEGIN SUSPEND; END", 31},
        {"CREATE PROCEDURE p (a CHAR(2), b DECIMAL(5, 2)) AS DECLARE VARIABLE v INTEGER; "
         "DECLARE VARIABLE w BLOB; BEGIN FOR SELECT a FROM t INTO :v AS CURSOR c DO BEGIN IF "
         "(v > 1) THEN EXIT; ELSE SUSPEND; END WHILE (v < 3) DO v = v + 1; EXECUTE PROCEDURE q "
         "v, 1 RETURNING_VALUES :v; EXECUTE PROCEDURE r (:v) RETURNING_VALUES (v, :v); SELECT "
         "a FROM t INTO :v, v; POST_EVENT 'e'; EXCEPTION ex; INSERT INTO t VALUES (1); UPDATE "
         "t SET a = 1; DELETE FROM t; IF (v = 1) THEN BEGIN EXIT; END WHEN SQLCODE -803, ANY, "
         "TRQCODE lock, EXCEPTION ex DO EXIT; WHEN ANY DO BEGIN EXIT; END END",
         31},
        {"ALTER PROCEDURE p RETURNS AS BEGIN EXIT; END", 32},
        {"DROP PROCEDURE p", 33},
        {"CREATE EXCEPTION e 'message'", 34},
        {"ALTER EXCEPTION e 'other'", 35},
        {"DROP EXCEPTION e", 36},
        {"CREATE GENERATOR g", 37},
        {"DECLARE FILTER f INPUT_TYPE 1 OUTPUT_TYPE -2 ENTRY_POINT 'e' MODULE_NAME 'm'", 39},
        {"DROP FILTER f", 40},
        {"CREATE SHADOW 1 MANUAL CONDITIONAL 's' LENGTH = 100 PAGES FILE 's2' FILE 's3'", 41},
        {"CREATE SHADOW 2 AUTO 's'", 41},
        {"DROP SHADOW 1", 42},
        {"DECLARE EXTERNAL FUNCTION f INTEGER, CSTRING(20) CHARACTER SET x, BLOB RETURNS DOUBLE "
         "PRECISION BY VALUE ENTRY_POINT 'e' MODULE_NAME 'm'",
         43},
        {"DECLARE EXTERNAL FUNCTION g (CHAR(5)) RETURNS PARAMETER 1 ENTRY_POINT 'e' "
         "MODULE_NAME 'm'",
         43},
        {"DECLARE EXTERNAL FUNCTION h RETURNS (INTEGER) ENTRY_POINT 'e' MODULE_NAME 'm'", 43},
        {"DROP EXTERNAL FUNCTION f", 44},
        {"GRANT SELECT ON t TO u WITH GRANT OPTION", 45},
        {"GRANT SELECT ON t TO PROCEDURE p, u", 45},
        {"GRANT INSERT, UPDATE (a, b), DELETE ON TABLE t TO USER u, v", 45},
        {"GRANT ALL PRIVILEGES ON t TO u, TRIGGER tr, VIEW v", 45},
        {"GRANT EXECUTE ON PROCEDURE p TO u WITH GRANT OPTION", 45},
        {"GRANT EXECUTE ON PROCEDURE p TO TRIGGER tr", 45},
        {"REVOKE GRANT OPTION FOR SELECT ON t FROM u", 46},
        {"REVOKE GRANT OPTION FOR EXECUTE ON PROCEDURE p FROM u", 46},
        {"REVOKE ALL ON t FROM VIEW v", 46},
        {"REVOKE UPDATE ON t FROM u, v", 46},
        {"REVOKE EXECUTE ON PROCEDURE p FROM u, PROCEDURE q", 46},
        {"EXECUTE PROCEDURE p 1, ?, NULL", 72},
        {"EXECUTE PROCEDURE p (1, -2, 'x')", 72},
        {"EXECUTE PROCEDURE p", 72},
        {"DEBUG 5", 143},
        {"DEBUG -3", 143},
        {"DEBUG -32768", 143},
        {"READ BLOB a FROM t FILTER FROM 1 TO ? MAXIMUM_SEGMENT 512", 167},
        {"READ BLOB a FROM t", 167},
        {"INSERT BLOB a INTO t FILTER TO -1 MAXIMUM_SEGMENT ?", 168},
        {"SET GENERATOR g TO -5", 203},
        {"ALTER INDEX i ACTIVE", 204},
        {"ALTER INDEX i INACTIVE", 204},
        {"SET STATISTICS INDEX i", 207},
        {"TRANSFORM SUM(a) SELECT b FROM t PIVOT c", 209},
        {"TRANSFORM COUNT(*) SELECT b FROM t GROUP BY b PIVOT c IN (1, 'x')", 209},
    };
    for (auto c : cases) {
        Parsed parsed(c.text);
        ASSERT_EQ(parsed.result, DBIERR_NONE) << c.text;
        EXPECT_EQ(parsed.tree->kind, c.kind) << c.text;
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
        {"SELECT a FROM", QERR_KEYWORDSYNTAX, "FROM", "1"},
        {"SELECT a FROM t WHERE", QERR_KEYWORDSYNTAX, "WHERE", "1"},
        {"INSERT INTO t VALUES (1", QERR_ENDOFTEXT, "1", "1"},
        {"SELECT a FROM t WHERE a = 'open", QERR_ENDOFTEXT, "'open", "1"},
        {"DROP INDEX i", QERR_ENDOFTEXT, "i", "1"},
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

// Deep input is refused with a code, never by running out of stack.
TEST(GrammarTest, DeepInputIsRefused) {
    struct {
        std::string text;
        DBIResult code;
    } const cases[] = {
        {"SELECT " + Repeat("(", 100000) + "a" + Repeat(")", 100000) + " FROM t",
         DBIERR_OUTOFRANGE},
        {"SELECT a FROM t WHERE " + Repeat("a = 1 OR ", 100000) + "a = 1", DBIERR_OUTOFRANGE},
        {"SELECT " + Repeat("(", 16000) + "a" + Repeat(")", 16000), QERR_KEYWORDSYNTAX},
        {"SELECT a FROM t WHERE " + Repeat("a = 1 OR ", 3000) + "a = 1", DBIERR_NOTSUPPORTED},
        {"SELECT a FROM t WHERE " + Repeat("NOT ", 5000) + "a = 1", QERR_KEYWORDSYNTAX},
        {"SELECT a FROM t WHERE " + Repeat("a || ", 5000) + "a = 1", DBIERR_NOTSUPPORTED},
        {"SELECT f(" + Repeat("1, ", 5000) + "1) FROM t", DBIERR_NOTSUPPORTED},
        {"SELECT a FROM t WHERE a IN (" + Repeat("1,", 16001) + "1)", DBIERR_NOTSUPPORTED},
    };
    for (const auto& c : cases) {
        Parsed parsed(c.text);
        EXPECT_EQ(parsed.result, c.code) << c.text.substr(0, 60);
    }
}

TEST(GrammarTest, LongInputWithinTheLimitsParses) {
    const std::string cases[] = {
        "SELECT a FROM t WHERE " + Repeat("a = 1 AND ", 900) + "a = 1",
        "SELECT a FROM t WHERE a IN (" + Repeat("1,", 10000) + "1)",
        "SELECT " + Repeat("a, ", 5000) + "a FROM t",
        "SELECT a FROM t WHERE " + Repeat("(", 40) + "a = 1" + Repeat(")", 40),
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
