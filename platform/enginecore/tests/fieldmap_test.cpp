// Field maps on desktop cursors of both drivers: which fields a map shows, the mapped record,
// writes through it, and what a map leaves alone.
#include <cstdint>
#include <string>
#include <vector>

#include "desktopfixture.h"

namespace {

FLDDesc Named(const char* name, std::uint16_t number = 0) {
    FLDDesc e{};
    std::strncpy(e.name, name, sizeof e.name - 1);
    e.number = number;
    return e;
}
FLDDesc Numbered(std::uint16_t number) {
    FLDDesc e{};
    e.number = number;
    return e;
}

struct Row {
    std::int32_t id;
    const char* name;
    std::int32_t qty;
    const char* city;
};

// The table (ID, NAME, QTY, CIT\xC9) with NAME required and an index on the city; SELVANE's ID
// is an AUTOINC under a primary index.
class MappedCursor : public DesktopDb, public ::testing::WithParamInterface<const char*> {
protected:
    static constexpr const char* kCity = "CIT\xC9"; // a native letter off ASCII

    bool Korex() const { return std::strcmp(GetParam(), "KOREX") == 0; }
    const char* Name() const { return Korex() ? "t.kof" : "t.db"; }
    std::uint16_t FirstOffset() const { return Korex() ? 1 : 0; }

    CursorObj* Table(std::vector<Row> rows) {
        std::vector<IDXDesc> xs;
        IDXDesc byCity{};
        std::strcpy(byCity.name, "byCity");
        std::strcpy(byCity.tagName, Korex() ? "BYCITY" : "");
        byCity.maintained = 1;
        byCity.fieldCount = 1;
        byCity.keyFields[0] = 4;
        xs.push_back(byCity);
        if (!Korex()) {
            IDXDesc primary{};
            primary.primary = 1;
            primary.fieldCount = 1;
            primary.keyFields[0] = 1;
            xs.push_back(primary);
        }
        VCHKDesc required{};
        required.fieldNumber = 2;
        required.required = 1;
        EXPECT_EQ(Create(Name(),
                         {Field("ID", FLD_INT32, 0, 0, Korex() ? 0 : FLDST_AUTOINC),
                          Field("NAME", FLD_ZSTRING, 10), Field("QTY", FLD_INT32),
                          Field(kCity, FLD_ZSTRING, 8)},
                         GetParam(), 0, xs, {required}),
                  0);
        CursorObj* c = OpenOk(Name(), XLT_LOGICAL);
        for (const Row& r : rows) {
            std::vector<std::uint8_t> rec(RecordSize(c));
            DbiInitRecord(c, rec.data());
            Put(c, 1, rec, r.id);
            PutText(c, 2, rec, r.name);
            Put(c, 3, rec, r.qty);
            PutText(c, 4, rec, r.city);
            EXPECT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
        }
        return c;
    }
    // Numbers are INT32 in SELVANE and FLOAT (the numeric type's logical form) in KOREX.
    void Put(CursorObj* c, std::uint16_t n, std::vector<std::uint8_t>& rec, std::int32_t v) const {
        double f = v;
        ASSERT_EQ(DbiPutField(c, n, rec.data(), Korex() ? static_cast<void*>(&f) : &v), 0);
    }
    static void PutText(CursorObj* c, std::uint16_t n, std::vector<std::uint8_t>& rec,
                        const char* text) {
        char v[16] = {};
        std::strncpy(v, text, sizeof v - 1);
        ASSERT_EQ(DbiPutField(c, n, rec.data(), v), 0);
    }
    std::int32_t Number(CursorObj* c, std::uint16_t n, std::vector<std::uint8_t>& rec) const {
        std::int32_t v = -1;
        double f = -1;
        EXPECT_EQ(DbiGetField(c, n, rec.data(), Korex() ? static_cast<void*>(&f) : &v, nullptr), 0);
        return Korex() ? static_cast<std::int32_t>(f) : v;
    }
    static std::string Text(CursorObj* c, std::uint16_t n, std::vector<std::uint8_t>& rec) {
        char v[256] = {};
        EXPECT_EQ(DbiGetField(c, n, rec.data(), v, nullptr), 0);
        return v;
    }
    static bool Blank(CursorObj* c, std::uint16_t n, std::vector<std::uint8_t>& rec) {
        std::uint32_t b = 0;
        EXPECT_EQ(DbiGetField(c, n, rec.data(), nullptr, &b), 0);
        return b != 0;
    }
    static DBIResult Map(CursorObj* c, std::vector<FLDDesc> entries) {
        return DbiSetFieldMap(c, static_cast<std::uint16_t>(entries.size()),
                              entries.empty() ? nullptr : entries.data());
    }
    static std::vector<FLDDesc> Descs(CursorObj* c, std::uint32_t xlt) {
        CURProps p{};
        EXPECT_EQ(DbiGetCursorProps(c, &p), 0);
        EXPECT_EQ(DbiSetProp(c, 0x50005, xlt), 0);
        std::vector<FLDDesc> out(p.fieldCount);
        EXPECT_EQ(DbiGetFieldDescs(c, out.data()), 0);
        EXPECT_EQ(DbiSetProp(c, 0x50005, XLT_LOGICAL), 0);
        return out;
    }
    // The values of field n over a scan, numbers or texts as the field holds them.
    std::vector<std::int32_t> Scan(CursorObj* c, std::uint16_t n) const {
        std::vector<std::int32_t> out;
        std::vector<std::uint8_t> rec(RecordSize(c));
        EXPECT_EQ(DbiSetToBegin(c), 0);
        while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) out.push_back(Number(c, n, rec));
        return out;
    }
    // Stands on the record with this ID, reading it through an unmapped cursor's numbering.
    std::vector<std::uint8_t> Seek(CursorObj* plain, CursorObj* c, std::int32_t id) {
        std::vector<std::uint8_t> probe(RecordSize(plain)), rec(RecordSize(c));
        EXPECT_EQ(DbiSetToBegin(plain), 0);
        while (DbiGetNextRecord(plain, 0, probe.data(), nullptr) == 0)
            if (Number(plain, 1, probe) == id) {
                std::uint8_t bookmark[4];
                EXPECT_EQ(UlxGetBookmark(plain, bookmark), 0);
                EXPECT_EQ(UlxSetToBookmark(c, bookmark), 0);
                EXPECT_EQ(DbiGetRecord(c, 0, rec.data(), nullptr), 0);
                return rec;
            }
        ADD_FAILURE() << "no record " << id;
        return rec;
    }
};

const std::vector<Row> kRows = {
    {1, "ann", 2, "b"}, {2, "bob", 3, "c"}, {3, "cy", 3, "a"},
    {4, "dee", 4, "b"}, {5, "eve", 6, "d"}, {6, "fay", 8, "c"},
};

TEST_P(MappedCursor, EntriesAreResolvedAgainstTheTableFields) {
    CursorObj* c = Table(kRows);
    FLDDesc ignored = Numbered(2);
    ignored.type = 0x9999;
    ignored.offset = 500;
    ignored.length = 3;
    struct Case {
        const char* what;
        std::vector<FLDDesc> entries;
        DBIResult rc;
        std::vector<std::string> names; // the fields shown afterwards
    };
    const std::vector<Case> cases = {
        {"names without regard to case", {Named("cit\xE9"), Named("Name")}, 0, {kCity, "NAME"}},
        {"numbers", {Numbered(4), Numbered(1)}, 0, {kCity, "ID"}},
        {"a name before its number", {Named("NAME", 4)}, 0, {"NAME"}},
        {"empty entries skipped", {Numbered(3), FLDDesc{}, FLDDesc{}}, 0, {"QTY"}},
        {"type, offset and length ignored", {ignored}, 0, {"NAME"}},
        {"a field twice", {Numbered(2), Named("name")}, 0, {"NAME", "NAME"}},
        {"no entries clear the map", {}, 0, {"ID", "NAME", "QTY", kCity}},
        {"an unknown name", {Named("NOPE")}, DBIERR_INVALIDPARAM, {"QTY"}},
        {"a number past the fields", {Numbered(5)}, DBIERR_INVALIDPARAM, {"QTY"}},
        {"a bad entry after good ones", {Numbered(1), Named("x")}, DBIERR_INVALIDPARAM, {"QTY"}},
        {"only empty entries", {FLDDesc{}}, DBIERR_INVALIDPARAM, {"QTY"}},
        {"more fields than a record holds",
         std::vector<FLDDesc>(256, Numbered(2)),
         DBIERR_INVALIDPARAM,
         {"QTY"}},
    };
    std::vector<FLDDesc> tableFields;
    ASSERT_EQ(Map(c, {}), 0);
    tableFields = Descs(c, XLT_PHYSICAL);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(Map(c, {Named("QTY")}), 0); // a map that each case replaces, or keeps
        ASSERT_EQ(Map(c, k.entries), k.rc);
        const auto physical = Descs(c, XLT_PHYSICAL), logical = Descs(c, XLT_LOGICAL);
        ASSERT_EQ(physical.size(), k.names.size());
        std::uint16_t at = FirstOffset(), logicalAt = 0;
        for (std::size_t i = 0; i < physical.size(); ++i) {
            EXPECT_STREQ(physical[i].name, k.names[i].c_str());
            EXPECT_EQ(+physical[i].number, i + 1);
            EXPECT_EQ(+logical[i].number, i + 1);
            EXPECT_EQ(+physical[i].offset, at);
            EXPECT_EQ(+logical[i].offset, logicalAt);
            for (const FLDDesc& t : tableFields)
                if (std::strcmp(t.name, physical[i].name) == 0) {
                    EXPECT_EQ(+physical[i].type, +t.type); // the table field's own descriptor
                    EXPECT_EQ(+physical[i].length, +t.length);
                }
            at = static_cast<std::uint16_t>(at + physical[i].length);
            logicalAt = static_cast<std::uint16_t>(logicalAt + logical[i].length);
        }
        CURProps p{};
        ASSERT_EQ(DbiGetCursorProps(c, &p), 0);
        EXPECT_EQ(+p.recordSize, at);
        EXPECT_EQ(+p.physicalRecordSize, at);
        EXPECT_EQ(+p.fieldMapped, k.names.size() == 4 ? 0 : 1);
    }
}

TEST_P(MappedCursor, ReadsGiveTheMappedRecord) {
    CursorObj* plain = Table(kRows);
    CursorObj* c = OpenOk(Name(), XLT_LOGICAL);
    ASSERT_EQ(Map(c, {Named(kCity), Numbered(3)}), 0);
    const std::uint16_t size = RecordSize(c);
    std::vector<FLDDesc> mapped = Descs(c, XLT_PHYSICAL), whole = Descs(plain, XLT_PHYSICAL);

    // Each mapped field holds the stored field's physical bytes; KOREX keeps its status byte.
    std::vector<std::uint8_t> rec(size), full(RecordSize(plain));
    ASSERT_EQ(DbiSetToBegin(plain), 0);
    ASSERT_EQ(DbiSetToBegin(c), 0);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.id);
        ASSERT_EQ(DbiGetNextRecord(plain, 0, full.data(), nullptr), 0);
        ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
        EXPECT_EQ(Text(c, 1, rec), r.city);
        EXPECT_EQ(Number(c, 2, rec), r.qty);
        EXPECT_EQ(std::memcmp(rec.data() + mapped[0].offset, full.data() + whole[3].offset,
                              whole[3].length),
                  0);
        EXPECT_EQ(std::memcmp(rec.data() + mapped[1].offset, full.data() + whole[2].offset,
                              whole[2].length),
                  0);
        if (Korex()) {
            EXPECT_EQ(rec[0], full[0]); // the status byte
        }
    }
    EXPECT_EQ(DbiGetField(c, 3, rec.data(), nullptr, nullptr), DBIERR_INVALIDPARAM);

    // Block reads lie the mapped size apart, the last one partial.
    std::vector<std::uint8_t> block(size * 4u, 0xEE);
    ASSERT_EQ(DbiSetToBegin(c), 0);
    std::uint32_t count = 4;
    ASSERT_EQ(DbiReadBlock(c, &count, block.data()), 0);
    count = 4;
    ASSERT_EQ(DbiReadBlock(c, &count, block.data()), DBIERR_EOF);
    ASSERT_EQ(count, 2u);
    std::vector<std::uint8_t> second(block.begin() + size, block.begin() + 2 * size);
    EXPECT_EQ(Number(c, 2, second), 8);

    // A blank record of the mapped size; KOREX blanks its status byte too.
    std::vector<std::uint8_t> init(size + 1, 0xEE);
    ASSERT_EQ(DbiInitRecord(c, init.data()), 0);
    for (std::uint16_t i = 0; i < size; ++i) EXPECT_EQ(init[i], Korex() ? ' ' : 0) << i;
    EXPECT_EQ(init[size], 0xEE);
}

TEST_P(MappedCursor, WritesChangeOnlyTheMappedFields) {
    CursorObj* plain = Table(kRows);
    CursorObj* c = OpenOk(Name(), XLT_LOGICAL);
    ASSERT_EQ(Map(c, {Named("QTY"), Named("NAME")}), 0);

    // A modify keeps the stored values of the fields the map hides.
    std::vector<std::uint8_t> rec = Seek(plain, c, 2);
    Put(c, 1, rec, 99);
    PutText(c, 2, rec, "zed");
    ASSERT_EQ(DbiModifyRecord(c, rec.data(), 0), 0);
    std::vector<std::uint8_t> full = Seek(plain, plain, 2);
    EXPECT_EQ(Text(plain, 2, full), "zed");
    EXPECT_EQ(Number(plain, 3, full), 99);
    EXPECT_EQ(Text(plain, 4, full), "c");

    // An insert blanks them, and an AUTOINC among them still gets its value.
    ASSERT_EQ(DbiInitRecord(c, rec.data()), 0);
    Put(c, 1, rec, 7);
    PutText(c, 2, rec, "gus");
    ASSERT_EQ(DbiInsertRecord(c, 0, rec.data()), 0);
    std::uint8_t bookmark[4];
    ASSERT_EQ(UlxGetBookmark(c, bookmark), 0);
    ASSERT_EQ(UlxSetToBookmark(plain, bookmark), 0);
    std::vector<std::uint8_t> added(RecordSize(plain));
    ASSERT_EQ(DbiGetRecord(plain, 0, added.data(), nullptr), 0);
    EXPECT_EQ(Text(plain, 2, added), "gus");
    EXPECT_EQ(Number(plain, 3, added), 7);
    EXPECT_TRUE(Blank(plain, 4, added));
    if (Korex()) {
        EXPECT_TRUE(Blank(plain, 1, added));
    } else {
        EXPECT_EQ(Number(plain, 1, added), 7); // after the six stored IDs
    }

    // A shown AUTOINC comes back in the caller's buffer.
    if (!Korex()) {
        ASSERT_EQ(Map(c, {Named("NAME"), Named("ID")}), 0);
        std::vector<std::uint8_t> r(RecordSize(c));
        ASSERT_EQ(DbiInitRecord(c, r.data()), 0);
        PutText(c, 1, r, "hal");
        ASSERT_EQ(DbiInsertRecord(c, 0, r.data()), 0);
        EXPECT_EQ(Number(c, 2, r), 8);
    }

    // Required fields are checked on the whole record, hidden ones included.
    ASSERT_EQ(Map(c, {Named("QTY")}), 0);
    std::vector<std::uint8_t> q(RecordSize(c));
    ASSERT_EQ(DbiInitRecord(c, q.data()), 0);
    Put(c, 1, q, 5);
    EXPECT_EQ(DbiInsertRecord(c, 0, q.data()), DBIERR_REQDERR);

    // A delete copies the mapped record out.
    q = Seek(plain, c, 4);
    std::vector<std::uint8_t> gone(q.size(), 0xEE);
    ASSERT_EQ(DbiDeleteRecord(c, gone.data()), 0);
    EXPECT_EQ(gone, q);
    EXPECT_EQ(Number(c, 1, gone), 4);
}

TEST_P(MappedCursor, IndexKeyFieldsAreRenumberedIntoTheMap) {
    CursorObj* c = Table(kRows);
    ASSERT_EQ(DbiSwitchToIndex(&c, "byCity", "BYCITY", 0, 0), 0);
    struct Case {
        std::vector<FLDDesc> entries;
        std::uint16_t cityKey, idKey; // the key field of byCity and of SELVANE's primary index
    };
    for (const Case& k : {Case{{}, 4, 1}, Case{{Named(kCity), Named("NAME")}, 1, 0x8001},
                          Case{{Named("NAME")}, 0x8004, 0x8001},
                          Case{{Numbered(2), Numbered(1), Numbered(4)}, 3, 2}}) {
        SCOPED_TRACE(k.cityKey);
        ASSERT_EQ(Map(c, k.entries), 0);
        IDXDesc current{};
        ASSERT_EQ(DbiGetIndexDesc(c, 0, &current), 0);
        EXPECT_EQ(+current.keyFields[0], k.cityKey);
        CURProps p{};
        ASSERT_EQ(DbiGetCursorProps(c, &p), 0);
        std::vector<IDXDesc> all(p.indexCount);
        ASSERT_EQ(DbiGetIndexDescs(c, all.data()), 0);
        for (const IDXDesc& x : all) {
            EXPECT_EQ(+x.keyFields[0], x.primary ? k.idKey : k.cityKey);
            IDXDesc one{};
            ASSERT_EQ(DbiGetIndexDesc(c, x.indexId, &one), 0);
            EXPECT_EQ(+one.keyFields[0], +x.keyFields[0]);
        }
    }
}

CursorObj* filterCursor = nullptr;
std::uint16_t filterQty = 0; // the quantity's number in the filter cursor's layout

// Accepts records with an even quantity, reading them in the cursor's own layout; the client
// data says the quantity is a FLOAT.
std::uint32_t ULX_API EvenQty(std::uint32_t isFloat, void* record, std::uint32_t) {
    std::int32_t q = 0;
    double f = 0;
    if (DbiGetField(filterCursor, filterQty, record, isFloat ? static_cast<void*>(&f) : &q,
                    nullptr))
        return 0;
    return (isFloat ? static_cast<std::int32_t>(f) : q) % 2 == 0;
}

TEST_P(MappedCursor, RangesFiltersAndTheIndexStay) {
    CursorObj* c = Table(kRows);
    ASSERT_EQ(DbiSwitchToIndex(&c, "byCity", "BYCITY", 0, 0), 0);
    std::vector<std::uint8_t> low(RecordSize(c)), high(RecordSize(c));
    DbiInitRecord(c, low.data());
    DbiInitRecord(c, high.data());
    PutText(c, 4, low, "b");
    PutText(c, 4, high, "c");
    ASSERT_EQ(DbiSetRange(c, 0, 1, 0, low.data(), 1, 1, 0, high.data(), 1), 0);
    filterCursor = c;
    filterQty = 3;
    void* filter = nullptr;
    ASSERT_EQ(DbiAddFilter(c, Korex(), 1, 0, nullptr, reinterpret_cast<void*>(&EvenQty), &filter),
              0);
    ASSERT_EQ(DbiActivateFilter(c, filter), 0);
    const std::vector<std::int32_t> want = {2, 4, 8}; // cities b, b, c inside b..c
    ASSERT_EQ(Scan(c, 3), want);

    ASSERT_EQ(Map(c, {Named("QTY"), Named("NAME")}), 0);
    filterQty = 1;
    EXPECT_EQ(Scan(c, 1), want);
    std::int32_t count = 0;
    ASSERT_EQ(DbiGetRecordCount(c, &count), 0);
    EXPECT_EQ(count, 3);
    IDXDesc current{};
    ASSERT_EQ(DbiGetIndexDesc(c, 0, &current), 0);
    EXPECT_STREQ(Korex() ? current.tagName : current.name, Korex() ? "BYCITY" : "byCity");

    // Record-form keys given after the map are records of the mapped layout.
    ASSERT_EQ(Map(c, {Named(kCity), Named("QTY")}), 0);
    filterQty = 2;
    std::vector<std::uint8_t> key(RecordSize(c));
    DbiInitRecord(c, key.data());
    PutText(c, 1, key, "c");
    ASSERT_EQ(DbiSetRange(c, 0, 1, 0, key.data(), 1, 1, 0, key.data(), 1), 0);
    EXPECT_EQ(Scan(c, 2), (std::vector<std::int32_t>{8}));
    ASSERT_EQ(DbiSetRange(c, 0, 0, 0, nullptr, 1, 0, 0, nullptr, 1), 0);
    PutText(c, 1, key, "bz");
    ASSERT_EQ(UlxSetToKey(c, 2, 0, 0, 0, key.data()), 0);
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    EXPECT_EQ(Text(c, 1, rec), "c");
    EXPECT_EQ(Number(c, 2, rec), 8); // the odd "bob" before it fails the filter
    filterCursor = nullptr;
}

TEST_P(MappedCursor, ClonesBookmarksAndClearingKeepThePlace) {
    CursorObj* c = Table(kRows);
    ASSERT_EQ(Map(c, {Named("NAME")}), 0);
    std::vector<std::uint8_t> rec(RecordSize(c));
    ASSERT_EQ(DbiSetToBegin(c), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    std::uint8_t bookmark[4];
    ASSERT_EQ(UlxGetBookmark(c, bookmark), 0);

    CursorObj* k = nullptr;
    ASSERT_EQ(UlxCloneCursor(c, 0, 0, &k), 0);
    open_.push_back(k);
    EXPECT_EQ(RecordSize(k), RecordSize(c));
    std::vector<std::uint8_t> next(RecordSize(k));
    ASSERT_EQ(DbiGetNextRecord(k, 0, next.data(), nullptr), 0);
    EXPECT_EQ(Text(k, 1, next), "cy");

    ASSERT_EQ(DbiGetNextRecord(c, 0, rec.data(), nullptr), 0);
    ASSERT_EQ(UlxSetToBookmark(c, bookmark), 0);
    ASSERT_EQ(DbiGetRecord(c, 0, rec.data(), nullptr), 0);
    EXPECT_EQ(Text(c, 1, rec), "bob");

    ASSERT_EQ(Map(c, {}), 0);
    std::vector<std::uint8_t> full(RecordSize(c));
    ASSERT_EQ(DbiGetRecord(c, 0, full.data(), nullptr), 0);
    EXPECT_EQ(Number(c, 1, full), 2);
    EXPECT_EQ(Text(c, 4, full), "c");
    EXPECT_EQ(DbiSetFieldMap(c, 1, nullptr), DBIERR_INVALIDPARAM);
}

// Keys of the current index come from records of the cursor's layout and go back into them.
TEST_P(MappedCursor, KeysTravelInTheMappedLayout) {
    CursorObj* plain = Table(kRows);
    CursorObj* c = OpenOk(Name(), XLT_LOGICAL);
    ASSERT_EQ(DbiSwitchToIndex(&c, "byCity", "BYCITY", 0, 0), 0);
    ASSERT_EQ(DbiSwitchToIndex(&plain, "byCity", "BYCITY", 0, 0), 0);
    const FLDDesc city = Descs(plain, XLT_PHYSICAL)[3];
    std::vector<std::uint8_t> cityKey(city.length), key(city.length);

    // From a given record (a hidden key field is blank there) or from the current record.
    ASSERT_EQ(Map(c, {Named("QTY"), Named(kCity)}), 0);
    std::vector<std::uint8_t> rec(RecordSize(c));
    DbiInitRecord(c, rec.data());
    PutText(c, 2, rec, "d");
    ASSERT_EQ(UlxExtractKey(c, rec.data(), key.data()), 0);
    std::vector<std::uint8_t> full(RecordSize(plain));
    DbiInitRecord(plain, full.data());
    PutText(plain, 4, full, "d");
    std::memcpy(cityKey.data(), full.data() + city.offset, city.length);
    EXPECT_EQ(key, cityKey);
    ASSERT_EQ(Map(c, {Named("QTY")}), 0);
    std::vector<std::uint8_t> hidden(RecordSize(c));
    DbiInitRecord(c, hidden.data());
    ASSERT_EQ(UlxExtractKey(c, hidden.data(), key.data()), 0);
    EXPECT_EQ(key, std::vector<std::uint8_t>(city.length, Korex() ? ' ' : 0));
    EXPECT_EQ(UlxExtractKey(c, nullptr, key.data()), DBIERR_NOCURRREC);
    ASSERT_EQ(DbiGetNextRecord(c, 0, hidden.data(), nullptr), 0); // "cy" of city a
    ASSERT_EQ(UlxExtractKey(c, nullptr, key.data()), 0);
    EXPECT_EQ(key[0], 'a');

    // A record found by its key is read in the mapped layout.
    ASSERT_EQ(Map(c, {Named("QTY"), Named(kCity)}), 0);
    struct Case {
        const char* city;
        bool direct;
        DBIResult rc;
        std::int32_t qty;
    };
    for (const Case& k :
         {Case{"c", false, 0, 3}, Case{"d", true, 0, 6}, Case{"bz", false, DBIERR_RECNOTFOUND, 0},
          Case{"zz", true, DBIERR_RECNOTFOUND, 0}}) {
        SCOPED_TRACE(k.city);
        DbiInitRecord(c, rec.data());
        PutText(c, 2, rec, k.city);
        if (k.direct) {
            ASSERT_EQ(UlxExtractKey(c, rec.data(), key.data()), 0);
        }
        std::vector<std::uint8_t> found(RecordSize(c), 0xEE);
        ASSERT_EQ(
            UlxGetRecordForKey(c, k.direct, 0, 0, k.direct ? key.data() : rec.data(), found.data()),
            k.rc);
        if (k.rc) continue;
        EXPECT_EQ(Number(c, 1, found), k.qty);
        EXPECT_EQ(Text(c, 2, found), k.city);
    }

    // The index for a field is asked by the cursor's number and renumbered.
    ASSERT_EQ(Map(c, {Named("QTY"), Named(kCity), Named("ID")}), 0);
    IDXDesc x{};
    ASSERT_EQ(UlxGetIndexForField(c, 2, 0, &x), 0);
    EXPECT_EQ(+x.keyFields[0], 2);
    EXPECT_EQ(UlxGetIndexForField(c, 1, 0, &x), DBIERR_INDEXFAILED);
    EXPECT_EQ(UlxGetIndexForField(c, 4, 0, &x), DBIERR_INVALIDPARAM);
    if (!Korex()) {
        ASSERT_EQ(UlxGetIndexForField(c, 3, 0, &x), 0);
        EXPECT_EQ(+x.primary, 1);
        EXPECT_EQ(+x.keyFields[0], 3);
    }
}

TEST_P(MappedCursor, BlockWritesAndFieldOriginsFollowTheMap) {
    CursorObj* plain = Table({});
    CursorObj* c = OpenOk(Name(), XLT_LOGICAL);
    ASSERT_EQ(Map(c, {Named("QTY"), Named("NAME")}), 0);
    const std::uint16_t size = RecordSize(c);
    std::vector<std::uint8_t> block(size * 3u);
    for (std::int32_t i = 0; i < 3; ++i) {
        std::vector<std::uint8_t> rec(size);
        DbiInitRecord(c, rec.data());
        Put(c, 1, rec, 10 + i);
        if (i < 2) PutText(c, 2, rec, i ? "two" : "one"); // the third lacks its required name
        std::copy(rec.begin(), rec.end(), block.begin() + i * size);
    }
    std::uint32_t count = 3;
    EXPECT_EQ(UlxWriteBlock(c, &count, block.data(), 0), DBIERR_REQDERR);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Scan(plain, 3), (std::vector<std::int32_t>{10, 11}));
    std::vector<std::uint8_t> full(RecordSize(plain));
    ASSERT_EQ(DbiSetToBegin(plain), 0);
    ASSERT_EQ(DbiGetNextRecord(plain, 0, full.data(), nullptr), 0);
    EXPECT_EQ(Text(plain, 2, full), "one");
    EXPECT_TRUE(Blank(plain, 4, full));

    FieldOrigin origin{};
    ASSERT_EQ(UlxGetFieldOrigin(c, 2, &origin), 0);
    EXPECT_STREQ(origin.fieldName, "NAME");
    EXPECT_STREQ(origin.tableName, Name());
    EXPECT_STREQ(origin.driverType, GetParam());
    CURProps p{};
    ASSERT_EQ(DbiGetCursorProps(c, &p), 0);
    EXPECT_STREQ(origin.langDriver, p.langDriver);
    EXPECT_EQ(+origin.blob, 0u);
    EXPECT_EQ(UlxGetFieldOrigin(c, 3, &origin), DBIERR_INVALIDPARAM);
}

class TextTable : public DesktopDb {};

// A plain-text table takes mapped records too, and keeps what the map hides blank.
TEST_F(TextTable, MappedAppendsReachTheFile) {
    ASSERT_EQ(Create("r.txt", {Field("A", FLD_ZSTRING, 5), Field("N", FLD_INT32)}), 0);
    CursorObj* c = OpenOk("r.txt", XLT_LOGICAL);
    FLDDesc both[] = {Named("N"), Named("A")};
    ASSERT_EQ(DbiSetFieldMap(c, 2, both), 0);
    std::vector<std::uint8_t> rec(RecordSize(c));
    double n = 7;
    char a[6] = "x";
    DbiInitRecord(c, rec.data());
    ASSERT_EQ(DbiPutField(c, 1, rec.data(), &n), 0);
    ASSERT_EQ(DbiPutField(c, 2, rec.data(), a), 0);
    ASSERT_EQ(DbiAppendRecord(c, rec.data()), 0);
    ASSERT_EQ(DbiSetFieldMap(c, 1, both), 0);
    rec.assign(RecordSize(c), 0);
    DbiInitRecord(c, rec.data());
    n = 8;
    ASSERT_EQ(DbiPutField(c, 1, rec.data(), &n), 0);
    ASSERT_EQ(DbiAppendRecord(c, rec.data()), 0);
    Close(c);

    c = OpenOk("r.txt", XLT_LOGICAL);
    std::vector<std::uint8_t> full(RecordSize(c));
    std::vector<std::pair<std::string, double>> rows;
    while (DbiGetNextRecord(c, 0, full.data(), nullptr) == 0) {
        char text[6] = {};
        std::uint32_t blank = 0;
        ASSERT_EQ(DbiGetField(c, 1, full.data(), text, &blank), 0);
        ASSERT_EQ(DbiGetField(c, 2, full.data(), &n, nullptr), 0);
        rows.emplace_back(blank ? "(blank)" : text, n);
    }
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, double>>{{"x", 7}, {"(blank)", 8}}));
}

class IndexForField : public DesktopDb {};

TEST_F(IndexForField, TheFewestKeyFieldsWinThenAUniqueIndex) {
    auto index = [](const char* name, std::initializer_list<std::uint16_t> keys,
                    std::uint16_t primary, std::uint16_t unique) {
        IDXDesc x{};
        std::strcpy(x.name, name);
        x.primary = primary;
        x.unique = unique;
        x.maintained = 1;
        x.fieldCount = static_cast<std::uint16_t>(keys.size());
        std::copy(keys.begin(), keys.end(), x.keyFields);
        return x;
    };
    ASSERT_EQ(Create("ix.db",
                     {Field("A", FLD_INT32), Field("B", FLD_ZSTRING, 5), Field("C", FLD_INT32)},
                     nullptr, 0,
                     {index("", {1}, 1, 1), index("bc", {2, 3}, 0, 0), index("b", {2}, 0, 0),
                      index("bu", {2}, 0, 1)}),
              0);
    CursorObj* c = OpenOk("ix.db");
    IDXDesc x{};
    ASSERT_EQ(UlxGetIndexForField(c, 2, 0, &x), 0);
    EXPECT_STREQ(x.name, "bu");
    ASSERT_EQ(UlxGetIndexForField(c, 1, 0, &x), 0);
    EXPECT_EQ(+x.primary, 1);
    EXPECT_EQ(UlxGetIndexForField(c, 3, 0, &x), DBIERR_INDEXFAILED);
}

// Names compare under the table's language driver: in code page 437 0x82 is the small and 0x90
// the capital E acute, while 0xC9 and 0xE9 are no pair.
class MapNames : public DesktopDb {};

TEST_F(MapNames, FoldCaseInTheTablesCharacters) {
    FLDDesc fields[] = {Field("ID", FLD_INT32), Field("CIT\x90", FLD_ZSTRING, 8)};
    FLDDesc option = Field("LANGDRIVER", FLD_ZSTRING, 16);
    option.length = 16;
    char ld[16] = "lxoem437";
    CRTblDesc c{};
    std::strcpy(c.tableName, "oem.kof");
    std::strcpy(c.tableType, "KOREX");
    c.fieldCount = 2;
    c.fields = fields;
    c.optParamCount = 1;
    c.optParamDescs = &option;
    c.optParamData = ld;
    ASSERT_EQ(DbiCreateTable(db_, 0, &c), 0);
    CursorObj* cur = OpenOk("oem.kof");
    FLDDesc entries[] = {Named("cit\x82"), Named("CIT\xC9")};
    ASSERT_EQ(DbiSetFieldMap(cur, 1, entries), 0);
    FLDDesc shown{};
    ASSERT_EQ(DbiGetFieldDescs(cur, &shown), 0);
    EXPECT_STREQ(shown.name, "CIT\x90");
    EXPECT_EQ(DbiSetFieldMap(cur, 1, entries + 1), DBIERR_INVALIDPARAM);
}

INSTANTIATE_TEST_SUITE_P(Drivers, MappedCursor, ::testing::Values("SELVANE", "KOREX"));

} // namespace
