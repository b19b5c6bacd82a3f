// Driver-wide services that need no dialect: configuration keys, the driver lock, the language
// driver and the wiping of secrets.
#include <cstdlib>
#include <cstring>

#include "driver.h"

namespace sqldrv {

bool EqualNoCase(const char* a, const char* b) {
    // Only the letters a to z are folded, whatever the locale, so bytes above 127 must match
    // exactly.
    for (; *a && *b; ++a, ++b) {
        const unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if ((x >= 'a' && x <= 'z' ? x - 32 : x) != (y >= 'a' && y <= 'z' ? y - 32 : y))
            return false;
    }
    // Both strings must end together: "ab" against "abc" stops with a null byte and 'c', which
    // differ.
    return *a == *b;
}

DBIResult PutProperty(const void* value, std::uint16_t length, void* buffer, std::uint16_t size,
                      std::uint16_t* outLength) {
    // The length is stored before any check, so a call with a null buffer asks for the size, and a
    // caller refused for a short buffer learns what it needs.
    if (outLength) *outLength = length;
    if (!buffer) return DBIERR_NONE;
    if (size < length) return DBIERR_BUFFTOOSMALL;
    std::memcpy(buffer, value, length);
    return DBIERR_NONE;
}

int GetConfigValue(const char** value, const char* key, const ConfigRecord& keys) {
    *value = nullptr;
    // Values lie end to end in key order, so a value starts at the sum of the lengths before it:
    // after lengths 10 and 4, the third starts at 14.
    std::size_t offset = 0;
    for (std::uint16_t i = 0; i < keys.count; ++i) {
        FLDDesc d;
        std::memcpy(&d, keys.keys + i, sizeof d);
        char name[DBI_NAME_LEN + 1] = {};
        std::memcpy(name, d.name, DBI_NAME_LEN);
        if (EqualNoCase(name, key)) {
            *value = keys.values + offset;
            return 1;
        }
        offset += d.length;
    }
    return 0;
}

const char* ConfigText(const char* key, const ConfigRecord& keys) {
    const char* value = nullptr;
    return GetConfigValue(&value, key, keys) && *value ? value : nullptr;
}

std::int32_t ConfigNumber(const char* key, const ConfigRecord& keys) {
    const char* value = ConfigText(key, keys);
    return value ? std::atoi(value) : 0;
}

std::recursive_mutex& DriverLock() {
    // Built at the first call; being recursive, it can be locked again by the thread that holds
    // it.
    static std::recursive_mutex lock;
    return lock;
}

void* GetLanguageDriver(DBIResult* error, DbObj* db) {
    if (error) *error = DBIERR_NONE;
    if (db) {
        // The database's own language driver wins over the driver's, and the default object is
        // loaded only when neither is set.
        if (void* ld = Fields(db)->langDriver) return ld;
        if (void* ld = DriverOf(db)->langDriver) return ld;
    }
    void* ld = nullptr;
    const DBIResult rc = OsLdGetDefaultObj(&ld);
    if (error && rc != DBIERR_INTERNAL) *error = rc;
    return ld;
}

void UnloadLanguageDriver(void* ld) {
    if (ld) OsLdUnloadObj(&ld);
}

void SecureZero(void* block, std::size_t size) {
    // Writing through volatile keeps the compiler from dropping stores to memory that is not read
    // again.
    volatile auto* p = static_cast<volatile unsigned char*>(block);
    while (size--) *p++ = 0;
}

} // namespace sqldrv
