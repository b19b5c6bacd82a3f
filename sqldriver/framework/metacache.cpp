#include "metacache.h"

namespace sqldrv {

DBIResult CreateMetaCache(MetaCache** cache, DbObj* db, std::int32_t time, std::int16_t size) {
    auto* c = static_cast<MetaCache*>(_OsCalloc(1, sizeof(MetaCache)));
    *cache = nullptr;
    if (!c) return DBIERR_NOMEMORY;
    c->db = db;
    c->time = time;
    c->size = size;
    if (CreateEngineLinkedList(&c->nameLists) || CreateEngineLinkedList(&c->tables) ||
        CreateEngineLinkedList(&c->locks) || CreateEngineLinkedList(&c->openTables)) {
        DestroyMetaCache(c);
        return DBIERR_NOMEMORY;
    }
    *cache = c;
    return DBIERR_NONE;
}

void DestroyMetaCache(MetaCache* cache) {
    if (!cache) return;
    for (LinkedList* list : {cache->nameLists, cache->tables, cache->locks, cache->openTables})
        if (list) list->Destroy();
    _OsFree(cache);
}

} // namespace sqldrv
