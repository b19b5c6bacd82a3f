#include "UTLASERT.h"

#include <cstdio>
#include <string>

#include "DBGTRACE.h"

namespace {

constexpr UINT IDS_FILE_LINE = 16464;
constexpr UINT IDS_NOT_IMPLEMENTED = 16465;
constexpr UINT IDS_NOT_IMPLEMENTED_AT = 16466;

// A box switch decided once per process from WIN.INI.
struct BoxSwitch {
    bool fRead = false;
    bool fOn = false;
};

BoxSwitch assertBoxes;
BoxSwitch notImplementedBoxes;

// With the trace's master switch on, boxes show unless the key says "off"; with it off, only
// when it says "on". lpszFallback is read when lpszKey is absent.
bool BoxesOn(BoxSwitch& box, const char* lpszKey, const char* lpszFallback) {
    if (box.fRead) return box.fOn;
    char sz[32];
    GetProfileStringA("teska8 Debug", lpszKey, "xxxxx", sz, sizeof sz);
    if (lpszFallback && lstrcmpA(sz, "xxxxx") == 0)
        GetProfileStringA("teska8 Debug", lpszFallback, "xxxxx", sz, sizeof sz);
    box.fOn = dbgState.sw.fDebug ? lstrcmpiA(sz, "off") != 0 : lstrcmpiA(sz, "on") == 0;
    box.fRead = true;
    return box.fOn;
}

std::string FileLine(const char* lpszFile, USHORT usLine) {
    char sz[MAX_PATH + 16];
    std::snprintf(sz, sizeof sz, "%s - %d", lpszFile ? lpszFile : "", usLine);
    return sz;
}

} // namespace

int UTLAssertFail(const char* lpszFile, USHORT usLine) {
    DBG_FUNCTION(MOD_UTLASERT, FN_UTLAssertFail);
    if (DbgModuleOn(MOD_UTLASERT))
        DbgTraceValue(MOD_UTLASERT, FN_UTLAssertFail, IDS_FILE_LINE,
                      FileLine(lpszFile, usLine).c_str());
    if (!BoxesOn(assertBoxes, "show-asserts", nullptr)) return 0;
    char szText[MAX_PATH + 160];
    std::snprintf(szText, sizeof szText,
                  "Assertion Failed (%s:%d)\r\n\r\nAbort -> Enter Debugger\r\nRetry -> Keep "
                  "Going\r\nIgnore -> Supress Future Asserts",
                  lpszFile ? lpszFile : "", usLine);
    const int id = MessageBoxA(GetActiveWindow(), szText, "Address Book",
                               MB_SYSTEMMODAL | MB_ABORTRETRYIGNORE);
    switch (id) {
    case IDABORT:
        DebugBreak();
        return 0;
    case IDIGNORE:
        assertBoxes.fOn = false;
        break;
    }
    return id;
}

int UTLNotImplemented(const char* lpszFeature, const char* lpszFile, USHORT usLine) {
    DBG_FUNCTION(MOD_UTLASERT, FN_UTLNotImplemented);
    if (DbgModuleOn(MOD_UTLASERT)) {
        DbgTraceValue(MOD_UTLASERT, FN_UTLNotImplemented, IDS_NOT_IMPLEMENTED,
                      lpszFeature ? lpszFeature : "");
        DbgTraceValue(MOD_UTLASERT, FN_UTLNotImplemented, IDS_NOT_IMPLEMENTED_AT,
                      FileLine(lpszFile, usLine).c_str());
    }
    if (!BoxesOn(notImplementedBoxes, "show-notimplementedmsg", "show-notimpementedmsg")) return 0;
    char szText[2 * MAX_PATH + 64];
    std::snprintf(szText, sizeof szText, "Not Implemented (%s)\r\nLocation (%s:%d)",
                  lpszFeature ? lpszFeature : "", lpszFile ? lpszFile : "", usLine);
    return MessageBoxA(GetActiveWindow(), szText, "Address Book", MB_OK);
}
