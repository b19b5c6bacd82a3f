// Statement execution: running a compiled statement and binding the values of its parameters.
#pragma once

#include <cstdint>

#include "ulmex_abi.h"

namespace sqlengine {

class QStatement;

// Executes a compiled statement; errors are raised (0x3001 until execution is part of the
// engine).
void ExecuteStatement(QStatement* statement);
// Binds the values of a record to the statement's parameters, each descriptor naming its
// parameter by name (case-blind) or, unnamed, by position: a descriptor that names no parameter
// raises 0x2208; storing the values raises 0x3001 until execution is part of the engine.
void BindParams(QStatement* statement, const void* record, const FLDDesc* descriptors,
                std::uint16_t count);

} // namespace sqlengine
