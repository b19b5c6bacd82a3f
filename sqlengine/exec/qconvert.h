// Value conversion and type matching: the descriptors a type has, the promotion chain that the
// type rules and the expression compiler use to find a common type of two operands, the engine
// field translator between two value references, the translation step made from it, and
// stand-alone values of a type.
#pragma once

#include <cstdint>

#include "qexecstream.h"
#include "ulmex_abi.h"

namespace sqlengine {

class QScalar;

// The class of a logical type: 1 numeric, 2 date and time, 3 string, 0 any other.
enum class TypeClass : std::uint32_t { kOther = 0, kNumeric = 1, kDateTime = 2, kString = 3 };
TypeClass TypeClassOf(std::uint32_t logicalType);

// Sets the type and, by type, the length and units 1 of a descriptor: a ZSTRING of the given
// length, a BCD of the given precision, the fixed sizes of the other types (other types keep
// their length and units).
void SetFldDescType(std::uint16_t length, std::uint16_t type, FLDDesc& descriptor);

// The next type of the promotion chain (INT16 to INT32, INT32 and BCD to FLOAT, DATE to
// TIMESTAMP; other logical types to themselves); a physical value's logical type.
std::uint32_t NextWiderType(const QScalar& value);
// The end of the chain from the value's type.
std::uint32_t WidestType(const QScalar& value);
// 1 when b's type lies on a's chain (or both are the same logical type), else 0.
int PromotesTo(const QScalar& a, const QScalar& b);
// The type both values promote to: b's when a promotes to b, a's when b promotes to a, the
// same with physical values read as their logical types; b's logical type without a; 0 when
// there is none.
std::uint32_t CommonType(const QScalar* a, const QScalar& b);

// Whether equal values of the physical value are equal bytes and unequal ones unequal bytes, a
// blank one (all zero) included: the plain SELVANE integers, dates and times.
bool ValuesAreTheirBytes(const QScalar& value);

// An engine field translator from the source value's type to the destination's (logical
// descriptors for logical types, physical ones with their driver's name for physical types);
// the caller closes it. A translator the core refuses raises 0x2A04.
void* GetCast(std::uint32_t* dataLoss, const QScalar& destination, const QScalar& source);
// A step that translates the source value into the destination through GetCast; the step owns
// the translator; the caller owns the step.
QFieldExecElem* MakeTranslateStep(std::uint32_t* dataLoss, const QScalar& destination,
                                  const QScalar& source);

// A value reference holding the value converted to the target type: the value itself when it
// has that type already or is a BLOB, else a data register of the stream (with a value buffer of
// its own) that a translation step appended to the stream fills.
QScalar* ConvertValue(std::uint32_t targetType, QScalar* value, QExecStream& stream);
// Appends the step that moves the source value into the destination: nothing when either has no
// logical type; a BLOB as its bytes under the stream's BLOB-copy flag, else through the BLOB
// calls between tables of one driver type (and not at all between driver types); a plain copy
// between values of one type and shape (never for BCD); else a translation, which with a
// data-loss flag turns lost data into NULL.
void BuildTranslateStep(std::uint32_t* dataLoss, const QScalar& destination, const QScalar& source,
                        QExecStream& stream);
// The NULL pre-check of a translation from the source into the destination: a desktop table's
// blank value (zero bytes, or spaces) is NULL in a logical value, a NULL logical value is
// written as the blank of a desktop table's field, and between two desktop physical values a
// blank is written as the destination's blank; none between other physical values.
QFieldExecElem::NullCheck SelectTranslateNullCheck(const QScalar& destination,
                                                   const QScalar& source);

// A zero-filled stand-alone value for a logical descriptor: the value size plus the NULL
// indicator; the descriptor's offset becomes 0 and its NULL offset the value size. The caller
// owns the buffer. Raises 0x2501.
std::uint8_t* AllocTypedValue(FLDDesc& descriptor);

} // namespace sqlengine
