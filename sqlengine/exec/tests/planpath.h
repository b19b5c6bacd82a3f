// The path by which a prepared and executed single-table statement read its base table: through
// a key range, through one range per value of an OR of equalities, with core filters only, or
// with none of these. Read from the plan that execution left.
#pragma once

#include "qbasetable.h"
#include "qkeyrange.h"
#include "qstatement.h"
#include "qtableexpr.h"

enum class PlanPath { kRange, kValues, kFilter, kScan };

inline const char* PlanPathName(PlanPath path) {
    switch (path) {
    case PlanPath::kRange:
        return "range";
    case PlanPath::kValues:
        return "values";
    case PlanPath::kFilter:
        return "filter";
    case PlanPath::kScan:
        return "scan";
    }
    return "?";
}

// The base table a statement reads alone, under its selection steps; null for any other.
inline const sqlengine::QTableExpr* BaseTableOf(const sqlengine::QStatement* statement) {
    using namespace sqlengine;
    const QTableExpr* expression = statement->root;
    while (expression != nullptr && expression->kind != TableExprKind::kBase &&
           expression->inputs.Count() == 1) {
        expression = static_cast<QTableExpr*>(expression->inputs.At(0));
    }
    return expression != nullptr && expression->kind == TableExprKind::kBase ? expression : nullptr;
}

// Whether the key range set last on the statement's base table held exactly the records its
// comparisons accept (so that they were not tested again).
inline bool RangeWasExact(const sqlengine::QStatement* statement) {
    const auto* base = static_cast<const sqlengine::QKrlTableExpr*>(BaseTableOf(statement));
    return base != nullptr && base->rangeKeys != nullptr && base->rangeKeys->Exact();
}

inline PlanPath PlanPathOf(const sqlengine::QStatement* statement) {
    using namespace sqlengine;
    const QTableExpr* expression = statement->root;
    while (expression != nullptr && expression->kind != TableExprKind::kBase &&
           expression->inputs.Count() > 0) {
        for (std::uint16_t i = 0; i < expression->predicates.Count(); ++i) {
            if (static_cast<QPred*>(expression->predicates.At(i))->orRange != 0) {
                return PlanPath::kValues;
            }
        }
        expression = static_cast<QTableExpr*>(expression->inputs.At(0));
    }
    if (expression == nullptr || expression->kind != TableExprKind::kBase) return PlanPath::kScan;
    if (expression->ranged != 0 && expression->chosenIndex != nullptr) return PlanPath::kRange;
    const auto* base = static_cast<const QKrlTableExpr*>(expression);
    return base->filters.Count() > 0 ? PlanPath::kFilter : PlanPath::kScan;
}
