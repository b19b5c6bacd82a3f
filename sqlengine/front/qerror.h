// Raising errors. A raise is a C++ exception that unwinds to the innermost catching frame: a
// session error frame at each export, or the parser's trap. The session record keeps the depth
// of the session frames, which is 0 between export calls.
#pragma once

#include <type_traits>

#include "ulmex_abi.h"

namespace sqlengine {

struct QError {
    DBIResult code;
};

[[noreturn]] void Raise(DBIResult code);

// Runs body and turns a raise into its code; body answers a code or nothing (then 0).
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

// A session error frame around body. A full frame stack is an internal error.
template <class Body> DBIResult UnderSessionFrame(Body&& body) noexcept {
    SessionRecord* session = SysGetActiveSes();
    if (session == nullptr || session->frameDepth >= SESSION_FRAMES) return DBIERR_INTERNAL;
    ++session->frameDepth;
    DBIResult result = CatchRaised(body);
    --session->frameDepth;
    return result;
}

// The parser's trap: every raise inside body ends there.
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
