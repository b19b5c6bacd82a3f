// Process-wide state of the stand-in: the lock, the counters, the call log, fault switches and
// the COM object base every interface implementation derives from.
#pragma once

#include <windows.h>

#include <mapicode.h>
#include <mapidefs.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapistub_test.h"

namespace mapistub {

// One recursive lock guards all state; it is never held while a sink or callback runs.
std::recursive_mutex& StateLock();
using Guard = std::lock_guard<std::recursive_mutex>;

MAPISTUB_COUNTERS& Counters();

std::string Hex(ULONG value);
std::string HexBytes(const void* data, size_t size);
std::string Quoted(const char* text);

void Log(const std::string& record);

// A fault switch that matches `point` and one of the scopes ("" always takes part).
std::optional<HRESULT> Fault(std::string_view point, const std::vector<std::string>& scopes = {});

// Script for what would be user interface ("logon-ui", ...); empty when none is set.
std::string Script(const std::string& what);

// Reads the environment once per process (store root, log file, faults, quirks, scripts).
void ReadEnvironment();

// Logs one call with its arguments and result; checks the fault switches first.
class Call {
public:
    Call(const char* cls, ULONG object, const char* method, std::string args,
         const std::vector<std::string>& scopes = {});
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call();
    // The injected result when a fault switch matched.
    std::optional<HRESULT> Faulted() const { return fault_; }
    HRESULT Done(HRESULT hr);

private:
    std::string text_;
    std::optional<HRESULT> fault_;
    HRESULT result_ = S_OK;
};

enum class ObjKind { kTable, kContainer, kEntry, kAdmin, kSession, kAddrBook, kSink, kThreadSink };

void CountObject(ObjKind kind, int delta);
ULONG NextObjectNumber();

// IUnknown for one interface chain; derived classes answer QueryInterface through Answers.
template <class I> class ComObject : public I {
public:
    explicit ComObject(ObjKind kind) : kind_(kind), number_(NextObjectNumber()) {
        CountObject(kind_, 1);
    }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() { CountObject(kind_, -1); }

    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (iid == IID_IUnknown || Answers(iid)) {
            AddRef();
            *out = this;
            return S_OK;
        }
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    ULONG Number() const { return number_; }

protected:
    virtual bool Answers(REFIID iid) const = 0;

private:
    ObjKind kind_;
    ULONG number_;
    std::atomic<ULONG> refs_{1};
};

// Method of an interface that no caller of ours uses.
#define MAPISTUB_UNSUPPORTED(cls, method, ...)                                                     \
    STDMETHODIMP method(__VA_ARGS__) override {                                                    \
        ::mapistub::Call call(cls, this->Number(), #method, "");                                   \
        return call.Done(MAPI_E_NO_SUPPORT);                                                       \
    }

// GetLastError of every interface: no extended error information.
#define MAPISTUB_GETLASTERROR                                                                      \
    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {                       \
        if (error) *error = nullptr;                                                               \
        return S_OK;                                                                               \
    }

} // namespace mapistub
