// Libraries: searching, loading and resolving, over dlopen natively and LoadLibrary on Windows.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fs = std::filesystem;

namespace ulx {
namespace {

std::string& LibraryPath() {
    static std::string path;
    return path;
}

std::string CoreDirectory() {
#if defined(_WIN32)
    HMODULE self = nullptr;
    char name[MAX_PATH] = {};
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&CoreDirectory), &self) ||
        !GetModuleFileNameA(self, name, MAX_PATH))
        return "";
    return fs::path(name).parent_path().string();
#else
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&CoreDirectory), &info) || !info.dli_fname) return "";
    return fs::path(info.dli_fname).parent_path().string();
#endif
}

std::vector<std::string> SplitList(const char* list) {
#if defined(_WIN32)
    const char sep = ';';
#else
    const char sep = ':';
#endif
    std::vector<std::string> out;
    if (!list) return out;
    std::string item;
    for (const char* p = list;; ++p) {
        if (*p == sep || !*p) {
            if (!item.empty()) out.push_back(item);
            item.clear();
            if (!*p) break;
        } else {
            item += *p;
        }
    }
    return out;
}

bool IsFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

} // namespace

void SetLibraryPath(const std::string& path) {
    LibraryPath() = path;
}

} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult) OsFileExistsSearch(const char* file, char* fullPath) try {
    if (!file || !*file || !fullPath) return DBIERR_INVALIDPARAM;
    fullPath[0] = '\0';
    const std::string name = NativePath(file);
    std::vector<fs::path> candidates{fs::path(name)};
    if (!fs::path(name).has_parent_path()) {
        candidates.push_back(fs::path(CoreDirectory()) / name);
        for (const std::string& dir : SplitList(LibraryPath().c_str()))
            candidates.push_back(fs::path(dir) / name);
#if defined(_WIN32)
        for (const std::string& dir : SplitList(std::getenv("PATH")))
#else
        for (const std::string& dir : SplitList(std::getenv("LD_LIBRARY_PATH")))
#endif
            candidates.push_back(fs::path(dir) / name);
    }
    for (const fs::path& c : candidates) {
        if (!IsFile(c)) continue;
        std::error_code ec;
        const std::string full = fs::absolute(c, ec).string();
        if (full.size() >= DBI_PATH_LEN) continue;
        CopyText(fullPath, DBI_PATH_LEN, full.c_str());
        return DBIERR_NONE;
    }
    return DBIERR_OBJNOTFOUND;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsLoadDll(const char* name, const char* loadDir, void** library) try {
    if (!library) return DBIERR_INVALIDPARAM;
    *library = nullptr;
    if (!name || !*name) return DBIERR_INVALIDPARAM;
    char full[DBI_PATH_LEN];
    const std::string inDir =
        loadDir && *loadDir ? (fs::path(NativePath(loadDir)) / NativePath(name)).string() : "";
    if (!inDir.empty() && IsFile(inDir))
        CopyText(full, sizeof full, inDir.c_str());
    else if (DBIResult rc = OsFileExistsSearch(name, full))
        return rc;
#if defined(_WIN32)
    *library = reinterpret_cast<void*>(LoadLibraryA(full));
#else
    *library = dlopen(full, RTLD_NOW | RTLD_LOCAL);
#endif
    return *library ? DBIERR_NONE : DBIERR_LIBRARYMISSING;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsGetProcAddressByName(void* library, const char* name, void** fn) try {
    if (!fn) return DBIERR_INVALIDPARAM;
    *fn = nullptr;
    if (!library || !name) return DBIERR_INVALIDPARAM;
#if defined(_WIN32)
    *fn = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    *fn = dlsym(library, name);
#endif
    return *fn ? DBIERR_NONE : DBIERR_OBJNOTFOUND;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsFreeDll(void* library) try {
    if (!library) return DBIERR_INVALIDPARAM;
#if defined(_WIN32)
    return FreeLibrary(static_cast<HMODULE>(library)) ? DBIERR_NONE : DBIERR_INVALIDPARAM;
#else
    return dlclose(library) == 0 ? DBIERR_NONE : DBIERR_INVALIDPARAM;
#endif
} catch (...) {
    return ExportFault();
}
