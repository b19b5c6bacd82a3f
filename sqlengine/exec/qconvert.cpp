/*
 * Decides how a value of one type becomes another and builds the stream steps that do it. The
 * first half of the work happens at compile time: the widening chain finds a type that two values
 * can share, and BuildTranslateStep picks a plain copy, a BLOB transfer or a field translator
 * together with a matching null check. The small step functions then run per record and see
 * nothing but their step. ConvertValue ties this together by making a new register, appending the
 * step that fills it and returning it for the caller to read instead. Stored values carry a type
 * code of driver times 256 plus native type, which many of the tests take apart.
 */
#include "qconvert.h"

#include <cstring>

#include "qscalar.h"
#include "qstrutil.h"
#include "qsystem.h"
#include "qtableexpr.h"
#include "ulmex_methods.h"

namespace sqlengine {

// True for stored SELVANE integers, dates and times without a flag byte. In a stored code the
// driver is the quotient by 256 and the native type the remainder: 0x106 is driver 1, native type
// 6.
bool ValuesAreTheirBytes(const QScalar& value) {
    constexpr std::uint16_t kFlaggedNative = 0x11; // a flag byte beside the value
    if (!IsPhysicalType(value.typeCode) || value.typeCode / 256 != DRIVER_SELVANE ||
        value.physical == nullptr || value.physical->type % 256 == kFlaggedNative) {
        return false;
    }
    const std::uint16_t type = value.LogicalType();
    return type == FLD_INT16 || type == FLD_INT32 || type == FLD_DATE || type == FLD_TIME;
}

// Expects a logical type. A driver's stored code falls to kOther, as do BOOL and BLOB, so callers
// bring operands to their logical type before relying on the class.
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

// The length counts characters for a string and digits for a BCD and is ignored for the rest: a
// string of 20 gets 21 bytes and 20 units. A type not listed keeps the length and units the
// descriptor already had, and the scale is not touched.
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

// One widening step: INT16 to INT32 to FLOAT, BCD to FLOAT, DATE to TIMESTAMP. A type that returns
// itself is the end of its chain, which is how the loops below know to stop.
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
    // INT16 and FLOAT give FLOAT. INT32 and BCD give 0: both lead to FLOAT, but neither leads to
    // the other.
    if (PromotesTo(a, b) != 0) return b.TypeCode();
    if (PromotesTo(b, a) != 0) return a.TypeCode();
    return 0;
}

// A value read as its logical type for the length of a test.
class LogicalView {
public:
    // Changes the caller's scalar in spite of the const reference, and the destructor puts the
    // type code back. If both views cover one scalar, destruction in reverse order still restores
    // the original code.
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

// A null table type tells the translator that the descriptor is logical.
const char* CastTableType(const FLDDesc* descriptor) {
    if (descriptor == nullptr || descriptor->type < kFirstPhysicalType) return nullptr;
    return System()->DriverNameOfType(descriptor->type);
}

void Translate(QFieldExecElem& step) {
    DbiTranslateField(step.translator, step.operand1.Address(), step.result.Address());
}

// The cell is the one the translator was opened with. It is cleared before each translation so
// that a loss in one record does not make the next one null.
void TranslateWithLoss(QFieldExecElem& step) {
    *step.dataLoss = 0;
    DbiTranslateField(step.translator, step.operand1.Address(), step.result.Address());
    if (*step.dataLoss != 0) step.result.SetIndicator(kNullIndicator);
}

// The length is the source's, so CopiesPlainly must have found the two shapes equal.
void PlainCopy(QFieldExecElem& step) {
    std::memmove(step.result.Address(), step.operand1.Address(), step.operand1.length);
}

// Also the size of the work buffer that BuildTranslateStep allocates, so the reads below fit it.
constexpr std::uint32_t kBlobPiece = 4096;

// Copies a BLOB between the current records of two tables of one driver type, through the
// destination owner's work buffer; the destination BLOB stays open for the record's write.
void BlobTransfer(QFieldExecElem& step) {
    auto* sourceOwner = static_cast<QTableExpr*>(step.operand1.owner);
    auto* destinationOwner = static_cast<QTableExpr*>(step.result.owner);
    CursorObj* from = sourceOwner->cursor;
    CursorObj* to = destinationOwner->cursor;
    void* sourceRecord = *step.operand1.recordCell;
    void* destinationRecord = *step.result.recordCell;
    const std::uint16_t sourceField = step.operand1.fieldNumber;
    const std::uint16_t destinationField = step.result.fieldNumber;
    // A source that cannot be opened leaves the destination untouched.
    if (DbiOpenBlob(from, sourceRecord, sourceField, 1) != DBIERR_NONE) return;
    if (DbiOpenBlob(to, destinationRecord, destinationField, 0) == DBIERR_NONE) {
        std::uint32_t size = 0;
        std::uint32_t present = 0;
        if (DbiGetBlobSize(from, sourceRecord, sourceField, &size) == DBIERR_NONE &&
            DbiGetBlobSize(to, destinationRecord, destinationField, &present) == DBIERR_NONE) {
            // Otherwise a longer BLOB already there would keep its tail behind the new data.
            if (present != 0) DbiTruncateBlob(to, destinationRecord, destinationField, 0);
            bool endSeen = false;
            // A BLOB of 10000 bytes is copied in pieces of 4096, 4096 and 1808, at offsets 0, 4096
            // and 8192.
            for (std::uint32_t offset = 0; offset < size;) {
                std::uint32_t read = 0;
                DBIResult got = DbiGetBlob(from, sourceRecord, sourceField, offset, kBlobPiece,
                                           destinationOwner->workBuffer, &read);
                // The read that reaches the end may still have brought bytes, so the first end
                // report is accepted and its piece written; a second one ends the copy.
                if (got == DBIERR_ENDOFBLOB && !endSeen) {
                    endSeen = true;
                } else if (got != DBIERR_NONE) {
                    break;
                }
                // Without progress the offset would stand still and the loop would not end.
                if (read == 0) break;
                if (DbiPutBlob(to, destinationRecord, destinationField, offset, read,
                               destinationOwner->workBuffer) != DBIERR_NONE) {
                    break;
                }
                offset += read;
            }
        }
    }
    DbiFreeBlob(from, sourceRecord, sourceField);
}

// A value of length 0 counts as blank.
bool AllBytes(const QStepValue& value, std::uint8_t byte) {
    const std::uint8_t* at = value.Address();
    for (std::uint16_t i = 0; i < value.length; ++i) {
        if (at[i] != byte) return false;
    }
    return true;
}

// The native SELVANE type whose first byte carries a flag that is set in every value.
constexpr std::uint16_t kFlaggedNative = 0x11;

// The indicator is written in both cases, so a null left by the previous record is overwritten. A
// return of 1 means the result is settled and needs no evaluation.
int SourceNullTest(QFieldExecElem& step, bool null) {
    step.result.SetIndicator(null ? kNullIndicator : kValueIndicator);
    return null ? 1 : 0;
}

bool SelvaneBlank(const QStepValue& value) {
    return AllBytes(value, 0);
}

// Null needs bit 0x40 of the first byte clear and the remaining bytes zero; the first byte's other
// bits are ignored. So 40 00 00 is a value, a real zero, while 00 00 00 is null.
bool SelvaneFlaggedBlank(const QStepValue& value) {
    const std::uint8_t* at = value.Address();
    bool null = (at[0] & 0x40) == 0;
    for (std::uint16_t i = 1; null && i < value.length; ++i) null = at[i] == 0;
    return null;
}

bool KorexBlank(const QStepValue& value) {
    return AllBytes(value, ' ');
}

// For a stored source and a logical destination: the driver's blank becomes the null indicator.
// The blank test is a template argument because a null check is a plain function that gets nothing
// but its step.
template <bool (*IsBlank)(const QStepValue&)> int DesktopSourceCheck(QFieldExecElem& step) {
    return SourceNullTest(step, IsBlank(step.operand1));
}

// Between two physical values: a blank source is written as the destination's blank, which a
// translation of its bytes would not give (a blank number would become 0).
template <bool (*IsBlank)(const QStepValue&), std::uint8_t Blank>
int PhysicalBlankCheck(QFieldExecElem& step) {
    // No indicator is written, since a stored destination shows null by its blank bytes. On 0 the
    // translation goes ahead.
    if (!IsBlank(step.operand1)) return 0;
    std::memset(step.result.Address(), Blank, step.result.length);
    return 1;
}

// The blank test of a desktop driver's physical value, or null for another driver.
using BlankTest = bool (*)(const QStepValue&);
BlankTest BlankTestOf(const QScalar& value) {
    const std::uint32_t driver = value.typeCode / 256;
    if (driver == DRIVER_SELVANE) {
        return value.physical != nullptr && value.physical->type % 256 == kFlaggedNative
                   ? SelvaneFlaggedBlank
                   : SelvaneBlank;
    }
    return driver == DRIVER_KOREX ? KorexBlank : nullptr;
}

// Maps a test chosen at run time to its compiled check. Whatever is not a SELVANE test is taken as
// the KOREX one, so the caller must rule out null first.
template <std::uint8_t Blank> QFieldExecElem::NullCheck PhysicalCheckFor(BlankTest test) {
    if (test == SelvaneBlank) return PhysicalBlankCheck<SelvaneBlank, Blank>;
    if (test == SelvaneFlaggedBlank) return PhysicalBlankCheck<SelvaneFlaggedBlank, Blank>;
    return PhysicalBlankCheck<KorexBlank, Blank>;
}

// The reverse of DesktopSourceCheck: a null logical source fills the whole stored destination with
// the driver's blank byte.
template <std::uint8_t Blank> int BlankDestinationCheck(QFieldExecElem& step) {
    if (!step.operand1.IsNull()) return 0;
    std::memset(step.result.Address(), Blank, step.result.length);
    return 1;
}

int LogicalSourceCheck(QFieldExecElem& step) {
    return SourceNullTest(step, step.operand1.IsNull());
}

bool IsBlobType(std::uint32_t logicalType) {
    return logicalType == FLD_BLOB || logicalType == kTypeMemo || logicalType == kTypeFormattedMemo;
}

// A value without an owner matches nothing. Two owners that both lack a driver type count as the
// same.
bool SameDriverTypes(const QScalar& a, const QScalar& b) {
    if (a.owner == nullptr || b.owner == nullptr) return false;
    const QText* first = a.owner->driverType;
    const QText* second = b.owner->driverType;
    if (first == nullptr || second == nullptr) return first == second;
    return TextEqualNoCase(*first, *second) == 0;
}

// Whether a plain copy moves the value: one type code and one shape, never BCD.
bool CopiesPlainly(const QScalar& destination, const QScalar& source) {
    if (destination.TypeCode() != source.TypeCode()) return false;
    // Two logical BCD values have the same length whatever their scale, so the length comparison
    // below could not tell them apart.
    if (source.LogicalType() == FLD_BCD) return false;
    // Logical values need equal lengths: strings of 21 and 31 bytes are translated, not copied.
    // Stored values need equal units in both descriptors.
    if (!IsPhysicalType(source.typeCode) && !IsPhysicalType(destination.typeCode)) {
        return source.logical != nullptr && destination.logical != nullptr &&
               source.logical->length == destination.logical->length;
    }
    return source.physical != nullptr && destination.physical != nullptr &&
           source.physical->units1 == destination.physical->units1 &&
           source.physical->units2 == destination.physical->units2;
}

QFieldExecElem* PlainCopyStep(const QScalar& destination, const QScalar& source) {
    auto* step = new QFieldExecElem;
    step->eval = PlainCopy;
    step->operand1 = StepValueOf(source);
    step->result = StepValueOf(destination);
    return step;
}

} // namespace

// For a stored value the first step is to its own logical type, without widening yet.
std::uint32_t NextWiderType(const QScalar& value) {
    if (IsPhysicalType(value.typeCode)) return value.LogicalType();
    return ChainNext(value.TypeCode());
}

// Follows the chain to its end: a stored INT16 goes through INT16 and INT32 to FLOAT.
std::uint32_t WidestType(const QScalar& value) {
    std::uint32_t type = NextWiderType(value);
    for (std::uint32_t next = ChainNext(type); next != type; next = ChainNext(type)) type = next;
    return type;
}

int PromotesTo(const QScalar& a, const QScalar& b) {
    const std::uint32_t target = b.TypeCode();
    // A logical type reaches itself at once. Equal stored codes do not count, because the chain
    // leaves the stored form with its first step.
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

// With no first value this is the logical type of the second. Otherwise the values are compared as
// they are and then, if that fails, as logical types: a stored INT16 and a stored INT32 meet
// nowhere at first and at INT32 on the second try. A result of 0 means no common type.
std::uint32_t CommonType(const QScalar* a, const QScalar& b) {
    if (a == nullptr) return b.LogicalType();
    if (std::uint32_t common = CommonOf(*a, b)) return common;
    LogicalView aLogical(*a);
    LogicalView bLogical(b);
    return CommonOf(*a, b);
}

// The loss cell is handed to the translator, so it must live as long as the translator is used. A
// missing descriptor is treated like a refused open.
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

// The caller owns the step until it is appended, and still has to choose the null check.
QFieldExecElem* MakeTranslateStep(std::uint32_t* dataLoss, const QScalar& destination,
                                  const QScalar& source) {
    auto* step = new QFieldExecElem;
    try {
        step->translator = GetCast(dataLoss, destination, source);
    } catch (...) {
        // No stream owns the step yet, so it is freed here before the error goes on.
        delete step;
        throw;
    }
    step->eval = Translate;
    step->operand1 = StepValueOf(source);
    step->result = StepValueOf(destination);
    step->dataLoss = dataLoss;
    return step;
}

QFieldExecElem::NullCheck SelectTranslateNullCheck(const QScalar& destination,
                                                   const QScalar& source) {
    const bool sourcePhysical = IsPhysicalType(source.typeCode);
    const bool destinationPhysical = IsPhysicalType(destination.typeCode);
    // Stored to stored: blank bytes are turned into the destination driver's blank bytes. If
    // either driver has no blank known here, there is no check.
    if (sourcePhysical && destinationPhysical) {
        const BlankTest test = BlankTestOf(source);
        const std::uint32_t driver = destination.typeCode / 256;
        if (test == nullptr) return nullptr;
        if (driver == DRIVER_SELVANE) return PhysicalCheckFor<0>(test);
        return driver == DRIVER_KOREX ? PhysicalCheckFor<' '>(test) : nullptr;
    }
    if (sourcePhysical) {
        // Stored to logical: blank bytes become the null indicator. A source of another driver
        // falls through to the check of its own indicator.
        const BlankTest test = BlankTestOf(source);
        if (test == SelvaneBlank) return DesktopSourceCheck<SelvaneBlank>;
        if (test == SelvaneFlaggedBlank) return DesktopSourceCheck<SelvaneFlaggedBlank>;
        if (test == KorexBlank) return DesktopSourceCheck<KorexBlank>;
    } else if (destinationPhysical) {
        // Logical to stored: a null becomes the driver's blank. Another driver's destination gets
        // the indicator from the general check.
        const std::uint32_t driver = destination.typeCode / 256;
        if (driver == DRIVER_SELVANE) return BlankDestinationCheck<0>;
        if (driver == DRIVER_KOREX) return BlankDestinationCheck<' '>;
    }
    return LogicalSourceCheck;
}

void BuildTranslateStep(std::uint32_t* dataLoss, const QScalar& destination, const QScalar& source,
                        QExecStream& stream) {
    // A value without a logical type gives no step, so callers cannot count on one being appended.
    if (source.LogicalType() == 0 || destination.LogicalType() == 0) return;
    if (IsBlobType(source.LogicalType())) {
        // In this mode the field's bytes in the record are copied as they stand and the BLOB's
        // contents are not opened.
        if (stream.blobCopy != 0) {
            stream.Append(PlainCopyStep(destination, source));
            return;
        }
        // Between different driver types no step is appended and the destination stays as it was.
        if (!SameDriverTypes(destination, source)) return;
        // Made on first need and left with the destination's table expression, whose later BLOB
        // steps share it.
        if (destination.owner->workBuffer == nullptr) {
            destination.owner->workBuffer = static_cast<std::uint8_t*>(AllocZeroed(kBlobPiece));
        }
        auto* step = new QFieldExecElem;
        step->eval = BlobTransfer;
        step->operand1 = StepValueOf(source);
        step->result = StepValueOf(destination);
        stream.Append(step);
        return;
    }
    if (CopiesPlainly(destination, source)) {
        stream.Append(PlainCopyStep(destination, source));
        return;
    }
    QFieldExecElem* step = MakeTranslateStep(dataLoss, destination, source);
    // The loss variant is chosen just when the caller gave a cell to test; plain copies above
    // never look at it.
    if (dataLoss != nullptr) step->eval = TranslateWithLoss;
    step->nullCheck = SelectTranslateNullCheck(destination, source);
    stream.Append(step);
}

// Returns the value itself when it already has the type or is a BLOB, so callers must go on with
// the returned scalar. Otherwise a register is made and its filling step appended, which places
// the conversion ahead of whatever step the caller adds next.
QScalar* ConvertValue(std::uint32_t targetType, QScalar* value, QExecStream& stream) {
    if (value->TypeCode() == targetType || IsBlobType(value->LogicalType())) return value;
    FLDDesc logical{};
    SetFldDescType(value->logical != nullptr ? static_cast<std::uint16_t>(value->logical->units1)
                                             : std::uint16_t{0},
                   static_cast<std::uint16_t>(targetType), logical);
    FLDDesc physical{};
    // The register's physical descriptor is made for the source's driver type; an empty driver
    // name is passed as null. If the translation is refused, the logical descriptor serves as
    // both.
    const char* driverType =
        value->physical != nullptr ? System()->DriverNameOfType(value->physical->type) : nullptr;
    if (driverType != nullptr && driverType[0] == '\0') driverType = nullptr;
    if (DbiTranslateRecordStructure(nullptr, 1, &logical, driverType, nullptr, &physical, 0) !=
        DBIERR_NONE) {
        physical = logical;
    }
    auto* converted = new QScalar(nullptr, &physical, &logical);
    // Until AddRegister takes the scalar it belongs to this function, so a failed allocation must
    // free it.
    try {
        converted->recordCell = stream.AddValueBuffer(converted->AllocValue(false));
    } catch (...) {
        delete converted;
        throw;
    }
    stream.AddRegister(converted);
    BuildTranslateStep(nullptr, *converted, *value, stream);
    return converted;
}

// Allocates a zeroed buffer for one value and records its layout in the descriptor. A type without
// a listed size gets room for the indicator alone. The buffer passes to the caller.
std::uint8_t* AllocTypedValue(FLDDesc& descriptor) {
    std::uint16_t size = 0;
    switch (descriptor.type) {
    case FLD_ZSTRING:
        // The length here is taken without the terminator, so 20 gives 21 bytes.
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
    // The null indicator lies directly behind the value, in the 4 extra bytes: a FLOAT has its
    // indicator at offset 8 of a 12-byte buffer.
    descriptor.nullOffset = size;
    return static_cast<std::uint8_t*>(AllocZeroed(std::size_t{size} + 4));
}

} // namespace sqlengine
