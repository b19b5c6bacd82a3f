// Byte and string helpers. Texts are zero-terminated 8-bit strings; ignoring case folds only the
// ASCII letters unless a helper says otherwise. The helpers answer as the engine's callers expect,
// so their senses differ: CompareBytes answers 1 when the first buffer is the greater,
// CompareString 1 when the second text is; the equality tests answer 0 for equal, 1 otherwise.
#pragma once

#include <cstdint>

// <windows.h> names its own CompareString as a macro; this header's function keeps its name.
#ifdef CompareString
#undef CompareString
#endif

namespace sqlengine {

class QText;

// Sets count bytes of the destination to the value.
void FillBytes(std::uint8_t value, std::uint16_t count, void* destination);
// Copies count bytes; the two ranges may overlap.
void CopyBytes(std::uint16_t count, void* destination, const void* source);
// 0 when the buffers are equal; else 1 when the first differing byte of the first buffer is the
// greater (unsigned), -1 when it is the smaller.
int CompareBytes(std::uint16_t count, const void* first, const void* second);
// Appends the source text behind the destination's text.
void AppendString(const char* source, char* destination);
// The number of characters before the terminator.
std::uint32_t StringLength(const char* text);
// Copies the text with its terminator.
void CopyString(const char* source, char* destination);
// Copies the text with its terminator; answers the byte behind the copied terminator.
char* StrCopyEnd(const char* source, char* destination);
// Copies at most limit characters of the source, then a terminator.
void StrCopyMax(std::uint16_t limit, const char* source, char* destination);
// Appends the counted text behind the destination's text, with a terminator.
void StrAppendText(const QText& text, char* destination);
// Ends the text at its first '.'; a text without one is left as it is.
void StrCutAtDot(char* text);
// The character with a-z raised to A-Z; every other character as it is.
inline char ToUpperAscii(char character) {
    return character >= 'a' && character <= 'z' ? static_cast<char>(character - 'a' + 'A')
                                                : character;
}
// 0 when the texts are equal ignoring the case of a-z, else 1.
int EqualNoCase(const char* first, const char* second);
// 0 when the texts are equal ignoring the case of a-z, else 1.
int StrEqualNoCaseAscii(const char* first, const char* second);
// 0 when the counted texts have the same length and are equal ignoring the case of a-z, else 1.
int TextEqualNoCase(const QText& first, const QText& second);
// 0 when the text equals the counted text ignoring the case of a-z, else 1.
int StrEqualsTextNoCase(const char* text, const QText& second);
// 0 when the names (at most 31 characters of each) are equal once both are raised to upper case
// by the system's rules, else 1.
int NamesEqualUpper(const QText& first, const QText& second);
// 0 when the texts are equal; else 1 when the second text's first differing byte is the greater
// (unsigned), -1 when it is the smaller.
int CompareString(const char* first, const char* second);

// Raises the text to upper case in place by the system's rules (the ANSI code page's letters).
void CharUpperInPlace(char* text);

} // namespace sqlengine
