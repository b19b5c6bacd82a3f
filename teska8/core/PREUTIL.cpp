#include "PREUTIL.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "ABSTATE.h"
#include "DBGTRACE.h"
#include "ERRMAN.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"

namespace {

constexpr REGSAM kAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;
constexpr ULONG kYesNoMax = 256;

bool Usable(HKEY hkey, const char* lpszName) {
    UTL_CHECK(hkey && lpszName, false);
    return true;
}

// The value's bytes when it has the type; false when missing or of another type.
bool ReadValue(HKEY hkey, const char* lpszName, DWORD dwWanted, std::vector<BYTE>& data) {
    DWORD dwType = 0, cb = 0;
    if (RegQueryValueExA(hkey, lpszName, nullptr, &dwType, nullptr, &cb) != ERROR_SUCCESS ||
        dwType != dwWanted)
        return false;
    data.resize(cb);
    if (RegQueryValueExA(hkey, lpszName, nullptr, &dwType, data.data(), &cb) != ERROR_SUCCESS ||
        dwType != dwWanted)
        return false;
    data.resize(cb);
    return true;
}

LONG SetValue(HKEY hkey, const char* lpszName, DWORD dwType, const void* lpv, DWORD cb) {
    DBG_FUNCTION(MOD_PREUTIL, FN_PreSetValue);
    if (!Usable(hkey, lpszName)) return 0;
    return RegSetValueExA(hkey, lpszName, 0, dwType, static_cast<const BYTE*>(lpv), cb) ==
           ERROR_SUCCESS;
}

// Copies the text (at most cbBuffer - 1 characters) and terminates it; answers whether it fit.
bool CopyText(const char* lpsz, size_t cch, char* lpszBuffer, ULONG cbBuffer, ULONG* lpcch) {
    const size_t cchCopy = cch < cbBuffer ? cch : cbBuffer - 1;
    std::memcpy(lpszBuffer, lpsz, cchCopy);
    lpszBuffer[cchCopy] = '\0';
    if (lpcch) *lpcch = static_cast<ULONG>(cchCopy);
    return cchCopy == cch;
}

} // namespace

HKEY PreOpenKey(HKEY hkeyParent, const char* lpszSubkey, LONG fCreate) {
    DBG_FUNCTION(MOD_PREUTIL, FN_PreOpenKey);
    if (!Usable(hkeyParent, lpszSubkey)) return nullptr;
    HKEY hkey = nullptr;
    const LONG lResult =
        fCreate ? RegCreateKeyExA(hkeyParent, lpszSubkey, 0, const_cast<char*>(""),
                                  REG_OPTION_NON_VOLATILE, kAccess, nullptr, &hkey, nullptr)
                : RegOpenKeyExA(hkeyParent, lpszSubkey, 0, kAccess, &hkey);
    return lResult == ERROR_SUCCESS ? hkey : nullptr;
}

void PreCloseKey(HKEY hkey) {
    if (hkey) RegCloseKey(hkey);
}

BOOL PreKeyExists(HKEY hkeyParent, const char* lpszSubkey) {
    const HKEY hkey = PreOpenKey(hkeyParent, lpszSubkey, 0);
    PreCloseKey(hkey);
    return hkey != nullptr;
}

ULONG PreEnumKey(HKEY hkey, PREENUMKEYPROC lpfn, void* lpvContext) {
    DBG_FUNCTION(MOD_PREUTIL, FN_PreEnumKey);
    UTL_CHECK(hkey && lpfn, 0);
    ULONG cCalls = 0;
    for (DWORD i = 0;; ++i) {
        char szName[PRE_NAME_SIZE], szClass[PRE_NAME_SIZE];
        DWORD cchName = sizeof szName, cchClass = sizeof szClass;
        if (RegEnumKeyExA(hkey, i, szName, &cchName, nullptr, szClass, &cchClass, nullptr) !=
            ERROR_SUCCESS)
            break;
        ++cCalls;
        if (!lpfn(hkey, szName, szClass, lpvContext)) break;
    }
    return cCalls;
}

LONG PreDeleteSubKey(HKEY hkeyParent, const char* lpszName) {
    DBG_FUNCTION(MOD_PREUTIL, FN_PreDeleteSubKey);
    if (!Usable(hkeyParent, lpszName)) return 0;
    HKEY hkey;
    if (RegOpenKeyExA(hkeyParent, lpszName, 0, KEY_READ | KEY_WRITE, &hkey) != ERROR_SUCCESS)
        return RegDeleteValueA(hkeyParent, lpszName) == ERROR_SUCCESS;
    // Always the first subkey: deleting it moves the next one to index 0.
    for (;;) {
        char szName[PRE_NAME_SIZE];
        DWORD cchName = sizeof szName;
        if (RegEnumKeyExA(hkey, 0, szName, &cchName, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS ||
            !PreDeleteSubKey(hkey, szName))
            break;
    }
    RegCloseKey(hkey);
    return RegDeleteKeyA(hkeyParent, lpszName) == ERROR_SUCCESS;
}

LONG PreCopyKey(HKEY hkeySource, HKEY hkeyTarget) {
    DBG_FUNCTION(MOD_PREUTIL, FN_PreCopyKey);
    UTL_CHECK(hkeySource && hkeyTarget, 0);
    DWORD cchSubkey = 0, cchClass = 0, cchValueName = 0, cbValue = 0;
    if (RegQueryInfoKeyA(hkeySource, nullptr, nullptr, nullptr, nullptr, &cchSubkey, &cchClass,
                         nullptr, &cchValueName, &cbValue, nullptr, nullptr) != ERROR_SUCCESS)
        return 0;
    DWORD cbWork = cchSubkey;
    for (DWORD cb : {cchClass, cchValueName, cbValue})
        if (cb > cbWork) cbWork = cb;
    cbWork += 2;
    auto* lpbWork = static_cast<char*>(UTLMemAlloc(cbWork, 1));
    if (!lpbWork) return ErrTightMemoryError(TME_ALLOCATION), 0;
    LONG fOk = 1;
    LONG lResult = ERROR_SUCCESS;
    for (DWORD i = 0; fOk; ++i) {
        DWORD cch = cbWork;
        lResult = RegEnumKeyExA(hkeySource, i, lpbWork, &cch, nullptr, nullptr, nullptr, nullptr);
        if (lResult != ERROR_SUCCESS) break;
        const HKEY hkeyFrom = PreOpenKey(hkeySource, lpbWork, 0);
        const HKEY hkeyTo = PreOpenKey(hkeyTarget, lpbWork, 1);
        fOk = hkeyFrom && hkeyTo && PreCopyKey(hkeyFrom, hkeyTo);
        PreCloseKey(hkeyFrom);
        PreCloseKey(hkeyTo);
    }
    if (fOk && lResult == ERROR_NO_MORE_ITEMS) {
        std::vector<BYTE> data(cbValue + 2);
        for (DWORD i = 0;; ++i) {
            DWORD cchName = cbWork, dwType = 0, cb = static_cast<DWORD>(data.size());
            lResult =
                RegEnumValueA(hkeySource, i, lpbWork, &cchName, nullptr, &dwType, data.data(), &cb);
            if (lResult != ERROR_SUCCESS) break;
            switch (dwType) {
            case REG_SZ:
                data[cb] = '\0';
                fOk = PreSetStringValue(hkeyTarget, lpbWork, reinterpret_cast<char*>(data.data()));
                break;
            case REG_BINARY:
            case REG_DWORD:
                // As they are, whatever their size: only the registry can fail the copy.
                fOk = SetValue(hkeyTarget, lpbWork, dwType, data.data(), cb);
                break;
            default:
                UTL_ASSERT(false);
                break;
            }
            if (!fOk) break;
        }
    }
    UTLMemFree(lpbWork);
    return fOk && lResult == ERROR_NO_MORE_ITEMS;
}

LONG PreQueryStringValue(HKEY hkey, const char* lpszName, char* lpszBuffer, ULONG cbBuffer,
                         ULONG* lpcch) {
    DBG_FUNCTION(MOD_PREUTIL, FN_PreQueryValue);
    if (lpcch) *lpcch = 0;
    if (!Usable(hkey, lpszName) || !lpszBuffer || cbBuffer == 0) return 0;
    lpszBuffer[0] = '\0';
    std::vector<BYTE> data;
    if (!ReadValue(hkey, lpszName, REG_SZ, data)) return 0;
    // Stored texts need not carry a terminator; one inside ends the text.
    const auto* lpsz = reinterpret_cast<const char*>(data.data());
    const size_t cch = strnlen(lpsz, data.size());
    return CopyText(lpsz, cch, lpszBuffer, cbBuffer, lpcch) ? 1 : PRE_TEXT_CUT;
}

LONG PreQueryStringValue_Default(HKEY hkey, const char* lpszName, char* lpszBuffer, ULONG cbBuffer,
                                 ULONG* lpcch, const char* lpszDefault) {
    DBG_FUNCTION(MOD_PREUTIL, FN_PreQueryValue);
    if (const LONG lResult = PreQueryStringValue(hkey, lpszName, lpszBuffer, cbBuffer, lpcch))
        return lResult;
    if (!lpszDefault || !lpszBuffer || cbBuffer < 2 ||
        !PreSetStringValue(hkey, lpszName, lpszDefault)) {
        if (lpszBuffer && cbBuffer) lpszBuffer[0] = '\0';
        if (lpcch) *lpcch = 0;
        return 0;
    }
    const size_t cch = std::strlen(lpszDefault);
    UTL_ASSERT(cch <= cbBuffer - 2);
    CopyText(lpszDefault, cch < cbBuffer - 2 ? cch : cbBuffer - 2, lpszBuffer, cbBuffer, lpcch);
    return 1;
}

LONG PreQueryDWORDValue(HKEY hkey, const char* lpszName, ULONG* lpulValue) {
    DBG_FUNCTION(MOD_PREUTIL, FN_PreQueryValue);
    UTL_CHECK(lpulValue, 0);
    *lpulValue = 0;
    if (!Usable(hkey, lpszName)) return 0;
    std::vector<BYTE> data;
    if (!ReadValue(hkey, lpszName, REG_DWORD, data) || data.size() != sizeof(DWORD)) return 0;
    std::memcpy(lpulValue, data.data(), sizeof(DWORD));
    return 1;
}

LONG PreQueryDWORDValue_Default(HKEY hkey, const char* lpszName, ULONG* lpulValue,
                                ULONG ulDefault) {
    if (PreQueryDWORDValue(hkey, lpszName, lpulValue)) return 1;
    if (!lpulValue || !PreSetDWORDValue(hkey, lpszName, ulDefault)) return 0;
    *lpulValue = ulDefault;
    return 1;
}

LONG PreQueryBinaryValueSize(HKEY hkey, const char* lpszName, ULONG* lpcb) {
    DBG_FUNCTION(MOD_PREUTIL, FN_PreQueryValue);
    UTL_CHECK(lpcb, 0);
    *lpcb = 0;
    if (!Usable(hkey, lpszName)) return 0;
    DWORD dwType = 0, cb = 0;
    if (RegQueryValueExA(hkey, lpszName, nullptr, &dwType, nullptr, &cb) != ERROR_SUCCESS ||
        dwType != REG_BINARY)
        return 0;
    *lpcb = cb;
    return 1;
}

LONG PreQueryBinaryValue(HKEY hkey, const char* lpszName, void* lpvBuffer, ULONG cbBuffer,
                         ULONG* lpcb) {
    DBG_FUNCTION(MOD_PREUTIL, FN_PreQueryValue);
    if (lpcb) *lpcb = 0;
    UTL_CHECK(lpvBuffer, 0);
    std::memset(lpvBuffer, 0, cbBuffer);
    if (!Usable(hkey, lpszName)) return 0;
    std::vector<BYTE> data;
    if (!ReadValue(hkey, lpszName, REG_BINARY, data) || data.empty() || data.size() > cbBuffer)
        return 0;
    std::memcpy(lpvBuffer, data.data(), data.size());
    if (lpcb) *lpcb = static_cast<ULONG>(data.size());
    return 1;
}

char* MapYesNoToString(LONG fYes) {
    UTL_CHECK(fYes == 0 || fYes == 1, nullptr);
    char* lpsz = UTLLoadString(hinstLanguage, fYes ? IDS_PRE_YES : IDS_PRE_NO);
    if (*lpsz) return lpsz;
    ErrTightMemoryError(TME_TEXT);
    return nullptr;
}

LONG PreQueryYesNoValue(HKEY hkey, const char* lpszName) {
    DBG_FUNCTION(MOD_PREUTIL, FN_PreQueryValue);
    char szValue[kYesNoMax];
    if (PreQueryStringValue(hkey, lpszName, szValue, sizeof szValue, nullptr) != 1)
        return PRE_YESNO_MISSING;
    LONG lResult = PRE_YESNO_MISSING;
    char* lpszYes = MapYesNoToString(1);
    char* lpszNo = lpszYes ? MapYesNoToString(0) : nullptr;
    if (lpszYes && lpszNo) {
        if (lstrcmpiA(szValue, lpszYes) == 0)
            lResult = 1;
        else if (lstrcmpiA(szValue, lpszNo) == 0)
            lResult = 0;
    }
    UTLFreeString(lpszYes);
    UTLFreeString(lpszNo);
    return lResult;
}

LONG PreQueryYesNoValue_Default(HKEY hkey, const char* lpszName, LONG fDefault) {
    const LONG lResult = PreQueryYesNoValue(hkey, lpszName);
    if (lResult != PRE_YESNO_MISSING) return lResult;
    return PreSetYesNoValue(hkey, lpszName, fDefault) ? fDefault : PRE_YESNO_MISSING;
}

LONG PreSetStringValue(HKEY hkey, const char* lpszName, const char* lpszText) {
    UTL_CHECK(lpszText, 0);
    return SetValue(hkey, lpszName, REG_SZ, lpszText, static_cast<DWORD>(std::strlen(lpszText)));
}

LONG PreSetDWORDValue(HKEY hkey, const char* lpszName, ULONG ulValue) {
    const DWORD dw = ulValue;
    return SetValue(hkey, lpszName, REG_DWORD, &dw, sizeof dw);
}

LONG PreSetBinaryValue(HKEY hkey, const char* lpszName, const void* lpv, ULONG cb) {
    UTL_CHECK(lpv && cb != 0, 0);
    return SetValue(hkey, lpszName, REG_BINARY, lpv, cb);
}

LONG PreSetYesNoValue(HKEY hkey, const char* lpszName, LONG fYes) {
    char* lpszWord = MapYesNoToString(fYes);
    if (!lpszWord) return 0;
    const LONG lResult = PreSetStringValue(hkey, lpszName, lpszWord);
    UTLFreeString(lpszWord);
    return lResult;
}

void PreConvertPropTagToString(ULONG ulTag, char* lpszBuffer) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 8; ++i) lpszBuffer[i] = kDigits[(ulTag >> (28 - 4 * i)) & 0xF];
    lpszBuffer[8] = '\0';
}

ULONG PreConvertStringToPropTag(const char* lpszText) {
    UTL_CHECK(lpszText, 0);
    ULONG ulTag = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = lpszText[i];
        ULONG ulDigit;
        if (c >= '0' && c <= '9')
            ulDigit = static_cast<ULONG>(c - '0');
        else if (c >= 'A' && c <= 'F')
            ulDigit = static_cast<ULONG>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            ulDigit = static_cast<ULONG>(c - 'a' + 10);
        else if (c == '*')
            ulDigit = 0;
        else
            UTL_CHECK(false, 0);
        ulTag = ulTag << 4 | ulDigit;
    }
    return ulTag;
}
