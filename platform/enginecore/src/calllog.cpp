// The call log of the test interface: the method-table calls the core makes, with their answers.
#include <atomic>
#include <cstdio>
#include <deque>

#include "core.h"
#include "ulmex_test.h"

namespace ulx {
namespace {

constexpr std::size_t kLogLines = 1000;

struct CallLog {
    std::mutex lock;
    std::deque<std::string> lines;
};

CallLog& TheCallLog() {
    static CallLog* instance = new CallLog;
    return *instance;
}

} // namespace

std::atomic<bool> callLogOn{false}; // off until a test clears the log

void WriteCallLog(const char* kind, const char* entry, const void* object, DBIResult answer) {
    char line[128];
    std::snprintf(line, sizeof line, "%s %s %p -> 0x%04X", kind, entry, object, answer);
    CallLog& log = TheCallLog();
    std::lock_guard lock(log.lock);
    if (log.lines.size() == kLogLines) log.lines.pop_front();
    log.lines.emplace_back(line);
}

} // namespace ulx

using namespace ulx;

ULX_CORE(std::uint32_t) UlxTestCallLog(char* out, std::uint32_t size) try {
    CallLog& log = TheCallLog();
    std::lock_guard lock(log.lock);
    std::string all;
    for (const std::string& l : log.lines) all += l + "\n";
    if (out && size) CopyText(out, size, all.c_str());
    return static_cast<std::uint32_t>(all.size());
} catch (...) {
    return ExportFaultValue<std::uint32_t>();
}

ULX_CORE(DBIResult) UlxTestClearCallLog() try {
    CallLog& log = TheCallLog();
    std::lock_guard lock(log.lock);
    log.lines.clear();
    callLogOn = true;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
