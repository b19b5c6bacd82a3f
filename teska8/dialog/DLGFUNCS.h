// Trace numbers of the list and dialog modules: each module's number is that of its name in the
// library's own string table, each function's that of its name (DLGFUNCS.inc).
#pragma once

#include <windows.h>

#include "DBGTRACE.h"

enum DlgModule : UINT {
    MOD_DLGABOUT = 16387,
    MOD_DLGCLIP = 16388,
    MOD_DLGCMD = 16389,
    MOD_DLGCOL = 16390,
    MOD_DLGCOL2 = 16391,
    MOD_DLGCTL3D = 16392,
    MOD_DLGDIAL = 16393,
    MOD_DLGFILT = 16395,
    MOD_DLGGROUP = 16396,
    MOD_DLGHELP = 16397,
    MOD_DLGMAIL = 17104,
    MOD_DLGMAIN = 17105,
    MOD_DLGNC = 17107,
    MOD_DLGPOPUP = 17108,
    MOD_DLGPOS = 17109,
    MOD_DLGREPLY = 17111,
    MOD_DLGRFQ = 17112,
    MOD_DLGSBAR = 17113,
    MOD_DLGSTAT = 17115,
    MOD_DLGTABS = 17116,
    MOD_DLGVALID = 17118,
    MOD_DLGVLBOX = 17119,
    MOD_EFMAIN = 18401,
    MOD_VLBMAIN = 18411,
};

enum DlgFunction : UINT {
#define DBGFUNC(sym, num, text) sym = num,
#include "DLGFUNCS.inc"
#undef DBGFUNC
};
