/* NTWDBLIB.DLL: the Microsoft DB-Library interface (45 entry points). */
#pragma once

/* The vendor's names keep their spelling. */
/* NOLINTBEGIN(readability-identifier-naming) */

#include "dblib_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bind codes. */
enum {
    TINYBIND = 1,
    SMALLBIND = 2,
    INTBIND = 3,
    TEXTBIND = 4,
    BINARYBIND = 5,
    BITBIND = 6,
    DATETIMEBIND = 7,
    MONEYBIND = 8,
    FLT8BIND = 9,
    NTBSTRINGBIND = 11,
    VARYBINBIND = 13,
    FLT4BIND = 14,
    SMALLMONEYBIND = 15,
    SMALLDATETIBIND = 16,
    DECIMALBIND = 19,
    NUMERICBIND = 20
};
enum { DBTEXTLIMIT = 4, DBTEXTSIZE = 5 };

DBBOOL DBLIB_API dbdataready(DBPROCESS* process);
void DBLIB_API dbfreelogin(LOGINREC* login);
RETCODE DBLIB_API dbsetopt(DBPROCESS* process, int option, const char* param);
void DBLIB_API dbwinexit(void);

#ifdef __cplusplus
}
#endif

/* NOLINTEND(readability-identifier-naming) */
