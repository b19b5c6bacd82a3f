// The statement property table of QGetProp and QSetProp.
#pragma once

#include <cstdint>

#include "qstatement.h"

namespace sqlengine {

// Reads a property into the buffer; *needed receives the length the value needs, also when
// the buffer is too short (0x2E70). A property of a query read from another statement kind
// answers 0x2A04, an unknown one 0x3001.
DBIResult GetStatementProp(QStatement& statement, std::uint32_t property, void* buffer,
                           std::uint16_t bufferLength, std::uint16_t* needed);
// Sets a property from the value (a number, a text's address or a record's address, as the
// property takes it): 0, 0x2906 for one that cannot be set, 0x3001 for one the engine does not
// take, 0x2702 for a refused value; unknown properties are accepted without effect.
DBIResult SetStatementProp(QStatement& statement, std::uint32_t property, std::uintptr_t value);

} // namespace sqlengine
