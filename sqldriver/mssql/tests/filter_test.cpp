// Filter expressions to SQL on the fixture schema: trees built from canonical filter buffers,
// their capabilities, their SQL text with markers for the constants, and the constants bound as
// parameters when the text runs on the simulated server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dblib.h"
#include "drvcodes.h"
#include "filterexpr.h"
#include "static_driver.h"

using namespace msstest;
using namespace sqldrv;

namespace {

// A canonical filter buffer: a header, 16-byte nodes (the root first), then the literals.
class Canonical {
public:
    std::uint16_t Reserve() {
        nodes_.resize(nodes_.size() + 16, 0);
        return static_cast<std::uint16_t>(nodes_.size() - 16);
    }
    Canonical& Set(std::uint16_t at, std::uint32_t nodeClass, std::uint32_t op,
                   std::initializer_list<std::uint16_t> words) {
        std::memcpy(&nodes_[at], &nodeClass, 4);
        std::memcpy(&nodes_[at + 4], &op, 4);
        std::size_t i = 0;
        for (std::uint16_t w : words) std::memcpy(&nodes_[at + 8 + 2 * i++], &w, 2);
        return *this;
    }
    std::uint16_t Literal(const void* bytes, std::size_t n) {
        const auto at = static_cast<std::uint16_t>(literals_.size());
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        literals_.insert(literals_.end(), p, p + n);
        return at;
    }
    std::uint16_t Text(const char* text) { return Literal(text, std::strlen(text) + 1); }
    // Node helpers.
    std::uint16_t Field(std::uint16_t number, const char* name) {
        const std::uint16_t at = Reserve();
        Set(at, CANCLASS_FIELD, CANOP_FIELD, {number, Text(name)});
        return at;
    }
    std::uint16_t Int(std::int32_t value) {
        const std::uint16_t at = Reserve();
        Set(at, CANCLASS_CONST, CANOP_CONST, {FLD_INT32, 4, Literal(&value, 4)});
        return at;
    }
    std::uint16_t String(const char* value) {
        const std::uint16_t at = Reserve();
        const auto n = static_cast<std::uint16_t>(std::strlen(value) + 1);
        Set(at, CANCLASS_CONST, CANOP_CONST, {FLD_ZSTRING, n, Text(value)});
        return at;
    }
    const void* Build() {
        buffer_.assign(10, 0);
        const auto total = static_cast<std::uint16_t>(10 + nodes_.size() + literals_.size());
        const std::uint16_t header[5] = {2, total, static_cast<std::uint16_t>(nodes_.size() / 16),
                                         10, static_cast<std::uint16_t>(10 + nodes_.size())};
        std::memcpy(buffer_.data(), header, sizeof header);
        buffer_.insert(buffer_.end(), nodes_.begin(), nodes_.end());
        buffer_.insert(buffer_.end(), literals_.begin(), literals_.end());
        return buffer_.data();
    }

private:
    std::vector<std::uint8_t> nodes_, literals_, buffer_;
};

class FilterTest : public StaticDriverTest {
protected:
    void SetUp() override {
        StaticDriverTest::SetUp();
        CreateSchema();
        ASSERT_EQ(Open(), DBIERR_NONE);
    }
    void TearDown() override {
        for (TableDesc* t : tables_) ReleaseTableDesc(t, Cache());
        StaticDriverTest::TearDown();
    }
    TableDesc* Table(const char* name) {
        TableDesc* t = nullptr;
        EXPECT_EQ(AcquireTableDesc(&t, name, Cache()), DBIERR_NONE);
        if (t) tables_.push_back(t);
        return t;
    }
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
        const std::string text = Sql(e, lead);
        QXStmt* st = CreateStatement(db_);
        std::vector<std::string> rows;
        EXPECT_EQ(st->Prepare(nullptr, 0, text.c_str(), 1, 0), DBIERR_NONE);
        EXPECT_EQ(e.Root()->BindParams(st), DBIERR_NONE);
        EXPECT_EQ(st->Execute(), DBIERR_NONE)
            << text << sqlsim_log_lines(0, SQLSIM_ERROR, nullptr, 0);
        std::uint16_t size = 0;
        if (st->RecordSize(&size) == DBIERR_NONE) {
            std::vector<std::uint8_t> record(size + 1u);
            const FLDDesc* columns = nullptr;
            st->DescribeColumns(&columns);
            st->BindAllColumns(record.data());
            while (st->Fetch(nullptr) == DBIERR_NONE) {
                if (columns[0].type == kMssInt) {
                    std::int32_t v;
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
    std::vector<TableDesc*> tables_;
};

TEST_F(FilterTest, AComparisonAndANullTestAreWrittenWithAMarkerAndRun) {
    TableDesc* family = Table("dbo.family");
    Canonical c;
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
    EXPECT_EQ(Sql(e), "(([k1] = :1) AND [name] IS NOT NULL )");
    EXPECT_EQ(Rows(e, "SELECT name FROM dbo.family WHERE "), (std::vector<std::string>{"two"}));
    // A copy writes the same text.
    CSExpr copy(e, GetExprGen(nullptr, family), &error);
    ASSERT_EQ(error, DBIERR_NONE);
    EXPECT_EQ(Sql(copy), "(([k1] = :1) AND [name] IS NOT NULL )");
}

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
    Sql(e, "", DBIERR_BADMODE);

    // A DATETIME before 1753 is refused by the dialect's value check: capable of nothing.
    std::int32_t date = 0;
    std::uint32_t midnight = 0;
    double stamp = 0;
    LsDateEncode(1, 1, 1700, &date);
    LsTimeEncode(0, 0, 0, &midnight);
    LsTimeStampEncode(date, midnight, &stamp);
    Canonical old;
    const std::uint16_t top = old.Reserve(), value = old.Reserve();
    const std::uint16_t field = old.Field(2, "b");
    old.Set(top, CANCLASS_BINARY, CANOP_EQ, {field, value});
    old.Set(value, CANCLASS_CONST, CANOP_CONST, {FLD_TIMESTAMP, 8, old.Literal(&stamp, 8)});
    CSExpr o(mine, old.Build(), GetExprGen(nullptr, mine), &error);
    ASSERT_EQ(error, DBIERR_NONE);
    EXPECT_EQ(o.Root()->Capable(kCapableServer), 0);
    EXPECT_EQ(o.Root()->Capable(kCapableLocal), 0);
    EXPECT_EQ(static_cast<CSExprNodeBinary*>(o.Root())->Right()->Error(), DBIERR_OUTOFRANGE);

    // Arithmetic over numbers is written; over a string it has no type.
    Canonical sum;
    const std::uint16_t s = sum.Reserve(), add = sum.Reserve();
    sum.Set(s, CANCLASS_BINARY, CANOP_GT, {add, sum.Int(10)});
    sum.Set(add, CANCLASS_BINARY, CANOP_ADD, {sum.Field(1, "a"), sum.Int(1)});
    CSExpr plus(mine, sum.Build(), GetExprGen(nullptr, mine), &error);
    ASSERT_EQ(error, DBIERR_NONE);
    EXPECT_EQ(plus.Root()->Capable(kCapableServer), 1);
    EXPECT_EQ(Sql(plus), "(([a] + :1) > :2)");
}

TEST_F(FilterTest, BuffersThatCannotBeATreeAreRefused) {
    TableDesc* mine = Table("family");
    DBIResult error = DBIERR_NONE;
    Canonical unknown;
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
    loop.Set(self, CANCLASS_UNARY, CANOP_NOT, {self});
    CSExpr l(mine, loop.Build(), GetExprGen(nullptr, mine), &error);
    EXPECT_EQ(error, DBIERR_NOTSUPPORTED);
    Canonical beyond;
    const std::uint16_t b = beyond.Reserve();
    beyond.Set(b, CANCLASS_BINARY, CANOP_AND, {400, 0});
    CSExpr x(mine, beyond.Build(), GetExprGen(nullptr, mine), &error);
    EXPECT_EQ(error, DBIERR_NOTSUPPORTED);
}

} // namespace
