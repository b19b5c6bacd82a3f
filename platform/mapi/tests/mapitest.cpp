#include "mapitest.h"

namespace mapitest {

const SPropValue* Find(const SPropValue* props, ULONG count, ULONG tag) {
    for (ULONG i = 0; props && i < count; ++i)
        if (props[i].ulPropTag == tag) return &props[i];
    return nullptr;
}

std::string Text(const SPropValue* props, ULONG count, ULONG tag) {
    const SPropValue* v = Find(props, count, tag);
    return v && v->Value.lpszA ? v->Value.lpszA : "<none>";
}

std::string Text(const SRow& row, ULONG tag) {
    return Text(row.lpProps, row.cValues, tag);
}

std::string Binary(const SPropValue* props, ULONG count, ULONG tag) {
    const SPropValue* v = Find(props, count, tag);
    return v ? std::string(reinterpret_cast<const char*>(v->Value.bin.lpb), v->Value.bin.cb)
             : "<none>";
}

std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    for (ULONG i = 0, n = MapiStubLogCount(); i < n; ++i) {
        std::string line(MapiStubLogGet(i, nullptr, 0) + 1, '\0');
        MapiStubLogGet(i, line.data(), ULONG(line.size()));
        line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool LogHas(const std::string& part) {
    for (const std::string& line : LogLines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

std::vector<std::string> Names(IMAPITable* table, ULONG pageSize) {
    std::vector<std::string> names;
    if (!table) {
        ADD_FAILURE() << "no table";
        return names;
    }
    while (true) {
        Rows rows;
        if (FAILED(table->QueryRows(LONG(pageSize), 0, rows.Out())) || rows.Size() == 0)
            return names;
        for (ULONG i = 0; i < rows.Size(); ++i) names.push_back(Text(rows[i], PR_DISPLAY_NAME_A));
    }
}

void MapiTest::TearDown() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) (*it)->Release();
    held_.clear();
    root_.Reset();
    addrBook_.Reset();
    if (session_) session_->Logoff(0, 0, 0);
    session_.Reset();
    for (; inits_ > 0; --inits_) MAPIUninitialize();
    MapiStubClearFaults();
    MAPISTUB_COUNTERS c = Counters();
    EXPECT_EQ(c.liveBuffers, 0u);
    EXPECT_EQ(c.liveObjects, 0u);
    EXPECT_EQ(c.adviseConnections, 0u);
    EXPECT_EQ(c.liveBookmarks, 0u);
    EXPECT_EQ(c.badFrees, 0u);
    MapiStubResetCounters();
    MapiStubLogClear();
}

void MapiTest::Load(const std::string& fixture) {
    HRESULT hr = MapiStubLoadFixture(fixture.c_str(), dir_.Path().c_str());
    std::vector<std::string> log = LogLines();
    ASSERT_EQ(hr, S_OK) << (log.empty() ? "" : log.back());
}

HRESULT MapiTest::Logon(const char* profile, ULONG flags) {
    if (MAPIInitialize(nullptr) == S_OK) ++inits_;
    HRESULT hr = MAPILogonEx(0, const_cast<LPSTR>(profile), nullptr, flags, session_.Out());
    if (SUCCEEDED(hr)) {
        EXPECT_EQ(session_->OpenAddressBook(0, nullptr, 0, addrBook_.Out()), S_OK);
    }
    return hr;
}

IABContainer* MapiTest::Root() {
    if (!root_) {
        ULONG type = 0;
        EXPECT_EQ(addrBook_->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, &type,
                                       reinterpret_cast<IUnknown**>(root_.Out())),
                  S_OK);
        EXPECT_EQ(type, ULONG(MAPI_ABCONT));
    }
    return root_.Get();
}

std::string MapiTest::BookEntryId(const std::string& name) {
    Ref<IMAPITable> hierarchy;
    EXPECT_EQ(Root()->GetHierarchyTable(0, hierarchy.Out()), S_OK);
    Rows rows;
    EXPECT_EQ(hierarchy->QueryRows(100, 0, rows.Out()), S_OK);
    for (ULONG i = 0; i < rows.Size(); ++i)
        if (Text(rows[i], PR_DISPLAY_NAME_A) == name)
            return Binary(rows[i].lpProps, rows[i].cValues, PR_ENTRYID);
    ADD_FAILURE() << "no book " << name;
    return "";
}

IABContainer* MapiTest::Book(const std::string& name) {
    std::string eid = BookEntryId(name);
    ULONG type = 0;
    IUnknown* book = nullptr;
    EXPECT_EQ(Root()->OpenEntry(ULONG(eid.size()), reinterpret_cast<ENTRYID*>(eid.data()), nullptr,
                                0, &type, &book),
              S_OK);
    EXPECT_EQ(type, ULONG(MAPI_ABCONT));
    if (book) held_.push_back(book);
    return static_cast<IABContainer*>(book);
}

IMAPITable* MapiTest::Contents(const std::string& book) {
    IMAPITable* table = nullptr;
    IABContainer* container = Book(book);
    if (!container) return nullptr;
    EXPECT_EQ(container->GetContentsTable(0, &table), S_OK);
    if (table) held_.push_back(table);
    return table;
}

} // namespace mapitest
