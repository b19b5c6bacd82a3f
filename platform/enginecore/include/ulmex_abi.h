// The interface of the engine core ULMEX32 shared by the core, sqlengine and the drivers.
// Every record is byte-packed; every size and every offset another module reads is pinned.
#pragma once

#include <cstddef>
#include <cstdint>

// Every export, method-table entry and core call uses the C calling convention.
#if defined(_WIN32)
#define ULX_API __cdecl
#else
#define ULX_API
#endif

// The core's own exports; the library defines ULMEX_BUILD while it is compiled.
#if defined(_WIN32)
#if defined(ULMEX_BUILD)
#define ULX_EXPORT __declspec(dllexport)
#else
#define ULX_EXPORT __declspec(dllimport)
#endif
#else
#define ULX_EXPORT __attribute__((visibility("default")))
#endif
#define ULX_CORE(ret) extern "C" ULX_EXPORT ret ULX_API

using DBIResult = std::uint16_t;

// Engine codes.
inline constexpr DBIResult DBIERR_NONE = 0;
inline constexpr DBIResult DBIERR_BOF = 0x2201;
inline constexpr DBIResult DBIERR_EOF = 0x2202;
inline constexpr DBIResult DBIERR_KEYORRECDELETED = 0x2204;
inline constexpr DBIResult DBIERR_NOCURRREC = 0x2205;
inline constexpr DBIResult DBIERR_RECNOTFOUND = 0x2206;
inline constexpr DBIResult DBIERR_ENDOFBLOB = 0x2207;
inline constexpr DBIResult DBIERR_OBJNOTFOUND = 0x2208;
inline constexpr DBIResult DBIERR_NOMEMORY = 0x2501;
inline constexpr DBIResult DBIERR_NODISKSPACE = 0x2503;
inline constexpr DBIResult DBIERR_NOFILEHANDLES = 0x2504; // the process has no file handle left
inline constexpr DBIResult DBIERR_LOCKED = 0x2807;
inline constexpr DBIResult DBIERR_KEYVIOL = 0x2601;
inline constexpr DBIResult DBIERR_REQDERR = 0x2604;
inline constexpr DBIResult DBIERR_OUTOFRANGE = 0x2701;
inline constexpr DBIResult DBIERR_INVALIDPARAM = 0x2702;
inline constexpr DBIResult DBIERR_NOSUCHINDEX = 0x270D;
inline constexpr DBIResult DBIERR_NOSUCHVCHK = 0x270F;
inline constexpr DBIResult DBIERR_INVALIDXLATION = 0x2710;
inline constexpr DBIResult DBIERR_NAMETOOLONG = 0x2717;  // a table or file name past its limit
inline constexpr DBIResult DBIERR_BLOBTOOLARGE = 0x2718; // a BLOB past 256 MB
inline constexpr DBIResult DBIERR_NOCALLBACK = 0x2720;
inline constexpr DBIResult DBIERR_CBBUFFERTOOSMALL = 0x2721;
inline constexpr DBIResult DBIERR_NOSUCHTABLE = 0x2728;
inline constexpr DBIResult DBIERR_TABLEINUSE = 0x272F;
inline constexpr DBIResult DBIERR_ACTIVEINDEX = 0x2733;
inline constexpr DBIResult DBIERR_UNKNOWNDB = 0x273C;
inline constexpr DBIResult DBIERR_NOFILTER = 0x2743;
inline constexpr DBIResult DBIERR_READONLYFILE = 0x2904;
inline constexpr DBIResult DBIERR_INDEXFAILED = 0x2A05;
inline constexpr DBIResult DBIERR_NOTSUFFRIGHTS = 0x2A0B;
inline constexpr DBIResult DBIERR_NOASSOCINDEX = 0x2A0C;
inline constexpr DBIResult DBIERR_INTERNAL = 0x2A04;
inline constexpr DBIResult DBIERR_LOCKTIMEOUT = 0x2A0D;
inline constexpr DBIResult DBIERR_INVALIDCFG = 0x2D02;
inline constexpr DBIResult DBIERR_BUFFTOOSMALL = 0x2E70;
inline constexpr DBIResult DBIERR_NOTSUPPORTED = 0x3001;
inline constexpr DBIResult DBIERR_BADMODE = 0x3002;
inline constexpr DBIResult DBIERR_TABLEEXISTS = 0x3304;
inline constexpr DBIResult DBIERR_LIBRARYMISSING = 0x3E07;
inline constexpr DBIResult DBIERR_NOTTABLEFILE = 0x2101;
inline constexpr DBIResult DBIERR_RECORDDAMAGED = 0x2102;
inline constexpr DBIResult DBIERR_BLOBDAMAGED = 0x2104;
inline constexpr DBIResult DBIERR_UNKNOWNVERSION = 0x2105;

#pragma pack(push, 1)

// A decimal number in packed BCD: precision, sign/invalid/places, then the digits two per byte,
// high nibble first and right-aligned, (precision + 1) / 2 bytes of them.
struct BcdValue {
    std::uint8_t iPrecision;
    std::uint8_t iSignSpecialPlaces;
    std::uint8_t iFraction[32];
};

#pragma pack(pop)

inline constexpr std::uint8_t BCD_NEGATIVE = 0x80;
inline constexpr std::uint8_t BCD_INVALID = 0x40;
inline constexpr std::uint8_t BCD_PLACES = 0x3F;
inline constexpr unsigned BCD_MAX_PRECISION = 64;

static_assert(sizeof(BcdValue) == 34);
static_assert(offsetof(BcdValue, iFraction) == 2);

// ---------------------------------------------------------------------------------------------
// Engine sessions. The query engine owns the area from 64 to 392: its error-frame depth, ten
// frame slots and its chunk-list head. The core zeroes it at creation and never touches it again.

inline constexpr std::uint32_t SESSION_MAGIC = 0x53584C55; // "ULXS"
inline constexpr unsigned SESSION_FRAMES = 10;

#pragma pack(push, 1)
struct SessionRecord {
    std::uint32_t magic;
    SessionRecord* self;
    std::uint32_t kind; // 1
    std::uint32_t sessionId;
    void* privDb; // the session's PRIV database object
    std::uint8_t reserved1[24];
    std::uint8_t sessionNumber;
    std::uint8_t reserved2[19];
    std::uint16_t frameDepth;
    std::uint8_t reserved3[2];
    std::uint8_t frames[SESSION_FRAMES][32];
    void* chunkList;
    void* coreState; // the core's own fields
    std::uint8_t reserved4[116];
};
#pragma pack(pop)

inline constexpr std::size_t SESSION_OFF_SESSIONNUMBER = 44;
inline constexpr std::size_t SESSION_OFF_FRAMEDEPTH = 64;
inline constexpr std::size_t SESSION_OFF_FRAMES = 68;
inline constexpr std::size_t SESSION_OFF_CHUNKLIST = 388;
inline constexpr std::size_t SESSION_OFF_CORE = 392;
static_assert(sizeof(SessionRecord) == 512);
static_assert(offsetof(SessionRecord, self) == 4);
static_assert(offsetof(SessionRecord, kind) == 8);
static_assert(offsetof(SessionRecord, sessionId) == 12);
static_assert(offsetof(SessionRecord, privDb) == 16);
static_assert(offsetof(SessionRecord, sessionNumber) == SESSION_OFF_SESSIONNUMBER);
static_assert(offsetof(SessionRecord, frameDepth) == SESSION_OFF_FRAMEDEPTH);
static_assert(offsetof(SessionRecord, frames) == SESSION_OFF_FRAMES);
static_assert(offsetof(SessionRecord, chunkList) == SESSION_OFF_CHUNKLIST);
static_assert(offsetof(SessionRecord, coreState) == SESSION_OFF_CORE);

// The calling thread's active engine session; never null after start-up.
ULX_CORE(SessionRecord*) SysGetActiveSes();

// ---------------------------------------------------------------------------------------------
// Memory. Every block that one party allocates and another frees comes from this heap. A null
// answer means no memory. OsSwMalloc serves blocks of 65,536 bytes and more.

// NOLINTBEGIN(readability-identifier-naming): entry points named by the interface
ULX_CORE(void*) _OsMalloc(std::uint32_t size);
ULX_CORE(void*) _OsCalloc(std::uint32_t count, std::uint32_t size);
ULX_CORE(void*) _OsRealloc(void* block, std::uint32_t size);
ULX_CORE(void) _OsFree(void* block);
// NOLINTEND(readability-identifier-naming)
ULX_CORE(void*) OsSwMalloc(std::uint32_t size);
ULX_CORE(void) OsSwFree(void* block);

// ---------------------------------------------------------------------------------------------
// The error store: per thread, up to 32 entries. Flag 0 starts a new error, flags 1 and 5 add
// context items. Texts are cut to 127 characters; a null text is an empty one.

inline constexpr unsigned ERROR_STORE_ENTRIES = 32;
inline constexpr unsigned ERROR_TEXT_MAX = 127;

// OsControlError modes: 2 protects the store (clears and saves are ignored), 1 unprotects it,
// 0 unprotects it and answers 1 when it was protected.
inline constexpr std::uint16_t ERRCTL_QUERY = 0;
inline constexpr std::uint16_t ERRCTL_UNPROTECT = 1;
inline constexpr std::uint16_t ERRCTL_PROTECT = 2;

ULX_CORE(DBIResult) OsClearError();
ULX_CORE(DBIResult) OsControlError(std::uint16_t mode);
ULX_CORE(DBIResult)
OsSaveAnsiError(std::uint16_t flag, DBIResult code, std::uint32_t context, const char* text);
ULX_CORE(DBIResult)
OsSaveErrorByLang(std::uint16_t flag, DBIResult code, std::uint32_t context, const char* text,
                  std::uint32_t language);

// ---------------------------------------------------------------------------------------------
// The engine-wide mutex: recursive; OsMuxLock's timeout is in ms, 0 waits without limit.

inline constexpr std::uint16_t SHARED_ENGINE_MUTEX = 0xFF0A;

struct UlxMutex;
ULX_CORE(DBIResult) OsGetSharedPtr(std::uint16_t id, void** pointer);
ULX_CORE(DBIResult) OsMuxLock(void* mutex, std::uint32_t timeoutMs);
ULX_CORE(DBIResult) OsMuxUnlock(void* mutex);

// ---------------------------------------------------------------------------------------------
// Logical field types and subtypes.

inline constexpr std::uint16_t FLD_ZSTRING = 1;
inline constexpr std::uint16_t FLD_DATE = 2;
inline constexpr std::uint16_t FLD_BLOB = 3;
inline constexpr std::uint16_t FLD_BOOL = 4;
inline constexpr std::uint16_t FLD_INT16 = 5;
inline constexpr std::uint16_t FLD_INT32 = 6;
inline constexpr std::uint16_t FLD_FLOAT = 7;
inline constexpr std::uint16_t FLD_BCD = 8;
inline constexpr std::uint16_t FLD_BYTES = 9;
inline constexpr std::uint16_t FLD_TIME = 10;
inline constexpr std::uint16_t FLD_TIMESTAMP = 11;
inline constexpr std::uint16_t FLD_UINT16 = 12;
inline constexpr std::uint16_t FLD_UINT32 = 13;
inline constexpr std::uint16_t FLD_FLOATIEEE = 14;
inline constexpr std::uint16_t FLD_VARBYTES = 15;
inline constexpr std::uint16_t FLD_LOCKINFO = 16;

inline constexpr std::uint16_t FLDST_MONEY = 21;
inline constexpr std::uint16_t FLDST_MEMO = 22;
inline constexpr std::uint16_t FLDST_BINARY = 23;
inline constexpr std::uint16_t FLDST_FMTMEMO = 24;
inline constexpr std::uint16_t FLDST_OLEOBJ = 25;
inline constexpr std::uint16_t FLDST_GRAPHIC = 26;
inline constexpr std::uint16_t FLDST_KOREXOLE = 27;
inline constexpr std::uint16_t FLDST_KOREXBINARY = 28;
inline constexpr std::uint16_t FLDST_AUTOINC = 29;

// Driver numbers: a physical type code is the driver number * 256 + the native type.
inline constexpr std::uint16_t DRIVER_SELVANE = 1;
inline constexpr std::uint16_t DRIVER_KOREX = 2;
inline constexpr std::uint16_t DRIVER_RODAVADU = 3;

inline constexpr std::int32_t MS_PER_DAY = 86'400'000;

inline constexpr std::size_t DBI_NAME_LEN = 32;  // names: 31 characters and a NUL
inline constexpr std::size_t DBI_PATH_LEN = 261; // paths and table names

#pragma pack(push, 1)

// The field descriptor, in the table's own (physical) or the core's logical view.
struct FLDDesc {
    std::uint16_t number;
    char name[DBI_NAME_LEN];
    std::uint16_t type;
    std::uint16_t subType;
    std::int16_t units1;
    std::int16_t units2;
    std::uint16_t offset;
    std::uint16_t length;
    std::uint16_t nullOffset;
    std::uint32_t validity;
    std::uint32_t rights;
    std::uint16_t calcField;
    std::uint8_t reserved[4];
};
static_assert(sizeof(FLDDesc) == 62);
static_assert(offsetof(FLDDesc, name) == 2);
static_assert(offsetof(FLDDesc, type) == 34);
static_assert(offsetof(FLDDesc, subType) == 36);
static_assert(offsetof(FLDDesc, units1) == 38);
static_assert(offsetof(FLDDesc, units2) == 40);
static_assert(offsetof(FLDDesc, offset) == 42);
static_assert(offsetof(FLDDesc, length) == 44);
static_assert(offsetof(FLDDesc, nullOffset) == 46);
static_assert(offsetof(FLDDesc, validity) == 48);
static_assert(offsetof(FLDDesc, rights) == 52);
static_assert(offsetof(FLDDesc, calcField) == 56);

// Cursor properties (entry 0 of a cursor).
struct CURProps {
    char tableName[DBI_PATH_LEN];
    std::uint16_t fileNameSize;
    char tableType[DBI_NAME_LEN];
    std::uint16_t fieldCount;
    std::uint16_t recordSize;
    std::uint16_t physicalRecordSize;
    std::uint16_t keySize;
    std::uint16_t indexCount;
    std::uint16_t validityCount;
    std::uint16_t refIntegrityCount;
    std::uint16_t bookmarkSize;
    std::uint16_t bookmarksStable;
    std::uint32_t openMode;
    std::uint32_t shareMode;
    std::uint16_t indexed;
    std::int16_t sequenceNumbers;
    std::uint16_t softDeletes;
    std::uint16_t temporary;
    std::uint8_t reserved1[2];
    std::uint32_t translateMode;
    std::uint8_t reserved2[2];
    std::uint16_t unidirectional;
    std::uint32_t rights;
    std::uint8_t reserved3[10];
    char langDriver[DBI_NAME_LEN];
    std::uint16_t fieldMapped;
    std::uint8_t reserved4[4];
    std::uint16_t filterCount;
    std::uint8_t reserved5[34];
};
static_assert(sizeof(CURProps) == 427);
static_assert(offsetof(CURProps, fileNameSize) == 261);
static_assert(offsetof(CURProps, tableType) == 263);
static_assert(offsetof(CURProps, fieldCount) == 295);
static_assert(offsetof(CURProps, recordSize) == 297);
static_assert(offsetof(CURProps, physicalRecordSize) == 299);
static_assert(offsetof(CURProps, keySize) == 301);
static_assert(offsetof(CURProps, indexCount) == 303);
static_assert(offsetof(CURProps, validityCount) == 305);
static_assert(offsetof(CURProps, refIntegrityCount) == 307);
static_assert(offsetof(CURProps, bookmarkSize) == 309);
static_assert(offsetof(CURProps, bookmarksStable) == 311);
static_assert(offsetof(CURProps, openMode) == 313);
static_assert(offsetof(CURProps, shareMode) == 317);
static_assert(offsetof(CURProps, indexed) == 321);
static_assert(offsetof(CURProps, sequenceNumbers) == 323);
static_assert(offsetof(CURProps, softDeletes) == 325);
static_assert(offsetof(CURProps, temporary) == 327);
static_assert(offsetof(CURProps, translateMode) == 331);
static_assert(offsetof(CURProps, unidirectional) == 337);
static_assert(offsetof(CURProps, rights) == 339);
static_assert(offsetof(CURProps, langDriver) == 353);
static_assert(offsetof(CURProps, fieldMapped) == 385);
static_assert(offsetof(CURProps, filterCount) == 391);

inline constexpr std::uint32_t RIGHTS_READWRITE = 0xFF;
inline constexpr std::uint32_t RIGHTS_READONLY = 0x1F;
inline constexpr std::uint32_t XLT_PHYSICAL = 0;
inline constexpr std::uint32_t XLT_LOGICAL = 2;
inline constexpr std::uint32_t OPEN_READWRITE = 0;
inline constexpr std::uint32_t OPEN_READONLY = 1;
inline constexpr std::uint32_t SHARE_SHARED = 0;
inline constexpr std::uint32_t SHARE_EXCLUSIVE = 1;

// Index descriptor; every flag is a u16.
struct IDXDesc {
    char name[DBI_PATH_LEN];
    std::uint16_t indexId;
    char tagName[DBI_NAME_LEN];
    char format[DBI_NAME_LEN];
    std::uint16_t primary;
    std::uint16_t unique;
    std::uint16_t descending;
    std::uint16_t maintained;
    std::uint16_t subset;
    std::uint16_t keyIsExpression;
    std::uint16_t cost;
    std::uint16_t fieldCount;
    std::uint16_t keyLength;
    std::uint16_t outOfDate;
    std::uint16_t expressionType;
    std::uint16_t keyFields[16];
    char expression[221];
    char condition[221];
    std::uint16_t caseInsensitive;
    std::uint16_t blockSize;
    std::uint16_t restructureNumber;
    std::uint16_t descendingFlags[16];
    std::uint8_t reserved[32];
};
static_assert(sizeof(IDXDesc) == 893);
static_assert(offsetof(IDXDesc, indexId) == 261);
static_assert(offsetof(IDXDesc, tagName) == 263);
static_assert(offsetof(IDXDesc, format) == 295);
static_assert(offsetof(IDXDesc, primary) == 327);
static_assert(offsetof(IDXDesc, unique) == 329);
static_assert(offsetof(IDXDesc, descending) == 331);
static_assert(offsetof(IDXDesc, maintained) == 333);
static_assert(offsetof(IDXDesc, subset) == 335);
static_assert(offsetof(IDXDesc, keyIsExpression) == 337);
static_assert(offsetof(IDXDesc, cost) == 339);
static_assert(offsetof(IDXDesc, fieldCount) == 341);
static_assert(offsetof(IDXDesc, keyLength) == 343);
static_assert(offsetof(IDXDesc, outOfDate) == 345);
static_assert(offsetof(IDXDesc, expressionType) == 347);
static_assert(offsetof(IDXDesc, keyFields) == 349);
static_assert(offsetof(IDXDesc, expression) == 381);
static_assert(offsetof(IDXDesc, condition) == 602);
static_assert(offsetof(IDXDesc, caseInsensitive) == 823);
static_assert(offsetof(IDXDesc, blockSize) == 825);
static_assert(offsetof(IDXDesc, restructureNumber) == 827);
static_assert(offsetof(IDXDesc, descendingFlags) == 829);
static_assert(offsetof(IDXDesc, reserved) == 861);

// Validity check of one field.
struct VCHKDesc {
    std::uint16_t fieldNumber;
    std::uint16_t required;
    std::uint16_t hasMinValue;
    std::uint16_t hasMaxValue;
    std::uint16_t hasDefault;
    std::uint8_t minValue[256];
    std::uint8_t maxValue[256];
    std::uint8_t defaultValue[256];
    char picture[176];
    std::uint32_t lookupType;
    char lookupTable[DBI_PATH_LEN];
};
static_assert(sizeof(VCHKDesc) == 1219);
static_assert(offsetof(VCHKDesc, minValue) == 10);
static_assert(offsetof(VCHKDesc, maxValue) == 266);
static_assert(offsetof(VCHKDesc, defaultValue) == 522);
static_assert(offsetof(VCHKDesc, picture) == 778);
static_assert(offsetof(VCHKDesc, lookupType) == 954);
static_assert(offsetof(VCHKDesc, lookupTable) == 958);

// Referential check; type 0 means this table is the master.
struct RINTDesc {
    std::uint16_t number;
    char name[DBI_NAME_LEN];
    std::uint32_t type;
    char otherTable[DBI_PATH_LEN];
    std::uint32_t modifyQualifier;
    std::uint32_t deleteQualifier;
    std::uint16_t fieldCount;
    std::uint16_t thisFields[16];
    std::uint16_t otherFields[16];
};
static_assert(sizeof(RINTDesc) == 373);
static_assert(offsetof(RINTDesc, type) == 34);
static_assert(offsetof(RINTDesc, otherTable) == 38);
static_assert(offsetof(RINTDesc, modifyQualifier) == 299);
static_assert(offsetof(RINTDesc, deleteQualifier) == 303);
static_assert(offsetof(RINTDesc, fieldCount) == 307);
static_assert(offsetof(RINTDesc, thisFields) == 309);
static_assert(offsetof(RINTDesc, otherFields) == 341);

// One file of a table's family: type 1 the data file, 8 the BLOB file.
struct FMLDesc {
    char name[DBI_NAME_LEN];
    std::uint16_t id;
    std::uint32_t type;
    char fileName[DBI_PATH_LEN];
};
static_assert(sizeof(FMLDesc) == 299);
static_assert(offsetof(FMLDesc, id) == 32);
static_assert(offsetof(FMLDesc, type) == 34);
static_assert(offsetof(FMLDesc, fileName) == 38);
inline constexpr std::uint32_t FAMILY_DATA = 1;
inline constexpr std::uint32_t FAMILY_BLOB = 8;

// Where a field of a cursor comes from (entry 99).
struct FieldOrigin {
    char fieldName[DBI_NAME_LEN];
    char tableName[DBI_PATH_LEN];
    char driverType[DBI_NAME_LEN];
    char langDriver[DBI_NAME_LEN];
    std::uint32_t blob;
};
static_assert(sizeof(FieldOrigin) == 361);
static_assert(offsetof(FieldOrigin, tableName) == 32);
static_assert(offsetof(FieldOrigin, driverType) == 293);
static_assert(offsetof(FieldOrigin, langDriver) == 325);
static_assert(offsetof(FieldOrigin, blob) == 357);

// Record properties, the last argument of entries 2 to 5.
struct RECProps {
    std::uint32_t sequenceNumber;
    std::uint32_t recordId;
    std::uint16_t deleted;
    std::uint16_t locked;
    std::uint32_t reserved;
};
static_assert(sizeof(RECProps) == 16);

// Table creation and restructure.
struct CRTblDesc {
    char tableName[DBI_PATH_LEN];
    char tableType[DBI_NAME_LEN];
    char password[DBI_NAME_LEN];
    std::uint8_t reserved1[297];
    std::uint16_t fieldCount;
    std::uint32_t* fieldOps;
    FLDDesc* fields;
    std::uint16_t indexCount;
    std::uint32_t* indexOps;
    struct IDXDesc* indexes;
    std::uint16_t validityCount;
    std::uint32_t* validityOps;
    VCHKDesc* validity;
    std::uint16_t refIntegrityCount;
    std::uint32_t* refIntegrityOps;
    RINTDesc* refIntegrity;
    std::uint8_t reserved2[10];
    std::uint16_t optParamCount;
    FLDDesc* optParamDescs;
    void* optParamData;
};
static_assert(sizeof(CRTblDesc) == 682);
static_assert(offsetof(CRTblDesc, tableType) == 261);
static_assert(offsetof(CRTblDesc, password) == 293);
static_assert(offsetof(CRTblDesc, fieldCount) == 622);
static_assert(offsetof(CRTblDesc, fieldOps) == 624);
static_assert(offsetof(CRTblDesc, fields) == 628);
static_assert(offsetof(CRTblDesc, indexCount) == 632);
static_assert(offsetof(CRTblDesc, indexOps) == 634);
static_assert(offsetof(CRTblDesc, indexes) == 638);
static_assert(offsetof(CRTblDesc, validityCount) == 642);
static_assert(offsetof(CRTblDesc, validityOps) == 644);
static_assert(offsetof(CRTblDesc, validity) == 648);
static_assert(offsetof(CRTblDesc, refIntegrityCount) == 652);
static_assert(offsetof(CRTblDesc, refIntegrityOps) == 654);
static_assert(offsetof(CRTblDesc, refIntegrity) == 658);
static_assert(offsetof(CRTblDesc, optParamCount) == 672);
static_assert(offsetof(CRTblDesc, optParamDescs) == 674);
static_assert(offsetof(CRTblDesc, optParamData) == 678);
inline constexpr std::uint32_t RESTRUCTURE_KEEP = 0;
inline constexpr std::uint32_t RESTRUCTURE_ADD = 1;
inline constexpr std::uint32_t RESTRUCTURE_DROP = 4;

// One side of a batch move.
struct BATTblDesc {
    std::uint32_t database;
    char tableName[DBI_PATH_LEN];
    char tableType[DBI_NAME_LEN];
    std::uint8_t reserved[64];
};
static_assert(sizeof(BATTblDesc) == 361);
static_assert(offsetof(BATTblDesc, tableName) == 4);
static_assert(offsetof(BATTblDesc, tableType) == 265);
static_assert(offsetof(BATTblDesc, reserved) == 297);

// Callback 0x1C: the client opens, or takes back, the database of an alias.
struct DBOpenRequest {
    char alias[DBI_NAME_LEN];
    std::uint32_t openMode;
    std::uint32_t shareMode;
    char password[DBI_NAME_LEN];
    std::uint32_t clientOpened;
    std::uint32_t database;
};
static_assert(sizeof(DBOpenRequest) == 80);
static_assert(offsetof(DBOpenRequest, openMode) == 32);
static_assert(offsetof(DBOpenRequest, shareMode) == 36);
static_assert(offsetof(DBOpenRequest, password) == 40);
static_assert(offsetof(DBOpenRequest, clientOpened) == 72);
static_assert(offsetof(DBOpenRequest, database) == 76);

// The notice of callback 2, a lost lock: kind 0 a row, 1 a table or cursor.
struct LostLockNotice {
    char name[DBI_PATH_LEN];
    std::uint8_t kind;
    std::uint8_t answer;
};
static_assert(sizeof(LostLockNotice) == 263);

// The notice of callback 21, a server call.
struct ServerCallNotice {
    std::int32_t state;
    void* database;
};
static_assert(sizeof(ServerCallNotice) == 8);

// A trace line (callback 27). The length may exceed the text; readers stop at the buffer.
inline constexpr std::size_t TRACE_TEXT_LEN = 8193;
struct TraceRecord {
    std::uint32_t category;
    std::uint16_t length;
    char text[TRACE_TEXT_LEN];
};
static_assert(sizeof(TraceRecord) == 8199);
static_assert(offsetof(TraceRecord, text) == 6);

// A ConfigRecord: a u16 key count, then that many FLDDesc (key name at 2, value width at 44),
// then the values back to back in descriptor order, each exactly its width and NUL-terminated.
inline constexpr std::size_t CONFIG_OFF_DESCS = 2;
inline constexpr std::size_t CONFIG_MAX_KEYS = 32;
inline constexpr std::size_t CONFIG_MAX_VALUES = 4096;

// Driver type record (entry 0 of a driver); the u16 at 122 is property 0x30003.
struct DRVType {
    char name[DBI_NAME_LEN];
    char description[DBI_NAME_LEN];
    std::uint16_t words1[3];
    char dbType[DBI_NAME_LEN];
    std::uint16_t words2[12];
    std::uint8_t reserved[30];
};
static_assert(sizeof(DRVType) == 156);
static_assert(offsetof(DRVType, dbType) == 70);
static_assert(offsetof(DRVType, words2) + 10 * 2 == 122);

// Table type record.
struct TBLType {
    std::uint16_t id;
    char name[DBI_NAME_LEN];
    char description[DBI_NAME_LEN];
    char format[DBI_NAME_LEN];
    std::uint16_t capabilities[8];
    std::uint16_t limits[4];
    std::uint8_t reserved[34];
};
static_assert(sizeof(TBLType) == 156);
static_assert(offsetof(TBLType, name) == 2);
static_assert(offsetof(TBLType, description) == 34);
static_assert(offsetof(TBLType, format) == 66);
static_assert(offsetof(TBLType, capabilities) == 98);
static_assert(offsetof(TBLType, limits) == 114);

// Field type record; also the record of the core's field-types list.
struct FLDType {
    std::uint16_t number;
    char name[DBI_NAME_LEN];
    char secondName[DBI_NAME_LEN];
    std::uint16_t nativeType;
    std::uint16_t logicalType;
    std::uint16_t subType;
    std::uint16_t maxUnits1;
    std::uint16_t maxUnits2;
    std::uint16_t lengthPerUnit;
    std::uint16_t minUnits1;
    std::uint16_t minUnits2;
    std::uint16_t flags[11];
    char thirdName[DBI_NAME_LEN];
    std::uint8_t reserved[14];
};
static_assert(sizeof(FLDType) == 150);
static_assert(offsetof(FLDType, nativeType) == 66);
static_assert(offsetof(FLDType, logicalType) == 68);
static_assert(offsetof(FLDType, subType) == 70);
static_assert(offsetof(FLDType, flags) + 8 * 2 == 98);
static_assert(offsetof(FLDType, thirdName) == 104);

// Index type record.
struct IDXType {
    std::uint16_t number;
    char name[DBI_NAME_LEN];
    char description[DBI_NAME_LEN];
    char format[DBI_NAME_LEN];
    std::uint16_t words[25];
};
static_assert(sizeof(IDXType) == 148);

// Capability record: 22 u16 words.
struct DRVCapabilities {
    std::uint16_t words[22];
};
static_assert(sizeof(DRVCapabilities) == 44);

// The core filter expression: header, 16-byte nodes, then literals.
struct CANExprHeader {
    std::uint16_t version; // 2
    std::uint16_t totalSize;
    std::uint16_t nodeCount;
    std::uint16_t nodeStart; // 10
    std::uint16_t literalStart;
};
static_assert(sizeof(CANExprHeader) == 10);

struct CANNode {
    std::uint32_t nodeClass;
    std::uint32_t op;
    std::uint16_t words[4]; // class-dependent, see the CANNODE_ constants
};
static_assert(sizeof(CANNode) == 16);

#pragma pack(pop)

inline constexpr std::uint32_t CANCLASS_UNARY = 1;
inline constexpr std::uint32_t CANCLASS_BINARY = 2;
inline constexpr std::uint32_t CANCLASS_COMPARE = 3;
inline constexpr std::uint32_t CANCLASS_FIELD = 4;
inline constexpr std::uint32_t CANCLASS_CONST = 5;
inline constexpr std::uint32_t CANCLASS_RECORD = 6;
inline constexpr std::uint32_t CANCLASS_CONTINUE = 7;

inline constexpr std::uint32_t CANOP_ISBLANK = 1;
inline constexpr std::uint32_t CANOP_NOTBLANK = 2;
inline constexpr std::uint32_t CANOP_EQ = 3;
inline constexpr std::uint32_t CANOP_NE = 4;
inline constexpr std::uint32_t CANOP_GT = 5;
inline constexpr std::uint32_t CANOP_LT = 6;
inline constexpr std::uint32_t CANOP_GE = 7;
inline constexpr std::uint32_t CANOP_LE = 8;
inline constexpr std::uint32_t CANOP_NOT = 9;
inline constexpr std::uint32_t CANOP_AND = 10;
inline constexpr std::uint32_t CANOP_OR = 11;
inline constexpr std::uint32_t CANOP_FIELD = 13;
inline constexpr std::uint32_t CANOP_CONST = 14;
inline constexpr std::uint32_t CANOP_ADD = 16;
inline constexpr std::uint32_t CANOP_SUB = 17;
inline constexpr std::uint32_t CANOP_MUL = 18;
inline constexpr std::uint32_t CANOP_DIV = 19;
inline constexpr std::uint32_t CANOP_LIST = 27;
inline constexpr std::uint32_t CANOP_LIKE = 30;

// Session formats.
#pragma pack(push, 1)
struct FMTDate {
    char separator[4];
    std::uint32_t mode; // 0 M/D/Y, 1 D/M/Y, 2 Y/M/D
    std::uint8_t fourDigitYear;
    std::uint8_t yearBiased;
    std::uint8_t monthLeadingZero;
    std::uint8_t dayLeadingZero;
};
static_assert(sizeof(FMTDate) == 12);

struct FMTTime {
    char separator;
    std::uint8_t twelveHour;
    char amString[6];
    char pmString[6];
    std::uint8_t seconds;
    std::uint8_t milliseconds;
};
static_assert(sizeof(FMTTime) == 16);

struct FMTNumber {
    char decimalSeparator;
    char thousandSeparator;
    std::uint8_t decimalDigits;
    std::uint8_t leadingZero;
};
static_assert(sizeof(FMTNumber) == 4);
#pragma pack(pop)

// ---------------------------------------------------------------------------------------------
// Callbacks. A client callback answers a response code: 0 no decision, 1 abort, 2 skip,
// 4 continue or handled. The 0x1C callback must answer 4.

using ClientCallback = std::uint32_t(ULX_API*)(std::uint32_t type, std::uint32_t clientData,
                                               void* buffer);

inline constexpr std::uint32_t CB_LOSTLOCK = 2;
inline constexpr std::uint32_t CB_REFRESH = 5;
inline constexpr std::uint32_t CB_REFRESHFALLBACK = 18;
inline constexpr std::uint32_t CB_SERVERCALL = 21;
inline constexpr std::uint32_t CB_TRACE = 27;
inline constexpr std::uint32_t CB_DBOPEN = 0x1C;
inline constexpr std::uint32_t CB_YIELD = 0x100;

inline constexpr std::uint32_t CBR_NONE = 0;
inline constexpr std::uint32_t CBR_ABORT = 1;
inline constexpr std::uint32_t CBR_SKIP = 2;
inline constexpr std::uint32_t CBR_CONTINUE = 4;

#pragma pack(push, 1)
// The buffer word of cursor entries 38 and 80.
struct CallbackBufferDesc {
    std::uint16_t length;
    std::uint16_t reserved;
    void* buffer;
};
#pragma pack(pop)
static_assert(sizeof(CallbackBufferDesc) == 8);

struct CursorObj;

// The client's registration of a callback type, session-wide (cursor null) or on a cursor.
ULX_CORE(DBIResult)
DbiGetCallBack(CursorObj* cursor, std::uint32_t type, std::uint32_t* clientData,
               std::uint32_t* bufferLength, void** buffer, ClientCallback* fn);

// One callback handle per driver cursor; Reg and Get take the words of cursor entries 38 and 80.
ULX_CORE(DBIResult) OpenCallBack(void** handle);
ULX_CORE(DBIResult) CloseCallBack(void* handle);
ULX_CORE(DBIResult)
RegCallBack(void* handle, std::uint32_t type, std::uint32_t clientData, CallbackBufferDesc* desc,
            ClientCallback fn);
ULX_CORE(DBIResult)
GetCallBack(void* handle, std::uint32_t type, std::uint32_t* clientData, CallbackBufferDesc* desc,
            ClientCallback* fn);
// Raises a callback; handle 0 is session level, and a cursor handle falls back to it. Answers
// 0x2720 without a registration, else the callback's response code.
ULX_CORE(DBIResult)
ExecCallBack(void* handle, std::uint32_t unused1, std::uint32_t type, std::uint32_t size,
             void* buffer, std::uint32_t unused2);

// Polled around asynchronous work: (0,0,0,0) before, (1,1,0,0) each poll, (2,0,0,0) after.
// An answer of 2 means the user cancelled.
ULX_CORE(DBIResult) SysYield(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);

// ---------------------------------------------------------------------------------------------
// Language drivers. Built in: "ascii" (code page 1252) and "kx437us0" (code page 437), which
// order by unsigned bytes, and the collating "lxwin1252" and "lxoem437" (dictionary order:
// case-blind first, case as tie-break). A null or unknown driver compares as "ascii".

ULX_CORE(DBIResult) OsLdLoadBySymbName(const char* name, void** ld);
ULX_CORE(DBIResult) OsLdUnloadObj(void** ld);
ULX_CORE(DBIResult) OsLdGetSymbName(void* ld, char* name); // name: 32 bytes
ULX_CORE(DBIResult) OsLdGetDefaultObj(void** ld);
ULX_CORE(std::int32_t) OsLdStrCmp(void* ld, const char* a, const char* b);
ULX_CORE(std::int32_t) OsLdStrnCmp(void* ld, const char* a, const char* b, std::uint32_t n);
ULX_CORE(std::int32_t) OsLdStrCmpi(void* ld, const char* a, const char* b);
ULX_CORE(std::int32_t) OsLdStrnCmpi(void* ld, const char* a, const char* b, std::uint32_t n);
ULX_CORE(DBIResult) OsLdStrToUpper(void* ld, char* s);
ULX_CORE(DBIResult) OsLdStrToLower(void* ld, char* s);
ULX_CORE(DBIResult) OsLdStrnToUpper(void* ld, char* s, std::uint32_t n);
ULX_CORE(std::uint32_t) OsLdIsAlpha(void* ld, std::uint32_t ch);
// The smallest and largest single character (1 to 255) of the driver's order.
ULX_CORE(DBIResult) OsLdGetMinMax(void* ld, char* min, char* max);
// Code page 1252 <-> 437; len 0 converts up to and including the NUL; dst may equal src.
ULX_CORE(DBIResult) OsLdAnsiToOem(void* ld, char* dst, const char* src, std::uint32_t len);
ULX_CORE(DBIResult) OsLdOemToAnsi(void* ld, char* dst, const char* src, std::uint32_t len);
// ANSI <-> the driver's native character set; *dataLoss (when given) tells whether a character
// had no counterpart.
ULX_CORE(DBIResult)
DbiAnsiToNative(void* ld, char* dst, const char* src, std::uint32_t len, std::uint32_t* dataLoss);
ULX_CORE(DBIResult)
DbiNativeToAnsi(void* ld, char* dst, const char* src, std::uint32_t len, std::uint32_t* dataLoss);

// ---------------------------------------------------------------------------------------------
// Dates and times. DATE is the day number with day 1 = 0001-01-01 (0 is "not a date"); TIME is
// milliseconds since midnight; TIMESTAMP is DATE * 86,400,000 + TIME as a double. Invalid parts
// answer 0x2701.

ULX_CORE(DBIResult)
LsDateEncode(std::uint16_t month, std::uint16_t day, std::int16_t year, std::int32_t* date);
ULX_CORE(DBIResult)
LsDateDecode(std::int32_t date, std::uint16_t* month, std::uint16_t* day, std::int16_t* year);
// Minutes and milliseconds within the minute, as OsGetTime gives them.
ULX_CORE(DBIResult)
LsTimeEncode(std::uint16_t hour, std::uint16_t minute, std::uint16_t msInMinute,
             std::uint32_t* time);
ULX_CORE(DBIResult)
LsTimeDecode(std::uint32_t time, std::uint16_t* hour, std::uint16_t* minute,
             std::uint16_t* msInMinute);
ULX_CORE(DBIResult) LsTimeStampEncode(std::int32_t date, std::uint32_t time, double* timeStamp);
ULX_CORE(DBIResult) LsTimeStampDecode(double timeStamp, std::int32_t* date, std::uint32_t* time);
ULX_CORE(DBIResult)
DbiDateEncode(std::uint16_t month, std::uint16_t day, std::int16_t year, std::int32_t* date);
ULX_CORE(DBIResult)
DbiDateDecode(std::int32_t date, std::uint16_t* month, std::uint16_t* day, std::int16_t* year);
ULX_CORE(DBIResult)
DbiTimeEncode(std::uint16_t hour, std::uint16_t minute, std::uint16_t msInMinute,
              std::uint32_t* time);
ULX_CORE(DBIResult)
DbiTimeDecode(std::uint32_t time, std::uint16_t* hour, std::uint16_t* minute,
              std::uint16_t* msInMinute);
ULX_CORE(DBIResult) DbiTimeStampEncode(std::int32_t date, std::uint32_t time, double* timeStamp);
ULX_CORE(DBIResult) DbiTimeStampDecode(double timeStamp, std::int32_t* date, std::uint32_t* time);

// Now, in local time (or the test interface's injected clock).
ULX_CORE(DBIResult) LsGetDate(std::int32_t* date);
ULX_CORE(DBIResult) LsGetTime(std::uint32_t* time);
ULX_CORE(DBIResult) LsGetTimeStampEncode(double* timeStamp);
ULX_CORE(DBIResult)
OsGetTime(std::uint16_t* hour, std::uint16_t* minute, std::uint16_t* msInMinute);

// The active session's formats; a get after a set gives exactly what was set.
ULX_CORE(DBIResult) DbiGetDateFormat(FMTDate* format);
ULX_CORE(DBIResult) DbiSetDateFormat(const FMTDate* format);
ULX_CORE(DBIResult) DbiGetTimeFormat(FMTTime* format);
ULX_CORE(DBIResult) DbiSetTimeFormat(const FMTTime* format);
ULX_CORE(DBIResult) DbiGetNumberFormat(FMTNumber* format);
ULX_CORE(DBIResult) DbiSetNumberFormat(const FMTNumber* format);

// Month, day and year as "%2d/%02d/%04d" (the month padded with a blank) into out[12].
ULX_CORE(DBIResult) SqlDateString(std::int32_t date, char* out);

// ---------------------------------------------------------------------------------------------
// Support calls.

// Like ecvt: ndigits significant digits, rounded; *decpt the position of the decimal point,
// *sign 1 for a negative value. The text lives in a buffer of the calling thread.
ULX_CORE(const char*)
SvECvt(double value, std::int32_t ndigits, std::int32_t* decpt, std::int32_t* sign);
// A bounded printf: out is always terminated; answers the characters written.
// NOLINTNEXTLINE(readability-identifier-naming): an entry point named by the interface
extern "C" ULX_EXPORT std::int32_t ULX_API _SvStrPrintF(char* out, std::uint32_t size,
                                                        const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
// The text of a message id into buf (size bytes, 260 are enough); nonzero when it has none.
ULX_CORE(DBIResult) OsLoadString(std::uint32_t id, char* buf, std::uint32_t size);
// Makes the names of a contiguous char[32] array unique: each is cut to maxLen, and a later
// duplicate (without regard to case under ld when noCase is 1) gets the separator and the lowest
// free number, its base cut so that the result stays within maxLen.
ULX_CORE(DBIResult)
CreateUniqFldNames(std::uint16_t count, char* names, std::uint16_t maxLen, void* ld,
                   std::uint32_t noCase, char separator, std::uint32_t reserved);

// ---------------------------------------------------------------------------------------------
// Names. Both '\' and '/' separate. A Windows path has a drive such as "C:"; on POSIX an
// absolute path has the drive "/" and a directory without its leading slash. The directory
// ends in a separator, and the extension keeps its dot. Outputs may be null; each is 261 bytes.

ULX_CORE(DBIResult)
OsNmPrsFName(const char* path, char* drive, char* dir, char* name, char* ext);
ULX_CORE(DBIResult)
OsNmBldFName(char* out, const char* drive, const char* dir, const char* name, const char* ext);
ULX_CORE(DBIResult) OsNmGetFName(const char* path, char* out);
// Replaces the digits at the end of the base name of path (such as "dir/KRLSC000.SCF") in
// place so that no file of that name exists; 0x2208 when every number is taken.
ULX_CORE(DBIResult) OsGetTempName(char* path);
ULX_CORE(DBIResult) OsGetProcessId(std::uint32_t* pid);

// ---------------------------------------------------------------------------------------------
// Files. Open flags: 1 read, 2 write, 4 create (when missing).

inline constexpr std::uint32_t OSFILE_READ = 1;
inline constexpr std::uint32_t OSFILE_WRITE = 2;
inline constexpr std::uint32_t OSFILE_CREATE = 4;

ULX_CORE(DBIResult) OsOpenFile(const char* path, std::uint32_t flags, void** file);
ULX_CORE(DBIResult)
OsReadFile(void* file, std::uint32_t offset, std::uint32_t length, void* buffer,
           std::uint32_t* read);
ULX_CORE(DBIResult)
OsWriteFile(void* file, std::uint32_t offset, std::uint32_t length, const void* buffer,
            std::uint32_t* written);
ULX_CORE(DBIResult) OsGetFileSize(void* file, std::uint32_t* size);
ULX_CORE(DBIResult) OsCloseFile(void* file);
ULX_CORE(DBIResult) OsUnlink(const char* path);

#pragma pack(push, 1)
// A directory entry; the pattern's last part may hold '*' and '?'.
struct OSDirEntry {
    std::uint32_t attributes; // 0x10 directory, 0x01 read-only
    std::uint32_t size;
    std::int32_t date;  // day number
    std::uint32_t time; // ms since midnight
    char name[DBI_PATH_LEN];
    std::uint8_t reserved[3];
    void* state;
};
#pragma pack(pop)
static_assert(sizeof(OSDirEntry) == 284);
static_assert(offsetof(OSDirEntry, size) == 4);
static_assert(offsetof(OSDirEntry, name) == 16);

ULX_CORE(DBIResult) OsDirFirst(const char* pattern, OSDirEntry* entry);
ULX_CORE(DBIResult) OsDirNext(OSDirEntry* entry);
ULX_CORE(DBIResult) OsDirClose(OSDirEntry* entry);
// Free bytes of a drive ("C:" or "/"), capped at 0xFFFFFFFF.
ULX_CORE(std::uint32_t) SvDrvGetSize(const char* drive);

// ---------------------------------------------------------------------------------------------
// Private profiles. A null key reads the key names (a null section the section names), each
// NUL-terminated and ending in a double NUL; the answer is the number of characters copied.
// Writing a null value deletes the key, a null key the section. Values hold at most 260
// characters. Every write replaces the whole file, so a killed process leaves the old or new.

ULX_CORE(std::uint32_t)
OsGetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* out,
                          std::uint32_t size, const char* file);
ULX_CORE(DBIResult)
OsWritePrivateProfileString(const char* section, const char* key, const char* value,
                            const char* file);

// ---------------------------------------------------------------------------------------------
// Libraries. OsFileExistsSearch looks for a file as given, then in the core library's
// directory, the configured library path, then PATH (Windows) or LD_LIBRARY_PATH.

ULX_CORE(DBIResult) OsFileExistsSearch(const char* name, char* fullPath); // fullPath: 261 bytes
ULX_CORE(DBIResult) OsLoadDll(const char* name, const char* loadDir, void** library);
ULX_CORE(DBIResult) OsGetProcAddressByName(void* library, const char* name, void** fn);
ULX_CORE(DBIResult) OsFreeDll(void* library);

// ---------------------------------------------------------------------------------------------
// Field translation between two descriptors. A null type name means a logical descriptor; the
// language drivers may be null. *dataLoss (when given) is set to 1 by a translation that loses
// data and never cleared. Pairs the type rules do not admit are refused at open with 0x2710.

ULX_CORE(DBIResult)
DbiOpenFieldXlt(const char* srcType, void* srcLd, const FLDDesc* srcDesc, const char* dstType,
                void* dstLd, const FLDDesc* dstDesc, std::uint32_t* dataLoss, void** xlt);
ULX_CORE(DBIResult) DbiTranslateField(void* xlt, const void* src, void* dst);
ULX_CORE(DBIResult) DbiCloseFieldXlt(void* xlt);
// Descriptors from one driver's view to another's (0 or "" for logical descriptors): physical
// types, lengths and offsets in the destination's record layout. A physical source without a
// source driver answers 0x3001, as do SQL driver types.
ULX_CORE(DBIResult)
DbiTranslateRecordStructure(const char* srcDriver, std::uint16_t count, const FLDDesc* src,
                            const char* dstDriver, const char* ldName, FLDDesc* dst,
                            std::uint32_t creatable);
