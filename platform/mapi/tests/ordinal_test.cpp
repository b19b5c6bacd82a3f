// Linked with the import library the system uses: every MAPI32 import is by ordinal.
#include <windows.h>

#include <gtest/gtest.h>
#include <mapinls.h>
#include <mapiutil.h>
#include <mapix.h>

#include <cstring>

#include "wintestkit.h"

namespace {

TEST(Ordinals, TheImportTableNamesNoMapiFunction) {
    const testkit::ImportCount imports =
        testkit::CountImports(GetModuleHandleA(nullptr), "MAPI32.DLL");
    EXPECT_GE(imports.total, 5);
    EXPECT_EQ(imports.byName, 0);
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
