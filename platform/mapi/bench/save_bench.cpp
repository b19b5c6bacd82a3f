// Saves 10,000 new entries into a personal book and deletes them again, in a book of 1,000 and
// in one of 100,000 entries, with a contents table open as the address book's tab would have;
// prints entries per second and the ratio of the time per entry between the two sizes.
#include <cstdio>
#include <string>
#include <vector>

#include "benchkit.h"
#include "fixturegen.h"

namespace {

using benchkit::Check;
using benchkit::Now;

constexpr int kEntries = 10000;

struct Rates {
    double save = 0, remove = 0; // microseconds per entry
};

std::string Template(IABContainer* book) {
    SizedSPropTagArray(1, tags) = {1, {PR_DEF_CREATE_MAILUSER}};
    SPropValue* props = nullptr;
    ULONG count = 0;
    std::string id;
    if (Check(book->GetProps(reinterpret_cast<SPropTagArray*>(&tags), 0, &count, &props),
              "GetProps"))
        id.assign(reinterpret_cast<const char*>(props[0].Value.bin.lpb), props[0].Value.bin.cb);
    MAPIFreeBuffer(props);
    return id;
}

bool Measure(int size, Rates& rates) {
    benchkit::Session session("mapisave-" + std::to_string(size),
                              mapigen::BigBookFixture(size, "personal"));
    IMAPITable* table = nullptr;
    if (!session.Logon() || !Check(session.Book()->GetContentsTable(0, &table), "table"))
        return false;
    IABContainer* book = session.Book();
    std::string model = Template(book);
    std::vector<std::string> ids;
    double t0 = Now();
    for (int i = 0; i < kEntries; ++i) {
        IMAPIProp* entry = nullptr;
        if (!Check(book->CreateEntry(ULONG(model.size()), reinterpret_cast<ENTRYID*>(model.data()),
                                     0, &entry),
                   "CreateEntry"))
            return false;
        std::string name = "Saved " + std::to_string(i);
        SPropValue values[2] = {};
        values[0].ulPropTag = PR_DISPLAY_NAME_A;
        values[0].Value.lpszA = name.data();
        values[1].ulPropTag = PR_EMAIL_ADDRESS_A;
        values[1].Value.lpszA = const_cast<LPSTR>("saved@example.com");
        SizedSPropTagArray(1, tags) = {1, {PR_ENTRYID}};
        SPropValue* eid = nullptr;
        ULONG count = 0;
        bool ok = Check(entry->SetProps(2, values, nullptr), "SetProps") &&
                  Check(entry->SaveChanges(0), "SaveChanges") &&
                  Check(entry->GetProps(reinterpret_cast<SPropTagArray*>(&tags), 0, &count, &eid),
                        "GetProps");
        if (ok)
            ids.emplace_back(reinterpret_cast<const char*>(eid[0].Value.bin.lpb),
                             eid[0].Value.bin.cb);
        MAPIFreeBuffer(eid);
        entry->Release();
        if (!ok) return false;
    }
    double t1 = Now();
    for (std::string& id : ids) {
        SBinary bin{ULONG(id.size()), reinterpret_cast<BYTE*>(id.data())};
        ENTRYLIST list{1, &bin};
        if (!Check(book->DeleteEntries(&list, 0), "DeleteEntries")) return false;
    }
    double t2 = Now();
    table->Release();
    rates.save = (t1 - t0) / kEntries;
    rates.remove = (t2 - t1) / kEntries;
    return true;
}

} // namespace

int main() {
    Rates small, large;
    if (!Measure(1000, small) || !Measure(100000, large)) return 1;
    for (auto [size, r] : {std::pair{1000, small}, std::pair{100000, large}})
        std::printf("%7d entries: %8.0f saves/s  %8.0f deletes/s\n", size, 1e6 / r.save,
                    1e6 / r.remove);
    std::printf("ratio 100,000 / 1,000 of the time per entry: saves %.2f, deletes %.2f, together "
                "%.2f (aim: at most 1.5)\n",
                large.save / small.save, large.remove / small.remove,
                (large.save + large.remove) / (small.save + small.remove));
    return 0;
}
