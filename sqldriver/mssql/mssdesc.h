// The SQL Server dialect's descriptors and the dialect's fields of the driver and database
// objects.
#pragma once

#include <cstdint>

#include "descriptors.h"
#include "driver.h"

namespace sqldrv {

inline constexpr std::size_t kMssNameSize = 32; // 31 characters and a terminator

#pragma pack(push, 1)
// The transaction record of the dialect.
struct MssTransaction {
    std::int32_t serverTransaction;
    std::int32_t savepointSet;
    std::uint8_t flushState;
    std::uint8_t statementDepth;
    std::uint16_t workCount;
    std::uint16_t openQueries;
    std::uint16_t tableLocks;
    std::int32_t lastEvent;
    std::uint16_t liveCursors;
};

// The database object's private block: the framework's fields, the connection settings, what
// is learnt after login and the transaction record.
struct MssDatabase {
    DatabaseFields framework;
    char serverName[kMssNameSize];
    char databaseName[kMssNameSize];
    char userName[kMssNameSize];
    char password[kMssNameSize]; // kept for the logins of later connections; wiped at close
    std::int16_t blobLogging;
    std::int16_t ownerMode; // 3 for "sa"
    char loginUser[kMssNameSize];
    MssTransaction transaction;
};
#pragma pack(pop)

inline MssDatabase* Mss(DbObj* db) {
    return static_cast<MssDatabase*>(DbPrivate(db));
}

// Whether a field has the BCD form its conversion flag asks for (MONEY, SMALLMONEY, DECIMAL and
// NUMERIC of at most 18 digits and 3 places); *places (when given) receives the BCD's places.
bool MssBcdForm(const FLDDesc& field, std::uint16_t* places = nullptr);

// The driver's one descriptor, its field descriptor and its catalog descriptor.
DRVDesc& MssDesc();
DRVMetaDesc& MssMetaDesc();
// The field descriptor, the generator support and the function catalogue of the dialect.
DRVFLDDesc& MssFieldDesc();
class SQLG_Supp;
SQLG_Supp& MssSqlgSupport();
DBIResult MssFunctionList(void** rows, std::uint16_t* count);
DBIResult MssFunctionArgs(void** rows, std::uint16_t* count, std::uint16_t form, const char* name);

} // namespace sqldrv
