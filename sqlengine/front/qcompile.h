// The steps of preparing and executing a statement that later layers of the engine provide.
#pragma once

#include "qparsetree.h"
#include "qstatement.h"

namespace sqlengine {

// Compiles a parse tree into the statement; errors are raised.
void CompileStatement(QStatement* statement, ParseNode* tree);
// Executes a compiled statement; errors are raised.
void ExecuteStatement(QStatement* statement);
// Binds the values of a record to the statement's parameters; errors are raised.
void BindParams(QStatement* statement, const void* record, const FLDDesc* descriptors,
                std::uint16_t count);

} // namespace sqlengine
