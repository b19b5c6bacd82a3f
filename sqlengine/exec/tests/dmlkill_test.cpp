// A process that runs INSERT, UPDATE and DELETE statements is killed at random points: every
// table stays readable and every statement it had acknowledged keeps its rows. A key-changing
// UPDATE in flight leaves every row of its table in place, changed or not.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>

#include "desktopfixture.h"
#include "sqlengine_abi.h"

namespace {

constexpr std::int32_t kShiftRows = 10;

// The acknowledgements a child sends: the kind and the id of each statement it finished.
enum Kind : std::int32_t { kInserted = 1, kUpdated = 2, kDeleted = 3, kShifted = 4 };

DBIResult Direct(DbObj* db, const std::string& text) {
    return QExecuteDirect(db, text.c_str(), nullptr);
}

// The child: statements without end, each acknowledged on the pipe once it answered 0.
[[noreturn]] void RunStatements(const std::string& dir, int out, std::int32_t first) {
    DbObj* db = nullptr;
    hQSystem system = nullptr;
    if (DbiOpenDatabase(dir.c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db) != 0 ||
        QInit(&system) != 0) {
        _exit(2);
    }
    auto ack = [&](Kind kind, std::int32_t id) {
        const std::int32_t words[2] = {kind, id};
        if (write(out, words, sizeof words) != sizeof words) _exit(3);
    };
    for (std::int32_t i = first;; ++i) {
        const std::string id = std::to_string(i);
        if (Direct(db, "INSERT INTO t (id, v) VALUES (" + id + ", 0)") != 0) _exit(4);
        ack(kInserted, i);
        if (Direct(db, "UPDATE t SET v = " + id + " WHERE id = " + id) != 0) _exit(5);
        ack(kUpdated, i);
        if (i % 3 == 0) {
            const std::string gone = std::to_string(i - 2);
            if (Direct(db, "DELETE FROM t WHERE id = " + gone) != 0) _exit(6);
            ack(kDeleted, i - 2);
        }
        if (i % 5 == 0) {
            if (Direct(db, "UPDATE u SET id = id + 1") != 0) _exit(7);
            ack(kShifted, i);
        }
    }
}

// The child's step i inserts i, updates i, deletes i - 2 when i % 3 == 0 and shifts u when
// i % 5 == 0. Past the last acknowledgement read here it may have run several more statements
// before the kill: a row one of those DELETEs takes may be gone.
bool MayBeDeletedAfter(Kind lastKind, std::int32_t lastStep, std::int32_t id) {
    const std::int32_t step = id + 2; // the step that deletes id
    if (step % 3 != 0) return false;
    return step > lastStep || (step == lastStep && (lastKind == kInserted || lastKind == kUpdated));
}

class DmlKillTest : public DesktopDb {};

TEST_F(DmlKillTest, AKilledWriterLosesNoAcknowledgedRow) {
    hQSystem system = nullptr;
    ASSERT_EQ(QInit(&system), DBIERR_NONE);
    ASSERT_EQ(Direct(db_, "CREATE TABLE t (id INTEGER, v INTEGER, PRIMARY KEY (id))"), 0);
    ASSERT_EQ(Direct(db_, "CREATE TABLE u (id INTEGER, PRIMARY KEY (id))"), 0);
    for (std::int32_t k = 1; k <= kShiftRows; ++k) {
        ASSERT_EQ(Direct(db_, "INSERT INTO u (id) VALUES (" + std::to_string(k) + ")"), 0);
    }
    std::map<std::int32_t, std::int32_t> expected; // id -> v of the acknowledged rows
    std::mt19937 random(20261227);
    std::int32_t next = 1;
    for (int round = 0; round < 12; ++round) {
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            RunStatements(dir_.Path(), pipeEnds[1], next);
        }
        ::close(pipeEnds[1]);
        const int acknowledged = std::uniform_int_distribution<int>(5, 120)(random);
        Kind lastKind = kInserted;
        std::int32_t lastStep = 0;
        for (int n = 0; n < acknowledged; ++n) {
            std::int32_t words[2] = {};
            ASSERT_EQ(read(pipeEnds[0], words, sizeof words), static_cast<ssize_t>(sizeof words));
            const std::int32_t id = words[1];
            lastKind = static_cast<Kind>(words[0]);
            lastStep = lastKind == kDeleted ? id + 2 : id;
            if (lastKind == kInserted) expected[id] = 0;
            if (lastKind == kUpdated) expected[id] = id;
            if (lastKind == kDeleted) expected.erase(id);
            if (lastKind != kDeleted) next = id + 1;
        }
        // A few more microseconds for the statement under way, then the kill.
        usleep(std::uniform_int_distribution<unsigned>(0, 400)(random));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ::close(pipeEnds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
        // Statements the child ran after the last acknowledgement read here may have landed:
        // the rows the parent knows must be there as acknowledged; later ids may be too.
        CursorObj* cursor = OpenOk("t", XLT_LOGICAL);
        ASSERT_NE(cursor, nullptr);
        std::map<std::int32_t, std::int32_t> found;
        std::vector<std::uint8_t> record(RecordSize(cursor));
        while (DbiGetNextRecord(cursor, 0, record.data(), nullptr) == DBIERR_NONE) {
            std::int32_t id = 0, v = 0;
            std::uint32_t blank = 0;
            DbiGetField(cursor, 1, record.data(), &id, &blank);
            DbiGetField(cursor, 2, record.data(), &v, &blank);
            found[id] = blank != 0 ? 0 : v;
        }
        Close(cursor);
        for (const auto& [id, v] : expected) {
            if (found.count(id) == 0 && MayBeDeletedAfter(lastKind, lastStep, id)) continue;
            ASSERT_TRUE(found.count(id) == 1) << "row " << id << " lost in round " << round;
            EXPECT_TRUE(found[id] == v || found[id] == id) << id;
        }
        for (const auto& [id, v] : found) {
            if (expected.count(id) == 0) {
                EXPECT_GE(id, next) << "row " << id << " came back";
            }
        }
        // The shifted table keeps all its rows, one per place, whatever the kill interrupted.
        cursor = OpenOk("u", XLT_LOGICAL);
        ASSERT_NE(cursor, nullptr);
        std::set<std::int32_t> ids;
        std::size_t rows = 0;
        record.assign(RecordSize(cursor), 0);
        while (DbiGetNextRecord(cursor, 0, record.data(), nullptr) == DBIERR_NONE) {
            std::int32_t id = 0;
            std::uint32_t blank = 0;
            DbiGetField(cursor, 1, record.data(), &id, &blank);
            ids.insert(id);
            ++rows;
        }
        Close(cursor);
        EXPECT_EQ(rows, static_cast<std::size_t>(kShiftRows)) << "round " << round;
        EXPECT_EQ(ids.size(), static_cast<std::size_t>(kShiftRows)) << "round " << round;
        // What the table holds now is what the next round starts from.
        expected = found;
        if (!found.empty()) next = std::max(next, found.rbegin()->first + 1);
    }
    QExit(system);
}

} // namespace
