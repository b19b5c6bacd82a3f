// Literal, parameter and cast typing: the candidates of the leaves that are not fields, and the
// conversion of a literal, once, into the type its context chose.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "qconvert.h"
#include "qexpr.h"
#include "qsystem.h"
#include "qtableexpr.h"
#include "qtypes.h"

namespace sqlengine {

LiteralFormats::LiteralFormats() {
    DbiGetDateFormat(&date_);
    DbiGetTimeFormat(&time_);
    DbiGetNumberFormat(&number_);
    FMTDate date{};
    std::strcpy(date.separator, "/");
    date.mode = 0;
    date.fourDigitYear = 0;
    date.yearBiased = 1;
    date.monthLeadingZero = 1;
    date.dayLeadingZero = 1;
    DbiSetDateFormat(&date);
    FMTTime time = time_;
    time.separator = ':';
    time.twelveHour = 0;
    time.seconds = 1;
    time.milliseconds = 0;
    DbiSetTimeFormat(&time);
    FMTNumber number{};
    number.decimalSeparator = '.';
    number.thousandSeparator = ',';
    number.decimalDigits = 2;
    number.leadingZero = 1;
    DbiSetNumberFormat(&number);
}

LiteralFormats::~LiteralFormats() {
    DbiSetDateFormat(&date_);
    DbiSetTimeFormat(&time_);
    DbiSetNumberFormat(&number_);
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Every character after an optional leading "-" is one the test accepts.
template <class Accept> bool AllAfterSign(std::uint16_t length, const char* text, Accept accept) {
    std::uint16_t i = length > 0 && text[0] == '-' ? 1 : 0;
    for (; i < length; ++i) {
        if (!accept(text[i])) return false;
    }
    return true;
}

// Whether the text translates into the type under the literal formats without data loss; the
// value out-argument receives it.
bool TranslatesTo(std::uint16_t type, std::uint16_t size, std::uint16_t length, const char* text,
                  std::uint8_t* value) {
    FLDDesc source{};
    source.type = FLD_ZSTRING;
    source.units1 = static_cast<std::int16_t>(length);
    source.length = length;
    FLDDesc destination{};
    destination.type = type;
    destination.units1 = 1;
    destination.length = size;
    std::uint32_t dataLoss = 0;
    void* translator = nullptr;
    if (DbiOpenFieldXlt(nullptr, nullptr, &source, nullptr, nullptr, &destination, &dataLoss,
                        &translator) != DBIERR_NONE) {
        return false;
    }
    // The source is read as a terminated text.
    auto* terminated = static_cast<char*>(AllocZeroed(std::size_t{length} + 1));
    std::memcpy(terminated, text, length);
    dataLoss = 0;
    {
        LiteralFormats formats;
        DbiTranslateField(translator, terminated, value);
    }
    FreeMem(terminated);
    DbiCloseFieldXlt(translator);
    return dataLoss == 0;
}

QTypeExpr* OwnCandidate(QTypeRun* work, const FLDDesc& descriptor) {
    return InternOwnedTypeExpr(work, nullptr, new QScalar(nullptr, nullptr, &descriptor),
                               QTypeExpr::kOwn);
}

// The shapes a number literal offers beside its own value, made once and shared by every typing
// run: INT16, INT32 and BCD (32, 5).
const QScalar (&NumberLiteralShapes())[3] {
    auto shape = [](std::uint16_t type, std::int16_t units1, std::int16_t units2,
                    std::uint16_t length) {
        FLDDesc descriptor{};
        descriptor.type = type;
        descriptor.units1 = units1;
        descriptor.units2 = units2;
        descriptor.length = length;
        return descriptor;
    };
    static const FLDDesc kDescriptors[3] = {shape(FLD_INT16, 1, 0, 2), shape(FLD_INT32, 1, 0, 4),
                                            shape(FLD_BCD, 32, 5, sizeof(BcdValue))};
    static const QScalar kShapes[3] = {{nullptr, nullptr, &kDescriptors[0]},
                                       {nullptr, nullptr, &kDescriptors[1]},
                                       {nullptr, nullptr, &kDescriptors[2]}};
    return kShapes;
}

void AddCandidate(QSet* list, QTypeRun* work, const FLDDesc& descriptor) {
    list->Append(OwnCandidate(work, descriptor));
}

} // namespace

int IsNumberText(std::uint16_t length, const char* text) {
    return AllAfterSign(length, text, [](char c) { return IsDigit(c) || c == '.'; }) ? 1 : 0;
}

int IsIntegerText(std::uint16_t length, const char* text) {
    return length >= 1 && length <= 9 && AllAfterSign(length, text, IsDigit) ? 1 : 0;
}

int IsSmallIntText(std::uint16_t length, const char* text) {
    return length <= 5 && AllAfterSign(length, text, IsDigit) ? 1 : 0;
}

int IsTimestampText(std::uint16_t length, const char* text) {
    double value = 0;
    return TranslatesTo(FLD_TIMESTAMP, sizeof value, length, text,
                        reinterpret_cast<std::uint8_t*>(&value))
               ? 1
               : 0;
}

int IsDateText(std::uint16_t length, const char* text) {
    std::int32_t value = 0;
    return TranslatesTo(FLD_DATE, sizeof value, length, text,
                        reinterpret_cast<std::uint8_t*>(&value)) &&
                   value != 0
               ? 1
               : 0;
}

int IsTimeText(std::uint16_t length, const char* text) {
    std::uint32_t value = 0;
    return TranslatesTo(FLD_TIME, sizeof value, length, text,
                        reinterpret_cast<std::uint8_t*>(&value))
               ? 1
               : 0;
}

// One descriptor serves every candidate in turn: only type and length change, so the units an
// earlier candidate set stay in the later ones.
QSet* TextLiteralTypes(std::uint32_t nullLiteral, std::uint16_t length, const char* text,
                       QTypeRun* work) {
    QSet* list = work->NewList();
    const bool any = nullLiteral != 0;
    FLDDesc descriptor{};
    auto add = [&](std::uint16_t type, std::uint16_t size) {
        descriptor.type = type;
        descriptor.length = size;
        AddCandidate(list, work, descriptor);
    };
    if (any || IsTimestampText(length, text)) add(FLD_TIMESTAMP, 8);
    if (any || IsDateText(length, text)) add(FLD_DATE, 4);
    descriptor.units1 = static_cast<std::int16_t>(length);
    add(FLD_ZSTRING, static_cast<std::uint16_t>(length + 1));
    if (any || IsNumberText(length, text)) {
        add(FLD_FLOAT, 8);
        descriptor.units1 = 32;
        descriptor.units2 = 5;
        add(FLD_BCD, sizeof(BcdValue));
    }
    if (any || IsIntegerText(length, text)) add(FLD_INT32, 4);
    if (any || IsSmallIntText(length, text)) add(FLD_INT16, 4);
    if (any || IsTimeText(length, text)) add(FLD_TIME, 4);
    return list;
}

QSet* ParameterTypes(QTypeRun* work) {
    QSet* list = work->NewList();
    FLDDesc descriptor{};
    auto add = [&](std::uint16_t type, std::uint16_t size) {
        descriptor.type = type;
        descriptor.length = size;
        AddCandidate(list, work, descriptor);
    };
    add(FLD_DATE, 4);
    descriptor.units1 = 254;
    add(FLD_ZSTRING, 255);
    add(FLD_FLOAT, 8);
    add(FLD_INT32, 4);
    add(FLD_INT16, 4);
    add(FLD_TIME, 4);
    add(FLD_TIMESTAMP, 8);
    add(FLD_BOOL, 4);
    descriptor.units1 = 32;
    descriptor.units2 = 5;
    add(FLD_BCD, sizeof(BcdValue));
    return list;
}

QTypeExprList* QConstantExpr::CandidateTypes(QTypeRun* workList) {
    QConstant* constant = Constant();
    if (constant->typed != nullptr) {
        return KeepCandidates(workList->List(
            InternSharedTypeExpr(workList, nullptr, *constant->typed, QTypeExpr::kOwn)));
    }
    if (constant->kind == QConstant::kText || constant->nullLiteral != 0) {
        return KeepCandidates(TextLiteralTypes(constant->nullLiteral, constant->textLength,
                                               reinterpret_cast<const char*>(constant->valueBuffer),
                                               workList));
    }
    QSet* list = workList->NewList();
    list->Append(InternSharedTypeExpr(workList, nullptr, *constant->raw, QTypeExpr::kOwn));
    for (const QScalar& shape : NumberLiteralShapes()) {
        list->Append(InternSharedTypeExpr(workList, nullptr, shape, QTypeExpr::kOwn));
    }
    return KeepCandidates(list);
}

namespace {

// Whether a value of the type is a number: the core's formats never take part in a translation
// between two of these (they read and write texts of dates, times and numbers).
bool IsNumberType(std::uint16_t type) {
    switch (type) {
    case FLD_INT16:
    case FLD_UINT16:
    case FLD_INT32:
    case FLD_UINT32:
    case FLD_FLOAT:
    case FLD_FLOATIEEE:
    case FLD_BCD:
        return true;
    default:
        return false;
    }
}

template <class Whole> bool StoreWhole(double number, std::uint8_t* value) {
    if (std::trunc(number) != number || number < std::numeric_limits<Whole>::min() ||
        number > std::numeric_limits<Whole>::max()) {
        return false;
    }
    const auto whole = static_cast<Whole>(number);
    std::memcpy(value, &whole, sizeof whole);
    return true;
}

// An integer literal (held as a FLOAT) into a FLOAT, or into an INT32 or INT16 that holds it
// exactly: the bytes the core's translation writes, without asking the core for a translator.
bool StoreIntegerLiteral(const QConstant& constant, std::uint16_t type, std::uint8_t* value) {
    if (constant.kind != QConstant::kInteger || constant.raw->LogicalType() != FLD_FLOAT) {
        return false;
    }
    double number = 0;
    std::memcpy(&number, constant.valueBuffer, sizeof number);
    switch (type) {
    case FLD_FLOAT:
        std::memcpy(value, &number, sizeof number);
        return true;
    case FLD_INT32:
        return StoreWhole<std::int32_t>(number, value);
    case FLD_INT16:
        return StoreWhole<std::int16_t>(number, value);
    default:
        return false;
    }
}

// Converts a literal's raw value into its typed value under the literal formats: false when the
// translation lost data.
bool ConvertLiteral(QConstant& constant) {
    QScalar& typed = *constant.typed;
    std::uint8_t* converted = AllocTypedValue(*typed.logical);
    std::uint8_t* convertedCell = converted;
    typed.recordCell = &convertedCell;
    std::uint32_t dataLoss = 0;
    QFieldExecElem* step = nullptr;
    try {
        if (!StoreIntegerLiteral(constant, typed.LogicalType(), converted)) {
            step = MakeTranslateStep(&dataLoss, typed, *constant.raw);
            std::optional<LiteralFormats> formats;
            if (!IsNumberType(typed.LogicalType()) || !IsNumberType(constant.raw->LogicalType())) {
                formats.emplace();
            }
            dataLoss = 0;
            RunExecStep(*step);
        }
    } catch (...) {
        delete step;
        FreeMem(converted);
        typed.recordCell = nullptr;
        throw;
    }
    delete step;
    if (typed.LogicalType() == FLD_ZSTRING && constant.owner != nullptr &&
        constant.owner->langDriver != nullptr) {
        auto* text = reinterpret_cast<char*>(converted);
        const std::size_t length = std::strlen(text);
        char* native = nullptr;
        try {
            native = static_cast<char*>(AllocZeroed(length + 1));
        } catch (...) {
            FreeMem(converted);
            typed.recordCell = nullptr;
            throw;
        }
        std::uint32_t lost = 0;
        DbiAnsiToNative(constant.owner->langDriver, native, text,
                        static_cast<std::uint32_t>(length), &lost);
        std::memcpy(text, native, length);
        FreeMem(native);
    }
    FreeMem(constant.valueBuffer);
    constant.valueBuffer = converted;
    typed.recordCell = &constant.valueBuffer;
    return dataLoss == 0;
}

} // namespace

int QConstantExpr::BindType(QTypeExpr* demanded) {
    if (result != nullptr) return 1;
    if (demanded != nullptr) {
        chosen = ChooseDemanded(demanded);
    } else if (candidates != nullptr && candidates->Count() > 0) {
        chosen = static_cast<QTypeExpr*>(candidates->At(0));
    }
    if (chosen == nullptr) return 0;
    QConstant* constant = Constant();
    if (constant->typed != nullptr) {
        result = new QScalar(*constant->typed);
        return 1;
    }
    bool kept = true;
    if (chosen->type.TypeCode() == FLD_ZSTRING) {
        FLDDesc descriptor{};
        descriptor.type = FLD_ZSTRING;
        descriptor.units1 = static_cast<std::int16_t>(constant->textLength);
        descriptor.length = static_cast<std::uint16_t>(constant->textLength + 1);
        constant->typed = new QScalar(nullptr, nullptr, &descriptor);
    } else {
        constant->typed = new QScalar(chosen->type);
        constant->typed->recordCell = nullptr;
    }
    if (constant->nullLiteral != 0) {
        std::uint8_t* buffer = constant->typed->AllocValue(true);
        FreeMem(constant->valueBuffer);
        constant->valueBuffer = buffer;
        constant->typed->recordCell = &constant->valueBuffer;
    } else {
        kept = ConvertLiteral(*constant);
    }
    result = new QScalar(*constant->typed);
    return kept ? 1 : 0;
}

QTypeExprList* QVariableExpr::CandidateTypes(QTypeRun* workList) {
    QVariable* variable = Variable();
    if (variable->value != nullptr) {
        return KeepCandidates(
            workList->List(InternTypeExpr(workList, nullptr, *variable->value, QTypeExpr::kOwn)));
    }
    return KeepCandidates(ParameterTypes(workList));
}

int QVariableExpr::BindType(QTypeExpr* demanded) {
    QVariable* variable = Variable();
    if (variable->value != nullptr) {
        if (result == nullptr) result = new QScalar(*variable->value);
        return 1;
    }
    chosen = demanded != nullptr ? ChooseDemanded(demanded) : ChooseByRule();
    if (chosen == nullptr) return 0;
    auto* value = new QScalar(chosen->type);
    std::uint8_t* buffer = nullptr;
    try {
        if (value->TypeCode() == FLD_ZSTRING) {
            constexpr std::size_t kTextBuffer = 260;
            constexpr std::uint16_t kTextNullOffset = 256;
            buffer = static_cast<std::uint8_t*>(AllocZeroed(kTextBuffer));
            value->logical->offset = 0;
            value->logical->nullOffset = kTextNullOffset;
        } else {
            buffer = AllocTypedValue(*value->logical);
        }
    } catch (...) {
        delete value;
        throw;
    }
    FreeMem(variable->valueBuffer);
    variable->valueBuffer = buffer;
    variable->value = value;
    value->recordCell = &variable->valueBuffer;
    delete result;
    result = nullptr;
    result = new QScalar(*value);
    return 1;
}

QTypeExprList* QCorrVarExpr::CandidateTypes(QTypeRun* workList) {
    QVariable* variable = Variable();
    if (variable->value == nullptr) return KeepCandidates(nullptr);
    QTypeExpr* own = InternTypeExpr(workList, nullptr, *variable->value, QTypeExpr::kOwn);
    KeepCandidates(workList->List(own));
    chosen = own;
    return candidates;
}

int QCorrVarExpr::BindType(QTypeExpr*) {
    QVariable* variable = Variable();
    if (result != nullptr && variable->value->recordCell != nullptr) return 1;
    if (result == nullptr) result = new QScalar(*variable->value);
    if (variable->valueBuffer == nullptr) {
        variable->valueBuffer = variable->value->AllocValue(false);
        variable->value->recordCell = &variable->valueBuffer;
        result->recordCell = &variable->valueBuffer;
    }
    return 1;
}

namespace {

// Whether the engine core translates the candidate's type into the target's.
bool Translatable(const QTypeExpr& candidate, const QScalar& target) {
    const FLDDesc* from = candidate.type.logical;
    void* translator = nullptr;
    if (from == nullptr || target.logical == nullptr ||
        DbiOpenFieldXlt(nullptr, nullptr, from, nullptr, nullptr, target.logical, nullptr,
                        &translator) != DBIERR_NONE) {
        return false;
    }
    DbiCloseFieldXlt(translator);
    return true;
}

} // namespace

QTypeExprList* QCastExpr::CandidateTypes(QTypeRun* workList) {
    QTypeExprList* operand = Operand(0)->CandidateTypes(workList);
    if (operand == nullptr) return KeepCandidates(nullptr);
    if (isExplicit != 0) {
        bool accepted = false;
        const bool toBlob = result->LogicalType() == FLD_BLOB;
        for (std::uint16_t i = 0; i < operand->Count() && !accepted && !toBlob; ++i) {
            auto* candidate = static_cast<QTypeExpr*>(operand->At(i));
            if (candidate->type.LogicalType() == FLD_BLOB) continue;
            accepted = Translatable(*candidate, *result);
        }
        if (!accepted) return KeepCandidates(nullptr);
    }
    return KeepCandidates(
        workList->List(InternTypeExpr(workList, nullptr, *result, QTypeExpr::kOwn)));
}

// The operand of an explicit cast is bound with the target type, except a field, which its
// column types; what the operand answers is not looked at.
int QCastExpr::BindType(QTypeExpr* demanded) {
    if (isExplicit == 0) return 1;
    chosen = demanded != nullptr ? ChooseDemanded(demanded) : ChooseByRule();
    if (chosen != nullptr && Operand(0)->op != OperatorCode::kField) {
        Operand(0)->BindType(chosen);
    }
    return 1;
}

} // namespace sqlengine
