// Statements prepared and freed, and driver names looked up, on two threads at once. Run under
// Helgrind as well: the threads are detached and counted off under a plain mutex, because Helgrind
// of this platform fails on a join and does not follow condition variables.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "qsystem.h"
#include "sqlengine_abi.h"

namespace {

std::mutex doneLock;

void PrepareAndFree(int rounds, DBIResult* failure, int* done) {
    DBIResult last = DBIERR_NONE;
    for (int i = 0; i < rounds; ++i) {
        hQStmt statement = nullptr;
        DBIResult result = QAllocQuery(&statement);
        if (result == DBIERR_NONE) {
            // Without a database the table is refused where it is bound.
            result = QPrepareQueryZ(nullptr, statement, "SELECT a, 'b' FROM t WHERE c > 1.5");
            if (result == DBIERR_UNKNOWNDB) result = QFreeQuery(statement);
        }
        if (result != DBIERR_NONE) last = result;
    }
    std::lock_guard lock(doneLock);
    *failure = last;
    ++*done;
}

// Looks up the driver name of a code whose number no driver has, so that every first look-up
// walks the core's driver list.
void LookUpDriverName(sqlengine::QSystem* system, const char** name, int* done) {
    const char* found = system->DriverNameOfType(0x501);
    std::lock_guard lock(doneLock);
    *name = found;
    ++*done;
}

void WaitFor(int* done, int count) {
    for (bool finished = false; !finished;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(doneLock);
        finished = *done == count;
    }
}

} // namespace

TEST(ThreadsTest, TwoThreadsPrepareAndFreeStatements) {
    hQSystem system = nullptr;
    ASSERT_EQ(QInit(&system), DBIERR_NONE);
    DBIResult first = 0, second = 0;
    int done = 0;
    std::thread(PrepareAndFree, 100, &first, &done).detach();
    std::thread(PrepareAndFree, 100, &second, &done).detach();
    WaitFor(&done, 2);
    EXPECT_EQ(first, DBIERR_NONE);
    EXPECT_EQ(second, DBIERR_NONE);
    QExit(system);
}

TEST(ThreadsTest, TwoThreadsFillOneDriverNameEntryOnce) {
    hQSystem system = nullptr;
    ASSERT_EQ(QInit(&system), DBIERR_NONE);
    const char* first = nullptr;
    const char* second = nullptr;
    int done = 0;
    std::thread(LookUpDriverName, system, &first, &done).detach();
    std::thread(LookUpDriverName, system, &second, &done).detach();
    WaitFor(&done, 2);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second) << "one entry for both";
    EXPECT_STREQ(first, "");
    QExit(system);
}
