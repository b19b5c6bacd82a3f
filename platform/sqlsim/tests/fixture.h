// A registry in a fresh directory, with the fixture schema the catalog tests read.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sqlsim_test.h"
#include "testkit.h"

namespace sqlsim_tests {

// Oracle servers of versions 7 (the default server) and 6, with users of each privilege level
// and fixture procedures.
inline std::string OracleRegistryText(const std::string& root) {
    return "[server ORA7]\ndialect = oracle\nversion = 7\ndefault = yes\nprotocols = t, x\nroot "
           "= " +
           root +
           "/ora7\n"
           "[user ORA7 scott]\npassword = tiger\nprivileges = create session\n"
           "[user ORA7 system]\npassword = manager\nprivileges = create session, select any table\n"
           "[procedure ORA7 master SCOTT.RAISE_SAL]\n"
           "param = EMPNO number in\nparam = PCT number in\nparam = NEWSAL number out\n"
           "body = UPDATE emp SET sal = sal * (1 + :PCT / 100) WHERE empno = :EMPNO\n"
           "out NEWSAL = select sal from emp where empno = :EMPNO\n"
           "[procedure ORA7 master SCOTT.EMP_COUNT]\n"
           "result = number\nparam = DEPT number in\n"
           "value = select count(*) from emp where deptno = :DEPT\n"
           "[server ORA6]\ndialect = oracle\nversion = 6\nroot = " +
           root +
           "/ora6\n"
           "[user ORA6 scott]\npassword = tiger\nresource = 1\n"
           "[user ORA6 system]\npassword = manager\nresource = 1\ndba = 1\n";
}

// SCOTT's schema on an Oracle server: keys, a cascading foreign key (version 7), an index, a
// view, a private and a public synonym, and a few rows.
inline void CreateOracleSchema(const char* server, bool constraints) {
    std::string pk = constraints ? ", CONSTRAINT pk_dept PRIMARY KEY (deptno)" : "";
    std::string emp = constraints
                          ? ", CONSTRAINT pk_emp PRIMARY KEY (empno), CONSTRAINT fk_deptno "
                            "FOREIGN KEY (deptno) REFERENCES dept (deptno) ON DELETE CASCADE"
                          : "";
    std::string sql =
        "CREATE TABLE dept (deptno number(2) not null, dname varchar2(14), loc char(13)" + pk +
        ");"
        "CREATE TABLE emp (empno number(4) not null, ename varchar2(10), job char(9), hiredate "
        "date, "
        "sal number(7,2), notes long, deptno number(2)" +
        emp +
        ");"
        "CREATE INDEX emp_name ON emp (ename);"
        "CREATE VIEW emp_view AS SELECT empno, ename FROM emp;"
        "CREATE SYNONYM workers FOR emp;"
        "CREATE PUBLIC SYNONYM departments FOR scott.dept;"
        "INSERT INTO dept VALUES (10, 'ACCOUNTING', 'NEW YORK');"
        "INSERT INTO dept VALUES (20, 'RESEARCH', 'DALLAS');"
        "INSERT INTO emp VALUES (7369, 'SMITH', 'CLERK', TO_DATE('12/17/1980','MM/DD/YYYY'), 800, "
        "NULL, 20);"
        "INSERT INTO emp VALUES (7499, 'ALLEN', 'SALESMAN', TO_DATE('02/20/1981','MM/DD/YYYY'), "
        "1600, 'notes', 10);"
        "INSERT INTO emp VALUES (7521, 'WARD', NULL, NULL, NULL, NULL, NULL)";
    ASSERT_EQ(0, sqlsim_exec(server, nullptr, "scott", sql.c_str()))
        << sqlsim_log_lines(0, SQLSIM_ERROR | SQLSIM_FIXTURE, nullptr, 0);
}

// Oskarine servers of versions 4 and 3, each with one database named by its attach path, and
// the fixture procedures of version 4.
inline std::string OskarineRegistryText(const std::string& root) {
    std::string text;
    for (int version : {4, 3}) {
        std::string server = "OSK" + std::to_string(version);
        std::string path = version == 4 ? "srv:/data/emp.db" : "srv:/data/emp3.db";
        text += "[server " + server +
                "]\ndialect = oskarine\nversion = " + std::to_string(version) + "\nroot = " + root +
                "/" + server + "\n" + "[database " + server + " emp]\npath = " + path + "\n" +
                "[user " + server + " sysdba]\npassword = masterkey\n" + "[user " + server +
                " clerk]\npassword = clerkpw\ndeny = EMP:delete\n";
    }
    text += "[procedure OSK4 emp GET_EMP]\n"
            "param = EMPNO integer in\nparam = ENAME varchar(10) out\n"
            "param = SAL numeric(9,2) out\nparam = HIRED date out\n"
            "out ENAME = select ename from emp where empno = :EMPNO\n"
            "out SAL = select sal from emp where empno = :EMPNO\n"
            "out HIRED = select hiredate from emp where empno = :EMPNO\n"
            "[procedure OSK4 emp RAISE_SAL]\n"
            "param = EMPNO integer in\nparam = PCT double in\nparam = NEWSAL numeric(9,2) out\n"
            "body = update emp set sal = sal * (1 + :PCT / 100) where empno = :EMPNO\n"
            "out NEWSAL = select sal from emp where empno = :EMPNO\n";
    return text;
}

// The employee schema of an Oskarine server: every column type, an array, a computed column,
// NUMERIC(9,2), a default, indexes (one descending), a view and, on version 4, keys and a
// foreign key.
inline void CreateOskarineSchema(const char* server, bool constraints) {
    std::string pk = constraints ? ", CONSTRAINT PK_DEPT  PRIMARY KEY (DEPTNO)" : "";
    std::string emp = constraints ? ", CONSTRAINT PK_EMP  PRIMARY KEY (EMPNO), CONSTRAINT "
                                    "FK_DEPT FOREIGN KEY (DEPTNO) REFERENCES DEPT( DEPTNO)"
                                  : "";
    std::string sql =
        " CREATE TABLE DEPT ( DEPTNO smallint not null, DNAME varchar (14), LOC char (13)" + pk +
        " ) ;"
        " CREATE TABLE EMP ( EMPNO integer not null, ENAME varchar (10), JOB char (9), HIREDATE "
        "date, SAL numeric(9, 2), BONUS decimal(12, 2), RATE float DEFAULT 1.5, SCORE long "
        "float, NOTES blob (,1), PHOTO blob, GRADES integer [5], DEPTNO smallint, TOTAL COMPUTED "
        "BY (SAL + BONUS)" +
        emp +
        " ) ;"
        " CREATE  INDEX EMP_NAME ON EMP (ENAME);"
        " CREATE  UNIQUE  DESCENDING  INDEX EMP_PAY ON EMP (SAL, EMPNO);"
        "CREATE VIEW EMP_VIEW AS SELECT EMPNO, ENAME FROM EMP;"
        "INSERT INTO DEPT VALUES (10, 'ACCOUNTING', 'NEW YORK');"
        "INSERT INTO DEPT VALUES (20, 'RESEARCH', 'DALLAS');"
        "INSERT INTO EMP (EMPNO, ENAME, JOB, HIREDATE, SAL, BONUS, DEPTNO, NOTES) VALUES (7369, "
        "'SMITH', 'CLERK', '1980-12-17', 800, 100.5, 20, 'first note');"
        "INSERT INTO EMP (EMPNO, ENAME, JOB, HIREDATE, SAL, DEPTNO) VALUES (7499, 'ALLEN', "
        "'SALESMAN', '20-FEB-1981', 1600.25, 10);"
        "INSERT INTO EMP (EMPNO, ENAME) VALUES (7521, 'WARD')";
    ASSERT_EQ(0, sqlsim_exec(server, "emp", "sysdba", sql.c_str()))
        << sqlsim_log_lines(0, SQLSIM_ERROR | SQLSIM_FIXTURE, nullptr, 0);
}

inline std::string RegistryText(const std::string& root) {
    return "[server MSSRV]\n"
           "dialect = mssql\nversion = 6.50.201\nroot = " +
           root +
           "/ms\n"
           "[database MSSRV pubs]\n"
           "[user MSSRV sa]\npassword = sapw\ndatabase = pubs\n"
           "[user MSSRV alice]\npassword = secret\ndatabase = pubs\nusers = pubs:alice, "
           "master:guest\n"
           "[user MSSRV bob]\npassword = bobpw\ndatabase = pubs\nusers = pubs:bob\ndeny = "
           "pubs.dbo.parent:delete\n"
           "[procedure MSSRV pubs dbo.getcount;1]\n"
           "param = @low int in\nparam = @total int out\n"
           "body = select name from parent where k1 >= @low order by k1\n"
           "out @total = select count(*) from parent where k1 >= @low\nreturn = 7\n"
           "[procedure MSSRV pubs dbo.getcount;2]\n"
           "param = @name varchar(20) in\nbody = select @name\nreturn = 2\n"
           "[server SYBSRV]\n"
           "dialect = sybase\nversion_text = SQL Server/11.0.3/P/Simulated\nroot = " +
           root +
           "/syb\n"
           "[database SYBSRV pubs]\n"
           "[user SYBSRV sa]\npassword = sapw\ndatabase = pubs\n"
           "[user SYBSRV alice]\npassword = secret\ndatabase = pubs\nusers = pubs:alice\n"
           "[procedure SYBSRV pubs dbo.getcount;1]\n"
           "param = @low int in\nparam = @total int out\n"
           "body = select name from parent where k1 >= @low order by k1\n"
           "out @total = select count(*) from parent where k1 >= @low\nreturn = 7\n"
           "[server OLDMS]\ndialect = mssql\nversion = 4.21\nddl_in_tran = no\nroot = " +
           root +
           "/old\n"
           "[user OLDMS sa]\npassword = sapw\n" +
           OracleRegistryText(root) + OskarineRegistryText(root);
}

// Two owners, a primary key, a ten-column foreign key, a view, a timestamp, a default and
// text values; created through the front end as the database owner and as alice.
inline void CreateSchema(const char* server) {
    std::string keys, keyDefs, childKeys;
    for (int i = 1; i <= 10; ++i) {
        std::string k = "k" + std::to_string(i);
        keys += (i > 1 ? "," : "") + k;
        keyDefs += k + " int not null, ";
        childKeys += "c" + std::to_string(i) + " int null, ";
    }
    std::string childCols;
    for (int i = 1; i <= 10; ++i)
        childCols += (i > 1 ? "," : "") + std::string("c") + std::to_string(i);
    ASSERT_EQ(0, sqlsim_exec(server, "pubs", "sa",
                             (" CREATE TABLE parent ( " + keyDefs +
                              "name varchar (20) null, CONSTRAINT pk_parent  PRIMARY KEY (" + keys +
                              ") ) ")
                                 .c_str()))
        << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
    ASSERT_EQ(
        0,
        sqlsim_exec(
            server, "pubs", "sa",
            (" CREATE TABLE child ( id int not null, " + childKeys +
             "note char (10) null DEFAULT 'none', stamp timestamp, body text null, pic image null, "
             "CONSTRAINT pk_child  PRIMARY KEY (id), CONSTRAINT fk_child FOREIGN KEY (" +
             childCols + ") REFERENCES parent( " + keys + ") ) ")
                .c_str()))
        << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
    ASSERT_EQ(
        0, sqlsim_exec(server, "pubs", "sa", "CREATE VIEW pview AS SELECT k1, name FROM parent"));
    ASSERT_EQ(0, sqlsim_exec(server, "pubs", "alice",
                             " CREATE TABLE mine ( a int not null, b datetime null ) "))
        << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
    ASSERT_EQ(
        0, sqlsim_exec(server, "pubs", "sa", " CREATE UNIQUE INDEX ix_name ON parent (name, k2)"));
    ASSERT_EQ(0, sqlsim_exec(server, "pubs", "sa",
                             "INSERT INTO parent VALUES (1,2,3,4,5,6,7,8,9,10,'one') "
                             "INSERT INTO parent VALUES (2,2,3,4,5,6,7,8,9,10,'two')"));
}

class SimTest : public ::testing::Test {
protected:
    testkit::TempDir scratch_{"sqlsim-"};
    std::filesystem::path dir_{scratch_.Path()};
    void SetUp() override {
        sqlsim_reset();
        ASSERT_EQ(0, sqlsim_config_text(RegistryText(dir_.string()).c_str(), dir_.c_str()))
            << sqlsim_last_error();
    }
    void TearDown() override { sqlsim_reset(); }
    std::string Rows(const char* server, const char* user, const std::string& sql,
                     int expectError = 0) {
        int rc = sqlsim_exec(server, "pubs", user, sql.c_str());
        EXPECT_EQ(expectError, rc)
            << sql << "\n"
            << sqlsim_log_lines(0, SQLSIM_ERROR | SQLSIM_FIXTURE, nullptr, 0);
        return sqlsim_exec_result();
    }
};

} // namespace sqlsim_tests
