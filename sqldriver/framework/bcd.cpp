#include "bcd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Digits = std::array<std::uint8_t, BCD_MAX_PRECISION>;

constexpr int kMaxSignificant = 18;
constexpr int kMaxPowerStep = 4932; // the largest power of ten below the extended maximum
constexpr int kExactPowers = 27;    // 5^27 still fits the 64-bit mantissa

constexpr std::array<long double, kExactPowers + 1> kPowers = [] {
    std::array<long double, kExactPowers + 1> p{};
    p[0] = 1.0L;
    for (int i = 1; i <= kExactPowers; ++i) p[i] = p[i - 1] * 10.0L;
    return p;
}();

// 10^k for 0 <= k <= 4932, correctly rounded: exact from the table, otherwise from the C
// library's decimal reader, which rounds correctly.
long double PowerOfTen(int k) {
    if (k <= kExactPowers) return kPowers[k];
    char text[8];
    std::snprintf(text, sizeof text, "1e%d", k);
    return std::strtold(text, nullptr);
}

// value * 10^k in steps the extended range can hold.
long double ScaleByPowerOfTen(long double value, int k) {
    while (k != 0) {
        const int step = k > 0 ? std::min(k, kMaxPowerStep) : std::min(-k, kMaxPowerStep);
        value = k > 0 ? value * PowerOfTen(step) : value / PowerOfTen(step);
        k += k > 0 ? -step : step;
    }
    return value;
}

void ClearBcd(BcdValue* pBcd) {
    pBcd->iSignSpecialPlaces &= BCD_PLACES;
    std::memset(pBcd->iFraction, 0, sizeof pBcd->iFraction);
}

void PackDigits(const std::uint8_t* digits, unsigned count, std::uint8_t* packed) {
    for (unsigned i = 0; i < count; ++i) {
        if (i % 2 == 0)
            packed[i / 2] = static_cast<std::uint8_t>(digits[i] << 4);
        else
            packed[i / 2] |= digits[i];
    }
}

void UnpackDigits(const std::uint8_t* packed, unsigned count, std::uint8_t* digits) {
    for (unsigned i = 0; i < count; ++i)
        digits[i] = i % 2 == 0 ? packed[i / 2] >> 4 : packed[i / 2] & 0x0F;
}

// Divides *value by ten in place and answers the remainder; a value that fits 32 bits takes
// the processor's own division instead of the 64-bit library routine.
unsigned DivideByTen(std::uint64_t* value) {
    if (*value <= 0xFFFFFFFFu) {
        const auto low = static_cast<std::uint32_t>(*value);
        *value = low / 10;
        return low % 10;
    }
    const std::uint64_t quotient = *value / 10;
    const auto remainder = static_cast<unsigned>(*value - quotient * 10);
    *value = quotient;
    return remainder;
}

// ceiling(log10(value)) estimated from the exponent and the seven fraction bits below the
// integer bit: 19728 / 65536 and 154 * 127 / 65536 approximate log10 2.
int EstimateIntegerDigits(long double value) {
    int exponent;
    const long double mantissa = std::frexp(value, &exponent); // value = mantissa * 2^exponent
    const int biased = exponent - 1;                           // as 1.f * 2^biased
    const int fraction = static_cast<int>((mantissa * 2.0L - 1.0L) * 128.0L);
    const long s = static_cast<long>(biased) * 19728 + fraction * 154;
    return static_cast<int>(s >= 0 ? (s + 65535) / 65536 : -(-s / 65536));
}

DBIResult MarkInvalid(BcdValue* pBcd) {
    pBcd->iSignSpecialPlaces |= BCD_INVALID;
    return DBIERR_OUTOFRANGE;
}

} // namespace

DBIResult LongDoubleToBcd(BcdValue* pBcd, long double value, std::uint16_t iPrecision,
                          std::uint16_t iPlaces) {
    const unsigned precision = std::min<unsigned>(iPrecision, BCD_MAX_PRECISION);
    const unsigned places = std::min<unsigned>(iPlaces, precision);
    pBcd->iPrecision = static_cast<std::uint8_t>(precision);
    // The place count shares its byte with the sign and invalid bits: 64 places cannot be held.
    pBcd->iSignSpecialPlaces = static_cast<std::uint8_t>(places & BCD_PLACES);
    ClearBcd(pBcd);
    if (places > BCD_PLACES) return MarkInvalid(pBcd);

    const bool negative = std::signbit(value);
    const long double magnitude = std::fabs(value);
    if (!std::isfinite(magnitude)) return MarkInvalid(pBcd);
    if (magnitude == 0.0L) return DBIERR_NONE;

    // Digits wanted: integer digits plus places, at most 18 of them significant; the estimate
    // of the integer digits is corrected until the scaled value has exactly n digits.
    int e = EstimateIntegerDigits(magnitude);
    int n = 0, excess = 0;
    long double scaled = 0.0L;
    for (int tries = 0; tries < 3; ++tries) {
        n = e + static_cast<int>(places);
        if (n < 0) return DBIERR_NONE;
        excess = n > kMaxSignificant ? n - kMaxSignificant : 0;
        n -= excess;
        scaled = ScaleByPowerOfTen(magnitude, n - e);
        if (scaled >= PowerOfTen(n))
            ++e;
        else if (n > 0 && scaled < PowerOfTen(n - 1))
            --e;
        else
            break;
    }

    std::uint64_t integer = static_cast<std::uint64_t>(std::rint(scaled));
    std::uint8_t produced[kMaxSignificant + 2];
    int count = 0;
    while (count < n) produced[count++] = static_cast<std::uint8_t>(DivideByTen(&integer));
    if (integer != 0) produced[count++] = static_cast<std::uint8_t>(integer); // rounding carried
    if (count == 0) return DBIERR_NONE;

    if (count + excess > static_cast<int>(precision)) return MarkInvalid(pBcd);

    Digits digits{};
    const int last = static_cast<int>(precision) - excess - 1;
    for (int i = 0; i < count; ++i) digits[last - i] = produced[i];
    PackDigits(digits.data(), precision, pBcd->iFraction);
    if (negative) pBcd->iSignSpecialPlaces |= BCD_NEGATIVE;
    return DBIERR_NONE;
}

DBIResult BcdToLongDouble(long double* pValue, const BcdValue* pBcd) {
    const unsigned precision = pBcd->iPrecision;
    const unsigned places = pBcd->iSignSpecialPlaces & BCD_PLACES;
    Digits digits{};
    const bool wellFormed = !(pBcd->iSignSpecialPlaces & BCD_INVALID) &&
                            precision <= BCD_MAX_PRECISION && places <= precision;
    if (wellFormed) UnpackDigits(pBcd->iFraction, precision, digits.data());
    bool digitsValid = true;
    for (unsigned i = 0; i < precision && wellFormed; ++i) digitsValid &= digits[i] <= 9;

    if (!wellFormed || !digitsValid) {
        // The marker callers have always received: all mantissa bits set, exponent 0x3FFF.
        static constexpr std::uint8_t kMarker[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0xFF, 0xFF, 0xFF, 0x3F};
        *pValue = 0.0L;
        std::memcpy(pValue, kMarker, sizeof kMarker);
        return DBIERR_OUTOFRANGE;
    }

    unsigned first = 0;
    while (first < precision && digits[first] == 0) ++first;
    if (first == precision) {
        *pValue = 0.0L;
        return DBIERR_NONE;
    }

    // The first nine digits fit a 32-bit integer; up to the 19th the extended mantissa holds
    // them exactly; later digits only keep their place.
    std::uint32_t head = 0;
    long double value = 0.0L;
    for (unsigned i = first, k = 0; i < precision; ++i, ++k) {
        if (k < 9)
            head = head * 10 + digits[i];
        else if (k < 19)
            value = (k == 9 ? static_cast<long double>(head) : value) * 10.0L + digits[i];
        else
            value *= 10.0L;
    }
    if (precision - first <= 9) value = head;
    if (pBcd->iSignSpecialPlaces & BCD_NEGATIVE) value = -value;
    *pValue = value / PowerOfTen(static_cast<int>(places));
    return DBIERR_NONE;
}
