// Filter expressions to SQL on the fixture schema: trees built from canonical filter buffers,
// their capabilities, their SQL text with markers for the constants, and the constants bound as
// parameters when the text runs on the simulated server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "canonical.h"
#include "dblib.h"
#include "drvcodes.h"
#include "filterexpr.h"
#include "filterlist.h"
#include "records.h"
#include "static_driver.h"

using namespace msstest;
using namespace sqldrv;

namespace {

// Opens a database on the fixture schema and gives the tests two ways to look at a filter tree:
// Sql returns the text it writes, Rows runs that text with the tree's constants bound. Table
// descriptors taken through Table are given back at the end of the test.
class FilterTest : public StaticDriverTest {
protected:
    void SetUp() override {
        StaticDriverTest::SetUp();
        CreateSchema();
        ASSERT_EQ(Open(), DBIERR_NONE);
    }
    // The descriptors go back to the cache before the base class takes the database down, because
    // the release still needs Cache().
    void TearDown() override {
        for (TableDesc* t : tables_) ReleaseTableDesc(t, Cache());
        StaticDriverTest::TearDown();
    }
    // Remembers the descriptor for TearDown, so a test must not release it itself. Returns null
    // after a recorded failure if the table cannot be had.
    TableDesc* Table(const char* name) {
        TableDesc* t = nullptr;
        EXPECT_EQ(AcquireTableDesc(&t, name, Cache()), DBIERR_NONE);
        if (t) tables_.push_back(t);
        return t;
    }
    // Writes the tree after the lead text into a new context, so the markers start again at :1 on
    // every call. The text is returned even when a failure code was expected.
    static std::string Sql(CSExpr& e, const char* lead = "", DBIResult expected = DBIERR_NONE) {
        SqlBuildContext c{};
        c.db = e.Table()->db;
        c.table = e.Table();
        AppendSqlText(lead, &c);
        EXPECT_EQ(e.Root()->WriteSql(&c), expected);
        return c.text.Text();
    }
    // The first column of the rows the text selects with the tree's constants bound.
    std::vector<std::string> Rows(CSExpr& e, const char* lead) {
        // The text carries markers and no values, so the same tree that wrote it must also bind
        // its constants, after Prepare and before Execute.
        const std::string text = Sql(e, lead);
        QXStmt* st = CreateStatement(db_);
        std::vector<std::string> rows;
        EXPECT_EQ(st->Prepare(nullptr, 0, text.c_str(), 1, 0), DBIERR_NONE);
        EXPECT_EQ(e.Root()->BindParams(st), DBIERR_NONE);
        EXPECT_EQ(st->Execute(), DBIERR_NONE)
            << text << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
        std::uint16_t size = 0;
        // A statement without a record size yields no rows, and the function returns an empty
        // list.
        if (st->RecordSize(&size) == DBIERR_NONE) {
            // The buffer is zeroed and one byte longer than the record, so text that runs to the
            // record's end still meets a terminator.
            std::vector<std::uint8_t> record(size + 1u);
            const FLDDesc* columns = nullptr;
            st->DescribeColumns(&columns);
            st->BindAllColumns(record.data());
            // Any code but DBIERR_NONE ends the loop, so a failing fetch shows up as missing rows
            // in the caller's comparison.
            while (st->Fetch(nullptr) == DBIERR_NONE) {
                if (columns[0].type == kMssInt) {
                    std::int32_t v;
                    // Copied byte by byte because a column's offset in the record need not be
                    // aligned for an int.
                    std::memcpy(&v, &record[columns[0].offset], 4);
                    rows.push_back(std::to_string(v));
                } else {
                    rows.emplace_back(reinterpret_cast<const char*>(&record[columns[0].offset]));
                }
            }
        }
        st->EndStatement(false);
        st->Release();
        return rows;
    }
    // Holds one entry for each successful acquire, so a table asked for twice is also released
    // twice.
    std::vector<TableDesc*> tables_;
};

TEST_F(FilterTest, AComparisonAndANullTestAreWrittenWithAMarkerAndRun) {
    TableDesc* family = Table("dbo.family");
    Canonical c;
    // Reserve hands out node numbers before the nodes are filled, which lets the root come first
    // in the buffer and name operands that are set later.
    const std::uint16_t root = c.Reserve(), equal = c.Reserve(), notNull = c.Reserve();
    const std::uint16_t k1 = c.Field(1, "k1"), two = c.Int(2), name = c.Field(11, "name");
    c.Set(root, CANCLASS_BINARY, CANOP_AND, {equal, notNull});
    c.Set(equal, CANCLASS_BINARY, CANOP_EQ, {k1, two});
    c.Set(notNull, CANCLASS_UNARY, CANOP_NOTBLANK, {name});
    DBIResult error = DBIERR_NONE;
    CSExpr e(family, c.Build(), GetExprGen(nullptr, family), &error);
    ASSERT_EQ(error, DBIERR_NONE);
    EXPECT_EQ(e.Root()->Capable(kCapableServer), 1);
    EXPECT_EQ(e.Root()->Capable(kCapableLocal), 1);
    EXPECT_EQ(e.Root()->ResultType(), FLD_BOOL);
    // The constant 2 appears as :1, while the null test has no constant and so takes no marker.
    EXPECT_EQ(Sql(e), "(([k1] = :1) AND [name] IS NOT NULL )");
    EXPECT_EQ(Rows(e, "SELECT name FROM dbo.family WHERE "), (std::vector<std::string>{"two"}));
    // A copy writes the same text.
    CSExpr copy(e, GetExprGen(nullptr, family), &error);
    ASSERT_EQ(error, DBIERR_NONE);
    EXPECT_EQ(Sql(copy), "(([k1] = :1) AND [name] IS NOT NULL )");
}

// The first constant holds a quote, a semicolon and a comment mark. The text shows a marker in its
// place, and the statement runs and simply finds no row.
TEST_F(FilterTest, TheConstantsOfAFilterAreBoundNeverWritten) {
    TableDesc* parent = Table("dbo.parent");
    Canonical c;
    const std::uint16_t root = c.Reserve();
    const std::uint16_t name = c.Field(0, "name"), value = c.String("it's'; --");
    c.Set(root, CANCLASS_BINARY, CANOP_EQ, {name, value});
    DBIResult error = DBIERR_NONE;
    CSExpr e(parent, c.Build(), GetExprGen(nullptr, parent), &error);
    ASSERT_EQ(error, DBIERR_NONE);
    EXPECT_EQ(Sql(e), "([name] = :1)");
    EXPECT_EQ(Rows(e, "SELECT k FROM parent WHERE "), (std::vector<std::string>{}));
    Canonical quoted;
    const std::uint16_t top = quoted.Reserve();
    quoted.Set(top, CANCLASS_BINARY, CANOP_EQ, {quoted.Field(2, ""), quoted.String("it's")});
    CSExpr q(parent, quoted.Build(), GetExprGen(nullptr, parent), &error);
    ASSERT_EQ(error, DBIERR_NONE);
    // Finding row 3 shows that the quote in the constant reached the server as plain data.
    EXPECT_EQ(Rows(q, "SELECT k FROM parent WHERE "), (std::vector<std::string>{"3"}));
}

TEST_F(FilterTest, NullTestsOfRequiredFieldsAndOfTheWholeRecord) {
    TableDesc* family = Table("dbo.family");
    Canonical c;
    const std::uint16_t root = c.Reserve();
    c.Set(root, CANCLASS_UNARY, CANOP_ISBLANK, {c.Field(1, "k1")});
    DBIResult error = DBIERR_NONE;
    CSExpr e(family, c.Build(), GetExprGen(nullptr, family), &error);
    ASSERT_EQ(error, DBIERR_NONE);
    // k1 cannot be NULL, so its null test is decided without looking at the column: ISBLANK
    // becomes a condition that is false, NOTBLANK below one that is true.
    EXPECT_EQ(Sql(e), " 0 = 1 ");
    Canonical notNull;
    const std::uint16_t top = notNull.Reserve();
    notNull.Set(top, CANCLASS_UNARY, CANOP_NOTBLANK, {notNull.Field(1, "k1")});
    CSExpr n(family, notNull.Build(), GetExprGen(nullptr, family), &error);
    EXPECT_EQ(Sql(n), " 1 = 1 ");

    TableDesc* mine = Table("family"); // alice's: a int not null, b datetime null
    Canonical whole;
    const std::uint16_t w = whole.Reserve(), record = whole.Reserve();
    whole.Set(w, CANCLASS_UNARY, CANOP_ISBLANK, {record});
    whole.Set(record, CANCLASS_RECORD, 0, {});
    CSExpr r(mine, whole.Build(), GetExprGen(nullptr, mine), &error);
    ASSERT_EQ(error, DBIERR_NONE);
    // A record is blank when all its columns are. Here even [a], which is declared not null, gets
    // a real test and not the constant condition used for a single field.
    EXPECT_EQ(Sql(r), " [a] IS  NULL AND [b] IS  NULL ");
}

TEST_F(FilterTest, CompareNodesAndRefusedConstantsStayOffTheServer) {
    TableDesc* mine = Table("family");
    Canonical c;
    const std::uint16_t root = c.Reserve();
    c.Set(root, CANCLASS_COMPARE, CANOP_EQ, {1, 0, c.Field(1, "a"), c.Int(3)});
    DBIResult error = DBIERR_NONE;
    CSExpr e(mine, c.Build(), GetExprGen(nullptr, mine), &error);
    ASSERT_EQ(error, DBIERR_NONE);
    EXPECT_EQ(e.Root()->Kind(), kNodeCompare);
    EXPECT_EQ(e.Root()->Capable(kCapableServer), 0);
    EXPECT_EQ(e.Root()->Capable(kCapableLocal), 1);
    // Asking a node that the server cannot take for its SQL must fail with DBIERR_BADMODE, so
    // callers have to ask Capable first.
    Sql(e, "", DBIERR_BADMODE);

    // A DATETIME before 1753 is refused by the dialect's value check: capable of nothing.
    std::int32_t date = 0;
    std::uint32_t midnight = 0;
    double stamp = 0;
    // Builds midnight of 1 January 1700 as the 8-byte timestamp that the constant node below
    // carries.
    LsDateEncode(1, 1, 1700, &date);
    LsTimeEncode(0, 0, 0, &midnight);
    LsTimeStampEncode(date, midnight, &stamp);
    Canonical old;
    const std::uint16_t top = old.Reserve(), value = old.Reserve();
    const std::uint16_t field = old.Field(2, "b");
    old.Set(top, CANCLASS_BINARY, CANOP_EQ, {field, value});
    old.Set(value, CANCLASS_CONST, CANOP_CONST, {FLD_TIMESTAMP, 8, old.Literal(&stamp, 8)});
    CSExpr o(mine, old.Build(), GetExprGen(nullptr, mine), &error);
    // The refused value does not fail the construction. The error stays on the constant's node,
    // and the root answers 0 for both the server and the local test.
    ASSERT_EQ(error, DBIERR_NONE);
    EXPECT_EQ(o.Root()->Capable(kCapableServer), 0);
    EXPECT_EQ(o.Root()->Capable(kCapableLocal), 0);
    // The cast relies on the root having been built from a CANCLASS_BINARY node.
    EXPECT_EQ(static_cast<CSExprNodeBinary*>(o.Root())->Right()->Error(), DBIERR_OUTOFRANGE);

    // Arithmetic over numbers is written; over a string it has no type.
    Canonical sum;
    const std::uint16_t s = sum.Reserve(), add = sum.Reserve();
    sum.Set(s, CANCLASS_BINARY, CANOP_GT, {add, sum.Int(10)});
    sum.Set(add, CANCLASS_BINARY, CANOP_ADD, {sum.Field(1, "a"), sum.Int(1)});
    CSExpr plus(mine, sum.Build(), GetExprGen(nullptr, mine), &error);
    ASSERT_EQ(error, DBIERR_NONE);
    EXPECT_EQ(plus.Root()->Capable(kCapableServer), 1);
    // Markers are numbered in the order the text is written: 10 was put into the buffer before 1,
    // yet 1 is :1 and 10 is :2.
    EXPECT_EQ(Sql(plus), "(([a] + :1) > :2)");
}

TEST_F(FilterTest, BuffersThatCannotBeATreeAreRefused) {
    TableDesc* mine = Table("family");
    DBIResult error = DBIERR_NONE;
    Canonical unknown;
    // 9 is a node class the builder does not know; it reports that and leaves the tree without a
    // root.
    unknown.Set(unknown.Reserve(), 9, 0, {});
    CSExpr u(mine, unknown.Build(), GetExprGen(nullptr, mine), &error);
    EXPECT_EQ(error, DBIERR_NOTSUPPORTED);
    EXPECT_EQ(u.Root(), nullptr);
    Canonical missing;
    const std::uint16_t root = missing.Reserve();
    missing.Set(root, CANCLASS_UNARY, CANOP_ISBLANK, {missing.Field(0, "zz")});
    CSExpr m(mine, missing.Build(), GetExprGen(nullptr, mine), &error);
    EXPECT_EQ(error, DBIERR_OBJNOTFOUND);
    // A node that is its own operand, and operands beyond the buffer.
    Canonical loop;
    const std::uint16_t self = loop.Reserve();
    // Following this operand leads back to the same node, so the builder must notice the loop
    // instead of descending without end.
    loop.Set(self, CANCLASS_UNARY, CANOP_NOT, {self});
    CSExpr l(mine, loop.Build(), GetExprGen(nullptr, mine), &error);
    EXPECT_EQ(error, DBIERR_NOTSUPPORTED);
    Canonical beyond;
    const std::uint16_t b = beyond.Reserve();
    // The buffer holds a single node, so operand 400 lies far outside it and must be refused
    // before it is read.
    beyond.Set(b, CANCLASS_BINARY, CANOP_AND, {400, 0});
    CSExpr x(mine, beyond.Build(), GetExprGen(nullptr, mine), &error);
    EXPECT_EQ(error, DBIERR_NOTSUPPORTED);
}

// k1 = value, as the server takes it.
const void* KeyEquals(Canonical& c, std::int32_t value) {
    const std::uint16_t root = c.Reserve();
    c.Set(root, CANCLASS_BINARY, CANOP_EQ, {c.Field(1, "k1"), c.Int(value)});
    return c.Build();
}

// Returns the conditions of the first-stage filters joined by AND, with markers numbered across
// the filters. With none in that stage the call still succeeds and the text is empty.
std::string ServerSql(SQLFilterList& list, TableDesc* table) {
    SqlBuildContext c{};
    c.db = table->db;
    c.table = table;
    EXPECT_EQ(list.WriteServerSql(&c), DBIERR_NONE);
    return c.text.Text();
}

TEST_F(FilterTest, AFilterForTheSecondStageHoldsBackTheServerFiltersAfterIt) {
    TableDesc* family = Table("dbo.family");
    SQLFilterList list(family);
    Canonical one, two, three;
    std::uint32_t local = 0, server = 0, same = 0;
    // The last two arguments are the priority and the client data. A lower number is the higher
    // priority, so this kept-local filter at 1 comes before the two at 2.
    ASSERT_EQ(list.AddFilter(&local, nullptr, KeyEquals(one, 1), true, false, 1, 0), DBIERR_NONE);
    ASSERT_EQ(list.AddFilter(&server, nullptr, KeyEquals(two, 2), false, false, 2, 0), DBIERR_NONE);
    ASSERT_EQ(list.AddFilter(&same, nullptr, KeyEquals(three, 3), false, false, 2, 0), DBIERR_NONE);
    EXPECT_EQ((std::vector<std::uint32_t>{local, server, same}),
              (std::vector<std::uint32_t>{1, 2, 3}));
    // A filter is inactive until it is switched on; adding it changes nothing for the rows.
    EXPECT_EQ(list.StateOf(server), kInactive);
    EXPECT_EQ(list.Count(1), 3);
    ASSERT_EQ(list.SetActiveByHandle(true, local), DBIERR_NONE);
    ASSERT_EQ(list.SetActiveByHandle(true, server), DBIERR_NONE);
    // Behind a second-stage filter of higher priority, the server filter is tested here.
    EXPECT_EQ(list.StateOf(local), kInSecondStage);
    EXPECT_EQ(list.StateOf(server), kInSecondStage);
    // HasFilters(2) answers for the first stage and HasFilters(1) for the second, as the opposite
    // results further down show.
    EXPECT_FALSE(list.HasFilters(2));
    EXPECT_TRUE(list.HasFilters(1));
    EXPECT_EQ(ServerSql(list, family), "");
    // Without it the server filter goes to the server, and so does one of equal priority.
    ASSERT_EQ(list.SetActiveByHandle(false, local), DBIERR_NONE);
    // The stage is worked out again when another filter is switched: the server filter moves
    // without being touched itself.
    EXPECT_EQ(list.StateOf(server), kInFirstStage);
    ASSERT_EQ(list.SetActiveByHandle(true, same), DBIERR_NONE);
    EXPECT_EQ(list.Count(3), 2);
    EXPECT_TRUE(list.HasFilters(2));
    EXPECT_FALSE(list.HasFilters(1));
    EXPECT_EQ(ServerSql(list, family), "([k1] = :1) AND ([k1] = :2)");
    // The local test of a kept-local filter answers by the record.
    Record row(family);
    row.Int(1, 1).Seal();
    // Handle 0 stands for the whole list. Were the k1 = 2 and k1 = 3 filters still active behind
    // the local one, the row with k1 = 1 would fail the test below.
    ASSERT_EQ(list.SetActiveByHandle(false, 0), DBIERR_NONE);
    ASSERT_EQ(list.SetActiveByHandle(true, local), DBIERR_NONE);
    EXPECT_EQ(list.TestSecondStage(0, row.Data()), DBIERR_NONE);
    row.Int(1, 5).Seal();
    EXPECT_EQ(list.TestSecondStage(0, row.Data()), DBIERR_RECNOTFOUND);
    EXPECT_EQ(list.DropFilter(server), DBIERR_NONE);
    // An unknown handle has state 0, and dropping it a second time is an error.
    EXPECT_EQ(list.StateOf(server), 0u);
    EXPECT_EQ(list.DropFilter(server), DBIERR_OBJNOTFOUND);
    EXPECT_EQ(list.Count(0), 2);
}

TEST_F(FilterTest, TheInformationOfAnInactiveFilterSaysSo) {
    TableDesc* family = Table("dbo.family");
    SQLFilterList list(family);
    Canonical one;
    std::uint32_t handle = 0;
    ASSERT_EQ(list.AddFilter(&handle, nullptr, KeyEquals(one, 1), false, false, 4, 99),
              DBIERR_NONE);
    FilterInfoRecord info{};
    ASSERT_EQ(list.GetFilterInfo(&info, 1, 0, 0), DBIERR_NONE);
    // gtest takes its arguments by reference, so the record's fields are copied to locals first.
    const std::uint32_t got = info.handle, clientData = info.clientData;
    const std::uint16_t priority = info.priority, active = info.active;
    EXPECT_EQ(got, handle);
    EXPECT_EQ(clientData, 99u);
    EXPECT_EQ(priority, 4);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(list.GetFilterInfo(&info, 0, 2, 0), DBIERR_OBJNOTFOUND);
}

} // namespace
