// Linked into every Win32 executable and DLL of ours, so that a thread's thread_local objects are
// destroyed while their storage still lives.
//
// This toolchain keeps thread_local variables in emulated TLS. When a thread ends, each module's
// threads library runs its thread-exit keys in the order they were created, and two of them
// matter: the emulated TLS's, which frees every thread_local of the thread, and the C++ runtime's,
// which destroys the thread_local objects. The first is created at the module's first thread_local
// access, the second only at the first registration of a thread_local destructor, which comes
// later: so every destructor ran on freed memory. Under load another thread reuses that memory, a
// destructor frees a pointer read from it, and in a DLL the loader swallows the fault with the
// threads library's key lock still taken: the DLL's unload at process exit then waits for ever.
// One registration before any thread_local is touched makes the C++ runtime's key the first.
#include <windows.h>

#include <cxxabi.h>

namespace {

// The destructor type the runtime takes (its calling convention is the runtime's own).
template <typename Result, typename Hook, typename... Rest>
Hook HookTypeOf(Result (*)(Hook, Rest...));
using ThreadExitHook = decltype(HookTypeOf(&__cxxabiv1::__cxa_thread_atexit));

int hookObject;

[[gnu::constructor(101)]] void CreateDestructorKeyFirst() {
    // The runtime keeps the module of a registered destructor loaded until the thread ends, so
    // the destructor given is one of the system's that does nothing to its caller (no arguments,
    // callee-cleaned, result ignored), not one of this module, which must stay free to unload.
    auto nothing = reinterpret_cast<ThreadExitHook>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetCurrentThreadId")));
    if (nothing != nullptr) __cxxabiv1::__cxa_thread_atexit(nothing, &hookObject, nullptr);
}

} // namespace
