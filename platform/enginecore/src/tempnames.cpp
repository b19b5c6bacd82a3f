// Names of temporary tables, "~ulx<pid>_<n>", and of private directories, "ulmex-<pid>", and
// the removal of those a dead process left.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core.h"
#include "tablefile.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace fs = std::filesystem;

namespace ulx {
namespace {

constexpr std::string_view kTempPrefix = "~ulx";
constexpr std::string_view kPrivatePrefix = "ulmex-";

// Unsure answers count as alive: a file is only removed when its process is surely gone.
bool ProcessAlive(std::uint32_t pid) {
#ifdef _WIN32
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool alive = !GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
    CloseHandle(h);
    return alive;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#endif
}

// Reads the process number at `at` of a name, moving past its digits; 0 when there is none.
std::uint32_t PidAt(const std::string& name, std::size_t& at) {
    const std::size_t first = at;
    std::uint64_t pid = 0;
    for (; at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])); ++at)
        if ((pid = pid * 10 + static_cast<unsigned>(name[at] - '0')) > UINT32_MAX) return 0;
    return at == first ? 0 : static_cast<std::uint32_t>(pid);
}

// The process of a temporary table's file (data, BLOB, lock or new file); 0 for other names.
std::uint32_t OwnerOf(const std::string& file) {
    if (file.compare(0, kTempPrefix.size(), kTempPrefix) != 0) return 0;
    std::size_t at = kTempPrefix.size();
    const std::uint32_t pid = PidAt(file, at);
    if (!pid || at >= file.size() || file[at] != '_') return 0;
    const std::size_t number = ++at;
    while (at < file.size() && std::isdigit(static_cast<unsigned char>(file[at]))) ++at;
    if (at == number || (at < file.size() && file[at] != '.')) return 0;
    return pid;
}

// The process of a private directory "ulmex-<pid>"; 0 for other names.
std::uint32_t OwnerOfDir(const std::string& name) {
    if (name.compare(0, kPrivatePrefix.size(), kPrivatePrefix) != 0) return 0;
    std::size_t at = kPrivatePrefix.size();
    const std::uint32_t pid = PidAt(name, at);
    return at == name.size() ? pid : 0;
}

// The entries of dir that a dead process owns, as owner tells.
template <typename Owner> std::vector<fs::path> StaleEntries(const fs::path& dir, Owner owner) {
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::uint32_t pid = owner(it->path().filename().string());
        if (pid && pid != ProcessId() && !ProcessAlive(pid)) stale.push_back(it->path());
    }
    return stale;
}

} // namespace

std::string UniqueTempName() {
    static std::atomic<std::uint32_t> counter{0};
    return std::string(kTempPrefix) + std::to_string(ProcessId()) + "_" + std::to_string(++counter);
}

bool TemporaryTableFileName(const std::string& fileName) {
    return OwnerOf(fileName) != 0;
}

void RemoveStaleTempTables(const std::string& dir) {
    std::error_code ec;
    for (const fs::path& p : StaleEntries(fs::path(dir), OwnerOf)) fs::remove(p, ec);
}

std::string PrivateDirName(std::uint32_t pid) {
    return std::string(kPrivatePrefix) + std::to_string(pid);
}

void RemoveStaleProcessDirs(const std::string& root) {
    std::error_code ec;
    for (const fs::path& p : StaleEntries(fs::path(root), OwnerOfDir)) fs::remove_all(p, ec);
}

} // namespace ulx
