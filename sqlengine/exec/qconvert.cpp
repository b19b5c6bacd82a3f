#include "qconvert.h"

#include "qscalar.h"
#include "qsystem.h"

namespace sqlengine {

TypeClass TypeClassOf(std::uint32_t logicalType) {
    switch (logicalType) {
    case FLD_INT16:
    case FLD_INT32:
    case FLD_FLOAT:
    case FLD_BCD:
    case FLD_UINT16:
    case FLD_UINT32:
    case FLD_FLOATIEEE:
        return TypeClass::kNumeric;
    case FLD_DATE:
    case FLD_TIME:
    case FLD_TIMESTAMP:
        return TypeClass::kDateTime;
    case FLD_ZSTRING:
        return TypeClass::kString;
    default:
        return TypeClass::kOther;
    }
}

void SetFldDescType(std::uint16_t length, std::uint16_t type, FLDDesc& descriptor) {
    descriptor.type = type;
    auto set = [&](std::uint16_t bytes, std::int16_t units) {
        descriptor.length = bytes;
        descriptor.units1 = units;
    };
    switch (type) {
    case FLD_ZSTRING:
        set(static_cast<std::uint16_t>(length + 1), static_cast<std::int16_t>(length));
        break;
    case FLD_DATE:
    case FLD_BOOL:
    case FLD_INT32:
    case FLD_TIME:
    case FLD_UINT32:
        set(4, 1);
        break;
    case FLD_BLOB:
        set(0, 1);
        break;
    case FLD_INT16:
    case FLD_UINT16:
        set(2, 1);
        break;
    case FLD_FLOAT:
    case FLD_TIMESTAMP:
        set(8, 1);
        break;
    case FLD_BCD:
        set(sizeof(BcdValue), static_cast<std::int16_t>(length));
        break;
    case FLD_FLOATIEEE:
        set(10, 1);
        break;
    default:
        break;
    }
}

namespace {

std::uint32_t ChainNext(std::uint32_t type) {
    switch (type) {
    case FLD_INT16:
        return FLD_INT32;
    case FLD_INT32:
    case FLD_BCD:
        return FLD_FLOAT;
    case FLD_DATE:
        return FLD_TIMESTAMP;
    default:
        return type;
    }
}

// The tests of CommonType on the values as they are.
std::uint32_t CommonOf(const QScalar& a, const QScalar& b) {
    if (PromotesTo(a, b) != 0) return b.TypeCode();
    if (PromotesTo(b, a) != 0) return a.TypeCode();
    return 0;
}

// A value read as its logical type for the length of a test.
class LogicalView {
public:
    explicit LogicalView(const QScalar& value) : value_(const_cast<QScalar&>(value)) {
        saved_ = value_.typeCode;
        if (IsPhysicalType(saved_)) value_.TakeLogicalType();
    }
    ~LogicalView() { value_.typeCode = saved_; }
    LogicalView(const LogicalView&) = delete;
    LogicalView& operator=(const LogicalView&) = delete;

private:
    QScalar& value_;
    std::uint32_t saved_;
};

const FLDDesc* CastDescriptor(const QScalar& value) {
    return IsPhysicalType(value.typeCode) ? value.physical : value.logical;
}

const char* CastTableType(const FLDDesc* descriptor) {
    if (descriptor == nullptr || descriptor->type < kFirstPhysicalType) return nullptr;
    return System()->DriverNameOfType(descriptor->type);
}

void Translate(QFieldExecElem& step) {
    DbiTranslateField(step.translator, step.operand1.Address(), step.result.Address());
}

} // namespace

std::uint32_t NextWiderType(const QScalar& value) {
    if (IsPhysicalType(value.typeCode)) return value.LogicalType();
    return ChainNext(value.TypeCode());
}

std::uint32_t WidestType(const QScalar& value) {
    std::uint32_t type = NextWiderType(value);
    for (std::uint32_t next = ChainNext(type); next != type; next = ChainNext(type)) type = next;
    return type;
}

int PromotesTo(const QScalar& a, const QScalar& b) {
    const std::uint32_t target = b.TypeCode();
    if (a.TypeCode() == target && !IsPhysicalType(target)) return 1;
    std::uint32_t type = NextWiderType(a);
    for (;;) {
        if (type == target) return 1;
        if (IsPhysicalType(type)) return 0;
        std::uint32_t next = ChainNext(type);
        if (next == type) return 0;
        type = next;
    }
}

std::uint32_t CommonType(const QScalar* a, const QScalar& b) {
    if (a == nullptr) return b.LogicalType();
    if (std::uint32_t common = CommonOf(*a, b)) return common;
    LogicalView aLogical(*a);
    LogicalView bLogical(b);
    return CommonOf(*a, b);
}

void* GetCast(std::uint32_t* dataLoss, const QScalar& destination, const QScalar& source) {
    const FLDDesc* from = CastDescriptor(source);
    const FLDDesc* to = CastDescriptor(destination);
    void* translator = nullptr;
    if (from == nullptr || to == nullptr ||
        DbiOpenFieldXlt(CastTableType(from), nullptr, from, CastTableType(to), nullptr, to,
                        dataLoss, &translator) != DBIERR_NONE) {
        System()->InternalError("GetCast");
    }
    return translator;
}

QFieldExecElem* MakeTranslateStep(std::uint32_t* dataLoss, const QScalar& destination,
                                  const QScalar& source) {
    auto* step = new QFieldExecElem;
    try {
        step->translator = GetCast(dataLoss, destination, source);
    } catch (...) {
        delete step;
        throw;
    }
    step->eval = Translate;
    step->operand1 = StepValueOf(source);
    step->result = StepValueOf(destination);
    step->dataLoss = dataLoss;
    return step;
}

std::uint8_t* AllocTypedValue(FLDDesc& descriptor) {
    std::uint16_t size = 0;
    switch (descriptor.type) {
    case FLD_ZSTRING:
        size = static_cast<std::uint16_t>(descriptor.length + 1);
        break;
    case FLD_DATE:
    case FLD_BOOL:
    case FLD_INT32:
    case FLD_TIME:
    case FLD_UINT32:
        size = 4;
        break;
    case FLD_INT16:
    case FLD_UINT16:
        size = 2;
        break;
    case FLD_FLOAT:
    case FLD_TIMESTAMP:
        size = 8;
        break;
    case FLD_BCD:
        size = sizeof(BcdValue);
        break;
    case FLD_BYTES:
        size = descriptor.length;
        break;
    case FLD_FLOATIEEE:
        size = 10;
        break;
    case FLD_VARBYTES:
        size = static_cast<std::uint16_t>(descriptor.length + 2);
        break;
    default:
        size = 0;
        break;
    }
    descriptor.offset = 0;
    descriptor.nullOffset = size;
    return static_cast<std::uint8_t*>(AllocZeroed(std::size_t{size} + 4));
}

} // namespace sqlengine
