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

using DBIResult = std::uint16_t;

// Engine codes.
inline constexpr DBIResult DBIERR_NONE = 0;
inline constexpr DBIResult DBIERR_OUTOFRANGE = 0x2701;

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
