// Logical BCD values (BcdValue) and their conversion to and from x87 extended floating point.
// The core converts with code of its own rather than the drivers', so that its translations
// are an independent check of theirs.
#pragma once

#include <cstdint>
#include <string>

#include "ulmex_abi.h"

namespace ulx {

// The most significant digits a conversion from floating point keeps.
inline constexpr unsigned kBcdSignificantDigits = 18;

// A BCD as text digits: exactly `precision` characters '0'..'9', most significant first, of
// which the last `places` are the fraction.
struct BcdDigits {
    bool negative = false;
    unsigned places = 0;
    std::string digits;
};

// Whether b is well formed: the invalid bit clear, a precision of at most 64, no more places
// than precision and every digit 0 to 9. Only a well-formed BCD may be read or stored.
bool WellFormedBcd(const BcdValue& b);
// The digits of a well-formed BCD (digit i in nibble i, high nibble first).
BcdDigits DigitsOfBcd(const BcdValue& b);
// Packs digits (precision = digits.size(), at most 64) into b; a zero value loses its sign.
void PackBcd(const BcdDigits& d, BcdValue& b);

// The value of a BCD; 0x2701 for one that is not well formed (x is then 0).
DBIResult BcdToExtended(const BcdValue& b, long double& x);
// A BCD of the precision and places (each at most 64, places at most the precision) nearest
// to x, keeping at most 18 significant digits (later integer digits become zeros). A
// non-finite x, or one with more integer digits than the precision leaves room for, answers
// 0x2701 with the invalid bit set and the digits zero.
DBIResult ExtendedToBcd(long double x, unsigned precision, unsigned places, BcdValue& b);

} // namespace ulx
