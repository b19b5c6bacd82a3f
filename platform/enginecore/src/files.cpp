// Files by handle, directory listings and free disk space.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core.h"
#include "ulmex_test.h"

namespace fs = std::filesystem;

namespace ulx {
namespace {

// The object's address is the handle callers hold. Keeping writable here lets a write on a
// read-only handle be refused before the stream is touched.
struct OpenFile {
    std::FILE* stream;
    bool writable;
};

// One lock guards all three members; reads and writes on a stream run outside it. It is not
// recursive, so Known and InjectedWriteFailure must not be called with it held.
struct Files {
    std::mutex lock;
    std::set<OpenFile*> open;
    std::uint32_t failWriteCountdown = 0;
    std::map<std::string, std::uint32_t> driveSizes;
};

// Never deleted, so the lock and the handle set stay usable while static objects are destroyed at
// exit.
Files& TheFiles() {
    static Files* instance = new Files;
    return *instance;
}

// Searches by address without dereferencing, so a null or unregistered pointer simply gives null.
OpenFile* Known(void* file) {
    Files& f = TheFiles();
    std::lock_guard lock(f.lock);
    auto* of = static_cast<OpenFile*>(file);
    return f.open.count(of) ? of : nullptr;
}

// Whether a name matches a pattern of '*' and '?', without regard to case.
bool Matches(const char* pattern, const char* name) {
    if (!*pattern) return !*name;
    // The star matches nothing, or takes one character and tries again: for "*.db" and "a.db" it
    // takes "a", then ".db" matches the rest.
    if (*pattern == '*') return Matches(pattern + 1, name) || (*name && Matches(pattern, name + 1));
    if (!*name) return false;
    const char a[2] = {*pattern, 0}, b[2] = {*name, 0};
    return (*pattern == '?' || EqualsNoCase(a, b)) && Matches(pattern + 1, name + 1);
}

// A listing read in full by OsDirFirst. The caller's entry owns it through its state pointer until
// OsDirClose.
struct DirState {
    std::vector<OSDirEntry> entries;
    std::size_t next = 0;
};

void FillEntry(const fs::directory_entry& e, OSDirEntry& out) {
    std::error_code ec;
    out = OSDirEntry{};
    const bool dir = e.is_directory(ec);
    out.attributes = dir ? 0x10 : 0;
    const auto perms = e.status(ec).permissions();
    if ((perms & fs::perms::owner_write) == fs::perms::none) out.attributes |= 0x01;
    const std::uintmax_t size = dir ? 0 : e.file_size(ec);
    // A failed size query and a size beyond 32 bits both give 0xFFFFFFFF.
    out.size = ec || size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
    const auto written = e.last_write_time(ec);
    if (!ec) {
        // The file clock may count from another epoch, so the time is shifted by the difference
        // between the two clocks' current readings.
        const auto sys = std::chrono::time_point_cast<std::chrono::milliseconds>(
            written - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
        const long long ms = sys.time_since_epoch().count();
        // Rounds down for times before 1970 too, where plain division would round towards zero: -1
        // ms gives day -1 and the last millisecond of that day, never a negative time.
        const long long days = ms >= 0 ? ms / MS_PER_DAY : (ms - MS_PER_DAY + 1) / MS_PER_DAY;
        // 1 January 1970 is day 719163, which makes 1 January of year 1 day 1.
        out.date = static_cast<std::int32_t>(days + 719163);
        out.time = static_cast<std::uint32_t>(ms - days * MS_PER_DAY);
    }
    CopyText(out.name, sizeof out.name, e.path().filename().string().c_str());
}

DBIResult Deliver(OSDirEntry* entry) {
    auto* s = static_cast<DirState*>(entry->state);
    if (s->next >= s->entries.size()) return DBIERR_OBJNOTFOUND;
    // The stored entries have a null state, so copying one over the caller's entry would lose the
    // listing without this.
    void* state = entry->state;
    *entry = s->entries[s->next++];
    entry->state = state;
    return DBIERR_NONE;
}

} // namespace

// Fires once: with a countdown of 3 two calls answer false, the third true, and later ones false
// again because 0 means off.
bool InjectedWriteFailure() {
    Files& f = TheFiles();
    std::lock_guard lock(f.lock);
    return f.failWriteCountdown != 0 && --f.failWriteCountdown == 0;
}

} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult) OsOpenFile(const char* path, std::uint32_t flags, void** file) try {
    if (!file) return DBIERR_INVALIDPARAM;
    *file = nullptr;
    // Creating alone is not enough; reading or writing must be asked for as well.
    if (!path || !*path || (flags & ~7u) || !(flags & (OSFILE_READ | OSFILE_WRITE)))
        return DBIERR_INVALIDPARAM;
    const bool write = flags & OSFILE_WRITE;
    const std::string name = NativePath(path);
    std::FILE* stream = std::fopen(name.c_str(), write ? "r+b" : "rb");
    // "w+b" truncates, so it is tried only when no file is there. A file that exists but would not
    // open keeps its contents.
    if (!stream && (flags & OSFILE_CREATE) && !FileExists(name))
        stream = std::fopen(name.c_str(), "w+b");
    if (!stream) {
        if (!FileExists(path)) return DBIERR_OBJNOTFOUND;
        return write ? DBIERR_READONLYFILE : DBIERR_INVALIDPARAM;
    }
    auto* of = new (std::nothrow) OpenFile{stream, write};
    if (!of) {
        std::fclose(stream);
        return DBIERR_NOMEMORY;
    }
    Files& f = TheFiles();
    std::lock_guard lock(f.lock);
    f.open.insert(of);
    *file = of;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
OsReadFile(void* file, std::uint32_t offset, std::uint32_t length, void* buffer,
           std::uint32_t* read) try {
    // Cleared before the checks, so that a refused call reports 0 bytes.
    if (read) *read = 0;
    OpenFile* of = Known(file);
    if (!of || (length && !buffer) || !read) return DBIERR_INVALIDPARAM;
    // Each call seeks for itself, so no position carries over between calls. C also requires
    // repositioning when an update stream changes between reading and writing.
    if (std::fseek(of->stream, static_cast<long>(offset), SEEK_SET) != 0)
        return DBIERR_INVALIDPARAM;
    *read = static_cast<std::uint32_t>(std::fread(buffer, 1, length, of->stream));
    // Reading past the end is no error; the caller sees it by a count below length.
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
OsWriteFile(void* file, std::uint32_t offset, std::uint32_t length, const void* buffer,
            std::uint32_t* written) try {
    if (written) *written = 0;
    OpenFile* of = Known(file);
    if (!of || (length && !buffer) || !written) return DBIERR_INVALIDPARAM;
    if (!of->writable) return DBIERR_NOTSUFFRIGHTS;
    // Comes after the checks, so a refused write does not use up the countdown.
    if (InjectedWriteFailure()) return DBIERR_NODISKSPACE;
    if (std::fseek(of->stream, static_cast<long>(offset), SEEK_SET) != 0)
        return DBIERR_INVALIDPARAM;
    *written = static_cast<std::uint32_t>(std::fwrite(buffer, 1, length, of->stream));
    // Flushing makes a full disk show in this call rather than in a later one or at close. The
    // count may equal length even when this fails.
    if (std::fflush(of->stream) != 0 || *written != length) return DBIERR_NODISKSPACE;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsGetFileSize(void* file, std::uint32_t* size) try {
    OpenFile* of = Known(file);
    if (!of || !size) return DBIERR_INVALIDPARAM;
    // Moving to the end disturbs nobody, since reads and writes seek first.
    if (std::fseek(of->stream, 0, SEEK_END) != 0) return DBIERR_INVALIDPARAM;
    *size = static_cast<std::uint32_t>(std::ftell(of->stream));
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsCloseFile(void* file) try {
    OpenFile* of = Known(file);
    if (!of) return DBIERR_INVALIDPARAM;
    {
        Files& f = TheFiles();
        std::lock_guard lock(f.lock);
        // The handle leaves the set before its stream and memory go, so Known stops finding it
        // first.
        f.open.erase(of);
    }
    std::fclose(of->stream);
    delete of;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsUnlink(const char* path) try {
    if (!path) return DBIERR_INVALIDPARAM;
    std::error_code ec;
    if (fs::remove(NativePath(path), ec)) return DBIERR_NONE;
    // Removing a missing file returns false without an error code; any real error is reported as
    // missing rights.
    return ec ? DBIERR_NOTSUFFRIGHTS : DBIERR_OBJNOTFOUND;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsDirFirst(const char* pattern, OSDirEntry* entry) try {
    if (!pattern || !entry) return DBIERR_INVALIDPARAM;
    entry->state = nullptr;
    const fs::path p(NativePath(pattern));
    const std::string namePattern = p.filename().string();
    fs::path dir = p.parent_path();
    // A bare pattern such as "*.db" has no parent path and means the current directory.
    if (dir.empty()) dir = ".";
    auto* state = new (std::nothrow) DirState;
    if (!state) return DBIERR_NOMEMORY;
    std::error_code ec;
    // A directory that cannot be opened ends the loop at once and is answered like one without
    // matches.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!Matches(namePattern.c_str(), name.c_str())) continue;
        state->entries.emplace_back();
        FillEntry(*it, state->entries.back());
    }
    entry->state = state;
    const DBIResult rc = Deliver(entry);
    // With no match the listing is freed here and state is null again, so there is nothing for the
    // caller to close.
    if (rc != DBIERR_NONE) OsDirClose(entry);
    return rc;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsDirNext(OSDirEntry* entry) try {
    if (!entry || !entry->state) return DBIERR_INVALIDPARAM;
    // At the end the entry keeps its last contents and its listing, which still has to be closed.
    return Deliver(entry);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) OsDirClose(OSDirEntry* entry) try {
    if (!entry || !entry->state) return DBIERR_INVALIDPARAM;
    delete static_cast<DirState*>(entry->state);
    entry->state = nullptr;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(std::uint32_t) SvDrvGetSize(const char* drive) try {
    if (!drive) return 0;
    {
        Files& f = TheFiles();
        std::lock_guard lock(f.lock);
        // The map's keys are case-sensitive, so the names are compared one by one.
        for (const auto& [name, bytes] : f.driveSizes)
            if (EqualsNoCase(name.c_str(), drive)) return bytes;
    }
    std::string root = drive;
    // On Windows "C:" alone means the current directory of that drive; "C:\" is its root.
    if (root.size() == 2 && root[1] == ':') root += '\\';
    std::error_code ec;
    const fs::space_info info = fs::space(root, ec);
    if (ec) return 0;
    // More than 32 bits can hold is capped: 5 GB free gives 0xFFFFFFFF.
    return info.available > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(info.available);
} catch (...) {
    return ExportFaultValue<std::uint32_t>();
}

// 1 fails the next counted write, 0 cancels a pending failure.
ULX_CORE(DBIResult) UlxTestFailWrite(std::uint32_t nth) try {
    Files& f = TheFiles();
    std::lock_guard lock(f.lock);
    f.failWriteCountdown = nth;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

// Overrides the size SvDrvGetSize answers for a drive; a null drive drops all overrides and
// ignores bytes.
ULX_CORE(DBIResult) UlxTestSetDriveSize(const char* drive, std::uint32_t bytes) try {
    Files& f = TheFiles();
    std::lock_guard lock(f.lock);
    if (drive)
        f.driveSizes[drive] = bytes;
    else
        f.driveSizes.clear();
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
