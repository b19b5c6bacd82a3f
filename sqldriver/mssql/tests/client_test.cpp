// The DB-Library client layer against the simulated server: statements with parameters, rows,
// procedures with return status and output parameters, TEXT and IMAGE through text pointers,
// time-outs, cancel, dead connections and the connection limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dblib.h"
#include "drvcodes.h"
#include "server.h"

using namespace msstest;
using namespace sqldrv;

namespace {

// Each test gets one logged-in session. Statements made through Statement are recorded in
// statements_ and closed at the end, so tests need not close them themselves.
class ClientTest : public SimulatorTest {
protected:
    // The order matters: memory and library services first, then the client library, then a
    // session, and the login last. TearDown undoes these steps backwards.
    void SetUp() override {
        SimulatorTest::SetUp();
        ASSERT_EQ(UlxStartup(nullptr), DBIERR_NONE);
        ASSERT_EQ(BindClientLibrary(nullptr), kClientOk);
        ClientLibraryInit();
        ASSERT_EQ(ClientCreateSession(&session_), kClientOk);
        // Server and database share one string, parted by a comma. The login takes lengths without
        // the terminator.
        const std::string text = "MSSRV,pubs";
        ASSERT_EQ(ClientLogin(static_cast<std::uint16_t>(std::strlen(kPassword)), kPassword, 5,
                              "alice", static_cast<std::uint16_t>(text.size()), text.c_str(),
                              session_),
                  kClientOk);
    }
    void TearDown() override {
        // Statements use the session, so they are closed before it is freed. Mode 1 is the final
        // close; tests pass 0 when a statement is to run again.
        for (ClientStatement* st : statements_) ClientCloseStatement(1, st);
        ClientFreeSession(session_);
        ClientLibraryExit();
        FreeClientLibrary();
        UlxShutdown();
        SimulatorTest::TearDown();
    }
    // The kind is set before the text is prepared. Tests that need a statement to hold a
    // connection of its own pass 2.
    ClientStatement* Statement(const std::string& sql, std::uint32_t kind = 1) {
        ClientStatement* st = nullptr;
        EXPECT_EQ(ClientCreateStatement(&st, 0, session_), kClientOk);
        ClientSetStatementOption(kind, kStatementKind, st);
        EXPECT_EQ(ClientPrepare(static_cast<std::uint32_t>(sql.size()), sql.c_str(), st),
                  kClientOk);
        statements_.push_back(st);
        return st;
    }
    // Gives back the client layer's own code, which Mapped turns into a driver code where a test
    // needs that.
    std::int16_t Run(ClientStatement* st, bool noWait = false) {
        const ExecuteRecord record{noWait};
        return ClientExecute(&record, st);
    }
    // The first column of every row as text.
    std::vector<std::string> Column(ClientStatement* st) {
        // Call this after Run. It reads to the end of the rows, and a value that does not fit in
        // 64 bytes with its terminator would be cut.
        std::vector<std::string> out;
        char buffer[64];
        std::int16_t indicator = 0;
        EXPECT_EQ(ClientBindColumn(&indicator, sizeof buffer, buffer, kMssVarchar, 1, st),
                  kClientOk);
        std::int16_t rc;
        while ((rc = ClientFetchRow(st)) == kClientOk)
            out.push_back(indicator == -1 ? "NULL" : buffer);
        // Any other code than "no more rows" also ends the loop, so it must be checked here.
        EXPECT_EQ(rc, kClientNoMore);
        return out;
    }
    DBIResult Mapped(std::int16_t rc, ClientStatement* st) {
        return MapReturnCode(rc, st, session_, nullptr);
    }
    ClientSession* session_ = nullptr;
    std::vector<ClientStatement*> statements_;
};

TEST_F(ClientTest, ParametersBecomeLiteralsTheServerParses) {
    // The last :1 stands inside quotes and is therefore text, not a marker.
    ClientStatement* st = Statement("select name from parent where k >= :1 and name <> :2 "
                                    "and name <> ':1' order by k");
    std::int32_t low = 2;
    char name[] = "it's";
    std::int16_t given = 0;
    ASSERT_EQ(ClientSetParameter(1, &given, &low, 4, 0, 0, 0, kMssInt, nullptr, 1, st), kClientOk);
    // The length given includes the terminator, yet the literal sent is 'it''s' without it and
    // with the quote doubled.
    ASSERT_EQ(ClientSetParameter(1, &given, name, sizeof name, 0, 0, 0, kMssChar, nullptr, 2, st),
              kClientOk);
    ASSERT_EQ(Run(st), kClientOk) << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
    // Rows 2 and 3 pass the first condition, and row 3, "it's", is then excluded by name.
    EXPECT_EQ(Column(st), (std::vector<std::string>{"two"}));
    const std::string sent = sqlsim_log_lines(0, SQLSIM_SQL, nullptr, 0);
    EXPECT_NE(sent.find("k >= 2 and name <> 'it''s' and name <> ':1'"), std::string::npos) << sent;
    EXPECT_EQ(ClientSetParameter(1, &given, &low, 4, 0, 0, 0, kMssInt, nullptr, 3, st),
              kClientFailed); // no marker 3
}

// Each run sends its pieces as one command text; a statement closed with mode 0 keeps its pieces
// and runs again with new values.
TEST_F(ClientTest, AStatementRunsAgainWithNewValuesInOneCommand) {
    ClientStatement* st = Statement("select name from parent where k = :1 and name <> ':1'");
    // Counts the log lines that end in this entry name. The blank before and the newline after
    // keep a longer name that contains it from counting.
    auto calls = [](int from, const char* entry) {
        const std::string lines = sqlsim_log_lines(from, SQLSIM_CALL, nullptr, 0);
        const std::string word = std::string(" ") + entry + "\n";
        int n = 0;
        for (std::size_t at = lines.find(word); at != std::string::npos;
             at = lines.find(word, at + 1))
            ++n;
        return n;
    };
    std::int16_t given = 0;
    for (std::int32_t k : {1, 3}) {
        // The mark is taken before each run, so the single dbcmd expected below belongs to that
        // run alone.
        const int mark = sqlsim_log_mark();
        ASSERT_EQ(ClientSetParameter(1, &given, &k, 4, 0, 0, 0, kMssInt, nullptr, 1, st),
                  kClientOk);
        ASSERT_EQ(Run(st), kClientOk) << sqlsim_log_lines(mark, SQLSIM_ERROR, nullptr, 0);
        EXPECT_EQ(Column(st), (std::vector<std::string>{k == 1 ? "one" : "it's"}));
        EXPECT_EQ(calls(mark, "dbcmd"), 1) << sqlsim_log_lines(mark, SQLSIM_CALL, nullptr, 0);
        EXPECT_EQ(ClientCloseStatement(0, st), kClientOk);
    }
}

TEST_F(ClientTest, LiteralsOfTheNativeTypes) {
    struct Case {
        std::uint16_t type;
        std::vector<std::uint8_t> value;
        const char* literal;
    };
    // The lowest integer is written as a subtraction, because 2147483648 does not fit an integer
    // before the minus is applied.
    std::int32_t lowest = INT32_MIN;
    std::vector<std::uint8_t> lowestBytes(4);
    std::memcpy(lowestBytes.data(), &lowest, 4);
    // Money is stored as two 32-bit halves, the high one first, each with its low byte first. The
    // low half 0x0001E208 is 123400 ten-thousandths.
    const std::uint8_t money[8] = {0, 0, 0, 0, 0x08, 0xE2, 0x01, 0x00}; // 12.34 as 123400
    // Days count from 1 January 1900, a year without a leap day, so March 1 is day 59 and day 66
    // is March 8. The time is in 300ths of a second: 75 / 300 = 0.25.
    const std::uint8_t datetime[8] = {66, 0, 0, 0, 75, 0, 0, 0};        // day 66, a quarter second
    // A varbinary value starts with a two-byte length, low byte first: {2, 0, 0xAB, 0x01} holds
    // two bytes, and a length of 0 becomes NULL. A binary value has no such prefix, so all its
    // bytes are data.
    const Case cases[] = {
        {kMssInt, lowestBytes, "(-2147483647-1)"},
        {kMssMoney, {money, money + 8}, "convert(money,'12.3400')"},
        {kMssVarbinary, {0, 0}, "NULL"},
        {kMssVarbinary, {2, 0, 0xAB, 0x01}, "0xAB01"},
        {kMssBinary, {0x00, 0xFF}, "0x00FF"},
        {kMssDatetime, {datetime, datetime + 8}, "'Mar  8 1900 12:00:00.250 AM'"},
    };
    for (const Case& c : cases) {
        char* literal = nullptr;
        ASSERT_EQ(FormatSqlLiteral(&literal, 2, static_cast<std::uint32_t>(c.value.size()), c.type,
                                   c.value.data()),
                  kClientOk)
            << c.literal;
        EXPECT_STREQ(literal, c.literal);
        // The literal is allocated for the caller, who frees it.
        _OsFree(literal);
    }
}

TEST_F(ClientTest, ProcedureCallsGiveRowsReturnStatusAndOutputs) {
    // The first marker takes the procedure's return status; the other two are its arguments.
    ClientStatement* st = Statement(":1 = dbo.getcount;1 :2, :3, ");
    ClientSetStatementOption(1, kStatementProcedureMode, st);
    // The total starts at -5, so the 2 checked below can only have come from the procedure.
    std::int32_t status = 0, low = 2, total = -5;
    std::int16_t statusIndicator = 0, lowIndicator = 0, totalIndicator = 0;
    // The first argument gives the direction: 4 for the return status, 1 for input, 2 for output.
    ASSERT_EQ(ClientSetParameter(4, &statusIndicator, &status, 4, 0, 0, 0, kMssInt, nullptr, 1, st),
              kClientOk);
    ASSERT_EQ(ClientSetParameter(1, &lowIndicator, &low, 4, 0, 0, 0, kMssInt, "@low", 2, st),
              kClientOk);
    ASSERT_EQ(ClientSetParameter(2, &totalIndicator, &total, 4, 0, 0, 0, kMssInt, "@total", 3, st),
              kClientOk);
    ASSERT_EQ(Run(st), kClientOk) << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
    EXPECT_EQ(Column(st), (std::vector<std::string>{"two", "it's"}));
    // The server sends the return status and outputs after the rows, so they are checked only once
    // Column has read to the end. The indicators then hold the value's size, 4 bytes.
    EXPECT_EQ(status, 7);
    EXPECT_EQ(statusIndicator, 4);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(totalIndicator, 4);
}

TEST_F(ClientTest, AProcedureCallWhoseFirstMarkerIsNoIntegerIsRefused) {
    ClientStatement* st = Statement(":1 = dbo.getcount;1 ");
    ClientSetStatementOption(1, kStatementProcedureMode, st);
    char text[8] = "x";
    std::int16_t indicator = 0;
    // Setting the parameter succeeds whatever its type; the check for an integer return status
    // comes when the call is run.
    ASSERT_EQ(
        ClientSetParameter(4, &indicator, text, sizeof text, 0, 0, 0, kMssChar, nullptr, 1, st),
        kClientOk);
    EXPECT_EQ(Run(st), kClientBadCall);
    EXPECT_EQ(Mapped(kClientBadCall, st), DBIERR_INVALIDPARAM);
}

TEST_F(ClientTest, TextAndImageGoThroughTextPointers) {
    // A text pointer exists only for a column that has held a value, so the row starts with a
    // blank and a zero byte rather than nulls.
    ASSERT_EQ(Run(Statement("insert into parent (k, body, pic) values (9, ' ', 0x00)", 0)),
              kClientOk);
    ClientStatement* st = Statement("select body, pic from parent where k = 9");
    ASSERT_EQ(Run(st), kClientOk);
    std::uint32_t length = 0;
    std::uint16_t type = 0;
    ASSERT_EQ(ClientDescribeColumn(0, nullptr, nullptr, &length, &type, nullptr, 0, nullptr, 1, st),
              kClientOk);
    // This is the size of the text pointer record, not of the text, which is a single blank. The
    // indicator after the fetch says the same.
    EXPECT_EQ(length, 25u);
    EXPECT_EQ(type, kMssText);
    TextPointerRecord body{}, pic{};
    std::int16_t bodyIndicator = 0, picIndicator = 0;
    ASSERT_EQ(ClientBindColumn(&bodyIndicator, sizeof body, &body, kMssText, 1, st), kClientOk);
    ASSERT_EQ(ClientBindColumn(&picIndicator, sizeof pic, &pic, kMssImage, 2, st), kClientOk);
    ASSERT_EQ(ClientFetchRow(st), kClientOk);
    EXPECT_EQ(bodyIndicator, 25);
    EXPECT_EQ(body.flags & 1, 1);
    EXPECT_EQ(ClientFetchRow(st), kClientNoMore);

    // Written in two pieces, then read back in a range.
    const std::string text(5000, 'q');
    // The statement has no SQL of its own; the write call names the column and table and gives the
    // total size in advance.
    ClientStatement* writer = Statement("", 2);
    ASSERT_EQ(ClientStartWriteText(1, static_cast<std::int32_t>(text.size()), "body", "parent",
                                   &body, writer),
              kClientOk)
        << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
    ASSERT_EQ(ClientMoreText(3000, text.data(), writer), kClientOk);
    // Taken between the pieces: the write is complete only when 3000 + 2000 bytes reach the
    // announced 5000, and that is when the record's timestamp must change. A later write or read
    // goes by this record.
    const std::uint8_t oldStamp = body.timestamp[7];
    ASSERT_EQ(ClientMoreText(2000, text.data() + 3000, writer), kClientOk);
    EXPECT_NE(body.timestamp[7], oldStamp);
    char buffer[6000] = {};
    std::int32_t read = 0;
    ClientStatement* reader = Statement("");
    // 100 bytes are asked for from offset 4950, but only 50 are left of the 5000, and the count
    // returned says so.
    ASSERT_EQ(ClientReadText(&read, 100, 4950, buffer, 0, "body", "parent", &body, reader),
              kClientOk)
        << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
    EXPECT_EQ(read, 50);
    EXPECT_EQ(std::string(buffer, 50), std::string(50, 'q'));

    // An empty write completes at once and takes a new timestamp.
    const std::uint8_t picStamp = pic.timestamp[7];
    ASSERT_EQ(pic.flags & 1, 1);
    ASSERT_EQ(ClientStartWriteText(1, 0, "pic", "parent", &pic, writer), kClientOk)
        << sqlsim_log_lines(0, SQLSIM_ERROR | SQLSIM_CALL, nullptr, 0);
    EXPECT_NE(pic.timestamp[7], picStamp);
    // Names that would carry SQL never reach the server.
    EXPECT_EQ(ClientReadText(&read, 10, 0, buffer, 0, "body", "parent;drop table x", &body, reader),
              kClientFailed);
}

TEST_F(ClientTest, TimeOutsAndCancelAnswerTheirCodes) {
    // The time-out is switched on only for the delayed statement and set back to 0 afterwards, so
    // it cannot touch the asynchronous part.
    ClientSetOption(1, kOptionQueryTimeout, nullptr);
    const int rule = sqlsim_inject("server=MSSRV on=entry:dbsqlok action=delay amount=5000");
    ClientStatement* st = Statement("select name from parent");
    const std::int16_t rc = Run(st);
    EXPECT_EQ(Mapped(rc, st), DBIERR_TIMEOUT);
    sqlsim_clear_rule(rule);
    ClientSetOption(0, kOptionQueryTimeout, nullptr);

    sqlsim_inject("server=MSSRV on=entry:dbdataready action=not_ready amount=3");
    ClientStatement* async = Statement("select name from parent");
    // Run without waiting, the statement reports success before its result is ready; the poll is
    // what shows that it is still pending.
    ASSERT_EQ(Run(async, true), kClientOk);
    EXPECT_EQ(ClientPollResult(async), kClientNotReady);
    EXPECT_EQ(ClientCancel(async), kClientCancelled);
    EXPECT_EQ(Mapped(kClientCancelled, async), DBIERR_CANCELLED);
    // The connection is free again.
    ClientStatement* next = Statement("select name from parent where k = 1");
    ASSERT_EQ(Run(next), kClientOk);
    EXPECT_EQ(Column(next), (std::vector<std::string>{"one"}));
}

TEST_F(ClientTest, ADeadConnectionAnswersAnErrorAndIsNotReused) {
    ClientStatement* st = Statement("select name from parent where k = 1", 0);
    ASSERT_EQ(Run(st), kClientOk);
    EXPECT_EQ(Column(st), (std::vector<std::string>{"one"}));
    ClientCloseStatement(0, st);
    ASSERT_EQ(sqlsim_kill_connection("MSSRV", 1), 0);
    // The first run after the loss has to report it, not reconnect in silence. Once the statement
    // is closed with mode 0, the next run logs in again, which makes the second login counted
    // below.
    std::int16_t rc = Run(st);
    EXPECT_NE(rc, kClientOk);
    EXPECT_EQ(Mapped(rc, st), DBIERR_UNMAPPEDSQLERROR); // 10025, which the dialect leaves unmapped
    ClientCloseStatement(0, st);
    rc = Run(st);
    ASSERT_EQ(rc, kClientOk) << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
    EXPECT_EQ(Column(st), (std::vector<std::string>{"one"}));
    EXPECT_EQ(Counters().logins, 2); // the dead connection was opened anew
}

TEST_F(ClientTest, ThreeConnectionFailuresInARowMarkTheSessionDead) {
    sqlsim_inject("server=MSSRV on=entry:dbsqlok action=client_error number=10024 severity=6 "
                  "repeat=0");
    // The injected error repeats, so three runs in a row fail. Until then each failure is still
    // reported as a time-out.
    for (int i = 0; i < 3; ++i) {
        ClientStatement* st = Statement("select name from parent");
        EXPECT_EQ(Mapped(Run(st), st), DBIERR_TIMEOUT);
    }
    // With the rule gone the server would answer normally, so the failure below comes from the
    // state the session itself keeps.
    sqlsim_clear_rules();
    ClientStatement* st = Statement("select name from parent");
    EXPECT_EQ(Mapped(Run(st), st), DBIERR_CONNECTIONLOST);
}

TEST_F(ClientTest, ASessionHoldsThirtyOneConnections) {
    std::vector<ClientStatement*> busy;
    for (int i = 0; i < 31; ++i) {
        busy.push_back(Statement("select name from parent", 2));
        ASSERT_EQ(Run(busy.back()), kClientOk) << i;
    }
    ClientStatement* refused = Statement("select name from parent", 2);
    EXPECT_EQ(Run(refused), kClientFailed);
    // Closing one statement frees its connection. The refused statement then runs without being
    // prepared again, and the total stays at 31.
    ClientCloseStatement(0, busy.front());
    EXPECT_EQ(Run(refused), kClientOk);
    EXPECT_EQ(Counters().open_connections, 31);
}

TEST_F(ClientTest, TruncatedTextReportsItsLength) {
    ClientStatement* st = Statement("select name from parent where k = 1");
    ASSERT_EQ(Run(st), kClientOk);
    char small[3];
    std::int16_t indicator = 0;
    ASSERT_EQ(ClientBindColumn(&indicator, sizeof small, small, kMssVarchar, 1, st), kClientOk);
    ASSERT_EQ(ClientFetchRow(st), kClientOk);
    // The fetch itself still succeeds, so the indicator is the only sign of the cut. It differs
    // from -1, which means null.
    EXPECT_EQ(indicator, -2); // "one" does not fit with its terminator
}

} // namespace
