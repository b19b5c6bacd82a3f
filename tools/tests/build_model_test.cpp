// Both builds are 32-bit: the system's records are byte-packed with 4-byte pointers and handles.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>

TEST(BuildModel, PointersAreFourBytes) {
    EXPECT_EQ(sizeof(void*), 4u);
    EXPECT_EQ(sizeof(std::uintptr_t), 4u);
    EXPECT_EQ(sizeof(long), 4u);
}

TEST(BuildModel, LongDoubleIsX87Extended) {
    EXPECT_EQ(LDBL_MANT_DIG, 64);
    EXPECT_EQ(LDBL_MAX_EXP, 16384);
}

#pragma pack(push, 1)
struct Packed {
    std::uint8_t b;
    std::uint32_t u;
};
#pragma pack(pop)

TEST(BuildModel, PackedRecordsHaveNoPadding) {
    EXPECT_EQ(sizeof(Packed), 5u);
}
