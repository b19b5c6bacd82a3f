// The engine codes the drivers answer beyond those the engine core names.
#pragma once

#include "ulmex_abi.h"

namespace sqldrv {

// Names the result codes that the driver framework answers beyond those of the engine core. They
// are compile-time constants, so they can stand in constexpr tables such as the one MapReturnCode
// searches. Callers receive the number and not the name, so changing a value changes what the
// library answers. The list keeps no strict numeric order: 0x2707 stands after 0x272E, and 0x2514
// after 0x2751, so look through all of it before adding a code.
inline constexpr DBIResult DBIERR_REQUIREDMISSING = 0x2604;
inline constexpr DBIResult DBIERR_FIELDISBLANK = 0x260C;
inline constexpr DBIResult DBIERR_INDEXUNSUPPORTED = 0x2715;
inline constexpr DBIResult DBIERR_CHECKUNSUPPORTED = 0x2716;
inline constexpr DBIResult DBIERR_VALUECUT = 0x2723;
inline constexpr DBIResult DBIERR_INVALIDINDEXNAME = 0x2726;
inline constexpr DBIResult DBIERR_BLOBROWSET = 0x272E; // an open BLOB the transfer does not hold
inline constexpr DBIResult DBIERR_UNKNOWNTABLETYPE = 0x2707;
inline constexpr DBIResult DBIERR_LOGINFAILED = 0x2734;
inline constexpr DBIResult DBIERR_INVALIDFIELDNAME = 0x2736;
inline constexpr DBIResult DBIERR_INVALIDTABLENAME = 0x2737;
inline constexpr DBIResult DBIERR_MULTIPLERESULTS = 0x2749;
inline constexpr DBIResult DBIERR_NOPROCEDURENAME = 0x2751;
inline constexpr DBIResult DBIERR_TOOMANYFIELDS = 0x2514;
inline constexpr DBIResult DBIERR_ROWLIMIT = 0x251C;
inline constexpr DBIResult DBIERR_TIMEOUT = 0x2809;
inline constexpr DBIResult DBIERR_DEADLOCK = 0x280F;
inline constexpr DBIResult DBIERR_ACTIVETRANSACTION = 0x2810;
inline constexpr DBIResult DBIERR_NOACTIVETRANSACTION = 0x2811;
inline constexpr DBIResult DBIERR_READONLYDB = 0x2905;
inline constexpr DBIResult DBIERR_NOSQLRIGHTS = 0x2908;
inline constexpr DBIResult DBIERR_BLOBNOTFIELD = 0x2A01; // not a BLOB field, or no BLOB fields
inline constexpr DBIResult DBIERR_BLOBOPENED = 0x2A02;
inline constexpr DBIResult DBIERR_BLOBNOTOPENED = 0x2A03;
inline constexpr DBIResult DBIERR_CONNECTIONBUSY = 0x2A13;
inline constexpr DBIResult DBIERR_CONNECTIONLOST = 0x2C0B;
inline constexpr DBIResult DBIERR_SERVERNOTFOUND = 0x2C0D;
inline constexpr DBIResult DBIERR_NOSUCHKEY = 0x2D01;
inline constexpr DBIResult DBIERR_CANCELLED = 0x2E68;
inline constexpr DBIResult DBIERR_CLIENTUNAVAILABLE = 0x3005;
// Serves twice: captured server messages are stored under this code, and MapReturnCode writes a
// trace line when MapServerError answers it.
inline constexpr DBIResult DBIERR_UNMAPPEDSQLERROR = 0x3303;
inline constexpr DBIResult DBIERR_WRONGDRIVERNAME = 0x3E01;
// SqlDrvInit answers this when the caller asks for another interface version than 300.
inline constexpr DBIResult DBIERR_WRONGVERSION = 0x3E02;
inline constexpr DBIResult DBIERR_WRONGDRIVERTYPE = 0x3E04;

} // namespace sqldrv
