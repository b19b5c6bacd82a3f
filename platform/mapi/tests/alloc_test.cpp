#include <cstring>

#include "mapitest.h"

using namespace mapitest;

namespace {

class AllocTest : public MapiTest {};

TEST_F(AllocTest, ChainedBlocksGoWithTheirRoot) {
    void* root = nullptr;
    void* more = nullptr;
    void* evenMore = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(24, &root), S_OK);
    ASSERT_EQ(MAPIAllocateMore(100, root, &more), S_OK);
    ASSERT_EQ(MAPIAllocateMore(7, more, &evenMore), S_OK);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(root) % 8, 0u);
    EXPECT_EQ(Counters().liveBuffers, 1u);
    EXPECT_EQ(Counters().liveBufferBytes, 131u);
    EXPECT_EQ(MAPIFreeBuffer(root), 0u);
    EXPECT_EQ(Counters().liveBuffers, 0u);
    EXPECT_EQ(Counters().liveBufferBytes, 0u);
}

TEST_F(AllocTest, FreeingAnythingButALiveRootIsCountedAndHarmless) {
    void* root = nullptr;
    void* more = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(8, &root), S_OK);
    ASSERT_EQ(MAPIAllocateMore(8, root, &more), S_OK);
    int local = 0;
    EXPECT_EQ(MAPIFreeBuffer(more), 0u);
    EXPECT_EQ(MAPIFreeBuffer(&local), 0u);
    EXPECT_EQ(MAPIFreeBuffer(nullptr), 0u);
    EXPECT_EQ(Counters().badFrees, 2u);
    EXPECT_EQ(Counters().liveBuffers, 1u);
    MAPIFreeBuffer(root);
    EXPECT_EQ(MAPIFreeBuffer(root), 0u);
    EXPECT_EQ(Counters().badFrees, 3u);
    MapiStubResetCounters();
}

TEST_F(AllocTest, RefusedAllocationLeavesNull) {
    ASSERT_EQ(MapiStubSetFault("MAPIAllocateBuffer = 0x8007000E after=1 times=1"), S_OK);
    void* first = nullptr;
    void* second = reinterpret_cast<void*>(1);
    EXPECT_EQ(MAPIAllocateBuffer(4, &first), S_OK);
    EXPECT_EQ(MAPIAllocateBuffer(4, &second), MAPI_E_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(MAPIAllocateBuffer(4, nullptr), MAPI_E_INVALID_PARAMETER);
    MAPIFreeBuffer(first);
}

TEST_F(AllocTest, FreeProwsFreesEveryRowAndTheSet) {
    SRowSet* rows = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(CbNewSRowSet(2), reinterpret_cast<void**>(&rows)), S_OK);
    rows->cRows = 2;
    for (ULONG i = 0; i < 2; ++i) {
        ASSERT_EQ(MAPIAllocateBuffer(sizeof(SPropValue),
                                     reinterpret_cast<void**>(&rows->aRow[i].lpProps)),
                  S_OK);
        rows->aRow[i].cValues = 1;
    }
    EXPECT_EQ(Counters().liveBuffers, 3u);
    FreeProws(rows);
    FreeProws(nullptr);
    EXPECT_EQ(Counters().liveBuffers, 0u);
}

TEST_F(AllocTest, ScDupPropsetCopiesDeeplyIntoOneBlock) {
    char name[] = "Ann";
    BYTE bytes[] = {1, 2, 3};
    WCHAR wide[] = L"W\x00e9";
    LPSTR list[] = {name, const_cast<LPSTR>("Bob")};
    GUID guid = IID_IMAPITable;
    SPropValue source[7] = {};
    source[0].ulPropTag = PR_DISPLAY_NAME_A;
    source[0].Value.lpszA = name;
    source[1].ulPropTag = PR_ENTRYID;
    source[1].Value.bin = {3, bytes};
    source[2].ulPropTag = PROP_TAG(PT_MV_STRING8, 0x8001);
    source[2].Value.MVszA = {2, list};
    source[3].ulPropTag = PROP_TAG(PT_CLSID, 0x8002);
    source[3].Value.lpguid = &guid;
    source[4].ulPropTag = PROP_TAG(PT_ERROR, 0x3003);
    source[4].Value.err = MAPI_E_NOT_FOUND;
    source[5].ulPropTag = PROP_TAG(PT_UNICODE, 0x3004);
    source[5].Value.lpszW = wide;
    source[6].ulPropTag = PROP_TAG(PT_I8, 0x8003);
    source[6].Value.li.QuadPart = -5;

    SPropValue* copy = nullptr;
    ASSERT_EQ(ScDupPropset(7, source, MAPIAllocateBuffer, &copy), S_OK);
    name[0] = 'X';
    bytes[0] = 9;
    EXPECT_STREQ(copy[0].Value.lpszA, "Ann");
    EXPECT_EQ(copy[1].Value.bin.lpb[0], 1);
    EXPECT_NE(copy[1].Value.bin.lpb, bytes);
    EXPECT_STREQ(copy[2].Value.MVszA.lppszA[0], "Ann");
    EXPECT_STREQ(copy[2].Value.MVszA.lppszA[1], "Bob");
    EXPECT_TRUE(IsEqualGUID(*copy[3].Value.lpguid, IID_IMAPITable));
    EXPECT_EQ(copy[4].Value.err, MAPI_E_NOT_FOUND);
    EXPECT_EQ(std::wcscmp(copy[5].Value.lpszW, L"W\x00e9"), 0);
    EXPECT_EQ(copy[6].Value.li.QuadPart, -5);
    EXPECT_EQ(Counters().liveBuffers, 1u);
    MAPIFreeBuffer(copy);
}

TEST_F(AllocTest, ScDupPropsetRefusesBadInput) {
    SPropValue unknown{};
    unknown.ulPropTag = PROP_TAG(0x0999, 0x3001);
    SPropValue* copy = nullptr;
    EXPECT_EQ(ScDupPropset(-1, &unknown, MAPIAllocateBuffer, &copy), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(ScDupPropset(1, nullptr, MAPIAllocateBuffer, &copy), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(ScDupPropset(1, &unknown, MAPIAllocateBuffer, &copy), MAPI_E_INVALID_PARAMETER);
    ASSERT_EQ(MapiStubSetFault("MAPIAllocateBuffer = 0x8007000E"), S_OK);
    unknown.ulPropTag = PR_OBJECT_TYPE;
    EXPECT_EQ(ScDupPropset(1, &unknown, MAPIAllocateBuffer, &copy), MAPI_E_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(Counters().liveBuffers, 0u);
}

TEST(Mnls, CountsUtf16UnitsBeforeTheTerminator) {
    EXPECT_EQ(MNLS_lstrlenW(nullptr), 0);
    EXPECT_EQ(MNLS_lstrlenW(L""), 0);
    EXPECT_EQ(MNLS_lstrlenW(L"abc"), 3);
    EXPECT_EQ(MNLS_lstrlenW(L"\xD83D\xDE00x"), 3);
}

} // namespace
