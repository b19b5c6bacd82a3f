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
inline constexpr DBIResult DBIERR_KEYVIOL = 0x2601;
inline constexpr DBIResult DBIERR_REQDERR = 0x2604;
inline constexpr DBIResult DBIERR_OUTOFRANGE = 0x2701;
inline constexpr DBIResult DBIERR_INVALIDPARAM = 0x2702;
inline constexpr DBIResult DBIERR_NOSUCHINDEX = 0x270D;
inline constexpr DBIResult DBIERR_NOSUCHVCHK = 0x270F;
inline constexpr DBIResult DBIERR_INVALIDXLATION = 0x2710;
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

ULX_CORE(void*) _OsMalloc(std::uint32_t size);
ULX_CORE(void*) _OsCalloc(std::uint32_t count, std::uint32_t size);
ULX_CORE(void*) _OsRealloc(void* block, std::uint32_t size);
ULX_CORE(void) _OsFree(void* block);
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
