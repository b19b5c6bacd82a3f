#include "CMDPARSE.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "ABINTL.h"
#include "DBGTRACE.h"
#include "REGPATH.h"
#include "UTLASERT.h"
#include "UTLMISC.h"

namespace {

// ---- Execution options ----------------------------------------------------------------------

struct OptionSpec {
    const char* lpszWord;
    bool fValue;
};

// Slot 14 is never set; slot 16 has two spellings.
constexpr OptionSpec kOptionSpecs[] = {
    {"fl", false}, {"d", true},   {"l", true},      {"li", false}, {"m", true},  {"nt", true},
    {"nb", false}, {"ps", true},  {"fi", true},     {"pi", true},  {"ni", true}, {"x", false},
    {"qvk", true}, {"sa", false}, {nullptr, false}, {"u", true},   {"@u", true}, {"id", true},
};

int SlotOfSpec(size_t iSpec) {
    return iSpec > 16 ? 16 : static_cast<int>(iSpec);
}

struct Source {
    char szText[CMD_SOURCE_SIZE];
};

// The sources: explicit string, "QVK", "QVKWIN", "ABWIN"; the table points into them.
Source rgSources[4];
CmdOption rgOptions[CMD_OPTION_COUNT];

void ReadVariable(Source& source, std::initializer_list<const char*> names) {
    source.szText[0] = '\0';
    for (const char* lpszName : names) {
        const DWORD cch = GetEnvironmentVariableA(lpszName, source.szText, sizeof source.szText);
        if (cch == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) continue;
        if (cch >= sizeof source.szText) source.szText[0] = '\0';
        return;
    }
}

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char* ScanWhiteSpace(char* lpsz) {
    while (*lpsz && IsWhite(*lpsz)) ++lpsz;
    return lpsz;
}

int SplitParameterList(char* lpszText, char* rglpszWords[CMD_WORDS_MAX]) {
    int cWords = 0;
    char* lpsz = ScanWhiteSpace(lpszText);
    while (*lpsz && cWords < CMD_WORDS_MAX) {
        rglpszWords[cWords++] = lpsz;
        while (*lpsz && !IsWhite(*lpsz)) ++lpsz;
        if (!*lpsz) break;
        *lpsz = '\0';
        lpsz = ScanWhiteSpace(lpsz + 1);
    }
    return cWords;
}

// The slot the word sets, with its value; -1 when it is no option or breaks its rule.
int IsParameterOption(char* lpszWord, char** lplpszValue) {
    if (*lpszWord != '-' && *lpszWord != '/' && *lpszWord != '\\') return -1;
    const char* lpszLetters = lpszWord + 1;
    for (size_t i = 0; i < std::size(kOptionSpecs); ++i) {
        const OptionSpec& spec = kOptionSpecs[i];
        if (!spec.lpszWord) continue;
        const size_t cch = std::strlen(spec.lpszWord);
        if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, lpszLetters, static_cast<int>(cch),
                           spec.lpszWord, static_cast<int>(cch)) != CSTR_EQUAL)
            continue;
        const char* lpszRest = lpszLetters + cch;
        if (!*lpszRest) {
            if (spec.fValue) return -1;
            *lplpszValue = nullptr;
            return SlotOfSpec(i);
        }
        if ((*lpszRest == '-' || *lpszRest == '=') && lpszRest[1]) {
            if (!spec.fValue) return -1;
            *lplpszValue = const_cast<char*>(lpszRest + 1);
            return SlotOfSpec(i);
        }
    }
    return -1;
}

void ParseParameterList(char* lpszText) {
    char* rglpszWords[CMD_WORDS_MAX];
    const int cWords = SplitParameterList(lpszText, rglpszWords);
    for (int i = 0; i < cWords; ++i) {
        char* lpszValue = nullptr;
        const int iSlot = IsParameterOption(rglpszWords[i], &lpszValue);
        if (iSlot >= 0) rgOptions[iSlot] = {1, rglpszWords[i], lpszValue};
    }
}

} // namespace

LONG CmdParseAnalyzeExecutionParameters(const char* lpszExplicit) {
    DBG_FUNCTION(MOD_CMDPARSE, FN_CmdParseAnalyzeExecutionParameters);
    for (CmdOption& option : rgOptions) option = {};
    Source& explicitSource = rgSources[0];
    explicitSource.szText[0] = '\0';
    if (lpszExplicit && std::strlen(lpszExplicit) < sizeof explicitSource.szText)
        std::strcpy(explicitSource.szText, lpszExplicit);
    ReadVariable(rgSources[1], {"QVK", "qvk"});
    ReadVariable(rgSources[2], {"QVKWIN", "qvkwin", "QVKWin"});
    ReadVariable(rgSources[3], {"ABWIN", "abwin", "ABWin"});
    for (int iSource : {1, 3, 2, 0}) ParseParameterList(rgSources[iSource].szText);
    return 1;
}

const CmdOption& CmdParseGetOption(int iSlot) {
    static const CmdOption none{};
    return iSlot >= 0 && iSlot < CMD_OPTION_COUNT ? rgOptions[iSlot] : none;
}

// ---- Language library -----------------------------------------------------------------------

namespace {

constexpr UINT IDS_WARNING_CAPTION = 16544;
constexpr UINT IDS_WARNING_OPTION = 16545;
constexpr UINT IDS_WARNING_REGISTRY = 16546;
constexpr UINT IDS_WARNING_ARGUMENT = 16547;
constexpr UINT IDS_ENGLISH_FILE = 16549;
constexpr UINT IDS_FILE_PATTERN = 16550;
constexpr UINT IDS_WILDCARD = 16551;
constexpr size_t kWarningMax = 512;
constexpr const char* kPreferredPath =
    "HKEY_CURRENT_USER\\Software\\Tavrin\\Products\\Address Book\\8\\InterfaceLanguage\\Preferred";

char szLanguage[3] = "";

std::string OwnText(HINSTANCE hinstOwn, UINT id) {
    char* lpsz = UTLLoadString(hinstOwn, id);
    std::string text = lpsz;
    UTLFreeString(lpsz);
    return text;
}

void SetCode(const char* lpsz) {
    szLanguage[0] = lpsz[0];
    szLanguage[1] = lpsz[0] ? lpsz[1] : '\0';
    szLanguage[2] = '\0';
}

// Looks for the file in hinstOwn's directory and loads it by its full path; when fTakeCode is
// set, the code is taken from the found name (the two characters in place of "??").
HINSTANCE LoadABLibrary(HINSTANCE hinstOwn, const char* lpszName, bool fTakeCode) {
    DBG_FUNCTION(MOD_CMDPARSE, FN_LoadABLibrary);
    const UINT uOldMode = SetErrorMode(SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS);
    HINSTANCE hinst = nullptr;
    char szDir[MAX_PATH];
    WIN32_FIND_DATAA find;
    if (GetABDllPathName(hinstOwn, szDir, sizeof szDir) &&
        FindABHookedFile(szDir, lpszName, &find)) {
        const std::string path = std::string(szDir) + "\\" + find.cFileName;
        hinst = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (hinst && fTakeCode) {
            const char* lpszQuery = std::strstr(lpszName, "??");
            if (lpszQuery) SetCode(find.cFileName + (lpszQuery - lpszName));
        }
    }
    SetErrorMode(uOldMode);
    return hinst;
}

// Tries the library of one language code; an unusable code is a failed try.
HINSTANCE TryCode(HINSTANCE hinstOwn, const std::string& pattern, const char* lpszCode) {
    if (!IsLanguageCode(lpszCode)) return nullptr;
    SetCode(lpszCode);
    char szName[MAX_PATH];
    std::snprintf(szName, sizeof szName, pattern.c_str(), szLanguage);
    return LoadABLibrary(hinstOwn, szName, false);
}

// The code stored as the preferred interface language: at most two characters.
bool ReadPreferredCode(char szCode[3]) {
    HKEY hkRoot;
    const char* lpszSubkey = SplitRegistryPath(kPreferredPath, &hkRoot);
    HKEY hkey;
    if (!lpszSubkey || RegOpenKeyExA(hkRoot, lpszSubkey, 0, KEY_READ, &hkey) != ERROR_SUCCESS)
        return false;
    // The value is read whole, however long: only its first two characters count.
    DWORD dwType = 0, cb = 0;
    LONG lResult = RegQueryValueExA(hkey, nullptr, nullptr, &dwType, nullptr, &cb);
    std::string value(cb + 1, '\0');
    if (lResult == ERROR_SUCCESS)
        lResult = RegQueryValueExA(hkey, nullptr, nullptr, &dwType,
                                   reinterpret_cast<BYTE*>(value.data()), &cb);
    RegCloseKey(hkey);
    if (lResult != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ)) return false;
    szCode[0] = value[0];
    szCode[1] = value[0] ? value[1] : '\0';
    szCode[2] = '\0';
    return true;
}

void ShowFallbackWarning(HINSTANCE hinstOwn, UINT idWarning) {
    const std::string format = OwnText(hinstOwn, idWarning);
    char szText[kWarningMax + 1];
    const int cch = std::snprintf(szText, sizeof szText, format.c_str(), szLanguage);
    UTL_ASSERT(cch >= 0 && static_cast<size_t>(cch) <= kWarningMax);
    const std::string caption = OwnText(hinstOwn, IDS_WARNING_CAPTION);
    MessageBoxA(nullptr, szText, caption.c_str(), MB_TASKMODAL | MB_ICONINFORMATION);
}

HINSTANCE SearchLanguage(HINSTANCE hinstOwn, const char* lpszLanguage, UINT& idWarning) {
    const std::string pattern = OwnText(hinstOwn, IDS_FILE_PATTERN);
    const auto note = [&](UINT id) {
        if (!idWarning) idWarning = id;
    };
    if (lpszLanguage) {
        const char szCode[3] = {lpszLanguage[0], lpszLanguage[0] ? lpszLanguage[1] : '\0', '\0'};
        if (HINSTANCE hinst = TryCode(hinstOwn, pattern, szCode)) return hinst;
        note(IDS_WARNING_ARGUMENT);
    }
    const CmdOption& option = CmdParseGetOption(CMD_OPTION_LANGUAGE);
    if (option.fFound && option.lpszValue) {
        const char* v = option.lpszValue;
        const char szCode[3] = {v[0], v[0] ? v[1] : '\0', '\0'};
        if (HINSTANCE hinst = TryCode(hinstOwn, pattern, szCode)) return hinst;
        note(IDS_WARNING_OPTION);
    }
    // The registry's code replaces the code when it is usable; without a value, the code of
    // the steps before (or of an earlier search) is tried again.
    char szPreferred[3] = "";
    const bool fRead = ReadPreferredCode(szPreferred);
    if (fRead && szPreferred[0] && !IsLanguageCode(szPreferred)) {
        note(IDS_WARNING_REGISTRY);
    } else {
        if (fRead && szPreferred[0]) SetCode(szPreferred);
        if (szLanguage[0]) {
            const std::string code = szLanguage;
            if (HINSTANCE hinst = TryCode(hinstOwn, pattern, code.c_str())) return hinst;
            note(IDS_WARNING_REGISTRY);
        }
    }
    char szSystem[3];
    SetToSystemLanguage(szSystem, sizeof szSystem);
    if (szSystem[0])
        if (HINSTANCE hinst = TryCode(hinstOwn, pattern, szSystem)) return hinst;
    if (HINSTANCE hinst = LoadABLibrary(hinstOwn, OwnText(hinstOwn, IDS_WILDCARD).c_str(), true))
        return hinst;
    SetCode("US");
    return LoadABLibrary(hinstOwn, OwnText(hinstOwn, IDS_ENGLISH_FILE).c_str(), false);
}

} // namespace

bool IsLanguageCode(const char* lpsz) {
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return lpsz && isLetter(lpsz[0]) && isLetter(lpsz[1]) && !lpsz[2];
}

const char* CmdParseLanguageCode() {
    return szLanguage;
}

HINSTANCE LoadLanguageResourceDLL(HINSTANCE hinstOwn, const char* lpszLanguage) {
    DBG_FUNCTION(MOD_CMDPARSE, FN_LoadLanguageResourceDLL);
    UINT idWarning = 0;
    const HINSTANCE hinst = SearchLanguage(hinstOwn, lpszLanguage, idWarning);
    if (!hinst) {
        MessageBoxA(nullptr, "Cannot load language resource DLL.", "Address Book",
                    MB_TASKMODAL | MB_ICONINFORMATION);
        return nullptr;
    }
    if (idWarning) ShowFallbackWarning(hinstOwn, idWarning);
    return hinst;
}

size_t GetABDllPathName(HINSTANCE hinst, char* lpszBuffer, size_t cbBuffer) {
    const DWORD cch = GetModuleFileNameA(hinst, lpszBuffer, static_cast<DWORD>(cbBuffer));
    if (cch == 0 || cch >= cbBuffer) {
        if (cbBuffer) lpszBuffer[0] = '\0';
        return 0;
    }
    // Step back character by character so that a trail byte is never taken for a backslash.
    for (char* lpsz = lpszBuffer + cch; lpsz > lpszBuffer;) {
        lpsz = CharPrevA(lpszBuffer, lpsz);
        if (*lpsz == '\\') {
            *lpsz = '\0';
            return static_cast<size_t>(lpsz - lpszBuffer);
        }
    }
    return cch;
}

BOOL FindABHookedFile(const char* lpszDirectory, const char* lpszName, WIN32_FIND_DATAA* lpFind) {
    const std::string pattern = std::string(lpszDirectory) + "\\" + lpszName;
    const HANDLE hFind = FindFirstFileA(pattern.c_str(), lpFind);
    if (hFind == INVALID_HANDLE_VALUE) return FALSE;
    const char* lpszQuery = std::strstr(lpszName, "??");
    BOOL fFound = FALSE;
    do {
        if (std::strlen(lpFind->cFileName) != std::strlen(lpszName)) continue;
        // A name found through the wildcard must carry a usable code.
        if (lpszQuery) {
            const char* lpszCode = lpFind->cFileName + (lpszQuery - lpszName);
            const char szCode[3] = {lpszCode[0], lpszCode[1], '\0'};
            if (!IsLanguageCode(szCode)) continue;
        }
        fFound = TRUE;
    } while (!fFound && FindNextFileA(hFind, lpFind));
    FindClose(hFind);
    return fFound;
}
