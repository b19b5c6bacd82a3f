// Values of the query model: QScalar, the typed reference to a value in a record, with the
// value's field descriptors in the table's own types (physical) and in the engine's logical
// types; QField, one column of a table expression; QConstant, one literal of a statement with a
// value buffer of its own.
#pragma once

#include <cstdint>
#include <cstring>

#include "qalloc.h"
#include "qtext.h"
#include "ulmex_abi.h"

namespace sqlengine {

class QTableExpr;

// The query engine's own logical codes for the two text BLOBs: a memo (BLOB subtype 22) and a
// formatted memo (subtype 24). Every descriptor the engine stores says BLOB (3) again.
inline constexpr std::uint16_t kTypeMemo = 17;
inline constexpr std::uint16_t kTypeFormattedMemo = 18;
inline constexpr std::uint16_t kSubTypeMemo = 22;
inline constexpr std::uint16_t kSubTypeFormattedMemo = 24;
inline constexpr std::uint16_t kSubTypeMoney = 21;
inline constexpr std::uint16_t kSubTypeAutoInc = 29;
// Type codes from this one up are physical: the driver number times 256 plus the native type.
inline constexpr std::uint32_t kFirstPhysicalType = 256;

// The NULL indicator behind a value: -1 for NULL; any other value (1 as the engine writes it)
// for a value.
inline constexpr std::int32_t kNullIndicator = -1;
inline constexpr std::int32_t kValueIndicator = 1;

// Whether a type code is a physical one.
inline bool IsPhysicalType(std::uint32_t typeCode) {
    return typeCode >= kFirstPhysicalType;
}

// Copies a descriptor in a few fixed-size moves that the compiler writes out in place: a
// statement copies descriptors some hundred times, and the library's copy of so short a block
// costs more in its call than in its bytes.
inline void CopyDescriptor(FLDDesc& to, const FLDDesc& from) {
    static_assert(sizeof(FLDDesc) == 3 * 16 + 14);
    auto* target = reinterpret_cast<unsigned char*>(&to);
    const auto* source = reinterpret_cast<const unsigned char*>(&from);
    std::memcpy(target, source, 16);
    std::memcpy(target + 16, source + 16, 16);
    std::memcpy(target + 32, source + 32, 16);
    std::memcpy(target + 48, source + 48, 14);
}

// Whether a descriptor is a text BLOB that the engine reads as 17 or 18: its code, else 0.
inline std::uint16_t TextBlobType(const FLDDesc& descriptor) {
    if (descriptor.type != FLD_BLOB) return 0;
    if (descriptor.subType == kSubTypeMemo) return kTypeMemo;
    if (descriptor.subType == kSubTypeFormattedMemo) return kTypeFormattedMemo;
    return 0;
}

// The base of the value classes.
struct QData : QAllocated {};

class QScalar : public QData {
public:
    // Copies of the given descriptors; the type code is the logical descriptor's type when one
    // is given, else the physical one's.
    QScalar(QTableExpr* owner, const FLDDesc* physical, const FLDDesc* logical);
    // Copies of both descriptors, the type code, the owner and the record cell.
    QScalar(const QScalar& other);
    ~QScalar();
    QScalar& operator=(const QScalar&) = delete;

    // The type code, with a memo and a formatted memo read as 17 and 18.
    std::uint32_t TypeCode() const;
    // The logical descriptor's type with the same reading; 0 without one.
    std::uint16_t LogicalType() const;
    // Where the value lies behind the record pointer, its length and its NULL indicator's
    // offset: from the physical descriptor for a physical type code, else the logical one's.
    std::uint16_t ValueOffset() const;
    std::uint16_t ValueLength() const;
    std::uint16_t NullOffset() const;
    // The value's address in the record the cell points at.
    std::uint8_t* ValueAddress() const { return *recordCell + ValueOffset(); }

    // The type code becomes that descriptor's type; nothing without the descriptor.
    void TakePhysicalType();
    void TakeLogicalType();
    // Copies the given descriptors into the value's own (a null argument frees that one); a
    // stored logical type 17 or 18 becomes 3; the type code is read again from the logical
    // descriptor when it was logical, else from the physical one.
    void SetDescs(const FLDDesc* physical, const FLDDesc* logical);
    // A zero-filled buffer for the value that the caller owns: for a logical type its length and
    // the NULL indicator behind (offset 0, indicator at the length, -1 when null is asked, else
    // 1); for a physical type the physical length.
    std::uint8_t* AllocValue(bool null);

    // 1 when the logical types are equal and so are the values: strings up to their
    // terminators, other types byte for byte over the logical length; else 0.
    static int SameValue(const QScalar& a, const QScalar& b);
    // 1 when the type codes are equal and, unless loose, the units, subtypes (and for logical
    // descriptors the lengths) of the descriptors of one type agree; else 0.
    static int SameType(const QScalar& a, int loose, const QScalar& b);
    // Copies type, units 1 and units 2 of both descriptors from the source; both must exist.
    static void CopyTypeShape(QScalar& target, const QScalar& source);

    QTableExpr* owner = nullptr;
    std::uint32_t typeCode = 0;
    FLDDesc* logical = nullptr;  // the value's own (logicalStore_), or null
    FLDDesc* physical = nullptr; // the value's own (physicalStore_), or null
    std::uint8_t** recordCell = nullptr;

private:
    // Points the descriptor at its store holding a copy of the given one, or at null.
    static void StoreDescriptor(FLDDesc*& own, FLDDesc& store, const FLDDesc* given);

    // Held in the value itself: a value is made for every field of every statement, and two
    // blocks more each would double its allocations. A store is written whole when its
    // descriptor pointer is set and never read otherwise, so a new value does not clear it (the
    // values of a statement are copied some forty times a lookup).
    FLDDesc logicalStore_;
    FLDDesc physicalStore_;
};

// Inline: typing, placement and layouts read the type of every value they meet.
inline std::uint32_t QScalar::TypeCode() const {
    if (IsPhysicalType(typeCode) || logical == nullptr) return typeCode;
    const std::uint16_t blob = TextBlobType(*logical);
    return blob != 0 ? blob : typeCode;
}

inline std::uint16_t QScalar::LogicalType() const {
    if (logical == nullptr) return 0;
    const std::uint16_t blob = TextBlobType(*logical);
    return blob != 0 ? blob : logical->type;
}

// One column of a table expression.
class QField : public QAllocated {
public:
    // Copies both names (no table name: empty) and the descriptors into the value, of the
    // physical type. Field id 0 until the caller numbers it.
    QField(const FLDDesc* physical, const FLDDesc* logical, QTableExpr* owner,
           const QText* tableName, const char* name);
    QField(const FLDDesc* physical, const FLDDesc* logical, QTableExpr* owner,
           const QText* tableName, const QText& name)
        : QField(physical, logical, owner, tableName, name.Chars()) {}
    // Copies of the names and of the value; the same owner and id.
    QField(const QField& other);
    ~QField();
    QField& operator=(const QField&) = delete;

    QTableExpr* owner = nullptr;
    // The names and the value are held in the field: a statement makes a field for every
    // column of its tables.
    QText name;
    QText tableName;
    QScalar value;
    std::uint16_t fieldId = 0;
};

// One literal of a statement. A text literal is read as ZSTRING of its own length, an integer
// literal as FLOAT; typing (the literal typing module) converts it once into the type its
// context chooses, which becomes its typed value.
class QConstant : public QAllocated {
public:
    enum Kind : std::uint32_t { kText = 0, kInteger = 1 };

    // An empty constant that its maker fills (the NULL literal, the words TRUE and FALSE).
    explicit QConstant(QTableExpr* owner);
    // A text literal of length characters: a ZSTRING of that length with its terminator and
    // a NULL indicator word (0, present) behind.
    QConstant(std::uint16_t length, const char* characters, QTableExpr* owner);
    // An integer literal, held as a FLOAT.
    QConstant(std::int32_t integer, QTableExpr* owner);
    ~QConstant();
    QConstant(const QConstant&) = delete;
    QConstant& operator=(const QConstant&) = delete;

    // A leading "-" for a text, a changed sign for an integer (the compiler's unary minus).
    void Negate();
    // The value that typing settled, or the raw one before.
    const QScalar& Value() const { return typed != nullptr ? *typed : *raw; }

    QTableExpr* owner = nullptr; // the root whose language driver converts string literals
    QScalar* typed = nullptr;    // owned; none until typed
    QScalar* raw = nullptr;      // owned; its record cell is the value-buffer field
    std::uint8_t* valueBuffer = nullptr;
    std::uint16_t textLength = 0;
    Kind kind = kText;
    std::int32_t integer = 0;
    std::uint32_t nullLiteral = 0;
};

} // namespace sqlengine
