// A simulated SQL Server registry and an engine core configuration in a fresh directory, for the
// tests that run the driver against the simulator.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sqlsim_test.h"
#include "testkit.h"
#include "ulmex_test.h"

namespace msstest {

inline constexpr char kPassword[] = "s3cr3t-Pw";

// The engine's time stamp of a date and time.
inline double Stamp(std::int16_t year, std::uint16_t month, std::uint16_t day,
                    std::uint16_t hour = 0, std::uint16_t minute = 0, std::uint16_t ms = 0) {
    std::int32_t date = 0;
    std::uint32_t time = 0;
    double stamp = 0;
    LsDateEncode(month, day, year, &date);
    LsTimeEncode(hour, minute, ms, &time);
    LsTimeStampEncode(date, time, &stamp);
    return stamp;
}

// MSSRV is a 6.x server with the database pubs and a procedure of two groups; OLDMS a 4.x
// server.
inline std::string Registry(const std::string& root) {
    return "[server MSSRV]\ndialect = mssql\nversion = 6.50.201\nroot = " + root +
           "/ms\n"
           "[database MSSRV pubs]\n"
           "[user MSSRV sa]\npassword = sapw\ndatabase = pubs\n"
           "[user MSSRV alice]\npassword = " +
           std::string(kPassword) +
           "\ndatabase = pubs\nusers = pubs:alice\n"
           "[procedure MSSRV pubs dbo.getcount;1]\n"
           "param = @low int in\nparam = @total int out\n"
           "body = select name from parent where k >= @low order by k\n"
           "out @total = select count(*) from parent where k >= @low\nreturn = 7\n"
           "[procedure MSSRV pubs dbo.getcount;2]\n"
           "param = @name varchar(20) in\nbody = select @name\nreturn = 2\n"
           "[server OLDMS]\ndialect = mssql\nversion = 4.21\nroot = " +
           root +
           "/old\n[database OLDMS pubs]\n[user OLDMS sa]\npassword = sapw\ndatabase = pubs\n";
}

// The simulator with the registry above, reset around each test.
class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        sqlsim_reset();
        ASSERT_EQ(0, sqlsim_config_text(Registry(dir_.Path()).c_str(), dir_.Path().c_str()))
            << sqlsim_last_error();
        ASSERT_EQ(0, sqlsim_exec("MSSRV", "pubs", "sa",
                                 "CREATE TABLE parent ( k int not null, name varchar (20) null, "
                                 "body text null, pic image null ) "
                                 "INSERT INTO parent (k, name) VALUES (1, 'one') "
                                 "INSERT INTO parent (k, name) VALUES (2, 'two') "
                                 "INSERT INTO parent (k, name) VALUES (3, 'it''s') "
                                 "CREATE TABLE mine ( a int not null )"))
            << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
        sqlsim_log_clear();
    }
    void TearDown() override { sqlsim_reset(); }
    sqlsim_counters Counters(const char* server = "MSSRV") {
        sqlsim_counters c{};
        sqlsim_get_counters(server, &c);
        return c;
    }
    testkit::TempDir dir_{"mssql-"};
};

} // namespace msstest
