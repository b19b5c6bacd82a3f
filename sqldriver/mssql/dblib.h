// The client layer of mssdriver over DB-Library (NTWDBLIB.DLL, bound by name at run time):
// sessions and their DB-Library processes, the server-message queue, statements split at
// parameter markers, results, rows and text pointers. The framework sees only the opaque
// ClientSession and ClientStatement.
#pragma once

#include <cstdint>

#include "ntwdblib.h"
#include "trace.h"
#include "vendor.h"

namespace sqldrv {

// The 45 entry points in the order they are bound.
#define MSS_DBLIB_ENTRIES(X)                                                                       \
    X(dberrhandle)                                                                                 \
    X(dbmsghandle)                                                                                 \
    X(dbbind)                                                                                      \
    X(dbcmd)                                                                                       \
    X(dbcancel)                                                                                    \
    X(dbclose)                                                                                     \
    X(dbcollen)                                                                                    \
    X(dbcolname)                                                                                   \
    X(dbcoltype)                                                                                   \
    X(dbconvert)                                                                                   \
    X(dbcount)                                                                                     \
    X(dbdataready)                                                                                 \
    X(dbdatlen)                                                                                    \
    X(dbdead)                                                                                      \
    X(dbfreebuf)                                                                                   \
    X(dbfreelogin)                                                                                 \
    X(dbhasretstat)                                                                                \
    X(dbinit)                                                                                      \
    X(dblogin)                                                                                     \
    X(dbmoretext)                                                                                  \
    X(dbnextrow)                                                                                   \
    X(dbnumcols)                                                                                   \
    X(dbnumrets)                                                                                   \
    X(dbopen)                                                                                      \
    X(dbresults)                                                                                   \
    X(dbretdata)                                                                                   \
    X(dbretlen)                                                                                    \
    X(dbretstatus)                                                                                 \
    X(dbrpcinit)                                                                                   \
    X(dbrpcparam)                                                                                  \
    X(dbrpcsend)                                                                                   \
    X(dbsetlname)                                                                                  \
    X(dbsetlogintime)                                                                              \
    X(dbsetmaxprocs)                                                                               \
    X(dbsetopt)                                                                                    \
    X(dbsettime)                                                                                   \
    X(dbsqlexec)                                                                                   \
    X(dbsqlok)                                                                                     \
    X(dbsqlsend)                                                                                   \
    X(dbtxptr)                                                                                     \
    X(dbtxtimestamp)                                                                               \
    X(dbtxtsnewval)                                                                                \
    X(dbuse)                                                                                       \
    X(dbwinexit)                                                                                   \
    X(dbwritetext)

// The bound entry points, process-wide; valid between BindClientLibrary and FreeClientLibrary.
struct DbLibEntries {
#define MSS_DBLIB_MEMBER(name) decltype(&::name) name;
    MSS_DBLIB_ENTRIES(MSS_DBLIB_MEMBER)
#undef MSS_DBLIB_MEMBER
};
const DbLibEntries& Lib();

// One call into DB-Library, traced first as "MSSQL - <name>" when the session traces.
#define DBLIB_CALL(session, name) (TraceClientCall(session, #name), Lib().name)

// Session flags.
inline constexpr std::uint8_t kSessionReserved = 0x01; // the head connection serves kind 0
inline constexpr std::uint8_t kSessionDead = 0x16;     // three connection failures in a row
// Connection flags.
inline constexpr std::uint8_t kConnectionBusy = 0x01;
inline constexpr std::uint8_t kConnectionReopen = 0x02; // found dead, reopened on next use

inline constexpr std::int16_t kMaxConnections = 31;
inline constexpr std::size_t kNameSize = 32; // 31 characters and a terminator

// The client layer's own records keep the fields in their order with natural alignment:
// nothing outside the layer reads them by offset.
struct ClientConnection {
    ClientConnection* next;
    std::uint8_t flags;
    DBPROCESS* process;
};

struct ClientSession {
    std::uint8_t flags;
    std::uint16_t failureCount;
    char serverName[kNameSize];
    char databaseName[kNameSize];
    LOGINREC* login; // kept until the session is freed, so that reconnects can use it
    std::int16_t connectionCount;
    ClientConnection* head;
    std::uint16_t serverVersion;
    TraceRecord* trace;
};

void TraceClientCallLine(const ClientSession* session, const char* name);
// The session's trace is tested inline: every fetched row makes six DB-Library calls.
inline void TraceClientCall(const ClientSession* session, const char* name) {
    if (session && session->trace) TraceClientCallLine(session, name);
}

struct ColumnBinding {
    // 0 unbound, 1 bound with dbbind, 2 bound as terminated text, 3 TEXT or IMAGE read as a
    // text pointer
    std::uint8_t kind;
    void* buffer;
    std::uint16_t bufferLength;
    std::int16_t status; // 0, -1 null, -2 truncated
    std::int16_t* indicator;
};

struct RpcParameter {
    std::uint16_t token;
    std::int32_t maxLength;
    void* value;
    std::int32_t output;
    std::int16_t* indicator;
    char name[kNameSize];
};

struct CommandPiece {
    CommandPiece* next;
    std::uint16_t marker; // 0 for a text piece
    char* text;           // the text, or a marker's literal; null until a value is set
    RpcParameter* rpc;    // a marker's parameter in stored-procedure mode
};

#pragma pack(push, 1)
// The value of a TEXT or IMAGE column in a row buffer when its data is not returned.
struct TextPointerRecord {
    std::uint8_t flags; // 0x01 a text pointer is present
    std::uint8_t pointer[16];
    std::uint8_t timestamp[8];
};
#pragma pack(pop)
static_assert(sizeof(TextPointerRecord) == 25);

struct ClientStatement {
    std::uint8_t flags; // 0x01 sent and holding pending results; 0x02 BLOBs as data
    ClientSession* session;
    ClientConnection* connection;
    CommandPiece* pieces;
    std::uint16_t columnCount;
    std::int32_t rowCount;
    ColumnBinding* bindings;
    TextPointerRecord* pendingWrite;
    std::int32_t pendingBytes;
    std::int32_t kind;
    std::int32_t procedureMode;
    std::int32_t returnValuesCollected;
    std::uint16_t markerCount;
};

inline constexpr std::uint8_t kStatementFlagPending = 0x01;
inline constexpr std::uint8_t kStatementFlagBlobs = 0x02;

// Native type codes of SQL Server.
enum MssType : std::uint16_t {
    kMssChar = 0x801,
    kMssVarchar,
    kMssInt,
    kMssSmallint,
    kMssTinyint,
    kMssFloat,
    kMssMoney,
    kMssText,
    kMssBinary,
    kMssVarbinary,
    kMssImage,
    kMssBit,
    kMssDatetime,
    kMssTimestamp,
    kMssReal,
    kMssSmallmoney,
    kMssSmalldatetime,
    kMssDecimal,
    kMssNumeric,
};

// The DB-Library type token of a native type; 0 for none.
int PhysTypeToToken(std::uint16_t nativeType);
// The native type of a token of the given length; 0 for none.
std::uint16_t TokenToPhysType(int token, std::int32_t length);

// Converts a value between two native types through dbconvert; 0 or -1.
std::int16_t ClientConvert(std::int32_t destinationLength, void* destination,
                           std::uint16_t destinationType, std::int32_t sourceLength,
                           const void* source, std::uint16_t sourceType);

// The connection a statement runs on, chosen by its kind: the reserved head for ordinary
// statements, else the first free one or a new one.
std::int16_t ClientGetConnection(ClientStatement* statement);
// Queues one server or client message for the calling thread; -3 when memory runs out (the
// marker then stands for the lost messages).
std::int16_t QueueServerMessage(std::int32_t number, const char* text);
// Empties the calling thread's message queue.
void ClearServerMessages();
// Whether the calling thread's queue holds messages.
bool ServerMessagesQueued();
// The literal of one parameter value as the server parses it (kind 0 NULL, 1 the placeholder of
// a BLOB written afterwards, 2 the value); a new engine allocation in *literal.
std::int16_t FormatSqlLiteral(char** literal, int kind, std::uint32_t length,
                              std::uint16_t nativeType, const void* value);

// TEXT and IMAGE through text pointers.
std::int16_t ClientReadText(std::int32_t* lengthRead, std::int32_t size, std::int32_t offset,
                            void* buffer, std::uint32_t ignored, const char* column,
                            const char* table, const TextPointerRecord* pointer,
                            ClientStatement* statement);
std::int16_t ClientStartWriteText(std::int32_t logging, std::int32_t totalSize, const char* column,
                                  const char* table, TextPointerRecord* pointer,
                                  ClientStatement* statement);
std::int16_t ClientMoreText(std::int32_t length, const void* data, ClientStatement* statement);

} // namespace sqldrv
