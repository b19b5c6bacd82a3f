#include <functional>
#include <thread>

#include "mapitest.h"

using namespace mapitest;

namespace {

const char* kBook = R"(mapistub-fixture 1
profile "P" default
book sab shared "System Addresses"
entry sab ann person
    3001001E "Ann"
    3003001E "ann@example.com"
)";

struct Received {
    int calls = 0;
    DWORD thread = 0;
    ULONG event = 0;
    ULONG type = 0;
    std::string name;
    std::string key;
};

LONG STDAPICALLTYPE Record(LPVOID context, ULONG count, LPNOTIFICATION notes) {
    auto received = static_cast<Received*>(context);
    received->calls++;
    received->thread = GetCurrentThreadId();
    if (count) {
        received->type = notes[0].ulEventType;
        const TABLE_NOTIFICATION& t = notes[0].info.tab;
        if (received->type == fnevTableModified) {
            received->event = t.ulTableEvent;
            received->name = Text(t.row, PR_DISPLAY_NAME_A);
            received->key.assign(reinterpret_cast<const char*>(t.propIndex.Value.bin.lpb),
                                 t.propIndex.Value.bin.cb);
        } else {
            received->event = notes[0].info.ext.ulEvent;
        }
    }
    return 0;
}

class SinkTest : public MapiTest {
protected:
    void SetUp() override {
        Load(kBook);
        ASSERT_EQ(Logon(), S_OK);
        table_ = Contents("System Addresses");
        ASSERT_NE(table_, nullptr);
        ASSERT_EQ(HrAllocAdviseSink(Record, &received_, sink_.Out()), S_OK);
        ASSERT_EQ(HrThisThreadAdviseSink(sink_.Get(), wrapper_.Out()), S_OK);
        ASSERT_EQ(table_->Advise(fnevTableModified | fnevExtended, wrapper_.Get(), &connection_),
                  S_OK);
        EXPECT_NE(connection_, 0u);
    }

    void TearDown() override {
        if (connection_) table_->Unadvise(connection_);
        wrapper_.Reset();
        sink_.Reset();
        MapiTest::TearDown();
    }

    IMAPITable* table_ = nullptr;
    Received received_;
    Ref<IMAPIAdviseSink> sink_;
    Ref<IMAPIAdviseSink> wrapper_;
    ULONG connection_ = 0;
};

TEST(CallbackSink, CallsTheCallbackAtOnce) {
    Received received;
    IMAPIAdviseSink* sink = nullptr;
    ASSERT_EQ(HrAllocAdviseSink(Record, &received, &sink), S_OK);
    NOTIFICATION note{};
    note.ulEventType = fnevExtended;
    note.info.ext.ulEvent = 7;
    sink->OnNotify(1, &note);
    EXPECT_EQ(received.calls, 1);
    EXPECT_EQ(received.event, 7u);
    sink->Release();
    EXPECT_EQ(HrAllocAdviseSink(nullptr, nullptr, &sink), MAPI_E_INVALID_PARAMETER);
}

TEST_F(SinkTest, NotificationsArriveOnlyWhenTheThreadPumps) {
    ASSERT_EQ(MapiStubFireTableEvent("book:System Addresses", TABLE_ROW_MODIFIED, "Ann", 0), S_OK);
    EXPECT_EQ(received_.calls, 0);
    EXPECT_EQ(Counters().pendingNotifications, 1u);
    EXPECT_EQ(MapiStubPumpNotifications(1000), 1u);
    EXPECT_EQ(received_.calls, 1);
    EXPECT_EQ(received_.thread, GetCurrentThreadId());
    EXPECT_EQ(received_.event, ULONG(TABLE_ROW_MODIFIED));
    EXPECT_EQ(received_.name, "Ann");
    EXPECT_EQ(received_.key.size(), 8u);
    EXPECT_EQ(Counters().deliveredNotifications, 1u);
    EXPECT_EQ(Counters().liveBuffers, 0u);
}

TEST_F(SinkTest, AnyMessageLoopOfTheThreadDelivers) {
    ASSERT_EQ(MapiStubFireExtended("", 1), S_OK);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    EXPECT_EQ(received_.calls, 1);
    EXPECT_EQ(received_.type, ULONG(fnevExtended));
    EXPECT_EQ(received_.event, 1u);
}

TEST_F(SinkTest, NotificationsFromAnotherThreadArriveOnTheAdvisingThread) {
    std::thread other([] { MapiStubFireTableEvent("table:contents", TABLE_ROW_ADDED, "Ann", 1); });
    other.join();
    EXPECT_EQ(received_.calls, 0);
    EXPECT_EQ(MapiStubPumpNotifications(1000), 1u);
    EXPECT_EQ(received_.thread, GetCurrentThreadId());
    EXPECT_EQ(received_.name, "<none>");
}

// As on the platform, a notification queued before Unadvise may still arrive until the sink is
// released; the quirk discard-after-unadvise gives the forgiving form.
TEST_F(SinkTest, AfterUnadviseWhatWasQueuedArrivesUntilTheSinkIsReleased) {
    MapiStubFireTableEvent("", TABLE_ROW_MODIFIED, "Ann", 0);
    ASSERT_EQ(table_->Unadvise(connection_), S_OK);
    EXPECT_EQ(table_->Unadvise(connection_), MAPI_E_NOT_FOUND);
    connection_ = 0;
    EXPECT_EQ(MapiStubPumpNotifications(1000), 1u);
    EXPECT_EQ(received_.calls, 1);
    MapiStubSetQuirk("", "discard-after-unadvise", nullptr);
    ASSERT_EQ(table_->Advise(fnevTableModified, wrapper_.Get(), &connection_), S_OK);
    MapiStubFireTableEvent("", TABLE_ROW_MODIFIED, "Ann", 0);
    ASSERT_EQ(table_->Unadvise(connection_), S_OK);
    connection_ = 0;
    EXPECT_EQ(MapiStubPumpNotifications(100), 0u);
    EXPECT_EQ(received_.calls, 1);
    EXPECT_EQ(Counters().discardedNotifications, 1u);
}

// What was queued keeps its sink alive: released by the caller, it is released for good only
// once the queue has delivered.
TEST_F(SinkTest, WhatIsQueuedKeepsTheSinksAliveUntilDelivered) {
    MapiStubFireTableEvent("", TABLE_ROW_MODIFIED, "Ann", 0);
    ASSERT_EQ(table_->Unadvise(connection_), S_OK);
    connection_ = 0;
    wrapper_.Reset();
    sink_.Reset();
    EXPECT_EQ(Counters().liveThreadSinks, 1u);
    EXPECT_EQ(Counters().liveSinks, 1u);
    EXPECT_EQ(MapiStubPumpNotifications(1000), 1u);
    EXPECT_EQ(received_.calls, 1);
    EXPECT_EQ(Counters().liveThreadSinks, 0u);
    EXPECT_EQ(Counters().liveSinks, 0u);
}

TEST_F(SinkTest, EachEventIsDeliveredInOrder) {
    MapiStubFireTableEvent("", TABLE_ROW_ADDED, "Ann", 0);
    MapiStubFireTableEvent("", TABLE_ROW_DELETED, "Ann", 1);
    EXPECT_EQ(MapiStubPumpNotifications(1000), 2u);
    EXPECT_EQ(received_.calls, 2);
    EXPECT_EQ(received_.event, ULONG(TABLE_ROW_DELETED));
}

TEST_F(SinkTest, SortingSaysNothingUnlessTheBookAnnouncesIt) {
    SizedSSortOrderSet(1, order) = {1, 0, 0, {{PR_DISPLAY_NAME_A, TABLE_SORT_DESCEND}}};
    ASSERT_EQ(table_->SortTable(reinterpret_cast<SSortOrderSet*>(&order), 0), S_OK);
    EXPECT_EQ(MapiStubPumpNotifications(100), 0u);
    MapiStubSetQuirk("book:System Addresses", "done-events", nullptr);
    ASSERT_EQ(table_->SortTable(reinterpret_cast<SSortOrderSet*>(&order), 0), S_OK);
    ASSERT_EQ(table_->Restrict(nullptr, 0), S_OK);
    EXPECT_EQ(received_.calls, 0);
    EXPECT_EQ(MapiStubPumpNotifications(1000), 2u);
    EXPECT_EQ(received_.event, ULONG(TABLE_RESTRICT_DONE));
}

TEST_F(SinkTest, EachConnectionGetsOnlyTheEventsOfItsMask) {
    Received tableOnly;
    Ref<IMAPIAdviseSink> sink, wrapper;
    ASSERT_EQ(HrAllocAdviseSink(Record, &tableOnly, sink.Out()), S_OK);
    ASSERT_EQ(HrThisThreadAdviseSink(sink.Get(), wrapper.Out()), S_OK);
    ULONG connection = 0;
    ASSERT_EQ(table_->Advise(fnevTableModified, wrapper.Get(), &connection), S_OK);
    ASSERT_EQ(MapiStubFireExtended("", 1), S_OK);
    ASSERT_EQ(MapiStubFireTableEvent("", TABLE_ROW_ADDED, "Ann", 0), S_OK);
    EXPECT_EQ(MapiStubPumpNotifications(1000), 3u);
    EXPECT_EQ(received_.calls, 2);
    EXPECT_EQ(tableOnly.calls, 1);
    EXPECT_EQ(tableOnly.type, ULONG(fnevTableModified));
    ASSERT_EQ(table_->Unadvise(connection), S_OK);
}

// A handler that reads the table, or releases it, while one of the table's calls runs.
struct Reentrant {
    IMAPITable* table = nullptr;
    bool release = false;
    int calls = 0;
    ULONG rowsInside = 0;
};

LONG STDAPICALLTYPE ReadAgain(LPVOID context, ULONG, LPNOTIFICATION) {
    auto r = static_cast<Reentrant*>(context);
    r->calls++;
    if (r->release)
        r->table->Release();
    else
        r->table->GetRowCount(0, &r->rowsInside);
    return 0;
}

TEST_F(SinkTest, TheQuirkDeliversInsideTheCallsThatReadTheTable) {
    MapiStubSetQuirk("", "deliver-in-calls", nullptr);
    Reentrant r;
    r.table = table_;
    Ref<IMAPIAdviseSink> sink, wrapper;
    ASSERT_EQ(HrAllocAdviseSink(ReadAgain, &r, sink.Out()), S_OK);
    ASSERT_EQ(HrThisThreadAdviseSink(sink.Get(), wrapper.Out()), S_OK);
    ULONG connection = 0;
    ASSERT_EQ(table_->Advise(fnevTableModified, wrapper.Get(), &connection), S_OK);
    std::vector<std::function<HRESULT()>> calls{
        [&] {
            ULONG n = 0;
            return table_->GetRowCount(0, &n);
        },
        [&] { return table_->SeekRow(BOOKMARK_BEGINNING, 0, nullptr); },
        [&] {
            Rows rows;
            return table_->QueryRows(1, 0, rows.Out());
        }};
    for (auto& call : calls) {
        int before = r.calls;
        r.rowsInside = 0;
        ASSERT_EQ(MapiStubFireTableEvent("", TABLE_ROW_MODIFIED, "Ann", 0), S_OK);
        EXPECT_EQ(call(), S_OK);
        EXPECT_EQ(r.calls, before + 1);
        EXPECT_EQ(r.rowsInside, 1u);
    }
    // The handler may drop the last reference while the table's call still runs.
    table_->AddRef();
    r.release = true;
    ASSERT_EQ(MapiStubFireTableEvent("", TABLE_ROW_MODIFIED, "Ann", 0), S_OK);
    ULONG n = 0;
    EXPECT_EQ(table_->GetRowCount(0, &n), S_OK);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(table_->Unadvise(connection), S_OK);
}

TEST_F(SinkTest, AdviseNeedsTableEventsAndStaticTablesRefuse) {
    ULONG connection = 0;
    EXPECT_EQ(table_->Advise(fnevExtended, wrapper_.Get(), &connection), MAPI_E_INVALID_PARAMETER);
    MapiStubSetQuirk("book:System Addresses", "advise-unsupported", nullptr);
    EXPECT_EQ(table_->Advise(fnevTableModified, wrapper_.Get(), &connection), MAPI_E_NO_SUPPORT);
}

} // namespace
