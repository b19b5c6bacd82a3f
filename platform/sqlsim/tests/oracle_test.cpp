// The simulated Oracle server on sessions of the core: logon, the statement table with its ORA
// numbers, the driver's dictionary queries verbatim on versions 6 and 7, transactions, locks
// and the call block.
#include "oracle.h"

#include "fixture.h"

using namespace sqlsim;
using namespace sqlsim::ora;
using namespace sqlsim_tests;

class OracleTest : public SimTest {
protected:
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
        Guard g(CoreMutex());
        try {
            Parsed p = s->Parse(sql);
            Outcome out = s->Execute(p, binds);
            std::string rows;
            for (const auto& row : out.answer) {
                for (std::size_t i = 0; i < p.columns.size(); ++i) {
                    const Value& v = row.values[i];
                    std::string text = v.kind == Value::kNull ? "NULL"
                                       : p.columns[i].type.kind == Kind::kDate
                                           ? FormatDate(v.AsDouble(), "YYYY-MM-DD")
                                       : v.kind == Value::kText ? v.s
                                                                : NumberText(v.AsDouble());
                    rows += (i ? "|" : "") + text;
                }
                rows += "\n";
            }
            return {0, rows};
        } catch (OraError& e) {
            return {e.number, e.text};
        }
    }
};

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
    EXPECT_EQ(std::string::npos,
              std::string(sqlsim_log_lines(0, SQLSIM_ALL, nullptr, 0)).find("tiger"));
}

TEST_F(OracleTest, SchemaAndQueries) {
    CreateOracleSchema("ORA7", true);
    Session* s = Logon();
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(std::make_pair(0, std::string("7369|SMITH|RESEARCH\n7499|ALLEN|ACCOUNTING\n")),
              Run(s, "select e.empno, e.ename, d.dname from emp e, dept d where e.deptno = "
                     "d.deptno order by 1"));
}
