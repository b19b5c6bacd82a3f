// Answer column titles: the title made from the expression of an answer column that is not a
// plain column of a table, such as SUM OF SALARY for the sum of a column SALARY.
#pragma once

namespace sqlengine {

class QExpr;

// The size of a title buffer, its terminator included.
inline constexpr unsigned kTitleSize = 256;

// Appends the expression's title to the text in a buffer of kTitleSize bytes; appending stops
// where the buffer is full. Pieces are separated by single blanks, each nested title with its own
// leading blank; an expression whose operators add nothing (a comparison) adds nothing.
void RenderColumnTitle(const QExpr* expression, char* buffer);

} // namespace sqlengine
