// Soft assertions: a failed precondition is reported and the caller returns its failure value.
#pragma once

#include <windows.h>

int UTLAssertFail(const char* lpszFile, USHORT usLine);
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
