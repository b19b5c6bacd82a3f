// T-SQL statements on a client connection: results, error numbers, transactions and the
// savepoint, encodings, rewrites, conflicts and injected faults.
#include <unistd.h>

#include <fstream>

#include "core.h"
#include "db.h"
#include "fixture.h"

using namespace sqlsim;
using namespace sqlsim_tests;

// Expected outcome of one batch. With error 0 the rows are compared, columns joined by '|' and
// every row ended by a newline; with any other error the rows are ignored, which is why those
// cases leave them empty.
struct Case {
    const char* sql;
    int error;
    const char* rows;
};

// Drives connections directly through the core, so that a test can hold several sessions at once
// and look at their state (Trancount, queryTimeout) between batches.
class TsqlTest : public SimTest {
protected:
    // Logs in, by default as sa on MSSRV. A refused login is recorded as a test failure with the
    // error's text and null is returned. The connection stays open on return, so calling this
    // twice gives two sessions side by side.
    Connection* Open(const char* user = "sa", const char* password = "sapw",
                     const char* server = "MSSRV") {
        // The core is used under its mutex here and in Run. One test calls Run while it already
        // holds this guard, so the mutex has to let the same thread lock it again.
        Guard g(CoreMutex());
        Message error;
        bool unknown = false;
        Connection* c = Core::Get().Open(server, user, password, error, unknown);
        EXPECT_NE(nullptr, c) << error.text;
        return c;
    }
    // The first error number of a batch (0 for none) and the rows of its last result set.
    std::pair<int, std::string> Run(Connection* c, const std::string& sql) {
        // Failures are looked for in order: the batch as a whole, then a client-side error, then
        // the single statements. The first two return at once with empty rows.
        Guard g(CoreMutex());
        BatchResult b = c->RunBatch(sql);
        if (b.failed) return {b.messages.at(0).number, ""};
        if (b.clientError) return {b.clientError, ""};
        int error = 0;
        std::string rows;
        for (auto& r : b.statements) {
            // The first failing statement decides the number, but the loop goes on, so the rows of
            // a later SELECT are still picked up next to the error.
            if (r.failed && !error) error = r.messages.at(0).number;
            // Every statement with columns overwrites the rows of the one before. Statements
            // without columns leave them alone: "set rowcount 1 select ... set rowcount 0"
            // therefore gives the SELECT's rows.
            if (r.hasColumns) rows = RenderRows(r);
        }
        return {error, rows};
    }
    // Runs each case on c: its first error number and, without one, its rows.
    template <std::size_t N> void RunCases(Connection* c, const Case (&cases)[N]) {
        // The cases share one connection and run in array order, so tables, changed rows and SET
        // options carry over from one case to the next. Reordering a table of cases can change its
        // results.
        for (const auto& k : cases) {
            auto [error, rows] = Run(c, k.sql);
            EXPECT_EQ(k.error, error) << k.sql << "\n"
                                      << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
            // On a mismatch the SQL log is added to the message; the check above adds the error
            // log instead.
            if (!k.error)
                EXPECT_EQ(k.rows, rows) << k.sql << "\n"
                                        << sqlsim_log_lines(0, SQLSIM_SQL, nullptr, 0);
        }
    }
};

TEST_F(TsqlTest, StatementTable) {
    CreateSchema("MSSRV");
    Connection* c = Open();
    // Order matters here. The refused child insert (547) leaves child empty, hence the NULLs of
    // the "*=" outer join. The refused t8 inserts add nothing, so later queries see one row, whose
    // 0x0102 was padded to 0x01020000. From Dec 31 1995 11:00PM to Jan 5 1996 9:05PM datediff
    // gives 5, because it counts the midnights passed and not full spans of 24 hours. The rename
    // to 'uno' near the end is what the rowcount case then reads.
    const Case cases[] = {
        {"select name from parent where k1 = 2", 0, "two\n"},
        {"SELECT k1 ,name FROM parent (1) WHERE ((k1 = 1 AND k2> 0) OR (k1> 1)) ORDER BY k1 ASC ",
         0, "1|one\n2|two\n"},
        {"select count(*) from parent where name is not null and 1 = 1", 0, "2\n"},
        {"INSERT INTO parent VALUES (1,2,3,4,5,6,7,8,9,10,'dup')", 2627, ""},
        {"INSERT INTO parent (k1,k2,k3,k4,k5,k6,k7,k8,k9,k10,name) VALUES "
         "(3,2,3,4,5,6,7,8,9,10,'one')",
         2601, ""},
        {"INSERT INTO parent (k1) VALUES (9)", 233, ""},
        {"INSERT INTO child (id, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10) VALUES (1, "
         "5,5,5,5,5,5,5,5,5,5)",
         547, ""},
        {"select * from nosuch", 208, ""},
        {"select nosuch from parent", 207, ""},
        {"select from where", 156, ""},
        {"DROP TABLE nosuch", 3701, ""},
        {"DROP TABLE pview", 3705, ""},
        {" CREATE TABLE parent ( a int null ) ", 2714, ""},
        {"CREATE INDEX i1 ON nosuch (a)", 1906, ""},
        {"CREATE INDEX i1 ON pview (k1)", 1914, ""},
        {"CREATE INDEX ix_name ON parent (k3)", 1913, ""},
        {"CREATE UNIQUE INDEX i2 ON parent (k2)", 1505, ""},
        {"COMMIT TRAN", 3902, ""},
        {"ROLLBACK TRAN", 3903, ""},
        {"sp_addlogin 'eve', 'secret'", 229, ""},
        {"CREATE TABLE t8 ( a tinyint not null, d datetime null, m money null, b binary (4) null )",
         0, ""},
        {"INSERT INTO t8 (a) VALUES (300)", 220, ""},
        {"INSERT INTO t8 (a, d) VALUES (1, 'not a date')", 241, ""},
        {"INSERT INTO t8 (a, d) VALUES (1, 'Jan  1 1700 12:00AM')", 242, ""},
        {"INSERT INTO t8 (a, b) VALUES (1, 'text')", 257, ""},
        {"INSERT INTO t8 (a, d, m, b) VALUES (2, 'Jan  5 1996  9:05:00.000 PM', "
         "convert(money,'12.3400'), 0x0102)",
         0, ""},
        {"select d, m, b from t8 where d = 'Jan  5 1996  9:05PM' and m = 12.34", 0,
         "Jan  5 1996  9:05PM|12.3400|0x01020000\n"},
        {"select datediff(dd, 'Dec 31 1995 11:00PM', d), dateadd(dd,+5,d) from t8", 0,
         "5|Jan 10 1996  9:05PM\n"},
        {"set dateformat dmy select count(*) from t8 where d > '31/12/1995'", 0, "1\n"},
        {"select name + '!' from parent where name LIKE 'o[m-o]%' and name not like 'x[%]%'", 0,
         "one!\n"},
        {"select p.name, c.id from parent p, child c where p.k1 *= c.c1 order by p.k1", 0,
         "one|NULL\ntwo|NULL\n"},
        {"select @@trancount, @@servername", 0, "0|MSSRV\n"},
        {"EXEC getcount 2", 0, "two\n"},
        {"exec getcount;2 'x'", 0, "x\n"},
        {"UPDATE parent SET name='uno' WHERE k1 = 1 select name from parent where k1 = 1", 0,
         "uno\n"},
        {"set rowcount 1 select name from parent order by k1 set rowcount 0", 0, "uno\n"},
        {"UPDATE parent SET name='pad   ' WHERE k1 = 2 select name + '|' from parent where name = "
         "'pad'",
         0, "pad|\n"},
    };
    RunCases(c, cases);
}

TEST_F(TsqlTest, RollbackToKlovunUndoesOnlyWhatFollowed) {
    CreateSchema("MSSRV");
    Connection* c = Open();
    EXPECT_EQ(0, Run(c, " BEGIN TRAN ").first);
    // Made before the savepoint, so this change has to survive the partial rollback and be there
    // after the commit.
    EXPECT_EQ(0, Run(c, "UPDATE parent SET name='before' WHERE k1 = 1").first);
    EXPECT_EQ(0, Run(c, " SAVE TRAN KLOVUN ").first);
    // Two statements of different kinds follow the savepoint, so that the rollback has to restore
    // both an updated value and a deleted row.
    EXPECT_EQ(0,
              Run(c, "UPDATE parent SET name='after' WHERE k1 = 1 DELETE FROM parent WHERE k1 = 2")
                  .first);
    EXPECT_EQ(0, Run(c, " ROLLBACK TRAN KLOVUN ").first);
    // The third column is @@trancount: it is still 1, as rolling back to a savepoint leaves the
    // transaction open. That is also why the COMMIT below succeeds instead of giving 3902.
    EXPECT_EQ(std::make_pair(0, std::string("1|before|1\n2|two|1\n")),
              Run(c, "select k1, name, @@trancount from parent order by k1"));
    EXPECT_EQ(0, Run(c, " COMMIT TRAN ").first);
    EXPECT_EQ("1|before\n2|two\n", Rows("MSSRV", "sa", "select k1, name from parent order by k1"));
    // The log is filtered to transaction events of this server and connection, and the whole text
    // is compared, so an extra or missing event fails the test just as a wrong order would.
    std::string txn = sqlsim_log_lines(0, SQLSIM_TXN, "MSSRV", c->Number());
    EXPECT_EQ("MSSRV/1 TXN     begin\nMSSRV/1 TXN     savepoint KLOVUN\nMSSRV/1 TXN     rollback "
              "to savepoint KLOVUN\nMSSRV/1 TXN     commit\n",
              txn);
}

TEST_F(TsqlTest, AFailedStatementInATransactionIsUndoneAlone) {
    CreateSchema("MSSRV");
    Connection* c = Open();
    // The update and the BEGIN TRAN go in one batch, while the failing insert comes in another:
    // the transaction has to stay open between batches.
    Run(c, "BEGIN TRAN UPDATE parent SET name='kept' WHERE k1 = 1");
    // The ten key values repeat those of the row with k1 = 2, so the insert breaks the unique key.
    EXPECT_EQ(2627, Run(c, "INSERT INTO parent VALUES (2,2,3,4,5,6,7,8,9,10,'x')").first);
    // A duplicate key undoes just its own statement. The transaction is still open, so the COMMIT
    // below keeps the earlier update; compare the deadlock test, where the error ends the
    // transaction.
    EXPECT_EQ(1, c->Trancount());
    Run(c, "COMMIT TRAN");
    EXPECT_EQ("kept\n", Rows("MSSRV", "sa", "select name from parent where k1 = 1"));
}

TEST_F(TsqlTest, InjectedDeadlockRollsTheTransactionBack) {
    CreateSchema("MSSRV");
    Connection* c = Open();
    // The rule has to be in place before the batches run. A result that isn't positive means it
    // was not accepted, and the rest of the test would prove nothing.
    ASSERT_GT(
        sqlsim_inject("server=MSSRV on=class:update action=server_error number=1205 severity=13"),
        0);
    // The rule matches the update class, so this DELETE runs normally and gives the rollback
    // something to undo.
    Run(c, "BEGIN TRAN DELETE FROM parent WHERE k1 = 2");
    EXPECT_EQ(1205, Run(c, "UPDATE parent SET name='x'").first);
    EXPECT_EQ(0, c->Trancount());
    // Both rows are back: error 1205 took the earlier DELETE with it and not just the failed
    // UPDATE.
    EXPECT_EQ("2\n", Rows("MSSRV", "sa", "select count(*) from parent"));
    EXPECT_NE(std::string(sqlsim_log_lines(0, SQLSIM_FAULT, nullptr, 0)).find("rule"),
              std::string::npos);
}

TEST_F(TsqlTest, HoldlockProbeConflictsWithAnotherWriter) {
    CreateSchema("MSSRV");
    Connection* a = Open();
    Connection* b = Open("alice", "secret");
    EXPECT_EQ(0, Run(a, " BEGIN TRAN ").first);
    // WHERE 0=1 returns no rows, yet HOLDLOCK keeps the table locked until the transaction ends.
    // The rows are empty because nothing matched, and the 0 shows that the probe itself succeeded.
    EXPECT_EQ(std::make_pair(0, std::string()),
              Run(a, " SELECT * FROM parent HOLDLOCK WHERE 0=1 "));
    // Both connections are driven by this one thread, so a cannot end its transaction while b's
    // batch runs. The conflict has to come back as an error: without a query timeout it is
    // reported as a deadlock, 1205.
    EXPECT_EQ(1205, Run(b, "UPDATE dbo.parent SET name = 'b' WHERE k1 = 1").first);
    // With a query timeout set, the same conflict is reported as 10024 instead of 1205.
    b->queryTimeout = 5;
    EXPECT_EQ(10024, Run(b, "UPDATE dbo.parent SET name = 'b' WHERE k1 = 1").first);
    EXPECT_EQ(0, Run(a, " ROLLBACK TRAN ").first);
    // The same statement succeeds once a has rolled back, so neither failure left b unusable or
    // the table locked.
    EXPECT_EQ(0, Run(b, "UPDATE dbo.parent SET name = 'b' WHERE k1 = 1").first);
}

TEST_F(TsqlTest, NamesResolveToTheUsersObjectThenTheOwners) {
    CreateSchema("MSSRV");
    Connection* alice = Open("alice", "secret");
    // The bare name finds alice's own table. In the next line parent, which she does not own,
    // falls through to the database owner's.
    EXPECT_EQ(0, Run(alice, "INSERT INTO mine (a) VALUES (1)").first);
    EXPECT_EQ("2\n", Run(alice, "select count(*) from parent").second);
    // For sa the fallback does not reach into another user's objects: the bare name fails with
    // 208, and the table is found when its owner is written, as below.
    EXPECT_EQ(208, Run(Open(), "select * from mine").first);
    EXPECT_EQ("1\n", Run(Open(), "select a from alice.mine").second);
    Connection* bob = Open("bob", "bobpw");
    // Here the name resolves and the permission is what fails: 229, not 208.
    EXPECT_EQ(229, Run(bob, "DELETE FROM parent").first);
    EXPECT_EQ(std::make_pair(0, std::string("guest\n")), Run(bob, "use master select user_name()"));
}

TEST_F(TsqlTest, RenameAndUseAndReadtext) {
    CreateSchema("MSSRV");
    Connection* c = Open();
    EXPECT_EQ(15225, Run(c, " sp_rename 'nosuch','x'").first);
    // The new name is given without an owner and the table stays alice's, so it is found as
    // alice.yours and no longer as alice.mine.
    EXPECT_EQ(0, Run(c, " sp_rename 'alice.mine','yours'").first);
    EXPECT_EQ("0\n", Run(c, "select count(*) from alice.yours").second);
    EXPECT_EQ(208, Run(c, "select count(*) from alice.mine").first);
    EXPECT_EQ(4405, Run(c, "UPDATE pview SET name = 'v'").first);
    EXPECT_EQ(0, Run(c, "INSERT INTO child (id, body) VALUES (7, 'hello world')").first);
    EXPECT_EQ("11\n", Run(c, "SELECT DATALENGTH ( body ) FROM child WHERE id = 7").second);
    // Run gives back rendered text, but READTEXT needs the cell's text pointer, so this part calls
    // RunBatch itself and takes the guard that Run would have taken.
    Guard g(CoreMutex());
    BatchResult b = c->RunBatch("SELECT body FROM child WHERE id = 7");
    ASSERT_EQ(1u, b.statements.size());
    ASSERT_EQ(1u, b.statements[0].rows.Size());
    // The cell is a view, so b must stay alive while it is read. The pointer is turned into a hex
    // string below, which the later statements use.
    const CellView cell = b.statements[0].rows.At(0, 0);
    ASSERT_TRUE(cell.text && cell.text->present);
    const std::string pointer = HexOf(cell.text->pointer.Bytes());
    // Offsets count from 0: in 'hello world' the w stands at 6, and three bytes from there are
    // "wor".
    EXPECT_EQ("wor\n", Run(c, "READTEXT child.body 0x" + pointer + " 6 3").second);
    // Offset 60 lies past the 11 bytes of the value and gives 7124. The next case has a pointer of
    // the right form, 16 zero bytes, that belongs to no row and gives 7123.
    EXPECT_EQ(7124, Run(c, "READTEXT child.body 0x" + pointer + " 60 3").first);
    EXPECT_EQ(7123, Run(c, "READTEXT child.body 0x" + std::string(32, '0') + " 0 3").first);
    EXPECT_EQ(911, Run(c, "use nosuch").first);
}

TEST_F(TsqlTest, LikeFollowsTheDialect) {
    Connection* c = Open();
    Run(c, "CREATE TABLE w ( s varchar (40) null ) INSERT INTO w VALUES ('one') INSERT INTO w "
           "VALUES ('two') "
           "INSERT INTO w VALUES ('50% off') INSERT INTO w VALUES ('[x]') INSERT INTO w VALUES "
           "('Two')");
    // Matching is case-sensitive: "[^t]%" accepts Two but not two, and "T%" finds Two alone. A '['
    // is matched literally inside a set, as in "[[]%", and a ']' that closes no set stands for
    // itself. The last pattern has many wildcards and no match, so a matcher that tries every
    // split would do a lot of work on it.
    const std::pair<const char*, const char*> cases[] = {
        {"[^t]%", "50% off|One|Two|[x]"},
        {"%o", "Two|two"},
        {"_n_", "One"},
        {"t[a-z]o", "two"},
        {"[[]%", "[x]"},
        {"%[%]%", "50% off"},
        {"%x]", "[x]"},
        {"T%", "Two"},
        {"%o%o%o%o%o%o%o%o%o%o%o%o%z", ""},
    };
    // Gives the table a capital O, so that the sorted results show the order by character code:
    // '5', 'O', 'T', '[', then small letters.
    Run(c, "UPDATE w SET s = 'One' WHERE s = 'one'");
    for (auto& [pattern, expected] : cases) {
        std::string got =
            Run(c, std::string("select s from w where s like '") + pattern + "' order by s").second;
        for (auto& ch : got)
            if (ch == '\n') ch = '|';
        // Every row ends in a newline, now a '|', so the last one is dropped. The pattern without
        // matches leaves an empty string, on which pop_back must not be called.
        if (!got.empty()) got.pop_back();
        EXPECT_EQ(expected, got) << pattern;
    }
}

TEST_F(TsqlTest, CatalogAnswersCarryTheDialectTypes) {
    CreateSchema("MSSRV");
    Connection* c = Open("alice", "secret");
    // The tokens are the expected column types in select order. They are checked apart from the
    // values because a client picks its conversions by them: indid, for example, has to arrive as
    // smallint and not as a wider int.
    struct Query {
        const char* sql;
        std::vector<int> tokens;
    } queries[] = {
        {"select user_name (uid), object_name (id), type, crdate from sysobjects where type in "
         "('U', 'V')   order by uid ASC, id ASC",
         {kTokVarchar, kTokVarchar, kTokChar, kTokDatetime}},
        {"select name, indid, status from sysindexes where id = object_id ('dbo.parent') and indid "
         "between 1 and 254 order by indid ASC ",
         {kTokVarchar, kTokSmallint, kTokInt}},
        {"select c.name, t.type, c.length, c.status, t.name from syscolumns c, systypes t where "
         "c.id = object_id ('dbo.child') and c.usertype = t.usertype order by colid ASC ",
         {kTokVarchar, kTokTinyint, kTokInt, kTokTinyint, kTokVarchar}},
        {"select distinct p.number, user_name (o.uid), object_name (o.id), o.type, o.crdate from "
         "sysobjects o, sysprocedures p where o.id = p.id and o.type in ('P')  order by user_name "
         "(o.uid) ASC, object_name (o.id) ASC, p.number ASC",
         {kTokSmallint, kTokVarchar, kTokVarchar, kTokChar, kTokDatetime}},
        {"master..xp_msver ProductVersion", {kTokInt, kTokVarchar, kTokInt, kTokVarchar}},
    };
    for (auto& q : queries) {
        Guard g(CoreMutex());
        // RunBatch is called directly because Run throws the column descriptions away.
        BatchResult b = c->RunBatch(q.sql);
        ASSERT_FALSE(b.statements.empty()) << q.sql;
        std::vector<int> tokens;
        for (auto& col : b.statements[0].columns) tokens.push_back(col.type.token);
        EXPECT_EQ(q.tokens, tokens) << q.sql;
        // At least one row is required too, so a query that finds nothing cannot pass on its
        // column types alone.
        EXPECT_FALSE(b.statements[0].rows.Empty()) << q.sql;
    }
}

TEST_F(TsqlTest, TheRegistryStaysWhileConnectionsAreOpen) {
    // The returned connection is dropped, but it stays open in the core, and that is what makes
    // the new configuration below fail.
    Open();
    EXPECT_EQ(-1, sqlsim_config_text("[server OTHER]\n", dir_.c_str()));
    sqlsim_counters counters;
    // MSSRV still answers with its counts, so the refused configuration left the old registry in
    // place.
    ASSERT_EQ(0, sqlsim_get_counters("MSSRV", &counters));
    EXPECT_EQ(1, counters.logins);
    EXPECT_EQ(1, counters.open_connections);
}

TEST_F(TsqlTest, InitScriptsRunOnceWhenTheFileIsCreated) {
    // Drops the fixture's configuration first, because a new one is refused while connections are
    // open.
    sqlsim_reset();
    // The stream is a temporary: it is closed and flushed at the end of this statement, before the
    // configuration that names the file is loaded.
    std::ofstream(dir_ / "init.sql")
        << " CREATE TABLE seeded ( a int not null )\nINSERT INTO seeded VALUES (41)\n";
    // The init path leads to the file just written when it is taken from the root, dir_/s, and not
    // from dir_ itself.
    std::string config = "[server S]\nroot = " + dir_.string() +
                         "/s\n[database S db1]\ninit = ../init.sql\n"
                         "[user S sa]\npassword = pw\ndatabase = db1\n";
    ASSERT_EQ(0, sqlsim_config_text(config.c_str(), dir_.c_str())) << sqlsim_last_error();
    // The script stores 41 and this adds 1, so the 42 read below shows that the second call saw
    // the kept table and not a newly seeded one.
    EXPECT_EQ(0, sqlsim_exec("S", "db1", "sa", "UPDATE seeded SET a = a + 1"));
    EXPECT_EQ(0, sqlsim_exec("S", "db1", "sa", "select a from seeded"));
    EXPECT_STREQ("42\n", sqlsim_exec_result());
    std::string fixture = sqlsim_log_lines(0, SQLSIM_FIXTURE, "S", 0);
    // The first and the last place of the text are the same, so it was logged at most once; the
    // check below makes sure that the script was logged at all.
    EXPECT_EQ(fixture.find("CREATE TABLE seeded"), fixture.rfind("CREATE TABLE seeded")) << fixture;
    EXPECT_NE(std::string::npos, fixture.find("INSERT INTO seeded VALUES (41)")) << fixture;
}

// A query's literals are bound to markers, so that its text repeats and its prepared statement
// is kept: each run answers its own values, the literals that name a column or its place stay
// written, a literal on the left still takes the column's encoding, and a kept statement
// describes the table as it is after another connection made it anew.
TEST_F(TsqlTest, KeptQueriesAnswerTheirOwnValuesAndTheTableAsItIsNow) {
    Connection* c = Open();
    ASSERT_EQ(0, Run(c, "CREATE TABLE kt ( k int not null, s varchar (10) null, d datetime null ) "
                        "INSERT INTO kt VALUES (1, 'a', 'Jan  5 1996  9:05PM') "
                        "INSERT INTO kt VALUES (2, 'b', NULL) INSERT INTO kt VALUES (3, 'c', NULL)")
                     .first);
    // The first three queries differ just in their literal, so values left from an earlier run
    // would show up at once: 1 gives a, 3 gives c and 9 gives no row. In "order by 2 desc" the 2
    // means the second column; bound to a marker it would be a constant and sort nothing.
    const Case cases[] = {
        {"select s from kt where k = 1", 0, "a\n"},
        {"select s from kt where k = 3", 0, "c\n"},
        {"select s from kt where k = 9", 0, ""},
        {"select s from kt where k > 1 and s <> 'c' order by 1", 0, "b\n"},
        {"select k, 7 from kt where k = 2", 0, "2|7\n"},
        {"select s, k from kt where k < 3 order by 2 desc", 0, "b|2\na|1\n"},
        {"select s, count(*) from kt where k between 2 and 3 group by 1 order by 1", 0,
         "b|1\nc|1\n"},
        {"select k from kt where 'Jan  5 1996  9:05PM' = d", 0, "1\n"},
        {"select k from kt where k in (1, 3) and s like 'c%'", 0, "3\n"},
    };
    RunCases(c, cases);
    {
        Guard g(CoreMutex());
        // Empties the log so that the search below can only find the SQLite text of this batch.
        sqlsim_log_clear();
        BatchResult b = c->RunBatch("select 7, s from kt where k = 2");
        ASSERT_EQ(1u, b.statements.size());
        // An unnamed literal gives the column its name, so the 7 has to stay in the text. The 2 in
        // the WHERE clause is then the first value bound, ?1.
        EXPECT_EQ("7", b.statements[0].columns.at(0).name);
        EXPECT_NE(std::string::npos, std::string(sqlsim_log_sqlite(0)).find("\"k\" = ?1 -- ?1 = 2"))
            << sqlsim_log_sqlite(0);
    }
    // Runs "select *" once before the table is replaced, so that a statement with the old column
    // list is there to go stale.
    EXPECT_EQ("1|a|Jan  5 1996  9:05PM\n", Run(c, "select * from kt where k = 1").second);
    Connection* other = Open();
    ASSERT_EQ(0, Run(other, "DROP TABLE kt CREATE TABLE kt ( d datetime null, k int not null ) "
                            "INSERT INTO kt VALUES ('Dec 31 1995 12:00AM', 1)")
                     .first);
    // The new table has its columns the other way round. A description kept from the first run
    // would give three columns in the old order.
    EXPECT_EQ(std::make_pair(0, std::string("Dec 31 1995 12:00AM|1\n")),
              Run(c, "select * from kt where k = 1"));
    // A view outlives the batch that makes it and SQLite takes no parameters in a view's
    // definition, so the 0 has to be written out and not bound.
    ASSERT_EQ(0, Run(c, "CREATE VIEW kv AS SELECT k FROM kt WHERE k > 0").first);
    EXPECT_EQ("1\n", Run(c, "select k from kv where k = 1").second);
}

// A query's translation is kept by its shape: sent again with other literals it converts them
// as the first one did, literals written in its text still tell queries apart, and it is made
// anew after the table changed (DDL here or on another connection, a rolled back DDL, another
// date order, quoted identifiers).
TEST_F(TsqlTest, KeptTranslationsFollowTheirLiteralsAndTheSchema) {
    Connection* c = Open();
    ASSERT_EQ(0, Run(c, "CREATE TABLE tt ( k int not null, d datetime null, s char (4) null ) "
                        "INSERT INTO tt VALUES (1, 'Jan  5 1996  9:05PM', 'a') "
                        "INSERT INTO tt VALUES (2, 'Feb  3 1997 10:00AM', 'b')")
                     .first);
    // The first three queries share a shape: each date literal must be converted anew, and the bad
    // one must still fail with 241 although the shape is known. Selected literals such as 'x' and
    // 'y' must not be swapped. Session options count as well: '31/12/1996' and '12/31/1996' are
    // the same day under dmy and mdy, and "s" is a column with quoted_identifier on but the string
    // 's' with it off, which does not equal 'b'.
    const Case cases[] = {
        {"select k from tt where d = 'Jan  5 1996  9:05PM'", 0, "1\n"},
        {"select k from tt where d = 'Feb  3 1997 10:00AM'", 0, "2\n"},
        {"select k from tt where d = 'not a date'", 241, ""},
        {"select k, 'x' from tt where k = 1", 0, "1|x\n"},
        {"select k, 'y' from tt where k = 2", 0, "2|y\n"},
        {"select k from tt where s = 'b' order by 1", 0, "2\n"},
        {"select s + 'z' from tt where k = 2", 0, "bz\n"},
        {"set dateformat dmy select k from tt where d > '31/12/1996'", 0, "2\n"},
        {"set dateformat mdy select k from tt where d > '12/31/1996'", 0, "2\n"},
        {"set quoted_identifier on select k from tt where \"s\" = 'b'", 0, "2\n"},
        {"set quoted_identifier off select k from tt where \"s\" = 'b'", 0, ""},
    };
    RunCases(c, cases);
    const char* query = "select * from tt where k = 1";
    EXPECT_EQ("1|Jan  5 1996  9:05PM|a\n", Run(c, query).second);
    Connection* other = Open();
    ASSERT_EQ(0, Run(other, "DROP TABLE tt CREATE TABLE tt ( k int not null, n int null ) "
                            "INSERT INTO tt VALUES (1, 10)")
                     .first);
    // The text and the connection are the same as before the other connection's DDL; only the
    // table differs, so a stale translation would still expect the d and s columns.
    EXPECT_EQ("1|10\n", Run(c, query).second);
    EXPECT_EQ("1\n", Run(c, "select k from tt where n = 10").second);
    // A table made and queried inside a transaction that rolls back, then made with another
    // type for the column the literal is compared with (the schema counts the same again).
    const char* byDay = "select k from rb where v = 'Jan  5 1996  9:05PM'";
    // In this version v is varchar, so the date literal is compared as plain text. The query below
    // finds nothing in 'x', but it leaves a translation made for a varchar column.
    EXPECT_EQ(0, Run(c, "BEGIN TRAN CREATE TABLE rb ( k int not null, v varchar (30) null ) "
                        "INSERT INTO rb VALUES (1, 'x')")
                     .first);
    EXPECT_EQ(std::make_pair(0, std::string()), Run(c, byDay));
    EXPECT_EQ(0, Run(c, "ROLLBACK TRAN").first);
    // Same table and column names, now with a datetime column. The old translation would compare
    // the literal as text and miss the row, so the 1 below proves that it was made anew.
    EXPECT_EQ(0, Run(c, "CREATE TABLE rb ( k int not null, v datetime null ) "
                        "INSERT INTO rb VALUES (1, 'Jan  5 1996  9:05PM')")
                     .first);
    EXPECT_EQ("1\n", Run(c, byDay).second);
    // A rename has to drop kept translations too: the old name must give 208, and the new one must
    // find the row.
    EXPECT_EQ(0, Run(c, " sp_rename 'rb','rc'").first);
    EXPECT_EQ(208, Run(c, "select * from rb where k = 1").first);
    EXPECT_EQ("1\n", Run(c, "select k from rc where v = 'Jan  5 1996  9:05PM'").second);
}

// Statements kept by their text: a nested use of a text prepares its own, bindings do not
// outlive a use, and past the capacity the one unused longest goes.
// A batch sent again with other literals takes the kept statements only where tokenizing and
// splitting its text anew gives the same; pairs of texts, the second sent after the first.
TEST(BatchCache, AKeptBatchGivesWhatTheTextItselfGives) {
    struct Case {
        const char *first, *second;
        bool kept; // whether the second takes the first's statements
    };
    // The replaced literals differ in length or content, so the positions of all later tokens
    // move. In the second pair the new string holds an escaped quote, a ';' and the word select,
    // none of which may split the batch. In the last pair the digit is part of a name and not a
    // literal, so the texts do not match.
    const Case cases[] = {
        {"SELECT k FROM t WHERE k = 5", "SELECT k FROM t WHERE k = 123456", true},
        {"select a from t where n = 'ab' and k = 1",
         "select a from t where n = 'it''s; select' "
         "and k = 22",
         true},
        {"SELECT 1.5, .5, 1e5, 2e", "SELECT 12, .75, 3e5, 4e", true},
        {"SELECT 1 -- 2\nSELECT 3 /* 4 */", "SELECT 44 -- 2\nSELECT 666 /* 4 */", true},
        {"EXEC p;1 5 SELECT 'x'; SELECT 7", "EXEC p;1 55 SELECT 'yy'; SELECT 8", true},
        {"SELECT 5 FROM t2 WHERE [c1] = 1", "SELECT 66 FROM t2 WHERE [c1] = 99", true},
        {"SELECT 1'a'", "SELECT 22'b'", true},       // literals side by side
        {"SELECT 0x1F, 7", "SELECT 0x2F, 8", false}, // bytes are written in the text
        {"SELECT 1 -- 2", "SELECT 1 -- 3", false},   // so are comments
        {"SELECT 5e5", "SELECT 5e", false},          // another token follows
        {"SELECT \"7\"", "SELECT \"8\"", false},     // a "..." string may be a name
        {"SELECT 'a", "SELECT 'b", false},           // not closed
        {"SELECT x1 = 1", "SELECT x2 = 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        // A fresh cache for each pair, so a hit can only come from that pair's first text.
        BatchCache cache;
        try {
            // The first text may itself fail to tokenize, as the unclosed string does. That is
            // caught and passed over here, because the comparison below is about the second text.
            EXPECT_EQ(BatchCache::Split(c.first), cache.Pieces(c.first));
        } catch (LexError&) {
        }
        // Read after the first text was handled, so that only a hit made by the second one counts.
        const std::size_t hits = cache.Hits();
        std::vector<Piece> fresh, kept;
        bool freshFails = false, keptFails = false;
        try {
            // The second text is split twice, once without the cache and once through it, each in
            // its own try, so that an error on one side alone is noticed. When both fail, both
            // lists stay empty and compare equal.
            fresh = BatchCache::Split(c.second);
        } catch (LexError&) {
            freshFails = true;
        }
        try {
            kept = cache.Pieces(c.second);
        } catch (LexError&) {
            keptFails = true;
        }
        EXPECT_EQ(freshFails, keptFails);
        EXPECT_EQ(fresh, kept);
        EXPECT_EQ(c.kept, cache.Hits() > hits);
    }
}

TEST(StmtCache, KeepsStatementsByTextUpToItsCapacity) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
    {
        // This scope ends the cache before the database is closed: sqlite3_close refuses with
        // SQLITE_BUSY while a statement is not finalized.
        StmtCache cache(2);
        sqlite3_stmt* first = nullptr;
        {
            Stmt outer(cache, db, "SELECT ?1");
            first = outer.Raw();
            outer.Bind(1, 5);
            // Leaves outer in the middle of its run. Handing its statement to nested as well would
            // reset it under outer's feet, so nested has to get another one.
            ASSERT_TRUE(outer.Step());
            Stmt nested(cache, db, "SELECT ?1");
            EXPECT_NE(first, nested.Raw());
        }
        // Two statements with the same text came back, but one is kept per text.
        EXPECT_EQ(1u, cache.Size());
        {
            Stmt again(cache, db, "SELECT ?1");
            ASSERT_TRUE(again.Step());
            // The 5 bound in the earlier use must be gone: a parameter without a binding reads as
            // NULL in SQLite.
            EXPECT_EQ(Value::kNull, again.ValueAt(0).kind);
        }
        { Stmt two(cache, db, "SELECT 2"); }
        { Stmt three(cache, db, "SELECT 3"); }
        EXPECT_EQ(2u, cache.Size());
        // With room for two, SELECT 2 and SELECT 3 pushed out the text that had been unused
        // longest. Take then answers null instead of preparing it.
        EXPECT_EQ(nullptr, cache.Take(db, "SELECT ?1"));
        StmtCache::Entry* kept = cache.Take(db, "SELECT 2");
        ASSERT_NE(nullptr, kept);
        EXPECT_EQ(nullptr, cache.Take(db, "SELECT 2")); // in use
        // Take marks the entry as in use, so it has to be returned by hand here; Stmt does this
        // itself at the end of its scope.
        cache.Return(kept);
        // a statement in use is neither evicted nor finalized by a clear until it comes back
        Stmt held(cache, db, "SELECT 3");
        { Stmt four(cache, db, "SELECT 4"); }
        { Stmt five(cache, db, "SELECT 5"); }
        EXPECT_EQ(2u, cache.Size());
        cache.Clear();
        EXPECT_EQ(0u, cache.Size());
        // The statement is stepped for the first time after the clear, so it must still be a live
        // one although the cache already counts none.
        ASSERT_TRUE(held.Step());
        EXPECT_EQ(3, held.Integer(0));
    }
    EXPECT_EQ(SQLITE_OK, sqlite3_close(db)); // every statement finalized
}

// A result's rows keep each cell's bytes and NULLs, and pointer parts for the TEXT and IMAGE
// columns only, row by row (a cell given none has none).
TEST(RowSet, CellsNullsAndTextPartsRowByRow) {
    RowSet rows;
    rows.Reset({{"k", {"int", kTokInt, 4, 0, 0}},
                {"body", {"text", kTokText, 16, 0, 0}},
                {"pic", {"image", kTokImage, 16, 0, 0}}});
    // The rows keep NULL and the text pointer apart: row 1 has a NULL body with a pointer present,
    // and row 2 has bytes but a pointer marked as not present.
    for (int row = 0; row < 3; ++row) {
        rows.Add(std::string(1, static_cast<char>('a' + row)));
        if (row == 1)
            rows.AddNull();
        else
            rows.Add("text" + std::to_string(row));
        TextRef text;
        text.present = row != 2;
        text.pointer.rowid = row;
        // Applies to the cell added last, so it has to come between the body and the pic cell.
        rows.SetText(text);
        rows.AddNull();
    }
    ASSERT_EQ(3u, rows.Size());
    for (std::size_t row = 0; row < 3; ++row) {
        const CellView k = rows.At(row, 0), body = rows.At(row, 1), pic = rows.At(row, 2);
        EXPECT_EQ(std::string(1, static_cast<char>('a' + row)), k.wire);
        // The int column has no text part at all, whereas pic, which was given none, still has one
        // that is marked as not present.
        EXPECT_EQ(nullptr, k.text);
        EXPECT_EQ(row == 1, body.null);
        if (row != 1) EXPECT_EQ("text" + std::to_string(row), body.wire);
        ASSERT_NE(nullptr, body.text);
        EXPECT_EQ(row != 2, body.text->present);
        EXPECT_EQ(static_cast<std::int64_t>(row), body.text->pointer.rowid);
        EXPECT_TRUE(pic.null);
        ASSERT_NE(nullptr, pic.text);
        EXPECT_FALSE(pic.text->present);
    }
}

// A buffer keeps its values through growth, copies and moves; cleared, it keeps its room.
TEST(PodBuffer, KeepsItsValuesThroughGrowthCopiesAndMoves) {
    PodBuffer<std::size_t> ends;
    for (std::size_t i = 0; i < 10000; ++i) ends.PushBack(i * 3);
    PodBuffer<char> bytes;
    for (int i = 0; i < 5000; ++i) bytes.Append("abc", 3);
    // The copy is taken before the move, so it needs storage of its own to stay intact when the
    // source gives up its buffer.
    const PodBuffer<std::size_t> copy = ends;
    const PodBuffer<std::size_t> moved = std::move(ends);
    for (const auto* b : {&copy, &moved}) {
        ASSERT_EQ(10000u, b->Size());
        for (std::size_t i = 0; i < b->Size(); ++i) ASSERT_EQ(i * 3, b->Data()[i]);
    }
    ASSERT_EQ(15000u, bytes.Size());
    // 5000 pieces of three bytes make 15000. The pattern repeats without a gap, so a terminator
    // copied along with a piece would shift everything after it.
    for (std::size_t i = 0; i < bytes.Size(); ++i) ASSERT_EQ("abc"[i % 3], bytes.Data()[i]);
    bytes.Clear();
    EXPECT_EQ(0u, bytes.Size());
    // Clearing resets the size but gives no memory back, so a buffer that is filled again to the
    // same size needs no new allocation.
    EXPECT_GE(bytes.Capacity(), 15000u);
}
