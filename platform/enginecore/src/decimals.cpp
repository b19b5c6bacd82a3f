// BCD conversion through exact decimal text: the C++ library rounds a binary value to a given
// number of decimal digits exactly, so the only rounding is the one the BCD's places ask for.
#include "decimals.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ulx {
namespace {

// x in the format, at the precision when one is given (else the shortest that reads back).
std::string CharsOf(long double x, std::chars_format format, int precision = -1) {
    char text[96];
    const auto r = precision < 0 ? std::to_chars(text, text + sizeof text, x, format)
                                 : std::to_chars(text, text + sizeof text, x, format, precision);
    return r.ec == std::errc() ? std::string(text, r.ptr) : std::string();
}

// The exponent of a number in scientific form: d.ddd × 10^exponent.
int ExponentOf(const std::string& scientific) {
    const std::size_t e = scientific.find('e');
    const char* at = scientific.data() + e + 1;
    int exponent = 0;
    std::from_chars(at + (*at == '+'), scientific.data() + scientific.size(), exponent);
    return exponent;
}

// The digits of a positive finite x in units of 10^-places, rounded to nearest, with at most
// kBcdSignificantDigits of them significant; no leading zeros ("" for zero).
std::string ScaledDigits(long double x, unsigned places) {
    const int integerDigits = ExponentOf(CharsOf(x, std::chars_format::scientific)) + 1;
    std::string digits;
    if (integerDigits + static_cast<int>(places) <= static_cast<int>(kBcdSignificantDigits)) {
        digits = CharsOf(x, std::chars_format::fixed, static_cast<int>(places));
        digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    } else {
        // Rounded to the significant digits; the places below them are zeros.
        const std::string s =
            CharsOf(x, std::chars_format::scientific, static_cast<int>(kBcdSignificantDigits) - 1);
        const int exponent = ExponentOf(s);
        digits = s.substr(0, 1) + s.substr(2, s.find('e') - 2);
        const long width = static_cast<long>(exponent) + static_cast<long>(places) + 1;
        digits.append(static_cast<std::size_t>(width) - digits.size(), '0');
    }
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    return digits;
}

} // namespace

bool WellFormedBcd(const BcdValue& b) {
    const unsigned precision = b.iPrecision, places = b.iSignSpecialPlaces & BCD_PLACES;
    if ((b.iSignSpecialPlaces & BCD_INVALID) || precision > BCD_MAX_PRECISION || places > precision)
        return false;
    for (unsigned i = 0; i < precision; ++i)
        if (((i % 2 ? b.iFraction[i / 2] : b.iFraction[i / 2] >> 4) & 0xF) > 9) return false;
    return true;
}

BcdDigits DigitsOfBcd(const BcdValue& b) {
    BcdDigits d;
    d.negative = (b.iSignSpecialPlaces & BCD_NEGATIVE) != 0;
    d.places = b.iSignSpecialPlaces & BCD_PLACES;
    const unsigned precision = std::min<unsigned>(b.iPrecision, BCD_MAX_PRECISION);
    for (unsigned i = 0; i < precision; ++i) {
        const unsigned nibble = (i % 2 ? b.iFraction[i / 2] : b.iFraction[i / 2] >> 4) & 0xF;
        d.digits += static_cast<char>('0' + nibble);
    }
    return d;
}

void PackBcd(const BcdDigits& d, BcdValue& b) {
    std::memset(&b, 0, sizeof b);
    const std::size_t precision = std::min<std::size_t>(d.digits.size(), BCD_MAX_PRECISION);
    const bool zero = d.digits.find_first_not_of('0') == std::string::npos;
    b.iPrecision = static_cast<std::uint8_t>(precision);
    b.iSignSpecialPlaces = static_cast<std::uint8_t>((d.places & BCD_PLACES) |
                                                     (d.negative && !zero ? BCD_NEGATIVE : 0));
    for (std::size_t i = 0; i < precision; ++i) {
        const auto digit = static_cast<std::uint8_t>(d.digits[i] - '0');
        b.iFraction[i / 2] |= static_cast<std::uint8_t>(i % 2 ? digit : digit << 4);
    }
}

DBIResult BcdToExtended(const BcdValue& b, long double& x) {
    x = 0;
    if (!WellFormedBcd(b)) return DBIERR_OUTOFRANGE;
    const BcdDigits d = DigitsOfBcd(b);
    if (d.digits.find_first_not_of('0') == std::string::npos) return DBIERR_NONE;
    // Integer digits and a decimal exponent: read without regard to the locale's point.
    const std::string text = (d.negative ? "-" : "") + d.digits + "e-" + std::to_string(d.places);
    x = std::strtold(text.c_str(), nullptr);
    return DBIERR_NONE;
}

DBIResult ExtendedToBcd(long double x, unsigned precision, unsigned places, BcdValue& b) {
    BcdDigits d;
    precision = std::min(precision, BCD_MAX_PRECISION);
    d.places = std::min(places, precision);
    d.digits.assign(precision, '0');
    const bool finite = std::isfinite(x);
    const std::string digits = finite && x != 0 ? ScaledDigits(std::fabs(x), d.places) : "";
    if (!finite || digits.size() > precision) {
        PackBcd(d, b);
        b.iSignSpecialPlaces |= BCD_INVALID;
        return DBIERR_OUTOFRANGE;
    }
    d.negative = std::signbit(x);
    d.digits.replace(precision - digits.size(), digits.size(), digits);
    PackBcd(d, b);
    return DBIERR_NONE;
}

} // namespace ulx
