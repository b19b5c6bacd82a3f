// Address-book containers: the walk, the personal-book provider and table notifications.
#include "MPIDLG.h"

#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "ABSTATE.h"
#include "DBGTRACE.h"
#include "ERRMAN.h"
#include "MPIMAIN.h"
#include "ROWBYTES.h"
#include "UTLASERT.h"
#include "UTLMEM.h"
#include "UTLMISC.h"

namespace {

// Reads every row of the table from its top into one row set. MAPI may answer fewer rows than
// asked, so it is asked again until the count is reached or no more rows come.
HRESULT QueryAllRows(LPMAPITABLE lpTable, LPSRowSet* lppRows) {
    *lppRows = nullptr;
    ULONG cRows = 0;
    LONG lSought = 0;
    HRESULT hr = lpTable->GetRowCount(0, &cRows);
    if (SUCCEEDED(hr)) hr = lpTable->SeekRow(BOOKMARK_BEGINNING, 0, &lSought);
    std::vector<LPSRowSet> parts;
    ULONG cRead = 0;
    while (SUCCEEDED(hr)) {
        LPSRowSet lpPart = nullptr;
        // The count is a hint only: MAPI may count approximately and answer fewer rows than
        // asked, so the table is read until a read gives no row.
        constexpr ULONG kPageBeyondCount = 64;
        hr = lpTable->QueryRows(static_cast<LONG>(cRows > cRead ? cRows - cRead : kPageBeyondCount),
                                0, &lpPart);
        if (FAILED(hr) || !lpPart) break;
        parts.push_back(lpPart);
        cRead += lpPart->cRows;
        if (lpPart->cRows == 0) break;
    }
    if (SUCCEEDED(hr) && parts.empty()) hr = E_FAIL;
    if (SUCCEEDED(hr) && parts.size() == 1) return *lppRows = parts[0], hr;
    LPSRowSet lpAll = nullptr;
    if (SUCCEEDED(hr))
        hr = MAPIAllocateBuffer(CbNewSRowSet(cRead), reinterpret_cast<void**>(&lpAll));
    if (FAILED(hr)) {
        for (LPSRowSet lpPart : parts) FreeProws(lpPart);
        return hr;
    }
    // The rows move into the one set; only the heads of the parts are freed.
    lpAll->cRows = 0;
    for (LPSRowSet lpPart : parts) {
        std::memcpy(&lpAll->aRow[lpAll->cRows], lpPart->aRow, lpPart->cRows * sizeof(SRow));
        lpAll->cRows += lpPart->cRows;
        MAPIFreeBuffer(lpPart);
    }
    *lppRows = lpAll;
    return hr;
}

// What the walk reads of one hierarchy row.
struct ContainerRow {
    ULONG ulObjType = 0;
    const SBinary* lpEntryId = nullptr;
    const char* lpszDisplayName = nullptr;
    ULONG ulContainerFlags = 0;
    const SBinary* lpProviderId = &kNoProviderId;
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
    if (ABMapiSBinariesAreEqual(lpsbinProviderId, &kBXSABProviderId) &&
        ABMapiSBinariesAreEqual(r.lpProviderId, &kBXSABProviderId))
        return true;
    return r.lpszDisplayName && std::strcmp(r.lpszDisplayName, lpszName) == 0 &&
           (!lpsbinProviderId || ABMapiSBinariesAreEqual(r.lpProviderId, lpsbinProviderId));
}

constexpr IID kIidMapiAdviseSink = {
    0x00020302, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The walk's advise sink: the sink of HrAllocAdviseSink, held by one that owns the context
// block. MAPI may deliver a notification after Unadvise until the sink is released, so the
// block is freed only at the sink's last release.
class ContextSink final : public IMAPIAdviseSink {
public:
    ContextSink(LPMAPIADVISESINK lpInner, void* lpvContext)
        : lpInner_(lpInner), lpvContext_(lpvContext) {}
    ContextSink(const ContextSink&) = delete;
    ContextSink& operator=(const ContextSink&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_INVALIDARG;
        *ppv = riid == IID_IUnknown || riid == kIidMapiAdviseSink ? this : nullptr;
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&cRefs_); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG cLeft = InterlockedDecrement(&cRefs_);
        if (cLeft == 0) delete this;
        return static_cast<ULONG>(cLeft);
    }
    STDMETHODIMP_(ULONG) OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications) override {
        return lpInner_->OnNotify(cNotif, lpNotifications);
    }

private:
    ~ContextSink() {
        lpInner_->Release();
        UTLMemFree(lpvContext_);
    }

    LPMAPIADVISESINK lpInner_;
    void* lpvContext_;
    LONG cRefs_ = 1;
};

// Everything the walk makes for one container before it hands it on. Once the sink exists it
// owns the context block.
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
        if (lpvContext && !lpSink) UTLMemFree(lpvContext);
        lpvContext = nullptr;
        ABMapiRelease(lpThreadSink);
        ABMapiRelease(lpSink);
        ABMapiRelease(lpTable);
        ABMapiRelease(lpContainer);
    }
};

// The context's sink: HrAllocAdviseSink's, wrapped so that the block goes with its last release.
HRESULT AllocContextSink(void* lpvContext, LPMAPIADVISESINK* lppSink) {
    LPMAPIADVISESINK lpInner = nullptr;
    const HRESULT hr = HrAllocAdviseSink(ABMapiTableAdviseSink, lpvContext, &lpInner);
    if (FAILED(hr)) return hr;
    *lppSink = new (std::nothrow) ContextSink(lpInner, lpvContext);
    if (*lppSink) return S_OK;
    lpInner->Release();
    return E_OUTOFMEMORY;
}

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
    hr = AllocContextSink(c.lpvContext, &c.lpSink);
    if (FAILED(hr)) return hr;
    hr = HrThisThreadAdviseSink(c.lpSink, &c.lpThreadSink);
    if (FAILED(hr)) return hr;
    // A connection gets only the events its mask names, extended ones included.
    hr = c.lpTable->Advise(fnevTableModified | fnevExtended, c.lpThreadSink, &c.ulConnection);
    return hr == MAPI_E_NO_SUPPORT ? S_OK : hr;
}

} // namespace

ULONG EnumABContainers(LPABCONT lpRoot, LPMAPITABLE lpTable, ABCONTAINERCALLBACK lpfnCallback,
                       ULONG cbContext, void* lpvUserData, const char* lpszName,
                       const SBinary* lpsbinProviderId) {
    DBG_FUNCTION(MOD_MPIDLG, FN_EnumABContainers);
    UTL_CHECK(lpRoot && lpTable && lpfnCallback, 0);
    LPSRowSet lpRows = nullptr;
    HRESULT hr = QueryAllRows(lpTable, &lpRows);
    if (FAILED(hr)) {
        ABMapiRaiseErrorWithHRESULT(ERR_OPERATION, MSG_MAPI_HIERARCHY, hr, nullptr);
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
    // Only the container and its table are kept; the sinks take the context with them.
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
    if (FAILED(lpBook->lpContainer->QueryInterface(kIidOstrelPersonalBooks,
                                                   reinterpret_cast<void**>(&lpPrivate))) ||
        !lpPrivate)
        return 0;
    if (lppBookList) {
        LPMAPITABLE lpBookList = nullptr;
        if (FAILED(ABMapiCallPrivateMethod(lpPrivate, AB_PAB_METHOD_GETBOOKLIST, &lpBookList)) ||
            !lpBookList) {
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
    const ABTABLESINKHANDLERS& h = abTableSinkHandlers;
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

// ---- Row toolkit --------------------------------------------------------------------------

namespace {

constexpr ULONG kMsgColumnsUnreadable = 0x4199;
constexpr ULONG kMsgContentsUnreadable = 0x419A;
constexpr ULONG kMsgEntriesUnreadable = 0x419B;
constexpr ULONG kMsgSortUnsupported = 0x419E;
constexpr ULONG kMsgColumnsUnset = 0x419F;
constexpr ULONG kMsgSortFailed = 0x4830;

constexpr ULONG kTagAddressId = 0x60000003;
// The referenced-names book's time stamp: seconds since 1 January 1970, local time.
constexpr ULONG kTagTimeStamp = 0x600C0003;
constexpr ULONG kObjTypeMailUser = MAPI_MAILUSER;
constexpr ULONG kObjTypeDistList = MAPI_DISTLIST;

bool HasTable(const ABACCESS* lpBook) {
    return lpBook && lpBook->lpContentsTable;
}

bool HasContainer(const ABACCESS* lpBook) {
    return lpBook && lpBook->lpContainer;
}

bool IsOstrelBook(LONG lType) {
    return lType == eABCont_IsBXPABProvider || lType == eABCont_IsBXSABProvider;
}

bool HasBytes(const SBinary* lpsbin) {
    return lpsbin && lpsbin->cb != 0 && lpsbin->lpb;
}

bool IsCompleteRowId(const ABRowId* lpRowId) {
    return lpRowId && HasBytes(lpRowId->lpEntryId) && HasBytes(lpRowId->lpInstanceKey);
}

// A property restriction "tag = value" on one value that it owns.
class EqualRestriction {
public:
    EqualRestriction(ULONG ulTag, const char* lpszText) : value_{ulTag, 0, {}} {
        value_.Value.lpszA = const_cast<char*>(lpszText);
        Init();
    }
    EqualRestriction(ULONG ulTag, const SBinary& sbin) : value_{ulTag, 0, {}} {
        value_.Value.bin = sbin;
        Init();
    }
    EqualRestriction(const EqualRestriction&) = delete;
    EqualRestriction& operator=(const EqualRestriction&) = delete;
    LPSRestriction Get() { return &restriction_; }

private:
    void Init() {
        restriction_.rt = RES_PROPERTY;
        restriction_.res.resProperty = {RELOP_EQ, value_.ulPropTag, &value_};
    }
    SPropValue value_;
    SRestriction restriction_{};
};

// Reads cRows rows at the cursor without moving it; null on a failure.
LPSRowSet PeekRows(LPMAPITABLE lpTable, LONG cRows) {
    LPSRowSet lpRows = nullptr;
    if (FAILED(lpTable->QueryRows(cRows, TBL_NOADVANCE, &lpRows))) return nullptr;
    return lpRows;
}

// Hands a row set out when it holds exactly cRows rows, else frees it.
LONG HandOutRows(LPSRowSet lpRows, ULONG cRows, LPSRowSet* lppRows) {
    if (!lpRows) return 0;
    if (lpRows->cRows != cRows) {
        FreeProws(lpRows);
        return 0;
    }
    *lppRows = lpRows;
    return 1;
}

// Moves the cursor; true when it moved by exactly lRows rows.
bool SeekExactly(LPMAPITABLE lpTable, BOOKMARK origin, LONG lRows) {
    LONG lSought = 0;
    return SUCCEEDED(lpTable->SeekRow(origin, lRows, &lSought)) && lSought == lRows;
}

// The owned row id of the row at the cursor, or null (also for an empty answer).
ABRowId* RowIdAtCursor(LPMAPITABLE lpTable) {
    LPSRowSet lpRows = PeekRows(lpTable, 1);
    if (!lpRows) return nullptr;
    UTL_ASSERT(lpRows->cRows <= 1);
    ABRowId* lpRowId =
        lpRows->cRows ? ABMapiExtractRowIDFromRow(&lpRows->aRow[0], nullptr) : nullptr;
    FreeProws(lpRows);
    return lpRowId;
}

// The first property with this id, whatever its type.
const SPropValue* FindPropId(const SRow* lpRow, ULONG ulTag) {
    if (!lpRow || !lpRow->lpProps) return nullptr;
    for (ULONG i = 0; i < lpRow->cValues; ++i)
        if (PROP_ID(lpRow->lpProps[i].ulPropTag) == PROP_ID(ulTag)) return &lpRow->lpProps[i];
    return nullptr;
}

// A binary property of the row by id: null when missing (reported when fReportMissing) or of
// another type (reported); with fCopy an owned copy.
SBinary* ExtractBinary(const SRow* lpRow, ULONG ulTag, LONG fCopy, bool fReportMissing) {
    UTL_CHECK(lpRow, nullptr);
    const SPropValue* lpProp = FindPropId(lpRow, ulTag);
    if (!lpProp) {
        UTL_ASSERT(!fReportMissing);
        return nullptr;
    }
    UTL_CHECK(lpProp->ulPropTag == ulTag, nullptr);
    auto* lpsbin = const_cast<SBinary*>(&lpProp->Value.bin);
    return fCopy ? ABMapiDuplicateSBinary(lpsbin) : lpsbin;
}

// Copies at most cbBuffer - 1 characters and terminates.
void CopyCut(char* lpszBuffer, size_t cbBuffer, const char* lpszText) {
    const size_t cch = strnlen(lpszText, cbBuffer - 1);
    std::memcpy(lpszBuffer, lpszText, cch);
    lpszBuffer[cch] = '\0';
}

// The time stamp as "<date> (<time>)" in the thread locale; false when the value cannot be
// broken down into a local time.
bool FormatTimeStamp(LONG lSeconds, char* lpszBuffer, size_t cbBuffer) {
    UTL_ASSERT(lSeconds != 0);
    const time_t t = lSeconds ? static_cast<time_t>(lSeconds) : std::time(nullptr);
    const std::tm* lpTm = std::localtime(&t);
    if (!lpTm) return false;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(lpTm->tm_year + 1900);
    st.wMonth = static_cast<WORD>(lpTm->tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(lpTm->tm_wday);
    st.wDay = static_cast<WORD>(lpTm->tm_mday);
    st.wHour = static_cast<WORD>(lpTm->tm_hour);
    st.wMinute = static_cast<WORD>(lpTm->tm_min);
    st.wSecond = static_cast<WORD>(lpTm->tm_sec);
    const LCID lcid = GetThreadLocale();
    char szDate[kABColStrSize], szTime[kABColStrSize];
    if (!GetDateFormatA(lcid, 0, &st, nullptr, szDate, sizeof szDate) ||
        !GetTimeFormatA(lcid, TIME_NOSECONDS, &st, nullptr, szTime, sizeof szTime))
        return false;
    std::snprintf(lpszBuffer, cbBuffer, "%s (%s)", szDate, szTime);
    return true;
}

} // namespace

LONG ABMapiExtractRowsFromEntryID(const ABACCESS* lpBook, const SBinary* lpEntryId,
                                  LPSRowSet* lppRows) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiExtractRowsFromEntryID);
    UTL_CHECK(lppRows, 0);
    *lppRows = nullptr;
    UTL_CHECK(HasTable(lpBook) && HasContainer(lpBook) && lpEntryId, 0);
    ULONG ulObjType = 0;
    LPMAPIPROP lpEntry = nullptr;
    if (FAILED(lpBook->lpContainer->OpenEntry(
            lpEntryId->cb, reinterpret_cast<LPENTRYID>(lpEntryId->lpb), &IID_IMAPIProp, 0,
            &ulObjType, reinterpret_cast<LPUNKNOWN*>(&lpEntry))) ||
        !lpEntry)
        return 0;
    UTL_ASSERT(ulObjType == kObjTypeMailUser || ulObjType == kObjTypeDistList);
    LPSRowSet lpRows = nullptr;
    if (FAILED(MAPIAllocateBuffer(CbNewSRowSet(1), reinterpret_cast<void**>(&lpRows)))) {
        lpEntry->Release();
        ErrTightMemoryError(TME_ALLOCATION);
        return 0;
    }
    ULONG cValues = 0;
    LPSPropValue lpProps = nullptr;
    if (FAILED(lpEntry->GetProps(nullptr, 0, &cValues, &lpProps))) {
        lpEntry->Release();
        MAPIFreeBuffer(lpRows);
        return 0;
    }
    lpEntry->Release();
    lpRows->cRows = 1;
    lpRows->aRow[0] = {0, cValues, lpProps};
    *lppRows = lpRows;
    return 1;
}

LONG ABMapiExtractRowsFromInstanceKey(const ABACCESS* lpBook, const SBinary* lpInstanceKey,
                                      LPSRowSet* lppRows) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiExtractRowsFromInstanceKey);
    UTL_CHECK(lppRows, 0);
    *lppRows = nullptr;
    UTL_CHECK(HasTable(lpBook), 0);
    if (!ABMapiFindInstanceKeyInAB(lpBook, lpInstanceKey)) return 0;
    return HandOutRows(PeekRows(lpBook->lpContentsTable, 1), 1, lppRows);
}

namespace {

// Reads the row at the cursor after a FindRow from origin.
LONG FindStringRow(const ABACCESS* lpBook, ULONG ulTag, const char* lpszText, BOOKMARK origin,
                   LPSRowSet* lppRows) {
    EqualRestriction restriction(ulTag, lpszText);
    if (FAILED(lpBook->lpContentsTable->FindRow(restriction.Get(), origin, 0))) return 0;
    LPSRowSet lpRows = PeekRows(lpBook->lpContentsTable, 1);
    UTL_ASSERT(!lpRows || lpRows->cRows == 1);
    return HandOutRows(lpRows, 1, lppRows);
}

} // namespace

LONG ABMapiExtractRowsFromPropString(const ABACCESS* lpBook, ULONG ulTag, const char* lpszText,
                                     LPSRowSet* lppRows) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiExtractRowsFromPropString);
    UTL_CHECK(lppRows, 0);
    *lppRows = nullptr;
    UTL_CHECK(HasTable(lpBook) && lpszText, 0);
    return FindStringRow(lpBook, ulTag, lpszText, BOOKMARK_BEGINNING, lppRows);
}

LONG ABMapiExtractNextRowsFromPropString(const ABACCESS* lpBook, ULONG ulTag, const char* lpszText,
                                         LPSRowSet* lppRows) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiExtractNextRowsFromPropString);
    UTL_CHECK(lppRows, 0);
    *lppRows = nullptr;
    UTL_CHECK(HasTable(lpBook) && lpszText, 0);
    if (!SeekExactly(lpBook->lpContentsTable, BOOKMARK_CURRENT, 1)) return 0;
    return FindStringRow(lpBook, ulTag, lpszText, BOOKMARK_CURRENT, lppRows);
}

LONG ABMapiExtractRowsFromRowIndex(const ABACCESS* lpBook, LONG lIndex, LONG cRows,
                                   LPSRowSet* lppRows) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiExtractRowsFromRowIndex);
    UTL_CHECK(lppRows, 0);
    *lppRows = nullptr;
    UTL_CHECK(HasTable(lpBook) && cRows > 0, 0);
    LONG lSought = 0;
    if (FAILED(lpBook->lpContentsTable->SeekRow(BOOKMARK_BEGINNING, lIndex, &lSought))) return 0;
    return HandOutRows(PeekRows(lpBook->lpContentsTable, cRows), static_cast<ULONG>(cRows),
                       lppRows);
}

LONG ABMapiExtractRowsFromRowPercentage(const ABACCESS* lpBook, ULONG ulPercentage, LONG cRows,
                                        LPSRowSet* lppRows) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiExtractRowsFromRowPercentage);
    UTL_CHECK(lppRows, 0);
    *lppRows = nullptr;
    UTL_CHECK(HasTable(lpBook) && ulPercentage <= 100 && cRows > 0, 0);
    if (FAILED(lpBook->lpContentsTable->SeekRowApprox(ulPercentage, 100))) return 0;
    return HandOutRows(PeekRows(lpBook->lpContentsTable, cRows), static_cast<ULONG>(cRows),
                       lppRows);
}

LONG ABMapiFindInstanceKeyInAB(const ABACCESS* lpBook, const SBinary* lpInstanceKey) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiFindInstanceKeyInAB);
    UTL_CHECK(HasTable(lpBook) && HasBytes(lpInstanceKey), 0);
    LPMAPITABLE lpTable = lpBook->lpContentsTable;
    EqualRestriction restriction(PR_INSTANCE_KEY, *lpInstanceKey);
    if (FAILED(lpTable->FindRow(restriction.Get(), BOOKMARK_CURRENT, 0)) &&
        FAILED(lpTable->FindRow(restriction.Get(), BOOKMARK_BEGINNING, 0)))
        return 0;
    if (lpBook->lType != eABCont_IsOtherProvider) return 1;
    // Other providers may leave the cursor past the row they found.
    LPSRowSet lpRows = PeekRows(lpTable, 1);
    bool fStepBack = !lpRows || lpRows->cRows == 0;
    if (!fStepBack) {
        const SBinary* lpKey = ABMapiExtractInstanceKeyFromRow(&lpRows->aRow[0], 0);
        fStepBack = lpKey && !ABMapiSBinariesAreEqual(lpKey, lpInstanceKey);
    }
    if (lpRows) FreeProws(lpRows);
    if (fStepBack) {
        LONG lSought = 0;
        lpTable->SeekRow(BOOKMARK_CURRENT, -1, &lSought);
    }
    return 1;
}

LONG ABMapiCreateBookmarkOnPropString(const ABACCESS* lpBook, ULONG ulTag, const char* lpszText,
                                      BOOKMARK* lpBookmark) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiCreateBookmarkOnPropString);
    UTL_CHECK(lpBookmark, 0);
    *lpBookmark = 0;
    UTL_CHECK(HasTable(lpBook) && lpszText, 0);
    EqualRestriction restriction(ulTag, lpszText);
    BOOKMARK bookmark = 0;
    if (FAILED(lpBook->lpContentsTable->FindRow(restriction.Get(), BOOKMARK_BEGINNING, 0)) ||
        FAILED(lpBook->lpContentsTable->CreateBookmark(&bookmark)))
        return 0;
    *lpBookmark = bookmark;
    return 1;
}

ABRowId* ABMapiMapBookmarkToRowID(const ABACCESS* lpBook, BOOKMARK bookmark) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiMapBookmarkToRowID);
    UTL_CHECK(HasTable(lpBook), nullptr);
    LONG lSought = 0;
    if (FAILED(lpBook->lpContentsTable->SeekRow(bookmark, 0, &lSought))) return nullptr;
    return RowIdAtCursor(lpBook->lpContentsTable);
}

ABRowId* ABMapiQueryRowIDOffset(const ABACCESS* lpBook, const ABRowId* lpRowId, LONG lOffset,
                                LONG fAcceptShort) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiQueryRowIDOffset);
    UTL_CHECK(HasTable(lpBook) && IsCompleteRowId(lpRowId), nullptr);
    if (!ABMapiFindInstanceKeyInAB(lpBook, lpRowId->lpInstanceKey)) return nullptr;
    LONG lSought = 0;
    if (FAILED(lpBook->lpContentsTable->SeekRow(BOOKMARK_CURRENT, lOffset, &lSought)) ||
        (!fAcceptShort && lSought != lOffset))
        return nullptr;
    return RowIdAtCursor(lpBook->lpContentsTable);
}

ABRowId* ABMapiQueryNextRowID(const ABACCESS* lpBook, const ABRowId* lpRowId) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiQueryNextRowID);
    return ABMapiQueryRowIDOffset(lpBook, lpRowId, 1, 0);
}

ABRowId* ABMapiQueryPrevRowID(const ABACCESS* lpBook, const ABRowId* lpRowId) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiQueryPrevRowID);
    return ABMapiQueryRowIDOffset(lpBook, lpRowId, -1, 0);
}

ABRowId* ABMapiQueryLastRowID(const ABACCESS* lpBook) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiQueryLastRowID);
    UTL_CHECK(HasTable(lpBook), nullptr);
    if (!SeekExactly(lpBook->lpContentsTable, BOOKMARK_END, -1)) return nullptr;
    return RowIdAtCursor(lpBook->lpContentsTable);
}

ABRowId* ABMapiExtractRowIDFromRow(const SRow* lpRow, ABRowId* lpRowId) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiExtractRowIDFromRow);
    UTL_CHECK(lpRow, nullptr);
    const SPropValue* lpEntryId = ABMapiFindProp(lpRow, PR_ENTRYID);
    const SPropValue* lpKey = ABMapiFindProp(lpRow, PR_INSTANCE_KEY);
    if (!lpEntryId || !lpKey) return nullptr;
    ABRowId view = {const_cast<SBinary*>(&lpEntryId->Value.bin),
                    const_cast<SBinary*>(&lpKey->Value.bin)};
    if (!lpRowId) return ABMapiDuplicateRowID(&view);
    *lpRowId = view;
    return lpRowId;
}

SBinary* ABMapiInstanceKeyFromEntryID(const ABACCESS* lpBook, const SBinary* lpEntryId) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiInstanceKeyFromEntryID);
    LPSRowSet lpRows = nullptr;
    if (!ABMapiExtractRowsFromEntryID(lpBook, lpEntryId, &lpRows)) return nullptr;
    SBinary* lpKey = ABMapiExtractInstanceKeyFromRow(&lpRows->aRow[0], 1);
    FreeProws(lpRows);
    return lpKey;
}

SBinary* ABMapiExtractEntryIDFromRow(const SRow* lpRow, LONG fCopy) {
    return ExtractBinary(lpRow, PR_ENTRYID, fCopy, true);
}

SBinary* ABMapiExtractInstanceKeyFromRow(const SRow* lpRow, LONG fCopy) {
    return ExtractBinary(lpRow, PR_INSTANCE_KEY, fCopy, false);
}

const LONG* ABMapiExtractAddressIDFromRow(const SRow* lpRow) {
    UTL_CHECK(lpRow, nullptr);
    const SPropValue* lpProp = ABMapiFindProp(lpRow, kTagAddressId);
    return lpProp ? &lpProp->Value.l : nullptr;
}

LONG ABMapiExtractPropLongFromRow(ULONG ulTag, const SRow* lpRow, LONG* lplValue) {
    UTL_CHECK(lplValue, 0);
    *lplValue = 0;
    UTL_CHECK(lpRow, 0);
    const SPropValue* lpProp = ABMapiFindProp(lpRow, ulTag);
    if (!lpProp) return 0;
    *lplValue = lpProp->Value.l;
    return 1;
}

const char* ABMapiFindColStrInRow(const SRow* lpRow, ULONG ulTag) {
    UTL_CHECK(lpRow && PROP_TYPE(ulTag) == PT_STRING8, nullptr);
    const SPropValue* lpProp = ABMapiFindProp(lpRow, ulTag);
    return lpProp ? lpProp->Value.lpszA : nullptr;
}

LONG ABMapiExtractColStrFromRow(const SRow* lpRow, ULONG ulTag, char* lpszBuffer, LONG lType) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiExtractColStrFromRow);
    UTL_CHECK(lpszBuffer, 0);
    lpszBuffer[0] = '\0';
    UTL_CHECK(lpRow, 0);
    const SPropValue* lpProp = ABMapiFindProp(lpRow, ulTag);
    if (!lpProp) return 0;
    switch (PROP_TYPE(ulTag)) {
    case PT_I2:
        std::snprintf(lpszBuffer, kABColStrSize, "%d", lpProp->Value.i);
        return 1;
    case PT_LONG:
        // A time stamp that cannot be shown as a date shows as the number it is.
        if (!(IsOstrelBook(lType) && ulTag == kTagTimeStamp &&
              FormatTimeStamp(lpProp->Value.l, lpszBuffer, kABColStrSize)))
            std::snprintf(lpszBuffer, kABColStrSize, "%ld", static_cast<long>(lpProp->Value.l));
        return 1;
    case PT_STRING8:
        CopyCut(lpszBuffer, kABColStrSize, lpProp->Value.lpszA ? lpProp->Value.lpszA : "");
        return 1;
    default:
        UTL_CHECK(false, 0);
    }
}

LONG ABMapiQueryEMailInfoFromRow(LONG, const SRow* lpRow, const char** lplpszGivenName,
                                 const char** lplpszSurname, const char** lplpszDisplayName,
                                 const char** lplpszEMailAddress, const char** lplpszAddrType) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiQueryEMailInfoFromRow);
    const char** rglpsz[] = {lplpszGivenName, lplpszSurname, lplpszDisplayName, lplpszEMailAddress,
                             lplpszAddrType};
    static constexpr ULONG kTags[] = {PR_GIVEN_NAME_A, PR_SURNAME_A, PR_DISPLAY_NAME_A,
                                      PR_EMAIL_ADDRESS_A, PR_ADDRTYPE_A};
    for (const char** lplpsz : rglpsz) {
        UTL_CHECK(lplpsz, 0);
        *lplpsz = nullptr;
    }
    UTL_CHECK(lpRow, 0);
    for (ULONG i = 0; i < lpRow->cValues; ++i)
        for (size_t j = 0; j < std::size(kTags); ++j) {
            if (lpRow->lpProps[i].ulPropTag != kTags[j]) continue;
            UTL_ASSERT(!*rglpsz[j]);
            *rglpsz[j] = lpRow->lpProps[i].Value.lpszA;
        }
    if (*lplpszEMailAddress || *lplpszDisplayName) return 1;
    for (const char** lplpsz : rglpsz) *lplpsz = nullptr;
    return 0;
}

LONG ABMapiExtractDisplayNameFromObject(LPMAPIPROP lpObject, char* lpszBuffer) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiExtractDisplayNameFromObject);
    UTL_CHECK(lpObject && lpszBuffer, 0);
    ULONG cValues = 0;
    LPSPropValue lpProps = nullptr;
    if (FAILED(lpObject->GetProps(nullptr, 0, &cValues, &lpProps))) return 0;
    const SRow row = {0, cValues, lpProps};
    if (const SPropValue* lpName = ABMapiFindProp(&row, PR_DISPLAY_NAME_A))
        CopyCut(lpszBuffer, kABColStrSize, lpName->Value.lpszA ? lpName->Value.lpszA : "");
    MAPIFreeBuffer(lpProps);
    return 1;
}

ULONG ABMapiTotalPropStringSize(const SRow* lpRow, ULONG* lpcStrings, const char* lpszSpecial) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiTotalPropStringSize);
    if (lpcStrings) *lpcStrings = 0;
    UTL_CHECK(lpRow, 0);
    ULONG cb = 0, cStrings = 0;
    for (ULONG i = 0; i < lpRow->cValues; ++i) {
        const SPropValue& prop = lpRow->lpProps[i];
        if (PROP_TYPE(prop.ulPropTag) != PT_STRING8 || !prop.Value.lpszA) continue;
        ++cStrings;
        // Every byte is compared, trail bytes included: an escaper that looks at bytes never
        // finds more than was counted.
        for (const char* lpsz = prop.Value.lpszA; *lpsz; ++lpsz) {
            ++cb;
            if (!lpszSpecial) continue;
            for (const char* lpszSet = lpszSpecial; *lpszSet; lpszSet = CharNextA(lpszSet))
                if (*lpszSet == *lpsz) ++cb;
        }
    }
    if (lpcStrings) *lpcStrings = cStrings;
    return cb;
}

SRow* ABMapiDuplicateRow(const SRow* lpRow) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiDuplicateRow);
    UTL_CHECK(lpRow, nullptr);
    auto* lpCopy = static_cast<SRow*>(UTLMemAlloc(sizeof(SRow), 1));
    if (!lpCopy) return ErrTightMemoryError(TME_ALLOCATION), nullptr;
    LPSPropValue lpProps = nullptr;
    if (FAILED(ScDupPropset(static_cast<int>(lpRow->cValues), lpRow->lpProps, MAPIAllocateBuffer,
                            &lpProps))) {
        UTLMemFree(lpCopy);
        return ErrTightMemoryError(TME_ALLOCATION), nullptr;
    }
    *lpCopy = {0, lpRow->cValues, lpProps};
    return lpCopy;
}

void ABMapiFreeDupRow(SRow* lpRow) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiFreeDupRow);
    UTL_CHECK(lpRow);
    if (lpRow->lpProps) MAPIFreeBuffer(lpRow->lpProps);
    UTLMemFree(lpRow);
}

void ABMapiFreeRows(LPSRowSet lpRows) {
    UTL_CHECK(lpRows);
    FreeProws(lpRows);
}

ABRowId* ABMapiDuplicateRowID(const ABRowId* lpRowId) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiDuplicateRowID);
    UTL_CHECK(IsCompleteRowId(lpRowId), nullptr);
    const SBinary& entryId = *lpRowId->lpEntryId;
    const SBinary& key = *lpRowId->lpInstanceKey;
    const size_t cbHeads = sizeof(ABRowId) + 2 * sizeof(SBinary);
    auto* lpCopy =
        static_cast<ABRowId*>(UTLMemAlloc(static_cast<ULONG>(cbHeads + entryId.cb + key.cb), 0));
    if (!lpCopy) return ErrTightMemoryError(TME_ALLOCATION), nullptr;
    auto* lpHeads = reinterpret_cast<SBinary*>(lpCopy + 1);
    BYTE* lpb = reinterpret_cast<BYTE*>(lpHeads + 2);
    lpHeads[0] = {entryId.cb, lpb};
    lpHeads[1] = {key.cb, lpb + entryId.cb};
    std::memcpy(lpHeads[0].lpb, entryId.lpb, entryId.cb);
    std::memcpy(lpHeads[1].lpb, key.lpb, key.cb);
    *lpCopy = {&lpHeads[0], &lpHeads[1]};
    return lpCopy;
}

BOOL ABMapiInstanceKeysAreEqual(const SBinary* lpKey1, const SBinary* lpKey2) {
    UTL_CHECK(lpKey1 && lpKey2, FALSE);
    return ABMapiSBinariesAreEqual(lpKey1, lpKey2);
}

BOOL ABMapiEntryIDsAreEqual(const SBinary* lpEntryId1, const SBinary* lpEntryId2) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiEntryIDsAreEqual);
    UTL_CHECK(lpEntryId1 && lpEntryId2, FALSE);
    if (ABMapiSBinariesAreEqual(lpEntryId1, lpEntryId2)) return TRUE;
    if (!lpAddrBook) return FALSE;
    ULONG ulResult = 0;
    return SUCCEEDED(lpAddrBook->CompareEntryIDs(
               lpEntryId1->cb, reinterpret_cast<LPENTRYID>(lpEntryId1->lpb), lpEntryId2->cb,
               reinterpret_cast<LPENTRYID>(lpEntryId2->lpb), 0, &ulResult)) &&
           ulResult;
}

namespace {

struct EMailInfo {
    const char* lpszGivenName;
    const char* lpszSurname;
    const char* lpszDisplayName;
    const char* lpszEMailAddress;
    const char* lpszAddrType;
};

EMailInfo ReadEMailInfo(LONG lType, const SRow* lpRow) {
    EMailInfo info{};
    ABMapiQueryEMailInfoFromRow(lType, lpRow, &info.lpszGivenName, &info.lpszSurname,
                                &info.lpszDisplayName, &info.lpszEMailAddress, &info.lpszAddrType);
    return info;
}

} // namespace

BOOL ABMapiEMailInfoIsEqual(LONG lType1, const SRow* lpRow1, LONG lType2, const SRow* lpRow2) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiEMailInfoIsEqual);
    UTL_CHECK(lpRow1 && lpRow2, FALSE);
    const EMailInfo a = ReadEMailInfo(lType1, lpRow1);
    const EMailInfo b = ReadEMailInfo(lType2, lpRow2);
    if (a.lpszEMailAddress && b.lpszEMailAddress)
        return std::strcmp(a.lpszEMailAddress, b.lpszEMailAddress) == 0;
    if (a.lpszDisplayName && b.lpszDisplayName)
        return std::strcmp(a.lpszDisplayName, b.lpszDisplayName) == 0;
    return !a.lpszEMailAddress && !a.lpszDisplayName && !b.lpszEMailAddress && !b.lpszDisplayName;
}

namespace {

// The book's own entry, opened through its container, or null.
LPMAPIPROP OpenBookEntry(const ABACCESS* lpBook) {
    ULONG ulObjType = 0;
    LPUNKNOWN lpEntry = nullptr;
    if (FAILED(lpBook->lpContainer->OpenEntry(lpBook->lpEntryId->cb,
                                              reinterpret_cast<LPENTRYID>(lpBook->lpEntryId->lpb),
                                              &IID_IMAPIProp, 0, &ulObjType, &lpEntry)))
        return nullptr;
    return static_cast<LPMAPIPROP>(lpEntry);
}

bool HasBookEntry(const ABACCESS* lpBook) {
    return HasContainer(lpBook) && lpBook->lpEntryId;
}

} // namespace

ULONG ABMapiQueryPropTagFromString(const ABACCESS* lpBook, const char* lpszName, LONG fCreate) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiQueryPropTagFromString);
    UTL_CHECK(HasBookEntry(lpBook) && lpszName, 0);
    const int cwch = MultiByteToWideChar(CP_ACP, 0, lpszName, -1, nullptr, 0);
    if (cwch <= 0) return 0;
    std::wstring name(static_cast<size_t>(cwch), L'\0');
    MultiByteToWideChar(CP_ACP, 0, lpszName, -1, name.data(), cwch);
    LPMAPIPROP lpEntry = OpenBookEntry(lpBook);
    if (!lpEntry) return 0;
    MAPINAMEID nameId{};
    nameId.lpguid = const_cast<LPGUID>(&PS_PUBLIC_STRINGS);
    nameId.ulKind = MNID_STRING;
    nameId.Kind.lpwstrName = name.data();
    LPMAPINAMEID lpNameId = &nameId;
    LPSPropTagArray lpTags = nullptr;
    ULONG ulTag = 0;
    if (SUCCEEDED(lpEntry->GetIDsFromNames(1, &lpNameId, fCreate ? MAPI_CREATE : 0, &lpTags)) &&
        lpTags) {
        UTL_ASSERT(lpTags->cValues == 1);
        if (lpTags->cValues == 1 && PROP_TYPE(lpTags->aulPropTag[0]) != PT_ERROR)
            ulTag = lpTags->aulPropTag[0];
        MAPIFreeBuffer(lpTags);
    }
    lpEntry->Release();
    return ulTag;
}

char* ABMapiQueryPropTagString(const ABACCESS* lpBook, ULONG ulTag) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiQueryPropTagString);
    UTL_CHECK(HasBookEntry(lpBook), nullptr);
    LPMAPIPROP lpEntry = OpenBookEntry(lpBook);
    if (!lpEntry) return nullptr;
    SizedSPropTagArray(1, tags) = {1, {ulTag}};
    auto* lpTags = reinterpret_cast<LPSPropTagArray>(&tags);
    ULONG cNames = 0;
    LPMAPINAMEID* lppNames = nullptr;
    std::wstring name;
    bool fNamed = false;
    if (SUCCEEDED(lpEntry->GetNamesFromIDs(&lpTags, const_cast<LPGUID>(&PS_PUBLIC_STRINGS),
                                           MAPI_NO_IDS, &cNames, &lppNames)) &&
        lppNames) {
        if (cNames == 1 && lppNames[0] && lppNames[0]->ulKind == MNID_STRING &&
            lppNames[0]->Kind.lpwstrName) {
            name = lppNames[0]->Kind.lpwstrName;
            fNamed = true;
        }
        MAPIFreeBuffer(lppNames);
    }
    lpEntry->Release();
    if (!fNamed) return nullptr;
    // The scratch text gives the buffer; its length is the longest name handed out.
    char* lpszText = UTLLoadString(hinstLanguage, IDS_SCRATCH_BUFFER);
    const int cchMax = lstrlenA(lpszText);
    if (cchMax == 0) return ErrTightMemoryError(TME_ALLOCATION), nullptr;
    const int cb = WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string ansi(cb > 0 ? static_cast<size_t>(cb) : 1, '\0');
    if (cb > 0) WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, ansi.data(), cb, nullptr, nullptr);
    std::memset(lpszText, 0, static_cast<size_t>(cchMax) + 1);
    CopyCut(lpszText, static_cast<size_t>(cchMax) + 1, ansi.c_str());
    return lpszText;
}

ULONG ABMapiQueryRowCount(const ABACCESS* lpBook) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiQueryRowCount);
    UTL_CHECK(HasTable(lpBook), 0);
    ULONG cRows = 0;
    UTL_CHECK(SUCCEEDED(lpBook->lpContentsTable->GetRowCount(0, &cRows)), 0);
    return cRows;
}

LPMAPITABLE ABMapiGetContentsTable(LPMAPICONTAINER lpContainer) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiGetContentsTable);
    UTL_CHECK(lpContainer, nullptr);
    LPMAPITABLE lpTable = nullptr;
    const HRESULT hr = lpContainer->GetContentsTable(0, &lpTable);
    if (FAILED(hr)) {
        ABMapiRaiseErrorWithHRESULT(ERR_OPERATION, kMsgContentsUnreadable, hr, nullptr);
        return nullptr;
    }
    return lpTable;
}

LONG ABMapiOpenEntry(const ABACCESS* lpBook, const SBinary* lpEntryId, LPCIID lpInterface,
                     LPUNKNOWN* lppObject) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiOpenEntry);
    UTL_CHECK(lppObject, 0);
    *lppObject = nullptr;
    UTL_CHECK(HasContainer(lpBook) && lpEntryId, 0);
    ULONG ulObjType = 0;
    LPUNKNOWN lpObject = nullptr;
    if (FAILED(lpBook->lpContainer->OpenEntry(lpEntryId->cb,
                                              reinterpret_cast<LPENTRYID>(lpEntryId->lpb),
                                              lpInterface, 0, &ulObjType, &lpObject)))
        return 0;
    *lppObject = lpObject;
    return lpObject != nullptr;
}

LONG ABMapiSetColumns(const ABACCESS* lpBook, LPSPropTagArray lpColumns) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiSetColumns);
    UTL_CHECK(HasTable(lpBook) && lpColumns, 0);
    const HRESULT hr = lpBook->lpContentsTable->SetColumns(lpColumns, 0);
    if (FAILED(hr)) {
        ABMapiRaiseErrorWithHRESULT(ERR_NOTICE, kMsgColumnsUnset, hr, nullptr);
        return 0;
    }
    return 1;
}

HRESULT ABMapiSortColumns(const ABACCESS* lpBook, LPSSortOrderSet lpSortOrder, LONG fQuiet) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiSortColumns);
    UTL_CHECK(HasTable(lpBook) && lpSortOrder, E_FAIL);
    const HRESULT hr = lpBook->lpContentsTable->SortTable(lpSortOrder, 0);
    if (FAILED(hr) && !fQuiet)
        ABMapiRaiseErrorWithHRESULT(ERR_NOTICE,
                                    hr == MAPI_E_NO_SUPPORT ? kMsgSortUnsupported : kMsgSortFailed,
                                    hr, nullptr);
    return hr;
}

ULONG ABMapiEnumABColumns(const ABACCESS* lpBook, ABCOLUMNCALLBACK lpfnCallback, void* lpvUserData,
                          ULONG ulFlags) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiEnumABColumns);
    UTL_CHECK(HasTable(lpBook) && lpfnCallback, 0);
    LPSPropTagArray lpTags = nullptr;
    const HRESULT hr = lpBook->lpContentsTable->QueryColumns(ulFlags, &lpTags);
    if (FAILED(hr) || !lpTags) {
        ABMapiRaiseErrorWithHRESULT(ERR_OPERATION, kMsgColumnsUnreadable, FAILED(hr) ? hr : E_FAIL,
                                    nullptr);
        return 0;
    }
    ULONG cCalls = 0;
    for (ULONG i = 0; i < lpTags->cValues; ++i) {
        const ULONG ulTag = lpTags->aulPropTag[i];
        ++cCalls;
        if (!lpfnCallback(PROP_ID(ulTag), PROP_TYPE(ulTag), ulTag, lpvUserData)) break;
    }
    MAPIFreeBuffer(lpTags);
    return cCalls;
}

namespace {

// Hands one table row on: its entry's full row when that can be read, else the row itself.
LONG HandOnItem(const ABACCESS* lpBook, const SRow& row, ABITEMCALLBACK lpfnCallback,
                void* lpvUserData) {
    const SPropValue* lpEntryId = ABMapiFindProp(&row, PR_ENTRYID);
    const SPropValue* lpKey = ABMapiFindProp(&row, PR_INSTANCE_KEY);
    const LONG lTarget = ABMapiExtractTargetTypeFromRow(lpBook->lType, &row);
    LPSRowSet lpFull = nullptr;
    if (lpEntryId) ABMapiExtractRowsFromEntryID(lpBook, &lpEntryId->Value.bin, &lpFull);
    UTL_ASSERT(lpFull);
    UTL_ASSERT(!lpFull || lpFull->cRows == 1);
    const SRow* lpRow = lpFull && lpFull->cRows ? &lpFull->aRow[0] : &row;
    const LONG fGoOn = lpfnCallback(lpRow, lpEntryId ? &lpEntryId->Value.bin : nullptr,
                                    lpKey ? &lpKey->Value.bin : nullptr, lTarget, lpvUserData);
    if (lpFull) FreeProws(lpFull);
    return fGoOn;
}

} // namespace

ULONG ABMapiEnumABItems(const ABACCESS* lpBook, ABITEMCALLBACK lpfnCallback, void* lpvUserData) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiEnumABItems);
    UTL_CHECK(HasTable(lpBook) && HasContainer(lpBook) && lpfnCallback, 0);
    LPSRowSet lpRows = nullptr;
    const HRESULT hr = QueryAllRows(lpBook->lpContentsTable, &lpRows);
    if (FAILED(hr)) {
        ABMapiRaiseErrorWithHRESULT(ERR_OPERATION, kMsgEntriesUnreadable, hr, nullptr);
        return 0;
    }
    ULONG cCalls = 0;
    for (ULONG i = 0; i < lpRows->cRows; ++i) {
        ++cCalls;
        if (!HandOnItem(lpBook, lpRows->aRow[i], lpfnCallback, lpvUserData)) break;
    }
    FreeProws(lpRows);
    return cCalls;
}

// ---- Row byte format ----------------------------------------------------------------------

namespace {

void* AllocZeroed(size_t cb) {
    return UTLMemAlloc(static_cast<ULONG>(cb), 1);
}

} // namespace

ULONG ABMapiTotalRowByteSize(const SRow* lpRow) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiTotalRowByteSize);
    UTL_CHECK(lpRow, 0);
    return rowbytes::ImageSize(*lpRow);
}

LONG ABMapiBuildBytesFromRow(const SRow* lpRow, BYTE* lpbImage) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiBuildBytesFromRow);
    UTL_CHECK(lpRow && lpbImage, 0);
    rowbytes::WriteImage(*lpRow, lpbImage);
    return 1;
}

SRow* ABMapiBuildRowFromBytes(const BYTE* lpbImage, ULONG cbBlock) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiBuildRowFromBytes);
    UTL_CHECK(lpbImage, nullptr);
    const rowbytes::ReadResult result = rowbytes::ReadImage(lpbImage, cbBlock, AllocZeroed);
    // Images come from other programs: a malformed one is no program error of ours.
    if (result.fMalformed) return nullptr;
    UTL_ASSERT(result.cUnlisted == 0);
    if (!result.lpRow) ErrTightMemoryError(TME_ALLOCATION);
    return result.lpRow;
}

// ---- Personal address books -----------------------------------------------------------------

namespace {

constexpr ULONG kPabTemplateSize = 108;
constexpr ULONG kPabTemplateWord = 2;
constexpr size_t kPabTemplateProviderAt = 4;
constexpr size_t kPabTemplateWordAt = 20;
constexpr size_t kPabTemplateKindAt = 24;
constexpr size_t kPabTemplateNameAt = 28;
static_assert(kPabTemplateSize - kPabTemplateNameAt == kABPersonalBookNameMax + 1);

bool HasText(const char* lpsz) {
    return lpsz && *lpsz;
}

// The kind the name asks for: the referenced-names book's name, compared without regard to
// case, is created as that book.
LONG KindOfName(const char* lpszName) {
    char* lpszReferenced = UTLLoadString(hinstLanguage, IDS_RFQ_BOOK_NAME);
    const bool fReferenced = *lpszReferenced && lstrcmpiA(lpszName, lpszReferenced) == 0;
    UTLFreeString(lpszReferenced);
    return fReferenced ? AB_PAB_KIND_REFERENCED : AB_PAB_KIND_NAMED;
}

// The first personal book of the hierarchy, or one by name; the caller ends it with
// ReleaseFound.
bool FindPersonalBook(ABFINDPAB& find, const char* lpszName) {
    find = {};
    ABMapiEnumABContainers(lpABRootContainer, ABMapiFindOstrelPAB, 0, &find, lpszName,
                           lpszName ? &kBXPABProviderId : nullptr);
    return find.fFound != 0;
}

void ReleaseFound(ABFINDPAB& find) {
    if (!find.fFound) return;
    ABMapiRelease(find.access.lpContentsTable);
    ABMapiRelease(find.access.lpContainer);
    UTLMemFree(find.access.lpEntryId);
    UTLMemFree(find.lpProviderId);
    find = {};
}

// Creates the book of the template through a personal book's container; true when the provider
// answered with the new book's container.
bool CreateBookEntry(LPABCONT lpContainer, BYTE (&rgbTemplate)[kPabTemplateSize]) {
    LPMAPIPROP lpObject = nullptr;
    if (FAILED(lpContainer->CreateEntry(kPabTemplateSize, reinterpret_cast<LPENTRYID>(rgbTemplate),
                                        CREATE_CHECK_DUP_STRICT, &lpObject)) ||
        !lpObject)
        return false;
    LPABCONT lpNewBook = nullptr;
    lpObject->QueryInterface(IID_IABContainer, reinterpret_cast<void**>(&lpNewBook));
    lpObject->Release();
    if (!lpNewBook) return false;
    lpNewBook->Release();
    return true;
}

// The private interface of the book's container, or null.
LPUNKNOWN PrivateOf(const ABACCESS* lpBook) {
    LPUNKNOWN lpPrivate = nullptr;
    if (FAILED(lpBook->lpContainer->QueryInterface(kIidOstrelPersonalBooks,
                                                   reinterpret_cast<void**>(&lpPrivate))))
        return nullptr;
    return lpPrivate;
}

} // namespace

LONG ABMapiCreateNewPAB(const char* lpszName, LPMAPITABLE* lppBookList, LPUNKNOWN* lppPrivate,
                        LONG lKind) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiCreateNewPAB);
    UTL_CHECK(lppBookList && lppPrivate, 0);
    *lppBookList = nullptr;
    *lppPrivate = nullptr;
    UTL_CHECK(HasText(lpszName), 0);
    const LONG lNameKind = KindOfName(lpszName);
    UTL_ASSERT(lKind == AB_PAB_KIND_NAMED ||
               (lKind == AB_PAB_KIND_REFERENCED && lNameKind == AB_PAB_KIND_REFERENCED));
    const size_t cchName = std::strlen(lpszName);
    if (cchName > kABPersonalBookNameMax) return 0;
    ABFINDPAB find;
    if (!FindPersonalBook(find, nullptr)) return 0;
    BYTE rgbTemplate[kPabTemplateSize] = {};
    std::memcpy(rgbTemplate + kPabTemplateProviderAt, kBXPABProviderId.lpb, kBXPABProviderId.cb);
    const ULONG ulWord = kPabTemplateWord, ulKind = static_cast<ULONG>(lNameKind);
    std::memcpy(rgbTemplate + kPabTemplateWordAt, &ulWord, sizeof ulWord);
    std::memcpy(rgbTemplate + kPabTemplateKindAt, &ulKind, sizeof ulKind);
    std::memcpy(rgbTemplate + kPabTemplateNameAt, lpszName, cchName);
    const LONG fCreated = CreateBookEntry(find.access.lpContainer, rgbTemplate) &&
                          ABMapiAccessOstrelPAB(&find.access, lppPrivate, lppBookList);
    ReleaseFound(find);
    return fCreated;
}

LONG ABMapiDeleteOstrelPAB(const char* lpszName) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiDeleteOstrelPAB);
    UTL_CHECK(HasText(lpszName), 0);
    ABFINDPAB find;
    if (!FindPersonalBook(find, lpszName)) return 0;
    SBinary entryId = *find.access.lpEntryId;
    ENTRYLIST list = {1, &entryId};
    const LONG fDeleted = SUCCEEDED(find.access.lpContainer->DeleteEntries(&list, 0));
    ReleaseFound(find);
    return fDeleted;
}

LONG ABMapiRenameOstrelPAB(const ABACCESS* lpBook, const char* lpszNewName) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiRenameOstrelPAB);
    UTL_CHECK(HasText(lpszNewName), 0);
    LPUNKNOWN lpPrivate = nullptr;
    if (!ABMapiAccessOstrelPAB(lpBook, &lpPrivate, nullptr)) return 0;
    ULONG ulObjType = 0;
    LPUNKNOWN lpUnknown = nullptr;
    LONG fRenamed = 0;
    if (SUCCEEDED(ABMapiCallPrivateMethod(lpPrivate, AB_PAB_METHOD_OPENENTRY, lpBook->lpEntryId->cb,
                                          reinterpret_cast<LPENTRYID>(lpBook->lpEntryId->lpb),
                                          &IID_IMAPIProp, ULONG{0}, &ulObjType, &lpUnknown)) &&
        lpUnknown) {
        auto* lpEntry = static_cast<LPMAPIPROP>(lpUnknown);
        SPropValue name{PR_DISPLAY_NAME_A, 0, {}};
        name.Value.lpszA = const_cast<char*>(lpszNewName);
        LPSPropProblemArray lpProblems = nullptr;
        fRenamed = SUCCEEDED(lpEntry->SetProps(1, &name, &lpProblems));
        if (lpProblems) MAPIFreeBuffer(lpProblems);
        lpEntry->Release();
    }
    lpPrivate->Release();
    return fRenamed;
}

LONG ABMapiSaveOstrelPABAs(const ABACCESS* lpBook, const char* lpszNewName,
                           LPMAPITABLE* lppBookList, LPUNKNOWN* lppPrivate) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiSaveOstrelPABAs);
    UTL_CHECK(lppBookList && lppPrivate, 0);
    *lppBookList = nullptr;
    *lppPrivate = nullptr;
    UTL_CHECK(HasContainer(lpBook) && HasText(lpszNewName), 0);
    LPUNKNOWN lpPrivate = nullptr;
    if (!ABMapiAccessOstrelPAB(lpBook, &lpPrivate, nullptr)) return 0;
    LPMAPITABLE lpBookList = nullptr;
    if (FAILED(ABMapiCallPrivateMethod(lpPrivate, AB_PAB_METHOD_SAVEAS,
                                       const_cast<LPSTR>(lpszNewName))) ||
        FAILED(ABMapiCallPrivateMethod(lpPrivate, AB_PAB_METHOD_GETBOOKLIST, &lpBookList)) ||
        !lpBookList) {
        lpPrivate->Release();
        return 0;
    }
    *lppBookList = lpBookList;
    *lppPrivate = lpPrivate;
    return 1;
}

LONG ABMapiRenameUDF(const ABACCESS* lpBook, ULONG ulTag, const char* lpszNewName) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiRenameUDF);
    UTL_CHECK(HasContainer(lpBook) && ulTag && HasText(lpszNewName), 0);
    LPUNKNOWN lpPrivate = PrivateOf(lpBook);
    if (!lpPrivate) return 0;
    const LONG fRenamed = SUCCEEDED(ABMapiCallPrivateMethod(
        lpPrivate, AB_PAB_METHOD_RENAMEUDF, ULONG{PROP_ID(ulTag)},
        const_cast<LPGUID>(&PS_PUBLIC_STRINGS), const_cast<LPSTR>(lpszNewName)));
    lpPrivate->Release();
    return fRenamed;
}

LONG ABMapiDeleteUDF(const ABACCESS* lpBook, ULONG ulTag) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiDeleteUDF);
    UTL_CHECK(HasContainer(lpBook) && ulTag, 0);
    LPUNKNOWN lpPrivate = PrivateOf(lpBook);
    if (!lpPrivate) return 0;
    const LONG fDeleted = SUCCEEDED(
        ABMapiCallPrivateMethod(lpPrivate, AB_PAB_METHOD_DELETEUDF, ULONG{PROP_ID(ulTag)}));
    lpPrivate->Release();
    return fDeleted;
}

// ---- Entry creation, copying and deletion ---------------------------------------------------

namespace {

constexpr ULONG kMsgEntryNotDeleted = 0x4194;
constexpr ULONG kMsgEntriesNotDeleted = 0x4195;
constexpr ULONG kMsgEntriesPartlyDeleted = 0x4196;
constexpr ULONG kMsgNotInitialized = 0x4700;
constexpr ULONG kTagCompanyLink = 0x60020003;
constexpr ULONG kTagRecipientKind = 0x60050003;
constexpr ULONG kFirstNamedId = 0x8000;
constexpr ULONG kFirstProviderId = 0x6000;
constexpr ULONG kLastProviderId = 0x7FFF;
// The kind word of an Ostrel template and the smallest template that holds it.
constexpr size_t kTemplateKindAt = 24;
constexpr ULONG kTemplateMinSize = 28;
constexpr ULONG kTemplateKindPerson = 6;
constexpr ULONG kTemplateKindCompany = 4;

// Properties that never cross to another entry: identity, templates and object properties.
constexpr ULONG kLeftOutTags[] = {
    PR_ACCESS,     PR_INSTANCE_KEY,     PR_MAPPING_SIGNATURE, PR_RECORD_KEY,         PR_ENTRYID,
    PR_SEARCH_KEY, PR_CREATE_TEMPLATES, PR_DETAILS_TABLE,     PR_CONTAINER_CONTENTS, PR_TEMPLATEID};

bool IsLeftOut(ULONG ulTag) {
    for (ULONG ulLeftOut : kLeftOutTags)
        if (ulTag == ulLeftOut) return true;
    return false;
}

bool IsCompleteBook(const ABACCESS* lpBook) {
    return HasContainer(lpBook) && lpBook->lpContentsTable && lpBook->lpEntryId;
}

bool IsSameProviderCopy(const ABCopyContext* lpContext) {
    return lpContext && lpContext->propsSource.lType != eABCont_IsOtherProvider &&
           lpContext->propsSource.lType == lpContext->templateBook.lType;
}

// The tag under which a property of the row is set in the new entry, or 0 to leave it out.
ULONG TagInTarget(const ABCopyContext* lpContext, bool fSameProvider, ULONG ulTag) {
    if (IsLeftOut(ulTag)) return 0;
    const ULONG ulId = PROP_ID(ulTag);
    if (ulId >= kFirstNamedId) {
        if (!lpContext) return 0;
        const ULONG ulMapped = MapUserDefinedProperties(lpContext, ulTag);
        return ulMapped ? PROP_TAG(PROP_TYPE(ulTag), PROP_ID(ulMapped)) : 0;
    }
    if (ulId >= kFirstProviderId && ulId <= kLastProviderId) {
        if (fSameProvider) return ulTag;
        const bool fSharedToPersonal = lpContext &&
                                       lpContext->propsSource.lType == eABCont_IsBXSABProvider &&
                                       lpContext->templateBook.lType == eABCont_IsBXPABProvider;
        return fSharedToPersonal ? MapPTagFromSABToPAB(ulTag) : 0;
    }
    return ulTag;
}

// Sets the properties one at a time after a provider refused them together; true when one was
// set.
bool SetOneByOne(LPMAPIPROP lpEntry, LPSPropValue lpProps, ULONG cProps) {
    bool fAny = false;
    for (ULONG i = 0; i < cProps; ++i) {
        LPSPropProblemArray lpProblems = nullptr;
        fAny |= SUCCEEDED(lpEntry->SetProps(1, &lpProps[i], &lpProblems));
        if (lpProblems) MAPIFreeBuffer(lpProblems);
    }
    return fAny;
}

// A context whose four books are all the one book.
ABCopyContext ContextOfBook(const ABACCESS* lpBook) {
    return {0, 0, *lpBook, *lpBook, *lpBook, *lpBook};
}

// Sets one property of the entry through the copy rules of the context.
LONG SetOneProp(const ABCopyContext* lpContext, LPMAPIPROP lpEntry, SPropValue prop) {
    const SRow row = {0, 1, &prop};
    return ABMapiSetPropsFromRow(lpContext, lpEntry, &row);
}

SPropValue LongProp(ULONG ulTag, LONG l) {
    SPropValue prop{ulTag, 0, {}};
    prop.Value.l = l;
    return prop;
}

// The recipient kind of the Ostrel books for a target type, or 0 for none.
LONG RecipientKindOfTarget(LONG lTargetType) {
    switch (lTargetType) {
    case 3:
        return 1;
    case 2:
        return 2;
    case 1:
        return 4;
    default:
        return 0;
    }
}

// The entry ids of the groups being copied, outermost first: a group met again inside itself
// is not walked a second time.
std::vector<std::vector<BYTE>> groupsBeingCopied;

class GroupOnPath {
public:
    explicit GroupOnPath(const SBinary& entryId)
        : fAlready_(std::any_of(
              groupsBeingCopied.begin(), groupsBeingCopied.end(), [&](const std::vector<BYTE>& id) {
                  return id.size() == entryId.cb && std::equal(id.begin(), id.end(), entryId.lpb);
              })) {
        if (!fAlready_) groupsBeingCopied.emplace_back(entryId.lpb, entryId.lpb + entryId.cb);
    }
    ~GroupOnPath() {
        if (!fAlready_) groupsBeingCopied.pop_back();
    }
    GroupOnPath(const GroupOnPath&) = delete;
    GroupOnPath& operator=(const GroupOnPath&) = delete;
    bool Already() const { return fAlready_; }

private:
    bool fAlready_;
};

// The group entry opened as a group through a book or a group, or null.
LPMAPICONTAINER OpenGroup(const ABACCESS* lpBook, const SBinary* lpEntryId) {
    LPUNKNOWN lpGroup = nullptr;
    if (!ABMapiOpenEntry(lpBook, lpEntryId, &IID_IDistList, &lpGroup)) return nullptr;
    return static_cast<LPMAPICONTAINER>(lpGroup);
}

// The new entry's PR_ENTRYID as a copy, or null.
SBinary* EntryIdOfObject(LPMAPIPROP lpEntry) {
    SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
    ULONG cValues = 0;
    LPSPropValue lpProps = nullptr;
    if (FAILED(
            lpEntry->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &cValues, &lpProps)) ||
        !lpProps)
        return nullptr;
    SBinary* lpEntryId = cValues == 1 && lpProps[0].ulPropTag == PR_ENTRYID
                             ? ABMapiDuplicateSBinary(&lpProps[0].Value.bin)
                             : nullptr;
    MAPIFreeBuffer(lpProps);
    return lpEntryId;
}

// Walks the members of the opened source group into the opened new group.
LONG CopyMembers(ABGroupCopyContext* lpContext, LPMAPICONTAINER lpSourceGroup,
                 LPMAPICONTAINER lpNewGroup, SBinary* lpSourceId) {
    LPMAPITABLE lpMembers = ABMapiGetContentsTable(lpSourceGroup);
    if (!lpMembers) return 0;
    const ABCopyContext& outer = lpContext->copy;
    const ABACCESS group = {outer.copySource.lType,
                            1,
                            reinterpret_cast<LPABCONT>(lpSourceGroup),
                            lpMembers,
                            lpSourceId,
                            4};
    ABCopyContext inner = outer;
    inner.cCopiedWithProps = inner.cCopiedByTemplate = 0;
    inner.copySource = group;
    inner.target.lReserved = 1;
    inner.target.lpContainer = reinterpret_cast<LPABCONT>(lpNewGroup);
    const ULONG cWalked = ABMapiEnumABItems(&group, ABMapiCopyABItem, &inner);
    lpMembers->Release();
    if (!inner.cCopiedWithProps) return 0;
    lpContext->copy.cCopiedWithProps = cWalked;
    return 1;
}

} // namespace

LONG CreateNewEntry(const ABACCESS* lpTemplateBook, const ABACCESS* lpTargetBook, LONG lKind,
                    LPMAPIPROP* lppEntry, const SBinary* lpCreateId) {
    DBG_FUNCTION(MOD_MPIDLG, FN_CreateNewEntry);
    UTL_CHECK(lppEntry, 0);
    *lppEntry = nullptr;
    UTL_CHECK(HasContainer(lpTemplateBook) && HasContainer(lpTargetBook), 0);
    UTL_CHECK(lKind == AB_OBJ_GROUP || lKind == AB_OBJ_PERSON || lKind == AB_OBJ_COMPANY, 0);
    LPSPropValue lpTemplate = nullptr;
    SBinary createId = lpCreateId ? *lpCreateId : SBinary{};
    if (!lpCreateId) {
        SizedSPropTagArray(1, tags) = {
            1, {lKind == AB_OBJ_GROUP ? ULONG{PR_DEF_CREATE_DL} : ULONG{PR_DEF_CREATE_MAILUSER}}};
        ULONG cValues = 0;
        if (FAILED(lpTemplateBook->lpContainer->GetProps(reinterpret_cast<LPSPropTagArray>(&tags),
                                                         0, &cValues, &lpTemplate)) ||
            !lpTemplate)
            return 0;
        const bool fBinary = cValues == 1 && lpTemplate->ulPropTag == tags.aulPropTag[0];
        // The kind word of an Ostrel template is patched, so it must be there.
        const bool fPatch = IsOstrelBook(lpTargetBook->lType) && lKind != AB_OBJ_GROUP;
        if (!fBinary || (fPatch && lpTemplate->Value.bin.cb < kTemplateMinSize)) {
            MAPIFreeBuffer(lpTemplate);
            UTL_CHECK(false, 0);
        }
        createId = lpTemplate->Value.bin;
        if (fPatch) {
            const ULONG ulKind =
                lKind == AB_OBJ_PERSON ? kTemplateKindPerson : kTemplateKindCompany;
            std::memcpy(createId.lpb + kTemplateKindAt, &ulKind, sizeof ulKind);
        }
    }
    LPMAPIPROP lpObject = nullptr;
    const HRESULT hr = lpTargetBook->lpContainer->CreateEntry(
        createId.cb, reinterpret_cast<LPENTRYID>(createId.lpb), 0, &lpObject);
    if (lpTemplate) MAPIFreeBuffer(lpTemplate);
    if (FAILED(hr) || !lpObject) return 0;
    lpObject->QueryInterface(lKind == AB_OBJ_GROUP ? IID_IDistList : IID_IMailUser,
                             reinterpret_cast<void**>(lppEntry));
    lpObject->Release();
    return *lppEntry != nullptr;
}

LONG ABMapiCreateNewEntry(const ABACCESS* lpBook, LONG lKind, LPMAPIPROP* lppEntry,
                          const SBinary* lpCreateId) {
    return CreateNewEntry(lpBook, lpBook, lKind, lppEntry, lpCreateId);
}

LONG ABMapiReleaseNewEntry(LPMAPIPROP lpEntry) {
    UTL_CHECK(lpEntry, 0);
    lpEntry->Release();
    return 1;
}

LONG ABMapiSetPropsFromRow(const ABCopyContext* lpContext, LPMAPIPROP lpEntry, const SRow* lpRow) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiSetPropsFromRow);
    UTL_CHECK(lpEntry && lpRow, 0);
    if (lpRow->cValues == 0) return 0;
    const bool fSameProvider = IsSameProviderCopy(lpContext);
    auto* lpProps = static_cast<LPSPropValue>(UTLMemAlloc(lpRow->cValues * sizeof(SPropValue), 1));
    if (!lpProps) return ErrTightMemoryError(TME_ALLOCATION), 0;
    ULONG cKept = 0;
    for (ULONG i = 0; i < lpRow->cValues; ++i) {
        const ULONG ulTag = TagInTarget(lpContext, fSameProvider, lpRow->lpProps[i].ulPropTag);
        if (!ulTag) continue;
        lpProps[cKept] = lpRow->lpProps[i];
        lpProps[cKept++].ulPropTag = ulTag;
    }
    bool fSet = false;
    if (cKept) {
        LPSPropProblemArray lpProblems = nullptr;
        const HRESULT hr = lpEntry->SetProps(cKept, lpProps, &lpProblems);
        if (lpProblems) MAPIFreeBuffer(lpProblems);
        fSet = hr == E_INVALIDARG ? SetOneByOne(lpEntry, lpProps, cKept) : SUCCEEDED(hr);
    }
    UTLMemFree(lpProps);
    // An entry that could not be saved holds none of it.
    return fSet && SUCCEEDED(lpEntry->SaveChanges(KEEP_OPEN_READWRITE));
}

void ABMapiDetermineCopyOptions(const ABACCESS* lpSource, const ABACCESS* lpTarget,
                                const SRow* lpRow, LONG* lpfCopyProps,
                                const SBinary** lplpCreateId) {
    UTL_CHECK(lpfCopyProps && lplpCreateId);
    *lpfCopyProps = 1;
    *lplpCreateId = nullptr;
    UTL_CHECK(lpSource && lpTarget && lpRow);
    if (!IsOstrelBook(lpTarget->lType) || lpSource->lType == eABCont_IsOtherProvider) return;
    const SPropValue* lpEntryId = ABMapiFindProp(lpRow, PR_ENTRYID);
    *lplpCreateId = lpEntryId ? &lpEntryId->Value.bin : nullptr;
    *lpfCopyProps = lpSource->lType == lpTarget->lType ? 0 : 1;
}

LONG ABMapiCopyABItem(const SRow* lpRow, const SBinary* lpEntryId, const SBinary* lpInstanceKey,
                      LONG lTargetType, void* lpvUserData) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiCopyABItem);
    auto* lpContext = static_cast<ABCopyContext*>(lpvUserData);
    UTL_CHECK(lpRow && lpContext && HasBytes(lpEntryId) && HasBytes(lpInstanceKey), 1);
    const LONG lKind = ABMapiExtractObjTypeFromRow(lpContext->copySource.lType, lpRow);
    LONG fCopyProps = 1;
    const SBinary* lpCreateId = nullptr;
    ABMapiDetermineCopyOptions(&lpContext->copySource, &lpContext->target, lpRow, &fCopyProps,
                               &lpCreateId);
    LPMAPIPROP lpEntry = nullptr;
    if (!CreateNewEntry(&lpContext->templateBook, &lpContext->target, lKind, &lpEntry, lpCreateId))
        return 1;
    if (!fCopyProps) {
        ++lpContext->cCopiedByTemplate;
    } else if (ABMapiSetPropsFromRow(lpContext, lpEntry, lpRow)) {
        ++lpContext->cCopiedWithProps;
    } else {
        ABMapiReleaseNewEntry(lpEntry);
        return 1;
    }
    const LONG lRecipientKind = RecipientKindOfTarget(lTargetType);
    if (IsOstrelBook(lpContext->target.lType) && lRecipientKind) {
        const ABCopyContext targetOnly = ContextOfBook(&lpContext->target);
        SetOneProp(&targetOnly, lpEntry, LongProp(kTagRecipientKind, lRecipientKind));
    }
    if (lKind == AB_OBJ_GROUP && fCopyProps) {
        ABGroupCopyContext group = {*lpContext, lpRow, lpEntry};
        ABMapiCopyGroupItems(&group);
    }
    ABMapiReleaseNewEntry(lpEntry);
    return 1;
}

LONG ABMapiCopyGroupItems(ABGroupCopyContext* lpContext) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiCopyGroupItems);
    UTL_CHECK(lpContext && lpContext->lpGroupRow && lpContext->lpNewGroup, 0);
    ABCopyContext& copy = lpContext->copy;
    UTL_ASSERT(ABMapiIsRowGroup(copy.copySource.lType, lpContext->lpGroupRow));
    LONG fCopied = 0;
    SBinary* lpSourceId = ABMapiExtractEntryIDFromRow(lpContext->lpGroupRow, 1);
    SBinary* lpNewId = EntryIdOfObject(lpContext->lpNewGroup);
    if (lpSourceId && lpNewId) {
        const GroupOnPath onPath(*lpSourceId);
        LPMAPICONTAINER lpSourceGroup =
            onPath.Already() ? nullptr : OpenGroup(&copy.copySource, lpSourceId);
        LPMAPICONTAINER lpNewGroup = lpSourceGroup ? OpenGroup(&copy.target, lpNewId) : nullptr;
        if (lpNewGroup) fCopied = CopyMembers(lpContext, lpSourceGroup, lpNewGroup, lpSourceId);
        ABMapiRelease(lpNewGroup);
        ABMapiRelease(lpSourceGroup);
    }
    if (lpSourceId) UTLMemFree(lpSourceId);
    if (lpNewId) UTLMemFree(lpNewId);
    if (!fCopied) copy.cCopiedWithProps = copy.cCopiedByTemplate = 0;
    return fCopied;
}

HRESULT ABMapiCreateABEntryFromRow(const ABACCESS* lpBook, LONG lKind, const SRow* lpRow,
                                   LONG fLinkCompany) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiCreateABEntryFromRow);
    if (!fABInitialized) return ErrRaiseError(ERR_PROGRAM, kMsgNotInitialized), E_FAIL;
    if (!IsCompleteBook(lpBook) || !lpRow || lKind <= 0 || lKind > AB_OBJ_COMPANY)
        return E_INVALIDARG;
    LPMAPIPROP lpEntry = nullptr;
    if (!ABMapiCreateNewEntry(lpBook, lKind, &lpEntry, nullptr)) return E_FAIL;
    const ABCopyContext context = ContextOfBook(lpBook);
    const bool fSet = ABMapiSetPropsFromRow(&context, lpEntry, lpRow);
    if (fSet && fLinkCompany && IsOstrelBook(lpBook->lType) && lKind == AB_OBJ_PERSON)
        CreateCompanyLink(lpBook, &context, lpRow, lpEntry);
    ABMapiReleaseNewEntry(lpEntry);
    return fSet ? S_OK : E_FAIL;
}

namespace {

// The row of the book's first company with that display name: 1 and its address id, -1 when
// there is no such company, 0 when it cannot be read.
LONG FindCompany(const ABACCESS* lpBook, const char* lpszName, LONG* lplAddressId) {
    LPSRowSet lpRows = nullptr;
    for (LONG fFound =
             ABMapiExtractRowsFromPropString(lpBook, PR_DISPLAY_NAME_A, lpszName, &lpRows);
         fFound; fFound = ABMapiExtractNextRowsFromPropString(lpBook, PR_DISPLAY_NAME_A, lpszName,
                                                              &lpRows)) {
        const SRow& row = lpRows->aRow[0];
        if (ABMapiExtractObjTypeFromRow(lpBook->lType, &row) != AB_OBJ_COMPANY) {
            ABMapiFreeRows(lpRows);
            continue;
        }
        LPSRowSet lpFull = nullptr;
        const SBinary* lpEntryId = ABMapiExtractEntryIDFromRow(&row, 0);
        const LONG* lplId = nullptr;
        if (lpEntryId && ABMapiExtractRowsFromEntryID(lpBook, lpEntryId, &lpFull))
            lplId = ABMapiExtractAddressIDFromRow(&lpFull->aRow[0]);
        if (lplId) *lplAddressId = *lplId;
        if (lpFull) ABMapiFreeRows(lpFull);
        ABMapiFreeRows(lpRows);
        return lplId ? 1 : 0;
    }
    return -1;
}

} // namespace

void CreateCompanyLink(const ABACCESS* lpBook, const ABCopyContext* lpContext, const SRow* lpRow,
                       LPMAPIPROP lpPerson) {
    DBG_FUNCTION(MOD_MPIDLG, FN_CreateCompanyLink);
    UTL_CHECK(IsCompleteBook(lpBook) && lpRow && lpPerson);
    if (!IsOstrelBook(lpBook->lType)) return;
    const char* lpszCompany = ABMapiFindColStrInRow(lpRow, PR_COMPANY_NAME_A);
    if (!HasText(lpszCompany)) return;
    LONG lAddressId = 0;
    LONG lFound = FindCompany(lpBook, lpszCompany, &lAddressId);
    if (lFound < 0) {
        // A company of that name is made once; a second search that finds none links nothing.
        LPMAPIPROP lpCompany = nullptr;
        if (ABMapiCreateNewEntry(lpBook, AB_OBJ_COMPANY, &lpCompany, nullptr)) {
            SPropValue name{PR_DISPLAY_NAME_A, 0, {}};
            name.Value.lpszA = const_cast<char*>(lpszCompany);
            const ABCopyContext book = ContextOfBook(lpBook);
            SetOneProp(&book, lpCompany, name);
            ABMapiReleaseNewEntry(lpCompany);
        }
        lFound = FindCompany(lpBook, lpszCompany, &lAddressId);
    }
    if (lFound > 0) SetOneProp(lpContext, lpPerson, LongProp(kTagCompanyLink, lAddressId));
}

SBinary* ABMapiFindGroup(const ABACCESS* lpBook, const char* lpszName) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiFindGroup);
    UTL_CHECK(IsCompleteBook(lpBook) && HasText(lpszName), nullptr);
    LPMAPITABLE lpTable = lpBook->lpContentsTable;
    EqualRestriction restriction(PR_DISPLAY_NAME_A, lpszName);
    for (BOOKMARK origin = BOOKMARK_BEGINNING;
         SUCCEEDED(lpTable->FindRow(restriction.Get(), origin, 0)); origin = BOOKMARK_CURRENT) {
        LPSRowSet lpRows = nullptr;
        if (FAILED(lpTable->QueryRows(1, 0, &lpRows)) || !lpRows) return nullptr;
        SBinary* lpEntryId = nullptr;
        const bool fRow = lpRows->cRows == 1;
        if (fRow && ABMapiIsRowGroup(lpBook->lType, &lpRows->aRow[0]))
            lpEntryId = ABMapiExtractEntryIDFromRow(&lpRows->aRow[0], 1);
        FreeProws(lpRows);
        if (lpEntryId || !fRow) return lpEntryId;
    }
    return nullptr;
}

ULONG ABMapiDeleteRows(const ABACCESS* lpBook, const SRow* const* lprgRows, ULONG cRows) {
    DBG_FUNCTION(MOD_MPIDLG, FN_ABMapiDeleteRows);
    UTL_CHECK(IsCompleteBook(lpBook) && (lprgRows || !cRows), 0);
    std::vector<SBinary> entryIds;
    ULONG cAsked = 0;
    for (ULONG i = 0; i < cRows; ++i) {
        if (!lprgRows[i]) continue;
        ++cAsked;
        if (const SBinary* lpEntryId = ABMapiExtractEntryIDFromRow(lprgRows[i], 0))
            entryIds.push_back(*lpEntryId);
    }
    if (!cAsked) return 0;
    ENTRYLIST list = {static_cast<ULONG>(entryIds.size()), entryIds.data()};
    const HRESULT hr = lpBook->lpContainer->DeleteEntries(&list, 0);
    if (FAILED(hr)) {
        ABMapiRaiseErrorWithHRESULT(
            ERR_OPERATION, cAsked == 1 ? kMsgEntryNotDeleted : kMsgEntriesNotDeleted, hr, nullptr);
        return 0;
    }
    ULONG ulStatus = 0;
    lpBook->lpContentsTable->WaitForCompletion(0, INFINITE, &ulStatus);
    if (hr == MAPI_W_PARTIAL_COMPLETION)
        ABMapiRaiseErrorWithHRESULT(ERR_NOTICE, kMsgEntriesPartlyDeleted, hr, nullptr);
    return cAsked;
}

ULONG MapUserDefinedProperties(const ABCopyContext* lpContext, ULONG ulTag) {
    UTL_CHECK(lpContext, 0);
    char* lpszName = ABMapiQueryPropTagString(&lpContext->propsSource, ulTag);
    if (!lpszName) return 0;
    const ABACCESS& source = lpContext->propsSource;
    const ABACCESS& target = lpContext->templateBook;
    const bool fSameBook = source.lpContainer == target.lpContainer ||
                           (source.lpEntryId && target.lpEntryId &&
                            ABMapiSBinariesAreEqual(source.lpEntryId, target.lpEntryId));
    const ULONG ulMapped = fSameBook ? ulTag : ABMapiQueryPropTagFromString(&target, lpszName, 0);
    UTLFreeString(lpszName);
    return ulMapped;
}

ULONG MapPTagFromSABToPAB(ULONG) {
    return 0;
}
