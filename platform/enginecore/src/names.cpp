// File names: splitting, joining, and temporary names not in use.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core.h"

// GCC 12 reports a false overlap inside std::string's appends here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace ulx {
namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Views into the path split: a split copies nothing.
struct NameParts {
    // The views hold only as long as the text given to Split stays in place.
    std::string_view drive, dir, name, ext;
};

// The four parts joined in order give the path back: "C:\data\orders.db" splits into "C:",
// "\data\", "orders" and ".db", and "/tmp/a.db" into "/", "tmp/", "a" and ".db".
NameParts Split(std::string_view path) {
    NameParts p;
    std::size_t at = 0;
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        at = 2;
    } else if (!path.empty() && path[0] == '/') {
        at = 1;
    }
    p.drive = path.substr(0, at);
    std::size_t lastSep = std::string_view::npos;
    for (std::size_t i = at; i < path.size(); ++i)
        if (IsSeparator(path[i])) lastSep = i;
    const std::size_t nameAt = lastSep == std::string_view::npos ? at : lastSep + 1;
    p.dir = path.substr(at, nameAt - at);
    const std::string_view file = path.substr(nameAt);
    // Only the last dot of the file part counts: "a.tar.gz" has the extension ".gz", and
    // ".profile" is all extension with an empty name.
    const std::size_t dot = file.rfind('.');
    p.name = file.substr(0, dot);
    p.ext = dot == std::string_view::npos ? std::string_view() : file.substr(dot);
    return p;
}

// A null out is a part the caller does not want and counts as success. Text that would not fit
// with its terminator leaves out untouched.
bool Put(char* out, std::string_view text) {
    if (!out) return true;
    if (text.size() >= DBI_PATH_LEN) return false;
    if (!text.empty()) std::memcpy(out, text.data(), text.size()); // an empty view may be null
    out[text.size()] = '\0';
    return true;
}

} // namespace

std::string NativePath(const std::string& path) {
    std::string p = path;
#if !defined(_WIN32)
    for (char& c : p)
        if (c == '\\') c = '/';
#endif
    return p;
}

// With the error code a failed query answers false instead of throwing. Directories count as
// existing too.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(NativePath(path), ec);
}

} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult)
OsNmPrsFName(const char* path, char* drive, char* dir, char* name, char* ext) try {
    // No part is longer than the path, so this check lets the results of Put below go unread.
    if (!path || std::strlen(path) >= DBI_PATH_LEN) return DBIERR_INVALIDPARAM;
    const NameParts p = Split(path);
    Put(drive, p.drive);
    Put(dir, p.dir);
    Put(name, p.name);
    Put(ext, p.ext);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
OsNmBldFName(char* out, const char* drive, const char* dir, const char* name, const char* ext) try {
    if (!out) return DBIERR_INVALIDPARAM;
    std::string s = drive ? drive : "";
    if (dir && *dir) {
        s += dir;
        // The string is not empty here, since dir was not, so back() is valid. A separator is
        // added only where dir lacks one.
        if (!IsSeparator(s.back()))
            s += static_cast<char>(std::filesystem::path::preferred_separator);
    }
    if (name) s += name;
    if (ext && *ext) {
        // Both "db" and ".db" give the same name.
        if (*ext != '.') s += '.';
        s += ext;
    }
    if (!Put(out, s)) return DBIERR_INVALIDPARAM;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsNmGetFName(const char* path, char* out) try {
    if (!path || !out || std::strlen(path) >= DBI_PATH_LEN) return DBIERR_INVALIDPARAM;
    const NameParts p = Split(path);
    Put(out, std::string(p.name).append(p.ext));
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

// The digits that end the name are a counter rewritten in place: for "tmp/ulx0000.db" there are 4
// of them at offset 7, and ulx0000 to ulx9999 are tried in turn.
ULX_CORE(DBIResult) OsGetTempName(char* path) try {
    if (!path) return DBIERR_INVALIDPARAM;
    const std::size_t len = std::strlen(path);
    if (len >= DBI_PATH_LEN) return DBIERR_INVALIDPARAM;
    const NameParts p = Split(path);
    std::size_t digits = 0;
    while (digits < p.name.size() &&
           std::isdigit(static_cast<unsigned char>(p.name[p.name.size() - 1 - digits])))
        ++digits;
    // Eight digits at most keep the limit at 100000000, which fits a 32-bit unsigned long, and the
    // number within its buffer.
    if (digits == 0 || digits > 8) return DBIERR_INVALIDPARAM;
    const std::size_t at = len - p.ext.size() - digits;
    unsigned long limit = 1;
    for (std::size_t i = 0; i < digits; ++i) limit *= 10;
    for (unsigned long n = 0; n < limit; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "%0*lu", static_cast<int>(digits), n);
        // Exactly the digits are copied, without the terminator, so the extension behind them
        // survives.
        std::memcpy(path + at, number, digits);
        if (!FileExists(path)) return DBIERR_NONE;
    }
    // Every number was taken; path now holds the last one tried.
    return DBIERR_OBJNOTFOUND;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsGetProcessId(std::uint32_t* pid) try {
    if (!pid) return DBIERR_INVALIDPARAM;
    *pid = ProcessId();
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
