// Shared helpers of the stand-in's tests: a store seeded from a fixture, a logged-on session,
// references released in order, and the leak check after the last MAPIUninitialize.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>
#include <mapidefs.h>
#include <mapiguid.h>
#include <mapinls.h>
#include <mapitags.h>
#include <mapiutil.h>
#include <mapix.h>

#include <string>
#include <vector>

#include "mapistub_test.h"
#include "wintestkit.h"

namespace mapitest {

// One COM reference, released at the end of its scope.
template <class T> class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Reset(); }
    void Reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T** Out() {
        Reset();
        return &p_;
    }
    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// A row set freed with FreeProws at the end of its scope.
class Rows {
public:
    Rows() = default;
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    ~Rows() { FreeProws(set_); }
    SRowSet** Out() {
        FreeProws(set_);
        set_ = nullptr;
        return &set_;
    }
    ULONG Size() const { return set_ ? set_->cRows : 0; }
    const SRow& operator[](ULONG i) const { return set_->aRow[i]; }

private:
    SRowSet* set_ = nullptr;
};

inline MAPISTUB_COUNTERS Counters() {
    MAPISTUB_COUNTERS c{};
    c.cbSize = sizeof c;
    MapiStubGetCounters(&c);
    return c;
}

// The value of a tag in a row or property array, or null.
const SPropValue* Find(const SPropValue* props, ULONG count, ULONG tag);
std::string Text(const SPropValue* props, ULONG count, ULONG tag);
std::string Text(const SRow& row, ULONG tag);
std::string Binary(const SPropValue* props, ULONG count, ULONG tag);
std::vector<std::string> LogLines();
bool LogHas(const std::string& part);

// Display names of every row of a table from the cursor on, read one page at a time.
std::vector<std::string> Names(IMAPITable* table, ULONG pageSize = 3);

class MapiTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Seeds the test's own store directory and makes it the store of the next logon.
    void Load(const std::string& fixture);
    HRESULT Logon(const char* profile = nullptr, ULONG flags = 0x8063);
    IABContainer* Root();
    // A book of the session's hierarchy by display name.
    IABContainer* Book(const std::string& name);
    IMAPITable* Contents(const std::string& book);
    std::string BookEntryId(const std::string& name);

    testkit::TempDir dir_;
    Ref<IMAPISession> session_;
    Ref<IAddrBook> addrBook_;
    Ref<IABContainer> root_;
    std::vector<IUnknown*> held_;
    int inits_ = 0;
};

} // namespace mapitest

namespace mapitest {

// Two profiles; a personal book in both, one in no hierarchy; the shared book under another
// name; generic books with and without a provider id in their rows; a row that is no book.
inline const char* kBooksFixture = R"(mapistub-fixture 1
profile "Work" default
profile "Home"
service "Work" "Address Book Service" dll="VELKI8.DLL"
book pab personal "Personal Address Book" profiles="Work,Home"
book hidden personal "Old Book" profiles=none kind=7
book sab shared "Company Directory" profiles="Work"
book gen generic "Contacts" profiles="Work" providerid=absent
book ro generic:00112233445566778899AABBCCDDEEFF "Archive" profiles="Work" readonly
hrow "Work" after=sab
    0FFE0003 6
    3001001E "Not a book"
entry sab acme company
    3001001E "Acme Ltd"
entry sab carl person
    3001001E "carl Carter"
    3003001E "carl@example.com"
    3002001E "SMTP"
    60020003 1
entry sab ann person
    3001001E "Ann Archer"
    3003001E "ann@example.com"
    3002001E "SMTP"
entry sab team group
    3001001E "Team"
member sab team ann kind=2
member sab team carl
member sab team team kind=4
entry gen zed person
    3001001E "Zed"
entry gen amy person
    3001001E "Amy"
entry pab bob person
    3001001E "Bob"
)";

} // namespace mapitest
