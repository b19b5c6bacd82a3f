// The built-in character tables of the language drivers.
#pragma once

#include <cstdint>

namespace ulx {

extern const std::uint8_t ansiToOem[256], ansiToOemExact[256];
extern const std::uint8_t oemToAnsi[256], oemToAnsiExact[256];
extern const std::uint8_t ansiUpper[256], ansiLower[256], ansiAlpha[256];
extern const std::uint16_t ansiPrimary[256];
extern const std::uint8_t ansiSecondary[256], ansiTertiary[256];
extern const std::uint8_t oemUpper[256], oemLower[256], oemAlpha[256];
extern const std::uint16_t oemPrimary[256];
extern const std::uint8_t oemSecondary[256], oemTertiary[256];

} // namespace ulx
