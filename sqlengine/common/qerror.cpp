#include "qerror.h"

#include <atomic>
#include <cstdint>

namespace sqlengine {

namespace {
// Threads of one session push frames at the same time: the count in the session record is
// changed by atomic steps (no lock round trip at each export), and the depth limit holds per
// thread.
thread_local unsigned threadFrameDepth = 0;

std::atomic_ref<std::uint16_t> SessionFrameCount(SessionRecord* session) {
    return std::atomic_ref<std::uint16_t>(session->frameDepth);
}
} // namespace

void Raise(DBIResult code) {
    throw QError{code};
}

bool PushSessionFrame(SessionRecord* session) {
    if (threadFrameDepth >= SESSION_FRAMES) return false;
    ++threadFrameDepth;
    SessionFrameCount(session).fetch_add(1, std::memory_order_relaxed);
    return true;
}

void PopSessionFrame(SessionRecord* session) {
    --threadFrameDepth;
    SessionFrameCount(session).fetch_sub(1, std::memory_order_relaxed);
}

} // namespace sqlengine
