// Feeds arbitrary text to the Oskarine front end and DDL and runs what prepares on a live
// transaction of a version 4 server with the employee schema; every ? gets a text input, and
// the transaction is rolled back (retaining its connection) after each input.
#include <cstdint>
#include <string>

#include "oskarine.h"
#include "sqlsim_test.h"
#include "testkit.h"

using namespace sqlsim;

namespace {

osk::Attachment* fuzzAttachment = nullptr;
osk::Transaction* fuzzTransaction = nullptr;

osk::Attachment* LiveAttachment() {
    if (fuzzAttachment) return fuzzAttachment;
    // Made before the simulator, so that it outlives it.
    static const testkit::TempDir dir("sqlsim-oskfuzz-");
    std::string config = "[server OSK]\ndialect = oskarine\nversion = 4\nroot = " + dir.Path() +
                         "\n[database OSK emp]\npath = fuzz.db\n[user OSK sysdba]\npassword = "
                         "masterkey\n[procedure OSK emp GET_NAME]\nparam = EMPNO integer in\n"
                         "param = ENAME varchar(10) out\n"
                         "out ENAME = select ename from emp where empno = :EMPNO\n";
    if (sqlsim_config_text(config.c_str(), dir.Path().c_str()) != 0) return nullptr;
    sqlsim_exec("OSK", "emp", "sysdba",
                "CREATE TABLE DEPT (DEPTNO smallint not null, DNAME varchar (14), CONSTRAINT PK "
                " PRIMARY KEY (DEPTNO));"
                "CREATE TABLE EMP (EMPNO integer not null, ENAME varchar (10), JOB char (9), "
                "HIREDATE date, SAL numeric(9, 2), NOTES blob (,1), DEPTNO smallint, TOTAL "
                "COMPUTED BY (SAL * 2), CONSTRAINT FK FOREIGN KEY (DEPTNO) REFERENCES DEPT( "
                "DEPTNO));"
                "CREATE INDEX EMP_NAME ON EMP (ENAME);"
                "INSERT INTO DEPT VALUES (10, 'ACCOUNTING');"
                "INSERT INTO EMP (EMPNO, ENAME, JOB, HIREDATE, SAL, NOTES, DEPTNO) VALUES (7369, "
                "'SMITH', 'CLERK', '1980-12-17', 800, 'x', 10)");
    Guard g(CoreMutex());
    try {
        fuzzAttachment = osk::Attach("fuzz.db", "sysdba", "masterkey", "");
        fuzzTransaction = fuzzAttachment->Start(false);
    } catch (osk::Error&) {
        return nullptr;
    }
    return fuzzAttachment;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) { // NOLINT(readability-identifier-naming)
    osk::Attachment* a = LiveAttachment();
    if (!a) return 0;
    Guard g(CoreMutex());
    LogRecords().clear();
    osk::Transaction* t = fuzzTransaction;
    try {
        osk::Prepared p = a->Prepare(*t, std::string(reinterpret_cast<const char*>(data), size));
        std::vector<Value> inputs(static_cast<std::size_t>(p.markers), Value::Text("7369"));
        t->Execute(p, inputs);
    } catch (osk::Error&) {
    }
    t->Rollback(true);
    return 0;
}
