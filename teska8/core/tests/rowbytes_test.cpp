// The row byte format: images byte by byte, rows rebuilt from them, and images from outside
// that break the format.
#include "ROWBYTES.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void* ZeroAlloc(size_t cb) {
    return std::calloc(1, cb ? cb : 1);
}

void* NoMemory(size_t) {
    return nullptr;
}

Bytes Image(std::vector<SPropValue> props) {
    const SRow row = {0, static_cast<ULONG>(props.size()), props.data()};
    Bytes image(rowbytes::ImageSize(row), 0xEE);
    rowbytes::WriteImage(row, image.data());
    return image;
}

// Little-endian words and raw bytes, for images written by hand.
struct Builder {
    Bytes b;
    Builder& U32(uint32_t u) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
        return *this;
    }
    Builder& U16(uint16_t u) {
        b.push_back(static_cast<uint8_t>(u));
        b.push_back(static_cast<uint8_t>(u >> 8));
        return *this;
    }
    Builder& Text(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

SPropValue Prop(ULONG ulTag) {
    SPropValue v{};
    v.ulPropTag = ulTag;
    return v;
}

SPropValue Text(ULONG ulTag, const char* lpsz) {
    SPropValue v = Prop(ulTag);
    v.Value.lpszA = const_cast<char*>(lpsz);
    return v;
}

SPropValue Long(ULONG ulTag, LONG l) {
    SPropValue v = Prop(ulTag);
    v.Value.l = l;
    return v;
}

// A multi-valued property over an array the test owns.
template <class T> SPropValue Multi(ULONG ulTag, std::vector<T>& values) {
    SPropValue v = Prop(ulTag);
    v.Value.bin.cb = static_cast<ULONG>(values.size());
    v.Value.bin.lpb = reinterpret_cast<BYTE*>(values.data());
    return v;
}

struct Rebuilt {
    explicit Rebuilt(const Bytes& image)
        : r(rowbytes::ReadImage(image.data(), image.size(), ZeroAlloc)) {}
    ~Rebuilt() { std::free(r.lpRow); }
    Rebuilt(const Rebuilt&) = delete;
    Rebuilt& operator=(const Rebuilt&) = delete;
    rowbytes::ReadResult r;
};

constexpr ULONG kName = 0x3001001E;

TEST(RowImage, OneTextOfThreeCharacters) {
    const Bytes image = Image({Text(kName, "abc")});
    EXPECT_EQ(image, Builder().U32(23).U32(1).U32(15).U32(kName).U32(3).Text("abc").b);
    Rebuilt back(image);
    ASSERT_NE(back.r.lpRow, nullptr);
    ASSERT_EQ(back.r.lpRow->cValues, 1u);
    EXPECT_EQ(back.r.lpRow->lpProps[0].ulPropTag, kName);
    EXPECT_STREQ(back.r.lpRow->lpProps[0].Value.lpszA, "abc");
}

TEST(RowImage, RecordsFollowEachOtherWithoutPadding) {
    SPropValue shortValue = Prop(0x66000002);
    shortValue.Value.i = -2;
    const Bytes image = Image({shortValue, Long(0x66010003, 0x01020304)});
    EXPECT_EQ(image, Builder()
                         .U32(30)
                         .U32(2)
                         .U32(10)
                         .U32(0x66000002)
                         .U16(0xFFFE)
                         .U32(12)
                         .U32(0x66010003)
                         .U32(0x01020304)
                         .b);
    Rebuilt back(image);
    ASSERT_NE(back.r.lpRow, nullptr);
    EXPECT_EQ(back.r.lpRow->lpProps[0].Value.i, -2);
    EXPECT_EQ(back.r.lpRow->lpProps[1].Value.l, 0x01020304);
}

TEST(RowImage, BinariesNeverTravel) {
    BYTE ab[4] = {1, 2, 3, 4};
    SPropValue entryId = Prop(0x0FFF0102), key = Prop(0x0FF60102);
    entryId.Value.bin = {4, ab};
    key.Value.bin = {4, ab};
    const Bytes image = Image({entryId, key});
    EXPECT_EQ(image, Builder().U32(8).U32(0).b);
    Rebuilt back(image);
    ASSERT_NE(back.r.lpRow, nullptr);
    EXPECT_EQ(back.r.lpRow->cValues, 0u);
}

TEST(RowImage, MultiValuedTextsAreCountedAndEachLengthPrefixed) {
    std::vector<char*> texts = {const_cast<char*>("a"), const_cast<char*>("bc")};
    const ULONG ulTag = 0x6602101E;
    const Bytes image = Image({Multi(ulTag, texts)});
    EXPECT_EQ(
        image,
        Builder().U32(31).U32(1).U32(23).U32(ulTag).U32(2).U32(1).Text("a").U32(2).Text("bc").b);
    Rebuilt back(image);
    ASSERT_NE(back.r.lpRow, nullptr);
    const SPropValue& p = back.r.lpRow->lpProps[0];
    ASSERT_EQ(p.Value.bin.cb, 2u);
    auto* rglpsz = reinterpret_cast<char**>(p.Value.bin.lpb);
    EXPECT_STREQ(rglpsz[0], "a");
    EXPECT_STREQ(rglpsz[1], "bc");
}

TEST(RowImage, AMultiValuedLongIsDirectlyFollowedByTheNextRecord) {
    std::vector<LONG> values = {1, -1, 7};
    const Bytes image = Image({Multi(0x66031003, values), Long(0x66040003, 9)});
    ASSERT_EQ(image.size(), 8u + 24 + 12);
    EXPECT_EQ(Bytes(image.begin() + 8, image.begin() + 12), Builder().U32(24).b);
    EXPECT_EQ(Bytes(image.begin() + 32, image.begin() + 36), Builder().U32(12).b);
    Rebuilt back(image);
    ASSERT_NE(back.r.lpRow, nullptr);
    const auto* rgl = reinterpret_cast<const LONG*>(back.r.lpRow->lpProps[0].Value.bin.lpb);
    EXPECT_EQ(rgl[1], -1);
    EXPECT_EQ(back.r.lpRow->lpProps[1].Value.l, 9);
}

TEST(RowImage, AnEmptyTextRebuildsToAnEmptyText) {
    const Bytes image = Image({Text(kName, "")});
    EXPECT_EQ(image, Builder().U32(20).U32(1).U32(12).U32(kName).U32(0).b);
    Rebuilt back(image);
    ASSERT_NE(back.r.lpRow, nullptr);
    EXPECT_STREQ(back.r.lpRow->lpProps[0].Value.lpszA, "");
}

TEST(RowImage, EveryListedTypeComesBackAsItWas) {
    char16_t szWide[] = u"w\u00e9";
    std::vector<char16_t*> wides = {szWide, szWide};
    GUID guid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    std::vector<GUID> guids = {guid, guid};
    std::vector<double> doubles = {0.5, -2.25};
    std::vector<short> shorts = {3, -4};
    SPropValue dbl = Prop(0x66050005), cls = Prop(0x66060048), wide = Prop(0x6607001F),
               flag = Prop(0x6608000B);
    dbl.Value.dbl = 1.5;
    cls.Value.lpguid = &guid;
    wide.Value.lpszW = reinterpret_cast<decltype(wide.Value.lpszW)>(szWide);
    flag.Value.i = 1;
    const Bytes image =
        Image({dbl, cls, wide, flag, Multi(0x6609101F, wides), Multi(0x660A1048, guids),
               Multi(0x660B1005, doubles), Multi(0x660C1002, shorts)});
    Rebuilt back(image);
    ASSERT_NE(back.r.lpRow, nullptr);
    ASSERT_EQ(back.r.lpRow->cValues, 8u);
    // The rebuilt row writes the same image, and its values lie where they can be read.
    std::vector<SPropValue> again(back.r.lpRow->lpProps, back.r.lpRow->lpProps + 8);
    EXPECT_EQ(Image(again), image);
    EXPECT_EQ(again[0].Value.dbl, 1.5);
    EXPECT_EQ(std::memcmp(again[1].Value.lpguid, &guid, sizeof guid), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again[6].Value.bin.lpb) % 8, 0u);
}

TEST(RowImage, ARecordOfAnUnlistedTypeKeepsItsTagWithoutValue) {
    const Bytes image = Builder()
                            .U32(8 + 12 + 12)
                            .U32(2)
                            .U32(12)
                            .U32(0x66000014)
                            .U32(0x55555555)
                            .U32(12)
                            .U32(0x66010003)
                            .U32(5)
                            .b;
    Rebuilt back(image);
    ASSERT_NE(back.r.lpRow, nullptr);
    EXPECT_EQ(back.r.cUnlisted, 1u);
    EXPECT_EQ(back.r.lpRow->lpProps[0].ulPropTag, 0x66000014u);
    EXPECT_EQ(back.r.lpRow->lpProps[0].Value.bin.cb, 0u);
    EXPECT_EQ(back.r.lpRow->lpProps[0].Value.bin.lpb, nullptr);
    EXPECT_EQ(back.r.lpRow->lpProps[1].Value.l, 5);
}

TEST(RowImage, NoMemoryGivesNoRowButIsNoFault) {
    const Bytes image = Image({Text(kName, "abc")});
    const rowbytes::ReadResult r = rowbytes::ReadImage(image.data(), image.size(), NoMemory);
    EXPECT_EQ(r.lpRow, nullptr);
    EXPECT_FALSE(r.fMalformed);
}

// Images that break the format, each at the edge of what a well-formed one may be.
TEST(RowImage, MalformedImagesGiveNoRow) {
    const Bytes text = Image({Text(kName, "abc")});
    Bytes longer = text;
    longer.push_back(0);
    struct Case {
        const char* lpszWhat;
        Bytes image;
        size_t cbBlock;
    } cases[] = {
        {"head cut short", Builder().U32(8).b, 4},
        {"total beyond the block", text, text.size() - 1},
        {"total below the head", Builder().U32(7).U32(0).b, 8},
        {"more records than the total can hold", Builder().U32(16).U32(2).U32(8).U32(0x66000001).b,
         16},
        {"record size below its head", Builder().U32(16).U32(1).U32(7).U32(0x66000001).b, 16},
        {"record size zero", Builder().U32(16).U32(1).U32(0).U32(0x66000001).b, 16},
        {"record beyond the total", Builder().U32(20).U32(1).U32(13).U32(0x66000003).U32(1).b, 20},
        {"long record one byte long",
         Builder().U32(21).U32(1).U32(13).U32(0x66000003).U32(1).Text("x").b, 21},
        {"long record one byte short",
         Builder().U32(19).U32(1).U32(11).U32(0x66000003).Text("xyz").b, 19},
        {"text longer than its record",
         Builder().U32(23).U32(1).U32(15).U32(kName).U32(4).Text("abc").b, 23},
        {"text shorter than its record",
         Builder().U32(23).U32(1).U32(15).U32(kName).U32(2).Text("abc").b, 23},
        {"odd length of a wide text",
         Builder().U32(23).U32(1).U32(15).U32(0x6600001F).U32(3).Text("abc").b, 23},
        {"array count beyond its record",
         Builder().U32(24).U32(1).U32(16).U32(0x66001003).U32(2).U32(1).b, 24},
        {"text array count beyond its record",
         Builder().U32(24).U32(1).U32(16).U32(0x6600101E).U32(2).U32(0).b, 24},
        {"text array length beyond its record",
         Builder().U32(25).U32(1).U32(17).U32(0x6600101E).U32(1).U32(2).Text("a").b, 25},
        {"bytes behind the last record",
         [&] {
             Bytes b = longer;
             b[0] = static_cast<uint8_t>(b.size());
             return b;
         }(),
         longer.size()},
        {"guid record cut", Builder().U32(23).U32(1).U32(15).U32(0x66000048).Text("0123456").b, 23},
    };
    for (const Case& c : cases) {
        const rowbytes::ReadResult r = rowbytes::ReadImage(c.image.data(), c.cbBlock, ZeroAlloc);
        EXPECT_TRUE(r.fMalformed) << c.lpszWhat;
        EXPECT_EQ(r.lpRow, nullptr) << c.lpszWhat;
    }
    // The same images at their right sizes are read.
    Rebuilt good(text);
    EXPECT_NE(good.r.lpRow, nullptr);
    EXPECT_TRUE(rowbytes::ReadImage(nullptr, 8, ZeroAlloc).fMalformed);
}

TEST(RowImage, AnImageNeedNotFillItsBlock) {
    Bytes block = Image({Text(kName, "abc")});
    block.resize(block.size() + 5, 0xCC);
    Rebuilt back(block);
    ASSERT_NE(back.r.lpRow, nullptr);
    EXPECT_STREQ(back.r.lpRow->lpProps[0].Value.lpszA, "abc");
}

} // namespace
