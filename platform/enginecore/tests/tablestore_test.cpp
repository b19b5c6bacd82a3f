// Table files on disk: RODAVADU's text, compaction, the lock between processes, temporary
// tables left by dead processes, and writers killed at random points.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "desktopfixture.h"
#include "ulmex_test.h"
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

class Store : public DesktopDb {
protected:
    static std::vector<std::string> Rows(CursorObj* c) {
        std::vector<std::string> out;
        std::vector<std::uint8_t> rec(RecordSize(c));
        EXPECT_EQ(DbiSetToBegin(c), 0);
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0)
            out.emplace_back(rec.begin(), rec.end());
        return out;
    }
    static DBIResult InsertRaw(CursorObj* c, std::string rec) {
        return DbiInsertRecord(c, 0, rec.data());
    }
    std::uintmax_t FileSize(const char* file) {
        return std::filesystem::file_size(dir_.File(file));
    }
    // Table "kept" with the keys 1 to 3, its file settled past any clock's granularity.
    void MakeKeptTable() {
        ASSERT_EQ(Create("kept", {Field("K", FLD_INT32)}), 0);
        CursorObj* c = OpenOk("kept", XLT_LOGICAL);
        std::vector<std::uint8_t> rec(RecordSize(c));
        for (std::int32_t k = 1; k <= 3; ++k) {
            ASSERT_EQ(DbiPutField(c, 1, rec.data(), &k), 0);
            ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        }
        Close(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    // Changes the file in place, at its size, behind the core's back: the last frame's CRC, so
    // that read anew the frame is a write cut off. Answers the size.
    std::uintmax_t BreakLastFrame() {
        const auto size = FileSize("kept.db");
        std::fstream f(dir_.File("kept.db"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size - 8));
        f.write("garbage!", 8);
        return size;
    }
};

// (NAME Char 10, QTY Number 6, BORN Date) in physical form.
class Rodavadu : public Store {
protected:
    void SetUp() override {
        Store::SetUp();
        ASSERT_EQ(Create("r",
                         {Field("NAME", 0x301, 10), Field("QTY", 0x302, 6), Field("BORN", 0x303)},
                         "RODAVADU"),
                  0);
    }
    static constexpr const char* kFields = "\tNAME:CHAR(10)\tQTY:NUMBER(6)\tBORN:DATE\r\n";
    // A record: the name left-aligned, the number right-aligned, the date as given.
    static std::string Line(std::string name, const std::string& qty, std::string born) {
        name.resize(10, ' ');
        born.resize(8, ' ');
        return name + std::string(6 - qty.size(), ' ') + qty + born;
    }
    std::string FirstLine() {
        const std::string text = dir_.Read("r.txt");
        return text.substr(0, text.find("\r\n") + 2);
    }
};

TEST_F(Rodavadu, TheFileIsTextWithOneLinePerRecordAndEveryWriteRewritesIt) {
    const std::string head = FirstLine();
    EXPECT_EQ(head.rfind("~RODAVADU", 0), 0u) << head;
    EXPECT_EQ(head.substr(head.size() - std::strlen(kFields)), kFields);
    CursorObj* c = OpenOk("r.txt");
    const std::string ann = Line("ann", "12", "19991231"), bob = Line("bob", "-3", ""),
                      cyd = Line("cyd", "4.5", "20000229");
    ASSERT_EQ(InsertRaw(c, ann), 0);
    ASSERT_EQ(InsertRaw(c, bob), 0);
    ASSERT_EQ(InsertRaw(c, cyd), 0);
    EXPECT_EQ(dir_.Read("r.txt"), head + ann + "\r\n" + bob + "\r\n" + cyd + "\r\n");
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(DbiDeleteRecord(c, nullptr), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    std::memcpy(rec.data(), "BOB", 3);
    ASSERT_EQ(DbiModifyRecord(c, rec.data(), 0), 0);
    EXPECT_EQ(dir_.Read("r.txt"), head + Line("BOB", "-3", "") + "\r\n" + cyd + "\r\n");
    EXPECT_EQ(InsertRaw(c, Line("line\nbreak", "1", "")), DBIERR_INVALIDPARAM);
    EXPECT_EQ(InsertRaw(c, Line("bad date", "1", "19991301")), DBIERR_INVALIDPARAM);
    Close(c);
    c = OpenOk("r.txt", XLT_LOGICAL);
    ASSERT_EQ(Rows(c).size(), 2u);
    double qty = 0;
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(DbiGetField(c, 2, rec.data(), &qty, nullptr), 0);
    EXPECT_EQ(qty, -3);
    ASSERT_EQ(DbiEmptyTable(c), 0);
    EXPECT_EQ(dir_.Read("r.txt"), head);
}

TEST_F(Rodavadu, DamagedTextIsRefused) {
    const std::string head = FirstLine(), ann = Line("ann", "12", "19991231");
    struct Case {
        const char* what;
        std::string text;
        DBIResult expected;
    };
    const std::vector<Case> cases = {
        {"good", head + ann + "\r\n" + ann + "\r\n", 0},
        {"blank fields", head + Line("", "", "") + "\r\n", 0},
        {"no line end at the end", head + ann, DBIERR_RECORDDAMAGED},
        {"a short line", head + ann.substr(1) + "\r\n", DBIERR_RECORDDAMAGED},
        {"a long line", head + ann + " \r\n", DBIERR_RECORDDAMAGED},
        {"a line end of LF only", head + ann + "\n", DBIERR_RECORDDAMAGED},
        {"a bad number", head + Line("ann", "1x", "19991231") + "\r\n", DBIERR_RECORDDAMAGED},
        {"two signs", head + Line("ann", "--1", "19991231") + "\r\n", DBIERR_RECORDDAMAGED},
        {"a bad date", head + Line("ann", "1", "19991232") + "\r\n", DBIERR_RECORDDAMAGED},
        {"a date half blank", head + Line("ann", "1", "1999") + "\r\n", DBIERR_RECORDDAMAGED},
        {"a NUL in the text", head + Line(std::string("a\0b", 3), "1", "") + "\r\n",
         DBIERR_RECORDDAMAGED},
        {"no header line end", "~RODAVADU\tA:CHAR(3)", DBIERR_NOTTABLEFILE},
        {"no fields", "~RODAVADU\r\n", DBIERR_NOTTABLEFILE},
        {"an unknown type", "~RODAVADU\tA:TEXT(3)\r\n", DBIERR_NOTTABLEFILE},
        {"a size out of range", "~RODAVADU\tA:CHAR(0)\r\n", DBIERR_NOTTABLEFILE},
        {"a date with a size", "~RODAVADU\tA:DATE(8)\r\n", DBIERR_NOTTABLEFILE},
        {"no name", "~RODAVADU\t:CHAR(3)\r\n", DBIERR_NOTTABLEFILE},
        {"two fields of one name", "~RODAVADU\tA:CHAR(3)\tA:CHAR(3)\r\n", DBIERR_NOTTABLEFILE},
        {"another magic", "~RODAVADO\tA:CHAR(3)\r\n", DBIERR_NOTTABLEFILE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        dir_.Write("r.txt", k.text);
        CursorObj* c = nullptr;
        ASSERT_EQ(Open("r.txt", c, 1), k.expected);
        if (c) Close(c);
    }
}

TEST_F(Rodavadu, TablesOfOtherDriversAreNotText) {
    ASSERT_EQ(Create("s", {Field("A", FLD_INT16)}), 0);
    EXPECT_NE(dir_.Read("s.db").rfind("~RODAVADU", 0), 0u);
    dir_.Write("s.db", FirstLine());
    CursorObj* c = nullptr;
    EXPECT_EQ(Open("s.db", c, 1), DBIERR_NOTTABLEFILE);
}

TEST_F(Store, DeadFramesAreCompactedAwayPastHalfTheFileAndAMegabyte) {
    ASSERT_EQ(Create("big", {Field("K", FLD_INT32), Field("V", FLD_ZSTRING, 200)}), 0);
    CursorObj* c = OpenOk("big", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
    for (std::int32_t k = 1; k <= 2; ++k) {
        ASSERT_EQ(DbiPutField(c, 1, rec.data(), &k), 0);
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    }
    const auto small = FileSize("big.db");
    for (int n = 0; n < 6000; ++n) { // each modify leaves a dead frame of about 230 bytes
        const std::string v = "value " + std::to_string(n);
        ASSERT_EQ(DbiPutField(c, 2, rec.data(), const_cast<char*>(v.c_str())), 0);
        ASSERT_EQ(DbiModifyRecord(c, rec.data(), 0), 0);
    }
    EXPECT_LT(FileSize("big.db"), 1u << 20);
    ASSERT_EQ(DbiDeleteRecord(c, nullptr), 0);
    ASSERT_EQ(UlxTestCompactTable(c), 0);
    EXPECT_LT(FileSize("big.db"), small);
    ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0); // the log goes on behind the new file
    Close(c);
    c = OpenOk("big", XLT_LOGICAL);
    const auto stored = Rows(c);
    ASSERT_EQ(stored.size(), 2u);
    char v[201] = {};
    ASSERT_EQ(DbiGetField(c, 2, const_cast<char*>(stored[1].data()), v, nullptr), 0);
    EXPECT_STREQ(v, "value 5999");
    CursorObj* reader = nullptr;
    ASSERT_EQ(Open("big", reader, 1), 0);
    EXPECT_EQ(UlxTestCompactTable(reader), DBIERR_NOTSUFFRIGHTS);
}

// A table no cursor holds any more stays read while its file holds still; a file changed
// since (here in place, at its size, behind the core's back) is read anew, and the table is
// deleted as a closed one.
TEST_F(Store, AClosedTableIsKeptOnlyWhileItsFileHoldsStill) {
    MakeKeptTable();
    CursorObj* c = OpenOk("kept");
    EXPECT_EQ(Rows(c).size(), 3u);
    Close(c); // kept now
    const auto size = BreakLastFrame();
    ASSERT_EQ(FileSize("kept.db"), size);
    ASSERT_EQ(Open("kept", c, 1), 0); // read-only: no writer reads it again
    EXPECT_EQ(Rows(c).size(), 2u) << "a stale reading was used";
    Close(c);
    EXPECT_EQ(DbiDeleteTable(db_, "kept", nullptr), 0);
    CursorObj* none = nullptr;
    EXPECT_EQ(Open("kept", none), DBIERR_NOSUCHTABLE);
}

// The same for a table opened for writing and closed without a write, whose close does not
// look at the file again: a change since is found by the next open for writing and for
// reading; the open for writing cuts the broken frame off, and the table is kept as it left it.
TEST_F(Store, AKeptTableLeftUnwrittenIsReadAnewAfterAChange) {
    MakeKeptTable();
    CursorObj* c = OpenOk("kept"); // for writing
    EXPECT_EQ(Rows(c).size(), 3u);
    Close(c); // kept, unwritten
    const auto size = BreakLastFrame();
    c = OpenOk("kept");
    EXPECT_EQ(Rows(c).size(), 2u) << "a stale reading was used";
    Close(c);
    EXPECT_LT(FileSize("kept.db"), size);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    for (std::uint32_t mode : {1u, 0u, 1u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Open("kept", c, mode), 0);
        EXPECT_EQ(Rows(c).size(), 2u);
        Close(c);
    }
}

#ifndef _WIN32
// A child process: runs body and exits with its answer; the parent waits for it.
class Child {
public:
    template <typename Body> explicit Child(Body body) {
        if (pipe(toChild_) != 0 || pipe(toParent_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(toChild_[1]);
            ::close(toParent_[0]);
            _exit(body(*this));
        }
        ::close(toChild_[0]);
        ::close(toParent_[1]);
    }
    ~Child() {
        ::close(toChild_[1]);
        ::close(toParent_[0]);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    // Either side: one word to the other, and one from it (-1 when the other side is gone).
    void Send(std::int32_t v) { (void)!write(pid_ == 0 ? toParent_[1] : toChild_[1], &v, 4); }
    std::int32_t Receive() {
        std::int32_t v = -1;
        return read(pid_ == 0 ? toChild_[0] : toParent_[0], &v, 4) == 4 ? v : -1;
    }
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t Pid() const { return pid_; }

private:
    int toChild_[2] = {-1, -1}, toParent_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST_F(Store, ASecondProcessCannotWriteAndReadsTheTableAsItWasOpened) {
    ASSERT_EQ(Create("shared", {Field("K", FLD_INT32)}), 0);
    Child child([&](Child& self) {
        self.Receive();
        CursorObj* c = nullptr;
        self.Send(Open("shared", c, 0));
        CursorObj* r = nullptr;
        self.Send(Open("shared", r, 1));
        self.Send(static_cast<std::int32_t>(Rows(r).size()));
        self.Send(DbiDeleteTable(db_, "shared", nullptr));
        self.Receive();
        self.Send(static_cast<std::int32_t>(Rows(r).size()));
        CursorObj* later = nullptr; // sees the file as it is now; r keeps what it read
        self.Send(Open("shared", later, 1));
        self.Send(static_cast<std::int32_t>(Rows(later).size()));
        self.Send(static_cast<std::int32_t>(Rows(r).size()));
        DbiCloseCursor(&later);
        self.Receive();
        self.Send(Open("shared", c, 0)); // the writer has gone: it reads the file anew
        self.Send(static_cast<std::int32_t>(Rows(c).size()));
        self.Send(static_cast<std::int32_t>(Rows(r).size()));
        DbiCloseCursor(&c);
        DbiCloseCursor(&r);
        return 0;
    });
    CursorObj* c = OpenOk("shared", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(c));
    auto insert = [&](std::int32_t k) {
        ASSERT_EQ(DbiPutField(c, 1, rec.data(), &k), 0);
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    };
    insert(1);
    insert(2);
    insert(3);
    child.Send(0);
    EXPECT_EQ(child.Receive(), DBIERR_NOTSUFFRIGHTS);
    EXPECT_EQ(child.Receive(), 0);
    EXPECT_EQ(child.Receive(), 3);
    EXPECT_EQ(child.Receive(), DBIERR_TABLEINUSE);
    insert(4);
    insert(5);
    child.Send(0);
    EXPECT_EQ(child.Receive(), 3);
    EXPECT_EQ(child.Receive(), 0);
    EXPECT_EQ(child.Receive(), 5);
    EXPECT_EQ(child.Receive(), 3);
    Close(c);
    child.Send(0);
    EXPECT_EQ(child.Receive(), 0);
    EXPECT_EQ(child.Receive(), 5);
    EXPECT_EQ(child.Receive(), 3);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("shared.db.lck")));
}

// The write lock lies on the data file itself: removing every other file beside the table
// gives no second process the table for writing, and its acknowledged rows stay.
TEST_F(Store, NoFileBesideTheTableHoldsItsLock) {
    ASSERT_EQ(Create("t", {Field("K", FLD_INT32)}), 0);
    CursorObj* c = OpenOk("t", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(c));
    for (std::int32_t k = 1; k <= 100; ++k) {
        ASSERT_EQ(DbiPutField(c, 1, rec.data(), &k), 0);
        ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    }
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
        if (e.path().filename() != "t.db") std::filesystem::remove(e.path());
    Child child([&](Child& self) {
        CursorObj* w = nullptr;
        self.Send(Open("t", w, 0));
        return 0;
    });
    EXPECT_EQ(child.Receive(), DBIERR_NOTSUFFRIGHTS);
    EXPECT_EQ(child.Wait(), 0);
    Close(c);
    c = OpenOk("t");
    EXPECT_EQ(Rows(c).size(), 100u);
}

// A child forked while its parent writes a table holds no lock: its writes through the cursors
// it inherited, and its own write opens, answer 0x2A0B; none of them reaches the file.
TEST_F(Store, AForkedChildIsNoWriter) {
    ASSERT_EQ(Create("t", {Field("K", FLD_INT32)}), 0);
    CursorObj* c = OpenOk("t", XLT_LOGICAL);
    std::vector<std::uint8_t> rec(RecordSize(c));
    auto insert = [&](std::int32_t k) {
        DbiPutField(c, 1, rec.data(), &k);
        return DbiInsertRecord(c, 0, rec.data());
    };
    ASSERT_EQ(insert(1), 0);
    Child child([&](Child&) {
        int refused = 0;
        for (std::int32_t k = 1000; k < 1200; ++k) refused += insert(k) == DBIERR_NOTSUFFRIGHTS;
        CursorObj* w = nullptr;
        const DBIResult open = Open("t", w, 0);
        return refused == 200 && open == DBIERR_NOTSUFFRIGHTS ? 0 : 1;
    });
    EXPECT_EQ(child.Wait(), 0);
    for (std::int32_t k = 2; k <= 50; ++k) ASSERT_EQ(insert(k), 0);
    Close(c);
    c = OpenOk("t");
    EXPECT_EQ(Rows(c).size(), 50u);
}

// A rename, like a delete, waits until no other process has the table open, readers included;
// a read-only cursor renames nothing.
TEST_F(Store, RenamesAndDeletesWaitForOtherProcessesToClose) {
    ASSERT_EQ(Create("t", {Field("K", FLD_INT32)}), 0);
    CursorObj* reader = nullptr;
    ASSERT_EQ(Open("t", reader, 1), 0);
    EXPECT_EQ(DbiMakePermanent(reader, "renamed", 0), DBIERR_NOTSUFFRIGHTS);
    Child child([&](Child& self) {
        CursorObj* w = nullptr;
        self.Send(Open("t", w, 0));
        self.Send(DbiMakePermanent(w, "renamed", 0));
        self.Send(DbiDeleteTable(db_, "t", nullptr));
        self.Receive();
        self.Send(DbiMakePermanent(w, "renamed", 0));
        DbiCloseCursor(&w);
        return 0;
    });
    EXPECT_EQ(child.Receive(), 0);
    EXPECT_EQ(child.Receive(), DBIERR_TABLEINUSE);
    EXPECT_EQ(child.Receive(), DBIERR_TABLEINUSE);
    Close(reader);
    child.Send(0);
    EXPECT_EQ(child.Receive(), 0);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_.File("renamed.db")));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("t.db")));
}

// A table kept after its last close is not open for other processes: they delete it, write it,
// and this process then reads what they left.
TEST_F(Store, AKeptTableIsNotOpenForOtherProcesses) {
    ASSERT_EQ(Create("t", {Field("K", FLD_INT32)}), 0);
    ASSERT_EQ(Create("u", {Field("K", FLD_INT32)}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    for (const char* name : {"t", "u"}) { // both kept after this
        CursorObj* c = OpenOk(name);
        Close(c);
    }
    Child child([&](Child& self) {
        self.Send(DbiDeleteTable(db_, "t", nullptr));
        CursorObj* w = OpenOk("u", XLT_LOGICAL);
        std::vector<std::uint8_t> rec(RecordSize(w));
        const std::int32_t k = 7;
        DbiPutField(w, 1, rec.data(), const_cast<std::int32_t*>(&k));
        self.Send(DbiInsertRecord(w, 0, rec.data()));
        DbiCloseCursor(&w);
        return 0;
    });
    EXPECT_EQ(child.Receive(), 0);
    EXPECT_EQ(child.Receive(), 0);
    EXPECT_EQ(child.Wait(), 0);
    CursorObj* none = nullptr;
    EXPECT_EQ(Open("t", none), DBIERR_NOSUCHTABLE);
    CursorObj* c = OpenOk("u");
    EXPECT_EQ(Rows(c).size(), 1u);
    Close(c);
}

// The write lock goes with the last writer here, the presence with the last cursor: while a
// reader stays, another process writes the table but does not delete it; then it does.
TEST_F(Store, TheWriteLockGoesWithTheLastWriterAndThePresenceWithTheLastCursor) {
    ASSERT_EQ(Create("t", {Field("K", FLD_INT32)}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    CursorObj* w = OpenOk("t");
    CursorObj* r = nullptr;
    ASSERT_EQ(Open("t", r, 1), 0);
    Close(w);
    Child child([&](Child& self) {
        CursorObj* c = nullptr;
        self.Send(Open("t", c, 0));
        if (c) DbiCloseCursor(&c);
        self.Send(DbiDeleteTable(db_, "t", nullptr));
        self.Receive();
        self.Send(DbiDeleteTable(db_, "t", nullptr));
        return 0;
    });
    EXPECT_EQ(child.Receive(), 0);
    EXPECT_EQ(child.Receive(), DBIERR_TABLEINUSE);
    Close(r);
    child.Send(0);
    EXPECT_EQ(child.Receive(), 0);
    EXPECT_EQ(child.Wait(), 0);
}

// Runs work, which leaves a reader of the table open here and answers it, beside another process
// started before it (so that it holds none of this process's tables): that process's delete of
// the table is refused while the reader is open, and done once it is closed.
template <typename Work> void ExpectDeleteWaitsForReader(DbObj* db, const char* name, Work work) {
    Child child([&](Child& self) {
        for (int i = 0; i < 2; ++i) {
            self.Receive();
            self.Send(DbiDeleteTable(db, name, nullptr));
        }
        return 0;
    });
    CursorObj* r = work();
    child.Send(0);
    EXPECT_EQ(child.Receive(), DBIERR_TABLEINUSE);
    EXPECT_EQ(DbiCloseCursor(&r), 0);
    child.Send(0);
    EXPECT_EQ(child.Receive(), 0);
    EXPECT_EQ(child.Wait(), 0);
}

// An index added by name while only readers have the table open here writes a new file: this
// process is present on that one.
TEST_F(Store, AnIndexAddedByNameLeavesThePresenceOnTheNewFile) {
    ASSERT_EQ(Create("t", {Field("K", FLD_INT32)}), 0);
    ExpectDeleteWaitsForReader(db_, "t", [&] {
        CursorObj* r = nullptr;
        EXPECT_EQ(Open("t", r, 1), 0);
        IDXDesc x = Index("", "", {1}, 1);
        EXPECT_EQ(DbiAddIndex(db_, nullptr, "t", nullptr, &x, nullptr), 0);
        return r;
    });
}

// Every write of a RODAVADU table puts a new file in its place: this process's presence follows
// it, once the writer is gone.
TEST_F(Rodavadu, ThePresenceFollowsEveryWriteOntoTheNewFile) {
    ExpectDeleteWaitsForReader(db_, "r.txt", [&] {
        CursorObj* w = OpenOk("r.txt");
        CursorObj* r = nullptr;
        EXPECT_EQ(Open("r.txt", r, 1), 0);
        EXPECT_EQ(InsertRaw(w, Line("ann", "12", "19991231")), 0);
        Close(w);
        return r;
    });
}

// A table file another process replaces (renames a new file over) while this process keeps the
// table: the next open, for reading or for writing, reads the new file, and this process is
// present on the new file and writes it under its lock: other processes neither delete nor
// write it meanwhile, and they read what it wrote.
TEST_F(Store, AKeptTableReplacedByAnotherProcessIsReadFromItsNewFile) {
    for (const std::uint32_t mode : {1u, 0u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Create("t", {Field("K", FLD_INT32)}, nullptr, 1), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        CursorObj* c = OpenOk("t");
        Close(c); // kept
        Child replacer([&](Child&) {
            if (Create("n", {Field("K", FLD_INT32)}) != 0) return 1;
            CursorObj* w = OpenOk("n", XLT_LOGICAL);
            std::vector<std::uint8_t> rec(RecordSize(w));
            for (std::int32_t k = 1; k <= 2; ++k)
                if (DbiPutField(w, 1, rec.data(), &k) || DbiInsertRecord(w, 0, rec.data()))
                    return 2;
            DbiCloseCursor(&w);
            std::error_code ec;
            std::filesystem::rename(dir_.File("n.db"), dir_.File("t.db"), ec);
            return ec ? 3 : 0;
        });
        ASSERT_EQ(replacer.Wait(), 0);
        ASSERT_EQ(Open("t", c, mode, 0, XLT_LOGICAL), 0);
        EXPECT_EQ(Rows(c).size(), 2u) << "the replaced file was read";
        if (mode == 0) {
            std::vector<std::uint8_t> rec(RecordSize(c));
            const std::int32_t k = 3;
            ASSERT_EQ(DbiPutField(c, 1, rec.data(), const_cast<std::int32_t*>(&k)), 0);
            ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        }
        Child other([&](Child& self) {
            self.Send(DbiDeleteTable(db_, "t", nullptr));
            CursorObj* w = nullptr;
            self.Send(Open("t", w, 0));
            if (w) DbiCloseCursor(&w);
            self.Receive();
            CursorObj* r = nullptr;
            self.Send(Open("t", r, 1) == 0 ? static_cast<std::int32_t>(Rows(r).size()) : -1);
            return 0;
        });
        EXPECT_EQ(other.Receive(), DBIERR_TABLEINUSE);
        EXPECT_EQ(other.Receive(), mode == 0 ? DBIERR_NOTSUFFRIGHTS : 0);
        Close(c);
        other.Send(0);
        EXPECT_EQ(other.Receive(), mode == 0 ? 3 : 2);
        EXPECT_EQ(other.Wait(), 0);
    }
}

// Another process opens a table this one keeps exclusively: nothing here stands in its way, and
// while it holds the table this process reads it but cannot write it.
TEST_F(Store, AnotherProcessTakesAKeptTableExclusively) {
    ASSERT_EQ(Create("t", {Field("K", FLD_INT32)}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    CursorObj* c = OpenOk("t");
    Close(c); // kept
    Child child([&](Child& self) {
        CursorObj* x = nullptr;
        self.Send(Open("t", x, 0, SHARE_EXCLUSIVE));
        self.Receive();
        if (x) DbiCloseCursor(&x);
        self.Send(0);
        return 0;
    });
    ASSERT_EQ(child.Receive(), 0);
    EXPECT_EQ(Open("t", c, 0), DBIERR_NOTSUFFRIGHTS);
    ASSERT_EQ(Open("t", c, 1), 0);
    Close(c);
    child.Send(0);
    EXPECT_EQ(child.Receive(), 0);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(Open("t", c, 0), 0);
    Close(c);
}

// Tables opened and closed again and again hold no more descriptors than the ones kept in
// memory, and once deleted none at all. A first round of more tables than are kept pushes out
// those that earlier tests left kept.
TEST_F(Store, OpeningAndClosingTablesLeaksNoDescriptor) {
    const auto descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    constexpr int kTables = 20;
    const auto name = [](int i) { return "t" + std::to_string(i); };
    const auto openAndClose = [&] {
        for (int i = 0; i < kTables; ++i)
            for (const std::uint32_t mode : {0u, 1u}) {
                CursorObj* c = nullptr;
                ASSERT_EQ(Open(name(i).c_str(), c, mode), 0);
                Close(c);
            }
    };
    const auto createAll = [&] {
        for (int i = 0; i < kTables; ++i)
            ASSERT_EQ(Create(name(i).c_str(), {Field("K", FLD_INT32)}), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(80)); // settled: kept at a close
    };
    const auto deleteAll = [&] {
        for (int i = 0; i < kTables; ++i)
            ASSERT_EQ(DbiDeleteTable(db_, name(i).c_str(), nullptr), 0);
    };
    createAll();
    openAndClose();
    deleteAll();
    const auto before = descriptors();
    createAll();
    std::vector<long> after;
    for (int round = 0; round < 3; ++round) {
        openAndClose();
        after.push_back(static_cast<long>(descriptors()));
    }
    EXPECT_EQ(after, std::vector<long>(3, after[0]));
    EXPECT_LE(after[0], before + kTables);
    deleteAll();
    EXPECT_EQ(descriptors(), before);
}

// A process that has no file descriptor left is told so (0x2504), not that the table is locked.
// One descriptor is all an open for writing takes: the lock lies on the one of its presence.
TEST_F(Store, NoDescriptorLeftAnswersItsOwnCode) {
    ASSERT_EQ(Create("t", {Field("K", FLD_INT32)}), 0);
    Child child([&](Child& self) {
        // The same calls once with descriptors to spare, so that the sanitizers' run time has
        // what it looks up on a first call; it needs descriptors for that. Another table is
        // opened, so that "t" is read below rather than found kept from then.
        if (Create("v", {Field("A", FLD_INT16)}) != 0) return 2;
        CursorObj* w = nullptr;
        if (Open("v", w, 0) == 0) DbiCloseCursor(&w);
        std::vector<int> taken;
        for (const std::size_t spare : {0, 1}) {
            for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
            for (std::size_t i = 0; i < spare; ++i, taken.pop_back()) ::close(taken.back());
            CursorObj* c = nullptr;
            self.Send(
                DbiOpenTable(db_, "t", nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, &c));
            if (c) DbiCloseCursor(&c);
            for (; !taken.empty(); taken.pop_back()) ::close(taken.back());
        }
        while (::open("/dev/null", O_RDONLY) >= 0) {
        }
        CRTblDesc d{};
        std::strcpy(d.tableName, "u");
        FLDDesc f = Field("A", FLD_INT16);
        d.fieldCount = 1, d.fields = &f;
        self.Send(DbiCreateTable(db_, 0, &d));
        return 0;
    });
    EXPECT_EQ(child.Receive(), DBIERR_NOFILEHANDLES);
    EXPECT_EQ(child.Receive(), 0);
    EXPECT_EQ(child.Receive(), DBIERR_NOFILEHANDLES);
    EXPECT_EQ(child.Wait(), 0);
}

// A temporary table is written without a flush; made permanent (under a new name or its own),
// it is flushed with its rows, and the process killed right after leaves them all.
TEST_F(Store, TablesMadePermanentByAProcessKilledAfterwardsKeepTheirRows) {
    constexpr std::int32_t kRows = 30000; // more than one batch of frames
    for (const bool ownName : {false, true}) {
        SCOPED_TRACE(ownName);
        Child child([&](Child& self) {
            FLDDesc f[1] = {Field("K", FLD_INT32)};
            CRTblDesc d{};
            d.fieldCount = 1;
            d.fields = f;
            CursorObj* c = nullptr;
            if (DbiCreateTempTable(db_, &d, &c) != 0) return 2;
            std::vector<std::uint8_t> rec(RecordSize(c));
            for (std::int32_t k = 1; k <= kRows; ++k)
                if (DbiInitRecord(c, rec.data()) || DbiPutField(c, 1, rec.data(), &k) ||
                    DbiInsertRecord(c, 0, rec.data()))
                    return 3;
            CURProps p{};
            DbiGetCursorProps(c, &p);
            self.Send(DbiMakePermanent(c, ownName ? p.tableName : "kept", 0));
            self.Receive(); // killed meanwhile, its cursor still open
            return 0;
        });
        ASSERT_EQ(child.Receive(), 0);
        // Its own name loses the mark of a temporary table.
        const std::string prefix = "ulx" + std::to_string(child.Pid()) + "_";
        kill(child.Pid(), SIGKILL);
        child.Wait();
        std::string name = ownName ? "" : "kept";
        if (ownName)
            for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
                if (e.path().filename().string().rfind(prefix, 0) == 0)
                    name = e.path().filename().string();
        ASSERT_FALSE(name.empty());
        CursorObj* c = nullptr;
        ASSERT_EQ(Open(name.c_str(), c, 1), 0) << name;
        EXPECT_EQ(Rows(c).size(), static_cast<std::size_t>(kRows));
        Close(c);
    }
}

// The directory the next session's PRIV open goes to: a sibling of this session's, numbered one
// higher (a session is started and ended to find it).
std::filesystem::path NextSessionDir() {
    SessionRecord* first = nullptr;
    char dir[DBI_PATH_LEN] = {};
    EXPECT_EQ(UlxSessionStart(&first), 0);
    EXPECT_EQ(UlxSessionPrivateDir(first, dir, sizeof dir), 0);
    EXPECT_EQ(UlxSessionEnd(first), 0);
    const std::filesystem::path mine = std::filesystem::path(dir).parent_path();
    const std::string name = mine.filename().string();
    return mine.parent_path() / ("ses" + std::to_string(std::stoi(name.substr(3)) + 1));
}

TEST(StaleTempTables, ThoseOfDeadProcessesGoWhenPrivOpens) {
    char dir[DBI_PATH_LEN] = {};
    const std::filesystem::path next = NextSessionDir();
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    const std::string d = std::to_string(dead), live = std::to_string(getpid());
    std::filesystem::create_directories(next);
    const std::vector<std::string> gone = {"~ulx" + d + "_1.db", "~ulx" + d + "_1.mb",
                                           "~ulx" + d + "_12.lck", "~ulx" + d + "_3.db.new"};
    const std::vector<std::string> kept = {"~ulx" + live + "_1.db", "~ulx" + d + ".db",
                                           "~ulx" + d + "_x.db", "ulx" + d + "_1.db", "other.db"};
    for (const auto& f : gone) std::ofstream(next / f) << "x";
    for (const auto& f : kept) std::ofstream(next / f) << "x";
    SessionRecord* second = nullptr;
    ASSERT_EQ(UlxSessionStart(&second), 0);
    ASSERT_EQ(UlxSessionPrivateDir(second, dir, sizeof dir), 0);
    ASSERT_EQ(std::filesystem::path(dir).parent_path(), next);
    for (const auto& f : gone) EXPECT_FALSE(std::filesystem::exists(next / f)) << f;
    for (const auto& f : kept) EXPECT_TRUE(std::filesystem::exists(next / f)) << f;
    EXPECT_EQ(UlxSessionEnd(second), 0);
}

// A temporary table made permanent under its own name takes the name without the mark the
// removal of dead processes' temporary tables goes by: once its process is gone, the next
// session's PRIV open over its directory keeps it, with its rows.
TEST(StaleTempTables, OneMadePermanentUnderItsOwnNameStays) {
    char dir[DBI_PATH_LEN] = {};
    const std::filesystem::path next = NextSessionDir();
    std::filesystem::create_directories(next);
    const pid_t child = fork();
    if (child == 0) { // ends as a killed process would, its cursor open
        DbObj* db = nullptr;
        CursorObj* c = nullptr;
        FLDDesc f[1] = {Field("K", FLD_INT32)};
        CRTblDesc d{};
        d.fieldCount = 1;
        d.fields = f;
        CURProps p{};
        if (DbiOpenDatabase(next.string().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr,
                            &db) ||
            DbiCreateTempTable(db, &d, &c) || DbiGetCursorProps(c, &p))
            _exit(1);
        std::vector<std::uint8_t> rec(p.recordSize);
        std::int32_t k = 7;
        if (DbiInitRecord(c, rec.data()) || DbiPutField(c, 1, rec.data(), &k) ||
            DbiInsertRecord(c, 0, rec.data()) || DbiMakePermanent(c, p.tableName, 0))
            _exit(2);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    SessionRecord* second = nullptr;
    ASSERT_EQ(UlxSessionStart(&second), 0); // its PRIV opens over next
    ASSERT_EQ(UlxSessionPrivateDir(second, dir, sizeof dir), 0);
    ASSERT_EQ(std::filesystem::path(dir).parent_path(), next);
    const std::string kept = "ulx" + std::to_string(child) + "_";
    std::string table;
    for (const auto& e : std::filesystem::directory_iterator(next)) {
        const std::string file = e.path().filename().string();
        EXPECT_NE(file[0], '~') << file;
        if (file.rfind(kept, 0) == 0 && e.path().extension() == ".db") table = file;
    }
    ASSERT_FALSE(table.empty());
    DbObj* db = nullptr;
    ASSERT_EQ(
        DbiOpenDatabase(next.string().c_str(), nullptr, 0, 0, nullptr, 0, nullptr, nullptr, &db),
        0);
    CursorObj* c = nullptr;
    ASSERT_EQ(DbiOpenTable(db, table.c_str(), nullptr, nullptr, nullptr, 0, OPEN_READONLY, 0,
                           XLT_LOGICAL, 0, nullptr, &c),
              0);
    std::int32_t rows = 0;
    EXPECT_EQ(DbiGetRecordCount(c, &rows), 0);
    EXPECT_EQ(rows, 1);
    DbiCloseCursor(&c);
    DbiCloseDatabase(&db);
    EXPECT_EQ(UlxSessionEnd(second), 0);
}

// Processes sharing a configured PRIVATE DIR each get their own directory under it: one ending
// its session keeps the other's tables, and what dead processes left goes with the next start.
TEST(PrivateDirs, ProcessesSharingARootKeepApartAndWhatTheDeadLeftGoes) {
    testkit::TempDir dir;
    const std::filesystem::path root = dir.Path();
    const std::string cfg = (root / "ulmex.cfg").string();
    std::ofstream(cfg) << "[ENGINE]\nPRIVATE DIR = " << (root / "priv").string() << "\n";
    // Runs in a child: starts the core and a session, leaves a file in it; _exit skips all
    // cleanup, as a killed process would.
    const auto startSession = [&](bool end) {
        SessionRecord* s = nullptr;
        char dir[DBI_PATH_LEN] = {};
        if (UlxStartup(cfg.c_str()) || UlxSessionStart(&s) ||
            UlxSessionPrivateDir(s, dir, sizeof dir))
            return 1;
        std::ofstream(std::filesystem::path(dir) / "table.db") << "x";
        return end && UlxSessionEnd(s) ? 2 : 0;
    };
    const auto holds = [](const std::filesystem::path& dir) {
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
             it.increment(ec))
            if (it->path().filename() == "table.db") return true;
        return false;
    };
    const auto dirOf = [&](pid_t pid) { return root / "priv" / ("ulmex-" + std::to_string(pid)); };

    Child first([&](Child& self) {
        const int rc = startSession(false);
        self.Send(rc);
        self.Receive();
        return rc;
    });
    ASSERT_EQ(first.Receive(), 0);
    Child second([&](Child&) { return startSession(true); });
    const pid_t secondPid = second.Pid();
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_TRUE(holds(dirOf(first.Pid())));
    const pid_t firstPid = first.Pid();
    first.Send(0);
    EXPECT_EQ(first.Wait(), 0);
    Child third([&](Child&) { return startSession(false); });
    const pid_t thirdPid = third.Pid();
    EXPECT_EQ(third.Wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(dirOf(firstPid)));
    EXPECT_FALSE(std::filesystem::exists(dirOf(secondPid)));
    EXPECT_TRUE(holds(dirOf(thirdPid)));
}

// A writer killed at random points: the table always opens, holds every acknowledged write, and
// at most the one write in flight besides. The child announces each write on the pipe before it
// makes it and acknowledges it after; it also asks for compactions now and then.
class KilledWriter : public Store {
protected:
    enum Op : std::int32_t { kPut = 1, kDel = 2, kCompact = 3 };
    struct Message {
        std::int32_t phase; // 0 announced, 1 acknowledged
        std::int32_t op, key, value;
    };
    using Model = std::map<std::int32_t, std::int32_t>;

    static void Apply(Model& m, const Message& w) {
        if (w.op == kPut) m[w.key] = w.value;
        if (w.op == kDel) m.erase(w.key);
    }
    Model Stored(CursorObj* c) {
        Model m;
        for (std::string& r : Rows(c)) {
            std::int32_t k = 0, v = 0;
            EXPECT_EQ(DbiGetField(c, 1, r.data(), &k, nullptr), 0);
            EXPECT_EQ(DbiGetField(c, 2, r.data(), &v, nullptr), 0);
            m[k] = v;
        }
        return m;
    }
    // Puts new keys and changes or deletes the one just written, through a cursor on K.
    [[noreturn]] void Write(int fd, std::int32_t firstKey, unsigned seed) {
        CursorObj* c = nullptr;
        if (Open("kill", c, 0, 0, XLT_LOGICAL) != 0) _exit(2);
        std::vector<std::uint8_t> rec(RecordSize(c));
        std::mt19937 random(seed);
        auto say = [&](Message m) {
            if (::write(fd, &m, sizeof m) != sizeof m) _exit(3);
        };
        for (std::int32_t key = firstKey, n = 0;; ++n) {
            // The cursor stands on the record put last (key - 1) unless it was deleted.
            const bool onRecord = DbiGetRecord(c, 0, nullptr, nullptr) == 0;
            const unsigned dice = random() % 1000; // a compaction (and its flushes) seldom
            const Op op = dice < 3 ? kCompact : dice < 300 && onRecord ? kDel : kPut;
            const bool fresh = op == kPut && (!onRecord || dice < 650);
            Message m{0, op, fresh ? key++ : key - 1, n};
            say(m);
            DBIResult rc = 0;
            if (op == kCompact) {
                rc = UlxTestCompactTable(c);
            } else if (op == kDel) {
                rc = DbiDeleteRecord(c, nullptr);
            } else {
                DbiInitRecord(c, rec.data());
                DbiPutField(c, 1, rec.data(), &m.key);
                DbiPutField(c, 2, rec.data(), &m.value);
                rc = fresh ? DbiInsertRecord(c, 0, rec.data()) : DbiModifyRecord(c, rec.data(), 0);
            }
            if (rc) _exit(4);
            m.phase = 1;
            say(m);
        }
    }
};

TEST_F(KilledWriter, NeverLeavesAnUnreadableTableOrLosesAnAcknowledgedWrite) {
    ASSERT_EQ(Create("kill",
                     {Field("K", FLD_INT32), Field("V", FLD_INT32), Field("PAD", FLD_ZSTRING, 60)}),
              0);
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    std::mt19937 random(seed);
    Model model;
    std::int32_t nextKey = 1;
    std::size_t acknowledged = 0;
    for (int round = 0; round < 8; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(fds[0]);
            Write(fds[1], nextKey, seed + static_cast<unsigned>(round));
        }
        ::close(fds[1]);
        usleep(5000 + random() % 40000);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        std::optional<Message> inFlight;
        for (Message m; read(fds[0], &m, sizeof m) == sizeof m;) {
            if (m.phase == 0) {
                inFlight = m;
                continue;
            }
            Apply(model, m);
            inFlight.reset();
            ++acknowledged;
            nextKey = std::max(nextKey, m.key + 1);
        }
        ::close(fds[0]);
        CursorObj* c = nullptr;
        ASSERT_EQ(Open("kill", c, 1, 0, XLT_LOGICAL), 0) << "round " << round;
        const Model found = Stored(c);
        Close(c);
        Model withFlight = model;
        if (inFlight) Apply(withFlight, *inFlight);
        ASSERT_TRUE(found == model || found == withFlight) << "round " << round;
        model = found;
        for (const auto& [k, v] : found) nextKey = std::max(nextKey, k + 1);
    }
    EXPECT_GT(acknowledged, 0u);
}
#endif

} // namespace
