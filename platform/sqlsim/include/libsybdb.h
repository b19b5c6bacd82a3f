/* LIBSYBDB.DLL: the Sybase DB-Library interface (46 entry points). */
#pragma once

/* The vendor's names keep their spelling. */
/* NOLINTBEGIN(readability-identifier-naming) */

#include "dblib_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bind codes. */
enum {
    SYB_TINYBIND = 1,
    SYB_SMALLBIND = 2,
    SYB_INTBIND = 3,
    SYB_TEXTBIND = 4,
    SYB_BINARYBIND = 6,
    SYB_BITBIND = 8,
    SYB_DATETIMEBIND = 9,
    SYB_MONEYBIND = 10,
    SYB_FLT8BIND = 11,
    SYB_NTBSTRINGBIND = 13,
    SYB_VARYBINBIND = 15,
    SYB_SMALLDATETIBIND = 16,
    SYB_SMALLMONEYBIND = 17,
    SYB_REALBIND = 18,
    SYB_NUMERICBIND = 19,
    SYB_DECIMALBIND = 20
};
enum { SYB_DBTEXTLIMIT = 7, SYB_DBTEXTSIZE = 17 };
enum { DBRESULT = 1, DBTIMEOUT = 3 };
enum {
    INT_TIMEOUT = 3
}; /* an error handler's answer: cancel the timed-out batch, keep the process */

void DBLIB_API dbexit(void);
void DBLIB_API dbloginfree(LOGINREC* login);
RETCODE DBLIB_API dbpoll(DBPROCESS* process, long milliseconds, DBPROCESS** ready, int* reason);
RETCODE DBLIB_API dbsetopt(DBPROCESS* process, int option, const char* param, int number);
RETCODE DBLIB_API dbsetversion(int version);

#ifdef __cplusplus
}
#endif

/* NOLINTEND(readability-identifier-naming) */
