// The vendor entries: the functions every dialect provides under these names and that the
// framework calls directly wherever it needs the dialect or its client library. Entries of
// dialect work answer engine codes; the client-layer entries answer client codes, which only
// MapReturnCode turns into engine codes.
#pragma once

#include <cstdint>

#include "driver.h"

namespace sqldrv {

// Client return codes.
inline constexpr std::int16_t kClientOk = 0;
inline constexpr std::int16_t kClientNoMore = 100;
inline constexpr std::int16_t kClientFailed = -1; // the reason is in the queued server messages
inline constexpr std::int16_t kClientNoMemory = -3;
inline constexpr std::int16_t kClientSecondResult = -5;
inline constexpr std::int16_t kClientBusy = -6;
inline constexpr std::int16_t kClientMissing = -7;
inline constexpr std::int16_t kClientDead = -8;
inline constexpr std::int16_t kClientUnavailable = -9;
inline constexpr std::int16_t kClientNotSupported = -10;
inline constexpr std::int16_t kClientNotReady = -11;
inline constexpr std::int16_t kClientCancelled = -12;
inline constexpr std::int16_t kClientBadCall = -13;

// Client options and information items.
inline constexpr std::uint32_t kOptionQueryTimeout = 2;
inline constexpr std::uint32_t kOptionLoginTimeout = 3;
inline constexpr std::uint32_t kOptionServerVersion = 9;
inline constexpr std::uint32_t kOptionTraceRecord = 24;
inline constexpr std::uint32_t kInfoServerVersion = 9;
inline constexpr std::uint32_t kInfoAsync = 12;
inline constexpr std::uint32_t kInfoMinMaxRows = 13;
inline constexpr std::uint32_t kInfoArrayBind = 16;
inline constexpr std::uint32_t kInfoClientHandle = 20;
inline constexpr std::uint32_t kInfoReservedBusy = 22;
inline constexpr std::uint32_t kStatementBlobsAsData = 0;
inline constexpr std::uint32_t kStatementKind = 8;
inline constexpr std::uint32_t kStatementCursorName = 11;
inline constexpr std::uint32_t kStatementRowsetSize = 14;
inline constexpr std::uint32_t kStatementMarkerCount = 17;
inline constexpr std::uint32_t kStatementProcedureMode = 19;
inline constexpr std::uint32_t kStatementConnection = 21;
inline constexpr std::uint32_t kStatementMessagesQueued = 23;

// ---- A. Driver start and end ----
// 0, or -7 when the library or an entry point cannot be bound (-3 without memory).
std::int16_t BindClientLibrary(const char* vendorInit);
// 0x3E01 not the driver's type name, 0x2D01 no "TYPE", 0x3E04 "TYPE" not "SERVER".
DBIResult CheckDriverType(const ConfigRecord& keys, const char* driverName);
// The whole driver object's size, the engine core's header included.
std::uint32_t DriverPrivateSize();
// Stores the descriptors in the driver object and reads the dialect's driver keys.
DBIResult VendorInit(const ConfigRecord& keys, DrvObj* driver);
DBIResult VendorExit(DrvObj* driver);
void FreeClientLibrary();

// ---- B. Per process ----
DBIResult ClientProcessAttach(DrvObj* driver);
DBIResult ClientProcessDetach(DrvObj* driver);

// ---- C. Database connection ----
// The whole database object's size, the engine core's header included.
std::uint32_t DatabasePrivateSize();
DBIResult ReadConnectOptions(const ConfigRecord& keys, const char* password, DbObj* db);
// Logs a new session in; answers a client code.
std::int16_t ConnectServer(ClientSession* session, DbObj* db);
DBIResult AfterLogin(DbObj* db);
const char* GetLoginUser(DbObj* db);
DBIResult IsDbPropertySupported(std::uint32_t property, TableDesc* table, DbObj* db);

// ---- D. Names ----
// Normal forms of object, table and index names (0x2737 for a name that starts or ends with a
// point); out holds DBI_PATH_LEN bytes.
DBIResult NormalizeDbObjectName(char* out, const char* name, DbObj* db);
DBIResult NormalizeTableName(char* out, const char* name, DbObj* db);
DBIResult NormalizeIndexName(char* out, const char* name, DbObj* db);

// ---- E. The dialect's DDL, database entries 41 to 44 ----
DBIResult DialectCreateTable(DbObj* db, const CRTblDesc* table);
DBIResult DialectDropTable(DbObj* db, const char* table);
DBIResult DialectCreateIndexes(DbObj* db, const CRTblDesc* table);
DBIResult DialectDropIndex(DbObj* db, const char* table, const char* index);

// ---- E. Table creation ----
DBIResult CheckTableCreate(DbObj* db, const CRTblDesc* table);
DBIResult CheckIndexCreate(DbObj* db, const IDXDesc* index, const CRTblDesc* table);

// ---- F. Transactions and errors ----
DBIResult SetTransactionState(void* eventRecord, std::uint16_t event, DbObj* db);
// The engine code of the last server error; *retry set when the server ended the transaction.
DBIResult MapServerError(std::int32_t* retry, std::int32_t number, const char* text,
                         std::int16_t clientCode);

// ---- G. BLOB columns ----
class BlobHandle;
struct TransferEntry;
// The dialect's handle for the BLOB column of a transfer entry, reading the row of the entry's
// record; 0x2501 and a null handle without memory.
DBIResult OpenColumnBlob(DbObj* db, TableDesc* table, TransferEntry* entry, BlobHandle** handle);

// ---- H. SQL generation ----
struct SqlBuildContext;
struct ParameterRecord;
// The marker of parameter n (buffer of 16 bytes).
DBIResult FormatParamMarker(char* buffer, std::uint32_t ignored, std::uint16_t number);
// Nonzero: a NULL value of the field is written as an explicit NULL in an INSERT.
std::int32_t InsertExplicitNull(const FLDDesc* field);
// The fragments of the builder's dialect opcodes, appended through AppendSqlText.
DBIResult SqlIndexHint(const char* index, SqlBuildContext* context);                       // 18
DBIResult SqlBeginTran(SqlBuildContext* context);                                          // 32
DBIResult SqlCommitTran(SqlBuildContext* context);                                         // 33
DBIResult SqlRollbackTran(SqlBuildContext* context);                                       // 34
DBIResult SqlSaveTran(SqlBuildContext* context);                                           // 35
DBIResult SqlRollbackSaveTran(SqlBuildContext* context);                                   // 36
DBIResult SqlReadOnlyTran(SqlBuildContext* context);                                       // 37
DBIResult SqlLockTable(const char* table, SqlBuildContext* context);                       // 38
DBIResult SqlRenameTable(const char* first, const char* second, SqlBuildContext* context); // 40
DBIResult SqlCreateIndex(std::uint16_t number, const CRTblDesc* table,
                         SqlBuildContext* context);                                     // 43
DBIResult SqlDropIndex(const char* index, const char* table, SqlBuildContext* context); // 44
DBIResult SqlProcedureCall(const ParameterRecord* params, std::uint16_t count, const char* name,
                           SqlBuildContext* context); // 45

// ---- I. Client library layer (client codes) ----
std::int16_t ClientLibraryInit();
std::int16_t ClientLibraryExit();
std::int16_t ClientCreateSession(ClientSession** session);
std::int16_t ClientLogin(std::uint16_t passwordLength, const char* password,
                         std::uint16_t userLength, const char* user, std::uint16_t textLength,
                         const char* serverAndDatabase, ClientSession* session);
std::int16_t ClientFreeSession(ClientSession* session);
std::int16_t ClientCloseConnections(ClientSession* session);
std::int16_t ClientSetOption(std::uintptr_t value, std::uint32_t option, ClientSession* session);
std::int16_t ClientGetInfo(void* answer, std::uint32_t* length, std::uint32_t item,
                           ClientSession* session);
// The oldest queued server message; *last set when the queue is empty afterwards; 100 and
// number 0 for an empty queue, -3 for the marker of a message lost for lack of memory.
std::int16_t ClientGetMessage(std::int32_t* last, std::uint32_t* textLength,
                              std::uint32_t bufferSize, char* buffer, std::int32_t* number,
                              ClientStatement* statement, std::uint32_t reserved,
                              ClientSession* session);
std::int16_t ClientCreateStatement(ClientStatement** statement, std::uint32_t kind,
                                   ClientSession* session);
std::int16_t ClientCloseStatement(std::uint32_t mode, ClientStatement* statement);
std::int16_t ClientSetStatementOption(std::uintptr_t value, std::uint32_t option,
                                      ClientStatement* statement);
std::int16_t ClientGetStatementInfo(void* answer, std::uint32_t* length, std::uint32_t item,
                                    ClientStatement* statement);
std::int16_t ClientPrepare(std::uint32_t length, const char* text, ClientStatement* statement);
std::int16_t ClientSetParameter(std::uint32_t direction, std::int16_t* indicator, void* value,
                                std::uint32_t bufferLength, std::int16_t units,
                                std::uint16_t subType, std::uint32_t zero, std::uint16_t nativeType,
                                const char* name, std::uint16_t number, ClientStatement* statement);
struct ExecuteRecord {
    std::int32_t noWait; // send without waiting for the first result
};
std::int16_t ClientExecute(const ExecuteRecord* record, ClientStatement* statement);
std::int16_t ClientPollResult(ClientStatement* statement);
std::int16_t ClientCancel(ClientStatement* statement);
std::int16_t ClientGetColumnCount(std::uint16_t* count, ClientStatement* statement);
std::int16_t ClientDescribeColumn(std::uint32_t ignored, std::int16_t* precision,
                                  std::int16_t* scale, std::uint32_t* length,
                                  std::uint16_t* nativeType, std::uint16_t* nameLength,
                                  std::uint16_t nameSize, char* name, std::uint16_t column,
                                  ClientStatement* statement);
std::int16_t ClientBindColumn(std::int16_t* indicator, std::uint32_t bufferLength, void* buffer,
                              std::uint16_t nativeType, std::uint16_t column,
                              ClientStatement* statement);
std::int16_t ClientFetchRow(ClientStatement* statement);
std::int16_t ClientFetchBlock(std::uint32_t* count, ClientStatement* statement);
std::int16_t ClientGetRowCount(std::int32_t* count, ClientStatement* statement);
std::int16_t ClientConvertValue(std::int16_t* indicator, void* value, std::uint32_t length,
                                std::uint32_t ignored, std::uint16_t nativeType,
                                std::uint32_t ignored2, ClientStatement* statement);

} // namespace sqldrv
