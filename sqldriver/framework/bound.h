// Bound values and filter programs: fields and statement parameters found by name or number,
// parameters of a logical type the dialect cannot bind switched to a native type (and back),
// output parameters read back in the caller's type, and the stack machine that runs the engine
// core's postfix filter programs on a record.
#pragma once

#include <cstdint>

#include "descriptors.h"
#include "statement.h"

namespace sqldrv {

// A parameter by number (nonzero, when the name is empty or names it too) or else by name,
// compared as the dialect compares names; null and 0x2208 when none matches, and at once for a
// number above the count. (FindFieldDesc, keys.h, finds a table's field the same way.)
LPFLDDesc* FindParamDesc(LPFLDDesc* params, std::uint16_t count, const char* name,
                         std::uint16_t number, DRVMainDesc* desc, DBIResult* code);

// A parameter descriptor of a field, without a conversion buffer.
LPFLDDesc MakeParamDesc(const FLDDesc& field);

// One value of the logical type sourceType into a new engine allocation of the target's TYPE;
// the target's LENGTH becomes the new value's size and its UNITS1 1. 0x2701 for a value the
// target cannot hold, 0x3001 for a pair of types without a conversion, 0x2501.
DBIResult ConvertParamValue(const LPFLDDesc* param, void** value, FLDDesc* target,
                            const void* source, std::uint16_t sourceType);

// Switches a plain parameter to the type the dialect binds (mode 0; mode 1 binds a native
// constant again), or a converted one back to its own words.
DBIResult ConvertParamType(LPFLDDesc* param, std::uint32_t mode, void* record, DrvObj* driver);

// A converted parameter's value in its logical type: at most size bytes into destination (or
// the parameter's own value and saved length when destination is null). 0x2702 for a parameter
// that was not converted from a logical type.
DBIResult GetParamValue(LPFLDDesc* param, void* destination, std::uint16_t* length,
                        std::int32_t* isNull, std::uint16_t size, DrvObj* driver);

// Postfix instruction codes.
inline constexpr std::uint32_t kPostfixIsNull = 1;
inline constexpr std::uint32_t kPostfixNotNull = 2;
inline constexpr std::uint32_t kPostfixEqual = 3;
inline constexpr std::uint32_t kPostfixNotEqual = 4;
inline constexpr std::uint32_t kPostfixGreater = 5;
inline constexpr std::uint32_t kPostfixLess = 6;
inline constexpr std::uint32_t kPostfixGreaterEqual = 7;
inline constexpr std::uint32_t kPostfixLessEqual = 8;
inline constexpr std::uint32_t kPostfixNot = 9;
inline constexpr std::uint32_t kPostfixAnd = 10;
inline constexpr std::uint32_t kPostfixOr = 11;
inline constexpr std::uint32_t kPostfixRecord = 12;
inline constexpr std::uint32_t kPostfixField = 13;
inline constexpr std::uint32_t kPostfixValue = 14;
inline constexpr std::uint32_t kPostfixStopIfFalse = 29;
inline constexpr std::uint32_t kPostfixJumpIfFalse = 1000;
inline constexpr std::uint32_t kPostfixJumpIfTrue = 1001;
inline constexpr std::uint32_t kPostfixEnd = 1002;

// The program's answer for the record: 1 it passes, 0 it does not, -2 the program stopped at
// code 29. A null program passes every record; an instruction the engine core never writes, a
// stack beyond 64 cells or a jump out of the program answers -1. size bounds the program.
std::int32_t EvalPostfixProgram(const void* program, std::uint32_t size, const void* record);

} // namespace sqldrv
