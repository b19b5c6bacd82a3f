// The row byte format: the flat image of a MAPI row in which entries travel between books,
// address-book windows and programs (the clipboard, drag and drop). Images are outside input:
// the reader checks every record against the block it was given before it reads it, and a
// malformed image gives no row. The module needs nothing of the system, so that it also builds
// natively, where its reader is fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>

#include <mapidefs.h>
#else
// The MAPI records the format reads and writes, as the 32-bit system lays them out.
using ULONG = unsigned long;
using LONG = long;
using BYTE = unsigned char;

// NOLINTBEGIN(readability-identifier-naming): the system's names of these fields
struct GUID {
    unsigned long Data1;
    unsigned short Data2;
    unsigned short Data3;
    unsigned char Data4[8];
};

struct SBinary {
    ULONG cb;
    BYTE* lpb;
};

// The values the format moves; multi-valued ones are a count and a pointer, like SBinary.
union PropValueUnion {
    short i;
    LONG l;
    double dbl;
    long long li;
    char* lpszA;
    char16_t* lpszW;
    GUID* lpguid;
    SBinary bin;
};

struct SPropValue {
    ULONG ulPropTag;
    ULONG dwAlignPad;
    PropValueUnion Value;
};

struct SRow {
    ULONG ulAdrEntryPad;
    ULONG cValues;
    SPropValue* lpProps;
};
// NOLINTEND(readability-identifier-naming)

#define MV_FLAG 0x1000UL
#define PT_I2 2UL
#define PT_LONG 3UL
#define PT_R4 4UL
#define PT_DOUBLE 5UL
#define PT_CURRENCY 6UL
#define PT_APPTIME 7UL
#define PT_BOOLEAN 11UL
#define PT_I8 20UL
#define PT_STRING8 30UL
#define PT_UNICODE 31UL
#define PT_SYSTIME 64UL
#define PT_CLSID 72UL
#define PT_BINARY 258UL
#define PT_MV_I2 (MV_FLAG | PT_I2)
#define PT_MV_LONG (MV_FLAG | PT_LONG)
#define PT_MV_R4 (MV_FLAG | PT_R4)
#define PT_MV_DOUBLE (MV_FLAG | PT_DOUBLE)
#define PT_MV_CURRENCY (MV_FLAG | PT_CURRENCY)
#define PT_MV_APPTIME (MV_FLAG | PT_APPTIME)
#define PT_MV_I8 (MV_FLAG | PT_I8)
#define PT_MV_SYSTIME (MV_FLAG | PT_SYSTIME)
#define PT_MV_CLSID (MV_FLAG | PT_CLSID)
#define PT_MV_STRING8 (MV_FLAG | PT_STRING8)
#define PT_MV_UNICODE (MV_FLAG | PT_UNICODE)
#define PROP_TYPE(ulPropTag) ((ULONG)(ulPropTag)&0xFFFFUL)
#endif

static_assert(sizeof(SPropValue) == 16 && offsetof(SPropValue, Value) == 8);
static_assert(sizeof(SRow) == 12 && offsetof(SRow, lpProps) == 8);

namespace rowbytes {

// The image size of the row: the 8-byte head and the record of each property of a type the
// format lists (others, binaries among them, get no record).
uint32_t ImageSize(const SRow& row);
// Writes the image of the row into lpb, which holds ImageSize(row) bytes.
void WriteImage(const SRow& row, uint8_t* lpb);

// What reading an image gave.
struct ReadResult {
    // The rebuilt row: one block of the allocator holding the row head, the property array and
    // every value the properties point to; null when the image is malformed or no block came.
    SRow* lpRow = nullptr;
    // The image broke the format (no row).
    bool fMalformed = false;
    // Records of a type the format does not list: their properties keep the tag, value zero.
    uint32_t cUnlisted = 0;
};

// Reads the image at the start of the cbBlock bytes at lpb. allocate(cb) answers a zero-filled
// block of cb bytes or null.
ReadResult ReadImage(const uint8_t* lpb, size_t cbBlock, void* (*allocate)(size_t cb));

} // namespace rowbytes
