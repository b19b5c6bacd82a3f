// A thread's thread_local objects are destroyed while the thread's thread_locals still live, in a
// program and in a DLL (on Windows each module has a runtime of its own). Where the destructors
// ran on freed storage, a DLL's fault at thread exit left the process hanging at its exit.
#include <gtest/gtest.h>

#include <thread>

#include "thread_exit_probe.h"

namespace {

struct Module {
    const char* name;
    void (*setMark)(int);
    int (*seenAtExit)();
};

void SetProgramMark(int value) {
    threadexit::SetMark(value);
}

int ProgramSeenAtExit() {
    return threadexit::seenAtExit;
}

const Module kModules[] = {
    {"program", SetProgramMark, ProgramSeenAtExit},
    {"library", ProbeLibrarySetMark, ProbeLibrarySeenAtExit},
};

} // namespace

TEST(ThreadExitTest, ThreadLocalsAreDestroyedWhileTheThreadsThreadLocalsLive) {
    for (const Module& module : kModules) {
        std::thread([&module] { module.setMark(42); }).join();
        EXPECT_EQ(module.seenAtExit(), 42) << module.name;
    }
}
