#include "ERRMAN.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ABSTATE.h"
#include "DBGTRACE.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"

static_assert(sizeof(void*) == 4, "parameters travel as 32-bit values");

namespace {

constexpr UINT IDS_TME_LABEL = 16704;
constexpr UINT IDS_IGNORING_STARTUP_ERRORS = 16705;
constexpr UINT IDS_CAPTION_BASE = 16736;
constexpr UINT IDS_TME_CAPTION = 16724;
constexpr UINT kTmeTexts[6] = {16722, 16720, 16723, 16725, 16721, 16726};
constexpr size_t kCaptionSize = 81;
constexpr DWORD kNeutralLanguage = 0x400;
constexpr UINT kHelpDialog = 0x401D;
const char kCannotInitialize[] = "Cannot initialize";

struct ErrParam {
    LONG lKind; // 0: a text number; otherwise a text
    union {
        ULONG ulText;
        char szText[ERR_TEXT_SIZE];
    };
};

struct PendingError {
    LONG lCategory = ERR_NONE;
    ULONG ulMessage = 0;
    ULONG ulExtraFlags = 0;
    ULONG cParams = 0;
    ErrParam rgParams[ERR_PARAM_MAX];
};

PendingError pendingError;
LONG cIgnore = 0;
ULONG cStartupErrors = 0;
bool fTmeLoaded = false;
char* rglpszTme[6] = {};
char szTmeCaption[kCaptionSize] = "Error";

// Copies at most cbDest - 1 characters and always terminates.
void CopyCut(char* lpszDest, size_t cbDest, const char* lpszSrc) {
    const size_t cch = std::strlen(lpszSrc);
    const size_t cchCopy = cch < cbDest - 1 ? cch : cbDest - 1;
    std::memcpy(lpszDest, lpszSrc, cchCopy);
    lpszDest[cchCopy] = '\0';
}

bool AutoFlushError() {
    return !fDlgMainRunning || cUTLModalDialogs > 0;
}

UINT DecodeModalityFlags(char c) {
    switch (c | 0x20) {
    case 'b':
        return MB_SYSTEMMODAL;
    case 'c':
        return MB_TASKMODAL;
    }
    return MB_APPLMODAL;
}

UINT DecodeICONFlags(char c) {
    switch (c | 0x20) {
    case 'a':
        return MB_ICONHAND;
    case 'b':
        return MB_ICONQUESTION;
    case 'c':
        return MB_ICONEXCLAMATION;
    case 'd':
        return MB_ICONASTERISK;
    }
    return 0;
}

UINT DecodeMiscFlags(char c) {
    return (c | 0x20) == 'a' ? MB_NOFOCUS : 0;
}

UINT MapMBoxFlagsToBeepFlag(UINT uFlags) {
    return uFlags & MB_ICONMASK;
}

// NOLINTNEXTLINE(readability-identifier-naming)
const char* lstrstr(const char* lpszText, const char* lpszFind) {
    return std::strstr(lpszText, lpszFind);
}

// Replaces the first lpszPlaceholder in lpszText, cutting the result to the buffer.
void PatchString(char* lpszText, size_t cbText, const char* lpszPlaceholder,
                 const char* lpszReplacement) {
    const char* lpszAt = lstrstr(lpszText, lpszPlaceholder);
    if (!lpszAt) return;
    const size_t ichAt = static_cast<size_t>(lpszAt - lpszText);
    std::string patched(lpszText, ichAt);
    patched += lpszReplacement;
    patched += lpszAt + std::strlen(lpszPlaceholder);
    CopyCut(lpszText, cbText, patched.c_str());
}

std::string LanguageText(ULONG idText) {
    char* lpsz = UTLLoadString(hinstLanguage, idText);
    std::string text = *lpsz ? lpsz : "*****";
    UTLFreeString(lpsz);
    return text;
}

void ApplyPatchStrings(char* lpszText, size_t cbText) {
    for (ULONG i = 0; i < pendingError.cParams; ++i) {
        const char szPlaceholder[3] = {'^', static_cast<char>('0' + i), '\0'};
        const ErrParam& param = pendingError.rgParams[i];
        PatchString(lpszText, cbText, szPlaceholder,
                    param.lKind ? param.szText : LanguageText(param.ulText).c_str());
    }
}

HWND ResolveMBParent(HWND hwndOwner) {
    if (hwndOwner) return hwndOwner;
    const HWND hwndFocus = GetFocus();
    if (hwndFocus && GetWindowThreadProcessId(hwndFocus, nullptr) == GetCurrentThreadId())
        return hwndFocus;
    return nullptr;
}

void CALLBACK MBoxHelpCallBack(LPHELPINFO lpHelp) {
    UTL_CHECK(lpHelp);
    if (lpfnHelpOnControl)
        lpfnHelpOnControl(nullptr, kHelpDialog, static_cast<UINT>(lpHelp->dwContextId));
}

int ShowBox(HWND hwndOwner, const char* lpszText, const char* lpszCaption, UINT uFlags,
            ULONG ulHelpContext) {
    MSGBOXPARAMSA params{};
    params.cbSize = sizeof params;
    params.hwndOwner = hwndOwner;
    params.hInstance = hinstLanguage;
    params.lpszText = lpszText;
    params.lpszCaption = lpszCaption;
    params.dwStyle = uFlags;
    params.dwContextHelpId = ulHelpContext;
    params.lpfnMsgBoxCallback = MBoxHelpCallBack;
    params.dwLanguageId = kNeutralLanguage;
    MessageBeep(MapMBoxFlagsToBeepFlag(uFlags));
    return MessageBoxIndirectA(&params);
}

void RedrawIfDialogRuns(HWND hwndOwner) {
    if (hwndOwner && fDlgMainRunning)
        RedrawWindow(hwndOwner, nullptr, nullptr,
                     RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// Shown without allocating: the texts were loaded at start-up.
void DisplayTME(ULONG ulIndex) {
    DBG_FUNCTION(MOD_ERRMAN, FN_DisplayTME);
    if (!fTmeLoaded) ulIndex = TME_NO_START;
    if (ulIndex > TME_OTHER) ulIndex = TME_OTHER;
    const char* lpszText = rglpszTme[ulIndex] ? rglpszTme[ulIndex] : kCannotInitialize;
    if (DbgModuleOn(MOD_ERRMAN)) DbgTraceValue(MOD_ERRMAN, FN_DisplayTME, IDS_TME_LABEL, lpszText);
    ShowBox(nullptr, lpszText, szTmeCaption, MB_SYSTEMMODAL | MB_ICONHAND, kTmeTexts[ulIndex]);
}

void ClearPending() {
    pendingError.lCategory = ERR_NONE;
    pendingError.ulMessage = 0;
    pendingError.ulExtraFlags = 0;
    pendingError.cParams = 0;
}

// A caption or text that cannot be loaded is reported as the tight-memory error it stands for.
ULONG FlushAsTightMemory() {
    ClearPending();
    DisplayTME(TME_TEXT);
    return TME_TEXT;
}

void RaiseV(LONG lCategory, ULONG ulMessage, ULONG ulExtraFlags, va_list args) {
    DBG_FUNCTION(MOD_ERRMAN, FN_ErrRaiseErrorFlagsParam);
    if (cIgnore > 0 || lCategory == ERR_NONE || pendingError.lCategory > lCategory) return;
    if (lCategory == ERR_TIGHT_MEMORY) return ErrTightMemoryError(static_cast<LONG>(ulMessage));
    pendingError.lCategory = lCategory;
    pendingError.ulMessage = ulMessage;
    pendingError.ulExtraFlags = ulExtraFlags;
    pendingError.cParams = 0;
    while (pendingError.cParams < ERR_PARAM_MAX) {
        const ULONG_PTR value = va_arg(args, ULONG_PTR);
        if (!value) break;
        ErrParam& param = pendingError.rgParams[pendingError.cParams++];
        param.lKind = HIWORD(value) != 0;
        if (param.lKind)
            CopyCut(param.szText, sizeof param.szText, reinterpret_cast<const char*>(value));
        else
            param.ulText = LOWORD(value);
    }
    if (DbgModuleOn(MOD_ERRMAN)) {
        char sz[16];
        std::snprintf(sz, sizeof sz, "%lu", ulMessage);
        DbgTraceValue(MOD_ERRMAN, FN_ErrRaiseErrorFlagsParam, FN_ErrRaiseErrorFlagsParam, sz);
    }
    if (AutoFlushError()) ErrFlushError(1, nullptr);
}

} // namespace

UINT DecodeMessageFlags(char* lpszText) {
    if (std::strlen(lpszText) <= 5 || lpszText[0] != ':' || lpszText[4] != ':') return 0;
    const UINT uFlags = DecodeModalityFlags(lpszText[1]) | DecodeICONFlags(lpszText[2]) |
                        DecodeMiscFlags(lpszText[3]);
    std::memmove(lpszText, lpszText + 5, std::strlen(lpszText + 5) + 1);
    return uFlags;
}

void ErrRaiseError(LONG lCategory, ULONG ulMessage) {
    ErrRaiseErrorFlagsParam(lCategory, ulMessage, 0, 0);
}

void ErrRaiseErrorParam(LONG lCategory, ULONG ulMessage, ...) {
    va_list args;
    va_start(args, ulMessage);
    RaiseV(lCategory, ulMessage, 0, args);
    va_end(args);
}

void ErrRaiseErrorFlagsParam(LONG lCategory, ULONG ulMessage, ULONG ulExtraFlags, ...) {
    va_list args;
    va_start(args, ulExtraFlags);
    RaiseV(lCategory, ulMessage, ulExtraFlags, args);
    va_end(args);
}

void ErrTightMemoryError(LONG lIndex) {
    DBG_FUNCTION(MOD_ERRMAN, FN_ErrTightMemoryError);
    if (cIgnore > 0) return;
    pendingError.lCategory = ERR_TIGHT_MEMORY;
    pendingError.ulMessage = static_cast<ULONG>(lIndex);
    pendingError.cParams = 0;
    if (AutoFlushError()) ErrFlushError(1, nullptr);
}

ULONG ErrFlushError(LONG fShow, HWND hwndOwner) {
    DBG_FUNCTION(MOD_ERRMAN, FN_ErrFlushError);
    if (pendingError.lCategory == ERR_NONE) return 0;
    const ULONG ulMessage = pendingError.ulMessage;
    if (!fABInitialized && ++cStartupErrors > 1) {
        if (DbgModuleOn(MOD_ERRMAN))
            DbgTraceStrings(1, MOD_ERRMAN, FN_ErrFlushError, IDS_IGNORING_STARTUP_ERRORS);
        ClearPending();
        return 0;
    }
    if (!fShow) {
        ClearPending();
        return ulMessage;
    }
    if (pendingError.lCategory == ERR_TIGHT_MEMORY) {
        ClearPending();
        DisplayTME(ulMessage);
        return ulMessage;
    }
    char szCaption[kCaptionSize];
    if (LoadStringA(hinstLanguage, IDS_CAPTION_BASE + static_cast<UINT>(pendingError.lCategory),
                    szCaption, sizeof szCaption) <= 0)
        return FlushAsTightMemory();
    char szText[ERR_TEXT_SIZE];
    char* lpszLoaded = UTLLoadString(hinstLanguage, ulMessage);
    CopyCut(szText, sizeof szText, lpszLoaded);
    UTLFreeString(lpszLoaded);
    if (!szText[0]) return FlushAsTightMemory();
    const UINT uFlags = DecodeMessageFlags(szText) | pendingError.ulExtraFlags;
    ApplyPatchStrings(szText, sizeof szText);
    ClearPending();
    const HWND hwndParent = ResolveMBParent(hwndOwner);
    ShowBox(hwndParent, szText, szCaption, uFlags | MB_OK, ulMessage);
    RedrawIfDialogRuns(hwndParent);
    return ulMessage;
}

void ErrClearError() {
    DBG_FUNCTION(MOD_ERRMAN, FN_ErrClearError);
    ClearPending();
}

LONG ErrPushIgnoreErrors() {
    DBG_FUNCTION(MOD_ERRMAN, FN_ErrPushIgnoreErrors);
    UTL_CHECK(cIgnore != LONG_MAX, cIgnore);
    return ++cIgnore;
}

LONG ErrPopIgnoreErrors() {
    DBG_FUNCTION(MOD_ERRMAN, FN_ErrPopIgnoreErrors);
    if (cIgnore <= 0) {
        cIgnore = 0;
        UTL_ASSERT(false);
        return 0;
    }
    return --cIgnore;
}

int ErrRaiseQuestion(HWND hwndOwner, ULONG idText, ULONG idCaption, UINT uFlags) {
    return ErrRaiseQuestionParam(hwndOwner, idText, idCaption, uFlags, 0);
}

int ErrRaiseQuestionParam(HWND hwndOwner, ULONG idText, ULONG idCaption, UINT uFlags, ...) {
    DBG_FUNCTION(MOD_ERRMAN, FN_ErrRaiseQuestionParam);
    const char* rglpszParams[ERR_PARAM_MAX];
    size_t cParams = 0, cchParams = 0;
    va_list args;
    va_start(args, uFlags);
    while (cParams < ERR_PARAM_MAX) {
        const char* lpsz = va_arg(args, const char*);
        if (!lpsz) break;
        rglpszParams[cParams++] = lpsz;
        cchParams += std::strlen(lpsz);
    }
    va_end(args);
    char* lpszCaption = UTLLoadString(hinstLanguage, idCaption);
    char* lpszText = UTLLoadString(hinstLanguage, idText);
    int result = -1;
    const size_t cbBuffer = std::strlen(lpszText) + cchParams + 1;
    char* lpszBuffer = nullptr;
    if (!*lpszText) {
        ErrTightMemoryError(TME_TEXT);
    } else if (!(lpszBuffer = static_cast<char*>(UTLMemAlloc(static_cast<ULONG>(cbBuffer), 1)))) {
        ErrTightMemoryError(TME_ALLOCATION);
    } else {
        std::strcpy(lpszBuffer, lpszText);
        for (size_t i = 0; i < cParams; ++i) {
            const char szPlaceholder[3] = {'^', static_cast<char>('0' + i), '\0'};
            PatchString(lpszBuffer, cbBuffer, szPlaceholder, rglpszParams[i]);
        }
        const HWND hwndParent = ResolveMBParent(hwndOwner);
        result = ShowBox(hwndParent, lpszBuffer, lpszCaption, uFlags | MB_ICONQUESTION, idText);
        RedrawIfDialogRuns(hwndParent);
        UTLMemFree(lpszBuffer);
    }
    UTLFreeString(lpszText);
    UTLFreeString(lpszCaption);
    return result ? result : -1;
}

void ErrPatchString(char* lpszText, size_t cbText, const char* lpszReplacement) {
    PatchString(lpszText, cbText, "^0", lpszReplacement);
}

void ErrDeinitializeErrorManager() {
    DBG_FUNCTION(MOD_ERRMAN, FN_ErrDeinitializeErrorManager);
    ErrFlushError(1, nullptr);
    for (char*& lpsz : rglpszTme) {
        UTLFreeString(lpsz);
        lpsz = nullptr;
    }
    fTmeLoaded = false;
}

LONG ErrInitializeErrorManager() {
    DBG_FUNCTION(MOD_ERRMAN, FN_ErrInitializeErrorManager);
    if (fTmeLoaded) return 1;
    for (size_t i = 0; i < std::size(kTmeTexts); ++i) {
        rglpszTme[i] = UTLLoadString(hinstLanguage, kTmeTexts[i]);
        if (!*rglpszTme[i]) {
            ErrDeinitializeErrorManager();
            ErrTightMemoryError(TME_NO_START);
            return 0;
        }
    }
    char szCaption[kCaptionSize];
    if (LoadStringA(hinstLanguage, IDS_TME_CAPTION, szCaption, sizeof szCaption) <= 0) {
        ErrDeinitializeErrorManager();
        ErrTightMemoryError(TME_TEXT);
        return 0;
    }
    std::strcpy(szTmeCaption, szCaption);
    fTmeLoaded = true;
    return 1;
}
