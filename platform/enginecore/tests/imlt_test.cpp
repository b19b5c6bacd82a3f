#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ulmex_test.h"

namespace {

// Entry k of an in-memory table in the typed form of its slot.
template <typename Fn> Fn Entry(ImltTable* t, unsigned k) {
    return reinterpret_cast<Fn>(t->table[k]);
}

#pragma pack(push, 1)
struct Row {
    char name[10];
    std::int16_t indicator;
    std::int32_t number;
};
#pragma pack(pop)

class Imlt : public ::testing::Test {
protected:
    void SetUp() override {
        FLDDesc f[2] = {};
        std::strcpy(f[0].name, "NAME");
        f[0].type = FLD_ZSTRING;
        f[0].units1 = 9;
        f[0].offset = 0;
        f[0].length = 10;
        std::strcpy(f[1].name, "NUMBER");
        f[1].type = FLD_INT32;
        f[1].offset = 12;
        f[1].length = 4;
        f[1].nullOffset = 10;
        ASSERT_EQ(ImltCreateTable(nullptr, "INDEXES", 2, f, 2, &t_), 0);
        for (const Row& r : {Row{"alpha", 0, 1}, Row{"beta", -1, 0}, Row{"", 0, 3}})
            ASSERT_EQ(
                (Entry<ImltInsertFn>(t_, IMLT_Insert)(t_, 0u, static_cast<const void*>(&r), 0u)),
                0);
        ASSERT_EQ(Entry<ImltToBeginFn>(t_, IMLT_ToBegin)(t_), 0);
    }
    void TearDown() override { EXPECT_EQ(Entry<ImltCloseFn>(t_, IMLT_Close)(t_), 0); }
    ImltTable* t_ = nullptr;
};

TEST_F(Imlt, NavigationBookmarksAndBlocks) {
    Row r{};
    RECProps p{};
    ASSERT_EQ((Entry<ImltNextFn>(t_, IMLT_Next)(t_, 0u, static_cast<void*>(&r), &p)), 0);
    EXPECT_STREQ(r.name, "alpha");
    EXPECT_EQ(p.sequenceNumber, 1u);
    char bm[4];
    ASSERT_EQ((Entry<ImltGetBookmarkFn>(t_, IMLT_GetBookmark)(t_, static_cast<void*>(bm))), 0);
    std::int32_t moved = 0;
    EXPECT_EQ((Entry<ImltRelativeFn>(t_, IMLT_Relative)(t_, 5, 0u, static_cast<void*>(&r),
                                                        static_cast<RECProps*>(nullptr), &moved)),
              DBIERR_EOF);
    EXPECT_EQ(moved, 2);
    EXPECT_EQ((Entry<ImltCurrentFn>(t_, IMLT_Current)(t_, 0u, static_cast<void*>(&r),
                                                      static_cast<RECProps*>(nullptr))),
              DBIERR_NOCURRREC);
    ASSERT_EQ(
        (Entry<ImltSetToBookmarkFn>(t_, IMLT_SetToBookmark)(t_, static_cast<const void*>(bm))), 0);
    Entry<ImltCurrentFn>(t_, IMLT_Current)(t_, 0u, static_cast<void*>(&r),
                                           static_cast<RECProps*>(nullptr));
    EXPECT_STREQ(r.name, "alpha");
    Row block[5];
    std::uint32_t n = 5;
    EXPECT_EQ(
        (Entry<ImltReadBlockFn>(t_, IMLT_ReadBlock)(t_, &n, static_cast<void*>(block), 0u, 0u)),
        DBIERR_EOF);
    EXPECT_EQ(n, 2u);
    EXPECT_STREQ(block[0].name, "beta");
    EXPECT_EQ(Entry<ImltPriorFn>(t_, IMLT_Prior)(t_, 0u, static_cast<void*>(&r),
                                                 static_cast<RECProps*>(nullptr)),
              0);
    EXPECT_EQ(r.number, 3);
    std::int32_t count = 0;
    Entry<ImltRecordCountFn>(t_, IMLT_RecordCount)(t_, &count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(reinterpret_cast<DBIResult(ULX_API*)(ImltTable*)>(t_->table[30])(t_),
              DBIERR_NOTSUPPORTED);
}

TEST_F(Imlt, FieldsPropertiesAndBlanks) {
    Row r{};
    ulxw blank = 9;
    std::int32_t value = 0;
    Entry<ImltNextFn>(t_, IMLT_Next)(t_, 0u, static_cast<void*>(&r),
                                     static_cast<RECProps*>(nullptr));
    ASSERT_EQ((Entry<ImltGetFieldFn>(t_, IMLT_GetField)(t_, std::uint16_t{2},
                                                        static_cast<const void*>(&r),
                                                        static_cast<void*>(&value), &blank)),
              0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(blank, 0u);
    Entry<ImltNextFn>(t_, IMLT_Next)(t_, 0u, static_cast<void*>(&r),
                                     static_cast<RECProps*>(nullptr));
    Entry<ImltGetFieldFn>(t_, IMLT_GetField)(t_, std::uint16_t{2}, static_cast<const void*>(&r),
                                             static_cast<void*>(&value), &blank);
    EXPECT_EQ(blank, 1u); // indicator -1
    Entry<ImltNextFn>(t_, IMLT_Next)(t_, 0u, static_cast<void*>(&r),
                                     static_cast<RECProps*>(nullptr));
    char name[10];
    Entry<ImltGetFieldFn>(t_, IMLT_GetField)(t_, std::uint16_t{1}, static_cast<const void*>(&r),
                                             static_cast<void*>(name), &blank);
    EXPECT_EQ(blank, 1u); // all zero bytes
    EXPECT_EQ((Entry<ImltGetFieldFn>(t_, IMLT_GetField)(t_, std::uint16_t{3},
                                                        static_cast<const void*>(&r),
                                                        static_cast<void*>(name), &blank)),
              DBIERR_INVALIDPARAM);
    CURProps props{};
    ASSERT_EQ(Entry<ImltGetPropsFn>(t_, IMLT_GetProps)(t_, &props), 0);
    EXPECT_STREQ(props.tableName, "INDEXES");
    const std::uint16_t fields = props.fieldCount, size = props.recordSize; // packed
    EXPECT_EQ(fields, 2);
    EXPECT_EQ(size, 16);
    char text[32];
    std::uint16_t len = 0;
    ASSERT_EQ((Entry<ImltGetPropFn>(t_, IMLT_GetProp)(
                  t_, std::uint32_t{0x50004}, static_cast<void*>(text), std::uint16_t{32}, &len)),
              0);
    EXPECT_STREQ(text, "INDEXES");
    FLDDesc descs[2];
    Entry<ImltGetFieldDescsFn>(t_, IMLT_GetFieldDescs)(t_, descs);
    EXPECT_STREQ(descs[1].name, "NUMBER");
}

} // namespace
