#include "admin.h"

#include <mapiutil.h>

#include <cstring>

#include "fixture.h"
#include "runtime.h"
#include "table.h"

namespace mapistub {
namespace {

constexpr ULONG kTagResourceType = 0x3E030003;
constexpr ULONG kTagProviderDisplay = 0x3006001E;
constexpr ULONG kTagStatusCode = 0x3E040003;
constexpr ULONG kTagServiceName = 0x3D09001E;
constexpr ULONG kTagServiceUid = 0x3D0C0102;
constexpr ULONG kTagServiceDll = 0x3D0A001E;
constexpr ULONG kTagResourceFlags = 0x30090003;
constexpr ULONG kTagGivenName = 0x3A06001E;
constexpr ULONG kTagSurname = 0x3A11001E;
constexpr ULONG kResourceAbProvider = 35;
constexpr ULONG kResourceAb = 34;
constexpr ULONG kResourceSubsystem = 39;
// The maker's address-book service, known by its library's name.
constexpr const char* kVelki8Dll = "VELKI8.DLL";

// A table whose rows were fixed when it was made.
class FixedSource final : public RowSource {
public:
    FixedSource(const char* kind, std::vector<ULONG> columns, std::vector<std::vector<Prop>> rows)
        : kind_(kind), columns_(std::move(columns)) {
        std::vector<RowPtr> made;
        for (auto& props : rows) {
            ULONG n = ULONG(made.size() + 1);
            props.insert(props.begin(), BinaryProp(PR_INSTANCE_KEY, InstanceKey(n, 0)));
            made.push_back(FixedRow(std::move(props), n, n));
        }
        rows_ = RowTree::FromSorted(made);
    }
    RowTree Rows() const override { return rows_; }
    std::vector<ULONG> DefaultColumns() const override { return columns_; }
    bool Live() const override { return false; }
    const char* Kind() const override { return kind_; }

private:
    const char* kind_;
    std::vector<ULONG> columns_;
    RowTree rows_;
};

IMAPITable* FixedTable(std::shared_ptr<Store> store, const char* kind, std::vector<ULONG> columns,
                       std::vector<std::vector<Prop>> rows) {
    return NewTable(std::move(store),
                    std::make_unique<FixedSource>(kind, std::move(columns), std::move(rows)));
}

std::string ProviderName(ProviderKind kind) {
    switch (kind) {
    case ProviderKind::kPersonal:
        return "Personal Address Books";
    case ProviderKind::kShared:
        return "System Addresses";
    default:
        return "Other Address Books";
    }
}

// A display name in the order asked: 1 given name first ("%s %s"), 2 surname first ("%s, %s");
// one part alone is that part.
std::string NameInOrder(const std::string& given, const std::string& surname, LONG order) {
    if (given.empty() || surname.empty()) return given + surname;
    return order == 2 ? surname + ", " + given : given + " " + surname;
}

std::string TextOf(const Entry& entry, ULONG tag) {
    const Prop* p = entry.Find(PROP_ID(tag));
    return p && p->Type() == PT_STRING8 ? p->bytes : "";
}

// The velki8 service re-forms the names of persons still in the other order, in every personal
// book and the shared book, each book's changes committed; `changes` receives them to notify.
bool ReformNames(Store& store, LONG order, std::vector<Changes>& changes) {
    for (const auto& book : store.books) {
        if (!book->Ostrel()) continue;
        BookEdit edit(store, *book);
        for (const auto& [id, entry] : book->entries) {
            if (entry->kind != kKindPerson) continue;
            std::string given = TextOf(*entry, kTagGivenName),
                        surname = TextOf(*entry, kTagSurname);
            std::string wanted = NameInOrder(given, surname, order);
            if (entry->DisplayName() != NameInOrder(given, surname, 3 - order) ||
                entry->DisplayName() == wanted)
                continue;
            auto changed = std::make_shared<Entry>(*entry);
            changed->Set(TextProp(PR_DISPLAY_NAME_A, wanted));
            edit.Put(changed);
        }
        changes.emplace_back();
        if (!edit.Commit(changes.back())) return false;
    }
    return true;
}

class ServiceAdmin final : public ComObject<IMsgServiceAdmin> {
public:
    ServiceAdmin(std::shared_ptr<Store> store, std::string profile)
        : ComObject(ObjKind::kAdmin), store_(std::move(store)), profile_(std::move(profile)) {}

    MAPISTUB_GETLASTERROR

    STDMETHODIMP GetMsgServiceTable(ULONG flags, LPMAPITABLE* out) override {
        Call call("IMsgServiceAdmin", Number(), "GetMsgServiceTable", Hex(flags), Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!out) return call.Done(MAPI_E_INVALID_PARAMETER);
        Guard guard(StateLock());
        std::vector<std::vector<Prop>> rows;
        for (const Service& s : store_->services)
            if (s.profile == profile_)
                rows.push_back({TextProp(PR_DISPLAY_NAME_A, s.displayName),
                                TextProp(kTagServiceName, s.serviceName),
                                BinaryProp(kTagServiceUid, s.uid), TextProp(kTagServiceDll, s.dll),
                                LongProp(kTagResourceFlags, 0)});
        *out = FixedTable(store_, "services",
                          {PR_INSTANCE_KEY, PR_DISPLAY_NAME_A, kTagServiceName, kTagServiceUid,
                           kTagServiceDll, kTagResourceFlags},
                          std::move(rows));
        return call.Done(S_OK);
    }

    STDMETHODIMP ConfigureMsgService(LPMAPIUID uid, ULONG_PTR ui, ULONG flags, ULONG count,
                                     LPSPropValue props) override {
        std::string args =
            HexBytes(uid, uid ? sizeof(MAPIUID) : 0) + "," + Hex(ULONG(ui)) + "," + Hex(flags);
        for (ULONG i = 0; props && i < count; ++i)
            args += "," + Hex(props[i].ulPropTag) + "=" + FormatValue(ToProp(props[i]));
        Call call("IMsgServiceAdmin", Number(), "ConfigureMsgService", args, Scopes());
        if (call.Faulted()) return *call.Faulted();
        if (!uid || (count && !props)) return call.Done(MAPI_E_INVALID_PARAMETER);
        std::vector<Changes> changes;
        HRESULT hr;
        {
            Guard guard(StateLock());
            Service* service = Find(*uid);
            if (!service) return call.Done(MAPI_E_NOT_FOUND);
            if (flags & SERVICE_UI_ALWAYS)
                return call.Done(Script("configure-ui") == "cancel" ? MAPI_E_USER_CANCEL : S_OK);
            hr = Keep(*service, count, props, changes);
        }
        for (const Changes& c : changes) Publish(c);
        return call.Done(hr);
    }

    MAPISTUB_UNSUPPORTED("IMsgServiceAdmin", CreateMsgService, LPTSTR, LPTSTR, ULONG_PTR, ULONG)
    MAPISTUB_UNSUPPORTED("IMsgServiceAdmin", DeleteMsgService, LPMAPIUID)
    MAPISTUB_UNSUPPORTED("IMsgServiceAdmin", CopyMsgService, LPMAPIUID, LPTSTR, LPCIID, LPCIID,
                         LPVOID, ULONG_PTR, ULONG)
    MAPISTUB_UNSUPPORTED("IMsgServiceAdmin", RenameMsgService, LPMAPIUID, ULONG, LPTSTR)
    MAPISTUB_UNSUPPORTED("IMsgServiceAdmin", OpenProfileSection, LPMAPIUID, LPCIID, ULONG,
                         LPPROFSECT*)
    MAPISTUB_UNSUPPORTED("IMsgServiceAdmin", MsgServiceTransportOrder, ULONG, LPMAPIUID, ULONG)
    MAPISTUB_UNSUPPORTED("IMsgServiceAdmin", AdminProviders, LPMAPIUID, ULONG, LPPROVIDERADMIN*)
    MAPISTUB_UNSUPPORTED("IMsgServiceAdmin", SetPrimaryIdentity, LPMAPIUID, ULONG)
    MAPISTUB_UNSUPPORTED("IMsgServiceAdmin", GetProviderTable, ULONG, LPMAPITABLE*)

protected:
    bool Answers(REFIID iid) const override { return iid == IID_IMsgServiceAdmin; }

private:
    std::vector<std::string> Scopes() const { return {"profile:" + profile_}; }

    Service* Find(const MAPIUID& uid) {
        for (Service& s : store_->services)
            if (s.profile == profile_ && std::memcmp(s.uid.data(), &uid, sizeof uid) == 0)
                return &s;
        return nullptr;
    }

    // Properties given to a service are kept with it; the velki8 service checks and follows
    // its name order.
    HRESULT Keep(Service& service, ULONG count, LPSPropValue props, std::vector<Changes>& changes) {
        bool velki8 = service.dll == kVelki8Dll;
        std::optional<LONG> order;
        for (ULONG i = 0; i < count; ++i)
            if (velki8 && PROP_ID(props[i].ulPropTag) == PROP_ID(kTagNameOrder)) {
                if (props[i].ulPropTag != kTagNameOrder ||
                    (props[i].Value.l != 1 && props[i].Value.l != 2))
                    return MAPI_E_INVALID_PARAMETER;
                order = props[i].Value.l;
            }
        std::vector<std::string> lines;
        for (ULONG i = 0; i < count; ++i)
            lines.push_back("serviceprop " + HexBytes(service.uid.data(), 16) + " " +
                            Hex(props[i].ulPropTag) + " " + FormatValue(ToProp(props[i])));
        if (!lines.empty() && !CommitCatalog(*store_, lines)) return MAPI_E_CALL_FAILED;
        for (ULONG i = 0; i < count; ++i) {
            Prop value = ToProp(props[i]);
            std::erase_if(service.props, [&](const Prop& p) { return p.Id() == value.Id(); });
            service.props.push_back(value);
        }
        if (order && !ReformNames(*store_, *order, changes)) return MAPI_E_CALL_FAILED;
        return S_OK;
    }

    std::shared_ptr<Store> store_;
    std::string profile_;
};

} // namespace

IMAPITable* NewProfileTable(std::shared_ptr<Store> store) {
    std::vector<std::vector<Prop>> rows;
    for (const Profile& p : store->profiles)
        rows.push_back(
            {TextProp(PR_DISPLAY_NAME_A, p.name), LongProp(PR_DEFAULT_PROFILE, p.isDefault)});
    return FixedTable(std::move(store), "profiles",
                      {PR_INSTANCE_KEY, PR_DISPLAY_NAME_A, PR_DEFAULT_PROFILE}, std::move(rows));
}

IMAPITable* NewStatusTable(std::shared_ptr<Store> store, const std::string& profile) {
    std::vector<std::vector<Prop>> rows;
    std::vector<ProviderKind> seen;
    for (Book* book : store->Hierarchy(profile))
        if (std::find(seen.begin(), seen.end(), book->provider) == seen.end()) {
            seen.push_back(book->provider);
            std::string name = ProviderName(book->provider);
            rows.push_back({LongProp(kTagResourceType, kResourceAbProvider),
                            TextProp(PR_DISPLAY_NAME_A, name), TextProp(kTagProviderDisplay, name),
                            LongProp(kTagStatusCode, 0)});
        }
    rows.push_back({LongProp(kTagResourceType, kResourceAb),
                    TextProp(PR_DISPLAY_NAME_A, "Address Book"),
                    TextProp(kTagProviderDisplay, "Address Book"), LongProp(kTagStatusCode, 0)});
    // The subsystem comes last on purpose; a fault switch leaves it out.
    if (!Fault("StatusTable::Subsystem", {"profile:" + profile}))
        rows.push_back(
            {LongProp(kTagResourceType, kResourceSubsystem), TextProp(PR_DISPLAY_NAME_A, profile),
             TextProp(kTagProviderDisplay, "MAPI Subsystem"), LongProp(kTagStatusCode, 0)});
    return FixedTable(
        std::move(store), "status",
        {PR_INSTANCE_KEY, kTagResourceType, PR_DISPLAY_NAME_A, kTagProviderDisplay, kTagStatusCode},
        std::move(rows));
}

IMsgServiceAdmin* NewServiceAdmin(std::shared_ptr<Store> store, const std::string& profile) {
    return new ServiceAdmin(std::move(store), profile);
}

} // namespace mapistub
