// The preferences property sheet: which profile its profile page selects, what OK and Cancel
// store, and a sheet that cannot be had.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ABSTATE.h"
#include "coretest.h"
#include "mapifixture.h"
#include "MPIMAIN.h"
#include "PREMAIN.h"
#include "UTLMISC.h"
#include "wintestkit.h"

namespace {

const char* const kProfiles = R"(mapistub-fixture 1
profile "Default" default
profile "Workshop"
profile "Work"
profile "Team"
book pab personal "Personal Address Book" profiles="Default,Work,Workshop"
)";

const char* const kNoDefault = R"(mapistub-fixture 1
profile "Zeta"
profile "Alpha"
book pab personal "Personal Address Book"
)";

constexpr char kCaption[] = "Profile Test Sheet";

// What the driver saw of the profile page before it acted.
struct Seen {
    std::string selected;
    LRESULT cItems = -1;
    bool fContextHelp = true;
};

// Runs a sheet of the profile page alone, as the preferences sheet shows it first; the driver
// reads the page and then acts on it (press OK or Cancel, or double-click the list).
Seen RunProfilePage(const std::function<void(HWND hwndSheet, HWND hwndList)>& act) {
    Seen seen;
    std::thread driver([&] {
        const HWND hwndSheet =
            testkit::WaitForWindow("#32770", kCaption, 5000, GetCurrentProcessId());
        if (!hwndSheet) return;
        testkit::PumpMessages(100);
        const auto hwndPage =
            reinterpret_cast<HWND>(SendMessageA(hwndSheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        const HWND hwndList = GetDlgItem(hwndPage, 4096);
        seen.cItems = SendMessageA(hwndList, LB_GETCOUNT, 0, 0);
        const LRESULT i = SendMessageA(hwndList, LB_GETCURSEL, 0, 0);
        char sz[256] = "";
        if (i != LB_ERR)
            SendMessageA(hwndList, LB_GETTEXT, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(sz));
        seen.selected = sz;
        seen.fContextHelp = GetWindowLongA(hwndSheet, GWL_EXSTYLE) & WS_EX_CONTEXTHELP;
        act(hwndSheet, hwndList);
    });
    PROPSHEETPAGEA page = {};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_HASHELP;
    page.hInstance = hinstLanguage;
    page.pszTemplate = MAKEINTRESOURCEA(16420);
    page.pfnDlgProc = PrefProfileTabProc;
    PROPSHEETHEADERA header = {};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_HASHELP;
    header.hInstance = hinstLanguage;
    header.pszCaption = kCaption;
    header.nPages = 1;
    header.ppsp = &page;
    UTLDialogPropSheet(nullptr, &header);
    driver.join();
    return seen;
}

void PressOk(HWND hwndSheet, HWND) {
    PostMessageA(hwndSheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
}

void PressCancel(HWND hwndSheet, HWND) {
    PostMessageA(hwndSheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
}

class ProfilePage : public ::testing::Test {
protected:
    void Start(const char* lpszFixture) {
        store_ = std::make_unique<mapifixture::Store>(lpszFixture);
        ASSERT_TRUE(ABMapiLogon(nullptr));
    }
    void TearDown() override {
        if (lpMapiSession) {
            EXPECT_TRUE(ABMapiLogoff());
        }
        EXPECT_EQ(mapifixture::Counters().liveObjects, 0u);
    }
    std::string Stored() {
        const char* lpsz = PreLoadDefaultProfile();
        return lpsz ? lpsz : "";
    }

    coretest::LibraryState state_{"TESKA8EN.DLL"};
    std::unique_ptr<mapifixture::Store> store_;
    mapifixture::Preferences preferences_;
};

TEST_F(ProfilePage, TheStoredProfileIsSelectedAndOkStoresTheSelection) {
    preferences_.StoreProfile("Team");
    Start(kProfiles);
    const Seen seen = RunProfilePage([](HWND hwndSheet, HWND hwndList) {
        SendMessageA(hwndList, LB_SETCURSEL, 0, 0);
        PressOk(hwndSheet, hwndList);
    });
    EXPECT_EQ(seen.cItems, 4);
    EXPECT_EQ(seen.selected, "Team");
    EXPECT_FALSE(seen.fContextHelp);
    EXPECT_EQ(Stored(), "Default");
}

// "Work" is a prefix of "Workshop", listed before it: the list's own search finds that first.
TEST_F(ProfilePage, AStoredNameIsFoundByTheListsPrefixSearch) {
    preferences_.StoreProfile("Work");
    Start(kProfiles);
    EXPECT_EQ(RunProfilePage(PressCancel).selected, "Workshop");
    EXPECT_EQ(Stored(), "Work"); // Cancel stores nothing
}

TEST_F(ProfilePage, AStoredProfileThatIsGoneGivesWayToTheDefaultOne) {
    preferences_.StoreProfile("Gone");
    Start(kProfiles);
    ASSERT_EQ(MapiStubSetFault("IMAPISession::GetStatusTable = 0x80004005"), S_OK);
    EXPECT_EQ(RunProfilePage(PressOk).selected, "Default");
    EXPECT_EQ(Stored(), "Default"); // OK stores the selection, also when it did not change
}

TEST_F(ProfilePage, WithoutAnyMatchTheFirstProfileIsSelected) {
    Start(kNoDefault);
    ASSERT_EQ(MapiStubSetFault("IMAPISession::GetStatusTable = 0x80004005"), S_OK);
    const Seen seen = RunProfilePage([](HWND, HWND hwndList) {
        SendMessageA(GetParent(hwndList), WM_COMMAND, MAKEWPARAM(4096, LBN_DBLCLK),
                     reinterpret_cast<LPARAM>(hwndList));
    });
    EXPECT_EQ(seen.selected, "Zeta");
    EXPECT_EQ(Stored(), "Zeta"); // the double click pressed OK
}

TEST_F(ProfilePage, AnEmptyListStoresNothing) {
    preferences_.StoreProfile("Kept");
    Start(kProfiles);
    ASSERT_EQ(MapiStubSetFault("IProfAdmin::GetProfileTable = 0x80004005"), S_OK);
    const Seen seen = RunProfilePage(PressOk);
    EXPECT_EQ(seen.cItems, 0);
    EXPECT_EQ(Stored(), "Kept");
}

TEST_F(ProfilePage, WithoutServiceAdministrationThereIsNoSheet) {
    Start(kProfiles);
    ASSERT_EQ(MapiStubSetFault("IMAPISession::AdminServices = 0x80004005"), S_OK);
    // A sheet that opened anyway is closed again, so that the case ends.
    HWND hwndShown = nullptr;
    std::thread closer([&] {
        hwndShown = testkit::WaitForWindow("#32770", "Address Book Preferences", 2000,
                                           GetCurrentProcessId());
        if (hwndShown) PostMessageA(hwndShown, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    });
    PreDoPreferences(nullptr);
    closer.join();
    EXPECT_EQ(hwndShown, nullptr);
}

// ---- The whole sheet ---------------------------------------------------------------------------

const char* const kServices = R"(mapistub-fixture 1
profile "Default" default
profile "Office"
service "Office" "Address Book Service" dll="VELKI8.DLL"
service "Office" "Personal Folders" dll="PSTPRX.DLL"
book pab personal "Personal Address Book"
)";

// What the driver saw of the sheet's two pages.
struct SheetSeen {
    std::string profile;
    std::vector<std::string> services;
    bool fConfigureEnabled = false;
    bool fHelpEnabled = true;
    std::string okText;
    bool fCancelEnabled = false;
    std::string profilePng, servicesPng;
};

std::vector<std::string> ListTexts(HWND hwndList) {
    std::vector<std::string> texts;
    for (LRESULT i = 0, c = SendMessageA(hwndList, LB_GETCOUNT, 0, 0); i < c; ++i) {
        char sz[256] = "";
        SendMessageA(hwndList, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(sz));
        texts.push_back(sz);
    }
    return texts;
}

// Runs the preferences sheet; the driver looks at the profile page, moves to the services page,
// configures the first service when asked, and presses OK. With fScreenshots both pages are
// kept as pictures.
SheetSeen RunSheet(bool fConfigure, bool fScreenshots) {
    SheetSeen seen;
    std::thread driver([&] {
        const HWND hwndSheet = testkit::WaitForWindow("#32770", "Address Book Preferences", 5000,
                                                      GetCurrentProcessId());
        if (!hwndSheet) return;
        testkit::PumpMessages(300);
        auto page = [&] {
            return reinterpret_cast<HWND>(SendMessageA(hwndSheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        };
        const HWND hwndProfiles = GetDlgItem(page(), 4096);
        const LRESULT i = SendMessageA(hwndProfiles, LB_GETCURSEL, 0, 0);
        seen.profile = i == LB_ERR ? "" : ListTexts(hwndProfiles)[static_cast<size_t>(i)];
        seen.fHelpEnabled = IsWindowEnabled(GetDlgItem(hwndSheet, IDHELP));
        if (fScreenshots) seen.profilePng = testkit::SaveWindowPng(hwndSheet, "prefsheet_profile");
        SendMessageA(hwndSheet, PSM_SETCURSEL, 1, 0);
        testkit::PumpMessages(300);
        const HWND hwndServicesPage = page();
        seen.services = ListTexts(GetDlgItem(hwndServicesPage, 4096));
        const HWND hwndConfigure = GetDlgItem(hwndServicesPage, 4098);
        seen.fConfigureEnabled = IsWindowEnabled(hwndConfigure);
        if (fScreenshots)
            seen.servicesPng = testkit::SaveWindowPng(hwndSheet, "prefsheet_services");
        if (fConfigure)
            SendMessageA(hwndServicesPage, WM_COMMAND, MAKEWPARAM(4098, BN_CLICKED),
                         reinterpret_cast<LPARAM>(hwndConfigure));
        char sz[64] = "";
        GetDlgItemTextA(hwndSheet, IDOK, sz, sizeof sz);
        seen.okText = sz;
        seen.fCancelEnabled = IsWindowEnabled(GetDlgItem(hwndSheet, IDCANCEL));
        PostMessageA(hwndSheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    });
    PreDoPreferences(nullptr);
    driver.join();
    return seen;
}

class Sheet : public ProfilePage {};

TEST_F(Sheet, TheCurrentProfileAndItsServicesWithScreenshots) {
    preferences_.StoreProfile("Office");
    Start(kServices);
    const SheetSeen seen = RunSheet(true, true);
    EXPECT_EQ(seen.profile, "Office");
    EXPECT_EQ(seen.services,
              (std::vector<std::string>{"Address Book Service", "Personal Folders"}));
    EXPECT_TRUE(seen.fConfigureEnabled);
    EXPECT_FALSE(seen.fHelpEnabled); // no help module bound: no help
    EXPECT_FALSE(seen.profilePng.empty());
    EXPECT_FALSE(seen.servicesPng.empty());
    // Configuring a service turns Cancel into Close (the OK button closes, Cancel is off); the
    // first service was configured.
    EXPECT_EQ(seen.okText, "Close");
    EXPECT_FALSE(seen.fCancelEnabled);
    const auto configured = mapifixture::LogLines("ConfigureMsgService");
    ASSERT_EQ(configured.size(), 1u);
    EXPECT_NE(configured[0].find(",00000002)"), std::string::npos) << configured[0];
    EXPECT_EQ(Stored(), "Office");
    EXPECT_EQ(cUTLModalDialogs, 0);
}

TEST_F(Sheet, AStoredProfileThatIsGoneGivesWayToTheCurrentOne) {
    preferences_.StoreProfile("Office");
    Start(kServices);
    ASSERT_TRUE(ABMapiLogoff());
    preferences_.StoreProfile("Gone");
    ASSERT_TRUE(ABMapiLogon(nullptr)); // the default profile, as the stored one is gone
    const SheetSeen seen = RunSheet(false, false);
    EXPECT_EQ(seen.profile, "Default");
    EXPECT_TRUE(seen.services.empty());
    EXPECT_FALSE(seen.fConfigureEnabled);
    EXPECT_EQ(seen.okText, "OK");
    EXPECT_TRUE(seen.fCancelEnabled);
}

} // namespace
