// teska8.dll imports MAPI32 by ordinal: each ordinal must name the same function in our
// MAPI32.DLL as in the platform's. Run twice: against ours, and with the override switched to
// Wine's built-in MAPI32, where the address book must also fail to start with its logon
// message rather than crash.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "teska8.h"
#include "wintestkit.h"

namespace {

// The platform's exports at the ordinals teska8 may import.
const std::map<WORD, const char*> kPlatformNames = {
    {10, "MAPILogonEx"},      {12, "MAPIAllocateBuffer"},   {14, "MAPIAllocateMore"},
    {16, "MAPIFreeBuffer"},   {18, "MAPIAdminProfiles"},    {20, "MAPIInitialize"},
    {22, "MAPIUninitialize"}, {36, "HrAllocAdviseSink@12"}, {42, "HrThisThreadAdviseSink@8"},
    {62, "MNLS_lstrlenW@4"},  {140, "FreeProws@4"},         {174, "ScDupPropset@16"}};

bool BuiltIn() {
    const char* choice = std::getenv("OFFICE_MAPI32");
    return choice && std::string(choice) == "b";
}

class Binding : public ::testing::Test {
protected:
    void SetUp() override {
        teska8_ = LoadLibraryA("teska8.dll");
        ASSERT_NE(teska8_, nullptr);
        mapi_ = GetModuleHandleA("MAPI32.DLL");
        ASSERT_NE(mapi_, nullptr);
    }
    void TearDown() override {
        if (teska8_) FreeLibrary(teska8_);
    }

    HMODULE teska8_ = nullptr;
    HMODULE mapi_ = nullptr;
};

TEST_F(Binding, TheLibraryLoadedIsTheOneAskedFor) {
    const bool ours = GetProcAddress(mapi_, "MapiStubGetCounters@4") != nullptr;
    EXPECT_NE(ours, BuiltIn());
}

TEST_F(Binding, EveryImportIsByOrdinalAndBoundToTheFunctionOfItsName) {
    const auto imports = testkit::Imports(teska8_, "MAPI32.DLL");
    EXPECT_GE(imports.size(), 3u);
    for (const testkit::ImportedFunction& f : imports) {
        SCOPED_TRACE(f.ordinal ? std::to_string(f.ordinal) : f.name);
        auto name = kPlatformNames.find(f.ordinal);
        ASSERT_NE(name, kPlatformNames.end()) << "not an ordinal the platform fixes";
        EXPECT_EQ(f.bound, reinterpret_cast<const void*>(GetProcAddress(mapi_, name->second)))
            << name->second;
    }
}

// Without a MAPI provider the built-in library refuses the logon.
TEST_F(Binding, WithTheBuiltInLibraryTheAddressBookFailsWithItsLogonMessage) {
    if (!BuiltIn()) GTEST_SKIP() << "runs against Wine's built-in MAPI32";
    auto initialize = reinterpret_cast<LPFNABINITIALIZE>(
        reinterpret_cast<void*>(GetProcAddress(teska8_, "ABInitialize")));
    ASSERT_NE(initialize, nullptr);
    testkit::MessageBoxWatcher watcher;
    EXPECT_EQ(initialize(nullptr, AB_INTERFACE_VERSION, nullptr), 0);
    const auto boxes = watcher.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind("The Address Book could not log on to MAPI or open its address "
                                  "books (error 0x",
                                  0),
              0u)
        << boxes[0].text;
}

} // namespace
