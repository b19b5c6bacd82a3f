// The opcode statement builder: the SQL text of each opcode list, checked as text and run on the
// simulated server with its markers bound by the matching binding program; names that hold a
// quote, a bracket, a semicolon or a comment start stay one bracketed name. Tables created and
// dropped through the database object's entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dblib.h"
#include "drvcodes.h"
#include "records.h"
#include "sqlbuild.h"
#include "sqlgsupp.h"
#include "statement.h"
#include "static_driver.h"

using namespace msstest;
using namespace sqldrv;

namespace {

// The table of odd names: its key is the pair of the first two columns.
constexpr char kOddTable[] =
    "CREATE TABLE [odd]]name;--] ( [it's] int not null, [b]]c] int not null, "
    "[x;--y] varchar (10) null, [/*n*/] int null, CONSTRAINT [pk odd] PRIMARY KEY ([it's], [b]]c]) "
    ") "
    "INSERT INTO [odd]]name;--] VALUES (1, 1, 'one', 10) "
    "INSERT INTO [odd]]name;--] VALUES (1, 2, 'two', NULL) "
    "INSERT INTO [odd]]name;--] VALUES (2, 1, 'three', 30)";

// Each test starts with the odd table, its three rows and an open description of it in table_. A
// test builds text from an opcode list, runs it through ExecSql with a binding program, and then
// checks the result with a plain query on the simulator that does not pass through the driver.
class BuilderTest : public StaticDriverTest {
protected:
    void SetUp() override {
        StaticDriverTest::SetUp();
        // Creating the table as sa makes dbo its owner, which is why the description is asked for
        // as dbo's table.
        ASSERT_EQ(0, sqlsim_exec("MSSRV", "pubs", "sa", kOddTable))
            << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
        ASSERT_EQ(Open(), DBIERR_NONE);
        // The name is passed raw here, with a single bracket. The doubled bracket belongs to SQL
        // text alone.
        ASSERT_EQ(AcquireTableDesc(&table_, "dbo.odd]name;--", Cache()), DBIERR_NONE);
        FLDDesc* fields = nullptr;
        ASSERT_EQ(GetTableFields(&fields, nullptr, nullptr, table_), DBIERR_NONE);
    }
    void TearDown() override {
        // gtest calls TearDown even when an ASSERT stopped SetUp, so table_ may still be null. The
        // release comes before the base TearDown because it still needs the cache.
        if (table_) ReleaseTableDesc(table_, Cache());
        StaticDriverTest::TearDown();
    }
    // The text that BuildSql allocates is copied and then freed here, so callers keep no pointer
    // into it. When no text comes back the result is an empty string, which lets a test that
    // expects a refusal use the same helper.
    std::string Build(std::initializer_list<OpWord> words, DBIResult expected = DBIERR_NONE) {
        char* text = nullptr;
        EXPECT_EQ(BuildSql(db_, table_, &text, words), expected);
        std::string out = text ? text : "";
        _OsFree(text);
        return out;
    }
    // The rows a SELECT gives, each as its fields' texts joined by '|'.
    std::vector<std::string> Select(const std::string& sql, std::initializer_list<OpWord> binding) {
        // The caller gives only the words that bind values. The six appended here run the
        // statement, fetch the column descriptions and hand out the statement, writing into the
        // locals st, count and columns. ExecWords takes 16 words, so a caller's own part may hold
        // at most ten.
        std::vector<OpWord> program(binding);
        QXStmt* st = nullptr;
        std::uint16_t count = 0;
        const FLDDesc* columns = nullptr;
        program.insert(program.end(), {kBindExecute, kBindColumns, Arg(&count), Arg(&columns),
                                       kBindHandOut, Arg(&st)});
        std::vector<std::string> rows;
        DBIResult rc = RunProgram(sql, program);
        EXPECT_EQ(rc, DBIERR_NONE)
            << sql << sqlsim_log_lines(0, SQLSIM_ERROR | SQLSIM_SQL, nullptr, 0);
        // After a failure there may be no statement in st, so nothing below may touch it.
        if (rc) return rows;
        std::uint16_t size = 0;
        EXPECT_EQ(st->RecordSize(&size), DBIERR_NONE);
        // The extra byte keeps the buffer from being empty even if the record size is zero.
        std::vector<std::uint8_t> buffer(size + 1u);
        // The columns are bound once. Every fetch then overwrites this same buffer, so a row has
        // to be turned into text before the next fetch.
        EXPECT_EQ(st->BindAllColumns(buffer.data()), DBIERR_NONE);
        while ((rc = st->Fetch(nullptr)) == DBIERR_NONE) {
            std::string row;
            for (std::uint16_t i = 0; i < count; ++i) {
                const FLDDesc c = columns[i];
                if (i) row += "|";
                // The null mark is tested before the value, so the bytes of a null field are never
                // read as data.
                if (FieldNull(buffer.data(), c) == -1) {
                    row += "NULL";
                } else if (c.type == kMssInt) {
                    std::int32_t v;
                    // Copied rather than cast, since a column's offset need not be aligned for a
                    // 32-bit integer.
                    std::memcpy(&v, &buffer[c.offset], 4);
                    row += std::to_string(v);
                } else {
                    // Whatever is not an integer is read as zero-terminated text, so this helper
                    // suits only tables of integer and character columns.
                    row += reinterpret_cast<const char*>(&buffer[c.offset]);
                }
            }
            rows.push_back(row);
        }
        // The loop stops on any code but success. Checking for end of file keeps an error in
        // mid-fetch from passing as a short result.
        EXPECT_EQ(rc, DBIERR_EOF);
        // The program handed the statement out, so ending and releasing it falls to this function.
        st->EndStatement(false);
        st->Release();
        return rows;
    }
    DBIResult Run(const std::string& sql, std::initializer_list<OpWord> binding) {
        return RunProgram(sql, std::vector<OpWord>(binding));
    }
    DBIResult RunProgram(const std::string& sql, const std::vector<OpWord>& program) {
        return ExecWords(sql.c_str(), program);
    }
    // ExecSql with a program of at most 16 words; the words behind it are skipped.
    DBIResult ExecWords(const char* sql, const std::vector<OpWord>& w) {
        // ExecSql takes its program as a braced list, whose length is fixed when the code is
        // compiled, so a vector cannot be passed directly. The words go into a zero-filled array
        // of 16 that is listed in full. A program of 12 words is followed by four zeros and then
        // kBindEnd; a seventeenth word would not be passed on.
        OpWord p[16] = {};
        for (std::size_t i = 0; i < w.size() && i < 16; ++i) p[i] = w[i];
        return ExecSql(db_, 0, 0, 1, sql,
                       {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11],
                        p[12], p[13], p[14], p[15], kBindEnd});
    }
    // Runs as sa, so a table name without an owner finds dbo's table. In the result a row ends
    // with a newline, its columns are parted by '|' and a null reads NULL.
    std::string Server(const char* sql) {
        EXPECT_EQ(0, sqlsim_exec("MSSRV", "pubs", "sa", sql)) << sql;
        return sqlsim_exec_result();
    }
    // Null until SetUp has acquired it; TearDown gives it back.
    TableDesc* table_ = nullptr;
};

TEST_F(BuilderTest, SelectCountFromWhereKeyPiecesAreSpacedAsTheTableGives) {
    Record key(table_);
    // Field numbers count from 1 in the table's column order, so this is the key [it's] = 1, [b]c]
    // = 2.
    key.Int(1, 1).Int(2, 2).Seal();
    // The word after the key record is an index name. With 0 there, the conditions name the two
    // primary key columns. The two blanks after COUNT(*) are part of the exact text, as are the
    // markers numbered from 1.
    EXPECT_EQ(Build({kSqlSelect, kSqlCountAll, kSqlFrom, kSqlTableName, kSqlWhere, kSqlKeyEquals,
                     Arg(key.Data()), 0, 0}),
              "SELECT COUNT(*)  FROM [dbo].[odd]]name;--] WHERE [it's]=:1 AND [b]]c]=:2");
}

TEST_F(BuilderTest, EveryNameIsOneBracketedNameOnTheServer) {
    Record key(table_);
    key.Int(1, 1).Int(2, 2).Seal();
    // A 0 after kSqlOrderAsc orders by all four columns, not just by the key.
    const std::string text = Build({kSqlSelect, kSqlAllColumns, kSqlFrom, kSqlTableName, kSqlWhere,
                                    kSqlKeyEquals, Arg(key.Data()), 0, 0, kSqlOrderAsc, 0});
    EXPECT_EQ(text, "SELECT [it's] ,[b]]c] ,[x;--y] ,[/*n*/]  FROM [dbo].[odd]]name;--] WHERE "
                    "[it's]=:1 AND [b]]c]=:2 ORDER BY [it's] ASC , [b]]c] ASC , [x;--y] ASC , "
                    "[/*n*/] ASC ");
    // The key (1, 2) matches one row only, and its fourth column is null. Had a name closed its
    // bracket early, the server would have parsed a different statement.
    EXPECT_EQ(Select(text, {kBindTable, Arg(table_), kBindKey, 0, Arg(key.Data()), 0}),
              (std::vector<std::string>{"1|2|two|NULL"}));
}

TEST_F(BuilderTest, KeyRangesOverTwoFields) {
    Record key(table_);
    // The key (1, 1) is the lowest in the table, so the rows after it are (1, 2) and (2, 1), and
    // none lies before it.
    key.Int(1, 1).Int(2, 1).Seal();
    const std::string after =
        Build({kSqlSelect, kSqlFieldName, 3, kSqlFrom, kSqlTableName, kSqlWhere, kSqlAfterKey,
               Arg(key.Data()), 0, 0, kSqlOrderAsc, 0});
    EXPECT_EQ(after, "SELECT [x;--y] FROM [dbo].[odd]]name;--] WHERE (([it's] = :1 AND [b]]c]> :2) "
                     "OR ([it's]> :3)) ORDER BY [it's] ASC , [b]]c] ASC , [x;--y] ASC , [/*n*/] "
                     "ASC ");
    // Two key fields need three markers, because the first field's value is used in both branches.
    // The range binding therefore supplies 1, 1, 1. Row (1, 2) passes the first branch, row (2, 1)
    // the second, and (1, 1) neither.
    EXPECT_EQ(Select(after, {kBindTable, Arg(table_), kBindKeyRange, 0, Arg(key.Data()), 0}),
              (std::vector<std::string>{"two", "three"}));
    const std::string inclusive = Build({kSqlSelect, kSqlFieldName, 3, kSqlFrom, kSqlTableName,
                                         kSqlWhere, kSqlAfterKeyIncl, Arg(key.Data()), 0, 0});
    // Only the last field's comparison becomes inclusive; the second branch must stay strict. With
    // >= there, a key of (1, 2) would also let in (1, 1), which sorts before it.
    EXPECT_NE(inclusive.find("[b]]c]>=:2) OR ([it's]> :3)"), std::string::npos) << inclusive;
    EXPECT_EQ(Select(inclusive, {kBindTable, Arg(table_), kBindKeyRange, 0, Arg(key.Data()), 0}),
              (std::vector<std::string>{"one", "two", "three"}));
    const std::string before =
        Build({kSqlSelect, kSqlFieldName, 3, kSqlFrom, kSqlTableName, kSqlWhere, kSqlBeforeKey,
               Arg(key.Data()), 0, 0, kSqlOrderDesc, 0});
    // The same binding program serves this direction too. An empty result is right because no key
    // is lower than (1, 1).
    EXPECT_EQ(Select(before, {kBindTable, Arg(table_), kBindKeyRange, 0, Arg(key.Data()), 0}),
              (std::vector<std::string>{}));
}

TEST_F(BuilderTest, InsertUpdateAndDeleteRunWithTheirMarkersBound) {
    Record row(table_);
    // The value carries a quote, a closing bracket and a comment start, so the test covers hostile
    // values as well as odd names. Field 4 is null.
    row.Int(1, 7).Int(2, 8).Text(3, "it's ]; --").Null(4).Seal();
    const std::string insert =
        Build({kSqlInsertInto, kSqlTableName, kSqlInsertValues, Arg(row.Data())});
    // The null field is left out of both the column list and the values, giving three markers for
    // four columns. The binding below reads the same record, so its values line up with them.
    EXPECT_EQ(insert,
              "INSERT INTO [dbo].[odd]]name;--] ([it's] ,[b]]c] ,[x;--y] )  VALUES (:1, :2, :3)");
    ASSERT_EQ(Run(insert, {kBindTable, Arg(table_), kBindInsert, Arg(row.Data()), kBindExecute}),
              DBIERR_NONE);
    // The column the insert left out reads back as NULL, and the text comes back unchanged.
    EXPECT_EQ(Server("SELECT [x;--y], [/*n*/] FROM [odd]]name;--] WHERE [it's] = 7"),
              "it's ]; --|NULL\n");

    Record changed(table_);
    // The key stays as it was. Fields 3 and 4 differ from the inserted row, and those two are what
    // SET should name.
    changed.Int(1, 7).Int(2, 8).Text(3, "new").Int(4, 5).Seal();
    // SET is given the new record first and the old one second, while the key condition uses the
    // old record, which is how the stored row is found.
    const std::string update =
        Build({kSqlUpdate, kSqlTableName, kSqlSetChanged, Arg(changed.Data()), Arg(row.Data()),
               kSqlWhere, kSqlKeyEquals, Arg(row.Data()), 0, 0});
    EXPECT_EQ(update, "UPDATE [dbo].[odd]]name;--] SET [x;--y]=:1,[/*n*/]=:2 WHERE [it's]=:3 AND "
                      "[b]]c]=:4");
    // Markers are numbered through the whole statement: :1 and :2 belong to SET, :3 and :4 to the
    // key. The program must bind in that order, or key values would land in the changed columns.
    ASSERT_EQ(Run(update, {kBindTable, Arg(table_), kBindSet, Arg(changed.Data()), Arg(row.Data()),
                           kBindKey, 0, Arg(row.Data()), 0, kBindExecute}),
              DBIERR_NONE);
    EXPECT_EQ(Server("SELECT [x;--y], [/*n*/] FROM [odd]]name;--] WHERE [it's] = 7"), "new|5\n");

    // This form compares all four fields of the record instead of just the key, so it needs the
    // values as the update left them.
    const std::string remove =
        Build({kSqlDeleteFrom, kSqlTableName, kSqlWhere, kSqlCompareFields, Arg(changed.Data())});
    EXPECT_EQ(remove, "DELETE FROM [dbo].[odd]]name;--] WHERE [it's]=:1 AND [b]]c]=:2 AND "
                      "[x;--y]=:3 AND [/*n*/]=:4");
    ASSERT_EQ(
        Run(remove, {kBindTable, Arg(table_), kBindCompare, Arg(changed.Data()), kBindExecute}),
        DBIERR_NONE);
    // The inserted row is gone and the original three remain, so the condition matched no other
    // row.
    EXPECT_EQ(Server("SELECT COUNT(*) FROM [odd]]name;--]"), "3\n");
    // The table is still there with its three rows: no name ended a statement.
    EXPECT_EQ(Server("SELECT COUNT(*) FROM sysobjects WHERE type = 'U'"), "3\n");
}

TEST_F(BuilderTest, AnAllNullInsertWritesOneNullAndAnUnchangedUpdateSetsTheLastField) {
    // No field is set, so the record holds only nulls. Leaving out every null field would give an
    // empty column list, so the first column is written with a literal NULL and no marker. The
    // text is only compared, not run, as that column is declared not null.
    Record empty(table_);
    EXPECT_EQ(Build({kSqlInsertInto, kSqlTableName, kSqlInsertValues, Arg(empty.Data())}),
              "INSERT INTO [dbo].[odd]]name;--] ([it's] )  VALUES (NULL)");
    Record row(table_);
    row.Int(1, 1).Int(2, 1).Seal();
    // The same record serves as new and old, so no field differs. SET may not be empty in SQL, so
    // the last field is set with one marker.
    EXPECT_EQ(Build({kSqlUpdate, kSqlTableName, kSqlSetChanged, Arg(row.Data()), Arg(row.Data())}),
              "UPDATE [dbo].[odd]]name;--] SET [/*n*/]=:1");
}

TEST_F(BuilderTest, OtherWordsAreSkippedAndAnEmptyNestedListWritesNothing) {
    // The word 200 is no known opcode and is passed over alone, without taking the next word as
    // its argument. The nested list given as 0 adds nothing, not even a blank.
    EXPECT_EQ(Build({kSqlSelect, 200, kSqlList, 0, kSqlText, Arg("1"), kSqlOpen, kSqlClose}),
              "SELECT 1 (  ) ");
    OpWord* nested = nullptr;
    const OpWord words[] = {kSqlText, Arg("a"), kSqlAnd, kSqlText, Arg("b")};
    // The count is in words, arguments included: three opcodes and two text pointers make 5. The
    // end mark is added behind them, at index 5.
    ASSERT_EQ(MakeOpcodeList(5, &nested, words), DBIERR_NONE);
    EXPECT_EQ(nested[5], kSqlEnd);
    EXPECT_EQ(Build({kSqlWhere, kSqlList, Arg(nested)}), " WHERE a AND b");
    // The list belongs to the caller and can be freed only once Build has read it.
    _OsFree(nested);
    // An index the table lacks.
    Record key(table_);
    // Here the word after the key is an index name, and one the table does not have makes the
    // whole build fail with the expected code.
    Build({kSqlWhere, kSqlKeyEquals, Arg(key.Data()), Arg("nosuch"), 0}, 0x270D);
}

TEST(SqlText, AppendingGrowsTheBufferInOneStep) {
    // This test has no fixture, so it starts the library itself. The inner block destroys the
    // string before the shutdown below.
    ASSERT_EQ(UlxStartup(nullptr), DBIERR_NONE);
    {
        QString text;
        EXPECT_EQ(text.Capacity(), 2047u);
        EXPECT_EQ(text.Append(std::string(3000, 'x').c_str()), DBIERR_NONE);
        // 3000 characters do not fit in 2047, and the buffer grows by the appended length: 2047 +
        // 3000 = 5047.
        EXPECT_EQ(text.Capacity(), 5047u);
        EXPECT_EQ(text.Append("y"), DBIERR_NONE);
        EXPECT_EQ(text.Length(), 3001u);
        EXPECT_EQ(text.Append(std::string(2046, 'z').c_str()), DBIERR_NONE);
        // 3001 + 2046 is exactly 5047, so the text still fits and the buffer does not grow.
        EXPECT_EQ(text.Capacity(), 5047u);
        EXPECT_EQ(text.Append("!"), DBIERR_NONE);
        // One character more than the capacity makes it grow by 2047, not by one: 5047 + 2047 =
        // 7094.
        EXPECT_EQ(text.Capacity(), 7094u);
    }
    UlxShutdown();
}

// ---- What the query-tree generator asks of the dialect ----

class GeneratorTest : public StaticDriverTest {
protected:
    void SetUp() override {
        StaticDriverTest::SetUp();
        ASSERT_EQ(Open(), DBIERR_NONE);
    }
    // The support call takes the right operand before the left, so the helper swaps them and tests
    // can be written in reading order. The answer goes through out into text, which starts zeroed
    // and so stays empty when a question is refused without writing.
    std::string Expression(std::uint32_t query, std::uint32_t number, SqlgExpr left, SqlgExpr right,
                           DBIResult expected = DBIERR_NONE) {
        char text[kSqlgTextMax] = {};
        SqlgExpr out{0, text};
        EXPECT_EQ(QuerySqlgSupport(&out, number, &right, &left, query, db_), expected);
        return text;
    }
    // For these questions the answer is written straight into a character buffer, not through an
    // expression record. The input goes where Expression passes the left operand.
    std::string Text(std::uint32_t query, std::uint32_t number, const void* second,
                     DBIResult expected = DBIERR_NONE) {
        char text[kSqlgTextMax] = {};
        EXPECT_EQ(QuerySqlgSupport(text, number, nullptr, second, query, db_), expected);
        return text;
    }
    static SqlgExpr E(std::uint32_t type, const char* text) {
        // The record wants a non-const pointer, but the text given is usually a literal and must
        // not be written to.
        return {type, const_cast<char*>(text)};
    }
};

TEST_F(GeneratorTest, OperatorsDatesLikeNamesAndFeatures) {
    EXPECT_EQ(Expression(0, 8, E(0, "a"), E(0, "1")), "(a + 1)");
    // Type 3 marks a date. Taking a number from a date becomes adding its negative in days.
    EXPECT_EQ(Expression(0, 9, E(3, "d"), E(0, "5")), "DATEADD(dd,-5,d)");
    // DATEDIFF counts from its first date to its second, so d minus e has to name e first.
    EXPECT_EQ(Expression(0, 9, E(3, "d"), E(3, "e")), "DATEDIFF(dd,e,d) - 0");
    EXPECT_EQ(Expression(0, 21, E(0, "t.a"), E(0, "u.a")), "(t.a *= u.a)");
    // Both sides are put in upper case so that the match ignores case: the column through UPPER,
    // the pattern 'ab%' directly as 'AB%'.
    EXPECT_EQ(Expression(1, 0, E(1, "[name]"), E(1, "ab%")), "(UPPER([name])  LIKE 'AB%')");
    EXPECT_EQ(Expression(1, 1, E(0, "[k]"), E(1, "1%"), 0x2E8F), "");
    // Every pattern character is wrapped as a one-character set, so LIKE matches it literally; the
    // plain letters and digits stay as they are.
    EXPECT_EQ(Text(2, 0, "50%_off[x]"), "50[%][_]off[[]x[]]");
    // In a bracketed name only the closing bracket is doubled; the quote needs no escape.
    EXPECT_EQ(Text(5, 0, "it's]"), "[it's]]]");
    // A table name is split at the dot, and owner and table get brackets of their own. One pair
    // around the whole would make it a single name.
    EXPECT_EQ(Text(4, 0, "dbo.odd]name"), "[dbo].[odd]]name]");
    // Here the pointer argument is itself the number 66, not an address to read from.
    EXPECT_EQ(Text(6, 0, reinterpret_cast<const void*>(66)), "<>");
    const SqlgExpr date = E(3, "12/31/1996");
    char text[kSqlgTextMax] = {};
    ASSERT_EQ(QuerySqlgSupport(text, 0, nullptr, &date, 7, db_), DBIERR_NONE);
    EXPECT_STREQ(text, "CONVERT(datetime,'12/31/1996')");
    const SqlgExpr quoted = E(3, "12/31/1996') drop table x --");
    // The date is put between quotes in the SQL text, so text that goes on after the date is
    // refused rather than copied in.
    EXPECT_EQ(QuerySqlgSupport(text, 0, nullptr, &quoted, 7, db_), DBIERR_INVALIDPARAM);
    std::uint16_t items = 0;
    // The answer's width depends on the question: 9 and 12 fill 16 bits, 10 and 11 fill 32. The
    // variable passed must match it.
    ASSERT_EQ(QuerySqlgSupport(&items, 0, nullptr, nullptr, 9, db_), DBIERR_NONE);
    EXPECT_EQ(items, 16);
    // The starting 9 is neither possible answer checked below, so reading 1 shows that the call
    // wrote it.
    std::uint32_t feature = 9;
    ASSERT_EQ(QuerySqlgSupport(&feature, 0, nullptr, nullptr, 10, db_), DBIERR_NONE);
    EXPECT_EQ(feature, 1u);
    ASSERT_EQ(QuerySqlgSupport(&feature, 0, nullptr, nullptr, 11, db_), DBIERR_NONE);
    EXPECT_EQ(feature, 0u);
    std::uint16_t outer = 0;
    ASSERT_EQ(QuerySqlgSupport(&outer, 0, nullptr, nullptr, 12, db_), DBIERR_NONE);
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(QuerySqlgSupport(&feature, 0, nullptr, nullptr, 99, db_), DBIERR_INVALIDPARAM);
}

// ---- Tables made and dropped through the database object ----

class DdlTest : public StaticDriverTest {
protected:
    void SetUp() override {
        StaticDriverTest::SetUp();
        ASSERT_EQ(Open(), DBIERR_NONE);
    }
    // The tests call through the object's own method table, so db_ has to be passed again as the
    // first argument.
    DatabaseTable& Methods() { return *reinterpret_cast<DatabaseTable*>(db_->table); }
    static FLDDesc Field(const char* name, std::uint16_t type, std::int16_t units = 0,
                         std::uint16_t subType = 0) {
        // Zeroed first, so the members not named here are 0. A name longer than the array is cut
        // but still terminated.
        FLDDesc f{};
        std::snprintf(f.name, sizeof f.name, "%s", name);
        f.type = type;
        f.subType = subType;
        f.units1 = units;
        return f;
    }
    std::string Server(const char* sql) {
        // Runs as alice, who owns the tables these tests make; the queries name them as
        // alice.goods.
        EXPECT_EQ(0, sqlsim_exec("MSSRV", "pubs", "alice", sql)) << sql;
        return sqlsim_exec_result();
    }
};

TEST_F(DdlTest, ATableWithKeysIndexesAndRequiredFieldsIsMadeAndDropped) {
    FLDDesc fields[] = {Field("id", FLD_INT32), Field("name", FLD_ZSTRING, 20),
                        Field("price", FLD_FLOAT, 0, FLDST_MONEY),
                        Field("note", FLD_BLOB, 0, FLDST_MEMO)};
    IDXDesc indexes[2] = {};
    std::snprintf(indexes[0].name, sizeof indexes[0].name, "pk_goods");
    // The key field numbers count from 1: the primary key is on id, and the second index, not
    // unique, is on name.
    indexes[0].primary = indexes[0].unique = indexes[0].maintained = 1;
    indexes[0].fieldCount = 1;
    indexes[0].keyFields[0] = 1;
    std::snprintf(indexes[1].name, sizeof indexes[1].name, "by_name");
    indexes[1].maintained = 1;
    indexes[1].fieldCount = 1;
    indexes[1].keyFields[0] = 2;
    VCHKDesc required[2] = {};
    required[0].fieldNumber = 1;
    required[1].fieldNumber = 2;
    required[0].required = required[1].required = 1;
    CRTblDesc table{};
    std::snprintf(table.tableName, sizeof table.tableName, "goods");
    table.fieldCount = 4;
    table.fields = fields;
    table.validityCount = 2;
    table.validity = required;
    ASSERT_EQ(Methods().DbCreateTable(db_, &table, 2, indexes, 0, 0, 0), DBIERR_NONE)
        << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
    // Bit 8 of a column's status means that it allows nulls. The two required fields read 0 and
    // the other two 8.
    EXPECT_EQ(Server("SELECT c.name, c.status & 8 FROM syscolumns c WHERE c.id = "
                     "object_id('alice.goods') ORDER BY colid"),
              "id|0\nname|0\nprice|8\nnote|8\n");
    // The range leaves out the rows that stand for no index: 0 for a table without a clustered
    // index and 255 for its text data, which the memo column brings.
    EXPECT_EQ(Server("SELECT name FROM sysindexes WHERE id = object_id('alice.goods') AND indid "
                     "BETWEEN 1 AND 254 ORDER BY indid"),
              "pk_goods\nby_name\n");
    // Made again: refused unless overwriting.
    EXPECT_EQ(Methods().DbCreateTable(db_, &table, 2, indexes, 0, 0, 0), DBIERR_TABLEEXISTS);
    EXPECT_EQ(Methods().DbCreateTable(db_, &table, 2, indexes, 0, 0, 1), DBIERR_NONE);
    EXPECT_EQ(Methods().DbDeleteTable(db_, 0, "goods", 0), DBIERR_NONE);
    EXPECT_EQ(Server("SELECT COUNT(*) FROM sysobjects WHERE name = 'goods'"), "0\n");
    // Dropping it a second time has to name the missing table rather than succeed.
    EXPECT_EQ(Methods().DbDeleteTable(db_, 0, "goods", 0), DBIERR_NOSUCHTABLE);
}

TEST_F(DdlTest, AFieldNameThatIsNoIdentifierIsRefusedBeforeAnySqlIsSent) {
    FLDDesc fields[] = {Field("a]; drop table x --", FLD_INT32)};
    CRTblDesc table{};
    std::snprintf(table.tableName, sizeof table.tableName, "t");
    table.fieldCount = 1;
    table.fields = fields;
    // Comparing the statement count before and after shows that the name is checked in the driver,
    // not by the server.
    const long before = Statements();
    EXPECT_EQ(Methods().DbCreateTable(db_, &table, 0, nullptr, 0, 0, 0), DBIERR_INVALIDFIELDNAME);
    EXPECT_EQ(Statements(), before);
}

TEST_F(DdlTest, ATableWhoseIndexFailsIsDroppedAgain) {
    FLDDesc fields[] = {Field("a", FLD_INT32), Field("b", FLD_INT32)};
    // The second index takes the first one's name: the server refuses it.
    IDXDesc indexes[2] = {};
    for (std::uint16_t i = 0; i < 2; ++i) {
        std::snprintf(indexes[i].name, sizeof indexes[i].name, "ix");
        indexes[i].maintained = 1;
        indexes[i].fieldCount = 1;
        // The two indexes lie on different fields, so the shared name is the only thing they clash
        // on.
        indexes[i].keyFields[0] = static_cast<std::uint16_t>(i + 1);
    }
    CRTblDesc table{};
    std::snprintf(table.tableName, sizeof table.tableName, "twice");
    table.fieldCount = 2;
    table.fields = fields;
    // Only failure is checked, not a particular code.
    EXPECT_NE(Methods().DbCreateTable(db_, &table, 2, indexes, 0, 0, 0), DBIERR_NONE);
    // The index fails once the table already exists, so the driver has to drop the table for this
    // count to be 0.
    EXPECT_EQ(Server("SELECT COUNT(*) FROM sysobjects WHERE name = 'twice'"), "0\n");
    // A key field beyond the table's is refused before any SQL is sent.
    indexes[1].keyFields[0] = 3;
    // The name is made distinct so that only the key field number, 3 in a table of two fields, can
    // cause the refusal.
    std::snprintf(indexes[1].name, sizeof indexes[1].name, "other");
    const long before = Statements();
    EXPECT_EQ(Methods().DbCreateTable(db_, &table, 2, indexes, 0, 0, 0), DBIERR_INDEXUNSUPPORTED);
    EXPECT_EQ(Statements(), before);
}

} // namespace
