// Engine codes and error contexts that the query engine raises itself, beside the core's.
#pragma once

#include "ulmex_abi.h"

namespace sqlengine {

inline constexpr DBIResult QERR_FREEDSTMT = 0x2706;     // call on a statement being freed
inline constexpr DBIResult QERR_READONLYPROP = 0x2906;  // property cannot be set
inline constexpr DBIResult QERR_NOROOT = 0x2E51;        // statement without its root
inline constexpr DBIResult QERR_POOLCORRUPT = 0x2E6B;   // parse-node pool damaged
inline constexpr DBIResult QERR_PARSEDEFAULT = 0x3303;  // default code of a posted parse error
inline constexpr DBIResult QERR_SYNTAX = 0x2E5D;        // unexpected token
inline constexpr DBIResult QERR_KEYWORDSYNTAX = 0x2A12; // syntax error near a keyword
inline constexpr DBIResult QERR_ENDOFTEXT = 0x2E9F;     // text ended early or was empty

// Contexts of the texts saved with an error.
inline constexpr std::uint16_t QCTX_QUOTEDTEXT = 0x3F0B;  // the statement text near the error
inline constexpr std::uint16_t QCTX_LINENUMBER = 0x3F19;  // the line of the error
inline constexpr std::uint16_t QCTX_UNSUPPORTED = 0x3F1A; // a construct the engine does not run

} // namespace sqlengine
