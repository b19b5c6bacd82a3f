// Token numbers of the SQL lexer. They are declared once, in the %token lines of qgrammar.y (the
// keywords and operators of the keyword table from 257, in the order of the table, spellings that
// mean the same sharing a token; then the tokens that carry a value), and bison generates their
// enumeration QT_ACTIVE ... QT_INTRODUCER into qgrammar.hpp. A single character that is no
// operator is its own code; QT_YYEOF (0) is the end of input.
#pragma once

#include "qgrammar.hpp"

namespace sqlengine {

using QToken = yytokentype;

} // namespace sqlengine
