/*
 * Exercises registering, finding and raising client callbacks for a session, for a callback handle
 * and for a cursor that forwards to such a handle. A test registers a callback, raises its type
 * through ExecCallBack or SysYield, then judges by the answer and by what RecordingCallback
 * appended to the shared deliveries list. The fixture empties that list before each test and
 * afterwards removes the session registrations of a fixed set of types. Tests that register
 * session types outside that set remove them themselves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ulmex_test.h"

namespace {

struct Delivery {
    std::uint32_t type;
    std::uint32_t clientData;
    void* buffer;
};
// Global because a callback is a plain function pointer that carries only a 32-bit client value,
// so it cannot reach the fixture object.
std::vector<Delivery> deliveries;

// Keeps the buffer's address, not its contents, so a delivery can be compared with the raised
// pointer but says nothing about later changes to the data. Its CBR_CONTINUE answer lets a test
// tell a reached callback from DBIERR_NOCALLBACK.
std::uint32_t ULX_API RecordingCallback(std::uint32_t type, std::uint32_t clientData, void* buf) {
    deliveries.push_back({type, clientData, buf});
    return CBR_CONTINUE;
}

class CallbackTest : public ::testing::Test {
protected:
    void SetUp() override { deliveries.clear(); }
    // Runs even when an ASSERT ends a test early, so a registration of these types does not carry
    // over into the next test. A null function is what removes a registration.
    void TearDown() override {
        for (std::uint32_t type : {CB_DBOPEN, CB_TRACE, CB_REFRESH, CB_LOSTLOCK, CB_YIELD})
            UlxRegisterClientCallback(nullptr, type, 0, 0, nullptr, nullptr);
        // Ends scripted answers as well; while a script is set it takes precedence over a
        // registered CB_YIELD callback.
        UlxTestScriptYield(nullptr, 0);
    }
};

TEST_F(CallbackTest, SessionRegistrationIsAnsweredAndRaised) {
    DBOpenRequest request{};
    ASSERT_EQ(UlxRegisterClientCallback(nullptr, CB_DBOPEN, 42, sizeof request, &request,
                                        RecordingCallback),
              0);
    std::uint32_t data = 0, len = 0;
    void* buf = nullptr;
    ClientCallback fn = nullptr;
    ASSERT_EQ(DbiGetCallBack(nullptr, CB_DBOPEN, &data, &len, &buf, &fn), 0);
    EXPECT_EQ(data, 42u);
    EXPECT_EQ(len, 80u);
    EXPECT_EQ(buf, &request);
    EXPECT_EQ(fn, &RecordingCallback);
    EXPECT_EQ(ExecCallBack(nullptr, 1, CB_DBOPEN, 80, &request, 0), CBR_CONTINUE);
    ASSERT_EQ(deliveries.size(), 1u);
    // The client value comes from the registration, while the buffer is the one handed to the
    // raise.
    EXPECT_EQ(deliveries[0].clientData, 42u);
    EXPECT_EQ(deliveries[0].buffer, &request);

    UlxRegisterClientCallback(nullptr, CB_DBOPEN, 0, 0, nullptr, nullptr);
    EXPECT_EQ(DbiGetCallBack(nullptr, CB_DBOPEN, &data, &len, &buf, &fn), DBIERR_NOCALLBACK);
    // fn still held RecordingCallback from the first lookup, so this shows that a failed lookup
    // overwrites the output with null.
    EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(ExecCallBack(nullptr, 1, CB_DBOPEN, 80, &request, 0), DBIERR_NOCALLBACK);
}

// A raise finds exactly the types registered, each once removed gone, at the edges of the kept
// set of types (below 63 by their own bit, 63 and above sharing one).
TEST_F(CallbackTest, ARaiseReachesTheTypesRegisteredAndNoOther) {
    // 62 is the last type with a bit of its own and 63 the first on the shared bit, which 64 and
    // 1000 use too.
    const std::uint32_t types[] = {0, 21, 62, 63, 64, 1000};
    for (const std::uint32_t type : types) {
        deliveries.clear();
        // The type doubles as client value, so the delivery shows which registration answered.
        ASSERT_EQ(UlxRegisterClientCallback(nullptr, type, type, 0, nullptr, RecordingCallback), 0);
        // With 63 registered, raising 64 or 1000 finds the shared bit set and must still answer
        // DBIERR_NOCALLBACK, so the bit alone cannot decide.
        for (const std::uint32_t other : types)
            EXPECT_EQ(ExecCallBack(nullptr, 1, other, 0, nullptr, 0),
                      other == type ? CBR_CONTINUE : DBIERR_NOCALLBACK)
                << type << " raised as " << other;
        // Six raises per round, but only the one that matches the registered type may deliver.
        ASSERT_EQ(deliveries.size(), 1u) << type;
        EXPECT_EQ(deliveries[0].clientData, type);
        ASSERT_EQ(UlxRegisterClientCallback(nullptr, type, 0, 0, nullptr, nullptr), 0);
        EXPECT_EQ(ExecCallBack(nullptr, 1, type, 0, nullptr, 0), DBIERR_NOCALLBACK) << type;
    }
    // Two types sharing the high bit: removing one keeps the other.
    ASSERT_EQ(UlxRegisterClientCallback(nullptr, 64, 1, 0, nullptr, RecordingCallback), 0);
    ASSERT_EQ(UlxRegisterClientCallback(nullptr, 1000, 2, 0, nullptr, RecordingCallback), 0);
    ASSERT_EQ(UlxRegisterClientCallback(nullptr, 64, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(ExecCallBack(nullptr, 1, 1000, 0, nullptr, 0), CBR_CONTINUE);
    EXPECT_EQ(ExecCallBack(nullptr, 1, 64, 0, nullptr, 0), DBIERR_NOCALLBACK);
    // TearDown does not cover type 1000, so it has to go here.
    ASSERT_EQ(UlxRegisterClientCallback(nullptr, 1000, 0, 0, nullptr, nullptr), 0);
}

// A type registered in one session is raised there only, and goes with the session's end.
TEST_F(CallbackTest, ASessionsCallbacksAreRaisedInItAloneAndEndWithIt) {
    SessionRecord* original = SysGetActiveSes();
    SessionRecord* other = nullptr;
    ASSERT_EQ(UlxSessionStart(&other), 0);
    ASSERT_EQ(UlxSessionSelect(other), 0);
    ASSERT_EQ(UlxRegisterClientCallback(nullptr, 40, 7, 0, nullptr, RecordingCallback), 0);
    EXPECT_EQ(ExecCallBack(nullptr, 1, 40, 0, nullptr, 0), CBR_CONTINUE);
    ASSERT_EQ(UlxSessionSelect(original), 0);
    EXPECT_EQ(ExecCallBack(nullptr, 1, 40, 0, nullptr, 0), DBIERR_NOCALLBACK);
    // The same type is registered here with another client value before the other session ends. If
    // ending a session dropped callbacks by type alone, the next raise would find nothing.
    ASSERT_EQ(UlxRegisterClientCallback(nullptr, 40, 8, 0, nullptr, RecordingCallback), 0);
    ASSERT_EQ(UlxSessionEnd(other), 0);
    EXPECT_EQ(ExecCallBack(nullptr, 1, 40, 0, nullptr, 0), CBR_CONTINUE);
    ASSERT_EQ(UlxRegisterClientCallback(nullptr, 40, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(ExecCallBack(nullptr, 1, 40, 0, nullptr, 0), DBIERR_NOCALLBACK);
    // Of the four raises two were answered: 7 in the second session, then 8 in the original one.
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].clientData, 7u);
    EXPECT_EQ(deliveries[1].clientData, 8u);
}

TEST_F(CallbackTest, HandlesHoldCursorLevelCallbacksAndFallBackToTheSession) {
    void* h = nullptr;
    ASSERT_EQ(OpenCallBack(&h), 0);
    std::uint8_t notice[263] = {};
    // The descriptor carries length and buffer together, and GetCallBack must hand both back
    // unchanged.
    CallbackBufferDesc desc{263, 0, notice};
    ASSERT_EQ(RegCallBack(h, CB_LOSTLOCK, 7, &desc, RecordingCallback), 0);
    CallbackBufferDesc got{};
    std::uint32_t data = 0;
    ClientCallback fn = nullptr;
    ASSERT_EQ(GetCallBack(h, CB_LOSTLOCK, &data, &got, &fn), 0);
    const CallbackBufferDesc seen = got; // packed: compare copies of its words
    const std::uint16_t gotLength = seen.length;
    void* gotBuffer = seen.buffer;
    EXPECT_EQ(gotLength, 263);
    EXPECT_EQ(gotBuffer, notice);
    EXPECT_EQ(data, 7u);
    EXPECT_EQ(ExecCallBack(h, 1, CB_LOSTLOCK, 263, notice, 0), CBR_CONTINUE);
    EXPECT_EQ(GetCallBack(h, CB_REFRESH, &data, &got, &fn), DBIERR_NOCALLBACK);
    // Type 5 is not registered on the handle nor the session: the driver falls back to 18.
    EXPECT_EQ(ExecCallBack(h, 1, CB_REFRESH, 0, nullptr, 0), DBIERR_NOCALLBACK);
    TraceRecord trace{};
    // Registered on the session only, so the raise through h succeeds by falling back. Its client
    // value 9 arrives as the second delivery, after the handle's own CB_LOSTLOCK.
    UlxRegisterClientCallback(nullptr, CB_TRACE, 9, 0, nullptr, RecordingCallback);
    EXPECT_EQ(ExecCallBack(h, 1, CB_TRACE, 7, &trace, 0), CBR_CONTINUE);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[1].clientData, 9u);
    ASSERT_EQ(CloseCallBack(h), 0);
    // A closed handle is recognised: a second close and a raise both answer DBIERR_INVALIDPARAM
    // rather than DBIERR_NOCALLBACK.
    EXPECT_EQ(CloseCallBack(h), DBIERR_INVALIDPARAM);
    EXPECT_EQ(ExecCallBack(h, 1, CB_LOSTLOCK, 263, notice, 0), DBIERR_INVALIDPARAM);
    // RegCallBack refuses a null handle although ExecCallBack takes null to mean the session;
    // session registrations go through UlxRegisterClientCallback.
    EXPECT_EQ(RegCallBack(nullptr, 2, 0, nullptr, nullptr), DBIERR_INVALIDPARAM);
    EXPECT_EQ(OpenCallBack(nullptr), DBIERR_INVALIDPARAM);
}

// A driver cursor whose entries 38 and 80 pass their words to its callback handle.
struct CallbackCursor {
    // The cursor's private area is one pointer wide and holds the callback handle itself.
    // Returning a reference lets OpenCallBack write the handle straight into the object.
    static void*& Handle(CursorObj* o) { return *static_cast<void**>(VtPrivate(o)); }
    // Builds a cursor with just three table entries filled. The lambdas capture nothing, so they
    // convert to plain function pointers and must find the handle through the cursor they are
    // given.
    static CursorObj* Make() {
        CursorTable t{};
        t.RegisterCallback = [](CursorObj* o, ulxw type, ulxw data, void* desc,
                                void* fn) -> DBIResult {
            return RegCallBack(Handle(o), type, data, static_cast<CallbackBufferDesc*>(desc),
                               reinterpret_cast<ClientCallback>(fn));
        };
        t.GetCallbackInfo = [](CursorObj* o, ulxw type, ulxw* data, void* desc,
                               void** fn) -> DBIResult {
            return GetCallBack(Handle(o), type, data, static_cast<CallbackBufferDesc*>(desc),
                               reinterpret_cast<ClientCallback*>(fn));
        };
        t.CloseCursor = [](CursorObj* o) -> DBIResult {
            // The handle must be closed before the free, because its only copy lives in the
            // object's private area.
            CloseCallBack(Handle(o));
            _OsFree(o);
            return 0;
        };
        CursorObj* c = nullptr;
        CreateVtObj(0, 0, 0, nullptr, nullptr, 102, &t, sizeof(void*), 1, &c);
        // Comes after the object is created, since the handle is stored inside it.
        OpenCallBack(&Handle(c));
        return c;
    }
};

TEST_F(CallbackTest, CursorRegistrationGoesThroughEntries38And80) {
    CursorObj* c = CallbackCursor::Make();
    ASSERT_NE(c, nullptr);
    char buffer[16];
    // Length and buffer travel as a descriptor through the cursor's entry to RegCallBack, and
    // DbiGetCallBack unpacks them again, so the 16 bytes of buffer come back as len 16.
    ASSERT_EQ(UlxRegisterClientCallback(c, CB_REFRESH, 3, sizeof buffer, buffer, RecordingCallback),
              0);
    std::uint32_t data = 0, len = 0;
    void* buf = nullptr;
    ClientCallback fn = nullptr;
    ASSERT_EQ(DbiGetCallBack(c, CB_REFRESH, &data, &len, &buf, &fn), 0);
    EXPECT_EQ(data, 3u);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(buf, buffer);
    EXPECT_EQ(fn, &RecordingCallback);
    EXPECT_EQ(ExecCallBack(CallbackCursor::Handle(c), 1, CB_REFRESH, 0, nullptr, 0), CBR_CONTINUE);
    // The registration stayed on the cursor's handle; the session must not have gained it.
    EXPECT_EQ(DbiGetCallBack(nullptr, CB_REFRESH, &data, &len, &buf, &fn), DBIERR_NOCALLBACK);
    DbiCloseCursor(&c);
}

TEST_F(CallbackTest, ScriptedCallbackAnswersInTurnAndRecordsBuffers) {
    // Three raises against two answers give 0, 4, 4: once the script runs out, its last answer
    // repeats.
    const std::uint32_t answers[] = {0, 4};
    ASSERT_EQ(UlxTestScriptCallback(CB_LOSTLOCK, answers, 2), 0);
    LostLockNotice notice{};
    std::strcpy(notice.name, "orders");
    EXPECT_EQ(ExecCallBack(nullptr, 1, CB_LOSTLOCK, sizeof notice, &notice, 0), 0);
    EXPECT_EQ(ExecCallBack(nullptr, 1, CB_LOSTLOCK, sizeof notice, &notice, 0), 4);
    EXPECT_EQ(ExecCallBack(nullptr, 1, CB_LOSTLOCK, sizeof notice, &notice, 0), 4);
    std::uint32_t count = 0;
    LostLockNotice last{};
    // Hands back the number of raises and a copy of the last buffer, so the contents can be
    // checked and not just the address.
    ASSERT_EQ(UlxTestCallbackDeliveries(CB_LOSTLOCK, &count, &last, sizeof last), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(last.name, "orders");
    UlxTestScriptCallback(CB_LOSTLOCK, nullptr, 0);
    EXPECT_EQ(ExecCallBack(nullptr, 1, CB_LOSTLOCK, sizeof notice, &notice, 0), DBIERR_NOCALLBACK);
}

TEST_F(CallbackTest, YieldAnswersTheScriptOrTheYieldCallback) {
    EXPECT_EQ(SysYield(0, 0, 0, 0), 0); // nobody listens
    // Answers 2 only when the first word is 1, which shows that SysYield's first argument reaches
    // the callback as words[0].
    UlxRegisterClientCallback(nullptr, CB_YIELD, 0, 0, nullptr,
                              [](std::uint32_t, std::uint32_t, void* words) -> std::uint32_t {
                                  return static_cast<std::uint32_t*>(words)[0] == 1 ? 2 : 0;
                              });
    EXPECT_EQ(SysYield(0, 0, 0, 0), 0);
    EXPECT_EQ(SysYield(1, 1, 0, 0), 2);
    const std::uint32_t script[] = {0, 0, 2};
    // The script now outranks the callback: SysYield(1, 1, 0, 0) answers 0 first, where the
    // callback would say 2. The fourth call lies past the script's end and repeats its last
    // answer, 2.
    UlxTestScriptYield(script, 3);
    EXPECT_EQ(SysYield(0, 0, 0, 0), 0);
    EXPECT_EQ(SysYield(1, 1, 0, 0), 0);
    EXPECT_EQ(SysYield(1, 1, 0, 0), 2);
    EXPECT_EQ(SysYield(2, 0, 0, 0), 2);
    std::uint32_t words[16] = {}, count = 0;
    // Room for four calls of four words each, hence 16 words. A count of 4 also shows that the
    // three yields made before the script was set are not included.
    ASSERT_EQ(UlxTestYieldCalls(words, 4, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::vector<std::uint32_t>(words, words + 16),
              (std::vector<std::uint32_t>{0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 0, 0, 0}));
}

} // namespace
