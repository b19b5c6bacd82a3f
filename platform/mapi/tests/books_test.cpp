// The Ostrel providers' own interfaces: the personal books' list, creation, deletion, renaming
// and copies; user-defined fields (named properties); the refresh of a book changed elsewhere;
// and the profile's service administration and status table.
#include <cstring>

#include "mapitest.h"

using namespace mapitest;

// The layout of a book container with the providers' own methods behind IABContainer. Outside
// an anonymous namespace: the compiler must not take the stand-in's classes for unknown.
struct OstrelBook : IABContainer {
    virtual HRESULT STDMETHODCALLTYPE SaveAs(LPSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBookList(LPMAPITABLE* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved25() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved26() = 0;
    virtual HRESULT STDMETHODCALLTYPE RenameUDF(ULONG propId, LPGUID guid, LPSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteUDF(ULONG propId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved29() = 0;
    virtual HRESULT STDMETHODCALLTYPE Refresh(LPMAPITABLE table) = 0;
};

namespace {

const char* kBooks = R"(mapistub-fixture 1
profile "Work" default
service "Work" "Address Book Service" dll="VELKI8.DLL" uid=0102030405060708090A0B0C0D0E0F10
service "Work" "Other Service" dll="OTHER.DLL" uid=1112131415161718191A1B1C1D1E1F20
book pab personal "Personal Address Book"
book old personal "Old Book" profiles=none kind=7
book sab shared "System Addresses"
book gen generic "Contacts"
book ro generic:00112233445566778899AABBCCDDEEFF "Archive" readonly
named pab 8003 "Hobby"
entry pab acme company
    3001001E "Acme"
entry pab bob person
    3001001E "Bob"
    60020003 1
    80030003 7
entry pab club group
    3001001E "Club"
member pab club bob
entry old ola person
    3001001E "Ola"
entry sab ann person
    3001001E "Ann Archer"
    3A06001E "Ann"
    3A11001E "Archer"
entry sab cy person
    3001001E "Cy"
    3A06001E "Cy"
)";

using NameList = std::vector<std::string>;

const GUID kPersonalBooks = {
    0x9429D150, 0x46CF, 0x11CF, {0xB0, 0x05, 0x00, 0x80, 0x5F, 0x20, 0xEC, 0x55}};
const GUID kBookRefresh = {
    0xCD0CCA90, 0xBB06, 0x11CF, {0xB0, 0x1C, 0x00, 0x80, 0x5F, 0x20, 0xEC, 0x55}};
const GUID kPublicStrings = {
    0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

std::string BookTemplate(const std::string& name, ULONG kind) {
    std::string id(108, '\0');
    std::memcpy(&id[4], "\x94\x29\xD1\x50\x46\xCF\x11\xCF\xB0\x05\x00\x80\x5F\x20\xEC\x55", 16);
    id[20] = 2;
    std::memcpy(&id[24], &kind, 4);
    std::memcpy(&id[28], name.data(), std::min<size_t>(name.size(), 80));
    return id;
}

struct Notes {
    std::vector<ULONG> table;
    std::vector<ULONG> extended;
};

LONG STDAPICALLTYPE RecordNotes(LPVOID context, ULONG count, LPNOTIFICATION notes) {
    auto seen = static_cast<Notes*>(context);
    for (ULONG i = 0; i < count; ++i)
        if (notes[i].ulEventType == fnevExtended)
            seen->extended.push_back(notes[i].info.ext.ulEvent);
        else
            seen->table.push_back(notes[i].info.tab.ulTableEvent);
    return 0;
}

class BookTest : public MapiTest {
protected:
    void SetUp() override {
        Load(kBooks);
        ASSERT_EQ(Logon("Work", 0x8022), S_OK);
    }

    void TearDown() override {
        for (auto& [table, connection] : advised_) table->Unadvise(connection);
        advised_.clear();
        MapiStubPumpNotifications(100);
        MapiTest::TearDown();
    }

    void Again() {
        for (auto& [table, connection] : advised_) table->Unadvise(connection);
        advised_.clear();
        MapiTest::TearDown();
        ASSERT_EQ(Logon("Work", 0x8022), S_OK);
    }

    OstrelBook* Private(IABContainer* book, const GUID& iid = kPersonalBooks) {
        void* out = nullptr;
        EXPECT_EQ(book->QueryInterface(iid, &out), S_OK);
        if (out) held_.push_back(static_cast<IUnknown*>(out));
        return static_cast<OstrelBook*>(out);
    }

    IMAPITable* BookList() {
        IMAPITable* list = nullptr;
        EXPECT_EQ(Private(Book("Personal Address Book"))->GetBookList(&list), S_OK);
        if (list) held_.push_back(list);
        return list;
    }

    NameList Hierarchy() {
        Ref<IMAPITable> table;
        EXPECT_EQ(Root()->GetHierarchyTable(0, table.Out()), S_OK);
        return Names(table.Get());
    }

    void Watch(IMAPITable* table, Notes& notes, ULONG mask = fnevTableModified | fnevExtended) {
        IMAPIAdviseSink *sink = nullptr, *wrapper = nullptr;
        ASSERT_EQ(HrAllocAdviseSink(RecordNotes, &notes, &sink), S_OK);
        ASSERT_EQ(HrThisThreadAdviseSink(sink, &wrapper), S_OK);
        sink->Release();
        ULONG connection = 0;
        ASSERT_EQ(table->Advise(mask, wrapper, &connection), S_OK);
        wrapper->Release();
        advised_.push_back({table, connection});
    }

    HRESULT CreateBook(const std::string& templateId, ULONG flags = CREATE_CHECK_DUP_STRICT,
                       IABContainer* on = nullptr) {
        IMAPIProp* made = nullptr;
        HRESULT hr =
            (on ? on : Book("Personal Address Book"))
                ->CreateEntry(ULONG(templateId.size()),
                              reinterpret_cast<ENTRYID*>(const_cast<char*>(templateId.data())),
                              flags, &made);
        if (made) {
            IABContainer* container = nullptr;
            EXPECT_EQ(made->QueryInterface(IID_IABContainer, reinterpret_cast<void**>(&container)),
                      S_OK);
            if (container) container->Release();
            made->Release();
        }
        return hr;
    }

    HRESULT DeleteIds(IABContainer* book, const std::vector<std::string>& ids) {
        std::vector<SBinary> bins;
        for (const std::string& id : ids)
            bins.push_back(
                {ULONG(id.size()), reinterpret_cast<BYTE*>(const_cast<char*>(id.data()))});
        ENTRYLIST list{ULONG(bins.size()), bins.data()};
        return book->DeleteEntries(&list, 0);
    }

    // GetIDsFromNames for public strings on an object of the book.
    std::vector<ULONG> Ids(IMAPIProp* object, std::vector<const wchar_t*> names, ULONG flags,
                           HRESULT expected) {
        std::vector<MAPINAMEID> ids(names.size());
        std::vector<MAPINAMEID*> list;
        for (size_t i = 0; i < names.size(); ++i) {
            ids[i].lpguid = const_cast<GUID*>(&kPublicStrings);
            ids[i].ulKind = MNID_STRING;
            ids[i].Kind.lpwstrName = const_cast<LPWSTR>(names[i]);
            list.push_back(&ids[i]);
        }
        SPropTagArray* tags = nullptr;
        EXPECT_EQ(object->GetIDsFromNames(ULONG(list.size()), list.data(), flags, &tags), expected);
        std::vector<ULONG> out;
        for (ULONG i = 0; tags && i < tags->cValues; ++i) out.push_back(tags->aulPropTag[i]);
        MAPIFreeBuffer(tags);
        return out;
    }

    std::wstring NameOf(IMAPIProp* object, ULONG tag) {
        SizedSPropTagArray(1, tags) = {1, {tag}};
        SPropTagArray* asked = reinterpret_cast<SPropTagArray*>(&tags);
        ULONG count = 0;
        MAPINAMEID** names = nullptr;
        object->GetNamesFromIDs(&asked, nullptr, 0, &count, &names);
        std::wstring name = names && names[0] ? names[0]->Kind.lpwstrName : L"<none>";
        MAPIFreeBuffer(names);
        return name;
    }

    std::string ReadCatalog() {
        std::string text;
        if (FILE* f = std::fopen(dir_.File("catalog.msj").c_str(), "rb")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
            std::fclose(f);
        }
        return text;
    }

    std::vector<std::pair<IMAPITable*, ULONG>> advised_;
};

TEST_F(BookTest, TheBookListHoldsEveryPersonalBookAndOnlyPersonalBooksAnswerIt) {
    EXPECT_EQ(Names(BookList()), (NameList{"Personal Address Book", "Old Book"}));
    EXPECT_EQ(Hierarchy(),
              (NameList{"Personal Address Book", "System Addresses", "Contacts", "Archive"}));
    void* out = nullptr;
    EXPECT_EQ(Book("System Addresses")->QueryInterface(kPersonalBooks, &out), E_NOINTERFACE);
    EXPECT_EQ(Book("Contacts")->QueryInterface(kBookRefresh, &out), E_NOINTERFACE);
    EXPECT_NE(Private(Book("System Addresses"), kBookRefresh), nullptr);
    MapiStubSetFault("QI:IPersonalBooks = 0x80004002");
    EXPECT_EQ(Book("Personal Address Book")->QueryInterface(kPersonalBooks, &out), E_NOINTERFACE);
}

TEST_F(BookTest, ABookIsCreatedFromTheTemplateAndItsNameMustBeNew) {
    Notes notes;
    IMAPITable* hierarchy = nullptr;
    ASSERT_EQ(Root()->GetHierarchyTable(0, &hierarchy), S_OK);
    held_.push_back(hierarchy);
    Watch(hierarchy, notes);
    ASSERT_EQ(CreateBook(BookTemplate("Work Book", 10)), S_OK);
    EXPECT_EQ(CreateBook(BookTemplate("work BOOK", 10)), MAPI_E_COLLISION);
    EXPECT_EQ(CreateBook(BookTemplate("old book", 7)), MAPI_E_COLLISION)
        << "books outside the hierarchy count too";
    EXPECT_EQ(CreateBook(BookTemplate(std::string(80, 'x'), 10)), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(CreateBook(BookTemplate("", 10)), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(CreateBook(BookTemplate("Odd", 9)), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(
        CreateBook(BookTemplate("Shared", 10), CREATE_CHECK_DUP_STRICT, Book("System Addresses")),
        MAPI_E_INVALID_ENTRYID);
    EXPECT_EQ(MapiStubPumpNotifications(1000), 1u);
    EXPECT_EQ(notes.table, (std::vector<ULONG>{TABLE_CHANGED}));
    Again();
    EXPECT_EQ(Names(BookList()), (NameList{"Personal Address Book", "Old Book", "Work Book"}));
    EXPECT_EQ(Hierarchy().back(), "Work Book");
    std::string id = BookEntryId("Work Book");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id[24], 10);
}

TEST_F(BookTest, ABookIsDeletedThroughItsOwnIdAlone) {
    IABContainer* pab = Book("Personal Address Book");
    IMAPITable* contents = Contents("Personal Address Book");
    std::string own = BookEntryId("Personal Address Book");
    EXPECT_EQ(DeleteIds(pab, {own, own}), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(DeleteIds(Book("System Addresses"), {BookEntryId("System Addresses")}),
              MAPI_E_NO_ACCESS);
    ASSERT_EQ(DeleteIds(pab, {own}), S_OK);
    ULONG count = 0;
    SPropValue* props = nullptr;
    EXPECT_EQ(pab->GetProps(nullptr, 0, &count, &props), MAPI_E_OBJECT_DELETED);
    EXPECT_EQ(contents->GetRowCount(0, &count), MAPI_E_OBJECT_DELETED);
    EXPECT_EQ(MapiStubDumpBook("Personal Address Book", dir_.File("dump").c_str()),
              MAPI_E_NOT_FOUND);
    Again();
    EXPECT_EQ(Hierarchy(), (NameList{"System Addresses", "Contacts", "Archive"}));
    EXPECT_EQ(GetFileAttributesA(dir_.File("book-personal-1.msj").c_str()),
              INVALID_FILE_ATTRIBUTES);
}

TEST_F(BookTest, ABookIsRenamedAtOnceThroughItsOwnEntry) {
    OstrelBook* pab = Private(Book("Personal Address Book"));
    std::string own = BookEntryId("Personal Address Book");
    ULONG type = 0;
    IMAPIProp* entry = nullptr;
    ASSERT_EQ(pab->OpenEntry(32, reinterpret_cast<ENTRYID*>(own.data()), &IID_IMAPIProp, 0, &type,
                             reinterpret_cast<IUnknown**>(&entry)),
              S_OK);
    held_.push_back(entry);
    EXPECT_EQ(type, ULONG(MAPI_ABCONT));
    SPropValue name{};
    name.ulPropTag = PR_DISPLAY_NAME_A;
    name.Value.lpszA = const_cast<LPSTR>("OLD BOOK");
    EXPECT_EQ(entry->SetProps(1, &name, nullptr), MAPI_E_COLLISION);
    name.Value.lpszA = const_cast<LPSTR>("");
    EXPECT_EQ(entry->SetProps(1, &name, nullptr), MAPI_E_INVALID_PARAMETER);
    name.Value.lpszA = const_cast<LPSTR>("Mine");
    ASSERT_EQ(entry->SetProps(1, &name, nullptr), S_OK);
    EXPECT_EQ(Hierarchy().front(), "Mine");
    Again();
    EXPECT_EQ(BookEntryId("Mine"), own) << "the book's id does not hold its name";
}

TEST_F(BookTest, SaveAsCopiesTheWholeBookUnderANewName) {
    OstrelBook* pab = Private(Book("Personal Address Book"));
    EXPECT_EQ(pab->SaveAs(const_cast<LPSTR>("old book")), MAPI_E_COLLISION);
    EXPECT_EQ(pab->SaveAs(const_cast<LPSTR>("")), MAPI_E_INVALID_PARAMETER);
    ASSERT_EQ(pab->SaveAs(const_cast<LPSTR>("Copy")), S_OK);
    EXPECT_EQ(Names(BookList()).back(), "Copy");
    IMAPITable* copy = Contents("Copy");
    SizedSPropTagArray(4, columns) = {4, {PR_DISPLAY_NAME_A, 0x60000003, 0x60020003, 0x80030003}};
    ASSERT_EQ(copy->SetColumns(reinterpret_cast<SPropTagArray*>(&columns), 0), S_OK);
    Rows rows;
    ASSERT_EQ(copy->QueryRows(10, 0, rows.Out()), S_OK);
    ASSERT_EQ(rows.Size(), 3u);
    EXPECT_EQ(Text(rows[0], PR_DISPLAY_NAME_A), "Acme");
    EXPECT_EQ(Text(rows[1], PR_DISPLAY_NAME_A), "Bob");
    EXPECT_NE(rows[1].lpProps[1].Value.l, 2) << "new address ids";
    EXPECT_EQ(rows[1].lpProps[2].Value.l, rows[0].lpProps[1].Value.l)
        << "the company link follows the company's copy";
    EXPECT_EQ(rows[1].lpProps[3].Value.l, 7) << "named properties keep their ids";
}

TEST_F(BookTest, NamedPropertiesAreMappedPerBookAndMadeOnAsk) {
    IABContainer* pab = Book("Personal Address Book");
    IABContainer* sab = Book("System Addresses");
    EXPECT_EQ(Ids(pab, {L"Hobby", L"Pet"}, 0, MAPI_W_ERRORS_RETURNED),
              (std::vector<ULONG>{0x80030000, PROP_TAG(PT_ERROR, 0)}));
    std::vector<ULONG> made = Ids(pab, {L"Pet", L"Pet"}, MAPI_CREATE, S_OK);
    EXPECT_EQ(made, (std::vector<ULONG>{0x80040000, 0x80040000}));
    EXPECT_EQ(Ids(sab, {L"Pet"}, MAPI_CREATE, S_OK), (std::vector<ULONG>{0x80000000}))
        << "each book has its own ids";
    EXPECT_EQ(Ids(Book("Archive"), {L"Pet"}, MAPI_CREATE, MAPI_W_ERRORS_RETURNED),
              (std::vector<ULONG>{PROP_TAG(PT_ERROR, 0)}));
    EXPECT_EQ(NameOf(pab, 0x8004001E), L"Pet");
    EXPECT_EQ(NameOf(pab, PR_DISPLAY_NAME_A), L"<none>");
    SPropTagArray* all = nullptr;
    IMAPITable* table = Contents("Personal Address Book");
    ASSERT_EQ(table->QueryColumns(TBL_ALL_COLUMNS, &all), S_OK);
    EXPECT_EQ(all->aulPropTag[all->cValues - 1], 0x8004001Eu);
    MAPIFreeBuffer(all);
    Again();
    EXPECT_EQ(Ids(Book("Personal Address Book"), {L"Pet"}, 0, S_OK),
              (std::vector<ULONG>{0x80040000}));
}

TEST_F(BookTest, UserDefinedFieldsAreRenamedAndDeletedWithTheirValues) {
    OstrelBook* pab = Private(Book("Personal Address Book"));
    Notes notes;
    Watch(Contents("Personal Address Book"), notes);
    Ids(pab, {L"Pet"}, MAPI_CREATE, S_OK);
    EXPECT_EQ(pab->RenameUDF(0x8003, const_cast<GUID*>(&kPublicStrings), const_cast<LPSTR>("Pet")),
              MAPI_E_COLLISION);
    EXPECT_EQ(pab->RenameUDF(0x8099, const_cast<GUID*>(&kPublicStrings), const_cast<LPSTR>("X")),
              MAPI_E_NOT_FOUND);
    ASSERT_EQ(
        pab->RenameUDF(0x8003, const_cast<GUID*>(&kPublicStrings), const_cast<LPSTR>("Sport")),
        S_OK);
    EXPECT_EQ(NameOf(pab, 0x80030003), L"Sport");
    ASSERT_EQ(pab->DeleteUDF(0x8003), S_OK);
    EXPECT_EQ(pab->DeleteUDF(0x8003), MAPI_E_NOT_FOUND);
    EXPECT_EQ(NameOf(pab, 0x80030003), L"<none>");
    MapiStubPumpNotifications(1000);
    EXPECT_EQ(notes.table, (std::vector<ULONG>{TABLE_CHANGED}));
    IMAPITable* table = Contents("Personal Address Book");
    SizedSPropTagArray(1, columns) = {1, {0x80030003}};
    ASSERT_EQ(table->SetColumns(reinterpret_cast<SPropTagArray*>(&columns), 0), S_OK);
    Rows rows;
    ASSERT_EQ(table->QueryRows(10, 0, rows.Out()), S_OK);
    for (ULONG i = 0; i < rows.Size(); ++i)
        EXPECT_EQ(PROP_TYPE(rows[i].lpProps[0].ulPropTag), ULONG(PT_ERROR));
}

TEST_F(BookTest, ARefreshReadsWhatChangedElsewhereAndTellsTheTablesToRebuild) {
    OstrelBook* sab = Private(Book("System Addresses"), kBookRefresh);
    IMAPITable* table = Contents("System Addresses");
    Notes notes, tableOnly;
    Watch(table, notes);
    Watch(table, tableOnly, fnevTableModified);
    ASSERT_EQ(MapiStubExternalChange("System Addresses",
                                     "entry sab zoe person id=90\n    3001001E \"Zoe\"\n", 0),
              S_OK);
    EXPECT_EQ(Names(table), (NameList{"Ann Archer", "Cy"}));
    EXPECT_EQ(sab->Refresh(nullptr), MAPI_E_INVALID_PARAMETER);
    ASSERT_EQ(sab->Refresh(table), S_OK);
    EXPECT_EQ(MapiStubPumpNotifications(1000), 3u);
    EXPECT_EQ(notes.table, (std::vector<ULONG>{TABLE_ROW_ADDED}));
    EXPECT_EQ(notes.extended, (std::vector<ULONG>{1}));
    EXPECT_TRUE(tableOnly.extended.empty()) << "a connection gets only the events of its mask";
    table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
    EXPECT_EQ(Names(table), (NameList{"Ann Archer", "Cy", "Zoe"}));
    ASSERT_EQ(MapiStubExternalChange("System Addresses", "delete sab 90\n", 2), S_OK);
    table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
    EXPECT_EQ(Names(table), (NameList{"Ann Archer", "Cy"}));
}

TEST_F(BookTest, TheServiceTableAndItsConfiguration) {
    {
        Ref<IMsgServiceAdmin> admin;
        ASSERT_EQ(session_->AdminServices(0, admin.Out()), S_OK);
        Ref<IMAPITable> services;
        ASSERT_EQ(admin->GetMsgServiceTable(0, services.Out()), S_OK);
        Rows rows;
        ASSERT_EQ(services->QueryRows(10, 0, rows.Out()), S_OK);
        ASSERT_EQ(rows.Size(), 2u);
        EXPECT_EQ(Text(rows[0], 0x3D0A001E), "VELKI8.DLL");
        std::string uid = Binary(rows[0].lpProps, rows[0].cValues, 0x3D0C0102);
        ASSERT_EQ(uid.size(), 16u);
        auto mapiUid = reinterpret_cast<MAPIUID*>(uid.data());
        MAPIUID unknown{};
        EXPECT_EQ(admin->ConfigureMsgService(&unknown, 0, SERVICE_UI_ALWAYS, 0, nullptr),
                  MAPI_E_NOT_FOUND);
        MapiStubSetScript("configure-ui", "cancel");
        EXPECT_EQ(admin->ConfigureMsgService(mapiUid, 0, SERVICE_UI_ALWAYS, 0, nullptr),
                  MAPI_E_USER_CANCEL);
        SPropValue order{};
        order.ulPropTag = 0x66070003;
        order.Value.l = 3;
        EXPECT_EQ(admin->ConfigureMsgService(mapiUid, 0, SERVICE_UI_ALLOWED, 1, &order),
                  MAPI_E_INVALID_PARAMETER);
        Notes notes;
        Watch(Contents("System Addresses"), notes);
        order.Value.l = 2;
        ASSERT_EQ(admin->ConfigureMsgService(mapiUid, 0, SERVICE_UI_ALLOWED, 1, &order), S_OK);
        EXPECT_TRUE(LogHas("ConfigureMsgService") && LogHas("66070003=2"));
        MapiStubPumpNotifications(1000);
        EXPECT_EQ(notes.table, (std::vector<ULONG>{TABLE_ROW_MODIFIED}));
    }
    Again();
    EXPECT_EQ(Names(Contents("System Addresses")), (NameList{"Archer, Ann", "Cy"}));
    EXPECT_NE(ReadCatalog().find("serviceprop 0102030405060708090A0B0C0D0E0F10 66070003 2"),
              std::string::npos);
}

TEST_F(BookTest, TheStatusTableEndsWithTheSubsystemNamedAfterTheProfile) {
    for (bool dropped : {false, true}) {
        if (dropped) MapiStubSetFault("StatusTable::Subsystem = 0x80004005");
        Ref<IMAPITable> status;
        ASSERT_EQ(session_->GetStatusTable(0, status.Out()), S_OK);
        Rows rows;
        ASSERT_EQ(status->QueryRows(10, 0, rows.Out()), S_OK);
        ASSERT_EQ(rows.Size(), dropped ? 4u : 5u);
        const SRow& last = rows[rows.Size() - 1];
        EXPECT_EQ(Find(last.lpProps, last.cValues, 0x3E030003)->Value.l, dropped ? 34 : 39);
        if (!dropped) {
            EXPECT_EQ(Text(last, PR_DISPLAY_NAME_A), "Work");
        }
    }
}

} // namespace
