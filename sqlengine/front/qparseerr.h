// Errors of the SQL front end: raised into the parser's trap, with the context items that
// PostParseError hands to the engine core's error store first.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "ulmex_abi.h"

namespace sqlengine {

// Item tags of PostParseError, each followed by its value words.
enum ParseErrorTag : std::uintptr_t {
    PPE_TEXT = 2,      // text, saved through the language driver
    PPE_COUNTED = 3,   // length, text
    PPE_INTEGER = 4,   // integer, saved in decimal
    PPE_LANGTEXT = 5,  // text, saved through the language driver
    PPE_CODE = 14,     // error code (default 0x3303)
    PPE_CONTEXT = 15,  // context of the texts that follow (default 0x3F0B)
    PPE_LANGUAGE = 16, // language value of the texts that follow (default 0)
    PPE_ANSITEXT = 17, // text, saved as ANSI
    PPE_JOINED = 18,   // n, then n texts joined by blanks
};

[[noreturn]] void RaiseParseError(DBIResult code);

// Posts the items to the error store, then raises the code. Texts are passed as addresses.
[[noreturn]] void PostParseError(std::initializer_list<std::uintptr_t> items);

inline std::uintptr_t Word(const char* text) {
    return reinterpret_cast<std::uintptr_t>(text);
}

} // namespace sqlengine
