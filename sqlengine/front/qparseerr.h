// Errors of the SQL front end: raised into the parser's trap, with the context items that
// PostParseError hands to the engine core's error store first.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "ulmex_abi.h"

namespace sqlengine {

// Item tags of PostParseError, each followed by its value words.
enum ParseErrorTag : std::uintptr_t {
    kTagText = 2,      // text, saved through the language driver
    kTagCounted = 3,   // length, text
    kTagInteger = 4,   // integer, saved in decimal
    kTagLangText = 5,  // text, saved through the language driver
    kTagCode = 14,     // error code (default 0x3303)
    kTagContext = 15,  // context of the texts that follow (default 0x3F0B)
    kTagLanguage = 16, // language value of the texts that follow (default 0)
    kTagAnsiText = 17, // text, saved as ANSI
    kTagJoined = 18,   // n, then n texts joined by blanks
};

// Raises the code through the parser's trap.
[[noreturn]] void RaiseParseError(DBIResult code);

// Posts the items to the error store, each text cut to 127 characters, then raises the code
// (0x3303 when no kTagCode item sets one). Texts are passed as addresses.
[[noreturn]] void PostParseError(std::initializer_list<std::uintptr_t> items);

// A text's address as an item word.
inline std::uintptr_t Word(const char* text) {
    return reinterpret_cast<std::uintptr_t>(text);
}

} // namespace sqlengine
