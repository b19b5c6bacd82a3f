#include "qerror.h"

#include <mutex>

namespace sqlengine {

namespace {
// Threads of one session push frames at the same time: the count in the session record is
// kept under a lock, and the depth limit holds per thread.
std::mutex frameCountLock;
thread_local unsigned threadFrameDepth = 0;
} // namespace

void Raise(DBIResult code) {
    throw QError{code};
}

bool PushSessionFrame(SessionRecord* session) {
    if (threadFrameDepth >= SESSION_FRAMES) return false;
    ++threadFrameDepth;
    std::lock_guard lock(frameCountLock);
    ++session->frameDepth;
    return true;
}

void PopSessionFrame(SessionRecord* session) {
    --threadFrameDepth;
    std::lock_guard lock(frameCountLock);
    --session->frameDepth;
}

} // namespace sqlengine
