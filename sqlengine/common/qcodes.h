// Engine codes and error contexts that the query engine raises itself, beside the core's.
#pragma once

#include "ulmex_abi.h"

namespace sqlengine {

inline constexpr DBIResult QERR_FREEDSTMT = 0x2706;        // call on a statement being freed
inline constexpr DBIResult QERR_READONLYPROP = 0x2906;     // property cannot be set
inline constexpr DBIResult QERR_NOROOT = 0x2E51;           // statement without its root
inline constexpr DBIResult QERR_POOLCORRUPT = 0x2E6B;      // parse-node pool damaged
inline constexpr DBIResult QERR_PARSEDEFAULT = 0x3303;     // default code of a posted parse error
inline constexpr DBIResult QERR_SYNTAX = 0x2E5D;           // unexpected token
inline constexpr DBIResult QERR_KEYWORDSYNTAX = 0x2A12;    // syntax error near a keyword
inline constexpr DBIResult QERR_ENDOFTEXT = 0x2E9F;        // text ended early or was empty
inline constexpr DBIResult QERR_TYPEERROR = 0x2E5F;        // an expression that does not type
inline constexpr DBIResult QERR_TEXTTABLE = 0x2EB4;        // a text table (RODAVADU) in a query
inline constexpr DBIResult QERR_UNKNOWNCOLUMN = 0x2736;    // a column no table in scope has
inline constexpr DBIResult QERR_NAMETOOLONG = 0x2737;      // a table name of over 260 characters
inline constexpr DBIResult QERR_CALLBACKREFUSED = 0x2EAA;  // the client refused; or an unknown
                                                           // qualifier of qualifier.*
inline constexpr DBIResult QERR_JOINFORM = 0x2EB5;         // a join with USING or without ON
inline constexpr DBIResult QERR_NOTGROUPED = 0x2EB3;       // a column outside the grouping
inline constexpr DBIResult QERR_COLUMNNOTGROUPED = 0x2EAF; // a selected column not grouped
inline constexpr DBIResult QERR_AGGREGATEMIX = 0x2EB7;     // aggregates and columns, no GROUP BY
inline constexpr DBIResult QERR_BLOBORDER = 0x2E96;        // GROUP BY or ORDER BY on a BLOB
inline constexpr DBIResult QERR_BADORDER = 0x2EAC;         // an ORDER BY item naming no column
inline constexpr DBIResult QERR_UNIONDISTINCT = 0x2EB6;    // DISTINCT on a later UNION member
inline constexpr DBIResult QERR_UNBOUND = 0x2EA0;          // a parameter without a value
inline constexpr DBIResult QERR_BADTABLENAME = 0x2703;     // a table name the statement cannot use
inline constexpr DBIResult QERR_NOSUCHFIELD = 0x2E48;      // ALTER TABLE drops a missing column
inline constexpr DBIResult QERR_AUTOINCASSIGN = 0x2EB8;    // a value assigned to an AUTOINC field
inline constexpr DBIResult QERR_MASTERKEYCHANGE = 0x2EB9;  // key change of a referential master
inline constexpr DBIResult QERR_SECONDROW = 0x2EB2;        // a scalar subquery gave two rows

// Contexts of the texts saved with an error.
inline constexpr std::uint16_t QCTX_QUOTEDTEXT = 0x3F0B;    // the statement text near the error
inline constexpr std::uint16_t QCTX_LINENUMBER = 0x3F19;    // the line of the error
inline constexpr std::uint16_t QCTX_UNSUPPORTED = 0x3F1A;   // a construct the engine does not run
inline constexpr std::uint16_t QCTX_COLUMN = 4;             // the name of an unknown column
inline constexpr std::uint16_t QCTX_DATABASEALIAS = 0x3F15; // an alias that names no database
inline constexpr std::uint16_t QCTX_TABLENAME = 0x3F0D;     // a table's name
inline constexpr std::uint16_t QCTX_FIELDNAME = 0x3F0E;     // a field's name
inline constexpr std::uint16_t QCTX_INDEXNAME = 0x3F12;     // an index's name

} // namespace sqlengine
