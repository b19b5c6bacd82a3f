/* ORANT71.DLL: the Oracle call interface (22 entry points) and the logon, host and cursor data
   areas, byte-packed with the offsets the client reads pinned. */
#pragma once

/* The vendor's entry names keep their spelling. */
/* NOLINTBEGIN(readability-identifier-naming) */

#include <stdint.h>

#if defined(_WIN32)
#define OCI_API __cdecl
#else
#define OCI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* Logon data area: the return code of the last call at byte 12. */
typedef struct OciLogonArea {
    uint8_t reserved0[12];
    uint16_t returnCode; /* 12 */
    uint8_t reserved14[42];
    uint32_t handle; /* 56: the stand-in's logon */
    uint32_t check;  /* 60 */
} LDA;

/* Host data area: opaque to the client. */
typedef struct OciHostArea {
    uint32_t logon; /* 0 */
    uint8_t reserved4[252];
} HDA;

/* Cursor data area: the SQL function code, rows processed, the return code and the ROWID of
   the last row processed. */
typedef struct OciCursorArea {
    uint8_t reserved0[2];
    uint16_t functionCode;  /* 2: 3 INSERT, 4 SELECT, 5 UPDATE, 9 DELETE, 34 PL/SQL */
    uint32_t rowsProcessed; /* 4 */
    uint8_t reserved8[4];
    uint16_t returnCode; /* 12 */
    uint8_t reserved14[10];
    uint16_t rowidFile; /* 24 */
    uint8_t reserved26[2];
    uint32_t rowidBlock; /* 28 */
    uint16_t rowidRow;   /* 32 */
    uint8_t reserved34[22];
    uint32_t handle; /* 56: the stand-in's cursor */
    uint32_t check;  /* 60 */
} CDA;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(LDA) == 64 && sizeof(HDA) == 256 && sizeof(CDA) == 64, "data area sizes");
static_assert(__builtin_offsetof(LDA, returnCode) == 12, "LDA return code");
static_assert(__builtin_offsetof(CDA, functionCode) == 2 &&
                  __builtin_offsetof(CDA, rowsProcessed) == 4 &&
                  __builtin_offsetof(CDA, returnCode) == 12 &&
                  __builtin_offsetof(CDA, rowidFile) == 24 &&
                  __builtin_offsetof(CDA, rowidBlock) == 28 &&
                  __builtin_offsetof(CDA, rowidRow) == 32,
              "CDA fields the client reads");
#endif

/* Every call answers the return code it leaves in its LDA or CDA (0 on success). */
int OCI_API orlon(LDA* lda, HDA* hda, const char* user, int userLength, const char* password,
                  int passwordLength, int audit);
int OCI_API olon(LDA* lda, const char* user, int userLength, const char* password,
                 int passwordLength, int audit);
int OCI_API ologof(LDA* lda);
int OCI_API ocon(LDA* lda);
int OCI_API ocof(LDA* lda);
int OCI_API oopen(CDA* cda, LDA* lda, const char* dbn, int dbnLength, int areaSize,
                  const char* user, int userLength);
int OCI_API osql3(CDA* cda, const char* text, int textLength);
int OCI_API odsc(CDA* cda, int position, int16_t* size, int16_t* fieldSize, int16_t* returnCode,
                 int16_t* type, char* name, int16_t* nameLength, int16_t* displaySize);
int OCI_API odefin(CDA* cda, int position, uint8_t* buffer, int elementSize, int externalType,
                   int scale, int16_t* indicators, const char* format, int formatLength,
                   int formatType, uint16_t* returnLengths, uint16_t* returnCodes);
int OCI_API obndrv(CDA* cda, const char* name, int nameLength, uint8_t* value, int length,
                   int externalType, int scale, int16_t* indicator, const char* format,
                   int formatLength, int formatType);
int OCI_API obndrn(CDA* cda, int number, uint8_t* value, int length, int externalType, int scale,
                   int16_t* indicators, const char* format, int formatLength, int formatType);
int OCI_API oexec(CDA* cda);
int OCI_API oexn(CDA* cda, int rows, int rowOffset);
int OCI_API ofetch(CDA* cda);
int OCI_API ofen(CDA* cda, int rows);
int OCI_API ocan(CDA* cda);
int OCI_API oclose(CDA* cda);
int OCI_API oerhms(LDA* lda, int16_t code, char* buffer, int size);
int OCI_API oparse(CDA* cda, const char* text, int32_t textLength, int deferred, uint32_t language);
int OCI_API oflng(CDA* cda, int position, uint8_t* buffer, int32_t size, int externalType,
                  uint32_t* length, int32_t offset);
int OCI_API odessp(LDA* lda, const char* name, uint32_t nameLength, uint8_t* reserved1,
                   uint32_t reserved1Length, uint8_t* reserved2, uint32_t reserved2Length,
                   uint16_t* overload, uint16_t* position, uint16_t* level,
                   char (*argumentNames)[30], uint16_t* argumentNameLengths, uint16_t* types,
                   uint8_t* defaults, uint8_t* modes, uint32_t* sizes, int16_t* precisions,
                   int16_t* scales, uint8_t* radixes, uint32_t* spares, uint32_t* count);
int OCI_API odescr(CDA* cda, int position, int32_t* size, int16_t* type, char* name,
                   int32_t* nameLength, int32_t* displaySize, int16_t* precision, int16_t* scale,
                   int16_t* nullPermitted);

#ifdef __cplusplus
}
#endif

/* NOLINTEND(readability-identifier-naming) */
