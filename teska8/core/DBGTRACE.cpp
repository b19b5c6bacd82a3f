#include "DBGTRACE.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ABSTATE.h"

namespace {

constexpr const char* kSection = "teska8 Debug";
constexpr const char* kAbsent = "xxxxx";
constexpr size_t kRunMax = 79;
constexpr size_t kLabelMax = 79;

struct ModuleEntry {
    UINT id;
    const char* name;
};

// The fixed order of the configuration dialog's check boxes and of the WIN.INI keys.
constexpr ModuleEntry kModules[DBG_MODULE_COUNT] = {
    {16384, "ABINTL"},   {16385, "teska8"},  {16386, "CMDPARSE"}, {16387, "DLGABOUT"},
    {16388, "DLGCLIP"},  {16389, "DLGCMD"},  {16390, "DLGCOL"},   {16391, "DLGCOL2"},
    {16392, "DLGCTL3D"}, {16393, "DLGDIAL"}, {16394, "DLGEDIT"},  {16395, "DLGFILT"},
    {16396, "DLGGROUP"}, {16397, "DLGHELP"}, {16398, "DLGIMP"},   {16399, "DLGIO"},
    {17104, "DLGMAIL"},  {17105, "DLGMAIN"}, {17106, "DLGNAME"},  {17107, "DLGNC"},
    {17108, "DLGPOPUP"}, {17109, "DLGPOS"},  {17110, "DLGPRINT"}, {17111, "DLGREPLY"},
    {17112, "DLGRFQ"},   {17113, "DLGSBAR"}, {17114, "DLGSHARE"}, {17115, "DLGSTAT"},
    {17116, "DLGTABS"},  {17117, "DLGUSER"}, {17118, "DLGVALID"}, {17119, "DLGVLBOX"},
    {18400, "EFLIST"},   {18401, "EFMAIN"},  {18402, "ERRMAN"},   {18403, "MPIDLG"},
    {18404, "MPIMAIN"},  {18405, "MPIUTIL"}, {18406, "PREMAIN"},  {18407, "PREUTIL"},
    {18408, "UTLASERT"}, {18409, "UTLMEM"},  {18410, "UTLMISC"},  {18411, "VLBMAIN"},
};

struct MessageName {
    UINT msg;
    const char* name;
};

#define MSGNAME(m)                                                                                 \
    { m, #m }
constexpr UINT WM_POWER_ = 0x0048;
const MessageName kMessageNames[] = {
    MSGNAME(WM_ACTIVATE),
    MSGNAME(WM_ACTIVATEAPP),
    MSGNAME(WM_ASKCBFORMATNAME),
    MSGNAME(WM_CANCELMODE),
    MSGNAME(WM_CHANGECBCHAIN),
    MSGNAME(WM_CHAR),
    MSGNAME(WM_CHILDACTIVATE),
    MSGNAME(WM_CLEAR),
    MSGNAME(WM_CLOSE),
    MSGNAME(WM_COMMAND),
    MSGNAME(WM_COMPACTING),
    MSGNAME(WM_COMPAREITEM),
    MSGNAME(WM_COPY),
    MSGNAME(WM_CREATE),
    MSGNAME(WM_CUT),
    MSGNAME(WM_DEADCHAR),
    MSGNAME(WM_DELETEITEM),
    MSGNAME(WM_DESTROY),
    MSGNAME(WM_DESTROYCLIPBOARD),
    MSGNAME(WM_DEVMODECHANGE),
    MSGNAME(WM_DRAWCLIPBOARD),
    MSGNAME(WM_DRAWITEM),
    MSGNAME(WM_DROPFILES),
    MSGNAME(WM_ENABLE),
    MSGNAME(WM_ENDSESSION),
    MSGNAME(WM_ENTERIDLE),
    MSGNAME(WM_ERASEBKGND),
    MSGNAME(WM_FONTCHANGE),
    MSGNAME(WM_GETDLGCODE),
    MSGNAME(WM_GETFONT),
    MSGNAME(WM_GETMINMAXINFO),
    MSGNAME(WM_GETTEXT),
    MSGNAME(WM_GETTEXTLENGTH),
    MSGNAME(WM_HSCROLL),
    MSGNAME(WM_HSCROLLCLIPBOARD),
    MSGNAME(WM_ICONERASEBKGND),
    MSGNAME(WM_INITDIALOG),
    MSGNAME(WM_INITMENU),
    MSGNAME(WM_INITMENUPOPUP),
    MSGNAME(WM_KEYDOWN),
    MSGNAME(WM_KEYUP),
    MSGNAME(WM_KILLFOCUS),
    MSGNAME(WM_LBUTTONDBLCLK),
    MSGNAME(WM_LBUTTONDOWN),
    MSGNAME(WM_LBUTTONUP),
    MSGNAME(WM_MBUTTONDBLCLK),
    MSGNAME(WM_MBUTTONDOWN),
    MSGNAME(WM_MBUTTONUP),
    MSGNAME(WM_MDIACTIVATE),
    MSGNAME(WM_MDICASCADE),
    MSGNAME(WM_MDICREATE),
    MSGNAME(WM_MDIDESTROY),
    MSGNAME(WM_MDIGETACTIVE),
    MSGNAME(WM_MDIICONARRANGE),
    MSGNAME(WM_MDIMAXIMIZE),
    MSGNAME(WM_MDINEXT),
    MSGNAME(WM_MDIRESTORE),
    MSGNAME(WM_MDISETMENU),
    MSGNAME(WM_MDITILE),
    MSGNAME(WM_MEASUREITEM),
    MSGNAME(WM_MENUCHAR),
    MSGNAME(WM_MENUSELECT),
    MSGNAME(WM_MOUSEACTIVATE),
    MSGNAME(WM_MOUSEMOVE),
    MSGNAME(WM_MOVE),
    MSGNAME(WM_NCACTIVATE),
    MSGNAME(WM_NCCALCSIZE),
    MSGNAME(WM_NCCREATE),
    MSGNAME(WM_NCDESTROY),
    MSGNAME(WM_NCHITTEST),
    MSGNAME(WM_NCLBUTTONDBLCLK),
    MSGNAME(WM_NCLBUTTONDOWN),
    MSGNAME(WM_NCLBUTTONUP),
    MSGNAME(WM_NCMBUTTONDBLCLK),
    MSGNAME(WM_NCMBUTTONDOWN),
    MSGNAME(WM_NCMBUTTONUP),
    MSGNAME(WM_NCMOUSEMOVE),
    MSGNAME(WM_NCPAINT),
    MSGNAME(WM_NCRBUTTONDBLCLK),
    MSGNAME(WM_NCRBUTTONDOWN),
    MSGNAME(WM_NCRBUTTONUP),
    MSGNAME(WM_NEXTDLGCTL),
    MSGNAME(WM_NULL),
    MSGNAME(WM_PAINT),
    MSGNAME(WM_PAINTCLIPBOARD),
    MSGNAME(WM_PALETTECHANGED),
    MSGNAME(WM_PALETTEISCHANGING),
    MSGNAME(WM_PARENTNOTIFY),
    MSGNAME(WM_PASTE),
    {WM_POWER_, "WM_POWER"},
    MSGNAME(WM_QUERYDRAGICON),
    MSGNAME(WM_QUERYENDSESSION),
    MSGNAME(WM_QUERYNEWPALETTE),
    MSGNAME(WM_QUERYOPEN),
    MSGNAME(WM_QUEUESYNC),
    MSGNAME(WM_QUIT),
    MSGNAME(WM_RBUTTONDBLCLK),
    MSGNAME(WM_RBUTTONDOWN),
    MSGNAME(WM_RBUTTONUP),
    MSGNAME(WM_RENDERALLFORMATS),
    MSGNAME(WM_RENDERFORMAT),
    MSGNAME(WM_SETCURSOR),
    MSGNAME(WM_SETFOCUS),
    MSGNAME(WM_SETFONT),
    MSGNAME(WM_SETREDRAW),
    MSGNAME(WM_SETTEXT),
    MSGNAME(WM_SHOWWINDOW),
    MSGNAME(WM_SIZE),
    MSGNAME(WM_SIZECLIPBOARD),
    MSGNAME(WM_SPOOLERSTATUS),
    MSGNAME(WM_SYSCHAR),
    MSGNAME(WM_SYSCOLORCHANGE),
    MSGNAME(WM_SYSCOMMAND),
    MSGNAME(WM_SYSDEADCHAR),
    MSGNAME(WM_SYSKEYDOWN),
    MSGNAME(WM_SYSKEYUP),
    MSGNAME(WM_TIMECHANGE),
    MSGNAME(WM_TIMER),
    MSGNAME(WM_UNDO),
    MSGNAME(WM_VSCROLL),
    MSGNAME(WM_VSCROLLCLIPBOARD),
    MSGNAME(WM_WINDOWPOSCHANGED),
    MSGNAME(WM_WINDOWPOSCHANGING),
    MSGNAME(WM_WININICHANGE),
};
#undef MSGNAME
static_assert(std::size(kMessageNames) == 124);

enum class Indent { kEntry, kExit, kOther };

std::string OwnString(UINT id) {
    char sz[kLabelMax + 1];
    const int cch = LoadStringA(hinstAB, id, sz, sizeof sz);
    return std::string(sz, cch > 0 ? static_cast<size_t>(cch) : 0);
}

std::string Hex(ULONG_PTR value) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "%#08lx", static_cast<unsigned long>(value));
    return sz;
}

std::string Header(UINT idModule, Indent indent) {
    const int iModule = DbgModuleIndex(idModule);
    char szName[9];
    std::snprintf(szName, sizeof szName, "%-8.8s", iModule >= 0 ? kModules[iModule].name : "");
    char szDepth[8];
    std::snprintf(szDepth, sizeof szDepth, "%02d", dbgState.usDepth);
    std::string line = std::string("\r(") + szName + ":" + szDepth + ") ";
    const size_t cRun = dbgState.usDepth < kRunMax ? dbgState.usDepth : kRunMax;
    switch (indent) {
    case Indent::kEntry:
        line += std::string(cRun, '=') + ">";
        break;
    case Indent::kExit:
        line += "<" + std::string(cRun, '=');
        break;
    case Indent::kOther:
        line += std::string(cRun + 1 < kRunMax ? cRun + 1 : kRunMax, ' ');
        break;
    }
    return line + " ";
}

bool IsName(const char* lpszValue, const char* lpszName) {
    const std::string colon = std::string(lpszName) + ":";
    return lstrcmpiA(lpszValue, lpszName) == 0 || lstrcmpiA(lpszValue, colon.c_str()) == 0;
}

constexpr const char* kOpenFailure = "Cannot open requested file.  Disabling debug tracing.";

void ShowOpenFailure() {
    MessageBoxA(nullptr, kOpenFailure, "Address Book - Debug Facility Error",
                MB_ICONERROR | (InSendMessage() ? MB_TASKMODAL : 0));
}

// Under the loader lock a box can hang the process: the refusal goes to the debugger and the
// box waits for DbgShowHeldBox.
void RefuseTraceFile() {
    if (!dbgState.fHoldBoxes) return ShowOpenFailure();
    OutputDebugStringA(kOpenFailure);
    OutputDebugStringA("\r\n");
    dbgState.fBoxHeld = true;
}

// Appends text to the trace output, opened and closed around it so that device names work.
void Emit(const std::string& text) {
    if (dbgState.nKind == DBG_OUT_PRN) std::strcpy(dbgState.szFile, "prn");
    if (dbgState.nKind == DBG_OUT_AUX) std::strcpy(dbgState.szFile, "aux");
    dbgState.nKind = DBG_OUT_FILE;
    FILE* file = dbgState.szFile[0] ? std::fopen(dbgState.szFile, "ab") : nullptr;
    if (!file) {
        dbgState.sw.fDebug = 0;
        std::strcpy(dbgState.szFile, "aux");
        RefuseTraceFile();
        OutputDebugStringA(text.c_str());
        return;
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

void WriteLine(const std::string& line) {
    if (dbgState.sw.fDebug) Emit(line + "\r\n");
}

bool IniSwitch(const char* lpszKey) {
    char sz[DBG_FILE_MAX + 1];
    GetProfileStringA(kSection, lpszKey, kAbsent, sz, sizeof sz);
    return lstrcmpiA(sz, "on") == 0;
}

void ReadTraceFile() {
    char sz[DBG_FILE_MAX + 1];
    GetProfileStringA(kSection, "debug-file", kAbsent, sz, sizeof sz);
    if (std::strcmp(sz, kAbsent) == 0) {
        dbgState.szFile[0] = '\0';
    } else if (IsName(sz, "AUX")) {
        std::strcpy(dbgState.szFile, "aux");
    } else if (IsName(sz, "PRN")) {
        std::strcpy(dbgState.szFile, "prn");
    } else if (sz[0]) {
        std::strcpy(dbgState.szFile, sz);
        Emit("*** =====> Entering Address Book <===== ***\r\n");
    }
}

} // namespace

int DbgModuleIndex(UINT idModule) {
    for (int i = 0; i < DBG_MODULE_COUNT; ++i)
        if (kModules[i].id == idModule) return i;
    return -1;
}

const char* DbgModuleName(int iModule) {
    return iModule >= 0 && iModule < DBG_MODULE_COUNT ? kModules[iModule].name : "";
}

bool DbgModuleOn(UINT idModule) {
    const int i = DbgModuleIndex(idModule);
    return i >= 0 && dbgState.sw.rgfModules[i];
}

const char* DbgMessageName(UINT uMsg) {
    for (const MessageName& entry : kMessageNames)
        if (entry.msg == uMsg) return entry.name;
    return nullptr;
}

void DbgHoldBoxes(bool fHold) {
    dbgState.fHoldBoxes = fHold;
}

void DbgShowHeldBox() {
    if (!dbgState.fBoxHeld) return;
    dbgState.fBoxHeld = false;
    ShowOpenFailure();
}

void DbgReadSettings() {
    dbgState.sw.fDebug = IniSwitch("debug");
    if (!dbgState.sw.fDebug) return;
    ReadTraceFile();
    dbgState.sw.fMsgs = IniSwitch("dbgmsgs");
    if (IniSwitch("dbgcalls")) {
        dbgState.sw.fEntry = dbgState.sw.fExit = 1;
    } else {
        dbgState.sw.fEntry = IniSwitch("dbgentry");
        dbgState.sw.fExit = IniSwitch("dbgexit");
    }
    for (int i = 0; i < DBG_MODULE_COUNT; ++i) {
        char szKey[16];
        std::strcpy(szKey, kModules[i].name);
        CharLowerA(szKey);
        dbgState.sw.rgfModules[i] = IniSwitch(szKey);
    }
}

void DbgTraceEnter(UINT idModule, UINT idFunction) {
    if (!dbgState.sw.fDebug) return;
    WriteLine(Header(idModule, Indent::kEntry) + OwnString(idFunction));
}

void DbgTraceExit(UINT idModule, UINT idFunction) {
    if (!dbgState.sw.fDebug) return;
    WriteLine(Header(idModule, Indent::kExit) + OwnString(idFunction));
}

void DbgTraceMsgProc(UINT idModule, UINT idFunction, HWND hwnd, UINT uMsg, WPARAM wParam,
                     LPARAM lParam) {
    if (!dbgState.sw.fDebug) return;
    const char* lpszMsg = DbgMessageName(uMsg);
    WriteLine(Header(idModule, Indent::kEntry) + OwnString(idFunction) + " - h:" +
              Hex(reinterpret_cast<ULONG_PTR>(hwnd)) + " m:" + (lpszMsg ? lpszMsg : Hex(uMsg)) +
              " w:" + Hex(wParam) + " l:" + Hex(static_cast<ULONG_PTR>(lParam)));
}

void DbgTraceStrings(int cTexts, UINT idModule, UINT idLabel, ...) {
    if (!dbgState.sw.fDebug || cTexts < 1) return;
    std::string line = Header(idModule, Indent::kOther) + OwnString(idLabel) + ":  ";
    va_list args;
    va_start(args, idLabel);
    for (int i = 0; i < cTexts && i < 5; ++i)
        line += (i ? " \"" : "\"") + OwnString(va_arg(args, UINT)) + "\"";
    va_end(args);
    WriteLine(line);
}

void DbgTraceValue(UINT idModule, UINT idLabel, UINT idLabel2, const char* lpszText) {
    if (!dbgState.sw.fDebug) return;
    WriteLine(Header(idModule, Indent::kOther) + OwnString(idLabel) + ":  \"" +
              OwnString(idLabel2) + "\" \"" + (lpszText ? lpszText : "") + "\"");
}

DbgScope::DbgScope(UINT idModule, UINT idFunction) noexcept
    : idModule_(idModule), idFunction_(idFunction) {
    ++dbgState.usDepth;
    if (dbgState.sw.fEntry && DbgModuleOn(idModule)) DbgTraceEnter(idModule, idFunction);
}

DbgScope::DbgScope(UINT idModule, UINT idFunction, HWND hwnd, UINT uMsg, WPARAM wParam,
                   LPARAM lParam) noexcept
    : idModule_(idModule), idFunction_(idFunction) {
    ++dbgState.usDepth;
    if (dbgState.sw.fEntry && DbgModuleOn(idModule))
        DbgTraceMsgProc(idModule, idFunction, hwnd, uMsg, wParam, lParam);
}

DbgScope::~DbgScope() {
    if (dbgState.sw.fExit && DbgModuleOn(idModule_)) DbgTraceExit(idModule_, idFunction_);
    --dbgState.usDepth;
}

// ---- Run-time configuration ----------------------------------------------------------------

namespace {

constexpr int IDD_DBG_FILE = 16384;
constexpr int IDD_DBG_CONFIG = 16385;

enum : int {
    IDC_FILE_CANCEL = 3000,
    IDC_FILE_EDIT = 3006,
    IDC_FILE_OK = 3007,
    IDC_CFG_CANCEL = 3100,
    IDC_CFG_CLEAR = 3101,
    IDC_CFG_FILE = 3102,
    IDC_CFG_ENTRY = 3103,
    IDC_CFG_EXIT = 3104,
    IDC_CFG_INVERT = 3105,
    IDC_CFG_MSGS = 3106,
    IDC_CFG_OK = 3109,
    IDC_CFG_SET = 3110,
    IDC_CFG_MODULE0 = 3200,
};

bool fConfigOpen = false;

void CenterOnScreen(HWND hwnd) {
    RECT rc;
    GetWindowRect(hwnd, &rc);
    const int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
    SetWindowPos(hwnd, nullptr, (GetSystemMetrics(SM_CXSCREEN) - cx) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - cy) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

struct FileDialogState {
    bool fChanged = false;
};

int KindOfName(const char* lpszName) {
    if (IsName(lpszName, "aux")) return DBG_OUT_AUX;
    if (IsName(lpszName, "prn")) return DBG_OUT_PRN;
    return DBG_OUT_FILE;
}

void ApplyFileDialog(HWND hwnd) {
    if (IsDlgButtonChecked(hwnd, DBG_OUT_AUX)) {
        std::strcpy(dbgState.szFile, "aux");
    } else if (IsDlgButtonChecked(hwnd, DBG_OUT_PRN)) {
        std::strcpy(dbgState.szFile, "prn");
    } else {
        GetDlgItemTextA(hwnd, IDC_FILE_EDIT, dbgState.szFile, sizeof dbgState.szFile);
    }
    dbgState.nKind = DBG_OUT_FILE;
    if (!dbgState.szFile[0]) {
        std::strcpy(dbgState.szFile, "aux");
        return;
    }
    Emit(KindOfName(dbgState.szFile) == DBG_OUT_FILE
             ? "*** =====> Opening new Address Book trace file <===== ***\r\n"
             : "");
}

INT_PTR CALLBACK FileDialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    auto* state = reinterpret_cast<FileDialogState*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    switch (uMsg) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        CenterOnScreen(hwnd);
        CheckRadioButton(hwnd, DBG_OUT_AUX, DBG_OUT_FILE, KindOfName(dbgState.szFile));
        SendDlgItemMessageA(hwnd, IDC_FILE_EDIT, EM_LIMITTEXT, DBG_FILE_MAX, 0);
        SetDlgItemTextA(hwnd, IDC_FILE_EDIT, dbgState.szFile);
        reinterpret_cast<FileDialogState*>(lParam)->fChanged = false;
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case DBG_OUT_AUX:
        case DBG_OUT_PRN:
        case DBG_OUT_FILE:
            state->fChanged = true;
            return TRUE;
        case IDC_FILE_EDIT:
            if (HIWORD(wParam) == EN_CHANGE) state->fChanged = true;
            return TRUE;
        case IDOK:
        case IDC_FILE_OK:
            if (state->fChanged) ApplyFileDialog(hwnd);
            EndDialog(hwnd, IDOK);
            return TRUE;
        case IDCANCEL:
        case IDC_FILE_CANCEL:
            EndDialog(hwnd, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

void ShowSwitches(HWND hwnd, const DbgSwitches& sw) {
    for (int i = 0; i < DBG_MODULE_COUNT; ++i)
        CheckDlgButton(hwnd, IDC_CFG_MODULE0 + i, sw.rgfModules[i] ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hwnd, IDC_CFG_ENTRY, sw.fEntry ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hwnd, IDC_CFG_EXIT, sw.fExit ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hwnd, IDC_CFG_MSGS, sw.fMsgs ? BST_CHECKED : BST_UNCHECKED);
}

int* SwitchOfControl(DbgSwitches& sw, int id) {
    if (id >= IDC_CFG_MODULE0 && id < IDC_CFG_MODULE0 + DBG_MODULE_COUNT)
        return &sw.rgfModules[id - IDC_CFG_MODULE0];
    switch (id) {
    case IDC_CFG_ENTRY:
        return &sw.fEntry;
    case IDC_CFG_EXIT:
        return &sw.fExit;
    case IDC_CFG_MSGS:
        return &sw.fMsgs;
    }
    return nullptr;
}

INT_PTR CALLBACK ConfigDialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    auto* work = reinterpret_cast<DbgSwitches*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    switch (uMsg) {
    case WM_INITDIALOG:
        SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
        CenterOnScreen(hwnd);
        ShowSwitches(hwnd, *reinterpret_cast<DbgSwitches*>(lParam));
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (int* pf = SwitchOfControl(*work, id)) {
            *pf = !*pf;
            ShowSwitches(hwnd, *work);
            return TRUE;
        }
        switch (id) {
        case IDC_CFG_CLEAR:
        case IDC_CFG_SET:
        case IDC_CFG_INVERT:
            for (int& f : work->rgfModules)
                f = id == IDC_CFG_SET ? 1 : id == IDC_CFG_CLEAR ? 0 : !f;
            ShowSwitches(hwnd, *work);
            return TRUE;
        case IDC_CFG_FILE: {
            FileDialogState state;
            DialogBoxParamA(hinstAB, MAKEINTRESOURCEA(IDD_DBG_FILE), hwnd, FileDialogProc,
                            reinterpret_cast<LPARAM>(&state));
            return TRUE;
        }
        case IDOK:
        case IDC_CFG_OK:
            dbgState.sw.fEntry = work->fEntry;
            dbgState.sw.fExit = work->fExit;
            dbgState.sw.fMsgs = work->fMsgs;
            std::memcpy(dbgState.sw.rgfModules, work->rgfModules, sizeof work->rgfModules);
            EndDialog(hwnd, IDOK);
            return TRUE;
        case IDCANCEL:
        case IDC_CFG_CANCEL:
            EndDialog(hwnd, IDCANCEL);
            return TRUE;
        }
        break;
    }
    }
    return FALSE;
}

} // namespace

INT_PTR DbgConfigureDialog() {
    if (!dbgState.sw.fDebug) return 0;
    if (fConfigOpen) {
        MessageBoxA(nullptr,
                    "Only one instance of the 'Debug Configuration' dialog box can be active.",
                    "Address Book/DBG (Debug Facility Error)", MB_TASKMODAL | MB_ICONERROR);
        return 0;
    }
    fConfigOpen = true;
    DbgSwitches work = dbgState.sw;
    const INT_PTR result = DialogBoxParamA(hinstAB, MAKEINTRESOURCEA(IDD_DBG_CONFIG), nullptr,
                                           ConfigDialogProc, reinterpret_cast<LPARAM>(&work));
    fConfigOpen = false;
    return result;
}
