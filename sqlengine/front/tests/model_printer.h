// The query model written as text, for the tests: a statement's root with its inputs, fields,
// predicates, projectors, grouping and ordering, and expressions as (Operator:Type operand ...)
// with their classes' own marks and resolved types. Leaves print as t.a (a field of the table
// or correlation name t), ^t.a (a correlated outer value), ?n or :name (a parameter), and the
// literal's value ('x' for a text, NULL for the NULL literal). Types print as their logical
// names (ZSTRING(n), BCD(p,s) with their units) or as x1NN for a physical type.
#pragma once

#include <string>

namespace sqlengine {
class QExpr;
class QScalar;
class QStatement;
class QTableExpr;
} // namespace sqlengine

std::string PrintType(const sqlengine::QScalar* type);
std::string PrintExpr(const sqlengine::QExpr* expression);
// One line per part that is not empty: "from", "fields", "where", "having", "select",
// "group", "order", "distinct", then the lines of each UNION member labelled "union.from" and so
// on, and those of each nested statement labelled "nested.from" and so on.
std::string PrintModel(const sqlengine::QStatement* statement);
