// The driver linked into the test itself: started through its own SqlDrvInit and a database
// opened through its driver object, so that the tests reach the table descriptors, statements
// and builder of that database directly. The fixture schema holds two owners, a ten-column
// primary key and a foreign key on it, a view, a timestamp, defaults, TEXT and IMAGE columns
// and a procedure with two groups.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database.h"
#include "mssdesc.h"
#include "server.h"
#include "tabledesc.h"

// Builds the database and the driver connection a test works on, all inside the test process.
// CreateSchema sends its SQL straight to the simulated server and touches no driver state; SetUp
// does not call it, so a test that needs the tables does. StaticDriverTest starts the engine core,
// obtains driver_ and lets the test fill db_ through Open. Both steps take their settings from a
// KeyList, whose descriptors index one shared value buffer. The handles nest: database, then
// driver, then core are released in that order.
extern "C" DBIResult ULX_API SqlDrvInit(const char* driverName, std::uint32_t version,
                                        std::uint16_t keyCount, const FLDDesc* keys,
                                        const char* values, void*, DrvObj** driver);

namespace msstest {

// Configuration keys as the engine core hands them over.
struct KeyList {
    std::vector<FLDDesc> descs;
    // The values lie end to end, each with its terminating zero. Add("TYPE", "SERVER") on an empty
    // list stores 7 bytes at offset 0, so the next value starts at offset 7.
    std::string values;
    KeyList& Add(const char* name, const std::string& value) {
        FLDDesc d{};
        std::snprintf(d.name, sizeof d.name, "%s", name);
        // Taken before the append, while size() is still the start of the new value. The offset is
        // 16 bits wide, so a start beyond 65535 would wrap.
        d.offset = static_cast<std::uint16_t>(values.size());
        d.length = static_cast<std::uint16_t>(value.size() + 1);
        descs.push_back(d);
        values.append(value.c_str(), value.size() + 1);
        return *this;
    }
    // Hands out pointers into both buffers. A later Add may reallocate them, so take the record
    // after the last Add and use it only while the list lives.
    sqldrv::ConfigRecord Record() const {
        return {static_cast<std::uint16_t>(descs.size()), descs.data(), values.data()};
    }
};

// The schema, created through the server as the database owner and as alice.
inline void CreateSchema(const char* server = "MSSRV") {
    // keys and childCols are plain name lists (k1,k2,...,k10), while keyDefs and childKeys end
    // each column with a comma so that the next definition can follow directly.
    std::string keys, keyDefs, childKeys, childCols;
    for (int i = 1; i <= 10; ++i) {
        const std::string n = std::to_string(i);
        keys += (i > 1 ? "," : "") + ("k" + n);
        keyDefs += "k" + n + " int not null, ";
        childKeys += "c" + n + " int null, ";
        childCols += (i > 1 ? "," : "") + ("c" + n);
    }
    // A 4.x server knows no constraints.
    const bool constraints = std::strcmp(server, "OLDMS") != 0;
    // family comes first because fk_child in the next batch refers to it. A failed ASSERT returns
    // from this function only, so the caller must check for a fatal failure itself.
    ASSERT_EQ(0, sqlsim_exec(server, "pubs", "sa",
                             ("CREATE TABLE family ( " + keyDefs + "name varchar (20) null" +
                              (constraints ? ", CONSTRAINT pk_family PRIMARY KEY (" + keys + ")"
                                           : std::string()) +
                              " )")
                                 .c_str()))
        << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
    // c1 to c10 are listed in the order of k1 to k10, which is what pairs them in the foreign key.
    ASSERT_EQ(0,
              sqlsim_exec(server, "pubs", "sa",
                          ("CREATE TABLE child ( id int not null, " + childKeys +
                           "note char (10) null DEFAULT 'none', stamp timestamp, body text null, "
                           "pic image null" +
                           (constraints ? ", CONSTRAINT pk_child PRIMARY KEY (id), CONSTRAINT "
                                          "fk_child FOREIGN KEY (" +
                                              childCols + ") REFERENCES family ( " + keys + " )"
                                        : std::string()) +
                           " )")
                              .c_str()))
        << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
    // Both rows have k2 = 2, so the unique index on (name, k2) accepts them only because the names
    // differ.
    ASSERT_EQ(0, sqlsim_exec(server, "pubs", "sa",
                             "CREATE VIEW fview AS SELECT k1, name FROM family "
                             "CREATE UNIQUE INDEX ix_name ON family (name, k2) "
                             "INSERT INTO family VALUES (1,2,3,4,5,6,7,8,9,10,'one') "
                             "INSERT INTO family VALUES (2,2,3,4,5,6,7,8,9,10,'two')"))
        << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
    // On MSSRV alone a second family exists, created by alice with other columns, so the bare name
    // has two candidates there.
    if (std::strcmp(server, "MSSRV") == 0)
        ASSERT_EQ(0, sqlsim_exec(server, "pubs", "alice",
                                 "CREATE TABLE family ( a int not null, b datetime null )"))
            << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
}

class StaticDriverTest : public SimulatorTest {
protected:
    void SetUp() override {
        SimulatorTest::SetUp();
        ASSERT_EQ(UlxStartup(nullptr), DBIERR_NONE);
        KeyList keys;
        keys.Add("TYPE", "SERVER");
        ASSERT_EQ(SqlDrvInit("MSSQL", DRIVER_INTERFACE_VERSION,
                             static_cast<std::uint16_t>(keys.descs.size()), keys.descs.data(),
                             keys.values.data(), nullptr, &driver_),
                  DBIERR_NONE);
    }
    // Runs even when SetUp stopped at a failed ASSERT, hence the null checks on both handles.
    void TearDown() override {
        if (db_) Close();
        if (driver_) reinterpret_cast<DriverTable*>(driver_->table)->DrvExit(driver_);
        UlxShutdown();
        SimulatorTest::TearDown();
    }
    // extra holds further settings as NAME=value lines. "A=1\nB=x=y" adds A with 1 and B with x=y,
    // since only the first '=' divides a line. Close an open database before opening another:
    // TearDown closes only the one in db_.
    DBIResult Open(const char* server = "MSSRV", const char* user = "alice",
                   const char* password = kPassword, const std::string& extra = "") {
        KeyList keys;
        keys.Add("SERVER NAME", server).Add("DATABASE NAME", "pubs").Add("USER NAME", user);
        keys.Add("PASSWORD", password);
        for (std::size_t at = 0; at < extra.size();) {
            const std::size_t end = extra.find('\n', at);
            // On the last line end is npos; npos - at still exceeds what is left, so substr stops
            // at the end of the string.
            const std::string line = extra.substr(at, end - at);
            const std::size_t equals = line.find('=');
            keys.Add(line.substr(0, equals).c_str(), line.substr(equals + 1));
            at = end == std::string::npos ? extra.size() : end + 1;
        }
        return sqldrv::OpenDatabase(&db_, keys.Record(), nullptr, 0, 0, driver_);
    }
    // Needs an open database. Clearing db_ keeps TearDown from closing it a second time.
    void Close() {
        reinterpret_cast<DatabaseTable*>(db_->table)->DbClose(db_);
        db_ = nullptr;
    }
    sqldrv::MetaCache* Cache() const { return sqldrv::Fields(db_)->metaCache; }
    long Statements() { return Counters().statements; }

    DrvObj* driver_ = nullptr;
    DbObj* db_ = nullptr;
};

} // namespace msstest
