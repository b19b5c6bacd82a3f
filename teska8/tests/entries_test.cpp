// Entries made, copied and deleted: which properties cross from one book to another, how a copy
// is made, and the entry that records what the provider was asked.
#include <windows.h>

#include <gtest/gtest.h>
#include <mapicode.h>
#include <mapitags.h>

#include <string>
#include <vector>

#include "coretest.h"
#include "MPIDLG.h"
#include "wintestkit.h"

namespace {

// An entry that records the properties it is given and what it answers; every other method is
// refused as MAPI refuses what it does not support.
class RecordingEntry final : public IMAPIProp {
public:
    std::vector<std::vector<ULONG>> calls; // the tags of each SetProps call
    std::vector<ULONG> saves;              // the flags of each SaveChanges call
    HRESULT hrSetProps = S_OK;             // E_INVALIDARG: refuses more than one value at once
    HRESULT hrSave = S_OK;

    STDMETHODIMP QueryInterface(REFIID, LPVOID* lppv) override {
        *lppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SaveChanges(ULONG ulFlags) override {
        saves.push_back(ulFlags);
        return hrSave;
    }
    STDMETHODIMP GetProps(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) override {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpProps,
                          LPSPropProblemArray* lppProblems) override {
        if (lppProblems) *lppProblems = nullptr;
        if (hrSetProps == E_INVALIDARG && cValues > 1) return E_INVALIDARG;
        std::vector<ULONG> tags;
        for (ULONG i = 0; i < cValues; ++i) tags.push_back(lpProps[i].ulPropTag);
        calls.push_back(tags);
        return hrSetProps == E_INVALIDARG ? S_OK : hrSetProps;
    }
    STDMETHODIMP DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID,
                        ULONG, LPSPropProblemArray*) override {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP CopyProps(LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                           LPSPropProblemArray*) override {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override {
        return MAPI_E_NO_SUPPORT;
    }
};

SPropValue Prop(ULONG ulTag) {
    SPropValue v{ulTag, 0, {}};
    v.Value.l = 1;
    return v;
}

SRow RowOf(std::vector<SPropValue>& props) {
    return {0, static_cast<ULONG>(props.size()), props.data()};
}

ABACCESS Book(LONG lType) {
    return {lType, 0, nullptr, nullptr, nullptr, 0};
}

ABCopyContext Context(LONG lSourceType, LONG lTargetType) {
    return {0, 0, Book(lSourceType), Book(lSourceType), Book(lTargetType), Book(lTargetType)};
}

constexpr ULONG kProviderTag = 0x60010003;
constexpr ULONG kNamedTag = 0x8005001E;

// Identity, template and object properties never cross; ordinary ones always do.
TEST(SetPropsFromRow, IdentityAndTemplatePropertiesAreLeftOut) {
    std::vector<SPropValue> props;
    for (ULONG ulTag :
         {ULONG{PR_ACCESS}, ULONG{PR_INSTANCE_KEY}, ULONG{PR_MAPPING_SIGNATURE},
          ULONG{PR_RECORD_KEY}, ULONG{PR_ENTRYID}, ULONG{PR_SEARCH_KEY}, ULONG{PR_CREATE_TEMPLATES},
          ULONG{PR_DETAILS_TABLE}, ULONG{PR_CONTAINER_CONTENTS}, ULONG{PR_TEMPLATEID},
          ULONG{PR_DISPLAY_NAME_A}, ULONG{PR_EMAIL_ADDRESS_A}})
        props.push_back(Prop(ulTag));
    RecordingEntry entry;
    const SRow row = RowOf(props);
    ASSERT_EQ(ABMapiSetPropsFromRow(nullptr, &entry, &row), 1);
    ASSERT_EQ(entry.calls.size(), 1u);
    EXPECT_EQ(entry.calls[0],
              (std::vector<ULONG>{ULONG{PR_DISPLAY_NAME_A}, ULONG{PR_EMAIL_ADDRESS_A}}));
    EXPECT_EQ(entry.saves, std::vector<ULONG>{KEEP_OPEN_READWRITE});
}

// Provider properties (0x6000 to 0x7FFF) cross only between books of one Ostrel provider.
TEST(SetPropsFromRow, ProviderPropertiesStayWithTheirProvider) {
    struct Case {
        bool fContext;
        LONG lSource, lTarget;
        bool fKept;
    } cases[] = {
        {true, eABCont_IsBXPABProvider, eABCont_IsBXPABProvider, true},
        {true, eABCont_IsBXSABProvider, eABCont_IsBXSABProvider, true},
        {true, eABCont_IsBXSABProvider, eABCont_IsBXPABProvider, false},
        {true, eABCont_IsBXPABProvider, eABCont_IsBXSABProvider, false},
        {true, eABCont_IsOtherProvider, eABCont_IsOtherProvider, false},
        {true, eABCont_IsOtherProvider, eABCont_IsBXPABProvider, false},
        {false, 0, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<SPropValue> props = {Prop(PR_DISPLAY_NAME_A), Prop(kProviderTag)};
        const SRow row = RowOf(props);
        const ABCopyContext context = Context(c.lSource, c.lTarget);
        RecordingEntry entry;
        ASSERT_EQ(ABMapiSetPropsFromRow(c.fContext ? &context : nullptr, &entry, &row), 1);
        ASSERT_EQ(entry.calls.size(), 1u);
        EXPECT_EQ(entry.calls[0].size(), c.fKept ? 2u : 1u) << c.lSource << " to " << c.lTarget;
    }
}

TEST(SetPropsFromRow, NamedPropertiesNeedAContext) {
    std::vector<SPropValue> props = {Prop(kNamedTag), Prop(PR_SURNAME_A)};
    const SRow row = RowOf(props);
    RecordingEntry entry;
    ASSERT_EQ(ABMapiSetPropsFromRow(nullptr, &entry, &row), 1);
    EXPECT_EQ(entry.calls[0], std::vector<ULONG>{ULONG{PR_SURNAME_A}});
}

TEST(SetPropsFromRow, NothingToSetMakesNoCallAndNoSave) {
    std::vector<SPropValue> props = {Prop(PR_ENTRYID), Prop(PR_INSTANCE_KEY), Prop(kNamedTag)};
    const SRow row = RowOf(props);
    RecordingEntry entry;
    EXPECT_EQ(ABMapiSetPropsFromRow(nullptr, &entry, &row), 0);
    EXPECT_TRUE(entry.calls.empty());
    EXPECT_TRUE(entry.saves.empty());
}

// A provider that refuses the values together is given them one at a time.
TEST(SetPropsFromRow, RefusedTogetherTheyAreSetOneByOne) {
    std::vector<SPropValue> props = {Prop(PR_DISPLAY_NAME_A), Prop(PR_SURNAME_A),
                                     Prop(PR_GIVEN_NAME_A)};
    const SRow row = RowOf(props);
    RecordingEntry entry;
    entry.hrSetProps = E_INVALIDARG;
    ASSERT_EQ(ABMapiSetPropsFromRow(nullptr, &entry, &row), 1);
    EXPECT_EQ(entry.calls.size(), 3u);
    EXPECT_EQ(entry.saves.size(), 1u);
}

TEST(SetPropsFromRow, AFailedSetOrSaveIsAFailure) {
    std::vector<SPropValue> props = {Prop(PR_DISPLAY_NAME_A)};
    const SRow row = RowOf(props);
    RecordingEntry refused;
    refused.hrSetProps = MAPI_E_NO_ACCESS;
    EXPECT_EQ(ABMapiSetPropsFromRow(nullptr, &refused, &row), 0);
    EXPECT_TRUE(refused.saves.empty());
    RecordingEntry unsaved;
    unsaved.hrSave = MAPI_E_NO_ACCESS;
    EXPECT_EQ(ABMapiSetPropsFromRow(nullptr, &unsaved, &row), 0);
}

TEST(CopyOptions, ByTemplateOnlyBetweenBooksOfOneOstrelProvider) {
    BYTE ab[32] = {1};
    SPropValue entryId{PR_ENTRYID, 0, {}};
    entryId.Value.bin = {sizeof ab, ab};
    const SRow row = {0, 1, &entryId};
    struct Case {
        LONG lSource, lTarget;
        LONG fCopyProps;
        bool fOwnId;
    } cases[] = {
        {eABCont_IsBXPABProvider, eABCont_IsBXPABProvider, 0, true},
        {eABCont_IsBXSABProvider, eABCont_IsBXSABProvider, 0, true},
        {eABCont_IsBXSABProvider, eABCont_IsBXPABProvider, 1, true},
        {eABCont_IsBXPABProvider, eABCont_IsBXSABProvider, 1, true},
        {eABCont_IsOtherProvider, eABCont_IsBXPABProvider, 1, false},
        {eABCont_IsBXPABProvider, eABCont_IsOtherProvider, 1, false},
        {eABCont_IsOtherProvider, eABCont_IsOtherProvider, 1, false},
    };
    for (const Case& c : cases) {
        const ABACCESS source = Book(c.lSource), target = Book(c.lTarget);
        LONG fCopyProps = -1;
        const SBinary* lpCreateId = reinterpret_cast<const SBinary*>(1);
        ABMapiDetermineCopyOptions(&source, &target, &row, &fCopyProps, &lpCreateId);
        EXPECT_EQ(fCopyProps, c.fCopyProps) << c.lSource << " to " << c.lTarget;
        EXPECT_EQ(lpCreateId, c.fOwnId ? &entryId.Value.bin : nullptr)
            << c.lSource << " to " << c.lTarget;
    }
}

TEST(Entries, KindsOutsideGroupPersonAndCompanyAreRefused) {
    // Never called: the kind is refused first.
    ABACCESS book = Book(eABCont_IsBXPABProvider);
    book.lpContainer = reinterpret_cast<LPABCONT>(1);
    for (LONG lKind : {0, 2, 5}) {
        LPMAPIPROP lpEntry = reinterpret_cast<LPMAPIPROP>(1);
        EXPECT_EQ(CreateNewEntry(&book, &book, lKind, &lpEntry, nullptr), 0) << lKind;
        EXPECT_EQ(lpEntry, nullptr);
    }
    EXPECT_EQ(MapPTagFromSABToPAB(kProviderTag), 0u);
}

TEST(Entries, CreatingFromARowBeforeInitialisationIsRefused) {
    coretest::LibraryState state("TESKA8EN.DLL", false);
    testkit::MessageBoxWatcher watcher;
    std::vector<SPropValue> props = {Prop(PR_DISPLAY_NAME_A)};
    const SRow row = RowOf(props);
    const ABACCESS book = Book(eABCont_IsBXPABProvider);
    EXPECT_EQ(ABMapiCreateABEntryFromRow(&book, 3, &row, 0), E_FAIL);
    ASSERT_TRUE(watcher.WaitForBoxes(1, 3000));
    EXPECT_EQ(watcher.Boxes()[0].text, "The Address Book was used before it was initialized.");
}

} // namespace
