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

// The provider ids of the personal-book and the shared-book provider.
extern const SBinary kBXPABProviderId;
extern const SBinary kBXSABProviderId;
// Stands for the provider id of a container row that has none.
extern const SBinary kNoProviderId;

// TRUE for two nulls or binaries of one size and the same bytes (bytes are not compared at
// size 0; a null byte pointer equals only another null).
BOOL ABMapiSBinariesAreEqual(const SBinary* lpsbin1, const SBinary* lpsbin2);
// The book type of a provider id: eABCont_IsBXPABProvider, eABCont_IsBXSABProvider, or
// eABCont_IsOtherProvider for any other.
LONG ABMapiQueryABContainerType(const SBinary* lpsbinProviderId);

// A new identity in one block of the library's heap (UTLMemFree), or null (tight memory).
ABIDENT* ABMapiBuildABIDENT(LONG lType, const char* lpszName, const SBinary* lpsbinProviderId);
// The complete identity a caller's selector stands for (the referenced-names book for a
// nameless personal book, the last used book for an empty one), or null.
ABIDENT* ABMapiResolveABIDENT(const ABIDENT* lpSelector);

// Hexadecimal text and binaries in one heap block, freed with UTLMemFree: upper-case digits of
// a non-empty binary; the binary of an even number of digits of either case (a non-digit
// counting as 15); null when refused or out of memory.
char* ABMapiConvertSBinaryToString(const SBinary* lpsbin);
SBinary* ABMapiConvertStringToSBinary(const char* lpszText);

// Raises the message with the HRESULT ("%#08lx") as ^0 and the text (may be null) as ^1.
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

// The row's object type as the address book tells them apart (AB_OBJ_*), in a book of type
// lType: companies of the Ostrel books are told by their entry id.
LONG ABMapiExtractObjTypeFromRow(LONG lType, const SRow* lpRow);
BOOL ABMapiIsRowGroup(LONG lType, const SRow* lpRow);
// The row's target type (3 main recipient, 2 copy, 1 blind copy) from the Ostrel books'
// recipient kind, or 0 (always in books of other providers).
LONG ABMapiExtractTargetTypeFromRow(LONG lType, const SRow* lpRow);
