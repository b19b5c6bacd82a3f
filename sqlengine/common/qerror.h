// Raising errors. A raise is a C++ exception that unwinds to the innermost catching frame: a
// session error frame at each export, or the parser's trap. The session record keeps the depth
// of the session frames, which is 0 between export calls.
#pragma once

#include <type_traits>

#include "ulmex_abi.h"

namespace sqlengine {

// What a raise carries to the frame that catches it.
struct QError {
    DBIResult code;
};

// Raises the code to the innermost frame; never returns.
[[noreturn]] void Raise(DBIResult code);

// Runs body and turns a raise into its code; body answers a code or nothing (then 0). Any other
// exception answers 0x2A04, so nothing is thrown past the caller.
template <class Body> DBIResult CatchRaised(Body&& body) noexcept {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
            body();
            return DBIERR_NONE;
        } else {
            return body();
        }
    } catch (const QError& error) {
        return error.code;
    } catch (...) {
        return DBIERR_INTERNAL;
    }
}

// Pushes a session error frame: false when the calling thread's frame stack is full. The
// session record counts the frames in use by every thread of the session.
bool PushSessionFrame(SessionRecord* session);
// Pops the frame that PushSessionFrame pushed.
void PopSessionFrame(SessionRecord* session);

// A session error frame around body: body's code, a raise's code, or 0x2A04 without an active
// session or with a full frame stack.
template <class Body> DBIResult UnderSessionFrame(Body&& body) noexcept {
    SessionRecord* session = SysGetActiveSes();
    if (session == nullptr || !PushSessionFrame(session)) return DBIERR_INTERNAL;
    DBIResult result = CatchRaised(body);
    PopSessionFrame(session);
    return result;
}

// The parser's trap: every raise inside body ends there and becomes the answer.
template <class Body> DBIResult UnderParseTrap(Body&& body) noexcept {
    return CatchRaised(body);
}

// The error bracket of an export: the core's store is cleared and protected while the export
// works, and unprotected when it leaves.
class ErrorBracket {
public:
    ErrorBracket() {
        OsClearError();
        OsControlError(ERRCTL_PROTECT);
    }
    ~ErrorBracket() { OsControlError(ERRCTL_UNPROTECT); }
    ErrorBracket(const ErrorBracket&) = delete;
    ErrorBracket& operator=(const ErrorBracket&) = delete;
};

} // namespace sqlengine
