// Thread-locals for the thread-exit order test: the destructor of one records what another
// thread_local of its thread holds at that moment, which is what the thread set while their
// storage lives and 0 once it was freed (a read then finds fresh storage). Each module that
// includes this has its own pair; the probe library exports its own.
#pragma once

#include <atomic>

namespace threadexit {

inline thread_local int mark = 0;
// What mark held when the last thread to end destroyed its reader; -1 before any did.
inline std::atomic<int> seenAtExit{-1};

struct MarkReader {
    ~MarkReader() { seenAtExit = mark; }
};
inline thread_local MarkReader reader;

// Sets this thread's mark and constructs its reader, which records the mark when the thread ends.
inline void SetMark(int value) {
    [[maybe_unused]] const MarkReader& armed = reader;
    mark = value;
}

} // namespace threadexit

extern "C" {
// SetMark of the probe library's own pair.
void ProbeLibrarySetMark(int value);
// seenAtExit of the probe library's own pair.
int ProbeLibrarySeenAtExit();
}
