// Book identities, provider ids, binaries as hexadecimal text and the meaning of rows.
#include "MPIUTIL.h"

#include <mapitags.h>

#include <cstdio>
#include <cstring>

#include "ABSTATE.h"
#include "DBGTRACE.h"
#include "ERRMAN.h"
#include "PREMAIN.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"

// The interface and property-set ids the address book asks MAPI for, defined here once.
// NOLINTBEGIN(readability-identifier-naming): the switches MAPI's GUID header reads
#define USES_IID_IMAPIProp
#define USES_IID_IMailUser
#define USES_IID_IABContainer
#define USES_IID_IDistList
// NOLINTEND(readability-identifier-naming)
#define USES_PS_PUBLIC_STRINGS
#include <initguid.h>

#include <mapiguid.h>

namespace {

BYTE rgbBXPAB[16] = {0x94, 0x29, 0xD1, 0x50, 0x46, 0xCF, 0x11, 0xCF,
                     0xB0, 0x05, 0x00, 0x80, 0x5F, 0x20, 0xEC, 0x55};
BYTE rgbBXSAB[16] = {0x27, 0x91, 0xD6, 0x60, 0xF1, 0xD9, 0x11, 0xCF,
                     0xAB, 0xB3, 0x00, 0xA0, 0xC9, 0x0C, 0x36, 0xFF};
BYTE rgbNone[8] = {};

// The entry-id word that marks a company in the Ostrel books.
constexpr ULONG kEntryIdKindOffset = 24;
constexpr ULONG kEntryIdMinForKind = 28;
constexpr ULONG kEntryIdKindCompany = 4;

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    UTL_ASSERT(false);
    return 15;
}

bool HasText(const char* lpsz) {
    return lpsz && *lpsz;
}

} // namespace

const SBinary kBXPABProviderId = {sizeof rgbBXPAB, rgbBXPAB};
const SBinary kBXSABProviderId = {sizeof rgbBXSAB, rgbBXSAB};
const SBinary kNoProviderId = {sizeof rgbNone, rgbNone};

BOOL ABMapiSBinariesAreEqual(const SBinary* lpsbin1, const SBinary* lpsbin2) {
    if (!lpsbin1 || !lpsbin2) return lpsbin1 == lpsbin2;
    if (lpsbin1->cb != lpsbin2->cb) return FALSE;
    if (lpsbin1->cb == 0) return TRUE;
    if (!lpsbin1->lpb || !lpsbin2->lpb) return lpsbin1->lpb == lpsbin2->lpb;
    return std::memcmp(lpsbin1->lpb, lpsbin2->lpb, lpsbin1->cb) == 0;
}

LONG ABMapiQueryABContainerType(const SBinary* lpsbinProviderId) {
    if (ABMapiSBinariesAreEqual(lpsbinProviderId, &kBXPABProviderId))
        return eABCont_IsBXPABProvider;
    if (ABMapiSBinariesAreEqual(lpsbinProviderId, &kBXSABProviderId))
        return eABCont_IsBXSABProvider;
    return eABCont_IsOtherProvider;
}

ABIDENT* ABMapiBuildABIDENT(LONG lType, const char* lpszName, const SBinary* lpsbinProviderId) {
    DBG_FUNCTION(MOD_MPIUTIL, FN_ABMapiBuildABIDENT);
    const size_t cchName = HasText(lpszName) ? std::strlen(lpszName) + 1 : 0;
    const ULONG cbId = lpsbinProviderId && lpsbinProviderId->lpb ? lpsbinProviderId->cb : 0;
    auto* lpIdent =
        static_cast<ABIDENT*>(UTLMemAlloc(static_cast<ULONG>(sizeof(ABIDENT) + cchName + cbId), 1));
    if (!lpIdent) return ErrTightMemoryError(TME_ALLOCATION), nullptr;
    lpIdent->lType = lType;
    char* lpszTail = reinterpret_cast<char*>(lpIdent + 1);
    if (cchName) {
        lpIdent->lpszDisplayName = lpszTail;
        std::memcpy(lpszTail, lpszName, cchName);
    }
    lpIdent->cbProviderId = cbId;
    if (cbId) {
        lpIdent->lpbProviderId = reinterpret_cast<BYTE*>(lpszTail + cchName);
        std::memcpy(lpIdent->lpbProviderId, lpsbinProviderId->lpb, cbId);
    }
    return lpIdent;
}

ABIDENT* ABMapiResolveABIDENT(const ABIDENT* lpSelector) {
    DBG_FUNCTION(MOD_MPIUTIL, FN_ABMapiResolveABIDENT);
    UTL_CHECK(lpSelector, nullptr);
    switch (lpSelector->lType) {
    case eABCont_IsBXPABProvider: {
        if (HasText(lpSelector->lpszDisplayName))
            return ABMapiBuildABIDENT(eABCont_IsBXPABProvider, lpSelector->lpszDisplayName,
                                      &kBXPABProviderId);
        char* lpszRfq = UTLLoadString(hinstLanguage, IDS_RFQ_BOOK_NAME);
        ABIDENT* lpIdent = nullptr;
        if (*lpszRfq)
            lpIdent = ABMapiBuildABIDENT(eABCont_IsBXPABProvider, lpszRfq, &kBXPABProviderId);
        else
            ErrTightMemoryError(TME_TEXT);
        UTLFreeString(lpszRfq);
        return lpIdent;
    }
    case eABCont_IsBXSABProvider:
        return ABMapiBuildABIDENT(eABCont_IsBXSABProvider, AB_SHARED_BOOK_NAME, &kBXSABProviderId);
    case eABCont_IsOtherProvider: {
        const SBinary sbin = {lpSelector->cbProviderId, lpSelector->lpbProviderId};
        const bool fBinary = sbin.cb != 0 && sbin.lpb;
        if (HasText(lpSelector->lpszDisplayName))
            return ABMapiBuildABIDENT(eABCont_IsOtherProvider, lpSelector->lpszDisplayName,
                                      fBinary ? &sbin : nullptr);
        UTL_CHECK(!fBinary, nullptr);
        return PreLoadDefaultABIDENT();
    }
    default:
        UTL_CHECK(false, nullptr);
    }
}

char* ABMapiConvertSBinaryToString(const SBinary* lpsbin) {
    UTL_CHECK(lpsbin && lpsbin->cb != 0 && lpsbin->lpb, nullptr);
    auto* lpszText = static_cast<char*>(UTLMemAlloc(lpsbin->cb * 2 + 1, 1));
    if (!lpszText) return ErrTightMemoryError(TME_ALLOCATION), nullptr;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (ULONG i = 0; i < lpsbin->cb; ++i) {
        lpszText[2 * i] = kDigits[lpsbin->lpb[i] >> 4];
        lpszText[2 * i + 1] = kDigits[lpsbin->lpb[i] & 0xF];
    }
    return lpszText;
}

SBinary* ABMapiConvertStringToSBinary(const char* lpszText) {
    const size_t cch = lpszText ? std::strlen(lpszText) : 0;
    UTL_CHECK(cch % 2 == 0, nullptr);
    const ULONG cb = static_cast<ULONG>(cch / 2);
    auto* lpsbin = static_cast<SBinary*>(UTLMemAlloc(static_cast<ULONG>(sizeof(SBinary)) + cb, 1));
    if (!lpsbin) return ErrTightMemoryError(TME_ALLOCATION), nullptr;
    lpsbin->cb = cb;
    lpsbin->lpb = cb ? reinterpret_cast<BYTE*>(lpsbin + 1) : nullptr;
    for (ULONG i = 0; i < cb; ++i)
        lpsbin->lpb[i] =
            static_cast<BYTE>(HexDigit(lpszText[2 * i]) << 4 | HexDigit(lpszText[2 * i + 1]));
    return lpsbin;
}

void ABMapiRaiseErrorWithHRESULT(LONG lCategory, ULONG ulMessage, HRESULT hr,
                                 const char* lpszText) {
    char szHr[16];
    std::snprintf(szHr, sizeof szHr, "%#08lx", static_cast<unsigned long>(hr));
    ErrRaiseErrorParam(lCategory, ulMessage, szHr, lpszText, nullptr);
}

SBinary* ABMapiDuplicateSBinary(const SBinary* lpsbin) {
    UTL_CHECK(lpsbin, nullptr);
    auto* lpCopy =
        static_cast<SBinary*>(UTLMemAlloc(static_cast<ULONG>(sizeof(SBinary)) + lpsbin->cb, 1));
    if (!lpCopy) return ErrTightMemoryError(TME_ALLOCATION), nullptr;
    lpCopy->cb = lpsbin->cb;
    lpCopy->lpb = reinterpret_cast<BYTE*>(lpCopy + 1);
    if (lpsbin->cb && lpsbin->lpb) std::memcpy(lpCopy->lpb, lpsbin->lpb, lpsbin->cb);
    return lpCopy;
}

const SPropValue* ABMapiFindProp(const SRow* lpRow, ULONG ulTag) {
    if (!lpRow || !lpRow->lpProps) return nullptr;
    for (ULONG i = 0; i < lpRow->cValues; ++i)
        if (lpRow->lpProps[i].ulPropTag == ulTag) return &lpRow->lpProps[i];
    return nullptr;
}

LONG ABMapiExtractObjTypeFromRow(LONG lType, const SRow* lpRow) {
    UTL_CHECK(lpRow, AB_OBJ_NONE);
    const SPropValue* lpObjType = ABMapiFindProp(lpRow, PR_OBJECT_TYPE);
    if (!lpObjType) return AB_OBJ_NONE;
    if (lpObjType->Value.l == MAPI_DISTLIST) return AB_OBJ_GROUP;
    if (lpObjType->Value.l != MAPI_MAILUSER) return AB_OBJ_NONE;
    if (lType != eABCont_IsBXPABProvider && lType != eABCont_IsBXSABProvider) return AB_OBJ_PERSON;
    const SPropValue* lpEntryId = ABMapiFindProp(lpRow, PR_ENTRYID);
    if (!lpEntryId || lpEntryId->Value.bin.cb < kEntryIdMinForKind || !lpEntryId->Value.bin.lpb)
        return AB_OBJ_PERSON;
    ULONG ulKind;
    std::memcpy(&ulKind, lpEntryId->Value.bin.lpb + kEntryIdKindOffset, sizeof ulKind);
    return ulKind == kEntryIdKindCompany ? AB_OBJ_COMPANY : AB_OBJ_PERSON;
}

BOOL ABMapiIsRowGroup(LONG lType, const SRow* lpRow) {
    return ABMapiExtractObjTypeFromRow(lType, lpRow) == AB_OBJ_GROUP;
}

LONG ABMapiExtractTargetTypeFromRow(LONG lType, const SRow* lpRow) {
    UTL_CHECK(lType >= eABCont_IsOtherProvider && lType <= eABCont_IsBXSABProvider, 0);
    if (lType == eABCont_IsOtherProvider) return 0;
    const SPropValue* lpKind = ABMapiFindProp(lpRow, PR_AB_TARGET_KIND);
    if (!lpKind) return 0;
    switch (lpKind->Value.l) {
    case 1:
        return 3;
    case 2:
        return 2;
    case 4:
        return 1;
    default:
        UTL_CHECK(false, 0);
    }
}
