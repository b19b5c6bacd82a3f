#include "PREMAIN.h"

#include <commctrl.h>
#include <mapiutil.h>
#include <mapix.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "ABSTATE.h"
#include "CMDPARSE.h"
#include "DBGTRACE.h"
#include "ERRMAN.h"
#include "MPIDLG.h"
#include "MPIMAIN.h"
#include "MPIUTIL.h"
#include "PREUTIL.h"
#include "REGPATH.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"

namespace {

constexpr ULONG ERR_PRE_ROOT = 16948;
constexpr ULONG ERR_PRE_COPY = 16953;
constexpr ULONG QST_PRE_REPLACE = 19040;
constexpr ULONG IDS_PRE_QUESTION_CAPTION = 19043;
constexpr const char* kBookPrefix = "AB.";
constexpr const char* kColumnPrefix = "CO.";
// The name part of a book key: '\' would nest keys and '%' starts an escape, so both are
// written as escapes, and the mapping reads back to the name it was made from.
constexpr const char* kEscapedBackslash = "%5C";
constexpr const char* kEscapedPercent = "%25";

// Trees of an earlier product, removed before the root is opened.
constexpr const char* kOldTrees[] = {
    "Software\\Ostrel\\HQM.Address Book UI",
    "Software\\Ostrel\\HQM Address Book",
    "Software\\Ostrel\\Address Book - User Interface",
};

char szProfile[PRE_NAME_SIZE];

// A name of the language library; empty (and reported) when the text is missing.
std::string LanguageName(UINT id) {
    char* lpsz = UTLLoadString(hinstLanguage, id);
    std::string name = lpsz;
    UTLFreeString(lpsz);
    if (name.empty()) ErrTightMemoryError(TME_TEXT);
    return name;
}

HKEY OpenPath(const char* lpszPath) {
    HKEY hkRoot;
    const char* lpszSubkey = SplitRegistryPath(lpszPath, &hkRoot);
    return lpszSubkey ? PreOpenKey(hkRoot, lpszSubkey, 1) : nullptr;
}

} // namespace

HKEY PreOpenABRootKey() {
    DBG_FUNCTION(MOD_PREMAIN, FN_PreOpenABRootKey);
    for (const char* lpszOld : kOldTrees) PreDeleteSubKey(HKEY_CURRENT_USER, lpszOld);
    return OpenPath(PRE_ROOT_PATH);
}

LONG PreInitialize() {
    DBG_FUNCTION(MOD_PREMAIN, FN_PreInitialize);
    hkeyPreRoot = PreOpenABRootKey();
    if (hkeyPreRoot) return 1;
    ErrRaiseError(ERR_OPERATION, ERR_PRE_ROOT);
    return 0;
}

void PreDeinitialize() {
    DBG_FUNCTION(MOD_PREMAIN, FN_PreDeinitialize);
    PreCloseKey(hkeyPreRoot);
    hkeyPreRoot = nullptr;
}

bool PreBuildABKey(char* lpszBuffer, size_t cbBuffer, const char* lpszName, const char* lpszHexId) {
    UTL_CHECK(lpszBuffer && lpszName && lpszHexId, false);
    std::string key = std::string(kBookPrefix) + lpszHexId + ".";
    for (const char* lpsz = lpszName; *lpsz; ++lpsz) {
        if (*lpsz == '\\') {
            key += kEscapedBackslash;
        } else if (*lpsz == '%') {
            key += kEscapedPercent;
        } else {
            if (IsDBCSLeadByte(static_cast<BYTE>(*lpsz)) && lpsz[1]) key += *lpsz++;
            key += *lpsz;
        }
    }
    if (key.size() >= cbBuffer || key.size() >= PRE_NAME_SIZE) return false;
    std::strcpy(lpszBuffer, key.c_str());
    return true;
}

HKEY PreOpenABKey(HKEY hkeyParent, const char* lpszName, const char* lpszHexId, LONG fCreate) {
    DBG_FUNCTION(MOD_PREMAIN, FN_PreOpenABKey);
    char szKey[PRE_NAME_SIZE];
    if (!PreBuildABKey(szKey, sizeof szKey, lpszName, lpszHexId)) return nullptr;
    return PreOpenKey(hkeyParent, szKey, fCreate);
}

LONG PreDeleteABSettings(HKEY hkeyParent, const char* lpszName, const char* lpszHexId) {
    DBG_FUNCTION(MOD_PREMAIN, FN_PreOpenABKey);
    char szKey[PRE_NAME_SIZE];
    if (!PreBuildABKey(szKey, sizeof szKey, lpszName, lpszHexId)) return 0;
    return PreDeleteSubKey(hkeyParent, szKey);
}

bool KeyHasPrefix(const char* lpszText, const char* lpszPrefix, const char** lplpszRest) {
    const size_t cch = std::strlen(lpszPrefix);
    if (!lpszText || std::strncmp(lpszText, lpszPrefix, cch) != 0 || !lpszText[cch]) return false;
    if (lplpszRest) *lplpszRest = lpszText + cch;
    return true;
}

bool PreIsABKey(char* lpszKeyName, char** lplpszName, char** lplpszHexId) {
    const char* lpszRest;
    if (!KeyHasPrefix(lpszKeyName, kBookPrefix, &lpszRest)) return false;
    char* lpszHex = const_cast<char*>(lpszRest);
    char* lpszPoint = std::strchr(lpszHex, '.');
    UTL_CHECK(lpszPoint && lpszPoint[1], false);
    *lpszPoint = '\0';
    // The name comes back as it was before it was escaped; a '%' that starts no escape (as
    // keys of earlier versions may hold) stays as it is.
    char* lpszName = lpszPoint + 1;
    char* lpszOut = lpszName;
    for (const char* lpsz = lpszName; *lpsz;) {
        if (std::strncmp(lpsz, kEscapedBackslash, 3) == 0) {
            *lpszOut++ = '\\';
            lpsz += 3;
        } else if (std::strncmp(lpsz, kEscapedPercent, 3) == 0) {
            *lpszOut++ = '%';
            lpsz += 3;
        } else {
            *lpszOut++ = *lpsz++;
        }
    }
    *lpszOut = '\0';
    if (lplpszName) *lplpszName = lpszName;
    if (lplpszHexId) *lplpszHexId = lpszHex;
    return true;
}

void PreBuildColKey(char* lpszBuffer, ULONG ulTag) {
    std::strcpy(lpszBuffer, kColumnPrefix);
    PreConvertPropTagToString(ulTag, lpszBuffer + std::strlen(kColumnPrefix));
}

HKEY PreOpenColKey(HKEY hkeyBook, ULONG ulTag, LONG fCreate) {
    DBG_FUNCTION(MOD_PREMAIN, FN_PreOpenColKey);
    char szKey[16];
    PreBuildColKey(szKey, ulTag);
    return PreOpenKey(hkeyBook, szKey, fCreate);
}

bool PreIsColKey(const char* lpszKeyName, const char** lplpszTag) {
    return KeyHasPrefix(lpszKeyName, kColumnPrefix, lplpszTag);
}

HKEY PreCopyABSettings(HWND hwndOwner, HKEY hkeyRoot, HKEY hkeySource, const char*,
                       const char* lpszNewName, const char* lpszHexId) {
    DBG_FUNCTION(MOD_PREMAIN, FN_PreCopyABSettings);
    char szKey[PRE_NAME_SIZE];
    if (!hkeyRoot || !hkeySource || !PreBuildABKey(szKey, sizeof szKey, lpszNewName, lpszHexId)) {
        ErrRaiseErrorParam(ERR_OPERATION, ERR_PRE_COPY, lpszNewName ? lpszNewName : "", 0);
        return nullptr;
    }
    if (PreKeyExists(hkeyRoot, szKey)) {
        if (ErrRaiseQuestionParam(hwndOwner, QST_PRE_REPLACE, IDS_PRE_QUESTION_CAPTION, MB_YESNO,
                                  lpszNewName, nullptr) != IDYES)
            return nullptr;
        PreDeleteSubKey(hkeyRoot, szKey);
    }
    const HKEY hkeyNew = PreOpenKey(hkeyRoot, szKey, 1);
    if (hkeyNew && PreCopyKey(hkeySource, hkeyNew)) return hkeyNew;
    if (hkeyNew) {
        PreCloseKey(hkeyNew);
        PreDeleteSubKey(hkeyRoot, szKey);
    }
    ErrRaiseErrorParam(ERR_OPERATION, ERR_PRE_COPY, lpszNewName, 0);
    return nullptr;
}

LONG PreSaveDefaultABInfo(const char* lpszName, const char* lpszHexId) {
    DBG_FUNCTION(MOD_PREMAIN, FN_PreDefaults);
    const std::string valueName = LanguageName(IDS_PRE_DEFAULT_BOOK);
    char szKey[PRE_NAME_SIZE];
    if (valueName.empty() || !PreBuildABKey(szKey, sizeof szKey, lpszName, lpszHexId)) return 0;
    return PreSetStringValue(hkeyPreRoot, valueName.c_str(), szKey);
}

ABIDENT* PreLoadDefaultABIDENT() {
    DBG_FUNCTION(MOD_PREMAIN, FN_PreDefaults);
    const std::string valueName = LanguageName(IDS_PRE_DEFAULT_BOOK);
    char szKey[PRE_NAME_SIZE];
    char* lpszName;
    char* lpszHexId;
    if (valueName.empty() ||
        PreQueryStringValue(hkeyPreRoot, valueName.c_str(), szKey, sizeof szKey, nullptr) != 1 ||
        !PreIsABKey(szKey, &lpszName, &lpszHexId))
        return nullptr;
    // Stored data: a malformed id is no book, not a program error.
    const size_t cchHex = std::strlen(lpszHexId);
    if (cchHex % 2 || std::strspn(lpszHexId, "0123456789abcdefABCDEF") != cchHex) return nullptr;
    SBinary* lpsbinId = ABMapiConvertStringToSBinary(lpszHexId);
    if (!lpsbinId) return nullptr;
    ABIDENT* lpIdent = ABMapiBuildABIDENT(ABMapiQueryABContainerType(lpsbinId), lpszName, lpsbinId);
    UTLMemFree(lpsbinId);
    return lpIdent;
}

LONG PreSaveDefaultProfile(const char* lpszProfile) {
    DBG_FUNCTION(MOD_PREMAIN, FN_PreDefaults);
    const std::string valueName = LanguageName(IDS_PRE_PROFILE);
    if (valueName.empty()) return 0;
    return PreSetStringValue(hkeyPreRoot, valueName.c_str(), lpszProfile);
}

const char* PreLoadDefaultProfile() {
    DBG_FUNCTION(MOD_PREMAIN, FN_PreDefaults);
    const std::string valueName = LanguageName(IDS_PRE_PROFILE);
    if (valueName.empty() || PreQueryStringValue(hkeyPreRoot, valueName.c_str(), szProfile,
                                                 sizeof szProfile, nullptr) != 1)
        return nullptr;
    return szProfile;
}

LONG PreGetHelpFile(const char* lpszLanguage, char* lpszBuffer, ULONG cbBuffer) {
    DBG_FUNCTION(MOD_PREMAIN, FN_PreGetHelpFile);
    UTL_CHECK(lpszLanguage && lpszBuffer && cbBuffer != 0, 0);
    lpszBuffer[0] = '\0';
    // The code names a subkey: only a two-letter code can stay inside the help key.
    if (!IsLanguageCode(lpszLanguage)) return 0;
    const std::string keyName = LanguageName(IDS_PRE_HELP_KEY);
    const std::string valueName = keyName.empty() ? "" : LanguageName(IDS_PRE_HELP_FILE);
    if (valueName.empty()) return 0;
    const HKEY hkeyRoot = OpenPath(PRE_HELP_ROOT_PATH);
    const HKEY hkeyHelp = hkeyRoot ? PreOpenKey(hkeyRoot, keyName.c_str(), 0) : nullptr;
    const HKEY hkeyLanguage = hkeyHelp ? PreOpenKey(hkeyHelp, lpszLanguage, 0) : nullptr;
    const LONG fOk = hkeyLanguage && PreQueryStringValue(hkeyLanguage, valueName.c_str(),
                                                         lpszBuffer, cbBuffer, nullptr) == 1;
    PreCloseKey(hkeyLanguage);
    PreCloseKey(hkeyHelp);
    PreCloseKey(hkeyRoot);
    return fOk;
}

// ---- The preferences property sheet ----------------------------------------------------------

namespace {

constexpr UINT kIdsPreferencesCaption = 19041;
constexpr UINT kProfilePage = 16420;
constexpr UINT kServicesPage = 16423;
constexpr int kListBox = 4096;
constexpr int kConfigureButton = 4098;
constexpr int kSheetHelpButton = IDHELP;
constexpr ULONG kResourceTypeSubsystem = MAPI_SUBSYSTEM;
static_assert(kResourceTypeSubsystem == 39);

// The services page's administration interface and list box while it is open.
LPSERVICEADMIN lpServiceAdmin = nullptr;
HWND hwndServiceList = nullptr;

bool HelpAvailable() {
    return lpfnHelpAvailable && lpfnHelpAvailable();
}

void HelpOnPage(HWND hwndPage, UINT idPage) {
    if (lpfnHelpOnDialog) lpfnHelpOnDialog(hwndPage, idPage);
}

// Calls fn with each row of the table, read one at a time; a read that is not one row ends it.
template <class Fn> void ForEachRow(LPMAPITABLE lpTable, Fn fn) {
    ULONG cRows = 0;
    if (FAILED(lpTable->GetRowCount(0, &cRows))) return;
    for (ULONG i = 0; i < cRows; ++i) {
        LPSRowSet lpRows = nullptr;
        if (FAILED(lpTable->QueryRows(1, 0, &lpRows)) || !lpRows) return;
        const bool fOne = lpRows->cRows == 1;
        UTL_ASSERT(fOne);
        const bool fGoOn = fOne && fn(lpRows->aRow[0]);
        ABMapiFreeRows(lpRows);
        if (!fGoOn) return;
    }
}

void CopyName(char* lpszBuffer, const char* lpszName) {
    const size_t cch = strnlen(lpszName, PRE_NAME_SIZE - 1);
    std::memcpy(lpszBuffer, lpszName, cch);
    lpszBuffer[cch] = '\0';
}

// Selects the first name the list's own prefix search finds; false when none.
bool SelectFirstFound(HWND hwndList, std::initializer_list<const char*> names) {
    for (const char* lpszName : names)
        if (lpszName && *lpszName &&
            SendMessageA(hwndList, LB_SELECTSTRING, static_cast<WPARAM>(-1),
                         reinterpret_cast<LPARAM>(lpszName)) != LB_ERR)
            return true;
    return false;
}

void InitProfilePage(HWND hwndPage) {
    const HWND hwndSheet = GetParent(hwndPage);
    SetWindowLongPtrA(hwndSheet, GWL_EXSTYLE,
                      GetWindowLongPtrA(hwndSheet, GWL_EXSTYLE) & ~WS_EX_CONTEXTHELP);
    UTLCenterWindow(hwndSheet, TRUE);
    if (!HelpAvailable()) EnableWindow(GetDlgItem(hwndSheet, kSheetHelpButton), FALSE);
    const HWND hwndList = GetDlgItem(hwndPage, kListBox);
    char szDefault[PRE_NAME_SIZE], szCurrent[PRE_NAME_SIZE];
    UTL_ASSERT(FillProfileLBox(hwndList, szDefault) != 0);
    GetCurrentProfile(szCurrent);
    // The list is single-selection: without a match the first profile is selected.
    if (!SelectFirstFound(hwndList, {PreLoadDefaultProfile(), szCurrent, szDefault}))
        SendMessageA(hwndList, LB_SETCURSEL, 0, 0);
}

// Stores the selected profile; a list without a selection stores nothing.
void ApplyProfilePage(HWND hwndPage) {
    const HWND hwndList = GetDlgItem(hwndPage, kListBox);
    const LRESULT iSelected = SendMessageA(hwndList, LB_GETCURSEL, 0, 0);
    if (iSelected == LB_ERR) return;
    const LRESULT cch = SendMessageA(hwndList, LB_GETTEXTLEN, static_cast<WPARAM>(iSelected), 0);
    if (cch == LB_ERR) return;
    std::string name(static_cast<size_t>(cch) + 1, '\0');
    SendMessageA(hwndList, LB_GETTEXT, static_cast<WPARAM>(iSelected),
                 reinterpret_cast<LPARAM>(name.data()));
    PreSaveDefaultProfile(name.c_str());
}

} // namespace

void PreDoPreferences(HWND hwndOwner) {
    DBG_FUNCTION(MOD_PREMAIN, FN_PreDoPreferences);
    LPSERVICEADMIN lpAdmin = nullptr;
    if (!lpMapiSession || FAILED(lpMapiSession->AdminServices(0, &lpAdmin)) || !lpAdmin) return;
    char* lpszCaption = UTLLoadString(hinstLanguage, kIdsPreferencesCaption);
    if (*lpszCaption) {
        PROPSHEETPAGEA rgPages[2] = {};
        // Pages without help leave the sheet's Help button disabled whichever page shows.
        for (PROPSHEETPAGEA& page : rgPages) {
            page.dwSize = sizeof page;
            page.dwFlags = HelpAvailable() ? PSP_HASHELP : 0;
            page.hInstance = hinstLanguage;
        }
        rgPages[0].pszTemplate = MAKEINTRESOURCEA(kProfilePage);
        rgPages[0].pfnDlgProc = PrefProfileTabProc;
        rgPages[1].pszTemplate = MAKEINTRESOURCEA(kServicesPage);
        rgPages[1].pfnDlgProc = PrefServicesTabProc;
        rgPages[1].lParam = reinterpret_cast<LPARAM>(lpAdmin);
        PROPSHEETHEADERA header = {};
        header.dwSize = sizeof header;
        header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_HASHELP;
        header.hwndParent = hwndOwner;
        header.hInstance = hinstLanguage;
        header.pszCaption = lpszCaption;
        header.nPages = 2;
        header.ppsp = rgPages;
        UTLDialogPropSheet(hwndOwner, &header);
    } else {
        ErrTightMemoryError(TME_TEXT);
    }
    UTLFreeString(lpszCaption);
    lpAdmin->Release();
}

INT_PTR CALLBACK PrefProfileTabProc(HWND hwndPage, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    DBG_MSGPROC(MOD_PREMAIN, FN_PrefProfileTabProc, hwndPage, uMsg, wParam, lParam);
    switch (uMsg) {
    case WM_INITDIALOG:
        InitProfilePage(hwndPage);
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wParam) == kListBox && HIWORD(wParam) == LBN_DBLCLK)
            PostMessageA(GetParent(hwndPage), PSM_PRESSBUTTON, PSBTN_OK, 0);
        return TRUE;
    case WM_NOTIFY:
        switch (reinterpret_cast<const NMHDR*>(lParam)->code) {
        case PSN_APPLY:
            ApplyProfilePage(hwndPage);
            SetWindowLongPtrA(hwndPage, DWLP_MSGRESULT, PSNRET_NOERROR);
            return TRUE;
        case PSN_HELP:
            HelpOnPage(hwndPage, kProfilePage);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

ULONG FillProfileLBox(HWND hwndList, char* lpszDefault) {
    DBG_FUNCTION(MOD_PREMAIN, FN_FillProfileLBox);
    UTL_CHECK(lpszDefault, 0);
    lpszDefault[0] = '\0';
    LPPROFADMIN lpProfAdmin = nullptr;
    if (FAILED(MAPIAdminProfiles(0, &lpProfAdmin)) || !lpProfAdmin) return 0;
    LPMAPITABLE lpTable = nullptr;
    ULONG cAdded = 0;
    if (SUCCEEDED(lpProfAdmin->GetProfileTable(0, &lpTable)) && lpTable) {
        ForEachRow(lpTable, [&](const SRow& row) {
            const char* lpszName = ABMapiFindColStrInRow(&row, PR_DISPLAY_NAME_A);
            if (!lpszName) return true;
            if (SendMessageA(hwndList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszName)) >= 0)
                ++cAdded;
            const SPropValue* lpDefault = ABMapiFindProp(&row, PR_DEFAULT_PROFILE);
            if (lpDefault && lpDefault->Value.b) CopyName(lpszDefault, lpszName);
            return true;
        });
        lpTable->Release();
    }
    lpProfAdmin->Release();
    return cAdded;
}

LONG GetCurrentProfile(char* lpszName) {
    DBG_FUNCTION(MOD_PREMAIN, FN_GetCurrentProfile);
    UTL_CHECK(lpszName, 0);
    lpszName[0] = '\0';
    LPMAPITABLE lpTable = nullptr;
    if (!lpMapiSession || FAILED(lpMapiSession->GetStatusTable(0, &lpTable)) || !lpTable) return 0;
    LONG fFound = 0;
    ForEachRow(lpTable, [&](const SRow& row) {
        LONG lType = 0;
        const char* lpszDisplayName = ABMapiFindColStrInRow(&row, PR_DISPLAY_NAME_A);
        if (!ABMapiExtractPropLongFromRow(PR_RESOURCE_TYPE, &row, &lType) ||
            static_cast<ULONG>(lType) != kResourceTypeSubsystem || !lpszDisplayName)
            return true;
        CopyName(lpszName, lpszDisplayName);
        fFound = 1;
        return false;
    });
    lpTable->Release();
    return fFound;
}

namespace {

void InitServicesPage(HWND hwndPage, const PROPSHEETPAGEA* lpPage) {
    lpServiceAdmin = reinterpret_cast<LPSERVICEADMIN>(lpPage->lParam);
    hwndServiceList = GetDlgItem(hwndPage, kListBox);
    LPMAPITABLE lpTable = nullptr;
    if (lpServiceAdmin && SUCCEEDED(lpServiceAdmin->GetMsgServiceTable(0, &lpTable)) && lpTable) {
        ForEachRow(lpTable, [](const SRow& row) {
            const char* lpszName = ABMapiFindColStrInRow(&row, PR_DISPLAY_NAME_A);
            const SPropValue* lpUid = ABMapiFindProp(&row, PR_SERVICE_UID);
            if (!lpszName || !lpUid) return true;
            void* lpvUid = UTLMemAlloc(lpUid->Value.bin.cb, 0);
            if (!lpvUid) return ErrTightMemoryError(TME_ALLOCATION), false;
            std::memcpy(lpvUid, lpUid->Value.bin.lpb, lpUid->Value.bin.cb);
            const LRESULT i =
                SendMessageA(hwndServiceList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszName));
            if (i < 0) return UTLMemFree(lpvUid), true;
            SendMessageA(hwndServiceList, LB_SETITEMDATA, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(lpvUid));
            return true;
        });
        lpTable->Release();
    }
    SendMessageA(hwndServiceList, LB_SETCURSEL, 0, 0);
    if (SendMessageA(hwndServiceList, LB_GETCOUNT, 0, 0) <= 0)
        EnableWindow(GetDlgItem(hwndPage, kConfigureButton), FALSE);
}

void ConfigureSelectedService(HWND hwndPage) {
    const LRESULT iSelected = SendMessageA(hwndServiceList, LB_GETCURSEL, 0, 0);
    if (iSelected == LB_ERR || !lpServiceAdmin) return;
    const LRESULT uid =
        SendMessageA(hwndServiceList, LB_GETITEMDATA, static_cast<WPARAM>(iSelected), 0);
    if (uid == LB_ERR || !uid) return;
    const HWND hwndSheet = GetParent(hwndPage);
    SendMessageA(hwndSheet, PSM_CANCELTOCLOSE, 0, 0);
    lpServiceAdmin->ConfigureMsgService(reinterpret_cast<LPMAPIUID>(uid),
                                        reinterpret_cast<ULONG_PTR>(hwndSheet), SERVICE_UI_ALWAYS,
                                        0, nullptr);
}

// Frees the UID copies from the last entry to the first, taking each entry out.
void FreeServiceList() {
    for (LRESULT i = SendMessageA(hwndServiceList, LB_GETCOUNT, 0, 0) - 1; i >= 0; --i) {
        const LRESULT uid =
            SendMessageA(hwndServiceList, LB_GETITEMDATA, static_cast<WPARAM>(i), 0);
        UTL_ASSERT(uid != LB_ERR && uid != 0);
        if (uid != LB_ERR && uid) UTLMemFree(reinterpret_cast<void*>(uid));
        SendMessageA(hwndServiceList, LB_DELETESTRING, static_cast<WPARAM>(i), 0);
    }
    lpServiceAdmin = nullptr;
    hwndServiceList = nullptr;
}

} // namespace

INT_PTR CALLBACK PrefServicesTabProc(HWND hwndPage, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    DBG_MSGPROC(MOD_PREMAIN, FN_PrefServicesTabProc, hwndPage, uMsg, wParam, lParam);
    switch (uMsg) {
    case WM_INITDIALOG:
        InitServicesPage(hwndPage, reinterpret_cast<const PROPSHEETPAGEA*>(lParam));
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == kListBox && HIWORD(wParam) == LBN_DBLCLK)
            PostMessageA(hwndPage, WM_COMMAND, MAKEWPARAM(kConfigureButton, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(hwndPage, kConfigureButton)));
        else if (LOWORD(wParam) == kConfigureButton && HIWORD(wParam) == BN_CLICKED)
            ConfigureSelectedService(hwndPage);
        return TRUE;
    case WM_NOTIFY:
        if (reinterpret_cast<const NMHDR*>(lParam)->code == PSN_HELP) {
            HelpOnPage(hwndPage, kServicesPage);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        FreeServiceList();
        return FALSE;
    }
    return FALSE;
}
