#include "qkepttables.h"

#include <algorithm>
#include <cstring>

namespace sqlengine {

namespace {

bool SameMap(const std::vector<FLDDesc>& kept, const FLDDesc* map, std::uint16_t count) {
    return kept.size() == count &&
           (count == 0 || std::memcmp(kept.data(), map, count * sizeof(FLDDesc)) == 0);
}

template <class Mapped>
bool SameLayout(const Mapped& mapped, const QTableKey& key, const FLDDesc* map,
                std::uint16_t count) {
    return mapped.converter == key.converter && SameMap(mapped.map, map, count);
}

} // namespace

bool ReadTableStamp(CursorObj* cursor, std::uint64_t* stamp) {
    std::uint16_t length = 0;
    return DbiGetProp(cursor, kCursorPropDescriptionStamp, stamp, sizeof *stamp, &length) ==
               DBIERR_NONE &&
           length == sizeof *stamp;
}

QKeptTables::Table* QKeptTables::Search(const QTableKey& key) {
    for (Table& table : tables_) {
        if (table.database == key.database && table.tableName == key.tableName) return &table;
    }
    return nullptr;
}

const QTableLayout* QKeptTables::Locate(const QTableKey& key, const FLDDesc* map,
                                        std::uint16_t mapCount) {
    const Table* table = Search(key);
    if (table == nullptr || table->stamp != key.stamp) return nullptr;
    for (const Mapped& mapped : table->layouts) {
        if (SameLayout(mapped, key, map, mapCount)) return &mapped.layout;
    }
    return nullptr;
}

void QKeptTables::Keep(const QTableKey& key, const FLDDesc* map, std::uint16_t mapCount,
                       const QTableLayout& layout) noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    try {
        Table* table = Search(key);
        if (table == nullptr) {
            if (tables_.size() == kCapacity) tables_.erase(tables_.begin());
            table = &tables_.emplace_back();
            table->database = key.database;
            table->tableName = key.tableName;
        }
        if (table->stamp != key.stamp) {
            table->layouts.clear();
            table->stamp = key.stamp;
        }
        auto& layouts = table->layouts;
        auto same = std::find_if(layouts.begin(), layouts.end(), [&](const Mapped& mapped) {
            return SameLayout(mapped, key, map, mapCount);
        });
        if (same == layouts.end()) {
            if (layouts.size() == kLayoutCapacity) layouts.erase(layouts.begin());
            same = layouts.emplace(layouts.end());
            same->map.assign(map, map + mapCount);
            same->converter = key.converter;
        }
        same->layout = layout;
    } catch (...) {
        tables_.clear(); // what was half kept is not trusted
    }
}

void QKeptTables::Clear() noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    tables_.clear();
}

std::size_t QKeptTables::TableCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return tables_.size();
}

} // namespace sqlengine
