// Column names, the column header of each tab, the column preferences kept per book and
// column, and the column set and sort order of the tab's contents table.
#include "DLGCOL.h"

#include <commctrl.h>
#include <mapiutil.h>

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "ABSTATE.h"
#include "DLGCOL2.h"
#include "DLGFUNCS.h"
#include "DLGMAIN.h"
#include "DLGNC.h"
#include "DLGTABS.h"
#include "DLGVLBOX.h"
#include "ERRMAN.h"
#include "MPIDLG.h"
#include "PREMAIN.h"
#include "PREUTIL.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"
#include "VLBMAIN.h"

namespace {

constexpr ULONG kMsgNotInitialized = 0x4700;
constexpr ULONG kMsgNoHeaderClass = 17907;
constexpr ULONG kMsgHeaderItemUnreadable = 16950;
constexpr UINT kSeparatorText = 17224;
constexpr UINT kAscendingWord = 17792;
constexpr UINT kDescendingWord = 17796;
constexpr UINT kPositionValue = 18281;
constexpr UINT kPrimarySortValue = 18282;
constexpr UINT kShownValue = 18283;
constexpr UINT kSortValue = 18284;
constexpr UINT kWidthValue = 19136;
constexpr int kItemTextMax = 80;
constexpr ULONG kSortTextMax = 256;
// DT_VCENTER works only together with DT_SINGLELINE, and DT_NOPREFIX shows an ampersand in a
// column name as it stands.
constexpr UINT kHeaderTextFormat = DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;
// Stands in for the short name when CalcColumnSize measures a column that has no names.
constexpr char kUnnamedMeasure[] = "*****";

// Pairs a property tag with the text that names it. The text holds both names in one string, long
// name, separator, short name, and DlgColLoadPropTagStrings cuts it apart.
struct TAGNAME {
    ULONG ulTag;
    UINT idText;
};

// The string properties every book may show.
constexpr TAGNAME kStandardNames[] = {
    {0x3001001E, 17197}, {0x3002001E, 17185}, {0x3003001E, 17198}, {0x3004001E, 17194},
    {0x360C001E, 17186}, {0x3A00001E, 17184}, {0x3A02001E, 17192}, {0x3A05001E, 17199},
    {0x3A06001E, 17200}, {0x3A07001E, 17201}, {0x3A08001E, 17190}, {0x3A09001E, 17203},
    {0x3A0A001E, 17205}, {0x3A0B001E, 17207}, {0x3A0C001E, 17208}, {0x3A0D001E, 17209},
    {0x3A0F001E, 17210}, {0x3A10001E, 17217}, {0x3A11001E, 17225}, {0x3A13001E, 17218},
    {0x3A15001E, 17231}, {0x3A16001E, 17195}, {0x3A17001E, 17226}, {0x3A18001E, 17196},
    {0x3A19001E, 17216}, {0x3A1A001E, 17222}, {0x3A1B001E, 17191}, {0x3A1C001E, 17211},
    {0x3A1D001E, 17223}, {0x3A1E001E, 17193}, {0x3A1F001E, 17219}, {0x3A20001E, 17227},
    {0x3A21001E, 17220}, {0x3A23001E, 17221}, {0x3A24001E, 17189}, {0x3A25001E, 17202},
    {0x3A26001E, 17228}, {0x3A27001E, 17229}, {0x3A28001E, 17889}, {0x3A29001E, 17890},
    {0x3A2A001E, 17888}, {0x3A2B001E, 17230}, {0x3A2C001E, 17891}, {0x3A2D001E, 17206},
    {0x3A2E001E, 17188}, {0x3A2F001E, 17204}, {0x3A30001E, 17187},
};
// Stops the build when a row is lost or added by accident; a deliberate change must alter the
// number too.
static_assert(std::size(kStandardNames) == 47);

// The Ostrel books' own properties.
constexpr TAGNAME kProviderNames[] = {
    {0x600B001E, 17212},
    {0x6006001E, 17213},
    {0x600D0003, 17214},
    {0x600C0003, 17215},
};

// The columns every column set ends with.
constexpr ULONG kSystemColumns[] = {PR_ENTRYID, PR_OBJECT_TYPE, PR_INSTANCE_KEY};

// The separator of long and short names, loaded once for the process.
char chNameSeparator = '\0';

// The header class: the system's procedure, and the brushes of the column drag image.
struct COLRESOURCES {
    // Null means that the class is not registered. ColumnsWndProc forwards to this procedure, so
    // it has to be set before the first header window exists.
    WNDPROC lpfnHeaderProc;
    bool fRegistered;
    HBRUSH hbrFace, hbrHighlight, hbrShadow;
    // Set once brushes were made from the system colours, even if a stock brush replaced one that
    // failed; it tells the clean-up to delete the set.
    bool fMadeBrushes;
};
COLRESOURCES colResources = {};

bool IsOstrelBook(const ABACCESS* lpBook) {
    return lpBook &&
           (lpBook->lType == eABCont_IsBXPABProvider || lpBook->lType == eABCont_IsBXSABProvider);
}

// Answers 0 for an unknown tag, so 0 can never serve as a text number in the tables.
UINT FindName(const TAGNAME* lpNames, size_t cNames, ULONG ulTag) {
    for (size_t i = 0; i < cNames; ++i)
        if (lpNames[i].ulTag == ulTag) return lpNames[i].idText;
    return 0;
}

bool MakeBrushes(HBRUSH* lphbrFace, HBRUSH* lphbrHighlight, HBRUSH* lphbrShadow) {
    *lphbrFace = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    *lphbrHighlight = CreateSolidBrush(GetSysColor(COLOR_BTNHIGHLIGHT));
    *lphbrShadow = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
    // On false some of the three may still be valid brushes. The caller has to delete them, as
    // DlgColSysColorChange does, or fill the gaps, as DlgColInitialize does.
    return *lphbrFace && *lphbrHighlight && *lphbrShadow;
}

void DeleteBrushes(HBRUSH hbrFace, HBRUSH hbrHighlight, HBRUSH hbrShadow) {
    for (HBRUSH hbr : {hbrFace, hbrHighlight, hbrShadow})
        if (hbr) DeleteObject(hbr);
}

// A text of the language library; an empty one (missing) is reported and answers null.
char* ValueName(UINT idText) {
    char* lpsz = UTLLoadString(hinstLanguage, idText);
    if (*lpsz) return lpsz;
    // Even the empty text is an allocation of UTLLoadString and has to be given back.
    UTLFreeString(lpsz);
    ErrTightMemoryError(TME_TEXT);
    return nullptr;
}

// The tab a routine works on: the given one or the current one, with windows, header and
// column state.
TABEXTRA* ColumnTab(HWND hwndDlg, TABEXTRA* lpTab) {
    // A given tab wins over the current one, so a caller that passes no dialog must name its tab.
    // With neither, the check below answers null.
    if (!lpTab && hwndDlg) lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
    UTL_CHECK(lpTab && lpTab->ulFlags & kTabHasWindows && lpTab->hwndColumns && lpTab->lpCol,
              nullptr);
    return lpTab;
}

// ---- Header items ---------------------------------------------------------------------------

bool ReadItem(HWND hwndHeader, LONG i, HDITEMA* lpItem) {
    return SendMessageA(hwndHeader, HDM_GETITEMA, i, reinterpret_cast<LPARAM>(lpItem)) != 0;
}

// Items get their text as HDF_STRING first and become owner-drawn in this second step. The text
// must stay readable from the item, because DrawColItem, CopyItem and QueryColName fetch it from
// there.
bool MakeOwnerDrawn(HWND hwndHeader, LONG i) {
    HDITEMA item = {};
    item.mask = HDI_FORMAT;
    item.fmt = HDF_OWNERDRAW;
    return SendMessageA(hwndHeader, HDM_SETITEMA, i, reinterpret_cast<LPARAM>(&item)) != 0;
}

// Inserts a string item and makes it owner-drawn; its index or -1.
LONG InsertItem(HWND hwndHeader, LONG i, const char* lpszText, LONG cxWidth, ULONG ulTag) {
    HDITEMA item = {};
    item.mask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT | HDI_LPARAM;
    item.cxy = cxWidth;
    item.pszText = const_cast<char*>(lpszText);
    item.fmt = HDF_STRING;
    // The property tag travels in the item's lParam. It is the one link between a header column
    // and its table property, and the column lookups by tag rely on it.
    item.lParam = static_cast<LPARAM>(ulTag);
    const auto nAt = static_cast<LONG>(
        SendMessageA(hwndHeader, HDM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item)));
    // The header may place the item elsewhere than asked, at the end when the index is too large,
    // so the returned index is the one to use.
    if (nAt >= 0) MakeOwnerDrawn(hwndHeader, nAt);
    return nAt;
}

// Overwrites an item in place, so no other column changes its index. Writing HDF_STRING drops the
// owner-drawn format, which is why MakeOwnerDrawn has to follow.
bool SetItem(HWND hwndHeader, LONG i, const char* lpszText, LONG cxWidth, ULONG ulTag) {
    HDITEMA item = {};
    item.mask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT | HDI_LPARAM;
    item.cxy = cxWidth;
    item.pszText = const_cast<char*>(lpszText);
    item.fmt = HDF_STRING;
    item.lParam = static_cast<LPARAM>(ulTag);
    if (!SendMessageA(hwndHeader, HDM_SETITEMA, i, reinterpret_cast<LPARAM>(&item))) return false;
    return MakeOwnerDrawn(hwndHeader, i);
}

// Width, text and tag of an item.
struct ITEMCOPY {
    LONG cxWidth = 0;
    ULONG ulTag = 0;
    // One byte longer than the limit handed to the header, so the text always has room for its
    // terminator.
    char szText[kItemTextMax + 1] = "";
};

bool CopyItem(HWND hwndHeader, LONG i, ITEMCOPY* lpCopy) {
    HDITEMA item = {};
    item.mask = HDI_WIDTH | HDI_TEXT | HDI_LPARAM;
    item.pszText = lpCopy->szText;
    item.cchTextMax = kItemTextMax;
    if (!ReadItem(hwndHeader, i, &item)) return false;
    lpCopy->cxWidth = item.cxy;
    lpCopy->ulTag = static_cast<ULONG>(item.lParam);
    return true;
}

// Deletes an item and gives the item that takes its place the width it had.
bool DeleteKeepingNextWidth(HWND hwndHeader, LONG i) {
    // The width must be read before the deletion, while the neighbour still has its old index.
    // Deleting item 2 reads the width of item 3, which then stands at index 2 and gets that width
    // back. For the last item the query answers -1 and nothing is set.
    const LONG cxNext = QueryColWidth(hwndHeader, i + 1);
    if (!SendMessageA(hwndHeader, HDM_DELETEITEM, i, 0)) return false;
    if (cxNext >= 0) SetColWidth(hwndHeader, i, cxNext);
    return true;
}

// The extent of the column's short name in the header's font.
LONG CalcColumnSize(TABEXTRA* lpTab, ULONG ulTag) {
    char *lpszLong = nullptr, *lpszShort = nullptr;
    SIZE size = {};
    // The short name lies inside the long name's allocation. It must be measured before the long
    // name is freed, and it is never freed itself.
    if (DlgColLoadPropTagStrings(ulTag, &lpTab->access, &lpszLong, &lpszShort)) {
        UTLStringDisplaySize(UTLQueryWindowFont(lpTab->hwndColumns), lpszShort, &size);
        UTLFreeString(lpszLong);
    } else {
        UTLStringDisplaySize(nullptr, kUnnamedMeasure, &size);
    }
    return size.cx;
}

// ---- Preferences ----------------------------------------------------------------------------

// Counts the column keys of a book (context: the count).
LONG CountColKey(HKEY, const char* lpszSubkey, const char*, void* lpvContext) {
    const char* lpszTag = nullptr;
    if (PreIsColKey(lpszSubkey, &lpszTag)) ++*static_cast<ULONG*>(lpvContext);
    return 1;
}

ULONG CountColKeys(HKEY hkeyBook) {
    ULONG c = 0;
    PreEnumKey(hkeyBook, CountColKey, &c);
    return c;
}

// The tag of a column key name, 0 when it is none.
ULONG ColKeyTag(const char* lpszSubkey) {
    // Reads two things in the same form: the names of column keys and the stored primary sort key,
    // which UpdateColPrefPrimarySortKey writes with PreBuildColKey.
    const char* lpszDigits = nullptr;
    if (!PreIsColKey(lpszSubkey, &lpszDigits)) return 0;
    // The eight digits hold the whole 32-bit tag, the property's type as well as its id.
    UTL_ASSERT(std::strlen(lpszDigits) == 8);
    return PreConvertStringToPropTag(lpszDigits);
}

LONG UpdateColPrefPosition(HKEY, const char* lpszSubkey, const char*, void* lpvContext) {
    auto* lpTab = static_cast<TABEXTRA*>(lpvContext);
    if (const ULONG ulTag = ColKeyTag(lpszSubkey)) {
        // The header is the truth here. A tag standing at index 2 is stored as shown with position
        // 2, and one that the header lacks as hidden with position -1. This is how a deleted
        // column becomes a hidden one.
        const LONG nIndex = DlgColQueryColIndexFromPropTag(lpTab, ulTag);
        COLPREFINFO pref = {nIndex != -1, FALSE, nIndex, 0};
        DlgColSetColPrefInfo(lpTab, ulTag, &pref, kColPrefPosition | kColPrefShown, nullptr);
    }
    return 1;
}

// The position and shown preference of every column key, from the header.
void UpdateAllColPrefPositions(TABEXTRA* lpTab) {
    // The walk goes over the stored keys, not over the header, so a header column without a key is
    // not visited.
    if (lpTab->hkeyPrefs) PreEnumKey(lpTab->hkeyPrefs, UpdateColPrefPosition, lpTab);
}

struct SORTWRITE {
    TABEXTRA* lpTab;
    BOOL fDescending;
};

LONG UpdateColPrefSort(HKEY, const char* lpszSubkey, const char*, void* lpvContext) {
    auto* lpWrite = static_cast<SORTWRITE*>(lpvContext);
    if (const ULONG ulTag = ColKeyTag(lpszSubkey)) {
        // The mask lets only the direction through; the other fields are placeholders. Keys of
        // hidden columns are written too, so such a column comes back with the common direction.
        COLPREFINFO pref = {TRUE, lpWrite->fDescending, -1, 0};
        DlgColSetColPrefInfo(lpWrite->lpTab, ulTag, &pref, kColPrefSort, nullptr);
    }
    return 1;
}

LONG AddColDefaultsToColPrefs(ULONG, ULONG, ULONG ulTag, void* lpvUserData) {
    auto* lpTab = static_cast<TABEXTRA*>(lpvUserData);
    // Both outputs are null, which merely asks whether the property has a name. Nameless
    // properties get no key and so never reach the header through the preferences.
    if (DlgColLoadPropTagStrings(ulTag, &lpTab->access, nullptr, nullptr)) {
        // Position -1 is provisional. DlgColRefillCurrentTabColumns replaces it from the header
        // through UpdateAllColPrefPositions once the header is filled.
        COLPREFINFO pref = {TRUE, FALSE, -1, 0};
        DlgColSetColPrefInfo(lpTab, ulTag, &pref, kColPrefShown | kColPrefPosition, nullptr);
    }
    return 1;
}

LONG AddColumnToColumnControl(ULONG, ULONG, ULONG ulTag, void* lpvUserData) {
    auto* lpTab = static_cast<TABEXTRA*>(lpvUserData);
    char *lpszLong = nullptr, *lpszShort = nullptr;
    if (!DlgColLoadPropTagStrings(ulTag, &lpTab->access, &lpszLong, &lpszShort)) return 1;
    COLPREFINFO pref = {};
    DlgColQueryColPrefInfo(lpTab, ulTag, &pref, kColPrefShown | kColPrefWidth, nullptr);
    // Columns are appended in the order the book lists them; ApplyColPrefPositions moves them to
    // their stored places afterwards.
    if (pref.fShown)
        InsertItem(lpTab->hwndColumns, QueryColCount(lpTab->hwndColumns), lpszLong, pref.cxWidth,
                   ulTag);
    // This frees the short name as well, which points into the same text.
    UTLFreeString(lpszLong);
    return 1;
}

// One column of the header: where its preference puts it and where it stands.
struct COLPLACE {
    LONG nWanted;
    LONG nAt;
};

struct PLACES {
    TABEXTRA* lpTab;
    COLPLACE* lpPlaces;
    LONG cPlaces;
    // Counts the filled slots, so that ApplyColPrefPositions can notice header columns without a
    // key.
    LONG cSet;
};

LONG BuildColPrefInfo(HKEY, const char* lpszSubkey, const char*, void* lpvContext) {
    auto* lpPlaces = static_cast<PLACES*>(lpvContext);
    const ULONG ulTag = ColKeyTag(lpszSubkey);
    if (!ulTag) return 1;
    const LONG k = DlgColQueryColIndexFromPropTag(lpPlaces->lpTab, ulTag);
    // Keys of columns that are not in the header are passed over, as they have no place to
    // compare.
    if (k < 0) return 1;
    UTL_CHECK(k < lpPlaces->cPlaces, 0);
    COLPREFINFO pref = {};
    DlgColQueryColPrefInfo(lpPlaces->lpTab, ulTag, &pref, kColPrefPosition, nullptr);
    // The slot number is the column's index before any swap. Later swaps change nAt but leave the
    // slots where they are.
    lpPlaces->lpPlaces[k] = {pref.nPosition, k};
    ++lpPlaces->cSet;
    return 1;
}

// Searches by wanted or by present index. When two columns want the same index, the lower slot
// wins and the other is not found that way.
COLPLACE* FindPlace(COLPLACE* lpPlaces, LONG c, bool fByWanted, LONG n) {
    for (LONG i = 0; i < c; ++i)
        if ((fByWanted ? lpPlaces[i].nWanted : lpPlaces[i].nAt) == n) return &lpPlaces[i];
    return nullptr;
}

// Moves the header's columns to their preferred places; columns without one keep theirs.
void ApplyColPrefPositions(TABEXTRA* lpTab) {
    const LONG n = QueryColCount(lpTab->hwndColumns);
    if (n <= 0) return;
    auto* lpPlaces = static_cast<COLPLACE*>(UTLMemAlloc(n * sizeof(COLPLACE), 0));
    if (!lpPlaces) return ErrTightMemoryError(TME_ALLOCATION);
    // Loop indices start at 0, so a slot left at -1 matches neither search in the loop below.
    for (LONG i = 0; i < n; ++i) lpPlaces[i] = {-1, -1};
    PLACES places = {lpTab, lpPlaces, n, 0};
    PreEnumKey(lpTab->hkeyPrefs, BuildColPrefInfo, &places);
    UTL_ASSERT(places.cSet >= n);
    bool fRewrite = false;
    // Settles the indices from left to right. Header A B C with wanted places 2, 0, 1: at 0 B is
    // wanted and A stands there, so they swap to B A C. At 1 C is wanted and A stands there,
    // giving B C A. At 2 A is already in place. An index that no column wants is left alone.
    for (LONG i = 0; i < n; ++i) {
        COLPLACE* lpA = FindPlace(lpPlaces, n, true, i);
        COLPLACE* lpB = FindPlace(lpPlaces, n, false, i);
        if (!lpA || !lpB || lpA == lpB) continue;
        // A column without a stored position is not pushed out of its place. The stored positions
        // then no longer match the header, so they are written anew at the end.
        if (lpB->nWanted == -1) {
            fRewrite = true;
            continue;
        }
        const LONG nFrom = lpA->nAt;
        if (SwapColumns(lpTab, i, nFrom)) {
            // The bookkeeping changes only after a successful swap, so nAt keeps telling where
            // each column really stands.
            lpB->nAt = nFrom;
            lpA->nAt = i;
        }
    }
    UTLMemFree(lpPlaces);
    if (fRewrite) UpdateAllColPrefPositions(lpTab);
}

// The book key's primary sort key; a named property the book no longer knows is reset.
ULONG ReadPrimarySortKey(TABEXTRA* lpTab) {
    if (!lpTab->hkeyPrefs) return 0;
    char* lpszName = UTLLoadString(hinstLanguage, kPrimarySortValue);
    char szValue[kSortTextMax + 1] = "";
    ULONG cch = 0;
    if (*lpszName) PreQueryStringValue(lpTab->hkeyPrefs, lpszName, szValue, sizeof szValue, &cch);
    UTLFreeString(lpszName);
    // An absent value leaves the buffer empty and a text that is no column key gives 0. Both mean
    // that no separate key is set and the first column leads the sort.
    const ULONG ulTag = ColKeyTag(szValue);
    // Ids below 0x8000 are fixed by MAPI. Those from 0x8000 on are mapped to names by the store or
    // provider, so a saved number has to be looked up before it is used.
    if (!ulTag || PROP_ID(ulTag) < 0x8000) return ulTag;
    char* lpszKnown = ABMapiQueryPropTagString(&lpTab->access, ulTag);
    if (lpszKnown) {
        UTLFreeString(lpszKnown);
        return ulTag;
    }
    UpdateColPrefPrimarySortKey(lpTab, 0);
    return 0;
}

// ---- Contents table -------------------------------------------------------------------------

void UpdateMapiColOrder(TABEXTRA* lpTab) {
    LONG cColumns = 0;
    const COLTABLEITEM* lpTable = DlgColQueryColTable(lpTab->hwndDlg, &cColumns, lpTab);
    if (!lpTable || cColumns <= 0) return;
    // Four shown columns make seven tags, the last three being the system columns.
    const ULONG cTags = static_cast<ULONG>(cColumns) + std::size(kSystemColumns);
    auto* lpTags = static_cast<SPropTagArray*>(UTLMemAlloc(CbNewSPropTagArray(cTags), 0));
    if (!lpTags) return ErrTightMemoryError(TME_ALLOCATION);
    lpTags->cValues = cTags;
    // The shown columns come first and in header order, so the value of header column i is also
    // value i of a row. The system columns therefore have to stay behind them.
    for (LONG i = 0; i < cColumns; ++i) lpTags->aulPropTag[i] = lpTable[i].ulPropTag;
    for (size_t i = 0; i < std::size(kSystemColumns); ++i)
        lpTags->aulPropTag[cColumns + i] = kSystemColumns[i];
    ABMapiSetColumns(&lpTab->access, lpTags);
    UTLMemFree(lpTags);
}

LONG UpdateMapiColSort(TABEXTRA* lpTab, LONG fQuiet) {
    LONG cColumns = 0;
    const COLTABLEITEM* lpTable = DlgColQueryColTable(lpTab->hwndDlg, &cColumns, lpTab);
    if (!(lpTab->ulFlags & kTabCanSort) || !lpTable || cColumns <= 0) return 0;
    const ULONG ulKey = lpTab->lpCol->ulPrimarySortKey;
    // Stays -1 when there is no primary key and also when the key's column is not in the header;
    // ulKey tells these cases apart.
    LONG iKey = -1;
    for (LONG i = 0; ulKey && iKey < 0 && i < cColumns; ++i)
        if (lpTable[i].ulPropTag == ulKey) iKey = i;
    // A key whose column is hidden has no row in the table, so it borrows the direction of the
    // first column.
    const LONG fKeyDescending = iKey >= 0 ? lpTable[iKey].fDescending : lpTable[0].fDescending;
    // With four columns the count is 4 without a key, 1 + 4 - 1 = 4 when the key is one of them,
    // and 1 + 4 = 5 when the key's column is hidden. The additions below fill exactly this many
    // entries.
    const ULONG cSorts = (ulKey ? 1 : 0) + static_cast<ULONG>(cColumns) - (iKey >= 0 ? 1 : 0);
    auto* lpSort = static_cast<SSortOrderSet*>(UTLMemAlloc(CbNewSSortOrderSet(cSorts), 1));
    if (!lpSort) return ErrTightMemoryError(TME_ALLOCATION), 0;
    lpSort->cSorts = cSorts;
    ULONG n = 0;
    auto add = [&](ULONG ulTag, LONG fDescending) {
        lpSort->aSort[n++] = {ulTag, fDescending ? TABLE_SORT_DESCEND : TABLE_SORT_ASCEND};
    };
    // The key leads and the columns follow in header order, without repeating the key. Columns A B
    // C with key C sort by C, then A, then B.
    if (ulKey) add(ulKey, fKeyDescending);
    for (LONG i = 0; i < cColumns; ++i)
        if (i != iKey) add(lpTable[i].ulPropTag, lpTable[i].fDescending);
    const HRESULT hr = ABMapiSortColumns(&lpTab->access, lpSort, fQuiet);
    UTLMemFree(lpSort);
    // A book that cannot sort is never asked again.
    if (hr == MAPI_E_NO_SUPPORT) lpTab->ulFlags &= ~kTabCanSort;
    return SUCCEEDED(hr) ? 1 : 0;
}

// ---- Drawing --------------------------------------------------------------------------------

void DrawColItem(TABEXTRA* lpTab, const DRAWITEMSTRUCT* lpdis) {
    const ULONG ulKey = lpTab->lpCol->ulPrimarySortKey;
    // The underline marks the column that leads the sort: the key's column, or the first one when
    // no key is set. With a key whose column is hidden, no item is underlined.
    const bool fSortColumn =
        lpTab->ulFlags & kTabCanSort &&
        ((ulKey && ulKey == static_cast<ULONG>(lpdis->itemData)) || (!ulKey && lpdis->itemID == 0));
    char szText[kItemTextMax + 1] = "";
    QueryColName(lpdis->hwndItem, static_cast<LONG>(lpdis->itemID), szText, sizeof szText);
    // An item without text is left undrawn.
    UTL_CHECK(*szText);
    HFONT hfont = UTLQueryWindowFont(lpdis->hwndItem);
    HFONT hfontUnderlined = nullptr;
    if (fSortColumn) {
        LOGFONTA lf = {};
        // If the font cannot be read or copied, the name is drawn in the plain header font.
        if (GetObjectA(hfont, sizeof lf, &lf)) {
            lf.lfUnderline = TRUE;
            hfontUnderlined = CreateFontIndirectA(&lf);
        }
    }
    const HGDIOBJ hfontOld = SelectObject(lpdis->hDC, hfontUnderlined ? hfontUnderlined : hfont);
    RECT rc = lpdis->rcItem;
    // Leaves five pixels free at both sides; the default width of DlgColQueryColPrefInfo adds 12
    // to the name's extent to cover them.
    InflateRect(&rc, -5, 0);
    UTLDrawString(lpdis->hDC, FALSE, szText, -1, &rc, kHeaderTextFormat);
    // The old font must be back in the device context before the underlined one is deleted, since
    // GDI objects must not be deleted while selected.
    SelectObject(lpdis->hDC, hfontOld);
    if (hfontUnderlined) DeleteObject(hfontUnderlined);
}

} // namespace

// Stores the tag as text in the form of a column key's name, which ReadPrimarySortKey reads back.
// Tag 0 is written like any other and records that no separate key is set.
void UpdateColPrefPrimarySortKey(TABEXTRA* lpTab, ULONG ulTag) {
    if (!lpTab->hkeyPrefs) return;
    char* lpszName = UTLLoadString(hinstLanguage, kPrimarySortValue);
    if (*lpszName) {
        char szKey[16];
        PreBuildColKey(szKey, ulTag);
        PreSetStringValue(lpTab->hkeyPrefs, lpszName, szKey);
    }
    UTLFreeString(lpszName);
}

// ---- Module and window ----------------------------------------------------------------------

LONG DlgColInitialize() {
    DBG_FUNCTION(MOD_DLGCOL, FN_DlgColInitialize);
    COLRESOURCES& r = colResources;
    WNDCLASSA wc = {};
    // The class is a copy of the system header's with another name and procedure, which keeps the
    // extra bytes the system procedure relies on. The common controls must have registered the
    // header class before this call.
    if (!GetClassInfoA(nullptr, WC_HEADERA, &wc)) {
        ErrRaiseError(ERR_OPERATION, kMsgNoHeaderClass);
        return 0;
    }
    // Kept before the registration, because the first message of a new header window already needs
    // it.
    r.lpfnHeaderProc = wc.lpfnWndProc;
    wc.hInstance = hinstAB;
    wc.lpfnWndProc = ColumnsWndProc;
    wc.lpszClassName = kColumnsClass;
    r.fRegistered = RegisterClassA(&wc) != 0;
    if (!r.fRegistered) {
        r.lpfnHeaderProc = nullptr;
        ErrRaiseError(ERR_OPERATION, kMsgNoHeaderClass);
        return 0;
    }
    r.fMadeBrushes = false;
    if (UTLIsOldWindows()) {
        r.hbrFace = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
        r.hbrHighlight = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        r.hbrShadow = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    } else {
        // The result is not looked at because each missing brush is replaced by a stock one just
        // below. A lack of brushes therefore does not fail the initialisation.
        MakeBrushes(&r.hbrFace, &r.hbrHighlight, &r.hbrShadow);
        r.fMadeBrushes = true;
        if (!r.hbrFace) r.hbrFace = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
        if (!r.hbrHighlight) r.hbrHighlight = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        if (!r.hbrShadow) r.hbrShadow = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    }
    return 1;
}

void DlgColDeinitialize() {
    DBG_FUNCTION(MOD_DLGCOL, FN_DlgColDeinitialize);
    COLRESOURCES& r = colResources;
    // Windows refuses to unregister a class that still has windows, so the header windows have to
    // be gone by now.
    if (r.fRegistered) UnregisterClassA(kColumnsClass, hinstAB);
    // Stock brushes may stand among them; deleting one of those does nothing.
    if (r.fMadeBrushes) DeleteBrushes(r.hbrFace, r.hbrHighlight, r.hbrShadow);
    // From here on ColumnsWndProc and DlgColCallHeaderProc find no header procedure and fall back
    // to DefWindowProcA.
    r = {};
}

void DlgColSysColorChange() {
    COLRESOURCES& r = colResources;
    UTL_CHECK(r.fRegistered);
    // Old Windows uses stock brushes of fixed colours, which do not follow the system colours.
    if (UTLIsOldWindows()) return;
    HBRUSH hbrFace, hbrHighlight, hbrShadow;
    // The new set is complete before the old one is touched, so after a failure the old brushes
    // stay in use.
    if (!MakeBrushes(&hbrFace, &hbrHighlight, &hbrShadow)) {
        ErrTightMemoryError(TME_WINDOW_OBJECT);
        DeleteBrushes(hbrFace, hbrHighlight, hbrShadow);
        return;
    }
    if (r.fMadeBrushes) DeleteBrushes(r.hbrFace, r.hbrHighlight, r.hbrShadow);
    r.hbrFace = hbrFace;
    r.hbrHighlight = hbrHighlight;
    r.hbrShadow = hbrShadow;
    r.fMadeBrushes = true;
}

LRESULT CALLBACK ColumnsWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    const WNDPROC lpfnSuper = colResources.lpfnHeaderProc;
    if (!lpfnSuper) {
        UTL_ASSERT(false);
        return DefWindowProcA(hwnd, uMsg, wParam, lParam);
    }
    switch (uMsg) {
    case WM_COMMAND:
        // A null lParam with 0 or 1 in the high word means a menu or an accelerator, not a
        // control's notification.
        UTL_ASSERT(lParam == 0 && HIWORD(wParam) <= 1);
        DlgColHandleMenuCmd(hwnd, LOWORD(wParam));
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE: {
        // A press or release returns the focus to the tab's list; mere movement must not pull it
        // there.
        if (uMsg != WM_MOUSEMOVE)
            if (HWND hwndDlg = GetABDlgFromColumns(hwnd)) DlgMainFocusToCurrentVLB(hwndDlg);
        LRESULT lResult = 0;
        // A handled message ends here with the handler's own result, and the system header does
        // not see it. Otherwise it goes on to the header's procedure.
        if (HandleColMouseMsg(hwnd, uMsg, wParam, lParam, &lResult)) return lResult;
        break;
    }
    case WM_RBUTTONDOWN:
        if (HWND hwndDlg = GetABDlgFromColumns(hwnd)) DlgMainFocusToCurrentVLB(hwndDlg);
        // After the menu the message still goes on to the system header.
        RunColMenuAsQuickMenu(hwnd, lParam);
        break;
    }
    return CallWindowProcA(lpfnSuper, hwnd, uMsg, wParam, lParam);
}

// Goes past ColumnsWndProc straight to the system header's procedure, so a call made while a
// message is being handled does not come back into that handler.
LRESULT DlgColCallHeaderProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    const WNDPROC lpfnSuper = colResources.lpfnHeaderProc;
    return lpfnSuper ? CallWindowProcA(lpfnSuper, hwnd, uMsg, wParam, lParam)
                     : DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

void DlgColQueryBrushes(HBRUSH* lphbrFace, HBRUSH* lphbrHighlight, HBRUSH* lphbrShadow) {
    *lphbrFace = colResources.hbrFace;
    *lphbrHighlight = colResources.hbrHighlight;
    *lphbrShadow = colResources.hbrShadow;
}

LRESULT DlgColHandleOwnerDrawMsg(HWND hwndDlg, UINT uMsg, WPARAM, LPARAM lParam) {
    UTL_CHECK(hwndDlg && uMsg == WM_DRAWITEM && lParam, 0);
    const auto* lpdis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    // The tab is found from the header window that sent the message, not from the current tab, so
    // each header is drawn with its own sort key.
    TABEXTRA* lpTab = GetColumnTabExtra(lpdis->hwndItem);
    UTL_CHECK(lpTab && lpTab->lpCol, 0);
    DrawColItem(lpTab, lpdis);
    return 1;
}

// ---- Column state ---------------------------------------------------------------------------

COLEXTRAINFO* DlgColCreateExtraInfo() {
    // The column menu belongs to the state from the start. If it cannot be made, the state is
    // given up as well, so a caller gets either both or null.
    auto* lpCol = static_cast<COLEXTRAINFO*>(UTLMemAlloc(sizeof(COLEXTRAINFO), 1));
    if (!lpCol) return ErrTightMemoryError(TME_ALLOCATION), nullptr;
    lpCol->hColMenu = CreatePopupMenu();
    if (lpCol->hColMenu) return lpCol;
    ErrTightMemoryError(TME_WINDOW_OBJECT);
    UTLMemFree(lpCol);
    return nullptr;
}

void DlgColFreeExtraInfo(COLEXTRAINFO* lpCol) {
    UTL_CHECK(lpCol);
    // The tracker is a C++ object and goes through delete, which accepts null; the other blocks
    // come from UTLMemAlloc and must not be mixed with it.
    delete lpCol->lpTracker;
    if (lpCol->lpColTable) UTLMemFree(lpCol->lpColTable);
    if (lpCol->hColMenu) DestroyMenu(lpCol->hColMenu);
    if (lpCol->lpulMenuTags) UTLMemFree(lpCol->lpulMenuTags);
    if (lpCol->lpulAllTags) UTLMemFree(lpCol->lpulAllTags);
    UTLMemFree(lpCol);
}

void DlgColResetCurrentTabColumns(HWND hwndDlg, TABEXTRA* lpTab) {
    lpTab = ColumnTab(hwndDlg, lpTab);
    if (!lpTab) return;
    // Deleting from the end keeps the indices of the remaining items valid.
    for (LONG i = QueryColCount(lpTab->hwndColumns) - 1; i >= 0; --i)
        SendMessageA(lpTab->hwndColumns, HDM_DELETEITEM, i, 0);
    // The new state is made before the old one is freed, so lpCol never becomes null; ColumnTab
    // refuses a tab without it.
    COLEXTRAINFO* lpFresh = DlgColCreateExtraInfo();
    if (!lpFresh) return;
    // The old state's column menu must leave the dialog's menu before it goes.
    DlgColActivateColMenu(lpTab, 0);
    DlgColFreeExtraInfo(lpTab->lpCol);
    lpTab->lpCol = lpFresh;
}

LONG DlgColRefillCurrentTabColumns(HWND hwndDlg, TABEXTRA* lpTab) {
    DBG_FUNCTION(MOD_DLGCOL, FN_DlgColRefillCurrentTabColumns);
    lpTab = ColumnTab(hwndDlg, lpTab);
    if (!lpTab) return 0;
    DlgColResetCurrentTabColumns(hwndDlg, lpTab);
    // Counted before the defaults are written, since those create the keys. Counting later would
    // make a new book look like one with saved columns.
    const bool fHadKeys = lpTab->hkeyPrefs && CountColKeys(lpTab->hkeyPrefs) > 0;
    if (lpTab->hkeyPrefs && !fHadKeys)
        ABMapiEnumABColumns(&lpTab->access, AddColDefaultsToColPrefs, lpTab, TBL_ALL_COLUMNS);
    // With saved keys the walk covers all of the book's columns and the shown preference chooses
    // among them. Without them it is asked with flag 0 and takes what the book gives for that;
    // UpdateAllColPrefPositions then marks the named rest as hidden.
    ABMapiEnumABColumns(&lpTab->access, AddColumnToColumnControl, lpTab,
                        fHadKeys ? TBL_ALL_COLUMNS : 0);
    ABMapiEnumABColumns(&lpTab->access, AddColumnToColumnMenu, lpTab, TBL_ALL_COLUMNS);
    FinalizeColumnMenu(lpTab);
    // With saved keys the header follows the preferences; for a new book the preferences follow
    // the header.
    if (fHadKeys)
        ApplyColPrefPositions(lpTab);
    else
        UpdateAllColPrefPositions(lpTab);
    // Must be set before RebuildColTable, which sorts by it. The reset above left a fresh state
    // without the saved key.
    lpTab->lpCol->ulPrimarySortKey = ReadPrimarySortKey(lpTab);
    RebuildColTable(lpTab, 1, 1, 1);
    return 1;
}

// ---- Names ----------------------------------------------------------------------------------

BOOL DlgColLoadPropTagStrings(ULONG ulTag, const ABACCESS* lpBook, char** lplpszLong,
                              char** lplpszShort) {
    // The long name is the allocation and the short name points into it, so a caller frees the
    // long one alone and must not use the short one afterwards.
    if (lplpszLong) *lplpszLong = nullptr;
    if (lplpszShort) *lplpszShort = nullptr;
    // A short name without the long one would leave the caller nothing to free, so it is not
    // delivered.
    if (lplpszShort && !lplpszLong) {
        UTL_ASSERT(false);
        lplpszShort = nullptr;
    }
    if (!chNameSeparator) {
        char* lpszSeparator = UTLLoadString(hinstLanguage, kSeparatorText);
        UTL_ASSERT(std::strlen(lpszSeparator) <= 1);
        chNameSeparator = lpszSeparator[0];
        UTLFreeString(lpszSeparator);
        if (!chNameSeparator) return ErrTightMemoryError(TME_TEXT), FALSE;
    }
    // The fixed names come first, then the book's own name for a named string property, and last
    // the table of the Ostrel books.
    UINT idText = FindName(kStandardNames, std::size(kStandardNames), ulTag);
    // Asking for the name needs an open container and its entry id; without them a named property
    // stays without a name.
    if (!idText && PROP_ID(ulTag) >= 0x8000 && PROP_TYPE(ulTag) == PT_STRING8 &&
        IsOstrelBook(lpBook) && lpBook->lpContainer && lpBook->lpEntryId) {
        // A user-defined field: its own name is both long and short name.
        char* lpszName = ABMapiQueryPropTagString(lpBook, ulTag);
        if (!lpszName) return FALSE;
        if (!lplpszLong) return UTLFreeString(lpszName), TRUE;
        *lplpszLong = lpszName;
        if (lplpszShort) *lplpszShort = lpszName;
        return TRUE;
    }
    if (!idText && IsOstrelBook(lpBook))
        idText = FindName(kProviderNames, std::size(kProviderNames), ulTag);
    if (!idText) return FALSE;
    // With no output wanted, a text number is proof enough and the text is not loaded.
    if (!lplpszLong) return TRUE;
    char* lpszText = UTLLoadString(hinstLanguage, idText);
    if (!*lpszText) {
        UTLFreeString(lpszText);
        return ErrTightMemoryError(TME_TEXT), FALSE;
    }
    // CharNextA steps over whole characters, so the second byte of a double-byte character is not
    // mistaken for the separator.
    for (char* lpch = lpszText; *lpch; lpch = CharNextA(lpch)) {
        if (*lpch != chNameSeparator) continue;
        // A separator at the very end would mean an empty short name, and the text is refused like
        // one without a separator.
        if (!*CharNextA(lpch)) break;
        *lpch = '\0';
        *lplpszLong = lpszText;
        if (lplpszShort) *lplpszShort = lpch + 1;
        return TRUE;
    }
    UTL_ASSERT(false);
    UTLFreeString(lpszText);
    return FALSE;
}

extern "C" int WINAPI ABQueryPropTagString(ABACCESS* lpBook, ULONG ulTag, char* lpszBuffer,
                                           UINT cbBuffer) {
    DBG_FUNCTION(MOD_DLGCOL, FN_ABQueryPropTagString);
    // Cleared before the first check, so the caller finds an empty string after any failure.
    if (lpszBuffer && cbBuffer) std::memset(lpszBuffer, 0, cbBuffer);
    if (!fABInitialized) {
        ErrRaiseError(ERR_PROGRAM, kMsgNotInitialized);
        return 0;
    }
    UTL_CHECK(lpszBuffer && cbBuffer >= 2, 0);
    char* lpszLong = nullptr;
    if (!DlgColLoadPropTagStrings(ulTag, lpBook, &lpszLong, nullptr)) return 0;
    // lstrcpynA counts the terminator within its limit, so a buffer of 10 bytes receives at most 8
    // characters, and longer names are cut.
    lstrcpynA(lpszBuffer, lpszLong, static_cast<int>(cbBuffer - 1));
    UTLFreeString(lpszLong);
    return lstrlenA(lpszBuffer);
}

extern "C" ULONG WINAPI ABQueryPropTagFromString(ABACCESS* lpBook, const char* lpszName,
                                                 BOOL fCreate) {
    DBG_FUNCTION(MOD_DLGCOL, FN_ABQueryPropTagFromString);
    if (!fABInitialized) {
        ErrRaiseError(ERR_PROGRAM, kMsgNotInitialized);
        return 0;
    }
    // A missing or empty name is an ordinary miss and raises no error.
    if (!lpszName || !*lpszName) return 0;
    return ABMapiQueryPropTagFromString(lpBook, lpszName, fCreate);
}

// ---- Preferences ----------------------------------------------------------------------------

void DlgColQueryColPrefInfo(TABEXTRA* lpTab, ULONG ulTag, COLPREFINFO* lpPref, ULONG ulMask, HKEY) {
    // The width falls back to 20 without a header, else to the short name's extent plus 12, so an
    // extent of 48 gives 60. It is measured only when asked for, since that loads the names.
    LONG cxDefault = 20;
    if (ulMask & kColPrefWidth && lpTab && lpTab->hwndColumns)
        cxDefault = CalcColumnSize(lpTab, ulTag) + 12;
    COLPREFINFO defaults = {TRUE, FALSE, -1, cxDefault};
    const bool fUsable = lpTab && lpPref && ulMask;
    UTL_ASSERT(fUsable);
    HKEY hkey = fUsable && lpTab->hkeyPrefs ? PreOpenColKey(lpTab->hkeyPrefs, ulTag, 1) : nullptr;
    // Without a key the requested fields get their defaults and the others stay as the caller left
    // them.
    if (!hkey) {
        if (!lpPref) return;
        if (ulMask & kColPrefShown) lpPref->fShown = defaults.fShown;
        if (ulMask & kColPrefSort) lpPref->fDescending = defaults.fDescending;
        if (ulMask & kColPrefPosition) lpPref->nPosition = defaults.nPosition;
        if (ulMask & kColPrefWidth) lpPref->cxWidth = defaults.cxWidth;
        return;
    }
    if (ulMask & kColPrefShown) {
        lpPref->fShown = TRUE;
        if (char* lpszName = ValueName(kShownValue)) {
            const LONG lShown = PreQueryYesNoValue_Default(hkey, lpszName, 1);
            UTL_ASSERT(lShown != PRE_YESNO_MISSING);
            lpPref->fShown = lShown != 0;
            UTLFreeString(lpszName);
        }
    }
    // Numbers are stored unsigned. Position -1 is written as 0xFFFFFFFF and turns back into -1 in
    // the final cast.
    auto readNumber = [hkey](UINT idName, LONG lDefault) {
        ULONG ulValue = static_cast<ULONG>(lDefault);
        char* lpszName = ValueName(idName);
        if (lpszName && !PreQueryDWORDValue_Default(hkey, lpszName, &ulValue, ulValue))
            ulValue = static_cast<ULONG>(lDefault);
        UTLFreeString(lpszName);
        return static_cast<LONG>(ulValue);
    };
    if (ulMask & kColPrefPosition) lpPref->nPosition = readNumber(kPositionValue, -1);
    if (ulMask & kColPrefWidth) lpPref->cxWidth = readNumber(kWidthValue, cxDefault);
    if (ulMask & kColPrefSort) {
        char* lpszName = ValueName(kSortValue);
        char* lpszAscending = ValueName(kAscendingWord);
        char* lpszDescending = ValueName(kDescendingWord);
        if (lpszName && lpszAscending && lpszDescending) {
            const char* lpszDefault = lpszAscending;
            LONG cColumns = 0;
            // Taken straight from the state because RebuildColTable calls this while it is still
            // filling the table, when DlgColQueryColTable would not yet describe finished rows.
            const COLTABLEITEM* lpTable = lpTab->lpCol ? lpTab->lpCol->lpColTable : nullptr;
            if (IsOstrelBook(&lpTab->access) && lpTable &&
                (cColumns = QueryColCount(lpTab->hwndColumns)) > 0) {
                UTL_ASSERT(lpTable[0].fDescending == 0 || lpTable[0].fDescending == 1);
                // In an Ostrel book a column without a stored direction follows the first column.
                // RebuildColTable fills row 0 first, so the later rows find its direction here.
                if (lpTable[0].fDescending == 1) lpszDefault = lpszDescending;
            }
            char szText[kSortTextMax + 1] = "";
            ULONG cch = 0;
            if (!PreQueryStringValue_Default(hkey, lpszName, szText, sizeof szText, &cch,
                                             lpszDefault))
                lstrcpynA(szText, lpszDefault, sizeof szText);
            if (*szText) {
                // The direction is stored as a word of the language library and compared without
                // regard to case; any word but the descending one counts as ascending.
                const bool fDescending = lstrcmpiA(szText, lpszDescending) == 0;
                UTL_ASSERT(fDescending || lstrcmpiA(szText, lpszAscending) == 0);
                lpPref->fDescending = fDescending;
            }
        }
        for (char* lpsz : {lpszName, lpszAscending, lpszDescending}) UTLFreeString(lpsz);
    }
    PreCloseKey(hkey);
}

void DlgColSetColPrefInfo(TABEXTRA* lpTab, ULONG ulTag, const COLPREFINFO* lpPref, ULONG ulMask,
                          HKEY) {
    // The mask decides which fields are written. Callers fill the remaining ones with
    // placeholders, which must not reach the registry.
    UTL_CHECK(lpTab && lpTab->hkeyPrefs && lpPref && ulMask);
    HKEY hkey = PreOpenColKey(lpTab->hkeyPrefs, ulTag, 1);
    if (!hkey) return;
    // A value whose name cannot be loaded is skipped, and the other values are still written.
    auto named = [](UINT idName, auto write) {
        char* lpszName = UTLLoadString(hinstLanguage, idName);
        if (*lpszName) write(lpszName);
        UTLFreeString(lpszName);
    };
    if (ulMask & kColPrefShown)
        named(kShownValue,
              [&](const char* n) { PreSetYesNoValue(hkey, n, lpPref->fShown ? 1 : 0); });
    if (ulMask & kColPrefPosition)
        named(kPositionValue, [&](const char* n) {
            PreSetDWORDValue(hkey, n, static_cast<ULONG>(lpPref->nPosition));
        });
    if (ulMask & kColPrefSort)
        named(kSortValue, [&](const char* n) {
            char* lpszWord = UTLLoadString(hinstLanguage,
                                           lpPref->fDescending ? kDescendingWord : kAscendingWord);
            if (*lpszWord) PreSetStringValue(hkey, n, lpszWord);
            UTLFreeString(lpszWord);
        });
    if (ulMask & kColPrefWidth)
        named(kWidthValue, [&](const char* n) {
            PreSetDWORDValue(hkey, n, static_cast<ULONG>(lpPref->cxWidth));
        });
    PreCloseKey(hkey);
}

// ---- Changes of the columns -----------------------------------------------------------------

void DlgColAddColumn(HWND hwndDlg, const char* lpszName, ULONG ulTag, TABEXTRA* lpTab) {
    lpTab = ColumnTab(hwndDlg, lpTab);
    UTL_CHECK(lpTab && lpszName);
    COLPREFINFO pref = {};
    DlgColQueryColPrefInfo(lpTab, ulTag, &pref, kColPrefWidth, nullptr);
    const LONG k = InsertItem(lpTab->hwndColumns, QueryColCount(lpTab->hwndColumns), lpszName,
                              pref.cxWidth, ulTag);
    if (k < 0) return;
    // The table is rebuilt before the other windows learn of the column, so that they find it
    // there with its width and direction.
    RebuildColTable(lpTab, 1, 1, 0);
    DlgNCAddColumn(hwndDlg, k, lpTab);
    DlgVLBoxAddColumn(hwndDlg, k, lpTab);
    if (!lpTab->hkeyPrefs) return;
    // The width stays out of the mask, so the 0 here is not stored.
    pref = {TRUE, FALSE, k, 0};
    DlgColSetColPrefInfo(lpTab, ulTag, &pref, kColPrefPosition | kColPrefShown, nullptr);
}

BOOL DlgColDeleteColumn(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab) {
    lpTab = ColumnTab(hwndDlg, lpTab);
    if (!lpTab) return FALSE;
    if (!DeleteKeepingNextWidth(lpTab->hwndColumns, iColumn)) return FALSE;
    RebuildColTable(lpTab, 1, 1, 0);
    InvalidateRect(lpTab->hwndColumns, nullptr, TRUE);
    DlgNCDeleteColumn(hwndDlg, iColumn, lpTab);
    DlgVLBoxDeleteColumn(hwndDlg, iColumn, lpTab);
    // The deleted column is no longer found in the header and is stored as hidden, while those to
    // its right move down. After deleting index 1 of four, the old columns 2 and 3 are stored as 1
    // and 2.
    UpdateAllColPrefPositions(lpTab);
    return TRUE;
}

BOOL DlgColResizeColumn(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab) {
    lpTab = ColumnTab(hwndDlg, lpTab);
    if (!lpTab) return FALSE;
    // A new width changes neither the column set nor the sort order, so just the table and the
    // list's horizontal extent are refreshed and the contents table is left alone.
    RebuildColTable(lpTab, 0, 0, 0);
    DlgVLBoxResizeColumn(hwndDlg, iColumn, lpTab);
    ULONG ulTag = 0;
    if (lpTab->hkeyPrefs && QueryColPropTag(lpTab->hwndColumns, iColumn, &ulTag)) {
        COLPREFINFO pref = {TRUE, FALSE, -1, QueryColWidth(lpTab->hwndColumns, iColumn)};
        DlgColSetColPrefInfo(lpTab, ulTag, &pref, kColPrefWidth, nullptr);
    }
    return TRUE;
}

// iTo is an insertion index counted before the old item is removed. Moving column 1 to 4 in a
// header of five inserts at 4, deletes 1 and leaves the column at 3.
BOOL MoveColumn(TABEXTRA* lpTab, LONG iTo, LONG iFrom) {
    UTL_CHECK(lpTab && lpTab->hwndColumns, FALSE);
    if (iTo == iFrom) return TRUE;
    ITEMCOPY copy;
    if (!CopyItem(lpTab->hwndColumns, iFrom, &copy)) return FALSE;
    if (InsertItem(lpTab->hwndColumns, iTo, copy.szText, copy.cxWidth, copy.ulTag) < 0)
        return FALSE;
    // Inserting in front of the old item pushes it one further: for a move from 3 to 1 the old
    // item is found at 4. For a move to the right its index does not change.
    const LONG iOld = iTo < iFrom ? iFrom + 1 : iFrom;
    DeleteKeepingNextWidth(lpTab->hwndColumns, iOld);
    RebuildColTable(lpTab, 1, 1, 0);
    InvalidateRect(lpTab->hwndColumns, nullptr, TRUE);
    // Both windows receive the old index as it is after the insertion, the same pair the header
    // was changed with.
    DlgNCMoveColumn(lpTab->hwndDlg, iTo, iOld, lpTab);
    DlgVLBoxMoveColumn(lpTab->hwndDlg, iTo, iOld, lpTab);
    UpdateAllColPrefPositions(lpTab);
    return TRUE;
}

// Changes the header alone. The column table and the preferences are not brought up to date here;
// for ApplyColPrefPositions the refill rebuilds the table afterwards.
BOOL SwapColumns(TABEXTRA* lpTab, LONG i, LONG j) {
    UTL_CHECK(lpTab && lpTab->hwndColumns, FALSE);
    if (i == j) return TRUE;
    ITEMCOPY a, b;
    // Both items are read before either is written, so a failed read leaves the header unchanged.
    if (!CopyItem(lpTab->hwndColumns, i, &a) || !CopyItem(lpTab->hwndColumns, j, &b)) return FALSE;
    SetItem(lpTab->hwndColumns, i, b.szText, b.cxWidth, b.ulTag);
    SetItem(lpTab->hwndColumns, j, a.szText, a.cxWidth, a.ulTag);
    return TRUE;
}

BOOL DlgColApplyColSelResults(TABEXTRA* lpTab, const COLTABLEITEM* lpItems, LONG cItems) {
    lpTab = ColumnTab(nullptr, lpTab);
    if (!lpTab) return FALSE;
    LONG cColumns = 0;
    // First the present columns are all marked hidden, then the chosen ones are marked shown
    // below. A column in both lists ends as shown, one that was dropped stays hidden, and the
    // order of these two loops must not change.
    if (const COLTABLEITEM* lpTable = DlgColQueryColTable(lpTab->hwndDlg, &cColumns, lpTab))
        for (LONG i = 0; i < cColumns && lpTab->hkeyPrefs; ++i) {
            COLPREFINFO pref = {FALSE, FALSE, -1, 0};
            DlgColSetColPrefInfo(lpTab, lpTable[i].ulPropTag, &pref,
                                 kColPrefPosition | kColPrefShown, nullptr);
        }
    for (LONG i = 0; i < cItems && lpTab->hkeyPrefs; ++i) {
        // The place in the chosen list becomes the column's position.
        COLPREFINFO pref = {TRUE, FALSE, i, lpItems[i].cxWidth};
        DlgColSetColPrefInfo(lpTab, lpItems[i].ulPropTag, &pref,
                             kColPrefPosition | kColPrefShown | kColPrefWidth, nullptr);
    }
    HWND hwndDlg = lpTab->hwndDlg;
    ABDLGEXTRA* lpExtra = DlgMainGetExtra(hwndDlg);
    // While a refill is waiting, no second timer is started for the dialog.
    if (lpExtra && !(lpExtra->ulFlags & kExtraRefillWaiting) &&
        SetTimer(hwndDlg, kRefillTimer, kRefillDelay, nullptr)) {
        lpExtra->ulFlags |= kExtraRefillWaiting;
        lpTab->ulFlags |= kTabRefillNeeded;
    }
    // Builds the header anew from the preferences just written, so it has to come after both
    // loops.
    DlgColRefillCurrentTabColumns(hwndDlg, lpTab);
    DlgNCRefillCurrentTabColumns(hwndDlg, lpTab);
    InvalidateRect(lpTab->hwndColumns, nullptr, TRUE);
    InvalidateRect(lpTab->hwndVLB, nullptr, TRUE);
    return TRUE;
}

void DlgColApplySortToAllColumns(HWND hwndDlg, LONG fDescending) {
    TABEXTRA* lpTab = ColumnTab(hwndDlg, nullptr);
    if (!lpTab) return;
    LONG cColumns = 0;
    COLTABLEITEM* lpTable = lpTab->lpCol->lpColTable;
    DlgColQueryColTable(hwndDlg, &cColumns, lpTab);
    UTL_CHECK(lpTable && cColumns > 0);
    auto* lpOld = static_cast<COLTABLEITEM*>(UTLMemAlloc(cColumns * sizeof(COLTABLEITEM), 0));
    if (!lpOld) return ErrTightMemoryError(TME_ALLOCATION);
    // Keeps the old directions, because the table is changed in place and the sort may still fail.
    std::memcpy(lpOld, lpTable, cColumns * sizeof(COLTABLEITEM));
    for (LONG i = 0; i < cColumns; ++i) lpTable[i].fDescending = fDescending ? 1 : 0;
    // UpdateMapiColSort takes the directions from the table, so they had to be changed before the
    // call. The preferences are written only once the book has accepted the sort.
    if (UpdateMapiColSort(lpTab, 0)) {
        SORTWRITE write = {lpTab, fDescending ? TRUE : FALSE};
        if (lpTab->hkeyPrefs) PreEnumKey(lpTab->hkeyPrefs, UpdateColPrefSort, &write);
    } else {
        for (LONG i = 0; i < cColumns; ++i) lpTable[i].fDescending = lpOld[i].fDescending;
    }
    UTLMemFree(lpOld);
}

LONG DlgColSetPrimarySortKey(TABEXTRA* lpTab, ULONG ulTag) {
    lpTab = ColumnTab(nullptr, lpTab);
    if (!lpTab) return 0;
    ULONG ulFirst = 0;
    if (!QueryColPropTag(lpTab->hwndColumns, 0, &ulFirst)) UTL_ASSERT(false);
    // The first column leads the sort anyway, so choosing it is stored as no key. After a later
    // move the sort then follows whichever column comes first.
    if (ulFirst && ulTag == ulFirst) ulTag = 0;
    COLEXTRAINFO* lpCol = lpTab->lpCol;
    if (ulTag == lpCol->ulPrimarySortKey) return 1;
    const ULONG ulOld = lpCol->ulPrimarySortKey;
    // Set before the sort because UpdateMapiColSort reads it from the state; a refused sort puts
    // the old key back and leaves the preference untouched.
    lpCol->ulPrimarySortKey = ulTag;
    if (!UpdateMapiColSort(lpTab, 0)) {
        lpCol->ulPrimarySortKey = ulOld;
        return 0;
    }
    UpdateColPrefPrimarySortKey(lpTab, ulTag);
    // Repaints the header so that the underline moves to the new leading column.
    InvalidateRect(lpTab->hwndColumns, nullptr, TRUE);
    return 1;
}

LONG RebuildColTable(TABEXTRA* lpTab, LONG fColumnSet, LONG fSort, LONG fQuiet) {
    lpTab = ColumnTab(nullptr, lpTab);
    if (!lpTab) return 0;
    COLEXTRAINFO* lpCol = lpTab->lpCol;
    // Pointers handed out earlier by DlgColQueryColTable are invalid from here on.
    if (lpCol->lpColTable) UTLMemFree(lpCol->lpColTable);
    lpCol->lpColTable = nullptr;
    const LONG cColumns = QueryColCount(lpTab->hwndColumns);
    // An empty header goes with a null table, the pairing that DlgColQueryColTable asserts.
    if (cColumns <= 0) return 1;
    auto* lpTable = static_cast<COLTABLEITEM*>(UTLMemAlloc(cColumns * sizeof(COLTABLEITEM), 1));
    if (!lpTable) return ErrTightMemoryError(TME_ALLOCATION), 0;
    // Attached before it is filled, because the direction query in the loop looks at row 0 through
    // the state.
    lpCol->lpColTable = lpTable;
    LONG cxTotal = 0;
    for (LONG i = 0; i < cColumns; ++i) {
        HDITEMA item = {};
        item.mask = HDI_WIDTH | HDI_LPARAM;
        if (!ReadItem(lpTab->hwndColumns, i, &item)) {
            ErrRaiseError(ERR_OPERATION, kMsgHeaderItemUnreadable);
            UTLMemFree(lpTable);
            // A half-filled table is dropped, so its rows are never taken for columns.
            lpCol->lpColTable = nullptr;
            return 0;
        }
        lpTable[i].cxWidth = item.cxy;
        lpTable[i].ulPropTag = static_cast<ULONG>(item.lParam);
        COLPREFINFO pref = {};
        DlgColQueryColPrefInfo(lpTab, lpTable[i].ulPropTag, &pref, kColPrefSort, nullptr);
        lpTable[i].fDescending = pref.fDescending ? 1 : 0;
        cxTotal += item.cxy;
    }
    if (fColumnSet) UpdateMapiColOrder(lpTab);
    if (fSort) UpdateMapiColSort(lpTab, fQuiet);
    // The horizontal extent is the sum of the widths: columns of 100, 80 and 60 give 240, to which
    // the type bitmap's width is added when bitmaps are shown.
    if (DlgMainShowTypeBmps(lpTab->hwndDlg)) cxTotal += DlgVLBoxQueryTypeBmpWidth();
    SendMessageA(lpTab->hwndVLB, VLB_SETHORIZONTALEXTENT, static_cast<WPARAM>(cxTotal), 0);
    // Tells that the table was rebuilt; a refused column set or sort does not change the answer.
    return 1;
}

// ---- Queries --------------------------------------------------------------------------------

LONG DlgColQueryColCount(HWND hwndDlg, TABEXTRA* lpTab) {
    lpTab = ColumnTab(hwndDlg, lpTab);
    // Answers -1 without a usable tab, which differs from 0 for an empty header.
    return lpTab ? QueryColCount(lpTab->hwndColumns) : -1;
}

LONG DlgColQueryColIndexFromPropTag(TABEXTRA* lpTab, ULONG ulTag) {
    UTL_CHECK(lpTab && lpTab->hwndColumns, -1);
    const LONG cColumns = QueryColCount(lpTab->hwndColumns);
    for (LONG i = 0; i < cColumns; ++i) {
        ULONG ulAt = 0;
        if (QueryColPropTag(lpTab->hwndColumns, i, &ulAt) && ulAt == ulTag) return i;
    }
    // The -1 is also the stored position of a hidden column, and UpdateColPrefPosition passes it
    // on unchanged.
    return -1;
}

LONG DlgColQueryColName(HWND hwndDlg, LONG iColumn, char* lpszBuffer, UINT cbBuffer,
                        TABEXTRA* lpTab) {
    if (lpszBuffer && cbBuffer) lpszBuffer[0] = '\0';
    lpTab = ColumnTab(hwndDlg, lpTab);
    return lpTab ? QueryColName(lpTab->hwndColumns, iColumn, lpszBuffer, cbBuffer) : 0;
}

LONG DlgColQueryColPropTag(HWND hwndDlg, LONG iColumn, ULONG* lpulTag, TABEXTRA* lpTab) {
    lpTab = ColumnTab(hwndDlg, lpTab);
    // There are three answers: -1 without a tab, 0 when the item cannot be read and 1 when the tag
    // was delivered.
    if (!lpTab) return -1;
    return QueryColPropTag(lpTab->hwndColumns, iColumn, lpulTag);
}

LONG DlgColQueryColWidth(HWND hwndDlg, LONG iColumn, TABEXTRA* lpTab) {
    lpTab = ColumnTab(hwndDlg, lpTab);
    return lpTab ? QueryColWidth(lpTab->hwndColumns, iColumn) : -1;
}

BOOL DlgColQueryColSort(HWND hwndDlg, LONG iColumn, LONG* lpfDescending, TABEXTRA* lpTab) {
    lpTab = ColumnTab(hwndDlg, lpTab);
    return lpTab ? QueryColSort(lpTab->hwndColumns, iColumn, lpfDescending) : FALSE;
}

const COLTABLEITEM* DlgColQueryColTable(HWND hwndDlg, LONG* lpcColumns, TABEXTRA* lpTab) {
    // The table stays the column state's property and is valid until the next RebuildColTable;
    // callers must neither free nor keep it.
    UTL_CHECK(lpcColumns, nullptr);
    *lpcColumns = 0;
    lpTab = ColumnTab(hwndDlg, lpTab);
    if (!lpTab) return nullptr;
    const COLTABLEITEM* lpTable = lpTab->lpCol->lpColTable;
    const LONG cColumns = QueryColCount(lpTab->hwndColumns);
    // Header and table disagree between a change of the header and the rebuild, so a query must
    // not fall into that gap.
    UTL_ASSERT((lpTable != nullptr) == (cColumns > 0));
    *lpcColumns = lpTable && cColumns > 0 ? cColumns : 0;
    return *lpcColumns ? lpTable : nullptr;
}

ULONG DlgColQueryPrimarySortKey(TABEXTRA* lpTab) {
    lpTab = ColumnTab(nullptr, lpTab);
    // A 0 can mean no separate key or no usable tab.
    return lpTab ? lpTab->lpCol->ulPrimarySortKey : 0;
}

BOOL DlgColQueryAllPropTags(TABEXTRA* lpTab, const ULONG** lplpulTags, ULONG* lpcTags) {
    // The delivered array still belongs to the column state and is freed with it.
    UTL_CHECK(lplpulTags && lpcTags, FALSE);
    lpTab = ColumnTab(nullptr, lpTab);
    if (!lpTab) return FALSE;
    *lplpulTags = lpTab->lpCol->lpulAllTags;
    *lpcTags = lpTab->lpCol->cAllTags;
    return TRUE;
}

// ---- Header windows -------------------------------------------------------------------------

LONG QueryColCount(HWND hwndHeader) {
    return hwndHeader ? static_cast<LONG>(SendMessageA(hwndHeader, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

LONG QueryColName(HWND hwndHeader, LONG iColumn, char* lpszBuffer, UINT cbBuffer) {
    UTL_CHECK(lpszBuffer && cbBuffer, 0);
    lpszBuffer[0] = '\0';
    HDITEMA item = {};
    item.mask = HDI_TEXT;
    item.pszText = lpszBuffer;
    item.cchTextMax = static_cast<int>(cbBuffer);
    if (!ReadItem(hwndHeader, iColumn, &item)) return 0;
    return lstrlenA(lpszBuffer);
}

LONG QueryColPropTag(HWND hwndHeader, LONG iColumn, ULONG* lpulTag) {
    UTL_CHECK(lpulTag, 0);
    *lpulTag = 0;
    HDITEMA item = {};
    item.mask = HDI_LPARAM;
    if (!ReadItem(hwndHeader, iColumn, &item)) return 0;
    *lpulTag = static_cast<ULONG>(item.lParam);
    return 1;
}

LONG QueryColWidth(HWND hwndHeader, LONG iColumn) {
    HDITEMA item = {};
    item.mask = HDI_WIDTH;
    // The -1 for an unreadable item is what tells DeleteKeepingNextWidth that no neighbour
    // follows.
    return ReadItem(hwndHeader, iColumn, &item) ? item.cxy : -1;
}

BOOL QueryColSort(HWND hwndHeader, LONG iColumn, LONG* lpfDescending) {
    UTL_CHECK(lpfDescending, FALSE);
    *lpfDescending = 0;
    TABEXTRA* lpTab = GetColumnTabExtra(hwndHeader);
    // The table has one row per header item, so the header's count bounds the index.
    UTL_CHECK(lpTab && lpTab->lpCol && lpTab->lpCol->lpColTable && iColumn >= 0 &&
                  iColumn < QueryColCount(hwndHeader),
              FALSE);
    *lpfDescending = lpTab->lpCol->lpColTable[iColumn].fDescending;
    return TRUE;
}

BOOL SetColWidth(HWND hwndHeader, LONG iColumn, LONG cxWidth) {
    HDITEMA item = {};
    item.mask = HDI_WIDTH;
    item.cxy = cxWidth;
    if (!SendMessageA(hwndHeader, HDM_SETITEMA, iColumn, reinterpret_cast<LPARAM>(&item)))
        return FALSE;
    return MakeOwnerDrawn(hwndHeader, iColumn);
}

HWND GetABDlgFromColumns(HWND hwndHeader) {
    // The header is a grandchild of the dialog. The class check below catches a header placed at
    // another depth, where a wrong window would be taken for the dialog.
    HWND hwndDlg = hwndHeader ? GetParent(GetParent(hwndHeader)) : nullptr;
    char szClass[32] = "";
    if (hwndDlg) GetClassNameA(hwndDlg, szClass, sizeof szClass);
    UTL_CHECK(lstrcmpiA(szClass, kMainDialogClass) == 0, nullptr);
    return hwndDlg;
}

TABEXTRA* GetColumnTabExtra(HWND hwndHeader) {
    HWND hwndDlg = GetABDlgFromColumns(hwndHeader);
    const LONG cTabs = hwndDlg ? DlgTabsQueryTabCount(hwndDlg) : 0;
    // Compares window handles, so the tab is found even when it is not the current one; tabs
    // without extra data are passed over.
    for (LONG i = 0; i < cTabs; ++i)
        if (TABEXTRA* lpTab = DlgTabsGetTabExtra(hwndDlg, i);
            lpTab && lpTab->hwndColumns == hwndHeader)
            return lpTab;
    UTL_ASSERT(false);
    return nullptr;
}
