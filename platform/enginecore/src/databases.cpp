// Databases: properties answered by the core from the database header, the rest forwarded to
// the database object's own entries.
#include "core.h"

#include <cstring>

namespace ulx {
namespace {

bool plausibleDatabase(const DbObj* db) {
    return db && db->self == db && db->kind == OBJ_DATABASE;
}

constexpr std::uint32_t DBPROP_ALIAS = 0x40001;
constexpr std::uint32_t DBPROP_DBTYPE = 0x40002;
constexpr std::uint32_t DBPROP_DEFAULTDRIVER = 0x40003;

} // namespace

// Copies a property value out; a short buffer answers 0x2E70 with the needed length filled in.
DBIResult answerProp(const void* value, std::uint16_t needed, void* buffer, std::uint16_t size,
                     std::uint16_t* length) {
    if (length) *length = needed;
    if (!buffer || size < needed) return DBIERR_BUFFTOOSMALL;
    std::memcpy(buffer, value, needed);
    return DBIERR_NONE;
}

DBIResult answerText(const char* text, void* buffer, std::uint16_t size, std::uint16_t* length) {
    return answerProp(text, static_cast<std::uint16_t>(std::strlen(text) + 1), buffer, size,
                      length);
}

DBIResult databaseGetProp(DbObj* db, std::uint32_t prop, void* buffer, std::uint16_t size,
                          std::uint16_t* length) {
    if (!plausibleDatabase(db)) return DBIERR_INVALIDPARAM;
    switch (prop) {
    case DBPROP_ALIAS:
        return answerText(db->alias, buffer, size, length);
    case DBPROP_DBTYPE:
        return answerText(db->dbType, buffer, size, length);
    case DBPROP_DEFAULTDRIVER:
        return answerText(db->driverType, buffer, size, length);
    default:
        break;
    }
    auto entry = reinterpret_cast<DbGetPropEntry>(db->table[DB_GETPROP]);
    return entry ? entry(db, prop, buffer, size, length) : DBIERR_NOTSUPPORTED;
}

DBIResult databaseSetProp(DbObj* db, std::uint32_t prop, std::uint32_t value) {
    if (!plausibleDatabase(db)) return DBIERR_INVALIDPARAM;
    auto entry = reinterpret_cast<DbSetPropEntry>(db->table[DB_SETPROP]);
    return entry ? entry(db, prop, value) : DBIERR_NOTSUPPORTED;
}

} // namespace ulx
