// Feeds arbitrary text to the Oracle front end and runs what parses on a live session of a
// version 7 server with SCOTT's schema; binds, when the text has placeholders, are texts.
#include <cstdint>
#include <string>

#include "oracle.h"
#include "sqlsim_test.h"
#include "testkit.h"

using namespace sqlsim;

namespace {

// Stays null until a logon succeeds, then serves every later input in the process; nothing here
// closes it.
ora::Session* fuzzSession = nullptr;

// Returns null when the configuration is refused or the logon throws; the pointer then stays null,
// so the next input goes through the setup again.
ora::Session* LiveSession() {
    if (fuzzSession) return fuzzSession;
    // Made before the simulator, so that it outlives it.
    static const testkit::TempDir dir("sqlsim-orafuzz-");
    std::string config =
        "[server ORA]\ndialect = oracle\nversion = 7\nroot = " + dir.Path() +
        "\n[user ORA scott]\npassword = tiger\nprivileges = create session\n"
        "[procedure ORA master SCOTT.EMP_COUNT]\nresult = number\nparam = DEPT number in\n"
        "value = select count(*) from emp where deptno = :DEPT\n";
    if (sqlsim_config_text(config.c_str(), dir.Path().c_str()) != 0) return nullptr;
    sqlsim_exec(
        "ORA", nullptr, "scott",
        "CREATE TABLE dept (deptno number(2) not null, dname varchar2(14), CONSTRAINT pk_dept "
        "PRIMARY "
        "KEY (deptno));"
        "CREATE TABLE emp (empno number(4) not null, ename varchar2(10), job char(9), hiredate "
        "date, "
        "sal number(7,2), notes long, deptno number(2) REFERENCES dept ON DELETE CASCADE);"
        "CREATE SYNONYM workers FOR emp;"
        "INSERT INTO dept VALUES (10, 'ACCOUNTING');"
        "INSERT INTO emp VALUES (7369, 'SMITH', 'CLERK', TO_DATE('12/17/1980','MM/DD/YYYY'), 800, "
        "'x', 10)");
    // Taken only after the setup calls, and released on return, before the caller takes the same
    // mutex for itself.
    Guard g(CoreMutex());
    try {
        fuzzSession = ora::Logon("ORA", "scott", "tiger");
    } catch (ora::OraError&) {
        return nullptr;
    }
    return fuzzSession;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) { // NOLINT(readability-identifier-naming)
    ora::Session* s = LiveSession();
    if (!s) return 0;
    Guard g(CoreMutex());
    LogRecords().clear();
    try {
        // The input has no terminating zero, so its length is passed. An OraError, here or from
        // Execute, is an ordinary outcome for arbitrary text; any other exception escapes and
        // stops the run.
        ora::Parsed p = s->Parse(std::string(reinterpret_cast<const char*>(data), size));
        std::map<std::string, Value> binds;
        // Digits can stand for a number as well as a text, and 7369 is the empno of the row
        // inserted at setup.
        for (const auto& name : p.placeholders) binds[name] = Value::Text("7369");
        // These kinds are parsed but not run: the schema is shared by all inputs, and a dropped or
        // renamed emp would be missing for the next ones.
        if (p.statement != ora::Statement::kCreateTable &&
            p.statement != ora::Statement::kDropTable && p.statement != ora::Statement::kRename &&
            p.statement != ora::Statement::kView && p.statement != ora::Statement::kDropIndex)
            s->Execute(p, binds);
    } catch (ora::OraError&) {
    }
    // Outside the try, so that changes made before an error are undone too and don't carry over
    // into the next input.
    if (s->InTransaction()) s->Rollback("rollback (fuzz)");
    return 0;
}
