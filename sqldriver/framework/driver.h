// The driver object and the driver-wide services of the framework: configuration keys, the
// language driver, the driver lock, client return codes and server messages as engine codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#include "lists.h"
#include "ulmex_methods.h"

namespace sqldrv {

class DRVDesc;
class DRVMetaDesc;
struct MetaCache;
struct TableDesc;       // the description of one server table
struct ClientSession;   // one login of the dialect's client layer
struct ClientStatement; // one statement of the dialect's client layer

// A key set of the engine core: count, 62-byte descriptors naming the keys (their LENGTH the
// width of the value), and the values back to back in descriptor order.
struct ConfigRecord {
    std::uint16_t count;
    const FLDDesc* keys;
    const char* values;
};

// 1 and the key's value when a descriptor names the key (without regard to case), else 0 and
// a null value.
int GetConfigValue(const char** value, const char* key, const ConfigRecord& keys);
// The value, or null when the key is absent or empty.
const char* ConfigText(const char* key, const ConfigRecord& keys);
// A decimal key: 0 when absent or empty.
std::int32_t ConfigNumber(const char* key, const ConfigRecord& keys);

// The private blocks lie unaligned behind the engine core's object headers: their fields are
// packed and read and written by value, never through pointers or references.
#pragma pack(push, 1)
// The framework's part of the driver object's private block; the dialect's fields follow.
struct DriverFields {
    LinkedList* databases; // the open DbObjs, in the order they were opened
    std::uint16_t driverFlags;
    TraceRecord* trace;
    std::uint16_t traceMode;
    void* langDriver;
    DRVDesc* desc;
    DRVMetaDesc* meta;
    void* exprGenHolder;
};
#pragma pack(pop)
static_assert(sizeof(DriverFields) == 28);

inline DriverFields* Fields(DrvObj* driver) {
    return static_cast<DriverFields*>(DrvPrivate(driver));
}

// Connection kinds of the database object.
inline constexpr std::uint32_t kPassthruConnection = 0;
inline constexpr std::uint32_t kGeneralConnection = 1;

#pragma pack(push, 1)
// The framework's part of the database object's private block; the dialect's fields follow.
struct DatabaseFields {
    std::int16_t callDepth;
    std::int16_t announced;
    char* workBuffer;
    char* workBufferLimit;
    MetaCache* metaCache;
    void* langDriver;
    ClientSession* spare;
    ClientSession* general;
    ClientSession* passthru;
    std::int16_t closing;
    std::int16_t activityNesting;
    std::int32_t activityState;
    std::int16_t userTransaction;
    std::int32_t isolation;
    std::int32_t processId;
    std::int32_t passthruMode;
    std::int32_t implicitTransaction;
    std::int16_t maxQueryTime;
    std::int16_t blockSize;
    std::int32_t markerValue;
    std::int16_t serverVersion;
    std::int32_t maxRows;
    std::int32_t listSynonyms;
    std::int16_t batchCount;
    std::int16_t traceMask;
    std::int32_t schemaCacheEnabled;
    char schemaCacheDir[DBI_PATH_LEN];
    char cacheIndexPath[DBI_PATH_LEN];
};
#pragma pack(pop)
static_assert(sizeof(DatabaseFields) == 606);
static_assert(offsetof(DatabaseFields, schemaCacheDir) == 84);

inline DatabaseFields* Fields(DbObj* db) {
    return static_cast<DatabaseFields*>(DbPrivate(db));
}
inline DriverFields* DriverOf(DbObj* db) {
    return Fields(db->driver);
}

inline constexpr std::uint32_t kWorkBufferSize = 32768;

// The library's one lock: it guards what the driver's databases share (the trace record, the
// database list and the per-process start of the client library).
std::recursive_mutex& DriverLock();

// The database's language driver, else the driver's, else the engine default; *error (when
// given) gets the default lookup's error, 0x2A04 reported as 0.
void* GetLanguageDriver(DBIResult* error, DbObj* db);

// The engine code for a client return code; server messages are captured into the engine's
// error store and the last one mapped by the dialect.
DBIResult MapReturnCode(std::int16_t clientCode, ClientStatement* statement,
                        ClientSession* connection, DbObj* db);

// Takes every queued server message into the error store; *lastNumber the last message's
// number, firstText (512 bytes, may be null) the first message's text.
void CaptureServerMessages(std::int32_t* lastNumber, char* firstText, std::int16_t clientCode,
                           ClientStatement* statement, ClientSession* connection, DbObj* db);

// Called by the database object as it opens and closes: the database joins and leaves the
// driver's list, and the client library is started for the process with its first database
// and stopped after its last.
DBIResult RegisterDatabaseProcess(DrvObj* driver, DbObj* db);
void UnregisterDatabaseProcess(DrvObj* driver, DbObj* db);

// Whether two texts are equal without regard to the case of ASCII letters.
bool EqualNoCase(const char* a, const char* b);

// A property value copied out: the length is reported even when the buffer is too small
// (0x2E70, buffer untouched); without a buffer only the length.
DBIResult PutProperty(const void* value, std::uint16_t length, void* buffer, std::uint16_t size,
                      std::uint16_t* outLength);

// Runs an entry's body: no C++ exception leaves the library (0x2501 for no memory).
template <typename Body> DBIResult Guarded(Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return DBIERR_NOMEMORY;
    } catch (...) {
        return DBIERR_INTERNAL;
    }
}

// Unloads a language driver handle when there is one.
void UnloadLanguageDriver(void* ld);

// Overwrites a secret so that the compiler cannot drop the stores.
void SecureZero(void* block, std::size_t size);

} // namespace sqldrv
