// The container walk over the stand-in's books, the personal-book entry points and the
// table notifications that reach the tabs.
#include "MPIDLG.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>
#include <string>
#include <vector>

#include "coretest.h"
#include "mapifixture.h"
#include "MPIMAIN.h"
#include "UTLMEM.h"

namespace {

using mapifixture::Counters;

struct Seen {
    std::string name;
    LONG lType;
    std::vector<BYTE> providerId;
    ULONG ulFlags;
    ULONG ulDisplayType;
    bool fContext, fSinks;
    ULONG ulConnection;
    std::string entryIdHex;
};

std::string Hex(const SBinary* lpsbin) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (ULONG i = 0; i < lpsbin->cb; ++i) {
        text += kDigits[lpsbin->lpb[i] >> 4];
        text += kDigits[lpsbin->lpb[i] & 0xF];
    }
    return text;
}

// Records each container and keeps it, with its table and sinks, for the test to inspect.
struct Walk {
    std::vector<Seen> seen;
    struct Kept {
        void* lpvContext;
        LPABCONT lpContainer;
        LPMAPITABLE lpTable;
        LPMAPIADVISESINK lpSink, lpThreadSink;
        ULONG ulConnection;
    };
    std::vector<Kept> kept;
    LONG fGoOn = 1;

    ~Walk() {
        for (Kept& k : kept) {
            if (k.ulConnection) k.lpTable->Unadvise(k.ulConnection);
            k.lpTable->Release();
            k.lpContainer->Release();
            // The context goes with the sink's last release.
            if (k.lpThreadSink) k.lpThreadSink->Release();
            if (k.lpSink) k.lpSink->Release();
        }
    }

    static LONG Callback(void* lpvContext, const char* lpszName, ULONG ulDisplayType, LONG lType,
                         const SBinary* lpsbinProviderId, const SBinary* lpsbinEntryId,
                         LPABCONT lpContainer, ULONG ulFlags, LPMAPITABLE lpTable,
                         LPMAPIADVISESINK lpSink, LPMAPIADVISESINK lpThreadSink, ULONG ulConnection,
                         void* lpvUser) {
        auto* w = static_cast<Walk*>(lpvUser);
        w->seen.push_back({lpszName ? lpszName : "",
                           lType,
                           {lpsbinProviderId->lpb, lpsbinProviderId->lpb + lpsbinProviderId->cb},
                           ulFlags,
                           ulDisplayType,
                           lpvContext != nullptr,
                           lpSink && lpThreadSink,
                           ulConnection,
                           Hex(lpsbinEntryId)});
        w->kept.push_back({lpvContext, lpContainer, lpTable, lpSink, lpThreadSink, ulConnection});
        return w->fGoOn;
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Seen& s : seen) names.push_back(s.name);
        return names;
    }
};

std::vector<BYTE> Bytes(const SBinary& sbin) {
    return {sbin.lpb, sbin.lpb + sbin.cb};
}

class Containers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ABMapiLogon(nullptr)); }
    void TearDown() override {
        abTableSinkHandlers = {};
        EXPECT_TRUE(ABMapiLogoff());
        const MAPISTUB_COUNTERS c = Counters();
        EXPECT_EQ(c.liveObjects, 0u);
        EXPECT_EQ(c.liveBuffers, 0u);
        EXPECT_EQ(c.adviseConnections, 0u);
        EXPECT_EQ(c.badFrees, 0u);
    }

    ULONG Enum(Walk& walk, const char* lpszName = nullptr, const SBinary* lpsbinId = nullptr,
               ULONG cbContext = 0) {
        return ABMapiEnumABContainers(lpABRootContainer, Walk::Callback, cbContext, &walk, lpszName,
                                      lpsbinId);
    }

    coretest::LibraryState state_{"TESKA8EN.DLL"};
    mapifixture::Store store_;
    mapifixture::Preferences preferences_;
    mapifixture::Boxes boxes_;
};

TEST_F(Containers, EveryContainerOfTheHierarchyInOrderWithItsType) {
    Walk walk;
    EXPECT_EQ(Enum(walk), 3u);
    ASSERT_EQ(walk.Names(),
              (std::vector<std::string>{"Personal Address Book", "System Addresses", "Contacts"}));
    EXPECT_EQ(walk.seen[0].lType, eABCont_IsBXPABProvider);
    EXPECT_EQ(walk.seen[0].providerId, Bytes(kBXPABProviderId));
    EXPECT_EQ(walk.seen[1].lType, eABCont_IsBXSABProvider);
    EXPECT_EQ(walk.seen[2].lType, eABCont_IsOtherProvider);
    EXPECT_EQ(std::string(walk.seen[2].providerId.begin(), walk.seen[2].providerId.end()),
              "GENERIC-AB-PROV1");
    for (const Seen& s : walk.seen) {
        EXPECT_EQ(s.ulFlags, 5u);
        EXPECT_NE(s.ulDisplayType, 0u);
        EXPECT_FALSE(s.fContext);
        EXPECT_FALSE(s.fSinks);
    }
}

TEST_F(Containers, OnlyModifiableBooksAreOpenedForWriting) {
    ASSERT_EQ(MapiStubSetQuirk("book:Contacts", "readonly", nullptr), S_OK);
    Walk walk;
    EXPECT_EQ(Enum(walk), 3u);
    ASSERT_EQ(walk.seen.size(), 3u);
    EXPECT_EQ(walk.seen[2].ulFlags & AB_MODIFIABLE, 0u);
    for (const Seen& s : walk.seen) {
        const std::string flags = s.ulFlags & AB_MODIFIABLE ? ",00000001" : ",00000000";
        const auto opens = mapifixture::LogLines(("(" + s.entryIdHex + flags + ")").c_str());
        ASSERT_EQ(opens.size(), 1u) << s.name;
        EXPECT_NE(opens[0].find("::OpenEntry#"), std::string::npos) << opens[0];
    }
}

TEST_F(Containers, AWalkOverATableTheCallerSupplies) {
    LPMAPITABLE lpHierarchy = nullptr;
    ASSERT_EQ(lpABRootContainer->GetHierarchyTable(0, &lpHierarchy), S_OK);
    Walk walk;
    EXPECT_EQ(ABMapiEnumABContainersFromTable(lpABRootContainer, lpHierarchy, Walk::Callback, 0,
                                              &walk, "Contacts", nullptr),
              1u);
    lpHierarchy->Release();
}

TEST_F(Containers, ACallbackAnsweringZeroEndsTheWalk) {
    Walk walk;
    walk.fGoOn = 0;
    EXPECT_EQ(Enum(walk), 1u);
}

TEST_F(Containers, ByNameCaseSensitiveAndAtMostOne) {
    Walk exact, otherCase, withId, wrongId;
    EXPECT_EQ(Enum(exact, "Contacts"), 1u);
    EXPECT_EQ(Enum(otherCase, "contacts"), 0u);
    BYTE abGeneric[] = "GENERIC-AB-PROV1";
    const SBinary generic = {16, abGeneric};
    EXPECT_EQ(Enum(withId, "Contacts", &generic), 1u);
    EXPECT_EQ(Enum(wrongId, "Contacts", &kBXPABProviderId), 0u);
}

TEST_F(Containers, TheSharedBookIsFoundByItsProviderWhateverItsName) {
    Walk walk;
    EXPECT_EQ(Enum(walk, "Company Addresses", &kBXSABProviderId), 1u);
    ASSERT_EQ(walk.seen.size(), 1u);
    EXPECT_EQ(walk.seen[0].name, "System Addresses");
}

TEST_F(Containers, AContainerWithoutProviderIdIsTypeZeroWithEightZeroBytes) {
    ASSERT_EQ(MapiStubSetQuirk("book:Contacts", "no-provider-id", nullptr), S_OK);
    Walk all, zeroId, realId;
    Enum(all);
    ASSERT_EQ(all.seen.size(), 3u);
    EXPECT_EQ(all.seen[2].lType, 0);
    EXPECT_EQ(all.seen[2].providerId, std::vector<BYTE>(8, 0));
    BYTE abZero[8] = {};
    const SBinary zero = {8, abZero};
    EXPECT_EQ(Enum(zeroId, "Contacts", &zero), 1u);
    BYTE abGeneric[] = "GENERIC-AB-PROV1";
    const SBinary generic = {16, abGeneric};
    EXPECT_EQ(Enum(realId, "Contacts", &generic), 0u);
}

TEST_F(Containers, AnUnreadableHierarchyIsReportedAndGivesNoCallbacks) {
    ASSERT_EQ(MapiStubSetFault("IABContainer::GetHierarchyTable = 0x80004005"), S_OK);
    Walk walk;
    EXPECT_EQ(Enum(walk), 0u);
    const auto shown = boxes_.Wait(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "The list of address books cannot be read (error 0x80004005).");
    MapiStubClearFaults();
    ASSERT_EQ(MapiStubSetFault("IMAPITable::QueryRows@table:hierarchy = 0x8007000e"), S_OK);
    EXPECT_EQ(Enum(walk), 0u);
    EXPECT_EQ(boxes_.Wait(1).size(), 1u);
}

// MAPI may count approximately and answer fewer rows than asked.
TEST_F(Containers, TheHierarchyIsReadUntilNoRowComesBack) {
    ASSERT_EQ(MapiStubSetQuirk("table:hierarchy", "rowcount-drift", "3"), S_OK);
    ASSERT_EQ(MapiStubSetQuirk("table:hierarchy", "queryrows-cap", "1"), S_OK);
    Walk walk;
    EXPECT_EQ(Enum(walk), 3u);
    EXPECT_EQ(walk.Names(),
              (std::vector<std::string>{"Personal Address Book", "System Addresses", "Contacts"}));
    EXPECT_TRUE(boxes_.Now().empty());
}

TEST_F(Containers, AnEmptyHierarchyIsNoError) {
    LPMAPITABLE lpHierarchy = nullptr;
    ASSERT_EQ(lpABRootContainer->GetHierarchyTable(0, &lpHierarchy), S_OK);
    SRestriction none{};
    none.rt = RES_OR;
    ASSERT_EQ(lpHierarchy->Restrict(&none, 0), S_OK);
    Walk walk;
    EXPECT_EQ(ABMapiEnumABContainersFromTable(lpABRootContainer, lpHierarchy, Walk::Callback, 0,
                                              &walk, nullptr, nullptr),
              0u);
    EXPECT_TRUE(boxes_.Now().empty());
    lpHierarchy->Release();
}

TEST_F(Containers, OneBookThatCannotBeOpenedIsReportedAndTheWalkGoesOn) {
    ASSERT_EQ(MapiStubSetFault("IABContainer::OpenEntry@book:System Addresses = 0x80040107"), S_OK);
    Walk walk;
    EXPECT_EQ(Enum(walk), 2u);
    EXPECT_EQ(walk.Names(), (std::vector<std::string>{"Personal Address Book", "Contacts"}));
    const auto shown = boxes_.Wait(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              "The address book System Addresses cannot be opened (error 0x80040107).");
    // Searching by name ends at the failing book.
    Walk named;
    EXPECT_EQ(Enum(named, "System Addresses"), 0u);
}

TEST_F(Containers, ABookWithoutContentsTableIsPassedOver) {
    ASSERT_EQ(MapiStubSetQuirk("book:Contacts", "no-contents-table", nullptr), S_OK);
    Walk walk;
    EXPECT_EQ(Enum(walk, nullptr, nullptr, 16), 2u);
    EXPECT_EQ(boxes_.Wait(1).size(), 1u);
}

// The tab's side as a test sees it: the calls, the first bytes of the context each table event
// found, and a table a refill reads.
struct TabCalls {
    std::vector<std::pair<void*, ULONG>> table, extended;
    std::vector<std::vector<BYTE>> contexts;
    std::vector<void*> refills;
    BOOL fWaiting = FALSE;
    LONG lBookType = 1;
    LPMAPITABLE lpReadOnRefill = nullptr;
};
TabCalls* lpTab = nullptr;

void BindTab(TabCalls& tab) {
    lpTab = &tab;
    abTableSinkHandlers = {
        [](void* lpv, NOTIFICATION* n) {
            lpTab->table.emplace_back(lpv, n->info.tab.ulTableEvent);
            const BYTE* lpb = static_cast<const BYTE*>(lpv);
            lpTab->contexts.emplace_back(lpb, lpb + 16);
            return lpTab->fWaiting;
        },
        [](void* lpv, NOTIFICATION* n) {
            lpTab->extended.emplace_back(lpv, n->info.ext.ulEvent);
            return lpTab->fWaiting;
        },
        [](void*) { return lpTab->lBookType; },
        [](void* lpv) {
            lpTab->refills.push_back(lpv);
            LPSRowSet lpRows = nullptr;
            if (lpTab->lpReadOnRefill && SUCCEEDED(lpTab->lpReadOnRefill->QueryRows(5, 0, &lpRows)))
                FreeProws(lpRows);
        },
    };
}

TEST_F(Containers, WithAContextEachBookIsAdvisedAndNotifiesOnlyThroughTheMessageLoop) {
    TabCalls tab;
    BindTab(tab);
    Walk walk;
    EXPECT_EQ(Enum(walk, "System Addresses", nullptr, 16), 1u);
    ASSERT_EQ(walk.seen.size(), 1u);
    EXPECT_TRUE(walk.seen[0].fContext);
    EXPECT_TRUE(walk.seen[0].fSinks);
    EXPECT_NE(walk.seen[0].ulConnection, 0u);
    ASSERT_EQ(MapiStubFireTableEvent("book:System Addresses", TABLE_ROW_MODIFIED, "Ann", 0), S_OK);
    EXPECT_TRUE(tab.table.empty());
    EXPECT_EQ(MapiStubPumpNotifications(2000), 1u);
    ASSERT_EQ(tab.table.size(), 1u);
    EXPECT_EQ(tab.table[0].first, walk.kept[0].lpvContext);
    EXPECT_EQ(tab.table[0].second, static_cast<ULONG>(TABLE_ROW_MODIFIED));
    EXPECT_TRUE(tab.refills.empty());
}

TEST_F(Containers, ExtendedEventsReachOnlyTheOstrelBooksAndWaitingRefillsRunAtOnce) {
    TabCalls tab;
    BindTab(tab);
    Walk walk;
    EXPECT_EQ(Enum(walk, "System Addresses", nullptr, 16), 1u);
    tab.fWaiting = TRUE;
    ASSERT_EQ(MapiStubFireExtended("book:System Addresses", 1), S_OK);
    EXPECT_EQ(MapiStubPumpNotifications(2000), 1u);
    ASSERT_EQ(tab.extended.size(), 1u);
    EXPECT_EQ(tab.extended[0].second, 1u);
    EXPECT_EQ(tab.refills.size(), 1u);
    tab.lBookType = 0;
    ASSERT_EQ(MapiStubFireExtended("book:System Addresses", 1), S_OK);
    EXPECT_EQ(MapiStubPumpNotifications(2000), 1u);
    EXPECT_EQ(tab.extended.size(), 1u);
    EXPECT_EQ(tab.refills.size(), 1u);
}

// A book changes while the walk hands it on and the callback gives the advise back at once:
// MAPI may still deliver the change after Unadvise, and the context it carries must be alive.
TEST_F(Containers, ANotificationAfterUnadviseFindsItsContextAlive) {
    TabCalls tab;
    BindTab(tab);
    ABFINDPAB find{};
    auto changingFind = [](void* lpvContext, const char* lpszName, ULONG ulDisplayType, LONG lType,
                           const SBinary* lpsbinProviderId, const SBinary* lpsbinEntryId,
                           LPABCONT lpContainer, ULONG ulFlags, LPMAPITABLE lpTable,
                           LPMAPIADVISESINK lpSink, LPMAPIADVISESINK lpThreadSink,
                           ULONG ulConnection, void* lpvUser) -> LONG {
        MapiStubFireTableEvent((std::string("book:") + lpszName).c_str(), TABLE_ROW_ADDED, "", 1);
        return ABMapiFindOstrelPAB(lpvContext, lpszName, ulDisplayType, lType, lpsbinProviderId,
                                   lpsbinEntryId, lpContainer, ulFlags, lpTable, lpSink,
                                   lpThreadSink, ulConnection, lpvUser);
    };
    EXPECT_EQ(ABMapiEnumABContainers(lpABRootContainer, changingFind, 16, &find, nullptr, nullptr),
              1u);
    ASSERT_EQ(find.fFound, 1);
    EXPECT_TRUE(tab.table.empty());
    EXPECT_EQ(MapiStubPumpNotifications(2000), 1u);
    ASSERT_EQ(tab.contexts.size(), 1u);
    EXPECT_EQ(tab.contexts[0], std::vector<BYTE>(16, 0));
    // Delivered, the sinks are gone, and the context with them.
    EXPECT_EQ(Counters().liveThreadSinks, 0u);
    EXPECT_EQ(Counters().liveSinks, 0u);
    find.access.lpContentsTable->Release();
    find.access.lpContainer->Release();
    UTLMemFree(find.access.lpEntryId);
    UTLMemFree(find.lpProviderId);
}

// MAPI may deliver through the thread-bound sink while the thread is inside a table call: a walk
// meets the changes of the books an earlier walk kept, and a handler that reads a table while
// it handles one meets the next change inside that read.
TEST_F(Containers, NotificationsArrivingInsideTableCallsReachTheirTab) {
    ASSERT_EQ(MapiStubSetQuirk("", "deliver-in-calls", nullptr), S_OK);
    TabCalls tab;
    BindTab(tab);
    Walk first;
    EXPECT_EQ(Enum(first, nullptr, nullptr, 16), 3u);
    ASSERT_EQ(MapiStubFireTableEvent("book:System Addresses", TABLE_ROW_MODIFIED, "Ann", 0), S_OK);
    Walk second;
    EXPECT_EQ(Enum(second, "Contacts", nullptr, 16), 1u);
    ASSERT_EQ(tab.table.size(), 1u);
    EXPECT_EQ(tab.table[0].first, first.kept[1].lpvContext);
    tab.fWaiting = TRUE;
    tab.lpReadOnRefill = first.kept[1].lpTable;
    ASSERT_EQ(MapiStubFireTableEvent("book:System Addresses", TABLE_ROW_MODIFIED, "Ann", 0), S_OK);
    ASSERT_EQ(MapiStubFireTableEvent("book:System Addresses", TABLE_ROW_DELETED, "Ann", 1), S_OK);
    ULONG cRows = 0;
    ASSERT_EQ(first.kept[0].lpTable->GetRowCount(0, &cRows), S_OK);
    ASSERT_EQ(tab.table.size(), 3u);
    EXPECT_EQ(tab.table[2].second, static_cast<ULONG>(TABLE_ROW_DELETED));
    EXPECT_EQ(tab.refills.size(), 2u);
}

TEST_F(Containers, AdviseNotSupportedStillHandsTheBookOnWithItsSinks) {
    ASSERT_EQ(MapiStubSetQuirk("book:Contacts", "advise-unsupported", nullptr), S_OK);
    Walk walk;
    EXPECT_EQ(Enum(walk, "Contacts", nullptr, 16), 1u);
    ASSERT_EQ(walk.seen.size(), 1u);
    EXPECT_TRUE(walk.seen[0].fSinks);
    EXPECT_EQ(walk.seen[0].ulConnection, 0u);
    EXPECT_TRUE(boxes_.Now().empty());
}

TEST_F(Containers, TheSinkRefusesANullContext) {
    NOTIFICATION n{};
    n.ulEventType = fnevTableModified;
    EXPECT_EQ(ABMapiTableAdviseSink(nullptr, 1, &n), 0);
    TabCalls tab;
    BindTab(tab);
    int context = 0;
    EXPECT_EQ(ABMapiTableAdviseSink(&context, 3, nullptr), 0);
    EXPECT_TRUE(tab.table.empty());
}

TEST_F(Containers, TheFirstPersonalBookIsFoundAndTheOthersGivenBack) {
    ABFINDPAB find{};
    EXPECT_EQ(
        ABMapiEnumABContainers(lpABRootContainer, ABMapiFindOstrelPAB, 0, &find, nullptr, nullptr),
        1u);
    ASSERT_EQ(find.fFound, 1);
    EXPECT_EQ(find.access.lType, eABCont_IsBXPABProvider);
    EXPECT_EQ(find.access.ulContainerFlags, 5u);
    ASSERT_NE(find.access.lpEntryId, nullptr);
    EXPECT_EQ(find.access.lpEntryId->cb, 32u);
    EXPECT_EQ(Bytes(*find.lpProviderId), Bytes(kBXPABProviderId));
    // Through the private interface, the provider's list of personal books walks like a
    // hierarchy; a provider that refuses it leaves both outs null.
    LPUNKNOWN lpPrivate = reinterpret_cast<LPUNKNOWN>(1);
    LPMAPITABLE lpList = reinterpret_cast<LPMAPITABLE>(1);
    if (ABMapiAccessOstrelPAB(&find.access, &lpPrivate, &lpList)) {
        ASSERT_NE(lpPrivate, nullptr);
        ASSERT_NE(lpList, nullptr);
        Walk books;
        EXPECT_GE(ABMapiEnumABContainersFromTable(lpABRootContainer, lpList, Walk::Callback, 0,
                                                  &books, nullptr, nullptr),
                  1u);
        for (const Seen& seen : books.seen) EXPECT_EQ(seen.lType, eABCont_IsBXPABProvider);
        lpList->Release();
        lpPrivate->Release();
    } else {
        EXPECT_EQ(lpPrivate, nullptr);
        EXPECT_EQ(lpList, nullptr);
    }
    ASSERT_EQ(MapiStubSetFault("QI:IPersonalBooks = 0x80004002"), S_OK);
    EXPECT_EQ(ABMapiAccessOstrelPAB(&find.access, &lpPrivate, nullptr), 0);
    EXPECT_EQ(lpPrivate, nullptr);
    find.access.lpContentsTable->Release();
    find.access.lpContainer->Release();
    UTLMemFree(find.access.lpEntryId);
    UTLMemFree(find.lpProviderId);
}

TEST_F(Containers, AccessToThePersonalBooksNeedsACompletePersonalBook) {
    LPUNKNOWN lpPrivate = nullptr;
    ABACCESS shared = {eABCont_IsBXSABProvider, 0, nullptr, nullptr, nullptr, 0};
    EXPECT_EQ(ABMapiAccessOstrelPAB(&shared, &lpPrivate, nullptr), 0);
    EXPECT_EQ(ABMapiAccessOstrelPAB(nullptr, &lpPrivate, nullptr), 0);
    EXPECT_EQ(ABMapiAccessOstrelPAB(&shared, nullptr, nullptr), 0);
}

TEST(ContainersWithoutRoot, ANullRootOrCallbackIsRefused) {
    Walk walk;
    EXPECT_EQ(ABMapiEnumABContainers(nullptr, Walk::Callback, 0, &walk, nullptr, nullptr), 0u);
    EXPECT_EQ(EnumABContainers(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0u);
}

} // namespace
