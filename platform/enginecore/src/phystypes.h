// The physical field types of the desktop drivers: which exist, their lengths and blanks, and
// the translation of one field between its physical bytes and its logical form.
#pragma once

#include <cstdint>
#include <vector>

#include "ulmex_abi.h"

namespace ulx {

// Where the fields of a record start: KOREX keeps a status byte at 0.
std::uint16_t FirstFieldOffset(std::uint16_t driver);
std::uint8_t BlankByte(std::uint16_t driver);

// Checks a physical descriptor's type and units for its driver and fills in its length, the
// logical type and subtype; 0x2710 for a type of another driver, 0x2702 for bad units.
DBIResult CompletePhysical(std::uint16_t driver, FLDDesc& f);
// The logical view of a physical descriptor (offset left to the caller).
FLDDesc LogicalViewOf(const FLDDesc& physical);
// The same in place: a physical descriptor turned into its logical view.
void MakeLogicalView(FLDDesc& f);
// Whether a value's bytes in field a mean the same in field b, both of one driver's records:
// one physical form (type, subtype, length, units) and no BLOB, whose bytes only refer to it.
bool SamePhysicalForm(const FLDDesc& a, const FLDDesc& b);
// The physical type that holds a logical descriptor in this driver; 0x2710 when none does.
DBIResult PhysicalFor(std::uint16_t driver, const FLDDesc& logical, FLDDesc& physical);

bool IsBlank(std::uint16_t driver, const FLDDesc& f, const std::uint8_t* record);
void SetBlank(std::uint16_t driver, const FLDDesc& f, std::uint8_t* record);

// Physical bytes at f.offset of record to the logical form (zeros when blank).
void ToLogical(const FLDDesc& f, const std::uint8_t* record, void* value);
// A SELVANE number, date or time read straight from its bytes, as ToLogical would give it (days
// for a date, milliseconds for a time); false for a field of another type. Blank is the
// caller's to tell.
bool SelvaneNumberOf(const FLDDesc& f, const std::uint8_t* record, double& value);
// The bytes of a SELVANE whole-number field (SHORT 2; LONG and AUTOINC 4), whose bytes hold one
// value each, in value order; 0 for any other type.
inline unsigned WholeNumberWidth(std::uint16_t type) {
    return type == 0x103 ? 2 : type == 0x10B || type == 0x10F ? 4 : 0;
}
// The longest physical field of the desktop drivers.
inline constexpr std::size_t kMaxFieldLength = 255;
// Whether a logical value lies in its type's range: dates, times and time stamps within the
// calendar, no NaN, a well-formed BCD.
bool HoldsLogicalValue(const FLDDesc& physical, const void* value);
// The logical form into the record; false (the record unchanged) for a value the field cannot
// hold: out of its type's range, too long or too wide for it.
bool FromLogical(const FLDDesc& f, const void* value, std::uint8_t* record);

} // namespace ulx

namespace ulx {
// "SELVANE", "KOREX" and "RODAVADU" by driver number, and back (0 for another name).
const char* DesktopTypeName(std::uint16_t driver);
std::uint16_t DesktopDriverNumber(const char* name);
// The field-type records of a desktop driver, in code order, with its units limits.
std::vector<FLDType> DesktopFieldTypes(std::uint16_t driver);
} // namespace ulx
