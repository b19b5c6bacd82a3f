// What the stand-in's benchmarks share: a clock, a checked call, a logon to a store made from a
// fixture, and the first book of its hierarchy.
#pragma once

#include <windows.h>

#include <mapidefs.h>
#include <mapitags.h>
#include <mapiutil.h>
#include <mapix.h>

#include <cstdio>
#include <string>

#include "mapistub_test.h"
#include "testkit.h"

namespace benchkit {

// Microseconds on the performance counter.
inline double Now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) * 1e6 / double(frequency.QuadPart);
}

inline bool Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) std::fprintf(stderr, "%s failed: %08lX\n", what, ULONG(hr));
    return SUCCEEDED(hr);
}

// A logged-on session over a store seeded from the fixture in a scratch directory named after
// FOLDER; everything is released, MAPI uninitialised and the directory removed at the end.
class Session {
public:
    Session(const std::string& folder, const std::string& fixture) : dir_(folder + "-") {
        seeded_ =
            Check(MapiStubLoadFixture(fixture.c_str(), dir_.Path().c_str()), "MapiStubLoadFixture");
        MapiStubLogEnable(FALSE);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { Logoff(); }

    // Logs on and opens the first book of the hierarchy.
    bool Logon() {
        MAPIInitialize(nullptr);
        ULONG type = 0;
        IMAPITable* hierarchy = nullptr;
        SRowSet* rows = nullptr;
        bool ok = seeded_ &&
                  Check(MAPILogonEx(0, nullptr, nullptr, 0x8063, &session_), "MAPILogonEx") &&
                  Check(session_->OpenAddressBook(0, nullptr, 0, &addrBook_), "OpenAddressBook") &&
                  Check(addrBook_->OpenEntry(0, nullptr, nullptr, 0, &type,
                                             reinterpret_cast<IUnknown**>(&root_)),
                        "root") &&
                  Check(root_->GetHierarchyTable(0, &hierarchy), "GetHierarchyTable") &&
                  Check(hierarchy->QueryRows(1, 0, &rows), "QueryRows") && rows->cRows == 1;
        for (ULONG i = 0; ok && i < rows->aRow[0].cValues; ++i)
            if (rows->aRow[0].lpProps[i].ulPropTag == PR_ENTRYID) {
                const SBinary& eid = rows->aRow[0].lpProps[i].Value.bin;
                bookId_.assign(reinterpret_cast<const char*>(eid.lpb), eid.cb);
            }
        FreeProws(rows);
        if (hierarchy) hierarchy->Release();
        ok = ok && Check(root_->OpenEntry(ULONG(bookId_.size()),
                                          reinterpret_cast<ENTRYID*>(bookId_.data()), nullptr,
                                          MAPI_MODIFY, &type, reinterpret_cast<IUnknown**>(&book_)),
                         "OpenEntry");
        return ok;
    }

    void Logoff() {
        for (IUnknown** p :
             {reinterpret_cast<IUnknown**>(&book_), reinterpret_cast<IUnknown**>(&root_),
              reinterpret_cast<IUnknown**>(&addrBook_)})
            if (*p) (*p)->Release(), *p = nullptr;
        if (session_) {
            session_->Logoff(0, 0, 0);
            session_->Release();
            session_ = nullptr;
            MAPIUninitialize();
        }
    }

    IAddrBook* AddrBook() const { return addrBook_; }
    IABContainer* Book() const { return book_; }
    const std::string& BookId() const { return bookId_; }

private:
    testkit::TempDir dir_;
    bool seeded_ = false;
    IMAPISession* session_ = nullptr;
    IAddrBook* addrBook_ = nullptr;
    IABContainer* root_ = nullptr;
    IABContainer* book_ = nullptr;
    std::string bookId_;
};

} // namespace benchkit
