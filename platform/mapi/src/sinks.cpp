#include "sinks.h"

#include <mapiutil.h>

#include <cstring>
#include <map>
#include <set>

#include "alloc.h"
#include "props.h"
#include "runtime.h"
#include "store.h"

namespace mapistub {
namespace {

thread_local ULONG deliveringFor = 0;
thread_local HWND notifyWindow = nullptr;
thread_local ULONG deliveredOnThread = 0;

class ThreadSink;

// A posted notification holds a reference to its sink: the platform may deliver it whenever the
// thread next pumps, after Unadvise and after the caller's own release.
struct Pending {
    ThreadSink* sink = nullptr;
    ULONG connection = 0; // advise connection serial, 0 when none
    DWORD thread = 0;
    ULONG count = 0;
    NOTIFICATION* copy = nullptr;
};

struct SinkState {
    std::map<ULONG, Pending> pending;
    std::set<ULONG> connections;
    ULONG nextPending = 0;
    ULONG nextConnection = 0;
    UINT message = 0;
};

SinkState& State() {
    static SinkState state;
    return state;
}

size_t RowExtra(const SRow& row) {
    size_t total = Align8(row.cValues * sizeof(SPropValue));
    for (ULONG i = 0; row.lpProps && i < row.cValues; ++i) total += ValueExtra(row.lpProps[i]);
    return total;
}

// One root buffer holding the notifications with everything they point to.
NOTIFICATION* CopyNotifications(ULONG count, const NOTIFICATION* notes) {
    size_t total = Align8(count * sizeof(NOTIFICATION));
    for (ULONG i = 0; i < count; ++i) {
        const NOTIFICATION& n = notes[i];
        if (n.ulEventType == fnevTableModified)
            total += ValueExtra(n.info.tab.propIndex) + ValueExtra(n.info.tab.propPrior) +
                     RowExtra(n.info.tab.row);
        else if (n.ulEventType == fnevExtended)
            total += Align8(n.info.ext.cb);
    }
    auto block = static_cast<BYTE*>(AllocRoot(total));
    if (!block) return nullptr;
    Arena arena(block);
    auto copy = static_cast<NOTIFICATION*>(arena.Take(count * sizeof(NOTIFICATION)));
    for (ULONG i = 0; i < count; ++i) {
        const NOTIFICATION& n = notes[i];
        copy[i] = n;
        if (n.ulEventType == fnevTableModified) {
            const TABLE_NOTIFICATION& t = n.info.tab;
            TABLE_NOTIFICATION& c = copy[i].info.tab;
            CopyValue(t.propIndex, c.propIndex, arena);
            CopyValue(t.propPrior, c.propPrior, arena);
            c.row.lpProps = nullptr;
            if (t.row.lpProps) {
                c.row.lpProps =
                    static_cast<SPropValue*>(arena.Take(t.row.cValues * sizeof(SPropValue)));
                for (ULONG k = 0; k < t.row.cValues; ++k)
                    CopyValue(t.row.lpProps[k], c.row.lpProps[k], arena);
            }
        } else if (n.ulEventType == fnevExtended && n.info.ext.cb && n.info.ext.pbEventParameters) {
            BYTE* params = static_cast<BYTE*>(arena.Take(n.info.ext.cb));
            std::memcpy(params, n.info.ext.pbEventParameters, n.info.ext.cb);
            copy[i].info.ext.pbEventParameters = params;
        }
    }
    return copy;
}

LRESULT CALLBACK NotifyWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

HWND ThreadWindow() {
    if (notifyWindow) return notifyWindow;
    static ATOM atom = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = NotifyWindowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "MapiStubNotify";
        return RegisterClassA(&wc);
    }();
    {
        Guard guard(StateLock());
        if (!State().message) State().message = RegisterWindowMessageA("MapiStubNotify");
    }
    if (atom)
        notifyWindow = CreateWindowExA(0, "MapiStubNotify", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                       nullptr, GetModuleHandleA(nullptr), nullptr);
    return notifyWindow;
}

class ThreadSink final : public ComObject<IMAPIAdviseSink> {
public:
    ThreadSink(IMAPIAdviseSink* inner, HWND window)
        : ComObject(ObjKind::kThreadSink), inner_(inner), window_(window),
          thread_(GetCurrentThreadId()) {
        inner_->AddRef();
    }

    ~ThreadSink() override { inner_->Release(); }

    STDMETHODIMP_(ULONG) OnNotify(ULONG count, LPNOTIFICATION notes) override {
        if (!count || !notes) return 0;
        NOTIFICATION* copy = CopyNotifications(count, notes);
        if (!copy) return 0;
        AddRef();
        {
            Guard guard(StateLock());
            ULONG id = ++State().nextPending;
            State().pending[id] = Pending{this, deliveringFor, thread_, count, copy};
            Counters().pendingNotifications++;
            if (PostMessageA(window_, State().message, id, 0)) return 0;
            // A window gone with its thread (or the last MAPIUninitialize) takes nothing more.
            State().pending.erase(id);
            Counters().pendingNotifications--;
            Counters().discardedNotifications++;
        }
        MAPIFreeBuffer(copy);
        Release();
        return 0;
    }

    IMAPIAdviseSink* Inner() const { return inner_; }

protected:
    bool Answers(REFIID iid) const override { return iid == IID_IMAPIAdviseSink; }

private:
    IMAPIAdviseSink* inner_;
    HWND window_;
    DWORD thread_;
};

// Frees a notification that is not delivered and drops its sink's reference; outside the lock,
// since the last release reaches the caller's sink.
void Drop(const Pending& item) {
    MAPIFreeBuffer(item.copy);
    item.sink->Release();
}

template <class Pred> void DiscardWhere(Pred pred) {
    std::vector<Pending> dropped;
    {
        Guard guard(StateLock());
        auto& pending = State().pending;
        for (auto it = pending.begin(); it != pending.end();) {
            auto next = std::next(it);
            if (pred(it->second)) {
                dropped.push_back(it->second);
                Counters().pendingNotifications--;
                Counters().discardedNotifications++;
                pending.erase(it);
            }
            it = next;
        }
    }
    for (const Pending& item : dropped) Drop(item);
}

void DeliverPending(ULONG id) {
    Pending item;
    bool deliver;
    {
        Guard guard(StateLock());
        auto it = State().pending.find(id);
        if (it == State().pending.end()) return;
        item = it->second;
        State().pending.erase(it);
        deliver = !item.connection || State().connections.count(item.connection) ||
                  !ScopedQuirk("discard-after-unadvise");
        Counters().pendingNotifications--;
        (deliver ? Counters().deliveredNotifications : Counters().discardedNotifications)++;
    }
    if (deliver) {
        ++deliveredOnThread;
        item.sink->Inner()->OnNotify(item.count, item.copy);
    }
    Drop(item);
}

LRESULT CALLBACK NotifyWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    UINT ours;
    {
        Guard guard(StateLock());
        ours = State().message;
    }
    if (ours && message == ours) {
        DeliverPending(ULONG(wParam));
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

class CallbackSink final : public ComObject<IMAPIAdviseSink> {
public:
    CallbackSink(LPNOTIFCALLBACK callback, LPVOID context)
        : ComObject(ObjKind::kSink), callback_(callback), context_(context) {}

    STDMETHODIMP_(ULONG) OnNotify(ULONG count, LPNOTIFICATION notes) override {
        return ULONG(callback_(context_, count, notes));
    }

protected:
    bool Answers(REFIID iid) const override { return iid == IID_IMAPIAdviseSink; }

private:
    LPNOTIFCALLBACK callback_;
    LPVOID context_;
};

bool PendingForThisThread() {
    Guard guard(StateLock());
    for (const auto& [id, p] : State().pending)
        if (p.thread == GetCurrentThreadId()) return true;
    return false;
}

} // namespace

ULONG NewConnectionSerial() {
    Guard guard(StateLock());
    ULONG serial = ++State().nextConnection;
    State().connections.insert(serial);
    return serial;
}

void DiscardConnection(ULONG serial) {
    {
        Guard guard(StateLock());
        State().connections.erase(serial);
    }
    if (ScopedQuirk("discard-after-unadvise"))
        DiscardWhere([serial](const Pending& p) { return p.connection == serial; });
}

void DeliverThrough(ULONG serial, IMAPIAdviseSink* sink, ULONG count, NOTIFICATION* notes) {
    ULONG outer = deliveringFor;
    deliveringFor = serial;
    sink->OnNotify(count, notes);
    deliveringFor = outer;
}

void DestroyNotificationWindow() {
    if (notifyWindow) DestroyWindow(notifyWindow);
    notifyWindow = nullptr;
    DiscardWhere([](const Pending&) { return true; });
}

ULONG DeliverQueuedHere(ULONG timeoutMs) {
    ULONG before = deliveredOnThread;
    DWORD start = GetTickCount();
    UINT message;
    {
        Guard guard(StateLock());
        message = State().message;
    }
    while (message && notifyWindow) {
        MSG msg;
        if (PeekMessageA(&msg, notifyWindow, message, message, PM_REMOVE)) {
            DispatchMessageA(&msg);
            continue;
        }
        DWORD spent = GetTickCount() - start;
        if (!PendingForThisThread() || spent >= timeoutMs) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - spent, QS_POSTMESSAGE);
    }
    return deliveredOnThread - before;
}

} // namespace mapistub

using namespace mapistub;

extern "C" HRESULT WINAPI HrAllocAdviseSink(LPNOTIFCALLBACK lpfnCallback, LPVOID lpvContext,
                                            LPMAPIADVISESINK* lppAdviseSink) {
    Call call("", 0, "HrAllocAdviseSink", "");
    if (call.Faulted()) return *call.Faulted();
    if (!lpfnCallback || !lppAdviseSink) return call.Done(MAPI_E_INVALID_PARAMETER);
    *lppAdviseSink = new CallbackSink(lpfnCallback, lpvContext);
    return call.Done(S_OK);
}

extern "C" HRESULT WINAPI HrThisThreadAdviseSink(LPMAPIADVISESINK lpAdviseSink,
                                                 LPMAPIADVISESINK* lppAdviseSink) {
    Call call("", 0, "HrThisThreadAdviseSink", "");
    if (call.Faulted()) return *call.Faulted();
    if (!lpAdviseSink || !lppAdviseSink) return call.Done(MAPI_E_INVALID_PARAMETER);
    HWND window = ThreadWindow();
    if (!window) return call.Done(MAPI_E_CALL_FAILED);
    *lppAdviseSink = new ThreadSink(lpAdviseSink, window);
    return call.Done(S_OK);
}

MAPISTUB_API ULONG WINAPI MapiStubPumpNotifications(ULONG timeoutMs) {
    return mapistub::DeliverQueuedHere(timeoutMs);
}
