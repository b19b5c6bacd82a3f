// A program that crashes on purpose, with an access violation that no handler catches: under
// Wine it must end at once with a failure, not wait for someone to dismiss a crash dialog.
#include <cstdint>

int main() {
    // Read from a variable so that the compiler cannot see the address is null.
    volatile std::uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
    return 0;
}
