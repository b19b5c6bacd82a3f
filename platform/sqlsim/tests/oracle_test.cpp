// The simulated Oracle server on sessions of the core: logon, the statement table with its ORA
// numbers, the driver's dictionary queries verbatim on versions 6 and 7, transactions, locks
// and the call block.
#include "oracle.h"

#include "fixture.h"

using namespace sqlsim;
using namespace sqlsim::ora;
using namespace sqlsim_tests;

// Drives sessions of the simulated Oracle server and turns each outcome into plain data that a
// table of cases can state: an error number and the rows as text. A test creates the fixture
// schema, logs on, and hands statements to Run, which parses, executes and formats them; Types
// stops after the parse and reports the column types. The helpers lock the core mutex themselves,
// while a test that calls the session directly takes its own Guard. One test calls Run while
// holding such a Guard, so the mutex has to let the thread that owns it lock it again.
class OracleTest : public SimTest {
public:
    // A refused logon is recorded as a test failure and answered with nullptr, because the ASSERT
    // macros cannot be used in a function that returns a value. Callers therefore assert on the
    // pointer before they use the session.
    Session* Logon(const char* connect = "ORA7", const char* user = "scott",
                   const char* password = "tiger") {
        Guard g(CoreMutex());
        try {
            return ora::Logon(connect, user, password);
        } catch (OraError& e) {
            ADD_FAILURE() << "ORA-" << e.number << ": " << e.text;
            return nullptr;
        }
    }
    // The mirror of Logon for tests that expect a refusal: the error number is the result and 0
    // stands for a logon that went through, so neither outcome fails the test by itself.
    static int LogonError(const char* connect, const char* user, const char* password) {
        Guard g(CoreMutex());
        try {
            ora::Logon(connect, user, password);
            return 0;
        } catch (OraError& e) {
            return e.number;
        }
    }
    // The error number of a statement (0 for none) and the rows of a query, '|' between columns.
    static std::pair<int, std::string> Run(Session* s, const std::string& sql,
                                           const std::map<std::string, Value>& binds = {}) {
        // The lock is held until the rows are formatted, not just for the execution, so reading
        // the answer is covered too.
        Guard g(CoreMutex());
        try {
            // Parsing and executing share one try block, so a statement refused in either step
            // reports its number the same way.
            Parsed p = s->Parse(sql);
            Outcome out = s->Execute(p, binds);
            std::string rows;
            // A statement that answers no rows leaves the text empty, which is why the INSERT and
            // DDL cases expect "" together with error 0.
            for (const auto& row : out.answer) {
                for (std::size_t i = 0; i < p.columns.size(); ++i) {
                    const Value& v = row.values[i];
                    // The order of these tests matters. NULL comes first because a NULL in a date
                    // or number column has no value to convert. A date is recognised by the
                    // column's type and not by the value, since its value is read as a number and
                    // would otherwise print as one.
                    std::string text = v.kind == Value::kNull ? "NULL"
                                       : p.columns[i].type.kind == Kind::kDate
                                           ? FormatDate(v.AsDouble(), "YYYY-MM-DD")
                                       : v.kind == Value::kText ? v.s
                                                                : NumberText(v.AsDouble());
                    // The separator goes before each column except the first, so three columns
                    // give 7369|SMITH|RESEARCH and a line break, with no trailing bar.
                    rows += (i ? "|" : "") + text;
                }
                rows += "\n";
            }
            return {0, rows};
        } catch (OraError& e) {
            // On an error the second half of the pair is the message and not rows. Callers check
            // the number first and print this text when a case fails.
            return {e.number, e.text};
        }
    }
    // The types of a query's columns: V VARCHAR2, C CHAR, N NUMBER, D DATE, ? another.
    static std::string Types(Session* s, const std::string& sql) {
        Guard g(CoreMutex());
        std::string out;
        // The loop binds to a member of what Parse returns, which keeps that whole object alive
        // until the loop ends. There is no try block here, so an OraError reaches the caller; the
        // dictionary test asks for types only after the same query has run without an error.
        for (const auto& c : s->Parse(sql).columns)
            out += c.type.kind == Kind::kVarchar2 ? 'V'
                   : c.type.kind == Kind::kChar   ? 'C'
                   : c.type.kind == Kind::kNumber ? 'N'
                   : c.type.kind == Kind::kDate   ? 'D'
                                                  : '?';
        return out;
    }
};

// The cases fix how lenient a logon is: service, user and password match in any letter case, a t:
// prefix and an empty connect string are accepted, while a p: prefix gives 12154 like an unknown
// service. An unknown user and a wrong password share 1017, and a missing user or password has a
// number of its own.
TEST_F(OracleTest, LogonChecksServiceUserAndPassword) {
    const std::tuple<const char*, const char*, const char*, int> cases[] = {
        {"ORA7", "scott", "tiger", 0},       {"t:ora7", "SCOTT", "TIGER", 0},
        {"", "scott", "tiger", 0},           {"ORA7", "scott", "wrong", 1017},
        {"ORA7", "nobody", "x", 1017},       {"NOSUCH", "scott", "tiger", 12154},
        {"p:ORA7", "scott", "tiger", 12154}, {"ORA7", "", "tiger", 1004},
        {"ORA7", "scott", "", 1005},
    };
    for (const auto& [connect, user, password, error] : cases)
        EXPECT_EQ(error, LogonError(connect, user, password)) << connect << " " << user;
    // The log is searched after all the attempts, so the check covers the password of accepted
    // logons as well as that of logons refused for their service or for an empty user.
    EXPECT_EQ(std::string::npos,
              std::string(sqlsim_log_lines(0, SQLSIM_ALL, nullptr, 0)).find("tiger"));
}

// One statement and what it must give. The expected rows use the text form that Run builds, and
// they count only when the expected error is 0.
struct Case {
    const char* sql;
    int error;
    const char* rows; // nullptr: not compared
};

// The statements run in order on one session with nothing reset between them, so a case sees what
// the earlier ones changed. The checks are EXPECTs, so one failing case does not stop the rest of
// the table.
void RunCases(Session* s, const std::vector<Case>& cases) {
    for (const auto& k : cases) {
        auto [error, rows] = OracleTest::Run(s, k.sql);
        EXPECT_EQ(k.error, error) << k.sql << "\n" << rows;
        // When an error is expected, the text holds its message, so only the number is compared.
        if (!k.error && k.rows) EXPECT_EQ(k.rows, rows) << k.sql;
    }
}

// The order of the table is part of the test. DEPT 30 is inserted with an empty name before the
// count of NULL names expects 1, DUPS receives its value twice before the unique index is refused
// with 1452, and the PROJ row must exist before deleting employee 7369 can give 2292. Deleting
// DEPT 10 removes ALLEN through the cascade, so it stands after the queries that expect him.
TEST_F(OracleTest, StatementTableWithOraNumbers) {
    CreateOracleSchema("ORA7", true);
    Session* s = Logon();
    ASSERT_NE(nullptr, s);
    // Some expected values rest on Oracle's rules. A NULL sorts as the highest value, so it is
    // last ascending and first descending. JOB is a CHAR of 9, so CLERK shows four blanks when
    // concatenated but still equals 'CLERK' in a comparison. Division is not integer division, so
    // 7 / 2 is 3.5. A NULL salary divided by 0 is NULL, while a real number divided by 0 gives
    // 1476.
    RunCases(
        s,
        {
            {"select e.empno, e.ename, d.dname from emp e, dept d where e.deptno = d.deptno order "
             "by 1",
             0, "7369|SMITH|RESEARCH\n7499|ALLEN|ACCOUNTING\n"},
            {"select d.dname, e.ename from dept d, emp e where d.deptno = e.deptno (+) order by 1, "
             "2",
             0, "ACCOUNTING|ALLEN\nRESEARCH|SMITH\n"},
            {"select e.ename, d.dname from emp e, dept d where e.deptno = d.deptno (+) order by 1",
             0, "ALLEN|ACCOUNTING\nSMITH|RESEARCH\nWARD|NULL\n"},
            {"select sal from emp order by sal", 0, "800\n1600\nNULL\n"},
            {"select sal from emp order by sal desc", 0, "NULL\n1600\n800\n"},
            {"select job || '|' from emp where empno = 7369", 0, "CLERK    |\n"},
            {"select ename from emp where job = 'CLERK'", 0, "SMITH\n"},
            {"select ename || NULL || '!' from emp where empno = 7369", 0, "SMITH!\n"},
            {"INSERT INTO dept VALUES (30, '', 'X')", 0, ""},
            {"select count(*) from dept where dname is null", 0, "1\n"},
            {"select hiredate + 1 - hiredate, hiredate - TO_DATE('12/07/1980','MM/DD/YYYY') from "
             "emp "
             "where empno = 7369",
             0, "1|10\n"},
            {"select TO_CHAR(hiredate, 'MM/DD/YYYY'), TO_CHAR(sal), UPPER(SUBSTR(ename,1,3)) from "
             "emp "
             "where empno = 7499",
             0, "02/20/1981|1600|ALL\n"},
            {"select DECODE(deptno, 10, 'TEN', 20, 'TWENTY', 'OTHER'), NVL(sal, -1) from emp order "
             "by "
             "empno",
             0, "TWENTY|800\nTEN|1600\nOTHER|-1\n"},
            {"select ename from emp where (UPPER(ename) LIKE 'A%') and ename = "
             "SUBSTR('ALLENBY',1,5)",
             0, "ALLEN\n"},
            {"select ename from workers where empno = 7369", 0, "SMITH\n"},
            {"select dname from departments where deptno = 10", 0, "ACCOUNTING\n"},
            {"select ename from emp_view where empno = 7521", 0, "WARD\n"},
            {"select username from user_users", 0, "SCOTT\n"},
            {"select user, 1 + 2 from dual", 0, "SCOTT|3\n"},
            {"select 7 / 2, deptno / 8 from emp where empno = 7369", 0, "3.5|2.5\n"},
            {"select sal / 0 from emp where empno = 7521", 0, "NULL\n"},
            {"select empno / (deptno - 20) from emp", 1476, nullptr},
            {"INSERT INTO dept VALUES (10, 'X', 'Y')", 1, nullptr},
            {"INSERT INTO dept (deptno) VALUES (NULL)", 1400, nullptr},
            {"INSERT INTO emp (empno, deptno) VALUES (1, 99)", 2291, nullptr},
            {"INSERT INTO emp (empno, sal) VALUES (2, 123456)", 1438, nullptr},
            {"INSERT INTO emp (empno, sal) VALUES (2, 'abc')", 1722, nullptr},
            {"INSERT INTO emp (empno, hiredate) VALUES (3, 'not a date')", 1858, nullptr},
            {"INSERT INTO emp (empno, ename) VALUES (4, 'ELEVENCHARS')", 1401, nullptr},
            {"select nosuch from emp", 904, nullptr},
            {"select * from nosuch", 942, nullptr},
            {"select * from sys.dba_objects", 942, nullptr},
            {"select * from session_privs", 0, "CREATE SESSION\n"},
            {"select notes from emp where notes = 'x'", 997, nullptr},
            {"select empno from emp order by notes", 997, nullptr},
            {"select distinct notes from emp", 997, nullptr},
            {" CREATE TABLE emp (a number)", 955, nullptr},
            {" CREATE TABLE twolong (a long, b long raw)", 1754, nullptr},
            {" CREATE TABLE zero (a varchar2(0))", 1723, nullptr},
            {" CREATE INDEX iv ON emp_view (ename)", 1702, nullptr},
            {" CREATE INDEX il ON emp (notes)", 997, nullptr},
            {" CREATE TABLE dups (a number)", 0, ""},
            {"INSERT INTO dups VALUES (1)", 0, ""},
            {"INSERT INTO dups VALUES (1)", 0, ""},
            {" CREATE UNIQUE INDEX udups ON dups (a)", 1452, nullptr},
            {" CREATE TABLE proj (p number, empno number(4) REFERENCES emp)", 0, ""},
            {"INSERT INTO proj VALUES (1, 7369)", 0, ""},
            {"DELETE FROM emp WHERE empno = 7369", 2292, nullptr},
            {"DELETE FROM dept WHERE deptno = 10", 0, ""},
            {"select count(*) from emp where deptno = 10", 0, "0\n"},
            {"RENAME scott.dups TO dups2", 1765, nullptr},
            {"RENAME dups TO dups2", 0, ""},
            {"select count(*) from dups2", 0, "2\n"},
            {" CREATE USER eve IDENTIFIED BY secret", 1031, nullptr},
            {"BEGIN nosuch; END;", 6550, nullptr},
            {"garbage here", 900, nullptr},
            {"select from dual", 936, nullptr},
            {"select 1 from dual d extra", 933, nullptr},
            {"select * from emp where (ename = 'x'", 907, nullptr},
        });
    // The CREATE USER case was refused with 1031, yet its text carried a password. This checks
    // that the log does not repeat it even for a failed statement.
    EXPECT_EQ(std::string::npos,
              std::string(sqlsim_log_lines(0, SQLSIM_ALL, nullptr, 0)).find("secret"));
}

// Follows a rowid around the full circle: the query answers it as a number, RowidText writes it as
// text, and that text, bound as an ordinary string, has to find the same row again.
TEST_F(OracleTest, RowidFindsItsRow) {
    CreateOracleSchema("ORA7", true);
    Session* s = Logon();
    ASSERT_NE(nullptr, s);
    // Parse and Execute are called directly here, so the test takes the lock itself. The calls to
    // Run further down lock it a second time from the same thread.
    Guard g(CoreMutex());
    Parsed p = s->Parse("select rowid, ename from emp where empno = 7499");
    ASSERT_EQ(Kind::kRowid, p.columns[0].type.kind);
    Outcome out = s->Execute(p, {});
    ASSERT_EQ(1u, out.answer.size());
    // The number alone does not make a rowid: the text also needs the object the column belongs
    // to, which the parsed column carries.
    std::string rowid = RowidText(out.answer[0].values[0].AsInt(), p.columns[0].object);
    EXPECT_EQ(18u, rowid.size());
    // Binds are keyed by the placeholder's name without its colon, so :1 is found under "1".
    EXPECT_EQ(std::make_pair(0, std::string("ALLEN\n")),
              Run(s, "select ename from emp where rowid = :1", {{"1", Value::Text(rowid)}}));
    // Text that is not a rowid is an error of its own, 1410, and not a query that finds no rows.
    EXPECT_EQ(1410,
              Run(s, "select ename from emp where rowid = :1", {{"1", Value::Text("junk")}}).first);
}

namespace {

// Replaces the %s marks from left to right, one for each argument. The text must hold at least as
// many marks as there are arguments, because a search that finds none gives a position that
// replace rejects with an exception. Marks left over stay in the text.
std::string Fill(std::string text, const std::vector<std::string>& args) {
    std::size_t at = 0;
    for (const auto& a : args) {
        at = text.find("%s", at);
        text.replace(at, 2, a);
        // The search goes on behind the inserted text, so an argument that itself contains %s is
        // not filled in by the next one.
        at += a.size();
    }
    return text;
}

// The driver's table list: synonyms ("" or ", 'SYNONYM'"), the pattern part, and whether the
// objects of SYS and of PUBLIC stay in.
const char kTables[] = "select owner, object_name, object_type, created from sys.all_objects "
                       "where object_type in ('TABLE', 'VIEW' %s) %s %s order by 1 ASC, 2 ASC ";
// The query has three marks, so the owner filters are joined into one argument first. With both
// flags true that argument is nothing but blanks; with sys false it holds the condition that drops
// the objects of SYS.
std::string Tables(const char* synonyms, const std::string& pattern, bool sys, bool publicToo) {
    return Fill(kTables, {synonyms, pattern,
                          Fill(" %s %s %s ", {sys ? "" : " and owner != 'SYS' ",
                                              publicToo ? "" : " and owner != 'PUBLIC' ", ""})});
}
// Both arguments are LIKE patterns: SCOTT matches that owner alone, E% matches EMP and EMP_VIEW,
// and % matches everything.
std::string Pattern(const char* owner, const char* name) {
    return Fill(" and owner LIKE '%s' and object_name LIKE '%s' ", {owner, name});
}

// The dba_ form of a query, for a login that reads every schema.
std::string DbaForm(std::string sql) {
    auto replace = [&](const std::string& from, const std::string& to) {
        // The position moves past each replacement, so the new text is not searched again and the
        // loop ends even if it should contain the old text.
        for (std::size_t at = 0; (at = sql.find(from, at)) != std::string::npos; at += to.size())
            sql.replace(at, from.size(), to);
    };
    // Names qualified with sys. are handled here. The three calls below search for a leading
    // blank, so they match only unqualified names: "from all_synonyms s, all_objects o" becomes
    // "from sys.dba_synonyms s, sys.dba_objects o".
    replace("sys.all_", "sys.dba_");
    replace(" all_tab_columns", " sys.dba_tab_columns");
    replace(" all_synonyms", " sys.dba_synonyms");
    replace(" all_objects", " sys.dba_objects");
    return sql;
}

// What one server version must answer. The rows matter only when the error is 0.
struct Answer {
    int error;
    std::string rows;
};
// One query with its answer on each version. SCOTT runs it as written and SYSTEM in the dba_ form,
// and both must give the same answer, so there is a single expectation per version. The types are
// compared only where the query succeeds.
struct DictionaryCase {
    std::string sql;   // the all_ form
    const char* types; // V VARCHAR2, C CHAR, N NUMBER, D DATE
    Answer v6, v7;
};

} // namespace

// Every dictionary query of the driver, verbatim with its placeholders filled in, in the all_
// form for SCOTT and the dba_ form for SYSTEM, on a version-6 and a version-7 server.
TEST_F(OracleTest, DictionaryQueriesOnBothVersions) {
    // The clock is set before the schemas are created, so that their objects carry the date which
    // the expected rows end in. The value counts milliseconds and is exactly 9862 whole days after
    // the Unix epoch.
    sqlsim_set_clock(852076800000); // 1997-01-01, the objects' creation date
    CreateOracleSchema("ORA6", false);
    CreateOracleSchema("ORA7", true);
    const char* day = "|1997-01-01\n";
    const std::string dept = std::string("SCOTT|DEPT|TABLE") + day,
                      emp = std::string("SCOTT|EMP|TABLE") + day,
                      view = std::string("SCOTT|EMP_VIEW|VIEW") + day,
                      workers = std::string("SCOTT|WORKERS|SYNONYM") + day;
    // The columns are name, type, precision, scale, length and nullable. Precision and scale are
    // filled only for NUMBER, and both server versions must describe the table alike.
    const std::string fields = "EMPNO|NUMBER|4|0|22|N\nENAME|VARCHAR2|NULL|NULL|10|Y\n"
                               "JOB|CHAR|NULL|NULL|9|Y\nHIREDATE|DATE|NULL|NULL|7|Y\n"
                               "SAL|NUMBER|7|2|22|Y\nNOTES|LONG|NULL|NULL|0|Y\n"
                               "DEPTNO|NUMBER|2|0|22|Y\n";
    const std::string procedures =
        std::string("SCOTT|EMP_COUNT|FUNCTION") + day + "SCOTT|RAISE_SAL|PROCEDURE" + day;
    const std::string procedureList =
        "select owner, object_name, object_type, created from sys.all_objects where object_type "
        "in ('PROCEDURE', 'FUNCTION') %s order by owner ASC, object_name ASC";
    // The first half of the union finds foreign keys of other tables that refer to this table's
    // primary key, the second half the foreign keys of the table itself. Both halves need the
    // owner and the table name, so the same two arguments are passed twice.
    const std::string references =
        "select b.r_owner, b.constraint_name, 'MASTER', b.owner, b.table_name, b.delete_rule "
        "from sys.all_constraints a, sys.all_constraints b where a.owner = '%s' and   "
        "a.table_name = '%s' and   a.constraint_type = 'P' and   a.owner = b.r_owner and   "
        "a.constraint_name = b.r_constraint_name union select a.owner, a.constraint_name, "
        "'DETAIL', b.owner, b.table_name, a.delete_rule from sys.all_constraints a, "
        "sys.all_constraints b where a.owner      = '%s'  and   a.table_name = '%s' and   "
        "a.constraint_type = 'R' and   a.r_owner   = b.owner and   a.r_constraint_name = "
        "b.constraint_name order by 1 ASC, 2 ASC";
    // The second mark stands inside quotes. The argument PUBLIC', 'SCOTT closes and reopens them,
    // which turns the list into ('PUBLIC', 'SCOTT').
    const std::string synonym =
        "select s.owner, s.table_owner, s.table_name, o.object_type from all_synonyms s, "
        "all_objects o where s.synonym_name = '%s' and s.owner in ('%s') and s.table_owner = "
        "o.owner and s.table_name = o.object_name ";
    // The answer of version 6 to the queries below that read the constraint views: they do not
    // exist there, so both logins get 942.
    const Answer noConstraints{942, ""};
    // The first case is used again below to show that SCOTT may not read the dba_ views. The index
    // lists differ by version because PK_EMP belongs to the primary key constraint, which only the
    // version-7 schema has.
    const DictionaryCase cases[] = {
        // table lists: without synonyms, with private ones, with all and SYS's objects
        {Tables("", Pattern("SCOTT", "E%"), false, true), "VVVD", {0, emp + view}, {0, emp + view}},
        {Tables(", 'SYNONYM'", Pattern("%", "%"), false, false),
         "VVVD",
         {0, dept + emp + view + workers},
         {0, dept + emp + view + workers}},
        {Tables(", 'SYNONYM'", Pattern("%", "DEP%"), true, true),
         "VVVD",
         {0, std::string("PUBLIC|DEPARTMENTS|SYNONYM") + day + dept},
         {0, std::string("PUBLIC|DEPARTMENTS|SYNONYM") + day + dept}},
        {Tables("", Pattern("SYS", "DUAL"), true, true),
         "VVVD",
         {0, std::string("SYS|DUAL|TABLE") + day},
         {0, std::string("SYS|DUAL|TABLE") + day}},
        // one table's description
        {Fill(kTables, {"", "", "and owner = 'SCOTT' and object_name = 'EMP_VIEW'"}),
         "VVVD",
         {0, view},
         {0, view}},
        // indexes of both forms and one index's columns
        {"select a.owner, a.index_name, a.uniqueness, b.constraint_type from sys.all_indexes "
         "a, sys.all_constraints b where a.table_owner = 'SCOTT' and   a.table_name = 'EMP' "
         "and   a.table_owner = b.owner (+) and   a.table_name =  b.table_name (+) and   "
         "a.index_name =  b.constraint_name (+) order by a.owner ASC, a.index_name ASC",
         "VVVV",
         noConstraints,
         {0, "SCOTT|EMP_NAME|NONUNIQUE|NULL\nSCOTT|PK_EMP|UNIQUE|P\n"}},
        {"select owner, index_name, uniqueness from sys.all_indexes where table_owner = 'SCOTT' "
         "and table_name = 'EMP' order by owner ASC, index_name ASC",
         "VVV",
         {0, "SCOTT|EMP_NAME|NONUNIQUE\n"},
         {0, "SCOTT|EMP_NAME|NONUNIQUE\nSCOTT|PK_EMP|UNIQUE\n"}},
        {"select column_name from sys.all_ind_columns where index_owner = 'SCOTT' and "
         "index_name = 'EMP_NAME' order by column_position ASC",
         "V",
         {0, "ENAME\n"},
         {0, "ENAME\n"}},
        // fields and validity checks
        {"select column_name, data_type, data_precision, data_scale, data_length, nullable from "
         "all_tab_columns where owner = 'SCOTT' and table_name = 'EMP' order by column_id ASC",
         "VVNNNV",
         {0, fields},
         {0, fields}},
        {"select column_id from all_tab_columns where owner = 'SCOTT' and table_name = 'EMP' and "
         "nullable = 'N' order by column_id ASC",
         "N",
         {0, "1\n"},
         {0, "1\n"}},
        // referential checks, version 7: a master row on DEPT, a detail row on EMP, their keys
        {Fill(references, {"SCOTT", "DEPT", "SCOTT", "DEPT"}),
         "VVCVVV",
         noConstraints,
         {0, "SCOTT|FK_DEPTNO|MASTER|SCOTT|EMP|CASCADE\n"}},
        {Fill(references, {"SCOTT", "EMP", "SCOTT", "EMP"}),
         "VVCVVV",
         noConstraints,
         {0, "SCOTT|FK_DEPTNO|DETAIL|SCOTT|DEPT|CASCADE\n"}},
        {"select column_name from sys.all_cons_columns  where owner = 'SCOTT' and   "
         "constraint_name = 'FK_DEPTNO' order by position ASC",
         "V",
         noConstraints,
         {0, "DEPTNO\n"}},
        {"select b.column_name  from sys.all_constraints a ,sys.all_cons_columns b where a.owner "
         "= 'SCOTT' and   a.constraint_name = 'FK_DEPTNO' and   a.r_owner           = b.owner "
         "and   a.r_constraint_name = b.constraint_name order by position ASC",
         "V",
         noConstraints,
         {0, "DEPTNO\n"}},
        // procedures without SYS's and all of them
        {Fill(procedureList, {"and owner != 'SYS'"}), "VVVD", {0, ""}, {0, procedures}},
        {Fill(procedureList, {""}), "VVVD", {0, ""}, {0, procedures}},
        // synonym resolution: a public synonym, and the user's own
        {Fill(synonym, {"DEPARTMENTS", "PUBLIC', 'SCOTT"}),
         "VVVV",
         {0, "PUBLIC|SCOTT|DEPT|TABLE\n"},
         {0, "PUBLIC|SCOTT|DEPT|TABLE\n"}},
        {Fill(synonym, {"WORKERS", "PUBLIC', 'SCOTT"}),
         "VVVV",
         {0, "SCOTT|SCOTT|EMP|TABLE\n"},
         {0, "SCOTT|SCOTT|EMP|TABLE\n"}},
    };
    for (const char* server : {"ORA6", "ORA7"}) {
        const bool v6 = std::string(server) == "ORA6";
        Session* scott = Logon(server);
        Session* system = Logon(server, "system", "manager");
        ASSERT_NE(nullptr, scott);
        ASSERT_NE(nullptr, system);
        // the login probe: version 6 answers the first query, version 7 the second
        const std::string probe6 = "select username, resource_priv+(dba_priv*2) from user_users";
        const std::string probe7 =
            "select username, sum(decode(privilege, 'SELECT ANY TABLE', 2, 'CREATE SESSION',1, "
            "0)) from session_privs, user_users where privilege in ('SELECT ANY TABLE', 'CREATE "
            "SESSION') group by username";
        // Each probe must fail on the other version, each with its own number: version 7 does not
        // know the privilege columns and gives 904, version 6 does not know session_privs and
        // gives 942.
        EXPECT_EQ(v6 ? 0 : 904, Run(scott, probe6).first) << server;
        EXPECT_EQ(v6 ? 942 : 0, Run(scott, probe7).first) << server;
        const std::string& probe = v6 ? probe6 : probe7;
        // Both probes boil the privileges down to one number. SCOTT gets 1, from the resource flag
        // on version 6 or from CREATE SESSION on version 7. SYSTEM gets 3, as 1 + 1*2 on version 6
        // and as 2 + 1 on version 7.
        EXPECT_EQ(std::make_pair(0, std::string("SCOTT|1\n")), Run(scott, probe)) << server;
        EXPECT_EQ(std::make_pair(0, std::string("SYSTEM|3\n")), Run(system, probe)) << server;
        EXPECT_EQ("VN", Types(scott, probe)) << server;
        // A login without the right to a dba_ view is told that it does not exist, with the same
        // 942 as for an unknown table.
        EXPECT_EQ(942, Run(scott, DbaForm(cases[0].sql)).first) << server;
        for (const auto& c : cases) {
            const Answer& want = v6 ? c.v6 : c.v7;
            // Each case runs twice, as SCOTT in the all_ form and as SYSTEM in the dba_ form. The
            // first pair fixes the element type, to which the second pair's braces are converted.
            for (const auto& [session, sql] : {std::pair{scott, c.sql}, {system, DbaForm(c.sql)}}) {
                auto [error, rows] = Run(session, sql);
                EXPECT_EQ(want.error, error) << server << ": " << sql << "\n" << rows;
                // After an error the text is a message and Types would throw, so neither the rows
                // nor the types are compared.
                if (want.error || error) continue;
                EXPECT_EQ(want.rows, rows) << server << ": " << sql;
                EXPECT_EQ(c.types, Types(session, sql)) << server << ": " << sql;
            }
        }
    }
}

// Session a makes the changes and session b watches from outside, so the row count that b reads
// tells what has been committed. Each step starts from the state the one before it left: 2 rows,
// then 3, 4 and 3 again.
TEST_F(OracleTest, TransactionsAutocommitDdlAndReadOnly) {
    CreateOracleSchema("ORA7", true);
    Session* a = Logon();
    Session* b = Logon();
    ASSERT_NE(nullptr, b);
    const char* count = "select count(*) from dept";
    RunCases(a, {{"INSERT INTO dept VALUES (30, 'SALES', 'CHICAGO')", 0, ""}});
    EXPECT_EQ("2\n", Run(b, count).second); // not committed: autocommit is off
    // The rollback to the savepoint takes back DEPT 40 and keeps DEPT 30, which was inserted
    // before it. An unknown savepoint gives 1086 and leaves the transaction usable, so the commit
    // still brings b to 3 rows.
    RunCases(a, {{"SAVEPOINT KLOVUN", 0, ""},
                 {"INSERT INTO dept VALUES (40, 'OPERATIONS', 'BOSTON')", 0, ""},
                 {"ROLLBACK TO SAVEPOINT KLOVUN", 0, ""},
                 {"ROLLBACK TO SAVEPOINT NOSUCH", 1086, nullptr},
                 {"COMMIT WORK", 0, ""}});
    EXPECT_EQ("3\n", Run(b, count).second);
    RunCases(a, {{"INSERT INTO dept VALUES (40, 'OPERATIONS', 'BOSTON')", 0, ""},
                 {" CREATE TABLE t1 (x number)", 0, ""}, // commits the insert before it runs
                 {"ROLLBACK WORK", 0, ""}});
    // DEPT 40 survives the rollback because the CREATE TABLE had already committed it.
    EXPECT_EQ("4\n", Run(b, count).second);
    {
        Guard g(CoreMutex());
        a->SetAutocommit(true);
    }
    RunCases(a, {{"DELETE FROM dept WHERE deptno = 40", 0, ""}});
    // With autocommit on, b sees the delete at once, without a COMMIT from a.
    EXPECT_EQ("3\n", Run(b, count).second);
    {
        Guard g(CoreMutex());
        a->SetAutocommit(false);
    }
    // SET TRANSACTION has to be the first statement of its transaction, so after an UPDATE it
    // gives 1453 and after the rollback it is accepted. Writing is then refused with 1456 until
    // the commit. The last statement leaves a holding the lock on DEPT for the cases of b that
    // follow.
    RunCases(a, {{"UPDATE dept SET loc = 'X' WHERE deptno = 30", 0, ""},
                 {"SET TRANSACTION READ ONLY", 1453, nullptr},
                 {"ROLLBACK WORK", 0, ""},
                 {"SET TRANSACTION READ ONLY", 0, ""},
                 {"UPDATE dept SET loc = 'X' WHERE deptno = 30", 1456, nullptr},
                 {"COMMIT WORK", 0, ""},
                 {"LOCK TABLE \"SCOTT\".\"DEPT\" IN EXCLUSIVE MODE NOWAIT", 0, ""}});
    // NOWAIT gives 54 at once. The plain UPDATE answers 60 instead of waiting, and it could not
    // wait here, since the same thread would have to release the lock for it.
    RunCases(b, {{"LOCK TABLE dept IN EXCLUSIVE MODE NOWAIT", 54, nullptr},
                 {"UPDATE dept SET loc = 'Y' WHERE deptno = 30", 60, nullptr},
                 {" DROP TABLE t1", 54, nullptr}});
    // The commit of a releases its lock, so the same UPDATE by b now goes through.
    RunCases(a, {{"COMMIT WORK", 0, ""}});
    RunCases(b, {{"UPDATE dept SET loc = 'Y' WHERE deptno = 30", 0, ""}});
    // The text searched for spans several lines, so the savepoint, the rollback to it and the
    // commit have to follow each other in the log with nothing between them. The refused rollback
    // to NOSUCH therefore leaves no line in this category.
    std::string txn = sqlsim_log_lines(0, SQLSIM_TXN, "ORA7", 1);
    EXPECT_NE(std::string::npos, txn.find("begin\nORA7/1 TXN     savepoint KLOVUN\nORA7/1 TXN     "
                                          "rollback to savepoint KLOVUN\nORA7/1 TXN     commit\n"))
        << txn;
    EXPECT_NE(std::string::npos, txn.find("implicit commit")) << txn;
    EXPECT_NE(std::string::npos, txn.find("commit (autocommit)")) << txn;
}

TEST_F(OracleTest, CallBlockRunsFixtureProceduresAndFunctions) {
    CreateOracleSchema("ORA7", true);
    Session* s = Logon();
    ASSERT_NE(nullptr, s);
    Guard g(CoreMutex());
    // The arguments are passed by name, and NEWSAL is an output: it is bound as NULL and its value
    // is read from the outputs after the call. The salary of 800 raised by 10 percent gives 880.
    Parsed p = s->Parse(
        "BEGIN \"SCOTT\".\"RAISE_SAL\" (EMPNO => :EMPNO, PCT => :PCT, NEWSAL => :NEWSAL); END;");
    EXPECT_EQ(34, FunctionCode(p.statement));
    Outcome out = s->Execute(
        p,
        {{"EMPNO", Value::Integer(7369)}, {"PCT", Value::Integer(10)}, {"NEWSAL", Value::Null()}});
    EXPECT_DOUBLE_EQ(880, out.outputs.at("NEWSAL").AsDouble());
    Parsed f = s->Parse("BEGIN :R := \"SCOTT\".\"EMP_COUNT\" (DEPT => :p1); END;");
    // The placeholder is written :p1 but bound as P1, so bind names are taken in upper case. R
    // receives the function's result, which is 1 because SMITH is the only employee in department
    // 20.
    out = s->Execute(f, {{"R", Value::Null()}, {"P1", Value::Integer(20)}});
    EXPECT_DOUBLE_EQ(1, out.outputs.at("R").AsDouble());
    // The function object is called on the spot and turns the exception into a number. It returns
    // 0 when nothing is thrown, so an unexpected success also fails the check.
    EXPECT_EQ(4043, [&] {
        try {
            s->FindProcedure("SCOTT.NOSUCH");
            return 0;
        } catch (OraError& e) {
            return e.number;
        }
    }());
}
