// Initialisation, logon, the session, the address book and profile administration.
#include <windows.h>

#include <mapiguid.h>
#include <mapix.h>

#include <cstring>

#include "admin.h"
#include "books.h"
#include "runtime.h"
#include "sinks.h"
#include "store.h"
#include "table.h"

namespace mapistub {
namespace {

LONG initBalance = 0;

class Session;
// The session a logon with MAPI_ALLOW_OTHERS made; logons without MAPI_NEW_SESSION share it.
Session* sharedSession = nullptr;

class AddrBook final : public ComObject<IAddrBook> {
public:
    AddrBook(std::shared_ptr<Store> store, std::string profile)
        : ComObject(ObjKind::kAddrBook), store_(std::move(store)), profile_(std::move(profile)) {}

    MAPISTUB_GETLASTERROR
    MAPISTUB_UNSUPPORTED("IAddrBook", SaveChanges, ULONG)
    MAPISTUB_UNSUPPORTED("IAddrBook", GetProps, LPSPropTagArray, ULONG, ULONG*, LPSPropValue*)
    MAPISTUB_UNSUPPORTED("IAddrBook", GetPropList, ULONG, LPSPropTagArray*)
    MAPISTUB_UNSUPPORTED("IAddrBook", OpenProperty, ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*)
    MAPISTUB_UNSUPPORTED("IAddrBook", SetProps, ULONG, LPSPropValue, LPSPropProblemArray*)
    MAPISTUB_UNSUPPORTED("IAddrBook", DeleteProps, LPSPropTagArray, LPSPropProblemArray*)
    MAPISTUB_UNSUPPORTED("IAddrBook", CopyTo, ULONG, LPCIID, LPSPropTagArray, ULONG, LPMAPIPROGRESS,
                         LPCIID, LPVOID, ULONG, LPSPropProblemArray*)
    MAPISTUB_UNSUPPORTED("IAddrBook", CopyProps, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID,
                         LPVOID, ULONG, LPSPropProblemArray*)
    MAPISTUB_UNSUPPORTED("IAddrBook", GetNamesFromIDs, LPSPropTagArray*, LPGUID, ULONG, ULONG*,
                         LPMAPINAMEID**)
    MAPISTUB_UNSUPPORTED("IAddrBook", GetIDsFromNames, ULONG, LPMAPINAMEID*, ULONG,
                         LPSPropTagArray*)

    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG flags, ULONG* type,
                           LPUNKNOWN* out) override {
        Call call("IAddrBook", Number(), "OpenEntry",
                  HexBytes(eid, eid ? cb : 0) + "," + Hex(flags));
        if (call.Faulted()) return *call.Faulted();
        if (!type || !out) return call.Done(MAPI_E_INVALID_PARAMETER);
        if (cb == 0 || !eid) {
            bool known = !iid || *iid == IID_IABContainer || *iid == IID_IMAPIContainer ||
                         *iid == IID_IMAPIProp || *iid == IID_IUnknown;
            if (!known) return call.Done(MAPI_E_INTERFACE_NOT_SUPPORTED);
            *out = NewRootContainer(store_, profile_);
            *type = MAPI_ABCONT;
            return call.Done(S_OK);
        }
        Guard guard(StateLock());
        return call.Done(
            OpenResolved(store_, profile_, ResolveEntryId(*store_, cb, eid), iid, type, out));
    }

    STDMETHODIMP CompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG flags,
                                 ULONG* result) override {
        Call call("IAddrBook", Number(), "CompareEntryIDs",
                  HexBytes(e1, e1 ? cb1 : 0) + "," + HexBytes(e2, e2 ? cb2 : 0) + "," + Hex(flags));
        if (call.Faulted()) return *call.Faulted();
        if (!result) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        IdRef a = ResolveEntryId(*store_, cb1, e1), b = ResolveEntryId(*store_, cb2, e2);
        if (a.kind == IdRef::kMalformed || b.kind == IdRef::kMalformed)
            return call.Done(MAPI_E_INVALID_ENTRYID);
        if (a.kind == IdRef::kUnknownProvider || b.kind == IdRef::kUnknownProvider)
            return call.Done(MAPI_E_UNKNOWN_ENTRYID);
        // Same provider, object class and number; the leading flag bytes do not count.
        auto bytes1 = reinterpret_cast<const BYTE*>(e1), bytes2 = reinterpret_cast<const BYTE*>(e2);
        *result = cb1 == cb2 && std::memcmp(bytes1 + 4, bytes2 + 4, cb1 - 4) == 0;
        return call.Done(S_OK);
    }

    MAPISTUB_UNSUPPORTED("IAddrBook", Advise, ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*)
    MAPISTUB_UNSUPPORTED("IAddrBook", Unadvise, ULONG)
    MAPISTUB_UNSUPPORTED("IAddrBook", CreateOneOff, LPTSTR, LPTSTR, LPTSTR, ULONG, ULONG*,
                         LPENTRYID*)
    MAPISTUB_UNSUPPORTED("IAddrBook", NewEntry, ULONG, ULONG, ULONG, LPENTRYID, ULONG, LPENTRYID,
                         ULONG*, LPENTRYID*)
    MAPISTUB_UNSUPPORTED("IAddrBook", ResolveName, ULONG_PTR, ULONG, LPTSTR, LPADRLIST)
    MAPISTUB_UNSUPPORTED("IAddrBook", Address, ULONG*, LPADRPARM, LPADRLIST*)
    MAPISTUB_UNSUPPORTED("IAddrBook", Details, ULONG*, LPFNDISMISS, LPVOID, ULONG, LPENTRYID,
                         LPFNBUTTON, LPVOID, LPTSTR, ULONG)
    MAPISTUB_UNSUPPORTED("IAddrBook", RecipOptions, ULONG, ULONG, LPADRENTRY)
    MAPISTUB_UNSUPPORTED("IAddrBook", QueryDefaultRecipOpt, LPTSTR, ULONG, ULONG*, LPSPropValue*)
    MAPISTUB_UNSUPPORTED("IAddrBook", GetPAB, ULONG*, LPENTRYID*)
    MAPISTUB_UNSUPPORTED("IAddrBook", SetPAB, ULONG, LPENTRYID)
    MAPISTUB_UNSUPPORTED("IAddrBook", GetDefaultDir, ULONG*, LPENTRYID*)
    MAPISTUB_UNSUPPORTED("IAddrBook", SetDefaultDir, ULONG, LPENTRYID)
    MAPISTUB_UNSUPPORTED("IAddrBook", GetSearchPath, ULONG, LPSRowSet*)
    MAPISTUB_UNSUPPORTED("IAddrBook", SetSearchPath, ULONG, LPSRowSet)
    MAPISTUB_UNSUPPORTED("IAddrBook", PrepareRecips, ULONG, LPSPropTagArray, LPADRLIST)

protected:
    bool Answers(REFIID iid) const override { return iid == IID_IAddrBook; }

private:
    std::shared_ptr<Store> store_;
    std::string profile_;
};

class Session final : public ComObject<IMAPISession> {
public:
    Session(std::shared_ptr<Store> store, std::string profile)
        : ComObject(ObjKind::kSession), store_(std::move(store)), profile_(std::move(profile)) {}
    ~Session() override {
        Guard guard(StateLock());
        if (sharedSession == this) sharedSession = nullptr;
    }

    std::vector<std::string> Scopes() const { return {"profile:" + profile_}; }

    MAPISTUB_GETLASTERROR
    MAPISTUB_UNSUPPORTED("IMAPISession", GetMsgStoresTable, ULONG, LPMAPITABLE*)
    MAPISTUB_UNSUPPORTED("IMAPISession", OpenMsgStore, ULONG_PTR, ULONG, LPENTRYID, LPCIID, ULONG,
                         LPMDB*)

    STDMETHODIMP OpenAddressBook(ULONG_PTR ui, LPCIID iid, ULONG flags, LPADRBOOK* out) override {
        Call call("IMAPISession", Number(), "OpenAddressBook", Hex(ui) + "," + Hex(flags),
                  Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!out) return call.Done(MAPI_E_INVALID_PARAMETER);
        if (iid && *iid != IID_IAddrBook) return call.Done(MAPI_E_INTERFACE_NOT_SUPPORTED);
        *out = new AddrBook(store_, profile_);
        return call.Done(S_OK);
    }

    MAPISTUB_UNSUPPORTED("IMAPISession", OpenProfileSection, LPMAPIUID, LPCIID, ULONG, LPPROFSECT*)
    STDMETHODIMP GetStatusTable(ULONG flags, LPMAPITABLE* out) override {
        Call call("IMAPISession", Number(), "GetStatusTable", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!out) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        *out = NewStatusTable(store_, profile_);
        return call.Done(S_OK);
    }
    MAPISTUB_UNSUPPORTED("IMAPISession", OpenEntry, ULONG, LPENTRYID, LPCIID, ULONG, ULONG*,
                         LPUNKNOWN*)
    MAPISTUB_UNSUPPORTED("IMAPISession", CompareEntryIDs, ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG,
                         ULONG*)
    MAPISTUB_UNSUPPORTED("IMAPISession", Advise, ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*)
    MAPISTUB_UNSUPPORTED("IMAPISession", Unadvise, ULONG)
    MAPISTUB_UNSUPPORTED("IMAPISession", MessageOptions, ULONG_PTR, ULONG, LPTSTR, LPMESSAGE)
    MAPISTUB_UNSUPPORTED("IMAPISession", QueryDefaultMessageOpt, LPTSTR, ULONG, ULONG*,
                         LPSPropValue*)
    MAPISTUB_UNSUPPORTED("IMAPISession", EnumAdrTypes, ULONG, ULONG*, LPTSTR**)
    MAPISTUB_UNSUPPORTED("IMAPISession", QueryIdentity, ULONG*, LPENTRYID*)

    STDMETHODIMP Logoff(ULONG_PTR ui, ULONG flags, ULONG) override {
        Call call("IMAPISession", Number(), "Logoff", Hex(ui) + "," + Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        Guard guard(StateLock());
        if (!loggedOff_) WriteStore(*store_, false);
        loggedOff_ = true;
        if (sharedSession == this) sharedSession = nullptr;
        return call.Done(S_OK);
    }

    MAPISTUB_UNSUPPORTED("IMAPISession", SetDefaultStore, ULONG, ULONG, LPENTRYID)
    STDMETHODIMP AdminServices(ULONG flags, LPSERVICEADMIN* out) override {
        Call call("IMAPISession", Number(), "AdminServices", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!out) return call.Done(MAPI_E_INVALID_PARAMETER);
        *out = NewServiceAdmin(store_, profile_);
        return call.Done(S_OK);
    }
    MAPISTUB_UNSUPPORTED("IMAPISession", ShowForm, ULONG_PTR, LPMDB, LPMAPIFOLDER, LPCIID, ULONG,
                         LPMESSAGE, ULONG, ULONG, ULONG, ULONG, LPTSTR)
    MAPISTUB_UNSUPPORTED("IMAPISession", PrepareForm, LPCIID, LPMESSAGE, ULONG*)

protected:
    bool Answers(REFIID iid) const override { return iid == IID_IMAPISession; }

private:
    std::shared_ptr<Store> store_;
    std::string profile_;
    bool loggedOff_ = false;
};

// The profile the logon asks for, or "" with the result that refuses it.
std::string ChooseProfile(Store& store, LPSTR name, ULONG flags, HRESULT& hr) {
    hr = S_OK;
    if (name && *name) {
        if (Profile* p = store.FindProfile(name)) return p->name;
        hr = MAPI_E_LOGON_FAILED;
        return "";
    }
    if (flags & MAPI_USE_DEFAULT)
        for (const Profile& p : store.profiles)
            if (p.isDefault) return p.name;
    hr = MAPI_E_LOGON_FAILED;
    if (!(flags & MAPI_LOGON_UI)) return "";
    std::string script = Script("logon-ui");
    if (script == "cancel") {
        hr = MAPI_E_USER_CANCEL;
        return "";
    }
    if (script == "fail") return "";
    if (script.rfind("profile=", 0) == 0) {
        Profile* p = store.FindProfile(script.substr(8));
        hr = p ? S_OK : MAPI_E_LOGON_FAILED;
        return p ? p->name : "";
    }
    if (store.profiles.empty()) return "";
    hr = S_OK;
    return store.profiles.front().name;
}

class ProfAdmin final : public ComObject<IProfAdmin> {
public:
    ProfAdmin() : ComObject(ObjKind::kAdmin) {}

    MAPISTUB_GETLASTERROR

    STDMETHODIMP GetProfileTable(ULONG flags, LPMAPITABLE* out) override {
        Call call("IProfAdmin", Number(), "GetProfileTable", Hex(flags));
        if (call.Faulted()) return *call.Faulted();
        if (!out) return call.Done(MAPI_E_INVALID_PARAMETER);
        HRESULT hr;
        std::shared_ptr<Store> store = OpenStore(hr);
        if (!store) return call.Done(hr);
        *out = NewProfileTable(store);
        return call.Done(S_OK);
    }

    MAPISTUB_UNSUPPORTED("IProfAdmin", CreateProfile, LPTSTR, LPTSTR, ULONG_PTR, ULONG)
    MAPISTUB_UNSUPPORTED("IProfAdmin", DeleteProfile, LPTSTR, ULONG)
    MAPISTUB_UNSUPPORTED("IProfAdmin", ChangeProfilePassword, LPTSTR, LPTSTR, LPTSTR, ULONG)
    MAPISTUB_UNSUPPORTED("IProfAdmin", CopyProfile, LPTSTR, LPTSTR, LPTSTR, ULONG_PTR, ULONG)
    MAPISTUB_UNSUPPORTED("IProfAdmin", RenameProfile, LPTSTR, LPTSTR, LPTSTR, ULONG_PTR, ULONG)
    MAPISTUB_UNSUPPORTED("IProfAdmin", SetDefaultProfile, LPTSTR, ULONG)
    MAPISTUB_UNSUPPORTED("IProfAdmin", AdminServices, LPTSTR, LPTSTR, ULONG_PTR, ULONG,
                         LPSERVICEADMIN*)

protected:
    bool Answers(REFIID iid) const override { return iid == IID_IProfAdmin; }
};

} // namespace
} // namespace mapistub

using namespace mapistub;

extern "C" HRESULT WINAPI MAPIInitialize(LPVOID lpMapiInit) {
    ReadEnvironment();
    Call call("", 0, "MAPIInitialize", lpMapiInit ? "init" : "null");
    if (call.Faulted()) return *call.Faulted();
    auto init = static_cast<const MAPIINIT_0*>(lpMapiInit);
    if (init && init->ulVersion != 0) return call.Done(MAPI_E_UNKNOWN_FLAGS);
    Guard guard(StateLock());
    Counters().initCount = ++initBalance;
    return call.Done(S_OK);
}

extern "C" void WINAPI MAPIUninitialize(void) {
    Guard guard(StateLock());
    if (initBalance == 0) {
        Log("MAPIUninitialize() misuse: not initialised");
        return;
    }
    Counters().initCount = --initBalance;
    Log("MAPIUninitialize()");
    if (initBalance > 0) return;
    CloseStore();
    DestroyNotificationWindow();
    const MAPISTUB_COUNTERS& c = Counters();
    Log("leaks: buffers=" + std::to_string(c.liveBuffers) + " objects=" +
        std::to_string(c.liveObjects) + " connections=" + std::to_string(c.adviseConnections) +
        " bookmarks=" + std::to_string(c.liveBookmarks));
}

extern "C" HRESULT WINAPI MAPILogonEx(ULONG_PTR ulUIParam, LPSTR lpszProfileName,
                                      LPSTR lpszPassword, ULONG ulFlags,
                                      LPMAPISESSION* lppSession) {
    (void)lpszPassword;
    Call call("", 0, "MAPILogonEx",
              Hex(ulUIParam) + "," + Quoted(lpszProfileName) + "," + Hex(ulFlags),
              {std::string("profile:") + (lpszProfileName ? lpszProfileName : "")});
    if (call.Faulted()) return *call.Faulted();
    if (!lppSession) return call.Done(MAPI_E_INVALID_PARAMETER);
    *lppSession = nullptr;
    {
        Guard guard(StateLock());
        if (initBalance == 0) return call.Done(MAPI_E_NOT_INITIALIZED);
    }
    if (ulFlags & MAPI_UNICODE) return call.Done(MAPI_E_BAD_CHARWIDTH);
    if (!(ulFlags & MAPI_EXTENDED)) return call.Done(MAPI_E_INVALID_PARAMETER);
    Guard guard(StateLock());
    // Without MAPI_NEW_SESSION a shared session is taken whatever profile is named.
    if (sharedSession && !(ulFlags & MAPI_NEW_SESSION)) {
        sharedSession->AddRef();
        *lppSession = sharedSession;
        return call.Done(S_OK);
    }
    HRESULT hr;
    std::shared_ptr<Store> store = OpenStore(hr);
    if (!store) return call.Done(hr == MAPI_E_CORRUPT_DATA ? hr : MAPI_E_LOGON_FAILED);
    std::string profile = ChooseProfile(*store, lpszProfileName, ulFlags, hr);
    if (FAILED(hr)) return call.Done(hr);
    auto* session = new Session(store, profile);
    if (ulFlags & MAPI_ALLOW_OTHERS) sharedSession = session;
    *lppSession = session;
    return call.Done(S_OK);
}

extern "C" HRESULT WINAPI MAPIAdminProfiles(ULONG ulFlags, LPPROFADMIN* lppProfAdmin) {
    Call call("", 0, "MAPIAdminProfiles", Hex(ulFlags));
    if (call.Faulted()) return *call.Faulted();
    if (!lppProfAdmin) return call.Done(MAPI_E_INVALID_PARAMETER);
    *lppProfAdmin = new ProfAdmin;
    return call.Done(S_OK);
}
