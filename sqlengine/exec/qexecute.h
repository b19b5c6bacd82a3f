// Statement execution: running a compiled statement (planning it first), the execution of each
// kind of table expression, the answer's delivery (the cursor the plan produced, a copy, or a
// copy translated to another driver type), the sort that serves ORDER BY, DISTINCT and a GROUP BY
// without aggregates, UNION, and the binding of parameter values.
#pragma once

#include <cstdint>

#include "ulmex_abi.h"

namespace sqlengine {

class QStatement;
class QTableExpr;
class QVariable;

// Executes a compiled statement; every failure is raised. A SELECT leaves its answer in the
// statement's answer cursor, read in logical form. Parameters never bound raise 0x2EA0, and an
// expression that their bound types cannot type 0x2E5F. A SELECT without tables (a statement
// never prepared) raises 0x3001.
void ExecuteStatement(QStatement* statement);
// Reads the properties of an executed SELECT's answer cursor into its root's; those a selection
// read as it handed its input's cursor on as the answer are taken as they are. The engine's
// refusal is answered.
DBIResult DescribeAnswer(QStatement* statement);
// Stores the values of a record, laid out as the descriptors say, in the statement's
// parameters: a descriptor names its parameter by name (case-blind) or, unnamed, by its field
// number less one; a 16-bit NULL indicator other than 1 binds NULL. A descriptor that names no
// parameter raises 0x2208.
void BindParams(QStatement* statement, const void* record, const FLDDesc* descriptors,
                std::uint16_t count);
// Gives the parameter a value reference and buffer of the descriptor's type (anew when the type
// changed).
void PrepareParamValue(QStatement* statement, const FLDDesc& descriptor, QVariable* variable);

// Points the value of every field of the expression that the input owns at the record cell.
void BindInputRecord(QTableExpr* expression, std::uint8_t** cell, QTableExpr* input);
// Points every projector's result at the record cell.
void BindProjectionRecord(QTableExpr* expression, std::uint8_t** cell);

} // namespace sqlengine
