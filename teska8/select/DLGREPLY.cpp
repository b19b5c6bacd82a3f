// The replies: the chosen entries of the current tab's list (or of the group list in the
// address-list layout) laid out as the request's flags ask, in a head block and one block of
// items and texts; freed by the exports their callers use.
#include "DLGREPLY.h"

#include <mapidefs.h>
#include <mapiguid.h>
#include <mapitags.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "DLGGROUP.h"
#include "DLGMAIN.h"
#include "DLGRFQ.h"
#include "DLGTABS.h"
#include "DLGVLBOX.h"
#include "ERRMAN.h"
#include "MPIDLG.h"
#include "MPIUTIL.h"
#include "UTLASERT.h"
#include "UTLMEM.h"

namespace {

constexpr ULONG kMsgOneEntryInAddressList = 16947;
constexpr ULONG kMsgEntryUnreadable = 16951;
constexpr UINT kBookNameSize = 256; // 255 characters and the terminator

void FreeFullItems(ABFULLITEM* lpItems, ULONG cItems) {
    if (!lpItems) return;
    for (ULONG i = 0; i < cItems; ++i)
        if (lpItems[i].lpRow) ABMapiFreeDupRow(lpItems[i].lpRow);
    UTLMemFree(lpItems);
}

// ---- Blocks ---------------------------------------------------------------------------------

// NOLINTBEGIN(readability-identifier-naming): the names the reply's layout is known by.

// The head and, for a count above 0, the item block of cItems items and cbText text bytes;
// *lplpbText is the text area (null without text bytes). Null after raising the failure.
template <typename HEAD, typename ITEM>
HEAD* AllocateReply(ULONG cItems, ULONG cbText, BYTE** lplpbText) {
    *lplpbText = nullptr;
    UTL_ASSERT(cItems || !cbText);
    auto* lpHead = static_cast<HEAD*>(UTLMemAlloc(sizeof(HEAD), 1));
    if (lpHead && cItems) {
        auto* lpItems = static_cast<ITEM*>(UTLMemAlloc(cItems * sizeof(ITEM) + cbText, 1));
        if (!lpItems) {
            UTLMemFree(lpHead);
            lpHead = nullptr;
        } else {
            lpHead->cItems = cItems;
            lpHead->lpItems = lpItems;
            if (cbText) *lplpbText = reinterpret_cast<BYTE*>(lpItems + cItems);
        }
    }
    if (!lpHead) ErrTightMemoryError(TME_ALLOCATION);
    return lpHead;
}

ABDLGEMAIL* Allocate_ABDLGEMAIL(ULONG cItems, ULONG cbText, BYTE** lplpbText) {
    return AllocateReply<ABDLGEMAIL, ABEMAILITEM>(cItems, cbText, lplpbText);
}

ABDLGFULL* Allocate_ABDLGFULL(ULONG cItems, ULONG cbText, BYTE** lplpbText) {
    return AllocateReply<ABDLGFULL, ABFULLITEM>(cItems, cbText, lplpbText);
}

// NOLINTEND(readability-identifier-naming)

// Copies the bytes into the text area and answers where they went; null for no bytes.
template <typename T> T* Put(BYTE** lplpbAt, const void* lpv, size_t cb) {
    if (!lpv) return nullptr;
    T* lpAt = reinterpret_cast<T*>(*lplpbAt);
    std::memcpy(*lplpbAt, lpv, cb);
    *lplpbAt += cb;
    return lpAt;
}

char* PutText(BYTE** lplpbAt, const char* lpsz) {
    return lpsz ? Put<char>(lplpbAt, lpsz, std::strlen(lpsz) + 1) : nullptr;
}

ULONG TextSize(const char* lpsz) {
    return lpsz ? static_cast<ULONG>(std::strlen(lpsz)) + 1 : 0;
}

// ---- The chosen entries -----------------------------------------------------------------------

// A book's fields as an item carries them: type, name and provider id.
struct BOOKFIELDS {
    LONG lType;
    char szName[kBookNameSize];
    ULONG cbProviderId;
    const BYTE* lpbProviderId;

    ULONG Size() const { return TextSize(szName) + cbProviderId; }
    template <typename ITEM> void Fill(ITEM* lpItem, BYTE** lplpbAt) const {
        lpItem->lBookType = lType;
        lpItem->lpszBookName = PutText(lplpbAt, szName);
        lpItem->cbProviderId = cbProviderId;
        lpItem->lpbProviderId = Put<BYTE>(lplpbAt, lpbProviderId, cbProviderId);
    }
};

// The tab's book fields; false when its name cannot be read.
bool ReadBook(const TABEXTRA* lpTab, BOOKFIELDS* lpBook) {
    *lpBook = {lpTab->access.lType, "", 0, nullptr};
    if (!DlgTabsQueryABName(lpTab, lpBook->szName, sizeof lpBook->szName)) return false;
    if (lpTab->lpIdent && lpTab->lpIdent->cbProviderId) {
        lpBook->cbProviderId = lpTab->lpIdent->cbProviderId;
        lpBook->lpbProviderId = lpTab->lpIdent->lpbProviderId;
    }
    return true;
}

// The row of each enabled selected entry of the current tab's list (one at most without
// fSeveral), in the list's order; rows stay the list's. False when one cannot be had.
bool ChosenRows(TABEXTRA* lpTab, bool fSeveral, std::vector<const SRow*>* lpRows) {
    HWND hwndList = lpTab->hwndVLB;
    const LONG cChosen = DlgVLBoxGetSelCount(lpTab, 0);
    if (cChosen <= 0) return true;
    UTL_ASSERT(fSeveral || cChosen == 1);
    LONG lData = -1;
    auto add = [&](LONG l) {
        const LPSRowSet lpSet = DlgVLBoxGetMapiRowFromItemData(hwndList, l);
        if (!lpSet || !lpSet->cRows) return false;
        lpRows->push_back(&lpSet->aRow[0]);
        return true;
    };
    if (!fSeveral) return DlgVLBoxGetSelItem(hwndList, &lData) && add(lData);
    for (LONG f = DlgVLBoxGetFirstSelItem(hwndList, &lData);
         f && static_cast<LONG>(lpRows->size()) < cChosen;
         f = DlgVLBoxGetNextSelItem(hwndList, &lData))
        if (DlgVLBoxIsItemEnabled(hwndList, lData) && !add(lData)) return false;
    return static_cast<LONG>(lpRows->size()) == cChosen;
}

// The state one build works on.
struct BUILD {
    ABDLGEXTRA* lpExtra;
    LONG nIndex;
    bool fRecord; // the chosen entries go into the referenced-names book

    ABDLGREQUEST* Request() const { return lpExtra->lpRequest; }
    bool Several() const { return nIndex & 1; }
    bool Expand() const { return Request()->ulFlags & ABDLG_EXPAND_GROUPS; }
    void Record(const TABEXTRA* lpTab, const SRow* lpRow) const {
        if (fRecord && lpExtra->ulFlags & kExtraRfqTab)
            DlgRfqReferenceRowInTab(lpExtra, lpRow, &lpTab->access);
    }
};

LONG Unreadable() {
    ErrRaiseError(ERR_OPERATION, kMsgEntryUnreadable);
    return 0;
}

// ---- E-mail replies ---------------------------------------------------------------------------

struct EMAILINFO {
    const char* lpszDisplayName;
    const char* lpszEmailAddress;
    const char* lpszAddressType;

    ULONG Size() const {
        return TextSize(lpszDisplayName) + TextSize(lpszEmailAddress) + TextSize(lpszAddressType);
    }
};

bool ReadEmail(LONG lType, const SRow* lpRow, EMAILINFO* lpInfo) {
    const char *lpszGiven = nullptr, *lpszSurname = nullptr;
    return ABMapiQueryEMailInfoFromRow(lType, lpRow, &lpszGiven, &lpszSurname,
                                       &lpInfo->lpszDisplayName, &lpInfo->lpszEmailAddress,
                                       &lpInfo->lpszAddressType) != 0;
}

// One item per row of the tab: a first pass sizes the texts, the second fills and records.
LONG BuildEmailReply(const BUILD& build, TABEXTRA* lpTab, const std::vector<const SRow*>& rows) {
    BOOKFIELDS book;
    if (!ReadBook(lpTab, &book)) return Unreadable();
    std::vector<EMAILINFO> infos(rows.size());
    ULONG cbText = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!ReadEmail(book.lType, rows[i], &infos[i])) return Unreadable();
        cbText += book.Size() + infos[i].Size();
    }
    BYTE* lpbAt = nullptr;
    ABDLGEMAIL* lpReply = Allocate_ABDLGEMAIL(static_cast<ULONG>(rows.size()), cbText, &lpbAt);
    if (!lpReply) return 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        ABEMAILITEM* lpItem = &lpReply->lpItems[i];
        book.Fill(lpItem, &lpbAt);
        lpItem->lObjectType = ABMapiExtractObjTypeFromRow(book.lType, rows[i]);
        lpItem->lpszDisplayName = PutText(&lpbAt, infos[i].lpszDisplayName);
        lpItem->lpszEmailAddress = PutText(&lpbAt, infos[i].lpszEmailAddress);
        lpItem->lpszAddressType = PutText(&lpbAt, infos[i].lpszAddressType);
        build.Record(lpTab, rows[i]);
    }
    build.Request()->lpReply = lpReply;
    return 1;
}

// ---- Full replies -----------------------------------------------------------------------------

// One item of a full reply before the layout: its row is owned; a group without members leaves
// an empty slot (no book, no row).
struct FULLENTRY {
    const BOOKFIELDS* lpBook;
    LONG lTarget;
    LONG lObjectType;
    SRow* lpRow;
};

void FreeEntries(std::vector<FULLENTRY>* lpEntries) {
    for (FULLENTRY& e : *lpEntries)
        if (e.lpRow) ABMapiFreeDupRow(e.lpRow);
    lpEntries->clear();
}

// The entry ids of the groups being expanded, outermost first: a group met again inside itself
// adds nothing more.
using GROUPPATH = std::vector<const SBinary*>;

bool AddGroupToDlgReply(const BUILD& build, const ABACCESS* lpBook, const BOOKFIELDS* lpFields,
                        const SRow* lpGroupRow, GROUPPATH* lpPath,
                        std::vector<FULLENTRY>* lpEntries);

// What the member walk of a group fills.
struct MEMBERWALK {
    const BUILD* lpBuild;
    const ABACCESS* lpGroup;
    const BOOKFIELDS* lpFields;
    GROUPPATH* lpPath;
    std::vector<FULLENTRY>* lpEntries;
    bool fFailed;
};

// A member of the group being expanded: a nested group is expanded in turn, any other member
// becomes an item with the group's book fields and its own target type.
LONG AddABGroupItemToDlgReply(const SRow* lpRow, const SBinary*, const SBinary*, LONG lTarget,
                              void* lpvUserData) {
    auto* lpWalk = static_cast<MEMBERWALK*>(lpvUserData);
    const BUILD& build = *lpWalk->lpBuild;
    const LONG lType = lpWalk->lpFields->lType;
    const LONG lObjectType = ABMapiExtractObjTypeFromRow(lType, lpRow);
    if (lObjectType == AB_OBJ_GROUP) {
        lpWalk->fFailed = !AddGroupToDlgReply(build, lpWalk->lpGroup, lpWalk->lpFields, lpRow,
                                              lpWalk->lpPath, lpWalk->lpEntries);
        return !lpWalk->fFailed;
    }
    if (build.Request()->ulFlags & ABDLG_NO_TARGET_TYPES) {
        lTarget = 0;
    } else if (!lTarget) {
        lTarget = lType == eABCont_IsOtherProvider ? build.lpExtra->nCurTarget
                                                   : ABMapiExtractTargetTypeFromRow(lType, lpRow);
        // A member of a personal or shared book always has its recipient type.
        if (!lTarget) return UTL_ASSERT(false), 1;
    }
    SRow* lpCopy = ABMapiDuplicateRow(lpRow);
    if (!lpCopy) return lpWalk->fFailed = true, 0;
    lpWalk->lpEntries->push_back({lpWalk->lpFields, lTarget, lObjectType, lpCopy});
    return 1;
}

// The members of the group (found through the book it came from) in place of the group.
bool AddGroupToDlgReply(const BUILD& build, const ABACCESS* lpBook, const BOOKFIELDS* lpFields,
                        const SRow* lpGroupRow, GROUPPATH* lpPath,
                        std::vector<FULLENTRY>* lpEntries) {
    const SPropValue* lpEntryId = ABMapiFindProp(lpGroupRow, PR_ENTRYID);
    if (!lpEntryId) return false;
    for (const SBinary* lpOuter : *lpPath)
        if (ABMapiSBinariesAreEqual(lpOuter, &lpEntryId->Value.bin)) return true;
    LPUNKNOWN lpUnknown = nullptr;
    if (!ABMapiOpenEntry(lpBook, &lpEntryId->Value.bin, &IID_IDistList, &lpUnknown)) return false;
    lpPath->push_back(&lpEntryId->Value.bin);
    auto* lpGroup = static_cast<LPABCONT>(lpUnknown);
    const ABACCESS group = {
        lpFields->lType, 0,
        lpGroup,         ABMapiGetContentsTable(reinterpret_cast<LPMAPICONTAINER>(lpGroup)),
        nullptr,         0};
    bool fExpanded = group.lpContentsTable != nullptr;
    if (fExpanded) {
        const size_t cBefore = lpEntries->size();
        MEMBERWALK walk = {&build, &group, lpFields, lpPath, lpEntries, false};
        if (ABMapiQueryRowCount(&group))
            fExpanded = ABMapiEnumABItems(&group, AddABGroupItemToDlgReply, &walk) && !walk.fFailed;
        // A group without members keeps its place as an empty slot.
        if (fExpanded && lpEntries->size() == cBefore) lpEntries->push_back({});
        group.lpContentsTable->Release();
    }
    lpGroup->Release();
    lpPath->pop_back();
    return fExpanded;
}

// The items of the chosen rows of a tab: groups expanded when the request asks for it (several
// entries only), every entry recorded. False after a failure, with nothing kept.
bool CollectFullEntries(const BUILD& build, const TABEXTRA* lpTab, const BOOKFIELDS* lpFields,
                        const std::vector<const SRow*>& rows, std::vector<FULLENTRY>* lpEntries) {
    for (const SRow* lpRow : rows) {
        const LONG lObjectType = ABMapiExtractObjTypeFromRow(lpFields->lType, lpRow);
        if (build.Several() && build.Expand() && lObjectType == AB_OBJ_GROUP) {
            GROUPPATH path;
            if (!AddGroupToDlgReply(build, &lpTab->access, lpFields, lpRow, &path, lpEntries))
                return FreeEntries(lpEntries), false;
            build.Record(lpTab, lpRow);
            continue;
        }
        SRow* lpCopy = ABMapiDuplicateRow(lpRow);
        if (!lpCopy) return FreeEntries(lpEntries), false;
        lpEntries->push_back({lpFields, 0, lObjectType, lpCopy});
        build.Record(lpTab, lpCopy);
    }
    return true;
}

LONG BuildFullReply(const BUILD& build, TABEXTRA* lpTab, const std::vector<const SRow*>& rows) {
    BOOKFIELDS book;
    if (!ReadBook(lpTab, &book)) return Unreadable();
    std::vector<FULLENTRY> entries;
    if (!CollectFullEntries(build, lpTab, &book, rows, &entries)) return Unreadable();
    ULONG cbText = 0;
    for (const FULLENTRY& e : entries)
        if (e.lpBook) cbText += e.lpBook->Size();
    BYTE* lpbAt = nullptr;
    ABDLGFULL* lpReply = Allocate_ABDLGFULL(static_cast<ULONG>(entries.size()), cbText, &lpbAt);
    if (!lpReply) return FreeEntries(&entries), 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        ABFULLITEM* lpItem = &lpReply->lpItems[i];
        const FULLENTRY& e = entries[i];
        if (e.lpBook) e.lpBook->Fill(lpItem, &lpbAt);
        lpItem->lTargetType = e.lTarget;
        lpItem->lObjectType = e.lObjectType;
        lpItem->lpRow = e.lpRow;
    }
    build.Request()->lpReply = lpReply;
    return 1;
}

// ---- The builders -----------------------------------------------------------------------------

// The chosen entries of the current tab's list in the reply the build's index names.
LONG BuildFromList(const BUILD& build, LONG nOwnIndex) {
    if (build.nIndex != nOwnIndex) return UTLAssertFail(__FILE__, __LINE__), 0;
    TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(build.lpExtra->hwndDlg, nullptr);
    if (!lpTab || !(lpTab->ulFlags & kTabHasWindows)) return UTLAssertFail(__FILE__, __LINE__), 0;
    std::vector<const SRow*> rows;
    if (!ChosenRows(lpTab, build.Several(), &rows)) return Unreadable();
    return build.nIndex & 2 ? BuildFullReply(build, lpTab, rows)
                            : BuildEmailReply(build, lpTab, rows);
}

// The entries of the group list. Its entries and their walk come with the group list's own
// build; until then the list holds none, and an empty list gives an empty e-mail reply and no
// full reply at all.
LONG BuildFromGroupList(const BUILD& build, LONG nOwnIndex) {
    if (build.nIndex != nOwnIndex) return UTLAssertFail(__FILE__, __LINE__), 0;
    const LONG cEntries =
        DlgGroupCountLBoxItems(GetDlgItem(build.lpExtra->hwndDlg, IDC_GROUP_LBOX));
    if (cEntries < 0) return UTLAssertFail(__FILE__, __LINE__), 0;
    if (cEntries > 0) return Unreadable();
    if (build.nIndex & 2) return 1;
    BYTE* lpbText = nullptr;
    ABDLGEMAIL* lpReply = Allocate_ABDLGEMAIL(0, 0, &lpbText);
    if (!lpReply) return 0;
    build.Request()->lpReply = lpReply;
    return 1;
}

// NOLINTBEGIN(readability-identifier-naming): the builders keep the names of their table.

LONG Build__Reply(const BUILD& build) {
    return BuildFromList(build, 0);
}

LONG Build_M_Reply(const BUILD& build) {
    return BuildFromList(build, 1);
}

LONG Build_F_Reply(const BUILD& build) {
    return BuildFromList(build, 2);
}

LONG Build_FM_Reply(const BUILD& build) {
    return BuildFromList(build, 3);
}

// One entry cannot be chosen in the address-list layout.
LONG BogusReplyRequest(const BUILD&) {
    UTL_ASSERT(false);
    ErrRaiseError(ERR_WARNING, kMsgOneEntryInAddressList);
    return 0;
}

LONG Build_AM_Reply(const BUILD& build) {
    return BuildFromGroupList(build, 5);
}

LONG Build_AFM_Reply(const BUILD& build) {
    return BuildFromGroupList(build, 7);
}

// NOLINTEND(readability-identifier-naming)

// By index: 4 for the address-list layout, 2 for a full reply, 1 for several entries.
constexpr LONG (*kBuilders[])(const BUILD&) = {
    Build__Reply,      Build_M_Reply,  Build_F_Reply,     Build_FM_Reply,
    BogusReplyRequest, Build_AM_Reply, BogusReplyRequest, Build_AFM_Reply,
};
static_assert(std::size(kBuilders) == 8);

} // namespace

LONG DlgReplyBuildABDlgReply(ABDLGEXTRA* lpExtra) {
    UTL_CHECK(lpExtra && lpExtra->lpRequest, 0);
    ABDLGREQUEST* lpRequest = lpExtra->lpRequest;
    lpRequest->lpReply = nullptr;
    const ULONG ulFlags = lpRequest->ulFlags;
    const ULONG ulBoth = ABDLG_EMAIL_REPLY | ABDLG_FULL_REPLY;
    if ((ulFlags & ulBoth) == ulBoth) return UTLAssertFail(__FILE__, __LINE__), 0;
    const bool fRecord = !(ulFlags & ABDLG_NO_REFERENCE);
    if (!(ulFlags & ulBoth)) {
        if (fRecord) DlgRfqReferenceSelections(lpExtra);
        return 1;
    }
    const LONG nIndex = (lpExtra->ulFlags & kExtraAddressListShown ? 4 : 0) +
                        (ulFlags & ABDLG_FULL_REPLY ? 2 : 0) + (ulFlags & ABDLG_MULTISEL ? 1 : 0);
    return kBuilders[nIndex]({lpExtra, nIndex, fRecord});
}

extern "C" void WINAPI ABFreeABDlgReply(ABDLGREQUEST* lpRequest) {
    if (!lpRequest) return;
    if (lpRequest->ulFlags & ABDLG_EMAIL_REPLY) {
        if (auto* lpReply = static_cast<ABDLGEMAIL*>(lpRequest->lpReply)) {
            if (lpReply->lpItems) UTLMemFree(lpReply->lpItems);
            UTLMemFree(lpReply);
        }
    } else if (lpRequest->ulFlags & ABDLG_FULL_REPLY) {
        ABFreeFullReply(static_cast<ABDLGFULL*>(lpRequest->lpReply));
    } else {
        return;
    }
    lpRequest->lpReply = nullptr;
}

extern "C" void WINAPI ABFreeFullReply(ABDLGFULL* lpReply) {
    if (!lpReply) return;
    FreeFullItems(lpReply->lpItems, lpReply->cItems);
    UTLMemFree(lpReply);
}

extern "C" void WINAPI ABFreeNCCReply(NCCREPLY* lpReply) {
    if (!lpReply) return;
    if (lpReply->lKind)
        FreeFullItems(static_cast<ABFULLITEM*>(lpReply->lpItems), lpReply->cItems);
    else if (lpReply->lpItems)
        UTLMemFree(lpReply->lpItems);
    UTLMemFree(lpReply);
}
