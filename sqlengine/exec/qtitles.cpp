#include "qtitles.h"

#include <cstring>

#include "qexpr.h"
#include "qtableexpr.h"
#include "ulmex_abi.h"

namespace sqlengine {

namespace {

const char* TitleOperatorText(OperatorCode op) {
    switch (op) {
    case OperatorCode::kAdd:
        return "+";
    case OperatorCode::kAvg:
        return "AVERAGE OF";
    case OperatorCode::kCount:
        return "COUNT OF";
    case OperatorCode::kMax:
        return "MAX OF";
    case OperatorCode::kMin:
        return "MIN OF";
    case OperatorCode::kSum:
        return "SUM OF";
    case OperatorCode::kDivide:
        return "/";
    case OperatorCode::kMultiply:
        return "*";
    case OperatorCode::kSubtract:
        return "-";
    case OperatorCode::kTrim:
        return "TRIM";
    case OperatorCode::kLower:
        return "LOWER";
    case OperatorCode::kUpper:
        return "UPPER";
    case OperatorCode::kSubstring:
        return "substring";
    case OperatorCode::kExtract:
        return "EXTRACT";
    default:
        return "";
    }
}

const char* PartWord(ExtractPart part) {
    constexpr const char* kWords[] = {"YEAR", "MONTH", "DAY", "HOUR", "MIN", "SEC"};
    auto index = static_cast<std::uint32_t>(part);
    return index < sizeof kWords / sizeof kWords[0] ? kWords[index] : nullptr;
}

// Appends a text, as much of it as the buffer holds.
void Append(char* buffer, const char* text) {
    std::size_t used = std::strlen(buffer);
    std::size_t room = kTitleSize - 1 - used;
    std::size_t length = std::strlen(text);
    if (length > room) length = room;
    std::memcpy(buffer + used, text, length);
    buffer[used + length] = '\0';
}

void AppendConstantTitle(const QConstantExpr* leaf, char* buffer) {
    const QConstant* constant = leaf->Constant();
    const QScalar& value = constant->Value();
    if (value.LogicalType() == 0) {
        Append(buffer, "SupJoinId");
        return;
    }
    FLDDesc text{};
    text.type = FLD_ZSTRING;
    text.units1 = kTitleSize - 1;
    text.length = kTitleSize;
    FLDDesc source{};
    const void* address = nullptr;
    std::int32_t integer = constant->integer;
    if (constant->kind == QConstant::kInteger && constant->typed == nullptr) {
        source.type = FLD_INT32;
        source.units1 = 1;
        source.length = sizeof integer;
        address = &integer;
    } else {
        source = *value.logical;
        address = value.ValueAddress();
    }
    char converted[kTitleSize] = {};
    void* translator = nullptr;
    if (DbiOpenFieldXlt(nullptr, nullptr, &source, nullptr, nullptr, &text, nullptr, &translator) !=
        DBIERR_NONE) {
        return;
    }
    DbiTranslateField(translator, address, converted);
    DbiCloseFieldXlt(translator);
    if (source.type == FLD_ZSTRING) {
        converted[source.length < kTitleSize ? source.length : kTitleSize - 1] = '\0';
        const QTableExpr* owner = constant->owner;
        if (owner != nullptr && owner->langDriver != nullptr) {
            char ansi[kTitleSize] = {};
            std::uint32_t dataLoss = 0;
            DbiNativeToAnsi(owner->langDriver, ansi, converted,
                            static_cast<std::uint32_t>(std::strlen(converted)), &dataLoss);
            std::memcpy(converted, ansi, sizeof ansi);
        }
    }
    Append(buffer, converted);
}

void AppendOperand(const QExpr* expression, std::uint16_t index, char* buffer) {
    if (index < expression->children.Count()) RenderColumnTitle(expression->Operand(index), buffer);
}

} // namespace

void RenderColumnTitle(const QExpr* expression, char* buffer) {
    const OperatorCode op = expression->op;
    switch (op) {
    case OperatorCode::kAdd:
    case OperatorCode::kDivide:
    case OperatorCode::kMultiply:
    case OperatorCode::kSubtract:
    case OperatorCode::kTrim:
    case OperatorCode::kSubstring:
        Append(buffer, " ");
        AppendOperand(expression, 0, buffer);
        Append(buffer, " ");
        Append(buffer, TitleOperatorText(op));
        Append(buffer, " ");
        AppendOperand(expression, 1, buffer);
        break;
    case OperatorCode::kAvg:
    case OperatorCode::kCount:
    case OperatorCode::kMax:
    case OperatorCode::kMin:
    case OperatorCode::kSum:
        if (static_cast<const QScopedExpr*>(expression)->countStar != 0) {
            Append(buffer, "COUNT(*)");
            break;
        }
        Append(buffer, " ");
        Append(buffer, TitleOperatorText(op));
        Append(buffer, " ");
        AppendOperand(expression, 0, buffer);
        break;
    case OperatorCode::kLower:
    case OperatorCode::kUpper:
        Append(buffer, " ");
        Append(buffer, TitleOperatorText(op));
        Append(buffer, " ");
        AppendOperand(expression, 0, buffer);
        break;
    case OperatorCode::kExtract: {
        Append(buffer, " EXTRACT ");
        if (const char* word = PartWord(static_cast<const QExtractExpr*>(expression)->part)) {
            Append(buffer, word);
        }
        Append(buffer, " FROM ");
        AppendOperand(expression, 0, buffer);
        break;
    }
    case OperatorCode::kCast:
        AppendOperand(expression, 0, buffer);
        break;
    case OperatorCode::kField:
        Append(buffer, static_cast<const QFieldExpr*>(expression)->Field()->name.Chars());
        break;
    case OperatorCode::kConstant:
        AppendConstantTitle(static_cast<const QConstantExpr*>(expression), buffer);
        break;
    default:
        break;
    }
}

} // namespace sqlengine
