#include "qerror.h"

#include <mutex>

namespace sqlengine {

namespace {
// Threads of one session push frames at the same time: the count in the session record is
// kept under a lock, and the depth limit holds per thread.
std::mutex gFrameLock;
thread_local unsigned tFrameDepth = 0;
} // namespace

void Raise(DBIResult code) {
    throw QError{code};
}

bool PushSessionFrame(SessionRecord* session) {
    if (tFrameDepth >= SESSION_FRAMES) return false;
    ++tFrameDepth;
    std::lock_guard lock(gFrameLock);
    ++session->frameDepth;
    return true;
}

void PopSessionFrame(SessionRecord* session) {
    --tFrameDepth;
    std::lock_guard lock(gFrameLock);
    --session->frameDepth;
}

} // namespace sqlengine
