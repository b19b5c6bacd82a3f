/*
 * Turns pieces of expressions, names and constants into SQL text and answers questions about what
 * the dialect supports. Requests enter through QuerySqlgSupport, which finds the support object
 * held by the connection's driver, picks a method by query number and recasts the untyped
 * arguments to fit it. The methods keep no state of their own: they write to the caller's buffer,
 * sized for kSqlgTextMax, and return a result code or a small number. The name methods also
 * consult the driver's descriptor.
 */
#include "sqlgsupp.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "descriptors.h"

namespace sqldrv {

std::uint16_t SQLG_Supp::MaxOrderByItems() {
    return 0x7FFF;
}

DBIResult SQLG_Supp::OperatorText(char* buffer, std::uint16_t index) {
    // Position is the operator code, so entries can't be reordered: 8 gives "+". Codes 5 and 6
    // have no text and end as DBIERR_OUTOFRANGE, like codes beyond the table other than 21, 22 and
    // 66.
    static const char* const kTexts[] = {"=", "<=", ">=", "<", ">", nullptr, nullptr, "=",
                                         "+", "-",  "*",  "/", ",", "(",     ")"};
    const char* text = index < std::size(kTexts)    ? kTexts[index]
                       : index == 21 || index == 22 ? "="
                       : index == 66                ? "<>"
                                                    : nullptr;
    if (!text) return DBIERR_OUTOFRANGE;
    std::snprintf(buffer, kSqlgTextMax, "%s", text);
    return DBIERR_NONE;
}

std::uint32_t SQLG_Supp::SupportsFeature(std::uint32_t, std::uint32_t) {
    return 0;
}

std::uint16_t SQLG_Supp::OuterJoinForm() {
    return 0;
}

// The result must not share storage with either operand, because snprintf reads both while it
// writes. Left "a", right "b" and op 8 give "(a + b)"; the parentheses keep the grouping when the
// result becomes an operand itself.
DBIResult SQLG_Supp::BinaryExprText(SqlgExpr* result, std::uint16_t op, const SqlgExpr* right,
                                    const SqlgExpr* left) {
    char text[32];
    // Looked up first, so an unknown operator leaves the result untouched. OperatorText bounds its
    // write by kSqlgTextMax, not by these 32 bytes; its longest text is two characters.
    if (DBIResult rc = OperatorText(text, op)) return rc;
    result->type = left->type;
    std::snprintf(result->text, kSqlgTextMax, "(%s %s %s)", left->text, text, right->text);
    return DBIERR_NONE;
}

DBIResult SQLG_Supp::LikeNoCaseText(SqlgExpr* result, std::uint32_t negated,
                                    const SqlgExpr* pattern, const SqlgExpr* expression, DbObj*) {
    std::snprintf(result->text, kSqlgTextMax, "(%s %sLIKE '%s')", expression->text,
                  negated ? "NOT " : "", pattern->text);
    return DBIERR_NONE;
}

// Copies text that holds no LIKE wildcard. At the first % or _ it stops with 0x2E8D, leaving the
// terminated prefix: "ab%c" leaves "ab".
DBIResult SQLG_Supp::EscapeLikeText(char* buffer, const char* text) {
    std::size_t n = 0;
    for (; text[n] && n + 1 < kSqlgTextMax; ++n) {
        if (text[n] == '%' || text[n] == '_') {
            buffer[n] = '\0';
            return 0x2E8D;
        }
        buffer[n] = text[n];
    }
    buffer[n] = '\0';
    return DBIERR_NONE;
}

DBIResult SQLG_Supp::EqualText(char* buffer, std::uint32_t, const SqlgExpr* right,
                               const SqlgExpr* left) {
    std::snprintf(buffer, kSqlgTextMax, "%s = %s", left->text, right->text);
    return DBIERR_NONE;
}

DBIResult SQLG_Supp::ConstantText(char* buffer, const SqlgExpr* constant, DbObj*) {
    // Only the exact text "T" becomes 1; anything else, lower-case "t" included, becomes 0.
    if (constant->type == 2) {
        std::snprintf(buffer, kSqlgTextMax, "%s",
                      std::strcmp(constant->text, "T") == 0 ? "1" : "0");
        return DBIERR_NONE;
    }
    if (constant->type == 3 || constant->type == 4) {
        // A quote inside would end the literal early.
        if (std::strchr(constant->text, '\'')) return DBIERR_INVALIDPARAM; // no date holds one
        std::snprintf(buffer, kSqlgTextMax, "'%s'", constant->text);
        return DBIERR_NONE;
    }
    return DBIERR_NOTSUPPORTED;
}

DBIResult SQLG_Supp::CopyNameText(char* buffer, std::uint32_t, const char* name, DbObj* db) {
    return DriverOf(db)->desc->CopyName(buffer, name);
}

DBIResult SQLG_Supp::NameText(char* buffer, std::uint32_t, std::uint32_t, const char* name,
                              DbObj* db) {
    DRVDesc* desc = DriverOf(db)->desc;
    // Without nameWriting the name goes out exactly as given.
    if (desc->fld->nameWriting) return desc->CopyNameIfAny(buffer, name);
    std::snprintf(buffer, kSqlgTextMax, "%s", name);
    return DBIERR_NONE;
}

DBIResult SQLG_Supp::EmptyText(char* buffer, std::uint16_t) {
    *buffer = '\0';
    return DBIERR_NONE;
}

// Types not listed, 0 among them, fall into class 6.
std::uint16_t SQLG_Supp::TypeClassCode(std::uint16_t, std::uint16_t type) {
    switch (type) {
    case 1:
    case 3:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    case 5:
    case 6:
    case 7:
    case 12:
    case 13:
        return 0;
    case 11:
        return 4;
    default:
        return 6;
    }
}

// The meaning of number, first and second depends on query. For two-operand queries first is the
// right side and second the left.
DBIResult QuerySqlgSupport(void* out, std::uint32_t number, const void* first, const void* second,
                           std::uint32_t query, DbObj* db) {
    auto* holder = static_cast<GeneratorHolder*>(DriverOf(db)->exprGenHolder);
    SQLG_Supp* s = holder ? holder->support : nullptr;
    if (!s) return DBIERR_INTERNAL;
    // word writes four bytes to out and half only two, so the caller's variable must match the
    // query. memcpy makes no demand on out's alignment.
    auto word = [&](std::uint32_t v) {
        std::memcpy(out, &v, 4);
        return DBIERR_NONE;
    };
    auto half = [&](std::uint16_t v) {
        std::memcpy(out, &v, 2);
        return DBIERR_NONE;
    };
    const auto* left = static_cast<const SqlgExpr*>(second);
    const auto* right = static_cast<const SqlgExpr*>(first);
    switch (query) {
    case 0:
        return s->BinaryExprText(static_cast<SqlgExpr*>(out), static_cast<std::uint16_t>(number),
                                 right, left);
    case 1:
        return s->LikeNoCaseText(static_cast<SqlgExpr*>(out), number, right, left, db);
    case 2:
        return s->EscapeLikeText(static_cast<char*>(out), static_cast<const char*>(second));
    case 3:
        return s->EqualText(static_cast<char*>(out), number, right, left);
    case 4:
        return s->CopyNameText(static_cast<char*>(out), number, static_cast<const char*>(second),
                               db);
    case 5:
        return s->NameText(static_cast<char*>(out), number, 0, static_cast<const char*>(second),
                           db);
    case 6:
        // Here second is the operator code itself carried in the pointer value, never
        // dereferenced.
        return s->OperatorText(
            static_cast<char*>(out),
            static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(second)));
    case 7:
        return s->ConstantText(static_cast<char*>(out), left, db);
    case 8: {
        std::uint16_t w = 0;
        if (second) std::memcpy(&w, second, 2);
        return s->EmptyText(static_cast<char*>(out), w);
    }
    case 9:
        return half(s->MaxOrderByItems());
    case 10:
    case 11:
    case 13:
    case 14:
        return word(s->SupportsFeature(0, query));
    case 12:
        return half(s->OuterJoinForm());
    case 15: {
        // The type comes first in the caller's pair, the reverse of the parameter order. A null
        // second leaves both zero, which yields class 6.
        std::uint16_t words[2] = {};
        if (second) std::memcpy(words, second, sizeof words);
        return half(s->TypeClassCode(words[1], words[0]));
    }
    default:
        // An unknown query still clears four bytes of a non-null out.
        if (out) word(0);
        return DBIERR_INVALIDPARAM;
    }
}

} // namespace sqldrv
