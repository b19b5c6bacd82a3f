// Linked with the import library the system uses: every MAPI32 import is by ordinal.
#include <windows.h>

#include <mapiutil.h>
#include <mapinls.h>
#include <mapix.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Ordinals, TheImportTableNamesNoMapiFunction) {
    auto base = reinterpret_cast<const BYTE*>(GetModuleHandleA(nullptr));
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
    int imports = 0;
    for (; desc->Name; ++desc) {
        if (_stricmp(reinterpret_cast<const char*>(base + desc->Name), "MAPI32.DLL") != 0) continue;
        auto thunk = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + desc->OriginalFirstThunk);
        for (; thunk->u1.Ordinal; ++thunk, ++imports)
            EXPECT_TRUE(IMAGE_SNAP_BY_ORDINAL32(thunk->u1.Ordinal));
    }
    EXPECT_GE(imports, 5);
}

TEST(Ordinals, TheFunctionsAnswerThroughTheirOrdinals) {
    void* buffer = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(16, &buffer), S_OK);
    SPropValue value{};
    value.ulPropTag = PR_OBJECT_TYPE;
    value.Value.l = 6;
    SPropValue* copy = nullptr;
    ASSERT_EQ(ScDupPropset(1, &value, MAPIAllocateBuffer, &copy), S_OK);
    EXPECT_EQ(copy->Value.l, 6);
    MAPIFreeBuffer(copy);
    MAPIFreeBuffer(buffer);
    FreeProws(nullptr);
    EXPECT_EQ(MNLS_lstrlenW(L"ab"), 2);
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    MAPIUninitialize();
}

} // namespace
