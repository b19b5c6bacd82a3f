// Statements prepared and freed on two threads at once. Run under Helgrind as well: the
// threads are detached and counted off under a plain mutex, because Helgrind of this platform
// fails on a join and does not follow condition variables.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "sqlengine_abi.h"

namespace {

std::mutex gDoneLock;

void PrepareAndFree(int rounds, DBIResult* failure, int* done) {
    DBIResult last = DBIERR_NONE;
    for (int i = 0; i < rounds; ++i) {
        hQStmt statement = nullptr;
        DBIResult result = QAllocQuery(&statement);
        if (result == DBIERR_NONE) {
            result = QPrepareQueryZ(nullptr, statement, "SELECT a, 'b' FROM t WHERE c > 1.5");
            // Without the grammar every statement is refused as not supported.
            if (result == DBIERR_NOTSUPPORTED) result = QFreeQuery(statement);
        }
        if (result != DBIERR_NONE) last = result;
    }
    std::lock_guard lock(gDoneLock);
    *failure = last;
    ++*done;
}

} // namespace

TEST(ThreadsTest, TwoThreadsPrepareAndFreeStatements) {
    hQSystem system = nullptr;
    ASSERT_EQ(QInit(&system), DBIERR_NONE);
    DBIResult first = 0, second = 0;
    int done = 0;
    std::thread(PrepareAndFree, 100, &first, &done).detach();
    std::thread(PrepareAndFree, 100, &second, &done).detach();
    for (bool finished = false; !finished;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(gDoneLock);
        finished = done == 2;
    }
    EXPECT_EQ(first, DBIERR_NONE);
    EXPECT_EQ(second, DBIERR_NONE);
    QExit(system);
}
