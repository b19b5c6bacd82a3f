#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ulmex_test.h"

namespace {

void* EngineMutex() {
    void* m = nullptr;
    EXPECT_EQ(OsGetSharedPtr(SHARED_ENGINE_MUTEX, &m), DBIERR_NONE);
    return m;
}

TEST(EngineMutex, OnlyTheEngineMutexIsShared) {
    void* m = EngineMutex();
    ASSERT_NE(m, nullptr);
    void* again = nullptr;
    OsGetSharedPtr(SHARED_ENGINE_MUTEX, &again);
    EXPECT_EQ(m, again);
    void* other = &again;
    EXPECT_EQ(OsGetSharedPtr(0xFF0B, &other), DBIERR_INVALIDPARAM);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(OsGetSharedPtr(SHARED_ENGINE_MUTEX, nullptr), DBIERR_INVALIDPARAM);
}

TEST(EngineMutex, IsRecursiveAndReportsDepth) {
    void* m = EngineMutex();
    std::uint32_t owner = 9, depth = 9;
    for (std::uint32_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(OsMuxLock(m, 0), DBIERR_NONE);
        UlxTestMutexState(m, &owner, &depth);
        EXPECT_EQ(owner, 1u);
        EXPECT_EQ(depth, i);
    }
    for (int i = 0; i < 3; ++i) ASSERT_EQ(OsMuxUnlock(m), DBIERR_NONE);
    UlxTestMutexState(m, &owner, &depth);
    EXPECT_EQ(owner, 0u);
    EXPECT_EQ(depth, 0u);
    EXPECT_EQ(OsMuxUnlock(m), DBIERR_INVALIDPARAM);
}

TEST(EngineMutex, ExcludesOtherThreadsUntilFullyReleased) {
    void* m = EngineMutex();
    ASSERT_EQ(OsMuxLock(m, 0), DBIERR_NONE);
    ASSERT_EQ(OsMuxLock(m, 0), DBIERR_NONE);
    DBIResult timedOut = 0, unlockByOther = 0;
    std::uint32_t owner = 0, depth = 0;
    std::thread([&] {
        timedOut = OsMuxLock(m, 20);
        unlockByOther = OsMuxUnlock(m);
        UlxTestMutexState(m, &owner, &depth);
    }).join();
    EXPECT_EQ(timedOut, DBIERR_LOCKTIMEOUT);
    EXPECT_EQ(unlockByOther, DBIERR_INVALIDPARAM);
    EXPECT_EQ(owner, 2u);
    EXPECT_EQ(depth, 2u);

    std::atomic<bool> got{false};
    OsMuxUnlock(m);
    std::thread waiter([&] {
        OsMuxLock(m, 0);
        got = true;
        OsMuxUnlock(m);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got.load());
    OsMuxUnlock(m);
    waiter.join();
    EXPECT_TRUE(got.load());
}

// The database-open callback reaches the client while the query engine holds the mutex; a
// client that calls back into the engine takes it again on the same thread.
TEST(EngineMutex, ClientCallbackUnderTheMutexMayTakeItAgain) {
    void* m = EngineMutex();
    static void* shared = nullptr;
    shared = m;
    UlxRegisterClientCallback(nullptr, CB_DBOPEN, 0, 0, nullptr,
                              [](std::uint32_t, std::uint32_t, void*) -> std::uint32_t {
                                  if (OsMuxLock(shared, 1000) != DBIERR_NONE) return CBR_ABORT;
                                  OsMuxUnlock(shared);
                                  return CBR_CONTINUE;
                              });
    ASSERT_EQ(OsMuxLock(m, 0), DBIERR_NONE);
    DBOpenRequest request{};
    EXPECT_EQ(ExecCallBack(nullptr, 1, CB_DBOPEN, sizeof request, &request, 0), CBR_CONTINUE);
    OsMuxUnlock(m);
    UlxRegisterClientCallback(nullptr, CB_DBOPEN, 0, 0, nullptr, nullptr);
}

TEST(EngineMutex, ManyThreadsAllocateAndLockTogether) {
    void* m = EngineMutex();
    std::uint32_t blocks = 0, bytes = 0;
    const std::uint32_t mark = UlxTestMemMark();
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                void* p = _OsMalloc(static_cast<std::uint32_t>(16 + i));
                OsMuxLock(m, 0);
                OsMuxLock(m, 0);
                ++counter;
                OsMuxUnlock(m);
                OsMuxUnlock(m);
                _OsFree(p);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, 8 * 500);
    UlxTestMemLeaks(mark, &blocks, &bytes);
    EXPECT_EQ(blocks, 0u);
}

TEST(EngineMutex, UnknownMutexIsRefused) {
    int notAMutex = 0;
    EXPECT_EQ(OsMuxLock(&notAMutex, 0), DBIERR_INVALIDPARAM);
    EXPECT_EQ(OsMuxUnlock(nullptr), DBIERR_INVALIDPARAM);
}

} // namespace
