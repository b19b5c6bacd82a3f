// Mutable entries: drafts from templates, held changes and their commits, copies between books,
// groups and their members, deletions, and the row events every open table of a book gets.
#include <cstring>

#include "mapitest.h"

using namespace mapitest;

namespace {

const char* kBooks = R"(mapistub-fixture 1
profile "P" default
book pab personal "Personal Address Book"
book other personal "Friends"
book sab shared "System Addresses"
book gen generic "Contacts"
book ro generic:00112233445566778899AABBCCDDEEFF "Archive" readonly
entry pab bob person
    3001001E "Bob"
entry pab acme company
    3001001E "Acme"
entry pab club group
    3001001E "Club"
entry pab dan person member-only
    3001001E "Dan"
member pab club bob kind=2
member pab club dan
member pab club club
entry sab ann person
    3001001E "Ann"
    3003001E "ann@example.com"
entry sab team group
    3001001E "Team"
entry sab carl person member-only
    3001001E "Carl"
member sab team ann kind=2
member sab team carl
entry gen zed person
    3001001E "Zed"
entry ro old person
    3001001E "Old"
)";

using NameList = std::vector<std::string>;

ULONG U32At(const std::string& bytes, size_t at) {
    ULONG value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Records every table event of a sink, with the display name its row carried.
struct Events {
    std::vector<ULONG> codes;
    std::vector<std::string> names;
    std::vector<std::string> priors;
};

LONG STDAPICALLTYPE RecordEvents(LPVOID context, ULONG count, LPNOTIFICATION notes) {
    auto events = static_cast<Events*>(context);
    for (ULONG i = 0; i < count; ++i) {
        if (notes[i].ulEventType != fnevTableModified) continue;
        const TABLE_NOTIFICATION& t = notes[i].info.tab;
        events->codes.push_back(t.ulTableEvent);
        events->names.push_back(t.row.cValues ? Text(t.row, PR_DISPLAY_NAME_A) : "");
        events->priors.push_back(
            t.propPrior.ulPropTag == PR_INSTANCE_KEY
                ? std::string(reinterpret_cast<char*>(t.propPrior.Value.bin.lpb),
                              t.propPrior.Value.bin.cb)
                : "");
    }
    return 0;
}

class EntryTest : public MapiTest {
protected:
    void SetUp() override { Start(kBooks); }

    void Start(const char* fixture) {
        Load(fixture);
        ASSERT_EQ(Logon(), S_OK);
    }

    void TearDown() override {
        for (auto& advised : advised_) advised.table->Unadvise(advised.connection);
        advised_.clear();
        MapiStubPumpNotifications(100);
        MapiTest::TearDown();
    }

    // Logs off and on again, so that what is read next comes from the files.
    void Again() {
        for (auto& advised : advised_) advised.table->Unadvise(advised.connection);
        advised_.clear();
        MapiTest::TearDown();
        ASSERT_EQ(Logon(), S_OK);
    }

    // A template of the book (PR_DEF_CREATE_MAILUSER or PR_DEF_CREATE_DL).
    static std::string Template(IABContainer* book, ULONG tag) { return Value(book, tag); }

    template <class C>
    IMAPIProp* Create(C* container, const std::string& id, HRESULT expected = S_OK) {
        IMAPIProp* entry = nullptr;
        EXPECT_EQ(container->CreateEntry(ULONG(id.size()), Eid(id), 0, &entry), expected);
        if (entry) held_.push_back(entry);
        return entry;
    }

    static ENTRYID* Eid(const std::string& id) {
        return reinterpret_cast<ENTRYID*>(const_cast<char*>(id.data()));
    }

    static HRESULT Set(IMAPIProp* entry, ULONG tag, const char* text,
                       SPropProblemArray** problems = nullptr) {
        SPropValue value{};
        value.ulPropTag = tag;
        value.Value.lpszA = const_cast<LPSTR>(text);
        return entry->SetProps(1, &value, problems);
    }

    static HRESULT SetLong(IMAPIProp* entry, ULONG tag, LONG number) {
        SPropValue value{};
        value.ulPropTag = tag;
        value.Value.l = number;
        return entry->SetProps(1, &value, nullptr);
    }

    // A text or binary property of the object, or "" when it has none.
    static std::string Value(IMAPIProp* object, ULONG tag) {
        SizedSPropTagArray(1, tags) = {1, {tag}};
        SPropValue* props = nullptr;
        ULONG count = 0;
        object->GetProps(reinterpret_cast<SPropTagArray*>(&tags), 0, &count, &props);
        std::string value;
        if (props && PROP_TYPE(props[0].ulPropTag) == PT_STRING8) value = props[0].Value.lpszA;
        if (props && PROP_TYPE(props[0].ulPropTag) == PT_BINARY)
            value.assign(reinterpret_cast<char*>(props[0].Value.bin.lpb), props[0].Value.bin.cb);
        MAPIFreeBuffer(props);
        return value;
    }

    // The entry id of the row of that display name in the book's contents.
    std::string IdOf(const std::string& book, const std::string& name) {
        IMAPITable* table = Contents(book);
        Rows rows;
        EXPECT_EQ(table->QueryRows(1000, 0, rows.Out()), S_OK);
        for (ULONG i = 0; i < rows.Size(); ++i)
            if (Text(rows[i], PR_DISPLAY_NAME_A) == name)
                return Binary(rows[i].lpProps, rows[i].cValues, PR_ENTRYID);
        ADD_FAILURE() << "no " << name << " in " << book;
        return "";
    }

    template <class I = IMAPIProp>
    I* Open(const std::string& book, const std::string& id, HRESULT expected = S_OK,
            const IID& iid = IID_IMAPIProp) {
        ULONG type = 0;
        IUnknown* object = nullptr;
        EXPECT_EQ(Book(book)->OpenEntry(ULONG(id.size()), Eid(id), &iid, 0, &type, &object),
                  expected);
        if (object) held_.push_back(object);
        return reinterpret_cast<I*>(object);
    }

    IDistList* OpenGroup(const std::string& book, const std::string& name) {
        return Open<IDistList>(book, IdOf(book, name), S_OK, IID_IDistList);
    }

    template <class C> HRESULT Delete(C* container, const std::vector<std::string>& ids) {
        std::vector<SBinary> bins;
        for (const std::string& id : ids)
            bins.push_back(
                {ULONG(id.size()), reinterpret_cast<BYTE*>(const_cast<char*>(id.data()))});
        ENTRYLIST list{ULONG(bins.size()), bins.data()};
        return container->DeleteEntries(&list, 0);
    }

    // A contents table of the book with an advise through a thread-bound sink.
    IMAPITable* Watched(const std::string& book, Events& events) {
        return Watch(Contents(book), events);
    }

    IMAPITable* Watch(IMAPITable* table, Events& events) {
        IMAPIAdviseSink* sink = nullptr;
        IMAPIAdviseSink* wrapper = nullptr;
        EXPECT_EQ(HrAllocAdviseSink(RecordEvents, &events, &sink), S_OK);
        EXPECT_EQ(HrThisThreadAdviseSink(sink, &wrapper), S_OK);
        sink->Release();
        ULONG connection = 0;
        EXPECT_EQ(table->Advise(fnevTableModified, wrapper, &connection), S_OK);
        wrapper->Release();
        advised_.push_back({table, connection});
        return table;
    }

    static NameList Read(IMAPITable* table) {
        table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
        return Names(table);
    }

    IMAPITable* Members(IDistList* group) {
        IMAPITable* table = nullptr;
        EXPECT_EQ(group->GetContentsTable(0, &table), S_OK);
        if (table) held_.push_back(table);
        return table;
    }

    struct Advised {
        IMAPITable* table;
        ULONG connection;
    };
    std::vector<Advised> advised_;
};

TEST_F(EntryTest, ADraftHasItsEntryIdBeforeSaveChangesAndARowOnlyAfter) {
    IABContainer* pab = Book("Personal Address Book");
    Events events;
    IMAPITable* other = Watched("Personal Address Book", events);
    IMAPIProp* draft = Create(pab, Template(pab, PR_DEF_CREATE_MAILUSER));
    ASSERT_NE(draft, nullptr);
    std::string eid = Value(draft, PR_ENTRYID);
    ASSERT_EQ(eid.size(), 32u);
    EXPECT_EQ(U32At(eid, 20), 2u);
    EXPECT_EQ(U32At(eid, 24), 6u);
    EXPECT_NE(U32At(eid, 28), 0u);
    ASSERT_EQ(Set(draft, PR_DISPLAY_NAME_A, "Dora"), S_OK);
    EXPECT_EQ(Read(other), (NameList{"Acme", "Bob", "Club"}));
    Open("Personal Address Book", eid, MAPI_E_NOT_FOUND);
    ASSERT_EQ(draft->SaveChanges(FORCE_SAVE), S_OK);
    EXPECT_TRUE(events.codes.empty()) << "notifications arrive only through the message loop";
    EXPECT_EQ(MapiStubPumpNotifications(1000), 1u);
    ASSERT_EQ(events.codes.size(), 1u);
    EXPECT_EQ(events.codes[0], ULONG(TABLE_ROW_ADDED));
    EXPECT_EQ(events.names[0], "Dora");
    EXPECT_EQ(Read(other), (NameList{"Acme", "Bob", "Club", "Dora"}));
    // A later save of the same object modifies the row, which may move.
    ASSERT_EQ(Set(draft, PR_DISPLAY_NAME_A, "Ada"), S_OK);
    ASSERT_EQ(draft->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(MapiStubPumpNotifications(1000), 1u);
    EXPECT_EQ(events.codes.back(), ULONG(TABLE_ROW_MODIFIED));
    std::string acme = IdOf("Personal Address Book", "Acme");
    EXPECT_EQ(events.priors.back(), acme.substr(28, 4) + std::string(4, '\0'))
        << "the row before it, by instance key";
    EXPECT_EQ(events.priors.front(),
              IdOf("Personal Address Book", "Club").substr(28, 4) + std::string(4, '\0'));
    EXPECT_EQ(Read(other), (NameList{"Acme", "Ada", "Bob", "Club"}));
}

TEST_F(EntryTest, ADraftReleasedUnsavedIsDiscardedAndItsIdNotUsedAgain) {
    IABContainer* pab = Book("Personal Address Book");
    IMAPIProp* draft = Create(pab, Template(pab, PR_DEF_CREATE_DL));
    std::string first = Value(draft, PR_ENTRYID);
    EXPECT_EQ(U32At(first, 24), 2u) << "a group's kind word";
    held_.pop_back();
    draft->Release();
    std::string second = Value(Create(pab, Template(pab, PR_DEF_CREATE_MAILUSER)), PR_ENTRYID);
    EXPECT_GT(U32At(second, 28), U32At(first, 28));
    EXPECT_EQ(Names(Contents("Personal Address Book")), (NameList{"Acme", "Bob", "Club"}));
}

TEST_F(EntryTest, HeldChangesShowInTheirObjectOnlyAndProblemsComeBack) {
    std::string bob = IdOf("Personal Address Book", "Bob");
    IMAPIProp* one = Open("Personal Address Book", bob);
    IMAPIProp* two = Open("Personal Address Book", bob);
    SPropValue values[4] = {};
    values[0].ulPropTag = PR_ENTRYID;
    values[1].ulPropTag = 0x60000003;
    values[2].ulPropTag = PROP_TAG(PT_ERROR, 0x3A08);
    values[3].ulPropTag = PR_BUSINESS_TELEPHONE_NUMBER_A;
    values[3].Value.lpszA = const_cast<LPSTR>("555");
    SPropProblemArray* problems = nullptr;
    ASSERT_EQ(one->SetProps(4, values, &problems), S_OK);
    ASSERT_NE(problems, nullptr);
    ASSERT_EQ(problems->cProblem, 3u);
    EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_COMPUTED);
    EXPECT_EQ(problems->aProblem[1].scode, MAPI_E_COMPUTED);
    EXPECT_EQ(problems->aProblem[2].scode, MAPI_E_INVALID_TYPE);
    EXPECT_EQ(problems->aProblem[2].ulIndex, 2u);
    MAPIFreeBuffer(problems);
    EXPECT_EQ(Value(one, PR_BUSINESS_TELEPHONE_NUMBER_A), "555");
    EXPECT_EQ(Value(two, PR_BUSINESS_TELEPHONE_NUMBER_A), "");
    ASSERT_EQ(one->SaveChanges(0), S_OK);
    EXPECT_EQ(Value(two, PR_BUSINESS_TELEPHONE_NUMBER_A), "555");
    SizedSPropTagArray(1, gone) = {1, {PR_BUSINESS_TELEPHONE_NUMBER_A}};
    ASSERT_EQ(two->DeleteProps(reinterpret_cast<SPropTagArray*>(&gone), nullptr), S_OK);
    ASSERT_EQ(two->SaveChanges(0), S_OK);
    Again();
    EXPECT_EQ(Value(Open("Personal Address Book", bob), PR_BUSINESS_TELEPHONE_NUMBER_A), "");
}

TEST_F(EntryTest, TheRejectQuirkRefusesEveryCallThatSetsItsTag) {
    MapiStubSetQuirk("book:Personal Address Book", "setprops-reject", "3A08001E");
    IMAPIProp* bob = Open("Personal Address Book", IdOf("Personal Address Book", "Bob"));
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_GIVEN_NAME_A;
    values[0].Value.lpszA = const_cast<LPSTR>("Robert");
    values[1].ulPropTag = PR_BUSINESS_TELEPHONE_NUMBER_A;
    values[1].Value.lpszA = const_cast<LPSTR>("555");
    EXPECT_EQ(bob->SetProps(2, values, nullptr), E_INVALIDARG);
    EXPECT_EQ(Value(bob, PR_GIVEN_NAME_A), "");
    EXPECT_EQ(bob->SetProps(1, &values[1], nullptr), E_INVALIDARG);
    EXPECT_EQ(bob->SetProps(1, &values[0], nullptr), S_OK);
    EXPECT_EQ(Value(bob, PR_GIVEN_NAME_A), "Robert");
}

TEST_F(EntryTest, AReadOnlyBookTakesNoWrites) {
    IABContainer* archive = Book("Archive");
    SizedSPropTagArray(1, tags) = {1, {PR_DEF_CREATE_MAILUSER}};
    SPropValue* props = nullptr;
    ULONG count = 0;
    EXPECT_EQ(archive->GetProps(reinterpret_cast<SPropTagArray*>(&tags), 0, &count, &props),
              MAPI_W_ERRORS_RETURNED);
    EXPECT_EQ(PROP_TYPE(props[0].ulPropTag), ULONG(PT_ERROR));
    MAPIFreeBuffer(props);
    std::string old = IdOf("Archive", "Old");
    Create(archive, old, MAPI_E_NO_ACCESS);
    EXPECT_EQ(Set(Open("Archive", old), PR_DISPLAY_NAME_A, "New"), MAPI_E_NO_ACCESS);
    EXPECT_EQ(Delete(archive, {old}), MAPI_E_NO_ACCESS);
}

TEST_F(EntryTest, ACopyByTemplateIsCommittedAtOnceWithANewId) {
    std::string bob = IdOf("Personal Address Book", "Bob");
    IMAPIProp* copy = Create(Book("Friends"), bob);
    ASSERT_NE(copy, nullptr);
    std::string copied = Value(copy, PR_ENTRYID);
    EXPECT_NE(U32At(copied, 28), U32At(bob, 28));
    Again();
    EXPECT_EQ(Names(Contents("Friends")), (NameList{"Bob"}));
    EXPECT_EQ(IdOf("Friends", "Bob"), copied);
}

TEST_F(EntryTest, AGroupIsCopiedWithItsMembersAndAGroupHoldingItselfIsCopiedOnce) {
    Create(Book("Friends"), IdOf("Personal Address Book", "Club"));
    EXPECT_EQ(Names(Contents("Friends")), (NameList{"Club"}));
    IMAPITable* members = Members(OpenGroup("Friends", "Club"));
    SizedSPropTagArray(3, columns) = {3, {PR_DISPLAY_NAME_A, PR_ENTRYID, 0x60050003}};
    ASSERT_EQ(members->SetColumns(reinterpret_cast<SPropTagArray*>(&columns), 0), S_OK);
    Rows rows;
    ASSERT_EQ(members->QueryRows(10, 0, rows.Out()), S_OK);
    ASSERT_EQ(rows.Size(), 3u);
    EXPECT_EQ(Text(rows[0], PR_DISPLAY_NAME_A), "Bob");
    EXPECT_EQ(rows[0].lpProps[2].Value.l, 2) << "the recipient kind goes with the membership";
    EXPECT_EQ(Text(rows[2], PR_DISPLAY_NAME_A), "Club");
    EXPECT_EQ(Binary(rows[2].lpProps, 3, PR_ENTRYID), IdOf("Friends", "Club"));
}

TEST_F(EntryTest, AnEntryOfTheOtherOstrelProviderGivesADraftOfItsKind) {
    IABContainer* pab = Book("Personal Address Book");
    IMAPIProp* person = Create(pab, IdOf("System Addresses", "Ann"));
    IMAPIProp* group = Create(pab, IdOf("System Addresses", "Team"));
    EXPECT_EQ(Value(person, PR_DISPLAY_NAME_A), "") << "the caller sets the properties";
    EXPECT_EQ(U32At(Value(group, PR_ENTRYID), 24), 2u);
    EXPECT_EQ(Names(Contents("Personal Address Book")), (NameList{"Acme", "Bob", "Club"}));
}

TEST_F(EntryTest, IdsOfAnotherProviderOrOfNoShapeAreRefused) {
    IABContainer* pab = Book("Personal Address Book");
    Create(Book("Contacts"), Template(pab, PR_DEF_CREATE_MAILUSER), MAPI_E_UNKNOWN_ENTRYID);
    Create(pab, IdOf("Contacts", "Zed"), MAPI_E_UNKNOWN_ENTRYID);
    Create(pab, Template(pab, PR_DEF_CREATE_MAILUSER).substr(0, 30), MAPI_E_INVALID_ENTRYID);
}

TEST_F(EntryTest, DeletionsSayHowMuchWasDeleted) {
    IABContainer* pab = Book("Personal Address Book");
    Events events;
    Watched("Personal Address Book", events);
    std::string bob = IdOf("Personal Address Book", "Bob");
    std::string acme = IdOf("Personal Address Book", "Acme");
    IMAPIProp* open = Open("Personal Address Book", bob);
    std::string unknown = bob;
    unknown[28] = char(0x77);
    EXPECT_EQ(Delete(pab, {bob, unknown, IdOf("Contacts", "Zed")}), MAPI_W_PARTIAL_COMPLETION);
    EXPECT_EQ(Delete(pab, {unknown}), MAPI_E_NOT_FOUND);
    EXPECT_EQ(Value(open, PR_DISPLAY_NAME_A), "");
    SPropValue* props = nullptr;
    ULONG count = 0;
    EXPECT_EQ(open->GetProps(nullptr, 0, &count, &props), MAPI_E_OBJECT_DELETED);
    EXPECT_EQ(MapiStubPumpNotifications(1000), 1u);
    ASSERT_EQ(events.codes.size(), 1u);
    EXPECT_EQ(events.codes[0], ULONG(TABLE_ROW_DELETED));
    // A draft's id deletes the draft: its object can save it no more.
    IMAPIProp* draft = Create(pab, Template(pab, PR_DEF_CREATE_MAILUSER));
    EXPECT_EQ(Delete(pab, {Value(draft, PR_ENTRYID)}), S_OK);
    EXPECT_EQ(draft->SaveChanges(0), MAPI_E_OBJECT_DELETED);
    // The quirk stops short of the last entry listed.
    MapiStubSetQuirk("book:Personal Address Book", "partial-delete", nullptr);
    std::string club = IdOf("Personal Address Book", "Club");
    EXPECT_EQ(Delete(pab, {acme, club}), MAPI_W_PARTIAL_COMPLETION);
    Again();
    EXPECT_EQ(Names(Contents("Personal Address Book")), (NameList{"Club"}));
}

// Deleting a group takes its memberships and the member-only entries nobody else holds.
TEST_F(EntryTest, AGroupGoesWithItsOwnMemberOnlyEntries) {
    IABContainer* pab = Book("Personal Address Book");
    std::string club = IdOf("Personal Address Book", "Club");
    ASSERT_EQ(Delete(pab, {club}), S_OK);
    Again();
    std::string dump = dir_.File("dump.txt");
    ASSERT_EQ(MapiStubDumpBook("Personal Address Book", dump.c_str()), S_OK);
    std::string text;
    if (FILE* f = std::fopen(dump.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    EXPECT_EQ(text.find("\"Dan\""), std::string::npos) << text;
    EXPECT_EQ(text.find("member "), std::string::npos) << text;
    EXPECT_NE(text.find("\"Bob\""), std::string::npos) << text;
}

TEST_F(EntryTest, MembersJoinAndLeaveAGroup) {
    IDistList* group = OpenGroup("System Addresses", "Team");
    Events events;
    IMAPITable* members = Watch(Members(group), events);
    EXPECT_EQ(Read(members), (NameList{"Ann", "Carl"}));
    IABContainer* sab = Book("System Addresses");
    IMAPIProp* draft = Create(group, Template(sab, PR_DEF_CREATE_MAILUSER));
    ASSERT_EQ(Set(draft, PR_DISPLAY_NAME_A, "Eve"), S_OK);
    ASSERT_EQ(SetLong(draft, 0x60050003, 4), S_OK);
    ASSERT_EQ(draft->SaveChanges(0), S_OK);
    Create(group, IdOf("System Addresses", "Ann"));
    EXPECT_EQ(Read(members), (NameList{"Ann", "Carl", "Eve", "Ann"}));
    EXPECT_EQ(Names(Contents("System Addresses")), (NameList{"Ann", "Team"}))
        << "members made in a group are member-only";

    // Carl is held by the team alone: taking him out deletes him.
    Rows rows;
    members->SeekRow(BOOKMARK_BEGINNING, 1, nullptr);
    ASSERT_EQ(members->QueryRows(1, 0, rows.Out()), S_OK);
    std::string carlId = Binary(rows[0].lpProps, rows[0].cValues, PR_ENTRYID);
    ASSERT_EQ(Delete(group, {carlId}), S_OK);
    EXPECT_EQ(Read(members), (NameList{"Ann", "Eve", "Ann"}));
    Open("System Addresses", carlId, MAPI_E_NOT_FOUND);
    MapiStubPumpNotifications(1000);
    EXPECT_GE(events.codes.size(), 3u);
    // A group not yet saved takes no members.
    IMAPIProp* unsaved = Create(sab, Template(sab, PR_DEF_CREATE_DL));
    IDistList* list = nullptr;
    ASSERT_EQ(unsaved->QueryInterface(IID_IDistList, reinterpret_cast<void**>(&list)), S_OK);
    held_.push_back(list);
    Create(list, IdOf("System Addresses", "Ann"), MAPI_E_CALL_FAILED);
}

TEST_F(EntryTest, TheCursorAndBookmarksKeepTheirRowsWhileOthersComeAndGo) {
    IABContainer* pab = Book("Personal Address Book");
    IMAPITable* table = Contents("Personal Address Book");
    ASSERT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 1, nullptr), S_OK);
    BOOKMARK onBob = 0;
    ASSERT_EQ(table->CreateBookmark(&onBob), S_OK);
    IMAPIProp* aaron = Create(pab, Template(pab, PR_DEF_CREATE_MAILUSER));
    ASSERT_EQ(Set(aaron, PR_DISPLAY_NAME_A, "Aaron"), S_OK);
    ASSERT_EQ(aaron->SaveChanges(0), S_OK);
    Rows rows;
    ASSERT_EQ(table->QueryRows(1, TBL_NOADVANCE, rows.Out()), S_OK);
    EXPECT_EQ(Text(rows[0], PR_DISPLAY_NAME_A), "Bob");
    ASSERT_EQ(Delete(pab, {IdOf("Personal Address Book", "Bob")}), S_OK);
    EXPECT_EQ(table->SeekRow(onBob, 0, nullptr), MAPI_W_POSITION_CHANGED);
    ASSERT_EQ(table->QueryRows(1, TBL_NOADVANCE, rows.Out()), S_OK);
    EXPECT_EQ(Text(rows[0], PR_DISPLAY_NAME_A), "Club");
    EXPECT_EQ(table->FreeBookmark(onBob), S_OK);
}

// One call that changes more than 100 rows of a table tells it so once.
TEST_F(EntryTest, ManyRowsChangedInOneCallMakeOneTableChanged) {
    std::string fixture = "mapistub-fixture 1\nprofile \"P\" default\nbook g generic \"Many\"\n";
    for (int i = 0; i < 120; ++i)
        fixture += "entry g e" + std::to_string(i) + " person\n    3001001E \"E" +
                   std::to_string(i) + "\"\n";
    MapiTest::TearDown();
    Start(fixture.c_str());
    Events events;
    IMAPITable* table = Watched("Many", events);
    Rows rows;
    ASSERT_EQ(table->QueryRows(200, 0, rows.Out()), S_OK);
    std::vector<std::string> ids;
    for (ULONG i = 0; i < rows.Size(); ++i)
        ids.push_back(Binary(rows[i].lpProps, rows[i].cValues, PR_ENTRYID));
    ASSERT_EQ(Delete(Book("Many"), ids), S_OK);
    EXPECT_EQ(MapiStubPumpNotifications(1000), 1u);
    ASSERT_EQ(events.codes.size(), 1u);
    EXPECT_EQ(events.codes[0], ULONG(TABLE_CHANGED));
    ULONG count = 99;
    ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, 0u);
}

} // namespace
