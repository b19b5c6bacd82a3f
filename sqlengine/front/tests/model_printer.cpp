#include "model_printer.h"

#include <cstdio>
#include <cstring>

#include "qexpr.h"
#include "qstatement.h"
#include "qtableexpr.h"

using namespace sqlengine;

namespace {

const char* LogicalName(std::uint32_t type) {
    switch (type) {
    case FLD_ZSTRING:
        return "ZSTRING";
    case FLD_DATE:
        return "DATE";
    case FLD_BLOB:
        return "BLOB";
    case FLD_BOOL:
        return "BOOL";
    case FLD_INT16:
        return "INT16";
    case FLD_INT32:
        return "INT32";
    case FLD_FLOAT:
        return "FLOAT";
    case FLD_BCD:
        return "BCD";
    case FLD_BYTES:
        return "BYTES";
    case FLD_TIME:
        return "TIME";
    case FLD_TIMESTAMP:
        return "TIMESTAMP";
    case kTypeMemo:
        return "MEMO";
    case kTypeFormattedMemo:
        return "FMEMO";
    default:
        return nullptr;
    }
}

std::string TableName(const QTableExpr* table) {
    if (table == nullptr) return "-";
    const QText* name = table->correlationName != nullptr ? table->correlationName : table->name;
    return name->Chars();
}

// A literal's value as the tests read it.
std::string ValueText(const QConstant& constant) {
    if (constant.nullLiteral != 0) return "NULL";
    const QScalar& value = constant.Value();
    const std::uint8_t* data = value.ValueAddress();
    char text[64] = {};
    switch (value.LogicalType()) {
    case FLD_ZSTRING:
        return "'" + std::string(reinterpret_cast<const char*>(data)) + "'";
    case FLD_INT16: {
        std::int16_t number = 0;
        std::memcpy(&number, data, sizeof number);
        return std::to_string(number);
    }
    case FLD_INT32: {
        std::int32_t number = 0;
        std::memcpy(&number, data, sizeof number);
        return std::to_string(number);
    }
    case FLD_BOOL: {
        std::uint32_t truth = 0;
        std::memcpy(&truth, data, sizeof truth);
        return truth != 0 ? "TRUE" : "FALSE";
    }
    case FLD_FLOAT: {
        double number = 0;
        std::memcpy(&number, data, sizeof number);
        std::snprintf(text, sizeof text, "%g", number);
        return text;
    }
    default: {
        FLDDesc string{};
        string.type = FLD_ZSTRING;
        string.units1 = 60;
        string.length = 61;
        void* translator = nullptr;
        if (DbiOpenFieldXlt(nullptr, nullptr, value.logical, nullptr, nullptr, &string, nullptr,
                            &translator) != DBIERR_NONE) {
            return "?";
        }
        DbiTranslateField(translator, data, text);
        DbiCloseFieldXlt(translator);
        return text;
    }
    }
}

std::string Marks(const QExpr* expression) {
    switch (expression->op) {
    case OperatorCode::kLike: {
        auto escape = static_cast<const QNodeExpr*>(expression)->escape;
        return escape != 0 ? std::string("[esc ") + static_cast<char>(escape) + "]" : "";
    }
    case OperatorCode::kAny:
    case OperatorCode::kAll:
        return std::string("[") + NameOf(static_cast<const QQuantExpr*>(expression)->comparison) +
               "]";
    case OperatorCode::kTrim: {
        constexpr const char* kModes[] = {"", "[both]", "[leading]", "[trailing]"};
        return kModes[static_cast<std::uint32_t>(
                          static_cast<const QFuncExpr*>(expression)->trimMode) &
                      3];
    }
    case OperatorCode::kExtract: {
        constexpr const char* kParts[] = {"[year]", "[month]",  "[day]",
                                          "[hour]", "[minute]", "[second]"};
        return kParts[static_cast<std::uint32_t>(
            static_cast<const QExtractExpr*>(expression)->part)];
    }
    case OperatorCode::kCast:
        return static_cast<const QCastExpr*>(expression)->isExplicit != 0 ? "[explicit]" : "";
    case OperatorCode::kAvg:
    case OperatorCode::kCount:
    case OperatorCode::kMax:
    case OperatorCode::kMin:
    case OperatorCode::kSum: {
        const auto* scoped = static_cast<const QScopedExpr*>(expression);
        if (scoped->countStar != 0) return "[*]";
        return scoped->distinct != 0 ? "[distinct]" : "";
    }
    default:
        return "";
    }
}

std::string Typed(const QExpr* expression) {
    return expression->result != nullptr ? ":" + PrintType(expression->result) : "";
}

std::string PrintLeaf(const QExpr* expression) {
    switch (expression->op) {
    case OperatorCode::kField: {
        const QField* field = static_cast<const QFieldExpr*>(expression)->Field();
        return TableName(field->owner) + "." + field->name.Chars() + Typed(expression);
    }
    case OperatorCode::kConstant:
        return ValueText(*static_cast<const QConstantExpr*>(expression)->Constant()) +
               Typed(expression);
    case OperatorCode::kVariable: {
        const QVariable* variable = static_cast<const QVariableExpr*>(expression)->Variable();
        std::string name = variable->name != nullptr ? std::string(":") + variable->name->Chars()
                                                     : "?" + std::to_string(variable->position);
        return name + Typed(expression);
    }
    case OperatorCode::kCorrVar:
        return "^#" + std::to_string(static_cast<const QCorrVarExpr*>(expression)->outerFieldId) +
               Typed(expression);
    case OperatorCode::kSelect:
        return "(Select" + Typed(expression) + ")";
    default:
        return "?";
    }
}

template <class Item, class Print> std::string Join(const QSet* set, Print print) {
    std::string text;
    for (std::uint16_t i = 0; set != nullptr && i < set->Count(); ++i) {
        if (i > 0) text += ", ";
        text += print(static_cast<const Item*>(set->At(i)));
    }
    return text;
}

void Line(std::string& text, const char* label, const std::string& value) {
    if (!value.empty()) text += std::string(label) + ": " + value + "\n";
}

} // namespace

std::string PrintType(const QScalar* type) {
    if (type == nullptr) return "?";
    const std::uint32_t code = type->TypeCode();
    char text[32] = {};
    if (IsPhysicalType(code)) {
        std::snprintf(text, sizeof text, "x%X", static_cast<unsigned>(code));
        return text;
    }
    const char* name = LogicalName(code);
    if (name == nullptr) return "#" + std::to_string(code);
    const FLDDesc* logical = type->logical;
    if (logical != nullptr && (code == FLD_ZSTRING || code == FLD_BYTES)) {
        std::snprintf(text, sizeof text, "%s(%d)", name, logical->units1);
        return text;
    }
    if (logical != nullptr && code == FLD_BCD) {
        std::snprintf(text, sizeof text, "%s(%d,%d)", name, logical->units1, logical->units2);
        return text;
    }
    return name;
}

std::string PrintExpr(const QExpr* expression) {
    if (expression == nullptr) return "-";
    if (expression->IsLeaf()) return PrintLeaf(expression);
    std::string text =
        "(" + std::string(NameOf(expression->op)) + Marks(expression) + Typed(expression);
    for (std::uint16_t i = 0; i < expression->children.Count(); ++i) {
        text += " " + PrintExpr(expression->Operand(i));
    }
    return text + ")";
}

std::string PrintModel(const QStatement* statement) {
    const QRootTableExpr* root = statement->root;
    std::string text;
    Line(text, "from", Join<QTableExpr>(&root->inputs, [](const QTableExpr* input) {
             std::string shown = TableName(input);
             if (input->driverType != nullptr)
                 shown += "(" + std::string(input->driverType->Chars()) + ")";
             if (input->preservedSide != 0) shown += "[preserved]";
             return shown;
         }));
    Line(text, "fields", Join<QField>(&root->fields, [](const QField* field) {
             return TableName(field->owner) + "." + field->name.Chars() + "#" +
                    std::to_string(field->fieldId) + ":" + PrintType(&field->value);
         }));
    auto predicates = [](const QSet* set, std::uint32_t level) {
        std::string shown;
        for (std::uint16_t i = 0; i < set->Count(); ++i) {
            const auto* predicate = static_cast<const QPred*>(set->At(i));
            if ((predicate->level != 0) != (level != 0)) continue;
            if (!shown.empty()) shown += ", ";
            shown += PrintExpr(predicate->expression);
            if (predicate->outerJoinClass != 0) {
                shown += "[class " + std::to_string(predicate->outerJoinClass) + "]";
            }
        }
        return shown;
    };
    Line(text, "where", predicates(&root->predicates, 0));
    Line(text, "having", predicates(&root->predicates, 1));
    Line(text, "select", Join<QProjector>(&root->projection, [](const QProjector* projector) {
             return std::string(projector->outputName->Chars()) + " = " +
                    PrintExpr(projector->expression);
         }));
    if (root->scope != nullptr) {
        Line(text, "group", Join<QField>(root->scope->groupFields, [](const QField* field) {
                 return TableName(field->owner) + "." + field->name.Chars();
             }));
    }
    Line(text, "order", Join<QOrderSpec>(&root->orderList, [](const QOrderSpec* item) {
             return std::to_string(item->column) + (item->descending != 0 ? " desc" : "");
         }));
    if (root->distinct != 0) text += "distinct\n";
    auto members = [&](const QSet* statements, const std::string& prefix) {
        for (std::uint16_t i = 0; i < statements->Count(); ++i) {
            std::string member = PrintModel(static_cast<const QStatement*>(statements->At(i)));
            for (std::size_t at = 0; at < member.size();) {
                std::size_t end = member.find('\n', at);
                text += prefix + member.substr(at, end + 1 - at);
                at = end + 1;
            }
        }
    };
    members(&statement->unionMembers, "union.");
    members(&statement->nested, "nested.");
    return text;
}
