// Conversion between the engine's packed BCD values and 80-bit extended floating point.
#pragma once

#include "ulmex_abi.h"

// A fetched server value going to the engine. Keeps at most 18 significant digits, rounds to
// nearest; a non-finite value, one with more digits than the precision, or more than 63 places
// (what the place field holds) answers DBIERR_OUTOFRANGE and sets the invalid bit.
DBIResult LongDoubleToBcd(BcdValue* pBcd, long double value, std::uint16_t iPrecision,
                          std::uint16_t iPlaces);

// An engine value going to the server. An invalid or malformed BCD answers DBIERR_OUTOFRANGE
// and leaves the largest extended value below 2 in *pValue; callers must test the code.
DBIResult BcdToLongDouble(long double* pValue, const BcdValue* pBcd);
