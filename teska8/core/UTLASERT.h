// Soft assertions: a failed precondition is reported and the caller returns its failure value.
#pragma once

#include <windows.h>

// Reports a failed precondition (trace, and a box when "show-asserts" asks for one); answers
// 0 or the button pressed. Callers go on with their failure value.
int UTLAssertFail(const char* lpszFile, USHORT usLine);
// Reports a feature that is not built (trace, and a box when asked for); answers 0 or IDOK.
int UTLNotImplemented(const char* lpszFeature, const char* lpszFile, USHORT usLine);

// Reports a failed precondition unless expr holds; the caller goes on.
#define UTL_ASSERT(expr)                                                                           \
    ((expr) ? (void)0 : (void)UTLAssertFail(__FILE__, static_cast<USHORT>(__LINE__)))
// Unless expr holds, reports a failed precondition and returns from the calling function with
// the value that follows expr (none in a function without a result).
#define UTL_CHECK(expr, ...)                                                                       \
    do {                                                                                           \
        if (!(expr)) {                                                                             \
            UTLAssertFail(__FILE__, static_cast<USHORT>(__LINE__));                                \
            return __VA_ARGS__;                                                                    \
        }                                                                                          \
    } while (0)
#define UTL_NOT_IMPLEMENTED(feature)                                                               \
    UTLNotImplemented(feature, __FILE__, static_cast<USHORT>(__LINE__))
