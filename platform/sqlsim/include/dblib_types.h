/* Types and constants shared by the two DB-Library interfaces (ntwdblib.h, libsybdb.h). */
#pragma once

/* The vendor's names keep their spelling. */
/* NOLINTBEGIN(readability-identifier-naming) */

#include <stdint.h>

#if defined(_WIN32)
#define DBLIB_API __cdecl
#else
#define DBLIB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dbprocess DBPROCESS; /* opaque, validated by every call */
typedef struct loginrec LOGINREC;   /* opaque */
typedef int RETCODE;
typedef int32_t DBINT;
typedef unsigned char BYTE;
typedef int DBBOOL;

enum {
    FAIL = 0,
    SUCCEED = 1,
    NO_MORE_RESULTS = 2,
    MORE_ROWS = -1,
    REG_ROW = -1,
    NO_MORE_ROWS = -2,
    BUF_FULL = -3
};
enum { DBSETUSER = 2, DBSETPWD = 3 };
enum { INT_EXIT = 0, INT_CONTINUE = 1, INT_CANCEL = 2 }; /* error handler answers */

typedef int(DBLIB_API* DBERRHANDLE_PROC)(DBPROCESS* process, int severity, int dberr, int oserr,
                                         const char* dberrstr, const char* oserrstr);
typedef int(DBLIB_API* DBMSGHANDLE_PROC)(DBPROCESS* process, DBINT msgno, int msgstate,
                                         int severity, const char* msgtext, const char* srvname,
                                         const char* procname, unsigned short line);

/* Entry points common to both libraries, in the order the drivers bind them. */
DBERRHANDLE_PROC DBLIB_API dberrhandle(DBERRHANDLE_PROC handler);
DBMSGHANDLE_PROC DBLIB_API dbmsghandle(DBMSGHANDLE_PROC handler);
RETCODE DBLIB_API dbbind(DBPROCESS* process, int column, int vartype, DBINT varlen, BYTE* varaddr);
RETCODE DBLIB_API dbcmd(DBPROCESS* process, const char* text);
RETCODE DBLIB_API dbcancel(DBPROCESS* process);
RETCODE DBLIB_API dbclose(DBPROCESS* process);
DBINT DBLIB_API dbcollen(DBPROCESS* process, int column);
char* DBLIB_API dbcolname(DBPROCESS* process, int column);
int DBLIB_API dbcoltype(DBPROCESS* process, int column);
DBINT DBLIB_API dbconvert(DBPROCESS* process, int srctype, const BYTE* src, DBINT srclen,
                          int desttype, BYTE* dest, DBINT destlen);
DBINT DBLIB_API dbcount(DBPROCESS* process);
DBINT DBLIB_API dbdatlen(DBPROCESS* process, int column);
DBBOOL DBLIB_API dbdead(DBPROCESS* process);
RETCODE DBLIB_API dbfreebuf(DBPROCESS* process);
DBBOOL DBLIB_API dbhasretstat(DBPROCESS* process);
RETCODE DBLIB_API dbinit(void);
LOGINREC* DBLIB_API dblogin(void);
RETCODE DBLIB_API dbmoretext(DBPROCESS* process, DBINT size, const BYTE* text);
int DBLIB_API dbnextrow(DBPROCESS* process);
int DBLIB_API dbnumcols(DBPROCESS* process);
int DBLIB_API dbnumrets(DBPROCESS* process);
DBPROCESS* DBLIB_API dbopen(LOGINREC* login, const char* server);
RETCODE DBLIB_API dbresults(DBPROCESS* process);
BYTE* DBLIB_API dbretdata(DBPROCESS* process, int retnum);
DBINT DBLIB_API dbretlen(DBPROCESS* process, int retnum);
DBINT DBLIB_API dbretstatus(DBPROCESS* process);
RETCODE DBLIB_API dbrpcinit(DBPROCESS* process, const char* name, int options);
RETCODE DBLIB_API dbrpcparam(DBPROCESS* process, const char* name, BYTE status, int type,
                             DBINT maxlen, DBINT datalen, const BYTE* value);
RETCODE DBLIB_API dbrpcsend(DBPROCESS* process);
RETCODE DBLIB_API dbsetlname(LOGINREC* login, const char* value, int which);
RETCODE DBLIB_API dbsetlogintime(int seconds);
RETCODE DBLIB_API dbsetmaxprocs(int count);
RETCODE DBLIB_API dbsettime(int seconds);
RETCODE DBLIB_API dbsqlexec(DBPROCESS* process);
RETCODE DBLIB_API dbsqlok(DBPROCESS* process);
RETCODE DBLIB_API dbsqlsend(DBPROCESS* process);
BYTE* DBLIB_API dbtxptr(DBPROCESS* process, int column);
BYTE* DBLIB_API dbtxtimestamp(DBPROCESS* process, int column);
BYTE* DBLIB_API dbtxtsnewval(DBPROCESS* process);
RETCODE DBLIB_API dbuse(DBPROCESS* process, const char* database);
RETCODE DBLIB_API dbwritetext(DBPROCESS* process, const char* objname, const BYTE* textptr,
                              BYTE textptrlen, const BYTE* timestamp, int log, DBINT size,
                              const BYTE* text);

#ifdef __cplusplus
}
#endif

/* NOLINTEND(readability-identifier-naming) */
