#include "qstrutil.h"

#include <algorithm>
#include <cstring>

#include "qtext.h"

#if defined(_WIN32)
#include <windows.h>
// The system's own CompareString is a macro of <windows.h>; this file defines the engine's.
#undef CompareString
#endif

namespace sqlengine {

void FillBytes(std::uint8_t value, std::uint16_t count, void* destination) {
    std::memset(destination, value, count);
}

void CopyBytes(std::uint16_t count, void* destination, const void* source) {
    std::memmove(destination, source, count);
}

namespace {
int SignOfByteDifference(unsigned char first, unsigned char second) {
    return first > second ? 1 : -1;
}
} // namespace

int CompareBytes(std::uint16_t count, const void* first, const void* second) {
    const auto* a = static_cast<const unsigned char*>(first);
    const auto* b = static_cast<const unsigned char*>(second);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return SignOfByteDifference(a[i], b[i]);
    }
    return 0;
}

void AppendString(const char* source, char* destination) {
    std::strcat(destination, source);
}

std::uint32_t StringLength(const char* text) {
    return static_cast<std::uint32_t>(std::strlen(text));
}

void CopyString(const char* source, char* destination) {
    std::strcpy(destination, source);
}

char* StrCopyEnd(const char* source, char* destination) {
    std::size_t length = std::strlen(source);
    std::memcpy(destination, source, length + 1);
    return destination + length + 1;
}

void StrCopyMax(std::uint16_t limit, const char* source, char* destination) {
    std::size_t length = strnlen(source, limit);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

void StrAppendText(const QText& text, char* destination) {
    char* end = destination + std::strlen(destination);
    std::memcpy(end, text.Chars(), text.Length());
    end[text.Length()] = '\0';
}

void StrCutAtDot(char* text) {
    if (char* dot = std::strchr(text, '.')) *dot = '\0';
}

int StrEqualNoCaseAscii(const char* first, const char* second) {
    for (; *first != '\0' && *second != '\0'; ++first, ++second) {
        if (ToUpperAscii(*first) != ToUpperAscii(*second)) return 1;
    }
    return *first == *second ? 0 : 1;
}

int EqualNoCase(const char* first, const char* second) {
    return StrEqualNoCaseAscii(first, second);
}

namespace {
int CountedEqualNoCase(std::uint16_t length, const char* first, const QText& second) {
    if (length != second.Length()) return 1;
    // Names compared are mostly written alike: equal bytes need no raising.
    if (std::memcmp(first, second.Chars(), length) == 0) return 0;
    for (std::uint16_t i = 0; i < length; ++i) {
        if (ToUpperAscii(first[i]) != ToUpperAscii(second.Chars()[i])) return 1;
    }
    return 0;
}
} // namespace

int TextEqualNoCase(const QText& first, const QText& second) {
    return CountedEqualNoCase(first.Length(), first.Chars(), second);
}

int StrEqualsTextNoCase(const char* text, const QText& second) {
    std::size_t length = std::strlen(text);
    if (length != second.Length()) return 1;
    return CountedEqualNoCase(second.Length(), text, second);
}

#if !defined(_WIN32)
namespace {
// A character of the ANSI code page 1252 raised: a-z, the accented small letters and the three
// letters whose capitals lie in 0x80-0x9F.
unsigned char UpperAnsi(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
        return static_cast<unsigned char>(c - 0x20);
    }
    if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<unsigned char>(c - 0x10);
    return c == 0xFF ? 0x9F : c;
}
} // namespace
#endif

void CharUpperInPlace(char* text) {
#if defined(_WIN32)
    CharUpperA(text);
#else
    for (auto* p = reinterpret_cast<unsigned char*>(text); *p != 0; ++p) *p = UpperAnsi(*p);
#endif
}

// Raising keeps a name's length and never makes a terminator: names of other lengths differ,
// and names of the same characters are equal.
int NamesEqualUpper(const QText& first, const QText& second) {
    constexpr std::uint16_t kUpperNameLimit = 31;
    const std::size_t length = std::min(first.Length(), kUpperNameLimit);
    if (std::min(second.Length(), kUpperNameLimit) != length) return 1;
    if (std::memcmp(first.Chars(), second.Chars(), length) == 0) return 0;
#if defined(_WIN32)
    char a[kUpperNameLimit + 1];
    char b[kUpperNameLimit + 1];
    StrCopyMax(kUpperNameLimit, first.Chars(), a);
    StrCopyMax(kUpperNameLimit, second.Chars(), b);
    CharUpperInPlace(a);
    CharUpperInPlace(b);
    return StrEqualNoCaseAscii(a, b);
#else
    const auto* a = reinterpret_cast<const unsigned char*>(first.Chars());
    const auto* b = reinterpret_cast<const unsigned char*>(second.Chars());
    for (std::size_t i = 0; i < length; ++i) {
        if (UpperAnsi(a[i]) != UpperAnsi(b[i])) return 1;
    }
    return 0;
#endif
}

int CompareString(const char* first, const char* second) {
    const auto* a = reinterpret_cast<const unsigned char*>(first);
    const auto* b = reinterpret_cast<const unsigned char*>(second);
    for (; *a == *b; ++a, ++b) {
        if (*a == '\0') return 0;
    }
    return *b > *a ? 1 : -1;
}

} // namespace sqlengine
