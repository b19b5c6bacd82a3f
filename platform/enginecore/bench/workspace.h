// What the table benchmarks share: the test kit's scratch directories for their tables, table
// creation, and wall-clock time.
#pragma once

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit.h"
#include "ulmex_methods.h"

// Creates a desktop table of these fields (replacing one of that name) and opens it for writing
// in logical form.
inline CursorObj* CreateAndOpen(DbObj* db, const char* name, std::vector<FLDDesc> fields) {
    CRTblDesc c{};
    std::strncpy(c.tableName, name, sizeof c.tableName - 1);
    c.fieldCount = static_cast<std::uint16_t>(fields.size());
    c.fields = fields.data();
    DbiCreateTable(db, 1, &c);
    CursorObj* cur = nullptr;
    DbiOpenTable(db, name, nullptr, nullptr, nullptr, 0, 0, 0, XLT_LOGICAL, 0, nullptr, &cur);
    return cur;
}

inline double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
