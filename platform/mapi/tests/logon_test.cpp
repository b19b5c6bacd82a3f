#include <cstring>

#include "mapitest.h"

using namespace mapitest;

namespace {

class LogonTest : public MapiTest {
protected:
    void SetUp() override { Load(kBooksFixture); }
};

TEST_F(LogonTest, BeforeInitialisationThereIsNoLogon) {
    IMAPISession* session = nullptr;
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, 0x8063, &session), MAPI_E_NOT_INITIALIZED);
    EXPECT_EQ(session, nullptr);
}

struct LogonCase {
    const char* profile;
    ULONG flags;
    const char* script;
    HRESULT expected;
};

class LogonCases : public LogonTest, public ::testing::WithParamInterface<LogonCase> {};

TEST_P(LogonCases, ChoosesTheProfileOrRefuses) {
    const LogonCase& c = GetParam();
    if (c.script) MapiStubSetScript("logon-ui", c.script);
    EXPECT_EQ(Logon(c.profile, c.flags), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, LogonCases,
    ::testing::Values(LogonCase{"Home", 0x8022, nullptr, S_OK},
                      LogonCase{"home", 0x8022, nullptr, S_OK},
                      LogonCase{"Gone", 0x8022, nullptr, MAPI_E_LOGON_FAILED},
                      LogonCase{nullptr, 0x8063, nullptr, S_OK},
                      LogonCase{nullptr, 0x8022, nullptr, MAPI_E_LOGON_FAILED},
                      LogonCase{nullptr, 0x8023, "cancel", MAPI_E_USER_CANCEL},
                      LogonCase{nullptr, 0x8023, "fail", MAPI_E_LOGON_FAILED},
                      LogonCase{nullptr, 0x8023, "profile=Home", S_OK},
                      LogonCase{"Work", 0x80008022, nullptr, MAPI_E_BAD_CHARWIDTH},
                      LogonCase{"Work", 0x8002, nullptr, MAPI_E_INVALID_PARAMETER}));

TEST_F(LogonTest, TheLogShowsAMissingProfileThenTheDefault) {
    EXPECT_EQ(Logon("Gone", 0x8022), MAPI_E_LOGON_FAILED);
    EXPECT_EQ(Logon(nullptr, 0x8063), S_OK);
    EXPECT_TRUE(LogHas("MAPILogonEx(00000000,\"Gone\",00008022) -> 80040111"));
    EXPECT_TRUE(LogHas("MAPILogonEx(00000000,null,00008063) -> 00000000"));
}

TEST_F(LogonTest, FaultSwitchesRefuseTheLogonAndTheAddressBook) {
    MapiStubSetFault("MAPILogonEx@profile:Work = 0x80004005 times=1");
    EXPECT_EQ(Logon("Work", 0x8022), MAPI_E_CALL_FAILED);
    EXPECT_EQ(Logon("Work", 0x8022), S_OK);
    MapiStubSetFault("IMAPISession::OpenAddressBook = 0x80040111");
    IAddrBook* book = nullptr;
    EXPECT_EQ(session_->OpenAddressBook(0, nullptr, 0, &book), MAPI_E_LOGON_FAILED);
    EXPECT_EQ(book, nullptr);
}

TEST_F(LogonTest, ARefusedLogoffKeepsTheSession) {
    ASSERT_EQ(Logon("Work", 0x8022), S_OK);
    MapiStubSetFault("IMAPISession::Logoff = 0x80004005 times=1");
    EXPECT_EQ(session_->Logoff(0, MAPI_LOGOFF_UI, 0), MAPI_E_CALL_FAILED);
    EXPECT_EQ(session_->Logoff(0, MAPI_LOGOFF_UI, 0), S_OK);
    EXPECT_EQ(Counters().sessions, 1u);
}

TEST_F(LogonTest, UninitialisingTooOftenIsLoggedAndHarmless) {
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    EXPECT_EQ(Counters().initCount, 2);
    MAPIUninitialize();
    MAPIUninitialize();
    MAPIUninitialize();
    EXPECT_EQ(Counters().initCount, 0);
    EXPECT_TRUE(LogHas("MAPIUninitialize() misuse"));
    EXPECT_TRUE(LogHas("leaks: buffers=0 objects=0 connections=0 bookmarks=0"));
}

TEST_F(LogonTest, AnotherProcessHoldingTheStoreRefusesTheLogon) {
    HANDLE lock = CreateFileA(dir_.File("store.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Logon("Work", 0x8022), MAPI_E_LOGON_FAILED);
    CloseHandle(lock);
    EXPECT_EQ(Logon("Work", 0x8022), S_OK);
}

TEST_F(LogonTest, FixturesAreRefusedWhileASessionIsOpen) {
    ASSERT_EQ(Logon("Work", 0x8022), S_OK);
    EXPECT_EQ(MapiStubLoadFixture(kBooksFixture, dir_.Path().c_str()), MAPI_E_CALL_FAILED);
}

TEST_F(LogonTest, TheRootContainerHasOnlySubcontainers) {
    ASSERT_EQ(Logon("Work", 0x8022), S_OK);
    SPropValue* props = nullptr;
    ULONG count = 0;
    ASSERT_EQ(Root()->GetProps(nullptr, 0, &count, &props), S_OK);
    EXPECT_EQ(Find(props, count, PR_CONTAINER_FLAGS)->Value.l, AB_SUBCONTAINERS);
    EXPECT_EQ(Find(props, count, PR_OBJECT_TYPE)->Value.l, MAPI_ABCONT);
    MAPIFreeBuffer(props);
    IMAPITable* contents = nullptr;
    EXPECT_EQ(Root()->GetContentsTable(0, &contents), MAPI_E_NO_SUPPORT);
}

TEST_F(LogonTest, TheHierarchyListsTheProfilesBooksInOrder) {
    ASSERT_EQ(Logon("Work", 0x8022), S_OK);
    Ref<IMAPITable> table;
    ASSERT_EQ(Root()->GetHierarchyTable(0, table.Out()), S_OK);
    ULONG count = 0;
    ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
    Rows rows;
    ASSERT_EQ(table->QueryRows(LONG(count), 0, rows.Out()), S_OK);
    ASSERT_EQ(rows.Size(), 5u);
    const char* names[] = {"Personal Address Book", "Company Directory", "Not a book", "Contacts",
                           "Archive"};
    std::vector<std::string> got;
    for (ULONG i = 0; i < rows.Size(); ++i) got.push_back(Text(rows[i], PR_DISPLAY_NAME_A));
    EXPECT_EQ(got, std::vector<std::string>(std::begin(names), std::end(names)));
    const SRow& personal = rows[0];
    EXPECT_EQ(Binary(personal.lpProps, personal.cValues, PR_AB_PROVIDER_ID),
              std::string("\x94\x29\xD1\x50\x46\xCF\x11\xCF\xB0\x05\x00\x80\x5F\x20\xEC\x55", 16));
    EXPECT_EQ(Find(personal.lpProps, personal.cValues, PR_CONTAINER_FLAGS)->Value.l, 5);
    EXPECT_EQ(Find(personal.lpProps, personal.cValues, PR_DISPLAY_TYPE)->Value.l,
              DT_LOCAL | DT_MODIFIABLE);
    EXPECT_EQ(Find(rows[2].lpProps, rows[2].cValues, PR_OBJECT_TYPE)->Value.l, MAPI_MAILUSER);
    // The generic book's row lacks its provider id; the read-only one is not modifiable.
    EXPECT_EQ(Find(rows[3].lpProps, rows[3].cValues, PR_AB_PROVIDER_ID), nullptr);
    EXPECT_EQ(Find(rows[4].lpProps, rows[4].cValues, PR_CONTAINER_FLAGS)->Value.l, AB_RECIPIENTS);
    EXPECT_EQ(Find(rows[4].lpProps, rows[4].cValues, PR_DISPLAY_TYPE)->Value.l, DT_NOT_SPECIFIC);
    Rows none;
    EXPECT_EQ(table->QueryRows(10, 0, none.Out()), S_OK);
    EXPECT_EQ(none.Size(), 0u);
    ULONG status = 9, type = 9;
    EXPECT_EQ(table->GetStatus(&status, &type), S_OK);
    EXPECT_EQ(type, ULONG(TBLTYPE_DYNAMIC));
}

// The platform may count approximately and answer fewer rows than asked; the quirks make the
// hierarchy do both.
TEST_F(LogonTest, TheHierarchyCanCountLooselyAndAnswerShortPages) {
    ASSERT_EQ(Logon("Work", 0x8022), S_OK);
    MapiStubSetQuirk("table:hierarchy", "rowcount-drift", "2");
    MapiStubSetQuirk("table:hierarchy", "queryrows-cap", "2");
    Ref<IMAPITable> table;
    ASSERT_EQ(Root()->GetHierarchyTable(0, table.Out()), S_OK);
    ULONG count = 0;
    ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, 3u);
    Rows rows;
    for (ULONG expected : {2u, 2u, 1u, 0u}) {
        ASSERT_EQ(table->QueryRows(LONG(count), 0, rows.Out()), S_OK);
        EXPECT_EQ(rows.Size(), expected);
    }
}

TEST_F(LogonTest, WithoutANewSessionASharedSessionIsTaken) {
    MapiStubSetFault("MAPIInitialize = 0x80004005 times=1");
    EXPECT_EQ(MAPIInitialize(nullptr), MAPI_E_CALL_FAILED);
    EXPECT_EQ(Counters().initCount, 0);
    ASSERT_EQ(Logon("Work", MAPI_EXTENDED | MAPI_ALLOW_OTHERS), S_OK);
    Ref<IMAPISession> again, fresh;
    ASSERT_EQ(MAPILogonEx(0, const_cast<LPSTR>("Home"), nullptr, MAPI_EXTENDED, again.Out()), S_OK);
    EXPECT_EQ(again.Get(), session_.Get());
    ASSERT_EQ(MAPILogonEx(0, const_cast<LPSTR>("Home"), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION,
                          fresh.Out()),
              S_OK);
    EXPECT_NE(fresh.Get(), session_.Get());
    EXPECT_EQ(Counters().sessions, 2u);
    EXPECT_EQ(again->Logoff(0, 0, 0), S_OK);
    Ref<IMAPISession> afterLogoff;
    ASSERT_EQ(MAPILogonEx(0, const_cast<LPSTR>("Home"), nullptr, MAPI_EXTENDED, afterLogoff.Out()),
              S_OK);
    EXPECT_NE(afterLogoff.Get(), session_.Get());
    afterLogoff->Logoff(0, 0, 0);
    fresh->Logoff(0, 0, 0);
}

TEST_F(LogonTest, QuirksShapeTheProviderIdOfAHierarchyRow) {
    ASSERT_EQ(Logon("Work", 0x8022), S_OK);
    MapiStubSetQuirk("book:Company Directory", "provider-id-size", "17");
    MapiStubSetQuirk("book:Personal Address Book", "no-provider-id", nullptr);
    Ref<IMAPITable> table;
    ASSERT_EQ(Root()->GetHierarchyTable(0, table.Out()), S_OK);
    Rows rows;
    ASSERT_EQ(table->QueryRows(10, 0, rows.Out()), S_OK);
    EXPECT_EQ(Find(rows[0].lpProps, rows[0].cValues, PR_AB_PROVIDER_ID), nullptr);
    std::string id = Binary(rows[1].lpProps, rows[1].cValues, PR_AB_PROVIDER_ID);
    EXPECT_EQ(id.size(), 17u);
    EXPECT_EQ(id.substr(0, 2), "\x27\x91");
}

TEST_F(LogonTest, FaultsAndQuirksReachTheBookTheyName) {
    ASSERT_EQ(Logon("Work", 0x8022), S_OK);
    std::string contacts = BookEntryId("Contacts"), directory = BookEntryId("Company Directory");
    MapiStubSetFault("IABContainer::OpenEntry@book:Contacts = 0x80040111");
    MapiStubSetFault("IMAPITable::QueryRows@table:hierarchy = 0x8004010F");
    MapiStubSetQuirk("book:Company Directory", "no-contents-table", nullptr);
    ULONG type = 0;
    Ref<IABContainer> book;
    EXPECT_EQ(Root()->OpenEntry(ULONG(contacts.size()), reinterpret_cast<ENTRYID*>(contacts.data()),
                                nullptr, 0, &type, reinterpret_cast<IUnknown**>(book.Out())),
              MAPI_E_LOGON_FAILED);
    ASSERT_EQ(Root()->OpenEntry(ULONG(directory.size()),
                                reinterpret_cast<ENTRYID*>(directory.data()), nullptr, 0, &type,
                                reinterpret_cast<IUnknown**>(book.Out())),
              S_OK);
    Ref<IMAPITable> table;
    EXPECT_EQ(book->GetContentsTable(0, table.Out()), MAPI_E_NO_SUPPORT);
    ASSERT_EQ(Root()->GetHierarchyTable(0, table.Out()), S_OK);
    Rows rows;
    EXPECT_EQ(table->QueryRows(10, 0, rows.Out()), MAPI_E_NOT_FOUND);
}

TEST_F(LogonTest, EachProfileHasItsOwnHierarchy) {
    ASSERT_EQ(Logon("Home", 0x8022), S_OK);
    Ref<IMAPITable> table;
    ASSERT_EQ(Root()->GetHierarchyTable(0, table.Out()), S_OK);
    EXPECT_EQ(Names(table.Get()), std::vector<std::string>{"Personal Address Book"});
}

TEST_F(LogonTest, BooksCarryTheirProviderAndTemplates) {
    ASSERT_EQ(Logon("Work", 0x8022), S_OK);
    struct Expect {
        const char* book;
        std::string provider;
        ULONG templateSize;
        HRESULT result;
    } cases[] = {
        {"Personal Address Book",
         std::string("\x94\x29\xD1\x50\x46\xCF\x11\xCF\xB0\x05\x00\x80\x5F\x20\xEC\x55", 16), 32,
         S_OK},
        {"Company Directory",
         std::string("\x27\x91\xD6\x60\xF1\xD9\x11\xCF\xAB\xB3\x00\xA0\xC9\x0C\x36\xFF", 16), 32,
         S_OK},
        {"Contacts", "GENERIC-AB-PROV1", 24, S_OK},
        {"Archive",
         std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16), 0,
         MAPI_W_ERRORS_RETURNED},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.book);
        IABContainer* book = Book(c.book);
        ASSERT_NE(book, nullptr);
        SizedSPropTagArray(3, tags) = {
            3, {PR_AB_PROVIDER_ID, PR_DEF_CREATE_MAILUSER, PR_DISPLAY_NAME_A}};
        SPropValue* props = nullptr;
        ULONG count = 0;
        EXPECT_EQ(book->GetProps(reinterpret_cast<SPropTagArray*>(&tags), 0, &count, &props),
                  c.result);
        ASSERT_EQ(count, 3u);
        EXPECT_EQ(Binary(props, count, PR_AB_PROVIDER_ID), c.provider);
        EXPECT_EQ(Text(props, count, PR_DISPLAY_NAME_A), c.book);
        if (c.templateSize)
            EXPECT_EQ(props[1].Value.bin.cb, c.templateSize);
        else
            EXPECT_EQ(props[1].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_DEF_CREATE_MAILUSER)));
        MAPIFreeBuffer(props);
    }
}

TEST_F(LogonTest, ABookInNoHierarchyOpensByItsEntryId) {
    ASSERT_EQ(Logon("Work", 0x8022), S_OK);
    // Book number 2 of the personal provider, creation kind 7.
    std::string eid = BookEntryId("Personal Address Book");
    ULONG kind = 7, number = 2;
    std::memcpy(eid.data() + 24, &kind, 4);
    std::memcpy(eid.data() + 28, &number, 4);
    Ref<IABContainer> book;
    ULONG type = 0;
    ASSERT_EQ(Root()->OpenEntry(ULONG(eid.size()), reinterpret_cast<ENTRYID*>(eid.data()), nullptr,
                                MAPI_MODIFY, &type, reinterpret_cast<IUnknown**>(book.Out())),
              S_OK);
    SPropValue* props = nullptr;
    ULONG count = 0;
    ASSERT_EQ(book->GetProps(nullptr, 0, &count, &props), S_OK);
    EXPECT_EQ(Text(props, count, PR_DISPLAY_NAME_A), "Old Book");
    MAPIFreeBuffer(props);
}

TEST_F(LogonTest, EntriesOpenThroughTheirBookWithTheirKind) {
    ASSERT_EQ(Logon("Work", 0x8022), S_OK);
    IMAPITable* table = Contents("Company Directory");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(Names(table),
              (std::vector<std::string>{"Acme Ltd", "Ann Archer", "carl Carter", "Team"}));
    ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    Rows rows;
    ASSERT_EQ(table->QueryRows(4, 0, rows.Out()), S_OK);
    IABContainer* book = Book("Company Directory");
    const ULONG expectedType[] = {MAPI_MAILUSER, MAPI_MAILUSER, MAPI_MAILUSER, MAPI_DISTLIST};
    const ULONG kindWord[] = {4, 6, 6, 2};
    for (ULONG i = 0; i < rows.Size(); ++i) {
        std::string eid = Binary(rows[i].lpProps, rows[i].cValues, PR_ENTRYID);
        ASSERT_EQ(eid.size(), 32u);
        ULONG word = 0;
        std::memcpy(&word, eid.data() + 24, 4);
        EXPECT_EQ(word, kindWord[i]);
        Ref<IMAPIProp> entry;
        ULONG type = 0;
        ASSERT_EQ(book->OpenEntry(ULONG(eid.size()), reinterpret_cast<ENTRYID*>(eid.data()),
                                  &IID_IMAPIProp, 0, &type,
                                  reinterpret_cast<IUnknown**>(entry.Out())),
                  S_OK);
        EXPECT_EQ(type, expectedType[i]);
        SPropValue* props = nullptr;
        ULONG count = 0;
        ASSERT_EQ(entry->GetProps(nullptr, 0, &count, &props), S_OK);
        EXPECT_EQ(Text(props, count, PR_DISPLAY_NAME_A), Text(rows[i], PR_DISPLAY_NAME_A));
        EXPECT_EQ(Binary(props, count, PR_RECORD_KEY), eid);
        MAPIFreeBuffer(props);
        IUnknown* wrong = nullptr;
        EXPECT_EQ(book->OpenEntry(ULONG(eid.size()), reinterpret_cast<ENTRYID*>(eid.data()),
                                  i == 3 ? &IID_IMailUser : &IID_IDistList, 0, &type, &wrong),
                  MAPI_E_INTERFACE_NOT_SUPPORTED);
    }
}

TEST_F(LogonTest, EntryIdsThatOpenNothingSayWhy) {
    ASSERT_EQ(Logon("Work", 0x8022), S_OK);
    IABContainer* book = Book("Company Directory");
    std::string eid = BookEntryId("Company Directory");
    ULONG kind = 6, missing = 999;
    std::memcpy(eid.data() + 24, &kind, 4);
    std::memcpy(eid.data() + 28, &missing, 4);
    std::string foreign = eid;
    foreign[5] ^= 0x55;
    std::string personal = BookEntryId("Personal Address Book");
    std::memcpy(personal.data() + 24, &kind, 4);
    struct {
        std::string id;
        HRESULT expected;
    } cases[] = {{eid, MAPI_E_NOT_FOUND},
                 {eid.substr(0, 30), MAPI_E_INVALID_ENTRYID},
                 {foreign, MAPI_E_UNKNOWN_ENTRYID},
                 {personal, MAPI_E_UNKNOWN_ENTRYID}};
    for (auto& c : cases) {
        IUnknown* object = nullptr;
        ULONG type = 0;
        EXPECT_EQ(book->OpenEntry(ULONG(c.id.size()), reinterpret_cast<ENTRYID*>(c.id.data()),
                                  nullptr, 0, &type, &object),
                  c.expected);
        EXPECT_EQ(object, nullptr);
    }
}

TEST_F(LogonTest, AGroupListsItsMembershipsWithTheirRecipientKind) {
    ASSERT_EQ(Logon("Work", 0x8022), S_OK);
    IMAPITable* table = Contents("Company Directory");
    SPropValue name{};
    name.ulPropTag = PR_DISPLAY_NAME_A;
    name.Value.lpszA = const_cast<LPSTR>("Team");
    SRestriction r{};
    r.rt = RES_PROPERTY;
    r.res.resProperty = {RELOP_EQ, PR_DISPLAY_NAME_A, &name};
    ASSERT_EQ(table->FindRow(&r, BOOKMARK_BEGINNING, 0), S_OK);
    Rows rows;
    ASSERT_EQ(table->QueryRows(1, 0, rows.Out()), S_OK);
    std::string eid = Binary(rows[0].lpProps, rows[0].cValues, PR_ENTRYID);
    Ref<IDistList> group;
    ULONG type = 0;
    ASSERT_EQ(Book("Company Directory")
                  ->OpenEntry(ULONG(eid.size()), reinterpret_cast<ENTRYID*>(eid.data()),
                              &IID_IDistList, 0, &type, reinterpret_cast<IUnknown**>(group.Out())),
              S_OK);
    Ref<IMAPITable> members;
    ASSERT_EQ(group->GetContentsTable(0, members.Out()), S_OK);
    Rows all;
    ASSERT_EQ(members->QueryRows(10, 0, all.Out()), S_OK);
    ASSERT_EQ(all.Size(), 3u);
    const char* names[] = {"Ann Archer", "carl Carter", "Team"};
    const LONG kinds[] = {2, 0, 4};
    for (ULONG i = 0; i < 3; ++i) {
        EXPECT_EQ(Text(all[i], PR_DISPLAY_NAME_A), names[i]);
        const SPropValue* kind = Find(all[i].lpProps, all[i].cValues, 0x60050003);
        EXPECT_EQ(kind ? kind->Value.l : 0, kinds[i]);
    }
    // The group holds itself: its own id opens the group through it.
    Ref<IUnknown> self;
    EXPECT_EQ(group->OpenEntry(ULONG(eid.size()), reinterpret_cast<ENTRYID*>(eid.data()),
                               &IID_IDistList, 0, &type, self.Out()),
              S_OK);
}

TEST_F(LogonTest, CompareEntryIdsIgnoresTheFlagBytes) {
    ASSERT_EQ(Logon("Work", 0x8022), S_OK);
    std::string a = BookEntryId("Company Directory"), b = a, other = BookEntryId("Contacts");
    b[0] = 0x7F;
    ULONG same = 0;
    auto id = [](std::string& s) { return reinterpret_cast<ENTRYID*>(s.data()); };
    EXPECT_EQ(addrBook_->CompareEntryIDs(32, id(a), 32, id(b), 0, &same), S_OK);
    EXPECT_TRUE(same);
    EXPECT_EQ(addrBook_->CompareEntryIDs(32, id(a), 24, id(other), 0, &same), S_OK);
    EXPECT_FALSE(same);
    std::string unknown = a;
    unknown[4] = 0;
    EXPECT_EQ(addrBook_->CompareEntryIDs(32, id(a), 32, id(unknown), 0, &same),
              MAPI_E_UNKNOWN_ENTRYID);
}

TEST_F(LogonTest, ProfileAdministrationListsTheProfiles) {
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ++inits_;
    Ref<IProfAdmin> admin;
    ASSERT_EQ(MAPIAdminProfiles(0, admin.Out()), S_OK);
    Ref<IMAPITable> table;
    ASSERT_EQ(admin->GetProfileTable(0, table.Out()), S_OK);
    Rows rows;
    ASSERT_EQ(table->QueryRows(10, 0, rows.Out()), S_OK);
    ASSERT_EQ(rows.Size(), 2u);
    EXPECT_EQ(Text(rows[0], PR_DISPLAY_NAME_A), "Work");
    EXPECT_TRUE(Find(rows[0].lpProps, rows[0].cValues, PR_DEFAULT_PROFILE)->Value.b);
    EXPECT_FALSE(Find(rows[1].lpProps, rows[1].cValues, PR_DEFAULT_PROFILE)->Value.b);
    ULONG connection = 0;
    EXPECT_EQ(table->Advise(fnevTableModified, nullptr, &connection), MAPI_E_NO_SUPPORT);
}

} // namespace
