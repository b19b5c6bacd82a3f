// The built-in character tables of the language drivers.
#pragma once

#include <cstdint>

namespace ulx {

extern const std::uint8_t kAnsiToOem[256], kAnsiToOemExact[256];
extern const std::uint8_t kOemToAnsi[256], kOemToAnsiExact[256];
extern const std::uint8_t kAnsiUpper[256], kAnsiLower[256], kAnsiAlpha[256];
extern const std::uint16_t kAnsiPrimary[256];
extern const std::uint8_t kAnsiSecondary[256], kAnsiTertiary[256];
extern const std::uint8_t kOemUpper[256], kOemLower[256], kOemAlpha[256];
extern const std::uint16_t kOemPrimary[256];
extern const std::uint8_t kOemSecondary[256], kOemTertiary[256];

} // namespace ulx
