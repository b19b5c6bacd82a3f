#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ulmex_test.h"

namespace {

class QueryTree : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(UlxQtNew(&tree_), 0); }
    void TearDown() override { EXPECT_EQ(UlxQtFree(tree_), 0); }
    QtRoot* tree_ = nullptr;
};

TEST_F(QueryTree, ListCalls) {
    int a = 1, b = 2, c = 3;
    QtCell* list = nullptr;
    ASSERT_NE(ADDELT(tree_, &list, &a), nullptr);
    ADDELT(tree_, &list, &b);
    list = NCONS(tree_, &c, list);
    EXPECT_EQ(LISTLENGTH(list), 3u);
    EXPECT_EQ(list->item, &c);
    EXPECT_EQ(MEMB(&b, list)->item, &b);
    EXPECT_EQ(MEMB(&tree_, list), nullptr);
    QtQueue q{};
    ASSERT_EQ(TCONC(tree_, &q, &a), &q);
    TCONC(tree_, &q, &b);
    EXPECT_EQ(LISTLENGTH(q.head), 2u);
    EXPECT_EQ(q.tail->item, &b);
    EXPECT_EQ(NCONC(list, q.head), list);
    EXPECT_EQ(LISTLENGTH(list), 5u);
    EXPECT_EQ(NCONC(nullptr, list), nullptr); // a null result means failure
    EXPECT_EQ(NCONC(list, nullptr), nullptr);
    EXPECT_EQ(LISTLENGTH(nullptr), 0u);
    auto* zeroed = static_cast<unsigned char*>(QGETM(tree_, 64));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(zeroed[i], 0);
    int junk[40] = {};
    EXPECT_EQ(QGETM(reinterpret_cast<QtRoot*>(junk), 8), nullptr);
}

TEST_F(QueryTree, SortableConstantsRoundTrip) {
    for (std::int32_t v : {0, 1, -1, 123456, -123456, INT32_MIN, INT32_MAX}) {
        QtConstant* c = UlxQtConstant(tree_, QTTYPE_INT32, &v, 4);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->typeCode, QTTYPE_INT32 | (4 << 8));
        EXPECT_EQ((QtConstantValue(c)[0] & 0x80) != 0, v >= 0) << v;
        std::int32_t back = 0;
        ASSERT_EQ(UlxQtConstantRead(c, &back), 0);
        EXPECT_EQ(back, v);
    }
    for (double v : {0.0, 2.5, -2.5, 1e300, -1e-300}) {
        QtConstant* c = UlxQtConstant(tree_, QTTYPE_DOUBLE, &v, 8);
        double back = 0;
        ASSERT_EQ(UlxQtConstantRead(c, &back), 0);
        EXPECT_EQ(back, v);
    }
    const std::int16_t s = 0x0102;
    QtConstant* c = UlxQtConstant(tree_, QTTYPE_INT16, &s, 2);
    EXPECT_EQ(QtConstantValue(c)[0], 0x81); // most significant byte first, top bit set
    EXPECT_EQ(QtConstantValue(c)[1], 0x02);
    const std::uint8_t yes = 1;
    EXPECT_EQ(QtConstantValue(UlxQtConstant(tree_, QTTYPE_BOOL, &yes, 1))[0], 0x81);
}

TEST_F(QueryTree, TypesAndFamilies) {
    FLDDesc fields[2] = {};
    fields[0].type = FLD_ZSTRING;
    fields[0].units1 = 20;
    fields[1].type = FLD_INT32;
    QtTableRef table{};
    table.fieldCount = 2;
    table.fields = fields;
    QtOccurrence occ{&table, 1, nullptr};
    QtFieldRef ref{&occ, 1};
    QtExpr field{QTEXPR_FIELD, 0, nullptr, nullptr, &ref, nullptr, nullptr};
    EXPECT_EQ(TYPEOF(&field), QTTYPE_STRING | (20 << 8));
    EXPECT_EQ(FAMILY(TYPEOF(&field)), 1u);
    QtFieldRef ref2{&occ, 2};
    QtExpr number{QTEXPR_FIELD, 0, nullptr, nullptr, &ref2, nullptr, nullptr};
    QtExpr sum{QTEXPR_OPERATOR, 8, &number, &number, nullptr, nullptr, nullptr};
    EXPECT_EQ(FAMILY(TYPEOF(&sum)), 2u);
    QtFieldRef bad{&occ, 3};
    QtExpr outOfRange{QTEXPR_FIELD, 0, nullptr, nullptr, &bad, nullptr, nullptr};
    EXPECT_EQ(TYPEOF(&outOfRange), 0);
    EXPECT_EQ(FAMILY(QTTYPE_TIMESTAMP), 3u);
    EXPECT_EQ(FAMILY(QTTYPE_BOOL), 4u);
    EXPECT_EQ(FAMILY(QTTYPE_LONG), 2u);
    EXPECT_EQ(FAMILY(0x63), 0u);
}

TEST_F(QueryTree, PatternsSplitAtWildcards) {
    const char text[] = "ab_c%\\%d\\_";
    QtConstant* c = UlxQtConstant(tree_, QTTYPE_PATTERN, text, sizeof text - 1);
    QtCell* pieces = PARSEPATTERN(tree_, c);
    std::vector<std::pair<std::uint32_t, std::string>> got;
    for (QtCell* p = pieces; p; p = p->next) {
        auto* piece = static_cast<QtPiece*>(p->item);
        got.emplace_back(piece->kind, piece->text);
    }
    const std::vector<std::pair<std::uint32_t, std::string>> want{{QTPIECE_LITERAL, "ab"},
                                                                  {QTPIECE_ONE, ""},
                                                                  {QTPIECE_LITERAL, "c"},
                                                                  {QTPIECE_ANY, ""},
                                                                  {QTPIECE_LITERAL, "%d_"}};
    EXPECT_EQ(got, want);
}

} // namespace
