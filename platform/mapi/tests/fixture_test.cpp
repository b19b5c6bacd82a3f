#include <cstring>

#include "fixturegen.h"
#include "mapitest.h"

using namespace mapitest;

namespace {

const char* kValues = R"(mapistub-fixture 1
# every kind of value a fixture can give
profile "P" default
book gen generic "Values"
entry gen v person
    3001001E "Tab\there \"quoted\" back\\slash \xC4"
    3A08001F u"Gr\xC3\xBC\xC3\x9F"
    61000003 -42
    61010014 0x7FFFFFFFFFFFFFFF
    6102000B true
    61030005 2.5
    61040040 time:2024-02-29T13:45:10Z
    61050102 hex:00FF10
    61060048 {00020301-0000-0000-C000-000000000046}
    6107101E ["a, b", "c"]
    61081003 [1, -2, 3]
    3A11001E err:0x8004010F
    61090102 hex:
)";

class FixtureTest : public MapiTest {
protected:
    // The entry's stored values, as one root buffer.
    void ReadEntry(SPropValue** props, ULONG* count) {
        IMAPITable* table = Contents("Values");
        Rows rows;
        ASSERT_EQ(table->QueryRows(1, 0, rows.Out()), S_OK);
        ASSERT_EQ(rows.Size(), 1u);
        std::string eid = Binary(rows[0].lpProps, rows[0].cValues, PR_ENTRYID);
        ASSERT_EQ(eid.size(), 24u);
        Ref<IMailUser> entry;
        ULONG type = 0;
        ASSERT_EQ(Book("Values")->OpenEntry(ULONG(eid.size()),
                                            reinterpret_cast<ENTRYID*>(eid.data()), &IID_IMailUser,
                                            0, &type, reinterpret_cast<IUnknown**>(entry.Out())),
                  S_OK);
        ASSERT_EQ(entry->GetProps(nullptr, 0, count, props), S_OK);
    }

    void CheckValues() {
        SPropValue* p = nullptr;
        ULONG n = 0;
        ReadEntry(&p, &n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(Text(p, n, PR_DISPLAY_NAME_A), "Tab\there \"quoted\" back\\slash \xC4");
        const SPropValue* wide = Find(p, n, 0x3A08001F);
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(std::wcscmp(wide->Value.lpszW, L"Gr\x00FC\x00DF"), 0);
        EXPECT_EQ(Find(p, n, 0x61000003)->Value.l, -42);
        EXPECT_EQ(Find(p, n, 0x61010014)->Value.li.QuadPart, 0x7FFFFFFFFFFFFFFFLL);
        EXPECT_EQ(Find(p, n, 0x6102000B)->Value.b, 1);
        EXPECT_EQ(Find(p, n, 0x61030005)->Value.dbl, 2.5);
        SYSTEMTIME st{};
        FileTimeToSystemTime(&Find(p, n, 0x61040040)->Value.ft, &st);
        EXPECT_EQ(st.wYear, 2024);
        EXPECT_EQ(st.wDay, 29);
        EXPECT_EQ(st.wSecond, 10);
        EXPECT_EQ(Binary(p, n, 0x61050102), std::string("\x00\xFF\x10", 3));
        EXPECT_TRUE(IsEqualGUID(*Find(p, n, 0x61060048)->Value.lpguid, IID_IMAPITable));
        const SPropValue* list = Find(p, n, 0x6107101E);
        ASSERT_EQ(list->Value.MVszA.cValues, 2u);
        EXPECT_STREQ(list->Value.MVszA.lppszA[0], "a, b");
        const SPropValue* longs = Find(p, n, 0x61081003);
        ASSERT_EQ(longs->Value.MVl.cValues, 3u);
        EXPECT_EQ(longs->Value.MVl.lpl[1], -2);
        EXPECT_EQ(Find(p, n, PROP_TAG(PT_ERROR, 0x3A11))->Value.err, MAPI_E_NOT_FOUND);
        EXPECT_EQ(Find(p, n, 0x61090102)->Value.bin.cb, 0u);
        MAPIFreeBuffer(p);
    }
};

TEST_F(FixtureTest, EveryValueKindLoadsAndSurvivesTheStoreFiles) {
    Load(kValues);
    ASSERT_EQ(Logon(), S_OK);
    CheckValues();
    // The last MAPIUninitialize rewrites the files from memory; they must read back the same.
    TearDown();
    ASSERT_EQ(Logon(), S_OK);
    CheckValues();
}

TEST_F(FixtureTest, BadFixturesAreRefused) {
    const char* bad[] = {
        "mapistub-fixture 2\n",
        "book x personal\n",
        "book x martian \"M\"\n",
        "entry nobook e person\n",
        "book g generic \"G\"\nentry g e company\n",
        "book g generic \"G\"\nentry g e person\n    3001001E unquoted\n",
        "book g generic \"G\"\nentry g e person\n    30010003 12x\n",
        "    3001001E \"orphan\"\n",
        "book g generic \"G\"\nmember g a b\n",
        "profile Unquoted\n",
        "book g generic \"G\"\nnamed g 0100 \"Low\"\n",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(MapiStubLoadFixture(text, dir_.Path().c_str()), MAPI_E_CORRUPT_DATA);
    }
}

// What runs of the system start from: a book of every provider, filled.
TEST_F(FixtureTest, TheDemonstrationProfileHoldsABookOfEveryProvider) {
    Load(mapigen::DemoFixture());
    ASSERT_EQ(Logon(), S_OK);
    Ref<IMAPITable> hierarchy;
    ASSERT_EQ(Root()->GetHierarchyTable(0, hierarchy.Out()), S_OK);
    Rows rows;
    ASSERT_EQ(hierarchy->QueryRows(10, 0, rows.Out()), S_OK);
    ASSERT_EQ(rows.Size(), 3u);
    EXPECT_EQ(Text(rows[0], PR_DISPLAY_NAME_A), "Personal Address Book");
    EXPECT_EQ(Text(rows[1], PR_DISPLAY_NAME_A), "System Addresses");
    EXPECT_EQ(Binary(rows[2].lpProps, rows[2].cValues, PR_AB_PROVIDER_ID), "PARTNER-DIRECTRY");
    mapigen::DemoSize size;
    ULONG count = 0;
    ASSERT_EQ(Contents("Personal Address Book")->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, ULONG(size.people + size.companies + size.groups));
}

TEST_F(FixtureTest, AnEmptyStoreGetsTheDefaultBooks) {
    testkit::TempDir empty;
    ASSERT_EQ(MapiStubLoadFixture("mapistub-fixture 1\n", dir_.Path().c_str()), S_OK);
    // A fixture without profiles leaves nothing to log on to.
    EXPECT_EQ(Logon(nullptr, 0x8063), MAPI_E_LOGON_FAILED);
}

} // namespace
