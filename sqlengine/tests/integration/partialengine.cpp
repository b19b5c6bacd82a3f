// A query engine library for the tests that lacks most exports: the core must refuse it whole,
// without starting it.
#include "ulmex_abi.h"

#if defined(_WIN32)
#define PARTIAL_EXPORT extern "C" __declspec(dllexport)
#else
#define PARTIAL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

PARTIAL_EXPORT DBIResult ULX_API QInit(void** system) {
    *system = nullptr;
    return DBIERR_NONE;
}

PARTIAL_EXPORT DBIResult ULX_API QExit(void*) {
    return DBIERR_NONE;
}
