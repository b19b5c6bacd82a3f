#include "qscalar.h"

#include <cstring>

namespace sqlengine {

namespace {

// A stored descriptor says BLOB for the engine's own text BLOB codes.
void StoreLogicalType(FLDDesc& logical) {
    if (logical.type == kTypeMemo || logical.type == kTypeFormattedMemo) logical.type = FLD_BLOB;
}

} // namespace

QScalar::QScalar(QTableExpr* owner, const FLDDesc* physicalDesc, const FLDDesc* logicalDesc)
    : owner(owner) {
    StoreDescriptor(physical, physicalStore_, physicalDesc);
    StoreDescriptor(logical, logicalStore_, logicalDesc);
    if (physical != nullptr) typeCode = physical->type;
    if (logical != nullptr) typeCode = logical->type;
}

QScalar::QScalar(const QScalar& other)
    : QData(), owner(other.owner), typeCode(other.typeCode), recordCell(other.recordCell) {
    StoreDescriptor(physical, physicalStore_, other.physical);
    StoreDescriptor(logical, logicalStore_, other.logical);
}

QScalar::~QScalar() = default;

void QScalar::StoreDescriptor(FLDDesc*& own, FLDDesc& store, const FLDDesc* given) {
    if (given == nullptr) {
        own = nullptr;
        return;
    }
    if (given != &store) CopyDescriptor(store, *given);
    own = &store;
}

std::uint16_t QScalar::ValueOffset() const {
    if (typeCode > kFirstPhysicalType && physical != nullptr) return physical->offset;
    return logical != nullptr ? logical->offset : 0;
}

std::uint16_t QScalar::ValueLength() const {
    if (typeCode <= kFirstPhysicalType) return logical != nullptr ? logical->length : 0;
    return physical != nullptr ? physical->length : 0;
}

std::uint16_t QScalar::NullOffset() const {
    if (!IsPhysicalType(typeCode)) return logical != nullptr ? logical->nullOffset : 0;
    return physical != nullptr ? physical->nullOffset : 0;
}

void QScalar::TakePhysicalType() {
    if (physical != nullptr) typeCode = physical->type;
}

void QScalar::TakeLogicalType() {
    if (logical != nullptr) typeCode = logical->type;
}

void QScalar::SetDescs(const FLDDesc* physicalDesc, const FLDDesc* logicalDesc) {
    const bool wasLogical = !IsPhysicalType(typeCode);
    StoreDescriptor(physical, physicalStore_, physicalDesc);
    StoreDescriptor(logical, logicalStore_, logicalDesc);
    if (logical != nullptr) StoreLogicalType(*logical);
    if (wasLogical && logical != nullptr) {
        typeCode = logical->type;
    } else if (physical != nullptr) {
        typeCode = physical->type;
    }
}

std::uint8_t* QScalar::AllocValue(bool null) {
    if (IsPhysicalType(typeCode)) {
        return static_cast<std::uint8_t*>(AllocZeroed(physical != nullptr ? physical->length : 0));
    }
    std::uint16_t length = logical != nullptr ? logical->length : 0;
    if (logical != nullptr) {
        logical->offset = 0;
        logical->nullOffset = length;
    }
    auto* buffer = static_cast<std::uint8_t*>(AllocZeroed(std::size_t{length} + 4));
    const std::int32_t indicator = null ? kNullIndicator : kValueIndicator;
    std::memcpy(buffer + length, &indicator, sizeof indicator);
    return buffer;
}

int QScalar::SameValue(const QScalar& a, const QScalar& b) {
    if (a.LogicalType() != b.LogicalType()) return 0;
    const std::uint8_t* first = a.ValueAddress();
    const std::uint8_t* second = b.ValueAddress();
    if (a.LogicalType() == FLD_ZSTRING) {
        return std::strcmp(reinterpret_cast<const char*>(first),
                           reinterpret_cast<const char*>(second)) == 0;
    }
    return std::memcmp(first, second, a.logical != nullptr ? a.logical->length : 0) == 0;
}

int QScalar::SameType(const QScalar& a, int loose, const QScalar& b) {
    if (a.TypeCode() != b.TypeCode()) return 0;
    if (loose != 0) return 1;
    auto shapeEqual = [](const FLDDesc& x, const FLDDesc& y, bool lengths) {
        return x.units1 == y.units1 && x.units2 == y.units2 && x.subType == y.subType &&
               (!lengths || x.length == y.length);
    };
    if (a.physical != nullptr && b.physical != nullptr && a.physical->type == b.physical->type) {
        return shapeEqual(*a.physical, *b.physical, false) ? 1 : 0;
    }
    if (a.logical != nullptr && b.logical != nullptr && a.logical->type == b.logical->type) {
        return shapeEqual(*a.logical, *b.logical, true) ? 1 : 0;
    }
    return 1;
}

void QScalar::CopyTypeShape(QScalar& target, const QScalar& source) {
    auto copy = [](FLDDesc& to, const FLDDesc& from) {
        to.type = from.type;
        to.units1 = from.units1;
        to.units2 = from.units2;
    };
    copy(*target.physical, *source.physical);
    copy(*target.logical, *source.logical);
}

QField::QField(const FLDDesc* physicalDesc, const FLDDesc* logicalDesc, QTableExpr* owner,
               const QText* table, const char* fieldName)
    : owner(owner), name(fieldName), tableName(table != nullptr ? table->Chars() : nullptr),
      value(owner, physicalDesc, logicalDesc) {
    value.TakePhysicalType();
}

QField::QField(const QField& other)
    : QAllocated(), owner(other.owner), name(other.name), tableName(other.tableName),
      value(other.value), fieldId(other.fieldId) {}

QField::~QField() = default;

QConstant::QConstant(QTableExpr* owner) : owner(owner) {}

QConstant::QConstant(std::uint16_t length, const char* characters, QTableExpr* owner)
    : owner(owner), textLength(length), kind(kText) {
    FLDDesc descriptor{};
    descriptor.type = FLD_ZSTRING;
    descriptor.units1 = static_cast<std::int16_t>(length);
    descriptor.length = static_cast<std::uint16_t>(length + 1);
    descriptor.nullOffset = static_cast<std::uint16_t>(length + 1);
    valueBuffer = static_cast<std::uint8_t*>(AllocZeroed(std::size_t{length} + 5));
    std::memcpy(valueBuffer, characters, length);
    try {
        raw = new QScalar(nullptr, nullptr, &descriptor);
    } catch (...) {
        FreeMem(valueBuffer);
        throw;
    }
    raw->recordCell = &valueBuffer;
}

QConstant::QConstant(std::int32_t number, QTableExpr* owner)
    : owner(owner), kind(kInteger), integer(number) {
    FLDDesc descriptor{};
    descriptor.type = FLD_FLOAT;
    descriptor.units1 = 1;
    descriptor.length = sizeof(double);
    descriptor.nullOffset = sizeof(double);
    valueBuffer = static_cast<std::uint8_t*>(AllocZeroed(sizeof(double) + 4));
    const double value = number;
    std::memcpy(valueBuffer, &value, sizeof value);
    try {
        raw = new QScalar(nullptr, nullptr, &descriptor);
    } catch (...) {
        FreeMem(valueBuffer);
        throw;
    }
    raw->recordCell = &valueBuffer;
}

QConstant::~QConstant() {
    FreeMem(valueBuffer);
    delete typed;
    delete raw;
}

void QConstant::Negate() {
    if (kind == kInteger) {
        double value = 0;
        std::memcpy(&value, valueBuffer, sizeof value);
        value = -value;
        std::memcpy(valueBuffer, &value, sizeof value);
        integer = -integer; // literals are 0 to 2147483647: exact
        return;
    }
    // A negated negative text loses its sign rather than taking a second one, which no number
    // reads.
    if (textLength > 0 && valueBuffer[0] == '-') {
        std::memmove(valueBuffer, valueBuffer + 1, textLength);
        --textLength;
    } else {
        auto* negated = static_cast<std::uint8_t*>(AllocZeroed(std::size_t{textLength} + 6));
        negated[0] = '-';
        std::memcpy(negated + 1, valueBuffer, textLength);
        FreeMem(valueBuffer);
        valueBuffer = negated;
        ++textLength;
    }
    FLDDesc& descriptor = *raw->logical;
    descriptor.units1 = static_cast<std::int16_t>(textLength);
    descriptor.length = static_cast<std::uint16_t>(textLength + 1);
    descriptor.nullOffset = static_cast<std::uint16_t>(textLength + 1);
}

} // namespace sqlengine
