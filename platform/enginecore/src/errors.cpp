// The error store: per thread, the entries a client reads after a failing call. While it is
// protected, clears and saves are ignored so that nested failures keep the first error intact.
#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

#include "core.h"
#include "ulmex_test.h"

namespace ulx {
namespace {

// Trivial thread-locals are read in place (ULX_HOT_TLS); the entries, which a thread frees at
// its end, are looked at only when some were saved: a call clears the store on every success.
ULX_HOT_TLS thread_local bool protectedStore = false;
ULX_HOT_TLS thread_local bool anySaved = false;
thread_local std::vector<UlxErrorEntry> savedEntries;

DBIResult Save(std::uint16_t flag, DBIResult code, std::uint32_t context, const char* text,
               std::uint32_t language, bool ansi) {
    if (protectedStore || savedEntries.size() >= ERROR_STORE_ENTRIES) return DBIERR_NONE;
    UlxErrorEntry e{};
    e.flag = flag;
    e.code = code;
    e.context = context;
    CopyText(e.text, sizeof e.text, text);
    e.language = language;
    e.ansi = ansi ? 1 : 0;
    savedEntries.push_back(e);
    anySaved = true;
    return DBIERR_NONE;
}

} // namespace

std::size_t CopyText(char* out, std::size_t size, const char* text) {
    if (size == 0) return 0;
    const std::size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
    return n;
}

DBIResult ExportFault() noexcept {
    DBIResult code = DBIERR_INTERNAL;
    const char* what = "an internal failure";
    try {
        throw;
    } catch (const std::bad_alloc&) {
        code = DBIERR_NOMEMORY, what = "no memory";
    } catch (const std::length_error&) {
        code = DBIERR_NOMEMORY, what = "no memory";
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    try {
        Save(0, code, 0, what, 0, true);
    } catch (...) { // no room to note it: the code says enough
    }
    return code;
}

} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult) OsClearError() try {
    if (!protectedStore && anySaved) {
        savedEntries.clear();
        anySaved = false;
    }
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsControlError(std::uint16_t mode) try {
    switch (mode) {
    case ERRCTL_QUERY: {
        const bool was = protectedStore;
        protectedStore = false;
        return was ? 1 : 0;
    }
    case ERRCTL_UNPROTECT:
        protectedStore = false;
        return DBIERR_NONE;
    case ERRCTL_PROTECT:
        protectedStore = true;
        return DBIERR_NONE;
    default:
        return DBIERR_BADMODE;
    }
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
OsSaveAnsiError(std::uint16_t flag, DBIResult code, std::uint32_t context, const char* text) try {
    return Save(flag, code, context, text, 0, true);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
OsSaveErrorByLang(std::uint16_t flag, DBIResult code, std::uint32_t context, const char* text,
                  std::uint32_t language) try {
    return Save(flag, code, context, text, language, false);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
UlxTestGetErrors(UlxErrorEntry* entries, std::uint32_t max, std::uint32_t* count) try {
    if (!count || (max && !entries)) return DBIERR_INVALIDPARAM;
    const auto n = std::min<std::size_t>(max, savedEntries.size());
    std::copy_n(savedEntries.begin(), n, entries);
    *count = static_cast<std::uint32_t>(savedEntries.size());
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) UlxTestClearErrors() try {
    savedEntries.clear();
    anySaved = false;
    protectedStore = false;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
