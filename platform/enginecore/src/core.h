// What the core's modules share among themselves; never part of the interface.
#pragma once

#include "ulmex_abi.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace ulx {

// A recursive mutex with a timed lock and an owner that can be asked for. Unlocking from a
// thread that does not hold it is refused rather than undefined.
class RecursiveMutex {
public:
    bool lock(std::uint32_t timeoutMs = 0);
    bool unlock();
    bool heldByCaller() const;
    bool held() const;
    std::uint32_t depth() const;

private:
    mutable std::mutex guard_;
    std::condition_variable released_;
    std::thread::id owner_;
    std::uint32_t depth_ = 0;
};

class ScopedLock {
public:
    explicit ScopedLock(RecursiveMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~ScopedLock() { mutex_.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    RecursiveMutex& mutex_;
};

RecursiveMutex& engineMutex();

// The core's part of an engine session, behind SessionRecord::coreState.
struct SessionCore {
    std::string privateDir; // ends in a separator
};

SessionCore& sessionCore(SessionRecord* session);
SessionCore& activeSessionCore();

std::uint32_t processId();

// Copies text into a fixed buffer of size bytes, always NUL-terminated; answers the length.
std::size_t copyText(char* out, std::size_t size, const char* text);

// Allocation tag of the calling thread for the duration of a call out of the core.
class MemTagScope {
public:
    explicit MemTagScope(const char* tag);
    ~MemTagScope();
    MemTagScope(const MemTagScope&) = delete;
    MemTagScope& operator=(const MemTagScope&) = delete;

private:
    std::uint16_t saved_;
};

} // namespace ulx
