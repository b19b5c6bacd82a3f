#include "PREMAIN.h"

#include <cstring>
#include <string>

#include "ABSTATE.h"
#include "CMDPARSE.h"
#include "DBGTRACE.h"
#include "ERRMAN.h"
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
