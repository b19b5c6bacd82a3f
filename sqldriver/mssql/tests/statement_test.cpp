// The statement layer on the simulated server: a row of every SQL Server type written through a
// built INSERT with each value bound, described and read back through a row block; the row
// block's size; the row limit; time-outs and cancellation of a statement that waits.
#include "statement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bound.h"
#include "dblib.h"
#include "drvcodes.h"
#include "records.h"
#include "rowsource.h"
#include "sqlbuild.h"
#include "static_driver.h"

using namespace msstest;
using namespace sqldrv;

namespace {

// Runs statements against the simulated server and checks both what reaches it and what comes
// back. The fixture adds a table with a column of each type and more rows to parent; each test
// opens its own connection, with the keys it needs. Most tests follow one path: ExecSql runs a
// text with a list of binding steps and hands out a statement, the test binds a buffer and fetches
// until an end code, then ends and releases the statement. The remaining tests work on the row
// block, on parameter conversion and on a forward-only row source.
constexpr char kEveryType[] =
    "CREATE TABLE every ( id int not null, c char (10) null, v varchar (20) null, s smallint null, "
    "t tinyint null, f float null, m money null, b binary (4) null, vb varbinary (8) null, "
    "bt bit not null, d datetime null, r real null, sm smallmoney null, sd smalldatetime null, "
    "dc decimal (10,2) null, n numeric (12,4) null, CONSTRAINT pk_every PRIMARY KEY (id) )";

class StatementTest : public StaticDriverTest {
protected:
    void SetUp() override {
        StaticDriverTest::SetUp();
        ASSERT_EQ(0, sqlsim_exec("MSSRV", "pubs", "sa", kEveryType))
            << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
        std::string rows;
        // Adds the keys 11 to 20 to the keys 1 to 3 that parent starts with, which gives the 13
        // rows the row limit test counts on.
        for (int i = 1; i <= 10; ++i)
            rows += "INSERT INTO parent (k, name) VALUES (" + std::to_string(10 + i) + ", 'r" +
                    std::to_string(i) + "') ";
        ASSERT_EQ(0, sqlsim_exec("MSSRV", "pubs", "sa", rows.c_str()));
    }
    // Not part of SetUp, because the connection keys, such as a row limit, differ between tests
    // and are given on opening.
    void OpenWith(const std::string& keys = "") {
        ASSERT_EQ(Open("MSSRV", "alice", kPassword, keys), DBIERR_NONE);
    }
    TableDesc* Every() {
        TableDesc* t = nullptr;
        EXPECT_EQ(AcquireTableDesc(&t, "dbo.every", Cache()), DBIERR_NONE);
        FLDDesc* fields = nullptr;
        // Fetched here because the tests index t->fields directly and Record takes its layout from
        // the descriptor. The counts are not wanted, so null is passed for them.
        EXPECT_EQ(GetTableFields(&fields, nullptr, nullptr, t), DBIERR_NONE);
        return t;
    }
    // A statement of the text, executed and handed out.
    QXStmt* Query(const char* sql) {
        QXStmt* st = nullptr;
        EXPECT_EQ(ExecSql(db_, 0, 0, 1, sql, {kBindExecute, kBindHandOut, Arg(&st)}), DBIERR_NONE)
            << sql;
        return st;
    }
    static void Done(QXStmt* st) {
        st->EndStatement(false);
        st->Release();
    }
};

// The engine values of the test row, by field number, and the server form of each.
struct Values {
    // Two trailing blanks, which a CHAR column does not give back: the value is expected as
    // "blank".
    char c[11] = "blank  ";
    char v[21] = "it's";
    // The smallest SMALLINT and the largest TINYINT. TINYINT and BIT values are held in 16 bits on
    // the engine's side.
    std::int16_t s = -32768, t = 255, bt = 1;
    double f = 1.5e300, m = -922337203685477.5, r = 0.5, sm = 214748.3647, dc = -12345678.91,
           n = 0.0001, d = 0, sd = 0;
    // Binary values start with a two-byte length, low byte first: 2 here, then AB CD. The
    // VARBINARY below has length 3 and a zero byte in the middle, which a copy that stops at zero
    // would lose.
    std::uint8_t b[6] = {2, 0, 0xAB, 0xCD, 0, 0};
    std::uint8_t vb[10] = {3, 0, 0xFF, 0x00, 0x10};
    std::int32_t id = 1;
    const void* Of(std::uint16_t field) const {
        // The order has to match the columns of kEveryType, since field - 1 is the index: field 10
        // gives bt, field 16 gives n. The pointers lead into this object and live no longer than
        // it does.
        const void* all[] = {&id, c, v, &s, &t, &f, &m, b, vb, &bt, &d, &r, &sm, &sd, &dc, &n};
        return all[field - 1];
    }
};

TEST_F(StatementTest, EveryTypeIsBoundDescribedAndReadBackThroughARowBlock) {
    OpenWith();
    TableDesc* t = Every();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->visibleFieldCount, 16);
    Values in;
    // DATETIME counts in 1/300 of a second, so 10 ms is exactly 3 ticks and comes back unchanged.
    // The day is the first that the type can hold.
    in.d = Stamp(1753, 1, 1, 0, 0, 10); // three ticks
    // The last minute a SMALLDATETIME can hold.
    in.sd = Stamp(2079, 6, 6, 23, 59, 0);
    Record row(t);
    std::vector<std::uint8_t> native(64);
    for (std::uint16_t i = 1; i <= 16; ++i) {
        const FLDDesc f = t->fields[i - 1];
        // Cleared for each field, so that no bytes of the previous value remain behind a shorter
        // one.
        native.assign(f.length + 8u, 0);
        // With 1 as the third argument the conversion runs from the engine's form to the server's;
        // the read-back below passes 0 for the other direction.
        ASSERT_EQ(MssFieldDesc().ConvertValue(native.data(), in.Of(i), 1, &f), DBIERR_NONE)
            << f.name;
        row.Bytes(i, native.data(), f.length);
    }
    Record nulls(t);
    // A record starts out all null, so only id and bt, the two NOT NULL columns, need values.
    nulls.Int(1, 2).Short(10, 0);
    // Sealed once the fields are final, or the hidden copy of the key would still be null.
    row.Seal();
    nulls.Seal();
    for (Record* r : {&row, &nulls}) {
        char* insert = nullptr;
        // The record goes in twice: here to build the text, and below, after its table, to supply
        // the values that are bound.
        ASSERT_EQ(BuildSql(db_, t, &insert,
                           {kSqlInsertInto, kSqlTableName, kSqlInsertValues, Arg(r->Data())}),
                  DBIERR_NONE);
        EXPECT_EQ(ExecSql(db_, 0, 0, 0, insert,
                          {kBindTable, Arg(t), kBindInsert, Arg(r->Data()), kBindExecute}),
                  DBIERR_NONE)
            << insert << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
        _OsFree(insert);
    }

    // Described as the catalog describes the table.
    QXStmt* described = Query("SELECT * FROM every");
    const FLDDesc* columns = nullptr;
    ASSERT_EQ(described->DescribeColumns(&columns), DBIERR_NONE);
    ASSERT_EQ(described->DescribedCount(), 16);
    for (std::uint16_t i = 0; i < 16; ++i) {
        const FLDDesc c = columns[i], f = t->fields[i];
        EXPECT_STREQ(c.name, f.name);
        EXPECT_EQ(+c.type, +f.type) << f.name;
        // The query was run without a table descriptor, so these names, types and lengths come
        // from the result itself and have to agree with the catalog's.
        EXPECT_EQ(+c.length, +f.length) << f.name;
    }
    Done(described);

    // Read back through a row block of the table's record.
    Fields(db_)->blockSize = 8;
    char* select = nullptr;
    ASSERT_EQ(BuildSql(db_, t, &select,
                       {kSqlSelect, kSqlAllColumns, kSqlFrom, kSqlTableName, kSqlOrderAsc, 0}),
              DBIERR_NONE);
    QXStmt* st = nullptr;
    ASSERT_EQ(ExecSql(db_, 0, 0, 1, select,
                      {kBindSetTable, Arg(t), kBindExecute, kBindHandOut, Arg(&st)}),
              DBIERR_NONE);
    // The text can go once the statement has run; the fetches below don't need it.
    _OsFree(select);
    Record out(t);
    // Each Fetch puts its row into this one record, so the record has to stay alive while the
    // statement is being read.
    ASSERT_EQ(st->BindColumnsBlock(out.Data()), DBIERR_NONE);
    ASSERT_EQ(st->Fetch(nullptr), DBIERR_NONE);
    for (std::uint16_t i = 1; i <= 16; ++i) {
        const FLDDesc f = t->fields[i - 1];
        ASSERT_FALSE(out.IsNull(i)) << f.name;
        std::vector<std::uint8_t> engine(f.length + 16u, 0);
        ASSERT_EQ(MssFieldDesc().ConvertValue(
                      engine.data(), static_cast<std::uint8_t*>(out.Data()) + f.offset, 0, &f),
                  DBIERR_NONE)
            << f.name;
        std::vector<std::uint8_t> expected(f.length + 16u, 0);
        // What the engine value reads back as: the same, but for the blanks a CHAR loses and
        // the width a BINARY keeps.
        if (i == 2) {
            // Six bytes: the five letters and the terminator.
            std::memcpy(expected.data(), "blank", 6);
        } else if (i == 8) {
            // The two bytes that were written come back padded with zeros to the column's four,
            // and the length prefix changes from 2 to 4.
            const std::uint8_t full[] = {4, 0, 0xAB, 0xCD, 0, 0};
            std::memcpy(expected.data(), full, sizeof full);
        } else {
            FLDDesc logical{};
            MssFieldDesc().LogicalFieldDesc(&logical, &f, MssFieldDesc().FindNativeType(&f));
            // The width of the engine's form, not of the native one, so each member of Values must
            // be at least that wide: v has 21 bytes for a VARCHAR(20).
            std::memcpy(expected.data(), in.Of(i), logical.length);
        }
        FLDDesc logical{};
        MssFieldDesc().LogicalFieldDesc(&logical, &f, MssFieldDesc().FindNativeType(&f));
        EXPECT_EQ(0, std::memcmp(engine.data(), expected.data(), logical.length)) << f.name;
    }
    // The record address copies the key as it was read.
    IDXDesc* address = nullptr;
    ASSERT_EQ(GetRecordAddressIndex(&address, t), DBIERR_NONE);
    std::uint16_t hidden = address->keyFields[0];
    // The copy lies past the 16 visible fields. This record was never sealed, so the key found in
    // it can only have been put there by the fetch.
    EXPECT_GT(hidden, 16);
    std::int32_t key = 0;
    std::memcpy(&key, static_cast<std::uint8_t*>(out.Data()) + t->fields[hidden - 1].offset, 4);
    EXPECT_EQ(key, 1);

    ASSERT_EQ(st->Fetch(nullptr), DBIERR_NONE);
    EXPECT_EQ(out.IntAt(1), 2);
    // The second row overwrites the first in the same record, so this also shows that the
    // indicators are rewritten. Field 10, the bit, is the one that holds a value.
    for (std::uint16_t i = 2; i <= 16; ++i) EXPECT_EQ(out.IsNull(i), i != 10) << i;
    EXPECT_EQ(st->Fetch(nullptr), DBIERR_EOF);
    Done(st);
    ReleaseTableDesc(t, Cache());
}

TEST_F(StatementTest, ARowBlockHoldsWhatItsWidthAndTheDatabaseAllow) {
    OpenWith();
    // The columns need no more than their lengths here, 130 bytes of data in each row.
    FLDDesc columns[2] = {};
    columns[0].length = 100;
    columns[1].length = 30;
    QXStmt* st = CreateStatement(db_);
    ASSERT_NE(st, nullptr);
    // The block is destroyed at the end of each call, before the statement it was made for is
    // released.
    auto rows = [&](std::int16_t databaseBlock, std::uint16_t wanted) {
        Fields(db_)->blockSize = databaseBlock;
        DBIResult error = DBIERR_NONE;
        CBlockMgr block(wanted, 2, columns, nullptr, st, db_, &error);
        EXPECT_EQ(error, DBIERR_NONE);
        return block.RowsPerBlock();
    };
    // The smallest limit wins. The database allows 1000 rows and no number is asked for, so the
    // width decides and 488 fit; then the database's 100 decides, then the 10 that were asked for,
    // and last a setting of a single row.
    EXPECT_EQ(rows(1000, 0), 488);
    EXPECT_EQ(rows(100, 0), 100);
    EXPECT_EQ(rows(1000, 10), 10);
    EXPECT_EQ(rows(1, 0), 1);
    st->Release();
}

TEST_F(StatementTest, RowsStopAtTheRowLimit) {
    OpenWith("MAX ROWS=3");
    QXStmt* st = Query("SELECT k FROM parent ORDER BY k");
    ASSERT_NE(st, nullptr);
    std::uint16_t size = 0;
    ASSERT_EQ(st->RecordSize(&size), DBIERR_NONE);
    std::vector<std::uint8_t> record(size + 1u);
    ASSERT_EQ(st->BindAllColumns(record.data()), DBIERR_NONE);
    int rows = 0;
    DBIResult rc;
    while ((rc = st->Fetch(nullptr)) == DBIERR_NONE) ++rows;
    // A code of its own, not DBIERR_EOF, so a caller can tell a result cut by the limit from one
    // that ended.
    EXPECT_EQ(rc, 0x251C);
    EXPECT_EQ(rows, 3);
    Done(st);

    // A limit set on the statement counts from the rows read; -1 lifts it.
    st = Query("SELECT k FROM parent ORDER BY k");
    ASSERT_EQ(st->BindAllColumns(record.data()), DBIERR_NONE);
    // Replaces the connection's limit of 3 for this statement alone; all 13 rows then arrive and
    // the end is the ordinary one.
    ASSERT_EQ(st->SetOption(static_cast<std::uintptr_t>(-1), kStmtRowLimit), DBIERR_NONE);
    for (rows = 0; (rc = st->Fetch(nullptr)) == DBIERR_NONE;) ++rows;
    EXPECT_EQ(rc, DBIERR_EOF);
    EXPECT_EQ(rows, 13);
    Done(st);
    st = Query("SELECT k FROM parent ORDER BY k");
    ASSERT_EQ(st->BindAllColumns(record.data()), DBIERR_NONE);
    ASSERT_EQ(st->Fetch(nullptr), DBIERR_NONE);
    // Set after one row has been read, and that row doesn't count: two more follow, three in all.
    ASSERT_EQ(st->SetOption(2, kStmtRowLimit), DBIERR_NONE);
    for (rows = 0; (rc = st->Fetch(nullptr)) == DBIERR_NONE;) ++rows;
    EXPECT_EQ(rc, 0x251C);
    EXPECT_EQ(rows, 2);
    Done(st);
}

TEST_F(StatementTest, AStatementThatWaitsTooLongOrIsCancelledIsCancelled) {
    // With no time allowed, a server that never reports ready runs into the limit instead of
    // holding up the test.
    OpenWith("MAX QUERY TIME=0");
    const int rule =
        sqlsim_inject("server=MSSRV on=entry:dbdataready action=not_ready amount=100000000");
    QXStmt* st = nullptr;
    EXPECT_EQ(ExecSql(db_, 0, 0, 1, "SELECT k FROM parent", {kBindExecute, kBindHandOut, Arg(&st)}),
              DBIERR_CANCELLED);
    // Nothing is handed out on cancellation, so there is nothing to end or release.
    EXPECT_EQ(st, nullptr);
    // Left in place, the rule would make the next statement wait as well.
    sqlsim_clear_rule(rule);
    // The connection serves the next statement.
    st = Query("SELECT COUNT(*) FROM parent");
    ASSERT_NE(st, nullptr);
    Done(st);
    Close();

    // Opened again without the time limit, so the cancellation that follows can only come from the
    // scripted answers.
    OpenWith();
    const int slow =
        sqlsim_inject("server=MSSRV on=entry:dbdataready action=not_ready amount=100000000");
    // The user cancels at the third poll; one asking before the statement runs cancels it
    // before it is sent.
    const std::uint32_t answers[] = {0, 0, 0, 2};
    ASSERT_EQ(UlxTestScriptYield(answers, 4), DBIERR_NONE);
    EXPECT_EQ(ExecSql(db_, 0, 0, 1, "SELECT k FROM parent", {kBindExecute, kBindHandOut, Arg(&st)}),
              DBIERR_CANCELLED);
    sqlsim_clear_rule(slow);
    std::uint32_t words[64], calls = 0;
    // There is room for 16 calls of four words, so words[4] is the first word of the second call.
    ASSERT_EQ(UlxTestYieldCalls(words, 16, &calls), DBIERR_NONE);
    ASSERT_GE(calls, 4u);
    EXPECT_EQ(words[0], 0u); // before the statement is sent
    EXPECT_EQ(words[4], 1u); // between polls
    const long before = Statements();
    const std::uint32_t stop[] = {2};
    ASSERT_EQ(UlxTestScriptYield(stop, 1), DBIERR_NONE);
    EXPECT_EQ(ExecSql(db_, 0, 0, 1, "SELECT k FROM parent", {kBindExecute}), DBIERR_CANCELLED);
    // The count has not moved: a cancel at the first question keeps the statement from reaching
    // the server.
    EXPECT_EQ(Statements(), before);
    // Clears the script so that the next statement is not cancelled too.
    ASSERT_EQ(UlxTestScriptYield(nullptr, 0), DBIERR_NONE);
    st = Query("SELECT COUNT(*) FROM parent");
    ASSERT_NE(st, nullptr);
    Done(st);
}

TEST_F(StatementTest, ParametersOfTypesTheDialectCannotBindAreSwitchedAndBack) {
    OpenWith();
    // A DATE goes to the server as a DATETIME at midnight, through the TIMESTAMP class.
    FLDDesc field{};
    std::snprintf(field.name, sizeof field.name, "day");
    field.type = FLD_DATE;
    field.length = 4;
    field.offset = 0;
    field.nullOffset = 4;
    LPFLDDesc p = MakeParamDesc(field);
    p.direction = kParamInput;
    std::int32_t date = 0;
    ASSERT_EQ(LsDateEncode(12, 31, 1996, &date), DBIERR_NONE);
    // Zeroed, so the indicator at offset 4 says that the date is not null.
    std::uint8_t record[8] = {};
    std::memcpy(record, &date, 4);
    // The first call replaces the type, keeps the old one in savedType and puts the converted
    // value in a buffer; the same call further down undoes all of that.
    ASSERT_EQ(ConvertParamType(&p, 0, record, driver_), DBIERR_NONE);
    EXPECT_EQ(+p.field.type, kMssDatetime);
    EXPECT_EQ(+p.savedType, FLD_DATE);
    void* buffer = p.buffer;
    ASSERT_NE(buffer, nullptr);
    std::int32_t days = 0;
    std::uint32_t ticks = 9;
    std::memcpy(&days, buffer, 4);
    std::memcpy(&ticks, static_cast<std::uint8_t*>(buffer) + 4, 4);
    // Days since 1900-01-01: 96 years of 365 days are 35040, the 23 leap days from 1904 to 1992
    // make 35063 for 1996-01-01, and 365 more reach December 31.
    EXPECT_EQ(days, 35428); // 1996-12-31
    EXPECT_EQ(ticks, 0u);
    // Read back as the DATE it was.
    p.indicator = 0;
    std::int32_t back = 0;
    std::uint16_t length = 0;
    ASSERT_EQ(GetParamValue(&p, &back, &length, nullptr, sizeof back, driver_), DBIERR_NONE);
    EXPECT_EQ(back, date);
    EXPECT_EQ(length, 4);
    std::int32_t isNull = 9;
    p.indicator = -1;
    ASSERT_EQ(GetParamValue(&p, &back, &length, &isNull, sizeof back, driver_), DBIERR_NONE);
    // Null is reported through the flag while the call itself succeeds.
    EXPECT_EQ(isNull, 1);
    // Switched back: the caller's words again, no buffer.
    ASSERT_EQ(ConvertParamType(&p, 0, record, driver_), DBIERR_NONE);
    EXPECT_EQ(+p.field.type, FLD_DATE);
    EXPECT_EQ(+p.field.length, 4);
    buffer = p.buffer;
    EXPECT_EQ(buffer, nullptr);
    // Once the parameter is switched back there is no converted value to read, so the call is
    // refused.
    EXPECT_EQ(GetParamValue(&p, &back, &length, nullptr, sizeof back, driver_),
              DBIERR_INVALIDPARAM);

    // Parameters found by number or name, names compared as the dialect compares them (with
    // case).
    LPFLDDesc params[2] = {MakeParamDesc(field), MakeParamDesc(field)};
    std::snprintf(params[1].field.name, sizeof params[1].field.name, "Total");
    DBIResult code = DBIERR_NONE;
    // A number of 0 leaves the search to the name; a null name leaves it to the number, which
    // counts from 1.
    EXPECT_EQ(FindParamDesc(params, 2, "Total", 0, &MssDesc(), &code), &params[1]);
    EXPECT_EQ(FindParamDesc(params, 2, "TOTAL", 0, &MssDesc(), &code), nullptr);
    EXPECT_EQ(FindParamDesc(params, 2, nullptr, 1, &MssDesc(), &code), &params[0]);
    // The name still finds the second entry although the number given is 1. With 3, past both
    // entries, not even the existing name "day" is found.
    EXPECT_EQ(FindParamDesc(params, 2, "Total", 1, &MssDesc(), &code), &params[1]);
    EXPECT_EQ(FindParamDesc(params, 2, "day", 3, &MssDesc(), &code), nullptr);
    EXPECT_EQ(code, DBIERR_OBJNOTFOUND);
}

// A statement's rows once, forward: nothing before the current row is kept, and a move from any
// other row is refused.
TEST_F(StatementTest, AForwardOnlySourceReadsAStatementOnceForward) {
    OpenWith();
    ASSERT_EQ(0, sqlsim_exec("MSSRV", "pubs", "alice",
                             "CREATE TABLE rows4 ( a int not null ) INSERT INTO rows4 VALUES (1) "
                             "INSERT INTO rows4 VALUES (2) INSERT INTO rows4 VALUES (3) "
                             "INSERT INTO rows4 VALUES (4)"));
    TableDesc* t = nullptr;
    ASSERT_EQ(AcquireTableDesc(&t, "rows4", Cache()), DBIERR_NONE);
    std::uint16_t size = 0;
    ASSERT_EQ(GetRecordSize(&size, t), DBIERR_NONE);
    QXStmt* st = nullptr;
    ASSERT_EQ(
        ExecSql(db_, 10, 0, 2, "SELECT a FROM rows4 ORDER BY a",
                {kBindTable, Arg(t), kBindSetTable, Arg(t), kBindExecute, kBindHandOut, Arg(&st)}),
        DBIERR_NONE);
    ServerRowSource* s = nullptr;
    // From here the test leaves st to the source and releases only s.
    ASSERT_EQ(CreateForwardOnlySource(&s, db_, t, st), DBIERR_NONE);
    std::vector<std::uint8_t> row(size);
    auto value = [&] {
        std::int32_t a = 0;
        std::memcpy(&a, row.data(), 4);
        return a;
    };
    std::int32_t count = 0, at = 0;
    EXPECT_EQ(s->CountRows(&count), 0x2A0E); // nothing read yet
    EXPECT_EQ(s->CurrentPosition(&at), DBIERR_NOCURRREC);
    std::int32_t n = 1;
    // The count goes in as the rows to move and comes out as the rows moved. A null start means
    // from before the first row, which works only while nothing has been read.
    ASSERT_EQ(s->MoveForward(&n, nullptr), DBIERR_NONE);
    ASSERT_EQ(s->CurrentPosition(&at), DBIERR_NONE);
    EXPECT_EQ(at, 1);
    ASSERT_EQ(s->ReadAtPosition(row.data(), 1), DBIERR_NONE);
    EXPECT_EQ(value(), 1);
    n = 2;
    // Two rows on from row 1 is row 3; row 2 is passed over and can't be read afterwards.
    ASSERT_EQ(s->MoveForward(&n, &at), DBIERR_NONE);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(s->CurrentPosition(&at), DBIERR_NONE);
    ASSERT_EQ(s->ReadAtPosition(row.data(), at), DBIERR_NONE);
    EXPECT_EQ(value(), 3);
    ASSERT_EQ(s->CountRows(&count), DBIERR_NONE);
    // Counts the rows read so far, not the four of the result, because the source can't know what
    // is still to come.
    EXPECT_EQ(count, 3);
    // Earlier rows are gone: reading or moving from them, or back, is refused.
    const std::int32_t earlier = 1;
    n = 1;
    EXPECT_EQ(s->MoveForward(&n, &earlier), 0x2A0E);
    // A null start would mean beginning again, which is refused just like the start from row 1
    // above.
    EXPECT_EQ(s->MoveForward(&n, nullptr), 0x2A0E);
    EXPECT_EQ(s->ReadAtPosition(row.data(), 2), 0x2A0E);
    // Position 0 is no row at all and gets a different code from row 2, which existed but is gone.
    EXPECT_EQ(s->ReadAtPosition(row.data(), 0), DBIERR_RECNOTFOUND);
    EXPECT_EQ(s->MoveBackward(&n, &at), DBIERR_INTERNAL);
    EXPECT_EQ(s->FindRecord(row.data()), DBIERR_INTERNAL);
    EXPECT_EQ(s->Share(), nullptr);
    n = 5;
    // Five rows are asked for from row 3 and just row 4 is left, so the move reports the end and n
    // comes back as 1.
    EXPECT_EQ(s->MoveForward(&n, &at), DBIERR_EOF);
    EXPECT_EQ(n, 1);
    RowInformation info{};
    ASSERT_EQ(s->RowInfo(&info), DBIERR_NONE);
    EXPECT_EQ(info.unidirectional, 1u);
    EXPECT_EQ(info.statementState, 1u); // the rows ended: the statement is closed
    ASSERT_EQ(s->CountRows(&count), DBIERR_NONE);
    // Now that the end has been reached, the count is the full number of rows.
    EXPECT_EQ(count, 4);
    s->Release();
    ReleaseTableDesc(t, Cache());
}

} // namespace
