// Shared helpers of the MAPI session, container and initialisation tests: a MAPI store
// seeded from a fixture, the stand-in's counters and a library state with preferences.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>
#include <mapix.h>

#include <string>
#include <vector>

#include "coretest.h"
#include "mapistub_test.h"
#include "MPIDLG.h"
#include "wintestkit.h"

namespace mapifixture {

// A book of every kind: a personal book, the shared book under its usual name, a generic book
// with its own provider id, and a hierarchy row that is no container.
extern const char* const kBooks;

// A store of its own, seeded from a fixture and made the store of the next logon; the fault
// switches are cleared at both ends.
class Store {
public:
    explicit Store(const char* lpszFixture = kBooks);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    const std::string& Path() const { return dir_.Path(); }

private:
    testkit::TempDir dir_;
};

MAPISTUB_COUNTERS Counters();

// The call log's records that contain the text, in order.
std::vector<std::string> LogLines(const char* lpszContaining);

// Message boxes of this process, counted from the fixture's start.
class Boxes {
public:
    std::vector<testkit::MessageBoxRecord> Wait(size_t expected, DWORD timeoutMs = 3000);
    std::vector<testkit::MessageBoxRecord> Now() const;
    // The button the next box gets pressed (by id); IDOK or IDCANCEL once the script is used up.
    void Answer(int buttonId) { watcher_.Answer(buttonId); }

private:
    testkit::MessageBoxWatcher watcher_;
    size_t seen_ = 0;
};

} // namespace mapifixture

namespace mapifixture {

// Preferences started, with no stored profile, so that logons use MAPI's default profile.
class Preferences {
public:
    Preferences();
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;
    testkit::RegistryFixture& Registry() { return registry_; }
    void StoreProfile(const char* lpszProfile);

    static constexpr const char* kRoot = "Software\\Tavrin\\Address Book\\8";

private:
    testkit::RegistryFixture registry_;
};

} // namespace mapifixture

namespace mapifixture {

// The display name of a row, "" without one.
std::string DisplayName(const SRow& row);

// A book of the session opened by name as the dialog's tabs hold one; released at the end.
class Book {
public:
    explicit Book(const char* lpszName);
    ~Book();
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;
    const ABACCESS* operator&() const { return &access_; }
    ABACCESS& Access() { return access_; }

    // The display name of the row at the table's cursor, "" past the end.
    std::string AtCursor() const;
    // An owned row id of the row at index i, or null.
    ABRowId* RowIdAt(LONG i) const;
    // The display names of the book's rows in table order.
    std::vector<std::string> Names() const;

private:
    ABACCESS access_{};
};

} // namespace mapifixture

namespace mapifixture {

// A case over a logged-on MAPI session: the English language library, a store seeded from the
// fixture, preferences without a stored profile and the message boxes watched. The logon is in
// SetUp; TearDown logs off and checks that nothing of MAPI is left.
class Session : public ::testing::Test {
protected:
    explicit Session(const char* lpszFixture) : store_(lpszFixture) {}
    void SetUp() override;
    void TearDown() override;

    coretest::LibraryState state_{"TESKA8EN.DLL"};
    Store store_;
    Preferences preferences_;
    Boxes boxes_;
};

} // namespace mapifixture
