// libFuzzer over the filter-expression checker: the input is read both as a whole buffer (its
// total size set to the input's length) and as byte edits applied to a valid buffer, so that
// runs reach past the header checks. Each is compiled against a SELVANE and a KOREX table and,
// when accepted, judged on a blank record and on one with values.
#include <algorithm>
#include <cstring>

#include "../tests/descriptors.h"
#include "fieldmap.h"
#include "filterexpr.h"
#include "phystypes.h"

namespace {

struct Table {
    ulx::TableSchema schema;
    std::vector<ulx::Record> records;
};

Table MakeTable(std::uint16_t driver, std::vector<FLDDesc> fields) {
    Table t;
    t.schema.driver = driver;
    t.schema.langDriver = "ascii";
    std::uint16_t at = ulx::FirstFieldOffset(driver);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        FLDDesc& f = fields[i];
        f.number = static_cast<std::uint16_t>(i + 1);
        f.name[0] = static_cast<char>('A' + i);
        ulx::CompletePhysical(driver, f);
        f.offset = at;
        at = static_cast<std::uint16_t>(at + f.length);
        t.schema.fields.push_back(f);
    }
    ulx::Record blank(at, ulx::BlankByte(driver)), full = blank;
    const std::int32_t n = 7;
    const double x = 2.5;
    const char text[] = "ab c";
    for (const FLDDesc& f : t.schema.fields) {
        const FLDDesc l = ulx::LogicalViewOf(f);
        const void* v = l.type == FLD_ZSTRING ? static_cast<const void*>(text)
                        : l.type == FLD_FLOAT ? static_cast<const void*>(&x)
                                              : &n;
        if (l.type != FLD_BLOB && l.type != FLD_BCD) ulx::FromLogical(f, v, full.data());
    }
    t.records = {blank, full};
    return t;
}

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// (A = 7) AND (B LIKE 'a%' OR (C / 0) IS NULL) in the 600-byte form.
std::vector<std::uint8_t> ValidBuffer() {
    std::vector<std::uint8_t> b(600, 0);
    Put16(b, 0, 2);
    Put16(b, 2, 600);
    Put16(b, 6, 10);
    Put16(b, 8, 310);
    const std::uint16_t nodes[][6] = {
        {2, CANOP_AND, 16, 64},    {2, CANOP_EQ, 32, 48},     {4, CANOP_FIELD, 1, 0},
        {5, CANOP_CONST, 6, 4, 2}, {2, CANOP_OR, 80, 128},    {2, CANOP_LIKE, 96, 112},
        {4, CANOP_FIELD, 2, 6},    {5, CANOP_CONST, 1, 3, 8}, {1, CANOP_ISBLANK, 144},
        {2, CANOP_DIV, 160, 176},  {4, CANOP_FIELD, 3, 11},   {5, CANOP_CONST, 6, 4, 13},
    };
    std::size_t at = 10;
    for (const auto& n : nodes) {
        Put16(b, at, n[0]);
        Put16(b, at + 4, n[1]);
        for (int w = 0; w < 4; ++w) Put16(b, at + 8 + 2 * w, n[2 + w]);
        at += 16;
    }
    Put16(b, 4, static_cast<std::uint16_t>((at - 10) / 16));
    const char literals[] = "A\0\7\0\0\0B\0a%\0C\0";
    std::memcpy(b.data() + 310, literals, sizeof literals);
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Table kTables[] = {
        MakeTable(DRIVER_SELVANE, {Typed(0x10B), Typed(0x101, 8), Typed(0x105), Typed(0x102),
                                   Typed(0x106), Typed(0x111, 10, 2)}),
        MakeTable(DRIVER_KOREX,
                  {Typed(0x202, 6), Typed(0x201, 8), Typed(0x206, 10, 2), Typed(0x204)}),
    };
    static const std::vector<std::uint8_t> kValid = ValidBuffer();
    const auto run = [](const std::vector<std::uint8_t>& buffer) {
        int accepted = 0;
        for (const Table& t : kTables) {
            const auto bind = [&](std::uint16_t number, const char* name) {
                const std::uint16_t f = *name ? ulx::TableFieldNamed(t.schema, name)
                                        : number <= t.schema.fields.size() ? number
                                                                           : 0;
                return f - 1;
            };
            std::shared_ptr<const ulx::FilterExpression> fx;
            if (ulx::FilterExpression::Compile(buffer.data(), t.schema, bind, fx)) continue;
            ++accepted;
            for (const ulx::Record& r : t.records) fx->Accepts(t.schema, r.data(), r.size());
        }
        return accepted;
    };
    static const bool kSeedAccepted = run(kValid) == 2;
    if (!kSeedAccepted) __builtin_trap(); // the edits would start from a refused buffer
    if (size >= 4 && size <= 65535) {
        std::vector<std::uint8_t> whole(data, data + size);
        Put16(whole, 2, static_cast<std::uint16_t>(size));
        run(whole);
    }
    std::vector<std::uint8_t> edited = kValid;
    for (std::size_t i = 0; i + 3 <= size; i += 3)
        edited[(data[i] | data[i + 1] << 8) % edited.size()] ^= data[i + 2];
    Put16(edited, 2,
          static_cast<std::uint16_t>(
              std::min<std::size_t>(edited[2] | edited[3] << 8, edited.size())));
    run(edited);
    return 0;
}
