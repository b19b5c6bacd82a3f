// Address-book containers: the walk, the personal-book provider and table notifications.
#include "MPIDLG.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <cstring>

#include "DBGTRACE.h"
#include "ERRMAN.h"
#include "UTLASERT.h"
#include "UTLMEM.h"

namespace {

// What the walk reads of one hierarchy row.
struct ContainerRow {
    ULONG ulObjType = 0;
    const SBinary* lpEntryId = nullptr;
    const char* lpszDisplayName = nullptr;
    ULONG ulContainerFlags = 0;
    const SBinary* lpProviderId = &g_sbinNoProviderId;
    ULONG ulDisplayType = 0;
};

// A value of an unexpected type is reported and read as it is.
const SPropValue* CheckedProp(const SRow& row, ULONG ulTag) {
    for (ULONG i = 0; i < row.cValues; ++i) {
        const SPropValue& value = row.lpProps[i];
        if (PROP_ID(value.ulPropTag) != PROP_ID(ulTag)) continue;
        if (PROP_TYPE(value.ulPropTag) == PT_ERROR) return nullptr;
        UTL_ASSERT(value.ulPropTag == ulTag);
        return &value;
    }
    return nullptr;
}

ContainerRow ReadRow(const SRow& row) {
    ContainerRow r;
    if (const SPropValue* v = CheckedProp(row, PR_OBJECT_TYPE)) r.ulObjType = v->Value.ul;
    if (const SPropValue* v = CheckedProp(row, PR_ENTRYID)) r.lpEntryId = &v->Value.bin;
    if (const SPropValue* v = CheckedProp(row, PR_DISPLAY_NAME_A))
        r.lpszDisplayName = v->Value.lpszA;
    if (const SPropValue* v = CheckedProp(row, PR_CONTAINER_FLAGS))
        r.ulContainerFlags = v->Value.ul;
    if (const SPropValue* v = CheckedProp(row, PR_AB_PROVIDER_ID)) r.lpProviderId = &v->Value.bin;
    if (const SPropValue* v = CheckedProp(row, PR_DISPLAY_TYPE)) r.ulDisplayType = v->Value.ul;
    return r;
}

bool Matches(const ContainerRow& r, const char* lpszName, const SBinary* lpsbinProviderId) {
    if (!lpszName) return true;
    // The shared book is known by its provider alone, whatever its name.
    if (ABMapiSBinariesAreEqual(lpsbinProviderId, &g_sbinBXSABProviderId) &&
        ABMapiSBinariesAreEqual(r.lpProviderId, &g_sbinBXSABProviderId))
        return true;
    return r.lpszDisplayName && std::strcmp(r.lpszDisplayName, lpszName) == 0 &&
           (!lpsbinProviderId || ABMapiSBinariesAreEqual(r.lpProviderId, lpsbinProviderId));
}

// Everything the walk makes for one container before it hands it on.
struct OpenedContainer {
    void* lpvContext = nullptr;
    LPABCONT lpContainer = nullptr;
    LPMAPITABLE lpTable = nullptr;
    LPMAPIADVISESINK lpSink = nullptr;
    LPMAPIADVISESINK lpThreadSink = nullptr;
    ULONG ulConnection = 0;

    void Undo() {
        if (ulConnection) lpTable->Unadvise(ulConnection);
        ulConnection = 0;
        ABMapiRelease(lpThreadSink);
        ABMapiRelease(lpSink);
        ABMapiRelease(lpTable);
        ABMapiRelease(lpContainer);
        UTLMemFree(lpvContext);
        lpvContext = nullptr;
    }
};

HRESULT OpenContainer(LPABCONT lpRoot, const ContainerRow& r, OpenedContainer& c) {
    ULONG ulObjType = 0;
    LPUNKNOWN lpUnknown = nullptr;
    const ULONG ulFlags = r.ulContainerFlags & AB_MODIFIABLE ? MAPI_MODIFY : 0;
    HRESULT hr = lpRoot->OpenEntry(r.lpEntryId->cb, reinterpret_cast<LPENTRYID>(r.lpEntryId->lpb),
                                   nullptr, ulFlags, &ulObjType, &lpUnknown);
    if (FAILED(hr)) return hr;
    c.lpContainer = static_cast<LPABCONT>(lpUnknown);
    hr = c.lpContainer->GetContentsTable(0, &c.lpTable);
    if (FAILED(hr) || !c.lpvContext) return hr;
    hr = HrAllocAdviseSink(ABMapiTableAdviseSink, c.lpvContext, &c.lpSink);
    if (FAILED(hr)) return hr;
    hr = HrThisThreadAdviseSink(c.lpSink, &c.lpThreadSink);
    if (FAILED(hr)) return hr;
    hr = c.lpTable->Advise(fnevTableModified, c.lpThreadSink, &c.ulConnection);
    return hr == MAPI_E_NO_SUPPORT ? S_OK : hr;
}

} // namespace

ULONG EnumABContainers(LPABCONT lpRoot, LPMAPITABLE lpTable, ABCONTAINERCALLBACK lpfnCallback,
                       ULONG cbContext, void* lpvUserData, const char* lpszName,
                       const SBinary* lpsbinProviderId) {
    DBG_FUNCTION(MOD_MPIDLG, FN_EnumABContainers);
    UTL_CHECK(lpRoot && lpTable && lpfnCallback, 0);
    ULONG cRows = 0;
    LPSRowSet lpRows = nullptr;
    HRESULT hr = lpTable->GetRowCount(0, &cRows);
    if (SUCCEEDED(hr)) hr = lpTable->QueryRows(static_cast<LONG>(cRows), 0, &lpRows);
    if (FAILED(hr) || !lpRows) {
        ABMapiRaiseErrorWithHRESULT(ERR_OPERATION, MSG_MAPI_HIERARCHY, FAILED(hr) ? hr : E_FAIL,
                                    nullptr);
        return 0;
    }
    ULONG cCalls = 0;
    for (ULONG i = 0; i < lpRows->cRows; ++i) {
        const ContainerRow r = ReadRow(lpRows->aRow[i]);
        if (r.ulObjType != MAPI_ABCONT || !Matches(r, lpszName, lpsbinProviderId)) continue;
        if (!r.lpEntryId) {
            UTL_ASSERT(false);
            if (lpszName) break;
            continue;
        }
        OpenedContainer c;
        if (cbContext && !(c.lpvContext = UTLMemAlloc(cbContext, 1))) {
            ErrTightMemoryError(TME_ALLOCATION);
            break;
        }
        hr = OpenContainer(lpRoot, r, c);
        if (FAILED(hr)) {
            ABMapiRaiseErrorWithHRESULT(ERR_OPERATION, MSG_MAPI_CONTAINER, hr, r.lpszDisplayName);
            c.Undo();
            if (lpszName) break;
            continue;
        }
        ++cCalls;
        const LONG fGoOn = lpfnCallback(c.lpvContext, r.lpszDisplayName, r.ulDisplayType,
                                        ABMapiQueryABContainerType(r.lpProviderId), r.lpProviderId,
                                        r.lpEntryId, c.lpContainer, r.ulContainerFlags, c.lpTable,
                                        c.lpSink, c.lpThreadSink, c.ulConnection, lpvUserData);
        if (!fGoOn || lpszName) break;
    }
    FreeProws(lpRows);
    return cCalls;
}

ULONG ABMapiEnumABContainersFromTable(LPABCONT lpRoot, LPMAPITABLE lpTable,
                                      ABCONTAINERCALLBACK lpfnCallback, ULONG cbContext,
                                      void* lpvUserData, const char* lpszName,
                                      const SBinary* lpsbinProviderId) {
    return EnumABContainers(lpRoot, lpTable, lpfnCallback, cbContext, lpvUserData, lpszName,
                            lpsbinProviderId);
}

ULONG ABMapiEnumABContainers(LPABCONT lpRoot, ABCONTAINERCALLBACK lpfnCallback, ULONG cbContext,
                             void* lpvUserData, const char* lpszName,
                             const SBinary* lpsbinProviderId) {
    UTL_CHECK(lpRoot, 0);
    LPMAPITABLE lpHierarchy = nullptr;
    const HRESULT hr = lpRoot->GetHierarchyTable(0, &lpHierarchy);
    if (FAILED(hr)) {
        ABMapiRaiseErrorWithHRESULT(ERR_OPERATION, MSG_MAPI_HIERARCHY, hr, nullptr);
        return 0;
    }
    const ULONG cCalls = EnumABContainers(lpRoot, lpHierarchy, lpfnCallback, cbContext, lpvUserData,
                                          lpszName, lpsbinProviderId);
    lpHierarchy->Release();
    return cCalls;
}

namespace {

void ReleaseHandedOn(void* lpvContext, LPABCONT lpContainer, LPMAPITABLE lpContentsTable,
                     LPMAPIADVISESINK lpAdviseSink, LPMAPIADVISESINK lpThreadSink,
                     ULONG ulConnection) {
    OpenedContainer c;
    c.lpvContext = lpvContext;
    c.lpContainer = lpContainer;
    c.lpTable = lpContentsTable;
    c.lpSink = lpAdviseSink;
    c.lpThreadSink = lpThreadSink;
    c.ulConnection = ulConnection;
    c.Undo();
}

} // namespace

LONG ABMapiFindOstrelPAB(void* lpvContext, const char*, ULONG, LONG lType,
                         const SBinary* lpsbinProviderId, const SBinary* lpsbinEntryId,
                         LPABCONT lpContainer, ULONG ulContainerFlags, LPMAPITABLE lpContentsTable,
                         LPMAPIADVISESINK lpAdviseSink, LPMAPIADVISESINK lpThreadSink,
                         ULONG ulConnection, void* lpvUserData) {
    auto* lpFind = static_cast<ABFINDPAB*>(lpvUserData);
    if (lType != eABCont_IsBXPABProvider || !lpFind) {
        ReleaseHandedOn(lpvContext, lpContainer, lpContentsTable, lpAdviseSink, lpThreadSink,
                        ulConnection);
        return lpFind ? 1 : 0;
    }
    // Only the container and its table are kept.
    if (ulConnection) lpContentsTable->Unadvise(ulConnection);
    ReleaseHandedOn(lpvContext, nullptr, nullptr, lpAdviseSink, lpThreadSink, 0);
    std::memset(lpFind, 0, sizeof *lpFind);
    SBinary* lpEntryIdCopy = ABMapiDuplicateSBinary(lpsbinEntryId);
    SBinary* lpProviderIdCopy = ABMapiDuplicateSBinary(lpsbinProviderId);
    if (!lpEntryIdCopy || !lpProviderIdCopy) {
        UTLMemFree(lpEntryIdCopy);
        UTLMemFree(lpProviderIdCopy);
        ReleaseHandedOn(nullptr, lpContainer, lpContentsTable, nullptr, nullptr, 0);
        return 0;
    }
    lpFind->fFound = 1;
    lpFind->access = {lType, 0, lpContainer, lpContentsTable, lpEntryIdCopy, ulContainerFlags};
    lpFind->lpProviderId = lpProviderIdCopy;
    return 0;
}

LONG ABMapiAccessOstrelPAB(const ABACCESS* lpBook, LPUNKNOWN* lppPrivate,
                           LPMAPITABLE* lppBookList) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiAccessOstrelPAB);
    UTL_CHECK(lppPrivate, 0);
    *lppPrivate = nullptr;
    if (lppBookList) *lppBookList = nullptr;
    UTL_CHECK(lpBook && lpBook->lType == eABCont_IsBXPABProvider && lpBook->lpContainer &&
                  lpBook->lpContentsTable && lpBook->lpEntryId,
              0);
    LPUNKNOWN lpPrivate = nullptr;
    if (FAILED(lpBook->lpContainer->QueryInterface(IID_ABOstrelPersonalBooks,
                                                   reinterpret_cast<void**>(&lpPrivate))) ||
        !lpPrivate)
        return 0;
    if (lppBookList) {
        // The book list is a method of the provider's own interface, reached by its slot.
        using GetBookList = HRESULT(STDMETHODCALLTYPE*)(LPUNKNOWN, LPMAPITABLE*);
        auto* lpVtbl = *reinterpret_cast<GetBookList**>(lpPrivate);
        LPMAPITABLE lpBookList = nullptr;
        if (FAILED(lpVtbl[AB_PAB_METHOD_GETBOOKLIST](lpPrivate, &lpBookList)) || !lpBookList) {
            lpPrivate->Release();
            return 0;
        }
        *lppBookList = lpBookList;
    }
    *lppPrivate = lpPrivate;
    return 1;
}

LONG WINAPI ABMapiTableAdviseSink(void* lpvContext, ULONG cNotifications,
                                  NOTIFICATION* lpNotifications) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiTableAdviseSink);
    UTL_CHECK(lpvContext, 0);
    UTL_ASSERT(lpNotifications || !cNotifications);
    if (!lpNotifications) cNotifications = 0;
    const ABTABLESINKHANDLERS& h = g_abTableSinkHandlers;
    bool fRefillWaiting = false;
    for (ULONG i = 0; i < cNotifications; ++i) {
        NOTIFICATION* lpNotification = &lpNotifications[i];
        if (lpNotification->ulEventType & fnevTableModified && h.lpfnTableModified)
            fRefillWaiting |= h.lpfnTableModified(lpvContext, lpNotification) != FALSE;
        if (lpNotification->ulEventType & fnevExtended && h.lpfnExtended && h.lpfnBookType &&
            h.lpfnBookType(lpvContext) != eABCont_IsOtherProvider)
            fRefillWaiting |= h.lpfnExtended(lpvContext, lpNotification) != FALSE;
    }
    if (fRefillWaiting && h.lpfnHandleWaitingRefills) h.lpfnHandleWaitingRefills(lpvContext);
    return 0;
}
