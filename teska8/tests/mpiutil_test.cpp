// Book identities, provider ids, hexadecimal binaries and what rows say about their entries.
#include "MPIUTIL.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <mapitags.h>

#include <cstring>
#include <string>
#include <vector>

#include "coretest.h"
#include "mapifixture.h"
#include "PREMAIN.h"
#include "UTLMEM.h"

namespace {

std::vector<BYTE> Bytes(const SBinary* lpsbin) {
    if (!lpsbin || !lpsbin->lpb) return {};
    return {lpsbin->lpb, lpsbin->lpb + lpsbin->cb};
}

std::vector<BYTE> IdentBytes(const ABIDENT* lpIdent) {
    if (!lpIdent->lpbProviderId) return {};
    return {lpIdent->lpbProviderId, lpIdent->lpbProviderId + lpIdent->cbProviderId};
}

TEST(HexText, PairsOfDigitsBecomeBytesInEitherCase) {
    SBinary* lpsbin = ABMapiConvertStringToSBinary("0A1b");
    ASSERT_NE(lpsbin, nullptr);
    EXPECT_EQ(Bytes(lpsbin), (std::vector<BYTE>{0x0A, 0x1B}));
    char* lpszText = ABMapiConvertSBinaryToString(lpsbin);
    EXPECT_STREQ(lpszText, "0A1B");
    UTLMemFree(lpszText);
    UTLMemFree(lpsbin);
}

TEST(HexText, OddLengthGivesNoBinaryAndEmptyTextAnEmptyOne) {
    EXPECT_EQ(ABMapiConvertStringToSBinary("0A1"), nullptr);
    for (const char* lpsz : {static_cast<const char*>(nullptr), ""}) {
        SBinary* lpsbin = ABMapiConvertStringToSBinary(lpsz);
        ASSERT_NE(lpsbin, nullptr);
        EXPECT_EQ(lpsbin->cb, 0u);
        UTLMemFree(lpsbin);
    }
}

TEST(HexText, ANonDigitCountsAsFifteen) {
    SBinary* lpsbin = ABMapiConvertStringToSBinary("G0");
    ASSERT_NE(lpsbin, nullptr);
    EXPECT_EQ(Bytes(lpsbin), std::vector<BYTE>{0xF0});
    UTLMemFree(lpsbin);
}

TEST(HexText, NoTextForANullOrEmptyBinary) {
    const SBinary empty = {0, nullptr};
    EXPECT_EQ(ABMapiConvertSBinaryToString(nullptr), nullptr);
    EXPECT_EQ(ABMapiConvertSBinaryToString(&empty), nullptr);
    char* lpsz = ABMapiConvertSBinaryToString(&kBXPABProviderId);
    EXPECT_STREQ(lpsz, "9429D15046CF11CFB00500805F20EC55");
    UTLMemFree(lpsz);
}

TEST(Binaries, EqualityRules) {
    BYTE ab[] = {1, 2, 3};
    BYTE ab2[] = {1, 2, 4};
    const SBinary x = {3, ab}, y = {3, ab}, z = {3, ab2}, shorter = {2, ab}, zero1 = {0, ab},
                  zero2 = {0, nullptr}, nullBytes = {3, nullptr};
    EXPECT_TRUE(ABMapiSBinariesAreEqual(nullptr, nullptr));
    EXPECT_FALSE(ABMapiSBinariesAreEqual(&x, nullptr));
    EXPECT_FALSE(ABMapiSBinariesAreEqual(nullptr, &x));
    EXPECT_TRUE(ABMapiSBinariesAreEqual(&x, &y));
    EXPECT_FALSE(ABMapiSBinariesAreEqual(&x, &z));
    EXPECT_FALSE(ABMapiSBinariesAreEqual(&x, &shorter));
    EXPECT_TRUE(ABMapiSBinariesAreEqual(&zero1, &zero2));
    EXPECT_FALSE(ABMapiSBinariesAreEqual(&x, &nullBytes));
    EXPECT_TRUE(ABMapiSBinariesAreEqual(&nullBytes, &nullBytes));
}

TEST(Binaries, ADuplicateIsOneBlockWithItsOwnBytes) {
    SBinary* lpCopy = ABMapiDuplicateSBinary(&kBXSABProviderId);
    ASSERT_NE(lpCopy, nullptr);
    EXPECT_EQ(lpCopy->lpb, reinterpret_cast<BYTE*>(lpCopy + 1));
    EXPECT_TRUE(ABMapiSBinariesAreEqual(lpCopy, &kBXSABProviderId));
    UTLMemFree(lpCopy);
    const SBinary empty = {0, nullptr};
    lpCopy = ABMapiDuplicateSBinary(&empty);
    ASSERT_NE(lpCopy, nullptr);
    EXPECT_EQ(lpCopy->cb, 0u);
    UTLMemFree(lpCopy);
    EXPECT_EQ(ABMapiDuplicateSBinary(nullptr), nullptr);
}

TEST(Binaries, BookTypeByProviderId) {
    BYTE abGeneric[16] = {'G', 'E', 'N'};
    const SBinary generic = {16, abGeneric};
    BYTE abPrefix[15];
    std::memcpy(abPrefix, kBXPABProviderId.lpb, 15);
    const SBinary prefix = {15, abPrefix};
    EXPECT_EQ(ABMapiQueryABContainerType(&kBXPABProviderId), eABCont_IsBXPABProvider);
    EXPECT_EQ(ABMapiQueryABContainerType(&kBXSABProviderId), eABCont_IsBXSABProvider);
    EXPECT_EQ(ABMapiQueryABContainerType(&generic), eABCont_IsOtherProvider);
    EXPECT_EQ(ABMapiQueryABContainerType(&prefix), eABCont_IsOtherProvider);
    EXPECT_EQ(ABMapiQueryABContainerType(&kNoProviderId), eABCont_IsOtherProvider);
    EXPECT_EQ(ABMapiQueryABContainerType(nullptr), eABCont_IsOtherProvider);
}

TEST(Ident, NameAndProviderIdLieInTheOneBlock) {
    ABIDENT* lpIdent = ABMapiBuildABIDENT(1, "Friends", &kBXPABProviderId);
    ASSERT_NE(lpIdent, nullptr);
    const char* lpBlock = reinterpret_cast<const char*>(lpIdent);
    EXPECT_EQ(lpIdent->lType, 1);
    EXPECT_EQ(lpIdent->lpszDisplayName, lpBlock + sizeof(ABIDENT));
    EXPECT_STREQ(lpIdent->lpszDisplayName, "Friends");
    EXPECT_EQ(reinterpret_cast<const char*>(lpIdent->lpbProviderId), lpBlock + sizeof(ABIDENT) + 8);
    EXPECT_EQ(IdentBytes(lpIdent), Bytes(&kBXPABProviderId));
    UTLMemFree(lpIdent);
}

TEST(Ident, EmptyNameAndNoBinaryLeaveNulls) {
    ABIDENT* lpIdent = ABMapiBuildABIDENT(0, "", nullptr);
    ASSERT_NE(lpIdent, nullptr);
    EXPECT_EQ(lpIdent->lpszDisplayName, nullptr);
    EXPECT_EQ(lpIdent->cbProviderId, 0u);
    EXPECT_EQ(lpIdent->lpbProviderId, nullptr);
    UTLMemFree(lpIdent);
    lpIdent = ABMapiBuildABIDENT(0, nullptr, &kNoProviderId);
    ASSERT_NE(lpIdent, nullptr);
    EXPECT_EQ(reinterpret_cast<const char*>(lpIdent->lpbProviderId),
              reinterpret_cast<const char*>(lpIdent + 1));
    EXPECT_EQ(lpIdent->cbProviderId, 8u);
    UTLMemFree(lpIdent);
}

// Resolving needs the language library's name of the referenced-names book and, for the last
// used book, the preferences.
class Resolve : public ::testing::Test {
protected:
    void SetUp() override {
        registry_.DeleteValue(HKEY_CURRENT_USER, kRoot, "Default Address Book");
        ASSERT_TRUE(PreInitialize());
    }
    void TearDown() override { PreDeinitialize(); }

    void StoreDefault(const std::string& value) {
        registry_.SetString(HKEY_CURRENT_USER, kRoot, "Default Address Book", value);
    }

    static constexpr const char* kRoot = "Software\\Tavrin\\Address Book\\8";
    coretest::LibraryState state_{"TESKA8EN.DLL"};
    testkit::RegistryFixture registry_;
};

struct Resolved {
    LONG lType;
    std::string name;
    std::vector<BYTE> id;
};

Resolved Take(ABIDENT* lpIdent) {
    EXPECT_NE(lpIdent, nullptr);
    if (!lpIdent) return {-1, {}, {}};
    Resolved r{lpIdent->lType, lpIdent->lpszDisplayName ? lpIdent->lpszDisplayName : "",
               IdentBytes(lpIdent)};
    UTLMemFree(lpIdent);
    return r;
}

TEST_F(Resolve, PersonalBookByNameOrTheReferencedNamesBook) {
    ABIDENT named = {1, const_cast<char*>("Friends"), 0, nullptr};
    Resolved r = Take(ABMapiResolveABIDENT(&named));
    EXPECT_EQ(r.lType, 1);
    EXPECT_EQ(r.name, "Friends");
    EXPECT_EQ(r.id, Bytes(&kBXPABProviderId));
    ABIDENT unnamed = {1, const_cast<char*>(""), 0, nullptr};
    r = Take(ABMapiResolveABIDENT(&unnamed));
    EXPECT_EQ(r.name, "Referenced Names");
    EXPECT_EQ(r.id, Bytes(&kBXPABProviderId));
}

TEST_F(Resolve, SharedBookWhateverTheSelectorSays) {
    BYTE ab[] = {1, 2};
    ABIDENT selector = {2, const_cast<char*>("Other"), 2, ab};
    const Resolved r = Take(ABMapiResolveABIDENT(&selector));
    EXPECT_EQ(r.lType, 2);
    EXPECT_EQ(r.name, "System Addresses");
    EXPECT_EQ(r.id, Bytes(&kBXSABProviderId));
}

TEST_F(Resolve, OtherBookKeepsNameAndBinary) {
    BYTE ab[] = {7, 8, 9};
    ABIDENT withId = {0, const_cast<char*>("Contacts"), 3, ab};
    Resolved r = Take(ABMapiResolveABIDENT(&withId));
    EXPECT_EQ(r.lType, 0);
    EXPECT_EQ(r.name, "Contacts");
    EXPECT_EQ(r.id, (std::vector<BYTE>{7, 8, 9}));
    ABIDENT withoutId = {0, const_cast<char*>("Contacts"), 0, nullptr};
    r = Take(ABMapiResolveABIDENT(&withoutId));
    EXPECT_TRUE(r.id.empty());
}

TEST_F(Resolve, NothingGivenMeansTheLastUsedBook) {
    ABIDENT nothing = {0, nullptr, 0, nullptr};
    EXPECT_EQ(ABMapiResolveABIDENT(&nothing), nullptr);
    StoreDefault("AB.2791D660F1D911CFABB300A0C90C36FF.Company Book");
    Resolved r = Take(ABMapiResolveABIDENT(&nothing));
    EXPECT_EQ(r.lType, 2);
    EXPECT_EQ(r.name, "Company Book");
    EXPECT_EQ(r.id, Bytes(&kBXSABProviderId));
    StoreDefault("AB.0A1B.A%5CB");
    r = Take(ABMapiResolveABIDENT(&nothing));
    EXPECT_EQ(r.lType, 0);
    EXPECT_EQ(r.name, "A\\B");
    EXPECT_EQ(r.id, (std::vector<BYTE>{0x0A, 0x1B}));
}

TEST_F(Resolve, MalformedLastUsedBookIsNone) {
    for (const char* lpsz : {"AB.0A1.Name", "AB.0X1B.Name", "Nothing.0A.Name", "AB.0A."}) {
        StoreDefault(lpsz);
        EXPECT_EQ(PreLoadDefaultABIDENT(), nullptr) << lpsz;
    }
}

TEST_F(Resolve, RefusedSelectors) {
    BYTE ab[] = {1};
    ABIDENT binaryOnly = {0, nullptr, 1, ab};
    ABIDENT badType = {3, const_cast<char*>("X"), 0, nullptr};
    EXPECT_EQ(ABMapiResolveABIDENT(&binaryOnly), nullptr);
    EXPECT_EQ(ABMapiResolveABIDENT(&badType), nullptr);
    EXPECT_EQ(ABMapiResolveABIDENT(nullptr), nullptr);
}

// A row of the given object type, entry id and target kind (0: none).
struct RowCase {
    LONG lBookType;
    LONG lObjType; // -1: no PR_OBJECT_TYPE
    ULONG cbEntryId;
    ULONG ulKindWord;
    LONG lExpected;
};

class ObjectType : public ::testing::TestWithParam<RowCase> {};

TEST_P(ObjectType, FromObjectTypeAndEntryId) {
    const RowCase& c = GetParam();
    BYTE abEntryId[32] = {};
    std::memcpy(abEntryId + 24, &c.ulKindWord, 4);
    SPropValue props[2] = {};
    ULONG cProps = 0;
    if (c.lObjType >= 0) {
        props[cProps].ulPropTag = PR_OBJECT_TYPE;
        props[cProps++].Value.l = c.lObjType;
    }
    props[cProps].ulPropTag = PR_ENTRYID;
    props[cProps].Value.bin = {c.cbEntryId, abEntryId};
    ++cProps;
    const SRow row = {0, cProps, props};
    EXPECT_EQ(ABMapiExtractObjTypeFromRow(c.lBookType, &row), c.lExpected);
    EXPECT_EQ(ABMapiIsRowGroup(c.lBookType, &row), c.lExpected == AB_OBJ_GROUP);
}

INSTANTIATE_TEST_SUITE_P(Rows, ObjectType,
                         ::testing::Values(RowCase{1, MAPI_MAILUSER, 32, 6, AB_OBJ_PERSON},
                                           RowCase{1, MAPI_MAILUSER, 32, 4, AB_OBJ_COMPANY},
                                           RowCase{2, MAPI_MAILUSER, 28, 4, AB_OBJ_COMPANY},
                                           RowCase{1, MAPI_MAILUSER, 27, 4, AB_OBJ_PERSON},
                                           RowCase{0, MAPI_MAILUSER, 32, 4, AB_OBJ_PERSON},
                                           RowCase{2, MAPI_DISTLIST, 32, 2, AB_OBJ_GROUP},
                                           RowCase{0, MAPI_DISTLIST, 24, 0, AB_OBJ_GROUP},
                                           RowCase{1, MAPI_ABCONT, 32, 7, AB_OBJ_NONE},
                                           RowCase{1, -1, 32, 6, AB_OBJ_NONE}));

TEST(ObjectTypeNull, ANullRowIsNothing) {
    EXPECT_EQ(ABMapiExtractObjTypeFromRow(1, nullptr), AB_OBJ_NONE);
}

TEST(TargetType, FromTheOstrelKindProperty) {
    SPropValue prop = {};
    prop.ulPropTag = PR_AB_TARGET_KIND;
    const SRow row = {0, 1, &prop};
    const SRow empty = {0, 0, nullptr};
    const std::pair<LONG, LONG> cases[] = {{1, 3}, {2, 2}, {4, 1}, {3, 0}, {0, 0}};
    for (const auto& [lKind, lTarget] : cases) {
        prop.Value.l = lKind;
        EXPECT_EQ(ABMapiExtractTargetTypeFromRow(1, &row), lTarget) << lKind;
        EXPECT_EQ(ABMapiExtractTargetTypeFromRow(2, &row), lTarget) << lKind;
    }
    prop.Value.l = 1;
    EXPECT_EQ(ABMapiExtractTargetTypeFromRow(0, &row), 0);
    EXPECT_EQ(ABMapiExtractTargetTypeFromRow(3, &row), 0);
    EXPECT_EQ(ABMapiExtractTargetTypeFromRow(1, &empty), 0);
}

TEST(RaiseWithHResult, TheCodeIsParameterZeroAndTheTextParameterOne) {
    coretest::LibraryState state("TESKA8EN.DLL");
    mapifixture::Boxes boxes;
    ABMapiRaiseErrorWithHRESULT(3, MSG_MAPI_CONTAINER, static_cast<HRESULT>(0x80040102),
                                "Contacts");
    const auto shown = boxes.Wait(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "The address book Contacts cannot be opened (error 0x80040102).");
}

} // namespace
