// The MAPI data layer of the address book: the walk over the address-book containers, the
// personal-book provider's entry points, the table notifications that reach the dialog's tabs,
// and the row toolkit through which every list, dialog and export reads rows of a book.
//
// Row toolkit conventions: the book argument is an ABACCESS; a null book, a book without
// contents table (or, where the container is used, without container) or a null out pointer
// is a failed precondition (reported, answer 0, null or an empty text). Out pointers are null
// after a failure. Row sets belong to the caller (ABMapiFreeRows), duplicated rows too
// (ABMapiFreeDupRow), owned row ids and binary copies are freed with UTLMemFree. Finders and
// positioning fail silently; table operations raise their errors. Every call moves only the
// cursor of the book's contents table.
#pragma once

#include <windows.h>

#include <mapidefs.h>

#include <cstddef>

#include "MPIUTIL.h"

// The provider's private interface of personal books, answered by their containers.
inline constexpr GUID kIidOstrelPersonalBooks = {
    0x9429D150, 0x46CF, 0x11CF, {0xB0, 0x05, 0x00, 0x80, 0x5F, 0x20, 0xEC, 0x55}};
// Its methods, numbered with the three of IUnknown as 0 to 2: the container's OpenEntry, save
// under a new name, the table of every personal book the provider knows, rename and delete a
// user-defined field.
inline constexpr int AB_PAB_METHOD_OPENENTRY = 16;
inline constexpr int AB_PAB_METHOD_SAVEAS = 23;
inline constexpr int AB_PAB_METHOD_GETBOOKLIST = 24;
inline constexpr int AB_PAB_METHOD_RENAMEUDF = 27;
inline constexpr int AB_PAB_METHOD_DELETEUDF = 28;

// Calls a method of the provider's private interface by its slot.
template <class... Args>
HRESULT ABMapiCallPrivateMethod(LPUNKNOWN lpPrivate, int iSlot, Args... args) {
    using Method = HRESULT(STDMETHODCALLTYPE*)(LPUNKNOWN, Args...);
    Method* lpVtbl = *reinterpret_cast<Method**>(lpPrivate);
    return lpVtbl[iSlot](lpPrivate, args...);
}

// Receives one opened container; owns the container, the contents table, both sinks and the
// connection from then on. The context block lpvContext belongs to the advise sink, which frees
// it at its last release (MAPI may still deliver to it after Unadvise): the callback never frees
// it itself. The provider and entry ids are valid only during the
// call. Answers nonzero to go on.
typedef LONG (*ABCONTAINERCALLBACK)(void* lpvContext, const char* lpszDisplayName,
                                    ULONG ulDisplayType, LONG lType,
                                    const SBinary* lpsbinProviderId, const SBinary* lpsbinEntryId,
                                    LPABCONT lpContainer, ULONG ulContainerFlags,
                                    LPMAPITABLE lpContentsTable, LPMAPIADVISESINK lpAdviseSink,
                                    LPMAPIADVISESINK lpThreadSink, ULONG ulConnection,
                                    void* lpvUserData);

ULONG ABMapiEnumABContainers(LPABCONT lpRoot, ABCONTAINERCALLBACK lpfnCallback, ULONG cbContext,
                             void* lpvUserData, const char* lpszName,
                             const SBinary* lpsbinProviderId);
ULONG ABMapiEnumABContainersFromTable(LPABCONT lpRoot, LPMAPITABLE lpTable,
                                      ABCONTAINERCALLBACK lpfnCallback, ULONG cbContext,
                                      void* lpvUserData, const char* lpszName,
                                      const SBinary* lpsbinProviderId);
ULONG EnumABContainers(LPABCONT lpRoot, LPMAPITABLE lpTable, ABCONTAINERCALLBACK lpfnCallback,
                       ULONG cbContext, void* lpvUserData, const char* lpszName,
                       const SBinary* lpsbinProviderId);

#pragma pack(push, 1)
// What ABMapiFindOstrelPAB fills: the caller releases the container and the table and frees
// both copies.
struct ABFINDPAB {
    LONG fFound;
    ABACCESS access;
    SBinary* lpProviderId;
};
#pragma pack(pop)
static_assert(sizeof(ABFINDPAB) == 32);

// A container callback (lpvUserData: an ABFINDPAB) that keeps the first personal book.
LONG ABMapiFindOstrelPAB(void* lpvContext, const char* lpszDisplayName, ULONG ulDisplayType,
                         LONG lType, const SBinary* lpsbinProviderId, const SBinary* lpsbinEntryId,
                         LPABCONT lpContainer, ULONG ulContainerFlags, LPMAPITABLE lpContentsTable,
                         LPMAPIADVISESINK lpAdviseSink, LPMAPIADVISESINK lpThreadSink,
                         ULONG ulConnection, void* lpvUserData);

LONG ABMapiAccessOstrelPAB(const ABACCESS* lpBook, LPUNKNOWN* lppPrivate, LPMAPITABLE* lppBookList);

// The tab's side of the table notifications, bound by the tabs module when it starts. The
// two handlers answer whether the tab now waits for a reset or a refill; the last one
// processes waiting refills unless the tab ignores notifications or a refill timer is pending.
struct ABTABLESINKHANDLERS {
    BOOL (*lpfnTableModified)(void* lpvContext, NOTIFICATION* lpNotification);
    BOOL (*lpfnExtended)(void* lpvContext, NOTIFICATION* lpNotification);
    LONG (*lpfnBookType)(void* lpvContext);
    void (*lpfnHandleWaitingRefills)(void* lpvContext);
};
inline ABTABLESINKHANDLERS abTableSinkHandlers = {};

LONG WINAPI ABMapiTableAdviseSink(void* lpvContext, ULONG cNotifications,
                                  NOTIFICATION* lpNotifications);

// ---- Row toolkit --------------------------------------------------------------------------

// An entry's identity in a table: entry id, then instance key. Either a view into a row (valid
// as long as the row) or an owned copy from ABMapiDuplicateRowID, one block of the library's
// heap holding the two pointers, the two binary heads and the bytes.
#pragma pack(push, 1)
struct ABRowId {
    SBinary* lpEntryId;
    SBinary* lpInstanceKey;
};
#pragma pack(pop)
static_assert(sizeof(ABRowId) == 8);

// The text buffers of ABMapiExtractColStrFromRow and ABMapiExtractDisplayNameFromObject.
inline constexpr size_t kABColStrSize = 256;

// Row finders: 1 and a row set at *lppRows, or 0 and null.
// The entry's full row: every property of the entry object, in a one-row set.
LONG ABMapiExtractRowsFromEntryID(const ABACCESS* lpBook, const SBinary* lpEntryId,
                                  LPSRowSet* lppRows);
// The table row with that instance key; the cursor stays on it.
LONG ABMapiExtractRowsFromInstanceKey(const ABACCESS* lpBook, const SBinary* lpInstanceKey,
                                      LPSRowSet* lppRows);
// The first table row whose PT_STRING8 column ulTag equals the text; the cursor stays on it.
LONG ABMapiExtractRowsFromPropString(const ABACCESS* lpBook, ULONG ulTag, const char* lpszText,
                                     LPSRowSet* lppRows);
// The next such row after the cursor's row.
LONG ABMapiExtractNextRowsFromPropString(const ABACCESS* lpBook, ULONG ulTag, const char* lpszText,
                                         LPSRowSet* lppRows);
// Exactly cRows rows from the row at lIndex (0 the first); fewer is a failure.
LONG ABMapiExtractRowsFromRowIndex(const ABACCESS* lpBook, LONG lIndex, LONG cRows,
                                   LPSRowSet* lppRows);
// Exactly cRows rows from about ulPercentage (0 to 100) of the table.
LONG ABMapiExtractRowsFromRowPercentage(const ABACCESS* lpBook, ULONG ulPercentage, LONG cRows,
                                        LPSRowSet* lppRows);

// Positioning and row ids. Row ids handed in must hold both binaries with bytes; the row ids
// answered are owned copies, or null when there is no such row.
// 1 with the cursor on the row of that instance key, else 0.
LONG ABMapiFindInstanceKeyInAB(const ABACCESS* lpBook, const SBinary* lpInstanceKey);
// 1 and a bookmark of the first row whose column ulTag equals the text, else 0 and 0.
LONG ABMapiCreateBookmarkOnPropString(const ABACCESS* lpBook, ULONG ulTag, const char* lpszText,
                                      BOOKMARK* lpBookmark);
ABRowId* ABMapiMapBookmarkToRowID(const ABACCESS* lpBook, BOOKMARK bookmark);
// The row after (before) the row id's row; null at the end (top).
ABRowId* ABMapiQueryNextRowID(const ABACCESS* lpBook, const ABRowId* lpRowId);
ABRowId* ABMapiQueryPrevRowID(const ABACCESS* lpBook, const ABRowId* lpRowId);
// The last row; null for an empty table.
ABRowId* ABMapiQueryLastRowID(const ABACCESS* lpBook);
// The row lOffset rows from the row id's row; unless fAcceptShort, a move that stops short
// (at either end) answers null.
ABRowId* ABMapiQueryRowIDOffset(const ABACCESS* lpBook, const ABRowId* lpRowId, LONG lOffset,
                                LONG fAcceptShort);
// With lpRowId: fills it with views into the row and answers it; without: an owned copy. Null
// when the row lacks its entry id or instance key.
ABRowId* ABMapiExtractRowIDFromRow(const SRow* lpRow, ABRowId* lpRowId);
// A copy of the instance key of the entry with that entry id, or null.
SBinary* ABMapiInstanceKeyFromEntryID(const ABACCESS* lpBook, const SBinary* lpEntryId);

// Values out of a row; pointers point into the row unless a copy is asked for.
// PR_ENTRYID (reported when missing or not binary); with fCopy an ABMapiDuplicateSBinary copy.
SBinary* ABMapiExtractEntryIDFromRow(const SRow* lpRow, LONG fCopy);
// PR_INSTANCE_KEY, the same; missing gives null without a report.
SBinary* ABMapiExtractInstanceKeyFromRow(const SRow* lpRow, LONG fCopy);
// The entry's address id (0x60000003), or null.
const LONG* ABMapiExtractAddressIDFromRow(const SRow* lpRow);
// 1 and the 32-bit value of the first property with ulTag, else 0 and 0.
LONG ABMapiExtractPropLongFromRow(ULONG ulTag, const SRow* lpRow, LONG* lplValue);
// The text of the PT_STRING8 property ulTag, or null; a tag of another type is refused.
const char* ABMapiFindColStrInRow(const SRow* lpRow, ULONG ulTag);
// The display text of column ulTag in a buffer of kABColStrSize bytes (cut to 255 characters):
// numbers as decimals, the referenced-names time stamp of Ostrel books as local date and time
// in the thread locale. 1, or 0 with an empty text for a missing column or another type.
LONG ABMapiExtractColStrFromRow(const SRow* lpRow, ULONG ulTag, char* lpszBuffer, LONG lType);
// Given name, surname, display name, e-mail address and address type (each null when absent);
// 1 when the row has an e-mail address or a display name, else 0 and all null.
LONG ABMapiQueryEMailInfoFromRow(LONG lType, const SRow* lpRow, const char** lplpszGivenName,
                                 const char** lplpszSurname, const char** lplpszDisplayName,
                                 const char** lplpszEMailAddress, const char** lplpszAddrType);
// Copies the object's PR_DISPLAY_NAME (cut to 255 characters) into a buffer of kABColStrSize
// bytes, left as it was when the object has none; 0 only when the object cannot be read.
LONG ABMapiExtractDisplayNameFromObject(LPMAPIPROP lpObject, char* lpszBuffer);
// The bytes of the row's PT_STRING8 values, plus one for every byte of them that equals a
// character of lpszSpecial (may be null): the room their escaped texts need. *lpcStrings (may
// be null) receives the number of such values.
ULONG ABMapiTotalPropStringSize(const SRow* lpRow, ULONG* lpcStrings, const char* lpszSpecial);

// Copies, comparisons and freeing.
// A copy of the row: head from the library's heap, properties from MAPI; null when out of
// memory (reported).
SRow* ABMapiDuplicateRow(const SRow* lpRow);
void ABMapiFreeDupRow(SRow* lpRow);
void ABMapiFreeRows(LPSRowSet lpRows);
ABRowId* ABMapiDuplicateRowID(const ABRowId* lpRowId);
// TRUE when both are equal binaries; a null key is refused (FALSE).
BOOL ABMapiInstanceKeysAreEqual(const SBinary* lpKey1, const SBinary* lpKey2);
// TRUE when the binaries are equal or the address book says the ids name one entry.
BOOL ABMapiEntryIDsAreEqual(const SBinary* lpEntryId1, const SBinary* lpEntryId2);
// Equal e-mail addresses, else (both without one) equal display names, else both without
// either; comparisons are case-sensitive.
BOOL ABMapiEMailInfoIsEqual(LONG lType1, const SRow* lpRow1, LONG lType2, const SRow* lpRow2);

// User-defined fields: named properties of kind MNID_STRING in PS_PUBLIC_STRINGS.
// The book's tag of the field name (made with fCreate), or 0.
ULONG ABMapiQueryPropTagFromString(const ABACCESS* lpBook, const char* lpszName, LONG fCreate);
// The field name of a tag as a text to free with UTLFreeString (cut to 511 characters), or null.
char* ABMapiQueryPropTagString(const ABACCESS* lpBook, ULONG ulTag);

// Table operations.
// The table's row count; a failure is reported and answers 0.
ULONG ABMapiQueryRowCount(const ABACCESS* lpBook);
// The contents table of a container or a group, or null (raised).
LPMAPITABLE ABMapiGetContentsTable(LPMAPICONTAINER lpContainer);
// 1 and the entry opened through the book's container (read-only), or 0 and null.
LONG ABMapiOpenEntry(const ABACCESS* lpBook, const SBinary* lpEntryId, LPCIID lpInterface,
                     LPUNKNOWN* lppObject);
// 1, or 0 after raising the failure.
LONG ABMapiSetColumns(const ABACCESS* lpBook, LPSPropTagArray lpColumns);
// The HRESULT of SortTable (E_FAIL for a bad book or sort order); a failure is raised unless
// fQuiet.
HRESULT ABMapiSortColumns(const ABACCESS* lpBook, LPSSortOrderSet lpSortOrder, LONG fQuiet);

// Answers nonzero to go on.
typedef LONG (*ABCOLUMNCALLBACK)(ULONG ulPropId, ULONG ulPropType, ULONG ulTag, void* lpvUserData);
// The callback for each column of QueryColumns(ulFlags), in order; answers the number of
// calls (0 after raising a failure).
ULONG ABMapiEnumABColumns(const ABACCESS* lpBook, ABCOLUMNCALLBACK lpfnCallback, void* lpvUserData,
                          ULONG ulFlags);

// Receives one entry: its full row (or its table row when that cannot be read), valid only
// during the call, with the table row's entry id and instance key and the entry's target type.
// Answers nonzero to go on.
typedef LONG (*ABITEMCALLBACK)(const SRow* lpRow, const SBinary* lpEntryId,
                               const SBinary* lpInstanceKey, LONG lTargetType, void* lpvUserData);
// The callback for each row of the book's table, in table order; answers the number of calls
// (0 after raising a failure).
ULONG ABMapiEnumABItems(const ABACCESS* lpBook, ABITEMCALLBACK lpfnCallback, void* lpvUserData);

// ---- Row byte format ----------------------------------------------------------------------

// The size of the row's image (ROWBYTES.h); 0 for a null row.
ULONG ABMapiTotalRowByteSize(const SRow* lpRow);
// Writes the row's image into lpbImage, which holds ABMapiTotalRowByteSize(lpRow) bytes; 1, or
// 0 for a null row or buffer.
LONG ABMapiBuildBytesFromRow(const SRow* lpRow, BYTE* lpbImage);
// The row of the image at the start of the cbBlock bytes at lpbImage, in one block of the
// library's heap (freed with UTLMemFree); null for a malformed image, or after the
// tight-memory error.
SRow* ABMapiBuildRowFromBytes(const BYTE* lpbImage, ULONG cbBlock);

// ---- Personal address books -----------------------------------------------------------------

// Creation kinds of a personal book: the referenced-names book, any other named book.
inline constexpr LONG AB_PAB_KIND_REFERENCED = 7;
inline constexpr LONG AB_PAB_KIND_NAMED = 10;
// The longest name a new personal book can have: its creation template holds 80 bytes.
inline constexpr size_t kABPersonalBookNameMax = 79;

// Creates a personal book named lpszName through the first personal book. The kind follows the
// name (the referenced-names book's, case-blind, or any other) whatever the caller asked. 1 with
// the provider's private interface and its book list for the caller to release, or 0 and both
// null (also for a name above kABPersonalBookNameMax or one a personal book has already).
LONG ABMapiCreateNewPAB(const char* lpszName, LPMAPITABLE* lppBookList, LPUNKNOWN* lppPrivate,
                        LONG lKind);
// Deletes the personal book of the hierarchy with that display name; 1 when the provider did.
LONG ABMapiDeleteOstrelPAB(const char* lpszName);
// Gives a personal book a new display name; 1 when the provider took it.
LONG ABMapiRenameOstrelPAB(const ABACCESS* lpBook, const char* lpszNewName);
// Saves a personal book under a new name; 1 with the private interface and the book list (in
// which the copy is found by its new name) for the caller to release, or 0 and both null.
LONG ABMapiSaveOstrelPABAs(const ABACCESS* lpBook, const char* lpszNewName,
                           LPMAPITABLE* lppBookList, LPUNKNOWN* lppPrivate);
// Renames or deletes the user-defined field of a tag; 1 when the provider did.
LONG ABMapiRenameUDF(const ABACCESS* lpBook, ULONG ulTag, const char* lpszNewName);
LONG ABMapiDeleteUDF(const ABACCESS* lpBook, ULONG ulTag);

// ---- Entry creation, copying and deletion ---------------------------------------------------

// Where a copy reads and writes: the counts it leaves, the book whose named properties the rows
// carry, the book the rows come from, the book whose container gives the creation template (and
// names the properties in the target) and the book the entries are made in.
#pragma pack(push, 1)
struct ABCopyContext {
    ULONG cCopiedWithProps;
    ULONG cCopiedByTemplate;
    ABACCESS propsSource;
    ABACCESS copySource;
    ABACCESS templateBook;
    ABACCESS target;
};
// A group copy: the group's row in the copy's source book and the new group entry.
struct ABGroupCopyContext {
    ABCopyContext copy;
    const SRow* lpGroupRow;
    LPMAPIPROP lpNewGroup;
};
#pragma pack(pop)
static_assert(sizeof(ABCopyContext) == 104 && offsetof(ABCopyContext, target) == 80);
static_assert(sizeof(ABGroupCopyContext) == 112);

// Makes a new, unsaved entry of the kind (AB_OBJ_GROUP, AB_OBJ_PERSON, AB_OBJ_COMPANY) in the
// target book, from lpCreateId when given, else from the template book's default template.
// 1 and the entry (IDistList or IMailUser; release with ABMapiReleaseNewEntry), or 0 and null.
LONG CreateNewEntry(const ABACCESS* lpTemplateBook, const ABACCESS* lpTargetBook, LONG lKind,
                    LPMAPIPROP* lppEntry, const SBinary* lpCreateId);
// CreateNewEntry with the book as template and target book.
LONG ABMapiCreateNewEntry(const ABACCESS* lpBook, LONG lKind, LPMAPIPROP* lppEntry,
                          const SBinary* lpCreateId);
// Releases a new entry; 1.
LONG ABMapiReleaseNewEntry(LPMAPIPROP lpEntry);
// Sets the properties of the row that may cross from the context's properties' source book to
// its template book (all but identity, template and object properties; user-defined fields by
// name; provider properties only between books of one provider) and saves the entry. 1, or 0
// when nothing was kept, nothing could be set or the save failed.
LONG ABMapiSetPropsFromRow(const ABCopyContext* lpContext, LPMAPIPROP lpEntry, const SRow* lpRow);
// How a row of the source book is copied into the target book: by template (*lpfCopyProps 0,
// the row's own entry id as template, between books of one Ostrel provider), or as a new entry
// whose properties are set (1; the id is the row's own between the two Ostrel providers, else
// null).
void ABMapiDetermineCopyOptions(const ABACCESS* lpSource, const ABACCESS* lpTarget,
                                const SRow* lpRow, LONG* lpfCopyProps,
                                const SBinary** lplpCreateId);
// An ABITEMCALLBACK (lpvUserData: an ABCopyContext) that copies one entry, a group with its
// members, counting it in the context; always 1.
LONG ABMapiCopyABItem(const SRow* lpRow, const SBinary* lpEntryId, const SBinary* lpInstanceKey,
                      LONG lTargetType, void* lpvUserData);
// Copies the members of a group into its new copy, nested groups with theirs (a group already
// being copied further up is passed over). 1 when a member was copied with its properties; the
// first count then holds the members walked; else 0 and both counts 0.
LONG ABMapiCopyGroupItems(ABGroupCopyContext* lpContext);
// Makes an entry of the kind from the row in the book, linking a new person of an Ostrel book to
// its company when asked. S_OK, E_INVALIDARG for a bad argument, E_FAIL otherwise.
HRESULT ABMapiCreateABEntryFromRow(const ABACCESS* lpBook, LONG lKind, const SRow* lpRow,
                                   LONG fLinkCompany);
// Sets the new person's company (0x60020003) to the company of the row's PR_COMPANY_NAME,
// creating that company once when the book has none.
void CreateCompanyLink(const ABACCESS* lpBook, const ABCopyContext* lpContext, const SRow* lpRow,
                       LPMAPIPROP lpPerson);
// A copy (ABMapiDuplicateSBinary) of the entry id of the first group with that display name,
// or null.
SBinary* ABMapiFindGroup(const ABACCESS* lpBook, const char* lpszName);
// Deletes the entries of the rows (null rows are passed over); answers the number asked to be
// deleted, or 0 after raising the failure. A partial deletion is raised as a notice.
ULONG ABMapiDeleteRows(const ABACCESS* lpBook, const SRow* const* lprgRows, ULONG cRows);
// The target book's tag of a user-defined field of the properties' source book, or 0.
ULONG MapUserDefinedProperties(const ABCopyContext* lpContext, ULONG ulTag);
// The personal book's tag of a shared-book provider property: none (0) for every tag.
ULONG MapPTagFromSABToPAB(ULONG ulTag);
