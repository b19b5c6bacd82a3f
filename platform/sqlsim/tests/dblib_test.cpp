// A client program per DB-Library flavour: login, asynchronous batches, binding of every
// type, text pointers, procedure calls, dead connections. Built once per library.
#if SQLSIM_SYBASE
#include "libsybdb.h"
// These three names hide what is spelled differently in the two libraries, so the tests below can
// load the library and set options with the same code in both builds.
#define LIBRARY_FILE "LIBSYBDB.DLL"
#define TEXT_SIZE_OPTION SYB_DBTEXTSIZE
#define TEXT_LIMIT_OPTION SYB_DBTEXTLIMIT
// Binding codes are numbered per library and agree only for the first four and kBindSmalldt. The
// same number can mean another type: 11 is kBindFlt8 here but kBindString in the other branch, so
// tests must use these names and not bare numbers.
enum {
    kBindTiny = 1,
    kBindSmall = 2,
    kBindInt = 3,
    kBindText = 4,
    kBindBinary = 6,
    kBindBit = 8,
    kBindDatetime = 9,
    kBindMoney = 10,
    kBindFlt8 = 11,
    kBindString = 13,
    kBindVarybin = 15,
    kBindSmalldt = 16,
    kBindSmallmoney = 17,
    kBindFlt4 = 18,
    kBindDecimal = 20,
    // What the error handler is given when the server refuses a login; the server's own message
    // 4002 reaches the message handler separately.
    kLoginFailedError = 20014,
    // The message for a repeated primary key. In this flavour it equals 2601, which the tests also
    // expect in both builds for a repeated name, so the two cases can be told apart by number only
    // in the other build.
    kPrimaryKeyError = 2601
};
#else
#include "ntwdblib.h"
#define LIBRARY_FILE "NTWDBLIB.DLL"
#define TEXT_SIZE_OPTION DBTEXTSIZE
#define TEXT_LIMIT_OPTION DBTEXTLIMIT
enum {
    kBindTiny = 1,
    kBindSmall = 2,
    kBindInt = 3,
    kBindText = 4,
    kBindBinary = 5,
    kBindBit = 6,
    kBindDatetime = 7,
    kBindMoney = 8,
    kBindFlt8 = 9,
    kBindString = 11,
    kBindVarybin = 13,
    kBindFlt4 = 14,
    kBindSmallmoney = 15,
    kBindSmalldt = 16,
    kBindDecimal = 19,
    kLoginFailedError = 10003,
    kPrimaryKeyError = 2627
};
#endif

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "fixture.h"

using namespace sqlsim_tests;

namespace {

#if SQLSIM_SYBASE
const char* kServer = "SYBSRV";
// Looked up with dlsym by the loading test. This flavour has dbpoll, dbexit, dbloginfree and
// dbsetversion; the other has dbdataready, dbwinexit and dbfreelogin in their place, with no
// counterpart to dbsetversion.
const char* const kEntries[] = {
    "dberrhandle",   "dbmsghandle",  "dbbind",     "dbcmd",          "dbcancel",      "dbclose",
    "dbcollen",      "dbcolname",    "dbcoltype",  "dbconvert",      "dbcount",       "dbdatlen",
    "dbdead",        "dbexit",       "dbfreebuf",  "dbhasretstat",   "dbinit",        "dblogin",
    "dbloginfree",   "dbmoretext",   "dbnextrow",  "dbnumcols",      "dbnumrets",     "dbopen",
    "dbpoll",        "dbresults",    "dbretdata",  "dbretlen",       "dbretstatus",   "dbrpcinit",
    "dbrpcparam",    "dbrpcsend",    "dbsetlname", "dbsetlogintime", "dbsetmaxprocs", "dbsetopt",
    "dbsettime",     "dbsetversion", "dbsqlexec",  "dbsqlok",        "dbsqlsend",     "dbtxptr",
    "dbtxtimestamp", "dbtxtsnewval", "dbuse",      "dbwritetext"};
#else
const char* kServer = "MSSRV";
// dbtxptr has to stay in this list although one copy of the library lacks it: the test of that
// copy walks the same list and expects exactly this name to be missing.
const char* const kEntries[] = {
    "dberrhandle",   "dbmsghandle",  "dbbind",         "dbcmd",         "dbcancel",
    "dbclose",       "dbcollen",     "dbcolname",      "dbcoltype",     "dbconvert",
    "dbcount",       "dbdataready",  "dbdatlen",       "dbdead",        "dbfreebuf",
    "dbfreelogin",   "dbhasretstat", "dbinit",         "dblogin",       "dbmoretext",
    "dbnextrow",     "dbnumcols",    "dbnumrets",      "dbopen",        "dbresults",
    "dbretdata",     "dbretlen",     "dbretstatus",    "dbrpcinit",     "dbrpcparam",
    "dbrpcsend",     "dbsetlname",   "dbsetlogintime", "dbsetmaxprocs", "dbsetopt",
    "dbsettime",     "dbsqlexec",    "dbsqlok",        "dbsqlsend",     "dbtxptr",
    "dbtxtimestamp", "dbtxtsnewval", "dbuse",          "dbwinexit",     "dbwritetext"};
#endif

// Filled by the two handlers in order of arrival. They are globals because the handlers are plain
// functions with no user argument. Numbers pile up until a test clears them, so a check of the
// whole vector needs a clear first, while a check of back() does not.
std::vector<int> receivedMessages, receivedErrors;
// INT_CANCEL makes the failing library call return its failure code to the test. The time-out test
// changes this answer for each case and puts it back.
int errorAnswer = INT_CANCEL; // what the error handler answers

// Of the three integers the middle one is the library's error number; the severity before it and
// the operating system's error after it are dropped.
int DBLIB_API OnError(DBPROCESS*, int, int dberr, int, const char*, const char*) {
    receivedErrors.push_back(dberr);
    return errorAnswer;
}

// Server messages come here and library errors go to OnError, so a test can tell a refusal by the
// server from one by the library. DB-Library expects a message handler to return 0.
int DBLIB_API OnMessage(DBPROCESS*, DBINT number, int, int, const char*, const char*, const char*,
                        unsigned short) {
    receivedMessages.push_back(number);
    return 0;
}

// The two libraries name this call differently. The record may be freed as soon as dbopen has
// returned, whether or not it gave a process.
void FreeLogin(LOGINREC* l) {
#if SQLSIM_SYBASE
    dbloginfree(l);
#else
    dbfreelogin(l);
#endif
}

class DbLibTest : public SimTest {
protected:
    // The base fixture is set up before the library is started, and the records are emptied before
    // the handlers are installed, so a test begins with no numbers left from the one before. A
    // failed assertion here keeps the test body from running.
    void SetUp() override {
        SimTest::SetUp();
        receivedMessages.clear();
        receivedErrors.clear();
        errorAnswer = INT_CANCEL;
        ASSERT_EQ(SUCCEED, dbinit());
#if SQLSIM_SYBASE
        ASSERT_EQ(SUCCEED, dbsetversion(2));
#endif
        dbmsghandle(OnMessage);
        dberrhandle(OnError);
        // Set again for each test, so that the limit of 1 which one test sets does not carry over
        // to the next test in the same run.
        ASSERT_EQ(SUCCEED, dbsetmaxprocs(31));
        // Zero means waiting without limit, so a slow answer raises no time-out unless a test sets
        // a period of its own.
        dbsettime(0);
    }
    // Many tests return with their process still open or with results unread; the exit call closes
    // whatever is left. It runs before the base fixture is taken down, the reverse of the order in
    // SetUp.
    void TearDown() override {
#if SQLSIM_SYBASE
        dbexit();
#else
        dbwinexit();
#endif
        SimTest::TearDown();
    }
    // Returns null when the login fails, with the reason left in receivedMessages and
    // receivedErrors. The checks on the login record do not stop the function, so the record is
    // freed on both paths. A caller that goes on to use the process must check it for null first.
    DBPROCESS* Connect(const char* user, const char* password) {
        LOGINREC* l = dblogin();
        EXPECT_EQ(SUCCEED, dbsetlname(l, user, DBSETUSER));
        EXPECT_EQ(SUCCEED, dbsetlname(l, password, DBSETPWD));
        DBPROCESS* p = dbopen(l, kServer);
        FreeLogin(l);
        return p;
    }
    // Sends without waiting, polls until ready, then checks the batch runs.
    int SendAndPoll(DBPROCESS* p, const char* sql) {
        EXPECT_EQ(SUCCEED, dbcmd(p, sql));
        EXPECT_EQ(SUCCEED, dbsqlsend(p));
        // Counts only the probes that found nothing. With a rule of not_ready amount=2 the first
        // two probes miss, the third leaves the loop and the result is 2. The loop has no upper
        // bound, so an answer that never comes hangs the test.
        int polls = 0;
        for (;; ++polls) {
#if SQLSIM_SYBASE
            DBPROCESS* ready = nullptr;
            int reason = 0;
            // A wait of 0 ms makes this a probe. dbpoll answers SUCCEED even when nothing is
            // ready, so readiness has to be read from the process and the reason it hands back.
            EXPECT_EQ(SUCCEED, dbpoll(p, 0, &ready, &reason));
            if (ready == p && reason == DBRESULT) break;
#else
            if (dbdataready(p)) break;
#endif
        }
        // After dbsqlsend the batch must be confirmed with dbsqlok before dbresults may be called,
        // even when the poll has already said that the answer is there.
        EXPECT_EQ(SUCCEED, dbsqlok(p));
        return polls;
    }
    // Reads every row and every result, failed ones too, as a client must.
    void Drain(DBPROCESS* p) {
        // The rows of the current result are read first, so this can be called in the middle of a
        // result as well as right after dbsqlexec. A FAIL from dbresults does not end the loop,
        // since later statements may still have results. The bound of 100 turns an endless answer
        // into a test failure instead of a hang.
        for (int results = 0; results < 100; ++results) {
            while (dbnextrow(p) == REG_ROW) {
            }
            if (dbresults(p) == NO_MORE_RESULTS) return;
        }
        ADD_FAILURE() << "dbresults never answered NO_MORE_RESULTS";
    }
    // One batch as the client sees it: what dbsqlexec answers, then each dbresults with its
    // rows read, to NO_MORE_RESULTS; every call with the messages and errors it delivered.
    std::string Conversation(DBPROCESS* p, const std::string& sql) {
        std::string out;
        // Writes one call as text and then empties both records, so a number is listed with the
        // call that delivered it. A refused procedure call gives "exec FAIL 2812; ". The row count
        // appears only when it is not zero, so an UPDATE and a SELECT that finds nothing look
        // alike.
        auto step = [&](const char* call, RETCODE rc, int rows) {
            out += call;
            out += rc == SUCCEED ? " SUCCEED" : rc == FAIL ? " FAIL" : " NO_MORE_RESULTS";
            if (rows) out += " rows=" + std::to_string(rows);
            for (int m : receivedMessages) out += " " + std::to_string(m);
            for (int e : receivedErrors) out += " error " + std::to_string(e);
            out += "; ";
            receivedMessages.clear();
            receivedErrors.clear();
        };
        receivedMessages.clear();
        receivedErrors.clear();
        EXPECT_EQ(SUCCEED, dbcmd(p, sql.c_str()));
        // The argument is evaluated before the body of step runs, so the messages that dbsqlexec
        // delivers are already recorded when step writes them out.
        step("exec", dbsqlexec(p), 0);
        // At most ten results are read. A longer conversation would be cut off without
        // NO_MORE_RESULTS in the text, and the comparison would then fail.
        for (int results = 0; results < 10; ++results) {
            // The answer is kept while the rows are read, so anything delivered during the reading
            // is listed with this result. Rows are asked for after a FAIL too.
            RETCODE rc = dbresults(p);
            int rows = 0;
            while (dbnextrow(p) == REG_ROW) ++rows;
            step("results", rc, rows);
            if (rc == NO_MORE_RESULTS) break;
        }
        return out;
    }
    // For preparing steps that must succeed. A fatal assertion leaves only this function, so the
    // test itself goes on after a failure here. Draining matters because an unread result would
    // make the next dbcmd fail with 10038.
    void Exec(DBPROCESS* p, const char* sql) {
        ASSERT_EQ(SUCCEED, dbcmd(p, sql));
        ASSERT_EQ(SUCCEED, dbsqlexec(p));
        Drain(p);
    }
};

} // namespace

// The bare file name goes through the loader's search, as in a client that loads the library at
// run time. RTLD_NOW resolves the library's own references at once, so a missing one fails here
// and not at a later call.
TEST_F(DbLibTest, LoadsByFileNameWithEveryEntryPoint) {
    void* lib = dlopen(LIBRARY_FILE, RTLD_NOW);
    ASSERT_NE(nullptr, lib) << dlerror();
    for (const char* name : kEntries) EXPECT_NE(nullptr, dlsym(lib, name)) << name;
    dlclose(lib);
}

#if !SQLSIM_SYBASE
// The comparison works both ways: it fails if dbtxptr is found, and also if some other entry is
// absent.
TEST_F(DbLibTest, TheIncompleteCopyLacksOnlyDbtxptr) {
    // Built from the location of the running program, so the working directory does not matter. A
    // path with slashes also makes dlopen take this very copy and not search for the name.
    auto path = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vendor-init" /
                LIBRARY_FILE;
    void* lib = dlopen(path.c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, lib) << dlerror();
    for (const char* name : kEntries)
        EXPECT_EQ(std::string(name) == "dbtxptr", dlsym(lib, name) == nullptr) << name;
    dlclose(lib);
}
#endif

TEST_F(DbLibTest, GoodAndBadPasswords) {
    EXPECT_EQ(nullptr, Connect("alice", "wrong"));
    // Two reports arrive for one refused login: the server's message 4002 and then the library's
    // own error. An unknown server name below raises 10004, with no login attempted.
    EXPECT_EQ((std::vector<int>{4002}), receivedMessages);
    EXPECT_EQ((std::vector<int>{kLoginFailedError}), receivedErrors);
    LOGINREC* l = dblogin();
    EXPECT_EQ(nullptr, dbopen(l, "NOSUCH"));
    EXPECT_EQ(10004, receivedErrors.back());
    FreeLogin(l);
    EXPECT_EQ(nullptr, dbopen(l, kServer)); // a freed login record is refused, not used
    EXPECT_EQ(10012, receivedErrors.back());
    DBPROCESS* p = Connect("alice", "secret");
    ASSERT_NE(nullptr, p);
    // The call log shows that the password was set but masks its value. The next check looks
    // through the whole log, so the password must not turn up in other kinds of entries either.
    EXPECT_NE(std::string(sqlsim_log_lines(0, SQLSIM_CALL, nullptr, 0)).find("dbsetlname 3 ***"),
              std::string::npos);
    EXPECT_EQ(std::string::npos,
              std::string(sqlsim_log_lines(0, SQLSIM_ALL, nullptr, 0)).find("secret"));
    EXPECT_EQ(SUCCEED, dbclose(p));
}

TEST_F(DbLibTest, AsynchronousBatchWithPolling) {
    CreateSchema(kServer);
    DBPROCESS* p = Connect("alice", "secret");
    ASSERT_NE(nullptr, p);
    // sqlsim_inject answers with the rule's number, which is above 0 when the rule was accepted.
    // Without this check a mistyped rule would only show up later as a wrong poll count.
    ASSERT_GT(sqlsim_inject((std::string("server=") + kServer +
                             " on=entry:dbsqlsend action=not_ready amount=2")
                                .c_str()),
              0);
    // Two statements in one batch with no separator. The rows read below are still "one" and "two"
    // because the SELECT runs before the UPDATE that appends 'x'.
    EXPECT_EQ(2, SendAndPoll(p, "select name from parent order by k1 UPDATE parent SET name = "
                                "name + 'x' WHERE k1 = 1 "));
    ASSERT_EQ(SUCCEED, dbresults(p));
    ASSERT_EQ(1, dbnumcols(p));
    // The column is 20 characters wide; the last byte is for the terminator.
    char name[21];
    // Bindings belong to one result: they are made after dbresults and take effect with the next
    // dbnextrow.
    ASSERT_EQ(SUCCEED, dbbind(p, 1, kBindString, sizeof name, reinterpret_cast<BYTE*>(name)));
    ASSERT_EQ(REG_ROW, dbnextrow(p));
    EXPECT_STREQ("one", name);
    ASSERT_EQ(REG_ROW, dbnextrow(p));
    EXPECT_STREQ("two", name);
    EXPECT_EQ(NO_MORE_ROWS, dbnextrow(p));
    // The count is asked for after NO_MORE_ROWS, when the whole result has been read. The UPDATE
    // that follows is a result of its own with no columns and a count of 1.
    EXPECT_EQ(2, dbcount(p));
    ASSERT_EQ(SUCCEED, dbresults(p));
    EXPECT_EQ(0, dbnumcols(p));
    EXPECT_EQ(1, dbcount(p));
    EXPECT_EQ(NO_MORE_RESULTS, dbresults(p));
    // a batch that does not compile: its message, then FAIL from the wait
    receivedMessages.clear();
    receivedErrors.clear();
    ASSERT_EQ(SUCCEED, dbcmd(p, "select * from nosuch"));
    // Sending succeeds although the table does not exist; the refusal comes with the answer, so it
    // is dbsqlok that fails.
    ASSERT_EQ(SUCCEED, dbsqlsend(p));
    EXPECT_EQ(FAIL, dbsqlok(p));
    EXPECT_EQ((std::vector<int>{208}), receivedMessages);
    EXPECT_EQ((std::vector<int>{}), receivedErrors);
    // A batch that did not compile leaves nothing to read, and this answer also leaves the process
    // ready for the next dbcmd.
    EXPECT_EQ(NO_MORE_RESULTS, dbresults(p));
    // cancelling before the server answers runs nothing
    sqlsim_inject(
        (std::string("server=") + kServer + " on=entry:dbsqlsend action=not_ready amount=1")
            .c_str());
    ASSERT_EQ(SUCCEED, dbcmd(p, "DELETE FROM dbo.child"));
    ASSERT_EQ(SUCCEED, dbsqlsend(p));
    EXPECT_EQ(SUCCEED, dbcancel(p));
    // The search covers the log from the start of the test, so it would find the statement whether
    // it ran at the send or at the cancel.
    EXPECT_EQ(std::string::npos,
              std::string(sqlsim_log_lines(0, SQLSIM_SQL, nullptr, 0)).find("DELETE"));
}

TEST_F(DbLibTest, StatementErrorsFailTheWaitOrTheirOwnResult) {
    CreateSchema(kServer);
    DBPROCESS* p = Connect("sa", "sapw");
    ASSERT_NE(nullptr, p);
    // Repeats the key of a row that CreateSchema has put there. The second case below uses another
    // k1 but the name 'one', which is taken, and expects 2601 in both builds; that is why it does
    // not use pk.
    const std::string dup = " INSERT INTO parent VALUES (1,2,3,4,5,6,7,8,9,10,'dup') ";
    const std::string pk = std::to_string(kPrimaryKeyError);
    // A correct statement placed before a faulty one. If a batch were run up to its fault, the
    // name would change, and the check after the loop would see it.
    const std::string change = " UPDATE parent SET name = 'changed' WHERE k1 = 1 ";
    // The cases share one process and one set of tables, so each must read its conversation to the
    // end and leave the rows of parent as they were. The CREATE TABLE case expects three results
    // because every statement yields one, even those without rows.
    const std::pair<std::string, std::string> cases[] = {
        // a runtime error in a batch of one statement fails the wait
        {dup, "exec FAIL " + pk + "; results NO_MORE_RESULTS; "},
        {" INSERT INTO parent (k1,k2,k3,k4,k5,k6,k7,k8,k9,k10,name) VALUES "
         "(3,2,3,4,5,6,7,8,9,10,'one') ",
         "exec FAIL 2601; results NO_MORE_RESULTS; "},
        {" EXEC nosuch ", "exec FAIL 2812; results NO_MORE_RESULTS; "},
        // after the first statement, a runtime error fails the result of its statement
        {" select name from parent where k1 = 1 " + dup,
         "exec SUCCEED; results SUCCEED rows=1; results FAIL " + pk +
             "; results NO_MORE_RESULTS; "},
        // a first statement that fails leaves what the rest returned readable
        {dup + " select name from parent where k1 = 1 ",
         "exec FAIL " + pk + "; results SUCCEED rows=1; results NO_MORE_RESULTS; "},
        // a syntax or name error anywhere: the batch does not run at all
        {change + " select nosuch from parent ", "exec FAIL 207; results NO_MORE_RESULTS; "},
        {change + " select * from nosuch ", "exec FAIL 208; results NO_MORE_RESULTS; "},
        {change + " select from where ", "exec FAIL 156; results NO_MORE_RESULTS; "},
        // a table the batch creates is known to its later statements
        {" CREATE TABLE fresh ( a int null ) INSERT INTO fresh VALUES (1) select a from fresh ",
         "exec SUCCEED; results SUCCEED; results SUCCEED; results SUCCEED rows=1; "
         "results NO_MORE_RESULTS; "},
    };
    // The text of the batch is printed on a mismatch, since the expected strings of several cases
    // are nearly the same.
    for (const auto& [sql, expected] : cases) EXPECT_EQ(expected, Conversation(p, sql)) << sql;
    EXPECT_EQ("one\n", Rows(kServer, "sa", "select name from parent where k1 = 1"));
}

TEST_F(DbLibTest, ResultsAreReadOrCancelledBeforeTheNext) {
    CreateSchema(kServer);
    DBPROCESS* p = Connect("sa", "sapw");
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(SUCCEED, dbcmd(p, "select name from parent order by k1 select 1"));
    ASSERT_EQ(SUCCEED, dbsqlexec(p));
    ASSERT_EQ(SUCCEED, dbresults(p));
    ASSERT_EQ(REG_ROW, dbnextrow(p));
    receivedErrors.clear();
    // The refusal leaves the result as it was. The row read below is "two", the one that was
    // pending, so nothing was skipped by the failed call.
    EXPECT_EQ(FAIL, dbresults(p)); // one row is still unread
    EXPECT_EQ((std::vector<int>{10038}), receivedErrors);
    char name[8];
    // Binding in the middle of a result is allowed; it applies from the next row on, so the first
    // row was read without any buffer.
    ASSERT_EQ(SUCCEED, dbbind(p, 1, kBindString, sizeof name, reinterpret_cast<BYTE*>(name)));
    ASSERT_EQ(REG_ROW, dbnextrow(p));
    EXPECT_STREQ("two", name);
    EXPECT_EQ(NO_MORE_ROWS, dbnextrow(p));
    ASSERT_EQ(SUCCEED, dbresults(p));
    ASSERT_EQ(REG_ROW, dbnextrow(p)); // unread, then cancelled
    // Cancelling drops both the unread row and whatever is left of the batch, after which
    // dbresults has nothing more to report.
    EXPECT_EQ(SUCCEED, dbcancel(p));
    EXPECT_EQ(NO_MORE_RESULTS, dbresults(p));
}

TEST_F(DbLibTest, AnEmptyCommandBufferIsNotSent) {
    DBPROCESS* p = Connect("sa", "sapw");
    ASSERT_NE(nullptr, p);
    receivedErrors.clear();
    EXPECT_EQ(FAIL, dbsqlexec(p));
    EXPECT_EQ(FAIL, dbsqlsend(p));
    // One error for each of the two refused calls, and no server message is involved: the library
    // itself refuses.
    EXPECT_EQ((std::vector<int>{10009, 10009}), receivedErrors);
    Exec(p, "select 1");
    // Marks the present end of the log, so the check below sees only SQL sent from here on and not
    // the "select 1" of the line above.
    int mark = sqlsim_log_mark();
    EXPECT_EQ(FAIL, dbsqlexec(p)); // the buffer was sent; without a new dbcmd nothing goes
    EXPECT_EQ("", std::string(sqlsim_log_lines(mark, SQLSIM_SQL, nullptr, 0)));
    ASSERT_EQ(SUCCEED, dbcmd(p, "select 2"));
    EXPECT_EQ(SUCCEED, dbsqlexec(p));
}

TEST_F(DbLibTest, RollbackWithTheOutermostNameRollsEverythingBack) {
    CreateSchema(kServer);
    DBPROCESS* p = Connect("sa", "sapw");
    ASSERT_NE(nullptr, p);
    // Two transactions are open after this batch. The change to 'a' lies before the savepoint and
    // the change to 'b' after it, so rolling back to KLOVUN undoes only 'b', and the outermost
    // name is needed to undo both.
    Exec(p, " BEGIN TRAN outer_tran UPDATE parent SET name = 'a' WHERE k1 = 1 BEGIN TRAN "
            "inner_tran SAVE TRAN KLOVUN UPDATE parent SET name = 'b' WHERE k1 = 2 ");
    EXPECT_EQ("exec SUCCEED; results SUCCEED; results SUCCEED rows=1; results NO_MORE_RESULTS; ",
              Conversation(p, " ROLLBACK TRAN KLOVUN select @@trancount "));
    // a nested transaction's name is neither a savepoint nor the outermost name
    EXPECT_EQ("exec FAIL 6401; results NO_MORE_RESULTS; ",
              Conversation(p, " ROLLBACK TRAN inner_tran "));
    EXPECT_EQ("exec SUCCEED; results SUCCEED; results NO_MORE_RESULTS; ",
              Conversation(p, " ROLLBACK TRAN outer_tran "));
    EXPECT_EQ("one|0\ntwo|0\n",
              Rows(kServer, "sa", "select name, @@trancount from parent order by k1"));
    // Error 3903 shows that no transaction is left: rolling back the outermost name ended the
    // inner one as well.
    EXPECT_EQ("exec FAIL 3903; results NO_MORE_RESULTS; ",
              Conversation(p, " ROLLBACK TRAN outer_tran "));
}

TEST_F(DbLibTest, BindsEveryType) {
    DBPROCESS* p = Connect("sa", "sapw");
    ASSERT_NE(nullptr, p);
    Exec(p, " CREATE TABLE alltypes ( c char (5) null, v varchar (10) null, i int null, s smallint "
            "null, t tinyint null, "
            "f float null, m money null, x text null, b binary (4) null, vb varbinary (8) null, im "
            "image null, bt bit, "
            "d datetime null, r real null, sm smallmoney null, sd smalldatetime null, de decimal "
            "(10,2) null ) ");
    // The smallest int is written as -2147483647-1 because 2147483648 without its sign does not
    // fit an int. The other values are chosen so that sign, padding and fractions can be seen in
    // the bound bytes.
    Exec(p, "INSERT INTO alltypes VALUES ('ab', 'word', -2147483647-1, -5, 200, 2.5, "
            "convert(money,'12.3400'), 'long text', "
            "0x0A0B, 0x010203, 0xFF00, 1, 'Jan  5 1996  9:05:30.500 PM', 1.5, "
            "convert(money,'-1.2500'), "
            "'Dec 31 1995 11:59PM', 123.45)");
    // Sent in a batch of its own before the SELECT. From then on the server returns at most 4
    // bytes of a text value, so 'long text' arrives as "long" and the column reports a length of
    // 4.
    Exec(p, "set textsize 4 ");
    ASSERT_EQ(SUCCEED, dbcmd(p, "select * from alltypes"));
    ASSERT_EQ(SUCCEED, dbsqlexec(p));
    ASSERT_EQ(SUCCEED, dbresults(p));
    ASSERT_EQ(17, dbnumcols(p));
    // In the order of the columns. The nullable numbers still report the token of their plain
    // type, and the nullable char and varchar columns have different tokens, 47 and 39.
    const int tokens[] = {47, 39, 56, 52, 48, 62, 60, 35, 45, 37, 34, 50, 61, 59, 122, 58, 106};
    for (int i = 0; i < 17; ++i) EXPECT_EQ(tokens[i], dbcoltype(p, i + 1)) << dbcolname(p, i + 1);
    EXPECT_EQ(5, dbcollen(p, 1));
    EXPECT_EQ(10, dbcollen(p, 17));
    EXPECT_EQ(4, dbcollen(p, 8));
    // v has room for the 10 characters of the column and a terminator. Below, vb is 10 bytes
    // because a varying binary binding puts a 2-byte length before the up to 8 bytes of data.
    char c[8], v[11], x[16];
    DBINT i = 0;
    short s = 0;
    BYTE t = 0, b[4], vb[10], im[4], bt = 0;
    double f = 0;
    // Money, dates and decimals are received as raw bytes and taken apart with memcpy, so the test
    // checks the layout itself and not a structure from the library's header.
    BYTE m[8], d[8], sd[4], de[19 + 16];
    float r = 0;
    DBINT sm = 0;
    // Entry k is bound to column k + 1, so the order here must follow the CREATE TABLE statement
    // above.
    struct Bind {
        int code;
        DBINT len;
        void* buf;
    } binds[] = {{kBindString, sizeof c, c},
                 {kBindString, sizeof v, v},
                 {kBindInt, 4, &i},
                 {kBindSmall, 2, &s},
                 {kBindTiny, 1, &t},
                 {kBindFlt8, 8, &f},
                 {kBindMoney, 8, m},
                 {kBindText, sizeof x, x},
                 {kBindBinary, 4, b},
                 {kBindVarybin, sizeof vb, vb},
                 {kBindBinary, sizeof im, im},
                 {kBindBit, 1, &bt},
                 {kBindDatetime, 8, d},
                 {kBindFlt4, 4, &r},
                 {kBindSmallmoney, 4, &sm},
                 {kBindSmalldt, 4, sd},
                 {kBindDecimal, sizeof de, de}};
    std::memset(x, 0, sizeof x);
    for (int k = 0; k < 17; ++k)
        ASSERT_EQ(SUCCEED,
                  dbbind(p, k + 1, binds[k].code, binds[k].len, static_cast<BYTE*>(binds[k].buf)))
            << k;
    // Neither a column past the last one nor an unknown binding code is accepted. The second
    // refusal concerns column 1, and "ab" still arrives in c afterwards, so a refused binding
    // leaves the earlier one in force.
    EXPECT_EQ(FAIL, dbbind(p, 18, kBindInt, 4, reinterpret_cast<BYTE*>(&i)));
    EXPECT_EQ(FAIL, dbbind(p, 1, 99, 4, reinterpret_cast<BYTE*>(&i)));
    ASSERT_EQ(REG_ROW, dbnextrow(p));
    EXPECT_STREQ("ab", c);
    EXPECT_EQ(2, dbdatlen(p, 1)); // a nullable CHAR is kept without its trailing blanks
    EXPECT_STREQ("word", v);
    EXPECT_EQ(INT32_MIN, i);
    EXPECT_EQ(-5, s);
    EXPECT_EQ(200, t);
    EXPECT_EQ(2.5, f);
    // Money is a count of ten-thousandths in two halves, the signed high one first: 12.34 gives 0
    // and 123400.
    std::int32_t hi;
    std::uint32_t lo;
    std::memcpy(&hi, m, 4);
    std::memcpy(&lo, m + 4, 4);
    EXPECT_EQ(0, hi);
    EXPECT_EQ(123400u, lo);
    EXPECT_EQ(0, std::memcmp(x, "long", 4)); // cut to the text size
    EXPECT_EQ(4, dbdatlen(p, 8));
    // The two bytes given arrive filled up with zeros to the column's width of 4.
    EXPECT_EQ(0, std::memcmp(b, "\x0A\x0B\x00\x00", 4));
    std::uint16_t vlen;
    std::memcpy(&vlen, vb, 2);
    EXPECT_EQ(3, vlen);
    EXPECT_EQ(0, std::memcmp(vb + 2, "\x01\x02\x03", 3));
    EXPECT_EQ(1, bt);
    // A datetime is a count of days since 1 January 1900 and a count of 1/300 seconds since
    // midnight. 5 January 1996 is day 35067, and half a second adds 150 ticks to 21:05:30.
    std::int32_t days;
    std::uint32_t ticks;
    std::memcpy(&days, d, 4);
    std::memcpy(&ticks, d + 4, 4);
    EXPECT_EQ(35067, days);
    EXPECT_EQ((21u * 3600 + 5 * 60 + 30) * 300 + 150, ticks);
    EXPECT_FLOAT_EQ(1.5f, r);
    EXPECT_EQ(-12500, sm);
    // The small form holds two 16-bit numbers, days and minutes: 31 December 1995 is day 35062,
    // five days before the datetime above, and 11:59 PM is minute 1439.
    std::uint16_t sdays, mins;
    std::memcpy(&sdays, sd, 2);
    std::memcpy(&mins, sd + 2, 2);
    EXPECT_EQ(35062, sdays);
    EXPECT_EQ(23 * 60 + 59, mins);
    // The first two bytes are precision and scale. The digits start at byte 3, lowest byte first:
    // 123.45 is kept as 12345, which is 0x39 and then 0x30.
    EXPECT_EQ(10, de[0]);
    EXPECT_EQ(2, de[1]);
    EXPECT_EQ(12345, de[3] | de[4] << 8);
    char text[64];
    // A destination length of -1 asks for a terminated string, and the result counts the
    // characters without the terminator. The text form of a date stops at minutes, so the 30.5
    // seconds are gone.
    EXPECT_EQ(19, dbconvert(p, 61, d, 8, 47, reinterpret_cast<BYTE*>(text), -1));
    EXPECT_STREQ("Jan  5 1996  9:05PM", text);
    EXPECT_EQ(7, dbconvert(p, 60, m, 8, 47, reinterpret_cast<BYTE*>(text), -1));
    EXPECT_STREQ("12.3400", text);
    EXPECT_EQ(NO_MORE_ROWS, dbnextrow(p));
    EXPECT_EQ(NO_MORE_RESULTS, dbresults(p));
}

// The shortcuts of a binding at their edges: a value of the column's own type copied whole only
// into a buffer with room for it (else as many bytes as the room holds), characters cut to the
// room, CHAR values without their trailing
// blanks, the text limit before the string.
TEST_F(DbLibTest, BindingsOfTheColumnsOwnTypeAndOfStringsAtTheirEdges) {
    DBPROCESS* p = Connect("sa", "sapw");
    ASSERT_NE(nullptr, p);
    Exec(p, " CREATE TABLE e ( i int null, m money null, cf char (6) not null, v varchar (10) "
            "null, x text null, d datetime null ) ");
    Exec(p, "INSERT INTO e VALUES (-7, convert(money,'1.5000'), 'ab', 'abcdefgh', "
            "'0123456789', 'Jan  1 1753 12:00AM')");
#if SQLSIM_SYBASE
    // Unlike the text size, this limit is applied by the client library to values it has received.
    // The calls differ because the Sybase form takes one more argument.
    ASSERT_EQ(SUCCEED, dbsetopt(p, TEXT_LIMIT_OPTION, "5", 0));
#else
    ASSERT_EQ(SUCCEED, dbsetopt(p, TEXT_LIMIT_OPTION, "5"));
#endif
    struct Case {
        int column, code;
        DBINT room;
        std::string expected; // the buffer's first bytes after the row
    };
    const std::int32_t minusSeven = -7;
    const std::string sevenBytes(reinterpret_cast<const char*>(&minusSeven), 4);
    // The length is given because the value contains zero bytes, at which a plain string literal
    // would end. 0x3A98 is 15,000, that is 1.5000, stored low byte first after an empty high half.
    const std::string money("\0\0\0\0\x98\x3a\0\0", 8);        // 15,000 ten-thousandths
    // The days are signed, so dates before 1900 are negative: 0xFFFF2E46 is -53,690.
    const std::string firstDay("\x46\x2e\xff\xff\0\0\0\0", 8); // day -53,690, tick 0
    // Where a string is expected, the terminator is part of the expected bytes, so its place is
    // checked as well. With a room of 8, "abcdefgh" keeps seven characters to leave a byte for it.
    const Case cases[] = {
        {1, kBindInt, 4, sevenBytes},              // exactly the room it needs
        {1, kBindInt, 3, sevenBytes.substr(0, 3)}, // a byte short: the first bytes
        {2, kBindMoney, 8, money},
        {2, kBindMoney, 7, money.substr(0, 7)},
        {3, kBindString, 10, std::string("ab\0", 3)},      // NOT NULL CHAR without its blanks
        {4, kBindString, 9, std::string("abcdefgh\0", 9)}, // exactly its characters and the end
        {4, kBindString, 8, std::string("abcdefg\0", 8)},  // one short: cut
        {4, kBindString, 0, std::string("abcdefgh\0", 9)}, // no room given: the whole value
        {5, kBindString, 20, std::string("01234\0", 6)},   // the text limit first
        {6, kBindDatetime, 8, firstDay},                   // the first day there is
        {6, kBindDatetime, 7, firstDay.substr(0, 7)},
    };
    // The query is run again for every case, so a case has a fresh row and just one binding. The
    // traces name the column and the room when a check fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        SCOPED_TRACE(c.room);
        ASSERT_EQ(SUCCEED, dbcmd(p, "select i, m, cf, v, x, d from e"));
        ASSERT_EQ(SUCCEED, dbsqlexec(p));
        ASSERT_EQ(SUCCEED, dbresults(p));
        char buffer[32];
        // The filler makes stray writes visible: the byte after the expected ones must still be
        // '#'. The buffer has to stay longer than the longest expected value, which is 9 bytes.
        std::memset(buffer, '#', sizeof buffer);
        ASSERT_EQ(SUCCEED, dbbind(p, c.column, c.code, c.room, reinterpret_cast<BYTE*>(buffer)));
        ASSERT_EQ(REG_ROW, dbnextrow(p));
        EXPECT_EQ(c.expected, std::string(buffer, c.expected.size()));
        EXPECT_EQ('#', buffer[c.expected.size()]); // nothing written past it
        Drain(p);
    }
}

// dbdatlen reads the current row without the core's lock only for a process this thread found
// live since the process list last changed, and only while no fault rule is set.
TEST_F(DbLibTest, DatlenFollowsRulesClosedProcessesAndOtherThreads) {
    DBPROCESS* p = Connect("sa", "sapw");
    ASSERT_NE(nullptr, p);
    Exec(p, " CREATE TABLE w ( k int not null, v varchar (10) null ) ");
    Exec(p, "INSERT INTO w VALUES (1, 'one') INSERT INTO w VALUES (2, NULL)");
    ASSERT_EQ(SUCCEED, dbcmd(p, "select v, k from w order by k"));
    ASSERT_EQ(SUCCEED, dbsqlexec(p));
    ASSERT_EQ(SUCCEED, dbresults(p));
    EXPECT_EQ(-1, dbdatlen(p, 1)); // before the first row
    ASSERT_EQ(REG_ROW, dbnextrow(p));
    // Columns 0 and 3 lie outside the result and answer -1. That differs from NULL, which answers
    // 0 further down.
    const std::pair<int, DBINT> firstRow[] = {{0, -1}, {1, 3}, {2, 4}, {3, -1}};
    for (auto [column, length] : firstRow) EXPECT_EQ(length, dbdatlen(p, column)) << column;
    const std::string rule = std::string("server=") + kServer + " on=entry:dbdatlen";
    const int id = sqlsim_inject((rule + " action=mutate amount=77").c_str());
    EXPECT_EQ(77, dbdatlen(p, 1)); // a rule set since the last answer is heard at once
    // The rule changed one answer only; the next call gives the real length of 'one' again.
    EXPECT_EQ(3, dbdatlen(p, 1));
    // With the rule gone, the rest of the test runs under the condition for reading without the
    // lock.
    sqlsim_clear_rule(id);
    ASSERT_EQ(REG_ROW, dbnextrow(p));
    EXPECT_EQ(0, dbdatlen(p, 1));
    // Another thread reads its own process's rows while this one opens and closes processes.
    std::vector<DBINT> seen;
    // The thread uses no test assertions. If a call fails it stops early, and the check on the
    // size of seen after the join reports it. The vector is not touched by the main thread until
    // then.
    std::thread reader([&] {
        DBPROCESS* q = Connect("sa", "sapw");
        for (int batch = 0; q && batch < 50; ++batch) {
            if (dbcmd(q, "select v, k from w order by k") != SUCCEED || dbsqlexec(q) != SUCCEED ||
                dbresults(q) != SUCCEED)
                break;
            while (dbnextrow(q) == REG_ROW)
                for (int column = 1; column <= 2; ++column) seen.push_back(dbdatlen(q, column));
            // Fetches the NO_MORE_RESULTS that ends the batch; without it the next dbcmd would be
            // refused because of pending results.
            dbresults(q);
        }
        if (q) dbclose(q);
    });
    // Every turn changes the process list twice, so the reader's knowledge of its own live process
    // keeps going out of date while it reads.
    for (int k = 0; k < 50; ++k) {
        DBPROCESS* other = Connect("sa", "sapw");
        ASSERT_NE(nullptr, other);
        EXPECT_EQ(SUCCEED, dbclose(other));
    }
    reader.join();
    // 50 batches of 2 rows and 2 columns give 200 lengths. It must be fatal, because the loop
    // below takes four elements at a time and would run past the end of a shorter vector.
    ASSERT_EQ(200u, seen.size());
    for (std::size_t k = 0; k < seen.size(); k += 4)
        EXPECT_EQ((std::vector<DBINT>{3, 4, 0, 4}), std::vector<DBINT>(&seen[k], &seen[k] + 4));
    // Still on its second row, whose v is NULL: the many processes opened and closed meanwhile
    // have not disturbed this one.
    EXPECT_EQ(0, dbdatlen(p, 1));
    EXPECT_EQ(SUCCEED, dbclose(p));
    EXPECT_EQ(-1, dbdatlen(p, 1)); // closed since this thread's last answer
}

TEST_F(DbLibTest, EmptyAndBlankStringsAreOneBlank) {
    DBPROCESS* p = Connect("sa", "sapw");
    ASSERT_NE(nullptr, p);
    Exec(p, " CREATE TABLE s ( k int not null, v varchar (10) null, cn char (10) null, "
            "cf char (10) not null ) ");
    Exec(p,
         "INSERT INTO s VALUES (1, '', '', '') INSERT INTO s VALUES (2, '   ', 'rec1 ', 'rec1 ') "
         "INSERT INTO s VALUES (3, NULL, NULL, 'x') INSERT INTO s VALUES (4, ' a ', ' a ', ' a ')");
    // Shows that UPDATE follows the same rule as INSERT: row 4 had ' a ' in both columns and ends
    // with a single blank in each.
    Exec(p, "UPDATE s SET v = '', cn = '  ' WHERE k = 4");
    ASSERT_EQ(SUCCEED, dbcmd(p, "select v, cn, cf from s order by k"));
    ASSERT_EQ(SUCCEED, dbsqlexec(p));
    ASSERT_EQ(SUCCEED, dbresults(p));
    // per row: the lengths of v, cn and cf, and the bytes of v and cn; NULL is length 0
    const std::pair<std::vector<int>, std::vector<std::string>> rows[] = {
        {{1, 1, 10}, {" ", " "}},
        {{1, 4, 10}, {" ", "rec1"}},
        {{0, 0, 10}, {"", ""}},
        {{1, 1, 10}, {" ", " "}},
    };
    char bytes[2][16];
    for (int col = 1; col <= 2; ++col)
        ASSERT_EQ(SUCCEED, dbbind(p, col, kBindText, sizeof bytes[0],
                                  reinterpret_cast<BYTE*>(bytes[col - 1])));
    // The last length is 10 in every row because a NOT NULL char is filled with blanks to its
    // width, even for 'x'. In the nullable char column 'rec1 ' loses its trailing blank and has
    // length 4.
    for (const auto& [lengths, texts] : rows) {
        ASSERT_EQ(REG_ROW, dbnextrow(p));
        for (int col = 1; col <= 3; ++col) EXPECT_EQ(lengths[col - 1], dbdatlen(p, col)) << col;
        // Compares only as many bytes as dbdatlen reports, so bytes left in the buffer by an
        // earlier row do not count. For NULL this compares two empty strings.
        for (int col = 1; col <= 2; ++col)
            EXPECT_EQ(texts[col - 1],
                      std::string(bytes[col - 1], static_cast<std::size_t>(dbdatlen(p, col))));
    }
    EXPECT_EQ(NO_MORE_ROWS, dbnextrow(p));
}

TEST_F(DbLibTest, AFailingConversionCallsTheErrorHandler) {
    DBPROCESS* p = Connect("sa", "sapw");
    ASSERT_NE(nullptr, p);
    // Just too large for a tinyint, which ends at 255; it makes the conversion overflow although
    // the source is a valid int.
    const DBINT big = 300;
    const BYTE bit = 1;
    struct Case {
        int srcType;
        const void* src;
        DBINT srcLen;
        int dstType;
        int error; // 0: converts
    } cases[] = {
        {47, "abc", 3, 56, 10039}, {47, "99999999999", 11, 56, 10015}, {56, &big, 4, 48, 10015},
        {50, &bit, 1, 61, 10016},  {47, "Feb 30 1996", 11, 61, 10039}, {47, "42", 2, 56, 0},
    };
    // The errors fall into three kinds: 10039 for text that cannot be read as the target type,
    // 10015 for a value out of range, and 10016 for a pair of types with no conversion. The case
    // with error 0 shows that a good conversion returns the 4 bytes of an int and calls no
    // handler.
    for (const auto& k : cases) {
        receivedErrors.clear();
        BYTE out[64];
        DBINT n = dbconvert(p, k.srcType, static_cast<const BYTE*>(k.src), k.srcLen, k.dstType, out,
                            sizeof out);
        EXPECT_EQ(k.error ? -1 : 4, n) << k.srcType << " to " << k.dstType;
        EXPECT_EQ(k.error ? std::vector<int>{k.error} : std::vector<int>{}, receivedErrors);
    }
    receivedErrors.clear();
    BYTE out[8];
    EXPECT_EQ(-1, dbconvert(nullptr, 47, reinterpret_cast<const BYTE*>("x"), 1, 56, out, 4));
    EXPECT_EQ((std::vector<int>{10039}), receivedErrors); // also without a process
}

TEST_F(DbLibTest, TextByPointerReadAndWritten) {
    CreateSchema(kServer);
    DBPROCESS* p = Connect("sa", "sapw");
    ASSERT_NE(nullptr, p);
    // The blank gives the row a value, and with it a text pointer. A body inserted as NULL would
    // have none, as the next test shows, and there would be nothing to write through.
    Exec(p, "INSERT INTO child (id, body) VALUES (7, ' ')");
    ASSERT_EQ(SUCCEED, dbcmd(p, "SELECT body FROM child WHERE id = 7"));
    ASSERT_EQ(SUCCEED, dbsqlexec(p));
    ASSERT_EQ(SUCCEED, dbresults(p));
    ASSERT_EQ(REG_ROW, dbnextrow(p));
    BYTE ptr[16], ts[8];
    ASSERT_NE(nullptr, dbtxptr(p, 1));
    // Pointer and timestamp are copied out because they belong to the current row, which is gone
    // once the results are drained.
    std::memcpy(ptr, dbtxptr(p, 1), 16);
    std::memcpy(ts, dbtxtimestamp(p, 1), 8);
    Drain(p);
    // Passing no text with a total of 11 starts a write in pieces. The order is fixed: dbsqlok and
    // dbresults for the start, then dbmoretext until the 11 bytes are delivered, then dbsqlok and
    // dbresults again for the end.
    ASSERT_EQ(SUCCEED, dbwritetext(p, "child.body", ptr, 16, ts, 1, 11, nullptr));
    ASSERT_EQ(SUCCEED, dbsqlok(p));
    ASSERT_EQ(SUCCEED, dbresults(p));
    ASSERT_EQ(SUCCEED, dbmoretext(p, 6, reinterpret_cast<const BYTE*>("hello ")));
    ASSERT_EQ(SUCCEED, dbmoretext(p, 5, reinterpret_cast<const BYTE*>("world")));
    // The 6 and 5 bytes already make up the announced total, so one more byte is refused without
    // spoiling the write.
    EXPECT_EQ(FAIL, dbmoretext(p, 1, reinterpret_cast<const BYTE*>("!")));
    ASSERT_EQ(SUCCEED, dbsqlok(p));
    ASSERT_EQ(SUCCEED, dbresults(p));
    // The write gave the value a new timestamp. A client that wants to write again must take this
    // one, since the old one is turned down just below.
    ASSERT_NE(nullptr, dbtxtsnewval(p));
    EXPECT_NE(0, std::memcmp(ts, dbtxtsnewval(p), 8));
    // the old timestamp no longer names the value: the write does not start
    receivedMessages.clear();
    EXPECT_EQ(FAIL, dbwritetext(p, "child.body", ptr, 16, ts, 1, 0, nullptr));
    EXPECT_EQ((std::vector<int>{7123}), receivedMessages);
    // The statement needs the pointer as a hexadecimal constant, two digits for each of its 16
    // bytes. Offset 6 and size 5 select "world" from "hello world".
    std::string read = "READTEXT child.body 0x";
    for (BYTE byte : ptr) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        read += hex;
    }
    read += " 6 5";
    ASSERT_EQ(SUCCEED, dbcmd(p, read.c_str()));
    ASSERT_EQ(SUCCEED, dbsqlexec(p));
    ASSERT_EQ(SUCCEED, dbresults(p));
    BYTE buf[32] = {};
    ASSERT_EQ(SUCCEED, dbbind(p, 1, kBindText, sizeof buf, buf));
    ASSERT_EQ(REG_ROW, dbnextrow(p));
    EXPECT_EQ(5, dbdatlen(p, 1));
    EXPECT_EQ(0, std::memcmp(buf, "world", 5));
    Drain(p);
    // unlogged writes need select into
    ASSERT_EQ(SUCCEED, dbwritetext(p, "child.body", ptr, 16, nullptr, 0, 0, nullptr));
    // This write was accepted at the start and is refused only at the wait, whereas the stale
    // timestamp above already failed in dbwritetext.
    EXPECT_EQ(FAIL, dbsqlok(p));
    EXPECT_EQ(7130, receivedMessages.back());
}

TEST_F(DbLibTest, AValueOnceWrittenKeepsItsTextPointerWhenSetToNull) {
    CreateSchema(kServer);
    DBPROCESS* p = Connect("sa", "sapw");
    ASSERT_NE(nullptr, p);
    // Both rows end up with a NULL body, but by different ways: row 1 never held a value, while
    // row 2 held one that was then taken away.
    Exec(p, "INSERT INTO child (id, body) VALUES (1, NULL) INSERT INTO child (id, body) VALUES "
            "(2, 'text') UPDATE child SET body = NULL WHERE id = 2");
    ASSERT_EQ(SUCCEED, dbcmd(p, "SELECT body FROM child ORDER BY id"));
    ASSERT_EQ(SUCCEED, dbsqlexec(p));
    ASSERT_EQ(SUCCEED, dbresults(p));
    ASSERT_EQ(REG_ROW, dbnextrow(p));
    EXPECT_EQ(nullptr, dbtxptr(p, 1)); // never written
    EXPECT_EQ(nullptr, dbtxtimestamp(p, 1));
    ASSERT_EQ(REG_ROW, dbnextrow(p));
    // Length 0 shows that the value is NULL, so the pointer checked next cannot be taken as a sign
    // that there is text.
    EXPECT_EQ(0, dbdatlen(p, 1));
    ASSERT_NE(nullptr, dbtxptr(p, 1));
    ASSERT_NE(nullptr, dbtxtimestamp(p, 1));
    BYTE ptr[16], ts[8];
    std::memcpy(ptr, dbtxptr(p, 1), 16);
    std::memcpy(ts, dbtxtimestamp(p, 1), 8);
    Drain(p);
    // The whole text is handed over in the call, so no dbmoretext follows and one dbsqlok with one
    // dbresults completes the write.
    ASSERT_EQ(SUCCEED, dbwritetext(p, "child.body", ptr, 16, ts, 1, 5,
                                   reinterpret_cast<const BYTE*>("again")));
    ASSERT_EQ(SUCCEED, dbsqlok(p));
    ASSERT_EQ(SUCCEED, dbresults(p));
    EXPECT_EQ("again\n", Rows(kServer, "sa", "SELECT body FROM child WHERE id = 2"));
}

// A result read after a larger one of the same process (whose row memory it takes over) holds only
// its own rows and text pointers.
TEST_F(DbLibTest, AResultAfterALargerOneHoldsOnlyItsOwnRows) {
    CreateSchema(kServer);
    DBPROCESS* p = Connect("sa", "sapw");
    ASSERT_NE(nullptr, p);
    Exec(p, "INSERT INTO child (id, body) VALUES (1, 'first') INSERT INTO child (id, body) VALUES "
            "(2, 'second') INSERT INTO child (id, body) VALUES (3, 'third')");
    // Three rows with three columns, read to the end. The next query has one row and the columns
    // in another order, so anything left over from this result would sit in the wrong place.
    Exec(p, "SELECT id, body, note FROM child ORDER BY id");
    ASSERT_EQ(SUCCEED, dbcmd(p, "SELECT body, id FROM child WHERE id = 2"));
    ASSERT_EQ(SUCCEED, dbsqlexec(p));
    ASSERT_EQ(SUCCEED, dbresults(p));
    std::int32_t id = 0;
    BYTE body[16] = {};
    ASSERT_EQ(SUCCEED, dbbind(p, 1, kBindText, sizeof body, body));
    ASSERT_EQ(SUCCEED, dbbind(p, 2, kBindInt, 4, reinterpret_cast<BYTE*>(&id)));
    ASSERT_EQ(REG_ROW, dbnextrow(p));
    EXPECT_EQ(6, dbdatlen(p, 1));
    EXPECT_EQ(0, std::memcmp(body, "second", 6));
    EXPECT_EQ(2, id);
    EXPECT_NE(nullptr, dbtxptr(p, 1));
    // Column 2 was the text column of the larger result and is the int here; a text pointer kept
    // from before would show up at this position.
    EXPECT_EQ(nullptr, dbtxptr(p, 2));
    EXPECT_EQ(NO_MORE_ROWS, dbnextrow(p));
    EXPECT_EQ(1, dbcount(p));
}

TEST_F(DbLibTest, ProcedureWithReturnStatusAndOutputs) {
    CreateSchema(kServer);
    DBPROCESS* p = Connect("alice", "secret");
    ASSERT_NE(nullptr, p);
    // The parameters are given by address, so these variables must live until dbrpcsend. The -1 is
    // a value the procedure does not return, so the later 1 must come from the output.
    DBINT low = 2, total = -1;
    ASSERT_EQ(SUCCEED, dbrpcinit(p, "getcount", 0));
    ASSERT_EQ(SUCCEED, dbrpcparam(p, "@low", 0, 56, -1, -1, reinterpret_cast<BYTE*>(&low)));
    // Status 1 marks the parameter as an output, which is why exactly one value is returned; @low
    // has 0 and is input only. The lengths are -1 because an int has a fixed size.
    ASSERT_EQ(SUCCEED, dbrpcparam(p, "@total", 1, 56, -1, -1, reinterpret_cast<BYTE*>(&total)));
    ASSERT_EQ(SUCCEED, dbrpcsend(p));
    ASSERT_EQ(SUCCEED, dbsqlok(p));
    ASSERT_EQ(SUCCEED, dbresults(p));
    ASSERT_EQ(1, dbnumcols(p));
    char name[8];
    dbbind(p, 1, kBindString, sizeof name, reinterpret_cast<BYTE*>(name));
    ASSERT_EQ(REG_ROW, dbnextrow(p));
    EXPECT_STREQ("two", name);
    EXPECT_EQ(NO_MORE_ROWS, dbnextrow(p));
    // Return status and output values follow the last result on the wire, so the results must be
    // read to the end before either is asked for.
    while (dbresults(p) == SUCCEED) {
    }
    EXPECT_TRUE(dbhasretstat(p));
    EXPECT_EQ(7, dbretstatus(p));
    ASSERT_EQ(1, dbnumrets(p));
    ASSERT_EQ(4, dbretlen(p, 1));
    std::memcpy(&total, dbretdata(p, 1), 4);
    EXPECT_EQ(1, total);
    // There is one output, so number 2 does not exist and the length is -1.
    EXPECT_EQ(-1, dbretlen(p, 2));
    receivedMessages.clear();
    // The name is not checked when the call is built or sent; the server's message 2812 comes with
    // the wait.
    ASSERT_EQ(SUCCEED, dbrpcinit(p, "nosuch", 0));
    ASSERT_EQ(SUCCEED, dbrpcsend(p));
    EXPECT_EQ(FAIL, dbsqlok(p));
    EXPECT_EQ((std::vector<int>{2812}), receivedMessages);
    EXPECT_EQ(NO_MORE_RESULTS, dbresults(p));
}

TEST_F(DbLibTest, ClientErrorsForLimitsPendingResultsAndTimeOuts) {
    // With a limit of one process, the second Connect fails with 10011 even though its user and
    // password are right.
    ASSERT_EQ(SUCCEED, dbsetmaxprocs(1));
    DBPROCESS* p = Connect("alice", "secret");
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(nullptr, Connect("alice", "secret"));
    EXPECT_EQ(10011, receivedErrors.back());
    ASSERT_EQ(SUCCEED, dbcmd(p, "select 1"));
    ASSERT_EQ(SUCCEED, dbsqlexec(p));
    // The result of "select 1" has not been fetched, so the refusal already comes when the next
    // command is stored and not when it is sent.
    EXPECT_EQ(FAIL, dbcmd(p, "select 2"));
    EXPECT_EQ(10038, receivedErrors.back());
    Drain(p);
}

// A batch that takes 5 s against a time-out of 2 s: the handler hears of each period that
// passes and its answer decides.
TEST_F(DbLibTest, TheErrorHandlersAnswerToATimeOut) {
    struct Case {
        int answer;
        RETCODE wait;         // what dbsqlok answers
        std::size_t timeOuts; // 10024 errors raised
        bool dead;
    } cases[] = {
        {INT_CONTINUE, SUCCEED, 2, false}, // waits 2 + 2 s, then the answer arrives
#if SQLSIM_SYBASE
        {INT_TIMEOUT, FAIL, 1, false},
        {INT_CANCEL, FAIL, 1, true}, // the Sybase reference: the process is dead
#else
        {INT_CANCEL, FAIL, 1, false},
#endif
    };
    // In seconds, while the delay rule below counts in milliseconds. With 5000 ms, periods end
    // after 2 s and 4 s, so a handler that keeps answering INT_CONTINUE is called twice before the
    // answer comes.
    dbsettime(2);
    for (const auto& k : cases) {
        // Each case opens its own process, because a case may leave its process dead.
        DBPROCESS* p = Connect("alice", "secret");
        ASSERT_NE(nullptr, p);
        int rule = sqlsim_inject(
            (std::string("server=") + kServer + " on=entry:dbsqlok action=delay amount=5000")
                .c_str());
        // Changed only after the login, so the answer under test applies to the wait and not to
        // errors while connecting.
        errorAnswer = k.answer;
        receivedErrors.clear();
        ASSERT_EQ(SUCCEED, dbcmd(p, "select 1"));
        ASSERT_EQ(SUCCEED, dbsqlsend(p));
        EXPECT_EQ(k.wait, dbsqlok(p)) << k.answer;
        // Parentheses matter here: this is a vector of timeOuts copies of 10024, where braces
        // would make a list of two numbers.
        EXPECT_EQ(std::vector<int>(k.timeOuts, 10024), receivedErrors) << k.answer;
        EXPECT_EQ(k.dead, dbdead(p) != 0) << k.answer;
        // Put back before the results are drained, so errors from there on get the usual answer.
        errorAnswer = INT_CANCEL;
        if (k.wait == SUCCEED) Drain(p);
        if (!k.dead) EXPECT_EQ(SUCCEED, dbcmd(p, "select 1")) << "the process is free again";
        sqlsim_clear_rule(rule);
        dbclose(p);
    }
}

TEST_F(DbLibTest, MutatedRepliesForHardening) {
    CreateSchema(kServer);
    DBPROCESS* p = Connect("alice", "secret");
    ASSERT_NE(nullptr, p);
    std::string rule = std::string("server=") + kServer;
    // All four rules are set in advance and each waits for its first matching call. The Exec below
    // calls none of these entries and causes no message, so the rules are still there for the
    // checks that follow.
    sqlsim_inject((rule + " on=entry:dbcollen action=mutate amount=-1").c_str());
    sqlsim_inject((rule + " on=entry:dbcoltype action=mutate amount=38").c_str());
    sqlsim_inject((rule + " on=entry:dbdatlen action=mutate amount=100000").c_str());
    sqlsim_inject((rule + " on=entry:message action=mutate point=number amount=-1").c_str());
    Exec(p, "select name from parent");
    ASSERT_EQ(SUCCEED, dbcmd(p, "select name from parent where k1 = 1"));
    ASSERT_EQ(SUCCEED, dbsqlexec(p));
    ASSERT_EQ(SUCCEED, dbresults(p));
    EXPECT_EQ(-1, dbcollen(p, 1));
    EXPECT_EQ(20, dbcollen(p, 1)); // one reply only
    EXPECT_EQ(38, dbcoltype(p, 1));
    ASSERT_EQ(REG_ROW, dbnextrow(p));
    // Far more than the column's 20 characters: a client that copied this many bytes from the row
    // would read past its value.
    EXPECT_EQ(100000, dbdatlen(p, 1));
    Drain(p);
    receivedMessages.clear();
    ASSERT_EQ(SUCCEED, dbcmd(p, "select * from nosuch"));
    EXPECT_EQ(FAIL, dbsqlexec(p));
    // The number 208 of the missing table is replaced by -1 on its way to the handler, while the
    // batch fails as usual.
    EXPECT_EQ((std::vector<int>{-1}), receivedMessages);
}

TEST_F(DbLibTest, DatabasesAndDeadConnections) {
    DBPROCESS* p = Connect("alice", "secret");
    ASSERT_NE(nullptr, p);
    // Clears what the login may have delivered.
    receivedMessages.clear();
    EXPECT_EQ(FAIL, dbuse(p, "nosuch"));
    EXPECT_EQ(911, receivedMessages.back());
#if SQLSIM_SYBASE
    RETCODE set = dbsetopt(p, TEXT_SIZE_OPTION, "32767", 0);
#else
    RETCODE set = dbsetopt(p, TEXT_SIZE_OPTION, "32767");
#endif
    EXPECT_EQ(SUCCEED, set);
    // No dbcmd is needed: dbsetopt has put the set command into the buffer, and this call sends
    // it, as the log check shows.
    ASSERT_EQ(SUCCEED, dbsqlexec(p));
    Drain(p);
    EXPECT_NE(std::string(sqlsim_log_lines(0, SQLSIM_SQL, nullptr, 0)).find("set textsize 32767"),
              std::string::npos);
    ASSERT_EQ(0, sqlsim_kill_connection(kServer, 1));
    receivedErrors.clear();
    // The loss of the connection is noticed at the next call, and every further call reports it
    // again, hence two errors for two attempts.
    EXPECT_EQ(FAIL, dbcmd(p, "select 1"));
    EXPECT_EQ(FAIL, dbcmd(p, "select 1"));
    EXPECT_EQ((std::vector<int>{10025, 10025}), receivedErrors);
    EXPECT_TRUE(dbdead(p));
    EXPECT_EQ(SUCCEED, dbclose(p));
    // A closed process also counts as dead, and asking is allowed after dbclose.
    EXPECT_TRUE(dbdead(p));
}
