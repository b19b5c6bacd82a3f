// A desktop database over a fresh directory, and tables made from field lists.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "descriptors.h"
#include "testkit.h"
#include "ulmex_methods.h"

class DesktopDb : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(
            DbiOpenDatabase(dir_.Path().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db_),
            0);
    }
    void TearDown() override {
        for (CursorObj*& c : open_)
            if (c) DbiCloseCursor(&c);
        if (db_) DbiCloseDatabase(&db_);
    }
    DBIResult Create(const char* name, std::vector<FLDDesc> fields, const char* type = nullptr,
                     std::uint32_t overwrite = 0, std::vector<IDXDesc> indexes = {},
                     std::vector<VCHKDesc> checks = {}) {
        CRTblDesc c{};
        std::strncpy(c.tableName, name, sizeof c.tableName - 1);
        if (type) std::strncpy(c.tableType, type, sizeof c.tableType - 1);
        c.fieldCount = static_cast<std::uint16_t>(fields.size());
        c.fields = fields.data();
        c.indexCount = static_cast<std::uint16_t>(indexes.size());
        c.indexes = indexes.data();
        c.validityCount = static_cast<std::uint16_t>(checks.size());
        c.validity = checks.data();
        return DbiCreateTable(db_, overwrite, &c);
    }
    DBIResult Open(const char* name, CursorObj*& c, std::uint32_t mode = 0, std::uint32_t share = 0,
                   std::uint32_t xlt = 0) {
        const DBIResult rc =
            DbiOpenTable(db_, name, nullptr, nullptr, nullptr, 0, mode, share, xlt, 0, nullptr, &c);
        if (rc == 0) open_.push_back(c);
        return rc;
    }
    CursorObj* OpenOk(const char* name, std::uint32_t xlt = 0) {
        CursorObj* c = nullptr;
        EXPECT_EQ(Open(name, c, 0, 0, xlt), 0);
        return c;
    }
    void Close(CursorObj*& c) {
        CursorObj* h = c;
        for (CursorObj*& o : open_)
            if (o == h) o = nullptr;
        EXPECT_EQ(DbiCloseCursor(&h), 0);
        c = nullptr;
    }
    static std::uint16_t RecordSize(CursorObj* c) {
        CURProps p{};
        EXPECT_EQ(DbiGetCursorProps(c, &p), 0);
        return p.recordSize;
    }

    testkit::TempDir dir_;
    DbObj* db_ = nullptr;
    std::vector<CursorObj*> open_;
};
