// Book identities, the provider ids of the suite's own books, binaries as hexadecimal text,
// and what a row says about its entry.
#pragma once

#include <windows.h>

#include <mapidefs.h>

#include <cstddef>

// Book types, decided by the container's provider id.
// NOLINTBEGIN(readability-identifier-naming): the names these book types are known by
inline constexpr LONG eABCont_IsOtherProvider = 0;
inline constexpr LONG eABCont_IsBXPABProvider = 1;
inline constexpr LONG eABCont_IsBXSABProvider = 2;
// NOLINTEND(readability-identifier-naming)

// Object types of a row as the address book tells them apart.
inline constexpr LONG AB_OBJ_NONE = 0;
inline constexpr LONG AB_OBJ_GROUP = 1;
inline constexpr LONG AB_OBJ_PERSON = 3;
inline constexpr LONG AB_OBJ_COMPANY = 4;

// The Ostrel books' property that holds an entry's target type.
inline constexpr ULONG PR_AB_TARGET_KIND = 0x60050003;

// The name of the shared book.
inline constexpr const char* AB_SHARED_BOOK_NAME = "System Addresses";
// The language library's name of the referenced-names book.
inline constexpr UINT IDS_RFQ_BOOK_NAME = 19044;

inline constexpr ULONG MSG_MAPI_LOGOFF = 16796;
inline constexpr ULONG MSG_MAPI_LOGON = 16797;
inline constexpr ULONG MSG_MAPI_HIERARCHY = 0x4190;
inline constexpr ULONG MSG_MAPI_CONTAINER = 0x4198;

#pragma pack(push, 1)

// The identity of one book, in one block of the library's heap: the name and the provider id
// follow the four fields.
struct ABIDENT {
    LONG lType;
    char* lpszDisplayName;
    ULONG cbProviderId;
    BYTE* lpbProviderId;
};

// An open book.
struct ABACCESS {
    LONG lType;
    LONG lReserved;
    LPABCONT lpContainer;
    LPMAPITABLE lpContentsTable;
    SBinary* lpEntryId; // one block of the library's heap
    ULONG ulContainerFlags;
};

#pragma pack(pop)

static_assert(sizeof(ABIDENT) == 16);
static_assert(offsetof(ABIDENT, cbProviderId) == 8);
static_assert(sizeof(ABACCESS) == 24);
static_assert(offsetof(ABACCESS, lpContainer) == 8);
static_assert(offsetof(ABACCESS, lpEntryId) == 16);

extern const SBinary kBXPABProviderId;
extern const SBinary kBXSABProviderId;
// Stands for the provider id of a container row that has none.
extern const SBinary kNoProviderId;

BOOL ABMapiSBinariesAreEqual(const SBinary* lpsbin1, const SBinary* lpsbin2);
LONG ABMapiQueryABContainerType(const SBinary* lpsbinProviderId);

ABIDENT* ABMapiBuildABIDENT(LONG lType, const char* lpszName, const SBinary* lpsbinProviderId);
ABIDENT* ABMapiResolveABIDENT(const ABIDENT* lpSelector);

// Hexadecimal text and binaries in one heap block, freed with UTLMemFree.
char* ABMapiConvertSBinaryToString(const SBinary* lpsbin);
SBinary* ABMapiConvertStringToSBinary(const char* lpszText);

void ABMapiRaiseErrorWithHRESULT(LONG lCategory, ULONG ulMessage, HRESULT hr, const char* lpszText);

// Releases a held object and forgets it.
template <class T> void ABMapiRelease(T*& lpObject) {
    if (lpObject) lpObject->Release();
    lpObject = nullptr;
}

// A copy of the binary in one heap block (head followed by the bytes), or null.
SBinary* ABMapiDuplicateSBinary(const SBinary* lpsbin);

// The value of the row's property with this tag, or null.
const SPropValue* ABMapiFindProp(const SRow* lpRow, ULONG ulTag);

LONG ABMapiExtractObjTypeFromRow(LONG lType, const SRow* lpRow);
BOOL ABMapiIsRowGroup(LONG lType, const SRow* lpRow);
LONG ABMapiExtractTargetTypeFromRow(LONG lType, const SRow* lpRow);
