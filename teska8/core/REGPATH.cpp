#include "REGPATH.h"

#include <cstring>

namespace {

struct RootName {
    const char* lpszName;
    HKEY hkRoot;
};

// In the order the names are tried.
const RootName kRootNames[] = {
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKEY_USERS", HKEY_USERS},
    {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {"HKEY_DYN_DATA", HKEY_DYN_DATA},
};

} // namespace

const char* SplitRegistryPath(const char* lpszPath, HKEY* phkRoot) {
    *phkRoot = nullptr;
    if (!lpszPath || !*lpszPath || std::strlen(lpszPath) > REGPATH_MAX) return nullptr;
    for (const RootName& root : kRootNames) {
        const size_t cchName = std::strlen(root.lpszName);
        if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, lpszPath, static_cast<int>(cchName),
                           root.lpszName, static_cast<int>(cchName)) != CSTR_EQUAL)
            continue;
        *phkRoot = root.hkRoot;
        const char* lpszSubkey = lpszPath + cchName;
        return *lpszSubkey ? lpszSubkey + 1 : lpszSubkey;
    }
    return nullptr;
}
