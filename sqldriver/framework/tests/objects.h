// Driver and database objects made through the engine core for the framework's tests, with a
// descriptor of the test's choosing and no server behind them.
#pragma once

#include <gtest/gtest.h>

#include "descriptors.h"
#include "driver.h"
#include "ulmex_test.h"

namespace fwtest {

class ObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(UlxStartup(nullptr), DBIERR_NONE);
        const DrvEntry driverTable[DRIVER_SLOTS] = {};
        ASSERT_EQ(CreateDrvObj("TESTSQL", 3, 300, 0, DRIVER_SLOTS, driverTable,
                               sizeof(sqldrv::DriverFields), &driver_),
                  DBIERR_NONE);
        const DbEntry databaseTable[DATABASE_SLOTS] = {};
        ASSERT_EQ(CreateDbObj(0, 0, "TESTSQL", driver_, 0, 0, DATABASE_SLOTS, databaseTable,
                              PrivateSize(), &db_),
                  DBIERR_NONE);
        sqldrv::Fields(driver_)->trace =
            static_cast<TraceRecord*>(_OsCalloc(1, sizeof(TraceRecord)));
    }
    void TearDown() override {
        _OsFree(sqldrv::Fields(driver_)->trace);
        _OsFree(db_);
        _OsFree(driver_);
        UlxShutdown();
    }
    // The size of the database's private block: the framework's fields and the dialect's.
    virtual std::uint16_t PrivateSize() const { return sizeof(sqldrv::DatabaseFields); }
    void Use(sqldrv::DRVDesc* desc) { sqldrv::Fields(driver_)->desc = desc; }

    DrvObj* driver_ = nullptr;
    DbObj* db_ = nullptr;
};

} // namespace fwtest
