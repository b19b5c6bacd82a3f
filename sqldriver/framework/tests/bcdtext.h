// BCD values as text and from text, for tests that check the engine's packed decimals digit by
// digit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "ulmex_abi.h"

// The digits of a BCD as text: sign, integer digits without leading zeros, point, places.
inline std::string BcdText(const BcdValue& bcd) {
    const unsigned precision = bcd.iPrecision;
    const unsigned places = bcd.iSignSpecialPlaces & BCD_PLACES;
    std::string digits;
    for (unsigned i = 0; i < precision; ++i) {
        const std::uint8_t byte = bcd.iFraction[i / 2];
        digits += static_cast<char>('0' + (i % 2 == 0 ? byte >> 4 : byte & 0x0F));
    }
    std::string integer = digits.substr(0, precision - places);
    integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
    if (integer.empty()) integer = "0";
    std::string text = (bcd.iSignSpecialPlaces & BCD_NEGATIVE ? "-" : "") + integer;
    if (places > 0) text += "." + digits.substr(precision - places);
    return text;
}

// A BCD built from text such as "-123.45", with the given precision.
inline BcdValue MakeBcd(const std::string& text, unsigned precision) {
    BcdValue bcd{};
    const bool negative = text[0] == '-';
    const std::string body = negative ? text.substr(1) : text;
    const auto point = body.find('.');
    const std::string fraction = point == std::string::npos ? "" : body.substr(point + 1);
    const std::string all = body.substr(0, point) + fraction;
    bcd.iPrecision = static_cast<std::uint8_t>(precision);
    bcd.iSignSpecialPlaces =
        static_cast<std::uint8_t>(fraction.size() | (negative ? BCD_NEGATIVE : 0));
    const unsigned offset = precision - static_cast<unsigned>(all.size());
    for (unsigned i = 0; i < all.size(); ++i) {
        const unsigned pos = offset + i;
        const auto digit = static_cast<std::uint8_t>(all[i] - '0');
        bcd.iFraction[pos / 2] |= pos % 2 == 0 ? digit << 4 : digit;
    }
    return bcd;
}
