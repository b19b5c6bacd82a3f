// The statement property table of QGetProp and QSetProp.
#pragma once

#include <cstdint>

#include "qstatement.h"

namespace sqlengine {

// Reads a property into the buffer; *needed receives the length the value needs, also when
// the buffer is too short (0x2E70).
DBIResult GetStatementProp(QStatement& statement, std::uint32_t property, void* buffer,
                           std::uint16_t bufferLength, std::uint16_t* needed);
DBIResult SetStatementProp(QStatement& statement, std::uint32_t property, std::uintptr_t value);

} // namespace sqlengine
