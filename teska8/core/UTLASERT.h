// Soft assertions: a failed precondition is reported and the caller returns its failure value.
#pragma once

#include <windows.h>

int UTLAssertFail(const char* lpszFile, USHORT usLine);
int UTLNotImplemented(const char* lpszFeature, const char* lpszFile, USHORT usLine);

#define UTL_ASSERT(expr)                                                                           \
    ((expr) ? (void)0 : (void)UTLAssertFail(__FILE__, static_cast<USHORT>(__LINE__)))
#define UTL_NOT_IMPLEMENTED(feature)                                                               \
    UTLNotImplemented(feature, __FILE__, static_cast<USHORT>(__LINE__))
