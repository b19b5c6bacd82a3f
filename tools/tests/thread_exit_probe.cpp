// The probe library: its own pair of the thread-exit probe's thread_locals, behind two exports.
#include "thread_exit_probe.h"

void ProbeLibrarySetMark(int value) {
    threadexit::SetMark(value);
}

int ProbeLibrarySeenAtExit() {
    return threadexit::seenAtExit;
}
