// The plan a statement's execution chose, as text for the tests: each table expression by its
// kind, its plan kind and its inputs, a base table by its name. "J1(a,b)" is an engine-core join
// of a then b, "J3" an index nested loop (outer first), "J9" a nested loop, "C6(a,b)" a composed
// cursor with its detail marked "*", "S7(x)" a selection, "R(x)" the root; a preserved side is
// marked "+".
#pragma once

#include <string>

#include "qcompcurs.h"
#include "qstatement.h"
#include "qtableexpr.h"

inline std::string PlanText(const sqlengine::QTableExpr* expression) {
    using sqlengine::TableExprKind;
    std::string text;
    if (expression->kind == TableExprKind::kBase) {
        std::string name = expression->correlationName != nullptr
                               ? expression->correlationName->Chars()
                               : expression->name->Chars();
        text = name;
    } else if (expression->kind == TableExprKind::kRoot) {
        text = "R";
    } else if (expression->planKind == sqlengine::kPlanComposedCursor) {
        text = "C6";
    } else if (expression->planKind == 7) {
        text = "S7";
    } else {
        text = "J" + std::to_string(expression->planKind);
    }
    if (expression->preservedSide != 0) text += "+";
    if (expression->owner != nullptr &&
        expression->owner->planKind == sqlengine::kPlanComposedCursor &&
        static_cast<const sqlengine::QCompCursTE*>(expression->owner)->detail == expression) {
        text += "*";
    }
    if (expression->inputs.Count() == 0) return text;
    text += "(";
    for (std::uint16_t i = 0; i < expression->inputs.Count(); ++i) {
        if (i > 0) text += ",";
        text += PlanText(static_cast<sqlengine::QTableExpr*>(expression->inputs.At(i)));
    }
    return text + ")";
}

// The plan of a statement that was executed.
inline std::string PlanText(const sqlengine::QStatement* statement) {
    return PlanText(statement->root);
}
