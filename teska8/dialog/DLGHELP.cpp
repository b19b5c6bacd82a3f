// Help: the help file of the language in use and the hidden window that owns every help call.
#include "DLGHELP.h"

#include <cstdio>
#include <cstring>

#include "ABSTATE.h"
#include "CMDPARSE.h"
#include "DBGTRACE.h"
#include "DLGFUNCS.h"
#include "ERRMAN.h"
#include "PREMAIN.h"
#include "UTLASERT.h"
#include "UTLMISC.h"

namespace {

// Finds one help file for the current language, makes a hidden window and sends WinHelp calls in
// that window's name. DlgHelpInitialize fills szHelpFile and then creates hwndHelp; the topic
// calls ask DlgHelpAvailable first and do nothing without both. A topic's context number is put
// together from the dialog and control ids. DlgHelpDeinitialize also serves as the clean-up of a
// failed start.
constexpr UINT kHelpFilePattern = 16552;
constexpr ULONG kMsgNoHelpFile = 17430;
constexpr ULONG kMsgNoHelpWindow = 17431;
constexpr char kDebugSection[] = "teska8 Debug";
constexpr char kShowContexts[] = "show-helpcontexts";
constexpr char kContextCaption[] = "*DEBUG* Address Book - Help Context ID *DEBUG*";

char szHelpFile[MAX_PATH] = "";
bool classRegistered = false;
HWND hwndHelp = nullptr;

BOOL CallWinHelp(const char* lpszFile, UINT uCommand, ULONG_PTR dwData) {
    if (lpfnDlgHelpWinHelp) return lpfnDlgHelpWinHelp(hwndHelp, lpszFile, uCommand, dwData);
    return WinHelpA(hwndHelp, lpszFile, uCommand, dwData);
}

// The first place the help file is: the language library's folder, the library's own folder,
// then the current folder.
bool FindHelpFile(const char* lpszName) {
    if (hinstLanguage &&
        FileWithDLLInstance(hinstLanguage, lpszName, szHelpFile, sizeof szHelpFile))
        return true;
    if (FileWithDLLInstance(hinstAB, lpszName, szHelpFile, sizeof szHelpFile)) return true;
    if (UTLCheckFileExistance(lpszName)) {
        std::snprintf(szHelpFile, sizeof szHelpFile, "%s", lpszName);
        return true;
    }
    szHelpFile[0] = '\0';
    return false;
}

bool MakeHelpWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = HelpWndProc;
    wc.hInstance = hinstAB;
    wc.lpszClassName = kHelpWindowClass;
    // Kept apart from hwndHelp, so that DlgHelpDeinitialize can unregister the class even when the
    // window could not be made.
    classRegistered = RegisterClassA(&wc) != 0;
    if (!classRegistered) return false;
    hwndHelp = CreateWindowExA(0, kHelpWindowClass, "", WS_POPUP, -1, -1, 0, 0, nullptr, nullptr,
                               hinstAB, nullptr);
    return hwndHelp != nullptr;
}

} // namespace

LONG DlgHelpInitialize() {
    DBG_FUNCTION(MOD_DLGHELP, FN_DlgHelpInitialize);
    const char* lpszCode = CmdParseLanguageCode();
    if (std::strlen(lpszCode) != 2) return UTLAssertFail(__FILE__, __LINE__), 0;
    char szPreferred[MAX_PATH] = "";
    if (PreGetHelpFile(lpszCode, szPreferred, sizeof szPreferred) &&
        UTLCheckFileExistance(szPreferred)) {
        std::snprintf(szHelpFile, sizeof szHelpFile, "%s", szPreferred);
    } else {
        char* lpszPattern = UTLLoadString(hinstAB, kHelpFilePattern);
        if (!*lpszPattern) {
            UTLFreeString(lpszPattern);
            ErrTightMemoryError(TME_TEXT);
            return 0;
        }
        char szName[MAX_PATH];
        // The loaded string is the format itself, so the resource text may take no argument but
        // one string, the language code.
        std::snprintf(szName, sizeof szName, lpszPattern, lpszCode);
        UTLFreeString(lpszPattern);
        if (!FindHelpFile(szName)) {
            DlgHelpDeinitialize();
            ErrRaiseErrorParam(ERR_NOTICE, kMsgNoHelpFile, szName, 0);
            return 0;
        }
    }
    if (!MakeHelpWindow()) {
        // szHelpFile is already set here; without the clean-up DlgHelpAvailable would find a file
        // without a window and assert.
        DlgHelpDeinitialize();
        ErrRaiseError(ERR_NOTICE, kMsgNoHelpWindow);
        return 0;
    }
    return 1;
}

void DlgHelpDeinitialize() {
    DBG_FUNCTION(MOD_DLGHELP, FN_DlgHelpDeinitialize);
    if (classRegistered) {
        if (hwndHelp) {
            // HELP_QUIT has to go out while its window still exists, because WinHelp knows its
            // clients by their window.
            CallWinHelp(nullptr, HELP_QUIT, 0);
            DestroyWindow(hwndHelp);
            hwndHelp = nullptr;
        }
        UnregisterClassA(kHelpWindowClass, hinstAB);
        classRegistered = false;
    }
    szHelpFile[0] = '\0';
}

LONG DlgHelpAvailable() {
    const bool fFile = szHelpFile[0] != '\0';
    if (fFile && classRegistered && hwndHelp) return 1;
    // File, class and window come and go together; having some of them but not the others is a
    // broken state.
    if (fFile || classRegistered || hwndHelp) UTLAssertFail(__FILE__, __LINE__);
    return 0;
}

const char* DlgHelpFile() {
    return szHelpFile;
}

void DlgHelpOnAddressBook() {
    DlgHelpOnDialog(nullptr, kAboutDialog);
}

void DlgHelpHelpOnHelp() {
    if (DlgHelpAvailable()) CallWinHelp(nullptr, HELP_HELPONHELP, 0);
}

void DlgHelpOnDialog(HWND, UINT idDialog) {
    DBG_FUNCTION(MOD_DLGHELP, FN_DlgHelpOnDialog);
    if (!DlgHelpAvailable() || idDialog >= 0x10000) return;
    // The dialog id becomes the high word, hence the 16-bit limit above: dialog 16386 (0x4002)
    // gives 0x40020000.
    const DWORD dwContext = static_cast<DWORD>(idDialog) << 16;
    DisplayHelpContext(hwndHelp, dwContext);
    CallWinHelp(szHelpFile, HELP_CONTEXT, dwContext);
}

void DlgHelpOnControl(HWND, UINT idDialog, UINT idControl) {
    DBG_FUNCTION(MOD_DLGHELP, FN_DlgHelpOnControl);
    if (idDialog >= 0x10000 || idControl >= 0x10000) return (void)UTLAssertFail(__FILE__, __LINE__);
    if (!DlgHelpAvailable()) return;
    // Dialog 16386 with control 1 gives 0x40020001, so a control's topic never shares a number
    // with its dialog's unless the control id is 0.
    const DWORD dwContext = static_cast<DWORD>(idDialog) << 16 | idControl;
    DisplayHelpContext(hwndHelp, dwContext);
    CallWinHelp(szHelpFile, HELP_CONTEXTPOPUP, dwContext);
}

void DisplayHelpContext(HWND hwnd, DWORD dwContext) {
    // Read once, at the first call; later changes of the profile have no effect. The default
    // differs from "on", so a missing entry means off.
    static const bool fShow = [] {
        char szValue[31] = "";
        GetProfileStringA(kDebugSection, kShowContexts, "xxxxx", szValue, sizeof szValue);
        return lstrcmpiA(szValue, "on") == 0;
    }();
    char szContext[16];
    std::snprintf(szContext, sizeof szContext, "%#08lx", static_cast<unsigned long>(dwContext));
    if (dbgState.sw.fDebug && DbgModuleOn(MOD_DLGHELP))
        DbgTraceValue(MOD_DLGHELP, FN_DisplayHelpContext, FN_DisplayHelpContext, szContext);
    if (fShow) MessageBoxA(hwnd, szContext, kContextCaption, MB_OK);
}

LONG FileWithDLLInstance(HINSTANCE hinst, const char* lpszName, char* lpszPath, ULONG cbPath) {
    char szModule[MAX_PATH];
    const DWORD cch = GetModuleFileNameA(hinst, szModule, sizeof szModule);
    const char* lpszSlash = nullptr;
    // CharNextA steps over double-byte characters whole, so a trail byte equal to a backslash is
    // not taken for a separator. A cch of 0 or of the full buffer size means a failed or cut path,
    // and the loop is skipped.
    for (const char* lpch = szModule; cch && cch < sizeof szModule && *lpch; lpch = CharNextA(lpch))
        if (*lpch == '\\') lpszSlash = lpch;
    if (!lpszSlash) {
        UTLAssertFail(__FILE__, __LINE__);
        std::memset(lpszPath, 0, cbPath);
        return 0;
    }
    // The 1 keeps the backslash: in C:\AB\x.dll it stands at index 5, so six characters are copied
    // before the name.
    const int cchDir = static_cast<int>(lpszSlash - szModule + 1);
    const int cchPath = std::snprintf(lpszPath, cbPath, "%.*s%s", cchDir, szModule, lpszName);
    // snprintf answers the length it wanted, so a value of cbPath or more means the path was cut.
    // The buffer is then zeroed and the caller finds an empty path.
    if (cchPath < 0 || static_cast<ULONG>(cchPath) >= cbPath || !UTLCheckFileExistance(lpszPath)) {
        std::memset(lpszPath, 0, cbPath);
        return 0;
    }
    return 1;
}

LRESULT CALLBACK HelpWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}
