// The steps of preparing and executing a statement that later layers of the engine provide.
#pragma once

#include "qparsetree.h"
#include "qstatement.h"

namespace sqlengine {

// Compiles a parse tree into the statement; refusals are raised (today every tree, 0x3001).
void CompileStatement(QStatement* statement, ParseNode* tree);
// Executes a compiled statement; errors are raised (today 0x3001).
void ExecuteStatement(QStatement* statement);
// Binds the values of a record to the statement's parameters; a descriptor that names no
// parameter raises 0x2208 and binding values raises 0x3001 for now.
void BindParams(QStatement* statement, const void* record, const FLDDesc* descriptors,
                std::uint16_t count);

} // namespace sqlengine
