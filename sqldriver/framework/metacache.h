// The metadata cache of a database: its name lists, table descriptors, table lock records and
// open-table records, and the alias's SCHEMA CACHE SIZE and TIME.
#pragma once

#include <cstdint>

#include "driver.h"

namespace sqldrv {

struct MetaCache {
    DbObj* db;
    LinkedList* nameLists;
    LinkedList* tables;
    LinkedList* locks;
    LinkedList* openTables;
    std::int16_t size; // descriptors without users kept, at most 32
    std::int32_t time; // seconds, -1 for never
};

// 0 or 0x2501.
DBIResult CreateMetaCache(MetaCache** cache, DbObj* db, std::int32_t time, std::int16_t size);
void DestroyMetaCache(MetaCache* cache);

} // namespace sqldrv
