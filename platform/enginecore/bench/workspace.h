// What the table benchmarks share: a scratch directory for their tables, table creation, and
// wall-clock time.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ulmex_methods.h"

// A fresh directory under the system's temporary one, removed with everything in it.
struct Workspace {
    explicit Workspace(const std::string& prefix)
        : dir(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
    }
    ~Workspace() { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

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
