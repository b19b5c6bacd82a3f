/* TRQ32.DLL: the Oskarine client library (31 entry points), its status vector, the descriptor
   areas of versions 1 and 0, the BLOB descriptor and the 8-byte quad, byte-packed with every
   offset the client reads pinned. */
#pragma once

/* The vendor's entry names keep their spelling. */
/* NOLINTBEGIN(readability-identifier-naming) */

#include <stdint.h>

#if defined(_WIN32)
#define OSK_API __cdecl
#else
#define OSK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The status vector: word 0 is 1; word 1 the error code (0 on success); words 2 and 3 are 2
   and the message text; words 4 and 5 are 3 and the SQL code of an SQL error; then 0. */
enum { OSK_STATUS_WORDS = 20 };
typedef int32_t OskStatus;

/* Status codes. */
#define OSK_BAD_DATABASE 0x14000004    /* invalid database handle */
#define OSK_SEGMENT 0x1400002E         /* segment longer than the room given */
#define OSK_SQL_ERROR 0x14000101       /* an SQL error; the SQL code tells which */
#define OSK_BAD_TRANSACTION 0x14000102 /* invalid transaction handle */
#define OSK_BAD_STATEMENT 0x14000103   /* invalid statement handle */
#define OSK_BAD_BLOB 0x14000104        /* invalid BLOB handle */
#define OSK_ATTACH_REFUSED 0x14000105  /* unknown path, user, password or character set */
#define OSK_BAD_BLOCK 0x14000106       /* malformed parameter block or descriptor area */
#define OSK_REPLY_TOO_SMALL 0x14000107 /* the reply buffer cannot take the answer */
#define OSK_CONNECTION_LOST 0x14000108 /* the server went away */

/* SQL types of the descriptor areas; the low bit marks a column that admits NULL. */
#define OSK_SQL_VARCHAR 448
#define OSK_SQL_CHAR 452
#define OSK_SQL_DOUBLE 480
#define OSK_SQL_FLOAT 482
#define OSK_SQL_LONG 496
#define OSK_SQL_SHORT 500
#define OSK_SQL_DATE 510
#define OSK_SQL_BLOB 520
#define OSK_SQL_ARRAY 540

#pragma pack(push, 1)

/* An 8-byte quad: a BLOB id, or a date (day from 1858-11-17, then 1/10,000 s). */
typedef struct OskQuad {
    int32_t high; /* 0 */
    uint32_t low; /* 4 */
} OskQuad;

/* A version 1 descriptor area entry (result columns, 152 bytes). */
typedef struct OskVar1 {
    int16_t sqlType;     /* 0 */
    int16_t scale;       /* 2 */
    int16_t subType;     /* 4 */
    int16_t length;      /* 6 */
    char* data;          /* 8 */
    int16_t* indicator;  /* 12 */
    int16_t nameLength;  /* 16 */
    char name[32];       /* 18 */
    int16_t tableLength; /* 50 */
    char table[32];      /* 52 */
    int16_t ownerLength; /* 84 */
    char owner[32];      /* 86 */
    int16_t aliasLength; /* 118 */
    char alias[32];      /* 120 */
} OskVar1;

/* A version 1 descriptor area: a 20-byte header, then the entries. */
typedef struct OskArea1 {
    int16_t version;    /* 0: 1 */
    char zero[8];       /* 2 */
    char padding[2];    /* 10 */
    int32_t word;       /* 12 */
    int16_t allocated;  /* 16 */
    int16_t used;       /* 18 */
    OskVar1 entries[1]; /* 20 */
} OskArea1;

/* A version 0 descriptor area entry (parameters and a procedure's outputs, 44 bytes); for
   SHORT and LONG the length's high byte is the scale, a signed byte. */
typedef struct OskVar0 {
    int16_t sqlType;    /* 0 */
    int16_t length;     /* 2 */
    char* data;         /* 4 */
    int16_t* indicator; /* 8 */
    int16_t nameLength; /* 12 */
    char name[30];      /* 14 */
} OskVar0;

/* A version 0 descriptor area: a 16-byte header, then the entries. */
typedef struct OskArea0 {
    char zero[8];       /* 0 */
    int32_t word;       /* 8 */
    int16_t allocated;  /* 12 */
    int16_t used;       /* 14 */
    OskVar0 entries[1]; /* 16 */
} OskArea0;

/* A BLOB descriptor (70 bytes). */
typedef struct OskBlobDesc {
    int16_t subType;     /* 0 */
    int16_t charset;     /* 2 */
    int16_t segmentSize; /* 4 */
    char column[32];     /* 6 */
    char table[32];      /* 38 */
} OskBlobDesc;

/* The C library's broken-down time: nine 32-bit fields (36 bytes). */
typedef struct OskTime {
    int32_t sec, min, hour, mday, mon, year, wday, yday, isdst;
} OskTime;

#pragma pack(pop)

/* The bytes an area of n entries takes. */
#define OSK_AREA1_SIZE(n) (20 + 152 * (n))
#define OSK_AREA0_SIZE(n) (16 + 44 * (n))

OskStatus OSK_API osk_attach_database(OskStatus* status, int16_t pathLength, const char* path,
                                      uint32_t* database, int16_t blockLength, const char* block);
void OSK_API osk_blob_default_desc(OskBlobDesc* desc, const char* table, const char* column);
OskStatus OSK_API osk_blob_gen_bpb(OskStatus* status, const OskBlobDesc* target,
                                   const OskBlobDesc* source, uint16_t room, char* block,
                                   uint16_t* length);
OskStatus OSK_API osk_blob_info(OskStatus* status, uint32_t* blob, int16_t itemLength,
                                const char* items, int16_t room, char* reply);
OskStatus OSK_API osk_blob_lookup_desc(OskStatus* status, uint32_t* database, uint32_t* transaction,
                                       const char* table, const char* column, OskBlobDesc* desc,
                                       char* global);
OskStatus OSK_API osk_close_blob(OskStatus* status, uint32_t* blob);
OskStatus OSK_API osk_commit_retaining(OskStatus* status, uint32_t* transaction);
OskStatus OSK_API osk_commit_transaction(OskStatus* status, uint32_t* transaction);
OskStatus OSK_API osk_create_blob(OskStatus* status, uint32_t* database, uint32_t* transaction,
                                  uint32_t* blob, OskQuad* id);
OskStatus OSK_API osk_create_blob2(OskStatus* status, uint32_t* database, uint32_t* transaction,
                                   uint32_t* blob, OskQuad* id, int16_t blockLength,
                                   const char* block);
OskStatus OSK_API osk_database_info(OskStatus* status, uint32_t* database, int16_t itemLength,
                                    const char* items, int16_t room, char* reply);
void OSK_API osk_decode_date(const OskQuad* date, void* time);
OskStatus OSK_API osk_detach_database(OskStatus* status, uint32_t* database);
OskStatus OSK_API osk_dsql_allocate_statement(OskStatus* status, uint32_t* database,
                                              uint32_t* statement);
OskStatus OSK_API osk_dsql_execute(OskStatus* status, uint32_t* transaction, uint32_t* statement,
                                   uint16_t version, OskArea0* input);
OskStatus OSK_API osk_dsql_execute2(OskStatus* status, uint32_t* transaction, uint32_t* statement,
                                    uint16_t version, OskArea0* input, OskArea0* output);
OskStatus OSK_API osk_dsql_fetch(OskStatus* status, uint32_t* statement, uint16_t version,
                                 OskArea1* output);
OskStatus OSK_API osk_dsql_free_statement(OskStatus* status, uint32_t* statement, uint16_t option);
OskStatus OSK_API osk_dsql_prepare(OskStatus* status, uint32_t* transaction, uint32_t* statement,
                                   uint16_t length, const char* text, uint16_t dialect,
                                   OskArea1* output);
OskStatus OSK_API osk_dsql_set_cursor_name(OskStatus* status, uint32_t* statement, const char* name,
                                           uint16_t type);
OskStatus OSK_API osk_dsql_sql_info(OskStatus* status, uint32_t* statement, int16_t itemLength,
                                    const char* items, int16_t room, char* reply);
void OSK_API osk_encode_date(const void* time, OskQuad* date);
OskStatus OSK_API osk_get_segment(OskStatus* status, uint32_t* blob, uint16_t* length,
                                  uint16_t room, char* buffer);
int32_t OSK_API osk_interprete(char* line, OskStatus** status);
OskStatus OSK_API osk_open_blob(OskStatus* status, uint32_t* database, uint32_t* transaction,
                                uint32_t* blob, OskQuad* id);
OskStatus OSK_API osk_open_blob2(OskStatus* status, uint32_t* database, uint32_t* transaction,
                                 uint32_t* blob, OskQuad* id, int16_t blockLength,
                                 const char* block);
OskStatus OSK_API osk_put_segment(OskStatus* status, uint32_t* blob, uint16_t length,
                                  const char* data);
OskStatus OSK_API osk_rollback_transaction(OskStatus* status, uint32_t* transaction);
int32_t OSK_API osk_sqlcode(const OskStatus* status);
OskStatus OSK_API osk_start_transaction(OskStatus* status, uint32_t* transaction, int16_t count,
                                        uint32_t* database, int16_t blockLength, const char* block);
int32_t OSK_API osk_vax_integer(const char* bytes, int16_t length);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(OskQuad) == 8 && sizeof(OskBlobDesc) == 70 && sizeof(OskTime) == 36,
              "record sizes");
static_assert(sizeof(OskVar1) == 152 && sizeof(OskVar0) == 44, "descriptor entry sizes");
static_assert(__builtin_offsetof(OskArea1, allocated) == 16 &&
                  __builtin_offsetof(OskArea1, used) == 18 &&
                  __builtin_offsetof(OskArea1, entries) == 20 &&
                  __builtin_offsetof(OskArea1, word) == 12,
              "version 1 header");
static_assert(__builtin_offsetof(OskArea0, word) == 8 &&
                  __builtin_offsetof(OskArea0, allocated) == 12 &&
                  __builtin_offsetof(OskArea0, used) == 14 &&
                  __builtin_offsetof(OskArea0, entries) == 16,
              "version 0 header");
static_assert(__builtin_offsetof(OskVar1, scale) == 2 &&
                  __builtin_offsetof(OskVar1, subType) == 4 &&
                  __builtin_offsetof(OskVar1, length) == 6 &&
                  __builtin_offsetof(OskVar1, data) == 8 &&
                  __builtin_offsetof(OskVar1, indicator) == 12 &&
                  __builtin_offsetof(OskVar1, nameLength) == 16 &&
                  __builtin_offsetof(OskVar1, name) == 18 &&
                  __builtin_offsetof(OskVar1, tableLength) == 50 &&
                  __builtin_offsetof(OskVar1, table) == 52 &&
                  __builtin_offsetof(OskVar1, ownerLength) == 84 &&
                  __builtin_offsetof(OskVar1, owner) == 86 &&
                  __builtin_offsetof(OskVar1, aliasLength) == 118 &&
                  __builtin_offsetof(OskVar1, alias) == 120,
              "version 1 entry");
static_assert(__builtin_offsetof(OskVar0, length) == 2 && __builtin_offsetof(OskVar0, data) == 4 &&
                  __builtin_offsetof(OskVar0, indicator) == 8 &&
                  __builtin_offsetof(OskVar0, nameLength) == 12 &&
                  __builtin_offsetof(OskVar0, name) == 14,
              "version 0 entry");
static_assert(__builtin_offsetof(OskBlobDesc, charset) == 2 &&
                  __builtin_offsetof(OskBlobDesc, segmentSize) == 4 &&
                  __builtin_offsetof(OskBlobDesc, column) == 6 &&
                  __builtin_offsetof(OskBlobDesc, table) == 38,
              "BLOB descriptor");
#endif

/* NOLINTEND(readability-identifier-naming) */
