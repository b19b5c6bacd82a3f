// The developer's trace of the address book, switched in the WIN.INI section "teska8 Debug".
#pragma once

#include <windows.h>

// Module numbers: each is the number of the module's name in the own string table.
enum DbgModule : UINT {
    MOD_ABINTL = 16384,
    MOD_TESKA8 = 16385,
    MOD_CMDPARSE = 16386,
    MOD_ERRMAN = 18402,
    MOD_MPIDLG = 18403,
    MOD_MPIMAIN = 18404,
    MOD_MPIUTIL = 18405,
    MOD_PREMAIN = 18406,
    MOD_PREUTIL = 18407,
    MOD_UTLASERT = 18408,
    MOD_UTLMEM = 18409,
    MOD_UTLMISC = 18410,
};

enum DbgFunction : UINT {
#define DBGFUNC(sym, num, text) sym = num,
#include "DBGFUNCS.inc"
#undef DBGFUNC
};

// Texts of the own string table used by the trace and its callers.
inline constexpr UINT IDS_DBG_INITIALIZING = 16432;
inline constexpr UINT IDS_DBG_TERMINATING = 16433;
inline constexpr UINT IDS_DBG_NOT_DEINITIALIZED = 16434;

inline constexpr int DBG_MODULE_COUNT = 44;
inline constexpr size_t DBG_FILE_MAX = 29;

// The trace output as the file dialog shows it.
enum DbgOutputKind : int { DBG_OUT_AUX = 3002, DBG_OUT_PRN = 3003, DBG_OUT_FILE = 3004 };

struct DbgSwitches {
    int fDebug = 0;
    int fEntry = 0;
    int fExit = 0;
    int fMsgs = 1;
    int rgfModules[DBG_MODULE_COUNT] = {};
};

struct DbgState {
    DbgSwitches sw;
    USHORT usDepth = 0;
    char szFile[DBG_FILE_MAX + 1] = "aux";
    int nKind = DBG_OUT_FILE;
    // Set while the library's entry point runs; then a refused trace file only holds its box.
    bool fHoldBoxes = false;
    bool fBoxHeld = false;
};

inline DbgState dbgState;

// Position of a module in the fixed order, -1 when the number names none.
int DbgModuleIndex(UINT idModule);
// The module's name at that position, "" outside the table.
const char* DbgModuleName(int iModule);
// true when tracing is on for the module.
bool DbgModuleOn(UINT idModule);

// Reads the switches and the trace file from WIN.INI's "teska8 Debug".
void DbgReadSettings();
// While boxes are held (under the loader lock, where a box can hang the process), a trace file
// that cannot be opened is reported to the debugger and its box kept for DbgShowHeldBox.
void DbgHoldBoxes(bool fHold);
// Shows a kept box once; nothing when none is kept.
void DbgShowHeldBox();
// Trace lines while tracing is on (the callers test the module's switch): a function's entry
// and exit; a window procedure's message; a label and up to five texts of the own module by
// number; a label, a second label and a text.
void DbgTraceEnter(UINT idModule, UINT idFunction);
void DbgTraceExit(UINT idModule, UINT idFunction);
void DbgTraceMsgProc(UINT idModule, UINT idFunction, HWND hwnd, UINT uMsg, WPARAM wParam,
                     LPARAM lParam);
void DbgTraceStrings(int cTexts, UINT idModule, UINT idLabel, ...);
void DbgTraceValue(UINT idModule, UINT idLabel, UINT idLabel2, const char* lpszText);
// Runs the developer's trace configuration dialog while tracing is on (one at a time); answers
// the dialog's result, 0 when none ran.
INT_PTR DbgConfigureDialog();

// The window message's name, or null when the table has none.
const char* DbgMessageName(UINT uMsg);

// The protocol of a traced function: depth, entry line and, on every way out, exit line.
class DbgScope {
public:
    DbgScope(UINT idModule, UINT idFunction) noexcept;
    DbgScope(UINT idModule, UINT idFunction, HWND hwnd, UINT uMsg, WPARAM wParam,
             LPARAM lParam) noexcept;
    ~DbgScope();
    DbgScope(const DbgScope&) = delete;
    DbgScope& operator=(const DbgScope&) = delete;

private:
    UINT idModule_;
    UINT idFunction_;
};

#define DBG_FUNCTION(module, function) const DbgScope dbgScope_(module, function)
#define DBG_MSGPROC(module, function, hwnd, msg, wp, lp)                                           \
    const DbgScope dbgScope_(module, function, hwnd, msg, wp, lp)
